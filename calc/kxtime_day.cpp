// Day numbers and day arithmetic. The day number is one linear count in
// which 0000-01-01 is day 1; years up to 1599 divisible by 4 have 366 days
// (except -4712), from 1600 on the Gregorian rule applies, and the ten days
// of October 1582 keep numbers of their own.
#include "base/kx_base.h"
#include "calc/calc_var.h"
#include "calc/kxtime.h"
#include "calc/kxtime_inl.h"

namespace {

inline sdint4 kxtime_year_len(sdint4 mode, sdint8 year) {
  return 365 + kxtime_leap_low(mode, (sdint4)year);
}

// Days before year e in the count.
inline sdint8 kxtime_days_before_year(sdint8 e) {
  if (e < 0) return 365 * e + e / 4 + (e == -4712 ? 1 : 0);
  if (e <= 1600) return 365 * e + (e > 0 ? (e - 1) / 4 + 1 : 0);
  sdint8 g = e - 1601;
  return 365 * e + g / 4 - g / 100 + g / 400 + 401;
}

// Month and day of day f (1..365) of a common year.
inline void kxtime_common_year_lookup(sdint4 f, sdint4 *month, sdint4 *day) {
  // (f - 1) / 31 + 1 is the month or the one before it.
  sdint4 m = (f - 1) / 31 + 1;
  if (m < 12 && f > global_days_befor_month[m]) m++;
  *month = m;
  *day = f - global_days_befor_month[m - 1];
}

}  // namespace

sdint4 kxtime_calc_n_days_from_zero_general(sdint4 year, sdint4 month, sdint4 day) {
  if ((udint4)month - 1u > 11u || (udint4)day - 1u > 30u) return 0;
  // 64-bit inside so that a year far outside the calendar cannot overflow.
  sdint8 y0 = year;
  sdint8 b = 365 * y0 + day + global_days_befor_month[month - 1];
  if (y0 >= 0) {
    sdint8 y = month <= 2 ? y0 - 1 : y0;
    if (y <= 1599) {
      if (y == -1) return (sdint4)b;
      return (sdint4)(b + y / 4 + 1);
    }
    sdint8 g = y - 1600;
    return (sdint4)(b + g / 4 - g / 100 + g / 400 + 401);
  }
  sdint8 y = month >= 3 ? y0 + 1 : y0;
  return (sdint4)(b + y / 4 + (y == -4712 ? 1 : 0));
}

sdint4 kxtime_get_date_by_ndays_from_zero_general(void *env, sdint4 ndays, sdint4 *year,
                                                  sdint4 *month, sdint4 *day) {
  if ((udint4)ndays + 1721058u > 5373495u) {
    *year = *month = *day = 99;
    return EC_DT_OVERFLOW;
  }
  sdint4 mode = calc_var_get_compatible_mode(env);
  sdint8 e = ((sdint8)ndays * 100) / 36525;
  sdint8 f = ndays - kxtime_days_before_year(e);
  if (f < 0) {
    do {
      e--;
      f += kxtime_year_len(mode, e);
    } while (f < 0);
  } else {
    while (f > kxtime_year_len(mode, e)) {
      f -= kxtime_year_len(mode, e);
      e++;
    }
  }
  if (f == 0) {
    *year = (sdint4)(e - 1);
    *month = 12;
    *day = 31;
    return 0;
  }
  if (kxtime_year_len(mode, e) == 366) {
    if (f == 60) {
      *year = (sdint4)e;
      *month = 2;
      *day = 29;
      return 0;
    }
    if (f > 60) f--;
  }
  *year = (sdint4)e;
  kxtime_common_year_lookup((sdint4)f, month, day);
  return 0;
}

// Out of line, so that the fast path of kxtime_date_add saves no registers.
__attribute__((noinline)) sdint4 kxtime_date_add_general(void *env, sdint4 *year, sdint4 *month,
                                                         sdint4 *day, sdint8 days) {
  if (days == 0) return 0;
  if (days > KXTIME_DAYS_ADD_MAX || days < -KXTIME_DAYS_ADD_MAX) return EC_DT_OVERFLOW;
  sdint4 mode = calc_var_get_compatible_mode(env);
  sdint8 c;
  if (kxtime_mode_is_proleptic(mode)) {
    c = (sdint8)kxtime_calc_n_days_from_zero_general(*year, *month, *day) + days;
  } else {
    kxtime_glgl_adjust_low(mode, *year, *month, day);
    sdint8 s = kxtime_calc_n_days_from_zero_general(*year, *month, *day);
    c = s + days;
    // Moving across the gap skips its ten days.
    if (days > 0 && s < n_days_of_1582_10_15 && c >= n_days_of_1582_10_15 - 10)
      c += 10;
    else if (days < 0 && s >= n_days_of_1582_10_15 && c < n_days_of_1582_10_15)
      c -= 10;
  }
  if (c < INT32_MIN || c > INT32_MAX) {
    *year = *month = *day = 99;
    return EC_DT_OVERFLOW;
  }
  return kxtime_get_date_by_ndays_from_zero_general(env, (sdint4)c, year, month, day);
}

sdint4 kxtime_day_of_year(void *env, kxtime v) {
  sdint4 mode = calc_var_get_compatible_mode(env);
  sdint4 day = v.day;
  kxtime_glgl_adjust_low(mode, v.year, v.month, &day);
  if ((udint4)(v.month - 1) > 11) return day;
  sdint4 n = global_days_befor_month[v.month - 1] + day;
  if (v.month >= 3 && kxtime_leap_low(mode, v.year)) n++;
  return n;
}

sdint4 kxtime_diff_day_without_glgl_adjust(void *env, kxtime a, kxtime b) {
  sdint4 r = kxtime_calc_n_days_from_zero(a.year, a.month, a.day) -
             kxtime_calc_n_days_from_zero(b.year, b.month, b.day);
  sdint4 mode = calc_var_get_compatible_mode(env);
  if (kxtime_mode_is_proleptic(mode)) return r;
  sdint4 ga = kxtime_glgl_low(a.year, a.month, a.day);
  sdint4 gb = kxtime_glgl_low(b.year, b.month, b.day);
  if (kxtime_date_cmp(a, b) <= 0) {
    if (ga < 0 && gb > 0) return r + 10;
  } else if (gb < 0 && ga > 0) {
    return r - 10;
  }
  return r;
}

sdint4 kxtime_calc_n_days_from_zero(sdint4 year, sdint4 month, sdint4 day) {
  if ((udint4)month - 1u > 11u || (udint4)day - 1u > 30u) return 0;
  if ((udint4)year - 1600u <= 8399u) return kxtime_ndays_gregorian(year, month, day);
  if ((udint4)year + 4711u <= 6310u) return kxtime_ndays_julian(year, month, day);
  return kxtime_calc_n_days_from_zero_general(year, month, day);
}

sdint4 kxtime_get_date_by_ndays_from_zero(void *env, sdint4 ndays, sdint4 *year, sdint4 *month,
                                          sdint4 *day) {
  // From 1600-03-01 every mode's leap rule is the count's.
  if ((udint4)ndays - (udint4)KXTIME_NDAYS_1600_03_01 <=
      (udint4)(KXTIME_NDAYS_MAX - KXTIME_NDAYS_1600_03_01)) {
    kxtime_date_gregorian(ndays, year, month, day);
    return 0;
  }
  if ((udint4)ndays - (udint4)KXTIME_NDAYS_JULIAN_FIRST <
          (udint4)(KXTIME_NDAYS_1600_03_01 - KXTIME_NDAYS_JULIAN_FIRST) &&
      !kxtime_mode_is_proleptic(calc_var_get_compatible_mode(env))) {
    kxtime_date_julian(ndays, year, month, day);
    return 0;
  }
  return kxtime_get_date_by_ndays_from_zero_general(env, ndays, year, month, day);
}

sdint4 kxtime_date_add(void *env, sdint4 *year, sdint4 *month, sdint4 *day, sdint8 days) {
  // A date from 1600 on that stays there: no gap to skip in any mode and no
  // mode to read.
  sdint4 y = *year, m = *month, d = *day;
  if ((udint4)y - 1600u <= 8399u && (udint4)m - 1u <= 11u && (udint4)d - 1u <= 30u &&
      (udint8)days + KXTIME_DAYS_ADD_MAX <= 2u * KXTIME_DAYS_ADD_MAX) {
    sdint8 c = (sdint8)kxtime_ndays_gregorian(y, m, d) + days;
    if ((udint8)(c - KXTIME_NDAYS_1600_03_01) <=
        (udint8)(KXTIME_NDAYS_MAX - KXTIME_NDAYS_1600_03_01)) {
      if (days != 0) kxtime_date_gregorian((sdint4)c, year, month, day);
      return 0;
    }
  }
  return kxtime_date_add_general(env, year, month, day, days);
}
