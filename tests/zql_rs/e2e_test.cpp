// A query end to end through the exported calls against the loopback test
// server with scripted replies: a direct execution whose reply opens the
// result with its first rows, fetches that ask for the rest, and closes
// that send a close only while rows are still pending on the server.
#include <cstring>
#include <limits>
#include <memory>

#include "tests/support/env.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "tests/zql_rs/rs_fixture.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/types/zql_types_int.h"

namespace {

using namespace rstest;

constexpr udint8 kUnknown = (udint8)std::numeric_limits<sdint8>::max();
constexpr sdint8 kRows = 8;      // rows of the result
constexpr sdint8 kPerReply = 3;  // rows a reply carries at most

void at64(zqltestsrv::msg_writer &w, size_t off, udint8 v) {
  w.at32(off, (udint4)v).at32(off + 4, (udint4)(v >> 32));
}

// Rows first .. first + n - 1 of the result, the total told with the last.
void put_rows(zqltestsrv::msg_writer &w, sdint8 first, sdint8 n) {
  Bytes b = rows_block(15, first, n);
  w.raw(b.data(), b.size());
}

std::vector<udbyte> answer(const zqltestsrv::request &r) {
  zqltestsrv::msg_writer w;
  switch (r.cmd) {
    case CMD_STMT_ALLOCATE:
      return w.stmt(0x51).done(r.cmd, 0);
    case CMD_PREPARE: {  // prepared and executed: a query of one column
      w.stmt(0x51).kind(1).at16(22, 1);
      at64(w, 24, kUnknown);
      w.at32(35, (udint4)kPerReply);
      // The column: VARCHAR(30), nullable, named C1.
      w.u32(DT_VARCHAR2).u32(30).u32(0).u16(1).u16(0).u16(0).u32(0).u16(0);
      w.u16(2).u16(0).u16(0).u16(0).text("C1");
      put_rows(w, 0, kPerReply);
      return w.done(r.cmd, 0);
    }
    case CMD_FETCH: {
      sdint8 first = (sdint8)kx_le_get_u64(&r.bytes[RQL_FETCH_FIRST_ROW]);
      if (first >= kRows) {
        at64(w, 20, kRows);
        return w.done(r.cmd, -7036);
      }
      sdint8 n = std::min(kPerReply, kRows - first);
      put_rows(w, first, n);
      at64(w, 20, first + n >= kRows ? (udint8)kRows : kUnknown);
      w.at32(28, (udint4)n);
      return w.done(r.cmd, 0);
    }
    default:
      return zqltestsrv::build_plain_reply(r.cmd, 0, 0, "");
  }
}

class Query : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::EnvGuard> svc_;
  std::unique_ptr<zqltestsrv::server> srv_;
  dhenv *env_ = nullptr;
  dhcon *con_ = nullptr;
  dhstmt *st_ = nullptr;
  // The column bound as text (terminated); every row fetched is kept in
  // rows_.
  char text_[32] = {};
  slength ind_ = 0;
  std::vector<std::string> rows_;

  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    while (zql_init_count() > 0) zql_deinit();
    svc_ = std::make_unique<testsupport::EnvGuard>("KX_SVC_PATH", dir_.path);
    conf_set_sys_dir(dir_.c_str());
    zqltestsrv::config c;
    c.answer = answer;
    srv_ = std::make_unique<zqltestsrv::server>(c);
    ASSERT_TRUE(srv_->start());
    testsupport::real_login_slots();
    std::string server = srv_->host() + ":" + std::to_string(srv_->port());
    ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_ENV, nullptr, (dhandle *)&env_), 0);
    ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_DBC, env_, (dhandle *)&con_), 0);
    ASSERT_EQ(zql_login(con_, (const sdbyte *)server.c_str(), (const sdbyte *)"SYSDBA",
                        (const sdbyte *)"secret123"),
              0);
    ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_STMT, con_, (dhandle *)&st_), 0);
    ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_CHAR, text_, sizeof text_, &ind_), 0);
  }
  void TearDown() override {
    if (st_) zql_free_handle(DSQL_HANDLE_STMT, st_);
    if (con_) {
      zql_logout(con_);
      zql_free_handle(DSQL_HANDLE_DBC, con_);
    }
    if (env_) zql_free_handle(DSQL_HANDLE_ENV, env_);
    zql_exch_hooks_reset();
    while (zql_init_count() > 0) zql_deinit();
    conf_set_sys_dir(nullptr);
    srv_.reset();
    svc_.reset();
  }
  sdint4 fetch(ulength *n) {
    const sdint4 rc = zql_fetch(st_, n);
    if (rc == 0 && *n == 1) rows_.emplace_back(text_);
    return rc;
  }
  sdint4 first_code() {
    sdint4 code = 0;
    sdbyte msg[256];
    sdint2 len = 0;
    zql_get_diag_rec(DSQL_HANDLE_STMT, st_, 1, &code, msg, sizeof msg, &len);
    return code;
  }
};

TEST_F(Query, RowsArriveAsTheCursorMoves) {
  ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)"SELECT C1 FROM T"), 0) << first_code();
  ulength n = 0;
  // A forward-only cursor: NEXT alone.
  EXPECT_EQ(zql_fetch_scroll(st_, RAZA_FETCH_LAST, 0, &n), -1);
  EXPECT_EQ(first_code(), EC_ZQL_INVALID_FETCH_TYPE);
  sdint4 rc;
  int fetches = 0;
  while ((rc = fetch(&n)) == 0) {
    EXPECT_EQ(n, 1u);
    fetches++;
  }
  EXPECT_EQ(rc, DSQL_NO_DATA);
  EXPECT_EQ(fetches, kRows);
  std::vector<std::string> want;
  for (sdint8 i = 0; i < kRows; i++) want.push_back(value_of(i));
  EXPECT_EQ(rows_, want);
  // The execute reply held rows 0-2; 3-5 and 6-7 were asked for.
  EXPECT_EQ(srv_->count(CMD_FETCH), 2u);
  // The server told the total with the last rows: closing sends nothing.
  EXPECT_EQ(zql_close_cursor(st_), 0);
  EXPECT_EQ(srv_->count(CMD_CLOSE_STMT), 0u);
  EXPECT_EQ(zql_fetch(st_, &n), -1);
  EXPECT_EQ(first_code(), EC_ZQL_INVALID_CURSOR_STATUS);
}

TEST_F(Query, ClosingWhileRowsArePendingClosesTheServerCursor) {
  ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)"SELECT C1 FROM T"), 0) << first_code();
  ulength n = 0;
  ASSERT_EQ(fetch(&n), 0);
  EXPECT_EQ(zql_close_cursor(st_), 0);
  EXPECT_EQ(srv_->count(CMD_CLOSE_STMT), 1u);
  EXPECT_EQ(srv_->count(CMD_FETCH), 0u);
  // The statement runs again once its cursor is closed.
  ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)"SELECT C1 FROM T"), 0) << first_code();
  ASSERT_EQ(fetch(&n), 0);
  EXPECT_EQ(rows_, (std::vector<std::string>{value_of(0), value_of(0)}));
}

}  // namespace
