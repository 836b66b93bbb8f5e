// Digit dates, Unix time, day numbers, sequence numbers, the older
// date-time form and year-month intervals with a fraction of a month.
#include "calc/kxtime_unix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "calc/kxtime_week.h"
#include "err/kxerr.h"
#include "tests/support/temp.h"
#include "time_support.h"

namespace {

kxtime D(int y, int m, int d, int hh = 0, int mi = 0, int ss = 0, int ns = 0,
         int tz = KXTIME_TZ_NONE) {
  kxtime v;
  kxtime_encode_without_check(&v, y, m, d, hh, mi, ss, ns, tz);
  return v;
}

// The zone is left out of the text, so a test that cares about it has to check tz apart.
std::string text(const kxtime &v) {
  char b[64];
  snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%09u", v.year, v.month, v.day, v.hour,
           v.minute, v.second, kxtime_get_msec(v));
  return b;
}

xdec dec(const char *s) {
  xdec x;
  EXPECT_EQ(xdec_from_char(&x, s, (sdint4)strlen(s)), 0) << s;
  return x;
}

// The string is built from the returned length n and does not rely on a closing zero byte.
std::string str(const xdec &x) {
  char b[XDEC_TO_CHAR_MAX + 8];
  sdint4 n = 0;
  xdec_to_char2(&x, b, sizeof b - 1, &n);
  return std::string(b, (size_t)n);
}

// The last two digits are the day, the two before them the month and the rest the year. Two-digit
// years get a century: 24 becomes 2024 and 70 becomes 1970. The three-digit year 123 stays as it
// is.
TEST(DigitDates, YearsByCenturyAndTheirChecks) {
  const struct {
    sdint8 n;
    int y, m, d;
  } ok[] = {{240229, 2024, 2, 29},
            {700101, 1970, 1, 1},
            {990101, 1999, 1, 1},
            {1230101, 123, 1, 1},
            {20240315, 2024, 3, 15}};
  for (const auto &c : ok) {
    kxtime v = D(2000, 1, 1);
    ASSERT_EQ(get_ymd_by_digit(nullptr, c.n, &v), 0) << c.n;
    EXPECT_EQ(v.year, c.y);
    EXPECT_EQ(v.month, c.m);
    EXPECT_EQ(v.day, c.d);
  }
  kxtime v = D(2000, 1, 1);
  EXPECT_EQ(get_ymd_by_digit(nullptr, 241301, &v), EC_DT_MONTH);
  EXPECT_EQ(get_ymd_by_digit(nullptr, 230229, &v), EC_DT_DAY);
  // 246000 has both hour 24 and minute 60; the hour is checked first, so its code comes back.
  EXPECT_EQ(get_hms_by_digit(246000, &v), EC_DT_HOUR);
  EXPECT_EQ(get_hms_by_digit(126000, &v), EC_DT_MINUTE);
}

TEST(UnixTime, NumbersSecondsAndDecimals) {
  kxtime v;
  // Fourteen digits read as yyyymmddhhmmss, and a short number such as 240101 is a date at
  // midnight. The refused number below has 15 digits.
  ASSERT_EQ(kxtime_unix_timestamp_low(nullptr, 20240101123045LL, &v), 0);
  EXPECT_EQ(text(v), "2024-01-01 12:30:45.000000000");
  ASSERT_EQ(kxtime_unix_timestamp_low(nullptr, 240101, &v), 0);
  EXPECT_EQ(text(v), "2024-01-01 00:00:00.000000000");
  EXPECT_EQ(kxtime_unix_timestamp_low(nullptr, 100000000000000LL, &v), EC_DT_INVALID_ARG);

  sdint8 secs = 0;
  // One day is 86400 seconds, plus 1.6: a last argument of 1 rounds to 86402, and 0 cuts to 86401.
  // The expected numbers contain no zone offset.
  EXPECT_EQ(kxtime_unix_timestamp(nullptr, D(1970, 1, 2, 0, 0, 1, 600000000), &secs, 1), 0);
  EXPECT_EQ(secs, 86402) << "half a second or more rounds up";
  EXPECT_EQ(kxtime_unix_timestamp(nullptr, D(1970, 1, 2, 0, 0, 1, 600000000), &secs, 0), 0);
  EXPECT_EQ(secs, 86401);

  xdec d;
  ASSERT_EQ(kxtime_unix_timestamp_num_to_dec(nullptr, D(1970, 1, 1, 0, 0, 1, 500000000), 1, &d), 0);
  EXPECT_EQ(str(d), "1.5");

  // 480 is an offset in minutes: 86400 seconds is midnight on 2 January, which becomes 08:00.
  ASSERT_EQ(kxtime_from_unix_time(nullptr, 480, 86400, &v), 0);
  EXPECT_EQ(text(v), "1970-01-02 08:00:00.000000000");
  xdec s = dec("86400.1234567");
  ASSERT_EQ(kxtime_from_unix_time_dec_to_dt(nullptr, &s, 0, &v), 0);
  EXPECT_EQ(text(v), "1970-01-02 00:00:00.123457000") << "rounded to microseconds";
  // So many seconds would fall in the year 5138, so the limit met here is one on the seconds and
  // not the end of the calendar in 9999.
  s = dec("99999999999");
  EXPECT_EQ(kxtime_from_unix_time_dec_to_dt(nullptr, &s, 0, &v), EC_DATA_LOSE);
}

TEST(UnixTime, DayNumbersMonthEndsAndSequenceNumbers) {
  sdint8 n = -1;
  EXPECT_EQ(kxtime_to_days(nullptr, D(0, 1, 1), &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(kxtime_to_days(nullptr, D(0, 1, 2), &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(kxtime_is_month_end_day(nullptr, D(2024, 2, 29)), 1);
  EXPECT_EQ(kxtime_is_month_end_day(nullptr, D(2023, 2, 28)), 1);
  EXPECT_EQ(kxtime_is_month_end_day(nullptr, D(2024, 2, 28)), 0);
  kxtime v = D(2024, 4, 3, 10, 20, 30, 5, 60);
  ASSERT_EQ(kxtime_set_month_end_day(nullptr, &v), 0);
  EXPECT_EQ(text(v), "2024-04-30 10:20:30.000000005");
  EXPECT_EQ(v.tz, 60);

  sdint8 secs = 0;
  sdint4 ms = 0;
  // The coded number is checked only through its decoder, which must give back seconds and
  // milliseconds. The number for the present moment has no fixed value, so below it is only
  // compared with this instant in July 2018.
  kxtime_orascn_decode(kxtime_get_orascn_by_unix_msec(1531872000123LL), &secs, &ms);
  EXPECT_EQ(secs, 1531872000);
  EXPECT_EQ(ms, 123);
  kxtime_orascn_decode(kxtime_get_orascn(nullptr), &secs, &ms);
  EXPECT_GT(secs, 1531872000);
  EXPECT_LT(ms, 1000);
}

TEST(ClockTexts, NowAndFileTimes) {
  char b[32];
  // Date and time take 19 characters; a colon and three more make 23.
  EXPECT_EQ(time_now_to_str(b), 23) << b;
  EXPECT_EQ(b[19], ':');
  EXPECT_EQ(time_now_to_str_sec(b), 19) << b;
  testsupport::TempDir dir("zql_filetime");
  const std::string f = dir / "f";
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // its time is read.
  std::ofstream(f) << "x";
  kxtime v;
  ASSERT_EQ(kxtime_get_file_create_time(nullptr, f.c_str(), &v, 1), 0);
  EXPECT_GE(v.year, 2024);
  EXPECT_EQ(kxtime_get_file_create_time(nullptr, (dir / "none").c_str(), &v, 0),
            EC_DT_FILE_MISSING);
}

TEST(OlderForm, MicrosecondsBothWays) {
  kxtime v = D(2024, 5, 6, 7, 8, 9, 123456789, -300);
  kxtime_org o;
  EXPECT_EQ(kxtime_to_org_fmt(&v, &o), 12);
  sdint4 y, mo, d, h, mi, s, us, tz;
  kxtime_org_deconstruct(&o, &y, &mo, &d, &h, &mi, &s, &us, &tz);
  EXPECT_EQ(us, 123456);
  EXPECT_EQ(tz, -300);
  kxtime back;
  EXPECT_EQ(kxtime_from_org_fmt(&o, &back), 12);
  EXPECT_EQ(text(back), "2024-05-06 07:08:09.123456000");
  kxtime_org c;
  kxtime_org_construct(&c, 2024, 5, 6, 7, 8, 9, 123456, -300);
  // Comparing raw bytes requires both ways of building the form to set all 12 of them, since
  // neither variable is initialised.
  EXPECT_EQ(memcmp(&c, &o, sizeof c), 0);
  static_assert(sizeof(kxtime_org) == 12, "the older form is 12 bytes");
}

TEST(IntervalFractions, AddSubMulAndDivide) {
  const udint4 ym = IV_WORD(IV_YEAR_TO_MONTH, 2, 0), mo = IV_WORD(IV_MONTH, 2, 0);
  interval_ym out;
  xdec of;
  interval_ym a = {1, 6, ym};
  xdec zero = dec("0");
  // The product is worked out in months: 1 year 6 months is 18, and half of it is 9. What falls
  // short of a whole month goes to of, so 1 month times 1.5 gives 1 and 0.5.
  ASSERT_EQ(interval_ym_mul_with_pointpart(nullptr, &a, &zero, &out, &of, 0.5), 0);
  EXPECT_EQ(out.year, 0);
  EXPECT_EQ(out.month, 9);
  EXPECT_EQ(str(of), "0");
  interval_ym one = {0, 1, mo};
  ASSERT_EQ(interval_ym_mul_with_pointpart(nullptr, &one, &zero, &out, &of, 1.5), 0);
  EXPECT_EQ(out.month, 1);
  EXPECT_EQ(str(of), "0.5");

  xdec f5 = dec("0.5"), f7 = dec("0.7"), f2 = dec("0.2");
  // 0.5 + 0.7 is 1.2, so a month is carried: 3 months and 0.2 over. The subtraction below borrows
  // instead: 1.2 - 0.5 leaves 0 months and 0.7.
  ASSERT_EQ(interval_ym_add_with_pointpart(&one, &f5, &one, &f7, &out, &of), 0);
  EXPECT_EQ(out.month, 3);
  EXPECT_EQ(str(of), "0.2");
  interval_ym none = {0, 0, mo};
  ASSERT_EQ(interval_ym_sub_with_pointpart(&one, &f2, &none, &f5, &out, &of), 0);
  EXPECT_EQ(out.month, 0);
  EXPECT_EQ(str(of), "0.7");

  interval_dt ten = {10, 0, 0, 0, 0, IV_WORD(IV_DAY, 2, 0)};
  interval_dt three = {3, 0, 0, 0, 0, IV_WORD(IV_DAY, 2, 0)};
  interval_dt nothing = {0, 0, 0, 0, 0, IV_WORD(IV_DAY, 2, 0)};
  sdint4 q = 0;
  // The quotient drops the remainder: 10 days by 3 is 3, and 2 years by 5 months is 24 / 5, or 4.
  EXPECT_EQ(interval_dt_division(&ten, &three, &q), 0);
  EXPECT_EQ(q, 3);
  EXPECT_EQ(interval_dt_division(&ten, &nothing, &q), EC_DT_DIVIDE_ZERO);
  interval_ym y2 = {2, 0, ym}, m5 = {0, 5, mo};
  EXPECT_EQ(interval_ym_division(&y2, &m5, &q), 0);
  EXPECT_EQ(q, 4);
  EXPECT_EQ(interval_ym_division(&y2, &none, &q), EC_DT_DIVIDE_ZERO);
}

}  // namespace
