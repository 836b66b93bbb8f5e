// Database values into C character buffers, one value at a time and for
// the rows of a batch column.
//
// Text of the server (CHAR, VARCHAR, TEXT, a bfile's name) is converted by
// the connection's mode for text from the server, or into UTF-16 when the
// application's code page is 12. Every other value first becomes its text
// (digits, signs, separators: single-byte) and is then delivered by one
// rule:
//
// - a null buffer reports the whole length with 70004;
// - with the terminator switch on, a text that does not fit with its NUL is
//   -70018, except for a truncating client (kinds 7 and 8), which gets the
//   cut text, a NUL and 70004; UTF-16 output is the same with a two-byte
//   terminator;
// - with the switch off the text is cut to the buffer with 70004 and no
//   terminator.
//
// `total` is always the whole length, so the caller can report how long
// the value is even when it was cut. Nothing is written past dst_cap.
#include <charconv>
#include <cstring>
#include <new>

#include "calc/dfm_read.h"
#include "calc/kxtime.h"
#include "calc/kxtime_interval.h"
#include "calc/xdec.h"
#include "pub/mbs/kx_cvt.h"
#include "pub/mbs/kx_rowid.h"
#include "pub/utl_bfile.h"
#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/conv/zql_conv_rowbuf.h"
#include "zql/src/conv/zql_conv_rows.h"
#include "zql/src/conv/zql_conv_text.h"
#include "zql/src/types/zql_dtfmt.h"
#include "zql/src/types/zql_numtxt.h"
#include "zql/src/zql_handles.h"

namespace {

using zql_rows::values;

const zone_info &ctx_or_default(const zone_info *ctx) {
  static const zone_info none = [] {
    zone_info z{};
    z.term = 1;
    z.client_kind = 1;
    z.num_chars = (udint2)('.' | (',' << 8));
    return z;
  }();
  return ctx ? *ctx : none;
}

bool utf16_out(const zone_info &z) { return z.local_code == PG_UTF16; }
bool truncates(const zone_info &z) { return zql_is_oracle_client(z.client_kind) != 0; }
sdint4 server_code(const zone_info &z) { return z.cnvt ? z.cnvt->server_code : PG_UTF8; }
sdint4 s2c_mode(const zone_info &z) { return z.cnvt ? z.cnvt->s2c_mode : ZQL_CNVT_NONE; }

// The outs of one delivery.
struct outs {
  udint4 used = 0;
  slength written = 0;
  slength total = 0;
};

// ---- the text rule ----

// Delivers the single-byte text T (n bytes) into dst by the rule above.
sdint4 deliver(const char *text, slength n, char *dst, slength cap, const zone_info &z,
               udint4 src_len, outs *o) {
  if (utf16_out(z)) {
    slength u = 2 * n;
    kx_get_local_to_utf16_byte_num(text, n, server_code(z), &u);
    if (dst == nullptr) {
      o->total = u;
      return EC_ZQL_STR_TRUNC;
    }
    if (u >= cap - 1 && !truncates(z)) return EC_ZQL_BUF_NOT_ENOUGH;
    if (cap < 2) {  // not even the terminator fits
      if (cap == 1) dst[0] = 0;
      return EC_ZQL_STR_TRUNC;
    }
    slength chars = 0, used = 0, w = 0;
    sdint4 rc = kx_LocalToUtf16(text, n, server_code(z), dst, cap - 2, &chars, &used, &w);
    if (rc < 0 && rc != MBS_EC_STR_NOT_INTEGRATED) return rc;
    dst[w] = 0;
    dst[w + 1] = 0;
    o->written = o->total = w;
    o->used = src_len;
    return rc == MBS_DST_FULL || used < n ? EC_ZQL_STR_TRUNC : EC_ZQL_SUCCESS;
  }
  o->total = n;
  if (dst == nullptr) return EC_ZQL_STR_TRUNC;
  if (z.term && n >= cap && !truncates(z)) return EC_ZQL_BUF_NOT_ENOUGH;
  sdint4 rc = EC_ZQL_SUCCESS;
  if (z.term && n < cap) {  // the common case, without a call
    memcpy(dst, text, (size_t)n);
    dst[n] = 0;
    o->written = n;
  } else {
    o->written = zql_strcpy_n(dst, cap, text, n, 0, z.term, &rc);
  }
  o->used = src_len;
  return rc;
}

// ---- server text ----

sdint4 cvt_result(sdint4 rc) {
  if (rc == MBS_DST_FULL) return EC_ZQL_STR_TRUNC;
  if (rc == MBS_EC_STR_NOT_INTEGRATED) return EC_ZQL_STR_NOT_INTEGRATED;
  if (rc < 0) return rc;
  return EC_ZQL_SUCCESS;
}

// Text of the server into dst. *count_failed is set when the strict byte
// count met an incomplete character (the n-row cell ends its call then).
sdint4 server_text(const char *src, udint4 len, const dtype *t, char *dst, slength cap,
                   const zone_info &z, outs *o, bool *count_failed) {
  *count_failed = false;
  slength n = (slength)len;
  sdint4 mode = s2c_mode(z);
  if (utf16_out(z)) {
    slength u = 0;
    if (kx_get_local_to_utf16_byte_num(src, n, server_code(z), &u) < 0) {
      *count_failed = z.chr_chk != 0;
      return EC_ZQL_STR_NOT_INTEGRATED;
    }
    o->total = u;
    if (dst == nullptr || cap < 2) {
      if (dst != nullptr && cap == 1) dst[0] = 0;
      return EC_ZQL_STR_TRUNC;
    }
    slength chars = 0, used = 0, w = 0;
    sdint4 rc = kx_LocalToUtf16(src, n, server_code(z), dst, cap - 2, &chars, &used, &w);
    dst[w] = 0;
    dst[w + 1] = 0;
    o->written = w;
    o->used = (udint4)used;
    if (rc >= 0 && used < n) rc = MBS_DST_FULL;
    return cvt_result(rc);
  }
  if (mode == ZQL_CNVT_FROM_UTF8 || mode == ZQL_CNVT_TO_UTF8 || mode == ZQL_CNVT_GB18030_TO_GBK) {
    slength bytes = 0;
    sdint4 rc;
    if (mode == ZQL_CNVT_FROM_UTF8)
      rc = z.chr_chk ? kx_get_utf8_to_local_byte_num(src, n, z.local_code, &bytes)
                     : kx_get_utf8_to_local_byte_num_ex2(src, n, z.local_code, &bytes);
    else if (mode == ZQL_CNVT_TO_UTF8)
      rc = z.chr_chk ? kx_get_local_to_utf8_byte_num(src, n, server_code(z), &bytes)
                     : kx_get_local_to_utf8_byte_num_ex2(src, n, server_code(z), &bytes);
    else
      rc = kx_get_gb18030_to_gbk_byte_num(src, n, &bytes);
    if (rc == MBS_EC_STR_NOT_INTEGRATED) {
      *count_failed = z.chr_chk != 0;
      return EC_ZQL_STR_NOT_INTEGRATED;
    }
    if (rc < 0) return rc;
    o->total = bytes;
    if (dst == nullptr || cap == 0) return EC_ZQL_STR_TRUNC;
    slength room = cap - (z.term ? 1 : 0);
    slength chars = 0, used = 0, w = 0;
    if (mode == ZQL_CNVT_FROM_UTF8)
      rc = (z.chr_chk ? kx_UtfToLocal : kx_UtfToLocal_ex)(src, n, z.local_code, dst, room, &chars,
                                                          &used, &w);
    else if (mode == ZQL_CNVT_TO_UTF8)
      rc = (z.chr_chk ? kx_LocalToUtf : kx_LocalToUtf_ex)(src, n, server_code(z), dst, room, &chars,
                                                          &used, &w);
    else
      rc = kx_Gb18030ToGbk(src, n, dst, room, &chars, &used, &w);
    if (z.term) dst[w] = 0;
    o->written = w;
    o->used = (udint4)used;
    if (rc >= 0 && used < n) rc = MBS_DST_FULL;
    return cvt_result(rc);
  }
  // No conversion: a CHAR column reports its declared length.
  bool fixed = t && (t->type == DT_CHAR || t->type == DT_VARCHAR2);
  o->total = fixed && t->len > n ? t->len : n;
  if (dst == nullptr || cap == 0) return n != 0 ? EC_ZQL_STR_TRUNC : EC_ZQL_SUCCESS;
  if (n == 0) {
    if (z.term) dst[0] = 0;
    return EC_ZQL_SUCCESS;
  }
  sdint4 rc = EC_ZQL_SUCCESS;
  o->written = zql_strcpy_n_bytes(dst, cap, src, n, z.term, &rc);
  o->used = (udint4)o->written;
  return rc;
}

// ---- binary as hex ----

sdint4 bin_text(const udbyte *src, udint4 len, char *dst, slength cap, const zone_info &z,
                outs *o) {
  bool wide = utf16_out(z);
  if (dst == nullptr) {
    o->total = (slength)len * (wide ? 4 : 2);
    return EC_ZQL_STR_TRUNC;
  }
  if (!wide) {
    slength w = 0;
    sdint4 rc = zql_binary_to_char(src, (slength)len, dst, cap, z.term, &w);
    o->written = w;
    o->used = (udint4)(w / 2);
    o->total = 2 * (slength)len;
    return rc;
  }
  // UTF-16: the hex digits of the whole bytes that fit, two bytes each.
  if (cap < 2) {
    if (cap == 1) dst[0] = 0;
    o->total = 0;
    return len ? EC_ZQL_STR_TRUNC : EC_ZQL_SUCCESS;
  }
  slength c = (cap - 2) / 2;
  if (c > 2 * (slength)len) c = 2 * (slength)len;
  char stack[32768];
  char *hex = stack;
  if (c + 1 > (slength)sizeof stack) {
    hex = new (std::nothrow) char[(size_t)c + 1];
    if (hex == nullptr) return EC_ZQL_BUF_NOT_ENOUGH;
  }
  slength h = 0;
  sdint4 rc = zql_binary_to_char(src, (slength)len, hex, c + 1, 1, &h);
  slength chars = 0, used = 0, w = 0;
  kx_LocalToUtf16(hex, h, PG_UTF8, dst, cap - 2, &chars, &used, &w);
  dst[w] = 0;
  dst[w + 1] = 0;
  if (hex != stack) delete[] hex;
  o->total = 2 * h;
  o->written = w;
  o->used = (udint4)(used / 2);  // two hex digits a source byte
  return rc;
}

// ---- values as text ----

// Buffer of every text below.
constexpr int kTextBuf = ZQL_DDATETIME_TEXT_MAX;

int int_text(sdint8 v, char *buf) {
  return (int)(std::to_chars(buf, buf + kTextBuf, (long long)v).ptr - buf);
}

sdint4 dec_text(const xdec &x, const dtype *t, bool with_zero, const zone_info &z, char *buf,
                slength *n) {
  sdint4 len = 0, rc;
  char dchar = zql_zone_dchar(&z);
  if (with_zero) {
    bool fl = t && t->scale == XDEC_FLOAT_SCALE;
    rc = xdec_to_char_with_zero(nullptr, &x, buf, kTextBuf - 1, fl || !t ? 0 : t->len,
                                fl || !t ? 0 : t->scale, dchar, &len);
  } else {
    rc = xdec_to_char2_with_nls(&x, buf, kTextBuf - 1, dchar, &len);
  }
  if (rc < 0) return EC_ZQL_CONVERT_FAILURE;
  *n = len;
  return EC_ZQL_SUCCESS;
}

// A checked stored decimal of normalised pairs written from its pairs, as
// xdec_to_char2_with_nls writes it (and the batch rows do), without
// loading the value; false for the others.
bool dec_pairs_text(const udbyte *v, udint4 len, const zone_info &z, char *buf, slength *n) {
  if (len < 1 || len > XDEC_MAX_REC_LEN) return false;
  xdec x;
  x.sign = XDEC_SIGN_ZERO;
  x.ndigits = 0;
  x.rscale = 0;
  x.weight = 0;
  x.len = (udbyte)len;
  memcpy(x.value, v, len);
  x.value[len] = 0;
  zql_fast::dec_pairs p;
  bool read = zql_fast::dec_read_m(x, &p);
  if (read && !zql_fast::dec_text_by_m(p) && !p.pairs) read = zql_fast::dec_read(x, &p);
  if (!read) return false;
  const char dchar = zql_zone_dchar(&z);
  if (zql_fast::dec_text_by_m(p)) {
    *n = zql_fast::dec_text_m_len(p);
    zql_fast::dec_text_m(p, dchar, buf);
  } else {
    *n = zql_fast::dec_text_len(p);
    zql_fast::dec_text(p, dchar, buf);
  }
  buf[*n] = 0;
  return true;
}

enum class S { bit, tint, sint, int_, bint, dec, flt, dbl, dt, ivym, ivdt, rd };

template <typename V>
bool load(const void *src, udint4 len, V *v) {
  if (src == nullptr || len < sizeof(V)) return false;
  memcpy(v, src, sizeof(V));
  return true;
}

// The text of one stored value of source s.
template <S s>
sdint4 value_text(const void *src, udint4 len, const dtype *t, const zone_info &z, char *buf,
                  slength *n) {
  if constexpr (s == S::bit) {
    udbyte b;
    if (!load(src, len, &b)) return EC_ZQL_CONVERT_FAILURE;
    buf[0] = b ? '1' : '0';
    *n = 1;
  } else if constexpr (s == S::tint) {
    sdbyte b;
    if (!load(src, len, &b)) return EC_ZQL_CONVERT_FAILURE;
    *n = int_text(b, buf);
  } else if constexpr (s == S::sint) {
    sdint2 b;
    if (!load(src, len, &b)) return EC_ZQL_CONVERT_FAILURE;
    *n = int_text(b, buf);
  } else if constexpr (s == S::int_) {
    sdint4 b;
    if (!load(src, len, &b)) return EC_ZQL_CONVERT_FAILURE;
    *n = int_text(b, buf);
  } else if constexpr (s == S::bint) {
    sdint8 b;
    if (!load(src, len, &b)) return EC_ZQL_CONVERT_FAILURE;
    *n = int_text(b, buf);
  } else if constexpr (s == S::flt) {
    float f;
    if (!load(src, len, &f)) return EC_ZQL_CONVERT_FAILURE;
    *n = zql_float_to_char(z.fnum2char_mode, buf, kTextBuf, zql_zone_dchar(&z), f);
  } else if constexpr (s == S::dbl) {
    double d;
    if (!load(src, len, &d)) return EC_ZQL_CONVERT_FAILURE;
    *n = zql_double_to_char(z.fnum2char_mode, buf, kTextBuf, zql_zone_dchar(&z), d);
  } else if constexpr (s == S::dec) {
    // Checked before it is loaded: it came from the wire.
    if (src == nullptr || len > XDEC_MAX_REC_LEN ||
        xdec_validate(static_cast<const udbyte *>(src), (sdint4)len) != 0)
      return EC_ZQL_CONVERT_FAILURE;
    xdec x;
    if (!z.dec_with_zero && dec_pairs_text(static_cast<const udbyte *>(src), len, z, buf, n))
      return EC_ZQL_SUCCESS;
    xdec_move_from_nrec(nullptr, &x, static_cast<const udbyte *>(src), (sdint4)len);
    return dec_text(x, t, z.dec_with_zero != 0, z, buf, n);
  } else if constexpr (s == S::dt) {
    sdint4 need = zql_conv_dt_rec_len(t->type);
    if (need < 0) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
    if (src == nullptr || len < (udint4)need) return EC_ZQL_CONVERT_FAILURE;
    // Checked before it is moved or written: it came from the wire (a
    // month of 15 or a fraction of a whole second fit the stored bits).
    const udbyte *rec = static_cast<const udbyte *>(src);
    kxtime v = kxtime_from_rec4(nullptr, rec, t->type, 0, 0);
    if (!kxtime_value_is_valid(&v, zql_conv_dt_zoned(t->type))) return EC_ZQL_CONVERT_FAILURE;
    // TIMESTAMP WITH LOCAL TIME ZONE is shown in the session's zone.
    bool ltz =
        (t->type == DT_DATETIME || t->type == DT_DATETIME2) && (t->scale & KXTIME_SCALE_LTZ) != 0;
    if (ltz) v = kxtime_from_rec4(nullptr, rec, t->type, 1, z.sess_tz - z.svr_tz);
    sdint4 rc = zql_ddatetime_text(buf, v, &z, t, n);
    if (rc != EC_ZQL_SUCCESS) return rc;
  } else if constexpr (s == S::ivym) {
    if (src == nullptr || len < KX_INTERVAL_YM_LEN) return EC_ZQL_CONVERT_FAILURE;
    interval_ym v = kx_interval_ym_read_from_rec(static_cast<const udbyte *>(src));
    // Checked before it is written, as a date-time is: it came from the wire.
    if (!kx_interval_ym_is_valid(&v, (sdint4)IV_WORD_KIND((udint4)t->scale)))
      return EC_ZQL_CONVERT_FAILURE;
    kx_interval_ym_to_char(&v, buf, (udint4)t->scale);
    *n = (slength)strlen(buf);
  } else if constexpr (s == S::ivdt) {
    if (src == nullptr || len < KX_INTERVAL_DT_LEN) return EC_ZQL_CONVERT_FAILURE;
    interval_dt v;
    kx_interval_dt_read_from_rec(&v, static_cast<const udbyte *>(src));
    if (!kx_interval_dt_is_valid(&v, (sdint4)IV_WORD_KIND((udint4)t->scale)))
      return EC_ZQL_CONVERT_FAILURE;
    kx_interval_dt_to_char(&v, buf, (udint4)t->scale);
    *n = (slength)strlen(buf);
  } else {  // rowid
    if (src == nullptr || len != KXRD_BIN_LEN) return EC_ZQL_CONVERT_FAILURE;
    if (kxrd_base64_from_kxrd_bin(static_cast<const udbyte *>(src), KXRD_BIN_LEN, buf,
                                  KXRD_TEXT_LEN) < 0)
      return EC_ZQL_CONVERT_FAILURE;
    *n = KXRD_TEXT_LEN;
  }
  return EC_ZQL_SUCCESS;
}

// The fixed capacities of rowid text: without the terminator the buffer
// holds the 18 characters (the other cases are the general rule).
bool rowid_room(slength cap, const zone_info &z) {
  return utf16_out(z) || z.term || cap >= KXRD_TEXT_LEN || truncates(z);
}

template <S s>
sdint4 cell(const void *src, udint4 src_len, const dtype *t, void *dst, slength cap, zone_info *ctx,
            udint4 *src_used, slength *written, slength *total) {
  const zone_info &z = ctx_or_default(ctx);
  char buf[kTextBuf];
  slength n = 0;
  sdint4 rc = value_text<s>(src, src_len, t, z, buf, &n);
  if (rc != EC_ZQL_SUCCESS) return rc;
  if (s == S::rd && dst != nullptr && !rowid_room(cap, z)) return EC_ZQL_BUF_NOT_ENOUGH;
  outs o;
  rc = deliver(buf, n, static_cast<char *>(dst), cap, z, src_len, &o);
  if (rc < 0) return rc;
  if (src_used) *src_used = o.used;
  if (written) *written = o.written;
  if (total) *total = o.total;
  return rc;
}

sdint4 put_outs(sdint4 rc, const outs &o, udint4 *src_used, slength *written, slength *total) {
  if (rc < 0) return rc;
  if (src_used) *src_used = o.used;
  if (written) *written = o.written;
  if (total) *total = o.total;
  return rc;
}

// ---- n rows ----

// The per-row loop of text targets. conv(vals, row, dst, cap, outs, end) converts
// batch row `row` into dst (null: lengths only); a true *end stops the call
// with the returned code.
template <typename Conv>
sdint4 text_rows(const bdta3_col *col, udint4 first, udint4 n, sdint4 *used_lens,
                 slength *written_lens, col_bind_buf *bind, row_err_info *err, Conv conv) {
  sdint4 rc = zql_rows::check_call(col, n, bind);
  if (rc != EC_ZQL_SUCCESS) return rc;
  const zql_rows::loop L(col, err, bind);
  const void *vals = n > 0 ? col->coldata->values : nullptr;
  for (udint4 i = 0; i < n; ++i) {
    udint4 row = first + i;
    if (!L.valid(col, row, err, i)) continue;
    outs o;
    bool end = false;
    char *dst = L.base ? reinterpret_cast<char *>(L.base) + (size_t)i * L.elem : nullptr;
    sdint4 code = conv(vals, row, dst, (slength)L.elem, &o, &end);
    if (end) return code;
    if (code < 0) {
      zql_set_err_info_code(err, code, i);
      continue;
    }
    if (dst == nullptr) {
      o.written = 0;
      code = EC_ZQL_STR_TRUNC;
    }
    L.lens(i, o.total, o.written);
    if (used_lens) used_lens[i] = (sdint4)o.used;
    if (written_lens) written_lens[i] = o.written;
    zql_rows::record(err, code, i);
  }
  return EC_ZQL_SUCCESS;
}

// Text rows of a value held in the batch form V, made into text by
// text(value, buf, &n).
template <typename V, typename Text>
sdint4 value_rows(const bdta3_col *col, udint4 first, udint4 n, zone_info *ctx, sdint4 *used_lens,
                  slength *written_lens, col_bind_buf *bind, row_err_info *err, sdint4 used_len,
                  Text text) {
  const zone_info &z = ctx_or_default(ctx);
  return text_rows(
      col, first, n, used_lens, written_lens, bind, err,
      [&](const void *vals, udint4 row, char *dst, slength cap, outs *o, bool *) -> sdint4 {
        char buf[kTextBuf];
        slength len = 0;
        sdint4 rc = text(values<V>(vals, row), buf, &len);
        if (rc != EC_ZQL_SUCCESS) return rc;
        rc = deliver(buf, len, dst, cap, z, (udint4)used_len, o);
        return rc;
      });
}

// The clean pass of server text rows that need no conversion and are
// delivered NUL-terminated: each row copied as the general rule below
// copies it. False when a row is NULL, failed before, has trailing blanks
// the batch does not store, or does not fit its element with the NUL: the
// general rule then does the call again from its first row (writing the
// same bytes into the rows copied here).
template <zql_rows::lens_at kM>
bool chr_clean_loop(const colstr *v, udint4 n, slength declared, const zql_rows::loop &L,
                    sdint4 *used_lens, slength *written_lens) {
  const slength cap = (slength)L.elem;
  char *const base = reinterpret_cast<char *>(L.base);
  slength *const ind = L.ind, *const oct = L.oct;
  for (udint4 i = 0; i < n; ++i) {
    const colstr c = v[i];
    if (c.n_blanks != 0 || (slength)c.len >= cap || (c.data == nullptr && c.len > 0)) return false;
    char *dst = base + (size_t)i * L.elem;
    const slength len = (slength)c.len;
    zql_fast::copy_small(dst, reinterpret_cast<const char *>(c.data), len);
    dst[len] = 0;
    zql_rows::put_lens<kM>(L, ind, oct, i, declared > len ? declared : len, len);
    if constexpr (kM == zql_rows::lens_at::extra) {
      if (used_lens) used_lens[i] = (sdint4)len;
      if (written_lens) written_lens[i] = len;
    }
  }
  return true;
}

bool chr_clean_rows(const bdta3_col *col, udint4 first, udint4 n, const dtype *t,
                    const zone_info &z, sdint4 *used_lens, slength *written_lens,
                    col_bind_buf *bind, row_err_info *err) {
  if (n == 0 || bind == nullptr || bind->base == nullptr || bind->elem_len <= 0 ||
      col->coldata == nullptr || col->coldata->values == nullptr || utf16_out(z) || !z.term ||
      !zql_rows::clean(col, first, n, err))
    return false;
  const colstr *v = static_cast<const colstr *>(col->coldata->values) + first;
  // Without conversion a CHAR column reports its declared length.
  const slength declared = t && (t->type == DT_CHAR || t->type == DT_VARCHAR2) ? t->len : 0;
  const zql_rows::loop L(col, err, bind);
  return zql_rows::by_layout(zql_rows::lens_layout(L, used_lens, written_lens), [&](auto k) {
    return chr_clean_loop<decltype(k)::value>(v, n, declared, L, used_lens, written_lens);
  });
}

// Server text rows: the stored bytes converted, then the trailing blanks
// the batch does not store, when the conversion was complete and as many
// as fit before the terminator.
sdint4 chr_rows(const bdta3_col *col, udint4 first, udint4 n, const dtype *t, zone_info *ctx,
                sdint4 *used_lens, slength *written_lens, col_bind_buf *bind, row_err_info *err) {
  const zone_info &z = ctx_or_default(ctx);
  bool wide = utf16_out(z);
  bool converts = wide || s2c_mode(z) == ZQL_CNVT_FROM_UTF8 || s2c_mode(z) == ZQL_CNVT_TO_UTF8 ||
                  s2c_mode(z) == ZQL_CNVT_GB18030_TO_GBK;
  if (!converts && chr_clean_rows(col, first, n, t, z, used_lens, written_lens, bind, err))
    return EC_ZQL_SUCCESS;
  return text_rows(
      col, first, n, used_lens, written_lens, bind, err,
      [&](const void *vals, udint4 row, char *dst, slength cap, outs *o, bool *end) -> sdint4 {
        const colstr &v = values<colstr>(vals, row);
        if (v.data == nullptr && v.len > 0) return EC_ZQL_CONVERT_FAILURE;
        bool count_failed = false;
        const char *bytes = reinterpret_cast<const char *>(v.data);
        sdint4 rc = server_text(bytes ? bytes : "", v.len, nullptr, dst, cap, z, o, &count_failed);
        if (count_failed) {
          *end = true;
          return EC_ZQL_STR_NOT_INTEGRATED;
        }
        slength unit = wide ? 2 : 1;
        slength whole = o->total + (slength)v.n_blanks * unit;
        // Without conversion a CHAR column reports its declared length.
        if (!converts && t && (t->type == DT_CHAR || t->type == DT_VARCHAR2) && t->len > whole)
          whole = t->len;
        o->used = v.len + v.n_blanks;
        if (rc != EC_ZQL_SUCCESS || dst == nullptr || v.n_blanks == 0) {
          o->total = whole;
          return rc;
        }
        slength reserve = wide ? 2 : (z.term ? 1 : 0);
        slength room = (cap - reserve - o->written) / unit;
        slength add = (slength)v.n_blanks;
        if (add > room) {
          add = room < 0 ? 0 : room;
          rc = EC_ZQL_STR_TRUNC;
        }
        char *p = dst + o->written;
        for (slength k = 0; k < add; ++k) {
          *p++ = ' ';
          if (wide) *p++ = 0;
        }
        o->written += add * unit;
        if (wide) {
          p[0] = 0;
          p[1] = 0;
        } else if (z.term) {
          p[0] = 0;
        }
        o->total = whole;
        return rc;
      });
}

}  // namespace

// ---- date-time text ----

extern "C" sdint4 zql_ddatetime_text(char *buf, kxtime v, const zone_info *ctx, const dtype *t,
                                     slength *len) {
  sdint4 type = t ? t->type : -1;
  sdint4 kind;
  switch (type) {
    case DT_DATE:
      kind = ZQL_FMT_DATE;
      break;
    case DT_TIME:
      kind = ZQL_FMT_TIME;
      break;
    case DT_DATETIME:
    case DT_DATETIME2:
      kind = (t->scale & KXTIME_SCALE_NO_FRAC) ? ZQL_FMT_DATE : ZQL_FMT_TIMESTAMP;
      if (kind == ZQL_FMT_DATE) type = DT_DATE;
      break;
    case DT_TIME_TZ:
      kind = ZQL_FMT_TIME_TZ;
      break;
    case DT_DATETIME_TZ:
    case DT_DATETIME2_TZ:
      kind = ZQL_FMT_TIMESTAMP_TZ;
      break;
    default:
      return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  }
  // FF without digits writes the column's fraction digits, as the default
  // form does.
  sdint4 prec = t->scale & KXTIME_SCALE_PREC_MASK;
  if (prec > 9) prec = 9;
  dfm local;  // this call's copy, when it needs one
  if (const dfm *f = zql_zone_dfm(ctx, kind, kind == ZQL_FMT_DATE ? -1 : prec, &local)) {
    // The connection's format: written in full first, then handed over
    // when it fits the caller's buffer.
    kxtime_info info;
    kxtime_info_set(nullptr, &info, type == DT_DATETIME2 ? DT_DATETIME : type);
    sdint4 need = f->lead.print_len;
    for (const dfm_node *nd = f->first; nd; nd = nd->next) need += dfm_get_len_by_dfm_elem(f, nd);
    if (need >= ZQL_DDATETIME_TEXT_MAX) return EC_ZQL_BUF_NOT_ENOUGH;  // no format of 75 characters
    sdint4 rc = dfm_char_get(nullptr, &info, v, f, buf);
    if (rc < 0) return rc;
    *len = (slength)strlen(buf);
    return EC_ZQL_SUCCESS;
  }
  int n = zql_dt_text_plain(buf, v, type, t->scale);
  if (n < 0) {
    kxtime_to_char(nullptr, v, type, t->scale, buf);
    n = (int)strlen(buf);
  }
  *len = n;
  return EC_ZQL_SUCCESS;
}

extern "C" sdint4 zql_ddatetime_to_char(char *buf, kxtime v, const zone_info *ctx, const dtype *t) {
  slength n = 0;
  return zql_ddatetime_text(buf, v, ctx, t, &n);
}

bool zql_rbconv::num_nchr(const udbyte *v, sdint4 len, sdint4 type, const zone_info &z, char *dst,
                          slength cap, slength *total) {
  char buf[kTextBuf];
  slength n = 0;
  sdint4 rc;
  if (type == DT_INT)
    rc = value_text<S::int_>(v, (udint4)len, nullptr, z, buf, &n);
  else if (type == DT_DOUBLE)
    rc = value_text<S::dbl>(v, (udint4)len, nullptr, z, buf, &n);
  else if (type == DT_DEC && !z.dec_with_zero)
    rc = value_text<S::dec>(v, (udint4)len, nullptr, z, buf, &n);
  else
    return false;
  if (rc != EC_ZQL_SUCCESS || n >= cap) return false;
  memcpy(dst, buf, (size_t)n);
  dst[n] = 0;
  *total = n;
  return true;
}

// ---- one value ----

extern "C" sdint4 zql_dchr2cnchr(const void *src, udint4 src_len, const dtype *t, void *dst,
                                 slength cap, zone_info *ctx, udint4 *src_used, slength *written,
                                 slength *total) {
  outs o;
  bool count_failed;
  sdint4 rc = server_text(src ? static_cast<const char *>(src) : "", src ? src_len : 0, t,
                          static_cast<char *>(dst), cap, ctx_or_default(ctx), &o, &count_failed);
  return put_outs(rc, o, src_used, written, total);
}

extern "C" sdint4 zql_dbin2cnchr(const void *src, udint4 src_len, const dtype *, void *dst,
                                 slength cap, zone_info *ctx, udint4 *src_used, slength *written,
                                 slength *total) {
  outs o;
  sdint4 rc = bin_text(static_cast<const udbyte *>(src), src ? src_len : 0,
                       static_cast<char *>(dst), cap, ctx_or_default(ctx), &o);
  return put_outs(rc, o, src_used, written, total);
}

// A bfile's stored value is directory:file:id; the text is directory:file.
extern "C" sdint4 zql_dbfile2cnchr(const void *src, udint4 src_len, const dtype *t, void *dst,
                                   slength cap, zone_info *ctx, udint4 *src_used, slength *written,
                                   slength *total) {
  udint4 len = src ? src_len : 0;
  if (src) utl_trunc_bfile_id(static_cast<const char *>(src), &len);
  return zql_dchr2cnchr(src, len, t, dst, cap, ctx, src_used, written, total);
}

#define ZQL_CHAR_CELL(name, s)                                                                    \
  extern "C" sdint4 name(const void *src, udint4 src_len, const dtype *t, void *dst, slength cap, \
                         zone_info *ctx, udint4 *src_used, slength *written, slength *total) {    \
    return cell<s>(src, src_len, t, dst, cap, ctx, src_used, written, total);                     \
  }

#define ZQL_CHAR_CELLS(X)     \
  X(zql_dbit2cnchr, S::bit)   \
  X(zql_dtint2cnchr, S::tint) \
  X(zql_dsint2cnchr, S::sint) \
  X(zql_dint2cnchr, S::int_)  \
  X(zql_dbint2cnchr, S::bint) \
  X(zql_ddec2cnchr, S::dec)   \
  X(zql_dfloat2cnchr, S::flt) \
  X(zql_ddoub2cnchr, S::dbl)  \
  X(zql_ddate2cnchr, S::dt)   \
  X(zql_dtm2cnchr, S::dt)     \
  X(zql_ddt2cnchr, S::dt)     \
  X(zql_dtmtz2cnchr, S::dt)   \
  X(zql_dtstz2cnchr, S::dt)   \
  X(zql_divYM2cnchr, S::ivym) \
  X(zql_divDT2cnchr, S::ivdt) \
  X(zql_drd2cnchr, S::rd)

ZQL_CHAR_CELLS(ZQL_CHAR_CELL)

// ---- n rows ----

#define ZQL_CHAR_ROWS_ARGS                                                                         \
  const bdta3_col *col, udint4 first, udint4 n, const dtype *t, zone_info *ctx, sdint4 *used_lens, \
      slength *written_lens, col_bind_buf *bind, row_err_info *err
#define ZQL_CHAR_ROWS_PASS col, first, n, ctx, used_lens, written_lens, bind, err

extern "C" sdint4 zql_dchr2cnchr_ex(ZQL_CHAR_ROWS_ARGS) {
  return chr_rows(col, first, n, t, ctx, used_lens, written_lens, bind, err);
}

extern "C" sdint4 zql_dint2cnchr_ex(ZQL_CHAR_ROWS_ARGS) {
  sdint4 rc;  // the clean pass (zql_conv_rows.h)
  if (zql_rows::text_clean_rows<sdint4>(col, first, n, ctx_or_default(ctx), used_lens, written_lens,
                                        bind, err, t ? t->len : 4, zql_fast::int_writer<sdint4>{},
                                        &rc))
    return rc;
  return value_rows<sdint4>(ZQL_CHAR_ROWS_PASS, t ? t->len : 4,
                            [](sdint4 v, char *buf, slength *len) {
                              *len = int_text(v, buf);
                              return EC_ZQL_SUCCESS;
                            });
}

extern "C" sdint4 zql_dbint2cnchr_ex(ZQL_CHAR_ROWS_ARGS) {
  sdint4 rc;  // the clean pass (zql_conv_rows.h)
  if (zql_rows::text_clean_rows<sdint8>(col, first, n, ctx_or_default(ctx), used_lens, written_lens,
                                        bind, err, 8, zql_fast::int_writer<sdint8>{}, &rc))
    return rc;
  return value_rows<sdint8>(ZQL_CHAR_ROWS_PASS, 8, [](sdint8 v, char *buf, slength *len) {
    *len = int_text(v, buf);
    return EC_ZQL_SUCCESS;
  });
}

// Batch decimals are always written plainly: the decimal-with-zero switch
// is read by the one-value cell only.
extern "C" sdint4 zql_ddec2cnchr_ex(ZQL_CHAR_ROWS_ARGS) {
  const zone_info &z = ctx_or_default(ctx);
  sdint4 rc;  // the clean pass (zql_conv_rows.h)
  if (zql_rows::text_clean_rows<xdec>(col, first, n, z, used_lens, written_lens, bind, err,
                                      (sdint4)sizeof(xdec),
                                      zql_fast::dec_writer{zql_zone_dchar(&z)}, &rc))
    return rc;
  return value_rows<xdec>(ZQL_CHAR_ROWS_PASS, (sdint4)sizeof(xdec),
                          [&](const xdec &x, char *buf, slength *len) -> sdint4 {
                            if (x.len == 0 || x.len > XDEC_MAX_REC_LEN)
                              return EC_ZQL_CONVERT_FAILURE;
                            return dec_text(x, t, false, z, buf, len);
                          });
}

extern "C" sdint4 zql_dfloat2cnchr_ex(ZQL_CHAR_ROWS_ARGS) {
  const zone_info &z = ctx_or_default(ctx);
  return value_rows<float>(ZQL_CHAR_ROWS_PASS, 4, [&](float v, char *buf, slength *len) {
    *len = zql_float_to_char(z.fnum2char_mode, buf, kTextBuf, zql_zone_dchar(&z), v);
    return EC_ZQL_SUCCESS;
  });
}

extern "C" sdint4 zql_ddoub2cnchr_ex(ZQL_CHAR_ROWS_ARGS) {
  const zone_info &z = ctx_or_default(ctx);
  sdint4 rc;  // the clean pass (zql_conv_rows.h)
  if (zql_rows::text_clean_rows<double>(
          col, first, n, z, used_lens, written_lens, bind, err, 8,
          zql_fast::double_writer{z.fnum2char_mode, zql_zone_dchar(&z)}, &rc))
    return rc;
  return value_rows<double>(ZQL_CHAR_ROWS_PASS, 8, [&](double v, char *buf, slength *len) {
    *len = zql_double_to_char(z.fnum2char_mode, buf, kTextBuf, zql_zone_dchar(&z), v);
    return EC_ZQL_SUCCESS;
  });
}

// A batch interval that is not normalised fails its row (-70013).
extern "C" sdint4 zql_divYM2cnchr_ex(ZQL_CHAR_ROWS_ARGS) {
  udint4 word = t ? (udint4)t->scale : 0;
  const sdint4 kind = t ? (sdint4)IV_WORD_KIND(word) : -1;
  return value_rows<interval_ym>(ZQL_CHAR_ROWS_PASS, KX_INTERVAL_YM_LEN,
                                 [&](const interval_ym &v, char *buf, slength *len) -> sdint4 {
                                   if (!kx_interval_ym_is_valid(&v, kind))
                                     return EC_ZQL_CONVERT_FAILURE;
                                   kx_interval_ym_to_char(&v, buf, word);
                                   *len = (slength)strlen(buf);
                                   return EC_ZQL_SUCCESS;
                                 });
}

extern "C" sdint4 zql_divDT2cnchr_ex(ZQL_CHAR_ROWS_ARGS) {
  udint4 word = t ? (udint4)t->scale : 0;
  const sdint4 kind = t ? (sdint4)IV_WORD_KIND(word) : -1;
  return value_rows<interval_dt>(ZQL_CHAR_ROWS_PASS, KX_INTERVAL_DT_LEN,
                                 [&](const interval_dt &v, char *buf, slength *len) -> sdint4 {
                                   if (!kx_interval_dt_is_valid(&v, kind))
                                     return EC_ZQL_CONVERT_FAILURE;
                                   kx_interval_dt_to_char(&v, buf, word);
                                   *len = (slength)strlen(buf);
                                   return EC_ZQL_SUCCESS;
                                 });
}

// Batch date-times are kxtime values; one outside the calendar fails its
// row (-70013), a failing text ends the call.
extern "C" sdint4 zql_ddate2cnchr_ex(ZQL_CHAR_ROWS_ARGS) {
  const zone_info &z = ctx_or_default(ctx);
  const int zoned = zql_conv_dt_zoned(t ? t->type : -1);
  return text_rows(
      col, first, n, used_lens, written_lens, bind, err,
      [&](const void *vals, udint4 row, char *dst, slength cap, outs *o, bool *end) -> sdint4 {
        const kxtime &v = values<kxtime>(vals, row);
        if (!kxtime_value_is_valid(&v, zoned)) return EC_ZQL_CONVERT_FAILURE;
        char buf[kTextBuf];
        slength len = 0;
        sdint4 rc = zql_ddatetime_text(buf, v, &z, t, &len);
        if (rc != EC_ZQL_SUCCESS) {
          *end = true;
          return rc;
        }
        return deliver(buf, len, dst, cap, z, (udint4)sizeof(kxtime), o);
      });
}

extern "C" sdint4 zql_drd2cnchr_ex(ZQL_CHAR_ROWS_ARGS) {
  const zone_info &z = ctx_or_default(ctx);
  if (bind && bind->base && utf16_out(z) && bind->elem_len <= 37 && !truncates(z))
    return EC_ZQL_BUF_NOT_ENOUGH;
  return text_rows(
      col, first, n, used_lens, written_lens, bind, err,
      [&](const void *vals, udint4 row, char *dst, slength cap, outs *o, bool *) -> sdint4 {
        char buf[KXRD_TEXT_LEN + 1];
        if (kxrd_base64_from_kxrd(&values<kxrd>(vals, row), buf, KXRD_TEXT_LEN) < 0)
          return EC_ZQL_CONVERT_FAILURE;
        if (dst != nullptr && !rowid_room(cap, z)) return EC_ZQL_BUF_NOT_ENOUGH;
        return deliver(buf, KXRD_TEXT_LEN, dst, cap, z, (udint4)sizeof(kxrd), o);
      });
}

extern "C" sdint4 zql_dbin2cnchr_ex(ZQL_CHAR_ROWS_ARGS) {
  const zone_info &z = ctx_or_default(ctx);
  return text_rows(
      col, first, n, used_lens, written_lens, bind, err,
      [&](const void *vals, udint4 row, char *dst, slength cap, outs *o, bool *) -> sdint4 {
        const colstr &v = values<colstr>(vals, row);
        if (v.data == nullptr && v.len > 0) return EC_ZQL_CONVERT_FAILURE;
        sdint4 rc = bin_text(v.data, v.len, dst, cap, z, o);
        o->total = (slength)v.len * (utf16_out(z) ? 4 : 2);
        o->used = v.len + v.n_blanks;
        return rc;
      });
}

extern "C" sdint4 zql_dbfile2cnchr_ex(ZQL_CHAR_ROWS_ARGS) {
  return text_rows(
      col, first, n, used_lens, written_lens, bind, err,
      [&](const void *vals, udint4 row, char *dst, slength cap, outs *o, bool *) -> sdint4 {
        const colstr &v = values<colstr>(vals, row);
        if (v.data == nullptr && v.len > 0) return EC_ZQL_CONVERT_FAILURE;
        sdint4 rc =
            zql_dbfile2cnchr(v.data, v.len, t, dst, cap, ctx, &o->used, &o->written, &o->total);
        o->used += v.n_blanks;
        return rc;
      });
}

#define ZQL_CHAR_DEF(name, s) ZQL_CONV_CELL(ZQL_CONV_D2C, name),
const zql_conv_cell_def zql_conv_d2c_char_cells[] = {
    ZQL_CHAR_CELLS(ZQL_CHAR_DEF)                    // numbers, date-times, intervals, rowids
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_dchr2cnchr),    // CHAR, VARCHAR, TEXT
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_dbin2cnchr),    // BINARY, VARBINARY, BLOB
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_dbfile2cnchr),  // BFILE, by the dispatcher
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_dchr2cnchr_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_dint2cnchr_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_dbint2cnchr_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_ddec2cnchr_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_dfloat2cnchr_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_ddoub2cnchr_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_ddate2cnchr_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_dbin2cnchr_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_drd2cnchr_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_divYM2cnchr_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_divDT2cnchr_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_dbfile2cnchr_ex),
};
const sdint4 zql_conv_d2c_char_n_cells =
    sizeof zql_conv_d2c_char_cells / sizeof zql_conv_d2c_char_cells[0];

int zql_conv_dt_zoned(sdint4 type) {
  return type == DT_TIME_TZ || type == DT_DATETIME_TZ || type == DT_DATETIME2_TZ;
}

sdint4 zql_conv_dt_rec_len(sdint4 type) {
  switch (type) {
    case DT_DATE:
      return KX_DATE_LEN;
    case DT_TIME:
      return KX_TIME_LEN;
    case DT_DATETIME:
      return KXDT_LEN;
    case DT_DATETIME2:
      return KXDT2_LEN;
    case DT_TIME_TZ:
      return KX_TIME_TZ_LEN;
    case DT_DATETIME_TZ:
      return KXDT_TZ_LEN;
    case DT_DATETIME2_TZ:
      return KXDT2_TZ_LEN;
    default:
      return -1;
  }
}
