// Weeks and days of the week, and moving dates out of the 1582 gap. The
// calendar is Julian up to 1582-10-04 and Gregorian from 1582-10-15; the
// day-of-week count follows the two rules on either side of the gap (in
// every compatible mode: only the leap rule depends on the mode).
#include "calc/kxtime_week.h"

#include <ctype.h>
#include <stdlib.h>
#include <strings.h>

#include "calc/calc_var.h"
#include "calc/dfm_locale.h"
#include "calc/kxtime_inl.h"

namespace {

// The session's compatible mode, asked for only when a rule depends on it
// (years up to 1582): the calls on modern dates never pay for the lookup.
struct lmode {
  void *env;
  sdint4 m = -1;
  sdint4 get() {
    if (m < 0) m = calc_var_get_compatible_mode(env);
    return m;
  }
};

lmode mode_of(void *env) { return lmode{env}; }

// 1 when y is a leap year under the mode (the rule kxtime_date_validate
// uses); after 1582 every mode agrees.
sdint4 leap(lmode &mode, sdint4 y) {
  if (y > 1582) return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 1 : 0;
  return kxtime_leap_low(mode.get(), y);
}

sdint4 days_before(sdint4 m) { return m >= 1 && m <= 12 ? global_days_befor_month[m - 1] : 0; }

// The day of the week of a Gregorian date after 1582: the count of the
// rule below with the leap day folded into the year (January and February
// count as months of the year before).
inline sdint4 greg_dow(sdint4 y, sdint4 m, sdint4 d) {
  static const udbyte kMonth[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  const udint4 yy = (udint4)y - (m < 3 ? 1u : 0u);
  return (sdint4)((yy + yy / 4 - yy / 100 + yy / 400 + kMonth[m - 1] + (udint4)d) % 7);
}

// The day of the week of a date outside the gap (0 Sunday).
sdint4 dow_low(lmode &mode, sdint4 y, sdint4 m, sdint4 d) {
  if (y > 1582 && m >= 1 && m <= 12) return greg_dow(y, m, d);
  sdint4 f = m <= 1 ? d : days_before(m) + d;
  if (m > 2 && y != -4712) f += leap(mode, y);
  sdint4 r;
  if (y >= 1) {
    const sdint4 l = y - 1;
    if (kxtime_glgl_low(y, m, d) > 0) {
      sdint4 count;
      if (l <= 1600) {
        count = y + f + (l / 4 - 11);
      } else {
        const sdint4 k = y - 1601;
        count = y + f + k / 4 - k / 100 + k / 400 + 389;
      }
      r = (count % 7 + 5) % 7;
    } else {
      r = ((f + l + l / 4) % 7 + 5) % 7;
    }
  } else {
    sdint4 count = f + y + y / 4 + 1;
    if (y == -4712) count += 1;
    r = (count % 7 + 2) % 7;
  }
  return r < 0 ? r + 7 : r;
}

sdint4 dow_of(lmode &mode, sdint4 y, sdint4 m, sdint4 d) {
  if (y == 1582 && kxtime_glgl_low(y, m, d) == 0) d = 15;
  return dow_low(mode, y, m, d);
}

sdint4 doy_low(lmode &mode, sdint4 y, sdint4 m, sdint4 d) {
  return days_before(m) + d + (m > 2 ? leap(mode, y) : 0);
}

// Weekdays of 1 January and 31 December of the year before y.
void last_year(lmode &mode, sdint4 y, sdint4 m, sdint4 d, sdint4 *b, sdint4 *c, sdint4 *leap_y,
               sdint4 *leap_prev) {
  *leap_y = leap(mode, y);
  *leap_prev = leap(mode, y - 1);
  if (y == 1 && m == 1 && d <= 2) {
    *b = 3;
    *c = 4;
    *leap_y = 0;
    return;
  }
  *b = dow_of(mode, y - 1, 1, 1);
  // The weekday of 31 December itself: a year that lost the ten gap days
  // (1582) does not end one leap day after it began.
  *c = y - 1 == 1582 ? dow_of(mode, y - 1, 12, 31) : (*b + *leap_prev) % 7;
}

inline sdint4 greg_leap(sdint4 y) { return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 1 : 0; }

// ISO weeks of a Gregorian year: 53 when it begins on a Thursday, or on a
// Wednesday in a leap year.
inline sdint4 greg_iso_weeks(sdint4 y) {
  const sdint4 jan1 = greg_dow(y, 1, 1);
  return jan1 == 4 || (jan1 == 3 && greg_leap(y)) ? 53 : 52;
}

// The ISO week of a date of a Gregorian year whose year before is
// Gregorian too (1584 on): the week of its Thursday.
inline sdint4 greg_iso_week(sdint4 y, sdint4 m, sdint4 d) {
  const sdint4 doy = global_days_befor_month[m - 1] + d + (m > 2 ? greg_leap(y) : 0);
  const sdint4 wd = greg_dow(y, m, d);
  const sdint4 w = (doy - (wd == 0 ? 7 : wd) + 10) / 7;
  if (w < 1) return greg_iso_weeks(y - 1);
  if (w == 53 && greg_iso_weeks(y) == 52) return 1;
  return w;
}

sdint4 iso_week_low(lmode &mode, sdint4 y, sdint4 m, sdint4 d) {
  if (y > 1583 && m >= 1 && m <= 12) return greg_iso_week(y, m, d);
  if ((y == 1582 && m == 12 && d == 31) || (y == 1583 && m == 1 && d <= 2)) return 53;
  const sdint4 doy = doy_low(mode, y, m, d);
  sdint4 b, c, ly, lp;
  last_year(mode, y, m, d, &b, &c, &ly, &lp);
  const sdint4 e = 7 - c;
  const sdint4 n = 365 + ly;
  const sdint4 f = (n - e) % 7;
  if (f <= 3 && doy > n - f) return 1;
  if (e <= 3) {
    if (doy > e) return (doy - 1 - e) / 7 + 1;
    if (y == -4712) return 1;
    return 52 + (b < 5 ? 1 : 0) - ((c >= 1 && c <= 3) ? 1 : 0);
  }
  return doy > e ? (doy - 1 - e) / 7 + 2 : 1;
}

// The plain MySQL count of a day of year doy whose weekday is w.
sdint4 mysql_plain(sdint4 mode, sdint4 doy, sdint4 w, sdint4 *d_out) {
  const sdint4 bit = mode & 1;
  sdint4 d = (doy + 7 + bit - w) % 7;
  if (d == 0) d = 7;
  *d_out = d;
  sdint4 k = (doy + 7 - d) / 7;
  if (d > 4 && (mode == 1 || mode == 3 || mode == 4 || mode == 6)) k++;
  return k;
}

sdint4 mysql_prev_year(sdint4 mode, lmode &cal_mode, sdint4 y, sdint4 doy, sdint4 w) {
  const sdint4 bit = mode & 1;
  const sdint4 doy2 = doy + 365 + leap(cal_mode, y - 1);
  sdint4 d = (doy2 + bit - w) % 7;
  if (d <= 0) d += 7;
  sdint4 k = (doy2 + 7 - d) / 7;
  if (d > 4 && (mode == 1 || mode == 3 || mode == 4 || mode == 6)) k++;
  return k;
}

bool text_is(const char *text, const char *word) {
  return word != nullptr && word[0] != '\0' && strcasecmp(text, word) == 0;
}

}  // namespace

extern "C" {

sdint4 kxtime_glgl_adjust(kxtime *v) {
  if (kxtime_glgl_low(v->year, v->month, v->day) != 0) return 0;
  v->day = 15;
  return 1;
}

sdint4 kxtime_glgl_adjust_ignore(sdint4 mode, kxtime *v) {
  if (kxtime_mode_is_proleptic(mode)) return 0;
  return kxtime_glgl_adjust(v);
}

sdint4 kxtime_glgl_need_adjust_by_zero(kxtime v) {
  return kxtime_glgl_low(v.year, v.month, v.day) == 0 ? 1 : 0;
}

sdint4 kxtime_glgl_need_adjust_for_diff(kxtime a, kxtime b, sdint4 *flag) {
  const sdint4 ga = kxtime_glgl_low(a.year, a.month, a.day);
  const sdint4 gb = kxtime_glgl_low(b.year, b.month, b.day);
  if (flag) *flag = ga < 0 ? 1 : gb < 0 ? 2 : 0;
  return (ga != gb || ga == 0) ? 1 : 0;
}

sdint4 kxtime_glgl_need_adjust_for_w(kxtime v) {
  return v.year == 1582 && v.month == 10 && v.day >= 2 && v.day <= 30 ? 1 : 0;
}

__attribute__((noinline)) static sdint4 day_of_week_slow(void *env, kxtime *v) {
  kxtime_glgl_adjust(v);
  lmode mode = mode_of(env);
  return dow_low(mode, v->year, v->month, v->day);
}

sdint4 kxtime_day_of_week(void *env, kxtime *v) {
  const sdint4 y = v->year, m = v->month;
  if (KX_LIKELY(y > 1582 && (udint4)(m - 1) < 12u)) return greg_dow(y, m, v->day);
  return day_of_week_slow(env, v);
}

sdint4 kxtime_week(void *env, kxtime v) {
  lmode mode = mode_of(env);
  return iso_week_low(mode, v.year, v.month, v.day);
}

void kxtime_year(void *env, kxtime v, sdint4 *year) {
  lmode mode = mode_of(env);
  const sdint4 y = v.year;
  if (v.month == 1 && v.day <= 3 && y != -4712) {
    const sdint4 w = dow_of(mode, y, 1, 1);
    if ((w == 0 || w == 5 || w == 6) && v.day <= (7 - w) % 7 + 1) (*year)--;
  } else if (v.month == 12 && v.day >= 29 && y != 9999) {
    const sdint4 w = dow_of(mode, y + 1, 1, 1);
    if ((w == 2 || w == 3 || w == 4) && 31 - v.day < w - 1) (*year)++;
  }
}

void kxtime_calc_begin_end_weekday_lastyear(void *env, kxtime v, sdint4 *begin, sdint4 *end,
                                            sdint4 *leap_year, sdint4 *leap_last) {
  lmode mode = mode_of(env);
  last_year(mode, v.year, v.month, v.day, begin, end, leap_year, leap_last);
}

sdint4 kxtime_week_for_datepart(void *env, kxtime v) {
  lmode mode = mode_of(env);
  const sdint4 a = dow_of(mode, v.year, 1, 1);
  const sdint4 c = 7 - a;
  const sdint4 doy = doy_low(mode, v.year, v.month, v.day);
  return doy <= c ? 1 : (doy - 1 - c) / 7 + 2;
}

sdint4 kxtime_week_mysql_low(void *env, kxtime *v, sdint4 week_mode, sdint2 *week) {
  kxtime_glgl_adjust(v);
  if (week_mode < 0 || week_mode > 7) return EC_DT_PROC_PARAM;
  lmode mode = mode_of(env);
  const sdint4 y = v->year;
  const sdint4 doy = doy_low(mode, y, v->month, v->day);
  const sdint4 w = dow_low(mode, y, v->month, v->day);
  const sdint4 bit = week_mode & 1;
  sdint4 d = 0;
  const sdint4 plain = mysql_plain(week_mode, doy, w, &d);
  sdint4 k = plain;
  switch (week_mode) {
    case 2:
    case 7:
      if (doy < d) k = mysql_prev_year(week_mode, mode, y, doy, w);
      break;
    case 3:
    case 6: {
      const sdint4 n = 365 + leap(mode, y);
      if (doy >= n - 2) {
        const sdint4 l = (n + bit - d) % 7;
        k = (doy >= n - l + bit && l <= bit + 2) ? 1 : plain;
      } else if (doy < d) {
        k = d > 4 ? 1 : mysql_prev_year(week_mode, mode, y, doy, w);
      }
      break;
    }
    default:
      break;
  }
  *week = (sdint2)k;
  return 0;
}

udint2 kxtime_get_week_mysql(void *env, kxtime v, sdint4 week_mode) {
  sdint2 w = 0;
  kxtime_week_mysql_low(env, &v, week_mode, &w);
  return (udint2)w;
}

udint2 kxtime_week_U(void *env, kxtime v, sdint4 flag) {
  return kxtime_get_week_mysql(env, v, flag ? 0 : 1);
}

udint2 kxtime_week_V(void *env, kxtime v, sdint4 flag) {
  return kxtime_get_week_mysql(env, v, flag ? 2 : 3);
}

sdint4 kxtime_week_X(void *env, kxtime v, sdint4 flag) {
  const sdint4 k = kxtime_get_week_mysql(env, v, flag ? 2 : 3);
  kxtime_glgl_adjust(&v);
  lmode mode = mode_of(env);
  const sdint4 doy = doy_low(mode, v.year, v.month, v.day);
  if (doy <= 7) return k > 49 ? v.year - 1 : v.year;
  if (doy < 358) return v.year;
  return k == 1 ? v.year + 1 : v.year;
}

sdint4 kxtime_weekday_in(void *env, kxtime *v, sdint4 kind, sdint4 *out) {
  lmode mode = mode_of(env);
  kxtime_glgl_adjust_ignore(mode.get(), v);
  kxtime base;
  sdint4 rc = kxtime_encode(env, &base, 2000, 10, kind == 2 ? 2 : 1, 0, 0, 0, 0, KXTIME_TZ_NONE);
  if (rc != 0) return rc;
  sdint4 n = kxtime_diff_day(env, v, &base) % 7;
  if (n < 0) n += 7;
  *out = kind == 1 ? n + 1 : n;
  return 0;
}

sdint4 kxtime_weekday_in_for_glgl_special_old(void *env, kxtime *v, sdint4 *out) {
  kxtime_glgl_adjust(v);
  kxtime base;
  kxtime_encode_without_check(&base, 2000, 10, 1, 0, 0, 0, 0, KXTIME_TZ_NONE);
  sdint4 n = kxtime_diff_day(env, v, &base) % 7;
  *out = n < 0 ? n + 7 : n;
  return 0;
}

sdint4 kxtime_weekday_in_for_glgl_special(void *env, sdint4 mode, kxtime *v, sdint4 *out) {
  kxtime_glgl_adjust_ignore(mode, v);
  kxtime base;
  kxtime_encode_without_check(&base, 2000, 10, 1, 0, 0, 0, 0, KXTIME_TZ_NONE);
  sdint4 n = kxtime_diff_day_low(mode, v, &base) % 7;
  *out = n < 0 ? n + 7 : n;
  return 0;
}

sdint4 kxtime_convert_weekday(sdint4 charset, const char *text) {
  static const char *const kFull[7] = {"SUNDAY",   "MONDAY", "TUESDAY", "WEDNESDAY",
                                       "THURSDAY", "FRIDAY", "SATURDAY"};
  static const char *const kShort[7] = {"SUN", "MON", "TUES", "WED", "THURS", "FRI", "SAT"};
  if (text == nullptr) return 8;
  for (sdint4 i = 0; i < 7; i++) {
    if (text_is(text, kFull[i]) || text_is(text, kShort[i])) return i;
    if (kxtime_get_global_dtfmt_chars(charset) != nullptr &&
        text_is(text, kxtime_dfm_get_day(0, charset, i + 1)))
      return i;
  }
  if (!isdigit((unsigned char)text[0])) return 8;
  const long n = strtol(text, nullptr, 10);
  return n >= 1 && n <= 7 ? (sdint4)(n - 1) : 8;
}

}  // extern "C"
