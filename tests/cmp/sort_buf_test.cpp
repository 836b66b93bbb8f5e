// The sort-memory budget, binary searches and the integer heap sorts.
#include "bdta/sort_buf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "bdta/dta_cmp_val.h"
#include "bdta/sort2_cmp.h"
#include "cmp_fixture.h"
#include "cmp_ref_types.h"
#include "op/nstr.h"

using namespace cmpt;

namespace {

#include "cmp_ref.inc"

// Tests the process-wide sort-memory budget, two binary searches over arrays and pointer arrays,
// and heap sorts that move payloads along with their keys. The Budget fixture opens the budget
// with a limit of 100 before each test and closes it afterwards, so no reservation carries over;
// its used() subtracts from that 100 and is meaningful only while the limit is unchanged. The
// search tests compare positions with recorded vectors, fixed values or std::lower_bound, and also
// cover comparators that fail or return wide results. The heap tests derive payloads from keys, so
// a lost pairing shows after sorting.
class Budget : public ::testing::Test {
 protected:
  void SetUp() override { sort_init_global_sort_buf(100); }
  void TearDown() override { sort_deinit_global_sort_buf(); }
  double used() { return 100 - sort_get_global_sort_buf_free_size(); }
};

TEST_F(Budget, StrictlyBelowTheLimit) {
  // A request is granted only if the new total stays below the limit, so all 100 is refused while
  // 99.5 fits. At 99.5 a request for 0 still passes, but 0.5 more would reach 100 exactly.
  EXPECT_EQ(sort_alloc_global_sort_buf(100), 0);
  EXPECT_EQ(sort_alloc_global_sort_buf(99.5), 1);
  EXPECT_EQ(sort_alloc_global_sort_buf(0), 1);
  EXPECT_EQ(sort_alloc_global_sort_buf(0.5), 0);
  EXPECT_DOUBLE_EQ(sort_get_global_sort_buf_free_size(), 0.5);
  sdint4 total = -1, u = -1;
  sort_get_global_sort_buf_used_info(&total, &u);
  EXPECT_EQ(total, 100);
  // The integer report drops the fraction: 99.5 in use is given as 99.
  EXPECT_EQ(u, 99);
  sort_free_global_sort_buf(99.5);
  EXPECT_DOUBLE_EQ(used(), 0);
}

TEST_F(Budget, OverReleaseStaysAtZeroAndLoweredLimitRefuses) {
  EXPECT_EQ(sort_alloc_global_sort_buf(10), 1);
  // Giving back 25 with 10 in use stops at 0. Were it to go to -15, the free size would read 115
  // and later requests could pass the limit.
  sort_free_global_sort_buf(25);
  EXPECT_DOUBLE_EQ(sort_get_global_sort_buf_free_size(), 100);
  sort_free_global_sort_buf(0);
  EXPECT_EQ(sort_alloc_global_sort_buf(50), 1);
  // Lowering the limit leaves existing reservations alone, so 50 in use against 10 gives -40 free.
  // Until enough is returned even a request for 0 is refused.
  sort_update_global_sort_buf(10);
  EXPECT_DOUBLE_EQ(sort_get_global_sort_buf_free_size(), -40);
  EXPECT_EQ(sort_alloc_global_sort_buf(0), 0);
  sort_free_global_sort_buf(40);
  EXPECT_EQ(sort_alloc_global_sort_buf(0), 0);  // used 10: not below 10
  // One more returned leaves 9 in use, and 9.5 is below 10.
  sort_free_global_sort_buf(1);
  EXPECT_EQ(sort_alloc_global_sort_buf(0.5), 1);
}

// Eight threads reserve and give back at random; the limit is never passed
// together and everything given back leaves 0 used.
TEST_F(Budget, EightThreadsEndAtZero) {
  std::atomic<double> held_max{0};
  std::atomic<long> held_now{0};  // in half megabytes
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; t++) {
    ts.emplace_back([t, &held_now, &held_max] {
      // Each thread has its own seed, so its draws repeat between runs, though the interleaving
      // and the grants do not.
      std::mt19937 rng(57 + t);
      std::vector<double> mine;
      for (int i = 0; i < 4000; i++) {
        if (!mine.empty() && (rng() & 1)) {
          size_t k = rng() % mine.size();
          double mb = mine[k];
          mine.erase(mine.begin() + (long)k);
          // The counter drops before the budget gets the memory back, and below it rises only
          // after a grant. In the other order another thread could take the returned memory while
          // it was still counted here, and the sum would look too high.
          held_now -= (long)(mb * 2);
          sort_free_global_sort_buf(mb);
        } else {
          double mb = (double)(rng() % 9) / 2;  // 0 to 4 MB in halves
          if (sort_alloc_global_sort_buf(mb)) {
            mine.push_back(mb);
            long now = held_now += (long)(mb * 2);
            double seen = held_max.load();
            // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends
            // once this total is stored or another thread has stored one at least as high.
            while (now / 2.0 > seen && !held_max.compare_exchange_weak(seen, now / 2.0)) {
            }
          }
        }
      }
      // Whatever a thread still holds must go back before it ends, or the totals after the join
      // would not be 0.
      for (double mb : mine) {
        held_now -= (long)(mb * 2);
        sort_free_global_sort_buf(mb);
      }
    });
  }
  for (auto &t : ts) t.join();
  // An exact result can be expected because all sizes are multiples of 0.5, which doubles add and
  // subtract without rounding.
  EXPECT_DOUBLE_EQ(sort_get_global_sort_buf_free_size(), 100);
  EXPECT_LT(held_max.load(), 100.0 + 4 * 8);  // the sampled total lags the budget
  EXPECT_EQ(held_now.load(), 0);
}

// ---- binary search ----------------------------------------------------------

sdint4 int_cmp(rt_env *s, const void *e, const void *k, udint2 f) {
  return sort2_cmp_simple_int(s, e, k, f);
}

TEST(Search, PositionsAgreeWithBisect) {
  for (auto &r : kRefSearch) {
    std::vector<sdint4> a(r.a.begin(), r.a.end());
    sdint4 key = r.key, found = -1;
    // The descriptor holds the comparator, the element size and the offset of the key inside the
    // element.
    search_desc d{int_cmp, 4, 0};
    sdint8 pos = search_binary_generic(nullptr, a.data(), &key, (sdint8)a.size(), &found, &d);
    EXPECT_EQ(pos, r.pos) << key;
    EXPECT_EQ(found, r.found) << key;
    // The second search takes an array of pointers to elements, so it needs no size or offset. The
    // pointers lead into a, which must not be resized while they are in use.
    std::vector<void *> ptrs;
    for (auto &x : a) ptrs.push_back(&x);
    found = -1;
    pos = search_binary_generic_pnt_arr(nullptr, ptrs.data(), &key, (sdint8)a.size(), &found,
                                        int_cmp);
    EXPECT_EQ(pos, r.pos) << key;
    EXPECT_EQ(found, r.found);
  }
}

// Elements of 12 bytes with the key at offset 4, through a typed-value
// comparator (the element is a dop_int at offset 4).
TEST(Search, StrideAndOffset) {
  struct El {
    sdint4 pad;
    dop_int v;
  } els[4] = {{0, di(1)}, {0, di(5)}, {0, di(9)}, {0, di(13)}};
  dop_int key = di(9);
  sdint4 found = 0;
  // The search must step by sizeof(El) and then add 4: the matching key 9 of element 2 starts at
  // byte 2 * 12 + 4 = 28.
  search_desc d{reinterpret_cast<search_cmp_fun>(dta_cmp_int), sizeof(El), 4};
  EXPECT_EQ(search_binary_generic(nullptr, els, &key, 4, &found, &d), 2);
  EXPECT_EQ(found, 1);
}

// The comparator is a plain function pointer that cannot carry state, so the calls are counted in
// a global, which the test resets first.
sdint4 g_calls;
sdint4 answers_2(rt_env *, const void *, const void *, udint2) {
  g_calls++;
  return 2;
}
sdint4 str_cmp(rt_env *s, const void *e, const void *k, udint2 f) {
  return nstr_cmp(s, static_cast<const dop_str *>(e), static_cast<const dop_str *>(k), f);
}
sdint4 wide(rt_env *s, const void *e, const void *k, udint2 f) {
  return sort2_cmp_simple_int(s, e, k, f) * 7;  // 7, 0 or -7
}

// F15: a failed compare (2) ends the search as not found, with the code
// pushed; other results count by their sign.
TEST(Search, FailedCompareEndsTheSearch) {
  testsupport::TestHost host;
  // found starts at 7, which neither outcome writes, so a search that left it untouched would be
  // noticed.
  sdint4 a[4] = {1, 5, 9, 13}, key = 9, found = 7;
  g_calls = 0;
  search_desc d{answers_2, 4, 0};
  EXPECT_EQ(search_binary_generic(host.env(), a, &key, 4, &found, &d), 0);
  EXPECT_EQ(found, 0);
  // One call shows that the search stops at the first failure and does not go on probing.
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(host.top_code(), SEARCH_EC_CMP_FAILED);
  EXPECT_EQ(host.top_loc(), "search_binary_generic");
  // A NULL in a string array: nstr_cmp answers 2 there.
  Str s0("a"), s1("b", 0, DOP_STATE_NULL), s2("c");
  void *ps[3] = {&s0.v, &s1.v, &s2.v};
  Str k("b");
  found = 7;
  // Clearing the earlier error ensures that the location checked next was pushed by the second
  // search.
  host.clear_errors();
  EXPECT_EQ(search_binary_generic_pnt_arr(host.env(), ps, &k.v, 3, &found, str_cmp), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(host.top_loc(), "search_binary_generic_pnt_arr");
  d.cmp = wide;
  // The keys cover before the first element, an exact hit, a gap and past the end, with positions
  // 0, 2, 3 and 4.
  for (sdint4 k2 : {0, 9, 10, 20}) {
    key = k2;
    sdint8 want = std::lower_bound(a, a + 4, k2) - a;
    EXPECT_EQ(search_binary_generic(nullptr, a, &key, 4, &found, &d), want);
  }
}

// ---- heaps ------------------------------------------------------------------

TEST(Heap, UnsignedKeysCarryTheirPayloads) {
  // The payload comes first in each initializer and the key second. The key 0xFFFFFFFF must end up
  // last; read as signed it would be -1 and come first.
  sort2_heap_ent e[4] = {{30, 3}, {10, 1}, {99, 0xFFFFFFFFu}, {20, 2}};
  sort2_heap_ulint(4, e);
  const udint4 keys[4] = {1, 2, 3, 0xFFFFFFFFu}, pay[4] = {10, 20, 30, 99};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(e[i].key, keys[i]);
    EXPECT_EQ(e[i].payload, pay[i]);
  }
  std::mt19937 rng(5);
  // Sizes 0 and 1 leave nothing to sort, and 256 entries over 50 possible keys are sure to hold
  // duplicates.
  for (udint4 n : {0u, 1u, 2u, 3u, 17u, 256u}) {
    std::vector<udint4> k(n);
    std::vector<sdint4> p1(n), p2(n);
    for (udint4 i = 0; i < n; i++) {
      k[i] = rng() % 50;
      // Both payloads are computed from the key, so the pairing can be checked after sorting
      // without knowing how equal keys were arranged.
      p1[i] = (sdint4)k[i] * 3;
      p2[i] = -(sdint4)k[i];
    }
    // The copies are taken before the first sort, so both variants start from the same unsorted
    // input.
    auto k2 = k;
    auto q1 = p1;
    sort2_heap_ulint_ex3(n, k.data(), p1.data(), p2.data());
    sort2_heap_ulint_ex2(n, k2.data(), q1.data());
    EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
    EXPECT_EQ(k, k2);
    for (udint4 i = 0; i < n; i++) {
      EXPECT_EQ(p1[i], (sdint4)k[i] * 3);
      EXPECT_EQ(p2[i], -(sdint4)k[i]);
      EXPECT_EQ(q1[i], (sdint4)k2[i] * 3);
    }
  }
}

TEST(Heap, Int64Descending) {
  sdint8 v[3] = {-1, 5, 0};
  sort2_heap_lint64(3, v);
  EXPECT_EQ(v[0], 5);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[2], -1);
  std::mt19937_64 rng(9);
  std::vector<sdint8> w(300);
  // The cast keeps all 64 bits, so negative and very large values both occur.
  for (auto &x : w) x = (sdint8)rng();
  auto h = w;
  sort2_build_heap((udint4)h.size(), h.data());
  // With std::greater, is_heap expects the smallest value at the root. That suits a descending
  // sort, where the smallest remaining value goes to the end each time.
  EXPECT_TRUE(std::is_heap(h.begin(), h.end(), std::greater<sdint8>()));
  sort2_heap_lint64((udint4)w.size(), w.data());
  EXPECT_TRUE(std::is_sorted(w.begin(), w.end(), std::greater<sdint8>()));
}

}  // namespace
