// UTF-8 texts of the library (message tables, built messages) in a
// connection's code page.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// 0, the text cut at a whole character to cap - 1 bytes with a NUL, and the
// whole text's length in out_len; or a negative client code. Goes through
// the character-set module; dst may be null with cap 0 to learn the length.
sdint4 zql_utf8_to_local(const char *src, sdint4 len, sdint4 code_page, char *dst, sdint4 cap,
                         sdint4 *out_len);

ZQL_C_END
