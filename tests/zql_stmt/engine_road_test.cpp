// The statement road of the client against the test server in engine mode:
// a login through zql_login, then the inner calls one by one (allocation
// request, zql_req_prepare with the prepare reply parser filling the IPD and
// IRD, APD records bound to C arrays, zql_req_exec), each through the
// exchange, with the statements run on an SQLite file that the test then
// reads directly. The execute request of a one-row INSERT, as the server
// received it, is compared with bytes written out field by field.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "tests/support/env.h"
#include "tests/support/hex.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "tools/testsrv/engine.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/net/zql_resp_prep.h"
#include "zql/src/stmt/zql_exec_req.h"
#include "zql/src/stmt/zql_param_row.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

using Bytes = std::vector<udbyte>;

// The rows of the SQLite file, one text per row, values joined by '|'.
std::vector<std::string> table_rows(const std::string &db, const char *sql) {
  std::vector<std::string> out;
  sqlite3 *h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(h);
    sqlite3_close(h);
    return out;
  }
  sqlite3_stmt *q = nullptr;
  if (sqlite3_prepare_v2(h, sql, -1, &q, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(h);
  } else {
    while (sqlite3_step(q) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(q); c++) {
        if (c) row += '|';
        const unsigned char *t = sqlite3_column_text(q, c);
        row += t ? reinterpret_cast<const char *>(t) : "NULL";
      }
      out.push_back(row);
    }
  }
  sqlite3_finalize(q);
  sqlite3_close(h);
  return out;
}

class EngineRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    svc_ = std::make_unique<testsupport::EnvGuard>("KX_SVC_PATH", dir_.path);
    conf_set_sys_dir(dir_.c_str());
    db_ = dir_ / "road.db";
    zqltestsrv::config c;
    c.engine = true;
    c.db_path = db_;
    srv_ = std::make_unique<zqltestsrv::server>(c);
    ASSERT_TRUE(srv_->start()) << srv_->start_error();
    testsupport::real_login_slots();
    ASSERT_EQ(zql_alloc_env(&env_), 0);
    ASSERT_EQ(zql_alloc_con(env_, &con_), 0);
    const std::string at = srv_->host() + ":" + std::to_string(srv_->port());
    ASSERT_EQ(zql_login(con_, (const sdbyte *)at.c_str(), (const sdbyte *)"SYSDBA",
                        (const sdbyte *)"secret123"),
              0);
    ASSERT_EQ(zql_alloc_stmt_shell(con_, &st_), 0);
    // The allocation request: the server's statement id comes back.
    char text[RESP_ERR_BUF_SIZE];
    msgbuf *b = zql_alloc_con_msgbuf(con_);
    ASSERT_EQ(zql_req_alloc_stmt(b), 0);
    ASSERT_EQ(zql_msg(con_, b), EC_ZQL_SUCCESS);
    EXPECT_EQ(zql_resp_alloc_stmt(st_, b, text, sizeof text), EC_ZQL_SUCCESS);
    zql_release_con_msgbuf(con_, b);
    ASSERT_NE(st_->svr_stmt_id, -1);
  }
  void TearDown() override {
    if (st_) zql_free_stmt_inner(st_, 0);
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

  // What one exchange left: the parser's result, the reply's return code
  // and row count, and the first diagnostic.
  struct Outcome {
    sdint4 result = -99, ret = 0;
    sdint8 rows = -1;
    sdint4 code = 0;
    std::string text;
  };
  Outcome outcome(msgbuf *b, sdint4 result) {
    Outcome o;
    o.result = result;
    if (b->reply_len >= MSG_HEAD_SIZE) {
      o.ret = kx_le_get_i32(b->reply + MSG_HEAD_OFF_RET);
      if (o.ret >= 0) o.rows = static_cast<sdint8>(kx_le_get_u64(b->reply + RPL_EXEC_TOTAL));
    }
    if (diag_rec *d = zql_get_diag_nth_rec(&st_->diag, 1)) {
      o.code = d->code;
      o.text = d->msg ? d->msg : "";
    }
    return o;
  }

  // zql_req_prepare, the exchange, zql_resp_prepare.
  Outcome prepare(const std::string &sql) {
    zql_diag_clear(&st_->diag);
    msgbuf *b = zql_alloc_con_msgbuf(con_);
    EXPECT_EQ(zql_req_prepare(st_, b, sql.c_str(), static_cast<udint4>(sql.size()), 0), 0);
    EXPECT_EQ(zql_msg(con_, b), EC_ZQL_SUCCESS);
    Outcome o = outcome(b, zql_resp_prepare(st_, b));
    zql_release_con_msgbuf(con_, b);
    return o;
  }
  // zql_req_exec over the bound arrays, the exchange, and the reply: the
  // execute reply's own parser is still to come, so its row count is read
  // from the head and an error recorded by the simple parser.
  Outcome execute() {
    zql_diag_clear(&st_->diag);
    msgbuf *b = zql_alloc_con_msgbuf(con_);
    EXPECT_EQ(zql_req_exec(st_, b, 0), 0);
    EXPECT_EQ(zql_req_exec_final(st_, b), 0);
    EXPECT_EQ(zql_msg(con_, b), EC_ZQL_SUCCESS);
    Outcome o = outcome(b, 0);
    if (o.ret < 0) o = outcome(b, zql_resp_nsimple(&st_->diag, b, &con_->cnvt_info));
    zql_release_con_msgbuf(con_, b);
    return o;
  }
  Outcome run(const std::string &sql) {
    Outcome p = prepare(sql);
    return p.result < 0 ? p : execute();
  }

  // Binds parameter k as an application does: the C type and buffers on
  // the APD record, the SQL type on the IPD record.
  void bind(udint4 k, sdint2 c_type, sdint2 sql, sdint8 length, void *data, slength stride,
            slength *len_ind) {
    if (zql_get_desc_count(st_->desc.cur_apd) < k) {
      ASSERT_EQ(zql_set_desc_count(st_->desc.cur_apd, k), EC_ZQL_SUCCESS);
    }
    ipd_rec *ip = zql_desc_ipd_rec(st_->desc.ipd, k);
    ASSERT_NE(ip, nullptr);
    ip->bind_param_type = 1;
    ip->type.concise_type = sql;
    ip->type.length = length;
    ad_rec *a = zql_desc_ad_rec(st_->desc.cur_apd, k);
    a->bound = 1;
    a->type.concise_type = c_type;
    a->data_ptr = data;
    a->type.octet_length = stride;
    a->ind_ptr = a->oct_len_ptr = len_ind;
  }
  void rows(udint8 n) { st_->desc.cur_apd->hdr.array_size = n; }

  // The requests of one command the server received, in order.
  std::vector<zqltestsrv::request> seen(udint2 cmd) {
    std::vector<zqltestsrv::request> out;
    for (auto &r : srv_->requests())
      if (r.cmd == cmd) out.push_back(r);
    return out;
  }

  testsupport::TempDir dir_{"engine_road"};
  std::unique_ptr<testsupport::EnvGuard> svc_;
  std::string db_;
  std::unique_ptr<zqltestsrv::server> srv_;
  dhenv *env_ = nullptr;
  dhcon *con_ = nullptr;
  dhstmt *st_ = nullptr;
};

constexpr const char *kTable =
    "CREATE TABLE item(id INT PRIMARY KEY, name VARCHAR(20) NOT NULL, price DOUBLE, note "
    "VARCHAR(20))";
constexpr const char *kInsert = "INSERT INTO item(id, name, price, note) VALUES (?, ?, ?, ?)";

TEST_F(EngineRoad, CreateInsertUpdateWithBoundParameters) {
  Outcome c = run(kTable);
  ASSERT_EQ(c.result, 0) << c.text;
  EXPECT_EQ(c.ret, 0);
  EXPECT_EQ(c.rows, 0);

  // The prepare reply describes four parameters, which SQLite leaves untyped.
  ASSERT_EQ(prepare(kInsert).result, 0);
  ASSERT_EQ(zql_get_desc_count(st_->desc.ipd), 4u);
  for (udint4 k = 1; k <= 4; k++) {
    ipd_rec *ip = zql_desc_ipd_rec(st_->desc.ipd, k);
    EXPECT_EQ(ip->described, 1) << k;
    EXPECT_EQ(ip->col.desc_state, 0) << k;
  }
  EXPECT_EQ(zql_get_desc_count(st_->desc.ird), 0u);

  // One row: INT, VARCHAR, DOUBLE and a NULL by its indicator.
  sdint4 id = 1;
  slength id_len = 4;
  char name[20] = "apple";
  slength name_len = 5;
  double price = 2.5;
  slength price_len = 8;
  char note[20] = "";
  slength note_ind = DSQL_NULL_DATA;
  bind(1, RAZA_C_SLONG, RAZA_INT, 0, &id, 4, &id_len);
  bind(2, RAZA_C_CHAR, RAZA_VARCHAR, 20, name, 20, &name_len);
  bind(3, RAZA_C_DOUBLE, RAZA_DOUBLE, 0, &price, 8, &price_len);
  bind(4, RAZA_C_CHAR, RAZA_VARCHAR, 20, note, 20, &note_ind);
  rows(1);
  Outcome one = execute();
  ASSERT_EQ(one.ret, 0) << one.text;
  EXPECT_EQ(one.rows, 1);

  // The same statement with three rows of arrays, the third note NULL.
  sdint4 ids[3] = {2, 3, 4};
  slength ids_len[3] = {4, 4, 4};
  char names[3][20] = {"pear", "plum", "quince"};
  slength names_len[3] = {4, 4, DSQL_NTS};
  double prices[3] = {0.75, -1.125, 1e10};
  slength prices_len[3] = {8, 8, 8};
  char notes[3][20] = {"ripe", "x", ""};
  slength notes_ind[3] = {4, 1, DSQL_NULL_DATA};
  bind(1, RAZA_C_SLONG, RAZA_INT, 0, ids, 4, ids_len);
  bind(2, RAZA_C_CHAR, RAZA_VARCHAR, 20, names, 20, names_len);
  bind(3, RAZA_C_DOUBLE, RAZA_DOUBLE, 0, prices, 8, prices_len);
  bind(4, RAZA_C_CHAR, RAZA_VARCHAR, 20, notes, 20, notes_ind);
  rows(3);
  Outcome three = execute();
  ASSERT_EQ(three.ret, 0) << three.text;
  EXPECT_EQ(three.rows, 3);
  const auto execs = seen(CMD_EXECUTE2);  // CREATE TABLE, one row, three rows
  ASSERT_EQ(execs.size(), 3u);
  EXPECT_EQ(kx_le_get_u64(&execs[2].bytes[RQL_EXEC_ROWS]), 3u);

  // An UPDATE with one bound DOUBLE counts the rows it changed.
  ASSERT_EQ(prepare("UPDATE item SET price = price + ? WHERE id >= 2").result, 0);
  ASSERT_EQ(zql_get_desc_count(st_->desc.ipd), 1u);
  double add = 1.0;
  slength add_len = 8;
  bind(1, RAZA_C_DOUBLE, RAZA_DOUBLE, 0, &add, 8, &add_len);
  rows(1);
  Outcome up = execute();
  ASSERT_EQ(up.ret, 0) << up.text;
  EXPECT_EQ(up.rows, 3);

  EXPECT_EQ(table_rows(db_, "SELECT id, name, price, note FROM item ORDER BY id"),
            (std::vector<std::string>{"1|apple|2.5|NULL", "2|pear|1.75|ripe", "3|plum|-0.125|x",
                                      "4|quince|10000000001.0|NULL"}));
  EXPECT_EQ(table_rows(db_, "SELECT typeof(id), typeof(price) FROM item WHERE id = 1"),
            (std::vector<std::string>{"integer|real"}));

  // A query is prepared and described; its execution answers with the
  // total of its result (one row matches).
  Outcome q = prepare("SELECT id, name FROM item WHERE id = ?");
  ASSERT_EQ(q.result, 0);
  ASSERT_EQ(zql_get_desc_count(st_->desc.ird), 2u);
  EXPECT_EQ(zql_desc_ird_rec(st_->desc.ird, 1)->col.type.type, DT_INT);
  EXPECT_EQ(zql_desc_ird_rec(st_->desc.ird, 2)->col.type.type, DT_VARCHAR);
  EXPECT_EQ(zql_desc_ird_rec(st_->desc.ird, 2)->col.type.len, 20);
  EXPECT_STREQ(zql_desc_ird_rec(st_->desc.ird, 2)->col.name, "name");
  bind(1, RAZA_C_SLONG, RAZA_INT, 0, &id, 4, &id_len);
  rows(1);
  Outcome qe = execute();
  EXPECT_EQ(qe.ret, 0) << qe.text;
  EXPECT_EQ(qe.rows, 1);
}

// The execute request of the one-row INSERT above, from the tables of the
// execute header, the parameter descriptions and the parameter row.
TEST_F(EngineRoad, OneRowInsertRequestBytes) {
  ASSERT_EQ(run(kTable).result, 0);
  ASSERT_EQ(prepare(kInsert).result, 0);
  sdint4 id = 1;
  slength id_len = 4;
  char name[20] = "apple";
  slength name_len = 5;
  double price = 2.5;
  slength price_len = 8;
  char note[20] = "";
  slength note_ind = DSQL_NULL_DATA;
  bind(1, RAZA_C_SLONG, RAZA_INT, 0, &id, 4, &id_len);
  bind(2, RAZA_C_CHAR, RAZA_VARCHAR, 20, name, 20, &name_len);
  bind(3, RAZA_C_DOUBLE, RAZA_DOUBLE, 0, &price, 8, &price_len);
  bind(4, RAZA_C_CHAR, RAZA_VARCHAR, 20, note, 20, &note_ind);
  rows(1);
  ASSERT_EQ(execute().rows, 1);
  const auto execs = seen(CMD_EXECUTE2);
  ASSERT_EQ(execs.size(), 2u);  // the CREATE TABLE, then the INSERT
  const Bytes &got = execs[1].bytes;
  ASSERT_GE(got.size(), 64u);

  const udint4 sid = static_cast<udint4>(st_->svr_stmt_id);
  const std::string want_head =
      testsupport::hex(reinterpret_cast<const udbyte *>(&sid), 4) +  // 0  u32 statement id
      "0d00"                                                         // 4  u16 command 13
      "4d000000"                                                     // 6  u32 body length 77
      "000000000000000000"                                           // 10 return code, 14-18 0
      + testsupport::hex(&got[19], 1) +                              // 19 check byte of the framing
      "01"                                                           // 20 u8  autocommit on
      "0400"                                                         // 21 u16 four parameters
      "01"                                                           // 23 u8  forward-only cursor
      "0100000000000000"                                             // 24 u64 one row
      "0000000000000000"                                             // 32 u64 no cursor statement
      "0000000000000000"                                             // 40 u64 no row limit
      "00"                                                           // 48 u8  0
      "00"                                                           // 49 u8  row errors end it
      "0000"                                                         // 50 unused
      "00000000"                                                     // 52 u32 no time-out
      "00000000"                                                     // 56 u32 no error limit
      "00"                                                           // 60 u8  not internal
      "000000";                                                      // 61 unused
  const std::string want_body =
      // Descriptions: mode, type, precision, scale; then the one row:
      // per value an i16 length word and the bytes.
      "00"                // 64  u8  parameter 1: input
      "07000000"          // 65  u32 type: INT
      "04000000"          // 69  u32 precision or length
      "00000000"          // 73  u32 scale
      "00"                // 77  u8  parameter 2: input
      "02000000"          // 78  u32 type: VARCHAR
      "14000000"          // 82  u32 precision or length
      "00000000"          // 86  u32 scale
      "00"                // 90  u8  parameter 3: input
      "0b000000"          // 91  u32 type: DOUBLE
      "08000000"          // 95  u32 precision or length
      "00000000"          // 99  u32 scale
      "00"                // 103 u8  parameter 4: input
      "02000000"          // 104 u32 type: VARCHAR
      "14000000"          // 108 u32 precision or length
      "00000000"          // 112 u32 scale
      "0400"              // 116 i16 4 bytes
      "01000000"          // 118     INT 1
      "0500"              // 122 i16 5 bytes
      "6170706c65"        // 124     "apple"
      "0800"              // 129 i16 8 bytes
      "0000000000000440"  // 131     DOUBLE 2.5
      "feff";             // 139 i16 -2: NULL
  EXPECT_EQ(testsupport::hex(got.data(), 64), want_head);
  EXPECT_EQ(testsupport::hex(got.data() + 64, got.size() - 64), want_body);
}

TEST_F(EngineRoad, SqliteErrorsArriveWithCodeAndText) {
  ASSERT_EQ(run(kTable).result, 0);
  ASSERT_EQ(prepare(kInsert).result, 0);
  sdint4 ids[3] = {10, 11, 10};
  slength ids_len[3] = {4, 4, 4};
  char names[3][20] = {"a", "b", "c"};
  slength names_len[3] = {1, 1, 1};
  double prices[3] = {1, 2, 3};
  slength prices_len[3] = {8, 8, 8};
  slength null_ind[3] = {DSQL_NULL_DATA, DSQL_NULL_DATA, DSQL_NULL_DATA};
  char notes[3][20] = {};
  bind(1, RAZA_C_SLONG, RAZA_INT, 0, ids, 4, ids_len);
  bind(2, RAZA_C_CHAR, RAZA_VARCHAR, 20, names, 20, names_len);
  bind(3, RAZA_C_DOUBLE, RAZA_DOUBLE, 0, prices, 8, prices_len);
  bind(4, RAZA_C_CHAR, RAZA_VARCHAR, 20, notes, 20, null_ind);

  // Row 3 repeats row 1's key: the error of that row, and the whole array
  // undone.
  rows(3);
  Outcome pk = execute();
  EXPECT_EQ(pk.result, -1);
  EXPECT_EQ(pk.ret, -30000 - SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(pk.code, -30000 - SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(pk.text, "UNIQUE constraint failed: item.id");
  EXPECT_TRUE(table_rows(db_, "SELECT id FROM item").empty());

  // A NULL name breaks NOT NULL.
  bind(2, RAZA_C_CHAR, RAZA_VARCHAR, 20, names, 20, null_ind);
  rows(1);
  Outcome nn = execute();
  EXPECT_EQ(nn.code, -30000 - SQLITE_CONSTRAINT_NOTNULL);
  EXPECT_EQ(nn.text, "NOT NULL constraint failed: item.name");

  // Errors of the prepare come back the same way.
  Outcome bad = prepare("INSERT INTO nowhere VALUES (?)");
  EXPECT_EQ(bad.result, -1);
  EXPECT_EQ(bad.code, -30000 - SQLITE_ERROR);
  EXPECT_EQ(bad.text, "no such table: nowhere");
  EXPECT_TRUE(table_rows(db_, "SELECT id FROM item").empty());
}

}  // namespace
