// The SQL date functions a host's expression evaluator calls: day and
// month names, EXTRACT of dates, times, date-times, texts and intervals,
// LAST_DAY, MONTHS_BETWEEN, WEEKS_BETWEEN, a plain date text and the move
// of a zoned value to UTC. See kxtime_sqlfn.h.
#include "calc/kxtime_sqlfn.h"

#include <string.h>

#include "base/aq_print.h"
#include "calc/calc_var.h"
#include "calc/kxtime_inl.h"
#include "calc/kxtime_parse.h"
#include "calc/kxtime_week.h"
#include "err/kxerr.h"

namespace {

// Compatible mode in which EXTRACT also serves the week and, for date-times, the microsecond;
// under another mode those parts give EC_INVALID_PARAM_VALUE.
constexpr sdint4 kMySqlMode = 4;

// Indexed directly by kxtime_day_of_week in kxtime_parse_dayname, so the order must follow that
// function's numbering, with 0 for Sunday.
const char *const kDays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                              "Thursday", "Friday", "Saturday"};
const char *const kMonths[12] = {"January",   "February", "March",    "April",
                                 "May",       "June",     "July",     "August",
                                 "September", "October",  "November", "December"};

bool mysql_mode(void *env) { return calc_var_get_compatible_mode(env) == kMySqlMode; }

// Copies the terminating NUL as well, but leaves it out of *len. The longest names, Wednesday and
// September, have 9 letters and so fill 10 bytes of buf.
sdint4 put_text(const char *s, char *buf, sdint4 *len) {
  const sdint4 n = (sdint4)strlen(s);
  memcpy(buf, s, (size_t)n + 1);
  *len = n;
  return 0;
}

sdint4 week_of(void *env, kxtime v, sdint4 week_mode, sdint4 *out) {
  *out = (sdint2)kxtime_get_week_mysql(env, v, week_mode);
  return 0;
}

}  // namespace

extern "C" {

sdint4 kxtime_to_utc(void *env, kxtime *v) {
  // The offset is saved before the zone is cleared, then its negative is added as minutes: 10:00
  // at zone 480 becomes 02:00.
  const sdint4 z = v->tz;
  v->tz = 0;
  kxtime out;
  sdint4 rc = kxtime_add_by_fmt(env, *v, KXTIME_UNIT_MINUTE, -z, &out);
  if (rc == 0) *v = out;
  return rc;
}

// Returns the length, not a status code. Four digits are the minimum width of the year, so year
// 987 prints as 0987.
sdint4 kxtime_parse_date_to_char(kxtime v, char *buf, sdint4 *len) {
  *len = kx_snprintf(buf, 16, "%04d-%02d-%02d", v.year, v.month, v.day);
  return *len;
}

sdint4 kxtime_parse_dayname(void *env, kxtime v, char *buf, sdint4 *len) {
  return put_text(kDays[kxtime_day_of_week(env, &v)], buf, len);
}

sdint4 kxtime_parse_monthname(kxtime v, char *buf, sdint4 *len) {
  // Must come before the table lookup, which uses month - 1 as its index. A month of 0 or 13 is no
  // error: it gives an empty text, length 0 and status 0.
  if (v.month < 1 || v.month > 12) {
    buf[0] = '\0';
    *len = 0;
    return 0;
  }
  return put_text(kMonths[v.month - 1], buf, len);
}

sdint4 kxtime_parse_extract_date(void *env, sdint4 part, kxtime v, sdint4 week_mode, sdint4 *out) {
  switch (part) {
    case KXTIME_UNIT_YEAR:
      // The comma form stores the field first and then returns 0 as the status; the other extract
      // functions use it too.
      return *out = v.year, 0;
    case KXTIME_UNIT_MONTH:
      return *out = v.month, 0;
    case KXTIME_UNIT_DAY:
      return *out = v.day, 0;
    case KXTIME_UNIT_WEEK:
      if (mysql_mode(env)) return week_of(env, v, week_mode, out);
      return EC_INVALID_PARAM_VALUE;
    default:
      return EC_INVALID_PARAM_VALUE;
  }
}

// Seconds are not served here; kxtime_parse_extract_msec gives them together with their fraction.
sdint4 kxtime_parse_extract_time(void *env, sdint4 part, kxtime v, sdint4 week_mode, sdint4 *out) {
  switch (part) {
    case KXTIME_UNIT_HOUR:
      return *out = v.hour, 0;
    case KXTIME_UNIT_MINUTE:
      return *out = v.minute, 0;
    case KXTIME_UNIT_WEEK: {
      if (!mysql_mode(env)) return EC_INVALID_PARAM_VALUE;
      kxtime t = v;
      // The week is computed from a copy reset for the TIME type, so the caller's date does not go
      // into it unreset.
      sdint4 rc = kxtime_reset_ex(env, &t, DT_TYPE_TIME);
      if (rc != 0) return rc;
      return week_of(env, t, week_mode, out);
    }
    default:
      return EC_INVALID_PARAM_VALUE;
  }
}

sdint4 kxtime_parse_extract_datetime(void *env, sdint4 part, kxtime v, sdint4 week_mode,
                                     sdint4 *out) {
  switch (part) {
    case KXTIME_UNIT_YEAR:
    case KXTIME_UNIT_MONTH:
    case KXTIME_UNIT_DAY:
    case KXTIME_UNIT_WEEK:
      // The date parts are delegated, so the mode test for the week stays in one place.
      return kxtime_parse_extract_date(env, part, v, week_mode, out);
    case KXTIME_UNIT_HOUR:
      return *out = v.hour, 0;
    case KXTIME_UNIT_MINUTE:
      return *out = v.minute, 0;
    case KXTIME_UNIT_USEC:
      if (!mysql_mode(env)) return EC_INVALID_PARAM_VALUE;
      // The fraction is held in nanoseconds and the division truncates: 123456789 gives 123456.
      return *out = (sdint4)(kxtime_frac_low(v) / 1000), 0;
    default:
      return EC_INVALID_PARAM_VALUE;
  }
}

sdint4 kxtime_parse_extract_str(void *env, sdint4 part, const char *text, sdint4 len,
                                sdint4 week_mode, sdint4 *out) {
  kxtime v;
  // The text is parsed before the part is looked at, so an unreadable text reports the parser's
  // code even when the part is also unsupported. On either error out is not written.
  sdint4 rc = kxtime_from_char_ex(env, text, len, &v);
  if (rc != 0) return rc;
  return kxtime_parse_extract_datetime(env, part, v, week_mode, out);
}

sdint4 kxtime_parse_extract_iv_ym(sdint4 part, const interval_ym *iv, sdint4 *out) {
  if (part == KXTIME_UNIT_YEAR) return *out = iv->year, 0;
  if (part == KXTIME_UNIT_MONTH) return *out = iv->month, 0;
  return EC_INVALID_PARAM_VALUE;
}

sdint4 kxtime_parse_extract_iv_dt(sdint4 part, const interval_dt *iv, sdint4 *out) {
  switch (part) {
    case KXTIME_UNIT_DAY:
      return *out = iv->day, 0;
    case KXTIME_UNIT_HOUR:
      return *out = iv->hour, 0;
    case KXTIME_UNIT_MINUTE:
      return *out = iv->minute, 0;
    case KXTIME_UNIT_SECOND:
      return *out = iv->second, 0;
    case KXTIME_UNIT_MSEC:  // microseconds of an interval
      return *out = iv->fraction, 0;
    default:
      return EC_INVALID_PARAM_VALUE;
  }
}

sdint4 kxtime_parse_extract_msec(sdint4 part, kxtime v, double *out) {
  if (part != KXTIME_UNIT_SECOND) return EC_INVALID_PARAM_VALUE;
  *out = v.second + kxtime_frac_low(v) / 1e9;
  return 0;
}

sdint4 kxtime_parse_extract_ivdt_msec(sdint4 part, const interval_dt *iv, double *out) {
  if (part != KXTIME_UNIT_SECOND) return EC_INVALID_PARAM_VALUE;
  *out = iv->second + iv->fraction / 1e6;
  return 0;
}

sdint4 kxtime_parse_last_day(void *env, kxtime v, kxtime *out) {
  *out = v;
  // Only the day is replaced in the copy, so the time of day and the zone come from v. 2024-02-10
  // gives 2024-02-29.
  return kxtime_set_day(env, out, kxtime_month_end_day(env, v.year, v.month));
}

sdint4 kxtime_parse_months_between(void *env, kxtime a, kxtime b, xdec *out) {
  double x = (double)(a.year * 12 + a.month) - (double)(b.year * 12 + b.month);
  // Equal days give whole months. Otherwise the day difference counts in 31sts, whatever the
  // month's length: from February 10 to March 15 is 1 + 5/31. When both days end their months no
  // fraction is added, so 2023-02-28 to 2023-03-31 is exactly 1. The time of day plays no part.
  if (a.day != b.day) {
    const sdint4 end_a = kxtime_month_end_day(env, a.year, a.month);
    const sdint4 end_b = kxtime_month_end_day(env, b.year, b.month);
    if (a.day != end_a)
      x += (double)(a.day - b.day) / 31.0;
    else if (b.day != end_b)
      x += (double)(end_a - b.day) / 31.0;
  }
  return xdec_from_double(env, out, x);
}

sdint4 kxtime_parse_weeks_between(void *env, kxtime a, kxtime b, sdint4 *out) {
  const sdint4 d = kxtime_diff_day_without_glgl_adjust(env, a, b);
  if (d == 0) return *out = 0, 0;
  // Adding wb - wa to the day difference gives the distance between the Sundays that start the two
  // weeks, a multiple of 7. From a Saturday to the next day, d is 1 and wb - wa is 6, so one week
  // start is crossed; from Monday to Saturday of one week it is 5 - 5, so none.
  sdint4 wa = 0, wb = 0;
  sdint4 rc = kxtime_weekday_in(env, &a, 0, &wa);
  if (rc == 0) rc = kxtime_weekday_in(env, &b, 0, &wb);
  if (rc != 0) return rc;
  *out = (d + wb - wa) / 7;
  return 0;
}

}  // extern "C"
