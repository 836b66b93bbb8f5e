// The builders' sub-record of the statement: row buffer, flags, data-at-execution
// position. See zql_stmt_req.h.
#include "zql/src/stmt/zql_stmt_req.h"

#include <cstring>

#include "os/os_mem.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/stmt/zql_param_row.h"
#include "zql/src/zql_handles.h"

namespace {

// The sizes a row buffer takes, in order.
constexpr udint8 kRowbufSizes[] = {CNVT_ROWBUF_FIRST, 96u * 1024u, 4u * 1024u * 1024u + 32768u,
                                   64u * 1024u * 1024u + 32768u};

sdint4 resize(cnvt_rowbuf *rb, udint8 cap) {
  auto *p = static_cast<udbyte *>(os_malloc(cap));
  if (p == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  if (rb->used) memcpy(p, rb->data, rb->used);
  os_free(rb->data);
  rb->data = p;
  rb->cap = cap;
  return 0;
}

}  // namespace

extern "C" {

sdint4 zql_alloc_cnvt_rowbuf(cnvt_rowbuf *rb) {
  if (rb->data != nullptr) return 0;
  rb->used = rb->row_off = 0;
  return resize(rb, kRowbufSizes[0]);
}

sdint4 zql_inc_cnvt_rowbuf(cnvt_rowbuf *rb) {
  for (udint8 size : kRowbufSizes)
    if (size > rb->cap) return resize(rb, size);
  return EC_ZQL_ROW_DATA_TOO_LONG;
}

void zql_flush_rowbuf(cnvt_rowbuf *rb, msgbuf *buf) {
  if (rb->row_off == 0) return;
  msgbuf_write(buf, rb->data, static_cast<udint4>(rb->row_off));
  udint8 rest = rb->used - rb->row_off;
  if (rest) memmove(rb->data, rb->data + rb->row_off, rest);
  rb->used = rest;
  rb->row_off = 0;
}

void zql_free_cnvt_rowbuf(cnvt_rowbuf *rb) {
  os_free(rb->data);
  memset(rb, 0, sizeof *rb);
}

void zql_stmt_req_free(dhstmt *stmt) {
  stmt_req_state &r = stmt->req;
  zql_free_cnvt_rowbuf(&r.rowbuf);
  zql_reset_batch_info(&r.batch);
  zql_param_plan_free(stmt);
}

sdint4 zql_create_stmt_dyn_info(dhstmt *stmt) {
  memset(&stmt->req.dyn, 0, sizeof stmt->req.dyn);
  return 0;
}

}  // extern "C"
