// Database numbers, text, binary, rowids and one-field intervals into the
// C integer types, BIT, FLOAT and DOUBLE.
//
// Every cell reads its source, tests it against the target and writes the
// target's size at dst. The tests differ from cell to cell on purpose (a
// ULONG takes the bits of a negative INT but refuses a negative SMALLINT;
// a negative INT into UBIGINT is a conversion failure where its sisters are
// out of range; floating point into an integer always answers 70005, while
// a decimal rounds silently); the rules below keep each one.
//
// What every cell adds to those rules: a source shorter than its type's
// form is refused with -70013 (it came from the wire); a decimal is checked
// before it is read; a NaN never becomes an integer (-70012; into BIT it is
// "not 0"); and nothing is written past dst_cap: a buffer smaller than the
// target gives -70018, a null one reports the size with 70004.
#include <cmath>
#include <cstring>

#include "calc/dbl_text.h"
#include "calc/kxtime_interval.h"
#include "calc/xdec.h"
#include "pub/mbs/kx_hex.h"
#include "pub/mbs/kx_rowid.h"
#include "zql/src/conv/zql_conv_cells.h"

namespace {

enum class S { bit, tint, sint, int_, bint, dec, flt, dbl, chr, bin, rd, ivym, ivdt };
using T = zql_conv::int_target;

constexpr int tsize(T t) {
  switch (t) {
    case T::ssint:
    case T::usint:
      return 2;
    case T::sint:
    case T::uint:
    case T::flt:
      return 4;
    case T::stint:
    case T::utint:
    case T::bit:
      return 1;
    default:
      return 8;
  }
}

constexpr bool is_int_src(S s) {
  return s == S::bit || s == S::tint || s == S::sint || s == S::int_ || s == S::bint ||
         s == S::ivym || s == S::ivdt;
}

// The target's range for a 64-bit value (UBIGINT: the non-negative ones).
bool fits(T t, sdint8 v) {
  switch (t) {
    case T::ssint:
      return v >= -32768 && v <= 32767;
    case T::usint:
      return v >= 0 && v <= 65535;
    case T::sint:
      return v >= INT32_MIN && v <= INT32_MAX;
    case T::uint:
      return v >= 0 && v <= 4294967295LL;
    case T::stint:
      return v >= -128 && v <= 127;
    case T::utint:
      return v >= 0 && v <= 255;
    case T::ubint:
      return v >= 0;
    default:
      return true;
  }
}

// The value a cell writes, as its bytes.
struct out {
  udbyte b[8];
};

void put_int(T t, sdint8 v, out *o) {
  switch (tsize(t)) {
    case 1: {
      udbyte x = (udbyte)v;
      memcpy(o->b, &x, 1);
      break;
    }
    case 2: {
      udint2 x = (udint2)v;
      memcpy(o->b, &x, 2);
      break;
    }
    case 4: {
      udint4 x = (udint4)v;
      memcpy(o->b, &x, 4);
      break;
    }
    default: {
      udint8 x = (udint8)v;
      memcpy(o->b, &x, 8);
    }
  }
}

void put_u64(udint8 v, out *o) { memcpy(o->b, &v, 8); }

void put_real(T t, double d, out *o) {
  if (t == T::flt) {
    float f = (float)d;
    memcpy(o->b, &f, 4);
  } else {
    memcpy(o->b, &d, 8);
  }
}

// The single-precision range: 0, -0 and NaN pass; infinities and values
// that would overflow or become subnormal do not.
bool single_range_ok(double x) {
  double a = std::fabs(x);
  return !(x != 0 && (a < 1.1754943508222875e-38 || a > 3.4028234663852886e38));
}

// ---- integer values ----

// An integer source (or the field of an interval) into an integer target.
sdint4 int_to_int(S s, T t, sdint8 v, out *o) {
  if (t == T::bit) {
    put_int(t, v != 0, o);
    return EC_ZQL_SUCCESS;
  }
  if (t == T::uint && (s == S::tint || s == S::int_ || s == S::ivym || s == S::ivdt)) {
    put_int(t, v, o);  // the bits, untested
    return EC_ZQL_SUCCESS;
  }
  if (t == T::ubint && v < 0)
    return s == S::int_ ? EC_ZQL_CONVERT_FAILURE : EC_ZQL_DATA_OUT_OF_RANGE;
  if (!fits(t, v)) return EC_ZQL_DATA_OUT_OF_RANGE;
  put_int(t, v, o);
  return EC_ZQL_SUCCESS;
}

// Floating point into an integer target: truncated toward zero, 70005.
sdint4 real_to_int(T t, double x, out *o) {
  if (t == T::bit) {
    put_int(t, x != 0, o);  // NaN is not 0
    return EC_ZQL_SUCCESS;
  }
  if (std::isnan(x)) return EC_ZQL_DATA_OUT_OF_RANGE;
  if (t == T::stint || t == T::utint) {
    // Truncated to 32 bits first, then tested: 127.9 is 127, -0.9 is 0.
    if (!(x > -2147483649.0 && x < 2147483648.0)) return EC_ZQL_DATA_OUT_OF_RANGE;
    sdint8 v = (sdint4)std::trunc(x);
    if (!fits(t, v)) return EC_ZQL_DATA_OUT_OF_RANGE;
    put_int(t, v, o);
    return EC_ZQL_CONVERT_LOST_SCALE;
  }
  // The value itself lies in the closed range of the target.
  if (!zql_conv::in_real_range(t, x)) return EC_ZQL_DATA_OUT_OF_RANGE;
  double w = std::trunc(x);
  if (t == T::ubint) {
    udint8 u = w >= 9223372036854775808.0
                   ? ((udint8)(w - 9223372036854775808.0) | (udint8(1) << 63))
                   : (udint8)w;
    put_u64(u, o);
  } else {
    put_int(t, (sdint8)w, o);
  }
  return EC_ZQL_CONVERT_LOST_SCALE;
}

// ---- sources ----

// The fixed-size sources: their bytes, at least their size.
template <typename V>
bool load(const void *src, udint4 len, V *v) {
  if (src == nullptr || len < sizeof(V)) return false;
  memcpy(v, src, sizeof(V));
  return true;
}

// The one field of an interval by its kind (bits 8..15 of the scale).
sdint4 iv_field(S s, const void *src, udint4 len, const dtype *t, sdint8 *v) {
  sdint4 kind = t ? (t->scale >> 8) & 0xFF : -1;
  if (s == S::ivym) {
    if (kind == ITV_KIND_YEAR_TO_MONTH) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
    if (kind != ITV_KIND_YEAR && kind != ITV_KIND_MONTH) return EC_ZQL_ERROR;
    if (src == nullptr || len < KX_INTERVAL_YM_LEN) return EC_ZQL_CONVERT_FAILURE;
    interval_ym ym = kx_interval_ym_read_from_rec(static_cast<const udbyte *>(src));
    *v = kind == ITV_KIND_YEAR ? ym.year : ym.month;
    return 0;
  }
  switch (kind) {
    case ITV_KIND_DAY:
    case ITV_KIND_HOUR:
    case ITV_KIND_MINUTE:
    case ITV_KIND_SECOND:
      break;
    case ITV_KIND_DAY_TO_HOUR:
    case ITV_KIND_DAY_TO_MINUTE:
    case ITV_KIND_DAY_TO_SECOND:
    case ITV_KIND_HOUR_TO_MINUTE:
    case ITV_KIND_HOUR_TO_SECOND:
    case ITV_KIND_MINUTE_TO_SECOND:
      return EC_ZQL_TYPE_NOT_CONVERTIBLE;
    default:
      return EC_ZQL_ERROR;
  }
  if (src == nullptr || len < KX_INTERVAL_DT_LEN) return EC_ZQL_CONVERT_FAILURE;
  interval_dt dt;
  kx_interval_dt_read_from_rec(&dt, static_cast<const udbyte *>(src));
  // SECOND gives the whole seconds; the microseconds are dropped, after
  // they are checked with the value (it came from the wire).
  if (!kx_interval_dt_is_valid(&dt, kind)) return EC_ZQL_CONVERT_FAILURE;
  *v = kind == ITV_KIND_DAY      ? dt.day
       : kind == ITV_KIND_HOUR   ? dt.hour
       : kind == ITV_KIND_MINUTE ? dt.minute
                                 : dt.second;
  return 0;
}

// An integer-valued source: BIT, the integers and the interval fields.
sdint4 read_int(S s, const void *src, udint4 len, const dtype *t, sdint8 *v) {
  switch (s) {
    case S::bit: {
      udbyte b;
      if (!load(src, len, &b)) return EC_ZQL_CONVERT_FAILURE;
      *v = b != 0;
      return 0;
    }
    case S::tint: {
      sdbyte b;
      if (!load(src, len, &b)) return EC_ZQL_CONVERT_FAILURE;
      *v = b;
      return 0;
    }
    case S::sint: {
      sdint2 b;
      if (!load(src, len, &b)) return EC_ZQL_CONVERT_FAILURE;
      *v = b;
      return 0;
    }
    case S::int_: {
      sdint4 b;
      if (!load(src, len, &b)) return EC_ZQL_CONVERT_FAILURE;
      *v = b;
      return 0;
    }
    case S::bint:
      return load(src, len, v) ? 0 : EC_ZQL_CONVERT_FAILURE;
    default:
      return iv_field(s, src, len, t, v);
  }
}

// A stored decimal, checked before it is loaded: a malformed one from the
// wire would otherwise index the digit tables out of bounds.
sdint4 read_dec(const void *src, udint4 len, xdec *x) {
  if (src == nullptr || len > XDEC_MAX_REC_LEN ||
      xdec_validate(static_cast<const udbyte *>(src), (sdint4)len) != 0)
    return EC_ZQL_CONVERT_FAILURE;
  xdec_move_from_nrec(nullptr, x, static_cast<const udbyte *>(src), (sdint4)len);
  return 0;
}

sdint4 text_len(udint4 len) { return len > 0x7FFFFFFFu ? -1 : (sdint4)len; }

template <S s, T t>
sdint4 convert(const void *src, udint4 len, const dtype *ty, const zone_info *ctx, out *o) {
  constexpr bool to_real = t == T::flt || t == T::dbl;
  if constexpr (is_int_src(s)) {
    sdint8 v;
    sdint4 rc = read_int(s, src, len, ty, &v);
    if (rc != 0) return rc;
    if constexpr (to_real) {
      put_real(t, (double)v, o);
      return EC_ZQL_SUCCESS;
    } else {
      return int_to_int(s, t, v, o);
    }
  } else if constexpr (s == S::flt || s == S::dbl) {
    double x;
    if constexpr (s == S::flt) {
      float f;
      if (!load(src, len, &f)) return EC_ZQL_CONVERT_FAILURE;
      if constexpr (t == T::flt) {
        memcpy(o->b, &f, 4);
        return EC_ZQL_SUCCESS;
      }
      x = f;
    } else {
      if (!load(src, len, &x)) return EC_ZQL_CONVERT_FAILURE;
    }
    if constexpr (t == T::dbl) {
      put_real(t, x, o);
      return EC_ZQL_SUCCESS;
    } else if constexpr (t == T::flt) {
      if (!single_range_ok(x)) return EC_ZQL_DATA_OUT_OF_RANGE;
      put_real(t, x, o);
      return EC_ZQL_SUCCESS;
    } else {
      return real_to_int(t, x, o);
    }
  } else if constexpr (s == S::dec) {
    xdec x;
    if (read_dec(src, len, &x) != 0) return EC_ZQL_CONVERT_FAILURE;
    if constexpr (to_real) {
      sdint4 code = 0;
      double d = xdec_get_double(nullptr, &x, &code, 1);
      if (code < 0) return EC_ZQL_CONVERT_FAILURE;
      if (t == T::flt && !single_range_ok(d)) return EC_ZQL_DATA_OUT_OF_RANGE;
      put_real(t, d, o);
      return EC_ZQL_SUCCESS;
    } else if constexpr (t == T::ubint) {
      udint8 u;
      if (xdec_get_ulint64(&x, &u) != 0) return EC_ZQL_CONVERT_FAILURE;
      put_u64(u, o);
      return EC_ZQL_SUCCESS;
    } else {
      sdint8 v;
      if (xdec_get_int64(&x, &v) != 0) return EC_ZQL_CONVERT_FAILURE;
      if (t == T::bit) v = v != 0;  // after rounding: 0.4 is 0, 0.5 is 1
      if (!fits(t, v)) return EC_ZQL_DATA_OUT_OF_RANGE;
      put_int(t, v, o);
      return EC_ZQL_SUCCESS;
    }
  } else if constexpr (s == S::chr) {
    sdint4 n = text_len(len);
    if (src == nullptr || n < 0) return EC_ZQL_INVALID_CONVERT_STR;
    const char *text = static_cast<const char *>(src);
    char dchar = zql_zone_dchar(ctx);
    if constexpr (to_real) {
      double d;
      sdint4 rc = kx_double_from_char_with_nls(text, n, &d, 1, dchar);
      if (rc == XDEC_RC_EMPTY_STRING || rc < 0) return EC_ZQL_INVALID_CONVERT_STR;
      put_real(t, d, o);  // no range test: beyond it a float is an infinity
      return EC_ZQL_SUCCESS;
    } else {
      sdint8 v;
      sdint4 rc = str2int64_with_blank(text, n, dchar, &v);
      if (rc == XDEC_RC_EMPTY_STRING || rc < 0) return EC_ZQL_INVALID_CONVERT_STR;
      if (t == T::bit) v = v != 0;
      if (!fits(t, v)) return EC_ZQL_DATA_OUT_OF_RANGE;
      put_int(t, v, o);
      return EC_ZQL_SUCCESS;
    }
  } else if constexpr (s == S::bin) {
    udint8 u;
    if (src == nullptr || nbin_to_lint64(static_cast<const udbyte *>(src), len, &u) != 0)
      return EC_ZQL_CONVERT_FAILURE;
    if (t == T::ubint && (u >> 63) != 0) return EC_ZQL_DATA_OUT_OF_RANGE;
    put_u64(u, o);
    return EC_ZQL_SUCCESS;
  } else {  // rowid
    if (src == nullptr || len != KXRD_BIN_LEN) return EC_ZQL_CONVERT_FAILURE;
    udint8 old = 0;
    zone_info none{};
    const zone_info *z = ctx ? ctx : &none;
    if (kxrd_bin_to_old_rowid(z->rowid_epno_bits, z->rowid_hpno_shift, (udint4)z->rowid_max_hpno,
                              z->rowid_max_epno, static_cast<const udbyte *>(src), &old) != 0)
      return EC_ZQL_DATA_OUT_OF_RANGE;
    if (t == T::sint && !fits(t, (sdint8)old)) return EC_ZQL_DATA_OUT_OF_RANGE;
    if (t == T::uint && old > 0xFFFFFFFFull) return EC_ZQL_DATA_OUT_OF_RANGE;
    if (t == T::sint || t == T::uint)
      put_int(t, (sdint8)old, o);
    else
      put_u64(old, o);
    return EC_ZQL_SUCCESS;
  }
}

template <S s, T t>
sdint4 cell(const void *src, udint4 src_len, const dtype *ty, void *dst, slength dst_cap,
            zone_info *ctx, udint4 *src_used, slength *written, slength *total) {
  out o{};  // every path of convert writes it; gcc cannot see that at -O2
  sdint4 rc = convert<s, t>(src, src_len, ty, ctx, &o);
  if (rc < 0) return rc;
  constexpr slength size = tsize(t);
  if (dst == nullptr) {
    if (total) *total = size;
    return EC_ZQL_STR_TRUNC;
  }
  if (dst_cap < size) return EC_ZQL_BUF_NOT_ENOUGH;
  memcpy(dst, o.b, size);
  if (src_used) *src_used = src_len;
  if (written) *written = size;
  if (total) *total = size;
  return rc;
}

}  // namespace

// ---- the cells, by name ----

#define ZQL_NUM_CELL(name, s, t)                                                              \
  extern "C" sdint4 name(const void *src, udint4 src_len, const dtype *ty, void *dst,         \
                         slength dst_cap, zone_info *ctx, udint4 *src_used, slength *written, \
                         slength *total) {                                                    \
    return cell<s, t>(src, src_len, ty, dst, dst_cap, ctx, src_used, written, total);         \
  }

#define ZQL_NUM_INT_TARGETS(X, w, s) \
  X(zql_d##w##2cssint, s, T::ssint)  \
  X(zql_d##w##2cusint, s, T::usint)  \
  X(zql_d##w##2csint, s, T::sint)    \
  X(zql_d##w##2cuint, s, T::uint)    \
  X(zql_d##w##2cstint, s, T::stint)  \
  X(zql_d##w##2cutint, s, T::utint)  \
  X(zql_d##w##2csbint, s, T::sbint)  \
  X(zql_d##w##2cubint, s, T::ubint)  \
  X(zql_d##w##2cbit, s, T::bit)

#define ZQL_NUM_ALL_TARGETS(X, w, s) \
  ZQL_NUM_INT_TARGETS(X, w, s)       \
  X(zql_d##w##2cfloat, s, T::flt)    \
  X(zql_d##w##2cdoub, s, T::dbl)

#define ZQL_NUM_CELLS(X)                \
  ZQL_NUM_ALL_TARGETS(X, bit, S::bit)   \
  ZQL_NUM_ALL_TARGETS(X, tint, S::tint) \
  ZQL_NUM_ALL_TARGETS(X, sint, S::sint) \
  ZQL_NUM_ALL_TARGETS(X, int, S::int_)  \
  ZQL_NUM_ALL_TARGETS(X, bint, S::bint) \
  ZQL_NUM_ALL_TARGETS(X, dec, S::dec)   \
  ZQL_NUM_ALL_TARGETS(X, float, S::flt) \
  ZQL_NUM_ALL_TARGETS(X, doub, S::dbl)  \
  ZQL_NUM_ALL_TARGETS(X, chr, S::chr)   \
  ZQL_NUM_ALL_TARGETS(X, ivYM, S::ivym) \
  ZQL_NUM_ALL_TARGETS(X, ivDT, S::ivdt) \
  X(zql_dbin2csbint, S::bin, T::sbint)  \
  X(zql_dbin2cubint, S::bin, T::ubint)  \
  X(zql_drd2csint, S::rd, T::sint)      \
  X(zql_drd2cuint, S::rd, T::uint)      \
  X(zql_drd2csbint, S::rd, T::sbint)    \
  X(zql_drd2cubint, S::rd, T::ubint)

ZQL_NUM_CELLS(ZQL_NUM_CELL)

#define ZQL_NUM_DEF(name, s, t) ZQL_CONV_CELL(ZQL_CONV_D2C, name),
const zql_conv_cell_def zql_conv_d2c_num_cells[] = {ZQL_NUM_CELLS(ZQL_NUM_DEF)};
const sdint4 zql_conv_d2c_num_n_cells =
    sizeof zql_conv_d2c_num_cells / sizeof zql_conv_d2c_num_cells[0];
