// The test server's engine mode, driven by raw requests over a bare
// connection: statements run on SQLite, and the replies are read back by
// the client's reply validation. Execute requests are written here field
// by field, malformed ones included.
#include "tools/testsrv/engine.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "calc/xdec.h"
#include "comm/comm_msg.h"
#include "comm/comm_port.h"
#include "knl/mem2_pool.h"
#include "tests/support/temp.h"
#include "tests/testsrv_engine/engine_fixture.h"
#include "tests/zql_resp/resp_fixture.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_svr_write.h"
#include "zql/src/types/zql_types_int.h"

namespace {

using namespace enginetest;

// The rows of an SQLite file, values joined by '|'.
std::vector<std::string> table_rows(const std::string &db, const char *sql) {
  // Reads through a connection of its own, so it sees what the server has committed to the file
  // and not what is still in an open transaction.
  std::vector<std::string> out;
  sqlite3 *h = nullptr;
  sqlite3_stmt *q = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_prepare_v2(h, sql, -1, &q, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  // q stays null when the text does not prepare; the failure is then reported and the result is
  // empty.
  while (q && sqlite3_step(q) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(q); c++) {
      const unsigned char *t = sqlite3_column_text(q, c);
      // The column text is a null pointer for an SQL NULL, which is shown as NULL; an empty string
      // shows as nothing between the bars.
      row += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char *>(t) : "NULL");
    }
    out.push_back(row);
  }
  // The statement goes first because sqlite3_close fails while one is open. Both calls accept
  // null.
  sqlite3_finalize(q);
  sqlite3_close(h);
  return out;
}

// Gives each test a running engine server, one connection to it and helpers that build requests by
// hand. A statement id comes from alloc, goes to prepare and then to execute; run does the last
// two. Prepare and execute also pass the reply to the client's validation, which must accept error
// replies too, so a test can provoke a failure and still use them.
class Engine : public resptest::Handles {
 protected:
  static zqltestsrv::config engine_cfg(const std::string &db = "") {
    zqltestsrv::config c;
    c.engine = true;
    c.db_path = db;
    return c;
  }
  void SetUp() override {
    resptest::Handles::SetUp();
    // A failed ASSERT in SetUp keeps the test body from running without a server or a connection.
    ASSERT_TRUE(srv.start()) << srv.start_error();
    ASSERT_TRUE(cli.connect(srv));
  }
  // 0xFFFFFFFF goes out in place of an id because none exists yet; the new one is read from the
  // first four bytes of the reply.
  udint4 alloc() {
    Bytes r = cli.call(msg_writer().stmt(0xFFFFFFFFu).done(CMD_STMT_ALLOCATE, 0));
    EXPECT_EQ(ret(r), 0);
    return kx_le_get_u32(&r[0]);
  }
  // Byte 21 asks the server to execute at once. The same flag goes to put_req, since the reply is
  // validated against what was requested.
  Bytes prepare(udint4 id, const std::string &sql, bool exec = false) {
    msg_writer w;
    w.stmt(id).at8(21, exec ? 1 : 0).at8(23, 1).text(sql).u8(0);
    Bytes r = cli.call(w.done(CMD_PREPARE, 0));
    EXPECT_EQ(zql_msg_validate(CMD_PREPARE, put_req(CMD_PREPARE, exec, r), con_), EC_ZQL_SUCCESS)
        << sql;
    return r;
  }
  // Byte 20 carries autocommit and the 16 bits at 21 the number of parameters. No descriptions
  // follow, so a nonzero nparams makes a malformed request, which the error test uses on purpose.
  Bytes execute(udint4 id, bool autocommit = true, udint2 nparams = 0) {
    msg_writer w;
    w.stmt(id).at8(20, autocommit ? 1 : 0).at16(21, nparams).at8(23, 1);
    Bytes r = cli.call(w.done(CMD_EXECUTE2, 0));
    EXPECT_EQ(zql_msg_validate(CMD_EXECUTE2, put(r), con_), EC_ZQL_SUCCESS);
    return r;
  }
  // Prepares and executes; the rows changed, or the error code.
  sdint8 run(udint4 id, const std::string &sql, bool autocommit = true) {
    // Error codes are negative and row counts are not, so callers can tell them apart in one
    // value. A failed prepare returns before execute is sent.
    Bytes p = prepare(id, sql);
    if (ret(p) < 0) return ret(p);
    Bytes e = execute(id, autocommit);
    if (ret(e) < 0) return ret(e);
    return static_cast<sdint8>(kx_le_get_u64(&e[RPL_EXEC_TOTAL]));
  }
  // The reply with the request head the validator reads (prepare with or
  // without execution).
  msgbuf *put_req(udint2, bool exec, const Bytes &r) {
    req_byte(RQL_PREPARE_WITH_EXEC, exec ? 1 : 0);
    return put(r);
  }
  // Declared before cli so that cli is destroyed first and closes its connection while the server
  // still exists.
  zqltestsrv::server srv{engine_cfg()};
  Client cli;
};

TEST_F(Engine, CreateInsertUpdateDeleteCountRows) {
  udint4 id = alloc();
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, 0xFFFFFFFFu);
  EXPECT_EQ(run(id, "CREATE TABLE t(id INT PRIMARY KEY, qty INT)"), 0);
  EXPECT_EQ(run(id, "INSERT INTO t VALUES (1, 10), (2, 20), (3, 30)"), 3);
  EXPECT_EQ(run(id, "UPDATE t SET qty = qty + 1 WHERE id >= 2"), 2);
  EXPECT_EQ(run(id, "DELETE FROM t WHERE id = 1"), 1);
  EXPECT_EQ(run(id, "UPDATE t SET qty = 0"), 2);
  // A second statement sees the same database; executing again runs again.
  udint4 id2 = alloc();
  EXPECT_NE(id2, id);
  EXPECT_EQ(run(id2, "INSERT INTO t VALUES (7, 70)"), 1);
  EXPECT_EQ(ret(execute(id2)), -31555);  // the same key again: a primary-key violation
  // With execution asked for, the reply to the prepare carries the row count at the same place as
  // an execute reply.
  Bytes e = prepare(id, "INSERT INTO t VALUES (8, 80)", true);
  EXPECT_EQ(ret(e), 0);
  EXPECT_EQ(kx_le_get_u64(&e[RPL_EXEC_TOTAL]), 1u);
  // Rows 2, 3, 7 and 8 are left: row 1 was deleted and the second insert of 7 failed.
  EXPECT_EQ(run(id, "UPDATE t SET qty = 1"), 4);
  // The statement kind of an update.
  Bytes u = execute(id);
  EXPECT_EQ(kx_le_get_u16(&u[RPL_EXEC_KIND]), 4);  // the client's code of an UPDATE
}

TEST_F(Engine, PrepareDescribesColumnsAndParameters) {
  udint4 id = alloc();
  ASSERT_EQ(run(id,
                "CREATE TABLE d(i INT NOT NULL, b BIGINT, s SMALLINT, ti TINYINT, f FLOAT, "
                "db DOUBLE, n DEC(10,2), c CHAR(4), v VARCHAR(20), dt DATE, tm TIME, "
                "ts TIMESTAMP, bl BLOB, cl CLOB, bn BINARY(8))"),
            0);
  Bytes r = prepare(id,
                    "SELECT i, b, s, ti, f, db, n, c, v, dt, tm, ts, bl, cl, bn, 1 + 1 AS two "
                    "FROM d WHERE i = :lo OR b = ?");
  ASSERT_EQ(ret(r), 0);
  EXPECT_EQ(kx_le_get_u16(&r[RPL_PREP_KIND]), 1);  // a query
  ASSERT_EQ(kx_le_get_u16(&r[RPL_PREP_NPARAMS]), 2);
  ASSERT_EQ(kx_le_get_u16(&r[RPL_PREP_NCOLS]), 16);
  // The parameter descriptions come first in the reply, then the columns; off moves through them
  // from the end of the 64-byte head.
  size_t off = 64;
  // A description is a fixed part holding four 16-bit name lengths, then the four names one after
  // the other without terminators. Returns the names and the offset just past them, where the next
  // item starts.
  auto names = [&](size_t d) {
    std::vector<std::string> out;
    size_t p = d + MSG_SVR_DESC_FIXED;
    for (int k = 0; k < 4; k++) {
      size_t n = kx_le_get_u16(&r[d + MSG_SVR_DESC_NAME_LENS + 2 * k]);
      out.emplace_back(reinterpret_cast<const char *>(&r[p]), n);
      p += n;
    }
    return std::make_pair(out, p);
  };
  // Parameters: undescribed by SQLite, named without their prefix.
  for (const char *want : {"lo", ""}) {
    EXPECT_EQ(kx_le_get_u32(&r[off]), static_cast<udint4>(DT_UNKNOWN));
    auto [n, end] = names(off);
    EXPECT_EQ(n[0], want);
    off = end;
  }
  // The precision is the storage size for types such as INT (4) and DATE (3), and the declared
  // number for DEC(10,2), the character types and BINARY(8).
  struct Col {
    const char *name;
    udint4 type, prec, scale;
    udint2 nullable, flags;
    const char *type_name;
  } cols[] = {
      {"i", DT_INT, 4, 0, 0, 0, "INT"},
      {"b", DT_BIGINT, 8, 0, 1, 0, "BIGINT"},
      {"s", DT_SMALLINT, 2, 0, 1, 0, "SMALLINT"},
      {"ti", DT_TINYINT, 1, 0, 1, 0, "TINYINT"},
      {"f", DT_FLOAT, 4, 0, 1, 0, "FLOAT"},
      {"db", DT_DOUBLE, 8, 0, 1, 0, "DOUBLE"},
      {"n", DT_DEC, 10, 2, 1, 0, "DEC(10,2)"},
      {"c", DT_CHAR, 4, 0, 1, 0, "CHAR(4)"},
      {"v", DT_VARCHAR, 20, 0, 1, 0, "VARCHAR(20)"},
      {"dt", DT_DATE, 3, 0, 1, 0, "DATE"},
      {"tm", DT_TIME, 5, 0, 1, 0, "TIME"},
      {"ts", DT_DATETIME, 8, 6, 1, 0, "TIMESTAMP"},
      {"bl", DT_BLOB, 0x7FFFFFFFu, 0, 1, MSG_DESC_LOB, "BLOB"},
      {"cl", DT_CLOB, 0x7FFFFFFFu, 0, 1, MSG_DESC_LOB, "CLOB"},
      {"bn", DT_BINARY, 8, 0, 1, 0, "BINARY(8)"},
      {"two", DT_VARCHAR, 32767, 0, 1, 0, "VARCAHR"},  // an expression: NULL-typed
  };
  for (size_t k = 0; k < 16; k++) {
    const Col &c = cols[k];
    EXPECT_EQ(kx_le_get_u32(&r[off + 0]), c.type) << c.name;
    EXPECT_EQ(kx_le_get_u32(&r[off + 4]), c.prec) << c.name;
    EXPECT_EQ(kx_le_get_u32(&r[off + 8]), c.scale) << c.name;
    EXPECT_EQ(kx_le_get_u32(&r[off + 12]), c.nullable) << c.name;
    EXPECT_EQ(kx_le_get_u16(&r[off + 16]), c.flags) << c.name;
    EXPECT_EQ(kx_le_get_u16(&r[off + 22]), 1) << c.name;
    auto [n, end] = names(off);
    EXPECT_EQ(n[0], c.name);
    EXPECT_EQ(n[1], c.type_name);
    // The fifteen real columns have a table and a schema name; the expression at index 15 has
    // neither.
    EXPECT_EQ(n[2], k < 15 ? "d" : "");
    EXPECT_EQ(n[3], k < 15 ? "main" : "");
    off = end;
    // A LOB column has six more bytes after its names: the table id in four and the column's
    // number from 1 in two, 13 for bl at index 12. Skipping them keeps off at the next
    // description.
    if (c.flags & MSG_DESC_LOB) {
      EXPECT_NE(kx_le_get_u32(&r[off]), 0u) << c.name;  // the table's id
      EXPECT_EQ(kx_le_get_u16(&r[off + 4]), k + 1) << c.name;
      off += 6;
    }
  }
  // Landing exactly on the end shows that no stray bytes follow the last description.
  EXPECT_EQ(off, r.size());
}

TEST_F(Engine, ErrorsBecomeErrorReplies) {
  udint4 id = alloc();
  // A text that SQLite cannot prepare gives -30001 with its message; the faults in the table below
  // give kEngineErrBase.
  Bytes r = prepare(id, "SELEC 1");
  EXPECT_EQ(ret(r), -30001);
  EXPECT_NE(err_text(r).find("syntax error"), std::string::npos) << err_text(r);
  r = prepare(id, "SELECT * FROM missing");
  EXPECT_EQ(ret(r), -30001);
  EXPECT_EQ(err_text(r), "no such table: missing");
  // The replies are made while this list is built, and a braced list is evaluated in order. The
  // comma operator runs a prepare first, so the fetch finds a statement with no open result, and
  // the execute claims one parameter without describing it.
  struct Case {
    Bytes reply;
    const char *text;
  } cases[] = {
      {prepare(424242, "SELECT 1"), "no such statement"},
      {prepare(id, "CREATE TABLE a(x INT); CREATE TABLE b(y INT)"), "one statement at a time"},
      {(prepare(id, "SELECT 1"), cli.call(msg_writer().stmt(id).done(CMD_FETCH, 0))),
       "no open result"},
      {(prepare(id, "SELECT ?"), execute(id, true, 1)),
       "malformed execute request: description 1 runs past the end"},
      {execute(424242), "no such statement"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ret(c.reply), zqltestsrv::kEngineErrBase) << c.text;
    EXPECT_EQ(err_text(c.reply), c.text);
  }
  // Attaching another database file is refused.
  testsupport::TempDir dir("eng");
  EXPECT_LT(run(id, "ATTACH DATABASE '" + (dir / "x.db") + "' AS x"), 0);
}

TEST_F(Engine, WithoutAutocommitRollbackUndoes) {
  udint4 id = alloc();
  ASSERT_EQ(run(id, "CREATE TABLE t(x INT)"), 0);
  ASSERT_EQ(run(id, "INSERT INTO t VALUES (1)"), 1);
  ASSERT_EQ(run(id, "INSERT INTO t VALUES (2)", false), 1);
  // Runs the prepared insert of 2 a second time, so the rollback has two rows to undo and the
  // count afterwards is back to 1.
  Bytes open = execute(id, false);  // still inside the transaction
  EXPECT_NE(kx_le_get_u32(&open[RPL_EXEC_TRX_STATE]), 0u);
  EXPECT_EQ(ret(cli.call(msg_writer().stmt(id).done(CMD_ROLLBACK, 0))), 0);
  EXPECT_EQ(run(id, "UPDATE t SET x = x"), 1);
  ASSERT_EQ(run(id, "INSERT INTO t VALUES (3)", false), 1);
  EXPECT_EQ(ret(cli.call(msg_writer().stmt(id).done(CMD_COMMIT, 0))), 0);
  EXPECT_EQ(run(id, "UPDATE t SET x = x"), 2);
  // Transaction texts run as they are.
  EXPECT_EQ(run(id, "BEGIN"), 0);
  // The request has autocommit on, yet the row is not committed: the BEGIN text keeps the
  // transaction open until ROLLBACK, and the count below stays 2.
  EXPECT_EQ(run(id, "INSERT INTO t VALUES (4)"), 1);
  EXPECT_EQ(run(id, "ROLLBACK"), 0);
  EXPECT_EQ(run(id, "UPDATE t SET x = x"), 2);
}

TEST_F(Engine, OtherCommandsGetThePlainReplyAndAnswerComesFirst) {
  // No statement was allocated in this test; the command still gets return code 0 and its own
  // number back at byte 4.
  Bytes r = cli.call(msg_writer().stmt(1).done(CMD_EXPLAIN, 0));
  EXPECT_EQ(kx_le_get_u16(&r[4]), CMD_EXPLAIN);
  EXPECT_EQ(ret(r), 0);
  // An answer set in the configuration takes the place of the engine's reply, so the id read below
  // is the 99 made here.
  srv.cfg().answer = [](const zqltestsrv::request &rq) {
    return msg_writer().stmt(99).done(rq.cmd, 0);
  };
  r = cli.call(msg_writer().stmt(0xFFFFFFFFu).done(CMD_STMT_ALLOCATE, 0));
  EXPECT_EQ(kx_le_get_u32(&r[0]), 99u);
}

// Every fault of an execute request's descriptions and rows is an error
// reply, and nothing runs; the server serves the next request as before.
TEST_F(Engine, MalformedExecuteRequestsAreRefused) {
  udint4 id = alloc();
  ASSERT_EQ(run(id, "CREATE TABLE t(x INT, y VARCHAR(9))"), 0);
  ASSERT_EQ(ret(prepare(id, "INSERT INTO t VALUES (?, ?)")), 0);
  const Desc i4{0, DT_INT, 4, 0}, vc{0, DT_VARCHAR, 9, 0};
  const sdint4 one = 1;
  // Nine bytes: a 2-byte length word and 4 bytes for the INT, then a length word and 1 byte for
  // the text. The messages below name this 9.
  const Bytes good = Row().num(one).str("a").b;
  // A description is 13 bytes, one of mode and three 32-bit numbers, so taking 3 bytes off breaks
  // the second one.
  Bytes cut_desc = exec_req(id, {i4, vc}, 1, {});
  cut_desc.resize(cut_desc.size() - 3);
  // The body length at byte 6 leaves out the 64-byte head. It must follow the cut, or the message
  // length would be wrong as well as the description.
  kx_le_put_u32(&cut_desc[6], static_cast<udint4>(cut_desc.size() - 64));
  Bytes no_nul = msg_writer().stmt(id).at16(21, 0).text("SELECT 1").done(CMD_EXEC_DIR, 0);
  // Three rows of two values need at least 12 bytes for their length words, more than the 9 sent.
  // The word 5 promises bytes that do not come, and -5 is refused although it is negative like -2,
  // the word for null.
  struct Case {
    Bytes req;
    const char *text;
  } cases[] = {
      {cut_desc, "malformed execute request: description 2 runs past the end"},
      {exec_req(id, {i4, vc}, 3, good), "malformed execute request: 3 rows do not fit in 9 bytes"},
      {exec_req(id, {i4, vc}, ~0ull, good),
       "malformed execute request: 18446744073709551615 rows do not fit in 9 bytes"},
      {exec_req(id, {i4, vc}, 1, Row().num(one).word(5).b),
       "malformed execute request: row 1 runs past the end"},
      {exec_req(id, {i4, vc}, 1, Row().num(one).word(-5).word(0).b),
       "malformed execute request: row 1 parameter 2: length word -5"},
      {exec_req(id, {i4, vc}, 1, Row{good}.word(0).b),
       "malformed execute request: 2 bytes after the last row"},
      {exec_req(id, {i4, {0, DT_CLASS, 0, 0}}, 1, good),
       "malformed execute request: parameter 2: its type description is not one of type 119"},
      {exec_req(id, {{1, DT_INT, 4, 0}, vc}, 1, good),
       "malformed execute request: parameter 1 returns a value"},
      {exec_req(id, {}, 0, good), "malformed execute request: values without parameters"},
      {no_nul, "malformed execute request: the SQL text has no end"},
      {exec_req(id, {i4}, 1, Row().num(one).b),
       "the statement takes 2 parameters, the request has 1"},
      {exec_req(id, {i4, vc}, 1, Row().num(sdint2{1}).str("a").b),
       "parameter 1 of row 1: INT takes 4 bytes, not 2"},
      {exec_req(id, {{0, DT_INTERVAL_YM, 12, 0}, vc}, 1, Row().str("abc").str("a").b),
       "parameter 1 of row 1: type 20 is not served"},
      {exec_req(id, {{0, DT_DATE, 3, 0}, vc}, 1, Row().str("abcd").str("a").b),
       "parameter 1 of row 1: a date-time takes 3 bytes, not 4"},
      {exec_req(id, {{0, DT_DEC, 10, 2}, vc}, 1, Row().num(udint2{0}).str("a").b),
       "parameter 1 of row 1: not a stored decimal"},
      // Last: it prepares the statement again.
      {msg_writer()
           .stmt(id)
           .at8(21, 1)
           .text("INSERT INTO t VALUES (?, 1)")
           .u8(0)
           .done(CMD_PREPARE, 0),
       "the statement takes 1 parameters, the request has 0"},
  };
  for (const auto &c : cases) {
    Bytes r = cli.call(c.req);
    // The client's call returns no bytes when sending or receiving fails, and ret and err_text
    // read at fixed offsets without a check.
    ASSERT_GE(r.size(), 64u) << c.text;
    EXPECT_EQ(ret(r), zqltestsrv::kEngineErrBase) << c.text;
    EXPECT_EQ(err_text(r), c.text);
  }
  // The last case replaced the statement's text with an insert of one parameter, so the
  // two-parameter form is prepared again.
  ASSERT_EQ(ret(prepare(id, "INSERT INTO t VALUES (?, ?)")), 0);
  Bytes r = cli.call(exec_req(id, {i4, vc}, 1, good));
  EXPECT_EQ(ret(r), 0);
  EXPECT_EQ(kx_le_get_u64(&r[RPL_EXEC_TOTAL]), 1u);  // the only row in the table
}

// Values of every type the engine binds, two rows of them in one request
// that prepares and executes (91), read back from the file.
TEST(EngineParams, EveryBoundTypeReachesTheTable) {
  testsupport::TempDir dir("eng");
  const std::string db = dir / "p.db";
  zqltestsrv::config c;
  c.engine = true;
  c.db_path = db;
  zqltestsrv::server s(c);
  ASSERT_TRUE(s.start()) << s.start_error();
  Client cli;
  ASSERT_TRUE(cli.connect(s));
  Bytes a = cli.call(msg_writer().stmt(0xFFFFFFFFu).done(CMD_STMT_ALLOCATE, 0));
  const udint4 id = kx_le_get_u32(&a[0]);
  Bytes r = cli.call(exec_req(id, {}, 0, {}, CMD_EXEC_DIR,
                              "CREATE TABLE v(a SMALLINT, b TINYINT, c BIGINT, d BIT, e FLOAT, "
                              "f DEC(10,2), g CHAR(3), h CLOB, i BLOB, j BINARY(2), k DOUBLE)"));
  ASSERT_EQ(ret(r), 0) << err_text(r);
  const std::vector<Desc> d = {
      {0, DT_SMALLINT, 2, 0}, {0, DT_TINYINT, 1, 0}, {0, DT_BIGINT, 8, 0}, {0, DT_BIT, 1, 0},
      {0, DT_FLOAT, 4, 0},    {0, DT_DEC, 10, 2},    {0, DT_CHAR, 3, 0},   {0, DT_CLOB, 0, 0},
      {0, DT_BLOB, 0, 0},     {0, DT_BINARY, 2, 0},  {0, DT_DOUBLE, 8, 0},
  };
  const Bytes d1 = dec("-12.5", 10, 2), d2 = dec("12345678.91", 10, 2);
  // The zero byte at the start of blob shows that the length word sets the end of the value, not a
  // terminator.
  const udbyte blob[3] = {0x00, 0xFF, 0x10}, bin[2] = {0xAB, 0xCD};
  // Values must follow the order of d, since a row has no names or types of its own. The second
  // row mixes nulls with an empty text and an empty blob, whose length word is 0 and not -2.
  Row rows;
  rows.num(sdint2{-300}).num(sdbyte{-7}).num(sdint8{-(1ll << 40)}).num(udbyte{1});
  rows.num(0.5f).val(d1.data(), d1.size()).str("abc").str("long text").val(blob, 3);
  rows.val(bin, 2).num(-0.25);
  // 9007199254740993 is 2 to the power 53 plus 1, which a double cannot hold: passing through one,
  // it would come back ending in 2.
  rows.num(sdint2{32767}).null().num(sdint8{9007199254740993ll}).num(udbyte{0});
  rows.null().val(d2.data(), d2.size()).str("").null().val(blob, 0).null().num(1e300);
  r = cli.call(exec_req(id, d, 2, rows.b, CMD_EXEC_DIR,
                        "INSERT INTO v VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  ASSERT_EQ(ret(r), 0) << err_text(r);
  EXPECT_EQ(kx_le_get_u64(&r[RPL_EXEC_TOTAL]), 2u);
  // The quote function shows the kind of value as well: a decimal stored as text would come back
  // inside quotes, and blobs print as hex. The server is still running, so the rows are visible
  // here because exec_req sets the autocommit byte.
  EXPECT_EQ(table_rows(db,
                       "SELECT a, b, c, d, e, quote(f), g, h, quote(i), quote(j), k FROM v "
                       "ORDER BY rowid"),
            (std::vector<std::string>{
                "-300|-7|-1099511627776|1|0.5|-12.5|abc|long text|X'00FF10'|X'ABCD'|-0.25",
                "32767|NULL|9007199254740993|0|NULL|12345678.91||NULL|X''|NULL|1.0e+300"}));
}

TEST(EngineFile, TheDatabaseOutlivesTheServer) {
  testsupport::TempDir dir("eng");
  const std::string db = dir / "t.db";
  // The server of round 0 is destroyed at the end of the loop body, before round 1 opens the same
  // file. The one row it left is what the UPDATE of round 1 counts.
  for (int round = 0; round < 2; round++) {
    zqltestsrv::config c;
    c.engine = true;
    c.db_path = db;
    zqltestsrv::server s(c);
    ASSERT_TRUE(s.start()) << s.start_error();
    Client cli;
    ASSERT_TRUE(cli.connect(s));
    Bytes a = cli.call(msg_writer().stmt(0xFFFFFFFFu).done(CMD_STMT_ALLOCATE, 0));
    udint4 id = kx_le_get_u32(&a[0]);
    const char *sql = round == 0 ? "CREATE TABLE k(x INT)" : "UPDATE k SET x = x";
    for (const char *q : {sql, "INSERT INTO k VALUES (1)"}) {
      ASSERT_EQ(ret(cli.call(msg_writer().stmt(id).text(q).u8(0).done(CMD_PREPARE, 0))), 0) << q;
      // Byte 20 turns autocommit on, so the row is committed before the server goes away.
      Bytes e = cli.call(msg_writer().stmt(id).at8(20, 1).done(CMD_EXECUTE2, 0));
      ASSERT_EQ(ret(e), 0) << q;
      // Compares pointers, which is enough because q is a copy of sql on the first pass.
      if (round == 1 && q == sql) {
        EXPECT_EQ(kx_le_get_u64(&e[RPL_EXEC_TOTAL]), 1u);
      }
    }
  }
  zqltestsrv::config bad;
  bad.engine = true;
  // SQLite creates a missing file but not missing directories, so the open fails and start must
  // report it.
  bad.db_path = dir / "no/such/dir/t.db";
  zqltestsrv::server s(bad);
  EXPECT_FALSE(s.start());
  EXPECT_FALSE(s.start_error().empty());
}

// Names match in either case and a space may follow the comma. Without a length, CHAR gets 1 and
// VARCHAR 8188; a bare TIMESTAMP gets scale 6. NATIVE CHARACTER(70) becomes VARCHAR with 8188, its
// 70 unused. LOBs have precision 0 here, while their column description in a prepare reply gives
// 0x7FFFFFFF.
TEST(EngineTypes, DeclaredTypes) {
  struct Case {
    const char *decl;
    udint2 code, prec, scale;
  } cases[] = {
      {"INT", DT_INT, 4, 0},
      {"integer", DT_INT, 4, 0},
      {"BIGINT", DT_BIGINT, 8, 0},
      {"SMALLINT", DT_SMALLINT, 2, 0},
      {"TINYINT", DT_TINYINT, 1, 0},
      {"DOUBLE", DT_DOUBLE, 8, 0},
      {"FLOAT", DT_FLOAT, 4, 0},
      {"DEC(12, 3)", DT_DEC, 12, 3},
      {"DECIMAL(5)", DT_DEC, 5, 0},
      {"NUMERIC", DT_DEC, 0, 0},
      {"CHAR(10)", DT_CHAR, 10, 0},
      {"CHAR", DT_CHAR, 1, 0},
      {"VARCHAR(100)", DT_VARCHAR, 100, 0},
      {"VARCHAR", DT_VARCHAR, 8188, 0},
      {"CHARACTER VARYING(9)", DT_VARCHAR, 9, 0},
      {"DATE", DT_DATE, 3, 0},
      {"TIME(3)", DT_TIME, 5, 3},
      {"TIMESTAMP", DT_DATETIME, 8, 6},
      {"TIMESTAMP(0)", DT_DATETIME, 8, 0},
      {"BLOB", DT_BLOB, 0, 0},
      {"CLOB", DT_CLOB, 0, 0},
      {"BINARY(16)", DT_BINARY, 16, 0},
      {"VARBINARY(30)", DT_VARBINARY, 30, 0},
      {"BOOLEAN", DT_BIT, 1, 0},
      {"UNSIGNED BIG INT", DT_BIGINT, 8, 0},
      {"NATIVE CHARACTER(70)", DT_VARCHAR, 8188, 0},
      {"", 29, 0, 0},
      {nullptr, 29, 0, 0},
  };
  for (const auto &c : cases) {
    zqltestsrv::engine_type t = zqltestsrv::engine_map_decltype(c.decl);
    const char *what = c.decl ? c.decl : "(null)";
    EXPECT_EQ(t.code, c.code) << what;
    EXPECT_EQ(t.prec, c.prec) << what;
    EXPECT_EQ(t.scale, c.scale) << what;
  }
}

}  // namespace
