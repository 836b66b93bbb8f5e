// Data at execution end to end: the exported calls against the loopback
// test server in engine mode on an SQLite file, which the tests read
// directly. The sequence codes of one and of several parameters sent at
// execution, parameter arrays, a 16 MiB BLOB streamed ahead of the
// execution in pieces (at protocol level 21 with LOB heads, and at level 9
// with put-data of the parameter), and the refused calls with their codes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/engine_session.h"
#include "tests/support/env.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/stmt/zql_param_row.h"
#include "zql/src/stmt/zql_put_data.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

constexpr slength kAtExec = -2;

// The values of one query on the SQLite file: one text per row, columns
// joined by '|'; a BLOB column as its length and a checksum.
std::vector<std::string> rows_of(const std::string &db, const char *sql) {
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

// The bytes of one BLOB value on the file.
std::vector<udbyte> blob_of(const std::string &db, const char *sql) {
  std::vector<udbyte> out;
  sqlite3 *h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *q = nullptr;
    if (sqlite3_prepare_v2(h, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) {
      const auto *p = static_cast<const udbyte *>(sqlite3_column_blob(q, 0));
      out.assign(p, p + sqlite3_column_bytes(q, 0));
    }
    sqlite3_finalize(q);
  }
  sqlite3_close(h);
  return out;
}

class Dae : public testsupport::EngineSession {
 protected:
  Dae() : EngineSession("dae.db") {}
  // A server at protocol level `level`, a session, and the table.
  void serve(udint2 level = 21) {
    zqltestsrv::config c;
    c.protocol_level = level;
    EngineSession::serve(c);
    if (HasFatalFailure()) return;
    run("CREATE TABLE t(id INT, v VARCHAR(100), w VARCHAR(100), b BLOB)");
  }
  void run(const char *sql) {
    ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)sql), 0) << sql << ": " << code();
  }
  sdint4 code() {
    const diag_rec *r = zql_get_diag_nth_rec(&st_->diag, 1);
    return r ? r->code : 0;
  }
  void prepare(const char *sql) { ASSERT_EQ(zql_prepare(st_, (sdbyte *)sql), 0) << code(); }
  std::vector<std::string> rows(const char *sql = "SELECT id, v, w FROM t ORDER BY rowid") {
    return rows_of(db_, sql);
  }

  const std::string db_ = db_path();
};

TEST_F(Dae, OneParameterInPieces) {
  serve();
  prepare("INSERT INTO t(id, v) VALUES(?, ?)");
  sdint4 id = 1;
  char token[8] = "v-token";
  slength id_len = 4, v_len = kAtExec;
  ASSERT_EQ(zql_bind_param(st_, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &id, 4, &id_len),
            0);
  ASSERT_EQ(zql_bind_param(st_, 2, RAZA_PARAM_INPUT, RAZA_C_NCHAR, RAZA_VARCHAR, 100, 0, token,
                           sizeof token, &v_len),
            0);
  ASSERT_EQ(zql_exec(st_), DSQL_NEED_DATA) << code();
  dpointer at = nullptr;
  ASSERT_EQ(zql_param_data(st_, &at), DSQL_NEED_DATA) << code();
  EXPECT_EQ(at, token);
  EXPECT_EQ(zql_put_data(st_, (dpointer) "hello ", 6), 0) << code();
  EXPECT_EQ(zql_put_data(st_, (dpointer) "world", DSQL_NTS), 0) << code();
  ASSERT_EQ(zql_param_data(st_, &at), 0) << code();
  EXPECT_EQ(rows(), (std::vector<std::string>{"1|hello world|NULL"}));

  // The statement runs again, a value of -100 and below is at execution too,
  // and NULL is one put.
  id = 2;
  v_len = -150;
  ASSERT_EQ(zql_exec(st_), DSQL_NEED_DATA) << code();
  ASSERT_EQ(zql_param_data(st_, &at), DSQL_NEED_DATA);
  EXPECT_EQ(zql_put_data(st_, nullptr, DSQL_NULL_DATA), 0);
  ASSERT_EQ(zql_param_data(st_, &at), 0) << code();
  EXPECT_EQ(rows().back(), "2|NULL|NULL");
}

// Every parameter at execution, three rows bound column-wise: each is
// announced in row and parameter order at its bound address of the row
// (the data pointer plus row times the octet length).
TEST_F(Dae, SeveralParametersAndRows) {
  serve();
  prepare("INSERT INTO t(id, v, w) VALUES(?, ?, ?)");
  sdint4 ids[3] = {0, 0, 0};
  char v[3][8] = {}, w[3][8] = {};
  slength lens[3][3];
  for (auto &r : lens)
    for (auto &l : r) l = kAtExec;
  ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_PARAMSET_SIZE, (dpointer)3, 0), 0);
  ASSERT_EQ(zql_bind_param(st_, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, ids, 4, lens[0]),
            0);
  ASSERT_EQ(
      zql_bind_param(st_, 2, RAZA_PARAM_INPUT, RAZA_C_NCHAR, RAZA_VARCHAR, 100, 0, v, 8, lens[1]),
      0);
  ASSERT_EQ(
      zql_bind_param(st_, 3, RAZA_PARAM_INPUT, RAZA_C_NCHAR, RAZA_VARCHAR, 100, 0, w, 8, lens[2]),
      0);
  ASSERT_EQ(zql_exec(st_), DSQL_NEED_DATA) << code();
  const dpointer want[] = {&ids[0], v[0], w[0], &ids[1], v[1], w[1], &ids[2], v[2], w[2]};
  for (int i = 0; i < 9; i++) {
    dpointer at = nullptr;
    ASSERT_EQ(zql_param_data(st_, &at), DSQL_NEED_DATA) << i << ": " << code();
    EXPECT_EQ(at, want[i]) << i;
    const int row = i / 3;
    if (i % 3 == 0) {
      sdint4 x = 10 + row;
      ASSERT_EQ(zql_put_data(st_, &x, 4), 0) << code();
    } else {
      const std::string s = std::string(i % 3 == 1 ? "v" : "w") + std::to_string(row);
      ASSERT_EQ(zql_put_data(st_, (dpointer)s.c_str(), DSQL_NTS), 0) << code();
    }
  }
  dpointer at = nullptr;
  ASSERT_EQ(zql_param_data(st_, &at), 0) << code();
  EXPECT_EQ(rows(), (std::vector<std::string>{"10|v0|w0", "11|v1|w1", "12|v2|w2"}));
}

// Rows bound row-wise: the announced address steps by the row size, and a
// bind offset moves it.
TEST_F(Dae, RowWiseBindingAndOffset) {
  serve();
  prepare("INSERT INTO t(id, v) VALUES(?, ?)");
  struct row {
    sdint4 id;
    slength id_len;
    char v[8];
    slength v_len;
  } r[3] = {{1, 4, "", kAtExec}, {2, 4, "", kAtExec}, {3, 4, "", kAtExec}};
  ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_PARAM_BIND_TYPE, (dpointer)sizeof(row), 0), 0);
  ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_PARAMSET_SIZE, (dpointer)2, 0), 0);
  ASSERT_EQ(zql_bind_param(st_, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &r[0].id, 4,
                           &r[0].id_len),
            0);
  ASSERT_EQ(zql_bind_param(st_, 2, RAZA_PARAM_INPUT, RAZA_C_NCHAR, RAZA_VARCHAR, 100, 0, r[0].v, 8,
                           &r[0].v_len),
            0);
  auto run_rows = [&](std::vector<const void *> want) {
    ASSERT_EQ(zql_exec(st_), DSQL_NEED_DATA) << code();
    for (const void *w : want) {
      dpointer at = nullptr;
      ASSERT_EQ(zql_param_data(st_, &at), DSQL_NEED_DATA) << code();
      EXPECT_EQ(at, w);
      ASSERT_EQ(zql_put_data(st_, (dpointer) "x", 1), 0) << code();
    }
    dpointer at = nullptr;
    ASSERT_EQ(zql_param_data(st_, &at), 0) << code();
  };
  run_rows({r[0].v, r[1].v});
  ulength offset = sizeof(row);
  ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_PARAM_BIND_OFFSET_PTR, (dpointer)&offset, 0), 0);
  run_rows({r[1].v, r[2].v});
  EXPECT_EQ(rows("SELECT id FROM t ORDER BY rowid"),
            (std::vector<std::string>{"1", "2", "2", "3"}));
}

// 16 MiB of bytes in 1 MiB pieces: the first ten stay with the client, the
// rest streams ahead of the execution; the row arrives whole.
class DaeBlob : public Dae, public ::testing::WithParamInterface<udint2> {};

TEST_P(DaeBlob, SixteenMebibytesInPieces) {
  serve(GetParam());
  constexpr size_t kTotal = 16u << 20, kPiece = 1u << 20;
  std::vector<udbyte> data(kTotal);
  udint4 x = 12345;
  for (auto &b : data) b = static_cast<udbyte>((x = x * 1103515245u + 12345u) >> 24);
  prepare("INSERT INTO t(id, b) VALUES(?, ?)");
  sdint4 id = 7;
  slength id_len = 4, b_len = kAtExec;
  char token = 0;
  ASSERT_EQ(zql_bind_param(st_, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &id, 4, &id_len),
            0);
  ASSERT_EQ(
      zql_bind_param(st_, 2, RAZA_PARAM_INPUT, RAZA_C_BINARY, RAZA_BLOB, 0, 0, &token, 0, &b_len),
      0);
  ASSERT_EQ(zql_exec(st_), DSQL_NEED_DATA) << code();
  dpointer at = nullptr;
  ASSERT_EQ(zql_param_data(st_, &at), DSQL_NEED_DATA) << code();
  for (size_t off = 0; off < kTotal; off += kPiece) {
    ASSERT_EQ(zql_put_data(st_, data.data() + off, kPiece), 0) << off << ": " << code();
    // Nothing goes out while the value fits what the client keeps.
    if (off + kPiece <= ZQL_DAE_MAX) {
      EXPECT_EQ(srv_->count(CMD_PUT_DATA) + srv_->count(CMD_PUT_DATA2), 0u) << off;
    }
  }
  ASSERT_EQ(zql_param_data(st_, &at), 0) << code();
  EXPECT_EQ(rows("SELECT id, length(b) FROM t"),
            (std::vector<std::string>{"7|" + std::to_string(kTotal)}));
  EXPECT_TRUE(blob_of(db_, "SELECT b FROM t") == data);
  // Streaming starts with the eleventh piece: the 11 MiB collected go out in
  // messages of at most 10 MiB (2 MiB below level 10), then each further
  // piece as it comes.
  if (GetParam() >= 10) {
    // With the LOB head; the parameters were announced once.
    EXPECT_EQ(srv_->count(CMD_PUT_DATA2), 2u + 5u);
    EXPECT_EQ(srv_->count(CMD_PUT_DATA), 0u);
    EXPECT_EQ(srv_->count(CMD_PRE_EXEC), 1u);
  } else {
    // For the parameter.
    EXPECT_EQ(srv_->count(CMD_PUT_DATA), 6u + 5u);
    EXPECT_EQ(srv_->count(CMD_PUT_DATA2), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, DaeBlob, ::testing::Values(21, 9));

// The refusals: each case's calls after the execution stopped for the
// VARCHAR parameter 2 (or the INT parameter 1) and the code of the last
// one. A put before any parameter was named leaves the sequence as it
// was; every other refusal ends it, and the record stays failed until the
// next execution.
TEST_F(Dae, RefusedCalls) {
  serve();
  prepare("INSERT INTO t(id, v) VALUES(?, ?)");
  sdint4 id = 1;
  char token[4] = {};
  slength id_len = 4, v_len = kAtExec;
  ASSERT_EQ(zql_bind_param(st_, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &id, 4, &id_len),
            0);
  ASSERT_EQ(zql_bind_param(st_, 2, RAZA_PARAM_INPUT, RAZA_C_NCHAR, RAZA_VARCHAR, 100, 0, token, 4,
                           &v_len),
            0);
  enum op { param, put, put_null, put_nodata5, put_len };
  struct step {
    op o;
    slength len;
  };
  struct refusal {
    const char *name;
    bool int_at_exec;  // parameter 1 is at execution, not 2
    std::vector<step> steps;
    sdint4 code;
    bool ends = true;  // the sequence is over
  };
  const std::string big(ZQL_DAE_MAX, 'x');
  const refusal cases[] = {
      {"put before the parameter is named", false, {{put, 3}}, EC_ZQL_INVALID_FUNC_SEQUENCE, false},
      {"NULL, then data", false, {{param, 0}, {put_null, 0}, {put, 3}}, EC_ZQL_CONCAT_NULL},
      {"data, then NULL", false, {{param, 0}, {put, 3}, {put_null, 0}}, EC_ZQL_CONCAT_NULL},
      {"NULL twice", false, {{param, 0}, {put_null, 0}, {put_null, 0}}, EC_ZQL_CONCAT_NULL},
      {"null data with a length",
       false,
       {{param, 0}, {put_nodata5, 5}},
       EC_ZQL_INVALID_STR_OR_BUF_LEN},
      {"length -2", false, {{param, 0}, {put_len, -2}}, EC_ZQL_INVALID_STR_OR_BUF_LEN},
      {"length -4", false, {{param, 0}, {put_len, -4}}, EC_ZQL_INVALID_STR_OR_BUF_LEN},
      {"a second piece of an INT",
       true,
       {{param, 0}, {put_len, 4}, {put_len, 4}},
       EC_ZQL_PUT_DATA_ALREADY},
      {"10 MiB and one byte of a VARCHAR",
       false,
       {{param, 0}, {put_len, static_cast<slength>(ZQL_DAE_MAX)}, {put_len, 1}},
       EC_ZQL_STR_TRUNC_ERROR},
      {"param data while a parameter waits for data",
       false,
       {{param, 0}, {param, 0}},
       EC_ZQL_INVALID_FUNC_SEQUENCE},
  };
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.name);
    id_len = c.int_at_exec ? kAtExec : 4;
    v_len = c.int_at_exec ? 4 : kAtExec;
    memcpy(token, "abc", 4);
    ASSERT_EQ(zql_exec(st_), DSQL_NEED_DATA) << code();
    sdint4 rc = 0;
    for (const step &s : c.steps) {
      dpointer at = nullptr;
      switch (s.o) {
        case param:
          rc = zql_param_data(st_, &at);
          break;
        case put:
          rc = zql_put_data(st_, (dpointer) "abc", s.len);
          break;
        case put_null:
          rc = zql_put_data(st_, nullptr, DSQL_NULL_DATA);
          break;
        case put_nodata5:
          rc = zql_put_data(st_, nullptr, s.len);
          break;
        case put_len:
          rc = zql_put_data(st_, (dpointer)(s.len > 4 ? big.data() : "abcd"), s.len);
          break;
      }
    }
    EXPECT_EQ(rc, DSQL_ERROR);
    EXPECT_EQ(code(), c.code);
    dpointer at = nullptr;
    if (!c.ends) {
      EXPECT_EQ(zql_param_data(st_, &at), DSQL_NEED_DATA);
      EXPECT_EQ(at, token);
      continue;
    }
    // Failed: every further call is out of sequence.
    EXPECT_EQ(zql_put_data(st_, (dpointer) "x", 1), DSQL_ERROR);
    EXPECT_EQ(code(), EC_ZQL_INVALID_FUNC_SEQUENCE);
    EXPECT_EQ(zql_param_data(st_, &at), DSQL_ERROR);
    EXPECT_EQ(code(), EC_ZQL_INVALID_FUNC_SEQUENCE);
  }
  // Nothing was inserted, and the statement still executes.
  EXPECT_TRUE(rows().empty());
  id_len = 4;
  v_len = 3;
  ASSERT_EQ(zql_exec(st_), 0) << code();
  EXPECT_EQ(rows(), (std::vector<std::string>{"1|abc|NULL"}));
  // Without an execution neither call has anything to work on.
  dpointer at = nullptr;
  dhstmt *other = nullptr;
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_STMT, con_, (dhandle *)&other), 0);
  EXPECT_EQ(zql_param_data(other, &at), DSQL_ERROR);
  EXPECT_EQ(zql_get_diag_nth_rec(&other->diag, 1)->code, EC_ZQL_INVALID_FUNC_SEQUENCE);
  EXPECT_EQ(zql_put_data(other, (dpointer) "x", 1), DSQL_ERROR);
  EXPECT_EQ(zql_get_diag_nth_rec(&other->diag, 1)->code, EC_ZQL_INVALID_FUNC_SEQUENCE);
  zql_free_handle(DSQL_HANDLE_STMT, other);
}

}  // namespace

namespace {

// A CLOB of two-byte characters in pieces that end inside a character: the
// bytes of a cut character wait for the next piece, so that every message
// carries whole characters, and the value arrives whole.
TEST_F(Dae, ClobPiecesCutInsideCharacters) {
  serve();
  std::string text;
  for (size_t i = 0; text.size() < 11u * 1024 * 1024; i++)
    text += i % 7 == 0 ? "a" : "\xc3\xa9";  // é
  run("CREATE TABLE c(id INT, v CLOB)");
  prepare("INSERT INTO c(id, v) VALUES(?, ?)");
  sdint4 id = 3;
  slength id_len = 4, v_len = kAtExec;
  char token = 0;
  ASSERT_EQ(zql_bind_param(st_, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &id, 4, &id_len),
            0);
  ASSERT_EQ(
      zql_bind_param(st_, 2, RAZA_PARAM_INPUT, RAZA_C_NCHAR, RAZA_CLOB, 0, 0, &token, 0, &v_len),
      0);
  ASSERT_EQ(zql_exec(st_), DSQL_NEED_DATA) << code();
  dpointer at = nullptr;
  ASSERT_EQ(zql_param_data(st_, &at), DSQL_NEED_DATA) << code();
  const size_t piece = (1u << 20) + 1;  // odd: most pieces end inside a character
  for (size_t off = 0; off < text.size(); off += piece) {
    const size_t n = std::min(piece, text.size() - off);
    ASSERT_EQ(zql_put_data(st_, &text[off], (slength)n), 0) << off << ": " << code();
  }
  ASSERT_EQ(zql_param_data(st_, &at), 0) << code();
  EXPECT_GT(srv_->count(CMD_PUT_DATA2), 0u);
  const std::vector<udbyte> got = blob_of(db_, "SELECT CAST(v AS BLOB) FROM c");
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(std::string(got.begin(), got.end()) == text);
}

// Below protocol level 10 the server takes put-data for the message's own
// rows: the rows already built go first as an execution of their own, and
// a failure after LOB data went ahead asks the server to release it.
TEST_F(Dae, OldLevelSendsTheRowsBeforeAndReleasesOnFailure) {
  serve(9);
  prepare("INSERT INTO t(id, b) VALUES(?, ?)");
  sdint4 ids[2] = {1, 2};
  slength id_len[2] = {4, 4}, b_len[2] = {kAtExec, kAtExec};
  char token[2] = {};
  ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_PARAMSET_SIZE, (dpointer)2, 0), 0);
  ASSERT_EQ(zql_bind_param(st_, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, ids, 4, id_len),
            0);
  ASSERT_EQ(
      zql_bind_param(st_, 2, RAZA_PARAM_INPUT, RAZA_C_BINARY, RAZA_BLOB, 0, 0, token, 1, b_len), 0);
  const std::vector<udbyte> big(ZQL_DAE_MAX + 4096, 0x5A);
  const size_t execs = srv_->count(CMD_EXECUTE) + srv_->count(CMD_EXECUTE2);
  ASSERT_EQ(zql_exec(st_), DSQL_NEED_DATA) << code();
  dpointer at = nullptr;
  ASSERT_EQ(zql_param_data(st_, &at), DSQL_NEED_DATA);
  ASSERT_EQ(zql_put_data(st_, (dpointer) "\x01\x02", 2), 0) << code();
  ASSERT_EQ(zql_param_data(st_, &at), DSQL_NEED_DATA) << code();
  EXPECT_EQ(at, &token[1]);
  ASSERT_EQ(zql_put_data(st_, (dpointer)big.data(), (slength)big.size()), 0) << code();
  // Row 1 went as an execution of its own before the LOB data.
  EXPECT_EQ(srv_->count(CMD_EXECUTE) + srv_->count(CMD_EXECUTE2), execs + 1);
  ASSERT_EQ(zql_param_data(st_, &at), 0) << code();
  EXPECT_EQ(rows("SELECT id, hex(b) FROM t WHERE id = 1"), (std::vector<std::string>{"1|0102"}));
  EXPECT_TRUE(blob_of(db_, "SELECT b FROM t WHERE id = 2") == big);

  // Streamed, then NULL: refused, and the data sent is released.
  ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_PARAMSET_SIZE, (dpointer)1, 0), 0);
  ASSERT_EQ(zql_exec(st_), DSQL_NEED_DATA) << code();
  ASSERT_EQ(zql_param_data(st_, &at), DSQL_NEED_DATA);
  ASSERT_EQ(zql_put_data(st_, (dpointer)big.data(), (slength)big.size()), 0) << code();
  EXPECT_EQ(srv_->count(CMD_CLEAR_BLOB), 0u);
  EXPECT_EQ(zql_put_data(st_, nullptr, DSQL_NULL_DATA), DSQL_ERROR);
  EXPECT_EQ(code(), EC_ZQL_CONCAT_NULL);
  EXPECT_EQ(srv_->count(CMD_CLEAR_BLOB), 1u);
  EXPECT_EQ(rows("SELECT count(*) FROM t"), (std::vector<std::string>{"2"}));
}

// A length beyond 32 bits is refused with a warning and puts nothing; the
// sequence goes on.
TEST_F(Dae, LengthBeyondThirtyTwoBits) {
  serve();
  prepare("INSERT INTO t(id, v) VALUES(?, ?)");
  sdint4 id = 4;
  char token[4] = {};
  slength id_len = 4, v_len = kAtExec;
  ASSERT_EQ(zql_bind_param(st_, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &id, 4, &id_len),
            0);
  ASSERT_EQ(zql_bind_param(st_, 2, RAZA_PARAM_INPUT, RAZA_C_NCHAR, RAZA_VARCHAR, 100, 0, token, 4,
                           &v_len),
            0);
  ASSERT_EQ(zql_exec(st_), DSQL_NEED_DATA) << code();
  dpointer at = nullptr;
  ASSERT_EQ(zql_param_data(st_, &at), DSQL_NEED_DATA);
  EXPECT_EQ(zql_put_data(st_, (dpointer) "x", (slength)0x80000000ll), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(code(), EC_ZQL_LOB_TOO_LONG);
  EXPECT_EQ(zql_put_data(st_, (dpointer) "ok", 2), 0) << code();
  ASSERT_EQ(zql_param_data(st_, &at), 0) << code();
  EXPECT_EQ(rows(), (std::vector<std::string>{"4|ok|NULL"}));
}

// A LOB value of the application's buffer longer than a row takes (16,384
// bytes) goes ahead of the execution through the same transfer; one of
// 16,384 stays in the row.
TEST_F(Dae, LongLobOfTheBufferGoesAhead) {
  serve();
  std::vector<udbyte> data(100000);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<udbyte>(i * 7);
  prepare("INSERT INTO t(id, b) VALUES(?, ?)");
  sdint4 id = 0;
  slength id_len = 4, b_len = 0;
  ASSERT_EQ(zql_bind_param(st_, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &id, 4, &id_len),
            0);
  ASSERT_EQ(zql_bind_param(st_, 2, RAZA_PARAM_INPUT, RAZA_C_BINARY, RAZA_BLOB, 0, 0, data.data(),
                           (slength)data.size(), &b_len),
            0);
  const struct {
    sdint4 id;
    slength len;
    size_t puts;
  } cases[] = {{5, 100000, 1}, {6, 16385, 1}, {7, 16384, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.len);
    id = c.id;
    b_len = c.len;
    const size_t before = srv_->count(CMD_PUT_DATA2);
    EXPECT_EQ(zql_exec(st_), 0) << code();
    EXPECT_EQ(srv_->count(CMD_PUT_DATA2) - before, c.puts);
    const std::string q = "SELECT b FROM t WHERE id = " + std::to_string(c.id);
    EXPECT_TRUE(blob_of(db_, q.c_str()) == std::vector<udbyte>(data.begin(), data.begin() + c.len));
  }
}

// At protocol level 9 LOB values sent ahead by put-data belong to their
// message alone: with one per row, every row of an array but the last is an
// execution of its own, through the exchange; a row that fails after its
// LOB went ahead has the server drop it.
TEST_F(Dae, LobsSentAheadSplitTheArray) {
  serve(9);
  prepare("INSERT INTO t(b, id) VALUES(?, ?)");
  std::vector<udbyte> data(3 * 20000);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<udbyte>(i * 13);
  char ids[3][4] = {"1", "2", "3"};
  slength b_len[3] = {20000, 20000, 20000}, id_len[3] = {DSQL_NTS, DSQL_NTS, DSQL_NTS};
  ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_PARAMSET_SIZE, (dpointer)3, 0), 0);
  ASSERT_EQ(zql_bind_param(st_, 1, RAZA_PARAM_INPUT, RAZA_C_BINARY, RAZA_BLOB, 0, 0, data.data(),
                           20000, b_len),
            0);
  ASSERT_EQ(zql_bind_param(st_, 2, RAZA_PARAM_INPUT, RAZA_C_NCHAR, RAZA_INT, 0, 0, ids, 4, id_len),
            0);
  const size_t execs = srv_->count(CMD_EXECUTE) + srv_->count(CMD_EXECUTE2);
  EXPECT_EQ(zql_exec(st_), 0) << code();
  EXPECT_EQ(srv_->count(CMD_EXECUTE) + srv_->count(CMD_EXECUTE2) - execs, 3u);
  EXPECT_EQ(srv_->count(CMD_CLEAR_BLOB), 0u);
  EXPECT_EQ(rows("SELECT id, length(b) FROM t ORDER BY id"),
            (std::vector<std::string>{"1|20000", "2|20000", "3|20000"}));
  for (int k = 0; k < 3; k++) {
    const std::string q = "SELECT b FROM t WHERE id = " + std::to_string(k + 1);
    EXPECT_TRUE(blob_of(db_, q.c_str()) ==
                std::vector<udbyte>(data.begin() + k * 20000, data.begin() + (k + 1) * 20000))
        << k;
  }
  // One row whose id does not read after its LOB went ahead.
  ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_PARAMSET_SIZE, (dpointer)1, 0), 0);
  strcpy(ids[0], "x");
  EXPECT_EQ(zql_exec(st_), DSQL_ERROR);
  EXPECT_EQ(code(), EC_ZQL_INVALID_CONVERT_STR);
  EXPECT_EQ(srv_->count(CMD_CLEAR_BLOB), 1u);
  EXPECT_EQ(rows("SELECT count(*) FROM t"), (std::vector<std::string>{"3"}));
}

// A bulk add whose bound column is sent at execution: both calls work on
// the operation's own statement, row after row, and the operation goes on
// after each row's data.
TEST_F(Dae, BulkAddWaitsForData) {
  serve();
  run("INSERT INTO t(id) VALUES (1), (2)");
  sdint4 id[2] = {0, 0};
  slength lid[2] = {0, 0};
  udint2 status[2] = {9, 9};
  ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_ROW_ARRAY_SIZE, (dpointer)2, 0), 0);
  ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_ROW_STATUS_PTR, (dpointer)status, 0), 0);
  ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_SLONG, id, 4, lid), 0);
  run("SELECT id FROM t ORDER BY id");
  ulength n = 0;
  ASSERT_EQ(zql_fetch(st_, &n), 0) << code();
  ASSERT_EQ(n, 2u);
  lid[0] = lid[1] = kAtExec;
  ASSERT_EQ(zql_bulk_operation(st_, RAZA_ADD), DSQL_NEED_DATA) << code();
  for (int row = 0; row < 2; row++) {
    dpointer at = nullptr;
    ASSERT_EQ(zql_param_data(st_, &at), DSQL_NEED_DATA) << row << ": " << code();
    EXPECT_EQ(at, &id[row]);
    sdint4 v = 70 + row;
    ASSERT_EQ(zql_put_data(st_, &v, 4), 0) << code();
  }
  dpointer at = nullptr;
  ASSERT_EQ(zql_param_data(st_, &at), 0) << code();
  EXPECT_EQ(status[0], 4);
  EXPECT_EQ(status[1], 4);
  ASSERT_EQ(zql_close_cursor(st_), 0);
  EXPECT_EQ(rows("SELECT id FROM t ORDER BY id"), (std::vector<std::string>{"1", "2", "70", "71"}));
}

// Streamed output parameters of an execution: each one's buffer with 101,
// then 0; without the pending flag the walk is out of sequence.
TEST(DaeOut, StreamedOutputParameters) {
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  ASSERT_EQ(zql_alloc_env(&env), 0);
  ASSERT_EQ(zql_alloc_con(env, &con), 0);
  ASSERT_EQ(zql_alloc_stmt_shell(con, &st), 0);
  char bufs[4][8];
  const sdint2 kinds[4] = {RAZA_PARAM_OUTPUT_STREAM, RAZA_PARAM_INPUT,
                           RAZA_PARAM_INPUT_OUTPUT_STREAM, RAZA_PARAM_OUTPUT_STREAM};
  ASSERT_EQ(zql_set_desc_count(st->desc.ipd, 4), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_set_desc_count(st->desc.cur_apd, 4), EC_ZQL_SUCCESS);
  for (udint4 k = 1; k <= 4; k++) {
    zql_desc_ipd_rec(st->desc.ipd, k)->bind_param_type = kinds[k - 1];
    ad_rec *a = zql_desc_ad_rec(st->desc.cur_apd, k);
    a->bound = k != 4;  // the last one is not bound: passed over
    a->data_ptr = bufs[k - 1];
  }
  st->exec.stream_out = 1;
  dpointer at = nullptr;
  EXPECT_EQ(zql_param_data_inner(st, &at), DSQL_ERROR);
  EXPECT_EQ(zql_get_diag_nth_rec(&st->diag, 1)->code, EC_ZQL_INVALID_FUNC_SEQUENCE);
  st->st.out_data_pending = 1;
  EXPECT_EQ(zql_param_data_inner(st, &at), DSQL_PARAM_DATA_AVAILABLE);
  EXPECT_EQ(at, bufs[0]);
  EXPECT_EQ(zql_param_data_inner(st, &at), DSQL_PARAM_DATA_AVAILABLE);
  EXPECT_EQ(at, bufs[2]);
  EXPECT_EQ(zql_param_data_inner(st, &at), 0);
  EXPECT_EQ(st->st.out_data_pending, 0);
  EXPECT_EQ(st->st.cur_out_param, -1);
  zql_free_stmt_inner(st, 0);
  EXPECT_EQ(zql_free_con(con), 0);
  EXPECT_EQ(zql_free_env(env), 0);
  while (zql_init_count() > 0) zql_deinit();
}

}  // namespace
