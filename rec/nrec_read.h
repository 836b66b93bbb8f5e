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
