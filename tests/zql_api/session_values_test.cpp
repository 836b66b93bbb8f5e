// The session values a server tells the client (login reply, start-up
// reply, execute replies), read back through the connection attributes.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "tests/support/env.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

// Each test logs a client connection in to its own test server and compares what the connection
// attributes answer with what that server was configured to send. SetUp starts the server and
// leaves con_ allocated but not logged in, so a test can still set attributes or put another
// server in srv_ first. login() takes the address from srv_ when it is called and therefore
// reaches the replacement. Results are checked in pairs: the return code of the call, then the
// code of the first diagnostic record on the connection.
class SessionValues : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    svc_ = std::make_unique<testsupport::EnvGuard>("KX_SVC_PATH", dir_.path);
    conf_set_sys_dir(dir_.c_str());
    testsupport::real_login_slots();
    zqltestsrv::config c;
    c.instance = "INST_SV7";
    c.schema = "SCH_LOGIN";
    c.catalog = "CAT_SV7";
    c.last_ip = "10.11.12.13";
    c.last_time = "2026-11-30 23:59:58";
    c.version = "8.4.7.91";
    srv_ = std::make_unique<zqltestsrv::server>(c);
    ASSERT_TRUE(srv_->start()) << srv_->start_error();
    con_ = h_.con();
  }
  void TearDown() override {
    // The logout talks to the server, so the handles go before srv_ does.
    h_.free_all([](dhcon *c) { zql_logout(c); });
    srv_.reset();
    while (zql_init_count() > 0) zql_deinit();
    // This setting is not tied to a handle, so it must stop naming dir_ before the fixture goes.
    conf_set_sys_dir(nullptr);
  }
  // Hands back the raw result, because 1 (logged in, with a warning) is the expected answer in
  // some tests.
  DPRETURN login() {
    const std::string at = srv_->host() + ":" + std::to_string(srv_->port());
    return zql_login(con_, (const sdbyte *)at.c_str(), (const sdbyte *)"SYSDBA",
                     (const sdbyte *)"secret123");
  }
  // Gives 0 when there is no record, which the tests read as "no error and no warning".
  sdint4 first_code() const {
    const diag_rec *r = zql_get_diag_nth_rec(&con_->diag, 1);
    return r ? r->code : 0;
  }
  // n starts at -1 so that a length the call never wrote cannot pass for that of an empty text.
  // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  std::string text(sdint4 attr) {
    char buf[256] = {};
    sdint4 n = -1;
    EXPECT_EQ(zql_get_con_attr(con_, attr, buf, sizeof buf, &n), 0) << attr;
    EXPECT_EQ(n, (sdint4)strlen(buf)) << attr;
    return buf;
  }

  // Members are destroyed in reverse order, so the environment guard below goes before the
  // directory it names.
  testsupport::TempDir dir_{"sessv"};
  std::unique_ptr<testsupport::EnvGuard> svc_;
  std::unique_ptr<zqltestsrv::server> srv_;
  testsupport::Handles h_;
  dhcon *con_ = nullptr;
};

struct text_case {
  sdint4 attr;
  const char *want;
};
// These texts repeat the config in SetUp and must change with it. All differ, so an attribute
// answering with another's value fails.
const text_case kTexts[] = {
    {RAZA_ATTR_CURRENT_CATALOG, "CAT_SV7"},   {RAZA_ATTR_CURRENT_SCHEMA, "SCH_LOGIN"},
    {RAZA_ATTR_INSTANCE_NAME, "INST_SV7"},    {RAZA_ATTR_SERVER_VERSION, "8.4.7.91"},
    {RAZA_ATTR_LAST_LOGIN_IP, "10.11.12.13"}, {RAZA_ATTR_LAST_LOGIN_DT, "2026-11-30 23:59:58"},
};

TEST_F(SessionValues, GoAwayWithTheLogin) {
  ASSERT_EQ(login(), 0);
  ASSERT_EQ(zql_logout(con_), 0);
  sdint4 v = 0, n = 0;
  EXPECT_EQ(zql_get_con_attr(con_, RAZA_ATTR_MAX_ROW_SIZE, &v, 4, &n), -1);
  EXPECT_EQ(first_code(), -70025);
  char buf[64];
  EXPECT_EQ(zql_get_con_attr(con_, RAZA_ATTR_SERVER_VERSION, buf, sizeof buf, &n), -1);
  EXPECT_EQ(first_code(), -70025);
}

TEST_F(SessionValues, AnswerWhatTheServerSent) {
  ASSERT_EQ(login(), 0);
  for (const auto &t : kTexts) EXPECT_EQ(text(t.attr), t.want) << t.attr;
  // Numbers: the login reply's largest row, the start-up reply's password
  // life (the test server's fixed 65535 and 30).
  sdint4 v = 0, n = 0;
  EXPECT_EQ(zql_get_con_attr(con_, RAZA_ATTR_MAX_ROW_SIZE, &v, 4, &n), 0);
  EXPECT_EQ(v, 65535);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(zql_get_con_attr(con_, RAZA_ATTR_PWD_LIFE_REMAINING, &v, 4, &n), 0);
  EXPECT_EQ(v, 30);
}

// Settings the login reply answers: its isolation (another than asked,
// with 70006), DDL autocommit and date-format mode replace the local ones
// and are changed through the server only.
TEST_F(SessionValues, SettingsAreTheServersOnceLoggedIn) {
  zqltestsrv::config c;
  c.reply_isolation = 4;
  c.ora_date_fmt = 1;
  srv_ = std::make_unique<zqltestsrv::server>(c);
  ASSERT_TRUE(srv_->start());
  // The reply's isolation 4 is not the one asked for, which makes this 1 instead of 0; the login
  // still stands.
  ASSERT_EQ(login(), 1);
  EXPECT_EQ(first_code(), 70006);
  struct setting {
    // With set inside the range, a refusal can only come from being logged in, not from a range
    // check.
    sdint4 attr, want, set;  // set: a value the range admits
  } cases[] = {
      {RAZA_ATTR_TXN_ISOLATION, 4, 2},
      {RAZA_ATTR_DDL_AUTOCOMMIT, 1, 0},
      {RAZA_ATTR_ORA_DATE_FMT, 1, 0},
      {RAZA_ATTR_ACCESS_MODE, 0, 1},
  };
  for (const auto &t : cases) {
    sdint4 v = -1, n = 0;
    EXPECT_EQ(zql_get_con_attr(con_, t.attr, &v, 4, &n), 0) << t.attr;
    EXPECT_EQ(v, t.want) << t.attr;
    // An integer attribute travels in the pointer argument itself, hence the widening through
    // intptr_t.
    EXPECT_EQ(zql_set_con_attr(con_, t.attr, (dpointer)(intptr_t)t.set, 0), -1) << t.attr;
    EXPECT_EQ(first_code(), -70054) << t.attr;
  }
  ASSERT_EQ(zql_logout(con_), 0);
  sdint4 v = -1, n = 0;
  EXPECT_EQ(zql_get_con_attr(con_, RAZA_ATTR_DDL_AUTOCOMMIT, &v, 4, &n), 0);
  EXPECT_EQ(v, 0);  // the local one again
}

TEST_F(SessionValues, EmptySchemaIsTheUserUpperCased) {
  srv_ = std::make_unique<zqltestsrv::server>(zqltestsrv::config{});
  ASSERT_TRUE(srv_->start());
  const std::string at = srv_->host() + ":" + std::to_string(srv_->port());
  // login() sends a name already in upper case and could not show the conversion, so this case
  // logs in by itself with mixed case.
  ASSERT_EQ(zql_login(con_, (const sdbyte *)at.c_str(), (const sdbyte *)"SysDba",
                      (const sdbyte *)"secret123"),
            0);
  EXPECT_EQ(text(RAZA_ATTR_CURRENT_SCHEMA), "SYSDBA");
}

TEST_F(SessionValues, SetSchemaReplyMovesTheCurrentSchema) {
  ASSERT_EQ(login(), 0);
  dhstmt *st = nullptr;
  ASSERT_EQ(zql_alloc_stmt(con_, &st), 0);
  ASSERT_EQ(zql_exec_direct(st, (sdbyte *)"SET SCHEMA OTHER_SCH"), 0);
  EXPECT_EQ(text(RAZA_ATTR_CURRENT_SCHEMA), "OTHER_SCH");
  // Only the schema moves; the other login values stay.
  EXPECT_EQ(text(RAZA_ATTR_INSTANCE_NAME), "INST_SV7");
  EXPECT_EQ(zql_free_stmt(st), 0);
}

TEST_F(SessionValues, ShortBuffersCutWithAWarning) {
  ASSERT_EQ(login(), 0);
  const std::string v = "8.4.7.91";
  struct cut {
    sdint4 buf_len;
    DPRETURN rc;
    const char *got;
  } cases[] = {
      {4, 1, "8.4"},                     // cut to buf_len - 1 and a NUL
      {(sdint4)v.size(), 1, "8.4.7.9"},  // no room for the NUL
      {(sdint4)v.size() + 1, 0, "8.4.7.91"},
  };
  for (const auto &c : cases) {
    char buf[32];
    // The filler exposes a missing NUL, which a zeroed buffer would hide.
    memset(buf, 'x', sizeof buf);
    sdint4 n = 0;
    EXPECT_EQ(zql_get_con_attr(con_, RAZA_ATTR_SERVER_VERSION, buf, c.buf_len, &n), c.rc)
        << c.buf_len;
    EXPECT_STREQ(buf, c.got) << c.buf_len;
    // The length is that of the whole value even when the text is cut: 8 here, so a caller needs 9
    // bytes.
    EXPECT_EQ(n, (sdint4)v.size()) << c.buf_len;
    // The last case follows two warnings on the same connection, so its 0 also shows that old
    // records are cleared.
    EXPECT_EQ(first_code(), c.rc == 1 ? 70004 : 0) << c.buf_len;
  }
  // The length alone.
  sdint4 n = 0;
  EXPECT_EQ(zql_get_con_attr(con_, RAZA_ATTR_INSTANCE_NAME, nullptr, 0, &n), 0);
  EXPECT_EQ(n, 8);
}

TEST_F(SessionValues, ReadOnlyOnesRefuseASet) {
  ASSERT_EQ(login(), 0);
  for (sdint4 attr :
       {RAZA_ATTR_INSTANCE_NAME, RAZA_ATTR_SERVER_VERSION, RAZA_ATTR_LAST_LOGIN_IP,
        RAZA_ATTR_LAST_LOGIN_DT, RAZA_ATTR_MAX_ROW_SIZE, RAZA_ATTR_PWD_LIFE_REMAINING}) {
    // The same text goes to the numeric attributes too, as the refusal does not depend on the
    // value.
    EXPECT_EQ(zql_set_con_attr(con_, attr, (dpointer) "X", DSQL_NTS), -1) << attr;
    EXPECT_EQ(first_code(), -70042) << attr;
  }
  EXPECT_EQ(text(RAZA_ATTR_INSTANCE_NAME), "INST_SV7");
}

}  // namespace

// What the application sets before the login goes out in the login request
// (isolation at byte 24, read-only at 32, the MPP login byte at 39 of the
// whole message).
TEST_F(SessionValues, ChoicesBeforeTheLoginReachTheServer) {
  struct chosen {
    sdint4 isolation, access_mode, mpp;
  };
  // In the last round the two flags differ, so swapping their bytes would be noticed.
  for (const chosen &c : {chosen{1, 0, 0}, chosen{4, 1, 1}, chosen{8, 0, 1}}) {
    SCOPED_TRACE(c.isolation);
    ASSERT_EQ(zql_set_con_attr(con_, RAZA_ATTR_TXN_ISOLATION, (dpointer)(intptr_t)c.isolation, 0),
              0);
    ASSERT_EQ(zql_set_con_attr(con_, RAZA_ATTR_ACCESS_MODE, (dpointer)(intptr_t)c.access_mode, 0),
              0);
    ASSERT_EQ(zql_set_con_attr(con_, RAZA_ATTR_MPP_LOGIN, (dpointer)(intptr_t)c.mpp, 0), 0);
    ASSERT_GE(login(), 0) << first_code();  // 1: the server's isolation differs
    const std::vector<udbyte> m = srv_->last().login_req;
    // Stops here on a short message, before the fixed offsets below are read.
    ASSERT_GE(m.size(), 64u);
    EXPECT_EQ(kx_le_get_u32(m.data() + 24), (udint4)c.isolation);
    EXPECT_EQ(m[32], c.access_mode);
    EXPECT_EQ(m[39], c.mpp);
    // The next round sets isolation and access mode again, which is refused while logged in.
    ASSERT_EQ(zql_logout(con_), 0);
  }
}
