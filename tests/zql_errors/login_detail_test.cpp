// A failed login keeps the system's code and text on its record and says,
// in the record's detail and one WARNING an attempt, which servers were
// tried and why each failed.
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "tests/support/sockets.h"
#include "tests/support/temp.h"
#include "tests/zql_errors/err_fixture.h"
#include "tools/testsrv/testsrv.h"

namespace {

using errtest::ErrFixture;
using testsupport::closed_port;

const char *const kSock = "Create SOCKET connection failure";
const char *const kConf = "Invalid config value";

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The line holds the pattern's pieces between '*' in order.
bool matches(const std::string &line, const std::string &pattern) {
  size_t from = 0, b = 0;
  for (;;) {
    size_t e = pattern.find('*', b);
    std::string piece = pattern.substr(b, e == std::string::npos ? std::string::npos : e - b);
    size_t f = line.find(piece, from);
    if (f == std::string::npos) return false;
    from = f + piece.size();
    if (e == std::string::npos) return true;
    b = e + 1;
  }
}

std::string at(udint2 p) { return "127.0.0.1:" + std::to_string(p); }

struct login_case {
  const char *what;
  std::string server;
  sdint4 code;
  const char *text;                // the record's own text, unchanged
  std::vector<std::string> parts;  // one a line of the detail, in any order ('*': any text)
  int attempts;                    // WARNING lines "login failed at ..."
};

class LoginDetail : public ErrFixture {
 protected:
  // Logs in to each case's server on the calling thread.
  void check(const login_case &c, sdint4 connect_ms = 0) {
    SCOPED_TRACE(c.what);
    clear_warnings();
    dhcon *h = con();
    if (connect_ms > 0) {
      EXPECT_EQ(zql_set_con_attr(h, RAZA_ATTR_LOGIN_TIMEOUT, (dpointer)(intptr_t)connect_ms, 0), 0);
    }
    EXPECT_EQ(login(h, c.server), -1);
    auto [code, text] = rec(h);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(text, c.text);
    const std::string d = detail(h);
    std::vector<std::string> lines = lines_of(d);
    EXPECT_EQ(lines.size(), c.parts.size()) << d;
    for (const auto &p : c.parts) {
      int in_lines = 0;
      for (const auto &l : lines) in_lines += matches(l, p);
      EXPECT_EQ(in_lines, 1) << "'" << p << "' in\n" << d;
      // The WARNING of an attempt says the same, without the count.
      std::string once = p.substr(0, std::min(p.find(" ("), p.find('*')));
      EXPECT_GE(warned_n("login failed at " + once), 1) << once;
    }
    EXPECT_EQ(warned_n("login failed at "), c.attempts);
    EXPECT_EQ(d.find(kPassword), std::string::npos);
    EXPECT_FALSE(leaks_password());
  }
};

// Servers on numeric loopback addresses: no name is looked up.
TEST_F(LoginDetail, ServersThatFailOrRefuse) {
  zqltestsrv::server gone{{}};
  ASSERT_TRUE(gone.start());
  const udint2 stopped = gone.port();
  gone.stop();
  zqltestsrv::config closing_cfg;
  closing_cfg.fault_at = zqltestsrv::fault::close_at_startup;
  zqltestsrv::server closing{closing_cfg};
  ASSERT_TRUE(closing.start());
  zqltestsrv::config strict_cfg;
  strict_cfg.expect_password = "another";
  zqltestsrv::server strict{strict_cfg};
  ASSERT_TRUE(strict.start());
  const std::string closed = at(closing.port()), refusing = at(strict.port());
  const login_case cases[] = {
      {"stopped server",
       at(stopped),
       -70028,
       kSock,
       {at(stopped) + ": connect: Connection refused (3 times)"},
       3},
      {"closed at start-up",
       closed,
       -70019,
       "Network communication failure",
       {closed + ": start-up: [-70019] Network communication failure (the server closed the "
                 "connection) (3 times)"},
       3},
      {"refused by the server",
       refusing,
       -2501,
       "Invalid user name or password",
       {refusing + ": the server refused the login: [-2501] Invalid user name or password"},
       1},
  };
  for (const auto &c : cases) check(c);
}

// A listener whose queue is full takes no more connects: they go
// unanswered until the connect time-out.
TEST_F(LoginDetail, ConnectThatGetsNoAnswer) {
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  socklen_t sl = sizeof sa;
  getsockname(l, reinterpret_cast<sockaddr *>(&sa), &sl);
  ASSERT_EQ(::listen(l, 0), 0);
  int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  const std::string full = at(ntohs(sa.sin_port));
  check({"queue full",
         full,
         -70028,
         kSock,
         {full + ": connect: no answer within 300 ms (time-out) (3 times)"},
         3},
        300);
  ::close(filler);
  ::close(l);
}

// Everything that could lead to a name lookup runs in a network namespace
// of the test's own, so no lookup can leave the machine.
TEST_F(LoginDetail, AddressesAndNames) {
  const udint2 refused = closed_port(), other = closed_port();
  // The reader skips TYPO (a port that is not a number): its name is then
  // looked up as a host.
  write_conf("TYPO = (127.0.0.1:52x6)\nPAIR = (" + at(refused) + "," + at(other) + ")\n");
  const std::string not_svc = " (no service of that name in the service file either)";
  const login_case cases[] = {
      {"refused port",
       at(refused),
       -70028,
       kSock,
       {at(refused) + ": connect: Connection refused (3 times)"},
       3},
      {"two servers, both down",
       "PAIR",
       -70019,
       "No matching server to login",
       {at(refused) + ": connect: Connection refused (3 times)",
        at(other) + ": connect: Connection refused (3 times)"},
       6},
      {"over-range port",
       "127.0.0.1:70000",
       -70064,
       kConf,
       {"127.0.0.1:70000: port 70000 is above 65535"},
       1},
      {"port that is not a number",
       "127.0.0.1:52x6",
       -70064,
       kConf,
       {"127.0.0.1:52x6: port '52x6' is not a number"},
       1},
      {"typo in the service file",
       "TYPO",
       -70028,
       kSock,
       {"TYPO:5236: name *" + not_svc + " (3 times)"},
       3},
      {"unknown service name",
       "NOSUCHSVC",
       -70028,
       kSock,
       {"NOSUCHSVC:5236: name *" + not_svc + " (3 times)"},
       3},
      // glibc refuses an empty label without asking anyone.
      {"malformed host name",
       "zql..invalid",
       -70028,
       kSock,
       {"zql..invalid:5236: name not known (3 times)"},
       3},
      {"host of the reserved domain",
       "db.zql-test.invalid:5240",
       -70028,
       kSock,
       {"db.zql-test.invalid:5240: name * (3 times)"},
       3},
  };
  // The start-up reads the service file on this thread.
  con();
  bool ran = errtest::in_private_net([&] {
    for (const auto &c : cases) check(c);
  });
  if (!ran) GTEST_SKIP() << "no network namespace can be made here";
}

// A login certificate that is no file to read: never waited on, the
// system's code and text, and the detail names the server, the file and
// what is wrong with it.
TEST_F(LoginDetail, UnusableLoginCertificate) {
  zqltestsrv::server srv{{}};
  ASSERT_TRUE(srv.start());
  testsupport::TempDir dir{"zql_errcert"};
  ASSERT_TRUE(dir.ok());
  const std::string fifo = dir / "cert.pem";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  dhcon *h = con();
  ASSERT_EQ(zql_set_con_attr(h, RAZA_ATTR_LOGIN_CERTIFICATE, (dpointer)fifo.c_str(), DSQL_NTS), 0);
  clear_warnings();
  EXPECT_EQ(login(h, at(srv.port())), -1);
  EXPECT_EQ(rec(h), std::make_pair(-70082, std::string("Message encrypt error")));
  const std::string line =
      at(srv.port()) + ": login: login certificate " + fifo + ": a FIFO, not a regular file";
  EXPECT_EQ(detail(h), line);
  EXPECT_EQ(warned_n("login failed at " + line), 1);
}

TEST_F(LoginDetail, DetailIsAnOrdinaryTextField) {
  dhcon *h = con();
  EXPECT_EQ(login(h, at(closed_port())), -1);
  const std::string whole = detail(h);
  ASSERT_FALSE(whole.empty());
  char small[8];
  slength len = 0;
  EXPECT_EQ(zql_get_diag_field(DSQL_HANDLE_DBC, h, 1, RAZA_DIAG_DETAIL, small, sizeof small, &len),
            1);
  EXPECT_EQ(len, static_cast<slength>(whole.size()));
  EXPECT_EQ(std::string(small), whole.substr(0, sizeof small - 1));
  EXPECT_EQ(zql_get_diag_field(DSQL_HANDLE_DBC, h, 2, RAZA_DIAG_DETAIL, small, sizeof small, &len),
            100);
  EXPECT_EQ(zql_get_diag_field(DSQL_HANDLE_DBC, h, 0, RAZA_DIAG_DETAIL, small, sizeof small, &len),
            -1);
  // A record without a detail reads as empty; the next call cleared the old one.
  EXPECT_EQ(zql_login(h, nullptr, (const sdbyte *)"u", (const sdbyte *)"p"), -1);
  EXPECT_EQ(rec(h).first, -70023);
  EXPECT_EQ(detail(h), "");
}

}  // namespace
