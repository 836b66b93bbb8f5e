// Reading record images back into tuples through the host's locators
// (hook slots 10-12), its decoder of code-1 columns (13), its LOB notice
// (9), the row number of images without a rowid (2) and the object-table
// offsets (28, 29); the trailer is read here.
//
// Locator contract as read here: slot 10 for a column with a fixed offset,
// slot 11 walking from the image start, slot 12 continuing from the cached
// variable column; each answers the column's bytes (null on damaged data),
// *len 0xFFFE for NULL, *code the column's 2-bit code, and slots 11 and 12
// leave the located variable column in pos_words {position, offset,
// length} (position 0xFFFF when the column is not a variable one).
#pragma once

#include "base/kx_base.h"
#include "rec/tuple4.h"

ZQL_C_BEGIN

#define NREC_EC_BAD_IMAGE (-6803)

// Kinds tuple4_fill_fld_data_with_prev_offset reports.
#define TUPLE4_LOCATED_FIXED 70  // 'F': slot 10, or a pseudo-column
#define TUPLE4_LOCATED_VAR 86    // 'V': by the locator cache, which it hands back

// Locates column c: slot 10 with a fixed offset, else slot 12 from the
// cache {position, offset, length} (position 0xFFFE: empty) when the column
// lies at or behind the cached one, else slot 11; the cache then holds the
// located variable column. Null for NULL (*len 0xFFFE) or damaged data.
const udbyte *tuple4_get_rec_nth_fld(rt_env *env, const rec_desc *desc, const udbyte *rec, udint2 c,
                                     udint2 *len, sdint4 *code, udint2 *cache);

// Fills tp from the image: 0 or a code (pushed, "tuple4_from_nrec_with_space_low").
ZQL_EXPORT sdint4 tuple4_from_nrec_with_space(rt_env *env, rt_memobj *memobj, const udbyte *rec,
                                              const rec_desc *desc, tuple4 *tp);
// With manual 1 the tuple first gets a manual array and mode-M columns
// keep their stored bytes there (the value null).
sdint4 tuple4_from_nrec_with_space_low(rt_env *env, rt_memobj *memobj, const udbyte *rec,
                                       const rec_desc *desc, tuple4 *tp, sdint4 manual);
// Only the n listed columns, then the object-table and hidden fields: 0 or
// a code (pushed, "tuple4_part_from_nrec_with_space"; the tuple stays).
ZQL_EXPORT sdint4 tuple4_part_from_nrec_with_space(rt_env *env, rt_memobj *memobj,
                                                   const udbyte *rec, const rec_desc *desc,
                                                   tuple4 *tp, udint2 n, const udint2 *cols);
// A new tuple filled from the image, with the rowid's row number given; a
// manual array when has_cyt_manual is 1. Null with *code, the tuple freed.
ZQL_EXPORT tuple4 *tuple4_from_nrec_with_rowid(rt_env *env, rt_memobj *memobj, const udbyte *rec,
                                               const rec_desc *desc, sdint8 rowno, sdint4 *code);
// A new tuple filled from the image, or null with *code (-503 when it
// cannot be made). A failing fill frees the tuple it made. BLOB and TEXT
// columns are told to slot 26 under mode word 2.
ZQL_EXPORT tuple4 *tuple4_from_nrec(rt_env *env, rt_memobj *memobj, const udbyte *rec,
                                    const rec_desc *desc, sdint4 *code);

ZQL_C_END

#include "rec/tuple4_fill.h"

ZQL_C_BEGIN

// Fills one item (vals[item], stored[item] when stored is given) with
// column col of the image: a column through slot 10 (or, with manual 1,
// its manual bytes into manual[item] for a mode-M column), or a
// pseudo-column. 0 or a code (pushed, "tuple4_fill_fld_data").
ZQL_EXPORT sdint4 tuple4_fill_fld_data(rt_env *env, sdint2 col, udint2 item, dop_data **vals,
                                       dop_data **stored, dop_data **manual, const udbyte *rec,
                                       rt_memobj *memobj, const rec_desc *desc, const kxrd *rowid,
                                       sdint4 manual_flag);
// As tuple4_fill_fld_data; a column without a fixed offset is located by
// the cache rule from (prev_pos, prev_off, prev_len), *kind becomes 'V' and
// cache_out[3] the cache after it; otherwise *kind is 'F'. Pushed as
// "tuple4_fill_fld_data_with_prev_offset".
sdint4 tuple4_fill_fld_data_with_prev_offset(rt_env *env, sdint2 col, udint2 item, dop_data **vals,
                                             dop_data **stored, dop_data **manual,
                                             const udbyte *rec, rt_memobj *memobj,
                                             const rec_desc *desc, const kxrd *rowid,
                                             sdint4 manual_flag, udint2 prev_pos, udint2 prev_off,
                                             udint2 prev_len, udint2 *cache_out, udbyte *kind);
// Located bytes into item `item` (code 1: decoded through slot 13, the raw
// bytes kept as its stored form); 0 or a code (pushed,
// "tuple4_fill_fld_data_low").
sdint4 tuple4_fill_fld_data_low(rt_env *env, sdint2 col, udint2 item, dop_data **vals,
                                dop_data **stored, const udbyte *rec, rt_memobj *memobj,
                                const rec_desc *desc, const kxrd *rowid, const udbyte *bytes,
                                udint2 len, sdint4 code);
// An app column located through slot 11 (prev_pos 0xFFFF) or slot 12 from
// the previous variable column, then filled.
sdint4 tuple4_fill_app_fld_data(rt_env *env, sdint2 col, udint2 item, dop_data **vals,
                                dop_data **stored, const udbyte *rec, rt_memobj *memobj,
                                const rec_desc *desc, const kxrd *rowid, udint2 prev_pos,
                                udint2 prev_off, udint2 prev_len);
// A column located through slot 27 from its variable-data offset, then
// filled with code 0.
sdint4 tuple4_fill_fld_data_by_rec_var_offset(rt_env *env, sdint2 col, udint2 item, dop_data **vals,
                                              dop_data **stored, const udbyte *rec,
                                              rt_memobj *memobj, const rec_desc *desc,
                                              const kxrd *rowid, udint4 off);
// Column c located through slot 11 (its bytes returned); for a mode-M
// column with stored bytes *manual points at them and *manual_len is their
// length; a mode-M column of length 0 or NULL gives *manual_len -2, any
// other column -1 (*manual null in both).
const udbyte *tuple4_nrec_get_nth_fld_cyt_manual(rt_env *env, const rec_desc *desc,
                                                 const udbyte *rec, udint2 c, udint2 *len,
                                                 sdint4 *code, const udbyte **manual,
                                                 sdint4 *manual_len);
// Fills every item of the fill info after releasing their heap data: items
// numbered (unsigned) above the cached column, or all while no cache is
// set, by the cache rule, the others through slot 10. 0 or the first
// failing code (pushed, "tuple4_fill_data_low").
ZQL_EXPORT sdint4 tuple4_fill_data(rt_env *env, tuple4_fillinfo *fi, const udbyte *rec,
                                   rt_memobj *memobj, const rec_desc *desc);
// Fills the items whose number is not among the first n of the list
// (pushed, "tuple4_fill_data_low_by_slct").
ZQL_EXPORT sdint4 tuple4_fill_data_by_slct(rt_env *env, tuple4_fillinfo *fi, const udbyte *rec,
                                           rt_memobj *memobj, const rec_desc *desc,
                                           const sdint2 *list, udint2 n);

ZQL_C_END
