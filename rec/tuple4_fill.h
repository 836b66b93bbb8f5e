// Fill infos: partial tuples of chosen columns and pseudo-columns (negative
// numbers: -1 rowid, -2 transaction id, -3 extra id, -4 .. -10 version-query
// values, -12, -13, -14 object id, -15 row info, -16 .. -27), and the
// manual values of client-encrypted columns, stored as they arrived.
#pragma once

#include "base/kx_base.h"
#include "rec/tuple4.h"

ZQL_C_BEGIN

#define TUPLE4_MANUAL_LEN 0x7FFF

typedef struct tuple4_fillinfo {
  udint2 n_items;
  udint2 borrowed;  // col_ids belongs to the caller
  sdint2 *col_ids;
  udbyte *kinds;  // 0 plain, 1 inline string or object id, 2 heap string or row info
  dop_data **vals;
  dop_data **stored_vals;  // has_stored_form 1; a differing entry is the stored form
  dop_data **cyt_manual;   // has_cyt_manual 1
  sdint4 has_int;
  sdint4 int_item_val;
} tuple4_fillinfo;

// Cell bytes of the pseudo-columns -4 .. -10.
extern const udint4 fback_pseudo_col_len_arr[7];

// Null when memory is short (nothing pushed; what was taken stays with the
// memory object).
ZQL_EXPORT tuple4_fillinfo *tuple4_fillinfo_space_create_low(rt_env *env, rt_memobj *memobj,
                                                             const rec_desc *desc,
                                                             const sdint2 *col_ids, udint2 n,
                                                             sdint4 borrow);
// The bytes a fill info of these columns takes; *long_str 1 when a string
// column is longer than 48 (never cleared).
ZQL_EXPORT udint8 tuple4_fillinfo_space_calc(const rec_desc *desc, const sdint2 *col_ids, udint2 n,
                                             sdint4 *long_str);
// A header of n items with col_ids and vals left for the caller, borrowed
// 0, no kinds; stored_vals when with_stored is 1, an empty manual array
// when with_manual is 1. Null when memory is short.
tuple4_fillinfo *tuple4_fillinfo_space_without_data_create(rt_env *env, rt_memobj *memobj, udint2 n,
                                                           sdint4 with_stored, sdint4 with_manual);
// The first item of the number, or null / 0.
dop_data *tuple4_fillinfo_get_nth_fld(const tuple4_fillinfo *fi, sdint2 col);
sdint4 tuple4_colid_is_in_fillinfo(const tuple4_fillinfo *fi, sdint2 col, udint2 *index);
// 1 when col is among the first n entries of the list.
sdint4 tuple4_exec_colid_exist_slct(const sdint2 *list, udint2 n, sdint2 col);

// The manual arrays, all entries null: 0 or -503 (not pushed).
sdint4 tuple4_fillinfo_cyt_manual_create(rt_env *env, rt_memobj *memobj, udint2 n,
                                         tuple4_fillinfo *fi);
sdint4 tuple4_cyt_manual_create(rt_env *env, rt_memobj *memobj, tuple4 *tp);
// Item i's value becomes its manual value; a fresh null cell of the
// column's type takes its place and is handed back in *v. 0 or -503.
sdint4 tuple4_fillinfo_set_cyt_manual(rt_env *env, rt_memobj *memobj, const rec_desc *desc,
                                      udint2 i, tuple4_fillinfo *fi, dop_data **v);
// The manual values' type: VARBINARY of 0x7FFF, all else 0.
void tuple4_fillinfo_get_cyt_manual_ntype(ntype *out);
// 1 when item (slot) i has a manual value other than its value and either
// no description is given or the column's mode is 'M' (an object table's
// column n_flds never counts); else 0.
sdint4 tuple4_fillinfo_cyt_manual_check(const rec_desc *desc, const tuple4_fillinfo *fi, udint2 i);
sdint4 tuple4_cyt_manual_check(const rec_desc *desc, const tuple4 *tp, udint2 i);
udint4 tuple4_get_cyt_manual_len(const dop_data *v);
// The manual value's bytes unchanged at buf; 0.
sdint4 tuple4_set_cyt_manual_data_to_rec(rt_env *env, udbyte *buf, const dop_data *v, udint2 *len);
// Every present manual value null, the cells kept.
void tuple4_fillinfo_cyt_manual_clear(rt_env *env, rt_memobj *memobj, const rec_desc *desc,
                                      tuple4_fillinfo *fi);
void tuple4_cyt_manual_clear(rt_env *env, rt_memobj *memobj, const rec_desc *desc, tuple4 *tp);
// Every manual value freed and its entry null; the array too (the field
// null) unless keep_array is set (tuples; a fill info's always goes).
void tuple4_fillinfo_cyt_manual_free(rt_env *env, rt_memobj *memobj, const rec_desc *desc,
                                     tuple4_fillinfo *fi);
void tuple4_cyt_manual_free(rt_env *env, rt_memobj *memobj, const rec_desc *desc, tuple4 *tp,
                            sdint4 keep_array);
void tuple4_fld_cyt_manual_free(rt_env *env, rt_memobj *memobj, const rec_desc *desc, tuple4 *tp,
                                udint2 i);
// Entry i of a manual array holds the stored bytes. 0 or a code.
sdint4 tuple4_fill_from_nrec_cyt_manual(rt_env *env, rt_memobj *memobj, udint2 i,
                                        const udbyte *bytes, udint2 len, dop_data **manual);

// Release for reuse, clear for the next row, free.
void tuple4_fillinfo_free_ex(rt_env *env, rt_memobj *memobj, tuple4_fillinfo *fi,
                             const rec_desc *desc);
// The same by the items' kinds alone: string items (kind nonzero, not a
// pseudo-column of -1 .. -3 or -27 .. -12) lose a differing stored form and
// their data.
void tuple4_fillinfo_free_ex_no_desc(rt_env *env, rt_memobj *memobj, tuple4_fillinfo *fi);
void tuple4_fillinfo_clear_data(rt_env *env, rt_memobj *memobj, tuple4_fillinfo *fi,
                                const rec_desc *desc);
ZQL_EXPORT void tuple4_fillinfo_free(rt_env *env, rt_memobj *memobj, tuple4_fillinfo *fi,
                                     const rec_desc *desc);
// Frees a column item as VARCHAR when its kind is nonzero, else as INTEGER.
void tuple4_fillinfo_free_no_desc(rt_env *env, rt_memobj *memobj, tuple4_fillinfo *fi);

// 1 when every non-LOB column item of a has the same value in b (its
// manual value, else its stored form, else its value) and, with has_int,
// the same int_item_val; a comparison that differs only in trailing blanks
// counts as a difference. The session's flag bit of that is restored.
sdint4 tuple4_fillinfo_is_same_for_assert(rt_env *env, const rec_desc *desc,
                                          const tuple4_fillinfo *a, const tuple4_fillinfo *b);

ZQL_C_END
