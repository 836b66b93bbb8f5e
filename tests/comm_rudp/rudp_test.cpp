// Reliable UDP against a loopback echo peer, directly or through a relay
// that loses, duplicates and reorders datagrams.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>

#include "base/kx_le.h"
#include "comm/comm_inet.h"
#include "comm_rudp/rudp_peer.h"

using namespace rudptest;

namespace {

// Protocol seconds of a few milliseconds: a time-out costs 3 units.
constexpr udint4 kUnit = 4;

class RudpTest : public ::testing::Test {
 protected:
  void SetUp() override { vioudp_set_time_unit_ms(kUnit); }
  void TearDown() override { vioudp_set_time_unit_ms(1000); }
};

std::vector<udbyte> pattern(size_t n, unsigned seed) {
  std::vector<udbyte> v(n);
  std::mt19937 r(seed);
  for (auto &b : v) b = static_cast<udbyte>(r());
  return v;
}

long long ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

TEST_F(RudpTest, HandshakeLayouts) {
  udbyte req[VIOUDP_REQ_LEN];
  ASSERT_EQ(vioudp_build_req_conn(req, sizeof req, 2, 15, 8), 64u);
  udbyte want[64] = {};
  want[6] = 0x47, want[7] = 0x05, want[8] = 0x01, want[9] = 0x07;
  want[10] = 2, want[18] = 8, want[19] = 15;
  EXPECT_EQ(memcmp(req, want, 64), 0);

  udbyte res[VIOUDP_RES_LEN];
  ASSERT_EQ(vioudp_build_res_conn(res, sizeof res, 1, 30, 32, 0), 67u);
  EXPECT_EQ(res[64], 1);
  EXPECT_EQ(res[65], 30);
  EXPECT_EQ(res[66], 32);
  EXPECT_EQ(kx_le_get_u32(res + 10), 0u);

  struct C {
    udbyte mode, idle, btu;
    sdint4 result;
    sdint4 want;
  };
  const C cases[] = {
      {2, 15, 8, 0, 0},   {1, 5, 4, 0, 0},    {2, 60, 32, 7, 0}, {2, 15, 40, 0, -1},
      {2, 4, 8, 0, -1},   {2, 61, 8, 0, -1},  {0, 15, 8, 0, -1}, {2, 15, 3, 0, -1},
      {2, 15, 8, -5, -5}, {2, 15, 8, -1, -1},
  };
  for (const C &c : cases) {
    vioudp_build_res_conn(res, sizeof res, c.mode, c.idle, c.btu, c.result);
    udbyte m = 0, i = 0, b = 0;
    EXPECT_EQ(vioudp_parse_res_conn(res, sizeof res, &m, &i, &b), c.want)
        << int(c.mode) << " " << int(c.idle) << " " << int(c.btu) << " " << c.result;
    vioudp_build_req_conn(req, sizeof req, c.mode, c.idle, c.btu);
    EXPECT_EQ(vioudp_parse_req_conn(req, sizeof req, &m, &i, &b),
              c.want == 0 || c.result < 0 ? 0 : -1);
  }
  udbyte m = 0, i = 0, b = 0;
  EXPECT_EQ(vioudp_parse_res_conn(res, 66, &m, &i, &b), -1);  // short
  vioudp_build_req_conn(req, sizeof req, 2, 15, 8);
  req[6] ^= 1;  // magic
  EXPECT_EQ(vioudp_parse_req_conn(req, sizeof req, &m, &i, &b), -1);
}

TEST_F(RudpTest, WindowedAcknowledgementLayout) {
  struct C {
    std::vector<int> missing;  // of slots 0..9
    std::vector<udbyte> want;  // bytes from offset 9
  };
  const C cases[] = {
      {{5, 7}, {2, 105, 0, 0, 0, 2}},        // 100 + 5, then distance 2
      {{}, {1, 110, 0, 0, 0}},               // next expected
      {{0}, {1, 100, 0, 0, 0}},              // first missing
      {{1, 2, 9}, {3, 101, 0, 0, 0, 1, 8}},  // distances from the first
  };
  for (const C &c : cases) {
    udbyte flags[VIOUDP_WIN_SLOTS] = {};
    for (int s = 0; s < 10; s++) flags[s] = 1;
    for (int s : c.missing) flags[s] = 0;
    udbyte ack[VIOUDP_PKT_MAX];
    udint4 n = vioudp_init_ack_multi(ack, 123, 456, 100, 0, 9, flags);
    ASSERT_EQ(n, 9 + c.want.size());
    EXPECT_EQ(ack[0], VIOUDP_ACK);
    EXPECT_EQ(vioudp_hdr_get_seq(ack), 123u);
    EXPECT_EQ(vioudp_hdr_get_tc(ack), 456u);
    EXPECT_EQ(std::vector<udbyte>(ack + 9, ack + n), c.want);
  }
}

TEST_F(RudpTest, RoundTripEstimator) {
  vioudp_rtt r;
  rtt_init(&r);
  EXPECT_EQ(rtt_start(&r), 3);
  for (int i = 0; i < 50; i++) rtt_sample(&r, 1.0);
  EXPECT_DOUBLE_EQ(r.rto, 3.0);  // samples of 1 s stay at the lower clamp
  for (int i = 0; i < 4; i++) rtt_backup(&r);
  EXPECT_DOUBLE_EQ(r.rto, 10.0);
  rtt_backup(&r);
  EXPECT_DOUBLE_EQ(r.rto, 10.0);
  EXPECT_EQ(rtt_start(&r), 10);
  r.rto = 4.6;
  EXPECT_EQ(rtt_start(&r), 5);  // rounded to whole seconds
  EXPECT_DOUBLE_EQ(rtt_minmax(0.2), 3.0);
  EXPECT_DOUBLE_EQ(rtt_minmax(42), 10.0);
  EXPECT_STREQ(vioudp_get_msg_type(6), "#ACK_RESET");
  EXPECT_STREQ(vioudp_get_msg_type(7), "#UNKNOWN");
}

// Messages of every size class cross in both modes, directly and through
// a lossy relay, and come back whole.
TEST_F(RudpTest, MessagesArriveWhole) {
  struct C {
    udbyte mode, btu;
    size_t size;
    double drop, dup, reorder;
  };
  const C cases[] = {
      {1, 8, 1, 0, 0, 0},
      {1, 8, 499, 0, 0, 0},
      {1, 8, 500, 0, 0, 0},
      {1, 8, 70000, 0.05, 0.05, 0},
      {2, 8, 1, 0, 0, 0},
      {2, 8, 499, 0, 0, 0},
      {2, 8, 500, 0, 0, 0},
      {2, 4, 200000, 0, 0, 0},
      {2, 32, 300000, 0, 0, 0},
      {2, 8, 200000, 0.05, 0.05, 0.05},
      {2, 32, 200000, 0.1, 0.1, 0.1},
      {2, 8, 63872 * 3 + 7, 0.02, 0, 0.2},
  };
  for (const C &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " btu " << int(c.btu) << " size "
                                    << c.size << " drop " << c.drop);
    // Under loss the peer and the relay must answer within a few protocol
    // seconds; on a loaded machine 4 ms is too short for them.
    vioudp_set_time_unit_ms(c.drop > 0 || c.reorder > 0 ? 20 : kUnit);
    EchoPeer peer;
    Rule rule;
    rule.drop = c.drop, rule.dup = c.dup, rule.reorder = c.reorder;
    rule.seed = static_cast<unsigned>(c.size);
    Relay relay(peer.port(), rule);
    const std::vector<udbyte> msgs[2] = {pattern(c.size, 0), pattern(c.size, 1)};
    Client cl(c.mode, c.btu);
    ASSERT_TRUE(cl.connect(relay.port()));
    for (unsigned round = 0; round < 2; round++) {
      const auto &msg = msgs[round];
      ASSERT_TRUE(vioudp_msg_send(&cl.p, msg.data(), static_cast<udint4>(msg.size())))
          << cl.p.err_text;
      std::vector<udbyte> back;
      ASSERT_TRUE(recv_msg(&cl.p, &back)) << cl.p.err_text;
      EXPECT_TRUE(back == msg);
    }
    EXPECT_EQ(cl.st()->seq, 4 * ((c.size + 498) / 499));
  }
}

// The loss pattern that stalled multi mode: of a message of three blocks
// the first is lost, the last overtakes the second and its acknowledgement
// is lost. The receiver's latest acknowledgement is then the one of the
// second block, listing the first as missing; a sender that only repeats
// the last block while it waits for that one's acknowledgement is answered
// with it again and again and never sends the first block. After two
// seconds the relay passes nothing, so that a stall fails the send rather
// than hanging the test.
TEST_F(RudpTest, LostFirstBlockBehindReorderedLastOne) {
  EchoPeer peer;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  bool lost0 = false, held1 = false, lost_ack2 = false;
  Rule rule;
  rule.filter = [&](int dir, const udbyte *p, size_t) {
    if (std::chrono::steady_clock::now() > until) return kDrop;
    const udint4 q = vioudp_hdr_get_seq(p);
    if (dir == 0 && p[0] == VIOUDP_DATA && q == 0 && !lost0) return lost0 = true, kDrop;
    if (dir == 0 && p[0] == VIOUDP_DATA && q == 1 && !held1) return held1 = true, kHold;
    if (dir == 1 && p[0] == VIOUDP_ACK && q == 2 && !lost_ack2) return lost_ack2 = true, kDrop;
    return kPass;
  };
  Relay relay(peer.port(), rule);
  Client cl(2, 8);
  ASSERT_TRUE(cl.connect(relay.port()));
  const auto msg = pattern(1200, 6);  // blocks 0, 1, 2
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(vioudp_msg_send(&cl.p, msg.data(), 1200)) << cl.p.err_text;
  EXPECT_LT(ms_since(t0), 1000);
  std::vector<udbyte> back;
  ASSERT_TRUE(recv_msg(&cl.p, &back)) << cl.p.err_text;
  EXPECT_TRUE(back == msg);
  EXPECT_TRUE(lost0 && held1 && lost_ack2);
}

// The blocks of a message: 499 bytes each, the last ((N + 498) mod 499) + 1.
TEST_F(RudpTest, BlockSplit) {
  struct C {
    size_t size;
    std::vector<size_t> blocks;
  };
  const C cases[] = {
      {1, {1}}, {499, {499}}, {500, {499, 1}}, {998, {499, 499}}, {1000, {499, 499, 2}}};
  // A unit long enough that a loaded machine sends no block twice: the relay
  // counts every block it passes.
  vioudp_set_time_unit_ms(50);
  for (const C &c : cases) {
    EchoPeer peer;
    Relay relay(peer.port(), Rule{});
    Client cl(1, 8);
    ASSERT_TRUE(cl.connect(relay.port()));
    auto msg = pattern(c.size, 3);
    ASSERT_TRUE(vioudp_msg_send(&cl.p, msg.data(), static_cast<udint4>(msg.size())));
    std::vector<udbyte> back;
    ASSERT_TRUE(recv_msg(&cl.p, &back));
    EXPECT_EQ(relay.client_blocks(), c.blocks) << c.size;
  }
  // Nothing is sent for an empty message and the sequence stays.
  EchoPeer peer;
  Relay relay(peer.port(), Rule{});
  Client cl(2, 8);
  ASSERT_TRUE(cl.connect(relay.port()));
  ASSERT_TRUE(vioudp_msg_send(&cl.p, nullptr, 0));
  usleep(20000);
  EXPECT_TRUE(relay.client_blocks().empty());
  EXPECT_EQ(cl.st()->seq, 0u);
}

// With BTU 8 at most 8 blocks are out before an acknowledgement comes:
// while the relay holds every acknowledgement back, the sender sends blocks
// 0 to 7 and then only block 0 again.
TEST_F(RudpTest, WindowBoundsBlocksInFlight) {
  for (udbyte btu : {4, 8}) {
    EchoPeer peer;
    std::mutex mu;
    std::set<udint4> seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10 * kUnit);
    Rule rule;
    rule.filter = [&](int dir, const udbyte *p, size_t) {
      if (std::chrono::steady_clock::now() > until) return false;
      if (dir == 0 && p[0] == VIOUDP_DATA) {
        std::lock_guard<std::mutex> g(mu);
        seen.insert(vioudp_hdr_get_seq(p));
      }
      return dir == 1 && p[0] == VIOUDP_ACK;
    };
    Relay relay(peer.port(), rule);
    Client cl(2, btu);
    ASSERT_TRUE(cl.connect(relay.port()));
    auto msg = pattern(60000, 9);
    ASSERT_TRUE(vioudp_msg_send(&cl.p, msg.data(), static_cast<udint4>(msg.size())));
    std::vector<udbyte> back;
    ASSERT_TRUE(recv_msg(&cl.p, &back));
    EXPECT_TRUE(back == msg);
    std::set<udint4> want;
    for (udint4 q = 0; q < btu; q++) want.insert(q);
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(seen, want);
  }
}

// 16 MiB at 1% and 5% loss in both directions. The peer and the relay
// must keep up within a few protocol seconds; on a machine loaded by other
// tests (and under a sanitizer) a second of 4 ms is too short for them.
TEST_F(RudpTest, SixteenMegabytesUnderLoss) {
  vioudp_set_time_unit_ms(20);
  for (double loss : {0.01, 0.05}) {
    SCOPED_TRACE(loss);
    EchoPeer peer(true, true);
    Rule rule;
    rule.drop = loss;
    rule.seed = 77;
    Relay relay(peer.port(), rule);
    static const auto msg = pattern(16u << 20, 5);
    Client cl(2, 32);
    ASSERT_TRUE(cl.connect(relay.port()));
    ASSERT_TRUE(vioudp_msg_send(&cl.p, msg.data(), static_cast<udint4>(msg.size())))
        << cl.p.err_text;
    std::vector<udbyte> back;
    ASSERT_TRUE(recv_msg(&cl.p, &back)) << cl.p.err_text;
    EXPECT_TRUE(peer.last() == msg);
  }
}

TEST_F(RudpTest, HandshakeFailures) {
  // No answer: five polls, then the connect fails.
  {
    udint2 port = 0;
    int silent = udp_socket_on("127.0.0.1", &port);
    Client cl(2, 8);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(cl.connect(port));
    auto took = ms_since(t0);
    EXPECT_GE(took, 5 * kUnit - 1);
    EXPECT_LT(took, 5 * kUnit + 200);
    EXPECT_EQ(cl.p.vio.type, static_cast<udint4>(VIO_TYPE_CLOSED));
    ::close(silent);
  }
  // A server that answers out of range, or refuses, and one that answers
  // from another host: none connects.
  struct C {
    const char *from;
    udbyte mode, idle, btu;
    sdint4 result;
  };
  const C cases[] = {{"127.0.0.1", 2, 15, 40, 0},
                     {"127.0.0.1", 2, 4, 8, 0},
                     {"127.0.0.1", 2, 15, 8, -7},
                     {"127.0.0.2", 2, 15, 8, 0}};
  for (const C &c : cases) {
    SCOPED_TRACE(c.from);
    udint2 port = 0;
    int srv = udp_socket_on("127.0.0.1", &port);
    int other = udp_socket_on(c.from, nullptr);
    ASSERT_GE(other, 0);
    std::thread answer([&] {
      udbyte in[128];
      sockaddr_in from{};
      socklen_t l = sizeof from;
      pollfd f = {srv, POLLIN, 0};
      if (::poll(&f, 1, 2000) <= 0) return;
      ::recvfrom(srv, in, sizeof in, 0, reinterpret_cast<sockaddr *>(&from), &l);
      udbyte res[VIOUDP_RES_LEN];
      vioudp_build_res_conn(res, sizeof res, c.mode, c.idle, c.btu, c.result);
      ::sendto(other, res, sizeof res, 0, reinterpret_cast<sockaddr *>(&from), l);
    });
    Client cl(2, 8);
    EXPECT_FALSE(cl.connect(port));
    answer.join();
    ::close(srv);
    ::close(other);
  }
  // An empty host with port 0 asks 127.0.0.1:5236.
  Client cl(2, 8);
  int fd = udp_socket_on("127.0.0.1", nullptr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(5236);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ::close(fd);
  fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
    EXPECT_FALSE(vioudp_connect_server(nullptr, &cl.p, "", 0, nullptr));
    udbyte in[128];
    EXPECT_EQ(::recv(fd, in, sizeof in, MSG_DONTWAIT), 64);
    EXPECT_STREQ(cl.p.host, "127.0.0.1");
    EXPECT_EQ(cl.p.peer_port, 5236);
  }
  ::close(fd);
}

// The echo peer answers from a socket of its own: the client then talks to
// that port.
TEST_F(RudpTest, ResponseFromAnotherPortRedirects) {
  EchoPeer peer;
  Client cl(1, 8);
  ASSERT_TRUE(cl.connect(peer.port()));
  sockaddr_in now{};
  socklen_t l = sizeof now;
  getpeername(static_cast<int>(cl.p.vio.sd), reinterpret_cast<sockaddr *>(&now), &l);
  EXPECT_NE(ntohs(now.sin_port), peer.port());
  udbyte m[3] = {1, 2, 3};
  ASSERT_TRUE(vioudp_msg_send(&cl.p, m, 3));
  std::vector<udbyte> back;
  ASSERT_TRUE(recv_msg(&cl.p, &back));
  EXPECT_EQ(back, std::vector<udbyte>(m, m + 3));
}

// A raw peer: a plain socket connected to the client after a handshake it
// answers itself, to send what a well-behaved peer never sends.
struct RawPeer {
  int fd = -1;
  udint2 port = 0;
  int conn = -1;
  RawPeer() { fd = udp_socket_on("127.0.0.1", &port); }
  ~RawPeer() {
    ::close(fd);
    if (conn >= 0) ::close(conn);
  }
  // Answers the handshake in another thread while the client connects.
  bool accept_async(std::thread *t) {
    *t = std::thread([this] {
      udbyte in[128];
      sockaddr_in from{};
      socklen_t l = sizeof from;
      pollfd f = {fd, POLLIN, 0};
      if (::poll(&f, 1, 2000) <= 0) return;
      ::recvfrom(fd, in, sizeof in, 0, reinterpret_cast<sockaddr *>(&from), &l);
      conn = ::socket(AF_INET, SOCK_DGRAM, 0);
      ::connect(conn, reinterpret_cast<sockaddr *>(&from), l);
      udbyte res[VIOUDP_RES_LEN];
      vioudp_build_res_conn(res, sizeof res, in[10], in[19], in[18], 0);
      ::send(conn, res, sizeof res, 0);
    });
    return true;
  }
  void send_data(udint4 seq, udint4 total, const udbyte *p, size_t n) {
    udbyte pkt[1024];
    vioudp_init_hdr(pkt, VIOUDP_DATA, seq, 0);
    vioudp_hdr_set_len(pkt, total);
    memcpy(pkt + VIOUDP_HDR_LEN, p, n);
    ::send(conn, pkt, VIOUDP_HDR_LEN + n, 0);
  }
  void send_ctl(udbyte type, udint4 seq) {
    udbyte pkt[VIOUDP_CTL_LEN];
    vioudp_init_hdr(pkt, type, seq, 0);
    ::send(conn, pkt, sizeof pkt, 0);
  }
  // The next datagram from the client within ms; its length, or -1.
  ssize_t next(udbyte *in, size_t cap, int ms) {
    pollfd f = {conn, POLLIN, 0};
    if (::poll(&f, 1, ms) <= 0) return -1;
    return ::recv(conn, in, cap, 0);
  }
};

// Each end alone gets out of the stall of LostFirstBlockBehindReorderedLastOne
// against an end that keeps to the plain rules: a sender against a receiver
// that answers every repeated block with its latest acknowledgement, and a
// receiver against a sender that repeats the last block until that one is
// acknowledged.
TEST_F(RudpTest, EachEndLeavesTheLastBlockStall) {
  const auto msg = pattern(1200, 7);  // blocks 0, 1, 2
  {
    SCOPED_TRACE("sender");
    RawPeer raw;
    std::thread t;
    raw.accept_async(&t);
    Client cl(2, 8);
    const bool connected = cl.connect(raw.port);
    t.join();  // before an assertion can return
    ASSERT_TRUE(connected);
    bool resent0 = false;
    std::thread rx([&] {
      // Block 0's first copy is lost; 2 came before 1 and its
      // acknowledgement was lost: the latest one is that of 1, listing 0.
      udbyte latest[VIOUDP_PKT_MAX];
      udint4 latest_len = 0;
      std::set<udint4> seen;
      udbyte in[600];
      for (int i = 0; i < 40; i++) {
        const ssize_t n = raw.next(in, sizeof in, 500);
        if (n < 0) return;
        if (n <= VIOUDP_HDR_LEN || in[0] != VIOUDP_DATA) continue;
        const udint4 q = vioudp_hdr_get_seq(in);
        udbyte ack[VIOUDP_PKT_MAX];
        if (q == 0 && seen.count(0) != 0) {
          const udbyte all[3] = {1, 1, 1};
          resent0 = true;
          ::send(raw.conn, ack, vioudp_init_ack_multi(ack, 0, vioudp_hdr_get_tc(in), 0, 0, 2, all),
                 0);
          return;
        }
        const bool again = !seen.insert(q).second;
        if (!again && seen.size() == 3) {
          const udbyte got[3] = {0, 1, 1};
          latest_len = vioudp_init_ack_multi(latest, 1, vioudp_hdr_get_tc(in), 0, 0, 2, got);
        }
        if (latest_len > 0 && (again || seen.size() == 3)) ::send(raw.conn, latest, latest_len, 0);
      }
    });
    EXPECT_TRUE(vioudp_msg_send(&cl.p, msg.data(), 1200)) << cl.p.err_text;
    rx.join();
    EXPECT_TRUE(resent0);
    EXPECT_EQ(cl.st()->seq, 3u);
  }
  {
    SCOPED_TRACE("receiver");
    // Seconds long enough that the receiver's own time-outs do not repeat
    // acknowledgements between the steps.
    vioudp_set_time_unit_ms(50);
    RawPeer raw;
    std::thread t;
    raw.accept_async(&t);
    Client cl(2, 8);
    const bool connected = cl.connect(raw.port);
    t.join();  // before an assertion can return
    ASSERT_TRUE(connected);
    std::vector<udint4> answers;  // seq of each acknowledgement
    std::thread tx([&] {
      udbyte in[600];
      auto acks = [&](size_t count) {
        for (ssize_t n; answers.size() < count && (n = raw.next(in, sizeof in, 2000)) >= 0;)
          if (n >= 14 && in[0] == VIOUDP_ACK) answers.push_back(vioudp_hdr_get_seq(in));
      };
      raw.send_data(2, 1200, msg.data() + 998, 202);
      raw.send_data(1, 1200, msg.data() + 499, 499);
      acks(2);
      raw.send_data(2, 1200, msg.data() + 998, 202);  // still waiting for its acknowledgement
      acks(3);
      raw.send_data(0, 1200, msg.data(), 499);
    });
    std::vector<udbyte> got;
    const bool ok = recv_msg(&cl.p, &got);
    tx.join();
    ASSERT_TRUE(ok) << cl.p.err_text;
    EXPECT_TRUE(got == msg);
    // The first two blocks are acknowledged as they come; the repeated
    // block is answered by an acknowledgement of it.
    EXPECT_EQ(answers, (std::vector<udint4>{2, 1, 2}));
  }
}

// Blocks a peer should never send are dropped: far ahead of the window,
// past the message, of a wrong length or a wrong message length; the
// message that follows them still arrives whole.
TEST_F(RudpTest, HostileBlocksAreIgnored) {
  for (udbyte mode : {1, 2}) {
    SCOPED_TRACE(int(mode));
    RawPeer raw;
    std::thread t;
    raw.accept_async(&t);
    Client cl(mode, 8);
    const bool connected = cl.connect(raw.port);
    t.join();  // before an assertion can return
    ASSERT_TRUE(connected);
    auto msg = pattern(1200, 4);  // three blocks: 499, 499, 202
    udbyte junk[499] = {};
    memset(junk, 0xEE, sizeof junk);
    std::thread sender([&] {
      raw.send_data(0, 1200, msg.data(), 499);
      raw.send_data(200, 1200, junk, 499);  // far ahead of the window
      raw.send_data(3, 1200, junk, 499);    // past the message
      raw.send_data(1, 1200, junk, 100);    // wrong block length
      raw.send_data(1, 999999, junk, 499);  // another message length
      raw.send_data(1, 1200, msg.data() + 499, 499);
      raw.send_data(1, 1200, junk, 499);  // duplicate, not copied again
      raw.send_data(2, 1200, msg.data() + 998, 202);
    });
    std::vector<udbyte> got;
    bool ok = recv_msg(&cl.p, &got);
    sender.join();
    ASSERT_TRUE(ok) << cl.p.err_text;
    EXPECT_TRUE(got == msg);
  }
}

TEST_F(RudpTest, RefusedTransfers) {
  // A message over the limit is refused before any packet.
  {
    EchoPeer peer;
    Client cl(2, 8);
    ASSERT_TRUE(cl.connect(peer.port()));
    udbyte b = 0;
    EXPECT_FALSE(vioudp_msg_send(&cl.p, &b, VIOUDP_MSG_MAX + 1));
    EXPECT_EQ(cl.p.err_code, 2019u);
    EXPECT_STREQ(cl.p.err_text, "kx err_code: 2019\n");
  }
  // A first block announcing more than the limit, and a #DISCONN while
  // waiting, fail the receive.
  struct C {
    bool disconn;
    udint4 err;
  };
  for (const C &c : {C{false, 2019u}, C{true, 0u}}) {
    for (udbyte mode : {1, 2}) {
      RawPeer raw;
      std::thread t;
      raw.accept_async(&t);
      Client cl(mode, 8);
      const bool connected = cl.connect(raw.port);
      t.join();  // before an assertion can return
      ASSERT_TRUE(connected);
      udbyte blk[499] = {};
      if (c.disconn)
        raw.send_ctl(VIOUDP_DISCONN, 0);
      else
        raw.send_data(0, VIOUDP_MSG_MAX + 1, blk, 499);
      std::vector<udbyte> got;
      EXPECT_FALSE(recv_msg(&cl.p, &got));
      if (c.err != 0) {
        EXPECT_EQ(cl.p.err_code, c.err);
      }
    }
  }
}

// A receiver with nothing coming fails after four backed-off waits; while
// probes of the peer keep coming it goes on waiting.
TEST_F(RudpTest, ReceiverWaitsWhileProbed) {
  for (udbyte mode : {1, 2}) {
    SCOPED_TRACE(int(mode));
    RawPeer raw;
    std::thread t;
    raw.accept_async(&t);
    Client cl(mode, 8);
    const bool connected = cl.connect(raw.port);
    t.join();  // before an assertion can return
    ASSERT_TRUE(connected);
    auto t0 = std::chrono::steady_clock::now();
    std::vector<udbyte> got;
    EXPECT_FALSE(recv_msg(&cl.p, &got));
    // 3 + 6 + 10 + 10 + 10 units.
    EXPECT_GE(ms_since(t0), 39 * kUnit - 2);

    // Probes for 60 units, then the message.
    std::atomic<bool> stop{false};
    std::thread prober([&] {
      for (int i = 0; i < 30 && !stop; i++) {
        raw.send_ctl(VIOUDP_DETECT, cl.st()->seq);
        usleep(2 * kUnit * 1000);
      }
      udbyte m[5] = {5, 4, 3, 2, 1};
      raw.send_data(cl.st()->seq, 5, m, 5);
    });
    t0 = std::chrono::steady_clock::now();
    bool ok = recv_msg(&cl.p, &got);
    stop = true;
    prober.join();
    EXPECT_TRUE(ok) << cl.p.err_text;
    EXPECT_GE(ms_since(t0), 50 * kUnit);
    EXPECT_EQ(got.size(), 5u);
  }
}

// Blocks that would pass the sequence limit start with #RESET and are
// numbered from 0 on both sides.
TEST_F(RudpTest, SequenceWrap) {
  // Against a raw receiver: a sender near the limit sends #RESET first.
  for (udbyte mode : {1, 2}) {
    RawPeer raw;
    std::thread t;
    raw.accept_async(&t);
    Client cl(mode, 8);
    const bool connected = cl.connect(raw.port);
    t.join();  // before an assertion can return
    ASSERT_TRUE(connected);
    cl.st()->seq = VIOUDP_SEQ_LIMIT - 1;
    std::vector<std::vector<udbyte>> seen;
    std::thread rx([&] {
      udbyte in[600];
      for (int i = 0; i < 50; i++) {
        pollfd f = {raw.conn, POLLIN, 0};
        if (::poll(&f, 1, 500) <= 0) return;
        ssize_t n = ::recv(raw.conn, in, sizeof in, 0);
        if (n < VIOUDP_CTL_LEN) continue;
        seen.emplace_back(in, in + n);
        const udint4 q = vioudp_hdr_get_seq(in);
        if (in[0] == VIOUDP_RESET) {
          raw.send_ctl(VIOUDP_ACK_RESET, q);
        } else if (in[0] == VIOUDP_DATA) {
          udbyte ack[VIOUDP_PKT_MAX];
          udint4 len = VIOUDP_CTL_LEN;
          if (mode == 1) {
            vioudp_init_hdr(ack, VIOUDP_ACK, q, vioudp_hdr_get_tc(in));
          } else {
            udbyte flags[VIOUDP_WIN_SLOTS] = {};
            for (udint4 s = 0; s <= q; s++) flags[s] = 1;
            len = vioudp_init_ack_multi(ack, q, vioudp_hdr_get_tc(in), 0, 0, static_cast<udbyte>(q),
                                        flags);
          }
          ::send(raw.conn, ack, len, 0);
          if (q == 2) return;
        }
      }
    });
    auto msg = pattern(1200, 8);
    EXPECT_TRUE(vioudp_msg_send(&cl.p, msg.data(), 1200)) << cl.p.err_text;
    rx.join();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0][0], VIOUDP_RESET);
    EXPECT_EQ(vioudp_hdr_get_seq(seen[0].data()), VIOUDP_SEQ_LIMIT - 1);
    EXPECT_EQ(cl.st()->seq, 3u);
    for (size_t i = 1; i < seen.size(); i++) EXPECT_LE(vioudp_hdr_get_seq(seen[i].data()), 2u);
  }
}

// The peer's next message beginning before the last acknowledgement ends the
// send and is the first block of the following receive.
TEST_F(RudpTest, PeerReplyBeforeLastAck) {
  for (udbyte mode : {1, 2}) {
    SCOPED_TRACE(int(mode));
    RawPeer raw;
    std::thread t;
    raw.accept_async(&t);
    Client cl(mode, 8);
    const bool connected = cl.connect(raw.port);
    t.join();  // before an assertion can return
    ASSERT_TRUE(connected);
    std::thread rx([&] {
      udbyte in[600];
      pollfd f = {raw.conn, POLLIN, 0};
      if (::poll(&f, 1, 2000) <= 0) return;
      ::recv(raw.conn, in, sizeof in, 0);
      udbyte reply[4] = {9, 8, 7, 6};
      raw.send_data(1, 4, reply, 4);  // no #ACK for block 0
    });
    udbyte m = 42;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(vioudp_msg_send(&cl.p, &m, 1));
    EXPECT_LT(ms_since(t0), 3 * kUnit * 1 + 100);
    rx.join();
    std::vector<udbyte> got;
    ASSERT_TRUE(recv_msg(&cl.p, &got));
    EXPECT_EQ(got, (std::vector<udbyte>{9, 8, 7, 6}));
    EXPECT_EQ(cl.st()->seq, 2u);
  }
}

// Datagrams from any other address never reach a connected port.
TEST_F(RudpTest, StrayDatagramsAreDropped) {
  EchoPeer peer;
  Client cl(2, 8);
  ASSERT_TRUE(cl.connect(peer.port()));
  sockaddr_in self{};
  socklen_t l = sizeof self;
  getsockname(static_cast<int>(cl.p.vio.sd), reinterpret_cast<sockaddr *>(&self), &l);
  int stray = udp_socket_on("127.0.0.2", nullptr);
  udbyte disc[VIOUDP_CTL_LEN];
  vioudp_init_disconn(disc);
  ::sendto(stray, disc, sizeof disc, 0, reinterpret_cast<sockaddr *>(&self), l);
  ::close(stray);
  auto msg = pattern(5000, 2);
  ASSERT_TRUE(vioudp_msg_send(&cl.p, msg.data(), 5000));
  std::vector<udbyte> back;
  ASSERT_TRUE(recv_msg(&cl.p, &back));
  EXPECT_TRUE(back == msg);
}

// The liveness thread probes idle ports; a port whose peer stopped
// answering is closed after max_idle, one whose peer answers stays open.
TEST_F(RudpTest, LivenessThreadClosesSilentPorts) {
  udp_sys *sys = vioudp_get_sys();
  Client first(2, 8);  // makes the record
  vioudp_enter(sys);
  if (__atomic_load_n(&sys->thread_state, __ATOMIC_ACQUIRE) == 0) vioudp_detect_thread_create(sys);
  vioudp_leave(sys);

  EchoPeer answering;
  Client kept(2, 8, 5);
  ASSERT_TRUE(kept.connect(answering.port()));
  udbyte m = 1;
  ASSERT_TRUE(vioudp_msg_send(&kept.p, &m, 1));
  std::vector<udbyte> back;
  ASSERT_TRUE(recv_msg(&kept.p, &back));  // now idle, in the list
  EXPECT_EQ(kept.st()->in_detect, 1);

  RawPeer raw;
  std::thread t;
  raw.accept_async(&t);
  Client dropped(2, 8, 5);
  ASSERT_TRUE(dropped.connect(raw.port));
  t.join();
  vioudp_add_detect(&dropped.p.vio);
  // Idle 5 units: closed within a few rounds after that.
  auto type_of = [&](Client &c) {
    vioudp_enter(sys);
    udint4 type = c.p.vio.type;
    vioudp_leave(sys);
    return type;
  };
  for (int i = 0; i < 400 && type_of(dropped) == VIO_TYPE_UDP; i++) usleep(kUnit * 250);
  EXPECT_EQ(type_of(dropped), static_cast<udint4>(VIO_TYPE_CLOSED));
  EXPECT_EQ(dropped.st()->in_detect, 0);
  EXPECT_EQ(type_of(kept), static_cast<udint4>(VIO_TYPE_UDP));
  // The closed port sent #DISCONN to its peer, after its probes.
  udbyte in[64];
  bool disconn = false;
  while (::recv(raw.conn, in, sizeof in, MSG_DONTWAIT) >= VIOUDP_CTL_LEN)
    disconn = disconn || in[0] == VIOUDP_DISCONN;
  EXPECT_TRUE(disconn);
  // The kept port still carries messages, after leaving the list.
  ASSERT_TRUE(vioudp_msg_send(&kept.p, &m, 1));
  EXPECT_EQ(kept.st()->in_detect, 0);
  ASSERT_TRUE(recv_msg(&kept.p, &back));
}

}  // namespace
