// Prepare and execute requests: the prepare request (alone or with
// execution), the execute header every execute message shares, the row loop
// that turns the parameter arrays into rows (resuming after data at
// execution, splitting very large messages), the forms with client-made
// parameters and the descriptions sent ahead. Builders never send; the
// statements layer sends through the exchange. See docs/requests.md.
#pragma once

#include "base/kx_base.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/stmt/zql_param_row.h"
#include "zql/src/stmt/zql_req.h"

ZQL_C_BEGIN

// A message is split at the row that takes it past this many used bytes.
#define ZQL_MSG_NEARLY_MAX 526385151u
// Client-made parameters the 16-bit count of command 91 holds.
#define ZQL_C2P_MAX_16 65535u
// Protocol levels up to this one know only command 91.
#define PROTO_LEVEL_C2P_16 13

// The prepare request for sql (len bytes in the statement's SQL code page);
// exec 1 asks the server to execute it too. 0, or -1 after a diagnostic
// (-70009, -70017, -70037, -70114 of the text writer).
sdint4 zql_req_prepare(dhstmt *stmt, msgbuf *buf, const char *sql, udint4 len, sdint4 exec);
// Resets the buffer and writes the execute header (command 13 or 6 by the
// primary's version), rows 0.
void zql_set_req_exec_head(msgbuf *buf, dhstmt *stmt);
// The head of command 93 (more than 65,535 client-made parameters).
void zql_set_req_exec_dir2_head(msgbuf *buf, dhstmt *stmt, udint4 n_params);
sdint4 zql_msg_len_nearly_max(const msgbuf *buf);

// The execute message with every row of the parameter arrays, or its
// continuation after data at execution; the arrays are addressed at row +
// row_offset. Leaves the message unfinished (zql_req_exec_final). 0; 1 when
// some rows failed and the others are in the message; 99 data at
// execution; -1 after a diagnostic; or a code of a split or LOB exchange.
sdint4 zql_req_exec(dhstmt *stmt, msgbuf *buf, udint8 row_offset);
// Prepare and execute in one message (command 91); results as zql_req_exec.
sdint4 zql_req_prepare_opt_exec(dhstmt *stmt, msgbuf *buf);
// Finishes an execute message: 1 (nothing to send) when the statement has
// parameters and no row went in, else 0 with the rows, their count and the
// body length written.
sdint4 zql_req_exec_final(dhstmt *stmt, msgbuf *buf);
// The execute request of client-made parameters (command 91 or 93): 0, or
// -1 after a diagnostic (-70030 with more than 65,535 at protocol level 13
// or below, nothing written; the text writer's codes).
sdint4 zql_req_exec_c2p(dhstmt *stmt, msgbuf *buf);
// Descriptions ahead of execution (command 90): 0, or -1 after a diagnostic.
sdint4 zql_req_pre_exec(msgbuf *buf, dhstmt *stmt);
// Header and descriptions followed by the rows the add-batch calls encoded:
// 0, or -1 after a diagnostic.
sdint4 zql_req_add_batch_exec(dhstmt *stmt, msgbuf *buf);

ZQL_C_END
