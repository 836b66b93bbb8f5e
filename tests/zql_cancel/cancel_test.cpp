// Cursor names and cancellation against the test server in engine mode: a
// login through zql_login, statements through the exported calls. The
// cancel cases block one thread in an exchange (the server holds its reply
// under a slow fault) and cancel it from the test's thread, which reaches
// the server through a second session.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/os_interlock.h"
#include "tests/support/env.h"
#include "tests/support/session.h"
#include "tests/support/sockets.h"
#include "tests/support/temp.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_login.h"
#include "zql/src/net/zql_login_drv.h"
#include "zql/src/stmt/zql_cancel.h"
#include "zql/src/stmt/zql_exec.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

using clk = std::chrono::steady_clock;

sdbyte *T(const char *s) { return (sdbyte *)s; }

// The first diagnostic record of a statement: its code, 0 for none.
sdint4 first_code(dhstmt *s) {
  sdint4 code = 0;
  sdbyte msg[256];
  sdint2 n = 0;
  if (zql_get_diag_rec(DSQL_HANDLE_STMT, s, 1, &code, msg, sizeof msg, &n) < 0) return 0;
  return code;
}

// A server of its own for each case, in engine mode.
class Session : public ::testing::Test {
 protected:
  void start(zqltestsrv::config c) {
    ASSERT_TRUE(dir_.ok());
    svc_ = std::make_unique<testsupport::EnvGuard>("KX_SVC_PATH", dir_.path);
    conf_set_sys_dir(dir_.c_str());
    c.engine = true;
    srv_ = std::make_unique<zqltestsrv::server>(c);
    ASSERT_TRUE(srv_->start()) << srv_->start_error();
    testsupport::real_login_slots();
    ASSERT_EQ(zql_alloc_env(&env_), 0);
    ASSERT_EQ(zql_alloc_con(env_, &con_), 0);
    std::string host = srv_->host();
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    const std::string at = host + ":" + std::to_string(srv_->port());
    ASSERT_EQ(zql_login(con_, T(at.c_str()), T("SYSDBA"), T("secret123")), 0);
    st_ = stmt();
  }
  void SetUp() override { start({}); }
  void TearDown() override {
    for (dhstmt *s : stmts_) zql_free_stmt(s);
    if (con_) {
      if (con_->logged_in) zql_logout(con_);
      zql_free_con(con_);
    }
    if (env_) zql_free_env(env_);
    zql_exch_hooks_reset();
    while (zql_init_count() > 0) zql_deinit();
    conf_set_sys_dir(nullptr);
    srv_.reset();
    svc_.reset();
  }
  dhstmt *stmt() {
    dhstmt *s = nullptr;
    EXPECT_EQ(zql_alloc_stmt(con_, &s), 0);
    stmts_.push_back(s);
    return s;
  }
  std::string name_of(dhstmt *s) {
    sdbyte b[200];
    sdint2 n = -1;
    EXPECT_EQ(zql_get_cursor_name(s, b, sizeof b, &n), 0);
    EXPECT_EQ(n, (sdint2)strlen((char *)b));
    return (char *)b;
  }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::EnvGuard> svc_;
  std::unique_ptr<zqltestsrv::server> srv_;
  dhenv *env_ = nullptr;
  dhcon *con_ = nullptr;
  dhstmt *st_ = nullptr;
  std::vector<dhstmt *> stmts_;
};

// ---- cursor names ----------------------------------------------------------

using CursorName = Session;

TEST_F(CursorName, EachStatementHasTheDefaultNameOfItsServerStatement) {
  dhstmt *other = stmt();
  const std::string a = name_of(st_), b = name_of(other);
  ASSERT_NE(st_->svr_stmt_id, -1);
  EXPECT_EQ(a, "KX7CUR" + std::to_string(st_->svr_stmt_id));
  EXPECT_EQ(b, "KX7CUR" + std::to_string(other->svr_stmt_id));
  EXPECT_NE(a, b);
}

TEST_F(CursorName, ANameSetIsSentAndReadBack) {
  ASSERT_EQ(zql_set_cursor_name(st_, T("ORDERS_CUR"), DSQL_NTS), 0);
  EXPECT_EQ(name_of(st_), "ORDERS_CUR");
  // Only the given bytes count.
  ASSERT_EQ(zql_set_cursor_name(st_, T("LINESxyz"), 5), 0);
  EXPECT_EQ(name_of(st_), "LINES");
  ASSERT_EQ(srv_->count(CMD_CURSOR_SET_NAME), 2u);
  const std::vector<zqltestsrv::request> rs = srv_->requests();
  const zqltestsrv::request *last = nullptr;
  for (const auto &r : rs)
    if (r.cmd == CMD_CURSOR_SET_NAME) last = &r;
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->stmt, (udint4)st_->svr_stmt_id);
  // The name, its NUL and the flag 1.
  const std::vector<udbyte> body(last->bytes.begin() + 64, last->bytes.end());
  EXPECT_EQ(body, (std::vector<udbyte>{'L', 'I', 'N', 'E', 'S', 0, 1, 0, 0, 0}));
}

TEST_F(CursorName, BadNamesAreRefusedWithoutARequest) {
  ASSERT_EQ(zql_set_cursor_name(st_, T("c1"), DSQL_NTS), 0);
  const std::string n128(128, 'N'), n129(129, 'N');
  struct Case {
    const char *what;
    const char *name;
    sdint2 len;
    sdint4 code;
  } cases[] = {
      {"null name", nullptr, DSQL_NTS, EC_ZQL_INVALID_PARAM_VALUE},
      {"length 129", n129.c_str(), 129, EC_ZQL_INVALID_PARAM_VALUE},
      {"terminated name of 129 bytes", n129.c_str(), DSQL_NTS, EC_ZQL_INVALID_PARAM_VALUE},
      {"negative length", "C2", -5, EC_ZQL_INVALID_PARAM_VALUE},
      {"length 0", "C2", 0, EC_ZQL_CURSOR_NAME_EXISTS},
      {"empty text", "", DSQL_NTS, EC_ZQL_CURSOR_NAME_EXISTS},
      {"the current name in other case", "C1", DSQL_NTS, EC_ZQL_CURSOR_NAME_EXISTS},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(zql_set_cursor_name(st_, (sdbyte *)c.name, c.len), -1) << c.what;
    EXPECT_EQ(first_code(st_), c.code) << c.what;
    EXPECT_EQ(name_of(st_), "c1") << c.what;
  }
  EXPECT_EQ(srv_->count(CMD_CURSOR_SET_NAME), 1u);
  // A prefix of the current name is another name; 128 bytes fit.
  EXPECT_EQ(zql_set_cursor_name(st_, T("c"), DSQL_NTS), 0);
  EXPECT_EQ(zql_set_cursor_name(st_, (sdbyte *)n128.c_str(), 128), 0);
  EXPECT_EQ(name_of(st_), n128);
}

TEST_F(CursorName, ANameAnotherStatementHoldsIsRefusedByTheServer) {
  dhstmt *other = stmt();
  ASSERT_EQ(zql_set_cursor_name(st_, T("SHARED"), DSQL_NTS), 0);
  const std::string before = name_of(other);
  EXPECT_EQ(zql_set_cursor_name(other, T("shared"), DSQL_NTS), -1);
  EXPECT_EQ(first_code(other), zqltestsrv::kCursorNameCode);
  EXPECT_EQ(name_of(other), before);
  EXPECT_EQ(name_of(st_), "SHARED");
  // A plain refusal of the server leaves the name as well.
  srv_->reply_ret = -6001;
  EXPECT_EQ(zql_set_cursor_name(st_, T("OTHER"), DSQL_NTS), -1);
  EXPECT_EQ(first_code(st_), -6001);
  srv_->reply_ret = 0;
  EXPECT_EQ(name_of(st_), "SHARED");
}

TEST_F(CursorName, ReadingCutsToTheBufferAndWarns) {
  ASSERT_EQ(zql_set_cursor_name(st_, T("ABCDEF"), DSQL_NTS), 0);
  struct Case {
    sdint2 cap;
    sdint4 rc;
    const char *text;  // null: the buffer is not written
  } cases[] = {
      {7, 0, "ABCDEF"}, {100, 0, "ABCDEF"}, {6, 1, "ABCDE"},
      {4, 1, "ABC"},    {1, 1, ""},         {0, 1, nullptr},
  };
  for (const Case &c : cases) {
    sdbyte b[128];
    memset(b, '#', sizeof b);
    sdint2 n = -1;
    EXPECT_EQ(zql_get_cursor_name(st_, b, c.cap, &n), c.rc) << c.cap;
    EXPECT_EQ(n, 6) << c.cap;
    if (c.text)
      EXPECT_STREQ((char *)b, c.text) << c.cap;
    else
      EXPECT_EQ(b[0], '#');
    EXPECT_EQ(first_code(st_), c.rc ? EC_ZQL_STR_TRUNC : 0) << c.cap;
  }
  sdbyte b[8];
  EXPECT_EQ(zql_get_cursor_name(st_, nullptr, 8, nullptr), -1);
  EXPECT_EQ(first_code(st_), EC_ZQL_INVALID_PARAM_VALUE);
  EXPECT_EQ(zql_get_cursor_name(st_, b, -1, nullptr), -1);
  EXPECT_EQ(first_code(st_), EC_ZQL_INVALID_PARAM_VALUE);
  EXPECT_EQ(zql_get_cursor_name(st_, b, sizeof b, nullptr), 0);  // the length may be left out
}

// A read/write pair: the login to the primary names the standby, where
// the statement also has a server statement.
class CursorNamePair : public Session {
 protected:
  void SetUp() override {
    zqltestsrv::config sc;
    sc.engine = true;
    sc.first_sess_id = kStandbySession;
    standby_ = std::make_unique<zqltestsrv::server>(sc);
    ASSERT_TRUE(standby_->start()) << standby_->start_error();
    zqltestsrv::config pc;
    pc.standby_host = standby_->host();
    pc.standby_port = standby_->port();
    start(pc);
    ASSERT_EQ(con_->addr.rw_sep_on, 1);
    ASSERT_EQ(zql_stmt_svr_alloc(st_, 1), 0);
  }
  void TearDown() override {
    Session::TearDown();
    standby_.reset();
  }
  static constexpr sdint8 kStandbySession = 700;
  std::unique_ptr<zqltestsrv::server> standby_;
};

TEST_F(CursorNamePair, TheStandbysAnswerPinsTheStatement) {
  EXPECT_EQ(std::string(st_->st.cur_name2), "KX7CUR" + std::to_string(st_->svr_stmt_id2));
  // Refused by the standby only: the name is set, the statement pinned.
  standby_->reply_ret = -6001;
  EXPECT_EQ(zql_set_cursor_name(st_, T("PAIRED"), DSQL_NTS), 0);
  EXPECT_EQ(first_code(st_), 0);
  EXPECT_EQ(name_of(st_), "PAIRED");
  EXPECT_EQ(std::string(st_->st.cur_name2), "PAIRED");
  EXPECT_EQ(st_->st.primary_only, 1);
  EXPECT_EQ(srv_->count(CMD_CURSOR_SET_NAME), 1u);
  EXPECT_EQ(standby_->count(CMD_CURSOR_SET_NAME), 1u);
  // The name on either server counts as the current one.
  EXPECT_EQ(zql_set_cursor_name(st_, T("paired"), DSQL_NTS), -1);
  EXPECT_EQ(first_code(st_), EC_ZQL_CURSOR_NAME_EXISTS);
  // Accepted by both: the pin goes.
  standby_->reply_ret = 0;
  EXPECT_EQ(zql_set_cursor_name(st_, T("PAIRED2"), DSQL_NTS), 0);
  EXPECT_EQ(st_->st.primary_only, 0);
  // The standby's request names the statement's id there.
  const std::vector<zqltestsrv::request> rs = standby_->requests();
  ASSERT_FALSE(rs.empty());
  EXPECT_EQ(rs.back().cmd, CMD_CURSOR_SET_NAME);
  EXPECT_EQ(rs.back().stmt, (udint4)st_->svr_stmt_id2);
}

TEST_F(CursorNamePair, AStandbyLostAfterThePrimaryAcceptedKeepsTheName) {
  zqltestsrv::stmt_faults f;
  f.drop_cmd = CMD_CURSOR_SET_NAME;
  standby_->script(f);
  EXPECT_EQ(zql_set_cursor_name(st_, T("HALFWAY"), DSQL_NTS), -1);
  EXPECT_EQ(first_code(st_), EC_ZQL_COMM_FAILURE);
  EXPECT_EQ(std::string(st_->st.cur_name), "HALFWAY");
  EXPECT_EQ(st_->st.primary_only, 1);
}

// The connection works on the standby: the cancel goes there and names the
// session id the standby gave.
TEST_F(CursorNamePair, ACancelReachesTheServerTheConnectionWorksOn) {
  ASSERT_EQ(con_->svr_info[1].sess_id, kStandbySession);
  os_interlock_set(&con_->addr.cur_server, 1);
  zqltestsrv::stmt_faults f;
  f.slow_cmd = CMD_PREPARE;
  f.slow_ms = 20000;
  standby_->script(f);
  sdint4 rc = -99;
  std::thread t([&] { rc = zql_exec_direct(st_, T("SELECT 1")); });
  const auto until = clk::now() + std::chrono::seconds(10);
  while (standby_->count(CMD_PREPARE) == 0 && clk::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(zql_cancel(st_), 0);
  t.join();
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(first_code(st_), zqltestsrv::kCancelledCode);
  EXPECT_EQ(standby_->cancels(), std::vector<sdint8>{kStandbySession});
  EXPECT_TRUE(srv_->cancels().empty());
}

// The call trace shows at most 50 bytes of a name, both ways.
class CursorNameTrace : public Session {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    std::ofstream(dir_ / "kx_svc.conf")
        << "ZQL_TRACE = 1\nZQL_TRACE_FILE = " << trace_path() << "\n";
    start({});
  }
  std::string trace_path() const { return dir_ / "trc.log"; }
};

TEST_F(CursorNameTrace, ShowsAtMostFiftyBytesOfTheName) {
  const std::string name = std::string(50, 'A') + "TAIL";
  ASSERT_EQ(zql_set_cursor_name(st_, (sdbyte *)name.c_str(), DSQL_NTS), 0);
  EXPECT_EQ(name_of(st_), name);
  EXPECT_EQ(zql_set_cursor_name(st_, nullptr, DSQL_NTS), -1);
  std::ifstream f(trace_path());
  std::stringstream text;
  text << f.rdbuf();
  const std::string t = text.str();
  EXPECT_NE(t.find("ENTER zql_set_cursor_name"), std::string::npos);
  EXPECT_NE(t.find("EXIT zql_get_cursor_name"), std::string::npos);
  EXPECT_NE(t.find(std::string(50, 'A')), std::string::npos);
  EXPECT_EQ(t.find("TAIL"), std::string::npos) << t;
  EXPECT_NE(t.find("NULL"), std::string::npos);
}

// ---- cancellation ----------------------------------------------------------

TEST(CancelText, OnlyTheNumberIsFormatted) {
  struct Case {
    sdint8 id;
    const char *text;
  } cases[] = {
      {0, "SP_CANCEL_SESSION_OPERATION(0)"},
      {5000000000LL, "SP_CANCEL_SESSION_OPERATION(5000000000)"},
      {-1, "SP_CANCEL_SESSION_OPERATION(-1)"},
      {INT64_MAX, "SP_CANCEL_SESSION_OPERATION(9223372036854775807)"},
      {INT64_MIN, "SP_CANCEL_SESSION_OPERATION(-9223372036854775808)"},
  };
  for (const Case &c : cases) {
    char out[ZQL_CANCEL_SQL_CAP];
    EXPECT_EQ(zql_cancel_sql(c.id, out, sizeof out), (sdint4)strlen(c.text));
    EXPECT_STREQ(out, c.text);
    sdint8 back = 0;
    EXPECT_TRUE(zqltestsrv::parse_cancel_sql(out, &back));
    EXPECT_EQ(back, c.id);
  }
}

using CancelIdle = Session;

TEST_F(CancelIdle, ClosesTheCursorWithoutAMessage) {
  ASSERT_EQ(zql_exec_direct(st_, T("SELECT 1 UNION ALL SELECT 2")), 0);
  ASSERT_TRUE(st_->st.cursor_open);
  const size_t before = srv_->requests().size();
  EXPECT_EQ(zql_cancel(st_), 0);
  EXPECT_FALSE(st_->st.cursor_open);
  EXPECT_EQ(srv_->requests().size(), before);
  EXPECT_EQ(srv_->accepted(), 1);
  ulength rows = 0;
  EXPECT_EQ(zql_fetch(st_, &rows), -1);
  EXPECT_TRUE(srv_->cancels().empty());
}

// The statement's call blocks in another thread until its reply comes; the
// server holds replies to prepare requests (direct executions) hold_ms.
class CancelBusy : public Session, public ::testing::WithParamInterface<zqltestsrv::listen_on> {
 protected:
  static constexpr int kHoldMs = 20000;
  static constexpr sdint8 kFirstSession = 5000000000LL;
  void SetUp() override {
    zqltestsrv::config c;
    c.where = GetParam();
    c.first_sess_id = kFirstSession;
    start(c);
  }
  void TearDown() override {
    if (runner_.joinable()) runner_.join();
    Session::TearDown();
  }
  void hold(int ms) {
    zqltestsrv::stmt_faults f;
    f.slow_cmd = CMD_PREPARE;
    f.slow_ms = ms;
    srv_->script(f);
  }
  // Runs a direct execution on st_ in another thread and waits until the
  // server has its request.
  void run_blocked() {
    const size_t before = srv_->count(CMD_PREPARE);
    runner_ = std::thread([this] {
      const auto t0 = clk::now();
      rc_ = zql_exec_direct(st_, T("SELECT 1"));
      took_ms_ =
          (int)std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t0).count();
      code_ = first_code(st_);
    });
    const auto until = clk::now() + std::chrono::seconds(10);
    while (srv_->count(CMD_PREPARE) == before && clk::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(srv_->count(CMD_PREPARE), before);
  }
  std::thread runner_;
  std::atomic<sdint4> rc_{-99}, code_{0};
  std::atomic<int> took_ms_{0};
};

TEST_P(CancelBusy, ASecondSessionStopsTheBlockedCall) {
  EXPECT_EQ(con_->svr_info[0].sess_id, kFirstSession);
  hold(kHoldMs);
  run_blocked();
  EXPECT_EQ(zql_cancel(st_), 0);
  runner_.join();
  EXPECT_EQ(rc_, -1);
  EXPECT_EQ(code_, zqltestsrv::kCancelledCode);
  EXPECT_LT(took_ms_, kHoldMs / 2);
  EXPECT_EQ(srv_->cancels(), std::vector<sdint8>{kFirstSession});
  EXPECT_EQ(srv_->cancelled(), 1);
  // The second session logged in as the first did, and ran the text alone.
  EXPECT_EQ(srv_->accepted(), 2);
  const zqltestsrv::seen s = srv_->last();
  EXPECT_EQ(s.user, "SYSDBA");
  EXPECT_EQ(s.password, "secret123");
  const char kText[] = "SP_CANCEL_SESSION_OPERATION(5000000000)";
  int found = 0;
  for (const auto &r : srv_->requests()) {
    if (r.cmd != CMD_PREPARE || r.bytes.size() < 64 + sizeof kText) continue;
    if (memcmp(&r.bytes[64], kText, sizeof kText) != 0) continue;  // the text and its NUL
    found++;
    EXPECT_NE(r.stmt, (udint4)st_->svr_stmt_id);  // a statement of the second session
    EXPECT_EQ(r.bytes[RQL_PREP_EXEC], 1);         // prepared and executed at once
  }
  EXPECT_EQ(found, 1);
  // The connection goes on.
  hold(0);
  EXPECT_EQ(zql_exec_direct(st_, T("SELECT 2")), 0);
}

TEST_P(CancelBusy, TheSecondSessionsFailureIsTheCancelsAndTheCallGoesOn) {
  hold(1500);
  // A session id the server does not know.
  con_->svr_info[0].sess_id = 77;
  run_blocked();
  EXPECT_EQ(zql_cancel(st_), -1);
  runner_.join();
  // Waited out and answered; the cancel's record on the statement makes
  // it a success with information.
  EXPECT_EQ(rc_, 1);
  EXPECT_GE(took_ms_, 1000);
  EXPECT_EQ(first_code(st_), zqltestsrv::kNoSessionCode);
  EXPECT_EQ(srv_->cancels(), std::vector<sdint8>{77});
  EXPECT_EQ(srv_->cancelled(), 0);
}

TEST_P(CancelBusy, ALoginThatFailsIsReportedOnTheStatement) {
  hold(1500);
  const udint2 real = con_->svr_info[0].svr_port;
  con_->svr_info[0].svr_port = testsupport::closed_port();
  run_blocked();
  EXPECT_EQ(zql_cancel(st_), -1);
  runner_.join();
  con_->svr_info[0].svr_port = real;
  EXPECT_EQ(rc_, 1);
  EXPECT_EQ(first_code(st_), EC_ZQL_SOCKET_CONN_FAILURE);
  EXPECT_TRUE(srv_->cancels().empty());
  EXPECT_EQ(srv_->accepted(), 1);
}

// A statement the engine is running stops when it is cancelled: the call
// returns at once with the cancel's code, and the next statement runs.
class CancelEngine : public Session {
 protected:
  void SetUp() override {
    zqltestsrv::config c;
    c.cancel_interrupts = true;
    start(c);
  }
};

TEST_F(CancelEngine, InterruptsTheRunningStatement) {
  const size_t before = srv_->count(CMD_PREPARE);
  std::atomic<sdint4> rc{-99}, code{0};
  std::atomic<long long> ended_ms{0};
  const auto t0 = clk::now();
  auto ms = [&] {
    return (long long)std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t0)
        .count();
  };
  // Seconds of work for SQLite, in one step.
  std::thread runner([&] {
    rc = zql_exec_direct(st_, T("WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c "
                                "WHERE k < 100000000) SELECT count(*) FROM c"));
    ended_ms = ms();
    code = first_code(st_);
  });
  const auto until = clk::now() + std::chrono::seconds(10);
  while (srv_->count(CMD_PREPARE) == before && clk::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the engine is in its step
  const long long cancelled_at = ms();
  EXPECT_EQ(zql_cancel(st_), 0);
  runner.join();
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(code, zqltestsrv::kCancelledCode);
  EXPECT_LT(ended_ms - cancelled_at, 3000);
  EXPECT_EQ(srv_->cancelled(), 1);
  // The statement and the engine go on.
  EXPECT_EQ(zql_exec_direct(st_, T("SELECT 2")), 0) << first_code(st_);
  sdint4 v = 0;
  slength len = 0;
  ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_SLONG, &v, sizeof v, &len), 0);
  ulength got = 0;
  EXPECT_EQ(zql_fetch(st_, &got), 0);
  EXPECT_EQ(v, 2);
}

// 2,000 rows of about 200 bytes: the execute reply holds the first of
// them, fetches from them need no exchange, the rest come in fetch
// exchanges.
class CancelRows : public Session {
 protected:
  static constexpr int kRows = 2000;
  void SetUp() override {
    Session::SetUp();
    run("CREATE TABLE n(x INT, pad VARCHAR(300))");
    run(("INSERT INTO n WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c "
         "WHERE k < " +
         std::to_string(kRows) + ") SELECT k, substr(hex(zeroblob(100)), 1, 200) FROM c")
            .c_str());
    ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_SLONG, &x_, sizeof x_, &x_len_), 0);
  }
  void run(const char *sql) { ASSERT_EQ(zql_exec_direct(st_, T(sql)), 0) << sql; }
  // The query, x bound to x_.
  sdint4 query() { return zql_exec_direct(st_, T("SELECT x, pad FROM n ORDER BY x")); }
  // Fetches until the end: every row in order, all kRows of them.
  void fetch_all(int from = 1) {
    ulength got = 0;
    for (int want = from; want <= kRows; want++) {
      ASSERT_EQ(zql_fetch(st_, &got), 0) << want << ": " << first_code(st_);
      ASSERT_EQ(x_, want);
    }
    EXPECT_EQ(zql_fetch(st_, &got), DSQL_NO_DATA);
    EXPECT_EQ(zql_close_cursor(st_), 0);
  }
  sdint4 x_ = 0;
  slength x_len_ = 0;
};

// The statement's own thread executes and fetches while another cancels
// every 5 ms: each cancel finds an exchange in flight (a second session),
// a call between exchanges (a fetch from rows received) or the statement
// between calls. Every row delivered is the next one; a cut round ends in
// a closed cursor, and the statement goes on afterwards.
TEST_F(CancelRows, ACancelEveryFiveMillisecondsLeavesTheStatementWhole) {
  std::atomic<bool> stop{false};
  std::atomic<int> cancels{0}, failed{0};
  std::thread canceller([&] {
    while (!stop) {
      if (zql_cancel(st_) != 0) failed++;
      cancels++;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  int rounds = 0, cut = 0, unexpected = 0;
  const auto until = clk::now() + std::chrono::milliseconds(1500);
  while (clk::now() < until && unexpected == 0) {
    rounds++;
    if (const sdint4 rc = query(); rc != 0) {
      ADD_FAILURE() << "round " << rounds << ": rc " << rc << ", code " << first_code(st_);
      unexpected++;
      break;
    }
    ulength got = 0;
    for (int want = 1;; want++) {
      const sdint4 rc = zql_fetch(st_, &got);
      if (rc == -1 && first_code(st_) == EC_ZQL_INVALID_CURSOR_STATUS) {
        cut++;
        break;
      }
      if (rc == DSQL_NO_DATA && want == kRows + 1) {
        // Closed here, or already by a cancel.
        const sdint4 closed = zql_close_cursor(st_);
        if (closed != 0 && first_code(st_) != EC_ZQL_INVALID_CURSOR_STATUS) {
          ADD_FAILURE() << "close: rc " << closed << ", code " << first_code(st_);
          unexpected++;
        }
        break;
      }
      if (rc != 0 || x_ != want) {
        ADD_FAILURE() << "row " << want << ": rc " << rc << ", x " << x_ << ", code "
                      << first_code(st_);
        unexpected++;
        break;
      }
      // Now and then between calls for a while.
      if (want % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  stop = true;
  canceller.join();
  EXPECT_EQ(unexpected, 0);
  EXPECT_EQ(failed, 0);
  EXPECT_GT(cancels, 10);
  EXPECT_GT(cut, 0) << rounds << " rounds";
  // Some came during an exchange, through a second session.
  EXPECT_FALSE(srv_->cancels().empty()) << cancels << " cancels";
  ASSERT_EQ(query(), 0) << first_code(st_);
  fetch_all();
}

// A cancel that finds a call running on the statement between exchanges
// leaves it alone: the cursor is the call's until the outermost call
// returns and closes it on its own thread (marked here as the call guard
// marks it, the inner fetch served from rows received). Between calls the
// cancel closes it at once. No message goes out either way.
TEST_F(CancelRows, ACancelDuringACallClosesTheCursorAsTheCallReturns) {
  struct Case {
    const char *what;
    int depth;  // calls running on the statement when the cancel comes
  } cases[] = {{"between calls", 0}, {"during a call", 1}, {"during a nested call", 2}};
  for (const Case &c : cases) {
    ASSERT_EQ(query(), 0) << c.what;
    ulength got = 0;
    for (int i = 0; i < 3; i++) ASSERT_EQ(zql_fetch(st_, &got), 0) << c.what;
    const size_t before = srv_->requests().size();
    for (int i = 0; i < c.depth; i++) zql_stmt_call_begin(st_);
    EXPECT_EQ(zql_cancel(st_), 0) << c.what;
    for (int i = c.depth; i > 0; i--) {
      EXPECT_TRUE(st_->st.cursor_open) << c.what;
      EXPECT_EQ(zql_fetch(st_, &got), 0) << c.what;
      EXPECT_EQ(x_, 4 + c.depth - i) << c.what;
      zql_stmt_call_end(st_);
    }
    EXPECT_FALSE(st_->st.cursor_open) << c.what;
    EXPECT_EQ(st_->in_call, 0u) << c.what;
    EXPECT_EQ(zql_fetch(st_, &got), -1) << c.what;
    EXPECT_EQ(first_code(st_), EC_ZQL_INVALID_CURSOR_STATUS) << c.what;
    EXPECT_EQ(srv_->requests().size(), before) << c.what;
  }
  EXPECT_TRUE(srv_->cancels().empty());
  ASSERT_EQ(query(), 0);
  fetch_all();
}

// The request of a cancel that came before an asynchronous execution went
// out waits for the call that completes it; that call's result is closed.
TEST_F(CancelRows, ACancelBeforeAnAsynchronousExecutionClosesItsResult) {
  ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_ASYNC_ENABLE, (dpointer)1, 0), 0);
  zqltestsrv::stmt_faults f;
  f.slow_cmd = CMD_PREPARE;
  f.slow_ms = 200;
  srv_->script(f);
  zql_stmt_call_begin(st_);
  EXPECT_EQ(zql_cancel(st_), 0);
  EXPECT_EQ(query(), 2);
  zql_stmt_call_end(st_);
  sdint4 rc;
  const auto until = clk::now() + std::chrono::seconds(10);
  while ((rc = query()) == 2 && clk::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rc, 0) << first_code(st_);
  EXPECT_FALSE(st_->st.cursor_open);
  EXPECT_EQ(st_->in_call, 0u);
  ulength got = 0;
  EXPECT_EQ(zql_fetch(st_, &got), -1);
  EXPECT_EQ(first_code(st_), EC_ZQL_INVALID_CURSOR_STATUS);
  srv_->script({});
  ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_ASYNC_ENABLE, (dpointer)0, 0), 0);
  ASSERT_EQ(query(), 0);
  fetch_all();
}

INSTANTIATE_TEST_SUITE_P(Loopback, CancelBusy,
                         ::testing::Values(zqltestsrv::listen_on::ipv4,
                                           zqltestsrv::listen_on::ipv6),
                         [](const ::testing::TestParamInfo<zqltestsrv::listen_on> &i) {
                           return i.param == zqltestsrv::listen_on::ipv4 ? "IPv4" : "IPv6";
                         });

}  // namespace
