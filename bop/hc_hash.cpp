// Key hashing of batches: bare batches, child batches of a node, bloom
// filters, null flags, null-random spreading and match lists.
#include "bop/hc_hash.h"

#include <cstring>

#include "os/os_time.h"

// Turns the key columns of a batch into one 32-bit hash per row. Each routine folds the first key
// straight into the caller's hash array, folds every later key into a scratch array and combines
// the two row by row, so the order of the keys matters to the loops. The child routines first
// resolve a node and a side into a batch, its keys and its folds, and some do extra work on a
// column's own hashes: spreading nulls, feeding bloom filters, flagging null keys or listing rows
// that can match. That work has to come before the column is combined, while its raw hash is still
// visible.
#define HC_FL "pub/hc", __LINE__

namespace {

// A scratch array: in the frame up to HC_SCRATCH_ROWS entries, else from
// the memory object, given back when the object can release single blocks.
template <class T>
class Scratch {
 public:
  Scratch(rt_env *env, rt_memobj *mo, udint4 n, bool needed) : env_(env), mo_(mo) {
    // The pointer then stays null, so a null from get() means failure only where the array was
    // needed.
    if (!needed) return;
    // 1000 rows still use the frame; 1001 go to the memory object.
    if (n <= HC_SCRATCH_ROWS) {
      p_ = frame_;
      return;
    }
    p_ = static_cast<T *>(rt_memobj_alloc(env, mo, (size_t)n * sizeof(T), HC_FL));
    // Only a block that was really obtained is released; the frame array must not be handed to the
    // memory object.
    heap_ = p_ != nullptr;
  }
  ~Scratch() {
    if (heap_) rt_memobj_release(env_, mo_, p_);
  }
  // A copy would point into the other object's frame or release its block a second time.
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  T *get() const { return p_; }

 private:
  rt_env *env_;
  rt_memobj *mo_;
  T *p_ = nullptr;
  bool heap_ = false;
  T frame_[HC_SCRATCH_ROWS];
};

// The 32-bit FNV prime, used by both the classic and the FNV-1a combination.
constexpr udint4 P = 16777619u;

// The combination passes run once per further key over the whole batch; the
// 32-bit multiply vectorises only from AVX2 on (no pmulld before SSE4.1), so
// each is built for AVX2 as well and picked by a flag read at start-up (not
// by a loader resolver, which runs before a sanitizer's runtime is ready).
template <int kForm>
inline void classic_loop(udint4 *__restrict h, const udint4 *__restrict c, udint4 n) {
  // The multiply binds tighter than the XOR and wraps modulo 2^32. With h = 1 and c = 2 the result
  // is 16777619 XOR 2 = 16777617. The two arrays must not overlap, as __restrict promises.
  for (udint4 i = 0; i < n; i++) h[i] = h[i] * P ^ c[i];
}

inline void combine_xor(udint4 *__restrict h, const udint4 *__restrict c, udint4 n, udint4 k) {
  // The key's list position is mixed in, so two equal column hashes give k instead of cancelling
  // to 0: 5 XOR 5 XOR 1 is 1.
  for (udint4 i = 0; i < n; i++) h[i] = h[i] ^ c[i] ^ k;
}

// The body does not use kForm; it gives the AVX2 wrapper and the plain path separate
// instantiations, so the two do not share one compiled function.
template <int kForm>
inline void fnv_loop(udint4 *__restrict h, const udint4 *__restrict c, udint4 n) {
  for (udint4 i = 0; i < n; i++) {
    udint4 x = h[i], v = c[i];
    // The four bytes of the column hash go in from lowest to highest, which keeps the result
    // independent of the machine's byte order.
    x = (x ^ (v & 0xFF)) * P;
    x = (x ^ ((v >> 8) & 0xFF)) * P;
    x = (x ^ ((v >> 16) & 0xFF)) * P;
    x = (x ^ (v >> 24)) * P;
    h[i] = x;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Until this initialiser has run the flag reads false, which selects the plain loop. Both loops
// compute the same integers, so hashes made either way can be compared.
const bool k_avx2 = __builtin_cpu_supports("avx2");

__attribute__((noinline, target("avx2"))) void combine_classic_avx2(udint4 *__restrict h,
                                                                    const udint4 *__restrict c,
                                                                    udint4 n) {
  classic_loop<1>(h, c, n);
}
__attribute__((noinline, target("avx2"))) void combine_fnv_avx2(udint4 *__restrict h,
                                                                const udint4 *__restrict c,
                                                                udint4 n) {
  fnv_loop<1>(h, c, n);
}
#endif

void combine_classic(udint4 *__restrict h, const udint4 *__restrict c, udint4 n) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (k_avx2) return combine_classic_avx2(h, c, n);
#endif
  classic_loop<0>(h, c, n);
}

void combine_fnv(udint4 *__restrict h, const udint4 *__restrict c, udint4 n) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (k_avx2) return combine_fnv_avx2(h, c, n);
#endif
  fnv_loop<0>(h, c, n);
}

inline udbyte state_of(const bdta3_col *col, udint4 i) {
  // Position i counts within the batch, while states are indexed by stored row: with row_sel {4,
  // 7}, position 1 reads states[7].
  udint4 row = col->row_sel ? col->row_sel[i] : i;
  return col->coldata->states[row];
}

// The slot of key k: the node's key batch for a computed key.
inline bdta3_col *key_slot(const hc_node *node, bdta3 *batch, const hc_key_desc &d) {
  // Callers fold either slot with the row count of the resolved batch, so a computed key must
  // already be filled in for those positions.
  return d.source != 0 ? &node->key_batch->cols[d.column] : &batch->cols[d.column];
}

udint4 *bare(rt_env *env, rt_memobj *mo, bdta3 *batch, udint2 n_keys, const udint2 *keys,
             const bfd_fold_fun *folds, udint4 *hashes, sdint4 *err, bool xor_form) {
  *err = 0;
  const udint4 r = batch->n_rows;
  // A single key needs no scratch, since it is folded directly into hashes.
  Scratch<udint4> scratch(env, mo, r, n_keys >= 2);
  if (n_keys >= 2 && scratch.get() == nullptr) {
    *err = HC_EC_OUT_OF_MEMORY;
    return hashes;
  }
  // Without keys the hash array is left as the caller passed it, with *err at 0.
  if (n_keys == 0) return hashes;
  // Folds follow the list position, not the column number: with keys {3, 1}, folds[0] handles
  // column 3 and folds[1] column 1.
  auto col = [&](udint2 k) { return &batch->cols[keys ? keys[k] : k]; };
  sdint4 c = folds[0](env, col(0), r, hashes);
  if (c < 0) {
    *err = c;
    return hashes;
  }
  for (udint2 k = 1; k < n_keys; k++) {
    udint4 *s = scratch.get();
    c = folds[k](env, col(k), r, s);
    *err = c;
    if (c < 0) break;
    if (xor_form)
      combine_xor(hashes, s, r, k);
    else
      combine_classic(hashes, s, r);
  }
  return hashes;
}

sdint4 refuse_kind(const hc_node *node, const char *name) {
  kxerr_stk_push(node->env->session, HC_EC_KIND, name, KXERR_TYPE_DEFAULT);
  return HC_EC_KIND;
}

inline sdint4 pushed(rt_env *env, sdint4 c, const char *name) {
  // Only negative codes reach the error stack. The code is handed back unchanged, so callers can
  // return the result directly.
  if (c < 0) kxerr_stk_push(env, c, name, KXERR_TYPE_DEFAULT);
  return c;
}

// The null-equal flags of the kinds that have them.
const udint2 *null_equ_of(const hc_node *node) {
  switch (node->kind) {
    case 199:
    case 221:
    case 223:
    case 230:
    case 268:
      return node->desc->null_equ;
    default:
      // For any other kind there are no flags, and the FNV-1a routine then treats a null in any
      // key as unable to match.
      return nullptr;
  }
}

}  // namespace

extern "C" {

udint4 *hc_batch_calc_fold(rt_env *session, rt_memobj *memobj, bdta3 *batch, udint2 n_keys,
                           const udint2 *keys, const bfd_fold_fun *folds, udint4 *hashes,
                           sdint4 *err) {
  return bare(session, memobj, batch, n_keys, keys, folds, hashes, err, false);
}

udint4 *hc_batch_calc_fold_xor(rt_env *session, rt_memobj *memobj, bdta3 *batch, udint2 n_keys,
                               const udint2 *keys, const bfd_fold_fun *folds, udint4 *hashes,
                               sdint4 *err) {
  return bare(session, memobj, batch, n_keys, keys, folds, hashes, err, true);
}

void hc_batch_calc_child_fold_for_null_random_opt(const udint2 *sel, const bdta3_coldata *cd,
                                                  udint4 *hashes, udint4 n) {
  for (udint4 i = 0; i < n; i++) {
    udint4 row = sel ? sel[i] : i;
    // The state is checked too because a real value may also hash to 0 and must keep that hash.
    // For hashes {0, 9, 0} and states {0, 1, 0} without a selection the result is {0, 9, 2}.
    if (hashes[i] == 0 && cd->states[row] == 0) hashes[i] = i;
  }
}

sdint4 hc_batch_calc_child_fold(hc_node *node, udint4 *hashes, char side) {
  static const char name[] = "hc_batch_calc_child_fold";
  hc_node_pick pk;
  if (hc_node_resolve(node, HC_RT_CHILD_FOLD, side, &pk) < 0) return refuse_kind(node, name);
  rt_env *env = node->env->session;
  const udint2 n = node->desc->n_keys;
  const udint4 r = pk.batch->n_rows;
  // Spreading needs both this node kind and the option bit; otherwise null keys keep the hash
  // their fold gave them.
  bool null_random = node->kind == 251 && (node->desc->options & HC_OPT_NULL_RANDOM) != 0;
  Scratch<udint4> scratch(env, node->env->memobj, r, true);
  if (scratch.get() == nullptr) return HC_EC_OUT_OF_MEMORY;
  if (n == 0) return 0;
  auto spread = [&](const bdta3_col *col, udint4 *arr) {
    if (null_random && col->all_not_null == 0) {
      hc_batch_calc_child_fold_for_null_random_opt(col->row_sel, col->coldata, arr, r);
      // Only the first key column that may hold nulls is spread; later ones are combined as
      // folded.
      null_random = false;
    }
  };
  bdta3_col *col = key_slot(node, pk.batch, pk.keys[0]);
  sdint4 c = pk.folds[0](env, col, r, hashes);
  if (c >= 0) {
    spread(col, hashes);
    for (udint2 k = 1; k < n; k++) {
      col = key_slot(node, pk.batch, pk.keys[k]);
      c = pk.folds[k](env, col, r, scratch.get());
      if (c < 0) break;
      // Has to precede the combination, which would hide the 0 that marks a null in this column's
      // own hashes.
      spread(col, scratch.get());
      combine_classic(hashes, scratch.get(), r);
    }
  }
  return pushed(env, c, name);
}

sdint4 hc_batch_calc_child_fold_and_bf(hc_node *node, udint4 *hashes, char side) {
  static const char name[] = "hc_batch_calc_child_fold_and_bf";
  hc_node_pick pk;
  if (hc_node_resolve(node, HC_RT_CHILD_FOLD_BF, side, &pk) < 0) return refuse_kind(node, name);
  rt_env *env = node->env->session;
  const hc_hash_desc *d = node->desc;
  const udint4 r = pk.batch->n_rows;
  Scratch<udint4> scratch(env, node->env->memobj, r, true);
  if (scratch.get() == nullptr) return HC_EC_OUT_OF_MEMORY;
  const hc_bf_hooks &hk = global_hc_bf_hook;
  sdint4 c = 0;
  for (udint2 k = 0; k < d->n_keys; k++) {
    // The filters take a column's own hashes. For the first key these lie in hashes itself, so
    // they are added before the second key is combined into that array.
    udint4 *out = k == 0 ? hashes : scratch.get();
    udint8 start = kx_get_usec_tick_count();
    c = pk.folds[k](env, key_slot(node, pk.batch, pk.keys[k]), r, out);
    sdint8 e = kx_get_usec_tick_count_interval(start, kx_get_usec_tick_count());
    // An interval of zero or less is reported as 1.
    e = e <= 0 ? 1 : kx_get_usec_tick_count_interval(start, kx_get_usec_tick_count());
    if (c < 0) break;
    // Several filters may sit on the same key column; each one that matches receives all the rows.
    for (sdint4 b = 0; b < d->n_bf && hk.find != nullptr; b++) {
      if (d->bfs[b].column != pk.keys[k].column) continue;
      hc_bf *bf = hk.find(node->env, d->bfs[b].id1, d->bfs[b].id2);
      // A filter that is not found or not active is passed over without an error, so the hashes
      // come out the same with or without it.
      if (bf == nullptr || bf->active == 0) continue;
      if (hk.time) {
        hk.time(bf, e);
        hk.time(bf, e);
      }
      udint8 t = kx_get_usec_tick_count();
      if (hk.add)
        for (udint4 i = 0; i < r; i++) {
          // The guard is held for one add at a time, which lets other users of the filter in
          // between rows.
          os_mutex2_enter(&bf->guard);
          hk.add(bf->handle, out[i]);
          os_mutex2_exit(&bf->guard);
        }
      if (hk.done) hk.done(bf, t);
    }
    // Also runs when no filter matched, since the row hashes must cover every key.
    if (k >= 1) combine_classic(hashes, scratch.get(), r);
  }
  return pushed(env, c, name);
}

sdint4 hc_batch_calc_child_fold_and_mark_key_null_flag(hc_node *node, udint4 *hashes, char side,
                                                       sdint4 *has_null, udbyte *flags,
                                                       udint4 n_flags) {
  static const char name[] = "hc_batch_calc_child_fold_and_mark_key_null_flag";
  *has_null = 0;
  if (flags == nullptr) return hc_batch_calc_child_fold(node, hashes, side);
  hc_node_pick pk;
  if (hc_node_resolve(node, HC_RT_CHILD_FOLD_NULL_FLAG, side, &pk) < 0)
    return refuse_kind(node, name);
  rt_env *env = node->env->session;
  const udint2 n = node->desc->n_keys;
  // The row count is checked against the flag array before anything is folded, so a refused batch
  // leaves hashes and flags untouched.
  const udint4 r = pk.batch->n_rows;
  // The flags are one per position: a larger batch would write past them.
  if (r > n_flags) return pushed(env, HC_EC_KIND, name);
  Scratch<udint4> scratch(env, node->env->memobj, r, true);
  if (scratch.get() == nullptr) return HC_EC_OUT_OF_MEMORY;
  if (n == 0) return 0;
  bdta3_col *col = key_slot(node, pk.batch, pk.keys[0]);
  sdint4 c = pk.folds[0](env, col, r, hashes);
  if (c >= 0) {
    // Clears the whole array, not just the batch's rows. It happens after the first fold, so a
    // failure there leaves the old flags in place.
    memset(flags, 0, n_flags);
    // A column known to hold no nulls skips the scan. Otherwise the hash test comes first and
    // spares most state lookups, relying on a null folding to 0.
    if (col->all_not_null == 0)
      for (udint4 i = 0; i < r; i++)
        if (hashes[i] == 0 && state_of(col, i) == 0) *has_null = flags[i] = 1;
    for (udint2 k = 1; k < n; k++) {
      col = key_slot(node, pk.batch, pk.keys[k]);
      udint4 *s = scratch.get();
      c = pk.folds[k](env, col, r, s);
      if (c < 0) break;
      // One null in any key is enough: rows (null, 5), (3, null), (1, 2) give flags {1, 1, 0}.
      // Positions already flagged are skipped.
      if (col->all_not_null == 0)
        for (udint4 i = 0; i < r; i++)
          if (s[i] == 0 && flags[i] == 0 && state_of(col, i) == 0) *has_null = flags[i] = 1;
      combine_classic(hashes, s, r);
    }
  }
  return pushed(env, c, name);
}

sdint4 hc_batch_calc_child_fnv1a_fold(hc_node *node, udint4 *hashes, char side, udint4 *positions,
                                      udint4 *count) {
  static const char name[] = "hc_batch_calc_child_fnv1a_fold";
  hc_node_pick pk;
  if (hc_node_resolve(node, HC_RT_CHILD_FNV1A, side, &pk) < 0) return refuse_kind(node, name);
  rt_env *env = node->env->session;
  const udint2 n = node->desc->n_keys;
  const udint2 *equ = null_equ_of(node);
  const udint4 r = pk.batch->n_rows;
  Scratch<udint4> scratch(env, node->env->memobj, r, true);
  if (scratch.get() == nullptr) return HC_EC_OUT_OF_MEMORY;
  if (n == 0) return 0;
  // A null may fold to either value depending on the fold, and a real value can hash to the same
  // number, so the state byte has the last word.
  auto is_null_hash = [](udint4 h) { return h == 0 || h == HC_FNV_NULL; };
  bdta3_col *col = key_slot(node, pk.batch, pk.keys[0]);
  sdint4 c = pk.folds[0](env, col, r, hashes);
  if (c < 0) return pushed(env, c, name);
  // Both outputs are needed for a list; if either is absent only the hashes are computed.
  if (positions == nullptr || count == nullptr) {
    for (udint2 k = 1; k < n; k++) {
      c = pk.folds[k](env, key_slot(node, pk.batch, pk.keys[k]), r, scratch.get());
      if (c < 0) break;
      combine_fnv(hashes, scratch.get(), r);
    }
    return pushed(env, c, name);
  }
  // One key needs no mark array: its state bytes can drive the selection directly, through the
  // column's row selection.
  if (n == 1) {
    if (equ && equ[0])
      hc_set_all_selector(r, positions, count);
    else
      hc_set_all_not_null_selector(r, col->coldata->states, col->row_sel, positions, count);
    return c;
  }
  Scratch<udbyte> mark(env, node->env->memobj, r, true);
  if (mark.get() == nullptr) return pushed(env, HC_EC_OUT_OF_MEMORY, name);
  udbyte *m = mark.get();
  // Every row starts as able to match and is struck out by a null in a key whose null-equal flag
  // is not set.
  memset(m, 1, r);
  if (col->all_not_null == 0 && !(equ && equ[0]))
    for (udint4 i = 0; i < r; i++)
      if (is_null_hash(hashes[i]) && state_of(col, i) == 0) m[i] = 0;
  for (udint2 k = 1; k < n; k++) {
    col = key_slot(node, pk.batch, pk.keys[k]);
    udint4 *s = scratch.get();
    c = pk.folds[k](env, col, r, s);
    // positions and *count have not been written at this point, so they must not be read after a
    // failure.
    if (c < 0) return pushed(env, c, name);
    if (col->all_not_null == 0 && !(equ && equ[k]))
      for (udint4 i = 0; i < r; i++)
        if (is_null_hash(s[i]) && state_of(col, i) == 0) m[i] = 0;
    combine_fnv(hashes, s, r);
  }
  // The marks serve as state bytes here. They are indexed by batch position already, hence no row
  // selection.
  hc_set_all_not_null_selector(r, m, nullptr, positions, count);
  return c;
}

void hc_set_all_not_null_selector(udint4 n, const udbyte *states, const udint2 *sel,
                                  udint4 *positions, udint4 *count) {
  // Writes at most n entries, so positions needs room for n. States {1, 0, 1} without a selection
  // give positions {0, 2} and a count of 2.
  udint4 k = 0;
  for (udint4 i = 0; i < n; i++)
    if (states[sel ? sel[i] : i] != 0) positions[k++] = i;
  *count = k;
}

void hc_set_all_selector(udint4 n, udint4 *positions, udint4 *count) {
  for (udint4 i = 0; i < n; i++) positions[i] = i;
  *count = n;
}

sdint4 hc_set_key_null_equ_flag(rt_env *session, mem_heap *heap, const udint2 *flags, udint2 count,
                                udint2 **copy, sdint2 *any) {
  *copy = nullptr;
  *any = 0;
  if (flags == nullptr || count == 0) return 0;
  auto *p = static_cast<udint2 *>(
      mem_heap_alloc_low(session, heap, (size_t)count * sizeof(udint2), 0, HC_FL));
  if (p == nullptr) return HC_EC_OUT_OF_MEMORY;
  sdint2 a = 0;
  for (udint2 i = 0; i < count; i++) {
    // Values are copied as they are, not reduced to 0 or 1; only *any is normalised, so {0, 3, 0}
    // gives the same copy and 1.
    p[i] = flags[i];
    if (flags[i]) a = 1;
  }
  *copy = p;
  *any = a;
  return 0;
}

}  // extern "C"
