// Clock texts, Unix time, digit dates, day numbers and sequence numbers.
// See kxtime_unix.h.
#include "calc/kxtime_unix.h"

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

#include "base/aq_print.h"
#include "calc/kxtime_inl.h"
#include "calc/kxtime_pack.h"
#include "calc/kxtime_parse.h"
#include "calc/kxtime_week.h"
#include "err/kxerr.h"
#include "os/os_file.h"
#include "os/os_time.h"

namespace {

// Both encoders subtract this and kxtime_orascn_decode adds it back, so a change would shift the
// time read from numbers already stored.
constexpr sdint8 kScnEpoch = 1531872000;

void local_tm(time_t t, struct tm *out) {
  // When the conversion fails the fields are all zero, which the callers print as 1900-01-00
  // 00:00:00.
  if (localtime_r(&t, out) == nullptr) *out = tm{};
}

sdint4 now_text(char *buf, bool msec) {
  // One clock reading supplies both the seconds and the milliseconds, so the two parts belong to
  // the same instant.
  struct timeval tv = {};
  utl_gettimeofday(&tv, nullptr);
  struct tm t;
  local_tm(tv.tv_sec, &t);
  if (msec)
    return kx_snprintf(buf, 32, "%04d-%02d-%02d %02d:%02d:%02d:%03d", t.tm_year + 1900,
                       t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                       (int)(tv.tv_usec / 1000));
  return kx_snprintf(buf, 32, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

}  // namespace

extern "C" {

sdint4 time_now_to_str(char *buf) { return now_text(buf, true); }
sdint4 time_now_to_str_sec(char *buf) { return now_text(buf, false); }

void kxtime_ltime_to_char(sdint8 seconds, char *buf) {
  struct tm t;
  local_tm((time_t)seconds, &t);
  // The year is not padded here, unlike in now_text.
  kx_snprintf(buf, 32, "%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
              t.tm_hour, t.tm_min, t.tm_sec);
}

sdint4 kxtime_is_month_end_day(void *env, kxtime v) {
  return v.day == kxtime_month_end_day(env, v.year, v.month) ? 1 : 0;
}

sdint4 kxtime_set_month_end_day(void *env, kxtime *v) {
  // The fields are passed by value, so v can be both the source and the target. The fraction goes
  // in as nanoseconds.
  return kxtime_encode(env, v, v->year, v->month, kxtime_month_end_day(env, v->year, v->month),
                       v->hour, v->minute, v->second, (sdint4)kxtime_frac_low(*v), v->tz);
}

sdint4 kxtime_get_file_create_time(void *env, const char *path, kxtime *out, sdint4 which) {
  sdint8 secs;
  if (os_file_path_is_asm(path)) {
    sdint8 times[2] = {0, 0};
    sdint4 rc = os_asm_get_file_create_time(path, times);
    if (rc != 0) return rc;
    // A value of which other than 1 selects the first time, as in the stat branch below.
    secs = times[which == 1 ? 1 : 0];
  } else {
    struct stat st;
    // Any failure of stat gives this code, not just a missing file.
    if (stat(path, &st) != 0) return EC_DT_FILE_MISSING;
    secs = which == 1 ? (sdint8)st.st_mtime : (sdint8)st.st_ctime;
  }
  // The seconds pass through a local-zone text, so out receives local time in whole seconds.
  char text[32];
  kxtime_ltime_to_char(secs, text);
  return kxtime_from_char_ex(env, text, -1, out);
}

sdint4 get_ymd_by_digit(void *env, sdint8 number, kxtime *v) {
  sdint8 y = number / 10000;
  // Two-digit years pivot at 70: 691231 is in 2069 and 700101 in 1970. From 100 on the year is
  // taken as written.
  if (y < 70)
    y += 2000;
  else if (y < 100)
    y += 1900;
  sdint4 rc = kxtime_set_year(v, (sdint4)y);
  if (rc == 0) rc = kxtime_set_month(v, (sdint4)((number / 100) % 100));
  // The day is set last, when v already holds its year and month. A failing step leaves the
  // earlier fields set.
  if (rc == 0) rc = kxtime_set_day(env, v, (sdint4)(number % 100));
  return rc;
}

sdint4 get_hms_by_digit(sdint8 number, kxtime *v) {
  // Leading zeros are not needed: 93005 is 09:30:05.
  sdint4 rc = kxtime_set_hour(v, (sdint4)(number / 10000));
  if (rc == 0) rc = kxtime_set_min(v, (sdint4)((number / 100) % 100));
  if (rc == 0) rc = kxtime_set_sec(v, (sdint4)(number % 100));
  return rc;
}

sdint4 kxtime_unix_timestamp_low(void *env, sdint8 number, kxtime *out) {
  *out = kxtime{};
  out->tz = 0;
  if (number > 99999999999999LL) return EC_DT_INVALID_ARG;
  // Up to eight digits are a date alone, with the time left at zero. Longer numbers carry the time
  // in the last six digits: 20240229123456 splits into 20240229 and 123456. More than 14 digits
  // were refused above.
  if (number < 100000000) return get_ymd_by_digit(env, number, out);
  sdint4 rc = get_ymd_by_digit(env, number / 1000000, out);
  return rc != 0 ? rc : get_hms_by_digit(number % 1000000, out);
}

void kxtime_unix_build_begin_dt(void *, kxtime *v, sdint4 zone) {
  kxtime_encode_without_check(v, 1970, 1, 1, 0, 0, 0, 0, zone);
}

sdint4 kxtime_unix_timestamp(void *env, kxtime v, sdint8 *out, sdint4 frac) {
  kxtime begin;
  kxtime_unix_build_begin_dt(env, &begin, KXTIME_TZ_NONE);
  *out = kxtime_datediff_low(env, KXTIME_UNIT_SECOND, begin, v, frac);
  return 0;
}

sdint4 kxtime_unix_timestamp_num_to_dec(void *env, kxtime v, sdint8 seconds, xdec *out) {
  sdint4 rc = xdec_from_int64(out, seconds, 255);
  if (rc != 0) return rc;
  // Only the fraction is taken from v; the whole seconds come from the caller. With 5 seconds and
  // 250000000 nanoseconds, 0.25 is formatted to six decimals and added, giving 5.25.
  const udint4 ns = kxtime_frac_low(v);
  if (ns == 0) return 0;
  xdec n, billion, part, sum;
  if ((rc = xdec_from_int64(&n, ns, 255)) != 0 ||
      (rc = xdec_from_int64(&billion, 1000000000, 255)) != 0 ||
      (rc = xdec_div(&n, &billion, &part)) != 0 || (rc = xdec_format(env, &part, 6, 6)) != 0 ||
      (rc = xdec_add(out, &part, &sum)) != 0)
    return rc;
  *out = sum;
  return 0;
}

sdint4 kxtime_from_unix_time(void *env, sdint4 zone, sdint8 seconds, kxtime *out) {
  kxtime begin;
  kxtime_unix_build_begin_dt(env, &begin, KXTIME_TZ_NONE);
  interval_dt iv = {};
  // Division truncates toward zero, so the parts share the sign of seconds: 90061 is 1 day, 1
  // hour, 1 minute and 1 second, and -90061 is -1 of each.
  iv.day = (sdint4)(seconds / 86400);
  iv.hour = (sdint4)(seconds % 86400 / 3600);
  iv.minute = (sdint4)(seconds % 3600 / 60);
  iv.second = (sdint4)(seconds % 60);
  iv.type = IV_WORD(IV_DAY_TO_SECOND, 9, 6);
  sdint4 rc = datetime_add_interval_dt(env, begin, &iv, out);
  // The zone is a shift in minutes, so 480 moves 00:00 to 08:00. If the shift fails, out keeps the
  // unshifted value and the code is returned.
  if (rc != 0 || zone == 0) return rc;
  kxtime shifted;
  rc = kxtime_add_by_fmt(env, *out, KXTIME_UNIT_MINUTE, zone, &shifted);
  if (rc == 0) *out = shifted;
  return rc;
}

sdint4 kxtime_from_unix_time_dec_to_dt(void *env, const xdec *seconds, sdint4 zone, kxtime *out) {
  xdec whole = *seconds;
  xdec_trunc_scale(&whole);
  sdint8 secs = 0;
  sdint4 rc = xdec_get_int64(&whole, &secs);
  if (rc != 0) return rc;
  xdec rest, billion, ns_dec;
  // The rest is brought to six decimals before scaling, so the nanoseconds come in steps of 1000:
  // 1.5 gives 1 second and 500000000.
  if ((rc = xdec_sub(seconds, &whole, &rest)) != 0 || (rc = xdec_format(env, &rest, 6, 6)) != 0 ||
      (rc = xdec_from_int64(&billion, 1000000000, 255)) != 0 ||
      (rc = xdec_mul(&rest, &billion, &ns_dec)) != 0)
    return rc;
  sdint8 ns = 0;
  if ((rc = xdec_get_int64(&ns_dec, &ns)) != 0) return rc;
  // The seconds must fit 32 bits here, although kxtime_from_unix_time itself takes 64.
  if (secs > INT32_MAX || secs < INT32_MIN || ns > INT32_MAX || ns < INT32_MIN) return EC_DATA_LOSE;
  rc = kxtime_from_unix_time(env, zone, secs, out);
  if (rc != 0) return rc;
  // Must follow the conversion, which writes out. The argument is in nanoseconds.
  return kxtime_set_msec(out, (sdint4)ns);
}

sdint4 kxtime_to_days(void *env, kxtime v, sdint8 *out) {
  kxtime zero;
  // Day numbers count from 0000-01-01, which itself gives 0.
  kxtime_encode_without_check(&zero, 0, 1, 1, 0, 0, 0, 0, KXTIME_TZ_NONE);
  *out = kxtime_diff_day(env, &v, &zero);
  return 0;
}

udint8 kxtime_to_kxdt(void *env, kxtime v) {
  udbyte dt[8] = {};
  kxdt_encode(env, dt, v.year, v.month, v.day, v.hour, v.minute, v.second,
              (sdint4)(kxtime_frac_low(v) / 1000));
  udint8 r = 0;
  // Working down from the last byte makes dt[0] the lowest byte on any host byte order.
  for (int i = 7; i >= 0; i--) r = (r << 8) | dt[i];
  return r;
}

udint8 kxtime_get_orascn(void *env) {
  const sdint8 secs = kx_local_time(env);
  // Milliseconds up to 999 fit the low 10 bits, and the seconds above them make the numbers sort
  // by time. Two seconds and 5 milliseconds after kScnEpoch give 2 * 1024 + 5 = 2053.
  return ((udint8)(secs - kScnEpoch) << 10) | (udint8)kx_get_millisec();
}

void kxtime_orascn_decode(udint8 number, sdint8 *seconds, sdint4 *msec) {
  *seconds = (sdint8)(number >> 10) + kScnEpoch;
  *msec = (sdint4)(number & 0x3ff);
}

udint8 kxtime_get_orascn_by_unix_msec(sdint8 msec) {
  // Same layout from Unix milliseconds: 1531872002005 also gives 2053.
  return ((udint8)(msec / 1000 - kScnEpoch) << 10) | (udint8)(msec % 1000);
}

}  // extern "C"
