// Key hashing of batches: one 32-bit hash per row from all key columns, by
// calling a batch fold per key column and combining per row. The bare-batch
// routines take the batch and folds from the caller; the child routines take
// them from a hash operator node (bop/hc_node.h) and its side. A second and
// later key is folded into a scratch array that lives in the call frame up to
// HC_SCRATCH_ROWS rows and comes from the memory object (tag "pub/hc") for
// larger batches.
//
// A fold's negative code stops a routine; the hash array is then partly
// combined and must not be used. The child routines push it with their own
// name. The routines lock nothing but the bloom filters' guards.
#pragma once

#include "base/kx_base.h"
#include "bop/hc_node.h"
#include "knl/mem_heap.h"

ZQL_C_BEGIN

#define HC_SCRATCH_ROWS 1000
#define HC_NULL_FLAG_ROWS 10000  // the size hosts give the null-flag array
#define HC_FNV_NULL 0xFFFFE8F3u  // null fold of the fixed-width FNV-1a folds

// Classic combination: h = h * 16777619 XOR c. keys names the key columns
// (none: columns 0 .. n_keys - 1 with folds[j] for column j). *err: 0, a
// fold's code, or -503 when the scratch array cannot be had (nothing
// hashed). Returns hashes.
ZQL_EXPORT udint4 *hc_batch_calc_fold(rt_env *session, rt_memobj *memobj, bdta3 *batch,
                                      udint2 n_keys, const udint2 *keys, const bfd_fold_fun *folds,
                                      udint4 *hashes, sdint4 *err);
// XOR combination: h = h XOR c XOR k for the key at list position k.
ZQL_EXPORT udint4 *hc_batch_calc_fold_xor(rt_env *session, rt_memobj *memobj, bdta3 *batch,
                                          udint2 n_keys, const udint2 *keys,
                                          const bfd_fold_fun *folds, udint4 *hashes, sdint4 *err);

// 0 or more on success; -503 (not pushed) without scratch; a fold's code
// (pushed); HC_EC_KIND (pushed) for a kind the routine does not accept.
ZQL_EXPORT sdint4 hc_batch_calc_child_fold(hc_node *node, udint4 *hashes, char side);
// And the per-column hashes of the key columns that carry active bloom
// filters into those filters, each add under the filter's guard.
ZQL_EXPORT sdint4 hc_batch_calc_child_fold_and_bf(hc_node *node, udint4 *hashes, char side);
// And flags[i] = 1 (with *has_null = 1) for the positions whose key holds a
// null. n_flags is the size of flags; a batch of more rows is refused with
// -543 (pushed). Without flags it is hc_batch_calc_child_fold.
ZQL_EXPORT sdint4 hc_batch_calc_child_fold_and_mark_key_null_flag(hc_node *node, udint4 *hashes,
                                                                  char side, sdint4 *has_null,
                                                                  udbyte *flags, udint4 n_flags);
// Four FNV-1a byte steps per later key; with positions (and count) given,
// lists the positions of the rows that can match (a null key only matches
// where the key's null-equal flag is set).
ZQL_EXPORT sdint4 hc_batch_calc_child_fnv1a_fold(hc_node *node, udint4 *hashes, char side,
                                                 udint4 *positions, udint4 *count);
// Positions whose hash is still 0 and whose state byte is 0 take their own
// position as hash (position 0 stays 0).
ZQL_EXPORT void hc_batch_calc_child_fold_for_null_random_opt(const udint2 *sel,
                                                             const bdta3_coldata *cd,
                                                             udint4 *hashes, udint4 n);
// Positions i < n whose states[sel ? sel[i] : i] is not 0, ascending.
ZQL_EXPORT void hc_set_all_not_null_selector(udint4 n, const udbyte *states, const udint2 *sel,
                                             udint4 *positions, udint4 *count);
ZQL_EXPORT void hc_set_all_selector(udint4 n, udint4 *positions, udint4 *count);
// *copy = a copy of the flags from the heap, *any = 1 when one is set; 0, or
// -503 (outputs none and 0). No flags or count 0: none, 0 and 0.
ZQL_EXPORT sdint4 hc_set_key_null_equ_flag(rt_env *session, mem_heap *heap, const udint2 *flags,
                                           udint2 count, udint2 **copy, sdint2 *any);

ZQL_C_END
