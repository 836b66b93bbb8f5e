// Application values into DEC: text, the C integers, BIT, FLOAT, DOUBLE,
// the NUMERIC structure (also as 19 BINARY bytes) and the one-field C
// intervals, fitted to the column's precision and scale and written in the
// stored decimal form.
//
// The column's precision and scale reach the decimal builders as their low
// bytes; a column without a precision takes scale 0 when its scale word is
// the binary-precision mark 129. Text refusals are -70011, builder refusals
// -70013; a NaN is refused (-70013) rather than stored as 0. Nothing is
// written past dst_cap (-70018).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "calc/calc_var.h"
#include "calc/xdec.h"
#include "calc/xdec_inl.h"
#include "zql/src/conv/zql_conv_c2d_text.h"
#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/conv/zql_conv_dec.h"
#include "zql/src/types/zql_numtxt.h"

namespace {

enum class S { chr, ss, us, sl, ul, st, ut, sb, ub, bit, flt, dbl, num, bin, iv };

template <typename V>
V load(const void *src) {
  V v;
  memcpy(&v, src, sizeof v);
  return v;
}

// Text read with a decimal character and fitted; any refusal is `fail`.
sdint4 from_text(const char *text, sdint4 n, sdint4 p, sdint4 s, char dchar, xdec *x, sdint4 fail) {
  sdint4 rc = xdec_from_char_with_len_prec(nullptr, text, n, p, s, dchar, x);
  return rc != 0 ? fail : 0;
}

sdint4 from_numeric(void *src, sdint4 p, sdint4 s, xdec *x) {
  char text[ZQL_NUMERIC_TEXT_MAX];
  sdint4 rc = zql_c2d_numeric_text(src, text, sizeof text);
  if (rc < 0) return rc;
  return from_text(text, (sdint4)strlen(text), p, s, '.', x, EC_ZQL_CONVERT_FAILURE);
}

sdint4 from_int(sdint8 v, sdint4 p, sdint4 s, xdec *x) {
  return xdec_from_int64_with_len_prec(v, p, s, x) < 0 ? EC_ZQL_CONVERT_FAILURE : 0;
}

template <S k>
sdint4 build(const void *src, slength src_len, sdint4 p, sdint4 s, const zone_info *ctx, xdec *x,
             slength *chars) {
  if constexpr (k == S::chr) {
    char buf[ZQL_C2D_TEXT_MAX + 1];
    const char *text;
    sdint4 n;
    sdint4 rc = zql_c2d_prepare_text(src, src_len, ctx, buf, &text, &n, chars);
    if (rc < 0) return rc;
    // An all-blank text is refused like any other that does not read.
    rc = xdec_from_char_with_len_prec2(nullptr, text, n, p, s, zql_zone_dchar(ctx), x);
    return rc != 0 ? EC_ZQL_INVALID_CONVERT_STR : 0;
  } else if constexpr (k == S::ub) {
    udint8 u = load<udint8>(src);
    if (u < (udint8(1) << 63)) return from_int((sdint8)u, p, s, x);
    char text[24];
    int n = snprintf(text, sizeof text, "%llu", (unsigned long long)u);
    return from_text(text, n, p, s, '.', x, EC_ZQL_CONVERT_FAILURE);
  } else if constexpr (k == S::bit) {
    return from_int(src_len != 0 && load<udbyte>(src) != 0, p, s, x);
  } else if constexpr (k == S::flt) {
    // The decimal builders take a NaN as 0; a decimal column refuses it.
    if (std::isnan(load<float>(src))) return EC_ZQL_CONVERT_FAILURE;
    return xdec_from_float_with_len_prec(nullptr, p, s, x, load<float>(src)) < 0
               ? EC_ZQL_CONVERT_FAILURE
               : 0;
  } else if constexpr (k == S::dbl) {
    if (std::isnan(load<double>(src))) return EC_ZQL_CONVERT_FAILURE;
    return xdec_from_double_with_len_prec(nullptr, p, s, x, load<double>(src)) < 0
               ? EC_ZQL_CONVERT_FAILURE
               : 0;
  } else if constexpr (k == S::num || k == S::bin) {
    if (k == S::bin && src_len != (slength)sizeof(raza_numeric_struct))
      return EC_ZQL_DATA_OUT_OF_RANGE;
    return from_numeric(const_cast<void *>(src), p, s, x);
  } else {
    sdint8 v = k == S::ss   ? load<sdint2>(src)
               : k == S::us ? load<udint2>(src)
               : k == S::sl ? load<sdint4>(src)
               : k == S::ul ? load<udint4>(src)
               : k == S::st ? load<sdbyte>(src)
               : k == S::ut ? load<udbyte>(src)
                            : load<sdint8>(src);
    return from_int(v, p, s, x);
  }
}

// The one-field intervals: the magnitude of the field the C type names,
// negated when the sign member is 1.
sdint8 iv_value(const void *src, int field) {
  raza_interval_struct iv = load<raza_interval_struct>(src);
  const udint4 m[6] = {iv.intval.year_month.year,   iv.intval.year_month.month,
                       iv.intval.day_second.day,    iv.intval.day_second.hour,
                       iv.intval.day_second.minute, iv.intval.day_second.second};
  return iv.interval_sign == 1 ? -(sdint8)m[field] : (sdint8)m[field];
}

sdint4 store(const xdec &x, slength src_len, slength chars, void *dst, ulength dst_cap,
             slength *written, slength *src_chars, slength *src_bytes) {
  udbyte rec[XDEC_MAX_REC_LEN + 3];
  udint2 n = 0;
  if (xdec_write_to_rec(nullptr, &x, rec, &n) < 0 || n > XDEC_MAX_REC_LEN)
    return EC_ZQL_CONVERT_FAILURE;
  if (dst == nullptr || dst_cap < n) return EC_ZQL_BUF_NOT_ENOUGH;
  memcpy(dst, rec, n);
  if (written) *written = n;
  if (src_chars) *src_chars = chars;
  if (src_bytes) *src_bytes = src_len;
  return EC_ZQL_SUCCESS;
}

template <S k>
sdint4 cell(const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *t,
            zone_info *ctx, slength *written, slength *src_chars, slength *src_bytes) {
  if (src == nullptr) return k == S::chr ? EC_ZQL_INVALID_CONVERT_STR : EC_ZQL_INVALID_DATA_BUF;
  sdint4 p, s;
  zql_conv::dec_prec_scale(t, &p, &s);
  if constexpr (k == S::dbl) {
    // The common column shapes straight from one product; the rest (and
    // any value too near a rounding boundary) through the decimal.
    udbyte rec[16];
    const int n = zql_conv::dec_rec_of_double(load<double>(src), p, s,
                                              calc_var_get_double_to_dec_mask(nullptr), rec);
    if (n > 0 && dst != nullptr && (ulength)n <= dst_cap) {
      xdec_inl::copy_form(static_cast<udbyte *>(dst), rec, (udint4)n);
      if (written) *written = n;
      if (src_chars) *src_chars = src_len;
      if (src_bytes) *src_bytes = src_len;
      return EC_ZQL_SUCCESS;
    }
  }
  xdec x;
  slength chars = src_len;
  sdint4 rc = build<k>(src, src_len, p, s, ctx, &x, &chars);
  if (rc < 0) return rc;
  return store(x, src_len, chars, dst, dst_cap, written, src_chars, src_bytes);
}

template <int field>
sdint4 iv_cell(const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *t,
               zone_info *, slength *written, slength *src_chars, slength *src_bytes) {
  if (src == nullptr) return EC_ZQL_INVALID_DATA_BUF;
  sdint4 p, s;
  zql_conv::dec_prec_scale(t, &p, &s);
  xdec x;
  sdint4 rc = from_int(iv_value(src, field), p, s, &x);
  if (rc < 0) return rc;
  return store(x, src_len, src_len, dst, dst_cap, written, src_chars, src_bytes);
}

}  // namespace

#define ZQL_C2DD_SIG                                                                             \
  (const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *t, zone_info *ctx, \
   slength *written, slength *src_chars, slength *src_bytes)
#define ZQL_C2DD_ARGS src, src_len, dst, dst_cap, t, ctx, written, src_chars, src_bytes
#define ZQL_C2DD_CELL(name, k) \
  extern "C" sdint4 name ZQL_C2DD_SIG { return cell<k>(ZQL_C2DD_ARGS); }
#define ZQL_C2DD_IV(name, f) \
  extern "C" sdint4 name ZQL_C2DD_SIG { return iv_cell<f>(ZQL_C2DD_ARGS); }

#define ZQL_C2DD_CELLS(X, Y) \
  X(zql_cchr2ddec, S::chr)   \
  X(zql_csshort2ddec, S::ss) \
  X(zql_cushort2ddec, S::us) \
  X(zql_cslong2ddec, S::sl)  \
  X(zql_culong2ddec, S::ul)  \
  X(zql_cstint2ddec, S::st)  \
  X(zql_cutint2ddec, S::ut)  \
  X(zql_csbint2ddec, S::sb)  \
  X(zql_cubint2ddec, S::ub)  \
  X(zql_cbit2ddec, S::bit)   \
  X(zql_cfloat2ddec, S::flt) \
  X(zql_cdoub2ddec, S::dbl)  \
  X(zql_cnum2ddec, S::num)   \
  X(zql_cbin2ddec, S::bin)   \
  Y(zql_civY2ddec, 0)        \
  Y(zql_civM2ddec, 1)        \
  Y(zql_civD2ddec, 2)        \
  Y(zql_civH2ddec, 3)        \
  Y(zql_civMI2ddec, 4)       \
  Y(zql_civS2ddec, 5)

ZQL_C2DD_CELLS(ZQL_C2DD_CELL, ZQL_C2DD_IV)

#define ZQL_C2DD_DEF(name, k) ZQL_CONV_CELL(ZQL_CONV_C2D, name),
const zql_conv_cell_def zql_conv_c2d_dec_cells[] = {ZQL_C2DD_CELLS(ZQL_C2DD_DEF, ZQL_C2DD_DEF)};
const sdint4 zql_conv_c2d_dec_n_cells =
    sizeof zql_conv_c2d_dec_cells / sizeof zql_conv_c2d_dec_cells[0];
