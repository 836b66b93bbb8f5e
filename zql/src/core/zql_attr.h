// Attributes of environments, connections and statements: what the exported
// wrappers need beyond the inner forms of zql_handles.h.
#pragma once

#include "base/kx_base.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

// How a connection attribute's value travels: a number in the pointer, a
// text, or a text never shown (key password, PIN).
#define ZQL_ATTR_NUM 0
#define ZQL_ATTR_TEXT 1
#define ZQL_ATTR_SECRET 2
sdint4 zql_con_attr_kind(sdint4 attr);

// The application's reader: zql_get_con_attr_inner without the secrets,
// which answer -70044 (the login reads them through the inner form).
sdint4 zql_get_con_attr_app(dhcon *con, sdint4 attr, dpointer val, sdint4 buf_len, sdint4 *len_out);

ZQL_C_END
