// What a prepare leaves on the statement beside its descriptors: the
// statement whose cursor a cursor statement works on, the servers it is
// prepared on, and which parameter positions travel under column
// encryption. The record is stmt->prep (stmt_prep_state, zql_handles.h).
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

struct dhstmt;

// The statement's server id on server 0 (primary) or 1 (standby).
sdint4 zql_stmt_get_stmtid(const struct dhstmt *stmt, sdint4 server);
void stmt_set_cur_svr_prepared(struct dhstmt *stmt, sdint4 server);

// Per-parameter column-encryption flags: parameter n is bit n % 8 of byte
// n / 8. Outside the connection's column-encryption mode they do nothing,
// succeed and read 0. init makes room for parameters 0..n, all clear:
// EC_ZQL_SUCCESS, or EC_ZQL_OUT_OF_MEMORY with no flags left. A bit past
// the bytes is never set and reads 0.
sdint4 zql_stmt_init_fe_flag(struct dhstmt *stmt, udint4 n);
void zql_stmt_set_fe_flag(struct dhstmt *stmt, udint4 n);
sdint4 zql_stmt_get_fe_flag(const struct dhstmt *stmt, udint4 n);
void zql_reset_fe_flag(struct dhstmt *stmt);
void zql_free_fe_flag(struct dhstmt *stmt);

// Releases what the record owns and clears every cursor_stmt of the
// connection's statements that names stmt; the caller holds the
// connection's pool_mutex.
void zql_stmt_prep_free(struct dhstmt *stmt);

ZQL_C_END
