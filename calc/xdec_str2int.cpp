// Text to 64-bit integers: a byte scanner of its own for sign, digits and a
// fraction; only text with an exponent goes through the decimal reader.
#include "calc/xdec_str2int.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/kx_base.h"
#include "calc/calc_var.h"
#include "calc/dbl_text.h"
#include "calc/xdec.h"

namespace {

// Server-parameter stand-ins: COMPATIBLE_MODE comes from the calculation
// settings, MY_STRICT_TABLES from a process-wide value (strict by default).
sdint4 g_my_strict_tables = 2;

sdint4 ini_compatible_mode() { return calc_var_get_compatible_mode(nullptr); }

// In compatible mode 4 with bit 2 of the strict setting clear, a failed cast yields 0 without an
// error. The default setting of 2 keeps errors on.
bool mysql_cast_digit() { return ini_compatible_mode() == 4 && (g_my_strict_tables & 2) == 0; }

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr udint8 kPosMax = 9223372036854775807ull;
// One more than the positive limit, since two's complement reaches -2^63.
constexpr udint8 kNegMax = 9223372036854775808ull;

}  // namespace

void xdec_seam_set_my_strict_tables(sdint4 v) { g_my_strict_tables = v; }

// Rounds half away from zero at the first fraction digit. The output stays 0 on every failure.
// Blank text succeeds with 0, a lone sign does not, and trailing blanks are refused. An exponent
// is not evaluated but reported as XDEC_RC_EMPTY_RESULT for the caller to handle.
sdint4 str2int64_low(const char *text, sdint4 len, char dchar, sdint8 *out) {
  *out = 0;
  if (len <= 0 || text == nullptr) return XDEC_RC_INVALID_NUMBER;
  int i = 0;
  while (i < len && text[i] == ' ') i++;
  if (i == len) return 0;
  bool neg = false;
  if (text[i] == '-' || text[i] == '+') {
    neg = text[i] == '-';
    if (++i == len) return XDEC_RC_INVALID_NUMBER;
  }
  while (i < len && text[i] == '0') i++;
  if (i == len) return 0;
  // The magnitude is built unsigned and negated only at the end, so -2^63 can be formed without
  // signed overflow.
  udint8 lim = neg ? kNegMax : kPosMax;
  udint8 v = 0;
  int nd = 0;
  for (; i < len && is_digit(text[i]); i++) {
    // Leading zeros are already skipped, so a twentieth digit is beyond either limit.
    if (++nd > 19) return XDEC_RC_OVERFLOW;
    udint8 d = (udint8)(text[i] - '0');
    // Tests v * 10 + d > lim without computing it; 18 digits always fit. Example: after
    // 922337203685477580 a last digit 7 passes for both signs, while 8 passes only for a negative
    // number.
    if (nd == 19 && (v > (lim - d) / 10)) return XDEC_RC_OVERFLOW;
    v = v * 10 + d;
  }
  if (i < len && text[i] == dchar) {
    i++;
    if (i < len && is_digit(text[i])) {
      // Later fraction digits cannot change the result: 2.49 gives 2 and 2.5 gives 3. The sign is
      // applied afterwards, so -2.5 gives -3.
      if (text[i] >= '5') {
        // Rounding up from the limit itself would leave the range.
        if (v == lim) return XDEC_RC_OVERFLOW;
        v++;
      }
      while (i < len && is_digit(text[i])) i++;
    }
  }
  if (i < len) {
    if (text[i] == 'e' || text[i] == 'E') return XDEC_RC_EMPTY_RESULT;
    return XDEC_RC_INVALID_NUMBER;
  }
  *out = neg ? (sdint8)((udint8)0 - v) : (sdint8)v;
  return 0;
}

sdint4 str2int64_with_nls(const char *text, sdint4 len, char dchar, sdint8 *out) {
  sdint4 rc = str2int64_low(text, len, dchar, out);
  // This code marks an exponent, not empty text; the whole text is then read again by the decimal
  // path.
  if (rc != XDEC_RC_EMPTY_RESULT) return rc;
  sdint4 code = 0;
  *out = nstr_to_lint64_with_nls(text, len, dchar, &code);
  // Positive codes are notices, not errors, and are not passed on.
  return code > 0 ? 0 : code;
}

sdint4 str2int64(const char *text, sdint4 len, sdint8 *out) {
  return str2int64_with_nls(text, len, '.', out);
}

// Strips blanks and tabs at both ends, since the scanner itself skips only leading blanks. Text
// with nothing else in it reports XDEC_RC_EMPTY_STRING, where str2int64 would return 0 for blanks.
sdint4 str2int64_with_blank(const char *text, sdint4 len, char dchar, sdint8 *out) {
  *out = 0;
  if (text == nullptr || len <= 0) return XDEC_RC_EMPTY_STRING;
  int i = 0, end = len;
  while (i < end && (text[i] == ' ' || text[i] == '\t')) i++;
  while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t')) end--;
  if (i == end) return XDEC_RC_EMPTY_STRING;
  return str2int64_with_nls(text + i, end - i, dchar, out);
}

// Truncates toward zero where str2int64_low rounds, and reports overflow separately for each
// direction. Empty text and a lone sign count as 0. The sign character keeps a minus that the
// integer loses: -0.7 gives 0, '-' and XDEC_RC_SCALE_TRUNC.
sdint4 str2int64_directly_low(const char *text, sdint4 len, char dchar, sdint8 *out,
                              char *sign_char) {
  *out = 0;
  if (sign_char) *sign_char = '+';
  if (len <= 0 || text == nullptr) return 0;
  int i = 0;
  while (i < len && text[i] == ' ') i++;
  if (i == len) return 0;
  bool neg = false;
  if (text[i] == '-' || text[i] == '+') {
    neg = text[i] == '-';
    if (neg && sign_char) *sign_char = '-';
    if (++i == len) return 0;
  }
  while (i < len && text[i] == '0') i++;
  udint8 lim = neg ? kNegMax : kPosMax;
  sdint4 over = neg ? XDEC_RC_OVERFLOW_NEG : XDEC_RC_OVERFLOW_POS;
  udint8 v = 0;
  int nd = 0;
  for (; i < len && is_digit(text[i]); i++) {
    if (++nd > 19) return over;
    udint8 d = (udint8)(text[i] - '0');
    if (nd == 19 && (v > (lim - d) / 10)) return over;
    v = v * 10 + d;
  }
  sdint4 rc = 0;
  if (i < len && text[i] == dchar) {
    // Only a fraction digit other than zero counts as a loss, so 12.00 returns 0 and 12.01 returns
    // the notice along with 12.
    for (i++; i < len && is_digit(text[i]); i++)
      if (text[i] != '0') rc = XDEC_RC_SCALE_TRUNC;
  }
  if (i < len) {
    if (text[i] == 'e' || text[i] == 'E') return XDEC_RC_EMPTY_RESULT;
    return XDEC_RC_INVALID_NUMBER;
  }
  *out = neg ? (sdint8)((udint8)0 - v) : (sdint8)v;
  return rc;
}

sdint4 nstr_to_lint64_with_e_direct(const char *text, sdint4 len, char dchar, sdint8 *out,
                                    char *sign_char) {
  *out = 0;
  if (sign_char) *sign_char = '+';
  xdec x;
  sdint4 rc = xdec_from_char_with_nls_direct(&x, text, len, dchar);
  // Empty text is 0 here as well, in line with the scanner.
  if (rc == XDEC_RC_EMPTY_STRING) return 0;
  if (rc < 0) return rc;
  sdint8 v = 0;
  rc = xdec_get_int64_directly(&x, &v, sign_char);
  if (rc < 0) return rc;
  *out = v;
  return rc;
}

sdint4 str2int64_directly(const char *text, sdint4 len, char dchar, sdint8 *out, char *sign_char) {
  sdint4 rc = str2int64_directly_low(text, len, dchar, out, sign_char);
  if (rc == XDEC_RC_EMPTY_RESULT)
    rc = nstr_to_lint64_with_e_direct(text, len, dchar, out, sign_char);
  // Only negative codes fall under the cast rule; a truncation notice still reaches the caller.
  if (rc < 0 && mysql_cast_digit()) {
    *out = 0;
    rc = 0;
  }
  return rc;
}

// The decimal path; for_cmp drops the MySQL cast rule and reports 101 for a
// value that had fraction digits.
static sdint8 nstr_to_lint64_low(const char *text, sdint4 len, char dchar, sdint4 *code,
                                 bool for_cmp) {
  sdint4 dummy;
  if (code == nullptr) code = &dummy;
  xdec x;
  sdint4 rc = xdec_from_char_with_nls(&x, text, len, dchar);
  *code = rc;
  if (rc < 0) {
    if (!for_cmp && mysql_cast_digit()) *code = 0;
    return 0;
  }
  // Empty text gives 0 in every mode, but only modes 3 and 4 also clear the code.
  if (rc == XDEC_RC_EMPTY_STRING) {
    sdint4 cm = ini_compatible_mode();
    if (cm == 3 || cm == 4) *code = 0;
    return 0;
  }
  sdint8 v = 0;
  sdint4 r2 = xdec_get_int64(&x, &v);
  if (r2 < 0) {
    *code = (!for_cmp && mysql_cast_digit()) ? 0 : r2;
    return 0;
  }
  // A notice from the text reader stays in the code; only a clean read is replaced. For
  // comparisons the fraction code warns that the integer is not the exact value of the text.
  if (rc == 0) *code = (for_cmp && x.rscale != 0) ? XDEC_RC_FRACTION : 0;
  return v;
}

sdint8 nstr_to_lint64_with_nls(const char *text, sdint4 len, char dchar, sdint4 *code) {
  return nstr_to_lint64_low(text, len, dchar, code, false);
}

sdint8 nstr_to_lint64(const char *text, sdint4 len, sdint4 *code) {
  return nstr_to_lint64_low(text, len, '.', code, false);
}

sdint8 nstr_to_lint64_for_cmp(const char *text, sdint4 len, char dchar, sdint4 *code) {
  return nstr_to_lint64_low(text, len, dchar, code, true);
}

// Works in two passes: the first checks the syntax and finds the point and exponent, the second
// feeds the digits to the accumulator. The text ends at len or at a zero byte, whichever comes
// first.
sdint4 nstr_to_digit(const char *text, sdint4 len, double *out) {
  *out = 0;
  if (text == nullptr || len < 0) return XDEC_RC_EMPTY_STRING;
  int i = 0;
  while (i < len && text[i] == ' ') i++;
  if (i == len || text[i] == 0) return XDEC_RC_EMPTY_STRING;
  int end = i;
  while (end < len && text[end] != 0) end++;
  bool neg = false;
  if (text[i] == '+' || text[i] == '-') {
    neg = text[i] == '-';
    i++;
  }
  // Syntax: digits [. digits] [e [sign] digits]; a letter at the very end is
  // ignored; blanks may only trail.
  int mant_beg = i, point = -1, epos = -1;
  bool esign_ok = false;
  int k = i;
  for (; k < end; k++) {
    char c = text[k];
    if (is_digit(c)) {
      // Any digit ends the chance of an exponent sign, so a sign is accepted only directly after
      // the e.
      esign_ok = false;
      continue;
    }
    if (c == '.') {
      if (point >= 0 || epos >= 0) return XDEC_RC_INVALID_NUMBER;
      point = k;
    } else if (c == 'e' || c == 'E') {
      if (epos >= 0) return XDEC_RC_INVALID_NUMBER;
      epos = k;
      esign_ok = true;
    } else if ((c == '+' || c == '-') && esign_ok) {
      esign_ok = false;
    } else if (c == ' ') {
      for (int j = k; j < end; j++)
        if (text[j] != ' ') return XDEC_RC_INVALID_NUMBER;
      break;
    } else {
      return XDEC_RC_INVALID_NUMBER;
    }
  }
  // On trailing blanks the loop stops at the first one, so they stay out of the exponent and
  // mantissa.
  int num_end = k;
  int mant_end = epos >= 0 ? epos : num_end;
  int exp = 0;
  if (epos >= 0) {
    int j = epos + 1;
    bool eneg = false;
    if (j < num_end && (text[j] == '+' || text[j] == '-')) eneg = text[j++] == '-';
    for (; j < num_end; j++) {
      // The first pass let nothing but digits through after the exponent sign, so no check is
      // needed here.
      exp = exp * 10 + (text[j] - '0');
      // Stops the sum long before an int could overflow. An exponent beyond 1000 of either sign is
      // an invalid number, not an overflow.
      if (exp > 1000) return XDEC_RC_INVALID_NUMBER;
    }
    if (eneg) exp = -exp;
  }
  // Correctly rounded value of the mantissa digits and the exponent.
  dbl_impl::digit_acc acc;
  for (int j = mant_beg; j < mant_end; j++) {
    if (j == point) continue;
    // The second argument marks digits after the point.
    acc.add(text[j] - '0', point >= 0 && j > point);
  }
  if (acc.n == 0) return 0;
  double v = 0;
  int r = acc.value(exp, &v);
  if (r == 1) return XDEC_RC_OVERFLOW;
  // This result code becomes zero without an error; with a minus sign the output is then negative
  // zero.
  if (r == -1) v = 0;
  *out = neg ? -v : v;
  return 0;
}
