// The password change a login carries (zql_login2's new password), against
// the loopback test server with the test device of user keys: the server
// keeps the new password and refuses the old one from then on; every way
// the change fails ends the login.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "crypto/cyt.h"
#include "os/os_dll.h"
#include "tests/support/env.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

constexpr const char *kOld = "the old password";
constexpr const char *kNew = "a brand new password";

bool sh(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

class PwdChange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    while (zql_init_count() > 0) zql_deinit();
    const std::string libs = dir_ / "libs";
    mkdir(libs.c_str(), 0700);
    ASSERT_TRUE(
        sh(std::string("cp ") + ZQL_BINARY_DIR + "/cipher_plugins/libzqlplg_ukey.so " + libs));
    const std::string key = dir_ / "ukey.pem";
    ASSERT_TRUE(sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + key));
    env_key_ = std::make_unique<testsupport::EnvGuard>("ZQL_TEST_UKEY_KEY", key);
    mode_ = std::make_unique<testsupport::EnvGuard>("ZQL_TEST_UKEY_MODE", "2");
    svc_ = std::make_unique<testsupport::EnvGuard>("KX_SVC_PATH", dir_.path);
    std::ofstream(dir_ / "kx_svc.conf") << "CIPHER_PATH = " << libs << "\nLOGIN_PLAIN_PWD = 1\n";
    conf_set_sys_dir(dir_.c_str());
    testsupport::real_login_slots();
  }
  void TearDown() override {
    h_.free_all([](dhcon *c) {
      if (c->logged_in) zql_logout(c);
    });
    srv_.reset();
    while (zql_init_count() > 0) zql_deinit();
    conf_set_sys_dir(nullptr);
  }
  zqltestsrv::server &serve(zqltestsrv::config c = {}) {
    c.ukey_lib = "ossl_ukey";
    c.expect_password = kOld;
    srv_ = std::make_unique<zqltestsrv::server>(std::move(c));
    EXPECT_TRUE(srv_->start()) << srv_->start_error();
    return *srv_;
  }
  // A login through zql_login2, under the device unless device is false,
  // changing the password to new_pwd when one is given.
  DPRETURN login(dhcon *con, const char *pwd, const char *new_pwd, bool device = true) {
    auto o = std::make_unique<zql_login_opts>();
    memset(o.get(), 0, sizeof *o);
    if (device) {
      snprintf(o->ukey_name, sizeof o->ukey_name, "ossl_ukey");
      snprintf(o->ukey_pin, sizeof o->ukey_pin, "123456");
    }
    if (new_pwd) snprintf(o->new_pwd, sizeof o->new_pwd, "%s", new_pwd);
    const std::string at = srv_->host() + ":" + std::to_string(srv_->port());
    return zql_login2(con, (const sdbyte *)at.c_str(), (const sdbyte *)"SYSDBA",
                      (const sdbyte *)pwd, o.get());
  }
  static sdint4 first(dhcon *con) {
    const diag_rec *r = zql_get_diag_nth_rec(&con->diag, 1);
    return r ? r->code : 0;
  }
  static std::string text(dhcon *con) {
    const diag_rec *r = zql_get_diag_nth_rec(&con->diag, 1);
    return r && r->msg ? std::string(r->msg, (size_t)r->msg_len) : "";
  }
  static cyt_crypto *device() { return cyt_find_crypto("ossl_ukey", 2); }
  // User keys the device made and did not destroy, in this process (the
  // server's included).
  static int user_keys() {
    cyt_crypto *c = device();
    auto f = c ? reinterpret_cast<int (*)()>(kx_dlsym(c->handle, "plg_test_user_keys")) : nullptr;
    return f ? f() : -1;
  }

  testsupport::TempDir dir_{"pwd_change"};
  std::unique_ptr<testsupport::EnvGuard> env_key_, mode_, svc_;
  std::unique_ptr<zqltestsrv::server> srv_;
  testsupport::Handles h_;
};

TEST_F(PwdChange, TheNewPasswordReplacesTheOld) {
  zqltestsrv::server &srv = serve();
  dhcon *con = h_.con();
  ASSERT_EQ(login(con, kOld, kNew), 0) << text(con);
  EXPECT_EQ(srv.changed_password("SYSDBA"), kNew);
  ASSERT_EQ(srv.count(CMD_PASSWD_CHG), 1u);
  // The new password went protected by the device, never in clear, and
  // the connection forgot it.
  for (const zqltestsrv::request &r : srv.requests()) {
    const std::string b(r.bytes.begin(), r.bytes.end());
    EXPECT_EQ(b.find(kNew), std::string::npos) << "command " << r.cmd;
    if (r.cmd != CMD_PASSWD_CHG) continue;
    // Statement 0; the body is the u32 length and the protected bytes.
    EXPECT_EQ(r.stmt, 0u);
    ASSERT_GE(r.bytes.size(), 68u);
    EXPECT_EQ(kx_le_get_u32(&r.bytes[64]), r.bytes.size() - 68);
  }
  EXPECT_EQ(con->svr_info[0].new_password[0], '\0');
  // The session goes on.
  dhstmt *st = nullptr;
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_STMT, con, (dhandle *)&st), 0);
  EXPECT_EQ(zql_exec_direct(st, (sdbyte *)"SELECT 1"), 0);

  // A new connection: the old password is refused, the new one taken.
  dhcon *again = h_.con();
  EXPECT_EQ(login(again, kOld, nullptr), -1);
  EXPECT_EQ(first(again), -2501) << text(again);
  EXPECT_EQ(login(again, kNew, nullptr), 0) << text(again);
  // Without the device too, where the password itself is checked.
  dhcon *plain = h_.con();
  EXPECT_EQ(login(plain, kOld, nullptr, false), -1);
  EXPECT_EQ(login(plain, kNew, nullptr, false), 0) << text(plain);
  EXPECT_EQ(srv.count(CMD_PASSWD_CHG), 1u);

  // The key kept for the change was destroyed: once the sessions are gone
  // on both sides, no key is left.
  h_.free_all([](dhcon *c) {
    if (c->logged_in) zql_logout(c);
  });
  srv_.reset();
  EXPECT_EQ(user_keys(), 0);
}

// A later login of the same connection without a new password changes
// nothing: the pending one went with the change.
TEST_F(PwdChange, ALaterLoginDoesNotChangeAgain) {
  zqltestsrv::server &srv = serve();
  dhcon *con = h_.con();
  ASSERT_EQ(login(con, kOld, kNew), 0) << text(con);
  ASSERT_EQ(zql_logout(con), 0);
  ASSERT_EQ(zql_login(con, (const sdbyte *)(srv.host() + ":" + std::to_string(srv.port())).c_str(),
                      (const sdbyte *)"SYSDBA", (const sdbyte *)kNew),
            0)
      << text(con);
  EXPECT_EQ(srv.count(CMD_PASSWD_CHG), 1u);
}

// Every failure of the change fails the login and leaves the connection
// logged out, without the new password.
TEST_F(PwdChange, Refusals) {
  struct row {
    const char *what;
    bool device;
    const char *new_pwd;
    void (*setup)(zqltestsrv::config &);
    bool drop_update;  // the device library without cipher_user_auth_update
    sdint4 code;
    const char *text;  // in the first record's text
  } rows[] = {
      {"no user key", false, kNew, nullptr, false, EC_ZQL_CHANGE_PWD_FAILURE, nullptr},
      {"device without the entry", true, kNew, nullptr, true, EC_ZQL_CHANGE_PWD_FAILURE, nullptr},
      {"device refuses the password", true, "too short", nullptr, false, EC_ZQL_CHANGE_PWD_FAILURE,
       nullptr},
      {"server refuses", true, kNew,
       [](zqltestsrv::config &c) {
         c.passwd_chg_ret = -2504;
         c.error_text = "the password was used before";
       },
       false, -2504, "the password was used before"},
      {"connection lost", true, kNew, [](zqltestsrv::config &c) { c.faults.drop_cmd = 25; }, false,
       EC_ZQL_COMM_FAILURE, nullptr},
      {"broken seal", true, kNew, [](zqltestsrv::config &c) { c.passwd_chg_flip = true; }, false,
       EC_ZQL_CRYPTO_DEVICE_FAILURE, nullptr},
      {"body too long", true, kNew, [](zqltestsrv::config &c) { c.passwd_chg_body = 32705; }, false,
       EC_ZQL_INVALID_COMM_MSG, nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    zqltestsrv::config c;
    if (r.setup) r.setup(c);
    zqltestsrv::server &srv = serve(c);
    dhcon *con = h_.con();
    void *update = nullptr;
    if (r.drop_update) {
      // The library is loaded by the first login; a plain one loads it.
      ASSERT_EQ(login(con, kOld, nullptr), 0) << text(con);
      ASSERT_EQ(zql_logout(con), 0);
      ASSERT_NE(device(), nullptr);
      update = device()->cipher_user_auth_update;
      device()->cipher_user_auth_update = nullptr;
    }
    EXPECT_EQ(login(con, kOld, r.new_pwd, r.device), -1);
    if (r.drop_update) device()->cipher_user_auth_update = update;
    EXPECT_EQ(first(con), r.code) << text(con);
    if (r.text) {
      EXPECT_NE(text(con).find(r.text), std::string::npos) << text(con);
    }
    EXPECT_EQ(con->logged_in, 0);
    EXPECT_EQ(con->svr_info[0].new_password[0], '\0');
    if (r.code == EC_ZQL_CHANGE_PWD_FAILURE) {
      EXPECT_EQ(srv.count(CMD_PASSWD_CHG), 0u);
    }
    // The old password still logs in where the server did not take the
    // change.
    if (srv.changed_password("SYSDBA").empty()) {
      EXPECT_EQ(login(con, kOld, nullptr, r.device), 0) << text(con);
    }
    h_.free_all([](dhcon *x) {
      if (x->logged_in) zql_logout(x);
    });
    srv_.reset();
  }
  EXPECT_EQ(user_keys(), 0);
}

// The longest sealed reply body the key opens is taken.
TEST_F(PwdChange, LongestReplyBody) {
  zqltestsrv::config c;
  c.passwd_chg_body = 32704;
  zqltestsrv::server &srv = serve(c);
  dhcon *con = h_.con();
  ASSERT_EQ(login(con, kOld, kNew), 0) << text(con);
  EXPECT_EQ(srv.changed_password("SYSDBA"), kNew);
}

}  // namespace
