// Weeks, days of the week and the 1582 gap (kxtime_week.cpp), and date
// differences (kxtime_diff.cpp). Functions that take a value by pointer may
// move a date of the gap (1582-10-05 to 1582-10-14) to 1582-10-15 in it.
#pragma once

#include "base/kx_base.h"
#include "calc/kxtime.h"
#include "calc/kxtime_interval.h"

ZQL_C_BEGIN

#define EC_DT_PROC_PARAM (-3503)  // "Invalid procedure parameter"

// ---- the gap ----------------------------------------------------------------------

// A gap date becomes 1582-10-15 (every mode; _ignore: not in modes 3, 4, 7).
// 1 when the value changed.
ZQL_EXPORT sdint4 kxtime_glgl_adjust(kxtime *v);
ZQL_EXPORT sdint4 kxtime_glgl_adjust_ignore(sdint4 mode, kxtime *v);
ZQL_EXPORT sdint4 kxtime_glgl_need_adjust_by_zero(kxtime v);
// 1 when a and b lie on different sides of the gap or one inside it; *flag
// 1 when a is before it, else 2 when b is, else 0.
ZQL_EXPORT sdint4 kxtime_glgl_need_adjust_for_diff(kxtime a, kxtime b, sdint4 *flag);
ZQL_EXPORT sdint4 kxtime_glgl_need_adjust_for_w(kxtime v);

// ---- days of the week and weeks -----------------------------------------------------

// 0 Sunday .. 6 Saturday.
ZQL_EXPORT sdint4 kxtime_day_of_week(void *env, kxtime *v);
// The ISO week 1..53, and the ISO year (*year set to the calendar year first).
ZQL_EXPORT sdint4 kxtime_week(void *env, kxtime v);
ZQL_EXPORT void kxtime_year(void *env, kxtime v, sdint4 *year);
ZQL_EXPORT void kxtime_calc_begin_end_weekday_lastyear(void *env, kxtime v, sdint4 *begin,
                                                       sdint4 *end, sdint4 *leap_year,
                                                       sdint4 *leap_last);
// Weeks from Sunday, week 1 holding 1 January.
ZQL_EXPORT sdint4 kxtime_week_for_datepart(void *env, kxtime v);
// The week of MySQL week mode 0..7: 0, or -3503 for another mode.
ZQL_EXPORT sdint4 kxtime_week_mysql_low(void *env, kxtime *v, sdint4 week_mode, sdint2 *week);
ZQL_EXPORT udint2 kxtime_get_week_mysql(void *env, kxtime v, sdint4 week_mode);
ZQL_EXPORT udint2 kxtime_week_U(void *env, kxtime v, sdint4 flag);
ZQL_EXPORT udint2 kxtime_week_V(void *env, kxtime v, sdint4 flag);
ZQL_EXPORT sdint4 kxtime_week_X(void *env, kxtime v, sdint4 flag);
// kind 2: 0 Monday .. 6 Sunday; kind 1: 1 Sunday .. 7 Saturday; else 0
// Sunday .. 6 Saturday. 0, or the error of kxtime_encode.
ZQL_EXPORT sdint4 kxtime_weekday_in(void *env, kxtime *v, sdint4 kind, sdint4 *out);
ZQL_EXPORT sdint4 kxtime_weekday_in_for_glgl_special_old(void *env, kxtime *v, sdint4 *out);
ZQL_EXPORT sdint4 kxtime_weekday_in_for_glgl_special(void *env, sdint4 mode, kxtime *v,
                                                     sdint4 *out);
// 0 (Sunday) .. 6 from a day name or a number 1..7, 8 when none matches.
ZQL_EXPORT sdint4 kxtime_convert_weekday(sdint4 charset, const char *text);

// ---- differences ----------------------------------------------------------------------

// a - b in whole days, the gap taken out (not in modes 3, 4, 7).
ZQL_EXPORT sdint4 kxtime_diff_day_low(sdint4 mode, kxtime *a, kxtime *b);
ZQL_EXPORT sdint4 kxtime_diff_day(void *env, kxtime *a, kxtime *b);
ZQL_EXPORT double kxtime_diff_day_double_low(sdint4 mode, kxtime *a, kxtime *b);
ZQL_EXPORT double kxtime_diff_day_double(void *env, kxtime *a, kxtime *b);
// DATEDIFF rounded by the next smaller unit: end - start. Parts 1 year, 2
// month, 3 day, 4 hour, 5 minute, 6 second, 7 microsecond, 10 week; any
// other gives 4294967295.
ZQL_EXPORT sdint8 kxtime_datediff_low(void *env, sdint4 part, kxtime start, kxtime end,
                                      sdint4 frac);
ZQL_EXPORT sdint8 kxtime_datediff(void *env, sdint4 part, kxtime start, kxtime end);
// The exact boundary count: 0, or -6803 for a part not served.
ZQL_EXPORT sdint4 kxtime_parse_bigdatediff(void *env, sdint4 mode, sdint4 part, kxtime start,
                                           kxtime end, sdint4 adjust, sdint8 *out);
// The same without adjustment into 32 bits: 0, -6803, or -6102.
ZQL_EXPORT sdint4 kxtime_parse_datediff(void *env, sdint4 mode, sdint4 part, kxtime start,
                                        kxtime end, sdint4 *out);
// a - b into an interval of the type word: 0, -6115, -6117.
ZQL_EXPORT sdint4 datetime_sub_datetime_into_interval_ym(void *env, kxtime a, kxtime b,
                                                         interval_ym *out, udint4 word);
ZQL_EXPORT sdint4 datetime_sub_datetime_into_interval_dt(void *env, kxtime a, kxtime b,
                                                         interval_dt *out, udint4 word);
ZQL_EXPORT sdint4 datetime_sub_datetime_into_ivdt(void *env, kxtime a, kxtime b, interval_dt *out);
ZQL_EXPORT sdint4 datetime_sub_datetime_into_interval_dttz(void *env, kxtime a, kxtime b,
                                                           interval_dt *out, udint4 word);
ZQL_EXPORT sdint4 time_sub_time_into_interval_dttz(void *env, kxtime a, kxtime b, interval_dt *out,
                                                   udint4 word);

ZQL_C_END
