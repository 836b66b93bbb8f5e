// Around a statement's results: the rows a statement affected (or the rows
// of its query), the move to the next result set or to the next row of
// streamed output parameters, and the rowid calls of a connection.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

struct dhstmt;
struct dhcon;

// Rows-affected value of a statement that has not executed.
#define ZQL_ROWS_NOT_EXECUTED (-99)

// Rows affected by the last execution for the statement types that change
// rows (2, 3, 4, 28, 43, 44, 69); the rows of a query with an open cursor
// (a forward-only cursor knows them only once its last rows are held: -1
// before); -1 otherwise. 0, or the failure of the row-count fetch.
sdint4 zql_get_rows_affect(struct dhstmt *stmt, sdint8 *rows);
// The exported call's inner form: the asynchronous check, -70026 before an
// execution, a null output answers 0.
sdint4 zql_row_count_inner(struct dhstmt *stmt, sdint8 *rows);

// The next result set of stmt, or the next row of streamed output
// parameters. option: ZQL_MORE_RESULT_BY_APP (the exported call) or
// ZQL_MORE_RESULT_BY_SELF (the execute and output-parameter replies). 0 or
// 1 with the next result open, 2 while an asynchronous request is out, 100
// when no result follows (the cursor closed), 101 when output-parameter
// data of the next row can be read, -1 after a record, -2 for a handle
// that is not a usable statement.
sdint4 zql_more_results_low(struct dhstmt *stmt, sdint4 option);

// The 12-byte rowid of (epno, partno, rowno), each big-endian; -1 for epno
// or partno is 0. -70084 for a part out of range or a missing output.
sdint4 zql_build_rowid_inner(struct dhcon *con, sdint4 epno, sdint8 partno, udint8 rowno,
                             sdbyte *buf, udint4 buf_len, udint4 *out_len);
// The 18-character text of a 12-byte rowid (the zero and the undefined
// rowid: the empty text), with a NUL; without a buffer only its length.
sdint4 zql_rowid_to_char_inner(struct dhcon *con, const sdbyte *rowid, udint4 rowid_len,
                               sdbyte *buf, udint4 buf_len, udint4 *out_len);
// The 12 bytes of an 18-character rowid text.
sdint4 zql_char_to_rowid_inner(struct dhcon *con, const sdbyte *text, udint4 text_len, sdbyte *buf,
                               udint4 buf_len, udint4 *out_len);

ZQL_C_END
