// The process's default format models (five value kinds in two word
// languages, compiled once from the host's format settings) and the
// conversion of MySQL %-code formats into format model texts.
#pragma once

#include "base/kx_base.h"
#include "calc/dfm.h"

ZQL_C_BEGIN

// Kind indexes: 0 date, 1 time, 2 timestamp, 3 timestamp with zone, 4 time
// with zone.
#define KXTIME_FMT_KINDS 5

// Compiles the five texts (an empty or null text takes its default) in
// both languages; dec the decimal character text (its first character).
// The result of the last compile.
ZQL_EXPORT sdint4 kxtime_fmts_init(void *env, const char *date, const char *time,
                                   const char *timestamp, const char *timestamp_tz,
                                   const char *time_tz, const char *dec);
ZQL_EXPORT sdint4 kxtime_fmt_init(void *env, const char *text, sdint4 kind, char dec);
// The compiled format of a kind in word language 0 or 1; null before init.
ZQL_EXPORT dfm *kxtime_fmt_get(sdint4 kind, sdint4 lang);
ZQL_EXPORT void kxtime_fmts_deinit(void *env);
// 0 date 1, 1 time 6, 2 timestamp 4, 3 timestamp with zone 5, 4 time with
// zone 7; any other kind 1.
ZQL_EXPORT sdint2 kxtime_get_fun_type_by_idx(sdint4 kind);

// What a date-time format serves, by its kind word: 1 and 2 formats that
// numbers (decimals) and dates both take; other kinds one of them only.
typedef struct kxtime_dt_fmt_desc {
  sdint4 kind;
} kxtime_dt_fmt_desc;
// 1 when the description's kind word is 1 or 2, else 0.
sdint4 kxtime_dt_fmt_is_for_xdec_and_date(const kxtime_dt_fmt_desc *desc);

// The format model text of a MySQL format into out (76 bytes): its length,
// or -1 when it would be longer than 75 characters.
ZQL_EXPORT sdint4 kxtime_convert_fmt(const char *mysql, char *out);
// text[start, end) appended to out in double quotes; *out_len in/out. 0, or
// -1 when out (76 bytes) has no room.
ZQL_EXPORT sdint4 kxtime_copy_split(const char *text, char *out, sdint4 *out_len, sdint4 start,
                                    sdint4 end);

ZQL_C_END
