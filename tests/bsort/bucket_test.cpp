// Bucket sorts of numeric, date-time and string keys.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>

#include "bsort_fixture.h"

using namespace bsort;

namespace {

// A one-column batch over a caller's value array.
struct OneCol {
  // The batch, column and type pointers lead back into this object, so a copy would still refer to
  // the original. The values are borrowed and must outlive it.
  explicit OneCol(udint2 type, void *values) {
    types[0] = type;
    b.n_cols = 1;
    b.types = types;
    b.cols = cols;
    cd.funs = &g_coldata_funs[bdta3_family_of(type)];
    cd.values = values;
    cols[0].coldata = &cd;
  }
  bdta3 b{};
  udint2 types[1];
  bdta3_col cols[1]{};
  bdta3_coldata cd{};
  udint2 key = 0;
};

struct Bucket : Sorts {
  // Sorts v as a single column and returns the row numbers in sorted order. The bitmap is left in
  // bits and had_bitmap until the next run. With rc given the caller judges the return code;
  // without it anything but 0 fails the test.
  template <class T>
  std::vector<udint4> run(udint2 type, std::vector<T> &v, char dir, udint2 n_keys,
                          sort2_cmp_fun cmp = nullptr, udint2 flags = 0, sdint4 *rc = nullptr) {
    OneCol c(type, v.data());
    bdta3_sort_args a{};
    bdta3_sort_args_init(&a, &c.b, &c.key, nullptr, cmp, &dir_, flags, n_keys);
    dir_ = dir;
    auto it = items_of(v);
    // The filler shows whether the sort wrote any rows; tests of declined sorts look for it.
    std::vector<udint4> rows(v.size(), 0xEEEEEEEE);
    sdint4 r =
        bdta3_bucket_sort_col(ctx(), mem, &a, (udint4)v.size(), it.data(), 0, rows.data(), 0);
    if (rc) {
      *rc = r;
    } else {
      EXPECT_EQ(r, 0);
    }
    bits.clear();
    if (a.same_bits) {
      // Bits count from the lowest of each byte: position 10 is bit 2 of byte 1.
      for (udint4 k = 0; k < v.size(); k++)
        if ((a.same_bits[k / 8] >> (k % 8)) & 1) bits.push_back(k);
      // The sort hands the bitmap over to its caller. TearDown expects no live allocations, so it
      // has to be released here.
      rt_memobj_release(ctx(), mem, a.same_bits);
    }
    had_bitmap = a.same_bits != nullptr;
    return rows;
  }
  char dir_ = 'A';
  std::vector<udint4> bits;
  bool had_bitmap = false;
};

// Bits refer to output positions, not rows. Ascending, the two 3s (rows 0 and 5) land at positions
// 3 and 4, and bit 4 says position 4 equals the one before it. Descending they land at 1 and 2, so
// bit 2 is set.
TEST_F(Bucket, IntegerOrderAndSameFlags) {
  std::vector<sdint4> v = {3, -1, 256, -256, 0, 3};
  EXPECT_EQ(run(7, v, 'A', 2), (std::vector<udint4>{3, 1, 4, 0, 5, 2}));
  EXPECT_EQ(bits, (std::vector<udint4>{4}));
  EXPECT_EQ(run(7, v, 'D', 2), (std::vector<udint4>{2, 0, 5, 4, 1, 3}));
  EXPECT_EQ(bits, (std::vector<udint4>{2}));
  // One key and no distinct mode: no bitmap.
  run(7, v, 'A', 1);
  EXPECT_FALSE(had_bitmap);
  // Extremes of each width.
  std::vector<sdint4> e = {INT32_MAX, INT32_MIN, -1, 0, 1, INT32_MIN + 1};
  EXPECT_EQ(run(5, e, 'A', 1), (std::vector<udint4>{1, 5, 2, 3, 4, 0}));
  std::vector<sdint8> e8 = {INT64_MAX, INT64_MIN, -1, 0, 1, INT64_MIN + 1, -(1ll << 40)};
  EXPECT_EQ(run(8, e8, 'A', 1), (std::vector<udint4>{1, 5, 6, 2, 3, 4, 0}));
}

// Position 0 has no predecessor, so 1000 equal rows give 999 bits, 1 to 999.
TEST_F(Bucket, AllEqualRowsKeepInputOrder) {
  std::vector<sdint4> v(1000, 42);
  auto rows = run(7, v, 'A', 2);
  for (udint4 k = 0; k < 1000; k++) ASSERT_EQ(rows[k], k);
  ASSERT_EQ(bits.size(), 999u);
  EXPECT_EQ(bits.front(), 1u);
  EXPECT_EQ(bits.back(), 999u);
}

TEST_F(Bucket, DescendingBigintIsStable) {
  std::mt19937_64 rng(5);
  std::vector<sdint8> v(5000);
  // Gives multiples from -20 to 29 of one five-byte constant: both signs, several differing bytes,
  // and only 50 distinct values among 5000 rows, hence many ties.
  for (auto &x : v) x = (sdint8)(rng() % 50) * (sdint8)0x0101010101ll - 20 * 0x0101010101ll;
  auto rows = run(8, v, 'D', 2);
  std::vector<udint4> want(v.size());
  for (udint4 k = 0; k < want.size(); k++) want[k] = k;
  // Comparing with > keeps ties in input order. Reversing an ascending result would turn them
  // round.
  std::stable_sort(want.begin(), want.end(), [&](udint4 a, udint4 b) { return v[a] > v[b]; });
  EXPECT_EQ(rows, want);
}

// The two zeros differ in their sign bit but must compare equal: rows 0, 1 and 3 keep input order,
// with bits 1 and 2 set.
TEST_F(Bucket, RealZerosAreEqualAndStable) {
  std::vector<float> v = {0.0f, -0.0f, 1.0f, -0.0f};
  EXPECT_EQ(run(10, v, 'A', 2), (std::vector<udint4>{0, 1, 3, 2}));
  EXPECT_EQ(bits, (std::vector<udint4>{1, 2}));
}

TEST_F(Bucket, TimestampsByTheirDateTimeBytes) {
  // Year (little-endian), month, day, h, m, s, fraction bytes 7-9 and 12; the
  // zone (10-11) is not read.
  auto ts = [](sdint2 y, int mo, int d, int h, udint4 ns, sdint2 zone) {
    std::array<udbyte, 13> c{};
    memcpy(&c[0], &y, 2);
    // Bytes 5 and 6, minute and second, stay zero. The fraction is split: its low three bytes go
    // to 7-9 and its top byte to 12.
    c[2] = (udbyte)mo, c[3] = (udbyte)d, c[4] = (udbyte)h;
    c[7] = (udbyte)ns, c[8] = (udbyte)(ns >> 8), c[9] = (udbyte)(ns >> 16),
    c[12] = (udbyte)(ns >> 24);
    memcpy(&c[10], &zone, 2);
    return c;
  };
  // Rows 0 and 3 differ only in the zone and so tie, which sets bit 4. Row 4 has its fraction in
  // byte 12 alone and row 5 in byte 7 alone; row 4 must sort later, as byte 12 is the most
  // significant.
  std::vector<std::array<udbyte, 13>> v = {
      ts(2024, 5, 1, 0, 0, 1000),         ts(-4712, 1, 1, 0, 0, 0),
      ts(9999, 12, 31, 23, 999999999, 0), ts(2024, 5, 1, 0, 0, -300),
      ts(1999, 12, 31, 23, 1u << 24, 0),  ts(1999, 12, 31, 23, 1, 0),
  };
  EXPECT_EQ(run(16, v, 'A', 2), (std::vector<udint4>{1, 5, 4, 0, 3, 2}));
  EXPECT_EQ(bits, (std::vector<udint4>{4}));
  // Years outside -4712..9999 whose high byte still gives 0..58 sort in
  // order; beyond that there is no bucket: declined, rows untouched.
  v.push_back(ts(10000, 1, 1, 0, 0, 0));
  v.push_back(ts(-4713, 1, 1, 0, 0, 0));
  EXPECT_EQ(run(16, v, 'A', 1), (std::vector<udint4>{7, 1, 5, 4, 0, 3, 2, 6}));
  // The first two years lie one step past each end: 10240 has high byte 40 where 9999 has 39, and
  // -4865 has -20 where -4712 has -19.
  for (sdint2 y : {10240, -4865, 32767, -32768}) {
    // Replaces just the last row. Year 10000 stays in the batch and sorts, so the new year alone
    // causes the refusal.
    v.back() = ts(y, 1, 1, 0, 0, 0);
    sdint4 rc = 0;
    auto rows = run(16, v, 'A', 2, nullptr, 0, &rc);
    EXPECT_EQ(rc, BDTA3_EC_OUT_OF_MEMORY) << y;
    EXPECT_EQ(rows[0], 0xEEEEEEEEu);
  }
}

TEST_F(Bucket, RefusalsAndUnsupportedTypes) {
  std::vector<sdint4> one = {7};
  // A single row is already in order: it must succeed without any allocation, and without a bitmap
  // although two keys are given.
  size_t before = mem.n_allocs();
  EXPECT_EQ(run(7, one, 'A', 2), (std::vector<udint4>{0}));
  EXPECT_FALSE(had_bitmap);
  EXPECT_EQ(mem.n_allocs(), before);

  std::vector<double> dec(3);
  sdint4 rc = 0;
  auto rows = run(9, dec, 'A', 2, nullptr, 0, &rc);
  EXPECT_EQ(rc, BDTA3_EC_OUT_OF_MEMORY);
  EXPECT_EQ(rows[0], 0xEEEEEEEEu);

  std::vector<sdint4> v = {3, 1, 2};
  // When the second allocation fails the bitmap already exists, so the sort has to give it back
  // itself; had_bitmap and the leak check in TearDown both cover this.
  for (size_t nth : {1, 2}) {
    mem.fail_nth(nth);  // the bitmap, then the node array
    run(7, v, 'A', 2, nullptr, 0, &rc);
    EXPECT_EQ(rc, BDTA3_EC_OUT_OF_MEMORY) << nth;
    EXPECT_FALSE(had_bitmap);
  }
  sort_update_global_sort_buf(0);
  run(7, v, 'A', 2, nullptr, 0, &rc);
  EXPECT_EQ(rc, BDTA3_EC_OUT_OF_MEMORY);
  // TearDown compares the free budget with 4096, so the full size must be restored.
  sort_update_global_sort_buf(4096);
}

// The column values are null, so the answer has to come from the type, the flags and the
// parameters. Flag 0x200 is expected to be refused with charset 0 and admitted with charset 1.
TEST_F(Bucket, Admission) {
  struct Case {
    udint2 type;
    udint2 flags;
    sdint4 charset;
    sdint4 want;
  } cases[] = {
      {5, 0, 0, 1},     {8, 0, 0, 1}, {10, 0, 0, 1},    {11, 0, 0, 1},
      {16, 0, 0, 1},    {2, 0, 0, 1}, {0, 0x100, 0, 1}, {1, 0x200, 0, 0},
      {2, 0x200, 1, 1}, {9, 0, 0, 0}, {14, 0, 0, 0},    {12, 0, 0, 0},
  };
  for (auto &c : cases) {
    host.ini.set(INI_GLOBAL_CHARSET, c.charset);
    OneCol col(c.type, nullptr);
    EXPECT_EQ(bdta3_sort_need_bucket(ctx(), &col.b, &col.key, 10, c.flags), c.want)
        << c.type << " " << c.flags;
  }
}

// ---- strings ----

struct Strs {
  // Cells point into the object's own copy of the strings, so text must not change afterwards, and
  // a copied Strs would still point at the first one. Without blanks each count is 0.
  explicit Strs(const std::vector<std::string> &s, const std::vector<udint4> &blanks = {})
      : text(s) {
    cells.resize(s.size());
    for (size_t i = 0; i < s.size(); i++)
      cells[i] = {(udint4)text[i].size(), blanks.empty() ? 0 : blanks[i], (udbyte *)text[i].data()};
  }
  std::vector<std::string> text;
  std::vector<colstr> cells;
};

// Returns the texts rather than the rows, so the order of equal strings does not show in these
// results.
struct StrBucket : Bucket {
  std::vector<std::string> sorted(Strs &s, char dir, udint2 flags = 0x100,
                                  sort2_cmp_fun cmp = sort2_cmp_simple_str) {
    auto rows = run(2, s.cells, dir, 1, cmp, flags);
    std::vector<std::string> out;
    for (udint4 r : rows) out.push_back(s.text[r]);
    return out;
  }
};

TEST_F(StrBucket, ShortStringsBothWays) {
  Strs s({"", "b", "a", "ab", "a"});
  EXPECT_EQ(sorted(s, 'A'), (std::vector<std::string>{"", "a", "a", "ab", "b"}));
  EXPECT_EQ(sorted(s, 'D'), (std::vector<std::string>{"b", "ab", "a", "a", ""}));
}

// 'B' is 0x42 and 'a' is 0x61, so bytewise order puts "B" first and ignoring case puts "a" first.
// With neither flag set, the parameter decides.
TEST_F(StrBucket, FoldCaseFromFlagsAndParameter) {
  Strs s({"B", "a"});
  EXPECT_EQ(sorted(s, 'A', 0x100), (std::vector<std::string>{"B", "a"}));
  EXPECT_EQ(sorted(s, 'A', 0x300), (std::vector<std::string>{"B", "a"}));  // binary wins
  EXPECT_EQ(sorted(s, 'A', 0x200), (std::vector<std::string>{"a", "B"}));
  host.ini.set(INI_GLOBAL_STR_CASE_SENSITIVE, 1);
  EXPECT_EQ(sorted(s, 'A', 0), (std::vector<std::string>{"B", "a"}));
  host.ini.set(INI_GLOBAL_STR_CASE_SENSITIVE, 0);
  EXPECT_EQ(sorted(s, 'A', 0), (std::vector<std::string>{"a", "B"}));
}

TEST_F(StrBucket, BlankCountsOrderStringsThatEndTogether) {
  std::vector<std::string> t(600, "x");
  std::vector<udint4> bl(600);
  // Each count occurs 200 times, so sorted position k must hold k / 200: position 450 has count 2.
  // Descending it is 2 - k / 200.
  const udint4 cycle[] = {0, 2, 1};
  for (size_t i = 0; i < 600; i++) bl[i] = cycle[i % 3];
  Strs s(t, bl);
  auto rows = run(2, s.cells, 'A', 1, sort2_cmp_simple_str_with_blank, 0x100);
  for (size_t k = 0; k < 600; k++) ASSERT_EQ(bl[rows[k]], k / 200) << k;
  // Stable within a blank count (the counting sort takes them).
  for (size_t k = 1; k < 600; k++) {
    if (bl[rows[k]] == bl[rows[k - 1]]) {
      ASSERT_LT(rows[k - 1], rows[k]);
    }
  }
  rows = run(2, s.cells, 'D', 1, sort2_cmp_simple_str_with_blank, 0x100);
  for (size_t k = 0; k < 600; k++) ASSERT_EQ(bl[rows[k]], 2 - k / 200) << k;
}

// Which strings the comparator sees shows the path a bucket takes: more than
// 500 rows recurse byte-wise (later compares only inside level-1 buckets),
// 500 or fewer go to the comparator sort, and one holding 80 % of its level
// to the quick sort.
TEST_F(StrBucket, BucketSizeThresholds) {
  // Static, so that the lambda below needs no capture and still converts to a plain comparator
  // pointer.
  static std::set<char> compared;
  auto spy = [](rt_env *s, const void *l, const void *r, udint2 f) -> sdint4 {
    // Pairs that differ in the second byte were not split by a level-1 pass.
    const colstr *a = (const colstr *)l, *b = (const colstr *)r;
    if (a->len > 1 && b->len > 1 && a->data[1] != b->data[1]) compared.insert((char)a->data[0]);
    return sort2_cmp_simple_str(s, l, r, f);
  };
  // Builds n distinct strings of three bytes: i = 450 gives c, 0x21 + 50 and 0x21 + 2. The second
  // byte takes up to 200 values, so splitting 501 strings on it leaves at most three together.
  auto make = [](char c, int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; i++) {
      std::string s(1, c);
      s += (char)(0x21 + i % 200);  // above the blank: the tail rule agrees
      s += (char)(0x21 + i / 200);
      v.push_back(s);
    }
    return v;
  };
  // In the first case 'a' holds 501 of 1201 rows, about 42 %, so only the row limit matters. In
  // the second, 900 rows exceed that limit too, but the share of 90 % takes precedence.
  struct Case {
    int na, nb, nc;
    std::set<char> want;
  } cases[] = {
      {501, 500, 200, {'b', 'c'}},  // 'a' recursed, 'b' at 500 compared
      {900, 100, 0, {'a', 'b'}},    // 'a' holds 90 %: quick sort
  };
  for (auto &c : cases) {
    std::vector<std::string> all = make('a', c.na), b = make('b', c.nb), cc = make('c', c.nc);
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), cc.begin(), cc.end());
    std::shuffle(all.begin(), all.end(), std::mt19937(2));
    Strs s(all);
    // The set is static and would otherwise keep letters from the previous case.
    compared.clear();
    auto got = sorted(s, 'A', 0x100, spy);
    EXPECT_EQ(compared, c.want) << c.na;
    std::vector<std::string> want = all;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

TEST_F(StrBucket, RandomStringsAgainstBytewiseOrder) {
  std::mt19937 rng(9);
  for (udint4 n : {2u, 50u, 700u, 5000u}) {
    for (char dir : {'A', 'D'}) {
      std::vector<std::string> t(n);
      for (auto &s : t) {
        size_t len = rng() % 24;
        // Long shared prefixes reach the deep levels and the quick sort.
        s = std::string(rng() % 2 ? rng() % 22 : 0, 'p');
        for (size_t i = s.size(); i < len; i++) s += (char)('a' + rng() % 3);
      }
      Strs s(t);
      auto got = sorted(s, dir);
      std::vector<std::string> want = t;
      std::sort(want.begin(), want.end());
      // Reversing is good enough here, since equal strings cannot be told apart by their text.
      if (dir == 'D') std::reverse(want.begin(), want.end());
      EXPECT_EQ(got, want) << n << dir;
    }
  }
}

// Unlike the integer sort, this one returns no bitmap for two keys; it reorders the items instead.
// Both the row and the cell pointer must move: the first item is row 1, "a", with that row's cell.
TEST_F(StrBucket, RebuildsItemsForALaterKey) {
  Strs s({"c", "a", "b"});
  OneCol c(2, s.cells.data());
  bdta3_sort_args a{};
  char dir = 'A';
  bdta3_sort_args_init(&a, &c.b, &c.key, nullptr, sort2_cmp_simple_str, &dir, 0x100, 2);
  auto it = items_of(s.cells);
  std::vector<udint4> rows(3);
  ASSERT_EQ(bdta3_bucket_sort_col(ctx(), mem, &a, 3, it.data(), 0, rows.data(), 0), 0);
  EXPECT_EQ(a.same_bits, nullptr);
  EXPECT_EQ(rows_of(it), (std::vector<udint4>{1, 2, 0}));
  EXPECT_EQ(it[0].cell, &s.cells[1]);
}

TEST_F(StrBucket, ScratchGrowthFailureDeclines) {
  std::vector<std::string> t;
  for (int i = 0; i < 40; i++) t.push_back(std::string("k") + (char)('a' + i % 7));
  Strs s(t);
  // TearDown also checks that the node array obtained before the failure was released.
  mem.fail_nth(2);  // the scratch area after the node array
  sdint4 rc = 0;
  run(2, s.cells, 'A', 1, sort2_cmp_simple_str, 0x100, &rc);
  EXPECT_EQ(rc, BDTA3_EC_OUT_OF_MEMORY);
}

}  // namespace
