// The rows of a batch column into arrays of C integers, BIT, FLOAT and
// DOUBLE. Each row converts by the rule of the one-value cell of the same
// pair, with the differences of batch fetches kept on purpose:
//
// - a converted row is a plain success: floating point into an integer has
//   no 70005, and every integer target tests the value itself against its
//   closed range (-0.5 into UTINYINT is refused here);
// - the 32-bit group (BIT, TINYINT, SMALLINT and INT are all held as 32-bit
//   integers) takes the bits into ULONG and refuses a negative UBIGINT with
//   -70012; the TINYINT and SMALLINT cells without a test take the low bits;
// - a decimal into BIT is 1 whenever it is not zero (no rounding);
// - text into FLOAT and DOUBLE reads '.' whatever the context's decimal
//   character;
// - an interval column of a kind with more than one field refuses the whole
//   call with -70008 before any row.
//
// As in the one-value cells, a NaN never becomes an integer (-70012), and an
// element shorter than the target refuses the call (-70018) rather than
// being written past.
#include <cmath>
#include <cstring>

#include "calc/calc_var.h"
#include "calc/dbl_text.h"
#include "calc/kxtime_interval.h"
#include "calc/xdec.h"
#include "pub/mbs/kx_hex.h"
#include "pub/mbs/kx_rowid.h"
#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/conv/zql_conv_rows.h"

namespace {

using zql_rows::fixed_rows;
using zql_rows::values;

// Sources as a batch holds them: i32 the 32-bit group; i32t the TINYINT
// cells and i32s the SMALLINT cells that take the low bits.
enum class S { i32, i32t, i32s, i64, dec, flt, dbl, chr, bin, rd, ivym, ivdt };
using T = zql_conv::int_target;

constexpr slength tsize(T t) {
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

template <T t>
inline void put_int(sdint8 v, udbyte *o) {
  if constexpr (tsize(t) == 1) {
    udbyte x = (udbyte)v;
    memcpy(o, &x, 1);
  } else if constexpr (tsize(t) == 2) {
    udint2 x = (udint2)v;
    memcpy(o, &x, 2);
  } else if constexpr (tsize(t) == 4) {
    udint4 x = (udint4)v;
    memcpy(o, &x, 4);
  } else {
    udint8 x = (udint8)v;
    memcpy(o, &x, 8);
  }
}

template <T t>
inline void put_real(double d, udbyte *o) {
  if constexpr (t == T::flt) {
    float f = (float)d;
    memcpy(o, &f, 4);
  } else {
    memcpy(o, &d, 8);
  }
}

bool single_range_ok(double x) {
  double a = std::fabs(x);
  return !(x != 0 && (a < 1.1754943508222875e-38 || a > 3.4028234663852886e38));
}

// An integer value of source s into target t.
template <S s, T t>
inline sdint4 int_to(sdint8 v, udbyte *o) {
  if constexpr (t == T::flt || t == T::dbl) {
    put_real<t>((double)v, o);
  } else if constexpr (t == T::bit) {
    put_int<t>(v != 0, o);
  } else if constexpr ((s == S::i32t && (t == T::stint || t == T::ssint)) ||
                       (s == S::i32s && t == T::ssint)) {
    put_int<t>(v, o);  // the low bits: the values such columns hold
  } else if constexpr (s == S::i32t && t == T::utint) {
    if (v < 0) return EC_ZQL_DATA_OUT_OF_RANGE;
    put_int<t>(v, o);
  } else if constexpr (t == T::uint && (s == S::i32 || s == S::ivym || s == S::ivdt)) {
    put_int<t>(v, o);  // the bits, untested
  } else {
    if (!fits(t, v)) return EC_ZQL_DATA_OUT_OF_RANGE;
    put_int<t>(v, o);
  }
  return EC_ZQL_SUCCESS;
}

// Floating point into an integer target: the value itself in the closed
// range, then truncated toward zero.
template <T t>
inline sdint4 real_to_int(double x, udbyte *o) {
  if constexpr (t == T::bit) {
    put_int<t>(x != 0, o);  // NaN is not 0
    return EC_ZQL_SUCCESS;
  } else {
    // NaN fails both comparisons: refused.
    if (!zql_conv::in_real_range(t, x)) return EC_ZQL_DATA_OUT_OF_RANGE;
    if constexpr (t == T::ubint) {
      double w = std::trunc(x);
      udint8 u = w >= 9223372036854775808.0
                     ? ((udint8)(w - 9223372036854775808.0) | (udint8(1) << 63))
                     : (udint8)w;
      memcpy(o, &u, 8);
    } else {
      put_int<t>((sdint8)x, o);  // the conversion truncates toward zero
    }
    return EC_ZQL_SUCCESS;
  }
}

template <T t>
inline sdint4 real_to(double x, udbyte *o) {
  if constexpr (t == T::dbl) {
    put_real<t>(x, o);
    return EC_ZQL_SUCCESS;
  } else if constexpr (t == T::flt) {
    if (!single_range_ok(x)) return EC_ZQL_DATA_OUT_OF_RANGE;
    put_real<t>(x, o);
    return EC_ZQL_SUCCESS;
  } else {
    return real_to_int<t>(x, o);
  }
}

// How a call reads its decimals as doubles: the library's mode, read once.
struct dec_mode {
  bool sums;  // xdec_get_double adds the pairs' products; otherwise it reads the text
  const zql_fast::power100_table &pw;
};

// A batch decimal into target t. The stored pairs are read here for the
// common values (zql_conv_fast.h); the others go through the library
// routines, as every value did before.
template <T t>
inline sdint4 dec_to(const xdec &x, const dec_mode &mode, udbyte *o) {
  if (x.len == 0 || x.len > XDEC_MAX_REC_LEN) return EC_ZQL_CONVERT_FAILURE;
  if constexpr (t == T::bit) {
    put_int<t>(x.sign != XDEC_SIGN_ZERO, o);
    return EC_ZQL_SUCCESS;
  } else if constexpr (t == T::flt || t == T::dbl) {
    zql_fast::dec_pairs p;
    double d;
    bool read = mode.sums ? zql_fast::dec_read(x, &p) : zql_fast::dec_read_m(x, &p);
    if (read && mode.sums) {
      d = zql_fast::dec_double(p, mode.pw);
    } else if (!read || mode.sums || !zql_fast::dec_double_rounded(x, p, &d)) {
      sdint4 code = 0;
      d = xdec_get_double(nullptr, &x, &code, 1);
      if (code < 0) return EC_ZQL_CONVERT_FAILURE;
    }
    return real_to<t>(d, o);
  } else if constexpr (t == T::ubint) {
    udint8 u;
    if (xdec_get_ulint64(&x, &u) != 0) return EC_ZQL_CONVERT_FAILURE;
    memcpy(o, &u, 8);
    return EC_ZQL_SUCCESS;
  } else {
    zql_fast::dec_pairs p;
    sdint8 v;
    if (!(zql_fast::dec_read_m(x, &p) && zql_fast::dec_int64(p, &v)) && xdec_get_int64(&x, &v) != 0)
      return EC_ZQL_CONVERT_FAILURE;
    if (!fits(t, v)) return EC_ZQL_DATA_OUT_OF_RANGE;
    put_int<t>(v, o);
    return EC_ZQL_SUCCESS;
  }
}

// The kind of an interval column (bits 8..15 of its scale) is one the
// n-row cells convert.
bool iv_kind_ok(S s, const dtype *ty) {
  sdint4 kind = ty ? (ty->scale >> 8) & 0xFF : -1;
  if (s == S::ivym) return kind == ITV_KIND_YEAR || kind == ITV_KIND_MONTH;
  return kind == ITV_KIND_DAY || kind == ITV_KIND_HOUR || kind == ITV_KIND_MINUTE ||
         kind == ITV_KIND_SECOND;
}

template <S s, T t>
sdint4 cell(const bdta3_col *col, udint4 first, udint4 n, const dtype *ty, zone_info *ctx,
            sdint4 *used_lens, slength *written_lens, col_bind_buf *bind, row_err_info *err) {
  constexpr slength size = tsize(t);
  if constexpr (s == S::i32 || s == S::i32t || s == S::i32s) {
    sdint4 col_len = ty ? ty->len : 4;
    return fixed_rows<size>(col, first, n, used_lens, written_lens, bind, err,
                            [&](const void *vals, udint4 row, udbyte *o, sdint4 *used) {
                              *used = col_len;
                              return int_to<s, t>(values<sdint4>(vals, row), o);
                            });
  } else if constexpr (s == S::i64) {
    return fixed_rows<size>(col, first, n, used_lens, written_lens, bind, err,
                            [&](const void *vals, udint4 row, udbyte *o, sdint4 *used) {
                              *used = 8;
                              return int_to<s, t>(values<sdint8>(vals, row), o);
                            });
  } else if constexpr (s == S::flt) {
    return fixed_rows<size>(col, first, n, used_lens, written_lens, bind, err,
                            [&](const void *vals, udint4 row, udbyte *o, sdint4 *used) {
                              *used = 4;
                              float f = values<float>(vals, row);
                              if constexpr (t == T::flt) {
                                memcpy(o, &f, 4);
                                return EC_ZQL_SUCCESS;
                              } else {
                                return real_to<t>(f, o);
                              }
                            });
  } else if constexpr (s == S::dbl) {
    return fixed_rows<size>(col, first, n, used_lens, written_lens, bind, err,
                            [&](const void *vals, udint4 row, udbyte *o, sdint4 *used) {
                              *used = 8;
                              return real_to<t>(values<double>(vals, row), o);
                            });
  } else if constexpr (s == S::dec) {
    const dec_mode mode{(t == T::flt || t == T::dbl) && calc_var_get_xdec2double_mode(nullptr) != 1,
                        zql_fast::power100()};
    return fixed_rows<size>(col, first, n, used_lens, written_lens, bind, err,
                            [&](const void *vals, udint4 row, udbyte *o, sdint4 *used) {
                              *used = (sdint4)sizeof(xdec);
                              return dec_to<t>(values<xdec>(vals, row), mode, o);
                            });
  } else if constexpr (s == S::chr) {
    char dchar = zql_zone_dchar(ctx);
    return fixed_rows<size>(
        col, first, n, used_lens, written_lens, bind, err,
        [&](const void *vals, udint4 row, udbyte *o, sdint4 *used) -> sdint4 {
          const colstr &v = values<colstr>(vals, row);
          *used = (sdint4)(v.len + v.n_blanks);
          if (v.data == nullptr || v.len > 0x7FFFFFFFu) return EC_ZQL_INVALID_CONVERT_STR;
          const char *text = reinterpret_cast<const char *>(v.data);
          if constexpr (t == T::flt || t == T::dbl) {
            double d;
            sdint4 rc = kx_double_from_char_with_nls(text, (sdint4)v.len, &d, 1, '.');
            if (rc == XDEC_RC_EMPTY_STRING || rc < 0) return EC_ZQL_INVALID_CONVERT_STR;
            put_real<t>(d, o);  // no range test: beyond it a float is an infinity
            return EC_ZQL_SUCCESS;
          } else {
            sdint8 x;
            sdint4 rc = str2int64_with_blank(text, (sdint4)v.len, dchar, &x);
            if (rc == XDEC_RC_EMPTY_STRING || rc < 0) return EC_ZQL_INVALID_CONVERT_STR;
            if (t == T::bit) x = x != 0;
            if (!fits(t, x)) return EC_ZQL_DATA_OUT_OF_RANGE;
            put_int<t>(x, o);
            return EC_ZQL_SUCCESS;
          }
        });
  } else if constexpr (s == S::bin) {
    return fixed_rows<size>(col, first, n, used_lens, written_lens, bind, err,
                            [&](const void *vals, udint4 row, udbyte *o, sdint4 *used) -> sdint4 {
                              const colstr &v = values<colstr>(vals, row);
                              *used = (sdint4)(v.len + v.n_blanks);
                              udint8 u;
                              if (v.data == nullptr || nbin_to_lint64(v.data, v.len, &u) != 0)
                                return EC_ZQL_CONVERT_FAILURE;
                              if (t == T::ubint && (u >> 63) != 0) return EC_ZQL_DATA_OUT_OF_RANGE;
                              memcpy(o, &u, 8);
                              return EC_ZQL_SUCCESS;
                            });
  } else if constexpr (s == S::rd) {
    zone_info none{};
    const zone_info *z = ctx ? ctx : &none;
    return fixed_rows<size>(
        col, first, n, used_lens, written_lens, bind, err,
        [&](const void *vals, udint4 row, udbyte *o, sdint4 *used) -> sdint4 {
          *used = (sdint4)sizeof(kxrd);
          udint8 old = 0;
          if (kxrd_to_old_rowid(z->rowid_epno_bits, z->rowid_hpno_shift, (udint4)z->rowid_max_hpno,
                                z->rowid_max_epno, &values<kxrd>(vals, row), &old) != 0)
            return EC_ZQL_DATA_OUT_OF_RANGE;
          if (t == T::sint && old > 0x7FFFFFFFull) return EC_ZQL_DATA_OUT_OF_RANGE;
          if (t == T::uint && old > 0xFFFFFFFFull) return EC_ZQL_DATA_OUT_OF_RANGE;
          put_int<t>((sdint8)old, o);
          return EC_ZQL_SUCCESS;
        });
  } else {  // intervals: the kind is tested once, before any row
    if (!iv_kind_ok(s, ty)) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
    sdint4 kind = (ty->scale >> 8) & 0xFF;
    if constexpr (s == S::ivym) {
      return fixed_rows<size>(col, first, n, used_lens, written_lens, bind, err,
                              [&](const void *vals, udint4 row, udbyte *o, sdint4 *used) {
                                *used = KX_INTERVAL_YM_LEN;
                                const interval_ym &v = values<interval_ym>(vals, row);
                                return int_to<s, t>(kind == ITV_KIND_YEAR ? v.year : v.month, o);
                              });
    } else {
      return fixed_rows<size>(col, first, n, used_lens, written_lens, bind, err,
                              [&](const void *vals, udint4 row, udbyte *o, sdint4 *used) -> sdint4 {
                                *used = KX_INTERVAL_DT_LEN;
                                const interval_dt &v = values<interval_dt>(vals, row);
                                if (!kx_interval_dt_is_valid(&v, kind))
                                  return EC_ZQL_CONVERT_FAILURE;
                                sdint8 f = kind == ITV_KIND_DAY      ? v.day
                                           : kind == ITV_KIND_HOUR   ? v.hour
                                           : kind == ITV_KIND_MINUTE ? v.minute
                                                                     : v.second;
                                return int_to<s, t>(f, o);
                              });
    }
  }
}

}  // namespace

// ---- the cells, by name ----

#define ZQL_NROW_CELL(name, s, t)                                                       \
  extern "C" sdint4 name(const bdta3_col *col, udint4 first, udint4 n, const dtype *ty, \
                         zone_info *ctx, sdint4 *used_lens, slength *written_lens,      \
                         col_bind_buf *bind, row_err_info *err) {                       \
    return cell<s, t>(col, first, n, ty, ctx, used_lens, written_lens, bind, err);      \
  }

#define ZQL_NROW_ALL_TARGETS(X, w, s)  \
  X(zql_d##w##2cssint_ex, s, T::ssint) \
  X(zql_d##w##2cusint_ex, s, T::usint) \
  X(zql_d##w##2csint_ex, s, T::sint)   \
  X(zql_d##w##2cuint_ex, s, T::uint)   \
  X(zql_d##w##2cstint_ex, s, T::stint) \
  X(zql_d##w##2cutint_ex, s, T::utint) \
  X(zql_d##w##2csbint_ex, s, T::sbint) \
  X(zql_d##w##2cubint_ex, s, T::ubint) \
  X(zql_d##w##2cbit_ex, s, T::bit)     \
  X(zql_d##w##2cfloat_ex, s, T::flt)   \
  X(zql_d##w##2cdoub_ex, s, T::dbl)

#define ZQL_NROW_CELLS(X)                   \
  ZQL_NROW_ALL_TARGETS(X, int, S::i32)      \
  X(zql_dtint2cstint_ex, S::i32t, T::stint) \
  X(zql_dtint2cutint_ex, S::i32t, T::utint) \
  X(zql_dsint2cssint_ex, S::i32s, T::ssint) \
  ZQL_NROW_ALL_TARGETS(X, bint, S::i64)     \
  ZQL_NROW_ALL_TARGETS(X, dec, S::dec)      \
  ZQL_NROW_ALL_TARGETS(X, float, S::flt)    \
  ZQL_NROW_ALL_TARGETS(X, doub, S::dbl)     \
  ZQL_NROW_ALL_TARGETS(X, chr, S::chr)      \
  ZQL_NROW_ALL_TARGETS(X, ivYM, S::ivym)    \
  ZQL_NROW_ALL_TARGETS(X, ivDT, S::ivdt)    \
  X(zql_dbin2csbint_ex, S::bin, T::sbint)   \
  X(zql_dbin2cubint_ex, S::bin, T::ubint)   \
  X(zql_drd2csint_ex, S::rd, T::sint)       \
  X(zql_drd2cuint_ex, S::rd, T::uint)       \
  X(zql_drd2csbint_ex, S::rd, T::sbint)     \
  X(zql_drd2cubint_ex, S::rd, T::ubint)

ZQL_NROW_CELLS(ZQL_NROW_CELL)

#define ZQL_NROW_DEF(name, s, t) ZQL_CONV_CELL(ZQL_CONV_D2C_EX, name),
const zql_conv_cell_def zql_conv_d2c_nrow_cells[] = {ZQL_NROW_CELLS(ZQL_NROW_DEF)};
const sdint4 zql_conv_d2c_nrow_n_cells =
    sizeof zql_conv_d2c_nrow_cells / sizeof zql_conv_d2c_nrow_cells[0];
