// Locale words of the date format model (month and day words, meridian and
// era words, the unit words of DL) in English and in the localised tables
// of four word character sets, the English spelling of years and Julian
// days, and the small helpers the format writer and readers share.
//
// kxtime_init_date_str fills the tables once (the call interface at its
// start-up, a host through calc_dll_var_init); afterwards they are only read.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Word languages and word character sets (dfm.lang, dfm.charset).
#define DFM_LANG_EN 1
#define DFM_CS_GB18030 0
#define DFM_CS_UTF8 1
#define DFM_CS_EUCKR 2
#define DFM_CS_BIG5 1000

// One localised block.
#define DFM_LOC_BLOCK_LEN 300
#define DFM_LOC_MONTH 0
#define DFM_LOC_AM 120
#define DFM_LOC_PM 127
#define DFM_LOC_BC 134
#define DFM_LOC_AD 144
#define DFM_LOC_DAY 154
#define DFM_LOC_UNIT 224  // year, month, day: 4-byte slots
#define DFM_LOC_MONTH_LEN 236
#define DFM_LOC_AMPM_LEN 284
#define DFM_LOC_BC_LEN 288
#define DFM_LOC_AD_LEN 292
#define DFM_LOC_DAY_LEN 296

// The English block.
#define DFM_EN_BLOCK_LEN 384
#define DFM_EN_MONTH 0
#define DFM_EN_MON 120
#define DFM_EN_DAY 168
#define DFM_EN_DY 238
#define DFM_EN_MONTH_LEN 308
#define DFM_EN_DAY_LEN 356

// Buffers of the spelling routines, terminator included.
#define KXTIME_YEAR_STR_BUF_LEN 64
#define KXTIME_JSP_BUF_LEN 128

// Element codes of the spelled Julian day.
#define DFM_CODE_JSP_LOWER 75
#define DFM_CODE_JSP_CAP 76
#define DFM_CODE_JSP_UPPER 77

#define EC_DT_DAY_OF_YEAR (-6174)  // "Day of year must be between 1 and 365 (366 for leap year)"

// Three blocks: GB18030, UTF-8, EUC-KR.
ZQL_EXPORT extern char global_dtfmt_chars[3 * DFM_LOC_BLOCK_LEN];
ZQL_EXPORT extern char global_dtfmt_big5_chars[DFM_LOC_BLOCK_LEN];
ZQL_EXPORT extern char global_dtfmt_en_chars[DFM_EN_BLOCK_LEN];
ZQL_EXPORT extern const char global_year_str[20][10];
ZQL_EXPORT extern const char global_year_ex_str[9][10];

// 0 when every table is filled; a converter's code when a word could not be
// turned into its character set (the tables are then left empty). Runs the
// work once: later calls return the first result.
ZQL_EXPORT sdint4 kxtime_init_date_str(void);
// The block of a word character set, or null for a set without words.
ZQL_EXPORT const char *kxtime_get_global_dtfmt_chars(sdint4 charset);

// Words for the writer. The text is NUL-terminated; an index out of range or
// a character set without words gives "".
ZQL_EXPORT const char *kxtime_dfm_get_month(sdint4 lang, sdint4 charset, sdint4 m);
ZQL_EXPORT const char *kxtime_dfm_get_mon(sdint4 lang, sdint4 charset, sdint4 m);
ZQL_EXPORT const char *kxtime_dfm_get_day(sdint4 lang, sdint4 charset, sdint4 d);
ZQL_EXPORT const char *kxtime_dfm_get_dy(sdint4 lang, sdint4 charset, sdint4 d);
ZQL_EXPORT sdint4 kxtime_dfm_get_day_len(sdint4 lang, sdint4 charset);
ZQL_EXPORT const char *kxtime_dfm_get_am_pm(sdint4 lang, sdint4 charset, char c);
ZQL_EXPORT sdint4 kxtime_dfm_get_am_pm_len(sdint4 lang, sdint4 charset);
ZQL_EXPORT const char *kxtime_dfm_get_ad_bc(sdint4 lang, sdint4 charset, sdint4 year);
ZQL_EXPORT sdint4 kxtime_dfm_get_ad_bc_len(sdint4 lang, sdint4 charset);

// Matching while text is read: the 1-based number, or 0 when nothing
// matches; *matched (may be null) gets the bytes taken. Never reads past
// text + n.
ZQL_EXPORT sdint4 kxtime_dfm_get_month_no(sdint4 lang, sdint4 charset, const char *text, sdint4 n,
                                          sdint4 *matched);
ZQL_EXPORT sdint4 kxtime_dfm_get_day_no(sdint4 lang, sdint4 charset, const char *text, sdint4 n,
                                        sdint4 *matched);
ZQL_EXPORT sdint4 kxtime_dfm_get_dy_no(sdint4 lang, sdint4 charset, const char *text, sdint4 n,
                                       sdint4 *matched);

// fields: a record whose first seven int32 are year, month, day, hour,
// minute, second and fraction.
ZQL_EXPORT sdint4 kxtime_dfm_calc_sec_of_day(const void *fields);
ZQL_EXPORT void kxtime_dfm_calc_time_by_sec_of_day(sdint4 secs, sdint4 *hour, sdint4 *minute,
                                                   sdint4 *second);
// 0, or -6174 for a day past the year's end; ddd is 1..366.
ZQL_EXPORT sdint4 kxtime_info_from_day_of_year(sdint4 mode, sdint4 ddd, sdint4 year, sdint4 *month,
                                               sdint4 *day);

// English spelling into buf (KXTIME_YEAR_STR_BUF_LEN bytes); each returns
// buf. Numbers outside the routine's range spell as the empty text.
ZQL_EXPORT char *kxtime_year_num_to_str(sdint4 n, char *buf);          // 0..99
ZQL_EXPORT char *kxtime_year_num_to_str_ex(sdint4 n, char *buf);       // centuries 1..99
ZQL_EXPORT char *kxtime_year_num_to_str_hundred(sdint4 n, char *buf);  // 0..999
// Spells year (-9999..9999) into buf (KXTIME_YEAR_STR_BUF_LEN bytes), adds
// the length to *total and returns it.
ZQL_EXPORT sdint4 kxtime_syear_to_str(sdint4 year, char *buf, sdint4 *total, sdint4 sign_blank);
// The Julian day number; 0 inside the Julian/Gregorian gap.
ZQL_EXPORT sdint4 kxtime_calc_JDI(sdint4 year, sdint4 month, sdint4 day);
// Spells the Julian day number of a date in the case of code 75, 76 or 77
// into buf (KXTIME_JSP_BUF_LEN bytes) and adds the length to *total.
ZQL_EXPORT sdint4 kxtime_jsp_to_str(void *env, sdint4 year, sdint4 month, sdint4 day, sdint4 code,
                                    char *buf, sdint4 *total);
// Decimal text with a NUL (12 bytes suffice); returns the characters written.
ZQL_EXPORT sdint4 kxtime_itoa(char *buf, sdint4 n);

// The unit word (0 year, 1 month, 2 day) of a word character set, with its
// byte length; null with *len 0 for a set without words. DL writes these.
const char *dfm_words_unit(sdint4 charset, sdint4 which, sdint4 *len);

ZQL_C_END
