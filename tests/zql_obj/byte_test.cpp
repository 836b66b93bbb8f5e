// The object value byte format: golden values, round trips, shared class
// values, class images, and values that disagree with their type or size.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/session.h"
#include "tests/zql_obj/obj_fixture.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/obj/zql_obj.h"
#include "zql/src/obj/zql_obj_byte.h"

using namespace objtest;
using testsupport::hex;

namespace {

// Shared fixture. bound() makes an empty object of a type, write() turns an object into bytes,
// read() turns bytes into an object, and int_at() looks at one element. The tests build expected
// bytes by hand with Bytes. A field or element starts with a zero byte and a presence byte (0 for
// NULL, 1 for present). A scalar then has its length and its data, so a present INT takes 2 + 2 +
// 4 = 8 bytes and a NULL takes 2.
class ByteTest : public ::testing::Test {
 protected:
  void SetUp() override { con_ = h_.con(); }
  void TearDown() override {
    // The handles go first, while the library is still initialised. The count is then run down to
    // zero, however many initialisations the test caused, so that the next test starts from none.
    h_.free_all();
    while (zql_init_count() > 0) zql_deinit();
  }
  // The descriptor is made from the type, then bound to a new object that holds no value yet. The
  // tests do not free these objects themselves; they live until free_all() in TearDown, so a test
  // may bind as many as it likes.
  dhobj *bound(const dtype *t) {
    dhobjdesc *d = nullptr;
    EXPECT_EQ(zql_get_obj_desc_with_new_desc(&con_->diag, con_, t, &d), DSQL_SUCCESS);
    dhobj *o = nullptr;
    EXPECT_EQ(zql_alloc_obj(con_, &o), DSQL_SUCCESS);
    EXPECT_EQ(zql_bind_obj_desc(o, d), DSQL_SUCCESS);
    return o;
  }
  // Writing takes two passes: the first asks for the length, the second fills a buffer of just
  // that size. If the two passes disagree, either the call fails for lack of room or pos differs
  // from n. The optional ctx carries the conversion settings and must be the same in both passes.
  std::vector<udbyte> write(const dhobj *o, zone_info *ctx = nullptr) {
    udint4 n = 0;
    EXPECT_EQ(zql_comp_data_byte_len(ctx, o, &n), EC_ZQL_SUCCESS);
    std::vector<udbyte> b(n);
    udint4 pos = 0;
    EXPECT_EQ(zql_comp_data_to_byte(b.data(), n, ctx, o, &pos), EC_ZQL_SUCCESS);
    EXPECT_EQ(pos, n);
    return b;
  }
  // Reads b (an exact-size copy, so that an over-read is seen) into o.
  sdint4 read(const std::vector<udbyte> &b, dhobj *o) {
    std::vector<udbyte> copy(b);
    // The object is prepared before the bytes are parsed, so one that already holds a value can be
    // read into again.
    zql_obj_prepare_read(o, -1);
    sdint4 rc = zql_comp_data_from_byte(copy.data(), (udint4)copy.size(), o, nullptr);
    // A refused read may leave elements already filled in. Clearing them here brings the object
    // back to empty, which the tests that check the state after a refusal, or read into the same
    // object again, rely on.
    if (rc != EC_ZQL_SUCCESS) zql_clear_obj_val(o);
    return rc;
  }
  // NULL comes back as -1, so a stored -1 would look the same; test data read through this helper
  // must avoid that value. The start value of -99 shows up if the call succeeds without filling v.
  sdint4 int_at(dhobj *o, udint4 fld) {
    sdint4 v = -99;
    slength len = 0;
    EXPECT_EQ(zql_get_obj_val(o, fld, RAZA_C_SLONG, &v, 4, &len), DSQL_SUCCESS);
    return len == -1 ? -1 : v;
  }
  testsupport::Handles h_;
  dhcon *con_ = nullptr;
};

// A class value of one INT field as the reader sees it.
Bytes int_cls(sdint4 v) {
  // The length 13 counts the whole class value: 1 lead byte, 4 for the length itself, 2 head
  // bytes, 2 for the field length and 4 of data. A lead byte of 1 instead of 0 marks a reference
  // to an earlier class.
  Bytes b;
  b.u8(0).u32(13).u8(0).u8(1).u16(4).u32((udint4)v);
  return b;
}

// Field 2 of the record is left unset and is written as NULL, just like field 1, which is set to
// NULL: 4 length bytes plus 2 + 2 gives the leading 08. The collection of kind 0 has no elements
// and takes 7 bytes: lead byte, length and a two-byte kind.
TEST_F(ByteTest, GoldenValues) {
  Type rec, cls, coll0;
  fields(rec, false, {int_t(), int_t()});
  fields(cls, true, {int_t()});
  dtype e = int_t();
  ASSERT_EQ(zql_dtype_make_coll(&coll0.t, "C0", 0, nullptr, &e), EC_ZQL_SUCCESS);
  dhobj *r = bound(rec.get()), *c = bound(cls.get()), *k = bound(coll0.get());
  sdint4 seven = 7;
  ASSERT_EQ(zql_set_obj_val(r, 1, RAZA_C_SLONG, nullptr, -1), DSQL_SUCCESS);
  ASSERT_EQ(zql_set_obj_val(c, 1, RAZA_C_SLONG, &seven, 4), DSQL_SUCCESS);
  EXPECT_EQ(hex(write(r)), "0800000000000000");
  EXPECT_EQ(hex(write(c)), "000d0000000001040007000000");
  EXPECT_EQ(hex(write(c)), hex(int_cls(7).b));
  EXPECT_EQ(hex(write(k)), "00070000000000");
  // The reader takes each back.
  dhobj *r2 = bound(rec.get()), *c2 = bound(cls.get()), *k2 = bound(coll0.get());
  // A round trip into fresh objects, so that no value from the written ones can make the check
  // pass.
  EXPECT_EQ(read(write(r), r2), EC_ZQL_SUCCESS);
  EXPECT_EQ(int_at(r2, 1), -1);
  EXPECT_EQ(read(write(c), c2), EC_ZQL_SUCCESS);
  EXPECT_EQ(int_at(c2, 1), 7);
  EXPECT_EQ(read(write(k), k2), EC_ZQL_SUCCESS);
}

// Both fields are set with text, yet the first is expected as two zero bytes. The record is 4 + 2
// + (2 + 2 + 2) = 12 bytes, the 0c at the start. The length pass has to see the same conversion as
// the writing pass, or write() would report a mismatch.
TEST_F(ByteTest, AnEmptyStringTheConversionCallsNullIsWrittenAsNull) {
  Type rec;
  fields(rec, false, {scalar(DT_VARCHAR, 10), scalar(DT_VARCHAR, 10)});
  dhobj *o = bound(rec.get());
  ASSERT_EQ(zql_set_obj_val(o, 1, RAZA_C_NCHAR, (dpointer) "", 0), DSQL_SUCCESS);
  ASSERT_EQ(zql_set_obj_val(o, 2, RAZA_C_NCHAR, (dpointer) "ab", 2), DSQL_SUCCESS);
  zone_info ctx;
  zql_init_zone_info(&ctx, con_);
  ctx.svr_compat_mode = 2;  // an empty string is NULL
  EXPECT_EQ(hex(write(o, &ctx)),
            "0c000000"
            "0000"
            "0001"
            "0200"
            "6162");
}

TEST_F(ByteTest, ArraysOfAThousandElementsRoundTrip) {
  dtype e = int_t();
  Type arr, sarr;
  ASSERT_EQ(zql_dtype_make_arr(&arr.t, "A", 0, &e), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_dtype_make_arr(&sarr.t, "S", 1000, &e), EC_ZQL_SUCCESS);
  std::vector<sdint4> v(1000);
  // The values run from -500 in steps of 3 and miss -1, since 499 is not a multiple of 3, so
  // int_at() cannot confuse one of them with NULL.
  for (int i = 0; i < 1000; ++i) v[i] = i * 3 - 500;
  for (Type *t : {&arr, &sarr}) {
    dhobj *o = bound(t->get());
    for (udint4 i = 0; i < 1000; ++i)
      ASSERT_EQ(zql_set_obj_val(o, i + 1, RAZA_C_SLONG, &v[i], 4), DSQL_SUCCESS);
    // Element 500 is overwritten with NULL after the whole array was set, which puts a break in
    // the middle of an otherwise uniform run. It is index 499 in the loop that compares the
    // values.
    ASSERT_EQ(zql_set_obj_val(o, 500, RAZA_C_SLONG, nullptr, -1), DSQL_SUCCESS);
    std::vector<udbyte> b = write(o);
    // A dynamic array has a 20-byte head: length, count and three more words. A static one has
    // just the length and the count, 8 bytes. With 999 present INTs and one NULL the sizes are 20
    // + 7992 + 2 = 8014 and 8002.
    const size_t head = t == &arr ? 20 : 8;
    EXPECT_EQ(b.size(), head + 999 * 8 + 2);
    dhobj *r = bound(t->get());
    ASSERT_EQ(read(b, r), EC_ZQL_SUCCESS);
    udint4 count = 0;
    slength len = 0;
    ASSERT_EQ(zql_get_obj_attr(r, 0, RAZA_ATTR_OBJ_VAL_COUNT, &count, 4, &len), DSQL_SUCCESS);
    EXPECT_EQ(count, 1000u);
    for (udint4 i = 0; i < 1000; ++i) EXPECT_EQ(int_at(r, i + 1), i == 499 ? -1 : v[i]) << i;
  }
}

// Arrays of scalars go through a one-pass path while their elements keep
// one form; an element of another form (NULL, text to convert, another
// length) and every limit still behave as the general path does.
TEST_F(ByteTest, ScalarArraysInOnePassKeepEveryCheck) {
  Type ints, texts;
  dtype e = int_t();
  ASSERT_EQ(zql_dtype_make_arr(&ints.t, "A", 0, &e), EC_ZQL_SUCCESS);
  dtype vc = scalar(DT_VARCHAR, 10);
  ASSERT_EQ(zql_dtype_make_arr(&texts.t, "T", 0, &vc), EC_ZQL_SUCCESS);
  dhobj *o = bound(ints.get());
  // The third and fourth entries are placeholders: element 3 is set to NULL and element 4 to the
  // text "44", which the writer converts to an INT. Both interrupt the run of plain INTs.
  sdint4 v[6] = {1, -2, 0, 0, 5, 6};
  for (udint4 i = 1; i <= 6; ++i) {
    if (i == 3)
      ASSERT_EQ(zql_set_obj_val(o, 3, RAZA_C_SLONG, nullptr, -1), DSQL_SUCCESS);
    else if (i == 4)
      ASSERT_EQ(zql_set_obj_val(o, 4, RAZA_C_NCHAR, (dpointer) "44", 2), DSQL_SUCCESS);
    else
      ASSERT_EQ(zql_set_obj_val(o, i, RAZA_C_SLONG, &v[i - 1], 4), DSQL_SUCCESS);
  }
  std::vector<udbyte> whole = write(o);
  EXPECT_EQ(whole.size(), 20u + 5 * 8 + 2);
  // Capacities from 0 to one byte short of the full size. The vector is exactly cap bytes long, so
  // a write past the limit would also be a heap overrun that a memory checker can see.
  for (udint4 cap = 0; cap < whole.size(); ++cap) {
    std::vector<udbyte> b(cap);
    udint4 pos = 0;
    EXPECT_EQ(zql_comp_data_to_byte(b.data(), cap, nullptr, o, &pos), EC_ZQL_BUF_NOT_ENOUGH) << cap;
  }
  dhobj *r = bound(ints.get());
  ASSERT_EQ(read(whole, r), EC_ZQL_SUCCESS);
  const sdint4 want[6] = {1, -2, -1, 44, 5, 6};
  for (udint4 i = 0; i < 6; ++i) EXPECT_EQ(int_at(r, i + 1), want[i]) << i;
  // Every cut, and a presence byte of 2 inside the run, are refused.
  for (size_t n = 0; n < whole.size(); ++n) {
    // The length word at the front still gives the full size, so a cut leaves a value that claims
    // more than it has. The empty input, n = 0, is among the cuts. They all go into the same
    // object, which read() clears after each refusal.
    std::vector<udbyte> cut(whole.begin(), whole.begin() + (long)n);
    EXPECT_EQ(read(cut, r), EC_ZQL_INVALID_DATA_LEN) << n;
  }
  std::vector<udbyte> bad = whole;
  // Byte 20 + 8 + 1 = 29 is the presence byte of element 2: the head takes 20 bytes, element 1
  // takes 8, and the lead byte of element 2 is at 28. Element 1 is good, so the refusal has to
  // come from within the run.
  bad[20 + 8 + 1] = 2;
  EXPECT_EQ(read(bad, r), EC_ZQL_INVALID_DATA_LEN);
  // A count above the elements present, which their head bytes still fit.
  Bytes few;
  // The count says 6, but 16 bytes of elements follow, enough for two INTs. Six elements need at
  // least 6 * 2 = 12 head bytes, so a check of the count against the remaining bytes lets it
  // through, and the reader must notice while it walks the elements.
  few.u32(20 + 16).u32(6).zeros(12).u8(0).u8(1).u16(4).u32(7).u8(0).u8(1).u16(4).u32(8);
  EXPECT_EQ(read(few.b, r), EC_ZQL_INVALID_DATA_LEN);
  // Texts of changing lengths.
  Bytes tv;
  // The first two texts take 2 + 2 + 2 = 6 bytes and the third takes 7. The run starts with one
  // element size and then changes it, so a reader that steps by the first size would go wrong at
  // "efg".
  tv.u32(20 + 6 + 6 + 7).u32(3).zeros(12);
  tv.u8(0).u8(1).u16(2).u8('a').u8('b').u8(0).u8(1).u16(2).u8('c').u8('d');
  tv.u8(0).u8(1).u16(3).u8('e').u8('f').u8('g');
  dhobj *t = bound(texts.get());
  ASSERT_EQ(read(tv.b, t), EC_ZQL_SUCCESS);
  const char *texts_want[3] = {"ab", "cd", "efg"};
  for (udint4 i = 0; i < 3; ++i) {
    char buf[8] = {0};
    slength len = 0;
    EXPECT_EQ(zql_get_obj_val(t, i + 1, RAZA_C_NCHAR, buf, sizeof buf, &len), DSQL_SUCCESS);
    EXPECT_STREQ(buf, texts_want[i]) << i;
  }
}

// Elements set in order from one C array are written as one block, and
// scattered ones four at a time, all read at write time; every set that
// leaves that order (another variable, another C type, NULL, a gap, a
// static array set out of order, a read) writes what the references say,
// and so does a buffer too small.
TEST_F(ByteTest, ElementsSetFromOneCArrayWriteAsTheirReferencesSay) {
  dtype i4 = int_t(), i8 = scalar(DT_BIGINT, 8);
  Type arr, sarr, big;
  ASSERT_EQ(zql_dtype_make_arr(&arr.t, "A", 0, &i4), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_dtype_make_arr(&sarr.t, "S", 8, &i4), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_dtype_make_arr(&big.t, "B", 0, &i8), EC_ZQL_SUCCESS);
  // The object keeps references to these variables rather than their values, so they must outlive
  // every write below. x and y lie outside the arrays and serve to break a run of neighbouring
  // addresses.
  sdint4 v[8] = {10, 11, 12, 13, 14, 15, 16, 17}, x = 99;
  sdint8 w[8] = {1, -2, 3, -4, 5, -6, 7, (sdint8)1 << 40}, y = -99;
  struct Elem {
    const void *p;  // null: NULL
    udint2 c;
  };
  // The bytes the references say: INTs and BIGINTs as they are, an
  // SBIGINT into an INT converted.
  auto want = [](const dtype *t, const std::vector<Elem> &m) {
    const bool wide = zql_dtype_arr(t)->elem.type == DT_BIGINT;
    Bytes el;
    for (const Elem &e : m) {
      if (e.p == nullptr) {
        el.u8(0).u8(0);
      } else if (wide) {
        sdint8 q;
        // Copied rather than dereferenced because one case points 4 bytes into w[0], where an
        // sdint8 may be misaligned. That element is made of the high half of w[0] and the low half
        // of w[1].
        memcpy(&q, e.p, 8);
        el.u8(0).u8(1).u16(8).u32((udint4)q).u32((udint4)((udint8)q >> 32));
      } else {
        // The plain cast matches the library's conversion just for values that fit an INT, as w[1]
        // and w[2] do in the cases that use it. A value that does not fit is tested separately
        // below.
        sdint4 q = e.c == RAZA_C_SLONG ? *(const sdint4 *)e.p : (sdint4) * (const sdint8 *)e.p;
        el.u8(0).u8(1).u16(4).u32((udint4)q);
      }
    }
    Bytes b;
    // The length word counts itself and the rest of the head, so it is 8 or 20 plus the element
    // bytes. Three INTs in a dynamic array give 20 + 24 = 44.
    if (t->type == DT_SARRAY)
      b.u32(8 + (udint4)el.b.size()).u32((udint4)m.size());
    else
      b.u32(20 + (udint4)el.b.size()).u32((udint4)m.size()).zeros(12);
    return b.raw(el.b).b;
  };
  struct Step {
    udint4 fld;
    const void *p;
    udint2 c;
  };
  const udint2 L = RAZA_C_SLONG, B = RAZA_C_SBIGINT;
  // Steps are applied in the listed order, and a later step for the same element replaces the
  // earlier one. In the dynamic arrays a step names an existing element or the next new one; gaps
  // occur in the static arrays alone.
  struct Case {
    const char *what;
    const dtype *t;
    std::vector<Step> steps;
  } cases[] = {
      {"in order", arr.get(), {{1, &v[0], L}, {2, &v[1], L}, {3, &v[2], L}, {4, &v[3], L}}},
      {"another variable inside",
       arr.get(),
       {{1, &v[0], L}, {2, &v[1], L}, {3, &v[2], L}, {4, &v[3], L}, {2, &x, L}}},
      {"set back in order",
       arr.get(),
       {{1, &v[0], L}, {2, &v[1], L}, {3, &v[2], L}, {2, &x, L}, {2, &v[1], L}, {4, &v[3], L}}},
      {"the same reference set again", arr.get(), {{1, &v[0], L}, {2, &v[1], L}, {1, &v[0], L}}},
      {"NULL first, then in order",
       arr.get(),
       {{1, &v[0], L}, {2, &v[1], L}, {1, nullptr, L}, {3, &v[2], L}}},
      {"an element from elsewhere between",
       arr.get(),
       {{1, &v[0], L}, {2, &x, L}, {3, &v[2], L}, {4, &v[3], L}}},
      {"another C type", arr.get(), {{1, &v[0], L}, {2, &v[1], L}, {3, &w[2], B}, {4, &v[3], L}}},
      {"a run starting later", arr.get(), {{1, &x, L}, {2, &v[1], L}, {3, &v[2], L}}},
      {"a static array set backwards",
       sarr.get(),
       {{8, &v[7], L}, {7, &v[6], L}, {6, &v[5], L}, {5, &v[4], L}, {4, &v[3], L}}},
      {"a static array with a gap",
       sarr.get(),
       {{1, &v[0], L}, {2, &v[1], L}, {4, &v[3], L}, {3, &v[2], L}}},
      {"scattered references",
       arr.get(),
       {{1, &v[3], L},
        {2, &v[0], L},
        {3, &v[2], L},
        {4, &x, L},
        {5, &v[1], L},
        {6, &v[5], L},
        {7, &v[4], L}}},
      {"scattered, with NULL and another C type among them",
       arr.get(),
       {{1, &v[3], L},
        {2, &v[0], L},
        {3, nullptr, L},
        {4, &x, L},
        {5, &w[1], B},
        {6, &v[5], L},
        {7, &v[4], L},
        {8, &v[7], L},
        {9, &v[6], L},
        {10, &v[1], L}}},
      {"scattered up to a run",
       sarr.get(),
       {{5, &v[4], L},
        {6, &v[5], L},
        {7, &v[6], L},
        {8, &v[7], L},
        {1, &x, L},
        {2, &v[0], L},
        {3, &v[3], L},
        {4, &v[1], L}}},
      {"BIGINTs in order", big.get(), {{1, &w[0], B}, {2, &w[1], B}, {3, &w[2], B}}},
      {"BIGINTs with INT strides",
       big.get(),
       {{1, &w[0], B}, {2, (const udbyte *)&w[0] + 4, B}, {3, &w[1], B}}},
      {"BIGINTs and another variable", big.get(), {{1, &w[0], B}, {2, &y, B}, {3, &w[2], B}}},
  };
  for (const Case &c : cases) {
    dhobj *o = bound(c.t);
    // The model of a static array starts with its 8 elements as NULL, since all of them are
    // written even when unset. A dynamic array starts empty and grows with the highest element
    // set.
    std::vector<Elem> m(c.t->type == DT_SARRAY ? 8 : 0, Elem{nullptr, 0});
    for (const Step &s : c.steps) {
      ASSERT_EQ(zql_set_obj_val(o, s.fld, s.c, (dpointer)s.p, s.p ? (s.c == L ? 4 : 8) : -1),
                DSQL_SUCCESS)
          << c.what;
      if (s.fld > m.size()) m.resize(s.fld, Elem{nullptr, 0});
      m[s.fld - 1] = Elem{s.p, s.c};
      // Comparing after every step, not just at the end, catches a writer that wrongly keeps
      // treating the elements as one block after the step that broke the order. It also checks
      // that a write does not disturb the sets that follow.
      EXPECT_EQ(hex(write(o)), hex(want(c.t, m))) << c.what << " after " << s.fld;
    }
    // The application's values as they are at write time.
    for (sdint4 &q : v) q += 100;
    // The changes stay in place for the later cases: v[0] is 10 in the first case and 110 in the
    // second. This does no harm, as want() reads the variables anew and they remain far inside the
    // INT range.
    for (sdint8 &q : w) q += 1000;
    std::vector<udbyte> whole = write(o);
    EXPECT_EQ(hex(whole), hex(want(c.t, m))) << c.what;
    for (udint4 cap = 0; cap < whole.size(); ++cap) {
      std::vector<udbyte> b(cap);
      udint4 pos = 0;
      EXPECT_EQ(zql_comp_data_to_byte(b.data(), cap, nullptr, o, &pos), EC_ZQL_BUF_NOT_ENOUGH)
          << c.what << " " << cap;
    }
  }
  // A BIGINT value out of the INT range among scattered INTs is the
  // conversion's refusal, not its low bytes.
  {
    dhobj *o = bound(arr.get());
    // The low 32 bits of this value are zero, so a writer that merely cut it down would store a
    // believable 0 and report success. It is third of five elements, which puts it inside the
    // first group of four.
    sdint8 far = (sdint8)1 << 40;
    const void *p[5] = {&v[3], &v[0], &far, &v[2], &v[1]};
    for (udint4 k = 0; k < 5; ++k)
      ASSERT_EQ(zql_set_obj_val(o, k + 1, p[k] == &far ? B : L, (dpointer)p[k], 4), DSQL_SUCCESS);
    std::vector<udbyte> b(256);
    udint4 pos = 0;
    EXPECT_EQ(zql_comp_data_to_byte(b.data(), 256, nullptr, o, &pos), EC_ZQL_DATA_OUT_OF_RANGE);
  }
  // A read ends what was set: elements set after it start anew.
  dhobj *o = bound(arr.get());
  ASSERT_EQ(zql_set_obj_val(o, 1, L, &v[0], 4), DSQL_SUCCESS);
  ASSERT_EQ(zql_set_obj_val(o, 2, L, &v[1], 4), DSQL_SUCCESS);
  // The read replaces two set elements with three. Setting element 1 then drops all three, so the
  // final write holds two elements; a third would mean that a read value had survived.
  ASSERT_EQ(read(want(arr.get(), {{&x, L}, {&x, L}, {&x, L}}), o), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_set_obj_val(o, 1, L, &v[2], 4), DSQL_SUCCESS);
  ASSERT_EQ(zql_set_obj_val(o, 2, L, &v[3], 4), DSQL_SUCCESS);
  EXPECT_EQ(hex(write(o)), hex(want(arr.get(), {{&v[2], L}, {&v[3], L}})));
}

// A leading run of present scalar elements is kept packed, the elements
// after it in holders: every accessor (get, its length query, the count,
// the sharing of a repeated class, release, re-read, set after a read) sees
// one array whichever form an element has.
TEST_F(ByteTest, PackedAndHeldElementsReadAsOneArray) {
  Type va, rec;
  dtype e = int_t();
  ASSERT_EQ(zql_dtype_make_coll(&va.t, "V", ZQL_COLL_VARRAY, nullptr, &e), EC_ZQL_SUCCESS);
  fields(rec, false, {va.t, va.t});
  const sdint4 N = -1;  // NULL
  // Each case gives the elements and how many of them should be packed. The run ends at the first
  // NULL, so {10, 11, 12, NULL, ...} packs 3 and a leading NULL packs none. A lone element is
  // expected to be unpacked, although {30, NULL, ...} packs its single leading one.
  struct Case {
    std::vector<sdint4> elems;
    udint4 packed;  // the leading run kept packed
  } cases[] = {
      {{10, 11, 12, N, 14, 15, 16}, 3},
      {{10, 11, 12, 13}, 4},
      {{N, 21, 22, 23}, 0},
      {{30, N, 32, 33}, 1},
      {{40}, 0},
      {{}, 0},
  };
  dhobj *o = bound(rec.get());
  for (const Case &c : cases) {
    Bytes el;
    for (sdint4 v : c.elems) {
      if (v == N)
        el.u8(0).u8(0);
      else
        el.u8(0).u8(1).u16(4).u32((udint4)v);
    }
    // The 13 bytes are the lead byte, the length, the kind, the element type and the count (1 + 4
    // + 2 + 2 + 4). For the first case the elements take 6 * 8 + 2 = 50 bytes, so the collection
    // is 63 and the record 4 + 2 + 63 + 2 + 5 = 76.
    const udint4 lcls = 13 + (udint4)el.b.size();
    Bytes b;
    b.u32(4 + 2 + lcls + 2 + 5).u8(0).u8(1);
    b.u8(0).u32(lcls).u16(ZQL_COLL_VARRAY).u16(DT_INT).u32((udint4)c.elems.size()).raw(el.b);
    // The second field is present but holds just a lead byte of 1 and the index 0: it repeats the
    // first class value of this record instead of carrying its own elements.
    b.u8(0).u8(1).u8(1).u32(0);
    // Read twice into the same object: the second read releases the first.
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_EQ(read(b.b, o), EC_ZQL_SUCCESS) << c.elems.size();
      dhobj *f[2] = {nullptr, nullptr};
      slength len = 0;
      ASSERT_EQ(zql_get_obj_val(o, 1, RAZA_C_ARRAY, &f[0], 8, &len), DSQL_SUCCESS);
      ASSERT_EQ(zql_get_obj_val(o, 2, RAZA_C_ARRAY, &f[1], 8, &len), DSQL_SUCCESS);
      EXPECT_EQ(f[0]->pack ? f[0]->pack->count : 0u, c.packed);
      // Comparing the pointers shows that the repeated collection shares the packed block of the
      // first one. Equal contents alone would not rule out a copy.
      EXPECT_EQ(f[1]->pack, f[0]->pack);
      for (dhobj *a : f) {
        udint4 count = 99;
        ASSERT_EQ(zql_get_obj_attr(a, 0, RAZA_ATTR_OBJ_VAL_COUNT, &count, 4, &len), DSQL_SUCCESS);
        EXPECT_EQ(count, c.elems.size());
        for (udint4 i = 0; i < c.elems.size(); ++i) {
          EXPECT_EQ(int_at(a, i + 1), c.elems[i]) << i;
          // Without a buffer the call reports the length alone: 4 with a success-with-info code
          // for a present INT, and -1 with plain success for NULL.
          sdint8 want = c.elems[i] == N ? -1 : 4;
          len = 0;
          EXPECT_EQ(zql_get_obj_val(a, i + 1, RAZA_C_SLONG, nullptr, 0, &len),
                    want == -1 ? DSQL_SUCCESS : DSQL_SUCCESS_WITH_INFO);
          EXPECT_EQ(len, want) << i;
        }
        sdint4 v = 0;
        EXPECT_EQ(zql_get_obj_val(a, (udint4)c.elems.size() + 1, RAZA_C_SLONG, &v, 4, &len),
                  DSQL_ERROR);
      }
    }
  }
  // A static array read packed, then set: the read values are gone, the
  // one set element is written alone.
  Type sarr;
  ASSERT_EQ(zql_dtype_make_arr(&sarr.t, "S", 4, &e), EC_ZQL_SUCCESS);
  Bytes sb;
  sb.u32(8 + 4 * 8).u32(4);
  for (udint4 v : {1u, 2u, 3u, 4u}) sb.u8(0).u8(1).u16(4).u32(v);
  dhobj *s = bound(sarr.get());
  ASSERT_EQ(read(sb.b, s), EC_ZQL_SUCCESS);
  ASSERT_NE(s->pack, nullptr);
  EXPECT_EQ(int_at(s, 3), 3);
  sdint4 nine = 9;
  ASSERT_EQ(zql_set_obj_val(s, 2, RAZA_C_SLONG, &nine, 4), DSQL_SUCCESS);
  // The packed block goes as a whole with the first set, so elements 1, 3 and 4 turn into NULL
  // rather than keeping 1, 3 and 4.
  EXPECT_EQ(s->pack, nullptr);
  for (udint4 i = 1; i <= 4; ++i) EXPECT_EQ(int_at(s, i), i == 2 ? 9 : -1) << i;
  Bytes want;
  // All four elements are written, the three unset ones as 2-byte NULLs: 8 + 2 + 8 + 2 + 2 = 22
  // bytes.
  want.u32(8 + 2 + 8 + 2 + 2).u32(4).u8(0).u8(0).u8(0).u8(1).u16(4).u32(9).u8(0).u8(0).u8(0).u8(0);
  EXPECT_EQ(hex(write(s)), hex(want.b));
}

// One object read again and again keeps its slot array and arena block:
// whatever a read before left there (packed values, holders, nested
// objects, NULLs, a read that failed half-way, more elements than now)
// never shows in the next, and is released once.
TEST_F(ByteTest, AnObjectReadAgainShowsOnlyItsLastValue) {
  dtype e = int_t();
  Type ints, one, arrs;
  ASSERT_EQ(zql_dtype_make_arr(&ints.t, "A", 0, &e), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_dtype_make_arr(&one.t, "O", 0, &e), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_dtype_make_arr(&arrs.t, "AA", 0, &one.t), EC_ZQL_SUCCESS);
  const sdint4 N = -1;    // NULL
  // -1 and -2 are marks in the element lists, not data. The sequences below start at 7 or higher,
  // so no real element is mistaken for either.
  const sdint4 BAD = -2;  // a presence byte of 2
  auto array = [](const Bytes &el, size_t count) {
    Bytes b;
    b.u32(20 + (udint4)el.b.size()).u32((udint4)count).zeros(12).raw(el.b);
    return b;
  };
  // The elements are INTs, or arrays of the one INT.
  auto value = [&](const std::vector<sdint4> &elems, bool nested) {
    Bytes el;
    for (sdint4 v : elems) {
      el.u8(0).u8(v == N ? 0 : v == BAD ? 2 : 1);
      // A NULL and a bad element end after their two head bytes. For the bad one the reader must
      // stop at the presence byte, before it takes the next element's bytes for data.
      if (v == N || v == BAD) continue;
      Bytes x;
      x.u16(4).u32((udint4)v);
      // The inner array is 20 + 8 = 28 bytes, so with its own head a nested element takes 30 bytes
      // where a plain INT takes 8.
      if (nested) x = array(Bytes().u8(0).u8(1).raw(x.b), 1);
      el.raw(x.b);
    }
    return array(el, elems.size()).b;
  };
  auto at = [&](dhobj *o, udint4 fld, bool nested) {
    if (!nested) return int_at(o, fld);
    dhobj *inner = nullptr;
    slength len = 0;
    EXPECT_EQ(zql_get_obj_val(o, fld, RAZA_C_ARRAY, &inner, 8, &len), DSQL_SUCCESS);
    return len == -1 ? -1 : int_at(inner, 1);
  };
  auto seq = [](udint4 n, sdint4 from) {
    std::vector<sdint4> v(n);
    for (udint4 i = 0; i < n; ++i) v[i] = from + (sdint4)i;
    return v;
  };
  std::vector<sdint4> long_run = seq(1000, 100);
  long_run[700] = N;                          // holders after it
  std::vector<sdint4> longer = seq(3000, 7);  // beyond the array kept
  // Refused at element 903, with slots after it that the read never fills.
  std::vector<sdint4> failed = seq(900, 50);
  for (sdint4 v : {N, 8, BAD, 1, 2, 3}) failed.push_back(v);
  const std::vector<sdint4> bad_in_run = {60, 61, BAD, 62};  // refused inside the leading run
  // The order matters, as each list is read over what the one before left. Short lists follow long
  // ones, lists that start with NULL follow runs, and {20, 21, 22} and {1, 2} come right after
  // refused reads. The long list returns at the end, once the object has held 3000 elements.
  const std::vector<std::vector<sdint4>> reads = {
      long_run, {N, 5, 6, N, 8}, failed,     {20, 21, 22}, {N, N, 30},
      {},       longer,          bad_in_run, {1, 2},       long_run,
  };
  for (bool nested : {false, true}) {
    // One object serves all ten reads; binding a new one for each list would leave nothing behind
    // to show through.
    dhobj *o = bound(nested ? arrs.get() : ints.get());
    for (size_t k = 0; k < reads.size(); ++k) {
      const std::vector<sdint4> &elems = reads[k];
      const bool bad = std::find(elems.begin(), elems.end(), BAD) != elems.end();
      ASSERT_EQ(read(value(elems, nested), o), bad ? EC_ZQL_INVALID_DATA_LEN : EC_ZQL_SUCCESS)
          << nested << k;
      if (bad) continue;
      udint4 count = 99;
      slength len = 0;
      ASSERT_EQ(zql_get_obj_attr(o, 0, RAZA_ATTR_OBJ_VAL_COUNT, &count, 4, &len), DSQL_SUCCESS);
      ASSERT_EQ(count, elems.size()) << nested << k;
      for (udint4 i = 0; i < elems.size(); ++i)
        ASSERT_EQ(at(o, i + 1, nested), elems[i]) << nested << k << " " << i;
      sdint4 v = 0;
      // One past the count must fail even when an earlier, longer read had a value in that slot.
      EXPECT_EQ(zql_get_obj_val(o, count + 1, RAZA_C_SLONG, &v, 4, &len), DSQL_ERROR) << k;
    }
  }
  // Set after a read: element 1 starts the array anew, as after any clear.
  dhobj *o = bound(ints.get());
  sdint4 nine = 9;
  ASSERT_EQ(read(value(long_run, false), o), EC_ZQL_SUCCESS);
  // The read values do not count as set elements, so element 2 has no element 1 before it and is
  // refused. The value is then read once more, so that the next set again starts from a read
  // object.
  ASSERT_EQ(zql_set_obj_val(o, 2, RAZA_C_SLONG, &nine, 4), DSQL_ERROR);
  ASSERT_EQ(read(value(long_run, false), o), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_set_obj_val(o, 1, RAZA_C_SLONG, &nine, 4), DSQL_SUCCESS);
  ASSERT_EQ(zql_set_obj_val(o, 2, RAZA_C_SLONG, nullptr, -1), DSQL_SUCCESS);
  EXPECT_EQ(hex(write(o)), hex(value({9, N}, false)));
}

TEST_F(ByteTest, ArrayHeadWordsSkipFurtherWords) {
  dtype e = int_t();
  Type arr;
  ASSERT_EQ(zql_dtype_make_arr(&arr.t, "A", 0, &e), EC_ZQL_SUCCESS);
  Bytes b;
  // The words 1 and 2 in the head announce 1 + 2 = 3 further words, the 12 zero bytes before the
  // element. The length is 20 + 12 + 8 = 40. A reader that ignored them would take zeros for the
  // first element.
  b.u32(20 + 12 + 8).u32(1).u32(0).u32(1).u32(2).zeros(12).u8(0).u8(1).u16(4).u32(31);
  dhobj *o = bound(arr.get());
  ASSERT_EQ(read(b.b, o), EC_ZQL_SUCCESS);
  EXPECT_EQ(o->n_slot, 1u);
  EXPECT_EQ(int_at(o, 1), 31);
}

TEST_F(ByteTest, ARepeatedClassSharesTheValuesOfTheFirst) {
  Type cls, rec;
  fields(cls, true, {int_t()}, "C");
  fields(rec, false, {cls.t, cls.t});
  Bytes b;
  Bytes first = int_cls(41);
  // The first class takes 2 + 13 bytes and the repeat 2 + 5, a lead byte of 1 and the index 0, so
  // the record is 4 + 15 + 7 = 26 bytes.
  b.u32(4 + 2 + 13 + 2 + 5).u8(0).u8(1).raw(first.b).u8(0).u8(1).u8(1).u32(0);
  dhobj *o = bound(rec.get());
  ASSERT_EQ(read(b.b, o), EC_ZQL_SUCCESS);
  dhobj *a = nullptr, *c = nullptr;
  slength len = 0;
  ASSERT_EQ(zql_get_obj_val(o, 1, RAZA_C_CLASS, &a, 8, &len), DSQL_SUCCESS);
  ASSERT_EQ(zql_get_obj_val(o, 2, RAZA_C_CLASS, &c, 8, &len), DSQL_SUCCESS);
  ASSERT_NE(a, c);
  // The two fields are separate objects, but their slots point to the same value. The borrowed
  // mark tells the second that it does not own what it points to.
  EXPECT_EQ(c->slots[0], a->slots[0]);
  EXPECT_TRUE(c->borrowed);
  EXPECT_EQ(int_at(c, 1), 41);
  // Releasing the referring object first leaves the shared values to the
  // first (AddressSanitizer would see a second release).
  zql_clear_obj_val(o);
}

TEST_F(ByteTest, ClassKindsSixToEightAreRefused) {
  Type k6, k7, k9;
  ASSERT_EQ(zql_dtype_make_cls(&k6.t, "K", 6), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_dtype_make_cls(&k7.t, "K", 7), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_dtype_make_cls(&k9.t, "K", 9), EC_ZQL_SUCCESS);
  Bytes b;
  // The smallest class value: a lead byte and a length of 5, with no fields. Kind 9 accepts the
  // same bytes, so the refusals of 6 and 7 come from the kind and not from the data.
  b.u8(0).u32(5);
  EXPECT_EQ(read(b.b, bound(k6.get())), EC_ZQL_INVALID_DB_TYPE);
  EXPECT_EQ(read(b.b, bound(k7.get())), EC_ZQL_INVALID_DB_TYPE);
  EXPECT_EQ(read(b.b, bound(k9.get())), EC_ZQL_SUCCESS);
}

TEST_F(ByteTest, ValuesThatDisagreeWithTheirTypeOrSizeAreRefused) {
  Type cls, rec, sarr, arr, blobrec;
  fields(cls, true, {int_t()}, "C");
  dtype e = int_t();
  ASSERT_EQ(zql_dtype_make_arr(&arr.t, "A", 0, &e), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_dtype_make_arr(&sarr.t, "S", 2, &e), EC_ZQL_SUCCESS);
  fields(rec, false, {cls.t, arr.t, scalar(DT_VARCHAR, 20)});
  fields(blobrec, false, {scalar(DT_BLOB, 0)});
  // A good value of each part, then every cut of it.
  Bytes good;
  Bytes arr_v;
  arr_v.u32(20 + 8).u32(1).zeros(12).u8(0).u8(1).u16(4).u32(5);
  // The offsets used below follow from this layout of 56 bytes: the record length at 0, the class
  // at 6 with its length at 7, the array at 21 with its count at 25, and the text length at 51.
  // Moving or resizing a part means working them out again.
  good.u32(4 + 15 + 2 + 28 + 7).u8(0).u8(1).raw(int_cls(3).b).u8(0).u8(1).raw(arr_v.b);
  good.u8(0).u8(1).u16(3).u8('x').u8('y').u8('z');
  ASSERT_EQ(read(good.b, bound(rec.get())), EC_ZQL_SUCCESS);
  dhobj *o = bound(rec.get());
  for (size_t n = 0; n < good.b.size(); ++n) {
    std::vector<udbyte> cut(good.b.begin(), good.b.begin() + (long)n);
    EXPECT_EQ(read(cut, o), EC_ZQL_INVALID_DATA_LEN) << n;
  }
  auto with = [&](size_t at, std::vector<udbyte> bytes) {
    std::vector<udbyte> b = good.b;
    std::copy(bytes.begin(), bytes.end(), b.begin() + (long)at);
    return b;
  };
  // The changed copies of the good value differ from it in one place, so each refusal points at
  // one check. The record length of 57, for instance, is a single byte above the 56 present, and
  // the text length of 9 meets just 3 bytes.
  struct Case {
    const char *what;
    std::vector<udbyte> data;
    const dtype *t;
  } cases[] = {
      {"a record length above the data", with(0, Bytes().u32(57).b), rec.get()},
      {"a record length below its fields", with(0, Bytes().u32(50).b), rec.get()},
      {"a class length that does not end at its fields", with(7, Bytes().u32(14).b), rec.get()},
      {"a presence byte of 2", with(5, {2}), rec.get()},
      {"an array count beyond the data", with(25, Bytes().u32(0xFFFFFFFF).b), rec.get()},
      {"a text length beyond the record", with(51, Bytes().u16(9).b), rec.get()},
      {"a static array of more elements than its type",
       Bytes()
           .u32(8 + 24)
           .u32(3)
           .raw(Bytes().u8(0).u8(1).u16(4).u32(1).b)
           .raw(Bytes().u8(0).u8(1).u16(4).u32(2).b)
           .raw(Bytes().u8(0).u8(1).u16(4).u32(3).b)
           .b,
       sarr.get()},
      {"a class that names no earlier class", Bytes().u8(1).u32(0).b, cls.get()},
      {"array head words that skip past the value", Bytes().u32(20).u32(0).u32(0).u32(1).u32(0).b,
       arr.get()},
      {"a BLOB length beyond the data", Bytes().u32(14).u8(0).u8(1).u32(1000).zeros(4).b,
       blobrec.get()},
  };
  for (const auto &c : cases) {
    dhobj *t = bound(c.t);
    EXPECT_EQ(read(c.data, t), EC_ZQL_INVALID_DATA_LEN) << c.what;
    // The object must be left empty, with none of the fields that were read before the fault.
    EXPECT_EQ(t->state, ZQL_OBJ_EMPTY) << c.what;
  }
}

TEST_F(ByteTest, NestingDeeperThanTheBoundIsRefusedBothWays) {
  // Arrays of arrays, each holding one element.
  for (int depth : {ZQL_OBJ_MAX_DEPTH, ZQL_OBJ_MAX_DEPTH + 1}) {
    Type t;
    t.t = int_t();
    // The loop runs depth + 1 times, so the accepted case has one array more than
    // ZQL_OBJ_MAX_DEPTH: the outermost array counts as depth 0.
    for (int k = 0; k <= depth; ++k) {
      Type next;
      ASSERT_EQ(zql_dtype_make_arr(&next.t, "A", 0, t.get()), EC_ZQL_SUCCESS);
      // The new type moves into t, and the one it was built from goes out of scope with next at
      // the end of the turn.
      std::swap(t.t, next.t);
    }
    std::vector<udbyte> v = Bytes().u8(0).u8(1).u16(4).u32(1).b;
    for (int k = 0; k <= depth; ++k) {
      Bytes b;
      b.u32((udint4)(20 + v.size())).u32(1).zeros(12).raw(v);
      // Inner arrays are elements and need the two head bytes, while the outermost is the value
      // itself and has none. The size grows from 8 to 30 to 52, by 22 a level.
      v = k == depth ? b.b : Bytes().u8(0).u8(1).raw(b.b).b;
    }
    dhobj *o = bound(t.get());
    EXPECT_EQ(read(v, o), depth <= ZQL_OBJ_MAX_DEPTH ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_DATA_LEN)
        << depth;
  }
}

TEST_F(ByteTest, WriterNeverPassesTheBuffer) {
  Type rec;
  fields(rec, false, {scalar(DT_VARCHAR, 50), int_t()});
  dhobj *o = bound(rec.get());
  sdint4 v = 3;
  ASSERT_EQ(zql_set_obj_val(o, 1, RAZA_C_NCHAR, (dpointer) "hello world", 11), DSQL_SUCCESS);
  ASSERT_EQ(zql_set_obj_val(o, 2, RAZA_C_SLONG, &v, 4), DSQL_SUCCESS);
  // The whole value is 4 + (2 + 2 + 11) + (2 + 2 + 4) = 27 bytes, so the limits tried run from 0
  // to 26 and fall in the heads, the lengths and the data of both fields.
  std::vector<udbyte> whole = write(o);
  for (udint4 cap = 0; cap < whole.size(); ++cap) {
    std::vector<udbyte> b(cap);
    udint4 pos = 0;
    EXPECT_EQ(zql_comp_data_to_byte(b.data(), cap, nullptr, o, &pos), EC_ZQL_BUF_NOT_ENOUGH) << cap;
  }
  // A text longer than its field is the conversion's own refusal.
  std::string long_text(60, 'x');
  // Setting 60 characters into a field of 50 succeeds, because the text is converted when it is
  // written. The 256-byte buffer has ample room, so the error cannot be about space.
  ASSERT_EQ(zql_set_obj_val(o, 1, RAZA_C_NCHAR, long_text.data(), 60), DSQL_SUCCESS);
  std::vector<udbyte> b(256);
  udint4 pos = 0;
  EXPECT_EQ(zql_comp_data_to_byte(b.data(), 256, nullptr, o, &pos), EC_ZQL_STR_TRUNC_ERROR);
}

TEST_F(ByteTest, ClassImagesWrapTheValue) {
  Type cls, other;
  fields(cls, true, {int_t(), scalar(DT_VARCHAR, 10)}, "C");
  // Same name and same number of fields; the one difference is the text length, 12 against 10. The
  // refusal below therefore cannot rest on the name.
  fields(other, true, {int_t(), scalar(DT_VARCHAR, 12)}, "C");
  dhobj *o = bound(cls.get());
  sdint4 v = 12;
  ASSERT_EQ(zql_set_obj_val(o, 1, RAZA_C_SLONG, &v, 4), DSQL_SUCCESS);
  std::vector<udbyte> img(64);
  // The result is a positive length on success and an error code otherwise, so it must be checked
  // before the buffer is cut to size.
  sdint4 n = zql_obj_to_cls_image(nullptr, o, img.data(), (udint4)img.size());
  ASSERT_GT(n, 0);
  img.resize((size_t)n);
  // The second word is 0x11 = 17, the number of bytes that stand between these first 8 and the
  // value.
  EXPECT_EQ(hex(std::vector<udbyte>(img.begin(), img.begin() + 8)), "ffe4a70411000000");
  dhobj *r = bound(cls.get());
  ASSERT_EQ(zql_obj_from_cls_image(img.data(), (udint4)img.size(), r, 0, PG_UTF8, -1),
            EC_ZQL_SUCCESS);
  EXPECT_EQ(int_at(r, 1), 12);
  // An image of another type: refused unless the adaptation allows it.
  dhobj *x = bound(other.get());
  EXPECT_EQ(zql_obj_from_cls_image(img.data(), (udint4)img.size(), x, 1, PG_UTF8, -1),
            EC_ZQL_INVALID_C_TYPE);
  // Keeps the first 8 bytes and the 17 after them, so the image ends exactly where the class value
  // should begin.
  std::vector<udbyte> head_only(img.begin(), img.begin() + 8 + 17);
  EXPECT_EQ(zql_obj_from_cls_image(head_only.data(), (udint4)head_only.size(), r, 0, PG_UTF8, -1),
            EC_ZQL_INVALID_DATA_LEN);
  // Ten bytes hold the first two words but not the rest, so the limit is hit after writing could
  // have begun.
  EXPECT_EQ(zql_obj_to_cls_image(nullptr, o, img.data(), 10), EC_ZQL_BUF_NOT_ENOUGH);
}

}  // namespace
