// zql_login with the library's own driver against the loopback test
// server. A RADIUS challenge comes back as 99 with its text on a warning
// record, the next call answers it on the same connection, and a
// challenge the driver drops leaves nothing behind. The standby of a
// read/write-separated server is the one the last login reply named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/zql_core/zql_fixture.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/net/zql_login_drv.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

using zqltestsrv::config;
using zqltestsrv::server;

constexpr const char *kPwd = "secret123";
constexpr const char *kChallenge = "Enter the code from your token";
constexpr const char *kAnswer = "424242";

class DefaultSlots : public zqltest::CoreFixture {
 protected:
  void TearDown() override {
    if (con_ != nullptr) {
      if (con_->logged_in) {
        EXPECT_EQ(zql_logout(con_), 0);
      }
      EXPECT_EQ(zql_free_con(con_), 0);
    }
    if (env_ != nullptr) {
      EXPECT_EQ(zql_free_env(env_), 0);
    }
    CoreFixture::TearDown();
  }
  // A server that wants kPwd, then challenges and wants kAnswer.
  static config radius(sdint2 mode = 0) {
    config c;
    c.expect_password = kPwd;
    c.radius_text = kChallenge;
    c.radius_answer = kAnswer;
    c.svr_mode = mode;
    return c;
  }
  void connect() {
    ASSERT_EQ(zql_alloc_env(&env_), 0);
    ASSERT_EQ(zql_alloc_con(env_, &con_), 0);
  }
  static std::string at(const server &s) { return s.host() + ":" + std::to_string(s.port()); }
  DPRETURN login(const std::string &where, const char *pwd) {
    return zql_login(con_, (const sdbyte *)where.c_str(), (const sdbyte *)"SYSDBA",
                     (const sdbyte *)pwd);
  }
  // Record 1 as the application reads it.
  std::pair<sdint4, std::string> rec() {
    sdint4 code = 0;
    sdbyte msg[512] = {0};
    sdint2 len = 0;
    if (zql_get_diag_rec(DSQL_HANDLE_DBC, con_, 1, &code, msg, sizeof msg, &len) < 0) return {};
    return {code, reinterpret_cast<char *>(msg)};
  }
  void expect_challenge(const std::string &where) {
    EXPECT_EQ(login(where, kPwd), 99);
    EXPECT_EQ(rec(), std::make_pair(70016, std::string(kChallenge)));
    EXPECT_EQ(con_->logged_in, 0);
  }
  dhenv *env_ = nullptr;
  dhcon *con_ = nullptr;
};

TEST_F(DefaultSlots, RadiusChallengeAnsweredOnTheSameConnection) {
  server srv{radius()};
  ASSERT_TRUE(srv.start());
  connect();
  expect_challenge(at(srv));
  EXPECT_EQ(srv.count(CMD_LOGIN), 1u);  // one login: the server was ranked at once
  EXPECT_EQ(srv.last().password, kPwd);

  // The answer goes as the password of the next call, the server list
  // argument notwithstanding.
  EXPECT_EQ(login("ignored", kAnswer), 0) << rec().second;
  EXPECT_EQ(con_->logged_in, 1);
  EXPECT_EQ(srv.last().password, kAnswer);
  EXPECT_STREQ(con_->svr_info[0].radius_answer, "");  // not kept once sent
  EXPECT_EQ(srv.count(CMD_LOGIN), 2u);
  EXPECT_EQ(srv.count(CMD_STARTUP), 1u);
  EXPECT_EQ(srv.accepted(), 1);
  EXPECT_EQ(zql_con_is_active(con_), 1);
  EXPECT_EQ(zql_logout(con_), 0);

  // A later login starts from the beginning.
  expect_challenge(at(srv));
  EXPECT_EQ(srv.accepted(), 2);
  EXPECT_EQ(login(at(srv), kAnswer), 0) << rec().second;
}

// A refused answer ends the challenge: the next call is an ordinary login
// on a new connection.
TEST_F(DefaultSlots, RadiusRefusedAnswerEndsTheChallenge) {
  struct refused {
    std::string answer;
    sdint4 code;
    const char *text;
    bool sent;  // the server saw the answer
  };
  const refused cases[] = {
      {"000000", -2501, "Invalid user name or password", true},
      {std::string(ZQL_NAME_MAX + 1, '4'), -70023, "Invalid parameter value", false},
  };
  server srv{radius()};
  ASSERT_TRUE(srv.start());
  connect();
  int conns = 0;
  for (const refused &r : cases) {
    SCOPED_TRACE(r.code);
    expect_challenge(at(srv));
    EXPECT_EQ(srv.accepted(), ++conns);
    const size_t logins = srv.count(CMD_LOGIN);
    EXPECT_EQ(login(at(srv), r.answer.c_str()), -1);
    EXPECT_EQ(rec(), std::make_pair(r.code, std::string(r.text)));
    EXPECT_EQ(srv.count(CMD_LOGIN), logins + (r.sent ? 1 : 0));
    if (r.sent) {
      EXPECT_EQ(srv.last().password, r.answer);
    }
    EXPECT_EQ(con_->logged_in, 0);
    EXPECT_EQ(con_->addr.radius_pending, 0);
  }
  expect_challenge(at(srv));
  EXPECT_EQ(srv.last().password, kPwd);
  EXPECT_EQ(srv.accepted(), conns + 1);
  EXPECT_EQ(login(at(srv), kAnswer), 0) << rec().second;
  EXPECT_EQ(con_->logged_in, 1);
}

// A challenged primary ranks below a normal server under LOGIN_MODE 4: the
// driver drops the challenge and logs in to the normal server with the
// password, on a connection of its own.
TEST_F(DefaultSlots, RadiusDroppedChallengeLeavesAnOrdinaryLogin) {
  server a{radius(1)};
  config plain;
  plain.expect_password = kPwd;
  server b{plain};
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  write_conf("EP_SELECTION = 1\nPAIR = (" + at(a) + "," + at(b) + ")\n");
  connect();
  EXPECT_EQ(login("PAIR", kPwd), 0) << rec().second;
  EXPECT_EQ(con_->logged_in, 1);
  EXPECT_EQ(con_->addr.radius_pending, 0);
  EXPECT_EQ(con_->svr_info[0].svr_port, b.port());
  EXPECT_EQ(a.count(CMD_LOGIN), 1u);
  EXPECT_EQ(b.last().password, kPwd);
  EXPECT_EQ(b.accepted(), 1);
  EXPECT_EQ(zql_con_is_active(con_), 1);
  EXPECT_EQ(zql_logout(con_), 0);

  // Only the challenging server: its challenge is the answer.
  expect_challenge(at(a));
  EXPECT_EQ(login(at(a), kAnswer), 0) << rec().second;
  EXPECT_EQ(a.last().password, kAnswer);
}

// A second login on the same connection to a server without a standby
// does not try the standby of the first one.
TEST_F(DefaultSlots, StandbyOnlyWhenTheReplyNamesOne) {
  server sb{config{}};
  ASSERT_TRUE(sb.start());
  config sep;
  sep.standby_host = sb.host();
  sep.standby_port = sb.port();
  server a{sep};
  server b{config{}};
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  connect();
  EXPECT_EQ(login(at(a), kPwd), 0) << rec().second;
  EXPECT_EQ(sb.last().logins, 1);
  EXPECT_EQ(con_->addr.rw_sep_on, 1);
  EXPECT_EQ(zql_logout(con_), 0);
  EXPECT_EQ(login(at(b), kPwd), 0) << rec().second;
  EXPECT_EQ(sb.last().logins, 1);
  EXPECT_EQ(con_->addr.rw_sep_on, 0);
}

}  // namespace
