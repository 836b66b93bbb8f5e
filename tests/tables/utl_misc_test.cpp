/*
 * Exercises the helpers that read a version text, judge a password policy value, draw random
 * numbers, fetch the login name, error texts and a local address, and split a connect string into
 * its parts. Results that depend on the machine are compared with what the system's own calls
 * return or checked for their form, and random ones are tested by range and spread.
 */
#include "pub/utl_misc.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Each of the four parts fills one byte, highest first: 62 is 0x3E, the last byte of 0x0801033E.
// Parts go up to 99, one leading V is skipped and text from a dash on is ignored. A refused text
// gives 0, the same as 0.0.0.0.
TEST(UtlMisc, VersionToNumber) {
  const struct {
    const char *text;
    udint4 number;
  } cases[] = {
      {"8.1.3.62", 0x0801033Eu},
      {"V8.1.3.62", 0x0801033Eu},
      {"v1.2.3.4", 0x01020304u},
      {"V8.1.3.62-Build(2024.01.01-1)", 0x0801033Eu},
      {"8.1.3.62-", 0x0801033Eu},
      {"0.0.0.0", 0},
      {"99.99.99.99", 0x63636363u},
      {"100.1.1.1", 0},
      {"1.2.3.100", 0},
      {"1.2.3", 0},
      {"1.2.3.4.5", 0},
      {"1..3.4", 0},
      {"V", 0},
      {"VV1.2.3.4", 0},
      {" 1.2.3.4", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(utl_version_to_number(c.text), c.number) << (c.text ? c.text : "null");
}

// 47 and 63 are the accepted 15 and 31 with bit 32 added, and are refused.
TEST(UtlMisc, PasswordPolicy) {
  const std::pair<sdint4, sdint4> cases[] = {{15, 1}, {31, 1}, {0, 0},  {7, 0},  {14, 0},
                                             {47, 0}, {63, 0}, {32, 0}, {-1, 0}, {16, 0}};
  for (auto [v, ok] : cases) EXPECT_EQ(kx_check_passwd_policy(v), ok) << v;
}

TEST(UtlMisc, RandomNumbers) {
  double lo = 1, hi = 0;
  for (int i = 0; i < 10000; i++) {
    double r = utl_rand();
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  // With even draws, the chance that none of 10000 falls below 0.01 is 0.99 to the power 10000,
  // far too small to fail by accident.
  EXPECT_LT(lo, 0.01);
  EXPECT_GT(hi, 0.99);

  // Both start as zeros, so a generator that writes nothing leaves them equal and fails the
  // comparison below.
  unsigned char a[32] = {0}, b[32] = {0};
  EXPECT_EQ(utl_rand_bytes(a, sizeof a), 0);
  EXPECT_EQ(utl_rand_bytes(b, sizeof b), 0);
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
  EXPECT_EQ(utl_rand_bytes(nullptr, 0), 0);
  EXPECT_EQ(utl_rand_bytes(nullptr, 4), -6803);

  int hist[3] = {0, 0, 0};
  for (int i = 0; i < 3000; i++) {
    udint4 v = 9;
    ASSERT_EQ(utl_rand_uniform(3, &v), 0);
    ASSERT_LT(v, 3u);
    hist[v]++;
  }
  // About 1000 draws are due to each value, with a standard deviation near 26, so 800 leaves wide
  // room for chance.
  for (int h : hist) EXPECT_GT(h, 800);
  udint4 v;
  EXPECT_EQ(utl_rand_uniform(0, &v), -6803);
  EXPECT_EQ(utl_rand_uniform(1, &v), 0);
  EXPECT_EQ(v, 0u);
}

TEST(UtlMisc, LoginName) {
  passwd *pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  // Copied because getpwuid returns storage that a later call may overwrite.
  std::string expect = pw->pw_name;
  char buf[129];
  EXPECT_EQ(utl_get_os_login_name(buf, sizeof buf), 1);
  EXPECT_EQ(buf, expect);
  char small[64];
  memset(small, 'z', sizeof small);
  // The capacity equals the name's length, so the terminator does not fit: the call returns 0,
  // leaves an empty string and does not touch the byte after the capacity.
  EXPECT_EQ(utl_get_os_login_name(small, static_cast<udint4>(expect.size())), 0);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(small[expect.size()], 'z');
  EXPECT_EQ(utl_get_os_login_name(nullptr, 10), 0);
}

TEST(UtlMisc, StrerrorAndLocalIp) {
  char *t = utl_strerror(ENOENT);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, strerror(ENOENT));
  utl_strerror_free(t);
  utl_strerror_free(nullptr);

  char buf[UTL_IPV4_TEXT_LEN];
  ASSERT_EQ(ip_get_first_local_ip(buf, sizeof buf), buf);
  in_addr a;
  EXPECT_EQ(inet_pton(AF_INET, buf, &a), 1) << buf;
  EXPECT_EQ(ip_get_first_local_ip(buf, 8), nullptr);
}

// The form is user/password@server{options}, with outer spaces dropped. Double quotes keep
// separators as plain characters and a doubled quote inside them stands for one, so "p@""w{" gives
// p@"w{. Empty braces set has_opts with an empty text, which tells them from no braces.
TEST(UtlMisc, ResolveUserid) {
  const std::string u128(128, 'u'), u129(129, 'u'), s256(256, 's');
  const struct {
    std::string text;
    int ret;
    const char *user, *pwd, *server, *opts;
    int has_opts;
  } cases[] = {
      {"u/p@h:5236{opt}", 0, "u", "p", "h:5236", "opt", 1},
      {"SYSDBA", 0, "SYSDBA", "", "", "", 0},
      {"  u/p  ", 0, "u", "p", "", "", 0},
      {"u@svc", 0, "u", "", "svc", "", 0},
      {"u/@h", 0, "u", "", "h", "", 0},
      {"u{a=1,b=2}", 0, "u", "", "", "a=1,b=2", 1},
      {"u/p@[::1]:5236", 0, "u", "p", "[::1]:5236", "", 0},
      {"\"a/b@c\"/\"p@\"\"w{\"@h", 0, "a/b@c", "p@\"w{", "h", "", 0},
      {"u/p@h{}", 0, "u", "p", "h", "", 1},
      {u128 + "/p", 0, u128.c_str(), "p", "", "", 0},
      {u129 + "/p", -6108, "", "", "", "", 0},
      {"u@" + s256, 0, "u", "", s256.c_str(), "", 0},
      {"u@" + s256 + "s", -6108, "", "", "", "", 0},
      {"", -6803, "", "", "", "", 0},
      {"   ", -6803, "", "", "", "", 0},
      {"/p@h", -6803, "", "", "", "", 0},
      {"\"\"/p", -6803, "", "", "", "", 0},
      {"\"u/p", -6803, "", "", "", "", 0},
      {"u{opt", -6803, "", "", "", "", 0},
      {"u{opt}x", -6803, "", "", "", "", 0},
      {"\"u\"x/p", -6803, "", "", "", "", 0},
  };
  for (const auto &c : cases) {
    char user[UTL_UID_NAME_LEN], pwd[UTL_UID_PWD_LEN], server[UTL_UID_SERVER_LEN];
    utl_uid_ext opts;
    sdint4 rc = utl_resolve_userid_low(c.text.c_str(), user, pwd, server, &opts, 0);
    EXPECT_EQ(rc, c.ret) << c.text;
    if (rc != 0) continue;
    EXPECT_STREQ(user, c.user) << c.text;
    EXPECT_STREQ(pwd, c.pwd) << c.text;
    EXPECT_STREQ(server, c.server) << c.text;
    EXPECT_STREQ(opts.opts, c.opts) << c.text;
    EXPECT_EQ(opts.has_opts, c.has_opts) << c.text;
  }
  char user[UTL_UID_NAME_LEN], pwd[UTL_UID_PWD_LEN], server[UTL_UID_SERVER_LEN];
  EXPECT_EQ(utl_resolve_userid_low(nullptr, user, pwd, server, nullptr, 0), -6803);
  // The options argument may be null even when the text has braces; the user buffer may not.
  EXPECT_EQ(utl_resolve_userid_low("u{x}", user, pwd, server, nullptr, 0), 0);
  EXPECT_EQ(utl_resolve_userid_low("u", nullptr, pwd, server, nullptr, 0), -6803);
}

}  // namespace
