// The statement's sub-record that the prepare and execute builders read and keep
// (stmt->req): the settings the statements layer sets before a build, the
// conversion row buffer, the rows placed in the message being built and the
// data-at-execution position. See docs/requests.md.
//
// This header is included by zql_handles.h, so it names the handle records
// only by declaration.
#pragma once

#include "base/kx_base.h"
#include "zql/src/stmt/zql_stmt_prep.h"
#include "zql/src/types/zql_util.h"

ZQL_C_BEGIN

struct dhstmt;
struct msgbuf;
struct param_plan;

// ---- the conversion row buffer ------------------------------------------------

// Parameter values are encoded here and moved into the message in blocks of
// complete rows, so that an interrupted row (data at execution, a failing
// row of a batch) is dropped without touching the message. Bytes 0..row_off
// are complete rows, row_off..used the row being encoded. The statement
// has none while data is null.
#define CNVT_ROWBUF_FIRST (48u * 1024u)
// The writer looks at the free room once before each value, never while it
// writes one, so every value written in row must fit in this: 32,767 bytes,
// their length word and one spare. Longer values go ahead of the message
// or are refused.
#define CNVT_ROWBUF_FREE_MIN 32770u
typedef struct cnvt_rowbuf {
  udbyte *data;    // owned
  udint4 cap;      // 48 KiB, 96 KiB, 4 MiB + 32 KiB or 64 MiB + 32 KiB
  udint4 used;     // bytes written
  udint4 row_off;  // end of the last complete row, at most used
} cnvt_rowbuf;

// Creates the statement's buffer at 48 KiB when it has none: 70000, or
// -70017 with nothing created.
sdint4 zql_alloc_cnvt_rowbuf(struct dhstmt *stmt);
// Frees the statement's buffer; nothing when it has none.
void zql_destroy_cnvt_rowbuf(struct dhstmt *stmt);
// The next size (96 KiB, 4 MiB + 32 KiB, 64 MiB + 32 KiB), the bytes kept:
// 70000; -70060 past the last size, -70017 (both with the buffer as it was).
sdint4 zql_inc_cnvt_rowbuf(cnvt_rowbuf *rb);
// The next value might not fit: used > cap - CNVT_ROWBUF_FREE_MIN.
static inline sdint4 zql_cnvt_rowbuf_nearly_full(const cnvt_rowbuf *rb) {
  return rb->used > rb->cap - CNVT_ROWBUF_FREE_MIN;
}
// The write position and the bytes free behind it.
static inline udbyte *zql_get_cnvt_rowbuf(cnvt_rowbuf *rb, udint8 *free_out) {
  *free_out = rb->cap - rb->used;
  return rb->data + rb->used;
}
static inline void zql_add_cnvt_rowbuf(cnvt_rowbuf *rb, udint8 n) { rb->used += (udint4)n; }
// Marks the end of a complete row.
static inline void zql_set_cnvt_rowbuf_row_off(cnvt_rowbuf *rb) { rb->row_off = rb->used; }
// Drops the unfinished row; the complete rows stay.
static inline void zql_reset_cnvt_buf_used_bytes(cnvt_rowbuf *rb) { rb->used = rb->row_off; }
// Forgets the complete rows once the caller has moved them out.
static inline void zql_reset_cnvt_rowbuf(cnvt_rowbuf *rb) {
  rb->used -= rb->row_off;
  rb->row_off = 0;
}
// Appends the complete rows to the message and moves the unfinished row to
// the start; nothing without a complete row. The message's status (-70017)
// tells whether the write held.
void zql_flush_rowbuf(struct dhstmt *stmt, struct msgbuf *buf);
// Sends the execute message built so far (its complete rows flushed first)
// as one execution, to the primary when the buffer names no server, and
// whatever the outcome starts the next message of the same execution in
// buf: header, descriptions, no rows, the same server and generation. The
// reply parser's result, or -1 after a diagnostic.
sdint4 zql_exec_for_put_data(struct dhstmt *stmt, struct msgbuf *buf);

// ---- data at execution --------------------------------------------------------

// Where a row stopped for a value the application sends with put-data.
// The put-data layer writes that parameter's row entry; the row loop then
// resumes with the parameter after it, in the same message.
typedef struct stmt_dyn_info {
  udbyte active;
  udbyte state[2];      // the put-data layer's
  udint8 row;           // 0-based row of the parameter arrays
  udint4 param_no;      // the parameter that needs data (from 1)
  udint4 rec_index;     // records of the ordinary APD/IPD pair consumed, its own included
  udint4 fe_rec_index;  // records of the column-encryption pair consumed, its own included
  struct msgbuf *buf;   // the message being built
  udint8 row_offset;    // the execution's offset into the parameter arrays
} stmt_dyn_info;

// ---- literals the client turned into parameters, add-batch rows ----------------

typedef struct c2p_info {
  // What the request builder sends (zql_req_exec_c2p).
  const char *sql;  // the rewritten text
  udint4 sql_len;
  sdint4 code_page;
  udint4 n_params;
  const void *desc_block;  // written as it stands: 13 bytes per value
  udint4 desc_len;
  const void *val_block;  // a u16 length and the bytes per value
  udint4 val_len;
  // The rewrite's own buffers and state (zql/src/sql/zql_sql_rw.h); the
  // pointers above point into the buffers.
  udbyte inited;
  udint2 kind;  // 0 none, 1 INSERT, 2 UPDATE, 3 SELECT, 4 DELETE, 5 EXPLAIN, 6 CALL
  char *text;
  udint4 text_cap;
  udbyte *vals;
  udint4 vals_cap;
  udbyte *types;
  udint4 types_cap;
  slength *lens;  // column-encryption mode: the bound literals' length indicators
  sdint4 svr_code_page;
  udbyte escape;
  sdint4 lex_code_page;
  udbyte fe_mode;
  udbyte explain;
  udbyte neg_pending;
  udbyte num_lit;       // integers and floats go as decimals
  sdint4 rebuild_mode;  // -1 not set, 0, 1
} c2p_info;

typedef struct add_batch_info {
  const void *rows;  // rows already encoded
  udint4 len;
  udint8 n_rows;
} add_batch_info;

// ---- the sub-record -------------------------------------------------------------

typedef struct stmt_req_state {
  // Set by the statements layer; the builders only read them.
  const char *sql;  // the statement's SQL text
  udint4 sql_len;
  sdint4 sql_charset;  // its code page; 0: the connection's local one
  udint2 result_mode_arg;
  udbyte internal_stmt;  // one of the interface's own statements
  udbyte ign_bp_err;     // failing parameter rows do not stop the execution
  udint4 bp_max_errs;
  c2p_info c2p;
  add_batch_info add_batch;
  // Kept by the builders.
  cnvt_rowbuf rowbuf;
  batch_info batch;  // application row of each row in the message
  stmt_dyn_info dyn;
  udbyte lob_sent;  // LOB data of the current message went ahead of it
  // The parameters resolved for the rows being encoded (records, types,
  // bound arrays, conversions, the conversion context); owned, kept between
  // executions for its memory only (zql/src/stmt/zql_param_row.h).
  struct param_plan *plan;
  // The put-data layer's record of data at execution, made at the first
  // parameter sent at execution (zql/src/stmt/zql_put_data.h).
  struct zql_dae *dae;
} stmt_req_state;

// Releases what the sub-record owns (row buffer, batch rows, flags); called
// from the one free of a statement.
void zql_stmt_req_free(struct dhstmt *stmt);

// The cursor statement and the per-parameter column-encryption flags are
// the prepare's (zql/src/stmt/zql_stmt_prep.h).
// Starts (or resets) the data-at-execution position. Returns 0.
sdint4 zql_create_stmt_dyn_info(struct dhstmt *stmt);

ZQL_C_END
