// The PROXY header: both versions read from a trusted proxy, malformed ones
// refused, a header from any other peer left unread; and haproxy in front
// of a listener of the library.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "comm/comm_proxy.h"
#include "tests/comm_host/host_fixture.h"
#include "tests/support/host_daemons.h"

namespace {

using hosttest::framed;
using hosttest::PairPort;

std::vector<udbyte> bytes(const std::string &s) { return {s.begin(), s.end()}; }

const udbyte kSig[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};

// A version-2 header: command, family, a block of block_len bytes whose
// start is the source address.
std::vector<udbyte> v2(udbyte command, udbyte family, udint2 block_len,
                       const std::vector<udbyte> &src) {
  std::vector<udbyte> h(kSig, kSig + 12);
  // The high nibble is version 2 and the low nibble the command, so command 1 gives 0x21.
  h.push_back(static_cast<udbyte>(0x20 | command));
  h.push_back(family);
  // The block length goes high byte first: 2000 is written as 0x07, 0xD0.
  h.push_back(static_cast<udbyte>(block_len >> 8));
  h.push_back(static_cast<udbyte>(block_len));
  std::vector<udbyte> block(block_len, 0);
  // A source longer than the block is cut: the 16-byte IPv6 address in a 12-byte block loses its
  // last 4 bytes. The rest of a longer block stays zero.
  for (size_t i = 0; i < src.size() && i < block.size(); i++) block[i] = src[i];
  h.insert(h.end(), block.begin(), block.end());
  return h;
}

std::vector<udbyte> operator+(std::vector<udbyte> a, const std::vector<udbyte> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Cuts a header short to act as a partial read; n must not exceed the size, or resize would pad
// with zeros.
std::vector<udbyte> first(std::vector<udbyte> v, size_t n) {
  v.resize(n);
  return v;
}

const std::vector<udbyte> kV4Src = {192, 0, 2, 7};
const std::vector<udbyte> kV6Src = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// A result of 0 means the question of a header is settled, 1 that more bytes are needed, and -1
// that the header is refused.
struct Case {
  const char *name;
  std::vector<udbyte> header;
  sdint4 rc;           // comm_proxy_protocol's result
  const char *client;  // proxy_client after it, null for none
};

class ProxyHeader : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { ASSERT_EQ(comm_proxy_set_trusted("127.0.0.1"), 0); }
  // The trusted list is set without naming a port, so it would carry over into later tests if it
  // were not cleared here.
  void TearDown() override { comm_proxy_set_trusted(nullptr); }
};

TEST_P(ProxyHeader, ReadFromTrustedPeer) {
  const Case &c = GetParam();
  PairPort pp;
  ASSERT_TRUE(pp.ok());
  // State 1 means a header is still due; the call moves it to 2 once that is settled.
  pp.port.vio.proxy_state = 1;
  const std::vector<udbyte> after = framed(4);
  // The framed message behind the header shows whether exactly the header's bytes are removed,
  // with nothing of the next message lost.
  std::vector<udbyte> buf = c.header + after;
  udint4 len = static_cast<udint4>(buf.size());
  // Need-more cases hold only the header's bytes.
  if (c.rc == 1) len = static_cast<udint4>(c.header.size());
  // len goes in as the bytes held and comes back as the bytes left. For a refused header the test
  // checks just the result and the missing client, not the buffer or the state.
  EXPECT_EQ(comm_proxy_protocol(nullptr, nullptr, &pp.port, buf.data(), &len), c.rc);
  if (c.client != nullptr) {
    ASSERT_NE(pp.port.vio.proxy_client, nullptr);
    EXPECT_STREQ(pp.port.vio.proxy_client, c.client);
  } else {
    EXPECT_EQ(pp.port.vio.proxy_client, nullptr);
  }
  if (c.rc == 0) {
    // The header is gone and what followed it is first.
    EXPECT_EQ(pp.port.vio.proxy_state, 2u);
    ASSERT_GE(len, after.size());
    // With a client expected, the message alone must remain. In the no_header case nothing is
    // removed, so both framed messages are still there.
    EXPECT_EQ(std::vector<udbyte>(buf.begin(), buf.begin() + len),
              c.client != nullptr ? after : c.header + after);
  }
  if (c.rc == 1) {
    // Staying at 1 lets a later call, with more bytes, examine the header again.
    EXPECT_EQ(pp.port.vio.proxy_state, 1u);
  }
}

const std::string kLongV6(60, '1');

// An IPv4 block needs 12 bytes (two 4-byte addresses and two 2-byte ports), an IPv6 block 36,
// which is why 8 and 12 are the short ones. The 9 extra bytes in the extensions case must be
// dropped with the header, or they would precede the message. v2_block_not_held keeps 20 of 28
// bytes, so it asks for more instead of being refused. "PROXY UNKNOWN" with its line end is
// exactly 15 bytes, the least that can be decided on.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyHeader,
    ::testing::Values(
        Case{"v1_tcp4", bytes("PROXY TCP4 192.0.2.7 127.0.0.1 5555 5236\r\n"), 0, "192.0.2.7"},
        Case{"v1_tcp6", bytes("PROXY TCP6 2001:db8::1 ::1 5555 5236\r\n"), 0, "2001:db8::1"},
        Case{"v1_unknown", bytes("PROXY UNKNOWN\r\n"), 0, "UNKNOWN"},
        Case{"v1_udp4", bytes("PROXY UDP4 192.0.2.7 127.0.0.1 5555 5236\r\n"), -1, nullptr},
        Case{"v1_tcp5", bytes("PROXY TCP5 192.0.2.7 127.0.0.1 5555 5236\r\n"), -1, nullptr},
        Case{"v1_no_lf", bytes("PROXY TCP4 192.0.2.7 127.0.0.1 5555 5236\rX"), -1, nullptr},
        Case{"v1_no_blank_after_address", bytes("PROXY TCP4 192.0.2.7\r\n"), -1, nullptr},
        Case{"v1_not_an_address", bytes("PROXY TCP4 evil.example 127.0.0.1 1 2\r\n"), -1, nullptr},
        Case{"v1_address_too_long", bytes("PROXY TCP6 " + kLongV6 + " ::1 1 2\r\n"), -1, nullptr},
        Case{"v1_line_too_long", bytes("PROXY TCP4 192.0.2.7 " + std::string(100, 'x') + "\r\n"),
             -1, nullptr},
        Case{"v1_line_not_ended", bytes("PROXY TCP4 192.0.2.7 127.0"), 1, nullptr},
        Case{"below_15_bytes", bytes("PROXY TCP4"), 1, nullptr},
        Case{"v2_tcp4", v2(1, 0x11, 12, kV4Src), 0, "192.0.2.7"},
        Case{"v2_tcp6", v2(1, 0x21, 36, kV6Src), 0, "2001:db8::1"},
        Case{"v2_tcp4_with_extensions", v2(1, 0x11, 12 + 9, kV4Src), 0, "192.0.2.7"},
        Case{"v2_local", v2(0, 0x11, 12, kV4Src), -1, nullptr},
        Case{"v2_udp4", v2(1, 0x12, 12, kV4Src), -1, nullptr},
        Case{"v2_no_family", v2(1, 0x00, 0, {}), -1, nullptr},
        Case{"v2_tcp4_short_block", v2(1, 0x11, 8, kV4Src), -1, nullptr},
        Case{"v2_tcp6_short_block", v2(1, 0x21, 12, kV6Src), -1, nullptr},
        Case{"v2_block_too_long", v2(1, 0x11, 2000, kV4Src), -1, nullptr},
        Case{"v2_block_not_held", first(v2(1, 0x11, 12, kV4Src), 20), 1, nullptr},
        // A plain first message passes unchanged once 15 bytes are held.
        Case{"no_header", framed(0), 0, nullptr}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

TEST(ProxyVersion, NeedsFifteenBytesBeforeItDecides) {
  const std::vector<udbyte> plain = framed(0);
  EXPECT_EQ(comm_proxy_get_version(plain.data(), 14), 1);
  EXPECT_EQ(comm_proxy_get_version(plain.data(), 15), 0);
  std::vector<udbyte> h = v2(1, 0x11, 12, kV4Src);
  // Sixteen bytes reach through the length field, so version 2 is recognised, as result 3, before
  // the address block is looked at.
  EXPECT_EQ(comm_proxy_get_version(h.data(), 16), 3);
  h[12] = 0x11;  // version 1 in the high nibble: not a header
  EXPECT_EQ(comm_proxy_get_version(h.data(), 16), 0);
}

// Without trust the header is not read: the bytes stay, and the socket's own
// peer stays the client.
TEST(ProxyTrust, HeaderFromAnUntrustedPeerIsNotRead) {
  for (const char *list : {"", "127.0.0.9", "10.*.*.*/::2"}) {
    SCOPED_TRACE(list);
    ASSERT_EQ(comm_proxy_set_trusted(list), 0);
    PairPort pp;
    ASSERT_TRUE(pp.ok());
    pp.port.vio.proxy_state = 1;
    std::vector<udbyte> buf = bytes("PROXY TCP4 192.0.2.7 127.0.0.1 5555 5236\r\n") + framed(0);
    const std::vector<udbyte> sent = buf;
    udint4 len = static_cast<udint4>(buf.size());
    EXPECT_EQ(comm_proxy_protocol(nullptr, nullptr, &pp.port, buf.data(), &len), 0);
    EXPECT_EQ(len, sent.size());
    EXPECT_EQ(buf, sent);
    EXPECT_EQ(pp.port.vio.proxy_client, nullptr);
    // The state still advances to 2: an untrusted peer's bytes are passed on as they are, and the
    // question is closed for this connection.
    EXPECT_EQ(pp.port.vio.proxy_state, 2u);
  }
  EXPECT_EQ(comm_proxy_set_trusted(nullptr), 0);
}

TEST(ProxyTrust, PatternsAndMappedAddressesMatch) {
  PairPort pp;
  ASSERT_TRUE(pp.ok());
  // A slash separates entries and a star stands for one part of the address. In the second list
  // the first entry misses and the second matches; the third gives the IPv4 peer in its
  // IPv6-mapped form.
  for (const char *list : {"127.0.0.1", "10.0.0.1/127.0.0.*", "::ffff:127.0.0.1"}) {
    ASSERT_EQ(comm_proxy_set_trusted(list), 0);
    EXPECT_EQ(comm_proxy_peer_trusted(&pp.port), 1) << list;
  }
  ASSERT_EQ(comm_proxy_set_trusted(nullptr), 0);
  EXPECT_EQ(comm_proxy_peer_trusted(&pp.port), 0);
}

// A header longer than the receive's room cannot complete: the receive
// fails instead of waiting for bytes there is no room for.
TEST(ProxyTrust, HeaderLongerThanTheRoomFailsTheReceive) {
  ASSERT_EQ(comm_proxy_set_trusted("127.0.0.1"), 0);
  // The table is copied by value because comm_proxy_install works on the shared one, and the copy
  // is written back at the end of the test.
  comm_transport_plugins saved = *comm_get_transport_plugins();
  comm_proxy_install();
  PairPort pp;
  ASSERT_TRUE(pp.ok());
  pp.port.vio.proxy_state = 1;
  // The header takes 16 + 200 = 216 bytes, against a receive buffer of 128.
  ASSERT_TRUE(testsupport::send_all(pp.peer(), v2(1, 0x11, 200, kV4Src) + framed(0)));
  std::vector<udbyte> buf(128);
  udbyte *b = buf.data();
  udint4 len = 0;
  EXPECT_EQ(comm_inet_msg_recv(nullptr, nullptr, &pp.port, &len, &b, 128, 6, 64), 0);
  // The failed receive has not swapped in another buffer, so there is nothing to free.
  EXPECT_EQ(b, buf.data());
  *comm_get_transport_plugins() = saved;
  comm_proxy_set_trusted(nullptr);
}

// haproxy sends the header; the client connects from 127.0.0.2, so the real
// address differs from the proxy's own (127.0.0.1).
struct HaproxyCase {
  int version;
  const char *trusted;
  bool read;
};

class Haproxy : public ::testing::TestWithParam<HaproxyCase> {};

TEST_P(Haproxy, ListenerReportsTheRealClient) {
  const HaproxyCase &c = GetParam();
  hosttest::LibListener ls;
  ASSERT_TRUE(ls.ok());
  testsupport::HaproxyFront front;
  // haproxy needs the listener's port as its target, so the listener has to exist first.
  std::string why = front.start(ls.port(), c.version);
  ASSERT_EQ(why, "");
  comm_proxy_install();
  ASSERT_EQ(comm_proxy_set_trusted(c.trusted), 0);

  int client = hosttest::connect_from("127.0.0.2", front.port());
  ASSERT_GE(client, 0);
  const std::vector<udbyte> msg = framed(100);
  ASSERT_TRUE(testsupport::send_all(client, msg));

  // The wait is bounded at 5 seconds, so a proxy that does not connect fails the test here rather
  // than leaving accept to block.
  pollfd p{static_cast<int>(ls.fd()), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  comm_port port;
  ASSERT_EQ(comm_lsnr_accept_sock(ls.fd(), ls.addrlen(), &port), 1);
  hosttest::PortGuard guard{&port};
  ASSERT_EQ(check_new_connection(&port, 0, 0), 1);
  // The socket's peer is the proxy.
  EXPECT_TRUE(std::string(port.vio.peer_host) == "127.0.0.1" ||
              std::string(port.vio.peer_host) == "::ffff:127.0.0.1")
      << port.vio.peer_host;
  // The test marks the header as due itself, after the connection check and before the first
  // receive, which is where the header is read.
  port.vio.proxy_state = 1;
  // The deadline is an absolute time in microseconds, 5 seconds from now, and keeps a missing
  // header from hanging the receive.
  port.recv_deadline_us = kx_get_usec_tick_count() + 5000000ull;
  std::vector<udbyte> buf(8192);
  udbyte *b = buf.data();
  udint4 len = 0;
  sdint4 ok = comm_inet_msg_recv(nullptr, nullptr, &port, &len, &b, 8192, 6, 64);
  if (c.read) {
    ASSERT_EQ(ok, 1) << port.err_text;
    // Equality with msg also proves that no header byte leaked into the message.
    EXPECT_EQ(std::vector<udbyte>(b, b + len), msg);
    ASSERT_NE(port.vio.proxy_client, nullptr);
    EXPECT_STREQ(port.vio.proxy_client, "127.0.0.2");
  } else {
    // The unread header is taken for a message, which is refused.
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(port.vio.proxy_client, nullptr);
  }
  // The receive may have replaced the caller's buffer; just a replacement is freed, since the
  // vector owns the original.
  if (b != buf.data()) mem_free(nullptr, b);
  ::close(client);
  comm_proxy_set_trusted(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, Haproxy,
    ::testing::Values(HaproxyCase{1, "127.0.0.1", true}, HaproxyCase{2, "127.0.0.1", true},
                      HaproxyCase{1, "127.0.0.9", false}, HaproxyCase{2, "127.0.0.9", false}),
    [](const ::testing::TestParamInfo<HaproxyCase> &i) {
      // gtest needs distinct names within a suite. Version and outcome are enough for these four
      // cases; another case repeating both would need a further part.
      return "v" + std::to_string(i.param.version) + (i.param.read ? "_trusted" : "_untrusted");
    });

}  // namespace
