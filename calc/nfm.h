// Number format models: the format text of TO_CHAR and TO_NUMBER
// ('9,999.99', '0XXX', '9.99EEEE', 'RN') compiled into one record, the NLS
// parameter string that may come with it, a decimal written by a compiled
// format and text read back by one.
//
// A compiled format lives in the caller's record (no heap): the element
// lists are short fixed arrays, bounded by the 75 bytes a format may have.
// Formats over 75 bytes are refused (-6129) by every entry, NLS texts over
// 128 bytes by every entry (-4038). The number-to-text entries write at
// most NFM_OUT_MAX bytes with the NUL; the caller's buffer holds that many.
#pragma once

#include "base/kx_base.h"
#include "calc/xdec.h"

ZQL_C_BEGIN

#define NFM_RC_INVALID_NUMBER (-6128)
#define NFM_RC_INVALID_FORMAT (-6129)
#define NFM_RC_INVALID_NLS (-4038)

#define NFM_FMT_MAX 75     // format bytes
#define NFM_NLS_MAX 128    // NLS parameter text bytes
#define NFM_TEXT_MAX 1014  // TO_NUMBER text bytes
#define NFM_OUT_MAX 1100   // TO_CHAR output with its NUL

// Element flags.
#define NFM_0 0x1u
#define NFM_9 0x2u
#define NFM_X 0x4u
#define NFM_V 0x8u
#define NFM_COMMA 0x10u
#define NFM_DOT 0x20u
#define NFM_G 0x40u
#define NFM_D 0x80u
#define NFM_FM 0x100u
#define NFM_DOLLAR 0x200u
#define NFM_B 0x400u
#define NFM_S 0x800u
#define NFM_TM9 0x1000u
#define NFM_TME 0x2000u
#define NFM_EEEE 0x4000u
#define NFM_MI 0x8000u
#define NFM_PR 0x10000u
#define NFM_RN 0x20000u
#define NFM_RN_LOWER 0x40000u
#define NFM_C 0x80000u
#define NFM_L 0x100000u

// Position classes.
#define NFM_CLASS_PREFIX 1
#define NFM_CLASS_BODY 2
#define NFM_CLASS_POSTFIX 4
#define NFM_CLASS_BOTH 5

// Body kinds.
#define NFM_BODY_UNSET (-1)
#define NFM_BODY_DIGITS 1
#define NFM_BODY_TM 2
#define NFM_BODY_V 3
#define NFM_BODY_X 4
#define NFM_BODY_RN 5
#define NFM_BODY_RN_LOWER 6

// The compiled format. Integer elements are '0', '9' and ',' (a separator,
// "," or "G"), in format order; fraction elements '0' and '9'.
typedef struct num_to_char_fmt {
  udint4 prefix;   // prefix elements seen; "$" and "B" always land here
  udint4 postfix;  // postfix elements but "$" and "B"
  sdint4 body_kind;
  sdint4 n_int;
  char int_elems[NFM_FMT_MAX + 1];
  sdint4 n_frac;  // 0: no fraction group
  char frac_elems[NFM_FMT_MAX + 1];
  sdint4 x_zeros;  // "0" elements before the first X
  sdint4 x_count;
  udbyte x_upper;      // every X written "X"
  sdint4 sep_kind;     // 0 none, 1 ",", 2 "G"
  sdint4 dec_kind;     // 0 none, 1 ".", 2 "D"
  char group_char;     // "," unless NLS says otherwise
  char dec_char;       // "." unless NLS says otherwise
  char local_cur[11];  // NUL-terminated
  char iso_cur[4];     // NUL-terminated
} num_to_char_fmt;

// The element a text names: its flag and class, 0 and 0 for none.
ZQL_EXPORT void fun_get_fmt_element_flag(const char *text, udint4 *flag, sdint4 *cls);
// ISO code of a territory (case-insensitive), or null.
ZQL_EXPORT const char *ndec_get_currency(const char *territory);

// A fresh record: body unset, "," and ".", the process's local currency,
// ISO code CNY.
ZQL_EXPORT void num_to_char_fmt_create(num_to_char_fmt *fmt);
// Applies an NLS parameter string (NLS_NUMERIC_CHARACTERS, NLS_ISO_CURRENCY,
// NLS_CURRENCY) to a record; to_char 1 for TO_CHAR (lenient character
// checks), 0 for TO_NUMBER. 0 or -4038.
ZQL_EXPORT sdint4 num_to_char_nls_str_parse(const char *text, sdint4 len, num_to_char_fmt *fmt,
                                            sdint4 to_char);
// The NLS parameter string of TO_CHAR of a date-time: NLS_DATE_LANGUAGE
// (AMERICAN or ENGLISH: *lang 1; SIMPLIFIED CHINESE: 0) and
// NLS_NUMERIC_CHARACTERS (its first character into *dchar); a setting may
// repeat, the last wins. 0 or -4038; what a setting does not name is left.
ZQL_EXPORT sdint4 to_char_nls_parse(const char *text, sdint4 len, sdint4 to_char, sdint4 *lang,
                                    char *dchar);
// Compiles a format into a fresh record. nls: decimal then group
// character, ignored when nls is null or nls[0] is NUL. 0 or -6129, pushed
// on the session's error stack.
ZQL_EXPORT sdint4 xdec_to_char_fmt_parse(void *session, const char *fmt_text, sdint4 len,
                                         const char *nls, num_to_char_fmt *fmt);
// Compiles into a record the caller prepared (NLS applied).
ZQL_EXPORT sdint4 num_to_char_fmt_str_parse(void *session, const char *fmt_text, sdint4 len,
                                            num_to_char_fmt *fmt);

// TO_CHAR: x written by the format into out (NFM_OUT_MAX bytes),
// NUL-terminated; *out_len its length when out_len is not null.
ZQL_EXPORT sdint4 xdec_to_char_with_fmt(void *session, const xdec *x, char *out,
                                        const char *fmt_text, sdint4 fmt_len, const char *nls,
                                        sdint4 *out_len);
ZQL_EXPORT sdint4 xdec_to_char_with_nls(void *session, const xdec *x, char *out,
                                        const char *fmt_text, sdint4 fmt_len, const char *nls_text,
                                        sdint4 nls_len, const char *nls, sdint4 *out_len);
// With a format compiled before (the same record serves many values).
ZQL_EXPORT sdint4 xdec_to_char_with_fmt_low(void *session, const xdec *x, char *out,
                                            const num_to_char_fmt *fmt, sdint4 *out_len);

// TO_NUMBER: text read by the format into *out. 0, -6128, -6129 or -4038.
ZQL_EXPORT sdint4 char_to_dec_with_fmt_nls(void *session, const char *text, sdint4 text_len,
                                           const char *fmt_text, sdint4 fmt_len,
                                           const char *nls_text, sdint4 nls_len, const char *nls,
                                           xdec *out);
ZQL_EXPORT sdint4 char_to_dec_with_fmt(void *session, const char *text, sdint4 text_len,
                                       const char *fmt_text, sdint4 fmt_len, xdec *out,
                                       const char *nls);
// With a format compiled before.
ZQL_EXPORT sdint4 char_to_dec_with_fmt_low(void *session, const char *text, sdint4 text_len,
                                           const num_to_char_fmt *fmt, char group_char, xdec *out);

ZQL_C_END
