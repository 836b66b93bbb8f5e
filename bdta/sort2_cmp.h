// Sort comparators: orders and equality tests of raw batch cells (both cells
// hold values; the callers handle nulls through the state bytes), their
// tables and lookups, and the compare of two batch rows by key columns.
// Orders follow the value comparators' rule (dta_cmp_val.h): NaN highest
// and equal to NaN, -0.0 = 0.0, a zone-less TIME/DATETIME WITH TIME ZONE in
// the library's time_zone. The equality tests agree with the orders, but
// for the stored-field tests named below.
#pragma once

#include "base/kx_base.h"
#include "bdta/bdta3.h"
#include "knl/rt_env.h"

ZQL_C_BEGIN

typedef sdint4 (*sort2_cmp_fun)(rt_env *session, const void *left, const void *right, udint2 flags);
// 1 equal, 0 not; len is read by sort2_equ_normal_cmp only.
typedef sdint4 (*sort2_equ_fun)(rt_env *session, const void *left, const void *right, udint2 len);

#define SORT2_N_CODES 30
#define SORT2_ORDER_DESC 68  // 'D'

#define SORT2_DECLARE_CMP(n) \
  ZQL_EXPORT sdint4 n(rt_env *s, const void *l, const void *r, udint2 flags);
#define SORT2_DECLARE_EQU(n) \
  ZQL_EXPORT sdint4 n(rt_env *s, const void *l, const void *r, udint2 len);
SORT2_DECLARE_CMP(sort2_cmp_simple_int)
SORT2_DECLARE_CMP(sort2_cmp_simple_ulint)
SORT2_DECLARE_CMP(sort2_cmp_simple_int64)
SORT2_DECLARE_CMP(sort2_cmp_simple_float)
SORT2_DECLARE_CMP(sort2_cmp_simple_double)
SORT2_DECLARE_CMP(sort2_cmp_simple_dec)
SORT2_DECLARE_CMP(sort2_cmp_simple_date)
SORT2_DECLARE_CMP(sort2_cmp_simple_time)
SORT2_DECLARE_CMP(sort2_cmp_simple_datetime)
SORT2_DECLARE_CMP(sort2_cmp_simple_time_tz)
SORT2_DECLARE_CMP(sort2_cmp_simple_datetime_tz)
SORT2_DECLARE_CMP(sort2_cmp_simple_ivym)
SORT2_DECLARE_CMP(sort2_cmp_simple_ivdt)
SORT2_DECLARE_CMP(sort2_cmp_simple_rowid)
SORT2_DECLARE_CMP(sort2_cmp_simple_str)
SORT2_DECLARE_CMP(sort2_cmp_simple_str_with_blank)
SORT2_DECLARE_CMP(sort2_cmp_binary)
SORT2_DECLARE_CMP(sort2_cmp_blob)
SORT2_DECLARE_CMP(sort2_cmp_clob)
SORT2_DECLARE_CMP(sort_cmp_int_simple)
SORT2_DECLARE_CMP(sort_cmp_double_simple)
// Equality. sort2_equ_normal_cmp compares len bytes, so it tells -0.0 from
// 0.0 although the orders call them equal: the float columns of the tables
// use sort2_equ_float_cmp / sort2_equ_double_cmp, which follow the order.
// The date-time tests compare the stored kxtime fields: date bytes 0-3;
// time bytes 4-9 and 12; datetime 0-9 and 12 (zone ignored); time_tz 4-12;
// datetime_tz all 13 (zone included, so 10:00+08:00 is not 02:00+00:00).
SORT2_DECLARE_EQU(sort2_equ_normal_cmp)
SORT2_DECLARE_EQU(sort2_equ_float_cmp)
SORT2_DECLARE_EQU(sort2_equ_double_cmp)
SORT2_DECLARE_EQU(sort2_equ_str_cmp)
SORT2_DECLARE_EQU(sort2_equ_str_cmp_with_blank)
SORT2_DECLARE_EQU(sort2_equ_binary_cmp)
SORT2_DECLARE_EQU(sort2_equ_xdec_cmp)
SORT2_DECLARE_EQU(sort2_equ_rowid_cmp)
SORT2_DECLARE_EQU(sort2_equ_date_cmp)
SORT2_DECLARE_EQU(sort2_equ_time_cmp)
SORT2_DECLARE_EQU(sort2_equ_datetime_cmp)
SORT2_DECLARE_EQU(sort2_equ_time_tz_cmp)
SORT2_DECLARE_EQU(sort2_equ_datetime_tz_cmp)
SORT2_DECLARE_EQU(sort2_equ_blob_cmp)
SORT2_DECLARE_EQU(sort2_equ_clob_cmp)
#undef SORT2_DECLARE_CMP
#undef SORT2_DECLARE_EQU

ZQL_EXPORT extern const sort2_cmp_fun sort2_cmp_fun_cluster[SORT2_N_CODES];
ZQL_EXPORT extern const sort2_equ_fun sort2_equ_cmp_fun_cluster[SORT2_N_CODES];
ZQL_EXPORT extern const sort2_equ_fun sort2_equ_cmp_fun_cluster_2[SORT2_N_CODES];

// Lookups: null for a code past the tables. VARCHAR (2) takes the blank form
// when blank padding is on; sort2_simple_fun_search_2 gives it to every
// character code (0, 1, 2) whatever the settings.
ZQL_EXPORT sort2_cmp_fun sort2_simple_fun_search(rt_env *s, udint2 type);
ZQL_EXPORT sort2_cmp_fun sort2_simple_fun_search_ex(udint2 type);
ZQL_EXPORT sort2_cmp_fun sort2_simple_fun_search_2(rt_env *s, udint2 type);
ZQL_EXPORT sort2_equ_fun sort2_equ_fun_search(rt_env *s, udint2 type);
ZQL_EXPORT sort2_equ_fun sort2_equ_fun_search_ex(udint2 type);
ZQL_EXPORT sort2_equ_fun sort2_equ_fun_search_2(void *any, udint2 type);

// Two batch rows by key columns: state 2 after every value whatever the
// direction (both 2: equal at the first key; at a later one the key counts
// as equal and the next one decides), a
// null before a value (after it for a descending key, order 68), then the
// key's comparator, negated for 68. -1, 0 or 1.
ZQL_EXPORT sdint4 sort2_row_cmp(rt_env *s, bdta3 *a, udint4 row_a, bdta3 *b, udint4 row_b,
                                const udint2 *keys, const sort2_cmp_fun *cmps, const sdint2 *orders,
                                udint2 n_keys);
// The same without the state-2 rule, both rows read through batch a's
// column accessor.
ZQL_EXPORT sdint4 sort2_col_cmp(rt_env *s, bdta3 *a, udint4 row_a, bdta3 *b, udint4 row_b,
                                const udint2 *keys, const sort2_cmp_fun *cmps, const sdint2 *orders,
                                udint2 n_keys);

ZQL_C_END
