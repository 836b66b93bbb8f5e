// Key batches, output re-attachment, block sizing and left-side buffering.
#include "bop/hc_keys.h"

#include "bdta/bdta3_fill.h"
#include "bdta/bdta3_scatter.h"
#include "bop/hc_budget.h"
#include "dta/ntype.h"

namespace {

sdint4 no_append(rt_env *, rt_memobj *, bdta3_col *, bdta3_col *, udint4, udint4) {
  return HC_EC_NO_APPEND;
}

// Adds one length per column type, so the result is the size of a single row whatever n_rows is,
// and 0 for a batch without columns.
udint4 sum_row_size(const bdta3 *batch) {
  udint4 s = 0;
  for (udint2 c = 0; c < batch->n_cols; c++) s += (udint4)ntype_get_bdta_len_low(batch->types[c]);
  return s;
}

// Neither pointer becomes null, because the setters swap null for a function, so callers call
// through them without a test.
hc_col_append_fn g_append = &bdta3_col_append;
hc_row_size_fn g_row_size = &sum_row_size;

constexpr udint8 MiB = 1048576u;

// Source 0 keys are attached with the batch column's own selector, computed keys to
// node->key_batch with none. With computed_too false the computed columns of key are not touched,
// so key must already have them attached.
void attach_keys(hc_node *node, bdta3 *key, const hc_key_desc *keys, udint2 n, bdta3 *batch,
                 bool computed_too) {
  for (udint2 i = 0; i < n; i++) {
    const hc_key_desc &d = keys[i];
    if (d.source == 0) {
      bdta3_col *src = &batch->cols[d.column];
      bdta3_col_attach(key, i, src, src->row_sel);
    } else if (computed_too) {
      bdta3_col_attach(key, i, &node->key_batch->cols[d.column], nullptr);
    }
  }
}

// Keys over a batch of the child's columns followed by the computed keys.
void attach_dhhj(const hc_node *node, char side, bdta3 *key, bdta3 *batch) {
  // A letter other than R or r means the left side here.
  bool right = side == 'R' || side == 'r';
  const hc_key_desc *keys = right ? node->desc->right_keys : node->desc->left_keys;
  udint2 b = (right ? node->right : node->left)->n_cols;
  udint2 m = 0;
  for (udint2 i = 0; i < node->desc->n_keys; i++) {
    // A computed key ignores its own column number and takes the next column behind the child's.
    // With 5 child columns and sources 0, 1, 0, 1, keys 1 and 3 take columns 5 and 6, so the batch
    // must hold the computed keys in key order.
    bdta3_col *src = &batch->cols[keys[i].source == 0 ? keys[i].column : b + m++];
    bdta3_col_attach(key, i, src, src->row_sel);
  }
}

// The letter is compared exactly, so out_sides must hold upper case. With sides "LRLR", letter R
// and batch_rows 1000, output columns 1 and 3 get selectors at sel_area + 0 and + 1000, so the
// area needs batch_rows entries per matching column, not per output column.
void reattach_out(hc_node *node, udint2 *sel_area, bdta3 *src, char letter) {
  const hc_hash_desc *d = node->desc;
  udint4 c = 0;
  for (udint2 i = 0; i < d->n_out; i++) {
    if (d->out_sides[i] != letter) continue;
    bdta3_col_attach(node->out, i, &src->cols[d->out_cols[i]],
                     sel_area + (size_t)c * node->env->batch_rows);
    c++;
  }
}

}  // namespace

extern "C" {

void hc_seam_set_col_append(hc_col_append_fn fn) { g_append = fn ? fn : &no_append; }
void hc_seam_set_row_size(hc_row_size_fn fn) { g_row_size = fn ? fn : &sum_row_size; }

void hc_get_key_info(const hc_node *node, udint2 *count, const hc_key_desc **keys,
                     const udint2 **types) {
  if (!hc_node_accepts(HC_RT_KEY_INFO, node->kind)) {
    *count = 0;
    return;
  }
  *count = node->desc->n_keys;
  *keys = node->desc->left_keys;
  *types = node->desc->key_types;
}

// Both getters hand out the same key_types, so key i has one type on both sides.
void hc_get_r_key_info(const hc_node *node, udint2 *count, const hc_key_desc **keys,
                       const udint2 **types) {
  if (!hc_node_accepts(HC_RT_KEY_INFO, node->kind)) {
    *count = 0;
    return;
  }
  *count = node->desc->n_keys;
  *keys = node->desc->right_keys;
  *types = node->desc->key_types;
}

bdta3 *hc_create_key(hc_node *node, char side) {
  hc_node_pick pk;
  rt_env *env = node->env->session;
  if (hc_node_resolve(node, HC_RT_CREATE_KEY, side, &pk) < 0) {
    kxerr_stk_push(env, HC_EC_KIND, "hc_create_key", KXERR_TYPE_DEFAULT);
    return nullptr;
  }
  const hc_hash_desc *d = node->desc;
  bdta3 *key = bdta3_create(env, node->env->memobj, d->n_keys, d->key_types);
  if (key == nullptr) return nullptr;
  // A new key batch has nothing attached yet, so the computed keys are attached too, unlike in the
  // reattach routine below.
  attach_keys(node, key, pk.keys, d->n_keys, pk.batch, true);
  return key;
}

void hc_right_key_reattach_right_child(hc_node *node, bdta3 *key_batch) {
  // A refused kind returns silently here, whereas hc_create_key pushes HC_EC_KIND.
  if (!hc_node_accepts(HC_RT_CREATE_KEY, node->kind)) return;
  attach_keys(node, key_batch, node->desc->right_keys, node->desc->n_keys, node->right, false);
}

bdta3 *hc_create_key_with_dhhj(hc_node *node, char side, bdta3 *batch) {
  rt_env *env = node->env->session;
  if (!hc_node_accepts(HC_RT_CREATE_KEY_DHHJ, node->kind)) {
    kxerr_stk_push(env, HC_EC_KIND, "hc_create_key_with_dhhj", KXERR_TYPE_DEFAULT);
    return nullptr;
  }
  bdta3 *key = bdta3_create(env, node->env->memobj, node->desc->n_keys, node->desc->key_types);
  if (key == nullptr) return nullptr;
  attach_dhhj(node, side, key, batch);
  return key;
}

// Moves every key, the computed ones included, since in this layout they live in the passed batch
// too. The side letter picks the list, so this also serves the left side.
void hc_right_key_reattach_right_child_with_bdta(hc_node *node, char side, bdta3 *key_batch,
                                                 bdta3 *batch) {
  if (!hc_node_accepts(HC_RT_CREATE_KEY_DHHJ, node->kind)) return;
  attach_dhhj(node, side, key_batch, batch);
}

// This and the next two routines differ only in batch and letter. Each touches just the output
// columns of its own side, so reattaching one side leaves the other side's columns as they were.
void hc_bdta_reattach_right_child(hc_node *node, udint2 *sel_area) {
  reattach_out(node, sel_area, node->right, 'R');
}

void hc_bdta_reattach_right_child_with_rbdta(hc_node *node, udint2 *sel_area, bdta3 *batch) {
  reattach_out(node, sel_area, batch, 'R');
}

void hc_bdta_reattach_left_child(hc_node *node, udint2 *sel_area, bdta3 *batch) {
  reattach_out(node, sel_area, batch, 'L');
}

void hc_hash_buf_info_init(const hc_node *node, const bdta3 *batch, hash_buf_info *info,
                           sdint4 flag) {
  // The getter leaves keys and types unset for a refused kind; the count of 0 then keeps the loop
  // below from reading them.
  udint2 n = 0;
  const hc_key_desc *keys = nullptr;
  const udint2 *types = nullptr;
  hc_get_key_info(node, &n, &keys, &types);
  // Only computed keys add to the row size, because keys with source 0 are columns of the batch
  // and already counted. The fixed 48 also keeps the divisor above zero when the batch row size is
  // 0.
  udint4 s = g_row_size(batch) + 48;
  for (udint2 i = 0; i < n; i++)
    if (keys[i].source != 0) s += (udint4)ntype_get_bdta_len_low(types[i]);
  const udint4 r = node->env->batch_rows, a = node->env->blk_mb, m = node->env->buf_mb;
  // Rows that fit in one block: 1 MB with rows of 100 bytes gives 1048576 / 100 = 10485.
  udint4 b = (udint4)((udint8)a * MiB / s);
  double blk;
  if (b < r) {
    // A block must take at least one full batch, so it outgrows the configured size: 1 MB,
    // 2000-byte rows and batches of 1000 give 524 rows, raised to 1000, and a block of about 1.91
    // MB.
    b = r;
    blk = (double)s * r / (double)MiB;
    if (a > blk) blk = a;
  } else {
    // Rounded up to whole batches only for up to about ten batches and only
    // past the half. A batch row count of 0 has no batches to round to.
    if (r != 0) {
      udint4 q = b / r;
      // With 10485 rows and batches of 4000 the quotient is 2.62, so b becomes 12000; with batches
      // of 3000 it is 3.495 and b stays 10485.
      if (q <= 9 && (double)b / r - q > 0.5) b = (q + 1) * r;
    }
    // Kind 252 is capped whatever the flag says, and is the one kind that reports the real size
    // even when it is below the configured one. At 10 MB and 100-byte rows, 104857 rows are cut to
    // 65534, or 6.25 MB: kind 252 stores 6.25, the others 10.
    if (flag != 0 || node->kind == 252) {
      if (b > HC_BLOCK_ROWS_CAP) b = HC_BLOCK_ROWS_CAP;
      blk = (double)s * b / (double)MiB;
      if (node->kind != 252 && a > blk) blk = a;
    } else {
      blk = (double)s * b / (double)MiB;
      if (a > blk) blk = a;
    }
  }
  info->rows_per_blk = b;
  info->row_size = s;
  info->blk_size = blk;
  // No routine here advances rows_used, so the caller has to keep it current for
  // hc_left_buf_is_full.
  info->rows_used = 0;
  udint8 max = (udint8)m * MiB / s;
  // The buffer holds at least one block, even when the configured buffer is smaller than that.
  info->max_rows = max > b ? max : b;
}

// Tells whether this batch would overflow the buffer, not whether the buffer is used up: with 3
// rows left, a batch of 3 gives 0 and one of 4 gives 1. The subtraction is unsigned, so rows_used
// must not exceed max_rows.
sdint4 hc_left_buf_is_full(const hash_buf_info *info, const bdta3 *batch) {
  return info->max_rows - info->rows_used < (udint8)batch->n_rows ? 1 : 0;
}

// Here 1 means the whole batch still fits, the reverse sense of hc_left_buf_is_full. The key batch
// must exist and hold no more than rows_per_blk rows, or the unsigned difference wraps.
sdint4 hc_blk_is_not_full(const hash_buf_info *info, const bdta3 *key_batch, const bdta3 *batch) {
  return (udint4)(info->rows_per_blk - key_batch->n_rows) >= batch->n_rows ? 1 : 0;
}

bdta3 *hc_left_bdta_get(rt_env *session, rt_memobj *memobj, udint4 capacity, bdta3 *child,
                        bdta3 *buffered) {
  if (buffered == nullptr) {
    bdta3 *b = bdta3_create(session, memobj, child->n_cols, child->types);
    if (b == nullptr) return nullptr;
    for (udint2 c = 0; c < child->n_cols; c++) {
      bdta3_col &col = b->cols[c];
      col.all_not_null = child->cols[c].all_not_null;
      // Marks the column as owning its storage; hc_free_null_coldata_if_necessary passes over
      // columns that are attached or have a selector.
      col.attached = 0;
      col.row_sel = nullptr;
      if (bdta3_col_data_create_low(session, memobj, &col, child->types[c], capacity) < 0 ||
          g_append(session, memobj, &col, &child->cols[c], child->n_rows, 0) < 0)
        return nullptr;
    }
    b->n_rows = child->n_rows;
    return b;
  }
  for (udint2 c = 0; c < child->n_cols; c++) {
    bdta3_col &col = buffered->cols[c];
    // One child batch with nulls clears the flag for the rest of the buffer's life.
    col.all_not_null = col.all_not_null && child->cols[c].all_not_null ? 1 : 0;
    if (g_append(session, memobj, &col, &child->cols[c], child->n_rows, buffered->n_rows) < 0)
      return nullptr;
  }
  // Raised only after the last column, because each append takes the old count as its start row.
  // On a failure the count is unchanged and null is returned, so the caller must keep its own
  // pointer to the buffered batch.
  buffered->n_rows += child->n_rows;
  return buffered;
}

sdint4 hc_create_blk_key(rt_memobj *memobj, hc_node *node, udint4 capacity, bdta3 *src,
                         bdta3 **key_batch) {
  static const char name[] = "hc_create_blk_key";
  rt_env *env = node->env->session;
  auto fail = [&](sdint4 rc) {
    kxerr_stk_push(env, rc, name, KXERR_TYPE_DEFAULT);
    return rc;
  };
  hc_node_pick pk;
  // For this routine the resolver ignores the side: it gives the left list and the block being
  // buffered, which for kind 252 is a right-side batch.
  if (hc_node_resolve(node, HC_RT_KEY_INFO, 'L', &pk) < 0) return fail(HC_EC_KIND);
  const hc_hash_desc *d = node->desc;
  const bdta3 *block = pk.batch;
  bdta3 *kb = *key_batch;
  if (kb != nullptr) {
    for (udint2 i = 0; i < d->n_keys; i++) {
      // Source 0 keys were attached to src when the key batch was made, so only computed keys are
      // copied, and src is not read on this path.
      if (pk.keys[i].source == 0) continue;
      sdint4 rc = g_append(env, memobj, &kb->cols[i], &node->key_batch->cols[pk.keys[i].column],
                           block->n_rows, kb->n_rows);
      if (rc < 0) return fail(rc);
    }
    kb->n_rows += block->n_rows;
    return 0;
  }
  kb = bdta3_create(env, memobj, d->n_keys, d->key_types);
  if (kb == nullptr) return fail(HC_EC_OUT_OF_MEMORY);
  for (udint2 i = 0; i < d->n_keys; i++) {
    const hc_key_desc &k = pk.keys[i];
    if (k.source == 0) {
      bdta3_col *s = &src->cols[k.column];
      bdta3_col_attach(kb, i, s, s->row_sel);
      continue;
    }
    // Computed keys get storage of their own, so capacity must cover the blocks appended by later
    // calls as well as this one.
    sdint4 rc = bdta3_col_data_create_low(env, memobj, &kb->cols[i], d->key_types[i], capacity);
    if (rc < 0) return fail(rc);
    rc = g_append(env, memobj, &kb->cols[i], &node->key_batch->cols[k.column], block->n_rows, 0);
    if (rc < 0) return fail(rc);
  }
  // The caller's pointer is set only once every key is in place; after a failure it is still null
  // and the next call starts over.
  kb->n_rows = block->n_rows;
  *key_batch = kb;
  return 0;
}

sdint4 hc_free_null_coldata_if_necessary(rt_env *session, rt_memobj *memobj, hash_buf_info *info,
                                         bdta3 *buffered) {
  if (buffered == nullptr || memobj == nullptr || memobj->kind != RT_MEMOBJ_POOL ||
      buffered->n_rows == 0 || buffered->n_cols == 0)
    return 0;
  udint8 freed = 0;
  const udint4 rows = buffered->n_rows;
  for (udint2 c = 0; c < buffered->n_cols; c++) {
    bdta3_col &col = buffered->cols[c];
    // Only storage the column owns may be released, and a column flagged all-not-null needs no
    // scan.
    if (col.all_not_null || col.attached || col.row_sel || col.coldata == nullptr) continue;
    udint2 type = buffered->types[c];
    // The range test comes first because type indexes the flag array.
    bool nstr = type < NTYPE_N_CODES && ntype_represent_nstr_flag_arr[type] != 0;
    bool keep = false;
    for (udint4 r = 0; r < rows && !keep; r++) {
      udbyte st = col.coldata->states[r];
      // State 1 keeps the values for any type, state 2 only for types with the nstr flag. The scan
      // stops at the first such row.
      keep = st == 1 || (nstr && st == 2);
    }
    if (keep) continue;
    if (col.coldata->values && memobj->backing && memobj->free)
      rt_memobj_release(session, memobj, col.coldata->values);
    // The states array stays, so the rows can still be told as null without their values.
    col.coldata->values = nullptr;
    freed += (udint8)rows * (nstr ? 48u : (udint4)ntype_get_mem_len_low(type));
  }
  if (freed != 0) {
    hc_free_global_hj_buf(0, (double)freed / (double)MiB);
    // The freed bytes become room for more rows: 48000 bytes at a row size of 100 raise max_rows
    // by 480.
    if (info->row_size != 0) info->max_rows += freed / info->row_size;
  }
  return 0;
}

// Pass the child's column count as first to match the batches built below, whose added columns sit
// at n and n + 1.
sdint4 hc_get_key_info_for_opt(udint2 first, udint2 *count, hc_key_desc keys[2], udint2 types[2]) {
  keys[0] = hc_key_desc{0, first};
  keys[1] = hc_key_desc{0, (udint2)(first + 1)};
  types[0] = types[1] = NTYPE_INT;
  *count = 2;
  return 2;
}

bdta3 *hc_envelop_child_bdta_for_opt(rt_env *session, rt_memobj *memobj, bdta3 *child,
                                     udint4 capacity) {
  const udint2 n = child->n_cols;
  auto *types = static_cast<udint2 *>(
      rt_memobj_alloc(session, memobj, ((size_t)n + 2) * sizeof(udint2), "pub/hc", __LINE__));
  if (types == nullptr) return nullptr;
  for (udint2 c = 0; c < n; c++) types[c] = child->types[c];
  types[n] = types[n + 1] = NTYPE_INT;
  bdta3 *b = bdta3_create(session, memobj, (udint2)(n + 2), types);
  // The type list is only scratch for the create call, so it is released before the result is
  // tested and no exit leaks it.
  rt_memobj_release(session, memobj, types);
  if (b == nullptr) return nullptr;
  for (udint2 c = 0; c < n; c++) bdta3_col_attach(b, c, &child->cols[c], child->cols[c].row_sel);
  for (udint2 c = n; c < n + 2; c++) {
    if (bdta3_col_data_create_low(session, memobj, &b->cols[c], NTYPE_INT, capacity) < 0)
      return nullptr;
    // The flag is set before any value exists: the caller must fill both columns for all n_rows
    // rows, and capacity must be at least the child's row count.
    b->cols[c].all_not_null = 1;
  }
  b->n_rows = child->n_rows;
  return b;
}

bdta3 *hc_left_bdta_get_for_opt(rt_env *session, rt_memobj *memobj, udint4 capacity, bdta3 *child,
                                bdta3 *buffered, const sdint4 *first, const sdint4 *second,
                                const udint4 *positions, udint4 count) {
  const udint2 n = child->n_cols;
  // With equal counts positions is never read, so it need not be given, but a full set in another
  // order would be taken in row order.
  const bool all = count == child->n_rows;
  bdta3 *b = buffered;
  if (b == nullptr) {
    auto *types = static_cast<udint2 *>(
        rt_memobj_alloc(session, memobj, ((size_t)n + 2) * sizeof(udint2), "pub/hc", __LINE__));
    if (types == nullptr) return nullptr;
    for (udint2 c = 0; c < n; c++) types[c] = child->types[c];
    types[n] = types[n + 1] = NTYPE_INT;
    b = bdta3_create(session, memobj, (udint2)(n + 2), types);
    rt_memobj_release(session, memobj, types);
    if (b == nullptr) return nullptr;
    for (udint2 c = 0; c < n + 2; c++) {
      bdta3_col &col = b->cols[c];
      col.all_not_null = col.attached = 0;
      col.row_sel = nullptr;
      if (bdta3_col_data_create_low(session, memobj, &col, b->types[c], capacity) < 0)
        return nullptr;
    }
    b->n_rows = 0;
  }
  const udint4 u = b->n_rows;
  for (udint2 c = 0; c < n; c++) {
    bdta3_col &col = b->cols[c];
    // For the first rows there is no earlier flag to combine with; the 0 set at creation must not
    // be ANDed in, or the flag could never become 1.
    if (u != 0) col.all_not_null = col.all_not_null && child->cols[c].all_not_null ? 1 : 0;
    sdint4 rc = all ? g_append(session, memobj, &col, &child->cols[c], count, u)
                    : bdta3_col_scatter_append(session, memobj, &col, u, &child->cols[c], positions,
                                               count, child->types[c]);
    if (rc < 0) return nullptr;
  }
  const sdint4 *vals[2] = {first, second};
  for (udint2 j = 0; j < 2; j++) {
    bdta3_col &col = b->cols[n + j];
    auto *v = static_cast<sdint4 *>(col.coldata->values);
    // Checked in 64 bits before the direct writes below, which have no bound of their own. The
    // child columns are already appended by then, but n_rows still excludes those rows.
    if ((udint8)u + count > col.coldata->capacity) return nullptr;
    for (udint4 k = 0; k < count; k++) {
      col.coldata->states[u + k] = 1;
      // With 10 rows buffered and positions {1, 3}, rows 10 and 11 receive first[1] and first[3],
      // in step with the child columns scattered above.
      v[u + k] = vals[j][all ? k : positions[k]];
    }
    col.all_not_null = 1;
  }
  b->n_rows = u + count;
  return b;
}

sdint4 hc_create_blk_key_for_opt(rt_memobj *memobj, hc_node *node, udint4 capacity, bdta3 *batch,
                                 bdta3 **key_batch) {
  (void)capacity;
  // The columns stay attached to the batch of the first call, so later calls must pass that same
  // growing batch. Neither the kind nor the keys are looked at again.
  if (*key_batch != nullptr) {
    (*key_batch)->n_rows = batch->n_rows;
    return 0;
  }
  if (!hc_node_accepts(HC_RT_CREATE_KEY_DHHJ, node->kind)) {
    kxerr_stk_push(node->env->session, HC_EC_KIND, "hc_create_blk_key_for_opt", KXERR_TYPE_DEFAULT);
    return HC_EC_KIND;
  }
  bdta3 *kb = bdta3_create(node->env->session, memobj, 2, node->opt_types);
  if (kb == nullptr) return HC_EC_OUT_OF_MEMORY;
  for (udint2 i = 0; i < 2; i++) {
    // Keys filled by hc_get_key_info_for_opt have source 0, so both are attached and no storage of
    // capacity rows is needed.
    if (node->opt_keys[i].source != 0) continue;
    bdta3_col *s = &batch->cols[node->opt_keys[i].column];
    bdta3_col_attach(kb, i, s, s->row_sel);
  }
  kb->n_rows = batch->n_rows;
  *key_batch = kb;
  return 0;
}

}  // extern "C"
