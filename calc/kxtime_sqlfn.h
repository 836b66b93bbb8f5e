// SQL date functions over date-time values and intervals (kxtime_sqlfn.cpp).
// EXTRACT parts: 1 year, 2 month, 3 day, 4 hour, 5 minute, 6 second, 7
// microsecond (intervals), 10 week and 14 microsecond (date-times; both
// only in compatible mode 4). A part a function does not serve gives -6803.
#pragma once

#include "base/kx_base.h"
#include "calc/kxtime.h"
#include "calc/xdec.h"

ZQL_C_BEGIN

// The value's zone moved into its fields: zone 0. 0, or the arithmetic's code.
ZQL_EXPORT sdint4 kxtime_to_utc(void *env, kxtime *v);
// "YYYY-MM-DD" into buf (16 bytes); the length.
ZQL_EXPORT sdint4 kxtime_parse_date_to_char(kxtime v, char *buf, sdint4 *len);
// English names in mixed case into buf (10 bytes), NUL-terminated.
ZQL_EXPORT sdint4 kxtime_parse_dayname(void *env, kxtime v, char *buf, sdint4 *len);
ZQL_EXPORT sdint4 kxtime_parse_monthname(kxtime v, char *buf, sdint4 *len);

ZQL_EXPORT sdint4 kxtime_parse_extract_date(void *env, sdint4 part, kxtime v, sdint4 week_mode,
                                            sdint4 *out);
ZQL_EXPORT sdint4 kxtime_parse_extract_time(void *env, sdint4 part, kxtime v, sdint4 week_mode,
                                            sdint4 *out);
ZQL_EXPORT sdint4 kxtime_parse_extract_datetime(void *env, sdint4 part, kxtime v, sdint4 week_mode,
                                                sdint4 *out);
ZQL_EXPORT sdint4 kxtime_parse_extract_str(void *env, sdint4 part, const char *text, sdint4 len,
                                           sdint4 week_mode, sdint4 *out);
ZQL_EXPORT sdint4 kxtime_parse_extract_iv_ym(sdint4 part, const interval_ym *iv, sdint4 *out);
ZQL_EXPORT sdint4 kxtime_parse_extract_iv_dt(sdint4 part, const interval_dt *iv, sdint4 *out);
ZQL_EXPORT sdint4 kxtime_parse_extract_msec(sdint4 part, kxtime v, double *out);
ZQL_EXPORT sdint4 kxtime_parse_extract_ivdt_msec(sdint4 part, const interval_dt *iv, double *out);

ZQL_EXPORT sdint4 kxtime_parse_last_day(void *env, kxtime v, kxtime *out);
// The months from b to a.
ZQL_EXPORT sdint4 kxtime_parse_months_between(void *env, kxtime a, kxtime b, xdec *out);
// The week starts (Sundays) crossed from b to a.
ZQL_EXPORT sdint4 kxtime_parse_weeks_between(void *env, kxtime a, kxtime b, sdint4 *out);

ZQL_C_END
