/*
 * These tests drive a table of service entries, each holding a server list, one status byte per
 * server and a creation time, plus a seed counter that is shared between threads. The fixture
 * gives each test a fresh state whose clock reads a settable variable, so ageing is tested without
 * waiting. Adding, finding and destroying entries happens inside the lock, while status, reset and
 * seed calls are made outside it. The last test repeats the main steps through the module-level
 * calls, which need a state attached first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "pub/utl_hash.h"
#include "zql/src/core/zql_svc.h"
#include "zql/src/types/zql_types_int.h"

namespace {

sdint8 g_now = 1000;
sdint8 fake_clock() { return g_now; }

// The zeroed struct and the copy limit of one byte less than the buffer keep host terminated even
// when the name is too long.
ip_info ip(const char *host, udint2 port) {
  ip_info e = {};
  strncpy(e.host, host, sizeof(e.host) - 1);
  e.port = port;
  return e;
}

class SvcState : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zql_svc_state_init(&st_), 70000);
    // Set after init so that init cannot replace the fake clock; g_now is reset too because the
    // age test moves it.
    st_.clock_sec = fake_clock;
    g_now = 1000;
  }
  void TearDown() override { zql_svc_state_deinit(&st_); }

  // Adds and looks up under one lock hold, so the pointer returned is the entry this name has
  // after the add, whether new or already there.
  svc_ele *add_locked(const char *name, const zql_svc_addr_view &v) {
    os_mutex2_enter(&st_.lock);
    EXPECT_EQ(zql_svc_add_ele(&st_, name, &v), 70000);
    svc_ele *e = zql_svc_find_ele(&st_, name);
    os_mutex2_exit(&st_.lock);
    return e;
  }

  zql_svc_state st_;
  std::vector<ip_info> addrs_ = {ip("db1.example", 5236), ip("db2.example", 5236),
                                 ip("10.0.0.3", 5237)};
  // Points into addrs_, so addrs_ has to be declared, and thus constructed, before it.
  zql_svc_addr_view view_ = {"SVC1", addrs_.data(), 3};
};

TEST_F(SvcState, ValidWhileEntriesMatchAndYoungerThanTwentySeconds) {
  svc_ele *e = add_locked("SVC1", view_);
  ASSERT_NE(e, nullptr);
  std::vector<ip_info> upper = {ip("DB1.EXAMPLE", 5236), ip("Db2.Example", 5236),
                                ip("10.0.0.3", 5237)};
  std::vector<ip_info> port = {ip("db1.example", 5236), ip("db2.example", 5236),
                               ip("10.0.0.3", 5238)};
  std::vector<ip_info> host = {ip("db1.example", 5236), ip("db3.example", 5236),
                               ip("10.0.0.3", 5237)};
  std::vector<ip_info> order = {ip("db2.example", 5236), ip("db1.example", 5236),
                                ip("10.0.0.3", 5237)};
  // The entry was created at 1000, so age 20 sets the clock to 1020 and is still valid, while 1021
  // is not. An age of -1 gives 999, before the creation time, and is refused as well.
  struct Case {
    const char *what;
    sdint8 age;
    const std::vector<ip_info> *list;
    udint4 count;
    bool valid;
  } cases[] = {
      {"same, new", 0, &addrs_, 3, true},          {"same, 20 s", 20, &addrs_, 3, true},
      {"same, 21 s", 21, &addrs_, 3, false},       {"clock went back", -1, &addrs_, 3, false},
      {"hosts in other case", 5, &upper, 3, true}, {"other port", 5, &port, 3, false},
      {"other host", 5, &host, 3, false},          {"other order", 5, &order, 3, false},
      {"fewer entries", 5, &addrs_, 2, false},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    g_now = 1000 + k.age;
    zql_svc_addr_view v = {"SVC1", k.list->data(), k.count};
    EXPECT_EQ(zql_svc_ele_is_valid(&st_, e, &v) != 0, k.valid);
  }
}

TEST_F(SvcState, PlacedByTheFoldRuleAndAddedOnce) {
  svc_ele *e = add_locked("Svc1", view_);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(st_.hash->n_cells, 101u);  // the prime cell count for about 100
  // The cell comes from the name's fold, XORed with a constant and reduced modulo the cell count.
  // The entry must be the first node in that cell.
  udint4 cell = (kx_hash_get_fold("Svc1") ^ 0x62946a4fu) % st_.hash->n_cells;
  EXPECT_EQ(hash_get_nth_cell(st_.hash, cell)->node, e);
  EXPECT_EQ(e->count, 3u);
  EXPECT_EQ(std::count(e->stats, e->stats + 3, 0), 3);
  EXPECT_EQ(e->create_time, 1000);
  // present already (names without case): nothing new
  std::vector<ip_info> other = {ip("x", 1)};
  zql_svc_addr_view v = {"SVC1", other.data(), 1};
  // The second add still returns 70000 but leaves the old entry, with its three servers, instead
  // of taking the one-server list.
  EXPECT_EQ(add_locked("SVC1", v), e);
  EXPECT_EQ(e->count, 3u);
  os_mutex2_enter(&st_.lock);
  zql_svc_destory_ele(&st_, e, e->fold);
  EXPECT_EQ(zql_svc_find_ele(&st_, "SVC1"), nullptr);
  os_mutex2_exit(&st_.lock);
}

TEST_F(SvcState, StatusBytesAndReset) {
  svc_ele *e = add_locked("SVC1", view_);
  ASSERT_NE(e, nullptr);
  ip_info db2 = ip("DB2.example", 5236), db3 = ip("10.0.0.3", 5237), none = ip("db9", 1);
  // The cases run in order on one entry, so each expected array builds on the previous one: the
  // third clears only db2, turning 0,1,1 into 0,0,1. The position is only a hint; the host,
  // compared without case, decides which byte changes.
  struct Case {
    udint4 pos;
    const ip_info *who;
    udbyte status;
    sdint4 set;
    std::vector<udbyte> stats;
  } cases[] = {
      {1, &db2, 1, 1, {0, 1, 0}},   // at its position
      {0, &db3, 1, 1, {0, 1, 1}},   // a stale position: found by search
      {7, &db2, 0, 1, {0, 0, 1}},   // a position past the end
      {0, &none, 1, 0, {0, 0, 1}},  // not a server of the service
  };
  for (const auto &k : cases) {
    EXPECT_EQ(zql_svc_set_stat(&st_, &view_, k.pos, k.who, k.status), k.set);
    EXPECT_EQ(std::vector<udbyte>(e->stats, e->stats + 3), k.stats);
  }
  zql_svc_addr_view unknown = {"NOSVC", addrs_.data(), 3};
  EXPECT_EQ(zql_svc_set_stat(&st_, &unknown, 0, &addrs_[0], 1), 0);
  // Sets every byte first, so the reset has to clear all three to pass.
  memset(e->stats, 1, 3);
  EXPECT_EQ(zql_svc_reset_ele_stat(&st_, "svc1"), 1);
  EXPECT_EQ(std::vector<udbyte>(e->stats, e->stats + 3), std::vector<udbyte>(3, 0));
  EXPECT_EQ(zql_svc_reset_ele_stat(&st_, "NOSVC"), 0);
}

TEST_F(SvcState, SeedRandomFirstThenOneMorePerCall) {
  udint4 s = zql_svc_get_ip_seed(&st_);
  EXPECT_EQ(zql_svc_get_ip_seed(&st_), s + 1);
  EXPECT_EQ(zql_svc_get_ip_seed(&st_), s + 2);
  // fresh states start at random places
  std::set<udint4> firsts = {s};
  for (int i = 0; i < 3; ++i) {
    zql_svc_state other;
    ASSERT_EQ(zql_svc_state_init(&other), 70000);
    firsts.insert(zql_svc_get_ip_seed(&other));
    zql_svc_state_deinit(&other);
  }
  // Random starts may coincide, so this fails only if all four are equal.
  EXPECT_GT(firsts.size(), 1u);
}

TEST_F(SvcState, ConcurrentSeedsAreDistinctAndConsecutive) {
  constexpr int kThreads = 4, kCalls = 2000;
  std::vector<std::vector<udint4>> got(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      // Each thread appends only to its own vector, so the seed call is the only state they
      // contend for.
      for (int i = 0; i < kCalls; ++i) got[t].push_back(zql_svc_get_ip_seed(&st_));
    });
  for (auto &t : ts) t.join();
  std::vector<udint4> all;
  for (auto &g : got) all.insert(all.end(), g.begin(), g.end());
  std::set<udint4> uniq(all.begin(), all.end());
  EXPECT_EQ(uniq.size(), all.size());
  // one random start, then every value after it once (wrapping is fine)
  udint4 first = zql_svc_get_ip_seed(&st_) - (udint4)all.size();
  for (udint4 i = 0; i < all.size(); ++i) EXPECT_EQ(uniq.count(first + i), 1u) << i;
}

TEST_F(SvcState, ModuleCallsWorkOnTheAttachedState) {
  // Expects that nothing is attached, which also relies on the detach at the end of this test when
  // it is repeated in one process.
  EXPECT_EQ(zql_mdl_add_svc_ele("S", &view_), -70000);  // no state yet
  EXPECT_EQ(zql_mdl_get_svc_hash(), nullptr);
  zql_svc_state_attach(&st_);
  EXPECT_EQ(zql_mdl_get_svc_hash(), st_.hash);
  zql_mdl_svc_enter();
  EXPECT_EQ(zql_mdl_add_svc_ele("SVC1", &view_), 70000);
  svc_ele *e = zql_svc_find_ele(&st_, "SVC1");
  zql_mdl_svc_exit();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(zql_mdl_svc_set_stat(&view_, 2, &addrs_[2], 1), 1);
  EXPECT_EQ(e->stats[2], 1);
  EXPECT_EQ(zql_mdl_reset_svc_ele_stat("SVC1"), 1);
  EXPECT_EQ(e->stats[2], 0);
  udint4 s = zql_mdl_get_svc_ip_seed();
  EXPECT_EQ(zql_mdl_get_svc_ip_seed(), s + 1);
  zql_mdl_svc_enter();
  zql_mdl_destory_svc_ele(e, e->fold);
  EXPECT_EQ(zql_svc_find_ele(&st_, "SVC1"), nullptr);
  zql_mdl_svc_exit();
  // Detach before TearDown deinitialises st_, so the module calls are not left with a dead state.
  zql_svc_state_attach(nullptr);
}

}  // namespace
