// Whole-batch and whole-column services around batches: copies into a batch
// or a new one, one row from a row tuple, skipping a column's first rows,
// string-cell equality with trailing blanks, the LOB test, and size
// estimates (average row size, rows that fit a memory budget).
#pragma once

#include "base/kx_base.h"
#include "bdta/bdta3.h"
#include "bdta/bdta3_fill.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"

ZQL_C_BEGIN

#define BDTA3_EC_COPY_NO_ROOM (-543)  // the destination cannot hold the source's rows

// dst needs src's layout, column data of its own and room for src's rows.
// 0; -543 pushed under "bdta3_copy" when dst has fewer columns, a column
// without data or a capacity below src's row count (dst untouched); or the
// column copy's code pushed under "bdta3_copy" (dst then has 0 rows).
ZQL_EXPORT sdint4 bdta3_copy(rt_env *ctx, rt_memobj *mo, bdta3 *src, bdta3 *dst);
// A new batch of src's columns with column data for capacity rows (at least
// src's row count) holding src's rows. 0, or a code pushed under
// "bdta3_clone" (-543 for a capacity below src's row count, -503, -7150 for
// type 119) and nothing handed out.
ZQL_EXPORT sdint4 bdta3_clone(rt_env *ctx, rt_memobj *mo, bdta3 *src, bdta3 **out, udint4 capacity);
sdint4 bdta3_fill_from_tuple(rt_env *ctx, rt_memobj *mo, const tuple4 *tuple, bdta3 *batch,
                             udint4 row);
sdint4 bdta3_fill_from_tuple_ex(rt_env *ctx, rt_memobj *mo, const tuple4 *tuple,
                                const rec_desc *desc, bdta3 *batch, udint4 row, udint2 first_col);
// The column then starts at its row n: state bytes and values advance, the
// string space's offsets keep naming the same bytes, and the capacity drops
// by n, so writes stay inside the value array. How such a column is later
// freed is the caller's matter (its blocks no longer start at the pointers).
ZQL_EXPORT void bdta3_col_move_n_rows(bdta3_col *slot, udint2 n);
// 1 when length, bytes and trailing-blank count are the same.
sdint4 bdta3_colstr_is_equ_cs_with_blank(rt_env *ctx, const colstr *a, const colstr *b);
// The bytes compared under the collation flags (0x100 bytewise, 0x200
// without case, else the character set's compare).
sdint4 bdta3_colstr_is_equ_with_blank(rt_env *ctx, const colstr *a, const colstr *b, udint2 flags);
// 1 when a listed column (all columns without a list) is a BLOB or TEXT.
sdint4 bdta3_fields_contain_blob(const bdta3 *batch, const udint2 *cols, udint2 count);
// Estimated bytes per row; 0 without rows or columns.
ZQL_EXPORT udint4 bdta3_calc_avg_row_size(const bdta3 *batch);
// Rows of row_size bytes over n_cols columns that fit budget bytes beside
// the batch's fixed cost; kinds 5 and 11 add 4 bytes a row. 0 without
// columns, descriptor, or for a budget below the fixed cost; else at least 1.
ZQL_EXPORT udint4 bdta3_calc_rows_by_size(const void *desc, udint2 n_cols, udint4 row_size,
                                          udint8 budget, udint4 kind);

ZQL_C_END
