// The statement's side of an execute reply: the parse of net/zql_resp_exec.h
// and the requests it asks for (a cursor statement's re-execution, the replay
// of a session setting on the other server of a read/write pair), then the
// routing decision.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

struct dhstmt;
struct msgbuf;

// Parses the execute reply in buf with zql_resp_exec_parse and hands on
// what it carried, in its order: the end of a transaction to the
// after-commit handling, the output values, the rest of the reply, the
// result set to the statement's cursor, its cache block to the
// result-set cache. A cursor statement it names is executed again
// (zql_exec_cursor_stmt), whose result stands for the part that asked for
// it. When the parse asks for it
// and the result is 0 or 1 (or the statement's last-execution
// code is -710), the statement's SQL is replayed on the other server of the
// read/write pair and that result is returned instead. Unless the function
// code is 19, 68 or 70 the routing decision runs with the reply's
// transaction state word. Returns 0, 1 (success with information), -1 after
// a record, or another code of a sub-step.
ZQL_EXPORT sdint4 zql_resp_exec(struct dhstmt *stmt, struct msgbuf *buf);

// Executes a cursor statement again at the current position of the cursor
// it names (stmt->prep.cursor_stmt), on server with the login generation of
// the original exchange, and parses the reply. The reply to it may not ask
// for another re-execution (-70101).
sdint4 zql_exec_cursor_stmt(struct dhstmt *stmt, sdint4 server, udint8 login_gen);
// Runs the statement's SQL on the other server of a read/write pair
// (server is the one that answered). A request that cannot be built, or a
// reply that refuses it, queues a synchronisation task instead (with the
// request, when it was built, for the exchange to send again) unless
// no_queue; 0 then. A failed exchange records its code: -1.
sdint4 zql_syn_rw_sql(struct dhstmt *stmt, sdint4 server, udint8 login_gen, sdint4 no_queue);
// A synchronisation task queued without its request: the prepare of sql
// built now and sent to server as the queued request would have been. 0,
// or -1 when it could not be built or the exchange failed.
sdint4 zql_replay_sync_sql(struct dhstmt *stmt, sdint4 server, udint8 login_gen, const char *sql);

ZQL_C_END
