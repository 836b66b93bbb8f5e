// Key comparison for hash joins and aggregations, and key-value copies into
// hash entries. The comparators are the null-aware value comparators of
// bdta/dta_cmp_val.h, always called with flag word 0.
//
// Results: 0 when every key column is equal; 2 when a null key value is met
// where nulls do not match (unequal, neither sorts first); else the
// comparator's non-zero result at the first unequal column.
#pragma once

#include "base/kx_base.h"
#include "bdta/dta_cmp_val.h"
#include "dta/dop.h"
#include "knl/rt_env.h"

ZQL_C_BEGIN

#define HC_CMP_NULL 2
#define HC_ITEM_PROBED 0xF0u
#define HC_OPT_GRP_DISTINCT 0x1u
#define HC_OPT_GRP 0x4u
#define HC_OPT_DISTINCT 0x8u

// The front of a host's hash entry: the flag word and the value area in
// which the row's values lie as dop_data at byte offsets.
typedef struct hc_item {
  udint4 flags;
  udbyte *values;
} hc_item;

// The comparator of a type code, or none (4, 13, 29 to 51, 53 and above).
ZQL_EXPORT dta_cmp_fun hc_get_cmp_fun(rt_env *session, udint2 type);

ZQL_EXPORT sdint4 hc_data_cmp(rt_env *session, udint2 count, dop_data *const *a, dop_data *const *b,
                              const dta_cmp_fun *cmps);
// As hc_data_cmp, but a null matches a null.
ZQL_EXPORT sdint4 hc_data_cmp_null_equ(rt_env *session, udint2 count, dop_data *const *a,
                                       dop_data *const *b, const dta_cmp_fun *cmps);
// Value k at offsets[start + k] of both entries.
ZQL_EXPORT sdint4 hc_item_item_cmp_for_key(rt_env *session, const hc_item *e1, const hc_item *e2,
                                           udint2 count, udint2 start, const udint2 *offsets,
                                           const dta_cmp_fun *cmps);
// The entry's value k at offsets[start + k] against values[k].
ZQL_EXPORT sdint4 hc_mini_item_cmp_for_key(rt_env *session, const hc_item *entry, udint2 start,
                                           udint2 count, const udint2 *offsets,
                                           dop_data *const *values, const dta_cmp_fun *cmps);
// The comparators alone, in key order (two nulls are equal).
ZQL_EXPORT sdint4 hc_item_mini_cmp_mini(rt_env *session, const hc_item *e1, const hc_item *e2,
                                        udint2 count, const udint2 *offsets,
                                        const dta_cmp_fun *cmps);
ZQL_EXPORT sdint4 hc_item_is_probed(const hc_item *entry);

ZQL_EXPORT sdint4 hc_cmp_is_opt_for_grp_disintct(udint4 options);
ZQL_EXPORT sdint4 hc_cmp_is_opt_for_grp(udint4 options);
ZQL_EXPORT sdint4 hc_cmp_is_opt_for_disintct(udint4 options);

// The state word and the value of the type.
ZQL_EXPORT void hc_put_int(rt_env *session, dop_data *dst, const dop_data *src);
ZQL_EXPORT void hc_put_float(rt_env *session, dop_data *dst, const dop_data *src);
ZQL_EXPORT void hc_put_int64(rt_env *session, dop_data *dst, const dop_data *src);
ZQL_EXPORT void hc_put_double(rt_env *session, dop_data *dst, const dop_data *src);
ZQL_EXPORT void hc_put_rowid(rt_env *session, dop_data *dst, const dop_data *src);
ZQL_EXPORT void hc_put_dec(rt_env *session, dop_data *dst, const dop_data *src);
// A 32-bit value sign-extended into a BIGINT, with the source's state (a
// null stays null).
ZQL_EXPORT void hc_int_put_int64(rt_env *session, dop_data *dst, const dop_data *src);

ZQL_C_END
