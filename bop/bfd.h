// Batch folds: one 32-bit hash per chosen row of one batch column, for hash
// joins and hash aggregation. Two families: the classic folds build the hash
// from the value's fields; the FNV-1a folds (suffix _fnv1a) run FNV-1a,
// started at 0, over a byte image of the value. A selector picks a column's
// fold once; a host combines the folds of several key columns per row with
// bfd_makeup_folds.
//
// Every fold: output entry i is the fold of row row_sel[i] (row i without a
// selector). With all_not_null set every chosen row is hashed from its value;
// otherwise a row whose state byte is not 1 gets the fold's null fold. The
// folds keep no state and lock nothing; any thread may call them.
#pragma once

#include "base/kx_base.h"
#include "bdta/bdta3.h"
#include "dta/dta_hook.h"
#include "dta/ntype.h"

ZQL_C_BEGIN

#define BFD_FNV_PRIME 16777619u
#define BFD_FNV_NULL 0xFFFFE8F3u  // -5901: null fold of the FNV-1a and with-blank folds
#define BFD_EC_OUT_OF_MEMORY (-503)
#define BFD_BLANK_BUF 2048     // with-blank images up to this size stay in the call frame
#define BFD_LOB_READ 32767     // bytes of a LOB that a LOB fold reads
#define BFD_COLL_BINARY 0x100  // collation flags of the selectors
#define BFD_COLL_NCS 0x200

typedef sdint4 (*bfd_fold_fun)(void *session, const bdta3_col *col, udint4 n_rows, udint4 *out);

// Combining: out[i] = out[i] * 4^k + sum folds[i][j] * 4^(k-1-j), wrapping.
ZQL_EXPORT void bfd_makeup_folds(udint4 **folds, udint2 k, udint4 *out, udint4 n);

// ---- single strings ----
ZQL_EXPORT udint4 bfd_varlen_low_cs(const udbyte *s, udint4 n);       // classic, signed bytes
ZQL_EXPORT udint4 bfd_varlen_low_ncs(const udbyte *s, udint4 n);      // classic, upper-cased
ZQL_EXPORT udint4 bfd_varlen_low_cs_max(const udbyte *s, udint4 n);   // n > 64: sampled
ZQL_EXPORT udint4 bfd_varlen_low_ncs_max(const udbyte *s, udint4 n);  // n > 64: sampled
ZQL_EXPORT udint4 bfd_varlen_low_cs_for_kxhash2(const udbyte *s, udint4 n);   // FNV-1a
ZQL_EXPORT udint4 bfd_varlen_low_ncs_for_kxhash2(const udbyte *s, udint4 n);  // FNV-1a, upper

// ---- string folds ----
#define BFD_DECLARE(f) \
  ZQL_EXPORT sdint4 f(void *session, const bdta3_col *col, udint4 n_rows, udint4 *out);
BFD_DECLARE(bfd_varlen_cs)
BFD_DECLARE(bfd_varlen_ncs)
BFD_DECLARE(bfd_varlen_cs_fnv1a)
BFD_DECLARE(bfd_varlen_ncs_fnv1a)
BFD_DECLARE(bfd_varlen_with_blank_cs)
BFD_DECLARE(bfd_varlen_with_blank_ncs)
BFD_DECLARE(bfd_varlen_cs_with_blank_fnv1a)
BFD_DECLARE(bfd_varlen_ncs_with_blank_fnv1a)
BFD_DECLARE(bfd_get_binary_fold_in_sqlserver_mode)

// ---- fixed-width folds ----
BFD_DECLARE(bfd_l4)
BFD_DECLARE(bfd_ge4)
BFD_DECLARE(bfd_int64)
BFD_DECLARE(bfd_double)
BFD_DECLARE(bfd_double_lpq)
BFD_DECLARE(bfd_dec)
BFD_DECLARE(bfd_date)
BFD_DECLARE(bfd_time)
BFD_DECLARE(bfd_datetime)
BFD_DECLARE(bfd_time_with_tz)
BFD_DECLARE(bfd_datetime_with_tz)
BFD_DECLARE(bfd_ivym)
BFD_DECLARE(bfd_ivdt)
BFD_DECLARE(bfd_rowid)
BFD_DECLARE(bfd_char1)
BFD_DECLARE(bfd_l4_fnv1a)
BFD_DECLARE(bfd_ge4_fnv1a)
BFD_DECLARE(bfd_int64_fnv1a)
BFD_DECLARE(bfd_double_fnv1a)
BFD_DECLARE(bfd_dec_fnv1a)
BFD_DECLARE(bfd_date_fnv1a)
BFD_DECLARE(bfd_time_fnv1a)
BFD_DECLARE(bfd_datetime_fnv1a)
BFD_DECLARE(bfd_ivym_fnv1a)
BFD_DECLARE(bfd_ivdt_fnv1a)
BFD_DECLARE(bfd_rowid_fnv1a)
BFD_DECLARE(bfd_time_with_tz_fnv1a)
BFD_DECLARE(bfd_datetime_with_tz_fnv1a)

// Decimal: the sum of the digit bytes read as little-endian 32-bit groups
// (the sign and exponent byte left out). Rowid: the row number's low 32 bits.
ZQL_EXPORT udint4 bfd_calc_dec_fold_single(const struct xdec *v);
ZQL_EXPORT udint4 bfd_calc_rowid_fold_single(const struct kxrd *v);

// ---- LOB folds ----
// The host opens a LOB once per call (slot 17) and reads its first 32,767
// bytes per row (slot 16 for BLOB, 34 for TEXT).
typedef void *(*bfd_lob_open_fn)(void *session, void *memobj, const void *head, void *desc,
                                 sdint4 *err);
typedef sdint4 (*bfd_lob_read_fn)(void *session, const dop_str *value, udbyte *buf, udint4 len,
                                  udint8 offset, udint4 want, udint4 *got, void *lob);
// The slots of global_dta_hook (dta/dta_hook.h): the folds describe the
// dump's fill and prepare slots with the arguments they pass.
#define BFD_HOOK_BLOB_READ DTA_HOOK_LOB_DUMP_FILL
#define BFD_HOOK_LOB_OPEN DTA_HOOK_LOB_DUMP_PREPARE
#define BFD_HOOK_CLOB_READ DTA_HOOK_SLOT34
// The out descriptor record that the open hook fills; the folds never read it.
typedef struct bfd_lob_desc {
  udbyte b[128];
} bfd_lob_desc;

ZQL_EXPORT sdint4 bfd_lob_cs(void *session, udbyte clob, const bdta3_col *col, udint4 n_rows,
                             udint4 *out);
ZQL_EXPORT sdint4 bfd_lob_ncs(void *session, udbyte clob, const bdta3_col *col, udint4 n_rows,
                              udint4 *out);
ZQL_EXPORT sdint4 bfd_lob_cs_fnv1a(void *session, udbyte clob, const bdta3_col *col, udint4 n_rows,
                                   udint4 *out);
ZQL_EXPORT sdint4 bfd_lob_ncs_fnv1a(void *session, udbyte clob, const bdta3_col *col, udint4 n_rows,
                                    udint4 *out);
BFD_DECLARE(bfd_blob_cs)
BFD_DECLARE(bfd_clob_cs)
BFD_DECLARE(bfd_blob_ncs)
BFD_DECLARE(bfd_clob_ncs)
BFD_DECLARE(bfd_blob_cs_fnv1a)
BFD_DECLARE(bfd_clob_cs_fnv1a)
BFD_DECLARE(bfd_blob_ncs_fnv1a)
BFD_DECLARE(bfd_clob_ncs_fnv1a)
#undef BFD_DECLARE

// ---- selectors ----
// First family: classic for fixed width, the FNV-1a flag's family for strings
// and LOBs. Second family (fun2, fun3): the other one. fun3 keeps trailing
// blanks of every string type. Null: the type has no batch fold.
ZQL_EXPORT bfd_fold_fun bfd_get_fold_fun(void *session, udint2 type, udint4 coll);
ZQL_EXPORT bfd_fold_fun bfd_get_fold_fun_with_len(void *session, const ntype *type, udint4 coll);
ZQL_EXPORT bfd_fold_fun bfd_get_fold_fun2(void *session, udint2 type, udint4 coll);
ZQL_EXPORT bfd_fold_fun bfd_get_fold_fun3(void *session, udint2 type, udint4 coll);

ZQL_C_END
