// Field readers of a format-model parse, driven one element at a time: the
// year elements and their completion by compatible mode and operation byte,
// the YYYY/YY look-ahead, DD, TZH and TZM, the zone assembly, the day-of-year
// and seconds-of-day reconciliations and the fraction digits.
#include <gtest/gtest.h>

#include "dfm2_support.h"

namespace {

// What one reader left behind: its code, the fields, the offset after the text it took, and the
// state word in which the year readers record how many digits they settled on.
struct Read {
  sdint4 rc;
  dfm_date_fields f;
  udint4 pos;
  sdint2 word;
};

// Reads the element at node index `at` of fmt over text; the nodes before it
// are taken to have been read with the split steps given (1 or 2 each).
Read read_elem(const std::string &fmt, sdint4 fun, sdint4 mode, const std::string &text,
               size_t at = 0, sdint4 op = 1, const std::vector<sdint4> &steps = {},
               dfm_date_fields seed = {}) {
  Read r{};
  Compiled c(fmt, fun, mode, 6, 9);
  // EXPECT is used because ASSERT needs a function returning void. After a failed compile the
  // result is all zeros and the failure is already recorded.
  EXPECT_EQ(c.rc, 0) << fmt;
  if (c.rc != 0) return r;
  kxtime_info info = info_of(DT_TYPE_DATETIME, mode, op);
  kxtime_parse_info st;
  kxtime_parse_info_init(&st, c.f);
  // Replays the outcome of the earlier elements without parsing them. It matters for "5x" read as
  // the DD of MM-DD: after a step of 2 the one-digit day is refused with -6185, after a step of 1
  // it is read as 5.
  for (sdint4 s : steps) kxtime_parse_info_set_split_check_type(&st, s);
  const dfm_node *n = c.node(at);
  kxtime_parse_info_set_dfm_node(&st, n);
  r.f = seed;
  // Sign 2 means that no TZH has been read, while 0 is plus. A seed left at zero would claim a
  // plus sign, so it is turned into 2; a plus sign therefore cannot be seeded.
  r.f.tz_sign = seed.tz_sign ? seed.tz_sign : 2;
  ExactText t(text, false);
  udint4 pos = 0;
  const udint4 len = udint4(t.len);
  // The element's own code picks the reader, so a table row selects one just by its format text.
  switch (n->code) {
    case DFM_RR:
      r.rc = dfm_date_set_year_by_rr_flag(&info, &st, t.get(), len, &pos, &r.f);
      break;
    case DFM_RRRR:
      r.rc = dfm_date_set_year_by_rrrr_flag(&info, &st, t.get(), len, &pos, &r.f);
      break;
    case DFM_Y_YYY:
      r.rc = dfm_date_set_year_by_ygyyy_flag(&info, &st, t.get(), len, &pos, &r.f);
      break;
    case DFM_YYYY:
      r.rc = dfm_date_set_year_by_yyyy_flag(&info, &st, t.get(), len, &pos, &r.f);
      break;
    case DFM_SYYYY:
      r.rc = dfm_date_set_year_by_syyyy_flag(&info, &st, t.get(), len, &pos, &r.f);
      break;
    case DFM_YYY:
      r.rc = dfm_date_set_year_by_yyy_flag(&info, &st, t.get(), len, &pos, &r.f);
      break;
    case DFM_YY:
      r.rc = dfm_date_set_year_by_yy_flag(&info, &st, t.get(), len, &pos, &r.f);
      break;
    case DFM_Y:
      r.rc = dfm_date_set_year_by_y_flag(&info, &st, t.get(), len, &pos, &r.f);
      break;
    case DFM_DD:
      r.rc = kxtime_dfm_get_dd_no(&info, &st, t.get(), len, &pos, &r.f);
      break;
    case DFM_TZH:
      r.rc = dfm_date_set_by_tzh_flag(&info, &st, t.get(), len, &pos, &r.f);
      break;
    case DFM_TZM:
      r.rc = dfm_date_set_by_tzm_flag(&info, &st, t.get(), len, &pos, &r.f);
      break;
    // Without this, an element with no reader here would return rc 0 and look like a successful
    // read.
    default:
      ADD_FAILURE() << "no reader for code " << n->code;
  }
  r.pos = pos;
  r.word = st.word;
  return r;
}

// The number of digits written can matter as much as their value. RRRR makes "49" 2049 but keeps
// "0049" as 49, and mode 4 YYYY makes "05" 2005 but keeps "5" and "005" as 5. In Oracle mode short
// elements borrow the leading digits of the current year: YY 95 is 2095, Y 5 is 2025 and YYY 123
// is 2123. Text with no digit counts as year 0, -6132, unless FX asks for exact digits, -6185.
TEST(DfmYearReaders, CompletionByElementModeAndOp) {
  // code is the element whose rule the year was stored under. Rows that expect an error leave year
  // and code at 0, and these are not compared.
  struct Case {
    const char *fmt;
    sdint4 fun, mode, op;
    const char *text;
    sdint4 rc, year, code;
  } cases[] = {
      // Oracle mode: RR by the RR rule around 2026, YY the current century,
      // Y the decade, YYY the millennium.
      {"RR", 1, 2, 1, "95", 0, 1995, DFM_RR},
      {"RR", 1, 2, 1, "05", 0, 2005, DFM_RR},
      {"RR", 1, 2, 1, "2023", 0, 2023, DFM_RR},
      {"RR", 1, 2, 1, "123", 0, 123, DFM_RR},
      {"RRMMDD", 1, 2, 1, "950115", 0, 1995, DFM_RR},
      {"RRMMDD", 1, 2, 1, "9-", -6185, 0, 0},
      {"RRRR", 1, 2, 1, "49", 0, 2049, DFM_RRRR},
      {"RRRR", 1, 2, 1, "0049", 0, 49, DFM_RRRR},
      {"YY", 1, 2, 1, "95", 0, 2095, DFM_YY},
      {"YY", 1, 2, 1, "5", 0, 2005, DFM_YY},
      {"Y", 1, 2, 1, "5", 0, 2025, DFM_Y},
      {"YYY", 1, 2, 1, "123", 0, 2123, DFM_YYY},
      {"YYYY", 1, 2, 1, "23", 0, 23, DFM_YYYY},
      {"YYYY", 1, 2, 1, "0000", -6132, 0, 0},
      {"YYYY", 1, 2, 1, "0", -6132, 0, 0},
      {"FXYYYY", 1, 2, 1, "23", -6185, 0, 0},
      {"YYYY", 1, 2, 1, "x", -6132, 0, 0},
      {"FXYYYY", 1, 2, 1, "x", -6185, 0, 0},
      {"YYYY", 1, 2, 1, "", -6184, 0, 0},
      {"SYYYY", 1, 2, 1, "-0044", 0, -44, DFM_SYYYY},
      {"SYYYY", 1, 2, 1, "+0044", 0, 44, DFM_SYYYY},
      {"SYYYY", 1, 2, 1, "-9999", -6132, 0, 0},
      {"SYYYY", 1, 2, 1, "-0000", -6132, 0, 0},
      {"SYYYY", 1, 2, 3, "-9999", 0, -9999, DFM_SYYYY},
      // SYYYY under FX in Oracle mode: DATE needs '+', TIMESTAMP refuses it.
      {"FXSYYYY", 1, 2, 1, "0044", -6130, 0, 0},
      {"FXSYYYY", 1, 2, 1, "+0044", 0, 44, DFM_SYYYY},
      {"FXSYYYY", 4, 2, 1, "+0044", -6130, 0, 0},
      {"FXSYYYY", 4, 2, 1, "0044", 0, 44, DFM_SYYYY},
      // Mode 4.
      {"YY", 1, 4, 1, "05", 0, 2005, DFM_YY},
      {"YY", 1, 4, 1, "75", 0, 1975, DFM_YY},
      {"YYYY", 1, 4, 1, "05", 0, 2005, DFM_YYYY},
      {"YYYY", 1, 4, 1, "5", 0, 5, DFM_YYYY},
      {"YYYY", 1, 4, 1, "005", 0, 5, DFM_YYYY},
      {"YYYY", 1, 4, 1, "0", 0, 0, DFM_YYYY},
      {"YYYY-MM", 1, 4, 1, "20245-01", -6185, 0, 0},
      // Mode 3.
      {"YYYY", 1, 3, 1, "49", 0, 2049, DFM_YYYY},
      {"YYYY", 1, 3, 1, "50", 0, 1950, DFM_YYYY},
      {"YYYY", 1, 3, 1, "123", -6101, 0, 0},
      {"YYYY", 1, 3, 1, "0000", -6132, 0, 0},
      {"YY-MM", 1, 3, 1, "123-01", -6185, 0, 0},
      {"YY", 1, 3, 1, "49", 0, 2049, DFM_YY},
      // Mode 7: Y, YY and YYY may take four digits before a separator.
      {"YY-MM-DD", 1, 7, 1, "2023-01-15", 0, 2023, DFM_YY},
      {"YYMM", 1, 7, 1, "2x", -6185, 0, 0},
      {"YY-MM", 1, 7, 1, "12345-01", -6185, 0, 0},
      {"YYY", 1, 7, 2, "123", 0, 2123, DFM_YYY},
      {"YYY", 1, 7, 2, "600", 0, 1600, DFM_YYY},
      {"YYYY", 1, 7, 2, "0", 0, 0, DFM_YYYY},
      {"YYYY", 1, 7, 1, "69", 0, 2069, DFM_YYYY},
      // Operation byte 3 in any mode.
      {"YY", 1, 2, 3, "70", 0, 1970, DFM_YY},
      {"YYY", 1, 2, 3, "123", -6132, 0, 0},
      {"YYYY", 1, 2, 3, "5", 0, 2005, DFM_YYYY},
      // Y,YYY: commas anywhere, single ones.
      {"Y,YYY", 1, 2, 1, "2,023", 0, 2023, DFM_Y_YYY},
      {"Y,YYY", 1, 2, 1, ",2023,", 0, 2023, DFM_Y_YYY},
      {"Y,YYY", 1, 2, 1, "2,,023", -6130, 0, 0},
      {"Y,YYY", 1, 2, 1, "12345", -6130, 0, 0},
      {"Y,YYY", 1, 2, 1, ",", -6132, 0, 0},
      {"Y,YYY", 1, 2, 1, "", -6132, 0, 0},
      {"FXY,YYY", 1, 2, 1, "2023", -6130, 0, 0},
      {"FXY,YYY", 1, 2, 1, "2,023", 0, 2023, DFM_Y_YYY},
      {"Y,YYY", 1, 3, 1, "123", -6101, 0, 0},
  };
  for (const Case &c : cases) {
    Read r = read_elem(c.fmt, c.fun, c.mode, c.text, 0, c.op);
    EXPECT_EQ(r.rc, c.rc) << c.fmt << " mode " << c.mode << " op " << c.op << " '" << c.text << "'";
    if (c.rc == 0 && r.rc == 0) {
      EXPECT_EQ(r.f.year, c.year) << c.fmt << " '" << c.text << "'";
      EXPECT_EQ(r.f.year_code, c.code) << c.fmt << " '" << c.text << "'";
    }
  }
}

// A long digit run is tried first with a four-digit year, then with two. For YYYYMMDD over
// "230115", four digits give 2301 and 15 with no day, so the second trial wins with 23, 01 and 15.
// "2023115" passes the first trial as 2023, 11 and 5.
TEST(DfmYearReaders, LookAheadDecidesTheDigitsOfTheYear) {
  // The year alone does not show what was read. YY over "2023-01-15" and over "23-01-15" both give
  // 2023 with code DFM_YY; only pos (4 or 2) and word tell them apart. After a two-digit retry,
  // function 4 keeps year 23 under DFM_YYYY, while function 5 stores 2023 under DFM_YY.
  struct Case {
    const char *fmt;
    sdint4 fun;
    const char *text;
    sdint4 year, code;
    udint4 pos;  // digits the year took
    sdint2 word;
  } cases[] = {
      {"YYYYMMDD", 4, "20230115", 2023, DFM_YYYY, 4, DFM_YSTATE_YYYY},
      {"YYYYMMDD", 4, "230115", 23, DFM_YYYY, 2, DFM_YSTATE_YYYY_AS_YY},
      {"YYYYMMDD", 5, "230115", 2023, DFM_YY, 2, DFM_YSTATE_YYYY_AS_YY},
      {"YYYYMMDD", 4, "2023115", 2023, DFM_YYYY, 4, DFM_YSTATE_YYYY},
      {"YYYYMMDDHH24MI", 4, "2301151230", 2301, DFM_YYYY, 4, DFM_YSTATE_YYYY},
      // A quoted literal that begins with a digit takes it back from the
      // field before it: MM keeps "1" and "1" matches, so four digits fit
      // (without that, two digits would: 20, 23, "1").
      {"YYYYMM\"1\"DD", 4, "2023115", 2023, DFM_YYYY, 4, DFM_YSTATE_YYYY},
      // A literal whose digits are all the field took cannot: trial 1
      // fails, trial 2 lays 20, 23 and "1", and the year takes two digits.
      {"YYYYMM\"11\"DD", 4, "20231105", 20, DFM_YYYY, 2, DFM_YSTATE_YYYY_AS_YY},
      // A quoted literal that matches where the field ended.
      {"YYYYMM\"T\"DD", 4, "202301T05", 2023, DFM_YYYY, 4, DFM_YSTATE_YYYY},
      // Fewer than three digits: no trial.
      {"YYYY-MM-DD", 5, "23-01-15", 23, DFM_YYYY, 2, DFM_YSTATE_YYYY},
      // DATE formats do not look ahead for YYYY.
      {"YYYYMMDD", 1, "230115", 2301, DFM_YYYY, 4, DFM_YSTATE_YYYY},
      {"YY-MM-DD", 1, "2023-01-15", 2023, DFM_YY, 4, DFM_YSTATE_YY_AS_YYYY},
      {"YY-MM-DD", 1, "23-01-15", 2023, DFM_YY, 2, DFM_YSTATE_YY},
      {"FXYY-MM-DD", 1, "2023-01-15", 2020, DFM_YY, 2, DFM_YSTATE_YY},
  };
  for (const Case &c : cases) {
    Read r = read_elem(c.fmt, c.fun, 2, c.text);
    EXPECT_EQ(r.rc, 0) << c.fmt << " '" << c.text << "'";
    EXPECT_EQ(r.f.year, c.year) << c.fmt << " '" << c.text << "'";
    EXPECT_EQ(r.f.year_code, c.code) << c.fmt << " '" << c.text << "'";
    EXPECT_EQ(r.pos, c.pos) << c.fmt << " '" << c.text << "'";
    EXPECT_EQ(r.word, c.word) << c.fmt << " '" << c.text << "'";
  }
  // Another compatible mode: no look-ahead, YY keeps its two digits.
  Read r = read_elem("YY-MM-DD", 1, 0, "2023-01-15");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.pos, 2u);
  EXPECT_EQ(r.f.year, 2020);
}

TEST(DfmDayZoneReaders, ValuesAndRefusals) {
  // value is the day, zone hour or zone minute, depending on the element at index `at`. steps
  // describes the elements before it and decides how strictly a short number is taken. sign
  // applies to TZH alone: 0 is plus, 1 is minus.
  struct Case {
    const char *fmt;
    sdint4 fun, mode, op;
    const char *text;
    size_t at;
    std::vector<sdint4> steps;
    sdint4 rc, value, sign;
  } cases[] = {
      {"DD", 1, 2, 1, "5", 0, {}, 0, 5, 0},
      {"DD", 1, 2, 1, "31", 0, {}, 0, 31, 0},
      {"DD", 1, 2, 1, "0", 0, {}, -6134, 0, 0},
      {"DD", 1, 7, 2, "0", 0, {}, 0, 1, 0},
      {"DD", 1, 2, 1, "32", 0, {}, -6134, 0, 0},
      {"DD", 1, 2, 1, "x", 0, {}, -6134, 0, 0},
      {"DD", 1, 2, 1, "", 0, {}, -6184, 0, 0},
      {"FXDD", 1, 2, 1, "5", 0, {}, -6185, 0, 0},
      // A one-digit day after an element with a literal that consumed nothing.
      {"MM-DD", 1, 2, 1, "5x", 1, {2}, -6185, 0, 0},
      {"MM-DD", 1, 2, 1, "5x", 1, {1}, 0, 5, 0},
      // DATE: the text ends after a short day with an element still to come.
      {"MMDDYYYY", 1, 2, 1, "5", 1, {2}, -6184, 0, 0},
      {"MMDD", 1, 2, 1, "5", 1, {2}, 0, 5, 0},
      // Mode 3: a digit run longer than two before a literal.
      {"DD-MM", 1, 3, 1, "123-", 0, {}, -6185, 0, 0},
      {"TZH", 5, 2, 1, "+08", 0, {}, 0, 8, 0},
      {"TZH", 5, 2, 1, "-05", 0, {}, 0, 5, 1},
      {"TZH", 5, 2, 1, "08", 0, {}, 0, 8, 0},
      {"TZH", 5, 2, 1, "15", 0, {}, -6146, 0, 0},
      {"TZH", 5, 2, 1, "-", 0, {}, -6184, 0, 0},
      {"TZH", 5, 2, 1, "+x", 0, {}, -6146, 0, 0},
      {"FXTZH", 5, 2, 1, "+08", 0, {}, -6130, 0, 0},
      {"FXTZH", 5, 2, 1, "-08", 0, {}, 0, 8, 1},
      {"TZM", 5, 2, 1, "+30", 0, {}, 0, 30, 0},
      {"TZM", 5, 2, 1, "-30", 0, {}, 0, 30, 0},
      {"TZM", 5, 2, 1, "60", 0, {}, -6146, 0, 0},
      {"FXTZM", 5, 2, 1, "-30", 0, {}, -6130, 0, 0},
  };
  for (const Case &c : cases) {
    // read_elem keeps its compiled format to itself, so the format is compiled again here to learn
    // which element was read and so which field to compare.
    Compiled probe(c.fmt, c.fun, c.mode);
    ASSERT_EQ(probe.rc, 0) << c.fmt;
    const sdint4 code = probe.node(c.at)->code;
    Read r = read_elem(c.fmt, c.fun, c.mode, c.text, c.at, c.op, c.steps);
    EXPECT_EQ(r.rc, c.rc) << c.fmt << " '" << c.text << "' mode " << c.mode;
    if (c.rc == 0 && r.rc == 0) {
      // A day of 0 is normally refused with -6134, but mode 7 with operation byte 2 turns it into
      // 1.
      if (code == DFM_DD) {
        EXPECT_EQ(r.f.day, c.value) << c.text;
      }
      // The hour is stored without its sign: "-05" gives hour 5 and sign 1. FX makes a plus sign
      // an error but still accepts a minus.
      if (code == DFM_TZH) {
        EXPECT_EQ(r.f.tz_hour, c.value) << c.text;
        EXPECT_EQ(r.f.tz_sign, c.sign) << c.text;
      }
      // A sign before the minutes is passed over, so "-30" is still 30, though FX refuses it.
      // tz_min_read tells a minute of 0 from no TZM at all.
      if (code == DFM_TZM) {
        EXPECT_EQ(r.f.tz_min, c.value) << c.text;
        EXPECT_EQ(r.f.tz_min_read, 1) << c.text;
      }
    }
  }
}

// Zones are in minutes, and a part the text lacks comes from the base zone. Hour 8 over base 330
// (5:30) borrows the 30 minutes: 510, or -510 with a minus sign. The borrowed minutes keep the
// base's sign, so over -210 the result is 480 - 30 = 450. Minutes alone over -180 keep the -3
// hours and give -210. The total is limited as well: 14:30 is refused with -6146.
TEST(DfmZoneAssembly, PartsOverTheBaseZone) {
  struct Case {
    sdint4 hours, sign;  // sign 2: no TZH
    sdint4 minutes;      // -1: no TZM
    sdint2 zone, info_zone;
    sdint4 rc;
    sdint2 out;
  } cases[] = {
      {5, 1, 30, 1000, 480, 0, -330},
      {14, 0, 30, 1000, 480, -6146, 0},
      {8, 0, -1, 330, 480, 0, 510},
      {8, 1, -1, 330, 480, 0, -510},
      {8, 0, -1, -210, 480, 0, 450},
      {0, 2, 30, -180, 480, 0, -210},
      {0, 2, -1, 1000, 480, 0, 480},
      {0, 2, -1, 60, 480, 0, 60},
      // Without a zone variable the settings' zone is the base.
      {8, 0, -1, 1000, 330, 0, 510},
  };
  for (const Case &c : cases) {
    dfm_date_fields f{};
    f.tz_sign = (udbyte)c.sign;
    f.tz_hour = (udbyte)c.hours;
    // Minutes of -1 must not reach the unsigned tz_min. Leaving tz_min_read at 0 says there was no
    // TZM.
    if (c.minutes >= 0) {
      f.tz_min = (udbyte)c.minutes;
      f.tz_min_read = 1;
    }
    kxtime_info info = info_of(DT_TYPE_DATETIME_TZ, 2);
    info.tz = c.info_zone;
    // The zone is both input and output: it holds the base on entry, 1000 standing for none, and
    // the result on success.
    sdint2 z = c.zone;
    EXPECT_EQ(dfm_date_set_tz(&info, &z, f), c.rc) << c.hours << " " << c.minutes;
    if (c.rc == 0) {
      EXPECT_EQ(z, c.out) << c.hours << " " << c.minutes << " base " << c.zone;
    }
  }
}

// January and February have 60 days in leap year 2024, so day 60 is February 29; in 2023 they have
// 59, so it is March 1. Day 366 of 2023 does not exist and gives -6174. A month or day also read
// from the text must agree: day 32 is February 1, so a given January is refused with -6131.
TEST(DfmReconcile, DayOfYearAndSecondsOfDay) {
  struct Doy {
    sdint4 year, doy, month, day;  // month/day 0: not given
    sdint4 rc, out_month, out_day;
  } doys[] = {
      {2024, 60, 0, 0, 0, 2, 29},    {2023, 60, 0, 0, 0, 3, 1},     {2023, 366, 0, 0, -6174, 0, 0},
      {2024, 366, 0, 0, 0, 12, 31},  {2024, 32, 1, 0, -6131, 0, 0}, {2024, 32, 2, 1, 0, 2, 1},
      {2024, 33, 2, 1, -6131, 0, 0}, {2024, 32, 0, 2, -6131, 0, 0},
  };
  for (const Doy &c : doys) {
    dfm_date_fields f{};
    f.year = c.year;
    // An absent month or day still holds the default 1, and its flag stays clear. The flag is what
    // lets day 60 replace that 1 instead of conflicting with it.
    f.month = c.month ? c.month : 1;
    f.month_set = c.month != 0;
    f.day = c.day ? c.day : 1;
    f.day_set = c.day != 0;
    f.doy = c.doy;
    f.doy_set = 1;
    EXPECT_EQ(dfm_day_of_year_adjust_month_day(2, &f), c.rc) << c.year << " " << c.doy;
    if (c.rc == 0) {
      EXPECT_EQ(f.month, c.out_month) << c.doy;
      EXPECT_EQ(f.day, c.out_day) << c.doy;
    }
  }
  dfm_date_fields f{};
  // 3661 seconds are 1 hour, 1 minute and 1 second. No hour, minute or second is marked as read,
  // so all three are filled in and the hour is recorded as a 24-hour one.
  f.sod = 3661;
  ASSERT_EQ(dfm_sec_of_day_adjust_time(&f), 0);
  EXPECT_EQ(f.hour, 1);
  EXPECT_EQ(f.minute, 1);
  EXPECT_EQ(f.second, 1);
  EXPECT_EQ(f.hour_code, DFM_HH24);
  dfm_date_fields g{};
  g.sod = 3661;
  g.hour = 2;
  // The hour has no flag of its own; a nonzero hour_code marks it as read. Hour 2 then contradicts
  // the 1 that follows from 3661.
  g.hour_code = DFM_HH24;
  EXPECT_EQ(dfm_sec_of_day_adjust_time(&g), -6131);
  dfm_date_fields all{};
  all.sod = 3661;
  all.hour = 1;
  all.hour_code = DFM_HH24;
  all.minute = 1;
  all.minute_set = 1;
  // Hour and minute agree with 3661 here and only the second differs, so one mismatch is enough to
  // refuse.
  all.second = 2;
  all.second_set = 1;
  EXPECT_EQ(dfm_sec_of_day_adjust_time(&all), -6131);
}

// The value is scaled by its digit count n to nanoseconds, then digits beyond those the element
// names become zero. 123456 in six digits is 123456000, which FF3 cuts to 123000000; 999 in three
// digits under FF2 gives 990000000, not the next second.
TEST(DfmFraction, DigitsCutNeverRounded) {
  struct Case {
    // v carries no leading zeros, so n must: 9 in three digits is .009, which FF1 cuts to 0.
    udint4 v;
    sdint4 n, code, ns;
  } cases[] = {
      {123456, 6, DFM_FF1 + 2, 123000000},
      {5, 1, DFM_FF9, 500000000},
      {999, 3, DFM_FF1 + 1, 990000000},
      {123, 3, DFM_STAR, 0},
      {0, 3, DFM_FF9, 0},
      {9, 3, DFM_FF1, 0},
      {123456789, 9, DFM_FF9, 123456789},
      {1, 9, DFM_FF9, 1},
  };
  for (const Case &c : cases) {
    // Starts at -1 so that a call that never writes its output cannot pass in the rows expecting
    // 0.
    sdint4 out = -1;
    EXPECT_EQ(kxtime_fractional_seconds(c.v, c.n, c.code, &out), 0);
    EXPECT_EQ(out, c.ns) << c.v << " of " << c.n << " by code " << c.code;
  }
}

TEST(DfmDigitLengths, TableOfNumericElements) {
  EXPECT_EQ(dfm_type_get_digit_len_for_year(DFM_DD), 2);
  EXPECT_EQ(dfm_type_get_digit_len_for_year(DFM_TZM), 2);
  EXPECT_EQ(dfm_type_get_digit_len_for_year(DFM_SSSSS), 5);
  EXPECT_EQ(dfm_type_get_digit_len_for_year(DFM_FF_DEFAULT), 9);
  // The expected length is computed from the code's own number, so a code of 12 must mean one
  // digit and 20 nine. Renumbering the FF codes means changing the 11 too.
  for (sdint4 c = DFM_FF1; c <= DFM_FF9; ++c)
    EXPECT_EQ(dfm_type_get_digit_len_for_year(udint2(c)), c - 11);
  // -1 says that the element has no fixed length in this table. YYYY is among these although it is
  // numeric.
  EXPECT_EQ(dfm_type_get_digit_len_for_year(DFM_YYYY), -1);
  EXPECT_EQ(dfm_type_get_digit_len_for_year(DFM_MONTH), -1);
}

TEST(DfmCurrentYear, ReadOnceFromTheClockThenKept) {
  kxtime_info info;
  kxtime_info_set(nullptr, &info, DT_TYPE_DATE);
  // The largest 32-bit value marks a year not yet read. It has to be there at the start, or the
  // next call would return a stored year and never show the clock being read.
  ASSERT_EQ(info.cur_year, 0x7fffffff);
  const sdint4 y = dfm_info_cur_year(&info);
  EXPECT_EQ(y, kxtime_now(nullptr, 0).year);
  // A year the clock would not give is planted, so getting 1999 back proves that the stored value
  // is used.
  info.cur_year = 1999;
  EXPECT_EQ(dfm_info_cur_year(&info), 1999);
}

}  // namespace
