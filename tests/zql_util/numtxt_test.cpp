/*
 * Checks the conversions between C structures and text for numerics, floating point, hex,
 * intervals and dates. Nearly every test walks a table whose rows give an input, a buffer
 * capacity, the return code and the expected text, with a null text where the conversion must
 * refuse. Output buffers and structures are often filled with a marker first, so that stale
 * content or a write past the end shows up. Two tests take their expected results from elsewhere:
 * the random floats from printf, the calendar dates from kxtime_date_validate. The only state
 * shared with other code is global_calc_var.compatible_mode, which the last test changes and
 * restores.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "calc/calc_var.h"
#include "calc/kxtime.h"
#include "zql/src/types/zql_numtxt.h"

namespace {

using u128 = unsigned __int128;

// The language has no 128-bit literals, so the tables hold magnitudes as decimal text. The text
// must be digits only, with no sign or point, and a value above kMax128 would wrap silently.
u128 from_dec(const char *s) {
  u128 v = 0;
  for (; *s; ++s) v = v * 10 + (u128)(*s - '0');
  return v;
}

// The magnitude is stored low byte first over all 16 bytes: 12345 is 0x3039, so val[0] is 0x39,
// val[1] is 0x30 and the rest are zero. Nothing is checked here, so tests can build structures
// with a bad precision or scale.
raza_numeric_struct make_num(udbyte prec, sdbyte scale, udbyte sign, u128 mag) {
  raza_numeric_struct n;
  n.precision = prec;
  n.scale = scale;
  n.sign = sign;
  for (int i = 0; i < 16; ++i) n.val[i] = (udbyte)(mag >> (8 * i));
  return n;
}

// Inverse of the loop in make_num. It starts at the highest byte because each step shifts what has
// been gathered up by eight bits. Sign and scale play no part.
u128 mag_of(const raza_numeric_struct &n) {
  u128 v = 0;
  for (int i = 15; i >= 0; --i) v = (v << 8) | n.val[i];
  return v;
}

// 2^128 - 1, the largest magnitude the 16 bytes can hold. It has 39 digits, one more than
// precision 38 names.
constexpr const char *kMax128 = "340282366920938463463374607431768211455";

// The scale places the point in the digits of the magnitude: 5 at scale 3 is padded to 0.005, and
// 12 at scale -2 gains two zeros and becomes 1200. A precision above 38 and a scale above the
// precision are refused with different codes. The digits are not counted against the precision, as
// the 39 digits of kMax128 pass at 38.
TEST(NumericText, StructureToText) {
  struct Case {
    udbyte prec;
    sdbyte scale;
    // 1 is plus and 0 is minus, the reverse of interval_sign further down.
    udbyte sign;
    const char *mag;
    slength cap;
    sdint4 rc;
    const char *text;
  } cases[] = {
      {10, 2, 1, "12345", 512, 70000, "123.45"},
      {10, 3, 1, "5", 512, 70000, "0.005"},
      {10, 3, 0, "5", 512, 70000, "-0.005"},
      {5, 0, 1, "0", 512, 70000, "0"},
      {5, 2, 1, "0", 512, 70000, "0.00"},
      {38, 0, 1, kMax128, 512, 70000, kMax128},
      {38, 38, 1, "1", 512, 70000, "0.00000000000000000000000000000000000001"},
      {38, -2, 1, "12", 512, 70000, "1200"},
      {38, 0, 0, "7", 512, 70000, "-7"},
      {39, 0, 1, "1", 512, -70006, nullptr},
      {255, 0, 1, "1", 512, -70006, nullptr},
      {5, 6, 1, "1", 512, -70007, nullptr},
      {10, 2, 1, "12345", 7, 70000, "123.45"},  // exact: six characters and the NUL
      {10, 2, 1, "12345", 6, -70018, nullptr},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << (int)k.prec << "/" << (int)k.scale << " " << k.mag);
    raza_numeric_struct n = make_num(k.prec, k.scale, k.sign, from_dec(k.mag));
    char buf[512];
    // With no zero bytes left in the buffer, a missing terminator cannot be hidden by a lucky
    // leftover.
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(zql_numeric_to_string(&n, buf, k.cap), k.rc);
    if (k.text) {
      EXPECT_STREQ(buf, k.text);
    }
  }
  // Precision 0 asks for the default, which is 38 in this direction and 53 when text is read into
  // a structure.
  raza_numeric_struct z = make_num(0, 0, 1, 42);
  char buf[64];
  EXPECT_EQ(zql_numeric_to_string(&z, buf, sizeof buf), 70000);
  EXPECT_EQ(z.precision, 38);  // written back
  EXPECT_STREQ(buf, "42");
}

// Here precision and scale are inputs: the caller sets them in the structure and the text is
// fitted to them. Digits kept for the scale count towards the precision, so 1.25 at scale 2 needs
// three. Malformed text and a bad precision or scale give -70000, while a magnitude beyond 128
// bits gives -70012.
TEST(NumericText, TextToStructure) {
  struct Case {
    const char *text;
    // -3 means the text ends at its NUL and a positive value counts characters. Zero and other
    // negative values are refused, even though the text itself is good.
    sdint2 len;
    udbyte prec;
    sdbyte scale;
    sdint4 rc;
    udbyte sign;
    const char *mag;
  } cases[] = {
      {"123.45", -3, 5, 2, 70000, 1, "12345"},
      {" \t-1.5\r\n\a", -3, 3, 1, 70000, 0, "15"},
      {"+7", -3, 1, 0, 70000, 1, "7"},
      {"1.999", -3, 4, 2, 70000, 1, "199"},  // fraction digits beyond the scale are cut
      {"1.9", -3, 5, 3, 70000, 1, "1900"},   // and padded when fewer
      {"12.3", -3, 5, 0, 70000, 1, "12"},    // scale 0 stops at the point
      {"12.3x", -3, 5, 0, 70000, 1, "12"},   // without reading the rest
      {"12.3x", -3, 5, 1, -70000, 1, nullptr},
      {"0001", -3, 1, 0, 70000, 1, "1"},       // leading zeros are not significant
      {"123", -3, 2, 0, -70000, 1, nullptr},   // three digits, precision 2
      {"1.25", -3, 2, 2, -70000, 1, nullptr},  // 1 + 2 digits, precision 2
      {"12345", 3, 5, 0, 70000, 1, "123"},     // a counted text
      {"", -3, 5, 0, -70000, 1, nullptr},
      {"   ", -3, 5, 0, -70000, 1, nullptr},
      {"5", 0, 5, 0, -70000, 1, nullptr},
      {"5", -7, 5, 0, -70000, 1, nullptr},
      {"+", -3, 5, 0, -70000, 1, nullptr},
      {".", -3, 5, 0, -70000, 1, nullptr},
      {"1.2.3", -3, 5, 2, -70000, 1, nullptr},
      {"1 2", -3, 5, 0, -70000, 1, nullptr},
      {"5", -3, 54, 0, -70000, 1, nullptr},
      {"5", -3, 3, 4, -70000, 1, nullptr},
      {"5", -3, 5, -1, -70000, 1, nullptr},
      {kMax128, -3, 53, 0, 70000, 1, kMax128},
      {"340282366920938463463374607431768211456", -3, 53, 0, -70012, 1, nullptr},
      {"999999999999999999999999999999999999999", -3, 53, 0, -70012, 1, nullptr},
      {"3402823669209384634633746074317682114.55", -3, 53, 2, 70000, 1, kMax128},
      {"1", -3, 53, 39, -70012, 1, nullptr},  // 10^39 does not fit either
      {"99999999999999999999999999999999999999", -3, 38, 0, 70000, 1,
       "99999999999999999999999999999999999999"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message()
                 << "\"" << k.text << "\" " << (int)k.prec << "/" << (int)k.scale);
    // Sign 9 and a magnitude of all ones are values no row expects, so a success that leaves
    // either one unwritten fails the comparison.
    raza_numeric_struct n = make_num(k.prec, k.scale, 9, ~(u128)0);
    EXPECT_EQ(zql_string_to_numeric(k.text, k.len, &n), k.rc);
    // Precision and scale are compared on the refused rows too: a failed conversion must leave
    // them as the caller set them.
    EXPECT_EQ(n.precision, k.prec);
    EXPECT_EQ(n.scale, k.scale);
    if (k.mag) {
      EXPECT_EQ(n.sign, k.sign);
      EXPECT_TRUE(mag_of(n) == from_dec(k.mag));
    }
  }
  raza_numeric_struct n = make_num(0, 2, 1, 0);
  EXPECT_EQ(zql_string_to_numeric("1.5", -3, &n), 70000);
  EXPECT_EQ(n.precision, 53);
}

TEST(NumericText, RoundTripsAtTheLimits) {
  const char *texts[] = {"0", "1", "-1", kMax128, "0.5", "-12.34"};
  for (const char *t : texts) {
    // The scale is the number of characters after the point: for -12.34, strchr finds ".34", three
    // characters, less one for the point gives 2. The text has to come back with exactly as many
    // fraction digits as it had.
    raza_numeric_struct n =
        make_num(38, strchr(t, '.') ? (sdbyte)(strlen(strchr(t, '.')) - 1) : 0, 1, 0);
    // Only kMax128 is longer than 38 characters; its 39 digits need the wider precision to be read
    // at all.
    if (strlen(t) > 38) n.precision = 53;
    ASSERT_EQ(zql_string_to_numeric(t, -3, &n), 70000) << t;
    if (n.precision > 38) n.precision = 38;  // the text form accepts only 38
    char buf[64];
    ASSERT_EQ(zql_numeric_to_string(&n, buf, sizeof buf), 70000) << t;
    EXPECT_STREQ(buf, t);
  }
}

struct FloatCase {
  bool is_double;
  // Mode 0 keeps up to 15 significant digits (8 for a float) and uses an exponent only for large
  // or small values. Mode 1 is scientific with the exponent left out when it is zero, so 1.5 stays
  // 1.5. Mode 2 writes just the digits needed to read the same value back and keeps a zero
  // exponent, as in 1.5E+00, though zero itself is written bare.
  sdint4 mode;
  // Held as a double for both kinds and narrowed at the call when the row is for a float.
  double v;
  char dec;
  const char *text;
};

TEST(FloatText, ModesAndSpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const FloatCase cases[] = {
      {true, 1, 1.5, '.', "1.5"},
      {true, 1, 1.0, '.', "1"},
      {true, 1, 100000.0, '.', "1.0E+05"},
      {true, 1, 0.00012345, '.', "1.2345E-04"},
      {true, 1, -2.5e300, '.', "-2.5E+300"},
      {true, 1, 0.0, '.', "0"},
      {true, 1, 1.5, ',', "1,5"},
      {true, 1, 123456.789, '.', "1.23456789E+05"},
      {true, 0, 0.1, '.', "0.1"},
      {true, 0, 123456789012345.0, '.', "123456789012345"},
      {true, 0, 1e15, '.', "1e+15"},
      {true, 0, 1e-5, '.', "1e-05"},
      {true, 0, 0.0001, '.', "0.0001"},
      {true, 0, 2.5, ',', "2,5"},
      {false, 0, 1.5, '.', "1.5"},
      {false, 0, 123456789.0, '.', "1.2345679e+08"},
      {false, 0, 12345678.0, '.', "12345678"},
      {false, 1, 100000.0, '.', "1.0E+05"},
      {false, 1, 0.25, '.', "2.5E-01"},
      {true, 1, std::nan(""), '.', "Nan"},
      {true, 0, inf, '.', "Inf"},
      {true, 1, -inf, '.', "-Inf"},
      {false, 0, 1e39, '.', "Inf"},  // above the float range once narrowed
      {true, 2, 1.5, '.', "1.5E+00"},
      {true, 2, 0.1 + 0.2, ',', "3,0000000000000004E-01"},
      {true, 2, -123.456, '.', "-1.23456E+02"},
      {true, 2, 5e-324, '.', "5E-324"},
      {true, 2, -0.0, '.', "-0"},
      {false, 2, 0.1, '.', "1E-01"},  // the float's own digits, not the widened double's
      {false, 2, 3.4028235e38, '.', "3.4028235E+38"},
      {true, 2, std::nan(""), '.', "Nan"},
      {false, 2, 1e39, '.', "Inf"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message()
                 << (k.is_double ? "double " : "float ") << k.mode << " " << k.v);
    char buf[64];
    slength n = k.is_double ? zql_double_to_char(k.mode, buf, sizeof buf, k.dec, k.v)
                            : zql_float_to_char(k.mode, buf, sizeof buf, k.dec, (float)k.v);
    EXPECT_STREQ(buf, k.text);
    // The return value is the length without the NUL.
    EXPECT_EQ(n, (slength)strlen(k.text));
  }
}

TEST(FloatText, CutToCapacity) {
  char buf[8];
  memset(buf, '#', sizeof buf);
  // Capacity 4 leaves three characters and the NUL. The full text is 1.2345E-04, so the cut loses
  // the exponent too, and the returned 3 is the length written, not the length needed.
  EXPECT_EQ(zql_double_to_char(1, buf, 4, '.', 0.00012345), 3);
  EXPECT_STREQ(buf, "1.2");
  // The first byte beyond the stated capacity must stay untouched.
  EXPECT_EQ(buf[4], '#');
  EXPECT_EQ(zql_double_to_char(1, buf, 1, '.', 1.5), 0);
  EXPECT_STREQ(buf, "");
  memset(buf, '#', sizeof buf);
  // With capacity 0 there is no room even for the NUL, so nothing may be written.
  EXPECT_EQ(zql_double_to_char(1, buf, 0, '.', 1.5), 0);
  EXPECT_EQ(buf[0], '#');
}

// printf's text of mode 0 ("%.15g", a float's "%.8g") and of mode 1
// ("%.15E", "%.7E") with the zeros ending the mantissa dropped (one kept
// after a bare point) and a zero exponent dropped: the text every mode
// wrote when it printed through printf.
std::string printf_text(int mode, bool is_double, double v) {
  char t[64];
  // %g already drops trailing zeros, so this text needs no trimming.
  if (mode == 0) {
    snprintf(t, sizeof t, "%.*g", is_double ? 15 : 8, v);
    return t;
  }
  snprintf(t, sizeof t, "%.*E", is_double ? 15 : 7, v);
  std::string s = t;
  // The value must be finite: the text of an infinity or a NaN has no E, and the substr calls
  // below would then throw. The calling test skips such values.
  const size_t e = s.find('E');
  std::string m = s.substr(0, e), x = s.substr(e);
  // The search starts at 2 to step over the E and the exponent's sign, so E+00 counts as zero and
  // E+05 does not.
  const bool zero_exp = x.find_first_not_of('0', 2) == std::string::npos;
  if (m.find('.') != std::string::npos) {
    // For 100000 the mantissa 1.000000000000000 shrinks to "1." and gets one zero back, giving
    // 1.0E+05. For 1 the exponent is zero, so the bare point is removed as well and the text is 1.
    m.erase(m.find_last_not_of('0') + 1);
    if (m.back() == '.') m += zero_exp ? "" : "0";
    if (zero_exp && m.back() == '.') m.pop_back();
  }
  return zero_exp ? m : m + x;
}

TEST(FloatText, SameTextAsPrintfOverRandomValues) {
  // A fixed seed makes each run test the same values, so a failure can be repeated. It must not be
  // zero, since the shifts and xors below would then yield zero for ever.
  uint64_t r = 0x9e3779b97f4a7c15ull;
  auto next = [&r] {
    r ^= r << 13;
    r ^= r >> 7;
    r ^= r << 17;
    return r;
  };
  for (int i = 0; i < 400000; ++i) {
    const uint64_t bits = next();
    double v;
    // Every bit pattern, values of a few digits, integers and halves near
    // the 15-digit limit, where the rounding of the last digit shows, and
    // texts of 16 and 17 digits read back (shortest digits of 16, whose
    // last one printf's rounding may or may not keep).
    switch (i % 5) {
      case 4: {
        char t[40];
        snprintf(t, sizeof t, "%llu%02lluE%d", (unsigned long long)(bits % 100000000000000000ull),
                 (unsigned long long)(bits >> 57) % 10, (int)(bits % 601) - 320);
        v = strtod(t, nullptr);
        break;
      }
      case 0:
        // Raw bits can also form infinities and NaNs, which are skipped after the switch.
        memcpy(&v, &bits, 8);
        break;
      case 1:
        // Gives -100 to 100 in steps of 0.0001. The subtraction wraps in unsigned arithmetic for
        // small remainders, and the cast to int64_t turns the result into the intended negative
        // number.
        v = (double)(int64_t)(bits % 2000001 - 1000000) / 10000.0;
        break;
      case 2:
        // From 2^52 upwards a double cannot hold the half, so the sum rounds to a whole number
        // there.
        v = (double)(bits % 10000000000000000ull) + 0.5;
        break;
      case 3:
        // Shifting by 11 leaves 53 bits, the full precision of a double, so the conversion is
        // exact before the power of two from -150 to 49 is applied.
        v = std::ldexp((double)(bits >> 11), (int)(bits % 200) - 150);
        break;
    }
    if (!std::isfinite(v)) continue;
    // The kind changes every eight values while the switch repeats every five, so each case
    // reaches both doubles and floats.
    const bool is_double = (i & 8) == 0;
    // printf_text takes a double, so the value is rounded to float first; otherwise the two sides
    // would print different numbers.
    if (!is_double) v = (double)(float)v;
    // A finite double can become infinite when narrowed, so the check is repeated for floats.
    if (!is_double && !std::isfinite((float)v)) continue;
    for (int mode : {0, 1}) {
      char buf[64];
      is_double ? zql_double_to_char(mode, buf, sizeof buf, '.', v)
                : zql_float_to_char(mode, buf, sizeof buf, '.', (float)v);
      ASSERT_EQ(std::string(buf), printf_text(mode, is_double, v))
          << (is_double ? "double " : "float ") << mode << " " << std::hexfloat << v;
    }
  }
}

TEST(HexText, BytesToHex) {
  const udbyte bytes[] = {0x00, 0xAB, 0x1F};
  struct Case {
    slength len, cap;
    // A nonzero term asks for a NUL, which is taken out of the capacity. Three bytes need 6
    // characters, so capacity 6 is enough without it; with it only 5 remain, and the output stops
    // at 4 because a byte is never split between its two digits.
    sdint4 term, rc;
    const char *text;
    // Hex characters actually written, without the NUL and not the length a larger buffer would
    // have needed.
    slength written;
  } cases[] = {
      {3, 7, 1, 70000, "00ab1f", 6}, {3, 6, 1, 70004, "00ab", 4},  {3, 6, 0, 70000, "00ab1f", 6},
      {3, 5, 0, 70004, "00ab", 4},   {3, 1, 1, 70004, "", 0},      {3, 0, 1, 70004, nullptr, 0},
      {0, 1, 1, 70000, "", 0},       {0, 0, 0, 70004, nullptr, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << "len " << k.len << " cap " << k.cap << " term " << k.term);
    char dst[16];
    memset(dst, '#', sizeof dst);
    slength w = -1;
    EXPECT_EQ(zql_binary_to_char(bytes, k.len, dst, k.cap, k.term, &w), k.rc);
    EXPECT_EQ(w, k.written);
    if (k.text) {
      EXPECT_EQ(std::string(dst, k.written), std::string(k.text));
    }
    if (k.term && k.cap > 0) {
      EXPECT_EQ(dst[k.written], 0);
    }
    // The first byte after the output, and after the NUL when one was written, must still hold the
    // marker. With capacity 0 this is dst[0].
    EXPECT_EQ(dst[k.written + (k.term && k.cap > 0)], '#');
  }
  // Length -3 works for binary input too: the bytes end at the first zero, which is not converted.
  const udbyte nts[] = {'A', 'z', 0};
  char dst[8];
  slength w;
  EXPECT_EQ(zql_binary_to_char(nts, -3, dst, sizeof dst, 1, &w), 70000);
  EXPECT_STREQ(dst, "417a");
}

// An optional 0x is skipped, and with an odd number of digits the first one forms a byte alone:
// abc becomes 0A BC. Capacity 0 succeeds with nothing written, whereas zql_binary_to_char reports
// a cut for it.
TEST(HexText, HexToBytes) {
  struct Case {
    const char *hex;
    slength len, cap;
    sdint4 rc;
    // A std::string with an explicit length, because expected bytes may include zero.
    std::string bytes;
  } cases[] = {
      {"0xABcd", -3, 8, 70000, "\xAB\xCD"},
      {"0XabCD", 6, 8, 70000, "\xAB\xCD"},
      {"abc", -3, 8, 70000, std::string("\x0A\xBC", 2)},
      {"abcd", -3, 1, 70004, "\xAB"},
      {"abc", -3, 1, 70004, std::string("\x0A", 1)},
      {"abcd", -3, 2, 70000, "\xAB\xCD"},
      {"abcd", -3, 0, 70000, ""},
      {"zz", -3, 8, -70097, ""},
      {"0x1g", -3, 8, -70097, ""},
      {"ab cd", -3, 8, -70097, ""},
      {"", -3, 8, 70000, ""},
      {"0x", -3, 8, 70000, ""},
      {"00", -3, 8, 70000, std::string("\0", 1)},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << k.hex << "\" cap " << k.cap);
    udbyte dst[8];
    memset(dst, 0xEE, sizeof dst);
    slength w = -1;
    EXPECT_EQ(zql_char_to_binary(k.hex, k.len, dst, k.cap, &w), k.rc);
    EXPECT_EQ(w, (slength)k.bytes.size());
    EXPECT_EQ(std::string((char *)dst, k.bytes.size()), k.bytes);
    // For refused text the expected bytes are empty, so this also checks that no byte was stored
    // before the bad digit was found.
    EXPECT_EQ(dst[k.bytes.size()], 0xEE);
  }
}

// A sign of 1 makes the interval negative. The structure is zeroed first, so fields not set here
// have a known value.
raza_interval_struct ym(sdint4 code, sdint2 sign, udint4 y, udint4 m) {
  raza_interval_struct iv = {};
  iv.interval_type = code;
  iv.interval_sign = sign;
  iv.intval.year_month.year = y;
  iv.intval.year_month.month = m;
  return iv;
}

// The fraction f is in billionths of a second: 500000000 prints as .500000.
raza_interval_struct ds(sdint4 code, sdint2 sign, udint4 d, udint4 h, udint4 mi, udint4 s,
                        udint4 f) {
  raza_interval_struct iv = {};
  iv.interval_type = code;
  iv.interval_sign = sign;
  iv.intval.day_second = {d, h, mi, s, f};
  return iv;
}

// Only the fields named by the type code are printed, without zero padding, and the minus goes
// before the quote. The fraction is cut to six digits, not rounded: 999999999 gives .999999. Codes
// 0 and 14 are refused, and so is a fraction of a whole second.
TEST(IntervalText, Literals) {
  struct Case {
    raza_interval_struct iv;
    // Includes the NUL: interval '3' year has 17 characters, so 18 is enough and 17 is refused.
    slength cap;
    sdint4 rc;
    const char *text;
  } cases[] = {
      {ym(1, 0, 3, 0), 64, 70000, "interval '3' year"},
      {ym(1, 1, 3, 0), 64, 70000, "interval -'3' year"},
      {ym(2, 0, 0, 14), 64, 70000, "interval '14' month"},
      {ym(7, 0, 2, 6), 64, 70000, "interval '2-6' year to month"},
      {ds(3, 0, 5, 0, 0, 0, 0), 64, 70000, "interval '5' day"},
      {ds(6, 0, 0, 0, 0, 7, 1500), 64, 70000, "interval '7.000001' second"},
      {ds(10, 1, 1, 2, 3, 4, 999999999), 64, 70000, "interval -'1 2:3:4.999999' day to second"},
      {ds(13, 0, 0, 0, 3, 4, 500000000), 64, 70000, "interval '3:4.500000' minute to second"},
      {ds(11, 0, 0, 23, 59, 0, 0), 64, 70000, "interval '23:59' hour to minute"},
      {ds(14, 0, 0, 0, 0, 0, 0), 64, -70010, nullptr},
      {ds(0, 0, 0, 0, 0, 0, 0), 64, -70010, nullptr},
      {ds(6, 0, 0, 0, 0, 1, 1000000000), 64, -70012, nullptr},
      {ym(1, 0, 3, 0), 18, 70000, "interval '3' year"},
      {ym(1, 0, 3, 0), 17, -70018, nullptr},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << "code " << k.iv.interval_type << " cap " << k.cap);
    char buf[64];
    EXPECT_EQ(zql_cinterval_to_char(&k.iv, buf, k.cap), k.rc);
    if (k.text) {
      EXPECT_STREQ(buf, k.text);
    }
  }
}

// A simple formatter whose output shows what it was handed: the format pointer, the kind and the
// year. snprintf returns the length without the NUL, so a result equal to cap already means the
// text did not fit.
sdint4 upper_fmt(const void *fmt, sdint4 kind, const zql_dt_fields *f, char *buf, slength cap) {
  return snprintf(buf, (size_t)cap, "%s:%d:%d", (const char *)fmt, kind, f->year) < cap ? 70000
                                                                                        : -70018;
}

TEST(DateText, ValidationAndDefaultForms) {
  struct Case {
    // Chooses the writer: 0 for a date, 1 for a time, anything else for a timestamp. Fields the
    // chosen structure lacks are ignored.
    sdint4 kind;
    sdint4 y, mo, d, h, mi, s;
    // Billionths of a second, cut to six digits in the text; 1000000000 would be a whole second
    // and is refused.
    udint4 f;
    slength cap;
    sdint4 rc;
    const char *text;
  } cases[] = {
      {0, 2024, 2, 29, 0, 0, 0, 0, 16, 70000, "2024-02-29"},
      {0, 2023, 2, 29, 0, 0, 0, 0, 16, -70016, nullptr},
      {0, 1500, 2, 29, 0, 0, 0, 0, 16, 70000, "1500-02-29"},  // Julian leap year
      {0, 1900, 2, 29, 0, 0, 0, 0, 16, -70016, nullptr},
      {0, -4712, 1, 1, 0, 0, 0, 0, 16, 70000, "-4712-01-01"},
      {0, -4713, 12, 31, 0, 0, 0, 0, 16, -70016, nullptr},
      {0, 9999, 12, 31, 0, 0, 0, 0, 16, 70000, "9999-12-31"},
      {0, 10000, 1, 1, 0, 0, 0, 0, 16, -70016, nullptr},
      {0, 2024, 13, 1, 0, 0, 0, 0, 16, -70016, nullptr},
      {0, 2024, 4, 31, 0, 0, 0, 0, 16, -70016, nullptr},
      {0, 2024, 4, 0, 0, 0, 0, 0, 16, -70016, nullptr},
      {0, 2024, 4, 30, 0, 0, 0, 0, 11, 70000, "2024-04-30"},
      {0, 2024, 4, 30, 0, 0, 0, 0, 10, -70018, nullptr},
      {1, 0, 0, 0, 23, 59, 59, 0, 16, 70000, "23:59:59"},
      {1, 0, 0, 0, 24, 0, 0, 0, 16, -70016, nullptr},
      {1, 0, 0, 0, 0, 60, 0, 0, 16, -70016, nullptr},
      {2, 2024, 1, 2, 3, 4, 5, 123456789, 32, 70000, "2024-01-02 03:04:05.123456"},
      {2, 2024, 1, 2, 3, 4, 5, 999999999, 32, 70000, "2024-01-02 03:04:05.999999"},
      {2, 2024, 1, 2, 3, 4, 5, 1000000000, 32, -70016, nullptr},
      {2, 2024, 1, 2, 3, 4, 60, 0, 32, -70016, nullptr},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << k.kind << " " << k.y << "-" << k.mo << "-" << k.d << " "
                                    << k.h << ":" << k.mi << ":" << k.s << "." << k.f);
    char buf[32];
    sdint4 rc;
    if (k.kind == 0) {
      raza_date_struct s = {(sdint2)k.y, (udint2)k.mo, (udint2)k.d};
      rc = zql_cdate_to_char(&s, nullptr, buf, k.cap);
    } else if (k.kind == 1) {
      raza_time_struct s = {(udint2)k.h, (udint2)k.mi, (udint2)k.s};
      rc = zql_ctime_to_char(&s, nullptr, buf, k.cap);
    } else {
      raza_timestamp_struct s = {(sdint2)k.y,  (udint2)k.mo, (udint2)k.d, (udint2)k.h,
                                 (udint2)k.mi, (udint2)k.s,  k.f};
      rc = zql_ctimestamp_to_char(&s, nullptr, buf, k.cap);
    }
    EXPECT_EQ(rc, k.rc);
    if (k.text) {
      EXPECT_STREQ(buf, k.text);
    }
  }
  // a compiled format formats a valid value itself; an invalid one never reaches it
  zql_dt_fmt_ref fmt = {"F", upper_fmt};
  raza_date_struct good = {2024, 5, 6}, bad = {2024, 5, 32};
  char buf[32];
  EXPECT_EQ(zql_cdate_to_char(&good, &fmt, buf, sizeof buf), 70000);
  // Kind 0 is what the date writer passes to the formatter.
  EXPECT_STREQ(buf, "F:0:2024");
  EXPECT_EQ(zql_cdate_to_char(&bad, &fmt, buf, sizeof buf), -70016);
}

// The writers accept exactly the dates the date-time module accepts, in
// every calendar mode: -4712 has no February 29, mode 4 has no year-0 leap
// day, the proleptic modes have no Julian leap days before 1582.
TEST(DateText, AcceptsTheDatesTheDateTimeModuleAccepts) {
  // The rows carry no expected result, since some depend on the mode. They cover both ends of the
  // year range, century years, and 1582-10-10, which lies in the gap of the Gregorian switch.
  const struct {
    sdint4 y, mo, d;
  } dates[] = {
      {-4712, 1, 1},  {-4712, 2, 29}, {-4712, 12, 31}, {-4713, 12, 31}, {-4711, 2, 29},
      {-4708, 2, 29}, {0, 2, 29},     {0, 1, 1},       {4, 2, 29},      {100, 2, 29},
      {1500, 2, 29},  {1582, 10, 10}, {1600, 2, 29},   {1700, 2, 29},   {1900, 2, 29},
      {2000, 2, 29},  {2023, 2, 29},  {2024, 2, 29},   {2024, 2, 30},   {9999, 12, 31},
      {10000, 1, 1},  {2024, 0, 1},   {2024, 13, 1},   {2024, 1, 0},    {2024, 1, 32},
      {2024, 4, 31},
  };
  // The mode is global to the process, so it must be put back or later tests would run in the last
  // mode tried. The checks in the loop are EXPECTs, which do not return early and so cannot skip
  // the restore.
  const sdint4 saved = global_calc_var.compatible_mode;
  for (sdint4 mode : {0, 2, 3, 4, 7}) {
    global_calc_var.compatible_mode = mode;
    for (const auto &t : dates) {
      SCOPED_TRACE(testing::Message()
                   << "mode " << mode << " " << t.y << "-" << t.mo << "-" << t.d);
      // The date-time module is asked under the same mode as the writers, and its verdict is
      // translated into the code they should return.
      const sdint4 want = kxtime_date_validate(nullptr, t.y, t.mo, t.d) == 0 ? 70000 : -70016;
      char buf[40];
      raza_date_struct d = {(sdint2)t.y, (udint2)t.mo, (udint2)t.d};
      EXPECT_EQ(zql_cdate_to_char(&d, nullptr, buf, sizeof buf), want);
      // Noon is a valid time, so only the date can cause a refusal.
      raza_timestamp_struct ts = {(sdint2)t.y, (udint2)t.mo, (udint2)t.d, 12, 0, 0, 0};
      EXPECT_EQ(zql_ctimestamp_to_char(&ts, nullptr, buf, sizeof buf), want);
    }
  }
  global_calc_var.compatible_mode = saved;
}

}  // namespace
