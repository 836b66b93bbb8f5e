/*
 * Converts C-structure values to text and, for exact numerics and binary data, text back to
 * values. Numerics pass through one 128-bit magnitude, which is split into decimal digits on the
 * way out and built up digit by digit on the way in. Floating-point, interval and date-time texts
 * are first made in a local array and then copied out; a short buffer cuts a floating-point text
 * but fails the interval and built-in date-time ones. Dates and times are validated first and then
 * go to the caller's formatter if there is one, else to a fixed layout. Nothing is shared between
 * calls, and results come back as codes or, for floating point, as a length.
 */
#include "zql/src/types/zql_numtxt.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <charconv>

#include "base/aq_print.h"
#include "calc/dbl_text.h"
#include "calc/kxtime.h"

namespace {

using u128 = unsigned __int128;

// The lowest byte comes first in val, so the loop runs from the top down: bytes 39 30 (hex)
// followed by zeros give 0x3039, which is 12345.
u128 load_mag(const udbyte *v) {
  u128 m = 0;
  for (int i = RAZA_MAX_NUMERIC_LEN - 1; i >= 0; --i) m = (m << 8) | v[i];
  return m;
}

// The inverse of load_mag; bytes above the magnitude become zero.
void store_mag(udbyte *v, u128 m) {
  for (int i = 0; i < RAZA_MAX_NUMERIC_LEN; ++i) {
    v[i] = (udbyte)(m & 0xFF);
    m >>= 8;
  }
}

inline bool is_trim_char(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\a';
}

// Appends n bytes to buf at *pos when they fit with a NUL after them.
bool put(char *buf, slength cap, slength *pos, const char *s, slength n) {
  // The test precedes every write, so a buffer that is too short stays untouched. A ten-character
  // date needs a cap of 11.
  if (*pos + n + 1 > cap) return false;
  memcpy(buf + *pos, s, (size_t)n);
  *pos += n;
  buf[*pos] = 0;
  return true;
}

}  // namespace

// ---- NUMERIC ----------------------------------------------------------------

sdint4 zql_numeric_to_string(raza_numeric_struct *num, char *buf, slength cap) {
  if (num == nullptr || buf == nullptr || cap < 1) return EC_ZQL_BUF_NOT_ENOUGH;
  // The default is stored in the caller's struct, so it is still there after the call.
  if (num->precision == 0) num->precision = 38;
  if (num->precision > 38) return EC_ZQL_INVALID_PRECISION;
  if (num->scale > (sdint4)num->precision) return EC_ZQL_INVALID_SCALE;
  // A 128-bit magnitude has at most 39 decimal digits.
  char digits[48];
  sdint4 nd = 0;
  u128 m = load_mag(num->val);
  // A do loop, so that zero still yields one digit.
  do {
    digits[nd++] = (char)('0' + (int)(m % 10));
    m /= 10;
  } while (m != 0);
  // digits[] holds the value from the lowest digit up, "0" for zero
  char out[ZQL_NUMERIC_TEXT_MAX];
  slength pos = 0;
  if (num->sign == 0) out[pos++] = '-';
  sdint4 scale = num->scale;
  if (scale <= 0) {
    for (sdint4 i = nd - 1; i >= 0; --i) out[pos++] = digits[i];
    bool zero = nd == 1 && digits[0] == '0';
    // A negative scale appends zeros: magnitude 5 with scale -2 reads 500, while zero stays a
    // single 0.
    for (sdint4 i = 0; i < -scale && !zero; ++i) out[pos++] = '0';
  } else {
    sdint4 int_digits = nd > scale ? nd - scale : 0;
    if (int_digits == 0) out[pos++] = '0';
    for (sdint4 i = nd - 1; i >= scale; --i) out[pos++] = digits[i];
    out[pos++] = '.';
    // Places above the highest digit are filled with zeros: magnitude 5 with scale 2 has nd 1, so
    // the text is 0. followed by 0 and 5, giving 0.05. Magnitude 12345 with scale 2 gives 123.45.
    for (sdint4 i = scale - 1; i >= 0; --i) out[pos++] = i < nd ? digits[i] : '0';
  }
  // The text is complete in out before buf is touched, so a buffer that is too short is not partly
  // written.
  if (pos + 1 > cap) return EC_ZQL_BUF_NOT_ENOUGH;
  memcpy(buf, out, (size_t)pos);
  buf[pos] = 0;
  return EC_ZQL_SUCCESS;
}

sdint4 zql_string_to_numeric(const char *text, sdint2 len16, raza_numeric_struct *num) {
  if (text == nullptr || num == nullptr) return EC_ZQL_ERROR;
  slength len = len16 == DSQL_NTS ? (slength)strlen(text) : len16;
  if (len <= 0) return EC_ZQL_ERROR;
  // Precision and scale are inputs here: they say how the text is to be stored. A precision of 0
  // is replaced in the caller's struct even if the text is then refused.
  if (num->precision == 0) num->precision = 53;
  sdint4 prec = num->precision, scale = num->scale;
  if (prec > 53 || scale > prec || scale < 0) return EC_ZQL_ERROR;
  slength b = 0, e = len;
  while (b < e && is_trim_char(text[b])) ++b;
  while (e > b && is_trim_char(text[e - 1])) --e;
  if (b == e) return EC_ZQL_ERROR;
  udbyte sign = 1;
  if (text[b] == '+' || text[b] == '-') {
    if (text[b] == '-') sign = 0;
    ++b;
  }
  u128 m = 0;
  const u128 kMax = ~(u128)0;
  bool overflow = false;
  auto push = [&](int d) {
    // Tested before multiplying, because m * 10 + d would wrap silently. The flag is only acted on
    // after the scan, so a bad character or too many digits is reported ahead of the range error.
    // With precision 53 the 128 bits, about 3.4e38, are the tighter limit.
    if (m > (kMax - (u128)d) / 10)
      overflow = true;
    else
      m = m * 10 + (u128)d;
  };
  sdint4 sig_int = 0, kept = 0, ndigits = 0;
  slength i = b;
  for (; i < e && text[i] != '.'; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return EC_ZQL_ERROR;
    ++ndigits;
    // Leading zeros prove that there is a digit but do not count against the precision.
    if (sig_int == 0 && c == '0') continue;
    ++sig_int;
    push(c - '0');
  }
  if (i < e && scale > 0) {
    for (++i; i < e; ++i) {
      char c = text[i];
      if (c < '0' || c > '9') return EC_ZQL_ERROR;
      ++ndigits;
      // Digits beyond the scale are checked but dropped without rounding: 12.3456 with scale 2
      // keeps 1234.
      if (kept < scale) {
        ++kept;
        push(c - '0');
      }
    }
  } else if (i < e) {
    // scale 0: the fraction is not read; a bare "." still needs a digit
    if (ndigits == 0 && (i + 1 >= e || text[i + 1] < '0' || text[i + 1] > '9')) return EC_ZQL_ERROR;
    if (ndigits == 0) ndigits = 1;
  }
  if (ndigits == 0) return EC_ZQL_ERROR;
  if (sig_int + kept > prec) return EC_ZQL_ERROR;
  // Brings the magnitude to the full scale: 12.5 with scale 2 has pushed 125 and becomes 1250.
  for (sdint4 k = kept; k < scale; ++k) push(0);
  if (overflow) return EC_ZQL_DATA_OUT_OF_RANGE;
  // Sign and value are stored only once every check has passed, so a refused text leaves both as
  // they were.
  num->sign = sign;
  memset(num->val, 0, sizeof(num->val));
  store_mag(num->val, m);
  return EC_ZQL_SUCCESS;
}

// ---- floating point ------------------------------------------------------------

namespace {

// Drops the zeros that end the mantissa of an %E text (one stays after a
// point that would be bare) and an exponent of zero with its E (and then
// the point and zeros it left).
slength tidy_exp_text(char *s, slength n) {
  char *e = strchr(s, 'E');
  if (e == nullptr) return n;
  slength ep = e - s;
  bool exp_zero = true;
  // The scan starts two past the E to skip the exponent's sign.
  for (slength i = ep + 2; i < n; ++i)
    if (s[i] != '0') exp_zero = false;
  slength mend = ep;
  // Without a point the closing zeros would be part of the number itself.
  if (memchr(s, '.', (size_t)ep) != nullptr) {
    while (mend > 0 && s[mend - 1] == '0') --mend;
    // Only zeros followed the point. 2.000E+00 loses the point too and becomes 2, while 1.000E+05
    // takes one zero back and becomes 1.0E+05.
    if (s[mend - 1] == '.') {
      if (exp_zero)
        --mend;
      else
        ++mend;  // 1.0E+05
    }
  }
  if (exp_zero) {
    s[mend] = 0;
    return mend;
  }
  // The exponent moves down over the dropped zeros together with its NUL, hence the + 1; the
  // ranges can overlap.
  memmove(s + mend, s + ep, (size_t)(n - ep + 1));
  return mend + (n - ep);
}

// is_float: v is a float widened, whose own shortest digits mode 2 writes.
slength fnum_to_char(sdint4 mode, char *buf, slength cap, char dec_char, double v, double max,
                     int g_digits, int e_digits, bool is_float) {
  if (buf == nullptr || cap < 1) return 0;
  char tmp[64];
  slength n;
  // NaN compares false with everything, so the two range tests below would let it through to the
  // digit writers.
  if (isnan(v)) {
    n = (slength)kx_snprintf(tmp, sizeof(tmp), "Nan");
  } else if (v > max) {
    n = (slength)kx_snprintf(tmp, sizeof(tmp), "Inf");
  } else if (v < -max) {
    n = (slength)kx_snprintf(tmp, sizeof(tmp), "-Inf");
  } else if (mode == ZQL_FNUM_MODE_G) {
    // to_chars with a precision writes printf's digits, without its locale.
    n = std::to_chars(tmp, tmp + sizeof(tmp) - 1, v, std::chars_format::general, g_digits).ptr -
        tmp;
    tmp[n] = 0;
  } else if (mode == ZQL_FNUM_MODE_SHORTEST) {
    static_assert(sizeof(tmp) >= KX_SHORTEST_DBL_BUF, "room for the shortest form");
    n = is_float ? kx_float_to_shortest_decimal_buf('.', tmp, (float)v)
                 : kx_double_to_shortest_decimal_buf('.', tmp, v);
  } else {
    n = std::to_chars(tmp, tmp + sizeof(tmp) - 1, v, std::chars_format::scientific, e_digits).ptr -
        tmp;
    tmp[n] = 0;
    char *e = (char *)memchr(tmp, 'e', (size_t)n);
    if (e != nullptr) *e = 'E';  // as %E writes it
    n = tidy_exp_text(tmp, n);
  }
  if (n < 0) n = 0;
  // A text that is too long is cut without an error, and the returned length is that of the cut
  // text.
  if (n > cap - 1) n = cap - 1;
  // The decimal character is put in last because tidy_exp_text looks for a plain point.
  for (slength i = 0; i < n; ++i) buf[i] = tmp[i] == '.' ? dec_char : tmp[i];
  buf[n] = 0;
  return n;
}

}  // namespace

// The general form counts significant digits and the exponent form counts digits after the point,
// so 8 and 7 both give a float eight significant digits. Widening to double is exact, so the cast
// back for the shortest form recovers the same float.
slength zql_float_to_char(sdint4 mode, char *buf, slength cap, char dec_char, float v) {
  return fnum_to_char(mode, buf, cap, dec_char, (double)v, FLT_MAX, 8, 7, true);
}

slength zql_double_to_char(sdint4 mode, char *buf, slength cap, char dec_char, double v) {
  return fnum_to_char(mode, buf, cap, dec_char, v, DBL_MAX, 15, 15, false);
}

// ---- binary ---------------------------------------------------------------------

sdint4 zql_binary_to_char(const udbyte *bytes, slength len, char *dst, slength cap,
                          sdint4 terminate, slength *written_out) {
  static const char kHex[] = "0123456789abcdef";
  if (written_out) *written_out = 0;
  // Tested before DSQL_NTS, so strlen never sees a null pointer; null counts as empty input.
  if (bytes == nullptr)
    len = 0;
  else if (len == DSQL_NTS)
    len = (slength)strlen((const char *)bytes);
  if (len < 0) len = 0;
  if (dst == nullptr) cap = 0;
  // Having no room at all is reported as truncation even for empty input.
  if (cap <= 0) return EC_ZQL_STR_TRUNC;
  slength room = terminate ? cap - 1 : cap;
  // Only whole bytes are written, never half a pair: cap 6 with a NUL leaves room for 5
  // characters, so two bytes become four digits. The count handed back leaves out the NUL.
  slength nb = room / 2 < len ? room / 2 : len;
  for (slength i = 0; i < nb; ++i) {
    dst[2 * i] = kHex[bytes[i] >> 4];
    dst[2 * i + 1] = kHex[bytes[i] & 0xF];
  }
  if (terminate) dst[2 * nb] = 0;
  if (written_out) *written_out = 2 * nb;
  return nb < len ? EC_ZQL_STR_TRUNC : EC_ZQL_SUCCESS;
}

namespace {
inline int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

sdint4 zql_char_to_binary(const char *hex, slength len, udbyte *dst, slength cap,
                          slength *written_out) {
  if (written_out) *written_out = 0;
  if (dst == nullptr || cap <= 0) return EC_ZQL_SUCCESS;
  if (hex == nullptr) return EC_ZQL_SUCCESS;
  if (len == DSQL_NTS) len = (slength)strlen(hex);
  if (len < 0) len = 0;
  slength i = 0;
  if (len >= 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) i = 2;
  // The whole text is checked first, including digits that will not fit, so a bad one leaves dst
  // unwritten.
  for (slength k = i; k < len; ++k)
    if (hexval(hex[k]) < 0) return EC_ZQL_INVALID_HEX;
  slength ndig = len - i;
  slength need = (ndig + 1) / 2;
  slength out = 0;
  // With an odd count the first digit stands alone as a low half-byte: 0xabc has 3 digits, needs 2
  // bytes and gives 0a bc. What remains is then even, so the loop below takes exact pairs.
  if ((ndig & 1) && out < cap) {
    dst[out++] = (udbyte)hexval(hex[i]);
    ++i;
  }
  while (i + 1 < len && out < cap) {
    dst[out++] = (udbyte)(hexval(hex[i]) << 4 | hexval(hex[i + 1]));
    i += 2;
  }
  if (written_out) *written_out = out;
  // Bytes that fit are kept on truncation: 0xabc into one byte stores 0a and reports it.
  return out < need ? EC_ZQL_STR_TRUNC : EC_ZQL_SUCCESS;
}

// ---- interval ---------------------------------------------------------------------

sdint4 zql_cinterval_to_char(const raza_interval_struct *iv, char *buf, slength cap) {
  if (iv == nullptr || buf == nullptr || cap < 1) return EC_ZQL_BUF_NOT_ENOUGH;
  sdint4 code = iv->interval_type;
  if (code < 1 || code > 13) return EC_ZQL_INVALID_INTERVAL;
  const raza_year_month_struct &ym = iv->intval.year_month;
  const raza_day_second_struct &ds = iv->intval.day_second;
  // Codes 1, 2 and 7 are written from year_month, so the fraction is checked only for the others.
  if (code > 2 && code != 7 && ds.fraction > 999999999u) return EC_ZQL_DATA_OUT_OF_RANGE;
  // The sign goes before the quote, as in interval -'3' day; only the value 1 is negative.
  const char *sg = iv->interval_sign == 1 ? "-" : "";
  // Nine fractional digits are cut to six without rounding: 123456789 becomes 123456, and 5000
  // becomes 5, which %06u prints as 000005.
  udint4 us = (code > 2 && code != 7) ? ds.fraction / 1000 : 0;
  char tmp[160];
  int n = 0;
  switch (code) {
    case 1:
      n = snprintf(tmp, sizeof tmp, "interval %s'%u' year", sg, ym.year);
      break;
    case 2:
      n = snprintf(tmp, sizeof tmp, "interval %s'%u' month", sg, ym.month);
      break;
    case 3:
      n = snprintf(tmp, sizeof tmp, "interval %s'%u' day", sg, ds.day);
      break;
    case 4:
      n = snprintf(tmp, sizeof tmp, "interval %s'%u' hour", sg, ds.hour);
      break;
    case 5:
      n = snprintf(tmp, sizeof tmp, "interval %s'%u' minute", sg, ds.minute);
      break;
    case 6:
      n = snprintf(tmp, sizeof tmp, "interval %s'%u.%06u' second", sg, ds.second, us);
      break;
    case 7:
      n = snprintf(tmp, sizeof tmp, "interval %s'%u-%u' year to month", sg, ym.year, ym.month);
      break;
    case 8:
      n = snprintf(tmp, sizeof tmp, "interval %s'%u %u' day to hour", sg, ds.day, ds.hour);
      break;
    case 9:
      n = snprintf(tmp, sizeof tmp, "interval %s'%u %u:%u' day to minute", sg, ds.day, ds.hour,
                   ds.minute);
      break;
    case 10:
      n = snprintf(tmp, sizeof tmp, "interval %s'%u %u:%u:%u.%06u' day to second", sg, ds.day,
                   ds.hour, ds.minute, ds.second, us);
      break;
    case 11:
      n = snprintf(tmp, sizeof tmp, "interval %s'%u:%u' hour to minute", sg, ds.hour, ds.minute);
      break;
    case 12:
      n = snprintf(tmp, sizeof tmp, "interval %s'%u:%u:%u.%06u' hour to second", sg, ds.hour,
                   ds.minute, ds.second, us);
      break;
    default:
      n = snprintf(tmp, sizeof tmp, "interval %s'%u:%u.%06u' minute to second", sg, ds.minute,
                   ds.second, us);
      break;
  }
  slength pos = 0;
  return put(buf, cap, &pos, tmp, n) ? EC_ZQL_SUCCESS : EC_ZQL_BUF_NOT_ENOUGH;
}

// ---- date and time ------------------------------------------------------------------

namespace {

// The date-time module's calendar, in the process-wide compatible mode: the
// values written here are the ones the rest of the library accepts.
bool valid_date(sdint4 y, sdint4 m, sdint4 d) {
  // The validator returns 0 for a date it accepts.
  return kxtime_date_validate(nullptr, y, m, d) == 0;
}

bool valid_time(sdint4 h, sdint4 mi, sdint4 s, udint4 ns) {
  return kxtime_time_validate(h, mi, s, (sdint4)ns) == 0;
}

sdint4 emit_dt(sdint4 kind, const zql_dt_fields &f, const zql_dt_fmt_ref *fmt, char *buf,
               slength cap) {
  if (buf == nullptr || cap < 1) return EC_ZQL_BUF_NOT_ENOUGH;
  // A caller's formatter replaces the fixed layouts entirely, and its result code is passed on
  // unchanged.
  if (fmt != nullptr && fmt->format != nullptr) return fmt->format(fmt->fmt, kind, &f, buf, cap);
  char tmp[64];
  int n;
  if (kind == 0)
    n = snprintf(tmp, sizeof tmp, "%04d-%02d-%02d", f.year, f.month, f.day);
  else if (kind == 1)
    n = snprintf(tmp, sizeof tmp, "%02d:%02d:%02d", f.hour, f.minute, f.second);
  else
    n = snprintf(tmp, sizeof tmp, "%04d-%02d-%02d %02d:%02d:%02d.%06u", f.year, f.month, f.day,
                 f.hour, f.minute, f.second, f.fraction / 1000);
  slength pos = 0;
  return put(buf, cap, &pos, tmp, n) ? EC_ZQL_SUCCESS : EC_ZQL_BUF_NOT_ENOUGH;
}

}  // namespace

sdint4 zql_cdate_to_char(const raza_date_struct *s, const zql_dt_fmt_ref *fmt, char *buf,
                         slength cap) {
  // A null struct gives the same code as an impossible date.
  if (s == nullptr) return EC_ZQL_DATE_OVERFLOW;
  if (!valid_date(s->year, s->month, s->day)) return EC_ZQL_DATE_OVERFLOW;
  zql_dt_fields f = {s->year, s->month, s->day, 0, 0, 0, 0};
  return emit_dt(0, f, fmt, buf, cap);
}

sdint4 zql_ctime_to_char(const raza_time_struct *s, const zql_dt_fmt_ref *fmt, char *buf,
                         slength cap) {
  if (s == nullptr) return EC_ZQL_DATE_OVERFLOW;
  if (!valid_time(s->hour, s->minute, s->second, 0)) return EC_ZQL_DATE_OVERFLOW;
  // The date fields are only placeholders; zql_dfm_format, for one, puts 1900-01-01 in their place
  // for kind 1.
  zql_dt_fields f = {0, 0, 0, s->hour, s->minute, s->second, 0};
  return emit_dt(1, f, fmt, buf, cap);
}

sdint4 zql_ctimestamp_to_char(const raza_timestamp_struct *s, const zql_dt_fmt_ref *fmt, char *buf,
                              slength cap) {
  if (s == nullptr) return EC_ZQL_DATE_OVERFLOW;
  // Both halves must pass before anything is written, so a valid date with a bad time is refused
  // as a whole.
  if (!valid_date(s->year, s->month, s->day) ||
      !valid_time(s->hour, s->minute, s->second, s->fraction))
    return EC_ZQL_DATE_OVERFLOW;
  zql_dt_fields f = {s->year, s->month, s->day, s->hour, s->minute, s->second, s->fraction};
  return emit_dt(2, f, fmt, buf, cap);
}
