// Folds of the system: the string fold that places names in every hash table,
// the BKDR fold and MurmurHash64A.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Mixed into a fold before the cell is taken.
#define HASH_RANDOM_MASK 0x62946a4fu

// Sum of the bytes of a NUL-terminated text taken as signed characters, with
// a-z counted as A-Z; 0 for null.
ZQL_EXPORT udint4 kx_hash_get_fold(const char *text);
// The same over len bytes (NULs included); 0 for null or a length of 0.
ZQL_EXPORT udint4 hash_get_fold_ex(const void *bytes, udint4 len);
// The cell of a fold in a table of n_cells cells; 0 when n_cells is 0.
udint4 hash_calc_cell_id(udint4 fold, udint4 n_cells);

// BKDR fold of at most the first 10,000 bytes: h = s[0], then
// h = h * 65599 + s[i] + i mod 131, bytes unsigned, 32-bit wrap; 0 for null
// or a length of 0.
#define UTL_HASH_BKDR_MAX_LEN 10000
ZQL_EXPORT udint4 utl_hash_get_bkdr_fold(const void *bytes, udint4 len);

// MurmurHash64A of len bytes with the 32-bit seed widened to 64 bits.
ZQL_EXPORT udint8 utl_murmurhash64a(const void *data, udint4 len, udint4 seed);

ZQL_C_END
