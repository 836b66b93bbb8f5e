// Partition lookup over a bound batch.
#include "bdta/tuple4_partition.h"

#include "bdta/tuple4_key_cmp.h"

namespace {

// Binary search for the bound row that a key belongs to. Each round of a search hands its middle
// row to step, which turns the row compare into match, below or above, and the search then narrows
// lo .. hi or settles on a row. One search returns the partition number stored in that row, the
// other the row's index. When the range runs out without a match, open and kind decide between a
// neighbouring row, the catch-all row and an error.
constexpr sdint4 kMatch = 1, kBelow = 2, kAbove = 3;

// Needs at least one row, since n_rows - 1 would wrap on an empty batch; both searches test that
// first.
bool catch_all_last(const bdta3 *b) {
  const bdta3_col &c = b->cols[0];
  const udint4 last = b->n_rows - 1;
  return c.coldata->states[c.row_sel ? c.row_sel[last] : last] == 2;
}

sdint4 fail(rt_env *env, sdint4 rc, const char *name) {
  kxerr_stk_push(env, rc, name, KXERR_TYPE_DEFAULT);
  return rc;
}

// One step: kMatch (the compare may have moved m), kBelow (the key below
// row m), kAbove, or a negative code. Neither an order nor a match counts as
// a match, so that the search cannot stay at the same m.
sdint4 step(rt_env *env, dop_data *const *key, bdta3 *b, udint4 *m, sdint4 kind, sdint4 end_mark) {
  sdint4 result = 0, found = 0;
  const sdint4 rc = tuple4_cmp_with_bdta(env, key, b, m, &result, &found, kind, 0, end_mark);
  // Negative codes share the return value with the three outcomes, so those must stay positive.
  if (rc < 0) return rc;
  if (found || result == 0) return kMatch;
  return result < 0 ? kBelow : kAbove;
}

// The partition number is the last column but one, hence the searches' demand for three columns:
// one key column at least and the two trailing ones.
sdint4 part_of(const bdta3 *b, udint4 row) {
  const bdta3_col &c = b->cols[b->n_cols - 2];
  const udint4 e = c.row_sel ? c.row_sel[row] : row;
  return static_cast<const sdint4 *>(c.coldata->values)[e];
}

}  // namespace

extern "C" {

sdint4 tuple4_calc_list_and_range_ep_seqno(rt_env *session, void *, dop_data *const *key,
                                           bdta3 *bounds, sdint2 *part, sdint4 open, sdint4 kind) {
  static const char name[] = "tuple4_calc_list_and_range_ep_seqno";
  *part = -1;
  if (bounds->n_rows == 0 || bounds->n_cols < 3) return fail(session, TUPLE4_EC_NO_PARTITION, name);
  const sdint8 last = bounds->n_rows - 1;
  sdint8 lo = 0, hi = bounds->n_rows;
  for (;;) {
    udint4 m = static_cast<udint4>((lo + hi) / 2);
    const sdint4 s = step(session, key, bounds, &m, kind, 5);
    if (s < 0) return fail(session, s, name);
    sdint8 row;
    if (s == kMatch) {
      row = m;
    } else if (s == kBelow) {
      // Signed on purpose: below row 0 gives hi = -1, which ends the search.
      hi = static_cast<sdint8>(m) - 1;
      if (lo <= hi) continue;
      if (!open)
        row = m;
      else if (catch_all_last(bounds))
        row = last;
      else
        return fail(session, TUPLE4_EC_NO_PARTITION, name);
    } else {
      if (m == last) {
        if (kind != 8 && kind != 10) return fail(session, TUPLE4_EC_NO_PARTITION, name);
        row = m;
      } else {
        // With bounds 10, 20, 30, 40 and key 25 the middles are rows 2, 0 and 1; then lo = 2
        // passes hi = 1, and row 2 (bound 30) is the first bound above the key.
        lo = static_cast<sdint8>(m) + 1;
        if (lo <= hi) continue;
        if (!open)
          row = lo;
        else if (catch_all_last(bounds))
          row = last;
        else
          return fail(session, TUPLE4_EC_NO_PARTITION, name);
      }
    }
    // Guards the read in part_of: m may have been moved by the compare.
    if (row > last) return fail(session, TUPLE4_EC_NO_PARTITION, name);
    *part = static_cast<sdint2>(part_of(bounds, static_cast<udint4>(row)));
    return 0;
  }
}

sdint4 tuple4_calc_sub_r_l_tab(rt_env *session, dop_data *const *key, bdta3 *bounds, sdint4 open,
                               udint4 *row_out, sdint4 kind, sdint4 mode) {
  static const char name[] = "tuple4_calc_sub_r_l_tab";
  *row_out = 0xFFFF;
  if (kind == -1) kind = 1;
  if (bounds->n_rows == 0 || bounds->n_cols < 3) return fail(session, TUPLE4_EC_NO_PARTITION, name);
  const sdint8 last = bounds->n_rows - 1;
  const bool wide = kind == 8 || kind == 10;
  sdint8 lo = 0, hi = bounds->n_rows;
  for (;;) {
    udint4 m = static_cast<udint4>((lo + hi) / 2);
    const sdint4 s = step(session, key, bounds, &m, kind, mode);
    if (s < 0) return fail(session, s, name);
    // The preceding row, held at 0 when there is none.
    const sdint8 below_m = m == 0 ? 0 : static_cast<sdint8>(m) - 1;
    sdint8 row;
    if (s == kMatch) {
      // On an exact match with open set, kind 8 steps back a row and kind 7 forward: a match at
      // row 3 gives 2 or 4.
      if (open && kind == 8) {
        row = below_m;
      } else if (open && kind == 7) {
        if (m == last) return TUPLE4_EC_NO_PARTITION;  // not pushed
        row = static_cast<sdint8>(m) + 1;
      } else {
        row = m;
      }
    } else if (s == kBelow) {
      hi = static_cast<sdint8>(m) - 1;
      if (lo <= hi) continue;
      if (!open)
        row = m;
      else if (kind == 1 && catch_all_last(bounds))
        row = last;
      else if (kind == 1)
        return fail(session, TUPLE4_EC_NO_PARTITION, name);
      else if (wide)
        row = catch_all_last(bounds) ? last : below_m;
      else
        row = m;
    } else {
      if (m == last) {
        if (!wide) return fail(session, TUPLE4_EC_NO_PARTITION, name);
        row = last;
      } else {
        lo = static_cast<sdint8>(m) + 1;
        if (lo <= hi) continue;
        if (!open)
          row = static_cast<sdint8>(m) + 1;
        else if (kind == 1 && catch_all_last(bounds))
          row = last;
        else if (kind == 1)
          return fail(session, TUPLE4_EC_NO_PARTITION, name);
        else if (wide)
          row = catch_all_last(bounds) ? last : m;
        else
          row = static_cast<sdint8>(m) + 1;
      }
    }
    *row_out = static_cast<udint2>(row);
    return 0;
  }
}

}  // extern "C"
