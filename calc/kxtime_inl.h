// Inline helpers shared by the date-time sources (not exported).
#pragma once

#include "base/kx_base.h"
#include "calc/kxtime.h"

static inline bool kxtime_mode_is_proleptic(sdint4 mode) {
  // SQL Server, MySQL and PG: Gregorian back to year 0, no 1582 gap.
  return mode == 3 || mode == 4 || mode == 7;
}

static inline sdint4 kxtime_leap_low(sdint4 mode, sdint4 year) {
  if (year == -4712) return 0;
  if (mode == 4 && year == 0) return 0;
  if (year % 4 != 0) return 0;
  if (!kxtime_mode_is_proleptic(mode) && year <= 1582) return 1;
  return (year % 100 != 0 || year % 400 == 0) ? 1 : 0;
}

static inline sdint4 kxtime_month_len_low(sdint4 mode, sdint4 year, sdint4 month) {
  if (month == 2) return 28 + kxtime_leap_low(mode, year);
  return global_day_by_month[month];
}

static inline sdint4 kxtime_date_check_low(sdint4 mode, sdint4 year, sdint4 month, sdint4 day) {
  if ((udint4)year + 4712u > 14711u) return EC_DT_YEAR;
  if ((udint4)month - 1u > 11u) return EC_DT_MONTH;
  if (day < 1 || day > kxtime_month_len_low(mode, year, month)) return EC_DT_DAY;
  return 0;
}

static inline sdint4 kxtime_time_check_low(sdint4 hour, sdint4 minute, sdint4 second,
                                           sdint4 nanosec) {
  if ((udint4)hour > 23) return EC_DT_HOUR;
  if ((udint4)minute > 59) return EC_DT_MINUTE;
  if ((udint4)second > 59) return EC_DT_SECOND;
  if ((udint4)nanosec > 999999999u) return EC_DT_MSEC;
  return 0;
}

static inline sdint4 kxtime_tz_check_low(sdint4 tz) {
  sdint2 z = (sdint2)tz;
  if (z == KXTIME_TZ_NONE || (z >= KXTIME_TZ_MIN && z <= KXTIME_TZ_MAX)) return 0;
  return EC_DT_TZ;
}

static inline sdint4 kxtime_glgl_low(sdint4 year, sdint4 month, sdint4 day) {
  if (year < 1582 || (year == 1582 && (month < 10 || (month == 10 && day <= 4)))) return -1;
  if (year == 1582 && month == 10 && day <= 14) return 0;
  return 1;
}

static inline sdint4 kxtime_glgl_adjust_low(sdint4 mode, sdint4 year, sdint4 month, sdint4 *day) {
  if (kxtime_mode_is_proleptic(mode)) return 0;
  if (kxtime_glgl_low(year, month, *day) == 0) {
    *day = 15;
    return 1;
  }
  return 0;
}

static inline udint4 kxtime_frac_low(const kxtime &v) {
  return (udint4)v.frac_lo[0] | ((udint4)v.frac_lo[1] << 8) | ((udint4)v.frac_lo[2] << 16) |
         ((udint4)v.frac_hi << 24);
}

static inline void kxtime_set_frac_low(kxtime *v, udint4 ns) {
  v->frac_lo[0] = (udbyte)ns;
  v->frac_lo[1] = (udbyte)(ns >> 8);
  v->frac_lo[2] = (udbyte)(ns >> 16);
  v->frac_hi = (udbyte)(ns >> 24);
}

static inline void kxtime_store_low(kxtime *out, sdint4 year, sdint4 month, sdint4 day, sdint4 hour,
                                    sdint4 minute, sdint4 second, sdint4 nanosec, sdint4 tz) {
  out->year = (sdint2)year;
  out->month = (udbyte)month;
  out->day = (udbyte)day;
  out->hour = (udbyte)hour;
  out->minute = (udbyte)minute;
  out->second = (udbyte)second;
  kxtime_set_frac_low(out, (udint4)nanosec);
  out->tz = (sdint2)tz;
}

// Floor division and modulo for a positive divisor.
static inline sdint8 kx_floor_div(sdint8 a, sdint8 b) {
  sdint8 q = a / b;
  if ((a % b) < 0) q--;
  return q;
}

static inline sdint8 kx_floor_mod(sdint8 a, sdint8 b) {
  sdint8 r = a % b;
  if (r < 0) r += b;
  return r;
}
