// The process code page and language, taken from the LANG locale.
#pragma once

#include "pub/kx_base.h"

ZQL_C_BEGIN

// Language ids of the message texts.
#define KX_LANG_CN 0  // simplified Chinese
#define KX_LANG_EN 1
#define KX_LANG_TW 2  // traditional Chinese

// Code-page ids (pg_encoding).
#define PG_UTF8 1
#define PG_GBK 2
#define PG_BIG5 3
#define PG_ISO_8859_9 4
#define PG_EUC_JP 5
#define PG_EUC_KR 6
#define PG_KOI8R 7
#define PG_ISO_8859_1 8
#define PG_SQL_ASCII 9
#define PG_GB18030 10
#define PG_ISO_8859_11 11
#define PG_UTF16 12

// Code page and language of the process; GBK is reported as GB18030 (its
// superset, which the conversion tables serve). Returns 0.
ZQL_EXPORT sdint4 mout_get_os_code(sdint4 *code_page_out, sdint4 *language_out);
// The same, GBK reported as GBK.
ZQL_EXPORT sdint4 mout_get_os_code_ex(sdint4 *code_page_out, sdint4 *language_out);

// The same for a given locale name (null: unset).
void mout_parse_locale(const char *locale, sdint4 *code_page_out, sdint4 *language_out);

ZQL_C_END
