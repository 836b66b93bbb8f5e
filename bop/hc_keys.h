// Key batches and left-side buffering of hash operators. A key batch has one
// column per key, most of them attached to the column of the batch they come
// from; the buffering routines append a child's batches to one growing batch
// sized in blocks that fit the hash block size, keep a key batch that follows
// it block by block, and give back the value arrays of buffered columns that
// hold only nulls.
//
// The column append is bdta3_col_append, behind a setter so that a test can
// take it away: without an append the routines that append fail with
// HC_EC_NO_APPEND (none for the routines that return a batch). The
// single-row size of another batch module is reached through a seam until it
// is in the library: without a registered one it is the sum of
// ntype_get_bdta_len_low over the batch's column types.
#pragma once

#include "base/kx_base.h"
#include "bop/hc_node.h"

ZQL_C_BEGIN

#define HC_EC_NO_APPEND (-543)
#define HC_BLOCK_ROWS_CAP 65534u

typedef struct hash_buf_info {
  udint4 rows_per_blk;
  udint4 row_size;
  udint8 rows_used;
  udint8 max_rows;
  double blk_size;  // megabytes
} hash_buf_info;

// Appends n rows of src at dst row start; the all-not-null flag becomes the
// source's at start 0, else the AND of both. 0 or a negative code.
typedef sdint4 (*hc_col_append_fn)(rt_env *env, rt_memobj *memobj, bdta3_col *dst, bdta3_col *src,
                                   udint4 n, udint4 start);
typedef udint4 (*hc_row_size_fn)(const bdta3 *batch);
// Null leaves no append (HC_EC_NO_APPEND); hc_seam_set_col_append(&bdta3_col_append) puts
// the library's back.
void hc_seam_set_col_append(hc_col_append_fn fn);
// Null puts the default back.
void hc_seam_set_row_size(hc_row_size_fn fn);

// Key count, left (or right) list and key types; a kind without the two
// lists stores count 0 and leaves the rest.
ZQL_EXPORT void hc_get_key_info(const hc_node *node, udint2 *count, const hc_key_desc **keys,
                                const udint2 **types);
ZQL_EXPORT void hc_get_r_key_info(const hc_node *node, udint2 *count, const hc_key_desc **keys,
                                  const udint2 **types);

// The key batch of side 'L' or 'R' (kinds 199 and 252), or none.
ZQL_EXPORT bdta3 *hc_create_key(hc_node *node, char side);
ZQL_EXPORT void hc_right_key_reattach_right_child(hc_node *node, bdta3 *key_batch);
// Kind 199: a key batch over a batch holding the side child's columns then
// the computed keys.
ZQL_EXPORT bdta3 *hc_create_key_with_dhhj(hc_node *node, char side, bdta3 *batch);
ZQL_EXPORT void hc_right_key_reattach_right_child_with_bdta(hc_node *node, char side,
                                                            bdta3 *key_batch, bdta3 *batch);

// The output columns of one side, attached with selectors c * R entries
// into sel_area (c counting the columns attached).
ZQL_EXPORT void hc_bdta_reattach_right_child(hc_node *node, udint2 *sel_area);
ZQL_EXPORT void hc_bdta_reattach_right_child_with_rbdta(hc_node *node, udint2 *sel_area,
                                                        bdta3 *batch);
ZQL_EXPORT void hc_bdta_reattach_left_child(hc_node *node, udint2 *sel_area, bdta3 *batch);

// Block sizing for rows shaped like batch; flag caps a block at 65,534 rows.
ZQL_EXPORT void hc_hash_buf_info_init(const hc_node *node, const bdta3 *batch, hash_buf_info *info,
                                      sdint4 flag);
ZQL_EXPORT sdint4 hc_left_buf_is_full(const hash_buf_info *info, const bdta3 *batch);
ZQL_EXPORT sdint4 hc_blk_is_not_full(const hash_buf_info *info, const bdta3 *key_batch,
                                     const bdta3 *batch);
// Creates (buffered none) or extends the buffered batch with all rows of
// child; the buffered batch, or none.
ZQL_EXPORT bdta3 *hc_left_bdta_get(rt_env *session, rt_memobj *memobj, udint4 capacity,
                                   bdta3 *child, bdta3 *buffered);
// Creates or extends *key_batch for the node's current block: 0 or a
// negative code (pushed with "hc_create_blk_key").
ZQL_EXPORT sdint4 hc_create_blk_key(rt_memobj *memobj, hc_node *node, udint4 capacity, bdta3 *src,
                                    bdta3 **key_batch);
// Releases the value arrays of buffered columns without values (pool-kind
// memory objects only) and gives their bytes back to the hash-join budget.
ZQL_EXPORT sdint4 hc_free_null_coldata_if_necessary(rt_env *session, rt_memobj *memobj,
                                                    hash_buf_info *info, bdta3 *buffered);

// ---- the optimised path: rows keyed by two INTEGER columns added behind
// the child's columns ----
// keys and types receive {0, first}, {0, first + 1} and INTEGER, INTEGER.
// Returns 2.
ZQL_EXPORT sdint4 hc_get_key_info_for_opt(udint2 first, udint2 *count, hc_key_desc keys[2],
                                          udint2 types[2]);
// A batch with the child's columns attached and two INTEGER columns of
// capacity rows (all-not-null) behind them; none on failure.
ZQL_EXPORT bdta3 *hc_envelop_child_bdta_for_opt(rt_env *session, rt_memobj *memobj, bdta3 *child,
                                                udint4 capacity);
// Creates or extends the buffered batch with the child rows at positions
// (all rows, in order, when count is the child's row count) and, in the two
// added columns, first[row] and second[row] of each. None on failure.
ZQL_EXPORT bdta3 *hc_left_bdta_get_for_opt(rt_env *session, rt_memobj *memobj, udint4 capacity,
                                           bdta3 *child, bdta3 *buffered, const sdint4 *first,
                                           const sdint4 *second, const udint4 *positions,
                                           udint4 count);
// Kind 199: a two-column key batch over batch with the node's optimised keys
// (-503 when it cannot be made); an existing one only takes batch's row count.
ZQL_EXPORT sdint4 hc_create_blk_key_for_opt(rt_memobj *memobj, hc_node *node, udint4 capacity,
                                            bdta3 *batch, bdta3 **key_batch);

ZQL_C_END
