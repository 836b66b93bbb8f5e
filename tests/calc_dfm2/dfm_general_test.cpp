// The general reader (formats without a fast type) and the value builders:
// each element's reading, the completion steps (era, 12-hour clock, day of
// year, day of week, seconds of day), text left after the last element by
// mode, the 1582 gap by mode, and the refusals with their codes.
#include <gtest/gtest.h>

#include "dfm2_support.h"

namespace {

// TZ and TTZ are the two types that build sends through the zoned reader; D, TS and T go through
// the plain one.
constexpr sdint4 D = DT_TYPE_DATE, TS = DT_TYPE_DATETIME, TZ = DT_TYPE_DATETIME_TZ,
                 T = DT_TYPE_TIME, TTZ = DT_TYPE_TIME_TZ;

// One row compiles fmt for type under mode, reads text and expects rc, then the fields. Members
// left out of a row are zero, so a row that gives only a date also asserts midnight and no
// fraction, and a row that expects a refusal needs no fields at all.
struct Case {
  const char *fmt;
  sdint4 type, mode;  // compiled and parsed under mode
  const char *text;
  sdint4 rc = 0;
  sdint4 y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ns = 0;
};

// The value built for the target type.
struct Built {
  // Holds the compiler's code when the format is refused and the reader's code otherwise, so a row
  // in a table states a code without saying which of the two stages gave it.
  sdint4 rc;
  kxtime v;
};

// msec is handed to the compiler and zone is in minutes: the default 480 is the same offset that
// the text "+08:00" gives. Tests that care about the fraction precision or the settings' zone pass
// their own values.
Built build(const char *fmt, sdint4 type, sdint4 mode, const std::string &text, udint2 msec = 9,
            sdint2 zone = 480) {
  // Value-initialised, so a caller that looks at v after a compile refusal sees zeros rather than
  // stack contents.
  Built b{};
  Compiled c(fmt, fun_of_type(type), mode, 6, msec);
  // Reading stops here on a refusal, because c.f is only worth passing on when the compile
  // succeeded.
  if (c.rc != 0) {
    b.rc = c.rc;
    return b;
  }
  kxtime_info info = info_of(type, mode);
  // KXTIME_TZ_NONE keeps whatever zone info_of put in the settings; any other argument replaces it
  // before the reader sees the settings.
  if (zone != KXTIME_TZ_NONE) info.tz = zone;
  ExactText t(text, false);
  const bool z = type == TZ || type == TTZ;
  // The zoned types have an entry of their own, so the choice has to follow the same type that the
  // format was compiled for. Both entries take the text with an explicit length.
  b.rc = z ? char_to_datetime_tz_simple_with_alen(nullptr, t.get(), udint4(t.len), c.f, &info, &b.v)
           : char_to_date_simple_with_alen(nullptr, t.get(), udint4(t.len), c.f, &info, &b.v);
  return b;
}

// Runs one row and reports each mismatch with the format, text, mode and type, since a failure
// inside a loop over a table would otherwise not say which row it came from.
void expect(const Case &c) {
  Built b = build(c.fmt, c.type, c.mode, c.text);
  const std::string what = std::string(c.fmt) + " over '" + c.text + "' mode " +
                           std::to_string(c.mode) + " type " + std::to_string(c.type);
  EXPECT_EQ(b.rc, c.rc) << what;
  // Fields are compared only when both codes are 0. If the codes differ, the check above has
  // already failed and seven more failures about an unbuilt value would only hide it.
  if (c.rc != 0 || b.rc != 0) return;
  sdint4 y, m, d, h, mi, s, ns;
  sdint2 tz;
  // The zone is decoded because the call returns it, but it is not compared. The TZH:TZM rows
  // therefore check that the clock stays as written (10:20 at -05:30 stays 10:20); offsets are
  // checked in ZonedTargetsTakeTheSettingsZone.
  kxtime_decode(b.v, &y, &m, &d, &h, &mi, &s, &ns, &tz);
  EXPECT_EQ(y, c.y) << what;
  EXPECT_EQ(m, c.m) << what;
  EXPECT_EQ(d, c.d) << what;
  EXPECT_EQ(h, c.h) << what;
  EXPECT_EQ(mi, c.mi) << what;
  EXPECT_EQ(s, c.s) << what;
  EXPECT_EQ(ns, c.ns) << what;
}

TEST(DfmGeneralReader, ElementsAndCompletion) {
  // Some rows worked out: day 060 is 31 + 29, so 29 February in 2024 but 1 March in 2023. 3661
  // seconds is 3600 + 60 + 1, so 01:01:01, and an HH24 of 02 contradicts it. D counts Sunday as 1,
  // so Tuesday 5 March 2024 is 3. Fraction digits are read from the left: ".5" is 500000000 ns
  // even under FF3.
  const Case cases[] = {
      {"YYYY-MM-DD", D, 0, "2024-1-5", 0, 2024, 1, 5},
      {"YYYY-MM-DD", D, 0, "2024-02-30", -6131},
      {"YYYY-MM-DD", D, 0, "2024-02-32", -6134},
      {"YYYY-MM-DD", D, 0, "2024-02-29", 0, 2024, 2, 29},
      {"YYYY-MM-DD", D, 0, "2023-02-29", -6131},
      {"YYYY-MM-DD", D, 0, "2024-13-01", -6133},
      {"YYYY-MM-DD", D, 2, "2024-13-01 ", -6186},
      {"DD-MON-YYYY", D, 0, "05-mar-2024", 0, 2024, 3, 5},
      {"DD MONTH YYYY", D, 0, "05 MARCH 2024", 0, 2024, 3, 5},
      {"DD-MON-YYYY", D, 0, "05-XYZ-2024", -6186},
      // 12-hour clock and the meridian.
      {"YYYY-MM-DD HH:MI AM", TS, 0, "2024-03-05 10:30 PM", 0, 2024, 3, 5, 22, 30},
      {"YYYY-MM-DD HH:MI AM", TS, 0, "2024-03-05 12:15 AM", 0, 2024, 3, 5, 0, 15},
      {"YYYY-MM-DD HH:MI AM", TS, 0, "2024-03-05 12:15 PM", 0, 2024, 3, 5, 12, 15},
      {"YYYY-MM-DD HH:MI A.M.", TS, 0, "2024-03-05 01:15 p.m.", 0, 2024, 3, 5, 13, 15},
      {"YYYY-MM-DD HH:MI AM", TS, 0, "2024-03-05 10:30 XM", -6118},
      {"YYYY-MM-DD HH:MI", TS, 0, "2024-03-05 13:00", -6168},
      {"YYYY-MM-DD HH24:MI", TS, 0, "2024-03-05 24:00", -6135},
      {"YYYY-MM-DD HH24:MI", TS, 0, "2024-03-05 23:60", -6136},
      {"YYYY-MM-DD HH24:MI:SS", TS, 0, "2024-03-05 23:59:60", -6137},
      // Fractions.
      {"YYYY-MM-DD HH24:MI:SS.FF3", TS, 0, "2024-03-05 10:20:30.5", 0, 2024, 3, 5, 10, 20, 30,
       500000000},
      {"YYYY-MM-DD HH24:MI:SS.FF3", TS, 0, "2024-03-05 10:20:30.1234", -6183},
      {"YYYY-MM-DD HH24:MI:SS.FF", TS, 0, "2024-03-05 10:20:30.123456789", 0, 2024, 3, 5, 10, 20,
       30, 123456789},
      {"YYYY-MM-DD HH24:MI:SS.FF6", TS, 0, "2024-03-05 10:20:30.000001", 0, 2024, 3, 5, 10, 20, 30,
       1000},
      // Day of year and seconds of day.
      {"YYYY-DDD", D, 0, "2024-060", 0, 2024, 2, 29},
      {"YYYY-DDD", D, 0, "2023-060", 0, 2023, 3, 1},
      {"YYYY-DDD", D, 0, "2024-367", -6174},
      {"YYYY-DDD", D, 0, "2023-366", -6174},
      {"YYYY-MM-DD DDD", D, 0, "2024-02-01 032", 0, 2024, 2, 1},
      {"YYYY-MM-DD DDD", D, 0, "2024-02-01 033", -6131},
      {"YYYY-MM-DD SSSSS", TS, 0, "2024-03-05 3661", 0, 2024, 3, 5, 1, 1, 1},
      {"YYYY-MM-DD HH24 SSSSS", TS, 0, "2024-03-05 02 3661", -6131},
      {"YYYY-MM-DD SSSSS", TS, 0, "2024-03-05 86400", -6187},
      {"YYYY-MM-DD SSSSS", TS, 0, "2024-03-05 x", -6130},
      // Day of the week must match the date.
      {"YYYY-MM-DD DAY", D, 0, "2024-03-03 SUNDAY", 0, 2024, 3, 3},
      {"YYYY-MM-DD DAY", D, 0, "2024-03-03 MONDAY", -6145},
      {"YYYY-MM-DD DY", D, 0, "2024-03-05 tue", 0, 2024, 3, 5},
      {"YYYY-MM-DD D", D, 0, "2024-03-05 3", 0, 2024, 3, 5},
      {"YYYY-MM-DD D", D, 0, "2024-03-05 4", -6145},
      {"YYYY-MM-DD D", D, 0, "2024-03-05 8", -6145},
      // Era.
      {"YYYY-MM-DD BC", D, 0, "0044-01-01 BC", 0, -44, 1, 1},
      {"YYYY-MM-DD BC", D, 0, "0044-01-01 AD", 0, 44, 1, 1},
      {"YYYY-MM-DD B.C.", D, 0, "0044-01-01 b.c.", 0, -44, 1, 1},
      {"YYYY-MM-DD BC", D, 0, "0044-01-01 XX", -6118},
      {"SYYYY BC", D, 0, "-0044 BC", -6127},
      // Julian day numbers either side of the gap.
      {"J", D, 0, "2299161", 0, 1582, 10, 15},
      {"J", D, 0, "2299160", 0, 1582, 10, 4},
      {"J", D, 0, "2460375", 0, 2024, 3, 5},
      {"J", D, 0, "x", -6128},
      // Zones.
      {"YYYY-MM-DD HH24:MI TZH:TZM", TZ, 0, "2024-03-05 10:20 -05:30", 0, 2024, 3, 5, 10, 20},
      {"YYYY-MM-DD HH24:MI TZH:TZM", TZ, 0, "2024-03-05 10:20 14:30", -6146},
      // Formats the compiler refuses for the target.
      {"HH24:MI AM", TS, 0, "10:30 AM", -6182},
      {"YYYY-MM-DD TZH", D, 0, "2024-03-05 08", -6127},
      {"YYYY-MM-DD", T, 0, "2024-03-05", -6127},
      // TIME targets take 1900-01-01.
      {"HH24:MI:SS", T, 0, "10:20:30", 0, 1900, 1, 1, 10, 20, 30},
      {"HH24:MI:SS", T, 0, "10:20:60", -6137},
  };
  for (const Case &c : cases) expect(c);
}

TEST(DfmGeneralReader, DefaultsFillWhatTheFormatLeavesOut) {
  // Mode 0 takes a missing year or month from today's date, so those expectations must come from
  // the clock and cannot be constants. A missing day becomes 1, not today's day.
  const kxtime now = kxtime_now(nullptr, 0);
  expect({"DD", D, 0, "15", 0, now.year, now.month, 15});
  // Modes 3 and 7 fill a missing year and month with January 1900 instead of the current date.
  expect({"DD", D, 3, "15", 0, 1900, 1, 15});
  expect({"DD", D, 7, "15", 0, 1900, 1, 15});
  expect({"YYYY", D, 0, "2024", 0, 2024, now.month, 1});
  expect({"MM", D, 0, "02", 0, now.year, 2, 1});
}

TEST(DfmGeneralReader, TextLeftAfterACompleteDateByMode) {
  // Mode 0 accepts trailing white space but no word. Modes 4 and 7 ignore a word set off by a
  // space, yet still refuse "2024-03-059", where the extra digit touches the day and makes it
  // unclear where the date ends.
  const Case cases[] = {
      {"YYYY-MM-DD", D, 0, "2024-03-05 word", -6183},
      // Oracle mode gives this format a fast type, which reads a time there.
      {"YYYY-MM-DD", D, 2, "2024-03-05 word", -6185},
      {"YYYY-MM-DD HH24", D, 2, "2024-03-05 10 word", -6183},
      {"YYYY-MM-DD", D, 0, "2024-03-05 \t\r\n", 0, 2024, 3, 5},
      {"YYYY-MM-DD", D, 4, "2024-03-05 word", 0, 2024, 3, 5},
      {"YYYY-MM-DD", D, 7, "2024-03-05 word", 0, 2024, 3, 5},
      {"YYYY-MM-DD", D, 4, "2024-03-059", -6183},
      {"YYYY-MM-DD", D, 7, "2024-03-059", -6183},
      {"YYYY-MM-DD", D, 3, "2024-03-05 word", -6183},
      // Text that ends before the format: elements that read nothing, times
      // and zones may be left out in Oracle mode; a date element may not.
      {"YYYY-MM-DD HH24:MI:SS", TS, 0, "2024-03-05", 0, 2024, 3, 5},
      {"DD-MM-YYYY HH24:MI", TS, 2, "05-03-2024", 0, 2024, 3, 5},
      {"DD-MM-YYYY HH24:MI", TS, 2, "05-03", -6184},
  };
  for (const Case &c : cases) expect(c);
}

// The calendar reform went from 4 October straight to 15 October 1582, so 10 October lies in the
// gap. The last row checks the edge: 4 October is a real day and must not be moved, and its hour
// is kept.
TEST(DfmGeneralReader, GapOf1582ByMode) {
  // Oracle and the default modes move a day of the gap to 15 October;
  // modes 3, 4 and 7 keep the proleptic Gregorian day.
  const Case cases[] = {
      {"DD-MM-YYYY", D, 0, "10-10-1582", 0, 1582, 10, 15},
      {"DD-MM-YYYY", D, 2, "10-10-1582", 0, 1582, 10, 15},
      {"DD-MM-YYYY", D, 4, "10-10-1582", 0, 1582, 10, 10},
      {"DD-MM-YYYY", D, 7, "10-10-1582", 0, 1582, 10, 10},
      {"DD-MM-YYYY", D, 3, "10-10-1582", 0, 1582, 10, 10},
      {"DD-MM-YYYY HH24", TS, 0, "04-10-1582 10", 0, 1582, 10, 4, 10},
  };
  for (const Case &c : cases) expect(c);
}

TEST(DfmGeneralReader, ZonedTargetsTakeTheSettingsZone) {
  // With no zone element in the format, the settings' 330 minutes go into the value unchanged.
  Built b = build("YYYY-MM-DD HH24:MI", TZ, 0, "2024-03-05 10:20", 9, 330);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(b.v.tz, 330);
  b = build("YYYY-MM-DD HH24:MI TZH", TZ, 0, "2024-03-05 10:20 -08", 9, 330);
  ASSERT_EQ(b.rc, 0);
  // -510 is -(8 * 60 + 30): the text gives only the hours, the 30 matches the minute part of the
  // settings' 330, and it counts in the direction of the hour's sign.
  EXPECT_EQ(b.v.tz, -510);
  // The settings' zone is 0 here, so the 480 can only come from the text. The date that the format
  // leaves out becomes 1900, as for the other TIME targets.
  b = build("HH24:MI TZH:TZM", TTZ, 0, "10:20 +08:00", 9, 0);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(b.v.tz, 480);
  EXPECT_EQ(b.v.year, 1900);
}

TEST(DfmGeneralReader, FractionWithoutASetPrecision) {
  // Ten digits are one more than a nanosecond fraction can hold. With 0xFFFF as precision this is
  // refused with -6130; the shorter ".12" below is accepted and scaled to 120000000 ns.
  Built b = build("YYYY-MM-DD HH24:MI:SS.FF", TS, 0, "2024-03-05 10:20:30.1234567890", 0xFFFF);
  EXPECT_EQ(b.rc, -6130);
  b = build("YYYY-MM-DD HH24:MI:SS.FF", TS, 0, "2024-03-05 10:20:30.12", 0xFFFF);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(kxtime_get_msec(b.v), 120000000u);
}

TEST(DfmEntries, CompileAndReadInOneCall) {
  kxtime v;
  const char *t = "2024-03-05 10:20:30";
  ASSERT_EQ(char_to_date(nullptr, t, udint4(strlen(t)), "YYYY-MM-DD HH24:MI:SS", TS, &v), 0);
  EXPECT_EQ(v.year, 2024);
  EXPECT_EQ(v.second, 30);
  // The text is the one just read successfully, so the refusal is due to the format alone.
  EXPECT_EQ(char_to_date(nullptr, t, udint4(strlen(t)), "YYYY-QQ-XX", TS, &v), -6127);
  kxtime_info info = info_of(TZ, 0);
  info.tz = 60;
  const char *f = "YYYY-MM-DD HH24:MI";
  // The length 16 ends the text after "2024-03-05 10:20". The ":30" that follows in memory has no
  // element in this format and must not be looked at.
  ASSERT_EQ(
      char_to_datetime_tz_with_alen(nullptr, 1, 1, t, 16, f, sdint4(strlen(f)), &info, '.', 6, &v),
      0);
  EXPECT_EQ(v.tz, 60);
  EXPECT_EQ(v.minute, 20);
}

TEST(DfmEntries, LocalTimeZoneMovesToTheSettingsZone) {
  Compiled c("YYYY-MM-DD HH24:MI:SS.FF TZH:TZM", DFM_FUN_TS_TZ, 0, 6, 9);
  ASSERT_EQ(c.rc, 0);
  kxtime_info info = info_of(TZ, 0);
  info.tz = 480;
  const std::string text = "2024-03-05 20:00:00.123456 +00:00";
  ExactText t(text, false);
  kxtime v;
  // 20:00 at +00:00 is 04:00 on the next day at 480 minutes, which is why both the day and the
  // hour are checked. The last argument, 3, reduces the fraction from .123456 to .123.
  ASSERT_EQ(kxtime_ltz_from_char_with_fmt(nullptr, t.get(), udint4(t.len), c.f, &info, &v, 3), 0);
  EXPECT_EQ(v.day, 6);
  EXPECT_EQ(v.hour, 4);
  EXPECT_EQ(kxtime_get_msec(v), 123000000u);
}

}  // namespace
