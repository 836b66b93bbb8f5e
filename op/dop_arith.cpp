// Arithmetic on typed values and their one-line text.
#include "op/dop_arith.h"

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "calc/kxtime.h"
#include "calc/kxtime_interval.h"
#include "calc/kxtime_unix.h"
#include "calc/xdec.h"
#include "dta/ini_seam.h"
#include "op/dop_cast.h"
#include "op/nstr.h"
#include "op/nstr_inl.h"
#include "pub/mbs/kx_hex.h"
#include "pub/mbs/kx_rowid.h"

namespace {

constexpr sdint4 kOverflow = NTYPE_EC_DATA_OVERFLOW;

// Relies on the numeric order of the type codes: every code up to NTYPE_VARCHAR counts as text, so
// a new code placed in that range would too.
bool is_text(udint2 c) { return c <= NTYPE_VARCHAR || c == NTYPE_TEXT; }
bool is_int(udint2 c) { return c == NTYPE_TINYINT || c == NTYPE_SMALLINT || c == NTYPE_INT; }
// BIT shares the integer member of the value. The arithmetic accepts it only as the right operand,
// next to a left one that passes is_int.
bool is_int_held(udint2 c) { return c == NTYPE_BIT || is_int(c); }
bool is_dec(udint2 c) { return c == NTYPE_DEC || c == NTYPE_DEC_INT || c == NTYPE_DEC_INT64; }
bool is_dt_arith(udint2 c) {
  return (c >= NTYPE_DATE && c <= NTYPE_DATETIME) || c == NTYPE_DATETIME2;
}

bool float_checks(rt_env *env) { return ini_get_value2(env, INI_FLOAT_MODE) == 0; }

sdint4 float_result(rt_env *env, double d, float *out) {
  // The comparison is negated so that NaN fails as well: NaN <= FLT_MAX is false, and the result
  // is an overflow just as for infinity.
  if (float_checks(env) && !(std::fabs(d) <= FLT_MAX)) return kOverflow;
  *out = dop_narrow_to_float(d);
  return 0;
}
sdint4 double_result(rt_env *env, double d, double *out) {
  if (float_checks(env) && !(std::fabs(d) <= DBL_MAX)) return kOverflow;
  *out = d;
  return 0;
}

// Date-time and interval pairs shared by addition and subtraction; -2004 for
// a pair without an operation.
sdint4 dt_pair(rt_env *env, dop_data *l, udint2 lc, const dop_data *r, udint2 rc, bool add) {
  // Results are built in locals and stored only after success, which keeps the left value intact
  // when a calendar routine fails.
  kxtime out{};
  sdint4 rv;
  // DATETIME2_TZ is outside is_dt_arith and is let in only as the left side of a subtraction.
  if (is_dt_arith(lc) || (!add && lc == NTYPE_DATETIME2_TZ)) {
    if (rc == NTYPE_INTERVAL_YM)
      rv = add ? datetime_add_interval_ym(env, l->dt.v, &r->ym.v, &out)
               : datetime_sub_interval_ym(env, l->dt.v, &r->ym.v, &out);
    else if (rc == NTYPE_INTERVAL_DT)
      rv = add ? kxtime_add_interval_dt(env, l->dt.v, &r->ds.v, &out, lc)
               : kxtime_sub_interval_dt(env, l->dt.v, &r->ds.v, &out, lc);
    else if (rc == NTYPE_DOUBLE)
      rv = add ? datetime_add_number(env, l->dt.v, &out, r->d.v)
               : datetime_sub_number(env, l->dt.v, &out, r->d.v);
    else
      return DOP_EC_UNSUPPORTED_TYPE;
    if (rv < 0) return rv;
    l->dt.v = out;
    return 0;
  }
  if (lc == NTYPE_INTERVAL_YM && rc == NTYPE_INTERVAL_YM) {
    interval_ym res{};
    rv =
        add ? interval_ym_add(&l->ym.v, &r->ym.v, &res) : interval_ym_sub(&l->ym.v, &r->ym.v, &res);
    if (rv < 0) return rv;
    l->ym.v = res;
    return 0;
  }
  if (lc == NTYPE_INTERVAL_DT && rc == NTYPE_INTERVAL_DT) {
    interval_dt res{};
    rv =
        add ? interval_dt_add(&l->ds.v, &r->ds.v, &res) : interval_dt_sub(&l->ds.v, &r->ds.v, &res);
    if (rv < 0) return rv;
    l->ds.v = res;
    return 0;
  }
  // Addition commutes, so the operands are swapped and the date-time routines reused. An interval
  // minus a date-time has no such reading and ends as unsupported.
  if (add && is_dt_arith(rc) && (lc == NTYPE_INTERVAL_YM || lc == NTYPE_INTERVAL_DT)) {
    rv = lc == NTYPE_INTERVAL_YM ? datetime_add_interval_ym(env, r->dt.v, &l->ym.v, &out)
                                 : kxtime_add_interval_dt(env, r->dt.v, &l->ds.v, &out, rc);
    if (rv < 0) return rv;
    l->dt.v = out;  // the left now holds a date-time
    return 0;
  }
  return DOP_EC_UNSUPPORTED_TYPE;
}

// Picks the operation by the pair of type codes. There is no conversion between families: INTEGER
// plus BIGINT, for instance, matches no numeric branch and dt_pair rejects it, so callers must
// bring both sides to a common type first.
sdint4 arith(rt_env *env, dop_data *l, udint2 lc, const dop_data *r, udint2 rc, bool add) {
  udint4 state = l->state & r->state;
  if (state == 0) {
    l->state = 0;
    return 0;
  }
  if (add && is_text(lc)) {
    if (!is_text(rc)) return DOP_EC_UNSUPPORTED_TYPE;
    // Returns directly because the concatenation sets the state itself.
    return dop_data_add_str(l, r);
  }
  if (!add && lc == NTYPE_NULL) {
    l->state = 0;
    return 0;
  }
  sdint4 rv;
  if (is_int(lc) && is_int_held(rc)) {
    // Computed in 64 bits so that the range test sees the true result: 2147483647 + 1 gives
    // 2147483648 and is refused instead of wrapping.
    sdint8 s = add ? (sdint8)l->i.v + r->i.v : (sdint8)l->i.v - r->i.v;
    if (s < INT32_MIN || s > INT32_MAX) return kOverflow;
    l->i.v = (sdint4)s;
  } else if (lc == NTYPE_BIGINT && rc == NTYPE_BIGINT) {
    sdint8 s;
    // Signed overflow is undefined in C++, so the builtin detects it, and the left value is
    // written only if it did not occur.
    if (add ? __builtin_add_overflow(l->i8.v, r->i8.v, &s)
            : __builtin_sub_overflow(l->i8.v, r->i8.v, &s))
      return kOverflow;
    l->i8.v = s;
  } else if (is_dec(lc) && is_dec(rc)) {
    xdec res;
    rv = add ? xdec_add(&l->dec.v, &r->dec.v, &res) : xdec_sub(&l->dec.v, &r->dec.v, &res);
    if (rv < 0) return rv;
    xdec_copy(&l->dec.v, &res);
  } else if (lc == NTYPE_REAL && rc == NTYPE_REAL) {
    float f;
    // Summed in double, so a result beyond FLT_MAX is still exact enough to be caught before it is
    // narrowed.
    double s = add ? (double)l->f.v + r->f.v : (double)l->f.v - r->f.v;
    if ((rv = float_result(env, s, &f)) < 0) return rv;
    l->f.v = f;
  } else if (lc == NTYPE_DOUBLE && rc == NTYPE_DOUBLE) {
    double d;
    if ((rv = double_result(env, add ? l->d.v + r->d.v : l->d.v - r->d.v, &d)) < 0) return rv;
    l->d.v = d;
  } else {
    rv = dt_pair(env, l, lc, r, rc, add);
    if (rv < 0) return rv;
  }
  // Written last, so the error returns above leave the old state in place.
  l->state = state;
  return 0;
}

// floor of a decimal into 32 bits exactly; -6102 outside.
sdint4 dec_floor_int32(const xdec *x, sdint4 *out) {
  sdint8 r = 0;
  sdint4 rc = xdec_get_int64(x, &r);
  if (rc < 0) return rc;
  xdec xr;
  rc = xdec_from_int64(&xr, r, 255);
  if (rc < 0) return rc;
  // Converting back shows whether the integer lies above the decimal; if so, one is taken off. For
  // -2.5 fetched as -2, -2 is greater than -2.5 and the floor is -3. The 128-bit type keeps r - 1
  // from overflowing at the lowest 64-bit value.
  __int128 fl = xdec_cmp(&xr, x) > 0 ? (__int128)r - 1 : (__int128)r;
  if (fl < INT32_MIN || fl > INT32_MAX) return kOverflow;
  *out = (sdint4)fl;
  return 0;
}

sdint4 floor_int32(double q, sdint4 *out) {
  sdint8 v = 0;
  // The floor is taken before the range check, so -2.5 becomes -3 as it does for decimals.
  if (dop_double_to_int_checked(std::floor(q), INT32_MIN, INT32_MAX, &v) < 0) return kOverflow;
  *out = (sdint4)v;
  return 0;
}

}  // namespace

extern "C" {

sdint4 dop_data_add_str(dop_data *l, const dop_data *r) {
  if (DOP_IS_NULL(l->state) || DOP_IS_NULL(r->state)) {
    l->state = 0;
    return 0;
  }
  // The left's blanks end up inside the result and count as data, while the right's stay a mere
  // count. "ab" with 1 blank plus "cd" with 2 gives the 5 bytes "ab cd" and 2 blanks.
  udint8 n = (udint8)l->s.len + l->s.n_blanks + r->s.len;
  if (n > DOP_ADD_STR_MAX || n + r->s.n_blanks > NSTR_ADD_MAX) return NSTR_EC_STR_TRUNCATED;
  // Only the blanks and the right part are written, so the left's own bytes must already lie in
  // the inline area.
  udbyte *d = l->s.inl;
  memset(d + l->s.len, ' ', l->s.n_blanks);
  // memmove allows both operands to be the same value, whose bytes are then source and target area
  // at once.
  if (r->s.len) memmove(d + l->s.len + l->s.n_blanks, nstr_inl::bytes(&r->s), r->s.len);
  l->s.data = d;
  l->s.len = (udint4)n;
  l->s.n_blanks = r->s.n_blanks;
  l->state = DOP_STATE_VALUE;
  return 0;
}

// Looks at neither state, so nulls have to be dealt with by the caller.
sdint4 dop_data_add_int64_int(dop_data *l, const dop_data *r) {
  sdint8 s;
  if (__builtin_add_overflow(l->i8.v, (sdint8)r->i.v, &s)) return kOverflow;
  l->i8.v = s;
  return 0;
}

sdint4 dop_data_add(rt_env *env, dop_data *l, const ntype *lt, const dop_data *r, const ntype *rt) {
  return arith(env, l, lt->type, r, rt->type, true);
}

sdint4 dop_data_sub(rt_env *env, dop_data *l, const ntype *lt, const dop_data *r, const ntype *rt) {
  return arith(env, l, lt->type, r, rt->type, false);
}

// Each branch leaves its quotient in q, and out is written only at the end. Integer and decimal
// division round differently: -7 / 2 gives -3 for integers, but -4 for decimals and floating
// types.
sdint4 dop_data_div(rt_env *env, const dop_data *l, const ntype *lt, const dop_data *r,
                    const ntype *rt, dop_data *out) {
  udint2 lc = lt->type, rc = rt->type;
  udint4 state = l->state & r->state;
  if (state == 0) {
    out->state = 0;
    return 0;
  }
  sdint4 q = 0, rv = 0;
  if (is_int(lc) && is_int_held(rc)) {
    if (r->i.v == 0) return DOP_EC_DIVIDE_ZERO;
    // The one quotient of two 32-bit integers that does not fit; the division itself would be
    // undefined, so it is tested beforehand.
    if (l->i.v == INT32_MIN && r->i.v == -1) return kOverflow;
    q = l->i.v / r->i.v;
  } else if (lc == NTYPE_BIGINT && rc == NTYPE_BIGINT) {
    if (r->i8.v == 0) return DOP_EC_DIVIDE_ZERO;
    if (l->i8.v == INT64_MIN && r->i8.v == -1) return kOverflow;
    sdint8 q8 = l->i8.v / r->i8.v;
    // The result is an INTEGER even for BIGINT operands: 10000000000 / 2 overflows, 10000000000 /
    // 10 does not.
    if (q8 < INT32_MIN || q8 > INT32_MAX) return kOverflow;
    q = (sdint4)q8;
  } else if (is_dec(lc) && is_dec(rc)) {
    xdec res;
    if ((rv = xdec_div(&l->dec.v, &r->dec.v, &res)) < 0) return rv;
    if ((rv = dec_floor_int32(&res, &q)) < 0) return rv;
  } else if ((lc == NTYPE_REAL && rc == NTYPE_REAL) || (lc == NTYPE_DOUBLE && rc == NTYPE_DOUBLE)) {
    bool real = lc == NTYPE_REAL;
    double a = real ? l->f.v : l->d.v, b = real ? r->f.v : r->d.v;
    if (std::isnan(b) || b == 0) return DOP_EC_DIVIDE_ZERO;
    double d = a / b;
    // With the checks off, floor_int32 still holds the quotient to 32 bits.
    if (float_checks(env) && !(std::fabs(d) <= (real ? FLT_MAX : DBL_MAX))) return kOverflow;
    if ((rv = floor_int32(d, &q)) < 0) return rv;
  } else if (lc == NTYPE_INTERVAL_YM && rc == NTYPE_INTERVAL_YM) {
    if ((rv = interval_ym_division(&l->ym.v, &r->ym.v, &q)) < 0) return rv;
  } else if (lc == NTYPE_INTERVAL_DT && rc == NTYPE_INTERVAL_DT) {
    if ((rv = interval_dt_division(&l->ds.v, &r->ds.v, &q)) < 0) return rv;
  } else if (lc == NTYPE_NULL) {
    out->state = 0;
    return 0;
  } else {
    return DOP_EC_UNSUPPORTED_TYPE;
  }
  out->i.v = q;
  out->state = state;
  return 0;
}

sdint4 dop_value_to_str(rt_env *env, udint2 code, const dop_data *v, char *buf, udint4 size) {
  static const char kName[] = "dop_value_to_str";
  // With no room even for the terminator, buf is not touched.
  if (size == 0) return 0;
  // Terminated at once, so the returns that write nothing, errors included, leave an empty string.
  buf[0] = '\0';
  auto put = [&](const char *s, size_t n) {
    // Longer text is cut without an error: "NULL" with size 3 becomes "NU".
    if (n > size - 1) n = size - 1;
    memcpy(buf, s, n);
    buf[n] = '\0';
  };
  if (DOP_IS_NULL(v->state)) {
    put("NULL", 4);
    return 0;
  }
  if (code > NTYPE_ROWID || code == NTYPE_NONE) return 0;
  char tmp[160];
  int n = 0;
  if (is_text(code)) {
    const char *d = reinterpret_cast<const char *>(nstr_inl::bytes(&v->s));
    // Text up to 128 bytes is shown whole; longer text becomes its first 125 bytes and "..", 127
    // in all. The count is in bytes, so the cut can fall inside a multibyte character.
    if (v->s.len <= 128) {
      put(d, v->s.len);
    } else {
      char t[128];
      memcpy(t, d, 125);
      memcpy(t + 125, "..", 2);
      put(t, 127);
    }
    return 0;
  }
  if (is_int_held(code) || code == NTYPE_BOOLEAN) {
    n = snprintf(tmp, sizeof tmp, "%d", v->i.v);
  } else if (code == NTYPE_BIGINT) {
    n = snprintf(tmp, sizeof tmp, "%" PRId64, (int64_t)v->i8.v);
  } else if (is_dec(code)) {
    sdint4 len = 0;
    char t[XDEC_TO_CHAR_MAX + 200];
    sdint4 rc = xdec_to_char2(&v->dec.v, t, (sdint4)sizeof t - 1, &len);
    if (rc < 0) {
      kxerr_stk_push(env, rc, kName, 5);
      return rc;
    }
    put(t, (size_t)len);
    return 0;
  } else if (code == NTYPE_REAL) {
    n = snprintf(tmp, sizeof tmp, "%1.7E", (double)v->f.v);
  } else if (code == NTYPE_DOUBLE) {
    n = snprintf(tmp, sizeof tmp, "%1.15E", v->d.v);
  } else if (code == NTYPE_BLOB || code == NTYPE_BINARY || code == NTYPE_VARBINARY) {
    // At most 48 bytes are shown, with no mark for the rest. The buffer holds a 2-character
    // prefix, 96 hex digits and the terminator; 3 bytes of data give 8 characters.
    udint4 k = v->s.len < 48 ? v->s.len : 48;
    char t[2 * 48 + 3];
    nbin_to_char_ex(nstr_inl::bytes(&v->s), (sdint4)k, t, 1);
    put(t, 2 + 2 * (size_t)k);
    return 0;
  } else if (code == NTYPE_INTERVAL_YM || code == NTYPE_INTERVAL_DT) {
    char t[KX_INTERVAL_CHAR_BUF_LEN] = "";
    if (code == NTYPE_INTERVAL_YM)
      kx_interval_ym_to_char(&v->ym.v, t, v->ym.v.type);
    else
      kx_interval_dt_to_char(&v->ds.v, t, v->ds.v.type);
    put(t, strlen(t));
    return 0;
  } else if (code == NTYPE_ROWID) {
    char t[KXRD_TEXT_LEN + 1];
    // A row id is not shortened like other text: if buf cannot hold it whole, the error text is
    // written instead, itself cut to size.
    if (kxrd_base64_from_kxrd(&v->rd.v, t, sizeof t) != KXRD_TEXT_LEN || size < KXRD_TEXT_LEN + 1)
      put("ROWID data error", 16);
    else
      put(t, KXRD_TEXT_LEN);
    return 0;
  } else {
    // Whatever code got this far is written as a date-time, so a new type needs its own branch
    // above.
    char t[KXTIME_CHAR_BUF_LEN + 16] = "";
    sdint4 rc = kxtime_to_char(env, v->dt.v, code, -1, t);
    if (rc < 0) {
      kxerr_stk_push(env, rc, kName, 5);
      return rc;
    }
    put(t, strlen(t));
    return 0;
  }
  // Reached only by the snprintf branches; the others have written their text and returned.
  put(tmp, (size_t)n);
  return 0;
}

}  // extern "C"
