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
constexpr udint2 kNoCache = 0xFFFE;

struct Cache {
  udint2 w[3] = {kNoCache, 0, 0};  // position, offset, length
};

sdint4 push(rt_env *env, sdint4 rc) {
  kxerr_stk_push(env, rc, "tuple4_from_nrec_with_space_low", KXERR_TYPE_DEFAULT);
  return rc;
}

// Locates column c: slot 10 with a fixed offset, else slot 12 from the
// cache when the column lies at or behind it, else slot 11.
const udbyte *locate(rt_env *env, const rec_desc *d, const udbyte *rec, udint2 c, Cache *cache,
                     udint2 *len, sdint4 *code) {
  const rec_fld_desc &f = d->flds[c];
  if (f.fixed_off != NREC_NO_FIXED_OFF && f.rec_pos < d->n_main_flds) {
    auto fn = DTA_HOOK_FN(dta_hook_fld_locate_fixed_fn, DTA_HOOK_FLD_LOCATE_FIXED);
    return fn ? fn(env, d, rec, c, len, code) : nullptr;
  }
  udint2 w[3] = {cache->w[0], cache->w[1], cache->w[2]};
  const udbyte *p;
  if (cache->w[0] != kNoCache && f.rec_pos >= cache->w[0]) {
    auto fn = DTA_HOOK_FN(dta_hook_fld_locate_from_fn, DTA_HOOK_FLD_LOCATE_FROM);
    p = fn ? fn(env, d, rec, c, cache->w[0], w, len, code) : nullptr;
  } else {
    auto fn = DTA_HOOK_FN(dta_hook_fld_locate_fn, DTA_HOOK_FLD_LOCATE);
    udint2 pos2 = 0;
    p = fn ? fn(env, d, rec, c, nullptr, w, len, &pos2, code, 1) : nullptr;
  }
  if (p && w[0] != 0xFFFF) std::memcpy(cache->w, w, sizeof w);
  return p;
}

// Bytes into the value (code 0), or through the decoder with the stored
// bytes kept as the stored form (code 1); LOB values are told to slot 9.
// stored: the column's stored-form entry, or null when the caller keeps none.
sdint4 fill_cell(rt_env *env, rt_memobj *mo, const rec_desc *d, udint2 c, dop_data *v,
                 dop_data **stored, const udbyte *rec, const udbyte *p, udint2 len, sdint4 code,
                 const kxrd *rowid) {
  const rec_fld_desc &f = d->flds[c];
  if (stored && *stored != v) {
    dop_data_free(env, mo, *stored, f.type.type);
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
    if (!stored) {
      if (env && env->keep_stored) return -1;  // not pushed
    } else {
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
  if ((f.type.type == NTYPE_BLOB || f.type.type == NTYPE_TEXT) && !DOP_IS_NULL(v->state)) {
    auto note = DTA_HOOK_FN(dta_hook_lob_read_notice_fn, DTA_HOOK_LOB_READ_NOTICE);
    if (note) note(v->s.data, c, d, rec, rowid);
  }
  return 0;
}

sdint4 fill_low(rt_env *env, rt_memobj *mo, const rec_desc *d, tuple4 *tp, udint2 c,
                const udbyte *rec, const udbyte *p, udint2 len, sdint4 code, const kxrd *rowid) {
  return fill_cell(env, mo, d, c, tp->flds[c], tp->stored_flds ? &tp->stored_flds[c] : nullptr, rec,
                   p, len, code, rowid);
}

}  // namespace

sdint4 tuple4_from_nrec_with_space(rt_env *env, rt_memobj *mo, const udbyte *rec, const rec_desc *d,
                                   tuple4 *tp) {
  const udint4 len = nrec_get_len(rec);
  if (len < tuple4_get_header_size_for_nrec(d->n_main_flds) + nrec_trailer_size(d))
    return push(env, NREC_EC_BAD_IMAGE);
  Cache cache;
  for (udint2 c = 0; c < d->n_flds; c++) {
    udint2 flen = 0;
    sdint4 code = 0;
    const udbyte *p = locate(env, d, rec, c, &cache, &flen, &code);
    // The locator bounds its answer by the image (an app column the image
    // does not hold answers the column's default, outside it).
    if (!p && flen != DOP_FLD_LEN_NULL) return push(env, NREC_EC_BAD_IMAGE);
    sdint4 rc = fill_low(env, mo, d, tp, c, rec, p, flen, code, nullptr);
    if (rc == -1) return rc;
    if (rc < 0) return push(env, rc);
  }
  if (tuple4_is_objtab(d)) {
    auto off_oid = DTA_HOOK_FN(dta_hook_rec_off_fn, DTA_HOOK_OBJ_ID_OFF);
    auto off_ri = DTA_HOOK_FN(dta_hook_rec_off_fn, DTA_HOOK_ROW_INFO_OFF);
    if (!off_ri || (!d->no_oid_slot && !off_oid)) return push(env, NREC_EC_BAD_IMAGE);
    if (!d->no_oid_slot) {
      const sdint4 o = off_oid(d);
      if (o < 0 || static_cast<udint4>(o) + 16 > len) return push(env, NREC_EC_BAD_IMAGE);
      dop_str &s = tp->flds[tp->n_slots - 4]->s;
      nstr_clear(env, mo, &s);
      s.state = DOP_STATE_VALUE;
      s.data = s.inl;
      std::memcpy(s.inl, rec + o, 16);
      s.len = 16;
      s.n_blanks = 0;
    }
    const sdint4 o = off_ri(d);
    if (o < 0 || static_cast<udint4>(o) + 47 > len) return push(env, NREC_EC_BAD_IMAGE);
    dop_str &s = tp->flds[tp->n_slots - 3]->s;
    nstr_clear(env, mo, &s);
    s.state = DOP_STATE_VALUE;
    s.data = s.inl;
    std::memcpy(s.inl, rec + o, 47);
    s.len = 47;
    s.n_blanks = 0;
  }
  nrec_hidden h{};
  nrec_trailer_read(d, rec, len, &h);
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
  if (d->cluster && d->no_rowid) {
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

tuple4 *tuple4_from_nrec(rt_env *env, rt_memobj *mo, const udbyte *rec, const rec_desc *d,
                         sdint4 *code) {
  tuple4 *tp = tuple4_space_create(env, mo, d);
  if (!tp) {
    kxerr_stk_push(env, -503, "tuple4_from_nrec", KXERR_TYPE_DEFAULT);
    if (code) *code = -503;
    return nullptr;
  }
  sdint4 rc = tuple4_from_nrec_with_space(env, mo, rec, d, tp);
  if (code) *code = rc;
  if (rc < 0) {
    tuple4_free(env, mo, tp, d);
    return nullptr;
  }
  return tp;
}

namespace {

sdint4 fill_pseudo(rt_env *env, rt_memobj *mo, sdint2 col, dop_data *v, const udbyte *rec,
                   const rec_desc *d) {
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
      auto fn = DTA_HOOK_FN(dta_hook_rec_off_fn,
                            col == -14 ? DTA_HOOK_OBJ_ID_OFF : DTA_HOOK_ROW_INFO_OFF);
      const udint4 n = col == -14 ? 16 : 21;
      const sdint4 o = fn ? fn(d) : -1;
      if (o < 0 || static_cast<udint4>(o) + n > len) return NREC_EC_BAD_IMAGE;
      if (col == -15) return nstr_lob_assign_const_ex(env, mo, &v->s, n, rec + o);
      nstr_clear(env, mo, &v->s);
      v->s.state = DOP_STATE_VALUE;
      v->s.data = v->s.inl;
      std::memcpy(v->s.inl, rec + o, n);
      v->s.len = n;
      v->s.n_blanks = 0;
      return 0;
    }
    case -27: {
      // -1 when the image is too short to hold the field (or has none).
      const udint4 at = d->has_rptr_pad ? 27 : 20;
      v->i8.state = DOP_STATE_VALUE;
      v->i8.v = -1;
      if (!d->cluster && len >= at) {
        udint8 x = 0;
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
    return fn(env, mo, col, rec, v) < 0 ? -1 : 0;
  }
  return NREC_EC_BAD_IMAGE;
}

}  // namespace

sdint4 tuple4_fill_fld_data(rt_env *env, sdint2 col, udint2 item, dop_data **vals,
                            dop_data **stored, dop_data **manual, const udbyte *rec, rt_memobj *mo,
                            const rec_desc *d, const kxrd *rowid, sdint4 manual_flag) {
  sdint4 rc;
  if (col < 0) {
    rc = fill_pseudo(env, mo, col, vals[item], rec, d);
  } else if (col >= d->n_flds) {
    rc = NREC_EC_BAD_IMAGE;
  } else {
    udint2 len = 0;
    sdint4 code = 0;
    auto fn = DTA_HOOK_FN(dta_hook_fld_locate_fixed_fn, DTA_HOOK_FLD_LOCATE_FIXED);
    const udbyte *p = fn ? fn(env, d, rec, col, &len, &code) : nullptr;
    if (!p && len != DOP_FLD_LEN_NULL) {
      rc = NREC_EC_BAD_IMAGE;
    } else if (manual_flag && manual && d->flds[col].cipher.mode == CYT_COL_MODE_MANUAL) {
      // The client's cipher text is kept as it is; the value stays null.
      rc = len == DOP_FLD_LEN_NULL || len == 0
               ? 0
               : tuple4_fill_from_nrec_cyt_manual(env, mo, item, p, len, manual);
      dop_data_clear(env, mo, vals[item], &d->flds[col].type);
    } else {
      rc = fill_cell(env, mo, d, static_cast<udint2>(col), vals[item],
                     stored ? &stored[item] : nullptr, rec, p, len, code, rowid);
    }
  }
  if (rc < -1) kxerr_stk_push(env, rc, "tuple4_fill_fld_data", KXERR_TYPE_DEFAULT);
  return rc;
}

sdint4 tuple4_fill_data(rt_env *env, tuple4_fillinfo *fi, const udbyte *rec, rt_memobj *mo,
                        const rec_desc *d) {
  tuple4_fillinfo_free_ex(env, mo, fi, d);
  for (udint2 i = 0; i < fi->n_items; i++) {
    const sdint2 col = fi->col_ids[i];
    if (col == -14 && d->no_oid_slot == 1) continue;
    sdint4 rc = tuple4_fill_fld_data(env, col, i, fi->vals, fi->stored_vals, fi->cyt_manual, rec,
                                     mo, d, nullptr, 0);
    if (rc < 0) {
      if (rc < -1) kxerr_stk_push(env, rc, "tuple4_fill_data_low", KXERR_TYPE_DEFAULT);
      return rc;
    }
  }
  if (fi->has_int == 1) {
    auto fn = DTA_HOOK_FN(dta_hook_hidden_int_fn, DTA_HOOK_HIDDEN_INT);
    if (fn) fi->int_item_val = fn(rec);
  }
  return 0;
}
