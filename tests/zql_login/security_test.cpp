// What the login refuses: a password in clear without protection, and a
// server that drops the key agreement the client asked for.
#include "base/kx_base.h"
#include "comm/comm_port.h"
#include "tests/zql_login/login_fixture.h"

using namespace logintest;
using zqltestsrv::config;

namespace {

// Runs whole logins with zql_try_login against the loopback server and compares the result, the
// first diagnostic and what the server recorded. A table varies key agreement, message cipher,
// opt-in and authentication kind to pin down when the password may leave the client. Separate
// tests search the raw request, repeat sessions on one connection, answer a RADIUS challenge and
// meet a node that refuses logins. The server is started from its config first, then the client
// settings are made on con_, and the login comes last.
struct plain_case {
  const char *name;
  sdint4 login_encrypt;
  sdint4 server_kx;  // -1 agree when offered, 0 never
  udbyte cipher_parts;
  udint4 cipher_id;
  sdint4 plain_opt_in;
  sdint4 os_auth;
  sdint4 result;       // of zql_try_login
  sdint4 code;         // first record when failing
  bool password_seen;  // the server got the password
};
// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// plain_case; without it a failure would print the raw bytes of the struct.
void PrintTo(const plain_case &c, std::ostream *os) { *os << c.name; }

class PlainPassword : public LoginFixture, public ::testing::WithParamInterface<plain_case> {};

TEST_P(PlainPassword, SentOnlyUnderProtectionOrOptIn) {
  const plain_case &pc = GetParam();
  config c;
  c.key_exchange = pc.server_kx;
  c.cipher_parts = pc.cipher_parts;
  c.cipher_id = pc.cipher_id;
  auto &srv = serve(c);
  con_->svc_conf.login_encrypt = pc.login_encrypt;
  con_->svc_conf.login_plain_pwd = pc.plain_opt_in;
  con_->attr.os_auth = pc.os_auth;
  EXPECT_EQ(zql_try_login(con_, 0), pc.result) << first_text();
  if (pc.result != 0) {
    ASSERT_FALSE(codes().empty());
    EXPECT_EQ(codes()[0], pc.code);
  }
  // Compared both ways, so a password that arrives where none should fails too. Under an agreed
  // key, seen means that the server could decrypt it.
  EXPECT_EQ(srv.last().password == "secret123", pc.password_seen);
}

// Fills cipher_id in the rows whose cipher_parts is 0.
const udint4 kNone = 0xFFFFFFFFu;
// The opt-in helps only where no key was asked for: the second row logs in, while the last one
// fails with -70019 despite the opt-in and a message cipher. The row names become test names, so
// they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlainPassword,
    ::testing::Values(
        plain_case{"RefusedWithoutKeyOrCipher", 0, 0, 0, kNone, 0, 0, -1, -70082, false},
        plain_case{"OptedIn", 0, 0, 0, kNone, 1, 0, 0, 0, true},
        plain_case{"OsAuthenticationSendsNoPassword", 0, 0, 0, kNone, 0, 1, 0, 0, false},
        plain_case{"MessageCipherProtectsTheBody", 0, 0, 1, 0x802, 0, 0, 0, 0, true},
        plain_case{"KeyAgreedTextsEncrypted", 1, -1, 0, kNone, 0, 0, 0, 0, true},
        plain_case{"AskedForKeyServerRefused", 1, 0, 0, kNone, 0, 0, -1, -70019, false},
        plain_case{"AskedForKeyServerRefusedEvenWithOptIn", 1, 0, 1, 0x802, 1, 0, -1, -70019,
                   false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LoginFixture, KeyOnlyLoginNeverShowsThePasswordOnTheWire) {
  auto &srv = serve();
  ASSERT_EQ(zql_try_login(con_, 0), 0) << first_text();
  zqltestsrv::seen s = srv.last();
  ASSERT_TRUE(s.creds_encrypted);
  EXPECT_EQ(s.password, "secret123");
  // Built from the full byte range, so zero bytes inside the request do not end the search early.
  std::string wire(s.login_req.begin(), s.login_req.end());
  EXPECT_EQ(wire.find("secret123"), std::string::npos);
  EXPECT_EQ(wire.find("SYSDBA"), std::string::npos);
}

// A second session on the same record (a reconnect) starts plain again:
// the start-up of the new session must not go out under the old cipher.
TEST_F(LoginFixture, NewSessionForgetsTheLastNegotiation) {
  config c;
  c.key_exchange = 0;
  c.cipher_parts = 2;
  c.cipher_id = 0x802;
  c.hash_id = 0x900;
  c.crc_mode = 1;
  c.cpr_mode = 1;
  serve(c);
  con_->svc_conf.login_encrypt = 0;
  // The first round starts clean; the second and third follow a session that had settled cipher,
  // hash, checksum and compression.
  for (int i = 0; i < 3; i++) {
    zql_diag_clear(&con_->diag);
    ASSERT_EQ(zql_try_login(con_, 0), 0) << i << " " << first_text();
    // Ends the session at the port without a logout, so the next round starts from what the
    // connection still holds.
    comm_server_disconnect_port(con_->svr_info[0].port);
  }
}

TEST_F(LoginFixture, RadiusChallengeThenAnswer) {
  config c;
  c.radius_text = "enter the code";
  c.radius_answer = "424242";
  auto &srv = serve(c);
  EXPECT_EQ(zql_try_login(con_, 0), 99);
  EXPECT_EQ(codes(), std::vector<sdint4>{70016});
  EXPECT_EQ(first_text(), "enter the code");
  ASSERT_NE(con_->svr_info[0].port, nullptr);
  // The connection must stay open after the 99, because the answer belongs to the same exchange.
  EXPECT_NE(con_->svr_info[0].port->vio.type, static_cast<udint4>(VIO_TYPE_CLOSED));
  strcpy(con_->svr_info[0].radius_answer, "424242");
  zql_diag_clear(&con_->diag);
  EXPECT_EQ(zql_try_login(con_, 0), 0) << first_text();
  EXPECT_EQ(con_->addr.radius_pending, 0);
  // The answer travels in the password's place, and the server counts two logins for the one user
  // action.
  EXPECT_EQ(srv.last().password, "424242");
  EXPECT_EQ(srv.last().logins, 2);
}

TEST_F(LoginFixture, ControlNodeTextInTheConnectionLanguage) {
  config c;
  c.ctl_node = 0;
  serve(c);
  con_->svc_conf.login_vlx_ctrl = 1;
  // Fixes the language, since the test compares the message text itself.
  con_->cnvt_info.lang_id = 1;
  EXPECT_EQ(zql_try_login(con_, 0), -1);
  EXPECT_EQ(first_text(), "Only login control nodes are allowed");
}

}  // namespace
