// Query results of the engine over a bare connection: the execute reply
// with the first rows in both forms, fetches from a start within a
// package, the total held back until the last row, more results of a text
// of several statements, and procedure calls with output parameters. Rows
// are read back with the client's own row index and batch reader.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bdta/bdta3.h"
#include "bdta/bdta3_pack.h"
#include "calc/kxtime.h"
#include "calc/xdec.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"
#include "tests/testsrv_engine/engine_fixture.h"
#include "tests/zql_resp/resp_fixture.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_svr_write.h"
#include "zql/src/net/zql_validate.h"
#include "zql/src/rs/zql_rowbuf.h"
#include "zql/src/types/zql_types_int.h"

namespace {

using namespace enginetest;

constexpr udint8 kUnknown = static_cast<udint8>(std::numeric_limits<sdint8>::max());

void at64(msg_writer &w, size_t off, udint8 v) {
  w.at32(off, static_cast<udint4>(v)).at32(off + 4, static_cast<udint4>(v >> 32));
}
udint8 u64(const Bytes &r, size_t off) { return kx_le_get_u64(&r[off]); }
udint4 u32(const Bytes &r, size_t off) { return kx_le_get_u32(&r[off]); }
udint2 u16(const Bytes &r, size_t off) { return kx_le_get_u16(&r[off]); }

// The offset behind n descriptions from off (names, and a LOB column's ids).
size_t past_descs(const Bytes &r, size_t off, int n) {
  for (int i = 0; i < n; i++) {
    size_t names = 0;
    for (int k = 0; k < 4; k++) names += u16(r, off + MSG_SVR_DESC_NAME_LENS + 2 * k);
    const udint2 flags = u16(r, off + MSG_SVR_DESC_FLAGS);
    off += MSG_SVR_DESC_FIXED + names + ((flags & MSG_DESC_LOB) ? MSG_SVR_LOB_IDS : 0);
  }
  return off;
}

// A block of rows indexed as the client indexes it.
struct Index {
  std::vector<udbyte *> ptrs;
  std::vector<std::vector<udint4>> offs;
  std::vector<std::vector<sdint4>> lens;
  sdint4 rc = 0;
  Index(sdint4 level, const Bytes &r, size_t from, sdint8 rows, udint2 n)
      : ptrs(rows), offs(rows, std::vector<udint4>(n)), lens(rows, std::vector<sdint4>(n)) {
    std::vector<udint4 *> op(rows);
    std::vector<sdint4 *> lp(rows);
    for (sdint8 i = 0; i < rows; i++) op[i] = offs[i].data(), lp[i] = lens[i].data();
    rc = zql_get_fld_offsetarr(level, r.data() + from, static_cast<udint4>(r.size() - from),
                               ptrs.data(), rows, n, op.data(), lp.data());
  }
  std::string val(sdint8 i, udint2 j) const {
    if (lens[i][j] < 0) return "NULL";
    return std::string(reinterpret_cast<const char *>(ptrs[i] + offs[i][j]),
                       static_cast<size_t>(lens[i][j]));
  }
  sdint4 i32(sdint8 i, udint2 j) const {
    return static_cast<sdint4>(kx_le_get_u32(ptrs[i] + offs[i][j]));
  }
};

// The in-row head of a LOB of len bytes, as clients read it: the LOB id
// the server gave its place, the table id, the result column and the row's
// rowid (12 bytes from level 9, 8 below).
Bytes lob_head(udint4 len, bool rowid12, udint8 id, udint4 table, udint2 col, udint8 rowid) {
  msg_writer w;
  w.b.clear();
  w.u8(1).u64(id).u32(len).u16(0).u16(0).u32(0);
  w.u32(table).u16(col).u64(rowid);
  if (rowid12) w.u32(0);
  w.u32(0).u32(0);
  return w.b;
}

class Results : public resptest::Handles {
 protected:
  void start(zqltestsrv::config c = {}) {
    c.engine = true;
    srv = std::make_unique<zqltestsrv::server>(c);
    ASSERT_TRUE(srv->start()) << srv->start_error();
    ASSERT_TRUE(cli.connect(*srv));
    Bytes r = cli.call(msg_writer().stmt(0xFFFFFFFFu).done(CMD_STMT_ALLOCATE, 0));
    ASSERT_EQ(ret(r), 0);
    id = u32(r, 0);
    con_->route.resp_level = c.protocol_level;
  }
  // Prepared and executed in one request (91).
  Bytes exec(const std::string &sql) {
    return cli.call(exec_req(id, {}, 0, {}, CMD_EXEC_DIR, sql.c_str()));
  }
  void run(const std::string &sql) {
    Bytes r = exec(sql);
    ASSERT_EQ(ret(r), 0) << sql << ": " << err_text(r);
  }
  Bytes fetch(udint8 start, udint8 n, udint4 kib = 0) {
    msg_writer w;
    w.stmt(id);
    at64(w, RQL_FETCH_FIRST_ROW, start);
    at64(w, RQL_FETCH_NROWS, n);
    w.at32(RQL_FETCH_PKG_SIZE, kib);
    return cli.call(w.done(CMD_FETCH, 0));
  }
  Bytes more() { return cli.call(msg_writer().stmt(id).done(CMD_MORE_RESULT, 0)); }
  bool valid(udint2 cmd, const Bytes &r) {
    if (cmd == CMD_EXEC_DIR) req_byte(RQL_PREPARE_WITH_EXEC, 1);
    return zql_msg_validate(cmd, put(r), con_) == EC_ZQL_SUCCESS;
  }
  std::unique_ptr<zqltestsrv::server> srv;
  Client cli;
  udint4 id = 0;
};

// ---- the row form ----------------------------------------------------------------

class RowForm : public Results, public ::testing::WithParamInterface<udint2> {};

// One row of every kind of value, at a level with the 12-byte rowid and one
// below it.
TEST_P(RowForm, EveryTypeInTheRowLayout) {
  const udint2 level = GetParam();
  zqltestsrv::config c;
  c.protocol_level = level;
  start(c);
  run("CREATE TABLE g(i INT, b BIGINT, d DOUBLE, n DEC(6,2), v VARCHAR(10), dt DATE, "
      "ts TIMESTAMP, bl BLOB, cl CLOB, z INT, e SMALLINT)");
  run("INSERT INTO g VALUES (7, -2, 0.5, 12.5, 'ab', '2026-12-27', '2026-12-27 01:02:03.5', "
      "x'0102', 'hi', NULL, -3)");
  Bytes r = exec("SELECT i, b, d, n, v, dt, ts, bl, cl, z, e FROM g");
  ASSERT_EQ(ret(r), 0) << err_text(r);
  EXPECT_TRUE(valid(CMD_EXEC_DIR, r));
  EXPECT_EQ(u16(r, RPL_EXEC_KIND), 1);  // function code 1: a query
  EXPECT_EQ(u16(r, RPL_EXEC_NCOLS), 11);
  EXPECT_EQ(u64(r, RPL_EXEC_TOTAL), 1u);
  EXPECT_EQ(u32(r, RPL_EXEC_NROWS), 1u);
  EXPECT_EQ(r[RPL_EXEC_RS_MODE], 0);
  EXPECT_EQ(u32(r, RPL_EXEC_END_OFF), 0u);
  const size_t data = past_descs(r, RPL_BODY, 11);
  const bool wide = level >= 9;
  const size_t head = (wide ? 14 : 10) + 2 * 11;
  // Row length, rowid (the row's number), the first field right after the
  // offsets.
  EXPECT_EQ(u16(r, data), r.size() - data);
  EXPECT_EQ(u64(r, data + 2), 1u);
  if (wide) {
    EXPECT_EQ(u32(r, data + 10), 0u);
  }
  EXPECT_EQ(u16(r, data + (wide ? 14 : 10)), head);
  Index ix(level, r, data, 1, 11);
  ASSERT_EQ(ix.rc, EC_ZQL_SUCCESS);
  EXPECT_EQ(ix.i32(0, 0), 7);
  EXPECT_EQ(ix.lens[0][0], 4);
  EXPECT_EQ(ix.lens[0][1], 8);
  EXPECT_EQ(static_cast<sdint8>(kx_le_get_u64(ix.ptrs[0] + ix.offs[0][1])), -2);
  double d;
  memcpy(&d, ix.ptrs[0] + ix.offs[0][2], 8);
  EXPECT_EQ(d, 0.5);
  const Bytes n = dec("12.5", 6, 2);
  EXPECT_EQ(ix.val(0, 3), std::string(n.begin(), n.end()));
  EXPECT_EQ(ix.val(0, 4), "ab");
  kxtime want{};
  udbyte rec[16];
  kxtime_encode_without_check(&want, 2026, 12, 27, 0, 0, 0, 0, 0);
  kxdt_date_encode_fast(want, rec);
  EXPECT_EQ(ix.val(0, 5), std::string(reinterpret_cast<char *>(rec), KX_DATE_LEN));
  kxtime_encode_without_check(&want, 2026, 12, 27, 1, 2, 3, 500000000, 0);
  kxdt_encode_fast(want, rec);
  EXPECT_EQ(ix.val(0, 6), std::string(reinterpret_cast<char *>(rec), KXDT_LEN));
  // Table g is the database's first object; its LOBs get the first ids.
  Bytes bl = lob_head(2, wide, 1, 1, 8, 1), cl = lob_head(2, wide, 2, 1, 9, 1);
  bl.insert(bl.end(), {0x01, 0x02});
  cl.insert(cl.end(), {'h', 'i'});
  EXPECT_EQ(ix.val(0, 7), std::string(bl.begin(), bl.end()));
  EXPECT_EQ(ix.val(0, 8), std::string(cl.begin(), cl.end()));
  EXPECT_EQ(ix.lens[0][9], ZQL_FLD_LEN_NULL);
  EXPECT_EQ(ix.lens[0][10], 2);
  EXPECT_EQ(static_cast<sdint2>(kx_le_get_u16(ix.ptrs[0] + ix.offs[0][10])), -3);
}

INSTANTIATE_TEST_SUITE_P(Levels, RowForm, ::testing::Values(21, 8));

// A value longer than 0xFFFD bytes takes the long form, and a row longer
// than 16 bits has no row length: the client walks its fields.
TEST_F(Results, LongValuesAndRows) {
  start();
  run("CREATE TABLE w(a VARCHAR(70000), b INT)");
  run("INSERT INTO w VALUES (substr(hex(zeroblob(35000)), 1, 70000), 9)");
  Bytes r = exec("SELECT a, b FROM w");
  ASSERT_EQ(ret(r), 0) << err_text(r);
  const size_t data = past_descs(r, RPL_BODY, 2);
  EXPECT_EQ(u16(r, data), 0);  // no row length
  EXPECT_EQ(u16(r, data + 18), 0xFFFF);
  EXPECT_EQ(u32(r, data + 20), 70000u);
  Index ix(21, r, data, 1, 2);
  ASSERT_EQ(ix.rc, EC_ZQL_SUCCESS);
  EXPECT_EQ(ix.lens[0][0], 70000);
  EXPECT_EQ(ix.i32(0, 1), 9);
}

// ---- fetches ------------------------------------------------------------------------

// 1,000 rows of 226 bytes: the first block is what 64 KiB holds, a fetch
// what its package holds, and past the end comes -7036 with the total.
TEST_F(Results, FetchFromAStartWithinThePackage) {
  start();
  run("CREATE TABLE n(x INT, pad VARCHAR(300))");
  run("INSERT INTO n WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c "
      "WHERE k < 1000) SELECT k, substr(hex(zeroblob(100)), 1, 200) FROM c");
  Bytes r = exec("SELECT x, pad FROM n ORDER BY x");
  ASSERT_EQ(ret(r), 0) << err_text(r);
  EXPECT_EQ(u64(r, RPL_EXEC_TOTAL), 1000u);
  const size_t row = 2 + 12 + 4 + 6 + 202;
  EXPECT_EQ(u32(r, RPL_EXEC_NROWS), 64 * 1024 / row);
  struct Case {
    udint8 start, count;
    udint4 kib;
    sdint4 rc;
    udint4 rows;
  } cases[] = {
      {0, 5, 0, 0, 5},
      {995, 100, 0, 0, 5},
      {300, 1000, 1, 0, 1024 / row},
      {300, 1000, 0, 0, 64 * 1024 / row},
      {999, 1, 0, 0, 1},
      {1000, 1, 0, -7036, 0},
      {kUnknown, 1, 0, -7036, 0},
      {12, 0, 0, 0, 1},
  };
  for (const Case &k : cases) {
    const std::string what = std::to_string(k.start) + "+" + std::to_string(k.count);
    Bytes f = fetch(k.start, k.count, k.kib);
    ASSERT_GE(f.size(), 64u) << what;
    EXPECT_EQ(ret(f), k.rc) << what;
    EXPECT_EQ(u64(f, 20), 1000u) << what;  // the total
    EXPECT_TRUE(valid(CMD_FETCH, f)) << what;
    if (k.rc != 0) continue;
    ASSERT_EQ(u32(f, RPL_FETCH_ROWS), k.rows) << what;
    EXPECT_EQ(u32(f, 6), f.size() - 64) << what;  // all of the body is rows
    Index ix(21, f, 64, k.rows, 2);
    ASSERT_EQ(ix.rc, EC_ZQL_SUCCESS) << what;
    for (udint4 i = 0; i < k.rows; i++)
      EXPECT_EQ(ix.i32(i, 0), static_cast<sdint4>(k.start + i + 1));
  }
  // The close drops the result.
  EXPECT_EQ(ret(cli.call(msg_writer().stmt(id).done(CMD_CLOSE_STMT, 0))), 0);
  Bytes f = fetch(0, 1);
  EXPECT_EQ(ret(f), zqltestsrv::kEngineErrBase);
  EXPECT_EQ(err_text(f), "no open result");
  // A value SQLite cannot give in the column's type fails the execution.
  run("CREATE TABLE bad(n DEC(5,1), d DATE)");
  run("INSERT INTO bad VALUES ('1.5', 'soon')");
  Bytes e = exec("SELECT d FROM bad");
  EXPECT_EQ(ret(e), zqltestsrv::kEngineErrBase);
  EXPECT_EQ(err_text(e), "row 1 column 1: 'soon' is not a date");
  run("UPDATE bad SET n = 'many'");
  e = exec("SELECT n FROM bad");
  EXPECT_EQ(err_text(e), "row 1 column 1: 'many' is not a decimal");
}

// A prepared query runs with its one parameter row; each execution makes
// a new result.
TEST_F(Results, PreparedQueriesTakeOneParameterRow) {
  start();
  run("CREATE TABLE n(x INT)");
  run("INSERT INTO n VALUES (1), (2), (3)");
  Bytes p = cli.call(msg_writer()
                         .stmt(id)
                         .at8(23, 1)
                         .text("SELECT x FROM n WHERE x > ?")
                         .u8(0)
                         .done(CMD_PREPARE, 0));
  ASSERT_EQ(ret(p), 0) << err_text(p);
  const Desc i4{0, DT_INT, 4, 0};
  for (sdint4 lo : {1, 2}) {
    Bytes r = cli.call(exec_req(id, {i4}, 1, Row().num(lo).b));
    ASSERT_EQ(ret(r), 0) << err_text(r);
    EXPECT_EQ(u64(r, RPL_EXEC_TOTAL), static_cast<udint8>(3 - lo));
    Index ix(21, r, past_descs(r, RPL_BODY, 1), 3 - lo, 1);
    ASSERT_EQ(ix.rc, EC_ZQL_SUCCESS);
    EXPECT_EQ(ix.i32(0, 0), lo + 1);
  }
  Bytes r = cli.call(exec_req(id, {i4}, 2, Row().num(sdint4{1}).num(sdint4{2}).b));
  EXPECT_EQ(ret(r), zqltestsrv::kEngineErrBase);
  EXPECT_EQ(err_text(r), "a query takes one parameter row, the request has 2");
  // The failed execution left no result behind.
  EXPECT_EQ(err_text(fetch(0, 1)), "no open result");
}

// With the total held back, replies say INT64_MAX until the one that
// carries the last row.
TEST_F(Results, TheTotalComesWithTheLastRow) {
  zqltestsrv::config c;
  c.unknown_total = true;
  start(c);
  run("CREATE TABLE n(x INT, pad VARCHAR(300))");
  run("INSERT INTO n WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c "
      "WHERE k < 1000) SELECT k, substr(hex(zeroblob(100)), 1, 200) FROM c");
  Bytes r = exec("SELECT x, pad FROM n");
  EXPECT_EQ(u64(r, RPL_EXEC_TOTAL), kUnknown);
  EXPECT_EQ(u64(fetch(0, 5), 20), kUnknown);
  EXPECT_EQ(u64(fetch(995, 100), 20), 1000u);
  Bytes f = fetch(kUnknown, 1);
  EXPECT_EQ(ret(f), -7036);
  EXPECT_EQ(u64(f, 20), 1000u);
  // A result whose rows all fit in the first block tells it at once.
  r = exec("SELECT x FROM n WHERE x <= 3");
  EXPECT_EQ(u64(r, RPL_EXEC_TOTAL), 3u);
  EXPECT_EQ(u32(r, RPL_EXEC_NROWS), 3u);
}

// ---- the batch form -----------------------------------------------------------------

class Batches : public Results {
 protected:
  void SetUp() override {
    Results::SetUp();
    zqltestsrv::config c;
    c.result_mode = 2;
    start(c);
    stmt_->exec.result_mode = 2;  // what validation reads a fetch reply by
    rt_env_init(&env);
    mo = rt_memobj_vpool_create_ex(nullptr, "test", 64 * 1024, KX_FLINE);
  }
  void TearDown() override {
    for (bdta3 *b : kept) bdta3_free2(&env, mo, b);
    rt_memobj_destroy(nullptr, mo);
    Results::TearDown();
  }
  // The packets of [from, end of r): one batch of their rows.
  bdta3 *unpack(const Bytes &r, size_t from) {
    bdta3 *b = nullptr;
    udint4 sum = 0;
    for (size_t p = from; p < r.size(); p += bdta3_unpack_len(&r[p]))
      sum += bdta3_unpack_n_rows(&r[p]);
    udint4 at = 0;
    for (size_t p = from; p < r.size(); p += bdta3_unpack_len(&r[p])) {
      sdint4 err = 0;
      if (b == nullptr) {
        b = bdta3_unpack(&env, mo, &r[p], sum, &err, nullptr);
        EXPECT_NE(b, nullptr) << err;
        if (b == nullptr) return nullptr;
      } else {
        EXPECT_EQ(bdta3_unpack_with_bdta(&env, mo, b, &r[p], at, nullptr, sum, nullptr), 0);
      }
      at += bdta3_unpack_n_rows(&r[p]);
      packets++;
    }
    kept.push_back(b);
    return b;
  }
  static std::string str(const bdta3 *b, udint2 j, udint4 i) {
    const colstr &c = static_cast<const colstr *>(b->cols[j].coldata->values)[i];
    return std::string(reinterpret_cast<const char *>(c.data), c.len);
  }
  rt_env env;
  rt_memobj *mo = nullptr;
  std::vector<bdta3 *> kept;
  int packets = 0;
};

TEST_F(Batches, EveryTypeUnpacksAsItWasStored) {
  run("CREATE TABLE g(i INT, b BIGINT, s SMALLINT, d DOUBLE, n DEC(6,2), v VARCHAR(10), "
      "dt DATE, ts TIMESTAMP, bl BLOB, cl CLOB, x)");
  run("INSERT INTO g VALUES (7, -2, -3, 0.5, 12.5, 'ab', '2026-12-27', '2026-12-27 01:02:03.5', "
      "x'0102', 'hi', 'free'), (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
  Bytes r = exec("SELECT i, b, s, d, n, v, dt, ts, bl, cl, x || '' FROM g ORDER BY rowid");
  ASSERT_EQ(ret(r), 0) << err_text(r);
  EXPECT_TRUE(valid(CMD_EXEC_DIR, r));
  EXPECT_EQ(r[RPL_EXEC_RS_MODE], 2);
  EXPECT_EQ(u16(r, RPL_EXEC_MODE_ARG), 0xFFFF);  // no rowid column
  EXPECT_EQ(u32(r, RPL_EXEC_NROWS), 2u);
  bdta3 *b = unpack(r, past_descs(r, RPL_BODY, 11));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->n_rows, 2u);
  const udint2 types[] = {DT_INT,  DT_BIGINT,   DT_SMALLINT, DT_DOUBLE, DT_DEC,    DT_VARCHAR,
                          DT_DATE, DT_DATETIME, DT_BLOB,     DT_CLOB,   DT_VARCHAR};
  for (udint2 j = 0; j < 11; j++) {
    EXPECT_EQ(b->types[j], types[j]) << j;
    EXPECT_EQ(b->cols[j].coldata->states[0], 1) << j;
    EXPECT_EQ(b->cols[j].coldata->states[1], 0) << j;  // NULL
  }
  auto val = [&](udint2 j) { return static_cast<const udbyte *>(b->cols[j].coldata->values); };
  EXPECT_EQ(kx_le_get_i32(val(0)), 7);
  EXPECT_EQ(kx_le_get_i64(val(1)), -2);
  EXPECT_EQ(kx_le_get_i32(val(2)), -3);
  double d;
  memcpy(&d, val(3), 8);
  EXPECT_EQ(d, 0.5);
  xdec want{};
  ASSERT_EQ(xdec_from_char(&want, "12.5", 4), 0);
  EXPECT_EQ(xdec_cmp(reinterpret_cast<const xdec *>(val(4)), &want), 0);
  EXPECT_EQ(str(b, 5, 0), "ab");
  const kxtime *dt = reinterpret_cast<const kxtime *>(val(6));
  EXPECT_EQ(dt->year, 2026);
  EXPECT_EQ(dt->month, 12);
  EXPECT_EQ(dt->day, 27);
  const kxtime *ts = reinterpret_cast<const kxtime *>(val(7));
  EXPECT_EQ(ts->hour, 1);
  EXPECT_EQ(ts->second, 3);
  EXPECT_EQ(kxtime_get_msec(*ts), 500000000u);
  // LOB cells: the in-memory head, then the data.
  EXPECT_EQ(str(b, 8, 0).substr(BDTA3_LOB_HEAD_LEN), "\x01\x02");
  EXPECT_EQ(str(b, 9, 0).substr(BDTA3_LOB_HEAD_LEN), "hi");
  EXPECT_EQ(str(b, 10, 0), "free");
}

// A package of 25,000 rows goes as packets of at most 10,000.
TEST_F(Batches, FetchesInPacketsOfAtMostTenThousandRows) {
  run("CREATE TABLE n(x INT)");
  run("INSERT INTO n WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c "
      "WHERE k < 30000) SELECT k FROM c");
  Bytes r = exec("SELECT x FROM n ORDER BY x");
  ASSERT_EQ(ret(r), 0) << err_text(r);
  const udint4 first = u32(r, RPL_EXEC_NROWS);
  EXPECT_GT(first, 0u);
  EXPECT_LT(first, 30000u);
  Bytes f = fetch(5000, 25000, 65536);
  ASSERT_EQ(ret(f), 0) << err_text(f);
  EXPECT_TRUE(valid(CMD_FETCH, f));
  EXPECT_EQ(u32(f, RPL_FETCH_ROWS), 25000u);
  EXPECT_EQ(u64(f, 20), 30000u);
  bdta3 *b = unpack(f, 64);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(packets, 3);
  ASSERT_EQ(b->n_rows, 25000u);
  const udbyte *v = static_cast<const udbyte *>(b->cols[0].coldata->values);
  EXPECT_EQ(kx_le_get_i32(v), 5001);
  EXPECT_EQ(kx_le_get_i32(v + 4 * 24999), 30000);
  EXPECT_EQ(ret(fetch(30000, 1)), -7036);
}

// ---- more results -----------------------------------------------------------------

TEST_F(Results, EachMoreResultRunsTheNextStatement) {
  start();
  run("CREATE TABLE m(x INT)");
  Bytes r = exec(
      "SELECT 1 AS a; INSERT INTO m VALUES (5), (6);\n SELECT x FROM m ORDER BY x; "
      "-- the end");
  ASSERT_EQ(ret(r), 0) << err_text(r);
  // Statements follow: a result of several.
  EXPECT_EQ(u16(r, RPL_EXEC_KIND), 28);
  EXPECT_EQ(u32(r, RPL_EXEC_NROWS), 1u);
  // The insert: a result without rows, its count at 24.
  Bytes m = more();
  ASSERT_EQ(ret(m), 0) << err_text(m);
  EXPECT_TRUE(valid(CMD_MORE_RESULT, m));
  EXPECT_EQ(u16(m, RPL_EXEC_KIND), 28);
  EXPECT_EQ(u16(m, RPL_EXEC_NCOLS), 0);
  EXPECT_EQ(u64(m, RPL_EXEC_TOTAL), 2u);
  EXPECT_EQ(m.size(), 64u);
  // The second query: descriptions and rows, and fetches from it.
  m = more();
  ASSERT_EQ(ret(m), 0) << err_text(m);
  EXPECT_TRUE(valid(CMD_MORE_RESULT, m));
  EXPECT_EQ(u16(m, RPL_EXEC_KIND), 1);
  EXPECT_EQ(u16(m, RPL_EXEC_NCOLS), 1);
  EXPECT_EQ(u64(m, RPL_EXEC_TOTAL), 2u);
  ASSERT_EQ(u32(m, RPL_EXEC_NROWS), 2u);
  Index ix(21, m, past_descs(m, RPL_BODY, 1), 2, 1);
  ASSERT_EQ(ix.rc, EC_ZQL_SUCCESS);
  EXPECT_EQ(ix.i32(1, 0), 6);
  const Bytes one = fetch(1, 1);
  Index f(21, one, 64, 1, 1);
  EXPECT_EQ(f.i32(0, 0), 6);
  // Only a comment is left, then nothing.
  for (int k = 0; k < 2; k++) {
    m = more();
    EXPECT_EQ(ret(m), EC_SVR_NO_MORE_RESULTSET);
    EXPECT_TRUE(valid(CMD_MORE_RESULT, m));
  }
  // A failing statement answers with its error; the text is used up.
  ASSERT_EQ(ret(exec("SELECT 1; SELECT * FROM missing; SELECT 2")), 0);
  m = more();
  EXPECT_EQ(ret(m), -30001);
  EXPECT_EQ(err_text(m), "no such table: missing");
  EXPECT_EQ(ret(more()), EC_SVR_NO_MORE_RESULTSET);
  // Prepared with execution (an exec direct) the same; prepared alone, a
  // text of several statements is refused.
  r = cli.call(msg_writer()
                   .stmt(id)
                   .at8(20, 1)
                   .at8(21, 1)
                   .text("SELECT 1; SELECT 2, 3")
                   .u8(0)
                   .done(CMD_PREPARE, 0));
  ASSERT_EQ(ret(r), 0) << err_text(r);
  m = more();
  EXPECT_EQ(u16(m, RPL_EXEC_NCOLS), 2);
  r = cli.call(msg_writer().stmt(id).text("SELECT 1; SELECT 2").u8(0).done(CMD_PREPARE, 0));
  EXPECT_EQ(err_text(r), "one statement at a time");
}

// ---- procedure calls --------------------------------------------------------------

class Calls : public Results, public ::testing::WithParamInterface<udint2> {
 protected:
  void SetUp() override {
    Results::SetUp();
    zqltestsrv::config c;
    c.protocol_level = GetParam();
    start(c);
    run("CREATE TABLE zql_procedures(name TEXT PRIMARY KEY, modes TEXT, body TEXT)");
    run("CREATE TABLE log(x INT)");
    run("INSERT INTO zql_procedures VALUES ('addsub', 'IIOO', 'SELECT ?1 + ?2, ?1 - ?2'), "
        "('bump', 'bi', 'SELECT ?1 + ?2'), ('tally', 'O', 'SELECT count(*) FROM log'), "
        "('logit', 'I', 'INSERT INTO log VALUES (?1)'), ('typed', 'O', 'SELECT x FROM log')");
  }
  bool columns() const { return GetParam() >= 12; }
  Bytes prepare(const std::string &sql) {
    Bytes r = cli.call(msg_writer().stmt(id).text(sql).u8(0).done(CMD_PREPARE, 0));
    return r;
  }
  Bytes execute(const std::vector<Desc> &d, udint8 rows, const Bytes &values) {
    return cli.call(exec_req(id, d, rows, values));
  }
};

TEST_P(Calls, OutputParametersComeInTheOutputBlock) {
  Bytes p = prepare("CALL addsub(?, ?, ?, ?)");
  ASSERT_EQ(ret(p), 0) << err_text(p);
  EXPECT_TRUE(valid(CMD_PREPARE, p));
  EXPECT_EQ(u16(p, RPL_PREP_KIND), 28);
  ASSERT_EQ(u16(p, RPL_PREP_NPARAMS), 4);
  EXPECT_EQ(u16(p, RPL_PREP_NCOLS), 0);
  size_t off = RPL_BODY;
  const udint2 modes[] = {0, 0, 1, 1};
  const udint4 types[] = {DT_UNKNOWN, DT_UNKNOWN, DT_VARCHAR, DT_VARCHAR};  // expressions: text
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(u16(p, off + MSG_SVR_DESC_MODE), modes[k]) << k;
    EXPECT_EQ(u32(p, off), types[k]) << k;
    off = past_descs(p, off, 1);
  }
  EXPECT_EQ(off, p.size());
  // The values come back in the types the request describes them with.
  const Desc in{0, DT_INT, 4, 0}, out4{1, DT_INT, 4, 0}, out8{1, DT_BIGINT, 8, 0};
  Bytes e = execute({in, in, out4, out8}, 1, Row().num(sdint4{7}).num(sdint4{3}).b);
  ASSERT_EQ(ret(e), 0) << err_text(e);
  EXPECT_EQ(u16(e, RPL_EXEC_KIND), 28);
  EXPECT_EQ(u16(e, RPL_EXEC_OUT_FLAG), 1);
  EXPECT_EQ(u16(e, RPL_EXEC_NCOLS), 0);
  // From level 12 a value count per parameter, below row by row.
  msg_writer w;
  w.b.clear();
  if (columns()) w.u32(1);
  w.u16(4).u32(10);
  if (columns()) w.u32(1);
  w.u16(8).u32(4).u32(0);
  EXPECT_EQ(Bytes(e.begin() + 64, e.end()), w.b);
  // Two parameter rows of an input-output and an input parameter.
  ASSERT_EQ(ret(prepare("CALL bump(?, ?)")), 0);
  e = execute({{2, DT_INT, 4, 0}, in}, 2,
              Row().num(sdint4{1}).num(sdint4{10}).num(sdint4{2}).num(sdint4{20}).b);
  ASSERT_EQ(ret(e), 0) << err_text(e);
  w.b.clear();
  if (columns()) w.u32(2);
  w.u16(4).u32(11).u16(4).u32(22);
  EXPECT_EQ(Bytes(e.begin() + 64, e.end()), w.b);
  // A body without parameters, and one that changes rows: no output.
  ASSERT_EQ(ret(prepare("CALL logit(?)")), 0);
  e = execute({in}, 1, Row().num(sdint4{5}).b);
  ASSERT_EQ(ret(e), 0) << err_text(e);
  EXPECT_EQ(u16(e, RPL_EXEC_OUT_FLAG), 0);
  EXPECT_EQ(u64(e, RPL_EXEC_TOTAL), 1u);
  ASSERT_EQ(ret(prepare("CALL tally(?)")), 0);
  e = execute({{1, DT_BIGINT, 8, 0}}, 1, {});
  ASSERT_EQ(ret(e), 0) << err_text(e);
  w.b.clear();
  if (columns()) w.u32(1);
  w.u16(8).u32(1).u32(0);
  EXPECT_EQ(Bytes(e.begin() + 64, e.end()), w.b);
  // In a text of several statements the others follow as more results.
  e = cli.call(exec_req(id, {in}, 1, Row().num(sdint4{6}).b, CMD_EXEC_DIR,
                        "CALL logit(?); SELECT count(*) FROM log"));
  ASSERT_EQ(ret(e), 0) << err_text(e);
  Bytes m = more();
  EXPECT_EQ(u16(m, RPL_EXEC_KIND), 1);
  ASSERT_EQ(u32(m, RPL_EXEC_NROWS), 1u);
  Index ix(GetParam(), m, past_descs(m, RPL_BODY, 1), 1, 1);
  EXPECT_EQ(ix.val(0, 0), "2");  // an expression: text
  // A returned parameter is described with its body column's type.
  p = prepare("CALL typed(?)");
  EXPECT_EQ(u32(p, RPL_BODY), static_cast<udint4>(DT_INT));
}

TEST_P(Calls, CallsThatDoNotFit) {
  struct Case {
    const char *sql, *text;
  } cases[] = {
      {"CALL nosuch(?)", "no such procedure: nosuch"},
      {"CALL addsub(?, ?)", "procedure addsub takes 4 parameters, the call gives 2"},
      {"CALL addsub(1, ?, ?, ?)", "the arguments of a CALL are parameter markers"},
      {"CALL (?)", "CALL names no procedure"},
      {"CALL logit(?); SELECT 1", "one statement at a time"},
  };
  for (const auto &c : cases) {
    Bytes r = prepare(c.sql);
    EXPECT_EQ(ret(r), zqltestsrv::kEngineErrBase) << c.sql;
    EXPECT_EQ(err_text(r), c.text);
  }
  run("INSERT INTO zql_procedures VALUES ('odd', 'X', 'SELECT 1'), ('far', 'I', 'SELECT ?2'), "
      "('two', '', 'SELECT 1; SELECT 2')");
  EXPECT_EQ(err_text(prepare("CALL odd(?)")), "procedure odd: mode 'X' is not I, O or B");
  EXPECT_EQ(err_text(prepare("CALL far(?)")),
            "procedure far: the body names parameters it does not have");
  EXPECT_EQ(err_text(prepare("CALL two")), "procedure two: the body is not one statement");
}

INSTANTIATE_TEST_SUITE_P(Levels, Calls, ::testing::Values(12, 11));

}  // namespace
