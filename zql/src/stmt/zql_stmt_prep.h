// What a prepare leaves on the statement beside its descriptors: the
// statement whose cursor a cursor statement works on, the servers it is
// prepared on, and which parameter positions travel under column
// encryption. The record is stmt->prep.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

struct dhstmt;

typedef struct stmt_prep_state {
  struct dhstmt *cursor_stmt;  // null when none; cleared when that statement is freed
  udbyte prepared[2];          // prepared on the primary [0], the standby [1]
  udint4 n_fe_flags;           // bytes of fe_flags
  udbyte *fe_flags;            // owned: one bit per parameter number
  // Column-encryption mode. The server numbers the markers of the text it
  // prepared in text order, the literals the rewrite put there among them;
  // the application numbers only its own. lit_marks has one byte per
  // marker, 1 for a literal's (null: no literal, the numbers agree).
  udint4 n_marks;
  udbyte *lit_marks;  // owned
  // The application's bindings sit at their places in the pairs (else at
  // their numbers in the current APD); n_placed: the APD's count then.
  udbyte fe_placed;
  udint4 n_placed;
  // A direct execution placed them and gives them back when it ends.
  udbyte fe_direct;
} stmt_prep_state;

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
