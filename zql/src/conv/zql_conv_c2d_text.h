// Internal: what the application-value cells share about text: reading
// application text as a number (UTF-16 converted first), the text of a
// NUMERIC structure, and the length rules of character columns.
#pragma once

#include "zql/src/conv/zql_conv.h"

ZQL_C_BEGIN

// The longest application text read as a number, in the local code page.
#define ZQL_C2D_TEXT_MAX 1024

// The text of an application value read as a number: src itself, or for
// UTF-16 text (local code 12) its conversion into buf (ZQL_C2D_TEXT_MAX + 1
// bytes). chars: the characters converted (src_len without conversion).
// -70011 for a text longer than ZQL_C2D_TEXT_MAX bytes or one that does not
// convert; else 0.
sdint4 zql_c2d_prepare_text(const void *src, slength src_len, const zone_info *ctx, char *buf,
                            const char **text, sdint4 *n, slength *chars);
// The decimal text of the NUMERIC structure at src (zql_numeric_to_string);
// a precision of 0 is written back as 38.
sdint4 zql_c2d_numeric_text(void *src, char *buf, slength cap);

// A value of len bytes is too long for a character column of length L
// (0: no length known, then 32,768 bytes and more are too long).
ZQL_EXPORT sdint4 zql_should_validate_chr_val(slength len, slength L);
// Every byte of buf from L (32,767 when L is 0) up to len is a blank; true
// at once when len is not above that.
ZQL_EXPORT sdint4 zql_str_excess_chr_is_space(const char *buf, slength len, slength L);
// Copies len bytes of text into dst with its NUL, rewriting the escape
// forms {d '...'}, {t '...'} and {ts '...'} into date '...', time '...' and
// timestamp '...'. dst holds len + 6 bytes; out_len gets the length.
ZQL_EXPORT void zql_str_copy_escape(const char *src, slength len, char *dst, slength *out_len);

ZQL_C_END
