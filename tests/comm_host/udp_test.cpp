// UDP send and receive ports on loopback, and multicast through loopback
// only: the group route is put on lo only where lo is the one interface (the
// network namespace of scripts/isolated.sh), never beside a real one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "comm/comm_udp.h"
#include "tests/support/host_daemons.h"
#include "tests/support/temp.h"

namespace {

// The tests bind to port 0 and let the kernel choose, then ask here for the number, in host order.
// The family selects the address layout, because the same helper serves IPv4 and IPv6 ports. If
// getsockname fails, the zeroed address yields 0.
udint2 bound_port(const udp_port &p) {
  sockaddr_storage a{};
  socklen_t l = sizeof a;
  getsockname(static_cast<int>(p.sd), reinterpret_cast<sockaddr *>(&a), &l);
  return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port
                                       : reinterpret_cast<sockaddr_in *>(&a)->sin_port);
}

// The destructor closes both ports even when an ASSERT leaves the test early. It relies on
// comm_udp_port_destory accepting a record that was not set up, as s is in the timeout test.
struct Ports {
  udp_port r{}, s{};
  ~Ports() {
    comm_udp_port_destory(&r);
    comm_udp_port_destory(&s);
  }
};

TEST(UdpPort, SendAndReceiveOnLoopback) {
  for (const char *host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    Ports p;
    ASSERT_EQ(comm_udp_recv_port_init_not_null(&p.r, host, 0), 0);
    // The receiver is set up first because the sender needs its kernel-chosen port. These set-up
    // calls return 0 for success.
    ASSERT_EQ(comm_udp_send_port_init(&p.s, host, bound_port(p.r), 0, 1), 0);
    const char msg[] = "status: up";
    // sizeof counts the terminator, so 11 bytes travel and buf can be compared as a string.
    EXPECT_EQ(comm_udp_sendto(&p.s, msg, sizeof msg), static_cast<sdint8>(sizeof msg));
    char buf[64] = {};
    sdint8 n = 0;
    // A nonzero start value proves that the receive really writes the 0 expected for IPv6.
    udint4 sender = 7;
    EXPECT_EQ(comm_udp_recvfrom_ret_ip(&p.r, &n, &sender, buf, sizeof buf),
              static_cast<sdint8>(sizeof msg));
    EXPECT_EQ(n, static_cast<sdint8>(sizeof msg));
    EXPECT_STREQ(buf, msg);
    // An IPv6 sender has no IPv4 address.
    EXPECT_EQ(sender, strcmp(host, "::1") == 0 ? 0u : 0x7F000001u);
  }
}

TEST(UdpPort, BroadcastTurnsTheOptionOn) {
  Ports p;
  ASSERT_EQ(comm_udp_recv_port_init_not_null(&p.r, "127.0.0.1", 0), 0);
  ASSERT_EQ(comm_udp_send_port_init(&p.s, "127.0.0.1", bound_port(p.r), 0, 1), 0);
  // The destination is plain loopback, so delivery would work without the option; reading
  // SO_BROADCAST back is what shows that the call set it.
  EXPECT_EQ(comm_udp_broadcast(&p.s, "b", 1), 1);
  int on = 0;
  socklen_t l = sizeof on;
  getsockopt(static_cast<int>(p.s.sd), SOL_SOCKET, SO_BROADCAST, &on, &l);
  EXPECT_EQ(on, 1);
  char buf[4];
  sdint8 n = 0;
  EXPECT_EQ(comm_udp_recvfrom(&p.r, &n, buf, sizeof buf), 1);
}

TEST(UdpPort, RefusedSetUps) {
  // One record serves all the refused set-ups, since none of them is expected to leave a port
  // open.
  udp_port p{};
  // The destination must be a numeric address.
  EXPECT_EQ(comm_udp_send_port_init(&p, "localhost", 5000, 0, 1), 1);
  EXPECT_EQ(comm_udp_send_port_init(&p, "", 5000, 0, 1), 1);
  EXPECT_EQ(comm_udp_recv_port_init_not_null(&p, "localhost", 0), 1);
  EXPECT_EQ(comm_udp_send_port_init(nullptr, "127.0.0.1", 5000, 0, 1), 1);
  // A port taken by another socket.
  Ports taken;
  ASSERT_EQ(comm_udp_recv_port_init_not_null(&taken.r, "127.0.0.1", 0), 0);
  EXPECT_EQ(comm_udp_recv_port_init_not_null(&p, "127.0.0.1", bound_port(taken.r)), 1);
  // No host is given here, yet the port still collides with the socket holding it on 127.0.0.1.
  EXPECT_EQ(comm_udp_recv_port_init_null(&p, nullptr, bound_port(taken.r), 0, 1), 1);
  // Missing records.
  EXPECT_EQ(comm_udp_sendto(nullptr, "x", 1), -1);
  sdint8 n = 0;
  char b[2];
  // Without a record the receive reports 1 while the send reports -1, so callers can't share one
  // error test.
  EXPECT_EQ(comm_udp_recvfrom(nullptr, &n, b, 2), 1);
  comm_udp_port_destory(nullptr);
}

TEST(UdpPort, ReceiveWithNothingArrivingTimesOut) {
  Ports p;
  ASSERT_EQ(comm_udp_recv_port_init_null(&p.r, nullptr, 0, 0, 1), 0);
  EXPECT_EQ(p.r.multicast, 0);
  char buf[16];
  sdint8 n = 0;
  udint4 sender = 9;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_LT(comm_udp_recvfrom_ret_ip(&p.r, &n, &sender, buf, sizeof buf), 0);
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(n, 0);
  EXPECT_EQ(sender, 0u);
  // The port gives up after about one second. The lower bound allows for timer rounding and the
  // upper one for a busy machine.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
}

// Loopback is the only interface: a group route on lo cannot send anything
// past this machine.
bool loopback_only() {
  std::string dev = testsupport::read_file("/proc/net/dev");
  size_t ifaces = 0;
  bool lo = false;
  // The heading lines of /proc/net/dev contain no colon, so each colon found ends an interface
  // name. Text without interfaces gives a count of 0 and the answer false.
  for (size_t at = dev.find(':'); at != std::string::npos; at = dev.find(':', at + 1)) {
    // Without an earlier newline rfind returns npos, and adding 1 wraps to 0, the start of the
    // text.
    size_t start = dev.rfind('\n', at) + 1;
    std::string name = dev.substr(start, at - start);
    // Short names are padded on the left, so "    lo" has to be trimmed before the comparison.
    name.erase(0, name.find_first_not_of(' '));
    ifaces++;
    lo = lo || name == "lo";
  }
  return ifaces == 1 && lo;
}

// The group's line of /proc/net/igmp (the address in host order, hex).
bool joined(const char *group_hex) {
  return testsupport::read_file("/proc/net/igmp").find(group_hex) != std::string::npos;
}

TEST(UdpMulticast, SendAndReceiveThroughLoopback) {
  // This test must come before the ip commands, which change the routing of whatever network
  // namespace the process runs in.
  if (!loopback_only())
    GTEST_SKIP() << "multicast needs a group route on lo, made only where lo is the one "
                    "interface (run under scripts/isolated.sh)";
  testsupport::TempDir dir("mcast");
  testsupport::run_program({"/usr/sbin/ip", "link", "set", "lo", "multicast", "on"},
                           dir / "ip.log");
  testsupport::run_program(
      {"/usr/sbin/ip", "route", "replace", "224.0.0.0/4", "dev", "lo", "src", "127.0.0.1"},
      dir / "ip.log");
  const char *group = "239.1.2.3";
  Ports p;
  ASSERT_EQ(comm_udp_recv_port_init_null(&p.r, group, 0, 1, 1), 0)
      << testsupport::read_file(dir / "ip.log");
  EXPECT_EQ(p.r.multicast, 1);
  EXPECT_TRUE(joined("030201EF"));
  ASSERT_EQ(comm_udp_send_port_init(&p.s, group, bound_port(p.r), 1, 1), 0);
  udbyte ttl = 0;
  socklen_t l = sizeof ttl;
  getsockopt(static_cast<int>(p.s.sd), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &l);
  // A TTL of 1 keeps the datagrams from being forwarded by a router.
  EXPECT_EQ(ttl, 1);
  const char msg[] = "monitor here";
  EXPECT_EQ(comm_udp_sendto(&p.s, msg, sizeof msg), static_cast<sdint8>(sizeof msg));
  char buf[64] = {};
  sdint8 n = 0;
  udint4 sender = 0;
  EXPECT_EQ(comm_udp_recvfrom_ret_ip(&p.r, &n, &sender, buf, sizeof buf),
            static_cast<sdint8>(sizeof msg));
  EXPECT_STREQ(buf, msg);
  EXPECT_EQ(sender >> 24, 127u);
  // The port is closed by hand so that leaving the group can be observed; the destructor of Ports
  // then closes the same record again, which the call has to tolerate.
  comm_udp_port_destory(&p.r);
  EXPECT_FALSE(joined("030201EF"));
  // Not a group address: refused.
  udp_port bad{};
  EXPECT_EQ(comm_udp_recv_port_init_null(&bad, "not-a-group", 0, 1, 1), 1);
  // A valid numeric address is still refused when it lies outside the multicast range.
  EXPECT_EQ(comm_udp_recv_port_init_null(&bad, "127.0.0.1", 0, 1, 1), 1);
}

}  // namespace
