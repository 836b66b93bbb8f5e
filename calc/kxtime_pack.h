// Field-by-field access to the packed date-time forms, straight in their
// bytes: a date part (3 bytes), a time part (5 bytes, microseconds; 6 with
// nanoseconds), kxdt (date part then time part, 8 bytes) and kxdt2 (9
// bytes, nanoseconds). Getters, setters, validation, building, the clock,
// comparison and differences, text, 64-bit times with microseconds, and the
// format models of numbered date styles.
//
// Setters do not check. The year setter writes 16 bits, the top one over
// the month's lowest bit, so a value is built by clearing it and setting
// year, month, day, hour, minute, second and fraction in that order.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define EC_DT_INVALID_PACKED (-6123)  // "Invalid date"

// Bit positions within a date part and a time part.
#define KXDT_POS_YEAR 0
#define KXDT_POS_MONTH 15
#define KXDT_POS_DAY 19
#define KXDT_POS_HOUR 0
#define KXDT_POS_MIN 5
#define KXDT_POS_SEC 11
#define KXDT_POS_FRAC 17
#define KXDT_TIME_OFFSET 3  // the time part within kxdt and kxdt2

// Buffer of the text writers, terminator included (any bit pattern fits).
#define KXDT_CHAR_BUF_LEN 40

// A 64-bit time: seconds since 1970 << 20 | microseconds.
#define KX_TIME_MICRO_SHIFT 20

typedef struct kxdt {
  udbyte b[8];
} kxdt;

// Bits position..position + width - 1 (width 1..32, position mod 8 plus
// width at most 40); only the bytes that hold them are touched.
ZQL_EXPORT udint4 kxdt_getbit(const udbyte *bytes, udint4 pos, udint4 width);
ZQL_EXPORT void kxdt_setbit(udbyte *bytes, udint4 pos, udint4 width, udint4 value);

ZQL_EXPORT udbyte *kxdt_get_date_from_datetime(udbyte *bytes);
ZQL_EXPORT udbyte *kxdt_get_time_from_datetime(udbyte *bytes);

// Getters.
ZQL_EXPORT sdint4 kxdt_getyear(const udbyte *date);
ZQL_EXPORT sdint4 kx_date_get_year(const udbyte *date);
ZQL_EXPORT sdint4 kx_date_get_month(const udbyte *date);
ZQL_EXPORT sdint4 kx_date_get_day(const udbyte *date);
ZQL_EXPORT sdint4 kx_time_get_hour(const udbyte *time);
ZQL_EXPORT sdint4 kx_time_get_min(const udbyte *time);
ZQL_EXPORT sdint4 kx_time_get_sec(const udbyte *time);
ZQL_EXPORT sdint4 kx_time_get_msec(const udbyte *time);
ZQL_EXPORT sdint4 kx_time_get_msec_low(const udbyte *time, sdint4 ns_flag);
ZQL_EXPORT sdint4 kxdt_get_year_low(const udbyte *dt);
ZQL_EXPORT sdint4 kxdt_get_month_low(const udbyte *dt);
ZQL_EXPORT sdint4 kxdt_get_day_low(const udbyte *dt);
ZQL_EXPORT sdint4 kxdt_get_hour_low(const udbyte *dt);
ZQL_EXPORT sdint4 kxdt_get_min_low(const udbyte *dt);
ZQL_EXPORT sdint4 kxdt_get_sec_low(const udbyte *dt);
ZQL_EXPORT sdint4 kxdt_get_msec_low(const udbyte *dt, sdint4 ns_flag);
ZQL_EXPORT sdint4 kxdt_get_year(void *env, const udbyte *dt);
ZQL_EXPORT sdint4 kxdt_get_month(void *env, const udbyte *dt);
ZQL_EXPORT sdint4 kxdt_get_day(void *env, const udbyte *dt);
ZQL_EXPORT sdint4 kxdt_get_hour(void *env, const udbyte *dt);
ZQL_EXPORT sdint4 kxdt_get_min(void *env, const udbyte *dt);
ZQL_EXPORT sdint4 kxdt_get_sec(void *env, const udbyte *dt);
ZQL_EXPORT sdint4 kxdt_get_msec(void *env, const udbyte *dt);  // microseconds
ZQL_EXPORT sdint4 kxdt2_get_year(void *env, const udbyte *dt);
ZQL_EXPORT sdint4 kxdt2_get_month(void *env, const udbyte *dt);
ZQL_EXPORT sdint4 kxdt2_get_day(void *env, const udbyte *dt);
ZQL_EXPORT sdint4 kxdt2_get_hour(void *env, const udbyte *dt);
ZQL_EXPORT sdint4 kxdt2_get_min(void *env, const udbyte *dt);
ZQL_EXPORT sdint4 kxdt2_get_sec(void *env, const udbyte *dt);
ZQL_EXPORT sdint4 kxdt2_get_msec(void *env, const udbyte *dt);  // nanoseconds

// Setters.
ZQL_EXPORT void kx_date_set_year(udbyte *date, sdint4 year);
ZQL_EXPORT void kx_date_set_month(udbyte *date, sdint4 month);
ZQL_EXPORT void kx_date_set_day(udbyte *date, sdint4 day);
ZQL_EXPORT void kx_time_set_hour(udbyte *time, sdint4 hour);
ZQL_EXPORT void kx_time_set_min(udbyte *time, sdint4 minute);
ZQL_EXPORT void kx_time_set_sec(udbyte *time, sdint4 second);
ZQL_EXPORT void kx_time_set_msec_low(udbyte *time, sdint4 fraction, sdint4 ns_flag);
ZQL_EXPORT void kx_time_set_msec(udbyte *time, sdint4 usec);
ZQL_EXPORT void kxdt_set_year(udbyte *dt, sdint4 year);
ZQL_EXPORT void kxdt_set_month(udbyte *dt, sdint4 month);
ZQL_EXPORT void kxdt_set_day(udbyte *dt, sdint4 day);
ZQL_EXPORT void kxdt_set_hour(udbyte *dt, sdint4 hour);
ZQL_EXPORT void kxdt_set_min(udbyte *dt, sdint4 minute);
ZQL_EXPORT void kxdt_set_sec(udbyte *dt, sdint4 second);
ZQL_EXPORT void kxdt_set_msec_low(udbyte *dt, sdint4 fraction, sdint4 ns_flag);
ZQL_EXPORT void kxdt_set_msec(udbyte *dt, sdint4 usec);
ZQL_EXPORT void kxdt2_set_msec(udbyte *dt, sdint4 nsec);

// Validation: 0 or -6123.
ZQL_EXPORT sdint4 kxdt_date_validate(void *env, const udbyte *date);
ZQL_EXPORT sdint4 kxdt_time_validate_low(const udbyte *time, sdint4 ns_flag);
ZQL_EXPORT sdint4 kxdt_time_validate(const udbyte *time);
ZQL_EXPORT sdint4 kxdt2_time_validate(const udbyte *time);
ZQL_EXPORT sdint4 kxdt_datetime_validate_low(void *env, const udbyte *dt, sdint4 ns_flag);
ZQL_EXPORT sdint4 kxdt_datetime_validate(void *env, const udbyte *dt);
ZQL_EXPORT sdint4 kxdt2_datetime_validate(void *env, const udbyte *dt);

// Building (no validation) and taking apart.
ZQL_EXPORT void kxdt_clear_dt_info(udbyte *dt, sdint4 ns_flag);
ZQL_EXPORT void kxdt_clear_date_info(udbyte *date);
ZQL_EXPORT void kxdt_encode_low(void *env, udbyte *dt, sdint4 ns_flag, sdint4 year, sdint4 month,
                                sdint4 day, sdint4 hour, sdint4 minute, sdint4 second,
                                sdint4 fraction);
ZQL_EXPORT void kxdt_encode(void *env, udbyte *dt, sdint4 year, sdint4 month, sdint4 day,
                            sdint4 hour, sdint4 minute, sdint4 second, sdint4 usec);
ZQL_EXPORT void kxdt2_encode(void *env, udbyte *dt, sdint4 year, sdint4 month, sdint4 day,
                             sdint4 hour, sdint4 minute, sdint4 second, sdint4 nsec);
ZQL_EXPORT void kxdt_date_encode(udbyte *date, sdint4 year, sdint4 month, sdint4 day);
ZQL_EXPORT void kxdt_decode(void *env, const udbyte *dt, sdint4 *year, sdint4 *month, sdint4 *day,
                            sdint4 *hour, sdint4 *minute, sdint4 *second, sdint4 *usec);
ZQL_EXPORT void kxdt2_decode(void *env, const udbyte *dt, sdint4 *year, sdint4 *month, sdint4 *day,
                             sdint4 *hour, sdint4 *minute, sdint4 *second, sdint4 *nsec);
ZQL_EXPORT void kx_date_decode(void *env, const udbyte *date, sdint4 *year, sdint4 *month,
                               sdint4 *day);
ZQL_EXPORT void kx_time_decode_low(const udbyte *time, sdint4 ns_flag, sdint4 *hour, sdint4 *minute,
                                   sdint4 *second, sdint4 *fraction);
ZQL_EXPORT void kx_time_decode(const udbyte *time, sdint4 *hour, sdint4 *minute, sdint4 *second,
                               sdint4 *usec);

// Clock (local time).
ZQL_EXPORT kxdt kxdt_now(void *env);
ZQL_EXPORT kxdt kxdt_now_ex(void *env);
ZQL_EXPORT void kxdt_from_time(void *env, sdint8 secs, udbyte *out);
ZQL_EXPORT void kxdt_from_time_ex(void *env, sdint8 secs, sdint4 usec, udbyte *out);
// The instant of a kxdt read as local time; daylight saving is taken as the
// calendar has it on that date, so that kxdt_from_time gives it back.
ZQL_EXPORT sdint8 kxdt_to_time(void *env, const udbyte *dt);
ZQL_EXPORT sdint4 kx_get_millisec(void);
ZQL_EXPORT sdint4 kx_get_micro_sec(sdint8 *secs);
ZQL_EXPORT sdint8 kx_get_time_with_micro(void);
ZQL_EXPORT void kx_time_with_micro_split(sdint8 t, sdint8 *secs, sdint4 *usec);
// NUL-terminated free-layout text to a 64-bit time; the parse code (0 when
// a value was read, and only then is *out stored).
ZQL_EXPORT sdint4 char_to_time(void *env, const char *text, sdint8 *out);
// text holds KXDT_CHAR_BUF_LEN bytes.
ZQL_EXPORT sdint4 time_to_char(void *env, sdint8 t, char *text);

// Comparison and differences.
ZQL_EXPORT sdint4 kxdt_date_cmp(void *env, const udbyte *a, const udbyte *b);
ZQL_EXPORT sdint4 kxdt_time_cmp_low(const udbyte *a, const udbyte *b, sdint4 ns_flag);
ZQL_EXPORT sdint4 kxdt_time_cmp(const udbyte *a, const udbyte *b);
ZQL_EXPORT sdint4 kxdt2_time_cmp(const udbyte *a, const udbyte *b);
ZQL_EXPORT sdint4 kxdt_cmp(void *env, const udbyte *a, const udbyte *b);
ZQL_EXPORT sdint4 kx_date_n_days_from_year(void *env, const udbyte *date, sdint4 y0);
ZQL_EXPORT sdint4 kx_date_diff_day(void *env, const udbyte *a, const udbyte *b);
ZQL_EXPORT sdint4 kxdt_diff_day(void *env, const udbyte *a, const udbyte *b);
ZQL_EXPORT sdint4 kx_time_nsecs_from_midnight(const udbyte *time);  // whole seconds
ZQL_EXPORT sdint4 kx_time_diff_sec(const udbyte *a, const udbyte *b);
ZQL_EXPORT sdint4 kxdt_diff_sec(void *env, const udbyte *a, const udbyte *b);
ZQL_EXPORT sdint4 kx_date_day_of_week(void *env, const udbyte *date);  // 0 Sunday
ZQL_EXPORT sdint4 kxdt_day_of_week(void *env, const udbyte *dt);

// Text; text holds KXDT_CHAR_BUF_LEN bytes.
ZQL_EXPORT sdint4 kxdt_to_char(void *env, const udbyte *dt, char *text, sdint4 unused);
ZQL_EXPORT sdint4 kxdt2_to_char(void *env, const udbyte *dt, char *text, sdint4 unused);
ZQL_EXPORT sdint4 kx_date_to_char(void *env, const udbyte *date, char *text);
ZQL_EXPORT sdint4 kx_time_to_char(const udbyte *time, char *text);
ZQL_EXPORT sdint4 kxdt_from_char(void *env, const char *text, udbyte *out);
// The format model of a numbered date style, kind 3 with a zone; null for a
// style without one.
ZQL_EXPORT const char *kxdt_fmt_str_by_style(sdint4 style, sdint4 kind);

ZQL_C_END
