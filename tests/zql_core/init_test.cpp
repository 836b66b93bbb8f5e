// Start-up and shut-down: counting, order of the steps, SIGPIPE, and the
// cheap static initialiser.
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "crypto/cyt.h"
#include "pub/cpr.h"
#include "tests/support/fail_after.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/core/zql_trace.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"
#include "zql_fixture.h"

namespace {

using zqltest::CoreFixture;

std::mutex g_order_mu;
std::vector<std::string> g_order;
void note(const char *s) {
  std::lock_guard<std::mutex> g(g_order_mu);
  g_order.emplace_back(s);
}

// The start and stop of the layers above the core, which they store as
// the library loads, noted and then run.
zql_init_upper g_real;
void record_upper() {
  zql_init_upper *u = zql_init_upper_table();
  g_real = *u;
  u->fenc_init = []() -> sdint4 {
    note("zql_fenc_init");
    return g_real.fenc_init();
  };
  u->fenc_deinit = [] {
    note("zql_fenc_deinit");
    g_real.fenc_deinit();
  };
  u->tcp_detect_stop = [] {
    note("tcp_detect_stop");
    g_real.tcp_detect_stop();
  };
}
void restore_upper() { *zql_init_upper_table() = g_real; }

// Steps of the layers below are seen by what they leave: the crypto layer
// up and down again, the reliable-UDP record on the client's side; those
// of the layers above run in their place in the order.
TEST_F(CoreFixture, StepsRunInOrderAndShutDownReverses) {
  g_order.clear();
  record_upper();
  ASSERT_NE(g_real.fenc_init, nullptr) << "column encryption stored its start";
  ASSERT_NE(g_real.tcp_detect_stop, nullptr) << "the exchange stored its stop";
  ASSERT_EQ(zql_init(), 0);
  EXPECT_EQ(g_order, (std::vector<std::string>{"zql_fenc_init"}));
  EXPECT_EQ(cyt_get_g_cyt_inited(), 1);
  EXPECT_EQ(static_cast<const udbyte *>(zql_mdl_get_udp_info())[0], 1);
  g_order.clear();
  zql_deinit();
  EXPECT_EQ(g_order, (std::vector<std::string>{"tcp_detect_stop", "zql_fenc_deinit"}));
  EXPECT_EQ(cyt_get_g_cyt_inited(), 0);
  restore_upper();
}

TEST_F(CoreFixture, FailedStartUndoesAndReports) {
  g_order.clear();
  record_upper();
  {
    testsupport::FailAfter none(0);
    EXPECT_EQ(zql_init(), EC_ZQL_OUT_OF_MEMORY);
  }
  EXPECT_EQ(zql_init_count(), 0);
  EXPECT_EQ(zql_is_inited(), 0);
  EXPECT_TRUE(g_order.empty());
  restore_upper();
  dhenv *env = nullptr;
  {
    testsupport::FailAfter none(0);
    EXPECT_EQ(zql_alloc_env(&env), DSQL_ERROR);
  }
  EXPECT_EQ(env, nullptr);
}

TEST_F(CoreFixture, NestedInitAndDeinitAreCountedAcrossThreads) {
  std::atomic<int> starts{0};
  static std::atomic<int> *s_starts;
  s_starts = &starts;
  zql_init_upper *u = zql_init_upper_table();
  g_real = *u;
  u->fenc_init = []() -> sdint4 {
    s_starts->fetch_add(1);
    return g_real.fenc_init();
  };
  constexpr int kThreads = 8, kRounds = 50;
  ASSERT_EQ(zql_init(), 0);  // held through the threads
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; i++)
    ts.emplace_back([] {
      for (int r = 0; r < kRounds; r++) {
        EXPECT_EQ(zql_init(), 0);
        EXPECT_EQ(zql_is_inited(), 1);
        zql_deinit();
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(starts.load(), 1) << "only the first init works";
  EXPECT_EQ(zql_init_count(), 1);
  EXPECT_EQ(zql_is_inited(), 1);
  zql_deinit();
  EXPECT_EQ(zql_is_inited(), 0) << "the last deinit tears down";
  zql_deinit();  // unmatched: nothing happens
  EXPECT_EQ(zql_init_count(), 0);

  // Threads racing to start from nothing: one start, each balanced.
  std::vector<std::thread> ts2;
  for (int i = 0; i < kThreads; i++) ts2.emplace_back([] { EXPECT_EQ(zql_init(), 0); });
  for (auto &t : ts2) t.join();
  EXPECT_EQ(starts.load(), 2);
  EXPECT_EQ(zql_init_count(), kThreads);
  for (int i = 0; i < kThreads; i++) zql_deinit();
  EXPECT_EQ(zql_is_inited(), 0);
  restore_upper();
}

TEST_F(CoreFixture, SigpipeIsIgnoredAfterInit) {
  struct sigaction old;
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  ASSERT_EQ(zql_init(), 0);
  struct sigaction now;
  sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_TRUE(sigismember(&mask, SIGPIPE));
  EXPECT_EQ(raise(SIGPIPE), 0);  // the process lives on
}

TEST_F(CoreFixture, CompressionMethodFollowsTheLoadedLibraries) {
  ASSERT_EQ(zql_init(), 0);
  udbyte want = cpr_zlib_is_loaded() ? (cpr_snpy_is_loaded() ? 1 : 0) : 255;
  EXPECT_EQ(zql_mdl_get_msgcpr_fun_id(), want);
}

TEST_F(CoreFixture, AllocEnvStartsTheLibrary) {
  ASSERT_EQ(zql_is_inited(), 0);
  dhenv *env;
  ASSERT_EQ(zql_alloc_env(&env), 0);
  EXPECT_EQ(zql_is_inited(), 1);
  EXPECT_EQ(zql_init_count(), 1);
  EXPECT_EQ(zql_free_env(env), 0);
  EXPECT_EQ(zql_alloc_env(nullptr), DSQL_ERROR);
}

TEST(StaticInitialiser, LoadingTheLibraryStartsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process (which inherits the signal state, so reset it first):
  // the static object has run, nothing else has.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  EXPECT_EXIT(
      {
        struct sigaction now;
        sigaction(SIGPIPE, nullptr, &now);
        bool quiet = zql_is_inited() == 0 && zql_init_count() == 0 && now.sa_handler == SIG_DFL &&
                     zql_trc_on() == 0;
        exit(quiet ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
