/*
 * Checks the year-month and day-time intervals: how two kinds combine, range validation,
 * arithmetic, casts, rounding and the stored form. The tests are mostly tables of inputs with the
 * expected code and value. YM and DT build values whose last field is a packed word of kind,
 * leading precision and fraction precision, and the str overloads print a value together with that
 * word, so one string comparison covers both. The arithmetic and cast tables look at a result only
 * when the call returned 0. The tests share constants but no changing state, so their order does
 * not matter.
 */
#include "calc/kxtime_interval.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "time_support.h"

namespace {

interval_ym YM(sdint4 y, sdint4 m, udint4 w) { return interval_ym{y, m, w}; }
interval_dt DT(sdint4 d, sdint4 h, sdint4 mi, sdint4 s, sdint4 us, udint4 w) {
  return interval_dt{d, h, mi, s, us, w};
}

// The word is printed in hex, where its three digits are the kind, the leading precision and the
// fraction precision: w626 is day to second with 2 and 6. Two equal strings therefore mean equal
// fields and equal precisions. The buffer holds five full-width negative numbers with room to
// spare.
std::string str(const interval_dt &v) {
  char b[96];
  snprintf(b, sizeof(b), "%d %d:%d:%d.%d w%03x", v.day, v.hour, v.minute, v.second, v.fraction,
           v.type);
  return b;
}
std::string str(const interval_ym &v) {
  char b[64];
  snprintf(b, sizeof(b), "%d-%d w%03x", v.year, v.month, v.type);
  return b;
}

const udint4 MONTH2 = IV_WORD(IV_MONTH, 2, 0), YM2 = IV_WORD(IV_YEAR_TO_MONTH, 2, 0);
// The digits in these names are the leading and the fraction precision. DS26 has the value 0x626,
// which the stored form at the end of the file shows as the bytes 26 06.
const udint4 DS26 = IV_WORD(IV_DAY_TO_SECOND, 2, 6), SEC26 = IV_WORD(IV_SECOND, 2, 6);

TEST(IntervalType, OpMapAndResultWord) {
  // Two kinds combine into the one that spans both: hour to minute with minute to second gives
  // hour to second. Year and day have no common kind, and their entry is 0.
  struct Case {
    sdint4 a, b, want;
  } cases[] = {
      {IV_YEAR, IV_MONTH, IV_YEAR_TO_MONTH},
      {IV_MONTH, IV_MONTH, IV_MONTH},
      {IV_DAY, IV_HOUR, IV_DAY_TO_HOUR},
      {IV_DAY_TO_HOUR, IV_MINUTE, IV_DAY_TO_MINUTE},
      {IV_HOUR, IV_SECOND, IV_HOUR_TO_SECOND},
      {IV_MINUTE, IV_SECOND, IV_MINUTE_TO_SECOND},
      {IV_SECOND, IV_DAY, IV_DAY_TO_SECOND},
      {IV_YEAR, IV_DAY, 0},
      {IV_HOUR_TO_MINUTE, IV_MINUTE_TO_SECOND, IV_HOUR_TO_SECOND},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(kxtime_interval_op_map[c.a][c.b], c.want) << c.a << " " << c.b;
    // The map must be symmetric, since the operands of an addition can come in either order.
    EXPECT_EQ(kxtime_interval_op_map[c.b][c.a], c.want);
  }
  udint4 w;
  // The leading precision follows the operand with the larger leading field and the fraction
  // precision is the greater one. A day of precision 2 with an hour of 5 and 3 gives 2 and 3, in
  // either order. When both lead with the same field, as in the third call, the greater leading
  // precision wins.
  get_interval_op_prec(IV_WORD(IV_DAY, 2, 0), IV_WORD(IV_HOUR, 5, 3), &w);
  EXPECT_EQ(w, IV_WORD(IV_DAY_TO_HOUR, 2, 3));
  get_interval_op_prec(IV_WORD(IV_HOUR, 5, 3), IV_WORD(IV_DAY, 2, 0), &w);
  EXPECT_EQ(w, IV_WORD(IV_DAY_TO_HOUR, 2, 3));
  get_interval_op_prec(IV_WORD(IV_DAY, 2, 1), IV_WORD(IV_DAY_TO_SECOND, 4, 6), &w);
  EXPECT_EQ(w, IV_WORD(IV_DAY_TO_SECOND, 4, 6));
  w = IV_WORD(IV_DAY, 2, 3);
  // Raises the leading precision to its maximum of 9 and leaves kind and fraction alone. The
  // arithmetic results further down carry this 9 for the same reason: a sum may need more digits
  // than its operands.
  interval_expand_prec(&w);
  EXPECT_EQ(w, IV_WORD(IV_DAY, 9, 3));
  // Maps a kind to the single-field kind of its leading field: day to second (6) gives day (3),
  // and hour to second (9) gives hour (7). The number 13, past the last kind, comes back
  // unchanged.
  struct Lead {
    sdint4 kind, want;
  } leads[] = {{0, 0}, {1, 0},   {2, 2},   {3, 3},   {6, 3},  {7, 7},
               {9, 7}, {10, 10}, {11, 10}, {12, 12}, {13, 13}};
  for (const Lead &l : leads) EXPECT_EQ(get_lead_qua(l.kind), l.want);
  EXPECT_EQ(max_lead[0], 1);
  // The index is the leading precision, so nine digits allow up to 999999999.
  EXPECT_EQ(max_lead[9], 999999999);
}

TEST(IntervalType, Validation) {
  // The word is the type to validate against, and IV_WORD_OWN means the value's own. A narrower
  // precision is refused by the words alone: 5 days declared with 3 digits do not pass for 2,
  // though the number would fit. Only the leading field is range checked, so 999 hours 99 minutes
  // passes and 1000 hours does not. INT32_MIN is listed because it has no positive counterpart in
  // 32 bits and a plain negation would overflow.
  struct Case {
    interval_dt v;
    udint4 word;
    sdint4 want;
  } cases[] = {
      {DT(5, 0, 0, 0, 0, IV_WORD(IV_DAY, 3, 0)), IV_WORD(IV_DAY, 2, 0), EC_IV_OVERFLOW},
      {DT(5, 0, 0, 0, 0, IV_WORD(IV_DAY, 2, 0)), IV_WORD(IV_DAY, 3, 0), 0},
      {DT(99, 0, 0, 0, 0, IV_WORD(IV_DAY, 2, 0)), IV_WORD_OWN, 0},
      {DT(100, 0, 0, 0, 0, IV_WORD(IV_DAY, 2, 0)), IV_WORD_OWN, EC_IV_OVERFLOW},
      {DT(-100, 0, 0, 0, 0, IV_WORD(IV_DAY, 2, 0)), IV_WORD_OWN, EC_IV_OVERFLOW},
      {DT(0, 0, 0, 1, 0, IV_WORD(IV_SECOND, 0, 6)), IV_WORD_OWN, EC_IV_OVERFLOW},
      {DT(0, 0, 0, 0, 5, IV_WORD(IV_SECOND, 0, 6)), IV_WORD_OWN, 0},
      {DT(0, 0, 0, 0, 0, IV_WORD(IV_SECOND, 2, 6)), IV_WORD(IV_SECOND, 2, 3), EC_IV_OVERFLOW},
      {DT(0, 0, 0, 0, 0, IV_WORD(IV_SECOND, 2, 6)), IV_WORD(IV_MINUTE, 2, 6), EC_IV_OVERFLOW},
      {DT(0, 1000, 99, 0, 0, IV_WORD(IV_HOUR_TO_MINUTE, 3, 0)), IV_WORD_OWN, EC_IV_OVERFLOW},
      {DT(0, 999, 99, 0, 0, IV_WORD(IV_HOUR_TO_MINUTE, 3, 0)), IV_WORD_OWN, 0},
      {DT(INT32_MIN, 0, 0, 0, 0, IV_WORD(IV_DAY, 9, 0)), IV_WORD_OWN, EC_IV_OVERFLOW},
  };
  for (const Case &c : cases) EXPECT_EQ(interval_dt_validate(&c.v, c.word), c.want) << str(c.v);
  interval_ym y = YM(100, 0, IV_WORD(IV_YEAR, 2, 0));
  EXPECT_EQ(interval_ym_validate(&y, IV_WORD_OWN), EC_IV_OVERFLOW);
  // Here the month is the leading field, so 99 is allowed by precision 2 and not limited to 11.
  y = YM(0, 99, MONTH2);
  EXPECT_EQ(interval_ym_validate(&y, IV_WORD_OWN), 0);
}

TEST(IntervalArith, YearMonthAddAndSub) {
  // A month-only sum stays in months, so 5 + 7 gives 12 and not a year. With years in the result
  // it is normalised: 1-5 plus 7 months is 24 months, or 2-0. A negative total puts the sign on
  // both fields, so -13 months becomes -1 and -1. The INT32_MAX row needs a sum wider than 32 bits
  // to be recognised as too large.
  struct Case {
    interval_ym a, b;
    int sign;
    sdint4 rc;
    sdint4 y, m;
    sdint4 kind;
  } cases[] = {
      {YM(0, 5, MONTH2), YM(0, 7, MONTH2), 1, 0, 0, 12, IV_MONTH},
      {YM(1, 5, YM2), YM(0, 7, MONTH2), 1, 0, 2, 0, IV_YEAR_TO_MONTH},
      {YM(0, -13, MONTH2), YM(0, 0, YM2), 1, 0, -1, -1, IV_YEAR_TO_MONTH},
      {YM(1, 0, YM2), YM(0, 5, YM2), -1, 0, 0, 7, IV_YEAR_TO_MONTH},
      {YM(999999999, 0, IV_WORD(IV_YEAR, 9, 0)), YM(1, 0, IV_WORD(IV_YEAR, 9, 0)), 1,
       EC_IV_OVERFLOW, 0, 0, 0},
      {YM(999999999, 11, IV_WORD(IV_YEAR_TO_MONTH, 9, 0)), YM(0, 1, MONTH2), 1, EC_IV_OVERFLOW, 0,
       0, 0},
      {YM(INT32_MAX, 0, IV_WORD(IV_YEAR, 9, 0)), YM(INT32_MAX, 0, IV_WORD(IV_YEAR, 9, 0)), 1,
       EC_IV_OVERFLOW, 0, 0, 0},
  };
  for (const Case &c : cases) {
    interval_ym r;
    sdint4 rc = c.sign > 0 ? interval_ym_add(&c.a, &c.b, &r) : interval_ym_sub(&c.a, &c.b, &r);
    EXPECT_EQ(rc, c.rc) << str(c.a) << " " << str(c.b);
    if (rc == 0) {
      EXPECT_EQ(r.year, c.y) << str(c.a) << " " << str(c.b);
      EXPECT_EQ(r.month, c.m) << str(c.a) << " " << str(c.b);
      EXPECT_EQ((sdint4)IV_WORD_KIND(r.type), c.kind);
      // Both operations return the expanded leading precision, whatever the operands had.
      EXPECT_EQ(IV_WORD_LEAD(r.type), 9u);
    }
  }
}

TEST(IntervalArith, DayTimeAddAndSub) {
  // Fields carry only as far up as the leading field of the result. One day less one second is 0
  // 23:59:59, but 23 hours plus 2 hours stays 25 hours, as that kind has no day. One hour less 90
  // minutes is -30 minutes in an hour to minute value, with the sign on the field that is not
  // zero.
  struct Case {
    interval_dt a, b;
    int sign;
    sdint4 rc;
    interval_dt want;
  } cases[] = {
      {DT(1, 0, 0, 0, 0, DS26), DT(0, 0, 0, 1, 0, DS26), -1, 0,
       DT(0, 23, 59, 59, 0, IV_WORD(6, 9, 6))},
      {DT(0, 0, 0, 0, 600000, SEC26), DT(0, 0, 0, 0, 600000, SEC26), 1, 0,
       DT(0, 0, 0, 1, 200000, IV_WORD(12, 9, 6))},
      {DT(0, 23, 0, 0, 0, IV_WORD(IV_HOUR, 2, 0)), DT(0, 2, 0, 0, 0, IV_WORD(IV_HOUR, 2, 0)), 1, 0,
       DT(0, 25, 0, 0, 0, IV_WORD(IV_HOUR, 9, 0))},
      {DT(0, 1, 0, 0, 0, IV_WORD(IV_HOUR, 2, 0)), DT(0, 0, 90, 0, 0, IV_WORD(IV_MINUTE, 2, 0)), -1,
       0, DT(0, 0, -30, 0, 0, IV_WORD(IV_HOUR_TO_MINUTE, 9, 0))},
      {DT(0, 0, 0, 30, 0, IV_WORD(IV_SECOND, 2, 0)), DT(0, 0, 1, 0, 0, IV_WORD(IV_MINUTE, 2, 0)),
       -1, 0, DT(0, 0, 0, -30, 0, IV_WORD(IV_MINUTE_TO_SECOND, 9, 0))},
      {DT(999999999, 23, 0, 0, 0, IV_WORD(IV_DAY_TO_HOUR, 9, 0)),
       DT(0, 1, 0, 0, 0, IV_WORD(IV_HOUR, 2, 0)),
       1,
       EC_IV_OVERFLOW,
       {}},
      {DT(INT32_MAX, 0, 0, 0, 0, IV_WORD(IV_DAY, 9, 0)),
       DT(1, 0, 0, 0, 0, IV_WORD(IV_DAY, 9, 0)),
       1,
       EC_IV_OVERFLOW,
       {}},
  };
  for (const Case &c : cases) {
    interval_dt r;
    sdint4 rc = c.sign > 0 ? interval_dt_add(&c.a, &c.b, &r) : interval_dt_sub(&c.a, &c.b, &r);
    EXPECT_EQ(rc, c.rc) << str(c.a) << " " << str(c.b);
    if (rc == 0) {
      // Comparing the text checks the result's word along with its five fields.
      EXPECT_EQ(str(r), str(c.want));
    }
  }
}

TEST(IntervalArith, MultiplyAndDivide) {
  // A factor of 1 or -1 keeps the word of the operand, while the other factors return a leading
  // precision of 9. Seconds without a larger field are not carried: 59.999999 doubled is
  // 119.999998. NaN and a division by zero give the overflow code, even when the interval itself
  // is zero.
  struct DtCase {
    interval_dt v;
    double f;
    bool div;
    sdint4 rc;
    interval_dt want;
  } dcases[] = {
      {DT(1, 0, 0, 0, 0, DS26), 0.5, false, 0, DT(0, 12, 0, 0, 0, IV_WORD(6, 9, 6))},
      {DT(1, 0, 0, 0, 0, DS26), 4, true, 0, DT(0, 6, 0, 0, 0, IV_WORD(6, 9, 6))},
      {DT(1, 2, 3, 4, 5, DS26), 1, false, 0, DT(1, 2, 3, 4, 5, DS26)},
      {DT(1, 2, 3, 4, 5, DS26), -1, false, 0, DT(-1, -2, -3, -4, -5, DS26)},
      {DT(0, 0, 0, 10, 0, SEC26), 1.5, false, 0, DT(0, 0, 0, 15, 0, IV_WORD(12, 9, 6))},
      {DT(0, 0, 0, 59, 999999, SEC26), 2, false, 0, DT(0, 0, 0, 119, 999998, IV_WORD(12, 9, 6))},
      {DT(1, 0, 0, 0, 0, DS26), 1e300, false, EC_IV_OVERFLOW, {}},
      {DT(1, 0, 0, 0, 0, DS26), 1e12, false, EC_IV_OVERFLOW, {}},
      {DT(1, 0, 0, 0, 0, DS26), NAN, false, EC_IV_OVERFLOW, {}},
      {DT(1, 0, 0, 0, 0, DS26), 0, true, EC_IV_OVERFLOW, {}},
      {DT(0, 0, 0, 0, 0, DS26), 0, true, EC_IV_OVERFLOW, {}},
      {DT(1, 0, 0, 0, 0, DS26), NAN, true, EC_IV_OVERFLOW, {}},
  };
  for (const DtCase &c : dcases) {
    interval_dt r;
    // Zeroed first, so that a field the routine does not set reads as 0 and not as leftover stack
    // contents.
    memset(&r, 0, sizeof(r));
    sdint4 rc = c.div ? interval_dt_div(&c.v, &r, c.f) : interval_dt_mul(&c.v, &r, c.f);
    EXPECT_EQ(rc, c.rc) << str(c.v) << " by " << c.f;
    if (rc == 0) {
      EXPECT_EQ(str(r), str(c.want)) << str(c.v) << " by " << c.f;
    }
  }
  // The product is cut down to what the kind can hold: one year times 1.5 is 18 months, but a
  // year-only result keeps just the 1. A factor of 1e300 and one of 1e10 fail with different
  // codes, and callers may tell them apart, so both are fixed here.
  struct YmCase {
    interval_ym v;
    double f;
    bool div;
    sdint4 rc;
    interval_ym want;
  } ycases[] = {
      {YM(1, 0, YM2), 0.5, false, 0, YM(0, 6, IV_WORD(1, 9, 0))},
      {YM(1, 0, IV_WORD(IV_YEAR, 2, 0)), 1.5, false, 0, YM(1, 0, IV_WORD(0, 9, 0))},
      {YM(0, 7, MONTH2), 3, false, 0, YM(0, 21, IV_WORD(2, 9, 0))},
      {YM(3, 0, YM2), 2, true, 0, YM(1, 6, IV_WORD(1, 9, 0))},
      {YM(100000000, 0, IV_WORD(IV_YEAR, 9, 0)), 20, false, EC_IV_OVERFLOW, {}},
      {YM(1, 0, YM2), 1e300, false, EC_IV_OVERFLOW, {}},
      {YM(1, 0, YM2), 1e10, false, EC_DT_DIVIDE_OVERFLOW, {}},
      {YM(1, 0, YM2), NAN, false, EC_IV_OVERFLOW, {}},
      {YM(1, 0, YM2), 0, true, EC_IV_OVERFLOW, {}},
  };
  for (const YmCase &c : ycases) {
    interval_ym r;
    memset(&r, 0, sizeof(r));
    sdint4 rc = c.div ? interval_ym_div(&c.v, &r, c.f) : interval_ym_mul(&c.v, &r, c.f);
    EXPECT_EQ(rc, c.rc) << str(c.v) << " by " << c.f;
    if (rc == 0) {
      EXPECT_EQ(str(r), str(c.want)) << str(c.v) << " by " << c.f;
    }
  }
}

TEST(IntervalCast, DayTime) {
  // With rounding, half a unit goes away from zero: 1 day 12:00 becomes 2 days and -1 day -12:00
  // becomes -2, while 11:59:59.999 is dropped. A carry runs up through the fields, so 23:59:30 to
  // day to minute is 1 day 0:00, and it may break the limit, as 99.999999 seconds with two digits
  // does. Without rounding, fields below the target are cut, but the fraction inside a seconds
  // target stays whole: 99.999999 is kept.
  struct Case {
    interval_dt src;
    // The wanted kind and precisions. A value of 0 copies the source with its own word. A source
    // of a year kind has nothing to convert and gives a zero interval.
    udint4 target;
    sdint4 round;
    sdint4 rc;
    interval_dt want;
  } cases[] = {
      {DT(1, 11, 59, 59, 999000, IV_WORD(6, 2, 3)), IV_WORD(IV_DAY, 2, 0), 1, 0,
       DT(1, 0, 0, 0, 0, IV_WORD(3, 2, 0))},
      {DT(1, 12, 0, 0, 0, IV_WORD(6, 2, 3)), IV_WORD(IV_DAY, 2, 0), 1, 0,
       DT(2, 0, 0, 0, 0, IV_WORD(3, 2, 0))},
      {DT(1, 12, 0, 0, 0, IV_WORD(6, 2, 3)), IV_WORD(IV_DAY, 2, 0), 0, 0,
       DT(1, 0, 0, 0, 0, IV_WORD(3, 2, 0))},
      {DT(-1, -12, 0, 0, 0, IV_WORD(6, 2, 3)), IV_WORD(IV_DAY, 2, 0), 1, 0,
       DT(-2, 0, 0, 0, 0, IV_WORD(3, 2, 0))},
      {DT(0, 0, 59, 30, 500000, IV_WORD(9, 2, 1)), IV_WORD(IV_HOUR_TO_MINUTE, 2, 0), 1, 0,
       DT(0, 1, 0, 0, 0, IV_WORD(8, 2, 0))},
      {DT(0, 0, 0, 7200, 0, IV_WORD(12, 4, 0)), IV_WORD(IV_HOUR, 2, 0), 0, 0,
       DT(0, 2, 0, 0, 0, IV_WORD(7, 2, 0))},
      {DT(0, 0, 0, 1, 999999, SEC26), IV_WORD(IV_SECOND, 2, 2), 1, 0,
       DT(0, 0, 0, 2, 0, IV_WORD(12, 2, 2))},
      {DT(0, 0, 0, 1, 994999, SEC26), IV_WORD(IV_SECOND, 2, 2), 1, 0,
       DT(0, 0, 0, 1, 990000, IV_WORD(12, 2, 2))},
      {DT(0, 0, 0, -1, -995000, SEC26), IV_WORD(IV_SECOND, 2, 2), 1, 0,
       DT(0, 0, 0, -2, 0, IV_WORD(12, 2, 2))},
      {DT(0, 0, 0, 99, 999999, SEC26), IV_WORD(IV_SECOND, 2, 2), 1, EC_IV_LEAD_OVERFLOW, {}},
      {DT(0, 0, 0, 99, 999999, SEC26), IV_WORD(IV_SECOND, 2, 2), 0, 0,
       DT(0, 0, 0, 99, 999999, IV_WORD(12, 2, 2))},
      {DT(0, 23, 59, 59, 999999, DS26), IV_WORD(IV_DAY_TO_SECOND, 2, 0), 1, 0,
       DT(1, 0, 0, 0, 0, IV_WORD(6, 2, 0))},
      {DT(0, 23, 59, 30, 0, DS26), IV_WORD(IV_DAY_TO_MINUTE, 2, 0), 1, 0,
       DT(1, 0, 0, 0, 0, IV_WORD(5, 2, 0))},
      {DT(0, 23, 30, 0, 0, DS26), IV_WORD(IV_DAY_TO_HOUR, 2, 0), 1, 0,
       DT(1, 0, 0, 0, 0, IV_WORD(4, 2, 0))},
      {DT(100, 0, 0, 0, 0, IV_WORD(3, 3, 0)), IV_WORD(IV_DAY, 2, 0), 0, EC_IV_OVERFLOW, {}},
      {DT(999999999, 0, 0, 0, 0, IV_WORD(3, 9, 0)),
       IV_WORD(IV_SECOND, 9, 0),
       0,
       EC_IV_OVERFLOW,
       {}},
      {DT(1, 2, 3, 4, 5, DS26), 0, 0, 0, DT(1, 2, 3, 4, 5, DS26)},
      {DT(1, 2, 3, 4, 5, IV_WORD(IV_YEAR, 2, 0)), DS26, 0, 0, DT(0, 0, 0, 0, 0, DS26)},
  };
  for (const Case &c : cases) {
    interval_dt dst;
    memset(&dst, 0x7F, sizeof(dst));
    // The target word is an input that the cast reads from the destination, so it has to be set
    // after the fill and before the call. The 0x7F bytes make any field that the cast fails to
    // write stand out in the comparison.
    dst.type = c.target;
    sdint4 rc = cast_interval_dt(&dst, &c.src, c.round);
    EXPECT_EQ(rc, c.rc) << str(c.src) << " to " << std::hex << c.target;
    if (rc == 0) {
      EXPECT_EQ(str(dst), str(c.want)) << str(c.src) << " to " << std::hex << c.target;
    }
  }
}

TEST(IntervalCast, YearMonth) {
  // Rounding to years turns at six months, away from zero: 18 months give 2 years, 17 give 1 and
  // -18 give -2. Without rounding 18 months give 1. INT32_MAX years times 12 does not fit a 32-bit
  // month count and must be refused, not wrapped.
  struct Case {
    interval_ym src;
    udint4 target;
    sdint4 round, rc;
    sdint4 y, m;
  } cases[] = {
      {YM(0, 18, MONTH2), IV_WORD(IV_YEAR, 2, 0), 0, 0, 1, 0},
      {YM(0, 18, MONTH2), IV_WORD(IV_YEAR, 2, 0), 1, 0, 2, 0},
      {YM(0, 17, MONTH2), IV_WORD(IV_YEAR, 2, 0), 1, 0, 1, 0},
      {YM(0, -18, MONTH2), IV_WORD(IV_YEAR, 2, 0), 1, 0, -2, 0},
      {YM(1, 6, YM2), MONTH2, 0, 0, 0, 18},
      {YM(0, 18, MONTH2), YM2, 0, 0, 1, 6},
      {YM(INT32_MAX, 0, IV_WORD(0, 9, 0)), IV_WORD(IV_MONTH, 9, 0), 0, EC_IV_OVERFLOW, 0, 0},
      {YM(100, 0, IV_WORD(0, 3, 0)), IV_WORD(IV_YEAR, 2, 0), 0, EC_IV_OVERFLOW, 0, 0},
  };
  for (const Case &c : cases) {
    interval_ym dst;
    dst.type = c.target;
    EXPECT_EQ(cast_interval_ym(&dst, &c.src, c.round), c.rc) << str(c.src);
    // After a failure the year and month may never have been set, so they are read only for rows
    // that expect success.
    if (c.rc == 0) {
      EXPECT_EQ(dst.year, c.y) << str(c.src);
      EXPECT_EQ(dst.month, c.m) << str(c.src);
      EXPECT_EQ(dst.type, c.target);
    }
  }
}

TEST(IntervalRound, FractionAndUnits) {
  // With six digits and precision 6, the next digit decides: 5 lifts 123456 to 123457 and 4 leaves
  // it. With precision 3 the microseconds themselves are rounded, 123500 to 124000, and 999500
  // carries into the second. Precision 7 changes nothing, nor does a next digit of 9 when only
  // five digits were read.
  struct Case {
    sdint4 us, digits, next, prec;
    sdint4 rc, want_s, want_us;
  } cases[] = {
      {123456, 6, 0, 7, 0, 10, 123456}, {123456, 6, 4, 6, 0, 10, 123456},
      {123456, 6, 5, 6, 0, 10, 123457}, {123456, 5, 9, 5, 0, 10, 123456},
      {123456, 6, 0, 3, 0, 10, 123000}, {123500, 6, 0, 3, 0, 10, 124000},
      {999999, 6, 5, 6, 0, 11, 0},      {999500, 6, 0, 3, 0, 11, 0},
      {-999500, 6, 0, 3, 0, 11, 0},
  };
  for (const Case &c : cases) {
    // Seconds take the sign of the fraction, since the fields of an interval share one sign. The
    // results are compared by magnitude, so -10 seconds and -999500 must reach 11 and 0 like the
    // positive row.
    sdint4 d = 0, h = 0, m = 0, s = c.us < 0 ? -10 : 10, us = c.us;
    EXPECT_EQ(kx_interval_round(&d, &h, &m, &s, &us, c.digits, c.next, c.prec, 99, IV_SECOND),
              c.rc);
    EXPECT_EQ(s < 0 ? -s : s, c.want_s) << c.us << " " << c.prec;
    EXPECT_EQ(us < 0 ? -us : us, c.want_us) << c.us << " " << c.prec;
  }
  // Units 3 to 6 are day, hour, minute and second. Carries stop at the leading field of the kind:
  // 23 hours plus 2 is 25 for an hour interval. The count 1 << 32 has 32 zero low bits, so cutting
  // it to 32 bits would turn it into a silent addition of nothing. A count of 0 returns 0 even
  // though 5 days exceed the maximum of 1, and unit 99 changes nothing.
  struct AddCase {
    sdint4 d, h, m, s, us;
    sdint4 unit;
    sdint8 count;
    sdint4 maximum, kind, rc;
    sdint4 wd, wh, wm, ws, wus;
  } adds[] = {
      {0, 23, 59, 59, 0, 6, 1, 99, IV_DAY_TO_SECOND, 0, 1, 0, 0, 0, 0},
      {99, 23, 59, 59, 0, 6, 1, 99, IV_DAY_TO_SECOND, EC_IV_LEAD_OVERFLOW, 99, 23, 59, 59, 0},
      {0, 0, 0, 99, 0, 6, 1, 99, IV_SECOND, EC_IV_LEAD_OVERFLOW, 0, 0, 0, 99, 0},
      {0, 0, 0, 98, 0, 6, 1, 99, IV_SECOND, 0, 0, 0, 0, 99, 0},
      {0, 0, 59, 0, 0, 5, 1, 99, IV_MINUTE_TO_SECOND, 0, 0, 0, 60, 0, 0},
      {0, 23, 0, 0, 0, 4, 2, 99, IV_HOUR, 0, 0, 25, 0, 0, 0},
      {0, 0, 0, 59, 999500, 7, 1, 99, IV_DAY_TO_SECOND, 0, 0, 0, 1, 0, 0},
      {0, 0, 0, 0, 0, 3, 1LL << 32, 999999999, IV_DAY, EC_DT_DAY, 0, 0, 0, 0, 0},
      {5, 0, 0, 0, 0, 3, 0, 1, IV_DAY, 0, 5, 0, 0, 0, 0},
      {5, 0, 0, 0, 0, 99, 7, 1, IV_DAY, 0, 5, 0, 0, 0, 0},
  };
  for (const AddCase &c : adds) {
    sdint4 d = c.d, h = c.h, m = c.m, s = c.s, us = c.us;
    EXPECT_EQ(kx_interval_add_by_fmt_inl(&d, &h, &m, &s, &us, c.unit, c.count, c.maximum, c.kind),
              c.rc);
    // The fields are checked for failing rows too: an overflow must leave them as they were, so 99
    // 23:59:59 plus a second may not end up half carried.
    EXPECT_EQ(d, c.wd);
    EXPECT_EQ(h, c.wh);
    EXPECT_EQ(m, c.wm);
    EXPECT_EQ(s, c.ws);
    EXPECT_EQ(us, c.wus);
  }
}

TEST(IntervalMisc, CompareTotalsClearAndStoredForm) {
  // The two values also differ in leading precision, 2 against 9, but it is the last microsecond
  // that decides their order.
  interval_dt a = DT(1, 2, 3, 4, 5, DS26), b = DT(1, 2, 3, 4, 6, IV_WORD(6, 9, 6));
  EXPECT_EQ(interval_dt_cmp(&a, &b), -1);
  EXPECT_EQ(interval_dt_cmp(&b, &a), 1);
  EXPECT_EQ(interval_dt_cmp(&a, &a), 0);
  // Both fields count: -1 year and -1 month are -13 months, which is less than -11.
  interval_ym y1 = YM(-1, -1, YM2), y2 = YM(0, -11, YM2);
  EXPECT_EQ(interval_ym_cmp(&y1, &y2), -1);
  EXPECT_EQ(kxtime_iv_ym_sum(&y1), -13);
  // A fraction above one second adds its whole seconds and loses the rest: 1999999 microseconds
  // count as 1.
  interval_dt t = DT(1, 1, 1, 1, 1999999, DS26);
  EXPECT_EQ(kxtime_iv_dt_sum(&t), 86400 + 3600 + 60 + 1 + 1);
  interval_dt big = DT(999999999, 23, 59, 59, 0, DS26);
  // The total is 86399999999999, far beyond 32 bits, so the sum has to be formed in 64.
  EXPECT_EQ(kxtime_iv_dt_sum(&big), 999999999LL * 86400 + 86399);

  interval_dt f = DT(1, 2, 3, 4, 5, DS26);
  interval_set_useless_field_zero(IV_HOUR, &f);
  EXPECT_EQ(str(f), str(DT(0, 2, 0, 0, 0, DS26)));
  // The kind names the fields to keep, and those above the leading field are cleared as well as
  // those below the last one. Hour to second drops the day, and second keeps its fraction. Kind 13
  // is past the last kind and leaves the value whole.
  struct Clear {
    sdint4 kind;
    interval_dt want;
  } clears[] = {
      {IV_DAY, DT(1, 0, 0, 0, 0, 0)},
      {IV_DAY_TO_MINUTE, DT(1, 2, 3, 0, 0, 0)},
      {IV_DAY_TO_SECOND, DT(1, 2, 3, 4, 5, 0)},
      {IV_HOUR_TO_SECOND, DT(0, 2, 3, 4, 5, 0)},
      {IV_MINUTE, DT(0, 0, 3, 0, 0, 0)},
      {IV_SECOND, DT(0, 0, 0, 4, 5, 0)},
      {13, DT(1, 2, 3, 4, 5, 0)},
  };
  for (const Clear &c : clears) {
    interval_dt v = DT(1, 2, 3, 4, 5, 0);
    interval_set_useless_field_zero(c.kind, &v);
    EXPECT_EQ(str(v), str(c.want)) << "kind " << c.kind;
  }
  interval_ym ym = YM(3, 4, YM2);
  interval_set_useless_field_zero(IV_YEAR, &ym);
  EXPECT_EQ(ym.month, 0);
  ym = YM(3, 4, YM2);
  interval_set_useless_field_zero(IV_MONTH, &ym);
  EXPECT_EQ(ym.year, 0);

  interval_dt s = DT(-1, -2, -3, -4, -5, DS26);
  udbyte rec[KX_INTERVAL_DT_LEN];
  kx_interval_dt_write_to_rec(&s, rec);
  // Each field takes four bytes, lowest byte first, in two's complement, so -2 is FE FF FF FF. The
  // word 0x626 follows as 26 06 00 00, which makes 24 bytes. Spelling them out pins the layout; a
  // round trip alone would not notice a change made in both directions.
  const udbyte want[KX_INTERVAL_DT_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF,
                                           0xFD, 0xFF, 0xFF, 0xFF, 0xFC, 0xFF, 0xFF, 0xFF,
                                           0xFB, 0xFF, 0xFF, 0xFF, 0x26, 0x06, 0,    0};
  EXPECT_EQ(memcmp(rec, want, sizeof(want)), 0);
  interval_dt back;
  // The reader returns the pointer it was given, and the bytes it fills must equal the original,
  // word included.
  EXPECT_EQ(kx_interval_dt_read_from_rec(&back, rec), &back);
  EXPECT_EQ(memcmp(&back, &s, sizeof(s)), 0);
  udbyte yrec[KX_INTERVAL_YM_LEN];
  interval_ym yv = YM(-1, 6, YM2);
  kx_interval_ym_write_to_rec(&yv, yrec);
  interval_ym yb = kx_interval_ym_read_from_rec(yrec);
  EXPECT_EQ(memcmp(&yb, &yv, sizeof(yv)), 0);
  // Clearing resets the word along with the fields, which is why the expected values are built
  // with a type of 0.
  kxdt_clear_interval_dt_info(&s);
  kxdt_clear_interval_ym_info(&yv);
  EXPECT_EQ(str(s), str(DT(0, 0, 0, 0, 0, 0)));
  EXPECT_EQ(str(yv), str(YM(0, 0, 0)));
}

}  // namespace
