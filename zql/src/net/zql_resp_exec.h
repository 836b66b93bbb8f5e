// The execute reply: the diagnostic header of a statement (function code,
// row count, print text, rowid, exec id), the session settings a statement
// changed on the server, per-row warnings of batch DML, and whether a
// cursor statement is to be executed again or the session settings replayed
// on the other server of a read/write pair (stmt/zql_exec_reply.h sends
// those requests and makes the routing decision). The result set, its first
// rows, the result-set cache and the output parameter values are handed on
// through the slots of zql_resp_exec_hooks to the layers that hold them.
//
// Every read is bounded by the bytes that arrived, validation or not: a
// field, count or text that runs past them records -70101.
//
// This header is included by zql_handles.h, so it names the handle records
// only by declaration.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

struct dhstmt;
struct dhcon;
struct msgbuf;
struct zql_vparam;

// Releases what the sub-record owns; called from the one free of a
// statement.
void zql_stmt_rpl_free(struct dhstmt *stmt);

// ---- what the reply hands on ------------------------------------------------

// A result set as the reply carries it.
typedef struct zql_exec_rs {
  sdint4 server;    // the server that answered (0 or 1)
  udbyte mode;      // result mode (header 43): 0 row buffer, 1 raw batches, 2 batches
  udint2 mode_arg;  // header 44; in mode 2 the rowid column of the batches
  udint2 ncols;     // columns described (the IRD holds them before store_rows)
  sdint8 total;     // rows of the whole result; INT64_MAX while unknown
  udint4 rows;      // rows carried in this reply
  // Mode 1: the whole body (print text included), for the pack buffer.
  // Modes 0 and 2: the row data (for mode 2 packets whose lengths add up
  // to len); null with len 0 when the reply carries no rows.
  const udbyte *data;
  udint4 len;
} zql_exec_rs;

// The result-set cache block of a result, with the rows it describes.
typedef struct zql_exec_rs_cache {
  sdint4 server;
  udbyte mode;
  sdint4 rowid_col;  // mode 2: the rowid column; else -1
  udint2 n_tables;   // at most CR_MAX_TABLES (a larger block is not cached)
  // n_tables entries of RPL_RS_CACHE_TABLE bytes: u32 table id, i64 stamp.
  const udbyte *tables;
  const udbyte *data;  // the row data
  udint4 len;
  udint4 rows;
} zql_exec_rs_cache;

// Services of other layers the parser calls. Each slot starts at a
// stand-in (or at this module's own function); the layer that holds the
// service stores its own, and tests put recording ones in them.
typedef struct zql_resp_exec_hooks {
  // Creates or reuses the statement's cursor for rs->mode (the statement's
  // result_mode and cursor_open are set by the parser): 0, or -1 after a
  // record. Default: zql_resp_init_cursor (zql/src/rs).
  sdint4 (*init_cursor)(struct dhstmt *stmt, const zql_exec_rs *rs);
  // Stores the result's first rows: mode 1 copies rs->data into the pack
  // buffer, modes 0 and 2 fill the cursor (LOB result set, total rows,
  // the rows or the unpacked batches). 0, or -1 after a record (or another
  // code, returned as it is). Default: zql_rs_store_rows (zql/src/rs).
  sdint4 (*store_rows)(struct dhstmt *stmt, const zql_exec_rs *rs);
  // Offers a result to the result-set cache; called only when the
  // connection uses the cache and column encryption is off. A node that
  // cannot be made is simply not cached. Stand-in: nothing.
  void (*cache_rs)(struct dhstmt *stmt, const zql_exec_rs_cache *blk);
  // Delivers the output parameter values: the block of len bytes and, when
  // the count array came with it, its n_counts i64 counts (8 bytes each,
  // little-endian) at counts. 0 or 1; -1 after a record; a code above 1 is
  // returned at once. Default: zql_deliver_out_params (zql_resp_out.h).
  sdint4 (*deliver_out)(struct dhstmt *stmt, const udbyte *block, udint4 len, const udbyte *counts,
                        udint4 n_counts);
} zql_resp_exec_hooks;

zql_resp_exec_hooks *zql_resp_exec_hooks_table(void);
void zql_resp_exec_hooks_reset(void);

// ---- the parser ---------------------------------------------------------------

// The parse itself (zql_resp_exec, stmt/zql_exec_reply.h, runs it and
// does what it asks for). *trx_state_out gets the transaction state word
// (-1 without a head); *sync_out is set for function codes 16, 17, 68, 70
// and 82 to 87 when the connection separates reads from writes, else
// cleared. A cursor statement answered with 107 sets *reexec_out once its
// statement is found (else -1 after a record); null reexec_out refuses
// such a reply (-70101): the reply to a re-execution may not ask for
// another one.
sdint4 zql_resp_exec_parse(struct dhstmt *stmt, struct msgbuf *buf, sdint4 *trx_state_out,
                           sdint4 *sync_out, sdint4 *reexec_out);
// The parse with null reexec_out.
sdint4 zql_resp_exec_low(struct dhstmt *stmt, struct msgbuf *buf, sdint4 *trx_state_out,
                         sdint4 *sync_out);
// Records the per-row warnings at data (avail bytes): 0 and the bytes
// consumed in *consumed_out (8 for a count of 0), or -1 after the
// statement's diagnostics were cleared and -70101 recorded (a text of 0 or
// more than 512 bytes, or warnings that run past avail).
sdint4 zql_resp_exec_build_idu_warn_diag(struct dhstmt *stmt, const udbyte *data, udint4 avail,
                                         udint4 *consumed_out);

// The result rows of a reply with the execute head (the execute reply of
// a query or a call, the more-result reply), read from *offset_inout of
// the reply's first reply_len bytes: the column descriptions into the IRD,
// the cursor made for the head's result mode (init_cursor), the rows
// stored (store_rows) and, with an end offset, the result-set cache block
// offered (cache_rs). Column count, total, row count and result mode come
// from the head; without an end offset the rows run to reply_len. Nothing
// is handed on before the whole part is known to lie inside the bytes. 0
// with *offset_inout past the part, -1 after a record (-70101 for a part
// that runs past reply_len), or the row store's code.
sdint4 zql_resp_rs_rowbuf(sdint4 server, struct dhstmt *stmt, const udbyte *reply, udint4 reply_len,
                          udint4 end_off, udint4 *offset_inout);

// Whether a reply's total of a result agrees with the rows it carries from
// row first (0-based): the total is never negative and, unless unknown
// (INT64_MAX), at least first + rows. A total that falls short would end
// the cursor before rows the server sent. 1 or 0.
sdint4 zql_resp_total_fits(sdint8 total, udint8 first, udint8 rows);

ZQL_C_END
