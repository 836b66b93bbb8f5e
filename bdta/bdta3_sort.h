// Sorting one key column of a batch: sort items, the heap sorts, the counting
// and radix sorts of numeric keys, the bucket sorts of numeric, date-time and
// string keys; the null splits, duplicate handling and HyperLogLog registers
// around them; the multi-key sort with null flags; group ends of sorted
// batches. Scratch areas are reserved in whole megabytes (byte size >> 20)
// against the sort budget of sort_buf.h before they are taken from the
// caller's memory object; a refusal makes a kernel decline, never fail the
// sort. Direction characters: 'A', 'a', 'L' ascending; 'D', 'd', 'l'
// descending.
#pragma once

#include <stdio.h>

#include "base/kx_base.h"
#include "bdta/bdta3.h"
#include "bdta/sort2_cmp.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"

ZQL_C_BEGIN

#define BDTA3_EC_NOT_UNIQUE (-6612)  // "Violate unique constraint"
#define BDTA3_EC_MODEL_NOT_UNIQUE \
  (-2369)  // "The cell corresponding to the dimensions is not unique in MODEL"

// One row to order, moved as a whole. cell is null for a row without a value.
typedef struct bdta3_sort_item {
  void *cell;
  udint4 row;
  udbyte row_state;  // only the sort with null flags fills and reads it
} bdta3_sort_item;

// 1 for a descending direction character (heap and bucket sorts' test).
static inline int bdta3_dir_is_desc(char d) { return (d & ~0x20) == 'D' || d == 'l'; }

// ---- one key column ----
// Counting sort (integers), radix sort (REAL, DOUBLE) or heap sort by type
// code, n and SORT_OPT_SIZE; the items always end sorted.
ZQL_EXPORT void bdta3_sort_col(rt_env *ctx, rt_memobj *mo, udint2 type, udint4 n,
                               bdta3_sort_item *items, bdta3_col *slot, sort2_cmp_fun cmp, char dir,
                               udint2 flags);
ZQL_EXPORT void bdta3_heap_sort_col(rt_env *ctx, udint4 n, bdta3_sort_item *items, bdta3_col *slot,
                                    sort2_cmp_fun cmp, char dir, udint2 flags);
ZQL_EXPORT void bdta3_heap_adjust(rt_env *ctx, sort2_cmp_fun cmp, char dir, udint2 flags,
                                  bdta3_sort_item *items, udint4 start, udint4 last);
// The k first items in order plus every further item equal to the k-th
// ('A': smallest; any other character: largest), in the last *out slots, the
// first in order at n - 1. k = 0 is taken as 1; k > n selects all n.
ZQL_EXPORT void bdta3_heap_part_sort_col(rt_env *ctx, udint4 n, udint4 k, bdta3_sort_item *items,
                                         void *unused, sort2_cmp_fun cmp, char dir, udint4 *out);

// 1 sorted, 0 declined (items unchanged). Cells: 32-bit for codes 5, 6, 7,
// 64-bit for 8.
ZQL_EXPORT sdint4 bdta3_count_sort_col_int(rt_env *ctx, rt_memobj *mo, udint2 type, udint4 n,
                                           bdta3_sort_item *items, char dir);
// min and max point at 64-bit values for type 8, else 32-bit.
ZQL_EXPORT sdint4 bdta3_count_sort_col_int_with_space(rt_env *ctx, rt_memobj *mo, udint2 type,
                                                      udint4 n, bdta3_sort_item *items, char dir,
                                                      bdta3_sort_item *scratch, udint4 *counts,
                                                      const void *min, const void *max);
ZQL_EXPORT sdint4 bdta3_count_sort_col_float(rt_env *ctx, rt_memobj *mo, udint2 type, udint4 n,
                                             bdta3_sort_item *items, char dir);
ZQL_EXPORT sdint4 bdta3_count_sort_col_double(rt_env *ctx, rt_memobj *mo, udint2 type, udint4 n,
                                              bdta3_sort_item *items, char dir);
// items[0, split) by magnitude descending, items[split, n) ascending.
ZQL_EXPORT sdint4 bdta3_count_sort_col_right_move_to_int_cmp(rt_env *ctx, rt_memobj *mo, udint4 n,
                                                             udint4 split, bdta3_sort_item *items,
                                                             sdint4 is32, const udint2 *fields,
                                                             udint4 n_passes);

// ---- bucket sorts ----
typedef struct bdta3_bucket_node {
  udint4 next;  // its own index ends the list
  udint4 item;
} bdta3_bucket_node;

typedef struct bdta3_sort_args {
  bdta3 *bdta;
  const udint2 *key_cols;
  void *user_data;
  sort2_cmp_fun cmp_fn;
  const char *dirs;
  udint2 cmp_flags;
  udint2 n_keys;
  udbyte fold_case;
  udbyte with_blank;
  udint4 ext_cap;
  bdta3_sort_item *ext_items;
  udint4 counts[257];
  udint4 tails[257];
  bdta3_bucket_node *nodes;
  bdta3_bucket_node *parent_nodes;
  udint4 head;
  udbyte *same_bits;  // bit k: output position k equals position k - 1
  udint4 bit_pos;
} bdta3_sort_args;

ZQL_EXPORT sdint4 bdta3_sort_need_bucket(rt_env *ctx, bdta3 *batch, const udint2 *key_col,
                                         udint4 n_rows, udint2 flags);
ZQL_EXPORT sdint4 bdta3_sort_args_init(bdta3_sort_args *args, bdta3 *batch, const udint2 *key_cols,
                                       void *data, sort2_cmp_fun cmp, const char *dirs,
                                       udint2 flags, udint2 n_keys);
// 0: rows_out holds the items' rows in order; -503: no usable order (the
// caller then uses bdta3_sort_col). args->same_bits, when made, is the
// caller's to release with ((n + 7) / 8) >> 20 MB of the budget.
ZQL_EXPORT sdint4 bdta3_bucket_sort_col(rt_env *ctx, rt_memobj *mo, bdta3_sort_args *args, udint4 n,
                                        bdta3_sort_item *items, udint4 distinct, udint4 *rows_out,
                                        sdint4 logical);
ZQL_EXPORT sdint4 bdta3_bucket_sort_varchar(rt_env *ctx, rt_memobj *mo, bdta3_sort_args *args,
                                            udint4 *count, bdta3_sort_item *items, udint4 *rows_out,
                                            udint2 level);

// ---- null splits, duplicates, registers ----
// NULL rows (state 0) first, in reverse input order; with special on, empty
// strings (len 0, no blanks) beside them; the caller zeroes *n_special.
ZQL_EXPORT void bdta3_split_null(bdta3_sort_item *items, bdta3_col *slot, const udint4 *rows,
                                 udint4 n, udint4 *n_null, udint4 *n_special, sdint4 special,
                                 sdint4 logical);
ZQL_EXPORT void bdta3_split_null_null_last(bdta3_sort_item *items, bdta3_col *slot,
                                           const udint4 *rows, udint4 n, udint4 *n_null,
                                           udint4 *n_special, sdint4 special, sdint4 logical);
ZQL_EXPORT void bdta3_split_null_with_null_flag(bdta3_sort_item *items, bdta3_coldata *cd,
                                                const udint4 *rows, udint4 n, udint4 *n_null);
ZQL_EXPORT sdint4 bdta3_has_special_null_flag(bdta3 *batch);
ZQL_EXPORT sdint4 bdta3_cell_move(rt_env *ctx, rt_memobj *mo, udint4 n, bdta3_sort_item *items,
                                  void *spare1, udint4 *rows, void *spare2, udint4 end,
                                  udint4 start);
ZQL_EXPORT sdint4 bdta3_last_col_distinct_process(rt_env *ctx, rt_memobj *mo, udint4 *rows,
                                                  void *spare1, udint4 n, udint4 first,
                                                  void *spare2, bdta3_sort_item *items,
                                                  void *spare3, sort2_cmp_fun cmp, udint4 distinct,
                                                  udint4 *n_rows, sdint4 earlier_null,
                                                  udint2 flags);
ZQL_EXPORT sdint4 bdta3_last_col_distinct_process_null_last(
    rt_env *ctx, rt_memobj *mo, udint4 *rows, void *spare1, void *spare2, udint4 n_null,
    udint4 n_values, bdta3_sort_item *items, void *spare3, sort2_cmp_fun cmp, udint4 distinct,
    udint4 *n_rows, sdint4 earlier_null, udint2 flags);
// The host's statistics state the feed reads (its layout is the host's; it
// hands the feed this view of it).
#define BDTA3_HLL_REGS 256
#define BDTA3_STAT_NODE_KIND 73
typedef struct bdta3_stat_ctx {
  udbyte state;       // 2: collecting
  udbyte **reg_sets;  // register sets by column number
  sdint4 regs_used;
  sdint8 rows_seen;
} bdta3_stat_ctx;
typedef struct bdta3_stat_session {
  sdint4 stat_mode;  // 2: gathering
  udint2 reg_no;     // register set of the column being sorted
  sdint4 node_kind;  // kind of the current execution node
  bdta3_stat_ctx *stat;
} bdta3_stat_session;
ZQL_EXPORT sdint4 bdta3_calc_stat_hll_register_if_necessary(rt_env *ctx, bdta3_stat_session *st,
                                                            bdta3_col *slot, bdta3 *batch,
                                                            udint2 type);
ZQL_EXPORT sdint4 bdta3_calc_stat_hll_register_low(void *spare1, void *spare2, udbyte *regs,
                                                   bdta3_col *slot, udint2 type, udint4 n);

// ---- multi-key sort with null flags ----
ZQL_EXPORT sdint4 bdta3_sort_for_hp(rt_env *ctx, rt_memobj *mo, bdta3 *batch, udint4 n,
                                    udint4 *rows, udint2 n_keys, const udint2 *keys,
                                    const char *dirs, void *pass, const sort2_cmp_fun *cmps,
                                    udint4 *out_n);
ZQL_EXPORT void bdta3_heap_sort_col_with_null_flag(rt_env *ctx, udint4 n, bdta3_sort_item *items,
                                                   sort2_cmp_fun cmp, char dir);

// ---- sort on several keys ----
// rows: the position array (room entries); on return its first *out entries
// hold the rows in order. Directions as above; nulls (one byte a key, 1:
// the NULL rows follow the values) chooses the nullex driver. colls: 0x100
// case-sensitive, 0x200 case-insensitive, else GLOBAL_STR_CASE_SENSITIVE.
// Modes: 0 sort, 1 unique check (-6612), 2 distinct, 3 MODEL check (-2369).
// Sort flags: 1 row selectors, 2 the bucket sort (bdta3_sort_low only).
// The session's parameter record (ini_host_sess::ini_rec) gives SORT_FLAG,
// ORDER_BY_NULLS_FLAG and COMPATIBLE_MODE, and turns on statistics.
#define BDTA3_EC_NESTED (-3528)  // "Too many nested levels"
ZQL_EXPORT sdint4 bdta3_sort(rt_env *ctx, rt_memobj *mo, bdta3 *batch, udint4 n, udint4 *rows,
                             udint4 room, udint2 k, const udint2 *keys, const char *dirs,
                             const char *nulls, const udint2 *colls, udint4 mode,
                             const sort2_cmp_fun *cmps, udint4 *out, udint4 exclude_two);
ZQL_EXPORT sdint4 bdta3_sort_with_selector(rt_env *ctx, rt_memobj *mo, bdta3 *batch, udint4 n,
                                           udint4 *rows, udint4 room, udint2 k, const udint2 *keys,
                                           const char *dirs, const char *nulls, udint4 mode,
                                           const sort2_cmp_fun *cmps, udint4 *out);
sdint4 bdta3_sort_low(rt_env *ctx, rt_memobj *mo, bdta3 *batch, udint4 n, udint4 *rows, udint4 room,
                      sdint4 all_null, sdint4 has_null, udint2 k, const udint2 *keys,
                      const char *dirs, const udint2 *colls, udint4 mode, const sort2_cmp_fun *cmps,
                      udint4 *out, udint4 sflags);
sdint4 bdta3_sort_low_nullex(rt_env *ctx, rt_memobj *mo, bdta3 *batch, udint4 n, udint4 *rows,
                             udint4 room, sdint4 all_null, sdint4 has_null, udint2 k,
                             const udint2 *keys, const char *dirs, const char *nulls,
                             const udint2 *colls, udint4 mode, const sort2_cmp_fun *cmps,
                             udint4 *out, udint4 sflags);
sdint4 bdta3_sort_next_key(rt_env *ctx, rt_memobj *mo, bdta3 *batch, bdta3_sort_item *items,
                           udint4 n_items, sort2_cmp_fun cmp, udint4 *count, udint4 n_null,
                           udint4 mode, const char *dirs, const udint2 *colls, sdint4 all_null,
                           sdint4 has_null, udint2 k, const udint2 *keys, const sort2_cmp_fun *cmps,
                           udint4 *rows, udint4 room, udint4 sflags);
sdint4 bdta3_sort_next_key_nullex(rt_env *ctx, rt_memobj *mo, bdta3 *batch, bdta3_sort_item *items,
                                  udint4 n_items, sort2_cmp_fun cmp, udint4 *count, udint4 n_null,
                                  udint4 mode, const char *dirs, const char *nulls,
                                  const udint2 *colls, sdint4 all_null, sdint4 has_null, udint2 k,
                                  const udint2 *keys, const sort2_cmp_fun *cmps, udint4 *rows,
                                  udint4 room, udint4 sflags);
sdint4 bdta3_sort_next_key_with_same_flag(rt_env *ctx, rt_memobj *mo, bdta3 *batch,
                                          bdta3_sort_item *items, udint4 n_items, sort2_cmp_fun cmp,
                                          udint4 *count, udint4 n_null, udint4 mode,
                                          const char *dirs, const udint2 *colls, sdint4 all_null,
                                          sdint4 has_null, udint2 k, const udint2 *keys,
                                          const sort2_cmp_fun *cmps, udint4 *rows, udint4 room,
                                          const udbyte *bits, udint4 sflags);
sdint4 bdta3_sort_next_key_nullex_with_same_flag(rt_env *ctx, rt_memobj *mo, bdta3 *batch,
                                                 bdta3_sort_item *items, udint4 n_items,
                                                 sort2_cmp_fun cmp, udint4 *count, udint4 n_null,
                                                 udint4 mode, const char *dirs, const char *nulls,
                                                 const udint2 *colls, sdint4 all_null,
                                                 sdint4 has_null, udint2 k, const udint2 *keys,
                                                 const sort2_cmp_fun *cmps, udint4 *rows,
                                                 udint4 room, const udbyte *bits, udint4 sflags);
// Bit v of bits: value v equals value v - 1.
sdint4 bdta3_last_col_distinct_process_with_same_flag(rt_env *ctx, rt_memobj *mo, udint4 *rows,
                                                      udint4 room, udint4 n_rows, udint4 n_null,
                                                      udint4 n_values, udint4 mode, udint4 *out,
                                                      sdint4 has_null, const udbyte *bits);
sdint4 bdta3_last_col_distinct_process_null_last_with_same_flag(
    rt_env *ctx, rt_memobj *mo, udint4 *rows, udint4 room, udint4 n_rows, udint4 n_null,
    udint4 n_values, udint4 mode, udint4 *out, sdint4 has_null, const udbyte *bits);
// The host's statistics state of a session (null: none gathered).
typedef bdta3_stat_session *(*bdta3_stat_session_fn)(rt_env *ctx, void *ini_rec);
ZQL_EXPORT void bdta3_sort_set_stat_source(bdta3_stat_session_fn fn);

// ---- group ends ----
// Group end lists hold u32 last positions; the entry points replace the last
// with BDTA3_GROUP_END.
#define BDTA3_GROUP_END 0xFFFFFFFFu
#define BDTA3_GROUP_FAST_MAX 10000
ZQL_EXPORT sdint4 bdta3_col_gen_group(rt_env *ctx, bdta3_col *slot, sort2_equ_fun equ, udint4 start,
                                      udint4 end, udint4 *ends, udint4 *n_ends);
ZQL_EXPORT sdint4 bdta3_gen_group_low_fast(rt_env *ctx, bdta3 *batch, const sort2_equ_fun *equs,
                                           udint4 start, udint4 end, const udint2 *keys,
                                           udint2 n_keys, udint4 *ends, udint4 *n_ends);
ZQL_EXPORT sdint4 bdta3_gen_group_low_normal(rt_env *ctx, bdta3 *batch, const sort2_equ_fun *equs,
                                             udint4 start, udint4 end, const udint2 *keys,
                                             udint2 n_keys, udint4 *ends, udint4 *n_ends);
ZQL_EXPORT sdint4 bdta3_gen_group_fast(rt_env *ctx, bdta3 *batch, const sort2_equ_fun *equs,
                                       const udint2 *keys, udint2 n_keys, udint4 *ends,
                                       udint4 *n_ends);
ZQL_EXPORT sdint4 bdta3_gen_group(rt_env *ctx, bdta3 *batch, const sort2_equ_fun *equs,
                                  const udint2 *keys, udint2 n_keys, udint4 start, udint4 *ends,
                                  udint4 *n_ends, sdint4 mode);

// ---- row compares (-1, 0, 1; zero keys 0) ----
// Without flags every comparator gets 0. has_null starts at 0 and is set
// when a key was decided equal because values were missing.
ZQL_EXPORT sdint4 bdta3_row_cmp_with_key_all_not_null(rt_env *ctx, bdta3 *A, udint4 a,
                                                      const udint2 *ka, bdta3 *B, udint4 b,
                                                      const udint2 *kb, udint2 n,
                                                      const sort2_cmp_fun *cmps, void *spare,
                                                      const udint2 *flags);
ZQL_EXPORT sdint4 bdta3_row_cmp_with_key_and_null_flag_ret(rt_env *ctx, bdta3 *A, udint4 a,
                                                           const udint2 *ka, bdta3 *B, udint4 b,
                                                           const udint2 *kb, udint2 n,
                                                           const sort2_cmp_fun *cmps,
                                                           sdint4 *has_null, const udint2 *flags);
ZQL_EXPORT sdint4 bdta3_row_cmp_with_key(rt_env *ctx, bdta3 *A, udint4 a, const udint2 *ka,
                                         bdta3 *B, udint4 b, const udint2 *kb, udint2 n,
                                         const sort2_cmp_fun *cmps, const udint2 *flags);
ZQL_EXPORT sdint4 bdta3_row_cmp_with_key_and_null_is_equ(rt_env *ctx, bdta3 *A, udint4 a,
                                                         const udint2 *ka, bdta3 *B, udint4 b,
                                                         const udint2 *kb, udint2 n,
                                                         const sort2_cmp_fun *cmps,
                                                         sdint4 *has_null);
// dirs: direction characters held in 32-bit codes; 'L' / 'l' mean NULLs last.
ZQL_EXPORT sdint4 bdta3_row_cmp_with_key_and_adflag(rt_env *ctx, bdta3 *A, udint4 a,
                                                    const udint2 *ka, bdta3 *B, udint4 b,
                                                    const udint2 *kb, const sdint4 *dirs, udint2 n,
                                                    const sort2_cmp_fun *cmps);
ZQL_EXPORT sdint4 bdta3_row_cmp_with_key_and_nulls_flag(rt_env *ctx, bdta3 *A, udint4 a,
                                                        const udint2 *ka, bdta3 *B, udint4 b,
                                                        const udint2 *kb, udint2 n,
                                                        const char *dirs, const char *nulls_last,
                                                        const sort2_cmp_fun *cmps);
// State 2 after every value; both in state 2: equal at the first key, and at
// a later key equal on that key, the next key deciding.
ZQL_EXPORT sdint4 bdta3_row_cmp_with_key_and_null_flag_ret_ex(rt_env *ctx, bdta3 *A, udint4 a,
                                                              const udint2 *ka, bdta3 *B, udint4 b,
                                                              const udint2 *kb, udint2 n,
                                                              const sort2_cmp_fun *cmps,
                                                              sdint4 *has_null);
ZQL_EXPORT sdint4 bdta3_row_cmp_with_key_ex(rt_env *ctx, bdta3 *A, udint4 a, const udint2 *ka,
                                            bdta3 *B, udint4 b, const udint2 *kb, udint2 n,
                                            const sort2_cmp_fun *cmps);
ZQL_EXPORT sdint4 bdta3_row_cmp_for_hj_key_null_equ(rt_env *ctx, bdta3 *A, udint4 a, bdta3 *B,
                                                    udint4 b, const sort2_cmp_fun *cmps,
                                                    const sdint2 *null_equ, sdint4 *has_null,
                                                    const udint2 *flags);
ZQL_EXPORT sdint4 bdta3_row_cmp_with_key_for_hj_key_null_equ(
    rt_env *ctx, bdta3 *A, udint4 a, const udint2 *ka, bdta3 *B, udint4 b, const udint2 *kb,
    udint2 n, const sort2_cmp_fun *cmps, const sdint2 *null_equ, sdint4 *has_null);
ZQL_EXPORT sdint4 bdta3_row_cmp_with_null_flag_ret(rt_env *ctx, bdta3 *A, udint4 a, bdta3 *B,
                                                   udint4 b, const sort2_cmp_fun *cmps,
                                                   sdint4 *has_null, const udint2 *flags);
ZQL_EXPORT sdint4 bdta3_row_cmp(rt_env *ctx, bdta3 *A, udint4 a, bdta3 *B, udint4 b,
                                const sort2_cmp_fun *cmps, const udint2 *flags);
// Comparators and flags indexed by column.
ZQL_EXPORT sdint4 bdta3_row_cmp_with_null_flag_ret_extend_key(
    rt_env *ctx, udint2 n, bdta3 *A, udint4 a, bdta3 *B, udint4 b, const udint2 *cols,
    const sort2_cmp_fun *cmps, sdint4 *has_null, const udint2 *flags);
ZQL_EXPORT sdint4 bdta3_row_cmp_extend_key(rt_env *ctx, udint2 n, bdta3 *A, udint4 a, bdta3 *B,
                                           udint4 b, const udint2 *cols, const sort2_cmp_fun *cmps,
                                           const udint2 *flags);
// 1 when neighbouring rows are in order (no value lowest).
ZQL_EXPORT sdint4 bdta3_cmp_with_key_and_null_flag_ret_with_asc_flag(rt_env *ctx, bdta3 *b,
                                                                     const udint2 *keys, udint2 n,
                                                                     const sort2_cmp_fun *cmps,
                                                                     const char *dirs);
// 1 when strictly in order; 0 with *dup 1 at the first pair equal on all keys.
ZQL_EXPORT sdint4 bdta3_cmp_with_key_and_null_flag_ret_with_asc_flag_ex(
    rt_env *ctx, bdta3 *b, const udint2 *keys, udint2 n, const sort2_cmp_fun *cmps,
    const char *dirs, sdint4 *dup);
ZQL_EXPORT sdint4 bdta3_row_cmp_with_dop_data_arr_with_asc_flag(
    rt_env *ctx, rt_memobj *mo, bdta3 *b, udint4 row, const sdint2 *keys, udint2 n,
    dop_data *const *values, sdint4 (*const *cmps)(rt_env *, const void *, const void *, udint2),
    const char *dirs);
ZQL_EXPORT sdint4 bdta3_row_is_equ_with_key(rt_env *ctx, bdta3 *A, udint4 a, bdta3 *B, udint4 b,
                                            udint2 n, const udint2 *ka, const udint2 *kb,
                                            sdint4 nulls_equal);
ZQL_EXPORT void *bdta3_get_data_arr_by_type(bdta3_col *slot, udint2 type);

// ---- printing ----
// bdta3_print_single_row writes at most BDTA3_PRINT_COL_MAX bytes per column
// (the widest is "%f" of -DBL_MAX, 317), a '|' between columns, then "\n"
// and a NUL: BDTA3_PRINT_ROW_SIZE(n_cols) bytes always suffice. It answers
// the length without the newline.
#define BDTA3_PRINT_COL_MAX 320
#define BDTA3_PRINT_ROW_SIZE(n_cols) ((size_t)(n_cols) * (BDTA3_PRINT_COL_MAX + 1) + 2)
ZQL_EXPORT sdint4 bdta3_print_single_row(rt_env *ctx, char *buf, bdta3 *batch, udint4 row);
ZQL_EXPORT sdint4 bdta3_print_ex(FILE *f, bdta3 *batch, sdint4 base);
ZQL_EXPORT sdint4 bdta3_print(FILE *f, bdta3 *batch);
// The value's text and a blank; the state is not looked at.
ZQL_EXPORT sdint4 dop_data_print(FILE *f, udint2 type, const dop_data *v);

ZQL_C_END
