// Text forms of the C numeric, floating-point, binary, interval and
// date-time values of the call interface. Every writer takes the capacity of
// its output; the results are the interface's codes (70000, 70004, -70xxx).
#pragma once

#include "base/kx_base.h"
#include "zql/src/types/zql_types_int.h"

ZQL_C_BEGIN

// Decimal text of a NUMERIC structure: '-' when the sign byte is 0, the
// digits without leading zeros ("0" before the point when there are none),
// '.' and exactly scale digits; a negative scale appends zeros. Precision 0
// is taken as 38 and written back. -70006 precision above 38, -70007 scale
// above precision, -70018 when the text and its NUL do not fit cap.
#define ZQL_NUMERIC_TEXT_MAX 512
ZQL_EXPORT sdint4 zql_numeric_to_string(raza_numeric_struct *num, char *buf, slength cap);

// Reads decimal text (len bytes, -3 NUL-terminated) into a NUMERIC whose
// precision and scale the caller preset (precision 0 becomes 53). -70000
// for text that does not read or has more digits than the precision, or for
// a negative scale; -70012 when the value does not fit the 16 magnitude
// bytes; else 70000.
ZQL_EXPORT sdint4 zql_string_to_numeric(const char *text, sdint2 len, raza_numeric_struct *num);

// Float text modes: 0 the %g form, 1 the %E form without trailing zeros,
// 2 the shortest round-trip form (1.5E+00). Returns the length written (NUL not counted, at most
// cap - 1).
#define ZQL_FNUM_MODE_G 0
#define ZQL_FNUM_MODE_E 1
#define ZQL_FNUM_MODE_SHORTEST 2
ZQL_EXPORT slength zql_float_to_char(sdint4 mode, char *buf, slength cap, char dec_char, float v);
ZQL_EXPORT slength zql_double_to_char(sdint4 mode, char *buf, slength cap, char dec_char, double v);

// Lower-case hex of len bytes (-3: up to a NUL byte) into cap bytes (cap - 1
// with terminate, then a NUL). 70004 when bytes were left or cap is 0.
ZQL_EXPORT sdint4 zql_binary_to_char(const udbyte *bytes, slength len, char *dst, slength cap,
                                     sdint4 terminate, slength *written_out);
// Hex text (len bytes, -3 NUL-terminated; an optional 0x prefix; an odd
// count makes the first byte of one digit) into cap bytes. 70000 with
// nothing written for cap 0; -70097 for a non-hex character; 70004 when
// cap is below the bytes needed (what fits is written).
ZQL_EXPORT sdint4 zql_char_to_binary(const char *hex, slength len, udbyte *dst, slength cap,
                                     slength *written_out);

// SQL literal of a C interval ("interval '3' year", "interval -'1 02:03' day
// to minute"); seconds carry six digits of microseconds. -70010 for a code
// outside 1..13, -70012 for a fraction above 999,999,999, -70018 when the
// literal does not fit cap.
ZQL_EXPORT sdint4 zql_cinterval_to_char(const raza_interval_struct *iv, char *buf, slength cap);

// A compiled date-time format supplied by the date-time layer: it formats
// the fields itself. kind 0 DATE, 1 TIME, 2 TIMESTAMP.
typedef struct zql_dt_fields {
  sdint4 year, month, day, hour, minute, second;
  udint4 fraction;  // nanoseconds
} zql_dt_fields;
typedef sdint4 (*zql_dt_format_fn)(const void *fmt, sdint4 kind, const zql_dt_fields *f, char *buf,
                                   slength cap);
typedef struct zql_dt_fmt_ref {
  const void *fmt;
  zql_dt_format_fn format;
} zql_dt_fmt_ref;

// Validate by the date-time module's rule (kxtime_date_validate in the
// process-wide compatible mode: year -4712..9999, month 1..12, a day of the
// month; kxtime_time_validate: hour 0..23, minute and second 0..59, fraction
// up to 999,999,999; else -70016), then
// format with fmt when given, else "YYYY-MM-DD", "HH:MI:SS" and
// "YYYY-MM-DD HH:MI:SS.ffffff". -70018 when the text does not fit cap.
ZQL_EXPORT sdint4 zql_cdate_to_char(const raza_date_struct *s, const zql_dt_fmt_ref *fmt, char *buf,
                                    slength cap);
ZQL_EXPORT sdint4 zql_ctime_to_char(const raza_time_struct *s, const zql_dt_fmt_ref *fmt, char *buf,
                                    slength cap);
ZQL_EXPORT sdint4 zql_ctimestamp_to_char(const raza_timestamp_struct *s, const zql_dt_fmt_ref *fmt,
                                         char *buf, slength cap);

ZQL_C_END
