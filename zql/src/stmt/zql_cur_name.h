// Cursor names of a statement: the default one each server statement gets,
// the application's name set on the server(s) and read back. With
// read/write separation a statement has a name on each server; a name the
// other server refuses pins the statement to the primary. See
// docs/statements.md, "Cursor names".
#pragma once

#include "base/kx_base.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

// "KX7CUR<id>" with the statement's id on server 0 into the cursor name,
// on server 1 into the name on the other server.
void zql_create_default_cursorname(dhstmt *stmt, sdint4 server);

// len: bytes of name, or DSQL_NTS. 0, -1 (-70023 a null name, a length
// above 128 or negative other than DSQL_NTS; -70072 an empty name or the
// current one; a server's refusal), -2. A refused name leaves the old one.
sdint4 zql_set_cursor_name_inner(dhstmt *stmt, const char *name, sdint2 len);
// The name, cut to buf_len - 1 bytes and a NUL; *len_out (may be null) its
// whole length. 0, 1 (70004: cut, or buf_len 0), -1 (-70023 a null buffer
// or a negative length), -2.
sdint4 zql_get_cursor_name_inner(dhstmt *stmt, char *buf, sdint2 buf_len, sdint2 *len_out);

// Repeats on the other server the request in buf that the primary has
// just answered. *accepted 1, or 0 when the other server refused it (its
// error not kept in diag). 0, or -1 when the exchange failed (recorded).
sdint4 zql_rw_syn_simple_op(dhcon *con, diag_area *diag, msgbuf *buf, sdint4 *accepted);

ZQL_C_END
