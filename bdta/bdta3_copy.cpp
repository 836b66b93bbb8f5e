// Batch copies, column moves and the size estimates of batches.
#include "bdta/bdta3_copy.h"

#include <cstring>

#include "dta/ntype.h"
#include "err/kxerr.h"
#include "pub/mbs/kx_mbstr.h"

namespace {

// Copies batches column by column, moves a column's start past its first rows, compares cells
// including their blanks, and estimates row sizes and row counts. Both copying functions go
// through copy_cols, which checks no room itself: bdta3_copy tests the destination beforehand,
// while bdta3_clone builds one of sufficient capacity. The row count is set last, once the columns
// have been copied. The average row size combines fixed type widths with a measure of how full
// each string column's space is.
constexpr udint4 kStrSpacePerRow = BDTA3_STR_SPACE_PER_ROW;
constexpr udint4 kOverflowCost = 56;  // a string outside the space: its block's header

sdint4 copy_cols(rt_env *ctx, rt_memobj *mo, bdta3 *src, bdta3 *dst) {
  for (udint2 i = 0; i < src->n_cols; i++) {
    dst->cols[i].all_not_null = src->cols[i].all_not_null;
    dst->cols[i].attached = 0;
    // Stops at the first failure, leaving earlier columns already copied; the callers deal with
    // the half-filled destination.
    sdint4 rc = bdta3_col_copy(ctx, mo, &dst->cols[i], &src->cols[i], src->n_rows);
    if (rc < 0) return rc;
  }
  return 0;
}

// The batch must have at least one row, since the sum is divided by n; bdta3_calc_avg_row_size
// returns early for an empty batch.
udint4 str_col_size(const bdta3 *b, const bdta3_col *slot) {
  const bdta3_coldata *cd = slot->coldata;
  const udint4 S = cd->space_end - cd->space_start, n = b->n_rows;
  if (cd->space_used < cd->space_end) {
    // While space is left, the estimate is the space divided by the rows it has shares for, not
    // the actual lengths. With a share of 100 bytes and S 1050, per is 10 and the result 105.
    udint4 per = S / kStrSpacePerRow;
    return per ? S / per : S;  // a space below one row's share: its bytes
  }
  udint8 sum = 0, over = 0;
  // After the first string that does not fit, all later ones count as outside, even short ones.
  // With S 100 and lengths 60, 50 and 10, over is 106 + 66 = 172 and the result (100 + 172) / 3 =
  // 90.
  bool spilled = false;
  const auto *cells = static_cast<const colstr *>(cd->values);
  for (udint4 r = 0; r < n; r++) {
    // Cells and states are indexed by the selected position, not by the row's number in the batch.
    // NULL rows add no bytes but still count in n.
    udint4 p = slot->row_sel ? slot->row_sel[r] : r;
    if (!slot->all_not_null && cd->states[p] == 0) continue;
    udint4 len = cells[p].len;
    if (!spilled && sum + len <= S) {
      sum += len;
    } else {
      spilled = true;
      over += static_cast<udint8>(len) + kOverflowCost;
    }
  }
  return static_cast<udint4>((spilled ? S + over : sum) / n);
}

// The family copies check no bound: a destination without column data for
// each source column, or with fewer rows of room than the source holds,
// would be written past its arrays.
bool dst_has_room(const bdta3 *src, const bdta3 *dst) {
  if (dst->n_cols < src->n_cols) return false;
  for (udint2 i = 0; i < src->n_cols; i++) {
    const bdta3_coldata *cd = dst->cols[i].coldata;
    if (!cd || cd->capacity < src->n_rows) return false;
  }
  return true;
}

}  // namespace

extern "C" {

sdint4 bdta3_copy(rt_env *ctx, rt_memobj *mo, bdta3 *src, bdta3 *dst) {
  // Checked before the clear, so a refused copy leaves the destination's contents alone.
  if (!dst_has_room(src, dst)) {
    kxerr_stk_push(ctx, BDTA3_EC_COPY_NO_ROOM, "bdta3_copy", KXERR_TYPE_DEFAULT);
    return BDTA3_EC_COPY_NO_ROOM;
  }
  bdta3_clear(ctx, mo, dst);
  sdint4 rc = copy_cols(ctx, mo, src, dst);
  if (rc < 0) {
    kxerr_stk_push(ctx, rc, "bdta3_copy", KXERR_TYPE_DEFAULT);
    return rc;
  }
  dst->n_rows = src->n_rows;
  return 0;
}

sdint4 bdta3_clone(rt_env *ctx, rt_memobj *mo, bdta3 *src, bdta3 **out, udint4 capacity) {
  // With no columns there are no arrays to overrun, so any capacity will do.
  if (src->n_cols > 0 && capacity < src->n_rows) {
    kxerr_stk_push(ctx, BDTA3_EC_COPY_NO_ROOM, "bdta3_clone", KXERR_TYPE_DEFAULT);
    return BDTA3_EC_COPY_NO_ROOM;
  }
  bdta3 *b = bdta3_create(ctx, mo, src->n_cols, src->types);
  sdint4 rc = b ? 0 : BDTA3_EC_OUT_OF_MEMORY;
  for (udint2 i = 0; rc == 0 && i < src->n_cols; i++)
    rc = bdta3_col_data_create_low(ctx, mo, &b->cols[i], src->types[i], capacity);
  if (rc == 0) rc = copy_cols(ctx, mo, src, b);
  // A failure at any of the steps above ends here: the new batch is freed and *out is not written.
  if (rc < 0) {
    if (b) bdta3_free2(ctx, mo, b);
    kxerr_stk_push(ctx, rc, "bdta3_clone", KXERR_TYPE_DEFAULT);
    return rc;
  }
  b->n_rows = src->n_rows;
  *out = b;
  return 0;
}

sdint4 bdta3_fill_from_tuple(rt_env *ctx, rt_memobj *mo, const tuple4 *tuple, bdta3 *batch,
                             udint4 row) {
  return bdta3_assign_one_row_by_tuple(ctx, mo, tuple, batch, row);
}

sdint4 bdta3_fill_from_tuple_ex(rt_env *ctx, rt_memobj *mo, const tuple4 *tuple,
                                const rec_desc *desc, bdta3 *batch, udint4 row, udint2 first_col) {
  return bdta3_assign_one_row_by_tuple_ex(ctx, mo, tuple, desc, batch, row, first_col);
}

// Changes the shared column data, not the slot, so each slot that points at it sees the move. The
// old start is not saved; a caller that needs it must keep it.
void bdta3_col_move_n_rows(bdta3_col *slot, udint2 n) {
  bdta3_coldata *cd = slot->coldata;
  if (!cd) return;
  udint4 es = cd->funs ? cd->funs->elem_size : 0;
  cd->states += n;
  if (cd->values) cd->values = static_cast<udbyte *>(cd->values) + static_cast<size_t>(es) * n;
  if (cd->funs == &g_coldata_funs[BDTA3_FAM_STR]) {
    // The space offsets count from values, which has just moved forward, so they shrink to keep
    // naming the same bytes. For n 10 each drops by 160, and the size of the space is unchanged.
    udint4 d = 16u * n;
    cd->space_used -= d;
    cd->space_end -= d;
    cd->space_start -= d;
  }
  cd->capacity = cd->capacity > n ? cd->capacity - n : 0;
}

// Unlike bdta3_colstr_is_equ_cs, "ab" with one blank and "ab" with two are unequal. The length
// test before memcmp lets an empty cell have null data.
sdint4 bdta3_colstr_is_equ_cs_with_blank(rt_env *, const colstr *a, const colstr *b) {
  return a->len == b->len && a->n_blanks == b->n_blanks &&
                 (a->len == 0 || memcmp(a->data, b->data, a->len) == 0)
             ? 1
             : 0;
}

sdint4 bdta3_colstr_is_equ_with_blank(rt_env *ctx, const colstr *a, const colstr *b, udint2 flags) {
  if (a->len != b->len || a->n_blanks != b->n_blanks) return 0;
  if (a->len == 0) return 1;
  return kx_mbsncmp_with_flag_f(ctx, reinterpret_cast<const char *>(a->data),
                                reinterpret_cast<const char *>(b->data), a->len, flags) == 0
             ? 1
             : 0;
}

sdint4 bdta3_fields_contain_blob(const bdta3 *batch, const udint2 *cols, udint2 count) {
  // Without a column list the whole batch is searched and count is ignored.
  udint2 n = cols ? count : batch->n_cols;
  for (udint2 i = 0; i < n; i++) {
    udint2 t = batch->types[cols ? cols[i] : i];
    if (t == 12 || t == 19) return 1;
  }
  return 0;
}

udint4 bdta3_calc_avg_row_size(const bdta3 *batch) {
  if (!batch || batch->n_rows == 0 || batch->n_cols == 0) return 0;
  udint8 total = 0;
  for (udint2 c = 0; c < batch->n_cols; c++) {
    const bdta3_col *slot = &batch->cols[c];
    if (!slot->coldata || !slot->coldata->values) continue;
    udint2 t = batch->types[c];
    // Types up to 2 are measured by their cells, so their values must be colstr; the others add a
    // width that depends on the type alone.
    total += t > 2 ? static_cast<udint4>(ntype_get_bdta_len_low(t)) : str_col_size(batch, slot);
  }
  return static_cast<udint4>(total);
}

udint4 bdta3_calc_rows_by_size(const void *desc, udint2 n_cols, udint4 row_size, udint8 budget,
                               udint4 kind) {
  if (n_cols == 0 || !desc) return 0;
  // Never zero, because n_cols is at least 1 here, so the division below is defined.
  udint8 row = static_cast<udint8>(n_cols) + row_size + (kind == 5 || kind == 11 ? 4 : 0);
  // For 3 columns this is 240 + 8 + 40 = 288. With row_size 100, kind 0 and budget 10,588, the row
  // takes 103 bytes and 10,300 / 103 gives 100 rows.
  udint8 fixed = 80ull * n_cols + ((2ull * n_cols + 7) & ~7ull) + 40;
  if (budget < fixed) return 0;  // nothing fits, rather than a wrapped count
  auto rows = static_cast<udint4>((budget - fixed) / row);
  // Once the fixed part fits, at least one row is granted, even if the rest of the budget is
  // smaller than a row.
  return rows ? rows : 1;
}

}  // extern "C"
