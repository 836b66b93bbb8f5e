// SQL date functions: names, EXTRACT by part and mode, LAST_DAY,
// MONTHS_BETWEEN, WEEKS_BETWEEN and the move to UTC.
#include "calc/kxtime_sqlfn.h"

#include <gtest/gtest.h>

#include <string>

#include "calc/kxtime_interval.h"
#include "err/kxerr.h"
#include "time_support.h"

namespace {

// Encodes without a check, so the caller must pass fields that form a real date.
kxtime D(int y, int m, int d, int hh = 0, int mi = 0, int ss = 0, int ns = 0,
         int tz = KXTIME_TZ_NONE) {
  kxtime v;
  kxtime_encode_without_check(&v, y, m, d, hh, mi, ss, ns, tz);
  return v;
}

// Going through a double with nine decimals lets a recurring fraction such as 1/31 be compared as
// text.
std::string dec_text(const xdec &x) {
  double d = xdec_get_double(nullptr, &x, nullptr, 0);
  char b[64];
  snprintf(b, sizeof b, "%.9f", d);
  return b;
}

TEST(SqlDates, NamesAndPlainDateText) {
  char b[16];
  sdint4 n = 0;
  kxtime_parse_dayname(nullptr, D(2024, 12, 11), b, &n);
  EXPECT_STREQ(b, "Wednesday");
  EXPECT_EQ(n, 9);
  kxtime_parse_monthname(D(2024, 5, 1), b, &n);
  EXPECT_STREQ(b, "May");
  EXPECT_EQ(n, 3);
  kxtime none = D(2024, 1, 1);
  // Month 0 has no name, which the call reports by a length of 0.
  none.month = 0;
  kxtime_parse_monthname(none, b, &n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(kxtime_parse_date_to_char(D(987, 6, 5), b, &n), 10);
  EXPECT_STREQ(b, "0987-06-05");
}

TEST(SqlDates, ExtractByPartAndMode) {
  sdint4 out = 0;
  const kxtime v = D(2024, 1, 1, 13, 14, 15, 123456789);
  // Parts 1 to 5 are year, month, day, hour and minute. Parts 10 and 14 are refused here but
  // accepted under mode 4 below.
  const struct { int part, want; } ok[] = {{1, 2024}, {2, 1}, {3, 1}, {4, 13}, {5, 14}};
  for (const auto &c : ok) {
    EXPECT_EQ(kxtime_parse_extract_datetime(nullptr, c.part, v, 0, &out), 0) << c.part;
    EXPECT_EQ(out, c.want) << c.part;
  }
  EXPECT_EQ(kxtime_parse_extract_datetime(nullptr, 10, v, 0, &out), EC_INVALID_PARAM_VALUE);
  EXPECT_EQ(kxtime_parse_extract_datetime(nullptr, 14, v, 0, &out), EC_INVALID_PARAM_VALUE);
  EXPECT_EQ(kxtime_parse_extract_date(nullptr, 4, v, 0, &out), EC_INVALID_PARAM_VALUE);
  EXPECT_EQ(kxtime_parse_extract_time(nullptr, 1, v, 0, &out), EC_INVALID_PARAM_VALUE);
  {
    ModeGuard m(4);
    EXPECT_EQ(kxtime_parse_extract_datetime(nullptr, 14, v, 0, &out), 0);
    EXPECT_EQ(out, 123456);
    EXPECT_EQ(kxtime_parse_extract_datetime(nullptr, 10, v, 2, &out), 0);
    // The first Sunday of 2024 is 7 January, so Monday the 1st still belongs to the week begun on
    // 31 December, the 53rd Sunday of 2023.
    EXPECT_EQ(out, 53) << "2024-01-01 in week mode 2";
  }
  EXPECT_EQ(kxtime_parse_extract_str(nullptr, 1, "2023-07-08 09:10:11", 19, 0, &out), 0);
  EXPECT_EQ(out, 2023);
  EXPECT_NE(kxtime_parse_extract_str(nullptr, 1, "not a date", 10, 0, &out), 0);

  interval_ym ym = {3, 7, IV_WORD(IV_YEAR_TO_MONTH, 2, 0)};
  EXPECT_EQ(kxtime_parse_extract_iv_ym(2, &ym, &out), 0);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(kxtime_parse_extract_iv_ym(3, &ym, &out), EC_INVALID_PARAM_VALUE);
  // An interval counts its fraction in microseconds, a date-time in nanoseconds: 500000 gives 4.5
  // here and 250000000 gives 7.25 below.
  interval_dt dt = {1, 2, 3, 4, 500000, IV_WORD(IV_DAY_TO_SECOND, 2, 6)};
  EXPECT_EQ(kxtime_parse_extract_iv_dt(7, &dt, &out), 0);
  EXPECT_EQ(out, 500000);
  double s = 0;
  EXPECT_EQ(kxtime_parse_extract_ivdt_msec(6, &dt, &s), 0);
  EXPECT_DOUBLE_EQ(s, 4.5);
  EXPECT_EQ(kxtime_parse_extract_msec(6, D(2024, 1, 1, 0, 0, 7, 250000000), &s), 0);
  EXPECT_DOUBLE_EQ(s, 7.25);
  EXPECT_EQ(kxtime_parse_extract_msec(5, v, &s), EC_INVALID_PARAM_VALUE);
}

TEST(SqlDates, LastDayMonthsAndWeeksBetween) {
  kxtime out;
  ASSERT_EQ(kxtime_parse_last_day(nullptr, D(2023, 2, 10, 14), &out), 0);
  EXPECT_EQ(out.day, 28);
  EXPECT_EQ(out.hour, 14);
  xdec m;
  // Two month ends are whole months apart although their days are 31 and 29. Otherwise the
  // difference in days is divided by 31: 15 - 14 adds 1/31, or 0.032258065.
  ASSERT_EQ(kxtime_parse_months_between(nullptr, D(2024, 3, 31), D(2024, 2, 29), &m), 0);
  EXPECT_EQ(dec_text(m), "1.000000000");
  ASSERT_EQ(kxtime_parse_months_between(nullptr, D(2024, 3, 15), D(2024, 2, 14), &m), 0);
  EXPECT_EQ(dec_text(m), "1.032258065");
  sdint4 w = -1;
  // The later date comes first. The result counts the Sundays reached on the way and not spans of
  // seven days, so one day can give 1 and six days 0.
  EXPECT_EQ(kxtime_parse_weeks_between(nullptr, D(2024, 1, 7), D(2024, 1, 6), &w), 0);
  EXPECT_EQ(w, 1) << "a Saturday to the next day";
  EXPECT_EQ(kxtime_parse_weeks_between(nullptr, D(2024, 1, 13), D(2024, 1, 7), &w), 0);
  EXPECT_EQ(w, 0) << "a Sunday to the next Saturday";
  EXPECT_EQ(kxtime_parse_weeks_between(nullptr, D(2024, 1, 7), D(2024, 1, 7), &w), 0);
  EXPECT_EQ(w, 0);

  // 03:00 at 480 minutes east is 19:00 UTC on the day before, which here also takes the month and
  // year back.
  kxtime z = D(2024, 1, 1, 3, 0, 0, 0, 480);
  ASSERT_EQ(kxtime_to_utc(nullptr, &z), 0);
  EXPECT_EQ(z.year, 2023);
  EXPECT_EQ(z.day, 31);
  EXPECT_EQ(z.hour, 19);
  EXPECT_EQ(z.tz, 0);
}

}  // namespace
