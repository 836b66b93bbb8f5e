// Date-time to text by a compiled format: each element's text, FM, the
// ordinal suffix, the fraction cut, the mode-3 point trim, zones, the 1582
// gap by mode, the element checks by target type; and the calendar elements
// against std::chrono over four centuries.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "calc/kxtime_inl.h"
#include "dfm2_support.h"

namespace {

constexpr sdint4 D = DT_TYPE_DATE, TS = DT_TYPE_DATETIME, TZ = DT_TYPE_DATETIME_TZ,
                 T = DT_TYPE_TIME, TTZ = DT_TYPE_TIME_TZ;

TEST(DfmWriter, EachElementsText) {
  const kxtime v = value_of(2024, 3, 5, 13, 7, 9, 123999000);
  struct Case {
    const char *fmt, *text;
  } cases[] = {
      {"YYYY-MM-DD HH24:MI:SS", "2024-03-05 13:07:09"},
      {"YYYY-MM-DD HH24:MI:SS.FF6", "2024-03-05 13:07:09.123999"},
      {"FF1 FF3 FF9", "1 123 123999000"},
      {"HH HH12 HH24 AM P.M.", "01 01 13 PM PM"},
      {"CC SCC", "21  21"},
      {"D DAY DY", "3 TUESDAY TUE"},
      {"DD DDD DDTH", "05 065 05th"},
      {"MM MONTH MON Q", "03 MARCH MAR 1"},
      {"RR RRRR YY YYY Y Y,YYY", "24 2024 24 024 4 2,024"},
      {"YYYY SYYYY", "2024  2024"},
      {"IW IYYY IYY IY I", "10 2024 024 24 4"},
      {"WW W", "10 1"},
      {"SSSSS", "47229"},
      {"J", "2460375"},
      {"DS", "2024-03-05"},
      {"AD A.D. BC", "AD AD AD"},
      {"YEAR", "TWENTY TWENTY-FOUR"},
      {"\"at\" HH24\"h\"", "at 13h"},
      {"\"only text\"", "only text"},
      {"FMDD FMMM FMHH24", "5 3 13"},
      {"FMDDTH", "5th"},
      {"FMDDD", "65"},
  };
  for (const Case &c : cases) EXPECT_EQ(to_text(c.fmt, v, TS), c.text) << c.fmt;
}

TEST(DfmWriter, NumbersSignsAndSuffixes) {
  struct Case {
    const char *fmt;
    kxtime v;
    const char *text;
  } cases[] = {
      {"CC", value_of(2000, 6, 1), "21"},
      {"CC", value_of(2001, 6, 1), "21"},
      {"SCC", value_of(-44, 6, 1), "-01"},
      {"DDTH", value_of(2024, 3, 11), "11th"},
      {"DDTH", value_of(2024, 3, 12), "12th"},
      {"DDTH", value_of(2024, 3, 13), "13th"},
      {"DDTH", value_of(2024, 3, 21), "21st"},
      {"DDTH", value_of(2024, 3, 22), "22nd"},
      {"DDTH", value_of(2024, 3, 23), "23rd"},
      {"DDTH", value_of(2024, 3, 1), "01st"},
      {"HH", value_of(2024, 3, 1, 0, 30), "12"},
      {"HH", value_of(2024, 3, 1, 13, 0), "01"},
      {"HH24", value_of(2024, 3, 1, 0, 30), "00"},
      {"HH AM", value_of(2024, 3, 1, 12, 0), "12 PM"},
      {"HH AM", value_of(2024, 3, 1, 0, 0), "12 AM"},
      {"Y,YYY", value_of(999, 1, 1), "0,999"},
      {"RRRR", value_of(999, 1, 1), "0999"},
      {"FMRRRR", value_of(999, 1, 1), "999"},
      {"SYYYY", value_of(-44, 1, 1), "-0044"},
      {"FMSYYYY", value_of(-44, 1, 1), "-44"},
      {"FMSYYYY", value_of(2024, 1, 1), " 2024"},
      {"BC", value_of(-44, 1, 1), "BC"},
      {"B.C.", value_of(44, 1, 1), "AD"},
      {"AD", value_of(0, 1, 1), "rc=-6132"},
      {"FF3", value_of(2024, 1, 1, 12, 0, 0, 123999000), "123"},
      {"FF9", value_of(2024, 1, 1, 12, 0, 0, 123999000), "123999000"},
      {"FF2", value_of(2024, 1, 1, 12, 0, 0, 999999999), "99"},
      {"FF", value_of(2024, 1, 1, 12, 0, 0, 123456789), "123456"},
      {"J", value_of(1582, 10, 15), "2299161"},
      {"J", value_of(1582, 10, 4), "2299160"},
      {"DDD", value_of(2024, 12, 31), "366"},
      {"WW", value_of(2024, 1, 7), "01"},
      {"WW", value_of(2024, 1, 8), "02"},
      {"W", value_of(2024, 1, 29), "5"},
      {"Q", value_of(2024, 12, 1), "4"},
  };
  for (const Case &c : cases) EXPECT_EQ(to_text(c.fmt, c.v, TS), c.text) << c.fmt;
}

TEST(DfmWriter, ZonesAndTheChecksByTargetType) {
  const kxtime west = value_of(2024, 3, 5, 10, 0, 0, 0, -330);
  const kxtime east = value_of(2024, 3, 5, 10, 0, 0, 0, 480);
  const kxtime none = value_of(2024, 3, 5, 10, 0, 0, 0);
  EXPECT_EQ(to_text("TZH:TZM", west, TZ), "-05:30");
  EXPECT_EQ(to_text("TZH:TZM", east, TZ), "+08:00");
  // FM holds for every element after it.
  EXPECT_EQ(to_text("FMTZH:TZM", east, TZ), "+8:0");
  EXPECT_EQ(to_text("TZH:TZM", none, TZ), "rc=-6127");
  EXPECT_EQ(to_text("TZH", east, TS), "rc=-6127");
  // TIME values refuse date elements; TIME WITH TIME ZONE takes zones.
  EXPECT_EQ(to_text("DD", none, T), "rc=-6127");
  EXPECT_EQ(to_text("YYYY", none, T), "rc=-6127");
  EXPECT_EQ(to_text("HH24:MI:SS AM", none, T), "10:00:00 AM");
  EXPECT_EQ(to_text("HH24:MI TZH", east, TTZ), "10:00 +08");
  EXPECT_EQ(to_text("HH24:MI TZH", east, T), "rc=-6127");
  // Oracle mode with the date format setting: no fraction for a DATE.
  EXPECT_EQ(to_text("HH24:MI:SS.FF3", none, D, 2, 0, 6, 1, 6, 1), "rc=-6127");
  EXPECT_EQ(to_text("HH24:MI:SS.FF3", none, TS, 2, 0, 6, 1, 6, 1), "10:00:00.000");
  // Outside Oracle mode the flag byte 1 turns the checks off.
  EXPECT_EQ(to_text("DD", none, T, 0, 0, 6, 1, 1), "05");
}

TEST(DfmWriter, PointBeforeAnEmptyFractionGoesInMode3) {
  const kxtime zero = value_of(1900, 1, 1, 12, 30, 45, 0);
  const kxtime half = value_of(1900, 1, 1, 12, 30, 45, 500000000);
  EXPECT_EQ(to_text("HH24:MI:SS.FF3", zero, TS, 3), "12:30:45");
  EXPECT_EQ(to_text("HH24:MI:SS.FF3", half, TS, 3), "12:30:45.500");
  EXPECT_EQ(to_text("HH24:MI:SS.FF3", zero, TS, 0), "12:30:45.000");
  EXPECT_EQ(to_text("HH24:MI:SS\".\"FF3", zero, TS, 3), "12:30:45.000");
}

// A fraction of a whole second or more (a value nobody checked) still
// gives as many digits as the element asks for, never a tenth past the
// writer's nine.
TEST(DfmWriter, FractionOfAWholeSecondStaysWithinNineDigits) {
  struct Case {
    udint4 ns;
    const char *fmt, *text;
  } cases[] = {
      {1000000000u, "SS.FF9", "09.000000000"}, {1000000000u, "SS.FF", "09.000000"},
      {1048575000u, "SS.FF6", "09.048575"},    {4294967295u, "SS.FF9", "09.294967295"},
      {999999999u, "SS.FF9", "09.999999999"},
  };
  for (const Case &c : cases) {
    kxtime v = value_of(2024, 5, 6, 7, 8, 9);
    v.frac_lo[0] = (udbyte)c.ns;
    v.frac_lo[1] = (udbyte)(c.ns >> 8);
    v.frac_lo[2] = (udbyte)(c.ns >> 16);
    v.frac_hi = (udbyte)(c.ns >> 24);
    EXPECT_EQ(to_text(c.fmt, v, TS), c.text) << c.ns << " " << c.fmt;
  }
}

TEST(DfmWriter, GapOf1582ByModeAndAdjustment) {
  const kxtime v = value_of(1582, 10, 10);
  EXPECT_EQ(to_text("YYYY-MM-DD DAY", v, D, 0), "1582-10-15 FRIDAY");
  EXPECT_EQ(to_text("YYYY-MM-DD DAY", v, D, 2), "1582-10-15 FRIDAY");
  EXPECT_EQ(to_text("YYYY-MM-DD DAY", v, D, 4), "1582-10-10 FRIDAY");
  EXPECT_EQ(to_text("YYYY-MM-DD DAY", v, D, 0, 0, 6, 0), "1582-10-10 FRIDAY");
  EXPECT_EQ(to_text("YYYY-MM-DD DAY", value_of(1582, 10, 4), D, 0), "1582-10-04 THURSDAY");
}

TEST(DfmWriter, OneShotEntryPushesItsFailure) {
  kxtime_info info = info_of(TS, 0);
  char buf[256];
  ASSERT_EQ(date_to_char(nullptr, &info, 1, 1, value_of(2024, 3, 5), "YYYY/MM/DD", 6, 6, buf), 0);
  EXPECT_STREQ(buf, "2024/03/05");
  EXPECT_EQ(date_to_char(nullptr, &info, 1, 1, value_of(2024, 3, 5), std::string(80, 'Y').c_str(),
                         6, 6, buf),
            -6127);
  EXPECT_EQ(date_to_char(nullptr, &info, 1, 1, value_of(2024, 3, 5), nullptr, 6, 6, buf), 0);
  EXPECT_STREQ(buf, "");
}

// The calendar elements against std::chrono's civil calendar (Gregorian
// dates after the gap): day of week, day of year, ISO week and year, and
// the Julian day number.
TEST(DfmWriter, CalendarElementsAgreeWithChrono) {
  using namespace std::chrono;
  Compiled c("YYYY-MM-DD D DDD IW IYYY J", DFM_FUN_TEXT, 0, 6, 6);
  ASSERT_EQ(c.rc, 0);
  kxtime_info info = info_of(D, 0);
  char buf[128], want[128];
  const sys_days first = sys_days{year{1600} / January / 1};
  const sys_days last = sys_days{year{2400} / December / 31};
  for (sys_days day = first; day <= last; day += days{13}) {
    const year_month_day ymd{day};
    const sdint4 y = int(ymd.year()), m = unsigned(ymd.month()), d = unsigned(ymd.day());
    const sdint4 dow = sdint4(weekday{day}.c_encoding()) + 1;
    const sdint4 doy = sdint4((day - sys_days{ymd.year() / January / 1}).count()) + 1;
    // ISO: the week of the Thursday of this week.
    const sdint4 iso_wd = sdint4(weekday{day}.iso_encoding());
    const sys_days thursday = day - days{iso_wd - 4};
    const year iso_year = year_month_day{thursday}.year();
    const sdint4 iw = sdint4((thursday - sys_days{iso_year / January / 1}).count()) / 7 + 1;
    const long jdn = long(day.time_since_epoch().count()) + 2440588;
    snprintf(want, sizeof want, "%04d-%02d-%02d %d %03d %02d %04d %07ld", y, m, d, dow, doy, iw,
             int(iso_year), jdn);
    ASSERT_EQ(dfm_char_get(nullptr, &info, value_of(y, m, d), c.f, buf), 0);
    ASSERT_STREQ(buf, want);
  }
}

}  // namespace

namespace {

// The length estimate is what callers size the writer's buffer by: it must
// cover the longest text each element writes, over the calendar's edges
// (weeks 0 and 53, the 1st to the 31st, every hour, years from -4712 to
// 9999; years before 1 are signed where the element writes the year whole).
TEST(DfmWriter, LengthEstimateCoversEveryYearAndDayElement) {
  const char *const elems[] = {
      "W1", "W2", "D2",  "MM2",  "DD3",   "HHK",   "HHL",  "DD4",  "Y2", "Y3",  "W3",  "W4",   "DS",
      "DL", "CC", "SCC", "YYYY", "SYYYY", "Y,YYY", "IYYY", "RRRR", "J",  "DDD", "DAY", "MONTH"};
  const sdint4 years[] = {-4712, -44, 1, 999, 1582, 2000, 2024, 2026, 9999};
  for (const char *e : elems) {
    Compiled c(e, DFM_FUN_GENERAL, 4, 6, 6);
    ASSERT_EQ(c.rc, 0) << e;
    ASSERT_EQ(c.f->count, 1) << e;
    const sdint4 est = dfm_get_len_by_dfm_elem(c.f, c.f->first);
    kxtime_info info = info_of(TS, 4);
    sdint4 longest = 0;
    for (sdint4 y : years) {
      for (sdint4 m : {1, 2, 12}) {
        for (sdint4 d : {1, 2, 3, 7, 11, 21, 22, 23, 28, 31}) {
          if (d > kxtime_month_len_low(4, y, m)) continue;
          for (sdint4 h : {0, 9, 12, 13, 23}) {
            char buf[256];
            ASSERT_EQ(dfm_char_get(nullptr, &info, value_of(y, m, d, h), c.f, buf), 0) << e;
            longest = std::max(longest, sdint4(strlen(buf)));
          }
        }
      }
    }
    EXPECT_GE(est, longest) << e;
    EXPECT_GT(longest, 0) << e;
  }
}

}  // namespace
