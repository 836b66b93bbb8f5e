// The date-time value: calendar rules, validation, building, taking apart,
// accessors, normalisation to a type and rounding of the fraction.
#include "calc/kxtime.h"

#include <string.h>

#include "base/kx_base.h"
#include "calc/calc_var.h"
#include "calc/kxtime_inl.h"

// Builds, checks, edits, normalises and rounds the packed date-time value. The building routines
// run the calendar, time and zone checks first and write the result only once these pass, while
// kxtime_encode_without_check and kxtime_set_day_fast leave checking to the caller. Calendar rules
// depend on a compatibility mode, which the routines taking a session context look up and the
// lower ones receive directly. Rounding takes a value apart, carries a full second if needed, and
// builds it again through the same checks.
const sdint4 global_day_by_month[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Days of a common year before each month, indexed by month - 1, unlike the table above, which is
// indexed by the month number: March is at index 2 with 59. A leap day has to be added separately.
const sdint4 global_days_befor_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

sdint4 kxtime_get_february_days_by_year(sdint4 mode, sdint4 year) {
  return kxtime_leap_low(mode, year) ? 29 : 28;
}

sdint4 kxtime_is_leap_year(void *env, sdint4 year) {
  return kxtime_leap_low(calc_var_get_compatible_mode(env), year);
}

// The month indexes the table unchecked, so it must already be valid. The table holds 28 for
// February, and a leap year adds one.
sdint4 kxtime_month_end_day(void *env, sdint4 year, sdint4 month) {
  sdint4 n = global_day_by_month[month];
  if (month == 2 && kxtime_is_leap_year(env, year)) n++;
  return n;
}

// Tests the upper bound only: a day of 0 or below passes, and the month must already be within the
// table.
sdint4 dfm_day_check_by_month(sdint4 mode, sdint4 year, sdint4 month, sdint4 day) {
  if (month == 2) return day > kxtime_get_february_days_by_year(mode, year) ? EC_DT_PARAM_CHECK : 0;
  return day > global_day_by_month[month] ? EC_DT_PARAM_CHECK : 0;
}

sdint4 kxtime_cmp_with_glgl(sdint4 year, sdint4 month, sdint4 day) {
  return kxtime_glgl_low(year, month, day);
}

sdint4 kxtime_glgl_adjust_day(sdint4 mode, sdint4 year, sdint4 month, sdint4 *day) {
  return kxtime_glgl_adjust_low(mode, year, month, day);
}

sdint4 kxtime_date_validate(void *env, sdint4 year, sdint4 month, sdint4 day) {
  return kxtime_date_check_low(calc_var_get_compatible_mode(env), year, month, day);
}

sdint4 kxtime_time_validate(sdint4 hour, sdint4 minute, sdint4 second, sdint4 nanosec) {
  return kxtime_time_check_low(hour, minute, second, nanosec);
}

sdint4 kxtime_tz_validate(sdint4 tz) { return kxtime_tz_check_low(tz); }

// The date is checked first, so its code wins when the time is bad too. The zone is not checked
// here.
sdint4 kxtime_datetime_validate(void *env, kxtime v) {
  sdint4 rc = kxtime_date_validate(env, v.year, v.month, v.day);
  if (rc != 0) return rc;
  return kxtime_time_check_low(v.hour, v.minute, v.second, (sdint4)kxtime_frac_low(v));
}

namespace {

// Today's local date from the system clock.
void kxtime_today(void *env, sdint4 *year, sdint4 *month, sdint4 *day) {
  time_t t = (time_t)kx_local_time(env);
  struct tm tmv;
  memset(&tmv, 0, sizeof(tmv));
  localtime_r(&t, &tmv);
  *year = tmv.tm_year + 1900;
  *month = tmv.tm_mon + 1;
  *day = tmv.tm_mday;
}

// Steps 2-3 of the builders: a year out of range fails at once; a bad month
// or day fails unless the whole date is 0-0-0, which asks for today.
sdint4 kxtime_check_date_or_today(void *env, sdint4 mode, sdint4 *year, sdint4 *month,
                                  sdint4 *day) {
  // One unsigned comparison covers both bounds: -4712 maps to 0 and 9999 to 14711, while -4713
  // wraps to a huge number and fails.
  if ((udint4)*year + 4712u > 14711u) return EC_DT_YEAR;
  sdint4 rc = kxtime_date_check_low(mode, *year, *month, *day);
  if (rc == 0) return 0;
  if (*year == 0 && *month == 0 && *day == 0) {
    kxtime_today(env, year, month, day);
    return 0;
  }
  return rc;
}

}  // namespace

// Checks date, time and zone in that order and returns the first failure with out untouched. A
// 0-0-0 date takes today's date but keeps the given time. Unlike kxtime_encode_with_dtype, it does
// not adjust the day before checking it.
sdint4 kxtime_encode(void *env, kxtime *out, sdint4 year, sdint4 month, sdint4 day, sdint4 hour,
                     sdint4 minute, sdint4 second, sdint4 nanosec, sdint4 tz) {
  sdint4 mode = calc_var_get_compatible_mode(env);
  sdint4 rc = kxtime_check_date_or_today(env, mode, &year, &month, &day);
  if (rc != 0) return rc;
  rc = kxtime_time_check_low(hour, minute, second, nanosec);
  if (rc != 0) return rc;
  rc = kxtime_tz_check_low(tz);
  if (rc != 0) return rc;
  kxtime_store_low(out, year, month, day, hour, minute, second, nanosec, tz);
  return 0;
}

void kxtime_encode_without_check(kxtime *out, sdint4 year, sdint4 month, sdint4 day, sdint4 hour,
                                 sdint4 minute, sdint4 second, sdint4 nanosec, sdint4 tz) {
  kxtime_store_low(out, year, month, day, hour, minute, second, nanosec, tz);
}

// Only the parts that the type has are checked and stored. The others are ignored, even when out
// of range, and replaced by fixed values: 1900-01-01 for time types, midnight for a date,
// KXTIME_TZ_NONE for types without a zone.
sdint4 kxtime_encode_with_dtype(void *env, kxtime *out, sdint4 year, sdint4 month, sdint4 day,
                                sdint4 hour, sdint4 minute, sdint4 second, sdint4 nanosec,
                                sdint4 tz, sdint4 type) {
  sdint4 mode = calc_var_get_compatible_mode(env);
  sdint4 rc;
  switch (type) {
    case DT_TYPE_DATE:
      // The adjustment may change day, so it runs before the check, which then judges the day that
      // will be stored.
      kxtime_glgl_adjust_low(mode, year, month, &day);
      rc = kxtime_check_date_or_today(env, mode, &year, &month, &day);
      if (rc != 0) return rc;
      kxtime_store_low(out, year, month, day, 0, 0, 0, 0, KXTIME_TZ_NONE);
      return 0;
    case DT_TYPE_TIME:
      rc = kxtime_time_check_low(hour, minute, second, nanosec);
      if (rc != 0) return rc;
      kxtime_store_low(out, 1900, 1, 1, hour, minute, second, nanosec, KXTIME_TZ_NONE);
      return 0;
    case DT_TYPE_DATETIME:
    case DT_TYPE_DATETIME2:
    case DT_TYPE_DATETIME_TZ:
    case DT_TYPE_DATETIME2_TZ: {
      kxtime_glgl_adjust_low(mode, year, month, &day);
      rc = kxtime_check_date_or_today(env, mode, &year, &month, &day);
      if (rc != 0) return rc;
      rc = kxtime_time_check_low(hour, minute, second, nanosec);
      if (rc != 0) return rc;
      bool zoned = type == DT_TYPE_DATETIME_TZ || type == DT_TYPE_DATETIME2_TZ;
      if (zoned) {
        rc = kxtime_tz_check_low(tz);
        if (rc != 0) return rc;
      }
      kxtime_store_low(out, year, month, day, hour, minute, second, nanosec,
                       zoned ? tz : KXTIME_TZ_NONE);
      return 0;
    }
    case DT_TYPE_TIME_TZ:
      rc = kxtime_time_check_low(hour, minute, second, nanosec);
      if (rc != 0) return rc;
      rc = kxtime_tz_check_low(tz);
      if (rc != 0) return rc;
      kxtime_store_low(out, 1900, 1, 1, hour, minute, second, nanosec, tz);
      return 0;
    // Returns 0 without writing out. kxtime_round_by_dtype_prec sends DT_TYPE_UNKNOWN to
    // kxtime_encode instead of here.
    default:
      return 0;
  }
}

void kxtime_assign(kxtime *out, kxtime v) { *out = v; }

// The constants are all in range, so the setters' results can be ignored. kxtime_is_empty tests
// for exactly this value.
void kxtime_fill_empty(void *env, kxtime *out) {
  kxtime_set_year(out, 1900);
  kxtime_set_month(out, 1);
  kxtime_set_day_fast(out, 1);
  kxtime_set_hour(out, 0);
  kxtime_set_min(out, 0);
  kxtime_set_sec(out, 0);
  kxtime_set_msec(out, 0);
  kxtime_set_tz(out, KXTIME_TZ_NONE);
}

// A genuine midnight of 1900-01-01 without a zone cannot be told apart from an empty value.
sdint4 kxtime_is_empty(kxtime v) {
  return v.year == 1900 && v.month == 1 && v.day == 1 && v.hour == 0 && v.minute == 0 &&
         v.second == 0 && kxtime_frac_low(v) == 0 && v.tz == KXTIME_TZ_NONE;
}

void kxtime_decode(kxtime v, sdint4 *year, sdint4 *month, sdint4 *day, sdint4 *hour, sdint4 *minute,
                   sdint4 *second, sdint4 *nanosec, sdint2 *tz) {
  *year = v.year;
  *month = v.month;
  *day = v.day;
  *hour = v.hour;
  *minute = v.minute;
  *second = v.second;
  *nanosec = (sdint4)kxtime_frac_low(v);
  *tz = v.tz;
}

void kxtime_decode_date(kxtime v, sdint4 *year, sdint4 *month, sdint4 *day) {
  *year = v.year;
  *month = v.month;
  *day = v.day;
}

void kxtime_decode_time(kxtime v, sdint4 *hour, sdint4 *minute, sdint4 *second, sdint4 *nanosec) {
  *hour = v.hour;
  *minute = v.minute;
  *second = v.second;
  *nanosec = (sdint4)kxtime_frac_low(v);
}

sdint4 kxtime_get_year(kxtime v) { return v.year; }
sdint4 kxtime_get_month(kxtime v) { return v.month; }
sdint4 kxtime_get_day(kxtime v) { return v.day; }
sdint4 kxtime_get_hour(kxtime v) { return v.hour; }
sdint4 kxtime_get_min(kxtime v) { return v.minute; }
sdint4 kxtime_get_sec(kxtime v) { return v.second; }
// Returns nanoseconds, 0 to 999999999 in a valid value, despite the name.
udint4 kxtime_get_msec(kxtime v) { return kxtime_frac_low(v); }
sdint2 kxtime_get_tz(kxtime v) { return v.tz; }
// Division truncates toward zero, so hour and minute both carry the sign: -330 gives -5 and -30.
// For -30 the hour is 0 and only the minute shows the sign. KXTIME_TZ_NONE would give 16 and 40,
// so test for it first.
sdint4 kxtime_get_zone_hour(kxtime v) { return v.tz / 60; }
sdint4 kxtime_get_zone_min(kxtime v) { return v.tz % 60; }

sdint4 kxtime_set_year(kxtime *v, sdint4 year) {
  // The range is tested before the cast, which would otherwise cut a large year down to 16 bits.
  if (year < KXTIME_YEAR_MIN || year > KXTIME_YEAR_MAX) return EC_DT_YEAR;
  v->year = (sdint2)year;
  return 0;
}

sdint4 kxtime_set_month(kxtime *v, sdint4 month) {
  if (month < 1 || month > 12) return EC_DT_MONTH;
  v->month = (udbyte)month;
  return 0;
}

// The day is judged against the year and month already in the value, so set those first. Every
// calendar failure is reported as EC_DT_DAY, such as day 29 in February 2023.
sdint4 kxtime_set_day(void *env, kxtime *v, sdint4 day) {
  if (kxtime_date_check_low(calc_var_get_compatible_mode(env), v->year, v->month, day) != 0)
    return EC_DT_DAY;
  v->day = (udbyte)day;
  return 0;
}

// No check: the day is cut to one byte, so the caller must already know that it fits the month.
void kxtime_set_day_fast(kxtime *v, sdint4 day) { v->day = (udbyte)day; }

sdint4 kxtime_set_hour(kxtime *v, sdint4 hour) {
  // The unsigned cast makes a negative hour fail this single test; the setters below do the same.
  if ((udint4)hour > 23) return EC_DT_HOUR;
  v->hour = (udbyte)hour;
  return 0;
}

sdint4 kxtime_set_min(kxtime *v, sdint4 minute) {
  if ((udint4)minute > 59) return EC_DT_MINUTE;
  v->minute = (udbyte)minute;
  return 0;
}

sdint4 kxtime_set_sec(kxtime *v, sdint4 second) {
  if ((udint4)second > 59) return EC_DT_SECOND;
  v->second = (udbyte)second;
  return 0;
}

// Takes nanoseconds, not milliseconds.
sdint4 kxtime_set_msec(kxtime *v, sdint4 nanosec) {
  if ((udint4)nanosec > 999999999u) return EC_DT_MSEC;
  kxtime_set_frac_low(v, (udint4)nanosec);
  return 0;
}

// Stores the zone unchecked, which also lets KXTIME_TZ_NONE through; kxtime_tz_validate is the
// separate check.
void kxtime_set_tz(kxtime *v, sdint4 tz) { v->tz = (sdint2)tz; }

// Gives a time value its date part: today's when asked for under the Oracle or MySQL mode,
// otherwise 1900-01-01.
sdint4 kxtime_reset_time_ymd_by_comp_mode(sdint4 mode, kxtime *v, sdint4 today) {
  if (today == 1 && (mode == CALC_COMPAT_ORACLE || mode == CALC_COMPAT_MYSQL)) {
    sdint4 y, m, d;
    kxtime_today(nullptr, &y, &m, &d);
    kxtime_set_year(v, y);
    kxtime_set_month(v, m);
    // Year and month are stored first because the check reads them from the value. If the mode's
    // calendar refuses the day, the old day stays.
    if (kxtime_date_check_low(mode, v->year, v->month, d) == 0) v->day = (udbyte)d;
    return 0;
  }
  v->year = 1900;
  v->month = 1;
  v->day = 1;
  return 0;
}

// Clears in place what the type lacks: a date loses time and zone, a time gets a substitute date,
// and types without a zone get KXTIME_TZ_NONE. Zoned date-times and other codes pass through
// unchanged. Field ranges are not checked, and the result is always 0.
sdint4 kxtime_reset_low(sdint4 mode, kxtime *v, sdint4 type, sdint4 today) {
  switch (type) {
    case DT_TYPE_DATE:
      v->hour = v->minute = v->second = 0;
      kxtime_set_frac_low(v, 0);
      v->tz = KXTIME_TZ_NONE;
      break;
    case DT_TYPE_TIME:
      v->tz = KXTIME_TZ_NONE;
      kxtime_reset_time_ymd_by_comp_mode(mode, v, today);
      break;
    case DT_TYPE_TIME_TZ:
      kxtime_reset_time_ymd_by_comp_mode(mode, v, today);
      break;
    case DT_TYPE_DATETIME:
    case DT_TYPE_DATETIME2:
      v->tz = KXTIME_TZ_NONE;
      break;
    default:
      break;
  }
  return 0;
}

sdint4 kxtime_reset(void *env, kxtime *v, sdint4 type) {
  return kxtime_reset_low(calc_var_get_compatible_mode(env), v, type, 0);
}

// Differs from kxtime_reset only for the two time types, which may get today's date instead of
// 1900-01-01.
sdint4 kxtime_reset_ex(void *env, kxtime *v, sdint4 type) {
  return kxtime_reset_low(calc_var_get_compatible_mode(env), v, type, 1);
}

// Rounds half up, despite the name, and keeps the result in nanoseconds. With 3 digits 123456789
// becomes 123000000, with 6 it becomes 123457000. The result can reach 1000000000, a full second
// that the caller must carry.
udint4 kxtime_trunc_msec(udint4 nanosec, sdint4 digits) {
  static const udint4 pow10[10] = {1,      10,      100,      1000,      10000,
                                   100000, 1000000, 10000000, 100000000, 1000000000};
  if (digits >= 9) return nanosec;
  if (digits < 0) digits = 0;
  udint4 p = pow10[9 - digits];
  udint4 r = nanosec % p;
  // p is at least 10 here, so (p / 10) * 5 is exactly half a step.
  if (r < (p / 10) * 5) return nanosec - r;
  return nanosec - r + p;
}

sdint4 kxtime_round_by_dtype_prec(void *env, kxtime v, sdint4 type, sdint4 scale, kxtime *out) {
  sdint4 y, mo, d, h, mi, s, ns;
  sdint2 tz;
  kxtime_decode(v, &y, &mo, &d, &h, &mi, &s, &ns, &tz);
  // This flag drops the fraction without rounding, so .9 does not carry into the seconds.
  if (scale & KXTIME_SCALE_NO_FRAC) {
    ns = 0;
  } else {
    udint4 r = kxtime_trunc_msec((udint4)ns, scale & KXTIME_SCALE_PREC_MASK);
    // Rounding reached a full second, so the fraction becomes 0 and one second is added, which can
    // run on into the date: 2023-12-31 23:59:59.9999 at 3 digits becomes 2024-01-01 00:00:00. If
    // the addition fails, out is not written.
    if (r > 999999999u) {
      ns = 0;
      sdint4 rc = kxtime_add_by_fmt_inl(env, &y, &mo, &d, &h, &mi, &s, &ns, KXTIME_UNIT_SECOND, 1);
      if (rc != 0) return rc;
    } else {
      ns = (sdint4)r;
    }
  }
  if (type == DT_TYPE_UNKNOWN) return kxtime_encode(env, out, y, mo, d, h, mi, s, ns, tz);
  return kxtime_encode_with_dtype(env, out, y, mo, d, h, mi, s, ns, tz, type);
}

// The unknown type keeps date, time and zone together, so only the fraction and any carry from it
// change.
sdint4 kxtime_round_by_prec(void *env, kxtime v, sdint4 scale, kxtime *out) {
  return kxtime_round_by_dtype_prec(env, v, DT_TYPE_UNKNOWN, scale, out);
}
