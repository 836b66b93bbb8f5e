// Single-value byte forms of a typed value: the plain form (type and state
// in front), the same with a LOB's stored head, the simple form (a 16-bit
// length in front), the log form (one head byte), the bind-history form
// with its text reader, and the intermediate form (the value without its
// state, in memory). Numbers are little-endian, rowids big-endian.
//
// Writers return the bytes written and never fail; every size function
// gives exactly what its writer writes. Readers are given the bytes they may
// read: a truncated form or a length that points past them gives -6803 and
// nothing is read beyond.
#pragma once

#include "base/kx_base.h"
#include "dta/dop.h"
#include "dta/ntype.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"

ZQL_C_BEGIN

#define DOP_EC_INTERNAL (-543)
#define DOP_EC_INVALID_INTERVAL (-6115)
#define DOP_EC_INVALID_DATETIME (-6118)
#define DOP_EC_INVALID_DATE (-6123)
#define DOP_EC_INVALID_NUMBER (-6128)
#define DOP_EC_PACK_TRUNCATED (-6803)

// The simple form's mark of a value not in state 1.
#define DOP_PACK_SIMPLE_NULL 0xFFFEu
// Bind-history codes beyond the type codes: a text kind, day-time and
// year-month intervals by qualifier.
#define DOP_BP_TEXT 100
#define DOP_BP_IVDT_FIRST 101
#define DOP_BP_IVDT_LAST 110
#define DOP_BP_IVYM_FIRST 111
#define DOP_BP_IVYM_LAST 113

// ---- Plain form: u16 code (24 and 25 as 9), u32 state, payload ----
ZQL_EXPORT udint4 dop_data_pack(udbyte *out, void *unused, const dop_data *v, udint2 code);
ZQL_EXPORT udint4 dop_data_pack_get_len(const dop_data *v, udint2 code);
// As dop_data_pack_get_len, a class value (119) counted without its object.
ZQL_EXPORT udint4 dop_data_size_calc(const dop_data *v, udint2 code);
// A new value from the memory object; *rc 0 or the code (-503, -6803).
// A BOOLEAN comes back with its state; a code without a form creates
// nothing (*out null) and skips the 6 bytes written for it.
ZQL_EXPORT udint4 dop_data_unpack(rt_env *env, rt_memobj *memobj, const udbyte *in, udint4 avail,
                                  dop_data **out, sdint4 *rc);

// ---- With the LOB's stored head (BLOB and TEXT; others as plain) ----
ZQL_EXPORT udint4 dop_data_pack_with_lob_phy_rec(udbyte *out, const dop_data *v, udint2 code);
ZQL_EXPORT udint4 dop_data_size_calc_with_lob_phy_rec(const dop_data *v, udint2 code);
ZQL_EXPORT udint4 dop_data_unpack_with_lob_phy_rec(rt_env *env, rt_memobj *memobj, const udbyte *in,
                                                   udint4 avail, dop_data **out, sdint4 *rc);

// ---- Simple form: values in state 1 only, others the u16 0xFFFE ----
ZQL_EXPORT udint4 dop_data_pack_simple(rt_env *env, udbyte *out, const dop_data *v, udint2 code);
ZQL_EXPORT udint4 dop_data_size_calc_simple(const dop_data *v, udint2 code);
// Fills v; a code without a form takes state 1 and no bytes unless the
// mark of a null stands there.
ZQL_EXPORT udint4 dop_data_unpack_simple(rt_env *env, rt_memobj *memobj, const udbyte *in,
                                         udint4 avail, udint2 code, dop_data *v, sdint4 *rc);

// ---- Log form: a head byte (bit 7 the state's low bit, the code) ----
ZQL_EXPORT udint4 dop_data_pack_for_rlog2(rt_env *env, udbyte *out, const dop_data *v, udint2 code);
ZQL_EXPORT udint4 dop_data_size_calc_for_rlog2(const dop_data *v, udint2 code);
// One byte (flag in bit 7 when given, bit6 in bit 6, the code), and the u16
// declared length after it for CHAR and BINARY.
ZQL_EXPORT udint4 dop_ntype_pack_for_rlog2(udbyte *out, const udbyte *flag, const ntype *t,
                                           sdint4 bit6);

// ---- Bind-history form: no state; the caller keeps the length ----
ZQL_EXPORT udint4 dop_data_pack_for_bp(udbyte *out, const dop_data *v, udint2 code);
ZQL_EXPORT udint4 dop_data_pack_calc_size_for_bp(const dop_data *v, udint2 code);
// Exactly n bytes of a text or binary value (u16 blank count first for
// texts): the first h bytes, "...", the last ones; 0 for other codes or an n
// below 3 and the prefix.
ZQL_EXPORT udint4 dop_data_pack_tail_for_bp(udbyte *out, const dop_data *v, udint2 code, udint4 n);
// The text of a history value of len bytes into text (cap bytes with its
// NUL); *text_len and *n_blanks. 0 or the code, pushed as
// "dop_data_unpack_for_bp"; a text that does not fit gives -6111.
ZQL_EXPORT sdint4 dop_data_unpack_for_bp(rt_env *env, void *unused, const udbyte *in, udint2 code,
                                         udint4 len, char *text, udint4 cap, udint4 *text_len,
                                         udint4 *n_blanks);

// Width of a code's fixed field, 0 for the others.
ZQL_EXPORT udint4 dop_data_calc_fix_len(udint2 code);
// 1 for an empty text (length and blanks 0) or binary, else 0.
ZQL_EXPORT sdint4 dop_data_without_alen(udint2 code, const dop_data *v);

// ---- Intermediate form ----
ZQL_EXPORT sdint4 dop_to_imd(rt_env *env, rt_memobj *memobj, const dop_data *v, udint2 code,
                             void *out);
ZQL_EXPORT sdint4 dop_from_imd(rt_env *env, rt_memobj *memobj, dop_data *v, udint2 code,
                               const void *imd);
ZQL_EXPORT sdint4 dop_null_from_imd(rt_env *env, rt_memobj *memobj, dop_data *v, udint2 code);

ZQL_C_END
