// Text of CLOB values: whole characters of a code page, and a piece of a
// value in the server's code page converted into an application buffer.
#pragma once

#include "base/kx_base.h"
#include "zql/src/conv/zql_conv.h"

ZQL_C_BEGIN

// Bytes of the first at most max_chars whole characters of n bytes at p in
// code_page; *chars_out how many characters they are. An incomplete last
// character is left out.
udint4 zql_lob_chars_prefix(const udbyte *p, udint4 n, sdint4 code_page, udint8 max_chars,
                            udint8 *chars_out);

typedef struct lob_text_out {
  sdint4 rc;        // 0, 70004 when dst filled before the source ended, or negative
  udint4 used;      // source bytes converted
  slength written;  // bytes written, without the NUL
} lob_text_out;
// n bytes at p (whole characters of the server's code page) into dst (cap
// bytes) as C type NCHAR with the context's code page and terminator.
lob_text_out zql_lob_text_to_c(zone_info *ctx, const udbyte *p, udint4 n, void *dst, slength cap);

ZQL_C_END
