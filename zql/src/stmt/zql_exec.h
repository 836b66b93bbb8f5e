// Prepare and execute: the road of a statement from zql_prepare,
// zql_prepare2, zql_exec and zql_exec_direct to the server and back, in a
// fixed order of steps (checks, asynchronous resume, rewrites, result-set
// cache, prepare or prepare-and-execute, server choice, send, reply,
// retry); the re-prepares (on demand, before a parameter description,
// before an execution whose bindings call for it, before a replay on
// another server) and the parameter description. Requests are built by
// zql_exec_req.h, replies parsed by the reply layer, sent by zql_msg.
// See docs/statements.md, "Prepare and execute".
#pragma once

#include "base/kx_base.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

// Codes of the calls (stmt->exec.async_fcode when they run asynchronously).
// The prepare runs synchronously only.
#define ZQL_FCODE_PREPARE 0

// The direct execution of the statement's text with its literals as
// parameters (outside column encryption): the execution's result, -1, or
// -2 when there was nothing to rewrite. The rewrite itself records
// nothing; the caller then sends the text unchanged.
sdint4 zql_exec_c2p_opt(dhstmt *stmt);

// ---- the road ----------------------------------------------------------------------

// opt_allowed: zql_prepare (the client may count the markers itself under
// PREPARE_OPTIMIZE); zql_prepare2 passes 0. 0, 1, -1, -2.
sdint4 zql_prepare_inner(dhstmt *stmt, const char *sql, sdint4 opt_allowed);
// An execution of the prepared (or only parsed) statement; bulk is the row
// offset the execute builder starts at (0 but for the bulk operations).
// 0, 1, 2 (asynchronous, not answered yet), 99, 100, 101, -1, -2.
sdint4 zql_exec_low(dhstmt *stmt, udint8 bulk, sdint4 fcode);
sdint4 zql_exec_inner(dhstmt *stmt);
// server -1: the exchange chooses and the result-set cache may answer; 0:
// pinned to the primary, no cache. internal marks the interface's own
// statements.
sdint4 zql_exec_direct_inner(dhstmt *stmt, const char *sql, sdint4 internal, sdint4 server,
                             sdint4 fcode);
// The statement's server statement on server 0 or 1, allocated when it
// has none (with its default cursor name). 0, or -1 after a record.
sdint4 zql_stmt_svr_alloc(dhstmt *stmt, sdint4 server);
// Frees the statement's server statement on server 0 or 1, or with -1 on
// the primary and, with read/write separation on, on the standby too; a
// server without one is skipped, a freed one forgets its id. 0, or -1
// after a record on the statement (the ids not freed stay).
sdint4 zql_free_svr_stmt(dhstmt *stmt, sdint4 server);
// Prepares the statement's current text before an execution; a server
// other than -1 pins the prepare there. The parser's result, or -1.
sdint4 zql_prepare_for_exec(dhstmt *stmt, sdint4 server);
// The prepared-state check and the server of an execution: 0 with
// *server_out, or -1 (-70026 for a statement never prepared).
sdint4 stmt_prepare_if_necessary(dhstmt *stmt, sdint4 *server_out);

// ---- re-prepares -------------------------------------------------------------------

// Prepares the current text on the server again. -2, the build's code, -1
// after a record, or the prepare parser's result.
sdint4 zql_reprepare(dhstmt *stmt);
// Before a parameter description: -1 (-70026) never prepared; only parsed:
// re-prepared (-1 on failure); 0.
sdint4 zql_check_reprepare(dhstmt *stmt);
// Before an execution of a statement not prepared on a server: prepares
// it when its bindings need the server's description. 0 or the re-prepare's
// result.
sdint4 zql_check_whether_to_reprepare(dhstmt *stmt);
// Before the exchange sends an execute request again on another server:
// prepares the buffer's statement there. 70000 when nothing was needed or
// the prepare succeeded, a negative exchange code, or the statement's last
// execution code when the server refused the prepare.
sdint4 zql_msg_reprepare_if_necessary(msgbuf *buf);
// The exchange's rebuild after a switch: every statement of the
// connection that had a server statement gets a new one on the new server
// and, when it was prepared, its text prepared there again; it is usable
// again. 0, or -1 with the first failure recorded on the connection.
sdint4 zql_rebuild_stmts(dhcon *con);

// ---- parameter description ---------------------------------------------------------

sdint4 zql_desc_param_inner(dhstmt *stmt, udint2 n, sdint2 *sql_type, ulength *size, sdint2 *digits,
                            sdint2 *nullable);

// Finishes, sends and answers an execution that data at execution suspended
// once its message is complete (res: the row builder's result): the result
// zql_exec_low would give. The caller keeps the buffer.
sdint4 zql_exec_resume_final(dhstmt *stmt, msgbuf *buf, sdint4 res);

ZQL_C_END
