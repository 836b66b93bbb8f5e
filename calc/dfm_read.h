// Reading and writing date-times by a compiled format (calc/dfm.h).
//
// The field readers take one element's characters at a position of the text
// and store them in a field record; the fast parsers read the common
// layouts that the compiler marks with a fast type; the general reader walks
// any format. The writer prints a value element by element.
//
// Texts are byte strings with a byte length and are never read past it.
// Results are 0 or a negative code. The current year, where a short year
// needs it, is read once per kxtime_info from the clock (kxtime_now) and
// kept in its cur_year word; a caller that sets the word pins the year.
#pragma once

#include "base/kx_base.h"
#include "calc/dfm.h"
#include "calc/dfm_split.h"
#include "calc/kxtime.h"
#include "calc/kxtime_parse.h"

ZQL_C_BEGIN

#define EC_DT_CONVERT (-6101)         // "Fail to convert data"
#define EC_DT_TOO_LONG (-6124)        // "Too long string" (fast type 1: a time follows)
#define EC_DT_INVALID_NUMBER (-6128)  // "Invalid number"
#define EC_DFM_DOW (-6145)            // "Invalid day of the week"
#define EC_DFM_HOUR12 (-6168)         // "Hour must be between 1 .. 12"
#define EC_DFM_PICTURE_ENDS \
  (-6183)                       // "Date format picture ends before converting entire input string"
#define EC_DFM_NUM_LEN (-6185)  // "The numeric value does not match the length of the format item"
#define EC_DFM_MONTH (-6186)    // "An invalid month was specified"
#define EC_DFM_SEC_OF_DAY (-6187)  // "Seconds in day must be between 0 and 86399"

// Year-reading states (kxtime_parse_info.word).
#define DFM_YSTATE_YY 1
#define DFM_YSTATE_YY_AS_YYYY 2
#define DFM_YSTATE_YYYY 3
#define DFM_YSTATE_YYYY_AS_YY 4

typedef struct dfm_date_fields {
  sdint4 year, month, day, hour, minute, second, frac;  // frac in nanoseconds
  udbyte tz_hour;
  udbyte tz_sign;  // 0 plus, 1 minus, 2 no TZH read
  udbyte tz_min;
  udbyte tz_min_read;
  sdint2 year_code;  // element that set the year, 0 none
  sdint2 era;        // 1 AD, 3 BC, 0 none
  sdint4 month_set, day_set;
  sdint2 hour_code;  // 21..23 of the element that set the hour, 0 none
  sdint2 meridian;   // 33 AM, 35 PM, 0 none
  sdint4 minute_set, second_set;
  sdint4 dow, dow_set;  // 1 Sunday .. 7
  sdint4 doy, doy_set;
  sdint4 sod, sod_set;
} dfm_date_fields;

// The common separator steps without the general separator check: an empty
// literal before a digit takes nothing, a literal of one plain character
// met by that character before a digit takes it (1 and *pos moved; 0 when
// the general check must decide). Not for the MySQL rule, FX, or an element
// after it that may take a sign the check would hand back.
static inline sdint4 dfm_quick_split(const dfm *f, const dfm_literal *lit, sdint4 exact,
                                     const char *text, udint4 len, const dfm_node *next,
                                     udint4 *pos) {
  const udint4 p = *pos;
  if (exact || f->fun_type == DFM_FUN_MYSQL || p >= len) return 0;
  if (next && (next->code == DFM_TZH || next->code == DFM_TZM || next->code == DFM_SYYYY)) return 0;
  if (lit->match_len == 0) return text[p] >= '0' && text[p] <= '9';
  if (lit->match_len != 1 || lit->seg_count != 1 || lit->seg_kind[0] != DFM_SEG_PLAIN) return 0;
  if (p + 1 >= len || text[p] != lit->match[0] || text[p + 1] < '0' || text[p + 1] > '9') return 0;
  *pos = p + 1;
  return 1;
}

// The current year of info, read from the clock on first use.
ZQL_EXPORT sdint4 dfm_info_cur_year(kxtime_info *info);

// ---- Field readers: the parse state's current node is the element ----
#define DFM_READER_ARGS                                                                   \
  kxtime_info *info, kxtime_parse_info *state, const char *text, udint4 len, udint4 *pos, \
      dfm_date_fields *f
ZQL_EXPORT sdint4 dfm_date_set_year_by_rr_flag(DFM_READER_ARGS);
ZQL_EXPORT sdint4 dfm_date_set_year_by_rrrr_flag(DFM_READER_ARGS);
ZQL_EXPORT sdint4 dfm_date_set_year_by_ygyyy_flag(DFM_READER_ARGS);
ZQL_EXPORT sdint4 dfm_date_set_year_by_yyyy_flag(DFM_READER_ARGS);
ZQL_EXPORT sdint4 dfm_date_set_year_by_syyyy_flag(DFM_READER_ARGS);
ZQL_EXPORT sdint4 dfm_date_set_year_by_yyy_flag(DFM_READER_ARGS);
ZQL_EXPORT sdint4 dfm_date_set_year_by_yy_flag(DFM_READER_ARGS);
ZQL_EXPORT sdint4 dfm_date_set_year_by_y_flag(DFM_READER_ARGS);
ZQL_EXPORT sdint4 dfm_date_get_yyyy_without_node(DFM_READER_ARGS, sdint4 unused);
ZQL_EXPORT sdint4 kxtime_dfm_get_dd_no(DFM_READER_ARGS);
ZQL_EXPORT sdint4 dfm_date_set_by_tzh_flag(DFM_READER_ARGS);
ZQL_EXPORT sdint4 dfm_date_set_by_tzm_flag(DFM_READER_ARGS);

// 1 when a YY element may take a four-digit year.
ZQL_EXPORT sdint4 dfm_check_yy_to_yyyy(const kxtime_info *info, const dfm_node *yy,
                                       sdint2 fun_type);
// Digits of a numeric element, -1 for one without a fixed count.
ZQL_EXPORT sdint4 dfm_type_get_digit_len_for_year(udint2 code);
ZQL_EXPORT sdint4 dfm_date_str_not_enough_for_digit(const kxtime_info *info,
                                                    const kxtime_parse_info *state, udint4 pos,
                                                    udint4 len);

// Zone of a zoned result from TZH/TZM; *zone 1000 stands for none yet.
ZQL_EXPORT sdint4 dfm_date_set_tz(const kxtime_info *info, sdint2 *zone, dfm_date_fields f);
ZQL_EXPORT sdint4 dfm_day_of_year_adjust_month_day(sdint4 mode, dfm_date_fields *f);
ZQL_EXPORT sdint4 dfm_sec_of_day_adjust_time(dfm_date_fields *f);
// Fraction digits (value v of n digits) cut to element code's precision, in ns.
ZQL_EXPORT sdint4 kxtime_fractional_seconds(udint4 v, sdint4 n, sdint4 code, sdint4 *out);

// ---- Fast parsers (the parse state freshly initialised) ----
ZQL_EXPORT sdint4 char_to_date_fast_01_with_alen(kxtime_info *info, kxtime_parse_info *state,
                                                 const char *text, udint4 len, udint4 *pos,
                                                 sdint4 *year, sdint4 *month, sdint4 *day);
ZQL_EXPORT sdint4 char_to_date_fast_02_with_alen(kxtime_info *info, kxtime_parse_info *state,
                                                 const char *text, udint4 len, udint4 *pos,
                                                 sdint4 *year, sdint4 *month, sdint4 *day);
ZQL_EXPORT sdint4 char_to_date_fast_03_with_alen(kxtime_info *info, kxtime_parse_info *state,
                                                 const char *text, udint4 len, udint4 *pos,
                                                 sdint4 *year, sdint4 *month, sdint4 *day);
ZQL_EXPORT sdint4 char_to_date_fast_04_with_alen(kxtime_info *info, kxtime_parse_info *state,
                                                 const char *text, udint4 len, udint4 *pos,
                                                 sdint4 *year, sdint4 *month, sdint4 *day);
ZQL_EXPORT sdint4 char_to_date_fast_05_with_alen(kxtime_info *info, kxtime_parse_info *state,
                                                 const char *text, udint4 len, udint4 *pos,
                                                 sdint4 *year, sdint4 *month, sdint4 *day);
ZQL_EXPORT sdint4 char_to_date_fast_06_with_alen(kxtime_info *info, kxtime_parse_info *state,
                                                 const char *text, udint4 len, udint4 *pos,
                                                 sdint4 *year, sdint4 *month, sdint4 *day);
ZQL_EXPORT sdint4 dfm_date_fast_get_hour(kxtime_info *info, kxtime_parse_info *state,
                                         const char *text, udint4 len, udint4 *pos, sdint4 *hour);
ZQL_EXPORT sdint4 char_to_date_fast_07_with_alen(kxtime_info *info, kxtime_parse_info *state,
                                                 const char *text, udint4 len, udint4 *pos,
                                                 sdint4 *hour, sdint4 *minute, sdint4 *second);
ZQL_EXPORT sdint4 char_to_date_fast_08_with_alen(kxtime_info *info, kxtime_parse_info *state,
                                                 const char *text, udint4 len, udint4 *pos,
                                                 sdint4 *hour, sdint4 *minute, sdint4 *second);
ZQL_EXPORT sdint4 char_to_date_fast_09_with_alen(kxtime_info *info, kxtime_parse_info *state,
                                                 const char *text, udint4 len, udint4 *pos,
                                                 sdint4 *year, sdint4 *month, sdint4 *day,
                                                 sdint4 *hour, sdint4 *minute, sdint4 *second,
                                                 sdint4 *frac);
ZQL_EXPORT sdint4 char_to_date_fast_07_with_alen_no_restrict(kxtime_info *info,
                                                             kxtime_parse_info *state,
                                                             const char *text, udint4 len,
                                                             udint4 *pos);

// ---- Text to date-time ----
// The fast dispatch for a format with a fast type.
ZQL_EXPORT sdint4 char_to_date_fast(void *env, const char *text, udint4 len, kxtime_info *info,
                                    kxtime_parse_info *state, sdint4 *year, sdint4 *month,
                                    sdint4 *day, sdint4 *hour, sdint4 *minute, sdint4 *second,
                                    sdint4 *frac);
// The general reader; *zone in/out for the zoned targets.
ZQL_EXPORT sdint4 char_to_date_not_fast(void *env, const char *text, udint4 len, kxtime_info *info,
                                        kxtime_parse_info *state, sdint4 *year, sdint4 *month,
                                        sdint4 *day, sdint4 *hour, sdint4 *minute, sdint4 *second,
                                        sdint4 *frac, sdint2 *zone);
ZQL_EXPORT void kxtime_dfm_default(void *env, dfm_date_fields *f, const kxtime_info *info);
ZQL_EXPORT sdint4 char_to_date_simple_low(void *env, const char *text, udint4 len, const dfm *fmt,
                                          kxtime_info *info, sdint4 *year, sdint4 *month,
                                          sdint4 *day, sdint4 *hour, sdint4 *minute, sdint4 *second,
                                          sdint4 *frac, sdint2 *zone);
// DATE, TIME and TIMESTAMP targets (info->type).
ZQL_EXPORT sdint4 char_to_date_simple_with_alen(void *env, const char *text, udint4 len,
                                                const dfm *fmt, kxtime_info *info, kxtime *out);
// TIME WITH TIME ZONE and TIMESTAMP WITH TIME ZONE targets.
ZQL_EXPORT sdint4 char_to_datetime_tz_simple_with_alen(void *env, const char *text, udint4 len,
                                                       const dfm *fmt, kxtime_info *info,
                                                       kxtime *out);
ZQL_EXPORT sdint4 kxtime_ltz_from_char_with_fmt(void *env, const char *text, udint4 len,
                                                const dfm *fmt, kxtime_info *info, kxtime *out,
                                                udint2 scale);
// Compile and read in one call (failures pushed under the entry's name).
ZQL_EXPORT sdint4 char_to_date(void *env, const char *text, udint4 len, const char *fmt_text,
                               sdint4 type, kxtime *out);
ZQL_EXPORT sdint4 char_to_date_with_alen(void *env, sdint4 lang, sdint4 charset, const char *text,
                                         udint4 len, const char *fmt_text, sdint4 fmt_len,
                                         kxtime_info *info, char dec_char, kxtime *out,
                                         sdint2 fun_type, udbyte origin);
ZQL_EXPORT sdint4 char_to_datetime_tz_with_alen(void *env, sdint4 lang, sdint4 charset,
                                                const char *text, udint4 len, const char *fmt_text,
                                                sdint4 fmt_len, kxtime_info *info, char dec_char,
                                                udbyte origin, kxtime *out);

// ---- Date-time to text ----
// buf must hold what the format can produce (dfm_char_get_len); the text is
// NUL-terminated on success.
ZQL_EXPORT sdint4 dfm_char_get_low(void *env, const kxtime_info *info, kxtime v, const dfm *fmt,
                                   sdint4 adjust, char *buf);
ZQL_EXPORT sdint4 dfm_char_get(void *env, const kxtime_info *info, kxtime v, const dfm *fmt,
                               char *buf);
ZQL_EXPORT sdint4 dfm_char_get_without_adjust(void *env, const kxtime_info *info, kxtime v,
                                              const dfm *fmt, char *buf);
ZQL_EXPORT sdint4 date_to_char_with_nls(void *env, const kxtime_info *info, sdint4 lang,
                                        sdint4 charset, kxtime v, const char *fmt_text, udint2 msec,
                                        char dec_char, sdint2 fun_type, udbyte origin, char *buf);
ZQL_EXPORT sdint4 date_to_char(void *env, const kxtime_info *info, sdint4 lang, sdint4 charset,
                               kxtime v, const char *fmt_text, udint2 msec, udbyte origin,
                               char *buf);
ZQL_EXPORT sdint4 dfm_dt2JDI(char *buf, sdint4 year, sdint4 month, sdint4 day);

// Day of the week, 1 Sunday .. 7 Saturday (a date of the 1582 gap counts as
// 15 October 1582).
ZQL_EXPORT sdint4 dfm_day_of_week(sdint4 year, sdint4 month, sdint4 day);

ZQL_C_END
