// Application numbers into database BIT, TINYINT, SMALLINT, INT, BIGINT,
// FLOAT, DOUBLE and BOOLEAN: the C integers, FLOAT, DOUBLE, BIT, BINARY and
// the one-field C intervals, and application text and the NUMERIC structure.
//
// The binary sources follow one rule set: an integer must lie in the
// target's range (an unsigned source meets only the upper bound), floating
// point is tested before it is truncated (127.5 is refused for TINYINT) and
// answers 70005 when a fraction was dropped, BOOLEAN takes only 0 and 1 of
// the source read as unsigned, BINARY must have the target's size exactly.
// Text goes through the integer and double readers with the context's
// decimal character; a NUMERIC is written as decimal text first and read
// back, each target by its own rule (see the comments of num_to()).
//
// What every cell adds: a NaN never becomes an integer (-70012); nothing is
// written past dst_cap (-70018 when it is below the target's size); a null
// source the C type needs is -70001.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "calc/dbl_text.h"
#include "calc/xdec.h"
#include "pub/mbs/kx_cvt.h"
#include "zql/src/conv/zql_conv_c2d_text.h"
#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/types/zql_numtxt.h"
#include "zql/src/zql_handles.h"

namespace {

// C sources and database targets of the family.
enum class S { ss, us, sl, ul, flt, dbl, bit, st, ut, sb, ub, bin, ivY, ivM, ivD, ivH, ivMI, ivS };
enum class T { bit, tint, sint, int_, int64, flt, dbl, boolean };

constexpr int tsize(T t) {
  switch (t) {
    case T::bit:
    case T::tint:
    case T::boolean:
      return 1;
    case T::sint:
      return 2;
    case T::int_:
    case T::flt:
      return 4;
    default:
      return 8;
  }
}

constexpr bool is_iv(S s) {
  return s == S::ivY || s == S::ivM || s == S::ivD || s == S::ivH || s == S::ivMI || s == S::ivS;
}

// The closed range of an integer target.
void range(T t, __int128 *lo, __int128 *hi) {
  switch (t) {
    case T::tint:
      *lo = -128, *hi = 127;
      break;
    case T::sint:
      *lo = -32768, *hi = 32767;
      break;
    case T::int_:
      *lo = INT32_MIN, *hi = INT32_MAX;
      break;
    default:
      *lo = INT64_MIN, *hi = INT64_MAX;
  }
}

struct out {
  udbyte b[8];
};

void put_int(T t, sdint8 v, out *o) {
  udint8 u = (udint8)v;
  for (int k = 0; k < tsize(t); ++k) o->b[k] = (udbyte)(u >> (8 * k));
}
void put_real(T t, double d, out *o) {
  if (t == T::flt) {
    float f = (float)d;
    memcpy(o->b, &f, 4);
  } else {
    memcpy(o->b, &d, 8);
  }
}

template <typename V>
V load(const void *src) {
  V v;
  memcpy(&v, src, sizeof v);
  return v;
}

// The signed value of a one-field C interval: the magnitude of its field,
// negated when the sign member is 1.
template <S s>
sdint8 iv_value(const void *src) {
  const raza_interval_struct iv = load<raza_interval_struct>(src);
  udint4 m = s == S::ivY    ? iv.intval.year_month.year
             : s == S::ivM  ? iv.intval.year_month.month
             : s == S::ivD  ? iv.intval.day_second.day
             : s == S::ivH  ? iv.intval.day_second.hour
             : s == S::ivMI ? iv.intval.day_second.minute
                            : iv.intval.day_second.second;
  return iv.interval_sign == 1 ? -(sdint8)m : (sdint8)m;
}

// An integer value (with BIT and the intervals) into an integer target.
sdint4 int_to(T t, __int128 v, out *o) {
  if (t == T::bit) {
    put_int(t, v != 0, o);
    return EC_ZQL_SUCCESS;
  }
  if (t == T::boolean) {
    if (v != 0 && v != 1) return EC_ZQL_DATA_OUT_OF_RANGE;
    put_int(t, (sdint8)v, o);
    return EC_ZQL_SUCCESS;
  }
  __int128 lo, hi;
  range(t, &lo, &hi);
  if (v < lo || v > hi) return EC_ZQL_DATA_OUT_OF_RANGE;
  put_int(t, (sdint8)v, o);
  return EC_ZQL_SUCCESS;
}

// A float or double into an integer target: the source itself lies in the
// closed range, then it is truncated; 70005 when a fraction was dropped.
sdint4 real_to_int(T t, double x, out *o) {
  if (t == T::bit) {
    put_int(t, std::trunc(x) != 0, o);  // NaN is not 0
    return EC_ZQL_SUCCESS;
  }
  if (std::isnan(x)) return EC_ZQL_DATA_OUT_OF_RANGE;
  __int128 lo, hi;
  range(t, &lo, &hi);
  // 2^63 - 1 is no double: the first one past BIGINT is 2^63 itself.
  bool above = t == T::int64 ? x >= 9223372036854775808.0 : x > (double)hi;
  if (x < (double)lo || above) return EC_ZQL_DATA_OUT_OF_RANGE;
  double w = std::trunc(x);
  put_int(t, (sdint8)w, o);
  return w != x ? EC_ZQL_CONVERT_LOST_SCALE : EC_ZQL_SUCCESS;
}

template <S s, T t>
sdint4 convert_bin(const void *src, slength src_len, out *o) {
  if constexpr (s == S::bin) {
    if (src_len != tsize(t)) return EC_ZQL_DATA_OUT_OF_RANGE;
    memcpy(o->b, src, (size_t)tsize(t));
    if (t == T::bit) o->b[0] = o->b[0] != 0;
    return EC_ZQL_SUCCESS;
  } else if constexpr (s == S::flt || s == S::dbl) {
    double x = s == S::flt ? (double)load<float>(src) : load<double>(src);
    if constexpr (t == T::flt) {
      if (s == S::flt)
        memcpy(o->b, src, 4);  // the bits, NaN payloads included
      else
        put_real(t, x, o);  // beyond the single range: an infinity
      return EC_ZQL_SUCCESS;
    } else if constexpr (t == T::dbl) {
      put_real(t, x, o);
      return EC_ZQL_SUCCESS;
    } else {
      return real_to_int(t, x, o);
    }
  } else if constexpr (s == S::bit) {
    udbyte b = load<udbyte>(src);
    // Into BIT and BOOLEAN the byte is always read; the others take an
    // empty BIT as 0.
    if (t == T::boolean) return int_to(t, b, o);
    if (t == T::bit) return int_to(t, b != 0, o);
    sdint8 v = src_len != 0 && b != 0;
    if (t == T::flt || t == T::dbl) {
      put_real(t, (double)v, o);
      return EC_ZQL_SUCCESS;
    }
    return int_to(t, v, o);
  } else {
    __int128 v;
    double d;
    if constexpr (is_iv(s)) {
      v = iv_value<s>(src);
      d = (double)(sdint8)v;
    } else if constexpr (s == S::ss) {
      v = load<sdint2>(src), d = (double)v;
    } else if constexpr (s == S::us) {
      v = load<udint2>(src), d = (double)v;
    } else if constexpr (s == S::sl) {
      v = load<sdint4>(src), d = (double)v;
    } else if constexpr (s == S::ul) {
      v = load<udint4>(src), d = (double)v;
    } else if constexpr (s == S::st) {
      v = load<sdbyte>(src), d = (double)v;
    } else if constexpr (s == S::ut) {
      v = load<udbyte>(src), d = (double)v;
    } else if constexpr (s == S::sb) {
      sdint8 x = load<sdint8>(src);
      v = x, d = (double)x;
    } else {
      udint8 x = load<udint8>(src);
      v = x, d = (double)x;
    }
    if constexpr (t == T::flt || t == T::dbl) {
      put_real(t, d, o);  // FLOAT: rounded once more from the double
      return EC_ZQL_SUCCESS;
    } else {
      return int_to(t, v, o);
    }
  }
}

sdint4 finish(const out &o, T t, slength src_len, void *dst, ulength dst_cap, slength *written,
              slength *src_chars, slength *src_bytes, sdint4 rc) {
  if (dst == nullptr || dst_cap < (ulength)tsize(t)) return EC_ZQL_BUF_NOT_ENOUGH;
  memcpy(dst, o.b, (size_t)tsize(t));
  if (written) *written = tsize(t);
  if (src_chars) *src_chars = src_len;
  if (src_bytes) *src_bytes = src_len;
  return rc;
}

template <S s, T t>
sdint4 bin_cell(const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *,
                zone_info *, slength *written, slength *src_chars, slength *src_bytes) {
  if (src == nullptr) return EC_ZQL_INVALID_DATA_BUF;
  out o;
  sdint4 rc = convert_bin<s, t>(src, src_len, &o);
  if (rc < 0) return rc;
  return finish(o, t, src_len, dst, dst_cap, written, src_chars, src_bytes, rc);
}

// ---- text ----

template <T t>
sdint4 text_to(const char *text, sdint4 n, char dchar, out *o) {
  if constexpr (t == T::flt || t == T::dbl) {
    double d;
    // The three words, exactly as long as they are: " NAN" is a number.
    if (n == 3 && strncasecmp(text, "NAN", 3) == 0)
      d = std::nan("");
    else if (n == 3 && strncasecmp(text, "INF", 3) == 0)
      d = HUGE_VAL;
    else if (n == 4 && strncasecmp(text, "-INF", 4) == 0)
      d = -HUGE_VAL;
    else {
      sdint4 rc = kx_double_from_char_with_nls(text, n, &d, 0, dchar);
      if (rc == XDEC_RC_EMPTY_STRING || rc < 0) return EC_ZQL_INVALID_CONVERT_STR;
    }
    put_real(t, d, o);  // FLOAT: beyond the single range an infinity
    return EC_ZQL_SUCCESS;
  } else {
    sdint8 v;
    sdint4 rc = str2int64_with_blank(text, n, dchar, &v);
    if (rc == XDEC_RC_EMPTY_STRING || rc < 0) return EC_ZQL_INVALID_CONVERT_STR;
    return int_to(t, v, o);
  }
}

template <T t>
sdint4 chr_cell(const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *,
                zone_info *ctx, slength *written, slength *src_chars, slength *src_bytes) {
  char buf[ZQL_C2D_TEXT_MAX + 1];
  const char *text;
  sdint4 n;
  slength chars = src_len;
  sdint4 rc = zql_c2d_prepare_text(src, src_len, ctx, buf, &text, &n, &chars);
  if (rc < 0) return rc;
  out o;
  rc = text_to<t>(text, n, zql_zone_dchar(ctx), &o);
  if (rc < 0) return rc;
  rc = finish(o, t, src_len, dst, dst_cap, written, src_chars, src_bytes, rc);
  // UTF-16 text: BIT and DOUBLE report the characters converted.
  if (rc >= 0 && (t == T::bit || t == T::dbl) && src_chars) *src_chars = chars;
  return rc;
}

// ---- the NUMERIC structure ----

// The integer part of a NUMERIC's text ("-123.45"): its value, or false
// when it does not fit 127 bits.
bool int_part(const char *text, __int128 *v, bool *has_point) {
  bool neg = *text == '-';
  const char *p = text + (neg ? 1 : 0);
  __int128 m = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (m > ((((__int128)1) << 120) - 1) / 10) return false;
    m = m * 10 + (*p - '0');
  }
  *has_point = *p == '.';
  *v = neg ? -m : m;
  return true;
}

template <T t>
sdint4 num_to(const char *text, out *o) {
  if constexpr (t == T::flt || t == T::dbl || t == T::int_) {
    double d;
    sdint4 rc = kx_double_from_char_with_nls(text, (sdint4)strlen(text), &d, 0, '.');
    if constexpr (t == T::int_) {
      // Read as a double and truncated, without a warning.
      if (rc == XDEC_RC_EMPTY_STRING || rc < 0) return EC_ZQL_INVALID_CONVERT_STR;
      double w = std::trunc(d);
      if (!(w >= -2147483648.0 && w <= 2147483647.0)) return EC_ZQL_DATA_OUT_OF_RANGE;
      put_int(t, (sdint8)w, o);
    } else {
      if (rc == XDEC_RC_EMPTY_STRING || rc < 0) return EC_ZQL_CONVERT_FAILURE;
      put_real(t, d, o);
    }
    return EC_ZQL_SUCCESS;
  } else {
    __int128 v;
    bool point = false;
    bool fits = int_part(text, &v, &point);
    if (t == T::bit) {  // the integer part: 0.7 is 0
      put_int(t, !fits || v != 0, o);
      return EC_ZQL_SUCCESS;
    }
    if (!fits) return EC_ZQL_DATA_OUT_OF_RANGE;
    sdint4 rc = int_to(t, v, o);
    // BIGINT alone tells that the structure had a fraction part (even 1.00).
    if (rc >= 0 && t == T::int64 && point) return EC_ZQL_CONVERT_LOST_SCALE;
    return rc;
  }
}

template <T t>
sdint4 num_cell(const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *,
                zone_info *, slength *written, slength *src_chars, slength *src_bytes) {
  if (src == nullptr) return EC_ZQL_INVALID_DATA_BUF;
  char text[ZQL_NUMERIC_TEXT_MAX];
  sdint4 rc = zql_c2d_numeric_text(const_cast<void *>(src), text, sizeof text);
  if (rc < 0) return rc;
  out o;
  rc = num_to<t>(text, &o);
  if (rc < 0) return rc;
  return finish(o, t, src_len, dst, dst_cap, written, src_chars, src_bytes, rc);
}

}  // namespace

// ---- shared with the other application-value families ----

extern "C" sdint4 zql_c2d_prepare_text(const void *src, slength src_len, const zone_info *ctx,
                                       char *buf, const char **text, sdint4 *n, slength *chars) {
  *chars = src_len;
  if (src == nullptr || src_len < 0) return EC_ZQL_INVALID_CONVERT_STR;
  if (ctx != nullptr && ctx->local_code == PG_UTF16) {
    // Numbers are ASCII in every local code page; without a connection
    // UTF-8 stands for it.
    sdint4 cp = ctx->cnvt && ctx->cnvt->local_code != PG_UTF16 ? ctx->cnvt->local_code : PG_UTF8;
    slength need = 0;
    if (kx_get_utf16_to_local_byte_num(static_cast<const char *>(src), src_len, cp, &need) != 0 ||
        need > ZQL_C2D_TEXT_MAX)
      return EC_ZQL_INVALID_CONVERT_STR;
    slength used = 0, out_n = 0, ch = 0;
    sdint4 rc = kx_Utf16ToLocal(static_cast<const char *>(src), src_len, cp, buf, ZQL_C2D_TEXT_MAX,
                                &ch, &used, &out_n);
    if (rc < 0 || out_n > ZQL_C2D_TEXT_MAX) return EC_ZQL_INVALID_CONVERT_STR;
    buf[out_n] = 0;
    *text = buf;
    *n = (sdint4)out_n;
    *chars = ch;
    return 0;
  }
  if (src_len > ZQL_C2D_TEXT_MAX) return EC_ZQL_INVALID_CONVERT_STR;
  *text = static_cast<const char *>(src);
  *n = (sdint4)src_len;
  return 0;
}

extern "C" sdint4 zql_c2d_numeric_text(void *src, char *buf, slength cap) {
  // A precision of 0 counts as 38 and is written back into the
  // application's structure, as the text writer does.
  raza_numeric_struct num;
  memcpy(&num, src, sizeof num);
  udbyte before = num.precision;
  sdint4 rc = zql_numeric_to_string(&num, buf, cap);
  if (before == 0) static_cast<raza_numeric_struct *>(src)->precision = num.precision;
  return rc;
}

// ---- the cells, by name ----

#define ZQL_C2DN_BIN(name, s, t)                                                                \
  extern "C" sdint4 name(const void *src, slength src_len, void *dst, ulength dst_cap,          \
                         const dtype *ty, zone_info *ctx, slength *written, slength *src_chars, \
                         slength *src_bytes) {                                                  \
    return bin_cell<s, t>(src, src_len, dst, dst_cap, ty, ctx, written, src_chars, src_bytes);  \
  }
#define ZQL_C2DN_CHR(name, s, t)                                                                \
  extern "C" sdint4 name(const void *src, slength src_len, void *dst, ulength dst_cap,          \
                         const dtype *ty, zone_info *ctx, slength *written, slength *src_chars, \
                         slength *src_bytes) {                                                  \
    return chr_cell<t>(src, src_len, dst, dst_cap, ty, ctx, written, src_chars, src_bytes);     \
  }
#define ZQL_C2DN_NUM(name, s, t)                                                                \
  extern "C" sdint4 name(const void *src, slength src_len, void *dst, ulength dst_cap,          \
                         const dtype *ty, zone_info *ctx, slength *written, slength *src_chars, \
                         slength *src_bytes) {                                                  \
    return num_cell<t>(src, src_len, dst, dst_cap, ty, ctx, written, src_chars, src_bytes);     \
  }

// The seven targets every source has, and BOOLEAN for the integer ones.
#define ZQL_C2DN_SEVEN(X, w, s)     \
  X(zql_c##w##2dbit, s, T::bit)     \
  X(zql_c##w##2dtint, s, T::tint)   \
  X(zql_c##w##2dsint, s, T::sint)   \
  X(zql_c##w##2dint, s, T::int_)    \
  X(zql_c##w##2dint64, s, T::int64) \
  X(zql_c##w##2dfloat, s, T::flt)   \
  X(zql_c##w##2ddoub, s, T::dbl)
#define ZQL_C2DN_EIGHT(X, w, s) \
  ZQL_C2DN_SEVEN(X, w, s)       \
  X(zql_c##w##2dbool, s, T::boolean)

#define ZQL_C2DN_BIN_CELLS(X)      \
  ZQL_C2DN_EIGHT(X, sshort, S::ss) \
  ZQL_C2DN_EIGHT(X, ushort, S::us) \
  ZQL_C2DN_EIGHT(X, slong, S::sl)  \
  ZQL_C2DN_EIGHT(X, ulong, S::ul)  \
  ZQL_C2DN_SEVEN(X, float, S::flt) \
  ZQL_C2DN_SEVEN(X, doub, S::dbl)  \
  ZQL_C2DN_EIGHT(X, bit, S::bit)   \
  ZQL_C2DN_EIGHT(X, stint, S::st)  \
  ZQL_C2DN_EIGHT(X, utint, S::ut)  \
  ZQL_C2DN_EIGHT(X, sbint, S::sb)  \
  ZQL_C2DN_EIGHT(X, ubint, S::ub)  \
  ZQL_C2DN_SEVEN(X, bin, S::bin)   \
  ZQL_C2DN_SEVEN(X, ivY, S::ivY)   \
  ZQL_C2DN_SEVEN(X, ivM, S::ivM)   \
  ZQL_C2DN_SEVEN(X, ivD, S::ivD)   \
  ZQL_C2DN_SEVEN(X, ivH, S::ivH)   \
  ZQL_C2DN_SEVEN(X, ivMI, S::ivMI) \
  ZQL_C2DN_SEVEN(X, ivS, S::ivS)

ZQL_C2DN_BIN_CELLS(ZQL_C2DN_BIN)
ZQL_C2DN_SEVEN(ZQL_C2DN_CHR, chr, S::bin)
ZQL_C2DN_SEVEN(ZQL_C2DN_NUM, num, S::bin)

#define ZQL_C2DN_DEF(name, s, t) ZQL_CONV_CELL(ZQL_CONV_C2D, name),
const zql_conv_cell_def zql_conv_c2d_num_cells[] = {ZQL_C2DN_BIN_CELLS(ZQL_C2DN_DEF) ZQL_C2DN_SEVEN(
    ZQL_C2DN_DEF, chr, S::bin) ZQL_C2DN_SEVEN(ZQL_C2DN_DEF, num, S::bin)};
const sdint4 zql_conv_c2d_num_n_cells =
    sizeof zql_conv_c2d_num_cells / sizeof zql_conv_c2d_num_cells[0];
