// Application values into CHAR, VARCHAR and TEXT columns: text with the
// code-page conversion the connection needs, and every other C value
// written as text first.
//
// CHAR and VARCHAR hold exactly what is stored: a value longer than the
// column is accepted only when the excess is blanks and the space
// truncation switch is on; CHAR pads with blanks to its length. TEXT is
// filled piece by piece: a full destination is 70002 and the caller sends
// the rest. A column without a length (L = 0) takes up to 32,767 bytes
// rather than none. Nothing is written past dst_cap: a CHAR whose length
// exceeds it, or a value text that does not fit, is -70018.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "calc/dfm_read.h"
#include "pub/mbs/kx_cvt.h"
#include "pub/utl_str.h"
#include "zql/src/conv/zql_conv_c2d_text.h"
#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/types/zql_dtfmt.h"
#include "zql/src/types/zql_numtxt.h"
#include "zql/src/types/zql_util.h"
#include "zql/src/zql_handles.h"

namespace {

enum class K { chr, vchr, text };

constexpr slength kNoLenMax = 32767;  // a column without a length
// Text of a C value: numbers, and date-times by a connection format, whose
// longest text (a format of 75 characters) is far below this.
constexpr slength kValTextMax = 4096;

// The longest value a column takes before its excess is looked at.
slength col_max(slength L) { return L != 0 ? L : kNoLenMax; }

zone_info none_ctx() {
  zone_info z;
  zql_init_zone_info(&z, nullptr);
  return z;
}

sdint4 server_code(const zone_info *z) {
  return z->cnvt && z->cnvt->server_code > 0 ? z->cnvt->server_code : z->local_code;
}
sdint4 c2s_mode(const zone_info *z) { return z->cnvt ? z->cnvt->c2s_mode : ZQL_CNVT_NONE; }

// The length rule of CHAR and VARCHAR on the n bytes now at dst: too long
// is accepted only with blanks beyond the column and the switch on.
sdint4 fit_len(K k, char *dst, slength n, slength L, const zone_info *z, slength *out) {
  if (zql_should_validate_chr_val(n, L) || (k == K::vchr && n > col_max(L))) {
    if (!z->space_trunc || !zql_str_excess_chr_is_space(dst, n, L)) return EC_ZQL_STR_TRUNC_ERROR;
    n = col_max(L);
  }
  if (k == K::chr && L != 0) {
    zql_fill_space(dst, n, L);
    n = L;
  }
  *out = n;
  return EC_ZQL_SUCCESS;
}

// UTF-16 application text straight into the server code page.
sdint4 utf16_cell(K k, const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *t,
                  const zone_info *z, slength *written, slength *src_chars, slength *src_bytes) {
  slength L = t->len;
  if (k == K::chr && (ulength)L > dst_cap) return EC_ZQL_BUF_NOT_ENOUGH;
  slength chars = 0, used = 0, n = 0;
  sdint4 rc = kx_Utf16ToLocal(static_cast<const char *>(src), src_len, server_code(z),
                              static_cast<char *>(dst), (slength)dst_cap, &chars, &used, &n);
  if (rc < 0) return EC_ZQL_CONVERT_FAILURE;
  if (rc == MBS_DST_FULL) return EC_ZQL_STR_TRUNC_ERROR;
  rc = fit_len(k, static_cast<char *>(dst), n, L, z, &n);
  if (rc < 0) return rc;
  if (written) *written = n;
  if (src_chars) *src_chars = chars;
  if (src_bytes) *src_bytes = src_len;
  return EC_ZQL_SUCCESS;
}

// Converts or copies text into dst by the connection's mode; n: bytes
// written. A full destination is reported as 101.
sdint4 move_text(const char *src, slength len, char *dst, slength cap, const zone_info *z,
                 bool lenient, slength *n, slength *chars, slength *used) {
  *chars = 0, *used = 0, *n = 0;
  switch (c2s_mode(z)) {
    case ZQL_CNVT_FROM_UTF8:
      return kx_UtfToLocal_ex(src, len, server_code(z), dst, cap, chars, used, n);
    case ZQL_CNVT_TO_UTF8:
      return kx_LocalToUtf_ex(src, len, z->local_code, dst, cap, chars, used, n);
    case ZQL_CNVT_GBK_TO_GB18030:
      return lenient ? kx_GbkToGb18030_ex(src, len, dst, cap, chars, used, n)
                     : kx_GbkToGb18030(src, len, dst, cap, chars, used, n);
    default:
      break;
  }
  slength take = len;
  if (z->chr_trunc) {
    // Only whole characters: a cut last character is left out.
    slength ch = 0;
    zql_cacl_chars(src, len, z->local_code, &ch, &take);
  }
  if (take > cap) return MBS_DST_FULL;
  if (take > 0) memcpy(dst, src, (size_t)take);
  *n = take;
  *used = take;
  *chars = take;
  return 0;
}

sdint4 text_cell(K k, const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *t,
                 zone_info *ctx, slength *written, slength *src_chars, slength *src_bytes) {
  zone_info def = none_ctx();
  const zone_info *z = ctx ? ctx : &def;
  if (t == nullptr) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  if (src == nullptr && src_len > 0) return EC_ZQL_INVALID_DATA_BUF;
  if (dst == nullptr && dst_cap > 0) return EC_ZQL_INVALID_DATA_BUF;
  if (z->local_code == PG_UTF16)
    return utf16_cell(k == K::chr ? K::chr : K::vchr, src, src_len, dst, dst_cap, t, z, written,
                      src_chars, src_bytes);
  const char *s = static_cast<const char *>(src);
  char *d = static_cast<char *>(dst);
  slength cap = dst_cap > (ulength)INT64_MAX ? INT64_MAX : (slength)dst_cap;
  slength n, chars, used;
  if (k == K::text) {
    bool conv = c2s_mode(z) != ZQL_CNVT_NONE;
    if (!conv) {
      slength ch = 0, whole = 0;
      zql_cacl_chars(s, src_len, z->local_code, &ch, &whole);
      if (whole > cap) {
        // One piece of the value; the rest follows in the next.
        if (cap > 0) memcpy(d, s, (size_t)cap);
        if (written) *written = cap;
        if (src_chars) *src_chars = cap;
        if (src_bytes) *src_bytes = cap;
        return EC_ZQL_BUF_NOT_ENOUGH_WARN;
      }
      if (whole > 0) memcpy(d, s, (size_t)whole);
      if (written) *written = whole;
      if (src_chars) *src_chars = src_len;
      if (src_bytes) *src_bytes = src_len;
      return EC_ZQL_SUCCESS;
    }
    sdint4 rc = move_text(s, src_len, d, cap, z, true, &n, &chars, &used);
    if (written) *written = n;
    if (rc == MBS_DST_FULL) {
      if (src_chars) *src_chars = chars;
      if (src_bytes) *src_bytes = used;
      return EC_ZQL_BUF_NOT_ENOUGH_WARN;
    }
    if (src_chars) *src_chars = src_len;
    if (src_bytes) *src_bytes = src_len;
    return EC_ZQL_SUCCESS;
  }
  slength L = t->len;
  if (k == K::chr && L > cap) return EC_ZQL_BUF_NOT_ENOUGH;
  sdint4 rc = move_text(s, src_len, d, cap, z, z->chr_trunc != 0, &n, &chars, &used);
  if (rc == MBS_DST_FULL || n > cap) return EC_ZQL_STR_TRUNC_ERROR;
  rc = fit_len(k, d, n, L, z, &n);
  if (rc < 0) return rc;
  if (written) *written = n;
  if (src_chars) *src_chars = src_len;
  if (src_bytes) *src_bytes = src_len;
  return EC_ZQL_SUCCESS;
}

// ---- other C values as text ----

// The text of a value into its column: CHAR tests the column's length and
// pads, VARCHAR tests it, TEXT takes any length.
sdint4 put_text(K k, const char *text, slength n, void *dst, ulength dst_cap, slength L,
                slength *written) {
  slength out = n;
  if (k == K::chr) {
    if (L != 0 && n > L) return EC_ZQL_STR_TRUNC_ERROR;
    if (L != 0) out = L;
  } else if (k == K::vchr) {
    if (n > col_max(L)) return EC_ZQL_STR_TRUNC_ERROR;
  }
  if (dst == nullptr || (ulength)out > dst_cap) return EC_ZQL_BUF_NOT_ENOUGH;
  char *d = static_cast<char *>(dst);
  if (n > 0) memcpy(d, text, (size_t)n);
  if (out > n) zql_fill_space(d, n, out);
  if (written) *written = out;
  return EC_ZQL_SUCCESS;
}

enum class V { bit, ss, us, sl, ul, st, ut, sb, ub, flt, dbl, bin, date, tm, tmsp, num, iv };

template <typename X>
X load(const void *src) {
  X v;
  memcpy(&v, src, sizeof v);
  return v;
}

// A small integer by the integer writer, whose limit is the column's length
// (11, the longest 32-bit text, for a column without one).
sdint4 small_int_text(K k, sdint8 v, slength L, char *buf, slength *n) {
  if (k == K::text) {
    *n = snprintf(buf, kValTextMax, "%lld", (long long)v);
    return 0;
  }
  udint4 len = 0;
  udint4 limit = L != 0 && L < 11 ? (udint4)L : 11;
  if (str_from_int((sdint4)v, limit, buf, &len) != 0) return EC_ZQL_STR_TRUNC_ERROR;
  *n = len;
  return 0;
}

template <V v>
sdint4 value_text(K k, const void *src, slength src_len, slength L, const zone_info *z, char *buf,
                  slength *n) {
  if constexpr (v == V::bit) {
    buf[0] = src_len != 0 && load<udbyte>(src) != 0 ? '1' : '0';
    *n = 1;
    return 0;
  } else if constexpr (v == V::ss || v == V::us || v == V::sl || v == V::st || v == V::ut) {
    sdint8 x = v == V::ss   ? load<sdint2>(src)
               : v == V::us ? load<udint2>(src)
               : v == V::sl ? load<sdint4>(src)
               : v == V::st ? load<sdbyte>(src)
                            : load<udbyte>(src);
    return small_int_text(k, x, L, buf, n);
  } else if constexpr (v == V::ul) {
    udint4 x = load<udint4>(src);
    if (x < 2147483648u) return small_int_text(k, x, L, buf, n);
    *n = snprintf(buf, kValTextMax, "%lu", (unsigned long)x);
    return 0;
  } else if constexpr (v == V::sb) {
    *n = snprintf(buf, kValTextMax, "%lld", (long long)load<sdint8>(src));
    return 0;
  } else if constexpr (v == V::ub) {
    *n = snprintf(buf, kValTextMax, "%llu", (unsigned long long)load<udint8>(src));
    return 0;
  } else if constexpr (v == V::flt) {
    *n =
        zql_float_to_char(z->fnum2char_mode, buf, kValTextMax, zql_zone_dchar(z), load<float>(src));
    return 0;
  } else if constexpr (v == V::dbl) {
    *n = zql_double_to_char(z->fnum2char_mode, buf, kValTextMax, zql_zone_dchar(z),
                            load<double>(src));
    return 0;
  } else if constexpr (v == V::date || v == V::tm || v == V::tmsp) {
    // A compiled format of the connection writes the text; the structure
    // is checked first either way.
    sdint4 slot = v == V::date ? ZQL_FMT_DATE : v == V::tm ? ZQL_FMT_TIME : ZQL_FMT_TIMESTAMP;
    dfm local;  // this call's copy, when it needs one
    const dfm *f = zql_zone_dfm(z, slot, -1, &local);
    const zql_dt_fmt_ref ref{f, zql_dfm_format};
    const zql_dt_fmt_ref *r = f ? &ref : nullptr;
    sdint4 rc =
        v == V::date
            ? zql_cdate_to_char(static_cast<const raza_date_struct *>(src), r, buf, kValTextMax)
        : v == V::tm
            ? zql_ctime_to_char(static_cast<const raza_time_struct *>(src), r, buf, kValTextMax)
            : zql_ctimestamp_to_char(static_cast<const raza_timestamp_struct *>(src), r, buf,
                                     kValTextMax);
    if (rc < 0) return rc;
    *n = (slength)strlen(buf);
    return 0;
  } else if constexpr (v == V::num) {
    sdint4 rc = zql_c2d_numeric_text(const_cast<void *>(src), buf, kValTextMax);
    if (rc < 0 || (k != K::text && rc != EC_ZQL_SUCCESS)) return rc;
    *n = (slength)strlen(buf);
    return 0;
  } else {  // intervals
    raza_interval_struct iv = load<raza_interval_struct>(src);
    sdint4 rc = zql_cinterval_to_char(&iv, buf, kValTextMax);
    if (rc < 0 || (k != K::text && rc != EC_ZQL_SUCCESS)) return rc;
    *n = (slength)strlen(buf);
    return 0;
  }
}

// BINARY: hex digits when the compatible-mode attribute asks for them
// (CHAR and VARCHAR), else the bytes as far as they form whole characters
// of the server code page.
sdint4 bin_cell(K k, const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *t,
                const zone_info *z, slength *written) {
  const udbyte *b = static_cast<const udbyte *>(src);
  if (k != K::text && z->compat_attr == 1) {
    slength n = src_len > 0 ? 2 * src_len : 0;
    slength out = k == K::chr && t->len != 0 ? t->len : n;
    if (k == K::chr ? (t->len != 0 && n > t->len) : n > col_max(t->len))
      return EC_ZQL_STR_TRUNC_ERROR;
    if (dst == nullptr || (ulength)out > dst_cap) return EC_ZQL_BUF_NOT_ENOUGH;
    char *d = static_cast<char *>(dst);
    static const char kHex[] = "0123456789ABCDEF";
    for (slength i = 0; i < src_len; ++i) {
      d[2 * i] = kHex[b[i] >> 4];
      d[2 * i + 1] = kHex[b[i] & 15];
    }
    if (out > n) zql_fill_space(d, n, out);
    if (written) *written = out;
    return EC_ZQL_SUCCESS;
  }
  slength ch = 0, whole = 0;
  zql_cacl_chars(reinterpret_cast<const char *>(b), src_len, server_code(z), &ch, &whole);
  return put_text(k, reinterpret_cast<const char *>(b), whole, dst, dst_cap, t->len, written);
}

template <V v>
sdint4 val_cell(K k, const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *t,
                zone_info *ctx, slength *written, slength *src_chars, slength *src_bytes) {
  zone_info def = none_ctx();
  const zone_info *z = ctx ? ctx : &def;
  if (t == nullptr) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  if (src == nullptr) return EC_ZQL_INVALID_DATA_BUF;
  sdint4 rc;
  if constexpr (v == V::bin) {
    rc = bin_cell(k, src, src_len, dst, dst_cap, t, z, written);
  } else {
    char buf[kValTextMax];
    slength n = 0;
    rc = value_text<v>(k, src, src_len, t->len, z, buf, &n);
    if (rc < 0) return rc;
    if (v == V::bit && k != K::chr) {
      // One byte, without a length test.
      if (dst == nullptr || dst_cap < 1) return EC_ZQL_BUF_NOT_ENOUGH;
      *static_cast<char *>(dst) = buf[0];
      if (written) *written = 1;
      rc = EC_ZQL_SUCCESS;
    } else {
      rc = put_text(k, buf, n, dst, dst_cap, t->len, written);
    }
  }
  if (rc < 0) return rc;
  if (src_chars) *src_chars = src_len;
  if (src_bytes) *src_bytes = src_len;
  return rc;
}

}  // namespace

// ---- the length rules and the escape forms ----

extern "C" {

sdint4 zql_should_validate_chr_val(slength len, slength L) {
  return L != 0 ? len > L : len >= kNoLenMax + 1;
}

sdint4 zql_str_excess_chr_is_space(const char *buf, slength len, slength L) {
  slength from = col_max(L);
  for (slength i = from; i < len; ++i)
    if (buf[i] != ' ') return 0;
  return 1;
}

void zql_str_copy_escape(const char *src, slength len, char *dst, slength *out_len) {
  while (len > 0 && src[len - 1] == 0) --len;
  slength n = 0;
  if (len >= 2 && src[0] == '{' && src[len - 1] == '}') {
    // The keyword: up to 5 characters up to the first blank.
    slength k = 1;
    while (k < len - 1 && k <= 5 && src[k] != ' ') ++k;
    slength kw = k - 1;
    const char *word = nullptr;
    if (src[k] == ' ' || k == len - 1) {
      if (kw == 1 && (src[1] == 'd' || src[1] == 'D'))
        word = "date";
      else if (kw == 1 && (src[1] == 't' || src[1] == 'T'))
        word = "time";
      else if (kw == 2 && strncasecmp(src + 1, "ts", 2) == 0)
        word = "timestamp";
    }
    if (word != nullptr) {
      size_t wl = strlen(word);
      memcpy(dst, word, wl);
      n = (slength)wl;
      slength from = 1 + kw;  // the blank after the keyword stays
      memcpy(dst + n, src + from, (size_t)(len - 1 - from));
      n += len - 1 - from;
      dst[n] = 0;
      *out_len = n;
      return;
    }
  }
  if (len > 0) memcpy(dst, src, (size_t)len);
  dst[len] = 0;
  *out_len = len;
}

}  // extern "C"

// ---- the cells, by name ----

#define ZQL_CHR_SIG                                                                              \
  (const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *t, zone_info *ctx, \
   slength *written, slength *src_chars, slength *src_bytes)
#define ZQL_CHR_ARGS src, src_len, dst, dst_cap, t, ctx, written, src_chars, src_bytes

#define ZQL_CHR_TEXT(name, k) \
  extern "C" sdint4 name ZQL_CHR_SIG { return text_cell(k, ZQL_CHR_ARGS); }
#define ZQL_CHR_UTF16(name, k)                                                                \
  extern "C" sdint4 name ZQL_CHR_SIG {                                                        \
    zone_info def = none_ctx();                                                               \
    if (t == nullptr) return EC_ZQL_TYPE_NOT_CONVERTIBLE;                                     \
    if (src == nullptr && src_len > 0) return EC_ZQL_INVALID_DATA_BUF;                        \
    return utf16_cell(k, src, src_len, dst, dst_cap, t, ctx ? ctx : &def, written, src_chars, \
                      src_bytes);                                                             \
  }
#define ZQL_CHR_VAL(name, k, v) \
  extern "C" sdint4 name ZQL_CHR_SIG { return val_cell<v>(k, ZQL_CHR_ARGS); }

#define ZQL_CHR_VAL3(X, w, v)     \
  X(zql_c##w##2dchr, K::chr, v)   \
  X(zql_c##w##2dvchr, K::vchr, v) \
  X(zql_c##w##2dtext, K::text, v)

#define ZQL_CHR_VAL_CELLS(X)           \
  ZQL_CHR_VAL3(X, bit, V::bit)         \
  ZQL_CHR_VAL3(X, sshort, V::ss)       \
  X(zql_cushort2dchr, K::chr, V::us)   \
  X(zql_cushort2dvchr, K::vchr, V::us) \
  X(zql_cushott2dtext, K::text, V::us) \
  ZQL_CHR_VAL3(X, slong, V::sl)        \
  ZQL_CHR_VAL3(X, ulong, V::ul)        \
  ZQL_CHR_VAL3(X, stint, V::st)        \
  ZQL_CHR_VAL3(X, utint, V::ut)        \
  ZQL_CHR_VAL3(X, sbint, V::sb)        \
  ZQL_CHR_VAL3(X, ubint, V::ub)        \
  ZQL_CHR_VAL3(X, float, V::flt)       \
  ZQL_CHR_VAL3(X, doub, V::dbl)        \
  ZQL_CHR_VAL3(X, bin, V::bin)         \
  ZQL_CHR_VAL3(X, date, V::date)       \
  ZQL_CHR_VAL3(X, tm, V::tm)           \
  ZQL_CHR_VAL3(X, tmsp, V::tmsp)       \
  ZQL_CHR_VAL3(X, num, V::num)         \
  ZQL_CHR_VAL3(X, interval, V::iv)

ZQL_CHR_TEXT(zql_cchr2dchr, K::chr)
ZQL_CHR_TEXT(zql_cchr2dvchr, K::vchr)
ZQL_CHR_TEXT(zql_cchr2dtext, K::text)
ZQL_CHR_UTF16(zql_utf16todchr, K::chr)
ZQL_CHR_UTF16(zql_utf16todvchr, K::vchr)
ZQL_CHR_VAL_CELLS(ZQL_CHR_VAL)

#define ZQL_CHR_DEF2(name, k) ZQL_CONV_CELL(ZQL_CONV_C2D, name),
#define ZQL_CHR_DEF3(name, k, v) ZQL_CONV_CELL(ZQL_CONV_C2D, name),
const zql_conv_cell_def zql_conv_c2d_char_cells[] = {
    ZQL_CHR_DEF2(zql_cchr2dchr, 0) ZQL_CHR_DEF2(zql_cchr2dvchr, 0) ZQL_CHR_DEF2(zql_cchr2dtext, 0)
        ZQL_CHR_DEF2(zql_utf16todchr, 0) ZQL_CHR_DEF2(zql_utf16todvchr, 0)
            ZQL_CHR_VAL_CELLS(ZQL_CHR_DEF3)};
const sdint4 zql_conv_c2d_char_n_cells =
    sizeof zql_conv_c2d_char_cells / sizeof zql_conv_c2d_char_cells[0];
