// The client's message tables, one text a language (0 simplified Chinese,
// 1 English, 2 traditional Chinese), and the helpers that pick from them.
#pragma once

#include "base/kx_base.h"
#include "zql/src/core/zql_codes.h"

ZQL_C_BEGIN

struct dhcon;

typedef struct zql_msg_info {
  sdint4 code;
  const char *text[3];  // UTF-8
} zql_msg_info;

// Rows of the tables: one a code, in the order of the code lists.
#define ZQL_ERR_INFO_N (ZQL_ERR_FIRST - ZQL_ERR_LAST + 1)     // 119
#define ZQL_WARN_INFO_N (ZQL_WARN_LAST - ZQL_WARN_FIRST + 1)  // 17
#define SVR_WARN_INFO_N (SVR_WARN_LAST - SVR_WARN_FIRST + 1)  // 29

extern const zql_msg_info zql_err_info[ZQL_ERR_INFO_N];
extern const zql_msg_info zql_warn_info[ZQL_WARN_INFO_N];
extern const zql_msg_info svr_warn_info[SVR_WARN_INFO_N];

// The UTF-8 text of a code in a language (an unknown language reads as
// English); null when no table holds the code.
const char *zql_msg_text(sdint4 code, sdint4 lang);

// Picks the text for the connection's language (arguments zh, zh-TW, en)
// and writes it in the connection's code page into out (cap bytes with the
// NUL; a longer text is cut at a whole character). Returns the bytes
// written, or a negative client code.
ZQL_EXPORT sdint4 zql_error_msg_build(struct dhcon *con, const char *text_zh,
                                      const char *text_zh_tw, const char *text_en, char *out,
                                      sdint4 cap);

// Row 1..9 of the server mode/state table (suspend: primary 1, standby 2,
// normal 3; mount 4, 5, 6; open 7, 8, 9), 0 for any other state or mode.
// Modes: 0 normal, 1 primary, 2 standby; states: 3 mount, 4 open, 5 suspend.
ZQL_EXPORT sdint4 zql_svr_stat_mode_chk(sdint4 state, sdint4 mode);

// Diagnostic function code of a server statement kind 128..271; 0 outside.
ZQL_EXPORT udint2 zql_sqlret2fcode(udint2 kind);

ZQL_C_END
