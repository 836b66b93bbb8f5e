// The fast paths of the day numbers, the day arithmetic and the text reader
// against the general routines they stand in front of: the same results,
// codes and outputs for every input, in every compatible mode.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <random>
#include <string>

#include "calc/kxtime_inl.h"
#include "calc/kxtime_parse.h"
#include "time_support.h"

namespace {

// Each randomised loop stops after this long (or its case count).
constexpr auto kBudget = std::chrono::milliseconds(1000);

// The deadline is fixed when the object is built, so a Budget has to be created right before its
// loop. It uses the steady clock, which a change of the system time does not move. A slower
// machine runs fewer cases, but with a fixed seed they are the first part of the same sequence.
struct Budget {
  std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + kBudget;
  bool left() const { return std::chrono::steady_clock::now() < end; }
};

// For the day numbers the modes differ only by the proleptic calendar (3,
// 4, 7) and MySQL's year 0: one of each kind for the sweeps.
const sdint4 kModes[] = {0, 3, 4};

TEST(KxtimeFastPaths, DateOfEveryDayNumber) {
  for (sdint4 mode : kModes) {
    ModeGuard g(mode);
    sdint4 bad = 0;
    // The sweep runs 12 days past both ends of the range, so the refusal of a day number is
    // compared as well as its conversion.
    for (sdint4 n = KXTIME_NDAYS_MIN - 12; n <= KXTIME_NDAYS_MAX + 12; n++) {
      // Both arrays start with the same 7s. If one routine writes to its outputs on a refused day
      // and the other does not, the memcmp shows it even though the codes agree.
      sdint4 a[3] = {7, 7, 7}, b[3] = {7, 7, 7};
      sdint4 ra = kxtime_get_date_by_ndays_from_zero(nullptr, n, &a[0], &a[1], &a[2]);
      sdint4 rb = kxtime_get_date_by_ndays_from_zero_general(nullptr, n, &b[0], &b[1], &b[2]);
      // Because of the short circuit, bad++ runs only on a mismatch: every mismatch is counted,
      // but only the first five are printed. The count is shared with the inline check below, and
      // the expectation after the loops turns it into a failure.
      if ((ra != rb || memcmp(a, b, sizeof(a)) != 0) && bad++ < 5)
        ADD_FAILURE() << "mode " << mode << " n " << n << ": " << ra << " " << a[0] << "-" << a[1]
                      << "-" << a[2] << ", general " << rb << " " << b[0] << "-" << b[1] << "-"
                      << b[2];
      // The inline form gives the exported routine's result.
      sdint4 c[3] = {7, 7, 7};
      sdint4 rc = kxtime_date_of_ndays_inl(nullptr, n, &c[0], &c[1], &c[2]);
      if ((rc != ra || memcmp(a, c, sizeof(a)) != 0) && bad++ < 5)
        ADD_FAILURE() << "mode " << mode << " n " << n << ": inline " << rc << " " << c[0] << "-"
                      << c[1] << "-" << c[2];
    }
    // Single values outside the loop's pattern, including both ends of the 32-bit type, where an
    // offset added inside a routine could wrap.
    for (sdint4 n : {INT32_MIN, INT32_MAX, INT32_MIN + 1721057, -1721059, 3652438}) {
      sdint4 a[3], b[3];
      EXPECT_EQ(kxtime_get_date_by_ndays_from_zero(nullptr, n, &a[0], &a[1], &a[2]),
                kxtime_get_date_by_ndays_from_zero_general(nullptr, n, &b[0], &b[1], &b[2]));
      EXPECT_EQ(memcmp(a, b, sizeof(a)), 0) << n;
    }
    EXPECT_EQ(bad, 0) << "mode " << mode;
  }
}

TEST(KxtimeFastPaths, DayNumberOfEveryDate) {
  sdint4 bad = 0;
  // Compares the exported routine with the general one and then the inline form with the exported
  // one, so a clean pass means all three agree. The lambda counts into bad by reference, and the
  // one expectation at the end covers both sweeps.
  auto check = [&](sdint4 y, sdint4 m, sdint4 d) {
    sdint4 a = kxtime_calc_n_days_from_zero(y, m, d);
    sdint4 b = kxtime_calc_n_days_from_zero_general(y, m, d);
    if (a != b && bad++ < 5)
      ADD_FAILURE() << y << "-" << m << "-" << d << ": " << a << ", general " << b;
    sdint4 c = kxtime_ndays_of_date_inl(y, m, d);
    if (c != a && bad++ < 5) ADD_FAILURE() << y << "-" << m << "-" << d << ": inline " << c;
  };
  // Days 0 and 32 and months 0 and 13 give 0; a day past the month's end
  // counts on.
  for (sdint4 y = KXTIME_YEAR_MIN - 2; y <= KXTIME_YEAR_MAX + 2; y++)
    for (sdint4 m = 0; m <= 13; m++)
      for (sdint4 d = 0; d <= 32; d++) check(y, m, d);
  // Years at and near the limits of the 32-bit type, where multiplying by the days of a year would
  // overflow, combined with months and days on both sides of their ranges.
  for (sdint4 y : {INT32_MIN, INT32_MIN + 1, -1000000, -4713, 10000, 1000000, INT32_MAX})
    for (sdint4 m : {-1, 1, 2, 3, 12, 13})
      for (sdint4 d : {-1, 1, 29, 31, 32}) check(y, m, d);
  EXPECT_EQ(bad, 0);
}

TEST(KxtimeFastPaths, DateAdd) {
  std::mt19937 rng(42);
  sdint4 bad = 0;
  // Both routines change the date in place, so each works on its own copy. Comparing the copies
  // afterwards also checks what a refused addition leaves in the caller's fields. The step is 64
  // bits wide, which lets the far moves below pass through unchanged.
  auto check = [&](sdint4 y, sdint4 m, sdint4 d, sdint8 k) {
    sdint4 a[3] = {y, m, d}, b[3] = {y, m, d};
    sdint4 ra = kxtime_date_add(nullptr, &a[0], &a[1], &a[2], k);
    sdint4 rb = kxtime_date_add_general(nullptr, &b[0], &b[1], &b[2], k);
    if ((ra != rb || memcmp(a, b, sizeof(a)) != 0) && bad++ < 5)
      ADD_FAILURE() << "mode " << global_calc_var.compatible_mode << " " << y << "-" << m << "-"
                    << d << " + " << k << ": " << ra << " " << a[0] << "-" << a[1] << "-" << a[2]
                    << ", general " << rb << " " << b[0] << "-" << b[1] << "-" << b[2];
  };
  // Short steps, a leap year's 366 days and a full Gregorian cycle: 400 years have 400 * 365 + 97
  // = 146097 days, after which month and day repeat.
  const sdint8 steps[] = {0, 1, -1, 10, -10, 11, -11, 366, -366, 146097, -146097};
  for (sdint4 mode : kModes) {
    ModeGuard g(mode);
    // Every day of the calendar (every seventh in the modes without the
    // gap) by one step each, the steps taken in turn; the gap and the ends
    // of the range among them.
    size_t s = 0;
    // The step index advances once per date, not once per day number. With a stride of 1, the day
    // KXTIME_NDAYS_MIN + 12 gets steps[12 % 11], which is +1. The strides 1 and 7 share no factor
    // with the 11 steps, so a given step meets dates from all over the calendar.
    const sdint4 stride = mode == 0 ? 1 : 7;
    for (sdint4 n = KXTIME_NDAYS_MIN; n <= KXTIME_NDAYS_MAX; n += stride) {
      sdint4 y, m, d;
      // The start date comes from the general routine, so a wrong answer in the fast conversion
      // cannot distort the inputs of this test.
      kxtime_get_date_by_ndays_from_zero_general(nullptr, n, &y, &m, &d);
      check(y, m, d, steps[s++ % (sizeof(steps) / sizeof(steps[0]))]);
    }
    // Far moves, the limits of the day count, and dates that are not dates.
    for (sdint8 k : {(sdint8)KXTIME_DAYS_ADD_MAX, (sdint8)-KXTIME_DAYS_ADD_MAX,
                     (sdint8)KXTIME_DAYS_ADD_MAX + 1, -(sdint8)KXTIME_DAYS_ADD_MAX - 1,
                     (sdint8)3000000, (sdint8)-3000000, INT64_MAX, INT64_MIN, (sdint8)1 << 40})
      for (sdint4 y : {-4712, 1, 1582, 1600, 2000, 9999}) check(y, 10, 10, k);
    // February is the one real month here, so days 30 and 31 test a day past the month's end,
    // while months 0, 13 and -1 test a wrong month with otherwise plausible days.
    for (sdint4 m : {0, 13, -1, 2})
      for (sdint4 d : {0, 30, 31, 32, -5}) check(2000, m, d, 40);
    check(10000, 1, 1, 1);
    check(1599, 12, 31, 1);
    // 1600 is divisible by 400 and so a leap year: one day back from 1 March must give 29
    // February. The line before crosses into the same year from 31 December 1599.
    check(1600, 3, 1, -1);
  }
  Budget budget;
  // Ends at the case count or the time budget, whichever comes first. The guard inside the body
  // lives for one pass, so each case runs under its own mode, drawn from 0 to 8.
  for (size_t i = 0; i < 2000000 && budget.left(); i++) {
    ModeGuard g((sdint4)(rng() % 9));
    // The remainder is cast to a signed type before the addition, since the generator's values are
    // unsigned and the lowest day number may be negative. The + 1 in the divisor makes the last
    // day reachable.
    sdint4 n = KXTIME_NDAYS_MIN + (sdint4)(rng() % (KXTIME_NDAYS_MAX - KXTIME_NDAYS_MIN + 1));
    sdint4 y, m, d;
    kxtime_get_date_by_ndays_from_zero_general(nullptr, n, &y, &m, &d);
    // Gives a step from -5373500 to 5373500. The cast comes before the subtraction; in unsigned
    // arithmetic the lower half would turn into huge positive steps.
    sdint8 k = (sdint8)(rng() % (2 * 5373500 + 1)) - 5373500;
    // Every third step is cut to between -999 and 999, because the remainder keeps the sign.
    // Without this, short moves that stay near the start date would be rare.
    if (i % 3 == 0) k %= 1000;
    check(y, m, d, k);
  }
  EXPECT_EQ(bad, 0);
}

// A random text of the common layouts, valid or nearly so.
std::string random_text(std::mt19937 &rng) {
  // Returns 0 to n - 1, so n must be positive. A plain pick(n) used as a condition is true in n -
  // 1 of n draws.
  auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
  char b[96];
  // Nine years in ten fall in 1500 to 2099, on both sides of the calendar change; the rest range
  // over 0 to 9999.
  int y = pick(10) == 0 ? pick(10000) : 1500 + pick(600);
  if (pick(20) == 0) y = 1582;
  int mo = pick(12) + 1, d = pick(31) + 1;
  // Half of the texts of 1582 are moved to October, the month with the ten dropped days, which
  // random months would seldom hit.
  if (y == 1582 && pick(2)) mo = 10;
  int h = pick(24), mi = pick(60), s = pick(60);
  // From here on a field is now and then set just outside its range, such as month 0 or 13, hour
  // 24 or second 60. The texts keep their layout, so the range checks decide and not the scanning.
  if (pick(10) == 0) mo = pick(2) ? 0 : 13;
  if (pick(10) == 0) d = pick(2) ? 0 : 32;
  if (pick(20) == 0) h = 24;
  if (pick(20) == 0) mi = 60;
  if (pick(20) == 0) s = 60;
  const char seps[] = {' ', 'T', 't', '/', '.', ':'};
  // Three in four texts get a blank outright; the others draw from the list, which holds a blank
  // too.
  char sep = pick(4) ? ' ' : seps[pick(6)];
  int n = snprintf(b, sizeof(b), "%04d-%02d-%02d", y, mo, d);
  switch (pick(4)) {
    case 0:
      break;
    case 1:
      n += snprintf(b + n, sizeof(b) - (size_t)n, "%c%02d:%02d", sep, h, mi);
      break;
    case 2:
      n += snprintf(b + n, sizeof(b) - (size_t)n, "%c%02d:%02d:%02d", sep, h, mi, s);
      break;
    default: {
      n += snprintf(b + n, sizeof(b) - (size_t)n, "%c%02d:%02d:%02d%c", sep, h, mi, s,
                    pick(8) ? '.' : ',');
      // Zero to ten digits, so that a decimal mark with nothing after it and a fraction one digit
      // longer than nanoseconds both occur.
      int digits = pick(11);
      for (int k = 0; k < digits; k++) b[n++] = (char)('0' + pick(10));
      // The digits were written over the terminator that snprintf left, so the text has to be
      // ended again before the string is built from it. The longest text has 30 characters, well
      // inside the buffer.
      b[n] = '\0';
      break;
    }
  }
  std::string t(b);
  // Almost valid: one character changed, dropped or doubled, blanks, a zone.
  int edits = pick(3);
  // Up to two edits. The loop stops once the text is empty, because the position below is a
  // remainder by its size.
  for (int e = 0; e < edits && !t.empty(); e++) {
    size_t at = rng() % t.size();
    switch (pick(7)) {
      case 0:
        t[at] = (char)('0' + pick(10));
        break;
      case 1:
        t.erase(at, 1);
        break;
      case 2:
        t.insert(at, 1, t[at]);
        break;
      case 3:
        t.insert(pick(2) ? 0 : t.size(), pick(2) ? " " : "\t \n");
        break;
      case 4:
        t.insert(at, 1, ' ');
        break;
      case 5:
        // Half of these are Z, a quarter a zone joined to the text and a quarter a zone after a
        // blank.
        t += pick(2) ? "Z" : (pick(2) ? "+08:00" : " -05:30");
        break;
      default: {
        static const char odd[] = "-:+.aTZ'\0";
        // The list has nine characters, the last of them the explicit zero byte. A zero can
        // therefore land inside the text, where size() counts past it and a scan for the
        // terminator stops.
        t[at] = odd[pick(9)];
        break;
      }
    }
  }
  return t;
}

// All that one call of a reader gives back: its return code, the report word, the two optional
// counts and the value. Two runs agree when all five match.
struct parse_result {
  sdint4 rc, report, frac_digits, pos;
  kxtime v;
};

template <class Fn>
parse_result run_parse(Fn fn, const std::string &t, slength len, const kxtime_info &info,
                       sdint4 report_in, char dec_char) {
  parse_result r;
  // The outputs get fixed marks before the call, 0xA5 bytes and -7. Bytes that a reader leaves
  // alone are then equal in two runs, so the values can be compared whole with memcmp, and a later
  // check can tell that nothing was written. The report goes in as well as out, hence its own
  // argument.
  memset(&r.v, 0xA5, sizeof(r.v));
  r.report = report_in;
  r.frac_digits = r.pos = -7;
  r.rc = fn(nullptr, t.c_str(), len, &info, &r.v, &r.report, dec_char, &r.frac_digits, &r.pos);
  return r;
}

TEST(KxtimeFastPaths, TextReaderAgreesWithTheGeneralParser) {
  std::mt19937 rng(7);
  sdint4 bad = 0;
  // These three feed the ratios at the end: texts the full entry point accepted, texts the fast
  // path took by itself, and texts tried.
  size_t read = 0, fast = 0, cases = 0;
  Budget budget;
  // Half of the entries are the point, so the ordinary decimal mark dominates while the comma, the
  // zero byte and the colon still come up.
  const char decs[] = {'.', '.', '.', ',', '\0', ':'};
  for (; cases < 500000 && budget.left(); cases++) {
    std::string t = random_text(rng);
    ModeGuard g((sdint4)(rng() % 9));
    const sdint4 types[] = {DT_TYPE_UNKNOWN, DT_TYPE_DATE, DT_TYPE_TIME, DT_TYPE_DATETIME_TZ};
    kxtime_info info;
    kxtime_info_set(nullptr, &info, types[rng() % 4]);
    info.ifun_datetime_mode = (sdint4)(rng() % 3);
    // The report starts at 0 in five cases out of six and at 1 or 2 in the sixth, so that bits
    // already set on entry are compared too.
    sdint4 report_in = (sdint4)(rng() % 4 == 0 ? rng() % 3 : 0);
    char dec = decs[rng() % 6];
    // A quarter of the calls pass -1 in place of the byte count. All the readers get the same
    // length for a text, so their treatment of it is compared as well.
    slength len = rng() % 4 == 0 ? -1 : (slength)t.size();
    parse_result a = run_parse(kxtime_from_char_ex_new2_with_nls, t, len, info, report_in, dec);
    parse_result b = run_parse(kxtime_from_char_ex_new2_general, t, len, info, report_in, dec);
    // The fast path alone: when it takes a text it must agree with the
    // general parser, and when it leaves one it must not touch the outputs.
    parse_result f =
        run_parse([](void *, const char *text, slength n, const kxtime_info *in, kxtime *v,
                     sdint4 *r, char c, sdint4 *fd,
                     sdint4 *pos) { return kxtime_from_char_fast(text, n, in, v, r, c, fd, pos); },
                  t, len, info, report_in, dec);
    if (f.rc == 1) {
      fast++;
      if ((b.rc != 1 || f.report != b.report || f.frac_digits != b.frac_digits || f.pos != b.pos ||
           memcmp(&f.v, &b.v, sizeof(kxtime)) != 0) &&
          bad++ < 10)
        ADD_FAILURE() << "fast \"" << t << "\" mode " << info.compatible_mode << ": " << kt_str(f.v)
                      << " / " << b.rc << " " << kt_str(b.v);
    } else {
      // Rebuilds the state that run_parse set up before the call. Leaving a text means a code of
      // exactly 0 with the report, both counts and all bytes of the value as they were, so that
      // the general parser can start from clean inputs.
      kxtime untouched;
      memset(&untouched, 0xA5, sizeof(untouched));
      if ((f.rc != 0 || f.report != report_in || f.frac_digits != -7 || f.pos != -7 ||
           memcmp(&f.v, &untouched, sizeof(kxtime)) != 0) &&
          bad++ < 10)
        ADD_FAILURE() << "fast path left \"" << t << "\" but changed its outputs";
    }
    // The generic entry point, which tries the fast path first itself.
    {
      kxtime_info gen;
      kxtime_info_set(nullptr, &gen, DT_TYPE_UNKNOWN);
      kxtime x, y;
      memset(&x, 0xA5, sizeof(x));
      memset(&y, 0xA5, sizeof(y));
      sdint4 rx = kxtime_from_char_ex(nullptr, t.c_str(), len, &x);
      // The expected code is worked out from the general parser: an empty text is blank without a
      // call, a refused one is invalid, and an accepted one is blank if the report has the blank
      // bit, otherwise 0. For an empty text y keeps its fill, so x must be left untouched too.
      sdint4 r = 0, ry = EC_DT_BLANK;
      if (len != 0) {
        if (!kxtime_from_char_ex_new2_general(nullptr, t.c_str(), len, &gen, &y, &r, '.', nullptr,
                                              nullptr))
          ry = EC_DT_INVALID_DATETIME;
        else
          ry = (r & KXTIME_R_BLANK) ? EC_DT_BLANK : 0;
      }
      if ((rx != ry || memcmp(&x, &y, sizeof(x)) != 0) && bad++ < 10)
        ADD_FAILURE() << "kxtime_from_char_ex \"" << t << "\": " << rx << " " << kt_str(x) << " / "
                      << ry << " " << kt_str(y);
    }
    read += a.rc == 1;
    if ((a.rc != b.rc || a.report != b.report || a.frac_digits != b.frac_digits || a.pos != b.pos ||
         memcmp(&a.v, &b.v, sizeof(kxtime)) != 0) &&
        bad++ < 10)
      ADD_FAILURE() << "\"" << t << "\" mode " << info.compatible_mode << " ifun "
                    << info.ifun_datetime_mode << " R " << report_in << " dec " << (int)dec
                    << ": rc " << a.rc << "/" << b.rc << " R " << a.report << "/" << b.report
                    << " fd " << a.frac_digits << "/" << b.frac_digits << " pos " << a.pos << "/"
                    << b.pos << " " << kt_str(a.v) << " / " << kt_str(b.v);
  }
  EXPECT_EQ(bad, 0);
  // Both the read and the refused texts are well represented.
  EXPECT_GT(read, cases / 5);
  EXPECT_LT(read, cases * 4 / 5);
  // Keeps the test from passing emptily: if the fast path declined everything, the checks above
  // would hold but prove little. With 90000 texts read it must have taken more than 30000.
  EXPECT_GT(fast, read / 3);
}

// The entry point the fast path was made for, over the layouts it takes.
TEST(KxtimeFastPaths, FromCharExLayouts) {
  // The table fixes results by hand where the random test only compares two readers. A day dropped
  // in October 1582 reads as the 15th, so 1582-10-10 gives 1582-10-15. Nine fraction digits are
  // read in full, while ten, or a point without digits, are refused.
  struct Case {
    const char *text;
    sdint4 rc;
    const char *want;  // kt_str of the value when rc is 0
  } cases[] = {
      {"2020-01-02 03:04:05.123456", 0, "2020-01-02 03:04:05.123456000 tz1000"},
      {"  2020-01-02T03:04:05.1 \t", 0, "2020-01-02 03:04:05.100000000 tz1000"},
      {"2020-01-02 03:04:05.123456789", 0, "2020-01-02 03:04:05.123456789 tz1000"},
      {"2020-01-02 03:04", 0, "2020-01-02 03:04:00.000000000 tz1000"},
      {"2020-01-02", 0, "2020-01-02 00:00:00.000000000 tz1000"},
      {"1582-10-10", 0, "1582-10-15 00:00:00.000000000 tz1000"},
      {"2020-02-30", EC_DT_INVALID_DATETIME, nullptr},
      {"0000-01-01", EC_DT_INVALID_DATETIME, nullptr},
      {"2020-01-02 24:00:00", EC_DT_INVALID_DATETIME, nullptr},
      {"2020-01-02 03:04:05.1234567890", EC_DT_INVALID_DATETIME, nullptr},
      {"2020-01-02 03:04:05.", EC_DT_INVALID_DATETIME, nullptr},
  };
  for (const Case &c : cases) {
    kxtime v;
    EXPECT_EQ(kxtime_from_char_ex(nullptr, c.text, (slength)strlen(c.text), &v), c.rc) << c.text;
    // A refused text has no expected value, and v was never set before the call, so it is not
    // looked at.
    if (c.want != nullptr) {
      EXPECT_EQ(kt_str(v), c.want) << c.text;
    }
  }
}

}  // namespace

namespace {

// The record entry points build and take apart the forms in registers; the
// per-type encoders and decoders are their reference, over arbitrary bytes
// (fields out of range included).
TEST(KxtimeFastPaths, RecordFormsAgreeWithThePerTypeCoders) {
  // The encoders take the value by copy and return no length; the expected length therefore stands
  // in the table beside them.
  typedef void (*enc_fn)(kxtime, udbyte *);
  typedef void (*dec_fn)(const udbyte *, kxtime *);
  struct Form {
    sdint4 type, len;
    enc_fn enc;
    dec_fn dec;
  } forms[] = {
      {DT_TYPE_DATE, KX_DATE_LEN, kxdt_date_encode_fast, kx_date_decode_fast},
      {DT_TYPE_TIME, KX_TIME_LEN, kxdt_time_encode_fast, kx_time_decode_fast},
      {DT_TYPE_TIME_TZ, KX_TIME_TZ_LEN, kxdt_time_tz_encode_fast, kx_time_tz_decode_fast},
      {DT_TYPE_DATETIME, KXDT_LEN, kxdt_encode_fast, kxdt_decode_fast},
      {DT_TYPE_DATETIME2, KXDT2_LEN, kxdt2_encode_fast, kxdt2_decode_fast},
      {DT_TYPE_DATETIME_TZ, KXDT_TZ_LEN, kxdt_tz_encode_fast, kxdt_tz_decode_fast},
      {DT_TYPE_DATETIME2_TZ, KXDT2_TZ_LEN, kxdt2_tz_encode_fast, kxdt2_tz_decode_fast},
  };
  std::mt19937 rng(3);
  sdint4 bad = 0;
  for (int i = 0; i < 20000; i++) {
    // Sixteen bytes serve both as the record to decode and as the source of an arbitrary value.
    // The memcpy below needs kxtime to fit into them.
    udbyte raw[16];
    for (udbyte &b : raw) b = (udbyte)rng();
    kxtime v;
    memcpy(&v, raw, sizeof(v));
    // Only v is replaced; raw stays random, so the decoders see arbitrary bytes in every round.
    // Days stop at 28, which each month has.
    if (i % 2 == 0) {
      // A valid value half of the time.
      v = KT(-4712 + (sdint4)(rng() % 14712), 1 + (sdint4)(rng() % 12), 1 + (sdint4)(rng() % 28),
             (sdint4)(rng() % 24), (sdint4)(rng() % 60), (sdint4)(rng() % 60),
             (sdint4)(rng() % 1000000000), -779 + (sdint4)(rng() % 1620));
    }
    for (const Form &f : forms) {
      udbyte a[16], b[16];
      // Both buffers are filled alike and compared over all 16 bytes, not just the length of the
      // form, so a write past the end by one of the two encoders shows up.
      memset(a, 0xCC, sizeof(a));
      memset(b, 0xCC, sizeof(b));
      sdint4 n = kxtime_write_to_rec4(nullptr, v, f.type, a, 0, 0);
      f.enc(v, b);
      if ((n != f.len || memcmp(a, b, sizeof(a)) != 0) && bad++ < 5)
        ADD_FAILURE() << "write type " << f.type << " value " << kt_str(v);
      kxtime x, y;
      // The fill differs from what a complete decode would normally leave, so a field that the
      // decoder forgets does not pass by accident.
      memset(&y, 0x5A, sizeof(y));
      x = kxtime_from_rec4(nullptr, raw, f.type, 0, 0);
      f.dec(raw, &y);
      if (memcmp(&x, &y, sizeof(x)) != 0 && bad++ < 5)
        ADD_FAILURE() << "read type " << f.type << ": " << kt_str(x) << " / " << kt_str(y);
    }
  }
  // For type code 20 the result must be all zero apart from the zone, although the record bytes
  // are not. The memset of the expected value clears any padding as well, which the memcmp needs.
  kxtime x = kxtime_from_rec4(nullptr, (const udbyte *)"\x01\x02\x03", 20, 0, 0), zero;
  memset(&zero, 0, sizeof(zero));
  zero.tz = KXTIME_TZ_NONE;
  EXPECT_EQ(memcmp(&x, &zero, sizeof(x)), 0);
  EXPECT_EQ(bad, 0);
}

}  // namespace
