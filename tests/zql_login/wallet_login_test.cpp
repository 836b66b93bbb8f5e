// A login with an empty user and password, end to end: the service file
// names the wallet (WALLET_LOCATION), the driver reads the service's
// credential from it, and the loopback server sees that credential.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "crypto/cyt.h"
#include "tests/support/temp.h"
#include "tests/wallet/wallet_writer.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

class WalletLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zql_init_count(), 0) << "the service file is read by the first zql_init";
    ASSERT_TRUE(tmp_.ok());
    dir_ = tmp_.path;
    wallet_dir_ = dir_ + "/wallet";
    ASSERT_EQ(mkdir(wallet_dir_.c_str(), 0700), 0);
    setenv("KX_SVC_PATH", dir_.c_str(), 1);
    ASSERT_EQ(cyt_sys_init(nullptr), 0);
  }
  void TearDown() override {
    cyt_sys_destroy(nullptr);
    unsetenv("KX_SVC_PATH");
  }
  // A wallet holding one credential, under a fresh 2048-bit key.
  void write_wallet(const wallet_test::cred &c) {
    wallet_test::options o;
    o.creds = {c};
    wallet_test::bytes file = wallet_test::write_wallet_fresh_key(o);
    ASSERT_FALSE(file.empty()) << "no RSA key was made";
    std::string path = wallet_dir_ + "/kxwallet.prikey";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()),
               static_cast<std::streamsize>(file.size()));
    chmod(path.c_str(), 0600);
  }
  void write_conf(const std::string &text) {
    std::ofstream(dir_ + "/kx_svc.conf", std::ios::binary | std::ios::trunc) << text;
  }
  testsupport::TempDir tmp_{"zql_wlogin"};
  std::string dir_, wallet_dir_;
};

TEST_F(WalletLogin, EmptyUserAndPasswordTakeTheServicesCredential) {
  write_wallet({1, "WSVC", "wallet_user", "Wallet#Pw9"});
  zqltestsrv::config cfg;
  cfg.expect_password = "Wallet#Pw9";
  zqltestsrv::server srv{cfg};
  ASSERT_TRUE(srv.start());
  std::string addr = srv.host() + ":" + std::to_string(srv.port());
  write_conf("WALLET_LOCATION = " + wallet_dir_ + "\nWSVC = " + addr + "\nNOCRED = " + addr + "\n");

  const struct {
    const char *service;
    DPRETURN rc;
    sdint4 code;  // first diagnostic of a refused login
    int logins;   // logins the server has seen after this one
  } cases[] = {
      {"WSVC", 0, 0, 1},
      {"NOCRED", -1, -70023, 1},  // the wallet holds nothing for it: refused, not tried empty
  };
  dhenv *env = nullptr;
  ASSERT_EQ(zql_alloc_env(&env), 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.service);
    dhcon *con = nullptr;
    ASSERT_EQ(zql_alloc_con(env, &con), 0);
    EXPECT_EQ(zql_login(con, (const sdbyte *)c.service, (const sdbyte *)"", (const sdbyte *)""),
              c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(con->logged_in, 1);
      EXPECT_EQ(srv.last().user, "wallet_user");
      EXPECT_EQ(srv.last().password, "Wallet#Pw9");
      EXPECT_EQ(zql_logout(con), 0);
    } else {
      diag_rec *r = zql_get_diag_nth_rec(&con->diag, 1);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->code, c.code);
    }
    EXPECT_EQ(srv.last().logins, c.logins);
    EXPECT_EQ(zql_free_con(con), 0);
  }
  EXPECT_EQ(zql_free_env(env), 0);
  while (zql_init_count() > 0) zql_deinit();
}

}  // namespace
