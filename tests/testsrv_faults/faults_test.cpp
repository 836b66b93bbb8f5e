// The test server's parts for statement tests: scripted errors, slow
// replies and dropped connections (in-process and as program options), the
// row counts and rowid forms of execute replies, and servers run as child
// processes on one SQLite file that tests kill and restart.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "tests/support/env.h"
#include "tests/support/process_server.h"
#include "tests/support/raw_client.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "tools/testsrv/engine.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_login.h"
#include "zql/src/net/zql_login_drv.h"
#include "zql/src/types/zql_types_int.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

using Bytes = std::vector<udbyte>;
using testsupport::RawClient;
using testsupport::reply_err_text;
using testsupport::reply_ret;
using zqltestsrv::msg_writer;
using clk = std::chrono::steady_clock;

long ms_since(clk::time_point t0) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t0).count());
}

// Requests as a client writes them.
Bytes alloc_req() { return msg_writer().stmt(0xFFFFFFFFu).done(CMD_STMT_ALLOCATE, 0); }
Bytes prepare_req(udint4 id, const std::string &sql) {
  return msg_writer().stmt(id).at8(23, 1).text(sql).u8(0).done(CMD_PREPARE, 0);
}
// An execute (13) with INT parameters: one value per row and parameter.
Bytes exec_req(udint4 id, udint2 nparams = 0, const std::vector<sdint4> &values = {},
               bool autocommit = true) {
  msg_writer w;
  const udint8 rows = nparams ? values.size() / nparams : 0;
  w.stmt(id).at8(20, autocommit ? 1 : 0).at16(21, nparams).at8(23, 1);
  w.at32(24, static_cast<udint4>(rows));
  for (udint2 k = 0; k < nparams; k++) w.u8(0).u32(DT_INT).u32(4).u32(0);
  for (sdint4 v : values) w.u16(4).u32(static_cast<udint4>(v));
  return w.done(CMD_EXECUTE2, 0);
}
// Prepare and execute in one request (91), without parameters.
Bytes direct_req(udint4 id, const std::string &sql, bool autocommit = true) {
  return msg_writer()
      .stmt(id)
      .at8(20, autocommit ? 1 : 0)
      .at8(23, 1)
      .text(sql)
      .u8(0)
      .done(CMD_EXEC_DIR, 0);
}
udint4 alloc(RawClient &c) {
  Bytes r = c.call(alloc_req());
  EXPECT_EQ(reply_ret(r), 0);
  return r.size() >= 64 ? kx_le_get_u32(&r[0]) : 0;
}
// Runs sql on a statement of c: the rows it changed, or the error code.
sdint8 run(RawClient &c, udint4 id, const std::string &sql, bool autocommit = true) {
  Bytes r = c.call(direct_req(id, sql, autocommit));
  if (r.size() < 64) return -1;
  if (reply_ret(r) < 0) return reply_ret(r);
  return static_cast<sdint8>(kx_le_get_u64(&r[RPL_EXEC_TOTAL]));
}
// One value of an SQLite file, as text.
std::string file_value(const std::string &db, const char *sql) {
  sqlite3 *h = nullptr;
  sqlite3_stmt *q = nullptr;
  std::string out = "(none)";
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(h, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) {
    const unsigned char *t = sqlite3_column_text(q, 0);
    out = t ? reinterpret_cast<const char *>(t) : "NULL";
  } else {
    out = std::string("error: ") + sqlite3_errmsg(h);
  }
  sqlite3_finalize(q);
  sqlite3_close(h);
  return out;
}

class Faults : public ::testing::Test {
 protected:
  static zqltestsrv::config engine_cfg() {
    zqltestsrv::config c;
    c.engine = true;
    return c;
  }
  void SetUp() override {
    ASSERT_TRUE(srv.start()) << srv.start_error();
    ASSERT_TRUE(cli.connect(srv.host(), srv.port()));
    id = alloc(cli);
    ASSERT_EQ(run(cli, id, "CREATE TABLE t(k INT, v INT)"), 0);
  }
  zqltestsrv::server srv{engine_cfg()};
  RawClient cli;
  udint4 id = 0;
};

// Each statement request counts one down, whatever its command; other
// requests pass by untouched; after N errors the request is served.
TEST_F(Faults, ScriptedErrorsThenService) {
  struct Case {
    sdint4 code;
    udint2 cmd;
    const char *text;
  } cases[] = {
      {-3934, CMD_PREPARE, "The operation is not supported in current trx read policy(follower)"},
      {-3887, CMD_EXECUTE2, "An error occurs during tablespace moving, try again"},
      {-3934, CMD_EXEC_DIR, "The operation is not supported in current trx read policy(follower)"},
      {-6500, CMD_EXECUTE2, "scripted error -6500"},
  };
  ASSERT_EQ(reply_ret(cli.call(prepare_req(id, "INSERT INTO t VALUES (1, 1)"))), 0);
  for (const auto &c : cases) {
    zqltestsrv::stmt_faults f;
    f.fail_next = 3;
    f.fail_code = c.code;
    srv.script(f);
    const size_t before = srv.count(c.cmd);
    auto req = [&] {
      return c.cmd == CMD_PREPARE    ? prepare_req(id, "INSERT INTO t VALUES (1, 1)")
             : c.cmd == CMD_EXEC_DIR ? direct_req(id, "INSERT INTO t VALUES (1, 1)")
                                     : exec_req(id);
    };
    for (int k = 0; k < 3; k++) {
      Bytes r = cli.call(req());
      ASSERT_GE(r.size(), 64u) << c.code;
      EXPECT_EQ(kx_le_get_u16(&r[4]), c.cmd);
      EXPECT_EQ(kx_le_get_u32(&r[0]), id);
      EXPECT_EQ(reply_ret(r), c.code);
      EXPECT_EQ(reply_err_text(r), c.text);
      // Requests that are no statements are served in between.
      EXPECT_EQ(reply_ret(cli.call(msg_writer().stmt(id).done(CMD_COMMIT, 0))), 0);
    }
    EXPECT_EQ(srv.faults().fail_next, 0);
    Bytes r = cli.call(req());
    EXPECT_EQ(reply_ret(r), 0) << c.code << " " << reply_err_text(r);
    EXPECT_EQ(srv.count(c.cmd) - before, 4u);  // what a "sends at most" check reads
  }
  // The errors ran nothing: one row for each served execute.
  EXPECT_EQ(run(cli, id, "UPDATE t SET v = v"), 3);
}

// A slow command: a receive shorter than the delay gets nothing, the reply
// follows; other commands are answered at once.
TEST_F(Faults, SlowCommandSeenByATimedReceive) {
  zqltestsrv::stmt_faults f;
  f.slow_cmd = CMD_EXECUTE2;
  f.slow_ms = 1000;
  srv.script(f);
  auto t0 = clk::now();
  ASSERT_EQ(reply_ret(cli.call(prepare_req(id, "INSERT INTO t VALUES (2, 2)"))), 0);
  EXPECT_LT(ms_since(t0), 800);
  t0 = clk::now();
  ASSERT_TRUE(cli.send(exec_req(id)));
  Bytes r;
  EXPECT_EQ(cli.recv(200, &r), RawClient::got::timeout);
  ASSERT_EQ(cli.recv(10000, &r), RawClient::got::reply);
  EXPECT_GE(ms_since(t0), 1000);
  EXPECT_EQ(reply_ret(r), 0);
  EXPECT_EQ(kx_le_get_u64(&r[RPL_EXEC_TOTAL]), 1u);
}

// The connection closes at the request, unanswered, once; the statement
// and the database stay for the next connection.
TEST_F(Faults, DroppedConnectionAtACommand) {
  zqltestsrv::stmt_faults f;
  f.drop_cmd = CMD_EXECUTE2;
  srv.script(f);
  ASSERT_EQ(reply_ret(cli.call(prepare_req(id, "INSERT INTO t VALUES (3, 3)"))), 0);
  ASSERT_TRUE(cli.send(exec_req(id)));
  Bytes r;
  EXPECT_EQ(cli.recv(5000, &r), RawClient::got::closed);
  EXPECT_EQ(srv.faults().drop_cmd, 0);
  RawClient again;
  ASSERT_TRUE(again.connect(srv.host(), srv.port()));
  r = again.call(exec_req(id));
  EXPECT_EQ(reply_ret(r), 0);
  EXPECT_EQ(srv.count(CMD_EXECUTE2), 2u);
  EXPECT_EQ(run(again, id, "UPDATE t SET v = v"), 1);
}

// Through the library: a request the server drops is a lost connection.
TEST(FaultsThroughTheLibrary, DroppedExecuteIsALostConnection) {
  testsupport::real_login_slots();
  zqltestsrv::config c;
  c.engine = true;
  c.faults.drop_cmd = CMD_EXECUTE2;
  zqltestsrv::server s{c};
  ASSERT_TRUE(s.start()) << s.start_error();
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  ASSERT_EQ(zql_alloc_env(&env), 0);
  ASSERT_EQ(zql_alloc_con(env, &con), 0);
  const std::string at = s.host() + ":" + std::to_string(s.port());
  ASSERT_EQ(zql_login(con, (const sdbyte *)at.c_str(), (const sdbyte *)"SYSDBA",
                      (const sdbyte *)"secret123"),
            0);
  msgbuf *m = zql_alloc_con_msgbuf(con);
  msgbuf_set_ncmd(m, CMD_EXECUTE2);
  msgbuf_set_nlen(m);
  EXPECT_EQ(zql_msg(con, m), -70019);
  zql_release_con_msgbuf(con, m);
  const diag_rec *d = zql_get_diag_nth_rec(&con->diag, 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->code, -70019);
  EXPECT_EQ(s.count(CMD_EXECUTE2), 1u);
  zql_logout(con);
  EXPECT_EQ(zql_free_con(con), 0);
  EXPECT_EQ(zql_free_env(env), 0);
  while (zql_init_count() > 0) zql_deinit();
}

// The per-row count array: present from counts_from parameter rows on,
// one i64 per row in the order they ran, after the rowid block of an
// insert or update.
TEST(ExecuteReply, RowCountArray) {
  struct Case {
    udint8 counts_from;
    const char *sql;
    std::vector<sdint4> keys;
    std::vector<sdint8> want;  // empty: no array
    size_t rowid_block;
  } cases[] = {
      {2, "UPDATE t SET v = v + 1 WHERE k = ?", {1, 3, 2}, {2, 0, 1}, 12},
      {2, "UPDATE t SET v = v + 1 WHERE k = ?", {1}, {}, 12},
      {1, "UPDATE t SET v = v + 1 WHERE k = ?", {1}, {2}, 12},
      {0, "UPDATE t SET v = v + 1 WHERE k = ?", {1, 2}, {}, 12},
      {2, "DELETE FROM t WHERE k = ?", {3, 2}, {0, 1}, 0},
      {2, "INSERT INTO t VALUES (?, 0)", {5, 6, 7, 8}, {1, 1, 1, 1}, 12},
  };
  for (const auto &c : cases) {
    zqltestsrv::config cfg;
    cfg.engine = true;
    cfg.counts_from = c.counts_from;
    zqltestsrv::server s{cfg};
    ASSERT_TRUE(s.start()) << s.start_error();
    RawClient cli;
    ASSERT_TRUE(cli.connect(s.host(), s.port()));
    const udint4 id = alloc(cli);
    ASSERT_EQ(run(cli, id, "CREATE TABLE t(k INT, v INT)"), 0);
    ASSERT_EQ(run(cli, id, "INSERT INTO t VALUES (1, 0), (1, 0), (2, 0)"), 3);
    ASSERT_EQ(reply_ret(cli.call(prepare_req(id, c.sql))), 0);
    Bytes r = cli.call(exec_req(id, 1, c.keys));
    ASSERT_EQ(reply_ret(r), 0) << c.sql << ": " << reply_err_text(r);
    sdint8 total = 0;
    for (sdint8 n : c.want) total += n;
    if (!c.want.empty()) {
      EXPECT_EQ(kx_le_get_u64(&r[RPL_EXEC_TOTAL]), static_cast<udint8>(total)) << c.sql;
    }
    const size_t off = RPL_BODY + c.rowid_block;
    if (c.want.empty()) {
      EXPECT_EQ(r[RPL_EXEC_FLAGS], 0) << c.sql;
      EXPECT_EQ(r.size(), off) << c.sql;
      continue;
    }
    EXPECT_EQ(r[RPL_EXEC_FLAGS], RPL_EXEC_FLAG_COUNTS) << c.sql;
    ASSERT_EQ(r.size(), off + 4 + 8 * c.want.size()) << c.sql;
    EXPECT_EQ(kx_le_get_u32(&r[off]), c.want.size()) << c.sql;
    for (size_t k = 0; k < c.want.size(); k++)
      EXPECT_EQ(static_cast<sdint8>(kx_le_get_u64(&r[off + 4 + 8 * k])), c.want[k])
          << c.sql << " row " << k;
  }
}

// The rowid of an insert: below protocol level 9 in head bytes 43-50, from
// 9 in the body. The level is the connection's: the one its start-up reply
// granted, the server's own on a bare connection.
TEST(ExecuteReply, RowidFormByProtocolLevel) {
  // A start-up request the server can read: version text, device byte.
  const Bytes startup = msg_writer().u32(0).u8(0).done(CMD_STARTUP, 0);
  struct Case {
    udint2 server_level;
    sdint4 granted;  // -1: no start-up on the connection
    bool in_head;
  } cases[] = {
      {8, -1, true}, {9, -1, false}, {21, -1, false}, {21, 8, true}, {8, 9, false},
  };
  for (const auto &c : cases) {
    zqltestsrv::config cfg;
    cfg.engine = true;
    cfg.protocol_level = c.server_level;
    if (c.granted >= 0) {
      const udint2 g = static_cast<udint2>(c.granted);
      cfg.mutate_startup = [g](Bytes &r) { kx_le_put_u16(&r[48], g); };
    }
    zqltestsrv::server s{cfg};
    ASSERT_TRUE(s.start()) << s.start_error();
    RawClient cli;
    ASSERT_TRUE(cli.connect(s.host(), s.port()));
    if (c.granted >= 0) {
      Bytes r = cli.call(startup);
      ASSERT_GE(r.size(), 64u);
      ASSERT_EQ(kx_le_get_u16(&r[48]), c.granted);
    }
    const udint4 id = alloc(cli);
    ASSERT_EQ(run(cli, id, "CREATE TABLE t(k INT)"), 0);
    ASSERT_EQ(run(cli, id, "INSERT INTO t VALUES (1), (2), (3)"), 3);
    Bytes r = cli.call(direct_req(id, "INSERT INTO t VALUES (4)"));
    ASSERT_EQ(reply_ret(r), 0);
    const std::string what = std::to_string(c.server_level) + "/" + std::to_string(c.granted);
    if (c.in_head) {
      EXPECT_EQ(kx_le_get_u64(&r[43]), 4u) << what;
      EXPECT_EQ(r.size(), 64u) << what;
    } else {
      EXPECT_EQ(kx_le_get_u64(&r[43]), 0u) << what;
      ASSERT_EQ(r.size(), 64u + 12) << what;
      EXPECT_EQ(kx_le_get_u64(&r[64]), 4u) << what;
      EXPECT_EQ(kx_le_get_u32(&r[72]), 0u) << what;
    }
  }
}

// A start-up request without a body is answered (the server read past the
// message for the version length before).
TEST(ExecuteReply, BareStartupRequestIsAnswered) {
  zqltestsrv::server s{zqltestsrv::config{}};
  ASSERT_TRUE(s.start());
  RawClient cli;
  ASSERT_TRUE(cli.connect(s.host(), s.port()));
  Bytes r = cli.call(msg_writer().done(CMD_STARTUP, 0));
  ASSERT_GE(r.size(), 64u);
  EXPECT_EQ(kx_le_get_u16(&r[4]), ZQL_REPLY_STARTUP);
  EXPECT_EQ(reply_ret(r), 0);
}

// ---- servers as child processes ----

// Gone for good: reaped (no zombie to wait for) and no process of that id.
void expect_gone(pid_t pid) {
  int st = 0;
  EXPECT_EQ(waitpid(pid, &st, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// A primary and a standby on one file: what one commits the other sees; the
// primary killed by pid (in the middle of a transaction every other round)
// and restarted, twenty times; the file stays whole and nothing is left.
TEST(ProcessServers, KilledAndRestartedOnASharedFile) {
  testsupport::TempDir dir("procsrv");
  ASSERT_TRUE(dir.ok());
  const std::string db = dir / "shared.db";
  testsupport::ProcessServer primary(db), standby(db);
  ASSERT_TRUE(primary.start()) << primary.error();
  ASSERT_TRUE(standby.start()) << standby.error();
  EXPECT_NE(primary.port(), standby.port());
  RawClient sc;
  ASSERT_TRUE(sc.connect(standby.host(), standby.port()));
  const udint4 sid = alloc(sc);
  {
    RawClient pc;
    ASSERT_TRUE(pc.connect(primary.host(), primary.port()));
    ASSERT_EQ(run(pc, alloc(pc), "CREATE TABLE t(n INT)"), 0);
  }
  const auto t0 = clk::now();
  std::vector<pid_t> killed;
  for (int i = 1; i <= 20; i++) {
    {
      RawClient pc;
      ASSERT_TRUE(pc.connect(primary.host(), primary.port())) << i;
      const udint4 pid_stmt = alloc(pc);
      ASSERT_EQ(run(pc, pid_stmt, "INSERT INTO t VALUES (" + std::to_string(i) + ")"), 1) << i;
      // Read back through the other server: the update finds the row.
      EXPECT_EQ(run(sc, sid, "UPDATE t SET n = n WHERE n = " + std::to_string(i)), 1) << i;
      if (i % 2 == 0) {
        // Not committed when the primary dies.
        ASSERT_EQ(run(pc, pid_stmt, "INSERT INTO t VALUES (-" + std::to_string(i) + ")", false), 1);
      }
      const pid_t p = primary.pid();
      primary.kill();
      EXPECT_TRUE(WIFSIGNALED(primary.last_status()) && WTERMSIG(primary.last_status()) == SIGKILL);
      expect_gone(p);
      killed.push_back(p);
      // What the killed child received, from its counts file (the first
      // one made the table as well).
      const size_t first = i == 1 ? 1 : 0;
      EXPECT_EQ(primary.count(CMD_EXEC_DIR), (i % 2 == 0 ? 2u : 1u) + first) << i;
      EXPECT_EQ(primary.count(CMD_STMT_ALLOCATE), 1u + first) << i;
    }
    // The dead primary's transaction is gone and its locks with it: the
    // standby writes at once.
    EXPECT_EQ(run(sc, sid, "UPDATE t SET n = n WHERE n < 0"), 0) << i;
    EXPECT_EQ(run(sc, sid, "UPDATE t SET n = n"), i) << i;
    ASSERT_TRUE(primary.restart()) << primary.error();
  }
  EXPECT_LT(ms_since(t0), 30000);
  EXPECT_EQ(file_value(db, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(file_value(db, "SELECT count(*) || ' ' || sum(n) FROM t"), "20 210");
  EXPECT_EQ(file_value(db, "PRAGMA journal_mode"), "wal");
  const pid_t a = primary.pid(), b = standby.pid();
  primary.kill();
  standby.kill();
  for (pid_t p : {a, b}) expect_gone(p);
  for (pid_t p : killed) EXPECT_NE(kill(p, 0), 0);
}

// The fault options of the program, and its refusal of bad ones.
TEST(ProcessServers, FaultOptions) {
  testsupport::TempDir dir("procsrv");
  const std::string db = dir / "f.db";
  {
    testsupport::ProcessServer s(db, {"--fail-next", "2", "--fail-code", "-3887"});
    ASSERT_TRUE(s.start()) << s.error();
    RawClient c;
    ASSERT_TRUE(c.connect(s.host(), s.port()));
    const udint4 id = alloc(c);
    for (int k = 0; k < 2; k++) {
      Bytes r = c.call(direct_req(id, "CREATE TABLE t(n INT)"));
      EXPECT_EQ(reply_ret(r), -3887);
      EXPECT_EQ(reply_err_text(r), "An error occurs during tablespace moving, try again");
    }
    EXPECT_EQ(run(c, id, "CREATE TABLE t(n INT)"), 0);
    EXPECT_EQ(s.count(CMD_EXEC_DIR), 3u);  // two errors and the one served
    EXPECT_EQ(s.count(CMD_PREPARE), 0u);
  }
  {
    testsupport::ProcessServer s(db, {"--slow", "91", "700", "--drop-at", "5"});
    ASSERT_TRUE(s.start()) << s.error();
    RawClient c;
    ASSERT_TRUE(c.connect(s.host(), s.port()));
    const udint4 id = alloc(c);
    const auto t0 = clk::now();
    ASSERT_TRUE(c.send(direct_req(id, "INSERT INTO t VALUES (1)")));
    Bytes r;
    EXPECT_EQ(c.recv(100, &r), RawClient::got::timeout);
    ASSERT_EQ(c.recv(10000, &r), RawClient::got::reply);
    EXPECT_GE(ms_since(t0), 700);
    EXPECT_EQ(reply_ret(r), 0);
    ASSERT_TRUE(c.send(prepare_req(id, "SELECT 1")));
    EXPECT_EQ(c.recv(5000, &r), RawClient::got::closed);
  }
  struct Bad {
    std::vector<std::string> args;
  } bad[] = {{{"--fail-code", "5"}}, {{"--slow", "91"}}, {{"--drop-at", "0"}}, {{"--fail-next"}}};
  for (const auto &b : bad) {
    testsupport::ProcessServer s(db, b.args);
    EXPECT_FALSE(s.start()) << b.args[0];
    EXPECT_TRUE(WIFEXITED(s.last_status()) && WEXITSTATUS(s.last_status()) == 2) << b.args[0];
  }
}

// A client lists both child servers as one service and fails over from
// the killed primary to the standby.
TEST(ProcessServers, ServiceOfTwoFailsOver) {
  testsupport::TempDir dir("procsvc");
  ASSERT_TRUE(dir.ok());
  while (zql_init_count() > 0) zql_deinit();  // the service file is read by the first start
  testsupport::EnvGuard svc("KX_SVC_PATH", dir.path);
  conf_set_sys_dir(dir.c_str());
  testsupport::real_login_slots();
  const std::string db = dir / "svc.db";
  testsupport::ProcessServer a(db), b(db);
  ASSERT_TRUE(a.start()) << a.error();
  ASSERT_TRUE(b.start()) << b.error();
  ASSERT_TRUE(testsupport::write_file(
      dir / "kx_svc.conf", "AUTO_RECONNECT = 1\nSWITCH_TIME = 3\nSWITCH_INTERVAL = 100\n" +
                               testsupport::service_line("PAIR", {a.addr(), b.addr()})));
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  ASSERT_EQ(zql_alloc_env(&env), 0);
  ASSERT_EQ(zql_alloc_con(env, &con), 0);
  ASSERT_EQ(
      zql_login(con, (const sdbyte *)"PAIR", (const sdbyte *)"SYSDBA", (const sdbyte *)"secret123"),
      0);
  const bool on_a = con->svr_info[0].svr_port == a.port();
  EXPECT_TRUE(on_a || con->svr_info[0].svr_port == b.port());
  testsupport::ProcessServer &lost = on_a ? a : b, &kept = on_a ? b : a;
  lost.kill();
  msgbuf *m = zql_alloc_con_msgbuf(con);
  msgbuf_set_ncmd(m, CMD_ALIVE);
  msgbuf_set_nlen(m);
  EXPECT_EQ(zql_msg(con, m), 70000);
  zql_release_con_msgbuf(con, m);
  EXPECT_EQ(con->svr_info[0].svr_port, kept.port());
  EXPECT_EQ(con->login_gen, 2u);
  EXPECT_EQ(zql_logout(con), 0);
  EXPECT_EQ(zql_free_con(con), 0);
  EXPECT_EQ(zql_free_env(env), 0);
  while (zql_init_count() > 0) zql_deinit();
  conf_set_sys_dir(nullptr);
}

}  // namespace
