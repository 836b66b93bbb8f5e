// Application values into database values: numbers, text and NUMERIC into
// BIT, the integers, FLOAT, DOUBLE and BOOLEAN; every C value into DEC;
// every C value into CHAR, VARCHAR and TEXT.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>

#include "calc/calc_var.h"
#include "conv_test_util.h"
#include "zql/src/conv/zql_conv_c2d_text.h"
#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/types/zql_numtxt.h"
#include "zql/src/zql_handles.h"

using namespace convtest;

namespace {

// The table loops below branch on the sign of the expected code: a negative one is a refusal and
// the buffer must be untouched, otherwise the stored value is compared. A LOST row therefore still
// lists a value, the truncated one: -3.7 into SMALLINT expects LOST and -3.
constexpr sdint4 OK = EC_ZQL_SUCCESS, LOST = EC_ZQL_CONVERT_LOST_SCALE,
                 RANGE = EC_ZQL_DATA_OUT_OF_RANGE, FAIL = EC_ZQL_CONVERT_FAILURE,
                 BADSTR = EC_ZQL_INVALID_CONVERT_STR, TRUNC = EC_ZQL_STR_TRUNC_ERROR;

// The outcome of one conversion, with its own copy of the output buffer, so a table row can hold
// it after the source is gone. str() takes written bytes, not a C string, which keeps the blanks
// of a padded CHAR visible.
struct bound {
  sdint4 rc;
  udbyte out[64];
  slength written, chars, bytes;
  std::string str() const { return std::string(reinterpret_cast<const char *>(out), written); }
};

// One value through zql_ctype2dtype into a 64-byte buffer filled with 0xAB.
bound put(const dtype &t, const void *src, slength len, sdint2 c, zone_info *ctx = nullptr,
          ulength cap = 64) {
  // A fresh default context per call keeps one conversion from seeing what another left in it; it
  // goes unused when the caller hands in its own.
  zone_info z = default_ctx();
  bound b;
  // The fill makes untouched bytes recognisable, which the refusal and overrun checks of the tests
  // rest on.
  memset(b.out, 0xAB, sizeof b.out);
  // cap is what the conversion is told, while the array stays 64 bytes, so a test can claim 3
  // bytes and still look at what lies behind them. A cap above 64 would let the conversion write
  // outside b.
  b.rc =
      zql_ctype2dtype(src, len, c, b.out, cap, &t, ctx ? ctx : &z, &b.written, &b.chars, &b.bytes);
  return b;
}
template <typename V>
bound putv(const dtype &t, V v, sdint2 c, zone_info *ctx = nullptr) {
  return put(t, &v, sizeof v, c, ctx);
}
// The length comes from strlen, so text with NUL bytes, UTF-16 text or text cut at a given byte
// has to go through put with an explicit length.
bound puts_(const dtype &t, const char *s, zone_info *ctx = nullptr, ulength cap = 64) {
  return put(t, s, (slength)strlen(s), RAZA_C_NCHAR, ctx, cap);
}

// Builds a single-field C interval. Sign 1 makes it negative; 0 and, as the MONTH row of
// IntegerSources shows, 2 count as positive. The magnitude is unsigned, so -128 is sign 1 with
// 128.
raza_interval_struct iv(sdint2 c_type, sdint2 sign, udint4 mag) {
  raza_interval_struct v{};
  v.interval_type = c_type - 16;
  v.interval_sign = sign;
  // The distance of c_type from RAZA_C_INTERVAL_YEAR is the index, so the codes must run year,
  // month, day, hour, minute, second without a gap. A type of two fields, such as day to second,
  // would index past the array.
  udint4 *f[6] = {&v.intval.year_month.year,   &v.intval.year_month.month,
                  &v.intval.day_second.day,    &v.intval.day_second.hour,
                  &v.intval.day_second.minute, &v.intval.day_second.second};
  *f[c_type - RAZA_C_INTERVAL_YEAR] = mag;
  return v;
}
// The value is mag divided by 10^scale, with sign 1 for positive and 0 for negative. The magnitude
// goes in low byte first: 12345 is 0x3039, so val[0] is 0x39 and val[1] is 0x30. Nothing is
// checked, which lets tests build a precision of 39 or a scale above the precision.
raza_numeric_struct numeric(udbyte prec, sdbyte scale, udbyte sign, unsigned __int128 mag) {
  raza_numeric_struct n{};
  n.precision = prec, n.scale = scale, n.sign = sign;
  for (int k = 0; k < 16; ++k) n.val[k] = (udbyte)(mag >> (8 * k));
  return n;
}

// NumericStructure tells DOUBLE from BIGINT by comparing a pointer with the address of kDbl, so
// its rows have to point at these objects and not at copies.
const dtype kBit = col(DT_BIT), kTint = col(DT_TINYINT), kSint = col(DT_SMALLINT),
            kInt = col(DT_INT), kBint = col(DT_BIGINT), kFlt = col(DT_FLOAT), kDbl = col(DT_DOUBLE),
            kBool = col(DT_BOOLEAN);

// Copies the bytes out because the byte array promises no alignment for V. V has to match the
// target type: the width is not compared with written, and after a refusal the result is just the
// fill.
template <typename V>
V as(const bound &b) {
  V v;
  memcpy(&v, b.out, sizeof v);
  return v;
}

// ---- the families against the tables ----

TEST(C2dTables, EveryCellIsNamedAndServed) {
  // Names are gathered over the whole grid of C types and client types; a pair without a
  // conversion gives null and is left out. A set will do, since the later question is whether a
  // name occurs, not how often.
  std::set<std::string> named;
  for (int c = 0; c < ZQL_CONV_N_CTYPE; ++c)
    for (int t = 0; t < ZQL_CONV_N_CLIENT; ++t)
      if (zql_conv_cell_name(ZQL_CONV_C2D, c, t)) named.insert(zql_conv_cell_name(0, c, t));
  // 135 binary cells and 14 for text and NUMERIC; 20 into DEC.
  EXPECT_EQ(zql_conv_c2d_num_n_cells, 149);
  // The counts are written out so that a cell added to or dropped from a family table fails here
  // until the number is changed with it.
  EXPECT_EQ(zql_conv_c2d_dec_n_cells, 20);
  const struct {
    const zql_conv_cell_def *cells;
    sdint4 n;
  } fams[] = {{zql_conv_c2d_num_cells, zql_conv_c2d_num_n_cells},
              {zql_conv_c2d_dec_cells, zql_conv_c2d_dec_n_cells},
              {zql_conv_c2d_char_cells, zql_conv_c2d_char_n_cells}};
  // This direction goes from the family tables to the grid and finds a cell that no type pair
  // names. The loop after it goes the other way and finds a named pair that has no cell built.
  for (const auto &f : fams)
    for (sdint4 k = 0; k < f.n; ++k) {
      std::string nm = f.cells[k].name;
      if (nm.rfind("zql_utf16to", 0) == 0) continue;  // reached through the text cells
      EXPECT_TRUE(named.count(nm)) << nm;
    }
  // Every cell of the numeric, DEC and character columns is built, from
  // every C type that has one, DEFAULT included.
  for (int t : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 13, 19})
    for (int c = 0; c < ZQL_CONV_N_CTYPE; ++c)
      if (zql_conv_cell_name(ZQL_CONV_C2D, c, t) && !(c == RAZA_C_BINARY && t == 12)) {
        EXPECT_EQ(zql_conv_cell_built(ZQL_CONV_C2D, c, t), 1) << zql_conv_cell_name(0, c, t);
      }
}

// ---- binary numbers ----

TEST(C2dNum, IntegerSources) {
  // The conversions run while the table is being built, so b is already filled when the loop
  // starts and what serves to name the row in a failure. TINYINT holds -128 to 127, hence SSHORT
  // 200 and USHORT 128 are refused while -128 passes.
  struct Case {
    const char *what;
    bound b;
    sdint4 rc;
    sdint8 v;  // the stored integer (little-endian, the target's size)
    // Expected bytes written. Refused rows carry 0 here, and the loop leaves them before the size
    // is used.
    int size;
  } cases[] = {
      {"SSHORT 200 into TINYINT", putv(kTint, (sdint2)200, RAZA_C_SSHORT), RANGE, 0, 0},
      {"SSHORT -128 into TINYINT", putv(kTint, (sdint2)-128, RAZA_C_SSHORT), OK, -128, 1},
      {"USHORT 40000 into SMALLINT", putv(kSint, (udint2)40000, RAZA_C_USHORT), RANGE, 0, 0},
      {"USHORT 128 into TINYINT", putv(kTint, (udint2)128, RAZA_C_USHORT), RANGE, 0, 0},
      {"ULONG 2^31 into INT", putv(kInt, (udint4)2147483648u, RAZA_C_ULONG), RANGE, 0, 0},
      {"ULONG 2^31-1 into INT", putv(kInt, (udint4)2147483647u, RAZA_C_ULONG), OK, 2147483647, 4},
      {"UBIGINT 2^63 into BIGINT", putv(kBint, (udint8)1 << 63, RAZA_C_UBIGINT), RANGE, 0, 0},
      {"UBIGINT 2^63-1 into BIGINT", putv(kBint, ((udint8)1 << 63) - 1, RAZA_C_UBIGINT), OK,
       INT64_MAX, 8},
      {"SBIGINT min into BIGINT", putv(kBint, (sdint8)INT64_MIN, RAZA_C_SBIGINT), OK, INT64_MIN, 8},
      {"SBIGINT -2^31-1 into INT", putv(kInt, (sdint8)INT32_MIN - 1, RAZA_C_SBIGINT), RANGE, 0, 0},
      {"STINYINT -1 into BIGINT", putv(kBint, (sdbyte)-1, RAZA_C_STINYINT), OK, -1, 8},
      {"UTINYINT 255 into TINYINT", putv(kTint, (udbyte)255, RAZA_C_UTINYINT), RANGE, 0, 0},
      {"SLONG 7 into BIT", putv(kBit, (sdint4)7, RAZA_C_SLONG), OK, 1, 1},
      {"SLONG -7 into BIT", putv(kBit, (sdint4)-7, RAZA_C_SLONG), OK, 1, 1},
      // BOOLEAN: the source as unsigned of its own width is 0 or 1.
      {"SSHORT -1 into BOOLEAN", putv(kBool, (sdint2)-1, RAZA_C_SSHORT), RANGE, 0, 0},
      {"SBIGINT 2 into BOOLEAN", putv(kBool, (sdint8)2, RAZA_C_SBIGINT), RANGE, 0, 0},
      {"STINYINT -1 into BOOLEAN", putv(kBool, (sdbyte)-1, RAZA_C_STINYINT), RANGE, 0, 0},
      {"UTINYINT 1 into BOOLEAN", putv(kBool, (udbyte)1, RAZA_C_UTINYINT), OK, 1, 1},
      {"DEFAULT into BOOLEAN is SLONG", putv(kBool, (sdint4)1, RAZA_C_DEFAULT), OK, 1, 1},
      // C BIT: the byte not 0; BOOLEAN takes 0 and 1 only.
      {"BIT 5 into BOOLEAN", putv(kBool, (udbyte)5, RAZA_C_BIT), RANGE, 0, 0},
      {"BIT 5 into BIT", putv(kBit, (udbyte)5, RAZA_C_BIT), OK, 1, 1},
      {"BIT 5 into INT", putv(kInt, (udbyte)5, RAZA_C_BIT), OK, 1, 4},
      {"empty BIT into INT", put(kInt, "\x05", 0, RAZA_C_BIT), OK, 0, 4},
      // C intervals: the signed value; the negative side one larger.
      {"DAY -128 into TINYINT", putv(kTint, iv(RAZA_C_INTERVAL_DAY, 1, 128), RAZA_C_INTERVAL_DAY),
       OK, -128, 1},
      {"DAY -129 into TINYINT", putv(kTint, iv(RAZA_C_INTERVAL_DAY, 1, 129), RAZA_C_INTERVAL_DAY),
       RANGE, 0, 0},
      {"DAY +128 into TINYINT", putv(kTint, iv(RAZA_C_INTERVAL_DAY, 0, 128), RAZA_C_INTERVAL_DAY),
       RANGE, 0, 0},
      {"SECOND -2^31 into INT",
       putv(kInt, iv(RAZA_C_INTERVAL_SECOND, 1, 2147483648u), RAZA_C_INTERVAL_SECOND), OK,
       INT32_MIN, 4},
      {"YEAR 4294967295 into BIGINT",
       putv(kBint, iv(RAZA_C_INTERVAL_YEAR, 0, 4294967295u), RAZA_C_INTERVAL_YEAR), OK,
       4294967295LL, 8},
      {"MONTH sign 2 is positive",
       putv(kSint, iv(RAZA_C_INTERVAL_MONTH, 2, 7), RAZA_C_INTERVAL_MONTH), OK, 7, 2},
      {"MINUTE -3 into BIT reads the magnitude",
       putv(kBit, iv(RAZA_C_INTERVAL_MINUTE, 1, 3), RAZA_C_INTERVAL_MINUTE), OK, 1, 1},
      // BINARY: exactly the target's size, copied as it is.
      {"BINARY of 3 into INT", put(kInt, "\x01\x02\x03", 3, RAZA_C_BINARY), RANGE, 0, 0},
      {"BINARY of 4 into INT", put(kInt, "\x01\x02\x03\x04", 4, RAZA_C_BINARY), OK, 0x04030201, 4},
      {"BINARY 0x07 into BIT", put(kBit, "\x07", 1, RAZA_C_BINARY), OK, 1, 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.b.rc, k.rc);
    // A refusal must leave the whole 64-byte buffer as it was and report nothing written and
    // nothing consumed; a check of the first byte alone would miss a stray write further on.
    if (k.rc < 0) {
      for (udbyte x : k.b.out) ASSERT_EQ(x, 0xAB) << "written on a refusal";
      EXPECT_EQ(k.b.written, 0);
      EXPECT_EQ(k.b.chars, 0);
      continue;
    }
    EXPECT_EQ(k.b.written, k.size);
    // Starting from zero matters, because the copy fills just the low size bytes of v on a
    // little-endian machine.
    sdint8 v = 0;
    memcpy(&v, k.b.out, (size_t)k.size);
    // Sign-extends a narrow value: the stored byte 0x80 is read as 128, moved up by 56 bits and
    // brought back down as -128. The left shift is done unsigned so that it cannot overflow a
    // signed type. Eight bytes are complete already.
    if (k.size < 8) v = (sdint8)((udint8)v << (64 - 8 * k.size)) >> (64 - 8 * k.size);
    if (k.size == 1 && v < 0 && k.v > 0) v &= 0xFF;
    EXPECT_EQ(v, k.v);
    // The byte right behind the target catches a cell that stores wider than the column, such as
    // four bytes into a SMALLINT.
    EXPECT_EQ(k.b.out[k.size], 0xAB) << "written past the target";
  }
  // Out-values: the source length; an empty BIT reports 0.
  bound e = put(kInt, "\x05", 0, RAZA_C_BIT);
  EXPECT_EQ(e.chars, 0);
  EXPECT_EQ(e.bytes, 0);
  bound b = put(kInt, "\x01\x02\x03\x04", 4, RAZA_C_BINARY);
  EXPECT_EQ(b.chars, 4);
  EXPECT_EQ(b.bytes, 4);
}

// Double sources are range-tested with their fraction, so 127.5 misses TINYINT although it would
// truncate to 127. What passes is cut towards zero, with LOST when a fraction was dropped. BIT
// looks at the truncated value and reports plain OK: 0.9 gives 0, -1.2 gives 1. 2^63 needs a row
// of its own because double has it exactly but cannot hold 2^63-1.
TEST(C2dNum, FloatingPoint) {
  struct Case {
    const char *what;
    bound b;
    sdint4 rc;
    sdint8 v;
  } cases[] = {
      {"127.5 into TINYINT is tested before truncation", putv(kTint, 127.5, RAZA_C_DOUBLE), RANGE,
       0},
      {"127.0 into TINYINT", putv(kTint, 127.0, RAZA_C_DOUBLE), OK, 127},
      {"-3.7 into SMALLINT", putv(kSint, -3.7, RAZA_C_DOUBLE), LOST, -3},
      {"42.0 into SMALLINT", putv(kSint, 42.0, RAZA_C_DOUBLE), OK, 42},
      {"FLOAT 2^31 into INT", putv(kInt, 2147483648.0f, RAZA_C_FLOAT), RANGE, 0},
      {"2147483647.0 into INT", putv(kInt, 2147483647.0, RAZA_C_DOUBLE), OK, 2147483647},
      {"2^63 into BIGINT", putv(kBint, 9223372036854775808.0, RAZA_C_DOUBLE), RANGE, 0},
      {"-2^63 into BIGINT", putv(kBint, -9223372036854775808.0, RAZA_C_DOUBLE), OK, INT64_MIN},
      {"-inf into INT", putv(kInt, -HUGE_VAL, RAZA_C_DOUBLE), RANGE, 0},
      {"NaN into INT", putv(kInt, std::nan(""), RAZA_C_DOUBLE), RANGE, 0},
      {"FLOAT NaN into BIGINT", putv(kBint, std::nanf(""), RAZA_C_FLOAT), RANGE, 0},
      {"0.9 into BIT", putv(kBit, 0.9, RAZA_C_DOUBLE), OK, 0},
      {"-1.2 into BIT", putv(kBit, -1.2, RAZA_C_DOUBLE), OK, 1},
      {"-0.5 into BIT", putv(kBit, -0.5f, RAZA_C_FLOAT), OK, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.b.rc, k.rc);
    if (k.rc < 0) {
      EXPECT_EQ(k.b.out[0], 0xAB);
      continue;
    }
    sdint8 v = 0;
    // The width is taken from what the call reported and not from the row, so this loop does not
    // check target sizes; IntegerSources does that.
    memcpy(&v, k.b.out, (size_t)k.b.written);
    if (k.b.written < 8)
      v = (sdint8)((udint8)v << (64 - 8 * k.b.written)) >> (64 - 8 * k.b.written);
    EXPECT_EQ(v, k.v);
  }
  // Into FLOAT and DOUBLE: never refused.
  EXPECT_EQ(as<double>(putv(kDbl, ~(udint8)0, RAZA_C_UBIGINT)), 1.8446744073709552e19);
  // 1e300 is beyond the largest float, yet the result is infinity with OK, not a range error.
  bound inf = putv(kFlt, 1e300, RAZA_C_DOUBLE);
  EXPECT_EQ(inf.rc, OK);
  EXPECT_EQ(as<float>(inf), HUGE_VALF);
  // 16777217 is 2^24+1, the first whole number float cannot hold; it lies halfway and rounds to
  // the even neighbour 16777216.
  EXPECT_EQ(as<float>(putv(kFlt, (sdint8)16777217, RAZA_C_SBIGINT)), 16777216.0f);
  // The expected value is the widened float, about 0.1000000015, and not the double 0.1.
  EXPECT_EQ(as<double>(putv(kDbl, 0.1f, RAZA_C_FLOAT)), (double)0.1f);
  EXPECT_EQ(as<double>(putv(kDbl, iv(RAZA_C_INTERVAL_HOUR, 1, 5), RAZA_C_INTERVAL_HOUR)), -5.0);
  EXPECT_EQ(as<double>(put(kDbl, "\x01", 0, RAZA_C_BIT)), 0.0);
  EXPECT_EQ(as<double>(putv(kDbl, (udbyte)9, RAZA_C_BIT)), 1.0);
}

TEST(C2dNum, BufferGiven) {
  // Nothing past the capacity; a null source is refused before it is read.
  sdint4 v = 5;
  // INT needs four bytes. Capacities 0 and 3 fall short and must leave the buffer alone; the
  // capacity of exactly 4 below is enough.
  for (ulength cap : {0u, 3u}) {
    bound b = put(kInt, &v, 4, RAZA_C_SLONG, nullptr, cap);
    EXPECT_EQ(b.rc, EC_ZQL_BUF_NOT_ENOUGH) << cap;
    EXPECT_EQ(b.out[0], 0xAB);
  }
  EXPECT_EQ(put(kInt, &v, 4, RAZA_C_SLONG, nullptr, 4).rc, OK);
  EXPECT_EQ(put(kInt, nullptr, 0, RAZA_C_SLONG).rc, EC_ZQL_INVALID_DATA_BUF);
  EXPECT_EQ(put(col(DT_DEC, 10, 2), nullptr, 0, RAZA_C_DOUBLE).rc, EC_ZQL_INVALID_DATA_BUF);
}

// An empty C BIT is 0 and reports nothing consumed.
TEST(C2dNum, EmptyBit) {
  for (const dtype &t : {kTint, kSint, kInt, kBint, kFlt, kDbl, col(DT_DEC, 10, 2)}) {
    // The byte behind the pointer is 1 while the length is 0, so a cell that read the byte without
    // looking at the length would store 1 and be caught.
    bound b = put(t, "\x01", 0, RAZA_C_BIT);
    // This has to stop the test on failure, since written sets the range copied below.
    ASSERT_EQ(b.rc, OK) << t.type;
    EXPECT_EQ(b.chars, 0) << t.type;
    EXPECT_EQ(b.bytes, 0) << t.type;
    std::vector<udbyte> zero(b.out, b.out + b.written);
    if (t.type == DT_DEC) {
      // Zero is not made of zero bytes in DEC: its stored form is the single byte 0x80, as
      // FittedToTheColumn shows, so it is compared as a record.
      EXPECT_EQ(zero, dec_rec("0"));
    } else {
      for (udbyte x : zero) EXPECT_EQ(x, 0) << t.type;
    }
  }
}

// ---- text and NUMERIC ----

TEST(C2dText, IntoNumbers) {
  zone_info comma = default_ctx();
  // The low byte is the decimal separator and the high byte holds the other character: ',' is 0x2C
  // and '.' is 0x2E, giving 0x2E2C. With it "3,5" reads as 3.5 and rounds to 4.
  comma.num_chars = (udint2)(',' | ('.' << 8));
  // Text rounds half away from zero with plain OK, so "2.5" gives 3, where a C double would be
  // truncated and reported as LOST. Too large a number is RANGE for TINYINT but BADSTR for BIGINT,
  // and for FLOAT and DOUBLE it becomes infinity, up to the point where the exponent itself is
  // refused, as in 1e1001.
  struct Case {
    const char *what;
    bound b;
    sdint4 rc;
    double v;
  } cases[] = {
      {" 42 into TINYINT", puts_(kTint, " 42 "), OK, 42},
      {"2.5 rounds away from zero", puts_(kTint, "2.5"), OK, 3},
      {"-2.5", puts_(kTint, "-2.5"), OK, -3},
      {"1e2", puts_(kTint, "1e2"), OK, 100},
      {"128 into TINYINT", puts_(kTint, "128"), RANGE, 0},
      {"blank into INT", puts_(kInt, "   "), BADSTR, 0},
      {"12a", puts_(kInt, "12a"), BADSTR, 0},
      {"3,5 with ',' into SMALLINT", puts_(kSint, "3,5", &comma), OK, 4},
      {"-7 into BIT", puts_(kBit, "-7"), OK, 1},
      {"0.4 into BIT", puts_(kBit, "0.4"), OK, 0},
      {"BIGINT without a range test", puts_(kBint, "-9223372036854775808"), OK,
       -9223372036854775808.0},
      {"beyond BIGINT", puts_(kBint, "9223372036854775808"), BADSTR, 0},
      {"1e40 into FLOAT", puts_(kFlt, "1e40"), OK, HUGE_VAL},
      {"-1e400 into DOUBLE", puts_(kDbl, "-1e400"), OK, -HUGE_VAL},
      {"1e1001", puts_(kDbl, "1e1001"), BADSTR, 0},
      {"-inf into FLOAT", puts_(kFlt, "-inf"), OK, -HUGE_VAL},
      {"Inf into DOUBLE", puts_(kDbl, "Inf"), OK, HUGE_VAL},
      {"blank and NAN is a number that does not read", puts_(kDbl, " NAN"), BADSTR, 0},
      {"2,25 with ',' into DOUBLE", puts_(kDbl, "2,25", &comma), OK, 2.25},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(k.b.rc, k.rc);
    if (k.rc < 0) {
      EXPECT_EQ(k.b.out[0], 0xAB);
      continue;
    }
    double have;
    // The label takes part in the check. Four stored bytes are read as float when it ends in T,
    // and eight as an integer when it contains BIGINT, as double otherwise. Rewording a label can
    // therefore change how its row is read.
    switch (k.b.written) {
      case 1:
        have = (sdbyte)k.b.out[0];
        break;
      case 2:
        have = as<sdint2>(k.b);
        break;
      case 4:
        have = k.what[strlen(k.what) - 1] == 'T' ? as<float>(k.b) : as<sdint4>(k.b);
        break;
      default:
        have = strstr(k.what, "BIGINT") ? (double)as<sdint8>(k.b) : as<double>(k.b);
    }
    EXPECT_EQ(have, k.v);
  }
  // NaN is unequal to itself, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(as<double>(puts_(kDbl, "nan"))));
  // A text of 1,025 bytes is refused before it is read.
  std::string longtext(1025, '1'), ok1024(1023, ' ');
  // 1,023 blanks and the digit make 1,024 bytes, the longest text that is accepted. Leading blanks
  // count towards the limit even though they add nothing to the number.
  ok1024 += "7";
  EXPECT_EQ(puts_(kInt, longtext.c_str()).rc, BADSTR);
  EXPECT_EQ(puts_(kInt, ok1024.c_str()).rc, OK);
}

TEST(C2dText, Utf16Text) {
  zone_info z = default_ctx();
  // The local code page decides how RAZA_C_NCHAR bytes are read. Lengths stay in bytes: the five
  // characters of " -12 " are passed as 10.
  z.local_code = PG_UTF16;
  const char16_t u[] = u" -12 ";
  bound i = put(kInt, u, 10, RAZA_C_NCHAR, &z);
  ASSERT_EQ(i.rc, OK);
  EXPECT_EQ(as<sdint4>(i), -12);
  EXPECT_EQ(i.chars, 10);  // INT reports the source length
  bound d = put(kDbl, u, 10, RAZA_C_NCHAR, &z);
  ASSERT_EQ(d.rc, OK);
  EXPECT_EQ(as<double>(d), -12.0);
  EXPECT_EQ(d.chars, 5);  // DOUBLE keeps the characters converted
  EXPECT_EQ(d.bytes, 10);
  std::u16string many(600, u'1');
  EXPECT_EQ(put(kInt, many.data(), 1200, RAZA_C_NCHAR, &z).rc, BADSTR);  // 600 bytes: fine
  // 1,025 characters are 2,050 bytes of UTF-16 and become 1,025 bytes of digits, one more than the
  // limit seen in IntoNumbers.
  std::u16string more(1025, u'1');
  EXPECT_EQ(put(kDbl, more.data(), 2050, RAZA_C_NCHAR, &z).rc, BADSTR);
}

TEST(C2dText, NumericStructure) {
  raza_numeric_struct n = numeric(5, 2, 1, 12345);  // 123.45
  // Unlike a double, a NUMERIC loses its fraction before the range test: -128.9 fits TINYINT as
  // -128, while -129.9 becomes -129 and is refused. Among the integer targets here BIGINT alone
  // reports LOST, and it goes by the scale, not the digits: 1.00 is LOST too.
  struct Case {
    const char *what;
    raza_numeric_struct num;
    const dtype *t;
    sdint4 rc;
    double v;
  } cases[] = {
      {"123.45 into TINYINT", n, &kTint, OK, 123},
      {"123.45 into BIGINT", n, &kBint, LOST, 123},
      {"123.45 into DOUBLE", n, &kDbl, OK, 123.45},
      {"1.00 into BIGINT", numeric(3, 2, 1, 100), &kBint, LOST, 1},
      {"-7 into BIGINT", numeric(3, 0, 0, 7), &kBint, OK, -7},
      {"precision 39", numeric(39, 0, 1, 1), &kInt, EC_ZQL_INVALID_PRECISION, 0},
      {"scale above precision", numeric(3, 4, 1, 1), &kInt, EC_ZQL_INVALID_SCALE, 0},
      {"2^32 into TINYINT", numeric(10, 0, 1, 4294967296ull), &kTint, RANGE, 0},
      {"2^32 into BIT", numeric(10, 0, 1, 4294967296ull), &kBit, OK, 1},
      {"0.7 into BIT", numeric(1, 1, 1, 7), &kBit, OK, 0},
      {"10^20 into BIGINT", numeric(21, 0, 1, (unsigned __int128)100000000000000000ull * 1000),
       &kBint, RANGE, 0},
      {"-2147483648.9 into INT truncates", numeric(11, 1, 0, 21474836489ull), &kInt, OK,
       -2147483648.0},
      {"2147483648 into INT", numeric(10, 0, 1, 2147483648ull), &kInt, RANGE, 0},
      {"-129.9 into TINYINT", numeric(4, 1, 0, 1299), &kTint, RANGE, 0},
      {"-128.9 into TINYINT drops the fraction", numeric(4, 1, 0, 1289), &kTint, OK, -128},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // The conversion may write into its source, as the precision check at the end shows, so it
    // gets a copy and the table row stays const.
    raza_numeric_struct src = k.num;
    bound b = put(*k.t, &src, sizeof src, RAZA_C_NUMERIC);
    ASSERT_EQ(b.rc, k.rc);
    if (k.rc < 0) continue;
    // The DOUBLE test must come before the eight-byte one, because BIGINT has the same width. A
    // single byte is read as signed, so 0x80 counts as -128.
    double have = b.written == 1   ? (double)(sdbyte)b.out[0]
                  : k.t == &kDbl   ? as<double>(b)
                  : b.written == 8 ? (double)as<sdint8>(b)
                                   : as<sdint4>(b);
    EXPECT_EQ(have, k.v);
  }
  // Precision 0 counts as 38 and is written back.
  raza_numeric_struct p0 = numeric(0, 0, 1, 5);
  EXPECT_EQ(put(kInt, &p0, sizeof p0, RAZA_C_NUMERIC).rc, OK);
  EXPECT_EQ(p0.precision, 38);
}

// ---- DEC ----

std::vector<udbyte> stored(const bound &b) { return bytes_of(b.out, (size_t)b.written); }

TEST(C2dDec, FittedToTheColumn) {
  dtype d4 = col(DT_DEC, 4, 0), d5 = col(DT_DEC, 5, 0), d31 = col(DT_DEC, 3, 1),
        any = col(DT_DEC, 0, 0), d12 = col(DT_DEC, 12, 0), d102 = col(DT_DEC, 10, 2);
  // Five digits do not fit DEC(4,0). A number that does not fit is FAIL here, whereas a text that
  // does not fit, such as "123.4" into DEC(3,1) below, is BADSTR.
  EXPECT_EQ(putv(d4, (sdint4)12345, RAZA_C_SLONG).rc, FAIL);
  bound b = putv(d5, (sdint4)12345, RAZA_C_SLONG);
  ASSERT_EQ(b.rc, OK);
  // The stored form varies in length with the value, not with the column: 12345 takes four bytes
  // and zero takes one.
  EXPECT_EQ(b.written, 4);
  EXPECT_EQ(stored(b), dec_rec("12345"));
  EXPECT_EQ(stored(putv(any, (sdint2)0, RAZA_C_SSHORT)), std::vector<udbyte>{0x80});
  // The minimum is spelled as a subtraction because 2147483648 is no int literal and could not
  // simply be negated as one.
  EXPECT_EQ(stored(putv(d12, (sdint4)-2147483647 - 1, RAZA_C_SLONG)), dec_rec("-2147483648"));
  zone_info comma = default_ctx();
  comma.num_chars = (udint2)(',' | ('.' << 8));
  EXPECT_EQ(stored(puts_(d31, "1,5", &comma)), dec_rec("1.5"));
  EXPECT_EQ(puts_(d31, "   ").rc, BADSTR);
  EXPECT_EQ(puts_(d31, "12.5x").rc, BADSTR);
  EXPECT_EQ(puts_(d31, "123.4").rc, BADSTR);
  EXPECT_EQ(stored(puts_(d102, " 3.14159 ")), dec_rec("3.14"));
  // DEFAULT means text for a DEC column, whereas IntegerSources shows it meaning SLONG for
  // BOOLEAN.
  EXPECT_EQ(stored(put(d102, "7", 1, RAZA_C_DEFAULT)), dec_rec("7"));
  // UBIGINT from 2^63 on is read from its unsigned text.
  EXPECT_EQ(stored(putv(any, ~(udint8)0, RAZA_C_UBIGINT)), dec_rec("18446744073709551615"));
  EXPECT_EQ(putv(d5, ~(udint8)0, RAZA_C_UBIGINT).rc, FAIL);
  EXPECT_EQ(stored(putv(any, (udint8)7, RAZA_C_UBIGINT)), dec_rec("7"));
  EXPECT_EQ(stored(put(any, "\x01", 0, RAZA_C_BIT)), dec_rec("0"));
  EXPECT_EQ(stored(putv(any, (udbyte)3, RAZA_C_BIT)), dec_rec("1"));
  EXPECT_EQ(stored(putv(d102, 2.5, RAZA_C_DOUBLE)), dec_rec("2.5"));
  // 0.125 is exact in binary, so this is a true half at scale 2, and it rounds up to 0.13.
  EXPECT_EQ(stored(putv(d102, 0.125f, RAZA_C_FLOAT)), dec_rec("0.13"));
  // A double is read through its 15-digit text: the text decides the
  // rounding (2.675 is 2.67499999... in binary).
  EXPECT_EQ(stored(putv(col(DT_DEC, 3, 2), 2.675, RAZA_C_DOUBLE)), dec_rec("2.68"));
  // The smallest positive double vanishes at scale 2 and is stored as zero without a refusal.
  EXPECT_EQ(stored(putv(d102, 5e-324, RAZA_C_DOUBLE)), dec_rec("0"));
  EXPECT_EQ(putv(d4, 1e10, RAZA_C_DOUBLE).rc, FAIL);
  EXPECT_EQ(putv(any, std::nan(""), RAZA_C_DOUBLE).rc, FAIL);  // not 0
  EXPECT_EQ(putv(any, std::nanf(""), RAZA_C_FLOAT).rc, FAIL);
  EXPECT_EQ(putv(any, HUGE_VAL, RAZA_C_DOUBLE).rc, FAIL);
  EXPECT_EQ(stored(putv(any, iv(RAZA_C_INTERVAL_HOUR, 1, 5), RAZA_C_INTERVAL_HOUR)), dec_rec("-5"));
  // 4,000,000,000 is above the signed 32-bit maximum, so the magnitude has to be read as unsigned.
  EXPECT_EQ(stored(putv(any, iv(RAZA_C_INTERVAL_YEAR, 0, 4000000000u), RAZA_C_INTERVAL_YEAR)),
            dec_rec("4000000000"));
}

// A DOUBLE into DEC is written straight from its digits where the cell
// can: the bytes, the code and what is left of the buffer must be those of
// the decimal route (the column's call, then the stored form).
TEST(C2dDec, DoublesStoredAsThroughTheirDecimal) {
  // Besides ordinary columns the list holds one without a precision, one with a scale alone, one
  // for pure fractions (5,5), one with the scale above the precision (2,4) and the
  // binary-precision mark 129.
  struct Col {
    sdint4 prec, scale;
  } cols[] = {{18, 4}, {10, 2}, {0, 0}, {0, 2}, {3, 0}, {5, 5}, {38, 22}, {2, 4}, {10, 129}};
  // Chosen for signed zero, ties at the last kept digit, carries that lengthen the number (99.995
  // becomes 100.00 at scale 2) and magnitudes that no column or just the open one can take.
  std::vector<double> vals = {
      0.0,  -0.0, 2.675, 0.125, -0.00005, 0.00005,     99.995, 999.5, 1234.5678,       5e-324,
      1e-9, 1e15, -1e14, 1e300, HUGE_VAL, 123468.5956, 0.1,    -2.5,  9999999999.99995};
  // A fixed seed repeats the same values from run to run, so a failure can be reproduced.
  std::mt19937_64 rng(4);
  for (int i = 0; i < 300; i++) {
    // The subtraction wraps in unsigned arithmetic and the cast turns it back: a remainder of 0
    // becomes -10^10. Dividing by 10^0 to 10^8 then yields numbers with up to eight decimals, near
    // the scales under test.
    vals.push_back((double)(sdint8)(rng() % 20000000000ULL - 10000000000ULL) /
                   std::pow(10.0, (double)(rng() % 9)));
    udint8 b = rng();
    double d;
    memcpy(&d, &b, sizeof d);
    // Raw bit patterns reach exponents the decimal values do not. Infinities stay in, NaN is left
    // out and has its own check in FittedToTheColumn.
    if (!std::isnan(d)) vals.push_back(d);
  }
  // The mask is global to the process, so it is kept here and put back at the end; otherwise later
  // tests would run under the last mask tried.
  const sdint4 saved = global_calc_var.double_to_dec_mask;
  for (int mask = 0; mask < 3; mask++) {
    calc_dll_set_double_to_dec_mask(mask);
    for (const Col &c : cols) {
      const dtype t = col(DT_DEC, c.prec, c.scale);
      const sdint4 p = c.prec, s = c.scale == 129 ? 129 : c.scale;
      for (double d : vals) {
        xdec x;
        // The expected result comes from the decimal library itself, under the same mask as the
        // cell. When this call fails the cell must answer FAIL, and n stays 0.
        const bool ok = xdec_from_double_with_len_prec(nullptr, p, s, &x, d) >= 0;
        udbyte rec[32];
        udint2 n = 0;
        if (ok) xdec_write_to_rec(nullptr, &x, rec, &n);
        // Ample room, exactly enough, and one byte too few. The test for n above 0 keeps a refused
        // value from turning 0 - 1 into an enormous capacity.
        for (ulength cap : {(ulength)64, (ulength)n, (ulength)(n > 0 ? n - 1 : 0)}) {
          const bound b = put(t, &d, sizeof d, RAZA_C_DOUBLE, nullptr, cap);
          // The order states a precedence: a value the column cannot take is FAIL even when the
          // capacity is 0, and the buffer is judged after that.
          const sdint4 want = !ok ? FAIL : cap < n ? EC_ZQL_BUF_NOT_ENOUGH : OK;
          ASSERT_EQ(b.rc, want) << mask << " DEC(" << p << "," << s << ") " << d << " cap " << cap;
          if (want == OK) {
            EXPECT_EQ(stored(b), bytes_of(rec, n)) << mask << " " << d;
            EXPECT_EQ(b.bytes, (slength)sizeof d);
          }
          // After a success the bytes from n on must be untouched; after a refusal none may have
          // changed, not even within the capacity. A cell may not use the caller's buffer as
          // scratch space.
          const size_t from = want == OK ? (size_t)n : 0;
          for (size_t i = from; i < sizeof b.out; i++)
            ASSERT_EQ(b.out[i], 0xAB) << "byte " << i << " of " << d;
        }
      }
    }
  }
  calc_dll_set_double_to_dec_mask(saved);
}

TEST(C2dDec, NumericAndBinary) {
  dtype any = col(DT_DEC, 0, 0), d52 = col(DT_DEC, 5, 2), d41 = col(DT_DEC, 4, 1);
  raza_numeric_struct n = numeric(5, 2, 0, 12345);
  EXPECT_EQ(stored(putv(d52, n, RAZA_C_NUMERIC)), dec_rec("-123.45"));
  // -123.45 at scale 1 is a tie and rounds away from zero.
  EXPECT_EQ(stored(putv(d41, n, RAZA_C_NUMERIC)), dec_rec("-123.5"));
  EXPECT_EQ(putv(any, numeric(39, 0, 1, 1), RAZA_C_NUMERIC).rc, EC_ZQL_INVALID_PRECISION);
  EXPECT_EQ(putv(any, numeric(3, 4, 1, 1), RAZA_C_NUMERIC).rc, EC_ZQL_INVALID_SCALE);
  // 19 BINARY bytes are a NUMERIC structure; any other length is refused.
  EXPECT_EQ(stored(put(d52, &n, 19, RAZA_C_BINARY)), dec_rec("-123.45"));
  // One byte short of the structure is refused as RANGE, the code IntegerSources also expects for
  // BINARY of the wrong size.
  EXPECT_EQ(put(d52, &n, 18, RAZA_C_BINARY).rc, RANGE);
}

TEST(C2dDec, PrecisionAndScaleHandedOn) {
  // Precision 0 with the binary-precision mark 129 is (0, 0); with a
  // precision the mark stays (a binary precision rounds to bits).
  dtype p0s129 = col(DT_DEC, 0, 129), p10s129 = col(DT_DEC, 10, 129), p0s2 = col(DT_DEC, 0, 2);
  EXPECT_EQ(stored(puts_(p0s129, "12.75")), dec_rec("12.75"));
  // A missing precision does not switch the scale off: 12.755 is still rounded to two decimals.
  EXPECT_EQ(stored(puts_(p0s2, "12.755")), dec_rec("12.76"));
  bound b = puts_(p10s129, "12.75");
  ASSERT_EQ(b.rc, OK);
  xdec want;
  // What a binary precision of 10 makes of 12.75 is taken from the decimal library, given the same
  // precision and mark, instead of being spelled out here.
  ASSERT_EQ(xdec_from_char_with_len_prec(nullptr, "12.75", 5, 10, 129, '.', &want), 0);
  udbyte rec[32];
  udint2 n = 0;
  xdec_write_to_rec(nullptr, &want, rec, &n);
  EXPECT_EQ(stored(b), bytes_of(rec, n));
  // Nothing past the capacity.
  EXPECT_EQ(put(col(DT_DEC, 0, 0), "123456", 6, RAZA_C_NCHAR, nullptr, 3).rc,
            EC_ZQL_BUF_NOT_ENOUGH);
}

// ---- character columns ----

zone_info ctx_with(con_cnvt_info *cv, sdint4 local, sdint4 server, sdint4 mode) {
  // The returned context points at cv, which must outlive it. Tests reuse one cv for several
  // contexts, and each call overwrites it, so an earlier context must not be used once a later one
  // has been made.
  zone_info z = default_ctx();
  cv->local_code = local;
  cv->server_code = server;
  cv->c2s_mode = mode;
  z.cnvt = cv;
  z.local_code = local;
  return z;
}

TEST(C2dChar, TextIntoCharAndVarchar) {
  dtype c5 = col(DT_CHAR, 5), c3 = col(DT_CHAR, 3), v3 = col(DT_VARCHAR, 3),
        v0 = col(DT_VARCHAR, 0);
  zone_info on = default_ctx(), off = default_ctx();
  on.space_trunc = 1;
  off.space_trunc = 0;
  bound b = puts_(c5, "abc", &on);
  ASSERT_EQ(b.rc, OK);
  EXPECT_EQ(b.str(), "abc  ");
  EXPECT_EQ(b.out[5], 0xAB);
  EXPECT_EQ(puts_(c3, "abc  ", &on).str(), "abc");
  // The text is the same as above: two blanks too many are dropped with space_trunc on and refused
  // with it off. The switch does not help "abcd", whose excess is no blank.
  EXPECT_EQ(puts_(c3, "abc  ", &off).rc, TRUNC);
  EXPECT_EQ(puts_(c3, "abcd", &on).rc, TRUNC);
  bound v = puts_(v3, "abc  ", &on);
  EXPECT_EQ(v.rc, OK);
  EXPECT_EQ(v.written, 3);
  // Three bytes are stored but five are reported as consumed, since the dropped blanks count as
  // used source.
  EXPECT_EQ(v.chars, 5);
  EXPECT_EQ(v.bytes, 5);
  EXPECT_EQ(puts_(v3, "ab").str(), "ab");
  // No length known: the value itself, up to 32,767 bytes.
  EXPECT_EQ(puts_(v0, "hello").str(), "hello");
  // A CHAR longer than the buffer given is refused before anything is written.
  EXPECT_EQ(puts_(c5, "abc", &on, 4).rc, EC_ZQL_BUF_NOT_ENOUGH);
  // A VARCHAR that meets a short buffer reports truncation, unlike the CHAR above, which reports
  // that the buffer is too small.
  EXPECT_EQ(puts_(v3, "abc", &on, 2).rc, TRUNC);
}

TEST(C2dChar, WholeCharactersAndConversion) {
  con_cnvt_info cv{};
  dtype v10 = col(DT_VARCHAR, 10);
  // GB18030 text cut in half: the half character is left out under the
  // character truncation switch.
  zone_info gb = ctx_with(&cv, PG_GB18030, PG_GB18030, ZQL_CNVT_NONE);
  gb.chr_trunc = 1;
  // The bytes are "ab", the whole character C4 E3 and a lone lead byte C4. With chr_trunc on the
  // last byte goes and four are stored; with it off all five pass through.
  const char cut[] = "ab\xC4\xE3\xC4";
  bound b = put(v10, cut, 5, RAZA_C_NCHAR, &gb);
  ASSERT_EQ(b.rc, OK);
  EXPECT_EQ(b.str(), "ab\xC4\xE3");
  gb.chr_trunc = 0;
  EXPECT_EQ(put(v10, cut, 5, RAZA_C_NCHAR, &gb).written, 5);
  // UTF-8 application, GB18030 server.
  zone_info u8 = ctx_with(&cv, PG_UTF8, PG_GB18030, ZQL_CNVT_FROM_UTF8);
  bound c = puts_(v10, "a\xE4\xBD\xA0", &u8);
  ASSERT_EQ(c.rc, OK);
  EXPECT_EQ(c.str(), "a\xC4\xE3");
  EXPECT_EQ(c.bytes, 4);
  // GB18030 application, UTF-8 server; a full destination is a truncation.
  zone_info l2u = ctx_with(&cv, PG_GB18030, PG_UTF8, ZQL_CNVT_TO_UTF8);
  EXPECT_EQ(puts_(v10, "\xC4\xE3", &l2u).str(), "\xE4\xBD\xA0");
  // Each of the two characters takes three bytes in UTF-8, so six are needed and four are given.
  EXPECT_EQ(puts_(v10, "\xC4\xE3\xC4\xE3", &l2u, 4).rc, TRUNC);
  // UTF-16 application text goes straight into the server code page.
  zone_info u16 = ctx_with(&cv, PG_UTF16, PG_UTF8, ZQL_CNVT_NONE);
  const char16_t w[] = u"x\u4F60";
  // CHAR(6) is filled in bytes of the server code page: one for x, three for the second character
  // and two blanks. The source length of 4 is two UTF-16 units.
  bound d = put(col(DT_CHAR, 6), w, 4, RAZA_C_NCHAR, &u16);
  ASSERT_EQ(d.rc, OK);
  EXPECT_EQ(d.str(), "x\xE4\xBD\xA0  ");
  EXPECT_EQ(d.chars, 2);
  EXPECT_EQ(d.bytes, 4);
  // A high surrogate without its partner is no character, so the conversion must fail instead of
  // storing a substitute.
  const char16_t lone[] = {0xD800, 0};
  zone_info u16gb = ctx_with(&cv, PG_UTF16, PG_GB18030, ZQL_CNVT_NONE);
  EXPECT_EQ(put(v10, lone, 2, RAZA_C_NCHAR, &u16gb).rc, FAIL);
}

TEST(C2dChar, TextInPieces) {
  dtype text = col(DT_CLOB, 0);
  std::string big(70000, 'x');
  // Smaller than the 70,000-byte source, so the first call can take just a part of it.
  std::vector<char> dst(32768);
  zone_info z = default_ctx();
  slength w = 0, ch = 0, by = 0;
  EXPECT_EQ(zql_ctype2dtype(big.data(), (slength)big.size(), RAZA_C_NCHAR, dst.data(), dst.size(),
                            &text, &z, &w, &ch, &by),
            EC_ZQL_BUF_NOT_ENOUGH_WARN);
  // The warning comes with a filled piece, and the consumed count tells a caller where to go on:
  // the next piece would begin 32,768 bytes into the source.
  EXPECT_EQ(w, 32768);
  EXPECT_EQ(ch, 32768);
  EXPECT_EQ(by, 32768);
  EXPECT_EQ(zql_ctype2dtype(big.data(), 100, RAZA_C_NCHAR, dst.data(), dst.size(), &text, &z, &w,
                            &ch, &by),
            OK);
  EXPECT_EQ(w, 100);
  // With a conversion the piece ends before a character that does not fit.
  con_cnvt_info cv{};
  zone_info l2u = ctx_with(&cv, PG_GB18030, PG_UTF8, ZQL_CNVT_TO_UTF8);
  bound p = puts_(text, "\xC4\xE3\xC4\xE3", &l2u, 4);
  EXPECT_EQ(p.rc, EC_ZQL_BUF_NOT_ENOUGH_WARN);
  // The first character takes three of the four bytes and the second needs three more, so one byte
  // stays unused. Two source bytes are consumed, and the next piece would start at a character
  // boundary.
  EXPECT_EQ(p.written, 3);
  EXPECT_EQ(p.chars, 1);
  EXPECT_EQ(p.bytes, 2);
}

TEST(C2dChar, ValuesAsText) {
  dtype v10 = col(DT_VARCHAR, 10), v1 = col(DT_VARCHAR, 1), c3 = col(DT_CHAR, 3),
        c0 = col(DT_CHAR, 0), c10 = col(DT_CHAR, 10), text = col(DT_CLOB, 0),
        v4 = col(DT_VARCHAR, 4), v3 = col(DT_VARCHAR, 3), v30 = col(DT_VARCHAR, 30);
  zone_info emode = default_ctx();
  // Sets the exponent form for the FLOAT and DOUBLE rows, whose expected texts depend on it.
  emode.fnum2char_mode = ZQL_FNUM_MODE_E;
  // A number is never cut to fit: -5 into VARCHAR(1) is TRUNC. A length of 0 sets no limit and no
  // padding, so the 11 characters of the INT minimum pass into CHAR(0) but not into CHAR(10).
  // Refused rows have no text.
  struct Case {
    const char *what;
    bound b;
    sdint4 rc;
    const char *text;
  } cases[] = {
      {"SLONG -5 into VARCHAR(10)", putv(v10, (sdint4)-5, RAZA_C_SLONG), OK, "-5"},
      {"SLONG -5 into VARCHAR(1)", putv(v1, (sdint4)-5, RAZA_C_SLONG), TRUNC, nullptr},
      {"SLONG -5 into TEXT", putv(text, (sdint4)-5, RAZA_C_SLONG), OK, "-5"},
      {"SLONG max into CHAR(0)", putv(c0, (sdint4)2147483647, RAZA_C_SLONG), OK, "2147483647"},
      {"SLONG min into CHAR(10)", putv(c10, (sdint4)INT32_MIN, RAZA_C_SLONG), TRUNC, nullptr},
      {"SLONG min into CHAR(0)", putv(c0, (sdint4)INT32_MIN, RAZA_C_SLONG), OK, "-2147483648"},
      {"SLONG into VARCHAR(0)", putv(col(DT_VARCHAR, 0), (sdint4)12, RAZA_C_SLONG), OK, "12"},
      {"USHORT into TEXT", putv(text, (udint2)65535, RAZA_C_USHORT), OK, "65535"},
      {"ULONG 2^32-1 into VARCHAR(10)", putv(v10, (udint4)4294967295u, RAZA_C_ULONG), OK,
       "4294967295"},
      {"ULONG 2^32-1 into VARCHAR(4)", putv(v4, (udint4)4294967295u, RAZA_C_ULONG), TRUNC, nullptr},
      {"UBIGINT max into TEXT", putv(text, ~(udint8)0, RAZA_C_UBIGINT), OK, "18446744073709551615"},
      {"SBIGINT into CHAR(3)", putv(c3, (sdint8)-99, RAZA_C_SBIGINT), OK, "-99"},
      {"BIT 7 into CHAR(3)", putv(c3, (udbyte)7, RAZA_C_BIT), OK, "1  "},
      {"empty BIT into VARCHAR", put(v10, "\x07", 0, RAZA_C_BIT), OK, "0"},
      {"BINARY as bytes", put(v4, "\x01\xAB", 2, RAZA_C_BINARY), OK, "\x01\xAB"},
      {"DOUBLE into VARCHAR", putv(v30, 150000.0, RAZA_C_DOUBLE, &emode), OK, "1.5E+05"},
      {"FLOAT into CHAR(10)", putv(c10, 0.5f, RAZA_C_FLOAT, &emode), OK, "5.0E-01   "},
      {"FLOAT into CHAR(3)", putv(c3, 0.5f, RAZA_C_FLOAT, &emode), TRUNC, nullptr},
      {"DATE into CHAR(10)", putv(c10, raza_date_struct{2024, 1, 31}, RAZA_C_DATE), OK,
       "2024-01-31"},
      {"invalid DATE", putv(c10, raza_date_struct{2024, 2, 30}, RAZA_C_DATE), EC_ZQL_DATE_OVERFLOW,
       nullptr},
      {"TIME into VARCHAR", putv(v10, raza_time_struct{10, 5, 0}, RAZA_C_TIME), OK, "10:05:00"},
      {"NUMERIC into VARCHAR", putv(v10, numeric(5, 2, 0, 12345), RAZA_C_NUMERIC), OK, "-123.45"},
      {"NUMERIC too long", putv(v3, numeric(5, 2, 0, 12345), RAZA_C_NUMERIC), TRUNC, nullptr},
      {"INTERVAL YEAR into VARCHAR",
       putv(v30, iv(RAZA_C_INTERVAL_YEAR, 0, 3), RAZA_C_INTERVAL_YEAR), OK, "interval '3' year"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(k.b.rc, k.rc);
    if (k.rc < 0) {
      EXPECT_EQ(k.b.out[0], 0xAB);
      continue;
    }
    EXPECT_EQ(k.b.str(), k.text);
    EXPECT_EQ(k.b.out[k.b.written], 0xAB) << "written past the value";
  }
  // BINARY as hex under the compatible-mode attribute 1.
  zone_info hex = default_ctx();
  // Hex doubles the length, so two bytes just fill VARCHAR(4) and are too long for VARCHAR(3).
  hex.compat_attr = 1;
  EXPECT_EQ(put(v4, "\x01\xAB", 2, RAZA_C_BINARY, &hex).str(), "01AB");
  EXPECT_EQ(put(v3, "\x01\xAB", 2, RAZA_C_BINARY, &hex).rc, TRUNC);
  EXPECT_EQ(put(text, "\x01\xAB", 2, RAZA_C_BINARY, &hex).str(), "\x01\xAB");  // TEXT: bytes
}

TEST(C2dChar, LengthRulesAndEscapes) {
  // The arguments are the length and the column's limit, and the answer is whether the excess
  // needs looking at. A limit of 0 counts as 32,767, which is why 32,768 is the first length to
  // need it.
  EXPECT_TRUE(zql_should_validate_chr_val(4, 3));
  EXPECT_FALSE(zql_should_validate_chr_val(3, 3));
  EXPECT_FALSE(zql_should_validate_chr_val(32767, 0));
  EXPECT_TRUE(zql_should_validate_chr_val(32768, 0));
  EXPECT_TRUE(zql_str_excess_chr_is_space("abc  ", 5, 3));
  EXPECT_FALSE(zql_str_excess_chr_is_space("abc x", 5, 3));
  // A text shorter than the limit has no excess, and that counts as blank.
  EXPECT_TRUE(zql_str_excess_chr_is_space("ab", 2, 3));
  // The keyword is matched in either case. An unknown keyword or a missing closing brace leaves
  // the text as it was, and an empty text stays empty.
  struct {
    const char *in, *out;
  } cases[] = {
      {"{D '2024-01-31'}", "date '2024-01-31'"},
      {"{t '10:00:00'}", "time '10:00:00'"},
      {"{ts '2024-01-31 10:00:00'}", "timestamp '2024-01-31 10:00:00'"},
      {"{dx '2024-01-31'}", "{dx '2024-01-31'}"},
      {"{d '2024-01-31'", "{d '2024-01-31'"},
      {"", ""},
  };
  for (const auto &k : cases) {
    // The function is given no capacity, so dst must hold the result and its terminator. The
    // longest one here, the timestamp, has 31 characters.
    char dst[64];
    // A start value that is no valid length shows up if the count is left unset, even for the
    // empty text.
    slength n = -1;
    zql_str_copy_escape(k.in, (slength)strlen(k.in), dst, &n);
    EXPECT_STREQ(dst, k.out) << k.in;
    EXPECT_EQ(n, (slength)strlen(k.out));
  }
  // Trailing NUL bytes are not counted.
  char dst[64];
  slength n;
  // The length is given by hand because strlen would stop at the first NUL: seven characters of
  // escape and two NUL bytes make 9.
  zql_str_copy_escape("{d '1'}\0\0", 9, dst, &n);
  EXPECT_STREQ(dst, "date '1'");
}

}  // namespace
