// Read/write separation end to end through the exported calls: a primary
// and a read-only standby (two test server processes on one SQLite file),
// the primary's login reply naming the standby. Reads go to the standby in
// the configured share, writes and transactions stay on the primary, and a
// standby that is missing, refuses the login or dies mid-session leaves the
// session on the primary with a record, never a failed read.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/env.h"
#include "tests/support/process_server.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

using testsupport::ProcessServer;

struct Rec {
  sdint4 code = 0;
  std::string text;
};

Rec first_rec(sdint2 type, dhandle h) {
  Rec r;
  sdbyte msg[512] = {0};
  sdint2 len = 0;
  if (zql_get_diag_rec(type, h, 1, &r.code, msg, sizeof msg, &len) == 0)
    r.text = reinterpret_cast<const char *>(msg);
  return r;
}

class RwPair : public ::testing::Test {
 protected:
  void TearDown() override {
    if (st_) zql_free_handle(DSQL_HANDLE_STMT, st_);
    if (con_) {
      zql_logout(con_);
      zql_free_handle(DSQL_HANDLE_DBC, con_);
    }
    if (env_) zql_free_handle(DSQL_HANDLE_ENV, env_);
    st_ = nullptr;
    con_ = nullptr;
    env_ = nullptr;
    while (zql_init_count() > 0) zql_deinit();
    conf_set_sys_dir(nullptr);
    primary_.reset();
    standby_.reset();
    svc_.reset();
  }
  // The library started again on a service file with this share.
  void configure(int rw_percent) {
    ASSERT_TRUE(dir_.ok());
    while (zql_init_count() > 0) zql_deinit();
    std::ofstream(dir_ / "kx_svc.conf") << "RW_PERCENT = " << rw_percent << "\n";
    svc_ = std::make_unique<testsupport::EnvGuard>("KX_SVC_PATH", dir_.path);
    conf_set_sys_dir(dir_.c_str());
    testsupport::real_login_slots();
  }
  // A standby process, and a primary naming it.
  void start_pair(int rw_percent) {
    configure(rw_percent);
    standby_ = std::make_unique<ProcessServer>(db(), std::vector<std::string>{"--read-only"});
    ASSERT_TRUE(standby_->start()) << standby_->error();
    start_primary(standby_->host(), standby_->port());
  }
  void start_primary(const std::string &host, udint2 port) {
    primary_ = std::make_unique<ProcessServer>(
        db(), std::vector<std::string>{"--standby", host, std::to_string(port)});
    ASSERT_TRUE(primary_->start()) << primary_->error();
  }
  // Logs in to the primary (manual: commit ends the transactions): the
  // login's result, and its first record.
  sdint4 login(bool manual = false, Rec *rec_out = nullptr) {
    EXPECT_EQ(zql_alloc_handle(DSQL_HANDLE_ENV, nullptr, (dhandle *)&env_), 0);
    EXPECT_EQ(zql_alloc_handle(DSQL_HANDLE_DBC, env_, (dhandle *)&con_), 0);
    if (manual) {
      EXPECT_EQ(zql_set_con_attr(con_, RAZA_ATTR_AUTOCOMMIT, (dpointer)0, 0), 0);
    }
    const std::string at = primary_->addr();
    sdint4 rc = zql_login(con_, (const sdbyte *)at.c_str(), (const sdbyte *)"SYSDBA",
                          (const sdbyte *)"secret123");
    if (rec_out) *rec_out = first_rec(DSQL_HANDLE_DBC, con_);
    EXPECT_EQ(zql_alloc_handle(DSQL_HANDLE_STMT, con_, (dhandle *)&st_), 0);
    return rc;
  }
  std::string db() const { return dir_ / "rw.db"; }
  void run(const char *sql) { ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)sql), 0) << sql; }
  // The single integer a query answers, with the call's result and its
  // first record.
  sdint4 scalar(const char *sql, sdint4 *rc_out = nullptr, Rec *rec_out = nullptr) {
    sdint4 rc = zql_exec_direct(st_, (sdbyte *)sql);
    if (rc_out) *rc_out = rc;
    if (rec_out) *rec_out = first_rec(DSQL_HANDLE_STMT, st_);
    sdint4 v = -1;
    slength ind = 0;
    ulength n = 0;
    if (rc >= 0) {
      EXPECT_EQ(zql_bind_col(st_, 1, RAZA_C_SLONG, &v, sizeof v, &ind), 0);
      EXPECT_EQ(zql_fetch(st_, &n), 0) << sql;
      zql_close_cursor(st_);
      zql_unbind_columns(st_);
    }
    return v;
  }
  static size_t prepares(const ProcessServer &s) { return s.count(CMD_PREPARE); }

  testsupport::TempDir dir_{"zql_rw"};
  std::unique_ptr<testsupport::EnvGuard> svc_;
  std::unique_ptr<ProcessServer> standby_, primary_;
  dhenv *env_ = nullptr;
  dhcon *con_ = nullptr;
  dhstmt *st_ = nullptr;
};

// RW_PERCENT is the share of ended transactions the primary keeps.
TEST_F(RwPair, ReadsReachTheStandbyInTheConfiguredShare) {
  struct Case {
    int percent;
    size_t standby_reads;  // of 20
  };
  for (const Case c : {Case{25, 15}, Case{50, 10}, Case{0, 20}, Case{100, 0}}) {
    SCOPED_TRACE("RW_PERCENT " + std::to_string(c.percent));
    start_pair(c.percent);
    ASSERT_EQ(login(), 0) << first_rec(DSQL_HANDLE_DBC, con_).text;
    run("CREATE TABLE IF NOT EXISTS t(k INT)");
    run("DELETE FROM t");
    run("INSERT INTO t VALUES (1), (2), (3)");
    const size_t s0 = prepares(*standby_), p0 = prepares(*primary_);
    for (int i = 0; i < 20; i++) ASSERT_EQ(scalar("SELECT count(*) FROM t"), 3);
    const size_t on_standby = prepares(*standby_) - s0;
    EXPECT_NEAR(static_cast<double>(on_standby), static_cast<double>(c.standby_reads), 1.0);
    EXPECT_EQ(on_standby + prepares(*primary_) - p0, 20u);
    TearDown();
  }
}

// Every read to the standby (RW_PERCENT 0): writes go to the primary all
// the same, and an open transaction stays there, its reads seeing its own
// changes, until the commit ends it.
TEST_F(RwPair, WritesAndTransactionsStayOnThePrimary) {
  start_pair(0);
  ASSERT_EQ(login(true), 0) << first_rec(DSQL_HANDLE_DBC, con_).text;
  run("CREATE TABLE t(k INT)");
  ASSERT_EQ(zql_commit(con_), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM t"), 0);
  ASSERT_EQ(zql_commit(con_), 0);

  const size_t s0 = prepares(*standby_), p0 = prepares(*primary_);
  const size_t c0 = primary_->count(CMD_COMMIT), cs0 = standby_->count(CMD_COMMIT);
  run("INSERT INTO t VALUES (1)");  // turned away by the standby, run on the primary
  EXPECT_EQ(prepares(*standby_) - s0, 1u);
  EXPECT_EQ(prepares(*primary_) - p0, 1u);
  // Inside the transaction: on the primary, which sees the row.
  EXPECT_EQ(scalar("SELECT count(*) FROM t"), 1);
  run("INSERT INTO t VALUES (2)");
  EXPECT_EQ(scalar("SELECT count(*) FROM t"), 2);
  EXPECT_EQ(prepares(*standby_) - s0, 1u) << "nothing of the transaction on the standby";
  EXPECT_EQ(primary_->count(CMD_COMMIT), c0);
  ASSERT_EQ(zql_commit(con_), 0);
  EXPECT_EQ(primary_->count(CMD_COMMIT), c0 + 1);
  EXPECT_EQ(standby_->count(CMD_COMMIT), cs0);
  // Ended: reads are the standby's again, and it sees what was committed.
  EXPECT_EQ(scalar("SELECT count(*) FROM t"), 2);
  EXPECT_EQ(prepares(*standby_) - s0, 2u);

  // A prepared write goes to the primary as well.
  const size_t p1 = prepares(*primary_);
  ASSERT_EQ(zql_prepare(st_, (sdbyte *)"INSERT INTO t VALUES (3)"), 0);
  ASSERT_EQ(zql_exec(st_), 0);
  ASSERT_EQ(zql_commit(con_), 0);
  EXPECT_GT(prepares(*primary_), p1);
  EXPECT_EQ(scalar("SELECT count(*) FROM t"), 3);
}

// A standby that cannot be had: the login succeeds with the standby's
// failure as its record (result 1), and the session runs on the primary.
TEST_F(RwPair, AStandbyThatFailsAtLoginLeavesTheSessionOnThePrimary) {
  enum class kind { absent, refuses, challenges };
  struct Case {
    const char *what;
    kind k;
    sdint4 code;
  };
  for (const Case c :
       {Case{"no standby", kind::absent, EC_ZQL_SOCKET_CONN_FAILURE},
        Case{"standby refuses", kind::refuses, -2501},
        Case{"standby asks for a RADIUS answer", kind::challenges, EC_ZQL_SOCKET_CONN_FAILURE}}) {
    SCOPED_TRACE(c.what);
    configure(0);
    std::unique_ptr<zqltestsrv::server> odd;
    if (c.k == kind::absent) {
      start_primary("127.0.0.1", 1);  // nothing listens there
    } else {
      zqltestsrv::config cfg;
      if (c.k == kind::refuses) {
        cfg.login_ret = c.code;
        cfg.error_text = "the standby says no";
      } else {
        cfg.radius_text = "one more word";
        cfg.radius_answer = "word";
      }
      odd = std::make_unique<zqltestsrv::server>(cfg);
      ASSERT_TRUE(odd->start());
      start_primary(odd->host(), odd->port());
    }
    Rec r;
    ASSERT_EQ(login(false, &r), 1);
    EXPECT_EQ(r.code, c.code) << r.text;
    if (c.k == kind::challenges) {
      EXPECT_NE(r.text.find("RADIUS"), std::string::npos) << r.text;
    }
    const size_t p0 = prepares(*primary_);
    run("CREATE TABLE IF NOT EXISTS t(k INT)");
    for (int i = 0; i < 3; i++) EXPECT_EQ(scalar("SELECT count(*) FROM t"), 0);
    EXPECT_EQ(prepares(*primary_) - p0, 4u) << "every statement on the primary";
    TearDown();
  }
}

// The standby killed by its pid in the middle of a session: the call that
// finds it gone (a direct read, or the execution of a query the standby
// had prepared) still answers, with a record of the loss, and so does the
// other one and every read after them, all on the primary.
TEST_F(RwPair, AStandbyKilledMidSessionLeavesTheReadsOnThePrimary) {
  for (const bool prepared_first : {false, true}) {
    SCOPED_TRACE(prepared_first ? "a prepared query finds it gone" : "a direct read finds it gone");
    start_pair(0);
    ASSERT_EQ(login(), 0) << first_rec(DSQL_HANDLE_DBC, con_).text;
    run("CREATE TABLE IF NOT EXISTS t(k INT)");
    run("DELETE FROM t");
    run("INSERT INTO t VALUES (5)");
    const size_t s0 = prepares(*standby_);
    EXPECT_EQ(scalar("SELECT max(k) FROM t"), 5);
    EXPECT_EQ(prepares(*standby_) - s0, 1u);
    dhstmt *prepared = nullptr;
    ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_STMT, con_, (dhandle *)&prepared), 0);
    ASSERT_EQ(zql_prepare(prepared, (sdbyte *)"SELECT k + 1 FROM t"), 0);
    EXPECT_EQ(prepares(*standby_) - s0, 2u) << "prepared on the standby";

    standby_->kill();
    const size_t p0 = prepares(*primary_);
    // One read of each kind: the first to run finds the standby gone.
    auto direct = [&]() {
      sdint4 rc = 0;
      Rec r;
      EXPECT_EQ(scalar("SELECT max(k) FROM t", &rc, &r), 5);
      return std::make_pair(rc, r);
    };
    auto execute = [&]() {
      sdint4 rc = zql_exec(prepared);
      const Rec r = first_rec(DSQL_HANDLE_STMT, prepared);
      sdint4 v = 0;
      slength ind = 0;
      ulength n = 0;
      EXPECT_EQ(zql_bind_col(prepared, 1, RAZA_C_SLONG, &v, sizeof v, &ind), 0);
      EXPECT_EQ(zql_fetch(prepared, &n), 0);
      EXPECT_EQ(v, 6);
      zql_close_cursor(prepared);
      return std::make_pair(rc, r);
    };
    const auto first = prepared_first ? execute() : direct();
    const auto second = prepared_first ? direct() : execute();
    EXPECT_EQ(first.first, DSQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(first.second.code, EC_ZQL_COMM_FAILURE);
    EXPECT_NE(first.second.text.find("was lost"), std::string::npos) << first.second.text;
    EXPECT_EQ(second.first, 0) << second.second.text;
    EXPECT_EQ(zql_free_handle(DSQL_HANDLE_STMT, prepared), 0);

    for (int i = 0; i < 3; i++) {
      sdint4 rc = -9;
      EXPECT_EQ(scalar("SELECT max(k) FROM t", &rc), 5);
      EXPECT_EQ(rc, 0);
    }
    EXPECT_EQ(prepares(*primary_) - p0, 5u);
    run("INSERT INTO t VALUES (6)");
    EXPECT_EQ(scalar("SELECT max(k) FROM t"), 6);
    TearDown();
  }
}

}  // namespace
