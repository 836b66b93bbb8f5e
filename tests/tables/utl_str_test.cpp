/*
 * Pins down the edge cases of the string helpers: lengths in one-byte and two-byte units, ASCII
 * case folding, doubling of quotes, integers as text, trimming, and small yes-or-no tests. Buffers
 * are filled with a marker character first, so a write past the given capacity or length shows as
 * a changed marker.
 */
#include "pub/utl_str.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(UtlStr, MbLenAndSetEnd) {
  EXPECT_EQ(kx_mb_len("abc", 0), 3u);
  EXPECT_EQ(kx_mb_len("", 0), 0u);
  EXPECT_EQ(kx_mb_len(nullptr, 1), 0u);
  // UTF-16LE "A\u0100": the zero high byte of 'A' is not the end.
  const char wide[] = {'A', 0, 0, 1, 0, 0};
  // Two-byte units are counted in bytes: 41 00 and 00 01 are not zero units and the third is, so
  // the length is 4. Read as single bytes, the same data ends after one.
  EXPECT_EQ(kx_mb_len(wide, 1), 4u);
  EXPECT_EQ(kx_mb_len(wide, 0), 1u);
  char buf[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  // The offset is in bytes; the wide form writes two zeros, at 2 and 3, and the narrow form one.
  kx_mb_set_end(buf, 2, 1);
  EXPECT_EQ(buf[2], 0);
  EXPECT_EQ(buf[3], 0);
  EXPECT_EQ(buf[4], 'x');
  kx_mb_set_end(buf, 4, 0);
  EXPECT_EQ(buf[4], 0);
  EXPECT_EQ(buf[5], 'x');
}

// Case is folded for ASCII letters alone, so byte 0xE4 stays as it is. The comparison stops at the
// given count: abc and ABD match over 2 characters and differ at the third, c before D. Null sorts
// before a string.
TEST(UtlStr, CaseHelpers) {
  char t[] = "abc-XyZ_\xE4z";
  EXPECT_EQ(kx_strupr(t), t);
  EXPECT_STREQ(t, "ABC-XYZ_\xE4Z");
  EXPECT_EQ(kx_strupr(nullptr), nullptr);
  EXPECT_EQ(kxupper('q'), 'Q');
  EXPECT_EQ(kxupper('Q'), 'Q');
  EXPECT_EQ(kxupper('{'), '{');
  EXPECT_EQ(kxupper(0xE4), 0xE4);
  EXPECT_EQ(kx_strncmp_ncs(nullptr, "abc", "ABD", 2), 0);
  EXPECT_LT(kx_strncmp_ncs(nullptr, "abc", "ABD", 3), 0);
  EXPECT_GT(kx_strncmp_ncs(nullptr, "b", "A", 5), 0);
  EXPECT_EQ(kx_strncmp_ncs(nullptr, "x", "y", 0), 0);
  EXPECT_LT(kx_strncmp_ncs(nullptr, nullptr, "y", 1), 0);
  EXPECT_GT(kx_strncmp_ncs(nullptr, "y", nullptr, 1), 0);
}

// The capacity counts the terminator: two quotes double to four characters, which fit in 5 bytes
// and not in 4. On failure an empty string is left, except that a capacity of 0 lets nothing be
// written.
TEST(UtlStr, DupChrChecksCapacity) {
  const struct {
    const char *src;
    unsigned size;
    int ret;
    const char *out;
  } cases[] = {
      {"it's", 16, 5, "it''s"}, {"''", 5, 4, "''''"}, {"''", 4, -6108, ""}, {"abc", 4, 3, "abc"},
      {"abc", 3, -6108, ""},    {"", 1, 0, ""},       {nullptr, 1, 0, ""},
  };
  for (const auto &c : cases) {
    char buf[20];
    memset(buf, 'z', sizeof buf);
    EXPECT_EQ(dup_chr(c.src, buf, c.size, '\''), c.ret) << (c.src ? c.src : "null") << c.size;
    EXPECT_STREQ(buf, c.out);
    EXPECT_EQ(buf[c.size], 'z');  // nothing beyond the capacity
  }
  EXPECT_EQ(dup_chr("a", nullptr, 4, '\''), -6108);
  char one[1] = {'q'};
  EXPECT_EQ(dup_chr("a", one, 0, '\''), -6108);
  EXPECT_EQ(one[0], 'q');
}

TEST(UtlStr, StrFromInt) {
  const struct {
    sdint4 v;
    udint4 limit;
    int ret;
    const char *text;
  } cases[] = {
      {0, 11, 0, "0"},
      {42, 2, 0, "42"},
      {42, 1, -6149, ""},
      {-7, 2, 0, "-7"},
      {-7, 1, -6149, ""},
      {2147483647, 10, 0, "2147483647"},
      {-2147483647 - 1, 11, 0, "-2147483648"},
      {-2147483647 - 1, 10, -6149, ""},
      {-2147483647 - 1, 50, 0, "-2147483648"},  // at most 11 whatever the limit
      {5, 0, -6149, ""},
  };
  for (const auto &c : cases) {
    // Eleven bytes take the longest text, -2147483648, and the twelfth shows that nothing follows
    // it.
    char buf[12];
    memset(buf, '#', sizeof buf);
    udint4 len = 99;
    EXPECT_EQ(str_from_int(c.v, c.limit, buf, &len), c.ret) << c.v << " " << c.limit;
    if (c.ret == 0) {
      EXPECT_EQ(std::string(buf, len), c.text);
      EXPECT_EQ(buf[len], '#');  // no terminator
    } else {
      EXPECT_EQ(buf[0], '#');
    }
  }
}

TEST(UtlStr, TrimAndTruncate) {
  const char *t = " \t\r\nab c \n";
  EXPECT_EQ(utl_trim_space_left(t, 10), t + 4);
  EXPECT_EQ(utl_trim_space_left(t, 3), t + 3);  // all space within the length
  EXPECT_EQ(utl_trim_space_left(t, 0), t);
  EXPECT_EQ(utl_trim_space_left(nullptr, 3), nullptr);

  const struct {
    const char *in;
    const char *out;
  } right[] = {{"ab c \t\r\n", "ab c"}, {"   ", ""}, {"x", "x"}, {" x ", " x"}};
  for (const auto &c : right) {
    std::string s(c.in);
    s.push_back('\0');
    // The second argument points at the last character, not past it.
    EXPECT_EQ(utl_trim_space_right(s.data(), s.data() + strlen(c.in) - 1), s.data());
    EXPECT_STREQ(s.c_str(), c.out) << c.in;
  }
  // Nothing is written past the last character when nothing is cut.
  char exact[2] = {'a', 'b'};
  utl_trim_space_right(exact, exact + 1);
  EXPECT_EQ(exact[1], 'b');

  const struct {
    const char *in;
    udint4 len, size;
    int ret;
    const char *out;
  } trunc[] = {
      {"  ab  cd ", 9, 16, 0, "ab  cd"}, {"  ab  cd ", 4, 16, 0, "ab"}, {"   ", 3, 1, 0, ""},
      {"  abc ", 6, 4, 0, "abc"},        {"  abc ", 6, 3, -6108, ""},   {"x", 0, 2, 0, ""},
  };
  // The length limits the input before trimming: 4 bytes of the first text are two spaces and ab.
  // The size counts the terminator, so abc fits in 4 and not in 3.
  for (const auto &c : trunc) {
    char out[20];
    memset(out, 'z', sizeof out);
    udint4 n = 77;
    EXPECT_EQ(utl_trunc_str_ex(c.in, out, c.size, c.len, &n), c.ret) << c.in << c.len;
    EXPECT_STREQ(out, c.out);
    EXPECT_EQ(n, strlen(c.out));
    EXPECT_EQ(out[c.size], 'z');
  }
  EXPECT_EQ(utl_trunc_str_ex("a", nullptr, 5, 1, nullptr), -6108);
}

TEST(UtlStr, Predicates) {
  // The result is 1 when there is no line break within the length and 0 when there is one.
  EXPECT_EQ(utl_check_line_break("ab\ncd", 5), 0);
  EXPECT_EQ(utl_check_line_break("ab\ncd", 2), 1);
  EXPECT_EQ(utl_check_line_break("", 0), 1);
  EXPECT_EQ(utl_get_chr_count("a,b,,c", 6, ','), 3u);
  EXPECT_EQ(utl_get_chr_count("a,b,,c", 2, ','), 1u);
  EXPECT_EQ(utl_get_chr_count("a\0a", 3, 'a'), 2u);

  const struct {
    const char *name;
    int ok;
  } names[] = {{"KX01", 1}, {"_x$", 1},  {"$A_9", 1},         {"9abc", 0}, {"", 0},
               {"ab-c", 0}, {"ab c", 0}, {"\xE4\xB8\xAD", 0}, {nullptr, 0}};
  for (const auto &c : names)
    EXPECT_EQ(utl_is_valid_db_or_ins_name(c.name), c.ok) << (c.name ? c.name : "null");

  const struct {
    const char *text;
    int ok;
  } nums[] = {{"", 1},  {"12", 1},    {"-12.5", 1}, {"+.5", 1}, {"1.", 1}, {"+", 0},
              {".", 0}, {"1.2.3", 0}, {"1e5", 0},   {"--1", 0}, {" 1", 0}, {nullptr, 0}};
  // An empty text passes and null does not; otherwise there must be a digit, with at most one dot
  // and one leading sign.
  for (const auto &c : nums)
    EXPECT_EQ(utl_str_is_digit_include_and_sign(c.text), c.ok) << (c.text ? c.text : "null");

  const udint2 ids[] = {3, 7, 9};
  // The first argument is the number of ids to look at, so with 2 the 9 in third place is not
  // found.
  EXPECT_EQ(utl_is_id_in(3, ids, 9), 1);
  EXPECT_EQ(utl_is_id_in(2, ids, 9), 0);
  EXPECT_EQ(utl_is_id_in(0, ids, 3), 0);
  EXPECT_EQ(utl_is_id_in(3, nullptr, 3), 0);
}

}  // namespace
