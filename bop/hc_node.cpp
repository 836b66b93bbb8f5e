// The kinds each routine accepts and what it reads of the node by side.
#include "bop/hc_node.h"

hc_bf_hooks global_hc_bf_hook;

namespace {

// The kinds each routine accepts, in the order of hc_routine.
const udint2 k_child_fold[] = {199, 221, 223, 227, 228, 229, 230,
                               251, 252, 266, 268, 271, 299, 701};
const udint2 k_null_flag[] = {199, 221, 223, 227, 228, 229, 230, 252, 266, 268, 271, 299};
const udint2 k_fnv1a[] = {199, 221, 223, 227, 228, 229, 230, 268, 271, 299};
const udint2 k_bf[] = {199, 227};
const udint2 k_key_info[] = {199, 221, 223, 227, 228, 229, 230, 252, 268};
const udint2 k_create_key[] = {199, 252};
const udint2 k_dhhj[] = {199};

struct Accepts {
  const udint2 *kinds;
  udint4 n;
};
#define HC_KINDS(a) \
  { a, sizeof a / sizeof a[0] }
const Accepts k_accepts[HC_RT_N] = {
    HC_KINDS(k_child_fold), HC_KINDS(k_null_flag),  HC_KINDS(k_fnv1a), HC_KINDS(k_bf),
    HC_KINDS(k_key_info),   HC_KINDS(k_create_key), HC_KINDS(k_dhhj),
};
#undef HC_KINDS

// Kinds with one key list for both sides.
bool one_list(udint2 kind) {
  return kind == 251 || kind == 266 || kind == 271 || kind == 299 || kind == 701;
}

inline bool is_left(char side) { return side == 'L' || side == 'l'; }

}  // namespace

extern "C" sdint4 hc_node_accepts(sdint4 routine, udint2 kind) {
  if (routine < 0 || routine >= HC_RT_N) return 0;
  for (udint4 i = 0; i < k_accepts[routine].n; i++)
    if (k_accepts[routine].kinds[i] == kind) return 1;
  return 0;
}

extern "C" sdint4 hc_node_resolve(const hc_node *node, sdint4 routine, char side,
                                  hc_node_pick *pick) {
  if (!hc_node_accepts(routine, node->kind)) return HC_EC_KIND;
  const hc_hash_desc *d = node->desc;
  const udint2 kind = node->kind;
  const bool left = is_left(side);
  pick->folds = routine == HC_RT_CHILD_FNV1A && kind == 199 ? d->fnv1a_folds : d->folds;

  if (routine == HC_RT_KEY_INFO) {  // the left list; the block that is buffered
    pick->keys = d->left_keys;
    if (kind != 252)
      pick->batch = node->left;
    else
      pick->batch = d->alt_switch != 0 ? node->alt_right : node->right;
    return 0;
  }
  if (routine == HC_RT_CREATE_KEY || routine == HC_RT_CREATE_KEY_DHHJ) {
    // Only 'L' and 'R' are meant; another letter takes the right side's
    // batch with the list of the other side.
    bool right = side == 'R' || side == 'r';
    if (kind == 199) {
      pick->keys = right ? d->right_keys : d->left_keys;
      pick->batch = left ? node->left : node->right;
    } else {  // 252
      pick->keys = left || !right ? d->right_keys : d->left_keys;
      pick->batch = left ? node->own : node->right;
    }
    return 0;
  }
  if (routine == HC_RT_CHILD_FOLD_BF) {  // the left list for either side
    pick->keys = d->left_keys;
    pick->batch = left ? node->left : node->right;
    return 0;
  }
  if (one_list(kind)) {
    pick->keys = d->left_keys;
    pick->batch = left ? node->left : node->right;
  } else if (kind == 230) {  // sides swapped
    pick->keys = left ? d->right_keys : d->left_keys;
    pick->batch = left ? node->right : node->left;
  } else if (kind == 252) {
    pick->keys = left ? d->right_keys : d->left_keys;
    if (left)
      pick->batch = node->own;
    else if (d->alt_switch != 0 && routine != HC_RT_CHILD_FOLD_NULL_FLAG)
      pick->batch = node->alt_right;
    else
      pick->batch = node->right;
  } else {
    pick->keys = left ? d->left_keys : d->right_keys;
    pick->batch = left ? node->left : node->right;
  }
  return 0;
}
