// Batch rows compared key by key, the in-order tests of one batch, typed
// values against a row, row equality on keys; group ends of sorted batches.
#include <cstring>
#include <memory>

#include "bdta/bdta3_sort.h"
#include "bdta/dta_cmp_val.h"
#include "err/elog.h"
#include "knl/mem2_pool.h"

namespace {

// Orders batch rows by walking their keys until one differs, and splits batches into runs of equal
// keys. The exported comparisons mostly wrap a few shared loops and differ in how they place
// missing values, apply directions and report has-NULL. The in-order tests run pair_order over
// neighbouring rows. For groups, one key goes straight to bdta3_col_gen_group, while gen_low
// splits on the first key and recurses into each run with the remaining ones. The result is a list
// of last-row numbers, which is right only if equal rows already stand next to each other.
const void *val(bdta3 *b, udint4 row, udint2 col) { return bdta3_get_fld_ptr(b, row, col); }

// How a member treats rows without a value.
enum NullRule {
  kNullLow,    // A without: -1, B without: 1, both: equal with has-NULL
  kNullEqual,  // either without: equal, has-NULL
  kNoTest,     // the caller guarantees values
};

// Returns at the first key that differs, so has_null tells only about the keys visited up to then.
// It is set but never cleared here; callers that pass it reset it first.
sdint4 key_loop(rt_env *ctx, bdta3 *A, udint4 a, const udint2 *ka, bdta3 *B, udint4 b,
                const udint2 *kb, udint2 n, const sort2_cmp_fun *cmps, const udint2 *flags,
                NullRule rule, sdint4 *has_null, bool by_column = false) {
  for (udint2 i = 0; i < n; i++) {
    udint2 ca = ka[i], cb = kb[i];
    // With by_column set, comparators and flags are looked up by A's column number instead of key
    // position, so both arrays must reach up to the highest column used.
    udint2 fi = by_column ? ca : i;
    const void *x, *y;
    if (rule == kNoTest) {
      // States are not read in this mode: a cell without a value would be compared by whatever
      // bytes its slot holds. The selector is still applied.
      x = static_cast<udbyte *>(A->cols[ca].coldata->values) +
          static_cast<size_t>(A->cols[ca].coldata->funs->elem_size) *
              (A->cols[ca].row_sel ? A->cols[ca].row_sel[a] : a);
      y = static_cast<udbyte *>(B->cols[cb].coldata->values) +
          static_cast<size_t>(B->cols[cb].coldata->funs->elem_size) *
              (B->cols[cb].row_sel ? B->cols[cb].row_sel[b] : b);
    } else {
      x = val(A, a, ca);
      y = val(B, b, cb);
      if (!x || !y) {
        // Under kNullEqual one missing side is enough to pass over the key, and the next key
        // decides. Under kNullLow that holds only if both are missing.
        if (rule == kNullEqual || (!x && !y)) {
          if (has_null) *has_null = 1;
          continue;
        }
        return !x ? -1 : 1;
      }
    }
    sdint4 r = cmps[fi](ctx, x, y, flags ? flags[fi] : 0);
    if (r) return r;
  }
  return 0;
}

bool desc_code(sdint4 c) { return bdta3_dir_is_desc(static_cast<char>(c)); }

}  // namespace

extern "C" {

sdint4 bdta3_row_cmp_with_key_all_not_null(rt_env *ctx, bdta3 *A, udint4 a, const udint2 *ka,
                                           bdta3 *B, udint4 b, const udint2 *kb, udint2 n,
                                           const sort2_cmp_fun *cmps, void *, const udint2 *flags) {
  return key_loop(ctx, A, a, ka, B, b, kb, n, cmps, flags, kNoTest, nullptr);
}

sdint4 bdta3_row_cmp_with_key_and_null_flag_ret(rt_env *ctx, bdta3 *A, udint4 a, const udint2 *ka,
                                                bdta3 *B, udint4 b, const udint2 *kb, udint2 n,
                                                const sort2_cmp_fun *cmps, sdint4 *has_null,
                                                const udint2 *flags) {
  *has_null = 0;
  return key_loop(ctx, A, a, ka, B, b, kb, n, cmps, flags, kNullLow, has_null);
}

sdint4 bdta3_row_cmp_with_key(rt_env *ctx, bdta3 *A, udint4 a, const udint2 *ka, bdta3 *B, udint4 b,
                              const udint2 *kb, udint2 n, const sort2_cmp_fun *cmps,
                              const udint2 *flags) {
  sdint4 hn = 0;
  return bdta3_row_cmp_with_key_and_null_flag_ret(ctx, A, a, ka, B, b, kb, n, cmps, &hn, flags);
}

sdint4 bdta3_row_cmp_with_key_and_null_is_equ(rt_env *ctx, bdta3 *A, udint4 a, const udint2 *ka,
                                              bdta3 *B, udint4 b, const udint2 *kb, udint2 n,
                                              const sort2_cmp_fun *cmps, sdint4 *has_null) {
  *has_null = 0;
  return key_loop(ctx, A, a, ka, B, b, kb, n, cmps, nullptr, kNullEqual, has_null);
}

sdint4 bdta3_row_cmp_with_key_and_adflag(rt_env *ctx, bdta3 *A, udint4 a, const udint2 *ka,
                                         bdta3 *B, udint4 b, const udint2 *kb, const sdint4 *dirs,
                                         udint2 n, const sort2_cmp_fun *cmps) {
  for (udint2 i = 0; i < n; i++) {
    const void *x = val(A, a, ka[i]), *y = val(B, b, kb[i]);
    // Clearing bit 0x20 folds lower case into upper case, so 'l' (0x6C) and 'L' (0x4C) both ask
    // for missing values last.
    bool last = (dirs[i] & ~0x20) == 'L';
    if (!x || !y) {
      if (!x && !y) continue;
      // With last unset, a missing x gives -1; with it set, 1. The result is final: a descending
      // direction reverses only the comparison of two present values.
      return (!x) != last ? -1 : 1;
    }
    sdint4 r = cmps[i](ctx, x, y, 0);
    if (r) return desc_code(dirs[i]) ? -r : r;
  }
  return 0;
}

sdint4 bdta3_row_cmp_with_key_and_nulls_flag(rt_env *ctx, bdta3 *A, udint4 a, const udint2 *ka,
                                             bdta3 *B, udint4 b, const udint2 *kb, udint2 n,
                                             const char *dirs, const char *nulls_last,
                                             const sort2_cmp_fun *cmps) {
  for (udint2 i = 0; i < n; i++) {
    const void *x = val(A, a, ka[i]), *y = val(B, b, kb[i]);
    if (!x || !y) {
      if (!x && !y) continue;
      // The placement comes from nulls_last alone, so descending keys need their own entry there
      // to move missing values.
      return (!x) != (nulls_last[i] != 0) ? -1 : 1;
    }
    sdint4 r = cmps[i](ctx, x, y, 0);
    if (r) return bdta3_dir_is_desc(dirs[i]) ? -r : r;
  }
  return 0;
}

// State 2 (read at the given rows, no selector) sorts after every value;
// both in state 2 are equal on this key and the next key decides.
sdint4 bdta3_row_cmp_with_key_and_null_flag_ret_ex(rt_env *ctx, bdta3 *A, udint4 a,
                                                   const udint2 *ka, bdta3 *B, udint4 b,
                                                   const udint2 *kb, udint2 n,
                                                   const sort2_cmp_fun *cmps, sdint4 *has_null) {
  *has_null = 0;
  for (udint2 i = 0; i < n; i++) {
    // These reads use a and b as entry numbers directly, while val below goes through the accessor
    // with the same numbers.
    bool sa = A->cols[ka[i]].coldata->states[a] == 2, sb = B->cols[kb[i]].coldata->states[b] == 2;
    if (sa != sb) return sa ? 1 : -1;
    if (sa) {
      // Two state-2 cells on the first key make the whole rows equal, and later keys are not
      // looked at; only from the second key on does the loop carry on.
      if (i == 0) return 0;
      continue;
    }
    const void *x = val(A, a, ka[i]), *y = val(B, b, kb[i]);
    if (!x || !y) {
      if (!x && !y) {
        *has_null = 1;
        continue;
      }
      return !x ? -1 : 1;
    }
    sdint4 r = cmps[i](ctx, x, y, 0);
    if (r) return r;
  }
  return 0;
}

sdint4 bdta3_row_cmp_with_key_ex(rt_env *ctx, bdta3 *A, udint4 a, const udint2 *ka, bdta3 *B,
                                 udint4 b, const udint2 *kb, udint2 n, const sort2_cmp_fun *cmps) {
  sdint4 hn = 0;
  return bdta3_row_cmp_with_key_and_null_flag_ret_ex(ctx, A, a, ka, B, b, kb, n, cmps, &hn);
}

}  // extern "C"

namespace {

// Hash-join keys: both without a value are equal; has-NULL unless the key's
// NULL-equal flag is set.
sdint4 hj_loop(rt_env *ctx, bdta3 *A, udint4 a, const udint2 *ka, bdta3 *B, udint4 b,
               const udint2 *kb, udint2 n, const sort2_cmp_fun *cmps, const sdint2 *null_equ,
               sdint4 *has_null, const udint2 *flags) {
  *has_null = 0;
  for (udint2 i = 0; i < n; i++) {
    // A null key list stands for the columns in order, key i being column i.
    const void *x = val(A, a, ka ? ka[i] : i), *y = val(B, b, kb ? kb[i] : i);
    if (!x || !y) {
      // A value on one side only settles the order at once and leaves has_null as it is, since the
      // keys do not match anyway.
      if (x || y) return !x ? -1 : 1;
      // Without a null_equ array, every key that is missing on both sides sets has_null.
      if (!null_equ || !null_equ[i]) *has_null = 1;
      continue;
    }
    sdint4 r = cmps[i](ctx, x, y, flags ? flags[i] : 0);
    if (r) return r;
  }
  return 0;
}

std::unique_ptr<udint2[]> all_cols(udint2 n) {
  // At least one element is allocated, so a batch without columns also gets a valid list. The
  // caller owns it through the unique_ptr.
  std::unique_ptr<udint2[]> k(new udint2[n ? n : 1]);
  for (udint2 i = 0; i < n; i++) k[i] = i;
  return k;
}

}  // namespace

extern "C" {

sdint4 bdta3_row_cmp_for_hj_key_null_equ(rt_env *ctx, bdta3 *A, udint4 a, bdta3 *B, udint4 b,
                                         const sort2_cmp_fun *cmps, const sdint2 *null_equ,
                                         sdint4 *has_null, const udint2 *flags) {
  // The key count is A's column count, so B needs at least as many columns, in the same order.
  return hj_loop(ctx, A, a, nullptr, B, b, nullptr, A->n_cols, cmps, null_equ, has_null, flags);
}

sdint4 bdta3_row_cmp_with_key_for_hj_key_null_equ(rt_env *ctx, bdta3 *A, udint4 a, const udint2 *ka,
                                                  bdta3 *B, udint4 b, const udint2 *kb, udint2 n,
                                                  const sort2_cmp_fun *cmps, const sdint2 *null_equ,
                                                  sdint4 *has_null) {
  return hj_loop(ctx, A, a, ka, B, b, kb, n, cmps, null_equ, has_null, nullptr);
}

sdint4 bdta3_row_cmp_with_null_flag_ret(rt_env *ctx, bdta3 *A, udint4 a, bdta3 *B, udint4 b,
                                        const sort2_cmp_fun *cmps, sdint4 *has_null,
                                        const udint2 *flags) {
  *has_null = 0;
  auto k = all_cols(A->n_cols);
  return key_loop(ctx, A, a, k.get(), B, b, k.get(), A->n_cols, cmps, flags, kNullLow, has_null);
}

sdint4 bdta3_row_cmp(rt_env *ctx, bdta3 *A, udint4 a, bdta3 *B, udint4 b, const sort2_cmp_fun *cmps,
                     const udint2 *flags) {
  sdint4 hn = 0;
  return bdta3_row_cmp_with_null_flag_ret(ctx, A, a, B, b, cmps, &hn, flags);
}

sdint4 bdta3_row_cmp_with_null_flag_ret_extend_key(rt_env *ctx, udint2 n, bdta3 *A, udint4 a,
                                                   bdta3 *B, udint4 b, const udint2 *cols,
                                                   const sort2_cmp_fun *cmps, sdint4 *has_null,
                                                   const udint2 *flags) {
  *has_null = 0;
  // The same column list serves both batches, and the final argument makes cmps and flags go by
  // column number.
  return key_loop(ctx, A, a, cols, B, b, cols, n, cmps, flags, kNullLow, has_null, true);
}

sdint4 bdta3_row_cmp_extend_key(rt_env *ctx, udint2 n, bdta3 *A, udint4 a, bdta3 *B, udint4 b,
                                const udint2 *cols, const sort2_cmp_fun *cmps,
                                const udint2 *flags) {
  sdint4 hn = 0;
  return bdta3_row_cmp_with_null_flag_ret_extend_key(ctx, n, A, a, B, b, cols, cmps, &hn, flags);
}

}  // extern "C"

namespace {

// 1 in order, 0 out of order, 2 equal on every key. States and cells at the
// row numbers (no selector); any state but 0 is a value.
int pair_order(rt_env *ctx, bdta3 *b, udint4 i, const udint2 *keys, udint2 n,
               const sort2_cmp_fun *cmps, const char *dirs) {
  // Compares row i with row i + 1, so the caller must keep i + 1 inside the batch.
  for (udint2 k = 0; k < n; k++) {
    bdta3_col *s = &b->cols[keys[k]];
    bool desc = bdta3_dir_is_desc(dirs[k]);
    bool x = s->coldata->states[i] != 0, y = s->coldata->states[i + 1] != 0;
    if (!x && !y) continue;
    // Missing values belong before the others when ascending and after them when descending: a
    // missing x followed by a value gives 1 ascending and 0 descending.
    if (!x || !y) return (!x) != desc ? 1 : 0;
    udint4 es = s->coldata->funs->elem_size;
    const udbyte *v = static_cast<const udbyte *>(s->coldata->values);
    sdint4 r =
        cmps[k](ctx, v + static_cast<size_t>(es) * i, v + static_cast<size_t>(es) * (i + 1), 0);
    if (r == 0) continue;
    // Only exactly -1 counts as less. Unlike the row comparisons above, which go by sign, this
    // needs comparators that return -1 and not just some negative number.
    return (r == -1) != desc ? 1 : 0;
  }
  return 2;
}

}  // namespace

extern "C" {

sdint4 bdta3_cmp_with_key_and_null_flag_ret_with_asc_flag(rt_env *ctx, bdta3 *b, const udint2 *keys,
                                                          udint2 n, const sort2_cmp_fun *cmps,
                                                          const char *dirs) {
  // Writing i + 1 < n_rows instead of i < n_rows - 1 keeps an empty batch from wrapping around;
  // batches of zero or one row count as in order. Equal neighbours are accepted.
  for (udint4 i = 0; i + 1 < b->n_rows; i++)
    if (pair_order(ctx, b, i, keys, n, cmps, dirs) == 0) return 0;
  return 1;
}

sdint4 bdta3_cmp_with_key_and_null_flag_ret_with_asc_flag_ex(rt_env *ctx, bdta3 *b,
                                                             const udint2 *keys, udint2 n,
                                                             const sort2_cmp_fun *cmps,
                                                             const char *dirs, sdint4 *dup) {
  *dup = 0;
  for (udint4 i = 0; i + 1 < b->n_rows; i++) {
    int o = pair_order(ctx, b, i, keys, n, cmps, dirs);
    // Only strictly ordered pairs pass, so 1 means in order and without duplicates. The first
    // other pair ends the scan, and dup says whether it was equal (1) or out of order (0).
    if (o == 1) continue;
    *dup = o == 2 ? 1 : 0;
    return 0;
  }
  return 1;
}

sdint4 bdta3_row_cmp_with_dop_data_arr_with_asc_flag(
    rt_env *ctx, rt_memobj *mo, bdta3 *b, udint4 row, const sdint2 *keys, udint2 n,
    dop_data *const *values, sdint4 (*const *cmps)(rt_env *, const void *, const void *, udint2),
    const char *dirs) {
  for (udint2 k = 0; k < n; k++) {
    bool desc = dirs && bdta3_dir_is_desc(dirs[k]);
    // A missing value in the list decides immediately, before the row's cell is fetched, so it
    // never compares equal. The sign is that of the value against the row, and a null dirs means
    // ascending throughout.
    if (!values[k]) return desc ? 1 : -1;
    dop_data v{};
    // A zero result from the fetch passes over this key and leaves the decision to the ones after
    // it.
    if (!bdta3_get_fld_data2(ctx, b, mo, &v, row, static_cast<udint2>(keys[k]))) continue;
    sdint4 r = cmps[k](ctx, values[k], &v, 0);
    if (r) return desc ? -r : r;
  }
  return 0;
}

// Returns 1 for equal and 0 for different, the reverse of the comparison functions, where 0 means
// equal.
sdint4 bdta3_row_is_equ_with_key(rt_env *ctx, bdta3 *A, udint4 a, bdta3 *B, udint4 b, udint2 n,
                                 const udint2 *ka, const udint2 *kb, sdint4 nulls_equal) {
  for (udint2 i = 0; i < n; i++) {
    const void *x = val(A, a, ka[i]), *y = val(B, b, kb[i]);
    if (!x || !y) {
      if (!x && !y && nulls_equal) continue;
      return 0;
    }
    // The function and element size come from A's column and are applied to B's cell too, so both
    // keys must share type and layout. If no function is found, the rows count as different.
    sort2_equ_fun equ = sort2_equ_fun_search(ctx, A->types[ka[i]]);
    if (!equ || !equ(ctx, x, y, static_cast<udint2>(A->cols[ka[i]].coldata->funs->elem_size)))
      return 0;
  }
  return 1;
}

void *bdta3_get_data_arr_by_type(bdta3_col *slot, udint2 type) {
  // Types 4, 30 to 51 and everything above 53 get no array; 52 and 53 do. The returned array is in
  // entry order, so a caller must apply row_sel itself.
  if (type == 4 || (type >= 30 && type <= 51) || type > 53) return nullptr;
  return slot->coldata ? slot->coldata->values : nullptr;
}

}  // extern "C"

// ---- group ends ----
namespace {

void internal_err(const char *fn, int line) {
  elog_report_ex(4, "EC_INTERNAL_ERR_DURING_EXEC raise at %s:%d", fn, line);
}

udbyte st_at(const bdta3_col *s, udint4 pos) {
  return s->coldata->states[s->row_sel ? s->row_sel[pos] : pos];
}

// Work lists of the fast form: per nesting level, kept per thread off the
// stack and made once.
struct FastLists {
  // Each level needs its own pair because an outer call is still walking its first list, and
  // collecting into its second, while the inner call runs. The lists live until the thread ends,
  // and their old contents mean nothing to the next call.
  udint4 *l[4][2] = {};
  ~FastLists() {
    for (auto &lv : l)
      for (auto *p : lv) delete[] p;
  }
  udint4 *get(int level, int which) {
    if (!l[level][which]) l[level][which] = new udint4[BDTA3_GROUP_FAST_MAX];
    return l[level][which];
  }
};
thread_local FastLists fast_lists;

sdint4 gen_low(rt_env *ctx, bdta3 *b, const sort2_equ_fun *equs, udint4 a, udint4 e,
               const udint2 *keys, udint2 n_keys, udint4 *ends, udint4 *n_ends, bool fast,
               int level, const char *name, int line) {
  if (keys[0] >= b->n_cols) {
    internal_err(name, line);
    kxerr_stk_push(ctx, -543, name, 5);
    return -543;
  }
  // The last key needs no work lists, so n keys use at most n - 1 nesting levels.
  if (n_keys == 1) return bdta3_col_gen_group(ctx, &b->cols[keys[0]], equs[0], a, e, ends, n_ends);
  udint4 span = e - a + 1;
  // The thread's lists hold BDTA3_GROUP_FAST_MAX entries each, and a span can yield one group per
  // row. Beyond that, or past the fourth level, heap lists are used, and the cleared flag is
  // passed on to the deeper calls.
  if (fast && (span > BDTA3_GROUP_FAST_MAX || level >= 4)) fast = false;
  udint4 *l1, *l2;
  if (fast) {
    l1 = fast_lists.get(level, 0);
    l2 = fast_lists.get(level, 1);
  } else {
    size_t bytes = 4ull * b->n_rows + 4;
    l1 = static_cast<udint4 *>(mem_malloc_ex(ctx, bytes, "dta/bdta3", __LINE__));
    if (!l1) return BDTA3_EC_OUT_OF_MEMORY;
    l2 = static_cast<udint4 *>(mem_malloc_ex(ctx, bytes, "dta/bdta3", __LINE__));
    if (!l2) {
      // The first list must be released here, as this return bypasses the common release at the
      // end.
      mem_free(ctx, l1);
      kxerr_stk_push(ctx, BDTA3_EC_OUT_OF_MEMORY, "bdta3_gen_group_low_normal", 5);
      return BDTA3_EC_OUT_OF_MEMORY;
    }
  }
  udint4 n1 = 0, out = 0;
  sdint4 r = bdta3_col_gen_group(ctx, &b->cols[keys[0]], equs[0], a, e, l1, &n1);
  // As many groups as rows means that the first key already separates every row, and further keys
  // cannot split anything.
  if (n1 == span) {
    memcpy(ends, l1, 4ull * n1);
    out = n1;
  } else {
    for (udint4 g = 0; g < n1 && r == 0; g++) {
      udint4 h = l1[g];
      // A run of one row is final. For keys (1,x), (1,y), (2,y) the first key gives ends 1 and 2;
      // the run 0..1 is split by the second key into 0 and 1, row 2 is copied here, and the result
      // is 0, 1, 2.
      if (h == a) {
        ends[out++] = h;
      } else {
        udint4 n2 = 0;
        r = gen_low(ctx, b, equs + 1, a, h, keys + 1, static_cast<udint2>(n_keys - 1), l2, &n2,
                    fast, level + 1, name, line);
        if (r == 0) {
          memcpy(ends + out, l2, 4ull * n2);
          out += n2;
        }
      }
      // Runs cover the span without gaps, so the next one starts right behind this end.
      a = h + 1;
    }
  }
  if (!fast) {
    mem_free(ctx, l1);
    mem_free(ctx, l2);
  }
  *n_ends = out;
  return r;
}

}  // namespace

extern "C" {

sdint4 bdta3_col_gen_group(rt_env *ctx, bdta3_col *slot, sort2_equ_fun equ, udint4 s, udint4 e,
                           udint4 *ends, udint4 *n_ends) {
  // Missing values are expected only as a block at the front, at the back or both, as sorting
  // leaves them. Each block forms one group, and s must not exceed e.
  udint4 n = 0, x = s;
  while (x <= e && st_at(slot, x) == 0) x++;
  if (x > s) {
    ends[n++] = x - 1;
    // The whole range is without values, so there is one group and no cell to compare.
    if (x - 1 == e) {
      *n_ends = n;
      return 0;
    }
  }
  udint4 y = e;
  while (y > x && st_at(slot, y) == 0) y--;
  // Cells addressed directly (through the selector): the value positions
  // x..y all hold values, so the accessor's state test is not needed.
  udint4 es = slot->coldata->funs->elem_size;
  const udbyte *vals = static_cast<const udbyte *>(slot->coldata->values);
  const udint2 *sel = slot->row_sel;
  auto at = [&](udint4 i) { return vals + static_cast<size_t>(es) * (sel ? sel[i] : i); };
  const udbyte *prev = at(x);
  for (udint4 i = x + 1; i <= y; i++) {
    const udbyte *cur = at(i);
    // Each cell is compared with its direct predecessor, and a difference closes the run one row
    // earlier. For -, -, 5, 5, 7, - at rows 0 to 5 the ends are 1, 3, 4, 5.
    if (!equ(ctx, cur, prev, static_cast<udint2>(es))) ends[n++] = i - 1;
    prev = cur;
  }
  ends[n++] = y;
  if (y != e) ends[n++] = e;
  *n_ends = n;
  return 0;
}

sdint4 bdta3_gen_group_low_fast(rt_env *ctx, bdta3 *b, const sort2_equ_fun *equs, udint4 start,
                                udint4 end, const udint2 *keys, udint2 n_keys, udint4 *ends,
                                udint4 *n_ends) {
  return gen_low(ctx, b, equs, start, end, keys, n_keys, ends, n_ends, true, 0,
                 "bdta3_gen_group_low_fast", __LINE__);
}

sdint4 bdta3_gen_group_low_normal(rt_env *ctx, bdta3 *b, const sort2_equ_fun *equs, udint4 start,
                                  udint4 end, const udint2 *keys, udint2 n_keys, udint4 *ends,
                                  udint4 *n_ends) {
  return gen_low(ctx, b, equs, start, end, keys, n_keys, ends, n_ends, false, 0,
                 "bdta3_gen_group_low_normal", __LINE__);
}

sdint4 bdta3_gen_group_fast(rt_env *ctx, bdta3 *b, const sort2_equ_fun *equs, const udint2 *keys,
                            udint2 n_keys, udint4 *ends, udint4 *n_ends) {
  *n_ends = 0;
  // A single row is its own group, so this returns before the key is even checked. The batch must
  // not be empty, because the calls below use n_rows - 1 as the last row.
  if (b->n_rows == 1) {
    *n_ends = 1;
    ends[0] = BDTA3_GROUP_END;
    return 0;
  }
  if (keys[0] >= b->n_cols) {
    internal_err("bdta3_gen_group_fast", __LINE__);
    kxerr_stk_push(ctx, -543, "bdta3_gen_group_fast", 5);
    return -543;
  }
  sdint4 r;
  if (n_keys == 1)
    r = bdta3_col_gen_group(ctx, &b->cols[keys[0]], equs[0], 0, b->n_rows - 1, ends, n_ends);
  else if (n_keys <= 4)
    r = bdta3_gen_group_low_fast(ctx, b, equs, 0, b->n_rows - 1, keys, n_keys, ends, n_ends);
  else
    r = bdta3_gen_group_low_normal(ctx, b, equs, 0, b->n_rows - 1, keys, n_keys, ends, n_ends);
  if (r < 0) {
    kxerr_stk_push(ctx, r, "bdta3_gen_group_fast", 5);
    return r;
  }
  // The last end is replaced by the marker, so readers must recognise the final group by it and
  // not expect the last row number.
  ends[*n_ends - 1] = BDTA3_GROUP_END;
  return 0;
}

sdint4 bdta3_gen_group(rt_env *ctx, bdta3 *b, const sort2_equ_fun *equs, const udint2 *keys,
                       udint2 n_keys, udint4 start, udint4 *ends, udint4 *n_ends, sdint4 mode) {
  // In this mode every row is a group of its own, counted from row 0 whatever start is, and the
  // last entry stays a real row number without the end marker.
  if (mode == 1) {
    for (udint4 i = 0; i < b->n_rows; i++) ends[i] = i;
    *n_ends = b->n_rows;
    return 0;
  }
  // At most one row is left, or there are no keys to tell rows apart, so everything from start on
  // is one group. An empty batch also ends here, which keeps n_rows - 1 below from wrapping.
  if (start + 1 >= b->n_rows || n_keys == 0) {
    ends[0] = BDTA3_GROUP_END;
    *n_ends = 1;
    return 0;
  }
  sdint4 r;
  udint4 e = b->n_rows - 1;
  if (n_keys == 1) {
    if (keys[0] >= b->n_cols) {
      internal_err("bdta3_gen_group", __LINE__);
      kxerr_stk_push(ctx, -543, "bdta3_gen_group", 5);
      return -543;
    }
    r = bdta3_col_gen_group(ctx, &b->cols[keys[0]], equs[0], start, e, ends, n_ends);
  } else if (n_keys <= 4) {
    r = bdta3_gen_group_low_fast(ctx, b, equs, start, e, keys, n_keys, ends, n_ends);
  } else {
    r = bdta3_gen_group_low_normal(ctx, b, equs, start, e, keys, n_keys, ends, n_ends);
  }
  if (r < 0) {
    kxerr_stk_push(ctx, r, "bdta3_gen_group", 5);
    return r;
  }
  ends[*n_ends - 1] = BDTA3_GROUP_END;
  return 0;
}

}  // extern "C"
