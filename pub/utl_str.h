// Text utilities of the runtime. Counted texts need no terminator; every
// function that writes text takes the capacity of its output.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Bytes before the NUL; with wide set, the bytes before the first 2-byte NUL
// at an even offset (UTF-16). 0 for null.
ZQL_EXPORT udint4 kx_mb_len(const char *text, sdint4 wide);
// Writes the terminator after len bytes: one NUL, or two with wide set. The
// buffer must hold len + 1 (len + 2) bytes.
ZQL_EXPORT void kx_mb_set_end(char *text, udint4 len, sdint4 wide);

// ASCII a-z to upper case in place; returns text (null stays null).
ZQL_EXPORT char *kx_strupr(char *text);
ZQL_EXPORT sdint4 kxupper(sdint4 c);
// At most n bytes compared without regard to ASCII case, as strncasecmp;
// ctx is not read; 0 for n = 0; a null text sorts before any other.
ZQL_EXPORT sdint4 kx_strncmp_ncs(void *ctx, const char *a, const char *b, udint4 n);

// Copies src into dst of dst_size bytes doubling every ch (quote escaping).
// Returns the new length, or -6108 when the copy and its NUL do not fit
// (dst then holds ""). src null counts as "".
ZQL_EXPORT sdint4 dup_chr(const char *src, char *dst, udint4 dst_size, char ch);

// Decimal text of value, without terminator, in at most min(limit, 11)
// bytes of buf; 0 gives "0". 0 with the length in len_out, -6149 when the
// text does not fit (buf untouched).
ZQL_EXPORT sdint4 str_from_int(sdint4 value, udint4 limit, char *buf, udint4 *len_out);

// Space here is blank, tab, CR and LF.
// The first character of the counted text that is not space (text + len
// when there is none).
ZQL_EXPORT char *utl_trim_space_left(const char *text, udint4 len);
// Cuts the trailing space of [start, last] by writing a NUL after the last
// other character (at start when all is space); nothing is written when last
// is not space. Returns start.
ZQL_EXPORT char *utl_trim_space_right(char *start, char *last);
// Copies the first len bytes of text without leading and trailing space into
// out (NUL-terminated) and stores the length; 0, or -6108 when out_size is
// too small (out then holds "" and the length 0).
ZQL_EXPORT sdint4 utl_trunc_str_ex(const char *text, char *out, udint4 out_size, udint4 len,
                                   udint4 *out_len);

// 1 when the counted text holds no line feed, else 0.
ZQL_EXPORT sdint4 utl_check_line_break(const char *text, udint4 len);
ZQL_EXPORT udint4 utl_get_chr_count(const char *text, udint4 len, char byte);
// 1 for an ASCII letter, '_' or '$' followed by letters, digits, '_' or '$'.
ZQL_EXPORT sdint4 utl_is_valid_db_or_ins_name(const char *name);
// 1 for "" or an optional '+'/'-' followed by digits with at most one '.'
// and at least one digit; else 0 (null too).
ZQL_EXPORT sdint4 utl_str_is_digit_include_and_sign(const char *text);
// 1 when id is one of the first n entries of ids.
ZQL_EXPORT sdint4 utl_is_id_in(udint4 n, const udint2 *ids, udint2 id);

ZQL_C_END
