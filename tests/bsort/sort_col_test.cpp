// One key column: the method choice, the counting and radix sorts, the heap
// and partial heap sorts.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "bsort_fixture.h"

using namespace bsort;

namespace {

using SortCol = Sorts;

// The heap sort allocates nothing; a counting sort takes its two arrays and
// the radix sort four. Method choice is seen through the allocations.
TEST_F(SortCol, MethodByTypeRowCountAndSortOptSize) {
  // Rows come in pairs on either side of a threshold: 99 and 100 for type 7, 9999 and 10000 for
  // type 10, 49999 and 50000 for type 11. The last three show that an option of 0 forces the heap
  // sort at any size, and that type 9 stays with it at 100 rows.
  struct Case {
    udint2 type;
    udint4 n;
    sdint4 opt;
    size_t allocs;
  } cases[] = {
      {7, 99, 16, 0},    {7, 100, 16, 2},    {5, 100, 16, 2},    {8, 100, 16, 2},
      {10, 9999, 16, 0}, {10, 10000, 16, 4}, {11, 49999, 16, 0}, {11, 50000, 16, 4},
      {7, 100, 0, 0},    {11, 50000, 0, 0},  {9, 100, 16, 0},
  };
  std::mt19937 rng(7);
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " n " << c.n << " opt " << c.opt);
    host.ini.set(INI_SORT_OPT_SIZE, c.opt);
    std::vector<double> d(c.n);
    std::vector<float> f(c.n);
    std::vector<sdint4> i4(c.n);
    std::vector<sdint8> i8(c.n);
    for (udint4 k = 0; k < c.n; k++) {
      // Values below 1000 need at most 1000 counters, so the integer cases can't be declined for
      // their range and the row count alone decides.
      i4[k] = (sdint4)(rng() % 1000);
      i8[k] = i4[k];
      // Gives halves of both signs, from -50000.5 to 49998.5, which a float holds exactly, so the
      // REAL and DOUBLE cases sort the same numbers.
      d[k] = (double)(rng() % 100000) - 50000.5;
      f[k] = (float)d[k];
    }
    std::vector<bdta3_sort_item> it = c.type == 8                   ? items_of(i8)
                                      : c.type == 10                ? items_of(f)
                                      : c.type == 11 || c.type == 9 ? items_of(d)
                                                                    : items_of(i4);
    sort2_cmp_fun cmp = c.type == 8                   ? sort2_cmp_simple_int64
                        : c.type == 10                ? sort2_cmp_simple_float
                        : c.type == 11 || c.type == 9 ? sort2_cmp_simple_double
                                                      : sort2_cmp_simple_int;
    // The counter runs on across cases, so each case looks at the difference.
    size_t before = mem.n_allocs();
    bdta3_sort_col(ctx(), mem, c.type, c.n, it.data(), nullptr, cmp, 'A', 0);
    EXPECT_EQ(mem.n_allocs() - before, c.allocs);
    for (udint4 k = 1; k < c.n; k++) ASSERT_LE(cmp(ctx(), it[k - 1].cell, it[k].cell, 0), 0);
  }
}

TEST_F(SortCol, SortOptSizeZeroHeapSortsAMillionBigints) {
  host.ini.set(INI_SORT_OPT_SIZE, 0);
  std::mt19937_64 rng(3);
  // Random 64-bit values over the whole signed range.
  std::vector<sdint8> v(1000000);
  for (auto &x : v) x = (sdint8)rng();
  auto it = items_of(v);
  bdta3_sort_col(ctx(), mem, 8, (udint4)v.size(), it.data(), nullptr, sort2_cmp_simple_int64, 'D',
                 0);
  EXPECT_EQ(mem.n_allocs(), 0u);
  for (size_t k = 1; k < v.size(); k++) ASSERT_GE(*(sdint8 *)it[k - 1].cell, *(sdint8 *)it[k].cell);
}

// Rows 0 and 2 both hold 5 and must stay in that order. A descending result is therefore not the
// ascending one reversed: that would give 2, 0, 1, 3 instead of 0, 2, 1, 3.
TEST_F(SortCol, CountingSortKeepsEqualValuesInInputOrderBothWays) {
  std::vector<sdint4> v = {5, 3, 5, 1};
  for (char dir : {'A', 'a', 'L'}) {
    auto it = items_of(v);
    // A return of 1 means the items are now sorted; 0 means the sort declined and the caller has
    // to use another method.
    ASSERT_EQ(bdta3_count_sort_col_int(ctx(), mem, 7, 4, it.data(), dir), 1);
    EXPECT_EQ(rows_of(it), (std::vector<udint4>{3, 1, 0, 2})) << dir;
  }
  for (char dir : {'D', 'd', 'l'}) {
    auto it = items_of(v);
    ASSERT_EQ(bdta3_count_sort_col_int(ctx(), mem, 7, 4, it.data(), dir), 1);
    EXPECT_EQ(rows_of(it), (std::vector<udint4>{0, 2, 1, 3})) << dir;
  }
}

TEST_F(SortCol, CountingSortDeclinesAndLeavesItemsUnchanged) {
  const sdint8 lo = std::numeric_limits<sdint8>::min(), hi = std::numeric_limits<sdint8>::max();
  // The span from lowest to highest is 2^64 - 1, so the number of counters, one more, does not fit
  // in 64 bits and would wrap to 0. The range check must decline here rather than take the range
  // for a tiny one.
  std::vector<sdint8> wide = {hi, 0, lo};
  auto it = items_of(wide);
  EXPECT_EQ(bdta3_count_sort_col_int(ctx(), mem, 8, 3, it.data(), 'A'), 0);
  // Declining must come before any item moves, because the entry hands the same array on to the
  // heap sort.
  EXPECT_EQ(rows_of(it), (std::vector<udint4>{0, 1, 2}));
  // The same range through the entry ends sorted by the heap sort.
  bdta3_sort_col(ctx(), mem, 8, 3, it.data(), nullptr, sort2_cmp_simple_int64, 'A', 0);
  EXPECT_EQ(rows_of(it), (std::vector<udint4>{2, 1, 0}));

  // SORT_OPT_SIZE 1: 262,144 counters.
  host.ini.set(INI_SORT_OPT_SIZE, 1);
  // With a minimum of 0, a top of 262143 needs exactly 262,144 counters and is accepted; 262144
  // needs one more and is declined.
  for (sdint8 top : {262143, 262144}) {
    std::vector<sdint8> v = {top, 0, 7};
    auto r = items_of(v);
    EXPECT_EQ(bdta3_count_sort_col_int(ctx(), mem, 8, 3, r.data(), 'A'), top == 262143 ? 1 : 0)
        << top;
    EXPECT_EQ(rows_of(r),
              top == 262143 ? (std::vector<udint4>{1, 2, 0}) : (std::vector<udint4>{0, 1, 2}));
  }
  // The limit is inclusive for the 32-bit type as well, and two rows suffice: the direct call does
  // not apply the 100-row threshold of the entry.
  std::vector<sdint4> v32 = {262143, 0};
  auto r32 = items_of(v32);
  EXPECT_EQ(bdta3_count_sort_col_int(ctx(), mem, 7, 2, r32.data(), 'A'), 1);
  // A limit of 0 declines even the smallest range.
  host.ini.set(INI_SORT_OPT_SIZE, 0);
  std::vector<sdint4> two = {1, 0};
  auto t = items_of(two);
  EXPECT_EQ(bdta3_count_sort_col_int(ctx(), mem, 7, 2, t.data(), 'A'), 0);
  // All equal: nothing to do, nothing taken.
  host.ini.set(INI_SORT_OPT_SIZE, 16);
  std::vector<sdint4> same(500, 9);
  auto s = items_of(same);
  size_t before = mem.n_allocs();
  EXPECT_EQ(bdta3_count_sort_col_int(ctx(), mem, 7, 500, s.data(), 'D'), 1);
  EXPECT_EQ(mem.n_allocs(), before);
}

TEST_F(SortCol, RefusedBudgetOrMemoryDeclinesToTheHeapSort) {
  // Both inputs are filled in strictly falling order, so row 0 holds the largest value. Any
  // ascending sort would move it to the end, which makes the check on the first row enough to show
  // that nothing was sorted.
  std::vector<sdint4> v(300);
  std::vector<double> d(60000);
  for (size_t k = 0; k < v.size(); k++) v[k] = (sdint4)(v.size() - k);
  for (size_t k = 0; k < d.size(); k++) d[k] = (double)(d.size() - k);
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    if (round == 0) {  // a budget of 0 refuses even 0 MB
      sort_update_global_sort_buf(0);
    } else {
      mem.fail_nth(round);  // the first or the second block
    }
    auto it = items_of(v);
    EXPECT_EQ(bdta3_count_sort_col_int(ctx(), mem, 7, 300, it.data(), 'A'), 0);
    EXPECT_EQ(rows_of(it)[0], 0u);
    // Armed anew before each call, so that every sort meets the failure at its own first or second
    // block.
    if (round) mem.fail_nth(round);
    auto di = items_of(d);
    EXPECT_EQ(bdta3_count_sort_col_double(ctx(), mem, 11, (udint4)d.size(), di.data(), 'A'), 0);
    if (round) mem.fail_nth(round);
    // The items are still in input order after the declined call. The entry must hide the refusal
    // and deliver sorted rows; all values differ, hence the strict comparison below.
    bdta3_sort_col(ctx(), mem, 7, 300, it.data(), nullptr, sort2_cmp_simple_int, 'A', 0);
    for (size_t k = 1; k < it.size(); k++)
      ASSERT_LT(*(sdint4 *)it[k - 1].cell, *(sdint4 *)it[k].cell);
    // The budget is global, not part of this test's memory object, so it is put back for whatever
    // runs next.
    if (round == 0) sort_update_global_sort_buf(4096);
    mem.fail_nth(0);
  }
}

// The radix sort keeps NaN highest and -0.0 equal to 0.0, as the
// comparators and the heap sort do.
TEST_F(SortCol, RadixOrderOfRealSignsZerosAndNaN) {
  const float nan = std::nanf("");
  std::vector<float> v = {-1.5f, 2.0f, -0.0f, nan, 0.5f};
  auto a = items_of(v);
  ASSERT_EQ(bdta3_count_sort_col_float(ctx(), mem, 10, 5, a.data(), 'A'), 1);
  // Read as values: -1.5, -0.0, 0.5, 2.0, NaN. Raw float bits would not give this order, since the
  // sign bit puts negatives above positives and larger magnitudes have larger bits.
  EXPECT_EQ(rows_of(a), (std::vector<udint4>{0, 2, 4, 1, 3}));
  auto d = items_of(v);
  ASSERT_EQ(bdta3_count_sort_col_float(ctx(), mem, 10, 5, d.data(), 'D'), 1);
  EXPECT_EQ(rows_of(d), (std::vector<udint4>{3, 1, 4, 2, 0}));
  // The sign partition may reverse equal negative values.
  std::vector<double> e = {5, -1, -1};
  auto ei = items_of(e);
  ASSERT_EQ(bdta3_count_sort_col_double(ctx(), mem, 11, 3, ei.data(), 'A'), 1);
  // Rows 1 and 2 both hold -1 and come out as 2, 1. The exact order is pinned, so a change that
  // makes negative ties stable will fail here.
  EXPECT_EQ(rows_of(ei), (std::vector<udint4>{2, 1, 0}));
}

// One order whatever the method: the same DOUBLE and REAL data, with NaN,
// -0.0 and +0.0, sorted at sizes on both sides of the radix threshold and by
// the bucket sort, gives the same sequence of keys as a reference order.
TEST_F(SortCol, EveryMethodGivesTheSameKeyOrder) {
  // Reference classes: NaN highest, -0 = +0.
  auto key = [](double x) {
    // NaN can't go into std::sort directly, because it compares false with everything and breaks
    // the required ordering. The pair ranks each NaN, whatever its sign, as (1, 0) above all
    // numbers, while the two zeros compare equal as doubles.
    return std::isnan(x) ? std::pair<int, double>(1, 0) : std::pair<int, double>(0, x);
  };
  std::mt19937 rng(11);
  // Includes both NaN signs, both zeros and both infinities. The tiny -1e-310 is a nonzero double
  // but becomes -0.0 when cast to float, so it joins the zeros only in the REAL runs.
  const double pool[] = {std::nan(""),
                         -std::nan(""),
                         -0.0,
                         0.0,
                         1.0,
                         -1.0,
                         std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(),
                         3.25,
                         -1e-310};
  for (udint2 type : {10, 11}) {
    udint4 thr = type == 10 ? 10000 : 50000;
    for (udint4 n : {thr - 1, thr}) {
      for (char dir : {'A', 'D'}) {
        SCOPED_TRACE(testing::Message() << "type " << type << " n " << n << " dir " << dir);
        std::vector<double> d(n);
        std::vector<float> f(n);
        // About two thirds come from the pool, the rest are eighths from -125 to 125, exact in
        // both types. With so few distinct values, ties are plentiful.
        for (auto &x : d)
          x = rng() % 3 ? pool[rng() % 10] : (double)((int)(rng() % 2001) - 1000) / 8;
        for (udint4 k = 0; k < n; k++) f[k] = (float)d[k];
        std::vector<std::pair<int, double>> want(n);
        // REAL keys are taken from the float after the cast, since that is what the sort sees.
        for (udint4 k = 0; k < n; k++) want[k] = key(type == 10 ? f[k] : d[k]);
        std::sort(want.begin(), want.end());
        if (dir == 'D') std::reverse(want.begin(), want.end());
        // Turns row numbers back into keys. Keys are compared instead of rows because the methods
        // may order ties differently.
        auto got_keys = [&](const std::vector<udint4> &rows) {
          std::vector<std::pair<int, double>> g;
          for (udint4 r : rows) g.push_back(key(type == 10 ? f[r] : d[r]));
          return g;
        };
        sort2_cmp_fun cmp = type == 10 ? sort2_cmp_simple_float : sort2_cmp_simple_double;
        for (sdint4 opt : {16, 0}) {  // radix (at the threshold) or heap
          host.ini.set(INI_SORT_OPT_SIZE, opt);
          auto it = type == 10 ? items_of(f) : items_of(d);
          bdta3_sort_col(ctx(), mem, type, n, it.data(), nullptr, cmp, dir, 0);
          EXPECT_EQ(got_keys(rows_of(it)), want) << "opt " << opt;
        }
        bdta3 b{};
        // A table description with a single column, sorted on column 0; the key and direction are
        // passed as arrays of one element.
        udint2 types[1] = {type};
        b.n_cols = 1;
        b.types = types;
        udint2 key0 = 0;
        bdta3_sort_args args{};
        bdta3_sort_args_init(&args, &b, &key0, nullptr, cmp, &dir, 0, 2);
        auto it = type == 10 ? items_of(f) : items_of(d);
        std::vector<udint4> rows(n);
        // Unlike the counting sorts, success is 0 here, and the result is read from the row
        // numbers in rows.
        ASSERT_EQ(bdta3_bucket_sort_col(ctx(), mem, &args, n, it.data(), 0, rows.data(), 0), 0);
        EXPECT_EQ(got_keys(rows), want) << "bucket";
        // Equal keys (every NaN, both zeros) are marked equal and stable.
        for (udint4 k = 1; k < n; k++) {
          // Bit k tells whether output row k has the same key as row k - 1, lowest bit first: k =
          // 10 is bit 2 of byte 1. Bit 0 has no predecessor, so the loop starts at 1.
          bool same = got_keys({rows[k - 1]}) == got_keys({rows[k]});
          ASSERT_EQ((args.same_bits[k / 8] >> (k % 8)) & 1, same ? 1 : 0) << k;
          if (same) {
            // Equal keys keep rising row numbers in descending order too.
            ASSERT_LT(rows[k - 1], rows[k]);
          }
        }
        // The bits outlive the sort call, and the caller has to release them.
        rt_memobj_release(ctx(), mem, args.same_bits);
      }
    }
  }
}

TEST_F(SortCol, HeapSortOrdersBothDirectionsAndLeavesShortInputs) {
  std::vector<sdint4> v = {4, -2, 9, 9, 0, -7, 3};
  for (char dir : {'A', 'a', 'L', 'D', 'd', 'l'}) {
    auto it = items_of(v);
    bdta3_heap_sort_col(ctx(), 7, it.data(), nullptr, sort2_cmp_simple_int, dir, 0);
    std::vector<sdint4> got;
    // Values are collected, not rows, because the order of the two 9s is not fixed by the heap
    // sort.
    for (auto &x : it) got.push_back(*(sdint4 *)x.cell);
    std::vector<sdint4> want = v;
    std::sort(want.begin(), want.end());
    if (bdta3_dir_is_desc(dir)) std::reverse(want.begin(), want.end());
    EXPECT_EQ(got, want) << dir;
  }
  // The array has seven items but only 0 or 1 is passed as the count, so the first must stay
  // although smaller values follow.
  for (udint4 n : {0u, 1u}) {
    auto it = items_of(v);
    bdta3_heap_sort_col(ctx(), n, it.data(), nullptr, sort2_cmp_simple_int, 'A', 0);
    EXPECT_EQ(rows_of(it)[0], 0u);
  }
}

TEST_F(SortCol, CompareFlagsReachTheComparator) {
  // Static, so the spy can reach it without a capture; a lambda with a capture would not convert
  // to a plain function pointer.
  static std::vector<udint2> seen;
  seen.clear();
  auto spy = [](rt_env *, const void *l, const void *r, udint2 flags) -> sdint4 {
    seen.push_back(flags);
    sdint4 a = *(const sdint4 *)l, b = *(const sdint4 *)r;
    return a < b ? -1 : a > b;
  };
  std::vector<sdint4> v = {3, 1, 2, 5, 4};
  auto it = items_of(v);
  bdta3_heap_sort_col(ctx(), 5, it.data(), nullptr, spy, 'A', 0x300);
  // Without this, the loop below would pass even if the comparator was never called.
  ASSERT_FALSE(seen.empty());
  for (udint2 f : seen) EXPECT_EQ(f, 0x300);
  seen.clear();
  udint4 out = 0;
  // The partial sort takes no flags argument and hands its comparator 0.
  bdta3_heap_part_sort_col(ctx(), 5, 2, it.data(), nullptr, spy, 'A', &out);
  for (udint2 f : seen) EXPECT_EQ(f, 0);
}

// Results fill the array from its last slot downwards, and every tie with the k-th value is kept.
// In the first case k = 3 selects 1, 2, 3, and the two other 3s follow, so out is 5. A k of 0 acts
// as 1, and a k above n selects all n. Only 'A' selects the smallest values here; 'a' and 'L'
// select the largest, as 'D' does.
TEST_F(SortCol, PartialSortSelectsTheFirstKWithTies) {
  struct Case {
    std::vector<sdint4> v;
    udint4 k;
    char dir;
    std::vector<sdint4> want;  // from slot n - 1 down
  } cases[] = {
      {{9, 1, 7, 3, 3, 8, 3, 2, 6, 5}, 3, 'A', {1, 2, 3, 3, 3}},
      {{4, 4, 4, 4}, 1, 'A', {4, 4, 4, 4}},
      {{9, 1, 7, 3, 8}, 2, 'a', {9, 8}},
      {{9, 1, 7, 3, 8}, 2, 'L', {9, 8}},
      {{9, 1, 7, 3, 8}, 2, 'D', {9, 8}},
      {{9, 1, 7, 3, 8}, 0, 'A', {1}},
      {{9, 1, 7, 3, 8}, 9, 'A', {1, 3, 7, 8, 9}},
      {{5}, 1, 'A', {5}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "k " << c.k << " dir " << c.dir);
    auto it = items_of(c.v);
    // The odd start value makes a count that was never written show up as a mismatch.
    udint4 n = (udint4)c.v.size(), out = 12345;
    bdta3_heap_part_sort_col(ctx(), n, c.k, it.data(), nullptr, sort2_cmp_simple_int, c.dir, &out);
    ASSERT_EQ(out, c.want.size());
    for (udint4 j = 0; j < out; j++) EXPECT_EQ(*(sdint4 *)it[n - 1 - j].cell, c.want[j]) << j;
  }
  // With no rows the call returns without touching the null items or out, so a caller must set out
  // beforehand if it reads it.
  udint4 out = 77;
  bdta3_heap_part_sort_col(ctx(), 0, 3, nullptr, nullptr, sort2_cmp_simple_int, 'A', &out);
  EXPECT_EQ(out, 77u);
}

}  // namespace
