// The 13-byte date-time value of the calc library, its calendar, arithmetic,
// comparisons, stored forms, default text forms, clock and zones.
//
// Every routine that depends on the calendar takes a session context first
// (null in the call interface: the process-wide settings apply).
#pragma once

#include <time.h>

#include "base/kx_base.h"

ZQL_C_BEGIN

// Date-time type codes.
#define DT_TYPE_DATE 14
#define DT_TYPE_TIME 15
#define DT_TYPE_DATETIME 16
#define DT_TYPE_TIME_TZ 22
#define DT_TYPE_DATETIME_TZ 23
#define DT_TYPE_DATETIME2 26
#define DT_TYPE_DATETIME2_TZ 27
#define DT_TYPE_UNKNOWN 54

// Result codes of the date-time layer (texts in the error table).
#define EC_DT_DIVIDE_OVERFLOW (-6102)
#define EC_DT_OVERFLOW (-6112)
#define EC_DT_INVALID_DATETIME (-6118)
#define EC_DT_CAST_FORBIDDEN (-6120)
#define EC_DT_PARAM_CHECK (-6131)
#define EC_DT_YEAR (-6132)
#define EC_DT_MONTH (-6133)
#define EC_DT_DAY (-6134)
#define EC_DT_HOUR (-6135)
#define EC_DT_MINUTE (-6136)
#define EC_DT_SECOND (-6137)
#define EC_DT_MSEC (-6138)
#define EC_DT_TZ (-6146)

#define KXTIME_YEAR_MIN (-4712)
#define KXTIME_YEAR_MAX 9999
#define KXTIME_TZ_MIN (-779)
#define KXTIME_TZ_MAX 840
#define KXTIME_TZ_NONE 1000
#define KXTIME_TZ_DEFAULT 480

// Scale word bits.
#define KXTIME_SCALE_PREC_MASK 0xFFF
#define KXTIME_SCALE_LTZ 0x1000
#define KXTIME_SCALE_NO_FRAC 0x2000

// Day numbers.
#define n_days_of_JD 1721056
#define n_days_of_1582_10_15 578114
#define KXTIME_NDAYS_MIN (-1721058)
#define KXTIME_NDAYS_MAX 3652437
#define KXTIME_DAYS_ADD_MAX 5373483

// 13 bytes, little-endian: the fraction (nanoseconds) is split into bits
// 0-23 in bytes 7-9 and bits 24-31 in byte 12.
typedef struct kxtime {
  sdint2 year;
  udbyte month;
  udbyte day;
  udbyte hour;
  udbyte minute;
  udbyte second;
  udbyte frac_lo[3];
  sdint2 tz;
  udbyte frac_hi;
} __attribute__((packed)) kxtime;

// Year-month and day-time intervals.
typedef struct interval_ym {
  sdint4 year;
  sdint4 month;
  udint4 type;
} interval_ym;

typedef struct interval_dt {
  sdint4 day;
  sdint4 hour;
  sdint4 minute;
  sdint4 second;
  sdint4 fraction;  // microseconds
  udint4 type;
} interval_dt;

// Stored-form lengths.
#define KX_DATE_LEN 3
#define KX_TIME_LEN 5
#define KXDT_LEN 8
#define KXDT2_LEN 9
#define KX_TIME_TZ_LEN 7
#define KXDT_TZ_LEN 10
#define KXDT2_TZ_LEN 11

// Buffer sizes of the default text forms, terminator included.
#define KXTIME_CHAR_BUF_LEN 38
#define KXTIME_DATETIME_CHAR_BUF_LEN 49
#define KXTIME_TZ_STR_LEN 7
#define KXTIME_TZ_NAME_MAX 152

ZQL_EXPORT extern const sdint4 global_day_by_month[13];
ZQL_EXPORT extern const sdint4 global_days_befor_month[12];

// Calendar rules.
ZQL_EXPORT sdint4 kxtime_is_leap_year(void *env, sdint4 year);
ZQL_EXPORT sdint4 kxtime_get_february_days_by_year(sdint4 mode, sdint4 year);
ZQL_EXPORT sdint4 kxtime_month_end_day(void *env, sdint4 year, sdint4 month);
ZQL_EXPORT sdint4 dfm_day_check_by_month(sdint4 mode, sdint4 year, sdint4 month, sdint4 day);
ZQL_EXPORT sdint4 kxtime_cmp_with_glgl(sdint4 year, sdint4 month, sdint4 day);
ZQL_EXPORT sdint4 kxtime_glgl_adjust_day(sdint4 mode, sdint4 year, sdint4 month, sdint4 *day);

// Validation.
ZQL_EXPORT sdint4 kxtime_date_validate(void *env, sdint4 year, sdint4 month, sdint4 day);
ZQL_EXPORT sdint4 kxtime_time_validate(sdint4 hour, sdint4 minute, sdint4 second, sdint4 nanosec);
ZQL_EXPORT sdint4 kxtime_tz_validate(sdint4 tz);
ZQL_EXPORT sdint4 kxtime_datetime_validate(void *env, kxtime v);

// A value taken from outside (a reply, a packed batch) before anything is
// written from it: year -4712..9999, month 1..12, a day the month has,
// hour 0..23, minute and second 0..59, a fraction below one second and,
// when zoned, a zone of -779..840 minutes or none. The fields are tested
// together without branches; only 29 February asks the calendar mode
// whether its year is a leap year. 1 valid, 0 not.
static inline int kxtime_value_is_valid(const kxtime *v, int zoned) {
  // Days of months 1..12 (February 29) at month - 1; months 0 and 13..16
  // land on the zeros.
  static const udbyte month_max[16] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 0, 0, 0, 0};
  const udint4 month = v->month, day = v->day;
  const udint4 frac = (udint4)v->frac_lo[0] | (udint4)v->frac_lo[1] << 8 |
                      (udint4)v->frac_lo[2] << 16 | (udint4)v->frac_hi << 24;
  const sdint4 tz = v->tz;
  int ok =
      ((udint4)((sdint4)v->year - KXTIME_YEAR_MIN) <= (udint4)(KXTIME_YEAR_MAX - KXTIME_YEAR_MIN)) &
      (day - 1u < (udint4)month_max[(month - 1u) & 15u]) & (month - 1u < 12u) & (v->hour <= 23) &
      (v->minute <= 59) & (v->second <= 59) & (frac <= 999999999u) &
      (!zoned | (tz == KXTIME_TZ_NONE) |
       ((udint4)(tz - KXTIME_TZ_MIN) <= (udint4)(KXTIME_TZ_MAX - KXTIME_TZ_MIN)));
  if (KX_UNLIKELY(day == 29 && month == 2) && ok) ok = kxtime_is_leap_year(NULL, v->year) != 0;
  return ok;
}

// Building and taking apart.
ZQL_EXPORT sdint4 kxtime_encode(void *env, kxtime *out, sdint4 year, sdint4 month, sdint4 day,
                                sdint4 hour, sdint4 minute, sdint4 second, sdint4 nanosec,
                                sdint4 tz);
ZQL_EXPORT void kxtime_encode_without_check(kxtime *out, sdint4 year, sdint4 month, sdint4 day,
                                            sdint4 hour, sdint4 minute, sdint4 second,
                                            sdint4 nanosec, sdint4 tz);
ZQL_EXPORT sdint4 kxtime_encode_with_dtype(void *env, kxtime *out, sdint4 year, sdint4 month,
                                           sdint4 day, sdint4 hour, sdint4 minute, sdint4 second,
                                           sdint4 nanosec, sdint4 tz, sdint4 type);
ZQL_EXPORT void kxtime_assign(kxtime *out, kxtime v);
ZQL_EXPORT void kxtime_fill_empty(void *env, kxtime *out);
ZQL_EXPORT sdint4 kxtime_is_empty(kxtime v);
ZQL_EXPORT void kxtime_decode(kxtime v, sdint4 *year, sdint4 *month, sdint4 *day, sdint4 *hour,
                              sdint4 *minute, sdint4 *second, sdint4 *nanosec, sdint2 *tz);
ZQL_EXPORT void kxtime_decode_date(kxtime v, sdint4 *year, sdint4 *month, sdint4 *day);
ZQL_EXPORT void kxtime_decode_time(kxtime v, sdint4 *hour, sdint4 *minute, sdint4 *second,
                                   sdint4 *nanosec);

// Accessors; setters return 0 or the code and leave the value unchanged on failure.
ZQL_EXPORT sdint4 kxtime_get_year(kxtime v);
ZQL_EXPORT sdint4 kxtime_get_month(kxtime v);
ZQL_EXPORT sdint4 kxtime_get_day(kxtime v);
ZQL_EXPORT sdint4 kxtime_get_hour(kxtime v);
ZQL_EXPORT sdint4 kxtime_get_min(kxtime v);
ZQL_EXPORT sdint4 kxtime_get_sec(kxtime v);
ZQL_EXPORT udint4 kxtime_get_msec(kxtime v);
ZQL_EXPORT sdint2 kxtime_get_tz(kxtime v);
ZQL_EXPORT sdint4 kxtime_get_zone_hour(kxtime v);
ZQL_EXPORT sdint4 kxtime_get_zone_min(kxtime v);
ZQL_EXPORT sdint4 kxtime_set_year(kxtime *v, sdint4 year);
ZQL_EXPORT sdint4 kxtime_set_month(kxtime *v, sdint4 month);
ZQL_EXPORT sdint4 kxtime_set_day(void *env, kxtime *v, sdint4 day);
ZQL_EXPORT void kxtime_set_day_fast(kxtime *v, sdint4 day);
ZQL_EXPORT sdint4 kxtime_set_hour(kxtime *v, sdint4 hour);
ZQL_EXPORT sdint4 kxtime_set_min(kxtime *v, sdint4 minute);
ZQL_EXPORT sdint4 kxtime_set_sec(kxtime *v, sdint4 second);
ZQL_EXPORT sdint4 kxtime_set_msec(kxtime *v, sdint4 nanosec);
ZQL_EXPORT void kxtime_set_tz(kxtime *v, sdint4 tz);

// Normalising to a type and rounding.
ZQL_EXPORT sdint4 kxtime_reset(void *env, kxtime *v, sdint4 type);
ZQL_EXPORT sdint4 kxtime_reset_ex(void *env, kxtime *v, sdint4 type);
ZQL_EXPORT sdint4 kxtime_reset_low(sdint4 mode, kxtime *v, sdint4 type, sdint4 today);
ZQL_EXPORT sdint4 kxtime_reset_time_ymd_by_comp_mode(sdint4 mode, kxtime *v, sdint4 today);
ZQL_EXPORT udint4 kxtime_trunc_msec(udint4 nanosec, sdint4 digits);
ZQL_EXPORT sdint4 kxtime_round_by_dtype_prec(void *env, kxtime v, sdint4 type, sdint4 scale,
                                             kxtime *out);
ZQL_EXPORT sdint4 kxtime_round_by_prec(void *env, kxtime v, sdint4 scale, kxtime *out);

// Day numbers (0000-01-01 is day 1) and day arithmetic.
ZQL_EXPORT sdint4 kxtime_calc_n_days_from_zero(sdint4 year, sdint4 month, sdint4 day);
ZQL_EXPORT sdint4 kxtime_get_date_by_ndays_from_zero(void *env, sdint4 ndays, sdint4 *year,
                                                     sdint4 *month, sdint4 *day);
ZQL_EXPORT sdint4 kxtime_date_add(void *env, sdint4 *year, sdint4 *month, sdint4 *day, sdint8 days);
ZQL_EXPORT sdint4 kxtime_day_of_year(void *env, kxtime v);
ZQL_EXPORT sdint4 kxtime_diff_day_without_glgl_adjust(void *env, kxtime a, kxtime b);

// Unit arithmetic: 1 year, 2 month, 3/9/11 day, 4 hour, 5 minute, 6 second,
// 7 millisecond, 8 quarter, 10 week, 14 microsecond.
#define KXTIME_UNIT_YEAR 1
#define KXTIME_UNIT_MONTH 2
#define KXTIME_UNIT_DAY 3
#define KXTIME_UNIT_HOUR 4
#define KXTIME_UNIT_MINUTE 5
#define KXTIME_UNIT_SECOND 6
#define KXTIME_UNIT_MSEC 7
#define KXTIME_UNIT_QUARTER 8
#define KXTIME_UNIT_DAY2 9
#define KXTIME_UNIT_WEEK 10
#define KXTIME_UNIT_DAY3 11
#define KXTIME_UNIT_USEC 14

ZQL_EXPORT sdint4 kxtime_add_by_fmt_inl(void *env, sdint4 *year, sdint4 *month, sdint4 *day,
                                        sdint4 *hour, sdint4 *minute, sdint4 *second,
                                        sdint4 *nanosec, sdint4 unit, sdint8 count);
ZQL_EXPORT sdint4 kxtime_add_by_fmt(void *env, kxtime v, sdint4 unit, sdint8 count, kxtime *out);
ZQL_EXPORT sdint4 kxtime_date_add_number(void *env, kxtime v, kxtime *out, double days);
ZQL_EXPORT sdint4 datetime_add_number(void *env, kxtime v, kxtime *out, double days);
ZQL_EXPORT sdint4 datetime_sub_number(void *env, kxtime v, kxtime *out, double days);
ZQL_EXPORT sdint4 date_from_long(void *env, sdint8 n, kxtime *out);
ZQL_EXPORT sdint4 datetime_from_long(void *env, sdint8 n, kxtime *out);
ZQL_EXPORT sdint4 time_from_long(void *env, sdint8 n, kxtime *out);
ZQL_EXPORT sdint4 datetime_add_interval_ym(void *env, kxtime v, const interval_ym *iv, kxtime *out);
ZQL_EXPORT sdint4 datetime_sub_interval_ym(void *env, kxtime v, const interval_ym *iv, kxtime *out);
ZQL_EXPORT sdint4 kxtime_date_add_iv_ym(void *env, kxtime v, const interval_ym *iv, kxtime *out);
ZQL_EXPORT sdint4 kxtime_add_interval_dt(void *env, kxtime v, const interval_dt *iv, kxtime *out,
                                         sdint4 type);
ZQL_EXPORT sdint4 kxtime_sub_interval_dt(void *env, kxtime v, const interval_dt *iv, kxtime *out,
                                         sdint4 type);
ZQL_EXPORT sdint4 datetime_add_interval_dt(void *env, kxtime v, const interval_dt *iv, kxtime *out);
ZQL_EXPORT sdint4 datetime_sub_interval_dt(void *env, kxtime v, const interval_dt *iv, kxtime *out);
ZQL_EXPORT sdint4 format_time(sdint4 *hour, sdint4 *minute, sdint4 *second, sdint4 *nanosec);
ZQL_EXPORT void kxtime_format_date_sign(sdint4 *year, sdint4 *month);
ZQL_EXPORT void kxtime_format_date(sdint4 *year, sdint4 *month, sdint4 iv_flag);

// Comparisons: -1, 0, 1; kxtime_compare has the opposite sign.
ZQL_EXPORT sdint4 kxtime_cmp(kxtime a, kxtime b);
ZQL_EXPORT sdint4 kxtime_date_cmp(kxtime a, kxtime b);
ZQL_EXPORT sdint4 kxtime_time_cmp(kxtime a, kxtime b);
ZQL_EXPORT sdint4 kxtime_time_tz_cmp(kxtime a, kxtime b, sdint2 sess_tz);
ZQL_EXPORT sdint4 kxtime_datetime_tz_cmp(kxtime a, kxtime b);
ZQL_EXPORT sdint4 kxtime_compare(kxtime a, kxtime b, sdint4 part);
ZQL_EXPORT sdint4 kxtime_datediff_adjust(kxtime a, kxtime b, sdint4 part, sdint8 *diff);

// Hash folds of zoned values.
ZQL_EXPORT udint4 kxtime_datetime_tz_get_hash_fold(kxtime v);
ZQL_EXPORT udint4 kxtime_datetime_tz_get_hash_fold_fnv1a(kxtime v);
ZQL_EXPORT udint4 kxtime_time_tz_get_hash_fold(kxtime v);
ZQL_EXPORT udint4 kxtime_time_tz_get_hash_fold_fnv1a(kxtime v);

// 64-bit pairs.
typedef udint8 ddword;
ZQL_EXPORT ddword ddword_create(udint4 high, udint4 low);
ZQL_EXPORT ddword ddword_zero_create(void);
ZQL_EXPORT ddword ddword_max_create(void);
ZQL_EXPORT ddword ddword_min_create(void);
ZQL_EXPORT ddword ddword_add(ddword d, udint4 addend);
ZQL_EXPORT sdint4 ddword_cmp(ddword a, ddword b);

// Stored forms. Encoders write exactly the form's length and do not validate.
ZQL_EXPORT void kxdt_date_encode_fast(kxtime v, udbyte *out);
ZQL_EXPORT void kxdt_time_encode_fast(kxtime v, udbyte *out);
ZQL_EXPORT void kxdt_time_tz_encode_fast(kxtime v, udbyte *out);
ZQL_EXPORT void kxdt_encode_fast_low(kxtime v, sdint4 type, udbyte *out);
ZQL_EXPORT void kxdt_encode_fast(kxtime v, udbyte *out);
ZQL_EXPORT void kxdt2_encode_fast(kxtime v, udbyte *out);
ZQL_EXPORT void kxdt_tz_encode_fast_low(kxtime v, sdint4 type, udbyte *out);
ZQL_EXPORT void kxdt_tz_encode_fast(kxtime v, udbyte *out);
ZQL_EXPORT void kxdt2_tz_encode_fast(kxtime v, udbyte *out);
ZQL_EXPORT void kx_date_decode_fast(const udbyte *in, kxtime *out);
ZQL_EXPORT void kx_time_decode_fast(const udbyte *in, kxtime *out);
ZQL_EXPORT void kx_time_tz_decode_fast(const udbyte *in, kxtime *out);
ZQL_EXPORT void kxdt_decode_fast_low(const udbyte *in, sdint4 ns_flag, kxtime *out);
ZQL_EXPORT void kxdt_decode_fast(const udbyte *in, kxtime *out);
ZQL_EXPORT void kxdt2_decode_fast(const udbyte *in, kxtime *out);
ZQL_EXPORT void kxdt_tz_decode_fast(const udbyte *in, kxtime *out);
ZQL_EXPORT void kxdt2_tz_decode_fast(const udbyte *in, kxtime *out);
// Returns the form's length, or 0 for another type code or a failed shift.
ZQL_EXPORT sdint4 kxtime_write_to_rec4(void *env, kxtime v, sdint4 type, udbyte *out,
                                       sdint4 shift_flag, sdint4 shift_min);
ZQL_EXPORT kxtime kxtime_from_rec4(void *env, const udbyte *in, sdint4 type, sdint4 shift_flag,
                                   sdint4 shift_min);
ZQL_EXPORT sdint4 kxtime_is_equ_low(kxtime a, kxtime b, sdint4 type);

// Default text forms; buf holds at least KXTIME_CHAR_BUF_LEN bytes
// (KXTIME_DATETIME_CHAR_BUF_LEN for datetime_to_char).
ZQL_EXPORT sdint4 kxtime_to_char_low(void *env, kxtime v, sdint4 type, sdint4 scale, sdint4 adjust,
                                     char dec_char, char *buf);
ZQL_EXPORT sdint4 kxtime_to_char(void *env, kxtime v, sdint4 type, sdint4 scale, char *buf);
ZQL_EXPORT sdint4 kxtime_to_char_without_adjust(void *env, kxtime v, sdint4 type, sdint4 scale,
                                                char *buf);
ZQL_EXPORT sdint4 kxtime_to_char_with_nls(void *env, kxtime v, sdint4 type, sdint4 scale,
                                          char dec_char, char *buf);
ZQL_EXPORT sdint4 datetime_to_char(void *env, kxtime v, char *buf);

// Clock.
ZQL_EXPORT sdint8 kx_local_time(void *env);
ZQL_EXPORT kxtime kxtime_now(void *env, sdint4 digits);
ZQL_EXPORT kxtime kxtime_now_ltz(void *env, sdint4 digits, sdint2 tz);
ZQL_EXPORT kxtime kxtime_now_os_tz(void *env, sdint4 digits);
ZQL_EXPORT kxtime kxtime_from_unix_time_2(void *env, sdint8 seconds, sdint4 usec, sdint4 digits);
ZQL_EXPORT sdint4 kxtime_get_prec_nanosec2(sdint4 digits, sdint4 usec);
ZQL_EXPORT sdint4 kxtime_get_prec_nanosec1(sdint4 digits, sdint4 msec);
ZQL_EXPORT sdint4 kxtime_fast_second_to_date(sdint8 seconds, struct tm *out, sdint2 tz);

// Current-time cache: one refreshing thread, lock-free readers.
ZQL_EXPORT kxtime kx_set_current_time(void *env, sdint8 host_time);
ZQL_EXPORT kxtime *kx_get_current_time(void);
ZQL_EXPORT kxtime kx_get_current_time_with_check(void);
ZQL_EXPORT sdint8 kx_get_current_local_time(void);
ZQL_EXPORT extern kxtime global_current_kxtime;
ZQL_EXPORT extern volatile sdint4 global_cur_kxtime_start_word;
ZQL_EXPORT extern volatile sdint4 global_cur_kxtime_end_word;
ZQL_EXPORT extern volatile sdint8 global_cur_local_time;
ZQL_EXPORT extern char global_cur_dt_str[KXTIME_CHAR_BUF_LEN];
ZQL_EXPORT extern volatile udint4 global_cur_tick_count;

// Zones. A non-null session context points at a calc_env whose session
// record, when present, carries the session's zone.
typedef struct calc_sess_rec {
  sdint2 time_zone;
} calc_sess_rec;

typedef struct calc_env {
  calc_sess_rec *sess;
} calc_env;

ZQL_EXPORT udint2 kxtime_get_timezone(void *env);
// out holds KXTIME_TZ_STR_LEN bytes.
ZQL_EXPORT sdint4 kxtime_tz_to_str(sdint4 tz, char *out);
// Names of KXTIME_TZ_NAME_MAX bytes or more are refused; offset_out holds
// KXTIME_TZ_STR_LEN bytes.
ZQL_EXPORT sdint4 kxtime_time_zone_is_valid(const char *name, char *offset_out);

ZQL_C_END
