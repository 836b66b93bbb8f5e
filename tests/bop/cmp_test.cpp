// Key comparison with the null rules of each form, comparator selection,
// probed marks, option bits and key-value copies.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bop/hc_cmp.h"
#include "support/test_host.h"

using testsupport::TestHost;

namespace {

// Checks the key comparisons against one table of cases, then the choice of comparator by type
// code, the small flag predicates and the copies of key values. Keys lays the same two columns out
// as pointer tuples and as hash entries, so one expected result can be held against several
// comparison forms. counting_int wraps the real integer comparator and counts its calls in this
// global, which shows where a comparison stopped. The counter has to be reset before the call
// being measured.
int g_calls = 0;
// A comparator is a plain function pointer with no room for context, so the count lives in a
// global. It also checks that the last argument arrives as 0.
sdint4 counting_int(rt_env *s, const void *l, const void *r, udint2 f) {
  g_calls++;
  EXPECT_EQ(f, 0);
  return dta_cmp_int(s, l, r, f);
}

// An empty optional becomes a null state with value 0, so a result for a null key comes from the
// state and not from leftover bytes.
dop_data ival(std::optional<sdint4> v) {
  dop_data d{};
  d.i.state = v ? DOP_STATE_VALUE : DOP_STATE_NULL;
  d.i.v = v ? *v : 0;
  return d;
}

// Two-column keys as tuples and as hash entries holding the same values.
struct Keys {
  std::vector<dop_data> va, vb;
  std::vector<dop_data *> a, b;
  std::vector<udbyte> area1, area2;
  hc_item e1{}, e2{};
  std::vector<udint2> offsets;
  Keys(std::vector<std::optional<sdint4>> x, std::vector<std::optional<sdint4>> y) {
    for (auto v : x) va.push_back(ival(v));
    for (auto v : y) vb.push_back(ival(v));
    // Addresses are taken only once va and vb are complete, because push_back may move the
    // elements.
    for (size_t k = 0; k < va.size(); k++) {
      a.push_back(&va[k]);
      b.push_back(&vb[k]);
    }
    // Values at offsets 8, 8 + sizeof(dop_data), ... after 8 bytes of another key.
    area1.resize(8 + va.size() * sizeof(dop_data));
    area2 = area1;
    offsets.push_back(0);  // an entry before the key: start is 1
    for (size_t k = 0; k < va.size(); k++) {
      // With two columns offsets ends up as 0, 8, 8 + sizeof(dop_data), so the key begins at index
      // 1 of the list.
      udint2 off = (udint2)(8 + k * sizeof(dop_data));
      memcpy(&area1[off], &va[k], sizeof(dop_data));
      memcpy(&area2[off], &vb[k], sizeof(dop_data));
      offsets.push_back(off);
    }
    // The entries point into the areas, which must not be resized after this.
    e1.values = area1.data();
    e2.values = area2.data();
  }
};

TEST(HcCmp, NullRulesOfEachForm) {
  TestHost host;
  const dta_cmp_fun cmps[] = {&counting_int, &counting_int};
  struct Case {
    std::vector<std::optional<sdint4>> a, b;
    // plain gives 2 as soon as either side is null. null_equ treats two nulls as equal and goes
    // on, but gives 2 for a single null. mini also takes two nulls as equal and sorts a null below
    // any value, so null against 1 is -1 and 5 against null is 1.
    sdint4 plain, null_equ, mini;
    // Comparator calls made by the plain form: {1, null} makes one and stops at the null, {7, 1}
    // against {3, 1} stops after the first difference, and a null in front allows none.
    int plain_calls;
  } cases[] = {
      {{1, std::nullopt}, {1, std::nullopt}, 2, 0, 0, 1},
      {{1, 2}, {1, 3}, -1, -1, -1, 2},
      {{std::nullopt, 2}, {1, 2}, 2, 2, -1, 0},
      {{5, 2}, {std::nullopt, 2}, 2, 2, 1, 0},
      {{4, 9}, {4, 9}, 0, 0, 0, 2},
      {{7, 1}, {3, 1}, 1, 1, 1, 1},
  };
  for (auto &c : cases) {
    Keys k(c.a, c.b);
    rt_env *s = host.env();
    g_calls = 0;
    EXPECT_EQ(hc_data_cmp(s, 2, k.a.data(), k.b.data(), cmps), c.plain);
    // Read before the other forms run, since they use the same counting comparator.
    EXPECT_EQ(g_calls, c.plain_calls);
    EXPECT_EQ(hc_data_cmp_null_equ(s, 2, k.a.data(), k.b.data(), cmps), c.null_equ);
    // Here the column count comes before the start index (2, 1); the tuple form on the next line
    // takes them the other way round (1, 2).
    EXPECT_EQ(hc_item_item_cmp_for_key(s, &k.e1, &k.e2, 2, 1, k.offsets.data(), cmps), c.plain);
    EXPECT_EQ(hc_mini_item_cmp_for_key(s, &k.e1, 1, 2, k.offsets.data(), k.b.data(), cmps),
              c.plain);
    // This form has no start index, so the offset list is passed from its second element.
    EXPECT_EQ(hc_item_mini_cmp_mini(s, &k.e1, &k.e2, 2, k.offsets.data() + 1, cmps), c.mini);
    // A count of 0 is always equal.
    EXPECT_EQ(hc_data_cmp(s, 0, k.a.data(), k.b.data(), cmps), 0);
    EXPECT_EQ(hc_data_cmp_null_equ(s, 0, k.a.data(), k.b.data(), cmps), 0);
    EXPECT_EQ(hc_item_item_cmp_for_key(s, &k.e1, &k.e2, 0, 1, k.offsets.data(), cmps), 0);
    EXPECT_EQ(hc_mini_item_cmp_for_key(s, &k.e1, 1, 0, k.offsets.data(), k.b.data(), cmps), 0);
    EXPECT_EQ(hc_item_mini_cmp_mini(s, &k.e1, &k.e2, 0, k.offsets.data(), cmps), 0);
  }
  // State 8 is null too.
  Keys k({1}, {1});
  // The tuple points at va, so the change is seen through k.a; the hash entry holds its own
  // earlier copy.
  k.va[0].state = DOP_STATE_NULL2;
  EXPECT_EQ(hc_data_cmp(host.env(), 1, k.a.data(), k.b.data(), cmps), 2);
}

TEST(HcCmp, ComparatorByTypeCode) {
  TestHost host;
  struct {
    udint2 type;
    dta_cmp_fun want;
  } rows[] = {
      {0, &dta_cmp_str},
      {1, &dta_cmp_str},
      {17, &dta_cmp_str},
      {18, &dta_cmp_str},
      {52, &dta_cmp_str},
      {3, &dta_cmp_int},
      {5, &dta_cmp_int},
      {6, &dta_cmp_int},
      {7, &dta_cmp_int},
      {8, &dta_cmp_int64},
      {9, &dta_cmp_dec},
      {24, &dta_cmp_dec},
      {25, &dta_cmp_dec},
      {10, &dta_cmp_float},
      {11, &dta_cmp_double},
      {12, &dta_cmp_blob},
      {14, &dta_cmp_date},
      {15, &dta_cmp_time},
      {16, &dta_cmp_timestamp},
      {26, &dta_cmp_timestamp},
      {19, &dta_cmp_clob},
      {20, &dta_cmp_ivym},
      {21, &dta_cmp_ivdt},
      {22, &dta_cmp_time_tz},
      {23, &dta_cmp_datetime_tz},
      {27, &dta_cmp_datetime_tz},
      {28, &dta_cmp_rowid},
      {2, &dta_cmp_str},
      {4, nullptr},
      {13, nullptr},
      {29, nullptr},
      {41, nullptr},
      {51, nullptr},
      {53, nullptr},
      {60, nullptr},
  };
  // The table runs before the globals are changed below, because type 2 is expected to give the
  // plain comparator here.
  for (auto &r : rows) EXPECT_EQ(hc_get_cmp_fun(host.env(), r.type), r.want) << r.type;
  // VARCHAR: the blank form by the blank flag or the space-compare mode;
  // CHAR never.
  global_dta_var.blank_pad_mode = 1;
  global_dta_var.space_compare_mode = 0;
  EXPECT_EQ(hc_get_cmp_fun(host.env(), 2), &dta_cmp_str_with_blank);
  global_dta_var.blank_pad_mode = 0;
  global_dta_var.space_compare_mode = 1;
  EXPECT_EQ(hc_get_cmp_fun(host.env(), 2), &dta_cmp_str_with_blank);
  global_dta_var.blank_pad_mode = 1;
  // Both modes are on at this point, yet types 1 and 0 keep the plain comparator.
  EXPECT_EQ(hc_get_cmp_fun(host.env(), 1), &dta_cmp_str);
  EXPECT_EQ(hc_get_cmp_fun(host.env(), 0), &dta_cmp_str);
}

TEST(HcCmp, ProbedMarksAndOptionBits) {
  // 0xF3 and 0x73 differ in the bit 0x80 alone, so that bit is the probed mark.
  hc_item e{0xF3, nullptr};
  EXPECT_EQ(hc_item_is_probed(&e), 1);
  e.flags = 0x73;
  EXPECT_EQ(hc_item_is_probed(&e), 0);
  // 0xD is binary 1101 and 2 is the one low bit it lacks. The pair shows that bit 2 satisfies none
  // of the predicates, not which of the other bits each one reads.
  EXPECT_EQ(hc_cmp_is_opt_for_grp_disintct(0xD), 1);
  EXPECT_EQ(hc_cmp_is_opt_for_grp(0xD), 1);
  EXPECT_EQ(hc_cmp_is_opt_for_disintct(0xD), 1);
  EXPECT_EQ(hc_cmp_is_opt_for_grp_disintct(2), 0);
  EXPECT_EQ(hc_cmp_is_opt_for_grp(2), 0);
  EXPECT_EQ(hc_cmp_is_opt_for_disintct(2), 0);
}

TEST(HcCmp, KeyValueCopies) {
  dop_data src{}, dst{};
  // The fill pattern exposes a copy that writes just four bytes: -5 must be sign-extended, so the
  // upper half has to change from 0x5A to 0xFF.
  memset(&dst, 0x5A, sizeof dst);
  src.i.state = DOP_STATE_VALUE;
  src.i.v = -5;
  hc_int_put_int64(nullptr, &dst, &src);
  EXPECT_EQ(dst.i8.state, DOP_STATE_VALUE);
  EXPECT_EQ(dst.i8.v, -5);
  // A null key stays null.
  src.i.state = DOP_STATE_NULL;
  hc_int_put_int64(nullptr, &dst, &src);
  EXPECT_EQ(dst.i8.state, DOP_STATE_NULL);
  src.i.state = DOP_STATE_NULL2;
  hc_int_put_int64(nullptr, &dst, &src);
  EXPECT_EQ(dst.i8.state, DOP_STATE_NULL2);

  // The plain copies take the state and the value of their type.
  struct {
    void (*put)(rt_env *, dop_data *, const dop_data *);
    size_t value_offset, value_size;
  } rows[] = {
      {&hc_put_int, offsetof(dop_int, v), sizeof(sdint4)},
      {&hc_put_float, offsetof(dop_float, v), sizeof(float)},
      {&hc_put_int64, offsetof(dop_int64, v), sizeof(sdint8)},
      {&hc_put_double, offsetof(dop_double, v), sizeof(double)},
      {&hc_put_rowid, offsetof(dop_rowid, v), sizeof(kxrd)},
      {&hc_put_dec, offsetof(dop_dec, v), sizeof(xdec)},
  };
  for (auto &r : rows) {
    dop_data s{}, d{};
    auto *sb = reinterpret_cast<udbyte *>(&s);
    // The bytes run 3, 10, 17 and so on, so a shifted or shortened copy does not match.
    for (size_t i = 0; i < r.value_size; i++) sb[r.value_offset + i] = (udbyte)(i * 7 + 3);
    // State 8 is a null state, and the value is still expected to be copied: these copies do not
    // look at the state.
    s.state = 8;
    r.put(nullptr, &d, &s);
    EXPECT_EQ(d.state, 8u);
    EXPECT_EQ(
        memcmp(reinterpret_cast<udbyte *>(&d) + r.value_offset, sb + r.value_offset, r.value_size),
        0)
        << r.value_offset;
  }
}

}  // namespace
