// Keys from the forms a row takes: a tuple, an inner tuple (an index node
// entry: key columns, hidden INTEGER, child pointer, rowid), a stored image
// of a table or of a secondary-index entry, a fill info and a batch row;
// inner tuples and fill infos back from keys; the fill-sort order of a fill
// info.
//
// Pointing builders (from a tuple, _fast forms) copy only pointers and the
// rowid: such keys must not outlive the tuple. The record builders decode
// the key columns in one pass with one position memo and stop at the first
// column that fails.
#pragma once

#include "base/kx_base.h"
#include "bdta/bdta3.h"
#include "bdta/tuple4_key.h"
#include "rec/tuple4.h"
#include "rec/tuple4_fill.h"

ZQL_C_BEGIN

#define TUPLE4_OID_COL (-14)  // the object-id pseudo-column of an index column list

// The host's descriptor of a secondary index, as far as keys read it.
typedef struct tuple4_idx_col {
  sdint2 col;  // a column of the table's description, or TUPLE4_OID_COL
  struct tuple4_idx_col *next;
} tuple4_idx_col;

typedef struct tuple4_index {
  tuple4_idx_col *cols;  // index order
  sdint4 int_val;        // the hidden INTEGER its keys carry
  udint4 flags;          // 0x4 or 0x8: the index tuple carries the hidden INTEGER
} tuple4_index;

typedef struct tuple4_fill_sort_item {
  sdint2 col_id;
  udint2 item_pos;
} tuple4_fill_sort_item;

// Fixed-width items first in fill-info order, then the variable-width ones
// by ascending column number. One block.
typedef struct tuple4_fill_sort {
  udint2 n_items;
  udint2 n_fixed;
  tuple4_fill_sort_item *items;
} tuple4_fill_sort;

// ---- pointing into a tuple ----
// A key without data whose key columns point at the tuple's slots; null
// when it cannot be allocated.
ZQL_EXPORT tuple4_key *tuple4_key_from_tuple(rt_env *ctx, rt_memobj *memobj, const tuple4 *tuple,
                                             const rec_desc *desc);
void tuple4_key_from_tuple_fast(const tuple4 *tuple, const rec_desc *desc, tuple4_key *key);
tuple4_key *tuple4_key_from_inner_tuple(rt_env *ctx, rt_memobj *memobj, const tuple4 *inner,
                                        const rec_desc *desc);

// ---- from a record image (0 or the failing column's code) ----
// Pushed as "tuple4_key_fill_one_fld_from_nrec" and "tuple4_keyitem_fill_from_nrec".
sdint4 tuple4_key_from_nrec_with_space(rt_env *ctx, rt_memobj *memobj, const udbyte *rec,
                                       tuple4_key *key, const rec_desc *desc);
sdint4 tuple4_tmp_key_from_nrec(rt_env *ctx, rt_memobj *memobj, const udbyte *rec,
                                const rec_desc *desc, tuple4_key_col *cols);
// A new key filled from the image; null when it cannot be had or filled.
ZQL_EXPORT tuple4_key *tuple4_key_from_nrec(rt_env *ctx, rt_memobj *memobj, const udbyte *rec,
                                            const rec_desc *desc, const char *file, sdint4 line);
// The table's cluster key from a secondary-index image: key column i from
// image column idx_desc->n_key_flds + i. Pushed once.
sdint4 tuple4_key_from_sec_nrec(rt_env *ctx, rt_memobj *memobj, tuple4_key *key, const udbyte *rec,
                                const rec_desc *idx_desc, const rec_desc *key_desc);

// ---- secondary keys (columns in index order) ----
// Stop at the first column that cannot be decoded and return its code.
ZQL_EXPORT sdint4 tuple4_key_sec_from_nrec(rt_env *ctx, rt_memobj *memobj, tuple4_key *key,
                                           const udbyte *rec, const rec_desc *desc,
                                           const tuple4_index *index);
sdint4 tuple4_key_sec_from_nrec_with_rowid(rt_env *ctx, rt_memobj *memobj, tuple4_key *key,
                                           const udbyte *rec, const rec_desc *desc,
                                           const tuple4_index *index, sdint8 rowno);
// Copies; desc is the index's own description.
sdint4 tuple4_key_sec_from_tuple(rt_env *ctx, rt_memobj *memobj, const tuple4 *tuple,
                                 const rec_desc *desc, const tuple4_index *index, tuple4_key *key);
void tuple4_key_sec_from_tuple_fast(const tuple4 *tuple, const rec_desc *desc,
                                    const tuple4_index *index, tuple4_key *key, dop_data *int_cell);
void tuple4_key_sec_from_tuple_fast2(const tuple4 *tuple, const rec_desc *desc,
                                     const tuple4_index *index, tuple4_key *key,
                                     dop_data *int_value);
void tuple4_tuple_sec_from_tuple_fast(const tuple4 *base, const rec_desc *desc,
                                      const tuple4_index *index, tuple4 *target,
                                      dop_data *int_cell);
// 0, -503 (not pushed) for a cell that cannot be had, or a copy's code
// (pushed). A column the fill info lacks stays; *assigned only ever set to 1.
sdint4 tuple4_key_sec_from_fillinfo(rt_env *ctx, rt_memobj *memobj, const tuple4_index *index,
                                    const rec_desc *desc, tuple4_key *key,
                                    const tuple4_fillinfo *info, sdint8 rowno, sdint4 *assigned);

// ---- back from keys ----
ZQL_EXPORT tuple4 *tuple4_inner_from_key(rt_env *ctx, tuple4_key *key, rt_memobj *memobj);
void tuple4_free_inner_from_key(rt_env *ctx, rt_memobj *memobj, tuple4 *inner);
tuple4_fillinfo *tuple4_fillinfo_from_sec_key(rt_env *ctx, rt_memobj *memobj, const tuple4_key *key,
                                              const tuple4_index *index, const rec_desc *desc);

// Batch columns 0 .. n_key_flds - 1 of the row (strings copied, the old
// ones cleared), the hidden INTEGER from column n_key_flds and the rowid
// from the last column. 0, or -503 (pushed) when a string cannot be copied.
sdint4 tuple4_key_from_bdta(rt_env *ctx, rt_memobj *memobj, tuple4_key *key, const rec_desc *desc,
                            bdta3 *batch, udint4 row);

// Null after pushing -503 when it cannot be allocated.
ZQL_EXPORT tuple4_fill_sort *tuple4_fill_sort_create(rt_env *ctx, rt_memobj *memobj,
                                                     const rec_desc *desc,
                                                     const tuple4_fillinfo *info);
int tuple4_fill_sort_cmp(const void *a, const void *b);

ZQL_C_END
