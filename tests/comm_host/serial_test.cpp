// The serial line over a socat pty pair, and the link check (ICMP echo) on
// loopback, the echo request read back by a raw socket of the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/os_prcs.h"
#include "comm/comm_serial.h"
#include "tests/support/host_daemons.h"

namespace {

class Serial : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = pty_.start();
    ASSERT_EQ(why, "");
    ASSERT_EQ(comm_serial_port_init(pty_.end_a().c_str(), &a_), 1);
    ASSERT_EQ(comm_serial_port_init(pty_.end_b().c_str(), &b_), 1);
  }
  void TearDown() override {
    comm_serial_port_close(a_);
    comm_serial_port_close(b_);
  }
  // Receives one line at fd into a buffer of size bytes.
  std::string line(sdint4 fd, udint4 size, sdint4 *rc_out) {
    std::string buf(size, '\0');
    udint4 n = 0;
    *rc_out = comm_serial_port_recv(fd, buf.data(), size, &n);
    buf.resize(n);
    return buf;
  }
  testsupport::PtyPair pty_;
  sdint4 a_ = -1, b_ = -1;
};

TEST_F(Serial, LinesBothWays) {
  struct {
    sdint4 *from, *to;
    std::string sent;
    udint4 size;
    std::vector<std::string> lines;  // what successive receives give
  } cases[] = {
      {&a_, &b_, "abc\n", 16, {"abc"}},
      // A full buffer stops the receive; the next one goes on from there.
      {&a_, &b_, "abc\n", 2, {"ab", "c"}},
      {&b_, &a_, "xyz\n", 3, {"xyz", ""}},
      // Raw mode: carriage returns and control bytes pass as they are.
      {&b_, &a_, std::string("a\rb\x03\x7f\n", 6), 16, {std::string("a\rb\x03\x7f", 5)}},
      {&a_, &b_, "one\ntwo\n", 16, {"one", "two"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sent);
    ASSERT_EQ(comm_serial_port_send(*c.from, c.sent.data(), static_cast<udint4>(c.sent.size())), 1);
    for (const std::string &want : c.lines) {
      sdint4 rc = 0;
      EXPECT_EQ(line(*c.to, c.size, &rc), want);
      EXPECT_EQ(rc, 1);
    }
  }
}

TEST(SerialDevice, MissingDeviceIsNotOpened) {
  sdint4 fd = 5;
  EXPECT_EQ(comm_serial_port_init("/nonexistent/tty", &fd), 0);
  EXPECT_EQ(fd, -1);
  comm_serial_port_close(-1);
  // A closed descriptor ends the receive with 0.
  char b[4];
  udint4 n = 9;
  EXPECT_EQ(comm_serial_port_recv(-1, b, sizeof b, &n), 0);
  EXPECT_EQ(n, 0u);
}

TEST(IcmpChecksum, InternetChecksum) {
  // The example of RFC 1071: the sum of these words is ddf2 (network order).
  const udbyte words[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  udint2 c = comm_icmp_checksum(words, sizeof words);
  udbyte stored[2];
  memcpy(stored, &c, 2);
  EXPECT_EQ(stored[0], 0x22);
  EXPECT_EQ(stored[1], 0x0d);
  EXPECT_EQ(comm_icmp_checksum(words, 0), 0xFFFF);
  // An odd byte counts as the high byte of a last word.
  const udbyte odd[] = {0x00, 0x01, 0xf2};
  c = comm_icmp_checksum(odd, sizeof odd);
  memcpy(stored, &c, 2);
  EXPECT_EQ((stored[0] << 8) | stored[1], static_cast<int>(~(0x0001 + 0xf200) & 0xFFFF));
  // A packet holding its own checksum sums to zero.
  udbyte pkt[10] = {8, 0, 0, 0, 1, 2, 3, 4, 5, 6};
  c = comm_icmp_checksum(pkt, sizeof pkt);
  memcpy(pkt + 2, &c, 2);
  EXPECT_EQ(comm_icmp_checksum(pkt, sizeof pkt), 0);
}

TEST(LinkCheck, NothingToCheck) {
  EXPECT_EQ(comm_self_link_check(100, ""), 1);
  EXPECT_EQ(comm_self_link_check(100, nullptr), 1);
  // A host that does not resolve cannot be checked, which is not a failure.
  EXPECT_EQ(comm_self_link_check(100, "no-such-host.invalid"), 1);
}

TEST(LinkCheck, EchoToLoopback) {
  int spy = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK, IPPROTO_ICMP);
  if (spy < 0) GTEST_SKIP() << "raw ICMP sockets need CAP_NET_RAW";
  EXPECT_EQ(comm_self_link_check(1000, "127.0.0.1"), 1);
  EXPECT_EQ(comm_self_link_check(0, "127.0.0.1"), 1);
  // The request as the test's raw socket saw it.
  bool seen = false;
  udbyte in[2048];
  for (int i = 0; i < 16 && !seen; i++) {
    pollfd p{spy, POLLIN, 0};
    if (poll(&p, 1, 200) != 1) break;
    ssize_t n = recv(spy, in, sizeof in, 0);
    if (n <= 0) break;
    size_t ihl = static_cast<size_t>(in[0] & 0x0F) * 4;
    const udbyte *icmp = in + ihl;
    if (static_cast<size_t>(n) - ihl != COMM_ICMP_ECHO_LEN || icmp[0] != 8) continue;
    seen = true;
    EXPECT_EQ(icmp[1], 0);
    EXPECT_EQ((icmp[4] << 8) | icmp[5], os_thread_self_id() & 0xFFFF);
    EXPECT_EQ((icmp[6] << 8) | icmp[7], 1);
    EXPECT_EQ(comm_icmp_checksum(icmp, COMM_ICMP_ECHO_LEN), 0);
    for (size_t k = 8; k < COMM_ICMP_ECHO_LEN; k++) ASSERT_EQ(icmp[k], 0) << k;
  }
  EXPECT_TRUE(seen);
  ::close(spy);
  // The reference: ping reaches the same address.
  if (testsupport::program_exists("/usr/bin/ping")) {
    EXPECT_EQ(
        testsupport::run_program({"/usr/bin/ping", "-c", "1", "-W", "1", "127.0.0.1"}, "/dev/null"),
        0);
  }
}

}  // namespace
