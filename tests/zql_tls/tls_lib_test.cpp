// The TLS layer on its own: which files a load tries, which libraries the
// table accepts, the client context's start-up codes, and handshakes on a
// bare loopback socket checked against the openssl command's own client
// and server.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "base/aq_print.h"
#include "comm/comm_inet.h"
#include "tests/support/sockets.h"
#include "tests/zql_tls/tls_fixture.h"

namespace {

using tlstest::at;
using tlstest::certs;
using tlstest::kKeyPwd;
using tlstest::kUser;

const char *const kSysCrypto = "/usr/lib/x86_64-linux-gnu/libcrypto.so.3";
const char *const kSysSsl = "/usr/lib/x86_64-linux-gnu/libssl.so.3";

TEST(TlsLoad, LoadPathWithOrWithoutSlashTriesTheSameFourFiles) {
  auto a = comm_tls_internal::candidates("/opt/ssl");
  auto b = comm_tls_internal::candidates("/opt/ssl/");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, (std::vector<std::string>{"/opt/ssl/libcrypto-3.so", "/opt/ssl/libcrypto.so",
                                         "/opt/ssl/libssl-3.so", "/opt/ssl/libssl.so"}));
  // Unset: the documented names and the Debian names, none under the
  // working directory.
  auto d = comm_tls_internal::candidates("");
  EXPECT_EQ(d, comm_tls_internal::candidates(nullptr));
  EXPECT_EQ(d.size(), 6u);
  for (const auto &n : d) EXPECT_EQ(n.find('/'), std::string::npos) << n;
}

// The libraries are taken from the directory and only from there.
TEST(TlsLoad, LoadPathDirectoryIsUsed) {
  vio_ssl_client_destroy();
  vio_close_ssl_lib();
  testsupport::TempDir d("zql_sslpath");
  std::filesystem::create_symlink(kSysCrypto, d / "libcrypto.so");
  std::filesystem::create_symlink(kSysSsl, d / "libssl.so");
  for (const std::string &p : {d.path, d.path + "/"}) {
    SCOPED_TRACE(p);
    ASSERT_EQ(vio_load_ssl_lib_with_path(p.c_str()), 1);
    EXPECT_EQ(comm_tls_internal::loaded_ssl_path(), d.path + "/libssl.so");
    vio_close_ssl_lib();
  }
  testsupport::TempDir empty("zql_sslpath");
  EXPECT_EQ(vio_load_ssl_lib_with_path(empty.c_str()), 0);
  EXPECT_EQ(comm_tls_internal::loaded_ssl_path(), "");
}

// Which libraries the table accepts, by the names they lack.
TEST(TlsLoad, TableNeedsTheRequiredNames) {
  vio_ssl_client_destroy();
  vio_close_ssl_lib();
  void *cr = dlopen(kSysCrypto, RTLD_NOW);
  void *ss = dlopen(kSysSsl, RTLD_NOW);
  ASSERT_TRUE(cr && ss);
  struct table_case {
    const char *what;
    std::set<std::string> hidden;
    bool usable;
  };
  const table_case cases[] = {
      {"this system's library", {}, true},
      {"init_ssl without the old pair", {"SSL_library_init", "SSL_load_error_strings"}, true},
      {"old pair without init_ssl", {"OPENSSL_init_ssl"}, true},
      {"neither", {"OPENSSL_init_ssl", "SSL_library_init"}, false},
      {"no security level", {"SSL_CTX_set_security_level"}, false},
      {"no host-name check", {"SSL_set1_host"}, false},
      {"no locking entries", {"CRYPTO_num_locks", "CRYPTO_set_locking_callback"}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    bool ok = comm_tls_internal::fill_table_with([&](const char *name, bool in_ssl) -> void * {
      if (c.hidden.count(name)) return nullptr;
      // The old pair is absent from this system's library; give it for the
      // case that wants it.
      if (strcmp(c.what, "neither") != 0 &&
          (strcmp(name, "SSL_library_init") == 0 || strcmp(name, "SSL_load_error_strings") == 0))
        return reinterpret_cast<void *>(&dlsym);
      return dlsym(in_ssl ? ss : cr, name);
    });
    EXPECT_EQ(ok, c.usable);
    comm_tls_internal::clear_table();
  }
  dlclose(ss);
  dlclose(cr);
}

TEST(TlsUser, NameComparedWithTheCertificate) {
  struct name_case {
    const char *user, *tls, *tlcp;
  };
  const name_case cases[] = {
      {"alice", "alice", "alice"},
      {"/alice", "alice", "alice"},
      {"//alice", "alice", "//alice"},
      {"/", "/", "/"},
      {"//", "//", "//"},
      {"a", "a", "a"},
      {"///alice", "/alice", "///alice"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.user);
    char out[64];
    vio_ssl_cert_user(c.user, out, sizeof out);
    EXPECT_STREQ(out, c.tls);
  }
}

class TlsStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(certs().empty());
    ASSERT_EQ(vio_ssl_client_init(""), 1);
    // As the library's start-up does: a peer that closes must not end the
    // program.
    signal(SIGPIPE, SIG_IGN);
    if (getenv("ZQL_TLS_DEBUG")) aq_print_set_console(1);
  }
  void TearDown() override { vio_ssl_client_destroy(); }
};

TEST_F(TlsStartup, CodesOfTheClientContext) {
  testsupport::TempDir only_ca("zql_tlsdir"), no_key("zql_tlsdir");
  std::filesystem::copy(at("client_plain/ca-cert.pem"), only_ca / "ca-cert.pem");
  std::filesystem::copy(at("client_plain/ca-cert.pem"), no_key / "ca-cert.pem");
  std::filesystem::copy(at("client_plain/client-cert.pem"), no_key / "client-cert.pem");
  struct startup_case {
    const char *what;
    std::string user;
    udbyte case_sensitive;
    std::string dir, pwd;
    sdint4 err;
  };
  const startup_case cases[] = {
      {"encrypted key with its password", kUser, 1, at("client_ssl/alice"), kKeyPwd, 0},
      {"plain key, no password", kUser, 1, at("client_plain"), "", 0},
      {"two slashes and the name", std::string("//") + kUser, 1, at("client_plain"), "", 0},
      {"capitals match without case", kUser, 0, at("client_upper"), "", 0},
      {"capitals refused with case", kUser, 1, at("client_upper"), "", VIO_SSL_ERR_USER},
      {"another user", "bob", 0, at("client_plain"), "", VIO_SSL_ERR_USER},
      {"no directory", kUser, 1, at("nowhere"), "", VIO_SSL_ERR_NO_CA},
      {"no client certificate", kUser, 1, only_ca.path, "", VIO_SSL_ERR_NO_CERT},
      {"no client key", kUser, 1, no_key.path, "", VIO_SSL_ERR_NO_KEY},
      {"wrong key password", kUser, 1, at("client_ssl/alice"), "wrong", VIO_SSL_ERR_KEY},
      {"encrypted key, no password", kUser, 1, at("client_ssl/alice"), "", VIO_SSL_ERR_KEY},
      // This library already refuses the key as it is put in.
      {"key of another pair", kUser, 1, at("client_mismatch"), "", VIO_SSL_ERR_KEY},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    sdint4 err = -1;
    void *ctx = vio_ssl_client_startup(c.user.c_str(), c.case_sensitive, &err, c.dir.c_str(),
                                       c.pwd.c_str(), 0);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(ctx != nullptr, c.err == 0);
    vio_ssl_client_close(ctx);
  }
  vio_ssl_client_destroy();
  sdint4 err = 0;
  EXPECT_EQ(vio_ssl_client_startup(kUser, 1, &err, at("client_plain").c_str(), "", 0), nullptr);
  EXPECT_EQ(err, VIO_SSL_ERR_NOT_INIT);
  EXPECT_EQ(vio_ssl_client_startup_only_encryption(&err), nullptr);
  EXPECT_EQ(err, VIO_SSL_ERR_NOT_INIT);
}

// Without a directory the user's own under ./client_ssl is taken; a user
// name never leads out of it.
TEST_F(TlsStartup, DefaultDirectoryFromTheUserName) {
  char was[4096];
  ASSERT_NE(getcwd(was, sizeof was), nullptr);
  ASSERT_EQ(chdir(certs().c_str()), 0);
  struct dir_case {
    const char *user;
    sdint4 err;
  };
  const dir_case cases[] = {
      {"alice", 0},
      {"/alice", 0},
      {"//alice", 0},
      {"../client_ssl/alice", VIO_SSL_ERR_NO_CA},
      {"/", VIO_SSL_ERR_NO_CA},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.user);
    sdint4 err = -1;
    void *ctx = vio_ssl_client_startup(c.user, 1, &err, "", kKeyPwd, 0);
    EXPECT_EQ(err, c.err);
    vio_ssl_client_close(ctx);
  }
  ASSERT_EQ(chdir(was), 0);
}

// A loopback listener on an ephemeral port.
struct listener {
  int fd = -1;
  udint2 port = 0;
  listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    port = ntohs(a.sin_port);
  }
  ~listener() { ::close(fd); }
};

int connect_to(udint2 port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// openssl s_server with a directory's server certificate, on a free port.
struct s_server {
  std::unique_ptr<testsupport::ChildProc> p;
  udint2 port = 0;
  bool start(const std::string &dir, const std::string &log) {
    port = testsupport::closed_port();
    p = std::make_unique<testsupport::ChildProc>(
        std::vector<std::string>{"openssl", "s_server", "-accept",
                                 "127.0.0.1:" + std::to_string(port), "-cert",
                                 dir + "/server-cert.pem", "-key", dir + "/server-key.pem",
                                 "-CAfile", dir + "/ca-cert.pem", "-verify", "1", "-naccept", "1"},
        std::vector<std::string>{}, log);
    p->hold_input();
    if (!p->start()) return false;
    return p->wait_for("ACCEPT", 10000);
  }
};

class TlsBare : public TlsStartup {};

// The client against the openssl command's server: a trusted one passes,
// the others are refused with the vio as it was; a certificate out of its
// dates passes the handshake and is named by the login verification.
TEST_F(TlsBare, ClientAgainstOpensslServer) {
  struct bare_case {
    const char *what;
    const char *server_dir;
    const char *host;
    sdint4 mode;
    sdint4 connected;
    sdint4 verify;
  };
  const bare_case cases[] = {
      {"trusted, mode 1", "server_ssl", "127.0.0.1", 1, 1, 0},
      {"trusted by name", "server_ssl", "localhost", 1, 1, 0},
      {"trusted, mode 2", "server_ssl", "127.0.0.1", 2, 1, 0},
      {"another CA", "server_other_ca", "127.0.0.1", 1, 0, 0},
      {"another host", "server_other_host", "127.0.0.1", 1, 0, 0},
      {"address not in the certificate", "server_ssl", "127.0.0.2", 1, 0, 0},
      {"expired", "server_expired", "127.0.0.1", 1, 1, VIO_SSL_CERT_EXPIRED},
      {"not yet valid", "server_future", "127.0.0.1", 1, 1, VIO_SSL_CERT_NOT_YET_VALID},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    s_server srv;
    ASSERT_TRUE(srv.start(at(c.server_dir), certs() + "/s_server.log"));
    sdint4 err = 0;
    void *ctx = vio_ssl_client_startup(kUser, 1, &err, at("client_plain").c_str(), "", 0);
    ASSERT_NE(ctx, nullptr) << err;
    vio v{};
    kx_vio_reset(&v, VIO_TYPE_TCP);
    v.sd = connect_to(srv.port);
    ASSERT_GT(v.sd, 0);
    EXPECT_EQ(vio_ssl_client_connect_host(ctx, &v, 5000, c.mode, c.host), c.connected);
    if (c.connected) {
      EXPECT_EQ(v.type, c.mode == 2 ? VIO_TYPE_TCP : VIO_TYPE_SSL);
      EXPECT_EQ(vio_ssl_client_login_verify(&v, c.mode), c.verify);
      // Mode 2 does not look at the result.
      EXPECT_EQ(vio_ssl_client_login_verify(&v, 2), 0);
    } else {
      // Restored: type, slots, no TLS object.
      EXPECT_EQ(v.type, VIO_TYPE_TCP);
      EXPECT_EQ(v.recv, viosocket_recv);
      EXPECT_EQ(v.ssl, nullptr);
    }
    if (v.type == VIO_TYPE_SSL) {
      EXPECT_EQ(vio_ssl_close(&v), 0);
      EXPECT_EQ(vio_ssl_close(&v), 0);  // closed already
      vio_ssl_free(&v);
    } else {
      vio_ssl_drop(&v);
      ::close(static_cast<int>(v.sd));
    }
    vio_ssl_client_close(ctx);
    srv.p->stop();
  }
}

// The library's server against the openssl command's client, which checks
// the server's certificate itself and shows its own.
TEST_F(TlsBare, ServerAgainstOpensslClient) {
  vio_ssl_server_set_dir(at("server_ssl").c_str());
  ASSERT_EQ(vio_ssl_server_init(0, 0), 0);
  listener ls;
  testsupport::ChildProc cl(
      {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(ls.port), "-CAfile",
       at("ca/ca-cert.pem"), "-verify_return_error", "-verify_ip", "127.0.0.1", "-cert",
       at("client_plain/client-cert.pem"), "-key", at("client_plain/client-key.pem")},
      {}, certs() + "/s_client.log", "ping\n");
  ASSERT_TRUE(cl.start());
  int fd = ::accept(ls.fd, nullptr, nullptr);
  ASSERT_GE(fd, 0);
  vio v{};
  kx_vio_reset(&v, VIO_TYPE_TCP);
  v.sd = fd;
  EXPECT_EQ(vio_ssl_server_accept(&v, 5000, 1), 1);
  EXPECT_EQ(v.type, VIO_TYPE_SSL);
  EXPECT_EQ(vio_ssl_server_login_verify(&v, 1), 0);
  char buf[16] = {0};
  EXPECT_EQ(vio_ssl_recv(&v, buf, 5), 5);
  EXPECT_STREQ(buf, "ping\n");
  EXPECT_EQ(vio_ssl_send(&v, "pong\n", 5), 5);
  vio_ssl_close(&v);
  vio_ssl_free(&v);
  cl.wait(10000);
  EXPECT_NE(cl.output().find("Verify return code: 0 (ok)"), std::string::npos) << cl.output();
  vio_ssl_server_destroy();
}

}  // namespace

namespace {

// A TLS session over a socket pair, the library's server on one end.
struct tls_pair {
  vio cv{}, sv{};
  void *ctx = nullptr;
  bool up = false;
  tls_pair() {
    int p[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, p) != 0) return;
    kx_vio_reset(&cv, VIO_TYPE_TCP);
    kx_vio_reset(&sv, VIO_TYPE_TCP);
    cv.sd = p[0];
    sv.sd = p[1];
    sdint4 err = 0;
    ctx = vio_ssl_client_startup(kUser, 1, &err, at("client_plain").c_str(), "", 0);
    std::thread s([&] { vio_ssl_server_accept(&sv, 5000, 1); });
    up = ctx && vio_ssl_client_connect_host(ctx, &cv, 5000, 1, "localhost") == 1;
    s.join();
    up = up && sv.ssl != nullptr;
  }
  ~tls_pair() {
    for (vio *v : {&cv, &sv}) {
      vio_ssl_close(v);
      vio_ssl_free(v);
    }
    vio_ssl_client_close(ctx);
  }
};

// A read waits for data that come late, and ends with EAGAIN once the
// socket's own time-out passed instead of retrying for ever.
TEST_F(TlsBare, ReadWaitsThenTimesOut) {
  vio_ssl_server_set_dir(at("server_ssl").c_str());
  ASSERT_EQ(vio_ssl_server_init(0, 0), 0);
  {
    tls_pair t;
    ASSERT_TRUE(t.up);
    std::thread late([&] {
      usleep(100000);
      vio_ssl_send(&t.sv, "late", 4);
    });
    char buf[8] = {0};
    EXPECT_EQ(vio_ssl_recv(&t.cv, buf, 4), 4);
    late.join();
    EXPECT_STREQ(buf, "late");

    ASSERT_EQ(vio_ssl_settimeout(&t.cv, 0, 100), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_LT(vio_ssl_recv(&t.cv, buf, 4), 0);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  }
  vio_ssl_server_destroy();
}

// The HTTPS context trusts the system's CAs only: the test CA's server is
// refused.
TEST_F(TlsBare, HttpsContextVerifiesTheServer) {
  ASSERT_EQ(vio_ssl_http_init(), 1);
  s_server srv;
  ASSERT_TRUE(srv.start(at("server_ssl"), certs() + "/s_server.log"));
  vio v{};
  kx_vio_reset(&v, VIO_TYPE_TCP);
  v.sd = connect_to(srv.port);
  EXPECT_EQ(vio_ssl_http_connect_host(&v, 5000, "127.0.0.1"), 0);
  EXPECT_EQ(v.type, VIO_TYPE_TCP);
  ::close(static_cast<int>(v.sd));
  srv.p->stop();
  EXPECT_EQ(vio_ssl_http_destroy(), 0);
}

}  // namespace
