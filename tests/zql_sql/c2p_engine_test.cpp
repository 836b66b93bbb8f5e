// The literal-to-parameter execution end to end: the rewritten text and its
// values sent to the test server in engine mode (a child process on an
// SQLite file), and the row that arrives in the table.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/env.h"
#include "tests/support/process_server.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/stmt/zql_exec.h"
#include "zql/src/stmt/zql_stmt.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

std::vector<std::string> table_rows(const std::string &db, const char *sql) {
  std::vector<std::string> out;
  sqlite3 *h = nullptr;
  sqlite3_stmt *q = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_prepare_v2(h, sql, -1, &q, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  while (q && sqlite3_step(q) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(q); c++) {
      const unsigned char *t = sqlite3_column_text(q, c);
      row += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char *>(t) : "NULL");
    }
    out.push_back(row);
  }
  sqlite3_finalize(q);
  sqlite3_close(h);
  return out;
}

class C2pEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    while (zql_init_count() > 0) zql_deinit();
    svc_ = std::make_unique<testsupport::EnvGuard>("KX_SVC_PATH", dir_.path);
    conf_set_sys_dir(dir_.c_str());
    testsupport::real_login_slots();
    srv_ = std::make_unique<testsupport::ProcessServer>(db_);
    ASSERT_TRUE(srv_->start()) << srv_->error();
    ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_ENV, nullptr, (dhandle *)&env_), 0);
    ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_DBC, env_, (dhandle *)&con_), 0);
    const std::string at = srv_->addr();
    ASSERT_EQ(zql_login(con_, (const sdbyte *)at.c_str(), (const sdbyte *)"SYSDBA",
                        (const sdbyte *)"secret123"),
              0);
    ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_STMT, con_, (dhandle *)&st_), 0);
  }
  void TearDown() override {
    if (st_) zql_free_handle(DSQL_HANDLE_STMT, st_);
    if (con_) {
      zql_logout(con_);
      zql_free_handle(DSQL_HANDLE_DBC, con_);
    }
    if (env_) zql_free_handle(DSQL_HANDLE_ENV, env_);
    zql_exch_hooks_reset();
    while (zql_init_count() > 0) zql_deinit();
    conf_set_sys_dir(nullptr);
    srv_.reset();
    svc_.reset();
  }
  // The road's rewritten execution of sql, as a direct execution takes it
  // when the server asks for literals as parameters.
  sdint4 exec_rewritten(const char *sql) {
    stmt_reset_for_prepare(st_);
    zql_exec_ops *ops = zql_exec_ops_table();
    if (ops->cache_sql(st_, sql) < 0) return -100;
    return ops->c2p_exec(st_);
  }
  testsupport::TempDir dir_;
  const std::string db_ = dir_ / "c2p.db";
  std::unique_ptr<testsupport::EnvGuard> svc_;
  std::unique_ptr<testsupport::ProcessServer> srv_;
  dhenv *env_ = nullptr;
  dhcon *con_ = nullptr;
  dhstmt *st_ = nullptr;
};

TEST_F(C2pEngine, LiteralsArriveAsTypedValues) {
  ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)"CREATE TABLE v(a INT, b VARCHAR(20), c DOUBLE, "
                                           "d BIGINT)"),
            0);
  // The string would end early if it were pasted back as SQL text.
  ASSERT_EQ(exec_rewritten("insert into v values (-5, 'it''s'' --', 2.5e0, 3000000000)"), 0);
  EXPECT_EQ(std::string(st_->req.c2p.sql), "insert into v values (?, ?, ?, ?)");
  EXPECT_EQ(st_->req.c2p.n_params, 4u);
  EXPECT_EQ(table_rows(db_, "SELECT a, b, c, d, typeof(a), typeof(d) FROM v"),
            (std::vector<std::string>{"-5|it's' --|2.5|3000000000|integer|integer"}));
  // Nothing to rewrite: the caller sends the text as it is.
  EXPECT_EQ(exec_rewritten("delete from v"), -2);
}

}  // namespace
