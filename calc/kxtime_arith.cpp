// Unit, day and interval arithmetic on date-time values, comparisons with
// and without zones, and the hash folds of zoned values.
#include <math.h>

#include "base/kx_base.h"
#include "calc/calc_var.h"
#include "calc/kxtime.h"
#include "calc/kxtime_inl.h"

namespace {

// Does its arithmetic on decoded fields: the adders decode a kxtime, add in 64 bits,
// floor-normalise the time so that any surplus becomes a day carry, move the date and encode again
// with the zone unchanged. Unit-based, number-based and interval-based entry points differ mainly
// in how they split the amount before that path. The zoned date-time comparison and its hash folds
// subtract the zone offset first, so the same instant written in two zones compares equal and
// hashes alike. The ddword functions at the end stand apart and order 64-bit keys around two
// reserved values.
inline bool kx_in_int32(sdint8 n) { return n >= INT32_MIN && n <= INT32_MAX; }

// Floor-normalises the time fields and returns the day carry.
sdint8 kxtime_format_time64(sdint8 *hour, sdint8 *minute, sdint8 *second, sdint8 *nanosec) {
  *second += kx_floor_div(*nanosec, 1000000000);
  *nanosec = kx_floor_mod(*nanosec, 1000000000);
  *minute += kx_floor_div(*second, 60);
  *second = kx_floor_mod(*second, 60);
  *hour += kx_floor_div(*minute, 60);
  *minute = kx_floor_mod(*minute, 60);
  // Hours come last because they receive the carries of all smaller fields; floor division leaves
  // each field non-negative and lets the day count go below zero.
  sdint8 days = kx_floor_div(*hour, 24);
  *hour = kx_floor_mod(*hour, 24);
  return days;
}

// Adds n to a field of range `base` without overflowing n; returns the
// floor carry into the next field.
inline sdint8 kx_add_carry(sdint4 *field, sdint8 n, sdint8 base) {
  // Reduces n before the field is added, so even a count near the 64-bit limits cannot overflow.
  // With field 50, n -125 and base 60, q is -3 and r is 55 + 50 = 105, which becomes 45 with carry
  // -2.
  sdint8 q = kx_floor_div(n, base);
  sdint8 r = kx_floor_mod(n, base) + *field;
  // One correction is enough as long as the field starts inside 0 to base - 1, because the sum
  // then stays below 2 * base.
  if (r >= base) {
    r -= base;
    q++;
  } else if (r < 0) {
    r += base;
    q--;
  }
  *field = (sdint4)r;
  return q;
}

// Moves a date by days held in 64 bits; counts outside int32 are refused.
inline sdint4 kxtime_date_add64(void *env, sdint4 *y, sdint4 *m, sdint4 *d, sdint8 days) {
  // The test has to precede the call, since the sum of a time carry and a day count may be wider
  // than 32 bits.
  if (!kx_in_int32(days)) return EC_DT_OVERFLOW;
  return kxtime_date_add(env, y, m, d, days);
}

// Counts months from zero so that one floor division settles both fields: year 2023 with month 14
// gives t = 24289, hence year 2024, month 2. Month 0 becomes December of the year before. The
// outputs are written only when the year is in range.
inline sdint4 kxtime_ym_normalise(sdint8 years, sdint8 months, sdint4 *y, sdint4 *m) {
  sdint8 t = 12 * years + (months - 1);
  sdint8 ny = kx_floor_div(t, 12);
  if (ny < KXTIME_YEAR_MIN || ny > KXTIME_YEAR_MAX) return EC_DT_YEAR;
  *y = (sdint4)ny;
  *m = (sdint4)(kx_floor_mod(t, 12) + 1);
  return 0;
}

// Gives a value without a zone the default offset, so that it can be compared with and hashed like
// zoned values.
inline sdint4 kxtime_tz_or_default(sdint2 tz) {
  return tz == KXTIME_TZ_NONE ? KXTIME_TZ_DEFAULT : tz;
}

inline sdint4 kx_sign(sdint8 a, sdint8 b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

// Works on local copies and writes the caller's fields back only at the end, so an error leaves
// them as they were. A zero count returns at once, without the range check or the day adjustment
// below.
sdint4 kxtime_add_by_fmt_inl(void *env, sdint4 *year, sdint4 *month, sdint4 *day, sdint4 *hour,
                             sdint4 *minute, sdint4 *second, sdint4 *nanosec, sdint4 unit,
                             sdint8 count) {
  if (count == 0) return 0;
  sdint4 mode = calc_var_get_compatible_mode(env);
  sdint4 y = *year, mo = *month, d = *day, h = *hour, mi = *minute, s = *second, ns = *nanosec;
  sdint8 n = count;
  sdint4 rc = 0;

  switch (unit) {
    case KXTIME_UNIT_YEAR: {
      // Bounding n first keeps the 64-bit sum with the year from overflowing.
      if (!kx_in_int32(n)) return EC_DT_YEAR;
      sdint8 ny = (sdint8)y + n;
      if (ny < KXTIME_YEAR_MIN || ny > KXTIME_YEAR_MAX) return EC_DT_YEAR;
      y = (sdint4)ny;
      // 29 February has no counterpart in a common year and falls back to the 28th.
      if (mo == 2 && d == 29 && !kxtime_leap_low(mode, y)) d = 28;
      break;
    }
    case KXTIME_UNIT_QUARTER:
    case KXTIME_UNIT_MONTH: {
      if (unit == KXTIME_UNIT_QUARTER) {
        // Checked before the multiplication, because signed overflow is undefined.
        if (n > INT64_MAX / 3 || n < INT64_MIN / 3) return EC_DT_MONTH;
        n *= 3;
      }
      if (!kx_in_int32(n)) return EC_DT_MONTH;
      sdint8 t = (sdint8)mo + n;
      sdint8 ny = (sdint8)y + t / 12;
      sdint8 nm = t % 12;
      // C++ remainders follow the sign of the dividend, so zero and negative months need a shift.
      // March 2024 minus 15 months gives t = -12, year 2023 and nm = 0, which turns into December
      // 2022.
      if (nm < 1) {
        nm += 12;
        ny--;
      }
      if (ny < KXTIME_YEAR_MIN || ny > KXTIME_YEAR_MAX) return EC_DT_YEAR;
      y = (sdint4)ny;
      mo = (sdint4)nm;
      // Cuts the day to the length of the new month; 31 January plus one month ends on 28 or 29
      // February.
      if (d > global_day_by_month[mo])
        d = global_day_by_month[mo] + ((mo == 2 && kxtime_leap_low(mode, y)) ? 1 : 0);
      break;
    }
    case KXTIME_UNIT_USEC:
    case KXTIME_UNIT_MSEC:
    case KXTIME_UNIT_SECOND:
    case KXTIME_UNIT_MINUTE:
    case KXTIME_UNIT_HOUR:
    case KXTIME_UNIT_DAY:
    case KXTIME_UNIT_DAY2:
    case KXTIME_UNIT_DAY3: {
      // Each smaller unit carries into the next one up, ending in days.
      if (unit == KXTIME_UNIT_USEC || unit == KXTIME_UNIT_MSEC) {
        sdint8 per = unit == KXTIME_UNIT_USEC ? 1000000 : 1000;
        sdint8 scale = unit == KXTIME_UNIT_USEC ? 1000 : 1000000;
        // Only the part below a second is scaled, which keeps the product small. Adding -1500 ms
        // to ns 200000000 gives t = -300000000, so ns becomes 700000000 with carry -1, and n
        // becomes -1 - 1 = -2 seconds.
        sdint8 t = (sdint8)ns + (n % per) * scale;
        sdint8 carry = kx_floor_div(t, 1000000000);
        ns = (sdint4)kx_floor_mod(t, 1000000000);
        n = n / per + carry;
        unit = KXTIME_UNIT_SECOND;
      }
      // The chain rewrites unit as it climbs and stops once nothing is left to carry. For 23:59:30
      // plus 45 seconds, s becomes 15, then minute and hour wrap to 0 and one day remains in n.
      if (unit == KXTIME_UNIT_SECOND && n != 0) {
        n = kx_add_carry(&s, n, 60);
        unit = KXTIME_UNIT_MINUTE;
      }
      if (unit == KXTIME_UNIT_MINUTE && n != 0) {
        n = kx_add_carry(&mi, n, 60);
        unit = KXTIME_UNIT_HOUR;
      }
      if (unit == KXTIME_UNIT_HOUR && n != 0) n = kx_add_carry(&h, n, 24);
      // Day units arrive here directly, with n still the caller's count; for the smaller units n
      // is now the day carry.
      if (n != 0) {
        if (!kx_in_int32(n)) return EC_DT_DAY;
        rc = kxtime_date_add(env, &y, &mo, &d, n);
        if (rc != 0) return rc;
      }
      break;
    }
    case KXTIME_UNIT_WEEK:
      // The bound is divided by 7 so that the product passed on still fits in 32 bits.
      if (n > INT32_MAX / 7 || n < INT32_MIN / 7) return EC_DT_INVALID_DATETIME;
      rc = kxtime_date_add(env, &y, &mo, &d, n * 7);
      if (rc != 0) return rc;
      break;
    // An unknown unit adds nothing and is not refused; the final checks still run.
    default:
      break;
  }

  if (y < KXTIME_YEAR_MIN || y > KXTIME_YEAR_MAX) return EC_DT_YEAR;
  // Needs the final year and month, so it runs after the unit has been applied; the day is passed
  // by address and may be changed.
  kxtime_glgl_adjust_low(mode, y, mo, &d);
  *year = y;
  *month = mo;
  *day = d;
  *hour = h;
  *minute = mi;
  *second = s;
  *nanosec = ns;
  return 0;
}

// A zero count copies the value as it stands, with no decode and encode round trip.
sdint4 kxtime_add_by_fmt(void *env, kxtime v, sdint4 unit, sdint8 count, kxtime *out) {
  if (count == 0) {
    *out = v;
    return 0;
  }
  sdint4 y, mo, d, h, mi, s, ns;
  sdint2 tz;
  kxtime_decode(v, &y, &mo, &d, &h, &mi, &s, &ns, &tz);
  sdint4 rc = kxtime_add_by_fmt_inl(env, &y, &mo, &d, &h, &mi, &s, &ns, unit, count);
  if (rc != 0) return rc;
  return kxtime_encode(env, out, y, mo, d, h, mi, s, ns, tz);
}

// Whole days only: the fraction is dropped toward zero, so 1.9 adds one day and -1.9 takes one
// away, and the time of day is kept. The range test must stay ahead of the integer cast, which is
// undefined for NaN and for values that do not fit.
sdint4 kxtime_date_add_number(void *env, kxtime v, kxtime *out, double days) {
  // NaN fails the range test as well.
  if (!(days <= KXTIME_DAYS_ADD_MAX && days >= -KXTIME_DAYS_ADD_MAX)) return EC_DT_OVERFLOW;
  sdint4 y, mo, d, h, mi, s, ns;
  sdint2 tz;
  kxtime_decode(v, &y, &mo, &d, &h, &mi, &s, &ns, &tz);
  sdint4 rc = kxtime_date_add(env, &y, &mo, &d, (sdint8)trunc(days));
  if (rc != 0) return rc;
  return kxtime_encode(env, out, y, mo, d, h, mi, s, ns, tz);
}

namespace {

// Peels hours, minutes, seconds and nanoseconds off the fraction of x; truncation gives the hour,
// minute and second parts the sign of x. 0.75 gives 18 hours, and added to 20:00 that makes 38,
// which normalises to 14:00 with one day carried.
sdint4 datetime_add_number_low(void *env, kxtime v, kxtime *out, double x, sdint4 sign) {
  double h = 24 * (x - trunc(x));
  double m = 60 * (h - trunc(h));
  double s = 60 * (m - trunc(m));
  double ns = trunc((s - trunc(s)) * 1e9 + 0.5);
  // The floating-point steps above are harmless for NaN or infinity, but the casts to integers
  // below are not, so this test cannot move further down.
  if (!(x <= KXTIME_DAYS_ADD_MAX && x >= -KXTIME_DAYS_ADD_MAX)) return EC_DT_OVERFLOW;
  sdint4 y, mo, d, hh, mi, ss, nn;
  sdint2 tz;
  kxtime_decode(v, &y, &mo, &d, &hh, &mi, &ss, &nn, &tz);
  sdint8 H = hh + sign * (sdint8)trunc(h);
  sdint8 MI = mi + sign * (sdint8)trunc(m);
  sdint8 S = ss + sign * (sdint8)trunc(s);
  sdint8 NS = nn + sign * (sdint8)ns;
  // Rounding may bring the nanoseconds up to a full 1000000000; the normalisation carries that
  // into the seconds.
  sdint8 carry = kxtime_format_time64(&H, &MI, &S, &NS);
  sdint4 rc = kxtime_date_add64(env, &y, &mo, &d, carry + sign * (sdint8)trunc(x));
  if (rc != 0) return rc;
  return kxtime_encode(env, out, y, mo, d, (sdint4)H, (sdint4)MI, (sdint4)S, (sdint4)NS, tz);
}

}  // namespace

sdint4 datetime_add_number(void *env, kxtime v, kxtime *out, double days) {
  return datetime_add_number_low(env, v, out, days, 1);
}

// The sign is applied after x has been split and rounded, so subtracting x takes away exactly the
// parts that adding x would add.
sdint4 datetime_sub_number(void *env, kxtime v, kxtime *out, double days) {
  return datetime_add_number_low(env, v, out, days, -1);
}

// Counts days from 1900-01-01, which is itself day 0; 31 gives 1900-02-01. The result is at
// midnight and has no zone.
sdint4 date_from_long(void *env, sdint8 n, kxtime *out) {
  if (calc_var_get_compatible_mode(env) == CALC_COMPAT_MSSQL) return EC_DT_CAST_FORBIDDEN;
  if (!kx_in_int32(n)) return EC_DT_DIVIDE_OVERFLOW;
  sdint4 y = 1900, m = 1, d = 1;
  sdint4 rc = kxtime_date_add(env, &y, &m, &d, n);
  if (rc != 0) return rc;
  return kxtime_encode(env, out, y, m, d, 0, 0, 0, 0, KXTIME_TZ_NONE);
}

// The meaning of n depends on the mode: days from 1900-01-01 under MSSQL, seconds otherwise. The
// second day of 1900 is therefore 1 in the first case and 86400 in the second.
sdint4 datetime_from_long(void *env, sdint8 n, kxtime *out) {
  if (!kx_in_int32(n)) return EC_DT_DIVIDE_OVERFLOW;
  kxtime base;
  kxtime_store_low(&base, 1900, 1, 1, 0, 0, 0, 0, KXTIME_TZ_NONE);
  sdint4 unit =
      calc_var_get_compatible_mode(env) == CALC_COMPAT_MSSQL ? KXTIME_UNIT_DAY : KXTIME_UNIT_SECOND;
  return kxtime_add_by_fmt(env, base, unit, n, out);
}

// With MSSQL refused here, datetime_from_long takes its seconds branch: 3661 gives 01:01:01, and
// the date it computed stays in the result.
sdint4 time_from_long(void *env, sdint8 n, kxtime *out) {
  if (calc_var_get_compatible_mode(env) == CALC_COMPAT_MSSQL) return EC_DT_CAST_FORBIDDEN;
  return datetime_from_long(env, n, out);
}

namespace {

// With month_end set, a value on the last day of its month stays on the last day: 28 February 2023
// plus one month is 31 March. Without it the day is kept and only cut when the new month is
// shorter, giving 28 March.
sdint4 kxtime_add_ym_low(void *env, kxtime v, sdint8 years, sdint8 months, bool month_end,
                         kxtime *out) {
  sdint4 mode = calc_var_get_compatible_mode(env);
  sdint4 y, mo, d, h, mi, s, ns;
  sdint2 tz;
  kxtime_decode(v, &y, &mo, &d, &h, &mi, &s, &ns, &tz);
  bool last = false;
  // Month 0 wraps to a huge unsigned number, so this one test keeps months outside 1 to 12 away
  // from the length lookup.
  if (month_end && (udint4)(mo - 1) <= 11)
    last = d == kxtime_month_len_low(mode, y, mo) || (mo == 2 && d == 29);
  sdint4 rc = kxtime_ym_normalise((sdint8)y + years, (sdint8)mo + months, &y, &mo);
  if (rc != 0) return rc;
  if (last) {
    d = kxtime_month_len_low(mode, y, mo);
  } else if (d > global_day_by_month[mo]) {
    d = global_day_by_month[mo];
    if (mo == 2 && kxtime_leap_low(mode, y)) d = 29;
  }
  return kxtime_encode(env, out, y, mo, d, h, mi, s, ns, tz);
}

// Shared by addition and subtraction through sign. The result is built in r, so *out stays
// untouched on failure; for the two time types kxtime_reset is applied before it is handed over.
sdint4 kxtime_add_dt_low(void *env, kxtime v, const interval_dt *iv, sdint4 sign, kxtime *out,
                         sdint4 type) {
  sdint4 y, mo, d, hh, mi, ss, nn;
  sdint2 tz;
  kxtime_decode(v, &y, &mo, &d, &hh, &mi, &ss, &nn, &tz);
  sdint8 H = hh + sign * (sdint8)iv->hour;
  sdint8 MI = mi + sign * (sdint8)iv->minute;
  sdint8 S = ss + sign * (sdint8)iv->second;
  // The factor 1000 brings the interval's fraction from microseconds to nanoseconds.
  sdint8 NS = nn + sign * (sdint8)iv->fraction * 1000;
  sdint8 carry = kxtime_format_time64(&H, &MI, &S, &NS);
  sdint4 rc = kxtime_date_add64(env, &y, &mo, &d, carry + sign * (sdint8)iv->day);
  if (rc != 0) return rc;
  kxtime r;
  rc = kxtime_encode(env, &r, y, mo, d, (sdint4)H, (sdint4)MI, (sdint4)S, (sdint4)NS, tz);
  if (rc != 0) return rc;
  if (type == DT_TYPE_TIME || type == DT_TYPE_TIME_TZ) kxtime_reset(env, &r, type);
  *out = r;
  return 0;
}

}  // namespace

sdint4 datetime_add_interval_ym(void *env, kxtime v, const interval_ym *iv, kxtime *out) {
  return kxtime_add_ym_low(env, v, iv->year, iv->month, false, out);
}

sdint4 datetime_sub_interval_ym(void *env, kxtime v, const interval_ym *iv, kxtime *out) {
  // Widened before negation, because the smallest 32-bit value has no 32-bit negative.
  return kxtime_add_ym_low(env, v, -(sdint8)iv->year, -(sdint8)iv->month, false, out);
}

// Differs from datetime_add_interval_ym in asking for the month-end rule.
sdint4 kxtime_date_add_iv_ym(void *env, kxtime v, const interval_ym *iv, kxtime *out) {
  return kxtime_add_ym_low(env, v, iv->year, iv->month, true, out);
}

sdint4 kxtime_add_interval_dt(void *env, kxtime v, const interval_dt *iv, kxtime *out,
                              sdint4 type) {
  return kxtime_add_dt_low(env, v, iv, 1, out, type);
}

sdint4 kxtime_sub_interval_dt(void *env, kxtime v, const interval_dt *iv, kxtime *out,
                              sdint4 type) {
  return kxtime_add_dt_low(env, v, iv, -1, out, type);
}

sdint4 datetime_add_interval_dt(void *env, kxtime v, const interval_dt *iv, kxtime *out) {
  return kxtime_add_dt_low(env, v, iv, 1, out, DT_TYPE_DATETIME);
}

sdint4 datetime_sub_interval_dt(void *env, kxtime v, const interval_dt *iv, kxtime *out) {
  return kxtime_add_dt_low(env, v, iv, -1, out, DT_TYPE_DATETIME);
}

// Normalises in place and returns the day carry, which the caller has to apply to the date:
// 00:00:00 with second -1 becomes 23:59:59 and returns -1.
sdint4 format_time(sdint4 *hour, sdint4 *minute, sdint4 *second, sdint4 *nanosec) {
  sdint8 h = *hour, m = *minute, s = *second, ns = *nanosec;
  sdint8 days = kxtime_format_time64(&h, &m, &s, &ns);
  *hour = (sdint4)h;
  *minute = (sdint4)m;
  *second = (sdint4)s;
  *nanosec = (sdint4)ns;
  return (sdint4)days;
}

// Makes year and month agree in sign by going through a total in months: year 1, month -3 gives 9,
// hence 0 and 9. Zero counts as non-negative, and a zero year needs no work.
void kxtime_format_date_sign(sdint4 *year, sdint4 *month) {
  if (*year == 0 || (*year >= 0) == (*month >= 0)) return;
  // Unsigned arithmetic wraps on extreme values, where signed arithmetic would be undefined.
  sdint4 t = (sdint4)((udint4)*month + 12u * (udint4)*year);
  *year = t / 12;
  *month = t % 12;
}

void kxtime_format_date(sdint4 *year, sdint4 *month, sdint4 iv_flag) {
  sdint4 m = *month;
  // Leaves a month from 1 to 12: -1 gives month 11 one year back, and -12 gives month 12 two years
  // back, which is the same total.
  if (m < 0) {
    *year += m / 12 - 1;
    *month = m % 12 + 12;
    return;
  }
  *year += m / 12;
  *month = m % 12;
  // With iv_flag 0 the month is a calendar month, so 24 becomes month 12 with one year added;
  // otherwise it stays month 0 with two years added.
  if (*month == 0 && iv_flag == 0) {
    *month = 12;
    *year -= 1;
  }
}

// Depends on the layout of kxtime: bytes 2 to 6 must hold the one-byte fields after the year, most
// significant first. The zone is not looked at.
sdint4 kxtime_cmp(kxtime a, kxtime b) {
  if (a.year != b.year) return a.year < b.year ? -1 : 1;
  const udbyte *pa = (const udbyte *)&a;
  const udbyte *pb = (const udbyte *)&b;
  for (int i = 2; i <= 6; i++) {
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  }
  return kx_sign(kxtime_frac_low(a), kxtime_frac_low(b));
}

sdint4 kxtime_date_cmp(kxtime a, kxtime b) {
  if (a.year != b.year) return a.year < b.year ? -1 : 1;
  if (a.month != b.month) return a.month < b.month ? -1 : 1;
  return kx_sign(a.day, b.day);
}

sdint4 kxtime_time_cmp(kxtime a, kxtime b) {
  if (a.hour != b.hour) return a.hour < b.hour ? -1 : 1;
  if (a.minute != b.minute) return a.minute < b.minute ? -1 : 1;
  if (a.second != b.second) return a.second < b.second ? -1 : 1;
  return kx_sign(kxtime_frac_low(a), kxtime_frac_low(b));
}

// Offsets are minutes, subtracted from local time. Nothing wraps at midnight: 01:00 at +120 counts
// as -60 and sorts before 00:00 at offset 0.
sdint4 kxtime_time_tz_cmp(kxtime a, kxtime b, sdint2 sess_tz) {
  if (a.tz == b.tz) return kxtime_time_cmp(a, b);
  sdint4 dflt = sess_tz == KXTIME_TZ_NONE ? KXTIME_TZ_DEFAULT : sess_tz;
  sdint4 oa = a.tz == KXTIME_TZ_NONE ? dflt : a.tz;
  sdint4 ob = b.tz == KXTIME_TZ_NONE ? dflt : b.tz;
  sdint4 c = kx_sign(a.hour * 60 + a.minute - oa, b.hour * 60 + b.minute - ob);
  if (c != 0) return c;
  if (a.second != b.second) return a.second < b.second ? -1 : 1;
  return kx_sign(kxtime_frac_low(a), kxtime_frac_low(b));
}

// Turns both sides into minutes on one scale, in 64 bits, so a zone shift can cross a date. 01:00
// on 2 January at +120 equals 23:00 on 1 January at 0. Seconds and fraction are compared apart, as
// offsets are whole minutes.
sdint4 kxtime_datetime_tz_cmp(kxtime a, kxtime b) {
  if (a.tz == b.tz) return kxtime_cmp(a, b);
  sdint8 ma = (sdint8)kxtime_ndays_of_date_inl(a.year, a.month, a.day) * 1440 + a.hour * 60 +
              a.minute - kxtime_tz_or_default(a.tz);
  sdint8 mb = (sdint8)kxtime_ndays_of_date_inl(b.year, b.month, b.day) * 1440 + b.hour * 60 +
              b.minute - kxtime_tz_or_default(b.tz);
  sdint4 c = kx_sign(ma, mb);
  if (c != 0) return c;
  if (a.second != b.second) return a.second < b.second ? -1 : 1;
  return kx_sign(kxtime_frac_low(a), kxtime_frac_low(b));
}

// The sign is the reverse of kxtime_cmp: 1 means a is the earlier one. part picks the first field
// to compare, from 2 for month to 7 for the fraction alone, and all smaller fields follow.
sdint4 kxtime_compare(kxtime a, kxtime b, sdint4 part) {
  if (part < 2 || part > 7) return 0;
  const sdint8 fa[6] = {a.month, a.day, a.hour, a.minute, a.second, kxtime_frac_low(a)};
  const sdint8 fb[6] = {b.month, b.day, b.hour, b.minute, b.second, kxtime_frac_low(b)};
  for (int i = part - 2; i < 6; i++) {
    if (fa[i] != fb[i]) return fa[i] < fb[i] ? 1 : -1;
  }
  return 0;
}

// Moves a difference one step toward zero when its last unit is not complete. From 2023-12-31 to
// 2024-01-01 the year difference is 1, but with part 2 the months 12 and 1 give -1, so it drops to
// 0.
sdint4 kxtime_datediff_adjust(kxtime a, kxtime b, sdint4 part, sdint8 *diff) {
  sdint4 c = kxtime_compare(a, b, part);
  if (*diff < 0 && c == 1)
    (*diff)++;
  else if (*diff > 0 && c == -1)
    (*diff)--;
  return 0;
}

namespace {

inline void kxtime_dt_fold_parts(const kxtime &v, udint4 *dq, udint4 *r) {
  udint4 d = (udint4)kxtime_ndays_of_date_inl(v.year, v.month, v.day);
  sdint4 m = v.hour * 60 + v.minute - kxtime_tz_or_default(v.tz);
  sdint4 q = m / 1440;
  sdint4 rr = m % 1440;
  // Division truncates toward zero, so a negative remainder is moved into the day before: 00:30 at
  // +60 gives -30, then 1410 with q = -1.
  if (rr < 0) {
    rr += 1440;
    q -= 1;
  }
  *dq = d + (udint4)q;
  *r = (udint4)rr;
}

inline udint4 kxtime_time_fold_minutes(const kxtime &v) {
  sdint4 m = v.hour * 60 + v.minute - kxtime_tz_or_default(v.tz);
  if (m < 0) m += 1440;
  return (udint4)m;
}

}  // namespace

// The fraction enters in microseconds, so values that differ only below that share a hash. The
// sums are unsigned and may wrap.
udint4 kxtime_datetime_tz_get_hash_fold(kxtime v) {
  udint4 dq, r;
  kxtime_dt_fold_parts(v, &dq, &r);
  return dq + r + v.second + kxtime_frac_low(v) / 1000;
}

udint4 kxtime_datetime_tz_get_hash_fold_fnv1a(kxtime v) {
  udint4 dq, r;
  kxtime_dt_fold_parts(v, &dq, &r);
  return dq + 3 * r + kxtime_frac_low(v) / 1000 + 59u * v.second - 1;
}

udint4 kxtime_time_tz_get_hash_fold(kxtime v) {
  return kxtime_time_fold_minutes(v) + kxtime_frac_low(v) / 1000 + v.second;
}

udint4 kxtime_time_tz_get_hash_fold_fnv1a(kxtime v) {
  return 3 * kxtime_time_fold_minutes(v) + kxtime_frac_low(v) / 1000 + 59u * v.second - 1;
}

ddword ddword_create(udint4 high, udint4 low) { return ((ddword)high << 32) | low; }
ddword ddword_zero_create(void) { return 0; }
ddword ddword_max_create(void) { return ~(ddword)0; }
// Numerically one below the maximum, not zero; ddword_cmp is what makes it rank lowest.
ddword ddword_min_create(void) { return ~(ddword)1; }
ddword ddword_add(ddword d, udint4 addend) { return d + addend; }

sdint4 ddword_cmp(ddword a, ddword b) {
  if (a == b) return 0;
  if (a == ddword_max_create()) return 1;
  if (b == ddword_max_create()) return -1;
  // The reserved values must be tested before the plain comparison, which would put the minimum
  // above nearly everything.
  if (a == ddword_min_create()) return -1;
  if (b == ddword_min_create()) return 1;
  return a < b ? -1 : 1;
}
