// The operations of the statement's sub-record that the prepare and execute
// builders read and keep (stmt->req, its record in zql_handles.h): the
// conversion row buffer and the data-at-execution position. See
// docs/requests.md.
//
// This header is included by zql_handles.h, so it names the handle records
// only by declaration.
#pragma once

#include "base/kx_base.h"
#include "zql/src/stmt/zql_stmt_prep.h"
#include "zql/src/types/zql_stmt_types.h"  // the row buffer, c2p_info, stmt_dyn_info
#include "zql/src/types/zql_util.h"

ZQL_C_BEGIN

struct dhstmt;
struct msgbuf;
struct param_plan;

// ---- the conversion row buffer ------------------------------------------------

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

// ---- the sub-record -------------------------------------------------------------

// Releases what the sub-record (stmt_req_state, zql_handles.h) owns (row buffer, batch rows,
// flags); called from the one free of a statement.
void zql_stmt_req_free(struct dhstmt *stmt);

// The cursor statement and the per-parameter column-encryption flags are
// the prepare's (zql/src/stmt/zql_stmt_prep.h).
// Starts (or resets) the data-at-execution position. Returns 0.
sdint4 zql_create_stmt_dyn_info(struct dhstmt *stmt);

ZQL_C_END
