// The UTF-16 calls: results cut into short buffers (what is written, the
// length reported, the warning and the result), texts in and their
// refusals, and SQL texts with non-ASCII characters executed against the
// test server in engine mode, whose stored bytes are read back through
// SQLite's hex().
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/env.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"
#include "zql/zql_ctypes.h"

namespace {

using W = std::u16string;

udint2 *P(W &w) { return reinterpret_cast<udint2 *>(w.data()); }

// The UTF-8 bytes of a text as SQLite's hex() writes them.
std::string hex_of(const std::string &s) {
  static const char d[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

sdint4 diag_count(sdint2 type, void *h) {
  sdint4 n = 0;
  for (sdint2 i = 1;; i++) {
    sdint4 code = 0;
    sdbyte msg[512];
    sdint2 len = 0;
    if (zql_get_diag_rec(type, h, i, &code, msg, sizeof msg, &len) != 0) return n;
    n++;
  }
}
sdint4 first_code(sdint2 type, void *h) {
  sdint4 code = 0;
  sdbyte msg[512];
  sdint2 len = 0;
  return zql_get_diag_rec(type, h, 1, &code, msg, sizeof msg, &len) == 0 ? code : 0;
}

class Wide : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    svc_ = std::make_unique<testsupport::EnvGuard>("KX_SVC_PATH", dir_.path);
    conf_set_sys_dir(dir_.c_str());
    ASSERT_EQ(zql_alloc_env(&env_), 0);
    ASSERT_EQ(zql_alloc_con(env_, &con_), 0);
  }
  void login() {
    zqltestsrv::config c;
    c.engine = true;
    srv_ = std::make_unique<zqltestsrv::server>(c);
    ASSERT_TRUE(srv_->start()) << srv_->start_error();
    testsupport::real_login_slots();
    const std::string at = srv_->host() + ":" + std::to_string(srv_->port());
    W server(at.begin(), at.end()), user = u"SYSDBA", pwd = u"secret123";
    ASSERT_EQ(zql_loginW(con_, P(server), P(user), P(pwd)), 0);
    ASSERT_EQ(zql_alloc_stmt(con_, &st_), 0);
  }
  void TearDown() override {
    if (st_) zql_free_stmt(st_);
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
  // The first column of the statement's first row, read in UTF-16.
  W first_value() {
    ulength n = 0;
    if (zql_fetch(st_, &n) != 0) return u"<no row>";
    char16_t buf[8192] = {0};
    slength ind = 0;
    const sdint4 rc = zql_get_dataW(st_, 1, RAZA_C_CHAR, buf, sizeof buf, &ind);
    zql_close_cursor(st_);
    if (rc != 0 || ind < 0 || ind >= static_cast<slength>(sizeof buf)) {
      ADD_FAILURE() << "get_dataW " << rc << " ind " << ind;
      return u"<no value>";
    }
    return W(buf, static_cast<size_t>(ind) / 2);
  }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::EnvGuard> svc_;
  std::unique_ptr<zqltestsrv::server> srv_;
  dhenv *env_ = nullptr;
  dhcon *con_ = nullptr;
  dhstmt *st_ = nullptr;
};

// A text of 10 bytes in UTF-16 (five characters, one of them a pair of
// units) read back into buffers around its size.
TEST_F(Wide, ResultsCutIntoShortBuffers) {
  W name = u"ab\U0001F600c";  // a, b, the pair, c: 10 bytes
  ASSERT_EQ(zql_set_con_attrW(con_, RAZA_ATTR_APP_NAME, P(name), DSQL_NTS), 0);
  struct Case {
    sdint4 cap;
    W written;        // before the terminator
    bool terminated;  // the two bytes after it are 00 00
    sdint4 rc;
  } cases[] = {
      {12, name, true, 0}, {10, u"ab\U0001F600", true, 1},  // 8 bytes of room: the pair fits
      {8, u"ab", true, 1},                                  // 6 bytes of room: the pair does not
      {2, u"", true, 1},   {1, u"", false, 1},
      {0, u"", false, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cap);
    udbyte buf[16];
    memset(buf, 0xEE, sizeof buf);
    sdint4 len = -1;
    EXPECT_EQ(zql_get_con_attrW(con_, RAZA_ATTR_APP_NAME, buf, c.cap, &len), c.rc);
    EXPECT_EQ(len, 10);
    const size_t n = c.written.size() * 2;
    EXPECT_EQ(memcmp(buf, c.written.data(), n), 0);
    if (c.terminated) {
      EXPECT_EQ(buf[n], 0);
      EXPECT_EQ(buf[n + 1], 0);
      EXPECT_EQ(buf[n + 2], 0xEE) << "nothing after the terminator";
    } else {
      EXPECT_EQ(buf[0], 0xEE) << "no room for the terminator: nothing written";
    }
    EXPECT_EQ(first_code(DSQL_HANDLE_DBC, con_), c.rc == 1 ? 70004 : 0);
  }
}

TEST_F(Wide, TextsInAndTheirRefusals) {
  // An unpaired surrogate has no UTF-8 form; nothing is set.
  W good = u"\u6570\u636E";  // two characters, six UTF-8 bytes
  ASSERT_EQ(zql_set_con_attrW(con_, RAZA_ATTR_APP_NAME, P(good), 4), 0);
  W bad = u"x";
  bad.push_back(static_cast<char16_t>(0xD800));
  EXPECT_EQ(zql_set_con_attrW(con_, RAZA_ATTR_APP_NAME, P(bad), DSQL_NTS), -1);
  EXPECT_EQ(first_code(DSQL_HANDLE_DBC, con_), -70023);
  char local[64] = {0};
  sdint4 n = 0;
  ASSERT_EQ(zql_get_con_attr(con_, RAZA_ATTR_APP_NAME, local, sizeof local, &n), 0);
  EXPECT_EQ(std::string(local, static_cast<size_t>(n)), "\xE6\x95\xB0\xE6\x8D\xAE");

  // Attribute 12430 needs 6 bytes at least.
  udbyte small[4];
  EXPECT_EQ(zql_get_con_attrW(con_, 12430, small, 4, &n), -1);
  EXPECT_EQ(first_code(DSQL_HANDLE_DBC, con_), -70018);

  // Invalid handles record nothing.
  EXPECT_EQ(zql_set_con_attrW(nullptr, RAZA_ATTR_APP_NAME, P(good), 4), -2);
  EXPECT_EQ(zql_exec_directW(nullptr, P(good), 4), -2);
  EXPECT_EQ(zql_get_con_attrW(reinterpret_cast<dhcon *>(env_), RAZA_ATTR_APP_NAME, small, 4, &n),
            -2);
}

TEST_F(Wide, ExecDirectOfNonAsciiText) {
  login();
  W ddl = u"CREATE TABLE t(v VARCHAR(4000))";
  ASSERT_EQ(zql_exec_directW(st_, P(ddl), DSQL_NTS), 0);

  // 600 Chinese characters: 1,800 bytes of UTF-8, beyond the local buffer.
  W long_text;
  std::string long_utf8;
  for (int i = 0; i < 600; i++) {
    long_text.push_back(static_cast<char16_t>(0x4E00 + i));
    const unsigned cp = 0x4E00 + i;
    long_utf8 += static_cast<char>(0xE0 | (cp >> 12));
    long_utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    long_utf8 += static_cast<char>(0x80 | (cp & 0x3F));
  }
  struct Case {
    const char *what;
    W value;
    std::string utf8;
  } cases[] = {
      {"short", u"caf\u00E9 \u6570\u636E\u5E93",
       "caf\xC3\xA9 \xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93"},
      {"a pair of units", u"\U0001F600!", "\xF0\x9F\x98\x80!"},
      {"600 characters", long_text, long_utf8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const sdint4 before = st_->req.sql_charset;
    W ins = u"INSERT INTO t VALUES ('" + c.value + u"')";
    // An explicit length in bytes, without the terminator.
    ASSERT_EQ(zql_exec_directW(st_, P(ins), static_cast<sdint4>(ins.size() * 2)), 0)
        << first_code(DSQL_HANDLE_STMT, st_);
    EXPECT_EQ(st_->req.sql_charset, before) << "the SQL code page is set back";
    W sel = u"SELECT hex(v) FROM t";
    ASSERT_EQ(zql_exec_directW(st_, P(sel), DSQL_NTS), 0);
    const std::string hex = hex_of(c.utf8);
    EXPECT_EQ(first_value(), W(hex.begin(), hex.end()));
    W val = u"SELECT v FROM t";
    ASSERT_EQ(zql_exec_directW(st_, P(val), DSQL_NTS), 0);
    EXPECT_EQ(first_value(), c.value);
    W del = u"DELETE FROM t";
    ASSERT_EQ(zql_exec_directW(st_, P(del), DSQL_NTS), 0);
  }

  // Refusals, and the code page set back after a failing execution too.
  const sdint4 before = st_->req.sql_charset;
  W bad = u"SELECT * FROM no_such_table";
  EXPECT_EQ(zql_exec_directW(st_, P(bad), DSQL_NTS), -1);
  EXPECT_EQ(st_->req.sql_charset, before);
  EXPECT_EQ(zql_exec_directW(st_, P(bad), 0), -1);
  EXPECT_EQ(first_code(DSQL_HANDLE_STMT, st_), -70047);
  EXPECT_EQ(zql_exec_directW(st_, P(bad), -5), -1);
  EXPECT_EQ(first_code(DSQL_HANDLE_STMT, st_), -70047);
  W odd = u"SELECT 1";
  odd.push_back(static_cast<char16_t>(0xDC00));
  EXPECT_EQ(zql_prepareW(st_, P(odd), DSQL_NTS), -1);
  EXPECT_EQ(first_code(DSQL_HANDLE_STMT, st_), -70023);
}

TEST_F(Wide, DiagnosticsReadInUtf16KeepTheirRecords) {
  login();
  W sql = u"SELECT 1";
  ASSERT_EQ(zql_exec_directW(st_, P(sql), 0), -1);  // -70047 recorded
  char16_t whole[256] = {0};
  sdint2 len = 0;
  sdint4 code = 0;
  udint2 none[1] = {0x1234};
  // Cut or not, the twin's result (it read the message whole) and no
  // record about the cut.
  ASSERT_EQ(zql_get_diag_recW(DSQL_HANDLE_STMT, st_, 1, &code, none, 0, &len), 0);
  EXPECT_EQ(none[0], 0x1234) << "no room: nothing written";
  EXPECT_EQ(code, -70047);
  const sdint2 need = len;
  EXPECT_GT(need, 8);
  EXPECT_EQ(zql_get_diag_recW(DSQL_HANDLE_STMT, st_, 1, &code, reinterpret_cast<udint2 *>(whole),
                              sizeof whole, &len),
            0);
  EXPECT_EQ(len, need);
  udbyte cut[8];
  EXPECT_EQ(
      zql_get_diag_recW(DSQL_HANDLE_STMT, st_, 1, &code, reinterpret_cast<udint2 *>(cut), 8, &len),
      0);
  EXPECT_EQ(len, need);
  EXPECT_EQ(memcmp(cut, whole, 6), 0);
  EXPECT_EQ(cut[6], 0);
  EXPECT_EQ(cut[7], 0);
  EXPECT_EQ(diag_count(DSQL_HANDLE_STMT, st_), 1);
  // The message text field reads the same record and leaves it.
  char16_t field[256] = {0};
  slength flen = 0;
  EXPECT_EQ(zql_get_diag_fieldW(DSQL_HANDLE_STMT, st_, 1, RAZA_DIAG_MESSAGE_TEXT, field,
                                sizeof field, &flen),
            0);
  EXPECT_EQ(flen, need);
  EXPECT_EQ(W(field), W(whole));
  EXPECT_EQ(diag_count(DSQL_HANDLE_STMT, st_), 1);
}

TEST_F(Wide, ColumnNamesAndCursorNames) {
  login();
  W sql = u"SELECT 1 AS \u540D\u5B57x";  // two characters and x: 6 bytes in UTF-16
  ASSERT_EQ(zql_exec_directW(st_, P(sql), DSQL_NTS), 0);
  char16_t name[16];
  sdint2 len = 0, type = 0, digits = 0, nullable = 0;
  ulength size = 0;
  EXPECT_EQ(zql_desc_columnW(st_, 1, reinterpret_cast<udint2 *>(name), sizeof name, &len, &type,
                             &size, &digits, &nullable),
            0);
  EXPECT_EQ(W(name), u"\u540D\u5B57x");
  EXPECT_EQ(len, 6);
  EXPECT_EQ(zql_desc_columnW(st_, 1, reinterpret_cast<udint2 *>(name), 6, &len, &type, &size,
                             &digits, &nullable),
            1);
  EXPECT_EQ(W(name), u"\u540D\u5B57");
  EXPECT_EQ(first_code(DSQL_HANDLE_STMT, st_), 70004);
  slength num = 0;
  EXPECT_EQ(zql_col_attrW(st_, 1, RAZA_DESC_NAME, name, sizeof name, &len, &num), 0);
  EXPECT_EQ(W(name), u"\u540D\u5B57x");
  ASSERT_EQ(zql_close_cursor(st_), 0);

  W cur = u"C_\u6E38\u6807";
  ASSERT_EQ(zql_set_cursor_nameW(st_, P(cur), DSQL_NTS), 0) << first_code(DSQL_HANDLE_STMT, st_);
  char16_t back[32] = {0};
  EXPECT_EQ(zql_get_cursor_nameW(st_, reinterpret_cast<udint2 *>(back), sizeof back, &len), 0);
  EXPECT_EQ(W(back), cur);
  EXPECT_EQ(len, 8);
}

// An empty name into fewer than 2 bytes: the column's rule weighs the room
// (length less 2) against the name and finds it cut; the descriptor
// record's finds nothing to say.
TEST_F(Wide, EmptyNameIntoNoRoom) {
  login();
  W sql = u"SELECT 1 AS \"\"";
  ASSERT_EQ(zql_exec_directW(st_, P(sql), DSQL_NTS), 0) << first_code(DSQL_HANDLE_STMT, st_);
  dhdesc *ird = nullptr;
  ASSERT_EQ(zql_get_stmt_attr(st_, RAZA_ATTR_IMP_ROW_DESC, &ird, 8, nullptr), 0);
  const struct {
    sdint2 cap;
    sdint4 column_rc;  // zql_desc_columnW, 70004 recorded with 1
  } cases[] = {{4, 0}, {2, 0}, {1, 1}, {0, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cap);
    udbyte name[4];
    memset(name, 0xEE, sizeof name);
    sdint2 len = -1, type = 0, digits = 0, nullable = 0;
    ulength size = 0;
    EXPECT_EQ(zql_desc_columnW(st_, 1, reinterpret_cast<udint2 *>(name), c.cap, &len, &type, &size,
                               &digits, &nullable),
              c.column_rc);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(first_code(DSQL_HANDLE_STMT, st_), c.column_rc == 1 ? 70004 : 0);
    EXPECT_EQ(name[0], c.cap >= 2 ? 0 : 0xEE);
    EXPECT_EQ(zql_get_desc_recW(ird, 1, reinterpret_cast<udint2 *>(name), c.cap, &len, &type,
                                nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(diag_count(DSQL_HANDLE_DESC, ird), 0);
  }
}

TEST_F(Wide, DescriptorFieldsAndRecords) {
  login();
  W sql = u"SELECT 1 AS \u540D\u5B57x";  // the name is 6 bytes in UTF-16
  ASSERT_EQ(zql_exec_directW(st_, P(sql), DSQL_NTS), 0);
  dhdesc *ird = nullptr, *ard = nullptr, *ipd = nullptr;
  ASSERT_EQ(zql_get_stmt_attr(st_, RAZA_ATTR_IMP_ROW_DESC, &ird, 8, nullptr), 0);
  ASSERT_EQ(zql_get_stmt_attr(st_, RAZA_ATTR_APP_ROW_DESC, &ard, 8, nullptr), 0);
  ASSERT_EQ(zql_get_stmt_attr(st_, RAZA_ATTR_IMP_PARAM_DESC, &ipd, 8, nullptr), 0);

  // A record's name into a short buffer: whole characters, no record, and
  // the twin's result.
  char16_t name[8];
  sdint2 len = 0, type = 0;
  EXPECT_EQ(zql_get_desc_recW(ird, 1, reinterpret_cast<udint2 *>(name), 6, &len, &type, nullptr,
                              nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(len, 6);
  EXPECT_EQ(W(name), u"\u540D\u5B57");
  EXPECT_EQ(diag_count(DSQL_HANDLE_DESC, ird), 0);
  char16_t field[16];
  sdint4 flen = 0;
  EXPECT_EQ(zql_get_desc_fieldW(ird, 1, RAZA_DESC_NAME, field, sizeof field, &flen), 0);
  EXPECT_EQ(W(field), u"\u540D\u5B57x");
  EXPECT_EQ(flen, 6);

  // A name set in UTF-16 is kept in the connection's code page; a field
  // that is no text passes through as it is.
  W nm = u"\u00E9t\u00E9";
  ASSERT_EQ(zql_set_desc_field(ipd, 0, RAZA_DESC_COUNT, (dpointer)1, 0), 0);
  ASSERT_EQ(zql_set_desc_fieldW(ipd, 1, RAZA_DESC_NAME, P(nm), DSQL_NTS), 0)
      << first_code(DSQL_HANDLE_DESC, ipd);
  char local[16] = {0};
  sdint4 n = 0;
  ASSERT_EQ(zql_get_desc_field(ipd, 1, RAZA_DESC_NAME, local, sizeof local, &n), 0);
  EXPECT_EQ(std::string(local, static_cast<size_t>(n)), "\xC3\xA9t\xC3\xA9");
  ASSERT_EQ(zql_set_desc_fieldW(ard, 0, RAZA_DESC_ARRAY_SIZE, (dpointer)7, 0), 0);
  ulength size = 0;
  ASSERT_EQ(zql_get_desc_field(ard, 0, RAZA_DESC_ARRAY_SIZE, &size, 0, &n), 0);
  EXPECT_EQ(size, 7u);
}

}  // namespace
