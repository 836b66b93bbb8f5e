// Internal: date-time values as text for the character cells.
#pragma once

#include "calc/kxtime.h"
#include "zql/src/conv/zql_conv.h"

ZQL_C_BEGIN

// A buffer of this size holds every text zql_ddatetime_to_char writes: the
// default forms and the longest text a format of 75 characters gives (25
// spelled Julian days of 78 bytes each), which the caller's buffer then
// takes whole or cut by the rules of the text cells.
#define ZQL_DDATETIME_TEXT_MAX 4096

// Writes a DATE, TIME, TIMESTAMP, TIME WITH TIME ZONE or TIMESTAMP WITH
// TIME ZONE value (t->type) as NUL-terminated text into buf (at least
// ZQL_DDATETIME_TEXT_MAX bytes): the default text form, with the fraction
// digits of the column's scale; a TIMESTAMP whose scale has bit 0x2000 is
// written as a DATE. When the context holds a compiled format for the
// type, the format writes the text. 70000, the formatter's code, or -70008
// for another type. The value is taken as it is: the cells check a value
// from the wire first (kxtime_value_is_valid) and refuse it with -70013.
ZQL_EXPORT sdint4 zql_ddatetime_to_char(char *buf, kxtime v, const zone_info *ctx, const dtype *t);

// zql_ddatetime_to_char that also gives the text's length in *len.
sdint4 zql_ddatetime_text(char *buf, kxtime v, const zone_info *ctx, const dtype *t, slength *len);

ZQL_C_END

#ifdef __cplusplus
#include <string.h>

#include "zql/src/types/zql_types_int.h"

inline constexpr char kZqlPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline char *zql_put2(char *p, unsigned v) {
  memcpy(p, kZqlPairs + 2 * v, 2);
  return p + 2;
}

// The default text of a DATE or a TIMESTAMP without zone whose fields all
// have their usual widths, written the way kxtime_to_char writes it: its
// length, or -1 when the value needs the general writer. From 1583 on no
// calendar mode changes the date, and a four-digit year is written alike
// in all of them. buf: at least ZQL_DDATETIME_TEXT_MAX bytes.
inline int zql_dt_text_plain(char *buf, const kxtime &v, sdint4 type, sdint4 scale) {
  const bool has_time = type == DT_DATETIME || type == DT_DATETIME2;
  if (!has_time && type != DT_DATE) return -1;
  if (v.year < 1583 || v.year > 9999 || v.month > 99 || v.day > 99) return -1;
  char *p = buf;
  const unsigned y = (unsigned)v.year;
  p = zql_put2(p, y / 100);
  p = zql_put2(p, y % 100);
  *p++ = '-';
  p = zql_put2(p, v.month);
  *p++ = '-';
  p = zql_put2(p, v.day);
  if (has_time) {
    if (scale == -1 || v.hour > 99 || v.minute > 99 || v.second > 99) return -1;
    const udint4 ns = (udint4)v.frac_lo[0] | ((udint4)v.frac_lo[1] << 8) |
                      ((udint4)v.frac_lo[2] << 16) | ((udint4)v.frac_hi << 24);
    if (ns > 999999999u) return -1;
    *p++ = ' ';
    p = zql_put2(p, v.hour);
    *p++ = ':';
    p = zql_put2(p, v.minute);
    *p++ = ':';
    p = zql_put2(p, v.second);
    sdint4 d = scale & KXTIME_SCALE_PREC_MASK;
    if (d > 9) d = 9;
    if (d > 0) {
      // All nine digits (within the buffer), then the first d kept: the
      // fraction cut to d digits.
      *p++ = '.';
      const udint4 r = ns % 100000000u;
      p[0] = (char)('0' + ns / 100000000u);
      zql_put2(p + 1, r / 1000000u);
      zql_put2(p + 3, r / 10000u % 100u);
      zql_put2(p + 5, r / 100u % 100u);
      zql_put2(p + 7, r % 100u);
      p += d;
    }
  }
  *p = '\0';
  return (int)(p - buf);
}
#endif
