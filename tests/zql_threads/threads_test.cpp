// Handles shared between threads, against the loopback test server: one
// environment for many connections, one connection for many threads, and
// logins that fail over while other threads do the same. Run in the
// ThreadSanitizer build (scripts/tsan.sh), where an unguarded field of a
// shared record is reported; the checks here catch torn diagnostics in
// any build.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/temp.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/net/zql_login_drv.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

constexpr int kRounds = 20;

// A service file in a folder of its own, read by the first start.
class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    setenv("KX_SVC_PATH", dir_.c_str(), 1);
    conf_set_sys_dir(dir_.c_str());
  }
  void TearDown() override {
    zql_svc_ele_set_clock(nullptr);
    while (zql_init_count() > 0) zql_deinit();
    conf_set_sys_dir(nullptr);
    unsetenv("KX_SVC_PATH");
  }
  void write_conf(const std::string &text) {
    ASSERT_TRUE(testsupport::write_file(dir_ / "kx_svc.conf", text));
  }
  static std::string addr(const zqltestsrv::server &s) {
    return s.host() + ":" + std::to_string(s.port());
  }
  testsupport::TempDir dir_{"zql_threads"};
};

template <class F>
void run_threads(int n, F body) {
  std::vector<std::thread> th;
  for (int t = 0; t < n; t++) th.emplace_back(body, t);
  for (auto &x : th) x.join();
}

DPRETURN login(dhcon *con, const std::string &server) {
  return zql_login(con, (const sdbyte *)server.c_str(), (const sdbyte *)"SYSDBA",
                   (const sdbyte *)"secret123");
}

// The first record of a handle as one thread reads it while others write:
// either none, or a whole record of one of the codes given with its text.
struct diag_seen {
  DPRETURN rc;
  sdint4 code;
  std::string text;
};
diag_seen first_diag(sdint2 htype, void *h) {
  diag_seen d{0, 0, ""};
  char msg[512] = "";
  sdint2 len = 0;
  d.rc = zql_get_diag_rec(htype, h, 1, &d.code, (sdbyte *)msg, sizeof msg, &len);
  d.text.assign(msg, strnlen(msg, sizeof msg));
  return d;
}

// Each thread allocates its own connection in the shared environment, logs
// in, commits and logs out, round after round; a failed allocation puts a
// record on the environment meanwhile, which the others clear and read.
TEST_F(Threads, SixteenConnectionsShareOneEnvironment) {
  zqltestsrv::server srv{zqltestsrv::config{}};
  ASSERT_TRUE(srv.start());
  dhenv *env = nullptr;
  ASSERT_EQ(zql_alloc_env(&env), 0);
  const std::string server = addr(srv);
  std::atomic<int> failed{0}, torn{0};
  run_threads(16, [&](int) {
    for (int r = 0; r < kRounds; r++) {
      dhcon *con = nullptr;
      if (zql_alloc_con(env, &con) != 0 || login(con, server) != 0 || zql_commit(con) != 0 ||
          zql_logout(con) != 0 || zql_free_con(con) != 0)
        failed++;
      if (zql_alloc_con(env, nullptr) != DSQL_ERROR) failed++;
      diag_seen d = first_diag(DSQL_HANDLE_ENV, env);
      if (!(d.rc == DSQL_NO_DATA || (d.rc == 0 && d.code == EC_ZQL_INVALID_NULL_PTR))) torn++;
    }
  });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(env->n_con, 0);
  EXPECT_EQ(srv.last().logins, 16 * kRounds);
  EXPECT_EQ(zql_free_env(env), 0);
}

// One logged-in connection whose transaction the server refuses to end:
// commits and rollbacks exchange and record the refusal while other
// threads ask whether the connection is alive and read its diagnostics.
TEST_F(Threads, OneConnectionSharedByCallsOfEveryKind) {
  zqltestsrv::config cfg;
  cfg.answer = [](const zqltestsrv::request &q) {
    bool trx = q.cmd == CMD_COMMIT || q.cmd == CMD_ROLLBACK;
    return zqltestsrv::build_plain_reply(q.cmd, trx ? -6500 : 0, 0, "transaction refused");
  };
  zqltestsrv::server srv{cfg};
  ASSERT_TRUE(srv.start());
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  ASSERT_EQ(zql_alloc_env(&env), 0);
  ASSERT_EQ(zql_alloc_con(env, &con), 0);
  ASSERT_EQ(login(con, addr(srv)), 0);
  con->exch.trx_dirty = 1;  // as a statement leaves it: commit must reach the server

  constexpr int kCalls = 200;
  std::atomic<int> wrong{0}, torn{0}, seen{0};
  run_threads(8, [&](int t) {
    for (int i = 0; i < kCalls; i++) {
      switch ((t + i) % 4) {
        case 0:
          if (zql_commit(con) != DSQL_ERROR) wrong++;
          break;
        case 1:
          if (zql_rollback(con) != DSQL_ERROR) wrong++;
          break;
        case 2:
          if (zql_con_is_active(con) != 1) wrong++;
          break;
        default: {
          diag_seen d = first_diag(DSQL_HANDLE_DBC, con);
          if (d.rc == 0 && d.code == -6500 && d.text == "transaction refused")
            seen++;
          else if (d.rc != DSQL_NO_DATA)
            torn++;
        }
      }
    }
  });
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(srv.count(CMD_COMMIT), 8u * kCalls / 4);
  EXPECT_EQ(srv.count(CMD_ROLLBACK), 8u * kCalls / 4);
  // The connection is still whole: a last call alone sees its own record.
  EXPECT_EQ(zql_commit(con), DSQL_ERROR);
  diag_seen d = first_diag(DSQL_HANDLE_DBC, con);
  EXPECT_EQ(d.code, -6500);
  EXPECT_EQ(d.text, "transaction refused");
  EXPECT_GT(seen, 0);
  con->exch.trx_dirty = 0;
  EXPECT_EQ(zql_logout(con), 0);
  EXPECT_EQ(zql_free_con(con), 0);
  EXPECT_EQ(zql_free_env(env), 0);
}

// The same calls on a connection whose server goes away in the middle:
// one thread switches to the other server of the service while the others
// wait, clear and read the records the switch writes.
TEST_F(Threads, SharedConnectionSwitchesServers) {
  zqltestsrv::config cfg;
  cfg.answer = [](const zqltestsrv::request &q) {
    return zqltestsrv::build_plain_reply(q.cmd, -6500, 0, "transaction refused");
  };
  zqltestsrv::server a{cfg}, b{cfg};
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  write_conf("AUTO_RECONNECT = 1\nSWITCH_TIME = 3\nSWITCH_INTERVAL = 100\nFOSVC = (" + addr(a) +
             ", " + addr(b) + ")\n");
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  ASSERT_EQ(zql_alloc_env(&env), 0);
  ASSERT_EQ(zql_alloc_con(env, &con), 0);
  ASSERT_EQ(login(con, "FOSVC"), 0);
  zqltestsrv::server &lost = con->svr_info[0].svr_port == a.port() ? a : b;
  zqltestsrv::server &kept = &lost == &a ? b : a;
  con->exch.trx_dirty = 1;

  constexpr int kCalls = 100;
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    while (!done && lost.count(CMD_COMMIT) + lost.count(CMD_ROLLBACK) < 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lost.stop();
  });
  run_threads(6, [&](int t) {
    for (int i = 0; i < kCalls; i++) {
      if (t % 3 == 2) {
        diag_seen d = first_diag(DSQL_HANDLE_DBC, con);
        if (d.rc != DSQL_NO_DATA && d.rc != 0) wrong++;
      } else if ((t % 3 == 0 ? zql_commit(con) : zql_rollback(con)) != DSQL_ERROR) {
        wrong++;
      }
    }
  });
  done = true;
  stopper.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(kept.last().logins, 1);  // one switch for every thread
  EXPECT_EQ(con->svr_info[0].svr_port, kept.port());
  EXPECT_EQ(zql_commit(con), DSQL_ERROR);
  diag_seen d = first_diag(DSQL_HANDLE_DBC, con);
  EXPECT_EQ(d.code, -6500);
  EXPECT_EQ(d.text, "transaction refused");
  con->exch.trx_dirty = 0;
  EXPECT_EQ(zql_logout(con), 0);
  EXPECT_EQ(zql_free_con(con), 0);
  EXPECT_EQ(zql_free_env(env), 0);
}

// A clock that runs a second per reading: the service's failover record
// expires every few logins, so records are made, marked and dropped by
// many threads at once.
std::atomic<sdint8> g_ticks{0};
sdint8 fast_clock() { return g_ticks.fetch_add(1); }

// A service of two servers whose first drops every login: each login may
// mark it failed in the process-wide record, and every login still ends on
// the second.
TEST_F(Threads, LoginsFailOverTogether) {
  zqltestsrv::config bad;
  bad.fault_at = zqltestsrv::fault::close_at_login;
  zqltestsrv::server a{bad};
  zqltestsrv::server b{zqltestsrv::config{}};
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  write_conf("FOSVC = (" + addr(a) + ", " + addr(b) + ")\n");
  zql_svc_ele_set_clock(fast_clock);
  dhenv *env = nullptr;
  ASSERT_EQ(zql_alloc_env(&env), 0);
  std::atomic<int> failed{0};
  run_threads(8, [&](int) {
    for (int r = 0; r < kRounds; r++) {
      dhcon *con = nullptr;
      if (zql_alloc_con(env, &con) != 0) {
        failed++;
        continue;
      }
      if (login(con, "FOSVC") != 0 || con->svr_info[0].svr_port != b.port() || zql_logout(con) != 0)
        failed++;
      if (zql_free_con(con) != 0) failed++;
    }
  });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(b.last().logins, 8 * kRounds);
  EXPECT_GT(a.accepted(), 1);  // tried again once its mark expired
  EXPECT_EQ(zql_free_env(env), 0);
}

}  // namespace
