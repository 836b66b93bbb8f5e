// Decimal conversions to and from integers, scaled integers, doubles,
// floats, intervals, binary entry forms and the extended sequence form.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "calc/calc_var.h"
#include "calc/xdec.h"
#include "calc/xdec_iv.h"
#include "dec_support.h"

using namespace dec_test;

namespace {

// Checks that decimals convert to and from other types with the right value and return code. The
// table tests build a decimal from text with D, make one conversion and look at the result only
// when the code says there is one. The double and float tests compare two routes to the same
// record, a direct call against printf text or against a two-step conversion, with record_bytes
// turning code and record into one string. Tests that change the conversion settings use the
// XdecConvSettings fixture, which puts the old values back.
TEST(XdecConv, ToInt64RoundsHalfAwayFromZero) {
  // Rounding comes before the range check. 9223372036854775807.4 rounds down to INT64_MAX and
  // fits, while .5 rounds up to 2^63 and gives -6102. -9223372036854775807.5 rounds away from zero
  // to INT64_MIN, which still fits.
  struct Case {
    const char *v;
    int rc;
    sdint8 want;
  } cases[] = {{"2.5", 0, 3},
               {"-2.5", 0, -3},
               {"0.49", 0, 0},
               {"-0.5", 0, -1},
               {"0.5", 0, 1},
               {"0.05", 0, 0},
               {"9223372036854775807.4", 0, INT64_MAX},
               {"9223372036854775807.5", -6102, 0},
               {"-9223372036854775808.4", 0, INT64_MIN},
               {"-9223372036854775808.5", -6102, 0},
               {"-9223372036854775807.5", 0, INT64_MIN},
               {"1000000000000000000.5", 0, 1000000000000000001LL},
               {"1E19", -6102, 0},
               {"123456789012345678", 0, 123456789012345678LL},
               {"0", 0, 0}};
  for (const auto &c : cases) {
    sdint8 out = 0;
    // The cast to a const reference makes D's temporary addressable. It lives until the end of the
    // full expression, so the pointer serves this one call.
    EXPECT_EQ(xdec_get_int64(&(const xdec &)D(c.v), &out), c.rc) << c.v;
    if (c.rc == 0) {
      EXPECT_EQ(out, c.want) << c.v;
    }
  }
  sdint4 i32;
  EXPECT_EQ(xdec_get_int(&(const xdec &)D("2147483647.5"), &i32), -6102);
  EXPECT_EQ(xdec_get_int(&(const xdec &)D("-2147483648.4"), &i32), 0);
  EXPECT_EQ(i32, INT32_MIN);
}

// This conversion drops the fraction instead of rounding, and the positive code 114 reports the
// loss while still delivering a value, hence the test for rc >= 0. The sign character is checked
// on errors too. It carries what the integer cannot: -0.5 gives 0 with '-'.
TEST(XdecConv, TruncatingAndUnsigned) {
  struct Case {
    const char *v;
    int rc;
    sdint8 want;
    char sign;
  } cases[] = {{"2.9", 114, 2, '+'},
               {"-0.5", 114, 0, '-'},
               {"2.0", 0, 2, '+'},
               {"9223372036854775808", -6164, 0, '+'},
               {"-9223372036854775809", -6165, 0, '-'},
               {"-9223372036854775808", 0, INT64_MIN, '-'},
               {"9223372036854775807.9", 114, INT64_MAX, '+'},
               {"1E20", -6164, 0, '+'},
               {"0", 0, 0, '+'}};
  for (const auto &c : cases) {
    sdint8 out = 0;
    char sc = 0;
    EXPECT_EQ(xdec_get_int64_directly(&(const xdec &)D(c.v), &out, &sc), c.rc) << c.v;
    if (c.rc >= 0) {
      EXPECT_EQ(out, c.want) << c.v;
    }
    EXPECT_EQ(sc, c.sign) << c.v;
  }
  // The unsigned form rounds again: 18446744073709551614.5 becomes UINT64_MAX, and one unit more
  // overflows. A negative value gets the same -6102.
  struct UCase {
    const char *v;
    int rc;
    udint8 want;
  } ucases[] = {{"18446744073709551615", 0, UINT64_MAX},
                {"18446744073709551615.5", -6102, 0},
                {"18446744073709551614.5", 0, UINT64_MAX},
                {"1E20", -6102, 0},
                {"-1", -6102, 0},
                {"0", 0, 0},
                {"2.5", 0, 3}};
  for (const auto &c : ucases) {
    udint8 out = 0;
    EXPECT_EQ(xdec_get_ulint64(&(const xdec &)D(c.v), &out), c.rc) << c.v;
    if (c.rc == 0) {
      EXPECT_EQ(out, c.want) << c.v;
    }
  }
}

TEST(XdecConv, ScaledIntegers) {
  // The result is the value times 10^s, rounded, and p limits its digits after rounding. 99.994 at
  // (4,2) gives 9999, but 99.996 rounds to 10000, which has five digits and is refused.
  struct Case {
    const char *v;
    int p, s, rc;
    sdint8 want;
  } cases[] = {{"123.456", 6, 2, 0, 12346}, {"123.456", 4, 2, -6102, 0}, {"99.996", 4, 2, -6102, 0},
               {"1.5", 5, 3, 0, 1500},      {"-1.5", 5, 3, 0, -1500},    {"0", 5, 2, 0, 0},
               {"99.994", 4, 2, 0, 9999},   {"0.005", 3, 2, 0, 1}};
  for (const auto &c : cases) {
    sdint8 out = 0;
    EXPECT_EQ(xdec_get_dec_int64(&(const xdec &)D(c.v), c.p, c.s, &out), c.rc) << c.v;
    if (c.rc == 0) {
      EXPECT_EQ(out, c.want) << c.v;
    }
  }
  sdint4 o32;
  // At scale 2 the integer would be 3000000050. That is well within 19 digits but above INT32_MAX,
  // so the width of the output type is a limit of its own.
  EXPECT_EQ(xdec_get_dec_int(&(const xdec &)D("30000000.5"), 19, 2, &o32), -6102);
  // The reverse divides by 10^s. Odd and even scales split the digits differently into base-100
  // pairs, and zeros at the end go away: -100 at scale 2 is -1.
  struct From {
    sdint8 n;
    int s;
    const char *want;
  } from[] = {{INT64_MIN, 0, "-9223372036854775808"},
              {5, 3, "0.005"},
              {12345, 1, "1234.5"},
              {12345, 2, "123.45"},
              {-100, 2, "-1"},
              {0, 4, "0"}};
  for (const auto &c : from) {
    xdec x;
    ASSERT_EQ(xdec_from_dec_int64(&x, c.n, c.s), 0);
    EXPECT_EQ(S(x), c.want);
    EXPECT_EQ(xdec_validate(x.value, x.len), 0);
  }
  xdec x;
  ASSERT_EQ(xdec_from_dec_int(&x, -7, 1), 0);
  EXPECT_EQ(S(x), "-0.7");
}

TEST(XdecConv, FromIntegers) {
  xdec x;
  // Five digits exceed the limit of four, yet the record still holds the unrounded 12345 after the
  // error. INT64_MIN has 19 digits, so 18 is too few, while 255 lets it through.
  EXPECT_EQ(xdec_from_int64(&x, 12345, 4), -6149);
  EXPECT_EQ(S(x), "12345");
  EXPECT_EQ(xdec_from_int64(&x, INT64_MIN, 18), -6149);
  EXPECT_EQ(xdec_from_int64(&x, INT64_MIN, 255), 0);
  // A negative stores each base-100 pair as 101 minus the pair: 9 becomes 0x5C and 22 becomes
  // 0x4F. The first byte is 0x3E less the weight 9, and 0x66 ends the record.
  EXPECT_EQ(rec(x), "35 5C 4F 44 1D 62 21 2F 18 2B 5D 66");
  EXPECT_EQ(xdec_from_ulint64(&x, UINT64_MAX), 0);
  EXPECT_EQ(rec(x), "CA 13 2D 44 2D 08 26 0A 38 11 10");
  // With scale 129 a precision of 10 keeps four significant digits, so 123456789 is rounded to
  // 123500000 without an error.
  EXPECT_EQ(xdec_from_int64_with_len_prec(123456789, 10, 129, &x), 0);
  EXPECT_EQ(S(x), "123500000");
  // Precision 5 with scale 1 leaves four digits before the point, one too few for 12345. Precision
  // 12 leaves eleven, just enough for the next value.
  EXPECT_EQ(xdec_from_int64_with_len_prec(12345, 5, 1, &x), -6149);
  EXPECT_EQ(xdec_from_int64_with_len_prec(12345678901LL, 12, 1, &x), 0);
  std::mt19937_64 rng(9);
  for (int i = 0; i < 5000; i++) {
    sdint8 n = (sdint8)rng();
    ASSERT_EQ(xdec_from_int64(&x, n, 255), 0);
    sdint8 back;
    ASSERT_EQ(xdec_get_int64(&x, &back), 0);
    ASSERT_EQ(back, n);
    udint8 u = rng();
    ASSERT_EQ(xdec_from_ulint64(&x, u), 0);
    udint8 ub;
    ASSERT_EQ(xdec_get_ulint64(&x, &ub), 0);
    ASSERT_EQ(ub, u);
  }
}

// Both settings are process-wide, so a test that left them changed would alter the results of
// later ones. GoogleTest runs TearDown after a failed ASSERT as well, which is why the restore is
// here and not at the end of each test.
class XdecConvSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    mask_ = global_calc_var.double_to_dec_mask;
    mode_ = global_calc_var.xdec2double_mode;
  }
  void TearDown() override {
    calc_dll_set_double_to_dec_mask(mask_);
    calc_dll_set_xdec2double_mode(mode_);
  }
  sdint4 mask_, mode_;
};

TEST_F(XdecConvSettings, DoublesToDecimalsByMask) {
  // The mask decides how many digits survive. For 123456789012345678.0 mask 0 keeps 15 digits,
  // mask 1 keeps 16 at this size, and mask 2 keeps the 17 needed to read the same double back. NaN
  // becomes 0 with code 0, whereas either infinity is an error.
  struct Case {
    int mask;
    double d;
    int rc;
    const char *want;
  } cases[] = {{1, 0.1, 0, "0.1"},
               {1, 1e20, 0, "100000000000000000000"},
               {1, 0.0, 0, "0"},
               {1, 1e-5, 0, "0.00001"},
               {1, 1.0 / 3, 0, "0.333333333333333"},
               {1, 123456789012345678.0, 0, "123456789012345700"},
               {0, 123456789012345678.0, 0, "123456789012346000"},
               {2, 123456789012345678.0, 0, "123456789012345680"},
               {2, 0.30000000000000004, 0, "0.30000000000000004"},
               {1, 0.30000000000000004, 0, "0.3"},
               {1, std::nan(""), 0, "0"},
               {1, HUGE_VAL, -6128, ""},
               {2, -HUGE_VAL, -6128, ""}};
  for (const auto &c : cases) {
    calc_dll_set_double_to_dec_mask(c.mask);
    xdec x;
    EXPECT_EQ(xdec_from_double(nullptr, &x, c.d), c.rc) << c.d << " mask " << c.mask;
    if (c.rc == 0) {
      EXPECT_EQ(S(x), c.want) << c.d << " mask " << c.mask;
    }
  }
  // 0.1f is not exactly 0.1: the nine digits of mask 1 show the difference, the six of mask 0 hide
  // it.
  struct FCase {
    int mask;
    float f;
    const char *want;
  } fcases[] = {{0, 0.1f, "0.1"}, {1, 0.1f, "0.100000001"}, {2, 0.1f, "0.1"}};
  for (const auto &c : fcases) {
    calc_dll_set_double_to_dec_mask(c.mask);
    xdec x;
    ASSERT_EQ(xdec_from_float(nullptr, &x, c.f), 0);
    EXPECT_EQ(S(x), c.want) << c.mask;
  }
  calc_dll_set_double_to_dec_mask(1);
  xdec x;
  // 123.46 needs three digits before the point, which DEC(5,2) has and DEC(4,2) lacks. Expect
  // different codes for too many such digits: -6149 here, -6102 for 1234.5 in DEC(3,0).
  EXPECT_EQ(xdec_from_double_with_len_prec(nullptr, 5, 2, &x, 123.456), 0);
  EXPECT_EQ(S(x), "123.46");
  EXPECT_EQ(xdec_from_double_with_len_prec(nullptr, 4, 2, &x, 123.456), -6149);
  EXPECT_EQ(xdec_from_double_with_len_prec(nullptr, 3, 0, &x, 1234.5), -6102);
  EXPECT_EQ(xdec_from_float_with_len_prec(nullptr, 10, 129, &x, 123456.0f), 0);
  EXPECT_EQ(S(x), "123500");
  EXPECT_EQ(xdec_from_xdec_with_len_prec(nullptr, &(const xdec &)D("1.25"), 3, 1, &x), 0);
  EXPECT_EQ(S(x), "1.3");
  EXPECT_EQ(xdec_from_xdec_with_len_prec(nullptr, &(const xdec &)D("123.4"), 4, 2, &x), -6149);
}

// Doubles and floats reach the record without their text; the record must be
// the one the text of "%.15g" / "%.15e" (floats "%.6g" / "%.8e") gives,
// printf's half-even rounding of the exact binary value included.
std::string record_bytes(const xdec &x, sdint4 rc) {
  std::string r = std::to_string(rc) + ":" + std::to_string(x.sign) + "," +
                  std::to_string(x.ndigits) + "," + std::to_string(x.rscale) + "," +
                  std::to_string(x.weight) + ",";
  r.append((const char *)x.value, x.len);
  return r;
}

// Gives the reference result: printf rounds the exact binary value and xdec_from_char parses that
// text. With the formats used here the text stays far below 64 characters.
std::string by_text(const char *fmt, double d) {
  char t[64];
  const int n = snprintf(t, sizeof t, fmt, d);
  xdec x;
  const sdint4 rc = xdec_from_char(&x, t, n);
  return record_bytes(x, rc);
}

TEST_F(XdecConvSettings, DoublesAgreeWithTheirTextRoute) {
  std::mt19937_64 rng(20261228);
  // The first two values are exact ties at the 15th digit. Half-even sends 1000000000000005 down
  // to 1.00000000000000e15 and 1000000000000015 up to 1.00000000000002e15, so rounding halves
  // upward would fail on the first.
  std::vector<double> vals = {1000000000000005.0,
                              1000000000000015.0,
                              0.5,
                              2.5,
                              1e-8,
                              1e-4,
                              9.99999999999999e-5,
                              1e15,
                              999999999999999.5,
                              9999999999999995.0,
                              1e38,
                              9.999999999999999e37,
                              1e-9,
                              123456789012345678.0,
                              0.1,
                              1.0 / 3,
                              2.0 / 3,
                              0.30000000000000004,
                              4503599627370497.5,
                              9007199254740993.0,
                              1e22,
                              1e23,
                              5e-324,
                              2.2250738585072014e-308,
                              1.7976931348623157e308};
  // Takes the powers from 1e-12 to 1e27 with the double on either side, where rounding may carry
  // into one more digit.
  for (int k = 0; k < 40; k++) {
    vals.push_back(std::pow(10.0, k - 12));
    vals.push_back(std::nextafter(std::pow(10.0, k - 12), 0.0));
    vals.push_back(std::nextafter(std::pow(10.0, k - 12), 1e300));
  }
  // ZQL_DOUBLE_VECTORS=5000000 gives the 10^7 of a release check.
  const char *env = getenv("ZQL_DOUBLE_VECTORS");
  // The count applies to each of the two loops below, so the default adds 200000 values. Text
  // without a leading number makes atoi return 0 and leaves the fixed values only.
  const int random_bits = env != nullptr ? atoi(env) : 100000, decimal_like = random_bits;
  for (int i = 0; i < random_bits; i++) {
    // Copying random bits into a double spreads the values over the whole exponent range,
    // subnormals and NaN included.
    udint8 b = rng();
    double d;
    memcpy(&d, &b, sizeof d);
    vals.push_back(d);
  }
  for (int i = 0; i < decimal_like; i++) {
    // Values an application binds: a few digits and a scale.
    const double v = (double)(sdint8)(rng() % 100000000000ULL) - 5e10;
    vals.push_back(v / std::pow(10.0, (double)(rng() % 12)));
  }
  // Mask 2 is left out because its digit count varies with the value, which no single printf
  // precision reproduces.
  for (int mask = 0; mask < 2; mask++) {
    calc_dll_set_double_to_dec_mask(mask);
    int wrong = 0;
    for (double d : vals) {
      if (std::isnan(d) || d == 0) continue;
      const double a = std::fabs(d);
      // Mask 1 takes 16 digits from 1e15 up and below 1e-4, and 15 digits between. Mask 0 takes 15
      // throughout. Moving either bound picks the wrong reference at the edges.
      const char *fmt = mask == 1 && (a >= 1e15 || a < 1e-4) ? "%.15e" : "%.15g";
      xdec x;
      const sdint4 rc = xdec_from_double(nullptr, &x, d);
      // The && raises the counter only on a mismatch. The first five are printed, but all are
      // counted for the check after the loop.
      if (record_bytes(x, rc) != by_text(fmt, d) && ++wrong <= 5)
        ADD_FAILURE() << "mask " << mask << " " << std::hexfloat << d;
    }
    EXPECT_EQ(wrong, 0) << "mask " << mask;
    int fwrong = 0;
    for (size_t i = 0; i < vals.size(); i += 3) {
      // Narrowing can turn a large double into infinity and a tiny one into zero, so these tests
      // must look at f and not at the double.
      const float f = (float)vals[i];
      if (std::isnan(f) || f == 0 || std::isinf(f)) continue;
      xdec x;
      const sdint4 rc = xdec_from_float(nullptr, &x, f);
      if (record_bytes(x, rc) != by_text(mask == 0 ? "%.6g" : "%.8e", (double)f) && ++fwrong <= 5)
        ADD_FAILURE() << "float mask " << mask << " " << std::hexfloat << f;
    }
    EXPECT_EQ(fwrong, 0) << "float mask " << mask;
  }
}

// A DOUBLE (or FLOAT) bound to a DEC(p,s) column rounds its digits to the
// scale in one pass; the record and code must be those of the general route,
// the decimal first and the column's checks after it (on an error the record
// keeps the unrounded value).
TEST_F(XdecConvSettings, DoublesFitTheirColumnAsTheGeneralRoute) {
  // Precision 0 is included because it sets no digit limit in the format check. DEC(2,4) has a
  // scale above its precision, and DEC(38,38) has no digit before the point.
  struct Col {
    sdint4 prec, scale;
  } cols[] = {{18, 4}, {0, 0}, {0, 2}, {10, 2},  {5, 5},   {2, 4}, {38, 0},  {15, 0},
              {18, 0}, {3, 0}, {1, 0}, {38, 38}, {20, 10}, {8, 4}, {38, 19}, {4, 1}};
  // Several values carry into a new digit when rounded. 9999.99995 at scale 4 becomes 10000, which
  // no longer fits the four places DEC(8,4) has before the point.
  std::vector<double> vals = {0.00005,
                              1.00005,
                              2.00015,
                              -0.00005,
                              0.00004999,
                              9999.99995,
                              -9999.99995,
                              99999999999999.99,
                              99999999999999.99995,
                              1e14,
                              1e13,
                              0.5,
                              1.5,
                              2.5,
                              -2.5,
                              0.05,
                              9.5,
                              99.95,
                              999.5,
                              0.1,
                              1.0 / 3,
                              -2.0 / 3,
                              123468.5956,
                              1e-8,
                              1e-9,
                              1e38,
                              9.999999999999999e37,
                              1e15,
                              999999999999999.5,
                              5e-324,
                              1.7976931348623157e308};
  for (int k = 0; k < 44; k++) {
    const double t = std::pow(10.0, k - 14);
    for (double v :
         {t, std::nextafter(t, 0.0), std::nextafter(t, 1e300), -t, 0.5 * t, 9.5 * t, 9.99995 * t})
      vals.push_back(v);
  }
  std::mt19937_64 rng(52);
  const char *env = getenv("ZQL_DOUBLE_VECTORS");
  const int n = env != nullptr ? atoi(env) : 4000;
  for (int i = 0; i < n; i++) {
    udint8 b = rng();
    double d;
    memcpy(&d, &b, sizeof d);
    vals.push_back(d);
    const double v = (double)(sdint8)(rng() % 100000000000ULL) - 5e10;
    vals.push_back(v / std::pow(10.0, (double)(rng() % 16)));
    vals.push_back((double)(i % 1000000) * 1.0001 + 0.25);
  }
  for (int mask = 0; mask < 3; mask++) {
    calc_dll_set_double_to_dec_mask(mask);
    // Counts the codes of the double calls for one mask over all columns. operator[] yields 0 for
    // a code not seen, so the checks at the end fail if the inputs stop reaching an outcome.
    std::map<sdint4, int> codes;
    for (const Col &c : cols) {
      int wrong = 0;
      for (size_t i = 0; i < vals.size(); i++) {
        const double d = vals[i];
        xdec got, want;
        const sdint4 rc = xdec_from_double_with_len_prec(nullptr, c.prec, c.scale, &got, d);
        sdint4 wrc = xdec_from_double(nullptr, &want, d);
        // The column step works in place and is skipped after a failure, so want then keeps what
        // the first step left and is compared in that state.
        if (wrc >= 0) wrc = xdec_from_xdec_with_len_prec(nullptr, &want, c.prec, c.scale, &want);
        codes[rc]++;
        if (record_bytes(got, rc) != record_bytes(want, wrc) && ++wrong <= 5)
          ADD_FAILURE() << "mask " << mask << " DEC(" << c.prec << "," << c.scale << ") "
                        << std::hexfloat << d;
        if (i % 3 != 0) continue;
        const float f = (float)d;
        const sdint4 frc = xdec_from_float_with_len_prec(nullptr, c.prec, c.scale, &got, f);
        sdint4 fwrc = xdec_from_float(nullptr, &want, f);
        if (fwrc >= 0) fwrc = xdec_from_xdec_with_len_prec(nullptr, &want, c.prec, c.scale, &want);
        if (record_bytes(got, frc) != record_bytes(want, fwrc) && ++wrong <= 5)
          ADD_FAILURE() << "float mask " << mask << " DEC(" << c.prec << "," << c.scale << ") "
                        << std::hexfloat << f;
      }
      EXPECT_EQ(wrong, 0) << "mask " << mask << " DEC(" << c.prec << "," << c.scale << ")";
    }
    // The edge values reach every outcome of the column.
    EXPECT_GT(codes[0], 0);
    EXPECT_GT(codes[XDEC_RC_DATA_LOSE], 0);
    EXPECT_GT(codes[XDEC_RC_OVERFLOW], 0);
  }
}

// The column's call decides most values from one product in doubles and
// leaves those too close to a rounding boundary to the exact digits. The
// values here sit on and beside every boundary of the two roundings: the
// column's half, the 15th digit's tie, the tie that lands on the column's
// half (a fraction of 0.4999...95 rounds up), powers of ten, and the ends
// of the range the product takes; each is compared with the general route
// and, where that formats text, with the text's decimal.
std::vector<double> near_boundaries(int scale, std::mt19937_64 &rng) {
  std::vector<double> out;
  // Adds v and three neighbours on each side, seven values in all. It expects v to be positive,
  // and the negatives are made at the end.
  auto around = [&](double v) {
    double lo = v, hi = v;
    out.push_back(v);
    for (int i = 0; i < 3; i++) {
      lo = std::nextafter(lo, 0.0);
      hi = std::nextafter(hi, 1e300);
      out.push_back(lo);
      out.push_back(hi);
    }
  };
  // strtod gives the double nearest to the text, while scaling by a power of ten in doubles could
  // add an error and miss the boundary.
  auto from_text = [](const std::string &t) { return strtod(t.c_str(), nullptr); };
  for (int i = 0; i < 40; i++) {
    // n with 1 to 14 digits before the column's last place.
    const int nd = 1 + (int)(rng() % 14);
    // low ends as 10^(nd-1), so n has exactly nd digits: for nd = 3 it lies between 100 and 999.
    udint8 low = 1;
    for (int k = 1; k < nd; k++) low *= 10;
    const udint8 n = low + rng() % (9 * low);
    // With n = 123 and scale 2 the text is 1235e-3, that is 1.235, halfway between 1.23 and 1.24.
    const std::string ns = std::to_string(n), e = "e-" + std::to_string(scale + 1);
    around(from_text(ns + "5" + e));  // the column's half
    // n.4999...95, sixteen digits: its 15-digit text is n.5000...
    if (nd < 15)
      around(from_text(ns + "4" + std::string(14 - nd, '9') + "5e-" +
                       std::to_string(scale + 16 - nd)));
    // Below one unit of the scale, where the half's own error counts:
    // 0.4999...95 (15 nines) and 0.5 units.
    if (i < 3) {
      // The last digit is 3, 5 or 7 as i runs from 0 to 2. At scale 2 the first text equals
      // 0.0049999999999999993.
      around(from_text("4999999999999999" + std::string(1, (char)('3' + 2 * i)) + "e-" +
                       std::to_string(scale + 17)));
      around(from_text("5e-" + std::to_string(scale + 1)));
    }
    // A tie at the 15th digit anywhere.
    const udint8 m = 100000000000000ULL + rng() % 900000000000000ULL;
    // m has 15 digits, so the appended 5 is the sixteenth and makes the tie. The exponent spreads
    // these values from 1e-9 to just under 1e21.
    around(from_text(std::to_string(m) + "5e" + std::to_string((int)(rng() % 30) - 24)));
  }
  for (int j = -9; j <= 16; j++) {
    around(from_text("1e" + std::to_string(j)));
    // This is 0.9999999999999995 times 10^j, where rounding to 15 digits can carry into the next
    // power of ten.
    around(from_text("9999999999999995e" + std::to_string(j - 16)));
  }
  for (double v : {1e-8, 1e15, 9007199254740992.0, 9007199254740991.0, 4503599627370496.5, 0.5,
                   5e-324, 2.2250738585072014e-308, 1e-310})
    around(v);
  for (int i = 0; i < 40; i++) out.push_back((double)(rng() >> 11));  // integers up to 2^53
  out.push_back(0.0);
  out.push_back(-0.0);
  // The size is fixed first because the loop appends to the same vector; testing out.size()
  // instead would never end.
  const size_t n = out.size();
  for (size_t i = 0; i < n; i++) out.push_back(-out[i]);
  return out;
}

TEST_F(XdecConvSettings, DoublesNearRoundingBoundariesFitAsTheExactDigits) {
  struct Col {
    sdint4 prec, scale;
  } cols[] = {{18, 4}, {10, 2},  {0, 2}, {15, 0}, {0, 0},  {20, 6},  {12, 6},
              {16, 9}, {38, 22}, {6, 6}, {3, 0},  {19, 3}, {38, 14}, {8, 1}};
  std::mt19937_64 rng(5252);
  std::map<int, std::vector<double>> by_scale;
  // The boundaries depend on the scale alone, so columns such as DEC(15,0) and DEC(3,0) share one
  // list.
  for (const Col &c : cols)
    if (!by_scale.count(c.scale)) by_scale[c.scale] = near_boundaries(c.scale, rng);
  for (int mask = 0; mask < 3; mask++) {
    calc_dll_set_double_to_dec_mask(mask);
    for (const Col &c : cols) {
      int wrong = 0;
      for (double d : by_scale[c.scale]) {
        xdec got, want;
        const sdint4 rc = xdec_from_double_with_len_prec(nullptr, c.prec, c.scale, &got, d);
        sdint4 wrc = xdec_from_double(nullptr, &want, d);
        if (wrc >= 0) wrc = xdec_from_xdec_with_len_prec(nullptr, &want, c.prec, c.scale, &want);
        const std::string ref = record_bytes(want, wrc);
        const double a = std::fabs(d);
        // For masks 0 and 1 printf can produce the same digits, so a third route checks the
        // reference itself. Without it, an error shared by both decimal routes would pass unseen.
        if (mask < 2 && d != 0 && a < 1e300) {
          // The same from the text the digits stand for.
          char t[64];
          xdec tx;
          snprintf(t, sizeof t, mask == 1 && (a >= 1e15 || a < 1e-4) ? "%.15e" : "%.15g", d);
          sdint4 trc = xdec_from_char(&tx, t, (sdint4)strlen(t));
          if (trc >= 0) trc = xdec_from_xdec_with_len_prec(nullptr, &tx, c.prec, c.scale, &tx);
          EXPECT_EQ(record_bytes(tx, trc), ref) << t;
        }
        if (record_bytes(got, rc) != ref && ++wrong <= 5)
          ADD_FAILURE() << "mask " << mask << " DEC(" << c.prec << "," << c.scale << ") "
                        << std::hexfloat << d << std::defaultfloat << " " << d;
        // Zeros and infinities may stay in here, unlike in the text comparison, since both routes
        // start from the same float and must agree on the code too.
        const float f = (float)d;
        const sdint4 frc = xdec_from_float_with_len_prec(nullptr, c.prec, c.scale, &got, f);
        sdint4 fwrc = xdec_from_float(nullptr, &want, f);
        if (fwrc >= 0) fwrc = xdec_from_xdec_with_len_prec(nullptr, &want, c.prec, c.scale, &want);
        if (record_bytes(got, frc) != record_bytes(want, fwrc) && ++wrong <= 5)
          ADD_FAILURE() << "float mask " << mask << " DEC(" << c.prec << "," << c.scale << ") "
                        << std::hexfloat << f;
      }
      EXPECT_EQ(wrong, 0) << "mask " << mask << " DEC(" << c.prec << "," << c.scale << ")";
    }
  }
}

TEST_F(XdecConvSettings, DecimalsToDoubles) {
  std::mt19937_64 rng(13);
  // Mode 1 must return the nearest double exactly, while mode 0 is allowed a relative error of
  // 1e-14.
  for (int mode : {1, 0}) {
    calc_dll_set_xdec2double_mode(mode);
    for (int i = 0; i < 3000; i++) {
      char t[64];
      int n = snprintf(t, sizeof t, "%s%llu.%lluE%d", (rng() & 1) ? "-" : "",
                       (unsigned long long)(rng() % 1000000000000ull),
                       (unsigned long long)(rng() % 1000000ull), (int)(rng() % 200) - 100);
      xdec x = D(t);
      // Starts at a value other than 0, so a call that did not set the code would fail the check.
      sdint4 code = 9;
      double v = xdec_get_double(nullptr, &x, &code, 1);
      EXPECT_EQ(code, 0);
      double r;
      std::from_chars(t + (t[0] == '-'), t + n, r);
      if (t[0] == '-') r = -r;
      if (mode == 1)
        ASSERT_EQ(v, r) << t;  // correctly rounded through text
      else
        ASSERT_NEAR(v, r, std::fabs(r) * 1e-14) << t;
    }
  }
  // The loop ends with mode 0 set. Both values below are exact in binary and can be compared for
  // equality.
  calc_dll_set_xdec2double_mode(1);
  sdint4 code;
  EXPECT_EQ(xdec_get_double(nullptr, &xdec_zero, &code, 1), 0.0);
  EXPECT_EQ(xdec_get_double_org(&(const xdec &)D("-12.5"), &code, 1), -12.5);
}

TEST(XdecConv, Intervals) {
  // The fraction of a unit moves into the smaller fields: 1.5 days is 1 day 12 hours, and 100000
  // seconds is 1 day 3:46:40. A negative carries its sign in each field that is not zero, so -90
  // minutes is -1 and -30. 10^9 days would fit an int but is still refused.
  struct Case {
    const char *v, *unit;
    int rc;
    int d, h, mi, s, us;
  } cases[] = {{"1.5", "DAY", 0, 1, 12, 0, 0, 0},
               {"-90", "MINUTE", 0, 0, -1, -30, 0, 0},
               {"3", "WEEK", -6803, 0, 0, 0, 0, 0},
               {"100000", "second", 0, 1, 3, 46, 40, 0},
               {"25", "hour", 0, 1, 1, 0, 0, 0},
               {"1.5", "SECOND", 0, 0, 0, 0, 1, 500000},
               {"1.25", "MINUTE", 0, 0, 0, 1, 15, 0},
               {"2.5", "HOUR", 0, 0, 2, 30, 0, 0},
               {"2147483648", "DAY", -6117, 0, 0, 0, 0, 0},
               {"1000000000", "DAY", -6117, 0, 0, 0, 0, 0},
               {"0", "DAY", 0, 0, 0, 0, 0, 0}};
  for (const auto &c : cases) {
    interval_dt iv;
    sdint4 rc = xdec_to_ivdt(nullptr, &(const xdec &)D(c.v), c.unit, (sdint4)strlen(c.unit), &iv);
    EXPECT_EQ(rc, c.rc) << c.v << " " << c.unit;
    if (rc) continue;
    EXPECT_EQ(iv.day, c.d) << c.v << " " << c.unit;
    EXPECT_EQ(iv.hour, c.h) << c.v << " " << c.unit;
    EXPECT_EQ(iv.minute, c.mi) << c.v << " " << c.unit;
    EXPECT_EQ(iv.second, c.s) << c.v << " " << c.unit;
    EXPECT_EQ(iv.fraction, c.us) << c.v << " " << c.unit;
    EXPECT_EQ(iv.type, 1686u);
  }
  // Months are rounded to whole ones, so 2.6 gives 3, and 12 of them carry into a year. A day unit
  // is refused with the code that WEEK gets above.
  struct YCase {
    const char *v, *unit;
    int rc, y, m;
  } ycases[] = {{"1.5", "YEAR", 0, 1, 6},    {"14", "MONTH", 0, 1, 2},
                {"-14", "month", 0, -1, -2}, {"2.6", "MONTH", 0, 0, 3},
                {"1", "DAY", -6803, 0, 0},   {"3000000000", "YEAR", -6117, 0, 0}};
  for (const auto &c : ycases) {
    interval_ym iv;
    sdint4 rc = xdec_to_ivym(nullptr, &(const xdec &)D(c.v), c.unit, (sdint4)strlen(c.unit), &iv);
    EXPECT_EQ(rc, c.rc) << c.v << " " << c.unit;
    if (rc) continue;
    EXPECT_EQ(iv.year, c.y) << c.v;
    EXPECT_EQ(iv.month, c.m) << c.v;
    EXPECT_EQ(iv.type, 406u);
  }
}

TEST(XdecConv, ExtendedSequenceAndBinaryForms) {
  // The value is high * 10^18 + low. The top bit of high is a minus sign for the whole, not two's
  // complement. INT64_MAX in high is a marker instead and makes low a plain signed value.
  struct Case {
    sdint8 high, low;
    const char *want;
  } cases[] = {
      {INT64_MAX, 5, "5"},
      {INT64_MAX, -5, "-5"},
      {2, 7, "2000000000000000007"},
      {(sdint8)(0x8000000000000002ull), 7, "-2000000000000000007"},
      {0, 42, "42"},
      {(sdint8)0x8000000000000000ull, 42, "-42"},
      {(sdint8)((1ull << 60) - 1), 999999999999999999LL, "1152921504606846975999999999999999999"}};
  for (const auto &c : cases) {
    xdec x;
    ASSERT_EQ(xdec_from_extd_seq(c.high, c.low, &x), 0);
    EXPECT_EQ(S(x), c.want);
    if (c.high == INT64_MAX) continue;
    sdint8 w[2];
    ASSERT_EQ(xdec_to_extd_seq(&x, w), 0) << c.want;
    xdec y;
    ASSERT_EQ(xdec_from_extd_seq(w[0], w[1], &y), 0);
    EXPECT_EQ(xdec_cmp(&x, &y), 0) << c.want;
  }
  sdint8 w[2];
  // 1E38 would need a high part of 1E20, which exceeds 64 bits. For 2E36 it is 2E18, which fits 64
  // bits but lies above the 2^60 - 1 accepted in the table, and the code differs.
  EXPECT_EQ(xdec_to_extd_seq(&(const xdec &)D("1E38"), w), -6164);
  EXPECT_EQ(xdec_to_extd_seq(&(const xdec &)D("2E36"), w), -6102);
  // The fraction is rounded first, so 4.6 at the end becomes the low word 5, while the sign goes
  // into the top bit of the high word.
  ASSERT_EQ(xdec_to_extd_seq(&(const xdec &)D("-3000000000000000004.6"), w), 0);
  EXPECT_EQ((udint8)w[0], 0x8000000000000003ull);
  EXPECT_EQ(w[1], 5);

  udbyte be[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00};
  xdec x;
  ASSERT_EQ(xdec_from_binary_old(be, 10, 0, 0, &x), 0);
  EXPECT_EQ(S(x), "256");
  // The bytes are big-endian, so a 1 in the first of ten stands for 2^72.
  be[0] = 1;
  EXPECT_EQ(xdec_from_binary_old(be, 10, 0, 0, &x), -6102);
  udbyte ok[] = {0xC2, 0x02, 0x18, 0x2E};  // 123.45
  EXPECT_EQ(xdec_from_binary_new(nullptr, ok, 4, 5, 2, &x), 0);
  EXPECT_EQ(S(x), "123.45");
  EXPECT_EQ(xdec_from_binary_new(nullptr, ok, 4, 5, 1, &x), -6151);
  EXPECT_EQ(xdec_from_binary_new(nullptr, ok, 4, 4, 2, &x), -6151);
  // A positive stores each pair plus one, so 0x01 is a zero pair, which may not end a record.
  udbyte bad[] = {0xC2, 0x02, 0x18, 0x01};
  EXPECT_EQ(xdec_from_binary_new(nullptr, bad, 4, 5, 2, &x), -6151);
}

}  // namespace
