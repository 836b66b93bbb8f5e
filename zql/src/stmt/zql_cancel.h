// Cancelling what a statement does. When another thread (or an
// asynchronous request) holds the statement's connection in an exchange,
// a second session logs in to the same server with the same credentials
// and asks it to stop the first session's current operation; otherwise
// only the statement's cursor state is closed, by the thread of the call
// running on it if there is one. See docs/statements.md, "Cancellation".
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
// Runs without waiting for the connection's exchange, and never touches the
// cursor, descriptors or buffers of a statement while a call runs on it:
// an exchange in flight is reached through a second session; a call
// between exchanges is asked to close the cursor itself as it returns
// (ZQL_CALL_CANCEL_REQ); only an idle statement, claimed so that no call
// begins meanwhile, has its diagnostics cleared and its cursor closed here.
sdint4 zql_cancel_inner(dhstmt *stmt);

// The calls in progress on a statement (stmt->in_call): the count of the
// exported calls running (nested ones too), the cancel request, and the
// claim of a cancel closing the idle statement (alone in the word).
#define ZQL_CALL_DEPTH_MASK 0x3FFFFFFFu
#define ZQL_CALL_CANCEL_REQ 0x40000000u
#define ZQL_CALL_CLAIMED 0x80000000u
// The call guard's marks around an exported call on the statement, on the
// calling thread. The beginning waits out a cancel's claim (a reset without
// any message); the end of the outermost call honours a cancel request once
// no asynchronous call is pending, closing the cursor as an idle cancel
// does.
void zql_stmt_call_begin(dhstmt *stmt);
void zql_stmt_call_end(dhstmt *stmt);
// The cancellation over a second session: 0 or the failing step's code.
sdint4 zql_cancel_svr_op(dhstmt *stmt);

ZQL_C_END
