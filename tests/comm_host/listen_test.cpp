// Listening sockets of the library: the families they take, the bind
// address, the backlog, accepting and preparing a connection, the retries
// of a port in use, and accepts that meet the descriptor limit.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/aq_print.h"
#include "comm/comm_listen.h"
#include "tests/comm_host/host_fixture.h"

namespace {

struct FamilyCase {
  sdint4 ipv6_flag;
  bool v6;
};

class ListenFamily : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(ListenFamily, AcceptsAndKnowsThePeer) {
  hosttest::LibListener ls(GetParam().ipv6_flag);
  ASSERT_TRUE(ls.ok());
  EXPECT_EQ(ls.is_v6(), GetParam().v6);
  int client = hosttest::connect_from("127.0.0.3", ls.port());
  ASSERT_GE(client, 0);
  comm_port port;
  ASSERT_EQ(comm_lsnr_accept_sock(ls.fd(), ls.addrlen(), &port), 1);
  // Made once the accept has succeeded, so that a failed ASSERT from here on still disconnects and
  // releases the port. The port is declared first and therefore outlives the guard.
  hosttest::PortGuard guard{&port};
  ASSERT_EQ(check_new_connection(&port, 5, 0), 1);
  std::string host = port.vio.peer_host;
  EXPECT_EQ(host, GetParam().v6 ? "::ffff:127.0.0.3" : "127.0.0.3");
  EXPECT_EQ(port.peer_port, hosttest::local_port(client));
  // The accepted port carries messages.
  const std::vector<udbyte> msg = hosttest::framed(10);
  ASSERT_TRUE(testsupport::send_all(client, msg));
  std::vector<udbyte> buf(256);
  udbyte *b = buf.data();
  udint4 len = 0;
  port.recv_deadline_us = kx_get_usec_tick_count() + 5000000ull;
  // The 6 and 64 are the offset of the body length and the header size that framed() uses, so the
  // whole message is 64 + 10 = 74 bytes.
  ASSERT_EQ(comm_inet_msg_recv(nullptr, nullptr, &port, &len, &b, 256, 6, 64), 1);
  EXPECT_EQ(std::vector<udbyte>(b, b + len), msg);
  ::close(client);
}

INSTANTIATE_TEST_SUITE_P(Flags, ListenFamily,
                         ::testing::Values(FamilyCase{1, true}, FamilyCase{0, false}),
                         [](const ::testing::TestParamInfo<FamilyCase> &i) {
                           return i.param.v6 ? std::string("ipv6") : std::string("ipv4");
                         });

TEST(ListenAddress, CheckedBeforeItIsBound) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"", ""},       {"localhost", ""}, {"127.0.0.1", ""},  {"127.0.0.5", "127.0.0.5"},
      {"::1", "::1"}, {"999.1.1.1", ""}, {"no address", ""},
  };
  for (const auto &c : cases) {
    // Preset so that a call that left the buffer alone would fail the cases expecting an empty
    // text.
    char out[128] = "x";
    comm_lsnr_check_ip(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

TEST(ListenAddress, BoundToTheAddressGivenOrEveryAddress) {
  // A given address binds that address alone; an invalid one binds every
  // address.
  struct {
    const char *ip;
    const char *reach;  // address a client reaches the listener on
    bool v6;
  } cases[] = {
      {"::1", "::1", true}, {"127.0.0.5", "127.0.0.5", false}, {"bad address", "127.0.0.1", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ip);
    sdint8 s6 = -1, s4 = -1;
    udint4 l4 = 0, l6 = 0;
    ASSERT_EQ(comm_create_lsnr_sockets_low_ex(c.ip, 0, &s6, &s4, &l4, &l6, SOCK_STREAM, 1), 0);
    sdint8 fd = c.v6 ? s6 : s4;
    ASSERT_GE(fd, 0);
    EXPECT_EQ(c.v6 ? s4 : s6, -1);
    ASSERT_EQ(comm_listen_one_sock(nullptr, fd), 1);
    sockaddr_storage a{};
    socklen_t l = sizeof a;
    getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&a), &l);
    char bound[64] = "";
    if (a.ss_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&a)->sin6_addr, bound, sizeof bound);
    else
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&a)->sin_addr, bound, sizeof bound);
    EXPECT_STREQ(bound, strcmp(c.ip, "bad address") == 0 ? "::" : c.ip);
    ::close(static_cast<int>(fd));
  }
}

TEST(ListenSocket, BacklogAndDescriptorSet) {
  hosttest::LibListener ls;
  ASSERT_TRUE(ls.ok());
  // A listening socket's Send-Q is its backlog.
  char out[512];
  std::string cmd = "ss -ltnH 'sport = :" + std::to_string(ls.port()) + "'";
  ASSERT_EQ(nsvr_popen(cmd.c_str(), out, sizeof out - 1), 1);
  char state[32] = "";
  int recvq = -1, sendq = -1;
  ASSERT_EQ(sscanf(out, "%31s %d %d", state, &recvq, &sendq), 3) << out;
  EXPECT_EQ(sendq, COMM_LSNR_BACKLOG);

  udint8 set[4] = {};
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(comm_listen_one_sock(set, fd), 1);
  // Bit fd % 64 of word fd / 64 marks the socket, so descriptor 70 would be bit 6 of the second
  // word. Four words cover descriptors 0 to 255.
  EXPECT_EQ(set[fd / 64], 1ull << (fd % 64));
  // A socket that cannot listen leaves the set as it was.
  int udp = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_EQ(comm_listen_one_sock(set, udp), 0);
  EXPECT_EQ(set[udp / 64] & (1ull << (udp % 64)), 0u);
  ::close(udp);
  ::close(fd);

  EXPECT_EQ(nsvr_popen("true", out, sizeof out - 1), 0);
  EXPECT_EQ(nsvr_popen("printf abcdef", out, 3), 1);
  EXPECT_STREQ(out, "abc");
}

// A port in use is tried again COMM_LSNR_RETRIES times (the wait shortened
// here), then refused; freed in between, it is taken, on the configured
// address still.
TEST(ListenSocket, PortInUseIsRetriedThenRefused) {
  // The call returns the former wait, which is put back at the end because the setting outlasts
  // the test.
  udint4 old = comm_lsnr_set_retry_wait(30);
  hosttest::LibListener holder(0);
  ASSERT_TRUE(holder.ok());
  sdint8 s6 = -1, s4 = -1;
  udint4 l4 = 0, l6 = 0;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(comm_create_lsnr_sockets_low_ex("", holder.port(), &s6, &s4, &l4, &l6, SOCK_STREAM, 0),
            COMM_EC_INVALID_PORT);
  auto waited = std::chrono::steady_clock::now() - t0;
  // Each retry comes after a wait of 30 ms, which gives the least time a refusal can take.
  EXPECT_GE(waited, std::chrono::milliseconds(30 * COMM_LSNR_RETRIES));
  EXPECT_EQ(s6, -1);
  EXPECT_EQ(s4, -1);

  udint2 port_no = 0;
  {
    auto blocker = std::make_unique<hosttest::LibListener>(0);
    ASSERT_TRUE(blocker->ok());
    port_no = blocker->port();
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(70));
      blocker.reset();
    });
    // EXPECT rather than ASSERT: returning here would destroy the thread before its join, which
    // terminates the process.
    EXPECT_EQ(
        comm_create_lsnr_sockets_low_ex("127.0.0.5", port_no, &s6, &s4, &l4, &l6, SOCK_STREAM, 1),
        0);
    release.join();
  }
  ASSERT_GE(s4, 0);
  EXPECT_EQ(s6, -1);
  // The retry kept the configured address.
  sockaddr_in a{};
  socklen_t l = sizeof a;
  getsockname(static_cast<int>(s4), reinterpret_cast<sockaddr *>(&a), &l);
  char bound[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a.sin_addr, bound, sizeof bound);
  EXPECT_STREQ(bound, "127.0.0.5");
  EXPECT_EQ(ntohs(a.sin_port), port_no);
  ::close(static_cast<int>(s4));
  comm_lsnr_set_retry_wait(old);
}

// In a child: no descriptor left, then an accept; exits 0 when it failed.
void accept_at_limit(sdint8 fd, udint4 addrlen) {
  aq_print_set_console(1);
  rlimit r{256, 256};
  setrlimit(RLIMIT_NOFILE, &r);
  // Uses up the descriptors left below the limit of 256, so the accept has none to hand out; the
  // listener was opened earlier and stays usable. This runs in the child of the exit test, so the
  // test process keeps its own limit and descriptors.
  while (dup(0) >= 0) {
  }
  comm_port port;
  int rc = comm_lsnr_accept_sock(fd, addrlen, &port) == 0 ? 0 : 1;
  fflush(stderr);
  _exit(rc);
}

TEST(ListenSocket, AcceptAtTheDescriptorLimit) {
  hosttest::LibListener ls;
  ASSERT_TRUE(ls.ok());
  // Connected before the child starts, so that a connection is already waiting when the child
  // accepts and the descriptor limit is what makes it fail.
  int client = hosttest::connect_from("127.0.0.1", ls.port());
  ASSERT_GE(client, 0);
  EXPECT_EXIT(accept_at_limit(ls.fd(), ls.addrlen()), ::testing::ExitedWithCode(0),
              "EMFILE error! The per-process limit of open file descriptors has been reached.");
  ::close(client);
}

}  // namespace
