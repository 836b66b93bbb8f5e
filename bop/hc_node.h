// The view of a host's hash operator node that the key-hashing and
// key-batch routines read. The host fills these records (and keeps the
// child batch pointers on the children's current batches); the routines only
// read them, and write batches into the output and key batch slots.
//
// Which key list and which batch a routine takes depends on the node's kind
// and the side ('l' counts as 'L'); hc_node_resolve holds that table. A
// routine called with a kind it does not accept has nothing to read: it
// refuses with HC_EC_KIND pushed with its name (the routines that return a
// batch return none, the key getters a key count of 0).
#pragma once

#include "base/kx_base.h"
#include "bdta/bdta3.h"
#include "bop/bfd.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"
#include "os/os_sync.h"

ZQL_C_BEGIN

// A kind the routine does not accept ("Internal error occurred during
// execution").
#define HC_EC_KIND (-543)
#define HC_EC_OUT_OF_MEMORY (-503)

// One key: source 0 is a column of the batch being hashed or keyed, non-zero
// a column of the node's key batch.
typedef struct hc_key_desc {
  udint2 source;
  udint2 column;
} hc_key_desc;

// A key column whose hashes feed the bloom filter the host finds by id1/id2.
typedef struct hc_bf_desc {
  udint2 column;
  udint4 id1;
  udint4 id2;
} hc_bf_desc;

typedef struct hc_node_env {
  rt_env *session;
  rt_memobj *memobj;  // key batches and scratch arrays
  udint4 batch_rows;  // R: rows of a full batch
  udint4 buf_mb;      // M: hash buffer
  udint4 blk_mb;      // A: hash block
} hc_node_env;

typedef struct hc_hash_desc {
  udint2 n_keys;
  const udint2 *key_types;
  const hc_key_desc *left_keys;   // the one list of kinds 251, 266, 271, 299, 701
  const hc_key_desc *right_keys;  // unused by those kinds
  const bfd_fold_fun *folds;
  const bfd_fold_fun *fnv1a_folds;  // kind 199
  const udint2 *null_equ;           // kinds 199, 221, 223, 230, 268; else none
  sdint4 n_bf;                      // kinds 199 and 227
  const hc_bf_desc *bfs;
  udint4 options;     // kind 251: bit 13 null-random
  udint4 alt_switch;  // kind 252: hash the alternate right batch
  udint2 n_out;       // output columns: source column and side letter
  const udint2 *out_cols;
  const char *out_sides;
} hc_hash_desc;

typedef struct hc_node {
  udint2 kind;
  hc_node_env *env;
  hc_hash_desc *desc;
  bdta3 *out;                   // output batch
  bdta3 *key_batch;             // computed key columns
  bdta3 *left;                  // the left child's current batch
  bdta3 *right;                 // the right child's current batch
  bdta3 *own;                   // kind 252: its left-side batch
  bdta3 *alt_right;             // kind 252: used when alt_switch is set
  const hc_key_desc *opt_keys;  // kind 199: two entries
  const udint2 *opt_types;
} hc_node;

#define HC_OPT_NULL_RANDOM (1u << 13)

// The routines that read the view, for the table of kinds they accept.
enum hc_routine {
  HC_RT_CHILD_FOLD = 0,        // hc_batch_calc_child_fold
  HC_RT_CHILD_FOLD_NULL_FLAG,  // hc_batch_calc_child_fold_and_mark_key_null_flag
  HC_RT_CHILD_FNV1A,           // hc_batch_calc_child_fnv1a_fold
  HC_RT_CHILD_FOLD_BF,         // hc_batch_calc_child_fold_and_bf
  HC_RT_KEY_INFO,              // hc_get_key_info, hc_get_r_key_info, hc_create_blk_key,
                               // hc_hash_buf_info_init
  HC_RT_CREATE_KEY,            // hc_create_key, hc_right_key_reattach_right_child
  HC_RT_CREATE_KEY_DHHJ,       // hc_create_key_with_dhhj, ..._with_bdta, hc_create_blk_key_for_opt
  HC_RT_N
};

// 1 when the routine accepts the kind.
sdint4 hc_node_accepts(sdint4 routine, udint2 kind);

// What a routine reads for a side: the key list, the batch and the fold list.
typedef struct hc_node_pick {
  const hc_key_desc *keys;
  bdta3 *batch;
  const bfd_fold_fun *folds;
} hc_node_pick;

// Fills pick for the routine and side: 0, or HC_EC_KIND (not pushed) for a
// kind the routine does not accept.
sdint4 hc_node_resolve(const hc_node *node, sdint4 routine, char side, hc_node_pick *pick);

// The bloom filters of the host, found by the node environment and two ids.
typedef struct hc_bf {
  void *handle;
  sdint4 active;  // 0: takes no hashes now
  os_mutex2 guard;
} hc_bf;

// The host's bloom-filter services. An empty find slot means no filter.
typedef struct hc_bf_hooks {
  hc_bf *(*find)(hc_node_env *env, udint4 id1, udint4 id2);
  void (*add)(void *handle, udint4 hash);
  void (*done)(hc_bf *bf, udint8 start_tick);
  void (*time)(hc_bf *bf, sdint8 usec);
} hc_bf_hooks;

ZQL_EXPORT extern hc_bf_hooks global_hc_bf_hook;

ZQL_C_END
