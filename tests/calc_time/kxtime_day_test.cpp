/*
 * Checks the day count behind kxtime dates and the arithmetic built on it: date to number and
 * back, adding days, day of year and differences. The full range is walked and compared with
 * std::chrono from 1582-10-15 on, and with a separate Julian calendar formula before that. The
 * mode set by ModeGuard decides whether 1582-10-05 to 1582-10-14 are treated as a gap, so tables
 * carry a mode and the walks repeat over several.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "time_support.h"

namespace {

// Day 1 is 0000-01-01. The count itself does not skip the gap: 1582-10-04 is 578103 and 1582-10-15
// is 578114, 11 apart. A month or day out of range gives 0, which is also the number of -1-12-31.
// The day is not checked against the month, so 2001-02-31 counts on to 730925, the number of
// 2001-03-03.
TEST(KxtimeDayNumber, Anchors) {
  struct Case {
    sdint4 y, m, d, n;
  } cases[] = {
      {0, 1, 1, 1},           {0, 3, 1, 61},         {-1, 12, 31, 0},       {-4712, 1, 1, -1721056},
      {1582, 10, 15, 578114}, {1582, 10, 4, 578103}, {2000, 1, 1, 730498},  {9999, 12, 31, 3652437},
      {1582, 10, 5, 578104},  {1600, 3, 1, 584461},  {2000, 13, 1, 0},      {2000, 1, 32, 0},
      {2000, 0, 1, 0},        {2000, 1, 0, 0},       {2001, 2, 31, 730925},
  };
  for (const Case &c : cases)
    EXPECT_EQ(kxtime_calc_n_days_from_zero(c.y, c.m, c.d), c.n) << c.y << "-" << c.m << "-" << c.d;
  EXPECT_EQ(n_days_of_JD, 1721056);
  EXPECT_EQ(n_days_of_1582_10_15, 578114);
}

// The last valid number is 3652437, for 9999-12-31. On failure all three outputs are overwritten
// with 99, so the caller's earlier date is lost.
TEST(KxtimeDayNumber, OutOfRangeGivesOverflowAnd99) {
  for (sdint4 n : {3652438, -1721059, INT32_MAX, INT32_MIN}) {
    sdint4 y = 1, m = 1, d = 1;
    EXPECT_EQ(kxtime_get_date_by_ndays_from_zero(nullptr, n, &y, &m, &d), EC_DT_OVERFLOW) << n;
    EXPECT_EQ(y, 99);
    EXPECT_EQ(m, 99);
    EXPECT_EQ(d, 99);
  }
  sdint4 y, m, d;
  EXPECT_EQ(kxtime_get_date_by_ndays_from_zero(nullptr, 3652437, &y, &m, &d), 0);
  EXPECT_EQ(y * 10000 + m * 100 + d, 99991231);
}

// The count is linear, so n -> date -> n must be the identity over the
// whole range wherever the calendar of the mode counts the same years.
TEST(KxtimeDayNumber, RoundTripIsIdentityOverTheWholeRange) {
  for (sdint4 mode : {0, 1, 2, 5, 6, 8}) {
    ModeGuard g(mode);
    sdint4 bad = 0;
    for (sdint4 n = -1721056; n <= KXTIME_NDAYS_MAX; n++) {
      sdint4 y, m, d;
      // Each number must convert, count back to itself and give a date the validator accepts,
      // which here includes numbers inside the gap.
      if (kxtime_get_date_by_ndays_from_zero(nullptr, n, &y, &m, &d) != 0 ||
          kxtime_calc_n_days_from_zero(y, m, d) != n ||
          kxtime_date_validate(nullptr, y, m, d) != 0) {
        // Only the first five mismatches are printed, but bad counts them all for the check after
        // the loop.
        if (bad++ < 5)
          ADD_FAILURE() << "mode " << mode << " n " << n << " -> " << y << "-" << m << "-" << d;
      }
    }
    EXPECT_EQ(bad, 0) << "mode " << mode;
  }
  // Gregorian back to year 0: the identity holds from 1600, where the
  // count itself is Gregorian.
  for (sdint4 mode : {3, 4, 7}) {
    ModeGuard g(mode);
    sdint4 bad = 0;
    for (sdint4 n = kxtime_calc_n_days_from_zero(1600, 1, 1); n <= KXTIME_NDAYS_MAX; n++) {
      sdint4 y, m, d;
      kxtime_get_date_by_ndays_from_zero(nullptr, n, &y, &m, &d);
      if (kxtime_calc_n_days_from_zero(y, m, d) != n && bad++ < 5)
        ADD_FAILURE() << "mode " << mode << " n " << n;
    }
    EXPECT_EQ(bad, 0) << "mode " << mode;
  }
}

// From 1582-10-15 on the count is the proleptic Gregorian civil calendar.
TEST(KxtimeDayNumber, AgreesWithChronoAfterTheGap) {
  using namespace std::chrono;
  // chrono counts from 1970-01-01, where 2000-01-01 is day 10957, so the offset is 730498 - 10957
  // = 719541.
  const sdint4 offset =
      730498 - (sdint4)sys_days{year{2000} / January / 1}.time_since_epoch().count();
  // 2000-01-01 was a Saturday (chrono weekday 6).
  const unsigned wd_offset = (unsigned)(((6 - 730498) % 7 + 7) % 7);
  for (sdint4 mode : {0, 3}) {
    ModeGuard g(mode);
    sdint4 bad = 0;
    for (sdint4 n = n_days_of_1582_10_15; n <= KXTIME_NDAYS_MAX; n++) {
      year_month_day ref{sys_days{days{n - offset}}};
      // As 730498 is 7 * 104356 + 6, wd_offset comes out as 0 and n % 7 is directly the weekday
      // with Sunday as 0.
      if (weekday{sys_days{ref}}.c_encoding() != ((unsigned)n + wd_offset) % 7 && bad++ < 5)
        ADD_FAILURE() << "weekday of n " << n;
      sdint4 y, m, d;
      kxtime_get_date_by_ndays_from_zero(nullptr, n, &y, &m, &d);
      if ((y != (int)ref.year() || m != (int)(unsigned)ref.month() ||
           d != (int)(unsigned)ref.day() || kxtime_calc_n_days_from_zero(y, m, d) != n) &&
          bad++ < 5)
        ADD_FAILURE() << "n " << n << " got " << y << "-" << m << "-" << d << " want "
                      << (int)ref.year() << "-" << (unsigned)ref.month() << "-"
                      << (unsigned)ref.day();
    }
    EXPECT_EQ(bad, 0);
  }
}

// Julian day number of a proleptic Julian calendar date.
sdint4 julian_jdn(sdint4 y, sdint4 m, sdint4 d) {
  // The term a is 1 for January and February only, which moves them to the end of the previous
  // year so that a leap day comes last. Adding 4800 keeps yy positive for the dates used here, so
  // yy / 4 rounds down. For 1582-10-04, yy is 6382 and mm is 7, and the sum is 4 + 214 + 2329430 +
  // 1595 - 32083 = 2299160.
  sdint4 a = (14 - m) / 12;
  sdint4 yy = y + 4800 - a;
  sdint4 mm = m + 12 * a - 3;
  return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - 32083;
}

// Inverse of julian_jdn, using the 1461 days of four Julian years. For 2299160, c is 2331242, dd
// 6382, e 217 and mm 7, which gives back day 4, month 10 and year 1582. Months 10 and 11 of the
// March-based year become January and February of the next one.
void julian_from_jdn(sdint4 jdn, sdint4 *y, sdint4 *m, sdint4 *d) {
  sdint4 c = jdn + 32082;
  sdint4 dd = (4 * c + 3) / 1461;
  sdint4 e = c - 1461 * dd / 4;
  sdint4 mm = (5 * e + 2) / 153;
  *d = e - (153 * mm + 2) / 5 + 1;
  *m = mm + 3 - 12 * (mm / 10);
  *y = dd - 4800 + mm / 10;
}

// Before the gap the modes with the gap follow the Julian calendar, except
// that -4712 is a common year here (it is leap in the proleptic Julian one).
TEST(KxtimeDayNumber, AgreesWithJulianCalendarBeforeTheGap) {
  ModeGuard g(0);
  // Starting on March 1 keeps the differing February of -4712 out of the walk, so a single offset
  // holds up to the gap.
  const sdint4 first = kxtime_calc_n_days_from_zero(-4712, 3, 1);
  const sdint4 last = kxtime_calc_n_days_from_zero(1582, 10, 4);
  const sdint4 offset = julian_jdn(-4712, 3, 1) - first;
  sdint4 bad = 0;
  for (sdint4 n = first; n <= last; n++) {
    sdint4 ry, rm, rd, y, m, d;
    julian_from_jdn(n + offset, &ry, &rm, &rd);
    kxtime_get_date_by_ndays_from_zero(nullptr, n, &y, &m, &d);
    if ((y != ry || m != rm || d != rd || kxtime_calc_n_days_from_zero(ry, rm, rd) != n) &&
        bad++ < 5)
      ADD_FAILURE() << "n " << n << " got " << y << "-" << m << "-" << d << " want " << ry << "-"
                    << rm << "-" << rd;
  }
  EXPECT_EQ(bad, 0);
  // The reference has a February 29 in that year and the count has not, so January 1 is one day
  // off while March 1 agrees.
  EXPECT_EQ(julian_jdn(-4712, 1, 1) + 1, kxtime_calc_n_days_from_zero(-4712, 1, 1) + offset);
  EXPECT_EQ(julian_jdn(-4712, 3, 1), kxtime_calc_n_days_from_zero(-4712, 3, 1) + offset);
}

// In mode 0 a step from the 4th lands on the 15th, and a gap day moves as if it were the 15th,
// though adding 0 leaves it as it is. From October 1, ten days are three to reach the 4th, one to
// the 15th and six more to the 21st. Leaving the range from a valid date sets 99s, but a day count
// of 5373484 or more either way is refused with the date unchanged.
TEST(KxtimeDateAdd, AcrossTheGap) {
  struct Case {
    sdint4 mode;
    sdint4 y, m, d;
    // The 64-bit type matters for the row with 1 << 40, whose low 32 bits are zero: narrowed, it
    // would pass as adding nothing.
    sdint8 days;
    sdint4 want_rc;
    sdint4 wy, wm, wd;
  } cases[] = {
      {0, 1582, 10, 4, 1, 0, 1582, 10, 15},
      {0, 1582, 10, 15, -1, 0, 1582, 10, 4},
      {0, 1582, 10, 10, 0, 0, 1582, 10, 10},
      {0, 1582, 10, 10, 1, 0, 1582, 10, 16},
      {0, 1582, 10, 10, -1, 0, 1582, 10, 4},
      {0, 1582, 10, 1, 10, 0, 1582, 10, 21},
      {0, 1582, 10, 20, -10, 0, 1582, 9, 30},
      {0, 1582, 10, 3, 1, 0, 1582, 10, 4},
      {0, 1582, 10, 16, -1, 0, 1582, 10, 15},
      {3, 1582, 10, 4, 1, 0, 1582, 10, 5},
      {3, 1582, 10, 10, 1, 0, 1582, 10, 11},
      {7, 1582, 10, 15, -1, 0, 1582, 10, 14},
      {0, 2000, 2, 28, 1, 0, 2000, 2, 29},
      {0, 1900, 2, 28, 1, 0, 1900, 3, 1},
      {0, 1999, 12, 31, 1, 0, 2000, 1, 1},
      {0, 9999, 12, 31, 1, EC_DT_OVERFLOW, 99, 99, 99},
      {0, 2000, 1, 1, 5373484, EC_DT_OVERFLOW, 2000, 1, 1},
      {0, 2000, 1, 1, -5373484, EC_DT_OVERFLOW, 2000, 1, 1},
      {0, 2000, 1, 1, (sdint8)1 << 40, EC_DT_OVERFLOW, 2000, 1, 1},
      {0, -4712, 1, 1, 5373483, 0, 9999, 12, 31},
  };
  for (const Case &c : cases) {
    ModeGuard g(c.mode);
    // The function updates the date in place, so it works on copies and the row stays intact for
    // the messages.
    sdint4 y = c.y, m = c.m, d = c.d;
    EXPECT_EQ(kxtime_date_add(nullptr, &y, &m, &d, c.days), c.want_rc)
        << c.y << "-" << c.m << "-" << c.d << " + " << c.days << " mode " << c.mode;
    EXPECT_EQ(y * 10000 + m * 100 + d, c.wy * 10000 + c.wm * 100 + c.wd)
        << c.y << "-" << c.m << "-" << c.d << " + " << c.days << " mode " << c.mode;
  }
}

// The gap does not shorten the year's numbering: 1582-10-15 is 273 + 15 = 288. A gap day gives 288
// as well in mode 0, but 273 + 10 = 283 in mode 3. The year 1500 is leap in mode 0 and common in
// mode 4, hence 61 against 60 for March 1.
TEST(KxtimeDayOfYear, GapDaysCountAsThe15th) {
  struct Case {
    sdint4 mode;
    kxtime v;
    sdint4 want;
  } cases[] = {
      {0, KT(1582, 10, 15), 288}, {0, KT(1582, 10, 10), 288}, {3, KT(1582, 10, 10), 283},
      {0, KT(2000, 3, 1), 61},    {0, KT(2001, 3, 1), 60},    {0, KT(2000, 12, 31), 366},
      {0, KT(1500, 3, 1), 61},    {4, KT(1500, 3, 1), 60},    {0, KT(2000, 1, 1), 1},
  };
  for (const Case &c : cases) {
    ModeGuard g(c.mode);
    EXPECT_EQ(kxtime_day_of_year(nullptr, c.v), c.want) << kt_str(c.v) << " mode " << c.mode;
  }
}

// Ten days are taken off only when the two dates lie on either side of the gap: 1500 to 1600 is
// 36525 - 10 = 36515. A date inside the gap keeps its own number, so October 10 minus October 4 is
// 6. Swapping the dates flips the sign.
TEST(KxtimeDiffDay, GapIsSkippedOutsideTheProlepticModes) {
  struct Case {
    sdint4 mode;
    kxtime a, b;
    sdint4 want;
  } cases[] = {
      {0, KT(1582, 10, 15), KT(1582, 10, 4), 1},  {3, KT(1582, 10, 15), KT(1582, 10, 4), 11},
      {0, KT(1582, 10, 4), KT(1582, 10, 15), -1}, {7, KT(1582, 10, 4), KT(1582, 10, 15), -11},
      {0, KT(2000, 3, 1), KT(2000, 2, 1), 29},    {0, KT(1582, 10, 10), KT(1582, 10, 4), 6},
      {0, KT(1600, 1, 1), KT(1500, 1, 1), 36515}, {0, KT(2000, 1, 1), KT(2000, 1, 1), 0},
  };
  for (const Case &c : cases) {
    ModeGuard g(c.mode);
    EXPECT_EQ(kxtime_diff_day_without_glgl_adjust(nullptr, c.a, c.b), c.want)
        << kt_str(c.a) << " - " << kt_str(c.b) << " mode " << c.mode;
  }
}

}  // namespace
