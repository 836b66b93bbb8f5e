/*
 * Exercises the reading of free-form date and time text into kxtime values, from the low-level
 * reader up to the entry points that fit the result to a target type. Settings flow from
 * global_calc_var through kxtime_info_set into a kxtime_info, which the readers consult, so a test
 * sets the mode first, builds the info next and parses last. The low-level reader returns 1 on
 * success and describes the text in r; most typed entry points return 0 or an error code, with
 * EC_DT_BLANK for blank text. A tz of 1000 marks a value without a zone, being outside the valid
 * range of -779 to 840 minutes.
 */
#include "calc/kxtime_parse.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "time_support.h"

namespace {

// Gathers the outputs of one low-level call: ok is 1 on success, and fd is the number of fraction
// digits kept. In r, 1 marks a time without a date, 4 a blank text and 8 a zone in the text. The
// value pos grows with the last part read and is not a character offset: 4 after a date, 6 after
// minutes, 8 after seconds.
struct Parsed {
  sdint4 ok, r, fd, pos;
  kxtime v;
};

Parsed parse(const char *text, sdint4 mode = 0, sdint4 type = 54, sdint4 r_in = 0,
             sdint4 ifun = 1) {
  // The mode has to be in force before kxtime_info_set runs, because that call copies the
  // compatible mode out of the global settings.
  ModeGuard g(mode);
  kxtime_info info;
  kxtime_info_set(nullptr, &info, type);
  info.ifun_datetime_mode = ifun;
  Parsed p{};
  // The reader takes r as input as well as output, so it must have a defined value before the
  // call.
  p.r = r_in;
  // Fills the value with a pattern so that a field the reader forgets to set shows up as a wrong
  // value instead of a lucky zero.
  memset(&p.v, 0x55, sizeof(p.v));
  p.ok = kxtime_from_char_ex_new2(nullptr, text, -1, &info, &p.v, &p.r, &p.fd, &p.pos);
  return p;
}

TEST(FreeText, ReadsAndRefuses) {
  // The mode decides much of the outcome. Two-digit years turn at 70 in modes 4 and 7 (69 is 2069,
  // 70 is 1970) and at 50 in mode 3, while mode 0 takes "5" as the year 5. Mode 0 follows the
  // Julian calendar for old dates, so 1500-02-29 exists, and it moves 1582-10-10, a day dropped in
  // the switch to the Gregorian calendar, to the 15th; mode 7 keeps the 10th.
  struct Case {
    const char *text;
    sdint4 mode;
    bool ok;
    kxtime want;  // compared when ok
    // A zone is accepted only after seconds, so "03:04+08:00" is refused. The hour-only zone "+14"
    // ends at pos 9, a full one at 10, and Z leaves pos at 8 while still setting 8 in r.
    sdint4 r, pos;
  } cases[] = {
      {"2020-01-02 03:04:05.123456789", 0, true, KT(2020, 1, 2, 3, 4, 5, 123456789), 0, 8},
      {"20200102030405", 0, true, KT(2020, 1, 2, 3, 4, 5), 0, 8},
      {"20200102030405", 3, false, {}, 0, 0},
      {"20200102030405", 4, false, {}, 0, 0},
      {"2020/1/2", 0, true, KT(2020, 1, 2), 0, 4},
      {"2020.01.02", 0, true, KT(2020, 1, 2), 0, 4},
      {"2020-01-02T03:04", 0, true, KT(2020, 1, 2, 3, 4), 0, 6},
      {"2020-01-02t03:04:05", 0, true, KT(2020, 1, 2, 3, 4, 5), 0, 8},
      {"2020-01-02T03", 0, false, {}, 0, 0},
      {"2020-01-02T", 0, false, {}, 0, 0},
      {"2020-01-02TT03:04", 0, false, {}, 0, 0},
      {"2020T01-02", 0, false, {}, 0, 0},
      {"100:20", 0, false, {}, 0, 0},
      {"100:20", 4, false, {}, 0, 0},
      {"DATE 2020-01-02", 0, false, {}, 0, 0},
      {"DATE '2020-01-02'", 0, true, KT(2020, 1, 2), 0, 4},
      {"date  '2020-01-02  '", 0, true, KT(2020, 1, 2), 0, 4},
      {"DATETIME '2020-01-02 10:20:30'", 0, true, KT(2020, 1, 2, 10, 20, 30), 0, 8},
      {"TIMESTAMP '2020-01-02 10:20'", 0, true, KT(2020, 1, 2, 10, 20), 0, 6},
      {"DATE '2020-01-02", 0, false, {}, 0, 0},
      {"DATE ''", 0, true, KT(1900, 1, 1), 4, 1},
      {"2020-01-02 03:04:05+08:00", 0, true, KT(2020, 1, 2, 3, 4, 5, 0, 480), 8, 10},
      {"2020-01-02 03:04:05 -05:30", 0, true, KT(2020, 1, 2, 3, 4, 5, 0, -330), 8, 10},
      {"2020-01-02 03:04:05+0530", 0, true, KT(2020, 1, 2, 3, 4, 5, 0, 330), 8, 10},
      {"2020-01-02 03:04:05.5 +14", 0, true, KT(2020, 1, 2, 3, 4, 5, 500000000, 840), 8, 9},
      {"2020-01-02 03:04:05+15:00", 0, false, {}, 0, 0},
      {"2020-01-02 03:04:05-12:60", 0, false, {}, 0, 0},
      {"2020-01-02 03:04:05-13:00", 0, false, {}, 0, 0},
      {"2020-01-02 03:04:05Z", 0, true, KT(2020, 1, 2, 3, 4, 5, 0, 0), 8, 8},
      {"2020-01-02 03:04:05 z ", 0, true, KT(2020, 1, 2, 3, 4, 5, 0, 0), 8, 8},
      {"2020-01-02 03:04:05+08:00Z", 0, false, {}, 0, 0},
      {"2020-01-02 03:04+08:00", 0, false, {}, 0, 0},
      {"2020-01-02 03:04:05:06", 0, false, {}, 0, 0},
      {"2020-01-02 03:04:05.1234567890", 0, false, {}, 0, 0},
      {"2020-02-30", 0, false, {}, 0, 0},
      {"1900-02-29", 0, false, {}, 0, 0},
      {"1500-02-29", 0, true, KT(1500, 2, 29), 0, 4},
      {"1500-02-29", 3, false, {}, 0, 0},
      {"1582-10-10", 0, true, KT(1582, 10, 15), 0, 4},
      {"1582-10-10", 7, true, KT(1582, 10, 10), 0, 4},
      {"69-01-02", 4, true, KT(2069, 1, 2), 2, 4},
      {"70-01-02", 4, true, KT(1970, 1, 2), 2, 4},
      {"49-01-02", 3, true, KT(2049, 1, 2), 0, 4},
      {"50-01-02", 3, true, KT(1950, 1, 2), 0, 4},
      {"020-01-02", 3, false, {}, 0, 0},
      {"2020", 3, true, KT(2020, 1, 1), 0, 4},
      {"2020", 0, false, {}, 0, 0},
      {"0000-01-01", 0, false, {}, 0, 0},
      {"0000-01-01", 4, true, KT(0, 1, 1), 2, 4},
      {"0000-01-01", 3, false, {}, 0, 0},
      {"69-01-02", 7, true, KT(2069, 1, 2), 0, 4},
      {"70-01-02", 7, true, KT(1970, 1, 2), 0, 4},
      {"000-01-02", 7, false, {}, 0, 0},
      {"200102", 4, true, KT(2020, 1, 2), 2, 4},
      {"5-01-02", 0, true, KT(5, 1, 2), 0, 4},
      {"-0044-03-15", 0, true, KT(-44, 3, 15), 0, 4},
      {"-0044-03-15", 3, false, {}, 0, 0},
      {"+2020-01-02", 0, true, KT(2020, 1, 2), 0, 4},
      {"-", 0, false, {}, 0, 0},
      {"2020-Jan-02", 0, false, {}, 0, 0},
      {"2020--01-02", 0, false, {}, 0, 0},
      {"2020-01", 0, false, {}, 0, 0},
      {"2020-13-01", 0, false, {}, 0, 0},
      {"2020-01-02 24:00:00", 0, false, {}, 0, 0},
      {"2020-01-02 -03:04:05", 0, false, {}, 0, 0},
      {"2020-01-02 03:04:05 x", 0, false, {}, 0, 0},
      {"2020-01-02 03:04:05.123 +08:00 9", 0, false, {}, 0, 0},
  };
  for (const Case &c : cases) {
    Parsed p = parse(c.text, c.mode);
    EXPECT_EQ(p.ok, c.ok ? 1 : 0) << c.text << " mode " << c.mode;
    // The outputs are compared only when success was both expected and reported, so a wrong result
    // code gives one failure and not a string of others about meaningless values.
    if (c.ok && p.ok) {
      EXPECT_EQ(kt_str(p.v), kt_str(c.want)) << c.text << " mode " << c.mode;
      EXPECT_EQ(p.r, c.r) << c.text << " mode " << c.mode;
      EXPECT_EQ(p.pos, c.pos) << c.text << " mode " << c.mode;
    }
  }
}

TEST(FreeText, TimesFractionsAndBlank) {
  // A time without a date is placed on 1900-01-01, and r = 1 is what tells it apart from a real
  // date-time of that day.
  Parsed p = parse("10:20");
  ASSERT_EQ(p.ok, 1);
  EXPECT_EQ(p.r, 1);
  EXPECT_EQ(p.pos, 6);
  EXPECT_EQ(kt_str(p.v), kt_str(KT(1900, 1, 1, 10, 20)));
  p = parse("TIME '10:20:30'", 0, 15);
  ASSERT_EQ(p.ok, 1);
  EXPECT_EQ(p.r, 1);
  EXPECT_EQ(kt_str(p.v), kt_str(KT(1900, 1, 1, 10, 20, 30)));
  p = parse("10:20:30", 3, 15);
  ASSERT_EQ(p.ok, 1);
  EXPECT_EQ(p.r, 0);  // SQL Server reads a time as a date-time of 1900-01-01
  // With ifun_datetime_mode 0 only six fraction digits are kept. The rest is cut, since rounding
  // .123456789 would give 123457000. Despite its name, kxtime_get_msec returns nanoseconds.
  p = parse("2020-01-02 03:04:05.123456789", 0, 54, 0, 0);
  ASSERT_EQ(p.ok, 1);
  EXPECT_EQ(p.fd, 6);
  EXPECT_EQ(kxtime_get_msec(p.v), 123456000u);
  p = parse("2020-01-02 03:04:05.123456789");
  EXPECT_EQ(p.fd, 9);
  p = parse("2020-01-02 03:04:05");
  EXPECT_EQ(p.fd, 0);
  // Blank text counts as a success at this level. The caller has to look for 4 in r to tell it
  // from a real 1900-01-01.
  for (const char *blank : {"", "   ", "\t \r\n"}) {
    p = parse(blank);
    ASSERT_EQ(p.ok, 1);
    EXPECT_EQ(p.r, 4);
    EXPECT_EQ(p.pos, 1);
    EXPECT_EQ(kt_str(p.v), kt_str(KT(1900, 1, 1)));
  }
  std::string long_text = "2020-01-02 03:04:05" + std::string(108, '0');
  EXPECT_EQ(parse(long_text.c_str()).ok, 0);
  // Adds up to 410 characters and is still accepted, so blanks around the text do not make it too
  // long.
  std::string padded = std::string(200, ' ') + "2020-01-02" + std::string(200, ' ');
  EXPECT_EQ(parse(padded.c_str()).ok, 1);
  // Today in Oracle and MySQL modes for a time read without a TIME target.
  TzGuard tz("Asia/Kolkata");
  time_t t = time(nullptr);
  struct tm now;
  localtime_r(&t, &now);
  p = parse("10:20", 2);
  ASSERT_EQ(p.ok, 1);
  EXPECT_EQ(p.v.year, now.tm_year + 1900);
  EXPECT_EQ(p.v.day, now.tm_mday);
  // With a TIME target the date part stays at 1900-01-01 even in this mode, so the current date is
  // used only for other targets.
  p = parse("10:20", 2, DT_TYPE_TIME);
  EXPECT_EQ(p.v.year, 1900);
  // The decimal character of the session.
  kxtime_info info;
  kxtime_info_set(nullptr, &info, 54);
  sdint4 r = 0, fd = 0;
  kxtime v;
  // The decimal character is passed in explicitly here; the comma then starts the fraction, and
  // "5" is half a second, 500000000 ns.
  EXPECT_EQ(kxtime_from_char_ex_new2_with_nls(nullptr, "2020-01-02 03:04:05,5", -1, &info, &v, &r,
                                              ',', &fd, nullptr),
            1);
  EXPECT_EQ(kxtime_get_msec(v), 500000000u);
  // A null text is refused here even with a nonzero length, unlike the typed kxtime_from_char_ex,
  // which reports null as blank.
  EXPECT_EQ(kxtime_from_char_ex_new2(nullptr, nullptr, 5, &info, &v, &r, &fd, nullptr), 0);
}

TEST(FreeText, InfoSettings) {
  // The settings are global to the process, so they are copied first and put back at the end. The
  // checks in between are EXPECT and not ASSERT, because a failed ASSERT would return early and
  // leak the changed settings into later tests.
  calc_var saved = global_calc_var;
  global_calc_var.compatible_mode = 4;
  global_calc_var.ifun_datetime_mode = 0;
  global_calc_var.time_zone = -300;
  kxtime_info info;
  kxtime_info_set(nullptr, &info, DT_TYPE_DATETIME_TZ);
  EXPECT_EQ(info.compatible_mode, 4);
  EXPECT_EQ(info.ifun_datetime_mode, 0);
  EXPECT_EQ(info.tz, -300);
  EXPECT_EQ(info.op, 1);
  EXPECT_EQ(info.inv, -1);
  EXPECT_EQ(info.cur_year, 0x7fffffff);
  kxtime_info_set(nullptr, &info, DT_TYPE_DATETIME);
  // A type without a zone gets the no-zone mark 1000, although the session zone is set to -300.
  EXPECT_EQ(info.tz, 1000);
  kxtime_info_set_with_tz(nullptr, &info, DT_TYPE_DATETIME, 60);
  EXPECT_EQ(info.tz, 60);
  // Passing 1000 means that the caller has no zone of its own, so the zoned type falls back to the
  // session's -300.
  kxtime_info_set_with_tz(nullptr, &info, DT_TYPE_TIME_TZ, 1000);
  EXPECT_EQ(info.tz, -300);
  global_calc_var.time_zone = 1000;
  kxtime_info_set_with_tz(nullptr, &info, DT_TYPE_TIME_TZ, 1000);
  // With the session zone unset as well, the last fallback is 480 minutes, which is +08:00.
  EXPECT_EQ(info.tz, 480);
  kxtime_info_set_op_inv(&info, 3, 1);
  EXPECT_EQ(info.op, 3);
  EXPECT_EQ(info.inv, 1);
  global_calc_var = saved;
}

TEST(TypedText, CheckCompleteAndRetype) {
  kxtime v;
  sdint4 fd;
  // The target type decides what is kept. A time alone cannot become a DATE, nor a date alone a
  // TIME, but DATETIME takes either. DATE drops the clock. DATETIME drops the zone without
  // shifting the hour, so 10:00:00-05:00 stays 10:00, while DATETIME_TZ keeps -300, or takes 480
  // when the text names no zone.
  struct Case {
    const char *text;
    sdint4 type;
    sdint4 rc;
    kxtime want;
  } cases[] = {
      {"10:20:30", DT_TYPE_DATE, EC_DT_INVALID_DATETIME, {}},
      {"2020-01-02", DT_TYPE_TIME, EC_DT_INVALID_DATETIME, {}},
      {"10:20:30", DT_TYPE_DATETIME, 0, KT(1900, 1, 1, 10, 20, 30)},
      {"2020-01-02", DT_TYPE_DATETIME, 0, KT(2020, 1, 2)},
      {"2020-01-02 10:00", DT_TYPE_DATETIME_TZ, 0, KT(2020, 1, 2, 10, 0, 0, 0, 480)},
      {"2020-01-02 10:00:00-05:00", DT_TYPE_DATETIME_TZ, 0, KT(2020, 1, 2, 10, 0, 0, 0, -300)},
      {"2020-01-02 10:00:00-05:00", DT_TYPE_DATETIME, 0, KT(2020, 1, 2, 10)},
      {"2020-01-02 10:20:30", DT_TYPE_DATE, 0, KT(2020, 1, 2)},
      {"  ", DT_TYPE_DATETIME, EC_DT_BLANK, KT(1900, 1, 1)},
      {"2020-13-01", DT_TYPE_DATETIME, EC_DT_INVALID_DATETIME, {}},
  };
  for (const Case &c : cases) {
    sdint4 rc = kxtime_from_char_ex2(nullptr, c.text, -1, c.type, &v, &fd);
    EXPECT_EQ(rc, c.rc) << c.text << " type " << c.type;
    // Blank text returns its own code but still fills in 1900-01-01, so the value is checked in
    // that case too.
    if (rc == 0 || rc == EC_DT_BLANK) {
      EXPECT_EQ(kt_str(v), kt_str(c.want)) << c.text;
    }
  }
  EXPECT_EQ(kxtime_from_char_ex(nullptr, nullptr, 0, &v), EC_DT_BLANK);
  EXPECT_EQ(kxtime_from_char_ex(nullptr, "2020-01-02 10:00+08:00", -1, &v), EC_DT_INVALID_DATETIME);
  EXPECT_EQ(kxtime_from_char_ex(nullptr, "2020-01-02 10:00:00", -1, &v), 0);
  // This entry point returns 0 for failure, the reverse of the _ex variants around it, where 0 is
  // success.
  EXPECT_EQ(kxtime_from_char(nullptr, "garbage", -1, &v), 0);
  kxtime_info info;
  kxtime_info_set(nullptr, &info, DT_TYPE_DATETIME);
  EXPECT_EQ(kxtime_from_char_ex3(nullptr, "2020-01-02 10:00:00", -1, &info, &v, &fd), 0);
  EXPECT_EQ(v.tz, 1000);
  EXPECT_EQ(kxtime_from_char_ex3(nullptr, "", -1, &info, &v, &fd), EC_DT_BLANK);
}

TEST(TypedText, BlankWithTheSqlServerAdjustment) {
  // Only the adjusting variants in mode 3 turn blank text into a success. They also give the two
  // zoned date-time types offset 0, while TIME_TZ keeps the blank code and 1000. In the other
  // modes, or without the adjustment, the code is EC_DT_BLANK.
  struct Case {
    sdint4 mode, type;
    bool adjust;
    sdint4 rc;
    sdint2 tz;
  } cases[] = {
      {3, DT_TYPE_DATETIME_TZ, true, 0, 0},
      {3, DT_TYPE_DATETIME2_TZ, true, 0, 0},
      {3, DT_TYPE_TIME_TZ, true, EC_DT_BLANK, 1000},
      {3, DT_TYPE_DATETIME, true, 0, 1000},
      {0, DT_TYPE_DATETIME_TZ, true, EC_DT_BLANK, 1000},
      {3, DT_TYPE_DATETIME_TZ, false, EC_DT_BLANK, 1000},
  };
  for (const Case &c : cases) {
    ModeGuard g(c.mode);
    kxtime_info info;
    kxtime_info_set(nullptr, &info, c.type);
    kxtime v;
    sdint4 fd;
    sdint4 rc = c.adjust ? kxtime_from_char_ex2_with_adjust(nullptr, " ", -1, &info, &v, &fd)
                         : kxtime_from_char_ex2_with_info(nullptr, " ", -1, &info, &v, &fd);
    EXPECT_EQ(rc, c.rc) << "mode " << c.mode << " type " << c.type;
    // The value is 1900-01-01 whether or not the blank was accepted; only the zone differs.
    EXPECT_EQ(kt_str(v), kt_str(KT(1900, 1, 1, 0, 0, 0, 0, c.tz)));
    sdint4 type, prec;
    // The variants that also report a type must agree with the plain ones on the result code for
    // blank text.
    rc = c.adjust
             ? kxtime_from_char_with_chg_dtype_with_adjust(nullptr, "", -1, &info, &v, &type, &prec)
             : kxtime_from_char_with_chg_dtype(nullptr, "", -1, &info, &v, &type, &prec);
    EXPECT_EQ(rc, c.rc) << "chg mode " << c.mode << " type " << c.type;
  }
}

TEST(TypedText, ImpliedTypeAndPrecision) {
  // Both the setting and the text shape the reported type. With ifun 1, type 16 becomes 26 with
  // precision 9; with 0 it stays 16 and the fraction is cut to six digits; with 2 it depends on
  // whether the text has a fraction. The zone counts separately: 27 falls back to 16 when the text
  // has none, and 15 becomes 22 when it has one.
  struct Case {
    sdint4 ifun;
    sdint4 type;
    const char *text;
    sdint4 want_type, want_prec;
    udint4 want_ns;
    sdint2 want_tz;
  } cases[] = {
      {1, 16, "2020-01-02", 26, 9, 0, 1000},
      {0, 16, "2020-01-02", 16, 6, 0, 1000},
      {0, 16, "2020-01-02 10:00:00.1234567", 16, 6, 123456000, 1000},
      {2, 16, "2020-01-02 10:00:00.5", 26, 9, 500000000, 1000},
      {2, 16, "2020-01-02 10:00:00", 16, 6, 0, 1000},
      {2, 23, "2020-01-02 10:00:00+01:00", 23, 6, 0, 60},
      {1, 23, "2020-01-02 10:00:00+01:00", 27, 9, 0, 60},
      {2, 27, "2020-01-02 10:00:00", 16, 6, 0, 1000},
      {1, 15, "10:00:00+08:00", 22, 6, 0, 480},
      {1, 22, "10:00", 15, 6, 0, 1000},
      {1, 14, "2020-01-02 10:00:00.5", 14, 9, 0, 1000},
  };
  for (const Case &c : cases) {
    kxtime_info info;
    kxtime_info_set(nullptr, &info, c.type);
    info.ifun_datetime_mode = c.ifun;
    kxtime v;
    // No row expects -1, so an output left unwritten on success is noticed.
    sdint4 type = -1, prec = -1;
    ASSERT_EQ(kxtime_from_char_with_chg_dtype(nullptr, c.text, -1, &info, &v, &type, &prec), 0)
        << c.text;
    EXPECT_EQ(type, c.want_type) << c.text << " ifun " << c.ifun;
    EXPECT_EQ(prec, c.want_prec) << c.text << " ifun " << c.ifun;
    EXPECT_EQ(kxtime_get_msec(v), c.want_ns) << c.text;
    EXPECT_EQ(v.tz, c.want_tz) << c.text;
  }
  kxtime_info info;
  kxtime_info_set(nullptr, &info, DT_TYPE_TIME);
  kxtime v;
  sdint4 type, prec;
  EXPECT_EQ(kxtime_from_char_with_chg_dtype(nullptr, "2020-01-02", -1, &info, &v, &type, &prec),
            EC_DT_INVALID_DATETIME);
}

TEST(TypedText, TimeModeInPgAndOracle) {
  calc_var saved = global_calc_var;
  // Only time_mode is set here; the compatible mode changes with each pass through the loop, and
  // the info must be rebuilt after it. With this setting "TIME '10'" means ten o'clock in modes 0
  // and 2 but is refused in mode 7.
  global_calc_var.time_mode = 1;
  for (sdint4 mode : {7, 0, 2}) {
    ModeGuard g(mode);
    kxtime_info info;
    kxtime_info_set(nullptr, &info, DT_TYPE_TIME);
    kxtime v;
    sdint4 type, prec;
    sdint4 rc = kxtime_from_char_with_chg_dtype(nullptr, "TIME '10'", -1, &info, &v, &type, &prec);
    EXPECT_EQ(rc, mode == 7 ? EC_DT_INVALID_DATETIME : 0) << "mode " << mode;
    if (rc == 0) {
      EXPECT_EQ(kt_str(v), kt_str(KT(1900, 1, 1, 10)));
    }
  }
  {
    // Oracle mode with TIME_MODE 1 reads a bare number as the hour.
    ModeGuard g(2);
    kxtime_info info;
    kxtime_info_set(nullptr, &info, DT_TYPE_TIME);
    kxtime v;
    sdint4 type, prec;
    EXPECT_EQ(kxtime_from_char_with_chg_dtype(nullptr, "10", -1, &info, &v, &type, &prec), 0);
    EXPECT_EQ(v.hour, 10);
  }
  global_calc_var = saved;
}

TEST(TypedText, ZonesOfTheInfo) {
  kxtime_info info;
  // 900 lies beyond the upper limit of 840 and is accepted when the info is built; it is the
  // parsing call that reports it.
  kxtime_info_set_with_tz(nullptr, &info, DT_TYPE_UNKNOWN, 900);
  kxtime v;
  EXPECT_EQ(kxtime_from_char_with_tz2(nullptr, "2020-01-02 10:00:00", -1, &info, &v), EC_DT_TZ);
  // The bad zone of the info is an error even when the text carries a valid one of its own. Blank
  // or malformed text is reported ahead of it, as the next two calls show.
  EXPECT_EQ(kxtime_from_char_with_tz2(nullptr, "2020-01-02 10:00:00+01:00", -1, &info, &v),
            EC_DT_TZ);
  EXPECT_EQ(kxtime_from_char_with_tz2(nullptr, "  ", -1, &info, &v), EC_DT_BLANK);
  EXPECT_EQ(kxtime_from_char_with_tz2(nullptr, "2020-13-02", -1, &info, &v),
            EC_DT_INVALID_DATETIME);
  // This variant does not refuse the same out-of-range zone, so the two functions cannot be
  // swapped freely.
  EXPECT_EQ(kxtime_from_char_with_tz_info(nullptr, "2020-01-02", -1, &info, &v), 0);
  info.tz = -60;
  EXPECT_EQ(kxtime_from_char_with_tz2(nullptr, "2020-01-02 10:00:00", -1, &info, &v), 0);
  EXPECT_EQ(v.tz, -60);
  // A zone in the text wins over the one in the info, so the result is 60 and not -60.
  EXPECT_EQ(kxtime_from_char_with_tz2(nullptr, "2020-01-02 10:00:00+01:00", -1, &info, &v), 0);
  EXPECT_EQ(v.tz, 60);
  // Returns 1 for success, unlike the calls above.
  EXPECT_EQ(kxtime_from_char_with_tz(nullptr, "2020-01-02", -1, 120, &v), 1);
  EXPECT_EQ(v.tz, 120);

  kxtime_info ltz;
  kxtime_info_set_with_tz(nullptr, &ltz, DT_TYPE_DATETIME, 480);
  // The local-time variant converts instead of keeping the zone of the text: 10:00 at +00:00
  // becomes 18:00 at the info's 480 minutes.
  EXPECT_EQ(kxtime_ltz_from_char(nullptr, "2020-01-02 10:00:00+00:00", -1, &ltz, &v, 6), 0);
  EXPECT_EQ(v.hour, 18);
  EXPECT_EQ(v.day, 2);
  EXPECT_EQ(kxtime_ltz_from_char(nullptr, "2020-01-02 10:00:00.123456", -1, &ltz, &v, 0x1003), 0);
  EXPECT_EQ(kxtime_get_msec(v), 123000000u);
  // The fraction is rounded to the scale, not cut: .9996 at three digits becomes a full second,
  // which carries from 10:00:00 to 10:00:01.
  EXPECT_EQ(kxtime_ltz_from_char(nullptr, "2020-01-02 10:00:00.9996", -1, &ltz, &v, 3), 0);
  EXPECT_EQ(kt_str(v), kt_str(KT(2020, 1, 2, 10, 0, 1, 0)));
  EXPECT_EQ(kxtime_ltz_from_char(nullptr, "", -1, &ltz, &v, 3), EC_DT_BLANK);
  EXPECT_EQ(kxtime_ltz_from_char(nullptr, "x", -1, &ltz, &v, 3), EC_DT_INVALID_DATETIME);
  // Moving from -12:00 to +08:00 adds 20 hours and takes the value past the end of year 9999, so
  // it must be reported as an overflow and not wrapped.
  EXPECT_EQ(kxtime_ltz_from_char(nullptr, "9999-12-31 23:00:00-12:00", -1, &ltz, &v, 3),
            EC_DT_OVERFLOW);

  kxtime_info tzi;
  kxtime_info_set_with_tz(nullptr, &tzi, DT_TYPE_DATETIME_TZ, -300);
  sdint4 prec;
  // Text without a zone takes the -300 of the info; the call after it shows that a zone in the
  // text still comes first.
  EXPECT_EQ(
      kxtime_tz_from_char_with_dtype_adjust(nullptr, "2020-01-02 10:00:00", -1, &tzi, &v, &prec),
      0);
  EXPECT_EQ(v.tz, -300);
  EXPECT_EQ(kxtime_tz_from_char_with_dtype_adjust(nullptr, "2020-01-02 10:00:00+02:00", -1, &tzi,
                                                  &v, &prec),
            0);
  EXPECT_EQ(v.tz, 120);
  EXPECT_EQ(kxtime_tz_from_char_with_dtype_adjust(nullptr, "bad", -1, &tzi, &v, &prec),
            EC_DT_INVALID_DATETIME);
}

// Any bytes: never a crash, a refusal or a value that validates.
TEST(FreeText, ArbitraryBytes) {
  kxtime_info info;
  kxtime_info_set(nullptr, &info, 54);
  const char alphabet[] = "0123456789 -+:.TZtzDATEIM'/,x\t";
  // Limited to characters that occur in dates, times, zones and keywords, so that random strings
  // get past the first check often enough to reach deeper branches.
  unsigned seed = 12345;
  for (int iter = 0; iter < 200000; iter++) {
    char text[48];
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same texts on each
    // run, so a failure can be repeated. The upper bits are used because the low bits of such a
    // generator repeat quickly.
    seed = seed * 1103515245u + 12345u;
    // Lengths run from 0 to 39, which leaves room in the 48 bytes for the terminator; empty text
    // is covered too.
    int n = (int)((seed >> 16) % 40);
    for (int i = 0; i < n; i++) {
      seed = seed * 1103515245u + 12345u;
      // The size of the array includes the closing null byte, so one is subtracted to keep it out
      // of the texts.
      text[i] = alphabet[(seed >> 16) % (sizeof(alphabet) - 1)];
    }
    text[n] = '\0';
    kxtime v;
    // Since r is also an input, it starts at 0 on each pass so that flags from the previous text
    // cannot carry over.
    sdint4 r = 0, fd, pos;
    if (kxtime_from_char_ex_new2(nullptr, text, n, &info, &v, &r, &fd, &pos) == 1) {
      // Refusal is a fine outcome for random text; the rule is that whatever is accepted must be a
      // valid date-time with a valid zone.
      ASSERT_EQ(kxtime_datetime_validate(nullptr, v), 0) << text;
      ASSERT_EQ(kxtime_tz_validate(v.tz), 0) << text;
    }
  }
}

}  // namespace
