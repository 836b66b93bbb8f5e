/*
 * Checks how interval text is read into interval_ym and interval_dt values and written back out.
 * One packed word ties the tests together: the kind of interval sits from bit 8 up, the leading
 * precision in the next four bits and the fraction precision in the lowest four, so DAY(2) TO
 * SECOND(3) is 0x623. The tests start with whole literals cast to the word a caller asks for, go
 * down to the readers of single fields, signs and zone offsets, and end with the writers, whose
 * output goes back through the same casts. Result codes differ by function: the *_from_char casts
 * return 0 on success, while the *_cast_*_string readers and the day-time writers return 1.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "calc/kxtime_interval.h"
#include "time_support.h"

namespace {

// Folds all the fields and the type word into one string, so a single comparison covers the whole
// value and a failure prints both sides in readable form. The fraction is printed as a plain count
// of microseconds without leading zeros: 5 means 0.000005 s, not half a second.
std::string dts(const interval_dt &v) {
  char b[96];
  snprintf(b, sizeof(b), "%d %d:%d:%d.%d w%03x", v.day, v.hour, v.minute, v.second, v.fraction,
           v.type);
  return b;
}

TEST(IntervalText, QualifierWords) {
  // Omitted precisions default to 9 for the leading field and 6 for the fraction, which is why a
  // plain DAY gives 0x396. A single number after SECOND is the leading precision, so SECOND(2)
  // gives 0xc26 and SECOND(2, 3) gives 0xc23. Kinds without seconds carry the 6 as well.
  struct Case {
    const char *text;
    bool ym;
    udint4 word;  // 0: refused
  } cases[] = {
      {"INTERVAL '1' YEAR", true, 0x096},
      {"INTERVAL '1' YEAR(3)", true, 0x036},
      {"INTERVAL '1-2' YEAR TO MONTH", true, 0x196},
      {"INTERVAL '1-2' YEAR(4) TO MONTH", true, 0x146},
      {"INTERVAL '1' MONTH", true, 0x296},
      {"INTERVAL '1' MONTH( 2 )", true, 0x226},
      {"INTERVAL '1' DAY", false, 0x396},
      {"INTERVAL '1' DAY(2)", false, 0x326},
      {"INTERVAL '1 2' DAY TO HOUR", false, 0x496},
      {"INTERVAL '1 2:3' DAY(3) TO MINUTE", false, 0x536},
      {"INTERVAL '1 2:3:4' DAY TO SECOND", false, 0x696},
      {"INTERVAL '1 2:3:4' DAY(2) TO SECOND(3)", false, 0x623},
      {"INTERVAL '1' HOUR", false, 0x796},
      {"INTERVAL '1:2' HOUR TO MINUTE", false, 0x896},
      {"INTERVAL '1:2:3' HOUR(2) TO SECOND(3)", false, 0x923},
      {"INTERVAL '1:2:3' HOUR TO SECOND(3)", false, 0},
      {"INTERVAL '1' MINUTE", false, 0xa96},
      {"INTERVAL '1:2' MINUTE(4) TO SECOND", false, 0xb46},
      {"INTERVAL '1' SECOND", false, 0xc96},
      {"INTERVAL '1' SECOND(2)", false, 0xc26},
      {"INTERVAL '1' SECOND(2, 3)", false, 0xc23},
      {"INTERVAL '1' SECOND(0, 2)", false, 0xc02},
      {"INTERVAL '1' SECOND(2, 7)", false, 0},
      {"INTERVAL '1' SECOND(0)", false, 0},
      {"INTERVAL '1' DAY(0)", false, 0},
      {"INTERVAL '1' DAY(10)", false, 0},
      {"INTERVAL '1' DAY TO", false, 0},
      {"INTERVAL '1' DAY TOHOUR", false, 0},
      {"INTERVAL '1' DAYS", false, 0},
      {"INTERVAL '1' DAY garbage", false, 0},
      {"INTERVAL '1' MONTH", false, 0},
      {"INTERVAL '1' DAY", true, 0},
      {"INTERVAL '1'", false, 0},
      {"INTERVAL '1 DAY", false, 0},
      {"INTERVALX '1' DAY", false, 0},
      {"  interval  '1'  day  ", false, 0x396},
  };
  for (const Case &c : cases) {
    udint4 w = 0;
    sdint4 ok;
    // The year-month and day-time readers each refuse the other class, so the same text can appear
    // twice with opposite results: MONTH gives 0x296 through the first and a refusal through the
    // second.
    if (c.ym) {
      interval_ym v;
      ok = kx_interval_cast_ym_string(nullptr, c.text, &w, &v, nullptr);
    } else {
      interval_dt v;
      ok = kx_interval_cast_dt_string(nullptr, c.text, &w, &v, nullptr);
    }
    // Zero can serve as the refusal mark because no accepted row expects it; even a plain YEAR,
    // whose kind is 0, carries its precisions and gives 0x096.
    EXPECT_EQ(ok, c.word ? 1 : 0) << c.text;
    if (ok) {
      EXPECT_EQ(w, c.word) << c.text;
    }
  }
}

TEST(IntervalText, LiteralsCastToTheCallersWord) {
  // The word is what the caller wants, not what the literal says. '1-6' cast to YEAR rounds 18
  // months up to 2 years, and cast to MONTH gives 1 * 12 + 6 = 18. The result must still fit the
  // wanted leading precision: 100 has three digits and is refused for YEAR(2).
  struct YmCase {
    const char *text;
    udint4 word;
    sdint4 rc, y, m;
  } ym[] = {
      {"INTERVAL '1-6' YEAR TO MONTH", 0x196, 0, 1, 6},
      {"INTERVAL '1-6' YEAR TO MONTH", IV_WORD(IV_YEAR, 2, 0), 0, 2, 0},
      {"INTERVAL '1-6' YEAR TO MONTH", IV_WORD(IV_MONTH, 2, 0), 0, 0, 18},
      {"INTERVAL -'1-6' YEAR TO MONTH", 0x196, 0, -1, -6},
      {"1-6", 0x196, 0, 1, 6},
      {"-1-6", 0x196, 0, -1, -6},
      {"3-12", 0x196, EC_IV_MONTH, 0, 0},
      {"100", IV_WORD(IV_YEAR, 2, 0), EC_IV_INVALID, 0, 0},
      {"", 0x196, EC_IV_INVALID, 0, 0},
      {"12345678901", 0x296, EC_IV_INVALID, 0, 0},
  };
  for (const YmCase &c : ym) {
    interval_ym v;
    EXPECT_EQ(kx_interval_ym_from_char(nullptr, c.text, &v, c.word), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(v.year, c.y) << c.text;
      EXPECT_EQ(v.month, c.m) << c.text;
      // The stored type has to be the caller's word even when the literal's own qualifier differs.
      EXPECT_EQ(v.type, c.word);
    }
  }
  // Casting may change the size of the leading field, and the precision check applies to the
  // result: 5 days are 120 hours, refused for HOUR(2) but accepted for HOUR(3). Rounding comes
  // before that check too. 99.999999 at two fraction digits becomes 100 and no longer fits
  // SECOND(2), while 59:59.9999995 carries through the seconds into 60 minutes, which MINUTE(2)
  // can hold.
  struct DtCase {
    const char *text;
    udint4 word;
    sdint4 rc;
    // A negative interval has the sign on each nonzero field, not just the leading one. Signs
    // before and inside the quotes multiply, so -'-5' is plus 5.
    interval_dt want;
  } dt[] = {
      {"interval -'1 2:3:4.5' day to second", 0x696, 0, {-1, -2, -3, -4, -500000, 0x696}},
      {"INTERVAL '-5' HOUR", 0x796, 0, {0, -5, 0, 0, 0, 0x796}},
      {"INTERVAL -'5' HOUR", 0x796, 0, {0, -5, 0, 0, 0, 0x796}},
      {"INTERVAL -'-5' HOUR", 0x796, 0, {0, 5, 0, 0, 0, 0x796}},
      {"INTERVAL '5' DAY", IV_WORD(IV_HOUR, 2, 0), EC_IV_INVALID, {}},
      {"INTERVAL '5' DAY", IV_WORD(IV_HOUR, 3, 0), 0, {0, 120, 0, 0, 0, 0x730}},
      {"INTERVAL '1.2345678' SECOND(2, 6)", 0xc26, 0, {0, 0, 0, 1, 234568, 0xc26}},
      {"INTERVAL '1.2345678' SECOND(2, 6)", 0xc22, 0, {0, 0, 0, 1, 230000, 0xc22}},
      {"INTERVAL '99.999999' SECOND(2, 6)", 0xc22, EC_IV_INVALID, {}},
      {"1 25", IV_WORD(IV_DAY_TO_HOUR, 2, 0), EC_DT_HOUR, {}},
      {"1 2:60", IV_WORD(IV_DAY_TO_MINUTE, 2, 0), EC_DT_MINUTE, {}},
      {"1 2:3:60", IV_WORD(IV_DAY_TO_SECOND, 2, 6), EC_DT_SECOND, {}},
      {"5", IV_WORD(IV_DAY_TO_SECOND, 2, 6), 0, {5, 0, 0, 0, 0, 0x626}},
      {"5 x", IV_WORD(IV_DAY, 2, 0), 0, {5, 0, 0, 0, 0, 0x320}},
      {"5x", IV_WORD(IV_DAY, 2, 0), EC_IV_INVALID, {}},
      {"1 2 3", IV_WORD(IV_DAY_TO_MINUTE, 2, 0), 0, {1, 2, 3, 0, 0, 0x520}},
      {"1 2 : 3", IV_WORD(IV_DAY_TO_MINUTE, 2, 0), 0, {1, 2, 3, 0, 0, 0x520}},
      {"  - 1   2:03:04.000005", IV_WORD(IV_DAY_TO_SECOND, 2, 6), 0, {-1, -2, -3, -4, -5, 0x626}},
      {"12345678901", IV_WORD(IV_DAY, 9, 0), EC_IV_INVALID, {}},
      {"1 99999999999", IV_WORD(IV_DAY_TO_HOUR, 2, 0), EC_DT_HOUR, {}},
      {"", IV_WORD(IV_DAY, 2, 0), EC_IV_INVALID, {}},
      {"   ", IV_WORD(IV_DAY, 2, 0), EC_IV_INVALID, {}},
      {"59:59.9999995", IV_WORD(IV_MINUTE_TO_SECOND, 2, 6), 0, {0, 0, 60, 0, 0, 0xb26}},
      {"99:59.9999995", IV_WORD(IV_MINUTE_TO_SECOND, 2, 6), EC_IV_LEAD_OVERFLOW, {}},
      {"1:2:3.4", IV_WORD(IV_HOUR_TO_SECOND, 2, 1), 0, {0, 1, 2, 3, 400000, 0x921}},
      {"1:2:3.x", IV_WORD(IV_HOUR_TO_SECOND, 2, 1), EC_IV_INVALID, {}},
      {"INTERVAL '5' MONTH", IV_WORD(IV_DAY, 2, 0), EC_IV_INVALID, {}},
  };
  for (const DtCase &c : dt) {
    interval_dt v;
    EXPECT_EQ(kx_interval_dt_from_char(nullptr, c.text, &v, c.word), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(dts(v), dts(c.want)) << c.text;
    }
  }
}

TEST(IntervalText, OwnSignVariantsAndKindsOutsideTheClass) {
  interval_dt d;
  interval_ym y;
  // The same text gives a general code here and the more exact EC_DT_MINUTE from
  // kx_get_dt_from_str below; callers that tell the codes apart depend on which function they use.
  EXPECT_EQ(kx_dt_from_char_ex("1:60:00", &d, IV_WORD(IV_HOUR_TO_SECOND, 2, 6)), EC_IV_INVALID);
  EXPECT_EQ(kx_dt_from_char_ex("1:59:00", &d, IV_WORD(IV_HOUR_TO_SECOND, 2, 6)), 0);
  udint4 w = IV_WORD(IV_HOUR_TO_SECOND, 2, 6);
  sdint4 sign = 1;
  EXPECT_EQ(kx_get_dt_from_str("1:60:00", &w, &d, &sign), EC_DT_MINUTE);
  EXPECT_EQ(kx_dt_from_char_ex("1", &d, IV_WORD(IV_YEAR, 2, 0)), EC_IV_INVALID);
  EXPECT_EQ(kx_ym_from_char_ex("1", &y, IV_WORD(IV_DAY, 2, 0)), EC_IV_INVALID);
  w = IV_WORD(IV_YEAR, 2, 0);
  // A year word is not refused at this level: the call succeeds and leaves all fields zero. The
  // class check shows only in the kx_dt_from_char_ex call above.
  EXPECT_EQ(kx_get_dt_from_str("1", &w, &d, &sign), 0);
  EXPECT_EQ(dts(d), dts(interval_dt{0, 0, 0, 0, 0, w}));
  // Kind 12, SECOND, is the last one, so 13 is the first value outside the range and both readers
  // must refuse it.
  w = IV_WORD(13, 2, 0);
  EXPECT_EQ(kx_get_dt_from_str("1", &w, &d, &sign), EC_IV_INVALID);
  EXPECT_EQ(kx_get_ym_from_str("1", &w, &y, &sign), EC_IV_INVALID);
  sign = -1;
  w = IV_WORD(IV_HOUR, 2, 0);
  // The sign is both input and output. The -1 passed in meets the minus in the text and turns into
  // 1, while the hour stays a positive 5, so the caller has to apply the sign itself.
  EXPECT_EQ(kx_get_dt_from_str("-5", &w, &d, &sign), 0);
  EXPECT_EQ(d.hour, 5);
  EXPECT_EQ(sign, 1);
}

TEST(IntervalText, FieldAndFractionReaders) {
  // The result is the index where the field ended, or -1 for a bad character. Blanks before the
  // separator are skipped, so "1  :" ends at 3. If something else follows the blanks, the last
  // blank acts as the separator: "1  x" ends at 2. That is how "1 2 3" can be read as day, hour
  // and minute. A number too large saturates at INT32_MAX instead of wrapping, which leaves the
  // later range checks able to refuse it.
  struct Case {
    const char *text;
    char sep;
    sdint4 pos, value;
  } cases[] = {
      {"12:", ':', 2, 12}, {"  7", '\0', 3, 7},
      {":", ':', 0, 0},    {"", ':', 0, 0},
      {"1 2", ' ', 1, 1},  {"1  :", ':', 3, 1},
      {"1  x", ':', 2, 1}, {"x", ':', -1, 0},
      {"1x", ':', -1, 0},  {"99999999999", '\0', 11, INT32_MAX},
  };
  for (const Case &c : cases) {
    // No row expects -99, so a success that fails to write its output is caught.
    sdint4 v = -99;
    EXPECT_EQ(separate_one_from_dtstr(c.text, &v, c.sep), c.pos) << c.text;
    if (c.pos >= 0) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // At most six digits go into the microseconds and the seventh is handed back for rounding:
  // "1234567" gives 123456 and 7. The count is of digits, not characters, so "12 34" returns 4
  // although the text is five long.
  struct Frac {
    const char *text;
    sdint4 n, usec, round;
  } fr[] = {{"5", 1, 500000, 0},      {"000005", 6, 5, 0}, {"1234567", 6, 123456, 7},
            {"12 34", 4, 123400, 0},  {"", 0, 0, 0},       {"1x", -1, 0, 0},
            {"123456x", 6, 123456, 0}};
  for (const Frac &f : fr) {
    sdint4 us, rd;
    EXPECT_EQ(separate_fraction_from_dtstr(f.text, &us, '\0', &rd), f.n) << f.text;
    if (f.n >= 0) {
      EXPECT_EQ(us, f.usec) << f.text;
      EXPECT_EQ(rd, f.round) << f.text;
    }
  }
  sdint4 sign = 1;
  // Each minus flips the sign and plus signs and blanks are passed over, so two minuses cancel.
  // The result is the index of the first character that belongs to none of these.
  EXPECT_EQ(optok(" +- -x", &sign), 5);
  EXPECT_EQ(sign, 1);
  EXPECT_EQ(optok("-x", &sign), 1);
  EXPECT_EQ(sign, -1);
}

TEST(IntervalText, ZoneOffsets) {
  // Offsets are in minutes and run from -12:59, which is -(12 * 60 + 59) = -779, to +14:00, which
  // is 840. As an example of the wrapping rows, 1093:00 is 65580 minutes, and its low 16 bits are
  // 44, which would look like a valid offset. In "-0:01" the hour is zero, so the minus has to be
  // remembered apart from it.
  struct Case {
    const char *text;
    sdint4 rc;
    sdint2 minutes;
  } cases[] = {
      {"+14:00", 0, 840},
      {"-12:59", 0, -779},
      {"-13:00", EC_DT_TZ, 0},
      {"+08:00", 0, 480},
      {"-5:30", 0, -330},
      {"8", 0, 480},
      {"+14:01", EC_DT_TZ, 0},
      {"08:60", EC_DT_TZ, 0},
      {"x", EC_DT_TZ, 0},
      {"", EC_DT_TZ, 0},
      // Hours whose minutes leave 16 bits (or 32) must not wrap into range.
      {"1093:00", EC_DT_TZ, 0},
      {"-1092:00", EC_DT_TZ, 0},
      {"1092:16", EC_DT_TZ, 0},
      {"35791394:08", EC_DT_TZ, 0},
      {"-999999999:59", EC_DT_TZ, 0},
      {"999999999:00", EC_DT_TZ, 0},
      {"0:00", 0, 0},
      {"-0:01", 0, -1},
  };
  for (const Case &c : cases) {
    sdint2 m = 12345;
    EXPECT_EQ(kxtime_check_time_zone(c.text, &m), c.rc) << c.text;
    // A refused offset must leave the caller's variable untouched, hence the starting value of
    // 12345, which lies outside the valid range.
    EXPECT_EQ(m, c.rc == 0 ? c.minutes : 12345) << c.text;
  }
}

TEST(IntervalText, Writers) {
  char buf[KX_INTERVAL_CHAR_BUF_LEN];
  interval_ym ym{-1, -6, 0x196};
  kx_interval_ym_to_char(&ym, buf, 0);
  EXPECT_STREQ(buf, "INTERVAL -'1-6' YEAR(9) TO MONTH");
  kx_interval_ym_to_char_ora_fmt(&ym, buf, 0);
  EXPECT_STREQ(buf, "INTERVAL '-1-6' YEAR(9) TO MONTH");
  interval_ym mo{0, 18, 0x220};
  kx_interval_ym_to_char(&mo, buf, 0);
  EXPECT_STREQ(buf, "INTERVAL '18' MONTH(2)");
  // A word of 0 means the value's own type; any other word replaces it, as 0x620 does for the
  // value typed 0x923. Digits beyond the fraction precision are cut, not rounded, so 4.5 seconds
  // print as 4 there. A precision of 9 still prints six digits, since the field holds
  // microseconds. The padded form has an explicit sign and fills the leading field to its
  // precision. INT32_MIN has no positive counterpart in 32 bits, so its magnitude needs a wider
  // type.
  struct Case {
    interval_dt v;
    udint4 word;
    const char *lit, *ora, *padded;
  } cases[] = {
      {{0, 0, 0, 0, -500000, 0xc23},
       0,
       "INTERVAL -'0.500' SECOND(2, 3)",
       "INTERVAL '-0.500' SECOND(2, 3)",
       "-00.500"},
      {{1, 2, 3, 4, 500000, 0x623},
       0,
       "INTERVAL '1 2:3:4.500' DAY(2) TO SECOND(3)",
       "INTERVAL '1 2:3:4.500' DAY(2) TO SECOND(3)",
       "+01 02:03:04.500"},
      {{1, 2, 3, 4, 500000, 0x923},
       0x620,
       "INTERVAL '1 2:3:4' DAY(2) TO SECOND(0)",
       "INTERVAL '1 2:3:4' DAY(2) TO SECOND(0)",
       "+01 02:03:04"},
      {{0, 0, 0, 1, 5, 0xc26},
       0,
       "INTERVAL '1.000005' SECOND(2, 6)",
       "INTERVAL '1.000005' SECOND(2, 6)",
       "+01.000005"},
      {{0, -25, -3, 0, 0, 0x830},
       0,
       "INTERVAL -'25:3' HOUR(3) TO MINUTE",
       "INTERVAL '-25:3' HOUR(3) TO MINUTE",
       "-025:03"},
      {{5, 0, 0, 0, 0, 0x390}, 0, "INTERVAL '5' DAY(9)", "INTERVAL '5' DAY(9)", "+000000005"},
      {{0, 0, 59, 59, 123456, 0xb29},
       0,
       "INTERVAL '59:59.123456' MINUTE(2) TO SECOND(9)",
       "INTERVAL '59:59.123456' MINUTE(2) TO SECOND(9)",
       "+59:59.123456"},
      {{INT32_MIN, 0, 0, 0, 0, 0x390},
       0,
       "INTERVAL -'2147483648' DAY(9)",
       "INTERVAL '-2147483648' DAY(9)",
       "-2147483648"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(kx_interval_dt_to_char(&c.v, buf, c.word), 1);
    EXPECT_STREQ(buf, c.lit);
    EXPECT_EQ(kx_interval_dt_to_char_ora_fmt(&c.v, buf, c.word), 1);
    EXPECT_STREQ(buf, c.ora);
    EXPECT_EQ(kx_interval_dt_to_char_oracle(&c.v, buf, c.word), 1);
    EXPECT_STREQ(buf, c.padded);
  }
  struct Name {
    udint4 word;
    const char *text;
  } names[] = {{0x096, "INTERVAL YEAR(9)"},
               {0x126, "INTERVAL YEAR(2) TO MONTH"},
               {0x626, "INTERVAL DAY(2) TO SECOND(6)"},
               {0xc23, "INTERVAL SECOND(2, 3)"},
               {0xb46, "INTERVAL MINUTE(4) TO SECOND(6)"},
               {0xd00, ""}};
  for (const Name &n : names) {
    char nb[KX_INTERVAL_NAME_BUF_LEN];
    // The result is the length of the name. The unknown kind 13 gives length 0 and an empty
    // string, so the buffer is terminated in that case too.
    EXPECT_EQ(interval_ntype_to_name(n.word, nb), (sdint4)strlen(n.text));
    EXPECT_STREQ(nb, n.text);
  }
}

// A value whose fraction fits its precision reads back unchanged.
TEST(IntervalText, WrittenLiteralsReadBack) {
  const interval_dt values[] = {
      {1, 2, 3, 4, 500000, 0x626},  {-1, -2, -3, -4, -5, 0x696}, {0, 23, 59, 59, 999999, 0x926},
      {0, 0, 0, 99, 120000, 0xc22}, {0, 0, -7, -1, 0, 0xb20},    {12, 0, 0, 0, 0, 0x320},
      {0, -25, -3, 0, 0, 0x830},
  };
  for (const interval_dt &v : values) {
    char buf[KX_INTERVAL_CHAR_BUF_LEN];
    // The two forms differ in where the minus goes, before the opening quote or after it, and the
    // reader must accept both.
    for (int form = 0; form < 2; form++) {
      if (form == 0)
        kx_interval_dt_to_char(&v, buf, 0);
      else
        kx_interval_dt_to_char_ora_fmt(&v, buf, 0);
      interval_dt back;
      // Passing the value's own type makes the cast neutral, so a difference comes from the
      // writing or the reading and not from a conversion.
      ASSERT_EQ(kx_interval_dt_from_char(nullptr, buf, &back, v.type), 0) << buf;
      EXPECT_EQ(dts(back), dts(v)) << buf;
    }
  }
  const interval_ym yms[] = {{1, 6, 0x196}, {-3, -11, 0x126}, {0, 40, 0x220}, {7, 0, 0x010}};
  for (const interval_ym &v : yms) {
    char buf[KX_INTERVAL_CHAR_BUF_LEN];
    kx_interval_ym_to_char(&v, buf, 0);
    interval_ym back;
    ASSERT_EQ(kx_interval_ym_from_char(nullptr, buf, &back, v.type), 0) << buf;
    EXPECT_EQ(back.year, v.year) << buf;
    EXPECT_EQ(back.month, v.month) << buf;
  }
}

}  // namespace
