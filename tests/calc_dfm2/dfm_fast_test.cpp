// The fast parsers of the layouts with a fast type, through their
// dispatcher: the six date orders, HH:MI:SS, SS:MI:HH, the date-times with
// and without a fraction, and the time of day passed over after a date.
// Formats are compiled in Oracle mode (the only one that assigns fast types);
// the parse mode varies.
#include <gtest/gtest.h>

#include "dfm2_support.h"

namespace {

// One row of a test table. A row that expects an error can stop at its rc, because run() compares
// no field after a failure. restrict_ and op come last, so a row that sets either must first spell
// out all seven date and time fields: the -9999 row writes four zeros for h to ns, then 0 for
// restrict_ and 3 for op.
struct Case {
  const char *fmt;
  sdint4 type, mode;  // parse mode
  const char *text;
  sdint4 rc = 0;
  sdint4 y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ns = 0;
  sdint4 restrict_ = 0, op = 1;
};

constexpr sdint4 D = DT_TYPE_DATE, TS = DT_TYPE_DATETIME, TZ = DT_TYPE_DATETIME_TZ,
                 T = DT_TYPE_TIME;

// Parses the row's text once, then compares the fast type, the return code and the fields, in that
// order. The fast type is compared on failing rows too, so a right answer reached under another
// fast type still fails the test. The literal 2 is the mode the format is compiled in; c.mode goes
// into info and governs the parse.
void run(const Case &c, sdint2 want_fast) {
  kxtime_info info = info_of(c.type, c.mode, c.op);
  info.datetime_fast_restrict = c.restrict_;
  sdint2 fast = 0;
  Fields r = parse_fields(c.fmt, 2, info, c.text, &fast);
  // The tables are walked in loops, so the source line of a failed check does not tell which row
  // failed. This label does.
  const std::string what =
      std::string(c.fmt) + " over '" + c.text + "' mode " + std::to_string(c.mode);
  EXPECT_EQ(fast, want_fast) << what;
  EXPECT_EQ(r.rc, c.rc) << what;
  // Fields mean something just when both sides expect success. If the two codes differ, the check
  // above has already reported it.
  if (c.rc != 0 || r.rc != 0) return;
  EXPECT_EQ(r.y, c.y) << what;
  EXPECT_EQ(r.m, c.m) << what;
  EXPECT_EQ(r.d, c.d) << what;
  EXPECT_EQ(r.h, c.h) << what;
  EXPECT_EQ(r.mi, c.mi) << what;
  EXPECT_EQ(r.s, c.s) << what;
  EXPECT_EQ(r.ns, c.ns) << what;
}

// Year completion depends on the parse mode and on how many digits were written. In mode 4, "24"
// becomes 2024 and "70" becomes 1970, but the four digits "0000" stay year 0. In mode 3 the turn
// lies between 49 (2049) and 50 (1950), and three digits are refused with -6101. Mode 2 refuses
// year 0 with -6132.
TEST(DfmFastDate, SixOrdersYearRulesAndStops) {
  // In the zoned rows no separator ends the year, so the text after it decides. "032405" gives
  // month 03; a four-digit year would take 2405 and leave no day, so the year is 24, completed to
  // 2024, and the day 05. "03240105" has room for four digits: 2401, then day 05. With separators,
  // "03-24-05" keeps the year as written, 24.
  const Case cases[] = {
      {"YYYY-MM-DD", D, 2, "2024-3-5", 0, 2024, 3, 5},
      {"YYYY-MM-DD", D, 2, "2024-13-05", -6186},
      {"YYYY-MM-DD", D, 2, "0000-01-01", -6132},
      {"YYYY-MM-DD", D, 2, "2024-MAR-05", 0, 2024, 3, 5},
      {"YYYY-MM-DD", D, 2, "2024-XYZ-05", -6186},
      {"YYYY-MM-DD", D, 4, "24-03-05", 0, 2024, 3, 5},
      {"YYYY-MM-DD", D, 4, "70-03-05", 0, 1970, 3, 5},
      {"YYYY-MM-DD", D, 4, "0000-03-05", 0, 0, 3, 5},
      {"YYYY-MM-DD", D, 4, "2024-MAR-05", -6186},
      {"YYYY-MM-DD", D, 4, "2024-00-05", -6133},
      {"YYYY-MM-DD", D, 3, "49-01-01", 0, 2049, 1, 1},
      {"YYYY-MM-DD", D, 3, "50-01-01", 0, 1950, 1, 1},
      {"YYYY-MM-DD", D, 3, "123-01-01", -6101},
      {"YYYY-MM-DD", D, 3, "2024-123-01", -6185},
      {"YYYY-MM-DD", D, 2, "20x4-03-05", -6185},
      {"YYYY-MM-DD", D, 2, "2024-1a-05", -6185},
      {"YYYY-MM-DD", D, 0, "2024-1a-05", -6185},
      {"YYYY-MM-DD", D, 2, "20245-03-05", -6185},
      {"YYYY-MM-DD", D, 2, "2024-035", -6185},
      {"YYYY-MM-DD", D, 2, "2024-03", -6184},
      {"YYYY-MM-DD", D, 2, "2024-03-", -6184},
      {"YYYY-MM-DD", D, 2, "2024-03-x", -6185},
      {"YYYY-MM-DD", D, 2, "2024-03-/", -6134},
      // A day is returned as read; the caller checks it against the month.
      {"YYYY-MM-DD", D, 2, "2024-03-00", 0, 2024, 3, 0},
      {"YYYY-MM-DD", D, 2, "2024-03-45", 0, 2024, 3, 45},
      {"SYYYY-MM-DD", D, 2, "-0100-03-05", 0, -100, 3, 5},
      {"SYYYY-MM-DD", D, 2, "-5000-03-05", -6132},
      {"SYYYY-MM-DD", D, 2, "-0000-03-05", -6132},
      {"SYYYY-MM-DD", D, 2, "-9999-03-05", 0, -9999, 3, 5, 0, 0, 0, 0, 0, 3},
      {"YYYY-DD-MM", D, 2, "2024-05-03", 0, 2024, 3, 5},
      {"MM-DD-YYYY", D, 2, "03-05-2024", 0, 2024, 3, 5},
      {"DD-MM-YYYY", D, 2, "05-03-2024", 0, 2024, 3, 5},
      {"DD-YYYY-MM", D, 2, "05-2024-03", 0, 2024, 3, 5},
      {"MM-YYYY-DD", D, 2, "03-2024-05", 0, 2024, 3, 5},
      // Year in the middle of a zoned format: the look-ahead over two fields.
      {"MM-YYYY-DD", TZ, 2, "032405", 0, 2024, 3, 5},
      {"MM-YYYY-DD", TZ, 2, "03240105", 0, 2401, 3, 5},
      {"MM-YYYY-DD", TZ, 2, "03-24-05", 0, 24, 3, 5},
      // Text left after the date.
      {"YYYY-MM-DD", D, 2, "2024-03-05   ", 0, 2024, 3, 5},
      {"DD-MM-YYYY", D, 2, "05-03-2024 x", -6183},
  };
  // Expected fast type by format text. A leading S on the year does not change the type, so
  // YYYY-MM-DD and SYYYY-MM-DD share one.
  const std::pair<const char *, sdint2> fast_of[] = {
      {"YYYY-MM-DD", DFM_FAST_Y_MM_DD}, {"SYYYY-MM-DD", DFM_FAST_Y_MM_DD},
      {"YYYY-DD-MM", DFM_FAST_Y_DD_MM}, {"MM-DD-YYYY", DFM_FAST_MM_DD_Y},
      {"MM-YYYY-DD", DFM_FAST_MM_Y_DD}, {"DD-MM-YYYY", DFM_FAST_DD_MM_Y},
      {"DD-YYYY-MM", DFM_FAST_DD_Y_MM},
  };
  for (const Case &c : cases) {
    // A format absent from fast_of is checked against 0, so a row with a new format needs an entry
    // there as well.
    sdint2 want = 0;
    // One side is made a std::string because comparing two char pointers would compare addresses,
    // not text.
    for (const auto &f : fast_of)
      if (std::string(f.first) == c.fmt) want = f.second;
    run(c, want);
  }
}

// With no separators the digit count decides the year. Over "240305" a four-digit year would leave
// 05 for the month and nothing for the day, so the year takes two digits: TIMESTAMP keeps 24,
// while the zoned type completes it to 2024. "20243" runs out after month 3, which is -6184 in
// mode 2 and -6185 in mode 7.
TEST(DfmFastDate, PackedYearMonthDayAndItsLookAhead) {
  const Case cases[] = {
      {"YYYYMMDD", TS, 2, "20240305", 0, 2024, 3, 5},
      {"YYYYMMDD", TS, 2, "240305", 0, 24, 3, 5},
      {"YYYYMMDD", TZ, 2, "240305", 0, 2024, 3, 5},
      {"YYYYMMDD", D, 2, "20243", -6184},
      {"YYYYMMDD", D, 7, "20243", -6185},
      // Fast type 11 never asks for a time after the date.
      {"YYYYMMDD", D, 2, "20240305 10:20", -6183},
  };
  for (const Case &c : cases) run(c, DFM_FAST_YMD_PACKED);
}

// With restrict_ at 0, a time after the date is checked but not stored: "10:20:30" succeeds and
// the expected hour, minute and second stay 0, while hour 25 fails with -6135. With restrict_ at 1
// the same valid time counts as text left over, -6183. No blank is needed before the time: in
// "0510:20" the day takes two digits and the time starts at 10.
TEST(DfmFastDate, TimeOfDayAfterADateByTheRestriction) {
  // The checks on the skipped time depend on its shape. Minute 75 passes in "10:75" but gives
  // -6136 once seconds follow, as in "10:75:00". An x touching the seconds gives -6130, whereas an
  // x after a blank gives -6185.
  const Case cases[] = {
      {"YYYY-MM-DD", D, 2, "2024-03-05 10:20:30", 0, 2024, 3, 5},
      {"YYYY-MM-DD", D, 2, "2024-03-05 10:20:30", -6183, 0, 0, 0, 0, 0, 0, 0, 1},
      {"YYYY-MM-DD", D, 2, "2024-03-05 25:00:00", -6135},
      {"YYYY-MM-DD", D, 2, "2024-03-05 10:20:30.123456789", 0, 2024, 3, 5},
      {"YYYY-MM-DD", D, 2, "2024-03-05 10::20", -6130},
      {"YYYY-MM-DD", D, 2, "2024-03-05 +10:20", 0, 2024, 3, 5},
      {"YYYY-MM-DD", D, 2, "2024-03-05 10:20:30x", -6130},
      {"YYYY-MM-DD", D, 2, "2024-03-05 10:20:30 x", -6185},
      {"YYYY-MM-DD", D, 2, "2024-03-05 10:20:30.", -6138},
      {"YYYY-MM-DD", D, 2, "2024-03-05 10:75", 0, 2024, 3, 5},
      {"YYYY-MM-DD", D, 2, "2024-03-05 10:75:00", -6136},
      {"YYYY-MM-DD", D, 2, "2024-03-0510:20", 0, 2024, 3, 5},
      {"YYYY-MM-DD", D, 2, "2024-03-05 1x", -6185},
      {"YYYY-MM-DD", D, 2, "2024-03-05 x", -6185},
  };
  for (const Case &c : cases) run(c, DFM_FAST_Y_MM_DD);
}

TEST(DfmFastTime, HourMinuteSecondBothOrders) {
  // Time formats carry no date, so the year and month of each successful row are compared with
  // this clock reading instead of with constants.
  const kxtime now = kxtime_now(nullptr, 0);
  // Each row names its own fast type because the table mixes two orders. The hour is range-checked
  // by its element: 24 fails HH24 with -6135 and 13 fails HH12 with -6168. Minutes are not:
  // "10:75:00" returns minute 75. Missing trailing parts become 0 in hour-first formats, so "10"
  // is enough; seconds-first needs at least the minutes, so "30" fails with -6184 and "30:20"
  // gives hour 0.
  struct TCase {
    const char *fmt;
    sdint4 mode;
    const char *text;
    sdint4 rc, h, mi, s;
    sdint2 fast;
  } cases[] = {
      {"HH24:MI:SS", 2, "10", 0, 10, 0, 0, DFM_FAST_HH_MI_SS},
      {"HH24:MI:SS", 2, "10:20", 0, 10, 20, 0, DFM_FAST_HH_MI_SS},
      {"HH24:MI:SS", 0, "10:20:30", 0, 10, 20, 30, DFM_FAST_HH_MI_SS},
      {"HH24:MI:SS", 2, "24:00:00", -6135, 0, 0, 0, DFM_FAST_HH_MI_SS},
      {"HH24:MI:SS", 2, "10:75:00", 0, 10, 75, 0, DFM_FAST_HH_MI_SS},
      {"HH24:MI:SS", 2, "10:2x:00", -6185, 0, 0, 0, DFM_FAST_HH_MI_SS},
      {"HH24:MI:SS", 2, ":00:00", -6135, 0, 0, 0, DFM_FAST_HH_MI_SS},
      {"HH12:MI:SS", 2, "00:00:00", 0, 0, 0, 0, DFM_FAST_HH_MI_SS},
      {"HH12:MI:SS", 2, "12:00:00", 0, 12, 0, 0, DFM_FAST_HH_MI_SS},
      {"HH12:MI:SS", 2, "13:00:00", -6168, 0, 0, 0, DFM_FAST_HH_MI_SS},
      {"HH:MI:SS", 2, ":00:00", -6168, 0, 0, 0, DFM_FAST_HH_MI_SS},
      {"SS:MI:HH24", 2, "30:20", 0, 0, 20, 30, DFM_FAST_SS_MI_HH},
      {"SS:MI:HH24", 2, "30:20:10", 0, 10, 20, 30, DFM_FAST_SS_MI_HH},
      {"SS:MI:HH24", 2, "30", -6184, 0, 0, 0, DFM_FAST_SS_MI_HH},
      {"HH24:MI:SS", 2, "10:20:30 x", -6183, 0, 0, 0, DFM_FAST_HH_MI_SS},
  };
  for (const TCase &c : cases) {
    kxtime_info info = info_of(T, c.mode);
    sdint2 fast = 0;
    Fields r = parse_fields(c.fmt, 2, info, c.text, &fast);
    const std::string what = std::string(c.fmt) + " over '" + c.text + "'";
    EXPECT_EQ(fast, c.fast) << what;
    EXPECT_EQ(r.rc, c.rc) << what;
    if (c.rc == 0 && r.rc == 0) {
      EXPECT_EQ(r.h, c.h) << what;
      EXPECT_EQ(r.mi, c.mi) << what;
      EXPECT_EQ(r.s, c.s) << what;
      // The date is the default one: this month's first day.
      EXPECT_EQ(r.y, now.year) << what;
      EXPECT_EQ(r.m, now.month) << what;
      EXPECT_EQ(r.d, 1) << what;
    }
  }
  // Modes 3 and 7 start from 1900-01-01.
  kxtime_info info = info_of(T, 7);
  // No fast type is asked for here; the point is the default date under a mode that does not take
  // it from the clock.
  Fields r = parse_fields("HH24:MI:SS", 2, info, "10:20:30");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.y, 1900);
  EXPECT_EQ(r.m, 1);
}

// Separators may be missing from the text, which moves digits between fields. In "240305 10:20:30"
// the year takes 2403, the month 05, the day 10, the hour 20 and the minute 30, and nothing is
// left for the seconds, which become 0.
TEST(DfmFastDateTime, FieldsAndFraction) {
  // The last value is in nanoseconds, so ".5" is 500000000 and ".123" is 123000000. FF3 reads at
  // most three digits: the 4 of ".1234" is left over and gives -6183. A point with nothing after
  // it counts as a zero fraction.
  const Case cases[] = {
      {"YYYY-MM-DD HH24:MI:SS", TS, 2, "2024-03-05 10:20:30", 0, 2024, 3, 5, 10, 20, 30, 0},
      {"YYYY-MM-DD HH24:MI:SS", TS, 2, "2024-03-05", 0, 2024, 3, 5, 0, 0, 0, 0},
      {"YYYY-MM-DD HH24:MI:SS", TS, 2, "2024-03-05 10", 0, 2024, 3, 5, 10, 0, 0, 0},
      {"YYYY-MM-DD HH24:MI:SS", TS, 2, "240305 10:20:30", 0, 2403, 5, 10, 20, 30, 0, 0},
      {"YYYY-MM-DD HH24:MI:SS", TS, 2, "2024-03-05 10:20:30x", -6183},
      {"YYYY-MM-DD HH24:MI:SS", TS, 2, "2024-03-05 24:20:30", -6135},
      {"YYYY-MM-DD HH24:MI:SS.FF3", TS, 2, "2024-03-05 10:20:30.123", 0, 2024, 3, 5, 10, 20, 30,
       123000000},
      {"YYYY-MM-DD HH24:MI:SS.FF3", TS, 2, "2024-03-05 10:20:30.1234", -6183},
      {"YYYY-MM-DD HH24:MI:SS.FF3", TS, 2, "2024-03-05 10:20:30.5", 0, 2024, 3, 5, 10, 20, 30,
       500000000},
      {"YYYY-MM-DD HH24:MI:SS.FF3", TS, 2, "2024-03-05 10:20:30.", 0, 2024, 3, 5, 10, 20, 30, 0},
      {"YYYY-MM-DD HH24:MI:SS.FF3", TS, 2, "2024-03-05 10:20:30.x", -6183},
  };
  // The fraction has a fast type of its own, so the expected type follows from whether the format
  // contains FF.
  for (const Case &c : cases)
    run(c, std::string(c.fmt).find("FF") != std::string::npos ? DFM_FAST_DATETIME_FRAC
                                                              : DFM_FAST_DATETIME);
  // The packed date with a time is a different fast type again, hence the separate table.
  const Case packed[] = {
      {"YYYYMMDD HH24:MI:SS", TS, 2, "20240305 10:20:30", 0, 2024, 3, 5, 10, 20, 30, 0},
  };
  for (const Case &c : packed) run(c, DFM_FAST_YMD_PACKED_TIME);
}

TEST(DfmFastDateTime, FractionUnderFxByMode) {
  // FX makes the fraction's digits exact, except in modes 3, 4 and 7.
  struct FCase {
    // The text has two fraction digits where FF3 names three, so ns is 120000000 where short
    // fractions are allowed and unread where -6130 is expected.
    sdint4 mode, rc, ns;
  } cases[] = {
      {0, -6130, 0}, {2, -6130, 0}, {3, 0, 120000000}, {4, 0, 120000000}, {7, 0, 120000000}};
  for (const FCase &c : cases) {
    kxtime_info info = info_of(TS, c.mode);
    sdint2 fast = 0;
    Fields r =
        parse_fields("FXYYYY-MM-DD HH24:MI:SS.FF3", 2, info, "2024-03-05 10:20:30.12", &fast);
    // GTEST_SKIP returns from the whole test, not just from this row, so the mode checks run only
    // if FX formats get this fast type.
    if (fast != DFM_FAST_DATETIME_FRAC) GTEST_SKIP() << "FX formats have no fast type";
    EXPECT_EQ(r.rc, c.rc) << "mode " << c.mode;
    if (c.rc == 0) {
      EXPECT_EQ(r.ns, c.ns) << "mode " << c.mode;
    }
  }
}

}  // namespace

namespace {

// The dispatcher reads the canonical date-time text of fast type 9 without
// the field readers: it must answer exactly what they answer.
TEST(DfmFastDateTime, CanonicalTextAgreesWithTheFieldReaders) {
  // Canonical texts stand beside near misses: one wrong separator, a letter in the last place, or
  // a field out of range such as month 13 or 23:75:99. Both paths must give the same code for
  // these, not merely the same values for good text.
  const char *const texts[] = {
      "2024-03-05 10:20:30", "0000-03-05 10:20:30", "2024-00-05 10:20:30", "2024-13-05 10:20:30",
      "2024-03-00 10:20:30", "2024-03-45 10:20:30", "2024-03-05 24:20:30", "2024-03-05 23:75:99",
      "0099-03-05 10:20:30", "2024/03/05 10:20:30", "2024-03-05T10:20:30", "2024-03-05 10:20:3x",
      "9999-12-31 23:59:59", "0001-01-01 00:00:00",
  };
  for (const char *fmt : {"YYYY-MM-DD HH24:MI:SS", "YYYY-MM-DD HH12:MI:SS"}) {
    for (sdint4 mode : {0, 2, 3, 4, 7}) {
      for (sdint4 type : {DT_TYPE_DATETIME, DT_TYPE_DATETIME_TZ}) {
        // The format is compiled in mode 2 throughout; the loop's mode goes into info alone.
        Compiled c(fmt, fun_of_type(type), 2, 6, 9);
        // The direct call below is to the reader for this one fast type. If the format had
        // another, the dispatcher would take a different route and the comparison would prove
        // nothing.
        ASSERT_EQ(c.f->fast_type, DFM_FAST_DATETIME);
        for (const char *text : texts) {
          kxtime_info info = info_of(type, mode);
          ExactText t(text, false);
          const udint4 len = udint4(t.len);
          // The dispatcher fills seven outputs, the last being the fraction. The direct reader
          // gets a null pointer for it, so b[6] stays 0.
          sdint4 a[7] = {}, b[7] = {};
          kxtime_parse_info st;
          kxtime_parse_info_init(&st, c.f);
          const sdint4 ra = char_to_date_fast(nullptr, t.get(), len, &info, &st, &a[0], &a[1],
                                              &a[2], &a[3], &a[4], &a[5], &a[6]);
          // The same parse state serves both calls, so it is set up afresh to keep the first parse
          // from influencing the second.
          kxtime_parse_info_init(&st, c.f);
          udint4 pos = 0;
          sdint4 rb = char_to_date_fast_09_with_alen(&info, &st, t.get(), len, &pos, &b[0], &b[1],
                                                     &b[2], &b[3], &b[4], &b[5], nullptr);
          // The reader reports where it stopped and leaves unread text to its caller, whereas the
          // dispatcher turns such text into an error. The same step is done here to make the codes
          // comparable: had the reader stopped at the x of "10:20:3x", pos would be 18 of 19.
          if (rb == 0 && pos < len) rb = EC_DFM_PICTURE_ENDS;
          EXPECT_EQ(ra, rb) << fmt << " '" << text << "' mode " << mode;
          if (ra == 0 && rb == 0) {
            // Year to second only, since the direct reader was given no place for the fraction.
            for (int i = 0; i < 6; ++i) EXPECT_EQ(a[i], b[i]) << text << " field " << i;
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

// A straight format reads its canonical text by fixed positions before any
// parse state is set up: value and code must be those of the path through
// the dispatcher and the field readers (the same format with the straight
// read switched off), for every text, parse mode and TIMESTAMP type.
TEST(DfmFastDateTime, StraightReadAgreesWithTheDispatcher) {
  // These texts also test the calendar, because the whole conversion is compared. 1900-02-29 is
  // not a date but 2000-02-29 is, as century years are leap years only when divisible by 400.
  // 1582-10-10 lies in the days dropped by the Gregorian reform. Hours 12 and 13 fall on either
  // side of the HH12 limit, and the last text is one blank longer than the canonical 19
  // characters.
  const char *const texts[] = {
      "2024-03-05 10:20:30",  "2024-02-29 00:00:00", "2023-02-29 00:00:00", "2024-04-31 10:20:30",
      "2024-04-30 23:59:59",  "1582-10-10 10:20:30", "1583-01-01 00:00:00", "1000-01-01 00:00:00",
      "0000-03-05 10:20:30",  "2024-00-05 10:20:30", "2024-13-05 10:20:30", "2024-03-00 10:20:30",
      "2024-03-05 24:20:30",  "2024-03-05 12:20:30", "2024-03-05 13:20:30", "2024-03-05 10:60:30",
      "2024-03-05 10:20:60",  "2024/03/05 10:20:30", "2024-03-05T10:20:30", "2024-03-05 10:20:3x",
      "9999-12-31 23:59:59",  "1900-02-29 10:20:30", "2000-02-29 10:20:30", "2024-03-05 10:2 :30",
      "2024-03-05 10:20:30 ",
  };
  // The slash format makes "2024/03/05 10:20:30" the exact text and the dashed ones the mismatch,
  // the reverse of the other two formats.
  for (const char *fmt :
       {"YYYY-MM-DD HH24:MI:SS", "YYYY-MM-DD HH12:MI:SS", "YYYY/MM/DD HH:MI:SS"}) {
    for (sdint4 mode : {0, 2, 3, 4, 7}) {
      for (sdint4 type : {DT_TYPE_DATETIME, DT_TYPE_DATETIME2}) {
        Compiled straight(fmt, fun_of_type(type), 2, 6, 9);
        // The switch is a member of the compiled format, so two copies are needed: clearing it on
        // one must leave the other on the straight path.
        Compiled general(fmt, fun_of_type(type), 2, 6, 9);
        ASSERT_EQ(straight.f->straight, 1) << fmt;
        general.f->straight = 0;
        for (const char *text : texts) {
          kxtime_info info = info_of(type, mode);
          ExactText t(text, false);
          // Both results start from the same empty value, so a member that neither path writes
          // does not show up as a difference in the memcmp below.
          kxtime a{}, b{};
          const sdint4 ra =
              char_to_date_simple_with_alen(nullptr, t.get(), udint4(t.len), straight.f, &info, &a);
          const sdint4 rb =
              char_to_date_simple_with_alen(nullptr, t.get(), udint4(t.len), general.f, &info, &b);
          const std::string what = std::string(fmt) + " '" + text + "' mode " +
                                   std::to_string(mode) + " type " + std::to_string(type);
          EXPECT_EQ(ra, rb) << what;
          if (ra == 0 && rb == 0) {
            // Comparing the whole structure also covers members other than the date and time
            // fields.
            EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << what;
          }
        }
      }
    }
  }
  // FX, a leading literal or a longer separator keep the field readers.
  for (const char *fmt :
       {"FXYYYY-MM-DD HH24:MI:SS", "YYYY-MM-DD  HH24:MI:SS", "YYYY-MM-DD HH24:MI"}) {
    // The last format has ordinary separators but stops at the minutes, and it too must not be
    // marked straight. A format that does not compile leaves c.f null and has nothing to check.
    Compiled c(fmt, fun_of_type(DT_TYPE_DATETIME), 2, 6, 9);
    if (c.f != nullptr) {
      EXPECT_EQ(c.f->straight, 0) << fmt;
    }
  }
}

}  // namespace
