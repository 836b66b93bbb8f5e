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

// Fills tp from the image: 0 or a code (pushed, "tuple4_from_nrec_with_space_low").
ZQL_EXPORT sdint4 tuple4_from_nrec_with_space(rt_env *env, rt_memobj *memobj, const udbyte *rec,
                                              const rec_desc *desc, tuple4 *tp);
// A new tuple filled from the image, or null with *code (-503 when it
// cannot be made). A failing fill frees the tuple it made.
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
// Fills every item of the fill info: 0 or the first failing code (pushed,
// "tuple4_fill_data_low").
ZQL_EXPORT sdint4 tuple4_fill_data(rt_env *env, tuple4_fillinfo *fi, const udbyte *rec,
                                   rt_memobj *memobj, const rec_desc *desc);

ZQL_C_END
