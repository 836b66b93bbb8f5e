// Tuples: creation in one block, value cells, clearing, freeing, copying.
#include "rec/tuple4.h"

#include <cstring>

#include "dta/ntype_cls.h"
#include "knl/mem_heap.h"
#include "op/dop_data.h"
#include "op/nstr.h"
#include "pub/mbs/kx_rowid.h"
#include "rec/tuple4_fill.h"

namespace {

constexpr const char *kFile = "dta/tuple4";

// The range test comes first, so a code at or past NTYPE_N_CODES counts as no string instead of
// indexing beyond the flag array.
bool is_str(udint2 code) { return code < NTYPE_N_CODES && ntype_represent_nstr_flag_arr[code]; }

// Adding 7 and clearing the low three bits gives the next multiple of 8: 36 becomes 40, while 32
// stays 32.
udint8 round8(udint8 n) { return (n + 7) & ~static_cast<udint8>(7); }

// Codes of the hidden slots after the n columns, in slot order.
udint4 hidden_codes(const rec_desc *d, udint2 *codes) {
  // The order here fixes where each hidden cell lies, and the setters that count back from n_slots
  // depend on it. The number of codes must also equal what tuple4_n_slots adds to n_flds, since
  // both are used to walk the same slots.
  udint4 k = 0;
  if (tuple4_is_objtab(d)) {
    if (!d->no_oid_slot) codes[k++] = 18;
    codes[k++] = NTYPE_BLOB;
  }
  if (d->has_bigint) codes[k++] = 8;
  codes[k++] = 53;
  codes[k++] = NTYPE_ROWID;
  return k;
}

// Resets the cell without releasing anything, so heap data it owns must be cleared beforehand.
// data points into the cell itself, which means a plain byte copy of the cell would still refer to
// the original's buffer.
void str_empty(dop_data *v, udint4 state) {
  v->s.state = state;
  v->s.len = 0;
  v->s.n_blanks = 0;
  v->s.data = v->s.inl;
  v->s.owner = nullptr;
}

// The fresh values of every slot; stored_flds a copy of flds.
void init_cells(tuple4 *tp, const rec_desc *d) {
  for (udint2 i = 0; i < d->n_flds; i++) {
    dop_data *v = tp->flds[i];
    // A string cell can't just be zeroed: its data pointer has to lead to its own inline buffer.
    if (is_str(d->flds[i].type.type))
      str_empty(v, DOP_STATE_NULL);
    else
      std::memset(v, 0, tuple4_cell_size(d->flds[i].type.type));
  }
  // At most five codes are ever written (object id, row info, BIGINT, row version, rowid), so six
  // entries are enough.
  udint2 codes[6];
  const udint4 k = hidden_codes(d, codes);
  for (udint4 j = 0; j < k; j++) {
    dop_data *v = tp->flds[d->n_flds + j];
    switch (codes[j]) {
      case 18:
      case NTYPE_BLOB:
        // Unlike string columns, which start as NULL, the object id and row info start as present
        // values of length 0.
        str_empty(v, DOP_STATE_VALUE);
        break;
      case 53:
        std::memset(v, 0, 32);
        break;
      case NTYPE_ROWID:
        v->rd.state = DOP_STATE_VALUE;
        v->rd.v = kxrd_undef_create();
        break;
      default:
        std::memset(v, 0, tuple4_cell_size(codes[j]));
        break;
    }
  }
  // Equal pointers in both arrays mean that the column has no separate stored form. free_stored
  // relies on this to tell what it may free.
  if (tp->stored_flds) std::memcpy(tp->stored_flds, tp->flds, sizeof(dop_data *) * tp->n_slots);
  tp->cyt_manual = nullptr;
  tp->state = 1;
}

// i must be below tuple4_n_slots(d), or an unset entry is read. With 3 columns and has_bigint,
// slots 3, 4 and 5 give 8, 53 and NTYPE_ROWID.
udint2 slot_code(const rec_desc *d, udint2 i) {
  if (i < d->n_flds) return d->flds[i].type.type;
  udint2 codes[6];
  hidden_codes(d, codes);
  return codes[i - d->n_flds];
}

// The values go before the array that holds their pointers; the array has one entry for each of
// the n_slots slots, hidden ones included.
void free_manual(rt_env *env, rt_memobj *mo, tuple4 *tp) {
  if (!tp->cyt_manual) return;
  for (udint2 i = 0; i < tp->n_slots; i++) tuple4_manual_free(env, mo, tp, i);
  rt_memobj_release(env, mo, tp->cyt_manual);
  tp->cyt_manual = nullptr;
}

void free_stored(rt_env *env, rt_memobj *mo, tuple4 *tp, const rec_desc *d, udint2 i) {
  // An entry equal to flds[i] is the value cell itself, part of the tuple's block, and must not be
  // freed here. Pointing the entry back at the value afterwards turns a second call into a no-op.
  if (tp->stored_flds && tp->stored_flds[i] != tp->flds[i]) {
    dop_data_free(env, mo, tp->stored_flds[i], tuple4_stored_code(d->flds[i].type.type));
    tp->stored_flds[i] = tp->flds[i];
  }
}

}  // namespace

udint2 tuple4_n_slots(const rec_desc *d) {
  // For an object table of 3 columns with the id stored this gives 3 + 2 + 2 = 7 slots.
  udint4 n = d->n_flds + 2u + (d->has_bigint ? 1u : 0u);
  if (tuple4_is_objtab(d)) n += d->no_oid_slot ? 1 : 2;
  return static_cast<udint2>(n);
}

sdint4 tuple4_is_objtab(const rec_desc *d) { return d->cluster && d->objtab == 1; }

udint2 tuple4_stored_code(udint2 code) { return is_str(code) ? code : 18; }

udint4 tuple4_cell_size(udint2 code) {
  return static_cast<udint4>(round8(code == 53 ? 32 : dop_node_size(code)));
}

tuple4 *tuple4_space_create_org(rt_env *env, rt_memobj *mo, const rec_desc *d) {
  const udint2 n = tuple4_n_slots(d);
  // The pointer arrays sit between the header and the cells. With 8-byte pointers, 5 slots and
  // stored forms they take 8 * 5 * 2 = 80 bytes.
  const udint8 arrays = sizeof(dop_data *) * n * (d->has_stored_form ? 2u : 1u);
  udint8 cells = 0;
  for (udint2 i = 0; i < n; i++) cells += tuple4_cell_size(slot_code(d, i));
  const udint8 head = round8(sizeof(tuple4));
  auto *block =
      static_cast<udbyte *>(rt_memobj_alloc(env, mo, head + arrays + cells, kFile, __LINE__));
  if (!block) return nullptr;
  auto *tp = reinterpret_cast<tuple4 *>(block);
  tp->n_slots = n;
  tp->flds = reinterpret_cast<dop_data **>(block + head);
  tp->stored_flds = d->has_stored_form ? tp->flds + n : nullptr;
  udbyte *cell = block + head + arrays;
  // This walk must step by the same sizes as the sum above, or the last cells would run past the
  // block.
  for (udint2 i = 0; i < n; i++) {
    tp->flds[i] = reinterpret_cast<dop_data *>(cell);
    cell += tuple4_cell_size(slot_code(d, i));
  }
  init_cells(tp, d);
  return tp;
}

tuple4 *tuple4_space_create(rt_env *env, rt_memobj *mo, const rec_desc *d) {
  if (!d) return nullptr;
  if (d->space_size == 0) return tuple4_space_create_org(env, mo, d);
  const udint2 n = tuple4_n_slots(d);
  // space_size has to cover the pointer arrays at their offsets, the column cells and also the
  // hidden cells placed behind them below.
  auto *block = static_cast<udbyte *>(rt_memobj_alloc(env, mo, d->space_size, kFile, __LINE__));
  if (!block) return nullptr;
  auto *tp = reinterpret_cast<tuple4 *>(block);
  tp->n_slots = n;
  tp->flds = reinterpret_cast<dop_data **>(block + d->space_arr_off);
  tp->stored_flds = d->has_stored_form && d->space_arr2_off
                        ? reinterpret_cast<dop_data **>(block + d->space_arr2_off)
                        : nullptr;
  // Column offsets need not ascend, so the largest end is kept. Cells of 16 bytes at offsets 128
  // and 64 end at 144 and 80, and the hidden cells start at 144.
  udint8 end = 0;
  for (udint2 i = 0; i < d->n_flds; i++) {
    tp->flds[i] = reinterpret_cast<dop_data *>(block + d->flds[i].val_off);
    const udint8 e = d->flds[i].val_off + tuple4_cell_size(d->flds[i].type.type);
    if (e > end) end = e;
  }
  end = round8(end);
  for (udint2 i = d->n_flds; i < n; i++) {
    tp->flds[i] = reinterpret_cast<dop_data *>(block + end);
    end += tuple4_cell_size(slot_code(d, i));
  }
  init_cells(tp, d);
  return tp;
}

tuple4 *tuple4_space_create_with_str_flag(rt_env *env, rt_memobj *mo, const rec_desc *d,
                                          void **str_flag) {
  tuple4 *tp = tuple4_space_create(env, mo, d);
  // The caller gets the description's own array, not a copy. When creation fails, *str_flag is
  // left as it was.
  if (tp && str_flag) *str_flag = d->str_flag;
  return tp;
}

tuple4 *tuple4_space_create_with_str_flag_org(rt_env *env, rt_memobj *mo, const rec_desc *d,
                                              udbyte **str_flag) {
  tuple4 *tp = tuple4_space_create(env, mo, d);
  // The caller must set *str_flag before the call: a non-null array is kept as it is, so one array
  // can serve several tuples.
  if (!tp || !str_flag || *str_flag) return tp;
  auto *f = static_cast<udbyte *>(rt_memobj_alloc(env, mo, tp->n_slots, kFile, __LINE__));
  if (!f) {
    tuple4_free(env, mo, tp, d);
    return nullptr;
  }
  for (udint2 i = 0; i < tp->n_slots; i++) {
    udbyte k = 0;
    if (i < d->n_flds) {
      // The limit is a declared length of 48: a string column of length 48 gets 1, one of length
      // 49 gets 2.
      if (is_str(d->flds[i].type.type)) k = d->flds[i].type.len < 49 ? 1 : 2;
    } else {
      const udint2 code = slot_code(d, i);
      k = code == 18 ? 1 : code == NTYPE_BLOB ? 2 : 0;
    }
    f[i] = k;
  }
  *str_flag = f;
  return tp;
}

tuple4 *tuple4_space_without_data_create(rt_env *env, rt_memobj *mo, udint2 n, sdint4 with_bigint) {
  const udint4 slots = n + (with_bigint ? 1u : 0u) + 2u;
  const udint8 head = round8(sizeof(tuple4));
  const udint8 arr = round8(sizeof(dop_data *) * slots);
  const udint8 cells =
      (with_bigint ? tuple4_cell_size(8) : 0) + tuple4_cell_size(53) + tuple4_cell_size(28);
  auto *block =
      static_cast<udbyte *>(rt_memobj_alloc(env, mo, head + arr + cells, kFile, __LINE__));
  if (!block) return nullptr;
  auto *tp = reinterpret_cast<tuple4 *>(block);
  // State 0 marks the column values as someone else's: tuple4_clear_data empties string columns
  // without freeing their data, and tuple4_free releases only the block.
  tp->state = 0;
  tp->n_slots = static_cast<udint2>(slots);
  tp->flds = reinterpret_cast<dop_data **>(block + head);
  tp->stored_flds = nullptr;
  tp->cyt_manual = nullptr;
  // These stay null until the caller sets them, and tuple4_clear_data dereferences every column
  // slot, so they must be filled before that call.
  for (udint2 i = 0; i < n; i++) tp->flds[i] = nullptr;
  udbyte *cell = block + head + arr;
  // With n = 2 and with_bigint, the BIGINT takes slot 2, the row version slot 3 and the rowid slot
  // 4.
  udint4 at = n;
  if (with_bigint) {
    tp->flds[at++] = reinterpret_cast<dop_data *>(cell);
    std::memset(cell, 0, tuple4_cell_size(8));
    cell += tuple4_cell_size(8);
  }
  tp->flds[at++] = reinterpret_cast<dop_data *>(cell);
  std::memset(cell, 0, 32);
  cell += tuple4_cell_size(53);
  dop_data *rid = reinterpret_cast<dop_data *>(cell);
  tp->flds[at] = rid;
  rid->rd.state = DOP_STATE_VALUE;
  rid->rd.v = kxrd_undef_create();
  return tp;
}

namespace {

tuple4 *bare(void *p) {
  if (!p) return nullptr;
  auto *tp = static_cast<tuple4 *>(p);
  // Zeroing leaves state 0, n_slots 0 and null arrays, so the caller must supply flds before any
  // column is set.
  std::memset(tp, 0, sizeof *tp);
  return tp;
}

}  // namespace

tuple4 *tuple4_heap_alloc(rt_env *env, mem_heap *heap) {
  return bare(mem_heap_alloc_low(env, heap, sizeof(tuple4), 0, kFile, __LINE__));
}

tuple4 *tuple4_memobj_alloc(rt_env *env, rt_memobj *mo) {
  return bare(rt_memobj_alloc(env, mo, sizeof(tuple4), kFile, __LINE__));
}

void tuple4_set_nth_fld(tuple4 *tp, const rec_desc *, udint2 i, dop_data *v, dop_data *stored) {
  // The previous pointers are overwritten, not freed; whatever they owned must be released or kept
  // elsewhere first.
  tp->flds[i] = v;
  if (tp->stored_flds) tp->stored_flds[i] = stored ? stored : v;
}

void tuple4_set_nth_fld_without_check(tuple4 *tp, const rec_desc *d, udint2 i, dop_data *v,
                                      dop_data *stored) {
  tuple4_set_nth_fld(tp, d, i, v, stored);
}

const ntype *tuple4_get_nth_fld_ntype(const rec_desc *d, sdint4 i) {
  if (i >= 0) return i < d->n_flds ? &d->flds[i].type : nullptr;
  if (i == -15 || i == -14 || i == -1) return ntype_get_oid_or_rowinfo_tp(i, d->no_oid_slot);
  return nullptr;
}

void tuple4_set_oid_val(tuple4 *tp, const udbyte *id) {
  // Counted from the end, the id lies before row info, row version and rowid: slot 3 of 7 for a
  // table of 3 columns. This holds only for an object table with the id slot and without a BIGINT
  // cell. Old heap data is not released here.
  dop_str &s = tp->flds[tp->n_slots - 4]->s;
  s.state = DOP_STATE_VALUE;
  s.data = s.inl;
  std::memcpy(s.inl, id, 16);
  s.len = 16;
  s.n_blanks = 0;
}

void tuple4_set_rowinfo_val(tuple4 *tp, const udbyte *head) {
  static_assert(NSTR_LOB_HEAD_LEN <= DOP_STR_INLINE, "the row info is inline");
  // One slot after the object id, and at the same distance from the end whether or not the id slot
  // exists.
  dop_str &s = tp->flds[tp->n_slots - 3]->s;
  s.state = DOP_STATE_VALUE;
  s.data = s.inl;
  std::memcpy(s.inl, head, NSTR_LOB_HEAD_LEN);
  s.len = NSTR_LOB_HEAD_LEN;
  s.n_blanks = 0;
}

sdint4 tuple4_check_outtext(void) { return 1; }

dop_data *tuple4_fld_data_alloc(rt_env *env, rt_memobj *mo, const ntype *t) {
  return tuple4_fld_data_alloc_low(env, mo, t->type);
}

dop_data *tuple4_fld_rowid_data_alloc(rt_env *env, rt_memobj *mo) {
  return static_cast<dop_data *>(rt_memobj_alloc(env, mo, 24, kFile, __LINE__));
}

void tuple4_fld_rowid_data_free(rt_env *env, rt_memobj *mo, dop_data *v) {
  if (v) rt_memobj_release(env, mo, v);
}

void tuple4_fld_data_free(rt_env *env, rt_memobj *mo, dop_data *v, const ntype *t) {
  dop_data_free(env, mo, v, t->type);
}

const udint4 *fback_get_pseudo_col_len_arr(void) { return fback_pseudo_col_len_arr; }

sdint4 tuple4_fld_fback_data_alloc(rt_env *env, rt_memobj *mo, sdint2 id, dop_data **out) {
  if (id > -4 || id < -10) return 0;
  // Ids -4 to -10 map to indexes 0 to 6; for example -4 - (-10) = 6.
  const udint4 n = fback_pseudo_col_len_arr[-4 - id];
  auto *v = static_cast<dop_data *>(rt_memobj_alloc(env, mo, n, kFile, __LINE__));
  if (!v) return 0;
  std::memset(v, 0, n);
  if (id == -10) {
    // Id -10 is a string cell, so after the zeroing its data pointer must be set to the inline
    // buffer before the text is stored there.
    str_empty(v, DOP_STATE_VALUE);
    v->s.inl[0] = 'N';
    v->s.len = 1;
  }
  *out = v;
  return 1;
}

sdint4 tuple4_fld_fback_data_free(rt_env *env, rt_memobj *mo, sdint2 id, dop_data *v) {
  if (id > -4 || id < -10) return 0;
  if (id == -10) nstr_clear(env, mo, &v->s);
  rt_memobj_release(env, mo, v);
  return 1;
}

// These cells stand alone, so their sizes are not rounded as tuple4_cell_size does: codes 9, 24
// and 25 take 36 bytes here.
dop_data *tuple4_fld_data_alloc_low(rt_env *env, rt_memobj *mo, udint2 code) {
  udint4 size;
  switch (code) {
    case 0:
    case 1:
    case 2:
    case 12:
    case 17:
    case 18:
    case 19:
      size = 80;
      break;
    case 9:
    case 24:
    case 25:
      size = 36;
      break;
    case 20:
      size = 16;
      break;
    case 21:
      size = 28;
      break;
    case 3:
    case 5:
    case 6:
    case 7:
    case 10:
      size = 8;
      break;
    case 8:
    case 11:
      size = 16;
      break;
    case 14:
    case 15:
    case 16:
    case 22:
    case 23:
    case 26:
    case 27:
      size = 20;
      break;
    case 28:
      size = 24;
      break;
    case 52:
      size = 6;
      break;
    case 53:
      size = 32;
      break;
    default:
      return nullptr;
  }
  auto *v = static_cast<dop_data *>(rt_memobj_alloc(env, mo, size, kFile, __LINE__));
  if (!v) return nullptr;
  // Size 80 is given only to the codes of the first case group, so it serves as the test for a
  // string cell.
  if (size == 80)
    str_empty(v, DOP_STATE_NULL);
  else if (code == 9 || code == 24 || code == 25 || code == 20 || code == 21)
    std::memset(v, 0, size);
  return v;
}

void tuple4_manual_free(rt_env *env, rt_memobj *mo, tuple4 *tp, udint2 i) {
  if (!tp->cyt_manual || !tp->cyt_manual[i]) return;
  // Manual values are string cells whatever the column's type, hence the fixed code 18. Emptying
  // the entry keeps a later clear or free from releasing it twice.
  dop_data_free(env, mo, tp->cyt_manual[i], 18);
  tp->cyt_manual[i] = nullptr;
}

void tuple4_clear_cpr_fld_data(rt_env *env, rt_memobj *mo, tuple4 *tp, const rec_desc *d) {
  if (!d->has_stored_form || !tp->stored_flds) return;
  for (udint2 i = 0; i < d->n_flds; i++) free_stored(env, mo, tp, d, i);
}

void tuple4_clear_data(rt_env *env, rt_memobj *mo, tuple4 *tp, const rec_desc *d) {
  if (!tp || !d || d->no_clear_mark == NREC_NO_CLEAR_MARK) return;
  // Only the values go; the cyt_manual array stays for the next row and is released by
  // tuple4_free.
  if (d->has_cyt_manual == 1 && tp->cyt_manual)
    for (udint2 i = 0; i < tp->n_slots; i++) tuple4_manual_free(env, mo, tp, i);
  if (tp->stored_flds)
    for (udint2 i = 0; i < d->n_flds; i++) free_stored(env, mo, tp, d, i);
  for (udint2 i = 0; i < d->n_flds; i++) {
    dop_data *v = tp->flds[i];
    if (tp->state != 1 && is_str(d->flds[i].type.type))
      str_empty(v, DOP_STATE_NULL);  // the data belongs to others
    else
      dop_data_clear(env, mo, v, &d->flds[i].type);
  }
  // Of the hidden cells only the object id and row info are reset. BIGINT, row version and rowid
  // keep the last row's contents until they are overwritten.
  if (tuple4_is_objtab(d)) {
    udint2 at = d->n_flds;
    if (!d->no_oid_slot) {
      nstr_clear(env, mo, &tp->flds[at]->s);
      str_empty(tp->flds[at++], DOP_STATE_NULL);
    }
    nstr_clear(env, mo, &tp->flds[at]->s);
    str_empty(tp->flds[at], DOP_STATE_NULL);
  }
}

void tuple4_free(rt_env *env, rt_memobj *mo, tuple4 *tp, const rec_desc *d) {
  if (!d || !tp) return;
  // A tuple of another state doesn't own its values, so freeing them here would take them from
  // their owner.
  if (d->no_clear_mark != NREC_NO_CLEAR_MARK && tp->state == 1) {
    free_manual(env, mo, tp);
    for (udint2 i = 0; i < d->n_flds; i++) {
      // A code-1 column of any type may hold a stored form read back.
      free_stored(env, mo, tp, d, i);
      if (is_str(d->flds[i].type.type)) nstr_clear(env, mo, &tp->flds[i]->s);
    }
    // The object-table cells hold string values too.
    for (udint2 i = d->n_flds; i < tp->n_slots; i++)
      if (is_str(slot_code(d, i))) nstr_clear(env, mo, &tp->flds[i]->s);
  }
  // Header, pointer arrays and cells share one allocation, so this single release ends them all
  // and must come last.
  rt_memobj_release(env, mo, tp);
}

void tuple4_free_no_desc(rt_env *env, rt_memobj *mo, tuple4 *tp, udint4 mark,
                         const udbyte *str_flag) {
  if (!tp) return;
  if (mark != NREC_NO_CLEAR_MARK && tp->state == 1) {
    free_manual(env, mo, tp);
    // A null str_flag skips the whole loop, leaving only the manual values and the block to
    // release.
    for (udint2 i = 0; str_flag && i < tp->n_slots; i++) {
      if (!str_flag[i]) continue;
      if (tp->stored_flds && tp->stored_flds[i] != tp->flds[i]) {
        // Without a description the column's type is unknown, so the stored form is freed under a
        // fixed string code.
        dop_data_free(env, mo, tp->stored_flds[i], 2);
        tp->stored_flds[i] = tp->flds[i];
      }
      nstr_clear(env, mo, &tp->flds[i]->s);
    }
  }
  rt_memobj_release(env, mo, tp);
}

tuple4 *tuple4_duplicate(rt_env *env, rt_memobj *mo, const rec_desc *d, const tuple4 *src) {
  tuple4 *tp = tuple4_space_create(env, mo, d);
  if (!tp) return nullptr;
  // Only the values are copied. Stored forms and manual values of src are not carried over: the
  // copy's stored entries still point at its own values and its cyt_manual stays null.
  for (udint2 i = 0; i < d->n_flds; i++) {
    sdint4 rc = dop_data_duplicate(env, mo, tp->flds[i], src->flds[i], d->flds[i].type.type);
    if (rc < 0) {
      kxerr_stk_push(env, rc, "tuple4_duplicate", KXERR_TYPE_DEFAULT);
      // Columns not reached yet still hold their fresh state from init_cells, so tuple4_free can
      // run over a half-filled copy.
      tuple4_free(env, mo, tp, d);
      return nullptr;
    }
  }
  for (udint2 i = d->n_flds; i < tp->n_slots; i++)
    dop_data_duplicate(env, mo, tp->flds[i], src->flds[i], slot_code(d, i));
  return tp;
}
