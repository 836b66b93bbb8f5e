// The process code page and language, taken from the LANG locale.
#pragma once

#include "base/kx_base.h"
#include "base/kx_cp_id.h"

ZQL_C_BEGIN

// Language ids of the message texts.
#define KX_LANG_CN 0  // simplified Chinese
#define KX_LANG_EN 1
#define KX_LANG_TW 2  // traditional Chinese

// Code page and language of the process; GBK is reported as GB18030 (its
// superset, which the conversion tables serve). Returns 0.
ZQL_EXPORT sdint4 mout_get_os_code(sdint4 *code_page_out, sdint4 *language_out);
// The same, GBK reported as GBK.
ZQL_EXPORT sdint4 mout_get_os_code_ex(sdint4 *code_page_out, sdint4 *language_out);

// The same for a given locale name (null: unset).
void mout_parse_locale(const char *locale, sdint4 *code_page_out, sdint4 *language_out);

ZQL_C_END
