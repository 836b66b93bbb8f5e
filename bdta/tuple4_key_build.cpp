// Keys from tuples, inner tuples, record images, fill infos and batch rows;
// inner tuples and fill infos from keys; the fill-sort order.
#include "bdta/tuple4_key_build.h"

#include <cstdlib>
#include <cstring>

#include "bdta/tuple4_key_cmp.h"
#include "dta/dta_hook.h"
#include "dta/ntype.h"
#include "op/dop_data.h"
#include "op/dop_fld.h"
#include "op/nstr.h"
#include "rec/nrec.h"
#include "rec/nrec_read.h"

namespace {

const char kFile[] = "dta/tuple4";

// Turns a key position into a column number; without a key list the two are the same.
udint2 key_col(const rec_desc *d, udint2 i) { return d->key_flds ? d->key_flds[i] : i; }

// Key columns proper: without the hidden INTEGER and the rowid.
udint2 n_plain(const tuple4_key *k) {
  // The position of the hidden INTEGER when there is one: 5 entries with it give 5 - 1 - 1 = 3.
  return static_cast<udint2>(k->n_cols - (k->has_int_col ? 1 : 0) - 1);
}

void set_int(dop_data *v, sdint4 x) {
  v->i.state = DOP_STATE_VALUE;
  v->i.v = x;
}

void set_rowid(dop_data *v, const kxrd &rd) {
  v->rd.state = DOP_STATE_VALUE;
  v->rd.v = rd;
}

// Same form as the rowid the creators make from a row number, with the first two parts zero, so
// the two kinds of key compare alike.
kxrd row_number(sdint8 rowno) { return kxrd{0, 0, rowno}; }

// The row number stored back bytes before the image's end.
kxrd rowid_at(const udbyte *rec, udint4 back) {
  // An image shorter than the distance gives row number 0 instead of a read before its start.
  const udint4 len = nrec_get_len(rec);
  return row_number(len >= back ? nrec_get_id6(rec + len - back) : 0);
}

// rowno_last is tested first and wins over cluster. For a 100-byte image the number is read at
// offset 94, 81 or 88 respectively.
udint4 table_rowid_back(const rec_desc *d) { return d->rowno_last == 1 ? 6 : d->cluster ? 19 : 12; }

// Without an installed hook the hidden INTEGER is 0.
sdint4 hidden_int_of(const udbyte *rec) {
  auto fn = DTA_HOOK_FN(dta_hook_hidden_int_fn, DTA_HOOK_HIDDEN_INT);
  return fn ? fn(rec) : 0;
}

// The hidden values of a tuple or inner tuple.
void hidden_from_tuple(const tuple4 *tp, const rec_desc *d, tuple4_key *k) {
  if (k->has_int_col) {
    // Counted from the end, where the rowid takes the last slot: with 10 slots this is slot 7, or
    // slot 6 when the description has has_bigint set.
    const udint2 slot = static_cast<udint2>(tp->n_slots - (d->has_bigint ? 4 : 3));
    set_int(k->cols[n_plain(k)].value, tp->flds[slot]->i.v);
  }
  // The rowid is copied into the key's own cell, not pointed at, which is why even keys without
  // data carry cells for the hidden columns.
  set_rowid(k->cols[k->n_cols - 1].value, tp->flds[tp->n_slots - 1]->rd.v);
}

// Key columns of a table image into the entries, then the hidden values.
sdint4 fill_from_nrec(rt_env *env, rt_memobj *mo, const udbyte *rec, const rec_desc *d,
                      tuple4_key_col *cols, bool has_int) {
  // One memo serves all columns of this image and is handed to each read in turn. It must start
  // afresh for every image.
  udint2 memo[3] = {0xFFFE, 0, 0};
  const udint2 nk = d->n_key_flds;
  for (udint2 i = 0; i < nk; i++) {
    const sdint4 rc = tuple4_key_fill_one_fld_from_nrec(
        env, mo, d, rec, key_col(d, i), i, cols[i].value, memo, "tuple4_keyitem_fill_from_nrec");
    // Returns with the earlier columns filled and the hidden values not yet written, so a key
    // after a failure is not to be used.
    if (rc < 0) return rc;
  }
  // With three key columns the INTEGER goes to entry 3 and the rowid to entry 4; without the
  // INTEGER the rowid moves up to entry 3.
  if (has_int) set_int(cols[nk].value, hidden_int_of(rec));
  set_rowid(cols[nk + (has_int ? 1 : 0)].value, rowid_at(rec, table_rowid_back(d)));
  return 0;
}

// The object-id pseudo-column of an image: located by slot 10, decoded as
// the object id.
sdint4 read_oid(rt_env *env, rt_memobj *mo, const rec_desc *d, const udbyte *rec, dop_data *v) {
  auto locate = DTA_HOOK_FN(dta_hook_fld_locate_fixed_fn, DTA_HOOK_FLD_LOCATE_FIXED);
  if (!locate) return NREC_EC_BAD_IMAGE;
  udint2 len = 0;
  sdint4 enc = 0;
  const udbyte *p = locate(env, d, rec, TUPLE4_OID_COL, &len, &enc);
  // A null pointer is valid only together with the length that marks a NULL field; any other
  // length means the image could not be read.
  if (!p && len != DOP_FLD_LEN_NULL) return NREC_EC_BAD_IMAGE;
  return dop_from_rec_fld(env, mo, p, len, v, tuple4_get_nth_fld_ntype(d, TUPLE4_OID_COL));
}

// Walks the index's column list in step with the key entries and stops at the end of the shorter.
// The two public functions differ only in the rowid and the name they pass, the name being used
// for pushed errors.
sdint4 sec_from_nrec(rt_env *env, rt_memobj *mo, tuple4_key *k, const udbyte *rec,
                     const rec_desc *d, const tuple4_index *index, const kxrd &rd,
                     const char *name) {
  udint2 memo[3] = {0xFFFE, 0, 0};
  const tuple4_idx_col *node = index->cols;
  const udint2 n = n_plain(k);
  for (udint2 i = 0; i < n && node; i++, node = node->next) {
    dop_data *v = k->cols[i].value;
    // The object id is no ordinary column of the description, so it takes its own path through the
    // locating hook. Its failures are pushed here under the caller's name.
    if (node->col == TUPLE4_OID_COL) {
      const sdint4 rc = read_oid(env, mo, d, rec, v);
      if (rc < 0) {
        kxerr_stk_push(env, rc, name, KXERR_TYPE_DEFAULT);
        return rc;
      }
      continue;
    }
    const sdint4 rc = tuple4_key_fill_one_fld_from_nrec(
        env, mo, d, rec, static_cast<udint2>(node->col), node->col, v, memo, name);
    if (rc < 0) return rc;
  }
  // The INTEGER of a secondary key comes from the index, not from the image as in fill_from_nrec.
  if (k->has_int_col) set_int(k->cols[n].value, index->int_val);
  set_rowid(k->cols[k->n_cols - 1].value, rd);
  return 0;
}

// When the description says the image stores no rowid, the row number comes from a hook, or is 0
// without one. Otherwise it is read from the image's tail.
kxrd sec_rowid(const udbyte *rec, const rec_desc *d) {
  if (d->no_rowid == 1) {
    auto fn = DTA_HOOK_FN(dta_hook_row_number_fn, DTA_HOOK_ROW_NUMBER);
    return row_number(fn ? fn(rec) : 0);
  }
  return rowid_at(rec, d->cluster ? 19 : 12);
}

// Called only for what the hook does; its result is dropped. The cast is there because the hook
// takes a pointer to a non-const index.
void call_index_owner(const tuple4_index *index) {
  auto fn = DTA_HOOK_FN(dta_hook_index_owner_fn, DTA_HOOK_INDEX_OWNER);
  if (fn) fn(const_cast<tuple4_index *>(index));
}

}  // namespace

extern "C" {

// ---- pointing into a tuple ----

tuple4_key *tuple4_key_from_tuple(rt_env *ctx, rt_memobj *memobj, const tuple4 *tuple,
                                  const rec_desc *desc) {
  tuple4_key *k = tuple4_key_space_without_data_create(ctx, memobj, desc);
  if (k) tuple4_key_from_tuple_fast(tuple, desc, k);
  return k;
}

// Points the key columns at the tuple's cells without copying, so the tuple must outlive this use
// of the key. Meant for keys with own_data 0: in a key that owns its values, the pointers to its
// own cells would be lost and freeing it would clear the tuple's strings. The same key can be
// pointed at one tuple after another.
void tuple4_key_from_tuple_fast(const tuple4 *tuple, const rec_desc *desc, tuple4_key *key) {
  for (udint2 i = 0; i < desc->n_key_flds; i++) key->cols[i].value = tuple->flds[key_col(desc, i)];
  hidden_from_tuple(tuple, desc, key);
}

tuple4_key *tuple4_key_from_inner_tuple(rt_env *ctx, rt_memobj *memobj, const tuple4 *inner,
                                        const rec_desc *desc) {
  tuple4_key *k = tuple4_key_space_without_data_create(ctx, memobj, desc);
  if (!k) return nullptr;
  // An inner tuple holds its key columns at the front in key order, so the position is used
  // directly instead of going through key_col.
  for (udint2 i = 0; i < desc->n_key_flds; i++) k->cols[i].value = inner->flds[i];
  hidden_from_tuple(inner, desc, k);
  return k;
}

// ---- from a record image ----

sdint4 tuple4_key_from_nrec_with_space(rt_env *ctx, rt_memobj *memobj, const udbyte *rec,
                                       tuple4_key *key, const rec_desc *desc) {
  return fill_from_nrec(ctx, memobj, rec, desc, key->cols, key->has_int_col != 0);
}

// Works on a bare entry array, so the presence of the INTEGER is taken from the description. The
// array needs n_key_flds entries plus one or two hidden ones, each with a cell already in place.
sdint4 tuple4_tmp_key_from_nrec(rt_env *ctx, rt_memobj *memobj, const udbyte *rec,
                                const rec_desc *desc, tuple4_key_col *cols) {
  return fill_from_nrec(ctx, memobj, rec, desc, cols, desc->has_int_slot == 1);
}

tuple4_key *tuple4_key_from_nrec(rt_env *ctx, rt_memobj *memobj, const udbyte *rec,
                                 const rec_desc *desc, const char *file, sdint4 line) {
  tuple4_key *k = tuple4_key_space_create_with_flinfo(ctx, memobj, desc, file, line);
  if (!k) return nullptr;
  // A failed read ends in the same null as a failed allocation; the half-filled key is freed here
  // with its strings.
  if (tuple4_key_from_nrec_with_space(ctx, memobj, rec, k, desc) < 0) {
    tuple4_key_free(ctx, memobj, k, desc);
    return nullptr;
  }
  return k;
}

// Takes the table's key out of a secondary index image, where those columns follow the index's
// own. The image is read by idx_desc, but values are decoded by the types in key_desc.
sdint4 tuple4_key_from_sec_nrec(rt_env *ctx, rt_memobj *memobj, tuple4_key *key, const udbyte *rec,
                                const rec_desc *idx_desc, const rec_desc *key_desc) {
  static const char name[] = "tuple4_key_from_sec_nrec";
  udint2 memo[3] = {0xFFFE, 0, 0};
  for (udint2 i = 0; i < key_desc->n_key_flds; i++) {
    // With two index key columns and three table key columns, the fields read are 2, 3 and 4.
    const udint2 c = static_cast<udint2>(idx_desc->n_key_flds + i);
    udint2 len = 0;
    sdint4 code = 0;
    const udbyte *p = tuple4_get_rec_nth_fld(ctx, idx_desc, rec, c, &len, &code, memo);
    sdint4 rc = !p && len != DOP_FLD_LEN_NULL
                    ? NREC_EC_BAD_IMAGE
                    : dop_from_rec_fld(ctx, memobj, p, len, key->cols[i].value,
                                       &key_desc->flds[key_col(key_desc, i)].type);
    if (rc < 0) {
      kxerr_stk_push(ctx, rc, name, KXERR_TYPE_DEFAULT);
      return rc;
    }
  }
  set_rowid(key->cols[key->n_cols - 1].value, rowid_at(rec, 12));
  return 0;
}

// ---- secondary keys ----

sdint4 tuple4_key_sec_from_nrec(rt_env *ctx, rt_memobj *memobj, tuple4_key *key, const udbyte *rec,
                                const rec_desc *desc, const tuple4_index *index) {
  return sec_from_nrec(ctx, memobj, key, rec, desc, index, sec_rowid(rec, desc),
                       "tuple4_key_sec_from_nrec");
}

sdint4 tuple4_key_sec_from_nrec_with_rowid(rt_env *ctx, rt_memobj *memobj, tuple4_key *key,
                                           const udbyte *rec, const rec_desc *desc,
                                           const tuple4_index *index, sdint8 rowno) {
  // The caller's row number replaces the one sec_rowid would find, so the image's tail is not read
  // for it.
  return sec_from_nrec(ctx, memobj, key, rec, desc, index, row_number(rowno),
                       "tuple4_key_sec_from_nrec_with_rowid");
}

// Assigns into the key's own cells rather than pointing at the tuple, so every key entry must
// already have a cell. The fast variants below skip that work and borrow the tuple's cells.
sdint4 tuple4_key_sec_from_tuple(rt_env *ctx, rt_memobj *memobj, const tuple4 *tuple,
                                 const rec_desc *desc, const tuple4_index *index, tuple4_key *key) {
  const udint2 n = n_plain(key);
  const tuple4_idx_col *node = index->cols;
  for (udint2 i = 0; i < n && node; i++, node = node->next) {
    // The object id lies at a fixed distance from the end: slot 8 of a 12-slot tuple.
    const sdint4 slot = node->col == TUPLE4_OID_COL ? tuple->n_slots - 4 : node->col;
    const sdint4 rc = dop_assign(ctx, memobj, tuple->flds[slot], key->cols[i].value,
                                 &desc->flds[key_col(desc, i)].type);
    if (rc < 0) {
      kxerr_stk_push(ctx, rc, "tuple4_key_sec_from_tuple", KXERR_TYPE_DEFAULT);
      return rc;
    }
  }
  if (key->has_int_col) set_int(key->cols[n].value, static_cast<sdint4>(desc->int_val));
  set_rowid(key->cols[key->n_cols - 1].value, tuple->flds[tuple->n_slots - 1]->rd.v);
  return 0;
}

// The key borrows both the tuple's cells and int_cell, so both must stay alive and unchanged while
// the key is in use. Only the rowid is copied.
void tuple4_key_sec_from_tuple_fast(const tuple4 *tuple, const rec_desc *desc,
                                    const tuple4_index *index, tuple4_key *key,
                                    dop_data *int_cell) {
  const udint2 n = n_plain(key);
  const tuple4_idx_col *node = index->cols;
  for (udint2 i = 0; i < n && node; i++, node = node->next)
    key->cols[i].value = tuple->flds[node->col == TUPLE4_OID_COL ? desc->n_flds : node->col];
  if (key->has_int_col) {
    call_index_owner(index);
    set_int(int_cell, index->int_val);
    key->cols[n].value = int_cell;
  }
  set_rowid(key->cols[key->n_cols - 1].value, tuple->flds[tuple->n_slots - 1]->rd.v);
}

// Differs from the first fast variant in two ways: int_value must already hold its value, since it
// is only pointed at, and the object id's slot depends on whether the description is clustered.
void tuple4_key_sec_from_tuple_fast2(const tuple4 *tuple, const rec_desc *desc,
                                     const tuple4_index *index, tuple4_key *key,
                                     dop_data *int_value) {
  const udint2 n = n_plain(key);
  const sdint4 oid = desc->cluster ? desc->n_flds : tuple->n_slots - 4;
  const tuple4_idx_col *node = index->cols;
  for (udint2 i = 0; i < n && node; i++, node = node->next)
    key->cols[i].value = tuple->flds[node->col == TUPLE4_OID_COL ? oid : node->col];
  if (key->has_int_col) key->cols[n].value = int_value;
  set_rowid(key->cols[key->n_cols - 1].value, tuple->flds[tuple->n_slots - 1]->rd.v);
}

// The owning object that slot 1 gives is taken as the record description
// of the index's table.
void tuple4_tuple_sec_from_tuple_fast(const tuple4 *base, const rec_desc *desc,
                                      const tuple4_index *index, tuple4 *target,
                                      dop_data *int_cell) {
  // The next free target slot, running on through all three groups: index columns, then the
  // table's key columns, then the optional INTEGER. The target's slot array must be large enough
  // for them.
  udint2 j = 0;
  for (const tuple4_idx_col *node = index->cols; node; node = node->next)
    target->flds[j++] = base->flds[node->col == TUPLE4_OID_COL ? desc->n_flds : node->col];
  for (udint2 i = 0; i < desc->n_key_flds; i++) target->flds[j++] = base->flds[key_col(desc, i)];
  auto owner_fn = DTA_HOOK_FN(dta_hook_index_owner_fn, DTA_HOOK_INDEX_OWNER);
  const auto *owner = static_cast<const rec_desc *>(
      owner_fn ? owner_fn(const_cast<tuple4_index *>(index)) : nullptr);
  auto has_int_fn = DTA_HOOK_FN(dta_hook_index_has_int_fn, DTA_HOOK_INDEX_HAS_INT);
  // The hook is asked only when neither of the two flag bits is set. Even then the INTEGER is
  // added only if an owner was found and its description has the slot.
  const bool flagged = (index->flags & 0xCu) != 0 || (has_int_fn && has_int_fn(index->flags));
  if (flagged && owner && owner->has_int_slot == 1) {
    set_int(int_cell, index->int_val);
    target->flds[j++] = int_cell;
  }
  // Written through the pointer in the target's last slot, so that slot must already have a cell
  // of its own; the others are simply pointed at the base tuple's cells.
  set_rowid(target->flds[target->n_slots - 1], base->flds[base->n_slots - 1]->rd.v);
}

sdint4 tuple4_key_sec_from_fillinfo(rt_env *ctx, rt_memobj *memobj, const tuple4_index *index,
                                    const rec_desc *desc, tuple4_key *key,
                                    const tuple4_fillinfo *info, sdint8 rowno, sdint4 *assigned) {
  const udint2 n = n_plain(key);
  const tuple4_idx_col *node = index->cols;
  for (udint2 i = 0; i < n && node; i++, node = node->next) {
    udint2 j = 0;
    while (j < info->n_items && info->col_ids[j] != node->col) j++;
    // An index column that the fill info does not mention keeps whatever the key held before,
    // which is how a key is updated in part.
    if (j == info->n_items) continue;
    const ntype *t = &desc->flds[key_col(desc, i)].type;
    dop_data *&v = key->cols[i].value;
    // A column without a cell gets one only once there is a value for it. The reference v stores
    // the new cell straight into the key entry.
    if (!v) {
      v = tuple4_fld_data_alloc(ctx, memobj, t);
      if (!v) return BDTA3_EC_OUT_OF_MEMORY;
    }
    const sdint4 rc = dop_assign(ctx, memobj, info->vals[j], v, t);
    if (rc < 0) {
      kxerr_stk_push(ctx, rc, "tuple4_key_sec_from_fillinfo", KXERR_TYPE_DEFAULT);
      return rc;
    }
    *assigned = 1;
  }
  // Set even when no column matched. *assigned is only raised to 1 on a match, so the caller must
  // clear it beforehand to tell the two cases apart.
  set_rowid(key->cols[key->n_cols - 1].value, row_number(rowno));
  return 0;
}

// ---- back from keys ----

tuple4 *tuple4_inner_from_key(rt_env *ctx, tuple4_key *key, rt_memobj *memobj) {
  // The tuple shares the key's cells, so the key must outlive it. A key of 4 entries gives 5
  // slots: 0 to 2 its first three values, 3 a new page-pointer cell, 4 the rowid.
  tuple4 *t = tuple4_memobj_alloc(ctx, memobj);
  if (!t) return nullptr;
  const udint2 n = static_cast<udint2>(key->n_cols + 1);
  auto **slots = static_cast<dop_data **>(
      rt_memobj_alloc(ctx, memobj, n * sizeof(dop_data *), kFile, __LINE__));
  if (!slots) {
    rt_memobj_release(ctx, memobj, t);
    return nullptr;
  }
  for (udint2 i = 0; i + 1 < key->n_cols; i++) slots[i] = key->cols[i].value;
  slots[n - 2] = tuple4_fld_data_alloc_low(ctx, memobj, NTYPE_BTR_POINTER);
  slots[n - 1] = key->cols[key->n_cols - 1].value;
  t->n_slots = n;
  t->flds = slots;
  t->stored_flds = nullptr;
  t->cyt_manual = nullptr;
  return t;
}

// Releases only what tuple4_inner_from_key allocated: the pointer cell in the last slot but one,
// the slot array and the tuple record. The other cells are the key's. The pointer cell is reached
// through the array, so it goes first.
void tuple4_free_inner_from_key(rt_env *ctx, rt_memobj *memobj, tuple4 *inner) {
  if (inner->flds) {
    if (inner->flds[inner->n_slots - 2])
      rt_memobj_release(ctx, memobj, inner->flds[inner->n_slots - 2]);
    rt_memobj_release(ctx, memobj, inner->flds);
  }
  rt_memobj_release(ctx, memobj, inner);
}

tuple4_fillinfo *tuple4_fillinfo_from_sec_key(rt_env *ctx, rt_memobj *memobj, const tuple4_key *key,
                                              const tuple4_index *index, const rec_desc *desc) {
  const udint2 n = key->n_cols;
  auto *fi = static_cast<tuple4_fillinfo *>(
      rt_memobj_alloc(ctx, memobj, sizeof(tuple4_fillinfo), kFile, __LINE__));
  if (!fi) return nullptr;
  std::memset(fi, 0, sizeof *fi);
  fi->col_ids =
      static_cast<sdint2 *>(rt_memobj_alloc(ctx, memobj, n * sizeof(sdint2) + 1, kFile, __LINE__));
  fi->vals = static_cast<dop_data **>(
      rt_memobj_alloc(ctx, memobj, n * sizeof(dop_data *) + 1, kFile, __LINE__));
  if (!fi->col_ids || !fi->vals) return nullptr;
  const tuple4_idx_col *node = index->cols;
  for (udint2 i = 0; i < n; i++, node = node->next) {
    if (!node) return nullptr;
    const ntype *t = tuple4_get_nth_fld_ntype(desc, node->col);
    if (!t) return nullptr;
    const udint2 code = node->col == TUPLE4_OID_COL ? NTYPE_VARBINARY : t->type;
    fi->col_ids[i] = node->col;
    fi->vals[i] = dop_data_copy(ctx, memobj, code, key->cols[i].value);
    if (!fi->vals[i]) return nullptr;
    // Raised after each finished item, so the count never covers an entry that is not filled in.
    fi->n_items = static_cast<udint2>(i + 1);
  }
  return fi;
}

sdint4 tuple4_key_from_bdta(rt_env *ctx, rt_memobj *memobj, tuple4_key *key, const rec_desc *desc,
                            bdta3 *batch, udint4 row) {
  // The batch must have its columns in key order: the key columns first, the INTEGER at nk when
  // the key has one, and the rowid last.
  const udint2 nk = desc->n_key_flds;
  for (udint2 i = 0; i < nk; i++) {
    // Strings are copied into blocks of memobj, as the key's own: a key
    // freed or refilled clears its long strings, which must not be the
    // batch's cells.
    dop_data *v = key->cols[i].value;
    // The string family is recognised by the address of its function table, so only such cells are
    // cleared before they are filled again.
    if (batch->cols[i].coldata->funs == &g_coldata_funs[BDTA3_FAM_STR])
      nstr_clear(ctx, memobj, &v->s);
    const sdint4 rc = bdta3_get_fld_data(ctx, batch, memobj, v, row, i);
    if (rc < 0) return rc;
  }
  // Hidden values are read into this temporary cell, and only the INTEGER or rowid part is then
  // copied into the key's cell.
  dop_data scratch{};
  if (key->has_int_col) {
    bdta3_get_fld_data2(ctx, batch, memobj, &scratch, row, nk);
    key->cols[nk].value->i = scratch.i;
  }
  bdta3_get_fld_data2(ctx, batch, memobj, &scratch, row, static_cast<udint2>(batch->n_cols - 1));
  key->cols[key->n_cols - 1].value->rd = scratch.rd;
  return 0;
}

// ---- fill sort ----

tuple4_fill_sort *tuple4_fill_sort_create(rt_env *ctx, rt_memobj *memobj, const rec_desc *desc,
                                          const tuple4_fillinfo *info) {
  // Splits the fill info's columns into fixed-length ones in front and the rest behind, the latter
  // ordered by column number. Each item remembers its index in the fill info, so the values can be
  // found after sorting.
  const udint2 n = info->n_items;
  auto *fs = static_cast<tuple4_fill_sort *>(rt_memobj_alloc(
      ctx, memobj, sizeof(tuple4_fill_sort) + n * sizeof(tuple4_fill_sort_item), kFile, __LINE__));
  if (!fs) {
    kxerr_stk_push(ctx, BDTA3_EC_OUT_OF_MEMORY, "tuple4_fill_sort_create", KXERR_TYPE_DEFAULT);
    return nullptr;
  }
  fs->n_items = n;
  fs->n_fixed = 0;
  // The items lie right behind the record in the same allocation, so one release frees both.
  fs->items = reinterpret_cast<tuple4_fill_sort_item *>(fs + 1);
  // Fixed columns fill from the front, others from the back. For fixed, variable, fixed, variable
  // the items' indexes come out as 0, 2, 3, 1, and n_fixed ends at 2, where the two ends meet.
  udint2 back = n;
  for (udint2 j = 0; j < n; j++) {
    const sdint2 c = info->col_ids[j];
    const ntype *t = tuple4_get_nth_fld_ntype(desc, c);
    // A column whose type is not found, or whose code lies outside the flag array, counts as not
    // fixed.
    const bool fixed = t && t->type < NTYPE_N_CODES && ntype_represent_fixed_flag_arr[t->type];
    fs->items[fixed ? fs->n_fixed++ : --back] = tuple4_fill_sort_item{c, j};
  }
  // The back part was filled in reverse and needs sorting once it has two or more items. The fixed
  // columns stay in the order of the fill info.
  if (n - fs->n_fixed > 1)
    std::qsort(fs->items + fs->n_fixed, n - fs->n_fixed, sizeof(tuple4_fill_sort_item),
               tuple4_fill_sort_cmp);
  return fs;
}

// Column numbers compare as unsigned 16-bit values, so negative ones sort last: -1 counts as
// 65535. Both operands fit an int, so the difference cannot overflow.
int tuple4_fill_sort_cmp(const void *a, const void *b) {
  return static_cast<int>(
             static_cast<udint2>(static_cast<const tuple4_fill_sort_item *>(a)->col_id)) -
         static_cast<int>(
             static_cast<udint2>(static_cast<const tuple4_fill_sort_item *>(b)->col_id));
}

}  // extern "C"
