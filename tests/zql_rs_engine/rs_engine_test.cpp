// Query results end to end through the exported calls against the test
// server in engine mode, run as a child process on an SQLite file, in both
// result forms (row buffers and packed batches): cursor movement by every
// orientation, forward-only and scrollable cursors, a large result fetched
// in packages, the total asked for when the server does not tell it, and
// closing. The first column is bound where a case follows the rows, so
// that every row a fetch delivers is checked against the row number it
// stands for; the exchanges are counted in the server's counts file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "bdta/bdta3.h"
#include "tests/support/engine_session.h"
#include "tests/support/env.h"
#include "tests/support/process_server.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/rs/zql_rowbuf.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

// The first column of every row the filler delivered, in order.
std::vector<sdint4> g_seen;

class Rs : public testsupport::EngineSession, public ::testing::WithParamInterface<const char *> {
 protected:
  Rs() : EngineSession("rs.db") {}
  void SetUp() override {
    EngineSession::SetUp();
    if (HasFatalFailure()) return;
    g_seen.clear();
  }
  void TearDown() override {
    free_handles();
    EngineSession::TearDown();
  }
  void stop_server() override { proc_.reset(); }
  // A server of the parameter's result form, and a session on it.
  void serve(bool unknown_total = false, bool batch_rowids = false,
             const std::vector<std::string> &more = {}) {
    free_handles();
    std::vector<std::string> args = {"--result-mode", GetParam()};
    if (unknown_total) args.push_back("--unknown-total");
    if (batch_rowids) args.push_back("--batch-rowids");
    args.insert(args.end(), more.begin(), more.end());
    proc_ = std::make_unique<testsupport::ProcessServer>(db_path(), args);
    ASSERT_TRUE(proc_->start()) << proc_->error();
    connect(proc_->addr());
  }
  // Column 1 bound as an integer; the fetches below keep what each one
  // delivered in g_seen.
  sdint4 xs_[1000];
  slength xl_[1000];
  void bind_x() { ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_SLONG, xs_, 4, xl_), 0); }
  void keep(sdint4 rc, const ulength *n) {
    if (rc == 0 || rc == DSQL_SUCCESS_WITH_INFO)
      for (ulength i = 0; i < *n; i++) g_seen.push_back(xs_[i]);
  }
  sdint4 fetch(ulength *n) {
    const sdint4 rc = zql_fetch(st_, n);
    keep(rc, n);
    return rc;
  }
  sdint4 fetch_scroll(sdint2 o, slength off, ulength *n) {
    const sdint4 rc = zql_fetch_scroll(st_, o, off, n);
    keep(rc, n);
    return rc;
  }
  void run(const char *sql) {
    ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)sql), 0) << sql << ": " << first_code();
  }
  // A table n of rows 1 .. rows (x the row number, pad 200 bytes when wide).
  void table(int rows, bool wide = false) {
    run("DROP TABLE IF EXISTS n");
    run("CREATE TABLE n(x INT, pad VARCHAR(300))");
    const std::string sql =
        "INSERT INTO n WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < " +
        std::to_string(rows) + ") SELECT k, " +
        (wide ? "substr(hex(zeroblob(100)), 1, 200)" : "''") + " FROM c";
    run(sql.c_str());
  }
  void scrollable() {
    ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_CURSOR_TYPE, (dpointer)1, 0), 0);
    ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_CURSOR_SCROLLABLE, (dpointer)1, 0), 0);
  }
  void array_size(ulength n) {
    ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_ROW_ARRAY_SIZE, (dpointer)n, 0), 0);
  }
  sdint4 first_code() {
    sdint4 code = 0;
    sdbyte msg[256];
    sdint2 len = 0;
    if (zql_get_diag_rec(DSQL_HANDLE_STMT, st_, 1, &code, msg, sizeof msg, &len) != 0) return 0;
    return code;
  }
  // The rows the last fetch delivered: first .. first + n - 1.
  static std::vector<sdint4> span(sdint4 first, int n) {
    std::vector<sdint4> v;
    for (int i = 0; i < n; i++) v.push_back(first + i);
    return v;
  }
  std::unique_ptr<testsupport::ProcessServer> proc_;
};

// Ten rows, rowsets of three, every orientation from where the last one
// left the cursor.
TEST_P(Rs, EveryOrientationMovesTheScrollableCursor) {
  serve();
  bind_x();
  table(10);
  scrollable();
  array_size(3);
  ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)"SELECT x FROM n ORDER BY x"), 0) << first_code();
  struct Step {
    sdint2 orientation;
    slength offset;
    sdint4 rc;
    sdint4 first;  // the first row delivered
    int rows;
  } steps[] = {
      {RAZA_FETCH_NEXT, 0, 0, 1, 3},
      {RAZA_FETCH_NEXT, 0, 0, 4, 3},
      {RAZA_FETCH_PRIOR, 0, 0, 1, 3},
      {RAZA_FETCH_PRIOR, 0, DSQL_NO_DATA, 0, 0},  // before the first row
      {RAZA_FETCH_NEXT, 0, 0, 1, 3},
      {RAZA_FETCH_ABSOLUTE, 9, 0, 9, 2},
      {RAZA_FETCH_ABSOLUTE, -1, 0, 10, 1},
      {RAZA_FETCH_RELATIVE, -2, 0, 8, 3},
      {RAZA_FETCH_PRIOR, 0, 0, 5, 3},
      {RAZA_FETCH_RELATIVE, 0, 0, 5, 3},
      {RAZA_FETCH_ABSOLUTE, 2, 0, 2, 3},
      {RAZA_FETCH_PRIOR, 0, DSQL_SUCCESS_WITH_INFO, 1, 3},  // 70013: the first rows
      {RAZA_FETCH_LAST, 0, 0, 8, 3},
      {RAZA_FETCH_NEXT, 0, DSQL_NO_DATA, 0, 0},  // after the last row
      {RAZA_FETCH_PRIOR, 0, 0, 8, 3},
      {RAZA_FETCH_FIRST, 0, 0, 1, 3},
      {RAZA_FETCH_ABSOLUTE, 0, DSQL_NO_DATA, 0, 0},
      {RAZA_FETCH_ABSOLUTE, 11, DSQL_NO_DATA, 0, 0},
      {RAZA_FETCH_RELATIVE, -4, 0, 7, 3},  // from after the end: from the end
  };
  int k = 0;
  for (const Step &s : steps) {
    g_seen.clear();
    ulength n = 99;
    EXPECT_EQ(fetch_scroll(s.orientation, s.offset, &n), s.rc) << "step " << k;
    EXPECT_EQ(n, static_cast<ulength>(s.rows)) << "step " << k;
    EXPECT_EQ(g_seen, span(s.first, s.rows)) << "step " << k;
    if (s.rc == DSQL_SUCCESS_WITH_INFO) {
      EXPECT_EQ(first_code(), 70013) << "step " << k;
    }
    k++;
  }
  // All rows came with the execute reply, the total with them: nothing was
  // asked for, and closing sends nothing.
  EXPECT_EQ(proc_->count(CMD_FETCH), 0u);
  EXPECT_EQ(zql_close_cursor(st_), 0);
  EXPECT_EQ(proc_->count(CMD_CLOSE_STMT), 0u);
}

// A forward-only cursor takes NEXT alone; without an open cursor nothing
// fetches.
TEST_P(Rs, ForwardOnlyAndNoCursor) {
  serve();
  bind_x();
  ulength n = 0;
  EXPECT_EQ(fetch(&n), -1);
  EXPECT_EQ(first_code(), EC_ZQL_INVALID_CURSOR_STATUS);
  table(5);
  array_size(2);
  ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)"SELECT x FROM n ORDER BY x"), 0) << first_code();
  for (sdint2 o : {RAZA_FETCH_PRIOR, RAZA_FETCH_LAST, RAZA_FETCH_ABSOLUTE}) {
    EXPECT_EQ(fetch_scroll(o, 1, &n), -1) << o;
    EXPECT_EQ(first_code(), EC_ZQL_INVALID_FETCH_TYPE) << o;
  }
  sdint4 rc;
  ulength total = 0;
  while ((rc = fetch(&n)) == 0) total += n;
  EXPECT_EQ(rc, DSQL_NO_DATA);
  EXPECT_EQ(total, 5u);
  EXPECT_EQ(g_seen, span(1, 5));
  EXPECT_EQ(zql_close_cursor(st_), 0);
  EXPECT_EQ(fetch(&n), -1);
  EXPECT_EQ(first_code(), EC_ZQL_INVALID_CURSOR_STATUS);
  EXPECT_EQ(zql_close_cursor(st_), -1);
  EXPECT_EQ(first_code(), EC_ZQL_INVALID_CURSOR_STATUS);
}

// 100,000 rows in rowsets of 1,000: the execute reply brings the first
// package, fetches the others, and every row arrives once in its place.
TEST_P(Rs, ALargeResultComesInPackages) {
  serve();
  bind_x();
  table(100000);
  array_size(1000);
  ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)"SELECT x FROM n ORDER BY x"), 0) << first_code();
  ulength n = 0, sum = 0;
  sdint4 rc;
  int calls = 0;
  while ((rc = fetch(&n)) == 0) {
    sum += n;
    calls++;
  }
  EXPECT_EQ(rc, DSQL_NO_DATA);
  EXPECT_EQ(sum, 100000u);
  EXPECT_EQ(calls, 100);
  ASSERT_EQ(g_seen.size(), 100000u);
  EXPECT_EQ(g_seen, span(1, 100000));
  // Rows of 22 bytes in packages of 64 KiB: tens of
  // fetches, not one per rowset.
  const size_t fetches = proc_->count(CMD_FETCH);
  EXPECT_GE(fetches, 20u);
  EXPECT_LE(fetches, 40u);
  // The row equal to the total is past the result: 100, nothing sent.
  sdint8 avail = 0, idx = 0;
  udbyte *p = nullptr;
  const udint4 *o = nullptr;
  const sdint4 *l = nullptr;
  EXPECT_EQ(st_->st.cursor->form == 0 ? zql_get_rec_arr_from_rowbuf(st_, 100000, &p, &o, &l, &avail)
                                      : zql_get_rs_bdta_by_row_pos(st_, 100000, 1, &avail, &idx),
            DSQL_NO_DATA);
  EXPECT_EQ(fetch(&n), DSQL_NO_DATA);
  EXPECT_EQ(proc_->count(CMD_FETCH), fetches);
}

// A server that tells the total only with the last row: LAST asks for it
// with one row at INT64_MAX, then fetches the last rowset; closing while
// the total is unknown closes the server's cursor.
TEST_P(Rs, LastWithAnUnknownTotalAsksForIt) {
  serve(true);
  bind_x();
  table(5000, true);
  scrollable();
  array_size(10);
  ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)"SELECT x, pad FROM n ORDER BY x"), 0) << first_code();
  EXPECT_EQ(st_->st.cursor->total_rows, ZQL_ROWS_UNKNOWN);
  ulength n = 0;
  ASSERT_EQ(fetch_scroll(RAZA_FETCH_LAST, 0, &n), 0) << first_code();
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(g_seen, span(4991, 10));
  EXPECT_EQ(st_->st.cursor->total_rows, 5000);
  EXPECT_EQ(proc_->count(CMD_FETCH), 2u);  // the total, then the rows
  EXPECT_EQ(zql_close_cursor(st_), 0);
  EXPECT_EQ(proc_->count(CMD_CLOSE_STMT), 0u);  // known by now
  // Executed again and closed before the end: the server's cursor is closed.
  g_seen.clear();
  ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)"SELECT x, pad FROM n ORDER BY x"), 0) << first_code();
  ASSERT_EQ(fetch(&n), 0);
  EXPECT_EQ(g_seen, span(1, 10));
  EXPECT_EQ(zql_close_cursor(st_), 0);
  EXPECT_EQ(proc_->count(CMD_CLOSE_STMT), 1u);
  EXPECT_EQ(fetch(&n), -1);
  EXPECT_EQ(first_code(), EC_ZQL_INVALID_CURSOR_STATUS);
}

// A prepared query executed twice starts from its first row each time.
TEST_P(Rs, PreparedQueriesRunAgain) {
  serve();
  bind_x();
  table(4);
  ASSERT_EQ(zql_prepare2(st_, (sdbyte *)"SELECT x FROM n WHERE x > 1 ORDER BY x"), 0)
      << first_code();
  for (int round = 0; round < 2; round++) {
    g_seen.clear();
    ASSERT_EQ(zql_exec(st_), 0) << first_code();
    ulength n = 0;
    while (fetch(&n) == 0) {
    }
    EXPECT_EQ(g_seen, span(2, 3)) << round;
    EXPECT_EQ(zql_close_cursor(st_), 0);
  }
}

// A text of several statements: each result in turn, then 100 with the
// cursor closed.
TEST_P(Rs, MoreResultsWalkTheStatementsOfAText) {
  serve();
  bind_x();
  table(10);
  array_size(20);
  run("SELECT x FROM n WHERE x <= 2; SELECT x FROM n WHERE x > 7; UPDATE n SET pad = 'u'");
  ulength n = 0;
  ASSERT_EQ(fetch(&n), 0);
  EXPECT_EQ(g_seen, span(1, 2));
  ASSERT_EQ(zql_more_results(st_), 0) << first_code();
  g_seen.clear();
  ASSERT_EQ(fetch(&n), 0);
  EXPECT_EQ(g_seen, span(8, 3));
  ASSERT_EQ(zql_more_results(st_), 0) << first_code();  // the UPDATE: no rows
  ASSERT_EQ(fetch(&n), -1);
  EXPECT_EQ(first_code(), -70027);
  EXPECT_EQ(zql_more_results(st_), DSQL_NO_DATA);
  EXPECT_EQ(zql_more_results(st_), DSQL_NO_DATA);
}

TEST_P(Rs, RowCountsOfChangesAndOfQueries) {
  serve();
  table(10);
  run("UPDATE n SET pad = 'u' WHERE x <= 5");
  sdint8 rows = 0;
  ASSERT_EQ(zql_row_count(st_, &rows), 0);
  EXPECT_EQ(rows, 5);
  run("DELETE FROM n WHERE x > 8");
  ASSERT_EQ(zql_row_count(st_, &rows), 0);
  EXPECT_EQ(rows, 2);
  scrollable();
  run("SELECT x FROM n");
  ASSERT_EQ(zql_row_count(st_, &rows), 0);
  EXPECT_EQ(rows, 8);
}

// Output parameters of a CALL reach the bound buffers; the test server's
// procedures are rows of zql_procedures (modes: one letter a parameter).
TEST_P(Rs, OutputParametersOfACall) {
  serve();
  run("CREATE TABLE zql_procedures(name TEXT PRIMARY KEY, modes TEXT, body TEXT)");
  run("INSERT INTO zql_procedures VALUES ('sum_prod', 'IIOOO', "
      "'SELECT ?1 + ?2, ?1 * ?2, NULL')");
  ASSERT_EQ(zql_prepare(st_, (sdbyte *)"CALL sum_prod(?, ?, ?, ?, ?)"), 0) << first_code();
  sdint4 a = 6, b = 7, sum = 0, prod = 0, none = 5;
  slength la = 4, lb = 4, lsum = 0, lprod = 0, lnone = 0;
  ASSERT_EQ(zql_bind_param(st_, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &a, 4, &la), 0);
  ASSERT_EQ(zql_bind_param(st_, 2, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &b, 4, &lb), 0);
  ASSERT_EQ(zql_bind_param(st_, 3, RAZA_PARAM_OUTPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &sum, 4, &lsum),
            0);
  ASSERT_EQ(
      zql_bind_param(st_, 4, RAZA_PARAM_OUTPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &prod, 4, &lprod), 0);
  ASSERT_EQ(
      zql_bind_param(st_, 5, RAZA_PARAM_OUTPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &none, 4, &lnone), 0);
  ASSERT_EQ(zql_exec(st_), 0) << first_code();
  EXPECT_EQ(sum, 13);
  EXPECT_EQ(prod, 42);
  EXPECT_EQ(lsum, 4);
  EXPECT_EQ(lnone, DSQL_NULL_DATA);
  EXPECT_EQ(none, 5);
}

// Values of every column kind into bound columns, NULLs with their
// indicator, from either form.
TEST_P(Rs, BoundColumnsReceiveTheValues) {
  serve();
  run("CREATE TABLE v(i INT, s VARCHAR(20), d DEC(18,2), t TIMESTAMP)");
  run("INSERT INTO v VALUES (7, 'seven', 1234.5, '2026-12-27 01:02:03.25'), "
      "(NULL, NULL, NULL, NULL), (-3, '', -0.01, '1999-01-01 00:00:00')");
  array_size(4);
  sdint4 i[4];
  char s[4][8], dc[4][24], t[4][32];
  double d[4];
  slength li[4], ls[4], ld[4], ldc[4], lt[4];
  udint2 status[4];
  ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_ROW_STATUS_PTR, status, 0), 0);
  ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_SLONG, i, 4, li), 0);
  ASSERT_EQ(zql_bind_col(st_, 2, RAZA_C_CHAR, s, sizeof s[0], ls), 0);
  ASSERT_EQ(zql_bind_col(st_, 3, RAZA_C_DOUBLE, d, 8, ld), 0);
  ASSERT_EQ(zql_bind_col(st_, 4, RAZA_C_CHAR, t, sizeof t[0], lt), 0);
  run("SELECT i, s, d, t FROM v ORDER BY rowid");
  ulength n = 0;
  ASSERT_EQ(zql_fetch(st_, &n), 0) << first_code();
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(i[0], 7);
  EXPECT_STREQ(s[0], "seven");
  EXPECT_EQ(ls[0], 5);
  EXPECT_EQ(d[0], 1234.5);
  EXPECT_STREQ(t[0], "2026-12-27 01:02:03.250000");
  for (slength *l : {li, ls, ld, lt}) EXPECT_EQ(l[1], DSQL_NULL_DATA);
  EXPECT_EQ(i[2], -3);
  EXPECT_STREQ(s[2], "");
  EXPECT_EQ(d[2], -0.01);
  EXPECT_EQ(status[0], 0);
  EXPECT_EQ(status[2], 0);
  EXPECT_EQ(zql_fetch(st_, &n), DSQL_NO_DATA);
  ASSERT_EQ(zql_close_cursor(st_), 0);
  // DEC as text, from the same rows.
  ASSERT_EQ(zql_unbind_columns(st_), 0);
  ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_CHAR, dc, sizeof dc[0], ldc), 0);
  run("SELECT d FROM v ORDER BY rowid");
  ASSERT_EQ(zql_fetch(st_, &n), 0) << first_code();
  EXPECT_STREQ(dc[0], "1234.5");
  EXPECT_STREQ(dc[2], "-0.01");
}

// The date formats a login announces reach the conversions: they read the
// text of DATE, TIME and TIMESTAMP parameters and write the text of bound
// columns and of zql_get_data; a text the format does not read is refused.
TEST_P(Rs, LoginFormatsReadAndWriteDateTimeText) {
  serve(false, false,
        {"--format", "0", "DD.MM.YYYY", "--format", "1", "HH24\"h\"MI", "--format", "2",
         "DD.MM.YYYY HH24:MI:SS.FF3"});
  run("CREATE TABLE w(d DATE, tm TIME, ts TIMESTAMP)");
  ASSERT_EQ(zql_prepare(st_, (sdbyte *)"INSERT INTO w VALUES (?, ?, ?)"), 0) << first_code();
  char pd[24] = "05.03.2024", pt[24] = "10h20", pts[32] = "27.12.2026 01:02:03.25";
  slength nts[3] = {DSQL_NTS, DSQL_NTS, DSQL_NTS};
  ASSERT_EQ(zql_bind_param(st_, 1, RAZA_PARAM_INPUT, RAZA_C_CHAR, RAZA_DATE, 0, 0, pd, sizeof pd,
                           &nts[0]),
            0);
  ASSERT_EQ(zql_bind_param(st_, 2, RAZA_PARAM_INPUT, RAZA_C_CHAR, RAZA_TIME, 0, 0, pt, sizeof pt,
                           &nts[1]),
            0);
  ASSERT_EQ(zql_bind_param(st_, 3, RAZA_PARAM_INPUT, RAZA_C_CHAR, RAZA_TIMESTAMP, 26, 6, pts,
                           sizeof pts, &nts[2]),
            0);
  ASSERT_EQ(zql_exec(st_), 0) << first_code();
  // The ISO text is not the session's DATE format.
  strcpy(pd, "2024-03-05");
  EXPECT_LT(zql_exec(st_), 0);
  EXPECT_EQ(first_code(), -70015);
  ASSERT_EQ(zql_unbind_params(st_), 0);
  // Bound columns.
  char d[32], tm[32], ts[40];
  slength ld, ltm, lts;
  ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_CHAR, d, sizeof d, &ld), 0);
  ASSERT_EQ(zql_bind_col(st_, 2, RAZA_C_CHAR, tm, sizeof tm, &ltm), 0);
  ASSERT_EQ(zql_bind_col(st_, 3, RAZA_C_CHAR, ts, sizeof ts, &lts), 0);
  run("SELECT d, tm, ts FROM w");
  ulength n = 0;
  ASSERT_EQ(zql_fetch(st_, &n), 0) << first_code();
  EXPECT_STREQ(d, "05.03.2024");
  EXPECT_STREQ(tm, "10h20");
  EXPECT_STREQ(ts, "27.12.2026 01:02:03.250");
  EXPECT_EQ(lts, 23);
  ASSERT_EQ(zql_close_cursor(st_), 0);
  ASSERT_EQ(zql_unbind_columns(st_), 0);
  // One value at a time (RAZA_C_CHAR without a terminator here), in pieces:
  // the first cut to the buffer, with the whole text's length.
  run("SELECT d, ts FROM w");
  ASSERT_EQ(zql_fetch(st_, &n), 0) << first_code();
  slength l = 0;
  memset(d, 0, sizeof d);
  ASSERT_EQ(zql_get_data(st_, 1, RAZA_C_CHAR, d, sizeof d, &l), 0) << first_code();
  EXPECT_EQ(l, 10);
  EXPECT_EQ(std::string(d, 10), "05.03.2024");
  char small[11];
  EXPECT_EQ(zql_get_data(st_, 2, RAZA_C_CHAR, small, sizeof small, &l), 1);
  EXPECT_EQ(std::string(small, sizeof small), "27.12.2026 ");
  EXPECT_EQ(l, 23);
}

// A row whose value does not convert fails alone: with an array of 3 the
// fetch succeeds with information and that row's status is 5; with an
// array of 1 the fetch of that row fails.
TEST_P(Rs, AFailingRowFailsAlone) {
  serve();
  run("CREATE TABLE f(s VARCHAR(10))");
  run("INSERT INTO f VALUES ('1'), ('x'), ('3')");
  sdint4 v[3] = {0, 0, 0};
  slength l[3];
  udint2 status[3];
  ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_ROW_STATUS_PTR, status, 0), 0);
  ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_SLONG, v, 4, l), 0);
  array_size(3);
  run("SELECT s FROM f ORDER BY rowid");
  ulength n = 0;
  EXPECT_EQ(zql_fetch(st_, &n), 1);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[2], 3);
  EXPECT_EQ(status[0], 0);
  EXPECT_EQ(status[1], 5);
  EXPECT_EQ(status[2], 0);
  ASSERT_EQ(zql_close_cursor(st_), 0);
  array_size(1);
  run("SELECT s FROM f ORDER BY rowid");
  EXPECT_EQ(zql_fetch(st_, &n), 0);
  EXPECT_EQ(zql_fetch(st_, &n), -1);
  EXPECT_EQ(status[0], 5);
  EXPECT_EQ(zql_fetch(st_, &n), 0);
  EXPECT_EQ(v[0], 3);
}

// Values read without binding: a VARCHAR(300) value in 50-byte pieces
// (C type CHAR: no NUL after a piece), an INT, a DEC as text and NULL; the
// call after the last piece answers 100, and the next row starts again.
TEST_P(Rs, GetDataReadsValuesInPieces) {
  serve();
  run("CREATE TABLE g(s VARCHAR(300), i INT, d DEC(10,2), n VARCHAR(10))");
  run("INSERT INTO g VALUES (substr(hex(zeroblob(150)) || 'abcdefghij', 11, 300), 7, 1234.5, "
      "NULL), ('short', -1, -0.01, 'x')");
  run("SELECT s, i, d, n FROM g ORDER BY rowid");
  ulength n = 0;
  ASSERT_EQ(zql_fetch(st_, &n), 0) << first_code();
  const std::string want = std::string(290, '0') + "abcdefghij";
  std::string got;
  char b[51];
  slength ind = 0, oct = 0;
  for (int k = 0; k < 6; k++) {
    b[50] = '#';
    ASSERT_EQ(zql_get_data2(st_, 1, RAZA_C_CHAR, b, 50, &ind, &oct), k < 5 ? 1 : 0)
        << k << ": " << first_code();
    EXPECT_EQ(ind, 300 - 50 * k) << k;
    EXPECT_EQ(oct, 50) << k;
    EXPECT_EQ(b[50], '#') << k;
    got.append(b, 50);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(zql_get_data(st_, 1, RAZA_C_CHAR, b, 50, &ind), DSQL_NO_DATA);
  sdint4 i = 0;
  ASSERT_EQ(zql_get_data(st_, 2, RAZA_C_SLONG, &i, 4, &ind), 0) << first_code();
  EXPECT_EQ(i, 7);
  EXPECT_EQ(zql_get_data(st_, 2, RAZA_C_SLONG, &i, 4, &ind), DSQL_NO_DATA);
  ASSERT_EQ(zql_get_data(st_, 3, RAZA_C_NCHAR, b, sizeof b, &ind), 0) << first_code();
  EXPECT_STREQ(b, "1234.5");
  EXPECT_EQ(ind, 6);
  ASSERT_EQ(zql_get_data(st_, 4, RAZA_C_NCHAR, b, sizeof b, &ind), 0) << first_code();
  EXPECT_EQ(ind, DSQL_NULL_DATA);
  EXPECT_EQ(zql_get_data(st_, 4, RAZA_C_NCHAR, b, sizeof b, nullptr), DSQL_NO_DATA);
  ASSERT_EQ(zql_fetch(st_, &n), 0) << first_code();
  ASSERT_EQ(zql_get_data(st_, 1, RAZA_C_NCHAR, b, sizeof b, &ind), 0) << first_code();
  EXPECT_STREQ(b, "short");
  ASSERT_EQ(zql_get_data(st_, 3, RAZA_C_NCHAR, b, sizeof b, &ind), 0) << first_code();
  EXPECT_STREQ(b, "-0.01");
  EXPECT_EQ(zql_get_data(st_, 4, RAZA_C_NCHAR, b, sizeof b, nullptr), 0) << first_code();
  EXPECT_STREQ(b, "x");
  EXPECT_EQ(zql_get_data(st_, 0, RAZA_C_BINARY, b, sizeof b, &ind), -1);
  EXPECT_EQ(first_code(), -70033);
}

// Rows read where their fetch reply arrived: the cursor keeps each reply
// block of 64 KiB and reads its rows in place until the next block comes.
// Scrolling back and forth across blocks, a value read in pieces, and a
// block replaced between two pieces each read only the block held (under
// ASan a row pointer into a freed block fails the test).
TEST_P(Rs, HeldRowsLiveAsLongAsTheirBlock) {
  serve();
  run("CREATE TABLE k(x INT, pad VARCHAR(300))");
  run("INSERT INTO k WITH RECURSIVE c(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM c WHERE v < "
      "3000) SELECT v, printf('%0200d', v) FROM c");
  auto pad = [](int x) {
    std::string t = std::to_string(x);
    return std::string(200 - t.size(), '0') + t;
  };
  scrollable();
  constexpr int kArr = 40;
  array_size(kArr);
  sdint4 x[kArr];
  char p[kArr][201];
  slength lx[kArr], lp[kArr];
  ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_SLONG, x, 4, lx), 0);
  ASSERT_EQ(zql_bind_col(st_, 2, RAZA_C_CHAR, p, sizeof p[0], lp), 0);
  run("SELECT x, pad FROM k ORDER BY x");
  struct Step {
    sdint2 orientation;
    slength offset;
    sdint4 first;
  } steps[] = {
      {RAZA_FETCH_ABSOLUTE, 1, 1},       {RAZA_FETCH_ABSOLUTE, 1500, 1500},
      {RAZA_FETCH_PRIOR, 0, 1460},       {RAZA_FETCH_ABSOLUTE, 1, 1},
      {RAZA_FETCH_LAST, 0, 2961},        {RAZA_FETCH_ABSOLUTE, 700, 700},
      {RAZA_FETCH_RELATIVE, 1200, 1900}, {RAZA_FETCH_FIRST, 0, 1},
  };
  bool kept = false;
  for (const Step &s : steps) {
    SCOPED_TRACE(s.first);
    ulength n = 0;
    ASSERT_EQ(zql_fetch_scroll(st_, s.orientation, s.offset, &n), 0) << first_code();
    ASSERT_EQ(n, static_cast<ulength>(kArr));
    for (int i = 0; i < kArr; i++) {
      EXPECT_EQ(x[i], s.first + i);
      EXPECT_EQ(p[i], pad(s.first + i));
    }
    kept |= st_->st.cursor->buf.kept != nullptr;
  }
  // Row buffers keep the fetched blocks; batches unpack them.
  EXPECT_EQ(kept, std::string(GetParam()) == "0");
  // A value read in pieces, then another block: the next read is of the
  // new row, whole.
  ASSERT_EQ(zql_unbind_columns(st_), 0);
  array_size(1);
  ulength n = 0;
  ASSERT_EQ(zql_fetch_scroll(st_, RAZA_FETCH_ABSOLUTE, 2500, &n), 0) << first_code();
  char b[81];
  slength ind = 0, oct = 0;
  ASSERT_EQ(zql_get_data2(st_, 2, RAZA_C_CHAR, b, 80, &ind, &oct), 1) << first_code();
  EXPECT_EQ(std::string(b, 80), pad(2500).substr(0, 80));
  ASSERT_EQ(zql_fetch_scroll(st_, RAZA_FETCH_ABSOLUTE, 30, &n), 0) << first_code();
  std::string got;
  sdint4 rc;
  while ((rc = zql_get_data2(st_, 2, RAZA_C_CHAR, b, 80, &ind, &oct)) >= 0 && rc != DSQL_NO_DATA)
    got.append(b, (size_t)oct);
  EXPECT_EQ(got, pad(30));
  sdint4 v = 0;
  ASSERT_EQ(zql_get_data(st_, 1, RAZA_C_SLONG, &v, 4, &ind), 0) << first_code();
  EXPECT_EQ(v, 30);
  // Closed and executed again: the kept block goes with the cursor.
  ASSERT_EQ(zql_close_cursor(st_), 0);
  run("SELECT x, pad FROM k ORDER BY x");
  ASSERT_EQ(zql_fetch_scroll(st_, RAZA_FETCH_ABSOLUTE, 2999, &n), 0) << first_code();
  ASSERT_EQ(zql_get_data(st_, 1, RAZA_C_SLONG, &v, 4, &ind), 0) << first_code();
  EXPECT_EQ(v, 2999);
}

// An output parameter bound as a stream is not delivered by the execution:
// after zql_more_results answers 101 it is read in pieces.
TEST_P(Rs, StreamedOutputParameterOfACall) {
  serve();
  run("CREATE TABLE zql_procedures(name TEXT PRIMARY KEY, modes TEXT, body TEXT)");
  run("INSERT INTO zql_procedures VALUES ('thrice', 'IO', 'SELECT ?1 || ?1 || ?1')");
  ASSERT_EQ(zql_prepare(st_, (sdbyte *)"CALL thrice(?, ?)"), 0) << first_code();
  char in[] = "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz";
  char token[8] = "unused";
  slength lin = DSQL_NTS, lout = 0;
  ASSERT_EQ(zql_bind_param(st_, 1, RAZA_PARAM_INPUT, RAZA_C_NCHAR, RAZA_VARCHAR, 100, 0, in,
                           sizeof in, &lin),
            0);
  ASSERT_EQ(zql_bind_param(st_, 2, RAZA_PARAM_OUTPUT_STREAM, RAZA_C_NCHAR, RAZA_VARCHAR, 300, 0,
                           token, sizeof token, &lout),
            0);
  ASSERT_EQ(zql_exec(st_), 0) << first_code();
  EXPECT_STREQ(token, "unused");
  ASSERT_EQ(zql_more_results(st_), DSQL_PARAM_DATA_AVAILABLE) << first_code();
  // The parameter to read is named by zql_param_data, which is not there
  // yet: the test names it itself.
  char b[51];
  slength ind = 0;
  EXPECT_EQ(zql_get_data(st_, 2, RAZA_C_CHAR, b, 50, &ind), -1);
  EXPECT_EQ(first_code(), -70045);
  st_->st.cur_out_param = 2;
  const std::string want = std::string(in) + in + in;
  std::string got;
  sdint4 rc;
  for (int k = 0; (rc = zql_get_data(st_, 2, RAZA_C_CHAR, b, 50, &ind)) == 1 && k < 10; k++) {
    EXPECT_EQ(ind, (slength)(want.size() - got.size())) << k;
    got.append(b, 50);
  }
  ASSERT_EQ(rc, 0) << first_code();
  got.append(b, (size_t)ind);
  EXPECT_EQ(got, want);
  EXPECT_EQ(zql_get_data(st_, 2, RAZA_C_CHAR, b, 50, &ind), DSQL_NO_DATA);
  EXPECT_EQ(zql_more_results(st_), DSQL_NO_DATA);
}

// ---- bulk and positioned operations ------------------------------------------------

// The engine's rowid of a row: SQLite's rowid as a u64 little-endian and 4
// zero bytes.
std::vector<udbyte> engine_rowid(udint8 id) {
  std::vector<udbyte> b(12, 0);
  kx_le_put_u64(b.data(), id);
  return b;
}

class Bulk : public Rs {
 protected:
  // The first column of every row of sql, on a statement of its own.
  std::vector<sdint4> column_of(const char *sql) {
    dhstmt *s = nullptr;
    EXPECT_EQ(zql_alloc_handle(DSQL_HANDLE_STMT, con_, (dhandle *)&s), 0);
    EXPECT_EQ(zql_set_stmt_attr(s, RAZA_ATTR_ROW_ARRAY_SIZE, (dpointer)16, 0), 0);
    sdint4 v[16];
    slength l[16];
    EXPECT_EQ(zql_bind_col(s, 1, RAZA_C_SLONG, v, 4, l), 0);
    EXPECT_EQ(zql_exec_direct(s, (sdbyte *)sql), 0) << sql;
    ulength n = 0;
    std::vector<sdint4> out;
    if (zql_fetch(s, &n) == 0)
      for (ulength i = 0; i < n; i++) out.push_back(l[i] == DSQL_NULL_DATA ? -999 : v[i]);
    zql_free_handle(DSQL_HANDLE_STMT, s);
    return out;
  }
  void attr(sdint4 a, intptr_t v) { ASSERT_EQ(zql_set_stmt_attr(st_, a, (dpointer)v, 0), 0); }
  // The diagnostic codes of the statement.
  std::vector<sdint4> codes() {
    std::vector<sdint4> c;
    for (sdint2 i = 1;; i++) {
      sdint4 code = 0;
      sdbyte msg[256];
      sdint2 len = 0;
      if (zql_get_diag_rec(DSQL_HANDLE_STMT, st_, i, &code, msg, sizeof msg, &len) != 0) break;
      c.push_back(code);
    }
    return c;
  }
  void SetUp() override {
    Rs::SetUp();
    serve(false, true);
    run("CREATE TABLE t(id INT, s VARCHAR(10))");
    // Rowids 1, 3, 4 for ids 1, 3, 2: a bookmark is not the row's number.
    run("INSERT INTO t VALUES (1, 'a'), (9, 'x'), (3, 'c')");
    run("DELETE FROM t WHERE id = 9");
    run("INSERT INTO t VALUES (2, 'b')");
    attr(RAZA_ATTR_USE_BOOKMARKS, 1);
  }
};

// One bound row of 40 bytes: the bookmark and its length, a column and its
// length.
struct Row40 {
  udbyte bm[12];
  udbyte pad[4];
  slength bm_len;
  sdint4 id;
  sdint4 pad2;
  slength id_len;
};
static_assert(sizeof(Row40) == 40, "a bound row of 40 bytes");

// Bookmarks bound row-wise land 40 bytes apart; with them rows are updated,
// fetched again, deleted and added.
TEST_P(Bulk, RowWiseBookmarksChangeTheirRows) {
  Row40 r[3];
  memset(r, 0, sizeof r);
  udint2 status[3] = {9, 9, 9}, ops[3] = {0, 0, 0};
  ulength done = 99;
  array_size(3);
  attr(RAZA_ATTR_ROW_BIND_TYPE, sizeof(Row40));
  attr(RAZA_ATTR_ROW_STATUS_PTR, (intptr_t)status);
  attr(RAZA_ATTR_ROW_OPERATION_PTR, (intptr_t)ops);
  attr(RAZA_ATTR_ROWS_FETCHED_PTR, (intptr_t)&done);
  ASSERT_EQ(zql_bind_col(st_, 0, RAZA_C_BINARY, r[0].bm, 12, &r[0].bm_len), 0);
  ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_SLONG, &r[0].id, 4, &r[0].id_len), 0);
  run("SELECT id FROM t ORDER BY id");
  ulength n = 0;
  ASSERT_EQ(zql_fetch(st_, &n), 0) << first_code();
  ASSERT_EQ(n, 3u);
  const udint8 rowids[3] = {1, 4, 3};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(r[i].id, i + 1);
    EXPECT_EQ(std::vector<udbyte>(r[i].bm, r[i].bm + 12), engine_rowid(rowids[i])) << i;
    EXPECT_EQ(r[i].bm_len, 12);
  }

  r[0].id = 10;
  r[2].id = 30;
  ops[1] = 1;  // left alone
  EXPECT_EQ(zql_bulk_operation(st_, RAZA_UPDATE_BY_BOOKMARK), 0) << first_code();
  EXPECT_EQ(status[0], 2);
  EXPECT_EQ(status[1], 1);
  EXPECT_EQ(status[2], 2);
  EXPECT_EQ(done, 2u);
  sdint8 changed = 0;
  EXPECT_EQ(zql_row_count(st_, &changed), 0);
  EXPECT_EQ(changed, 2);

  // Fetched again by bookmark, from the rows the cursor holds.
  ops[1] = 0;
  std::swap(r[0].bm, r[2].bm);
  for (Row40 &x : r) x.id = 0;
  EXPECT_EQ(zql_bulk_operation(st_, RAZA_FETCH_BY_BOOKMARK), 0) << first_code();
  EXPECT_EQ(r[0].id, 3);
  EXPECT_EQ(r[1].id, 2);
  EXPECT_EQ(r[2].id, 1);
  EXPECT_EQ(status[0], 1);
  EXPECT_EQ(done, 3u);
  std::swap(r[0].bm, r[2].bm);

  ops[0] = ops[2] = 1;
  EXPECT_EQ(zql_bulk_operation(st_, RAZA_DELETE_BY_BOOKMARK), 0) << first_code();
  EXPECT_EQ(status[1], 1);
  EXPECT_EQ(done, 1u);
  ops[0] = ops[2] = 0;
  r[0].id = 7;
  r[1].id = 8;
  r[2].id = 9;
  EXPECT_EQ(zql_bulk_operation(st_, RAZA_ADD), 0) << first_code();
  EXPECT_EQ(status[0], 4);
  EXPECT_EQ(status[2], 4);
  ASSERT_EQ(zql_close_cursor(st_), 0);
  EXPECT_EQ(column_of("SELECT id FROM t ORDER BY id"), (std::vector<sdint4>{7, 8, 9, 10, 30}));
}

// Row 1 fails (NULL into a NOT NULL column) and row 2 succeeds.
TEST_P(Bulk, AFailingRowOfAnUpdate) {
  run("CREATE TABLE f(id INT NOT NULL)");
  run("INSERT INTO f VALUES (1), (2)");
  udbyte bm[2][12];
  slength lbm[2];
  sdint4 id[2];
  slength lid[2];
  udint2 status[2] = {9, 9};
  ulength done = 99;
  array_size(2);
  attr(RAZA_ATTR_ROW_STATUS_PTR, (intptr_t)status);
  attr(RAZA_ATTR_ROWS_FETCHED_PTR, (intptr_t)&done);
  ASSERT_EQ(zql_bind_col(st_, 0, RAZA_C_BINARY, bm, 12, lbm), 0);
  ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_SLONG, id, 4, lid), 0);
  run("SELECT id FROM f ORDER BY rowid");
  ulength n = 0;
  ASSERT_EQ(zql_fetch(st_, &n), 0) << first_code();
  lid[0] = DSQL_NULL_DATA;
  id[1] = 20;
  EXPECT_EQ(zql_bulk_operation(st_, RAZA_UPDATE_BY_BOOKMARK), 1);
  EXPECT_EQ(status[0], 5);
  EXPECT_EQ(status[1], 2);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(codes(), (std::vector<sdint4>{-70080}));
  ASSERT_EQ(zql_close_cursor(st_), 0);
  EXPECT_EQ(column_of("SELECT id FROM f ORDER BY rowid"), (std::vector<sdint4>{1, 20}));
}

// Names with '"' stay names: a table and a column whose names hold one are
// updated; a column alias shaped to end its quotes and widen the update
// names no column, and its row fails with nothing changed.
TEST_P(Bulk, QuotedNamesCannotChangeTheStatement) {
  run(R"(CREATE TABLE "q""t"("c""1" INT, e INT))");
  run(R"(INSERT INTO "q""t" VALUES (1, 5), (2, 6))");
  udbyte bm[2][12];
  slength lbm[2];
  sdint4 c1[2], e[2];
  slength lc1[2], le[2];
  udint2 status[2], ops[2] = {0, 1};
  array_size(2);
  attr(RAZA_ATTR_ROW_STATUS_PTR, (intptr_t)status);
  attr(RAZA_ATTR_ROW_OPERATION_PTR, (intptr_t)ops);
  ASSERT_EQ(zql_bind_col(st_, 0, RAZA_C_BINARY, bm, 12, lbm), 0);
  ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_SLONG, c1, 4, lc1), 0);
  ASSERT_EQ(zql_bind_col(st_, 2, RAZA_C_SLONG, e, 4, le), 0);
  run(R"(SELECT "c""1", e FROM "q""t" ORDER BY rowid)");
  ulength n = 0;
  ASSERT_EQ(zql_fetch(st_, &n), 0) << first_code();
  e[0] = 50;
  EXPECT_EQ(zql_bulk_operation(st_, RAZA_UPDATE_BY_BOOKMARK), 0) << first_code();
  EXPECT_EQ(status[0], 2);
  ASSERT_EQ(zql_close_cursor(st_), 0);
  EXPECT_EQ(column_of(R"(SELECT e FROM "q""t" ORDER BY rowid)"), (std::vector<sdint4>{50, 6}));

  // Quoted as it is, this alias would make it "SET "e" = 0 WHERE 1 --...":
  // every row set to 0.
  run(R"(SELECT "c""1", e AS "e"" = 0 WHERE 1 --" FROM "q""t" ORDER BY rowid)");
  ASSERT_EQ(zql_fetch(st_, &n), 0) << first_code();
  EXPECT_EQ(zql_bulk_operation(st_, RAZA_UPDATE_BY_BOOKMARK), -1);
  EXPECT_EQ(status[0], 5);
  EXPECT_EQ(codes(), (std::vector<sdint4>{-70080}));
  ASSERT_EQ(zql_close_cursor(st_), 0);
  EXPECT_EQ(column_of(R"(SELECT e FROM "q""t" ORDER BY rowid)"), (std::vector<sdint4>{50, 6}));
}

// set_pos: POSITION on the third row, then the third row changed alone,
// the first deleted; the refusals of a rowset and of a read-only result.
// Set-position chooses the row the column calls read: the third row of the
// rowset, read without binding.
TEST_P(Bulk, SetPosThenGetDataReadsTheChosenRow) {
  scrollable();
  array_size(3);
  sdint4 id[3];
  slength lid[3];
  ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_SLONG, id, 4, lid), 0);
  run("SELECT id, s FROM t ORDER BY id");
  ulength n = 0;
  ASSERT_EQ(zql_fetch(st_, &n), 0) << first_code();
  ASSERT_EQ(n, 3u);
  ASSERT_EQ(zql_set_pos(st_, 3, RAZA_POSITION, RAZA_LOCK_NO_CHANGE), 0) << first_code();
  char text[8] = {};
  slength ind = 0;
  ASSERT_EQ(zql_get_data(st_, 2, RAZA_C_NCHAR, text, sizeof text, &ind), 0) << first_code();
  EXPECT_STREQ(text, "c");
  EXPECT_EQ(ind, 1);
  sdint4 v = 0;
  ASSERT_EQ(zql_get_data(st_, 1, RAZA_C_SLONG, &v, 4, &ind), 0);
  EXPECT_EQ(v, 3);
}

TEST_P(Bulk, SetPosChangesRowsOfTheRowset) {
  scrollable();
  attr(RAZA_ATTR_CONCURRENCY, 2);
  udbyte bm[3][12];
  slength lbm[3];
  sdint4 id[3];
  slength lid[3];
  udint2 status[3] = {9, 9, 9};
  array_size(3);
  attr(RAZA_ATTR_ROW_STATUS_PTR, (intptr_t)status);
  ASSERT_EQ(zql_bind_col(st_, 0, RAZA_C_BINARY, bm, 12, lbm), 0);
  ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_SLONG, id, 4, lid), 0);
  run("SELECT id FROM t ORDER BY id");
  ulength n = 0;
  ASSERT_EQ(zql_fetch(st_, &n), 0) << first_code();
  EXPECT_EQ(zql_set_pos(st_, 3, RAZA_POSITION, RAZA_LOCK_NO_CHANGE), 0);
  EXPECT_EQ(id[2], 3);
  id[2] = 33;
  EXPECT_EQ(zql_set_pos(st_, 3, RAZA_UPDATE, RAZA_LOCK_NO_CHANGE), 0) << first_code();
  EXPECT_EQ(status[2], 2);
  EXPECT_EQ(zql_set_pos(st_, 1, RAZA_DELETE, RAZA_LOCK_NO_CHANGE), 0) << first_code();
  struct Refusal {
    ulength row;
    udint2 op;
    sdint4 code;
  } refusals[] = {
      {4, RAZA_UPDATE, -70081},
      {4, RAZA_POSITION, -70081},
      {1, RAZA_REFRESH, -70044},
      {0, RAZA_POSITION, -70021},
  };
  for (const Refusal &x : refusals) {
    EXPECT_EQ(zql_set_pos(st_, x.row, x.op, RAZA_LOCK_NO_CHANGE), -1) << x.op;
    EXPECT_EQ(codes(), (std::vector<sdint4>{x.code})) << x.op;
  }
  ASSERT_EQ(zql_close_cursor(st_), 0);
  EXPECT_EQ(zql_set_pos(st_, 1, RAZA_POSITION, RAZA_LOCK_NO_CHANGE), -1);
  EXPECT_EQ(codes(), (std::vector<sdint4>{-70027}));
  EXPECT_EQ(column_of("SELECT id FROM t ORDER BY id"), (std::vector<sdint4>{2, 33}));

  // A computed column: the result is not updatable.
  run("SELECT id + 0 FROM t ORDER BY id");
  ASSERT_EQ(zql_fetch(st_, &n), 0) << first_code();
  EXPECT_EQ(zql_set_pos(st_, 1, RAZA_UPDATE, RAZA_LOCK_NO_CHANGE), -1);
  EXPECT_EQ(codes(), (std::vector<sdint4>{-70058}));
  EXPECT_EQ(zql_bulk_operation(st_, RAZA_ADD), -1);
  EXPECT_EQ(codes(), (std::vector<sdint4>{-70058}));
  EXPECT_EQ(zql_bulk_operation(st_, 3), -1);
  EXPECT_EQ(codes(), (std::vector<sdint4>{-70021}));
}

// A change through the cursor leaves it the query's cursor: closing it
// while the server still steps the result closes it there too.
TEST_P(Bulk, TheCursorOfAChangedQueryIsClosedOnTheServer) {
  serve(true, true);
  attr(RAZA_ATTR_USE_BOOKMARKS, 1);
  table(2000, true);
  udbyte bm[12];
  slength lbm = 0, lx = 0;
  sdint4 x = 0;
  ASSERT_EQ(zql_bind_col(st_, 0, RAZA_C_BINARY, bm, 12, &lbm), 0);
  ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_SLONG, &x, 4, &lx), 0);
  run("SELECT x, pad FROM n ORDER BY x");
  ASSERT_EQ(st_->st.cursor->total_rows, ZQL_ROWS_UNKNOWN);
  ulength got = 0;
  ASSERT_EQ(zql_fetch(st_, &got), 0) << first_code();
  x = -1;
  EXPECT_EQ(zql_bulk_operation(st_, RAZA_UPDATE_BY_BOOKMARK), 0) << first_code();
  ASSERT_EQ(zql_close_cursor(st_), 0);
  EXPECT_EQ(proc_->count(CMD_CLOSE_STMT), 1u);
  EXPECT_EQ(column_of("SELECT x FROM n ORDER BY x LIMIT 2"), (std::vector<sdint4>{-1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Forms, Bulk, ::testing::Values("0", "2"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           return std::string(i.param[0] == '0' ? "RowBuffer" : "Batches");
                         });

INSTANTIATE_TEST_SUITE_P(Forms, Rs, ::testing::Values("0", "2"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           return std::string(i.param[0] == '0' ? "RowBuffer" : "Batches");
                         });

TEST(RsOptions, BadResultModesAreRefused) {
  testsupport::TempDir dir("rsopt");
  for (const char *m : {"1", "3", "x"}) {
    testsupport::ProcessServer s(dir / "o.db", {"--result-mode", m});
    EXPECT_FALSE(s.start()) << m;
    EXPECT_TRUE(WIFEXITED(s.last_status()) && WEXITSTATUS(s.last_status()) == 2) << m;
  }
}

// A TIMESTAMP column into bound raza_timestamp_struct elements: the fields
// and the fraction in nanoseconds, NULL, and the lengths.
TEST_P(Rs, TimestampsIntoTimestampStructures) {
  serve();
  run("CREATE TABLE ts(t TIMESTAMP)");
  run("INSERT INTO ts VALUES ('2024-02-29 23:59:59.999999'), (NULL), ('1900-01-01 00:00:00')");
  array_size(4);
  raza_timestamp_struct t[4];
  memset(t, 0xAB, sizeof t);
  slength lt[4];
  ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_TIMESTAMP, t, sizeof t[0], lt), 0);
  run("SELECT t FROM ts ORDER BY rowid");
  ulength n = 0;
  ASSERT_EQ(zql_fetch(st_, &n), 0) << first_code();
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(t[0].year, 2024);
  EXPECT_EQ(t[0].month, 2);
  EXPECT_EQ(t[0].day, 29);
  EXPECT_EQ(t[0].hour, 23);
  EXPECT_EQ(t[0].minute, 59);
  EXPECT_EQ(t[0].second, 59);
  EXPECT_EQ(t[0].fraction, 999999000u);
  EXPECT_EQ(lt[0], 16);
  EXPECT_EQ(lt[1], DSQL_NULL_DATA);
  EXPECT_EQ(t[2].year, 1900);
  EXPECT_EQ(t[2].month, 1);
  EXPECT_EQ(t[2].day, 1);
  EXPECT_EQ(t[2].hour, 0);
  EXPECT_EQ(t[2].fraction, 0u);
  EXPECT_EQ(lt[2], 16);
  EXPECT_EQ(zql_fetch(st_, &n), DSQL_NO_DATA);
  ASSERT_EQ(zql_close_cursor(st_), 0);
  // The structure bound as a parameter comes back as it went.
  ASSERT_EQ(zql_unbind_columns(st_), 0);
  raza_timestamp_struct in{1999, 12, 31, 23, 0, 1, 500000000};
  slength lin = sizeof in;
  ASSERT_EQ(zql_bind_param(st_, 1, RAZA_PARAM_INPUT, RAZA_C_TIMESTAMP, RAZA_TIMESTAMP, 26, 6, &in,
                           sizeof in, &lin),
            0);
  run("INSERT INTO ts VALUES (?)");
  ASSERT_EQ(zql_unbind_params(st_), 0);
  memset(t, 0xAB, sizeof t);
  ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_TIMESTAMP, t, sizeof t[0], lt), 0);
  run("SELECT t FROM ts WHERE t > '1999-12-31' AND t < '2000-01-01'");
  ASSERT_EQ(zql_fetch(st_, &n), 0) << first_code();
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(memcmp(&t[0], &in, sizeof in), 0);
}

}  // namespace
