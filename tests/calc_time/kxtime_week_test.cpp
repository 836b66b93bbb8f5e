// Weeks, days of the week and date differences: the Gregorian dates
// against std::chrono over whole centuries, the Julian ones against the
// Julian day number, and the listed cases of the gap, the week modes, the
// DATEDIFF families and subtraction into intervals.
#include "calc/kxtime_week.h"

#include <gtest/gtest.h>

#include <chrono>

#include "calc/calc_var.h"
#include "err/kxerr.h"
#include "time_support.h"

namespace {

using namespace std::chrono;

// Builds a value from its fields with no check, so the tests can also make dates the calendar
// never had, such as 1582-10-10. The time defaults to midnight and the zone to none; an offset is
// given in minutes.
kxtime D(int y, int m, int d, int hh = 0, int mi = 0, int ss = 0, int ns = 0,
         int tz = KXTIME_TZ_NONE) {
  kxtime v;
  kxtime_encode_without_check(&v, y, m, d, hh, mi, ss, ns, tz);
  return v;
}

// The weekday (0 Sunday) of a Julian calendar date by its day number.
int julian_weekday(int y, int m, int d) {
  // January and February count as months 10 and 11 of the year before, which puts the leap day at
  // the end of the counted year. For 1582-10-04, a is 0, yy 6382 and mm 7, so jdn is 4 + 214 +
  // 2329430 + 1595 - 32083 = 2299160.
  const int a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
  const long jdn = d + (153 * mm + 2) / 5 + 365L * yy + yy / 4 - 32083;
  // Day number 0 is a Monday, so adding one makes Sunday 0: (2299160 + 1) % 7 is 4, the Thursday
  // listed below for 1582-10-04.
  return (int)((jdn + 1) % 7);
}

TEST(Weekday, GregorianDatesAgreeWithChronoAndJulianOnesWithTheDayNumber) {
  for (sdint4 mode : {0, 2}) {
    ModeGuard m(mode);
    // The walk starts on the first Gregorian day, because chrono extends that calendar backwards
    // and would disagree with the Julian dates before it.
    for (sys_days t = sys_days{1582y / October / 15}; t < sys_days{2401y / January / 1};
         t += days{1}) {
      const year_month_day ymd{t};
      // Each day gets a new value, since kxtime_day_of_week takes a pointer and can move the date,
      // as the gap test shows.
      kxtime v = D((int)ymd.year(), (int)(unsigned)ymd.month(), (int)(unsigned)ymd.day());
      ASSERT_EQ(kxtime_day_of_week(nullptr, &v), (int)weekday{t}.c_encoding())
          << (int)ymd.year() << "-" << (unsigned)ymd.month() << "-" << (unsigned)ymd.day();
    }
    for (int y = 1; y <= 1582; y++)
      for (int mo = 1; mo <= 12; mo++)
        for (int d : {1, 28}) {
          // October 1582 and later are left out: from the 15th on the Julian formula no longer
          // applies, and the loop above covers those days.
          if (y == 1582 && mo > 9) continue;
          kxtime v = D(y, mo, d);
          ASSERT_EQ(kxtime_day_of_week(nullptr, &v), julian_weekday(y, mo, d)) << y << "-" << mo;
        }
  }
}

TEST(Weekday, GapDatesAndListedDays) {
  kxtime gap = D(1582, 10, 10);
  // A date in the gap counts as 15 October 1582, a Friday, and the call writes the moved date back
  // through the pointer.
  EXPECT_EQ(kxtime_day_of_week(nullptr, &gap), 5);
  EXPECT_EQ(gap.day, 15) << "moved to the 15th";
  const struct {
    int y, m, d, dow;
  } cases[] = {{2024, 12, 11, 3}, {1582, 10, 15, 5}, {1582, 10, 4, 4}};
  for (const auto &c : cases) {
    kxtime v = D(c.y, c.m, c.d);
    EXPECT_EQ(kxtime_day_of_week(nullptr, &v), c.dow) << c.y << "-" << c.m << "-" << c.d;
  }
  // The gap by mode.
  for (sdint4 mode : {0, 3, 4, 7}) {
    // Modes 3, 4 and 7 are the proleptic ones, in which 7 October 1582 is an ordinary date, so
    // only mode 0 reports an adjustment.
    kxtime v = D(1582, 10, 7);
    EXPECT_EQ(kxtime_glgl_adjust_ignore(mode, &v), mode == 0 ? 1 : 0);
  }
  kxtime in = D(1582, 10, 7);
  EXPECT_EQ(kxtime_glgl_need_adjust_by_zero(in), 1);
  // The flag starts outside the expected values so that a missed write shows. It tells the
  // direction across the gap: 1 with the earlier date first, 2 with the later one first.
  sdint4 flag = -1;
  EXPECT_EQ(kxtime_glgl_need_adjust_for_diff(D(1500, 1, 1), D(1600, 1, 1), &flag), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(kxtime_glgl_need_adjust_for_diff(D(1600, 1, 1), D(1500, 1, 1), &flag), 1);
  EXPECT_EQ(flag, 2);
  EXPECT_EQ(kxtime_glgl_need_adjust_for_diff(D(1600, 1, 1), D(1700, 1, 1), &flag), 0);
  EXPECT_EQ(kxtime_glgl_need_adjust_for_w(D(1582, 10, 2)), 1);
  EXPECT_EQ(kxtime_glgl_need_adjust_for_w(D(1582, 10, 31)), 0);
}

TEST(IsoWeek, AgreesWithChronoAndGivesTheIsoYear) {
  // 3 January 1583 is a Monday and opens ISO year 1583. The days before it belong to ISO year
  // 1582, whose start chrono would place by Gregorian dates that were not in use.
  for (sys_days t = sys_days{1583y / January / 3}; t < sys_days{2201y / January / 1};
       t += days{1}) {
    const year_month_day ymd{t};
    // ISO week by the Thursday of the date's week.
    const sys_days thu = t - (weekday{t} - Monday) + days{3};
    // A week belongs to the year that holds its Thursday. For Friday 2021-01-01 the Thursday is
    // 2020-12-31, so the ISO year is 2020.
    const year iso_year = year_month_day{thu}.year();
    const sys_days w1 = sys_days{iso_year / January / 4};
    // 4 January is always in week 1, and a chrono weekday difference is 0 to 6, so this steps back
    // to the Monday. For 2020 that is 2019-12-30; 2021-01-01 lies 368 days later, and 368 / 7 + 1
    // gives week 53.
    const sys_days mon1 = w1 - (weekday{w1} - Monday);
    const int week = (int)((t - mon1).count() / 7) + 1;
    kxtime v = D((int)ymd.year(), (int)(unsigned)ymd.month(), (int)(unsigned)ymd.day());
    ASSERT_EQ(kxtime_week(nullptr, v), week)
        << (int)ymd.year() << "-" << (unsigned)ymd.month() << "-" << (unsigned)ymd.day();
    // y goes in as the calendar year and must come out as the ISO year: for 2024-12-30 it turns
    // from 2024 into 2025.
    sdint4 y = v.year;
    kxtime_year(nullptr, v, &y);
    ASSERT_EQ(y, (int)iso_year);
  }
  EXPECT_EQ(kxtime_week(nullptr, D(2021, 1, 1)), 53);
  EXPECT_EQ(kxtime_week(nullptr, D(2024, 12, 30)), 1);
  EXPECT_EQ(kxtime_week(nullptr, D(1582, 12, 31)), 53);
  // 1582 lost ten days: the weeks of 1583 start from its real last day.
  EXPECT_EQ(kxtime_week(nullptr, D(1583, 1, 7)), 1);
  // Week 1 runs from Monday 3 January to Sunday the 9th, so the 10th is the first day of week 2.
  EXPECT_EQ(kxtime_week(nullptr, D(1583, 1, 10)), 2);
}

// The MySQL week of a Gregorian date by the modes' definitions: the first
// day of the week, whether week 1 is the first week with four days in the
// year or the one holding the first such first day, and whether days
// before week 1 are week 0 or the last week of the year before.
int mysql_week(sys_days t, int mode) {
  // Odd modes start the week on Monday, even ones on Sunday.
  const bool monday = mode & 1;
  const bool four = mode == 1 || mode == 3 || mode == 4 || mode == 6;
  const bool zero = mode == 0 || mode == 1 || mode == 4 || mode == 5;
  auto week1_start = [&](year y) {
    const sys_days jan1 = sys_days{y / January / 1};
    const weekday first = monday ? Monday : Sunday;
    const sys_days start = jan1 - (weekday{jan1} - first);  // the week holding 1 January
    // At most three days of the week before 1 January leave at least four in the new year, so that
    // week is week 1; otherwise the next one is.
    if (four) return (jan1 - start).count() <= 3 ? start : start + days{7};
    return start == jan1 ? start : start + days{7};
  };
  const year y = year_month_day{t}.year();
  const sys_days w1 = week1_start(y);
  // Modes 2 and 7 number every day within its own year or the year before. In mode 2 week 1 of
  // 2024 starts on Sunday 7 January, so 2024-01-01 counts from 2023-01-01: 365 / 7 + 1 is week 53.
  if (!zero && !four) {
    if (t < w1) return (int)((t - week1_start(y - years{1})).count() / 7) + 1;
    return (int)((t - w1).count() / 7) + 1;
  }
  // Modes 0, 1, 4 and 5 stop at week 0 here; modes 3 and 6 carry on the numbering of the year
  // before.
  if (t < w1) return zero ? 0 : (int)((t - week1_start(y - years{1})).count() / 7) + 1;
  // Modes 3 and 6 give the last days week 1 of the next year, as ISO does.
  if (!zero && t >= week1_start(y + years{1})) return 1;
  return (int)((t - w1).count() / 7) + 1;
}

TEST(Weeks, EveryMysqlModeAgreesWithItsDefinition) {
  // 41 years are more than the 28-year cycle of weekdays and leap years, so each mode meets each
  // weekday of 1 January in both common and leap years.
  for (int mode = 0; mode < 8; mode++)
    for (sys_days t = sys_days{1990y / January / 1}; t < sys_days{2031y / January / 1};
         t += days{1}) {
      const year_month_day ymd{t};
      kxtime v = D((int)ymd.year(), (int)(unsigned)ymd.month(), (int)(unsigned)ymd.day());
      ASSERT_EQ(kxtime_get_week_mysql(nullptr, v, mode), mysql_week(t, mode))
          << "mode " << mode << " " << (int)ymd.year() << "-" << (unsigned)ymd.month() << "-"
          << (unsigned)ymd.day();
    }
}

TEST(Weeks, MysqlModesDatepartAndWeekdayIndexes) {
  // 1 January 2024 is a Monday. Modes 1 and 3 start week 1 on it, while in the Sunday modes 0 and
  // 2 week 1 starts on the 7th, leaving week 0 or week 53 of 2023.
  const struct { int mode, week; } jan1[] = {{0, 0}, {1, 1}, {2, 53}, {3, 1}};
  for (const auto &c : jan1) {
    kxtime v = D(2024, 1, 1);
    sdint2 w = -1;
    EXPECT_EQ(kxtime_week_mysql_low(nullptr, &v, c.mode, &w), 0);
    EXPECT_EQ(w, c.week) << "mode " << c.mode;
  }
  kxtime v = D(2024, 1, 1);
  sdint2 w = 0;
  // The modes end at 7, so 8 is refused with an error instead of being reduced to a valid mode.
  EXPECT_EQ(kxtime_week_mysql_low(nullptr, &v, 8, &w), EC_DT_PROC_PARAM);
  // Mode 3 is the ISO week.
  for (sys_days t = sys_days{2000y / January / 1}; t < sys_days{2031y / January / 1};
       t += days{1}) {
    const year_month_day ymd{t};
    kxtime x = D((int)ymd.year(), (int)(unsigned)ymd.month(), (int)(unsigned)ymd.day());
    ASSERT_EQ(kxtime_get_week_mysql(nullptr, x, 3), kxtime_week(nullptr, x));
  }
  // The result is the year the week belongs to, not the calendar year: 2021-01-01 lies in week 53
  // of 2020 and 2024-12-30 in week 1 of 2025.
  EXPECT_EQ(kxtime_week_X(nullptr, D(2021, 1, 1), 0), 2020);
  EXPECT_EQ(kxtime_week_X(nullptr, D(2024, 12, 30), 0), 2025);
  // DATEPART: weeks from Sunday, week 1 holds 1 January (2024-01-01 a Monday).
  EXPECT_EQ(kxtime_week_for_datepart(nullptr, D(2024, 1, 6)), 1);
  EXPECT_EQ(kxtime_week_for_datepart(nullptr, D(2024, 1, 7)), 2);

  // 1 October 2000 is a Sunday, the day on which the three numberings differ: Sunday as 0, Sunday
  // as 1, and Monday as 0, which makes Sunday 6.
  const struct { int kind, index; } idx[] = {{0, 0}, {1, 1}, {2, 6}};
  for (const auto &c : idx) {
    kxtime x = D(2000, 10, 1);
    sdint4 out = -1;
    EXPECT_EQ(kxtime_weekday_in(nullptr, &x, c.kind, &out), 0);
    EXPECT_EQ(out, c.index) << "kind " << c.kind;
  }
  // The index counts from Sunday as 0, and 8 is the answer when nothing matches. Digits count from
  // 1, so "7" is index 6 and "0" matches nothing.
  const struct {
    const char *text;
    int index;
  } names[] = {{"thurs", 4}, {"TUE", 8}, {"7", 6}, {"monkey", 8}, {"Sunday", 0}, {"0", 8}};
  for (const auto &c : names) EXPECT_EQ(kxtime_convert_weekday(1, c.text), c.index) << c.text;
}

TEST(DateDiff, WholeDaysAcrossTheGapByMode) {
  kxtime a = D(1582, 10, 15), b = D(1582, 10, 4);
  EXPECT_EQ(kxtime_diff_day_low(0, &a, &b), 1);
  EXPECT_EQ(kxtime_diff_day_low(0, &b, &a), -1);
  // Fresh values keep anything the mode 0 calls did to a and b out of the mode 3 count. There the
  // ten skipped dates count, so the difference is 15 - 4 = 11.
  a = D(1582, 10, 15);
  b = D(1582, 10, 4);
  EXPECT_EQ(kxtime_diff_day_low(3, &a, &b), 11);
  kxtime x = D(2024, 3, 1, 12), y = D(2024, 2, 28, 6);
  // The first value minus the second: two days by way of 29 February, and six hours for the
  // quarter.
  EXPECT_DOUBLE_EQ(kxtime_diff_day_double(nullptr, &x, &y), 2.25);
}

TEST(DateDiff, RoundedAndExactCounts) {
  const struct {
    int part;
    kxtime s, e;
    // The count is rounded to the nearest unit: half a year from 2020-01-01 to 07-01 gives 1, a
    // day less gives 0, and 1.6 seconds give 2.
    sdint8 rounded;
  } r[] = {
      {KXTIME_UNIT_MONTH, D(2024, 1, 31), D(2024, 2, 15), 0},
      {KXTIME_UNIT_MONTH, D(2024, 1, 1), D(2024, 1, 20), 1},
      {KXTIME_UNIT_YEAR, D(2020, 1, 1), D(2020, 7, 1), 1},
      {KXTIME_UNIT_YEAR, D(2020, 1, 1), D(2020, 6, 30), 0},
      {KXTIME_UNIT_DAY, D(2024, 1, 1, 0), D(2024, 1, 2, 12), 2},
      {KXTIME_UNIT_SECOND, D(2024, 1, 1, 0, 0, 0), D(2024, 1, 1, 0, 0, 1, 600000000), 2},
      {KXTIME_UNIT_MSEC, D(2024, 1, 1), D(2024, 1, 1, 0, 0, 0, 1500), 2},
      {KXTIME_UNIT_WEEK, D(2024, 1, 1), D(2024, 1, 15), 2},
      {8, D(2024, 1, 1), D(2024, 4, 1), 4294967295LL},
  };
  for (const auto &c : r)
    EXPECT_EQ(kxtime_datediff(nullptr, c.part, c.s, c.e), c.rounded) << "part " << c.part;

  sdint8 n = 0;
  // With the flag before the result at 0, unit boundaries are counted: these dates are one day
  // apart but in different quarters, so the count is 1.
  EXPECT_EQ(kxtime_parse_bigdatediff(nullptr, 0, KXTIME_UNIT_QUARTER, D(2024, 3, 31), D(2024, 4, 1),
                                     0, &n),
            0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(
      kxtime_parse_bigdatediff(nullptr, 0, KXTIME_UNIT_MONTH, D(2024, 1, 31), D(2024, 2, 1), 0, &n),
      0);
  EXPECT_EQ(n, 1) << "a boundary count";
  // With the flag at 1 the day of the month matters as well: 1 is before 31, so the one boundary
  // crossed is taken off again.
  EXPECT_EQ(
      kxtime_parse_bigdatediff(nullptr, 0, KXTIME_UNIT_MONTH, D(2024, 1, 31), D(2024, 2, 1), 1, &n),
      0);
  EXPECT_EQ(n, 0) << "adjusted: not a whole month";
  // Weeks count the Sundays crossed (2024-01-06 a Saturday, -07 a Sunday).
  EXPECT_EQ(
      kxtime_parse_bigdatediff(nullptr, 0, KXTIME_UNIT_WEEK, D(2024, 1, 6), D(2024, 1, 7), 0, &n),
      0);
  EXPECT_EQ(n, 1);
  for (int bad : {0, 12, 13, 15})
    EXPECT_EQ(kxtime_parse_bigdatediff(nullptr, 0, bad, D(2024, 1, 1), D(2024, 1, 2), 0, &n),
              EC_INVALID_PARAM_VALUE)
        << bad;
  sdint4 n32 = 0;
  // The 24 years are 8766 days or 757,382,400 seconds. That still fits in 32 bits, but a count in
  // parts of a second does not, and the call fails instead of cutting the number.
  EXPECT_EQ(kxtime_parse_datediff(nullptr, 0, KXTIME_UNIT_USEC, D(2000, 1, 1), D(2024, 1, 1), &n32),
            EC_DT_DIVIDE_OVERFLOW);
  EXPECT_EQ(kxtime_parse_datediff(nullptr, 0, KXTIME_UNIT_DAY, D(2024, 1, 1), D(2024, 3, 1), &n32),
            0);
  // 31 days of January and 29 of February 2024.
  EXPECT_EQ(n32, 60);
}

TEST(DateDiff, IntoIntervals) {
  interval_dt dt;
  EXPECT_EQ(
      datetime_sub_datetime_into_interval_dt(nullptr, D(2024, 1, 2, 12, 30, 0, 600000000),
                                             D(2024, 1, 1), &dt, IV_WORD(IV_DAY_TO_SECOND, 2, 0)),
      0);
  EXPECT_EQ(dt.day, 1);
  EXPECT_EQ(dt.hour, 12);
  EXPECT_EQ(dt.minute, 30);
  // A seconds precision of 0 leaves no fraction, so 0.6 seconds round up to a whole one.
  EXPECT_EQ(dt.second, 1);
  EXPECT_EQ(dt.fraction, 0);
  // Rounding carries through every field: 0:59:59.5 is one hour.
  EXPECT_EQ(
      datetime_sub_datetime_into_interval_dt(nullptr, D(2024, 1, 1, 0, 59, 59, 500000000),
                                             D(2024, 1, 1), &dt, IV_WORD(IV_HOUR_TO_SECOND, 2, 0)),
      0);
  EXPECT_EQ(dt.hour, 1);
  EXPECT_EQ(dt.minute, 0);
  EXPECT_EQ(dt.second, 0);
  EXPECT_EQ(datetime_sub_datetime_into_interval_dt(nullptr, D(2024, 1, 1), D(2024, 1, 2, 6), &dt,
                                                   IV_WORD(IV_DAY_TO_HOUR, 2, 0)),
            0);
  // The difference is minus 30 hours, and the sign goes into each field: -1 day and -6 hours.
  EXPECT_EQ(dt.day, -1);
  EXPECT_EQ(dt.hour, -6);
  EXPECT_EQ(datetime_sub_datetime_into_interval_dt(nullptr, D(2024, 1, 1), D(2023, 1, 1), &dt,
                                                   IV_WORD(IV_DAY, 2, 0)),
            EC_IV_OVERFLOW)
      << "365 days under a leading precision of 2";
  // A year qualifier belongs to the year-month intervals, so the day-time function refuses it
  // before any question of size.
  EXPECT_EQ(datetime_sub_datetime_into_interval_dt(nullptr, D(2024, 1, 1), D(2023, 1, 1), &dt,
                                                   IV_WORD(IV_YEAR, 2, 0)),
            EC_IV_INVALID);
  interval_ym ym;
  EXPECT_EQ(datetime_sub_datetime_into_interval_ym(nullptr, D(2024, 3, 20), D(2022, 1, 1), &ym,
                                                   IV_WORD(IV_YEAR_TO_MONTH, 2, 0)),
            0);
  // 26 months and 19 days lie between the dates; the 19 days round up to a month, and 27 months
  // are 2 years and 3.
  EXPECT_EQ(ym.year, 2);
  EXPECT_EQ(ym.month, 3);
  EXPECT_EQ(datetime_sub_datetime_into_interval_ym(nullptr, D(2024, 3, 20), D(2022, 1, 1), &ym,
                                                   IV_WORD(IV_DAY, 2, 0)),
            EC_IV_INVALID);
  // Zoned values are compared at UTC: 10:00 +08:00 is 02:00 UTC.
  EXPECT_EQ(datetime_sub_datetime_into_interval_dttz(nullptr, D(2024, 1, 1, 10, 0, 0, 0, 480),
                                                     D(2024, 1, 1, 1, 0, 0, 0, 0), &dt,
                                                     IV_WORD(IV_HOUR_TO_MINUTE, 2, 0)),
            0);
  EXPECT_EQ(dt.hour, 1);
  EXPECT_EQ(dt.minute, 0);
}

}  // namespace
