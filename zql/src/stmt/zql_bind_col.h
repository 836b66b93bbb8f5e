// Column binding: the application's buffers for result columns, kept in
// the statement's current ARD (its own or an explicit descriptor), which
// fetch fills. See docs/descriptors.md, "Column binding".
#pragma once

#include "base/kx_base.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

// The highest column number a binding takes.
#define BIND_COL_MAX 2048

// Binds column col (0: the bookmark column, RAZA_C_BINARY only) to value
// of buf_len bytes with ind as indicator and octet length, and ind2 as the
// second length. A null value unbinds the column. 0; -2; -1 with -70026,
// -70033 (col above 2048), -70047 (negative buf_len), -70004 (the bookmark
// column bound as another C type) or the ARD's growth failure.
sdint4 zql_bind_col_inner(dhstmt *stmt, udint2 col, sdint2 c_type, dpointer value, slength buf_len,
                          slength *ind, slength *ind2);
// Drops every binding of the current ARD (its count becomes 0). 0, -2, or
// -1 with -70026.
sdint4 zql_unbind_columns_inner(dhstmt *stmt);

ZQL_C_END
