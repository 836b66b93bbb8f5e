// Database values into the C integer types, BIT, FLOAT and DOUBLE: the
// cells' rules case by case, the reference vectors, and a property test
// over random values and buffer lengths for every pair the table serves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>

#include "conv_test_util.h"

using namespace convtest;

namespace {

// Checks the numeric conversions by building a stored value, converting it through
// zql_dtype2ctype, directly or by fetch, and comparing the return code, bytes and lengths. The
// NumCells tables go through run, which treats a case without value bytes as a refusal. NumVectors
// takes its expected results from a file, while NumProperty has none and checks only what must
// hold for whatever result comes back. These short names are the targets: kFL and kDB are compared
// as reals, the rest as integer bytes.
constexpr sdint2 kSS = RAZA_C_SSHORT, kUS = RAZA_C_USHORT, kSL = RAZA_C_SLONG, kUL = RAZA_C_ULONG,
                 kST = RAZA_C_STINYINT, kUT = RAZA_C_UTINYINT, kSB = RAZA_C_SBIGINT,
                 kUB = RAZA_C_UBIGINT, kBIT = RAZA_C_BIT, kFL = RAZA_C_FLOAT, kDB = RAZA_C_DOUBLE;

// The default stands for the 8-byte types, so a narrower target added to this file needs its own
// case. Without one, int_bytes would expect 8 bytes of it and the property test would demand a
// buffer of 8.
int csize(sdint2 c) {
  switch (c) {
    case RAZA_C_SSHORT:
    case RAZA_C_USHORT:
      return 2;
    case RAZA_C_SLONG:
    case RAZA_C_ULONG:
    case RAZA_C_FLOAT:
      return 4;
    case RAZA_C_STINYINT:
    case RAZA_C_UTINYINT:
    case RAZA_C_BIT:
      return 1;
    default:
      return 8;
  }
}

// The bytes an integer value has in a C type (two's complement, little-endian).
std::vector<udbyte> int_bytes(sdint2 c, udint8 v) {
  // Only the low bytes of v are kept, which is why callers can pass a negative as (udint8)-7: for
  // SSHORT that gives F9 FF. The largest shift is 56, for k = 7, so it stays below the width of v.
  std::vector<udbyte> b(csize(c));
  for (size_t k = 0; k < b.size(); ++k) b[k] = (udbyte)(v >> (8 * k));
  return b;
}
// The value is narrowed to float before its bytes are taken, so the expectation has the precision
// of the target. Comparing bytes also tells -0.0 from 0.0, but it is unsuited to NaN, which has
// many bit patterns; the tests check NaN with isnan instead.
std::vector<udbyte> real_bytes(sdint2 c, double d) {
  if (c == RAZA_C_FLOAT) return le((float)d);
  return le(d);
}

// The presence of value bytes, not rc, decides how run judges a case. A row can therefore expect a
// code other than success and still require a value, as the LOST rows do.
struct Case {
  const char *what;
  dtype t;
  std::vector<udbyte> src;
  sdint2 c;
  sdint4 rc;
  std::vector<udbyte> value;  // empty: nothing written
};

// Takes the code as an argument because an integer target can deliver its value with either OK or
// LOST.
Case I(const char *w, dtype t, std::vector<udbyte> src, sdint2 c, sdint4 rc, udint8 v) {
  return {w, t, std::move(src), c, rc, int_bytes(c, v)};
}
// Fixes the code at success: a real target is never expected to report LOST in these tables, even
// when digits are rounded away.
Case R(const char *w, dtype t, std::vector<udbyte> src, sdint2 c, double v) {
  return {w, t, std::move(src), c, EC_ZQL_SUCCESS, real_bytes(c, v)};
}
// Leaves the value empty, which makes run require that the output buffer was not touched.
Case E(const char *w, dtype t, std::vector<udbyte> src, sdint2 c, sdint4 rc) {
  return {w, t, std::move(src), c, rc, {}};
}
// The length comes from strlen, so the terminating zero is not part of the source and a text with
// a zero byte inside would be cut there.
std::vector<udbyte> txt(const char *s) { return bytes_of(s, strlen(s)); }

// The declared 38,10 of kDec does not bound the test values: 1E39 and 1E-40 are used with it as
// well, and 1E39 is expected to reach DOUBLE.
const dtype kBit = col(DT_BIT), kTint = col(DT_TINYINT), kBool = col(DT_BOOLEAN),
            kSint = col(DT_SMALLINT), kInt = col(DT_INT), kBint = col(DT_BIGINT),
            kDec = col(DT_DEC, 38, 10), kFlt = col(DT_FLOAT), kDbl = col(DT_DOUBLE),
            kVch = col(DT_VARCHAR, 100), kBin = col(DT_BINARY, 16), kRid = col(DT_ROWID);
// LOST is the one code here besides OK that comes with a value; the other four mean that nothing
// is written.
constexpr sdint4 OK = EC_ZQL_SUCCESS, LOST = EC_ZQL_CONVERT_LOST_SCALE,
                 RANGE = EC_ZQL_DATA_OUT_OF_RANGE, FAIL = EC_ZQL_CONVERT_FAILURE,
                 BADSTR = EC_ZQL_INVALID_CONVERT_STR, NOCONV = EC_ZQL_TYPE_NOT_CONVERTIBLE;
// 2^63 is exact as a double but 2^63-1 is not, so this is the first double above the SBIGINT
// range, and its negative is the lowest value still inside it.
constexpr double k2p63 = 9223372036854775808.0;

void run(const std::vector<Case> &cases, zone_info *ctx = nullptr) {
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    fetched f = fetch(k.t, k.src, k.c, ctx);
    EXPECT_EQ(f.rc, k.rc);
    if (k.value.empty()) {
      // Every byte has to keep the 0xAB fill, so even a partial write before the refusal fails the
      // case.
      for (udbyte b : f.out) ASSERT_EQ(b, 0xAB) << "written on a refusal";
      // The dispatcher clears the outs when it reaches a cell.
      bool cell = zql_conv_cell_name(1, k.c, zql_get_client_dtype(k.t.type)) != nullptr;
      // 77 is what the lengths still hold when nothing has cleared them. A pair without a cell,
      // such as BOOLEAN into FLOAT, must leave them so, while a refusal inside a cell must leave
      // 0.
      EXPECT_EQ(f.written, cell ? 0 : 77);
      EXPECT_EQ(f.total, cell ? 0 : 77);
      EXPECT_EQ(f.used, cell ? 0u : 77u);
    } else {
      EXPECT_EQ(bytes_of(f.out, k.value.size()), k.value);
      // The byte just after the value catches a cell that writes a wider type than the target, for
      // instance 4 bytes into an SSHORT.
      EXPECT_EQ(f.out[k.value.size()], 0xAB) << "written past the target";
      EXPECT_EQ(f.written, (slength)k.value.size());
      EXPECT_EQ(f.total, (slength)k.value.size());
      // The whole source counts as used, including blanks that do not contribute to the number: '
      // 42 ' gives 4.
      EXPECT_EQ(f.used, (udint4)k.src.size());
    }
  }
}

// The result for a negative value depends on the source type as well as the target. Into ULONG, -1
// from INT or TINYINT gives 4294967295, but from SMALLINT or BIGINT it is out of range. Into
// UBIGINT, INT gives FAIL where SMALLINT and BIGINT give RANGE. Merging the cells under one rule
// would break these rows.
TEST(NumCells, IntegerSources) {
  run({
      I("INT 7 into SSHORT", kInt, le<sdint4>(7), kSS, OK, 7),
      E("INT 40000 into SSHORT", kInt, le<sdint4>(40000), kSS, RANGE),
      I("INT -1 into ULONG takes the bits", kInt, le<sdint4>(-1), kUL, OK, 4294967295u),
      E("SMALLINT -1 into ULONG", kSint, le<sdint2>(-1), kUL, RANGE),
      I("TINYINT -1 into ULONG takes the bits", kTint, le<sdbyte>(-1), kUL, OK, 4294967295u),
      E("BIGINT -1 into ULONG", kBint, le<sdint8>(-1), kUL, RANGE),
      I("BIGINT 4294967295 into ULONG", kBint, le<sdint8>(4294967295LL), kUL, OK, 4294967295u),
      E("INT -1 into UBIGINT is a conversion failure", kInt, le<sdint4>(-1), kUB, FAIL),
      E("BIGINT -1 into UBIGINT", kBint, le<sdint8>(-1), kUB, RANGE),
      E("SMALLINT -1 into UBIGINT", kSint, le<sdint2>(-1), kUB, RANGE),
      I("BIGINT max into UBIGINT", kBint, le<sdint8>(INT64_MAX), kUB, OK, INT64_MAX),
      E("SMALLINT 300 into STINYINT", kSint, le<sdint2>(300), kST, RANGE),
      I("SMALLINT 200 into UTINYINT", kSint, le<sdint2>(200), kUT, OK, 200),
      E("TINYINT -1 into UTINYINT", kTint, le<sdbyte>(-1), kUT, RANGE),
      E("SMALLINT -1 into USHORT", kSint, le<sdint2>(-1), kUS, RANGE),
      I("INT 65535 into USHORT", kInt, le<sdint4>(65535), kUS, OK, 65535),
      E("BIGINT 2^31 into SLONG", kBint, le<sdint8>(2147483648LL), kSL, RANGE),
      I("BIGINT -2^31 into SLONG", kBint, le<sdint8>(-2147483648LL), kSL, OK,
        (udint8)-2147483648LL),
      I("INT 7 into BIT", kInt, le<sdint4>(7), kBIT, OK, 1),
      I("BIGINT -1 into BIT", kBint, le<sdint8>(-1), kBIT, OK, 1),
      I("INT 0 into BIT", kInt, le<sdint4>(0), kBIT, OK, 0),
      I("BIT byte 2 into SLONG", kBit, {2}, kSL, OK, 1),
      I("BIT byte 0 into UBIGINT", kBit, {0}, kUB, OK, 0),
      I("BOOLEAN 1 into USHORT", kBool, {1}, kUS, OK, 1),
      I("TINYINT -128 into SBIGINT", kTint, le<sdbyte>(-128), kSB, OK, (udint8)-128),
      E("INT from 3 bytes", kInt, {1, 2, 3}, kSL, FAIL),
  });
}

// An integer result carries LOST even when nothing was cut off, as with 3.0; only BIT reports OK.
// The 2- and 4-byte targets are range checked before truncation, so 2147483647.5 is refused for
// SLONG and -0.5 for ULONG. The 1-byte targets truncate first, so 127.9 gives 127 and -0.5 gives
// 0.
TEST(NumCells, FloatingPointIntoIntegers) {
  run({
      I("DOUBLE 3.0 into SLONG", kDbl, le(3.0), kSL, LOST, 3),
      I("DOUBLE -3.7 into SLONG", kDbl, le(-3.7), kSL, LOST, (udint8)-3),
      E("DOUBLE 2147483647.5 into SLONG", kDbl, le(2147483647.5), kSL, RANGE),
      I("DOUBLE 2147483647.0 into SLONG", kDbl, le(2147483647.0), kSL, LOST, 2147483647),
      E("DOUBLE 32767.5 into SSHORT", kDbl, le(32767.5), kSS, RANGE),
      E("DOUBLE -32768.5 into SSHORT", kDbl, le(-32768.5), kSS, RANGE),
      E("DOUBLE -0.5 into ULONG", kDbl, le(-0.5), kUL, RANGE),
      I("DOUBLE -0.0 into ULONG", kDbl, le(-0.0), kUL, LOST, 0),
      I("DOUBLE -0.5 into UTINYINT truncates first", kDbl, le(-0.5), kUT, LOST, 0),
      I("DOUBLE 127.9 into STINYINT", kDbl, le(127.9), kST, LOST, 127),
      I("DOUBLE -128.9 into STINYINT", kDbl, le(-128.9), kST, LOST, (udint8)-128),
      I("DOUBLE 255.9 into UTINYINT", kDbl, le(255.9), kUT, LOST, 255),
      E("DOUBLE 1e10 into UTINYINT", kDbl, le(1e10), kUT, RANGE),
      E("FLOAT 2^31 into SLONG", kFlt, le(2147483648.0f), kSL, RANGE),
      E("FLOAT 2^32 into ULONG", kFlt, le(4294967296.0f), kUL, RANGE),
      E("DOUBLE 2^63 into SBIGINT", kDbl, le(k2p63), kSB, RANGE),
      I("DOUBLE -2^63 into SBIGINT", kDbl, le(-k2p63), kSB, LOST, 0x8000000000000000ull),
      I("DOUBLE 2^63 into UBIGINT", kDbl, le(k2p63), kUB, LOST, 0x8000000000000000ull),
      I("DOUBLE 2^64 - 2048 into UBIGINT", kDbl, le(18446744073709549568.0), kUB, LOST,
        18446744073709549568ull),
      E("DOUBLE 2^64 into UBIGINT", kDbl, le(18446744073709551616.0), kUB, RANGE),
      E("DOUBLE infinity into SLONG", kDbl, le(HUGE_VAL), kSL, RANGE),
      E("DOUBLE -infinity into UBIGINT", kDbl, le(-HUGE_VAL), kUB, RANGE),
      I("DOUBLE 0.25 into BIT", kDbl, le(0.25), kBIT, OK, 1),
      I("DOUBLE -0.0 into BIT", kDbl, le(-0.0), kBIT, OK, 0),
      I("FLOAT 1.5 into SSHORT", kFlt, le(1.5f), kSS, LOST, 1),
  });
}

// Comparisons with NaN are false, so a range check that only asks whether the value is below the
// minimum or above the maximum would let it through to an undefined cast.
TEST(NumCells, NanNeverBecomesAnInteger) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (sdint2 c : {kSS, kUS, kSL, kUL, kST, kUT, kSB, kUB}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(fetch(kDbl, le(nan), c).rc, RANGE);
    EXPECT_EQ(fetch(kFlt, le((float)nan), c).rc, RANGE);
  }
  fetched f = fetch(kDbl, le(nan), kBIT);
  EXPECT_EQ(f.rc, OK);
  // NaN is not equal to zero, so BIT takes it as 1 and reports plain success.
  EXPECT_EQ(f.out[0], 1);
}

// Decimals round to a whole number before the target's range is checked: 255.4 fits UTINYINT as
// 255, while 255.5 becomes 256 and is refused. BIT follows the same rounding, so 0.4 gives 0,
// unlike DOUBLE 0.25, which gives 1. A value that does not fit the 64-bit step is FAIL, even for
// SSHORT; one that fits there but not the target is RANGE.
TEST(NumCells, Decimals) {
  run({
      I("DEC 2.5 into SSHORT rounds half away", kDec, dec_rec("2.5"), kSS, OK, 3),
      I("DEC -2.5 into SSHORT", kDec, dec_rec("-2.5"), kSS, OK, (udint8)-3),
      I("DEC 2.49 into SLONG", kDec, dec_rec("2.49"), kSL, OK, 2),
      I("DEC 0.4 into BIT", kDec, dec_rec("0.4"), kBIT, OK, 0),
      I("DEC 0.5 into BIT", kDec, dec_rec("0.5"), kBIT, OK, 1),
      E("DEC 1E20 into SBIGINT", kDec, dec_rec("1E20"), kSB, FAIL),
      E("DEC 1E20 into SSHORT", kDec, dec_rec("1E20"), kSS, FAIL),
      E("DEC -1 into UBIGINT", kDec, dec_rec("-1"), kUB, FAIL),
      I("DEC 18446744073709551615 into UBIGINT", kDec, dec_rec("18446744073709551615"), kUB, OK,
        UINT64_MAX),
      E("DEC 2^64 into UBIGINT", kDec, dec_rec("18446744073709551616"), kUB, FAIL),
      E("DEC 32768 into SSHORT", kDec, dec_rec("32768"), kSS, RANGE),
      I("DEC 255.4 into UTINYINT", kDec, dec_rec("255.4"), kUT, OK, 255),
      E("DEC 255.5 into UTINYINT", kDec, dec_rec("255.5"), kUT, RANGE),
      R("DEC 1.5 into DOUBLE (no 70005)", kDec, dec_rec("1.5"), kDB, 1.5),
      R("DEC -0.125 into FLOAT", kDec, dec_rec("-0.125"), kFL, -0.125),
      E("DEC 1E-40 into FLOAT", kDec, dec_rec("1E-40"), kFL, RANGE),
      E("DEC 1E39 into FLOAT", kDec, dec_rec("1E39"), kFL, RANGE),
      R("DEC 1E39 into DOUBLE", kDec, dec_rec("1E39"), kDB, 1e39),
      R("DEC 0 into FLOAT", kDec, dec_rec("0"), kFL, 0.0),
      // Stored forms that did not come from a decimal.
      E("DEC of a digit byte above 101", kDec, {0xC1, 0xF0}, kSL, FAIL),
      E("DEC of no bytes", kDec, {}, kSL, FAIL),
      E("DEC of 22 bytes", kDec, std::vector<udbyte>(22, 2), kDB, FAIL),
  });
}

// Text rounds like a decimal and does not report LOST. Its real targets differ from those of a
// DOUBLE source: '1e39' into FLOAT becomes an infinity and '1e-50' becomes 0, where the DOUBLE
// values 1e39 and 1e-40 are refused.
TEST(NumCells, Text) {
  zone_info comma = default_ctx();
  // The low byte holds the decimal character, so the word is 0x2E2C: ',' is 0x2C and '.' is 0x2E.
  comma.num_chars = (udint2)(',' | ('.' << 8));
  run({
      I("' 42 ' into SLONG", kVch, txt(" 42 "), kSL, OK, 42),
      I("'\\t-7\\t' into SSHORT", kVch, txt("\t-7\t"), kSS, OK, (udint8)-7),
      I("'2.5' into SLONG rounds", kVch, txt("2.5"), kSL, OK, 3),
      I("'1e3' into SLONG", kVch, txt("1e3"), kSL, OK, 1000),
      E("'12abc' into SLONG", kVch, txt("12abc"), kSL, BADSTR),
      E("'70000' into SSHORT", kVch, txt("70000"), kSS, RANGE),
      E("'-1' into UBIGINT", kVch, txt("-1"), kUB, RANGE),
      I("'-5' into BIT", kVch, txt("-5"), kBIT, OK, 1),
      E("20 digits into SBIGINT", kVch, txt("99999999999999999999"), kSB, BADSTR),
      I("int64 max text into UBIGINT", kVch, txt("9223372036854775807"), kUB, OK, INT64_MAX),
      R("'1e39' into FLOAT is an infinity", kVch, txt("1e39"), kFL, HUGE_VAL),
      R("'1e-50' into FLOAT is 0", kVch, txt("1e-50"), kFL, 0.0),
      R("' 0.1 ' into DOUBLE", kVch, txt(" 0.1 "), kDB, 0.1),
      E("'1x' into DOUBLE", kVch, txt("1x"), kDB, BADSTR),
      E("'1e400' into DOUBLE", kVch, txt("1e400"), kDB, BADSTR),
      E("CLOB '--1' into FLOAT", col(DT_CLOB), txt("--1"), kFL, BADSTR),
  });
  // Both paths have to honour the session's decimal character: the integer one reads 3.5 and
  // rounds it to 4, the real one keeps 3.5.
  run({I("'3,5' with ',' as decimal character", kVch, txt("3,5"), kSS, OK, 4),
       R("'3,5' into DOUBLE", kVch, txt("3,5"), kDB, 3.5)},
      &comma);
}

// Overflow and underflow from DOUBLE into FLOAT are refused, but plain loss of precision is
// silent. 2^53+1 lies halfway between two doubles and goes to the even one, 9007199254740992;
// 16777217 does the same in FLOAT and gives 16777216.
TEST(NumCells, FloatingPointTargets) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  run({
      E("DOUBLE 1e-40 into FLOAT", kDbl, le(1e-40), kFL, RANGE),
      E("DOUBLE 1e39 into FLOAT", kDbl, le(1e39), kFL, RANGE),
      E("DOUBLE infinity into FLOAT", kDbl, le(HUGE_VAL), kFL, RANGE),
      R("DOUBLE -0.0 into FLOAT", kDbl, le(-0.0), kFL, -0.0),
      R("DOUBLE FLT_MAX into FLOAT", kDbl, le(3.4028234663852886e38), kFL, 3.4028234663852886e38),
      R("DOUBLE 0.1 into DOUBLE", kDbl, le(0.1), kDB, 0.1),
      R("FLOAT 0.1 widened", kFlt, le(0.1f), kDB, (double)0.1f),
      R("BIGINT 2^53+1 into DOUBLE", kBint, le<sdint8>((1LL << 53) + 1), kDB, 9007199254740992.0),
      R("BIGINT 2^24+1 into FLOAT", kBint, le<sdint8>((1LL << 24) + 1), kFL, 16777216.0),
      R("INT 16777217 into FLOAT", kInt, le<sdint4>(16777217), kFL, 16777216.0),
      R("SMALLINT -300 into DOUBLE", kSint, le<sdint2>(-300), kDB, -300.0),
      R("BIT byte 7 into FLOAT", kBit, {7}, kFL, 1.0),
      E("BOOLEAN into FLOAT has no cell", kBool, {1}, kFL, NOCONV),
  });
  fetched f = fetch(kDbl, le(nan), kFL);
  EXPECT_EQ(f.rc, OK);
  float got;
  memcpy(&got, f.out, 4);
  EXPECT_TRUE(std::isnan(got));
}

// The bytes are read with the most significant first, so a tail of 01 00 is 256. Length alone does
// not refuse a value: ten bytes pass because the leading ones are zero, while 01 followed by eight
// bytes needs more than 64 bits and fails.
TEST(NumCells, BinaryAndRowid) {
  std::vector<udbyte> ten = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  std::vector<udbyte> nine = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<udbyte> top = {0x80, 0, 0, 0, 0, 0, 0, 0};
  run({
      I("BINARY 00x8 01 00 into SBIGINT", kBin, ten, kSB, OK, 256),
      E("BINARY 01 then eight bytes", kBin, nine, kSB, FAIL),
      E("BINARY 80 00.. into UBIGINT", kBin, top, kUB, RANGE),
      I("BINARY 80 00.. into SBIGINT", kBin, top, kSB, OK, 0x8000000000000000ull),
      I("BINARY of no bytes", kBin, {}, kUB, OK, 0),
      E("BINARY into SLONG has no cell", kBin, {1}, kSL, NOCONV),
  });
  // This layout puts the second field of the row id at bit 48 and the third in the bits below. {0,
  // 3, 7} becomes 3 * 2^48 + 7 = 844424930131975, which fits UBIGINT but neither 4-byte type. The
  // second field of far, 0x10000, is above the maximum 0xFFFE and is refused for SBIGINT too.
  zone_info z = default_ctx();
  z.rowid_epno_bits = 0;
  z.rowid_hpno_shift = 48;
  z.rowid_max_hpno = 0xFFFE;
  z.rowid_max_epno = 0;
  kxrd small = {0, 0, 5}, big = {0, 3, 7}, far = {0, 0x10000, 1};
  udbyte b1[KXRD_BIN_LEN], b2[KXRD_BIN_LEN], b3[KXRD_BIN_LEN];
  kxrd_to_bin(&small, b1);
  kxrd_to_bin(&big, b2);
  kxrd_to_bin(&far, b3);
  run(
      {
          I("ROWID row 5 into SLONG", kRid, bytes_of(b1, 12), kSL, OK, 5),
          E("ROWID of page group 3 into SLONG", kRid, bytes_of(b2, 12), kSL, RANGE),
          E("ROWID of page group 3 into ULONG", kRid, bytes_of(b2, 12), kUL, RANGE),
          I("ROWID of page group 3 into UBIGINT", kRid, bytes_of(b2, 12), kUB, OK,
            (3ull << 48) | 7),
          E("ROWID beyond the layout", kRid, bytes_of(b3, 12), kSB, RANGE),
          E("ROWID of 11 bytes", kRid, bytes_of(b1, 11), kSB, FAIL),
          E("ROWID into SSHORT has no cell", kRid, bytes_of(b1, 12), kSS, NOCONV),
      },
      &z);
}

// Only a kind with a single field converts; YEAR TO MONTH and DAY TO HOUR reach a cell and get
// NOCONV from it. Just the kind's own field is read: MINUTE gives 90 although the record also
// holds 1 hour, and SECOND drops the microseconds without LOST, even into DOUBLE. A kind that
// belongs to the other interval type is EC_ZQL_ERROR.
TEST(NumCells, Intervals) {
  const dtype year = iv_col(DT_INTERVAL_YM, ITV_KIND_YEAR),
              month = iv_col(DT_INTERVAL_YM, ITV_KIND_MONTH),
              ym = iv_col(DT_INTERVAL_YM, ITV_KIND_YEAR_TO_MONTH),
              day = iv_col(DT_INTERVAL_DT, ITV_KIND_DAY),
              minute = iv_col(DT_INTERVAL_DT, ITV_KIND_MINUTE),
              second = iv_col(DT_INTERVAL_DT, ITV_KIND_SECOND),
              d2h = iv_col(DT_INTERVAL_DT, ITV_KIND_DAY_TO_HOUR);
  run({
      I("INTERVAL MONTH 15 into SSHORT", month, ym_rec(0, 15), kSS, OK, 15),
      I("INTERVAL YEAR 3 into UTINYINT", year, ym_rec(3, 0), kUT, OK, 3),
      E("INTERVAL YEAR TO MONTH into SLONG", ym, ym_rec(1, 2), kSL, NOCONV),
      E("INTERVAL YM of kind 9", iv_col(DT_INTERVAL_YM, 9), ym_rec(1, 2), kSL, EC_ZQL_ERROR),
      I("INTERVAL SECOND 5.75 into SLONG", second, dt_rec(0, 0, 0, 5, 750000), kSL, OK, 5),
      E("INTERVAL DAY -3 into UBIGINT", day, dt_rec(-3, 0, 0, 0, 0), kUB, RANGE),
      I("INTERVAL DAY -3 into ULONG", day, dt_rec(-3, 0, 0, 0, 0), kUL, OK, 4294967293u),
      E("INTERVAL DAY 300 into STINYINT", day, dt_rec(300, 0, 0, 0, 0), kST, RANGE),
      E("INTERVAL DAY TO HOUR into FLOAT", d2h, dt_rec(1, 2, 0, 0, 0), kFL, NOCONV),
      E("INTERVAL DT of kind 1", iv_col(DT_INTERVAL_DT, 1), dt_rec(1, 0, 0, 0, 0), kFL,
        EC_ZQL_ERROR),
      R("INTERVAL MINUTE 90 into DOUBLE", minute, dt_rec(0, 1, 90, 0, 0), kDB, 90.0),
      R("INTERVAL SECOND 1.5 into DOUBLE", second, dt_rec(0, 0, 0, 1, 500000), kDB, 1.0),
      E("INTERVAL DAY of 12 bytes", day, ym_rec(1, 1), kSL, FAIL),
  });
}

TEST(NumCells, BufferOfTheApplication) {
  // A buffer smaller than the C type is never written past.
  fetched f = fetch(kInt, le<sdint4>(5), kSB, nullptr, 7);
  // Seven bytes are one short of SBIGINT. The value is refused as a whole, not cut as text might
  // be.
  EXPECT_EQ(f.rc, EC_ZQL_BUF_NOT_ENOUGH);
  EXPECT_EQ(f.out[0], 0xAB);
  // Without a buffer the size is reported.
  dtype t = kInt;
  // The lengths start at 9 so that the 8 and the 0 expected below can only have been set by the
  // call.
  std::vector<udbyte> v = le<sdint4>(5);
  zone_info z = default_ctx();
  slength written = 9, total = 9;
  udint4 used = 9;
  EXPECT_EQ(zql_dtype2ctype(&t, v.data(), 4, kDB, nullptr, 0, &z, 1, &used, &written, &total),
            EC_ZQL_STR_TRUNC);
  EXPECT_EQ(total, 8);
  EXPECT_EQ(written, 0);
  // A refusal still comes first.
  EXPECT_EQ(zql_dtype2ctype(&t, le<sdint4>(-1).data(), 4, kUB, nullptr, 0, &z, 1, &used, &written,
                            &total),
            FAIL);
}

// ---- reference vectors ----

const std::map<std::string, sdint2> kTargets = {
    {"SSHORT", kSS},   {"USHORT", kUS},   {"SLONG", kSL},   {"ULONG", kUL},
    {"STINYINT", kST}, {"UTINYINT", kUT}, {"SBIGINT", kSB}, {"UBIGINT", kUB},
    {"BIT", kBIT},     {"FLOAT", kFL},    {"DOUBLE", kDB}};

// The named values are matched exactly as spelled here; all other text goes to strtod.
double parse_real(const std::string &s) {
  if (s == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (s == "inf") return HUGE_VAL;
  if (s == "-inf") return -HUGE_VAL;
  return strtod(s.c_str(), nullptr);
}

// The columns are source kind, target name, source text, expected code and expected value. A
// source kind other than dec or chr is read as a double.
TEST(NumVectors, MatchTheReference) {
  const std::vector<convtest::vector_row> rows = convtest::vector_rows("num.tsv");
  ASSERT_FALSE(rows.empty());
  int n = 0;
  for (const convtest::vector_row &r : rows) {
    const std::string &line = r.line;
    const std::vector<std::string> &f = r.f;
    // Stops before f[1] to f[4] are indexed on a short line.
    ASSERT_EQ(f.size(), 5u) << line;
    SCOPED_TRACE(line);
    // at() throws on a target name missing from kTargets, so an unknown name fails the test and is
    // not skipped.
    sdint2 c = kTargets.at(f[1]);
    std::vector<udbyte> src;
    dtype t;
    if (f[0] == "dec") {
      src = dec_rec(f[2].c_str());
      ASSERT_FALSE(src.empty());
      t = kDec;
    } else if (f[0] == "chr") {
      src = txt(f[2].c_str());
      t = kVch;
    } else {
      src = le(parse_real(f[2]));
      t = kDbl;
    }
    fetched got = fetch(t, src, c);
    sdint4 rc = std::stoi(f[3]);
    ASSERT_EQ(got.rc, rc);
    ++n;
    // Negative codes are refusals and have no value to compare; LOST is not among them, so its
    // value is still checked.
    if (rc < 0) continue;
    if (c == kFL || c == kDB) {
      double want = parse_real(f[4]);
      double have;
      if (c == kFL) {
        float x;
        memcpy(&x, got.out, 4);
        have = x;
      } else {
        memcpy(&have, got.out, 8);
      }
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(have));
      } else if (f[0] == "dec") {
        // The decimal is summed pair by pair, not rounded once.
        EXPECT_NEAR(have, want, std::fabs(want) * 4e-16);
      } else {
        EXPECT_EQ(have, want);
        // 0.0 and -0.0 compare equal, so the sign needs its own check.
        EXPECT_EQ(std::signbit(have), std::signbit(want));
      }
    } else {
      // Negative text needs stoll for its sign. The rest needs stoull, because
      // 18446744073709551615 is too large for stoll, which would throw.
      std::vector<udbyte> want =
          f[4][0] == '-' ? int_bytes(c, (udint8)std::stoll(f[4])) : int_bytes(c, std::stoull(f[4]));
      EXPECT_EQ(bytes_of(got.out, want.size()), want);
    }
  }
  // n also counts the refused rows. The floor catches a vector file that was cut short, which
  // would otherwise pass with whatever rows are left.
  EXPECT_GT(n, 5000);
}

// Every committed vector file is what the generator writes today.
TEST(Vectors, ScriptStillProducesThem) {
  if (system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  const struct {
    const char *args, *file;
  } files[] = {{"", "num.tsv"}, {"--c2d", "c2d.tsv"}, {"--numeric", "numeric.tsv"}};
  for (const auto &f : files) {
    std::string cmd =
        "python3 " + std::string(ZQL_SOURCE_DIR) + "/tools/convvec/convvec.py " + f.args + " -";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t k;
    while ((k = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, k);
    // The exit status is available only once the pipe has been read to its end. Checking it before
    // the comparison reports a failed script as such, not as a difference in the vectors.
    ASSERT_EQ(pclose(p), 0) << f.args;
    std::ifstream in(std::string(ZQL_SOURCE_DIR) + "/tests/zql_conv/vectors/" + f.file);
    std::stringstream committed;
    committed << in.rdbuf();
    // A plain truth check keeps a mismatch from printing both files in full.
    EXPECT_TRUE(out == committed.str())
        << "tools/convvec/convvec.py " << f.args << " differs from " << f.file;
  }
}

// ---- property: random values and buffer lengths for every served pair ----

struct Pair {
  dtype t;
  sdint2 c;
};

// Draws a stored value that suits t, including some that its cells must refuse. The engine is
// passed by reference so that each call continues the sequence; a copy would repeat the same
// values.
std::vector<udbyte> random_source(std::mt19937_64 &g, const dtype &t) {
  std::uniform_int_distribution<int> pick(0, 9);
  auto u64 = [&] { return g(); };
  switch (t.type) {
    case DT_BIT:
    case DT_TINYINT:
    case DT_BOOLEAN:
      return {(udbyte)u64()};
    case DT_SMALLINT:
      return le((sdint2)u64());
    case DT_INT:
      return le((sdint4)u64());
    case DT_BIGINT:
      // The shift is a multiple of 6 from 0 to 54, so magnitudes vary: a shift of 54 leaves at
      // most 1023. Without it nearly every value would be too large for the narrow targets. The
      // shift is done unsigned, so negatives come only from a shift of 0.
      return le((sdint8)(u64() >> pick(g) * 6));
    case DT_FLOAT: {
      float f;
      udint4 bits = (udint4)u64();
      memcpy(&f, &bits, 4);
      // Half the draws are raw bit patterns, which can be NaN, infinite or subnormal. The others
      // are integers divided by 7, which mostly have a fraction and fall within integer ranges
      // more often.
      return le(pick(g) < 5 ? f : (float)((sdint8)u64() >> pick(g) * 6) / 7);
    }
    case DT_DOUBLE: {
      double d;
      udint8 bits = u64();
      memcpy(&d, &bits, 8);
      return le(pick(g) < 5 ? d : (double)((sdint8)u64() >> pick(g) * 6) / 3);
    }
    case DT_DEC: {
      char text[64];
      // The cast to signed comes before the shift here, so negatives appear at every magnitude,
      // and three digits after the point exercise the rounding.
      snprintf(text, sizeof text, "%lld.%03d", (long long)((sdint8)u64() >> pick(g) * 6),
               (int)(u64() % 1000));
      return dec_rec(text);
    }
    case DT_VARCHAR: {
      // Numbers, garbage and blanks.
      static const char *const kTexts[] = {
          "1", " -2.5 ", "1e30", "abc", "", "   ", "+", "9.9e-3", "18446744073709551616", "0x10"};
      char text[64];
      // pick yields 0 to 9 and kTexts has ten entries; if entries are removed, the index would run
      // past the end.
      if (pick(g) < 5) return txt(kTexts[pick(g)]);
      snprintf(text, sizeof text, " %lld ", (long long)((sdint8)u64() >> pick(g) * 6));
      return txt(text);
    }
    case DT_BINARY: {
      // Lengths run from 2 to 11 and most bytes are zero, so sources longer than 8 bytes still
      // convert at times, when their leading bytes happen to be zero.
      std::vector<udbyte> b(pick(g) + 2);
      for (udbyte &x : b) x = pick(g) < 3 ? (udbyte)u64() : 0;
      return b;
    }
    case DT_ROWID: {
      // The values stay within the layout the property test sets up: the third field is below 2^44
      // and so clear of bit 48. One draw in ten is a byte short, for the length refusal.
      kxrd r = {(udint2)(u64() % 3), (udint4)(u64() % 5), (sdint8)(u64() >> 20)};
      udbyte b[KXRD_BIN_LEN];
      kxrd_to_bin(&r, b);
      return bytes_of(b, pick(g) == 0 ? 11 : 12);
    }
    case DT_INTERVAL_YM:
      return ym_rec((sdint4)u64(), (sdint4)u64());
    default: {
      std::vector<udbyte> b = dt_rec((sdint4)u64(), (sdint4)u64(), (sdint4)u64(), (sdint4)u64(),
                                     (sdint4)u64() % 1000000);
      // Ten bytes are too few for a day-time record, which brings in the length refusal.
      if (pick(g) == 0) b.resize(10);
      return b;
    }
  }
}

TEST(NumProperty, RandomValuesAndBufferLengths) {
  std::vector<Pair> pairs;
  const sdint2 targets[] = {kSS, kUS, kSL, kUL, kFL, kDB, kBIT, kST, kUT, kSB, kUB};
  std::vector<dtype> sources = {kBit, kTint, kBool, kSint, kInt, kBint,
                                kDec, kFlt,  kDbl,  kVch,  kBin, kRid};
  // Kinds 0 to 2 go with the year-month type and 3 to 12 with the day-time type. Multi-field kinds
  // are included although their cells answer NOCONV.
  for (sdint4 kind = 0; kind <= 2; ++kind) sources.push_back(iv_col(DT_INTERVAL_YM, kind));
  for (sdint4 kind = 3; kind <= 12; ++kind) sources.push_back(iv_col(DT_INTERVAL_DT, kind));
  for (const dtype &t : sources)
    for (sdint2 c : targets)
      if (zql_conv_cell_name(1, c, zql_get_client_dtype(t.type)) != nullptr)
        pairs.push_back({t, c});
  // The table decides which pairs are tested, so without a floor a table that lost its cells would
  // pass with nothing checked.
  ASSERT_GT(pairs.size(), 120u);
  // The fixed seed makes a failing round come up again on the next run.
  std::mt19937_64 g(0x5eed);
  zone_info z = default_ctx();
  z.rowid_hpno_shift = 48;
  z.rowid_max_hpno = 0xFFFE;
  z.rowid_epno_bits = 2;
  z.rowid_max_epno = 3;
  int converted = 0;
  for (const Pair &p : pairs) {
    for (int round = 0; round < 300; ++round) {
      std::vector<udbyte> src = random_source(g, p.t);
      // 0 to 9 covers no buffer, buffers too small for the wider types, the exact 8 bytes and one
      // byte to spare.
      slength cap = (slength)(g() % 10);
      // Exactly cap bytes, so that any write past them is caught.
      std::vector<udbyte> heap(cap ? cap : 1);
      // A capacity of 0 is passed as a null pointer, the form that asks only for the size.
      udbyte *dst = cap ? heap.data() : nullptr;
      // The outs start at 1, so a refusal that forgets to clear them shows up in the checks for 0
      // below.
      udint4 used = 1;
      slength written = 1, total = 1;
      sdint4 rc = zql_dtype2ctype(&p.t, src.data(), (udint4)src.size(), p.c, dst, cap, &z, 1, &used,
                                  &written, &total);
      SCOPED_TRACE(testing::Message() << "type " << p.t.type << " scale " << p.t.scale << " c "
                                      << p.c << " cap " << cap);
      ASSERT_TRUE(rc == OK || rc == LOST || rc == RANGE || rc == FAIL || rc == BADSTR ||
                  rc == NOCONV || rc == EC_ZQL_ERROR || rc == EC_ZQL_ILLEGAL_CHAR ||
                  rc == EC_ZQL_BUF_NOT_ENOUGH || rc == EC_ZQL_STR_TRUNC)
          << rc;
      if (rc == LOST) {
        // Only floating-point sources may report LOST; decimals and text round silently.
        ASSERT_TRUE(p.t.type == DT_FLOAT || p.t.type == DT_DOUBLE);
      }
      if (rc == OK || rc == LOST) {
        ASSERT_GE(cap, csize(p.c));
        ASSERT_EQ(written, csize(p.c));
        ASSERT_EQ(total, csize(p.c));
        ASSERT_EQ(used, (udint4)src.size());
        if (p.c == kBIT) {
          ASSERT_LE(dst[0], 1);
        }
        ++converted;
      } else if (rc == EC_ZQL_STR_TRUNC) {
        // For these fixed-size targets truncation can only mean that there was no buffer; one that
        // is too small gives EC_ZQL_BUF_NOT_ENOUGH.
        ASSERT_EQ(dst, nullptr);
        ASSERT_EQ(total, csize(p.c));
      } else if (rc != EC_ZQL_ILLEGAL_CHAR) {  // refused by the dispatcher before any cell
        ASSERT_EQ(written, 0);
        ASSERT_EQ(used, 0u);
      }
    }
  }
  // Guards against a run in which nearly everything is refused and the checks on delivered values
  // hardly execute.
  EXPECT_GT(converted, 1000);
}

}  // namespace
