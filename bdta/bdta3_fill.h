// Whole batches and whole rows: batches whose columns follow a record
// description or a key, one row put from a tuple or a key, integers set by
// a position list, columns copied and appended, batches appended, and two
// rows tested for equality. Every value goes through its column's accessors,
// so each family keeps its own rules for states, zero forms and strings.
//
// The row and batch operations push their first failing code under their own
// name and return it; rows or columns already written stay written.
#pragma once

#include "base/kx_base.h"
#include "bdta/bdta3.h"
#include "bdta/tuple4_key.h"
#include "rec/nrec.h"
#include "rec/tuple4.h"

ZQL_C_BEGIN

// ---- batches from a description (headers only, no column data) ----
// The described columns, then for an object table with cluster records a
// VARBINARY object id (unless no_oid_slot) and a BLOB row information.
ZQL_EXPORT bdta3 *bdta3_create_by_desc(rt_env *ctx, rt_memobj *memobj, const rec_desc *desc);
// The described columns, a BIGINT when flag is not 0, then a ROWID.
bdta3 *bdta3_create_by_desc_with_rowid(rt_env *ctx, rt_memobj *memobj, const rec_desc *desc,
                                       sdint4 flag);
bdta3 *bdta3_create_by_desc_with_trxid_rowid(rt_env *ctx, rt_memobj *memobj, const rec_desc *desc);
bdta3 *bdta3_create_by_desc_with_raftid(rt_env *ctx, rt_memobj *memobj, const rec_desc *desc);
// The key columns in key order, an INTEGER when has_int_slot is 1, a ROWID:
// the columns of a key.
bdta3 *bdta3_create_by_desc_key(rt_env *ctx, rt_memobj *memobj, const rec_desc *desc);

// ---- one row (raw row r; callers pass r = n_rows to append) ----
// Slots 0 .. n_slots - 3 (not the row version and the rowid); n_rows + 1.
sdint4 bdta3_assign_one_row_by_tuple(rt_env *ctx, rt_memobj *memobj, const tuple4 *tuple,
                                     bdta3 *batch, udint4 r);
// The same, then the rowid into column n_slots - 2.
sdint4 bdta3_assign_one_row_by_tuple_with_rowid(rt_env *ctx, rt_memobj *memobj, const tuple4 *tuple,
                                                bdta3 *batch, udint4 r);
// Every slot into its column; n_rows + 1.
sdint4 bdta3_assign_one_row_by_tuple_with_trxid_rowid(rt_env *ctx, rt_memobj *memobj,
                                                      const tuple4 *tuple, bdta3 *batch, udint4 r);
// Slots 0 .. n_slots - 3 into columns c, c + 1, ..., then the row version's
// transaction id as a BIGINT (its cluster word for cluster records) and the
// rowid. n_rows is not changed.
sdint4 bdta3_assign_one_row_by_tuple_ex(rt_env *ctx, rt_memobj *memobj, const tuple4 *tuple,
                                        const rec_desc *desc, bdta3 *batch, udint4 r, udint2 c);
// Every key column (hidden ones included) into its column; n_rows + 1.
sdint4 bdta3_assign_one_row_by_tuple_key(rt_env *ctx, rt_memobj *memobj, const tuple4_key *key,
                                         bdta3 *batch, udint4 r);

// ---- integers by position list (int family; no bound test) ----
// Element row + i gets state 1 and src[pos[i]].
void bdta3_set_int_with_arr(rt_env *ctx, rt_memobj *memobj, bdta3_col *slot, udint4 row,
                            const udint4 *pos, udint4 n, const sdint4 *src);
// Element base + pos[i] gets state 1 and src[pos[i]].
void bdta3_scatter_set_int_with_arr(rt_env *ctx, rt_memobj *memobj, bdta3_col *slot, udint4 base,
                                    const udint4 *pos, udint4 n, const sdint4 *src);

// ---- columns ----
// Rows 0 .. n - 1 of src into rows 0 .. n - 1 of dst. A plain source is
// copied as blocks; a str column of capacity n into one of capacity n takes
// the used string space as a block too and points its cells at its own
// copy. 0, -503 (pushed; the rows from the failing one on made null) or the
// code of cpy.
sdint4 bdta3_col_copy(rt_env *ctx, rt_memobj *memobj, bdta3_col *dst, bdta3_col *src, udint4 n);
// Source rows 0 .. n - 1 (from src_start for _ex) at dst rows from
// dst_start; all_not_null becomes the source's at dst_start 0, else the AND
// of both. The code of cpy, not pushed.
sdint4 bdta3_col_append(rt_env *ctx, rt_memobj *memobj, bdta3_col *dst, bdta3_col *src, udint4 n,
                        udint4 dst_start);
sdint4 bdta3_col_append_ex(rt_env *ctx, rt_memobj *memobj, bdta3_col *dst, bdta3_col *src, udint4 n,
                           udint4 src_start, udint4 dst_start);
// Source row src_row n times from dst_start on.
sdint4 bdta3_col_append_from_one_row(rt_env *ctx, rt_memobj *memobj, bdta3_col *dst, bdta3_col *src,
                                     udint4 n, udint4 src_row, udint4 dst_start);

// ---- batches ----
// Appends src's rows from src_start behind dst's rows: k = the least of the
// room left below cap, most and the source rows after src_start; *out = k.
// Destination column i takes source column map[i] (i without a map). A
// src_start at or past src's n_rows changes nothing (*out not written). A
// column's failure is pushed and returned with n_rows unchanged.
ZQL_EXPORT sdint4 bdta3_append_low(rt_env *ctx, rt_memobj *memobj, bdta3 *dst, udint4 cap,
                                   bdta3 *src, const udint2 *map, udint4 src_start, udint4 most,
                                   udint4 *out);
sdint4 bdta3_append(rt_env *ctx, rt_memobj *memobj, bdta3 *dst, udint4 cap, bdta3 *src,
                    udint4 src_start, udint4 most, udint4 *out);

// 1 when every column of a holds a value equal to b's (through each side's
// selectors); a null or mark on either side is never equal. flags: none or
// one collation word per column for the string comparators.
ZQL_EXPORT sdint4 bdat3_row_is_equ(rt_env *ctx, bdta3 *a, udint4 ra, bdta3 *b, udint4 rb,
                                   const udint2 *flags);

ZQL_C_END
