// Password checks against slapd over StartTLS, compared with ldapwhoami -ZZ
// on the same directory.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/aq_print.h"
#include "comm/comm_ldap.h"
#include "tests/support/host_daemons.h"
#include "tests/support/sockets.h"

namespace {

using testsupport::Slapd;

class Ldap : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // libldap keeps process-wide state it never frees; held loaded here, the
    // library's unload leaves it reachable instead of leaked.
    dlopen("libldap.so", RTLD_NOW | RTLD_NODELETE);
    slapd_ = new Slapd();
    why_ = slapd_->start({{"alice", "alice-secret"}, {"bob", "b0b pass"}});
    // libldap reads its TLS settings from the environment once, at its
    // first use in the process.
    if (why_.empty()) setenv("LDAPTLS_CACERT", slapd_->ca_file().c_str(), 1);
  }
  static void TearDownTestSuite() {
    vio_ldap_destroy();
    delete slapd_;
    slapd_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(why_, ""); }
  static std::string server() { return "127.0.0.1:" + std::to_string(slapd_->port()); }
  // ldapwhoami -ZZ's exit code for the same bind.
  static int reference(const std::string &dn, const std::string &password) {
    return testsupport::run_program(
        {"/usr/bin/ldapwhoami", "-ZZ", "-x", "-H", slapd_->url(), "-D", dn, "-w", password},
        slapd_->dir() + "/ldapwhoami.log", {"LDAPTLS_CACERT=" + slapd_->ca_file()});
  }
  static Slapd *slapd_;
  static std::string why_;
};

Slapd *Ldap::slapd_ = nullptr;
std::string Ldap::why_;

TEST_F(Ldap, BindsAgainstTheDirectory) {
  // Before a connection nothing is checked.
  EXPECT_EQ(kx_ldap_auth_ssl(Slapd::user_dn("alice").c_str(), "alice-secret"),
            KX_EC_LDAP_AUTH_FAILED);
  // An empty server name does nothing, not even loading the library.
  EXPECT_EQ(vio_ldap_init(""), 0);
  EXPECT_EQ(kx_ldap_get_lib(), nullptr);

  aq_print_set_console(1);
  testing::internal::CaptureStdout();
  ASSERT_EQ(vio_ldap_init(server().c_str()), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Please input the password of LDAP key file.\n"), std::string::npos);

  struct {
    const char *name;
    std::string dn, password;
    sdint4 rc;
    int ref;  // ldapwhoami's exit code
  } cases[] = {
      {"alice", Slapd::user_dn("alice"), "alice-secret", 0, 0},
      {"bob", Slapd::user_dn("bob"), "b0b pass", 0, 0},
      {"wrong_password", Slapd::user_dn("alice"), "alice-secreT", KX_EC_LDAP_AUTH_FAILED, 49},
      {"other_users_password", Slapd::user_dn("bob"), "alice-secret", KX_EC_LDAP_AUTH_FAILED, 49},
      {"unknown_user", Slapd::user_dn("mallory"), "alice-secret", KX_EC_LDAP_AUTH_FAILED, 49},
      // The directory takes an empty password as an anonymous bind and says
      // yes; the check refuses it before binding.
      {"empty_password", Slapd::user_dn("alice"), "", KX_EC_LDAP_AUTH_FAILED, 0},
      {"empty_dn", "", "alice-secret", KX_EC_LDAP_AUTH_FAILED, -2},
      // A good bind after failed ones still works on the one connection.
      {"alice_again", Slapd::user_dn("alice"), "alice-secret", 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    EXPECT_EQ(kx_ldap_auth_ssl(c.dn.c_str(), c.password.c_str()), c.rc);
    out = testing::internal::GetCapturedStdout();
    if (c.ref == 49) {
      EXPECT_EQ(out, "ldap bind failed with 0x31.\n");
    }
    if (c.ref != -2) {
      EXPECT_EQ(reference(c.dn, c.password), c.ref);
    }
  }
  EXPECT_EQ(kx_ldap_auth_ssl(nullptr, "x"), KX_EC_LDAP_AUTH_FAILED);
  EXPECT_EQ(kx_ldap_auth_ssl(Slapd::user_dn("alice").c_str(), nullptr), KX_EC_LDAP_AUTH_FAILED);
  aq_print_set_console(0);

  vio_ldap_destroy();
  EXPECT_EQ(kx_ldap_get_lib(), nullptr);
  EXPECT_EQ(kx_ldap_auth_ssl(Slapd::user_dn("alice").c_str(), "alice-secret"),
            KX_EC_LDAP_AUTH_FAILED);
}

TEST_F(Ldap, NoDirectoryThere) {
  aq_print_set_console(1);
  testing::internal::CaptureStdout();
  std::string closed = "127.0.0.1:" + std::to_string(testsupport::closed_port());
  EXPECT_EQ(vio_ldap_init(closed.c_str()), KX_EC_LDAP_AUTH_FAILED);
  std::string out = testing::internal::GetCapturedStdout();
  aq_print_set_console(0);
  EXPECT_NE(out.find("failed"), std::string::npos) << out;
  EXPECT_EQ(kx_ldap_auth_ssl(Slapd::user_dn("alice").c_str(), "alice-secret"),
            KX_EC_LDAP_AUTH_FAILED);
  vio_ldap_destroy();
}

// In a child: a CA that did not sign the directory's certificate makes
// StartTLS fail, and no bind goes over the plain connection. The CA is set
// on libldap's global TLS context, which is then made anew.
void untrusted_ca(const std::string &server, const std::string &wrong_ca) {
  const int kOptCaCertFile = 0x6002, kOptNewCtx = 0x600f;
  dup2(2, 1);
  aq_print_set_console(1);
  if (!vio_load_ldap_lib(nullptr)) _exit(2);
  kx_ldap_lib *lib = kx_ldap_get_lib();
  int is_server = 0;
  if (lib->ldap_set_option(nullptr, kOptCaCertFile, wrong_ca.c_str()) != 0 ||
      lib->ldap_set_option(nullptr, kOptNewCtx, &is_server) != 0)
    _exit(3);
  sdint4 rc = vio_ldap_init(server.c_str());
  sdint4 bind = kx_ldap_auth_ssl(Slapd::user_dn("alice").c_str(), "alice-secret");
  fflush(stdout);
  _exit(rc == KX_EC_LDAP_AUTH_FAILED && bind == KX_EC_LDAP_AUTH_FAILED ? 0 : 1);
}

TEST_F(Ldap, StartTlsNeedsATrustedCertificate) {
  testsupport::TempDir dir("ca2");
  ASSERT_EQ(testsupport::run_program(
                {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                 dir / "k.pem", "-out", dir / "ca.pem", "-days", "1", "-subj", "/CN=other CA"},
                dir / "log"),
            0);
  EXPECT_EXIT(untrusted_ca(server(), dir / "ca.pem"), ::testing::ExitedWithCode(0),
              "ldap start tls failed with 0x");
}

}  // namespace
