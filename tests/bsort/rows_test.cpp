// Null splits, duplicates, registers, the sort with null flags, row
// compares and group ends over small batches.
#include <algorithm>
#include <random>

#include "batch_fixture.h"
#include "bdta/dta_cmp_val.h"
#include "os/os_thread.h"
#include "pub/utl_hash.h"

using namespace bsort;

namespace {

using Rows = Sorts;
// Checks the building blocks under the sorts one at a time, on batches small enough to trace by
// hand. The splits turn row numbers into items with the NULLs at one end, and the Dup tests feed
// such items to the steps that drop or reject repeats. Further tests cover the register
// statistics, the sort that knows null flags, the row compares and the group ends. The group
// functions look at neighbouring rows, so their batches are given with equal rows side by side.
const std::monostate N{};

// The starting order for calls that take a row array; some of them reorder it in place.
std::vector<udint4> iota(udint4 n) {
  std::vector<udint4> r(n);
  for (udint4 i = 0; i < n; i++) r[i] = i;
  return r;
}

TEST_F(Rows, NullSplitsBothWays) {
  Batch t(ctx(), mem, {7}, {{0}, {N}, {2}, {3}, {N}, {5}});
  auto rows = iota(6);
  std::vector<bdta3_sort_item> it(6);
  udint4 nn = 0, ns = 0;
  bdta3_split_null(it.data(), &t.b->cols[0], rows.data(), 6, &nn, &ns, 0, 0);
  EXPECT_EQ(nn, 2u);
  // The NULL rows 1 and 4 come out in reverse order while the values keep theirs. Their items have
  // a null cell pointer, and the others point at the value.
  EXPECT_EQ(rows_of(it), (std::vector<udint4>{4, 1, 0, 2, 3, 5}));
  EXPECT_EQ(it[0].cell, nullptr);
  EXPECT_EQ(*(sdint4 *)it[3].cell, 2);
  bdta3_split_null_null_last(it.data(), &t.b->cols[0], rows.data(), 6, &nn, &ns, 0, 0);
  // nn still held 2 from the first call, so the split overwrites the count and does not add to it.
  EXPECT_EQ(nn, 2u);
  EXPECT_EQ(rows_of(it), (std::vector<udint4>{0, 2, 3, 5, 4, 1}));

  // Logical rows go through the selector; items keep the logical number.
  udint2 sel[6] = {5, 4, 3, 2, 1, 0};
  // The selector reverses the column, so logical rows 1 and 4 map to positions 4 and 1 and are
  // still the NULL ones. Logical row 0 now reads position 5, hence the value 5 in the first item
  // after the NULLs.
  t.b->cols[0].row_sel = sel;
  bdta3_split_null(it.data(), &t.b->cols[0], rows.data(), 6, &nn, &ns, 0, 1);
  EXPECT_EQ(rows_of(it), (std::vector<udint4>{4, 1, 0, 2, 3, 5}));
  EXPECT_EQ(*(sdint4 *)it[2].cell, 5);
  t.b->cols[0].row_sel = nullptr;

  // With null flags: state bytes come along.
  Batch h(ctx(), mem, {7}, {{1}, {N}, {St2{}}});
  // nn counts the state 0 row alone. The state 2 row stays among the values and is recognised by
  // its row_state.
  bdta3_split_null_with_null_flag(it.data(), h.b->cols[0].coldata, rows.data(), 3, &nn);
  EXPECT_EQ(nn, 1u);
  EXPECT_EQ(it[0].row, 1u);
  EXPECT_EQ(it[1].row_state, 1);
  EXPECT_EQ(it[2].row_state, 2);
}

TEST_F(Rows, SpecialEmptyStringsBesideTheNulls) {
  Batch t(ctx(), mem, {2}, {{"b"}, {""}, {N}, {"a"}, {""}, {N}, {""}});
  auto rows = iota(7);
  std::vector<bdta3_sort_item> it(7);
  udint4 nn = 0, ns = 0;
  // The seventh argument 1 sets empty strings apart, giving three zones: 2 NULLs, then 3 empty
  // strings, then the values in input order.
  bdta3_split_null(it.data(), &t.b->cols[0], rows.data(), 7, &nn, &ns, 1, 0);
  EXPECT_EQ(nn, 2u);
  EXPECT_EQ(ns, 3u);
  auto r = rows_of(it);
  std::vector<udint4> nulls(r.begin(), r.begin() + 2), empties(r.begin() + 2, r.begin() + 5);
  // The order inside the NULL and the empty zone is not fixed by this test, so both are sorted
  // before comparing.
  std::sort(nulls.begin(), nulls.end());
  std::sort(empties.begin(), empties.end());
  EXPECT_EQ(nulls, (std::vector<udint4>{2, 5}));
  EXPECT_EQ(empties, (std::vector<udint4>{1, 4, 6}));
  EXPECT_EQ(std::vector<udint4>(r.begin() + 5, r.end()), (std::vector<udint4>{0, 3}));

  ns = 0;
  bdta3_split_null_null_last(it.data(), &t.b->cols[0], rows.data(), 7, &nn, &ns, 1, 0);
  r = rows_of(it);
  // With NULLs last the zones are mirrored: values at 0 and 1, empty strings at 2 to 4, NULLs at 5
  // and 6.
  EXPECT_EQ(std::vector<udint4>(r.begin(), r.begin() + 2), (std::vector<udint4>{0, 3}));
  empties.assign(r.begin() + 2, r.begin() + 5);
  nulls.assign(r.begin() + 5, r.end());
  std::sort(nulls.begin(), nulls.end());
  std::sort(empties.begin(), empties.end());
  EXPECT_EQ(empties, (std::vector<udint4>{1, 4, 6}));
  EXPECT_EQ(nulls, (std::vector<udint4>{2, 5}));

  // Without the option an empty string is a value.
  ns = 0;
  bdta3_split_null(it.data(), &t.b->cols[0], rows.data(), 7, &nn, &ns, 0, 0);
  EXPECT_EQ(ns, 0u);
  // Rows 1, 4 and 6 now take their places among the values in input order, and only the NULLs are
  // moved.
  EXPECT_EQ(rows_of(it), (std::vector<udint4>{5, 2, 0, 1, 3, 4, 6}));
}

TEST_F(Rows, SpecialStateTest) {
  Batch a(ctx(), mem, {7, 2}, {{1, "x"}, {N, N}});
  // A plain NULL does not set the flag; it takes a cell in state 2, and one in any column is
  // enough, as the second batch shows.
  EXPECT_EQ(bdta3_has_special_null_flag(a.b), 0);
  Batch b(ctx(), mem, {7, 2}, {{1, "x"}, {N, St2{}}});
  EXPECT_EQ(bdta3_has_special_null_flag(b.b), 1);
}

struct Dup : Rows {
  // Values after the NULL rows, as the driver leaves them sorted.
  std::vector<sdint4> vals;
  // The cell pointers refer into vals, so vals must not grow or be replaced without building the
  // items again.
  std::vector<bdta3_sort_item> it;
  std::vector<udint4> rows;
  // Makes items that are already in sorted order, with the row number equal to the position. For 2
  // NULLs and the values {1, 1, 2}, item 2 points at vals[0] with NULLs first, and items 3 and 4
  // are the NULL ones with NULLs last.
  void setup(udint4 n_null, std::vector<sdint4> v, bool nulls_last) {
    vals = std::move(v);
    udint4 n = n_null + (udint4)vals.size();
    it.assign(n, {});
    rows = iota(n);
    for (udint4 i = 0; i < n; i++) {
      bool is_null = nulls_last ? i >= vals.size() : i < n_null;
      // For a NULL row in front this subtraction wraps around, which does no harm because is_null
      // selects the null pointer and the index is not used.
      udint4 vi = nulls_last ? i : i - n_null;
      it[i] = {is_null ? nullptr : &vals[vi], i, 0};
    }
  }
};

TEST_F(Dup, RemovalNullsFirstAndLast) {
  setup(2, {1, 1, 2, 3, 3, 3}, false);
  udint4 count = 8;
  ASSERT_EQ(
      bdta3_last_col_distinct_process(ctx(), mem, rows.data(), nullptr, 8, 2, nullptr, it.data(),
                                      nullptr, sort2_cmp_simple_int, 2, &count, 0, 0),
      0);
  EXPECT_EQ(count, 5u);
  // The first row of each run stays: rows 2, 4 and 5 for the values 1, 2 and 3, behind NULL rows 0
  // and 1. The dropped rows 6, 7 and 3 are moved past count, so rows remains a full permutation.
  EXPECT_EQ(rows, (std::vector<udint4>{0, 1, 2, 4, 5, 6, 7, 3}));

  setup(2, {1, 1, 2, 3, 3, 3}, true);
  count = 8;
  ASSERT_EQ(bdta3_last_col_distinct_process_null_last(ctx(), mem, rows.data(), nullptr, nullptr, 2,
                                                      6, it.data(), nullptr, sort2_cmp_simple_int,
                                                      2, &count, 0, 0),
            0);
  EXPECT_EQ(count, 5u);
  // The values are now rows 0 to 5, so 0, 2 and 3 survive and the NULL rows 6 and 7 move up behind
  // them. The NULL rows are not treated as repeats of each other here.
  EXPECT_EQ(std::vector<udint4>(rows.begin(), rows.begin() + 5),
            (std::vector<udint4>{0, 2, 3, 6, 7}));
  std::vector<udint4> removed(rows.begin() + 5, rows.end());
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<udint4>{1, 4, 5}));

  // Nothing to remove: rows and count stay.
  setup(1, {1, 2, 3}, false);
  count = 4;
  ASSERT_EQ(
      bdta3_last_col_distinct_process(ctx(), mem, rows.data(), nullptr, 4, 1, nullptr, it.data(),
                                      nullptr, sort2_cmp_simple_int, 2, &count, 0, 0),
      0);
  EXPECT_EQ(count, 4u);
}

TEST_F(Dup, UniquenessChecks) {
  // earlier_null tells the step that a previous key of these rows was NULL. In mode 1 this excuses
  // the repeat when the compatible mode is 4 or 7; mode 3 reports it regardless.
  struct Case {
    udint4 mode;
    sdint4 earlier_null;
    sdint4 compat;
    sdint4 want;
  } cases[] = {
      {1, 0, 0, BDTA3_EC_NOT_UNIQUE},
      {3, 0, 0, BDTA3_EC_MODEL_NOT_UNIQUE},
      {1, 1, 4, 0},
      {1, 1, 7, 0},
      {1, 1, 2, BDTA3_EC_NOT_UNIQUE},
      {3, 1, 4, BDTA3_EC_MODEL_NOT_UNIQUE},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.earlier_null << " " << c.compat);
    global_dta_var.compatible_mode = c.compat;
    host.clear_errors();
    for (bool last : {false, true}) {
      // Without NULL rows both layouts are the same, so the two functions get identical items and
      // must return the same code.
      setup(0, {1, 2, 2}, last);
      udint4 count = 3;
      sdint4 r = last ? bdta3_last_col_distinct_process_null_last(
                            ctx(), mem, rows.data(), nullptr, nullptr, 0, 3, it.data(), nullptr,
                            sort2_cmp_simple_int, c.mode, &count, c.earlier_null, 0)
                      : bdta3_last_col_distinct_process(
                            ctx(), mem, rows.data(), nullptr, 3, 0, nullptr, it.data(), nullptr,
                            sort2_cmp_simple_int, c.mode, &count, c.earlier_null, 0);
      EXPECT_EQ(r, c.want);
      if (c.want) {
        EXPECT_EQ(host.top_code(), c.want);
      }
      // The checking modes leave the count alone, whether they pass or fail.
      EXPECT_EQ(count, 3u);
    }
  }
  setup(0, {1, 2, 3}, false);
  udint4 count = 3;
  EXPECT_EQ(
      bdta3_last_col_distinct_process(ctx(), mem, rows.data(), nullptr, 3, 0, nullptr, it.data(),
                                      nullptr, sort2_cmp_simple_int, 1, &count, 0, 0),
      0);
}

TEST_F(Dup, SuspensionPointEvery500ComparesAndMemoryShortage) {
  // The counter is static because a lambda without captures is needed to convert to the hook's
  // plain function pointer. It is set to 0 explicitly, since a static keeps its value if the test
  // is repeated.
  static int suspends;
  suspends = 0;
  os_thread_host_hooks hooks{};
  hooks.suspend_if_necessary = [](void *) { suspends++; };
  os_thread_hooks_reg(&hooks);
  setup(0, std::vector<sdint4>(1201, 4), false);
  udint4 count = 1201;
  ASSERT_EQ(
      bdta3_last_col_distinct_process(ctx(), mem, rows.data(), nullptr, 1201, 0, nullptr, it.data(),
                                      nullptr, sort2_cmp_simple_int, 2, &count, 0, 0),
      0);
  // The hooks structure is a local variable, so it is unregistered before the test goes on.
  os_thread_hooks_reg(nullptr);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(suspends, 2);  // before the 501st and the 1001st of 1,200

  // Fails the first and then the second allocation of the step. Both must give the out-of-memory
  // code under the function's own name.
  for (size_t nth : {1, 2}) {
    setup(0, {1, 1, 2}, false);
    count = 3;
    mem.fail_nth(nth);
    host.clear_errors();
    EXPECT_EQ(
        bdta3_last_col_distinct_process(ctx(), mem, rows.data(), nullptr, 3, 0, nullptr, it.data(),
                                        nullptr, sort2_cmp_simple_int, 2, &count, 0, 0),
        BDTA3_EC_OUT_OF_MEMORY);
    EXPECT_EQ(host.top_loc(), "bdta3_last_col_distinct_process");
  }
}

// Register maxima of a reference HyperLogLog over the same values.
TEST_F(Rows, HyperLogLogRegisters) {
  std::vector<std::vector<Cell>> rs;
  // One cell a row, NULL (the default) every 7th; set in place, since gcc
  // at -O2/-O3 warns of a variant copied from a temporary here.
  rs.resize(300, std::vector<Cell>(1));
  for (int i = 0; i < 300; i++)
    if (i % 7) rs[(size_t)i][0].emplace<sdint4>(i * 31);
  Batch t(ctx(), mem, {7}, rs);
  // One byte for each of 256 registers, starting at zero because the calculation only ever raises
  // them.
  udbyte regs[256] = {};
  ASSERT_EQ(bdta3_calc_stat_hll_register_low(nullptr, nullptr, regs, &t.b->cols[0], 7, 300), 0);
  udbyte want[256] = {};
  for (int i = 0; i < 300; i++) {
    if (i % 7 == 0) continue;
    // The low 8 bits of the hash choose the register, and the other 56 give the rank.
    sdint4 v = i * 31;
    udint8 h = utl_murmurhash64a(&v, 4, 5381);
    udint8 w = h >> 8;
    // The rank is one more than the number of trailing zero bits: w = 8 gives 4. A w of 0 has no
    // lowest set bit, and the builtin is undefined for it, so it gets 57, one more than the 56
    // bits looked at.
    udbyte rank = w ? (udbyte)(1 + __builtin_ctzll(w)) : 57;
    want[h & 0xFF] = std::max(want[h & 0xFF], rank);
  }
  EXPECT_EQ(0, memcmp(regs, want, 256));

  // One repeated value raises exactly one register; only through a kind-73
  // node of a collecting statistics run.
  Batch one(ctx(), mem, {2}, {{"same"}, {"same"}, {"same"}});
  udbyte set0[256] = {};
  udbyte *sets[1] = {set0};
  bdta3_stat_ctx sc{2, sets, 0, 0};
  // Kind 72 is not the statistics node kind, so the first call must return 0 without touching the
  // registers or the counter.
  bdta3_stat_session st{2, 0, 72, &sc};
  EXPECT_EQ(bdta3_calc_stat_hll_register_if_necessary(ctx(), &st, &one.b->cols[0], one.b, 2), 0);
  EXPECT_EQ(sc.regs_used, 0);
  st.node_kind = BDTA3_STAT_NODE_KIND;
  EXPECT_EQ(bdta3_calc_stat_hll_register_if_necessary(ctx(), &st, &one.b->cols[0], one.b, 2), 0);
  // Three equal strings hash alike and raise the same register, while rows_seen still counts all
  // three rows.
  EXPECT_EQ(std::count_if(set0, set0 + 256, [](udbyte x) { return x != 0; }), 1);
  EXPECT_EQ(sc.regs_used, 1);
  EXPECT_EQ(sc.rows_seen, 3);
}

// ---- the sort with null flags ----

TEST_F(Rows, SortForHpOrdersNullsLowAndState2High) {
  Batch t(ctx(), mem, {7, 7}, {{5, 1}, {N, 2}, {2, 3}, {St2{}, 4}, {2, 5}});
  udint2 keys[2] = {0, 1};
  sort2_cmp_fun cmps[2] = {sort2_cmp_simple_int, sort2_cmp_simple_int};
  auto rows = iota(5);
  udint4 out = 0;
  ASSERT_EQ(bdta3_sort_for_hp(ctx(), mem, t.b, 5, rows.data(), 2, keys, "AD", nullptr, cmps, &out),
            0);
  EXPECT_EQ(out, 5u);
  // NULL comes first and state 2 last. Rows 2 and 4 tie on the value 2, and the second key,
  // descending, puts 5 before 3, so row 4 precedes row 2.
  EXPECT_EQ(rows, (std::vector<udint4>{1, 4, 2, 0, 3}));  // the 2s by the second key, descending
  rows = iota(5);
  ASSERT_EQ(bdta3_sort_for_hp(ctx(), mem, t.b, 5, rows.data(), 2, keys, "DA", nullptr, cmps, &out),
            0);
  // Descending here reverses the whole first key, NULL and state 2 included: state 2 leads and the
  // NULL row ends the list.
  EXPECT_EQ(rows, (std::vector<udint4>{3, 0, 2, 4, 1}));

  Batch n(ctx(), mem, {7, 7}, {{N, 3}, {N, 1}, {N, 2}, {St2{}, 9}, {St2{}, 8}});
  rows = iota(5);
  ASSERT_EQ(bdta3_sort_for_hp(ctx(), mem, n.b, 5, rows.data(), 2, keys, "AA", nullptr, cmps, &out),
            0);
  // Rows equal by being NULL, or by being in state 2, still go on to the second key: NULL rows
  // follow 1, 2, 3 and the state 2 rows 8, 9.
  EXPECT_EQ(rows, (std::vector<udint4>{1, 2, 0, 4, 3}));

  rows = {3};
  size_t before = mem.n_allocs();
  ASSERT_EQ(bdta3_sort_for_hp(ctx(), mem, n.b, 1, rows.data(), 2, keys, "AA", nullptr, cmps, &out),
            0);
  EXPECT_EQ(rows[0], 3u);
  EXPECT_EQ(mem.n_allocs() - before, 1u);  // one level, no next-key step
  rows = {4, 3};
  before = mem.n_allocs();
  // With no keys the rows keep their order, out is the row count, and nothing is allocated.
  EXPECT_EQ(bdta3_sort_for_hp(ctx(), mem, n.b, 2, rows.data(), 0, keys, "AA", nullptr, cmps, &out),
            0);
  EXPECT_EQ(rows, (std::vector<udint4>{4, 3}));
  EXPECT_EQ(out, 2u);
  EXPECT_EQ(mem.n_allocs(), before);
}

TEST_F(Rows, SortForHpErrors) {
  Batch t(ctx(), mem, {7, 7}, {{1, 1}, {1, 2}, {2, 3}});
  sort2_cmp_fun cmps[2] = {sort2_cmp_simple_int, sort2_cmp_simple_int};
  auto rows = iota(3);
  udint4 out = 0;
  {
    LogLines log;
    udint2 bad[1] = {2};
    EXPECT_EQ(bdta3_sort_for_hp(ctx(), mem, t.b, 3, rows.data(), 1, bad, "A", nullptr, cmps, &out),
              -543);
    EXPECT_EQ(host.top_loc(), "bdta3_sort_for_hp");
    EXPECT_TRUE(log.has("4 EC_INTERNAL_ERR_DURING_EXEC raise at bdta3_sort_for_hp:"));
    // The same at the second key, pushed by every level on the way out.
    host.clear_errors();
    // Column 0 exists, and rows 0 and 1 tie on it with the value 1, so the sort has to go on to
    // the second key, which names a column the batch does not have.
    udint2 bad2[2] = {0, 5};
    EXPECT_EQ(
        bdta3_sort_for_hp(ctx(), mem, t.b, 3, rows.data(), 2, bad2, "AA", nullptr, cmps, &out),
        -543);
    // The stack was cleared just before, so the three entries all come from this one failing call.
    EXPECT_EQ(host.depth(), 3);
  }
  mem.fail_nth(1);
  udint2 keys[1] = {0};
  // Descending on purpose of visibility: a sort that had touched the array before failing would
  // have changed it.
  rows = {2, 1, 0};
  EXPECT_EQ(bdta3_sort_for_hp(ctx(), mem, t.b, 3, rows.data(), 1, keys, "A", nullptr, cmps, &out),
            BDTA3_EC_OUT_OF_MEMORY);
  EXPECT_EQ(rows, (std::vector<udint4>{2, 1, 0}));
}

// ---- row compares ----

TEST_F(Rows, RowCompareMembers) {
  Batch a(ctx(), mem, {7, 7}, {{N, 1}, {N, 2}, {5, 1}, {1, N}, {2, 9}});
  udint2 k[2] = {0, 1};
  sort2_cmp_fun c[2] = {sort2_cmp_simple_int, sort2_cmp_simple_int};
  // Starts at a value that is no valid answer, so a call that forgot to write it would be noticed.
  sdint4 hn = 7;
  // Two NULLs count as equal, so the second key decides with 1 against 2. The flag still reports
  // that a NULL was met.
  EXPECT_EQ(
      bdta3_row_cmp_with_key_and_null_flag_ret(ctx(), a.b, 0, k, a.b, 1, k, 2, c, &hn, nullptr),
      -1);
  EXPECT_EQ(hn, 1);
  EXPECT_EQ(bdta3_row_cmp_with_key(ctx(), a.b, 2, k, a.b, 0, k, 2, c, nullptr), 1);
  // In this form a NULL equals any value: NULL matches 5, then 1 equals 1, so the rows are equal
  // and the flag is set.
  EXPECT_EQ(bdta3_row_cmp_with_key_and_null_is_equ(ctx(), a.b, 0, k, a.b, 2, k, 2, c, &hn), 0);
  EXPECT_EQ(hn, 1);
  EXPECT_EQ(bdta3_row_cmp_with_key_and_null_is_equ(ctx(), a.b, 2, k, a.b, 4, k, 2, c, &hn), 1);
  EXPECT_EQ(hn, 0);
  EXPECT_EQ(bdta3_row_cmp(ctx(), a.b, 3, a.b, 4, c, nullptr), -1);
  EXPECT_EQ(bdta3_row_cmp(ctx(), a.b, 4, a.b, 3, c, nullptr), 1);
  EXPECT_EQ(bdta3_row_cmp_with_null_flag_ret(ctx(), a.b, 0, a.b, 0, c, &hn, nullptr), 0);
  EXPECT_EQ(hn, 1);
  udint2 col1[1] = {1};
  EXPECT_EQ(bdta3_row_cmp_extend_key(ctx(), 1, a.b, 4, a.b, 2, col1, c, nullptr), 1);
  EXPECT_EQ(
      bdta3_row_cmp_with_key_all_not_null(ctx(), a.b, 2, k, a.b, 4, k, 2, c, nullptr, nullptr), 1);
  // Without keys there is nothing to differ on, although the rows hold 5 and 2.
  EXPECT_EQ(bdta3_row_cmp_with_key(ctx(), a.b, 2, k, a.b, 4, k, 0, c, nullptr), 0);

  // Directions and NULLs last.
  struct Adf {
    udint4 ra, rb;
    sdint4 dir;
    sdint4 want;
  } adf[] = {{0, 2, 'l', 1},  {0, 2, 'L', 1},  {0, 2, 'D', -1}, {0, 2, 'A', -1},
             {2, 0, 'l', -1}, {2, 4, 'D', -1}, {4, 2, 'd', 1},  {0, 1, 'D', 0}};
  // The letters l and L place NULL after the value 5, while A and D both keep it in front. D turns
  // the values around, so 5 comes before 2. Unlike the sorts, this compare takes its directions as
  // 4-byte integers.
  for (auto &x : adf) {
    sdint4 dirs[1] = {x.dir};
    EXPECT_EQ(bdta3_row_cmp_with_key_and_adflag(ctx(), a.b, x.ra, k, a.b, x.rb, k, dirs, 1, c),
              x.want)
        << x.ra << " " << x.rb << " " << (char)x.dir;
  }
  const char nl[1] = {1}, nf[1] = {0};
  // The NULL position comes from the flag byte alone: 1 puts NULL behind the value, and 0 keeps it
  // in front even when the direction is descending.
  EXPECT_EQ(bdta3_row_cmp_with_key_and_nulls_flag(ctx(), a.b, 0, k, a.b, 2, k, 1, "A", nl, c), 1);
  EXPECT_EQ(bdta3_row_cmp_with_key_and_nulls_flag(ctx(), a.b, 0, k, a.b, 2, k, 1, "D", nf, c), -1);
  EXPECT_EQ(bdta3_row_cmp_with_key_and_nulls_flag(ctx(), a.b, 2, k, a.b, 4, k, 1, "D", nf, c), -1);

  // Hash-join keys: NULL-equal flags decide has-NULL.
  sdint2 ne[2] = {1, 0};
  // Both rows are NULL on the first key, whose flag in ne is 1, so this does not count as having a
  // NULL. The second key then gives -1.
  EXPECT_EQ(bdta3_row_cmp_for_hj_key_null_equ(ctx(), a.b, 0, a.b, 1, c, ne, &hn, nullptr), -1);
  EXPECT_EQ(hn, 0);
  // Row 3 against itself is equal, but its NULL sits on the second key, whose flag is 0, so it is
  // reported.
  EXPECT_EQ(bdta3_row_cmp_with_key_for_hj_key_null_equ(ctx(), a.b, 3, k, a.b, 3, k, 2, c, ne, &hn),
            0);
  EXPECT_EQ(hn, 1);

  // The last argument decides whether two NULLs are equal. With a second key the values 1 and 2
  // differ, so the rows do too.
  EXPECT_EQ(bdta3_row_is_equ_with_key(ctx(), a.b, 0, a.b, 1, 1, k, k, 1), 1);
  EXPECT_EQ(bdta3_row_is_equ_with_key(ctx(), a.b, 0, a.b, 1, 1, k, k, 0), 0);
  EXPECT_EQ(bdta3_row_is_equ_with_key(ctx(), a.b, 0, a.b, 1, 2, k, k, 1), 0);
}

// Both rows in state 2 at a later key: equal on it, the next key decides
// (and the call returns).
TEST_F(Rows, State2AtALaterKeyGoesOn) {
  Batch a(ctx(), mem, {7, 7, 7}, {{1, St2{}, 3}, {1, St2{}, 4}, {St2{}, 1, 1}, {St2{}, 2, 2}});
  udint2 k[3] = {0, 1, 2};
  sort2_cmp_fun c[3] = {sort2_cmp_simple_int, sort2_cmp_simple_int, sort2_cmp_simple_int};
  sdint4 hn = 0;
  EXPECT_EQ(bdta3_row_cmp_with_key_and_null_flag_ret_ex(ctx(), a.b, 0, k, a.b, 1, k, 3, c, &hn),
            -1);
  EXPECT_EQ(bdta3_row_cmp_with_key_ex(ctx(), a.b, 1, k, a.b, 0, k, 3, c), 1);
  // The later keys differ, 1 against 2, yet the result is 0: two state 2 cells on the first key
  // end the compare, whereas on a later key it moves on.
  EXPECT_EQ(bdta3_row_cmp_with_key_ex(ctx(), a.b, 2, k, a.b, 3, k, 3, c), 0);  // first key: equal
  EXPECT_EQ(bdta3_row_cmp_with_key_ex(ctx(), a.b, 2, k, a.b, 0, k, 3, c), 1);
  EXPECT_EQ(bdta3_row_cmp_with_key_ex(ctx(), a.b, 0, k, a.b, 2, k, 3, c), -1);
}

TEST_F(Rows, InOrderTests) {
  Batch a(ctx(), mem, {7}, {{N}, {1}, {2}});
  udint2 k[1] = {0};
  sort2_cmp_fun c[1] = {sort2_cmp_simple_int};
  EXPECT_EQ(bdta3_cmp_with_key_and_null_flag_ret_with_asc_flag(ctx(), a.b, k, 1, c, "A"), 1);
  // The rows NULL, 1, 2 are in order ascending only. For the descending test NULL is the lowest
  // value and belongs at the end, as in the next batch.
  EXPECT_EQ(bdta3_cmp_with_key_and_null_flag_ret_with_asc_flag(ctx(), a.b, k, 1, c, "D"), 0);
  Batch d(ctx(), mem, {7}, {{2}, {1}, {N}});
  EXPECT_EQ(bdta3_cmp_with_key_and_null_flag_ret_with_asc_flag(ctx(), d.b, k, 1, c, "d"), 1);
  Batch e(ctx(), mem, {7}, {{1}, {1}, {0}});
  sdint4 dup = 9;
  EXPECT_EQ(bdta3_cmp_with_key_and_null_flag_ret_with_asc_flag(ctx(), e.b, k, 1, c, "A"), 0);
  EXPECT_EQ(bdta3_cmp_with_key_and_null_flag_ret_with_asc_flag_ex(ctx(), e.b, k, 1, c, "A", &dup),
            0);
  // The equal pair comes before the break in the order, so dup is set although the rows are not
  // sorted. In 1, 2, 1 the equal values are not neighbours, and dup is cleared.
  EXPECT_EQ(dup, 1);
  Batch f(ctx(), mem, {7}, {{1}, {2}, {1}});
  EXPECT_EQ(bdta3_cmp_with_key_and_null_flag_ret_with_asc_flag_ex(ctx(), f.b, k, 1, c, "A", &dup),
            0);
  EXPECT_EQ(dup, 0);
  EXPECT_EQ(bdta3_cmp_with_key_and_null_flag_ret_with_asc_flag_ex(ctx(), a.b, k, 1, c, "A", &dup),
            1);
}

TEST_F(Rows, TypedValuesAgainstARow) {
  Batch a(ctx(), mem, {7}, {{5}});
  sdint2 k[1] = {0};
  dop_data v{};
  v.i.state = 1;
  v.i.v = 3;
  dop_data *vals[1] = {&v};
  dta_cmp_fun c[1] = {dta_cmp_int};
  // The typed value is the left side: 3 against the row's 5 gives -1, and direction D turns that
  // into 1.
  EXPECT_EQ(
      bdta3_row_cmp_with_dop_data_arr_with_asc_flag(ctx(), mem, a.b, 0, k, 1, vals, c, nullptr),
      -1);
  EXPECT_EQ(bdta3_row_cmp_with_dop_data_arr_with_asc_flag(ctx(), mem, a.b, 0, k, 1, vals, c, "D"),
            1);
  dop_data *none[1] = {nullptr};
  // A missing value is taken as NULL and compares low; D reverses this as well, giving 1.
  EXPECT_EQ(bdta3_row_cmp_with_dop_data_arr_with_asc_flag(ctx(), mem, a.b, 0, k, 1, none, c, "D"),
            1);
  EXPECT_EQ(bdta3_get_data_arr_by_type(&a.b->cols[0], 7), a.b->cols[0].coldata->values);
  // The column is of type 7, and asking for its array as another type yields null instead of a
  // wrongly typed pointer.
  EXPECT_EQ(bdta3_get_data_arr_by_type(&a.b->cols[0], 4), nullptr);
  EXPECT_EQ(bdta3_get_data_arr_by_type(&a.b->cols[0], 54), nullptr);
}

// ---- group ends ----

TEST_F(Rows, GroupEndsOfOneKey) {
  Batch a(ctx(), mem, {7}, {{N}, {N}, {1}, {1}, {2}, {N}});
  sort2_equ_fun e[1] = {sort2_equ_normal_cmp};
  udint2 k[1] = {0};
  udint4 ends[8], n = 0;
  ASSERT_EQ(bdta3_col_gen_group(ctx(), &a.b->cols[0], e[0], 0, 5, ends, &n), 0);
  // Each entry is the last row of a group. NULLs next to each other form one group, and the NULL
  // in row 5 forms its own because it is not adjacent to the first two. This form, given the range
  // 0 to 5, ends with a real row number.
  EXPECT_EQ(std::vector<udint4>(ends, ends + n), (std::vector<udint4>{1, 3, 4, 5}));
  ASSERT_EQ(bdta3_gen_group_fast(ctx(), a.b, e, k, 1, ends, &n), 0);
  EXPECT_EQ(std::vector<udint4>(ends, ends + n), (std::vector<udint4>{1, 3, 4, BDTA3_GROUP_END}));
  // Starts at row 2, so the group of the leading NULLs is not reported, and the ends remain
  // absolute row numbers.
  ASSERT_EQ(bdta3_gen_group(ctx(), a.b, e, k, 1, 2, ends, &n, 0), 0);
  EXPECT_EQ(std::vector<udint4>(ends, ends + n), (std::vector<udint4>{3, 4, BDTA3_GROUP_END}));
  // The last argument 1 makes each row a group of its own, even the equal rows 2 and 3, and the
  // list then closes with 5 instead of the end constant.
  ASSERT_EQ(bdta3_gen_group(ctx(), a.b, e, k, 1, 0, ends, &n, 1), 0);
  EXPECT_EQ(std::vector<udint4>(ends, ends + n), (std::vector<udint4>{0, 1, 2, 3, 4, 5}));
  ASSERT_EQ(bdta3_gen_group(ctx(), a.b, e, k, 1, 5, ends, &n, 0), 0);
  EXPECT_EQ(std::vector<udint4>(ends, ends + n), (std::vector<udint4>{BDTA3_GROUP_END}));

  Batch z(ctx(), mem, {7}, {{N}, {N}, {N}});
  ASSERT_EQ(bdta3_col_gen_group(ctx(), &z.b->cols[0], e[0], 0, 2, ends, &n), 0);
  EXPECT_EQ(std::vector<udint4>(ends, ends + n), (std::vector<udint4>{2}));
  Batch one(ctx(), mem, {7}, {{4}});
  ASSERT_EQ(bdta3_gen_group_fast(ctx(), one.b, e, k, 1, ends, &n), 0);
  EXPECT_EQ(std::vector<udint4>(ends, ends + n), (std::vector<udint4>{BDTA3_GROUP_END}));
}

TEST_F(Rows, GroupEndsOfSeveralKeys) {
  // Static because the comparers are lambdas without captures, as the function pointer type
  // demands; they count the compares made on each key.
  static int calls[2];
  calls[0] = calls[1] = 0;
  sort2_equ_fun e[2] = {[](rt_env *s, const void *l, const void *r, udint2 len) {
                          calls[0]++;
                          return sort2_equ_normal_cmp(s, l, r, len);
                        },
                        [](rt_env *s, const void *l, const void *r, udint2 len) {
                          calls[1]++;
                          return sort2_equ_str_cmp(s, l, r, len);
                        }};
  udint2 k[2] = {0, 1};
  udint4 ends[8], n = 0;
  Batch a(ctx(), mem, {7, 2}, {{1, "a"}, {1, "a"}, {1, "b"}, {2, "b"}});
  ASSERT_EQ(bdta3_gen_group_fast(ctx(), a.b, e, k, 2, ends, &n), 0);
  EXPECT_EQ(std::vector<udint4>(ends, ends + n), (std::vector<udint4>{1, 2, BDTA3_GROUP_END}));
  ASSERT_EQ(bdta3_gen_group_low_normal(ctx(), a.b, e, 0, 3, k, 2, ends, &n), 0);
  // The range form closes the last group with its row number, 3, where the whole-batch form writes
  // the end constant.
  EXPECT_EQ(std::vector<udint4>(ends, ends + n), (std::vector<udint4>{1, 2, 3}));

  // Every row distinct on the first key: the second is never compared.
  Batch d(ctx(), mem, {7, 2}, {{1, "a"}, {2, "a"}, {3, "a"}});
  calls[1] = 0;
  ASSERT_EQ(bdta3_gen_group_fast(ctx(), d.b, e, k, 2, ends, &n), 0);
  EXPECT_EQ(calls[1], 0);
  EXPECT_EQ(std::vector<udint4>(ends, ends + n), (std::vector<udint4>{0, 1, BDTA3_GROUP_END}));

  // Leading and trailing NULL groups inside a first-key run.
  Batch g(ctx(), mem, {7, 2}, {{1, N}, {1, N}, {1, "a"}, {1, "a"}, {1, N}, {2, "b"}});
  ASSERT_EQ(bdta3_gen_group_fast(ctx(), g.b, e, k, 2, ends, &n), 0);
  // Inside the run of 1s the second key splits rows 0-1, 2-3 and 4, since NULL differs from 'a' in
  // either direction. Row 5 starts a new group on the first key.
  EXPECT_EQ(std::vector<udint4>(ends, ends + n), (std::vector<udint4>{1, 3, 4, BDTA3_GROUP_END}));

  LogLines log;
  // The bad column comes first in the key list, so it is met before any grouping is done.
  udint2 bad[2] = {2, 0};
  EXPECT_EQ(bdta3_gen_group_fast(ctx(), a.b, e, bad, 2, ends, &n), -543);
  EXPECT_TRUE(log.has("4 EC_INTERNAL_ERR_DURING_EXEC raise at bdta3_gen_group_fast:"));
  EXPECT_EQ(host.top_loc(), "bdta3_gen_group_fast");
  host.clear_errors();
  EXPECT_EQ(bdta3_gen_group_low_fast(ctx(), a.b, e, 0, 3, bad, 2, ends, &n), -543);
  EXPECT_EQ(host.top_loc(), "bdta3_gen_group_low_fast");
}

// Batches above 10,000 rows take the normal form; five keys too. Both agree
// with a plain neighbour loop.
TEST_F(Rows, GroupEndsOfLargeBatches) {
  std::mt19937 rng(4);
  // spread 3: few groups; a wide spread gives more groups than 10,000.
  for (udint4 n_rows : {9000u, 12000u}) {
    for (udint4 spread : {3u, 1000000u}) {
      for (udint2 nk : {2, 4, 5}) {
        SCOPED_TRACE(testing::Message() << n_rows << " rows, " << nk << " keys, spread " << spread);
        std::vector<udint2> types(nk, 7);
        std::vector<std::vector<Cell>> rs(n_rows, std::vector<Cell>(nk));
        std::vector<std::vector<int>> raw(n_rows, std::vector<int>(nk));
        for (udint4 r = 0; r < n_rows; r++)
          for (udint2 c = 0; c < nk; c++) raw[r][c] = (int)(rng() % (c ? 3 : spread));
        // Sorting by all columns brings equal rows together; otherwise one combination could be
        // counted as several groups.
        std::sort(raw.begin(), raw.end());
        for (udint4 r = 0; r < n_rows; r++)
          for (udint2 c = 0; c < nk; c++) rs[r][c] = raw[r][c];
        Batch a(ctx(), mem, types, rs);
        std::vector<sort2_equ_fun> e(nk, sort2_equ_normal_cmp);
        std::vector<udint2> k(nk);
        for (udint2 c = 0; c < nk; c++) k[c] = c;
        // One slot per row is enough even if every row is a group of its own.
        std::vector<udint4> ends(n_rows), want;
        udint4 n = 0;
        ASSERT_EQ(bdta3_gen_group_fast(ctx(), a.b, e.data(), k.data(), nk, ends.data(), &n), 0);
        // A change between rows r-1 and r ends a group at r-1: for 4, 4, 7 the end is 1. The last
        // group has no row after it, so its entry is added after the loop.
        for (udint4 r = 1; r < n_rows; r++)
          if (raw[r] != raw[r - 1]) want.push_back(r - 1);
        want.push_back(BDTA3_GROUP_END);
        EXPECT_EQ(std::vector<udint4>(ends.begin(), ends.begin() + n), want);
      }
    }
  }
}

}  // namespace
