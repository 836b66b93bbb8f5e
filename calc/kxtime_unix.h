// Small conversions of date-time values (kxtime_unix.cpp): clock texts,
// seconds since 1970 as integers and decimals, digit dates, day numbers,
// the packed TIMESTAMP, month ends, file times and the 64-bit sequence
// number of seconds and milliseconds. And the older 12-byte date-time form
// with year-month intervals that carry a fraction of a month
// (kxtime_org.cpp).
#pragma once

#include "base/kx_base.h"
#include "calc/kxtime.h"
#include "calc/kxtime_interval.h"
#include "calc/xdec.h"

ZQL_C_BEGIN

#define EC_DT_INVALID_ARG (-4702)   // "Invalid argument value"
#define EC_DT_FILE_MISSING (-2405)  // "File or Directory [%s] does not exist"
#define EC_DT_DIVIDE_ZERO (-6103)   // "Divide zero"

// ---- clock texts ---------------------------------------------------------------------

// The local time now as "YYYY-MM-DD hh:mm:ss:mmm" (_sec: without the
// milliseconds); the length. buf holds 32 bytes.
ZQL_EXPORT sdint4 time_now_to_str(char *buf);
ZQL_EXPORT sdint4 time_now_to_str_sec(char *buf);
// Seconds since 1970 in the local zone as "Y-MM-DD hh:mm:ss"; buf holds 32.
ZQL_EXPORT void kxtime_ltime_to_char(sdint8 seconds, char *buf);

// ---- month ends, files ---------------------------------------------------------------

ZQL_EXPORT sdint4 kxtime_is_month_end_day(void *env, kxtime v);
ZQL_EXPORT sdint4 kxtime_set_month_end_day(void *env, kxtime *v);
// which 0: the status-change time, 1: the modification time. 0, -2405 for
// a missing file, or the storage server's code.
ZQL_EXPORT sdint4 kxtime_get_file_create_time(void *env, const char *path, kxtime *out,
                                              sdint4 which);

// ---- digits and Unix time --------------------------------------------------------------

ZQL_EXPORT sdint4 get_ymd_by_digit(void *env, sdint8 number, kxtime *v);
ZQL_EXPORT sdint4 get_hms_by_digit(sdint8 number, kxtime *v);
ZQL_EXPORT sdint4 kxtime_unix_timestamp_low(void *env, sdint8 number, kxtime *out);
ZQL_EXPORT void kxtime_unix_build_begin_dt(void *env, kxtime *v, sdint4 zone);
ZQL_EXPORT sdint4 kxtime_unix_timestamp(void *env, kxtime v, sdint8 *out, sdint4 frac);
ZQL_EXPORT sdint4 kxtime_unix_timestamp_num_to_dec(void *env, kxtime v, sdint8 seconds, xdec *out);
ZQL_EXPORT sdint4 kxtime_from_unix_time(void *env, sdint4 zone, sdint8 seconds, kxtime *out);
ZQL_EXPORT sdint4 kxtime_from_unix_time_dec_to_dt(void *env, const xdec *seconds, sdint4 zone,
                                                  kxtime *out);
ZQL_EXPORT sdint4 kxtime_to_days(void *env, kxtime v, sdint8 *out);
ZQL_EXPORT udint8 kxtime_to_kxdt(void *env, kxtime v);

// ---- sequence numbers ------------------------------------------------------------------

ZQL_EXPORT udint8 kxtime_get_orascn(void *env);
ZQL_EXPORT void kxtime_orascn_decode(udint8 number, sdint8 *seconds, sdint4 *msec);
ZQL_EXPORT udint8 kxtime_get_orascn_by_unix_msec(sdint8 msec);

// ---- the older form --------------------------------------------------------------------

// 12 bytes: the kxtime layout with microseconds as 24 bits in bytes 7 to 9.
typedef struct kxtime_org {
  sdint2 year;
  udbyte month;
  udbyte day;
  udbyte hour;
  udbyte minute;
  udbyte second;
  udbyte usec[3];  // little-endian
  sdint2 tz;
} __attribute__((packed)) kxtime_org;

ZQL_EXPORT sdint4 kxtime_to_org_fmt(const kxtime *src, kxtime_org *dst);
ZQL_EXPORT sdint4 kxtime_from_org_fmt(const kxtime_org *src, kxtime *dst);
ZQL_EXPORT void kxtime_org_construct(kxtime_org *dst, sdint4 year, sdint4 month, sdint4 day,
                                     sdint4 hour, sdint4 minute, sdint4 second, sdint4 usec,
                                     sdint4 tz);
ZQL_EXPORT void kxtime_org_deconstruct(const kxtime_org *src, sdint4 *year, sdint4 *month,
                                       sdint4 *day, sdint4 *hour, sdint4 *minute, sdint4 *second,
                                       sdint4 *usec, sdint4 *tz);
// Bits 20 and up: seconds since 1970 (local zone); low 20 bits: nanoseconds.
ZQL_EXPORT kxtime kxtime_cvt_rrec_time(void *env, udint8 packed);

// ---- year-month intervals with a fraction of a month -------------------------------------

ZQL_EXPORT sdint4 interval_ym_add_with_pointpart(const interval_ym *a, const xdec *af,
                                                 const interval_ym *b, const xdec *bf,
                                                 interval_ym *out, xdec *of);
ZQL_EXPORT sdint4 interval_ym_sub_with_pointpart(const interval_ym *a, const xdec *af,
                                                 const interval_ym *b, const xdec *bf,
                                                 interval_ym *out, xdec *of);
ZQL_EXPORT sdint4 interval_ym_mul_with_pointpart(void *env, const interval_ym *a, const xdec *af,
                                                 interval_ym *out, xdec *of, double factor);
ZQL_EXPORT sdint4 interval_ym_div_with_pointpart(void *env, const interval_ym *a, const xdec *af,
                                                 interval_ym *out, xdec *of, double divisor);
ZQL_EXPORT sdint4 interval_dt_division(const interval_dt *a, const interval_dt *b, sdint4 *out);
ZQL_EXPORT sdint4 interval_ym_division(const interval_ym *a, const interval_ym *b, sdint4 *out);

ZQL_C_END
