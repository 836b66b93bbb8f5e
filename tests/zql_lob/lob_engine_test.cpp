// LOB locators, LOB columns and bfiles end to end through the exported
// calls, against the test server in engine mode: values above its in-row
// threshold are out of the row and are measured, read, written and cut by
// LOB requests on the table itself; the requests the server received show
// the pieces. Bfiles are files under a directory of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/kx_le.h"
#include "comm/comm_msg.h"
#include "tests/support/engine_session.h"
#include "tests/support/env.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/lob/zql_lob.h"
#include "zql/src/lob/zql_lob_rs.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/rs/zql_rowbuf.h"
#include "zql/src/types/zql_util.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

// A LOB write request: the piece flags at 65, the piece's length at 122
// (row identity, 64-bit lengths, 12-byte rowid).
constexpr size_t kWriteFlags = 65, kWriteLen = 122;

std::string pattern(size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
  return s;
}

class Lob : public testsupport::EngineSession {
 protected:
  Lob() : EngineSession("lob.db") {}
  void SetUp() override {
    EngineSession::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(mkdir((dir_ / "bfiles").c_str(), 0700), 0);
  }
  void release() override {
    for (dhloblctr *l : locs_) zql_free_handle(DSQL_HANDLE_LOB_LOCATOR, l);
  }
  void serve(zqltestsrv::config c = {}) {
    c.lob_inrow_max = 4096;
    c.bfile_dir = dir_ / "bfiles";
    EngineSession::serve(c);
  }
  void run(const std::string &sql) {
    ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)sql.c_str()), 0) << sql << ": " << first(st_);
  }
  // Table t: (id, b BLOB, c CLOB) with the rows given as SQL values.
  void table(const std::vector<std::string> &rows) {
    run("DROP TABLE IF EXISTS t");
    run("CREATE TABLE t(id INT, b BLOB, c CLOB)");
    for (const std::string &r : rows) run("INSERT INTO t VALUES (" + r + ")");
  }
  dhloblctr *locator() {
    dhloblctr *l = nullptr;
    EXPECT_EQ(zql_alloc_handle(DSQL_HANDLE_LOB_LOCATOR, con_, (dhandle *)&l), 0);
    locs_.push_back(l);
    return l;
  }
  // Column col of the row where id = id into loc (a fresh fetch).
  void fetch_into(dhloblctr *loc, int id, int col) {
    zql_close_cursor(st_);
    const std::string sql = std::string("SELECT ") + (col == 2 ? "b" : "c") +
                            " FROM t WHERE id = " + std::to_string(id);
    ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)sql.c_str()), 0) << first(st_);
    slength ind = 0;
    ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_LOB_HANDLE, &loc, sizeof loc, &ind), 0);
    ulength n = 0;
    ASSERT_EQ(zql_fetch(st_, &n), 0) << first(st_);
    ASSERT_EQ(zql_unbind_columns(st_), 0);
  }
  static sdint4 code(void *h, sdint2 type) {
    sdint4 c = 0;
    sdbyte msg[512];
    sdint2 len = 0;
    return zql_get_diag_rec(type, h, 1, &c, msg, sizeof msg, &len) == 0 ? c : 0;
  }
  std::vector<zqltestsrv::request> sent(udint2 cmd) {
    std::vector<zqltestsrv::request> out;
    for (auto &r : srv_->requests())
      if (r.cmd == cmd) out.push_back(r);
    return out;
  }

  std::vector<dhloblctr *> locs_;
};

// A 70,000-byte BLOB out of the row: written in pieces, measured, then read
// with count 0 into 100,000 bytes in three pieces, equal to what was
// written.
TEST_F(Lob, OutOfRowBlobWrittenInPiecesAndReadBackInThree) {
  serve();
  table({"1, zeroblob(70000), NULL"});
  dhloblctr *l = locator();
  fetch_into(l, 1, 2);
  const std::string data = pattern(70000);
  ulength written = 0;
  ASSERT_EQ(zql_lob_write(l, 1, RAZA_C_BINARY, (dpointer)data.data(), data.size(), &written), 0)
      << first(l, DSQL_HANDLE_LOB_LOCATOR);
  EXPECT_EQ(written, 70000u);
  slength len = 0;
  ASSERT_EQ(zql_lob_get_length(l, &len), 0);
  EXPECT_EQ(len, 70000);
  const size_t reads = sent(CMD_GET_LOB_DATA).size();
  std::vector<char> buf(100000, 0);
  slength units = 0, bytes = 0;
  ASSERT_EQ(zql_lob_read3(l, 1, RAZA_C_BINARY, 0, buf.data(), (slength)buf.size(), &units, &bytes),
            0)
      << first(l, DSQL_HANDLE_LOB_LOCATOR);
  EXPECT_EQ(units, 70000);
  EXPECT_EQ(bytes, 70000);
  EXPECT_EQ(sent(CMD_GET_LOB_DATA).size() - reads, 3u);
  EXPECT_TRUE(std::string(buf.data(), 70000) == data);
  // A read from the middle, of a count, lands where it says.
  ASSERT_EQ(zql_lob_read(l, 40001, RAZA_C_BINARY, 10, buf.data(), 10, &units), 0);
  EXPECT_EQ(units, 10);
  EXPECT_EQ(std::string(buf.data(), 10), data.substr(40000, 10));
  // Another fetch sees the table as written.
  dhloblctr *again = locator();
  fetch_into(again, 1, 2);
  ASSERT_EQ(zql_lob_read(again, 69991, RAZA_C_BINARY, 0, buf.data(), 100, &units), 0);
  EXPECT_EQ(std::string(buf.data(), (size_t)units), data.substr(69990));
  // A buffer smaller than the rest: what fits, 70004 and 1.
  EXPECT_EQ(zql_lob_read(again, 1, RAZA_C_BINARY, 0, buf.data(), 50000, &units), 1);
  EXPECT_EQ(units, 50000);
  EXPECT_EQ(code(again, DSQL_HANDLE_LOB_LOCATOR), EC_ZQL_STR_TRUNC);
}

// Writing 40,000 bytes sends 15,360, 15,360 and 9,280 with the first- and
// last-piece flags; writing 0 bytes sends nothing.
TEST_F(Lob, WritesGoInPiecesAndAnEmptyWriteSendsNothing) {
  serve();
  table({"1, zeroblob(5000), NULL"});
  dhloblctr *l = locator();
  fetch_into(l, 1, 2);
  const std::string data = pattern(40000, 3);
  ulength written = 99;
  ASSERT_EQ(zql_lob_write(l, 1, RAZA_C_BINARY, (dpointer)data.data(), 0, &written), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(sent(CMD_SET_LOB_DATA).size(), 0u);
  ASSERT_EQ(zql_lob_write(l, 1, RAZA_C_BINARY, (dpointer)data.data(), data.size(), &written), 0);
  EXPECT_EQ(written, 40000u);
  const auto w = sent(CMD_SET_LOB_DATA);
  ASSERT_EQ(w.size(), 3u);
  const udint4 lens[] = {15360, 15360, 9280};
  const udbyte flags[] = {1, 0, 2};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(kx_le_get_u32(&w[i].bytes[kWriteLen]), lens[i]) << i;
    EXPECT_EQ(w[i].bytes[kWriteFlags], flags[i]) << i;
  }
  slength len = 0;
  ASSERT_EQ(zql_lob_get_length(l, &len), 0);
  EXPECT_EQ(len, 40000);
  EXPECT_EQ(sent(CMD_GET_LOB_LEN).size(), 1u);  // forgotten by the write, asked once
  ASSERT_EQ(zql_lob_get_length(l, &len), 0);
  EXPECT_EQ(sent(CMD_GET_LOB_LEN).size(), 1u);
  // Cut to 100 bytes: the reply's length is the LOB's.
  ulength now = 0;
  ASSERT_EQ(zql_lob_truncate(l, 100, &now), 0);
  EXPECT_EQ(now, 100u);
  ASSERT_EQ(zql_lob_get_length(l, &len), 0);
  EXPECT_EQ(len, 100);
  std::vector<char> buf(200);
  slength units = 0;
  ASSERT_EQ(zql_lob_read(l, 1, RAZA_C_BINARY, 0, buf.data(), 200, &units), 0);
  EXPECT_EQ(std::string(buf.data(), (size_t)units), data.substr(0, 100));
}

// In-row values are read from the locator's copy without a request; a
// write and a truncation change the copy and the table alike.
TEST_F(Lob, InRowValuesAreReadFromTheCopy) {
  serve();
  table({"1, X'0102030405', 'héllo wörld'"});
  dhloblctr *b = locator(), *c = locator();
  fetch_into(b, 1, 2);
  fetch_into(c, 1, 3);
  const size_t before = srv_->requests().size();
  char buf[64] = {0};
  slength units = 0, bytes = 0;
  ASSERT_EQ(zql_lob_read(b, 2, RAZA_C_BINARY, 3, buf, sizeof buf, &units), 0);
  EXPECT_EQ(std::string(buf, 3), std::string("\x02\x03\x04"));
  slength len = 0;
  ASSERT_EQ(zql_lob_get_length(c, &len), 0);
  EXPECT_EQ(len, 11);  // characters
  // CLOB positions and counts are characters; NCHAR ends with a NUL, CHAR not.
  ASSERT_EQ(zql_lob_read3(c, 2, RAZA_C_NCHAR, 4, buf, sizeof buf, &units, &bytes), 0);
  EXPECT_EQ(units, 4);
  EXPECT_STREQ(buf, "éllo");
  EXPECT_EQ(bytes, 5);
  memset(buf, 'z', sizeof buf);
  ASSERT_EQ(zql_lob_read3(c, 7, RAZA_C_CHAR, 0, buf, sizeof buf, &units, &bytes), 0);
  EXPECT_EQ(std::string(buf, (size_t)bytes), "wörld");
  EXPECT_EQ(buf[bytes], 'z');
  ASSERT_EQ(zql_lob_read3(c, 1, RAZA_C_WCHAR, 2, buf, sizeof buf, &units, &bytes), 0);
  EXPECT_EQ(bytes, 4);
  EXPECT_EQ(std::string(buf, 4), std::string("h\0\xE9\0", 4));
  // Past the end: 100.
  EXPECT_EQ(zql_lob_read(b, 6, RAZA_C_BINARY, 0, buf, sizeof buf, &units), DSQL_NO_DATA);
  EXPECT_EQ(srv_->requests().size(), before);
  // Too small for the rest: 70004, the whole characters that fit.
  ASSERT_EQ(zql_lob_read3(c, 1, RAZA_C_NCHAR, 0, buf, 4, &units, &bytes), 1);
  EXPECT_EQ(code(c, DSQL_HANDLE_LOB_LOCATOR), EC_ZQL_STR_TRUNC);
  EXPECT_STREQ(buf, "h\xC3\xA9");
  EXPECT_EQ(units, 2);
  // A write over characters 7 to 11 and a cut of the BLOB.
  ulength w = 0;
  ASSERT_EQ(zql_lob_write(c, 7, RAZA_C_NCHAR, (dpointer) "mundo", 5, &w), 0);
  EXPECT_EQ(w, 5u);
  ASSERT_EQ(zql_lob_read3(c, 1, RAZA_C_NCHAR, 0, buf, sizeof buf, &units, &bytes), 0);
  EXPECT_STREQ(buf, "héllo mundo");
  ulength now = 0;
  ASSERT_EQ(zql_lob_truncate(b, 2, &now), 0);
  EXPECT_EQ(now, 2u);
  ASSERT_EQ(zql_lob_get_length(b, &len), 0);
  EXPECT_EQ(len, 2);
  dhloblctr *c2 = locator();
  fetch_into(c2, 1, 3);
  ASSERT_EQ(zql_lob_read3(c2, 1, RAZA_C_NCHAR, 0, buf, sizeof buf, &units, &bytes), 0);
  EXPECT_STREQ(buf, "héllo mundo");
}

// A locator keeps its own copy of an in-row value: the reply block its row
// came in (kept by the cursor, read in place) is gone once the cursor holds
// later rows, and the locator still reads its row's value.
TEST_F(Lob, LocatorsOutliveTheBlockTheirRowCameIn) {
  serve();
  run("CREATE TABLE t(id INT, b BLOB, c CLOB)");
  run("INSERT INTO t WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < "
      "3000) SELECT v, NULL, printf('%0100d', v) FROM n");
  auto text = [](int v) {
    std::string t = std::to_string(v);
    return std::string(100 - t.size(), '0') + t;
  };
  run("SELECT c FROM t ORDER BY id");
  dhloblctr *early = locator(), *later = locator();
  slength ind = 0;
  ulength n = 0;
  ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_LOB_HANDLE, &early, sizeof early, &ind), 0);
  for (int row = 1; row <= 1000; row++) ASSERT_EQ(zql_fetch(st_, &n), 0) << row << first(st_);
  EXPECT_NE(st_->st.cursor->buf.kept, nullptr);
  ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_LOB_HANDLE, &later, sizeof later, &ind), 0);
  for (int row = 1001; row <= 2500; row++) ASSERT_EQ(zql_fetch(st_, &n), 0) << row << first(st_);
  EXPECT_EQ(zql_row_in_rowbuf(st_->st.cursor, 999), -1);  // row 1000's block is gone
  char buf[128];
  slength units = 0, bytes = 0;
  ASSERT_EQ(zql_lob_read3(early, 1, RAZA_C_CHAR, 0, buf, sizeof buf, &units, &bytes), 0)
      << first(early, DSQL_HANDLE_LOB_LOCATOR);
  EXPECT_EQ(std::string(buf, (size_t)bytes), text(1000));
  ASSERT_EQ(zql_lob_read3(later, 1, RAZA_C_CHAR, 0, buf, sizeof buf, &units, &bytes), 0)
      << first(later, DSQL_HANDLE_LOB_LOCATOR);
  EXPECT_EQ(std::string(buf, (size_t)bytes), text(2500));
  // Closed: the locators still read.
  ASSERT_EQ(zql_close_cursor(st_), 0);
  ASSERT_EQ(zql_lob_read3(early, 91, RAZA_C_CHAR, 0, buf, sizeof buf, &units, &bytes), 0);
  EXPECT_EQ(std::string(buf, (size_t)bytes), text(1000).substr(90));
}

// An out-of-row CLOB is counted and read in characters, pieces of 8,192.
TEST_F(Lob, OutOfRowClobReadInCharacters) {
  serve();
  std::string text;
  for (int i = 0; i < 6000; i++) text += i % 3 == 0 ? "ä" : "x";  // 8,000 bytes
  table({"1, NULL, '" + text + "'"});
  dhloblctr *c = locator();
  fetch_into(c, 1, 3);
  slength len = 0;
  ASSERT_EQ(zql_lob_get_length(c, &len), 0);
  EXPECT_EQ(len, 6000);
  std::vector<char> buf(20000);
  slength units = 0, bytes = 0;
  ASSERT_EQ(zql_lob_read3(c, 2, RAZA_C_NCHAR, 0, buf.data(), (slength)buf.size(), &units, &bytes),
            0)
      << first(c, DSQL_HANDLE_LOB_LOCATOR);
  EXPECT_EQ(units, 5999);
  EXPECT_TRUE(std::string(buf.data(), (size_t)bytes) == text.substr(2));  // past the first "ä"
  ASSERT_EQ(zql_lob_read3(c, 5998, RAZA_C_NCHAR, 2, buf.data(), 100, &units, &bytes), 0);
  EXPECT_EQ(units, 2);
  EXPECT_STREQ(buf.data(), "äx");
}

// A NULL LOB reads as both lengths -1; assigned locators compare equal
// until one of them is filled from another row.
TEST_F(Lob, NullReadsAsMinusOneAndAssignedLocatorsAreEqual) {
  serve();
  table({"1, zeroblob(9000), NULL", "2, zeroblob(9000), NULL"});
  dhloblctr *n = locator(), *a = locator(), *b = locator();
  fetch_into(n, 1, 3);
  char buf[16];
  slength units = 7, bytes = 7;
  EXPECT_EQ(zql_lob_read3(n, 1, RAZA_C_NCHAR, 0, buf, sizeof buf, &units, &bytes), 0);
  EXPECT_EQ(units, -1);
  EXPECT_EQ(bytes, -1);
  slength len = 0;
  EXPECT_EQ(zql_lob_get_length(n, &len), 0);
  EXPECT_EQ(len, -1);
  fetch_into(a, 1, 2);
  sdint4 eq = 7;
  ASSERT_EQ(zql_lob_is_equal(a, b, &eq), 0);
  EXPECT_EQ(eq, 0);  // b is not filled
  ASSERT_EQ(zql_lob_assign(a, b), 0);
  ASSERT_EQ(zql_lob_is_equal(a, b, &eq), 0);
  EXPECT_EQ(eq, 1);
  ASSERT_EQ(zql_lob_is_equal(b, b, &eq), 0);
  EXPECT_EQ(eq, 1);
  // The copy names the same LOB: reading it asks the server.
  ASSERT_EQ(zql_lob_read(b, 1, RAZA_C_BINARY, 4, buf, sizeof buf, &units), 0);
  EXPECT_EQ(units, 4);
  fetch_into(b, 2, 2);
  ASSERT_EQ(zql_lob_is_equal(a, b, &eq), 0);
  EXPECT_EQ(eq, 0);
  fetch_into(b, 1, 2);  // the same place again
  ASSERT_EQ(zql_lob_is_equal(a, b, &eq), 0);
  EXPECT_EQ(eq, 1);
}

// Every bad input of the locator calls, with its code.
TEST_F(Lob, BadInputsGiveTheirCodes) {
  zqltestsrv::config c;
  serve(c);
  table({"1, zeroblob(9000), 'abc'"});
  dhloblctr *unfilled = locator(), *b = locator(), *cl = locator();
  fetch_into(b, 1, 2);
  fetch_into(cl, 1, 3);
  char buf[16];
  slength units = 0, len = 0;
  ulength w = 0;
  struct Case {
    const char *what;
    std::function<sdint4()> call;
    dhloblctr *on;
    sdint4 code;
  } cases[] = {
      {"an unfilled locator", [&] { return zql_lob_get_length(unfilled, &len); }, unfilled,
       EC_ZQL_INVALID_HANDLE_STATUS},
      {"an unfilled read",
       [&] { return zql_lob_read(unfilled, 1, RAZA_C_BINARY, 0, buf, 16, &units); }, unfilled,
       EC_ZQL_INVALID_HANDLE_STATUS},
      {"a null length", [&] { return zql_lob_get_length(b, nullptr); }, b, EC_ZQL_INVALID_NULL_PTR},
      {"start 0", [&] { return zql_lob_read(b, 0, RAZA_C_BINARY, 0, buf, 16, &units); }, b,
       EC_ZQL_INVALID_DESC_INDEX},
      {"a null buffer", [&] { return zql_lob_read(b, 1, RAZA_C_BINARY, 0, nullptr, 16, &units); },
       b, EC_ZQL_INVALID_DATA_BUF},
      {"buffer length 0", [&] { return zql_lob_read(b, 1, RAZA_C_BINARY, 0, buf, 0, &units); }, b,
       EC_ZQL_INVALID_DATA_BUF},
      {"a BLOB as CHAR", [&] { return zql_lob_read(b, 1, RAZA_C_CHAR, 0, buf, 16, &units); }, b,
       EC_ZQL_INVALID_C_TYPE},
      {"a CLOB as binary", [&] { return zql_lob_read(cl, 1, RAZA_C_BINARY, 0, buf, 16, &units); },
       cl, EC_ZQL_INVALID_C_TYPE},
      {"a write at 0", [&] { return zql_lob_write(b, 0, RAZA_C_BINARY, buf, 1, &w); }, b,
       EC_ZQL_INVALID_DESC_INDEX},
      {"a write of null data", [&] { return zql_lob_write(b, 1, RAZA_C_BINARY, nullptr, 1, &w); },
       b, EC_ZQL_INVALID_DATA_BUF},
      {"a write as SLONG", [&] { return zql_lob_write(b, 1, RAZA_C_SLONG, buf, 4, &w); }, b,
       EC_ZQL_INVALID_C_TYPE},
  };
  const size_t before = srv_->requests().size();
  for (const Case &k : cases) {
    EXPECT_EQ(k.call(), DSQL_ERROR) << k.what;
    EXPECT_EQ(code(k.on, DSQL_HANDLE_LOB_LOCATOR), k.code) << k.what;
  }
  EXPECT_EQ(srv_->requests().size(), before);  // none reached the server
  EXPECT_EQ(zql_lob_read(nullptr, 1, RAZA_C_BINARY, 0, buf, 16, &units), DSQL_INVALID_HANDLE);
  EXPECT_EQ(zql_lob_assign(b, (dhloblctr *)st_), DSQL_INVALID_HANDLE);
  // A start above 32 bits goes to a server with wide lengths.
  EXPECT_EQ(zql_lob_read2(b, 3000000000ull, RAZA_C_BINARY, 0, buf, 16, &units), DSQL_NO_DATA);
  EXPECT_EQ(sent(CMD_GET_LOB_DATA).size(), 1u);
}

// Without wide lengths a start above 0x7FFFFFFF is refused before sending.
TEST_F(Lob, NarrowServerRefusesAWideStart) {
  zqltestsrv::config c;
  c.mutate_login = [](std::vector<udbyte> &m) { m[RPL_LOGIN_LOB64] = 0; };
  serve(c);
  table({"1, zeroblob(9000), NULL"});
  dhloblctr *b = locator();
  fetch_into(b, 1, 2);
  char buf[16];
  slength units = 0;
  EXPECT_EQ(zql_lob_read2(b, 3000000000ull, RAZA_C_BINARY, 0, buf, 16, &units), DSQL_ERROR);
  EXPECT_EQ(code(b, DSQL_HANDLE_LOB_LOCATOR), EC_ZQL_INVALID_DESC_INDEX);
  EXPECT_EQ(sent(CMD_GET_LOB_DATA).size(), 0u);
}

// A read reply whose piece length runs past its bytes is refused (-70101)
// and nothing past the reply is read.
TEST_F(Lob, ReadReplyLongerThanItsBytesIsRefused) {
  zqltestsrv::config c;
  c.on_wire = [](udint2 cmd, std::vector<udbyte> &m) {
    if (cmd == CMD_GET_LOB_DATA && m.size() > 69) kx_le_put_u32(&m[65], 32768);
    return true;
  };
  serve(c);
  table({"1, zeroblob(9000), NULL"});
  dhloblctr *b = locator();
  fetch_into(b, 1, 2);
  std::vector<char> buf(100000);
  slength units = 0;
  EXPECT_EQ(zql_lob_read(b, 8990, RAZA_C_BINARY, 0, buf.data(), 100000, &units), DSQL_ERROR);
  EXPECT_EQ(code(b, DSQL_HANDLE_LOB_LOCATOR), EC_ZQL_INVALID_COMM_MSG);
}

// ---- LOB columns into buffers ----------------------------------------------------------

// Bound buffers of LOB columns: an empty BLOB gives indicator 0, a value
// out of the row is read from the server, and a CLOB into a too-small
// NCHAR buffer gives 70004 with its whole length.
TEST_F(Lob, ColumnsIntoBuffers) {
  serve();
  std::string text(9000, 'q');
  text[0] = 'A';
  table({"1, X'', '" + text + "'", "2, zeroblob(6000), 'short'"});
  ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)"SELECT b, c FROM t ORDER BY id"), 0) << first(st_);
  std::vector<char> b(8000, 'z');
  char c[100];
  slength bi = 7, ci = 7;
  ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_BINARY, b.data(), (slength)b.size(), &bi), 0);
  ASSERT_EQ(zql_bind_col(st_, 2, RAZA_C_NCHAR, c, sizeof c, &ci), 0);
  ulength n = 0;
  EXPECT_EQ(zql_fetch(st_, &n), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(code(st_, DSQL_HANDLE_STMT), EC_ZQL_STR_TRUNC);
  EXPECT_EQ(bi, 0);
  EXPECT_EQ(ci, 9000);
  EXPECT_EQ(std::string(c), text.substr(0, 99));
  ASSERT_EQ(zql_fetch(st_, &n), 0) << first(st_);
  EXPECT_EQ(bi, 6000);
  EXPECT_EQ(std::string(b.data(), 6000), std::string(6000, '\0'));
  EXPECT_EQ(ci, 5);
  EXPECT_STREQ(c, "short");
}

// An out-of-row value read without binding comes in pieces: each call goes
// on where the last stopped, the indicator what was left (twice the
// characters as WCHAR), then 100.
TEST_F(Lob, GetDataReadsOutOfRowValuesInPieces) {
  serve();
  std::string text(5000, 'k');
  text[4999] = 'Z';
  table({"1, zeroblob(6000), '" + text + "'"});
  ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)"SELECT b, c FROM t"), 0) << first(st_);
  ulength n = 0;
  ASSERT_EQ(zql_fetch(st_, &n), 0) << first(st_);
  std::vector<char> buf(4001);
  slength ind = 0;
  EXPECT_EQ(zql_get_data(st_, 1, RAZA_C_BINARY, buf.data(), 4000, &ind), 1);
  EXPECT_EQ(ind, 6000);
  EXPECT_EQ(zql_get_data(st_, 1, RAZA_C_BINARY, buf.data(), 4000, &ind), 0);
  EXPECT_EQ(ind, 2000);
  EXPECT_EQ(zql_get_data(st_, 1, RAZA_C_BINARY, buf.data(), 4000, &ind), DSQL_NO_DATA);
  EXPECT_EQ(zql_get_data(st_, 2, RAZA_C_WCHAR, buf.data(), 4001, &ind), 1);
  EXPECT_EQ(ind, 10000);  // 5,000 characters left, two bytes each
  EXPECT_EQ(zql_get_data(st_, 2, RAZA_C_NCHAR, buf.data(), 4001, &ind), 0);
  EXPECT_EQ(ind, 3001);  // after the 1,999 whole UTF-16 characters that fit with the NUL
  EXPECT_EQ(buf[3000], 'Z');
  EXPECT_EQ(zql_get_data(st_, 2, RAZA_C_NCHAR, buf.data(), 4001, &ind), DSQL_NO_DATA);
}

// ---- get-data pieces ---------------------------------------------------------------

// A column's out-of-row value read in get-data pieces of at most 31,616
// bytes from the position the last reply left: a BLOB's bytes, a CLOB's
// whole characters (a piece that would end inside one stops before it),
// the last piece flagged. A reply whose piece runs past its end is -70101
// with the column and row.
TEST_F(Lob, GetDataPiecesFollowThePosition) {
  std::string text = "a";
  for (int i = 0; i < 20000; i++) text += "\xC3\xA9";
  struct {
    const char *name;
    int col;
    std::string want;
    std::vector<udint4> pieces;
  } cases[] = {{"blob", 2, pattern(70000), {31616, 31616, 6768}}, {"clob", 3, text, {31615, 8386}}};
  bool damage = false;
  zqltestsrv::config c;
  c.on_wire = [&](udint2 cmd, std::vector<udbyte> &m) {
    if (damage && cmd == CMD_GET_DATA && m.size() > RPL_GET_DATA_DATA)
      kx_le_put_u32(&m[RPL_GET_DATA_LEN], (udint4)(m.size() - RPL_GET_DATA_DATA + 1));
    return true;
  };
  serve(c);
  table({"1, zeroblob(70000), '" + text + "'"});
  dhloblctr *w = locator();
  fetch_into(w, 1, 2);
  const std::string blob = pattern(70000);
  ulength written = 0;
  ASSERT_EQ(zql_lob_write(w, 1, RAZA_C_BINARY, (dpointer)blob.data(), blob.size(), &written), 0);
  for (const auto &k : cases) {
    dhloblctr *l = locator();
    fetch_into(l, 1, k.col);
    lob_info info = l->lctr.info;
    ASSERT_NE(info.kind, LOB_HEAD_INROW) << k.name;
    const size_t before = sent(CMD_GET_DATA).size();
    std::string got;
    std::vector<udint4> pieces;
    std::vector<char> buf(32768);
    while (!info.ended && pieces.size() < 10) {
      udint4 n = 0;
      ASSERT_EQ(lob_get_data(&info, st_, con_, &st_->diag, 0, k.col, k.col == 3 ? 1 : 0, 31616,
                             buf.data(), (udint4)buf.size(), &n),
                0)
          << k.name << ": " << first(st_);
      got.append(buf.data(), n);
      pieces.push_back(n);
    }
    EXPECT_EQ(pieces, k.pieces) << k.name;
    EXPECT_TRUE(got == k.want) << k.name;
    EXPECT_EQ(sent(CMD_GET_DATA).size() - before, k.pieces.size()) << k.name;
  }
  dhloblctr *l = locator();
  fetch_into(l, 1, 2);
  lob_info info = l->lctr.info;
  damage = true;
  std::vector<char> buf(32768);
  udint4 n = 0;
  zql_diag_clear(&st_->diag);
  EXPECT_EQ(lob_get_data(&info, st_, con_, &st_->diag, 0, 2, 0, 31616, buf.data(),
                         (udint4)buf.size(), &n),
            -1);
  const diag_rec *r = zql_get_diag_nth_rec(&st_->diag, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->code, EC_ZQL_INVALID_COMM_MSG);
  EXPECT_EQ(r->column, 2);
  EXPECT_EQ(r->row, 0);
}

// ---- array reads within the fetch package ------------------------------------------

class LobArray : public Lob {
 protected:
  // Runs sql with the fetch package size kb (0: no array reads) and
  // fetches every row with columns 1..ncols bound as RAZA_C_BINARY (the
  // last as RAZA_C_CHAR when text), one row at a time; the values of each
  // row, in order.
  std::vector<std::vector<std::string>> fetch_all(const std::string &sql, int ncols, sdint4 kb,
                                                  bool text = false) {
    std::vector<std::vector<std::string>> out;
    zql_close_cursor(st_);
    if (kb > 0) {
      EXPECT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_FETCH_PACKAGE_SIZE, (dpointer)(slength)kb, 0), 0);
    } else {
      st_->attr.fetch_pkg_size = 0;  // as with a server without array reads
    }
    EXPECT_EQ(zql_exec_direct(st_, (sdbyte *)sql.c_str()), 0) << first(st_);
    std::vector<std::vector<char>> bufs(ncols, std::vector<char>(120000));
    std::vector<slength> ind(ncols);
    for (int c = 0; c < ncols; c++)
      EXPECT_EQ(zql_bind_col(st_, c + 1, text && c == ncols - 1 ? RAZA_C_CHAR : RAZA_C_BINARY,
                             bufs[c].data(), 120000, &ind[c]),
                0);
    ulength n = 0;
    sdint4 rc;
    while ((rc = zql_fetch(st_, &n)) == 0) {
      std::vector<std::string> row;
      for (int c = 0; c < ncols; c++)
        row.push_back(ind[c] < 0 ? "NULL" : std::string(bufs[c].data(), (size_t)ind[c]));
      out.push_back(row);
    }
    EXPECT_EQ(rc, DSQL_NO_DATA) << first(st_);
    zql_unbind_columns(st_);
    return out;
  }
  // The entries of each array read the server received, from the from-th.
  std::vector<udint2> entries(size_t from = 0) {
    std::vector<udint2> n;
    const auto arrs = sent(CMD_GET_DATA_ARR);
    for (size_t k = from; k < arrs.size(); k++)
      n.push_back(kx_le_get_u16(&arrs[k].bytes[RQL_GET_DATA_ARR_COUNT]));
    return n;
  }
};

// Out-of-row values of the held rows come in one array read, NULL, in-row
// and empty values left out; the values are those a read of each gives,
// and no piece is read by itself. Without a package size every value is
// read by itself.
TEST_F(LobArray, OneArrayReadServesTheHeldRows) {
  serve();
  table({"1, randomblob(6000), NULL", "2, X'0102', '" + std::string(5000, 'c') + "'",
         "3, NULL, 'short'", "4, zeroblob(9000), ''", "5, randomblob(4097), NULL"});
  const std::string sql = "SELECT b, c FROM t ORDER BY id";
  const auto single = fetch_all(sql, 2, 0, true);
  ASSERT_EQ(single.size(), 5u);
  EXPECT_TRUE(entries().empty());
  const size_t reads = sent(CMD_GET_LOB_DATA).size();
  EXPECT_GT(reads, 0u);
  const auto arr = fetch_all(sql, 2, 1024, true);
  EXPECT_EQ(entries(), std::vector<udint2>{4});  // 6,000, 5,000 characters, 9,000, 4,097
  EXPECT_EQ(sent(CMD_GET_LOB_DATA).size(), reads);
  EXPECT_TRUE(arr == single);
  EXPECT_EQ(arr[1][1], std::string(5000, 'c'));
  EXPECT_EQ(arr[2][0], "NULL");
  EXPECT_EQ(arr[3][0], std::string(9000, '\0'));
  // A result without LOB columns has no LOB result set.
  fetch_all("SELECT id FROM t", 1, 1024);
  ASSERT_NE(st_->st.cursor, nullptr);
  EXPECT_EQ(st_->st.cursor->lob, nullptr);
}

// A cached value fills a buffer as a read of it does: cut to a small
// buffer with 70004 and the whole length, only the length into none.
TEST_F(LobArray, CachedValuesFillBuffersAsReadsDo) {
  serve();
  table({"1, randomblob(6000), NULL"});
  const std::string sql = "SELECT b FROM t";
  struct {
    slength buf_len;
  } cases[] = {{100}, {6000}, {0}};
  for (const auto &c : cases) {
    std::string got[2];
    sdint4 rc[2];
    slength ind[2];
    for (int side = 0; side < 2; side++) {
      zql_close_cursor(st_);
      if (side == 1) {
        ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_FETCH_PACKAGE_SIZE, (dpointer)(slength)1024, 0),
                  0);
      } else {
        st_->attr.fetch_pkg_size = 0;
      }
      run(sql);
      std::vector<char> buf(6000, 'z');
      ind[side] = 0;
      ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_BINARY, buf.data(), c.buf_len, &ind[side]), 0);
      ulength n = 0;
      rc[side] = zql_fetch(st_, &n);
      got[side] = std::string(buf.data(), (size_t)c.buf_len);
      zql_unbind_columns(st_);
    }
    EXPECT_EQ(rc[1], rc[0]) << c.buf_len;
    EXPECT_EQ(rc[0], c.buf_len == 6000 ? DSQL_SUCCESS : DSQL_SUCCESS_WITH_INFO) << c.buf_len;
    EXPECT_EQ(ind[0], 6000) << c.buf_len;
    EXPECT_EQ(ind[1], ind[0]) << c.buf_len;
    EXPECT_EQ(got[1], got[0]) << c.buf_len;
  }
  EXPECT_EQ(entries().size(), 3u);  // the cached side, once a case
}

// A 32 KB package: three 20 KB values of one row take three array reads
// of one entry each (each read stops before the value that would pass the
// budget); a 100 KB value is never collected and is read by itself.
TEST_F(LobArray, ThePackageBoundsEachRead) {
  serve();
  run("DROP TABLE IF EXISTS w");
  run("CREATE TABLE w(id INT, x BLOB, y BLOB, z BLOB)");
  run("INSERT INTO w VALUES (1, randomblob(20000), randomblob(20000), randomblob(20000))");
  run("INSERT INTO w VALUES (2, randomblob(100000), NULL, NULL)");
  const std::string sql = "SELECT x, y, z FROM w ORDER BY id";
  const auto single = fetch_all(sql, 3, 0);
  const size_t reads = sent(CMD_GET_LOB_DATA).size();
  const auto arr = fetch_all(sql, 3, 32);
  EXPECT_TRUE(arr == single);
  EXPECT_EQ(arr[1][0].size(), 100000u);
  EXPECT_EQ(entries(), (std::vector<udint2>{1, 1, 1}));
  const auto arrs = sent(CMD_GET_DATA_ARR);
  ASSERT_EQ(arrs.size(), 3u);
  EXPECT_EQ(kx_le_get_u32(&arrs[0].bytes[RQL_GET_DATA_ARR_SIZE_KB]), 20000u / 1024 + 1);
  // Only the 100,000 bytes are read by themselves, in pieces of 32,768.
  EXPECT_EQ(sent(CMD_GET_LOB_DATA).size() - reads, 4u);
}

// An array reply that brings fewer values than were asked for (none
// here) loses nothing: the values it left out are read by themselves.
TEST_F(LobArray, ValuesTheReplyLeftOutAreReadByThemselves) {
  zqltestsrv::config c;
  c.on_wire = [](udint2 cmd, std::vector<udbyte> &m) {
    if (cmd == CMD_GET_DATA_ARR && m.size() >= 64) kx_le_put_u16(&m[RPL_DATA_ARR_COUNT], 0);
    return true;
  };
  serve(c);
  table({"1, randomblob(6000), NULL", "2, randomblob(7000), NULL"});
  const auto single = fetch_all("SELECT b FROM t ORDER BY id", 1, 0);
  const size_t reads = sent(CMD_GET_LOB_DATA).size();
  const auto arr = fetch_all("SELECT b FROM t ORDER BY id", 1, 1024);
  EXPECT_EQ(entries(), std::vector<udint2>{2});
  EXPECT_EQ(sent(CMD_GET_LOB_DATA).size() - reads, reads);
  ASSERT_EQ(arr.size(), 2u);
  EXPECT_TRUE(arr == single);
  EXPECT_EQ(arr[1][0].size(), 7000u);
}

// The cached range by the index of the first and of the end column: rows
// strictly between are cached, the first row from its column, the end row
// before its column.
TEST(LobRange, CachedRangeTest) {
  udint2 cols[] = {2, 4, 7};
  zql_lob_rs rs = {};
  rs.cols = cols;
  rs.ncols = 3;
  rs.first_row = -1;
  EXPECT_FALSE(zql_lob_in_cache(&rs, 0, 2));
  rs.first_row = 5, rs.first_idx = 1, rs.end_row = 8, rs.end_idx = 2;
  struct {
    sdint8 row;
    udint2 col;
    bool in;
  } cases[] = {{4, 7, false}, {5, 2, false}, {5, 4, true},  {5, 7, true},
               {6, 2, true},  {8, 4, true},  {8, 7, false}, {9, 2, false}};
  for (const auto &c : cases)
    EXPECT_EQ(zql_lob_in_cache(&rs, c.row, c.col) != 0, c.in) << c.row << " " << c.col;
  rs.end_row = 5;  // one row: both conditions
  EXPECT_TRUE(zql_lob_in_cache(&rs, 5, 4));
  EXPECT_FALSE(zql_lob_in_cache(&rs, 5, 7));
  EXPECT_EQ(zql_colidx_in_lob_rs(&rs, 7), 2);
  EXPECT_EQ(zql_colidx_in_lob_rs(&rs, 3), -1);
}

// ---- both result forms -----------------------------------------------------------------

// Rows held in row buffers (result mode 0) or as batches (2).
class LobForms : public LobArray, public ::testing::WithParamInterface<udbyte> {
 protected:
  void serve_form(zqltestsrv::config c = {}) {
    c.result_mode = GetParam();
    serve(c);
  }
  bool row_buffers() const { return GetParam() == 0; }
  // Every row of sql read through zql_get_data, each of its ncols columns
  // in pieces of 3,000 bytes (the last column as RAZA_C_CHAR when text),
  // with the fetch package size kb (0: no array reads). Each call must
  // leave no record behind but its warnings.
  std::vector<std::vector<std::string>> get_all(const std::string &sql, int ncols, sdint4 kb,
                                                bool text = false) {
    std::vector<std::vector<std::string>> out;
    zql_close_cursor(st_);
    if (kb > 0) {
      EXPECT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_FETCH_PACKAGE_SIZE, (dpointer)(slength)kb, 0), 0);
    } else {
      st_->attr.fetch_pkg_size = 0;
    }
    EXPECT_EQ(zql_exec_direct(st_, (sdbyte *)sql.c_str()), 0) << first(st_);
    ulength n = 0;
    sdint4 rc;
    while ((rc = zql_fetch(st_, &n)) == 0) {
      std::vector<std::string> row;
      for (int c = 1; c <= ncols; c++) {
        const sdint2 ct = text && c == ncols ? RAZA_C_CHAR : RAZA_C_BINARY;
        std::string v;
        char buf[3000];
        slength ind = 0;
        sdint4 g;
        while ((g = zql_get_data(st_, (udint2)c, ct, buf, sizeof buf, &ind)) == DSQL_SUCCESS ||
               g == DSQL_SUCCESS_WITH_INFO) {
          if (ind == DSQL_NULL_DATA) {
            v = "NULL";
            break;
          }
          v.append(buf, (size_t)std::min<slength>(ind, sizeof buf));
          if (g == DSQL_SUCCESS) {
            EXPECT_EQ(code(st_, DSQL_HANDLE_STMT), 0) << first(st_);
            break;
          }
          EXPECT_EQ(code(st_, DSQL_HANDLE_STMT), EC_ZQL_STR_TRUNC);
        }
        EXPECT_GE(g, 0) << first(st_);
        row.push_back(v);
      }
      out.push_back(row);
    }
    EXPECT_EQ(rc, DSQL_NO_DATA) << first(st_);
    return out;
  }
};

// Bound and read through zql_get_data, the values are those a read of each
// gives. In row buffers and in batches alike both take the out-of-row
// values of the held rows in one array read and read none by itself.
TEST_P(LobForms, ArrayReadsServeBothForms) {
  serve_form();
  table({"1, randomblob(6000), NULL", "2, X'0102', '" + std::string(5000, 'c') + "'",
         "3, NULL, 'short'", "4, zeroblob(9000), '" + std::string(7000, 'd') + "'",
         "5, randomblob(4097), NULL"});
  const std::string sql = "SELECT b, c FROM t ORDER BY id";
  const auto single = fetch_all(sql, 2, 0, true);
  ASSERT_EQ(single.size(), 5u);
  EXPECT_EQ(single[3][1], std::string(7000, 'd'));
  EXPECT_EQ(get_all(sql, 2, 0, true), single);
  EXPECT_TRUE(entries().empty());
  struct {
    const char *how;
    std::function<std::vector<std::vector<std::string>>()> read;
  } cases[] = {{"bound", [&] { return fetch_all(sql, 2, 1024, true); }},
               {"get data", [&] { return get_all(sql, 2, 1024, true); }}};
  for (const auto &c : cases) {
    const size_t arrays = sent(CMD_GET_DATA_ARR).size(), reads = sent(CMD_GET_LOB_DATA).size();
    EXPECT_EQ(c.read(), single) << c.how;
    EXPECT_EQ(entries(arrays), std::vector<udint2>{5}) << c.how;
    EXPECT_EQ(sent(CMD_GET_LOB_DATA).size(), reads) << c.how;
  }
}

// Rows over several blocks (an in-row CLOB of 4,000 characters a row keeps
// the execution's block to about 16 rows): each block's out-of-row values come in one
// array read when the block arrives, so the server sees one array read a
// block instead of one read a value, and the values are the same.
TEST_P(LobForms, OneArrayReadABlock) {
  serve_form();
  constexpr int kRows = 40;
  run("DROP TABLE IF EXISTS t");
  run("CREATE TABLE t(id INT, b BLOB, c CLOB)");
  for (int i = 1; i <= kRows; i++)
    run("INSERT INTO t VALUES (" + std::to_string(i) + ", randomblob(" + std::to_string(4200 + i) +
        "), '" + std::string(4000, char('a' + i % 26)) + "')");
  const std::string sql = "SELECT b, c FROM t ORDER BY id";
  size_t at = srv_->requests().size();
  const auto single = fetch_all(sql, 2, 0, true);
  const size_t single_reqs = srv_->requests().size() - at;
  ASSERT_EQ(single.size(), (size_t)kRows);
  EXPECT_EQ(single[kRows - 1][0].size(), 4200u + kRows);
  EXPECT_EQ(single[kRows - 1][1], std::string(4000, char('a' + kRows % 26)));
  const size_t single_fetches = sent(CMD_FETCH).size();
  at = srv_->requests().size();
  const size_t reads = sent(CMD_GET_LOB_DATA).size();
  const auto arr = fetch_all(sql, 2, 1024, true);
  const size_t arr_reqs = srv_->requests().size() - at;
  EXPECT_TRUE(arr == single);
  // The first block comes with the execution, each later one by a fetch
  // (as large as the package, so the two roads fetch differently).
  const size_t arr_fetches = sent(CMD_FETCH).size() - single_fetches;
  const size_t blocks = arr_fetches + 1;
  EXPECT_GE(blocks, 2u);
  EXPECT_EQ(sent(CMD_GET_DATA_ARR).size(), blocks);
  udint4 sum = 0;
  for (udint2 n : entries()) sum += n;
  EXPECT_EQ(sum, (udint4)kRows);
  EXPECT_EQ(sent(CMD_GET_LOB_DATA).size(), reads);
  EXPECT_EQ(arr_reqs - arr_fetches + kRows, single_reqs - single_fetches + blocks);
  EXPECT_LT(arr_reqs, single_reqs);
}

// An array reply whose first item claims more bytes than it holds is
// refused with -70101, never read past. Checked on arrival (the exchange's
// validation) it ends the connection and the fetch fails with that code
// first; checked only by the reply's own parser the connection stays, and
// the values are read by themselves (same values, no record).
TEST_P(LobForms, DamagedArrayReplyIsRefused) {
  struct {
    bool validate;
  } cases[] = {{true}, {false}};
  for (const auto &k : cases) {
    zqltestsrv::config c;
    c.on_wire = [](udint2 cmd, std::vector<udbyte> &m) {
      if (cmd == CMD_GET_DATA_ARR && m.size() >= RPL_BODY + 8 &&
          kx_le_get_i32(&m[MSG_HEAD_OFF_RET]) >= 0)
        kx_le_put_u32(&m[RPL_BODY], 0x7FFFFFF0u);
      return true;
    };
    serve_form(c);
    table({"1, randomblob(6000), NULL", "2, randomblob(7000), NULL"});
    con_->svc_conf.msg_validate = k.validate ? 1 : 0;
    const size_t reads = sent(CMD_GET_LOB_DATA).size();
    zql_close_cursor(st_);
    ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_FETCH_PACKAGE_SIZE, (dpointer)(slength)1024, 0), 0);
    ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)"SELECT b FROM t ORDER BY id"), 0) << first(st_);
    std::vector<char> buf(8000);
    slength ind = 0;
    ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_BINARY, buf.data(), 8000, &ind), 0);
    ulength n = 0;
    const sdint4 rc = zql_fetch(st_, &n);
    EXPECT_EQ(entries(), std::vector<udint2>{2}) << k.validate;
    if (k.validate) {
      EXPECT_EQ(rc, DSQL_ERROR);
      EXPECT_EQ(code(st_, DSQL_HANDLE_STMT), EC_ZQL_INVALID_COMM_MSG) << first(st_);
    } else {
      ASSERT_EQ(rc, 0) << first(st_);
      EXPECT_EQ(code(st_, DSQL_HANDLE_STMT), 0) << first(st_);
      EXPECT_EQ(ind, 6000);
      ASSERT_EQ(zql_fetch(st_, &n), 0) << first(st_);
      EXPECT_EQ(ind, 7000);
      EXPECT_EQ(sent(CMD_GET_LOB_DATA).size() - reads, 2u);
    }
    zql_unbind_columns(st_);
    free_handles();
    srv_.reset();
  }
}

// An array read the server refuses loses nothing and leaves nothing: each
// value of its range is read by itself (the range is not asked for again),
// and the fetch and the reads succeed without a record.
TEST_P(LobForms, RefusedArrayReadLeavesNoRecord) {
  zqltestsrv::config c;
  c.on_wire = [](udint2 cmd, std::vector<udbyte> &m) {
    if (cmd == CMD_GET_DATA_ARR && m.size() >= MSG_HEAD_SIZE) {
      std::vector<udbyte> e = zqltestsrv::build_error_reply(cmd, -3934, "no arrays today", 0);
      memcpy(e.data(), m.data(), 4);  // the statement
      e[MSG_HEAD_OFF_CHECK] = comm_msg_internal::check_byte(e.data());
      m = e;
    }
    return true;
  };
  serve_form(c);
  table({"1, randomblob(6000), NULL", "2, randomblob(7000), NULL", "3, randomblob(5000), NULL"});
  const std::string sql = "SELECT b FROM t ORDER BY id";
  const auto single = fetch_all(sql, 1, 0);
  ASSERT_EQ(single.size(), 3u);
  for (int how = 0; how < 2; how++) {
    const size_t arrays = sent(CMD_GET_DATA_ARR).size();
    zql_close_cursor(st_);
    ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_FETCH_PACKAGE_SIZE, (dpointer)(slength)1024, 0), 0);
    ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)sql.c_str()), 0) << first(st_);
    std::vector<char> buf(8000);
    slength ind = 0;
    if (how == 0) {
      ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_BINARY, buf.data(), 8000, &ind), 0);
    }
    ulength n = 0;
    for (const auto &want : single) {
      ASSERT_EQ(zql_fetch(st_, &n), 0) << first(st_);
      if (how == 1) {
        ASSERT_EQ(zql_get_data(st_, 1, RAZA_C_BINARY, buf.data(), 8000, &ind), 0) << first(st_);
      }
      EXPECT_EQ(code(st_, DSQL_HANDLE_STMT), 0) << how << ": " << first(st_);
      ASSERT_GE(ind, 0);
      EXPECT_EQ(std::string(buf.data(), (size_t)ind), want[0]) << how;
    }
    EXPECT_EQ(zql_fetch(st_, &n), DSQL_NO_DATA);
    zql_unbind_columns(st_);
    EXPECT_EQ(entries(arrays), std::vector<udint2>{3}) << how;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, LobForms, ::testing::Values(udbyte{0}, udbyte{2}),
                         [](const ::testing::TestParamInfo<udbyte> &i) {
                           return std::string(i.param == 0 ? "RowBuffer" : "Batches");
                         });

// ---- bfiles ----------------------------------------------------------------------------

class Bfile : public Lob {
 protected:
  dhbfile *bfile(const char *dir, const char *file) {
    dhbfile *f = nullptr;
    EXPECT_EQ(zql_alloc_handle(DSQL_HANDLE_BFILE, con_, (dhandle *)&f), 0);
    EXPECT_EQ(zql_bfile_construct(f, (udbyte *)dir, (udbyte *)file), 0);
    // As a fetched bfile: its value carries an open id.
    f->name.open_id = 1;
    return f;
  }
  void put_file(const std::string &rel, const std::string &data) {
    ASSERT_TRUE(testsupport::write_file(dir_ / ("bfiles/" + rel), data));
  }
};

// 100,000 bytes read in requests of at most 31,616; a count short of the
// file gives 70004; the whole file ends with the end mark.
TEST_F(Bfile, ReadsInStepsOf31616) {
  serve();
  ASSERT_EQ(mkdir((dir_ / "bfiles/docs").c_str(), 0700), 0);
  const std::string data = pattern(100000, 9);
  put_file("docs/big.bin", data);
  put_file("docs/small.bin", data.substr(0, 100));
  dhbfile *f = bfile("docs", "big.bin");
  std::vector<char> buf(100000);
  slength got = 0;
  ASSERT_EQ(zql_bfile_read(f, 1, RAZA_C_BINARY, 0, buf.data(), 100000, &got), 0)
      << first(f, DSQL_HANDLE_BFILE);
  EXPECT_EQ(got, 100000);
  EXPECT_TRUE(std::string(buf.data(), 100000) == data);
  const auto reads = sent(CMD_GET_LOB_DATA);
  ASSERT_EQ(reads.size(), 4u);
  const udint4 asked[] = {31616, 31616, 31616, 5152};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(reads[i].bytes[RQL_LOB_READ_BFILE], 1);
    EXPECT_EQ(kx_le_get_u64(&reads[i].bytes[65]), 31616u * i) << i;
    EXPECT_EQ(kx_le_get_u32(&reads[i].bytes[73]), asked[i]) << i;
  }
  dhbfile *s = bfile("docs", "small.bin");
  EXPECT_EQ(zql_bfile_read(s, 1, RAZA_C_BINARY, 10, buf.data(), 200, &got), 1);
  EXPECT_EQ(got, 10);
  EXPECT_EQ(code(s, DSQL_HANDLE_BFILE), EC_ZQL_STR_TRUNC);
  EXPECT_EQ(zql_bfile_read(s, 1, RAZA_C_BINARY, 0, buf.data(), 200, &got), 0);
  EXPECT_EQ(got, 100);
  EXPECT_EQ(std::string(buf.data(), 100), data.substr(0, 100));
}

// Names, the refusals of the calls, and names that would reach outside the
// server's directory: "..", an absolute path, a link, a nested path.
TEST_F(Bfile, NamesAndRefusals) {
  serve();
  ASSERT_EQ(mkdir((dir_ / "bfiles/docs").c_str(), 0700), 0);
  put_file("docs/a.bin", "abc");
  ASSERT_TRUE(testsupport::write_file(dir_ / "secret.txt", "not for clients"));
  ASSERT_EQ(symlink((dir_ / "secret.txt").c_str(), (dir_ / "bfiles/docs/link").c_str()), 0);
  ASSERT_EQ(symlink(dir_.c_str(), (dir_ / "bfiles/up").c_str()), 0);

  dhbfile *f = nullptr;
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_BFILE, con_, (dhandle *)&f), 0);
  const std::string d128(128, 'd'), d129(129, 'd'), f257(257, 'f');
  EXPECT_EQ(zql_bfile_construct(f, (udbyte *)d129.c_str(), (udbyte *)"x"), DSQL_ERROR);
  EXPECT_EQ(code(f, DSQL_HANDLE_BFILE), EC_ZQL_INVALID_PARAM_VALUE);
  EXPECT_EQ(zql_bfile_construct(f, (udbyte *)"d", (udbyte *)f257.c_str()), DSQL_ERROR);
  EXPECT_EQ(zql_bfile_construct(f, (udbyte *)d128.c_str(), nullptr), 0);
  ASSERT_EQ(zql_bfile_construct(f, (udbyte *)"abcdefg", (udbyte *)"file"), 0);
  udbyte dir[5], file[16];
  udint4 dl = 0, fl = 0;
  EXPECT_EQ(zql_bfile_get_name(f, dir, sizeof dir, &dl, file, sizeof file, &fl), 1);
  EXPECT_STREQ((char *)dir, "abcd");
  EXPECT_EQ(dl, 7u);
  EXPECT_STREQ((char *)file, "file");
  EXPECT_EQ(fl, 4u);
  EXPECT_EQ(code(f, DSQL_HANDLE_BFILE), EC_ZQL_STR_TRUNC);
  EXPECT_EQ(zql_bfile_get_name(f, nullptr, 4, &dl, file, sizeof file, &fl), DSQL_ERROR);
  EXPECT_EQ(code(f, DSQL_HANDLE_BFILE), EC_ZQL_INVALID_PARAM_VALUE);

  char buf[64];
  slength got = 0;
  struct Case {
    const char *what;
    std::function<sdint4()> call;
    sdint4 code;
  } cases[] = {
      {"a constructed bfile", [&] { return zql_bfile_read(f, 1, RAZA_C_BINARY, 0, buf, 64, &got); },
       EC_ZQL_INVALID_HANDLE_STATUS},
      {"start 0", [&] { return zql_bfile_read(f, 0, RAZA_C_BINARY, 0, buf, 64, &got); },
       EC_ZQL_INVALID_DESC_INDEX},
      {"no buffer", [&] { return zql_bfile_read(f, 1, RAZA_C_BINARY, 0, nullptr, 64, &got); },
       EC_ZQL_INVALID_DATA_BUF},
      {"as text", [&] { return zql_bfile_read(f, 1, RAZA_C_NCHAR, 0, buf, 64, &got); },
       EC_ZQL_INVALID_C_TYPE},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(k.call(), DSQL_ERROR) << k.what;
    EXPECT_EQ(code(f, DSQL_HANDLE_BFILE), k.code) << k.what;
  }
  f->name.open_id = 9;  // as fetched: its name is the server's
  EXPECT_EQ(zql_bfile_construct(f, (udbyte *)"a", (udbyte *)"b"), DSQL_ERROR);
  EXPECT_EQ(code(f, DSQL_HANDLE_BFILE), EC_ZQL_INVALID_HANDLE_STATUS);

  EXPECT_EQ(zql_bfile_read(bfile("docs", "a.bin"), 1, RAZA_C_BINARY, 0, buf, 64, &got), 0);
  EXPECT_EQ(std::string(buf, (size_t)got), "abc");
  const std::string abs = dir_ / "secret.txt";
  const char *outside[][2] = {
      {"..", "secret.txt"}, {"docs", "../../secret.txt"}, {"/", abs.c_str()}, {"docs", "link"},
      {"up", "secret.txt"}, {"docs/..", "docs"},          {".", "docs"},      {"", "a.bin"},
  };
  for (const auto &o : outside) {
    dhbfile *x = bfile(o[0], o[1]);
    EXPECT_EQ(zql_bfile_read(x, 1, RAZA_C_BINARY, 0, buf, 64, &got), DSQL_ERROR)
        << o[0] << " " << o[1];
  }
}

// ---- UTF-16 forms -------------------------------------------------------------------

std::u16string u16(const char16_t *s) { return std::u16string(s); }
udint2 *units(std::u16string &s) { return reinterpret_cast<udint2 *>(&s[0]); }

// An out-of-row CLOB of non-ASCII text read in UTF-16 whole and into a
// short buffer (NCHAR: three characters and the zero unit in 8 bytes);
// UTF-16 text written into an in-row CLOB (a pair of surrogates among it,
// one character of four UTF-8 bytes) reads back as the same UTF-8 and
// UTF-16.
TEST_F(Lob, WideReadsAndWritesOfClobText) {
  serve();
  std::string text;
  std::u16string wide;
  for (int i = 0; i < 700; i++) text += "Grüße € ", wide += u"Grüße € ";  // 5,600 bytes
  table({"1, NULL, '" + text + "'", "2, NULL, 'x'"});
  dhloblctr *c = locator();
  fetch_into(c, 1, 3);
  std::vector<char16_t> buf(8000);
  slength n = 0, bytes = 0;
  ASSERT_EQ(zql_lob_readW3(c, 1, RAZA_C_NCHAR, 0, buf.data(), 16000, &n, &bytes), 0)
      << first(c, DSQL_HANDLE_LOB_LOCATOR);
  EXPECT_EQ(n, 5600);
  EXPECT_EQ(bytes, 11200);
  EXPECT_TRUE(std::u16string(buf.data(), 5600) == wide);
  EXPECT_EQ(buf[5600], 0);
  // 8 bytes: three characters and the zero unit.
  std::fill(buf.begin(), buf.end(), u'#');
  EXPECT_EQ(zql_lob_readW(c, 3, RAZA_C_NCHAR, 0, buf.data(), 8, &n), 1);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::u16string(buf.data(), 4), std::u16string(u"\u00fc\u00dfe") + u'\0');
  EXPECT_EQ(code(c, DSQL_HANDLE_LOB_LOCATOR), EC_ZQL_STR_TRUNC);

  dhloblctr *w = locator();
  fetch_into(w, 2, 3);
  std::u16string in = u16(u"Ärger 𝄞 über 世界");
  ulength written = 0;
  ASSERT_EQ(zql_lob_writeW(w, 1, RAZA_C_NCHAR, units(in), in.size() * 2, &written), 0)
      << first(w, DSQL_HANDLE_LOB_LOCATOR);
  EXPECT_EQ(written, 15u);
  dhloblctr *again = locator();
  fetch_into(again, 2, 3);
  char out[64];
  ASSERT_EQ(zql_lob_read(again, 1, RAZA_C_NCHAR, 0, out, sizeof out, &n), 0);
  EXPECT_STREQ(out, "Ärger 𝄞 über 世界");
  ASSERT_EQ(zql_lob_readW2(again, 1, RAZA_C_NCHAR, 0, buf.data(), 200, &n), 0);
  EXPECT_TRUE(std::u16string(buf.data()) == in);
  EXPECT_EQ(zql_lob_readW(nullptr, 1, RAZA_C_NCHAR, 0, buf.data(), 200, &n), DSQL_INVALID_HANDLE);
}

// Bfile names in UTF-16: held in the server's code page, so a non-ASCII
// name reaches its file; cut names, the limits in server bytes, an open
// bfile and missing buffers.
TEST_F(Bfile, WideNames) {
  serve();
  ASSERT_EQ(mkdir((dir_ / "bfiles/Bücher").c_str(), 0700), 0);
  put_file("Bücher/€.bin", "euro");
  dhbfile *f = nullptr;
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_BFILE, con_, (dhandle *)&f), 0);
  std::u16string d = u16(u"Bücher"), fl = u16(u"€.bin");
  ASSERT_EQ(zql_bfile_constructW(f, units(d), DSQL_NTS, units(fl), (sdint4)fl.size() * 2), 0);
  EXPECT_STREQ(f->name.dir, "Bücher");
  EXPECT_STREQ(f->name.file, "€.bin");
  char16_t db[16], fb[16];
  sdint4 dl = 0, fll = 0;
  ASSERT_EQ(zql_bfile_get_nameW(f, (udint2 *)db, sizeof db, &dl, (udint2 *)fb, sizeof fb, &fll), 0);
  EXPECT_TRUE(std::u16string(db) == d);
  EXPECT_TRUE(std::u16string(fb) == fl);
  EXPECT_EQ(dl, 12);
  // 10 bytes into 8: 6 bytes, the zero unit, length 10, 70004 and 1; a
  // buffer of 2 gets only the zero unit.
  std::fill(std::begin(fb), std::end(fb), u'#');
  EXPECT_EQ(zql_bfile_get_nameW(f, (udint2 *)db, 2, &dl, (udint2 *)fb, 8, &fll), 1);
  EXPECT_EQ(fll, 10);
  EXPECT_EQ(std::u16string(fb, 4), std::u16string(u"€.b") + u'\0');
  EXPECT_EQ(db[0], 0);
  EXPECT_EQ(code(f, DSQL_HANDLE_BFILE), EC_ZQL_STR_TRUNC);
  EXPECT_EQ(zql_bfile_get_nameW(f, nullptr, 8, &dl, (udint2 *)fb, 8, &fll), DSQL_ERROR);
  EXPECT_EQ(code(f, DSQL_HANDLE_BFILE), EC_ZQL_INVALID_PARAM_VALUE);
  EXPECT_EQ(zql_bfile_get_nameW(f, (udint2 *)db, 1, &dl, (udint2 *)fb, 8, &fll), DSQL_ERROR);

  // 43 characters of 3 bytes are 129 bytes at the server; 42 and two
  // ASCII ones are 128.
  std::u16string long_dir(43, u'€'), max_dir = std::u16string(42, u'€') + u"ab";
  EXPECT_EQ(zql_bfile_constructW(f, units(long_dir), DSQL_NTS, units(fl), DSQL_NTS), DSQL_ERROR);
  EXPECT_EQ(code(f, DSQL_HANDLE_BFILE), EC_ZQL_INVALID_PARAM_VALUE);
  EXPECT_STREQ(f->name.dir, "");
  EXPECT_EQ(zql_bfile_constructW(f, units(max_dir), DSQL_NTS, nullptr, 0), 0);
  EXPECT_EQ(strlen(f->name.dir), 128u);
  std::u16string lone = u16(u"a\xD800");
  EXPECT_EQ(zql_bfile_constructW(f, units(lone), DSQL_NTS, nullptr, 0), DSQL_ERROR);

  ASSERT_EQ(zql_bfile_constructW(f, units(d), DSQL_NTS, units(fl), DSQL_NTS), 0);
  f->name.open_id = 3;  // as fetched
  char buf[16];
  slength got = 0;
  ASSERT_EQ(zql_bfile_read(f, 1, RAZA_C_BINARY, 0, buf, sizeof buf, &got), 0)
      << first(f, DSQL_HANDLE_BFILE);
  EXPECT_EQ(std::string(buf, (size_t)got), "euro");
  std::u16string other = u16(u"x");
  EXPECT_EQ(zql_bfile_constructW(f, units(other), DSQL_NTS, units(other), DSQL_NTS), DSQL_ERROR);
  EXPECT_EQ(code(f, DSQL_HANDLE_BFILE), EC_ZQL_INVALID_HANDLE_STATUS);
  EXPECT_STREQ(f->name.dir, "Bücher");
  EXPECT_EQ(zql_bfile_constructW(nullptr, nullptr, 0, nullptr, 0), DSQL_INVALID_HANDLE);
}

// An application in GBK with a UTF-8 server: names go in converted and
// come back in GBK; a name that is not GBK is refused, and the limit is the
// server's bytes.
TEST_F(Bfile, NamesFollowTheConnectionsConversion) {
  serve();
  con_cnvt_info &ci = con_->cnvt_info;
  ci.local_code = PG_GBK;
  ci.c2s_mode = zql_need_cnvt(PG_GBK, ci.server_code, ZQL_CNVT_DIR_TO_SERVER);
  ci.s2c_mode = zql_need_cnvt(PG_GBK, ci.server_code, ZQL_CNVT_DIR_FROM_SERVER);
  ASSERT_NE(ci.c2s_mode, 0);
  ASSERT_EQ(mkdir((dir_ / "bfiles/中文").c_str(), 0700), 0);
  put_file("中文/a.bin", "gbk");
  const char gbk_dir[] = "\xD6\xD0\xCE\xC4";  // 中文
  dhbfile *f = bfile(gbk_dir, "a.bin");
  EXPECT_STREQ(f->name.dir, "中文");
  char buf[16];
  slength got = 0;
  ASSERT_EQ(zql_bfile_read(f, 1, RAZA_C_BINARY, 0, buf, sizeof buf, &got), 0)
      << first(f, DSQL_HANDLE_BFILE);
  EXPECT_EQ(std::string(buf, (size_t)got), "gbk");
  udbyte dir[8], file[8];
  udint4 dl = 0, fl = 0;
  EXPECT_EQ(zql_bfile_get_name(f, dir, sizeof dir, &dl, file, sizeof file, &fl), 0);
  EXPECT_STREQ((char *)dir, gbk_dir);
  EXPECT_EQ(dl, 4u);
  EXPECT_EQ(zql_bfile_get_name(f, dir, 4, &dl, file, sizeof file, &fl), 1);
  EXPECT_STREQ((char *)dir, "\xD6\xD0");  // whole characters only
  EXPECT_EQ(dl, 4u);

  dhbfile *g = nullptr;
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_BFILE, con_, (dhandle *)&g), 0);
  EXPECT_EQ(zql_bfile_construct(g, (udbyte *)"\xD6", (udbyte *)"a"), DSQL_ERROR);  // cut character
  EXPECT_EQ(code(g, DSQL_HANDLE_BFILE), EC_ZQL_INVALID_PARAM_VALUE);
  // 43 characters of 2 GBK bytes are 129 UTF-8 bytes at the server.
  std::string d43;
  for (int i = 0; i < 43; i++) d43 += "\xD6\xD0";
  EXPECT_EQ(zql_bfile_construct(g, (udbyte *)d43.c_str(), (udbyte *)"a"), DSQL_ERROR);
  EXPECT_EQ(zql_bfile_construct(g, (udbyte *)(d43.substr(2) + "ab").c_str(), (udbyte *)"a"), 0);
  EXPECT_EQ(strlen(g->name.dir), 128u);
}

}  // namespace

// LOB output parameters of a CALL: into locators that read as the fetched
// column's do, into buffers with the truncation a fetch reports, and NULL.
TEST_F(Lob, OutputParametersOfACall) {
  serve();
  table({"1, X'00010203040506070809', 'a clob value'", "2, NULL, NULL"});
  run("CREATE TABLE zql_procedures(name TEXT PRIMARY KEY, modes TEXT, body TEXT)");
  run("INSERT INTO zql_procedures VALUES ('lobs', 'IOO', "
      "'SELECT b, c FROM t WHERE id = ?1')");
  auto call = [&](sdint4 id) {
    sdint4 v = id;
    slength lv = 4;
    EXPECT_EQ(zql_bind_param(st_, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &v, 4, &lv),
              0);
    return zql_exec_direct(st_, (sdbyte *)"CALL lobs(?, ?, ?)");
  };
  // What the locator reads, from the start, as c_type.
  auto read = [](dhloblctr *l, sdint2 c_type) {
    char buf[64] = {};
    slength units = 0, bytes = 0;
    EXPECT_EQ(zql_lob_read3(l, 1, c_type, 0, buf, sizeof buf, &units, &bytes), 0)
        << first(l, DSQL_HANDLE_LOB_LOCATOR);
    return std::string(buf, (size_t)bytes);
  };

  // Locators, against those of the fetched columns.
  dhloblctr *b = locator(), *c = locator(), *fb = locator(), *fc = locator();
  fetch_into(fb, 1, 2);
  fetch_into(fc, 1, 3);
  zql_close_cursor(st_);
  slength ib = -9, ic = -9;
  ASSERT_EQ(zql_bind_param(st_, 2, RAZA_PARAM_OUTPUT, RAZA_C_LOB_HANDLE, RAZA_BLOB, 0, 0, &b,
                           sizeof b, &ib),
            0);
  ASSERT_EQ(zql_bind_param(st_, 3, RAZA_PARAM_OUTPUT, RAZA_C_LOB_HANDLE, RAZA_CLOB, 0, 0, &c,
                           sizeof c, &ic),
            0);
  ASSERT_EQ(call(1), 0) << first(st_);
  EXPECT_EQ(ib, 8);
  EXPECT_EQ(ic, 8);
  for (auto [out, fetched, c_type] : {std::tuple{b, fb, RAZA_C_BINARY}, {c, fc, RAZA_C_CHAR}}) {
    sdint8 len = -9, want = -8;
    ASSERT_EQ(zql_lob_get_length(out, &len), 0) << first(out, DSQL_HANDLE_LOB_LOCATOR);
    ASSERT_EQ(zql_lob_get_length(fetched, &want), 0);
    EXPECT_EQ(len, want);
    EXPECT_EQ(read(out, (sdint2)c_type), read(fetched, (sdint2)c_type));
  }
  EXPECT_EQ(read(c, RAZA_C_CHAR), "a clob value");
  ASSERT_EQ(call(2), 0) << first(st_);
  EXPECT_EQ(ib, DSQL_NULL_DATA);
  EXPECT_EQ(ic, DSQL_NULL_DATA);
  sdint8 len = 0;
  ASSERT_EQ(zql_lob_get_length(b, &len), 0);
  EXPECT_EQ(len, -1);

  // Buffers: the BLOB cut after 4 bytes, the CLOB whole.
  ASSERT_EQ(zql_unbind_params(st_), 0);
  char bin[4], text[32];
  ASSERT_EQ(zql_bind_param(st_, 2, RAZA_PARAM_OUTPUT, RAZA_C_BINARY, RAZA_BLOB, 0, 0, bin,
                           sizeof bin, &ib),
            0);
  ASSERT_EQ(zql_bind_param(st_, 3, RAZA_PARAM_OUTPUT, RAZA_C_CHAR, RAZA_CLOB, 0, 0, text,
                           sizeof text, &ic),
            0);
  ASSERT_EQ(call(1), DSQL_SUCCESS_WITH_INFO) << first(st_);
  EXPECT_EQ(code(st_, DSQL_HANDLE_STMT), EC_ZQL_STR_TRUNC);
  EXPECT_EQ(ib, 10);
  EXPECT_EQ(std::string(bin, 4), std::string("\x00\x01\x02\x03", 4));
  EXPECT_EQ(ic, 12);
  EXPECT_STREQ(text, "a clob value");
  ASSERT_EQ(call(2), 0) << first(st_);
  EXPECT_EQ(ib, DSQL_NULL_DATA);
  EXPECT_EQ(ic, DSQL_NULL_DATA);
}
