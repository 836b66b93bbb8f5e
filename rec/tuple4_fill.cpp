// Fill infos and manual values.
#include "rec/tuple4_fill.h"

#include <cstring>

#include "op/dop_data.h"
#include "op/dop_fld.h"
#include "op/nstr.h"

// pseudo_size indexes this table with -4 - col, so entry 0 serves -4 and entry 6 serves -10. The
// last entry has to hold a whole string cell, because -10 is used through v->s.
const udint4 fback_pseudo_col_len_arr[7] = {20, 20, 16, 16, 16, 16, 80};

namespace {

constexpr const char *kFile = "dta/tuple4";
// tuple4_fillinfo_set_cyt_manual also returns this for a pseudo-column, an unknown column or an
// absent manual array, so from there it does not prove that memory ran out.
constexpr sdint4 kNoMemory = -503;

// The bound is tested first, so a code outside the table counts as no string instead of indexing
// past its end.
bool is_str(udint2 code) { return code < NTYPE_N_CODES && ntype_represent_nstr_flag_arr[code]; }

// Cell bytes of a pseudo-column, 0 for a number without a cell.
udint4 pseudo_size(sdint2 col) {
  if (col == -1) return 24;
  if (col == -2 || col == -3 || col == -12 || col == -27) return 16;
  if (col == -13 || (col <= -16 && col >= -26)) return 8;
  if (col == -14 || col == -15) return 80;
  // Column -7 gives index -4 + 7 = 3, hence 16 bytes.
  if (col <= -4 && col >= -10) return fback_pseudo_col_len_arr[-4 - col];
  // -11 and numbers below -27 end here. tuple4_fillinfo_space_create_low refuses such an item,
  // while tuple4_fillinfo_space_calc adds nothing for it.
  return 0;
}

// Released as raw memory by free.
bool raw_pseudo(sdint2 col) { return (col <= -1 && col >= -3) || (col <= -12 && col >= -27); }

// The data pointer is set to the cell's own buffer, so a cell must not be duplicated byte by byte.
// Nothing is released here: a cell that may hold heap data needs nstr_clear first.
void str_empty(dop_data *v) {
  v->s.state = DOP_STATE_NULL;
  v->s.len = 0;
  v->s.n_blanks = 0;
  v->s.data = v->s.inl;
  v->s.owner = nullptr;
}

void *alloc(rt_env *env, rt_memobj *mo, size_t n) {
  return rt_memobj_alloc(env, mo, n, kFile, __LINE__);
}

// Nulls the values but leaves cells and array in place for the next row. Code 18 is the type that
// tuple4_fillinfo_get_cyt_manual_ntype reports.
void manual_clear(rt_env *env, rt_memobj *mo, tuple4_fillinfo *fi) {
  if (!fi->cyt_manual) return;
  for (udint2 i = 0; i < fi->n_items; i++)
    if (fi->cyt_manual[i]) dop_data_clear_ex(env, mo, fi->cyt_manual[i], 18);
}

// An item without a separate stored form has the same pointer in both arrays. Only a differing
// entry is freed, and it is then pointed back at the value, so the caller can free or clear the
// value itself exactly once afterwards.
void free_stored(rt_env *env, rt_memobj *mo, tuple4_fillinfo *fi, udint2 i, udint2 code) {
  if (fi->stored_vals && fi->stored_vals[i] != fi->vals[i]) {
    dop_data_free(env, mo, fi->stored_vals[i], tuple4_stored_code(code));
    fi->stored_vals[i] = fi->vals[i];
  }
}

}  // namespace

// Zeroes the header, then builds the arrays and one cell per item. Null is returned not only for
// lack of memory but also for a column number at or above n_flds and for a pseudo-column that
// pseudo_size does not know.
tuple4_fillinfo *tuple4_fillinfo_space_create_low(rt_env *env, rt_memobj *mo, const rec_desc *d,
                                                  const sdint2 *ids, udint2 n, sdint4 borrow) {
  auto *fi = static_cast<tuple4_fillinfo *>(alloc(env, mo, sizeof(tuple4_fillinfo)));
  if (!fi) return nullptr;
  std::memset(fi, 0, sizeof *fi);
  fi->n_items = n;
  fi->borrowed = borrow ? 1 : 0;
  if (borrow) {
    // A borrowed list is kept by pointer, so it has to outlive the fill info; the free functions
    // look at borrowed before releasing col_ids.
    fi->col_ids = const_cast<sdint2 *>(ids);
  } else {
    // The extra byte keeps the request above zero when n is 0, so an empty list does not depend on
    // how the allocator treats a request for nothing.
    fi->col_ids = static_cast<sdint2 *>(alloc(env, mo, sizeof(sdint2) * n + 1));
    if (!fi->col_ids) return nullptr;
    std::memcpy(fi->col_ids, ids, sizeof(sdint2) * n);
  }
  fi->vals = static_cast<dop_data **>(alloc(env, mo, sizeof(dop_data *) * n + 1));
  fi->kinds = static_cast<udbyte *>(alloc(env, mo, n + 1u));
  if (!fi->vals || !fi->kinds) return nullptr;
  for (udint2 i = 0; i < n; i++) {
    const sdint2 col = ids[i];
    dop_data *v;
    udbyte kind = 0;
    if (col >= 0) {
      if (col >= d->n_flds) return nullptr;
      const ntype &t = d->flds[col].type;
      v = tuple4_fld_data_alloc_low(env, mo, t.type);
      if (!v) return nullptr;
      // The kind follows the declared length, not the current value. It is what the functions
      // without a description later use to tell string items from others.
      if (is_str(t.type)) kind = t.len > DOP_STR_INLINE ? 2 : 1;
    } else {
      const udint4 size = pseudo_size(col);
      if (size == 0) return nullptr;
      v = static_cast<dop_data *>(alloc(env, mo, size));
      if (!v) return nullptr;
      std::memset(v, 0, size);
      // These three are string cells. After the zeroing their data pointer would be null, so it is
      // aimed at the inline buffer.
      if (col == -14 || col == -15 || col == -10) str_empty(v);
      // This column starts with the one-character value N rather than null.
      // tuple4_fillinfo_clear_data sets it to null and does not bring the N back.
      if (col == -10) {
        v->s.inl[0] = 'N';
        v->s.len = 1;
        v->s.state = DOP_STATE_VALUE;
      }
      if (col == -14) kind = d->no_oid_slot ? 2 : 1;
      if (col == -15) kind = 2;
    }
    fi->vals[i] = v;
    fi->kinds[i] = kind;
  }
  if (d->has_stored_form == 1) {
    fi->stored_vals = static_cast<dop_data **>(alloc(env, mo, sizeof(dop_data *) * n + 1));
    if (!fi->stored_vals) return nullptr;
    // Each entry starts as an alias of the value cell. free_stored relies on this equality to see
    // that there is no separate stored form.
    std::memcpy(fi->stored_vals, fi->vals, sizeof(dop_data *) * n);
  }
  fi->has_int = static_cast<sdint4>(d->has_int_slot);
  fi->int_item_val = -1;
  if (d->has_cyt_manual == 1 && tuple4_fillinfo_cyt_manual_create(env, mo, n, fi) < 0)
    return nullptr;
  return fi;
}

udint8 tuple4_fillinfo_space_calc(const rec_desc *d, const sdint2 *ids, udint2 n,
                                  sdint4 *long_str) {
  // Three items without a stored form start at 56 + 3 * 10 = 86 bytes; if one of them is -1, its
  // cell brings the sum to 110. With a stored form each item costs 8 bytes more, one pointer.
  udint8 size = 56 + static_cast<udint8>(n) * (d->has_stored_form ? 18 : 10);
  for (udint2 i = 0; i < n; i++) {
    const sdint2 col = ids[i];
    if (col < 0) {
      size += pseudo_size(col);
      continue;
    }
    // A column the description does not have is passed over here, whereas
    // tuple4_fillinfo_space_create_low returns null for it.
    if (col >= d->n_flds) continue;
    const ntype &t = d->flds[col].type;
    const sdint4 l = ntype_get_dop_length_by_plsql_type(t.type);
    if (l > 0) size += static_cast<udint8>(l);
    if (is_str(t.type) && t.len > DOP_STR_INLINE && long_str) *long_str = 1;
  }
  return size;
}

tuple4_fillinfo *tuple4_fillinfo_space_without_data_create(rt_env *env, rt_memobj *mo, udint2 n,
                                                           sdint4 with_stored, sdint4 with_manual) {
  auto *fi = static_cast<tuple4_fillinfo *>(alloc(env, mo, sizeof(tuple4_fillinfo)));
  if (!fi) return nullptr;
  std::memset(fi, 0, sizeof *fi);
  fi->n_items = n;
  fi->int_item_val = -1;
  if (with_stored == 1) {
    // The entries are not written here, unlike the manual ones, which start null. The caller has
    // to set each of them, since free_stored compares them with vals.
    fi->stored_vals = static_cast<dop_data **>(alloc(env, mo, sizeof(dop_data *) * n + 1));
    if (!fi->stored_vals) return nullptr;
  }
  if (with_manual == 1 && tuple4_fillinfo_cyt_manual_create(env, mo, n, fi) < 0) return nullptr;
  return fi;
}

sdint4 tuple4_exec_colid_exist_slct(const sdint2 *list, udint2 n, sdint2 col) {
  for (udint2 i = 0; i < n; i++)
    if (list[i] == col) return 1;
  return 0;
}

dop_data *tuple4_fillinfo_get_nth_fld(const tuple4_fillinfo *fi, sdint2 col) {
  udint2 i;
  return tuple4_colid_is_in_fillinfo(fi, col, &i) ? fi->vals[i] : nullptr;
}

// When the number is missing, *index keeps its old content. Pass a null index to ask only whether
// the column is present.
sdint4 tuple4_colid_is_in_fillinfo(const tuple4_fillinfo *fi, sdint2 col, udint2 *index) {
  for (udint2 i = 0; i < fi->n_items; i++) {
    if (fi->col_ids[i] == col) {
      if (index) *index = i;
      return 1;
    }
  }
  return 0;
}

// Does not look for an existing array: a call on a fill info that has one replaces the pointer, so
// free the old array first. The tuple version below returns early instead.
sdint4 tuple4_fillinfo_cyt_manual_create(rt_env *env, rt_memobj *mo, udint2 n,
                                         tuple4_fillinfo *fi) {
  auto *a = static_cast<dop_data **>(alloc(env, mo, sizeof(dop_data *) * n + 1));
  if (!a) return kNoMemory;
  for (udint2 i = 0; i < n; i++) a[i] = nullptr;
  fi->cyt_manual = a;
  return 0;
}

sdint4 tuple4_cyt_manual_create(rt_env *env, rt_memobj *mo, tuple4 *tp) {
  if (tp->cyt_manual) return 0;
  auto *a = static_cast<dop_data **>(alloc(env, mo, sizeof(dop_data *) * tp->n_slots));
  if (!a) return kNoMemory;
  for (udint2 i = 0; i < tp->n_slots; i++) a[i] = nullptr;
  tp->cyt_manual = a;
  return 0;
}

// The fresh cell is allocated and initialised before anything in fi changes, so every failure
// leaves the item as it was.
sdint4 tuple4_fillinfo_set_cyt_manual(rt_env *env, rt_memobj *mo, const rec_desc *d, udint2 i,
                                      tuple4_fillinfo *fi, dop_data **v) {
  const sdint2 col = fi->col_ids[i];
  if (col < 0 || col >= d->n_flds || !fi->cyt_manual) return kNoMemory;
  dop_data *fresh = tuple4_fld_data_alloc_low(env, mo, d->flds[col].type.type);
  if (!fresh) return kNoMemory;
  // A string needs its data pointer aimed at the inline buffer, which plain zeroing would not do.
  if (is_str(d->flds[col].type.type))
    str_empty(fresh);
  else
    std::memset(fresh, 0, tuple4_cell_size(d->flds[col].type.type));
  // The earlier manual value is owned by the array and goes before its entry is overwritten, so *v
  // must not be that same cell.
  if (fi->cyt_manual[i]) dop_data_free(env, mo, fi->cyt_manual[i], 18);
  fi->cyt_manual[i] = *v;
  // This has to precede the change of vals[i], because it compares with the old pointer. Without
  // it stored_vals would keep pointing at the cell that now belongs to cyt_manual, and that cell
  // would be freed twice.
  if (fi->stored_vals && fi->stored_vals[i] == fi->vals[i]) fi->stored_vals[i] = fresh;
  fi->vals[i] = fresh;
  *v = fresh;
  return 0;
}

void tuple4_fillinfo_get_cyt_manual_ntype(ntype *out) {
  *out = ntype{};
  out->type = 18;
  out->len = TUPLE4_MANUAL_LEN;
}

namespace {

// A manual entry counts only when it is set: an empty entry is no manual
// value, though it differs from the value pointer.
sdint4 manual_check(const rec_desc *d, dop_data *const *manual, dop_data *const *vals, sdint4 col,
                    udint2 i) {
  if (!manual || !manual[i] || manual[i] == vals[i]) return 0;
  if (!d) return 1;
  if (d->objtab == 1 && col == d->n_flds) return 0;
  // Pseudo-columns and the object id and row info slots behind the last column have no entry in
  // flds, so they are sorted out before it is indexed.
  if (col < 0 || col >= d->n_flds) return 0;
  return d->flds[col].cipher.mode == CYT_COL_MODE_MANUAL ? 1 : 0;
}

}  // namespace

sdint4 tuple4_fillinfo_cyt_manual_check(const rec_desc *d, const tuple4_fillinfo *fi, udint2 i) {
  return manual_check(d, fi->cyt_manual, fi->vals, fi->col_ids[i], i);
}

sdint4 tuple4_cyt_manual_check(const rec_desc *d, const tuple4 *tp, udint2 i) {
  // A tuple's slot number doubles as the column number, while a fill info has to translate item i
  // through col_ids.
  return manual_check(d, tp->cyt_manual, tp->flds, i, i);
}

udint4 tuple4_get_cyt_manual_len(const dop_data *v) { return v->s.len; }

// The buffer needs room for the whole value, whose length tuple4_get_cyt_manual_len gives. Bytes
// are read through data even when short, which relies on data pointing at the inline buffer then.
sdint4 tuple4_set_cyt_manual_data_to_rec(rt_env *, udbyte *buf, const dop_data *v, udint2 *len) {
  std::memcpy(buf, v->s.data, v->s.len);
  *len = static_cast<udint2>(v->s.len);
  return 0;
}

void tuple4_fillinfo_cyt_manual_clear(rt_env *env, rt_memobj *mo, const rec_desc *,
                                      tuple4_fillinfo *fi) {
  manual_clear(env, mo, fi);
}

void tuple4_cyt_manual_clear(rt_env *env, rt_memobj *mo, const rec_desc *, tuple4 *tp) {
  if (!tp->cyt_manual) return;
  for (udint2 i = 0; i < tp->n_slots; i++)
    if (tp->cyt_manual[i]) dop_data_clear_ex(env, mo, tp->cyt_manual[i], 18);
}

void tuple4_fillinfo_cyt_manual_free(rt_env *env, rt_memobj *mo, const rec_desc *,
                                     tuple4_fillinfo *fi) {
  if (!fi->cyt_manual) return;
  for (udint2 i = 0; i < fi->n_items; i++)
    if (fi->cyt_manual[i]) dop_data_free(env, mo, fi->cyt_manual[i], 18);
  rt_memobj_release(env, mo, fi->cyt_manual);
  // With the field null, a second call and later clears return at once.
  fi->cyt_manual = nullptr;
}

void tuple4_cyt_manual_free(rt_env *env, rt_memobj *mo, const rec_desc *, tuple4 *tp,
                            sdint4 keep_array) {
  if (!tp->cyt_manual) return;
  for (udint2 i = 0; i < tp->n_slots; i++) tuple4_manual_free(env, mo, tp, i);
  // A kept array spares the next allocation: tuple4_cyt_manual_create finds it and returns 0.
  if (keep_array) return;
  rt_memobj_release(env, mo, tp->cyt_manual);
  tp->cyt_manual = nullptr;
}

void tuple4_fld_cyt_manual_free(rt_env *env, rt_memobj *mo, const rec_desc *, tuple4 *tp,
                                udint2 i) {
  tuple4_manual_free(env, mo, tp, i);
}

sdint4 tuple4_fill_from_nrec_cyt_manual(rt_env *env, rt_memobj *mo, udint2 i, const udbyte *bytes,
                                        udint2 len, dop_data **manual) {
  ntype t{};
  t.type = 18;
  t.len = TUPLE4_MANUAL_LEN;
  // The first row allocates the cell and later rows reuse it after clearing. If the conversion
  // below fails, the cell stays in the array and is freed with it.
  if (!manual[i]) {
    manual[i] = tuple4_fld_data_alloc_low(env, mo, 18);
    if (!manual[i]) return kNoMemory;
  } else {
    dop_data_clear(env, mo, manual[i], &t);
  }
  return dop_from_rec_fld(env, mo, bytes, len, manual[i], &t);
}

// Gives up the stored forms and the string data that can lie on the heap, but keeps cells, arrays
// and header. Columns short enough for the inline buffer are not touched, nor are pseudo-columns.
void tuple4_fillinfo_free_ex(rt_env *env, rt_memobj *mo, tuple4_fillinfo *fi, const rec_desc *d) {
  if (d->has_cyt_manual == 1) manual_clear(env, mo, fi);
  for (udint2 i = 0; i < fi->n_items; i++) {
    const sdint2 col = fi->col_ids[i];
    if (col < 0 || col >= d->n_flds) continue;
    const ntype &t = d->flds[col].type;
    free_stored(env, mo, fi, i, t.type);
    if (is_str(t.type) && t.len > DOP_STR_INLINE) nstr_clear(env, mo, &fi->vals[i]->s);
  }
}

void tuple4_fillinfo_free_ex_no_desc(rt_env *env, rt_memobj *mo, tuple4_fillinfo *fi) {
  manual_clear(env, mo, fi);
  for (udint2 i = 0; i < fi->n_items; i++) {
    const sdint2 col = fi->col_ids[i];
    if (!fi->kinds || !fi->kinds[i] || raw_pseudo(col)) continue;
    // Without a description the exact string type is unknown, so code 2 stands for all of them.
    // Inline strings, kind 1, are cleared here too.
    free_stored(env, mo, fi, i, 2);
    nstr_clear(env, mo, &fi->vals[i]->s);
  }
}

void tuple4_fillinfo_clear_data(rt_env *env, rt_memobj *mo, tuple4_fillinfo *fi,
                                const rec_desc *d) {
  if (d->has_cyt_manual == 1) manual_clear(env, mo, fi);
  for (udint2 i = 0; i < fi->n_items; i++) {
    const sdint2 col = fi->col_ids[i];
    if (col >= 0 && col < d->n_flds) {
      // After this the stored entry is an alias again, so the next row cannot pick up an old
      // stored form.
      free_stored(env, mo, fi, i, d->flds[col].type.type);
      dop_data_clear(env, mo, fi->vals[i], &d->flds[col].type);
    } else if (col == -14 || col == -15) {
      // Heap data is released before str_empty overwrites the pointer to it.
      nstr_clear(env, mo, &fi->vals[i]->s);
      str_empty(fi->vals[i]);
    } else if (col == -10) {
      nstr_clear(env, mo, &fi->vals[i]->s);
      fi->vals[i]->state = DOP_STATE_NULL;
    } else {
      fi->vals[i]->state = DOP_STATE_NULL;
    }
  }
}

// Frees the manual values first, then each item, then the arrays the loop reads, and the header
// last because it holds their pointers.
void tuple4_fillinfo_free(rt_env *env, rt_memobj *mo, tuple4_fillinfo *fi, const rec_desc *d) {
  if (!fi) return;
  tuple4_fillinfo_cyt_manual_free(env, mo, d, fi);
  for (udint2 i = 0; i < fi->n_items; i++) {
    const sdint2 col = fi->col_ids[i];
    dop_data *v = fi->vals[i];
    if (raw_pseudo(col)) {
      // The object id and row info may hold heap data: it goes first.
      if (col == -14 || col == -15) nstr_clear(env, mo, &v->s);
      rt_memobj_release(env, mo, v);
    } else if (col < 0) {
      if (col == -10) nstr_clear(env, mo, &v->s);
      rt_memobj_release(env, mo, v);
    } else {
      const udint2 code = d->flds[col].type.type;
      // A separate stored form is freed here; a shared cell is left for the next line, so each
      // cell is freed once.
      free_stored(env, mo, fi, i, code);
      dop_data_free(env, mo, v, code);
    }
  }
  rt_memobj_release(env, mo, fi->vals);
  rt_memobj_release(env, mo, fi->stored_vals);
  if (!fi->borrowed) rt_memobj_release(env, mo, fi->col_ids);
  rt_memobj_release(env, mo, fi->kinds);
  rt_memobj_release(env, mo, fi);
}

void tuple4_fillinfo_free_no_desc(rt_env *env, rt_memobj *mo, tuple4_fillinfo *fi) {
  if (!fi) return;
  tuple4_fillinfo_cyt_manual_free(env, mo, nullptr, fi);
  for (udint2 i = 0; i < fi->n_items; i++) {
    const sdint2 col = fi->col_ids[i];
    dop_data *v = fi->vals[i];
    if (raw_pseudo(col)) {
      if (col == -14 || col == -15) nstr_clear(env, mo, &v->s);
      rt_memobj_release(env, mo, v);
    } else if (col < 0) {
      if (col == -10) nstr_clear(env, mo, &v->s);
      rt_memobj_release(env, mo, v);
    } else {
      // A column that is not a string is freed under code 7 whatever its real type. A missing
      // kinds array, as in a fill info created without data, leads there too.
      const udint2 code = fi->kinds && fi->kinds[i] ? 2 : 7;
      free_stored(env, mo, fi, i, code);
      dop_data_free(env, mo, v, code);
    }
  }
  rt_memobj_release(env, mo, fi->vals);
  rt_memobj_release(env, mo, fi->stored_vals);
  if (!fi->borrowed) rt_memobj_release(env, mo, fi->col_ids);
  rt_memobj_release(env, mo, fi->kinds);
  rt_memobj_release(env, mo, fi);
}

namespace {

const dop_data *compared(const tuple4_fillinfo *fi, udint2 i) {
  if (fi->cyt_manual && fi->cyt_manual[i]) return fi->cyt_manual[i];
  // This also covers items without a stored form, since their entry is the value pointer itself.
  if (fi->stored_vals) return fi->stored_vals[i];
  return fi->vals[i];
}

}  // namespace

// Items are paired by position and only a's column numbers are read, so both lists must have the
// same order. Items beyond the shorter list are ignored: with 3 and 2 items, two pairs are
// compared.
sdint4 tuple4_fillinfo_is_same_for_assert(rt_env *env, const rec_desc *d, const tuple4_fillinfo *a,
                                          const tuple4_fillinfo *b) {
  // The bit is saved and cleared so that finding it set after a comparison can only come from that
  // comparison. A null env is accepted and drops the blank check.
  const udint4 old = env ? env->flag & RT_ENV_FLAG_TRAIL_BLANK_DIFF : 0;
  if (env) env->flag &= ~RT_ENV_FLAG_TRAIL_BLANK_DIFF;
  sdint4 same = 1;
  for (udint2 i = 0; same && i < a->n_items && i < b->n_items; i++) {
    const sdint2 col = a->col_ids[i];
    // Pseudo-columns have no column type; LOBs are never the same.
    if (col < 0 || col >= d->n_flds) continue;
    const udint2 code = d->flds[col].type.type;
    // LOB items are passed over, so they do not turn the result to 0.
    if (code == NTYPE_BLOB || code == NTYPE_TEXT) continue;
    if (!dop_is_same(env, code, compared(a, i), compared(b, i))) same = 0;
    if (env && (env->flag & RT_ENV_FLAG_TRAIL_BLANK_DIFF)) same = 0;
  }
  if (same && a->has_int == 1 && a->int_item_val != b->int_item_val) same = 0;
  // Only this one bit is put back; other flags keep what the comparisons left in them.
  if (env) env->flag = (env->flag & ~RT_ENV_FLAG_TRAIL_BLANK_DIFF) | old;
  return same;
}
