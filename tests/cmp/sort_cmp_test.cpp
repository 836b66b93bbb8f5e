// Sort comparators on raw cells: lookups, equality tests against their
// orders, LOB compares, and the row compares over two batches.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bdta/sort2_cmp.h"
#include "cmp_fixture.h"
#include "dta/ntype.h"

using namespace cmpt;

namespace {

// Exercises the comparators that sorting uses on bare cells, from choosing a function by type code
// to ordering whole rows of two batches. Orders answer -1, 0 or 1, while equality functions answer
// 1 for a match, so 0 means opposite things in the two families. Several tests write modes into
// the shared global_dta_var just before the calls that depend on them. LOB compares reach test
// hooks only once a context hangs on env()->host2. RowCmp builds on this fixture, fills two
// batches cell by cell and compares a row of one with a row of the other.
class SortCmp : public ::testing::Test {
 protected:
  void SetUp() override { use_charset(MBS_CHARSET_GB18030); }
  testsupport::TestHost host;
  rt_env *env() { return host.env(); }
};

// Both modes are cleared first and then switched on one at a time, which shows which lookup reads
// which mode. Code 2 is the one that changes its function; code 0 keeps the plain order.
TEST_F(SortCmp, LookupsAndBlankForms) {
  global_dta_var.blank_pad_mode = 0;
  global_dta_var.space_compare_mode = 0;
  // This lookup hands out the blank-aware order for codes 0 to 2 even with both modes off.
  EXPECT_EQ(sort2_simple_fun_search_2(env(), 0), sort2_cmp_simple_str_with_blank);
  EXPECT_EQ(sort2_simple_fun_search_2(env(), 1), sort2_cmp_simple_str_with_blank);
  EXPECT_EQ(sort2_simple_fun_search_2(env(), 2), sort2_cmp_simple_str_with_blank);
  for (udint2 c : {12, 17, 18, 19})
    EXPECT_EQ(sort2_simple_fun_search_2(env(), c), sort2_cmp_fun_cluster[c]);
  EXPECT_EQ(sort2_simple_fun_search_2(env(), 7), sort2_cmp_simple_int);
  EXPECT_EQ(sort2_simple_fun_search(env(), 0), sort2_cmp_simple_str);
  EXPECT_EQ(sort2_simple_fun_search(env(), 2), sort2_cmp_simple_str);
  EXPECT_EQ(sort2_equ_fun_search(env(), 2), sort2_equ_str_cmp);
  global_dta_var.space_compare_mode = 1;
  EXPECT_EQ(sort2_simple_fun_search(env(), 0), sort2_cmp_simple_str);
  EXPECT_EQ(sort2_simple_fun_search(env(), 2), sort2_cmp_simple_str_with_blank);
  EXPECT_EQ(sort2_simple_fun_search_ex(2), sort2_cmp_simple_str);  // reads blank_pad_mode only
  EXPECT_EQ(sort2_equ_fun_search(env(), 2), sort2_equ_str_cmp_with_blank);
  EXPECT_EQ(sort2_equ_fun_search_ex(2), sort2_equ_str_cmp);
  global_dta_var.blank_pad_mode = 1;
  EXPECT_EQ(sort2_simple_fun_search_ex(2), sort2_cmp_simple_str_with_blank);
  EXPECT_EQ(sort2_equ_fun_search_ex(2), sort2_equ_str_cmp_with_blank);
  // No env is needed here. Code 13 has an order but no equality function from this lookup, so a
  // caller has to test the result for null.
  EXPECT_EQ(sort2_equ_fun_search_2(nullptr, 0), sort2_equ_str_cmp_with_blank);
  EXPECT_EQ(sort2_equ_fun_search_2(nullptr, 13), nullptr);
  EXPECT_EQ(sort2_cmp_fun_cluster[13], sort2_cmp_simple_int);  // BOOLEAN orders as integers
  // These codes lie inside the tables but their cells are empty; the codes in the next loop must
  // be stopped by the lookups themselves, up to the largest udint2.
  for (udint2 c : {4, 29}) {
    EXPECT_EQ(sort2_cmp_fun_cluster[c], nullptr);
    EXPECT_EQ(sort2_equ_cmp_fun_cluster[c], nullptr);
  }
  for (udint2 c : {30, 31, 65535}) {
    EXPECT_EQ(sort2_simple_fun_search(env(), c), nullptr);
    EXPECT_EQ(sort2_equ_fun_search(env(), c), nullptr);
    EXPECT_EQ(sort2_equ_fun_search_2(nullptr, c), nullptr);
  }
}

// One rule (F17): the equality tests of the float columns agree with the
// orders; sort2_equ_normal_cmp stays a byte compare.
TEST_F(SortCmp, FloatEqualityFollowsTheOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double mz = -0.0, pz = 0.0, n1 = nan, n2 = -nan, one = 1.0;
  // The two zeros differ in the sign bit, so the byte compare answers 0 for "different", while the
  // order on the next line answers 0 for "equal".
  EXPECT_EQ(sort2_equ_normal_cmp(env(), &mz, &pz, 8), 0);
  EXPECT_EQ(sort2_cmp_simple_double(env(), &mz, &pz, 0), 0);
  // Taken from the table by type code, so the test covers the function a DOUBLE column really
  // gets.
  auto eq = sort2_equ_cmp_fun_cluster[NTYPE_DOUBLE];
  EXPECT_EQ(eq(env(), &mz, &pz, 8), 1);
  EXPECT_EQ(eq(env(), &n1, &n2, 8), 1);  // NaNs of other bits
  EXPECT_EQ(eq(env(), &n1, &one, 8), 0);
  EXPECT_EQ(sort2_cmp_simple_double(env(), &n1, &n2, 0), 0);
  EXPECT_EQ(sort2_cmp_simple_double(env(), &n1, &one, 0), 1);
  // The NaN is now on the right and has its sign bit set; it still sorts above 1.0, so the sign of
  // a NaN carries no weight.
  EXPECT_EQ(sort_cmp_double_simple(env(), &one, &n2, 0), -1);
  float fm = -0.0f, fp = 0.0f, fn = std::nanf("");
  EXPECT_EQ(sort2_equ_cmp_fun_cluster_2[NTYPE_REAL](env(), &fm, &fp, 4), 1);
  EXPECT_EQ(sort2_cmp_simple_float(env(), &fn, &fp, 0), 1);
}

TEST_F(SortCmp, IntegersAndTheirWidths) {
  sdint4 a = -1, b = 1;
  // The same bits as -1. Signed, they sort below 1; unsigned, above it, so the column type must
  // select the right function.
  udint4 ua = 0xFFFFFFFFu, ub = 1;
  // The low 32 bits of INT64_MIN are all zero, so a compare that narrowed the difference to 32
  // bits would wrongly find it equal to 0.
  sdint8 c = INT64_MIN, d = 0;
  EXPECT_EQ(sort2_cmp_simple_int(env(), &a, &b, 0), -1);
  EXPECT_EQ(sort_cmp_int_simple(env(), &a, &b, 0), -1);
  EXPECT_EQ(sort2_cmp_simple_ulint(env(), &ua, &ub, 0), 1);
  EXPECT_EQ(sort2_cmp_simple_int64(env(), &c, &d, 0), -1);
  EXPECT_EQ(sort2_equ_normal_cmp(env(), &a, &a, 4), 1);
  EXPECT_EQ(sort2_equ_normal_cmp(env(), &c, &d, 8), 0);
}

TEST_F(SortCmp, DateTimeEqualityComparesStoredFields) {
  // Same day, different times: the date functions find a match, the datetime equality does not.
  kxtime d1 = kt(2000, 1, 1, 10, 0, 0), d2 = kt(2000, 1, 1, 23, 59, 59);
  EXPECT_EQ(sort2_equ_date_cmp(env(), &d1, &d2, 13), 1);
  EXPECT_EQ(sort2_cmp_simple_date(env(), &d1, &d2, 0), 0);
  EXPECT_EQ(sort2_equ_datetime_cmp(env(), &d1, &d2, 13), 0);
  kxtime z1 = kt(2000, 1, 1, 10, 0, 0, 480), z0 = kt(2000, 1, 1, 10, 0, 0, 0);
  EXPECT_EQ(sort2_equ_datetime_cmp(env(), &z1, &z0, 13), 1);  // zone ignored
  EXPECT_EQ(sort2_equ_datetime_tz_cmp(env(), &z1, &z0, 13), 0);
  kxtime t1 = kt(1999, 5, 5, 10, 0, 0), t2 = kt(2000, 1, 1, 10, 0, 0);
  EXPECT_EQ(sort2_equ_time_cmp(env(), &t1, &t2, 13), 1);
  // 10:00 at +480 minutes is 02:00 at zone 0, the same instant. The order therefore says equal,
  // but the equality test looks at the stored fields and says different.
  kxtime tz8 = kt(2000, 1, 1, 10, 0, 0, 480), tz0 = kt(2000, 1, 1, 2, 0, 0, 0);
  EXPECT_EQ(sort2_equ_time_tz_cmp(env(), &tz8, &tz0, 13), 0);
  EXPECT_EQ(sort2_cmp_simple_time_tz(env(), &tz8, &tz0, 0), 0);
  // Without a zone of its own the value takes time_zone: with 480, 10:00 becomes 02:00 and ties
  // with tz0; with 0 it stays 10:00 and sorts after it.
  kxtime none = kt(2000, 1, 1, 10, 0, 0);
  global_dta_var.time_zone = 480;
  EXPECT_EQ(sort2_cmp_simple_time_tz(env(), &none, &tz0, 0), 0);
  EXPECT_EQ(sort2_cmp_simple_datetime_tz(env(), &none, &tz0, 0), 0);
  global_dta_var.time_zone = 0;
  EXPECT_EQ(sort2_cmp_simple_time_tz(env(), &none, &tz0, 0), 1);
  EXPECT_EQ(sort2_cmp_simple_datetime_tz(env(), &none, &tz0, 0), 1);
}

TEST_F(SortCmp, StringAndBinaryCells) {
  // The second argument is the count of trailing blanks. The plain order ignores it, while the
  // blank form breaks the tie by it, 2 against 0.
  Cell a("ab", 2), b("ab", 0), c("abc");
  EXPECT_EQ(sort2_cmp_simple_str(env(), &a.c, &b.c, 0), 0);
  EXPECT_EQ(sort2_cmp_simple_str_with_blank(env(), &a.c, &b.c, 0), 1);
  EXPECT_EQ(sort2_equ_str_cmp(env(), &a.c, &b.c, 16), 1);
  EXPECT_EQ(sort2_equ_str_cmp_with_blank(env(), &a.c, &b.c, 16), 0);
  EXPECT_EQ(sort2_cmp_simple_str(env(), &b.c, &c.c, 0), -1);
  global_dta_var.compatible_mode = 3;
  // The explicit length keeps the zero byte. Mode 3 disregards that trailing zero and finds a
  // match; in mode 0 the longer cell sorts higher.
  Cell x(std::string("A\0", 2)), y("A");
  EXPECT_EQ(sort2_cmp_binary(env(), &x.c, &y.c, 0), 0);
  EXPECT_EQ(sort2_equ_binary_cmp(env(), &x.c, &y.c, 16), 1);
  global_dta_var.compatible_mode = 0;
  EXPECT_EQ(sort2_cmp_binary(env(), &x.c, &y.c, 0), 1);
}

sdint4 g_lob_rc, g_lob_res, g_lob_n, g_json_n;
// Writes its answer even when it returns a failure code, so the caller has to check the code
// before using the answer.
sdint4 lob_hook(void *, void *, void *, const void *, const void *, sdint8, sdint4, sdint4, sdint4,
                sdint4 *out) {
  g_lob_n++;
  *out = g_lob_res;
  return g_lob_rc;
}
sdint4 json_hook(void *, const void *, const void *, sdint4 *out) {
  g_json_n++;
  *out = g_lob_res;
  return g_lob_rc;
}

// F13 in the sort comparators: failure pushed under the comparator's name
// and the byte order answers; no context: byte order, no call.
TEST_F(SortCmp, LobCellsNeverFailIntoEqual) {
  ExecCtx ctx;
  host.hook(DTA_HOOK_LOB_CMP, lob_hook);
  host.hook(DTA_HOOK_JSON_CMP, json_hook);
  g_lob_rc = g_lob_n = g_json_n = 0;
  Cell a("abc"), b("abd");
  // host2 is not set yet, so the bytes decide, no hook runs and no error is pushed.
  EXPECT_EQ(sort2_cmp_clob(env(), &a.c, &b.c, 0), -1);  // no context
  EXPECT_EQ(sort2_equ_clob_cmp(env(), &a.c, &b.c, 0), 0);
  EXPECT_EQ(sort2_equ_blob_cmp(env(), &a.c, &a.c, 0), 1);
  EXPECT_EQ(g_lob_n, 0);
  EXPECT_EQ(host.depth(), 0);
  env()->host2 = &ctx;
  // The bytes say "abc" < "abd", so an answer of 1 can only have come from a hook.
  g_lob_res = 1;
  EXPECT_EQ(sort2_cmp_clob(env(), &a.c, &b.c, 0), 1);
  EXPECT_EQ(sort2_cmp_blob(env(), &a.c, &b.c, 0), 1);
  EXPECT_EQ(g_lob_n, 2);
  // With flag 0x400 the blob compare goes to the JSON hook instead of the LOB hook.
  EXPECT_EQ(sort2_cmp_blob(env(), &a.c, &b.c, 0x400), 1);
  EXPECT_EQ(g_json_n, 1);
  g_lob_rc = -44;
  EXPECT_EQ(sort2_cmp_clob(env(), &b.c, &a.c, 0), 1);
  EXPECT_EQ(host.top_code(), -44);
  EXPECT_EQ(host.top_loc(), "sort2_cmp_clob");
  // The hook still writes 1, so -1 shows that its answer was dropped and the byte order used.
  EXPECT_EQ(sort2_cmp_blob(env(), &a.c, &b.c, 0x400), -1);
  EXPECT_EQ(host.top_loc(), "sort2_cmp_blob");
  EXPECT_EQ(sort2_equ_blob_cmp(env(), &a.c, &b.c, 0), 0);
  // ctx is local to this test while the host lives on in the fixture, so the pointer is cleared
  // before ctx goes away.
  env()->host2 = nullptr;
}

// ---- row compares -----------------------------------------------------------

// Two batches of an INTEGER and a VARCHAR column.
class RowCmp : public SortCmp {
 protected:
  void SetUp() override {
    SortCmp::SetUp();
    const udint2 types[2] = {NTYPE_INT, NTYPE_VARCHAR};
    a = bdta3_create_with_col_data(env(), mem.get(), 2, types, 8);
    b = bdta3_create_with_col_data(env(), mem.get(), 2, types, 8);
    // A failed assertion leaves SetUp here, before the loop below dereferences the batches.
    ASSERT_TRUE(a && b);
    for (bdta3 *t : {a, b})
      for (int c = 0; c < 2; c++) t->cols[c].all_not_null = 0;
  }
  // Fills both columns of one row through one scratch value. The states are also written straight
  // into the column arrays at the end, so the compare sees exactly st0 and st1, including state 2.
  void put(bdta3 *t, udint4 row, udbyte st0, sdint4 v, udbyte st1, const char *s) {
    dop_data x{};
    x.i = di(v, st0);
    bdta3_put_fld_data(env(), t, &x, mem.get(), row, 0);
    Str str(s, 0, st1);
    memcpy(&x.s, &str.v, sizeof x.s);
    // The byte copy brought over str's own data pointer; it is redirected to the bytes now inside
    // x. This works only for text short enough to be held inline.
    x.s.data = x.s.inl;
    bdta3_put_fld_data(env(), t, &x, mem.get(), row, 1);
    t->cols[0].coldata->states[row] = st0;
    t->cols[1].coldata->states[row] = st1;
  }
  sdint4 cmp(udint4 ra, udint4 rb, sdint2 o0, sdint2 o1, udint2 n = 2) {
    const sdint2 orders[2] = {o0, o1};
    return sort2_row_cmp(env(), a, ra, b, rb, keys, cmps, orders, n);
  }
  testsupport::TestMem mem{testsupport::TestMem::kHeap};
  bdta3 *a = nullptr, *b = nullptr;
  // keys, cmps and orders run in parallel: entry i names the column, the comparator and the
  // direction of key i.
  const udint2 keys[2] = {0, 1};
  const sort2_cmp_fun cmps[2] = {sort2_cmp_simple_int, sort2_cmp_simple_str};
};

TEST_F(RowCmp, NullsStateTwoAndDirections) {
  put(a, 0, 0, 0, 1, "x");  // null key 0
  put(b, 0, 1, 5, 1, "x");
  EXPECT_EQ(cmp(0, 0, 'A', 'A'), -1);
  EXPECT_EQ(cmp(0, 0, 68, 'A'), 1);  // nulls last for a descending key
  put(a, 1, 2, 99, 1, "x");          // state 2 sorts after every value, both directions
  put(b, 1, 1, 5, 1, "x");
  EXPECT_EQ(cmp(1, 1, 'A', 'A'), 1);
  EXPECT_EQ(cmp(1, 1, 68, 'A'), 1);
  // The first keys tie at 5, so the second key decides, and only its direction matters.
  put(a, 2, 1, 5, 1, "b");
  put(b, 2, 1, 5, 1, "a");
  EXPECT_EQ(cmp(2, 2, 'A', 'A'), 1);
  EXPECT_EQ(cmp(2, 2, 'A', 68), -1);
  put(a, 3, 1, 5, 0, "");
  put(b, 3, 1, 5, 0, "");
  EXPECT_EQ(cmp(3, 3, 'A', 'A'), 0);  // both null: next key, then equal
}

// F14: both rows in state 2 at a later key: that key is equal and the next
// decides; the compare ends.
TEST_F(RowCmp, BothStateTwoAtALaterKeyMovesOn) {
  put(a, 0, 1, 5, 2, "");
  put(b, 0, 1, 5, 2, "");
  EXPECT_EQ(cmp(0, 0, 'A', 'A'), 0);
  // Column 0 is used again as a third key, so that a key follows the one where both sides are in
  // state 2.
  const udint2 k3[3] = {0, 1, 0};
  const sort2_cmp_fun c3[3] = {sort2_cmp_simple_int, sort2_cmp_simple_str, sort2_cmp_simple_int};
  const sdint2 o3[3] = {'A', 'A', 68};
  put(a, 1, 1, 7, 2, "");
  put(b, 1, 1, 7, 2, "");
  EXPECT_EQ(sort2_row_cmp(env(), a, 1, b, 1, k3, c3, o3, 3), 0);
  // State 2 at the first key on both sides: equal.
  put(a, 2, 2, 1, 1, "a");
  put(b, 2, 2, 9, 1, "b");
  // The second keys "a" and "b" differ, yet the result is 0: two state-2 cells at the first key
  // end the compare.
  EXPECT_EQ(cmp(2, 2, 'A', 'A'), 0);
  // sort2_col_cmp has no state-2 rule: the null-like cells compare as absent.
  const sdint2 o2[2] = {'A', 'A'};
  put(a, 3, 2, 1, 1, "a");
  put(b, 3, 1, 9, 1, "a");
  // Same cells, opposite signs: the column compare puts state 2 below the value 9, the row compare
  // puts it above.
  EXPECT_EQ(sort2_col_cmp(env(), a, 3, b, 3, keys, cmps, o2, 2), -1);
  EXPECT_EQ(sort2_row_cmp(env(), a, 3, b, 3, keys, cmps, o2, 2), 1);
}

}  // namespace
