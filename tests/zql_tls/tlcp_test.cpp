// The TLCP transport against the stand-in library of tools/tlcp_standin
// (GmSSL itself is not packaged): the client context's codes, the switch
// of a vio and its restoration, how a send is split, and a login over
// TLCP with the test server's TLCP side.
#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "comm/comm_inet.h"
#include "comm/comm_tlcp.h"
#include "tests/support/env.h"
#include "tests/support/process_server.h"
#include "tests/zql_tls/tls_fixture.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/zql_handles.h"

namespace {

using tlstest::first_rec;

constexpr const char *kPwd = "gm-Pw#1";

// KX_HOME with bin/libgmssl.so, the client directory of kUser and the
// server directory of the stand-in's files.
class TlcpFixture : public tlstest::LoginFixture {
 protected:
  void SetUp() override {
    LoginFixture::SetUp();
    signal(SIGPIPE, SIG_IGN);
    home_ = tmp_->path + "/home";
    std::filesystem::create_directories(home_ + "/bin");
    std::filesystem::create_symlink(std::string(ZQL_BINARY_DIR) + "/tools/tlcp_standin/libgmssl.so",
                                    home_ + "/bin/libgmssl.so");
    kx_home_ = std::make_unique<testsupport::EnvGuard>("KX_HOME", home_);
    const std::string pem = tlstest::at("ca/ca-cert.pem");
    client_ = tmp_->path + "/client_gmssl/" + tlstest::kUser;
    server_ = tmp_->path + "/server_gmssl";
    for (const auto &d : {client_, server_}) std::filesystem::create_directories(d);
    std::filesystem::copy(pem, client_ + "/rootcacert.pem");
    std::filesystem::copy(pem, client_ + "/clientcert.pem");
    testsupport::write_file(client_ + "/clientkey.pem", std::string("password:") + kPwd + "\n");
    std::filesystem::copy(pem, server_ + "/double_certs.pem");
    testsupport::write_file(server_ + "/signkey.pem", "password:sign\n");
    testsupport::write_file(server_ + "/enckey.pem", "password:enc\n");
    ASSERT_EQ(vio_gmssl_client_init(), 1);
  }
  void TearDown() override {
    zqltestsrv::tlcp_server_stop();
    LoginFixture::TearDown();
    vio_gmssl_client_destroy();
    kx_home_.reset();
  }
  std::string home_, client_, server_;
  std::unique_ptr<testsupport::EnvGuard> kx_home_;
};

TEST_F(TlcpFixture, CodesOfTheClientContext) {
  testsupport::TempDir partial("zql_gm");
  std::filesystem::copy(client_ + "/rootcacert.pem", partial / "rootcacert.pem");
  testsupport::TempDir no_key("zql_gm");
  std::filesystem::copy(client_ + "/rootcacert.pem", no_key / "rootcacert.pem");
  std::filesystem::copy(client_ + "/clientcert.pem", no_key / "clientcert.pem");
  testsupport::TempDir bad_ca("zql_gm");
  testsupport::write_file(bad_ca / "rootcacert.pem", "not a certificate\n");
  std::filesystem::copy(client_ + "/clientcert.pem", bad_ca / "clientcert.pem");
  std::filesystem::copy(client_ + "/clientkey.pem", bad_ca / "clientkey.pem");
  struct gm_case {
    const char *what;
    std::string dir, pwd;
    sdint4 err;
  };
  const gm_case cases[] = {
      {"all there", client_, kPwd, 0},
      {"empty password before any file", tmp_->path + "/nowhere", "", VIO_SSL_ERR_KEY},
      {"no CA file", tmp_->path + "/nowhere", kPwd, VIO_SSL_ERR_NO_CA},
      {"no certificate", partial.path, kPwd, VIO_SSL_ERR_NO_CERT},
      {"no key", no_key.path, kPwd, VIO_SSL_ERR_NO_KEY},
      {"library refuses the CA file", bad_ca.path, kPwd, VIO_SSL_ERR_CTX},
      {"library refuses the key password", client_, "wrong", VIO_SSL_ERR_CTX},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    sdint4 err = -1;
    void *ctx = vio_gmssl_client_startup(tlstest::kUser, 1, &err, c.dir.c_str(), c.pwd.c_str());
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(ctx != nullptr, c.err == 0);
    vio_gmssl_client_close(ctx);
  }
  vio_gmssl_client_destroy();
  sdint4 err = 0;
  EXPECT_EQ(vio_gmssl_client_startup(tlstest::kUser, 1, &err, client_.c_str(), kPwd), nullptr);
  EXPECT_EQ(err, VIO_SSL_ERR_NOT_INIT);
}

// Without a directory the user's own under ./client_gmssl; unlike TLS a
// leading "//" stays in the name, which then names no directory.
TEST_F(TlcpFixture, DefaultDirectoryFromTheUserName) {
  struct name_case {
    const char *user, *dir_user;
    sdint4 err;
  };
  const name_case cases[] = {
      {"alice", "alice", 0},
      {"/alice", "alice", 0},
      {"//alice", "//alice", VIO_SSL_ERR_NO_CA},
      {"/", "/", VIO_SSL_ERR_NO_CA},
      {"..", "..", VIO_SSL_ERR_NO_CA},
  };
  char was[4096];
  ASSERT_NE(getcwd(was, sizeof was), nullptr);
  ASSERT_EQ(chdir(tmp_->path.c_str()), 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.user);
    char out[64];
    vio_gmssl_dir_user(c.user, out, sizeof out);
    EXPECT_STREQ(out, c.dir_user);
    sdint4 err = -1;
    void *ctx = vio_gmssl_client_startup(c.user, 1, &err, "", kPwd);
    EXPECT_EQ(err, c.err);
    vio_gmssl_client_close(ctx);
  }
  ASSERT_EQ(chdir(was), 0);
}

// Over a socket pair: the switch, how a send is split, a failed handshake
// that leaves the vio as it was, and closing twice.
TEST_F(TlcpFixture, SwitchSendAndRestore) {
  ASSERT_EQ(zqltestsrv::tlcp_server_start(server_, "sign", "enc"), true);
  sdint4 err = 0;
  void *ctx = vio_gmssl_client_startup(tlstest::kUser, 1, &err, client_.c_str(), kPwd);
  ASSERT_NE(ctx, nullptr);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  vio cv{}, sv_vio{};
  kx_vio_reset(&cv, VIO_TYPE_TCP);
  kx_vio_reset(&sv_vio, VIO_TYPE_TCP);
  cv.sd = sv[0];
  sv_vio.sd = sv[1];
  std::thread srv([&] { EXPECT_EQ(vio_gmssl_server_accept(&sv_vio, 5000), 1); });
  EXPECT_EQ(vio_gmssl_client_connect(ctx, &cv, 5000), 1);
  srv.join();
  EXPECT_EQ(cv.type, VIO_TYPE_TLCP);
  EXPECT_NE(cv.tlcp, nullptr);

  void *lib = dlopen("libgmssl.so", RTLD_NOW | RTLD_NOLOAD);
  if (lib == nullptr) lib = dlopen((home_ + "/bin/libgmssl.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto sizes = reinterpret_cast<size_t (*)(size_t *, size_t)>(dlsym(lib, "standin_sent_sizes"));
  ASSERT_NE(sizes, nullptr);
  size_t junk[64];
  sizes(junk, 64);
  std::vector<udbyte> msg(40000);
  for (size_t i = 0; i < msg.size(); i++) msg[i] = static_cast<udbyte>(i * 13);
  std::vector<udbyte> got(msg.size());
  std::thread rd([&] {
    size_t at = 0;
    while (at < got.size()) {
      sdint8 n = vio_gmssl_recv(&sv_vio, got.data() + at, got.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
  });
  EXPECT_EQ(vio_gmssl_send(&cv, msg.data(), msg.size()), 40000);
  rd.join();
  EXPECT_EQ(got, msg);
  size_t records[64];
  size_t n = sizes(records, 64);
  EXPECT_EQ(std::vector<size_t>(records, records + n), (std::vector<size_t>{16352, 16352, 7296}));
  EXPECT_EQ(vio_gmssl_send(&cv, msg.data(), 0), 0);

  EXPECT_EQ(vio_gmssl_close(&cv), 0);
  EXPECT_EQ(cv.type, VIO_TYPE_CLOSED);
  EXPECT_EQ(vio_gmssl_close(&cv), 0);
  vio_gmssl_free(&cv);
  vio_gmssl_close(&sv_vio);
  vio_gmssl_free(&sv_vio);
  dlclose(lib);

  // A peer that closes at once: the handshake fails, the vio is as it was.
  int p[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
  ::close(p[1]);
  vio f{};
  kx_vio_reset(&f, VIO_TYPE_TCP);
  f.sd = p[0];
  EXPECT_EQ(vio_gmssl_client_connect(ctx, &f, 1000), 0);
  EXPECT_EQ(f.type, VIO_TYPE_TCP);
  EXPECT_EQ(f.recv, viosocket_recv);
  EXPECT_EQ(f.tlcp, nullptr);
  ::close(p[0]);
  vio_gmssl_client_close(ctx);
}

TEST_F(TlcpFixture, LoginAndStatement) {
  ASSERT_TRUE(zqltestsrv::tlcp_server_start(server_, "sign", "enc"));
  auto s = server(3, "");
  dhcon *h = con();
  ASSERT_EQ(login(h, *s, client_, kPwd), 0) << first_rec(h).second;
  EXPECT_EQ(zql_svr_info(h, 0)->port->vio.type, VIO_TYPE_TLCP);
  dhstmt *st = nullptr;
  ASSERT_EQ(zql_alloc_stmt(h, &st), 0);
  EXPECT_GE(zql_exec_direct(st, (sdbyte *)"SELECT 1"), 0);
  EXPECT_EQ(s->last().user, tlstest::kUser);
}

// The exchange polls the socket of a TLCP session as of any stream: an
// asynchronous execution answers "still out" while the server holds its
// reply, instead of waiting for it.
TEST_F(TlcpFixture, AsynchronousExecutionDoesNotWait) {
  ASSERT_TRUE(zqltestsrv::tlcp_server_start(server_, "sign", "enc"));
  auto s = server(3, "");
  dhcon *h = con();
  ASSERT_EQ(login(h, *s, client_, kPwd), 0) << first_rec(h).second;
  dhstmt *st = nullptr;
  ASSERT_EQ(zql_alloc_stmt(h, &st), 0);
  ASSERT_EQ(zql_set_stmt_attr(st, RAZA_ATTR_ASYNC_ENABLE, (dpointer)1, 0), 0);
  s->delay_ms = 500;
  sdbyte *sql = (sdbyte *)"SELECT 1";
  EXPECT_EQ(zql_exec_direct(st, sql), 2);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(zql_exec_direct(st, sql), 2);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
  DPRETURN rc;
  while ((rc = zql_exec_direct(st, sql)) == 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rc, 0) << first_rec(h).second;
}

// A server that ended a TLCP session is found out before the next request
// goes: the request counts as never sent, so even an execution under
// autocommit goes again on the server the connection moves to.
TEST_F(TlcpFixture, RequestAfterTheServerEndedGoesToTheNextServer) {
  ASSERT_TRUE(zqltestsrv::tlcp_server_start(server_, "sign", "enc"));
  auto a = server(3, "");
  auto b = server(3, "");
  write_conf("AUTO_RECONNECT = 1\nEP_SELECTION = 1\n" +
             testsupport::service_line("GM", {a->host() + ":" + std::to_string(a->port()),
                                              b->host() + ":" + std::to_string(b->port())}));
  dhcon *h = con();
  ASSERT_EQ(zql_set_con_attr(h, RAZA_ATTR_SSL_PATH, (dpointer)client_.c_str(), DSQL_NTS), 0);
  ASSERT_EQ(zql_set_con_attr(h, RAZA_ATTR_SSL_PWD, (dpointer)kPwd, DSQL_NTS), 0);
  ASSERT_EQ(zql_login(h, (const sdbyte *)"GM", (const sdbyte *)tlstest::kUser,
                      (const sdbyte *)"Pw#secret1"),
            0)
      << first_rec(h).second;
  ASSERT_EQ(a->last().logins, 1);
  dhstmt *st = nullptr;
  ASSERT_EQ(zql_alloc_stmt(h, &st), 0);
  ASSERT_EQ(zql_exec_direct(st, (sdbyte *)"SELECT 1"), 0);  // the statement is on a now
  a->stop();
  EXPECT_EQ(zql_exec_direct(st, (sdbyte *)"SELECT 1"), 0) << first_rec(h).second;
  EXPECT_EQ(b->last().logins, 1);
  EXPECT_EQ(zql_svr_info(h, 0)->svr_port, b->port());
  EXPECT_EQ(zql_svr_info(h, 0)->port->vio.type, VIO_TYPE_TLCP);
}

// A busy TLCP session is cancelled through a second session, which logs
// in over TLCP with the first one's directory and key password.
TEST_F(TlcpFixture, CancelThroughASecondTlcpSession) {
  ASSERT_TRUE(zqltestsrv::tlcp_server_start(server_, "sign", "enc"));
  auto s = server(3, "");
  dhcon *h = con();
  ASSERT_EQ(login(h, *s, client_, kPwd), 0) << first_rec(h).second;
  dhstmt *st = nullptr;
  ASSERT_EQ(zql_alloc_stmt(h, &st), 0);
  zqltestsrv::stmt_faults f;
  f.slow_cmd = CMD_PREPARE;
  f.slow_ms = 8000;
  s->script(f);
  const size_t before = s->count(CMD_PREPARE);
  std::atomic<DPRETURN> rc{99};
  std::thread runner([&] { rc = zql_exec_direct(st, (sdbyte *)"SELECT 1"); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (s->count(CMD_PREPARE) == before && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(zql_cancel(st), 0);
  runner.join();
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(s->cancelled(), 1);
  EXPECT_EQ(s->accepted(), 2);
  EXPECT_EQ(s->last().logins, 2);
}

TEST_F(TlcpFixture, LoginRefusals) {
  struct refusal_case {
    const char *what;
    bool tlcp_server;
    std::string pwd;
    sdint4 code;
  };
  const refusal_case cases[] = {
      {"no key password", true, "", -70070},
      {"server speaks no TLCP", false, kPwd, -70019},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.tlcp_server) {
      ASSERT_TRUE(zqltestsrv::tlcp_server_start(server_, "sign", "enc"));
    } else {
      zqltestsrv::tlcp_server_stop();
    }
    auto s = server(3, "");
    dhcon *h = con();
    // The plain server waits for a message the handshake never completes.
    EXPECT_EQ(zql_set_con_attr(h, RAZA_ATTR_LOGIN_TIMEOUT, (dpointer)(intptr_t)1000, 0), 0);
    EXPECT_EQ(login(h, *s, client_, c.pwd), -1);
    EXPECT_EQ(first_rec(h).first, c.code) << first_rec(h).second;
    EXPECT_EQ(s->last().logins, 0);
    free_handles();
  }
}

}  // namespace
