// Logins over TLS against the loopback test server, whose TLS side is the
// library's own server: a session and a statement in each mode, and the
// refusals of a server the client must not trust.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "base/kx_le.h"
#include "comm/comm_msg.h"
#include "tests/zql_tls/tls_fixture.h"
#include "zql/src/net/zql_login.h"
#include "zql/src/zql_handles.h"

namespace {

using tlstest::at;
using tlstest::first_rec;
using tlstest::LoginFixture;

struct mode_case {
  const char *what;
  udint4 mode;
  const char *client_dir;  // under the certificates
  const char *pwd;
  udint4 vio_type;  // of the session's port after the login
  bool warns;       // a WARNING says the session goes on in plain
};

class TlsModes : public LoginFixture, public ::testing::WithParamInterface<mode_case> {};

TEST_P(TlsModes, LoginAndStatement) {
  const mode_case &c = GetParam();
  auto s = server(c.mode, "server_ssl");
  dhcon *h = con();
  ASSERT_EQ(login(h, *s, at(c.client_dir), c.pwd), 0) << first_rec(h).second;
  EXPECT_EQ(zql_svr_info(h, 0)->port->vio.type, c.vio_type);
  EXPECT_EQ(zql_svr_info(h, 0)->port->vio.ssl != nullptr, c.vio_type == VIO_TYPE_SSL);
  dhstmt *st = nullptr;
  ASSERT_EQ(zql_alloc_stmt(h, &st), 0);
  EXPECT_GE(zql_exec_direct(st, (sdbyte *)"SELECT 1"), 0) << first_rec(h).second;
  EXPECT_EQ(s->last().user, tlstest::kUser);
  EXPECT_EQ(warned("continues the session in plain"), c.warns);
  zql_logout(h);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsModes,
    ::testing::Values(
        mode_case{"WholeSessionWithClientCertificate", 1, "client_ssl/alice", tlstest::kKeyPwd,
                  VIO_TYPE_SSL, false},
        mode_case{"UnencryptedKeyWithoutPassword", 1, "client_plain", "", VIO_TYPE_SSL, false},
        mode_case{"HandshakeThenPlainWithWarning", 2, "client_ssl/alice", tlstest::kKeyPwd,
                  VIO_TYPE_TCP, true},
        mode_case{"EncryptionOnlyStillVerifiesServer", 4, "client_plain", "", VIO_TYPE_SSL, false}),
    [](const auto &i) { return std::string(i.param.what); });

struct refusal_case {
  const char *what;
  udint4 mode;
  const char *server_dir;
  const char *client_dir;
  const char *pwd;
  sdint4 code;
};

class TlsRefusals : public LoginFixture, public ::testing::WithParamInterface<refusal_case> {};

// No session, no password sent, and the port left closed.
TEST_P(TlsRefusals, LoginFails) {
  const refusal_case &c = GetParam();
  auto s = server(c.mode, c.server_dir);
  dhcon *h = con();
  EXPECT_EQ(login(h, *s, at(c.client_dir), c.pwd), -1);
  EXPECT_EQ(first_rec(h).first, c.code) << first_rec(h).second;
  EXPECT_EQ(s->last().logins, 0);
  EXPECT_TRUE(s->last().password.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsRefusals,
    ::testing::Values(
        refusal_case{"ServerOfAnotherCa", 1, "server_other_ca", "client_plain", "", -70019},
        refusal_case{"ServerForAnotherHost", 1, "server_other_host", "client_plain", "", -70019},
        refusal_case{"EncryptionOnlyServerOfAnotherCa", 4, "server_other_ca", "client_plain", "",
                     -70019},
        refusal_case{"EncryptionOnlyServerForAnotherHost", 4, "server_other_host", "client_plain",
                     "", -70019},
        refusal_case{"ClientTrustsAnotherCa", 1, "server_ssl", "client_other_ca", "", -70019},
        refusal_case{"ExpiredServerCertificate", 1, "server_expired", "client_plain", "", -70116},
        refusal_case{"ServerCertificateNotYetValid", 1, "server_future", "client_plain", "",
                     -70117},
        refusal_case{"ExpiredInEncryptionOnlyMode", 4, "server_expired", "client_plain", "",
                     -70116},
        refusal_case{"NoClientDirectory", 1, "server_ssl", "nowhere", "", -70070},
        refusal_case{"WrongKeyPassword", 1, "server_ssl", "client_ssl/alice", "not-it", -70070},
        refusal_case{"EncryptedKeyWithoutPassword", 2, "server_ssl", "client_ssl/alice", "",
                     -70070},
        refusal_case{"KeyOfAnotherPair", 1, "server_ssl", "client_mismatch", "", -70070}),
    [](const auto &i) { return std::string(i.param.what); });

// A peer that answers the switch to TLS with plain text: the start-up
// reply asks for mode 1, then text that is no TLS record follows.
TEST_F(LoginFixture, PlainPeerAnsweringTheSwitchFailsCleanly) {
  int ls = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(ls, 1), 0);
  socklen_t al = sizeof a;
  getsockname(ls, reinterpret_cast<sockaddr *>(&a), &al);
  const udint2 port = ntohs(a.sin_port);
  std::thread peer([ls] {
    int fd = ::accept(ls, nullptr, nullptr);
    ::close(ls);  // the driver's further rounds are refused at once
    if (fd < 0) return;
    udbyte head[64];
    if (::recv(fd, head, 64, MSG_WAITALL) == 64) {
      std::vector<udbyte> body(kx_le_get_u32(head + 6));
      if (body.empty() || ::recv(fd, body.data(), body.size(), MSG_WAITALL) > 0) {
        zqltestsrv::config cfg;
        cfg.tls_mode = 1;
        cfg.key_exchange = 0;
        std::vector<udbyte> r = zqltestsrv::build_startup_reply(cfg, nullptr);
        r[18] = 0;
        r[19] = comm_msg_internal::check_byte(r.data());
        ssize_t w = ::send(fd, r.data(), r.size(), MSG_NOSIGNAL);
        // The client's hello is answered in plain text.
        udbyte hello[4096];
        if (w > 0 && ::recv(fd, hello, sizeof hello, 0) > 0) {
          const std::string junk = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
          w = ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
          while (::recv(fd, hello, sizeof hello, 0) > 0) {
          }
        }
      }
    }
    ::close(fd);
  });
  dhcon *h = con();
  ASSERT_EQ(zql_set_con_attr(h, RAZA_ATTR_SSL_PATH, (dpointer)at("client_plain").c_str(), DSQL_NTS),
            0);
  std::string where = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(zql_login(h, (const sdbyte *)where.c_str(), (const sdbyte *)tlstest::kUser,
                      (const sdbyte *)"Pw#secret1"),
            -1);
  // The peer's round failed in the handshake; the driver's further rounds
  // find no listener. The record's detail names every round.
  char detail[2048] = "";
  slength dl = 0;
  zql_get_diag_field(DSQL_HANDLE_DBC, h, 1, RAZA_DIAG_DETAIL, detail, sizeof detail, &dl);
  EXPECT_NE(strstr(detail, (where + ": TLS handshake failed").c_str()), nullptr) << detail;
  free_handles();
  peer.join();
}

// A shut-down closes the libraries; the next start-up loads them again and
// a TLS login works as before.
TEST_F(LoginFixture, RestartLoadsTheLibrariesAgain) {
  auto s = server(1, "server_ssl");
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    dhcon *h = con();
    ASSERT_EQ(login(h, *s, at("client_plain"), ""), 0) << first_rec(h).second;
    EXPECT_FALSE(comm_tls_internal::loaded_ssl_path().empty());
    free_handles();
    while (zql_init_count() > 0) zql_deinit();
    // The test server's context keeps the libraries of the process loaded;
    // the client side is what went.
    sdint4 err = 0;
    EXPECT_EQ(vio_ssl_client_startup(tlstest::kUser, 1, &err, at("client_plain").c_str(), "", 0),
              nullptr);
    EXPECT_EQ(err, VIO_SSL_ERR_NOT_INIT);
  }
}

}  // namespace

namespace {

// LIBSSL_LOAD_PATH of the service file chooses the libraries the client
// side loads; a directory without them leaves TLS logins to fail although
// the system has the libraries.
TEST_F(LoginFixture, LoadPathOfTheServiceFile) {
  // Kept to the end of the program: OpenSSL stays mapped after its
  // release, and the leak check does not look into a library whose file
  // is gone.
  static testsupport::TempDir libs("zql_sslpath");
  testsupport::TempDir none("zql_sslpath");
  std::filesystem::create_symlink("/usr/lib/x86_64-linux-gnu/libcrypto.so.3",
                                  libs / "libcrypto.so");
  std::filesystem::create_symlink("/usr/lib/x86_64-linux-gnu/libssl.so.3", libs / "libssl.so");
  struct path_case {
    std::string dir;
    DPRETURN rc;
    sdint4 code;
  };
  const path_case cases[] = {{libs.path + "/", 0, 0}, {none.path, -1, -70070}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.dir);
    write_conf("LIBSSL_LOAD_PATH = " + c.dir + "\n");
    dhcon *h = con();  // the start-up loads the client side first
    EXPECT_EQ(comm_tls_internal::loaded_ssl_path(), c.rc == 0 ? libs.path + "/libssl.so" : "");
    auto s = server(1, "server_ssl");
    EXPECT_EQ(login(h, *s, at("client_plain"), ""), c.rc) << first_rec(h).second;
    if (c.rc != 0) {
      EXPECT_EQ(first_rec(h).first, c.code);
    }
    free_handles();
    s.reset();  // its connections end before the libraries go
    zqltestsrv::tls_server_stop();
    while (zql_init_count() > 0) zql_deinit();
  }
}

}  // namespace
