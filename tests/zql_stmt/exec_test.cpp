// Prepare and execute through the exported calls only, against the test
// server in engine mode: the statements run on an SQLite file that the
// tests read back directly, and the server counts the requests it got and
// plays the scripted faults (errors to retry, slow replies, a lost
// connection).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/engine_session.h"
#include "tests/support/env.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "tools/testsrv/engine.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/stmt/zql_exec.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

sdbyte *S(const char *s) { return (sdbyte *)s; }

// One value per row, the columns joined by '|'.
std::vector<std::string> rows_of(const std::string &db, const char *sql) {
  std::vector<std::string> out;
  sqlite3 *h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *q = nullptr;
    if (sqlite3_prepare_v2(h, sql, -1, &q, nullptr) == SQLITE_OK) {
      while (sqlite3_step(q) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(q); c++) {
          const unsigned char *t = sqlite3_column_text(q, c);
          row += (c ? "|" : "") + std::string(t ? (const char *)t : "NULL");
        }
        out.push_back(row);
      }
    } else {
      ADD_FAILURE() << sqlite3_errmsg(h);
    }
    sqlite3_finalize(q);
  }
  sqlite3_close(h);
  return out;
}

struct Diag {
  sdint4 count = 0;
  sdint4 code = 0;  // the first record's
  std::string text;
};

class Exec : public testsupport::EngineSession {
 protected:
  Exec() : EngineSession("exec.db") {}
  // conf: lines of the service file; servers: engine servers on one file.
  void start(const std::string &conf = "", int servers = 1) {
    std::string addrs;
    for (int i = 0; i < servers; i++) {
      zqltestsrv::config c;
      c.engine = true;
      c.db_path = db_;
      servers_.push_back(std::make_unique<zqltestsrv::server>(c));
      ASSERT_TRUE(servers_.back()->start()) << servers_.back()->start_error();
      addrs +=
          (i ? ", " : "") + servers_.back()->host() + ":" + std::to_string(servers_.back()->port());
    }
    ASSERT_TRUE(testsupport::write_file(dir_ / "kx_svc.conf", conf + "PAIR = (" + addrs + ")\n"));
    connect("PAIR");
  }
  void stop_server() override { servers_.clear(); }

  zqltestsrv::server &srv(size_t i = 0) { return *servers_[i]; }
  size_t sent(udint2 cmd, size_t i = 0) { return servers_[i]->count(cmd); }
  Diag diag(dhstmt *s = nullptr) {
    s = s ? s : st_;
    Diag d;
    slength n = 0;
    zql_get_diag_field(DSQL_HANDLE_STMT, s, 0, RAZA_DIAG_NUMBER, &d.count, 4, &n);
    sdbyte msg[512] = {0};
    sdint2 len = 0;
    if (zql_get_diag_rec(DSQL_HANDLE_STMT, s, 1, &d.code, msg, sizeof msg, &len) == 0)
      d.text = (const char *)msg;
    return d;
  }
  sdint4 direct(const char *sql) { return zql_exec_direct(st_, S(sql)); }
  void make_table() {
    ASSERT_EQ(direct("CREATE TABLE item(id INT PRIMARY KEY, name VARCHAR(20) NOT NULL, "
                     "price DOUBLE)"),
              0)
        << diag().text;
  }
  std::vector<std::string> table() {
    return rows_of(db_, "SELECT id, name, price FROM item ORDER BY id");
  }

  // n rows of (id, name, price) bound column-wise: ids from first.
  struct Rows {
    std::vector<sdint4> id;
    std::vector<slength> id_len;
    std::vector<char> name;
    std::vector<slength> name_len;
    std::vector<double> price;
    std::vector<slength> price_len;
    std::vector<udint2> status;
    ulength processed = 0;
  };
  static constexpr slength kName = 20;
  void bind_rows(Rows &r, size_t n, sdint4 first) {
    r.id.resize(n);
    r.id_len.assign(n, 4);
    r.name.assign(n * kName, 0);
    r.name_len.assign(n, DSQL_NTS);
    r.price.resize(n);
    r.price_len.assign(n, 8);
    r.status.assign(n, 0xEEEE);
    for (size_t i = 0; i < n; i++) {
      r.id[i] = first + static_cast<sdint4>(i);
      const std::string nm = "n" + std::to_string(i);
      memcpy(&r.name[i * kName], nm.c_str(), nm.size() + 1);
      r.price[i] = static_cast<double>(i) / 4;
    }
    ASSERT_EQ(zql_bind_param(st_, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, r.id.data(), 4,
                             r.id_len.data()),
              0);
    ASSERT_EQ(zql_bind_param(st_, 2, RAZA_PARAM_INPUT, RAZA_C_CHAR, RAZA_VARCHAR, kName, 0,
                             r.name.data(), kName, r.name_len.data()),
              0);
    ASSERT_EQ(zql_bind_param(st_, 3, RAZA_PARAM_INPUT, RAZA_C_DOUBLE, RAZA_DOUBLE, 0, 0,
                             r.price.data(), 8, r.price_len.data()),
              0);
    ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_PARAMSET_SIZE, (dpointer)n, 0), 0);
    ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_PARAM_STATUS_PTR, r.status.data(), 0), 0);
    ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_PARAMS_PROCESSED_PTR, &r.processed, 0), 0);
  }

  const std::string db_ = db_path();
  std::vector<std::unique_ptr<zqltestsrv::server>> servers_;
};

constexpr const char *kInsert = "INSERT INTO item(id, name, price) VALUES (?, ?, ?)";

TEST_F(Exec, DirectExecutionOfDdlAndDml) {
  start();
  make_table();
  EXPECT_EQ(sent(CMD_STMT_ALLOCATE), 1u);  // at the first request of the statement
  EXPECT_EQ(direct("INSERT INTO item VALUES (1, 'apple', 2.5)"), 0) << diag().text;
  EXPECT_EQ(direct("INSERT INTO item VALUES (2, 'pear', 0.5)"), 0);
  EXPECT_EQ(direct("UPDATE item SET price = price * 2 WHERE id = 2"), 0);
  EXPECT_EQ(direct("DELETE FROM item WHERE id = 1"), 0);
  EXPECT_EQ(table(), (std::vector<std::string>{"2|pear|1.0"}));
  // Each a prepare-and-execute request, none an execute request.
  EXPECT_EQ(sent(CMD_PREPARE), 5u);
  EXPECT_EQ(sent(CMD_EXECUTE2), 0u);
  EXPECT_EQ(sent(CMD_STMT_ALLOCATE), 1u);

  // A directly executed statement is not prepared.
  EXPECT_EQ(zql_exec(st_), -1);
  EXPECT_EQ(diag().code, -70026);

  // A server error comes back with its code and text.
  EXPECT_EQ(direct("INSERT INTO item VALUES (2, 'again', 0)"), -1);
  Diag d = diag();
  EXPECT_EQ(d.count, 1);
  EXPECT_EQ(d.code, zqltestsrv::kEngineErrBase - SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(d.text, "UNIQUE constraint failed: item.id");
}

TEST_F(Exec, PreparedInsertOfAThousandRows) {
  start();
  make_table();
  ASSERT_EQ(zql_prepare(st_, S(kInsert)), 0) << diag().text;
  udint2 np = 0;
  EXPECT_EQ(zql_number_params(st_, &np), 0);
  EXPECT_EQ(np, 3);
  Rows r;
  bind_rows(r, 1000, 1);
  ASSERT_EQ(zql_exec(st_), 0) << diag().text;
  EXPECT_EQ(r.processed, 1000u);
  EXPECT_EQ(std::count(r.status.begin(), r.status.end(), 0), 1000);
  EXPECT_EQ(sent(CMD_EXECUTE2), 1u);  // the whole array in one message
  auto t = table();
  ASSERT_EQ(t.size(), 1000u);
  EXPECT_EQ(t[0], "1|n0|0.0");
  EXPECT_EQ(t[499], "500|n499|124.75");
  EXPECT_EQ(t[999], "1000|n999|249.75");

  // The same prepared statement again, with other values.
  bind_rows(r, 3, 2001);
  ASSERT_EQ(zql_exec(st_), 0) << diag().text;
  EXPECT_EQ(r.processed, 3u);
  EXPECT_EQ(table().size(), 1003u);
  EXPECT_EQ(sent(CMD_PREPARE), 2u);  // the CREATE TABLE and the one prepare
}

TEST_F(Exec, AFailingRowUndoesTheArray) {
  start();
  make_table();
  ASSERT_EQ(zql_prepare(st_, S(kInsert)), 0);
  Rows r;
  bind_rows(r, 9, 1);
  r.id[4] = 2;  // row 5 repeats row 2's key
  EXPECT_EQ(zql_exec(st_), -1);
  Diag d = diag();
  EXPECT_EQ(d.count, 1);
  EXPECT_EQ(d.code, zqltestsrv::kEngineErrBase - SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(d.text, "UNIQUE constraint failed: item.id");
  EXPECT_TRUE(table().empty());
  // The statement stays prepared and runs once the key is fixed.
  r.id[4] = 5;
  EXPECT_EQ(zql_exec(st_), 0) << diag().text;
  EXPECT_EQ(table().size(), 9u);
}

// A failing array names its rows: each record carries the row it is about,
// the status array tells the rows the server skipped (5) from the rows it
// undid with the whole execution (7), and the table holds what was kept.
TEST_F(Exec, FailingRowsAreNamed) {
  struct Case {
    const char *name;
    std::vector<size_t> dup;  // rows (from 1) that repeat row 1's key
    udbyte ign;
    udint4 max;
    sdint4 rc;
    std::vector<sdint8> rec_rows;  // the rows of the records, in order
    ulength processed;
  };
  const Case cases[] = {
      {"stops at the row", {5}, 0, 0, -1, {5}, 5},
      {"stops at the first of several", {3, 5, 7}, 0, 0, -1, {3}, 3},
      {"skips the row", {5}, 1, 0, 1, {5}, 10},
      {"skips up to the maximum", {3, 5, 7}, 1, 3, 1, {3, 5, 7}, 10},
      {"one past the maximum undoes all", {3, 5, 7}, 1, 2, -1, {7, 3, 5}, 7},
  };
  start();
  make_table();
  ASSERT_EQ(zql_prepare(st_, S(kInsert)), 0);
  const sdint4 dup_code = zqltestsrv::kEngineErrBase - SQLITE_CONSTRAINT_PRIMARYKEY;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(direct("DELETE FROM item"), 0);
    ASSERT_EQ(zql_prepare(st_, S(kInsert)), 0);
    ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_IGN_BP_ERR, (dpointer)(uintptr_t)c.ign, 0), 0);
    ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_BP_MAX_ERRS, (dpointer)(uintptr_t)c.max, 0), 0);
    Rows r;
    bind_rows(r, 10, 1);
    for (size_t d : c.dup) r.id[d - 1] = 1;
    EXPECT_EQ(zql_exec(st_), c.rc);
    Diag d = diag();
    ASSERT_EQ(d.count, static_cast<sdint4>(c.rec_rows.size()));
    for (size_t i = 0; i < c.rec_rows.size(); i++) {
      sdint8 row = 0;
      sdint4 code = 0;
      slength n = 0;
      const sdint2 rec = static_cast<sdint2>(i + 1);
      EXPECT_EQ(zql_get_diag_field(DSQL_HANDLE_STMT, st_, rec, RAZA_DIAG_ROW_NUMBER, &row, 8, &n),
                0);
      EXPECT_EQ(row, c.rec_rows[i]) << "record " << rec;
      EXPECT_EQ(zql_get_diag_field(DSQL_HANDLE_STMT, st_, rec, RAZA_DIAG_ERROR_CODE, &code, 4, &n),
                0);
      EXPECT_EQ(code, dup_code);
    }
    EXPECT_EQ(d.text, "UNIQUE constraint failed: item.id");
    EXPECT_EQ(r.processed, c.processed);
    // What the table holds decides every status.
    const std::vector<std::string> kept = table();
    std::vector<std::string> want_rows;
    for (size_t i = 0; i < 10; i++) {
      const bool dup = std::find(c.dup.begin(), c.dup.end(), i + 1) != c.dup.end();
      const bool failed = dup && (c.ign || i + 1 == c.dup[0]);
      const udint2 want = c.rc < 0 ? (failed && i < c.processed ? 5 : 7) : (dup ? 5 : 0);
      EXPECT_EQ(r.status[i], want) << "row " << i + 1;
      if (c.rc >= 0 && !dup) want_rows.push_back(std::to_string(i + 1));
    }
    std::vector<std::string> ids;
    for (const std::string &k : kept) ids.push_back(k.substr(0, k.find('|')));
    std::sort(ids.begin(), ids.end(), [](const std::string &a, const std::string &b) {
      return std::stoi(a) < std::stoi(b);
    });
    EXPECT_EQ(ids, want_rows);
  }
}

// A character column declared with a length refuses a longer value, counted
// in characters, whether the value comes as text or bound; an update too.
TEST_F(Exec, DeclaredLengthsAreKept) {
  start();
  ASSERT_EQ(direct("CREATE TABLE v(id INT, s VARCHAR(5), c CHAR(3), free VARCHAR)"), 0)
      << diag().text;
  ASSERT_EQ(direct("CREATE TABLE w(d DEC(5,2))"), 0) << diag().text;
  const sdint4 refused = zqltestsrv::kEngineErrBase - SQLITE_CONSTRAINT_TRIGGER;
  struct Case {
    const char *sql;
    sdint4 rc;
    const char *text;
  };
  const Case cases[] = {
      {"INSERT INTO v VALUES (1, 'abcde', 'xyz', 'no limit at all here')", 0, ""},
      {"INSERT INTO v VALUES (2, '\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9', 'x', NULL)", 0, ""},
      {"INSERT INTO v VALUES (3, 'abcdefghij', 'x', NULL)", -1,
       "value too long for column v.s (VARCHAR(5): at most 5 characters)"},
      {"INSERT INTO v VALUES (4, 'a', 'wxyz', NULL)", -1,
       "value too long for column v.c (CHAR(3): at most 3 characters)"},
      {"UPDATE v SET s = s || 'f' WHERE id = 1", -1,
       "value too long for column v.s (VARCHAR(5): at most 5 characters)"},
      {"UPDATE v SET c = 'ab' WHERE id = 1", 0, ""},
      {"INSERT INTO w VALUES (-999.99)", 0, ""},
      {"INSERT INTO w VALUES (1000)", -1, "value out of range for column w.d (DEC(5,2))"},
      {"UPDATE w SET d = -1000.5", -1, "value out of range for column w.d (DEC(5,2))"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(direct(c.sql), c.rc);
    if (c.rc == 0) continue;
    Diag d = diag();
    EXPECT_EQ(d.code, refused);
    EXPECT_EQ(d.text, c.text);
  }
  EXPECT_EQ(
      rows_of(db_, "SELECT id, s, c FROM v ORDER BY id"),
      (std::vector<std::string>{"1|abcde|ab", "2|\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9|x"}));

  // Bound: the array stops at the long value's row.
  ASSERT_EQ(zql_prepare(st_, S("INSERT INTO v(id, s) VALUES (?, ?)")), 0);
  sdint4 ids[3] = {10, 11, 12};
  char names[3][16] = {"ok", "much too long", "fine"};
  slength lens[3] = {DSQL_NTS, DSQL_NTS, DSQL_NTS}, id_lens[3] = {4, 4, 4};
  ASSERT_EQ(zql_bind_param(st_, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, ids, 4, id_lens),
            0);
  ASSERT_EQ(
      zql_bind_param(st_, 2, RAZA_PARAM_INPUT, RAZA_C_CHAR, RAZA_VARCHAR, 20, 0, names, 16, lens),
      0);
  ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_PARAMSET_SIZE, (dpointer)3, 0), 0);
  EXPECT_EQ(zql_exec(st_), -1);
  EXPECT_EQ(diag().code, refused);
  sdint8 row = 0;
  slength n = 0;
  EXPECT_EQ(zql_get_diag_field(DSQL_HANDLE_STMT, st_, 1, RAZA_DIAG_ROW_NUMBER, &row, 8, &n), 0);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(rows_of(db_, "SELECT count(*) FROM v").at(0), "2");
}

// -3934 and -3887 are sent again, five times at most, and only the last
// answer's record stays.
TEST_F(Exec, RetriedServerErrors) {
  start();
  make_table();
  ASSERT_EQ(zql_prepare(st_, S(kInsert)), 0);
  Rows r;
  bind_rows(r, 2, 1);
  struct Case {
    sdint4 code;
    int fails;
    sdint4 result;
    size_t sends;
  } cases[] = {
      {-3934, 1, 0, 2}, {-3887, 5, 0, 6}, {-3934, 6, -1, 6}, {-3887, 9, -1, 6}, {-6602, 1, -1, 1},
  };
  sdint4 id = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " x" + std::to_string(c.fails));
    for (size_t i = 0; i < 2; i++) r.id[i] = id++;
    const size_t before = sent(CMD_EXECUTE2);
    zqltestsrv::stmt_faults f;
    f.fail_next = c.fails;
    f.fail_code = c.code;
    srv().script(f);
    EXPECT_EQ(zql_exec(st_), c.result);
    EXPECT_EQ(sent(CMD_EXECUTE2) - before, c.sends);
    Diag d = diag();
    EXPECT_EQ(d.count, c.result == 0 ? 0 : 1);
    if (c.result != 0) {
      EXPECT_EQ(d.code, c.code);
      EXPECT_EQ(d.text, zqltestsrv::fault_text(c.code));
    }
    srv().script({});
  }
  // Only the executions that got through are in the table.
  EXPECT_EQ(table().size(), 4u);

  // A direct execution retries its prepare-and-execute request the same way.
  const size_t before = sent(CMD_PREPARE);
  zqltestsrv::stmt_faults f;
  f.fail_next = 3;
  srv().script(f);
  ASSERT_EQ(zql_unbind_params(st_), 0);
  EXPECT_EQ(direct("DELETE FROM item"), 0) << diag().text;
  EXPECT_EQ(sent(CMD_PREPARE) - before, 4u);
  EXPECT_TRUE(table().empty());
}

TEST_F(Exec, LostConnection) {
  start();
  make_table();
  ASSERT_EQ(zql_prepare(st_, S(kInsert)), 0);
  Rows r;
  bind_rows(r, 1, 1);
  zqltestsrv::stmt_faults f;
  f.drop_cmd = CMD_EXECUTE2;
  srv().script(f);
  EXPECT_EQ(zql_exec(st_), -1);
  Diag d = diag();
  EXPECT_EQ(d.count, 1);
  EXPECT_EQ(d.code, -70019);
  // The connection is gone: later requests fail the same way.
  EXPECT_EQ(direct("DELETE FROM item"), -1);
  EXPECT_EQ(diag().code, -70019);
}

TEST_F(Exec, RefusedCalls) {
  start();
  make_table();
  // Null texts.
  EXPECT_EQ(zql_prepare(st_, nullptr), -1);
  EXPECT_EQ(diag().code, -70023);
  EXPECT_EQ(zql_prepare2(st_, nullptr), -1);
  EXPECT_EQ(diag().code, -70023);
  EXPECT_EQ(zql_exec_direct(st_, nullptr), -1);
  EXPECT_EQ(diag().code, -70023);
  // A statement never prepared.
  dhstmt *fresh = nullptr;
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_STMT, con_, (dhandle *)&fresh), 0);
  EXPECT_EQ(zql_exec(fresh), -1);
  EXPECT_EQ(diag(fresh).code, -70026);
  EXPECT_EQ(zql_desc_param(fresh, 1, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(diag(fresh).code, -70026);
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_STMT, fresh), 0);
  // A bound parameter the statement does not have.
  ASSERT_EQ(zql_prepare(st_, S("DELETE FROM item WHERE id = ?")), 0);
  EXPECT_EQ(zql_exec(st_), -1);
  EXPECT_EQ(diag().code, -70039);
  // The server refuses the text: the record is the server's.
  EXPECT_EQ(zql_prepare(st_, S("INSERT INTO nowhere VALUES (1)")), -1);
  EXPECT_EQ(diag().code, zqltestsrv::kEngineErrBase - SQLITE_ERROR);
  EXPECT_EQ(diag().text, "no such table: nowhere");
  EXPECT_EQ(zql_exec(st_), -1);  // and the statement is not prepared
  EXPECT_EQ(diag().code, -70026);
  // An open cursor (no call opens one yet: the flag is set by hand).
  st_->st.cursor_open = 1;
  EXPECT_EQ(zql_prepare(st_, S("DELETE FROM item")), -1);
  EXPECT_EQ(diag().code, -70027);
  EXPECT_EQ(zql_exec_direct(st_, S("DELETE FROM item")), -1);
  EXPECT_EQ(diag().code, -70027);
  st_->st.cursor_open = 0;
  // Invalid handles: -2 and nothing recorded.
  EXPECT_EQ(zql_prepare(nullptr, S("x")), -2);
  EXPECT_EQ(zql_prepare2(nullptr, S("x")), -2);
  EXPECT_EQ(zql_exec(nullptr), -2);
  EXPECT_EQ(zql_exec_direct(nullptr, S("x")), -2);
  EXPECT_EQ(zql_desc_param(nullptr, 1, nullptr, nullptr, nullptr, nullptr), -2);
  EXPECT_EQ(zql_exec((dhstmt *)con_), -2);
}

// Bound parameters turn a direct execution into a prepare and an execution,
// and leave the statement prepared.
TEST_F(Exec, DirectExecutionWithBoundParameters) {
  start();
  make_table();
  Rows r;
  bind_rows(r, 4, 10);
  const size_t prepares = sent(CMD_PREPARE);
  ASSERT_EQ(direct(kInsert), 0) << diag().text;
  EXPECT_EQ(sent(CMD_PREPARE) - prepares, 1u);
  EXPECT_EQ(sent(CMD_EXECUTE2), 1u);
  EXPECT_EQ(r.processed, 4u);
  for (auto &id : r.id) id += 100;
  EXPECT_EQ(zql_exec(st_), 0) << diag().text;
  EXPECT_EQ(table().size(), 8u);
}

TEST_F(Exec, DescribeParameter) {
  start();
  make_table();
  ASSERT_EQ(zql_prepare(st_, S("UPDATE item SET name = ? WHERE id = ?")), 0);
  sdint2 type = -1, digits = -1, nullable = -1;
  ulength size = 99;
  EXPECT_EQ(zql_desc_param(st_, 2, &type, &size, &digits, &nullable), 0) << diag().text;
  EXPECT_EQ(nullable, 1);  // the engine does not type its parameters
  EXPECT_EQ(zql_desc_param(st_, 1, nullptr, nullptr, nullptr, nullptr), 0);
  for (udint2 n : {0, 3}) {
    EXPECT_EQ(zql_desc_param(st_, n, &type, &size, &digits, &nullable), -1) << n;
    EXPECT_EQ(diag().code, -70045);
  }
  EXPECT_EQ(sent(CMD_PREPARE), 2u);  // the description needed no other prepare
}

// Under PREPARE_OPTIMIZE the client counts the markers: zql_prepare sends
// nothing, and every execution is one prepare-and-execute message.
TEST_F(Exec, PrepareOptimize) {
  start("PREPARE_OPTIMIZE = 1\n");
  make_table();
  const size_t prepares = sent(CMD_PREPARE);
  ASSERT_EQ(zql_prepare(st_, S(kInsert)), 0) << diag().text;
  EXPECT_EQ(sent(CMD_PREPARE), prepares);
  udint2 np = 0;
  EXPECT_EQ(zql_number_params(st_, &np), 0);
  EXPECT_EQ(np, 3);
  Rows r;
  bind_rows(r, 5, 1);
  ASSERT_EQ(zql_exec(st_), 0) << diag().text;
  for (auto &id : r.id) id += 10;
  ASSERT_EQ(zql_exec(st_), 0) << diag().text;
  EXPECT_EQ(sent(CMD_EXEC_DIR), 2u);
  EXPECT_EQ(sent(CMD_EXECUTE2), 0u);
  EXPECT_EQ(sent(CMD_PREPARE), prepares);
  EXPECT_EQ(table().size(), 10u);

  // A text without markers is counted too; zql_prepare2 asks the server.
  ASSERT_EQ(zql_unbind_params(st_), 0);
  ASSERT_EQ(zql_prepare(st_, S("DELETE FROM item WHERE id > 12")), 0);
  EXPECT_EQ(sent(CMD_PREPARE), prepares);
  ASSERT_EQ(zql_prepare2(st_, S("DELETE FROM item WHERE id > 12")), 0);
  EXPECT_EQ(sent(CMD_PREPARE), prepares + 1);
  ASSERT_EQ(zql_exec(st_), 0) << diag().text;
  EXPECT_EQ(sent(CMD_EXECUTE2), 1u);
  EXPECT_EQ(table().size(), 7u);

  // Describing a parameter of a statement only counted prepares it.
  ASSERT_EQ(zql_prepare(st_, S("DELETE FROM item WHERE id = ?")), 0);
  EXPECT_EQ(sent(CMD_PREPARE), prepares + 1);
  sdint2 type = 0;
  EXPECT_EQ(zql_desc_param(st_, 1, &type, nullptr, nullptr, nullptr), 0) << diag().text;
  EXPECT_EQ(sent(CMD_PREPARE), prepares + 2);
}

// With RAZA_ATTR_ASYNC_ENABLE the call answers 2 until the reply is there;
// the statement takes no other call meanwhile.
TEST_F(Exec, AsynchronousExecution) {
  start();
  make_table();
  ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_ASYNC_ENABLE, (dpointer)1, 0), 0);
  zqltestsrv::stmt_faults f;
  f.slow_cmd = CMD_PREPARE;
  f.slow_ms = 300;
  srv().script(f);
  const char *ins = "INSERT INTO item VALUES (1, 'slow', 1)";
  EXPECT_EQ(direct(ins), 2);
  EXPECT_EQ(zql_prepare(st_, S(kInsert)), -1);
  EXPECT_EQ(diag().code, -70026);
  EXPECT_EQ(zql_exec(st_), -1);
  EXPECT_EQ(diag().code, -70026);
  int polls = 0;
  sdint4 rc;
  const auto t0 = std::chrono::steady_clock::now();
  while ((rc = direct(ins)) == 2 &&
         std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
    polls++;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(rc, 0) << diag().text;
  EXPECT_GT(polls, 0);
  EXPECT_EQ(table(), (std::vector<std::string>{"1|slow|1.0"}));

  // A prepared statement's execution the same way.
  srv().script({});
  ASSERT_EQ(zql_prepare(st_, S(kInsert)), 0);
  Rows r;
  bind_rows(r, 2, 2);
  f.slow_cmd = CMD_EXECUTE2;
  srv().script(f);
  EXPECT_EQ(zql_exec(st_), 2);
  EXPECT_EQ(direct("DELETE FROM item"), -1);  // another call on the statement
  EXPECT_EQ(diag().code, -70026);
  while ((rc = zql_exec(st_)) == 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rc, 0) << diag().text;
  EXPECT_EQ(table().size(), 3u);
}

// The primary goes away between two executions of a prepared statement:
// the connection moves to the other server, the statement is prepared
// there again and the execution is sent there.
TEST_F(Exec, ExecutionFollowsTheSwitch) {
  start("AUTO_RECONNECT = 1\nSWITCH_TIME = 3\nSWITCH_INTERVAL = 100\n", 2);
  make_table();
  const size_t on = con_->svr_info[0].svr_port == srv(0).port() ? 0 : 1, other = 1 - on;
  ASSERT_EQ(zql_prepare(st_, S(kInsert)), 0);
  Rows r;
  bind_rows(r, 3, 1);
  ASSERT_EQ(zql_exec(st_), 0) << diag().text;
  srv(on).stop();
  for (auto &id : r.id) id += 10;
  ASSERT_EQ(zql_exec(st_), 0) << diag().text;
  EXPECT_EQ(con_->svr_info[0].svr_port, srv(other).port());
  EXPECT_EQ(sent(CMD_STMT_ALLOCATE, other), 1u);
  EXPECT_EQ(sent(CMD_PREPARE, other), 1u);
  EXPECT_EQ(sent(CMD_EXECUTE2, other), 1u);
  EXPECT_EQ(table().size(), 6u);
  EXPECT_EQ(r.processed, 3u);
}

// The replay check the exchange runs before sending a request to another
// server (an inner call: no exported call reaches it on its own).
TEST_F(Exec, ReplayPreparesOnlyForExecuteRequests) {
  start();
  make_table();
  ASSERT_EQ(zql_prepare(st_, S(kInsert)), 0);
  msgbuf *b = zql_alloc_con_msgbuf(con_);
  for (udint2 cmd : {CMD_PREPARE, CMD_EXEC_DIR, CMD_ALIVE}) {
    msgbuf_reset(b);
    msgbuf_set_stmt(b, st_);
    msgbuf_set_ncmd(b, cmd);
    EXPECT_EQ(zql_msg_reprepare_if_necessary(b), 70000) << cmd;
  }
  EXPECT_EQ(sent(CMD_PREPARE), 2u);
  for (udint2 cmd : {CMD_EXECUTE2, CMD_EXECUTE}) {
    msgbuf_reset(b);
    msgbuf_set_stmt(b, st_);
    msgbuf_set_ncmd(b, cmd);
    b->server = 0;
    EXPECT_EQ(zql_msg_reprepare_if_necessary(b), 70000) << cmd;
  }
  EXPECT_EQ(sent(CMD_PREPARE), 4u);
  zql_release_con_msgbuf(con_, b);
  // Still prepared, with its three parameters described.
  udint2 np = 0;
  EXPECT_EQ(zql_number_params(st_, &np), 0);
  EXPECT_EQ(np, 3);
  Rows r;
  bind_rows(r, 2, 1);
  EXPECT_EQ(zql_exec(st_), 0) << diag().text;
  EXPECT_EQ(table().size(), 2u);
}

}  // namespace

// The catalog calls' executions are the interface's own statements: the
// prepare-and-execute request says so (byte 45) and goes to the primary.
TEST_F(Exec, CatalogExecutionsAreInternal) {
  start();
  make_table();
  ASSERT_EQ(zql_exec_direct_catalog(st_, S("INSERT INTO item VALUES (1, 'a', 1)")), 0)
      << diag().text;
  ASSERT_EQ(zql_exec_direct_catalog_async(st_, S("INSERT INTO item VALUES (2, 'b', 2)"), 4), 0)
      << diag().text;
  std::vector<udbyte> internal;
  for (const auto &r : srv().requests())
    if (r.cmd == CMD_PREPARE) internal.push_back(r.bytes.at(RQL_PREP_INTERNAL));
  EXPECT_EQ(internal, (std::vector<udbyte>{0, 1, 1}));
  EXPECT_EQ(table(), (std::vector<std::string>{"1|a|1.0", "2|b|2.0"}));
}
