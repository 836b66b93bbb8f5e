// The exchange and the connection record against loopback test servers that
// answer every request with a plain reply (a bare connect is the tests'
// login; a switch logs in for real).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "os/os_thread.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_svr_addr.h"

namespace {

// A started test server; its error replies say "fake server error".
struct Peer : zqltestsrv::server {
  Peer() : server(plain()) { EXPECT_TRUE(start()); }
  static zqltestsrv::config plain() {
    zqltestsrv::config c;
    c.error_text = "fake server error";
    return c;
  }
};

sdint4 first_code(dhcon *con) {
  diag_rec *r = zql_get_diag_nth_rec(&con->diag, 1);
  return r ? r->code : 0;
}

class Exch : public ::testing::Test {
 protected:
  dhenv *env = nullptr;
  dhcon *con = nullptr;

  void SetUp() override {
    zql_exch_hooks_reset();
    ASSERT_EQ(zql_alloc_env(&env), 0);
    ASSERT_EQ(zql_alloc_con(env, &con), 0);
    // What a switch logs in with.
    snprintf(con->svr_info[0].user, sizeof con->svr_info[0].user, "SYSDBA");
    snprintf(con->svr_info[0].password, sizeof con->svr_info[0].password, "secret123");
  }
  void TearDown() override {
    if (con->logged_in) zql_logout(con);
    EXPECT_EQ(zql_free_con(con), 0);
    EXPECT_EQ(zql_free_env(env), 0);
    zql_exch_hooks_reset();
    zql_set_pause(nullptr);
  }
  void login(zqltestsrv::server &s, sdint4 standby = 0) {
    strcpy(con->svr_info[standby].host, "127.0.0.1");
    con->svr_info[standby].svr_port = s.port();
    ASSERT_EQ(zqltestsrv::connect_only_login(con, standby), EC_ZQL_SUCCESS);
    if (!standby) zql_set_con_login(con);
  }
  msgbuf *req(udint2 cmd, dhstmt *s = nullptr) {
    msgbuf *b = zql_alloc_con_msgbuf(con);
    msgbuf_set_stmt(b, s);
    msgbuf_set_ncmd(b, cmd);
    msgbuf_set_nlen(b);
    return b;
  }
  sdint4 round_trip(udint2 cmd) {
    msgbuf *b = req(cmd);
    sdint4 rc = zql_msg(con, b);
    zql_release_con_msgbuf(con, b);
    return rc;
  }
};

TEST(ExchCodes, FramingCodesBecomeClientCodes) {
  const struct {
    sdint4 framing, client;
  } cases[] = {
      {0, 70000},      {-6007, -70019}, {-6008, -70069}, {-6009, -70068}, {-6148, -70082},
      {-6153, -70083}, {-1, -70020},    {-6029, -70019}, {-503, -70019}};  // any other code still
                                                                           // fails the exchange
  for (auto &c : cases) EXPECT_EQ(zql_map_comm_code(c.framing), c.client) << c.framing;
}

TEST_F(Exch, StatementIdAndServerOfEachRequest) {
  Peer p, s;
  login(p);
  login(s, 1);
  dhstmt *st = nullptr;
  ASSERT_EQ(zql_alloc_stmt_shell(con, &st), 0);
  st->svr_stmt_id = 7;
  st->svr_stmt_id2 = 9;
  // A statement the other server refused the cursor name of stays on the
  // primary.
  const struct {
    dhstmt *stmt;
    sdint4 cur_server;
    udbyte primary_only;
    Peer *to;
    uint32_t id;
  } cases[] = {{nullptr, 0, 0, &p, 0xFFFFFFFFu},
               {st, 0, 0, &p, 7},
               {st, 1, 0, &s, 9},
               {nullptr, 1, 0, &s, 0xFFFFFFFFu},
               {st, 1, 1, &p, 7}};
  for (auto &c : cases) {
    con->addr.cur_server = c.cur_server;
    st->st.primary_only = c.primary_only;
    size_t before = c.to->requests().size();
    msgbuf *b = req(12, c.stmt);
    ASSERT_EQ(zql_msg(con, b), EC_ZQL_SUCCESS);
    zql_release_con_msgbuf(con, b);
    auto seen = c.to->requests();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().stmt, c.id);
    EXPECT_EQ(seen.back().cmd, 12);
  }
  // Without routing the primary is used whatever the current server.
  con->addr.cur_server = 1;
  size_t before = p.requests().size();
  msgbuf *b = req(12, st);
  ASSERT_EQ(zql_msg_without_rw_switch(con, b), EC_ZQL_SUCCESS);
  zql_release_con_msgbuf(con, b);
  EXPECT_EQ(p.requests().size(), before + 1);
  zql_free_stmt_inner(st, 0);
}

// A request over several chunks goes out joined; a reply larger than the
// inline area lands in a heap block that the buffer gives back on reset.
TEST_F(Exch, LargeRequestAndReply) {
  Peer p;
  login(p);
  const struct {
    uint32_t req_body, reply_body;
  } cases[] = {{0, 0}, {40000, 0}, {200000, 40000}, {10, 100000}};
  for (auto &c : cases) {
    p.reply_body = c.reply_body;
    msgbuf *b = zql_alloc_con_msgbuf(con);
    msgbuf_set_ncmd(b, 12);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < c.req_body; i++) {
      msgbuf_write_1byte(b, (udbyte)(i * 3));
      sum += (udbyte)(i * 3);
    }
    msgbuf_set_nlen(b);
    ASSERT_EQ(zql_msg(con, b), EC_ZQL_SUCCESS) << c.req_body;
    auto seen = p.requests().back();
    EXPECT_EQ(seen.len, 64 + c.req_body);
    EXPECT_EQ(seen.body_sum, sum);
    ASSERT_EQ(b->reply_len, 64 + c.reply_body);
    bool same = true;
    for (uint32_t i = 0; i < c.reply_body; i++) same &= b->reply[64 + i] == (udbyte)(i * 7);
    EXPECT_TRUE(same) << c.reply_body;
    zql_release_con_msgbuf(con, b);
  }
}

TEST_F(Exch, RefusedBeforeSending) {
  Peer p;
  login(p);
  const struct {
    const char *what;
    void (*spoil)(dhcon *, msgbuf *);
    sdint4 code;
  } cases[] = {
      {"stale generation", [](dhcon *c, msgbuf *b) { b->login_gen = c->login_gen + 1; }, -70103},
      {"over-long", [](dhcon *, msgbuf *b) { b->used = ZQL_MSG_MAX_LEN + 1; }, -70114},
  };
  for (auto &c : cases) {
    msgbuf *b = req(12);
    c.spoil(con, b);
    EXPECT_EQ(zql_msg(con, b), c.code) << c.what;
    EXPECT_EQ(first_code(con), c.code) << c.what;
    b->used = MSG_HEAD_SIZE;
    zql_release_con_msgbuf(con, b);
    zql_diag_clear(&con->diag);
  }
  EXPECT_TRUE(p.requests().empty());
  EXPECT_EQ(con->alive, 1);
}

TEST_F(Exch, RefusedReplyDisconnects) {
  // A refusal without its error block fails the reply check.
  zqltestsrv::config c = Peer::plain();
  c.answer = [](const zqltestsrv::request &rq) {
    return zqltestsrv::msg_writer().done(rq.cmd, -2106);
  };
  zqltestsrv::server p(c);
  ASSERT_TRUE(p.start());
  login(p);
  con->svc_conf.msg_validate = 1;
  con->exch.trx_clean = 0;
  EXPECT_EQ(round_trip(CMD_COMMIT), -70101);
  EXPECT_EQ(con->alive, 0);
  EXPECT_EQ(con->exch.trx_clean, 1);
  // With the check off the same reply passes.
  con->svc_conf.msg_validate = 0;
  login(p);
  EXPECT_EQ(round_trip(CMD_COMMIT), EC_ZQL_SUCCESS);
}

TEST_F(Exch, LostServerWithoutReconnect) {
  Peer p;
  login(p);
  con->svc_conf.auto_reconnect = 0;
  p.stop();
  EXPECT_EQ(round_trip(12), -70019);
  EXPECT_EQ(con->alive, 0);
  EXPECT_EQ(con->logged_in, 1);  // until logout
  EXPECT_EQ(zql_commit(con), -1);
  EXPECT_EQ(first_code(con), -70025);
}

// ---- transactions ----

TEST_F(Exch, CommitAndRollback) {
  Peer p;
  login(p);
  const struct {
    const char *what;
    udbyte xa, dirty, clean;
    sdint4 autocommit;
    bool rollback;
    size_t sent;  // messages the server gets
  } cases[] = {
      {"autocommit, nothing pending", 0, 0, 1, 1, false, 0},
      {"manual, clean", 0, 0, 1, 0, true, 0},
      {"manual, not clean", 0, 0, 0, 0, false, 1},
      {"dirty", 0, 1, 1, 1, true, 1},
      {"XA branch", 1, 0, 1, 1, false, 1},
  };
  for (auto &c : cases) {
    con->exch.xa_active = c.xa;
    con->exch.trx_dirty = c.dirty;
    con->exch.trx_clean = c.clean;
    con->attr.autocommit = c.autocommit;
    size_t before = p.requests().size();
    EXPECT_EQ(c.rollback ? zql_rollback(con) : zql_commit(con), 0) << c.what;
    auto seen = p.requests();
    ASSERT_EQ(seen.size(), before + c.sent) << c.what;
    if (c.sent) {
      EXPECT_EQ(seen.back().cmd, c.rollback ? 9 : 8) << c.what;
      EXPECT_EQ(seen.back().len, 64u) << c.what;
      EXPECT_EQ(con->exch.trx_dirty, 0) << c.what;
      EXPECT_EQ(con->exch.trx_clean, 1) << c.what;
    }
  }
  con->exch.xa_active = 0;
}

TEST_F(Exch, CommitRefusals) {
  Peer p;
  login(p);
  con->exch.trx_dirty = 1;
  p.reply_ret = -2106;
  EXPECT_EQ(zql_commit(con), -1);
  EXPECT_EQ(first_code(con), -2106);
  EXPECT_STREQ(zql_get_diag_nth_rec(&con->diag, 1)->msg, "fake server error");
  EXPECT_EQ(con->exch.trx_dirty, 1);  // nothing was committed
  p.reply_ret = 0;
  con->async_busy = 1;
  EXPECT_EQ(zql_commit(con), -1);
  EXPECT_EQ(first_code(con), -70026);
  con->async_busy = 0;
  con->alive = 0;
  EXPECT_EQ(zql_rollback(con), -1);
  EXPECT_EQ(first_code(con), -70025);
  EXPECT_EQ(zql_commit(nullptr), -2);
}

// ---- logout, kill, liveness ----

TEST_F(Exch, LogoutPerTransport) {
  Peer p;
  login(p);
  EXPECT_EQ(zql_logout(con), 0);
  EXPECT_TRUE(p.requests().empty());  // TCP: no message
  EXPECT_EQ(con->logged_in, 0);
  EXPECT_EQ(zql_logout(con), -1);
  EXPECT_EQ(first_code(con), -70026);

  // IPC: a header-only command 2 whose length the transport cannot carry.
  static std::vector<std::pair<uint16_t, udint4>> sent;
  sent.clear();
  zql_exch_hooks *h = zql_exch_hooks_table();
  h->msg_send = [](void *, comm_port *, udbyte *m, udint4 len) {
    sent.push_back({(uint16_t)(m[4] | m[5] << 8), len});
    return -6007;
  };
  login(p);
  con->svr_info[0].port->vio.type = VIO_TYPE_IPC;
  con->svc_conf.protocol_type = 2;
  EXPECT_EQ(zql_logout(con), 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, 2);
  EXPECT_EQ(sent[0].second, ZQL_IPC_LOGOUT_USED);
  EXPECT_EQ(con->logged_in, 0);
}

TEST_F(Exch, KillAndLiveness) {
  Peer p;
  EXPECT_EQ(zql_kill_con(con), -1);
  EXPECT_EQ(first_code(con), -70025);
  EXPECT_EQ(zql_con_is_active(con), 0);
  login(p);
  EXPECT_EQ(zql_con_is_active(con), 1);
  EXPECT_EQ(p.count(70), 1u);
  EXPECT_EQ(zql_kill_con(con), 0);
  EXPECT_EQ(con->alive, 0);
  EXPECT_EQ(zql_con_is_active(con), 0);

  char text[64];
  snprintf(text, sizeof text, "127.0.0.1:%u", p.port());
  EXPECT_EQ(zql_server_is_alive(text, 1), 1);
  EXPECT_EQ(zql_server_is_alive("127.0.0.1", p.port()), 1);
  uint16_t port = p.port();
  p.stop();
  EXPECT_EQ(zql_server_is_alive("127.0.0.1", port), 0);
  EXPECT_EQ(zql_server_is_alive(nullptr, port), 0);
}

// ---- synchronisation tasks ----

// The texts a server was sent prepares of, in order.
std::vector<std::string> prepared(zqltestsrv::server &srv, const std::vector<std::string> &texts) {
  std::vector<std::string> out;
  for (const auto &rq : srv.requests()) {
    if (rq.cmd != CMD_PREPARE) continue;
    const std::string body(rq.bytes.begin(), rq.bytes.end());
    for (const auto &t : texts)
      if (body.find(t) != std::string::npos) out.push_back(t);
  }
  return out;
}

TEST_F(Exch, SyncTasksReplayDropStaleAndStopAtFailure) {
  using strs = std::vector<std::string>;
  const strs texts = {"SQL_A", "SQL_STALE", "SQL_B", "SQL_C", "SQL_D", "SQL_E"};
  Peer p, q;
  login(p);
  login(q, 1);
  con->cnvt_info.server_code = con->cnvt_info.local_code;  // as a login agrees it
  udint8 gen = con->login_gen;
  zql_add_one_sync_tsk(con, ZQL_SYNC_TSK_SQL, 1, gen, "SQL_A");
  zql_add_one_sync_tsk(con, ZQL_SYNC_TSK_SQL, 1, gen - 1, "SQL_STALE");
  zql_add_one_sync_tsk(con, ZQL_SYNC_TSK_SQL, 0, gen, "SQL_B");
  EXPECT_EQ(zql_deal_sync_tsks(con), 1);
  EXPECT_EQ(prepared(q, texts), strs({"SQL_A"}));
  EXPECT_EQ(prepared(p, texts), strs({"SQL_B"}));
  EXPECT_EQ(con->exch.n_sync_tsk, 0);

  // A failure keeps that task and the rest; the exchange refuses. The
  // primary drops the connection under the first replayed prepare.
  zqltestsrv::stmt_faults drop;
  drop.drop_cmd = CMD_PREPARE;
  p.script(drop);
  zql_add_one_sync_tsk(con, ZQL_SYNC_TSK_SQL, 1, gen, "SQL_C");
  zql_add_one_sync_tsk(con, ZQL_SYNC_TSK_SQL, 0, gen, "SQL_D");
  zql_add_one_sync_tsk(con, ZQL_SYNC_TSK_SQL, 0, gen, "SQL_E");
  EXPECT_EQ(zql_deal_sync_tsks(con), 0);
  EXPECT_EQ(con->exch.n_sync_tsk, 2);
  const size_t before = p.requests().size();
  EXPECT_EQ(round_trip(12), -70105);
  EXPECT_EQ(p.requests().size(), before);
  // Connected again in the same login: the tasks left go first.
  ASSERT_EQ(zqltestsrv::connect_only_login(con, 0), EC_ZQL_SUCCESS);
  EXPECT_EQ(round_trip(12), EC_ZQL_SUCCESS);
  EXPECT_EQ(prepared(q, texts), strs({"SQL_A", "SQL_C"}));
  EXPECT_EQ(prepared(p, texts), strs({"SQL_B", "SQL_D", "SQL_D", "SQL_E"}));
  EXPECT_EQ(con->exch.n_sync_tsk, 0);
}

TEST_F(Exch, PairThatDriftedIsRefusedUntilTheNextLogin) {
  Peer p;
  login(p);
  con->exch.sync_lost = 1;  // what a task that could not be queued leaves
  EXPECT_EQ(round_trip(12), -70105);
  EXPECT_EQ(first_code(con), -70105);
  zql_set_con_login(con);
  EXPECT_EQ(round_trip(12), EC_ZQL_SUCCESS);
}

// A stalled reply is waited out while the server still accepts connects;
// a server that went away ends the wait.
TEST_F(Exch, TcpDetectWaitsOutAStall) {
  Peer p;
  login(p);
  zql_mdl()->g.tcp_detect = 1;
  comm_port *port = con->svr_info[0].port;
  port->vio.settimeout(&port->vio, 0, 150);
  p.delay_ms = 600;
  EXPECT_EQ(round_trip(12), EC_ZQL_SUCCESS);
  EXPECT_GE(zql_tcp_detect_probe_count(), 1u);
  zql_tcp_detect_stop();

  Peer q;
  login(q);
  port = con->svr_info[0].port;
  port->vio.settimeout(&port->vio, 0, 150);
  q.delay_ms = 1500;
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    q.stop();
  });
  EXPECT_EQ(round_trip(12), -70019);
  killer.join();
  zql_mdl()->g.tcp_detect = 0;
  zql_tcp_detect_stop();
}

TEST_F(Exch, SecondThreadWaitsForTheRunner) {
  Peer p, q;
  login(p);
  login(q, 1);
  con->cnvt_info.server_code = con->cnvt_info.local_code;  // as a login agrees it
  zqltestsrv::stmt_faults slow;
  slow.slow_cmd = CMD_PREPARE;
  slow.slow_ms = 400;
  q.script(slow);
  zql_add_one_sync_tsk(con, ZQL_SYNC_TSK_SQL, 1, con->login_gen, "SQL_X");
  std::atomic<int> done{0};
  std::thread a([&] {
    EXPECT_EQ(zql_deal_sync_tsks(con), 1);
    done++;
  });
  while (q.count(CMD_PREPARE) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread b([&] {
    EXPECT_EQ(zql_deal_sync_tsks(con), 1);
    done++;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(done, 0);  // the second one waits
  a.join();
  b.join();
  EXPECT_EQ(q.count(CMD_PREPARE), 1u);  // replayed once
  EXPECT_EQ(done, 2);
}

// ---- failover ----

// The login's address list is what a switch walks.
void use_pair(dhcon *con, Peer &a, Peer &b) {
  ASSERT_EQ(zql_set_ip_info(&con->addr.svc_addrs, "127.0.0.1", a.port(), 5236), 70000);
  ASSERT_EQ(zql_set_ip_info(&con->addr.svc_addrs, "127.0.0.1", b.port(), 5236), 70000);
}

TEST_F(Exch, FailoverToStandbyWithinSwitchTime) {
  Peer a, b;
  use_pair(con, a, b);
  login(a);
  con->svc_conf.auto_reconnect = 1;
  con->svc_conf.switch_time = 3;
  con->svc_conf.switch_interval = 100;
  con->exch.trx_dirty = 1;
  ASSERT_EQ(zql_commit(con), 0);  // committed on the primary
  udint8 gen = con->login_gen;
  a.stop();
  auto t0 = std::chrono::steady_clock::now();
  con->exch.trx_dirty = 1;
  // The work of that transaction died with the primary: its commit fails
  // instead of committing nothing on the standby and reporting success.
  EXPECT_EQ(zql_commit(con), -1);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_LT(ms, 3 * 100 + 500);
  ASSERT_EQ(con->diag.n_rec, 1);
  EXPECT_EQ(zql_diag_first_code(&con->diag, nullptr, 0), -70019);
  EXPECT_EQ(b.count(8), 0u);
  EXPECT_EQ(con->login_gen, gen + 1);
  EXPECT_EQ(con->alive, 1);
  // The next transaction commits on the standby.
  con->exch.trx_dirty = 1;
  EXPECT_EQ(zql_commit(con), 0);
  EXPECT_EQ(a.count(8), 1u);  // the first commit stays where it was made
  EXPECT_EQ(b.count(8), 1u);
  EXPECT_EQ(con->diag.n_rec, 0);
}

TEST_F(Exch, ThreadsWaitForOneSwitch) {
  Peer a, b;
  use_pair(con, a, b);
  login(a);
  con->svc_conf.auto_reconnect = 1;
  // A statement allocated on the server is allocated again by the rebuild.
  dhstmt *st = nullptr;
  ASSERT_EQ(zql_alloc_stmt_shell(con, &st), 0);
  st->svr_stmt_id = 7;
  a.stop();
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; i++)
    ts.emplace_back([&] {
      if (round_trip(12) == EC_ZQL_SUCCESS) ok++;
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(ok, 4);
  EXPECT_EQ(b.accepted(), 1);                 // one switch served them all
  EXPECT_EQ(b.count(CMD_STMT_ALLOCATE), 1u);  // rebuilt once
  EXPECT_EQ(b.count(12), 4u);
  zql_free_stmt_inner(st, 0);
}

TEST_F(Exch, KilledConnectionIsNotReconnected) {
  Peer a, b;
  use_pair(con, a, b);
  login(a);
  con->svc_conf.auto_reconnect = 1;
  a.delay_ms = 1000;
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(zql_kill_con(con), 0);
  });
  EXPECT_EQ(round_trip(12), -70019);  // the waiting exchange ends
  killer.join();
  EXPECT_EQ(b.accepted(), 0);
  EXPECT_EQ(con->alive, 0);
}

TEST_F(Exch, NoServerLeftAfterRounds) {
  Peer a, b;
  use_pair(con, a, b);
  login(a);
  con->svc_conf.auto_reconnect = 1;
  con->svc_conf.switch_time = 3;
  static int sleeps;
  sleeps = 0;
  zql_set_pause([](udint4) { sleeps++; });
  a.stop();
  b.stop();
  EXPECT_EQ(round_trip(12), -70019);
  EXPECT_EQ(sleeps, 2);  // three rounds
  EXPECT_EQ(con->alive, 0);
}

// ---- asynchronous pair ----

TEST_F(Exch, AsyncReplyArrivesLater) {
  Peer p;
  login(p);
  dhstmt *st = nullptr;
  ASSERT_EQ(zql_alloc_stmt_shell(con, &st), 0);
  p.delay_ms = 100;
  msgbuf *b = req(6, st);
  ASSERT_EQ(zql_async_msg_send(st, con, b, 6), EC_ZQL_SUCCESS);
  EXPECT_EQ(con->async_busy, 1);
  EXPECT_EQ(zql_async_msg_recv(st, con, b, 0), EC_ZQL_SUCCESS);
  EXPECT_EQ(zql_async_pending(st), 6);  // not answered yet
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(zql_async_msg_recv(st, con, b, 0), EC_ZQL_SUCCESS);
  EXPECT_EQ(zql_async_pending(st), 0);
  EXPECT_EQ(con->async_busy, 0);
  EXPECT_EQ(b->reply_len, 64u);
  EXPECT_EQ(zql_async_msg_recv(st, con, b, 0), -70026);
  zql_release_con_msgbuf(con, b);
  zql_free_stmt_inner(st, 0);
}

// ---- TCP detect thread ----

TEST(TcpDetect, ProbesOnceAVerdictAndStops) {
  Peer p;
  uint16_t dead;
  {
    Peer q;
    dead = q.port();
  }
  udint8 n0 = zql_tcp_detect_probe_count();
  EXPECT_EQ(zql_tcp_detect_check("127.0.0.1", p.port()), 1);
  EXPECT_EQ(zql_tcp_detect_check("127.0.0.1", p.port()), 1);  // kept verdict
  EXPECT_EQ(zql_tcp_detect_probe_count(), n0 + 1);
  EXPECT_EQ(zql_tcp_detect_check("127.0.0.1", dead), 0);
  EXPECT_EQ(zql_tcp_detect_running(), 1);
  zql_tcp_detect_stop();
  EXPECT_EQ(zql_tcp_detect_running(), 0);
  EXPECT_EQ(zql_init_upper_table()->tcp_detect_stop, &zql_tcp_detect_stop);
}

}  // namespace

namespace {

// Shut-down stops the detect thread before the transport goes away; the
// start-up after it works again.
TEST(TcpDetect, ShutDownStopsTheThread) {
  Peer p;
  ASSERT_EQ(zql_init(), 0);
  EXPECT_EQ(zql_tcp_detect_check("127.0.0.1", p.port()), 1);
  EXPECT_EQ(zql_tcp_detect_running(), 1);
  zql_deinit_low();
  EXPECT_EQ(zql_tcp_detect_running(), 0);
  ASSERT_EQ(zql_init_low(), 0);
  zql_deinit();
}

}  // namespace
