// The accessor table: families and element sizes, what get and set do per
// state, selectors, copies in their four addressing cases, ptr, bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bdta/bdta3.h"
#include "bdta/bdta_fixture.h"
#include "calc/calc_var.h"
#include "dta/ntype.h"
#include "err/elog.h"

namespace {

// Event-log records on standard error, where a death test reads them.
void records_to_stderr(sdint4, const char *line, void *) { fprintf(stderr, "record: %s\n", line); }

// One column of a type in its own batch, with column data of a capacity.
struct Col {
  // The batch is created first and its single column then gets data for cap rows. The checks are
  // EXPECT because the fatal ASSERT forms cannot be used in a constructor. mem and env are held by
  // reference and used again by the destructor, so a test must declare them before the Col.
  Col(TestMem &m, Env &e, udint2 type, udint4 cap) : mem(m), env(e) {
    b = bdta3_create(env.get(), mem.get(), 1, &type);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &b->cols[0], type, cap), 0);
  }
  ~Col() { bdta3_free2(env.get(), mem.get(), b); }
  bdta3_col *slot() { return &b->cols[0]; }
  bdta3_coldata *cd() { return b->cols[0].coldata; }
  // Calls go through the function table of the column's own data, so one helper reaches the
  // accessors of whichever family the type belongs to.
  sdint4 set(udint4 row, const void *v) {
    return cd()->funs->set(env.get(), mem.get(), slot(), row, v);
  }
  sdint4 get(udint4 row, void *v) { return cd()->funs->get(env.get(), mem.get(), slot(), row, v); }
  TestMem &mem;
  Env &env;
  bdta3 *b = nullptr;
};

TEST(BdtaFamilies, TypeCodesAndElementSizes) {
  struct Row {
    int fam;
    udint4 size;
    std::vector<int> codes;
  } rows[] = {
      {BDTA3_FAM_INT, 4, {3, 5, 6, 7, 13, 29}},
      {BDTA3_FAM_INT64, 8, {8}},
      {BDTA3_FAM_STR, 16, {0, 1, 2, 12, 17, 18, 19}},
      {BDTA3_FAM_DEC, 30, {9, 24, 25}},
      {BDTA3_FAM_FLOAT, 4, {10}},
      {BDTA3_FAM_DOUBLE, 8, {11}},
      {BDTA3_FAM_DATETIME, 13, {14, 15, 16, 22, 23, 26, 27}},
      {BDTA3_FAM_IVYM, 12, {20}},
      {BDTA3_FAM_IVDT, 24, {21}},
      {BDTA3_FAM_ROWID, 16, {28}},
      {BDTA3_FAM_BT_P, 6, {52}},
      {BDTA3_FAM_MVCC, 32, {53}},
  };
  // Inverting the table into code to family lets the loop below also check the gaps: a code that
  // no row lists, such as 4, must give -1.
  std::map<int, int> want;
  for (const Row &r : rows) {
    EXPECT_EQ(g_coldata_funs[r.fam].elem_size, r.size) << r.fam;
    for (int c : r.codes) want[c] = r.fam;
  }
  for (int c = 0; c <= 300; c++)
    EXPECT_EQ(bdta3_family_of((udint2)c), want.count(c) ? want[c] : -1) << c;
  EXPECT_EQ(bdta3_family_of(65535), -1);
  // The batch cell width of a type is its family's element (strings: cells).
  for (auto [c, f] : want) {
    if (f != BDTA3_FAM_STR) {
      EXPECT_EQ(ntype_get_mem_len_low((udint2)c), (sdint4)g_coldata_funs[f].elem_size) << c;
    }
  }
  // The rows hold the named accessors.
  EXPECT_EQ(g_coldata_funs[BDTA3_FAM_INT].get, bdta3_get_int);
  EXPECT_EQ(g_coldata_funs[BDTA3_FAM_STR].set, bdta3_set_str);
  EXPECT_EQ(g_coldata_funs[BDTA3_FAM_MVCC].cpy, bdta3_cpy_mvcc);
  EXPECT_EQ(g_coldata_funs[BDTA3_FAM_ROWID].ptr, bdta3_ptr_rowid);
}

// ---- set per state ----

const udint4 k_states[] = {0, 1, 2, 3, 5, 6, 8};

// States 2, 5 and 6 store 0 in place of the given value, while 0, 1, 3 and 8 keep it. The state
// itself is stored unchanged in every case.
TEST(BdtaSet, IntegersStoreZeroForUnknownAndKeyBounds) {
  TestMem mem;
  Env env;
  Col ci(mem, env, NTYPE_INT, 8), cl(mem, env, NTYPE_BIGINT, 8);
  for (udint4 r = 0; r < 7; r++) {
    udint4 st = k_states[r];
    SCOPED_TRACE(st);
    dop_int i{st, -77};
    // The value needs more than 32 bits, so a 64-bit accessor that narrowed it would be noticed.
    dop_int64 l{st, -1LL << 40};
    ASSERT_EQ(ci.set(r, &i), 0);
    ASSERT_EQ(cl.set(r, &l), 0);
    bool zero = st == 2 || st == 5 || st == 6;
    EXPECT_EQ(ci.cd()->states[r], st);
    EXPECT_EQ(reinterpret_cast<sdint4 *>(ci.cd()->values)[r], zero ? 0 : -77);
    EXPECT_EQ(reinterpret_cast<sdint8 *>(cl.cd()->values)[r], zero ? 0 : -1LL << 40);
    // Both fields start at 99, so the checks pass only if get writes the state and the value.
    dop_int gi{99, 99};
    ASSERT_EQ(ci.get(r, &gi), 0);  // the value whatever the state
    EXPECT_EQ(gi.state, st);
    EXPECT_EQ(gi.v, zero ? 0 : -77);
  }
}

// Unlike the integers, states 5 and 6 keep their value here; only state 2 is replaced by zero.
TEST(BdtaSet, FloatsStoreZeroOnlyForUnknown) {
  TestMem mem;
  Env env;
  Col cf(mem, env, NTYPE_REAL, 8), cd(mem, env, NTYPE_DOUBLE, 8);
  for (udint4 r = 0; r < 7; r++) {
    udint4 st = k_states[r];
    SCOPED_TRACE(st);
    dop_float f{st, 1.5f};
    dop_double d{st, -2.25};
    cf.set(r, &f);
    cd.set(r, &d);
    EXPECT_EQ(reinterpret_cast<float *>(cf.cd()->values)[r], st == 2 ? 0.0f : 1.5f);
    EXPECT_EQ(reinterpret_cast<double *>(cd.cd()->values)[r], st == 2 ? 0.0 : -2.25);
    dop_double g{};
    cd.get(r, &g);
    EXPECT_EQ(g.state, st);
    EXPECT_EQ(g.v, st == 2 ? 0.0 : -2.25);
  }
}

TEST(BdtaSet, DateTimesAndIntervalsHaveZeroFormsForUnknown) {
  TestMem mem;
  Env env;
  Col ct(mem, env, NTYPE_DATETIME, 8), cy(mem, env, NTYPE_INTERVAL_YM, 8),
      cs(mem, env, NTYPE_INTERVAL_DT, 8);
  kxtime empty;
  // Unknown date-times are compared with the library's own empty value because that form is not
  // all zero bytes: its year is 1900, as checked at the end.
  kxtime_fill_empty(nullptr, &empty);
  for (udint4 r = 0; r < 7; r++) {
    udint4 st = k_states[r];
    SCOPED_TRACE(st);
    dop_dt t{};
    t.state = st;
    t.v.year = 2024;
    t.v.month = 2;
    t.v.day = 29;
    t.v.tz = 1000;
    dop_ivym y{st, {3, 4, 0x126}};
    dop_ivdt s{st, {1, 2, 3, 4, 5, 0x626}};
    ct.set(r, &t);
    cy.set(r, &y);
    cs.set(r, &s);
    const kxtime &gt = reinterpret_cast<kxtime *>(ct.cd()->values)[r];
    EXPECT_EQ(memcmp(&gt, st == 2 ? &empty : &t.v, 13), 0);
    const interval_ym &gy = reinterpret_cast<interval_ym *>(cy.cd()->values)[r];
    EXPECT_EQ(gy.year, st == 2 ? 0 : 3);
    EXPECT_EQ(gy.type, st == 2 ? 0u : 0x126u);
    const interval_dt &gs = reinterpret_cast<interval_dt *>(cs.cd()->values)[r];
    EXPECT_EQ(gs.fraction, st == 2 ? 0 : 5);
    dop_dt back{};
    ct.get(r, &back);
    EXPECT_EQ(back.state, st);
    EXPECT_EQ(memcmp(&back.v, &gt, 13), 0);
  }
  EXPECT_EQ(empty.year, 1900);
}

// State 1 stores the given rowid and state 2 the zero rowid. The other states change only the
// state byte, so the element still holds what was there before.
TEST(BdtaSet, RowidsKeepTheElementForMarksAndNulls) {
  TestMem mem;
  Env env;
  Col c(mem, env, NTYPE_ROWID, 8);
  kxrd *elems = static_cast<kxrd *>(c.cd()->values);
  const kxrd before{7, 8, 9};
  const kxrd given{1, 2, 3};
  for (udint4 r = 0; r < 7; r++) {
    udint4 st = k_states[r];
    SCOPED_TRACE(st);
    elems[r] = before;
    dop_rowid v{st, given};
    c.set(r, &v);
    const kxrd want = st == 1 ? given : st == 2 ? kxrd_zero_create() : before;
    EXPECT_EQ(kxrd_cmp(&elems[r], &want), 0);
    // get copies the rowid only for a non-null state.
    dop_rowid g{};
    g.v = {5, 5, 5};
    c.get(r, &g);
    // States 0 and 8 leave the caller's {5, 5, 5} alone. States 3, 5 and 6 hand out the old
    // element {7, 8, 9}, since set did not replace it.
    EXPECT_EQ(g.state, st);
    const kxrd gwant = (st == 0 || st == 8) ? kxrd{5, 5, 5} : want;
    EXPECT_EQ(kxrd_cmp(&g.v, &gwant), 0);
  }
}

xdec dec_of(const char *text) {
  xdec x;
  // EXPECT is used because ASSERT returns without a value and so does not compile in a function
  // that returns one.
  EXPECT_EQ(xdec_from_char(&x, text, (sdint4)strlen(text)), 0);
  return x;
}

TEST(BdtaSet, DecimalsWithUnknownAndMalformedValues) {
  TestMem mem;
  Env env;
  Col c(mem, env, NTYPE_DEC, 8);
  xdec *elems = static_cast<xdec *>(c.cd()->values);
  dop_dec v{1, dec_of("12.5")};
  c.set(0, &v);
  EXPECT_EQ(xdec_cmp(&elems[0], &v.v), 0);
  // v still holds 12.5, so the zero found in row 1 comes from the state alone.
  v.state = 2;
  c.set(1, &v);
  xdec zero;
  xdec_fill_zero(&zero);
  EXPECT_EQ(xdec_cmp(&elems[1], &zero), 0);
  // A stored length outside 1..21 with DATA_VALIDATE 1: logged and zeroed,
  // on the element by set and on the copy by get.
  calc_dll_set_data_validate(1);
  dop_dec bad{1, dec_of("3")};
  bad.v.len = 0;
  c.set(2, &bad);
  EXPECT_EQ(elems[2].len, zero.len);
  // The bad decimal is written straight into the array, since set would have zeroed it and get
  // would have nothing to correct. The state also has to be set by hand, or the row might count as
  // null and skip validation.
  elems[3] = bad.v;
  c.cd()->states[3] = 1;
  dop_dec g{};
  EXPECT_EQ(c.get(3, &g), 0);
  EXPECT_EQ(xdec_cmp(&g.v, &zero), 0);
  EXPECT_EQ(elems[3].len, 0);  // the element itself is not touched
  // A null row is never validated.
  c.cd()->states[3] = 8;
  // With state 8 the length 0 comes back as stored, although validation is still on.
  c.get(3, &g);
  EXPECT_EQ(g.v.len, 0);
  // The validation level is a global setting, so it is put back for the tests that follow.
  calc_dll_set_data_validate(0);
}

TEST(BdtaSetDeathTest, DecimalWithDataValidateTwoEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The level is raised inside the statement, so only the child process that is meant to die runs
  // with it. Length 22 is one above the largest valid length, 21.
  EXPECT_DEATH(
      {
        TestMem mem;
        Env env;
        Col c(mem, env, NTYPE_DEC, 4);
        calc_dll_set_data_validate(2);
        static_cast<xdec *>(c.cd()->values)[0].len = 22;
        c.cd()->states[0] = 1;
        dop_dec g{};
        c.get(0, &g);
      },
      "bdta3_get_dec");
}

// The B-tree pointer and MVCC families take the bare element with no state field in front, so the
// state byte has to be managed separately: the 9 put there beforehand survives the set.
TEST(BdtaSet, RawFamiliesMoveBytesAndNoState) {
  TestMem mem;
  Env env;
  Col cb(mem, env, NTYPE_BTR_POINTER, 4), cm(mem, env, NTYPE_MVCC, 4);
  cb.cd()->states[1] = 9;
  bdta3_bt_p p{0x01020304, 0x0506};
  cb.set(1, &p);
  EXPECT_EQ(cb.cd()->states[1], 9);
  // Elements are 6 bytes wide, so row 1 starts at offset 6. Both parts are stored low byte first
  // and without padding: 04 03 02 01 for w, then 06 05 for s.
  EXPECT_EQ(memcmp(vals_of(*cb.slot()) + 6, "\x04\x03\x02\x01\x06\x05", 6), 0);
  bdta3_bt_p back{};
  cb.get(1, &back);
  EXPECT_EQ(back.w, 0x01020304u);
  EXPECT_EQ(back.s, 0x0506);
  bdta3_mvcc m;
  for (int i = 0; i < 32; i++) m.b[i] = (udbyte)i;
  cm.set(3, &m);
  bdta3_mvcc mb{};
  cm.get(3, &mb);
  EXPECT_EQ(memcmp(&mb, &m, 32), 0);
}

TEST(BdtaSet, BooleanKeepsItsTruthInTheStateByte) {
  TestMem mem;
  Env env;
  Col c(mem, env, NTYPE_BOOLEAN, 4);
  for (udint4 st : {0u, 1u, 2u}) {
    // The value is 0 for all three states, so the state is the only thing that can tell them
    // apart. Each state also serves as its own row number.
    dop_int v{st, 0};
    c.set(st, &v);
    dop_int g{};
    c.get(st, &g);
    EXPECT_EQ(g.state, st);
  }
}

// ---- bounds ----

class BdtaBoundsDeathTest : public testing::TestWithParam<udint2> {
 protected:
  // The threadsafe style runs the test program afresh for the child instead of continuing from a
  // plain fork.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(BdtaBoundsDeathTest, SetAtCapacityEndsTheProcess) {
  udint2 type = GetParam();
  TestMem mem;
  Env env;
  Col c(mem, env, type, 10);
  // One generic value serves every family, since only its state matters to the bounds check.
  // Strings are the exception and get a real text, because the set at row 9 must succeed.
  dop_data v{};
  v.state = 1;
  if (bdta3_family_of(type) == BDTA3_FAM_STR) v = str_value("x");
  EXPECT_EQ(c.set(9, &v), 0);  // capacity - 1
  EXPECT_DEATH(c.set(10, &v), "bdta coldata access row beyond size");
  // The largest row number would slip through a check that compares row + 1 with the capacity,
  // because the sum wraps to 0.
  EXPECT_DEATH(c.set(0xFFFFFFFFu, &v), "bdta coldata access row beyond size");
}

INSTANTIATE_TEST_SUITE_P(EveryCheckedFamily, BdtaBoundsDeathTest,
                         testing::Values(NTYPE_INT, NTYPE_BIGINT, NTYPE_VARCHAR, NTYPE_DEC,
                                         NTYPE_REAL, NTYPE_DOUBLE, NTYPE_DATETIME,
                                         NTYPE_INTERVAL_YM, NTYPE_INTERVAL_DT, NTYPE_ROWID));

TEST(BdtaBoundsDeathTest2, EventFortySixNamesRowAndCapacity) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The hook is installed inside the dying process, so the record reaches the standard error that
  // EXPECT_DEATH matches against. Row 7 with capacity 3 must both appear in the text.
  EXPECT_DEATH(
      {
        elog_set_line_hook(records_to_stderr, nullptr);
        TestMem mem;
        Env env;
        Col c(mem, env, NTYPE_INT, 3);
        dop_int v = {};
        v.state = 1;
        c.set(7, &v);
      },
      "record: bdta coldata access row 7 beyond size 3");
}

// ---- ptr and selectors ----

TEST(BdtaPtr, StateOneOrAllNotNull) {
  TestMem mem;
  Env env;
  Col c(mem, env, NTYPE_INT, 8);
  for (udint4 r = 0; r < 7; r++) {
    dop_int v{k_states[r], (sdint4)r};
    c.set(r, &v);
  }
  sdint4 *base = static_cast<sdint4 *>(c.cd()->values);
  for (udint4 r = 0; r < 7; r++) {
    SCOPED_TRACE(k_states[r]);
    // With the flag clear the row's state decides, and only state 1 yields an address; states such
    // as 3 or 5 give null although they are not null rows.
    c.slot()->all_not_null = 0;
    EXPECT_EQ(bdta3_col_get_fld_ptr(c.slot(), r), k_states[r] == 1 ? base + r : nullptr);
    // With the flag set the states are not consulted: even the row with state 0 yields its
    // address. Whoever sets the flag therefore vouches for every row.
    c.slot()->all_not_null = 1;
    EXPECT_EQ(bdta3_col_get_fld_ptr(c.slot(), r), base + r);
  }
}

TEST(BdtaPtr, EveryFamilyAddressesItsElement) {
  TestMem mem;
  Env env;
  for (udint2 type : {0, 8, 9, 10, 11, 14, 20, 21, 28, 52, 53}) {
    SCOPED_TRACE(type);
    Col c(mem, env, type, 4);
    // The states are written directly because set does not store one for types 52 and 53, yet
    // their ptr still goes by it.
    c.cd()->states[2] = 1;
    c.cd()->states[3] = 2;
    udbyte *base = vals_of(*c.slot());
    EXPECT_EQ(c.cd()->funs->ptr(c.slot(), 2), base + 2 * c.cd()->funs->elem_size);
    EXPECT_EQ(c.cd()->funs->ptr(c.slot(), 3), nullptr);
  }
}

TEST(BdtaSelector, GetAndPtrSelectSetDoesNot) {
  TestMem mem;
  Env env;
  Col c(mem, env, NTYPE_INT, 4);
  for (udint4 r = 0; r < 4; r++) {
    dop_int v{1, (sdint4)(10 * r)};
    c.set(r, &v);
  }
  // Logical row 0 maps to physical row 3, which holds 30, and logical row 1 maps to physical row
  // 0. The set through row 0 below lands in physical row 0, so code that writes through a selector
  // must map the row itself.
  udint2 sel[] = {3, 0, 2, 1};
  c.slot()->row_sel = sel;
  dop_int g{};
  c.get(0, &g);
  EXPECT_EQ(g.v, 30);
  EXPECT_EQ(bdta3_col_get_fld_ptr(c.slot(), 1), static_cast<sdint4 *>(c.cd()->values) + 0);
  dop_int w{1, -5};
  c.set(0, &w);  // the raw row
  EXPECT_EQ(static_cast<sdint4 *>(c.cd()->values)[0], -5);
  // sel goes out of scope before c does, so the slot must not still point at it when the
  // destructor frees the batch.
  c.slot()->row_sel = nullptr;
}

// ---- copies ----

struct CpyCase {
  const char *name;
  bool pos, sel;
};

TEST(BdtaCpy, FourAddressingCasesAgreeWithRowByRow) {
  const CpyCase cases[] = {{"block", false, false},
                           {"positions", true, false},
                           {"selector", false, true},
                           {"both", true, true}};
  for (udint2 type : {NTYPE_INT, NTYPE_BIGINT, NTYPE_DEC, NTYPE_DATETIME, NTYPE_ROWID,
                      NTYPE_BTR_POINTER, NTYPE_MVCC, NTYPE_INTERVAL_DT}) {
    for (const CpyCase &k : cases) {
      SCOPED_TRACE(testing::Message() << type << " " << k.name);
      TestMem mem;
      Env env;
      Col src(mem, env, type, 16), dst(mem, env, type, 16);
      udint4 es = src.cd()->funs->elem_size;
      for (udint4 i = 0; i < 16 * es; i++) vals_of(*src.slot())[i] = (udbyte)(i * 7 + 1);
      for (udint4 r = 0; r < 16; r++) src.cd()->states[r] = (udbyte)(r % 3);
      memset(dst.cd()->values, 0, 16 * es);
      // The source states are 0 to 2, so 0xEE marks destination rows that the copy must not touch.
      memset(dst.cd()->states, 0xEE, 16);
      udint4 pos[16];
      // 5 and 16 share no factor, so the positions run through all 16 rows in scattered order.
      for (udint4 i = 0; i < 16; i++) pos[i] = (i * 5) % 16;
      udint2 sel[16];
      for (udint4 i = 0; i < 16; i++) sel[i] = (udint2)(15 - i);
      if (k.sel) src.slot()->row_sel = sel;
      // Nine rows are copied to destination rows 5 to 13. The source start 2 is an index into the
      // position list when there is one, otherwise a row number.
      ASSERT_EQ(src.cd()->funs->cpy(env.get(), mem.get(), src.slot(), 2, dst.slot(), 5,
                                    k.pos ? pos : nullptr, 9),
                0);
      for (udint4 i = 0; i < 16; i++) {
        bool copied = i >= 5 && i < 14;
        udint4 r = 0;
        if (copied) {
          // The position is looked up first and the selector is applied to its result. For
          // destination row 5 the source is row 2 as a block, pos[2] = 10 with positions, sel[2] =
          // 13 with a selector, and sel[10] = 5 with both.
          r = k.pos ? pos[2 + i - 5] : 2 + i - 5;
          if (k.sel) r = sel[r];
        }
        EXPECT_EQ(dst.cd()->states[i], copied ? src.cd()->states[r] : 0xEE) << i;
        // 32 bytes cover the widest element, that of the MVCC family.
        udbyte zero[32] = {};
        EXPECT_EQ(memcmp(vals_of(*dst.slot()) + i * es,
                         copied ? vals_of(*src.slot()) + r * es : zero, es),
                  0)
            << i;
      }
      src.slot()->row_sel = nullptr;
    }
  }
}

TEST(BdtaCpy, WithoutAValueArrayOnlyStatesMove) {
  TestMem mem;
  Env env;
  Col src(mem, env, NTYPE_INT, 4), dst(mem, env, NTYPE_INT, 4);
  for (udint4 r = 0; r < 4; r++) src.cd()->states[r] = 1;
  void *keep = src.cd()->values;
  // Only the source loses its array. The destination keeps its own, filled with 0x11, so a copy
  // that wrote values anyway would show.
  src.cd()->values = nullptr;
  memset(dst.cd()->values, 0x11, 16);
  EXPECT_EQ(bdta3_cpy_int(env.get(), mem.get(), src.slot(), 0, dst.slot(), 0, nullptr, 4), 0);
  EXPECT_EQ(dst.cd()->states[3], 1);
  EXPECT_EQ(static_cast<sdint4 *>(dst.cd()->values)[3], 0x11111111);
  // The pointer is put back so that the destructor finds the column as it was created and the
  // array can be freed.
  src.cd()->values = keep;
}

}  // namespace
