// The texts of INT, DOUBLE and DEC values that the column fill writes
// straight into a terminated element (zql_rbconv::int_nchr, dbl_nchr,
// dec_nchr) against the general route, zql_dtype2ctype into single-byte text: a
// value they take has the cell's bytes (the element's bytes after the
// terminator untouched), its length and code 70000; a value they leave (a
// text too long for the element, a record the cell refuses, a form they
// do not write) has written nothing, for the cell to answer.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cfloat>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "calc/xdec.h"
#include "zql/src/conv/zql_conv_rowbuf.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/types/zql_numtxt.h"
#include "zql/zql_ctypes.h"

namespace {

std::string dbl_rec(double d) { return std::string((const char *)&d, 8); }
std::string int_rec(sdint4 v) { return std::string((const char *)&v, 4); }
std::string dec_rec(const char *text) {
  xdec x;
  EXPECT_EQ(xdec_from_char(&x, text, (sdint4)strlen(text)), 0) << text;
  udbyte b[XDEC_MAX_REC_LEN + 2];
  udint2 n = 0;
  EXPECT_EQ(xdec_write_to_rec(nullptr, &x, b, &n), 0) << text;
  return std::string((const char *)b, n);
}

zone_info ctx(sdint4 mode, char dchar, bool with_zero = false) {
  zone_info z;
  zql_init_zone_info(&z, nullptr);
  z.fnum2char_mode = (udbyte)mode;
  z.num_chars = (udint2)((udbyte)dchar | (',' << 8));
  z.dec_with_zero = with_zero ? 1 : 0;
  return z;
}

bool fit(sdint4 type, const udbyte *v, sdint4 len, const zone_info &z, char *dst, slength cap,
         slength *total) {
  switch (type) {
    case DT_INT:
      return zql_rbconv::int_nchr(v, len, dst, cap, total);
    case DT_DOUBLE:
      return zql_rbconv::dbl_nchr(v, len, z, dst, cap, total);
    default:
      return zql_rbconv::dec_nchr(v, len, z, dst, cap, total);
  }
}

// One record into elements of every size up to its text and beyond; the
// record lies 16 bytes into its block, as a row's values do. Whether the
// fast form took it into the widest element.
// every_cap false: the elements about the text's own length only.
bool expect_as_cell(sdint4 type, const std::string &rec, const zone_info &z,
                    const std::string &what, bool every_cap = true) {
  constexpr slength kWide = 40;
  std::vector<udbyte> block(16 + rec.size() + 16, 0x5A);
  memcpy(block.data() + 16, rec.data(), rec.size());
  const udbyte *v = block.data() + 16;
  const dtype t = {type, type == DT_DEC ? 18 : (sdint4)rec.size(), 0, nullptr};
  std::vector<slength> caps;
  if (every_cap) {
    for (slength cap = 0; cap <= kWide; cap++) caps.push_back(cap);
  } else {
    char buf[kWide];
    zone_info zc = z;
    udint4 used = 0;
    slength written = 0, total = 0;
    zql_dtype2ctype(&t, v, (udint4)rec.size(), RAZA_C_NCHAR, buf, kWide, &zc, 0, &used, &written,
                    &total);
    caps = {0, total, total + 1, kWide};
  }
  bool taken = false;
  for (slength cap : caps) {
    SCOPED_TRACE(testing::Message() << what << ", element of " << cap);
    char want[kWide + 8], got[kWide + 8];
    memset(want, 0xA5, sizeof want);
    memset(got, 0xA5, sizeof got);
    zone_info zc = z;
    udint4 used = 0;
    slength written = -7, total = -7, t_fast = -9;
    const sdint4 rc = zql_dtype2ctype(&t, v, (udint4)rec.size(), RAZA_C_NCHAR, want, cap, &zc, 0,
                                      &used, &written, &total);
    const bool ok = fit(type, v, (sdint4)rec.size(), z, got, cap, &t_fast);
    if (ok) {
      EXPECT_EQ(rc, EC_ZQL_SUCCESS);
      EXPECT_EQ(t_fast, total);
      EXPECT_EQ(written, total);
      EXPECT_EQ(std::string(got, sizeof got), std::string(want, sizeof want))
          << "cell's text: " << (rc >= 0 ? std::string(want, (size_t)written) : "none");
    } else {
      EXPECT_EQ(std::string(got, sizeof got), std::string(sizeof got, '\xA5'));
    }
    if (cap == kWide) taken = ok;
  }
  return taken;
}

struct Case {
  sdint4 type;
  std::string rec;
  const char *what;
  bool taken;  // into 40 bytes (a double's text of any value), every mode, either point
};

std::vector<Case> cases() {
  const double tiny = std::numeric_limits<double>::denorm_min();
  std::vector<Case> c = {
      {DT_INT, int_rec(0), "0", true},
      {DT_INT, int_rec(-1), "-1", true},
      {DT_INT, int_rec(9), "9", true},
      {DT_INT, int_rec(10), "10", true},
      {DT_INT, int_rec(999999), "999999", true},
      {DT_INT, int_rec(9999999), "9999999", true},
      {DT_INT, int_rec(10000000), "10000000", true},
      {DT_INT, int_rec(-123456789), "-123456789", true},
      {DT_INT, int_rec(2147483647), "INT max", true},
      {DT_INT, int_rec(-2147483647 - 1), "INT min", true},
      {DT_INT, int_rec(7).substr(0, 3), "short record", false},
      {DT_DEC, dec_rec("0"), "0", true},
      {DT_DEC, dec_rec("1"), "1", true},
      {DT_DEC, dec_rec("-1"), "-1", true},
      {DT_DEC, dec_rec("0.5"), "0.5", true},
      {DT_DEC, dec_rec("-0.05"), "-0.05", true},
      {DT_DEC, dec_rec("100"), "100", true},
      {DT_DEC, dec_rec("-1e20"), "-1e20", true},
      {DT_DEC, dec_rec("12345.625"), "12345.625", true},
      {DT_DEC, dec_rec("-12345.6250"), "-12345.6250", true},
      {DT_DEC, dec_rec("99999999999999.9999"), "18 digits", true},
      {DT_DEC, dec_rec("-99999999999999.99"), "-16 digits", true},
      {DT_DEC, dec_rec("123456789012345678"), "18-digit integer", true},
      {DT_DEC, dec_rec("0.000001"), "0.000001", true},
      {DT_DEC, dec_rec("1e-30"), "1e-30", true},
      {DT_DEC, dec_rec("12345678901234567890123456789012345678"), "38 digits", true},
      {DT_DEC, dec_rec("-1234567890123456789012345678.9012345678"), "-38 digits, the cell's",
       false},
      {DT_DEC, dec_rec("1234567890.1234567891"), "20 digits", true},
      {DT_DEC, std::string("\x3E\x65\x66", 3), "zero pair", false},
      {DT_DEC, std::string("\xC1\x01", 2), "zero pair, positive", false},
      {DT_DEC, std::string("\xC1\x65", 2), "pair out of range", false},
      {DT_DEC, std::string("\x00\x32\x66", 3), "exponent 0", false},
      {DT_DEC, std::string("\x7F\x32\x66", 3), "exponent 127", false},
      {DT_DEC, std::string("\x3E\x01\x66", 3), "negative pair 1", false},
      {DT_DEC, std::string("\xC1\x02\x01", 3), "last pair zero", false},
      {DT_DEC, std::string("", 0), "empty record", false},
      {DT_DEC, std::string(22, '\x05'), "record too long", false},
      {DT_DOUBLE, dbl_rec(0.0), "0", true},
      {DT_DOUBLE, dbl_rec(-0.0), "negative zero", true},
      {DT_DOUBLE, dbl_rec(0.5), "0.5", true},
      {DT_DOUBLE, dbl_rec(-1.5), "-1.5", true},
      {DT_DOUBLE, dbl_rec(1), "1", true},
      {DT_DOUBLE, dbl_rec(100), "100", true},
      {DT_DOUBLE, dbl_rec(499999.5), "499999.5", true},
      {DT_DOUBLE, dbl_rec(0.1), "0.1", true},
      {DT_DOUBLE, dbl_rec(1.0 / 3), "1/3", true},
      {DT_DOUBLE, dbl_rec(-2.0 / 3), "-2/3", true},
      {DT_DOUBLE, dbl_rec(0.30000000000000004), "0.1 + 0.2", true},
      {DT_DOUBLE, dbl_rec(100000000000000.5), "tie at 15 digits", true},
      {DT_DOUBLE, dbl_rec(100000000000001.5), "tie at 15 digits, odd", true},
      {DT_DOUBLE, dbl_rec(1000000000000000.5), "tie at 16 digits", true},
      {DT_DOUBLE, dbl_rec(1000000000000001.5), "tie at 16 digits, odd", true},
      {DT_DOUBLE, dbl_rec(1000000000000005.0), "16-digit integer, tie", true},
      {DT_DOUBLE, dbl_rec(999999999999999.5), "rounds to 1e15", true},
      {DT_DOUBLE, dbl_rec(9999999999999999.0), "rounds to 1e16", true},
      {DT_DOUBLE, dbl_rec(1e15), "1e15", true},
      {DT_DOUBLE, dbl_rec(1e16), "1e16", true},
      {DT_DOUBLE, dbl_rec(9007199254740993.0), "2^53 + 1", true},
      {DT_DOUBLE, dbl_rec(123456789012345678.0), "18 digits", true},
      {DT_DOUBLE, dbl_rec(-9.2e18), "-9.2e18", true},
      {DT_DOUBLE, dbl_rec(1e-4), "1e-4", true},
      {DT_DOUBLE, dbl_rec(9.99999999999999e-5), "below 1e-4", true},
      {DT_DOUBLE, dbl_rec(1.5e-5), "1.5e-5", true},
      {DT_DOUBLE, dbl_rec(1e-6), "1e-6", true},
      {DT_DOUBLE, dbl_rec(1e19), "1e19", true},
      {DT_DOUBLE, dbl_rec(1.8e19), "above 2^63", true},
      {DT_DOUBLE, dbl_rec(DBL_MAX), "DBL_MAX", true},
      {DT_DOUBLE, dbl_rec(DBL_MIN), "DBL_MIN", true},
      {DT_DOUBLE, dbl_rec(tiny), "subnormal", true},
      {DT_DOUBLE, dbl_rec(-INFINITY), "-Inf", true},
      {DT_DOUBLE, dbl_rec(NAN), "NaN", true},
      {DT_DOUBLE, dbl_rec(1.0).substr(0, 7), "short record", false},
  };
  return c;
}

// Every case in the modes the fast forms write (%.15g, the tidy %.15E)
// and the shortest form they leave to the cell, with the session's point
// and with a comma.
TEST(FillText, NumbersAsTheirCells) {
  for (const Case &c : cases()) {
    for (sdint4 mode : {ZQL_FNUM_MODE_G, ZQL_FNUM_MODE_E, ZQL_FNUM_MODE_SHORTEST}) {
      for (char dchar : {'.', ','}) {
        const std::string what =
            std::string(c.what) + ", mode " + std::to_string(mode) + ", point " + dchar;
        const bool taken = expect_as_cell(c.type, c.rec, ctx(mode, dchar), what);
        // The shortest form of a double goes through the cell's own text.
        if (c.type != DT_DOUBLE || mode != ZQL_FNUM_MODE_SHORTEST) {
          EXPECT_EQ(taken, c.taken) << what;
        }
      }
    }
  }
}

// A decimal written with its zeros is the cell's.
TEST(FillText, DecimalWithZerosLeftToTheCell) {
  EXPECT_FALSE(expect_as_cell(DT_DEC, dec_rec("12.5"), ctx(0, '.', true), "12.5 with zeros"));
}

// Doubles of every shape against the cell's text, both modes: any bits,
// values of a few digits, halves near 15 and 16 digits (where the rounding
// of the last digit shows), texts of 16 to 18 digits read back, and
// magnitudes across the fast forms' range and past its ends.
TEST(FillText, DoublesAsTheirCells) {
  std::mt19937_64 g(7);
  const zone_info modes[] = {ctx(ZQL_FNUM_MODE_G, '.'), ctx(ZQL_FNUM_MODE_E, '.')};
  sdint4 fast = 0;
  for (int i = 0; i < 60000; i++) {
    const udint8 r = g();
    double v;
    switch (i % 6) {
      case 0:
        memcpy(&v, &r, 8);
        break;
      case 1:
        v = (double)(sdint8)(r % 2000001 - 1000000) / 10000.0;
        break;
      case 2:
        v = (double)(r % 100000000000000000ull) / (i % 12 < 6 ? 1 : 100) + 0.5;
        break;
      case 3: {
        char t[48];
        snprintf(t, sizeof t, "%llu%02lluE%d", (unsigned long long)(r % 100000000000000000ull),
                 (unsigned long long)(r >> 57) % 10, (int)(r % 50) - 30);
        v = strtod(t, nullptr);
        break;
      }
      case 4:
        v = ldexp((double)(r >> 11), (int)(r % 140) - 120);
        break;
      default:
        v = (double)(sdint8)r;
        break;
    }
    if (r & 1) v = -v;
    for (const zone_info &z : modes) {
      char got[48];
      if (zql_fast::dbl_text(z.fnum2char_mode, v, '.', got, sizeof got) >= 0) fast++;
      std::ostringstream what;
      what << std::hexfloat << v << " mode " << (int)z.fnum2char_mode;
      EXPECT_TRUE(expect_as_cell(DT_DOUBLE, dbl_rec(v), z, what.str(), false)) << what.str();
      if (HasFailure()) return;
    }
  }
  // Most of them in the fast forms' range.
  EXPECT_GT(fast, 60000);
}

}  // namespace
