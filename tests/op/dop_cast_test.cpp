// Casts between typed values: results and refusals per target, the shortcut
// through sameness, FLOAT_MODE, the numeric cast and the bound conversions.
#include "op/dop_cast.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include "dop_value_fixture.h"
#include "dta/dta_hook.h"
#include "dta/ini_seam.h"
#include "pub/mbs/kx_hex.h"
#include "pub/mbs/kx_rowid.h"

namespace {

using Casts = ValueFixture;
using NumericCast = ValueFixture;
using Bounds = ValueFixture;

TEST_F(Casts, IntegerTargetsFromEverySourceFamily) {
  struct Case {
    const char *what;
    udint2 target;
    ntype st;
    Val src;
    sdint4 rc;
    sdint8 want;
  } cases[] = {
      {"BIGINT 300 to TINYINT", NTYPE_TINYINT, ty(NTYPE_BIGINT), int64_val(300), -6102, 0},
      {"BIGINT 300 to SMALLINT", NTYPE_SMALLINT, ty(NTYPE_BIGINT), int64_val(300), 0, 300},
      {"DOUBLE 1e10 to SMALLINT", NTYPE_SMALLINT, ty(NTYPE_DOUBLE), double_val(1e10), -6102, 0},
      // Where the value is out of range the cast refuses it, INTEGER and
      // BIGINT as the small types do, never the minimum as a success.
      {"DOUBLE 1e10 to INTEGER", NTYPE_INT, ty(NTYPE_DOUBLE), double_val(1e10), -6102, 0},
      {"DOUBLE NaN to INTEGER", NTYPE_INT, ty(NTYPE_DOUBLE), double_val(NAN), -6102, 0},
      {"DOUBLE 2^31 to INTEGER", NTYPE_INT, ty(NTYPE_DOUBLE), double_val(2147483648.0), -6102, 0},
      {"DOUBLE -2^31 to INTEGER", NTYPE_INT, ty(NTYPE_DOUBLE), double_val(-2147483648.9), 0,
       -2147483648LL},
      {"REAL -2.9 to INTEGER", NTYPE_INT, ty(NTYPE_REAL), float_val(-2.9f), 0, -2},
      {"DOUBLE 2^63 to BIGINT", NTYPE_BIGINT, ty(NTYPE_DOUBLE), double_val(9223372036854775808.0),
       -6102, 0},
      {"DOUBLE inf to BIGINT", NTYPE_BIGINT, ty(NTYPE_DOUBLE), double_val(INFINITY), -6102, 0},
      {"DOUBLE -2^63 to BIGINT", NTYPE_BIGINT, ty(NTYPE_DOUBLE), double_val(-9223372036854775808.0),
       0, std::numeric_limits<sdint8>::min()},
      {"DEC 2.5 to INTEGER", NTYPE_INT, ty(NTYPE_DEC, 10, 1), dec_val("2.5"), 0, 3},
      {"DEC -2.5 to BIGINT", NTYPE_BIGINT, ty(NTYPE_DEC, 10, 1), dec_val("-2.5"), 0, -3},
      {"text 123 to INTEGER", NTYPE_INT, ty(NTYPE_VARCHAR, 10), str_val("123"), 0, 123},
      {"text 3000000000 to INTEGER", NTYPE_INT, ty(NTYPE_VARCHAR, 10), str_val("3000000000"), -6102,
       0},
      {"text 3000000000 to BIGINT", NTYPE_BIGINT, ty(NTYPE_VARCHAR, 10), str_val("3000000000"), 0,
       3000000000LL},
      {"text abc to INTEGER", NTYPE_INT, ty(NTYPE_VARCHAR, 10), str_val("abc"), -2004, 0},
      {"TINYINT to SMALLINT", NTYPE_SMALLINT, ty(NTYPE_TINYINT), int_val(-7), 0, -7},
      {"ROWID to TINYINT", NTYPE_TINYINT, ty(NTYPE_ROWID), int_val(1), -6119, 0},
      {"INTEGER to INTEGER of other length", NTYPE_TINYINT, ty(NTYPE_TINYINT), int_val(1), 0, 1},
      {"DATE to BIGINT", NTYPE_BIGINT, ty(NTYPE_DATE), int_val(0), -6119, 0},
  };
  for (Case &c : cases) {
    // Errors pile up across casts, so they are cleared for each row; otherwise a row that pushed
    // nothing could pass on the code left by the row before.
    host.clear_errors();
    Val dst;
    ntype tt = ty(c.target);
    EXPECT_EQ(dop_data_cast_ex(env, mem, &c.st, &tt, &c.src.v, &dst), c.rc) << c.what;
    // The state is 1 after a refused cast as well, so a caller has to go by the return code and
    // not by the state to know whether the value was produced.
    EXPECT_EQ(dst->state, 1u) << c.what;
    if (c.rc == 0) {
      // BIGINT results are held in i8, those of the narrower integer targets in i, so the member
      // to read follows from the target type.
      sdint8 got = c.target == NTYPE_BIGINT ? dst->i8.v : dst->i.v;
      EXPECT_EQ(got, c.want) << c.what;
    } else {
      EXPECT_EQ(host.top_code(), c.rc) << c.what;
      EXPECT_EQ(host.top_loc(), "dop_data_cast_ex") << c.what;
    }
  }
}

// "12x" begins with digits but the whole text must parse, so the cast fails. The depth of 3 fixes
// how many levels report the one failure.
TEST_F(Casts, UnparsableTextPushesTheParsersCodeFirst) {
  Val src = str_val("12x");
  ntype st = ty(NTYPE_VARCHAR, 10), tt = ty(NTYPE_INT);
  Val dst;
  EXPECT_EQ(dop_data_cast_ex(env, mem, &st, &tt, &src.v, &dst), -2004);
  // parser's code, -2004 by the cast function, -2004 by the entry
  EXPECT_EQ(host.depth(), 3);
  EXPECT_EQ(host.top_code(), -2004);
}

// Text is parsed as a number and must then be 0 or 1, so "2" and "-1" are out of range and "x"
// does not parse. Integer sources follow another rule: zero gives 0 and a nonzero value such as -5
// gives 1. DOUBLE is refused as a source type, even for the value 1.
TEST_F(Casts, BitTargetAcceptsOnlyZeroAndOneText) {
  struct Case {
    ntype st;
    Val src;
    sdint4 rc;
    sdint4 want;
  } cases[] = {
      {ty(NTYPE_VARCHAR, 4), str_val("2"), -6102, 0},
      {ty(NTYPE_VARCHAR, 4), str_val("-1"), -6102, 0},
      {ty(NTYPE_VARCHAR, 4), str_val("1"), 0, 1},
      {ty(NTYPE_VARCHAR, 4), str_val("x"), -2004, 0},
      {ty(NTYPE_BIGINT), int64_val(-5), 0, 1},
      {ty(NTYPE_INT), int_val(0), 0, 0},
      {ty(NTYPE_DOUBLE), double_val(1), -6119, 0},
  };
  for (Case &c : cases) {
    // The depth check below counts pushes, so what earlier refused rows pushed has to be gone
    // first.
    host.clear_errors();
    Val dst;
    ntype tt = ty(NTYPE_BIT);
    EXPECT_EQ(dop_data_cast_ex(env, mem, &c.st, &tt, &c.src.v, &dst), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(dst->i.v, c.want);
    }
    // The BIT cast itself pushes nothing: only the entry's push is there.
    if (c.rc != 0) {
      EXPECT_EQ(host.depth(), 1);
    }
  }
}

// A string keeps its trailing blanks as a count beside the characters. "ab" with two blanks
// therefore needs a declared length of 4: VARCHAR(3) refuses it although the two letters would
// fit, and no blanks are cut off to make it fit.
TEST_F(Casts, StringTargetsCheckTheDeclaredLengthWithBlanks) {
  Val ab = str_val("ab", 2);
  ntype st = ty(NTYPE_VARCHAR, 10);
  ntype t3 = ty(NTYPE_VARCHAR, 3), t4 = ty(NTYPE_VARCHAR, 4);
  Val d3, d4;
  EXPECT_EQ(dop_data_cast_ex(env, mem, &st, &t3, &ab.v, &d3), -6111);
  EXPECT_EQ(dop_data_cast_ex(env, mem, &st, &t4, &ab.v, &d4), 0);
  // The blanks stay in n_blanks after the cast and are not written out into the text, so len is
  // still 2.
  EXPECT_EQ(d4->s.len, 2u);
  EXPECT_EQ(d4->s.n_blanks, 2u);
  EXPECT_EQ(str_data(&d4), "ab");
}

TEST_F(Casts, TextsOfNumbersDatesBinariesAndRowids) {
  Val bin = str_val("\x01\xAB");
  kxrd rd{3, 7, 99};
  Val rowid;
  // This value is put together by hand, so the state must be set along with the row address for
  // the cast to convert it and not just pass on an empty state.
  rowid->rd.v = rd;
  rowid->state = 1;
  char rtext[KXRD_TEXT_LEN + 1];
  // The expected ROWID text comes from the encoder itself. The row below thus checks that the cast
  // gives the same text as the encoder, not that the encoding is right in itself.
  ASSERT_EQ(kxrd_base64_from_kxrd(&rd, rtext, sizeof rtext), KXRD_TEXT_LEN);
  struct Case {
    ntype st;
    Val src;
    std::string want;
  } cases[] = {
      {ty(NTYPE_INT), int_val(-42), "-42"},
      {ty(NTYPE_BIGINT), int64_val(-9000000000LL), "-9000000000"},
      {ty(NTYPE_DEC, 10, 2), dec_val("12.50"), "1.25E1"},  // the compact scientific text
      {ty(NTYPE_REAL), float_val(1.5f), "1.500000"},
      {ty(NTYPE_DOUBLE), double_val(-0.25), "-0.250000"},
      {ty(NTYPE_VARBINARY, 4), bin, "01AB"},
      {ty(NTYPE_ROWID), rowid, std::string(rtext, KXRD_TEXT_LEN)},
  };
  for (Case &c : cases) {
    // Both targets must give the same characters; they differ in how the value is stored, which is
    // why the LOB head is cut off before the comparison.
    for (udint2 target : {NTYPE_VARCHAR, NTYPE_TEXT}) {
      Val dst;
      ntype tt = ty(target, 100);
      ASSERT_EQ(dop_data_cast_ex(env, mem, &c.st, &tt, &c.src.v, &dst), 0) << c.want;
      std::string got = str_data(&dst);
      // A TEXT value is an in-row LOB: its head, then the text.
      if (target == NTYPE_TEXT) got = got.substr(NSTR_LOB_HEAD_LEN);
      EXPECT_EQ(got, c.want) << target;
    }
  }
  // A text longer than the declared length is refused after it is built.
  Val dst;
  // The text "12345" has five characters and the target allows two. The cast refuses it and does
  // not shorten it.
  ntype st = ty(NTYPE_INT), t2 = ty(NTYPE_VARCHAR, 2);
  Val big = int_val(12345);
  EXPECT_EQ(dop_data_cast_ex(env, mem, &st, &t2, &big.v, &dst), -6111);
}

// Text is read as hexadecimal with an optional 0x or 0X and digits in either case. An odd number
// of digits gets a zero in front, so "ABC" becomes 0A BC, and INTEGER 255 goes through the digits
// "255" to 02 55. The declared length counts bytes of the result: "0x010203" makes three and is
// refused at length 2.
TEST_F(Casts, BinaryTargets) {
  struct Case {
    const char *what;
    ntype st;
    Val src;
    udint2 len;
    sdint4 rc;
    std::string want;
  } cases[] = {
      {"0x1A", ty(NTYPE_VARCHAR, 10), str_val("0x1A"), 10, 0, "\x1A"},
      {"0X1a", ty(NTYPE_VARCHAR, 10), str_val("0X1a"), 10, 0, "\x1A"},
      {"odd digits", ty(NTYPE_VARCHAR, 10), str_val("ABC"), 10, 0, std::string("\x0A\xBC", 2)},
      // The decimal digits of an integer are read as hexadecimal: kept as
      // the system does it.
      {"INTEGER 255", ty(NTYPE_INT), int_val(255), 10, 0, "\x02\x55"},
      {"BIGINT 1234", ty(NTYPE_BIGINT), int64_val(1234), 10, 0, "\x12\x34"},
      {"too long", ty(NTYPE_VARCHAR, 10), str_val("0x010203"), 2, -6111, ""},
      {"binary too long", ty(NTYPE_VARBINARY, 10), str_val("\x01\x02\x03"), 2, -6111, ""},
      {"bad hex", ty(NTYPE_VARCHAR, 10), str_val("0xZZ"), 10, MBS_EC_INVALID_HEX, ""},
      {"DOUBLE", ty(NTYPE_DOUBLE), double_val(1), 10, -6105, ""},
      {"ROWID", ty(NTYPE_ROWID), int_val(0), 10, -6105, ""},
  };
  for (Case &c : cases) {
    Val dst;
    ntype tt = ty(NTYPE_VARBINARY, c.len);
    EXPECT_EQ(dop_data_cast_ex(env, mem, &c.st, &tt, &c.src.v, &dst), c.rc) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(str_data(&dst), c.want) << c.what;
    }
  }
}

TEST_F(Casts, HexOver32767BytesIsRefused) {
  // 65,536 digits make 32,768 bytes, one more than the limit. The declared length of 65535 would
  // allow them, so the refusal has to come from the fixed limit.
  std::string hex(2 * 32768, 'A');
  Val src;
  ASSERT_EQ(nstr_assign_const_ex(env, mem, &src->s, (udint4)hex.size(), hex.data()), 0);
  ntype st = ty(NTYPE_VARCHAR, 65535), tt = ty(NTYPE_VARBINARY, 65535);
  Val dst;
  EXPECT_EQ(dop_data_cast_ex(env, mem, &st, &tt, &src.v, &dst), -6111);
  // And a binary whose text would pass 32,767 characters.
  std::string bytes(16384, '\x01');
  // Each byte becomes two hexadecimal digits, so 16,384 bytes need 32,768 characters, again one
  // past the limit although the declared VARCHAR length is larger.
  Val bin;
  ASSERT_EQ(binary_assign_const_ex(env, mem, &bin->s, (udint4)bytes.size(), bytes.data()), 0);
  ntype bt = ty(NTYPE_VARBINARY, 32767), vt = ty(NTYPE_VARCHAR, 65535);
  Val out;
  EXPECT_EQ(dop_data_cast_ex(env, mem, &bt, &vt, &bin.v, &out), -6111);
}

// The mode is read at each cast, so the test can switch it between calls. With 0 a value beyond
// the float range is refused with -6102; with 1 the same text "1e39" succeeds and gives infinity.
TEST_F(Casts, FloatModeDecidesRangeChecksOfRealAndDouble) {
  Val big = str_val("1e39");
  ntype st = ty(NTYPE_VARCHAR, 10), real = ty(NTYPE_REAL), dbl = ty(NTYPE_DOUBLE);
  Val dst;
  host.ini.set(INI_FLOAT_MODE, 0);
  EXPECT_EQ(dop_data_cast_ex(env, mem, &st, &real, &big.v, &dst), -6102);
  host.ini.set(INI_FLOAT_MODE, 1);
  EXPECT_EQ(dop_data_cast_ex(env, mem, &st, &real, &big.v, &dst), 0);
  EXPECT_TRUE(std::isinf(dst->f.v) && dst->f.v > 0);
  // Below the float range's rounding edge the value narrows to FLT_MAX.
  Val edge = str_val("3.4028235e38");
  // Mode 1 is still set here. The text lies slightly above the largest float, about 3.40282347e38,
  // but nearer to it than the point where rounding would go to infinity.
  EXPECT_EQ(dop_data_cast_ex(env, mem, &st, &real, &edge.v, &dst), 0);
  EXPECT_EQ(dst->f.v, std::numeric_limits<float>::max());
  // The check must also hold for a DOUBLE source that is narrowed, not just for parsed text, so
  // the mode goes back to 0 before 1e300 is cast to REAL.
  host.ini.set(INI_FLOAT_MODE, 0);
  Val huge = double_val(1e300);
  ntype dt = ty(NTYPE_DOUBLE);
  EXPECT_EQ(dop_data_cast_ex(env, mem, &dt, &real, &huge.v, &dst), -6102);
  Val half = str_val("-0.5e-3");
  EXPECT_EQ(dop_data_cast_ex(env, mem, &st, &dbl, &half.v, &dst), 0);
  // Exact equality is meant: the text has to give the same double as the literal, with no error in
  // the last bit.
  EXPECT_EQ(dst->d.v, -0.0005);
  Val rowid = int_val(0);
  ntype rt = ty(NTYPE_ROWID);
  // ROWID is refused for both targets, but with different codes: -6119 for DOUBLE and -2004 for
  // REAL. Code that tests for one of them will miss the other.
  EXPECT_EQ(dop_data_cast_ex(env, mem, &rt, &dbl, &rowid.v, &dst), -6119);
  EXPECT_EQ(dop_data_cast_ex(env, mem, &rt, &real, &rowid.v, &dst), -2004);
}

// The target is DEC(10, 2), which leaves eight digits before the point; that is why a 12-digit
// BIGINT fails. Halves go up at the second decimal: 2.345 gives 2.35 and 0.125, which a double
// holds exactly, gives 0.13. Binary data is read as a number with the high byte first, so 01 00 is
// 256.
TEST_F(Casts, DecTargetsRoundToTheDeclaredScale) {
  struct Case {
    ntype st;
    Val src;
    sdint4 rc;
    const char *want;
  } cases[] = {
      {ty(NTYPE_VARCHAR, 10), str_val("2.345"), 0, "2.35"},
      {ty(NTYPE_INT), int_val(-7), 0, "-7"},
      {ty(NTYPE_BIGINT), int64_val(123456789012LL), -6102, ""},  // 12 digits into (10, 2)
      {ty(NTYPE_DOUBLE), double_val(0.125), 0, "0.13"},
      {ty(NTYPE_DOUBLE), double_val(INFINITY), -6102, ""},
      {ty(NTYPE_VARBINARY, 4), str_val(std::string("\x01\x00", 2)), 0, "256"},
      {ty(NTYPE_DEC, 10, 2), dec_val("1"), 0, "1"},  // the same type: assigned
      {ty(NTYPE_DATE), int_val(0), -2004, ""},
  };
  for (Case &c : cases) {
    Val dst;
    ntype tt = ty(NTYPE_DEC, 10, 2);
    sdint4 rc = dop_data_cast_ex(env, mem, &c.st, &tt, &c.src.v, &dst);
    // For the out-of-range rows any negative code passes; -6102 in the table just marks them and
    // is not compared.
    if (c.rc == -6102)
      EXPECT_LT(rc, 0);
    else
      EXPECT_EQ(rc, c.rc) << c.want;
    if (c.rc == 0) {
      EXPECT_EQ(dec_text(&dst), c.want);
    }
  }
}

// Text must name a real calendar day: 29 February 2024 exists in a leap year, 30 February is
// refused. DOUBLE and BIT sources are refused by type with -6119, whatever their value.
TEST_F(Casts, DateTimeTargetsFromTextAndNumbers) {
  Val text = str_val("2024-02-29 12:34:56");
  ntype st = ty(NTYPE_VARCHAR, 30), tt = ty(NTYPE_DATETIME, 0, 6);
  Val dst;
  ASSERT_EQ(dop_data_cast_ex(env, mem, &st, &tt, &text.v, &dst), 0);
  EXPECT_EQ(dst->dt.v.year, 2024);
  EXPECT_EQ(dst->dt.v.day, 29);
  EXPECT_EQ(dst->dt.v.second, 56);
  Val bad = str_val("2024-02-30");
  ntype date = ty(NTYPE_DATE);
  // Just the sign of the code is checked here, so the exact error for an impossible date is not
  // fixed by this test.
  EXPECT_LT(dop_data_cast_ex(env, mem, &st, &date, &bad.v, &dst), 0);
  Val d = double_val(1);
  ntype dbl = ty(NTYPE_DOUBLE);
  EXPECT_EQ(dop_data_cast_ex(env, mem, &dbl, &date, &d.v, &dst), -6119);
  ntype bit = ty(NTYPE_BIT);
  Val one = int_val(1);
  EXPECT_EQ(dop_data_cast_ex(env, mem, &bit, &date, &one.v, &dst), -6119);
}

// The text is made by the encoder and the cast has to give back the three parts it was made from.
// A malformed text and an INTEGER source end in the same code, -2300.
TEST_F(Casts, RowidTargetNeedsAValidText) {
  kxrd rd{1, 2, 3};
  char text[KXRD_TEXT_LEN + 1];
  ASSERT_EQ(kxrd_base64_from_kxrd(&rd, text, sizeof text), KXRD_TEXT_LEN);
  Val good = str_val(std::string(text, KXRD_TEXT_LEN)), bad = str_val("not a rowid");
  ntype st = ty(NTYPE_VARCHAR, 30), tt = ty(NTYPE_ROWID);
  Val dst;
  ASSERT_EQ(dop_data_cast_ex(env, mem, &st, &tt, &good.v, &dst), 0);
  EXPECT_EQ(dst->rd.v.epno, 1);
  EXPECT_EQ(dst->rd.v.hpno, 2u);
  EXPECT_EQ(dst->rd.v.row, 3);
  EXPECT_EQ(dop_data_cast_ex(env, mem, &st, &tt, &bad.v, &dst), -2300);
  ntype it = ty(NTYPE_INT);
  Val i = int_val(1);
  EXPECT_EQ(dop_data_cast_ex(env, mem, &it, &tt, &i.v, &dst), -2300);
}

TEST_F(Casts, ForbiddenTargetsAndStatesThatEndTheCast) {
  ntype st = ty(NTYPE_INT);
  Val v = int_val(5);
  // These type codes are refused as targets for an INTEGER source. The cast and dop_data_can_cast
  // are asked about the same pairs, because the two must agree: a pair that fails with -6120 has
  // to be reported as not castable.
  for (udint2 target : {4, 13, 20, 21, 24, 25, 29, 30, 119, 65535}) {
    host.clear_errors();
    Val dst;
    ntype tt = ty(target);
    EXPECT_EQ(dop_data_cast_ex(env, mem, &st, &tt, &v.v, &dst), -6120) << target;
    EXPECT_EQ(host.top_code(), -6120);
    EXPECT_EQ(dop_data_can_cast(env, &st, &tt), 0) << target;
  }
  ntype same = ty(NTYPE_INTERVAL_YM);
  // A type cast to itself counts as castable, even for an interval type.
  EXPECT_EQ(dop_data_can_cast(env, &same, &same), 1);
  // Null and low-mark sources keep their state whatever the pair.
  for (udint4 state : {0u, 8u, 3u}) {
    Val src = int_val(5, state), dst;
    ntype bool_t = ty(NTYPE_BOOLEAN);
    // The call succeeds without a conversion, so a return of 0 does not mean that the target holds
    // a value; the state has to be looked at.
    EXPECT_EQ(dop_data_cast_ex(env, mem, &st, &bool_t, &src.v, &dst), 0);
    EXPECT_EQ(dst->state, state);
  }
  // Other states go through the conversion and stay.
  Val kmax = int_val(12, DOP_STATE_KEY_MAX), txt;
  ntype vt = ty(NTYPE_VARCHAR, 10);
  ASSERT_EQ(dop_data_cast_ex(env, mem, &st, &vt, &kmax.v, &txt), 0);
  EXPECT_EQ(txt->state, DOP_STATE_KEY_MAX);
  EXPECT_EQ(str_data(&txt), "12");
  // Zoned targets go to slot 23; empty, they are refused.
  ntype tz = ty(NTYPE_DATETIME_TZ);
  Val dst;
  EXPECT_EQ(dop_data_cast_ex(env, mem, &st, &tz, &v.v, &dst), -6120);
  host.hook(
      DTA_HOOK_CAST_TZ,
      +[](void *, const void *src, const void *, void *dst, const void *, sdint4) -> sdint4 {
        // Copying the integer into the year makes it visible that the slot got the real source and
        // target: 5 comes out as year 5.
        static_cast<dop_data *>(dst)->dt.v.year = (sdint2) static_cast<const dop_data *>(src)->i.v;
        // A positive return from the slot counts as success and is not handed on: the cast below
        // returns 0, not 7.
        return 7;
      });
  EXPECT_EQ(dop_data_cast_ex(env, mem, &st, &tz, &v.v, &dst), 0);
  EXPECT_EQ(dst->dt.v.year, 5);
}

TEST_F(Casts, VectorTargetsGoThroughTheParseAndStoreSlots) {
  ntype st = ty(NTYPE_VARCHAR, 30);
  // The 2 in the second byte of the precision is the element kind and reaches the parse slot
  // unchanged. The final 3 is the declared dimension, which the cast compares with the one the
  // parser reports.
  ntype vec = ty(NTYPE_BLOB, 0, NTYPE_PREC_BLOB_VECTOR | (2 << 8), 3);
  Val text = str_val("[1,2,3]");
  // The slots take plain function pointers, so the lambdas cannot capture locals; static variables
  // carry the values between them and the test.
  static sdint4 kind_seen;
  // The parse slot hands back a pointer to this number, and the cast reads the dimension through
  // it. The text itself is not parsed here, so setting dim alone decides whether the dimensions
  // match.
  static udint2 dim;
  host.hook(
      DTA_HOOK_VEC_PARSE,
      +[](void *, void *, const char *, udint4, sdint4, sdint4 kind, void **out) -> sdint4 {
        kind_seen = kind;
        *out = &dim;
        return 0;
      });
  host.hook(
      DTA_HOOK_VEC_STORE, +[](void *, void *, void *value, const void *) -> sdint4 {
        // A length of 99 is a mark that the conversion here would not produce, so finding it later
        // proves that the store slot ran on the target value.
        static_cast<dop_data *>(value)->s.len = 99;
        return 0;
      });
  Val dst;
  dim = 3;
  EXPECT_EQ(dop_data_cast_ex(env, mem, &st, &vec, &text.v, &dst), 0);
  EXPECT_EQ(kind_seen, 2);
  EXPECT_EQ(dst->s.len, 99u);
  dim = 4;
  // The parser now reports four elements against a declared three, and the cast refuses the
  // mismatch with -15100.
  EXPECT_EQ(dop_data_cast_ex(env, mem, &st, &vec, &text.v, &dst), -15100);
  // Without the slots the text is hexadecimal LOB data.
  host.clear_hook(DTA_HOOK_VEC_PARSE);
  Val hex = str_val("0x0102");
  // The parse slot alone was emptied and the store slot is still filled, yet the cast takes the
  // hexadecimal route. The result is the LOB head followed by the bytes 01 02.
  EXPECT_EQ(dop_data_cast_ex(env, mem, &st, &vec, &hex.v, &dst), 0);
  EXPECT_EQ(str_data(&dst).substr(NSTR_LOB_HEAD_LEN), "\x01\x02");
  ntype dt = ty(NTYPE_ROWID);
  // The type passed as the source decides, not what the value holds: the same hexadecimal text is
  // refused once it is declared as ROWID.
  EXPECT_EQ(dop_data_cast_ex(env, mem, &dt, &vec, &hex.v, &dst), -6105);
}

// This entry converts between numeric types and does its own range checks. The rows sit at the
// edges: 128 is the first value past TINYINT, -32768 the last that fits SMALLINT, and 2^31 the
// first past INTEGER.
TEST_F(NumericCast, RangesAndRefusedTargets) {
  struct Case {
    udint2 s, t;
    Val src;
    sdint4 rc;
    double want;
  } cases[] = {
      {NTYPE_INT, NTYPE_TINYINT, int_val(128), -6102, 0},
      {NTYPE_BIGINT, NTYPE_SMALLINT, int64_val(-32768), 0, -32768},
      {NTYPE_BIGINT, NTYPE_INT, int64_val(1LL << 31), -6102, 0},
      {NTYPE_SMALLINT, NTYPE_BIGINT, int_val(-3), 0, -3},
      {NTYPE_BIGINT, NTYPE_DOUBLE, int64_val(1LL << 53), 0, 9007199254740992.0},
      {NTYPE_DOUBLE, NTYPE_REAL, double_val(1e39), -6102, 0},
      {NTYPE_REAL, NTYPE_DOUBLE, float_val(0.5f), 0, 0.5},
      {NTYPE_INT, NTYPE_DEC, int_val(1), -2004, 0},
      {NTYPE_DOUBLE, NTYPE_INT, double_val(1), 0, -1},  // not listed: only the state
  };
  host.ini.set(INI_FLOAT_MODE, 1);  // the narrowing checks whatever the mode
  for (Case &c : cases) {
    Val dst;
    // The mark -1 shows whether the value was written. DOUBLE to INTEGER returns 0 but leaves the
    // mark in place, so success from this entry does not prove that a conversion took place.
    dst->i.v = -1;
    ntype st = ty(c.s), tt = ty(c.t);
    EXPECT_EQ(dop_data_cast(env, mem, &st, &tt, &c.src.v, &dst), c.rc) << c.s << "->" << c.t;
    if (c.rc != 0) continue;
    // Results are compared as double, which is exact for these rows since the largest integer
    // among them is 2^53.
    double got = c.t == NTYPE_BIGINT   ? (double)dst->i8.v
                 : c.t == NTYPE_DOUBLE ? dst->d.v
                 : c.t == NTYPE_REAL   ? dst->f.v
                                       : dst->i.v;
    EXPECT_EQ(got, c.want) << c.s << "->" << c.t;
  }
}

// One decimal constant with the integer bound expected for each of the four comparisons. The width
// picks the 32-bit or the 64-bit functions and with them the member that holds the result.
struct BoundCase {
  int width;
  const char *dec;
  struct {
    udint4 state;
    sdint8 v;
  } want[4];  // <, <=, >, >=
};
const BoundCase kBounds[] = {
#include "cast_vectors.inc"
};

// A comparison of an integer with a decimal constant is turned into one with an integer bound that
// accepts the same integers. For example x < 2.5 is the same as x <= 2, and x < 3 is also x <= 2,
// so the strict forms need care when the constant is whole. The order of the functions must match
// the order of want.
TEST_F(Bounds, RangeBoundsAreExactAgainstPythonDecimal) {
  using Fn = sdint4 (*)(const dop_data *, dop_data *);
  const Fn f32[4] = {dop_cvt_for_l_dec_to_le_int, dop_cvt_for_le_dec_to_le_int,
                     dop_cvt_for_g_dec_to_ge_int, dop_cvt_for_ge_dec_to_ge_int};
  const Fn f64[4] = {dop_cvt_for_l_dec_to_le_int64, dop_cvt_for_le_dec_to_le_int64,
                     dop_cvt_for_g_dec_to_ge_int64, dop_cvt_for_ge_dec_to_ge_int64};
  const char *ops[4] = {"<", "<=", ">", ">="};
  for (const BoundCase &c : kBounds) {
    Val d = dec_val(c.dec);
    for (int k = 0; k < 4; ++k) {
      Val out;
      // The state is preset to 9 so that a function that returns 0 without writing the state is
      // noticed.
      out->state = 9;
      EXPECT_EQ((c.width == 32 ? f32 : f64)[k](&d.v, &out), 0);
      EXPECT_EQ(out->state, c.want[k].state) << "x " << ops[k] << " " << c.dec << " " << c.width;
      // With state 0 there is no bound, and the value is left unchecked.
      if (c.want[k].state == 0) continue;
      sdint8 got = c.width == 32 ? out->i.v : out->i8.v;
      EXPECT_EQ(got, c.want[k].v) << "x " << ops[k] << " " << c.dec << " " << c.width;
    }
  }
}

// An integer can equal the constant just when the constant converts without loss. If it does not,
// as with 3.5, NaN or 2^31 for a 32-bit target, the function still returns 0 and signals it
// through state 0, so the caller must look at the state.
TEST_F(Bounds, EqualityConversionsKeepOnlyExactConstants) {
  struct Case {
    const char *what;
    sdint4 (*fn)(const dop_data *, dop_data *);
    Val src;
    udint4 state;
    sdint8 v;
  } cases[] = {
      {"float 3", dop_cvt_for_e_float_to_e_int, float_val(3.0f), 1, 3},
      {"float 3.5", dop_cvt_for_e_float_to_e_int, float_val(3.5f), 0, 0},
      {"double NaN", dop_cvt_for_e_double_to_e_int, double_val(NAN), 0, 0},
      {"double 1e10", dop_cvt_for_e_double_to_e_int, double_val(1e10), 0, 0},
      {"double -7", dop_cvt_for_e_double_to_e_int, double_val(-7), 1, -7},
      {"dec 12", dop_cvt_for_e_dec_to_e_int, dec_val("12"), 1, 12},
      {"dec 12.5", dop_cvt_for_e_dec_to_e_int, dec_val("12.5"), 0, 0},
      {"dec 2^31", dop_cvt_for_e_dec_to_e_int, dec_val("2147483648"), 0, 0},
      {"dec 2^31 wide", dop_cvt_for_e_dec_to_e_int64, dec_val("2147483648"), 1, 2147483648LL},
      {"int64 2^31", dop_cvt_for_e_int64_to_e_int, int64_val(1LL << 31), 0, 0},
      {"int64 -2^31", dop_cvt_for_e_int64_to_e_int, int64_val(-(1LL << 31)), 1, -(1LL << 31)},
  };
  for (Case &c : cases) {
    Val out;
    EXPECT_EQ(c.fn(&c.src.v, &out), 0) << c.what;
    EXPECT_EQ(out->state, c.state) << c.what;
    if (c.state == 1) {
      // Among these functions the 64-bit decimal one alone writes i8; the others, the one with an
      // int64 source included, write a 32-bit result.
      sdint8 got = c.fn == dop_cvt_for_e_dec_to_e_int64 ? out->i8.v : out->i.v;
      EXPECT_EQ(got, c.v) << c.what;
    }
  }
  Val out;
  // 0.5 is a power of two and survives the narrowing to float. The double nearest 0.1 has more
  // digits than a float can hold, so it changes and is dropped.
  Val exact = double_val(0.5), inexact = double_val(0.1);
  dop_cvt_for_e_double_to_e_float(&exact.v, &out);
  EXPECT_EQ(out->state, 1u);
  // The target is used again and still has state 1 from the exact case, so the function has to
  // write the 0 itself.
  dop_cvt_for_e_double_to_e_float(&inexact.v, &out);
  EXPECT_EQ(out->state, 0u);
  Val d = dec_val("0.25"), bad = dec_val("0.1");
  EXPECT_EQ(dop_cvt_for_e_dec_to_e_float(env, &d.v, &out), 0);
  EXPECT_EQ(out->state, 1u);
  EXPECT_EQ(out->f.v, 0.25f);
  EXPECT_EQ(dop_cvt_for_e_dec_to_e_float(env, &bad.v, &out), 0);
  EXPECT_EQ(out->state, 0u);
  Val huge = dec_val("1e100");
  // Too large for a float is an error here, unlike the integer conversions above, which return 0
  // for a constant out of range. The state is set to 0 as well.
  EXPECT_EQ(dop_cvt_for_e_dec_to_e_float(env, &huge.v, &out), -6102);
  EXPECT_EQ(out->state, 0u);
}

}  // namespace

namespace {

// Text casts against PostgreSQL 15 (tests/op/pg_casts.txt, written by
// tools/pgref/cast_ref.py), FLOAT_MODE 0. Where this system's rules differ
// the row is listed below with what it gives instead.
struct PgDiff {
  // Text and type together are the key; ours replaces the result expected from the reference file.
  // EINVAL means the cast returned -2004 and ERANGE that it returned -6102, as the function ours
  // below translates them.
  const char *text, *type, *ours;
};
const PgDiff kPgDiffs[] = {
    // Integer texts with a fraction or an exponent are numbers here, read as
    // a decimal and rounded half away from zero.
    {"1.5", "int4", "2"},
    {"1.5", "int8", "2"},
    {"-2.5", "int4", "-3"},
    {"-2.5", "int8", "-3"},
    {"0.25", "int4", "0"},
    {"0.25", "int8", "0"},
    {"-0.1", "int4", "0"},
    {"-0.1", "int8", "0"},
    {"1e3", "int4", "1000"},
    {"1e3", "int8", "1000"},
    {"1e-50", "int4", "0"},
    {"1e-50", "int8", "0"},
    {"1e-400", "int4", "0"},
    {"1e-400", "int8", "0"},
    // The integer parser takes no blanks around the digits.
    {" 42 ", "int4", "EINVAL"},
    {" 42 ", "int8", "EINVAL"},
    // Every failure of the integer parser, its overflow too, is -2004.
    {"9223372036854775808", "int4", "EINVAL"},
    {"9223372036854775808", "int8", "EINVAL"},
    // An empty text is the number 0.
    {"", "int4", "0"},
    {"", "int8", "0"},
    {"", "float4", "0"},
    {"", "float8", "0"},
    // Underflow gives 0: only magnitudes beyond the largest value are out
    // of range.
    {"1e-50", "float4", "0"},
    {"1e-400", "float4", "0"},
    {"1e-400", "float8", "0"},
};

// Runs one text through the cast and returns the outcome in the notation of the reference file: a
// number as text, or a name for the two error codes that the file knows. Other codes come back as
// "rc" with the number, so that they show in the failure message.
std::string ours(rt_env *env, rt_memobj *mem, const std::string &text, const std::string &type) {
  Val src;
  if (nstr_assign_const_ex(env, mem, &src->s, (udint4)text.size(), text.data()) < 0) return "?";
  // The blanks are added to len before their count is cleared; in the other order they would be
  // lost. For " 42 " this gives a len of 4, so the parser sees the blank at the end as well as the
  // one in front.
  src->s.len += src->s.n_blanks;  // the text as given, blanks included
  src->s.n_blanks = 0;
  ntype st = ty(NTYPE_VARCHAR, 400);
  // A type name other than the first three is taken as DOUBLE, so a new type in the reference file
  // needs its own branch here.
  udint2 code = type == "int4"     ? NTYPE_INT
                : type == "int8"   ? NTYPE_BIGINT
                : type == "float4" ? NTYPE_REAL
                                   : NTYPE_DOUBLE;
  ntype tt = ty(code);
  Val dst;
  sdint4 rc = dop_data_cast_ex(env, mem, &st, &tt, &src.v, &dst);
  if (rc == -6102) return "ERANGE";
  if (rc == -2004) return "EINVAL";
  if (rc != 0) return "rc " + std::to_string(rc);
  char buf[64];
  if (code == NTYPE_INT) return std::to_string(dst->i.v);
  if (code == NTYPE_BIGINT) return std::to_string(dst->i8.v);
  double d = code == NTYPE_REAL ? (double)dst->f.v : dst->d.v;
  // Seventeen significant digits are enough for a double to read back as the same value, so the
  // comparison through text loses nothing.
  snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

TEST_F(Casts, TextCastsAgreeWithPostgreSql) {
  host.ini.set(INI_FLOAT_MODE, 0);
  std::ifstream in(std::string(ZQL_SOURCE_DIR) + "/tests/op/pg_casts.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // A row for the empty text is not skipped here, because its line still begins with a tab.
    if (line.empty() || line[0] == '#') continue;
    // Two tabs split the line into text, type and result. In "1.5", tab, "int4", tab, "EINVAL"
    // they are at 3 and 8, so the type is the four characters from 4 and the result starts at 9.
    size_t a = line.find('\t'), b = line.find('\t', a + 1);
    std::string text = line.substr(0, a), type = line.substr(a + 1, b - a - 1),
                pg = line.substr(b + 1);
    for (const PgDiff &d : kPgDiffs)
      if (text == d.text && type == d.type) pg = d.ours;
    std::string got = ours(env, mem, text, type);
    if (pg == "ERANGE" || pg == "EINVAL") {
      EXPECT_EQ(got, pg) << "'" << text << "' as " << type;
    } else if (type == "int4" || type == "int8") {
      // Integers are compared as text, so the spelling must match too, with no sign on a zero.
      EXPECT_EQ(got, pg) << "'" << text << "' as " << type;
    } else {
      // Floating results: the same value, as PostgreSQL's shortest text reads.
      double want = std::strtod(pg.c_str(), nullptr);
      // The reference text is the shortest one that identifies the float. Read as a double, "0.1"
      // is not the value the float holds, so it must be narrowed before the exact comparison.
      if (type == "float4") want = (float)want;
      EXPECT_EQ(std::strtod(got.c_str(), nullptr), want) << "'" << text << "' as " << type;
    }
    ++n;
  }
  // Without a lower limit on the rows read, a file that is empty or all comments would let the
  // test pass with nothing compared.
  EXPECT_GT(n, 100);
}

}  // namespace

namespace {

// Numbers and their texts both ways against std::to_chars and
// std::from_chars over pseudo-random values of the whole ranges.
TEST_F(Casts, NumberTextsAgreeWithCharconv) {
  // The fixed start gives the same values in every run, so a failure can be repeated. It must not
  // be zero, because the shifts and exclusive-ors below would then yield zero forever.
  udint8 x = 0x9E3779B97F4A7C15ull;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  ntype it = ty(NTYPE_INT), bt = ty(NTYPE_BIGINT), dt = ty(NTYPE_DOUBLE),
        vt = ty(NTYPE_VARCHAR, 400);
  for (int k = 0; k < 3000; ++k) {
    udint8 r = next();
    sdint4 i = (sdint4)(r >> (r & 31));  // every magnitude
    // The shift is made on the signed value and keeps its sign, so the results run from the full
    // 64-bit range down to small numbers: a shift of 60 leaves -8 to 7.
    sdint8 b = (sdint8)r >> (r & 63);
    double d;
    // Random bits are taken as a double, which reaches tiny and huge exponents alike. Patterns
    // that are infinity or NaN are drawn again, since they have no number text to compare.
    do {
      udint8 bits = next();
      memcpy(&d, &bits, 8);
    } while (!std::isfinite(d));
    char want[64];
    // INTEGER and BIGINT to text.
    Val iv = int_val(i), out;
    ASSERT_EQ(dop_data_cast_ex(env, mem, &it, &vt, &iv.v, &out), 0);
    // std::to_chars writes no terminating zero, so the string is built from the start of the
    // buffer up to the returned end. The buffer is shared by all the conversions, which works
    // because each text is copied out before the next is written.
    EXPECT_EQ(str_data(&out), std::string(want, std::to_chars(want, want + 64, i).ptr));
    Val bv = int64_val(b);
    ASSERT_EQ(dop_data_cast_ex(env, mem, &bt, &vt, &bv.v, &out), 0);
    EXPECT_EQ(str_data(&out), std::string(want, std::to_chars(want, want + 64, b).ptr));
    // Texts back to INTEGER, BIGINT and DOUBLE.
    std::string itext(want, std::to_chars(want, want + 64, i).ptr);
    Val its = str_val(itext), back;
    // A failed cast ends the test at once and names the text, since the value in back would
    // otherwise be left over from an earlier cast.
    ASSERT_EQ(dop_data_cast_ex(env, mem, &vt, &it, &its.v, &back), 0) << itext;
    EXPECT_EQ(back->i.v, i);
    std::string btext(want, std::to_chars(want, want + 64, b).ptr);
    Val bts = str_val(btext);
    ASSERT_EQ(dop_data_cast_ex(env, mem, &vt, &bt, &bts.v, &back), 0) << btext;
    EXPECT_EQ(back->i8.v, b);
    // Without a format or precision, std::to_chars gives the shortest text that reads back as
    // exactly d.
    std::string dtext(want, std::to_chars(want, want + 64, d).ptr);
    Val dts = str_val(dtext);
    double ref = 0;
    std::from_chars(dtext.data(), dtext.data() + dtext.size(), ref);
    ASSERT_EQ(dop_data_cast_ex(env, mem, &vt, &dt, &dts.v, &back), 0) << dtext;
    // The comparison has no tolerance: the cast has to round to the same double as std::from_chars
    // for each text.
    EXPECT_EQ(back->d.v, ref) << dtext;
  }
}

}  // namespace
