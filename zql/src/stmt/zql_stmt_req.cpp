// The builders' sub-record of the statement: row buffer and the intermediate
// send, flags, data-at-execution position. See zql_stmt_req.h.
#include "zql/src/stmt/zql_stmt_req.h"

#include <cstring>

#include "os/os_mem.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/net/zql_resp_exec.h"
#include "zql/src/stmt/zql_exec_reply.h"
#include "zql/src/stmt/zql_exec_req.h"
#include "zql/src/stmt/zql_param_row.h"
#include "zql/src/stmt/zql_put_data.h"
#include "zql/src/zql_handles.h"

namespace {

// The sizes a row buffer takes, in order.
constexpr udint4 kRowbufSizes[] = {CNVT_ROWBUF_FIRST, 96u * 1024u, 4u * 1024u * 1024u + 32768u,
                                   64u * 1024u * 1024u + 32768u};

sdint4 resize(cnvt_rowbuf *rb, udint4 cap) {
  auto *p = static_cast<udbyte *>(os_malloc(cap));
  if (p == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  if (rb->used) memcpy(p, rb->data, rb->used);
  os_free(rb->data);
  rb->data = p;
  rb->cap = cap;
  return EC_ZQL_SUCCESS;
}

// The execute reply of one part of the parameter set: row count, warnings
// of its rows, results.
sdint4 parse_exec_reply(dhstmt *stmt, msgbuf *buf) { return zql_resp_exec(stmt, buf); }

}  // namespace

extern "C" {

sdint4 zql_alloc_cnvt_rowbuf(dhstmt *stmt) {
  cnvt_rowbuf *rb = &stmt->req.rowbuf;
  if (rb->data != nullptr) return EC_ZQL_SUCCESS;
  memset(rb, 0, sizeof *rb);
  return resize(rb, kRowbufSizes[0]);
}

void zql_destroy_cnvt_rowbuf(dhstmt *stmt) {
  cnvt_rowbuf *rb = &stmt->req.rowbuf;
  os_free(rb->data);
  memset(rb, 0, sizeof *rb);
}

sdint4 zql_inc_cnvt_rowbuf(cnvt_rowbuf *rb) {
  for (udint4 size : kRowbufSizes)
    if (size > rb->cap) return resize(rb, size);
  return EC_ZQL_ROW_DATA_TOO_LONG;
}

void zql_flush_rowbuf(dhstmt *stmt, msgbuf *buf) {
  cnvt_rowbuf *rb = &stmt->req.rowbuf;
  if (rb->row_off == 0) return;
  msgbuf_write(buf, rb->data, rb->row_off);
  const udint4 rest = rb->used - rb->row_off;
  if (rest) memmove(rb->data, rb->data + rb->row_off, rest);
  rb->used = rest;
  rb->row_off = 0;
}

sdint4 zql_exec_for_put_data(dhstmt *stmt, msgbuf *buf) {
  zql_flush_rowbuf(stmt, buf);
  msgbuf_set_field_8bytes(buf, RQL_EXEC_ROWS, stmt->req.batch.n_rows);
  msgbuf_set_nlen(buf);
  sdint4 ret;
  if (msgbuf_status(buf) != 0) {
    // A message that lost bytes is never sent.
    zql_diag(stmt, EC_ZQL_OUT_OF_MEMORY);
    ret = -1;
  } else {
    if (buf->server < 0) buf->server = 0;
    ret = zql_msg(stmt->con, buf);
    if (ret < 0) {
      zql_diag(stmt, ret);
      ret = -1;
    } else {
      ret = parse_exec_reply(stmt, buf);
    }
  }
  // The rest of the parameter set goes to the same server in the same
  // login, whatever became of this part.
  const sdint4 server = buf->server;
  const udint8 gen = buf->login_gen;
  zql_reset_batch_row_cnt(&stmt->req.batch);
  zql_set_req_exec_head(buf, stmt);
  const sdint4 d = zql_fill_param_info_if_necessary(buf, stmt);
  buf->server = server;
  buf->login_gen = gen;
  msgbuf_set_field_8bytes(buf, RQL_EXEC_ROWS, 0);
  if (d < 0) {
    zql_diag(stmt, d);
    return -1;
  }
  return ret;
}

void zql_stmt_req_free(dhstmt *stmt) {
  stmt_req_state &r = stmt->req;
  zql_destroy_cnvt_rowbuf(stmt);
  zql_reset_batch_info(&r.batch);
  zql_param_plan_free(stmt);
  zql_destroy_stmt_dyn_info(stmt);
}

sdint4 zql_create_stmt_dyn_info(dhstmt *stmt) {
  memset(&stmt->req.dyn, 0, sizeof stmt->req.dyn);
  zql_dae_renew(stmt);
  return 0;
}

}  // extern "C"
