// Conversions between decimals and integers, scaled integers, doubles,
// floats, intervals, the binary entry forms and the extended sequence form.
#include <strings.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/kx_base.h"
#include "calc/calc_var.h"
#include "calc/dbl_text.h"
#include "calc/kxtime_interval.h"
#include "calc/xdec.h"
#include "calc/xdec_dbl.h"
#include "calc/xdec_impl.h"
#include "calc/xdec_inl.h"
#include "calc/xdec_iv.h"

using namespace xdec_impl;
using xdec_dbl::digits10;
using xdec_dbl::int_digits_of;
using xdec_dbl::kPow10_64;
using xdec_dbl::kPow10d;

namespace {

// Peels digits off from the low end into t, then reverses them into dig, where the most
// significant comes first. The first digit gets the exponent n - 1 - scale: 12345 with scale 2 has
// n = 5, so exponent 2, which reads as 123.45. The do-while gives zero one digit, and the 20 slots
// hold the longest 64-bit value.
void mag_from_u64(udint8 v, int scale, xmag *m) {
  unsigned char dig[20];
  int n = 0;
  char t[24];
  do {
    t[n++] = (char)(v % 10);
    v /= 10;
  } while (v);
  for (int i = 0; i < n; i++) dig[i] = (unsigned char)t[n - 1 - i];
  mag_from_digits(m, dig, n, n - 1 - scale);
}

int dec_len(udint8 v) {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    n++;
  }
  return n;
}

// Negates in unsigned arithmetic, so INT64_MIN gives 2^63 without signed overflow.
inline udint8 u_abs(sdint8 n) { return n < 0 ? (udint8)0 - (udint8)n : (udint8)n; }

int int_digits(const xdec *x) {
  return x->sign == XDEC_SIGN_ZERO ? 0 : (int)x->ndigits - (int)x->rscale;
}

// Integer part (magnitude) accumulated from the pairs, and the first pair
// after it (0 when none). Valid for up to 38 integer digits.
unsigned __int128 int_part(const xmag *m, int *next_pair, bool *frac_nonzero) {
  unsigned __int128 v = 0;
  *next_pair = 0;
  *frac_nonzero = false;
  // A negative weight means the value is below 1, so there is no integer part and every pair
  // belongs to the fraction.
  if (m->n == 0 || m->w < 0) {
    if (m->n) {
      *frac_nonzero = true;
      // With weight -1 the first pair holds tenths and hundredths. With a lower weight the pair
      // just after the point is 00, so *next_pair stays 0.
      if (m->w == -1) *next_pair = m->d[0];
    }
    return 0;
  }
  // Zero pairs past the last stored one still have to shift the value: 1200000 is held as 1, 20
  // with weight 3 and builds up as 1, 120, 12000, 1200000.
  for (int i = 0; i <= m->w; i++) v = v * 100 + (i < m->n ? m->d[i] : 0);
  // A stored pair after the point counts as a nonzero fraction without being looked at, so the
  // magnitude must carry no trailing zero pairs.
  if (m->w + 1 < m->n) {
    *next_pair = m->d[m->w + 1];
    *frac_nonzero = true;
  }
  return v;
}

}  // namespace

// limit is the largest number of digits accepted, and 255 turns the check off. When the limit is
// exceeded, *x already holds the full value as XDEC_RC_DATA_LOSE is returned.
sdint4 xdec_from_int64(xdec *x, sdint8 n, sdint4 limit) {
  if (n == INT64_MIN) {
    *x = xdec_min_int64_val;
    return limit < 19 ? XDEC_RC_DATA_LOSE : 0;
  }
  xmag m;
  udint8 a = u_abs(n);
  mag_from_u64(a, 0, &m);
  pack(n < 0, &m, x);
  if (limit != 255 && n != 0 && dec_len(a) > limit) return XDEC_RC_DATA_LOSE;
  return 0;
}

sdint4 xdec_from_ulint64(xdec *x, udint8 n) {
  xmag m;
  mag_from_u64(n, 0, &m);
  return pack(0, &m, x);
}

// Stores n / 10^scale by moving the exponent, with no division: n = -12345 and scale = 2 give
// -123.45.
sdint4 xdec_from_dec_int64(xdec *x, sdint8 n, sdint4 scale) {
  xmag m;
  mag_from_u64(u_abs(n), scale, &m);
  return pack(n < 0, &m, x);
}

sdint4 xdec_from_dec_int(xdec *x, sdint4 n, sdint4 scale) {
  return xdec_from_dec_int64(x, (sdint8)n, scale);
}

sdint4 xdec_from_int64_with_len_prec(sdint8 n, sdint4 prec, sdint4 scale, xdec *x) {
  sdint4 rc;
  if (scale == XDEC_FLOAT_SCALE) {
    rc = xdec_from_int64(x, n, 255);
    if (rc < 0) return rc;
    rc = xdec_to_float_xdec(x, prec, x);
  } else {
    // The limit is the room left of the point: prec 5 and scale 2 leave 3 digits, so 999 passes
    // and 1234 returns XDEC_RC_DATA_LOSE. With prec 0 or more than 9 integer digits of room, 255
    // switches the check off.
    sdint4 limit = (prec != 0 && prec - scale <= 9) ? prec - scale : 255;
    rc = xdec_from_int64(x, n, limit);
  }
  return rc < 0 ? rc : 0;
}

// Rounds half away from zero through the text form. The value must have exactly 19 integer digits,
// because strncmp orders numbers correctly only when their integer parts have equal length, and
// the loop reads 19 digits unconditionally.
sdint4 xdec_get_int64_with_19_digit(const xdec *x, sdint8 *out) {
  char t[XDEC_TO_CHAR_MAX + 200];
  sdint4 n = 0;
  if (xdec_to_char2(x, t, (sdint4)sizeof t - 1, &n) < 0) return XDEC_RC_OVERFLOW;
  bool neg = t[0] == '-';
  const char *p = neg ? t + 1 : t;
  // The ".4" makes the comparison include the rounding: 9223372036854775807.49 matches all 21
  // characters and passes, while 9223372036854775807.5 is greater and would round out of range.
  // Text without a fraction ends earlier and compares as smaller.
  if (strncmp(p, neg ? "9223372036854775808.4" : "9223372036854775807.4", 21) > 0)
    return XDEC_RC_OVERFLOW;
  if (neg && strncmp(p, "9223372036854775808", 19) == 0) {
    *out = INT64_MIN;
    return 0;
  }
  udint8 v = 0;
  for (int i = 0; i < 19; i++) v = v * 10 + (udint8)(p[i] - '0');
  // Rounding is done on the magnitude before the sign goes on, which makes it half away from zero.
  // p[20] is read only after a point has been seen.
  if (p[19] == '.' && p[20] > '4') v++;
  *out = neg ? (sdint8)((udint8)0 - v) : (sdint8)v;
  return 0;
}

// Rounds half away from zero. Up to 18 integer digits are handled in binary; 19 digits may or may
// not fit and go to the text comparison in xdec_get_int64_with_19_digit.
sdint4 xdec_get_int64(const xdec *x, sdint8 *out) {
  xmag m;
  int neg = unpack(x, &m);
  if (m.n == 0) {
    *out = 0;
    return 0;
  }
  if (m.w < 0) {
    *out = (m.w == -1 && m.d[0] >= 50) ? (neg ? -1 : 1) : 0;
    return 0;
  }
  // The first pair gives one or two digits and each later integer pair gives two: 12345 is 1, 23,
  // 45 with weight 2, so 2 * 2 + 1 + 0 = 5.
  int idig = 2 * m.w + 1 + (m.d[0] >= 10 ? 1 : 0);
  if (idig > 19) return XDEC_RC_OVERFLOW;
  if (idig == 19) return xdec_get_int64_with_19_digit(x, out);
  int next;
  bool fnz;
  sdint8 v = (sdint8)int_part(&m, &next, &fnz);
  // The pair after the point settles the half by itself. With at most 18 digits the increment
  // reaches 10^18 at most, so it cannot overflow.
  if (next >= 50) v++;
  *out = neg ? -v : v;
  return 0;
}

// The range is tested after rounding, so 2147483647.4 is accepted and 2147483647.5 overflows.
sdint4 xdec_get_int(const xdec *x, sdint4 *out) {
  sdint8 v;
  sdint4 rc = xdec_get_int64(x, &v);
  if (rc < 0) return rc;
  if (v < INT32_MIN || v > INT32_MAX) return XDEC_RC_OVERFLOW;
  *out = (sdint4)v;
  return 0;
}

// Truncating counterpart of xdec_get_int64_with_19_digit, again for exactly 19 integer digits. The
// fraction is dropped, so comparing the 19 integer digits with the limit is enough. *out is set
// even when XDEC_RC_SCALE_TRUNC reports a lost fraction.
sdint4 xdec_get_int64_directly_with_19_digit(const xdec *x, sdint8 *out, char *sign_char) {
  char t[XDEC_TO_CHAR_MAX + 200];
  sdint4 n = 0;
  bool neg = x->sign == XDEC_SIGN_NEG;
  if (sign_char) *sign_char = neg ? '-' : '+';
  if (xdec_to_char2(x, t, (sdint4)sizeof t - 1, &n) < 0)
    return neg ? XDEC_RC_OVERFLOW_NEG : XDEC_RC_OVERFLOW_POS;
  const char *p = neg ? t + 1 : t;
  const char *lim = neg ? "9223372036854775808" : "9223372036854775807";
  int c = strncmp(p, lim, 19);
  if (c > 0) return neg ? XDEC_RC_OVERFLOW_NEG : XDEC_RC_OVERFLOW_POS;
  sdint8 v;
  // Equality with the limit is answered from the constants, since 2^63 could not be built up in
  // the signed loop below.
  if (c == 0) {
    v = neg ? INT64_MIN : INT64_MAX;
  } else {
    v = 0;
    for (int i = 0; i < 19; i++) v = v * 10 + (p[i] - '0');
    if (neg) v = -v;
  }
  *out = v;
  return x->rscale ? XDEC_RC_SCALE_TRUNC : 0;
}

// Truncates toward zero and reports a dropped fraction with XDEC_RC_SCALE_TRUNC. The overflow
// codes differ by sign, and *out is then left at 0 or, after the 19-digit route, at the 0 set
// here.
sdint4 xdec_get_int64_directly(const xdec *x, sdint8 *out, char *sign_char) {
  xmag m;
  int neg = unpack(x, &m);
  if (sign_char) *sign_char = neg ? '-' : '+';
  *out = 0;
  if (m.n == 0) return 0;
  if (m.w < 0) return XDEC_RC_SCALE_TRUNC;
  int idig = 2 * m.w + 1 + (m.d[0] >= 10 ? 1 : 0);
  if (idig > 19) return neg ? XDEC_RC_OVERFLOW_NEG : XDEC_RC_OVERFLOW_POS;
  if (idig == 19) return xdec_get_int64_directly_with_19_digit(x, out, sign_char);
  int next;
  bool fnz;
  sdint8 v = (sdint8)int_part(&m, &next, &fnz);
  *out = neg ? -v : v;
  return fnz ? XDEC_RC_SCALE_TRUNC : 0;
}

sdint4 xdec_get_ulint64(const xdec *x, udint8 *out) {
  xmag m;
  int neg = unpack(x, &m);
  if (m.n == 0) {
    *out = 0;
    return 0;
  }
  if (neg) return XDEC_RC_OVERFLOW;
  // Weight 9 means at most 20 integer digits, the length of UINT64_MAX; a higher weight has at
  // least 21 and cannot fit.
  if (m.w > 9) return XDEC_RC_OVERFLOW;
  int next;
  bool fnz;
  unsigned __int128 v = int_part(&m, &next, &fnz);
  // The sum is still 128 bits wide, so rounding up to 2^64 is caught by the comparison below
  // instead of wrapping to 0.
  if (next >= 50) v++;
  if (v > (unsigned __int128)UINT64_MAX) return XDEC_RC_OVERFLOW;
  *out = (udint8)v;
  return 0;
}

// Returns x * 10^scale as an integer after rounding to scale: 123.456 with prec 5 and scale 2
// becomes 123.46 and then 12346. Zero is answered before the parameters are checked.
sdint4 xdec_get_dec_int64(const xdec *x, sdint4 prec, sdint4 scale, sdint8 *out) {
  xmag m;
  int neg = unpack(x, &m);
  if (m.n == 0) {
    *out = 0;
    return 0;
  }
  if (scale < 0 || scale > prec || scale > 38) return XDEC_RC_INVALID_PARAM;
  int idig = int_digits(x);
  if (idig > prec - scale) return XDEC_RC_OVERFLOW;
  round_at(&m, scale, 0);
  // |x| x 10^scale as an integer.
  unsigned __int128 v = 0;
  if (m.n) {
    // Read after round_at, because a carry can raise the weight.
    int top = 2 * m.w + 1;  // exponent of the tens digit of the first pair
    // Walks decimal exponents downward; odd ones pick the tens digit of a pair, even ones the
    // units digit. For 123.46 (1, 23, 46 with weight 1) e runs from 3 to -2 and yields 0, 1, 2, 3,
    // 4, 6. Places without a stored pair count as 0, so the result is scaled properly.
    for (int e = top; e >= -scale; e--) {
      int idx = m.w - floor_half(e);
      int dig = 0;
      if (idx >= 0 && idx < m.n) dig = (e & 1) ? m.d[idx] / 10 : m.d[idx] % 10;
      v = v * 10 + dig;
      // Stopping above 2^100 keeps the next v * 10 + dig well inside 128 bits.
      if (v > ((unsigned __int128)1 << 100)) return XDEC_RC_OVERFLOW;
    }
  }
  unsigned __int128 lim = 1;
  for (int i = 0; i < prec && i < 38; i++) lim *= 10;
  // Catches a rounding carry into a new digit: 99.996 in DEC(4,2) has 2 integer digits and passes
  // the first test, but rounds to 10000, which reaches 10^4. With fewer integer digits than the
  // room, one carried digit still fits.
  if (idig == prec - scale && v >= lim) return XDEC_RC_OVERFLOW;
  // The negative side may reach 2^63, one more than the positive side.
  if (v > (unsigned __int128)INT64_MAX + (neg ? 1 : 0)) return XDEC_RC_OVERFLOW;
  *out = neg ? (sdint8)((udint8)0 - (udint8)v) : (sdint8)v;
  return 0;
}

sdint4 xdec_get_dec_int(const xdec *x, sdint4 prec, sdint4 scale, sdint4 *out) {
  sdint8 v;
  sdint4 rc = xdec_get_dec_int64(x, prec, scale, &v);
  if (rc < 0) return rc;
  if (v < INT32_MIN || v > INT32_MAX) return XDEC_RC_OVERFLOW;
  *out = (sdint4)v;
  return 0;
}

double xdec_get_double_org(const xdec *x, sdint4 *code, sdint4 mode) {
  sdint4 dummy;
  if (code == nullptr) code = &dummy;
  *code = 0;
  if (x->sign == XDEC_SIGN_ZERO) return 0.0;
  char t[XDEC_TO_CHAR_MAX];
  sdint4 n = 0;
  if (xdec_to_char(x, t, (sdint4)sizeof t, &n) < 0) return 0.0;
  double v = 0;
  auto r = std::from_chars(t, t + n, v);
  // The parse counts only if it used the whole text without a range error; otherwise
  // kx_double_from_char decides and supplies the error code.
  if (r.ec == std::errc() && r.ptr == t + n) return v;
  sdint4 rc = kx_double_from_char(t, n, &v, mode == 1 ? 1 : 0);
  if (rc < 0) {
    *code = rc;
    return 0.0;
  }
  return v;
}

namespace {

// 100^(i - 83) for i = 0 .. 148, correctly rounded.
struct power100_table {
  double v[149];
  // Each power is parsed from text because repeated multiplication would pile up rounding errors.
  power100_table() {
    for (int i = 0; i < 149; i++) {
      char b[16];
      int n = snprintf(b, sizeof b, "1e%d", 2 * (i - 83));
      std::from_chars(b, b + n, v[i]);
    }
  }
};

}  // namespace

// Sums pair * 100^weight in doubles, unless the session's mode is 1, which selects the text route.
// Every product and sum rounds, so the two routes can differ in the last bits. The mode argument
// matters only on the text route.
double xdec_get_double(void *session, const xdec *x, sdint4 *code, sdint4 mode) {
  if (calc_var_get_xdec2double_mode(session) == 1) return xdec_get_double_org(x, code, mode);
  static const power100_table power100_arr;
  if (code) *code = 0;
  xmag m;
  int neg = unpack(x, &m);
  double s = 0;
  for (int i = 0; i < m.n; i++) {
    // Pair i has weight m.w - i, and table entry 83 is 100^0. For 123.45 (1, 23, 45 with weight 1)
    // k is 84, 83, 82, giving 100 + 23 + 0.45.
    int k = m.w - i + 83;
    if (k < 0 || k > 148) continue;
    s += m.d[i] * power100_arr.v[k];
  }
  return neg ? -s : s;
}

namespace {

typedef unsigned __int128 u128;

// 10^0 .. 10^38, all below 2^128.
struct pow10_u128 {
  u128 v[39];
  constexpr pow10_u128() : v() {
    v[0] = 1;
    for (int i = 1; i < 39; i++) v[i] = v[i - 1] * 10;
  }
};
constexpr pow10_u128 kPow10;

// Drops the trailing zeros of v > 0, counting them into *e: a few wide steps
// instead of one division per zero.
inline void strip_zeros(udint8 *v, int *e) {
  // This loop leaves at most 7 zeros, which single steps of 4, 2 and 1 can cover: 1200000 becomes
  // 120 and then 12, with *e raised by 5. A zero value would never leave the loop.
  while (*v % 100000000 == 0) {
    *v /= 100000000;
    *e += 8;
  }
  if (*v % 10000 == 0) {
    *v /= 10000;
    *e += 4;
  }
  if (*v % 100 == 0) {
    *v /= 100;
    *e += 2;
  }
  if (*v % 10 == 0) {
    *v /= 10;
    *e += 1;
  }
}

// The p significant digits (1 <= p <= 17) of |d|, rounded from its exact
// binary value half to even as the C library's printf rounds them, as an
// integer without trailing zeros times 10^*e_low. Integer arithmetic of 128 bits,
// for 1e-8 <= |d| < 1e38; false outside, where the caller formats the text.
bool exact_digits(double d, int p, udint8 *digits, int *e_low) {
  udint8 bits;
  memcpy(&bits, &d, sizeof bits);
  const int be = (int)((bits >> 52) & 0x7FF);
  if (be == 0 || be == 0x7FF) return false;  // zero, subnormal, inf, nan
  const udint8 m = (bits & ((1ULL << 52) - 1)) | (1ULL << 52);
  // 1075 is the exponent bias 1023 plus the 52 fraction bits, since m is taken as a 53-bit
  // integer.
  const int q = be - 1075;  // |d| = m * 2^q
  if (std::fabs(d) < 1e-8 || std::fabs(d) >= 1e38) return false;
  // floor(log10 |d|) estimated from the binary exponent, then corrected.
  int e = ((q + 52) * 78913) >> 18;  // floor((q + 52) * log10(2)), one below at most
  // kPow10d starts at 10^-9, so index e + 10 is 10^(e + 1). For 1000 the estimate is 9 * 78913 >>
  // 18 = 2, and the comparison with 10^3 raises it to 3.
  if (std::fabs(d) >= kPow10d[e + 10]) e++;
  // The table powers are rounded doubles, so e can still be one off near a power of ten. The
  // quotient shows it: 10^p or more means e is too low, below 10^(p - 1) means too high, and the
  // division is repeated.
  for (int tries = 0; tries < 3; tries++) {
    const int s = p - 1 - e;  // |d| * 10^s has p integer digits
    // quo, rem = num / den, with den a power of two (a shift) when s >= 0.
    u128 quo, rem, den;
    if (s >= 0) {
      // m is below 2^53 and 10^22 below 2^74, so the product stays under 2^127 and exact.
      if (s > 22) return false;
      u128 num = (u128)m * kPow10.v[s];
      if (q >= 0) {
        if (q > 74 || (num >> (127 - q)) != 0) return false;
        quo = num << q;
        rem = 0;
        den = 1;
      } else {
        if (-q >= 127) return false;
        den = (u128)1 << -q;
        quo = num >> -q;
        rem = num & (den - 1);
      }
    } else {
      // Here the power of ten divides. The power of two goes to whichever side keeps it an
      // integer, and both sides are held below 2^127 so that no bits are lost.
      if (-s > 38) return false;
      u128 num = m;
      den = kPow10.v[-s];
      if (q >= 0) {
        if (q > 74) return false;
        num <<= q;
      } else {
        if (-q >= 127 || (den >> (127 + q)) != 0) return false;
        den <<= -q;
      }
      quo = num / den;
      rem = num % den;
    }
    if (quo >= kPow10.v[p]) {
      e++;
      continue;
    }
    if (quo < kPow10.v[p - 1]) {
      e--;
      continue;
    }
    const u128 other = den - rem;  // the distance to the next integer
    // Comparing rem with its distance to den finds the half exactly. A tie goes to the even
    // quotient: for one digit, 2.5 stays 2 and 3.5 becomes 4.
    if (rem > other || (rem == other && (quo & 1))) quo++;
    // Rounding can carry into an extra digit: 9.96 to two digits gives 100, which is put back as
    // 10 with e raised to 1.
    if (quo == kPow10.v[p]) {
      quo = kPow10.v[p - 1];
      e++;
    }
    udint8 v = (udint8)quo;
    int low = e - (p - 1);  // exponent of v's last digit
    strip_zeros(&v, &low);
    *digits = v;
    *e_low = low;
    return true;
  }
  return false;
}

// The record of v * 10^e_low as the text route builds it, written straight
// from v: 0 < v < 10^17 without trailing zeros, -30 <= e_low <= 38, so the
// pairs fit the working length and the weight its range.
sdint4 xdec_from_digits(xdec *x, int neg, udint8 v, int e_low) {
  // Pairs must start at an even exponent. 1234.5 comes in as 12345 with e_low -1, becomes 123450
  // with -2, and splits into 12, 34, 50 with weight 1.
  if (e_low & 1) {  // align on a pair: v < 10^17, so v * 10 fits
    v *= 10;
    e_low--;
  }
  const int n = (digits10(v) + 1) / 2;
  const int w = e_low / 2 + n - 1;
  udbyte *p = x->value;
  // Taken after the alignment and before the loops below use up v; len_prec_of needs the first and
  // last pairs to derive the digit count and scale.
  const int last = (int)(v % 100);
  int first;
  if (!neg) {
    x->sign = XDEC_SIGN_POS;
    // The first byte is the weight plus 193 and each pair is stored plus 1, so 1234.5 becomes 194,
    // 13, 35, 51.
    p[0] = (udbyte)(193 + w);
    for (int i = n; i > 1; i--, v /= 100) p[i] = (udbyte)(v % 100 + 1);
    first = (int)v;
    p[1] = (udbyte)(first + 1);
    x->len = (udbyte)(n + 1);
  } else {
    x->sign = XDEC_SIGN_NEG;
    // Negative values mirror the weight and pairs, so a larger magnitude gives smaller bytes:
    // -1234.5 becomes 61, 89, 67, 51, 102. The closing 102 exceeds any pair byte, which puts -1
    // above -1.5 in byte order.
    p[0] = (udbyte)(62 - w);
    for (int i = n; i > 1; i--, v /= 100) p[i] = (udbyte)(101 - v % 100);
    first = (int)v;
    p[1] = (udbyte)(101 - first);
    p[n + 1] = 102;
    x->len = (udbyte)(n + 2);
  }
  // The zero byte follows the record and is not counted in len.
  p[x->len] = 0;
  int ndigits, rscale;
  xdec_inl::len_prec_of(n, w, first, last, &ndigits, &rscale);
  x->weight = (sdint2)w;
  x->ndigits = (udbyte)ndigits;
  x->rscale = (udbyte)rscale;
  return 0;
}

// Decimals from a double or float's digits, without the text: p digits
// exactly rounded, else the formatted text.
sdint4 xdec_from_binary(xdec *x, double d, int p, const char *fmt) {
  udint8 v;
  int e_low;
  if (exact_digits(d, p, &v, &e_low)) return xdec_from_digits(x, d < 0, v, e_low);
  char t[64];
  const int n = snprintf(t, sizeof t, fmt, d);
  return xdec_from_char(x, t, n);
}

}  // namespace

// Masks 0 and 1 give the digits of "%.15g" (mask 1: "%.15e", 16 of them,
// outside 1e-4 .. 1e15), mask 2 the shortest that reads back.
sdint4 xdec_from_double(void *session, xdec *x, double d) {
  if (std::isnan(d)) {
    *x = xdec_zero;
    return 0;
  }
  // This also catches -0.0, so zero never gets a negative sign.
  if (d == 0) {
    *x = xdec_zero;
    return 0;
  }
  sdint4 mask = calc_var_get_double_to_dec_mask(session);
  if (mask == 0) return xdec_from_binary(x, d, 15, "%.15g");
  if (mask == 1) {
    double a = std::fabs(d);
    return (a >= 1e15 || a < 1e-4) ? xdec_from_binary(x, d, 16, "%.15e")
                                   : xdec_from_binary(x, d, 15, "%.15g");
  }
  char t[64];
  const int n = kx_double_to_shortest_decimal_buf('.', t, d);
  return xdec_from_char(x, t, n);
}

sdint4 xdec_from_float(void *session, xdec *x, float f) {
  if (std::isnan(f)) {
    *x = xdec_zero;
    return 0;
  }
  if (f == 0) {
    *x = xdec_zero;
    return 0;
  }
  sdint4 mask = calc_var_get_double_to_dec_mask(session);
  // Widening a float to double is exact, so the digits are those of the float itself: 0.1f gives
  // 0.1 with 6 digits and 0.100000001 with 9. "%.8e" prints one digit before the point and 8 after
  // it, hence 9.
  if (mask == 0) return xdec_from_binary(x, (double)f, 6, "%.6g");
  if (mask == 1) return xdec_from_binary(x, (double)f, 9, "%.8e");
  char t[64];
  const int n = kx_float_to_shortest_decimal_buf('.', t, f);
  return xdec_from_char(x, t, n);
}

namespace {

// The digits "%.{p}g" gives a double of the exact range, then the column's
// scale (half away from zero) on the same integer, in one pass. False where
// the general route decides: errors (it leaves the unrounded value), FLOAT
// and negative scales, values outside the exact range.
bool fit_digits_fast(sdint4 prec, sdint4 scale, xdec *x, double d, int p) {
  if (scale < 0 || scale > 38 || prec < 0 || prec > 38) return false;
  xdec_dbl::rec_shape sh;
  // The floating-point shortcut is tried first. A length of 1 means zero, a larger one means the
  // bytes are already in x->value and only the other fields remain to be set, and 0 means
  // exact_digits has to decide.
  const int len = xdec_dbl::column_rec(prec, scale, d, p, x->value, &sh);
  if (len == 1) {
    *x = xdec_zero;
    return true;
  }
  if (len > 0) {
    x->sign = d < 0 ? XDEC_SIGN_NEG : XDEC_SIGN_POS;
    x->len = (udbyte)len;
    x->value[len] = 0;
    int ndigits, rscale;
    xdec_inl::len_prec_of(sh.n, sh.w, sh.first, sh.last, &ndigits, &rscale);
    x->weight = (sdint2)sh.w;
    x->ndigits = (udbyte)ndigits;
    x->rscale = (udbyte)rscale;
    return true;
  }
  udint8 v;
  int e;
  if (!exact_digits(d, p, &v, &e)) return false;
  const int room = prec - scale;  // integer digits the column holds
  if (prec != 0 && int_digits_of(v, e) > room) return false;
  if ((prec != 0 || scale != 0) && -e > scale) {
    const int k = -e - scale;  // digits cut, at least one
    // kPow10_64 ends at 10^19.
    if (k > 19) return false;
    udint8 q = v / kPow10_64[k];
    // Half away from zero on the decimal digits, not on the binary value: 1.235 at scale 2 is 1235
    // with k = 1, so q = 123 and the remainder 5 makes it 124.
    if (v % kPow10_64[k] >= 5 * kPow10_64[k - 1]) q++;
    if (q == 0) {
      *x = xdec_zero;
      return true;
    }
    e = -scale;
    strip_zeros(&q, &e);
    // For 99.996 in DEC(4,2), q becomes 10000, is stripped to 1 with e = 2, and now has 3 integer
    // digits where 2 fit.
    if (prec != 0 && int_digits_of(q, e) > room) return false;  // rounded into a new digit
    v = q;
  }
  xdec_from_digits(x, d < 0, v, e);
  return true;
}

}  // namespace

// Fits *x in place to a column. With both prec and scale nonzero, integer digits are checked
// before xdec_format: 1234.5 in DEC(5,2) has 4 digits for 3 places and returns XDEC_RC_DATA_LOSE
// with *x unchanged.
static sdint4 fit_len_prec(void *session, sdint4 prec, sdint4 scale, xdec *x) {
  sdint4 rc;
  if (scale == XDEC_FLOAT_SCALE) {
    rc = xdec_to_float_xdec(x, prec, x);
    return rc < 0 ? rc : 0;
  }
  if (prec != 0 && scale != 0 && int_digits(x) > prec - scale) return XDEC_RC_DATA_LOSE;
  rc = xdec_format(session, x, prec, scale);
  return rc < 0 ? rc : 0;
}

sdint4 xdec_from_double_with_len_prec(void *session, sdint4 prec, sdint4 scale, xdec *x, double d) {
  if (d != 0 && !std::isnan(d)) {
    const sdint4 mask = calc_var_get_double_to_dec_mask(session);
    const double a = std::fabs(d);
    if (mask == 0 || mask == 1) {
      // The same digit count as xdec_from_double picks for this mask; the two must agree, because
      // a declined value is converted again there. Other masks have no fixed count and skip the
      // shortcut.
      const int p = mask == 1 && (a >= 1e15 || a < 1e-4) ? 16 : 15;
      if (fit_digits_fast(prec, scale, x, d, p)) return 0;
    }
  }
  sdint4 rc = xdec_from_double(session, x, d);
  if (rc < 0) return rc;
  return fit_len_prec(session, prec, scale, x);
}

sdint4 xdec_from_float_with_len_prec(void *session, sdint4 prec, sdint4 scale, xdec *x, float f) {
  if (f != 0 && !std::isnan(f)) {
    const sdint4 mask = calc_var_get_double_to_dec_mask(session);
    if ((mask == 0 || mask == 1) && fit_digits_fast(prec, scale, x, (double)f, mask == 0 ? 6 : 9))
      return 0;
  }
  sdint4 rc = xdec_from_float(session, x, f);
  if (rc < 0) return rc;
  return fit_len_prec(session, prec, scale, x);
}

sdint4 xdec_from_xdec_with_len_prec(void *session, const xdec *src, sdint4 prec, sdint4 scale,
                                    xdec *x) {
  // Working on a copy leaves *x untouched on failure and lets src and x be the same object.
  xdec t = *src;
  sdint4 rc = fit_len_prec(session, prec, scale, &t);
  if (rc < 0) return rc;
  *x = t;
  return 0;
}

// Big-endian unsigned bytes to 64 bits; more than 8 significant bytes overflow.
static sdint4 xdec_nbin_to_u64(const udbyte *b, udint4 len, udint8 *out) {
  udint8 v = 0;
  for (udint4 i = 0; i < len; i++) {
    // Bytes beyond the last 8 must be zero: with 10 bytes, the first two are only checked. An
    // empty input gives 0.
    if (len > 8 && i < len - 8) {
      if (b[i]) return XDEC_RC_OVERFLOW;
      continue;
    }
    v = (v << 8) | b[i];
  }
  *out = v;
  return 0;
}

sdint4 xdec_from_binary_old(const udbyte *bytes, udint4 len, sdint4 prec, sdint4 scale, xdec *x) {
  udint8 v;
  sdint4 rc = xdec_nbin_to_u64(bytes, len, &v);
  if (rc < 0) return rc;
  return xdec_from_int64_with_len_prec((sdint8)v, prec, scale, x);
}

// The bytes are validated before they are loaded. The value must already fit prec and scale; it is
// checked, not rounded, and *x has been written by the time XDEC_RC_INVALID_DEC is returned.
sdint4 xdec_from_binary_new(void *session, const udbyte *bytes, sdint4 len, sdint4 prec,
                            sdint4 scale, xdec *x) {
  sdint4 rc = xdec_validate(bytes, len);
  if (rc < 0) return rc;
  rc = xdec_move_from_nrec(session, x, bytes, len);
  if (rc < 0) return rc;
  sdint4 code = 0;
  if (xdec_check_format(session, x, prec, scale, &code)) return 0;
  return XDEC_RC_INVALID_DEC;
}

// The value is high * 10^18 + low, with the sign in the top bit of high and the magnitude in its
// low 60 bits: 5 and 7 give 5000000000000000007. A high word of INT64_MAX means low alone is the
// signed value. *x is written only on success.
sdint4 xdec_from_extd_seq(sdint8 high, sdint8 low, xdec *x) {
  if (high == INT64_MAX) return xdec_from_int64(x, low, 255);
  bool neg = ((udint8)high >> 63) != 0;
  sdint8 h60 = (sdint8)((udint8)high & ((1ull << 60) - 1));
  sdint4 rc;
  xdec r;
  if (h60 == 0) {
    rc = xdec_from_int64(&r, low, 255);
    if (rc < 0) return rc;
  } else {
    xdec h, e18, l;
    if ((rc = xdec_from_int64(&h, h60, 255)) < 0) return rc;
    if ((rc = xdec_from_int64(&e18, 1000000000000000000LL, 255)) < 0) return rc;
    if ((rc = xdec_mul(&h, &e18, &h)) < 0) return rc;
    if ((rc = xdec_from_int64(&l, low, 255)) < 0) return rc;
    if ((rc = xdec_add(&h, &l, &r)) < 0) return rc;
  }
  if (neg) {
    rc = xdec_neg(&r, &r);
    if (rc < 0) return rc;
  }
  *x = r;
  return 0;
}

// Inverse of xdec_from_extd_seq: the magnitude is split by 10^18 into a truncated quotient and a
// remainder rounded to an integer. words is filled only after every step has succeeded.
sdint4 xdec_to_extd_seq(const xdec *x, sdint8 *words) {
  xdec m, e18, q, r;
  sdint4 rc = xdec_abs(x, &m);
  if (rc < 0) return rc;
  xdec_from_int64(&e18, 1000000000000000000LL, 255);
  if ((rc = xdec_div(&m, &e18, &q)) < 0) return rc;
  sdint8 hi, lo;
  char sc;
  rc = xdec_get_int64_directly(&q, &hi, &sc);
  // The quotient usually has a fraction, so XDEC_RC_SCALE_TRUNC must stay non-negative to get past
  // this test.
  if (rc < 0) return rc;
  // The high word keeps 60 bits of quotient beside its sign bit.
  if (hi > (sdint8)((1ull << 60) - 1)) return XDEC_RC_OVERFLOW;
  if ((rc = xdec_mod(&m, &e18, &r)) < 0) return rc;
  if ((rc = xdec_get_int64(&r, &lo)) < 0) return rc;
  // The sign comes from x because m is the absolute value. Bits 60 to 62 are clear, so the word
  // can never equal INT64_MAX, the marker for a lone low word.
  if (x->sign == XDEC_SIGN_NEG) hi = (sdint8)((udint8)hi | (1ull << 63));
  words[0] = hi;
  words[1] = lo;
  return 0;
}

// ---- intervals ----

namespace {

// The order matters: xdec_to_ivdt rejects everything after U_SECOND.
enum { U_DAY, U_HOUR, U_MINUTE, U_SECOND, U_YEAR, U_MONTH, U_BAD };

// The length must match the unit name exactly and case is ignored. No terminator is needed, as at
// most len characters are read.
int unit_of(const char *unit, sdint4 len) {
  if (unit == nullptr) return U_BAD;
  switch (len) {
    case 3:
      return strncasecmp(unit, "DAY", 3) == 0 ? U_DAY : U_BAD;
    case 4:
      if (strncasecmp(unit, "HOUR", 4) == 0) return U_HOUR;
      return strncasecmp(unit, "YEAR", 4) == 0 ? U_YEAR : U_BAD;
    case 5:
      return strncasecmp(unit, "MONTH", 5) == 0 ? U_MONTH : U_BAD;
    case 6:
      if (strncasecmp(unit, "MINUTE", 6) == 0) return U_MINUTE;
      return strncasecmp(unit, "SECOND", 6) == 0 ? U_SECOND : U_BAD;
    default:
      return U_BAD;
  }
}

// Whole value of x within int32 (rounded half away), or -6117.
sdint4 whole_in_int32(const xdec *x, sdint8 *n) {
  sdint4 rc = xdec_get_int64(x, n);
  if (rc < 0 || *n < INT32_MIN || *n > INT32_MAX) return XDEC_RC_IV_OVERFLOW;
  return 0;
}

}  // namespace

// Splits a count of units into day-to-second fields. Whole numbers use integer arithmetic; values
// with a fraction go through a double, and the fraction is spread over the smaller units. Zero
// returns with all fields cleared.
sdint4 xdec_to_ivdt(void *session, const xdec *x, const char *unit, sdint4 unit_len,
                    interval_dt *iv) {
  int u = unit_of(unit, unit_len);
  if (u > U_SECOND) return XDEC_RC_INVALID_PARAM;
  memset(iv, 0, sizeof *iv);
  iv->type = XDEC_IVDT_TYPE;
  if (x->sign == XDEC_SIGN_ZERO) return 0;
  bool neg = x->sign == XDEC_SIGN_NEG;
  sdint8 d = 0, h = 0, mi = 0, s = 0, us = 0;
  if (x->rscale == 0) {
    sdint8 n;
    if (whole_in_int32(x, &n) < 0) return XDEC_RC_IV_OVERFLOW;
    // n is 64 bits wide, so negating -2147483648 is fine.
    if (n < 0) n = -n;
    switch (u) {
      case U_DAY:
        d = n;
        break;
      case U_HOUR:
        d = n / 24;
        h = n % 24;
        break;
      case U_MINUTE:
        d = n / 1440;
        h = n / 60 - d * 24;
        mi = n % 60;
        break;
      default:
        // 90061 seconds give s = 1, mi = 1501 - 25 * 60 = 1, and 25 hours, which split into 1 day
        // and 1 hour.
        s = n % 60;
        mi = n / 60 - (n / 3600) * 60;
        d = (n / 3600) / 24;
        h = (n / 3600) % 24;
        break;
    }
  } else {
    sdint4 code = 0;
    double v = xdec_get_double(session, x, &code, 1);
    if (code < 0) return code;
    if (v > 2147483647.0 || v < -2147483648.0) return XDEC_RC_IV_OVERFLOW;
    double c = std::fabs(v);
    sdint8 n = (sdint8)c;
    double f = c - (double)n;
    switch (u) {
      case U_DAY:
        d = n;
        // Each step scales the fraction to the next unit, keeps the whole part and passes the rest
        // on: 1.5 days leave 0.5 * 24 = 12 hours and nothing below.
        f *= 24;
        h = (sdint8)f;
        f -= (double)h;
        f *= 60;
        mi = (sdint8)f;
        f -= (double)mi;
        f *= 60;
        s = (sdint8)f;
        f -= (double)s;
        us = (sdint8)(f * 1000000 + 0.5);
        break;
      case U_HOUR:
        d = n / 24;
        h = n % 24;
        f *= 60;
        mi = (sdint8)f;
        f -= (double)mi;
        f *= 60;
        s = (sdint8)f;
        f -= (double)s;
        us = (sdint8)(f * 1000000 + 0.5);
        break;
      case U_MINUTE:
        mi = n % 60;
        d = n / 1440;
        h = n / 60 - d * 24;
        f *= 60;
        s = (sdint8)f;
        f -= (double)s;
        us = (sdint8)(f * 1000000 + 0.5);
        break;
      default:
        s = n % 60;
        mi = n / 60 - (n / 3600) * 60;
        d = (n / 3600) / 24;
        h = (n / 3600) % 24;
        us = (sdint8)((c - (double)n) * 1000000 + 0.5);
        break;
    }
  }
  // The fields were computed from the magnitude, so each one takes the sign: -1.5 days is stored
  // as day -1 and hour -12.
  int sg = neg ? -1 : 1;
  iv->day = (sdint4)(sg * d);
  iv->hour = (sdint4)(sg * h);
  iv->minute = (sdint4)(sg * mi);
  iv->second = (sdint4)(sg * s);
  iv->fraction = (sdint4)(sg * us);
  return interval_dt_validate(iv, XDEC_IVDT_TYPE);
}

sdint4 xdec_to_ivym(void *session, const xdec *x, const char *unit, sdint4 unit_len,
                    interval_ym *iv) {
  int u = unit_of(unit, unit_len);
  if (u != U_YEAR && u != U_MONTH) return XDEC_RC_INVALID_PARAM;
  memset(iv, 0, sizeof *iv);
  iv->type = XDEC_IVYM_TYPE;
  if (x->sign == XDEC_SIGN_ZERO) return 0;
  bool neg = x->sign == XDEC_SIGN_NEG;
  sdint8 y = 0, mo = 0;
  if (x->rscale == 0) {
    sdint8 n;
    if (whole_in_int32(x, &n) < 0) return XDEC_RC_IV_OVERFLOW;
    if (n < 0) n = -n;
    if (u == U_YEAR) {
      y = n;
    } else {
      y = n / 12;
      mo = n % 12;
    }
  } else {
    sdint4 code = 0;
    double v = xdec_get_double(session, x, &code, 1);
    if (code < 0) return code;
    if (v > 2147483647.0 || v < -2147483648.0) return XDEC_RC_IV_OVERFLOW;
    double c = std::fabs(v);
    if (u == U_YEAR) {
      y = (sdint8)c;
      // The year's fraction is rounded to the nearest month: 2.5 years give 2 years and
      // (sdint8)(6.5) = 6 months.
      mo = (sdint8)((c - (double)y) * 12 + 0.5);
    } else {
      // Months are rounded before the split, so a carry reaches the year: 23.6 becomes 24, which
      // is 2 years and 0 months.
      sdint8 m = (sdint8)(c + 0.5);
      y = m / 12;
      mo = m % 12;
    }
  }
  int sg = neg ? -1 : 1;
  iv->year = (sdint4)(sg * y);
  iv->month = (sdint4)(sg * mo);
  return interval_ym_validate(iv, XDEC_IVYM_TYPE);
}
