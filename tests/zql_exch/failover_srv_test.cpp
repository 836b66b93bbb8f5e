// Fail-over between two loopback test servers that speak the real start-up
// and login: the primary goes away in the middle of a session.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "tests/support/session.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_login.h"
#include "zql/src/net/zql_login_drv.h"
#include "zql/src/net/zql_svr_addr.h"
#include "zql/zql.h"

namespace {

TEST(FailoverWithTestServer, PrimaryStopsInTheMiddleOfASession) {
  zql_exch_hooks_reset();
  // Held by pointer so that the test can destroy it mid-session; `b` has to outlive the
  // connection, which ends up logged in there.
  auto a = std::make_unique<zqltestsrv::server>(zqltestsrv::config{});
  zqltestsrv::server b{zqltestsrv::config{}};
  ASSERT_TRUE(a->start());
  ASSERT_TRUE(b.start());
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  ASSERT_EQ(zql_alloc_env(&env), 0);
  ASSERT_EQ(zql_alloc_con(env, &con), 0);
  // A switch takes its login from the record, so user and password must be in place before the
  // first `zql_switch_server`.
  snprintf(con->svr_info[0].user, sizeof con->svr_info[0].user, "SYSDBA");
  snprintf(con->svr_info[0].password, sizeof con->svr_info[0].password, "secret123");
  ASSERT_EQ(zql_set_ip_info(&con->addr.svc_addrs, a->host().c_str(), a->port(), 5236), 70000);
  ASSERT_EQ(zql_set_ip_info(&con->addr.svc_addrs, b.host().c_str(), b.port(), 5236), 70000);
  // Without this flag the lost primary would end the request below with -70019 instead of starting
  // a switch.
  con->svc_conf.auto_reconnect = 1;
  con->svc_conf.switch_time = 3;
  con->svc_conf.switch_interval = 200;

  char text[512];
  ASSERT_EQ(zql_switch_server(con, text, sizeof text, a->host().c_str(), a->port()), 70000) << text;
  // Marks the record as logged in and starts the first login generation; the fail-over then makes
  // it 2.
  zql_set_con_login(con);
  EXPECT_EQ(zql_con_is_active(con), 1);
  EXPECT_EQ(a->last().logins, 1);

  a.reset();  // the primary goes away
  auto t0 = std::chrono::steady_clock::now();
  // No transaction is dirty, so the request can simply go to the standby after the switch. A
  // commit with pending work would fail instead, as that work is lost with the primary.
  msgbuf *m = zql_alloc_con_msgbuf(con);
  msgbuf_set_ncmd(m, CMD_ALIVE);
  msgbuf_set_nlen(m);
  EXPECT_EQ(zql_msg(con, m), 70000);
  zql_release_con_msgbuf(con, m);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  // Three rounds at 200 ms apart give 600 ms, plus 1000 ms of slack for connecting and logging in.
  EXPECT_LT(ms, 3 * 200 + 1000);
  EXPECT_EQ(b.last().logins, 1);  // logged in on the standby once
  EXPECT_EQ(b.last().user, "SYSDBA");
  // The standby has taken over slot 0, the one that held the primary's address.
  EXPECT_EQ(con->svr_info[0].svr_port, b.port());
  EXPECT_EQ(con->login_gen, 2u);
  EXPECT_EQ(con->alive, 1);
  // A switch that succeeds leaves no diagnostic record of the lost connection.
  EXPECT_EQ(con->diag.n_rec, 0);
  EXPECT_EQ(zql_logout(con), 0);
  EXPECT_EQ(zql_free_con(con), 0);
  EXPECT_EQ(zql_free_env(env), 0);
}

}  // namespace

namespace {

// The login driver on the connection record and the
// exchange: log in, check liveness, commit, roll back, log out.
TEST(SessionWithTestServer, LoginLivenessTransactionsLogout) {
  testsupport::real_login_slots();
  zqltestsrv::server srv{zqltestsrv::config{}};
  ASSERT_TRUE(srv.start());
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  ASSERT_EQ(zql_alloc_env(&env), 0);
  ASSERT_EQ(zql_alloc_con(env, &con), 0);
  char server[64];
  snprintf(server, sizeof server, "%s:%u", srv.host().c_str(), srv.port());
  ASSERT_EQ(
      zql_login(con, (const sdbyte *)server, (const sdbyte *)"SYSDBA", (const sdbyte *)"secret123"),
      0);
  EXPECT_EQ(con->logged_in, 1);
  EXPECT_EQ(con->login_gen, 1u);
  EXPECT_EQ(srv.last().user, "SYSDBA");
  // The refusal must not disturb the session: the liveness check below still finds it active.
  EXPECT_EQ(
      zql_login(con, (const sdbyte *)server, (const sdbyte *)"SYSDBA", (const sdbyte *)"secret123"),
      -1);  // already logged in
  EXPECT_EQ(zql_get_diag_nth_rec(&con->diag, 1)->code, -70024);
  EXPECT_EQ(zql_con_is_active(con), 1);
  EXPECT_EQ(zql_commit(con), 0);
  EXPECT_EQ(zql_rollback(con), 0);
  EXPECT_EQ(zql_logout(con), 0);
  EXPECT_EQ(con->logged_in, 0);
  // The diagnostic now starts with -70025, so the earlier -70024 is no longer the first record.
  EXPECT_EQ(zql_commit(con), -1);
  EXPECT_EQ(zql_get_diag_nth_rec(&con->diag, 1)->code, -70025);
  EXPECT_EQ(zql_free_con(con), 0);
  EXPECT_EQ(zql_free_env(env), 0);
}

}  // namespace
