// Batches from descriptions and keys, rows from tuples and keys, column
// copies and appends, batch appends and row equality.
#include "bdta/bdta3_fill.h"

#include <cstring>
#include <memory>
#include <new>

#include "bdta/bdta3_cell.h"
#include "bdta/sort2_cmp.h"
#include "calc/kxtime.h"
#include "calc/xdec.h"
#include "dta/ntype.h"
#include "pub/mbs/kx_rowid.h"

namespace {

// The type codes of a batch being made: the described (or key) columns and
// up to three hidden ones. Small lists stay in the frame.
class TypeList {
 public:
  // Up to 256 codes go into the frame array and 257 or more into the heap one. The nothrow new
  // yields null instead of throwing, so a failed allocation shows as a null p_ and callers have to
  // test ok() before the first add().
  explicit TypeList(size_t cap) : heap_(cap > kFrame ? new (std::nothrow) udint2[cap] : nullptr) {
    p_ = cap > kFrame ? heap_.get() : frame_;
  }
  bool ok() const { return p_ != nullptr; }
  // Nothing is checked against the capacity here, so the count given to the constructor has to
  // cover each later add(), hidden columns included.
  void add(udint2 t) { p_[n_++] = t; }
  bdta3 *create(rt_env *ctx, rt_memobj *memobj) {
    return p_ ? bdta3_create(ctx, memobj, static_cast<udint2>(n_), p_) : nullptr;
  }

 private:
  static constexpr size_t kFrame = 256;
  udint2 frame_[kFrame];
  std::unique_ptr<udint2[]> heap_;
  udint2 *p_;
  size_t n_ = 0;
};

// Keeps the description's field order, so batch column i is field i and any hidden column comes
// after the last field.
void add_described(TypeList &t, const rec_desc *d) {
  for (sdint4 i = 0; i < d->n_flds; i++) t.add(tuple4_get_nth_fld_ntype(d, i)->type);
}

// v may point to any of the dop value structs; it is handed on as a dop_data for the column's type
// to interpret. Only negative codes are pushed, and a positive one goes back to the caller as it
// is.
sdint4 put(rt_env *ctx, rt_memobj *memobj, bdta3 *b, const void *v, udint4 r, udint2 c,
           const char *name) {
  sdint4 rc = bdta3_put_fld_data(ctx, b, static_cast<const dop_data *>(v), memobj, r, c);
  if (rc < 0) kxerr_stk_push(ctx, rc, name, KXERR_TYPE_DEFAULT);
  return rc;
}

// Slots first .. last - 1 of the tuple into columns c, c + 1, ...
sdint4 put_slots(rt_env *ctx, rt_memobj *memobj, const tuple4 *tp, udint2 last, bdta3 *b, udint4 r,
                 udint2 c, const char *name) {
  // Stops at the first failing slot, leaving the columns before it written. Positive codes from
  // put are dropped, so the result is 0 or negative.
  for (udint2 i = 0; i < last; i++) {
    sdint4 rc = put(ctx, memobj, b, tp->flds[i], r, static_cast<udint2>(c + i), name);
    if (rc < 0) return rc;
  }
  return 0;
}

sdint4 put_rowid(rt_env *ctx, rt_memobj *memobj, const tuple4 *tp, bdta3 *b, udint4 r, udint2 c,
                 const char *name) {
  // The last slot gives only its raw rowid value. A fresh, zeroed dop_rowid marked as holding a
  // value is built around it, so the put does not depend on a state in the slot.
  dop_rowid v{};
  v.state = DOP_STATE_VALUE;
  v.v = tp->flds[tp->n_slots - 1]->rd.v;
  return put(ctx, memobj, b, &v, r, c, name);
}

// Maps a row number to its place in the state and value arrays. With row_sel {4, 7} row 1 is
// element 7; without a selector it is element 1.
udint4 elem_of(const bdta3_col &c, udint4 row) { return c.row_sel ? c.row_sel[row] : row; }

// e is an element, already passed through elem_of, not a row number. It is widened before the
// multiplication so that the byte offset of a large column does not wrap at 32 bits.
const udbyte *elem_ptr(const bdta3_col &c, udint4 e) {
  return static_cast<const udbyte *>(c.coldata->values) +
         static_cast<size_t>(e) * c.coldata->funs->elem_size;
}

// A start of 0 replaces the column's content, so its old flag no longer counts. Behind existing
// rows, one side that may hold nulls is enough to clear the flag: 1 and 0 give 0.
void set_not_null(bdta3_col *dst, const bdta3_col *src, udint4 dst_start) {
  dst->all_not_null = dst_start == 0 ? src->all_not_null : (dst->all_not_null && src->all_not_null);
}

bool is_str(const bdta3_coldata *cd) { return cd->funs == &g_coldata_funs[BDTA3_FAM_STR]; }

// The str block copy of bdta3_col_copy: both capacities are n.
sdint4 copy_str_space(rt_env *ctx, rt_memobj *memobj, bdta3_col *dst, const bdta3_col *src,
                      udint4 n) {
  bdta3_coldata *d = dst->coldata;
  const bdta3_coldata *s = src->coldata;
  auto *dv = static_cast<udbyte *>(d->values);
  auto *sv = static_cast<const udbyte *>(s->values);
  // The string bytes begin behind the cell array, so with n = 100 they start at offset 1600. Equal
  // capacities give both blocks the same start, which is what lets one memcpy keep each string at
  // its old offset.
  const udint4 start = BDTA3_STR_ROW_BLOCK / 4 * n;  // 16 bytes a cell
  if (s->space_used > start) std::memcpy(dv + start, sv + start, s->space_used - start);
  d->space_used = s->space_used;
  auto *dc = static_cast<colstr *>(d->values);
  const auto *sc = static_cast<const colstr *>(s->values);
  // The cells were copied with the source's pointers, so each one with state 1 has to be
  // redirected. A pointer inside the source's space keeps its offset: sv + 1650 becomes dv + 1650.
  // Other rows are skipped because their pointer is not a value.
  const udbyte *lo = sv + s->space_start, *hi = sv + s->space_end;
  for (udint4 i = 0; i < n; i++) {
    if (s->states[i] != 1) continue;
    const udbyte *p = sc[i].data;
    if (p >= lo && p < hi) {
      dc[i].data = dv + (p - sv);
      continue;
    }
    // This string lies outside the source's space, so the block copy did not bring its bytes
    // along. It gets an allocation of its own, or dst would go on pointing at memory it does not
    // own.
    auto *blk =
        static_cast<udbyte *>(rt_memobj_alloc(ctx, memobj, sc[i].len, "dta/bdta3", __LINE__));
    if (!blk) {
      // Rows from i on may still hold pointers into the source. Setting their states to 0 makes
      // them null, so nobody follows those pointers, while the rows before i stay valid.
      std::memset(d->states + i, 0, n - i);
      kxerr_stk_push(ctx, BDTA3_EC_OUT_OF_MEMORY, "bdta3_col_copy", KXERR_TYPE_DEFAULT);
      return BDTA3_EC_OUT_OF_MEMORY;
    }
    if (sc[i].len) std::memcpy(blk, p, sc[i].len);
    dc[i].data = blk;
  }
  return 0;
}

// The string comparator of row equality: by either type code for LOBs,
// else the pair's text or binary order.
sdint4 str_differ(rt_env *ctx, udint2 ta, udint2 tb, const void *x, const void *y, udint2 flag) {
  // TEXT is tested before BLOB, so a pair of one TEXT and one BLOB takes the clob comparator.
  // Callers use the result only as zero or not zero.
  if (ta == NTYPE_TEXT || tb == NTYPE_TEXT) return sort2_cmp_clob(ctx, x, y, flag);
  if (ta == NTYPE_BLOB || tb == NTYPE_BLOB) return sort2_cmp_blob(ctx, x, y, flag);
  return bdta3_get_cmp_str_fun(ctx, ta, tb)(ctx, static_cast<const colstr *>(x),
                                            static_cast<const colstr *>(y), flag);
}

}  // namespace

extern "C" {

// ---- batches from a description ----

bdta3 *bdta3_create_by_desc(rt_env *ctx, rt_memobj *memobj, const rec_desc *desc) {
  // The 2 extra places are for the object id and the row information, the most this function adds
  // behind the fields.
  TypeList t(desc->n_flds + 2u);
  if (!t.ok()) return nullptr;
  add_described(t, desc);
  if (desc->objtab == 1 && desc->cluster) {
    if (!desc->no_oid_slot) t.add(NTYPE_VARBINARY);
    t.add(NTYPE_BLOB);
  }
  return t.create(ctx, memobj);
}

bdta3 *bdta3_create_by_desc_with_rowid(rt_env *ctx, rt_memobj *memobj, const rec_desc *desc,
                                       sdint4 flag) {
  TypeList t(desc->n_flds + 2u);
  if (!t.ok()) return nullptr;
  add_described(t, desc);
  // The BIGINT has to come before the ROWID: bdta3_assign_one_row_by_tuple_ex writes the
  // transaction id and then the rowid in that order.
  if (flag) t.add(NTYPE_BIGINT);
  t.add(NTYPE_ROWID);
  return t.create(ctx, memobj);
}

bdta3 *bdta3_create_by_desc_with_trxid_rowid(rt_env *ctx, rt_memobj *memobj, const rec_desc *desc) {
  return bdta3_create_by_desc_with_rowid(ctx, memobj, desc, 1);
}

bdta3 *bdta3_create_by_desc_with_raftid(rt_env *ctx, rt_memobj *memobj, const rec_desc *desc) {
  TypeList t(desc->n_flds + 1u);
  if (!t.ok()) return nullptr;
  add_described(t, desc);
  t.add(NTYPE_INT);
  return t.create(ctx, memobj);
}

bdta3 *bdta3_create_by_desc_key(rt_env *ctx, rt_memobj *memobj, const rec_desc *desc) {
  TypeList t(desc->n_key_flds + 2u);
  if (!t.ok()) return nullptr;
  // key_flds, when present, gives the field position of each key part; without it the key is the
  // first n_key_flds fields. With key_flds {3, 0} column 0 gets the type of field 3 and column 1
  // that of field 0.
  for (udint2 i = 0; i < desc->n_key_flds; i++)
    t.add(desc->flds[desc->key_flds ? desc->key_flds[i] : i].type.type);
  if (desc->has_int_slot == 1) t.add(NTYPE_INT);
  t.add(NTYPE_ROWID);
  return t.create(ctx, memobj);
}

// ---- one row ----

sdint4 bdta3_assign_one_row_by_tuple(rt_env *ctx, rt_memobj *memobj, const tuple4 *tuple,
                                     bdta3 *batch, udint4 r) {
  // The last two slots are left out, so a tuple needs at least 2 slots; with fewer the subtraction
  // wraps in udint2. n_rows grows only after the last put succeeded.
  sdint4 rc = put_slots(ctx, memobj, tuple, static_cast<udint2>(tuple->n_slots - 2), batch, r, 0,
                        "bdta3_assign_one_row_by_tuple");
  if (rc < 0) return rc;
  batch->n_rows++;
  return 0;
}

sdint4 bdta3_assign_one_row_by_tuple_with_rowid(rt_env *ctx, rt_memobj *memobj, const tuple4 *tuple,
                                                bdta3 *batch, udint4 r) {
  sdint4 rc = bdta3_assign_one_row_by_tuple(ctx, memobj, tuple, batch, r);
  if (rc < 0) return rc;
  // The rowid follows directly behind the values: a tuple of 5 slots fills columns 0 to 2 and puts
  // its rowid into column 3, with no column for the row version.
  rc = put_rowid(ctx, memobj, tuple, batch, r, static_cast<udint2>(tuple->n_slots - 2),
                 "bdta3_assign_one_row_by_tuple_with_rowid");
  return rc < 0 ? rc : 0;
}

sdint4 bdta3_assign_one_row_by_tuple_with_trxid_rowid(rt_env *ctx, rt_memobj *memobj,
                                                      const tuple4 *tuple, bdta3 *batch, udint4 r) {
  // The last two slots are put just as they stand, so here they must already hold values that
  // their columns accept. The _ex form instead reads a row version out of the tuple and builds
  // both values itself.
  sdint4 rc = put_slots(ctx, memobj, tuple, tuple->n_slots, batch, r, 0,
                        "bdta3_assign_one_row_by_tuple_with_trxid_rowid");
  if (rc < 0) return rc;
  batch->n_rows++;
  return 0;
}

sdint4 bdta3_assign_one_row_by_tuple_ex(rt_env *ctx, rt_memobj *memobj, const tuple4 *tuple,
                                        const rec_desc *desc, bdta3 *batch, udint4 r, udint2 c) {
  static const char name[] = "bdta3_assign_one_row_by_tuple_ex";
  // n is both the number of value slots and the index of the row version's slot. With 5 slots and
  // c = 2, slots 0 to 2 go to columns 2 to 4, the transaction id to column 5 and the rowid to
  // column 6.
  const udint2 n = static_cast<udint2>(tuple->n_slots - 2);
  sdint4 rc = put_slots(ctx, memobj, tuple, n, batch, r, c, name);
  if (rc < 0) return rc;
  nrec_row_version rv;
  // The slot's bytes are copied out as a row version, not read as a dop value like the slots
  // before it.
  std::memcpy(&rv, tuple->flds[n], sizeof rv);
  dop_int64 trx{};
  trx.state = DOP_STATE_VALUE;
  trx.v = desc->cluster ? rv.clu_trx_id : rv.trx_id;
  rc = put(ctx, memobj, batch, &trx, r, static_cast<udint2>(c + n), name);
  if (rc < 0) return rc;
  rc = put_rowid(ctx, memobj, tuple, batch, r, static_cast<udint2>(c + n + 1), name);
  return rc < 0 ? rc : 0;
}

sdint4 bdta3_assign_one_row_by_tuple_key(rt_env *ctx, rt_memobj *memobj, const tuple4_key *key,
                                         bdta3 *batch, udint4 r) {
  // Key part i goes to column i, so the batch needs its columns in the key's order, as
  // bdta3_create_by_desc_key lays them out.
  for (udint2 i = 0; i < key->n_cols; i++) {
    sdint4 rc =
        put(ctx, memobj, batch, key->cols[i].value, r, i, "bdta3_assign_one_row_by_tuple_key");
    if (rc < 0) return rc;
  }
  batch->n_rows++;
  return 0;
}

// ---- integers by position list ----

void bdta3_set_int_with_arr(rt_env *, rt_memobj *, bdta3_col *slot, udint4 row, const udint4 *pos,
                            udint4 n, const sdint4 *src) {
  auto *v = static_cast<sdint4 *>(slot->coldata->values);
  // The list picks the source only and the target stays dense: with row 10 and pos {5, 2}, element
  // 10 gets src[5] and element 11 gets src[2]. Elements are addressed directly, without looking at
  // row_sel.
  for (udint4 i = 0; i < n; i++) {
    slot->coldata->states[row + i] = 1;
    v[row + i] = src[pos[i]];
  }
}

void bdta3_scatter_set_int_with_arr(rt_env *, rt_memobj *, bdta3_col *slot, udint4 base,
                                    const udint4 *pos, udint4 n, const sdint4 *src) {
  auto *v = static_cast<sdint4 *>(slot->coldata->values);
  // Here the list picks source and target alike: with base 10 and pos {5, 2}, element 15 gets
  // src[5] and element 12 gets src[2]. Elements not listed keep their state and value.
  for (udint4 i = 0; i < n; i++) {
    slot->coldata->states[base + pos[i]] = 1;
    v[base + pos[i]] = src[pos[i]];
  }
}

// ---- columns ----

sdint4 bdta3_col_copy(rt_env *ctx, rt_memobj *memobj, bdta3_col *dst, bdta3_col *src, udint4 n) {
  dst->all_not_null = src->all_not_null;
  bdta3_coldata *d = dst->coldata;
  const bdta3_coldata *s = src->coldata;
  // A block copy takes elements 0 to n - 1 in storage order, which is wrong for a column read
  // through row_sel. Such columns and attached ones go through cpy below.
  if (!src->attached && !src->row_sel) {
    const bool str = is_str(s);
    // The string space starts behind capacity cells, so with unequal capacities the offsets of the
    // two blocks would not match. Those string columns use cpy too; other families have no such
    // space and need no equal capacities.
    if (!str || (s->capacity == n && d->capacity == n)) {
      std::memcpy(d->states, s->states, n);
      std::memcpy(d->values, s->values, static_cast<size_t>(n) * s->funs->elem_size);
      return str ? copy_str_space(ctx, memobj, dst, src, n) : 0;
    }
  }
  return d->funs->cpy(ctx, memobj, src, 0, dst, 0, nullptr, n);
}

sdint4 bdta3_col_append(rt_env *ctx, rt_memobj *memobj, bdta3_col *dst, bdta3_col *src, udint4 n,
                        udint4 dst_start) {
  // The flag is settled before the rows are copied, so after a failing cpy it already reflects the
  // source.
  set_not_null(dst, src, dst_start);
  return dst->coldata->funs->cpy(ctx, memobj, src, 0, dst, dst_start, nullptr, n);
}

sdint4 bdta3_col_append_ex(rt_env *ctx, rt_memobj *memobj, bdta3_col *dst, bdta3_col *src, udint4 n,
                           udint4 src_start, udint4 dst_start) {
  set_not_null(dst, src, dst_start);
  return dst->coldata->funs->cpy(ctx, memobj, src, src_start, dst, dst_start, nullptr, n);
}

sdint4 bdta3_col_append_from_one_row(rt_env *ctx, rt_memobj *memobj, bdta3_col *dst, bdta3_col *src,
                                     udint4 n, udint4 src_row, udint4 dst_start) {
  set_not_null(dst, src, dst_start);
  for (udint4 i = 0; i < n; i++) {
    // One call per target row, because a single call for n rows would read n successive source
    // rows instead of repeating src_row. Rows copied before a failure stay in dst.
    sdint4 rc = dst->coldata->funs->cpy(ctx, memobj, src, src_row, dst, dst_start + i, nullptr, 1);
    if (rc < 0) {
      kxerr_stk_push(ctx, rc, "bdta3_col_append_from_one_row", KXERR_TYPE_DEFAULT);
      return rc;
    }
  }
  return 0;
}

// ---- batches ----

sdint4 bdta3_append_low(rt_env *ctx, rt_memobj *memobj, bdta3 *dst, udint4 cap, bdta3 *src,
                        const udint2 *map, udint4 src_start, udint4 most, udint4 *out) {
  // This test also keeps the subtraction of src_start from the row count below from wrapping.
  if (src_start >= src->n_rows) return 0;
  // Never more than the source holds after its start (cpy checks nothing),
  // and no room at all once the destination is at its capacity.
  udint4 k = dst->n_rows < cap ? cap - dst->n_rows : 0;
  // With 90 rows in dst, cap 100, most 8 and a source of 50 rows read from 45, k goes from 10 to 8
  // to 5.
  if (most < k) k = most;
  if (src->n_rows - src_start < k) k = src->n_rows - src_start;
  *out = k;
  // Every column is written at the same dst->n_rows, so the count may grow only after the loop.
  // When a column fails, the rows already copied into earlier columns lie behind n_rows and are
  // not counted.
  for (udint2 i = 0; i < dst->n_cols; i++) {
    bdta3_col *s = &src->cols[map ? map[i] : i];
    sdint4 rc = bdta3_col_append_ex(ctx, memobj, &dst->cols[i], s, k, src_start, dst->n_rows);
    if (rc < 0) {
      kxerr_stk_push(ctx, rc, "bdta3_append_low", KXERR_TYPE_DEFAULT);
      return rc;
    }
  }
  dst->n_rows += k;
  return 0;
}

sdint4 bdta3_append(rt_env *ctx, rt_memobj *memobj, bdta3 *dst, udint4 cap, bdta3 *src,
                    udint4 src_start, udint4 most, udint4 *out) {
  return bdta3_append_low(ctx, memobj, dst, cap, src, nullptr, src_start, most, out);
}

sdint4 bdat3_row_is_equ(rt_env *ctx, bdta3 *a, udint4 ra, bdta3 *b, udint4 rb,
                        const udint2 *flags) {
  // b needs at least as many columns as a, in the same order. The first difference ends the test,
  // and a batch without columns gives 1.
  for (udint2 i = 0; i < a->n_cols; i++) {
    const bdta3_col &ca = a->cols[i], &cb = b->cols[i];
    const udint4 ea = elem_of(ca, ra), eb = elem_of(cb, rb);
    if (ca.coldata->states[ea] != 1 || cb.coldata->states[eb] != 1) return 0;
    const udbyte *x = elem_ptr(ca, ea), *y = elem_ptr(cb, eb);
    const udint2 ta = a->types[i], tb = b->types[i];
    bool equal;
    // b's type picks the comparison for both cells, so the two columns have to belong to the same
    // family.
    switch (bdta3_family_of(tb)) {
      case BDTA3_FAM_STR:
        equal = str_differ(ctx, ta, tb, x, y, flags ? flags[i] : 0) == 0;
        break;
      case BDTA3_FAM_DEC:
        equal = xdec_cmp(reinterpret_cast<const xdec *>(x), reinterpret_cast<const xdec *>(y)) == 0;
        break;
      case BDTA3_FAM_DATETIME: {
        // The cell's bytes are copied into locals, so the comparison does not depend on how the
        // cell is aligned in the value array.
        kxtime p, q;
        std::memcpy(&p, x, sizeof p);
        std::memcpy(&q, y, sizeof q);
        equal = kxtime_is_equ_low(p, q, tb) != 0;
        break;
      }
      case BDTA3_FAM_ROWID: {
        kxrd p, q;
        std::memcpy(&p, x, sizeof p);
        std::memcpy(&q, y, sizeof q);
        equal = kxrd_is_equal(p, q) != 0;
        break;
      }
      default:
        // Compares the raw bytes at a's element width, which requires b's cells to be just as
        // wide.
        equal = std::memcmp(x, y, ca.coldata->funs->elem_size) == 0;
    }
    if (!equal) return 0;
  }
  return 1;
}

}  // extern "C"
