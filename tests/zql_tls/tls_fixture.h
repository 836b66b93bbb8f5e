// Certificates of the TLS tests, made once per program by the openssl
// command (tests/support/tls_certs.sh), and a login fixture against the
// loopback test server with its TLS server side.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "comm/comm_tls.h"
#include "tests/support/child_proc.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "tests/zql_core/zql_fixture.h"
#include "tools/testsrv/testsrv.h"
#include "tools/testsrv/testsrv_tls.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_login_drv.h"
#include "zql/zql.h"

namespace tlstest {

constexpr const char *kUser = "alice";
constexpr const char *kKeyPwd = "k3y-Pw#9";

// The directory of the certificates ("" when they could not be made).
inline const std::string &certs() {
  static std::unique_ptr<testsupport::TempDir> dir;
  static std::string root;
  if (!dir) {
    dir = std::make_unique<testsupport::TempDir>("zql_tls");
    auto [rc, out] =
        testsupport::run_prog({"sh", std::string(ZQL_SOURCE_DIR) + "/tests/support/tls_certs.sh",
                               dir->path, kUser, kKeyPwd},
                              {}, dir->path + "/certs.log");
    if (rc == 0) root = dir->path;
    EXPECT_EQ(rc, 0) << out;
  }
  return root;
}

inline std::string at(const std::string &sub) { return certs() + "/" + sub; }

// The client code and text of a connection's first record.
inline std::pair<sdint4, std::string> first_rec(dhcon *c) {
  sdint4 code = 0;
  sdbyte msg[512] = {0};
  sdint2 len = 0;
  if (zql_get_diag_rec(DSQL_HANDLE_DBC, c, 1, &code, msg, sizeof msg, &len) < 0) return {0, ""};
  return {code, reinterpret_cast<char *>(msg)};
}

class LoginFixture : public zqltest::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_FALSE(certs().empty());
    zql_set_pause([](udint4) {});
  }
  void TearDown() override {
    free_handles();
    zqltestsrv::tls_server_stop();
    zql_set_pause(nullptr);
    CoreFixture::TearDown();
  }
  // A test server whose start-up reply asks for mode; its TLS side uses
  // the certificates of server_dir ("" none).
  std::unique_ptr<zqltestsrv::server> server(udint4 mode, const std::string &server_dir) {
    zqltestsrv::config cfg;
    cfg.tls_mode = mode;
    cfg.idle_stop_ms = 10000;
    if (!server_dir.empty()) {
      EXPECT_TRUE(zqltestsrv::tls_server_start(at(server_dir)));
    }
    auto s = std::make_unique<zqltestsrv::server>(cfg);
    EXPECT_TRUE(s->start()) << s->start_error();
    return s;
  }
  // Logs in as user with the client directory and key password (either
  // may be empty).
  DPRETURN login(dhcon *c, const zqltestsrv::server &s, const std::string &dir,
                 const std::string &pwd, const std::string &user = kUser) {
    if (!dir.empty()) {
      EXPECT_EQ(zql_set_con_attr(c, RAZA_ATTR_SSL_PATH, (dpointer)dir.c_str(), DSQL_NTS), 0);
    }
    if (!pwd.empty()) {
      EXPECT_EQ(zql_set_con_attr(c, RAZA_ATTR_SSL_PWD, (dpointer)pwd.c_str(), DSQL_NTS), 0);
    }
    std::string where = s.host() + ":" + std::to_string(s.port());
    return zql_login(c, (const sdbyte *)where.c_str(), (const sdbyte *)user.c_str(),
                     (const sdbyte *)"Pw#secret1");
  }
  dhcon *con() { return handles_.con(); }
  // Every connection logged out and freed, then the environment.
  void free_handles() {
    handles_.free_all([](dhcon *c) { zql_logout(c); });
  }
  testsupport::Handles handles_;
};

}  // namespace tlstest
