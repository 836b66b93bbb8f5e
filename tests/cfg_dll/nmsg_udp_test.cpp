// Every message kind over real loopback datagrams to a second process, which
// checks the sender, un-envelopes, parses by command code and answers with
// the message built again from what it read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/kx_le.h"
#include "cfg_dll/nmsg.h"
#include "nmsg_kinds.h"
#include "support/hex.h"
#include "support/udp_peer.h"

using testsupport::hex;
using testsupport::UdpPeer;

namespace {

constexpr udint2 kQuit = 10;    // DW_INST_SHUTDOWN: the peer reports and ends
constexpr udint2 kReport = 14;  // DW_CLEAR: the peer's verdicts

// The sending side's bytes of a kind: ready to send.
std::vector<udbyte> wire(const nmsg_test::Kind &k) {
  std::vector<udbyte> b(8192, 0);
  udint4 n;
  if (k.headless) {
    nmsg_udp_fill_msg_header(b.data(), k.cmd, nmsg_test::kWord, nmsg_test::kName);
    n = 64 + k.build(b.data() + 64, k.cmd);
  } else {
    n = k.build(b.data(), k.cmd);
  }
  if (!k.self_env) n = nmsg_udp_envelope(b.data(), n, 0, nullptr, nullptr, 0, 0, nullptr);
  b.resize(n);
  return b;
}

// The second process: answers each accepted message, counts the others.
[[noreturn]] void peer_main(UdpPeer &me, const sockaddr_storage &host) {
  std::vector<nmsg_test::Kind> kinds = nmsg_test::kinds();
  std::vector<sockaddr_storage> peers = {host};
  std::vector<udbyte> out(8192);
  int dropped = 0, bad = 0;
  time_t deadline = time(nullptr) + 20;
  for (int i = 0; i < 400 && time(nullptr) < deadline; i++) {
    UdpPeer::Received r = me.recv_msg(500, peers);
    if (r.status == UdpPeer::kTimeout) continue;
    if (r.status == UdpPeer::kDropped) {
      dropped++;
      continue;
    }
    if (r.status != UdpPeer::kOk || r.bytes.size() < 64) {
      bad++;
      nmsg_udp_fill_clear_msg(out.data(), kReport, 0, "peer",
                              r.status == UdpPeer::kBadSum ? -1 : -2, bad);
      me.send_msg(host, out.data(), 72);
      continue;
    }
    udint2 cmd;
    udint2 end;
    const udbyte *in = r.bytes.data();
    udint4 len = (udint4)r.bytes.size();
    nmsg_udp_get_msg_header(in, &cmd, nullptr, nullptr, nullptr, &end);
    if (cmd == kQuit) {
      nmsg_udp_fill_clear_msg(out.data(), kReport, 0, "peer", dropped, bad);
      me.send_msg(host, out.data(), 72);
      break;
    }
    const nmsg_test::Kind *k = nullptr;
    for (const nmsg_test::Kind &x : kinds)
      if (x.cmd == cmd) k = &x;
    sdint4 n = -1;
    if (!k || !k->echo) {
      // No reader here: the header and the body as they came.
      if (end <= len) {
        memcpy(out.data(), in, end);
        n = end;
      }
    } else if (k->headless) {
      nmsg_udp_fill_msg_header(out.data(), cmd, nmsg_test::kWord, nmsg_test::kName);
      n = end >= 64 && end <= len ? k->echo(in + 64, end - 64u, out.data() + 64, cmd) : -1;
      if (n >= 0) n += 64;
    } else {
      n = k->echo(in, len, out.data(), cmd);
    }
    if (n < 0) {
      nmsg_udp_fill_clear_msg(out.data(), kReport, 0, "peer", -3, n);
      me.send_msg(host, out.data(), 72);
      continue;
    }
    udint4 total = (udint4)n;
    if (!k || !k->self_env)
      total = nmsg_udp_envelope(out.data(), (udint4)n, 0, nullptr, nullptr, 0, 0, nullptr);
    me.send_to(host, out.data(), total);
  }
  _exit(0);
}

class NmsgUdp : public ::testing::TestWithParam<int> {};

TEST_P(NmsgUdp, EveryKindOverLoopback) {
  int family = GetParam();
  UdpPeer host(family), peer(family), stranger(family);
  ASSERT_TRUE(host.ok() && peer.ok() && stranger.ok());
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) peer_main(peer, host.addr());

  std::vector<sockaddr_storage> from_peer = {peer.addr()};
  auto answer = [&]() { return host.recv_msg(3000, from_peer); };
  auto report = [&](sdint4 *a, sdint4 *b) {
    UdpPeer::Received r = answer();
    if (r.status != UdpPeer::kOk) return false;
    udint2 cmd;
    nmsg_udp_get_msg_header(r.bytes.data(), &cmd, nullptr, nullptr, nullptr, nullptr);
    return cmd == kReport &&
           nmsg_udp_get_clear_msg(r.bytes.data(), (udint4)r.bytes.size(), a, b) == 0;
  };

  for (const nmsg_test::Kind &k : nmsg_test::kinds()) {
    SCOPED_TRACE(k.name);
    std::vector<udbyte> m = wire(k);
    ASSERT_TRUE(host.send_to(peer.addr(), m.data(), m.size()));
    UdpPeer::Received r = answer();
    ASSERT_EQ(r.status, UdpPeer::kOk);
    std::vector<udbyte> plain = m;
    ASSERT_EQ(nmsg_udp_unenvelope(plain.data(), (udint4)plain.size()), 0);
    EXPECT_EQ(hex(r.bytes), hex(plain));
  }

  // A sender that is not configured: dropped, no answer.
  std::vector<udbyte> m = wire(nmsg_test::kinds()[1]);
  ASSERT_TRUE(stranger.send_to(peer.addr(), m.data(), m.size()));
  // One byte changed in flight at 5, in the body and at the end: the sum fails.
  for (size_t at : {(size_t)5, (size_t)64, m.size() - 1}) {
    ASSERT_TRUE(host.send_to(peer.addr(), m.data(), m.size(), at));
    sdint4 a = 0, b = 0;
    ASSERT_TRUE(report(&a, &b)) << at;
    EXPECT_EQ(a, -1) << at;
  }
  // A receive shorter than 5 bytes.
  ASSERT_TRUE(host.send_to(peer.addr(), m.data(), 4));
  sdint4 a = 0, b = 0;
  ASSERT_TRUE(report(&a, &b));
  EXPECT_EQ(a, -2);

  udbyte quit[128];
  nmsg_udp_fill_inst_shutdown_msg(quit, kQuit, 0, "host", 0);
  ASSERT_TRUE(host.send_msg(peer.addr(), quit, 68));
  ASSERT_TRUE(report(&a, &b));
  EXPECT_EQ(a, 1);  // the stranger
  EXPECT_EQ(b, 4);  // three bad sums and the short one
  int st = 0;
  for (int i = 0; i < 100 && waitpid(pid, &st, WNOHANG) == 0; i++) usleep(50 * 1000);
  if (waitpid(pid, &st, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    ADD_FAILURE() << "the peer did not end";
  }
}

INSTANTIATE_TEST_SUITE_P(Loopback, NmsgUdp, ::testing::Values(AF_INET, AF_INET6),
                         [](const ::testing::TestParamInfo<int> &i) {
                           return std::string(i.param == AF_INET ? "V4" : "V6");
                         });

}  // namespace
