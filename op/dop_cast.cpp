// Casts between typed values.
#include "op/dop_cast.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "calc/dbl_text.h"
#include "calc/kxtime.h"
#include "calc/kxtime_interval.h"
#include "calc/kxtime_parse.h"
#include "calc/xdec.h"
#include "dta/dta_hook.h"
#include "dta/ini_seam.h"
#include "dta/ntype_same.h"
#include "op/dop_data.h"
#include "op/dop_sess.h"
#include "op/nstr.h"
#include "op/nstr_inl.h"
#include "pub/mbs/kx_hex.h"
#include "pub/mbs/kx_rowid.h"

namespace {

constexpr sdint4 kOverflow = NTYPE_EC_DATA_OVERFLOW;
constexpr sdint4 kInvalidType = -6119;

// Hands the code straight back, so a failing path can record the error and return it in one
// statement.
sdint4 push(rt_env *env, sdint4 code, const char *name) {
  kxerr_stk_push(env, code, name, 5);
  return code;
}

// One compare is enough because the text codes are the lowest ones; a new code placed below
// NTYPE_VARCHAR would be taken for text here.
bool is_text(udint2 c) { return c <= NTYPE_VARCHAR; }
// These sources share the 32-bit member i.v. Several casts spell out TINYINT, SMALLINT and INT
// instead of calling this, which leaves BIT out and makes it an invalid source there.
bool is_int32_held(udint2 c) {
  return c == NTYPE_BIT || c == NTYPE_TINYINT || c == NTYPE_SMALLINT || c == NTYPE_INT;
}
// The first range covers neighbouring codes; the other four lie outside it and have to be named
// one by one.
bool is_dt(udint2 c) {
  return (c >= NTYPE_DATE && c <= NTYPE_DATETIME) || c == NTYPE_TIME_TZ || c == NTYPE_DATETIME_TZ ||
         c == NTYPE_DATETIME2 || c == NTYPE_DATETIME2_TZ;
}

// Pair the pointer with s.len: the length is what bounds the text, and NumText adds a terminator
// where a parser gets a copy.
const char *str_data(const dop_data *v) {
  return reinterpret_cast<const char *>(nstr_inl::bytes(&v->s));
}

// A value of 0 turns on the overflow checks of the float and double casts; with other values an
// overflow passes as infinity or as whatever the conversion gives.
sdint4 float_mode(rt_env *env) { return ini_get_value2(env, INI_FLOAT_MODE); }

// A number text cut to 319 characters and terminated.
struct NumText {
  char buf[DOP_CAST_NUM_TEXT_MAX + 1];
  sdint4 len;
  explicit NumText(const dop_data *v) {
    udint4 n = v->s.len < DOP_CAST_NUM_TEXT_MAX ? v->s.len : DOP_CAST_NUM_TEXT_MAX;
    memcpy(buf, str_data(v), n);
    buf[n] = '\0';
    len = (sdint4)n;
  }
};

// The text as a 64-bit integer; a parse failure pushes the parser's code and
// gives -2004 (pushed) unless quiet.
// A sign and 1 to 18 digits: the number itself, as the parser gives it,
// without the parser's decimal work.
bool plain_digits(const char *t, udint4 n, sdint8 *out) {
  // k is 1 when a sign leads and 0 otherwise; testing n first keeps t[0] from being read on an
  // empty text.
  udint4 k = n != 0 && (t[0] == '-' || t[0] == '+');
  // Eighteen digits reach at most 999,999,999,999,999,999, well below 2^63, so the loop needs no
  // overflow test. An empty text, a lone sign and longer numbers are left to the full parser.
  if (n - k == 0 || n - k > 18) return false;
  sdint8 v = 0;
  for (udint4 i = k; i < n; ++i) {
    // The difference is unsigned, so characters below '0' wrap to huge values ('/' gives
    // 4294967295) and the single test d > 9 rejects both sides.
    unsigned d = (unsigned char)t[i] - '0';
    if (d > 9) return false;
    v = v * 10 + d;
  }
  *out = t[0] == '-' ? -v : v;
  return true;
}

// Tries plain_digits first and gives the rest, such as blanks, fractions or 19 digits, to the
// parser. In quiet mode nothing reaches the error stack, so name may be null, as the BIT cast
// passes it.
sdint4 text_to_int64(rt_env *env, const dop_data *src, sdint8 *out, const char *name, bool quiet) {
  if (plain_digits(str_data(src), src->s.len, out)) return 0;
  sdint4 code = 0;
  *out = nstr_to_lint64(str_data(src), (sdint4)src->s.len, &code);
  if (code < 0) {
    if (quiet) return DOP_EC_UNSUPPORTED_TYPE;
    push(env, code, name);
    return push(env, DOP_EC_UNSUPPORTED_TYPE, name);
  }
  return 0;
}

// Parses from the terminated copy in NumText, not from the source bytes. A failure leaves two
// entries on the error stack, the parser's own code and then -2004.
sdint4 text_to_double(rt_env *env, const dop_data *src, double *out, const char *name) {
  NumText t(src);
  sdint4 code = kx_double_from_char(t.buf, t.len, out, 0);
  if (code < 0) {
    push(env, code, name);
    return push(env, DOP_EC_UNSUPPORTED_TYPE, name);
  }
  return 0;
}

// Hexadecimal text into bytes (0x accepted when allowed); bytes holds 4 +
// DOP_CAST_TEXT_MAX. Over 32,767 bytes: -6111.
sdint4 hex_to_bytes(const char *text, udint4 len, bool allow_0x, udbyte *bytes, udint4 *n_out) {
  // 1 when a leading 0x or 0X is to be accepted, else 0. The caller that passes decimal digits
  // turns this off, since they cannot carry a prefix.
  sdint4 prefix = allow_0x && len >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  sdint4 rc = nbin_from_char_ex(text, (sdint4)len, bytes, prefix);
  if (rc == MBS_EC_TOO_LONG_STRING) return DOP_EC_CAST_STRING;
  if (rc < 0) return rc;
  // The parser puts a 4-byte count in front of the data, so callers read the data from bytes + 4.
  // memcpy is used because a byte buffer promises no alignment for a 4-byte read.
  memcpy(n_out, bytes, 4);
  return 0;
}

// The big-endian integer of a binary value.
sdint8 bin_to_int64(const dop_data *v) {
  udint8 u = 0;
  nbin_to_lint64(nstr_inl::bytes(&v->s), v->s.len, &u);
  return (sdint8)u;
}

// The text a non-string source turns into for a string or TEXT target:
// written to buf (400 bytes, DOP_CAST_TEXT_MAX + 1 for binaries), its
// length in *len.
// -2004 for a source without a text, -6111 for hexadecimal too long.
sdint4 value_text(rt_env *env, const ntype *st, const dop_data *src, char *buf, udint4 *len) {
  udint2 c = st->type;
  int n = 0;
  if (is_int32_held(c)) {
    // to_chars writes no terminator, so the length comes from the end pointer, and callers must
    // use *len instead of strlen. The longest BIGINT text takes 20 of the 32 characters.
    n = (int)(std::to_chars(buf, buf + 32, src->i.v).ptr - buf);  // "%d"
  } else if (c == NTYPE_BIGINT) {
    n = (int)(std::to_chars(buf, buf + 32, (int64_t)src->i8.v).ptr - buf);  // "%lld"
  } else if (c == NTYPE_DEC) {
    sdint4 out = 0;
    sdint4 rc = xdec_to_char(&src->dec.v, buf, 128, &out);
    if (rc < 0) return rc;
    n = out;
  } else if (c == NTYPE_REAL) {
    // Fixed notation with six decimals: 1.5 becomes "1.500000", and a very small value becomes
    // "0.000000".
    n = snprintf(buf, 400, "%f", (double)src->f.v);
  } else if (c == NTYPE_DOUBLE) {
    n = snprintf(buf, 400, "%lf", src->d.v);
  } else if (is_dt(c)) {
    sdint4 rc = kxtime_to_char(env, src->dt.v, c, st->prec, buf);
    if (rc < 0) return rc;
    n = (int)strlen(buf);
  } else if (c == NTYPE_BINARY || c == NTYPE_VARBINARY) {
    // Each byte becomes two digits, and the test has to come before anything is written: 16,383
    // bytes give 32,766 characters and fit, 16,384 would give 32,768 and are refused.
    if (2u * src->s.len > DOP_CAST_TEXT_MAX) return DOP_EC_CAST_STRING;
    nbin_to_char_ex(nstr_inl::bytes(&src->s), (sdint4)src->s.len, buf, 0);
    n = (int)(2 * src->s.len);
  } else if (c == NTYPE_INTERVAL_YM || c == NTYPE_INTERVAL_DT) {
    char tmp[KX_INTERVAL_CHAR_BUF_LEN];
    tmp[0] = '\0';
    sdint4 r = c == NTYPE_INTERVAL_YM ? kx_interval_ym_to_char(&src->ym.v, tmp, 0)
                                      : kx_interval_dt_to_char(&src->ds.v, tmp, 0);
    // Zero counts as a failure too, so an interval without a text is never passed on as an empty
    // string.
    if (r <= 0) return DOP_EC_UNSUPPORTED_TYPE;
    n = (int)strlen(tmp);
    memcpy(buf, tmp, (size_t)n + 1);
  } else if (c == NTYPE_ROWID) {
    // The result is either the text length or a negative code, which is handed back unchanged.
    n = kxrd_base64_from_kxrd(&src->rd.v, buf, KXRD_TEXT_LEN + 1);
    if (n < 0) return n;
  } else {
    return DOP_EC_UNSUPPORTED_TYPE;
  }
  *len = (udint4)n;
  return 0;
}

// Stores an integer result after its range check.
sdint4 store_int(rt_env *env, dop_data *dst, sdint8 v, sdint4 (*check)(sdint8), const char *name) {
  sdint4 rc = check ? check(v) : 0;
  if (rc < 0) return push(env, rc, name);
  dst->i.v = (sdint4)v;
  return 0;
}

// Shared body of the TINYINT, SMALLINT and INT casts: each source is brought to 64 bits in v, then
// store_int applies the target's own limit. self is the target's code. A source of that same code
// is refused with -6119, as is BIT; equal types are expected to have gone through dop_assign in
// dop_data_cast_ex.
sdint4 cast_small(rt_env *env, const ntype *st, const dop_data *src, dop_data *dst, udint2 self,
                  sdint4 (*check)(sdint8), const char *name) {
  udint2 c = st->type;
  sdint8 v = 0;
  if (is_text(c)) {
    sdint4 rc = text_to_int64(env, src, &v, name, false);
    if (rc < 0) return rc;
  } else if (c == NTYPE_TINYINT && self == NTYPE_SMALLINT) {
    // Each TINYINT value fits a SMALLINT, so no range check is needed.
    dst->i.v = src->i.v;
    return 0;
  } else if (c != self && (c == NTYPE_TINYINT || c == NTYPE_SMALLINT || c == NTYPE_INT)) {
    v = src->i.v;
  } else if (c == NTYPE_BIGINT) {
    v = src->i8.v;
  } else if (c == NTYPE_DEC) {
    sdint4 r = 0;
    sdint4 rc = xdec_get_int(&src->dec.v, &r);
    if (rc < 0) return push(env, rc, name);
    v = r;
  } else if (c == NTYPE_REAL || c == NTYPE_DOUBLE) {
    double d = c == NTYPE_REAL ? (double)src->f.v : src->d.v;
    // This first limit is the 32-bit range, whatever the target; the narrower one follows in
    // store_int. The fraction is cut, not rounded: 2.9 gives 2 and -2.9 gives -2.
    if (dop_double_to_int_checked(d, INT32_MIN, INT32_MAX, &v) < 0)
      return push(env, kOverflow, name);
  } else {
    return push(env, kInvalidType, name);
  }
  return store_int(env, dst, v, check, name);
}

}  // namespace

extern "C" {

// The threshold lies halfway between the largest float and 2^128, where a tie rounds up to
// infinity. Finite values from there on must not reach the plain conversion, which C++ leaves
// undefined for them.
float dop_narrow_to_float(double d) {
  // 2^128 - 2^103: the least magnitude that rounds to infinity.
  if (std::fabs(d) >= 0x1.ffffffp127 && !std::isinf(d))
    return std::signbit(d) ? -INFINITY : INFINITY;
  // Infinities and NaN get here as well and keep their kind.
  return (float)d;
}

sdint4 dop_double_to_int_checked(double d, sdint8 lo, sdint8 hi, sdint8 *out) {
  // NaN needs its own test: both comparisons below would be false for it and let it through to the
  // integer conversion.
  if (std::isnan(d)) return kOverflow;
  // Truncating before the range test lets 2147483647.9 pass as 2147483647. For hi = INT64_MAX,
  // (double)hi is already 2^63 and adding 1.0 leaves it there, so 2^63 itself is still refused.
  double t = std::trunc(d);
  // Both ends as doubles: lo is exact (a power of two or small), hi + 1 is.
  if (t < (double)lo || t >= (double)hi + 1.0) return kOverflow;
  *out = (sdint8)t;
  return 0;
}

sdint4 dop_data_cast_str(rt_env *env, rt_memobj *mo, const ntype *st, const ntype *tt,
                         const dop_data *src, dop_data *dst) {
  static const char kName[] = "dop_data_cast_str";
  if (is_text(st->type)) {
    // Trailing blanks count toward the length: 5 bytes with 3 blanks need a target of at least 8.
    // The sum is made in 64 bits so that it cannot wrap.
    if ((udint8)tt->len < (udint8)src->s.len + src->s.n_blanks)
      return push(env, DOP_EC_CAST_STRING, kName);
    sdint4 rc = binary_assign_const_ex(env, mo, &dst->s, src->s.len, str_data(src));
    if (rc < 0) return rc;
    // The assignment is given only the bytes, so the blank count has to be carried over
    // separately.
    dst->s.n_blanks = src->s.n_blanks;
    return 0;
  }
  // Texts of numbers, date-times, intervals and rowids fit a small buffer
  // ("%lf" of the largest double: 316 characters); binaries take the work
  // area.
  static thread_local char work[DOP_CAST_TEXT_MAX + 1];
  char small[400];
  char *buf = st->type == NTYPE_BINARY || st->type == NTYPE_VARBINARY ? work : small;
  udint4 len = 0;
  sdint4 rc = value_text(env, st, src, buf, &len);
  if (rc < 0) return push(env, rc, kName);
  rc = nstr_assign_const_ex(env, mo, &dst->s, len, buf);
  if (rc < 0) return rc;
  // The test reads the length and blank count that the assignment left in dst, so it must come
  // after it. On -6111 dst therefore already holds the long text.
  if ((udint8)tt->len < (udint8)dst->s.len + dst->s.n_blanks)
    return push(env, DOP_EC_CAST_STRING, kName);
  return 0;
}

// Numbers and text follow different rules: the integer 2 is nonzero and gives 1, while the text
// "2" is an overflow because a text must be worth 0 or 1. DEC, REAL and DOUBLE sources are
// refused.
sdint4 dop_data_cast_bit(rt_env *env, rt_memobj *, const ntype *st, const ntype *,
                         const dop_data *src, dop_data *dst) {
  udint2 c = st->type;
  if (is_text(c)) {
    sdint8 v = 0;
    if (text_to_int64(env, src, &v, nullptr, true) < 0) return DOP_EC_UNSUPPORTED_TYPE;
    // As an unsigned number a negative value is huge (-1 becomes 2^64 - 1), so one compare rejects
    // both sides.
    if ((udint8)v > 1) return kOverflow;
    dst->i.v = (sdint4)v;
    return 0;
  }
  if (c == NTYPE_TINYINT || c == NTYPE_SMALLINT || c == NTYPE_INT) {
    dst->i.v = src->i.v != 0;
    return 0;
  }
  if (c == NTYPE_BIGINT) {
    dst->i.v = src->i8.v != 0;
    return 0;
  }
  return kInvalidType;
}

sdint4 dop_data_cast_tinyint(rt_env *env, rt_memobj *, const ntype *st, const ntype *,
                             const dop_data *src, dop_data *dst) {
  return cast_small(env, st, src, dst, NTYPE_TINYINT, ntype_is_tint_overflow,
                    "dop_data_cast_tinyint");
}

sdint4 dop_data_cast_smallint(rt_env *env, rt_memobj *, const ntype *st, const ntype *,
                              const dop_data *src, dop_data *dst) {
  return cast_small(env, st, src, dst, NTYPE_SMALLINT, ntype_is_sint_overflow,
                    "dop_data_cast_smallint");
}

// The 32-bit check matters for text and BIGINT sources: 3000000000 arrives whole in v and is
// refused there.
sdint4 dop_data_cast_int(rt_env *env, rt_memobj *, const ntype *st, const ntype *,
                         const dop_data *src, dop_data *dst) {
  return cast_small(env, st, src, dst, NTYPE_INT, ntype_is_lint_overflow, "dop_data_cast_int");
}

// BIT is not accepted as a source, and neither is BIGINT itself, which is expected to take the
// assignment path of dop_data_cast_ex.
sdint4 dop_data_cast_int64(rt_env *env, rt_memobj *, const ntype *st, const ntype *,
                           const dop_data *src, dop_data *dst) {
  static const char kName[] = "dop_data_cast_int64";
  udint2 c = st->type;
  sdint8 v = 0;
  if (is_text(c)) {
    sdint4 rc = text_to_int64(env, src, &v, kName, false);
    if (rc < 0) return rc;
  } else if (c == NTYPE_TINYINT || c == NTYPE_SMALLINT || c == NTYPE_INT) {
    v = src->i.v;
  } else if (c == NTYPE_DEC) {
    // dec_floor_ceil relies on this same call rounding half away from zero, so the decimal 2.5
    // becomes 3, whereas the double branch below cuts 2.5 to 2.
    sdint4 rc = xdec_get_int64(&src->dec.v, &v);
    if (rc < 0) return push(env, rc, kName);
  } else if (c == NTYPE_REAL || c == NTYPE_DOUBLE) {
    double d = c == NTYPE_REAL ? (double)src->f.v : src->d.v;
    if (dop_double_to_int_checked(d, INT64_MIN, INT64_MAX, &v) < 0)
      return push(env, kOverflow, kName);
  } else {
    return push(env, kInvalidType, kName);
  }
  dst->i8.v = v;
  return 0;
}

sdint4 dop_data_cast_xdec(rt_env *env, rt_memobj *, const ntype *st, const ntype *tt,
                          const dop_data *src, dop_data *dst) {
  static const char kName[] = "dop_data_cast_xdec";
  // For a decimal target the precision sits in the low byte of len and the scale in the low byte
  // of prec; the mask drops what the higher bits hold.
  sdint4 prec = tt->len & 0xFF, scale = tt->prec & 0xFF;
  udint2 c = st->type;
  sdint4 rc;
  if (is_text(c)) {
    NumText t(src);
    // The decimal character comes from the session, so the same text can parse differently in two
    // sessions.
    rc = xdec_from_char_with_len_prec(env, t.buf, t.len, prec, scale, dop_sess_dec_char(env),
                                      &dst->dec.v);
  } else if (is_int32_held(c)) {
    rc = xdec_from_int64_with_len_prec(src->i.v, prec, scale, &dst->dec.v);
  } else if (c == NTYPE_BIGINT) {
    rc = xdec_from_int64_with_len_prec(src->i8.v, prec, scale, &dst->dec.v);
  } else if (c == NTYPE_REAL) {
    // The conversion runs only when the range check returns 0, so a refused value does not reach
    // it.
    rc = ntype_is_float_overflow(src->f.v);
    if (rc == 0) rc = xdec_from_float_with_len_prec(env, prec, scale, &dst->dec.v, src->f.v);
  } else if (c == NTYPE_DOUBLE) {
    rc = ntype_is_double_overflow(src->d.v);
    if (rc == 0) rc = xdec_from_double_with_len_prec(env, prec, scale, &dst->dec.v, src->d.v);
  } else if (c == NTYPE_BINARY || c == NTYPE_VARBINARY) {
    // The bytes are read as one signed 64-bit integer, not as digits: 01 00 gives 256.
    rc = xdec_from_int64_with_len_prec(bin_to_int64(src), prec, scale, &dst->dec.v);
  } else {
    rc = DOP_EC_UNSUPPORTED_TYPE;
  }
  // A code above zero is returned without a push; dop_data_cast_ex reports it to its own caller as
  // 0.
  return rc < 0 ? push(env, rc, kName) : rc;
}

// Each source is first brought to a double, so one range check and one narrowing at the end serve
// them all. A REAL source has no branch and gives -2004.
sdint4 dop_data_cast_float(rt_env *env, rt_memobj *, const ntype *st, const ntype *,
                           const dop_data *src, dop_data *dst) {
  static const char kName[] = "dop_data_cast_float";
  bool check = float_mode(env) == 0;
  udint2 c = st->type;
  double d;
  if (is_text(c)) {
    sdint4 rc = text_to_double(env, src, &d, kName);
    if (rc < 0) return rc;
  } else if (is_int32_held(c)) {
    d = src->i.v;
  } else if (c == NTYPE_BIGINT) {
    d = (double)src->i8.v;
  } else if (c == NTYPE_DEC) {
    sdint4 code = 0;
    // The float mode goes along as the last argument, and code is where the conversion reports a
    // failure.
    d = xdec_get_double(env, &src->dec.v, &code, check ? 1 : 0);
    if (code < 0) return push(env, code, kName);
  } else if (c == NTYPE_DOUBLE) {
    d = src->d.v;
  } else if (c == NTYPE_BINARY || c == NTYPE_VARBINARY) {
    d = (double)bin_to_int64(src);
  } else {
    return push(env, DOP_EC_UNSUPPORTED_TYPE, kName);
  }
  // With the check off, a double too large for a float is not an error: dop_narrow_to_float turns
  // it into an infinity of the same sign.
  if (check && ntype_is_float_overflow(d) < 0) return push(env, kOverflow, kName);
  dst->f.v = dop_narrow_to_float(d);
  return 0;
}

// Only text gets an explicit range check, since integers and REAL values cannot exceed a double
// and the decimal conversion receives the mode itself. BIGINT values beyond 2^53 may be rounded:
// 9007199254740993 becomes 9007199254740992.
sdint4 dop_data_cast_double(rt_env *env, rt_memobj *, const ntype *st, const ntype *,
                            const dop_data *src, dop_data *dst) {
  static const char kName[] = "dop_data_cast_double";
  bool check = float_mode(env) == 0;
  udint2 c = st->type;
  double d;
  if (is_text(c)) {
    sdint4 rc = text_to_double(env, src, &d, kName);
    if (rc < 0) return rc;
    if (check && ntype_is_double_overflow(d) < 0) return push(env, kOverflow, kName);
  } else if (is_int32_held(c)) {
    d = src->i.v;
  } else if (c == NTYPE_BIGINT) {
    d = (double)src->i8.v;
  } else if (c == NTYPE_DEC) {
    sdint4 code = 0;
    d = xdec_get_double(env, &src->dec.v, &code, check ? 1 : 0);
    if (code < 0) return push(env, code, kName);
  } else if (c == NTYPE_REAL) {
    d = src->f.v;
  } else if (c == NTYPE_BINARY || c == NTYPE_VARBINARY) {
    d = (double)bin_to_int64(src);
  } else {
    return push(env, kInvalidType, kName);
  }
  dst->d.v = d;
  return 0;
}

// Binary bytes are stored as they are. Text is parsed as a vector when the target asks for one and
// both hooks are present; otherwise it is read as hexadecimal.
sdint4 dop_data_cast_blob(rt_env *env, rt_memobj *mo, const ntype *st, const ntype *tt,
                          const dop_data *src, dop_data *dst) {
  static const char kName[] = "dop_data_cast_blob";
  udint2 c = st->type;
  if (c == NTYPE_BINARY || c == NTYPE_VARBINARY)
    return nblob_assign_const(env, mo, &dst->s, nstr_inl::bytes(&src->s), src->s.len);
  if (!is_text(c)) return push(env, DOP_EC_TYPE_MISMATCH, kName);
  auto parse = DTA_HOOK_FN(dta_hook_vec_parse_fn, DTA_HOOK_VEC_PARSE);
  auto store = DTA_HOOK_FN(dta_hook_vec_store_fn, DTA_HOOK_VEC_STORE);
  // Both hooks are required, because what parse builds can only be stored by its partner. If one
  // is absent, a vector target falls through to the hexadecimal path.
  if ((tt->prec & 0xFF) == NTYPE_PREC_BLOB_VECTOR && parse != nullptr && store != nullptr) {
    // The bits above the low byte of prec select the kind passed to the parser; 0 there is
    // replaced by 1.
    sdint4 kind = tt->prec >> 8;
    void *res = nullptr;
    sdint4 rc = parse(env, mo, str_data(src), src->s.len, 0, kind ? kind : 1, &res);
    if (rc < 0) return push(env, rc, kName);
    if (res == nullptr) {
      // dop_data_cast_ex tests for exactly this state afterwards and then does not put the
      // source's state back.
      dst->state = DOP_STATE_NULL;
      return rc;
    }
    udint2 dim;
    // The parse result starts with its dimension in two bytes. A target with clen 0 takes any
    // dimension; with clen 3, a vector of 4 is refused with -15100.
    memcpy(&dim, res, 2);
    if (tt->clen != 0 && tt->clen != dim) return push(env, DOP_EC_VECTOR_DIM, kName);
    rc = store(env, mo, dst, res);
    return rc < 0 ? push(env, rc, kName) : rc;
  }
  static thread_local udbyte bytes[4 + DOP_CAST_TEXT_MAX];
  udint4 n = 0;
  sdint4 rc = hex_to_bytes(str_data(src), src->s.len, true, bytes, &n);
  if (rc < 0) return push(env, rc, kName);
  // Skips the 4-byte count that hex_to_bytes leaves at the front of the buffer.
  return nblob_assign_const(env, mo, &dst->s, bytes + 4, n);
}

}  // extern "C"

namespace {

// Text goes through the date-time parser and integers through the converter for the target. The
// result is built in kt and copied at the end, so a failure leaves the value in dst as it was.
sdint4 cast_dt(rt_env *env, const ntype *st, udint2 target, const dop_data *src, dop_data *dst,
               const char *name) {
  udint2 c = st->type;
  sdint4 rc;
  kxtime kt{};
  // This relies on the order of the type codes: what remains is text, TINYINT, SMALLINT, INT and
  // BIGINT. Date-time sources are refused here as well.
  if (c > NTYPE_BIGINT || c == NTYPE_BIT || c == NTYPE_NONE) return push(env, kInvalidType, name);
  if (is_text(c)) {
    sdint4 frac = 0;
    rc = kxtime_from_char_ex2(env, str_data(src), src->s.len,
                              target == NTYPE_DATETIME2 ? NTYPE_DATETIME : target, &kt, &frac);
  } else {
    sdint8 n = c == NTYPE_BIGINT ? src->i8.v : (sdint8)src->i.v;
    // Whatever is neither DATE nor TIME is converted as DATETIME, which includes DATETIME2.
    rc = target == NTYPE_DATE   ? date_from_long(env, n, &kt)
         : target == NTYPE_TIME ? time_from_long(env, n, &kt)
                                : datetime_from_long(env, n, &kt);
  }
  if (rc < 0) return push(env, rc, name);
  dst->dt.v = kt;
  return 0;
}

}  // namespace

extern "C" {

sdint4 dop_data_cast_date(rt_env *env, rt_memobj *, const ntype *st, const ntype *,
                          const dop_data *src, dop_data *dst) {
  return cast_dt(env, st, NTYPE_DATE, src, dst, "dop_data_cast_date");
}

sdint4 dop_data_cast_time(rt_env *env, rt_memobj *, const ntype *st, const ntype *,
                          const dop_data *src, dop_data *dst) {
  return cast_dt(env, st, NTYPE_TIME, src, dst, "dop_data_cast_time");
}

// Fills two slots of the cast table, so the target's code has to come from tt instead of being
// fixed as in the DATE and TIME casts.
sdint4 dop_data_cast_datetime(rt_env *env, rt_memobj *, const ntype *st, const ntype *tt,
                              const dop_data *src, dop_data *dst) {
  return cast_dt(env, st, tt->type, src, dst, "dop_data_cast_datetime");
}

sdint4 dop_data_cast_binary(rt_env *env, rt_memobj *mo, const ntype *st, const ntype *tt,
                            const dop_data *src, dop_data *dst) {
  static const char kName[] = "dop_data_cast_binary";
  // One buffer per thread, overwritten by the next cast on that thread; its first four bytes hold
  // the count, hence the 4 extra.
  static thread_local udbyte bytes[4 + DOP_CAST_TEXT_MAX];
  udint2 c = st->type;
  const udbyte *data;
  udint4 n = 0;
  sdint4 rc = 0;
  if (is_text(c)) {
    rc = hex_to_bytes(str_data(src), src->s.len, true, bytes, &n);
    data = bytes + 4;
  } else if (c == NTYPE_TINYINT || c == NTYPE_SMALLINT || c == NTYPE_INT || c == NTYPE_BIGINT) {
    // The decimal digits read as hexadecimal (255 gives 02 55).
    char t[32];
    int k = c == NTYPE_BIGINT ? snprintf(t, sizeof t, "%" PRId64, (int64_t)src->i8.v)
                              : snprintf(t, sizeof t, "%d", src->i.v);
    rc = hex_to_bytes(t, (udint4)k, false, bytes, &n);
    data = bytes + 4;
  } else if (c == NTYPE_BINARY || c == NTYPE_VARBINARY) {
    // A binary source's length is known beforehand, so it is refused before anything is stored.
    // The other sources are measured after the assignment below.
    if (tt->len < src->s.len) return push(env, DOP_EC_CAST_STRING, kName);
    data = nstr_inl::bytes(&src->s);
    n = src->s.len;
  } else {
    return push(env, DOP_EC_TYPE_MISMATCH, kName);
  }
  if (rc < 0) return push(env, rc, kName);
  rc = binary_assign_const_ex(env, mo, &dst->s, n, data);
  if (rc < 0) return rc;
  // Reached with the data already in dst: the text 0x0A0B for a target of length 1 is stored as
  // two bytes and then refused with -6111.
  if (tt->len < dst->s.len) return push(env, DOP_EC_CAST_STRING, kName);
  return 0;
}

sdint4 dop_data_cast_clob(rt_env *env, rt_memobj *mo, const ntype *st, const ntype *,
                          const dop_data *src, dop_data *dst) {
  static const char kName[] = "dop_data_cast_clob";
  udint2 c = st->type;
  if (is_text(c))
    return nblob_assign_const_with_blank(env, mo, &dst->s, str_data(src), src->s.len,
                                         src->s.n_blanks);
  static thread_local char buf[DOP_CAST_TEXT_MAX + 1];
  udint4 len = 0;
  // Codes above NTYPE_ROWID are turned away before value_text sees them. The buffer has the full
  // size for each source, so the limit for binaries inside value_text holds here too.
  sdint4 rc = c > NTYPE_ROWID ? DOP_EC_UNSUPPORTED_TYPE : value_text(env, st, src, buf, &len);
  if (rc < 0) return push(env, rc, kName);
  return nblob_assign_const(env, mo, &dst->s, buf, len);
}

// The hook takes its arguments in another order than the cast functions: the source value comes
// before its type, and the target value before its type. Nothing is pushed here, so the error
// entry comes from dop_data_cast_ex.
sdint4 dop_data_cast_datetime_tz(rt_env *env, rt_memobj *, const ntype *st, const ntype *tt,
                                 const dop_data *src, dop_data *dst) {
  auto fn = DTA_HOOK_FN(dta_hook_cast_tz_fn, DTA_HOOK_CAST_TZ);
  if (fn == nullptr) return DOP_EC_CAST_FORBIDDEN;
  return fn(env, src, st, dst, tt, 0);
}

// The text is validated together with its blank count before it is decoded, and the decoder must
// then produce exactly KXRD_BIN_LEN bytes. Either failure gives the same code. The decoder writes
// straight into dst.
sdint4 dop_data_cast_rowid(rt_env *env, rt_memobj *, const ntype *st, const ntype *,
                           const dop_data *src, dop_data *dst) {
  static const char kName[] = "dop_data_cast_rowid";
  if (!is_text(st->type)) return push(env, DOP_EC_INVALID_ROWID, kName);
  const char *t = str_data(src);
  if (kxrd_base64_is_valid(t, (sdint4)src->s.len, (sdint4)src->s.n_blanks) == 0 ||
      kxrd_base64_to_kxrd(t, (sdint4)src->s.len, &dst->rd.v) != KXRD_BIN_LEN)
    return push(env, DOP_EC_INVALID_ROWID, kName);
  return 0;
}

// Indexed directly by tt->type, so the entries must keep the order of the type codes. Filling or
// clearing a slot also changes the answer of dop_data_can_cast.
const dop_cast_fn dop_data_cast_fun_arr[DOP_CAST_N_SLOTS] = {
    dop_data_cast_str,
    dop_data_cast_str,
    dop_data_cast_str,
    dop_data_cast_bit,
    nullptr,
    dop_data_cast_tinyint,
    dop_data_cast_smallint,
    dop_data_cast_int,
    dop_data_cast_int64,
    dop_data_cast_xdec,
    dop_data_cast_float,
    dop_data_cast_double,
    dop_data_cast_blob,
    nullptr,
    dop_data_cast_date,
    dop_data_cast_time,
    dop_data_cast_datetime,
    dop_data_cast_binary,
    dop_data_cast_binary,
    dop_data_cast_clob,
    nullptr,
    nullptr,
    dop_data_cast_datetime_tz,
    dop_data_cast_datetime_tz,
    nullptr,
    nullptr,
    dop_data_cast_datetime,
    dop_data_cast_datetime_tz,
    dop_data_cast_rowid,
    nullptr,
};

// General entry: prepares a string target, passes on states that carry no value, assigns when the
// types already match, and otherwise calls the table's function for the target. Only a table
// function's failure is pushed here; the code of dop_assign is returned as it comes.
sdint4 dop_data_cast_ex(rt_env *env, rt_memobj *mo, const ntype *st, const ntype *tt,
                        const dop_data *src, dop_data *dst) {
  static const char kName[] = "dop_data_cast_ex";
  // A string target starts as a valid empty string on its inline buffer, so the early return for
  // null leaves it consistent and the assignments find defined fields. Storage that dst held
  // before is dropped here, not released.
  if (tt->type < NTYPE_N_CODES && ntype_represent_nstr_flag_arr[tt->type]) {
    dst->s.state = 0;
    dst->s.len = 0;
    dst->s.n_blanks = 0;
    dst->s.owner = nullptr;
    dst->s.data = dst->s.inl;
  }
  dst->state = src->state;
  // A null or a low mark has no value to convert, so the copied state is the whole result.
  if (DOP_IS_NULL(src->state) || src->state == DOP_STATE_LOW_MARK) return 0;
  if (ntype_is_same_for_assign(env, tt, st)) return dop_assign(env, mo, src, dst, st);
  // The range test keeps a code outside the table from being used as an index; such a target ends
  // like an empty slot, with -6120.
  dop_cast_fn fn = tt->type < DOP_CAST_N_SLOTS ? dop_data_cast_fun_arr[tt->type] : nullptr;
  sdint4 rc = fn ? fn(env, mo, st, tt, src, dst) : DOP_EC_CAST_FORBIDDEN;
  if (rc < 0) return push(env, rc, kName);
  // The stores mark their result present; it keeps the source's state (a
  // key bound stays one) unless the cast made it null.
  if (dst->state != DOP_STATE_NULL) dst->state = src->state;
  return 0;
}

// Judges the target alone. DOUBLE to BIT answers 1 because the BIT slot is filled, yet the cast
// itself returns -6119, so 1 does not promise success.
sdint4 dop_data_can_cast(rt_env *env, const ntype *st, const ntype *tt) {
  if (ntype_is_same(env, st, tt)) return 1;
  return tt->type < DOP_CAST_N_SLOTS && dop_data_cast_fun_arr[tt->type] != nullptr;
}

// Works without the cast table and does not check that the pair is supported beyond the target's
// code: the value is written for the source types a case lists, while another source returns 0
// with only the state set.
sdint4 dop_data_cast(rt_env *env, rt_memobj *, const ntype *st, const ntype *tt,
                     const dop_data *src, dop_data *dst) {
  static const char kName[] = "dop_data_cast";
  dst->state = src->state;
  if (DOP_IS_NULL(src->state) || src->state == DOP_STATE_LOW_MARK) return 0;
  udint2 s = st->type;
  bool s32 = s == NTYPE_TINYINT || s == NTYPE_SMALLINT || s == NTYPE_INT;
  // Integer sources are widened once so that the cases share one 64-bit value. For other sources v
  // is 0 and is not read.
  sdint8 v = s32 ? src->i.v : s == NTYPE_BIGINT ? src->i8.v : 0;
  sdint4 rc = 0;
  switch (tt->type) {
    case NTYPE_TINYINT:
      if (s == NTYPE_SMALLINT || s == NTYPE_INT || s == NTYPE_BIGINT) {
        rc = ntype_is_tint_overflow(v);
        if (rc == 0) dst->i.v = (sdint4)v;
      }
      break;
    case NTYPE_SMALLINT:
      if (s == NTYPE_TINYINT || s == NTYPE_INT || s == NTYPE_BIGINT) {
        rc = ntype_is_sint_overflow(v);
        if (rc == 0) dst->i.v = (sdint4)v;
      }
      break;
    case NTYPE_INT:
      if (s32 || s == NTYPE_BIGINT) {
        rc = ntype_is_lint_overflow(v);
        if (rc == 0) dst->i.v = (sdint4)v;
      }
      break;
    case NTYPE_BIGINT:
      if (s32) dst->i8.v = v;
      break;
    case NTYPE_REAL:
      if (s32 || s == NTYPE_BIGINT) {
        // Goes from 64 bits to float in a single rounding; 16777217 becomes 16777216.
        dst->f.v = (float)v;
      } else if (s == NTYPE_DOUBLE) {
        // Unlike dop_data_cast_float, this check does not depend on the float mode.
        rc = ntype_is_float_overflow(src->d.v);
        if (rc == 0) dst->f.v = dop_narrow_to_float(src->d.v);
      }
      break;
    case NTYPE_DOUBLE:
      if (s32 || s == NTYPE_BIGINT)
        dst->d.v = (double)v;
      else if (s == NTYPE_REAL)
        dst->d.v = src->f.v;
      break;
    default:
      rc = DOP_EC_UNSUPPORTED_TYPE;
  }
  return rc < 0 ? push(env, rc, kName) : 0;
}

}  // extern "C"

// ---- Bound conversions ----------------------------------------------------

namespace {

using i128 = __int128;

// floor and ceil of a decimal, exactly: r is the decimal rounded half away
// from zero, so each is r or r -+ 1 by a comparison with r itself.
// -6102 when the decimal is beyond the 64-bit range (*sign_out its sign).
sdint4 dec_floor_ceil(const xdec *x, i128 *fl, i128 *ce) {
  // For 2.5, r is 3 and above x, so floor is 2 and ceil 3; for 2.3, r is 2 and below x, with the
  // same result; for -2.5, r is -3, giving -3 and -2. The results need 128 bits because r can be
  // INT64_MAX and ceil one more.
  sdint8 r = 0;
  sdint4 rc = xdec_get_int64(x, &r);
  if (rc < 0) return rc;
  xdec xr;
  rc = xdec_from_int64(&xr, r, 255);
  if (rc < 0) return rc;
  sdint4 c = xdec_cmp(&xr, x);  // sign of r - x
  *fl = c > 0 ? (i128)r - 1 : (i128)r;
  *ce = c < 0 ? (i128)r + 1 : (i128)r;
  return 0;
}

bool dec_positive(const xdec *x) { return x->sign == XDEC_SIGN_POS; }
bool dec_negative(const xdec *x) { return x->sign == XDEC_SIGN_NEG; }

// Marks the bound as present and writes the member that fits the column width. v must already lie
// in that range, since the cast would cut it silently.
void put(dop_data *out, bool wide, i128 v) {
  out->state = DOP_STATE_VALUE;
  if (wide)
    out->i8.v = (sdint8)v;
  else
    out->i.v = (sdint4)v;
}

// kind: 0 x < d, 1 x <= d, 2 x > d, 3 x >= d.
sdint4 dec_bound(const dop_data *src, dop_data *out, int kind, bool wide) {
  // The limits are 128-bit like the bound, so a bound just past the 64-bit range can still be
  // compared correctly.
  const i128 lo = wide ? (i128)INT64_MIN : (i128)INT32_MIN;
  const i128 hi = wide ? (i128)INT64_MAX : (i128)INT32_MAX;
  const xdec *x = &src->dec.v;
  bool upper = kind <= 1;  // the bound is a largest value
  // Starts as "no bound"; put changes this on the paths where at least one column value qualifies.
  out->state = DOP_STATE_NULL;
  i128 fl, ce;
  sdint4 rc = dec_floor_ceil(x, &fl, &ce);
  if (rc == NTYPE_EC_DATA_OVERFLOW) {
    // Beyond the 64-bit range: every value qualifies on one side, none on
    // the other.
    if (upper && dec_positive(x)) put(out, wide, hi);
    if (!upper && dec_negative(x)) put(out, wide, lo);
    return 0;
  }
  if (rc < 0) return rc;
  // For d = 2.5 the four kinds give 2, 2, 3 and 3; for d = 3 they give 2, 3, 4 and 3. Only a whole
  // number makes the strict and the inclusive forms differ.
  i128 b = kind == 0 ? ce - 1 : kind == 1 ? fl : kind == 2 ? fl + 1 : ce;
  if (upper) {
    // A bound above the range admits every value and becomes hi; one below it admits none. For 32
    // bits, x <= 3000000000 becomes x <= 2147483647, and x <= -3000000000 leaves the state null.
    if (b >= lo) put(out, wide, b > hi ? hi : b);
  } else {
    // The mirror case: x >= -3000000000 becomes x >= -2147483648, and x >= 3000000000 has no
    // match.
    if (b <= hi) put(out, wide, b < lo ? lo : b);
  }
  return 0;
}

// An integer column can equal d only if d is whole and in range. Anything else is reported as a
// null state with return code 0, because it means "no match" and not an error.
sdint4 float_eq_int(double d, dop_data *out) {
  sdint8 v = 0;
  out->state = DOP_STATE_NULL;
  if (dop_double_to_int_checked(d, INT32_MIN, INT32_MAX, &v) < 0) return 0;
  out->i.v = (sdint4)v;
  // The truncated value is compared with the original: 3.0 comes back equal, while 3.5 was cut to
  // 3 and leaves the state null. Each 32-bit integer is exact as a double, so the test itself
  // loses nothing.
  if ((double)v == d) out->state = DOP_STATE_VALUE;
  return 0;
}

}  // namespace

extern "C" {

sdint4 dop_cvt_for_e_float_to_e_int(const dop_data *src, dop_data *out) {
  return float_eq_int(src->f.v, out);
}

sdint4 dop_cvt_for_e_double_to_e_int(const dop_data *src, dop_data *out) {
  return float_eq_int(src->d.v, out);
}

sdint4 dop_cvt_for_e_dec_to_e_int(const dop_data *src, dop_data *out) {
  out->state = DOP_STATE_NULL;
  if (!xdec_is_integer(&src->dec.v)) return 0;
  sdint4 v = 0;
  sdint4 rc = xdec_get_int(&src->dec.v, &v);
  // Too large for an INT means that no column value can be equal, so the overflow is answered with
  // the null state.
  if (rc == NTYPE_EC_DATA_OVERFLOW) return 0;
  if (rc < 0) return rc;
  out->i.v = v;
  out->state = DOP_STATE_VALUE;
  return 0;
}

sdint4 dop_cvt_for_e_dec_to_e_int64(const dop_data *src, dop_data *out) {
  out->state = DOP_STATE_NULL;
  // Without this test xdec_get_int64 would round 2.5 to 3, and the comparison would match rows
  // holding 3.
  if (!xdec_is_integer(&src->dec.v)) return 0;
  sdint8 v = 0;
  sdint4 rc = xdec_get_int64(&src->dec.v, &v);
  if (rc == NTYPE_EC_DATA_OVERFLOW) return 0;
  if (rc < 0) return rc;
  out->i8.v = v;
  out->state = DOP_STATE_VALUE;
  return 0;
}

sdint4 dop_cvt_for_e_int64_to_e_int(const dop_data *src, dop_data *out) {
  sdint8 v = src->i8.v;
  out->state = DOP_STATE_NULL;
  // Outside the 32-bit range no INT can be equal, so the state stays null instead of the value
  // being cut.
  if (v < INT32_MIN || v > INT32_MAX) return 0;
  out->i.v = (sdint4)v;
  out->state = DOP_STATE_VALUE;
  return 0;
}

sdint4 dop_cvt_for_e_dec_to_e_float(rt_env *env, const dop_data *src, dop_data *out) {
  out->state = DOP_STATE_NULL;
  sdint4 code = 0;
  double d = xdec_get_double(env, &src->dec.v, &code, 1);
  if (code == 0) code = ntype_is_float_overflow(d);
  if (code < 0) return code;
  out->f.v = dop_narrow_to_float(d);
  // The constant is usable only if narrowing did not change it; otherwise the comparison would be
  // made with a different number.
  if ((double)out->f.v == d) out->state = DOP_STATE_VALUE;
  return 0;
}

sdint4 dop_cvt_for_e_double_to_e_float(const dop_data *src, dop_data *out) {
  out->f.v = dop_narrow_to_float(src->d.v);
  // 0.5 survives the round trip and is kept; 0.1 does not, and 1e300 turns into infinity, so both
  // give null. NaN is unequal to itself and gives null too.
  out->state = (double)out->f.v == src->d.v ? DOP_STATE_VALUE : DOP_STATE_NULL;
  return 0;
}

// The wrappers from here on differ only in the kind and width they pass to dec_bound. Strict
// comparisons can become inclusive ones because the column holds whole numbers.
sdint4 dop_cvt_for_l_dec_to_le_int(const dop_data *s, dop_data *o) {
  return dec_bound(s, o, 0, false);
}
sdint4 dop_cvt_for_l_dec_to_le_int64(const dop_data *s, dop_data *o) {
  return dec_bound(s, o, 0, true);
}
sdint4 dop_cvt_for_le_dec_to_le_int(const dop_data *s, dop_data *o) {
  return dec_bound(s, o, 1, false);
}
sdint4 dop_cvt_for_le_dec_to_le_int64(const dop_data *s, dop_data *o) {
  return dec_bound(s, o, 1, true);
}
sdint4 dop_cvt_for_g_dec_to_ge_int(const dop_data *s, dop_data *o) {
  return dec_bound(s, o, 2, false);
}
sdint4 dop_cvt_for_g_dec_to_ge_int64(const dop_data *s, dop_data *o) {
  return dec_bound(s, o, 2, true);
}
sdint4 dop_cvt_for_ge_dec_to_ge_int(const dop_data *s, dop_data *o) {
  return dec_bound(s, o, 3, false);
}
sdint4 dop_cvt_for_ge_dec_to_ge_int64(const dop_data *s, dop_data *o) {
  return dec_bound(s, o, 3, true);
}

}  // extern "C"
