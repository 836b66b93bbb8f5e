// Length-prefixed messages over a port, and the cluster-resource service
// messages with their version and CRC-32 on top of them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_lenmsg.h"
#include "tests/comm_host/host_fixture.h"

namespace {

using hosttest::PairPort;

// A message of len bytes (6 at least): the length word, command cmd, then
// filler.
// Made at its size at once: a resize that grows it sends gcc 12 at -O3
// into a wrong -Warray-bounds on the move of the old bytes.
std::vector<udbyte> lmsg(udint4 len, udint2 cmd = 9, udbyte fill = 0x5A) {
  std::vector<udbyte> m(len > 6 ? len : 6, fill);
  memcpy(m.data(), &len, 4);
  memcpy(m.data() + 4, &cmd, 2);
  return m;
}

std::vector<udbyte> cat(std::initializer_list<std::vector<udbyte>> chunks) {
  std::vector<udbyte> r;
  for (const auto &p : chunks) r.insert(r.end(), p.begin(), p.end());
  return r;
}

std::vector<udbyte> first(std::vector<udbyte> v, size_t n) {
  v.resize(n);
  return v;
}
std::vector<udbyte> rest(const std::vector<udbyte> &v, size_t n) {
  return std::vector<udbyte>(v.begin() + static_cast<long>(n), v.end());
}

struct Case {
  const char *name;
  std::vector<std::vector<udbyte>> chunks;  // sent 30 ms apart
  bool close_after;                         // the peer closes after the last chunk
  udint4 capacity;
  udint4 min_length;
  sdint4 rc;
  udint4 length;  // total length reported
};

class LenMsg : public ::testing::TestWithParam<Case> {};

TEST_P(LenMsg, Receive) {
  const Case &c = GetParam();
  PairPort pp;
  ASSERT_TRUE(pp.ok());
  std::thread sender([&] {
    for (size_t i = 0; i < c.chunks.size(); i++) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
      testsupport::send_all(pp.peer(), c.chunks[i]);
    }
    if (c.close_after) shutdown(pp.peer(), SHUT_WR);
  });
  std::vector<udbyte> own(c.capacity);
  udbyte *buf = own.data();
  udint4 len = 0;
  sdint4 rc =
      comm_inet_msg_recv_for_ecs(nullptr, nullptr, &pp.port, c.min_length, &len, &buf, c.capacity);
  sender.join();
  EXPECT_EQ(rc, c.rc) << pp.port.err_text;
  EXPECT_EQ(len, c.length);
  if (rc == 1) {
    std::vector<udbyte> sent;
    for (const auto &p : c.chunks) sent.insert(sent.end(), p.begin(), p.end());
    ASSERT_GE(sent.size(), len);
    EXPECT_EQ(std::vector<udbyte>(buf, buf + len), first(sent, len));
    EXPECT_EQ(pp.port.recv_count, 1u);
  }
  if (buf != own.data()) mem_free(nullptr, buf);
}

const std::vector<udbyte> kBig = lmsg(10000, 3, 0x33);

INSTANTIATE_TEST_SUITE_P(
    Cases, LenMsg,
    ::testing::Values(
        Case{"one", {lmsg(20)}, false, 512, 6, 1, 20},
        Case{"two_at_once", {cat({lmsg(20), lmsg(30)})}, false, 512, 6, 1, 50},
        Case{"second_split",
             {cat({lmsg(20), first(lmsg(30), 2)}), rest(lmsg(30), 2)},
             false,
             512,
             6,
             1,
             50},
        Case{"second_incomplete",
             {cat({lmsg(20), first(lmsg(30), 10)}), rest(lmsg(30), 10)},
             false,
             512,
             6,
             1,
             50},
        Case{"first_split", {first(lmsg(40), 3), rest(lmsg(40), 3)}, false, 512, 6, 1, 40},
        Case{"larger_than_the_buffer", {kBig}, false, 512, 6, 1, 10000},
        // What follows a message and is too short to be one is not counted.
        Case{"followed_by_a_short_length", {cat({lmsg(20), lmsg(5)})}, false, 512, 6, 1, 20},
        Case{"below_min_length", {lmsg(10)}, false, 512, 14, 0, 0},
        Case{"length_zero", {lmsg(0), lmsg(20)}, false, 512, 0, 0, 0},
        Case{"peer_closes_early", {first(lmsg(40), 2)}, true, 512, 6, 0, 0},
        Case{"peer_closes_mid_message", {first(lmsg(400), 100)}, true, 512, 6, 0, 0}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

TEST(LenMsgLimit, LengthBeyondTheLimitIsRefused) {
  PairPort pp;
  ASSERT_TRUE(pp.ok());
  std::vector<udbyte> m = lmsg(64);
  udint4 huge = COMM_MSG_MAX_LEN + 1;
  memcpy(m.data(), &huge, 4);
  ASSERT_TRUE(testsupport::send_all(pp.peer(), m));
  std::vector<udbyte> own(512);
  udbyte *buf = own.data();
  udint4 len = 0;
  EXPECT_EQ(comm_inet_msg_recv_for_ecs(nullptr, nullptr, &pp.port, 6, &len, &buf, 512), 0);
  EXPECT_EQ(pp.port.err_code, static_cast<udint4>(CR_MSG_TOO_LONG));
  EXPECT_EQ(buf, own.data());
}

// Bit by bit, the reflected polynomial 0xEDB88320: the reference.
udint4 crc32_ref(const udbyte *p, size_t n) {
  udint4 c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A dcrs message: 14-byte head, version, CRC-32 over the whole message with
// the CRC field zero.
std::vector<udbyte> dcrs(udint2 version, size_t body) {
  std::vector<udbyte> m(DCRS_MSG_HEAD_LEN + body);
  udint4 len = static_cast<udint4>(m.size());
  memcpy(m.data(), &len, 4);
  memcpy(m.data() + 4, &version, 2);
  for (size_t i = 0; i < body; i++) m[DCRS_MSG_HEAD_LEN + i] = static_cast<udbyte>(i * 7);
  return m;
}

TEST(Dcrs, CrcIsOfTheWholeMessageWithItsFieldZero) {
  PairPort pp;
  ASSERT_TRUE(pp.ok());
  std::vector<udbyte> m = dcrs(1, 50);
  memset(m.data() + DCRS_OFF_CRC, 0xEE, 4);
  ASSERT_EQ(dcrs_msg_send(&pp.port, m.data(), static_cast<udint4>(m.size())), 1);
  std::vector<udbyte> wire(m.size());
  ASSERT_TRUE(testsupport::recv_all(pp.peer(), wire.data(), wire.size()));
  std::vector<udbyte> zeroed = wire;
  memset(zeroed.data() + DCRS_OFF_CRC, 0, 4);
  const char check[] = "123456789";
  EXPECT_EQ(crc32_ref(reinterpret_cast<const udbyte *>(check), 9), 0xCBF43926u);
  udint4 ref = crc32_ref(zeroed.data(), zeroed.size());
  udint4 got;
  memcpy(&got, wire.data() + DCRS_OFF_CRC, 4);
  EXPECT_EQ(got, ref);
  EXPECT_EQ(dcrs_msg_calc_crc(zeroed.data(), static_cast<udint4>(zeroed.size())), ref);
}

TEST(Dcrs, ReceivedAndChecked) {
  struct {
    const char *name;
    udint2 version;
    int flip;  // byte changed after the CRC was set, -1 none
    size_t body;
    sdint4 rc;
  } cases[] = {
      {"good", 1, -1, 40, 1},         {"head_only", 1, -1, 0, 1},
      {"body_changed", 1, 20, 40, 0}, {"crc_changed", 1, DCRS_OFF_CRC, 40, 0},
      {"version_2", 2, -1, 40, 0},    {"version_0", 0, -1, 40, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PairPort pp;
    ASSERT_TRUE(pp.ok());
    std::vector<udbyte> m = dcrs(c.version, c.body);
    udint4 len = static_cast<udint4>(m.size());
    udint4 crc = 0;
    memset(m.data() + DCRS_OFF_CRC, 0, 4);
    crc = dcrs_msg_calc_crc(m.data(), len);
    memcpy(m.data() + DCRS_OFF_CRC, &crc, 4);
    if (c.flip >= 0) m[static_cast<size_t>(c.flip)] ^= 0x01;
    ASSERT_TRUE(testsupport::send_all(pp.peer(), m));
    std::vector<udbyte> own(256);
    udbyte *buf = own.data();
    udint4 got = 0;
    EXPECT_EQ(dcrs_msg_recv(nullptr, &pp.port, &buf, 256, &got), c.rc);
    // The check leaves the message as it came.
    EXPECT_EQ(std::vector<udbyte>(buf, buf + got), m);
  }
  // A message shorter than the head is refused before any check.
  PairPort pp;
  ASSERT_TRUE(pp.ok());
  ASSERT_TRUE(testsupport::send_all(pp.peer(), lmsg(13)));
  std::vector<udbyte> own(256);
  udbyte *buf = own.data();
  udint4 got = 0;
  EXPECT_EQ(dcrs_msg_recv(nullptr, &pp.port, &buf, 256, &got), 0);
  EXPECT_EQ(dcrs_msg_is_valid(nullptr, 0), 0);
}

}  // namespace
