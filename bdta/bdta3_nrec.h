// Batch rows as record images (the format of rec/nrec.h) without building
// tuples, and the lengths of those images measured beforehand.
//
// A cell is what bdta3_get_fld_ptr answers for a row: the family's element
// (sdint4, sdint8, colstr, xdec, float, double, kxtime, interval_ym,
// interval_dt, kxrd), or null for NULL. The writer differs from the tuple
// writer in that columns marked cpr are stored compressed (their 2-bit code
// says the form), the hidden trailer values come from the last batch
// columns or from the caller, the limit is half the server's page size, and
// trailing app columns are never left out.
//
// Compressed forms by type, and the code each takes:
//   INTEGER  1 byte (code 1), 2 bytes (code 2) or all 4 (code 0)
//   BIGINT   2 bytes (code 1), the low 4 (code 2) or all 8 (code 0)
//   DOUBLE   dta_compress_float's 1 or 3 bytes with its kind, else 8 (code 0)
//   DATE     dta_compress_date's 2 bytes (code 1), else 3 (code 0)
//   DEC      prefix and stored bytes (code 0)
//   BINARY, VARBINARY  prefix and dta_compress_binary's bytes (code 1); else
//            VARBINARY prefix and bytes, BINARY its bytes (code 0)
//   fixed-flagged other types (not CHAR)  raw at their width (code 0)
//   strings  prefix and the 6-bit form (code 1) when that saves more than 2
//            bytes, else the record form (code 0; CHAR without a prefix)
// A NULL compressed column takes no bytes at all, fixed-width or not.
//
// TIMESTAMP columns of the local-time-zone kind are shifted to the
// library's zone on every path: plain, compressed and measured.
#pragma once

#include "base/kx_base.h"
#include "bdta/bdta3.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"
#include "rec/nrec.h"

ZQL_C_BEGIN

#define BDTA3_EC_DATA_OVERFLOW (-6102)  // "Data overflow"

// Room the writer may use: the limit (half a page) plus one more column of
// the longest form and the trailer.
#define BDTA3_NREC_BUF_EXTRA (NREC_MAX_LEN + NREC_ENCRYPT_EXTRA + 64)

// The image of batch row `row` in buf, or null with the code pushed
// ("bdta3_convert_to_nrec") and in *code. Record column c is batch column
// c + col_off. fixed_flags: per column index, nonzero for a column whose
// stored form has no length prefix (null: the fixed-width types). strict:
// an over-long string fails with -6108 instead of being cut. cpr_last: the
// description's last column is stored compressed too. stored: null, or per
// record position from first_var_pos on an array (or null) of one cell per
// batch row, indexed through the column's row selector; a non-null cell
// replaces the batch cell and is written with code 1. rowno, trx_id and
// extra_id fill the trailer of cluster records; the extra id is written
// whenever the description has one. buf holds half a page plus
// BDTA3_NREC_BUF_EXTRA bytes.
ZQL_EXPORT udbyte *bdta3_convert_to_nrec(rt_env *env, rt_memobj *memobj, bdta3 *batch, udint4 row,
                                         udint2 col_off, const rec_desc *desc, udbyte *buf,
                                         const udint4 *fixed_flags, sdint8 rowno, sdint4 *code,
                                         sdint8 trx_id, sdint8 extra_id, sdint4 strict,
                                         sdint4 cpr_last, void *const *const *stored);
// The column at record position pos from one cell at *cursor (its code set
// in buf's bitmap); app positions go to bdta3_write_app_data_to_nrec. 0 or
// a code (pushed, "bdta3_write_data_to_nrec"; -503 only returned).
sdint4 bdta3_write_data_to_nrec(rt_env *env, rt_memobj *memobj, const void *cell,
                                const rec_desc *desc, udbyte *buf, udbyte **cursor, udint2 pos,
                                const udint4 *fixed_flags, sdint4 strict, sdint4 cpr_last,
                                sdint4 replaced);
// One app entry of column c at *cursor: 0 or a code (pushed,
// "bdta3_write_app_data_to_nrec"; -503 and -6148 only returned).
sdint4 bdta3_write_app_data_to_nrec(rt_env *env, rt_memobj *memobj, const void *cell,
                                    const rec_desc *desc, udbyte **cursor, udint2 c, sdint4 strict,
                                    sdint4 replaced);
// A cell's record form with its 1- or 2-byte prefix for variable-width
// types; *code 1 when replaced, else 0. A null cell writes nothing: *len
// the type's fixed width (0 for variable types), *code 3. 0 or a code
// (pushed, "bdta3_to_rec_fld_with_len"; -6102 of SMALLINT only returned).
sdint4 bdta3_to_rec_fld_with_len(rt_env *env, udbyte *out, const void *cell, const ntype *t,
                                 udint4 *len, sdint4 *code, sdint4 strict, sdint4 replaced);
// The record form without a prefix, strict, REAL and DOUBLE always tested
// for range; VARCHAR's length counts the blanks added. 0 or a code (pushed,
// "bdta3_to_rec_fld").
sdint4 bdta3_to_rec_fld(rt_env *env, udbyte *out, const void *cell, const ntype *t, udint4 *len);
// The form of an app entry: bdta3_to_rec_fld_with_len without prefixes
// (CHAR and BINARY still padded). Pushed as "bdta3_to_rec_app_fld_with_len".
sdint4 bdta3_to_rec_app_fld_with_len(rt_env *env, const void *cell, const ntype *t, sdint4 strict,
                                     sdint4 replaced, udbyte *out, void *unused, udint4 *len,
                                     sdint4 *code);

// ---- lengths ----

// Stored length of one cell of column c: compressed when the column is cpr
// or (cpr_last) the description's last, else plain. 0 or a code.
sdint4 bdta3_calc_data_len(rt_env *env, const void *cell, const rec_desc *desc, udint2 c,
                           udint4 *len, sdint4 cpr_last);
sdint4 bdta3_calc_packed_data_len(rt_env *env, const void *cell, const rec_desc *desc, udint2 c,
                                  udint4 *len, sdint4 cpr_last);
// A plain cell with its prefix (app columns: bdta3_calc_app_data_len); a
// NULL 0; -6108 (pushed) for an over-long value.
sdint4 bdta3_calc_unpacked_data_len(rt_env *env, const void *cell, const rec_desc *desc, udint2 c,
                                    udint4 *len);
// An app entry with its header (a NULL 1).
sdint4 bdta3_calc_app_data_len(rt_env *env, const void *cell, const rec_desc *desc, udint2 c,
                               udint4 *len);
// The cell's length as the inner record counts it.
void bdta3_calc_var_data_inner_len(void *unused, const void *cell, const rec_desc *desc, udint2 c,
                                   udint4 *len);
// The first variable-width column of rows first .. end - 1 (batch column bc,
// record column c): each row's stored length into col_lens[row - first],
// start_off into col_offs, added to row_lens (and, given, inner_lens).
sdint4 bdta3_calc_1st_var_col_len_for_rec(rt_env *env, bdta3 *batch, udint4 first, udint4 end,
                                          udint2 bc, udint2 c, const rec_desc *desc,
                                          udint4 *row_lens, udint4 *inner_lens, udint4 start_off,
                                          udint4 *col_lens, udint4 *col_offs, sdint4 cpr_last);
// Each later one: its offset the previous column's offset plus its length.
sdint4 bdta3_calc_col_len_for_rec(rt_env *env, bdta3 *batch, udint4 first, udint4 end, udint2 bc,
                                  udint2 c, const rec_desc *desc, udint4 *row_lens,
                                  udint4 *inner_lens, const udint4 *prev_lens,
                                  const udint4 *prev_offs, udint4 *col_lens, udint4 *col_offs,
                                  sdint4 cpr_last);
// The host's holder of the record description being measured.
typedef struct bdta3_rec_holder {
  const rec_desc *desc;
} bdta3_rec_holder;
// Row lengths of rows first .. end - 1 (added to row_lens, which the caller
// starts with the fixed part), the variable-width columns' lengths and
// offsets (arrays per record position from first_var_pos, each of end -
// first entries), inner lengths of the columns inner_flags marks (by
// column index; inner_lens null: not asked), then the limits: the longest
// record of a page, rec_len_limit on the data length, MAX_SEC_INDEX_SIZE
// for non-cluster records, the inner maximum. Batch column of record column
// c: c. 0 or a code (pushed, "bdta3_calc_rec_len_arr"; -2665 for the first
// row over a limit).
ZQL_EXPORT sdint4 bdta3_calc_rec_len_arr(rt_env *env, bdta3 *batch, udint4 first, udint4 end,
                                         const bdta3_rec_holder *holder, udint4 *row_lens,
                                         udint4 *inner_lens, const udint4 *inner_flags,
                                         udint4 **col_lens, udint4 **col_offs, udint4 start_off,
                                         sdint4 cpr_last);
// Bytes of one batch row in memory (the batch cell size of each column's
// type) and of the whole batch.
ZQL_EXPORT udint4 bdta3_calc_single_row_size(const bdta3 *batch);
ZQL_EXPORT udint8 bdta3_calc_size(const bdta3 *batch);

// The page limits the writer and the measures hold rows to: half the page
// size, the longest record a page holds ((P - T - 102) / 2) and the inner
// maximum (the maximum data length ((P - T - 204) / 2 in hundreds) * 2 / 5).
udint4 bdta3_nrec_half_page(rt_env *env);
udint4 bdta3_nrec_max_rec_len(rt_env *env);
udint4 bdta3_nrec_max_innr_data_len(rt_env *env);

ZQL_C_END
