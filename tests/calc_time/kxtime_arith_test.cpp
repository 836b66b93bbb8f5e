/*
 * Checks date arithmetic, casts, normalising, comparison and hash folding of kxtime values, and
 * the ordering of ddword pairs. Most tests walk a table of inputs and expected results, and
 * compare computed times as text through kt_str. Where a table has a mode column, a ModeGuard is
 * created for each row. Comparison and folding are tied together: values that compare equal across
 * zones must also give equal folds.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "time_support.h"

namespace {

// Units 1, 2 and 8 are years, months and quarters; they keep the day but clamp it to the target
// month, so 31 January 2001 plus one month is 28 February. Units 3, 9 and 11 count days, 10 weeks,
// 4 to 7 hours down to milliseconds, and 14 microseconds. Unit 12 is unknown and leaves the value
// as it was.
TEST(KxtimeAddByFmt, Units) {
  struct Case {
    const char *what;
    // The mode affects the calendar: 1500-02-29 exists in mode 0 but becomes the 28th in mode 4,
    // and the day after 1582-10-04 is the 15th in mode 0 and the 5th in mode 3.
    sdint4 mode;
    kxtime in;
    sdint4 unit;
    // The count is 64 bits wide so that rows can pass values that would look harmless when cut to
    // 32 bits: 1LL << 32 would become 0 and wrongly succeed. A quarter count of 1LL << 30 fits,
    // but its 3221225472 months do not.
    sdint8 count;
    sdint4 want_rc;
    kxtime want;
  } cases[] = {
      {"leap day + 1 year", 0, KT(2000, 2, 29), 1, 1, 0, KT(2001, 2, 28)},
      {"leap day + 4 years", 0, KT(2000, 2, 29), 1, 4, 0, KT(2004, 2, 29)},
      {"leap day + 100 years", 0, KT(2000, 2, 29), 1, 100, 0, KT(2100, 2, 28)},
      {"1504 - 4 years mode 0", 0, KT(1504, 2, 29), 1, -4, 0, KT(1500, 2, 29)},
      {"1504 - 4 years mode 4", 4, KT(1504, 2, 29), 1, -4, 0, KT(1500, 2, 28)},
      {"month end clamp", 0, KT(2001, 1, 31), 2, 1, 0, KT(2001, 2, 28)},
      {"month back clamp", 0, KT(2001, 3, 31), 2, -1, 0, KT(2001, 2, 28)},
      {"leap February", 0, KT(2000, 1, 31), 2, 1, 0, KT(2000, 2, 29)},
      {"13 months", 0, KT(2001, 12, 15), 2, 13, 0, KT(2003, 1, 15)},
      {"-15 months", 0, KT(2020, 3, 10), 2, -15, 0, KT(2018, 12, 10)},
      {"-12 months from January", 0, KT(2020, 1, 10), 2, -12, 0, KT(2019, 1, 10)},
      {"quarter", 0, KT(2020, 11, 30), 8, 1, 0, KT(2021, 2, 28)},
      {"week", 0, KT(2020, 12, 28), 10, 1, 0, KT(2021, 1, 4)},
      {"day 9", 0, KT(2020, 12, 31), 9, 1, 0, KT(2021, 1, 1)},
      {"day 11", 0, KT(2020, 12, 31), 11, -366, 0, KT(2019, 12, 31)},
      {"90 minutes at 23:00", 0, KT(2000, 12, 31, 23, 0, 0), 5, 90, 0, KT(2001, 1, 1, 0, 30, 0)},
      {"-1 second at midnight", 0, KT(2000, 1, 1), 6, -1, 0, KT(1999, 12, 31, 23, 59, 59)},
      {"hours into days", 0, KT(2000, 1, 1, 1), 4, -25, 0, KT(1999, 12, 31, 0)},
      {"milliseconds", 0, KT(2000, 1, 1, 0, 0, 0, 999000000), 7, 1001, 0, KT(2000, 1, 1, 0, 0, 2)},
      {"microseconds back", 0, KT(2000, 1, 1), 14, -1, 0, KT(1999, 12, 31, 23, 59, 59, 999999000)},
      {"microseconds big", 0, KT(2000, 1, 1), 14, 86400000001LL, 0, KT(2000, 1, 2, 0, 0, 0, 1000)},
      {"gap day by hours mode 0", 0, KT(1582, 10, 4, 23), 4, 1, 0, KT(1582, 10, 15, 0)},
      {"gap day by hours mode 3", 3, KT(1582, 10, 4, 23), 4, 1, 0, KT(1582, 10, 5, 0)},
      {"year into gap", 0, KT(1581, 10, 10), 1, 1, 0, KT(1582, 10, 15)},
      {"unknown unit", 0, KT(2000, 1, 1, 1), 12, 5, 0, KT(2000, 1, 1, 1)},
      {"count 0", 0, KT(2000, 1, 1, 1), 1, 0, 0, KT(2000, 1, 1, 1)},
      {"year overflow", 0, KT(9999, 6, 1), 1, 1, EC_DT_YEAR, {}},
      {"year below", 0, KT(-4712, 6, 1), 1, -1, EC_DT_YEAR, {}},
      {"year count outside int32", 0, KT(2000, 1, 1), 1, 1LL << 32, EC_DT_YEAR, {}},
      {"month count outside int32", 0, KT(2000, 1, 1), 2, 1LL << 32, EC_DT_MONTH, {}},
      {"quarter count outside int32", 0, KT(2000, 1, 1), 8, 1LL << 30, EC_DT_MONTH, {}},
      {"quarter count at int64 edge", 0, KT(2000, 1, 1), 8, INT64_MAX, EC_DT_MONTH, {}},
      {"month to year 10000", 0, KT(9999, 12, 1), 2, 1, EC_DT_YEAR, {}},
      {"days beyond range", 0, KT(2000, 1, 1), 3, 5373484, EC_DT_OVERFLOW, {}},
      {"day count outside int32", 0, KT(2000, 1, 1), 3, 1LL << 33, EC_DT_DAY, {}},
      {"seconds to days outside int32", 0, KT(2000, 1, 1), 6, INT64_MAX, EC_DT_DAY, {}},
      {"week count outside int32", 0, KT(2000, 1, 1), 10, 400000000, EC_DT_INVALID_DATETIME, {}},
      {"weeks beyond day range", 0, KT(2000, 1, 1), 10, 1000000, EC_DT_OVERFLOW, {}},
      {"zone kept", 0, KT(2000, 1, 1, 0, 0, 0, 0, -300), 5, 1, 0, KT(2000, 1, 1, 0, 1, 0, 0, -300)},
  };
  for (const Case &c : cases) {
    ModeGuard g(c.mode);
    kxtime out;
    // The pattern makes stray writes visible: after an error the first 13 bytes of out must still
    // be what they were.
    memset(&out, 0x11, sizeof(out));
    kxtime before = out;
    sdint4 rc = kxtime_add_by_fmt(nullptr, c.in, c.unit, c.count, &out);
    EXPECT_EQ(rc, c.want_rc) << c.what;
    if (rc == 0) {
      EXPECT_EQ(kt_str(out), kt_str(c.want)) << c.what;
    } else {
      EXPECT_EQ(memcmp(&out, &before, 13), 0) << c.what;
    }
  }
}

// This variant changes its arguments in place. One second after 9999-12-31 23:59:59 carries
// through every larger field before the year is out of range, so a partial update would show here.
TEST(KxtimeAddByFmt, FieldsKeptOnFailure) {
  sdint4 y = 9999, mo = 12, d = 31, h = 23, mi = 59, s = 59, ns = 5;
  EXPECT_EQ(kxtime_add_by_fmt_inl(nullptr, &y, &mo, &d, &h, &mi, &s, &ns, KXTIME_UNIT_SECOND, 1),
            EC_DT_OVERFLOW);
  EXPECT_EQ(y * 10000 + mo * 100 + d, 99991231);
  EXPECT_EQ(h * 10000 + mi * 100 + s, 235959);
  EXPECT_EQ(ns, 5);
}

// The datetime forms turn the fraction into time of day: 1.5 days after 06:00 is 18:00 on the next
// day. The date form drops the fraction toward zero, so -1.9 takes away one day, and it keeps the
// time. 1.0 / 86400 has no exact binary form, yet has to give exactly one second.
TEST(KxtimeAddNumber, DaysWithFractions) {
  struct Case {
    const char *what;
    int op;  // 0 date only, 1 add, -1 sub
    kxtime in;
    double days;
    sdint4 want_rc;
    kxtime want;
  } cases[] = {
      {"1.5", 1, KT(2000, 1, 1, 6), 1.5, 0, KT(2000, 1, 2, 18)},
      {"-0.25", 1, KT(2000, 1, 1, 3), -0.25, 0, KT(1999, 12, 31, 21)},
      {"sub 1.5", -1, KT(2000, 1, 2, 18), 1.5, 0, KT(2000, 1, 1, 6)},
      {"sub -0.5", -1, KT(2000, 1, 1, 18), -0.5, 0, KT(2000, 1, 2, 6)},
      {"date only keeps time", 0, KT(2000, 1, 1, 6, 7, 8, 9), 1.9, 0, KT(2000, 1, 2, 6, 7, 8, 9)},
      {"date only back", 0, KT(2000, 1, 1), -1.9, 0, KT(1999, 12, 31)},
      {"beyond range", 1, KT(2000, 1, 1), 5373483.5, EC_DT_OVERFLOW, {}},
      {"beyond range sub", -1, KT(2000, 1, 1), -5373484.0, EC_DT_OVERFLOW, {}},
      {"beyond range date", 0, KT(2000, 1, 1), 1e300, EC_DT_OVERFLOW, {}},
      {"not a number", 1, KT(2000, 1, 1), __builtin_nan(""), EC_DT_OVERFLOW, {}},
      {"not a number date", 0, KT(2000, 1, 1), __builtin_nan(""), EC_DT_OVERFLOW, {}},
      {"one second", 1, KT(2000, 1, 1), 1.0 / 86400, 0, KT(2000, 1, 1, 0, 0, 1)},
  };
  for (const Case &c : cases) {
    kxtime out;
    sdint4 rc = c.op == 0   ? kxtime_date_add_number(nullptr, c.in, &out, c.days)
                : c.op == 1 ? datetime_add_number(nullptr, c.in, &out, c.days)
                            : datetime_sub_number(nullptr, c.in, &out, c.days);
    EXPECT_EQ(rc, c.want_rc) << c.what;
    if (rc == 0) {
      EXPECT_EQ(kt_str(out), kt_str(c.want)) << c.what;
    }
  }
}

// Numbers count from 1900-01-01: days for the date cast, seconds for the other two. In mode 3 the
// datetime cast counts days and the others are refused. 2000-01-01 is 100 * 365 + 24 leap days =
// 36524, since 1900 is no leap year. Counts outside 32 bits have their own error code; 5373484
// fits but leads past the last date.
TEST(KxtimeFromLong, CastsOfNumbers) {
  struct Case {
    sdint4 mode;
    int fn;  // 0 date, 1 datetime, 2 time
    sdint8 n;
    sdint4 want_rc;
    kxtime want;
  } cases[] = {
      {0, 0, 0, 0, KT(1900, 1, 1)},
      {0, 0, -1, 0, KT(1899, 12, 31)},
      {0, 1, 86400, 0, KT(1900, 1, 2)},
      {3, 1, 1, 0, KT(1900, 1, 2)},
      {0, 1, -1, 0, KT(1899, 12, 31, 23, 59, 59)},
      {0, 2, 61, 0, KT(1900, 1, 1, 0, 1, 1)},
      {3, 0, 0, EC_DT_CAST_FORBIDDEN, {}},
      {3, 2, 0, EC_DT_CAST_FORBIDDEN, {}},
      {0, 0, 1LL << 31, EC_DT_DIVIDE_OVERFLOW, {}},
      {0, 1, -(1LL << 31) - 1, EC_DT_DIVIDE_OVERFLOW, {}},
      {0, 0, 36524, 0, KT(2000, 1, 1)},
      {0, 0, 5373484, EC_DT_OVERFLOW, {}},
  };
  for (const Case &c : cases) {
    ModeGuard g(c.mode);
    kxtime out;
    sdint4 rc = c.fn == 0   ? date_from_long(nullptr, c.n, &out)
                : c.fn == 1 ? datetime_from_long(nullptr, c.n, &out)
                            : time_from_long(nullptr, c.n, &out);
    EXPECT_EQ(rc, c.want_rc) << "fn " << c.fn << " n " << c.n << " mode " << c.mode;
    if (rc == 0) {
      EXPECT_EQ(kt_str(out), kt_str(c.want));
    }
  }
}

TEST(KxtimeIntervalYm, PlainAndMonthEnd) {
  struct Case {
    kxtime in;
    sdint4 years, months;
    // The plain form keeps the day number, clamped to the target month. The month-end form also
    // moves a last day to a last day: 2001-02-28 plus one month is 31 March, while 2000-02-28 is
    // not the last of its month and gives the 28th.
    kxtime want_plain, want_month_end;
  } cases[] = {
      {KT(2001, 2, 28), 0, 1, KT(2001, 3, 28), KT(2001, 3, 31)},
      {KT(2000, 2, 28), 0, 1, KT(2000, 3, 28), KT(2000, 3, 28)},
      {KT(2000, 1, 31), 0, 1, KT(2000, 2, 29), KT(2000, 2, 29)},
      {KT(2000, 2, 29), 1, 0, KT(2001, 2, 28), KT(2001, 2, 28)},
      {KT(2001, 4, 30), 0, 1, KT(2001, 5, 30), KT(2001, 5, 31)},
      {KT(2001, 3, 31), 0, -1, KT(2001, 2, 28), KT(2001, 2, 28)},
      {KT(2001, 1, 15, 10, 20), 1, 13, KT(2003, 2, 15, 10, 20), KT(2003, 2, 15, 10, 20)},
      {KT(2001, 1, 15), -1, 1, KT(2000, 2, 15), KT(2000, 2, 15)},
      {KT(2001, 1, 15), 1, -13, KT(2000, 12, 15), KT(2000, 12, 15)},
      {KT(2001, 6, 15), 0, -6, KT(2000, 12, 15), KT(2000, 12, 15)},
  };
  for (const Case &c : cases) {
    interval_ym iv{c.years, c.months, 0};
    kxtime out;
    ASSERT_EQ(datetime_add_interval_ym(nullptr, c.in, &iv, &out), 0);
    EXPECT_EQ(kt_str(out), kt_str(c.want_plain))
        << kt_str(c.in) << " +" << c.years << "y" << c.months << "m";
    ASSERT_EQ(kxtime_date_add_iv_ym(nullptr, c.in, &iv, &out), 0);
    EXPECT_EQ(kt_str(out), kt_str(c.want_month_end)) << kt_str(c.in);
    interval_ym neg{-c.years, -c.months, 0};
    kxtime sub;
    ASSERT_EQ(datetime_sub_interval_ym(nullptr, c.in, &neg, &sub), 0);
    EXPECT_EQ(kt_str(sub), kt_str(c.want_plain));
  }
  interval_ym big{1, 0, 0};
  kxtime out;
  EXPECT_EQ(datetime_add_interval_ym(nullptr, KT(9999, 1, 1), &big, &out), EC_DT_YEAR);
  // At these extremes 12 * years + months does not fit 32 bits, and INT32_MIN has no positive
  // counterpart there, so a wrapped sum could pass for a valid year instead of ending in
  // EC_DT_YEAR.
  interval_ym huge{INT32_MAX, INT32_MAX, 0};
  EXPECT_EQ(datetime_add_interval_ym(nullptr, KT(9999, 1, 1), &huge, &out), EC_DT_YEAR);
  interval_ym tiny{INT32_MIN, INT32_MIN, 0};
  EXPECT_EQ(datetime_sub_interval_ym(nullptr, KT(9999, 1, 1), &tiny, &out), EC_DT_YEAR);
}

// For the two time types the date stays 1900-01-01: 23:00 plus 25 hours is 48 hours, which leaves
// 00:00. The same sum on a datetime carries two days, to 3 January. The fifth interval field
// counts microseconds, so subtracting 1 there borrows through second, minute, hour and day.
TEST(KxtimeIntervalDt, CarriesAndTimeReset) {
  struct Case {
    kxtime in;
    interval_dt iv;
    sdint4 type;
    int sign;
    kxtime want;
  } cases[] = {
      {KT(1900, 1, 1, 23), {0, 25, 0, 0, 0, 0}, DT_TYPE_TIME, 1, KT(1900, 1, 1, 0)},
      {KT(1900, 1, 1, 23, 0, 0, 0, 480),
       {0, 25, 0, 0, 0, 0},
       DT_TYPE_TIME_TZ,
       1,
       KT(1900, 1, 1, 0, 0, 0, 0, 480)},
      {KT(2000, 1, 1, 23), {0, 25, 0, 0, 0, 0}, DT_TYPE_DATETIME, 1, KT(2000, 1, 3, 0)},
      {KT(2000, 1, 1),
       {1, 0, 0, 0, 1, 0},
       DT_TYPE_DATETIME,
       -1,
       KT(1999, 12, 30, 23, 59, 59, 999999000)},
      {KT(2000, 1, 1),
       {-1, -2, -3, -4, -5, 0},
       DT_TYPE_DATETIME,
       1,
       KT(1999, 12, 30, 21, 56, 55, 999995000)},
      {KT(1582, 10, 4, 12), {0, 12, 0, 0, 0, 0}, DT_TYPE_DATETIME, 1, KT(1582, 10, 15, 0)},
  };
  for (const Case &c : cases) {
    kxtime out;
    sdint4 rc = c.sign > 0 ? kxtime_add_interval_dt(nullptr, c.in, &c.iv, &out, c.type)
                           : kxtime_sub_interval_dt(nullptr, c.in, &c.iv, &out, c.type);
    ASSERT_EQ(rc, 0) << kt_str(c.in);
    EXPECT_EQ(kt_str(out), kt_str(c.want)) << kt_str(c.in);
  }
  interval_dt day{1, 0, 0, 0, 0, 0};
  kxtime out;
  ASSERT_EQ(datetime_add_interval_dt(nullptr, KT(2000, 1, 1, 0, 0, 0, 0, 480), &day, &out), 0);
  EXPECT_EQ(kt_str(out), kt_str(KT(2000, 1, 2, 0, 0, 0, 0, 480)));
  // The result overwrites the input here, and the zone has to survive both directions.
  ASSERT_EQ(datetime_sub_interval_dt(nullptr, out, &day, &out), 0);
  EXPECT_EQ(kt_str(out), kt_str(KT(2000, 1, 1, 0, 0, 0, 0, 480)));
  interval_dt far{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 999999, 0};
  EXPECT_EQ(datetime_add_interval_dt(nullptr, KT(2000, 1, 1), &far, &out), EC_DT_OVERFLOW);
  interval_dt past{0, 0, 0, 1, 0, 0};
  EXPECT_EQ(datetime_add_interval_dt(nullptr, KT(9999, 12, 31, 23, 59, 59), &past, &out),
            EC_DT_OVERFLOW);
}

TEST(KxtimeNormalise, FormatTimeAndDate) {
  struct TimeCase {
    sdint4 h, mi, s, ns;
    sdint4 wh, wmi, ws, wns, wdays;
  } tcases[] = {
      {0, 0, -1, 0, 23, 59, 59, 0, -1},        {-25, 0, 0, 0, 23, 0, 0, 0, -2},
      {23, 59, 59, 1000000000, 0, 0, 0, 0, 1}, {48, 0, 0, -1, 23, 59, 59, 999999999, 1},
      {10, 70, 70, 5, 11, 11, 10, 5, 0},
  };
  // format_time brings the fields into range and returns the days carried, rounded down: -25 hours
  // is 23:00 with -2 days, since -25 = -2 * 24 + 23.
  for (const TimeCase &c : tcases) {
    sdint4 h = c.h, mi = c.mi, s = c.s, ns = c.ns;
    EXPECT_EQ(format_time(&h, &mi, &s, &ns), c.wdays);
    EXPECT_EQ(h, c.wh);
    EXPECT_EQ(mi, c.wmi);
    EXPECT_EQ(s, c.ws);
    EXPECT_EQ(ns, c.wns);
  }
  // With t = 12 * years + (months - 1): years = floor(t / 12), months = t mod 12 + 1.
  for (sdint4 y = -30; y <= 30; y++) {
    for (sdint4 m = -40; m <= 40; m++) {
      sdint4 yy = y, mm = m;
      kxtime_format_date_sign(&yy, &mm);
      kxtime_format_date(&yy, &mm, 0);
      sdint4 t = 12 * y + (m - 1);
      // Integer division truncates toward zero, so a negative t is rounded down by hand: year 0,
      // month 0 gives t = -1, year -(12 / 12) = -1 and month -1 + 12 + 1 = 12.
      sdint4 fy = t >= 0 ? t / 12 : -((-t + 11) / 12);
      EXPECT_EQ(yy, fy) << y << " " << m;
      EXPECT_EQ(mm, t - 12 * fy + 1) << y << " " << m;
    }
  }
  sdint4 y = 1, m = 12;
  // With a third argument of 1, month 12 becomes another year and month 0, so the packed result is
  // 2 * 100 + 0 = 200.
  kxtime_format_date(&y, &m, 1);
  EXPECT_EQ(y * 100 + m, 200);
}

// These comparisons ignore the zone: 10:00 at 480 equals 10:00 at 0. Date and time are also
// ordered on their own, so 2 January 01:00 against 1 January 23:00 is later by date and earlier by
// time.
TEST(KxtimeCompare, PlainFields) {
  struct Case {
    kxtime a, b;
    sdint4 cmp, date_cmp, time_cmp;
  } cases[] = {
      {KT(2000, 1, 1, 10, 0, 0, 0, 480), KT(2000, 1, 1, 10, 0, 0, 0, 0), 0, 0, 0},
      {KT(-1, 12, 31), KT(0, 1, 1), -1, -1, 0},
      {KT(2000, 1, 2, 1), KT(2000, 1, 1, 23), 1, 1, -1},
      {KT(2000, 1, 1, 0, 0, 0, 1 << 24), KT(2000, 1, 1, 0, 0, 0, 0xFFFFFF), 1, 0, 1},
      {KT(2000, 2, 1), KT(2000, 1, 31), 1, 1, 0},
      {KT(2000, 1, 1, 0, 0, 59), KT(2000, 1, 1, 0, 1, 0), -1, 0, -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(kxtime_cmp(c.a, c.b), c.cmp) << kt_str(c.a) << " vs " << kt_str(c.b);
    EXPECT_EQ(kxtime_cmp(c.b, c.a), -c.cmp);
    EXPECT_EQ(kxtime_date_cmp(c.a, c.b), c.date_cmp);
    EXPECT_EQ(kxtime_time_cmp(c.a, c.b), c.time_cmp);
  }
}

// The order is that of the instants in UTC, so local dates can mislead: midnight on 2 January at
// +840 minutes is 10:00 UTC on the 1st, before 23:59 on the 1st at -779, which is 12:58 UTC on the
// 2nd. Zone 1000 is a marker that counts as 480 here.
TEST(KxtimeCompare, Zoned) {
  struct Case {
    kxtime a, b;
    sdint4 want;
  } cases[] = {
      {KT(2000, 1, 2, 0, 0, 0, 0, 840), KT(2000, 1, 1, 23, 59, 0, 0, -779), -1},
      {KT(2000, 1, 1, 23, 59, 0, 0, -779), KT(2000, 1, 3, 0, 0, 0, 0, 840), 1},
      {KT(2000, 1, 1, 10, 0, 0, 0, 480), KT(2000, 1, 1, 2, 0, 0, 0, 0), 0},
      {KT(2000, 1, 1, 10, 0, 0, 0, 1000), KT(2000, 1, 1, 2, 0, 0, 0, 0), 0},
      {KT(2000, 1, 1, 10, 0, 1, 0, 480), KT(2000, 1, 1, 2, 0, 0, 0, 0), 1},
      {KT(2000, 1, 1, 10, 0, 0, 5, 480), KT(2000, 1, 1, 2, 0, 0, 6, 0), -1},
      {KT(2000, 1, 1, 10, 0, 0, 0, 1000), KT(2000, 1, 1, 9, 0, 0, 0, 1000), 1},
      {KT(2000, 3, 1, 0, 30, 0, 0, 60), KT(2000, 2, 29, 23, 30, 0, 0, 0), 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(kxtime_datetime_tz_cmp(c.a, c.b), c.want) << kt_str(c.a) << " vs " << kt_str(c.b);
    EXPECT_EQ(kxtime_datetime_tz_cmp(c.b, c.a), -c.want);
    if (c.want == 0) {
      EXPECT_EQ(kxtime_datetime_tz_get_hash_fold(c.a), kxtime_datetime_tz_get_hash_fold(c.b));
      EXPECT_EQ(kxtime_datetime_tz_get_hash_fold_fnv1a(c.a),
                kxtime_datetime_tz_get_hash_fold_fnv1a(c.b));
    }
  }
  struct TimeCase {
    kxtime a, b;
    // The offset used for a time marked 1000: with 600, 10:00 becomes 00:00 UTC. A session value
    // of 1000 counts as 480.
    sdint2 sess;
    sdint4 want;
  } tcases[] = {
      {KT(1900, 1, 1, 1, 0, 0, 0, 480), KT(1900, 1, 1, 23, 0, 0, 0, 0), 1000, -1},
      {KT(1900, 1, 1, 10, 0, 0, 0, 480), KT(1900, 1, 1, 2, 0, 0, 0, 0), 1000, 0},
      {KT(1900, 1, 1, 10, 0, 0, 0, 1000), KT(1900, 1, 1, 2, 0, 0, 0, 0), 1000, 0},
      {KT(1900, 1, 1, 10, 0, 0, 0, 1000), KT(1900, 1, 1, 2, 0, 0, 0, 0), 600, -1},
      {KT(1900, 1, 1, 10, 0, 0, 0, 1000), KT(1900, 1, 1, 0, 0, 0, 0, 0), 600, 0},
      {KT(1900, 1, 1, 10, 0, 0, 0, 60), KT(1900, 1, 1, 10, 0, 0, 1, 60), 1000, -1},
      {KT(1900, 1, 1, 10, 0, 2, 0, 480), KT(1900, 1, 1, 2, 0, 1, 0, 0), 1000, 1},
  };
  for (const TimeCase &c : tcases) {
    EXPECT_EQ(kxtime_time_tz_cmp(c.a, c.b, c.sess), c.want) << kt_str(c.a) << " vs " << kt_str(c.b);
    EXPECT_EQ(kxtime_time_tz_cmp(c.b, c.a, c.sess), -c.want);
    // The folds take no session zone and treat 1000 as 480, so equal times need equal folds only
    // when the session agrees with that.
    if (c.want == 0 && (c.sess == 1000 || c.sess == 480)) {
      EXPECT_EQ(kxtime_time_tz_get_hash_fold(c.a), kxtime_time_tz_get_hash_fold(c.b));
      EXPECT_EQ(kxtime_time_tz_get_hash_fold_fnv1a(c.a), kxtime_time_tz_get_hash_fold_fnv1a(c.b));
    }
  }
}

// Equal instants must fold equally across every zone pair.
TEST(KxtimeFold, EqualInstantsFoldEqually) {
  const sdint4 zones[] = {-779, -720, -330, -1, 0, 1, 330, 480, 1000, 765, 840};
  for (sdint4 za : zones) {
    for (sdint4 zb : zones) {
      for (sdint4 minute_of_day : {0, 1, 59, 719, 1380, 1439}) {
        kxtime a = KT(2000, 2, 29, minute_of_day / 60, minute_of_day % 60, 7, 123456789, za);
        kxtime b;
        sdint4 ea = za == 1000 ? 480 : za, eb = zb == 1000 ? 480 : zb;
        // Moving the local time by the difference of the offsets keeps the instant: from zone 0 to
        // 480, 00:00 becomes 08:00. The addition keeps a's zone, so the new one is set afterwards.
        ASSERT_EQ(kxtime_add_by_fmt(nullptr, a, KXTIME_UNIT_MINUTE, eb - ea, &b), 0);
        kxtime_set_tz(&b, zb);
        ASSERT_EQ(kxtime_datetime_tz_cmp(a, b), 0) << kt_str(a) << " " << kt_str(b);
        EXPECT_EQ(kxtime_datetime_tz_get_hash_fold(a), kxtime_datetime_tz_get_hash_fold(b));
        EXPECT_EQ(kxtime_datetime_tz_get_hash_fold_fnv1a(a),
                  kxtime_datetime_tz_get_hash_fold_fnv1a(b));
      }
    }
  }
}

// The folds work on UTC fields. In the third row 00:30 at +60 is 23:30 on the day before, so the
// day number falls to 730497 and the minute of the day is 23 * 60 + 30 = 1410. Where the plain
// time fold is 0, the fnv1a one is 0 - 1, which wraps to 0xFFFFFFFF.
TEST(KxtimeFold, GoldenValues) {
  // D of 2000-01-01 is 730498.
  struct Case {
    kxtime v;
    udint4 dt, dt_fnv, t, t_fnv;
  } cases[] = {
      {KT(2000, 1, 1, 8, 0, 0, 0, 480), 730498, 730497, 0, 0xFFFFFFFFu},
      {KT(2000, 1, 1, 0, 0, 0, 0, 0), 730498, 730497, 0, 0xFFFFFFFFu},
      {KT(2000, 1, 1, 0, 30, 10, 5000, 60), 730497 + 1410 + 10 + 5, 730497 + 3 * 1410 + 5 + 590 - 1,
       1410 + 5 + 10, 3 * 1410 + 5 + 590 - 1},
      {KT(2000, 1, 1, 0, 0, 0, 0, 1000), 730497 + 960, 730497 + 3 * 960 - 1, 960, 3 * 960 - 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(kxtime_datetime_tz_get_hash_fold(c.v), c.dt) << kt_str(c.v);
    EXPECT_EQ(kxtime_datetime_tz_get_hash_fold_fnv1a(c.v), c.dt_fnv) << kt_str(c.v);
    EXPECT_EQ(kxtime_time_tz_get_hash_fold(c.v), c.t) << kt_str(c.v);
    EXPECT_EQ(kxtime_time_tz_get_hash_fold_fnv1a(c.v), c.t_fnv) << kt_str(c.v);
  }
}

TEST(KxtimeCompare, FromPartAndDatediffAdjust) {
  kxtime a = KT(2000, 1, 31, 10, 0, 0, 5);
  kxtime b = KT(2000, 2, 1, 9, 0, 0, 5);
  struct Case {
    // The expected signs match b's own field against a's: February after January gives 1 for part
    // 2, day 1 before day 31 gives -1 for part 3, and equal minutes give 0 for part 5.
    sdint4 part, want;
  } cases[] = {{0, 0}, {1, 0}, {8, 0}, {2, 1}, {3, -1}, {4, -1}, {5, 0}, {6, 0}, {7, 0}};
  for (const Case &c : cases) EXPECT_EQ(kxtime_compare(a, b, c.part), c.want) << "part " << c.part;
  struct Adj {
    sdint8 in;
    sdint4 part;
    // A positive count drops by one where that sign is -1, and a negative count rises by one where
    // it is 1: 1 day becomes 0 and -5 months become -4. The other rows stay as they are.
    sdint8 want;
  } adj[] = {{1, 3, 0}, {-1, 3, -1}, {0, 3, 0}, {5, 2, 5}, {-5, 2, -4}, {2, 5, 2}};
  for (const Adj &c : adj) {
    sdint8 d = c.in;
    EXPECT_EQ(kxtime_datediff_adjust(a, b, c.part, &d), 0);
    EXPECT_EQ(d, c.want) << c.in << " part " << c.part;
  }
}

// The first argument is the high half, so adding 1 to a full low half carries: (1, 0xFFFFFFFF)
// becomes (2, 0). The minimum marker sorts below the zero pair, the maximum marker above (5, 0),
// and each equals itself.
TEST(Ddword, PairsAndMarkers) {
  EXPECT_EQ(ddword_create(1, 2), 0x100000002ull);
  EXPECT_EQ(ddword_add(ddword_create(1, 0xFFFFFFFFu), 1), ddword_create(2, 0));
  struct Case {
    ddword a, b;
    sdint4 want;
  } cases[] = {
      {ddword_min_create(), ddword_zero_create(), -1},
      {ddword_zero_create(), ddword_min_create(), 1},
      {ddword_max_create(), ddword_min_create(), 1},
      {ddword_create(5, 0), ddword_max_create(), -1},
      {ddword_max_create(), ddword_max_create(), 0},
      {ddword_min_create(), ddword_min_create(), 0},
      {ddword_create(1, 0), ddword_create(0, 0xFFFFFFFFu), 1},
      {ddword_create(1, 1), ddword_create(1, 2), -1},
  };
  for (const Case &c : cases) EXPECT_EQ(ddword_cmp(c.a, c.b), c.want);
}

}  // namespace
