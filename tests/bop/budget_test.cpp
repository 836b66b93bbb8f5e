// Hash-join and hash-aggregation budgets: the strict limit test, the two
// counters, clamped releases, refused amounts, contention and a dead owner.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bop/hc_budget.h"
#include "err/elog.h"

namespace {

// Exercises the join and aggregation budgets through their global calls and, in the last test,
// through structures the test places in shared memory. The join budget has two counters, picked by
// flag 0 or 1, which draw on one common limit; the aggregation budget has a single counter.
// Budgets brackets a test with the init and destroy calls, so every reservation in its scope
// starts from empty counters. Log collects elog records as text in a static list, which lets a
// hook without captures reach them.
struct Log {
  Log() {
    lines().clear();
    elog_set_line_hook([](sdint4 level, const char *l,
                          void *) { lines().push_back(std::to_string(level) + " " + l); },
                       nullptr);
  }
  ~Log() { elog_set_line_hook(nullptr, nullptr); }
  static std::vector<std::string> &lines() {
    static std::vector<std::string> v;
    return v;
  }
};

// Each test sets the budgets up and tears them down.
struct Budgets {
  // Success is reported differently by the two families: join init and destroy return 0,
  // aggregation init and destroy return 1. The checks are EXPECT because a fatal gtest assertion
  // cannot be used in a constructor or destructor.
  explicit Budgets(udint4 hj = 100, udint4 hagr = 100) {
    EXPECT_EQ(hc_init_hj_buf(hj), 0);
    EXPECT_EQ(hc_init_hagr_buf(hagr), 1);
  }
  ~Budgets() {
    EXPECT_EQ(hc_destroy_hj_buf(), 0);
    EXPECT_EQ(hc_destroy_hagr_buf(), 1);
  }
  // The getter fills both counters at once, so a caller that wants one still passes two addresses.
  static double first() {
    double a, b;
    hc_get_global_hj_used_size(&a, &b);
    return a;
  }
  static double second() {
    double a, b;
    hc_get_global_hj_used_size(&a, &b);
    return b;
  }
};

// A request passes when the sum of both counters and the amount stays strictly below the limit:
// 99.5 < 100 is granted, exactly 100.0 is not.
TEST(HcBudget, StrictLimitAndTwoCounters) {
  Budgets b;
  EXPECT_EQ(hc_alloc_global_hj_buf(0, 100.0), 0);
  EXPECT_EQ(hc_alloc_global_hj_buf(0, 99.5), 1);
  hc_free_global_hj_buf(0, 99.5);
  ASSERT_EQ(hc_alloc_global_hj_buf(0, 60.0), 1);
  ASSERT_EQ(hc_alloc_global_hj_buf(1, 30.0), 1);
  EXPECT_EQ(hc_alloc_global_hj_buf(1, 9.9), 1);
  // 30.0 + 9.9 is a rounded floating-point sum, hence the tolerant comparison.
  EXPECT_DOUBLE_EQ(Budgets::second(), 39.9);
  // The counters share the limit: 60.0 + 39.9 + 0.2 is 100.1, refused although counter 0 alone
  // would have room. The refusal must leave counter 0 at 60.0.
  EXPECT_EQ(hc_alloc_global_hj_buf(0, 0.2), 0);
  EXPECT_EQ(Budgets::first(), 60.0);
  // 0.0 passes the same strict test.
  EXPECT_EQ(hc_alloc_global_hj_buf(0, 0.0), 1);
  hc_free_global_hj_buf(1, 39.9);
  hc_free_global_hj_buf(0, 60.0);
  ASSERT_EQ(hc_alloc_global_hj_buf(0, 50.0), 1);
  ASSERT_EQ(hc_alloc_global_hj_buf(1, 49.0), 1);
  hc_free_global_hj_buf(1, 49.0);
  // The total becomes 100 - 1e-9, just under the limit, which shows that the released 49.0 is
  // available to the other flag again.
  ASSERT_EQ(hc_alloc_global_hj_buf(0, 50.0 - 1e-9), 1);
  hc_free_global_hj_buf(0, 100.0 - 1e-9);  // back to 0
  hc_update_hj_buf(0);
  EXPECT_EQ(hc_alloc_global_hj_buf(0, 0.0), 0);  // at the limit
  // The aggregation budget: 0.0 is always granted.
  hc_update_hagr_buf(0);
  EXPECT_EQ(hc_alloc_global_hagr_buf(0.0), 1);
  EXPECT_EQ(hc_alloc_global_hagr_buf(0.5), 0);
}

TEST(HcBudget, ReleasesClampAtZero) {
  Budgets b;
  ASSERT_EQ(hc_alloc_global_hj_buf(0, 3.0), 1);
  // 3.0 - 5.0 would leave -2.0, and a negative counter would let later requests exceed the limit.
  hc_free_global_hj_buf(0, 5.0);
  EXPECT_EQ(Budgets::first(), 0.0);
  ASSERT_EQ(hc_alloc_global_hagr_buf(3.0), 1);
  hc_free_global_hagr_buf(5.0);
  EXPECT_EQ(hc_get_global_hagr_used_size(), 0.0);
}

// A release of 0.0 does not even lock: a held guard shows it.
TEST(HcBudget, ZeroReleaseDoesNotLock) {
  Budgets b;
  os_mutex2_enter(&global_hj_info.guard);
  os_mutex2_enter(&global_hagr_info.guard);
  hc_free_global_hj_buf(0, 0.0);
  hc_free_global_hj_buf(1, 0.0);
  hc_free_global_hagr_buf(0.0);
  // The aggregation grant of 0.0 also returns without its guard. No join request is made here,
  // since a join request of 0.0 is still compared with the limit.
  EXPECT_EQ(hc_alloc_global_hagr_buf(0.0), 1);
  // The guards are left before Budgets goes out of scope and destroys both budgets.
  os_mutex2_exit(&global_hagr_info.guard);
  os_mutex2_exit(&global_hj_info.guard);
}

TEST(HcBudget, BucketCostsAndReports) {
  Budgets b(2048, 2048);
  // 65536 buckets cost 1.0 here, 0.5 in the form ending in 5 and 0.25 in the form ending in 6.
  // These are exact binary fractions, so EXPECT_EQ on doubles is sound.
  ASSERT_EQ(hc_alloc_global_hj_buf_for_hash_table(65536), 1);
  EXPECT_EQ(Budgets::first(), 1.0);
  ASSERT_EQ(hc_alloc_global_hj_buf_for_hash_table5(65536), 1);
  EXPECT_EQ(Budgets::first(), 1.5);
  hc_free_global_hj_buf_for_hash_table(65536);
  hc_free_global_hj_buf_for_hash_table5(65536);
  EXPECT_EQ(Budgets::first(), 0.0);
  ASSERT_EQ(hc_alloc_global_hagr_buf_for_hash_table6(65536), 1);
  EXPECT_EQ(hc_get_global_hagr_used_size(), 0.25);
  hc_free_global_hagr_buf_for_hash_table6(65536);
  EXPECT_EQ(hc_get_global_hagr_used_size(), 0.0);

  ASSERT_EQ(hc_alloc_global_hj_buf(0, 10.7), 1);
  ASSERT_EQ(hc_alloc_global_hj_buf(1, 50.0), 1);
  sdint4 limit = 0, used = 0;
  // The report truncates to whole units and covers counter 0 alone: 10.7 gives 10, and the 50.0
  // held under flag 1 does not appear.
  hc_get_global_hj_info(&limit, &used);
  EXPECT_EQ(limit, 2048);
  EXPECT_EQ(used, 10);
  ASSERT_EQ(hc_alloc_global_hagr_buf(7.9), 1);
  hc_get_global_hagr_info(&limit, &used);
  EXPECT_EQ(limit, 2048);
  EXPECT_EQ(used, 7);
}

TEST(HcBudget, LoweredLimitRefusesUntilReleased) {
  Budgets b;
  ASSERT_EQ(hc_alloc_global_hj_buf(0, 80.0), 1);
  // Lowering the limit leaves the 80.0 already held untouched. 80 + 1 is not below 50, so requests
  // fail until the release brings the counter to 40, where 41 < 50 passes.
  EXPECT_EQ(hc_update_hj_buf(50), 0);
  EXPECT_EQ(Budgets::first(), 80.0);
  EXPECT_EQ(hc_alloc_global_hj_buf(0, 1.0), 0);
  hc_free_global_hj_buf(0, 40.0);
  EXPECT_EQ(hc_alloc_global_hj_buf(0, 1.0), 1);
  ASSERT_EQ(hc_alloc_global_hagr_buf(80.0), 1);
  EXPECT_EQ(hc_update_hagr_buf(50), 0);
  EXPECT_EQ(hc_alloc_global_hagr_buf(1.0), 0);
}

// NaN, infinite and negative amounts are refused: a NaN release would
// poison a counter and a negative request would drive it below 0.
TEST(HcBudget, BadAmountsAreRefused) {
  Budgets b;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Both budgets start at 10.0 rather than 0, so that a release wrongly applied is not hidden by
  // the clamp at 0.
  ASSERT_EQ(hc_alloc_global_hj_buf(0, 10.0), 1);
  ASSERT_EQ(hc_alloc_global_hagr_buf(10.0), 1);
  // 10.0 + -1e-300 rounds back to 10.0, so for that amount the counters could not reveal a wrong
  // grant; the return value does.
  for (double bad : {nan, inf, -inf, -1.0, -1e-300}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(hc_alloc_global_hj_buf(0, bad), 0);
    EXPECT_EQ(hc_alloc_global_hj_buf(1, bad), 0);
    EXPECT_EQ(hc_alloc_global_hagr_buf(bad), 0);
    hc_free_global_hj_buf(0, bad);
    hc_free_global_hj_buf(1, bad);
    hc_free_global_hagr_buf(bad);
    EXPECT_EQ(Budgets::first(), 10.0);
    EXPECT_EQ(Budgets::second(), 0.0);
    EXPECT_EQ(hc_get_global_hagr_used_size(), 10.0);
  }
  // 10 + 89 is 99, below 100. With a NaN counter the comparison would be false and the request
  // refused.
  EXPECT_EQ(hc_alloc_global_hj_buf(0, 89.0), 1);  // the budget still works
}

// Eight threads reserve and release at random; amounts are multiples of
// 1/8 so that the sums are exact and the counters must end at 0.
TEST(HcBudget, ContendedCountersStayWithinTheLimit) {
  Budgets b(64, 64);
  std::atomic<int> over{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; t++)
    ts.emplace_back([t, &over] {
      std::mt19937 rng(t);
      // Pairs of counter and amount this thread still owes; 2 stands for the aggregation budget, 0
      // and 1 are the join flags.
      std::vector<std::pair<int, double>> held;
      for (int i = 0; i < 4000; i++) {
        if (held.empty() || rng() % 2) {
          int flag = (int)(rng() % 2);
          double mb = (double)(rng() % 80) / 8.0;
          if (hc_alloc_global_hj_buf(flag, mb)) held.push_back({flag, mb});
          if (hc_alloc_global_hagr_buf(mb)) held.push_back({2, mb});
          double a, s;
          hc_get_global_hj_used_size(&a, &s);
          // Grants keep each total strictly below 64, so reaching 64 already counts as a breach.
          // Breaches go to an atomic and are asserted once after the join.
          if (a + s >= 64.0 || hc_get_global_hagr_used_size() >= 64.0) over++;
        } else {
          auto [flag, mb] = held.back();
          held.pop_back();
          flag == 2 ? hc_free_global_hagr_buf(mb) : hc_free_global_hj_buf(flag, mb);
        }
      }
      // What is still held must be given back, or the final checks for 0.0 would fail.
      for (auto [flag, mb] : held)
        flag == 2 ? hc_free_global_hagr_buf(mb) : hc_free_global_hj_buf(flag, mb);
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(over.load(), 0);
  EXPECT_EQ(Budgets::first(), 0.0);
  EXPECT_EQ(Budgets::second(), 0.0);
  EXPECT_EQ(hc_get_global_hagr_used_size(), 0.0);
}

// A child process dies holding the guard of a budget in shared memory; the
// parent's next reservation recovers the mutex (EOWNERDEAD, logged) and
// goes on.
TEST(HcBudget, DeadOwnerIsRecovered) {
  // The mapping is shared so that the child's lock and its write to used are seen by the parent;
  // private pages would be copied at the fork.
  void *m = mmap(nullptr, sizeof(hc_hj_info) + sizeof(hc_hagr_info), PROT_READ | PROT_WRITE,
                 MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  auto *hj = new (m) hc_hj_info{};
  auto *hagr = new (hj + 1) hc_hagr_info{};
  hj->limit = hagr->limit = 10.0;
  os_mutex2_create(&hj->guard);
  os_mutex2_create(&hagr->guard);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    os_mutex2_enter(&hj->guard);
    os_mutex2_enter(&hagr->guard);
    hj->used = 1.0;  // mid-update when killed
    // SIGKILL cannot be caught, so nothing in the child gets to unlock the guards.
    raise(SIGKILL);
    _exit(0);
  }
  int st = 0;
  // The parent waits first, so that the owner is certainly dead when the guards are entered.
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(st));
  Log log;
  EXPECT_EQ(hc_hj_reserve(hj, 0, 2.0), 1);
  // Recovery does not undo the dead child's write: its 1.0 stays and 2.0 is added.
  EXPECT_EQ(hj->used, 3.0);
  EXPECT_EQ(hc_hagr_reserve(hagr, 2.0), 1);
  // One record for each of the two guards.
  ASSERT_EQ(Log::lines().size(), 2u);
  EXPECT_EQ(Log::lines()[0], "2 os_mutex2_enter return EOWNERDEAD");
  // Consistent again: no further record.
  hc_hj_release(hj, 0, 3.0);
  EXPECT_EQ(Log::lines().size(), 2u);
  EXPECT_EQ(hj->used, 0.0);
  os_mutex2_free(&hj->guard);
  os_mutex2_free(&hagr->guard);
  munmap(m, sizeof(hc_hj_info) + sizeof(hc_hagr_info));
}

}  // namespace
