// The execute reply: the diagnostic header of a statement (function code,
// row count, print text, rowid, exec id), the session settings a statement
// changed on the server, per-row warnings of batch DML, and whether a
// cursor statement is to be executed again or the session settings replayed
// on the other server of a read/write pair (stmt/zql_exec_reply.h sends
// those requests and makes the routing decision). The result set, its first
// rows, the result-set cache block and the output parameter values are
// returned in a record (zql_exec_carried), which the caller hands on to the
// layers that hold them.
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
  udint2 ncols;     // columns described (the IRD holds them before the rows are stored)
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

// What an execute reply carries on to the layers that hold it, which the
// caller (stmt/zql_exec_reply.h) hands on in the reply's order: the output
// values first (zql_deliver_out_params); when rest is set, the rest of the
// reply is read once they are delivered (zql_resp_exec_rest); then the
// result set is opened (the cursor made for its mode, result_mode and
// cursor_open set, its first rows stored) and, once its rows are stored,
// the cache block offered to the result-set cache.
typedef struct zql_exec_carried {
  udbyte out;           // output values to deliver
  const udbyte *block;  // the output block, block_len bytes
  udint4 block_len;
  const udbyte *counts;  // the count array, n_counts little-endian i64; or null
  udint4 n_counts;
  udbyte rest;      // the reply goes on behind the output values...
  udint4 rest_off;  // ...from this offset of the reply
  udbyte rs;        // a result set to open
  zql_exec_rs result;
  udbyte cache;  // its cache block to offer (the connection uses the cache, column encryption off)
  zql_exec_rs_cache cache_blk;
  sdint4 warned;  // a warning was recorded: the reply answers 1
  // The transaction ended (function codes 16 and 17): 1 after a commit, 2
  // after a rollback, for the statements' after-commit or after-rollback
  // handling, which comes first.
  udbyte trx_end;
} zql_exec_carried;

// ---- the parser ---------------------------------------------------------------

// The parse itself (zql_resp_exec, stmt/zql_exec_reply.h, runs it and
// does what it asks for), up to the output values or the end: what the
// reply carries on in *carried (cleared first). The result of the last
// step: 0 or 1, -1 after a record, or another code of a step; the caller
// ends with zql_resp_exec_end. *trx_state_out gets the transaction state word
// (-1 without a head); *sync_out is set for function codes 16, 17, 68, 70
// and 82 to 87 when the connection separates reads from writes, else
// cleared. A cursor statement answered with 107 sets *reexec_out once its
// statement is found (else -1 after a record); null reexec_out refuses
// such a reply (-70101): the reply to a re-execution may not ask for
// another one.
sdint4 zql_resp_exec_parse(struct dhstmt *stmt, struct msgbuf *buf, sdint4 *trx_state_out,
                           sdint4 *sync_out, sdint4 *reexec_out, zql_exec_carried *carried);
// The rest of the reply behind the output values (carried->rest), read
// once they were delivered with result res (0 or 1): the second count
// array and the per-row warnings of a DML reply, the result rows of a
// procedure call (into carried->result). The result of the last step, as
// zql_resp_exec_parse's.
sdint4 zql_resp_exec_rest(struct dhstmt *stmt, struct msgbuf *buf, zql_exec_carried *carried,
                          sdint4 res);
// The end, once everything is handed on with result res: a negative res
// is returned as it is; else the rows affected are kept on the statement
// and 1 returned after a warning, else res.
sdint4 zql_resp_exec_end(struct dhstmt *stmt, const zql_exec_carried *carried, sdint4 res);
// The parse with null reexec_out and its end; what the reply carries on is
// dropped.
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
// the result set and its rows into carried->result (rs set) and, with an
// end offset, the result-set cache block into carried->cache_blk (cache
// set when it is to be offered). Column count, total, row count and result
// mode come from the head; without an end offset the rows run to
// reply_len. Nothing is carried on before the whole part is known to lie
// inside the bytes. 0 with *offset_inout past the part, or -1 after a
// record (-70101 for a part that runs past reply_len).
sdint4 zql_resp_rs_rowbuf(sdint4 server, struct dhstmt *stmt, const udbyte *reply, udint4 reply_len,
                          udint4 end_off, udint4 *offset_inout, zql_exec_carried *carried);

// Whether a reply's total of a result agrees with the rows it carries from
// row first (0-based): the total is never negative and, unless unknown
// (INT64_MAX), at least first + rows. A total that falls short would end
// the cursor before rows the server sent. 1 or 0.
sdint4 zql_resp_total_fits(sdint8 total, udint8 first, udint8 rows);

ZQL_C_END
