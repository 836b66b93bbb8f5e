// The result-set cache on the statement road, end to end against the test
// server (engine mode with the cache block and command 71): a repeated
// query is answered from the client, a changed table sends it to the
// server again, parameter values and servers belong to the key, and a
// parameter sent at execution never makes an entry. A connection sees its
// own uncommitted changes, a rollback leaves no entry built inside it, and
// changes through another connection or another server of the file are
// seen after the refresh period.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/env.h"
#include "tests/support/process_server.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/rs/zql_rowbuf.h"
#include "zql/src/stmt/zql_rs_cache_stmt.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

struct session {
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  ~session() {
    if (st) zql_free_handle(DSQL_HANDLE_STMT, st);
    if (con) {
      zql_logout(con);
      zql_free_handle(DSQL_HANDLE_DBC, con);
    }
    if (env) zql_free_handle(DSQL_HANDLE_ENV, env);
  }
};

class Road : public ::testing::Test {
 protected:
  // Seconds between checks of an entry against the server's stamps; 0:
  // every use is checked; -1: the default.
  virtual int refresh() const { return 0; }
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    while (zql_init_count() > 0) zql_deinit();
    std::ofstream conf(dir_ / "kx_svc.conf");
    conf << "ENABLE_RS_CACHE = 1\n";
    if (refresh() >= 0) conf << "RS_REFRESH_FREQ = " << refresh() << "\n";
    conf.close();
    svc_ = std::make_unique<testsupport::EnvGuard>("KX_SVC_PATH", dir_.path);
    conf_set_sys_dir(dir_.c_str());
    testsupport::real_login_slots();
  }
  void TearDown() override {
    sessions_.clear();
    while (zql_init_count() > 0) zql_deinit();
    conf_set_sys_dir(nullptr);
    servers_.clear();
    svc_.reset();
  }
  testsupport::ProcessServer &server(const std::string &db) {
    servers_.push_back(std::make_unique<testsupport::ProcessServer>(
        dir_ / db, std::vector<std::string>{"--rs-cache"}));
    EXPECT_TRUE(servers_.back()->start()) << servers_.back()->error();
    return *servers_.back();
  }
  // manual: transactions that commit or rollback end.
  session &login(const testsupport::ProcessServer &srv, bool manual = false) {
    sessions_.push_back(std::make_unique<session>());
    session &s = *sessions_.back();
    EXPECT_EQ(zql_alloc_handle(DSQL_HANDLE_ENV, nullptr, (dhandle *)&s.env), 0);
    EXPECT_EQ(zql_alloc_handle(DSQL_HANDLE_DBC, s.env, (dhandle *)&s.con), 0);
    if (manual) {
      EXPECT_EQ(zql_set_con_attr(s.con, RAZA_ATTR_AUTOCOMMIT, (dpointer)0, 0), 0);
    }
    const std::string at = srv.addr();
    EXPECT_EQ(zql_login(s.con, (const sdbyte *)at.c_str(), (const sdbyte *)"SYSDBA",
                        (const sdbyte *)"secret123"),
              0);
    EXPECT_EQ(zql_alloc_handle(DSQL_HANDLE_STMT, s.con, (dhandle *)&s.st), 0);
    return s;
  }
  static void run(dhstmt *st, const char *sql) {
    ASSERT_EQ(zql_exec_direct(st, (sdbyte *)sql), 0) << sql;
  }
  // The first column of every row of the open cursor, then closed.
  static std::vector<sdint4> rows(dhstmt *st) {
    std::vector<sdint4> out;
    sdint4 v = 0;
    slength ind = 0;
    EXPECT_EQ(zql_bind_col(st, 1, RAZA_C_SLONG, &v, sizeof v, &ind), 0);
    ulength n = 0;
    while (zql_fetch(st, &n) == 0) out.push_back(ind == DSQL_NULL_DATA ? -1 : v);
    zql_close_cursor(st);
    zql_unbind_columns(st);
    return out;
  }
  static std::vector<sdint4> query(dhstmt *st, const char *sql) {
    EXPECT_EQ(zql_exec_direct(st, (sdbyte *)sql), 0) << sql;
    return rows(st);
  }
  // Requests that ran a statement on the server.
  static size_t runs(const testsupport::ProcessServer &srv) {
    return srv.count(CMD_EXEC_DIR) + srv.count(CMD_EXECUTE) + srv.count(CMD_PREPARE);
  }

  testsupport::TempDir dir_{"zql_rsroad"};
  std::unique_ptr<testsupport::EnvGuard> svc_;
  std::vector<std::unique_ptr<testsupport::ProcessServer>> servers_;
  std::vector<std::unique_ptr<session>> sessions_;
};

TEST_F(Road, RepeatedQueryIsServedUntilATableChanges) {
  auto &srv = server("a.db");
  session &s = login(srv);
  run(s.st, "CREATE TABLE t(x INT)");
  run(s.st, "INSERT INTO t VALUES (1), (2), (3)");
  const char *q = "SELECT x FROM t ORDER BY x";
  // The row count an application reads is the server's, cached or not.
  auto count_of = [&] {
    sdint8 n = -2;
    EXPECT_EQ(zql_exec_direct(s.st, (sdbyte *)q), 0);
    EXPECT_EQ(zql_row_count(s.st, &n), 0);
    return std::make_pair(n, rows(s.st));
  };
  const auto first = count_of();
  EXPECT_EQ(first.second, (std::vector<sdint4>{1, 2, 3}));
  const size_t before = runs(srv);
  EXPECT_EQ(count_of(), first);
  EXPECT_EQ(runs(srv), before) << "served from the cache";
  EXPECT_EQ(srv.count(CMD_TAB_TIMESTAMPS), 1u) << "checked against the stamps";

  run(s.st, "UPDATE t SET x = x * 10 WHERE x = 2");
  const size_t changed = runs(srv);
  EXPECT_EQ(query(s.st, q), (std::vector<sdint4>{1, 3, 20}));
  EXPECT_EQ(runs(srv), changed + 1) << "a stale entry goes to the server";
  EXPECT_EQ(query(s.st, q), (std::vector<sdint4>{1, 3, 20}));
  EXPECT_EQ(runs(srv), changed + 1) << "the new result is cached";
}

// A cursor that reads a large result from the fetch replies it keeps, then
// a result served from the cache on the same statement: the kept block goes
// with the first cursor's rows, the cached rows are the cursor's own copy,
// and the large result reads again from its first row.
TEST_F(Road, CachedResultAfterRowsReadInPlace) {
  auto &srv = server("a.db");
  session &s = login(srv);
  run(s.st, "CREATE TABLE t(x INT)");
  run(s.st, "INSERT INTO t VALUES (1), (2), (3)");
  run(s.st, "CREATE TABLE big(x INT, pad VARCHAR(300))");
  run(s.st,
      "INSERT INTO big WITH RECURSIVE c(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM c WHERE v < "
      "3000) SELECT v, printf('%0200d', v) FROM c");
  const char *small = "SELECT x FROM t ORDER BY x";
  EXPECT_EQ(query(s.st, small), (std::vector<sdint4>{1, 2, 3}));
  std::vector<sdint4> want(3000);
  for (int i = 0; i < 3000; i++) want[i] = i + 1;
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    run(s.st, "SELECT x, pad FROM big ORDER BY x");
    sdint4 v = 0;
    slength ind = 0;
    ASSERT_EQ(zql_bind_col(s.st, 1, RAZA_C_SLONG, &v, sizeof v, &ind), 0);
    ulength n = 0;
    for (int row = 1; row <= 1500; row++) {
      ASSERT_EQ(zql_fetch(s.st, &n), 0) << row;
      ASSERT_EQ(v, row);
    }
    EXPECT_NE(s.st->st.cursor->buf.kept, nullptr);
    ASSERT_EQ(zql_unbind_columns(s.st), 0);
    // Closed before its end: the server's cursor is closed, then the small
    // result is served.
    ASSERT_EQ(zql_close_cursor(s.st), 0);
    const size_t before = runs(srv);
    EXPECT_EQ(query(s.st, small), (std::vector<sdint4>{1, 2, 3}));
    EXPECT_EQ(runs(srv), before) << "served from the cache";
    EXPECT_EQ(s.st->st.cursor->buf.kept, nullptr);
  }
  EXPECT_EQ(query(s.st, "SELECT x, pad FROM big ORDER BY x"), want);
}

TEST_F(Road, EmptyResultIsServedAsAnEmptyCursor) {
  auto &srv = server("e.db");
  session &s = login(srv);
  run(s.st, "CREATE TABLE t(x INT)");
  EXPECT_TRUE(query(s.st, "SELECT x FROM t").empty());
  const size_t before = runs(srv);
  EXPECT_TRUE(query(s.st, "SELECT x FROM t").empty());
  EXPECT_EQ(runs(srv), before);
}

TEST_F(Road, ParameterValuesBelongToTheKey) {
  auto &srv = server("p.db");
  session &s = login(srv);
  run(s.st, "CREATE TABLE t(x INT)");
  run(s.st, "INSERT INTO t VALUES (5), (6), (6)");
  const char *q = "SELECT x FROM t WHERE x = ?";
  ASSERT_EQ(zql_prepare(s.st, (sdbyte *)q), 0);
  sdint4 v = 5;
  slength ind = sizeof v;
  ASSERT_EQ(
      zql_bind_param(s.st, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 10, 0, &v, sizeof v, &ind),
      0);
  auto exec = [&](sdint4 value) {
    v = value;
    EXPECT_EQ(zql_exec(s.st), 0);
    return rows(s.st);
  };
  EXPECT_EQ(exec(5), std::vector<sdint4>{5});
  EXPECT_EQ(exec(6), (std::vector<sdint4>{6, 6}));
  const size_t before = runs(srv);
  EXPECT_EQ(exec(5), std::vector<sdint4>{5});
  EXPECT_EQ(exec(6), (std::vector<sdint4>{6, 6}));
  EXPECT_EQ(runs(srv), before) << "both values found";

  // A new statement of the same text is prepared from the cache.
  session &t = login(srv);
  const size_t prepares = srv.count(CMD_PREPARE);
  ASSERT_EQ(zql_prepare(t.st, (sdbyte *)q), 0);
  EXPECT_EQ(srv.count(CMD_PREPARE), prepares);
  sdint2 cols = 0;
  EXPECT_EQ(zql_number_columns(t.st, &cols), 0);
  EXPECT_EQ(cols, 1);
  sdint4 w = 7;
  slength wind = sizeof w;
  ASSERT_EQ(
      zql_bind_param(t.st, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 10, 0, &w, sizeof w, &wind),
      0);
  EXPECT_EQ(zql_exec(t.st), 0);
  EXPECT_TRUE(rows(t.st).empty()) << "a value not cached goes to the server";
  w = 6;
  EXPECT_EQ(zql_exec(t.st), 0);
  EXPECT_EQ(rows(t.st), (std::vector<sdint4>{6, 6}));
}

TEST_F(Road, ParameterSentAtExecutionMakesNoEntry) {
  auto &srv = server("d.db");
  session &s = login(srv);
  run(s.st, "CREATE TABLE t(x INT)");
  ASSERT_EQ(zql_prepare(s.st, (sdbyte *)"SELECT x FROM t WHERE x = ?"), 0);
  sdint4 v = 5;
  slength ind = -2;  // at execution
  ASSERT_EQ(
      zql_bind_param(s.st, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 10, 0, &v, sizeof v, &ind),
      0);
  EXPECT_EQ(zql_gen_sql_info_node(s.st, 1), nullptr);
  ind = sizeof v;
  sql_info_node *k = zql_gen_sql_info_node(s.st, 1);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->params[0].len, 4);
  EXPECT_EQ(zql_cr_bind_params_is_same(k, s.st), 1);
  ind = -2;
  EXPECT_EQ(zql_cr_bind_params_is_same(k, s.st), 0) << "sent at execution: never served";
  ind = DSQL_NULL_DATA;
  EXPECT_EQ(zql_cr_bind_params_is_same(k, s.st), 0) << "NULL matches only NULL";
  sql_info_node *null_key = zql_gen_sql_info_node(s.st, 1);
  ASSERT_NE(null_key, nullptr);
  EXPECT_EQ(zql_cr_bind_params_is_same(null_key, s.st), 1);
  EXPECT_EQ(zql_cr_params_is_same(k, null_key), 0);
  // The same bytes under another SQL type: entries agree, a statement not.
  ind = sizeof v;
  sql_info_node *other = zql_gen_sql_info_node(s.st, 1);
  ASSERT_NE(other, nullptr);
  other->params[0].sql_type = RAZA_BIGINT;
  EXPECT_EQ(zql_cr_params_is_same(k, other), 1);
  EXPECT_EQ(zql_cr_bind_params_is_same(other, s.st), 0);
  zql_free_sql_info_node(k);
  zql_free_sql_info_node(null_key);
  zql_free_sql_info_node(other);
}

TEST_F(Road, AnotherServerWithTheSameNamesIsNotServed) {
  auto &a = server("one.db");
  auto &b = server("two.db");
  session &sa = login(a);
  session &sb = login(b);
  for (auto *st : {sa.st, sb.st}) run(st, "CREATE TABLE t(x INT)");
  run(sa.st, "INSERT INTO t VALUES (1)");
  run(sb.st, "INSERT INTO t VALUES (2)");
  EXPECT_EQ(query(sa.st, "SELECT x FROM t"), std::vector<sdint4>{1});
  EXPECT_EQ(query(sb.st, "SELECT x FROM t"), std::vector<sdint4>{2});
  EXPECT_EQ(query(sa.st, "SELECT x FROM t"), std::vector<sdint4>{1});
}

// Within the refresh period an entry is served without any request.
class RoadFresh : public Road {
 protected:
  int refresh() const override { return 3600; }
};

TEST_F(RoadFresh, HitSendsNothing) {
  auto &srv = server("f.db");
  session &s = login(srv);
  run(s.st, "CREATE TABLE t(x INT)");
  run(s.st, "INSERT INTO t VALUES (4)");
  EXPECT_EQ(query(s.st, "SELECT x FROM t"), std::vector<sdint4>{4});
  size_t before = 0;
  for (const auto &c : srv.counts()) before += c.second;
  EXPECT_EQ(query(s.st, "SELECT x FROM t"), std::vector<sdint4>{4});
  size_t after = 0;
  for (const auto &c : srv.counts()) after += c.second;
  EXPECT_EQ(after, before);
}

TEST_F(RoadFresh, ATransactionThatOnlyReadKeepsItsEntries) {
  auto &srv = server("r.db");
  session &s = login(srv, true);
  run(s.st, "CREATE TABLE t(x INT)");
  run(s.st, "INSERT INTO t VALUES (4)");
  ASSERT_EQ(zql_commit(s.con), 0);
  EXPECT_EQ(query(s.st, "SELECT x FROM t"), std::vector<sdint4>{4});
  ASSERT_EQ(zql_rollback(s.con), 0);
  const size_t before = runs(srv);
  EXPECT_EQ(query(s.st, "SELECT x FROM t"), std::vector<sdint4>{4});
  EXPECT_EQ(runs(srv), before);
}

// A second connection to the same server, or to a second server of the
// same file, with the refresh period 0 or the default (30 s, passed on the
// cache's clock). A connection of the first server changes the tables in
// its own transaction, or the second one changes them.
struct Where {
  const char *name;
  int refresh;
  bool two_servers;
};

sdint8 g_clock = 1000;
sdint8 test_clock() { return g_clock; }

class Stale : public Road, public ::testing::WithParamInterface<Where> {
 protected:
  int refresh() const override { return GetParam().refresh; }
  // a on the first server, b on the same one or a second of the file; t
  // holds 1 and 2, and both have read it (an entry made).
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Road::SetUp());
    auto &one = server("f.db");
    auto &two = GetParam().two_servers ? server("f.db") : one;
    one_ = &one;
    a_ = &login(one);
    b_ = &login(two);
    rs_cache_info *cache = nullptr;
    ASSERT_EQ(zql_mdl_get_enable_rs_cache(a_->con, &cache), 1);
    cache->clock_sec = test_clock;
    run(a_->st, "CREATE TABLE t(x INT)");
    run(a_->st, "INSERT INTO t VALUES (1), (2)");
    for (session *s : {a_, b_}) EXPECT_EQ(query(s->st, kQ), (std::vector<sdint4>{1, 2}));
  }
  static void pass_period() { g_clock += 31; }
  static constexpr const char *kQ = "SELECT x FROM t ORDER BY x";
  testsupport::ProcessServer *one_ = nullptr;
  session *a_ = nullptr, *b_ = nullptr;
};

TEST_P(Stale, OwnUncommittedChangesAreSeen) {
  session &m = login(*one_, true);
  EXPECT_EQ(query(m.st, kQ), (std::vector<sdint4>{1, 2}));
  run(m.st, "UPDATE t SET x = x * 10 WHERE x = 2");
  EXPECT_EQ(query(m.st, kQ), (std::vector<sdint4>{1, 20}));
  run(m.st, "INSERT INTO t VALUES (3)");
  EXPECT_EQ(query(m.st, kQ), (std::vector<sdint4>{1, 3, 20}));
  ASSERT_EQ(zql_commit(m.con), 0);
  EXPECT_EQ(query(m.st, kQ), (std::vector<sdint4>{1, 3, 20}));
  ASSERT_EQ(zql_commit(m.con), 0);  // the query's own transaction
  pass_period();
  for (session *s : {a_, b_}) EXPECT_EQ(query(s->st, kQ), (std::vector<sdint4>{1, 3, 20}));
}

TEST_P(Stale, RolledBackChangeLeavesNoEntryBuiltInsideIt) {
  session &m = login(*one_, true);
  run(m.st, "UPDATE t SET x = 0");
  EXPECT_EQ(query(m.st, kQ), (std::vector<sdint4>{0, 0}));
  // On the same server b reads inside m's transaction (the engine has one
  // for all its sessions); on the second one it reads what is committed.
  query(b_->st, kQ);
  ASSERT_EQ(zql_rollback(m.con), 0);
  EXPECT_EQ(query(m.st, kQ), (std::vector<sdint4>{1, 2}));
  ASSERT_EQ(zql_rollback(m.con), 0);
  pass_period();
  for (session *s : {a_, b_}) EXPECT_EQ(query(s->st, kQ), (std::vector<sdint4>{1, 2}));
}

TEST_P(Stale, CommittedChangeOfTheOtherIsSeenAfterThePeriod) {
  run(b_->st, "UPDATE t SET x = x + 1");
  run(b_->st, "INSERT INTO t VALUES (7)");
  pass_period();
  EXPECT_EQ(query(a_->st, kQ), (std::vector<sdint4>{2, 3, 7}));
}

TEST_P(Stale, DropAndCreateOfAnEmptyTableIsSeenAfterThePeriod) {
  run(b_->st, "DROP TABLE t");
  run(b_->st, "CREATE TABLE t(x INT)");
  pass_period();
  EXPECT_TRUE(query(a_->st, kQ).empty());
  EXPECT_TRUE(query(b_->st, kQ).empty());
}

INSTANTIATE_TEST_SUITE_P(Road, Stale,
                         ::testing::Values(Where{"SameServerPeriod0", 0, false},
                                           Where{"SameServerDefaultPeriod", -1, false},
                                           Where{"TwoServersPeriod0", 0, true},
                                           Where{"TwoServersDefaultPeriod", -1, true}),
                         [](const ::testing::TestParamInfo<Where> &i) { return i.param.name; });

}  // namespace
