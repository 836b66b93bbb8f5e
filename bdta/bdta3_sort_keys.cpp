// The sort of a batch on several key columns: key by key, the rows split
// into NULLs and values, the values sorted by the fastest column sort that
// applies, then every run of equal values and the NULL group sorted by the
// remaining keys. The last key checks uniqueness or drops repeats. Only the
// position array is permuted; column data never moves.
#include <cstring>

#include "bdta/bdta3_sort.h"
#include "bdta/sort_buf.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_get.h"
#include "cfg_dll/ini_sess.h"
#include "dta/ini_seam.h"
#include "err/elog.h"
#include "os/os_thread.h"

namespace {

constexpr const char *kFile = "dta/bdta3";
// These codes come back as negative return values, and callers test r < 0, so a new error code
// must stay negative too.
constexpr sdint4 kEcNested = BDTA3_EC_NESTED;
constexpr sdint4 kEcInternal = -543;  // "Internal error occurred during execution"
constexpr sdint4 kEcOom = BDTA3_EC_OUT_OF_MEMORY;

// One pointer for the whole process, unlike the two thread-local variables below. While it is
// null, the sort hands a null statistics session to the register step.
bdta3_stat_session_fn g_stat_source = nullptr;

// The stack check measures from the outermost level of this thread.
thread_local const void *t_anchor = nullptr;
// Counts the sort levels now open on this thread. It must return to 0 when the outermost level
// ends, or the next sort would measure its stack use from a dead frame.
thread_local udint4 t_depth = 0;

// Ties anchor and depth to scope, so every return of a sort level, error returns included, undoes
// its own step. Only the level that raises the depth from 0 to 1 sets the anchor; nested levels
// keep it.
struct DepthGuard {
  explicit DepthGuard(const void *here) {
    if (t_depth++ == 0) t_anchor = here;
  }
  ~DepthGuard() {
    if (--t_depth == 0) t_anchor = nullptr;
  }
};

// The session's parameter record, or null.
void *param_rec(rt_env *ctx) {
  const auto *s = ctx ? static_cast<const ini_host_sess *>(ctx->sess) : nullptr;
  return s ? s->ini_rec : nullptr;
}

// The session's own value goes first; the library setting is read only when the context carries no
// session or the session has no parameter record.
sdint4 compat_mode(rt_env *ctx) {
  void *rec = param_rec(ctx);
  return rec ? static_cast<sdint4>(ini_get_sess_value(rec, INI_COMPATIBLE_MODE))
             : ini_get_value2(ctx, INI_COMPATIBLE_MODE);
}

// In these two modes a row with a NULL key never counts as a repeat in the unique check. The other
// modes let such rows violate it unless all their keys are NULL.
bool nulls_never_repeat(rt_env *ctx) {
  sdint4 cm = compat_mode(ctx);
  return cm == 4 || cm == 7;
}

void push(rt_env *ctx, sdint4 code, const char *name) { kxerr_stk_push(ctx, code, name, 5); }

// Bits are numbered from the lowest bit of each byte: k = 10 reads byte 1, bit 2.
bool bit_at(const udbyte *bits, udint4 k) { return (bits[k >> 3] >> (k & 7)) & 1; }

// The bitmap of a bucket sort over m values goes with its share of the budget.
void free_bits(rt_env *ctx, rt_memobj *mo, udbyte **bits, udint4 m) {
  if (!*bits) return;
  rt_memobj_release(ctx, mo, *bits);
  // Shifting by 23 is the division by 8 and the shift to megabytes in one step, so the amount
  // matches what the bucket sort reserved. A bitmap for fewer than 8388601 values gives back 0 MB.
  // The widening keeps m + 7 from wrapping. The pointer is nulled afterwards, so a second call
  // does nothing.
  sort_free_global_sort_buf(static_cast<double>((static_cast<udint8>(m) + 7) >> 23));
  *bits = nullptr;
}

// Moves [from, to) of items and rows behind [to, end), keeping both orders.
sdint4 move_behind(rt_env *ctx, rt_memobj *mo, bdta3_sort_item *items, udint4 *rows, udint4 from,
                   udint4 to, udint4 end) {
  // With a b c d e, from 1, to 3 and end 5 the result is a d e b c. Callers use this to push
  // dropped rows past the part they keep and then shorten their count. Both buffers are taken
  // before anything moves, so running out of memory leaves the arrays as they were.
  udint4 k = to - from;
  if (k == 0 || to == end) return 0;
  auto *ti = static_cast<bdta3_sort_item *>(
      rt_memobj_alloc(ctx, mo, sizeof(bdta3_sort_item) * static_cast<size_t>(k), kFile, __LINE__));
  if (!ti) return kEcOom;
  auto *tr = static_cast<udint4 *>(rt_memobj_alloc(ctx, mo, 4ull * k, kFile, __LINE__));
  if (!tr) {
    rt_memobj_release(ctx, mo, ti);
    return kEcOom;
  }
  memcpy(ti, items + from, sizeof(bdta3_sort_item) * k);
  memcpy(tr, rows + from, 4ull * k);
  memmove(items + from, items + to, sizeof(bdta3_sort_item) * (end - to));
  memmove(rows + from, rows + to, 4ull * (end - to));
  memcpy(items + end - k, ti, sizeof(bdta3_sort_item) * k);
  memcpy(rows + end - k, tr, 4ull * k);
  rt_memobj_release(ctx, mo, tr);
  rt_memobj_release(ctx, mo, ti);
  return 0;
}

// What stays fixed while one key is handled. The key arrays point at the current key, so index 0
// is the key sorted here and index 1 onwards are those still to come; k counts the current key
// too.
struct Level {
  rt_env *ctx;
  rt_memobj *mo;
  bdta3 *batch;
  // Entries available from the level's own start of the position array, so it shrinks by the
  // offset when a part of the array is passed down.
  udint4 room;
  // Both speak of the keys before the current one: all_null says every one of them was NULL in
  // these rows, has_null that at least one was. The unique check on the last key depends on them.
  sdint4 all_null, has_null;
  udint2 k;
  const udint2 *keys;
  const char *dirs;
  const char *nulls;  // null for the NULLs-first driver
  const udint2 *colls;
  udint4 mode;
  const sort2_cmp_fun *cmps;
  udint4 sflags;
};

// Sorts one group of rows, alike in the current key, by the remaining keys. The caller must have k
// of at least 1, since k - 1 would wrap. The new level permutes and shortens only the positions it
// is given and reports the number kept in out.
sdint4 nested(const Level &L, udint4 n, udint4 *rows, udint4 room, sdint4 all_null, sdint4 has_null,
              udint4 *out) {
  // Comparators and collations are optional, and a null array has to stay null: moved on by one
  // entry it would look present to the next level.
  const udint2 *colls = L.colls ? L.colls + 1 : nullptr;
  const sort2_cmp_fun *cmps = L.cmps ? L.cmps + 1 : nullptr;
  auto k = static_cast<udint2>(L.k - 1);
  if (L.nulls)
    return bdta3_sort_low_nullex(L.ctx, L.mo, L.batch, n, rows, room, all_null, has_null, k,
                                 L.keys + 1, L.dirs + 1, L.nulls + 1, colls, L.mode, cmps, out,
                                 L.sflags);
  return bdta3_sort_low(L.ctx, L.mo, L.batch, n, rows, room, all_null, has_null, k, L.keys + 1,
                        L.dirs + 1, colls, L.mode, cmps, out, L.sflags);
}

// Runs found by the comparator; dropped rows leave items and rows alike.
sdint4 next_key_cmp(const Level &L, bdta3_sort_item *items, sort2_cmp_fun cmp, udint4 *count,
                    udint4 n_null, udint4 *rows, const char *name) {
  bool last_nulls = L.nulls && L.nulls[0] == 1;
  udint2 coll = L.colls ? L.colls[0] : 0;
  udint4 cnt = *count;
  udint4 s = last_nulls ? 0 : n_null;
  udint4 hi = last_nulls ? cnt - n_null : cnt;
  // The values are sorted, so equal ones are neighbours, and comparing with the first item of the
  // run is enough to find its end. NULL items lie outside [s, hi) and never reach the comparator.
  while (s < hi) {
    udint4 i = s + 1;
    while (i < hi && cmp(L.ctx, items[s].cell, items[i].cell, coll) == 0) i++;
    udint4 len = i - s;
    // A run of one row is already in its final place. For longer runs the nested sort permutes
    // rows but not items; the two then disagree inside the run, which does no harm because its
    // cells are all equal and later runs start behind it.
    if (len >= 2) {
      udint4 kept = len;
      sdint4 r = nested(L, len, rows + s, L.room - s, 0, L.has_null, &kept);
      if (r < 0) {
        push(L.ctx, r, name);
        return r;
      }
      // Fewer rows come back when the remaining keys held repeats to drop. Items must shrink
      // together with rows, because the next run is found by reading items at the new positions.
      if (kept < len) {
        udint4 drop = len - kept;
        if (L.nulls) {
          if (i < cnt) {
            r = bdta3_cell_move(L.ctx, L.mo, cnt, items, nullptr, rows, nullptr, i, s + kept);
            if (r < 0) {
              push(L.ctx, r, name);
              return r;
            }
          }
        } else if (i < cnt) {
          r = move_behind(L.ctx, L.mo, items, rows, s + kept, i, cnt);
          if (r < 0) {
            push(L.ctx, r, name);
            return r;
          }
        }
        cnt -= drop;
        hi -= drop;
        // The rows behind the run have slid down, so the next run starts right after the kept
        // rows, not at the old end.
        i = s + kept;
      }
    }
    s = i;
  }
  *count = cnt;
  return 0;
}

// Runs read from the equal-run bitmap; dropped rows leave the positions only.
sdint4 next_key_bits(const Level &L, udint4 *count, udint4 n_null, const udbyte *bits, udint4 *rows,
                     const char *name, bool push_last) {
  bool last_nulls = L.nulls && L.nulls[0] == 1;
  udint4 cnt = *count;
  udint4 first = last_nulls ? 0 : n_null;
  udint4 hi = last_nulls ? cnt - n_null : cnt;
  // dropped counts the rows removed so far. The bitmap is never compacted, so it is needed to turn
  // a current position back into the value number the bitmap uses.
  udint4 dropped = 0, s = first;
  while (s < hi) {
    // Example with two NULL rows in front: the run at positions 2 to 4 shrinks to one row, so
    // dropped is 2 and the next run starts at 3. Position 4 then tests bit 4 + 2 - 2 = 4, the
    // value that stood at position 6 before.
    udint4 i = s + 1;
    while (i < hi && bit_at(bits, i + dropped - first)) i++;
    udint4 len = i - s;
    if (len >= 2) {
      udint4 kept = len;
      sdint4 r = nested(L, len, rows + s, L.room - s, 0, L.has_null, &kept);
      if (r < 0) {
        // The return code is the same either way; push_last decides only whether this step adds
        // its name to the error stack, and then just for a run that ends the values.
        if (push_last && i == hi) push(L.ctx, r, name);
        return r;
      }
      if (kept < len) {
        udint4 drop = len - kept;
        // Moves everything up to cnt, not hi, so that a NULL group behind the values slides down
        // with them.
        memmove(rows + s + kept, rows + i, 4ull * (cnt - i));
        cnt -= drop;
        hi -= drop;
        dropped += drop;
        i = s + kept;
      }
    }
    s = i;
  }
  *count = cnt;
  return 0;
}

// Works on the last key, where an equal neighbour means a repeated row, as all earlier keys are
// already equal within the group. out is written only for mode 2; in the other modes the count the
// caller stored there stands.
sdint4 distinct_bits(rt_env *ctx, udint4 *rows, udint4 n_null, udint4 n_values, udint4 mode,
                     udint4 *out, sdint4 has_null, const udbyte *bits, bool null_last,
                     const char *name) {
  if (mode == 0) return 0;
  if (mode == 1 || mode == 3) {
    // The rows had a NULL in an earlier key, which in these compatibility modes rules out a
    // violation whatever the last key holds.
    if (mode == 1 && has_null && nulls_never_repeat(ctx)) return 0;
    // Starts at 1 because value 0 has no predecessor to equal.
    for (udint4 v = 1; v < n_values; v++) {
      if (bit_at(bits, v)) {
        sdint4 rc = mode == 1 ? BDTA3_EC_NOT_UNIQUE : BDTA3_EC_MODEL_NOT_UNIQUE;
        push(ctx, rc, name);
        return rc;
      }
    }
    return 0;
  }
  if (mode != 2) return 0;
  // kept never passes v, so compacting in place reads each position before it is overwritten. With
  // values a a b only bit 1 is set, and the positions of values 0 and 2 remain.
  udint4 base = null_last ? 0 : n_null, kept = 0;
  for (udint4 v = 0; v < n_values; v++) {
    if (v && v % 500 == 0) os_thread_suspend_if_necessary(ctx);
    if (v && bit_at(bits, v)) continue;
    rows[base + kept++] = rows[base + v];
  }
  // The NULL rows stood behind all n_values and must follow the kept values directly, since the
  // caller sees only the first n_null + kept entries.
  if (null_last) memmove(rows + kept, rows + n_values, 4ull * n_null);
  *out = n_null + kept;
  return 0;
}

// Sorts rows by one key and recurses for the rest: NULLs are split off, the values are sorted,
// then the NULL group and each run of equal values go to the next level. The items are this
// level's own scratch; the result is left in rows and its length in out.
sdint4 sort_level(const Level &L, udint4 n, udint4 *rows, udint4 *out) {
  const bool nx = L.nulls != nullptr;
  const char *name = nx ? "bdta3_sort_low_nullex" : "bdta3_sort_low";
  rt_env *ctx = L.ctx;
  char here = 0;
  // Must come before the stack check, which needs the anchor that the outermost level sets here.
  DepthGuard guard(&here);
  if (ini_check_work_thrd_stack_overflow(t_anchor)) {
    push(ctx, kEcNested, name);
    return kEcNested;
  }
  *out = n;
  // With no key left the rows keep their order and number; out is already set, and bdta3_sort
  // depends on that when its unique check has no keys.
  if (L.k == 0) return 0;
  udint2 col = L.keys[0];
  if (col >= L.batch->n_cols) {
    elog_report_ex(ELOG_ERROR, "EC_INTERNAL_ERR_DURING_EXEC raise at %s:%d", name, __LINE__);
    if (nx) push(ctx, kEcInternal, name);
    return kEcInternal;
  }
  udint2 type = L.batch->types[col];
  bdta3_col *slot = &L.batch->cols[col];
  // Comparators from the caller win. Otherwise the default search depends on the driver and the
  // mode, so a unique or distinct pass without null flags may compare differently from a plain
  // sort.
  sort2_cmp_fun cmp = L.cmps                ? L.cmps[0]
                      : (nx || L.mode == 0) ? sort2_simple_fun_search(ctx, type)
                                            : sort2_simple_fun_search_2(ctx, type);
  udint2 coll = L.colls ? L.colls[0] : 0;
  void *rec = param_rec(ctx);
  bool empty_null = false;
  if (rec) {
    // Under this session setting, empty strings are set beside the NULLs instead of going through
    // the column sort; it applies only to type codes up to 2.
    empty_null = ini_get_sess_value(rec, INI_ORDER_BY_NULLS_FLAG) == 3 && type <= 2;
    bdta3_stat_session *st = g_stat_source ? g_stat_source(ctx, rec) : nullptr;
    sdint4 r = bdta3_calc_stat_hll_register_if_necessary(ctx, st, slot, L.batch, type);
    if (r < 0) return r;
  }
  auto *items = static_cast<bdta3_sort_item *>(rt_memobj_alloc(
      ctx, L.mo, sizeof(bdta3_sort_item) * static_cast<size_t>(n), kFile, __LINE__));
  if (!items) return kEcOom;
  sdint4 sel = (L.sflags & 1) && slot->row_sel ? 1 : 0;
  const bool last_nulls = nx && L.nulls[0] == 1;
  // Both start at 0 because the split expects its caller to clear the count of empty strings.
  udint4 n_null = 0, n_empty = 0;
  if (last_nulls)
    bdta3_split_null_null_last(items, slot, rows, n, &n_null, &n_empty, empty_null, sel);
  else
    bdta3_split_null(items, slot, rows, n, &n_null, &n_empty, empty_null, sel);
  sdint4 rc = 0;
  bool pushed = false;  // the unique check of this level pushed its own code
  udbyte *bits = nullptr;
  udint4 n_bits = 0;
  // On the last key all earlier keys are equal, so two NULLs already make a repeated MODEL cell,
  // and the answer is known without sorting.
  if (L.k == 1 && L.mode == 3 && n_null > 1) {
    rt_memobj_release(ctx, L.mo, items);
    push(ctx, BDTA3_EC_MODEL_NOT_UNIQUE, name);
    return BDTA3_EC_MODEL_NOT_UNIQUE;
  }
  udint4 count = n - n_null;
  if (L.mode == 2 && L.k == 1 && n_null > 1) {
    // Distinct keeps one NULL row.
    if (!last_nulls && count > 0) {
      // With 3 NULLs and 4 values, items 1 and 2 go to the end and the count falls from 7 to 5,
      // leaving one NULL in front of the values. When NULLs come last, shortening the count is
      // enough, since the surplus ones are already at the end.
      rc = move_behind(ctx, L.mo, items, rows, 1, n_null, n);
      if (rc < 0) goto done;
    }
    n = count + 1;
    n_null = 1;
  }
  // Counts the empty strings with the NULLs for the length of the column sort, which then gets
  // only the remaining values.
  if (empty_null) {
    n_null += n_empty;
    count -= n_empty;
  }
  if (count > 0) {
    udint4 vs = last_nulls ? 0 : n_null;  // first value item
    bool bucket = false;
    if (rec && (ini_get_sess_value(rec, INI_SORT_FLAG) & 4)) bucket = true;
    if (!nx && (L.sflags & 2)) bucket = true;
    // The flags only ask for the bucket sort; this test of the batch, key and row count has the
    // last word.
    if (bucket) bucket = bdta3_sort_need_bucket(ctx, L.batch, L.keys, count, coll) != 0;
    // Any value but 0 sends the items to bdta3_sort_col, so this start value also covers the case
    // where no bucket sort was tried.
    sdint4 br = -1;
    if (bucket) {
      bdta3_sort_args args;
      memset(&args, 0, sizeof args);
      bdta3_sort_args_init(&args, L.batch, L.keys, nullptr, cmp, L.dirs, coll, L.k);
      br = bdta3_bucket_sort_col(ctx, L.mo, &args, count, items + vs, L.mode, rows + vs, sel);
      if (br == 0) {
        // The bitmap now belongs to this level and is released at done. n_bits keeps the number of
        // values it was made for, because count may change later and the budget must get back the
        // same amount.
        bits = args.same_bits;
        n_bits = count;
        // The bucket sort wrote only the positions of the values, so those of the rows set aside
        // are copied from the items here.
        udint4 lo = last_nulls ? count : 0, hi = last_nulls ? n : n_null;
        for (udint4 i = lo; i < hi; i++) rows[i] = items[i].row;
      }
    }
    if (br != 0) {
      bdta3_sort_col(ctx, L.mo, type, count, items + vs, slot, cmp, L.dirs[0], coll);
      // Rewrites every position, which also replaces whatever a bucket sort without a usable order
      // may have left in rows.
      for (udint4 i = 0; i < n; i++) rows[i] = items[i].row;
    }
  } else {
    for (udint4 i = 0; i < n; i++) rows[i] = items[i].row;
  }
  *out = n;
  if (empty_null) {
    n_null -= n_empty;
    count += n_empty;
  }
  if (L.k == 1) {
    // Two NULLs in the last key repeat a row only if some earlier key had a value: (1, NULL) twice
    // is a violation, (NULL, NULL) twice is not, and neither are two NULLs in a single-key check.
    if (L.mode == 1 && n_null > 1 && !L.all_null && !nulls_never_repeat(ctx)) {
      rc = BDTA3_EC_NOT_UNIQUE;
      push(ctx, rc, name);
      pushed = true;
    } else if (count >= 2) {
      if (bits) {
        rc = distinct_bits(ctx, rows, n_null, count, L.mode, out, L.has_null, bits, last_nulls,
                           last_nulls ? "bdta3_last_col_distinct_process_null_last_with_same_flag"
                                      : "bdta3_last_col_distinct_process_with_same_flag");
      } else if (L.mode == 1 && L.has_null && nulls_never_repeat(ctx)) {
        // Nothing to check. The step below would take the mode from the
        // library's settings; the sort reads the session's, so the step is
        // told of no NULL before and checks whenever it is called.
      } else if (last_nulls) {
        rc = bdta3_last_col_distinct_process_null_last(ctx, L.mo, rows, nullptr, nullptr, n_null,
                                                       count, items, nullptr, cmp, L.mode, out, 0,
                                                       coll);
      } else {
        rc = bdta3_last_col_distinct_process(ctx, L.mo, rows, nullptr, n, n_null, nullptr, items,
                                             nullptr, cmp, L.mode, out, 0, coll);
      }
    }
    goto done;
  }
  // The NULL group goes before the value runs because dropping rows from it moves the place where
  // the values start, which the next step takes from n_null.
  if (n_null >= 2) {
    udint4 off = last_nulls ? count : 0, kept = n_null;
    rc = nested(L, n_null, rows + off, L.room - off, L.all_null, 1, &kept);
    if (rc < 0) goto done;
    if (kept < n_null) {
      if (!last_nulls) {
        // Items and rows move together so that the values follow the kept NULLs in both arrays.
        // When NULLs come last the dropped rows are already at the tail and lowering n is enough.
        rc = move_behind(ctx, L.mo, items, rows, kept, n_null, n);
        if (rc < 0) goto done;
      }
      n = count + kept;
      n_null = kept;
    }
  }
  // A single value has no equal neighbour, so there is nothing for the remaining keys to order.
  // The step lowers n by the rows it drops.
  if (count >= 2) {
    const char *step = nx ? "bdta3_sort_next_key_nullex" : "bdta3_sort_next_key";
    rc = bits ? next_key_bits(L, &n, n_null, bits, rows,
                              nx ? "bdta3_sort_next_key_nullex_with_same_flag"
                                 : "bdta3_sort_next_key_with_same_flag",
                              !nx)
              : next_key_cmp(L, items, cmp, &n, n_null, rows, step);
  }
  *out = n;
done:
  free_bits(ctx, L.mo, &bits, n_bits);
  rt_memobj_release(ctx, L.mo, items);
  // Each level adds its own name as the error passes up, so the error stack shows the nesting; a
  // code this level has already pushed is not added twice.
  if (rc < 0 && !pushed) push(ctx, rc, name);
  return rc;
}

// Starts the recursion with all_null 1 and has_null 0: no key has been looked at yet, so no value
// and no NULL has been seen. The first value run clears all_null, and the first NULL group sets
// has_null.
sdint4 drive(rt_env *ctx, rt_memobj *mo, bdta3 *batch, udint4 n, udint4 *rows, udint4 room,
             udint2 k, const udint2 *keys, const char *dirs, const char *nulls, const udint2 *colls,
             udint4 mode, const sort2_cmp_fun *cmps, udint4 *out, udint4 sflags) {
  if (nulls)
    return bdta3_sort_low_nullex(ctx, mo, batch, n, rows, room, 1, 0, k, keys, dirs, nulls, colls,
                                 mode, cmps, out, sflags);
  return bdta3_sort_low(ctx, mo, batch, n, rows, room, 1, 0, k, keys, dirs, colls, mode, cmps, out,
                        sflags);
}

}  // namespace

extern "C" {

void bdta3_sort_set_stat_source(bdta3_stat_session_fn fn) { g_stat_source = fn; }

sdint4 bdta3_sort_low(rt_env *ctx, rt_memobj *mo, bdta3 *batch, udint4 n, udint4 *rows, udint4 room,
                      sdint4 all_null, sdint4 has_null, udint2 k, const udint2 *keys,
                      const char *dirs, const udint2 *colls, udint4 mode, const sort2_cmp_fun *cmps,
                      udint4 *out, udint4 sflags) {
  Level L{ctx,  mo,   batch,   room,  all_null, has_null, k,
          keys, dirs, nullptr, colls, mode,     cmps,     sflags};
  return sort_level(L, n, rows, out);
}

sdint4 bdta3_sort_low_nullex(rt_env *ctx, rt_memobj *mo, bdta3 *batch, udint4 n, udint4 *rows,
                             udint4 room, sdint4 all_null, sdint4 has_null, udint2 k,
                             const udint2 *keys, const char *dirs, const char *nulls,
                             const udint2 *colls, udint4 mode, const sort2_cmp_fun *cmps,
                             udint4 *out, udint4 sflags) {
  Level L{ctx,  mo,   batch, room,  all_null, has_null, k,
          keys, dirs, nulls, colls, mode,     cmps,     sflags};
  return sort_level(L, n, rows, out);
}

sdint4 bdta3_sort_next_key(rt_env *ctx, rt_memobj *mo, bdta3 *batch, bdta3_sort_item *items, udint4,
                           sort2_cmp_fun cmp, udint4 *count, udint4 n_null, udint4 mode,
                           const char *dirs, const udint2 *colls, sdint4, sdint4 has_null, udint2 k,
                           const udint2 *keys, const sort2_cmp_fun *cmps, udint4 *rows, udint4 room,
                           udint4 sflags) {
  // The caller's all_null is not used: this step handles only runs of values, and each run goes
  // down with all_null 0.
  Level L{ctx, mo, batch, room, 0, has_null, k, keys, dirs, nullptr, colls, mode, cmps, sflags};
  return next_key_cmp(L, items, cmp, count, n_null, rows, "bdta3_sort_next_key");
}

sdint4 bdta3_sort_next_key_nullex(rt_env *ctx, rt_memobj *mo, bdta3 *batch, bdta3_sort_item *items,
                                  udint4, sort2_cmp_fun cmp, udint4 *count, udint4 n_null,
                                  udint4 mode, const char *dirs, const char *nulls,
                                  const udint2 *colls, sdint4, sdint4 has_null, udint2 k,
                                  const udint2 *keys, const sort2_cmp_fun *cmps, udint4 *rows,
                                  udint4 room, udint4 sflags) {
  Level L{ctx, mo, batch, room, 0, has_null, k, keys, dirs, nulls, colls, mode, cmps, sflags};
  return next_key_cmp(L, items, cmp, count, n_null, rows, "bdta3_sort_next_key_nullex");
}

sdint4 bdta3_sort_next_key_with_same_flag(rt_env *ctx, rt_memobj *mo, bdta3 *batch,
                                          bdta3_sort_item *, udint4, sort2_cmp_fun, udint4 *count,
                                          udint4 n_null, udint4 mode, const char *dirs,
                                          const udint2 *colls, sdint4, sdint4 has_null, udint2 k,
                                          const udint2 *keys, const sort2_cmp_fun *cmps,
                                          udint4 *rows, udint4 room, const udbyte *bits,
                                          udint4 sflags) {
  // The items and the comparator are ignored, since the bitmap alone tells where runs end.
  Level L{ctx, mo, batch, room, 0, has_null, k, keys, dirs, nullptr, colls, mode, cmps, sflags};
  return next_key_bits(L, count, n_null, bits, rows, "bdta3_sort_next_key_with_same_flag", true);
}

sdint4 bdta3_sort_next_key_nullex_with_same_flag(
    rt_env *ctx, rt_memobj *mo, bdta3 *batch, bdta3_sort_item *, udint4, sort2_cmp_fun,
    udint4 *count, udint4 n_null, udint4 mode, const char *dirs, const char *nulls,
    const udint2 *colls, sdint4, sdint4 has_null, udint2 k, const udint2 *keys,
    const sort2_cmp_fun *cmps, udint4 *rows, udint4 room, const udbyte *bits, udint4 sflags) {
  Level L{ctx, mo, batch, room, 0, has_null, k, keys, dirs, nulls, colls, mode, cmps, sflags};
  return next_key_bits(L, count, n_null, bits, rows, "bdta3_sort_next_key_nullex_with_same_flag",
                       false);
}

sdint4 bdta3_last_col_distinct_process_with_same_flag(rt_env *ctx, rt_memobj *, udint4 *rows,
                                                      udint4, udint4, udint4 n_null,
                                                      udint4 n_values, udint4 mode, udint4 *out,
                                                      sdint4 has_null, const udbyte *bits) {
  return distinct_bits(ctx, rows, n_null, n_values, mode, out, has_null, bits, false,
                       "bdta3_last_col_distinct_process_with_same_flag");
}

sdint4 bdta3_last_col_distinct_process_null_last_with_same_flag(
    rt_env *ctx, rt_memobj *, udint4 *rows, udint4, udint4, udint4 n_null, udint4 n_values,
    udint4 mode, udint4 *out, sdint4 has_null, const udbyte *bits) {
  return distinct_bits(ctx, rows, n_null, n_values, mode, out, has_null, bits, true,
                       "bdta3_last_col_distinct_process_null_last_with_same_flag");
}

sdint4 bdta3_sort(rt_env *ctx, rt_memobj *mo, bdta3 *batch, udint4 n, udint4 *rows, udint4 room,
                  udint2 k, const udint2 *keys, const char *dirs, const char *nulls,
                  const udint2 *colls, udint4 mode, const sort2_cmp_fun *cmps, udint4 *out,
                  udint4 exclude_two) {
  if (mode != 1)
    return drive(ctx, mo, batch, n, rows, room, k, keys, dirs, nulls, colls, mode, cmps, out, 0);
  // The unique check leaves out the last key (the last two with exclude_two),
  // then every key orders the rows.
  udint4 sub = exclude_two ? 2 : 1;
  // With k = 3 and exclude_two the check covers one key. If no key is left, the first pass only
  // sets out to n, and the second pass then does the whole sort.
  auto k1 = static_cast<udint2>(k > sub ? k - sub : 0);
  // A violation ends the sort here, with rows possibly reordered already. Otherwise the second
  // pass starts from the count in out and runs as a plain sort, so it cannot report repeats.
  sdint4 r = drive(ctx, mo, batch, n, rows, room, k1, keys, dirs, nulls, colls, 1, cmps, out, 0);
  if (r >= 0)
    r = drive(ctx, mo, batch, *out, rows, room, k, keys, dirs, nulls, colls, 0, cmps, out, 0);
  if (r < 0) push(ctx, r, "bdta3_sort");
  return r;
}

sdint4 bdta3_sort_with_selector(rt_env *ctx, rt_memobj *mo, bdta3 *batch, udint4 n, udint4 *rows,
                                udint4 room, udint2 k, const udint2 *keys, const char *dirs,
                                const char *nulls, udint4 mode, const sort2_cmp_fun *cmps,
                                udint4 *out) {
  void *rec = param_rec(ctx);
  udint4 sort_flag = rec ? ini_get_sess_value(rec, INI_SORT_FLAG)
                         : static_cast<udint4>(ini_get_value2(ctx, INI_SORT_FLAG));
  // Row selectors are always asked for, while bit 4 of SORT_FLAG becomes bit 2 of the sort flags.
  // No collations are passed on, so each key is compared with flag 0.
  udint4 sflags = 1u | ((sort_flag & 4) ? 2u : 0u);
  return drive(ctx, mo, batch, n, rows, room, k, keys, dirs, nulls, nullptr, mode, cmps, out,
               sflags);
}

}  // extern "C"
