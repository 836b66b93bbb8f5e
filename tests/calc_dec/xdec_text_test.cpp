// Decimal text: the parser's table of accepted and refused texts, and the
// plain, padded, digits-only and compact scientific forms.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "calc/xdec.h"
#include "dec_support.h"

using namespace dec_test;

namespace {

// Checks decimal text in both directions: parsing into xdec under different kinds, decimal
// characters, precisions and scales, then printing in several forms. Parser rows compare the code
// first and the value only when both codes are non-negative. Printing rows also cover limits on
// the output length, where the fraction is rounded to fit. The last test joins the two directions
// by parsing random texts, printing them and parsing the result again.
struct ParseCase {
  int kind;
  std::string text;
  int rc;
  std::string want;  // plain text when rc >= 0
};

// Hands the code back through rc and returns an empty string on failure, so that x is read only
// after a successful parse.
std::string parse(const std::string &t, int kind, sdint4 *rc, char dchar = '.') {
  xdec x;
  *rc = xdec_from_char_with_nls_low(&x, t.data(), (sdint4)t.size(), dchar, kind);
  if (*rc < 0) return "";
  // An ASSERT macro needs a function returning void, so a bad record is reported here and the
  // caller continues.
  EXPECT_EQ(xdec_validate(x.value, x.len), 0) << t;
  return S(x);
}

TEST(XdecText, ParserTable) {
  CalcLen len(21);
  // The kind changes only how range errors are reported: 1e-131 is zero for kind 0 but -6102 for
  // kind 1, and kind 2 splits overflow by sign into -6164 and -6165. The limits differ by sign
  // too, since 1e125 is accepted and -1e124 is not. A 1 with 41 zeros passes, yet adding ".0"
  // gives -6122.
  const ParseCase cases[] = {
      {0, "", 109, "0"},
      {0, "   ", 109, "0"},
      {0, "0", 0, "0"},
      {0, "000", 0, "0"},
      {0, "-0", 0, "0"},
      {0, "+000", 0, "0"},
      {0, " 12.50 ", 0, "12.5"},
      {0, "-.5", 0, "-0.5"},
      {0, "5.", 0, "5"},
      {0, ".", 0, "0"},
      {0, "0-5", -6128, ""},
      {0, "-", -6128, ""},
      {0, "+", -6128, ""},
      {0, "e5", -6128, ""},
      {0, ".e5", -6128, ""},
      {0, "5e", -6128, ""},
      {0, "1.2.3", -6128, ""},
      {0, "1,5", -6128, ""},
      {0, "- 5", -6128, ""},
      {0, "1 2", -6128, ""},
      {0, "12a", -6128, ""},
      {0, "1e+", 0, "1"},
      {0, "1E2", 0, "100"},
      {0, "1e2", 0, "100"},
      {0, "0.01e4", 0, "100"},
      {0, "0e5", 0, "0"},
      {0, "1e-131", 0, "0"},
      {1, "1e-131", -6102, ""},
      {0, "1e126", -6102, ""},
      {2, "1e126", -6164, ""},
      {2, "-1e126", -6165, ""},
      {2, "1e40000", -6164, ""},
      {0, "1e40000", -6102, ""},
      {0, "1e-40000", 0, "0"},
      {1, "1e-40000", -6102, ""},
      {0, "1e125", 0, "1" + std::string(125, '0')},
      {0, "-1e124", -6102, ""},
      {0, "1.5E-3", 0, "0.0015"},
      {0, "12.3456e1", 0, "123.456"},
      {0, "1" + std::string(41, '0'), 0, "1" + std::string(41, '0')},
      {0, "1" + std::string(41, '0') + ".0", -6122, ""},
      {0, "1" + std::string(50, '0') + ".5", -6122, ""},
      {0, "1" + std::string(40, '1'), -6122, ""},
      {0, std::string(32768, '1'), -6102, ""},
      // Digits past the working length are still checked.
      {0, "1." + std::string(60, '1') + "x", -6128, ""},
  };
  for (const auto &c : cases) {
    sdint4 rc;
    std::string got = parse(c.text, c.kind, &rc);
    EXPECT_EQ(rc, c.rc) << "[" << c.text.substr(0, 60) << "] kind " << c.kind;
    // Both codes must be non-negative, or a wrong code would bring a second, meaningless failure
    // on the text.
    if (rc >= 0 && c.rc >= 0) {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
  sdint4 rc;
  EXPECT_EQ(parse("1,5", 0, &rc, ','), "1.5");
  EXPECT_EQ(rc, 0);
  xdec x;
  ASSERT_EQ(xdec_from_char(&x, " 12.50 ", 7), 0);
  // The trailing zero of 12.50 is not counted, leaving three digits with one after the point.
  EXPECT_EQ(x.ndigits, 3);
  EXPECT_EQ(x.rscale, 1);
}

TEST(XdecText, ParsedValuesKeepTheWorkingDigits) {
  // The text has 43 significant digits, more than either working length keeps. The 7 that ends
  // each expected value is a rounded-up 6, not the 7 that ends the text.
  const std::string t = "0.1" + std::string(41, '6') + "7";
  {
    CalcLen len(21);
    sdint4 rc;
    // At length 21, 40 digits remain: the 1, 38 sixes and the rounded digit.
    EXPECT_EQ(parse(t, 0, &rc), "0.1" + std::string(38, '6') + "7");
  }
  {
    CalcLen len(20);
    sdint4 rc;
    // At length 20, 38 digits remain, two fewer than above.
    EXPECT_EQ(parse(t, 0, &rc), "0.1" + std::string(36, '6') + "7");
  }
}

TEST(XdecText, ParseWithPrecisionAndScale) {
  struct Case {
    const char *text;
    int p, s, rc;
    // Precision less scale bounds the integer digits: 123.4 has three, but (4, 2) allows two. With
    // scale 129 the precision is not a count of decimal digits, as 10 keeps four of them and turns
    // 123456789 into 123500000.
    const char *want;
  } cases[] = {{"123.4", 4, 2, -6108, ""}, {"1234.5", 3, 0, -6102, ""},
               {"123.4", 3, 0, 0, "123"},  {"   ", 5, 2, 0, "0"},
               {"1.255", 4, 2, 0, "1.26"}, {"123456789", 10, 129, 0, "123500000"}};
  for (const auto &c : cases) {
    xdec out;
    sdint4 rc =
        xdec_from_char_with_len_prec(nullptr, c.text, (sdint4)strlen(c.text), c.p, c.s, '.', &out);
    EXPECT_EQ(rc, c.rc) << c.text;
    if (rc == 0) {
      EXPECT_EQ(S(out), c.want) << c.text;
    }
  }
  xdec out;
  // Blank text is reported as 109 here, where the entry above returns 0; the output is still a
  // stored zero.
  EXPECT_EQ(xdec_from_char_with_len_prec2(nullptr, "  ", 2, 5, 2, '.', &out), 109);
  EXPECT_EQ(rec(out), "80");
  // This entry tells the two directions of overflow apart by code, as kind 2 of the parser does.
  EXPECT_EQ(xdec_from_char_with_len_prec3(nullptr, "123.4", 5, 4, 2, '.', &out), -6164);
  EXPECT_EQ(xdec_from_char_with_len_prec3(nullptr, "-123.4", 6, 4, 2, '.', &out), -6165);
  EXPECT_EQ(xdec_from_char_with_len_prec3(nullptr, "12.4", 4, 4, 3, '.', &out), -6102);
  EXPECT_EQ(xdec_from_char_with_len_prec3(nullptr, "12.45", 5, 4, 1, '.', &out), 0);
  EXPECT_EQ(S(out), "12.5");
}

TEST(XdecText, CompactScientificForm) {
  struct Case {
    // The zero in "1.0E1" fits digits held in pairs: 10 and 1000 start with the pair 10 and print
    // both digits, while 100 starts with the pair 1 and prints "1E2". Likewise 0.5 is the pair 50
    // and 0.05 the pair 5. An exponent of zero is left out.
    const char *v, *want;
  } cases[] = {{"5", "5"},        {"1.5", "1.5"},         {"12", "1.2E1"},
               {"100", "1E2"},    {"123.45", "1.2345E2"}, {"0.5", "5.0E-1"},
               {"0.05", "5E-2"},  {"-12.5", "-1.25E1"},   {"10", "1.0E1"},
               {"1000", "1.0E3"}, {"-1", "-1"},           {"0", "0"},
               {"10.5", "1.05E1"}};
  for (const auto &c : cases) {
    char buf[XDEC_TO_CHAR_MAX];
    sdint4 n = -1;
    ASSERT_EQ(xdec_to_char(&(const xdec &)D(c.v), buf, sizeof buf, &n), 0);
    EXPECT_STREQ(buf, c.want) << c.v;
    EXPECT_EQ(n, (sdint4)strlen(c.want));
  }
  char small[4];
  // The full form, 1.2345E2, cannot fit in four bytes. The call fails and leaves an empty string
  // rather than a cut number, and it accepts a null length pointer.
  EXPECT_EQ(xdec_to_char(&(const xdec &)D("123.45"), small, sizeof small, nullptr), -6111);
  EXPECT_STREQ(small, "");
}

TEST(XdecText, PlainForm) {
  struct Case {
    const char *v;
    int max_len, point, rc;
    // Only the fraction may be shortened to fit. At length 5, 999.96 has room for one decimal and
    // rounds up to 1000; at length 3 the rounded 1000 no longer fits and gives -6102. An integer
    // part that is too long from the start gives -6111. The point flag adds a bare point to 5 but
    // not to 0.
    const char *want;
  } cases[] = {
      {"123.45", 50, 0, 0, "123.45"},
      {"-0.5", 50, 0, 0, "-0.5"},
      {"0.05", 50, 0, 0, "0.05"},
      {"1200", 50, 0, 0, "1200"},
      {"123.456", 5, 0, 0, "123.5"},
      {"123.456", 2, 0, -6111, ""},
      {"123.456", 3, 0, 0, "123"},
      {"999.96", 5, 0, 0, "1000"},
      {"999.96", 3, 0, -6102, ""},
      {"5", 50, 1, 0, "5."},
      {"0", 50, 1, 0, "0"},
      {"1.5", 50, 1, 0, "1.5"},
      {"0.00012", 50, 0, 0, "0.00012"},
      {"-0.123", 4, 0, 0, "-0.1"},
      {"0.996", 3, 0, 0, "1"},
  };
  for (const auto &c : cases) {
    char buf[64];
    sdint4 n = -1, frac = -1;
    sdint4 rc = xdec_to_char2_low(&(const xdec &)D(c.v), buf, c.max_len, '.', c.point, &n, &frac);
    EXPECT_EQ(rc, c.rc) << c.v << " " << c.max_len;
    if (rc == 0) {
      EXPECT_STREQ(buf, c.want) << c.v << " " << c.max_len;
      EXPECT_LE(n, c.max_len);
    }
  }
  char buf[64];
  sdint4 n;
  ASSERT_EQ(xdec_to_char3(&(const xdec &)D("5"), buf, 10, &n), 0);
  EXPECT_STREQ(buf, "5.");
  ASSERT_EQ(xdec_to_char2_with_nls(&(const xdec &)D("-1.25"), buf, 10, ',', &n), 0);
  EXPECT_STREQ(buf, "-1,25");
  // The length counts the sign and the zero before the point, matching the plain form.
  EXPECT_EQ(xdec_to_char_len(&(const xdec &)D("-0.05")), 5);
  EXPECT_EQ(xdec_to_char_len(&(const xdec &)D("123.45")), 6);
  EXPECT_EQ(xdec_to_char_len(&xdec_zero), 1);
}

TEST(XdecText, PaddedAndDigitsOnlyForms) {
  struct Case {
    const char *v;
    int max_len, p, s;
    // A nonzero precision pads the fraction to the scale, but zero stays "0". The length limit
    // cuts the padding, and a point with no digit after it is dropped as well: 2 becomes "2.0" in
    // three characters and "2" in two.
    const char *want;
  } cases[] = {{"1.5", 20, 5, 3, "1.500"}, {"2", 20, 5, 2, "2.00"},     {"-0.5", 20, 3, 2, "-0.50"},
               {"0", 20, 5, 2, "0"},       {"1.5", 20, 0, 0, "1.5"},    {"2", 3, 5, 2, "2.0"},
               {"2", 2, 5, 2, "2"},        {"1.005", 20, 5, 2, "1.01"}, {"0.004", 20, 5, 2, "0"}};
  for (const auto &c : cases) {
    char buf[64];
    sdint4 n = 0;
    ASSERT_EQ(
        xdec_to_char_with_zero(nullptr, &(const xdec &)D(c.v), buf, c.max_len, c.p, c.s, '.', &n),
        0)
        << c.v;
    EXPECT_STREQ(buf, c.want) << c.v << " (" << c.p << "," << c.s << ") " << c.max_len;
  }
  char buf[64];
  sdint4 n;
  EXPECT_EQ(xdec_to_char_with_zero(nullptr, &(const xdec &)D("123.45"), buf, 20, 4, 2, '.', &n),
            -6102);
  struct Dot {
    const char *v;
    // The scale sets how many fraction digits are written before the point is removed: 1.5 at
    // scale 3 is 1.500, hence "1500". The zero before the point stays, so 0.5 gives "050".
    int s;
    const char *want;
  } dots[] = {
      {"1.5", 3, "1500"}, {"0.5", 2, "050"}, {"-0.5", 2, "-050"}, {"12", 0, "12"}, {"0", 2, "0"}};
  for (const auto &c : dots) {
    char out[1024];
    sdint4 last = -9;
    ASSERT_EQ(xdec_to_char2_without_dot(nullptr, &(const xdec &)D(c.v), out, c.s, &last), 0) << c.v;
    EXPECT_STREQ(out, c.want) << c.v;
    // The last argument receives the index of the final character, not the length: 3 for "1500".
    EXPECT_EQ(last, (sdint4)strlen(c.want) - 1);
  }
  // The character is replaced in place, so this must be a writable array.
  char t[] = "12.5";
  num_str_replace_decimal_char(t, ',');
  EXPECT_STREQ(t, "12,5");
}

// Every printed form reads back as the same value.
TEST(XdecText, PrintedFormsReadBack) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 3000; i++) {
    char t[96];
    // Up to 38 integer and six fraction digits, with exponents from -120 to 99. Such a text can
    // exceed the working digits, so the check compares the parsed x with y rather than with the
    // text.
    snprintf(t, sizeof t, "%s%llu%llu%llu.%lluE%d", (rng() & 1) ? "-" : "",
             (unsigned long long)(rng() % 10000000000000ull),
             (unsigned long long)(rng() % 1000000000000ull),
             (unsigned long long)(rng() % 10000000000000ull),
             (unsigned long long)(rng() % 1000000ull), (int)(rng() % 220) - 120);
    sdint4 rc;
    xdec x;
    rc = xdec_from_char(&x, t, (sdint4)strlen(t));
    // Some texts fall outside the range, for example 38 digits with E99, and have no value to
    // print.
    if (rc < 0) continue;
    char buf[256];
    sdint4 n;
    ASSERT_EQ(xdec_to_char(&x, buf, sizeof buf, &n), 0);
    xdec y;
    ASSERT_EQ(xdec_from_char(&y, buf, n), 0) << buf;
    EXPECT_EQ(xdec_cmp(&x, &y), 0) << t << " -> " << buf;
    // The limit of 255 keeps one byte of buf for the terminator.
    ASSERT_EQ(xdec_to_char2(&x, buf, 255, &n), 0);
    ASSERT_EQ(xdec_from_char(&y, buf, n), 0) << buf;
    EXPECT_EQ(xdec_cmp(&x, &y), 0) << t << " -> " << buf;
  }
}

}  // namespace
