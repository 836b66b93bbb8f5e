// Typed values: node sizes, creating, copying, duplicating, assigning,
// clearing, measuring, sameness, bind-history copies and calculation spaces.
#include "op/dop_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dta/dta_var.h"
#include "dta/ini_seam.h"
#include "knl/mem_heap.h"
#include "nstr_fixture.h"
#include "op/nstr.h"
#include "os/os_mem.h"
#include "support/test_host.h"

using testsupport::TestHost;
using testsupport::TestMem;

namespace {

// The type starts zeroed, so members that have no parameter here stay zero.
ntype ty(udint2 code, udint2 len = 0, udint2 prec = 0) {
  ntype t{};
  t.type = code;
  t.len = len;
  t.prec = prec;
  return t;
}

// Strings above 48 bytes take a block from mo, so the value has to be freed with that same object.
// An ASSERT in a helper returns from the helper alone: the calling test goes on after a failure.
void set_str(rt_env *env, rt_memobj *mo, dop_data *v, const std::string &s) {
  ASSERT_EQ(nstr_assign_const_ex(env, mo, &v->s, (udint4)s.size(), s.data()), 0);
}

// env is initialised from host, so host must stay declared above it. The aliases below give one
// fixture several suite names.
struct Fixture : ::testing::Test {
  TestHost host;
  TestMem mem{TestMem::kPool};
  rt_env *env = host.env();
};

using NodeSizes = Fixture;
using Copies = Fixture;
using Duplicate = Fixture;
using Clear = Fixture;
using Sameness = Fixture;
using History = Fixture;
using CalcSpace = Fixture;

TEST_F(NodeSizes, BoundedLookupCoversEveryCode) {
  struct Case {
    udint2 code;
    udint4 size;
  } cases[] = {
      {0, 80},  {2, 80},  {3, 8},   {4, 8},   {7, 8},    {8, 16},  {9, 36},  {11, 16},
      {12, 80}, {13, 8},  {16, 20}, {20, 16}, {21, 28},  {25, 36}, {28, 24}, {29, 8},
      {30, 8},  {42, 80}, {53, 32}, {117, 8}, {119, 88}, {122, 8}, {123, 8}, {65535, 8},
  };
  // Codes 4, 13 and 29 come back as 8 although their table entries are zero, and 65535 gets 8 as
  // well, so the lookup must not index the table with an unchecked code.
  for (const Case &c : cases) EXPECT_EQ(dop_node_size(c.code), c.size) << c.code;
  // The table itself keeps its zeros; only the lookup raises them.
  EXPECT_EQ(dop_node_size_array[4], 0u);
  EXPECT_EQ(dop_node_size_array[13], 0u);
  EXPECT_EQ(dop_node_size_array[29], 0u);
  ntype rows[] = {ty(NTYPE_INT), ty(NTYPE_VARCHAR, 30), ty(NTYPE_DEC, 18, 2)};
  // The sum is 154: 8 for the INT node, 80 plus the declared 30 for the VARCHAR, and 36 for the
  // decimal, whose declared length of 18 adds nothing.
  EXPECT_EQ(dop_estimate_row_max_size(rows, 3), 8u + 80 + 30 + 36);
  EXPECT_EQ(dop_estimate_row_max_size(rows, 0), 0u);
}

TEST_F(NodeSizes, NullValuesOfEveryCodeHoldAState) {
  // The list includes 4, 13 and 29, whose table sizes are zero. A node allocated straight from the
  // table would have no room for its state.
  for (udint2 code : {0, 2, 4, 7, 9, 13, 19, 28, 29, 53, 119}) {
    dop_data *v = dop_null_data_create(env, mem, code);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(mem.size_of(v), dop_node_size(code)) << code;
    EXPECT_EQ(v->state, 0u);
    if (code == NTYPE_VARCHAR) {
      EXPECT_EQ(v->s.len, 0u);
      // An empty string points into its own node. A plain byte copy of the node would therefore
      // leave the copy pointing at the source's buffer.
      EXPECT_EQ(v->s.data, v->s.inl);
      EXPECT_EQ(v->s.owner, nullptr);
    }
    dop_data_free(env, mem, v, code);
  }
  EXPECT_EQ(mem.n_live(), 0u);
  EXPECT_EQ(mem.files.at(0), DOP_SRC_FILE);
  // The count starts at this call, so 1 means the next allocation, however many were made before.
  mem.fail_nth(1);
  EXPECT_EQ(dop_null_data_create(env, mem, NTYPE_VARCHAR), nullptr);
  EXPECT_EQ(host.depth(), 0);  // constructors push nothing
}

TEST_F(Copies, StringsInlineUpTo48AndOnTheHeapAbove) {
  // 48 is the last length that fits inside the node and 49 the first that needs a block of its
  // own.
  for (size_t n : {16u, 48u, 49u, 4000u}) {
    dop_data *v = dop_null_data_create(env, mem, NTYPE_VARCHAR);
    set_str(env, mem, v, std::string(n, 'q'));
    // Counted after the source has its string, so the difference below is what the copy allocated:
    // 1 for the node, or 2 with a string block.
    size_t before = mem.n_live();
    dop_data *c = dop_data_copy(env, mem, NTYPE_VARCHAR, v);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->s.len, n);
    EXPECT_EQ(c->s.data == c->s.inl, n <= 48) << n;
    // This matters for short strings too: the copy has to point at its own inline buffer, not at
    // the source's.
    EXPECT_NE(c->s.data, v->s.data);
    EXPECT_EQ(mem.n_live() - before, n <= 48 ? 1u : 2u);
    EXPECT_EQ(memcmp(c->s.data, v->s.data, n), 0);
    dop_data_free(env, mem, c, NTYPE_VARCHAR);
    dop_data_free(env, mem, v, NTYPE_VARCHAR);
  }
  EXPECT_EQ(mem.n_live(), 0u);
  EXPECT_EQ(mem.n_bad_frees(), 0u);
}

TEST_F(Copies, FailedAllocationsLeaveNothingBehind) {
  dop_data *v = dop_null_data_create(env, mem, NTYPE_VARCHAR);
  set_str(env, mem, v, std::string(100, 'z'));
  // Two blocks are live before each round, the source's node and its 100-byte text. In the second
  // round the new node is obtained and then the text fails, so the copy must give the node back to
  // keep the count at 2.
  for (size_t nth : {1u, 2u}) {  // the node, then the string data
    size_t live = mem.n_live();
    mem.fail_nth(nth);
    EXPECT_EQ(dop_data_copy(env, mem, NTYPE_VARCHAR, v), nullptr) << nth;
    EXPECT_EQ(mem.n_live(), live);
  }
  dop_data_free(env, mem, v, NTYPE_VARCHAR);
  EXPECT_EQ(mem.n_live(), 0u);
}

// Memory of a heap-kind object is not returned block by block. The 60-byte string has a block
// besides its node, and dop_data_free still has to make no free call for either.
TEST_F(Copies, FreeOnAHeapKindObjectReleasesNothing) {
  TestMem heap{TestMem::kHeap};
  dop_data *v = dop_null_data_create(env, heap, NTYPE_VARCHAR);
  set_str(env, heap, v, std::string(60, 'h'));
  dop_data_free(env, heap, v, NTYPE_VARCHAR);
  EXPECT_EQ(heap.n_frees(), 0u);
  dop_data_free(env, mem, nullptr, NTYPE_VARCHAR);  // ignored
}

TEST_F(Duplicate, CopiesTheWholeNodeOfEachFamily) {
  // bytes is how much of the node is copied, which may be less than its size: code 119 has an
  // 88-byte node but copies 8 bytes. With 0 the destination must stay as it was.
  struct Case {
    udint2 code;
    size_t bytes;
  } cases[] = {{3, 8},   {7, 8},   {13, 8},  {29, 8},  {8, 16},  {11, 16}, {20, 16},
               {9, 36},  {24, 36}, {14, 20}, {27, 20}, {21, 28}, {28, 24}, {53, 32},
               {117, 8}, {119, 8}, {4, 0},   {30, 0},  {118, 0}, {123, 0}};
  for (const Case &c : cases) {
    udbyte src[64], dst[64];
    // Source and destination get different fill patterns, so any single byte tells whether it was
    // copied.
    memset(src, 0x5A, sizeof src);
    src[0] = 3;  // a range mark: copied like any state
    memset(dst, 0xC3, sizeof dst);
    ASSERT_EQ(dop_data_duplicate(env, mem, (dop_data *)dst, (dop_data *)src, c.code), 0);
    // The loop runs over the whole 64-byte buffer, past the end of the value, so a copy that is
    // one byte too long fails as surely as one that is too short.
    for (size_t i = 0; i < sizeof dst; i++)
      ASSERT_EQ(dst[i], i < c.bytes ? src[i] : 0xC3) << "code " << c.code << " byte " << i;
  }
}

TEST_F(Duplicate, SlotsOfARecordAndAbsentSources) {
  udbyte dst[40];
  memset(dst, 0xEE, sizeof dst);
  // An absent source makes the slots null. Three slots of 8 bytes are zeroed, 24 in total, and the
  // 16 bytes behind them must keep 0xEE.
  ASSERT_EQ(dop_data_duplicate_ex(env, mem, (dop_data *)dst, nullptr, NTYPE_RECORD, 3), 0);
  for (size_t i = 0; i < sizeof dst; i++) EXPECT_EQ(dst[i], i < 24 ? 0 : 0xEE) << i;
  memset(dst, 0xEE, sizeof dst);
  // Without a source a class value is cleared over its first 8 bytes; byte 8 must be left alone.
  ASSERT_EQ(dop_data_duplicate(env, mem, (dop_data *)dst, nullptr, NTYPE_CLASS), 0);
  EXPECT_EQ(dst[7], 0);
  EXPECT_EQ(dst[8], 0xEE);
}

TEST_F(Duplicate, StringCopyFailureIsPushed) {
  dop_data *src = dop_null_data_create(env, mem, NTYPE_VARCHAR);
  dop_data *dst = dop_null_data_create(env, mem, NTYPE_VARCHAR);
  set_str(env, mem, src, std::string(70, 'd'));
  // The 70-byte text does not fit inline, so the one allocation a duplicate into an existing node
  // needs is the string block. The destination must remain a proper null when it fails.
  mem.fail_nth(1);
  EXPECT_EQ(dop_data_duplicate(env, mem, dst, src, NTYPE_VARCHAR), -503);
  EXPECT_EQ(host.top_code(), -503);
  EXPECT_EQ(host.top_loc(), "dop_data_duplicate_low");
  EXPECT_EQ(dst->state, 0u);
  ntype vc = ty(NTYPE_VARCHAR, 100);
  mem.fail_nth(1);
  // Mind the argument order: dop_assign takes the source before the destination, while
  // dop_data_duplicate takes the destination first. On failure the top error entry names
  // dop_assign, not the function that hit the failure.
  EXPECT_EQ(dop_assign(env, mem, src, dst, &vc), -503);
  EXPECT_EQ(host.top_loc(), "dop_assign");
  // The armed failure was used up by the call above, so the same assignment into the same
  // destination now succeeds.
  ASSERT_EQ(dop_assign(env, mem, src, dst, &vc), 0);
  EXPECT_EQ(dst->s.len, 70u);
  dop_data_free(env, mem, src, NTYPE_VARCHAR);
  dop_data_free(env, mem, dst, NTYPE_VARCHAR);
  EXPECT_EQ(mem.n_live(), 0u);
}

// States 1 and 2 bring their value along; the others replace the state and leave the old value in
// place. Assigning {3, 77} over {1, 11} gives {3, 11}, while {2, 77} over it gives {2, 77}.
TEST_F(Duplicate, AssignCopiesOnlyTheStateOfMarksAndNulls) {
  ntype t = ty(NTYPE_BIGINT);
  for (udint4 st : {0u, 8u, 3u, 5u, 6u, 1u, 2u}) {
    dop_data src{}, dst{};
    src.i8 = {st, 77};
    dst.i8 = {1, 11};
    ASSERT_EQ(dop_assign(env, mem, &src, &dst, &t), 0);
    EXPECT_EQ(dst.state, st);
    EXPECT_EQ(dst.i8.v, st == 1 || st == 2 ? 77 : 11) << st;
  }
}

TEST_F(Clear, StatesAndFamilies) {
  ntype vc = ty(NTYPE_VARCHAR, 100), in = ty(NTYPE_INT), bo = ty(NTYPE_BOOLEAN);
  // One length on either side of the inline limit: at 49 the clear has to release the string block
  // and point data back into the node, at 48 there is no block to release.
  for (size_t n : {48u, 49u}) {
    dop_data *v = dop_null_data_create(env, mem, NTYPE_VARCHAR);
    set_str(env, mem, v, std::string(n, 'c'));
    dop_data_clear(env, mem, v, &vc);
    EXPECT_EQ(v->state, 0u);
    EXPECT_EQ(v->s.len, 0u);
    EXPECT_EQ(v->s.data, v->s.inl);
    EXPECT_EQ(mem.n_live(), 1u) << n;  // only the node is left
    dop_data_free(env, mem, v, NTYPE_VARCHAR);
  }
  // These states survive a clear unchanged, whereas state 5 below is turned into 0.
  for (udint4 st : {0u, 8u, 3u}) {
    dop_data v{};
    v.i = {st, 9};
    dop_data_clear(env, mem, &v, &in);
    EXPECT_EQ(v.state, st);
  }
  dop_data v{};
  v.i = {5, 9};
  dop_data_clear(env, mem, &v, &in);
  EXPECT_EQ(v.state, 0u);
  v.state = 1;  // a true BOOLEAN keeps its truth
  dop_data_clear(env, mem, &v, &bo);
  EXPECT_EQ(v.state, 1u);
  dop_data *c = dop_null_data_create(env, mem, NTYPE_CLASS);
  auto *cls = reinterpret_cast<dop_cls *>(c);
  cls->state = 1;
  // The nested string is 80 bytes, so it owns a block. Clearing the class value must reach into
  // it, and the final live count would show the block if neither the clear nor the free released
  // it.
  set_str(env, mem, reinterpret_cast<dop_data *>(&cls->str), std::string(80, 'o'));
  dop_data_clear_ex(env, mem, c, NTYPE_CLASS);
  EXPECT_EQ(cls->state, 0u);
  EXPECT_EQ(cls->str.state, 0u);
  dop_data_free(env, mem, c, NTYPE_CLASS);
  EXPECT_EQ(mem.n_live(), 0u);
}

TEST_F(Clear, ByteLengths) {
  // A CHAR(10) holding 2 bytes measures its declared 10. A VARCHAR(10) adds its blanks up to the
  // declared length: 2 + 12 is capped at 10, 2 + 3 gives 5. Null gives -1, but a BOOLEAN differs:
  // state 2 gives -1 and state 0 gives 4.
  struct Case {
    ntype t;
    udint4 state;
    udint4 len, blanks;
    sdint4 want;
  } cases[] = {
      {ty(NTYPE_BOOLEAN), 2, 0, 0, -1},      {ty(NTYPE_BOOLEAN), 0, 0, 0, 4},
      {ty(NTYPE_CHAR, 10), 1, 2, 0, 10},     {ty(NTYPE_VARCHAR, 10), 1, 2, 12, 10},
      {ty(NTYPE_VARCHAR, 10), 1, 2, 3, 5},   {ty(NTYPE_VARCHAR, 10), 8, 2, 3, -1},
      {ty(NTYPE_BLOB), 1, 60, 0, 60},        {ty(NTYPE_INT), 0, 0, 0, -1},
      {ty(NTYPE_TINYINT), 1, 0, 0, 1},       {ty(NTYPE_TIME_TZ), 1, 0, 0, 7},
      {ty(NTYPE_DATETIME2_TZ), 1, 0, 0, 11}, {ty(NTYPE_MVCC), 1, 0, 0, 14},
      {ty(NTYPE_INTERVAL_DT), 1, 0, 0, 24},  {ty(30), 1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    dop_data v{};
    v.s.state = c.state;
    v.s.len = c.len;
    v.s.n_blanks = c.blanks;
    EXPECT_EQ(dop_data_get_len(&v, &c.t), c.want) << c.t.type << "/" << c.state;
  }
  dop_data d{};
  d.state = 1;
  ASSERT_EQ(xdec_from_char(&d.dec.v, "123.45", 6), 0);
  ntype dec = ty(NTYPE_DEC, 18, 2);
  // A decimal measures the length of its encoded form, not its declared precision of 18.
  EXPECT_EQ(dop_data_get_len(&d, &dec), d.dec.v.len);
}

TEST_F(Sameness, NullsNaNsStringsAndLobs) {
  auto dbl = [](udint4 st, double x) {
    dop_data v{};
    v.d = {st, x};
    return v;
  };
  // Sameness is not the == of floating point. Two NaNs are the same, and so are states 0 and 8
  // whatever values they carry, while a null differs from a real 0. Positive and negative zero
  // count as the same.
  struct Case {
    dop_data a, b;
    sdint4 same;
  } cases[] = {
      {dbl(1, NAN), dbl(1, NAN), 1}, {dbl(1, NAN), dbl(1, 1.0), 0}, {dbl(1, 1.0), dbl(1, NAN), 0},
      {dbl(0, 0), dbl(8, 5), 1},     {dbl(0, 0), dbl(1, 0), 0},     {dbl(1, 0.0), dbl(1, -0.0), 1},
  };
  for (const Case &c : cases) EXPECT_EQ(dop_is_same(env, NTYPE_DOUBLE, &c.a, &c.b), c.same);
  dop_data f1{}, f2{};
  f1.f = {1, NAN};
  f2.f = {1, NAN};
  EXPECT_EQ(dop_is_same(env, NTYPE_REAL, &f1, &f2), 1);

  dop_data *a = dop_null_data_create(env, mem, NTYPE_VARCHAR);
  dop_data *b = dop_null_data_create(env, mem, NTYPE_VARCHAR);
  set_str(env, mem, a, "a");
  // The store moves trailing blanks out of the text into n_blanks, so this value has the same
  // bytes as "a" and differs in the blank count. The type code given to dop_is_same decides
  // whether that count matters.
  set_str(env, mem, b, "a ");
  EXPECT_EQ(dop_is_same(env, NTYPE_VARCHAR, a, b), 1);  // blanks ignored
  EXPECT_EQ(dop_is_same(env, NTYPE_CHAR, a, b), 0);     // blanks count
  set_str(env, mem, b, "A");
  global_dta_var.str_case_sensitive = 0;
  EXPECT_EQ(dop_is_same(env, NTYPE_VARCHAR, a, b), 1);
  global_dta_var.str_case_sensitive = 1;
  EXPECT_EQ(dop_is_same(env, NTYPE_VARCHAR, a, b), 0);
  EXPECT_EQ(dop_is_same(env, NTYPE_BLOB, a, a), 0);  // LOBs are never the same
  dop_data_free(env, mem, a, NTYPE_VARCHAR);
  dop_data_free(env, mem, b, NTYPE_VARCHAR);

  dop_data r1{}, r2{};
  r1.rd = {1, {1, 2, 3}};
  r2.rd = {1, {1, 2, 3}};
  EXPECT_EQ(dop_is_same(env, NTYPE_ROWID, &r1, &r2), 1);
  r2.rd.v.row = 4;
  EXPECT_EQ(dop_is_same(env, NTYPE_ROWID, &r1, &r2), 0);
}

// Zones are in minutes. With the library at 120, 10:00 without a zone means 08:00 at zone 0 and
// equals the second value; with the library at 0 it stays 10:00 and differs.
TEST_F(Sameness, TimeWithZoneTakesTheLibraryZoneForValuesWithout) {
  dop_data a{}, b{};
  a.state = b.state = 1;
  kxtime_encode_without_check(&a.dt.v, 2000, 1, 1, 10, 0, 0, 0, 1000);  // no zone
  kxtime_encode_without_check(&b.dt.v, 2000, 1, 1, 8, 0, 0, 0, 0);
  global_dta_var.time_zone = 120;
  EXPECT_EQ(dop_is_same(env, NTYPE_TIME_TZ, &a, &b), 1);
  global_dta_var.time_zone = 0;
  EXPECT_EQ(dop_is_same(env, NTYPE_TIME_TZ, &a, &b), 0);
}

// Frees the heap when the test leaves early through a failed ASSERT as well. Copies made into the
// heap must not be used after the guard is gone.
struct HeapGuard {
  mem_heap *h = mem_heap_create_low2(nullptr, nullptr, nullptr, 0, nullptr, KX_FLINE, 0, 0);
  ~HeapGuard() { mem_heap_free(nullptr, h); }
};

TEST_F(History, LongTextIsCutToWhatIsLeftOfTheBudget) {
  HeapGuard heap;
  host.ini.set(INI_BP_ITEM_MAXSIZE, 4);  // 4 KiB
  // The budget covers what the heap already occupies, so this has to be measured before the copy.
  // The text alone may then fill the remainder: the copy's node is not taken off it.
  const size_t left = 4096 - mem_heap_get_total_size(heap.h);
  ASSERT_GT(left, 1000u);
  dop_data *v = dop_null_data_create(env, mem, NTYPE_VARCHAR);
  std::string text(left + 500, 'b');
  // The text is 500 bytes over the remainder and has 3 trailing blanks, so bytes are cut and no
  // budget is left for the blanks.
  set_str(env, mem, v, text + "   ");
  sdint4 rc = 0;
  dop_data *c = dop_data_copy_for_bp(env, heap.h, NTYPE_VARCHAR, v, &rc);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->s.len, left);
  EXPECT_EQ(c->s.n_blanks, 0u);
  EXPECT_EQ(memcmp(c->s.data, text.data(), left), 0);
  EXPECT_EQ(v->s.len, text.size());  // the bound value is untouched
  EXPECT_EQ(v->s.n_blanks, 3u);
  // Freeing the copy overwrites the bound bytes it held.
  udbyte *data = c->s.data;
  // The data pointer was saved first and can still be read afterwards, because the heap itself
  // lives until the guard is destroyed.
  dop_data_free_for_bp(env, heap.h, NTYPE_VARCHAR, c);
  for (size_t i = 0; i < left; i++) ASSERT_EQ(data[i], 0) << i;
  dop_data_free(env, mem, v, NTYPE_VARCHAR);
}

TEST_F(History, BlanksKeptAsFarAsTheyFitAndOtherCodesWhole) {
  HeapGuard heap;
  host.ini.set(INI_BP_ITEM_MAXSIZE, 1);
  const size_t left = 1024 - mem_heap_get_total_size(heap.h);
  dop_data *v = dop_null_data_create(env, mem, NTYPE_CHAR);
  v->s.state = 1;
  v->s.len = 2;
  memcpy(v->s.inl, "ab", 2);
  // The blank count is set by hand, far above the 1 KiB budget. Blanks are charged like text: the
  // 2 bytes of "ab" come first and the blanks get what remains, left - 2.
  v->s.n_blanks = 5000;
  sdint4 rc = 0;
  dop_data *c = dop_data_copy_for_bp(env, heap.h, NTYPE_CHAR, v, &rc);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->s.len, 2u);
  EXPECT_EQ(c->s.n_blanks, left - 2);
  dop_data i{};
  i.i8 = {1, -42};
  dop_data *ci = dop_data_copy_for_bp(env, heap.h, NTYPE_BIGINT, &i, &rc);
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(ci->i8.v, -42);
  dop_data_free(env, mem, v, NTYPE_CHAR);
}

TEST_F(History, RefusedOverBudget) {
  HeapGuard heap;
  // A budget of zero refuses even a plain INT. The refusal must show in three places: the null
  // result, rc and the error stack.
  host.ini.set(INI_BP_ITEM_MAXSIZE, 0);
  dop_data i{};
  i.i = {1, 5};
  sdint4 rc = 0;
  EXPECT_EQ(dop_data_copy_for_bp(env, heap.h, NTYPE_INT, &i, &rc), nullptr);
  EXPECT_EQ(rc, -503);
  EXPECT_EQ(host.top_code(), -503);
  EXPECT_EQ(host.top_loc(), "dop_data_copy_for_bp");
}

// A heap that can take no further block: the node, or the block of a long
// text, cannot be had. No copy comes back and the failure is reported.
TEST_F(History, FailingHeapGivesNoCopy) {
  // A generous budget, so that a refusal below comes from the failed allocation and not from the
  // size limit.
  host.ini.set(INI_BP_ITEM_MAXSIZE, 64);
  dop_data *v = dop_null_data_create(env, mem, NTYPE_VARCHAR);
  set_str(env, mem, v, std::string(2000, 'q'));
  dop_data i{};
  i.i = {1, 5};
  struct Case {
    const char *what;
    udint2 code;
    const dop_data *v;
    bool fill;  // the first block filled up: the node needs a second one
  } cases[] = {{"node", NTYPE_INT, &i, true}, {"text block", NTYPE_VARCHAR, v, false}};
  for (const Case &c : cases) {
    HeapGuard heap;
    // The guard's heap is swapped for one with a 512-byte first block; the guard's destructor then
    // frees the new heap.
    mem_heap_free(nullptr, heap.h);
    heap.h = mem_heap_create_low2(nullptr, nullptr, nullptr, 512, nullptr, KX_FLINE, 0, 0);
    ASSERT_NE(heap.h, nullptr);
    // Takes 8 bytes at a time until fewer than 8 remain, which forces the node to ask for a new
    // block. The text case skips this: its node fits, and the 2000-byte text is what needs memory.
    while (c.fill && (size_t)(heap.h->end - heap.h->top) >= 8)
      ASSERT_NE(mem_heap_alloc_low(nullptr, heap.h, 8, 0, KX_FLINE), nullptr);
    host.clear_errors();
    sdint4 rc = 0;
    os_mem_fail_after(0);
    dop_data *copy = dop_data_copy_for_bp(env, heap.h, c.code, c.v, &rc);
    // Switched off before the checks and the cleanup, so the failure reaches the copy alone.
    os_mem_fail_after(-1);
    EXPECT_EQ(copy, nullptr) << c.what;
    EXPECT_EQ(rc, -503) << c.what;
    EXPECT_EQ(host.top_code(), -503) << c.what;
    EXPECT_EQ(host.top_loc(), "dop_data_copy_for_bp") << c.what;
  }
  dop_data_free(env, mem, v, NTYPE_VARCHAR);
}

TEST_F(CalcSpace, ChosenItemsByPosition) {
  // A linked list of items, each with a position, a type and the next item. Results go into slots
  // by place in the list, so skipped items leave their slot empty. Without flags, the items at -1
  // and -2 get a node, those at 3 and -15 do not.
  dop_calc_item it[4] = {{3, NTYPE_INT, &it[1]},
                         {-1, NTYPE_VARCHAR, &it[2]},
                         {-15, NTYPE_INT, &it[3]},
                         {-2, NTYPE_DEC, nullptr}};
  dop_calc_desc calc{it, 0};
  dop_data *vals[4] = {};
  ASSERT_EQ(dop_data_space_create_for_calc(env, mem, vals, &calc), 0);
  EXPECT_EQ(vals[0], nullptr);
  EXPECT_NE(vals[1], nullptr);
  EXPECT_EQ(vals[2], nullptr);
  EXPECT_NE(vals[3], nullptr);
  set_str(env, mem, vals[1], std::string(90, 'x'));
  vals[3]->state = 1;
  // Clearing releases the 90-byte text but keeps the nodes for the next use; the free call after
  // it returns the nodes.
  dop_data_space_clear_for_calc(env, mem, vals, &calc);
  EXPECT_EQ(vals[1]->state, 0u);
  EXPECT_EQ(vals[3]->state, 0u);
  dop_data_space_free_for_calc(env, mem, vals, &calc);
  EXPECT_EQ(mem.n_live(), 0u);

  calc.flags = DOP_CALC_FLAG_SYS;
  dop_data *v2[4] = {};
  udbyte flags[4];
  memset(flags, 0xAA, sizeof flags);
  udint4 n = 0;
  ASSERT_EQ(dop_data_space_create_for_calc_with_free_flag(env, mem, v2, &calc, &n, flags), 0);
  EXPECT_EQ(n, 4u);
  // With the SYS flag the item at -15 gets a node too. The count covers the 4 list entries,
  // skipped ones included, and the free flag is set for the VARCHAR alone. The 0xAA fill shows
  // that the zeros were really written.
  EXPECT_EQ(std::vector<int>(flags, flags + 4), (std::vector<int>{0, 1, 0, 0}));
  EXPECT_NE(v2[2], nullptr);
  set_str(env, mem, v2[1], std::string(90, 'x'));
  dop_data_space_free_for_calc_with_free_flag(env, mem, v2, n, flags);
  EXPECT_EQ(mem.n_live(), 2u);  // the unflagged nodes are left to the memory object
  dop_data_free(env, mem, v2[2], NTYPE_INT);
  dop_data_free(env, mem, v2[3], NTYPE_DEC);

  dop_data *v3[4] = {};
  // The SYS flag is still set, so slot 1 is created and slot 2 fails. A failed create does not
  // undo the earlier nodes: the caller has to free slot 1. The code is returned without being
  // pushed.
  mem.fail_nth(2);
  EXPECT_EQ(dop_data_space_create_for_calc(env, mem, v3, &calc), -503);
  EXPECT_EQ(host.depth(), 0);
  dop_data_free(env, mem, v3[1], NTYPE_VARCHAR);
  EXPECT_EQ(mem.n_live(), 0u);
}

}  // namespace

// Character counts against Python's codecs (the string tests' table): each
// byte of a cut last character counts as one, and is reported.
#include "nstr_vectors.inc"

namespace {

TEST_F(Clear, CharacterCountsOfCutTexts) {
  for (const CutCase &c : kCutCases) {
    SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.len) + " bytes");
    Charset cs(c.charset);
    // Starts at -1, so a result of 0 proves that the function wrote it. As for the count, 3 whole
    // characters followed by 2 bytes of a cut one make 5, with 2 reported as cut.
    sdint4 cut = -1;
    EXPECT_EQ(dop_data_get_clen(c.bytes, (sdint4)c.len, &cut), (sdint4)(c.chars + c.cut));
    EXPECT_EQ(cut, (sdint4)c.cut);
    EXPECT_EQ(dop_data_get_clen(c.bytes, (sdint4)c.len, nullptr), (sdint4)(c.chars + c.cut));
  }
}

}  // namespace
