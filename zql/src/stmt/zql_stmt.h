// The statement handle and its states: the statement's own state record
// (stmt->st, stmt_state in zql_handles.h), the initial values of a new statement, the reset
// routines that move it between its states, the asynchronous-call check, the retry rule of a failed
// execution, and the release of its run-time state before it is freed or pooled. See
// docs/statements.md.
//
// This header is included by zql_handles.h, so it names the handle records
// only by declaration. Nothing here talks to a server.
#pragma once

#include "base/kx_base.h"
#include "zql/src/types/zql_stmt_types.h"  // the buffer sizes and the bulk record

ZQL_C_BEGIN

struct dhstmt;
struct dhcon;
struct dhdesc;
struct zql_cursor;
struct ipd_rec;

// Function codes of the calls that may run asynchronously (the pending
// code of stmt->exec.async_fcode).
#define ZQL_ASYNC_NONE 0
#define ZQL_ASYNC_EXEC 1
#define ZQL_ASYNC_EXEC_DIRECT 2
#define ZQL_ASYNC_MORE_RESULTS 3
#define ZQL_ASYNC_TABLES 4
#define ZQL_ASYNC_COLUMNS 5
#define ZQL_ASYNC_STATISTICS 6
#define ZQL_ASYNC_SPECIALCOLUMNS 7
#define ZQL_ASYNC_PRIMARYKEYS 8
#define ZQL_ASYNC_FOREIGNKEYS 9
#define ZQL_ASYNC_COLUMNPRIVILEGES 10
#define ZQL_ASYNC_PROCEDURES 11
#define ZQL_ASYNC_PROCEDURECOLUMNS 12
#define ZQL_ASYNC_TABLEPRIVILEGES 13
#define ZQL_ASYNC_SPECIALCOLUMNS2 15  // the second request of zql_specialcolumns

// Server errors after which an execution is sent again, and how often.
#define ZQL_EXEC_RETRY_MAX 5

// Releasing the rows of a cursor (the record stays for reuse) and destroying
// it (clearing the pointer): zql_deinit_cursor and zql_destroy_cursor of the
// result-set layer above, which stores them as the library loads
// (rs/zql_rowbuf.cpp, where cursors are made).
typedef struct stmt_owned_ops {
  void (*deinit_cursor)(struct zql_cursor *cur);
  void (*destroy_cursor)(struct zql_cursor **cur);
} stmt_owned_ops;
stmt_owned_ops *zql_stmt_owned_ops(void);

// What the parameter rows and the data at execution call in the layers
// above the statements, each stored by its layer as the library loads: the
// result sets (rs/zql_rowbuf.cpp, rs/zql_bulk.cpp), column encryption
// (zql_fenc_install) and the objects (zql_type_install). In a program that
// links no such layer nothing can need its slot, which then answers as
// noted.
typedef struct zql_stmt_upper {
  // The cursor's position, zql_get_cursor_pos (-1).
  sdint8 (*cursor_pos)(const struct zql_cursor *cur);
  // Continues a suspended bulk insert or update, zql_resume_exec_bulk_op
  // (-70026 recorded: none is suspended).
  sdint4 (*resume_bulk_op)(struct dhstmt *stmt, sdint4 code);
  // A parameter value encrypted, zql_fenc_param_encrypt (-70xxx: fails).
  sdint4 (*fe_encrypt)(struct dhstmt *stmt, const struct ipd_rec *ipd, const udbyte *in,
                       slength in_len, udbyte *out, slength cap);
  // Two object types alike, zql_type_is_same (0).
  sdint4 (*type_is_same)(const dtype *a, const dtype *b);
  // An object type in wire form, zql_type_pack_op (-70054).
  sdint4 (*type_pack)(struct dhcon *con, const dtype *t, udbyte *dst, udint4 cap);
} zql_stmt_upper;
zql_stmt_upper *zql_stmt_upper_table(void);

// ---- life ------------------------------------------------------------------------

// Every initial value of a new statement on con, the tag (3) last.
// 0, or EC_ZQL_OUT_OF_MEMORY with nothing left to free but the record.
sdint4 zql_init_stmt(struct dhcon *con, struct dhstmt *stmt);
// Releases all run-time state before the statement is freed or pooled.
void zql_clear_stmt_rt_info(struct dhstmt *stmt);
// After zql_clear_stmt_rt_info, for a statement parked in its connection's
// pool: initial values again but for the server statement ids, the SQL
// buffer and the quote-replacement, retry-allowed and usable flags; the tag
// is cleared, so calls on it answer -2 until it is handed out again.
void zql_reset_stmt_for_pool(struct dhstmt *stmt);
// Clears the tag and releases the memory (after zql_clear_stmt_rt_info).
void zql_free_stmt_low(struct dhstmt *stmt);

// ---- states ----------------------------------------------------------------------

// Before every new prepare or direct execution.
void stmt_reset_for_prepare(struct dhstmt *stmt);
void stmt_reset_for_prepare_low(struct dhstmt *stmt);
// The close steps every reset shares.
void stmt_reset_for_close_prepare_cmn(struct dhstmt *stmt);
// Before a new execution of a prepared statement, and closing its cursor.
void stmt_reset_for_close_cursor(struct dhstmt *stmt);
// After a rollback that closes cursors: only the cursor-open flag, the
// cursor server and the no-more-results flag change.
void stmt_reset_for_rollback(struct dhstmt *stmt);
void stmt_init_prepared_flag(struct dhstmt *stmt);
// 2 prepared on a server, 1 parsed only, 0 neither.
sdint4 stmt_is_prepared(const struct dhstmt *stmt);
// Frees the auxiliary statement and puts the record back to inactive.
void stmt_destory_bulk_op_info(stmt_bulk_op_info *bulk);

// Makes desc the statement's current ARD (row 1) or APD (row 0): an
// explicit descriptor of its connection, or null (or its own) for its own.
// The statement counts once in an explicit descriptor it uses. 0, or
// EC_ZQL_INVALID_ATTR_VALUE with nothing changed.
sdint4 zql_stmt_set_app_desc(struct dhstmt *stmt, sdint4 row, struct dhdesc *desc);

// ---- calls ----------------------------------------------------------------------

// EC_ZQL_SUCCESS when no asynchronous call is pending, when fcode is the
// pending one, or fcode 7 while 15 is pending; else -1 with -70026 on the
// statement.
sdint4 zql_check_async(struct dhstmt *stmt, sdint4 fcode);
// After a failed execute reply: 1 (and the last record dropped, *counter
// up by one) when the statement may retry, its last record is -3934 or
// -3887 and *counter is at most 4; else 0.
sdint4 zql_can_exec_retry(struct dhstmt *stmt, sdint4 *counter);

ZQL_C_END
