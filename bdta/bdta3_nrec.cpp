// Batch rows written as record images: the record form of a batch cell,
// plain, compressed, encrypted and app columns, the object-table fields and
// the trailer.
#include "bdta/bdta3_nrec.h"

#include <cstring>

#include "base/kx_le.h"
#include "bdta/bdta3_cell.h"
#include "calc/kxtime.h"
#include "calc/kxtime_interval.h"
#include "calc/xdec.h"
#include "dta/dta_cpr.h"
#include "dta/ini_seam.h"
#include "dta/ntype.h"
#include "op/dop_fld.h"
#include "op/nstr.h"
#include "pub/mbs/kx_rowid.h"
#include "rec/nrec_crypt.h"

namespace {

// Goes with __LINE__ into each rt_memobj_alloc call below, so an allocation is recorded under this
// name and not under the path of the source file.
constexpr char kFile[] = "dta/bdta3";
constexpr sdint4 kNoMem = BDTA3_EC_OUT_OF_MEMORY;
constexpr udint4 kMainEncBuf = 1724;  // longer main forms encrypt in a buffer of the memory object
constexpr udint4 kAppEncBuf = 32699;  // the same for app entries
constexpr udint4 kStrWork = 1000;     // strings this long pack into a buffer of the memory object
constexpr udint4 kBinWork = 2048;     // binaries longer than this likewise
constexpr udint4 kAppMaxLen = 8191;   // the 13 bits of an app header

// Hands rc back so that a failure can be pushed and returned in one statement. Each level that
// calls it adds its own loc, so one error can stand on the stack several times, innermost function
// first.
sdint4 push(rt_env *env, sdint4 rc, const char *loc) {
  kxerr_stk_push(env, rc, loc, KXERR_TYPE_DEFAULT);
  return rc;
}

// nrec_fixed_width of the common codes without a call.
inline sdint4 fixed_width(const ntype *t) {
  // A negative result marks a variable-width type; is_var and fixed_flag depend on that sign.
  // Codes not listed here go to nrec_fixed_width, so its answers must follow the same convention.
  switch (t->type) {
    case NTYPE_CHAR:
    case NTYPE_BINARY:
      return t->len;
    case NTYPE_VARCHAR:
    case NTYPE_VARCHAR2:
    case NTYPE_VARBINARY:
    case NTYPE_DEC:
    case NTYPE_BLOB:
    case NTYPE_TEXT:
      return -1;
    case NTYPE_INT:
      return 4;
    case NTYPE_BIGINT:
    case NTYPE_DOUBLE:
    case NTYPE_DATETIME:
      return 8;
    case NTYPE_DATE:
      return 3;
    default:
      return nrec_fixed_width(t);
  }
}
inline bool is_var(const ntype *t) { return fixed_width(t) < 0; }

// bdta3_get_fld_ptr without the accessor call.
inline const void *cell_of(const bdta3 *batch, udint4 row, udint2 col) {
  const bdta3_col &c = batch->cols[col];
  // Rows are logical: with a selector, row r is element row_sel[r] of the value array, and the
  // state byte has to be looked up under that same element number.
  const udint4 e = c.row_sel ? c.row_sel[row] : row;
  const bdta3_coldata *cd = c.coldata;
  // State bytes are read only when the column isn't marked all_not_null. Otherwise 1 alone means a
  // value; every other state comes back as a null pointer, which the callers take for NULL.
  if (!c.all_not_null && cd->states[e] != 1) return nullptr;
  return static_cast<const udbyte *>(cd->values) + static_cast<size_t>(e) * cd->funs->elem_size;
}

// When flags are given they decide alone, whatever the type's width says: a fixed-width type with
// flag 0 is treated as prefixed. Without flags the type's own width decides.
bool fixed_flag(const udint4 *flags, udint2 c, const ntype *t) {
  return flags ? flags[c] != 0 : fixed_width(t) >= 0;
}

// cpr_last adds the last column of the description to those marked cpr. The comparison is by
// column index, not by record position, so callers must translate through pos_to_fld first.
bool cpr_col(const rec_desc *d, udint2 c, sdint4 cpr_last) {
  return d->flds[c].cpr || (cpr_last && c == d->n_flds - 1);
}

// A string cell's bytes n and what follows them (blanks or zero bytes) in
// its record form; false when it is over-long and strict.
inline bool str_len(const colstr *s, const ntype *t, bool strict, udint4 *n, udint4 *pad) {
  udint4 l = s->len;
  if (l > t->len) {
    if (strict) return false;
    l = t->len;
  }
  *n = l;
  // These two always fill up to the declared length, which is why their record form has a fixed
  // width and with_len gives them no prefix.
  if (t->type == NTYPE_CHAR || t->type == NTYPE_BINARY) {
    *pad = t->len - l;
  } else if (t->type == NTYPE_VARCHAR) {
    // The blanks are only counted in the cell and become real bytes in the record, as far as the
    // declared length allows. With t->len 10, 7 bytes and n_blanks 5, room is 3, so pad is 3 and
    // the form is 10 bytes.
    const udint4 room = t->len - l;
    *pad = s->n_blanks < room ? s->n_blanks : room;
  } else {
    *pad = 0;
  }
  return true;
}

// Takes n and pad as str_len worked them out and checks nothing itself. Zero counts skip the
// calls, so an empty string never hands its data pointer to memcpy. BINARY is filled with zero
// bytes, the others with blanks.
inline void str_put(udbyte *out, const colstr *s, udint2 code, udint4 n, udint4 pad) {
  if (n) std::memcpy(out, s->data, n);
  if (pad) std::memset(out + n, code == NTYPE_BINARY ? 0 : 0x20, pad);
}

// A decimal that already fits its column is stored as its bytes, which is
// what rounding it would give.
inline bool dec_fits(const xdec &x, udint2 prec, udint2 scale) {
  // Anything this test turns down is not an error: cell_form then takes the slower
  // xdec_move_to_nrec_fld, which does the rounding and reports values that don't fit.
  if (prec == 0 || scale > prec || x.len < 1 || x.len > XDEC_MAX_REC_LEN) return false;
  if (x.sign == XDEC_SIGN_ZERO) return x.len == 1;
  // The scale and the integer digits must both fit. For precision 5 and scale 2, 5 digits with
  // rscale 2 leave 3 integer digits, and 3 <= 3 passes; 5 digits with rscale 1 leave 4 and take
  // the slow path. Fewer digits than rscale also go there.
  return x.rscale <= scale && x.ndigits >= x.rscale && x.ndigits - x.rscale <= prec - scale;
}

// The record form of a non-null cell at out (no prefix). strict: over-long
// strings fail rather than being cut; range: REAL and DOUBLE are tested
// whatever FLOAT_MODE says. *unpushed: the code was not pushed.
inline __attribute__((always_inline)) sdint4 cell_form(rt_env *env, udbyte *out, const void *cell,
                                                       const ntype *t, udint4 *len, bool strict,
                                                       bool range, const char *loc,
                                                       bool *unpushed) {
  const udint2 code = t->type;
  switch (code) {
    case NTYPE_CHAR:
    case NTYPE_VARCHAR2:
    case NTYPE_VARCHAR:
    case NTYPE_BINARY:
    case NTYPE_VARBINARY: {
      const colstr *s = static_cast<const colstr *>(cell);
      udint4 n = 0, pad = 0;
      if (!str_len(s, t, strict, &n, &pad)) return push(env, BDTA3_EC_STR_TRUNCATED, loc);
      str_put(out, s, code, n, pad);
      *len = n + pad;
      return 0;
    }
    case NTYPE_BIT:
      out[0] = *static_cast<const sdint4 *>(cell) != 0 ? 1 : 0;
      *len = 1;
      return 0;
    case NTYPE_TINYINT: {
      // Small integers travel in the batch as sdint4, so the range has to be tested before the
      // value is narrowed; the cast alone would silently drop the high bytes.
      const sdint4 v = *static_cast<const sdint4 *>(cell);
      if (ntype_is_tint_overflow(v) < 0) return push(env, BDTA3_EC_DATA_OVERFLOW, loc);
      out[0] = static_cast<udbyte>(v);
      *len = 1;
      return 0;
    }
    case NTYPE_SMALLINT: {
      const sdint4 v = *static_cast<const sdint4 *>(cell);
      if (ntype_is_sint_overflow(v) < 0) {
        *unpushed = true;
        // Only returned, not pushed. When the call came through write_col, its push is the first
        // one this error gets.
        return BDTA3_EC_DATA_OVERFLOW;
      }
      kx_le_put_u16(out, static_cast<udint2>(v));
      *len = 2;
      return 0;
    }
    case NTYPE_INT: {
      const sdint4 v = *static_cast<const sdint4 *>(cell);
      if (ntype_is_lint_overflow(v) < 0) return push(env, BDTA3_EC_DATA_OVERFLOW, loc);
      kx_le_put_u32(out, static_cast<udint4>(v));
      *len = 4;
      return 0;
    }
    case NTYPE_BIGINT:
      kx_le_put_u64(out, static_cast<udint8>(*static_cast<const sdint8 *>(cell)));
      *len = 8;
      return 0;
    case NTYPE_REAL: {
      const float v = *static_cast<const float *>(cell);
      // With range set, the setting isn't consulted at all. Otherwise a value out of range is
      // refused only while FLOAT_MODE is 0, and is stored as it is under other settings.
      if ((range || ini_get_value2_inline(env, INI_FLOAT_MODE) == 0) &&
          ntype_is_float_overflow(v) < 0)
        return push(env, BDTA3_EC_DATA_OVERFLOW, loc);
      std::memcpy(out, &v, 4);
      *len = 4;
      return 0;
    }
    case NTYPE_DOUBLE: {
      const double v = *static_cast<const double *>(cell);
      if ((range || ini_get_value2_inline(env, INI_FLOAT_MODE) == 0) &&
          ntype_is_double_overflow(v) < 0)
        return push(env, BDTA3_EC_DATA_OVERFLOW, loc);
      std::memcpy(out, &v, 8);
      *len = 8;
      return 0;
    }
    case NTYPE_DEC: {
      const xdec *x = static_cast<const xdec *>(cell);
      // For decimals the type keeps the precision in len and the scale in prec, hence the order of
      // these arguments, here and in the calls for the other decimal types.
      if (dec_fits(*x, t->len, t->prec)) {
        std::memcpy(out, x->value, x->len);
        *len = x->len;
        return 0;
      }
      udint2 n = 0;
      sdint4 rc = xdec_move_to_nrec_fld(env, out, x, t->len, t->prec, &n);
      if (rc < 0) return push(env, rc, loc);
      *len = n;
      return 0;
    }
    case NTYPE_DEC_INT: {
      sdint4 v = 0;
      sdint4 rc = xdec_get_dec_int(static_cast<const xdec *>(cell), t->len, t->prec, &v);
      if (rc < 0) return push(env, rc, loc);
      kx_le_put_u32(out, static_cast<udint4>(v));
      *len = 4;
      return 0;
    }
    case NTYPE_DEC_INT64: {
      sdint8 v = 0;
      sdint4 rc = xdec_get_dec_int64(static_cast<const xdec *>(cell), t->len, t->prec, &v);
      if (rc < 0) return push(env, rc, loc);
      kx_le_put_u64(out, static_cast<udint8>(v));
      *len = 8;
      return 0;
    }
    case NTYPE_BLOB:
    case NTYPE_TEXT: {
      dop_str s{};
      bdta3_colstr_to_nstr_fast(static_cast<const colstr *>(cell), &s);
      // A cell too short for its head, or for the in-row data the head
      // claims, is refused rather than read past.
      if (s.len < NSTR_LOB_HEAD_LEN ||
          (s.data[0] == NSTR_LOB_KIND_INROW &&
           static_cast<udint8>(NSTR_LOB_HEAD_LEN) + kx_le_get_u32(s.data + 9) > s.len))
        return push(env, DOP_EC_TOO_LONG_STRING, loc);
      sdint4 lc = 0;
      const sdint4 n = nstr_lob_to_rec_fld(env, &s, s.len, out, &lc);
      // A negative n is the failure signal; lc may carry a more exact code. If lc was left at 0,
      // the general string error is used, so that the caller never sees a failure with a code that
      // reads as success.
      if (n < 0) return push(env, lc < 0 ? lc : DOP_EC_TOO_LONG_STRING, loc);
      *len = static_cast<udint4>(n);
      return 0;
    }
    case NTYPE_DATE:
      kxdt_date_encode_fast(*static_cast<const kxtime *>(cell), out);
      *len = 3;
      return 0;
    case NTYPE_TIME:
      kxdt_time_encode_fast(*static_cast<const kxtime *>(cell), out);
      *len = 5;
      return 0;
    case NTYPE_TIME_TZ:
      kxdt_time_tz_encode_fast(*static_cast<const kxtime *>(cell), out);
      *len = 7;
      return 0;
    case NTYPE_DATETIME_TZ:
      kxdt_tz_encode_fast(*static_cast<const kxtime *>(cell), out);
      *len = 10;
      return 0;
    case NTYPE_DATETIME2_TZ:
      kxdt2_tz_encode_fast(*static_cast<const kxtime *>(cell), out);
      *len = 11;
      return 0;
    case NTYPE_DATETIME:
    case NTYPE_DATETIME2: {
      // Every path shifts local-time-zone columns, so that a compressed or
      // measured TIMESTAMP is the one the plain path stores.
      udint2 n = 0;
      // The length comes from the encoder, since DATETIME and DATETIME2 share this branch and the
      // function gets the type to tell them apart.
      sdint4 rc = dop_dt_to_rec_fld(env, out, static_cast<const kxtime *>(cell), t, &n);
      if (rc < 0) return push(env, rc, loc);
      *len = n;
      return 0;
    }
    case NTYPE_INTERVAL_YM: {
      const auto *v = static_cast<const interval_ym *>(cell);
      sdint4 rc = interval_ym_validate(v, t->prec);
      if (rc < 0) return push(env, rc, loc);
      kx_interval_ym_write_to_rec(v, out);
      *len = 12;
      return 0;
    }
    case NTYPE_INTERVAL_DT: {
      const auto *v = static_cast<const interval_dt *>(cell);
      sdint4 rc = interval_dt_validate(v, t->prec);
      if (rc < 0) return push(env, rc, loc);
      kx_interval_dt_write_to_rec(v, out);
      *len = 24;
      return 0;
    }
    case NTYPE_ROWID:
      kxrd_to_bin(static_cast<const kxrd *>(cell), out);
      *len = KXRD_BIN_LEN;
      return 0;
    default:
      *len = 0;
      return 0;
  }
}

// Encrypts the n bytes at p in place (the cipher text may be longer): in
// a buffer of its own up to Own bytes, else one of the memory object. Its
// length, or -503 / -6148 (not pushed).
template <udint4 Own>
sdint4 encrypt_in_place(rt_env *env, rt_memobj *mo, const rec_fld_desc &f, udbyte *p, udint4 n) {
  // The stack buffer is longer than Own by the extra room, so that an input of exactly Own bytes
  // can still grow under the cipher without going to the heap.
  udbyte own[Own + NREC_ENCRYPT_EXTRA];
  udbyte *buf = own;
  udbyte *heap = nullptr;
  if (n > Own) {
    heap = static_cast<udbyte *>(
        rt_memobj_alloc(env, mo, static_cast<size_t>(n) + NREC_ENCRYPT_EXTRA, kFile, __LINE__));
    if (!heap) return kNoMem;
    buf = heap;
  }
  udint2 out = 0;
  nrec_encrypt_it(env, &f.cipher, &f.type, p, static_cast<udint2>(n), buf, &out);
  sdint4 r = EC_FAIL_TO_ENCRYPT;
  // Two failures end up as the same code: the cipher's own failure value, and a result longer than
  // the room that was reserved.
  if (out != NREC_ENC_FAIL && out <= n + NREC_ENCRYPT_EXTRA) {
    // The result may be up to NREC_ENCRYPT_EXTRA bytes longer than the n it replaces, so the
    // caller needs that much free space behind p. Nothing worth keeping may follow there yet,
    // which holds because columns are written front to back.
    std::memcpy(p, buf, out);
    r = out;
  }
  // Reached after a failed encryption too, so the heap buffer is given back on both outcomes.
  if (heap) rt_memobj_release(env, mo, heap);
  return r;
}

// The form at *cur + 2 of n bytes behind its prefix at *cur.
void put_prefixed(udbyte *cur, udint4 n, udint4 *total) {
  const udint4 p = nrec_var_prefix_write(cur, n);
  if (p == 1) std::memmove(cur + 1, cur + 2, n);
  *total = p + n;
}

// bdta3_to_rec_fld_with_len. Strings get their prefix first, the others
// their form behind room for one.
inline sdint4 with_len(rt_env *env, udbyte *out, const void *cell, const ntype *t, udint4 *len,
                       sdint4 *code, sdint4 strict, sdint4 replaced) {
  static const char kLoc[] = "bdta3_to_rec_fld_with_len";
  const udint2 type = t->type;
  if (!cell) {
    // A NULL still reports the fixed width although nothing is written. write_col advances over
    // these bytes and zeroes them, so a plain fixed-width column takes up its room whether or not
    // it has a value.
    const sdint4 w = fixed_width(t);
    *len = w >= 0 ? static_cast<udint4>(w) : 0;
    *code = NREC_CODE_NULL;
    return 0;
  }
  *code = replaced ? NREC_CODE_STORED : NREC_CODE_PLAIN;
  bool unpushed = false;
  // The final length of a string is known before a byte is copied, so the prefix size is too, and
  // the bytes can go straight to their place. With 7 bytes and 3 blanks the prefix is 1 byte and
  // *len is 11.
  if (type == NTYPE_VARCHAR || type == NTYPE_VARBINARY || type == NTYPE_VARCHAR2) {
    const colstr *s = static_cast<const colstr *>(cell);
    udint4 n = 0, pad = 0;
    if (!str_len(s, t, strict != 0, &n, &pad)) return push(env, BDTA3_EC_STR_TRUNCATED, kLoc);
    const udint4 p = nrec_var_prefix_write(out, n + pad);
    str_put(out + p, s, type, n, pad);
    *len = p + n + pad;
    return 0;
  }
  if (!is_var(t)) return cell_form(env, out, cell, t, len, strict != 0, false, kLoc, &unpushed);
  udint4 n = 0;
  // Here the length is known only after encoding. The form is written at out + 2, behind the
  // longest possible prefix, and put_prefixed closes the gap when 1 byte is enough.
  sdint4 rc = cell_form(env, out + 2, cell, t, &n, strict != 0, false, kLoc, &unpushed);
  if (rc < 0) return rc;
  if (n > NREC_MAX_LEN) return push(env, DOP_EC_TOO_LONG_STRING, kLoc);
  put_prefixed(out, n, len);
  return 0;
}

// A compressed column at *cur: its length in *n and its code, or a code.
sdint4 write_cpr(rt_env *env, rt_memobj *mo, const void *cell, const rec_desc *d, udint2 c,
                 udbyte *cur, udint4 *n, udint4 *code, const udint4 *fixed_flags, sdint4 cpr_last) {
  static const char kLoc[] = "bdta3_to_rec_fld";
  const rec_fld_desc &f = d->flds[c];
  const udint2 type = f.type.type;
  bool unpushed = false;
  udint4 len = 0;
  *code = 0;
  // The value is judged as unsigned: 200 takes 1 byte (code 1), 300 takes 2 (code 2), and -1,
  // being 0xFFFFFFFF, keeps all 4 (code 0). All 4 bytes are written each time, but the cursor
  // moves on by *n only, so the next column overwrites the rest.
  if (type == NTYPE_INT) {
    const udint4 v = static_cast<udint4>(*static_cast<const sdint4 *>(cell));
    kx_le_put_u32(cur, v);
    if ((v >> 8) == 0) {
      *n = 1, *code = 1;
    } else if ((v >> 16) == 0) {
      *n = 2, *code = 2;
    } else {
      *n = 4;
    }
    return 0;
  }
  // The codes run differently from INTEGER: 1 stands for 2 bytes and 2 for 4, with no 1-byte form.
  // 70000 doesn't fit in 16 bits and takes 4 bytes with code 2; negative values have high bits set
  // and keep 8.
  if (type == NTYPE_BIGINT) {
    const udint8 v = static_cast<udint8>(*static_cast<const sdint8 *>(cell));
    kx_le_put_u64(cur, v);
    if ((v >> 32) != 0) {
      *n = 8;
    } else if ((v >> 16) != 0) {
      *n = 4, *code = 2;
    } else {
      *n = 2, *code = 1;
    }
    return 0;
  }
  if (type == NTYPE_DOUBLE || type == NTYPE_DATE) {
    // The plain form is built aside, because the compressors write their result to cur. Eight
    // bytes hold either form, 8 for a DOUBLE and 3 for a DATE.
    udbyte form[8];
    sdint4 rc = cell_form(env, form, cell, &f.type, &len, true, true, kLoc, &unpushed);
    if (rc < 0) return rc;
    if (type == NTYPE_DOUBLE) {
      double x;
      std::memcpy(&x, form, 8);
      udint2 l = 0;
      const sdint4 kind = dta_compress_float(&x, cur, &l);
      if (kind) {
        *n = l, *code = static_cast<udint4>(kind);
      } else {
        std::memcpy(cur, form, 8);
        *n = 8;
      }
    } else if (dta_compress_date(form, cur)) {
      *n = 2, *code = 1;
    } else {
      std::memcpy(cur, form, 3);
      *n = 3;
    }
    return 0;
  }
  if (type == NTYPE_CHAR || type == NTYPE_VARCHAR || type == NTYPE_VARCHAR2) {
    // Strings pack straight from their cells, bytes then blanks.
    const colstr *s = static_cast<const colstr *>(cell);
    udint4 k = 0, pad = 0;
    // The strict argument is fixed here: an over-long string in a compressed column fails even
    // when the caller asked for cutting, which applies to plain and app columns only.
    if (!str_len(s, &f.type, true, &k, &pad)) return push(env, BDTA3_EC_STR_TRUNCATED, kLoc);
    const udint4 flen = k + pad;
    if (flen <= 129) {
      // A packed form that is kept is at most 126 bytes: a 1-byte prefix.
      const udint4 l = dta_compress_padded(s->data, k, pad, cur + 1);
      // Packing must save more than 2 bytes. A 20-byte string that packs to 17 is kept (19 < 20),
      // one that packs to 18 is not. At the top end, 129 bytes allow l to be at most 126, which
      // fits the 7 bits below the 0x80 mark. A rejected attempt at cur + 1 is overwritten by the
      // plain form below.
      if (l + 2 < flen) {
        cur[0] = static_cast<udbyte>(0x80u | l);
        *n = l + 1, *code = 1;
        return 0;
      }
    } else {
      // The work area is 3 bytes for each input byte. 999 bytes need 2997 of these 3000; from 1000
      // on a buffer of the memory object is taken, in the same proportion.
      udbyte own[3 * kStrWork];
      udbyte *work = own;
      if (flen >= kStrWork) {
        work = static_cast<udbyte *>(
            rt_memobj_alloc(env, mo, 3 * static_cast<size_t>(flen), kFile, __LINE__));
        if (!work) return kNoMem;
      }
      const udint4 l = dta_compress_padded(s->data, k, pad, work);
      const bool keep = l + 2 < flen;
      if (keep) {
        const udint4 p = nrec_var_prefix_write(cur, l);
        std::memcpy(cur + p, work, l);
        *n = p + l, *code = 1;
      }
      // Releasing before the test on keep covers both outcomes, since the plain form below is
      // built from the cell and no longer needs the work area.
      if (work != own) rt_memobj_release(env, mo, work);
      if (keep) return 0;
    }
    // CHAR has its declared length in the type, so a reader needs no prefix while the code is 0.
    // The packed form above varies in length and therefore has a prefix even for CHAR.
    const udint4 p = type == NTYPE_CHAR ? 0 : nrec_var_prefix_write(cur, flen);
    str_put(cur + p, s, type, k, pad);
    *n = p + flen;
    return 0;
  }
  // The rest take their record form behind room for a prefix.
  sdint4 rc = cell_form(env, cur + 2, cell, &f.type, &len, true, true, kLoc, &unpushed);
  if (rc < 0) return rc;
  udbyte *form = cur + 2;
  if (type == NTYPE_DEC) {
    // xdec_compress writes back to where its input lies, so the input is moved out of the way
    // first. The code stays 0, as a DEC column has this one form when compressed.
    udbyte dec[32];
    udint2 l = 0;
    std::memcpy(dec, form, len);
    xdec_compress(dec, static_cast<udint2>(len), form, &l);
    put_prefixed(cur, l, n);
    return 0;
  }
  if (ntype_is_binary(type)) {
    udbyte own[kBinWork + 16];
    udbyte *work = own;
    if (len > kBinWork) {
      work = static_cast<udbyte *>(
          rt_memobj_alloc(env, mo, static_cast<size_t>(len) + 16, kFile, __LINE__));
      if (!work) return kNoMem;
    }
    udint2 l = 0;
    // The result goes to a separate buffer so that form is still intact if the plain bytes are
    // kept. A kind of 0 means exactly that, except for VARBINARY under cpr_last, where work and l
    // are used all the same.
    const sdint4 kind =
        dta_compress_binary(form, static_cast<udint2>(len), work, &l, f.type.len, cpr_last);
    if (kind) {
      std::memcpy(form, work, l);
      put_prefixed(cur, l, n);
      *code = static_cast<udint4>(kind);
    } else if (type == NTYPE_VARBINARY) {
      // Under cpr_last the bitmap form is what is kept.
      if (cpr_last) {
        std::memcpy(form, work, l);
        len = l;
      }
      put_prefixed(cur, len, n);
    } else {
      // BINARY drops the 2-byte room for a prefix. Source and target overlap by all but those 2
      // bytes, so this has to be memmove.
      std::memmove(cur, form, len);
      *n = len;
    }
    if (work != own) rt_memobj_release(env, mo, work);
    return 0;
  }
  // A fixed-width column goes in raw without a prefix. This uses the caller's flags, so a
  // fixed-width type flagged 0 goes on and gets a prefix, compressed or not.
  if (type != NTYPE_CHAR && fixed_flag(fixed_flags, c, &f.type)) {
    std::memmove(cur, form, len);
    *n = len;
    return 0;
  }
  // Strings and everything else: the 6-bit form when it saves more than
  // the 2 bytes of a prefix.
  if ((dta_compress_bits(form, len) + 7) / 8 + 2 >= len) {
    if (type == NTYPE_CHAR) {
      std::memmove(cur, form, len);
      *n = len;
    } else {
      put_prefixed(cur, len, n);
    }
    return 0;
  }
  udbyte own[3 * kStrWork];
  udbyte *work = own;
  if (len >= kStrWork) {
    work = static_cast<udbyte *>(
        rt_memobj_alloc(env, mo, 3 * static_cast<size_t>(len), kFile, __LINE__));
    if (!work) return kNoMem;
  }
  udint2 l = 0, mode = 0;
  dta_compress(form, static_cast<udint2>(len), work, &l, &mode);
  // The measurement above only decided whether packing was worth trying; the real length is tested
  // again before the result replaces the plain form. The code then comes from the mode that
  // dta_compress reports.
  if (static_cast<udint4>(l) + 2 < len) {
    std::memcpy(form, work, l);
    put_prefixed(cur, l, n);
    *code = mode;
  } else if (type == NTYPE_CHAR) {
    std::memmove(cur, form, len);
    *n = len;
  } else {
    put_prefixed(cur, len, n);
  }
  if (work != own) rt_memobj_release(env, mo, work);
  return 0;
}

// A trailer column's element of the row: always held, whatever its state
// byte (the row-version family keeps none).
const void *hidden_elem(const bdta3 *batch, udint4 row, udint2 col) {
  // The element is found as in cell_of but without looking at the state byte, so the result is
  // never null and the callers can dereference it directly.
  const bdta3_col &c = batch->cols[col];
  const udint4 e = c.row_sel ? c.row_sel[row] : row;
  return static_cast<const udbyte *>(c.coldata->values) +
         static_cast<size_t>(e) * c.coldata->funs->elem_size;
}

}  // namespace

// The cell must not be null: NULL has no record form, and cell_form reads through the pointer
// straight away. Callers with nullable cells use the variants that return a code.
sdint4 bdta3_to_rec_fld(rt_env *env, udbyte *out, const void *cell, const ntype *t, udint4 *len) {
  bool unpushed = false;
  return cell_form(env, out, cell, t, len, true, true, "bdta3_to_rec_fld", &unpushed);
}

sdint4 bdta3_to_rec_fld_with_len(rt_env *env, udbyte *out, const void *cell, const ntype *t,
                                 udint4 *len, sdint4 *code, sdint4 strict, sdint4 replaced) {
  return with_len(env, out, cell, t, len, code, strict, replaced);
}

sdint4 bdta3_to_rec_app_fld_with_len(rt_env *env, const void *cell, const ntype *t, sdint4 strict,
                                     sdint4 replaced, udbyte *out, void *, udint4 *len,
                                     sdint4 *code) {
  // Unlike the main columns, a NULL of a fixed-width type has length 0 here, because an app entry
  // carries its own length and nothing has to keep its place.
  if (!cell) {
    *len = 0;
    *code = NREC_CODE_NULL;
    return 0;
  }
  *code = replaced ? NREC_CODE_STORED : NREC_CODE_PLAIN;
  bool unpushed = false;
  return cell_form(env, out, cell, t, len, strict != 0, false, "bdta3_to_rec_app_fld_with_len",
                   &unpushed);
}

sdint4 bdta3_write_app_data_to_nrec(rt_env *env, rt_memobj *mo, const void *cell, const rec_desc *d,
                                    udbyte **cur, udint2 c, sdint4 strict, sdint4 replaced) {
  static const char kLoc[] = "bdta3_write_app_data_to_nrec";
  const rec_fld_desc &f = d->flds[c];
  if (!cell) {
    *(*cur)++ = NREC_APP_NULL;
    return 0;
  }
  udint4 n = 0;
  sdint4 code = 0;
  // The form goes 2 bytes ahead to leave room for the longer header, whose size depends on the
  // final length and so also on the encryption below.
  sdint4 rc = bdta3_to_rec_app_fld_with_len(env, cell, &f.type, strict, replaced, *cur + 2, nullptr,
                                            &n, &code);
  if (rc < 0) return push(env, rc, kLoc);
  if (f.encrypted && c != d->n_flds) {
    rc = encrypt_in_place<kAppEncBuf>(env, mo, f, *cur + 2, n);
    if (rc < 0) return rc;
    n = static_cast<udint4>(rc);
  }
  // Tested after encryption, because the header has to hold the length actually stored. A form of
  // 8190 bytes that grows to 8200 is refused here, although the plain one would have fitted.
  if (n > kAppMaxLen) return push(env, DOP_EC_TOO_LONG_STRING, kLoc);
  const udint4 p = nrec_app_prefix_write(*cur, static_cast<udint4>(code), n);
  // A 1-byte header leaves a gap of one byte, which is closed so that the next entry can start
  // directly behind this one.
  if (p == 1) std::memmove(*cur + 1, *cur + 2, n);
  *cur += p + n;
  return 0;
}

namespace {

// bdta3_write_data_to_nrec, inlined into the row loop.
inline __attribute__((always_inline)) sdint4 write_col(rt_env *env, rt_memobj *mo, const void *cell,
                                                       const rec_desc *d, udbyte *buf, udbyte **cur,
                                                       udint2 pos, const udint4 *fixed_flags,
                                                       sdint4 strict, sdint4 cpr_last,
                                                       sdint4 replaced) {
  static const char kLoc[] = "bdta3_write_data_to_nrec";
  // pos is the place in the record, c the column in the description. The code bitmap goes by pos,
  // types and ciphers by c, and mixing them up would mark the wrong column.
  const udint2 c = d->pos_to_fld[pos];
  if (pos >= d->n_main_flds)
    return bdta3_write_app_data_to_nrec(env, mo, cell, d, cur, c, strict, replaced);
  const rec_fld_desc &f = d->flds[c];
  udint4 n = 0;
  if (cpr_col(d, c, cpr_last)) {
    if (!cell) {
      // Only the code records this NULL. The cursor stays where it is, so a reader must check the
      // code before it steps over the column.
      nrec_set_code(buf, pos, NREC_CODE_NULL);
      return 0;
    }
    udint4 code = 0;
    sdint4 rc = write_cpr(env, mo, cell, d, c, *cur, &n, &code, fixed_flags, cpr_last);
    if (rc < 0) return rc == kNoMem ? rc : push(env, rc, kLoc);
    nrec_set_code(buf, pos, code);
    *cur += n;
    return 0;
  }
  sdint4 code = 0;
  sdint4 rc = with_len(env, *cur, cell, &f.type, &n, &code, strict, replaced);
  // Most failures were pushed by with_len already, and this adds the outer location.
  if (rc < 0) return push(env, rc, kLoc);
  // Nothing stale of the buffer is stored under a NULL.
  if (!cell && n) std::memset(*cur, 0, n);
  if (f.encrypted && c != d->n_flds) {
    // A NULL comes through here as well: its zeroed bytes are encrypted like a value, so the
    // column still occupies room in the record. A variable-width NULL has no bytes and is left out
    // by the next condition.
    if (fixed_flag(fixed_flags, c, &f.type)) {
      rc = encrypt_in_place<kMainEncBuf>(env, mo, f, *cur, n);
      if (rc < 0) return rc == kNoMem ? rc : push(env, rc, kLoc);
      n = static_cast<udint4>(rc);
    } else if (cell) {
      // The top bit of the first byte tells the prefix that with_len wrote: set for 1 byte, clear
      // for 2.
      const udint4 p = (**cur & 0x80) ? 1 : 2;
      // The form moves behind the 2-byte room of the longer prefix.
      if (p == 1) std::memmove(*cur + 2, *cur + 1, n - 1);
      rc = encrypt_in_place<kMainEncBuf>(env, mo, f, *cur + 2, n - p);
      if (rc < 0) return rc == kNoMem ? rc : push(env, rc, kLoc);
      // The prefix is written anew for the longer text. If 120 plain bytes (1-byte prefix) became
      // 128, the length would no longer fit 7 bits and would need 2 bytes, for which the room is
      // already there.
      put_prefixed(*cur, static_cast<udint4>(rc), &n);
    }
  }
  // The code is set once the column has been written without error, and the cursor moves last, so
  // a failed column leaves both as they were.
  nrec_set_code(buf, pos, static_cast<udint4>(code));
  *cur += n;
  return 0;
}

}  // namespace

sdint4 bdta3_write_data_to_nrec(rt_env *env, rt_memobj *mo, const void *cell, const rec_desc *d,
                                udbyte *buf, udbyte **cur, udint2 pos, const udint4 *fixed_flags,
                                sdint4 strict, sdint4 cpr_last, sdint4 replaced) {
  return write_col(env, mo, cell, d, buf, cur, pos, fixed_flags, strict, cpr_last, replaced);
}

udint4 bdta3_nrec_half_page(rt_env *env) {
  return static_cast<udint4>(ini_get_value2(env, INI_GLOBAL_PAGE_SIZE)) / 2;
}

// With a page size of 8192 and a tail of 0 this gives (8192 - 102) / 2 = 4045.
udint4 bdta3_nrec_max_rec_len(rt_env *env) {
  const udint4 p = static_cast<udint4>(ini_get_value2(env, INI_GLOBAL_PAGE_SIZE));
  const udint4 t = static_cast<udint4>(ini_get_value2(env, INI_PAGE_TAIL_SIZE));
  return (p - t - 102) / 2;
}

udint4 bdta3_nrec_max_innr_data_len(rt_env *env) {
  const udint4 p = static_cast<udint4>(ini_get_value2(env, INI_GLOBAL_PAGE_SIZE));
  const udint4 t = static_cast<udint4>(ini_get_value2(env, INI_PAGE_TAIL_SIZE));
  // The division and multiplication by 100 round down to full hundreds, so their order matters.
  // With 8192 and 0, (8192 - 204) / 2 is 3994, cut to 3900, and the result is 3900 * 2 / 5 = 1560.
  const udint4 max_data = (p - t - 204) / 2 / 100 * 100;
  return max_data * 2 / 5;
}

udbyte *bdta3_convert_to_nrec(rt_env *env, rt_memobj *mo, bdta3 *batch, udint4 row, udint2 col_off,
                              const rec_desc *d, udbyte *buf, const udint4 *fixed_flags,
                              sdint8 rowno, sdint4 *code, sdint8 trx_id, sdint8 extra_id,
                              sdint4 strict, sdint4 cpr_last, void *const *const *stored) {
  static const char kLoc[] = "bdta3_convert_to_nrec";
  // Every failure leaves through here, so the null return, the pushed code and *code stay in
  // agreement. The caller may pass a null code.
  auto fail = [&](sdint4 rc) -> udbyte * {
    push(env, rc, kLoc);
    if (code) *code = rc;
    return nullptr;
  };
  if (code) *code = 0;
  const udint4 limit = bdta3_nrec_half_page(env);
  // Four 2-bit codes share a byte: 5 main columns need (5 + 3) / 4 = 2 bytes. The bitmap is
  // cleared before the loop because the buffer may still hold the codes of an earlier row.
  std::memset(buf + 2, 0, (d->n_main_flds + 3u) / 4);
  udbyte *cur = buf + tuple4_get_header_size_for_nrec(d->n_main_flds);
  // Runs in record order, since each column starts where the previous one ended; the batch column
  // is found through pos_to_fld and col_off.
  for (udint2 i = 0; i < d->n_flds; i++) {
    const udint2 c = d->pos_to_fld[i];
    const void *cell = nullptr;
    sdint4 replaced = 0;
    if (stored && i >= d->first_var_pos && stored[i - d->first_var_pos]) {
      const bdta3_col &col = batch->cols[c + col_off];
      // The replacement array has one entry per element of the batch column, so it is indexed
      // through the selector just like the column itself. A null entry isn't a NULL value: the
      // batch cell is used instead.
      const void *s = stored[i - d->first_var_pos][col.row_sel ? col.row_sel[row] : row];
      if (s) cell = s, replaced = 1;
    }
    if (!replaced) cell = cell_of(batch, row, static_cast<udint2>(c + col_off));
    sdint4 rc = write_col(env, mo, cell, d, buf, &cur, i, fixed_flags, strict, cpr_last, replaced);
    if (rc < 0) return fail(rc);
    // Each column is tested after it has been written, so the buffer can run past the limit by one
    // column before the loop stops. BDTA3_NREC_BUF_EXTRA is the room for that.
    if (static_cast<udint4>(cur - buf) > limit) return fail(EC_REC_TOO_LONG);
  }
  if (d->cluster && d->objtab) {
    // The object-table fields follow the described columns in the batch. The first is the 16-byte
    // id unless no_oid_slot is set, and the second moves up one place when the id is missing.
    udint2 bc = static_cast<udint2>(d->n_flds + col_off);
    if (!d->no_oid_slot) {
      const auto *oid = static_cast<const colstr *>(bdta3_get_fld_ptr(batch, row, bc));
      // The slot always takes 16 bytes. Clearing it first pads a shorter id with zero bytes and
      // leaves all zeros for a NULL; a longer one is cut.
      std::memset(cur, 0, 16);
      if (oid && oid->len) std::memcpy(cur, oid->data, oid->len < 16 ? oid->len : 16);
      cur += 16;
      bc++;
    }
    const auto *ri = static_cast<const colstr *>(bdta3_get_fld_ptr(batch, row, bc));
    dop_str s{};
    if (ri) bdta3_colstr_to_nstr_fast(ri, &s);
    // This field, unlike the id, may not be NULL: the row fails when it is missing or too short to
    // contain the head that nstr_lob_to_rec_fld reads.
    if (!ri || s.len < NSTR_LOB_HEAD_LEN) return fail(DOP_EC_TOO_LONG_STRING);
    sdint4 lc = 0;
    const sdint4 n = nstr_lob_to_rec_fld(env, &s, s.len, cur, &lc);
    if (n < 0) return fail(lc < 0 ? lc : DOP_EC_TOO_LONG_STRING);
    cur += n;
  }
  nrec_hidden h{};
  if (d->cluster) {
    // The extra id goes wherever the description has one, 0 or not, so
    // that the length is the one the description's size rule gives.
    h.rv.trx_id = extra_id;
    h.rv.clu_trx_id = trx_id;
    h.rv.rptr_1 = 0xFF;
    h.rv.rptr_4 = 0x7FFFFFFFu;
    h.rv.rptr_2 = 0xFFFF;
    h.rowno = rowno;
  } else {
    // The hidden values are counted from the end of the batch, without col_off: the row id last,
    // the transaction id before it, and the bigint third from the end, read only when the
    // description has one. The transaction id is masked to its low 48 bits.
    const udint2 n = batch->n_cols;
    if (d->has_bigint) h.bigint = *static_cast<const sdint8 *>(hidden_elem(batch, row, n - 3));
    h.rowno = static_cast<const kxrd *>(hidden_elem(batch, row, n - 1))->row;
    h.rv.trx_id =
        static_cast<sdint8>(kx_le_get_u64(hidden_elem(batch, row, n - 2)) & 0xFFFFFFFFFFFFull);
  }
  nrec_trailer_write(d, cur, &h);
  // Advances by the size derived from the same description that nrec_trailer_write used, so the
  // two functions must agree on which trailer fields are present.
  cur += nrec_trailer_size(d);
  // This length includes the object-table fields and the trailer, which the test inside the loop
  // hadn't counted.
  const udint4 len = static_cast<udint4>(cur - buf);
  if (len > NREC_MAX_LEN || static_cast<udint2>(len) > limit) return fail(EC_REC_TOO_LONG);
  // Set last, when the final length is known. After a null return the buffer holds a partly
  // written image without a valid length and must not be used.
  nrec_set_len(buf, len);
  return buf;
}
