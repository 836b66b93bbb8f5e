// Text to 64-bit integers: the scanner, the trimming and truncating
// entries, the decimal path and the text-to-double scanner.
#include "calc/xdec_str2int.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <random>
#include <string>

#include "calc/calc_var.h"
#include "calc/xdec.h"

namespace {

// Runs tables of texts through the integer readers and the double scanner, comparing return code
// and value for each row. Outputs start at a marker such as 77 or 99, so an expected zero proves
// that the reader wrote it. Negative codes go with a value of zero, while positive ones such as
// 109, 114 and 101 come with a usable value. The compatibility mode and the strict-table setting
// are global, so the tests that change them run in a fixture that resets both.
struct Case {
  std::string text;
  int rc;
  sdint8 want;
};

// Fractions round half away from zero before the range check. So -9223372036854775807.5 becomes
// INT64_MIN and passes, while the same digits without the sign round to one past INT64_MAX and
// give -6102.
TEST(Str2Int64, ScannerAndDecimalPath) {
  const Case cases[] = {
      {"  -000123", 0, -123},
      {"   ", 0, 0},
      {"", -6128, 0},
      {"+", -6128, 0},
      {"-", -6128, 0},
      {"1.5", 0, 2},
      {"-1.5", 0, -2},
      {"1.45", 0, 1},
      {"2.", 0, 2},
      {"9223372036854775807", 0, INT64_MAX},
      {"9223372036854775808", -6102, 0},
      {"-9223372036854775808", 0, INT64_MIN},
      {"-9223372036854775809", -6102, 0},
      {"9223372036854775807.5", -6102, 0},
      {"-9223372036854775807.5", 0, INT64_MIN},
      {"-9223372036854775808.5", -6102, 0},
      {"12345678901234567890", -6102, 0},
      {"00000000000000000000012", 0, 12},
      {"12 ", -6128, 0},
      {"1,5", -6128, 0},
      {"1.2.3", -6128, 0},
      {"1e3", 0, 1000},
      {"1.5e1", 0, 15},
      {"2.5e0", 0, 3},
      {"1e19", -6102, 0},
      {"1e", -6128, 0},
      {"0", 0, 0},
      {"-0", 0, 0},
  };
  for (const auto &c : cases) {
    sdint8 out = 77;
    EXPECT_EQ(str2int64(c.text.data(), (sdint4)c.text.size(), &out), c.rc) << "[" << c.text << "]";
    EXPECT_EQ(out, c.rc < 0 ? 0 : c.want) << "[" << c.text << "]";
  }
  sdint8 out = 5;
  // The low-level scanner does not settle a text with an exponent: it returns 100 and zero, though
  // str2int64 reads the same "1e3" as 1000.
  EXPECT_EQ(str2int64_low("1e3", 3, '.', &out), 100);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(str2int64_low("1x", 2, '.', &out), -6128);
  EXPECT_EQ(str2int64_with_nls("3,5", 3, ',', &out), 0);
  EXPECT_EQ(out, 4);
}

// Blanks and tabs are dropped at both ends but not between digits. Text with nothing left gives
// 109, where str2int64 returns 0 for blanks and -6128 for the empty text.
TEST(Str2Int64, TrimmingEntry) {
  const Case cases[] = {{"12 ", 0, 12}, {"\t12\t", 0, 12}, {"   ", 109, 0},
                        {"", 109, 0},   {" -7 ", 0, -7},   {" 1 2 ", -6128, 0}};
  for (const auto &c : cases) {
    sdint8 out = 77;
    EXPECT_EQ(str2int64_with_blank(c.text.data(), (sdint4)c.text.size(), '.', &out), c.rc)
        << "[" << c.text << "]";
    EXPECT_EQ(out, c.rc < 0 ? 0 : c.want) << "[" << c.text << "]";
  }
  // Without the trimming entry a leading tab is refused, although leading spaces are accepted.
  sdint8 out;
  EXPECT_EQ(str2int64("\t12", 3, &out), -6128);
}

// This reader truncates, and 114 reports a nonzero fraction that was dropped: 1.55e1 is 15.5 and
// yields 15 with 114, but 2.0 yields 2 with 0. Overflow is -6164 or -6165 by sign.
TEST(Str2Int64, DirectReader) {
  struct DCase {
    std::string text;
    int rc;
    sdint8 want;
    char sign;
  } cases[] = {{"+", 0, 0, '+'},
               {"-", 0, 0, '-'},
               {"", 0, 0, '+'},
               {"  ", 0, 0, '+'},
               {"1.5", 114, 1, '+'},
               {"2.0", 0, 2, '+'},
               {"2.", 0, 2, '+'},
               {"-2.9", 114, -2, '-'},
               {"9223372036854775808", -6164, 0, '+'},
               {"-9223372036854775809", -6165, 0, '-'},
               {"-9223372036854775808", 0, INT64_MIN, '-'},
               {"123456789012345678901", -6164, 0, '+'},
               {"1.5e1", 0, 15, '+'},
               {"1.55e1", 114, 15, '+'},
               {"-1e30", -6165, 0, '-'},
               {"1a", -6128, 0, '+'}};
  for (const auto &c : cases) {
    sdint8 out = 77;
    // The sign is expected even on failure and for a bare "-", so it starts at a value that no row
    // expects.
    char sign = 0;
    EXPECT_EQ(str2int64_directly(c.text.data(), (sdint4)c.text.size(), '.', &out, &sign), c.rc)
        << c.text;
    EXPECT_EQ(out, c.rc < 0 ? 0 : c.want) << c.text;
    EXPECT_EQ(sign, c.sign) << c.text;
  }
}

class CompatMode : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = global_calc_var.compatible_mode; }
  // The mode returns to its saved value, but the strict setting goes to a fixed 2, whatever it was
  // before the test.
  void TearDown() override {
    global_calc_var.compatible_mode = saved_;
    xdec_seam_set_my_strict_tables(2);
  }
  sdint4 saved_;
};

TEST_F(CompatMode, EmptyTextAndTheMySqlCastRule) {
  struct MCase {
    int mode, strict;
    const char *text;
    int code;
    sdint8 want;
  } cases[] = {{0, 2, "", 109, 0},    {3, 2, "", 0, 0},        {4, 2, "", 0, 0},
               {2, 2, "   ", 109, 0}, {0, 2, "abc", -6128, 0}, {4, 2, "abc", -6128, 0},
               {4, 0, "abc", 0, 0},   {4, 0, "1e30", 0, 0},    {0, 2, "1e30", -6102, 0},
               {0, 2, "2.5", 0, 3}};
  for (const auto &c : cases) {
    // Both globals are set for every row, since the previous row's values would otherwise still
    // apply.
    global_calc_var.compatible_mode = c.mode;
    xdec_seam_set_my_strict_tables(c.strict);
    sdint4 code = 99;
    sdint8 v = nstr_to_lint64(c.text, (sdint4)strlen(c.text), &code);
    EXPECT_EQ(code, c.code) << c.text << " mode " << c.mode;
    EXPECT_EQ(v, c.want) << c.text;
  }
  // Mode 4 with strictness 0 also turns unreadable text into a plain zero in the direct reader.
  global_calc_var.compatible_mode = 4;
  xdec_seam_set_my_strict_tables(0);
  sdint8 out = 5;
  char sign;
  EXPECT_EQ(str2int64_directly("x1", 2, '.', &out, &sign), 0);
  EXPECT_EQ(out, 0);
}

TEST(Str2Int64, ComparisonReader) {
  struct CCase {
    const char *text;
    int code;
    sdint8 want;
  } cases[] = {{"2.5", 101, 3}, {"2.0", 0, 2}, {"-7", 0, -7}, {"abc", -6128, 0}, {"1e2", 0, 100}};
  // Code 101 tells a comparison that the value was rounded: 2.5 gives 3 with 101, while 2.0 gives
  // 2 with 0.
  for (const auto &c : cases) {
    sdint4 code = 99;
    EXPECT_EQ(nstr_to_lint64_for_cmp(c.text, (sdint4)strlen(c.text), '.', &code), c.want) << c.text;
    EXPECT_EQ(code, c.code) << c.text;
  }
}

TEST(Str2Int64, AgreesWithFromCharsOnIntegers) {
  std::mt19937_64 rng(4);
  for (int i = 0; i < 20000; i++) {
    // Shifting by 0 to 62 bits spreads the magnitudes over all lengths; a shift of 60 leaves only
    // -8 to 7.
    sdint8 n = (sdint8)rng() >> (rng() % 63);
    char t[32];
    auto r = std::to_chars(t, t + sizeof t, n);
    sdint8 out;
    ASSERT_EQ(str2int64(t, (sdint4)(r.ptr - t), &out), 0) << t;
    ASSERT_EQ(out, n);
  }
}

TEST(Str2Int64, DoubleScanner) {
  struct DCase {
    std::string text;
    int rc;
    double want;
  } cases[] = {{"1.5E2", 0, 150},
               {"1E", 0, 1},
               {"1 2", -6128, 0},
               {std::string("  \0", 3), 109, 0},
               {"-2.5", 0, -2.5},
               {"1e-2", 0, 0.01},
               {"1.2.3", -6128, 0},
               {"1e1.5", -6128, 0},
               {"1e1001", -6128, 0},
               {"1eE2", -6128, 0},
               {"1-2", -6128, 0},
               {"12  ", 0, 12},
               {"0.1", 0, 0.1},
               {"1" + std::string(400, '0'), -6102, 0},
               {"9e999", -6102, 0},
               {"1e-999", 0, 0},
               {"", 109, 0},
               {"1" + std::string(850, '0') + "1e-851", 0, 1}};  // digits past 800 fold into one
  for (const auto &c : cases) {
    double out = 99;
    EXPECT_EQ(nstr_to_digit(c.text.data(), (sdint4)c.text.size(), &out), c.rc)
        << c.text.substr(0, 20);
    // Exact equality is intended: 0.1 must come out as the same double as the literal.
    EXPECT_EQ(out, c.want) << c.text.substr(0, 20);
  }
}

}  // namespace
