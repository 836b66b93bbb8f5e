// Kerberos logins against an MIT KDC of the test's own on 127.0.0.1: the
// client's token from a credential cache that kinit filled, the test
// server's acceptance with its keytab, and the failures that give -70073.
#include <stdlib.h>
#include <sys/utsname.h>

#include "comm/comm_gss.h"
#include "tests/support/env.h"
#include "tests/support/sockets.h"
#include "tests/zql_tls/tls_fixture.h"
#include "zql/src/zql_handles.h"

namespace {

using tlstest::first_rec;

// The realm and its KDC, once per program; stopped by its pid at the end.
struct realm {
  std::unique_ptr<testsupport::TempDir> dir;
  std::unique_ptr<testsupport::ChildProc> kdc;
  std::string error;
  bool up = false;
  std::vector<std::string> env() const {
    return {"KRB5_CONFIG=" + dir->path + "/krb5.conf",
            "KRB5_KDC_PROFILE=" + dir->path + "/kdc.conf"};
  }
  void start() {
    dir = std::make_unique<testsupport::TempDir>("zql_krb");
    const std::string port = std::to_string(testsupport::closed_port());
    auto [rc, out] =
        testsupport::run_prog({"sh", std::string(ZQL_SOURCE_DIR) + "/tests/support/krb_realm.sh",
                               dir->path, port, tlstest::kUser},
                              {}, dir->path + "/realm.log");
    if (rc != 0) {
      error = "realm: " + out;
      return;
    }
    kdc = std::make_unique<testsupport::ChildProc>(std::vector<std::string>{"krb5kdc", "-n"}, env(),
                                                   dir->path + "/kdc.out");
    if (!kdc->start() || !kdc->wait_for("commencing operation", 10000)) {
      error = "kdc: " + kdc->output();
      return;
    }
    std::vector<std::string> e = env();
    e.push_back("KRB5CCNAME=FILE:" + dir->path + "/user.cc");
    auto [krc, kout] =
        testsupport::run_prog({"kinit", "-k", "-t", dir->path + "/user.keytab", tlstest::kUser}, e,
                              dir->path + "/kinit.log");
    if (krc != 0) {
      error = "kinit: " + kout;
      return;
    }
    up = true;
  }
  void stop() {
    if (kdc) kdc->stop();
    kdc.reset();
    dir.reset();
  }
};

realm &the_realm() {
  static realm r;
  return r;
}

class Kerberos : public tlstest::LoginFixture {
 protected:
  // A realm's KDC takes a port found free a moment before: under a loaded
  // machine another test can take it first, so a failed start is tried
  // again on a new port.
  static void SetUpTestSuite() {
    realm &r = the_realm();
    for (int attempt = 0; attempt < 3 && !r.up; attempt++) {
      if (attempt > 0) r.stop();
      r.start();
    }
  }
  static void TearDownTestSuite() { the_realm().stop(); }
  void SetUp() override {
    LoginFixture::SetUp();
    realm &r = the_realm();
    ASSERT_TRUE(r.up) << r.error;
    const std::string d = r.dir->path;
    guards_.emplace_back(std::make_unique<testsupport::EnvGuard>("KRB5_CONFIG", d + "/krb5.conf"));
    guards_.emplace_back(
        std::make_unique<testsupport::EnvGuard>("KRB5CCNAME", "FILE:" + d + "/user.cc"));
    guards_.emplace_back(
        std::make_unique<testsupport::EnvGuard>("KRB5_KTNAME", "FILE:" + d + "/server.keytab"));
  }
  void TearDown() override {
    LoginFixture::TearDown();
    guards_.clear();
  }
  // A login of user with a password that must not matter.
  DPRETURN krb_login(dhcon *c, const zqltestsrv::server &s, const std::string &host,
                     const std::string &user = "///alice") {
    std::string where = host + ":" + std::to_string(s.port());
    return zql_login(c, (const sdbyte *)where.c_str(), (const sdbyte *)user.c_str(),
                     (const sdbyte *)"unused");
  }
  std::vector<std::unique_ptr<testsupport::EnvGuard>> guards_;
};

// The token goes with the login; the session's user is the credential's.
TEST_F(Kerberos, LoginAndStatementAsThePrincipal) {
  auto s = server(0, "");
  for (const char *host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    dhcon *h = con();
    // Any text after the slashes: the credential names the user.
    ASSERT_EQ(krb_login(h, *s, host, "///whoever"), 0) << first_rec(h).second;
    EXPECT_EQ(s->last().user, "///alice");
    EXPECT_STREQ(zql_svr_info(h, 0)->user, "///alice");
    dhstmt *st = nullptr;
    ASSERT_EQ(zql_alloc_stmt(h, &st), 0);
    EXPECT_GE(zql_exec_direct(st, (sdbyte *)"SELECT 1"), 0);
    zql_logout(h);
  }
}

// Kerberos inside an encryption-only TLS session.
TEST_F(Kerberos, LoginOverTls) {
  auto s = server(4, "server_ssl");
  dhcon *h = con();
  std::string dir = tlstest::at("client_plain");
  ASSERT_EQ(zql_set_con_attr(h, RAZA_ATTR_SSL_PATH, (dpointer)dir.c_str(), DSQL_NTS), 0);
  ASSERT_EQ(krb_login(h, *s, "127.0.0.1"), 0) << first_rec(h).second;
  EXPECT_EQ(zql_svr_info(h, 0)->port->vio.type, VIO_TYPE_SSL);
  EXPECT_EQ(s->last().user, "///alice");
}

TEST_F(Kerberos, FailuresGiveTheirCode) {
  auto s = server(0, "");
  struct fail_case {
    const char *what;
    const char *ccache;  // "" keeps the user's
    const char *host;
    bool no_library;
  };
  const std::string empty_cc = "FILE:" + tmp_->path + "/empty.cc";
  const fail_case cases[] = {
      {"no credential", empty_cc.c_str(), "127.0.0.1", false},
      {"no library", "", "127.0.0.1", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<testsupport::EnvGuard> cc;
    if (c.ccache[0]) cc = std::make_unique<testsupport::EnvGuard>("KRB5CCNAME", c.ccache);
    dhcon *h = con();
    if (c.no_library) kx_auth_destroy();  // after the start-up loaded it
    EXPECT_EQ(krb_login(h, *s, c.host), -1);
    EXPECT_EQ(first_rec(h).first, -70073) << first_rec(h).second;
    // Nothing else is affected: a password login still works.
    dhcon *p = con();
    std::string where = "127.0.0.1:" + std::to_string(s->port());
    EXPECT_EQ(
        zql_login(p, (const sdbyte *)where.c_str(), (const sdbyte *)"SYSDBA", (const sdbyte *)"pw"),
        0);
    free_handles();
    while (zql_init_count() > 0) zql_deinit();
  }
  EXPECT_EQ(s->last().logins, 2);  // the password logins only
}

// The server side refuses what is not a token for it.
TEST_F(Kerberos, ServerRefusesBadTokens) {
  ASSERT_EQ(kx_auth_init(), 1);
  auth_info *ok = auth_gen_client_auth_info(AUTH_METHOD_KERBEROS, "localhost");
  ASSERT_NE(ok, nullptr);
  auth_info *acc = auth_gen_server_auth_info(AUTH_METHOD_KERBEROS, ok->token_len, ok->token);
  ASSERT_NE(acc, nullptr);
  EXPECT_EQ(std::string(acc->client_name), "alice@ZQL.TEST");
  auth_info_free(acc);
  std::vector<udbyte> cut(ok->token, ok->token + ok->token_len / 2);
  EXPECT_EQ(
      auth_gen_server_auth_info(AUTH_METHOD_KERBEROS, static_cast<udint4>(cut.size()), cut.data()),
      nullptr);
  EXPECT_EQ(auth_gen_server_auth_info(AUTH_METHOD_KERBEROS, 0, ok->token), nullptr);
  EXPECT_EQ(auth_gen_server_auth_info(1, ok->token_len, ok->token), nullptr);
  EXPECT_EQ(auth_gen_client_auth_info(1, "localhost"), nullptr);
  auth_info_free(ok);
  kx_auth_destroy();
}

TEST(KerberosNames, ShortNameAndServiceName) {
  struct short_case {
    std::string principal;
    sdint4 ok;
    std::string name;
  };
  const short_case cases[] = {
      {"a/b@R", 1, "a"},
      {"a@R", 1, "a"},
      {"alice", 1, "alice"},
      {std::string(125, 'x') + "@R", 1, std::string(125, 'x')},
      {std::string(126, 'x') + "/i@R", 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.principal);
    char out[200] = "";
    EXPECT_EQ(auth_short_name(c.principal.c_str(), c.principal.size(), AUTH_USER_NAME_MAX, out),
              c.ok);
    if (c.ok) {
      EXPECT_EQ(std::string(out), c.name);
    }
  }
  char svc[AUTH_HOST_NAME_MAX + 10];
  // An address stays an address: no lookup picks the service's name.
  EXPECT_EQ(auth_get_service_name("127.0.0.1", svc), 1);
  EXPECT_STREQ(svc, "zedazazu@127.0.0.1");
  EXPECT_EQ(auth_get_service_name(std::string(256, 'h').c_str(), svc), 1);
  EXPECT_EQ(auth_get_service_name(std::string(257, 'h').c_str(), svc), 0);
  EXPECT_EQ(auth_get_service_name(nullptr, svc), 0);
}

}  // namespace
