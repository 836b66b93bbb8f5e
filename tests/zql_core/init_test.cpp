// Start-up and shut-down: counting, order of the steps, SIGPIPE, and the
// cheap static initialiser.
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pub/cpr.h"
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

void record_seams() {
  zql_seams *s = zql_seam_table();
  s->comm_init = [](void *, sdint4, sdint4, const char *, sdint4 lsnr, sdint4 a, sdint4 b,
                    sdint4 c) -> sdint4 {
    note(lsnr == 1 && a == 128 && b == 512 && c == 100 ? "comm_init" : "comm_init(bad args)");
    return 0;
  };
  s->comm_destroy = [] { note("comm_destroy"); };
  s->kx_auth_init = []() -> sdint4 {
    note("kx_auth_init");
    return 0;
  };
  s->kx_auth_destroy = [] { note("kx_auth_destroy"); };
  s->vio_ssl_client_init = [](const char *) -> sdint4 {
    note("vio_ssl_client_init");
    return 0;
  };
  s->vio_ssl_client_destroy = [] { note("vio_ssl_client_destroy"); };
  s->vio_gmssl_client_init = []() -> sdint4 {
    note("vio_gmssl_client_init");
    return 0;
  };
  s->vio_gmssl_client_destroy = [] { note("vio_gmssl_client_destroy"); };
  s->cyt_sys_init = [](void *m) -> sdint4 {
    note(m ? "cyt_sys_init(mem)" : "cyt_sys_init");
    return -1;
  };
  s->cyt_sys_destroy = [](void *m) { note(m ? "cyt_sys_destroy" : "cyt_sys_destroy(null)"); };
  s->zql_fenc_init = []() -> sdint4 {
    note("zql_fenc_init");
    return 0;
  };
  s->zql_fenc_deinit = [] { note("zql_fenc_deinit"); };
  s->dt_names_init = []() -> sdint4 {
    note("dt_names_init");
    return 0;
  };
  s->dt_names_deinit = [] { note("dt_names_deinit"); };
  s->vioudp_init_sys = [](void *, sdint4 side) -> sdint4 {
    note(side == 1 ? "vioudp_init_sys" : "vioudp_init_sys(bad side)");
    return 0;
  };
  s->vioudp_deinit_sys = [](void *) { note("vioudp_deinit_sys"); };
  s->tcp_detect_stop = [] { note("tcp_detect_stop"); };
}

TEST_F(CoreFixture, StepsRunInOrderAndShutDownReverses) {
  g_order.clear();
  record_seams();
  ASSERT_EQ(zql_init(), 0);
  std::vector<std::string> up = {
      "comm_init",    "kx_auth_init",  "vio_ssl_client_init", "vio_gmssl_client_init",
      "cyt_sys_init", "zql_fenc_init", "dt_names_init",       "vioudp_init_sys"};
  EXPECT_EQ(g_order, up) << "crypto result ignored, init goes on";
  g_order.clear();
  zql_deinit();
  std::vector<std::string> down = {
      "tcp_detect_stop", "vioudp_deinit_sys",      "dt_names_deinit",
      "zql_fenc_deinit", "vio_ssl_client_destroy", "vio_gmssl_client_destroy",
      "cyt_sys_destroy", "kx_auth_destroy",        "comm_destroy"};
  EXPECT_EQ(g_order, down);
}

TEST_F(CoreFixture, FailedTransportStartUndoesAndReports) {
  g_order.clear();
  record_seams();
  zql_seam_table()->kx_auth_init = []() -> sdint4 { return -1; };
  EXPECT_EQ(zql_init(), -70106);
  EXPECT_EQ(zql_init_count(), 0);
  EXPECT_EQ(zql_is_inited(), 0);
  EXPECT_EQ(g_order, (std::vector<std::string>{"comm_init", "comm_destroy"}));
  dhenv *env = nullptr;
  EXPECT_EQ(zql_alloc_env(&env), DSQL_ERROR);
  EXPECT_EQ(env, nullptr);
}

TEST_F(CoreFixture, NestedInitAndDeinitAreCountedAcrossThreads) {
  std::atomic<int> starts{0};
  zql_seam_table()->kx_auth_init = []() -> sdint4 { return 0; };
  static std::atomic<int> *s_starts;
  s_starts = &starts;
  zql_seam_table()->comm_init = [](void *, sdint4, sdint4, const char *, sdint4, sdint4, sdint4,
                                   sdint4) -> sdint4 {
    s_starts->fetch_add(1);
    return 0;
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
