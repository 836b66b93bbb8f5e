// Keys: the index columns of one row in the order of a description's key
// list, each a typed value with the comparator of its type and direction,
// then the hidden INTEGER (has_int_slot 1) and always the rowid, so that
// keys of two rows never compare equal. A key is one block: the record,
// the two entry arrays, the str_kind bytes (rounded to 8) and the cells.
#pragma once

#include "base/kx_base.h"
#include "bdta/dta_cmp_val.h"
#include "rec/tuple4.h"

ZQL_C_BEGIN

typedef struct tuple4_key_col {
  dop_data *value;  // null until set
  dta_cmp_fun cmp;  // null: never compared
} tuple4_key_col;

typedef struct tuple4_key {
  udbyte own_data;     // 1: every value of cols lives in the block
  udbyte not_exact;    // the last comparison was equal only up to trailing blanks
  udbyte has_int_col;  // the hidden INTEGER is there
  udint2 n_cols;       // n_key_flds + has_int_col + 1
  udbyte *str_kind;    // 0 no string, 1 string of at most 48 bytes, 2 longer
  tuple4_key_col *cols;
  tuple4_key_col *tmp_cols;  // same shape and comparators, values of its own
  udint4 user_word;          // the host's
} tuple4_key;

// The not-null string and binary comparisons in comparator form: 2 when
// either value is NULL.
sdint4 tuple4_key_nstr_cmp(rt_env *s, const void *l, const void *r, udint2 flags);
sdint4 tuple4_key_nstr_cmp_with_blank(rt_env *s, const void *l, const void *r, udint2 flags);
sdint4 tuple4_key_nbin_cmp(rt_env *s, const void *l, const void *r, udint2 flags);

// The entry's comparator by type code, order character and flags, its value
// on cell (a string cell made an empty string). Codes that are no key type
// leave the entry untouched.
void tuple4_key_data_and_func_asgn_low(udint2 code, char order, tuple4_key_col *entry,
                                       dop_data *cell, sdint4 not_null, sdint4 real_rowid);
void tuple4_key_data_and_func_asgn(const ntype *t, char order, tuple4_key_col *entry,
                                   dop_data *cell, sdint4 real_rowid);
void tuple4_key_data_and_func_asgn_not_null(const ntype *t, char order, tuple4_key_col *entry,
                                            dop_data *cell, sdint4 real_rowid);
// Only the comparator; the value null (BLOB and row version: both null).
void tuple4_key_func_asgn_low(const ntype *t, char order, tuple4_key_col *entry, sdint4 not_null,
                              sdint4 real_rowid);

// A key with values, every state 0; null when memory is short.
ZQL_EXPORT tuple4_key *tuple4_key_space_create_with_flinfo(rt_env *env, rt_memobj *memobj,
                                                           const rec_desc *desc, const char *file,
                                                           sdint4 line);
// A key whose key-column values are pointed into a tuple (own_data 0).
tuple4_key *tuple4_key_space_without_data_create(rt_env *env, rt_memobj *memobj,
                                                 const rec_desc *desc);
// Keys of the seek operator: str_kind only when the low byte of with_kinds
// is set; not-null comparators for the first n_not_null columns when the
// description's key_not_null says so.
tuple4_key *tuple4_key_space_create_for_csek2(rt_env *env, rt_memobj *memobj, const rec_desc *desc,
                                              udint4 n_not_null, udint4 with_kinds);
// While blank padding is on, comparators by the plan's types (54: the
// column's own type); otherwise tuple4_key_space_create_for_csek2.
tuple4_key *tuple4_key_space_create_for_csek2_ex(rt_env *env, rt_memobj *memobj,
                                                 const rec_desc *desc, const udint2 *plan_types,
                                                 sdint4 all_first, udint4 with_kinds);
// The key record, two entries a column and twice key_data_len (the str_kind
// bytes not counted); *has_long_str 1 when a key string is over 48 bytes.
udint4 tuple4_key_space_calc(const rec_desc *desc, sdint4 *has_long_str);

// A key from one typed-value pointer per key column, the rowid (0, 0,
// rowno). Null when memory is short (the block given back, nothing pushed).
ZQL_EXPORT tuple4_key *tuple4_key_create(rt_env *env, rt_memobj *memobj, const rec_desc *desc,
                                         sdint8 rowno, const char *file, sdint4 line, ...);
tuple4_key *tuple4_key_create_with_kxrd(rt_env *env, rt_memobj *memobj, const rec_desc *desc,
                                        const kxrd *rowid, ...);
// Key columns 0 .. count - 1 from values (count at most n_key_flds).
tuple4_key *tuple4_key_create2(rt_env *env, rt_memobj *memobj, const rec_desc *desc, sdint8 rowno,
                               dop_data *const *values, udint2 count);

void tuple4_key_clear_data(rt_env *env, rt_memobj *memobj, tuple4_key *key, const rec_desc *desc);
// Strings cleared and the block released; a null description: nothing.
ZQL_EXPORT void tuple4_key_free(rt_env *env, rt_memobj *memobj, tuple4_key *key,
                                const rec_desc *desc);
void tuple4_key_free_no_desc(rt_env *env, rt_memobj *memobj, tuple4_key *key);
// Heap data of long strings only; the key stays for the next row.
void tuple4_key_free_ex(rt_env *env, rt_memobj *memobj, tuple4_key *key, const rec_desc *desc);
void tuple4_key_free_ex_no_desc(rt_env *env, rt_memobj *memobj, tuple4_key *key);
// Statistics keys: the host's cells and cols array, then the block.
sdint4 tuple4_key_free_for_stat(rt_env *env, rt_memobj *memobj, tuple4_key *key,
                                const rec_desc *desc);
// Fits every key value to its column's type: 0 or the first failing code
// (pushed, "tuple4_key_adjust_fbi").
ZQL_EXPORT sdint4 tuple4_key_adjust_fbi(rt_env *env, rt_memobj *memobj, tuple4_key *key,
                                        const rec_desc *desc);

sdint4 tuple4_key_is_null(const tuple4_key *key);
sdint4 tuple4_key_has_null_or_maxmin(const tuple4_key *key);
sdint4 tuple4_key_has_nstr_type(const rec_desc *desc);
void tuple4_key_print_simple(const tuple4_key *key, const rec_desc *desc);

ZQL_C_END
