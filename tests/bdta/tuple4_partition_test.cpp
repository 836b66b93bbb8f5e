// Partition lookup against a linear scan of the same bound batch, and the
// cases at the ends: above every bound, below every bound, a lone catch-all
// row, an empty batch, and the sub-partition row.
#include "bdta/tuple4_partition.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "bdta/tuple4_key_cmp.h"
#include "dta/ntype.h"
#include "tests/support/test_host.h"

namespace {

using testsupport::TestHost;
using testsupport::TestMem;

// One INTEGER bound column (nullopt: a catch-all), the partition number
// (100 + row) and the row kind.
struct Bounds {
  Bounds(TestHost &host, TestMem &mem, std::vector<std::optional<sdint4>> v,
         std::vector<sdint4> kinds)
      : vals(std::move(v)), row_kinds(std::move(kinds)) {
    const udint2 types[] = {NTYPE_INT, NTYPE_INT, NTYPE_INT};
    const udint4 n = static_cast<udint4>(vals.size());
    b = bdta3_create_with_col_data(host.env(), mem, 3, types, n ? n : 1);
    for (udint4 r = 0; r < n; r++) {
      put(0, r, vals[r] ? 1 : 2, vals[r].value_or(0));
      put(1, r, 1, static_cast<sdint4>(100 + r));
      put(2, r, 1, row_kinds[r]);
    }
    b->n_rows = n;
  }
  void put(udint2 c, udint4 r, udbyte st, sdint4 v) {
    b->cols[c].coldata->states[r] = st;
    static_cast<sdint4 *>(b->cols[c].coldata->values)[r] = v;
  }
  std::vector<std::optional<sdint4>> vals;
  std::vector<sdint4> row_kinds;
  bdta3 *b;
};

constexpr sdint4 kNone = -2731;

// The partition the rules give, by walking the rows: the first bound at or
// above the key (a catch-all above every key). Equal to it: the row kind
// says where the match lands for the search kind; strictly above the key:
// that row, or under the open flag the catch-all or none; no such row:
// the last row for kinds 8 and 10, else none.
sdint4 scan(const Bounds &bd, sdint4 key, bool open, sdint4 kind) {
  const sdint4 n = static_cast<sdint4>(bd.vals.size());
  const bool catch_all = n > 0 && !bd.vals[n - 1];
  sdint4 r = 0;
  while (r < n && bd.vals[r] && *bd.vals[r] < key) r++;
  if (r == n) return kind == 8 || kind == 10 ? 100 + n - 1 : kNone;
  if (bd.vals[r] && *bd.vals[r] == key) {
    const bool last = r == n - 1;
    const sdint4 pos = bd.row_kinds[r] == 1   ? (last && kind == 7 ? 4 : 2)
                       : bd.row_kinds[r] == 0 ? (last ? 4 : 3)
                                              : 0;
    switch (kind) {
      case 1:
      case 9:
        return pos == 4 ? kNone : 100 + r + (pos == 3 ? 1 : 0);
      case 7:
        return pos == 4 ? kNone : 100 + r + (pos >= 1 ? 1 : 0);
      case 10:
        return 100 + r + (pos == 3 ? 1 : 0);
      default:
        return 100 + r;
    }
  }
  if (!open) return 100 + r;
  return catch_all ? 100 + n - 1 : kNone;
}

class Partition : public ::testing::Test {
 protected:
  void SetUp() override { rt_env_err_stk_create(host.env()); }
  void TearDown() override { rt_env_err_stk_free(host.env()); }
  sdint4 lookup(Bounds &bd, sdint4 key, bool open, sdint4 kind, sdint2 *part) {
    dop_data v{};
    v.i = {1, key};
    dop_data *vals[] = {&v, nullptr};
    const sdint4 rc =
        tuple4_calc_list_and_range_ep_seqno(host.env(), nullptr, vals, bd.b, part, open, kind);
    return rc < 0 ? rc : *part;
  }
  TestHost host;
  TestMem mem;
};

TEST_F(Partition, BinarySearchAgreesWithScan) {
  std::mt19937 rnd(121);
  for (int round = 0; round < 300; round++) {
    const udint4 n = 1 + rnd() % 9;
    std::vector<std::optional<sdint4>> v;
    std::vector<sdint4> kinds;
    sdint4 x = static_cast<sdint4>(rnd() % 3);
    for (udint4 r = 0; r < n; r++) {
      v.push_back(x);
      x += 1 + static_cast<sdint4>(rnd() % 3);
      kinds.push_back(static_cast<sdint4>(rnd() % 3));  // 2: neither rule
    }
    if (rnd() % 3 == 0) v.back() = std::nullopt;
    Bounds bd(host, mem, v, kinds);
    for (sdint4 kind : {1, 5, 7, 8, 9, 10}) {
      for (bool open : {false, true}) {
        for (sdint4 key = -1; key <= x + 1; key++) {
          SCOPED_TRACE(testing::Message() << "round " << round << " kind " << kind << " open "
                                          << open << " key " << key);
          sdint2 part = 7;
          const sdint4 want = scan(bd, key, open, kind);
          EXPECT_EQ(lookup(bd, key, open, kind, &part), want);
          if (want == kNone) {
            EXPECT_EQ(part, -1);
            EXPECT_EQ(kxerr_stk_get_nth(host.env(), 0)->loc,
                      std::string("tuple4_calc_list_and_range_ep_seqno"));
          }
        }
      }
    }
  }
}

TEST_F(Partition, Ends) {
  Bounds bd(host, mem, {10, 20, 30}, {2, 2, 2});
  sdint2 part = 0;
  EXPECT_EQ(lookup(bd, 99, false, 1, &part), kNone);  // above every bound
  EXPECT_EQ(lookup(bd, 99, false, 8, &part), 102);
  EXPECT_EQ(lookup(bd, 99, true, 10, &part), 102);
  EXPECT_EQ(lookup(bd, 1, false, 1, &part), 100);  // below every bound
  EXPECT_EQ(lookup(bd, 1, true, 1, &part), kNone);
  Bounds lone(host, mem, {std::nullopt}, {2});
  for (sdint4 key : {-5, 0, 5}) EXPECT_EQ(lookup(lone, key, true, 1, &part), 100);
  Bounds empty(host, mem, {}, {});
  part = 5;
  EXPECT_EQ(lookup(empty, 3, true, 8, &part), kNone);
  EXPECT_EQ(part, -1);
}

// The sub-partition row: the row number itself, 0xFFFF without one.
TEST_F(Partition, SubPartitionRow) {
  Bounds bd(host, mem, {10, 20, 30}, {2, 2, 2});
  auto sub = [&](Bounds &b, sdint4 key, bool open, sdint4 kind, udint4 *row) {
    dop_data v{};
    v.i = {1, key};
    dop_data *vals[] = {&v, nullptr};
    return tuple4_calc_sub_r_l_tab(host.env(), vals, b.b, open, row, kind, 5);
  };
  struct Case {
    sdint4 key;
    bool open;
    sdint4 kind;
    sdint4 rc;
    udint4 row;
  } cases[] = {
      {20, false, -1, 0, 1},        {20, true, 8, 0, 0},  {20, true, 7, 0, 2},
      {30, true, 7, kNone, 0xFFFF}, {15, false, 1, 0, 1}, {15, true, 1, kNone, 0xFFFF},
      {15, true, 8, 0, 0},          {15, true, 3, 0, 1},  {99, false, 1, kNone, 0xFFFF},
      {99, false, 10, 0, 2},        {25, true, 8, 0, 1},  {25, false, 3, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " " << c.open << " " << c.kind);
    udint4 row = 7;
    EXPECT_EQ(sub(bd, c.key, c.open, c.kind, &row), c.rc);
    EXPECT_EQ(row, c.row);
  }
  Bounds catch_all(host, mem, {10, std::nullopt}, {2, 2});
  udint4 row = 0;
  EXPECT_EQ(sub(catch_all, 5, true, 1, &row), 0);
  EXPECT_EQ(row, 1u);
}

}  // namespace
