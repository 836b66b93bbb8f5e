// The frame (header, envelope, command names), the golden bytes of every
// message kind, and every truncation of each message through its reader.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "cfg_dll/nmsg.h"
#include "nmsg_kinds.h"
#include "support/hex.h"

using testsupport::from_hex;
using testsupport::hex;

namespace {

using nmsg_test::golden;
using nmsg_test::kGolden;

TEST(NmsgFrame, HeaderFieldsAndName) {
  struct Case {
    const char *name;
    const char *stored;  // 16 bytes
  } cases[] = {
      {"abcdefghijklmnopqrst", "abcdefghijklmnop"},  // 20 characters: the first 16, no zero
      {"node", "node"},
      {"", ""},
      {nullptr, ""},
  };
  for (const Case &c : cases) {
    udbyte m[64];
    memset(m, 0xEE, sizeof m);
    EXPECT_EQ(nmsg_udp_fill_msg_header(m, 0x1234, 0xDEADBEEF, c.name), 64u);
    EXPECT_EQ(hex(m, 11), "00000000003412efbeadde");
    EXPECT_EQ(std::string((char *)m + 11, 16),
              std::string(c.stored) + std::string(16 - strlen(c.stored), '\0'));
    for (int i = 27; i < 64; i++) EXPECT_EQ(m[i], 0) << i;
    udint2 cmd, off;
    udint4 word;
    sdint4 ew;
    char name[17];
    memset(name, 'x', sizeof name);
    nmsg_udp_get_msg_header(m, &cmd, &word, name, &ew, &off);
    EXPECT_EQ(cmd, 0x1234);
    EXPECT_EQ(word, 0xDEADBEEFu);
    EXPECT_EQ(name[16], 0);
    EXPECT_STREQ(name, c.stored);
    nmsg_udp_set_len(m, 0x01020304);
    EXPECT_EQ(hex(m, 4), "04030201");
    EXPECT_EQ(nmsg_udp_get_len(m), 0x01020304u);
  }
}

TEST(NmsgFrame, EnvelopeLengthsAndSum) {
  // A bare header: six zero length bytes after it, 70 in all.
  udbyte m[256];
  memset(m, 0xEE, sizeof m);
  nmsg_udp_fill_msg_header(m, 3, 0, nullptr);
  EXPECT_EQ(nmsg_udp_envelope(m, 64, 0, nullptr, nullptr, 9, 9, nullptr), 70u);
  EXPECT_EQ(hex(m, 70), hex(golden("env_70")));
  EXPECT_EQ(m[5], 3 ^ m[4]);  // the command code reads XORed until un-enveloped
  ASSERT_EQ(nmsg_udp_unenvelope(m, 70), 0);
  EXPECT_EQ(hex(m + 64, 6), "000000000000");
  EXPECT_EQ(kx_le_get_u16(m + 31), 64);
  udint4 sum = 0;
  for (int i = 5; i < 70; i++) sum += m[i];
  EXPECT_EQ(m[4], sum & 0xFF);

  // A block and blobs of 3 and 5 bytes at 100: 178.
  memset(m, 0xEE, sizeof m);
  nmsg_udp_fill_msg_header(m, 3, 0, nullptr);
  for (int i = 0; i < 36; i++) m[64 + i] = (udbyte)i;
  udbyte block[64];
  for (int i = 0; i < 64; i++) block[i] = (udbyte)(64 + i);
  EXPECT_EQ(nmsg_udp_envelope(m, 100, 7, "abc", "defgh", 3, 5, block), 178u);
  EXPECT_EQ(hex(m, 178), hex(golden("env_178")));
  std::vector<udbyte> sent(m, m + 178);
  ASSERT_EQ(nmsg_udp_unenvelope(m, 178), 0);
  nmsg_envelope env;
  ASSERT_EQ(nmsg_udp_get_envelope(m, 178, &env), 0);
  EXPECT_EQ(env.block_len, 64);
  EXPECT_EQ(memcmp(env.block, block, 64), 0);
  EXPECT_EQ(std::string((const char *)env.blob1, env.len1), "abc");
  EXPECT_EQ(std::string((const char *)env.blob2, env.len2), "defgh");
  EXPECT_EQ(nmsg_udp_get_envelope(m, 177, &env), NMSG_EC_BAD_MSG);

  // Every byte from 5 on, changed alone, breaks the sum.
  for (size_t i = 5; i < sent.size(); i++) {
    std::vector<udbyte> b = sent;
    b[i] ^= 0x01;
    EXPECT_EQ(nmsg_udp_unenvelope(b.data(), (udint4)b.size()), -1) << i;
  }
}

TEST(NmsgFrame, UnenvelopeShortCases) {
  // The guide's eight bytes: 7, 4, 5 XOR 6 are 1, 2, 3, whose sum is 6.
  std::vector<udbyte> b = golden("unenv_8_ok");
  EXPECT_EQ(nmsg_udp_unenvelope(b.data(), 8), 0);
  EXPECT_EQ(hex(b.data() + 5, 3), "010203");
  b = golden("unenv_8_ok");
  b[4] = 7;
  EXPECT_EQ(nmsg_udp_unenvelope(b.data(), 8), -1);
  EXPECT_EQ(hex(b.data() + 5, 3), "000302");
  // Five bytes: nothing to sum, so only checksum 0 passes.
  udbyte five[5] = {5, 0, 0, 0, 0};
  EXPECT_EQ(nmsg_udp_unenvelope(five, 5), 0);
  five[4] = 1;
  EXPECT_EQ(nmsg_udp_unenvelope(five, 5), -1);
  // Shorter receives carry no sum and are refused without a read.
  for (udint4 n = 0; n < 5; n++) {
    std::vector<udbyte> s(n, 0);
    EXPECT_EQ(nmsg_udp_unenvelope(s.data(), n), -1) << n;
  }
}

TEST(NmsgFrame, CommandNames) {
  int named = 0;
  std::set<std::string> prefixes;
  for (udint4 c = 0; c < 0x10000; c++) {
    std::string n = nmsg_udp_get_cmd_str(c);
    if (n == "UNKNOWN") continue;
    named++;
    EXPECT_LE(c, 241u);
    prefixes.insert(n.substr(0, n.find('_') + 1));
  }
  EXPECT_EQ(named, 50);
  EXPECT_EQ(prefixes, (std::set<std::string>{"DW_", "DWM_", "DW2_", "MDW_", "CSS_", "SET_"}));
  std::map<udint4, std::string> named_cases = {
      {0, "DW_DEF"},
      {47, "DW2_SVR_BROADCAST"},
      {49, "DWM_CRASH_RECV_RES_CONFIRM"},
      {73, "DW_CHG_MPPCTL_UPDATE_STAT"},
      {212, "DW2_MON_STARTUP2"},
      {220, "SET_CSS_AUTO_FLAG"},
      {241, "DW2_RECOVERY"},
  };
  for (auto &[c, n] : named_cases) EXPECT_STREQ(nmsg_udp_get_cmd_str(c), n.c_str()) << c;
  for (udint4 c : {2u, 7u, 15u, 39u, 42u, 44u, 50u, 72u, 74u, 99u, 101u, 106u, 199u, 221u, 223u,
                   226u, 240u, 242u, 65535u})
    EXPECT_STREQ(nmsg_udp_get_cmd_str(c), "UNKNOWN") << c;
}

TEST(NmsgFrame, SenderCheck) {
  auto v4 = [](const char *ip, int port) {
    sockaddr_storage s{};
    auto *a = (sockaddr_in *)&s;
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, ip, &a->sin_addr);
    return s;
  };
  auto v6 = [](const char *ip, int port) {
    sockaddr_storage s{};
    auto *a = (sockaddr_in6 *)&s;
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, ip, &a->sin6_addr);
    return s;
  };
  sockaddr_storage peers[] = {v4("127.0.0.1", 5236), v6("::1", 5237)};
  struct Case {
    sockaddr_storage from;
    socklen_t len;
    sdint4 want;
  } cases[] = {
      {v4("127.0.0.1", 5236), sizeof(sockaddr_in), 0},
      {v6("::1", 5237), sizeof(sockaddr_in6), 0},
      {v4("127.0.0.1", 5237), sizeof(sockaddr_in), -1},  // other port
      {v4("127.0.0.2", 5236), sizeof(sockaddr_in), -1},  // other address
      {v6("::1", 5236), sizeof(sockaddr_in6), -1},
      {v6("::ffff:127.0.0.1", 5236), sizeof(sockaddr_in6), -1},  // other family
      {v4("127.0.0.1", 5236), 4, -1},                            // cut address
  };
  for (const Case &c : cases)
    EXPECT_EQ(nmsg_udp_sender_check((sockaddr *)&c.from, c.len, peers, 2), c.want);
  sockaddr_storage any = v4("127.0.0.1", 5236);
  EXPECT_EQ(nmsg_udp_sender_check((sockaddr *)&any, sizeof(sockaddr_in), peers, 0), -1);
}

// Each kind built over a buffer of 0xEE gives the bytes the tables give.
TEST(NmsgGolden, EveryKindMatches) {
  for (const nmsg_test::Kind &k : nmsg_test::kinds()) {
    SCOPED_TRACE(k.name);
    std::vector<udbyte> want = golden(k.name);
    std::vector<udbyte> buf(4096, 0xEE);
    udint4 n = k.build(buf.data(), k.cmd);
    ASSERT_EQ(n, want.size());
    EXPECT_EQ(hex(buf.data(), n), hex(want));
    for (size_t i = 0; i < nmsg_test::kGoldenCount; i++)
      if (k.name == kGolden[i].name) {
        EXPECT_EQ(kGolden[i].cmd, k.cmd);
      }
  }
}

// The un-enveloped bytes a reader is given: header messages enveloped at
// their body end (the broadcast reader needs the envelope offset) and back.
std::vector<udbyte> received(const nmsg_test::Kind &k, udint4 *body) {
  std::vector<udbyte> buf(4096, 0);
  udint4 n = k.build(buf.data(), k.cmd);
  *body = n;
  if (!k.headless && !k.self_env) {
    udint4 t = nmsg_udp_envelope(buf.data(), n, 0, nullptr, nullptr, 0, 0, nullptr);
    EXPECT_EQ(nmsg_udp_unenvelope(buf.data(), t), 0);
  } else if (k.self_env) {
    EXPECT_EQ(nmsg_udp_unenvelope(buf.data(), n), 0);
  }
  buf.resize(k.self_env ? n : (k.headless ? n : n + 6));
  return buf;
}

// Every truncation of every message, each in a heap block of exactly its
// length, so that a read past it is an ASan report; shorter than what the
// reader needs is NMSG_EC_BAD_MSG, and the whole one reads back.
TEST(NmsgReaders, EveryTruncation) {
  std::vector<udbyte> out(1 << 16);
  for (const nmsg_test::Kind &k : nmsg_test::kinds()) {
    if (!k.echo) continue;
    SCOPED_TRACE(k.name);
    udint4 body;
    std::vector<udbyte> msg = received(k, &body);
    udint4 need = k.min_len ? k.min_len : (k.self_env ? (udint4)msg.size() : body);
    for (udint4 n = 0; n < need; n++) {
      std::vector<udbyte> cut(msg.begin(), msg.begin() + n);
      cut.shrink_to_fit();
      EXPECT_EQ(k.echo(cut.data(), n, out.data(), k.cmd), NMSG_EC_BAD_MSG) << n;
    }
    std::vector<udbyte> whole(msg.begin(), msg.begin() + need);
    EXPECT_GE(k.echo(whole.data(), need, out.data(), k.cmd), 0);
  }
}

}  // namespace
