// Default text forms of date-time values, written without a format model.
#include <string.h>

#include "base/kx_base.h"
#include "calc/calc_var.h"
#include "calc/kxtime.h"
#include "calc/kxtime_inl.h"

namespace {

// A bounded writer; everything past the capacity (terminator kept) is cut,
// which only a corrupt value can reach.
struct kx_text_out {
  char *p;
  // Points at the last byte of the buffer, kept free for the terminator; p never passes it.
  char *end;

  void put(char c) {
    if (p < end) *p++ = c;
  }

  // printf's "%0<width>d": the sign counts in the width.
  void put_int(sdint8 v, int width) {
    // 64-bit values have at most 20 decimal digits, so 24 bytes are enough.
    char tmp[24];
    int n = 0;
    bool neg = v < 0;
    // Adding 1 before negating avoids overflow on the smallest 64-bit value.
    udint8 u = neg ? (udint8)(-(v + 1)) + 1 : (udint8)v;
    do {
      tmp[n++] = (char)('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (neg) {
      put('-');
      width--;
    }
    // Only pads: a number longer than width is written in full. -5 with width 4 comes out as -005.
    for (int i = n; i < width; i++) put('0');
    while (n > 0) put(tmp[--n]);
  }
};

// Scale -1 writes the shortest exact fraction and nothing at all for zero; other scales write a
// fixed number of digits.
void kxtime_put_fraction(kx_text_out &o, udint4 ns, sdint4 scale, char dec_char) {
  if (scale == -1) {
    if (ns == 0) return;
    char digits[16];
    int n = 0;
    udint8 u = ns;
    // Producing at least nine digits keeps the leading zeros: 5000000 ns gives .005 once the
    // trailing zeros are dropped.
    for (int i = 0; i < 9 || u != 0; i++) {
      digits[n++] = (char)('0' + u % 10);
      u /= 10;
      if (n == (int)sizeof(digits)) break;
    }
    int first = 0;  // trailing zeros of the fraction sit at the low end
    while (first < n - 1 && digits[first] == '0') first++;
    o.put(dec_char);
    for (int i = n - 1; i >= first; i--) o.put(digits[i]);
    return;
  }
  sdint4 d = scale & KXTIME_SCALE_PREC_MASK;
  if (d == 0) return;
  if (d > 9) d = 9;
  static const udint4 pow10[10] = {1,      10,      100,      1000,      10000,
                                   100000, 1000000, 10000000, 100000000, 1000000000};
  o.put(dec_char);
  // Cuts instead of rounding: 123999999 with d = 3 gives .123, so no carry into the seconds can
  // arise.
  o.put_int(ns / pow10[9 - d], d);
}

void kxtime_put_zone(kx_text_out &o, sdint2 tz) {
  sdint4 z = tz;
  o.put(' ');
  // The sign is written apart from the hours, because an offset of -30 has zero hours and would
  // lose it: the text is -00:30.
  o.put(z >= 0 ? '+' : '-');
  if (z < 0) z = -z;
  o.put_int(z / 60, 2);
  o.put(':');
  o.put_int(z % 60, 2);
}

}  // namespace

// The type decides which parts appear. An unknown type returns 0 and leaves buf untouched, without
// even a terminator. Otherwise buf must hold KXTIME_CHAR_BUF_LEN bytes.
sdint4 kxtime_to_char_low(void *env, kxtime v, sdint4 type, sdint4 scale, sdint4 adjust,
                          char dec_char, char *buf) {
  bool has_date, has_time, has_zone;
  switch (type) {
    case DT_TYPE_DATE:
      has_date = true;
      has_time = false;
      has_zone = false;
      break;
    case DT_TYPE_TIME:
      has_date = false;
      has_time = true;
      has_zone = false;
      break;
    case DT_TYPE_TIME_TZ:
      has_date = false;
      has_time = true;
      has_zone = true;
      break;
    case DT_TYPE_DATETIME:
    case DT_TYPE_DATETIME2:
      has_date = true;
      has_time = true;
      has_zone = false;
      break;
    case DT_TYPE_DATETIME_TZ:
    case DT_TYPE_DATETIME2_TZ:
      has_date = true;
      has_time = true;
      has_zone = true;
      break;
    default:
      return 0;
  }
  sdint4 mode = calc_var_get_compatible_mode(env);
  kx_text_out o{buf, buf + KXTIME_CHAR_BUF_LEN - 1};
  if (has_date) {
    sdint4 day = v.day;
    // Adjusts a local copy, so only the printed day can change.
    if (adjust == 1) kxtime_glgl_adjust_low(mode, v.year, v.month, &day);
    // Only MySQL mode pads the year: year 99 is 0099 there and 99 elsewhere.
    o.put_int(v.year, mode == CALC_COMPAT_MYSQL ? 4 : 0);
    o.put('-');
    o.put_int(v.month, 2);
    o.put('-');
    o.put_int(day, 2);
    if (has_time) o.put(' ');
  }
  if (has_time) {
    o.put_int(v.hour, 2);
    o.put(':');
    o.put_int(v.minute, 2);
    o.put(':');
    o.put_int(v.second, 2);
    kxtime_put_fraction(o, kxtime_frac_low(v), scale, dec_char);
  }
  if (has_zone) kxtime_put_zone(o, v.tz);
  *o.p = '\0';
  return 0;
}

sdint4 kxtime_to_char(void *env, kxtime v, sdint4 type, sdint4 scale, char *buf) {
  return kxtime_to_char_low(env, v, type, scale, 1, '.', buf);
}

sdint4 kxtime_to_char_without_adjust(void *env, kxtime v, sdint4 type, sdint4 scale, char *buf) {
  return kxtime_to_char_low(env, v, type, scale, 0, '.', buf);
}

sdint4 kxtime_to_char_with_nls(void *env, kxtime v, sdint4 type, sdint4 scale, char dec_char,
                               char *buf) {
  return kxtime_to_char_low(env, v, type, scale, 1, dec_char, buf);
}

// Wraps the default text in a quoted literal. buf needs 12 bytes more than the text: ten for the
// head, one for the closing quote and one for the terminator. Success is 1 here, not 0.
sdint4 datetime_to_char(void *env, kxtime v, char *buf) {
  static const char head[] = "DATETIME '";
  char text[KXTIME_CHAR_BUF_LEN];
  kxtime_to_char(env, v, DT_TYPE_DATETIME, -1, text);
  size_t n = strlen(text);
  memcpy(buf, head, sizeof(head) - 1);
  memcpy(buf + sizeof(head) - 1, text, n);
  buf[sizeof(head) - 1 + n] = '\'';
  buf[sizeof(head) + n] = '\0';
  return 1;
}
