// Database values into the 19-byte NUMERIC structure, one value at a time
// and for the rows of a batch column.
//
// Every cell goes through text: it presets the precision and scale, writes
// the value as decimal text and lets zql_string_to_numeric read it. At
// scale 0 the reader stops at the point, so text, FLOAT and DOUBLE lose
// their fraction by truncation (12.7 gives 12, "12.7abc" too); a decimal
// keeps its own precision and scale and arrives exactly.
//
// Floating point is written with the significant digits of its older text
// form (8 for FLOAT, 15 for DOUBLE) but always without an exponent, so
// 1.5e20 becomes 150000000000000000000 and 1e-5 becomes 0 rather than a
// refusal or the leading digit of the exponent form. A value of more than
// 38 integer digits, NaN and the infinities are -70013.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "calc/kxtime_interval.h"
#include "calc/xdec.h"
#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/conv/zql_conv_rows.h"
#include "zql/src/types/zql_numtxt.h"

namespace {

using zql_rows::fixed_rows;
using zql_rows::values;

constexpr slength kNumSize = (slength)sizeof(raza_numeric_struct);
constexpr sdint4 kTextMax = 32767;

// Reads text into a structure preset with (prec, scale); any refusal of
// the reader is -70013.
sdint4 read_num(const char *text, slength len, udbyte prec, sdbyte scale, udbyte *out) {
  raza_numeric_struct num{};
  num.precision = prec;
  num.scale = scale;
  num.sign = 1;
  if (len > kTextMax) len = kTextMax;
  if (zql_string_to_numeric(text, (sdint2)len, &num) < 0) return EC_ZQL_CONVERT_FAILURE;
  memcpy(out, &num, kNumSize);
  return EC_ZQL_SUCCESS;
}

sdint4 int_num(sdint8 v, udbyte prec, udbyte *out) {
  char buf[24];
  int n = snprintf(buf, sizeof buf, "%lld", (long long)v);
  return read_num(buf, n, prec, 0, out);
}

// The integer part of x rounded to `digits` significant digits, as plain
// text (no exponent); the sign stays on a value that rounds to 0.
sdint4 real_num(double x, int digits, udbyte *out) {
  if (!std::isfinite(x)) return EC_ZQL_CONVERT_FAILURE;
  char e[40];
  snprintf(e, sizeof e, "%.*e", digits - 1, x);
  // e: [-]d.ddd...e[+-]xx
  const char *p = e;
  char buf[64];
  int n = 0;
  if (*p == '-') buf[n++] = *p++;
  char mant[24];
  int m = 0;
  for (; *p && *p != 'e'; ++p)
    if (*p != '.') mant[m++] = *p;
  int exp = *p == 'e' ? atoi(p + 1) : 0;
  if (exp < 0) {
    buf[n++] = '0';
  } else {
    if (exp >= 40) return EC_ZQL_CONVERT_FAILURE;  // beyond any precision the reader takes
    for (int k = 0; k <= exp; ++k) buf[n++] = k < m ? mant[k] : '0';
  }
  return read_num(buf, n, 38, 0, out);
}

// A decimal with its own precision and scale; more than 38 significant
// digits is -70013.
sdint4 dec_num(const xdec &x, sdint4 max_digits, udbyte *out) {
  if (x.ndigits > max_digits) return EC_ZQL_CONVERT_FAILURE;
  udbyte prec = x.ndigits == x.rscale ? (udbyte)(x.rscale + 1) : x.ndigits;
  char buf[512];
  sdint4 n = 0;
  if (xdec_to_char2(&x, buf, (sdint4)sizeof buf - 1, &n) < 0) return EC_ZQL_CONVERT_FAILURE;
  return read_num(buf, n, prec, (sdbyte)x.rscale, out);
}

// The one field of an interval of a single-field kind; -70008 for a kind
// of more fields, -70000 for a kind outside the family.
sdint4 iv_kind_check(bool ym, const dtype *t, sdint4 *kind) {
  *kind = t ? (t->scale >> 8) & 0xFF : -1;
  if (ym) {
    if (*kind == ITV_KIND_YEAR_TO_MONTH) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
    if (*kind != ITV_KIND_YEAR && *kind != ITV_KIND_MONTH) return EC_ZQL_ERROR;
    return EC_ZQL_SUCCESS;
  }
  switch (*kind) {
    case ITV_KIND_DAY:
    case ITV_KIND_HOUR:
    case ITV_KIND_MINUTE:
    case ITV_KIND_SECOND:
      return EC_ZQL_SUCCESS;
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
}

sdint8 ym_field(const interval_ym &v, sdint4 kind) {
  return kind == ITV_KIND_YEAR ? v.year : v.month;
}
sdint8 dt_field(const interval_dt &v, sdint4 kind) {
  // SECOND gives the whole seconds; the microseconds are dropped.
  return kind == ITV_KIND_DAY      ? v.day
         : kind == ITV_KIND_HOUR   ? v.hour
         : kind == ITV_KIND_MINUTE ? v.minute
                                   : v.second;
}

enum class S { bit, tint, sint, int_, bint, dec, flt, dbl, chr, ivym, ivdt };

template <typename V>
bool load(const void *src, udint4 len, V *v) {
  if (src == nullptr || len < sizeof(V)) return false;
  memcpy(v, src, sizeof(V));
  return true;
}

template <S s>
sdint4 convert(const void *src, udint4 len, const dtype *t, udbyte *out) {
  if constexpr (s == S::bit) {
    udbyte b;
    if (!load(src, len, &b)) return EC_ZQL_CONVERT_FAILURE;
    return int_num(b != 0, 1, out);
  } else if constexpr (s == S::tint) {
    sdbyte b;
    if (!load(src, len, &b)) return EC_ZQL_CONVERT_FAILURE;
    return int_num(b, 3, out);
  } else if constexpr (s == S::sint) {
    sdint2 b;
    if (!load(src, len, &b)) return EC_ZQL_CONVERT_FAILURE;
    return int_num(b, 5, out);
  } else if constexpr (s == S::int_) {
    sdint4 b;
    if (!load(src, len, &b)) return EC_ZQL_CONVERT_FAILURE;
    return int_num(b, 10, out);
  } else if constexpr (s == S::bint) {
    sdint8 b;
    if (!load(src, len, &b)) return EC_ZQL_CONVERT_FAILURE;
    return int_num(b, 19, out);
  } else if constexpr (s == S::flt) {
    float f;
    if (!load(src, len, &f)) return EC_ZQL_CONVERT_FAILURE;
    return real_num(f, 8, out);
  } else if constexpr (s == S::dbl) {
    double d;
    if (!load(src, len, &d)) return EC_ZQL_CONVERT_FAILURE;
    return real_num(d, 15, out);
  } else if constexpr (s == S::dec) {
    // Checked before it is loaded: it came from the wire.
    if (src == nullptr || len > XDEC_MAX_REC_LEN ||
        xdec_validate(static_cast<const udbyte *>(src), (sdint4)len) != 0)
      return EC_ZQL_CONVERT_FAILURE;
    xdec x;
    xdec_move_from_nrec(nullptr, &x, static_cast<const udbyte *>(src), (sdint4)len);
    return dec_num(x, 38, out);
  } else if constexpr (s == S::chr) {
    if (src == nullptr) return EC_ZQL_CONVERT_FAILURE;
    return read_num(static_cast<const char *>(src), len > (udint4)kTextMax ? kTextMax : len, 38, 0,
                    out);
  } else {
    sdint4 kind;
    sdint4 rc = iv_kind_check(s == S::ivym, t, &kind);
    if (rc != EC_ZQL_SUCCESS) return rc;
    if constexpr (s == S::ivym) {
      if (src == nullptr || len < KX_INTERVAL_YM_LEN) return EC_ZQL_CONVERT_FAILURE;
      interval_ym v = kx_interval_ym_read_from_rec(static_cast<const udbyte *>(src));
      return int_num(ym_field(v, kind), 10, out);
    } else {
      if (src == nullptr || len < KX_INTERVAL_DT_LEN) return EC_ZQL_CONVERT_FAILURE;
      interval_dt v;
      kx_interval_dt_read_from_rec(&v, static_cast<const udbyte *>(src));
      // A SECOND value's microseconds, dropped here, are checked with it.
      if (!kx_interval_dt_is_valid(&v, kind)) return EC_ZQL_CONVERT_FAILURE;
      return int_num(dt_field(v, kind), 10, out);
    }
  }
}

template <S s>
sdint4 cell(const void *src, udint4 src_len, const dtype *t, void *dst, slength dst_cap,
            zone_info *, udint4 *src_used, slength *written, slength *total) {
  udbyte out[kNumSize];
  sdint4 rc = convert<s>(src, src_len, t, out);
  if (rc < 0) return rc;
  if (dst == nullptr) {
    if (total) *total = kNumSize;
    return EC_ZQL_STR_TRUNC;
  }
  if (dst_cap < kNumSize) return EC_ZQL_BUF_NOT_ENOUGH;
  memcpy(dst, out, kNumSize);
  if (src_used) *src_used = src_len;
  if (written) *written = kNumSize;
  if (total) *total = kNumSize;
  return EC_ZQL_SUCCESS;
}

// ---- n rows ----

udbyte int_col_prec(const dtype *t) {
  switch (t ? t->type : -1) {
    case DT_BIT:
      return 1;
    case DT_TINYINT:
      return 3;
    case DT_SMALLINT:
      return 5;
    case DT_INT:
      return 10;
    default:
      return 0;  // the reader takes 53
  }
}

template <S s>
sdint4 rows(const bdta3_col *col, udint4 first, udint4 n, const dtype *t, zone_info *,
            sdint4 *used_lens, slength *written_lens, col_bind_buf *bind, row_err_info *err) {
  auto run = [&](auto conv) {
    return fixed_rows<kNumSize>(col, first, n, used_lens, written_lens, bind, err, conv);
  };
  if constexpr (s == S::int_) {
    udbyte prec = int_col_prec(t);
    sdint4 col_len = t ? t->len : 4;
    return run([&](const void *vals, udint4 row, udbyte *o, sdint4 *used) {
      *used = col_len;
      return int_num(values<sdint4>(vals, row), prec, o);
    });
  } else if constexpr (s == S::bint) {
    return run([&](const void *vals, udint4 row, udbyte *o, sdint4 *used) {
      *used = 8;
      return int_num(values<sdint8>(vals, row), 19, o);
    });
  } else if constexpr (s == S::dec) {
    return run([&](const void *vals, udint4 row, udbyte *o, sdint4 *used) -> sdint4 {
      *used = (sdint4)sizeof(xdec);
      const xdec &x = values<xdec>(vals, row);
      if (x.len == 0 || x.len > XDEC_MAX_REC_LEN) return EC_ZQL_CONVERT_FAILURE;
      return dec_num(x, 38, o);
    });
  } else if constexpr (s == S::flt) {
    return run([&](const void *vals, udint4 row, udbyte *o, sdint4 *used) {
      *used = 4;
      return real_num(values<float>(vals, row), 8, o);
    });
  } else if constexpr (s == S::dbl) {
    return run([&](const void *vals, udint4 row, udbyte *o, sdint4 *used) {
      *used = 8;
      return real_num(values<double>(vals, row), 15, o);
    });
  } else if constexpr (s == S::chr) {
    return run([&](const void *vals, udint4 row, udbyte *o, sdint4 *used) -> sdint4 {
      const colstr &v = values<colstr>(vals, row);
      *used = (sdint4)(v.len + v.n_blanks);
      if (v.data == nullptr) return EC_ZQL_CONVERT_FAILURE;
      return read_num(reinterpret_cast<const char *>(v.data),
                      v.len > (udint4)kTextMax ? kTextMax : v.len, 38, 0, o);
    });
  } else {
    // The kind is tested once: a kind these cells do not convert refuses
    // the call before any row.
    sdint4 kind;
    if (iv_kind_check(s == S::ivym, t, &kind) != EC_ZQL_SUCCESS) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
    if constexpr (s == S::ivym) {
      return run([&](const void *vals, udint4 row, udbyte *o, sdint4 *used) {
        *used = KX_INTERVAL_YM_LEN;
        return int_num(ym_field(values<interval_ym>(vals, row), kind), 10, o);
      });
    } else {
      return run([&](const void *vals, udint4 row, udbyte *o, sdint4 *used) -> sdint4 {
        *used = KX_INTERVAL_DT_LEN;
        const interval_dt &v = values<interval_dt>(vals, row);
        if (!kx_interval_dt_is_valid(&v, kind)) return EC_ZQL_CONVERT_FAILURE;
        return int_num(dt_field(v, kind), 10, o);
      });
    }
  }
}

}  // namespace

#define ZQL_NUMERIC_CELL(name, s)                                                             \
  extern "C" sdint4 name(const void *src, udint4 src_len, const dtype *ty, void *dst,         \
                         slength dst_cap, zone_info *ctx, udint4 *src_used, slength *written, \
                         slength *total) {                                                    \
    return cell<s>(src, src_len, ty, dst, dst_cap, ctx, src_used, written, total);            \
  }
#define ZQL_NUMERIC_ROWS(name, s)                                                       \
  extern "C" sdint4 name(const bdta3_col *col, udint4 first, udint4 n, const dtype *ty, \
                         zone_info *ctx, sdint4 *used_lens, slength *written_lens,      \
                         col_bind_buf *bind, row_err_info *err) {                       \
    return rows<s>(col, first, n, ty, ctx, used_lens, written_lens, bind, err);         \
  }

#define ZQL_NUMERIC_CELLS(X, Y) \
  X(zql_dbit2cnum, S::bit)      \
  X(zql_dtint2cnum, S::tint)    \
  X(zql_dsint2cnum, S::sint)    \
  X(zql_dint2cnum, S::int_)     \
  X(zql_dbint2cnum, S::bint)    \
  X(zql_ddec2cnum, S::dec)      \
  X(zql_dfloat2cnum, S::flt)    \
  X(zql_ddoub2cnum, S::dbl)     \
  X(zql_dchr2cnum, S::chr)      \
  X(zql_divYM2cnum, S::ivym)    \
  X(zql_divDT2cnum, S::ivdt)    \
  Y(zql_dint2cnum_ex, S::int_)  \
  Y(zql_dbint2cnum_ex, S::bint) \
  Y(zql_ddec2cnum_ex, S::dec)   \
  Y(zql_dfloat2cnum_ex, S::flt) \
  Y(zql_ddoub2cnum_ex, S::dbl)  \
  Y(zql_dchr2cnum_ex, S::chr)   \
  Y(zql_divYM2cnum_ex, S::ivym) \
  Y(zql_divDT2cnum_ex, S::ivdt)

ZQL_NUMERIC_CELLS(ZQL_NUMERIC_CELL, ZQL_NUMERIC_ROWS)

#define ZQL_NUMERIC_DEF(name, s) ZQL_CONV_CELL(ZQL_CONV_D2C, name),
#define ZQL_NUMERIC_DEF_EX(name, s) ZQL_CONV_CELL(ZQL_CONV_D2C_EX, name),
const zql_conv_cell_def zql_conv_d2c_numeric_cells[] = {
    ZQL_NUMERIC_CELLS(ZQL_NUMERIC_DEF, ZQL_NUMERIC_DEF_EX)};
const sdint4 zql_conv_d2c_numeric_n_cells =
    sizeof zql_conv_d2c_numeric_cells / sizeof zql_conv_d2c_numeric_cells[0];
