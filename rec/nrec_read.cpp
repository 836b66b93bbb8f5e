// The record reader: columns through the host's locators, then the
// object-table fields and the hidden fields of the trailer.
#include "rec/nrec_read.h"

#include <cstring>

#include "dta/dta_hook.h"
#include "op/dop_data.h"
#include "op/dop_fld.h"
#include "op/nstr.h"

namespace {

constexpr udint4 kDecodeCap = 0x80FF;
// In cache[0] this says that no variable column has been located yet. It differs from 0xFFFF,
// which in w[0] means that the locator named no column.
constexpr udint2 kNoCache = 0xFFFE;

sdint4 push(rt_env *env, sdint4 rc, const char *loc) {
  kxerr_stk_push(env, rc, loc, KXERR_TYPE_DEFAULT);
  return rc;
}

// Locates column c by the cache rule: slot 12 from the cached variable
// column when the column lies at or behind it, else slot 11; the cache
// becomes the located column when the locator names one.
const udbyte *locate_var(rt_env *env, const rec_desc *d, const udbyte *rec, udint2 c, udint2 *cache,
                         udint2 *len, sdint4 *code) {
  const rec_fld_desc &f = d->flds[c];
  // The locator writes to a copy, so a failed lookup leaves the caller's cache usable. With
  // cache[0] at 3, a column at rec_pos 5 is searched from there, while one at rec_pos 2 lies
  // before it and goes to slot 11.
  udint2 w[3] = {cache[0], cache[1], cache[2]};
  const udbyte *p;
  if (cache[0] != kNoCache && f.rec_pos >= cache[0]) {
    auto fn = DTA_HOOK_FN(dta_hook_fld_locate_from_fn, DTA_HOOK_FLD_LOCATE_FROM);
    p = fn ? fn(env, d, rec, c, cache[0], w, len, code) : nullptr;
  } else {
    auto fn = DTA_HOOK_FN(dta_hook_fld_locate_fn, DTA_HOOK_FLD_LOCATE);
    udint2 pos2 = 0;
    p = fn ? fn(env, d, rec, c, nullptr, w, len, &pos2, code, 1) : nullptr;
  }
  if (p && w[0] != 0xFFFF) std::memcpy(cache, w, sizeof w);
  return p;
}

// A hook that is not set gives a null pointer while the caller's len stays 0. The fill functions
// accept a null pointer only with DOP_FLD_LEN_NULL, so this ends as NREC_EC_BAD_IMAGE and not as a
// null value.
const udbyte *locate_fixed(rt_env *env, const rec_desc *d, const udbyte *rec, udint2 c, udint2 *len,
                           sdint4 *code) {
  auto fn = DTA_HOOK_FN(dta_hook_fld_locate_fixed_fn, DTA_HOOK_FLD_LOCATE_FIXED);
  return fn ? fn(env, d, rec, c, len, code) : nullptr;
}

// With 4 main fields, a column at rec_pos 4 goes to the variable locator even if it has a
// fixed_off, since the image may not hold it.
bool has_fixed_off(const rec_desc *d, udint2 c) {
  return d->flds[c].fixed_off != NREC_NO_FIXED_OFF && d->flds[c].rec_pos < d->n_main_flds;
}

bool is_lob(udint2 code) { return code == NTYPE_BLOB || code == NTYPE_TEXT; }

}  // namespace

// Only the variable branch reads or moves cache, so one cache can be passed through a mixed run of
// fixed and variable columns.
const udbyte *tuple4_get_rec_nth_fld(rt_env *env, const rec_desc *d, const udbyte *rec, udint2 c,
                                     udint2 *len, sdint4 *code, udint2 *cache) {
  if (has_fixed_off(d, c)) return locate_fixed(env, d, rec, c, len, code);
  return locate_var(env, d, rec, c, cache, len, code);
}

namespace {

// Bytes into the value (code 0), or through the decoder with the stored
// bytes kept as the stored form (code 1); LOB values are told to slot 9.
// stored: the column's stored-form entry, or null when the caller keeps none.
sdint4 fill_cell(rt_env *env, rt_memobj *mo, const rec_desc *d, udint2 c, dop_data *v,
                 dop_data **stored, const udbyte *rec, const udbyte *p, udint2 len, sdint4 code,
                 const kxrd *rowid) {
  const rec_fld_desc &f = d->flds[c];
  // By default the stored form is the value itself, so the entry is pointed at v and a separate
  // form from an earlier read is freed first. An entry equal to v is left alone, or the value
  // would be freed with it. A failure further down leaves the entry at v, not at freed memory.
  if (stored && *stored != v) {
    dop_data_free(env, mo, *stored, tuple4_stored_code(f.type.type));
    *stored = v;
  }
  sdint4 rc;
  if (len == DOP_FLD_LEN_NULL) {
    dop_data_clear(env, mo, v, &f.type);
    rc = 0;
  } else if (code != NREC_CODE_STORED) {
    rc = dop_from_rec_fld(env, mo, p, len, v, &f.type);
  } else {
    auto dec = DTA_HOOK_FN(dta_hook_fld_decrypt_fn, DTA_HOOK_FLD_DECRYPT);
    if (!dec) return NREC_EC_BAD_IMAGE;
    udbyte buf[kDecodeCap];
    udint4 n = 0;
    rc = dec(env, mo, &f.cipher, p, len, buf, &n);
    if (rc < 0) return rc;
    if (n > kDecodeCap) return NREC_EC_BAD_IMAGE;
    rc = dop_from_rec_fld(env, mo, buf, static_cast<udint2>(n), v, &f.type);
    if (rc < 0) return rc;
    // Without an entry for the stored form the decoded value is enough, unless the environment
    // asks to keep stored forms; then the read fails with -1, which the callers return without a
    // push.
    if (!stored) {
      if (env && env->keep_stored) return -1;  // not pushed
    } else {
      // The still encrypted bytes get a cell of their own. It is released if filling fails and
      // goes into *stored only when complete, so the entry never points at a half-built cell.
      dop_data *st = tuple4_fld_data_alloc_low(env, mo, 18);
      if (!st) return -503;
      rc = dop_from_outtext_fld(env, mo, p, len, st, &f.type);
      if (rc < 0) {
        rt_memobj_release(env, mo, st);
        return rc;
      }
      *stored = st;
    }
  }
  if (rc < 0) return rc;
  // The notice comes last because it hands out v->s.data, which has to be set by then. Null LOB
  // values are not reported here.
  if ((f.type.type == NTYPE_BLOB || f.type.type == NTYPE_TEXT) && !DOP_IS_NULL(v->state)) {
    auto note = DTA_HOOK_FN(dta_hook_lob_read_notice_fn, DTA_HOOK_LOB_READ_NOTICE);
    if (note) note(v->s.data, c, d, rec, rowid);
  }
  return 0;
}

// A mode-M column's stored bytes become the manual value; the value
// stays null.
sdint4 fill_manual(rt_env *env, rt_memobj *mo, const rec_desc *d, udint2 c, dop_data *v,
                   udint2 item, dop_data **manual, const udbyte *p, udint2 len) {
  // A null or empty field counts as success and leaves the manual array's entry as it was. item
  // selects that entry and c the column; they are equal in a whole-tuple read but may differ in an
  // item list.
  const sdint4 rc = len == DOP_FLD_LEN_NULL || len == 0
                        ? 0
                        : tuple4_fill_from_nrec_cyt_manual(env, mo, item, p, len, manual);
  dop_data_clear(env, mo, v, &d->flds[c].type);
  return rc;
}

// How a whole-tuple read runs.
struct WholeRead {
  const udint2 *cols = nullptr;  // null: every column
  udint2 n_cols = 0;
  const sdint8 *rowno = nullptr;  // the rowid's row number, not the image's
  bool manual = false;            // mode-M columns into the manual array
  bool notice2 = false;           // slot 26 under mode word 2
  const char *loc = "tuple4_from_nrec_with_space_low";
};

// The stored object id and row-info fields of an object-table image.
sdint4 read_objtab(rt_env *env, rt_memobj *mo, const udbyte *rec, udint4 len, const rec_desc *d,
                   tuple4 *tp) {
  auto off_oid = DTA_HOOK_FN(dta_hook_rec_off_fn, DTA_HOOK_OBJ_ID_OFF);
  auto off_ri = DTA_HOOK_FN(dta_hook_rec_off_fn, DTA_HOOK_ROW_INFO_OFF);
  if (!off_ri || (!d->no_oid_slot && !off_oid)) return NREC_EC_BAD_IMAGE;
  // The trailer starts at end, so no field may reach past it. read_whole has already required len
  // to cover header and trailer, which keeps the subtraction from wrapping. With len 100 and a
  // 20-byte trailer, the 16-byte object id may start at offset 64 at the latest.
  const udint4 end = len - nrec_trailer_size(d);
  if (!d->no_oid_slot) {
    const sdint4 o = off_oid(d, rec);
    if (o < 0 || static_cast<udint4>(o) + 16 > end) return NREC_EC_BAD_IMAGE;
    dop_str &s = tp->flds[tp->n_slots - 4]->s;
    // The old string is cleared before its fields are overwritten. data then points at the cell's
    // own inline bytes, so the id needs no allocation and does not depend on rec afterwards.
    nstr_clear(env, mo, &s);
    s.state = DOP_STATE_VALUE;
    s.data = s.inl;
    std::memcpy(s.inl, rec + o, 16);
    s.len = 16;
    s.n_blanks = 0;
  }
  // The row info is stored as a LOB field (13 to 29 bytes up to the
  // trailer); it is read back as such, not as 47 raw bytes, which would
  // reach into the trailer and past a short image.
  const sdint4 o = off_ri(d, rec);
  if (o < 0 || static_cast<udint4>(o) >= end) return NREC_EC_BAD_IMAGE;
  dop_str &s = tp->flds[tp->n_slots - 3]->s;
  const sdint4 rc = nstr_lob_assign_const_ex(env, mo, &s, end - static_cast<udint4>(o), rec + o);
  return rc < 0 ? NREC_EC_BAD_IMAGE : 0;
}

// Works in a fixed order: length check, columns, object-table fields, then the hidden fields into
// the last slots of tp. Nothing is undone on failure, so tp may be partly filled and stays the
// caller's to free.
sdint4 read_whole(rt_env *env, rt_memobj *mo, const udbyte *rec, const rec_desc *d, tuple4 *tp,
                  const WholeRead &how) {
  const udint4 len = nrec_get_len(rec);
  if (len < tuple4_get_header_size_for_nrec(d->n_main_flds) + nrec_trailer_size(d))
    return push(env, NREC_EC_BAD_IMAGE, how.loc);
  if (how.manual && tuple4_cyt_manual_create(env, mo, tp) < 0) return push(env, -503, how.loc);
  kxrd given{};
  if (how.rowno) given.row = *how.rowno;
  const kxrd *rowid = how.rowno ? &given : nullptr;
  // One cache serves the whole loop, so variable columns in ascending order are each located from
  // the one before and not from the start of the image.
  udint2 cache[3] = {kNoCache, 0, 0};
  const udint2 n = how.cols ? how.n_cols : d->n_flds;
  for (udint2 k = 0; k < n; k++) {
    // A column list selects columns, not slots: the list {5, 2} fills tp->flds[5] and tp->flds[2],
    // and the other columns keep what they had.
    const udint2 c = how.cols ? how.cols[k] : k;
    if (c >= d->n_flds) return push(env, NREC_EC_BAD_IMAGE, how.loc);
    udint2 flen = 0;
    sdint4 code = 0;
    const udbyte *p = tuple4_get_rec_nth_fld(env, d, rec, c, &flen, &code, cache);
    // The locator bounds its answer by the image (an app column the image
    // does not hold answers the column's default, outside it).
    if (!p && flen != DOP_FLD_LEN_NULL) return push(env, NREC_EC_BAD_IMAGE, how.loc);
    const rec_fld_desc &f = d->flds[c];
    sdint4 rc;
    if (how.manual && f.cipher.mode == CYT_COL_MODE_MANUAL)
      rc = fill_manual(env, mo, d, c, tp->flds[c], c, tp->cyt_manual, p, flen);
    else
      rc = fill_cell(env, mo, d, c, tp->flds[c], tp->stored_flds ? &tp->stored_flds[c] : nullptr,
                     rec, p, flen, code, rowid);
    // -1 is the one failure passed up without a push; other negative codes are pushed under the
    // entry point's name.
    if (rc == -1) return rc;
    if (rc < 0) return push(env, rc, how.loc);
    if (how.notice2 && is_lob(f.type.type) && env && env->sub.mode == RT_ENV_SUB_MODE_NOTIFY_LOB) {
      auto note = DTA_HOOK_FN(dta_hook_lob_read_notice2_fn, DTA_HOOK_LOB_READ_NOTICE2);
      if (note) note(env, tp->flds[c]);
    }
  }
  if (tuple4_is_objtab(d)) {
    const sdint4 rc = read_objtab(env, mo, rec, len, d, tp);
    if (rc < 0) return push(env, rc, how.loc);
  }
  nrec_hidden h{};
  nrec_trailer_read(d, rec, len, &h);
  // The second-to-last slot holds the row version. A cluster image fills four of its fields, and
  // trx_id only with has_extra_id; any other image fills trx_id alone. Fields not set for the case
  // keep their old contents.
  auto *rv = reinterpret_cast<nrec_row_version *>(tp->flds[tp->n_slots - 2]);
  if (d->cluster) {
    rv->clu_trx_id = h.rv.clu_trx_id;
    rv->rptr_1 = h.rv.rptr_1;
    rv->rptr_4 = h.rv.rptr_4;
    rv->rptr_2 = h.rv.rptr_2;
    if (d->has_extra_id) rv->trx_id = h.rv.trx_id;
  } else {
    rv->trx_id = h.rv.trx_id;
  }
  dop_rowid &rid = tp->flds[tp->n_slots - 1]->rd;
  rid.state = DOP_STATE_VALUE;
  rid.v.epno = 0;
  rid.v.hpno = 0;
  // A row number from the caller wins, then the hook for a cluster record with no_rowid set, then
  // the trailer. If that hook is not set the row number is 0 and the read still succeeds.
  if (how.rowno) {
    rid.v.row = *how.rowno;
  } else if (d->cluster && d->no_rowid) {
    auto fn = DTA_HOOK_FN(dta_hook_row_number_fn, DTA_HOOK_ROW_NUMBER);
    rid.v.row = fn ? fn(rec) : 0;
  } else {
    rid.v.row = h.rowno;
  }
  if (!d->cluster && d->has_bigint) {
    dop_int64 &b = tp->flds[tp->n_slots - 3]->i8;
    b.state = DOP_STATE_VALUE;
    b.v = h.bigint;
  }
  return 0;
}

}  // namespace

// Only the exact value 1 turns on the manual array. tp must have the slot layout of d, as its
// hidden slots are addressed backwards from n_slots.
sdint4 tuple4_from_nrec_with_space_low(rt_env *env, rt_memobj *mo, const udbyte *rec,
                                       const rec_desc *d, tuple4 *tp, sdint4 manual) {
  WholeRead how;
  how.manual = manual == 1;
  return read_whole(env, mo, rec, d, tp, how);
}

sdint4 tuple4_from_nrec_with_space(rt_env *env, rt_memobj *mo, const udbyte *rec, const rec_desc *d,
                                   tuple4 *tp) {
  return tuple4_from_nrec_with_space_low(env, mo, rec, d, tp, 0);
}

// With cols null the list is ignored and every column is read, whatever n says. The hidden fields
// are filled for a partial read too.
sdint4 tuple4_part_from_nrec_with_space(rt_env *env, rt_memobj *mo, const udbyte *rec,
                                        const rec_desc *d, tuple4 *tp, udint2 n,
                                        const udint2 *cols) {
  WholeRead how;
  how.cols = cols;
  how.n_cols = n;
  how.loc = "tuple4_part_from_nrec_with_space";
  return read_whole(env, mo, rec, d, tp, how);
}

// Owns the tuple until it succeeds: after a failed read the partly filled tuple is freed and null
// returned, with the reason in *code if code is given. Of the entry points here it alone turns on
// the second LOB notice.
tuple4 *tuple4_from_nrec(rt_env *env, rt_memobj *mo, const udbyte *rec, const rec_desc *d,
                         sdint4 *code) {
  tuple4 *tp = tuple4_space_create(env, mo, d);
  if (!tp) {
    kxerr_stk_push(env, -503, "tuple4_from_nrec", KXERR_TYPE_DEFAULT);
    if (code) *code = -503;
    return nullptr;
  }
  WholeRead how;
  how.notice2 = true;
  sdint4 rc = read_whole(env, mo, rec, d, tp, how);
  if (code) *code = rc;
  if (rc < 0) {
    tuple4_free(env, mo, tp, d);
    return nullptr;
  }
  return tp;
}

// rowno replaces the image's row number both in the rowid slot and in the rowid given to the LOB
// notice. Whether the manual array is used follows from the descriptor, so the caller passes no
// flag for it.
tuple4 *tuple4_from_nrec_with_rowid(rt_env *env, rt_memobj *mo, const udbyte *rec,
                                    const rec_desc *d, sdint8 rowno, sdint4 *code) {
  static const char kLoc[] = "tuple4_from_nrec_with_rowid";
  tuple4 *tp = tuple4_space_create(env, mo, d);
  if (!tp) {
    kxerr_stk_push(env, -503, kLoc, KXERR_TYPE_DEFAULT);
    if (code) *code = -503;
    return nullptr;
  }
  WholeRead how;
  how.rowno = &rowno;
  how.manual = d->has_cyt_manual == 1;
  how.loc = kLoc;
  sdint4 rc = read_whole(env, mo, rec, d, tp, how);
  if (code) *code = rc;
  if (rc < 0) {
    tuple4_free(env, mo, tp, d);
    return nullptr;
  }
  return tp;
}

namespace {

// Bytes into a string cell as a present value.
sdint4 put_bytes(rt_env *env, rt_memobj *mo, dop_data *v, const udbyte *p, udint4 n) {
  nstr_clear(env, mo, &v->s);
  return nstr_assign_const_ex(env, mo, &v->s, n, reinterpret_cast<const char *>(p));
}

// The object id of a non-cluster record: column 0 through slot 10 (via10),
// else the 16 bytes at the address slot 0 gives.
sdint4 fill_oid_noncluster(rt_env *env, rt_memobj *mo, dop_data *v, const udbyte *rec,
                           const rec_desc *d, bool via10) {
  if (via10) {
    // Slot 10 is asked for column 0, so there must be one. The id may take up to 1024 bytes when
    // no_oid_slot is set and 16 otherwise; a shorter one is taken with its own length.
    if (d->n_flds == 0) return NREC_EC_BAD_IMAGE;
    udint2 len = 0;
    sdint4 code = 0;
    const udbyte *p = locate_fixed(env, d, rec, 0, &len, &code);
    const udint4 cap = d->no_oid_slot ? 1024 : 16;
    if (!p || len > cap) return NREC_EC_BAD_IMAGE;
    return put_bytes(env, mo, v, p, len);
  }
  auto fn = DTA_HOOK_FN(dta_hook_obj_id_fn, DTA_HOOK_OBJ_ID);
  const void *p = fn ? fn(const_cast<udbyte *>(rec)) : nullptr;
  if (!p) return NREC_EC_BAD_IMAGE;
  return put_bytes(env, mo, v, static_cast<const udbyte *>(p), 16);
}

// col is a negative pseudo-column number that picks the source: trailer, hook, descriptor, image
// bytes or a constant. Numbers without a case end as NREC_EC_BAD_IMAGE. A failed trailer read
// stops only -1, -2 and -3.
sdint4 fill_pseudo(rt_env *env, rt_memobj *mo, sdint2 col, dop_data *v, const udbyte *rec,
                   const rec_desc *d, bool via10) {
  const udint4 len = nrec_get_len(rec);
  nrec_hidden h{};
  const bool has_trailer = nrec_trailer_read(d, rec, len, &h) == 0;
  if (!has_trailer && (col == -1 || col == -2 || col == -3)) return NREC_EC_BAD_IMAGE;
  switch (col) {
    case -1:
      v->rd.state = DOP_STATE_VALUE;
      v->rd.v.epno = 0;
      v->rd.v.hpno = 0;
      if (d->cluster && d->no_rowid) {
        auto fn = DTA_HOOK_FN(dta_hook_row_number_fn, DTA_HOOK_ROW_NUMBER);
        v->rd.v.row = fn ? fn(rec) : 0;
      } else {
        v->rd.v.row = h.rowno;
      }
      return 0;
    case -2:
      v->i8.state = DOP_STATE_VALUE;
      // -2 takes clu_trx_id for a cluster record and trx_id otherwise; -3 takes trx_id for both,
      // so the two agree on a non-cluster record.
      v->i8.v = d->cluster ? h.rv.clu_trx_id : h.rv.trx_id;
      return 0;
    case -3:
      v->i8.state = DOP_STATE_VALUE;
      v->i8.v = h.rv.trx_id;
      return 0;
    case -12: {
      auto fn = DTA_HOOK_FN(dta_hook_pseudo12_fn,
                            d->cluster ? DTA_HOOK_PSEUDO12_CLUSTER : DTA_HOOK_PSEUDO12);
      v->i8.state = DOP_STATE_VALUE;
      v->i8.v = fn ? fn(env, rec) : 0;
      return 0;
    }
    case -13: {
      v->i.state = DOP_STATE_VALUE;
      auto fn = DTA_HOOK_FN(dta_hook_hidden_int_fn, DTA_HOOK_HIDDEN_INT);
      v->i.v = d->has_int_slot == 1 && fn ? fn(rec) : static_cast<sdint4>(d->int_val);
      return 0;
    }
    case -14:
    case -15: {
      if (col == -14 && !d->cluster) return fill_oid_noncluster(env, mo, v, rec, d, via10);
      auto fn = DTA_HOOK_FN(dta_hook_rec_off_fn,
                            col == -14 ? DTA_HOOK_OBJ_ID_OFF : DTA_HOOK_ROW_INFO_OFF);
      const udint4 n = col == -14 ? 16 : 21;
      // A hook that is not set is treated like a negative offset. The sign is tested before the
      // cast, which would turn -1 into a huge number. In a 100-byte image a 16-byte id may start
      // at 84 at the latest.
      const sdint4 o = fn ? fn(d, rec) : -1;
      if (o < 0 || static_cast<udint4>(o) + n > len) return NREC_EC_BAD_IMAGE;
      if (col == -15) return nstr_lob_assign_const_ex(env, mo, &v->s, n, rec + o);
      return put_bytes(env, mo, v, rec + o, n);
    }
    case -27: {
      // -1 when the image is too short to hold the field (or has none).
      const udint4 at = d->has_rptr_pad ? 27 : 20;
      v->i8.state = DOP_STATE_VALUE;
      v->i8.v = -1;
      if (!d->cluster && len >= at) {
        udint8 x = 0;
        // Eight bytes, least significant first: with len 100 and at 20 they lie at 80 to 87, and
        // 01 02 followed by zeros gives 513. Shifting from index 7 down makes the result
        // independent of the machine's byte order.
        for (int i = 7; i >= 0; i--) x = (x << 8) | rec[len - at + static_cast<udint4>(i)];
        v->i8.v = static_cast<sdint8>(x);
      }
      return 0;
    }
    default:
      break;
  }
  if (col <= -16 && col >= -26) {
    v->i.state = DOP_STATE_VALUE;
    v->i.v = 30;
    return 0;
  }
  if (col <= -4 && col >= -10) {
    auto fn = DTA_HOOK_FN(dta_hook_version_pseudo_fn, DTA_HOOK_VERSION_PSEUDO);
    if (!fn) return NREC_EC_BAD_IMAGE;
    // Every failure of the hook becomes -1, so the callers push no error of their own.
    return fn(env, mo, col, rec, v) < 0 ? -1 : 0;
  }
  return NREC_EC_BAD_IMAGE;
}

}  // namespace

namespace {

// Fills one item from located bytes (or a pseudo-column).
sdint4 fill_item(rt_env *env, sdint2 col, udint2 item, dop_data **vals, dop_data **stored,
                 dop_data **manual, const udbyte *rec, rt_memobj *mo, const rec_desc *d,
                 const kxrd *rowid, sdint4 manual_flag, const udbyte *p, udint2 len, sdint4 code) {
  // A null pointer is a null value only together with the null length; otherwise the lookup
  // failed. col must already be a real column number, since it indexes d->flds unchecked.
  if (!p && len != DOP_FLD_LEN_NULL) return NREC_EC_BAD_IMAGE;
  const udint2 c = static_cast<udint2>(col);
  if (manual_flag && manual && d->flds[c].cipher.mode == CYT_COL_MODE_MANUAL)
    return fill_manual(env, mo, d, c, vals[item], item, manual, p, len);
  return fill_cell(env, mo, d, c, vals[item], stored ? &stored[item] : nullptr, rec, p, len, code,
                   rowid);
}

sdint4 fill_fld(rt_env *env, sdint2 col, udint2 item, dop_data **vals, dop_data **stored,
                dop_data **manual, const udbyte *rec, rt_memobj *mo, const rec_desc *d,
                const kxrd *rowid, sdint4 manual_flag) {
  if (col < 0) return fill_pseudo(env, mo, col, vals[item], rec, d, false);
  if (col >= d->n_flds) return NREC_EC_BAD_IMAGE;
  udint2 len = 0;
  sdint4 code = 0;
  const udint2 c = static_cast<udint2>(col);
  if (manual_flag && manual && d->flds[c].cipher.mode == CYT_COL_MODE_MANUAL) {
    const udbyte *mb = nullptr;
    sdint4 mlen = -1;
    const udbyte *p = tuple4_nrec_get_nth_fld_cyt_manual(env, d, rec, c, &len, &code, &mb, &mlen);
    if (!p && len != DOP_FLD_LEN_NULL) return NREC_EC_BAD_IMAGE;
    // mlen is negative when the field is null or empty. It becomes the null length here, so
    // fill_manual succeeds without touching the manual array.
    return fill_manual(env, mo, d, c, vals[item], item, manual, mb,
                       mlen > 0 ? static_cast<udint2>(mlen) : DOP_FLD_LEN_NULL);
  }
  const udbyte *p = locate_fixed(env, d, rec, c, &len, &code);
  return fill_item(env, col, item, vals, stored, manual, rec, mo, d, rowid, manual_flag, p, len,
                   code);
}

}  // namespace

const udbyte *tuple4_nrec_get_nth_fld_cyt_manual(rt_env *env, const rec_desc *d, const udbyte *rec,
                                                 udint2 c, udint2 *len, sdint4 *code,
                                                 const udbyte **manual, sdint4 *manual_len) {
  *manual = nullptr;
  *manual_len = -1;
  // *manual_len tells the cases apart: -1 for a column not in mode M, -2 for a mode-M column
  // without bytes (null, empty or not located), else the length. The lookup starts with no cached
  // position.
  auto fn = DTA_HOOK_FN(dta_hook_fld_locate_fn, DTA_HOOK_FLD_LOCATE);
  udint2 w[3] = {kNoCache, 0, 0}, pos2 = 0;
  const udbyte *p = fn ? fn(env, d, rec, c, nullptr, w, len, &pos2, code, 1) : nullptr;
  if (d->flds[c].cipher.mode != CYT_COL_MODE_MANUAL) return p;
  if (!p || *len == 0 || *len == DOP_FLD_LEN_NULL) {
    *manual_len = -2;
    return p;
  }
  // The located bytes themselves: an offset from fixed_off would be
  // meaningless for a column behind a variable one (fixed_off 0xFFFF).
  *manual = p;
  *manual_len = *len;
  return p;
}

sdint4 tuple4_fill_fld_data_low(rt_env *env, sdint2 col, udint2 item, dop_data **vals,
                                dop_data **stored, const udbyte *rec, rt_memobj *mo,
                                const rec_desc *d, const kxrd *rowid, const udbyte *bytes,
                                udint2 len, sdint4 code) {
  // rc stays a bad image if the column is out of range or the bytes were not located. The locating
  // is the caller's, so bytes and len are not held against rec here.
  sdint4 rc = NREC_EC_BAD_IMAGE;
  if (col >= 0 && col < d->n_flds && (bytes || len == DOP_FLD_LEN_NULL))
    rc = fill_cell(env, mo, d, static_cast<udint2>(col), vals[item],
                   stored ? &stored[item] : nullptr, rec, bytes, len, code, rowid);
  if (rc < -1) kxerr_stk_push(env, rc, "tuple4_fill_fld_data_low", KXERR_TYPE_DEFAULT);
  return rc;
}

sdint4 tuple4_fill_app_fld_data(rt_env *env, sdint2 col, udint2 item, dop_data **vals,
                                dop_data **stored, const udbyte *rec, rt_memobj *mo,
                                const rec_desc *d, const kxrd *rowid, udint2 prev_pos,
                                udint2 prev_off, udint2 prev_len) {
  // A wrong column number is returned without a push, while later failures are pushed by the low
  // function. cache is local, so the new position is not handed back.
  if (col < 0 || col >= d->n_flds) return NREC_EC_BAD_IMAGE;
  // No previous column (0xFFFF): from the image start.
  udint2 cache[3] = {prev_pos == 0xFFFF ? kNoCache : prev_pos, prev_off, prev_len};
  udint2 len = 0;
  sdint4 code = 0;
  const udbyte *p = locate_var(env, d, rec, static_cast<udint2>(col), cache, &len, &code);
  return tuple4_fill_fld_data_low(env, col, item, vals, stored, rec, mo, d, rowid, p, len, code);
}

sdint4 tuple4_fill_fld_data_by_rec_var_offset(rt_env *env, sdint2 col, udint2 item, dop_data **vals,
                                              dop_data **stored, const udbyte *rec, rt_memobj *mo,
                                              const rec_desc *d, const kxrd *rowid, udint4 off) {
  if (col < 0 || col >= d->n_flds) return NREC_EC_BAD_IMAGE;
  // The offset already names the place, so no cache is involved. A hook that is not set leaves p
  // null and len 0, which the call below rejects. The bytes are taken as plain and are not
  // decrypted.
  auto fn = DTA_HOOK_FN(dta_hook_fld_locate_var_fn, DTA_HOOK_FLD_LOCATE_VAR);
  udint2 len = 0;
  const udbyte *p = fn ? fn(env, d, rec, off, &len) : nullptr;
  return tuple4_fill_fld_data_low(env, col, item, vals, stored, rec, mo, d, rowid, p, len,
                                  NREC_CODE_PLAIN);
}

sdint4 tuple4_fill_fld_data(rt_env *env, sdint2 col, udint2 item, dop_data **vals,
                            dop_data **stored, dop_data **manual, const udbyte *rec, rt_memobj *mo,
                            const rec_desc *d, const kxrd *rowid, sdint4 manual_flag) {
  const sdint4 rc = fill_fld(env, col, item, vals, stored, manual, rec, mo, d, rowid, manual_flag);
  if (rc < -1) kxerr_stk_push(env, rc, "tuple4_fill_fld_data", KXERR_TYPE_DEFAULT);
  return rc;
}

sdint4 tuple4_fill_fld_data_with_prev_offset(rt_env *env, sdint2 col, udint2 item, dop_data **vals,
                                             dop_data **stored, dop_data **manual,
                                             const udbyte *rec, rt_memobj *mo, const rec_desc *d,
                                             const kxrd *rowid, sdint4 manual_flag, udint2 prev_pos,
                                             udint2 prev_off, udint2 prev_len, udint2 *cache_out,
                                             udbyte *kind) {
  *kind = TUPLE4_LOCATED_FIXED;
  sdint4 rc;
  if (col < 0) {
    // via10 is true here, so the object id of a non-cluster record comes from column 0, not
    // through slot 0 as in fill_fld.
    rc = fill_pseudo(env, mo, col, vals[item], rec, d, true);
  } else if (col >= d->n_flds) {
    rc = NREC_EC_BAD_IMAGE;
  } else if (d->flds[col].fixed_off != NREC_NO_FIXED_OFF) {
    rc = fill_fld(env, col, item, vals, stored, manual, rec, mo, d, rowid, manual_flag);
  } else {
    // cache_out is written only on this path, so a caller must look at *kind before using it. The
    // position is handed out before the value is filled and therefore does not depend on the
    // filling.
    udint2 cache[3] = {prev_pos, prev_off, prev_len};
    udint2 len = 0;
    sdint4 code = 0;
    const udbyte *p = locate_var(env, d, rec, static_cast<udint2>(col), cache, &len, &code);
    std::memcpy(cache_out, cache, sizeof cache);
    *kind = TUPLE4_LOCATED_VAR;
    rc = fill_item(env, col, item, vals, stored, manual, rec, mo, d, rowid, manual_flag, p, len,
                   code);
  }
  if (rc < -1) kxerr_stk_push(env, rc, "tuple4_fill_fld_data_with_prev_offset", KXERR_TYPE_DEFAULT);
  return rc;
}

namespace {

void set_int_item(tuple4_fillinfo *fi, const udbyte *rec, const rec_desc *d) {
  if (fi->has_int != 1) return;
  auto fn = DTA_HOOK_FN(dta_hook_hidden_int_fn, DTA_HOOK_HIDDEN_INT);
  if (fn) fi->int_item_val = fn(rec);
}

}  // namespace

sdint4 tuple4_fill_data(rt_env *env, tuple4_fillinfo *fi, const udbyte *rec, rt_memobj *mo,
                        const rec_desc *d) {
  // The values of the previous record are freed first. After an error the items filled so far stay
  // in fi.
  tuple4_fillinfo_free_ex_no_desc(env, mo, fi);
  udint2 cache[3] = {kNoCache, 0, 0};
  for (udint2 i = 0; i < fi->n_items; i++) {
    const sdint2 col = fi->col_ids[i];
    if (col == -14 && d->no_oid_slot == 1) continue;
    sdint4 rc;
    // Numbers compare unsigned: pseudo-columns come after every column.
    if (cache[0] == kNoCache || static_cast<udint2>(col) > cache[0]) {
      // With cache[0] at 5, column 7 continues from there, while column 3 takes the other branch,
      // which leaves the cache alone. Column -1 compares as 65535 and comes in here.
      udint2 out[3] = {cache[0], cache[1], cache[2]};
      udbyte kind = 0;
      rc = tuple4_fill_fld_data_with_prev_offset(env, col, i, fi->vals, fi->stored_vals,
                                                 fi->cyt_manual, rec, mo, d, nullptr, 0, cache[0],
                                                 cache[1], cache[2], out, &kind);
      // Fixed columns and pseudo-columns do not move the cache, so it keeps the last variable
      // column for the next item.
      if (kind == TUPLE4_LOCATED_VAR) std::memcpy(cache, out, sizeof cache);
    } else {
      rc = tuple4_fill_fld_data(env, col, i, fi->vals, fi->stored_vals, fi->cyt_manual, rec, mo, d,
                                nullptr, 0);
    }
    if (rc < 0) {
      // The called function has already pushed this code under its own name; this push adds the
      // outer level. The hidden integer below is then not set.
      if (rc < -1) kxerr_stk_push(env, rc, "tuple4_fill_data_low", KXERR_TYPE_DEFAULT);
      return rc;
    }
  }
  set_int_item(fi, rec, d);
  return 0;
}

sdint4 tuple4_fill_data_by_slct(rt_env *env, tuple4_fillinfo *fi, const udbyte *rec, rt_memobj *mo,
                                const rec_desc *d, const sdint2 *list, udint2 n) {
  tuple4_fillinfo_free_ex_no_desc(env, mo, fi);
  for (udint2 i = 0; i < fi->n_items; i++) {
    const sdint2 col = fi->col_ids[i];
    // Items on the list are skipped and stay as the freeing above left them. The others are
    // located one by one without a cache, so the order of col_ids does not matter.
    if (tuple4_exec_colid_exist_slct(list, n, col)) continue;
    const sdint4 rc = tuple4_fill_fld_data(env, col, i, fi->vals, fi->stored_vals, fi->cyt_manual,
                                           rec, mo, d, nullptr, 0);
    if (rc < 0) {
      if (rc < -1) kxerr_stk_push(env, rc, "tuple4_fill_data_low_by_slct", KXERR_TYPE_DEFAULT);
      return rc;
    }
  }
  set_int_item(fi, rec, d);
  return 0;
}
