// Key comparison: keys with keys, a key with its tmp key, a key with the
// key columns of a stored record image (read one at a time, only as far as
// needed), and partition-key values with a bound row of a batch.
//
// Results: negative, 0 or positive (a not-null string comparison's 2 is
// returned like any difference). Key marks: a first value in state 5 sorts
// first even against 5; state 6 on the first side or 5 on the second gives
// 1, state 6 on the second -1. Key-to-key comparisons clear the session's
// trailing-blank flag (0x400) and both keys' not_exact at the start; when
// they end equal with the flag set, the flag is cleared and both keys get
// not_exact 1.
#pragma once

#include "base/kx_base.h"
#include "bdta/bdta3.h"
#include "bdta/tuple4_key.h"

ZQL_C_BEGIN

#define TUPLE4_EC_NO_PARTITION (-2731)  // "NOT find partition to operate"

ZQL_EXPORT sdint4 tuple4_key_cmp(rt_env *env, tuple4_key *k1, tuple4_key *k2);
// The comparators of k2 while blank padding is on.
sdint4 tuple4_key_cmp_ex(rt_env *env, tuple4_key *k1, tuple4_key *k2);
sdint4 tuple4_key_cmp_without_rowid(rt_env *env, tuple4_key *k1, tuple4_key *k2);
sdint4 tuple4_key_cmp_without_rowid_ex(rt_env *env, tuple4_key *k1, tuple4_key *k2);
sdint4 tuple4_prefix_key_cmp(rt_env *env, tuple4_key *k1, tuple4_key *k2, udint2 n);
// cols against tmp_cols.
sdint4 tuple4_key_cmp_tmp_key(rt_env *env, tuple4_key *key);
sdint4 tuple4_key_cmp_tmp_key_without_rowid(rt_env *env, tuple4_key *key);
// No state tests; every column must have a comparator.
ZQL_EXPORT sdint4 tuple4_key_cmp_tmp_key_fast(rt_env *env, tuple4_key *key);
// Columns start .. end - 1: a NULL first value passes the column; a NULL
// second value gives 1 unless kinds (when given) says 2 for the column.
sdint4 tuple4_n_key_cmp(rt_env *env, tuple4_key *k1, tuple4_key *k2, udint2 start, udint2 end,
                        const udbyte *kinds);
// Columns 0 .. count - 1 but skip: NULLs pass the column; a difference
// after a NULL gives -1 with *col unchanged, else *col is the column.
sdint4 tuple4_n_key_cmp_ex(rt_env *env, tuple4_key *k1, tuple4_key *k2, udint2 count, sdint4 skip,
                           sdint4 *col);
// All columns but the last; *n_equal the leading equal columns minus one.
sdint4 tuple4_key_cmp_for_stat(rt_env *env, tuple4_key *k1, tuple4_key *k2, sdint4 *n_equal);
// 1 when equal and k1's not_exact is 0.
sdint4 tuple4_key_full_same(rt_env *env, tuple4_key *k1, tuple4_key *k2);
// Compares and puts both not_exact bytes and the flag back; always 1.
sdint4 tuple4_key_cmp_for_assert(rt_env *env, tuple4_key *k1, tuple4_key *k2);

// The field-read step: column col of the image (memo: the last located
// variable column, {0xFFFE, 0, 0} for none) decoded into v; pos is what
// slot 9 is told of a LOB. 0 or the code, pushed as
// "tuple4_key_fill_one_fld_from_nrec" and then under caller.
sdint4 tuple4_key_fill_one_fld_from_nrec(rt_env *env, rt_memobj *memobj, const rec_desc *desc,
                                         const udbyte *rec, udint2 col, sdint4 pos, dop_data *v,
                                         udint2 *memo, const char *caller);
// The key against the key columns start .. of the image, then (no_hidden
// not 1) the hidden INTEGER (slot 18) and the rowid from the trailer.
// *result the outcome (3 until decided), *col the deciding key column
// (n_key_flds for the hidden ones); 0 or the field-read step's code.
ZQL_EXPORT sdint4 tuple4_key_cmp_rec_with_prefix(rt_env *env, rt_memobj *memobj, const udbyte *rec,
                                                 const rec_desc *desc, tuple4_key *key,
                                                 udint2 start, sdint4 no_hidden, sdint4 *result,
                                                 udint2 *col);
// The same without NULL and mark tests.
sdint4 tuple4_key_cmp_rec_with_prefix_fast(rt_env *env, rt_memobj *memobj, const udbyte *rec,
                                           const rec_desc *desc, tuple4_key *key, udint2 start,
                                           sdint4 no_hidden, sdint4 *result, udint2 *col);
sdint4 tuple4_key_cmp_with_rec(rt_env *env, rt_memobj *memobj, const udbyte *rec,
                               const rec_desc *desc, tuple4_key *key, sdint4 *result);

// The partition-key values against bound row *row of bounds (columns: the
// bound values, the partition number, the row kind). *result is always
// written. 0, -2731 for a row the batch does not have (an empty batch) or
// from tuple4_cmp_with_bdta_low, -6105 for a bound column of a type that
// cannot be compared (nothing pushed).
ZQL_EXPORT sdint4 tuple4_cmp_with_bdta(rt_env *env, dop_data *const *values, bdta3 *bounds,
                                       udint4 *row, sdint4 *result, sdint4 *found, sdint4 mode,
                                       sdint4 list_mode, sdint4 end_mark);
sdint4 tuple4_cmp_with_bdta_low(sdint4 *found, udint4 *row, sdint4 position, sdint4 mode);

ZQL_C_END
