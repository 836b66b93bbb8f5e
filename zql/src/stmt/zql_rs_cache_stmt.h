// The statements' side of the result-set cache: an entry is built from a
// statement and the whole result its execute reply carried, found again by
// a prepare (by text) or an execution (by text and bound values), checked
// against the change stamps of the tables it read (command 71) and served
// into the statement's cursor without a message. The store (hashes, budget,
// references, eviction) is zql/src/core/zql_rscache. No entry is made or
// used under column encryption.
#pragma once

#include "base/kx_base.h"
#include "zql/src/core/zql_rscache.h"
#include "zql/src/net/zql_resp_exec.h"
#include "zql/src/net/zql_rs_cache_con.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

// The statement half of an entry from the statement's current state
// (n_params parameters, row 0 of the bound values); null on any failure,
// a parameter sent at execution or bound as a LOB handle included.
sql_info_node *zql_gen_sql_info_node(struct dhstmt *stmt, udint2 n_params);
// The result half around key, linked both ways; null when memory runs out
// (key is then still the caller's).
cr_node *zql_gen_cr_node(sql_info_node *key, sdint4 server);
void zql_free_sql_info_node(sql_info_node *key);
void zql_free_cr_node(cr_node *node);

// Two entries with the same values (C type, length and bytes; SQL types
// are not compared; two NULLs are equal).
sdint4 zql_cr_params_is_same(const sql_info_node *a, const sql_info_node *b);
// The entry's values equal the statement's bound values of row 0 (C type,
// SQL type, length and bytes).
sdint4 zql_cr_bind_params_is_same(const sql_info_node *key, struct dhstmt *stmt);
// Asks the entry's server for the stamps of its tables: 1 when none
// changed (the caller keeps its reference), 0 when one did or the exchange
// failed (the reference is dropped and the entry invalidated).
sdint4 zql_chk_cached_rs_is_valid(struct dhstmt *stmt, rs_cache_info *cache, cr_node *node);
// The entry's rows become the statement's open cursor: 0, or -1 after a
// record (-70017 when the cursor cannot be made).
sdint4 zql_fill_cursor_by_cached_rs(struct dhstmt *stmt, cr_node *node);
// The result set an execute or more-result reply carried becomes the
// statement's open cursor, as an entry's rows do: the cursor made or reused
// for its mode, result_mode and cursor_open set, its first rows stored. 0,
// -1 after a record, or the row store's code.
sdint4 zql_open_reply_rs(struct dhstmt *stmt, const zql_exec_rs *rs);

// The road's steps (called by zql_exec.cpp and zql_resp_exec.cpp). While
// the connection's transaction holds changes of its own, nothing is found
// and nothing added.
sdint4 zql_rs_cache_prepare(struct dhstmt *stmt);
sdint4 zql_rs_cache_exec(struct dhstmt *stmt, sdint4 direct, sdint4 *result);
void zql_rs_cache_add(struct dhstmt *stmt, const zql_exec_rs_cache *blk);

// A successful execute or more-result reply of function code fcode that
// counted rows rows, the server's transaction state of the reply after it:
// every kind but a query, an explain and a session setting changes tables
// (an insert, delete or update only when it counted rows). A change
// moves the server's change count (its entries are checked at their next
// use) and, with the transaction still open, holds the connection off the
// cache; a transaction the server ended counts as committed.
void zql_rs_cache_note_reply(struct dhstmt *stmt, udint2 fcode, sdint8 rows, sdint4 trx_state);

ZQL_C_END
