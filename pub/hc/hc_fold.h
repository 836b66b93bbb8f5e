// Single-value folds: the 32-bit hash of one typed value, in the classic and
// the FNV-1a family, their two selectors and the combined hash of a key of
// several values. The classic folds hash like the batch folds that
// bfd_get_fold_fun picks (DOUBLE under DOUBLE_MODE 1 and LOB contents
// excepted); the FNV-1a folds like the FNV-1a batch folds, except the images
// of DATE, TIME, TIMESTAMP, INTERVAL YEAR TO MONTH and ROWID.
#pragma once

#include "base/kx_base.h"
#include "dta/dop.h"

ZQL_C_BEGIN

#define HC_EC_NO_PARTITION (-2731)  // "NOT find partition to operate"

typedef udint4 (*hc_fold_fun)(void *session, const dop_data *value, sdint4 *error);

ZQL_EXPORT udint4 hc_get_varlen_fold_cs_low(const udbyte *s, udint4 n);
ZQL_EXPORT udint4 hc_get_varlen_fold_ncs_low(const udbyte *s, udint4 n);
ZQL_EXPORT udint4 hc_get_varlen_cs_fold_fnv1a_low(const udbyte *s, udint4 n);
ZQL_EXPORT udint4 hc_get_int_fnv1_fold_low(sdint4 v);
ZQL_EXPORT udint4 hc_get_int64_fnv1_fold_low(sdint8 v);

#define HC_DECLARE(f) ZQL_EXPORT udint4 f(void *session, const dop_data *value, sdint4 *error);
HC_DECLARE(hc_get_l4_fold)
HC_DECLARE(hc_get_int_fold)
HC_DECLARE(hc_get_int64_fold)
HC_DECLARE(hc_get_double_fold)
HC_DECLARE(hc_get_dec_fold)
HC_DECLARE(hc_get_time_fold)
HC_DECLARE(hc_get_datetime_fold)
HC_DECLARE(hc_get_time_with_tz_fold)
HC_DECLARE(hc_get_datetime_with_tz_fold)
HC_DECLARE(hc_get_ivym_fold)
HC_DECLARE(hc_get_ivdt_fold)
HC_DECLARE(hc_get_rowid_fold)
HC_DECLARE(hc_get_varlen_cs_fold)
HC_DECLARE(hc_get_varlen_ncs_fold)
HC_DECLARE(hc_get_binary_fold_in_sqlserver_mode)
HC_DECLARE(hc_get_blob_cs_fold)
HC_DECLARE(hc_get_blob_ncs_fold)
HC_DECLARE(hc_get_clob_cs_fold)
HC_DECLARE(hc_get_clob_ncs_fold)
HC_DECLARE(hc_get_int_fnv1_fold)
HC_DECLARE(hc_get_int64_fnv1_fold)
HC_DECLARE(hc_get_double_fnv1_fold)
HC_DECLARE(hc_get_dec_fnv1_fold)
HC_DECLARE(hc_get_time_fnv1_fold)
HC_DECLARE(hc_get_datetime_fnv1_fold)
HC_DECLARE(hc_get_time_with_tz_fnv1_fold)
HC_DECLARE(hc_get_datetime_with_tz_fnv1_fold)
HC_DECLARE(hc_get_ivym_fnv1_fold)
HC_DECLARE(hc_get_ivdt_fnv1_fold)
HC_DECLARE(hc_get_rowid_fnv1_fold)
HC_DECLARE(hc_get_varlen_cs_fold_fnv1a)
HC_DECLARE(hc_get_varlen_ncs_fold_fnv1a)
HC_DECLARE(hc_get_blob_cs_fold_fnv1a)
HC_DECLARE(hc_get_blob_ncs_fold_fnv1a)
HC_DECLARE(hc_get_clob_cs_fold_fnv1a)
HC_DECLARE(hc_get_clob_ncs_fold_fnv1a)
#undef HC_DECLARE

// The LOB workers: clob 0 reads through the BLOB slot, 1 through the TEXT
// slot; the first 32,767 bytes are hashed untrimmed.
#define HC_DECLARE_LOB(f) \
  ZQL_EXPORT udint4 f(void *session, const dop_data *value, udbyte clob, sdint4 *error);
HC_DECLARE_LOB(hc_get_lob_cs_fold)
HC_DECLARE_LOB(hc_get_lob_ncs_fold)
HC_DECLARE_LOB(hc_get_lob_cs_fold_fnv1a)
HC_DECLARE_LOB(hc_get_lob_ncs_fold_fnv1a)
#undef HC_DECLARE_LOB

// Null for a type without a fold (4, 13, 30 and up).
ZQL_EXPORT hc_fold_fun hc_get_fold_fun(void *session, udint2 type);
ZQL_EXPORT hc_fold_fun hc_get_fold_fnv1_fun(void *session, udint2 type);

// h = h * 4 + folds[k](values[k]) from the first key on; 0 with -2731 in
// error for a value in state 5 or 6, 0 with a fold's negative code.
ZQL_EXPORT udint4 hc_calc_fold_value(void *session, udint2 count, const dop_data *const *values,
                                     const hc_fold_fun *folds, sdint4 *error);

ZQL_C_END
