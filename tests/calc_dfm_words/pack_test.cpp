// Packed-form field routines: bits, getters and setters against the fast
// codecs, validation, days and seconds between values, text, the clock and
// the numbered style formats.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "calc/kxtime.h"
#include "calc/kxtime_pack.h"
#include "tests/calc_time/time_support.h"

namespace {

// A zeroed buffer with the length of the nanosecond form, wrapped in a struct so that it can be
// returned by value. The microsecond routines use the same buffer.
struct Dt {
  udbyte b[KXDT2_LEN] = {};
};

// Builds the microsecond form; us counts microseconds, unlike the nanoseconds that kxdt2_encode
// takes.
Dt dt(sdint4 y, sdint4 mo, sdint4 d, sdint4 h = 0, sdint4 mi = 0, sdint4 s = 0, sdint4 us = 0) {
  Dt r;
  kxdt_encode(nullptr, r.b, y, mo, d, h, mi, s, us);
  return r;
}

TEST(Pack, Bits) {
  // Each part in a heap block of its own size: a read past it is caught.
  std::unique_ptr<udbyte[]> t(new udbyte[5]{0x77, 0xDF, 0x7F, 0x84, 0x1E});
  // Fields run from the lowest bit up: hour 5 bits, minute 6, second 6, then 20 bits of
  // microseconds from bit 17. Here the hour is 0x77 & 31 = 23, and the fraction is 63 + 132 * 128
  // + 30 * 32768 = 999999.
  EXPECT_EQ(kxdt_getbit(t.get(), 17, 20), 999999u);
  EXPECT_EQ(kx_time_get_hour(t.get()), 23);
  EXPECT_EQ(kx_time_get_min(t.get()), 59);
  EXPECT_EQ(kx_time_get_sec(t.get()), 59);
  kxdt_setbit(t.get(), 0, 5, 5);
  EXPECT_EQ(kx_time_get_hour(t.get()), 5);
  EXPECT_EQ(kx_time_get_min(t.get()), 59);
  EXPECT_EQ(kx_time_get_sec(t.get()), 59);
  EXPECT_EQ(kx_time_get_msec(t.get()), 999999);
  // Only the low bits of the value land; the neighbours keep theirs.
  kxdt_setbit(t.get(), 5, 6, 0xFFFFFFC0u | 7);
  EXPECT_EQ(kx_time_get_min(t.get()), 7);
  EXPECT_EQ(kx_time_get_hour(t.get()), 5);
  EXPECT_EQ(kx_time_get_sec(t.get()), 59);
  std::unique_ptr<udbyte[]> one(new udbyte[1]{0xA5});
  EXPECT_EQ(kxdt_getbit(one.get(), 0, 8), 0xA5u);
  // 0xA5 is 10100101 in binary; dropping the three lowest bits leaves 10100, whose low three bits
  // are 100, so 4.
  EXPECT_EQ(kxdt_getbit(one.get(), 3, 3), 4u);
  std::unique_ptr<udbyte[]> four(new udbyte[4]{0xFF, 0xFF, 0xFF, 0xFF});
  // 32 bits is the widest read allowed. A width of 0 or 33 gives 0 instead of a partial value.
  EXPECT_EQ(kxdt_getbit(four.get(), 0, 32), 0xFFFFFFFFu);
  EXPECT_EQ(kxdt_getbit(four.get(), 0, 0), 0u);
  EXPECT_EQ(kxdt_getbit(four.get(), 0, 33), 0u);
}

TEST(Pack, FieldsAgreeWithTheFastCodecs) {
  struct Case {
    sdint4 y, mo, d, h, mi, s, ns;
  } cases[] = {{2024, 2, 29, 10, 5, 3, 120000000},
               {-44, 3, 15, 23, 59, 59, 999999000},
               {9999, 12, 31, 0, 0, 0, 0},
               {-4712, 1, 1, 12, 30, 0, 1000},
               {1, 1, 1, 1, 1, 1, 0}};
  for (const Case &c : cases) {
    kxtime v = KT(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ns);
    udbyte fast[KXDT_LEN], mine[KXDT_LEN];
    kxdt_encode_fast(v, fast);
    // This form stores microseconds, so the nanoseconds are divided by 1000. Every case has a
    // multiple of 1000, which is why the bytes can match those of the fast codec exactly.
    kxdt_encode(nullptr, mine, c.y, c.mo, c.d, c.h, c.mi, c.s, c.ns / 1000);
    EXPECT_EQ(0, memcmp(fast, mine, KXDT_LEN)) << c.y;
    EXPECT_EQ(kxdt_get_year(nullptr, fast), c.y);
    EXPECT_EQ(kxdt_get_month(nullptr, fast), c.mo);
    EXPECT_EQ(kxdt_get_day(nullptr, fast), c.d);
    EXPECT_EQ(kxdt_get_hour(nullptr, fast), c.h);
    EXPECT_EQ(kxdt_get_min(nullptr, fast), c.mi);
    EXPECT_EQ(kxdt_get_sec(nullptr, fast), c.s);
    EXPECT_EQ(kxdt_get_msec(nullptr, fast), c.ns / 1000);

    udbyte fast2[KXDT2_LEN], mine2[KXDT2_LEN];
    kxdt2_encode_fast(v, fast2);
    // The same values in the longer form, which takes the nanoseconds undivided.
    kxdt2_encode(nullptr, mine2, c.y, c.mo, c.d, c.h, c.mi, c.s, c.ns);
    EXPECT_EQ(0, memcmp(fast2, mine2, KXDT2_LEN)) << c.y;
    sdint4 y, mo, d, h, mi, s, ns;
    kxdt2_decode(nullptr, fast2, &y, &mo, &d, &h, &mi, &s, &ns);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(ns, c.ns);
    EXPECT_EQ(kxdt2_get_msec(nullptr, fast2), c.ns);
    EXPECT_EQ(kxdt2_get_hour(nullptr, fast2), c.h);

    udbyte date[KX_DATE_LEN], fdate[KX_DATE_LEN];
    kxdt_date_encode(date, c.y, c.mo, c.d);
    kxdt_date_encode_fast(v, fdate);
    EXPECT_EQ(0, memcmp(date, fdate, KX_DATE_LEN));
  }
}

TEST(Pack, YearSetterCoversTheMonthsLowBit) {
  // A negative year sets bit 15, the month's lowest bit; setting the month
  // afterwards puts it right, which is why values are built in field order.
  udbyte d[KX_DATE_LEN] = {};
  // Month 2 has its lowest bit clear, so the bit set by the negative year shows up as month 3.
  kx_date_set_month(d, 2);
  kx_date_set_year(d, -44);
  EXPECT_EQ(kx_date_get_month(d), 3);
  kx_date_set_month(d, 2);
  EXPECT_EQ(kx_date_get_month(d), 2);
  EXPECT_EQ(kx_date_get_year(d), -44);
  EXPECT_EQ(kxdt_get_date_from_datetime(d), d);
  // Both getters return pointers into the caller's buffer, not copies: the date takes the first
  // three bytes and the time starts right after it.
  EXPECT_EQ(kxdt_get_time_from_datetime(d), d + 3);
}

TEST(Pack, Validation) {
  // An all-zero value passes as a whole although month 0 and day 0 are refused in any other date.
  // The last row of the table shows that the zero date does not excuse an hour of 24.
  udbyte zero[KXDT2_LEN] = {};
  EXPECT_EQ(kxdt_date_validate(nullptr, zero), 0);
  EXPECT_EQ(kxdt_datetime_validate(nullptr, zero), 0);
  struct Case {
    sdint4 y, mo, d, h, mi, s, f, ns_flag, want;
  } cases[] = {
      {2001, 2, 29, 0, 0, 0, 0, 0, -6123},    {2000, 2, 29, 0, 0, 0, 0, 0, 0},
      {1900, 2, 29, 0, 0, 0, 0, 0, -6123},    {2024, 4, 31, 0, 0, 0, 0, 0, -6123},
      {2024, 13, 1, 0, 0, 0, 0, 0, -6123},    {2024, 0, 1, 0, 0, 0, 0, 0, -6123},
      {2024, 1, 0, 0, 0, 0, 0, 0, -6123},     {-4713, 1, 1, 0, 0, 0, 0, 0, -6123},
      {-4712, 1, 1, 0, 0, 0, 0, 0, 0},        {9999, 12, 31, 23, 59, 59, 999999, 0, 0},
      {2024, 1, 1, 24, 0, 0, 0, 0, -6123},    {2024, 1, 1, 0, 60, 0, 0, 0, -6123},
      {2024, 1, 1, 0, 0, 60, 0, 0, -6123},    {2024, 1, 1, 0, 0, 0, 1000000, 0, -6123},
      {2024, 1, 1, 0, 0, 0, 999999999, 1, 0}, {2024, 1, 1, 0, 0, 0, 1000000000, 1, -6123},
      {0, 0, 0, 24, 0, 0, 0, 0, -6123},
  };
  for (const Case &c : cases) {
    udbyte b[KXDT2_LEN];
    // ns_flag sets the unit of the fraction and must be the same for encoding and validating:
    // 1000000 is out of range as microseconds, while 999999999 is the largest value allowed as
    // nanoseconds.
    kxdt_encode_low(nullptr, b, c.ns_flag, c.y, c.mo, c.d, c.h, c.mi, c.s, c.f);
    EXPECT_EQ(kxdt_datetime_validate_low(nullptr, b, c.ns_flag), c.want)
        << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s << "."
        << c.f;
  }
  // One byte longer than the microsecond time part, because the nanosecond fraction needs more
  // bits.
  udbyte t[KX_TIME_LEN + 1] = {};  // a nanosecond time part
  kx_time_set_msec_low(t, 999999999, 1);
  EXPECT_EQ(kxdt2_time_validate(t), 0);
  // 0xFFFFF is 1048575, which fits the 20 bits but lies above 999999, so the setter stores it and
  // only validation refuses it.
  kx_time_set_msec(t, 0xFFFFF);  // the widest microsecond field
  EXPECT_EQ(kxdt_time_validate(t), -6123);
}

TEST(Pack, DateTextRefusesInvalidValues) {
  char text[KXDT_CHAR_BUF_LEN];
  // The filler shows whether a refused value wrote anything: these routines return 0 and leave the
  // text alone, and return 1 once they have written it.
  memset(text, 'x', sizeof text);
  udbyte d[KX_DATE_LEN];
  kxdt_date_encode(d, 2001, 2, 29);
  EXPECT_EQ(kx_date_to_char(nullptr, d, text), 0);
  EXPECT_EQ(text[0], 'x');
  kxdt_date_encode(d, -44, 3, 15);
  EXPECT_EQ(kx_date_to_char(nullptr, d, text), 1);
  // The year is written without padding to four digits, while month and day have two.
  EXPECT_STREQ(text, "-44-03-15");
  udbyte t[KX_TIME_LEN] = {};
  kx_time_set_hour(t, 25);
  memset(text, 'x', sizeof text);
  EXPECT_EQ(kx_time_to_char(t, text), 0);
  EXPECT_EQ(text[0], 'x');
  kx_time_set_hour(t, 7);
  kx_time_set_msec(t, 500);
  EXPECT_EQ(kx_time_to_char(t, text), 1);
  // 500 microseconds is .000500; trailing zeros are dropped but leading ones must stay. With a
  // zero fraction the point goes as well.
  EXPECT_STREQ(text, "07:00:00.0005");
  kx_time_set_msec(t, 0);
  EXPECT_EQ(kx_time_to_char(t, text), 1);
  EXPECT_STREQ(text, "07:00:00");
}

TEST(Pack, DateTimeText) {
  char text[KXDT_CHAR_BUF_LEN];
  Dt a = dt(2024, 2, 29, 10, 5, 3, 120000);
  EXPECT_EQ(kxdt_to_char(nullptr, a.b, text, 0), 1);
  EXPECT_STREQ(text, "2024-02-29 10:05:03.12");
  a = dt(2024, 2, 29, 10, 5, 3, 0);
  kxdt_to_char(nullptr, a.b, text, 0);
  EXPECT_STREQ(text, "2024-02-29 10:05:03");
  a = dt(2024, 2, 29, 10, 5, 3, 100000);
  kxdt_to_char(nullptr, a.b, text, 0);
  EXPECT_STREQ(text, "2024-02-29 10:05:03.1");
  udbyte b2[KXDT2_LEN];
  kxdt2_encode(nullptr, b2, 2024, 2, 29, 10, 5, 3, 1);
  kxdt2_to_char(nullptr, b2, text, 0);
  EXPECT_STREQ(text, "2024-02-29 10:05:03.000000001");
  // Every bit set: the widest text any damaged value can give fits.
  udbyte ff[KXDT2_LEN];
  memset(ff, 0xFF, sizeof ff);
  kxdt2_to_char(nullptr, ff, text, 0);
  // strlen must stay below the buffer size, not equal to it, so that the terminator fits too.
  EXPECT_LT(strlen(text), sizeof text);
  kxdt_to_char(nullptr, ff, text, 0);
  EXPECT_LT(strlen(text), sizeof text);
}

TEST(Pack, DaysBetween) {
  udbyte d[KX_DATE_LEN], e[KX_DATE_LEN];
  kxdt_date_encode(d, 2000, 2, 29);
  // Days count from 0 on 1 January, so 29 February is 31 + 28 = 59. A date before the given year
  // counts backwards, and 1 January 2001 is 366 because 2000 is a leap year.
  EXPECT_EQ(kx_date_n_days_from_year(nullptr, d, 2000), 59);
  kxdt_date_encode(d, 2000, 3, 1);
  EXPECT_EQ(kx_date_n_days_from_year(nullptr, d, 2000), 60);
  kxdt_date_encode(d, 2000, 1, 1);
  EXPECT_EQ(kx_date_n_days_from_year(nullptr, d, 2000), 0);
  kxdt_date_encode(d, 1999, 12, 31);
  EXPECT_EQ(kx_date_n_days_from_year(nullptr, d, 2000), -1);
  kxdt_date_encode(d, 2001, 1, 1);
  EXPECT_EQ(kx_date_n_days_from_year(nullptr, d, 2000), 366);
  kxdt_date_encode(d, 2000, 3, 1);
  kxdt_date_encode(e, 2000, 2, 29);
  EXPECT_EQ(kx_date_diff_day(nullptr, d, e), 1);
  EXPECT_EQ(kx_date_diff_day(nullptr, e, d), -1);
  kxdt_date_encode(d, 2024, 3, 5);
  kxdt_date_encode(e, 1970, 1, 1);
  // 54 years of 365 days and 13 leap days make 19723 days up to 1 January 2024; 31 + 29 + 4 more
  // reach 5 March.
  EXPECT_EQ(kx_date_diff_day(nullptr, d, e), 19787);
}

TEST(Pack, SecondsBetweenSaturate) {
  Dt a = dt(2000, 1, 2), b = dt(2000, 1, 1, 23, 59, 59);
  // One day apart but only one second: 86400 for the day less the 86399 seconds already gone in
  // the earlier value.
  EXPECT_EQ(kxdt_diff_sec(nullptr, a.b, b.b), 1);
  EXPECT_EQ(kxdt_diff_sec(nullptr, b.b, a.b), -1);
  // 24,856 days apart is past the int32 range; 24,855 days is not.
  Dt lo = dt(2000, 1, 1), hi = dt(2068, 1, 19);
  ASSERT_EQ(kxdt_diff_day(nullptr, hi.b, lo.b), 24855);
  // 24855 * 86400 is 2147472000, which is 11647 below the int32 maximum, so it is returned
  // exactly.
  EXPECT_EQ(kxdt_diff_sec(nullptr, hi.b, lo.b), 24855 * 86400);
  hi = dt(2068, 1, 20);
  ASSERT_EQ(kxdt_diff_day(nullptr, hi.b, lo.b), 24856);
  EXPECT_EQ(kxdt_diff_sec(nullptr, hi.b, lo.b), 2147483647);
  // With the arguments swapped the result stops at the int32 minimum instead of wrapping round to
  // a positive number.
  EXPECT_EQ(kxdt_diff_sec(nullptr, lo.b, hi.b), (sdint4)-2147483648LL);
  // 24,855 days and the time of day push past the limit.
  hi = dt(2068, 1, 19, 23, 59, 59);
  // The day part alone still fits, but the 86399 seconds of the time bring the sum to 2147558399,
  // so the limit has to be applied after both are added.
  EXPECT_EQ(kxdt_diff_sec(nullptr, hi.b, lo.b), 2147483647);
  Dt l2 = dt(2000, 1, 1), h2 = dt(2068, 1, 19, 23, 59, 59);
  EXPECT_EQ(kxdt_diff_sec(nullptr, l2.b, h2.b), (sdint4)-2147483648LL);
}

TEST(Pack, Compare) {
  Dt a = dt(2024, 3, 5, 10, 0, 0, 1), b = dt(2024, 3, 5, 10, 0, 0, 2), c = dt(2023, 12, 31, 23);
  EXPECT_EQ(kxdt_cmp(nullptr, a.b, b.b), -1);
  EXPECT_EQ(kxdt_cmp(nullptr, b.b, a.b), 1);
  EXPECT_EQ(kxdt_cmp(nullptr, a.b, a.b), 0);
  // c has the later hour but the earlier date, so the date must decide before the time is looked
  // at. The time-only comparison below gives the same two values the other way round.
  EXPECT_EQ(kxdt_cmp(nullptr, c.b, a.b), -1);
  EXPECT_EQ(kxdt_date_cmp(nullptr, a.b, b.b), 0);
  EXPECT_EQ(kxdt_time_cmp(a.b + 3, c.b + 3), -1);
  udbyte x[KXDT2_LEN], y[KXDT2_LEN];
  kxdt2_encode(nullptr, x, 2024, 1, 1, 0, 0, 0, 999999999);
  kxdt2_encode(nullptr, y, 2024, 1, 1, 0, 0, 0, 999999998);
  // The values differ by one nanosecond, which a comparison cut to microseconds would miss.
  EXPECT_EQ(kxdt2_time_cmp(x + 3, y + 3), 1);
  EXPECT_EQ(kx_time_nsecs_from_midnight(c.b + 3), 23 * 3600);
  // The result is signed, first less second: 10:00 less 23:00 is -13 hours, and the microsecond in
  // a does not count.
  EXPECT_EQ(kx_time_diff_sec(a.b + 3, c.b + 3), -13 * 3600);
}

TEST(Pack, DayOfWeek) {
  // Sunday is 0, so 31 December 2000 gives 0 and the Monday after it gives 1.
  struct Case {
    sdint4 y, m, d, want;
  } cases[] = {{2001, 1, 1, 1}, {2000, 1, 1, 6}, {2024, 2, 29, 4},
               {2024, 3, 5, 2}, {1970, 1, 1, 4}, {2000, 12, 31, 0}};
  for (const Case &c : cases) {
    Dt v = dt(c.y, c.m, c.d);
    EXPECT_EQ(kx_date_day_of_week(nullptr, v.b), c.want) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(kxdt_day_of_week(nullptr, v.b), c.want);
  }
}

TEST(Pack, MicroTimes) {
  sdint8 s;
  sdint4 us;
  // Seconds sit above the low 20 bits and microseconds fill them. 20 bits reach 1048575, so 999999
  // fits without touching the seconds.
  kx_time_with_micro_split(((sdint8)5 << 20) | 7, &s, &us);
  EXPECT_EQ(s, 5);
  EXPECT_EQ(us, 7);
  sdint8 now = kx_get_time_with_micro();
  kx_time_with_micro_split(now, &s, &us);
  // 1700000000 is a moment in November 2023, so this lower bound shows that the upper part counts
  // seconds since 1970.
  EXPECT_GT(s, 1700000000);
  EXPECT_LT(us, 1000000);
  sdint4 ms = kx_get_millisec();
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 1000);
}

TEST(Pack, ClockRoundTripInLocalTime) {
  for (const char *tz : {"UTC0", "Europe/Berlin", "America/New_York"}) {
    TzGuard g(tz);
    SCOPED_TRACE(tz);
    // A summer instant: the zone is on daylight saving time.
    sdint8 t = 1719835200;  // 2024-07-01 12:00:00 UTC
    udbyte b[KXDT_LEN];
    kxdt_from_time_ex(nullptr, t, 250, b);
    EXPECT_EQ(kxdt_get_msec(nullptr, b), 250);
    // The packed value holds local time, so going back to the same instant needs the daylight
    // saving offset on the way out and on the way in.
    EXPECT_EQ(kxdt_to_time(nullptr, b), t);
    char text[KXDT_CHAR_BUF_LEN];
    sdint8 packed = (t << 20) | 250;
    EXPECT_EQ(time_to_char(nullptr, packed, text), 1);
    sdint8 back = 0;
    EXPECT_EQ(char_to_time(nullptr, text, &back), 0) << text;
    // The text carries no zone. It gives the same instant only because it is written and read
    // under the same guard.
    EXPECT_EQ(back, packed) << text;
  }
  // A fixed zone of UTC lets the text be compared with a literal.
  TzGuard g("UTC0");
  char text[KXDT_CHAR_BUF_LEN];
  time_to_char(nullptr, ((sdint8)1719835200 << 20) | 120000, text);
  EXPECT_STREQ(text, "2024-07-01 12:00:00.12");
  kxdt now = kxdt_now(nullptr);
  EXPECT_EQ(kxdt_datetime_validate(nullptr, now.b), 0);
  // kxdt_now leaves the fraction at zero. kxdt_now_ex below is only checked for being valid, as
  // its fraction depends on the clock.
  EXPECT_EQ(kxdt_get_msec(nullptr, now.b), 0);
  now = kxdt_now_ex(nullptr);
  EXPECT_EQ(kxdt_datetime_validate(nullptr, now.b), 0);
}

TEST(Pack, FromText) {
  udbyte b[KXDT_LEN];
  memset(b, 0xAB, sizeof b);
  EXPECT_EQ(kxdt_from_char(nullptr, "2024-03-05 10:20:30.5", b), 0);
  char text[KXDT_CHAR_BUF_LEN];
  kxdt_to_char(nullptr, b, text, 0);
  EXPECT_STREQ(text, "2024-03-05 10:20:30.5");
  udbyte untouched[KXDT_LEN];
  memset(untouched, 0xAB, sizeof untouched);
  memcpy(b, untouched, sizeof b);
  // A refused text gives a negative code and leaves the buffer byte for byte as it was.
  EXPECT_LT(kxdt_from_char(nullptr, "2024-13-45", b), 0);
  EXPECT_EQ(0, memcmp(b, untouched, sizeof b));
  // Blank text gives 109, a positive code, and writes nothing either. A caller that tests only for
  // negative codes would go on with a buffer that was never filled.
  EXPECT_EQ(kxdt_from_char(nullptr, "   ", b), 109);
  EXPECT_EQ(0, memcmp(b, untouched, sizeof b));
  sdint8 t = 77;
  EXPECT_LT(char_to_time(nullptr, "not a date", &t), 0);
  // The old value survives a failed read, so a caller's default stays in place.
  EXPECT_EQ(t, 77);
}

TEST(Pack, StyleFormats) {
  // Numbers inside the range without a format, such as 15, and numbers outside it give the same
  // null pointer, so callers need a null check even for styles from 0 to 131.
  EXPECT_EQ(kxdt_fmt_str_by_style(15, 0), nullptr);
  EXPECT_EQ(kxdt_fmt_str_by_style(132, 0), nullptr);
  EXPECT_EQ(kxdt_fmt_str_by_style(-1, 0), nullptr);
  // The second argument 3 adds the zone elements to this date and time format, where 0 leaves them
  // out.
  EXPECT_STREQ(kxdt_fmt_str_by_style(120, 3), "yyyy-mm-dd hh24:mi:ss TZH:TZM");
  EXPECT_STREQ(kxdt_fmt_str_by_style(120, 0), "yyyy-mm-dd hh24:mi:ss");
  EXPECT_STREQ(kxdt_fmt_str_by_style(0, 1), "mon dd yyyy hh:mi AM");
  EXPECT_STREQ(kxdt_fmt_str_by_style(100, 3), "mon dd yyyy hh:mi AM TZH:TZM");
  // A style with a date only gets no zone elements, even with 3.
  EXPECT_STREQ(kxdt_fmt_str_by_style(1, 3), "mm/dd/yy");
  EXPECT_STREQ(kxdt_fmt_str_by_style(107, 0), "Mon dd, yyyy");
  EXPECT_STREQ(kxdt_fmt_str_by_style(126, 0), "yyyy-mm-dd\"T\"hh24:mi:ss.fftzh:tzm");
  EXPECT_STREQ(kxdt_fmt_str_by_style(126, 3), "yyyy-mm-dd\"T\"hh24:mi:ss.ff\"tzh:tzm\"");
  EXPECT_STREQ(kxdt_fmt_str_by_style(127, 3), "yyyy-mm-dd\"T\"hh24:mi:ss.ff\"Z\"");
  EXPECT_STREQ(kxdt_fmt_str_by_style(131, 3), "dd/mm/yyyy hh:mi:ss.ms AM TZH:TZM");
  // Every style from 0 to 131 has a format or none, never a wrong kind.
  sdint4 with = 0;
  for (sdint4 s = 0; s <= 131; ++s) {
    const char *p = kxdt_fmt_str_by_style(s, 0), *z = kxdt_fmt_str_by_style(s, 3);
    // The second argument may change a format's text but not whether the style has one.
    EXPECT_EQ(p == nullptr, z == nullptr) << s;
    if (p) ++with;
  }
  // The total pins the table's size: adding or removing a style means changing this number too.
  EXPECT_EQ(with, 42);
}

}  // namespace
