// Decimal text without a format model: the parser every text-to-number
// path ends in, and the plain, padded and compact scientific forms.
#include <cstring>

#include "base/kx_base.h"
#include "calc/xdec.h"
#include "calc/xdec_impl.h"

using namespace xdec_impl;

namespace {

constexpr int kMaxText = 32767;
constexpr int kMaxExp = 32767;
// Digits kept from a mantissa: enough for every pair the working length
// reads plus the pair that decides the rounding.
constexpr int kKeepDigits = 46;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only kind 2 reports the sign of an overflow. For kinds 0 and 1 both directions share one code.
int range_code(int kind, int neg) {
  if (kind == 2) return neg ? XDEC_RC_OVERFLOW_NEG : XDEC_RC_OVERFLOW_POS;
  return XDEC_RC_OVERFLOW;
}

}  // namespace

// The exponent after the letter: optional sign, digits. Returns 0 and the
// value, 1 when it passed 32767 (the value's sign in *neg), or -6128.
static int xdec_from_char_get_eeee(const char *p, int n, int *exp, int *neg) {
  int i = 0;
  *neg = 0;
  *exp = 0;
  if (i < n && (p[i] == '+' || p[i] == '-')) {
    *neg = p[i] == '-';
    i++;
  }
  int v = 0;
  bool big = false;
  for (; i < n; i++) {
    if (!is_digit(p[i])) return XDEC_RC_INVALID_NUMBER;
    // Once the value passes kMaxExp it stops growing, so v never exceeds 327679. The scan still
    // runs to the end, because a bad character after a huge exponent must give the invalid-number
    // code and not a range result.
    if (!big) {
      v = v * 10 + (p[i] - '0');
      if (v > kMaxExp) big = true;
    }
  }
  *exp = *neg ? -v : v;
  return big ? 1 : 0;
}

// Checks the syntax on the raw text, collects the significant digits with the exponent of the
// first, then builds, rounds, range-checks and packs the value. Since *x starts as zero, each
// early "return 0" means the value zero. kind decides the range results: 0 turns underflow into
// zero and gives one overflow code, 1 reports underflow as XDEC_RC_OVERFLOW, and 2 turns underflow
// into zero but gives signed overflow codes.
sdint4 xdec_from_char_with_nls_low(xdec *x, const char *text, sdint4 len, char dchar, sdint4 kind) {
  *x = xdec_zero;
  if (len == 0) return XDEC_RC_EMPTY_STRING;
  if (len > kMaxText) return XDEC_RC_OVERFLOW;
  if (len < 0 || text == nullptr) return XDEC_RC_INVALID_NUMBER;
  int i = 0, end = len;
  while (i < end && text[i] == ' ') i++;
  if (i == end) return XDEC_RC_EMPTY_STRING;
  bool zeros = false;
  // Zeros are skipped here before a sign is looked for, and the flag remembers them: "0-5" must
  // fail below, while "0e5" is accepted although its mantissa looks empty by then.
  while (i < end && text[i] == '0') {
    i++;
    zeros = true;
  }
  if (i == end) return 0;
  while (end > i && text[end - 1] == ' ') end--;
  if (i == end) return 0;
  int neg = 0;
  if (text[i] == '+' || text[i] == '-') {
    // Rejects a sign that follows zeros, as in "0-5", and a sign with nothing after it.
    if (zeros || i + 1 == end) return XDEC_RC_INVALID_NUMBER;
    neg = text[i] == '-';
    i++;
    while (i < end && text[i] == '0') {
      i++;
      zeros = true;
    }
    if (i == end) return 0;
  }
  // Exponent letter: the first 'e', else the first 'E'.
  int epos = -1;
  // A lower-case letter wins even when an upper-case one comes first. In "1E5e3" the 'E' then
  // falls inside the mantissa, and the digit check rejects it.
  for (int k = i; k < end; k++)
    if (text[k] == 'e') {
      epos = k;
      break;
    }
  if (epos < 0)
    for (int k = i; k < end; k++)
      if (text[k] == 'E') {
        epos = k;
        break;
      }
  int mend = epos >= 0 ? epos : end;
  int dpos = -1;
  // Scans up to end and not just mend, so that a decimal character inside the exponent, as in
  // "1e2.5", is found and refused.
  for (int k = i; k < end; k++)
    if (text[k] == dchar) {
      if (dpos >= 0) return XDEC_RC_INVALID_NUMBER;  // a second one
      dpos = k;
    }
  if (epos == i && !zeros) return XDEC_RC_INVALID_NUMBER;
  if (dpos == i && epos == i + 1) return XDEC_RC_INVALID_NUMBER;
  if (epos >= 0 && epos == end - 1) return XDEC_RC_INVALID_NUMBER;
  if (dpos > mend) return XDEC_RC_INVALID_NUMBER;  // in the exponent
  for (int k = i; k < mend; k++)
    if (!is_digit(text[k]) && k != dpos) return XDEC_RC_INVALID_NUMBER;
  int exp = 0;
  if (epos >= 0) {
    int eneg;
    int r = xdec_from_char_get_eeee(text + epos + 1, end - epos - 1, &exp, &eneg);
    if (r < 0) return r;
    // The exponent is beyond the limit, but a mantissa of zeros is still zero, so "0.00e99999"
    // succeeds. Otherwise its sign alone picks underflow or overflow.
    if (r == 1) {
      bool empty = true;
      for (int k = i; k < mend; k++)
        if (is_digit(text[k]) && text[k] != '0') empty = false;
      if (empty) return 0;
      if (eneg) return kind == 1 ? XDEC_RC_OVERFLOW : 0;
      return range_code(kind, neg);
    }
  }
  // Integer part and fraction of the mantissa.
  int int_end = dpos >= 0 ? dpos : mend;
  int int_count = int_end - i;
  int frac_beg = dpos >= 0 ? dpos + 1 : mend;
  // Significant digits, first at exponent e_first.
  unsigned char dig[kKeepDigits];
  int nd = 0, total_sig = 0, e_first = 0;
  bool seen = false;
  // total_sig and last_nz count the whole significant run, while nd stops at kKeepDigits. Digits
  // past the buffer are dropped without disturbing the exponent, which is fixed by the first
  // non-zero digit.
  int last_nz = -1;  // index in the significant run of the last non-zero digit
  int int_trailing_zeros = 0;
  for (int k = i; k < int_end; k++) {
    int v = text[k] - '0';
    if (!seen && v == 0) continue;
    if (!seen) {
      seen = true;
      // The power of ten of the first digit: in "123" the 1 gets 2.
      e_first = int_end - 1 - k;
    }
    if (nd < kKeepDigits) dig[nd++] = (unsigned char)v;
    if (v) last_nz = total_sig;
    total_sig++;
  }
  {
    int z = 0;
    for (int k = int_end - 1; k >= i && text[k] == '0'; k--) z++;
    int_trailing_zeros = z;
  }
  for (int k = frac_beg; k < mend; k++) {
    int v = text[k] - '0';
    if (!seen && v == 0) continue;
    if (!seen) {
      seen = true;
      // Places after the point count from -1, so the 4 in ".0045" gets -3.
      e_first = -(k - frac_beg + 1);
    }
    if (nd < kKeepDigits) dig[nd++] = (unsigned char)v;
    if (v) last_nz = total_sig;
    total_sig++;
  }
  if (!seen || last_nz < 0) return 0;
  // Length limit of the integer part.
  if (dpos >= 0) {
    // With a decimal character all integer digits count against the limit. Without one, trailing
    // zeros are free, so "1000" counts as one digit. Leading zeros were skipped earlier in both
    // cases.
    if (int_count > g_xdec_max_len) return XDEC_RC_PREC_LENGTH;
  } else if (int_count - int_trailing_zeros > g_xdec_max_len) {
    return XDEC_RC_PREC_LENGTH;
  }
  // Trailing zeros carry no value once e_first is known: "1200" keeps the digits 1 and 2 with
  // e_first 3.
  if (nd > last_nz + 1) nd = last_nz + 1;
  long long ef = (long long)e_first + exp;
  // A coarse filter that keeps the exponent small for mag_from_digits. Values just past the range,
  // such as ef = 126, still get through and are caught by the weight tests below.
  if (ef > 2 * 62 + 1 + 2) return range_code(kind, neg);
  if (ef < -2 * 64 - 6) return kind == 1 ? XDEC_RC_OVERFLOW : 0;
  xmag m;
  mag_from_digits(&m, dig, nd, (int)ef);
  calc_over(&m, calc_len());
  if (m.n == 0) return 0;
  if (m.w < -64) return kind == 1 ? XDEC_RC_OVERFLOW : 0;
  // Tested after calc_over, so the rounded weight is what counts. Negative values reach one weight
  // less than positive ones.
  if (m.w > (neg ? 61 : 62)) return range_code(kind, neg);
  return pack(neg, &m, x);
}

sdint4 xdec_from_char_with_nls(xdec *x, const char *text, sdint4 len, char dchar) {
  return xdec_from_char_with_nls_low(x, text, len, dchar, 0);
}

sdint4 xdec_from_char(xdec *x, const char *text, sdint4 len) {
  return xdec_from_char_with_nls_low(x, text, len, '.', 0);
}

sdint4 xdec_from_char_with_check(xdec *x, const char *text, sdint4 len) {
  return xdec_from_char_with_nls_low(x, text, len, '.', 1);
}

sdint4 xdec_from_char_with_nls_direct(xdec *x, const char *text, sdint4 len, char dchar) {
  return xdec_from_char_with_nls_low(x, text, len, dchar, 2);
}

// Digits before the point: 123.45 has ndigits 5 and rscale 2, which gives 3. A value below 1 gives
// 0.
static int int_digits(const xdec *x) { return (int)x->ndigits - (int)x->rscale; }

// Parses into a local, then fits the value to prec and scale, so *out is untouched when a step
// fails. Blank text is the exception: it writes zero to *out even when blank_is_ok is 0 and the
// empty-string code is returned.
sdint4 xdec_from_char_with_len_prec_low(void *session, const char *text, sdint4 len, sdint4 prec,
                                        sdint4 scale, sdint4 blank_is_ok, char dchar, xdec *out) {
  xdec v;
  sdint4 rc = xdec_from_char_with_nls_low(&v, text, len, dchar, 0);
  if (rc < 0) return rc;
  if (rc == XDEC_RC_EMPTY_STRING) {
    *out = xdec_zero;
    return blank_is_ok ? 0 : XDEC_RC_EMPTY_STRING;
  }
  if (scale == XDEC_FLOAT_SCALE) {
    rc = xdec_to_float_xdec(&v, prec, &v);
    if (rc < 0) return rc;
  } else if (v.sign != XDEC_SIGN_ZERO && prec != 0 && scale != 0 && prec - scale < int_digits(&v)) {
    // prec 5 with scale 2 leaves three integer digits, so 1234.5 stops here. When prec or scale is
    // 0 this test is skipped and the value goes straight to xdec_format.
    return XDEC_RC_STR_TRUNC;
  }
  rc = xdec_format(session, &v, prec, scale);
  if (rc < 0) return rc;
  *out = v;
  return 0;
}

sdint4 xdec_from_char_with_len_prec(void *session, const char *text, sdint4 len, sdint4 prec,
                                    sdint4 scale, char dchar, xdec *out) {
  return xdec_from_char_with_len_prec_low(session, text, len, prec, scale, 1, dchar, out);
}

sdint4 xdec_from_char_with_len_prec2(void *session, const char *text, sdint4 len, sdint4 prec,
                                     sdint4 scale, char dchar, xdec *out) {
  return xdec_from_char_with_len_prec_low(session, text, len, prec, scale, 0, dchar, out);
}

// Differs from the variants above in its range codes: it parses with kind 2, and too many integer
// digits count as an overflow instead of a truncation.
sdint4 xdec_from_char_with_len_prec3(void *session, const char *text, sdint4 len, sdint4 prec,
                                     sdint4 scale, char dchar, xdec *out) {
  xdec v;
  sdint4 rc = xdec_from_char_with_nls_low(&v, text, len, dchar, 2);
  if (rc < 0) return rc;
  if (scale == XDEC_FLOAT_SCALE) {
    rc = xdec_to_float_xdec(&v, prec, &v);
    if (rc < 0) return rc;
  } else if (v.sign != XDEC_SIGN_ZERO && prec != 0 && scale != 0 && prec - scale < int_digits(&v)) {
    // Weight counts digit pairs, so 0 or less means a magnitude under 100. For prec 3 and scale 2,
    // 12.5 gets the unsigned code and 123 the signed one.
    if (v.weight <= 0) return XDEC_RC_OVERFLOW;
    return v.sign == XDEC_SIGN_NEG ? XDEC_RC_OVERFLOW_NEG : XDEC_RC_OVERFLOW_POS;
  }
  rc = xdec_format(session, &v, prec, scale);
  if (rc < 0) return rc;
  *out = v;
  return 0;
}

// ---- printing ----

namespace {

struct two_digits {
  char s[100][2];
  constexpr two_digits() : s() {
    for (int i = 0; i < 100; i++) {
      s[i][0] = (char)('0' + i / 10);
      s[i][1] = (char)('0' + i % 10);
    }
  }
};
constexpr two_digits k_pairs;

// Longest plain text: 126 integer digits, or "0." with 126 zeros and 40
// digits, with a sign.
constexpr int kPlainMax = 200;

// Plain text of an unrounded value into p (kPlainMax bytes).
int plain_text(const xdec *x, char *p, char dchar, int point_after_integer, int *frac) {
  xmag m;
  int neg = unpack(x, &m);
  int n = 0;
  *frac = 0;
  if (m.n == 0) {
    p[n++] = '0';
    return n;
  }
  if (neg) p[n++] = '-';
  int i = 0;
  if (m.w < 0) {
    p[n++] = '0';
    p[n++] = dchar;
    // One "00" for each pair between the point and the first stored pair: weight -1 writes none,
    // weight -3 writes four zeros.
    for (int k = -1; k > m.w; k--) {
      p[n++] = '0';
      p[n++] = '0';
      *frac += 2;
    }
  } else {
    // Integer pairs (weights w .. 0).
    for (int k = m.w; k >= 0; k--, i++) {
      // Pairs past the stored ones are zeros that the number still needs: 1200 is held as the
      // single pair 12 at weight 1 and prints as "12" and "00".
      int v = i < m.n ? m.d[i] : 0;
      if (k == m.w && v < 10) {
        p[n++] = (char)('0' + v);
      } else {
        p[n++] = k_pairs.s[v][0];
        p[n++] = k_pairs.s[v][1];
      }
    }
    if (i < m.n) {
      p[n++] = dchar;
    } else if (point_after_integer) {
      p[n++] = dchar;
    }
  }
  for (; i < m.n; i++) {
    int v = m.d[i];
    p[n++] = k_pairs.s[v][0];
    (*frac)++;
    // The last pair loses its trailing zero, so the pair 50 in 0.5 prints as "5" and adds one to
    // *frac. Inner pairs keep both digits.
    if (i + 1 < m.n || v % 10 != 0) {
      p[n++] = k_pairs.s[v][1];
      (*frac)++;
    }
  }
  return n;
}

}  // namespace

// Writes one digit before the point. A first pair of 10 or more is split, which raises the
// exponent by one: 12 gives "1.2E1" and 500 gives "5E2". The exponent is left out only for a
// one-digit first pair at weight 0, so 5 stays "5".
sdint4 xdec_to_char(const xdec *x, char *buf, sdint4 size, sdint4 *out_len) {
  char p[XDEC_TO_CHAR_MAX + 8];
  int n = 0;
  xmag m;
  int neg = unpack(x, &m);
  if (m.n == 0) {
    p[n++] = '0';
  } else {
    if (neg) p[n++] = '-';
    int f = m.d[0];
    int e = 2 * m.w;
    bool two = f >= 10;
    if (two) {
      p[n++] = k_pairs.s[f][0];
      p[n++] = '.';
      p[n++] = k_pairs.s[f][1];
      e += 1;
    } else {
      p[n++] = (char)('0' + f);
      if (m.n > 1) p[n++] = '.';
    }
    for (int i = 1; i < m.n; i++) {
      int v = m.d[i];
      p[n++] = k_pairs.s[v][0];
      if (i + 1 < m.n || v % 10 != 0) p[n++] = k_pairs.s[v][1];
    }
    if (m.w != 0 || two) {
      p[n++] = 'E';
      if (e < 0) {
        p[n++] = '-';
        e = -e;
      }
      char t[8];
      int k = 0;
      do {
        t[k++] = (char)('0' + e % 10);
        e /= 10;
      } while (e);
      while (k) p[n++] = t[--k];
    }
  }
  // Bounded by the caller's size (text and NUL).
  if (size <= n) {
    if (size > 0) buf[0] = 0;
    if (out_len) *out_len = 0;
    return XDEC_RC_CAST_FAIL;
  }
  memcpy(buf, p, n);
  buf[n] = 0;
  if (out_len) *out_len = n;
  return 0;
}

// An upper bound for the plain text: the digits, a point, a leading "0" when there are no integer
// digits, and a sign. The point is counted for integers too, so 1200 gives 5.
sdint4 xdec_to_char_len(const xdec *x) {
  if (x->sign == XDEC_SIGN_ZERO) return 1;
  int l = x->ndigits + 1 + (x->ndigits == x->rscale ? 1 : 0);
  if (x->sign == XDEC_SIGN_NEG) l++;
  return l;
}

// max_len leaves out the NUL, so buf must hold max_len + 1 bytes. Text that may not fit loses
// fraction digits by rounding, but integer digits are never cut.
sdint4 xdec_to_char2_low(const xdec *x, char *buf, sdint4 max_len, char dchar,
                         sdint4 point_after_integer, sdint4 *out_len, sdint4 *frac_digits) {
  xdec v = *x;
  if (max_len < 0) return XDEC_RC_CAST_FAIL;
  int bound = xdec_to_char_len(x);
  if (max_len < bound) {
    int b = bound - x->rscale - 1;
    if (max_len < b) return XDEC_RC_CAST_FAIL;
    // b is the room for the sign and integer part. For -12.345 the bound is 7 and b is 3, so
    // max_len 5 leaves one fraction digit after the point. At max_len == b there is no room for a
    // point, hence the separate 0.
    int d = max_len == b ? 0 : max_len - b - 1;
    sdint4 rc = xdec_round(x, max_len, d, &v);
    if (rc < 0) return rc;
  }
  char p[kPlainMax];
  int frac;
  int n = plain_text(&v, p, dchar, point_after_integer, &frac);
  // Checked again because the bound was taken before rounding, which can lengthen the integer
  // part, as when 99.6 becomes 100.
  if (n > max_len) return XDEC_RC_CAST_FAIL;
  memcpy(buf, p, n);
  buf[n] = 0;
  if (out_len) *out_len = n;
  if (frac_digits) *frac_digits = frac;
  return 0;
}

sdint4 xdec_to_char2(const xdec *x, char *buf, sdint4 max_len, sdint4 *out_len) {
  return xdec_to_char2_low(x, buf, max_len, '.', 0, out_len, nullptr);
}

sdint4 xdec_to_char2_with_nls(const xdec *x, char *buf, sdint4 max_len, char dchar,
                              sdint4 *out_len) {
  return xdec_to_char2_low(x, buf, max_len, dchar, 0, out_len, nullptr);
}

// Puts a point after whole numbers, so 5 prints as "5." and needs room for two characters. Zero
// still prints as "0".
sdint4 xdec_to_char3(const xdec *x, char *buf, sdint4 max_len, sdint4 *out_len) {
  return xdec_to_char2_low(x, buf, max_len, '.', 1, out_len, nullptr);
}

sdint4 xdec_to_char_with_zero(void *session, const xdec *x, char *buf, sdint4 max_len, sdint4 prec,
                              sdint4 scale, char dchar, sdint4 *out_len) {
  if ((prec == 0 && scale == 0) || scale == XDEC_FLOAT_SCALE)
    return xdec_to_char2_low(x, buf, max_len, dchar, 0, out_len, nullptr);
  xdec v = *x;
  sdint4 code = 0;
  // A value that does not fit the format as it stands is rounded to it, unless the check returned
  // an error code.
  if (!xdec_check_format(session, &v, prec, scale, &code)) {
    if (code < 0) return code;
    sdint4 rc = xdec_round(&v, prec, scale, &v);
    if (rc < 0) return rc;
  }
  // Zero is written as a bare "0", without fraction zeros whatever the scale.
  if (v.sign == XDEC_SIGN_ZERO) {
    if (max_len < 1) return XDEC_RC_CAST_FAIL;
    buf[0] = '0';
    buf[1] = 0;
    if (out_len) *out_len = 1;
    return 0;
  }
  sdint4 n = 0, frac = 0;
  sdint4 rc = xdec_to_char2_low(&v, buf, max_len, dchar, 0, &n, &frac);
  if (rc < 0) return rc;
  if (scale > 0) {
    if (frac == 0) {
      // The point is added only if a digit can follow it, so the text never ends in a point for
      // lack of room.
      if (n + 1 < max_len) buf[n++] = dchar;
    }
    // Zeros go only behind a point, otherwise a 5 whose point did not fit would turn into 50. With
    // scale 2 and enough room, 5 becomes "5.00" and 12.5 becomes "12.50". Padding stops silently
    // at max_len.
    if (frac > 0 || (n > 0 && buf[n - 1] == dchar))
      while (frac < scale && n < max_len) {
        buf[n++] = '0';
        frac++;
      }
  }
  buf[n] = 0;
  if (out_len) *out_len = n;
  return 0;
}

// Gives the digits of the value at a fixed scale with the point removed: 1.5 at scale 3 gives
// "1500". The "0" before the point of a fraction stays, so 0.5 at scale 2 gives "050". buf comes
// without a size, so the caller must provide room for the digits, a sign and the NUL.
sdint4 xdec_to_char2_without_dot(void *session, const xdec *x, char *buf, sdint4 scale,
                                 sdint4 *last_index) {
  constexpr int kWork = 1024;
  char work[kWork];
  int idig = x->sign == XDEC_SIGN_ZERO ? 0 : int_digits(x);
  if (scale < 0) scale = 0;
  // Keeps 200 bytes of the work buffer for the sign, integer digits and point.
  if (scale > kWork - 200) return XDEC_RC_CAST_FAIL;
  sdint4 n = 0;
  // The precision is scale plus the value's own integer digits, so the format leaves room for the
  // whole integer part.
  sdint4 rc = xdec_to_char_with_zero(session, x, work, kWork - 1, scale + idig, scale, '.', &n);
  if (rc < 0) return rc;
  int o = 0;
  for (int k = 0; k < n; k++)
    if (work[k] != '.') buf[o++] = work[k];
  buf[o] = 0;
  if (last_index) *last_index = o - 1;
  return 0;
}

sdint4 num_str_replace_decimal_char(char *text, char dchar) {
  if (dchar == '.' || text == nullptr) return 0;
  // Replaces the first '.' only, in place, which is enough for a number's text. Null text or a '.'
  // separator leaves nothing to do.
  char *p = strchr(text, '.');
  if (p) *p = dchar;
  return 0;
}
