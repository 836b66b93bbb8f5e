// The older 12-byte date-time form, and year-month intervals carrying a
// fraction of a month. See kxtime_unix.h.
#include <math.h>
#include <string.h>
#include <time.h>

#include "calc/kxtime_inl.h"
#include "calc/kxtime_unix.h"

namespace {

// *below is set only when the return code is 0.
sdint4 fraction_is_below_one(const xdec *f, bool *below) {
  xdec one;
  sdint4 rc = xdec_from_int64(&one, 1, 255);
  if (rc == 0) *below = xdec_cmp(f, &one) < 0;
  return rc;
}

// Signs of years and months brought into line, and months carried into
// the years unless the interval is only months.
void normalise(interval_ym *out, bool months_only) {
  // Signs must agree before the carry. Division truncates towards zero and the remainder keeps the
  // sign, so 1 year 14 months becomes 2 years 2 months, and the negated pair becomes -2 and -2.
  kxtime_format_date_sign(&out->year, &out->month);
  if (months_only) return;
  out->year += out->month / 12;
  out->month %= 12;
}

bool both_months(const interval_ym *a, const interval_ym *b) {
  return IV_WORD_KIND(a->type) == IV_MONTH && IV_WORD_KIND(b->type) == IV_MONTH;
}

// Last step of addition and subtraction. When validation fails, the signs and the carry are left
// undone, so out is not usable after an error.
sdint4 finish(interval_ym *out, const interval_ym *a, const interval_ym *b) {
  interval_expand_prec(&out->type);
  sdint4 rc = interval_ym_validate(out, out->type);
  if (rc != 0) return rc;
  normalise(out, both_months(a, b));
  return 0;
}

}  // namespace

extern "C" {

sdint4 kxtime_to_org_fmt(const kxtime *src, kxtime_org *dst) {
  // The two forms agree in their first seven bytes, the date and time down to the second.
  memcpy(dst, src, 7);
  // Drops the last three digits of the fraction. The result, at most 999999, fits the three bytes,
  // stored lowest first whatever the byte order of the machine.
  const udint4 us = kxtime_frac_low(*src) / 1000;
  dst->usec[0] = (udbyte)us;
  dst->usec[1] = (udbyte)(us >> 8);
  dst->usec[2] = (udbyte)(us >> 16);
  dst->tz = src->tz;
  return 12;
}

sdint4 kxtime_from_org_fmt(const kxtime_org *src, kxtime *dst) {
  memcpy(dst, src, 7);
  const udint4 us =
      (udint4)src->usec[0] | ((udint4)src->usec[1] << 8) | ((udint4)src->usec[2] << 16);
  dst->frac_hi = 0;
  // The digits dropped on the way to the older form come back as zeros: 123456789 returns as
  // 123456000.
  kxtime_set_frac_low(dst, us * 1000);
  dst->tz = src->tz;
  return 12;
}

// Narrows each argument without a range check, so the caller must pass valid parts. Only the low
// 24 bits of usec are kept.
void kxtime_org_construct(kxtime_org *dst, sdint4 year, sdint4 month, sdint4 day, sdint4 hour,
                          sdint4 minute, sdint4 second, sdint4 usec, sdint4 tz) {
  dst->year = (sdint2)year;
  dst->month = (udbyte)month;
  dst->day = (udbyte)day;
  dst->hour = (udbyte)hour;
  dst->minute = (udbyte)minute;
  dst->second = (udbyte)second;
  dst->usec[0] = (udbyte)usec;
  dst->usec[1] = (udbyte)(usec >> 8);
  dst->usec[2] = (udbyte)(usec >> 16);
  dst->tz = (sdint2)tz;
}

void kxtime_org_deconstruct(const kxtime_org *src, sdint4 *year, sdint4 *month, sdint4 *day,
                            sdint4 *hour, sdint4 *minute, sdint4 *second, sdint4 *usec,
                            sdint4 *tz) {
  *year = src->year;
  *month = src->month;
  *day = src->day;
  *hour = src->hour;
  *minute = src->minute;
  *second = src->second;
  *usec =
      (sdint4)((udint4)src->usec[0] | ((udint4)src->usec[1] << 8) | ((udint4)src->usec[2] << 16));
  *tz = src->tz;
}

kxtime kxtime_cvt_rrec_time(void *env, udint8 packed) {
  // The bits above the lowest 20 are seconds since the epoch; the low 20 hold microseconds, with
  // room up to 1048575. The result is in the local time of the host.
  const time_t secs = (time_t)(packed >> 20);
  struct tm t;
  // If the conversion fails, the zeroed fields go on as year 1900, month 1, day 0.
  if (localtime_r(&secs, &t) == nullptr) t = tm{};
  kxtime v;
  kxtime_encode(env, &v, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                (sdint4)(packed & 0xFFFFF), KXTIME_TZ_NONE);
  return v;
}

sdint4 interval_ym_add_with_pointpart(const interval_ym *a, const xdec *af, const interval_ym *b,
                                      const xdec *bf, interval_ym *out, xdec *of) {
  kxdt_clear_interval_ym_info(out);
  get_interval_op_prec(a->type, b->type, &out->type);
  out->year = a->year + b->year;
  xdec sum;
  sdint4 rc = xdec_add(af, bf, &sum);
  bool below = true;
  if (rc == 0) rc = fraction_is_below_one(&sum, &below);
  if (rc != 0) return rc;
  out->month = a->month + b->month;
  if (!below) {
    xdec one;
    xdec_from_int64(&one, 1, 255);
    out->month += 1;
    if ((rc = xdec_sub(&sum, &one, of)) != 0) return rc;
  } else {
    *of = sum;
  }
  return finish(out, a, b);
}

sdint4 interval_ym_sub_with_pointpart(const interval_ym *a, const xdec *af, const interval_ym *b,
                                      const xdec *bf, interval_ym *out, xdec *of) {
  kxdt_clear_interval_ym_info(out);
  get_interval_op_prec(a->type, b->type, &out->type);
  out->year = a->year - b->year;
  sdint4 rc;
  // Borrows one month so that the fraction does not go negative. 5 months .2 less 2 months .7
  // gives 2 months .5, while 2.2 less 5.7 gives months -4 with fraction .5, which together mean
  // -3.5.
  if (xdec_cmp(af, bf) < 0) {
    xdec one, up;
    out->month = a->month - b->month - 1;
    if ((rc = xdec_from_int64(&one, 1, 255)) != 0 || (rc = xdec_add(af, &one, &up)) != 0 ||
        (rc = xdec_sub(&up, bf, of)) != 0)
      return rc;
  } else {
    out->month = a->month - b->month;
    if ((rc = xdec_sub(af, bf, of)) != 0) return rc;
  }
  return finish(out, a, b);
}

sdint4 interval_ym_mul_with_pointpart(void *env, const interval_ym *a, const xdec *af,
                                      interval_ym *out, xdec *of, double factor) {
  sdint4 code = 0;
  const double f = xdec_get_double(env, af, &code, 0);
  if (code != 0) return code;
  const double c = ((double)a->year * 12 + a->month) * factor + f * factor;
  // Written as a negated test so that NaN fails it as well as infinity. It also guarantees that
  // the conversion to sdint8 below is defined.
  if (!(fabs(c) < 9223372036854775808.0)) return EC_IV_OVERFLOW;
  kxdt_clear_interval_ym_info(out);
  xdec_from_int64(of, 0, 255);
  const sdint8 n = (sdint8)c;
  sdint4 rc;
  if (c != (double)n && (rc = xdec_from_double(env, of, c - (double)n)) != 0) return rc;
  interval_ym mid = {};
  // A total that fits 32 bits is passed on as plain months. A larger one is split first:
  // 3000000000 months become 250000000 years and 0 months.
  if (n >= INT32_MIN && n <= INT32_MAX) {
    mid.month = (sdint4)n;
    mid.type = IV_WORD(IV_MONTH, 9, 0);
  } else {
    if (n / 12 < INT32_MIN || n / 12 > INT32_MAX) return EC_DT_DIVIDE_OVERFLOW;
    mid.year = (sdint4)(n / 12);
    mid.month = (sdint4)(n % 12);
    mid.type = IV_WORD(IV_YEAR_TO_MONTH, 9, 0);
  }
  out->type = a->type;
  interval_expand_prec(&out->type);
  rc = cast_interval_ym(out, &mid, 0);
  // Positive codes from the cast count as success here; only negative ones reach the caller.
  return rc > 0 ? 0 : rc;
}

sdint4 interval_ym_div_with_pointpart(void *env, const interval_ym *a, const xdec *af,
                                      interval_ym *out, xdec *of, double divisor) {
  // A divisor of zero makes the reciprocal infinite, and the range test in the multiplication then
  // returns EC_IV_OVERFLOW.
  return interval_ym_mul_with_pointpart(env, a, af, out, of, 1.0 / divisor);
}

// Returns how many times b goes into a, cut to a whole number, by comparing their totals. *out is
// left alone when b totals zero.
sdint4 interval_dt_division(const interval_dt *a, const interval_dt *b, sdint4 *out) {
  const sdint8 d = kxtime_iv_dt_sum(b);
  if (d == 0) return EC_DT_DIVIDE_ZERO;
  *out = (sdint4)(kxtime_iv_dt_sum(a) / d);
  return 0;
}

// The same for totals in months: 14 months by 5 months gives 2.
sdint4 interval_ym_division(const interval_ym *a, const interval_ym *b, sdint4 *out) {
  const sdint4 d = kxtime_iv_ym_sum(b);
  if (d == 0) return EC_DT_DIVIDE_ZERO;
  *out = kxtime_iv_ym_sum(a) / d;
  return 0;
}

}  // extern "C"
