// The literal-to-parameter execution end to end: the rewritten text and its
// values sent to the test server in engine mode (a child process on an
// SQLite file), and the row that arrives in the table.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/engine_session.h"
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

class C2pEngine : public testsupport::EngineSession {
 protected:
  C2pEngine() : EngineSession("c2p.db") {}
  void SetUp() override {
    EngineSession::SetUp();
    if (HasFatalFailure()) return;
    proc_ = std::make_unique<testsupport::ProcessServer>(db_);
    ASSERT_TRUE(proc_->start()) << proc_->error();
    connect(proc_->addr());
  }
  void stop_server() override { proc_.reset(); }
  // The road's rewritten execution of sql, as a direct execution takes it
  // when the server asks for literals as parameters.
  sdint4 exec_rewritten(const char *sql) {
    stmt_reset_for_prepare(st_);
    zql_exec_ops *ops = zql_exec_ops_table();
    if (ops->cache_sql(st_, sql) < 0) return -100;
    return ops->c2p_exec(st_);
  }
  const std::string db_ = db_path();
  std::unique_ptr<testsupport::ProcessServer> proc_;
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
