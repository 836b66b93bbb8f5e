// Cancelling what a statement does. When another thread (or an
// asynchronous request) holds the statement's connection in an exchange,
// a second session logs in to the same server with the same credentials
// and asks it to stop the first session's current operation; otherwise
// only the statement's cursor state is closed. See docs/statements.md,
// "Cancellation".
#pragma once

#include "base/kx_base.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

// The text the second session runs: the procedure call naming the session
// id, formatted here from the number alone. Returns the length written
// (cap is at least ZQL_CANCEL_SQL_CAP).
#define ZQL_CANCEL_SQL_CAP 64
sdint4 zql_cancel_sql(sdint8 sess_id, char *out, size_t cap);

// 0, -1 (the second session's failure, copied onto the statement), -2.
// Runs without waiting for the connection's exchange; it clears the
// statement's diagnostics only when no exchange runs (another thread's
// records are not wiped while it writes them).
sdint4 zql_cancel_inner(dhstmt *stmt);
// The cancellation over a second session: 0 or the failing step's code.
sdint4 zql_cancel_svr_op(dhstmt *stmt);

ZQL_C_END
