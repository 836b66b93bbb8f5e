/*
 * Tests the 13-byte date-time value itself: its layout, the range checks on its fields, encoding
 * from separate numbers, setters, reset and rounding, and the ten days left out in October 1582.
 * Leap years and that gap depend on the compatible mode, so such tests set it with a ModeGuard
 * before calling functions that get nullptr in place of a mode. Checks run from the year down to
 * the zone and report the first bad field, and a failed kxtime_encode or setter must leave the
 * value as it was. KT builds the wanted values, and kt_str turns values into text for comparison.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "err/kxerr.h"
#include "time_support.h"

namespace {

TEST(KxtimeLayout, ThirteenBytesWithSplitFraction) {
  static_assert(sizeof(kxtime) == 13, "13-byte value");
  // The year takes bytes 0 and 1, then month, day, hour, minute and second one byte each. The low
  // three bytes of the fraction follow as 78 56 34, then the zone, where -330 is 0xFEB6, and the
  // top byte 12 of the fraction comes last. kxtime_get_msec has to join the two parts.
  kxtime v = KT(2024, 2, 29, 23, 59, 58, 0x12345678, -330);
  const udbyte *b = (const udbyte *)&v;
  const udbyte want[13] = {0xE8, 0x07, 2, 29, 23, 59, 58, 0x78, 0x56, 0x34, 0xB6, 0xFE, 0x12};
  EXPECT_EQ(memcmp(b, want, 13), 0);
  EXPECT_EQ(kxtime_get_msec(v), 0x12345678u);
}

TEST(KxtimeLeap, ByCompatibleMode) {
  struct Case {
    // Years such as 1500, divisible by 100 but not by 400, are leap years only in the modes that
    // use the Julian rule before 1582; 1900 is a common year in each column. Year 0 alone parts
    // mode 4 from modes 3 and 7. -4712 divides by 4 and is still expected to be a common year.
    sdint4 year;
    bool leap_julian_modes;  // modes 0, 1, 2, 5, 6, 8
    bool leap_mode_3_7;
    bool leap_mode_4;
  } cases[] = {
      {2000, true, true, true},   {1900, false, false, false},  {1500, true, false, false},
      {1600, true, true, true},   {1582, false, false, false},  {1580, true, true, true},
      {0, true, true, false},     {-4712, false, false, false}, {-4, true, true, true},
      {-100, true, false, false}, {2023, false, false, false},  {100, true, false, false},
  };
  for (const Case &c : cases) {
    for (sdint4 mode : kAllModes) {
      ModeGuard g(mode);
      bool want = mode == 4 ? c.leap_mode_4
                            : (mode_is_proleptic(mode) ? c.leap_mode_3_7 : c.leap_julian_modes);
      EXPECT_EQ(kxtime_is_leap_year(nullptr, c.year), want ? 1 : 0) << c.year << " mode " << mode;
      // The mode is an argument here and in dfm_day_check_by_month, while the calls with nullptr
      // depend on the guard. All five must agree about 29 February.
      EXPECT_EQ(kxtime_get_february_days_by_year(mode, c.year), want ? 29 : 28);
      EXPECT_EQ(kxtime_month_end_day(nullptr, c.year, 2), want ? 29 : 28);
      EXPECT_EQ(kxtime_date_validate(nullptr, c.year, 2, 29), want ? 0 : EC_DT_DAY)
          << c.year << " mode " << mode;
      EXPECT_EQ(dfm_day_check_by_month(mode, c.year, 2, 29), want ? 0 : EC_DT_PARAM_CHECK);
    }
  }
}

TEST(KxtimeValidate, FieldCodesInOrder) {
  struct Case {
    sdint4 y, mo, d, h, mi, s, ns, tz;
    // Years run from -4712 to 9999 and zones from -779 to 840, with 1000 for no zone. The last
    // three rows break several fields at once, so the code returned shows which check comes first.
    sdint4 want;
  } cases[] = {
      {-4713, 1, 1, 0, 0, 0, 0, 1000, EC_DT_YEAR},
      {10000, 1, 1, 0, 0, 0, 0, 1000, EC_DT_YEAR},
      {0, 1, 1, 0, 0, 0, 0, 1000, 0},
      {-4712, 1, 1, 0, 0, 0, 0, 1000, 0},
      {9999, 12, 31, 23, 59, 59, 999999999, 1000, 0},
      {2000, 13, 1, 0, 0, 0, 0, 1000, EC_DT_MONTH},
      {2000, 0, 1, 0, 0, 0, 0, 1000, EC_DT_MONTH},
      {2000, 4, 31, 0, 0, 0, 0, 1000, EC_DT_DAY},
      {2000, 4, 0, 0, 0, 0, 0, 1000, EC_DT_DAY},
      {2000, 4, 1, 24, 0, 0, 0, 1000, EC_DT_HOUR},
      {2000, 4, 1, -1, 0, 0, 0, 1000, EC_DT_HOUR},
      {2000, 4, 1, 0, 60, 0, 0, 1000, EC_DT_MINUTE},
      {2000, 4, 1, 0, 0, 60, 0, 1000, EC_DT_SECOND},
      {2000, 4, 1, 0, 0, 0, 1000000000, 1000, EC_DT_MSEC},
      {2000, 4, 1, 0, 0, 0, -1, 1000, EC_DT_MSEC},
      {2000, 4, 1, 0, 0, 0, 0, 841, EC_DT_TZ},
      {2000, 4, 1, 0, 0, 0, 0, -780, EC_DT_TZ},
      {2000, 4, 1, 0, 0, 0, 0, 840, 0},
      {2000, 4, 1, 0, 0, 0, 0, -779, 0},
      {1582, 10, 10, 0, 0, 0, 0, 1000, 0},
      {13000, 13, 40, 30, 70, 70, -1, 5000, EC_DT_YEAR},
      {2000, 13, 40, 30, 70, 70, -1, 5000, EC_DT_MONTH},
      {2000, 1, 1, 30, 70, 70, -1, 5000, EC_DT_HOUR},
  };
  for (const Case &c : cases) {
    kxtime v;
    // Known bytes let the comparison below notice a field that was stored before a later check
    // failed.
    memset(&v, 0xAB, sizeof(v));
    kxtime before = v;
    sdint4 rc = kxtime_encode(nullptr, &v, c.y, c.mo, c.d, c.h, c.mi, c.s, c.ns, c.tz);
    EXPECT_EQ(rc, c.want) << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":"
                          << c.s;
    if (rc != 0) {
      EXPECT_EQ(memcmp(&v, &before, sizeof(v)), 0) << "output written on failure";
    } else {
      EXPECT_EQ(kt_str(v), kt_str(KT(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ns, c.tz)));
    }
  }
  EXPECT_EQ(kxtime_tz_validate(1000), 0);
  EXPECT_EQ(kxtime_tz_validate(65536 + 480), 0);  // taken as int16
  EXPECT_EQ(kxtime_datetime_validate(nullptr, KT(2000, 2, 30, 0, 0, 0, 0, 9999)), EC_DT_DAY);
  EXPECT_EQ(kxtime_datetime_validate(nullptr, KT(2000, 2, 3, 0, 0, 0, 0, 9999)),
            0);  // zone not checked
}

// The check of values from outside: each field at both ends of its range
// and one past, the days of the months, 29 February by the mode's leap
// years, and the zone only where the type has one.
TEST(KxtimeValidate, ValuesFromOutside) {
  struct Case {
    kxtime v;
    // plain is the answer for a type without a zone and zoned for one with it, so only zones 841
    // and -780 make them differ. Month 15, hour 31 and minute 63 are the largest numbers that the
    // bit fields of the record form hold, and -22768 is the year its decoder makes of 10000.
    int plain, zoned;
  } cases[] = {
      {KT(-4712, 1, 1), 1, 1},
      {KT(9999, 12, 31, 23, 59, 59, 999999999), 1, 1},
      {KT(-4713, 1, 1), 0, 0},
      {KT(10000, 1, 1), 0, 0},
      {KT(-22768, 1, 1), 0, 0},
      {KT(2024, 0, 1), 0, 0},
      {KT(2024, 13, 1), 0, 0},
      {KT(2024, 15, 6), 0, 0},
      {KT(2024, 255, 1), 0, 0},
      {KT(2024, 1, 0), 0, 0},
      {KT(2024, 1, 32), 0, 0},
      {KT(2024, 4, 31), 0, 0},
      {KT(2024, 2, 30), 0, 0},
      {KT(2024, 2, 29), 1, 1},
      {KT(2023, 2, 29), 0, 0},
      {KT(2024, 1, 1, 24), 0, 0},
      {KT(2024, 1, 1, 31, 63, 31), 0, 0},
      {KT(2024, 1, 1, 0, 60), 0, 0},
      {KT(2024, 1, 1, 0, 0, 60), 0, 0},
      {KT(2024, 1, 1, 0, 0, 0, 1000000000), 0, 0},
      {KT(1900, 1, 1, 0, 0, 0, 0, 840), 1, 1},
      {KT(1900, 1, 1, 0, 0, 0, 0, -779), 1, 1},
      {KT(1900, 1, 1, 0, 0, 0, 0, KXTIME_TZ_NONE), 1, 1},
      {KT(1900, 1, 1, 0, 0, 0, 0, 841), 1, 0},
      {KT(1900, 1, 1, 0, 0, 0, 0, -780), 1, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(kxtime_value_is_valid(&c.v, 0), c.plain) << kt_str(c.v);
    EXPECT_EQ(kxtime_value_is_valid(&c.v, 1), c.zoned) << kt_str(c.v);
  }
  kxtime big = KT(2024, 1, 1);
  // As a signed 32-bit number this fraction is -16777216, so a signed comparison with the upper
  // limit alone would let it pass.
  big.frac_hi = 0xFF;  // 4,278,190,080 nanoseconds
  EXPECT_EQ(kxtime_value_is_valid(&big, 0), 0);
  // 29 February of 1500: a leap year of the Julian modes only.
  for (sdint4 mode : kAllModes) {
    ModeGuard g(mode);
    const kxtime v = KT(1500, 2, 29);
    EXPECT_EQ(kxtime_value_is_valid(&v, 0), mode_is_proleptic(mode) ? 0 : 1) << mode;
  }
}

TEST(KxtimeValidate, MessageTextsAreTheSystemsOwn) {
  struct Case {
    // The codes are written as numbers, which ties each text to its number and not to an EC_ name.
    // The comparison is exact, down to the space that ends the hour text.
    sdint4 code;
    const char *text;
  } cases[] = {
      {-6132, "year must be between -4713 and +9999, and not be 0"},
      {-6133, "month must be between 1 and 12"},
      {-6134, "day must be between 1 and the end date of month"},
      {-6135, "hour must be between 0 .. 23 "},
      {-6136, "minute must be between 0 .. 59"},
      {-6137, "second must be between 0 .. 59"},
      {-6138, "millisecond must be between 0 .. 59"},
      {-6146, "time zone out of range"},
      {-6131, "datetime parameter check failed"},
  };
  for (const Case &c : cases) {
    char buf[KXERR_DESC_BUF_LEN];
    EXPECT_STREQ(kxerr_get_err_desc_with_langage(c.code, KXERR_LANG_EN, buf, sizeof(buf), 0),
                 c.text);
  }
}

TEST(KxtimeEncode, AllZeroDateIsToday) {
  // India is 5 hours 30 minutes ahead of UTC, so for part of each day a date taken in UTC would be
  // the wrong one.
  TzGuard tz("Asia/Kolkata");
  time_t t0 = time(nullptr);
  kxtime v;
  ASSERT_EQ(kxtime_encode(nullptr, &v, 0, 0, 0, 10, 0, 0, 0, 1000), 0);
  // The clock is read on both sides of the call and either date is accepted, so a midnight in
  // between does not fail the test.
  time_t t1 = time(nullptr);
  struct tm a, b;
  localtime_r(&t0, &a);
  localtime_r(&t1, &b);
  bool same = (v.year == a.tm_year + 1900 && v.month == a.tm_mon + 1 && v.day == a.tm_mday) ||
              (v.year == b.tm_year + 1900 && v.month == b.tm_mon + 1 && v.day == b.tm_mday);
  EXPECT_TRUE(same) << kt_str(v);
  EXPECT_EQ(v.hour, 10);
  // Only a date whose three numbers are all 0 means today. With day 5 the month 0 is an error, and
  // with month 1 the day 0 is.
  EXPECT_EQ(kxtime_encode(nullptr, &v, 0, 0, 5, 10, 0, 0, 0, 1000), EC_DT_MONTH);
  EXPECT_EQ(kxtime_encode(nullptr, &v, 0, 1, 0, 10, 0, 0, 0, 1000), EC_DT_DAY);
  kxtime d;
  ASSERT_EQ(kxtime_encode_with_dtype(nullptr, &d, 0, 0, 0, 5, 6, 7, 8, 480, DT_TYPE_DATE), 0);
  EXPECT_EQ(d.year, v.year);
  EXPECT_EQ(d.hour, 0);
}

TEST(KxtimeEncode, ByType) {
  // A type checks just the fields it keeps. Type 14 accepts hour 99 and zone 9999, types 15 and 22
  // accept month 13 because their date becomes 1900-01-01, and type 16 ignores the zone that 22
  // and 23 check. Days in the October 1582 gap move to the 15th in mode 0 and stay as given in
  // modes 3 and 7.
  struct Case {
    sdint4 mode;
    sdint4 type;
    sdint4 y, mo, d, h, mi, s, ns, tz;
    sdint4 want_rc;
    kxtime want;
  } cases[] = {
      {0, 16, 1582, 10, 10, 1, 2, 3, 4, 480, 0, KT(1582, 10, 15, 1, 2, 3, 4)},
      {3, 16, 1582, 10, 10, 1, 2, 3, 4, 480, 0, KT(1582, 10, 10, 1, 2, 3, 4)},
      {0, 26, 1582, 10, 14, 1, 2, 3, 4, 480, 0, KT(1582, 10, 15, 1, 2, 3, 4)},
      {0, 14, 1582, 10, 5, 99, 99, 99, -1, 9999, 0, KT(1582, 10, 15)},
      {7, 14, 1582, 10, 5, 99, 99, 99, -1, 9999, 0, KT(1582, 10, 5)},
      {0, 14, 2000, 2, 30, 0, 0, 0, 0, 0, EC_DT_DAY, {}},
      {0, 15, 2000, 13, 40, 1, 2, 3, 4, 480, 0, KT(1900, 1, 1, 1, 2, 3, 4)},
      {0, 15, 2000, 1, 1, 24, 2, 3, 4, 480, EC_DT_HOUR, {}},
      {0, 22, 2000, 13, 40, 1, 2, 3, 4, 480, 0, KT(1900, 1, 1, 1, 2, 3, 4, 480)},
      {0, 22, 2000, 1, 1, 1, 2, 3, 4, 841, EC_DT_TZ, {}},
      {0, 23, 2000, 1, 1, 1, 2, 3, 4, -779, 0, KT(2000, 1, 1, 1, 2, 3, 4, -779)},
      {0, 27, 1582, 10, 12, 1, 2, 3, 4, 60, 0, KT(1582, 10, 15, 1, 2, 3, 4, 60)},
      {0, 23, 2000, 1, 1, 1, 2, 3, 4, 900, EC_DT_TZ, {}},
      {0, 16, 2000, 1, 1, 1, 2, 3, 4, 9999, 0, KT(2000, 1, 1, 1, 2, 3, 4)},
      {0, 16, 10000, 1, 1, 1, 2, 3, 4, 0, EC_DT_YEAR, {}},
  };
  for (const Case &c : cases) {
    ModeGuard g(c.mode);
    kxtime v;
    memset(&v, 0x5A, sizeof(v));
    sdint4 rc =
        kxtime_encode_with_dtype(nullptr, &v, c.y, c.mo, c.d, c.h, c.mi, c.s, c.ns, c.tz, c.type);
    EXPECT_EQ(rc, c.want_rc) << "type " << c.type << " mode " << c.mode;
    if (rc == 0) {
      EXPECT_EQ(kt_str(v), kt_str(c.want)) << "type " << c.type << " mode " << c.mode;
    }
  }
  kxtime keep = KT(1, 2, 3);
  // For a type it does not handle the call returns 0 and writes nothing, so the result does not
  // tell a caller that the value was left unset.
  EXPECT_EQ(kxtime_encode_with_dtype(nullptr, &keep, 2000, 1, 1, 0, 0, 0, 0, 0, 20), 0);
  EXPECT_EQ(kt_str(keep), kt_str(KT(1, 2, 3)));
  kxtime gap;
  // Without a type the day in the gap is kept; the move to the 15th belongs to
  // kxtime_encode_with_dtype.
  ASSERT_EQ(kxtime_encode(nullptr, &gap, 1582, 10, 10, 0, 0, 0, 0, 1000), 0);
  EXPECT_EQ(gap.day, 10);
}

TEST(KxtimeAccessors, SettersCheckAndLeaveTheValueOnFailure) {
  kxtime v = KT(2001, 4, 5, 6, 7, 8, 9);
  // The limit comes from the month already in the value, here April with 30 days, so the month has
  // to be right before the day is set.
  EXPECT_EQ(kxtime_set_day(nullptr, &v, 31), EC_DT_DAY);
  EXPECT_EQ(v.day, 5);
  EXPECT_EQ(kxtime_set_day(nullptr, &v, 30), 0);
  EXPECT_EQ(v.day, 30);
  // Month 13 has no length, so even day 1 is refused, and with the code for the day.
  kxtime bad_month = KT(2001, 13, 5);
  EXPECT_EQ(kxtime_set_day(nullptr, &bad_month, 1), EC_DT_DAY);
  struct Case {
    // kxtime_set_day takes one more argument in front and does not fit this pointer type, so it is
    // tested apart above.
    sdint4 (*set)(kxtime *, sdint4);
    sdint4 bad, good, code;
  } cases[] = {
      {kxtime_set_year, -4713, -4712, EC_DT_YEAR},
      {kxtime_set_year, 10000, 9999, EC_DT_YEAR},
      {kxtime_set_month, 0, 1, EC_DT_MONTH},
      {kxtime_set_month, 13, 12, EC_DT_MONTH},
      {kxtime_set_hour, 24, 23, EC_DT_HOUR},
      {kxtime_set_min, 60, 59, EC_DT_MINUTE},
      {kxtime_set_sec, 60, 59, EC_DT_SECOND},
      {kxtime_set_msec, 1000000000, 999999999, EC_DT_MSEC},
      {kxtime_set_hour, -1, 0, EC_DT_HOUR},
  };
  for (const Case &c : cases) {
    kxtime w = KT(2001, 4, 5, 6, 7, 8, 9);
    kxtime before = w;
    EXPECT_EQ(c.set(&w, c.bad), c.code);
    EXPECT_EQ(memcmp(&w, &before, 13), 0);
    EXPECT_EQ(c.set(&w, c.good), 0);
  }
  kxtime w = KT(2001, 4, 5, 6, 7, 8, 9);
  kxtime_set_msec(&w, 999999999);
  EXPECT_EQ(kxtime_get_msec(w), 999999999u);
  kxtime_set_tz(&w, -330);
  EXPECT_EQ(kxtime_get_tz(w), -330);
  // Both parts carry the sign: -330 is -5 * 60 - 30.
  EXPECT_EQ(kxtime_get_zone_hour(w), -5);
  EXPECT_EQ(kxtime_get_zone_min(w), -30);
  // The fast setter makes no check, so April can get day 31.
  kxtime_set_day_fast(&w, 31);
  EXPECT_EQ(kxtime_get_day(w), 31);
  sdint4 y, mo, d, h, mi, s, ns;
  kxtime_decode_date(KT(-44, 3, 15), &y, &mo, &d);
  EXPECT_EQ(y, -44);
  kxtime_decode_time(KT(1, 1, 1, 1, 2, 3, 4), &h, &mi, &s, &ns);
  // Each field gets its own decimal place, so two swapped fields would change the sum.
  EXPECT_EQ(h * 1000 + mi * 100 + s * 10 + ns, 1234);
}

TEST(KxtimeEmpty, FillAndTest) {
  kxtime v;
  memset(&v, 0x77, sizeof(v));
  kxtime_fill_empty(nullptr, &v);
  EXPECT_EQ(kt_str(v), kt_str(KT(1900, 1, 1)));
  EXPECT_EQ(kxtime_is_empty(v), 1);
  // A value is empty only if its zone is 1000 too. The next line sets just the top byte of the
  // fraction, which a test of the low three bytes would miss.
  EXPECT_EQ(kxtime_is_empty(KT(1900, 1, 1, 0, 0, 0, 0, 480)), 0);
  EXPECT_EQ(kxtime_is_empty(KT(1900, 1, 1, 0, 0, 0, 1 << 24)), 0);
  kxtime c;
  kxtime_assign(&c, v);
  EXPECT_EQ(memcmp(&c, &v, 13), 0);
}

TEST(KxtimeReset, ByTypeAndTodayFlag) {
  struct Case {
    // today picks kxtime_reset_ex over kxtime_reset. In mode 0 both give type 15 the date
    // 1900-01-01; the loop further down gets the current date under modes 2 and 4.
    sdint4 mode, type, today;
    kxtime want;
  } cases[] = {
      {0, 14, 0, KT(2020, 5, 6, 0, 0, 0, 0, 1000)},  {0, 15, 0, KT(1900, 1, 1, 7, 8, 9, 10, 1000)},
      {0, 22, 0, KT(1900, 1, 1, 7, 8, 9, 10, 480)},  {0, 16, 0, KT(2020, 5, 6, 7, 8, 9, 10, 1000)},
      {0, 26, 0, KT(2020, 5, 6, 7, 8, 9, 10, 1000)}, {0, 23, 0, KT(2020, 5, 6, 7, 8, 9, 10, 480)},
      {0, 54, 0, KT(2020, 5, 6, 7, 8, 9, 10, 480)},  {0, 15, 1, KT(1900, 1, 1, 7, 8, 9, 10, 1000)},
  };
  for (const Case &c : cases) {
    ModeGuard g(c.mode);
    kxtime v = KT(2020, 5, 6, 7, 8, 9, 10, 480);
    if (c.today)
      kxtime_reset_ex(nullptr, &v, c.type);
    else
      kxtime_reset(nullptr, &v, c.type);
    EXPECT_EQ(kt_str(v), kt_str(c.want)) << "type " << c.type;
  }
  for (sdint4 mode : {2, 4}) {
    kxtime v = KT(2020, 5, 6, 7, 8, 9, 10, 480);
    time_t t = time(nullptr);
    struct tm now;
    localtime_r(&t, &now);
    kxtime_reset_low(mode, &v, DT_TYPE_TIME, 1);
    EXPECT_EQ(v.year, now.tm_year + 1900);
    EXPECT_EQ(v.month, now.tm_mon + 1);
    EXPECT_EQ(v.day, now.tm_mday);
    EXPECT_EQ(v.hour, 7);
    EXPECT_EQ(v.tz, 1000);
  }
}

TEST(KxtimeRound, TruncMsec) {
  // The fraction is rounded half up: at 3 digits 123500000 gives 124000000 and 123499999 gives
  // 123000000. The result can be 1000000000, a full second that is out of range for the fraction,
  // so a caller has to carry it. Nine digits or more change nothing.
  struct Case {
    udint4 ns;
    sdint4 digits;
    udint4 want;
  } cases[] = {
      {999999999, 8, 1000000000}, {123499999, 3, 123000000},  {123500000, 3, 124000000},
      {123456789, 9, 123456789},  {123456789, 12, 123456789}, {499999999, 0, 0},
      {500000000, 0, 1000000000}, {123456789, 6, 123457000},  {0, 3, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(kxtime_trunc_msec(c.ns, c.digits), c.want) << c.ns << " digits " << c.digits;
}

TEST(KxtimeRound, ByScaleWord) {
  // A carry can run through the whole value: .9996 at 3 digits turns the last second of 1999 into
  // the year 2000, and the last row goes from 4 straight to 15 October 1582. At the end of 9999
  // there is nowhere to carry to, hence EC_DT_OVERFLOW. With scale 0x2000 the fraction .9 is cut
  // and not rounded up.
  struct Case {
    kxtime in;
    sdint4 type, scale;
    sdint4 want_rc;
    kxtime want;
  } cases[] = {
      {KT(1999, 12, 31, 23, 59, 59, 999600000), 54, 3, 0, KT(2000, 1, 1, 0, 0, 0, 0)},
      {KT(2000, 1, 1, 10, 0, 0, 900000000), 54, 0x2000, 0, KT(2000, 1, 1, 10, 0, 0, 0)},
      {KT(2000, 1, 1, 10, 0, 0, 123456789), 54, 6, 0, KT(2000, 1, 1, 10, 0, 0, 123457000)},
      {KT(2000, 1, 1, 10, 0, 0, 123456789, 480), 23, 0x1003, 0,
       KT(2000, 1, 1, 10, 0, 0, 123000000, 480)},
      {KT(2000, 1, 1, 10, 0, 0, 123456789, 480), 16, 3, 0, KT(2000, 1, 1, 10, 0, 0, 123000000)},
      {KT(9999, 12, 31, 23, 59, 59, 999999999), 54, 3, EC_DT_OVERFLOW, {}},
      {KT(1582, 10, 4, 23, 59, 59, 999999999), 16, 0, 0, KT(1582, 10, 15, 0, 0, 0, 0)},
  };
  for (const Case &c : cases) {
    kxtime out;
    sdint4 rc = c.type == 54 ? kxtime_round_by_prec(nullptr, c.in, c.scale, &out)
                             : kxtime_round_by_dtype_prec(nullptr, c.in, c.type, c.scale, &out);
    EXPECT_EQ(rc, c.want_rc) << kt_str(c.in);
    if (rc == 0) {
      EXPECT_EQ(kt_str(out), kt_str(c.want)) << kt_str(c.in);
    }
  }
}

TEST(KxtimeGap, CompareAndAdjust) {
  struct Case {
    // cmp is -1 up to 4 October 1582, 0 for the ten days from 5 to 14, and 1 from the 15th.
    sdint4 y, m, d, cmp;
  } cases[] = {
      {1581, 12, 31, -1}, {1582, 9, 30, -1}, {1582, 10, 4, -1}, {1582, 10, 5, 0},
      {1582, 10, 14, 0},  {1582, 10, 15, 1}, {1582, 11, 1, 1},  {1583, 1, 1, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(kxtime_cmp_with_glgl(c.y, c.m, c.d), c.cmp);
    for (sdint4 mode : kAllModes) {
      sdint4 d = c.d;
      // The day goes in and out through d. A day in the gap is moved only if the mode is not
      // proleptic; otherwise the call returns 0 and d keeps its value.
      sdint4 moved = kxtime_glgl_adjust_day(mode, c.y, c.m, &d);
      bool want = c.cmp == 0 && !mode_is_proleptic(mode);
      EXPECT_EQ(moved, want ? 1 : 0);
      EXPECT_EQ(d, want ? 15 : c.d);
    }
  }
}

}  // namespace
