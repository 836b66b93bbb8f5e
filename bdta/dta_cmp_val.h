// Value comparators: the order of two typed values of one type code, the
// five tables that index them by code with their lookups, and the position
// of a value between two others.
//
// One rule for every comparator here, in the sort comparators and in the
// sorts built on them: NaN equals NaN and sorts above every number, and
// -0.0 equals 0.0. A TIME or DATETIME WITH TIME ZONE value without a zone
// takes the library's time_zone setting, as typed-value sameness does.
// State order: null (0, 8) < the lowest non-null mark (3) < every value;
// the descending members reverse the values only.
//
// LOB values go to host hook slot 15 (JSON documents to slot 25) with the
// execution context the host keeps in the session (rt_env.host2: a handle
// in its first 8 bytes, the host's record after it). Without a context or a
// hook they order by length, then bytes; a failing hook's code is pushed
// under the comparator's name and the same byte order answers, so a
// failure never reads as "equal".
#pragma once

#include "base/kx_base.h"
#include "dta/dop.h"
#include "knl/rt_env.h"

ZQL_C_BEGIN

// flags: 0x100 bytes, 0x200 case-insensitive (kx_mbsncmp_with_flag_f);
// 0x400 JSON, read by dta_cmp_blob. -1, 0, 1; dta_cmp_jsonb also 2.
typedef sdint4 (*dta_cmp_fun)(rt_env *session, const void *left, const void *right, udint2 flags);
typedef double (*dta_cmp_percent_fun)(rt_env *session, const void *low, const void *value,
                                      const void *high);

#define DTA_CMP_N_CODES 31
#define DTA_CMP_PERCENT_N_CODES 30
#define DTA_CMP_FLAG_JSON 0x400
// Length limit handed to the LOB hook (100 GiB - 1).
#define DTA_CMP_LOB_LIMIT 107374182399LL

#define DTA_CMP_DECLARE_KINDS(w)                                                               \
  ZQL_EXPORT sdint4 dta_cmp_##w(rt_env *s, const void *l, const void *r, udint2 flags);        \
  ZQL_EXPORT sdint4 dta_cmp_##w##_desc(rt_env *s, const void *l, const void *r, udint2 flags); \
  ZQL_EXPORT sdint4 dta_cmp_##w##_without_nullflag(rt_env *s, const void *l, const void *r,    \
                                                   udint2 flags);                              \
  ZQL_EXPORT sdint4 dta_cmp_##w##_ex(rt_env *s, const void *l, const void *r, udint2 flags);
#define DTA_CMP_DECLARE_DESC_WN(w)                                                               \
  ZQL_EXPORT sdint4 dta_cmp_##w##_desc_without_nullflag(rt_env *s, const void *l, const void *r, \
                                                        udint2 flags);
#define DTA_CMP_DECLARE_PERCENT(w)                                                 \
  ZQL_EXPORT double dta_cmp_percent_##w(rt_env *s, const void *low, const void *v, \
                                        const void *high);

DTA_CMP_DECLARE_KINDS(int)
DTA_CMP_DECLARE_KINDS(int64)
DTA_CMP_DECLARE_KINDS(float)
DTA_CMP_DECLARE_KINDS(double)
DTA_CMP_DECLARE_KINDS(dec)
DTA_CMP_DECLARE_KINDS(str)
DTA_CMP_DECLARE_KINDS(bin)
DTA_CMP_DECLARE_KINDS(date)
DTA_CMP_DECLARE_KINDS(time)
DTA_CMP_DECLARE_KINDS(timestamp)
DTA_CMP_DECLARE_KINDS(time_tz)
DTA_CMP_DECLARE_KINDS(datetime_tz)
DTA_CMP_DECLARE_KINDS(ivym)
DTA_CMP_DECLARE_KINDS(ivdt)
DTA_CMP_DECLARE_KINDS(rowid)
DTA_CMP_DECLARE_DESC_WN(int)
DTA_CMP_DECLARE_DESC_WN(int64)
DTA_CMP_DECLARE_DESC_WN(float)
DTA_CMP_DECLARE_DESC_WN(double)
DTA_CMP_DECLARE_DESC_WN(dec)
DTA_CMP_DECLARE_DESC_WN(str)
DTA_CMP_DECLARE_DESC_WN(date)
DTA_CMP_DECLARE_DESC_WN(time)
DTA_CMP_DECLARE_DESC_WN(timestamp)
DTA_CMP_DECLARE_DESC_WN(time_tz)
DTA_CMP_DECLARE_DESC_WN(datetime_tz)
DTA_CMP_DECLARE_DESC_WN(ivym)
DTA_CMP_DECLARE_DESC_WN(ivdt)
DTA_CMP_DECLARE_PERCENT(int)
DTA_CMP_DECLARE_PERCENT(int64)
DTA_CMP_DECLARE_PERCENT(float)
DTA_CMP_DECLARE_PERCENT(double)
DTA_CMP_DECLARE_PERCENT(dec)
DTA_CMP_DECLARE_PERCENT(str)
DTA_CMP_DECLARE_PERCENT(bin)
DTA_CMP_DECLARE_PERCENT(date)
DTA_CMP_DECLARE_PERCENT(time)
DTA_CMP_DECLARE_PERCENT(timestamp)
DTA_CMP_DECLARE_PERCENT(ivym)
DTA_CMP_DECLARE_PERCENT(ivdt)
#undef DTA_CMP_DECLARE_KINDS
#undef DTA_CMP_DECLARE_DESC_WN
#undef DTA_CMP_DECLARE_PERCENT

ZQL_EXPORT sdint4 dta_cmp_int_not_null(rt_env *s, const void *l, const void *r, udint2 flags);
ZQL_EXPORT sdint4 dta_cmp_int64_not_null(rt_env *s, const void *l, const void *r, udint2 flags);

// Trailing blanks break ties (fewer first).
ZQL_EXPORT sdint4 dta_cmp_str_with_blank(rt_env *s, const void *l, const void *r, udint2 flags);
ZQL_EXPORT sdint4 dta_cmp_str_desc_with_blank(rt_env *s, const void *l, const void *r,
                                              udint2 flags);
ZQL_EXPORT sdint4 dta_cmp_str_with_blank_without_nullflag(rt_env *s, const void *l, const void *r,
                                                          udint2 flags);
ZQL_EXPORT sdint4 dta_cmp_str_ex_with_blank(rt_env *s, const void *l, const void *r, udint2 flags);

// Null-aware; the row number alone (epno and hpno are not compared).
ZQL_EXPORT sdint4 dta_cmp_real_rowid(rt_env *s, const void *l, const void *r, udint2 flags);
ZQL_EXPORT sdint4 dta_cmp_real_rowid_desc(rt_env *s, const void *l, const void *r, udint2 flags);

ZQL_EXPORT sdint4 dta_cmp_clob(rt_env *s, const void *l, const void *r, udint2 flags);
ZQL_EXPORT sdint4 dta_cmp_clob_without_nullflag(rt_env *s, const void *l, const void *r,
                                                udint2 flags);
ZQL_EXPORT sdint4 dta_cmp_clob_ex(rt_env *s, const void *l, const void *r, udint2 flags);
ZQL_EXPORT sdint4 dta_cmp_blob(rt_env *s, const void *l, const void *r, udint2 flags);
ZQL_EXPORT sdint4 dta_cmp_blob_without_nullflag(rt_env *s, const void *l, const void *r,
                                                udint2 flags);
ZQL_EXPORT sdint4 dta_cmp_blob_ex(rt_env *s, const void *l, const void *r, udint2 flags);
// Null-aware; 2 when the JSON hook fails (its code pushed).
ZQL_EXPORT sdint4 dta_cmp_jsonb(rt_env *s, const void *l, const void *r, udint2 flags);

// The tables, indexed by type code; an empty cell is null.
ZQL_EXPORT extern const dta_cmp_fun dta_cmp_fun_cluster[DTA_CMP_N_CODES];
ZQL_EXPORT extern const dta_cmp_fun dta_cmp_with_blank_fun_cluster[DTA_CMP_N_CODES];
ZQL_EXPORT extern const dta_cmp_fun dta_cmp_fun_ex_cluster[DTA_CMP_N_CODES];
ZQL_EXPORT extern const dta_cmp_fun dta_cmp_fun_without_nullflag_cluster[DTA_CMP_N_CODES];
ZQL_EXPORT extern const dta_cmp_percent_fun dta_cmp_percent_fun_cluster[DTA_CMP_PERCENT_N_CODES];

// Lookups: null above code 30 (29 for fractions). Blank padding on
// (blank_pad_mode 1 or the session's space-compare mode 1) switches VARCHAR
// (code 2) alone to its blank form; the _ex lookup without a session reads
// blank_pad_mode only, dta_cmp_fun_ex_search2 always gives the blank form.
ZQL_EXPORT dta_cmp_fun dta_cmp_fun_search(rt_env *s, udint2 type);
ZQL_EXPORT dta_cmp_fun dta_cmp_fun_search_ex(udint2 type);
ZQL_EXPORT dta_cmp_fun dta_cmp_with_blank_fun_search(udint2 type);
ZQL_EXPORT dta_cmp_fun dta_cmp_fun_ex_search(rt_env *s, udint2 type);
ZQL_EXPORT dta_cmp_fun dta_cmp_fun_ex_search2(udint2 type);
ZQL_EXPORT dta_cmp_fun dta_cmp_fun_without_nullflag_search(rt_env *s, udint2 type);
ZQL_EXPORT dta_cmp_percent_fun dta_cmp_percent_fun_search(udint2 type);

// Shared with the sort comparators and the string cells: three-way orders
// of (bytes, length, blanks) strings and of binaries, and the LOB compare.
// with_blank: equal lengths order by blank count.
sdint4 dta_cmp_str3(rt_env *s, const udbyte *a, udint4 a_len, udint4 a_blanks, const udbyte *b,
                    udint4 b_len, udint4 b_blanks, udint2 flags, sdint4 with_blank);
// -1, 0, 1 as memcmp orders n bytes.
sdint4 dta_cmp_bytes(const udbyte *a, const udbyte *b, udint4 n);
sdint4 dta_cmp_bin3(rt_env *s, const udbyte *a, udint4 a_len, const udbyte *b, udint4 b_len);
// is_text selects the TEXT flag of slot 15; json the slot-25 compare.
sdint4 dta_cmp_lob_values(rt_env *s, const dop_str *l, const dop_str *r, sdint4 is_text,
                          sdint4 json, const char *name);

ZQL_C_END
