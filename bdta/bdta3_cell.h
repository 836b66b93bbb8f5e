// String cells of batch rows beyond the accessor table: filling a row from
// text, bytes and CLOB text; trailing blanks; moving cells to and from typed
// strings; equality and order of two cells; a row read as a typed string
// with room to grow; fitting a value to its column when loading.
//
// -503 is pushed by bdta3_set_str_from_str, _ex and bdta3_set_clob_from_str
// under their names and only returned by the others. A filling row at or
// beyond the column's capacity halts (an internal invariant of the callers);
// bdta3_set_clob_from_str refuses it with -503 and writes nothing.
#pragma once

#include "base/kx_base.h"
#include "bdta/bdta3.h"
#include "dta/ntype.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"

ZQL_C_BEGIN

#define BDTA3_EC_STR_TRUNCATED (-6108)  // "String truncated"
// Room a long VARCHAR value read for growing gets.
#define BDTA3_GROW_ROOM 32767

typedef sdint4 (*bdta3_colstr_cmp_fun)(rt_env *ctx, const colstr *a, const colstr *b, udint2 flags);

// No text: NULL. Empty text: NULL in compatible mode 2, else an empty
// value. Trailing blanks go into the count.
ZQL_EXPORT sdint4 bdta3_set_str_from_str(rt_env *ctx, rt_memobj *memobj, bdta3_col *slot,
                                         udint4 row, const char *text);
// At most max bytes kept, in whole characters; the blanks at the end of
// what is kept go into the count (the text's own trailing blanks are not
// kept when it is cut). Out of memory also makes the row NULL.
ZQL_EXPORT sdint4 bdta3_set_str_from_str_ex(rt_env *ctx, rt_memobj *memobj, bdta3_col *slot,
                                            udint4 row, const char *text, udint4 max);
ZQL_EXPORT sdint4 bdta3_set_str_from_str_with_len(rt_env *ctx, rt_memobj *memobj, bdta3_col *slot,
                                                  udint4 row, const udbyte *bytes, udint4 n);
// Bytes as they are, count 0.
ZQL_EXPORT sdint4 bdta3_set_str_from_binary(rt_env *ctx, rt_memobj *memobj, bdta3_col *slot,
                                            udint4 row, const udbyte *bytes, udint4 n);
// An in-row LOB value of the text; one of 49 bytes or more stays in memobj
// and the cell points at it.
ZQL_EXPORT sdint4 bdta3_set_clob_from_str(rt_env *ctx, rt_memobj *memobj, bdta3_col *slot,
                                          udint4 row, const char *text);

ZQL_EXPORT void bdta3_colstr_trim(colstr *cell, udint4 n);
// Trims the row's cell to n bytes, adds extra blanks; an empty result in
// compatible mode 2 makes a row of state 1 NULL. 0.
ZQL_EXPORT sdint4 bdta3_colstr_trim_with_blank(rt_env *ctx, bdta3_col *slot, udint4 row, udint4 n,
                                               udint4 extra);

// A copy of the value's bytes in a block of exactly len bytes. 0 or -503.
ZQL_EXPORT sdint4 bdta3_colstr_from_nstr(rt_env *ctx, rt_memobj *memobj, const dop_str *value,
                                         colstr *cell);
// Refill the value from the cell unless the cell already points at the
// value's own bytes: blanks written out as bytes (bin) or kept as a count.
ZQL_EXPORT sdint4 bdta3_colstr_to_bin_for_trv(rt_env *ctx, rt_memobj *memobj, const colstr *cell,
                                              dop_str *value);
ZQL_EXPORT sdint4 bdta3_colstr_to_nstr_for_trv(rt_env *ctx, rt_memobj *memobj, const colstr *cell,
                                               dop_str *value);

// 1 equal, 0 not; blank counts are not looked at.
ZQL_EXPORT sdint4 bdta3_colstr_is_equ_cs(rt_env *ctx, const colstr *a, const colstr *b);
ZQL_EXPORT sdint4 bdta3_colstr_is_equ(rt_env *ctx, const colstr *a, const colstr *b, udint2 flags);

// Text order (kx_mbsncmp_with_flag_f, then the tail rule); equal lengths
// are equal, or (with_blank) fewer blanks first.
ZQL_EXPORT sdint4 bdta3_colstr_cmp(rt_env *ctx, const colstr *a, const colstr *b, udint2 flags);
ZQL_EXPORT sdint4 bdta3_colstr_cmp_with_blank(rt_env *ctx, const colstr *a, const colstr *b,
                                              udint2 flags);
// The binary rule: empty lowest, trailing zero bytes dropped in compatible
// mode 3, unsigned bytes, then the shorter first. bdta3_colbin_cmp takes
// (and ignores) flags so that it stands beside the text orders in
// bdta3_get_cmp_str_fun.
ZQL_EXPORT sdint4 bdta3_colbin_cmp(rt_env *ctx, const colstr *a, const colstr *b, udint2 flags);
ZQL_EXPORT sdint4 bdta3_col_bin_cmp(rt_env *ctx, const colstr *a, const colstr *b);
// With blank padding on and either code VARCHAR: the blank form; else code
// a alone picks binary (17, 18) or text.
ZQL_EXPORT bdta3_colstr_cmp_fun bdta3_get_cmp_str_fun(rt_env *ctx, udint2 type_a, udint2 type_b);

// The row as a typed string: up to 48 bytes inline, else a block of the
// value's length for TEXT and of at least 32,767 bytes for the others.
// Null when the block cannot be had; a NULL row leaves the value NULL.
ZQL_EXPORT dop_str *bdta3_get_str_data_with_max_len(rt_env *ctx, bdta3 *batch, rt_memobj *memobj,
                                                    dop_str *value, udint4 row, udint2 column);

// Fit a value to its column for loading: 0, -6108 (not pushed; the value
// unchanged) outside MySQL fault-tolerant mode, or a BFILE text's code.
ZQL_EXPORT sdint4 bdta3_adjust_varchar_value_for_bldr(rt_env *ctx, colstr *value, const ntype *t);
ZQL_EXPORT sdint4 bdta3_col_adjust_char_clen_for_bldr(rt_env *ctx, colstr *value, udint4 clen);

// The fatal row test of the setters.
void bdta3_check_row(const bdta3_coldata *cd, udint4 row);

ZQL_C_END
