/*
 * Runs the address helpers over tables of texts with the expected result in each row. The
 * validation tests share check_all, while the others loop over local structs because they take
 * more inputs or compare output. Two styles of return code meet here: the ip, ipv4 and ipv6 calls
 * give 1 for success and 0 for failure, the utl_cfg ones 0 and -803. Several failure checks start
 * from a buffer or number holding an old value, so that the call is seen to clear it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/comm_addr.h"

namespace {

struct V {
  const char *text;
  int want;
};

// EXPECT_EQ lets the loop go on after a failed row, and a null text is swapped for a word before
// it is streamed.
void check_all(sdint4 (*fn)(const char *), const std::vector<V> &cases) {
  for (const V &c : cases)
    EXPECT_EQ(fn(c.text), c.want) << '"' << (c.text ? c.text : "(null)") << '"';
}

TEST(AddrTest, Ipv4Validate) {
  // One dot after the fourth part is accepted, two are not. A lone 0 is valid, a leading zero as
  // in 01 is refused.
  check_all(ip_validate, {{"1.2.3.4", 1},
                          {"255.255.255.255", 1},
                          {"1.2.3.4.", 1},
                          {"0.0.0.0", 1},
                          {"01.2.3.4", 0},
                          {"1.2.3", 0},
                          {"1.2.3.256", 0},
                          {"1.2.3.4..", 0},
                          {"1.2.3.4.5", 0},
                          {"1..3.4", 0},
                          {"1.2.3.a", 0},
                          {"1.2.3.1234", 0},
                          {" 1.2.3.4", 0},
                          {"", 0},
                          {nullptr, 0},
                          {"1.2.3.-4", 0}});
}

TEST(AddrTest, Ipv4ValidateWithStars) {
  // Stars must run unbroken to the last part: 10.*.*.* passes, 10.*.1.* does not. A last part of
  // 255 is refused although ip_validate takes it.
  check_all(ip_validate_ex, {{"10.1.*.*", 1},
                             {"10.*.*.*", 1},
                             {"*.*.*.*", 1},
                             {"10.1.2.*", 1},
                             {"10.*.1.*", 0},
                             {"10.1.2.255", 0},
                             {"10.1.2.254", 1},
                             {"10.1.*x.*", 0},
                             {"10.1.*", 0}});
  // Here the shortened 1.2.* passes, while ip_validate_ex refuses 10.1.*, but one number before
  // the stars is too few.
  check_all(ip46_validate_ex, {{"1.2.3.4", 1},
                               {"1.2.*", 1},
                               {"1.2.*.*", 1},
                               {"1.*.*.*", 0},
                               {"1.2.3.255", 0},
                               {"1.2.*x", 0},
                               {"1.2.3", 0}});
}

TEST(AddrTest, Ipv6Validate) {
  check_all(ipv6_validate, {{"::1", 1},
                            {"::", 1},
                            {"fe80::1", 1},
                            {"[fe80::1%eth0]", 1},
                            {"FE80::ABCD:1%2", 1},
                            {"2001:db8::/32", 1},
                            {"::ffff:10.1.2.3", 1},
                            {"1:2:3:4:5:6:1.2.3.4", 1},
                            {"1:2:3:4:5:6:7:8", 1},
                            {"1:2:3:4:5:6:7:*", 1},
                            {"fe80::*", 1},
                            {"1:2:3:4:5:6:7", 0},
                            {"1:2:3:4:5:6:7:8:9", 0},
                            {"1::2::3", 0},
                            {"1:::2", 0},
                            {"12345::1", 0},
                            {"g::1", 0},
                            {"[fe80::1", 0},
                            {"fe80::1]", 0},
                            {"1:2:3:4:5:6:7:", 0},
                            {"::ffff:1.2.3.256", 0},
                            {"1:2:3:4:5:6:7:1.2.3.4", 0},
                            {":1::2", 0},
                            {"", 0},
                            {nullptr, 0}});
}

TEST(AddrTest, RawIpAndMappedBytes) {
  char out[64];
  EXPECT_EQ(ipv6_get_raw_ip("[fe80::1%eth0]", out, sizeof out), 1);
  EXPECT_STREQ(out, "fe80::1");
  EXPECT_EQ(ipv6_get_raw_ip("2001:db8::/32", out, sizeof out), 1);
  EXPECT_STREQ(out, "2001:db8::");
  // The text needs 11 characters and a NUL. The buffer still holds 2001:db8:: from the call
  // before, so the empty string proves it was cleared.
  EXPECT_EQ(ipv6_get_raw_ip("2001:db8::1", out, 5), 0);  // does not fit
  EXPECT_STREQ(out, "");
  EXPECT_EQ(ipv6_get_raw_ip("1::2::3", out, sizeof out), 0);
  const udbyte mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  const udbyte plain[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(is_ipv4_mapped_ipv6(mapped), 1);
  EXPECT_EQ(is_ipv4_mapped_ipv6(plain), 0);
}

TEST(AddrTest, NormalForms) {
  struct C {
    const char *in, *v46, *expanded;
  };
  // Each dotted pair becomes one hex group: 10.1 gives 0a01 and 2.3 gives 0203. Two stars collapse
  // into one that stands for the last group.
  const C cases[] = {
      {"::ffff:10.1.2.3", "::ffff:0a01:0203", "0:0:0:0:0:ffff:0a01:0203"},
      {"::ffff:10.1.*.*", "::ffff:0a01:*", "0:0:0:0:0:ffff:0a01:*"},
      {"fe80::1", "fe80::1", "fe80:0:0:0:0:0:0:1"},
      {"fe80::", "fe80::", "fe80:0:0:0:0:0:0:0"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
  };
  for (const C &c : cases) {
    char a[80], b[80];
    udint4 len = 0;
    ASSERT_EQ(ip46_to_ip6(c.in, a, sizeof a), 1) << c.in;
    EXPECT_STREQ(a, c.v46);
    // Takes the output of the step above as its input, so the two calls are checked as a chain.
    // len leaves out the NUL.
    ASSERT_EQ(simple_format_ipv6_str(a, b, sizeof b, &len), 1) << c.in;
    EXPECT_STREQ(b, c.expanded);
    EXPECT_EQ(len, strlen(c.expanded));
  }
  char b[80];
  udint4 len;
  EXPECT_EQ(simple_format_ipv6_str("1:2:3:4:5:6:7:8:9", b, sizeof b, &len), 0);
  EXPECT_EQ(simple_format_ipv6_str("::1", b, 8, &len), 0);  // no room
}

TEST(AddrTest, Containment) {
  struct C {
    const char *addr, *pattern;
    int want;
  };
  // IPv6 texts match by value, not spelling, and the zone on the pattern does not count. An IPv4
  // address and its ::ffff: form match in both directions.
  const C cases[] = {
      {"10.1.2.3", "10.1.*.*", 1},
      {"10.1.2.3", "10.1.2.3", 1},
      {"10.1.2.3", "10.2.*.*", 0},
      {"10.1.2.3", "10.1.2.4", 0},
      {"10.1.2", "10.1.*.*", 0},
      {"10.1.2.3", "10.1", 0},
      {"fe80::1", "FE80:0:0::0001", 1},
      {"fe80::1", "fe80::*", 1},
      {"fe80::2", "fe80::1", 0},
      {"fe80::1", "fe80::1%eth0", 1},
      {"::ffff:10.1.2.3", "10.1.2.3", 1},
      {"::ffff:10.1.2.3", "10.1.*.*", 1},
      {"10.1.2.3", "::ffff:10.1.2.3", 1},
      {"::ffff:10.1.2.3", "10.9.*.*", 0},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:9", 0},
      {"bogus", "10.1.*.*", 0},
  };
  for (const C &c : cases)
    EXPECT_EQ(ip_is_included(c.addr, c.pattern), c.want) << c.addr << " in " << c.pattern;
}

TEST(AddrTest, BroadcastAddress) {
  struct C {
    const char *addr, *mask, *want;
  };
  const C cases[] = {{"10.1.2.7", "255.255.255.0", "10.1.2.255"},
                     {"192.168.5.130", "255.255.255.128", "192.168.5.255"},
                     {"172.16.9.9", "255.240.0.0", "172.31.255.255"},
                     {"10.0.0.1", "255.255.255.255", "10.0.0.1"},
                     {"10.0.0.1", "0.0.0.0", "255.255.255.255"}};
  for (const C &c : cases) {
    char out[20];
    ASSERT_EQ(ipv4_get_broadcast_address(c.addr, c.mask, out, sizeof out), 1);
    EXPECT_STREQ(out, c.want);
  }
  char out[20] = "x";
  EXPECT_EQ(ipv4_get_broadcast_address("10.1.2", "255.255.255.0", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(ipv4_get_broadcast_address("10.1.2.7", "255.255.255.0", out, 8), 0);
  sdint4 a, b, c, d;
  EXPECT_EQ(ipv4_addr_split("10.1.2.7", &a, &b, &c, &d), 1);
  // Packs the four parts into one number, so a single comparison covers their values and order.
  EXPECT_EQ(a * 1000000 + b * 10000 + c * 100 + d, 10010207);
  EXPECT_EQ(ipv4_addr_split("10.1", &a, &b, &c, &d), 0);
}

TEST(AddrTest, SplitHostAndPort) {
  struct C {
    const char *text;
    int rc;
    const char *host;
    udint2 port;
  };
  // An IPv6 host needs brackets, which are dropped from the result while the zone stays. localhost
  // is taken in either case, host.example is not.
  const C cases[] = {
      {"localhost:5236", 0, "localhost", 5236},
      {"LOCALHOST:1", 0, "LOCALHOST", 1},
      {"10.1.2.3:65535", 0, "10.1.2.3", 65535},
      {"[fe80::1%eth0]:5236", 0, "fe80::1%eth0", 5236},
      {"[::1]:80", 0, "::1", 80},
      {":5236", -803, "", 0},
      {"localhost:", -803, "", 0},
      {"localhost:65536", -803, "", 0},
      {"localhost:123456", -803, "", 0},
      {"localhost:12a", -803, "", 0},
      {"[::1:5236", -803, "", 0},
      {"[1::2::3]:5236", -803, "", 0},
      {"host.example:5236", -803, "", 0},
      {"::1:5236", -803, "", 0},
      {"5236", -803, "", 0},
  };
  for (const C &c : cases) {
    char host[64] = "junk";
    udint2 port = 99;
    EXPECT_EQ(utl_cfg_split_ip_port(c.text, host, sizeof host, &port), c.rc) << c.text;
    EXPECT_STREQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
  char small[4];
  udint2 port;
  EXPECT_EQ(utl_cfg_split_ip_port("10.1.2.3:1", small, sizeof small, &port), -803);
}

TEST(AddrTest, AddressLists) {
  udint2 n = 9;
  // One flat block: entry i starts at i * COMM_IP_PORT_SLOT. The 4 passed below counts slots, not
  // bytes.
  std::vector<char> slots(4 * COMM_IP_PORT_SLOT);
  EXPECT_EQ(utl_cfg_get_ip_port_str("a:1/b:2/[::1]:3", &n, slots.data(), 4), 0);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(&slots[0], "a:1");
  EXPECT_STREQ(&slots[COMM_IP_PORT_SLOT], "b:2");
  EXPECT_STREQ(&slots[2 * COMM_IP_PORT_SLOT], "[::1]:3");
  EXPECT_EQ(utl_cfg_get_ip_port_num("a:1/b:2/[::1]:3", &n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(utl_cfg_get_ip_port_str("", &n, slots.data(), 4), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(utl_cfg_get_ip_port_str("a/b/c/d/e", &n, slots.data(), 4), -803);  // too many
  EXPECT_EQ(n, 0);
  // An entry of 257 characters is refused even behind a short one; 256 characters are stored
  // whole.
  std::string longpart(257, 'x');
  EXPECT_EQ(utl_cfg_get_ip_port_str(("a/" + longpart).c_str(), &n, slots.data(), 4), -803);
  std::string fits(256, 'y');
  EXPECT_EQ(utl_cfg_get_ip_port_str(fits.c_str(), &n, slots.data(), 4), 0);
  EXPECT_EQ(std::string(&slots[0]), fits);
}

}  // namespace
