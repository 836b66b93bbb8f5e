// Simple requests through the exchange to the loopback test server, and
// their replies read by the parsers that exist for them.
#include <gtest/gtest.h>

#include <cstring>

#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/net/zql_svr_addr.h"
#include "zql/src/stmt/zql_exec.h"
#include "zql/src/stmt/zql_req.h"

namespace {

constexpr udint4 kSvrStmt = 0x00C0FFEEu;
const char kPlan[] = "1 #NSET2: [0, 0, 0]";

// Allocation gets a statement id and the fifth-name flag; explain a plan;
// more result the answer that there is none; everything else the plain reply (return code and body
// as the test sets).
zqltestsrv::config scripted() {
  zqltestsrv::config c;
  c.error_text = "no such statement";
  return c;
}

class ReqSrv : public ::testing::Test {
 protected:
  zqltestsrv::server srv{scripted()};
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;

  void SetUp() override {
    srv.cfg().answer = [this](const zqltestsrv::request &r) {
      zqltestsrv::msg_writer w;
      if (r.cmd == CMD_STMT_ALLOCATE) return w.stmt(kSvrStmt).at8(20, 1).done(r.cmd, 0);
      if (r.cmd == CMD_EXPLAIN) return w.kind(18).text4(kPlan).done(r.cmd, 0);
      if (r.cmd == CMD_MORE_RESULT) return w.done(r.cmd, EC_SVR_NO_MORE_RESULTSET);
      return zqltestsrv::build_plain_reply(r.cmd, srv.reply_ret, 0, srv.cfg().error_text);
    };
    ASSERT_TRUE(srv.start());
    zql_exch_hooks_reset();
    ASSERT_EQ(zql_alloc_env(&env), 0);
    ASSERT_EQ(zql_alloc_con(env, &con), 0);
    strcpy(con->svr_info[0].host, "127.0.0.1");
    con->svr_info[0].svr_port = srv.port();
    ASSERT_EQ(zqltestsrv::connect_only_login(con, 0), EC_ZQL_SUCCESS);
    zql_set_con_login(con);
    ASSERT_EQ(zql_alloc_stmt_shell(con, &st), 0);
  }
  void TearDown() override {
    zql_free_stmt_inner(st, 0);
    if (con->logged_in) zql_logout(con);
    EXPECT_EQ(zql_free_con(con), 0);
    EXPECT_EQ(zql_free_env(env), 0);
    zql_exch_hooks_reset();
  }
  // Builds with fill, exchanges, parses with parse; the request the server saw.
  template <typename Fill, typename Parse>
  zqltestsrv::request round_trip(Fill fill, Parse parse) {
    msgbuf *b = zql_alloc_con_msgbuf(con);
    EXPECT_EQ(fill(b), 0);
    EXPECT_EQ(zql_msg(con, b), EC_ZQL_SUCCESS);
    parse(b);
    zql_release_con_msgbuf(con, b);
    auto seen = srv.requests();
    return seen.empty() ? zqltestsrv::request{} : seen.back();
  }
};

TEST_F(ReqSrv, AllocateThenUseTheStatement) {
  char text[RESP_ERR_BUF_SIZE];
  auto alloc = round_trip(
      [](msgbuf *b) { return zql_req_alloc_stmt(b); },
      [&](msgbuf *b) { EXPECT_EQ(zql_resp_alloc_stmt(st, b, text, sizeof text), EC_ZQL_SUCCESS); });
  // No statement yet: the exchange stamps all ones.
  EXPECT_EQ(alloc.stmt, 0xFFFFFFFFu);
  EXPECT_EQ(alloc.cmd, CMD_STMT_ALLOCATE);
  ASSERT_EQ(alloc.len, 64u);
  EXPECT_EQ(alloc.bytes[20], 1);
  EXPECT_EQ((udint4)st->svr_stmt_id, kSvrStmt);
  EXPECT_EQ(st->exec.ext_desc, 1);

  // Requests of the statement carry its id now.
  auto plan = round_trip([&](msgbuf *b) { return zql_req_nsimple(b, CMD_EXPLAIN, st); },
                         [&](msgbuf *b) { EXPECT_EQ(zql_resp_get_explain(st, b), 0); });
  EXPECT_EQ(plan.stmt, kSvrStmt);
  EXPECT_EQ(plan.cmd, CMD_EXPLAIN);
  ASSERT_NE(st->diag.explain, nullptr);
  EXPECT_STREQ(st->diag.explain, kPlan);

  auto more =
      round_trip([&](msgbuf *b) { return zql_req_more_result(b, st, ZQL_MORE_RESULT_BY_SELF); },
                 [](msgbuf *b) {
                   ASSERT_GE(b->reply_len, 64u);
                   EXPECT_EQ(kx_le_get_i32(b->reply + MSG_HEAD_OFF_RET), EC_SVR_NO_MORE_RESULTSET);
                 });
  EXPECT_EQ(more.stmt, kSvrStmt);
  EXPECT_EQ(more.cmd, CMD_MORE_RESULT);
  ASSERT_EQ(more.len, 64u);
  EXPECT_EQ(more.bytes[20], 1);
  EXPECT_EQ(more.bytes[21], 0);

  // The server's refusal of a close is recorded with its code and text.
  srv.reply_ret = -2106;
  auto close = round_trip(
      [&](msgbuf *b) { return zql_req_nsimple(b, CMD_CLOSE_STMT, st); },
      [&](msgbuf *b) { EXPECT_EQ(zql_resp_nsimple(&st->diag, b, &con->cnvt_info), -1); });
  EXPECT_EQ(close.stmt, kSvrStmt);
  EXPECT_EQ(close.cmd, CMD_CLOSE_STMT);
  diag_rec *r = zql_get_diag_nth_rec(&st->diag, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->code, -2106);
  ASSERT_NE(r->msg, nullptr);
  EXPECT_STREQ(r->msg, "no such statement");
}

TEST_F(ReqSrv, IsolationLevel) {
  auto iso = round_trip(
      [](msgbuf *b) { return zql_req_sessiso(b, 3); },
      [&](msgbuf *b) { EXPECT_EQ(zql_resp_nsimple(&con->diag, b, &con->cnvt_info), 0); });
  EXPECT_EQ(iso.stmt, 0xFFFFFFFFu);
  EXPECT_EQ(iso.cmd, CMD_SESS_ISO);
  ASSERT_EQ(iso.len, 64u);
  EXPECT_EQ(zqltestsrv::rd32(&iso.bytes[20]), 3u);
}

// The server statement goes with one free request naming it; a refused
// free is recorded and keeps the id, so that it can be tried again.
TEST_F(ReqSrv, FreeServerStatement) {
  auto frees = [&] {
    size_t n = 0;
    for (const auto &r : srv.requests())
      if (r.cmd == CMD_STMT_FREE) {
        EXPECT_EQ(r.stmt, kSvrStmt);
        n++;
      }
    return n;
  };
  ASSERT_EQ(zql_stmt_svr_alloc(st, 0), 0);
  srv.reply_ret = -2106;
  EXPECT_EQ(zql_free_svr_stmt(st, -1), -1);
  EXPECT_EQ((udint4)st->svr_stmt_id, kSvrStmt);
  const diag_rec *r = zql_get_diag_nth_rec(&st->diag, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->code, -2106);
  EXPECT_EQ(frees(), 1u);

  srv.reply_ret = 0;
  EXPECT_EQ(zql_free_svr_stmt(st, -1), 0);
  EXPECT_EQ(st->svr_stmt_id, -1);
  EXPECT_EQ(frees(), 2u);
  // Nothing left to free: no request.
  EXPECT_EQ(zql_free_svr_stmt(st, 0), 0);
  EXPECT_EQ(frees(), 2u);

  // The standby's statement only with read/write separation on; here it
  // has no port, so its free fails and the id stays.
  st->svr_stmt_id2 = 77;
  EXPECT_EQ(zql_free_svr_stmt(st, -1), 0);
  con->addr.rw_sep_on = 1;
  EXPECT_EQ(zql_free_svr_stmt(st, -1), -1);
  EXPECT_EQ(st->svr_stmt_id2, 77);
  EXPECT_GT(zql_diag_count(&st->diag), 1);
  con->addr.rw_sep_on = 0;
  st->svr_stmt_id2 = -1;
  EXPECT_EQ(frees(), 2u);

  // A logout frees the server statements of the statements left open.
  ASSERT_EQ(zql_stmt_svr_alloc(st, 0), 0);
  st = nullptr;
  ASSERT_EQ(zql_logout(con), 0);
  EXPECT_EQ(frees(), 3u);
}

// A logout after the server went away frees nothing there and never
// reconnects to do so, whatever the reconnection setting.
TEST_F(ReqSrv, LogoutFreesWithoutReconnecting) {
  // Another server in the login's address list, which a switch would reach.
  zqltestsrv::server other{zqltestsrv::config{}};
  ASSERT_TRUE(other.start());
  ASSERT_EQ(zql_set_ip_info(&con->addr.svc_addrs, "127.0.0.1", other.port(), 5236), 70000);
  ASSERT_EQ(zql_stmt_svr_alloc(st, 0), 0);
  con->svc_conf.auto_reconnect = 1;
  srv.stop();
  st = nullptr;
  EXPECT_EQ(zql_logout(con), 0);
  EXPECT_EQ(other.accepted(), 0);
}

}  // namespace
