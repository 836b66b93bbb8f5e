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

// Day numbers by the civil-calendar algorithms (Neri and Schneider): no
// loops, one multiply-shift per step. The count is Gregorian from
// 1600-03-01 in every mode and Julian from -4712-03-01 up to there, so these
// cover dates and day numbers inside those spans; the callers keep the
// general routines for the rest (the modes whose leap rule differs from the
// count before 1600, -4712 and the ends of the range).
#define KXTIME_NDAYS_1600_03_01 584461
#define KXTIME_NDAYS_JULIAN_FIRST (-1720997)  // -4712-03-01

// The month's part of a date -> day number step, by month 1..12: the days
// before it in a year counted from 1 March ((979 m - 2919) / 32 with January
// and February as months 13 and 14), plus the Gregorian count's offset 72;
// and 1 for January and February, which belong to the year before. Two
// table loads in place of the compare, select and multiply they stand for.
struct kxtime_month_step {
  udint4 days, back;
};

struct kxtime_month_steps_t {
  kxtime_month_step m[13];
  constexpr kxtime_month_steps_t() : m() {
    for (udint4 month = 1; month <= 12; month++) {
      udint4 back = month <= 2u;
      m[month] = {(979u * (month + 12u * back) - 2919u) / 32u + 72u, back};
    }
  }
};

inline constexpr kxtime_month_steps_t kxtime_month_steps{};

// The century's part of a Gregorian year's days, c / 4 - c (mod 2^32), by
// century 0..99: one load in place of a shift, a subtraction and an add.
struct kxtime_century_steps_t {
  udint4 v[100];
  constexpr kxtime_century_steps_t() : v() {
    for (udint4 c = 0; c < 100; c++) v[c] = c / 4u - c;
  }
};

inline constexpr kxtime_century_steps_t kxtime_century_steps{};

// Day number of a Gregorian date, year 1600..9999; month 1..12 (it indexes
// a table) and day 1..31 checked by the caller (a day past the month's end
// counts on).
static inline sdint4 kxtime_ndays_gregorian(sdint4 year, sdint4 month, sdint4 day) {
  const kxtime_month_step &t = kxtime_month_steps.m[(udint4)month];
  udint4 y = (udint4)year - t.back;
  // Days since 0000-03-01 of the proleptic Gregorian calendar, plus 73.
  return (sdint4)(1461u * y / 4u + kxtime_century_steps.v[y / 100u] + t.days + (udint4)day);
}

// The same for a Julian date, year -4711..1599.
static inline sdint4 kxtime_ndays_julian(sdint4 year, sdint4 month, sdint4 day) {
  const kxtime_month_step &t = kxtime_month_steps.m[(udint4)month];
  // Shifted by 4716 years (1179 cycles of four) so that all stays unsigned.
  udint4 y = (udint4)(year + 4716) - t.back;
  return (sdint4)(1461u * y / 4u + t.days + (udint4)day) - (1722459 + 72);
}

// Month and day of day ny of a year counted from 1 March; the year carry.
static inline udint4 kxtime_civil_month_day(udint4 ny, sdint4 *month, sdint4 *day) {
  udint4 n3 = 2141u * ny + 197913u;
  udint4 m = n3 >> 16;
  udint4 jan = ny >= 306u;
  *month = (sdint4)(jan ? m - 12u : m);
  *day = (sdint4)((n3 & 0xFFFFu) / 2141u + 1u);
  return jan;
}

// Date of a day number from KXTIME_NDAYS_1600_03_01 on.
static inline void kxtime_date_gregorian(sdint4 ndays, sdint4 *year, sdint4 *month, sdint4 *day) {
  udint4 n1 = 4u * (udint4)(ndays - 73) + 3u;
  udint4 c = n1 / 146097u;
  udint4 n2 = (n1 % 146097u) | 3u;
  udint8 p2 = 2939745ull * n2;
  udint4 z = (udint4)(p2 >> 32);
  udint4 ny = (udint4)p2 / 2939745u / 4u;
  udint4 jan = kxtime_civil_month_day(ny, month, day);
  *year = (sdint4)(100u * c + z + jan);
}

// Date of a day number of the Julian span (KXTIME_NDAYS_JULIAN_FIRST up to
// 1600-02-29), in the modes whose leap rule is the count's.
static inline void kxtime_date_julian(sdint4 ndays, sdint4 *year, sdint4 *month, sdint4 *day) {
  udint4 n1 = 4u * (udint4)(ndays - KXTIME_NDAYS_JULIAN_FIRST) + 3u;
  udint4 y = n1 / 1461u;
  udint4 ny = n1 % 1461u / 4u;
  udint4 jan = kxtime_civil_month_day(ny, month, day);
  *year = (sdint4)(y + jan) - 4712;
}

// Inline forms of kxtime_calc_n_days_from_zero and
// kxtime_get_date_by_ndays_from_zero for hot callers: the common span is
// decided here (the out-parameters stay in registers when the caller's are
// locals), everything else goes to the exported routines, so the results
// and codes are theirs.
static inline sdint4 kxtime_ndays_of_date_inl(sdint4 year, sdint4 month, sdint4 day) {
  if (__builtin_expect(
          (udint4)year - 1600u <= 8399u && (udint4)month - 1u <= 11u && (udint4)day - 1u <= 30u, 1))
    return kxtime_ndays_gregorian(year, month, day);
  return kxtime_calc_n_days_from_zero(year, month, day);
}

static inline sdint4 kxtime_date_of_ndays_inl(void *env, sdint4 ndays, sdint4 *year, sdint4 *month,
                                              sdint4 *day) {
  if (__builtin_expect((udint4)ndays - (udint4)KXTIME_NDAYS_1600_03_01 <=
                           (udint4)(KXTIME_NDAYS_MAX - KXTIME_NDAYS_1600_03_01),
                       1)) {
    kxtime_date_gregorian(ndays, year, month, day);
    return 0;
  }
  return kxtime_get_date_by_ndays_from_zero(env, ndays, year, month, day);
}

// The general routines, kept for the spans above and for comparison.
sdint4 kxtime_calc_n_days_from_zero_general(sdint4 year, sdint4 month, sdint4 day);
sdint4 kxtime_get_date_by_ndays_from_zero_general(void *env, sdint4 ndays, sdint4 *year,
                                                  sdint4 *month, sdint4 *day);
sdint4 kxtime_date_add_general(void *env, sdint4 *year, sdint4 *month, sdint4 *day, sdint8 days);
