// Around the sort of one key column: null splits, the uniqueness check and
// duplicate removal of the last key, the HyperLogLog registers of a
// statistics run; and the self-contained multi-key sort with null flags.
#include <algorithm>
#include <cstring>

#include "bdta/bdta3_sort.h"
#include "dta/dta_var.h"
#include "err/elog.h"
#include "os/os_thread.h"
#include "pub/utl_hash.h"

namespace {

// Turns arrays of row numbers into sort items, which hold a cell address, a row number and a
// state, and does the work around sorting them. The splits gather nulls, and on request cells of
// eight zero bytes, at one end and leave the other values contiguous. Once those are sorted, the
// distinct functions either report equal neighbours or move duplicates behind the kept rows. The
// sort with null flags is a separate path: it heap sorts one key with the state in the item, then
// recurses into runs of ties with the next key. The register functions hash the cells of a batch
// and use none of the sort items.
constexpr const char *kFile = "dta/bdta3";

// Maps a row number to its place in the column data; without a selection, or when the caller does
// not ask for logical rows, the number is already that place.
udint4 phys(const bdta3_col *slot, udint4 r, sdint4 logical) {
  return logical && slot->row_sel ? slot->row_sel[r] : r;
}

void *cell_at(const bdta3_col *slot, udint4 p) {
  const bdta3_coldata *cd = slot->coldata;
  udint4 es = cd->funs ? cd->funs->elem_size : 0;
  return static_cast<udbyte *>(cd->values) + static_cast<size_t>(es) * p;
}

// Reads eight bytes whatever the element size is, so callers may ask for special cells only on
// columns where eight bytes can be read at the cell.
bool special_cell(const void *cell) {
  static const udbyte zero[8] = {};
  return memcmp(cell, zero, 8) == 0;
}

udbyte state_of(const bdta3_col *slot, udint4 row) { return slot->coldata->states[row]; }

}  // namespace

extern "C" {

// Fills items from both ends in one backward pass: nulls and special cells grow from the front,
// other values settle at the back in their original order. With value, null, value, value, null
// the values land in slots 2, 3 and 4 and the nulls in 0 and 1, last one first. *n_special is read
// before it is written, so the caller must set it to 0.
void bdta3_split_null(bdta3_sort_item *items, bdta3_col *slot, const udint4 *rows, udint4 n,
                      udint4 *n_null, udint4 *n_special, sdint4 special, sdint4 logical) {
  udint4 nn = 0;
  for (udint4 i = n; i-- > 0;) {
    udint4 r = rows[i], p = phys(slot, r, logical);
    udint4 front = nn + *n_special;
    if (slot->coldata->states[p] == 0) {
      items[front] = {nullptr, r, 0};
      nn++;
    } else if (special && special_cell(cell_at(slot, p))) {
      items[front] = {cell_at(slot, p), r, 0};
      ++*n_special;
    } else {
      // front of the rows after i went to the front block, so shifting by front closes their gaps;
      // slot i + front is still free because i rows remain to be placed.
      items[i + front] = {cell_at(slot, p), r, 0};
    }
  }
  *n_null = nn;
  // The pass mixes nulls and special cells in the order it met them. When both occur, a two-ended
  // partition by state puts the nulls (state 0) ahead of the special cells (state 1).
  if (special && nn && *n_special) {
    sdint8 lo = 0, hi = static_cast<sdint8>(nn + *n_special) - 1;
    while (lo < hi) {
      if (state_of(slot, phys(slot, items[lo].row, logical)) == 0) {
        lo++;
      } else if (state_of(slot, phys(slot, items[hi].row, logical)) == 1) {
        hi--;
      } else {
        std::swap(items[lo], items[hi]);
        lo++;
        hi--;
      }
    }
  }
}

// Mirror of bdta3_split_null: a forward pass packs the values from slot 0 in their original order
// and fills nulls and special cells from slot n - 1 downwards. Here too the caller must start
// *n_special at 0.
void bdta3_split_null_null_last(bdta3_sort_item *items, bdta3_col *slot, const udint4 *rows,
                                udint4 n, udint4 *n_null, udint4 *n_special, sdint4 special,
                                sdint4 logical) {
  udint4 nn = 0;
  for (udint4 i = 0; i < n; i++) {
    udint4 r = rows[i], p = phys(slot, r, logical);
    udint4 back = nn + *n_special;
    if (slot->coldata->states[p] == 0) {
      items[n - 1 - back] = {nullptr, r, 0};
      nn++;
    } else if (special && special_cell(cell_at(slot, p))) {
      items[n - 1 - back] = {cell_at(slot, p), r, 0};
      ++*n_special;
    } else {
      items[i - back] = {cell_at(slot, p), r, 0};
    }
  }
  *n_null = nn;
  udint4 m = nn + *n_special;
  if (special && nn && *n_special) {
    // b is the block of m items behind the values; the partition puts special cells first and
    // nulls at the very end, the reverse of the null-first split.
    bdta3_sort_item *b = items + (n - m);
    sdint8 i = 0, j = static_cast<sdint8>(m) - 1;
    while (i < j) {
      if (state_of(slot, phys(slot, b[i].row, logical)) == 1) {
        i++;
      } else if (state_of(slot, phys(slot, b[j].row, logical)) == 0) {
        j--;
      } else {
        std::swap(b[i], b[j]);
        i++;
        j--;
      }
    }
  }
}

// Takes row numbers as physical places, without the column's row selection, and keeps each row's
// state in its item. null_flag_cmp depends on that state; the other two splits store 0 there,
// which it would read as null.
void bdta3_split_null_with_null_flag(bdta3_sort_item *items, bdta3_coldata *cd, const udint4 *rows,
                                     udint4 n, udint4 *n_null) {
  udint4 nn = 0;
  udint4 es = cd->funs ? cd->funs->elem_size : 0;
  for (udint4 i = n; i-- > 0;) {
    udint4 r = rows[i];
    udbyte st = cd->states[r];
    if (st == 0) {
      items[nn++] = {nullptr, r, 0};
    } else {
      items[i + nn] = {static_cast<udbyte *>(cd->values) + static_cast<size_t>(es) * r, r, st};
    }
  }
  *n_null = nn;
}

// Looks for a state above 1 through the row selection of each column that has data, and stops at
// the first hit.
sdint4 bdta3_has_special_null_flag(bdta3 *batch) {
  for (udint2 c = 0; c < batch->n_cols; c++) {
    const bdta3_col *slot = &batch->cols[c];
    if (!slot->coldata) continue;
    for (udint4 r = 0; r < batch->n_rows; r++)
      if (slot->coldata->states[phys(slot, r, 1)] > 1) return 1;
  }
  return 0;
}

// Rotates the block [start, end) to the end of the first n entries, in items and rows alike,
// keeping the order inside both parts. With n = 6, start = 1 and end = 3, A B C D E F becomes A D
// E F B C. It needs start <= end <= n, since the lengths are unsigned differences.
sdint4 bdta3_cell_move(rt_env *ctx, rt_memobj *mo, udint4 n, bdta3_sort_item *items, void *,
                       udint4 *rows, void *, udint4 end, udint4 start) {
  udint4 k = end - start;
  if (k == 0) return 0;
  auto *ci = static_cast<bdta3_sort_item *>(
      rt_memobj_alloc(ctx, mo, sizeof(bdta3_sort_item) * static_cast<size_t>(k), kFile, __LINE__));
  auto *cr =
      ci ? static_cast<udint4 *>(rt_memobj_alloc(ctx, mo, 4ull * k, kFile, __LINE__)) : nullptr;
  // cr is null if either allocation failed. Nothing has been moved by then, so both arrays are
  // unchanged on this error.
  if (!cr) {
    rt_memobj_release(ctx, mo, ci);
    kxerr_stk_push(ctx, BDTA3_EC_OUT_OF_MEMORY, "bdta3_cell_move", 5);
    return BDTA3_EC_OUT_OF_MEMORY;
  }
  memcpy(ci, items + start, sizeof(bdta3_sort_item) * k);
  memcpy(cr, rows + start, 4ull * k);
  // The tail slides down over its own range when it is longer than the gap, hence memmove; the
  // block itself was saved beforehand.
  memmove(items + start, items + end, sizeof(bdta3_sort_item) * (n - end));
  memmove(rows + start, rows + end, 4ull * (n - end));
  memcpy(items + n - k, ci, sizeof(bdta3_sort_item) * k);
  memcpy(rows + n - k, cr, 4ull * k);
  rt_memobj_release(ctx, mo, cr);
  rt_memobj_release(ctx, mo, ci);
  return 0;
}

}  // extern "C"

namespace {

// Uniqueness check over items[lo, hi): 1 when it answered (rc set), 0 when
// the mode asks for duplicate removal instead.
bool unique_check(rt_env *ctx, bdta3_sort_item *items, udint4 lo, udint4 hi, sort2_cmp_fun cmp,
                  udint4 mode, sdint4 earlier_null, udint2 flags, const char *name, sdint4 *rc) {
  if (mode != 1 && mode != 3) return false;
  *rc = 0;
  // In mode 1, a null in an earlier key lets the rows pass without any comparison under
  // compatibility modes 4 and 7.
  if (mode == 1 && earlier_null) {
    sdint4 cm = dta_var_get_compatible_mode(ctx);
    if (cm == 4 || cm == 7) return true;
  }
  // Only neighbours are compared, so the range must already be sorted; a range of none or one
  // passes.
  for (udint4 i = lo + 1; i < hi; i++) {
    if (cmp(ctx, items[i - 1].cell, items[i].cell, flags) == 0) {
      *rc = mode == 1 ? BDTA3_EC_NOT_UNIQUE : BDTA3_EC_MODEL_NOT_UNIQUE;
      kxerr_stk_push(ctx, *rc, name, 5);
      return true;
    }
  }
  return true;
}

// Scans items[s, e) for runs of equal values, moving each run's duplicates
// behind the active end; answers the kept end through *kept.
sdint4 drop_dups(rt_env *ctx, rt_memobj *mo, udint4 *rows, udint4 s, udint4 e,
                 bdta3_sort_item *items, sort2_cmp_fun cmp, udint2 flags, udint4 *kept) {
  if (e <= s) {
    *kept = s;
    return 0;
  }
  // k is the last kept item and j the candidate. For 1 1 2 2 3, the first 2 ends the run of 1s,
  // and moving one item gives 1 2 2 3 | 1 with e = 4; the 3 then gives 1 2 3 | 2 1, and kept is 3.
  udint4 k = s, j = s + 1, n_cmp = 0;
  while (j < e) {
    if (n_cmp && n_cmp % 500 == 0) os_thread_suspend_if_necessary(ctx);
    n_cmp++;
    if (cmp(ctx, items[k].cell, items[j].cell, flags) == 0) {
      j++;
      continue;
    }
    if (j > k + 1) {
      sdint4 r = bdta3_cell_move(ctx, mo, e, items, nullptr, rows, nullptr, j, k + 1);
      if (r < 0) return r;
      // The moved duplicates now lie behind e, and the item that ended the run has slid to k + 1.
      // A run reaching e needs no move, because its duplicates already follow the kept items.
      e -= j - k - 1;
    }
    k++;
    j = k + 1;
  }
  *kept = k + 1;
  return 0;
}

}  // namespace

extern "C" {

// first is the index of the first value; the nulls before it are never compared and all stay. The
// kept count is an absolute index, so it already includes them.
sdint4 bdta3_last_col_distinct_process(rt_env *ctx, rt_memobj *mo, udint4 *rows, void *, udint4 n,
                                       udint4 first, void *, bdta3_sort_item *items, void *,
                                       sort2_cmp_fun cmp, udint4 distinct, udint4 *n_rows,
                                       sdint4 earlier_null, udint2 flags) {
  static const char name[] = "bdta3_last_col_distinct_process";
  if (distinct == 0) return 0;
  sdint4 rc;
  if (unique_check(ctx, items, first, n, cmp, distinct, earlier_null, flags, name, &rc)) return rc;
  udint4 kept = 0;
  rc = drop_dups(ctx, mo, rows, first, n, items, cmp, flags, &kept);
  if (rc < 0) {
    kxerr_stk_push(ctx, rc, name, 5);
    return rc;
  }
  if (kept != *n_rows) {
    // Runs over the old count, so the dropped rows remain readable behind the new *n_rows. When
    // nothing was dropped, rows is not rewritten from items.
    for (udint4 i = 0; i < *n_rows; i++) rows[i] = items[i].row;
    *n_rows = kept;
  }
  return 0;
}

// Values occupy [0, n_values) and nulls follow them, so dropping duplicates leaves a gap of
// unwanted items between the two. With 6 values, 2 nulls and 4 values kept, items 4 and 5 are
// rotated behind the nulls and *n_rows becomes 6.
sdint4 bdta3_last_col_distinct_process_null_last(rt_env *ctx, rt_memobj *mo, udint4 *rows, void *,
                                                 void *, udint4 n_null, udint4 n_values,
                                                 bdta3_sort_item *items, void *, sort2_cmp_fun cmp,
                                                 udint4 distinct, udint4 *n_rows,
                                                 sdint4 earlier_null, udint2 flags) {
  static const char name[] = "bdta3_last_col_distinct_process_null_last";
  if (distinct == 0) return 0;
  sdint4 rc;
  if (unique_check(ctx, items, 0, n_values, cmp, distinct, earlier_null, flags, name, &rc))
    return rc;
  udint4 N = *n_rows, kept = 0;
  rc = drop_dups(ctx, mo, rows, 0, n_values, items, cmp, flags, &kept);
  if (rc == 0 && kept + n_null != N)
    rc = bdta3_cell_move(ctx, mo, N, items, nullptr, rows, nullptr, n_values, kept);
  if (rc < 0) {
    kxerr_stk_push(ctx, rc, name, 5);
    return rc;
  }
  if (kept + n_null != N) {
    for (udint4 i = 0; i < N; i++) rows[i] = items[i].row;
    *n_rows = kept + n_null;
  }
  return 0;
}

// Updates 256 one-byte registers from the non-null cells at physical rows 0 to n - 1. Strings are
// hashed over their stored bytes without the separate blank count, so values differing only in
// that count hash alike.
sdint4 bdta3_calc_stat_hll_register_low(void *, void *, udbyte *regs, bdta3_col *slot, udint2 type,
                                        udint4 n) {
  const bdta3_coldata *cd = slot->coldata;
  bool str = type <= 2 || type == 12 || type == 17 || type == 18 || type == 19;
  bool fixed = type == 3 || (type >= 5 && type <= 11) || (type >= 14 && type <= 16) ||
               (type >= 20 && type <= 28);
  if (!str && !fixed) return 0;  // no hash defined: the registers stay as they are
  // Locals: the byte stores into regs may alias anything the loop reads.
  const udbyte *states = cd->states;
  const udbyte *vals = static_cast<const udbyte *>(cd->values);
  const size_t es = cd->funs->elem_size;
  for (udint4 r = 0; r < n; r++) {
    if (states[r] == 0) continue;
    const udbyte *cell = vals + es * r;
    udint8 h;
    if (str) {
      const colstr *c = reinterpret_cast<const colstr *>(cell);
      h = utl_murmurhash64a(c->data, c->len, 5381);
    } else {
      h = utl_murmurhash64a(cell, static_cast<udint4>(es), 5381);
    }
    // The low 8 bits choose the register and the other 56 give the rank, the position of their
    // lowest set bit. A hash of 0xC05 picks register 5 and leaves 0xC, whose rank is 3.
    udint4 idx = static_cast<udint4>(h & 0xFF);
    udint8 w = h >> 8;
    // The count of trailing zeros is undefined for 0, so 56 zero bits get 57, one above the
    // highest rank otherwise possible.
    udbyte rank = w == 0 ? 57 : static_cast<udbyte>(1 + __builtin_ctzll(w));
    // Keeping the maximum makes the result independent of row order and lets successive batches
    // add to the same registers.
    if (rank > regs[idx]) regs[idx] = rank;
  }
  return 0;
}

// Does nothing and returns 0 unless the session is in the expected mode, node kind and state and
// has register sets. rows_seen grows by the full batch, nulls included.
sdint4 bdta3_calc_stat_hll_register_if_necessary(rt_env *ctx, bdta3_stat_session *st,
                                                 bdta3_col *slot, bdta3 *batch, udint2 type) {
  if (!st || st->stat_mode != 2 || st->node_kind != BDTA3_STAT_NODE_KIND || !st->stat ||
      st->stat->state != 2 || !st->stat->reg_sets)
    return 0;
  sdint4 r = bdta3_calc_stat_hll_register_low(nullptr, nullptr, st->stat->reg_sets[st->reg_no],
                                              slot, type, batch->n_rows);
  if (r < 0) {
    kxerr_stk_push(ctx, r, "bdta3_calc_stat_hll_register_if_necessary", 5);
    return r;
  }
  st->stat->regs_used = 1;
  st->stat->rows_seen += batch->n_rows;
  return 0;
}

}  // extern "C"

// ---- the sort with null flags ----
namespace {

// Rows without a value lowest, state 2 highest, values by the comparator.
sdint4 null_flag_cmp(rt_env *ctx, sort2_cmp_fun cmp, const bdta3_sort_item &x,
                     const bdta3_sort_item &y) {
  if (x.row_state == 0) return y.row_state == 0 ? 0 : -1;
  if (y.row_state == 0) return 1;
  if (x.row_state == 2) return y.row_state == 2 ? 0 : 1;
  if (y.row_state == 2) return -1;
  // Reached only when neither state is 0 or 2, so a null cell pointer never gets here. nf_sift
  // tests results for equality with 1 or -1, so the comparator must return exactly -1, 0 or 1.
  return cmp(ctx, x.cell, y.cell, 0);
}

// Sinks it[s] within a heap whose end, last, is inclusive. beyond = 1 keeps the largest item at
// the root and -1 the smallest; the moving item is held in kept and written once its place is
// found.
void nf_sift(rt_env *ctx, sort2_cmp_fun cmp, sdint4 beyond, bdta3_sort_item *it, udint4 s,
             udint4 last) {
  if (s >= last) return;
  bdta3_sort_item kept = it[s];
  // 64 bits wide, so that doubling a large index cannot wrap and pass the bound test.
  udint8 c = 2ull * s + 1;
  while (c <= last) {
    if (c < last && null_flag_cmp(ctx, cmp, it[c], it[c + 1]) == -beyond) c++;
    if (null_flag_cmp(ctx, cmp, it[c], kept) != beyond) break;
    it[s] = it[c];
    s = static_cast<udint4>(c);
    c = 2 * c + 1;
  }
  it[s] = kept;
}

void internal_err(const char *fn, int line) {
  elog_report_ex(4, "EC_INTERNAL_ERR_DURING_EXEC raise at %s:%d", fn, line);
}

}  // namespace

extern "C" {

void bdta3_heap_adjust_with_null_flag(rt_env *ctx, sort2_cmp_fun cmp, char dir,
                                      bdta3_sort_item *items, udint4 start, udint4 last) {
  nf_sift(ctx, cmp, bdta3_dir_is_desc(dir) ? -1 : 1, items, start, last);
}

void bdta3_heap_sort_col_with_null_flag(rt_env *ctx, udint4 n, bdta3_sort_item *items,
                                        sort2_cmp_fun cmp, char dir) {
  if (n < 2) return;
  // A largest-first heap yields ascending order, a smallest-first one descending. The direction
  // also turns the flagged rows round: ascending puts nulls first and state 2 last, descending the
  // opposite. Ties end in no particular order.
  sdint4 beyond = bdta3_dir_is_desc(dir) ? -1 : 1;
  for (udint4 s = n / 2; s-- > 0;) nf_sift(ctx, cmp, beyond, items, s, n - 1);
  // The root belongs at the end of the shrinking heap, so it is swapped there and the rest
  // repaired. The early return for n < 2 keeps n - 1 from wrapping.
  for (udint4 last = n - 1; last >= 1; last--) {
    std::swap(items[0], items[last]);
    nf_sift(ctx, cmp, beyond, items, 0, last - 1);
  }
}

// Expects items sorted by the current key and rows in the same order. Each run of ties is handed
// to bdta3_sort_for_hp with the remaining keys: for 1 1 2 3 3 it sorts rows [0, 2) and [3, 5) and
// skips the single 2. The recursion reorders rows but not these items, which serve only to find
// the runs.
sdint4 bdta3_sort_next_key_for_hp(rt_env *ctx, rt_memobj *mo, bdta3 *batch, bdta3_sort_item *items,
                                  sort2_cmp_fun cmp, udint4 *count, udint4 start, void *pass,
                                  const char *dirs, udint2 n_keys, const udint2 *keys,
                                  const sort2_cmp_fun *cmps, udint4 *rows) {
  auto same = [&](const bdta3_sort_item &a, const bdta3_sort_item &b) {
    bool sa = a.row_state == 0 || a.row_state == 2, sb = b.row_state == 0 || b.row_state == 2;
    // Rows in state 0 or 2 tie with rows of the same state without looking at their cells,
    // matching null_flag_cmp.
    if (sa || sb) return a.row_state == b.row_state;
    return cmp(ctx, a.cell, b.cell, 0) == 0;
  };
  udint4 n = *count, s = start;
  // j goes one past the last item so that the final run is closed by the same code.
  for (udint4 j = start + 1; j <= n; j++) {
    if (j < n && same(items[s], items[j])) continue;
    if (j - s >= 2) {
      udint4 out = 0;
      sdint4 r = bdta3_sort_for_hp(ctx, mo, batch, j - s, rows + s, static_cast<udint2>(n_keys - 1),
                                   keys + 1, dirs + 1, pass, cmps + 1, &out);
      if (r < 0) {
        kxerr_stk_push(ctx, r, "bdta3_sort_next_key_for_hp", 5);
        return r;
      }
    }
    s = j;
  }
  return 0;
}

// Sorts rows in place by keys[0] and leaves ties to the later keys; with no keys the order stays
// as given. Each level holds its own items array until the levels below return.
sdint4 bdta3_sort_for_hp(rt_env *ctx, rt_memobj *mo, bdta3 *batch, udint4 n, udint4 *rows,
                         udint2 n_keys, const udint2 *keys, const char *dirs, void *pass,
                         const sort2_cmp_fun *cmps, udint4 *out_n) {
  *out_n = n;
  if (n_keys == 0) return 0;
  auto *items = static_cast<bdta3_sort_item *>(rt_memobj_alloc(
      ctx, mo, sizeof(bdta3_sort_item) * static_cast<size_t>(n ? n : 1), kFile, __LINE__));
  if (!items) return BDTA3_EC_OUT_OF_MEMORY;
  // Checks only this level's key; a later key is checked when ties bring the recursion to it.
  if (keys[0] >= batch->n_cols) {
    internal_err("bdta3_sort_for_hp", __LINE__);
    kxerr_stk_push(ctx, -543, "bdta3_sort_for_hp", 5);
    rt_memobj_release(ctx, mo, items);
    return -543;
  }
  udint4 nn = 0;
  bdta3_split_null_with_null_flag(items, batch->cols[keys[0]].coldata, rows, n, &nn);
  bdta3_heap_sort_col_with_null_flag(ctx, n, items, cmps[0], dirs[0]);
  // Must come before the next key, because the recursion sorts slices of rows and relies on their
  // being in this key's order.
  for (udint4 i = 0; i < n; i++) rows[i] = items[i].row;
  sdint4 r = 0;
  if (n_keys > 1 && n >= 2) {
    udint4 cnt = n;
    r = bdta3_sort_next_key_for_hp(ctx, mo, batch, items, cmps[0], &cnt, 0, pass, dirs, n_keys,
                                   keys, cmps, rows);
  }
  rt_memobj_release(ctx, mo, items);
  if (r < 0) kxerr_stk_push(ctx, r, "bdta3_sort_for_hp", 5);
  return r;
}

}  // extern "C"
