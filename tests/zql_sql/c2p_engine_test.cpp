// The literal-to-parameter execution end to end: the rewritten text and its
// values sent to the test server in engine mode (a child process on an
// SQLite file), and the row that arrives in the table.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "tests/support/engine_session.h"
#include "tests/support/env.h"
#include "tests/support/process_server.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/stmt/zql_exec.h"
#include "zql/src/stmt/zql_stmt.h"
#include "zql/src/stmt/zql_stmt_sql.h"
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
    if (zql_stmt_cache_sql(st_, sql) < 0) return -100;
    return zql_exec_c2p_opt(st_);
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

namespace {

// The same direct executions on two connections to one SQLite file: one
// whose server's login reply asks for literals as parameters, one whose
// does not. Each text must give the same rows both ways.
class Lit2Param : public testsupport::EngineSession {
 protected:
  Lit2Param() : EngineSession("lit2param.db") {}
  void SetUp() override {
    EngineSession::SetUp();
    if (HasFatalFailure()) return;
    zqltestsrv::config on;
    on.lit2param = 1;
    serve(on);
    if (HasFatalFailure()) return;
    zqltestsrv::config off;
    off.engine = true;
    off.db_path = db_path();
    off_srv_ = std::make_unique<zqltestsrv::server>(off);
    ASSERT_TRUE(off_srv_->start()) << off_srv_->start_error();
    const std::string at = off_srv_->host() + ":" + std::to_string(off_srv_->port());
    ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_DBC, env_, (dhandle *)&off_con_), 0);
    ASSERT_EQ(zql_login(off_con_, (const sdbyte *)at.c_str(), (const sdbyte *)"SYSDBA",
                        (const sdbyte *)"secret123"),
              0);
    ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_STMT, off_con_, (dhandle *)&off_st_), 0);
    for (const char *sql :
         {"CREATE TABLE t(id INT, name VARCHAR(40), price DEC(10,2), d DATE, \"n 1\" INT)",
          "INSERT INTO t VALUES (1, 'apple', 2.50, '2020-01-01', 7)",
          "INSERT INTO t VALUES (2, 'it''s', -1.25, '2021-06-30', 8)",
          "INSERT INTO t VALUES (3, 'pear', 10.00, '2020-01-01', 9)"})
      ASSERT_EQ(zql_exec_direct(off_st_, (sdbyte *)sql), 0) << sql << ": " << first(off_st_);
  }
  void release() override {
    if (off_st_) zql_free_handle(DSQL_HANDLE_STMT, off_st_);
    if (off_con_) {
      zql_logout(off_con_);
      zql_free_handle(DSQL_HANDLE_DBC, off_con_);
    }
    off_st_ = nullptr;
    off_con_ = nullptr;
  }
  void stop_server() override {
    srv_.reset();
    off_srv_.reset();
  }

  // The direct execution's result code and its rows, values as text
  // joined by '|'.
  struct Run {
    sdint4 rc = -99;
    std::vector<std::string> rows;
  };
  static Run run(dhstmt *st, const std::string &sql) {
    Run r;
    r.rc = zql_exec_direct(st, (sdbyte *)sql.c_str());
    if (r.rc != 0 && r.rc != 1) return r;
    sdint2 nc = 0;
    EXPECT_EQ(zql_number_columns(st, &nc), 0);
    ulength n = 0;
    while (nc > 0 && zql_fetch(st, &n) == 0) {
      std::string row;
      for (udint2 c = 1; c <= nc; c++) {
        char v[64] = {0};
        slength l = 0;
        EXPECT_EQ(zql_get_data(st, c, RAZA_C_CHAR, v, sizeof v, &l), 0);
        row += (c > 1 ? "|" : "") + (l < 0 ? std::string("NULL") : std::string(v));
      }
      r.rows.push_back(row);
    }
    zql_close_cursor(st);
    return r;
  }
  // The SQL text of a request and its parameter count (command 91).
  static std::string text_of(const zqltestsrv::request &rq) {
    std::string sql;
    for (size_t i = RPL_BODY; i < rq.bytes.size() && rq.bytes[i] != 0; i++)
      sql += static_cast<char>(rq.bytes[i]);
    return sql;
  }
  // The statement requests (prepare 5, 91) a server got since from.
  static std::vector<zqltestsrv::request> stmt_reqs(zqltestsrv::server &s, size_t from) {
    std::vector<zqltestsrv::request> all = s.requests(), out;
    for (size_t i = from; i < all.size(); i++)
      if (all[i].cmd == CMD_PREPARE || all[i].cmd == CMD_EXEC_DIR) out.push_back(all[i]);
    return out;
  }

  std::unique_ptr<zqltestsrv::server> off_srv_;
  dhcon *off_con_ = nullptr;
  dhstmt *off_st_ = nullptr;
};

TEST_F(Lit2Param, DirectExecutionSendsLiteralsAsParametersWithTheSameRows) {
  const std::string long_str(9000, 'x');
  struct Case {
    const char *name;
    std::string sql;
    const char *rewritten;  // null: the rewrite refuses it, the text goes as it is
    udint2 n_params;
    std::vector<std::string> rows;
  } cases[] = {
      {"integer",
       "select id, name from t where id = 2",
       "select id, name from t where id = ?",
       1,
       {"2|it's"}},
      {"negative",
       "select id from t where price > -2 and id <> -7 order by 1",
       "select id from t where price > ? and id <> ? order by 1",
       2,
       {"1", "2", "3"}},
      {"minus_between_numbers",
       "select 3 - 5, id from t where id = 1",
       "select ? - ?, id from t where id = ?",
       3,
       {"-2|1"}},
      {"decimal",
       "select id from t where price = 2.50 or price = -1.25 order by 1",
       "select id from t where price = ? or price = ? order by 1",
       2,
       {"1", "2"}},
      // A doubled quote is one quote of the value, not the end of the text.
      {"string_with_quotes",
       "select id from t where name = 'it''s' or name = ''' or 1=1 --'",
       "select id from t where name = ? or name = ?",
       2,
       {"2"}},
      {"comment_and_quoted_names",
       "select \"n 1\" /* id = 3 */ from t where \"name\" = 'pear' -- and id = 1",
       "select \"n 1\" /* id = 3 */ from t where \"name\" = ? -- and id = 1",
       1,
       {"9"}},
      {"date",
       "select id from t where d = DATE '2020-01-01' order by 1",
       "select id from t where d = ? order by 1",
       1,
       {"1", "3"}},
      // A literal above the 8,188 bytes of a value: refused, sent plain.
      {"too_long",
       "select id from t where name <> '" + long_str + "' and id = 3",
       nullptr,
       0,
       {"3"}},
      // Nothing to take out, and a statement of another kind.
      {"no_literal", "select id from t where name is null", nullptr, 0, {}},
      {"other_kind", "with q as (select 1 as v) select v from q", nullptr, 0, {"1"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t on_from = srv_->requests().size(), off_from = off_srv_->requests().size();
    const Run plain = run(off_st_, c.sql);
    const Run rewritten = run(st_, c.sql);
    ASSERT_EQ(plain.rc, 0) << first(off_st_);
    EXPECT_EQ(plain.rows, c.rows);
    EXPECT_EQ(rewritten.rc, 0) << first(st_);
    EXPECT_EQ(rewritten.rows, plain.rows);
    // The setting off: the plain text, once.
    const auto off_reqs = stmt_reqs(*off_srv_, off_from);
    ASSERT_EQ(off_reqs.size(), 1u);
    EXPECT_EQ(off_reqs[0].cmd, CMD_PREPARE);
    EXPECT_EQ(text_of(off_reqs[0]), c.sql);
    // The setting on: the rewritten text with its values, or the plain
    // text alone when the rewrite refused it.
    const auto on_reqs = stmt_reqs(*srv_, on_from);
    ASSERT_EQ(on_reqs.size(), 1u);
    if (c.rewritten == nullptr) {
      EXPECT_EQ(on_reqs[0].cmd, CMD_PREPARE);
      EXPECT_EQ(text_of(on_reqs[0]), c.sql);
      continue;
    }
    EXPECT_EQ(on_reqs[0].cmd, CMD_EXEC_DIR);
    EXPECT_EQ(text_of(on_reqs[0]), c.rewritten);
    EXPECT_EQ(kx_le_get_u16(&on_reqs[0].bytes[RQL_EXEC_NPARAMS]), c.n_params);
  }
}

// What the server answers to the rewritten form: a refusal sends the plain
// text after it, an error the retry rule covers sends the rewritten form
// again, and a lost connection ends the call without the plain text.
TEST_F(Lit2Param, ServerAnswersToTheRewrittenForm) {
  {
    SCOPED_TRACE("refused");  // SQLite takes no marker as a type's length
    const char *sql = "select cast(id as varchar(10)) from t where id = 1";
    const size_t from = srv_->requests().size();
    const Run r = run(st_, sql);
    EXPECT_EQ(r.rc, 0) << first(st_);
    EXPECT_EQ(r.rows, (std::vector<std::string>{"1"}));
    const auto reqs = stmt_reqs(*srv_, from);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].cmd, CMD_EXEC_DIR);
    EXPECT_EQ(text_of(reqs[0]), "select cast(id as varchar(?)) from t where id = ?");
    EXPECT_EQ(reqs[1].cmd, CMD_PREPARE);
    EXPECT_EQ(text_of(reqs[1]), sql);
  }
  {
    SCOPED_TRACE("retried");
    zqltestsrv::stmt_faults f;
    f.fail_next = 1;
    srv_->script(f);
    const size_t from = srv_->requests().size();
    const Run r = run(st_, "select name from t where id = 3");
    EXPECT_EQ(r.rc, 0) << first(st_);
    EXPECT_EQ(r.rows, (std::vector<std::string>{"pear"}));
    const auto reqs = stmt_reqs(*srv_, from);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].cmd, CMD_EXEC_DIR);
    EXPECT_EQ(reqs[1].cmd, CMD_EXEC_DIR);
  }
  {
    SCOPED_TRACE("connection lost");
    zqltestsrv::stmt_faults f;
    f.drop_cmd = CMD_EXEC_DIR;
    srv_->script(f);
    const size_t from = srv_->requests().size();
    EXPECT_EQ(zql_exec_direct(st_, (sdbyte *)"select name from t where id = 3"), -1);
    EXPECT_EQ(first(st_).substr(0, 7), std::to_string(EC_ZQL_COMM_FAILURE) + " ");
    const auto reqs = stmt_reqs(*srv_, from);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].cmd, CMD_EXEC_DIR);
  }
}

// Catalog calls run as internal requests: never rewritten.
TEST_F(Lit2Param, InternalRequestsKeepTheirText) {
  const size_t from = srv_->requests().size();
  ASSERT_EQ(zql_exec_direct_catalog(st_, (sdbyte *)"select id from t where id = 1"), 0)
      << first(st_);
  const auto reqs = stmt_reqs(*srv_, from);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].cmd, CMD_PREPARE);
}

}  // namespace
