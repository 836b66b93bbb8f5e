// A peer in between that rewrites the start-up reply's TLS mode to "no
// TLS": a client with a certificate directory refuses the plain session
// unless its service sets SSL_ALLOW_PLAIN, and the driver goes on with the
// next server as after any TLS failure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/env.h"
#include "tests/support/process_server.h"
#include "tests/support/relay.h"
#include "tests/support/sockets.h"
#include "tests/zql_tls/tls_fixture.h"
#include "zql/src/zql_handles.h"

namespace {

using tlstest::at;
using tlstest::first_rec;
using tlstest::LoginFixture;

// A relay on 127.0.0.1 in front of one server. Bytes pass both ways as they
// are, except the TLS mode word of the server's first message (header
// bytes 20 to 23 of the start-up reply), which becomes mode. The check
// byte covers the header only up to byte 19, so the client cannot tell.
class ModeRewriter {
 public:
  ModeRewriter(udint2 target, udint4 mode)
      : mode_(mode), relay_(target, [this](size_t offset, udbyte *buf, size_t n) {
          for (size_t i = 0; i < n; i++) {
            const size_t pos = offset + i;
            if (pos >= 20 && pos < 24) buf[i] = static_cast<udbyte>(mode_ >> (8 * (pos - 20)));
            if (pos == 23) rewritten_++;
          }
        }) {}

  bool ok() const { return relay_.ok(); }
  std::string addr() const { return relay_.addr(); }
  // Start-up replies rewritten so far.
  int rewritten() const { return rewritten_; }

 private:
  udint4 mode_;
  std::atomic<int> rewritten_{0};
  testsupport::Relay relay_;  // last: its thread starts once the rest is made
};

std::string detail_of(dhcon *h) {
  char detail[4096] = "";
  slength dl = 0;
  zql_get_diag_field(DSQL_HANDLE_DBC, h, 1, RAZA_DIAG_DETAIL, detail, sizeof detail, &dl);
  return detail;
}

constexpr const char *kRefused = "the server offered no TLS (mode 0)";

struct strip_case {
  const char *what;
  bool client_dir;     // the connection has a certificate directory
  const char *config;  // service file lines after the service STRIP (CERTS: their directory)
  DPRETURN rc;
};

class Stripped : public LoginFixture, public ::testing::WithParamInterface<strip_case> {};

// The server asks for TLS mode 1 but has no TLS side, so it goes on in
// plain whatever the client does: what the relay makes of its reply is all
// that decides.
TEST_P(Stripped, ClientWithDirectoryRefusesUnlessTheServiceAllows) {
  const strip_case &c = GetParam();
  auto s = server(1, "");
  ModeRewriter relay(s->port(), 0);
  ASSERT_TRUE(relay.ok());
  std::string conf = c.config;
  if (size_t k = conf.find("CERTS"); k != std::string::npos) conf.replace(k, 5, tlstest::certs());
  write_conf(testsupport::service_line("STRIP", {relay.addr()}) + conf);
  dhcon *h = con();
  if (c.client_dir) {
    ASSERT_EQ(
        zql_set_con_attr(h, RAZA_ATTR_SSL_PATH, (dpointer)at("client_plain").c_str(), DSQL_NTS), 0);
  }
  EXPECT_EQ(zql_login(h, (const sdbyte *)"STRIP", (const sdbyte *)tlstest::kUser,
                      (const sdbyte *)"Pw#secret1"),
            c.rc)
      << first_rec(h).second;
  EXPECT_GE(relay.rewritten(), 1);
  if (c.rc == 0) {
    EXPECT_EQ(zql_svr_info(h, 0)->port->vio.type, VIO_TYPE_TCP);
    dhstmt *st = nullptr;
    ASSERT_EQ(zql_alloc_stmt(h, &st), 0);
    EXPECT_GE(zql_exec_direct(st, (sdbyte *)"SELECT 1"), 0) << first_rec(h).second;
    EXPECT_EQ(s->last().user, tlstest::kUser);
    // A second login of the connection judges again, the same way.
    EXPECT_EQ(zql_logout(h), 0);
    EXPECT_EQ(zql_login(h, (const sdbyte *)"STRIP", (const sdbyte *)tlstest::kUser,
                        (const sdbyte *)"Pw#secret1"),
              0)
        << first_rec(h).second;
  } else {
    // Refused before the login request: no password went out.
    EXPECT_EQ(first_rec(h).first, -70019);
    EXPECT_NE(detail_of(h).find(relay.addr() + ": " + kRefused), std::string::npos) << detail_of(h);
    EXPECT_EQ(s->last().logins, 0);
    EXPECT_TRUE(s->last().password.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Stripped,
    ::testing::Values(strip_case{"Refused", true, "", -1},
                      strip_case{"ServiceAllowsPlain", true, "[STRIP]\nSSL_ALLOW_PLAIN = 1\n", 0},
                      strip_case{"WholeFileAllowsPlain", true, "SSL_ALLOW_PLAIN = 1\n", 0},
                      strip_case{"AnotherServiceAllowingDoesNotCount", true,
                                 "OTHER = (127.0.0.1:1)\n[OTHER]\nSSL_ALLOW_PLAIN = 1\n", -1},
                      strip_case{"ServiceSaysNo", true,
                                 "SSL_ALLOW_PLAIN = 1\n[STRIP]\nSSL_ALLOW_PLAIN = 0\n", -1},
                      // The user's directory in the service file is the client's too.
                      strip_case{"DirectoryOfTheUserInTheServiceFileOnly", false,
                                 "SSL_CONFIG = (alice, CERTS/client_plain)\n", -1},
                      strip_case{"DirectoryOfTheUserAndServiceAllowsPlain", false,
                                 "SSL_CONFIG = (alice, CERTS/client_plain)\n"
                                 "[STRIP]\nSSL_ALLOW_PLAIN = 1\n",
                                 0},
                      strip_case{"DirectoryOfAnotherUserOnly", false,
                                 "SSL_CONFIG = (bob, CERTS/client_plain)\n", 0},
                      strip_case{"NoDirectoryNoTls", false, "", 0}),
    [](const auto &i) { return std::string(i.param.what); });

// Reliable UDP and IPC carry no TLS: a connection given a directory
// (here through zql_login2's options) logs in over them as before.
TEST_F(LoginFixture, TransportsWithoutTlsAreNotAsked) {
  for (udint2 protocol : {1, 2}) {
    SCOPED_TRACE(protocol);
    testsupport::TempDir home("zql_strip");
    testsupport::EnvGuard kx_home("KX_HOME", home.path);
    dhcon *h = con();  // the library starts before the server's threads
    zqltestsrv::config c;
    c.udp = protocol == 1;
    c.ipc = protocol == 2;
    zqltestsrv::server s(c);
    ASSERT_TRUE(s.start()) << s.start_error();
    auto o = std::make_unique<zql_login_opts>();
    memset(o.get(), 0, sizeof *o);
    o->transport = protocol;
    snprintf(o->ssl_dir, sizeof o->ssl_dir, "%s", at("client_plain").c_str());
    const std::string where =
        "127.0.0.1:" + std::to_string(protocol == 1 ? s.udp_port() : s.port());
    EXPECT_EQ(zql_login2(h, (const sdbyte *)where.c_str(), (const sdbyte *)tlstest::kUser,
                         (const sdbyte *)"Pw#secret1", o.get()),
              0)
        << first_rec(h).second << detail_of(h);
    EXPECT_EQ(s.last().logins, 1);
    free_handles();
    s.stop();
    while (zql_init_count() > 0) zql_deinit();
  }
}

// The refusal ends the attempt on that server as a failed handshake does:
// the driver goes on with the next one, which speaks TLS.
TEST_F(LoginFixture, StrippedServerPassedOverForTheNext) {
  auto a = server(1, "server_ssl");
  auto b = server(1, "");  // the same TLS side
  ModeRewriter relay(a->port(), 0);
  ASSERT_TRUE(relay.ok());
  const std::string b_addr = b->host() + ":" + std::to_string(b->port());
  write_conf("EP_SELECTION = 1\n" + testsupport::service_line("STRIP", {relay.addr(), b_addr}));
  dhcon *h = con();
  ASSERT_EQ(zql_set_con_attr(h, RAZA_ATTR_SSL_PATH, (dpointer)at("client_plain").c_str(), DSQL_NTS),
            0);
  ASSERT_EQ(zql_login(h, (const sdbyte *)"STRIP", (const sdbyte *)tlstest::kUser,
                      (const sdbyte *)"Pw#secret1"),
            0)
      << first_rec(h).second << detail_of(h);
  EXPECT_EQ(relay.rewritten(), 1);
  EXPECT_EQ(zql_svr_info(h, 0)->svr_port, b->port());
  EXPECT_EQ(zql_svr_info(h, 0)->port->vio.type, VIO_TYPE_SSL);
  EXPECT_EQ(a->last().logins, 0);
  EXPECT_EQ(b->last().logins, 1);
  EXPECT_TRUE(warned(relay.addr() + ": " + kRefused));
}

}  // namespace
