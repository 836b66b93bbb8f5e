/*
 * Converts typed values to and from their byte forms: record fields, the return-length form of
 * dop_to_urec_fld, and message bytes. Writing and reading each have a short entry function for the
 * common cases, which hands everything else to a general function that must give the same result.
 * The layouts are fixed by type code, so a change in a writer has to be mirrored in the readers
 * and in dop_get_rec_len. Messages get more checking than records: their decimals and date-times
 * are validated on each read. The validate functions close the loop by reading a written field
 * back and comparing it with the value.
 */
#include "op/dop_fld.h"

#include <cmath>
#include <cstring>

#include "base/kx_le.h"
#include "calc/kxtime_interval.h"
#include "calc/xdec_inl.h"
#include "dta/dta_hook.h"
#include "dta/dta_var.h"
#include "knl/mem_heap.h"
#include "op/dop_data.h"
#include "op/dop_lob.h"
#include "op/nstr.h"
#include "op/nstr_inl.h"
#include "pub/mbs/kx_rowid.h"

namespace {

// A string value's bytes: the inline bytes up to 48 (whatever the pointer
// says, so a value copied by value reads its own), else the block.
inline const udbyte *str_bytes(const dop_str *s) {
  return s->len <= DOP_STR_INLINE ? s->inl : s->data;
}

using nstr_inl::copy_bytes;
using nstr_inl::copy_short;

// Hands the code back so that a failing branch can push and return in one statement.
inline sdint4 push(rt_env *env, sdint4 rc, const char *fn) {
  kxerr_stk_push(env, rc, fn, KXERR_TYPE_DEFAULT);
  return rc;
}

inline bool is_nstr(udint2 code) {
  return code < NTYPE_N_CODES && ntype_represent_nstr_flag_arr[code] != 0;
}

inline bool skips_payload(udint4 st) { return DOP_IS_NULL(st) || st == 5 || st == 6; }

inline bool env_flag(const rt_env *env, udint4 bit) {
  return env != nullptr && (env->flag & bit) != 0;
}

// The local-zone mark is a bit in prec, and it is looked at only for these two codes because prec
// has other uses elsewhere, such as the scale of a decimal.
inline bool is_local_tz(const ntype *t) {
  return (t->type == NTYPE_DATETIME || t->type == NTYPE_DATETIME2) &&
         (t->prec & NTYPE_PREC_LOCAL_TZ) != 0;
}

// Minutes from the session's zone to the library's (to_rec) or back; 0
// without a session.
sdint4 tz_shift(const rt_env *env, bool to_rec) {
  // The two directions are exact opposites, so a write and a read in the same session cancel out.
  // With the library at 480 and the session at 540, writing shifts by -60 minutes and reading by
  // +60.
  if (env == nullptr || env->sess == nullptr) return 0;
  sdint4 sess = static_cast<const calc_sess_rec *>(env->sess)->time_zone;
  sdint4 lib = global_dta_var.time_zone;
  return to_rec ? lib - sess : sess - lib;
}

// The result goes to a temporary first, so *v keeps its old time when the addition fails.
sdint4 shift(rt_env *env, kxtime *v, sdint4 minutes) {
  if (minutes == 0) return 0;
  kxtime out;
  sdint4 rc = kxtime_add_by_fmt(env, *v, KXTIME_UNIT_MINUTE, minutes, &out);
  if (rc < 0) return rc;
  *v = out;
  return 0;
}

void put_rowid(udbyte *fld, const kxrd &rd) { kxrd_to_bin(&rd, fld); }

kxrd get_rowid(const udbyte *fld) {
  kxrd rd;
  kxrd_from_bin(fld, &rd);
  // An all-ones identifier stands for row -1. Its row part decodes as the positive number
  // 0xFFFFFFFFFFFF, so it is put back to -1 here; without this a value written with -1 would not
  // compare equal after reading.
  if (rd.epno == 0xFFFF && rd.hpno == 0xFFFFFFFFu && (udint8)rd.row == 0xFFFFFFFFFFFFull)
    rd.row = -1;
  return rd;
}

template <class F>
void put_raw(udbyte *fld, F v) {
  // memcpy is used because a field may start at any address, where a direct store through an F
  // pointer would not be allowed.
  memcpy(fld, &v, sizeof v);
}

template <class F>
F get_raw(const udbyte *fld) {
  F v;
  memcpy(&v, fld, sizeof v);
  return v;
}

// The date-time encoders by code; false for a code that is not one.
bool dt_encode(udint2 code, const kxtime &v, udbyte *fld, udint2 *len) {
  // The codes here and in dt_decode must stay the same set, or a field could be written that can't
  // be read back. *len is left alone when the result is false, and callers deal with that case
  // themselves.
  switch (code) {
    case NTYPE_DATE:
      kxdt_date_encode_fast(v, fld);
      *len = KX_DATE_LEN;
      return true;
    case NTYPE_TIME:
      kxdt_time_encode_fast(v, fld);
      *len = KX_TIME_LEN;
      return true;
    case NTYPE_DATETIME:
      kxdt_encode_fast(v, fld);
      *len = KXDT_LEN;
      return true;
    case NTYPE_TIME_TZ:
      kxdt_time_tz_encode_fast(v, fld);
      *len = KX_TIME_TZ_LEN;
      return true;
    case NTYPE_DATETIME_TZ:
      kxdt_tz_encode_fast(v, fld);
      *len = KXDT_TZ_LEN;
      return true;
    case NTYPE_DATETIME2:
      kxdt2_encode_fast(v, fld);
      *len = KXDT2_LEN;
      return true;
    case NTYPE_DATETIME2_TZ:
      kxdt2_tz_encode_fast(v, fld);
      *len = KXDT2_TZ_LEN;
      return true;
    default:
      return false;
  }
}

bool dt_decode(udint2 code, const udbyte *fld, kxtime *v) {
  switch (code) {
    case NTYPE_DATE:
      kx_date_decode_fast(fld, v);
      return true;
    case NTYPE_TIME:
      kx_time_decode_fast(fld, v);
      return true;
    case NTYPE_DATETIME:
      kxdt_decode_fast(fld, v);
      return true;
    case NTYPE_TIME_TZ:
      kx_time_tz_decode_fast(fld, v);
      return true;
    case NTYPE_DATETIME_TZ:
      kxdt_tz_decode_fast(fld, v);
      return true;
    case NTYPE_DATETIME2:
      kxdt2_decode_fast(fld, v);
      return true;
    case NTYPE_DATETIME2_TZ:
      kxdt2_tz_decode_fast(fld, v);
      return true;
    default:
      return false;
  }
}

// A LOB value through nstr_lob_to_rec_fld: the field length, or the code.
sdint4 lob_to_fld(rt_env *env, udbyte *fld, const dop_str *s) {
  // Makes sure that every failure comes out as a negative error code: -2 becomes the too-long
  // code, and so does any other failure for which the callee left no code of its own.
  sdint4 code = 0;
  sdint4 n = nstr_lob_to_rec_fld(env, s, s->len, fld, &code);
  if (n >= 0) return n;
  if (n == -2) return DOP_EC_TOO_LONG_STRING;
  return code < 0 ? code : DOP_EC_TOO_LONG_STRING;
}

inline void put_blanks(udbyte *p, udint4 n, udbyte c) {
  if (n != 0) memset(p, c, n);
}

// A decimal that already fits its column (its digits within the precision,
// its places within the scale) is written as its stored bytes, which is
// what rounding it would give.
bool dec_fits(const xdec &x, udint2 prec, udint2 scale) {
  // Callers pass the column's len as precision and its prec as scale. For precision 5 and scale 2,
  // 123.45 has five digits and two places, so three integer digits fit. 1234.5 has four integer
  // digits and is left to the library, as is any value with fewer digits than places. The test of
  // scale against prec keeps the subtraction below from going negative.
  if (prec == 0 || scale > prec || x.len < 1 || x.len > XDEC_MAX_REC_LEN) return false;
  if (x.sign == XDEC_SIGN_ZERO) return x.len == 1;
  return x.rscale <= scale && x.ndigits >= x.rscale && x.ndigits - x.rscale <= prec - scale;
}

}  // namespace

// Shifts a copy, so the caller's value stays in the session's zone. Every type other than DATETIME
// is encoded as DATETIME2, so only those two may be passed.
sdint4 dop_dt_to_rec_fld(rt_env *env, udbyte *fld, const kxtime *v, const ntype *t,
                         udint2 *fld_len) {
  kxtime x = *v;
  if (is_local_tz(t)) {
    sdint4 rc = shift(env, &x, tz_shift(env, true));
    if (rc < 0) return push(env, rc, "dop_dt_to_rec_fld");
  }
  if (t->type == NTYPE_DATETIME) {
    kxdt_encode_fast(x, fld);
    *fld_len = KXDT_LEN;
  } else {
    kxdt2_encode_fast(x, fld);
    *fld_len = KXDT2_LEN;
  }
  return 0;
}

namespace {

// Handles all codes and reports the errors for the short entry function too. A null-like state or
// an unknown BOOLEAN returns 0 without touching *fld_len, so the caller must have set the length
// for that case beforehand. mode matters only to ROWID.
__attribute__((noinline)) sdint4 to_rec_general(rt_env *env, udbyte *fld, const dop_data *v,
                                                const ntype *t, udint2 *fld_len, sdint4 mode) {
  static const char *const kFn = "dop_to_rec_fld_inner";
  const udint2 code = t->type;
  // This precedes the null test because a BOOLEAN's truth is the state word itself.
  if (code == NTYPE_BOOLEAN) {
    if (v->state == DOP_STATE_UNKNOWN) return 0;
    fld[0] = (udbyte)v->state;
    *fld_len = 1;
    return 0;
  }
  if (skips_payload(v->state)) return 0;
  const dop_str *s = &v->s;
  switch (code) {
    case NTYPE_CHAR:
    case NTYPE_VARCHAR2:
    case NTYPE_VARCHAR:
    case NTYPE_BINARY:
    case NTYPE_VARBINARY: {
      // Data longer than the column is refused before a byte is written. Trailing blanks are not
      // counted here, since they can be dropped without loss.
      if (s->len > t->len) return push(env, DOP_EC_STR_TRUNCATED, kFn);
      copy_bytes(fld, str_bytes(s), s->len);
      udint4 n = s->len;
      if (code == NTYPE_CHAR || code == NTYPE_BINARY) {
        // CHAR and BINARY fill the whole declared length, so a 6-byte value in a column of 10 gets
        // four bytes of padding. VARCHAR2 gets none, and its reader derives the blanks from the
        // declared length.
        put_blanks(fld + n, t->len - n, code == NTYPE_CHAR ? 0x20 : 0x00);
        n = t->len;
      } else if (code == NTYPE_VARCHAR) {
        udint4 room = t->len - n;
        // Blanks are kept only as far as the column has room: 6 bytes with 7 blanks in a column of
        // 10 store 4 blanks and a length of 10.
        udint4 b = s->n_blanks < room ? s->n_blanks : room;
        put_blanks(fld + n, b, 0x20);
        n += b;
      }
      *fld_len = (udint2)n;
      return 0;
    }
    case NTYPE_BIT:
      fld[0] = v->i.v != 0 ? 1 : 0;
      *fld_len = 1;
      return 0;
    case NTYPE_TINYINT:
      // The value is held in a wider integer, so the range is tested before the cast drops the
      // upper bits.
      if (ntype_is_tint_overflow(v->i.v) < 0) return push(env, DOP_EC_DATA_OVERFLOW, kFn);
      fld[0] = (udbyte)v->i.v;
      *fld_len = 1;
      return 0;
    case NTYPE_SMALLINT:
      if (ntype_is_sint_overflow(v->i.v) < 0) return push(env, DOP_EC_DATA_OVERFLOW, kFn);
      kx_le_put_u16(fld, (udint2)v->i.v);
      *fld_len = 2;
      return 0;
    case NTYPE_INT:
      kx_le_put_u32(fld, (udint4)v->i.v);
      *fld_len = 4;
      return 0;
    case NTYPE_BIGINT:
      kx_le_put_u64(fld, (udint8)v->i8.v);
      *fld_len = 8;
      return 0;
    case NTYPE_DEC: {
      // Both ways give the same bytes. The first copies the stored digits, the second rounds to
      // the column and can fail with an overflow.
      if (dec_fits(v->dec.v, t->len, t->prec)) {
        copy_short(fld, v->dec.v.value, v->dec.v.len);
        *fld_len = v->dec.v.len;
        return 0;
      }
      udint2 n = 0;
      sdint4 rc = xdec_move_to_nrec_fld(env, fld, &v->dec.v, t->len, t->prec, &n);
      if (rc < 0) return push(env, rc, kFn);
      *fld_len = n;
      return 0;
    }
    case NTYPE_REAL:
      put_raw(fld, v->f.v);
      *fld_len = 4;
      return 0;
    case NTYPE_DOUBLE:
      put_raw(fld, v->d.v);
      *fld_len = 8;
      return 0;
    case NTYPE_BLOB:
    case NTYPE_TEXT: {
      sdint4 n = lob_to_fld(env, fld, s);
      if (n < 0) return push(env, n, kFn);
      *fld_len = (udint2)n;
      return 0;
    }
    case NTYPE_DATETIME:
    case NTYPE_DATETIME2:
      if (is_local_tz(t)) return dop_dt_to_rec_fld(env, fld, &v->dt.v, t, fld_len);
      dt_encode(code, v->dt.v, fld, fld_len);
      return 0;
    case NTYPE_INTERVAL_YM: {
      // The value is checked against the column's precision first, because the write call that
      // follows reports no failure.
      sdint4 rc = interval_ym_validate(&v->ym.v, t->prec);
      if (rc < 0) return push(env, rc, kFn);
      kx_interval_ym_write_to_rec(&v->ym.v, fld);
      *fld_len = 12;
      return 0;
    }
    case NTYPE_INTERVAL_DT: {
      sdint4 rc = interval_dt_validate(&v->ds.v, t->prec);
      if (rc < 0) return push(env, rc, kFn);
      kx_interval_dt_write_to_rec(&v->ds.v, fld);
      *fld_len = 24;
      return 0;
    }
    case NTYPE_DEC_INT: {
      sdint4 n = 0;
      // The decimal is stored as a plain integer. The scale is not in the field, so the reader
      // needs the same descriptor to restore it.
      sdint4 rc = xdec_get_dec_int(&v->dec.v, t->len, t->prec, &n);
      if (rc < 0) return push(env, rc, kFn);
      kx_le_put_u32(fld, (udint4)n);
      *fld_len = 4;
      return 0;
    }
    case NTYPE_DEC_INT64: {
      sdint8 n = 0;
      sdint4 rc = xdec_get_dec_int64(&v->dec.v, t->len, t->prec, &n);
      if (rc < 0) return push(env, rc, kFn);
      kx_le_put_u64(fld, (udint8)n);
      *fld_len = 8;
      return 0;
    }
    case NTYPE_ROWID: {
      auto form =
          reinterpret_cast<dta_hook_rowid_form_fn>(global_dta_hook.slot[DTA_HOOK_ROWID_FORM]);
      auto to8 =
          reinterpret_cast<dta_hook_rowid_to_8_fn>(global_dta_hook.slot[DTA_HOOK_ROWID_TO_8]);
      // The 8-byte form is used only when the caller asks with mode 1, both hooks are installed
      // and the form hook answers 0. Otherwise the 12-byte identifier is written.
      if (mode == 1 && form != nullptr && to8 != nullptr && form(env) == 0) {
        udint8 out = 0;
        sdint4 rc = to8(env, &v->rd.v, &out, 0, 0);
        if (rc < 0) return push(env, rc, kFn);
        kx_le_put_u64(fld, out);
        *fld_len = 8;
        return 0;
      }
      put_rowid(fld, v->rd.v);
      *fld_len = KXRD_BIN_LEN;
      return 0;
    }
    default:
      // The remaining codes are tried as date-times; those that aren't get a zero length.
      if (dt_encode(code, v->dt.v, fld, fld_len)) return 0;
      *fld_len = 0;  // code 4 and codes above 28: no field
      return 0;
  }
}

}  // namespace

// The common fields are written here without the general writer's frame:
// integers, texts in the inline bytes and decimals that fit their column.
sdint4 dop_to_rec_fld_inner(rt_env *env, udbyte *fld, const dop_data *v, const ntype *t,
                            udint2 *fld_len, sdint4 mode) {
  const udint2 code = t->type;
  // Only present values are handled here. A break means that the case needs the general writer: an
  // error to report, data in a block, or a decimal to round.
  if (v->state == DOP_STATE_VALUE) {
    switch (code) {
      case NTYPE_INT:
        kx_le_put_u32(fld, (udint4)v->i.v);
        *fld_len = 4;
        return 0;
      case NTYPE_BIGINT:
        kx_le_put_u64(fld, (udint8)v->i8.v);
        *fld_len = 8;
        return 0;
      case NTYPE_VARCHAR: {
        const dop_str *s = &v->s;
        // Up to 48 bytes the data lies in the node, which lets the copy below read inl directly.
        // The column test must stay ahead of the subtraction of lengths, which would wrap
        // otherwise.
        if (s->len > DOP_STR_INLINE || s->len > t->len) break;
        copy_short(fld, s->inl, s->len);
        udint4 room = t->len - s->len;
        udint4 b = s->n_blanks < room ? s->n_blanks : room;
        put_blanks(fld + s->len, b, 0x20);
        *fld_len = (udint2)(s->len + b);
        return 0;
      }
      case NTYPE_DEC:
        if (!dec_fits(v->dec.v, t->len, t->prec)) break;
        copy_short(fld, v->dec.v.value, v->dec.v.len);
        *fld_len = v->dec.v.len;
        return 0;
      default:
        break;
    }
  }
  return to_rec_general(env, fld, v, t, fld_len, mode);
}

// Writes a LOB value either in its stored form (mem_form 0) or as the in-memory image. In the
// second form the 12-byte row identifier inside the head may be replaced by its 8-byte form, which
// shortens the field by four bytes. Other types and null-like states give length 0.
sdint4 dop_to_rec_blob_fld(rt_env *env, udbyte *fld, const dop_data *v, const ntype *t,
                           sdint4 mem_form, sdint4 keep_locator, udint2 *fld_len) {
  static const char *const kFn = "dop_to_rec_blob_fld";
  *fld_len = 0;
  if ((t->type != NTYPE_BLOB && t->type != NTYPE_TEXT) || skips_payload(v->state)) return 0;
  const dop_str *s = &v->s;
  // A value too short for its head, or for the in-row data the head claims,
  // is refused rather than read past.
  if (s->len < NSTR_LOB_HEAD_LEN ||
      (str_bytes(s)[0] == NSTR_LOB_KIND_INROW &&
       (udint8)NSTR_LOB_HEAD_LEN + kx_le_get_u32(str_bytes(s) + 9) > s->len))
    return push(env, DOP_EC_TOO_LONG_STRING, kFn);
  if (mem_form == 0) {
    // The stored head reads only the head's first bytes and the in-row data,
    // never the locator: take it from the value itself.
    udint4 n = dop_lob_data_to_rec(fld, str_bytes(s), 0);
    if (n > NSTR_LOB_FLD_MAX) return push(env, DOP_EC_TOO_LONG_STRING, kFn);
    *fld_len = (udint2)n;
    return 0;
  }
  // The image is copied whole, so its length is checked before the copy.
  if (s->len > NSTR_LOB_FLD_MAX) return push(env, DOP_EC_TOO_LONG_STRING, kFn);
  memcpy(fld, str_bytes(s), s->len);
  udint4 n = s->len;
  auto to8 = reinterpret_cast<dta_hook_rowid_to_8_fn>(global_dta_hook.slot[DTA_HOOK_ROWID_TO_8]);
  if (keep_locator == 0 && to8 != nullptr) {
    // The identifier is 12 bytes at offset 27, so the next part of the head starts at 39. It is
    // read from the value and not from fld, whose bytes are about to be overwritten.
    kxrd rd = get_rowid(str_bytes(s) + 27);
    udint8 out = 0;
    sdint4 rc = to8(env, &rd, &out, 0, 0);
    if (rc < 0) return push(env, rc, kFn);
    kx_le_put_u64(fld + 27, out);
    // With 8 bytes at 27 the following 8 bytes move from 39 to 35, and in-row data moves from 47
    // to 43. A 100-byte image becomes 96 bytes. The second move overlaps itself, hence memmove.
    memcpy(fld + 35, str_bytes(s) + 39, 8);
    if (str_bytes(s)[0] == NSTR_LOB_KIND_INROW) memmove(fld + 43, fld + 47, n - 47);
    n -= 4;
  }
  *fld_len = (udint2)n;
  return 0;
}

// Returns the length instead of filling an output argument, and a negative number when there is no
// field, which covers null-like values as well as failed conversions. The declared length is not
// applied to text or bytes, so the buffer must have room for the data and its blanks.
sdint4 dop_to_urec_fld(rt_env *env, udbyte *fld, const dop_data *v, const ntype *t) {
  const udint2 code = t->type;
  if (skips_payload(v->state) || code == NTYPE_NONE || code == NTYPE_BOOLEAN || code > NTYPE_ROWID)
    return -1;
  const dop_str *s = &v->s;
  switch (code) {
    case NTYPE_CHAR:
    case NTYPE_VARCHAR:
    case NTYPE_BINARY:
    case NTYPE_VARBINARY:
      memcpy(fld, str_bytes(s), s->len);
      put_blanks(fld + s->len, s->n_blanks, 0x20);
      return (sdint4)(s->len + s->n_blanks);
    case NTYPE_VARCHAR2:
      memcpy(fld, str_bytes(s), s->len);
      return (sdint4)s->len;
    case NTYPE_BIT:
      fld[0] = (v->i.v & 0xFF) != 0 ? 1 : 0;
      return 1;
    case NTYPE_TINYINT:
      fld[0] = (udbyte)v->i.v;
      return 1;
    case NTYPE_SMALLINT:
      kx_le_put_u16(fld, (udint2)v->i.v);
      return 2;
    case NTYPE_INT:
      kx_le_put_u32(fld, (udint4)v->i.v);
      return 4;
    case NTYPE_BIGINT:
      kx_le_put_u64(fld, (udint8)v->i8.v);
      return 8;
    case NTYPE_DEC: {
      udint2 n = 0;
      // The library's code is turned into a plain -1, so callers can learn only that the
      // conversion failed. A LOB failure further down keeps its own code and is pushed.
      if (xdec_move_to_nrec_fld(env, fld, &v->dec.v, t->len, t->prec, &n) < 0) return -1;
      return n;
    }
    case NTYPE_REAL:
      put_raw(fld, v->f.v);
      return 4;
    case NTYPE_DOUBLE:
      put_raw(fld, v->d.v);
      return 8;
    case NTYPE_BLOB:
    case NTYPE_TEXT: {
      sdint4 n = lob_to_fld(env, fld, s);
      if (n < 0) push(env, n, "dop_to_urec_fld");
      return n;
    }
    case NTYPE_INTERVAL_YM:
      kx_interval_ym_write_to_rec(&v->ym.v, fld);
      return 12;
    case NTYPE_INTERVAL_DT:
      kx_interval_dt_write_to_rec(&v->ds.v, fld);
      return 24;
    case NTYPE_DEC_INT: {
      sdint4 n = 0;
      if (xdec_get_dec_int(&v->dec.v, t->len, t->prec, &n) < 0) return -1;
      kx_le_put_u32(fld, (udint4)n);
      return 4;
    }
    case NTYPE_DEC_INT64: {
      sdint8 n = 0;
      if (xdec_get_dec_int64(&v->dec.v, t->len, t->prec, &n) < 0) return -1;
      kx_le_put_u64(fld, (udint8)n);
      return 8;
    }
    case NTYPE_ROWID:
      // This form always uses the 12-byte identifier; the hooks are not consulted.
      put_rowid(fld, v->rd.v);
      return KXRD_BIN_LEN;
    default: {
      udint2 n = 0;
      if (code == NTYPE_DATETIME || code == NTYPE_DATETIME2) {
        if (is_local_tz(t)) {
          if (dop_dt_to_rec_fld(env, fld, &v->dt.v, t, &n) < 0) return -1;
          return n;
        }
      }
      // Codes still left at this point are date-times, and the encoder supplies the length.
      return dt_encode(code, v->dt.v, fld, &n) ? n : -1;
    }
  }
}

// Copies exactly the declared length without looking at the value's own, so it may be called only
// when the data is at least that long. For other types neither fld nor *fld_len is written.
void dop_to_rec_fld_with_truncate(udbyte *fld, const dop_data *v, const ntype *t, udint2 *fld_len) {
  switch (t->type) {
    case NTYPE_CHAR:
    case NTYPE_VARCHAR2:
    case NTYPE_VARCHAR:
    case NTYPE_BINARY:
    case NTYPE_VARBINARY:
      memcpy(fld, str_bytes(&v->s), t->len);
      *fld_len = t->len;
      return;
    default:
      return;
  }
}

// Works out a field length without writing the field, so a buffer can be sized ahead. It has no
// session record, and a text that is too long is therefore returned as a code and not pushed.
sdint4 dop_get_rec_len(const dop_data *v, const ntype *t, udint2 *fld_len) {
  if (DOP_IS_NULL(v->state)) {
    *fld_len = 0;
    return 0;
  }
  const dop_str *s = &v->s;
  udint4 n = 0;
  switch (t->type) {
    case NTYPE_CHAR:
    case NTYPE_BINARY:
    case NTYPE_VARCHAR2:
    case NTYPE_VARBINARY:
    case NTYPE_VARCHAR:
      if (s->len > t->len) return DOP_EC_STR_TRUNCATED;
      if (t->type == NTYPE_CHAR || t->type == NTYPE_BINARY) {
        // The sums here repeat those of the writer: 6 bytes with 7 blanks in a column of 10 count
        // as 10 for CHAR and VARCHAR, and as 6 for VARCHAR2.
        n = t->len;
      } else if (t->type == NTYPE_VARCHAR) {
        udint4 room = t->len - s->len;
        n = s->len + (s->n_blanks < room ? s->n_blanks : room);
      } else {
        n = s->len;
      }
      break;
    case 3:
    case 5:
      n = 1;
      break;
    case 6:
      n = 2;
      break;
    case 7:
    case 10:
    case 24:
      n = 4;
      break;
    case 9:
      n = (udint4)strnlen(reinterpret_cast<const char *>(v->dec.v.value), XDEC_MAX_REC_LEN);
      break;
    case 12:
    case 19:
      n = s->len & 0xFFFF;
      break;
    case 14:
      n = 3;
      break;
    case 15:
      n = 5;
      break;
    case 20:
    case 28:
      n = 12;
      break;
    case 21:
      n = 24;
      break;
    case 22:
      n = 7;
      break;
    case 23:
      n = 10;
      break;
    case 26:
      n = 9;
      break;
    case 27:
      n = 11;
      break;
    case 8:
    case 11:
    case 16:
    case 25:
      n = 8;
      break;
    default:  // 4, 13 and codes above 28
      n = 0;
  }
  *fld_len = (udint2)n;
  return 0;
}

namespace {

// Bytes of the fixed forms by code (0: not fixed; the scaled decimals 24
// and 25 are fixed in records only, a message sends them as decimals). A
// value shorter than its form is refused, never read past.
constexpr udbyte kWidth[NTYPE_ROWID + 1] = {0, 0, 0, 1, 0, 1,  2,  4, 8,  0, 4, 8, 0,  1, 3,
                                            5, 8, 0, 0, 0, 12, 24, 7, 10, 4, 8, 9, 11, 12};

// An INT of 3 bytes is refused and one of 6 is accepted, with only the first four bytes read.
// Codes above ROWID return before the table is indexed.
inline bool too_short(udint2 code, udint4 len, bool rec) {
  if (code > NTYPE_ROWID) return false;
  if (!rec && (code == NTYPE_DEC_INT || code == NTYPE_DEC_INT64)) return false;
  return len < kWidth[code];
}

// Short text into a value without a block: what nstr_assign_const_ex
// does, without its calls.
inline bool fits_short(const dop_str *s, udint4 n) {
  // The destination matters as much as the new text: a present value over 48 bytes owns a block,
  // and store_short would overwrite the pointer to it. Such a value goes to the library call
  // instead.
  return n <= DOP_STR_INLINE && (s->state != DOP_STATE_VALUE || s->len <= DOP_STR_INLINE);
}

// Splits trailing blanks off into a count: five bytes "ab" plus three blanks become length 2 and 3
// blanks, and text of blanks alone becomes length 0. The caller must have asked fits_short first.
inline void store_short(dop_str *s, const udbyte *b, udint4 n) {
  udint4 blanks = 0;
  while (blanks < n && b[n - 1 - blanks] == ' ') blanks++;
  copy_short(s->inl, b, n - blanks);
  s->data = s->inl;
  s->owner = nullptr;
  s->state = DOP_STATE_VALUE;
  s->len = n - blanks;
  s->n_blanks = blanks;
}

// Stored text or bytes into a string value; pushed under fn on failure.
sdint4 store_text(rt_env *env, rt_memobj *mo, dop_str *s, const udbyte *b, udint4 n, bool binary,
                  const char *fn) {
  // Binary data never takes the short way, because a trailing 0x20 byte there is data and not
  // padding.
  if (!binary && fits_short(s, n)) {
    store_short(s, b, n);
    return 0;
  }
  sdint4 rc = binary ? binary_assign_const_ex(env, mo, s, n, b)
                     : nstr_assign_const_ex(env, mo, s, n, reinterpret_cast<const char *>(b));
  if (rc < 0) push(env, rc, fn);
  return rc;
}

// The fixed-width readers both field and message readers share; false for
// a code that is not one of them.
bool read_fixed(udint2 code, const udbyte *b, dop_data *v) {
  // Reads as many bytes as the code needs without a length, so callers compare the field length
  // with the width table first. The state is set only for a code handled here.
  switch (code) {
    case NTYPE_BIT:
      v->i.v = b[0];
      break;
    case NTYPE_TINYINT:
    case NTYPE_BOOLEAN:
      // The byte is read as signed, so 0xFF gives -1.
      v->i.v = (sdbyte)b[0];
      break;
    case NTYPE_SMALLINT:
      v->i.v = kx_le_get_i16(b);
      break;
    case NTYPE_INT:
      v->i.v = kx_le_get_i32(b);
      break;
    case NTYPE_REAL:
      v->f.v = get_raw<float>(b);
      break;
    case NTYPE_BIGINT:
      v->i8.v = kx_le_get_i64(b);
      break;
    case NTYPE_DOUBLE:
      v->d.v = get_raw<double>(b);
      break;
    case NTYPE_INTERVAL_YM:
      v->ym.v = kx_interval_ym_read_from_rec(b);
      break;
    case NTYPE_INTERVAL_DT:
      kx_interval_dt_read_from_rec(&v->ds.v, b);
      break;
    case NTYPE_ROWID:
      v->rd.v = get_rowid(b);
      break;
    default:
      return false;
  }
  v->state = DOP_STATE_VALUE;
  return true;
}

// A string may own a block, so it is cleared through the string call. The other codes just take
// the state given, which lets the message reader pick another one for BOOLEAN.
void set_null(rt_env *env, rt_memobj *mo, dop_data *v, udint2 code, udint4 other_state) {
  if (is_nstr(code))
    nstr_clear(env, mo, &v->s);
  else
    v->state = other_state;
}

// Reads any code and reports the errors for the short entry function. In unload mode some failures
// are returned without being pushed, so there the return value is the only sign of them.
__attribute__((noinline)) sdint4 from_rec_general(rt_env *env, rt_memobj *memobj, const udbyte *fld,
                                                  udint2 fld_len, dop_data *v, const ntype *t) {
  static const char *const kFn = "dop_from_rec_fld";
  const udint2 code = t->type;
  const bool unload = env_flag(env, DOP_ENV_FLAG_UNLOAD);
  // The null marker is a special length, so it must be recognised before the length is used as a
  // byte count.
  if (fld_len == DOP_FLD_LEN_NULL) {
    set_null(env, memobj, v, code, DOP_STATE_NULL);
    return 0;
  }
  if (too_short(code, fld_len, true)) return push(env, DOP_EC_INVALID_VALUE, kFn);
  dop_str *s = &v->s;
  switch (code) {
    case NTYPE_BIT:
    case NTYPE_TINYINT:
    case NTYPE_BOOLEAN:
    case NTYPE_SMALLINT:
    case NTYPE_INT:
    case NTYPE_REAL:
    case NTYPE_BIGINT:
    case NTYPE_DOUBLE:
    case NTYPE_INTERVAL_YM:
    case NTYPE_INTERVAL_DT:
    case NTYPE_ROWID:
      read_fixed(code, fld, v);
      return 0;
    case NTYPE_CHAR:
    case NTYPE_REF:
      return store_text(env, memobj, s, fld, fld_len, false, kFn);
    case NTYPE_VARCHAR2: {
      sdint4 rc = store_text(env, memobj, s, fld, fld_len, false, kFn);
      if (rc < 0) return rc;
      // The writer stores no trailing blanks for this code, so they come back from the declared
      // length: 6 stored bytes in a column of 10 give 4 blanks.
      if (fld_len < t->len) s->n_blanks = t->len - fld_len;
      return 0;
    }
    case NTYPE_VARCHAR: {
      sdint4 rc = store_text(env, memobj, s, fld, fld_len, false, kFn);
      if (rc < 0) return rc;
      if (t->prec == NTYPE_PREC_FIX_CLEN) {  // ntype_is_fix_clen of a VARCHAR
        // Blank-padded to the declared characters: the data's characters
        // decide the padding.
        sdint4 n = dop_data_get_clen(reinterpret_cast<const char *>(str_bytes(s)), (sdint4)s->len,
                                     nullptr);
        // In unload mode more characters than declared is an error. Otherwise the text is kept and
        // gets no blanks. With 10 declared characters, 4 in the data give 6 blanks whatever their
        // byte length is.
        if (unload && n > t->clen) return -1;
        s->n_blanks = n < t->clen ? (udint4)(t->clen - n) : 0;
      }
      return 0;
    }
    case NTYPE_DEC: {
      // Stored decimals are normally taken as they are; the check runs only when one of the two
      // flags asks for it.
      if (env_flag(env, DOP_ENV_FLAG_CHECK_STORED) || unload) {
        sdint4 rc = xdec_validate(fld, fld_len);
        if (rc < 0) return push(env, rc, kFn);
      }
      v->state = DOP_STATE_VALUE;
      sdint4 rc = xdec_move_from_nrec(env, &v->dec.v, fld, fld_len);
      return rc < 0 ? push(env, rc, kFn) : 0;
    }
    case NTYPE_BLOB:
    case NTYPE_TEXT: {
      sdint4 rc = nstr_lob_assign_const_ex(env, memobj, s, fld_len, fld);
      if (rc < 0) push(env, rc, kFn);
      return rc;
    }
    case NTYPE_BINARY:
    case NTYPE_VARBINARY:
      return store_text(env, memobj, s, fld, fld_len, true, kFn);
    case NTYPE_DEC_INT:
    case NTYPE_DEC_INT64: {
      v->state = DOP_STATE_VALUE;
      // The field holds a bare integer, and t->prec supplies the scale that the writer applied.
      sdint4 rc = code == NTYPE_DEC_INT
                      ? xdec_from_dec_int(&v->dec.v, kx_le_get_i32(fld), t->prec)
                      : xdec_from_dec_int64(&v->dec.v, kx_le_get_i64(fld), t->prec);
      if (rc < 0 && !unload) push(env, rc, kFn);
      return rc < 0 ? rc : 0;
    }
    default:
      break;
  }
  if (read_fixed(code, fld, v)) return 0;
  if (dt_decode(code, fld, &v->dt.v)) {
    v->state = DOP_STATE_VALUE;
    if (is_local_tz(t)) {
      // Undoes the shift made in dop_dt_to_rec_fld, so the value comes out in the session's zone.
      sdint4 rc = shift(env, &v->dt.v, tz_shift(env, false));
      if (rc < 0) return push(env, rc, kFn);
    }
    return 0;
  }
  return unload ? -1 : 0;  // 4, 29-41, above 42: the value as it was
}

}  // namespace

// The common fields are read here without the general reader's frame:
// integers, short texts into a value without a block, and decimals when
// stored values are not checked.
sdint4 dop_from_rec_fld(rt_env *env, rt_memobj *memobj, const udbyte *fld, udint2 fld_len,
                        dop_data *v, const ntype *t) {
  const udint2 code = t->type;
  // A null marker, a field that is too short, a destination with a block and a checked decimal all
  // fall through to the general reader, which repeats the test and reports any error.
  if (fld_len != DOP_FLD_LEN_NULL) {
    switch (code) {
      case NTYPE_INT:
        if (fld_len < 4) break;
        v->i.v = kx_le_get_i32(fld);
        v->state = DOP_STATE_VALUE;
        return 0;
      case NTYPE_BIGINT:
        if (fld_len < 8) break;
        v->i8.v = kx_le_get_i64(fld);
        v->state = DOP_STATE_VALUE;
        return 0;
      case NTYPE_VARCHAR:
        // Blanks of such a column depend on its character count, which store_short doesn't work
        // out.
        if (t->prec == NTYPE_PREC_FIX_CLEN) break;  // ntype_is_fix_clen of a VARCHAR
        [[fallthrough]];
      case NTYPE_CHAR:
        if (!fits_short(&v->s, fld_len)) break;
        store_short(&v->s, fld, fld_len);
        return 0;
      case NTYPE_DEC: {
        if (env_flag(env, DOP_ENV_FLAG_CHECK_STORED | DOP_ENV_FLAG_UNLOAD)) break;
        v->state = DOP_STATE_VALUE;
        // The inline routine takes only some encodings. When it declines, the library call reads
        // the same bytes from the start.
        if (xdec_inl::move_from_nrec_canonical(&v->dec.v, fld, fld_len)) return 0;
        sdint4 rc = xdec_move_from_nrec(env, &v->dec.v, fld, fld_len);
        return rc < 0 ? push(env, rc, "dop_from_rec_fld") : 0;
      }
      default:
        break;
    }
  }
  return from_rec_general(env, memobj, fld, fld_len, v, t);
}

// Fills the string part whatever the descriptor says, so the node must be a string node. The bytes
// go in as binary, which keeps trailing blanks as data.
sdint4 dop_from_outtext_fld(rt_env *env, rt_memobj *memobj, const udbyte *fld, udint2 fld_len,
                            dop_data *v, const ntype *) {
  if (fld_len == DOP_FLD_LEN_NULL) {
    nstr_clear(env, memobj, &v->s);
    return 0;
  }
  return store_text(env, memobj, &v->s, fld, fld_len, true, "dop_from_outtext_fld");
}

// Reads a value received in a message. The order of the tests matters: empty and null lengths
// first, then the type, then the width, and only after that are bytes read. Unlike the record
// reader it holds text and binary data to the declared length and shifts no time zones.
sdint4 dop_from_msg(rt_env *env, rt_memobj *memobj, const udbyte *b, udint4 len, dop_data *v,
                    const ntype *t, sdint4 empty_is_null) {
  static const char *const kFn = "dop_from_msg";
  const udint2 code = t->type;
  // The codes up to VARCHAR are the text types, so an empty BINARY stays an empty value even when
  // the caller asks for nulls.
  if (len == 0 && empty_is_null != 0 && code <= NTYPE_VARCHAR) {
    nstr_clear(env, memobj, &v->s);
    return 0;
  }
  if (len == DOP_FLD_LEN_NULL) {
    set_null(env, memobj, v, code, code == NTYPE_BOOLEAN ? DOP_STATE_UNKNOWN : DOP_STATE_NULL);
    return 0;
  }
  // With these codes gone, whatever reaches the date-time decoder near the end is a date-time
  // code, which is why its result isn't tested there.
  if (code > NTYPE_REF || code == NTYPE_NONE || (code >= NTYPE_NULL && code < NTYPE_REF))
    return push(env, DOP_EC_INVALID_TYPE, kFn);
  if (too_short(code, len, false)) return push(env, DOP_EC_INVALID_VALUE, kFn);
  dop_str *s = &v->s;
  switch (code) {
    case NTYPE_CHAR:
    case NTYPE_VARCHAR2:
    case NTYPE_VARCHAR:
    case NTYPE_REF: {
      bool too_long =
          code == NTYPE_CHAR ? t->len != 0 && t->len < len : code != NTYPE_REF && len > t->len;
      if (too_long) return push(env, DOP_EC_STR_TRUNCATED, kFn);
      sdint4 rc = store_text(env, memobj, s, b, len, false, kFn);
      if (rc < 0) return rc;
      if (code == NTYPE_VARCHAR2 && len < t->len) s->n_blanks = t->len - len;
      return 0;
    }
    case NTYPE_DEC:
    case NTYPE_DEC_INT:
    case NTYPE_DEC_INT64: {
      // A message sends all three decimal codes in the same variable-length form. The bytes are
      // validated before they are unpacked, and the value is then fitted to the column's precision
      // and scale.
      sdint4 rc = xdec_validate(b, (sdint4)len);
      if (rc < 0) return push(env, rc, kFn);
      v->state = DOP_STATE_VALUE;
      rc = xdec_move_from_nrec(env, &v->dec.v, b, (sdint4)len);
      if (rc < 0) return push(env, rc, kFn);
      rc = xdec_format(env, &v->dec.v, t->len, t->prec);
      return rc < 0 ? push(env, rc, kFn) : 0;
    }
    case NTYPE_REAL:
    case NTYPE_DOUBLE: {
      read_fixed(code, b, v);
      double d = code == NTYPE_REAL ? (double)v->f.v : v->d.v;
      // Float mode 0 admits no infinity or NaN. REAL is widened to double first, which keeps both
      // recognisable, so one test serves the two types.
      if (dta_var_get_float_mode(env) == 0 && !std::isfinite(d))
        return push(env, DOP_EC_DATA_OVERFLOW, kFn);
      return 0;
    }
    case NTYPE_BLOB:
    case NTYPE_TEXT:
      return store_text(env, memobj, s, b, len, true, kFn);
    case NTYPE_BOOLEAN:
      // The byte becomes the state word, which is where the writer looks for a BOOLEAN's truth.
      v->state = b[0];
      return 0;
    case NTYPE_BINARY:
    case NTYPE_VARBINARY:
      if (len > t->len) return push(env, DOP_EC_STR_TRUNCATED, kFn);
      return store_text(env, memobj, s, b, len, true, kFn);
    default:
      break;
  }
  if (read_fixed(code, b, v)) return 0;
  // Decoding alone accepts bit patterns that aren't real dates or times, so the parts are checked
  // afterwards. Errors from here on are returned without being pushed.
  kxtime *x = &v->dt.v;
  dt_decode(code, b, x);
  v->state = DOP_STATE_VALUE;
  sdint4 rc = 0;
  switch (code) {
    case NTYPE_DATE:
      return kxtime_date_validate(env, x->year, x->month, x->day);
    case NTYPE_TIME:
    case NTYPE_TIME_TZ: {
      sdint4 ns = 0, h = 0, mi = 0, sec = 0;
      kxtime_decode_time(*x, &h, &mi, &sec, &ns);
      rc = kxtime_time_validate(h, mi, sec, ns);
      break;
    }
    default:  // 16, 23, 26, 27
      rc = kxtime_datetime_validate(env, *x);
      break;
  }
  if (rc < 0) return rc;
  if (code == NTYPE_TIME_TZ || code == NTYPE_DATETIME_TZ || code == NTYPE_DATETIME2_TZ) {
    // A value without a zone carries DOP_TZ_NONE, which lies outside the test's concern and is let
    // through.
    if (x->tz != DOP_TZ_NONE && (x->tz < DOP_TZ_MIN || x->tz > DOP_TZ_MAX))
      return DOP_EC_TZ_OUT_OF_RANGE;
  }
  return 0;
}

namespace {

// The value v becomes in its column: decimals rounded as the writer rounds.
bool fitted(rt_env *env, const ntype *t, const dop_data *v, dop_data *out) {
  // The copy is plain bytes, which is enough because a decimal holds no pointer. If fitting fails
  // the caller compares the unrounded value.
  if (t->type != NTYPE_DEC) return false;
  *out = *v;
  return xdec_format(env, &out->dec.v, t->len, t->prec) >= 0;
}

}  // namespace

// Compares a value with its read-back copy while allowing for what the column itself changes:
// padding for CHAR, VARCHAR2 and BINARY, rounding for DEC. Everything else must be the same as
// dop_is_same defines it.
sdint4 dop_to_rec_fld_validate_same(rt_env *env, const ntype *t, const dop_data *v,
                                    const dop_data *rb) {
  const udint2 code = t->type;
  // CHAR columns pad to their length, so trailing blanks are not compared.
  if (code == NTYPE_CHAR || code == NTYPE_VARCHAR2) {
    bool an = DOP_IS_NULL(v->state), bn = DOP_IS_NULL(rb->state);
    if (an || bn) return an == bn ? 1 : 0;
    udint4 flags = global_dta_var.str_case_sensitive != 0 ? 0x100u : 0x200u;
    return nstr_cmp_no_nullflag(env, &v->s, &rb->s, flags) == 0 ? 1 : 0;
  }
  // BINARY columns pad with zero bytes.
  if (code == NTYPE_BINARY && !DOP_IS_NULL(v->state) && !DOP_IS_NULL(rb->state)) {
    const dop_str &a = v->s, &b = rb->s;
    // The value may be shorter than the field but not longer. Three bytes in a column of 5 are the
    // same when the first three match and the last two are zero.
    if (b.len < a.len || memcmp(str_bytes(&a), str_bytes(&b), a.len) != 0) return 0;
    for (udint4 i = a.len; i < b.len; i++)
      if (str_bytes(&b)[i] != 0) return 0;
    return 1;
  }
  dop_data f;
  const dop_data *want = fitted(env, t, v, &f) ? &f : v;
  return dop_is_same(env, code, want, rb);
}

// Reads the written field back into a temporary node and returns 1 when it matches. A return of 1
// also covers the cases that are not checked: the listed codes, kind 3, and a lack of memory. It
// therefore means that no difference was found, and only 0 is a definite answer.
sdint4 dop_to_rec_fld_validate(rt_env *env, const ntype *t, const dop_data *v, const udbyte *fld,
                               udint2 fld_len, sdint4 kind) {
  switch (t->type) {
    case 5:
    case 6:
    case 7:
    case 8:
    case 10:
    case 11:
    case 12:
    case 17:
    case 19:
      return 1;
    default:
      if (kind == 3) return 1;
  }
  // The private heap holds the node and any string block, so one mem_heap_free at the end releases
  // both without a separate clear.
  mem_heap *heap =
      mem_heap_create_low2(env, nullptr, nullptr, 4096, nullptr, DOP_SRC_FILE, __LINE__, 1, 0);
  if (heap == nullptr) return 1;  // nothing to check with
  rt_memobj mo;
  rt_memobj_init(&mo, RT_MEMOBJ_HEAP, heap);
  const udint4 saved = env != nullptr ? env->flag : 0;
  // With the flag cleared, a difference in trailing blanks alone shouldn't count, since padding
  // may have changed them. The session's flags are shared with its other work, so they are
  // restored before returning, and no return may be added in between.
  if (env != nullptr) env->flag &= ~RT_ENV_FLAG_TRAIL_BLANK_DIFF;
  dop_data *rb = dop_null_data_create(env, &mo, t->type);
  sdint4 same = 1;
  if (rb != nullptr) {
    sdint4 rc = dop_from_rec_fld(env, &mo, fld, fld_len, rb, t);
    // Running out of memory says nothing about the field, so the result stays 1. After any other
    // read error the comparison still runs on whatever rb holds.
    if (rc != DOP_EC_OUT_OF_MEMORY) same = dop_to_rec_fld_validate_same(env, t, v, rb);
  }
  if (env != nullptr) env->flag = saved;
  mem_heap_free(env, heap);
  return same;
}
