// The start-up and login exchanges with plug-ins: a device login through
// the test device library (its certificate in the start-up request, its
// signature over the server's challenge in the login request, checked
// with openssl), and the session key agreed through a cipher library
// (SHAKE_CRYPTO). The test server's start-up reply gets the challenge or
// the library's value put in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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

using bytes = std::vector<udbyte>;

bool sh(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

bytes read_file(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  return bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
void write_file(const std::string &p, const bytes &b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

bool contains(const bytes &hay, const bytes &needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Puts extra bytes into a start-up reply: a key-exchange value (kx not 0,
// which byte 40 then says) before its stamp and suite, the last 10 bytes;
// a device challenge right after the empty error block.
void put_in(std::vector<udbyte> &r, const bytes &extra, udbyte kx) {
  if (kx)
    r.insert(r.end() - 10, extra.begin(), extra.end());
  else
    r.insert(r.begin() + 64 + 16, extra.begin(), extra.end());
  kx_le_put_u32(&r[6], static_cast<udint4>(r.size() - 64));
  if (kx) r[40] = kx;
}

const bytes kChallenge = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

class PluginLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    while (zql_init_count() > 0) zql_deinit();
    libs_ = dir_ / "libs";
    mkdir(libs_.c_str(), 0700);
    for (const char *v : {"good", "ukey"})
      ASSERT_TRUE(sh(std::string("cp ") + ZQL_BINARY_DIR + "/cipher_plugins/libzqlplg_" + v +
                     ".so " + libs_));
    key_ = dir_ / "ukey.pem";
    cert_ = dir_ / "ukey_cert.pem";
    pub_ = dir_ / "ukey_pub.pem";
    ASSERT_TRUE(sh("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + key_));
    ASSERT_TRUE(
        sh("openssl req -x509 -new -key " + key_ + " -subj /CN=ukey -days 1 -out " + cert_));
    ASSERT_TRUE(sh("openssl pkey -in " + key_ + " -pubout -out " + pub_));
    env_key_ = std::make_unique<testsupport::EnvGuard>("ZQL_TEST_UKEY_KEY", key_);
    env_cert_ = std::make_unique<testsupport::EnvGuard>("ZQL_TEST_UKEY_CERT", cert_);
    svc_ = std::make_unique<testsupport::EnvGuard>("KX_SVC_PATH", dir_.path);
    conf_set_sys_dir(dir_.c_str());
    testsupport::real_login_slots();
  }
  void TearDown() override {
    h_.free_all([](dhcon *c) { zql_logout(c); });
    // The server first: its connections release their plug-in sessions
    // while the plug-ins are still registered.
    srv_.reset();
    while (zql_init_count() > 0) zql_deinit();
    conf_set_sys_dir(nullptr);
  }
  void conf(const std::string &extra) {
    std::ofstream(dir_ / "kx_svc.conf", std::ios::trunc) << "CIPHER_PATH = " << libs_ << "\n"
                                                         << extra;
  }
  void serve(const bytes &extra, udbyte kx) {
    zqltestsrv::config c;
    c.mutate_startup = [extra, kx](std::vector<udbyte> &r) { put_in(r, extra, kx); };
    srv_ = std::make_unique<zqltestsrv::server>(c);
    ASSERT_TRUE(srv_->start()) << srv_->start_error();
  }
  DPRETURN login(dhcon *con) {
    const std::string at = srv_->host() + ":" + std::to_string(srv_->port());
    return zql_login(con, (const sdbyte *)at.c_str(), (const sdbyte *)"SYSDBA",
                     (const sdbyte *)"secret123");
  }
  static std::string code(dhcon *con) {
    std::string out;
    for (sdint4 i = 1; const diag_rec *r = zql_get_diag_nth_rec(&con->diag, i); i++)
      out += std::to_string(r->code) + " " + (r->msg ? r->msg : "") + " / " +
             (r->detail ? r->detail : "") + "; ";
    return out;
  }
  static sdint4 first(dhcon *con) {
    const diag_rec *r = zql_get_diag_nth_rec(&con->diag, 1);
    return r ? r->code : 0;
  }
  template <typename F>
  static F plugin_fn(const char *lib, sdint4 kind, const char *name) {
    cyt_crypto *c = cyt_find_crypto(lib, kind);
    return c ? reinterpret_cast<F>(kx_dlsym(c->handle, name)) : nullptr;
  }
  dhcon *device_con(const char *name, const char *pin) {
    dhcon *con = h_.con();
    EXPECT_EQ(zql_set_con_attr(con, RAZA_ATTR_UKEY_NAME, (dpointer)name, (sdint4)strlen(name)), 0);
    EXPECT_EQ(zql_set_con_attr(con, RAZA_ATTR_UKEY_PIN, (dpointer)pin, (sdint4)strlen(pin)), 0);
    return con;
  }

  testsupport::TempDir dir_{"plg_login"};
  std::string libs_, key_, cert_, pub_;
  std::unique_ptr<testsupport::EnvGuard> env_key_, env_cert_, svc_;
  std::unique_ptr<zqltestsrv::server> srv_;
  testsupport::Handles h_;
};

TEST_F(PluginLogin, DeviceSignsTheServersChallenge) {
  conf("");
  serve(kChallenge, 0);
  dhcon *con = device_con("ossl_ukey", "123456");
  ASSERT_EQ(login(con), 0) << code(con);
  EXPECT_EQ(con->login.device_mode, 1);

  // The start-up request names the device library and carries its
  // certificate.
  const zqltestsrv::seen s = srv_->last();
  const bytes cert = read_file(cert_);
  EXPECT_TRUE(contains(s.startup_req, cert));
  EXPECT_TRUE(contains(s.startup_req, bytes{'o', 's', 's', 'l', '_', 'u', 'k', 'e', 'y'}));
  // The login request carries an RSA-SHA-256 signature of the challenge
  // that the device's public key verifies.
  const bytes &m = s.login_req;
  write_file(dir_ / "challenge", kChallenge);
  bool verified = false;
  for (size_t p = 64; p + 4 + 256 <= m.size() && !verified; p++) {
    if (kx_le_get_u32(&m[p]) != 256) continue;
    write_file(dir_ / "sig", bytes(m.begin() + (long)p + 4, m.begin() + (long)p + 260));
    verified = sh("openssl dgst -sha256 -verify " + pub_ + " -signature " + (dir_ / "sig") + " " +
                  (dir_ / "challenge"));
  }
  EXPECT_TRUE(verified);
  // The device was logged out again at the end of the login.
  auto logins = plugin_fn<int (*)()>("ossl_ukey", 2, "plg_test_logins");
  ASSERT_NE(logins, nullptr);
  EXPECT_EQ(logins(), 0);
}

// A device of user keys (mode 2): the start-up request carries the key's
// data for the user, the login request no password but the key's
// signature of the challenge under it, and the login reply comes sealed
// under the key; the client opens it. A short password, a reply sealed
// under another user's key and a broken seal are refused.
TEST_F(PluginLogin, UserKeyDeviceOpensTheSealedLoginReply) {
  conf("");
  testsupport::EnvGuard mode("ZQL_TEST_UKEY_MODE", "2");
  using gen_key_fn = int (*)(void *, void **, udbyte *, udint4 *, const udbyte *, udint4);
  using sign_fn =
      int (*)(void *, void *, const udbyte *, udint4, const udbyte *, udint4, udbyte *, udint4 *);
  using seal_fn = int (*)(void *, void *, const udbyte *, udint4, udbyte *, udint4 *);
  using destroy_fn = int (*)(void *, void *);
  // The server's side of a user's key, through the same library.
  struct server_key {
    void *h = nullptr;
    bytes data = bytes(32);
    destroy_fn destroy = nullptr;
    ~server_key() {
      if (h && destroy) destroy(nullptr, h);
    }
  };
  const std::string kPwd = "a long password";
  struct row {
    const char *what, *pwd, *seal_user;
    bool flip;
    sdint4 code;
  } rows[] = {
      {"opened", "a long password", "SYSDBA", false, 0},
      {"short password", "short pwd", "SYSDBA", false, EC_ZQL_INVALID_USER_OR_PWD},
      {"another user's key", "a long password", "OTHER", false, EC_ZQL_CRYPTO_DEVICE_FAILURE},
      {"broken seal", "a long password", "SYSDBA", true, EC_ZQL_CRYPTO_DEVICE_FAILURE},
  };
  bytes challenge(2, 0);
  kx_le_put_u16(challenge.data(), static_cast<udint2>(kChallenge.size()));
  challenge.insert(challenge.end(), kChallenge.begin(), kChallenge.end());
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    auto key = std::make_shared<server_key>();
    zqltestsrv::config c;
    c.mutate_startup = [challenge](std::vector<udbyte> &m) { put_in(m, challenge, 0); };
    const std::string seal_user = r.seal_user;
    const bool flip = r.flip;
    c.mutate_login = [key, seal_user, flip](std::vector<udbyte> &m) {
      auto gen = plugin_fn<gen_key_fn>("ossl_ukey", 2, "cipher_user_auth_gen_key");
      auto seal = plugin_fn<seal_fn>("ossl_ukey", 2, "cipher_user_auth_gen_digest");
      key->destroy = plugin_fn<destroy_fn>("ossl_ukey", 2, "cipher_user_auth_destroy_key");
      udint4 n = 32;
      if (!gen || !seal ||
          !gen(nullptr, &key->h, key->data.data(), &n,
               reinterpret_cast<const udbyte *>(seal_user.data()),
               static_cast<udint4>(seal_user.size())))
        return;
      bytes out(m.size() + 64);
      udint4 len = static_cast<udint4>(out.size());
      if (!seal(nullptr, key->h, m.data() + 64, static_cast<udint4>(m.size() - 64), out.data(),
                &len))
        return;
      if (flip) out[len - 1] ^= 1;
      m.resize(64);
      m.insert(m.end(), out.begin(), out.begin() + len);
      kx_le_put_u32(&m[6], len);
    };
    srv_ = std::make_unique<zqltestsrv::server>(c);
    ASSERT_TRUE(srv_->start()) << srv_->start_error();
    dhcon *con = device_con("ossl_ukey", "123456");
    const std::string at = srv_->host() + ":" + std::to_string(srv_->port());
    const DPRETURN rc =
        zql_login(con, (const sdbyte *)at.c_str(), (const sdbyte *)"SYSDBA", (const sdbyte *)r.pwd);
    if (r.code != 0) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(first(con), r.code) << code(con);
    } else {
      ASSERT_EQ(rc, 0) << code(con);
      EXPECT_EQ(con->login.device_mode, 2);
      const zqltestsrv::seen s = srv_->last();
      EXPECT_TRUE(contains(s.startup_req, key->data));
      EXPECT_FALSE(contains(s.login_req, bytes(kPwd.begin(), kPwd.end())));
      auto sign = plugin_fn<sign_fn>("ossl_ukey", 2, "cipher_user_auth_sign");
      ASSERT_NE(sign, nullptr);
      bytes sig(64);
      udint4 n = static_cast<udint4>(sig.size());
      ASSERT_TRUE(sign(nullptr, key->h, kChallenge.data(), static_cast<udint4>(kChallenge.size()),
                       reinterpret_cast<const udbyte *>(kPwd.data()),
                       static_cast<udint4>(kPwd.size()), sig.data(), &n));
      sig.resize(n);
      EXPECT_TRUE(contains(s.login_req, sig));
      // A statement over the opened login.
      dhstmt *st = nullptr;
      ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_STMT, con, (dhandle *)&st), 0);
      EXPECT_EQ(zql_exec_direct(st, (sdbyte *)"SELECT 1"), 0);
    }
    // The client's key and device were given back at the end of the login.
    auto keys = plugin_fn<int (*)()>("ossl_ukey", 2, "plg_test_user_keys");
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys(), key->h ? 1 : 0);
    h_.free_all([](dhcon *x) { zql_logout(x); });
    srv_.reset();
  }
}

TEST_F(PluginLogin, DeviceRefusals) {
  conf("");
  serve(kChallenge, 0);
  struct row {
    const char *name, *pin;
    sdint4 code;
  } rows[] = {
      {"ossl_ukey", "000000", EC_ZQL_INVALID_UKEY_PIN},
      {"no_such_device", "123456", EC_ZQL_INVALID_UKEY_NAME},
      {"ossl_card", "123456", EC_ZQL_INVALID_UKEY_NAME},  // a cipher library, not a device
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    dhcon *con = device_con(r.name, r.pin);
    EXPECT_EQ(login(con), -1);
    EXPECT_EQ(first(con), r.code);
  }
}

TEST_F(PluginLogin, SessionKeyThroughACipherLibrary) {
  conf("SHAKE_CRYPTO = ossl_card\nLOGIN_PLAIN_PWD = 1\n");
  // The server's X25519 value: the base point.
  bytes value(36, 0);
  kx_le_put_u32(value.data(), 32);
  value[4] = 9;
  serve(value, 2);
  dhcon *con = h_.con();
  ASSERT_EQ(login(con), 0) << code(con);
  const bytes &st = srv_->last().startup_req;
  EXPECT_EQ(st[28], 2);  // an external key exchange offered
  EXPECT_TRUE(contains(st, bytes{'o', 's', 's', 'l', '_', 'c', 'a', 'r', 'd'}));
  auto calls = plugin_fn<int (*)()>("ossl_card", 1, "plg_test_common_calls");
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(calls(), 1);
  EXPECT_NE(con->svr_info[0].port->ext_session, nullptr);
}

// The server agrees the key through the same library and grants its
// transport cipher: the login and a statement go under the agreed key.
TEST_F(PluginLogin, MessagesUnderAKeyAgreedThroughACipherLibrary) {
  conf("SHAKE_CRYPTO = ossl_card\n");
  zqltestsrv::config c;
  c.shake_crypto = "ossl_card";
  c.cipher_parts = 1;
  c.cipher_id = 5004;  // the library's transport cipher
  srv_ = std::make_unique<zqltestsrv::server>(c);
  ASSERT_TRUE(srv_->start()) << srv_->start_error();
  dhcon *con = h_.con();
  ASSERT_EQ(login(con), 0) << code(con);
  auto calls = plugin_fn<int (*)()>("ossl_card", 1, "plg_test_common_calls");
  auto inits = plugin_fn<int (*)()>("ossl_card", 1, "plg_test_trans_inits");
  ASSERT_NE(calls, nullptr);
  ASSERT_NE(inits, nullptr);
  EXPECT_EQ(calls(), 2);  // the client's common key and the server's
  const int after_login = inits();
  EXPECT_GE(after_login, 4);  // the login request and reply, sealed and opened
  // The server read the credentials the client sealed.
  EXPECT_EQ(srv_->last().user, "SYSDBA");
  dhstmt *st = nullptr;
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_STMT, con, (dhandle *)&st), 0);
  ASSERT_EQ(zql_exec_direct(st, (sdbyte *)"SELECT 1"), 0);
  EXPECT_GE(inits(), after_login + 2);  // its request and reply
}

TEST_F(PluginLogin, UnknownKeyExchangeLibrary) {
  conf("SHAKE_CRYPTO = no_such_card\nLOGIN_PLAIN_PWD = 1\n");
  serve({}, 0);
  dhcon *con = h_.con();
  EXPECT_EQ(login(con), -1);
  EXPECT_EQ(first(con), EC_ZQL_INVALID_COMM_ENGINE);
}

}  // namespace
