// Fetch, cursor-name and put-data requests. See zql_fetch_req.h
// and docs/requests.md.
#include "zql/src/stmt/zql_fetch_req.h"

#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/stmt/zql_req.h"

namespace {

// Fills a caller's message buffer with one request and leaves the sending to the caller.
// zql_req_begin comes first, then the head fields and the body, and the length is set last, once
// the body is complete. A builder that returns an error stops before that last step, so its buffer
// is half built and must not be sent. The fetch request has only head fields, so it needs no size
// test.
sdint4 sql_code_page(const dhstmt *s) {
  return s->req.sql_charset ? s->req.sql_charset : s->con->cnvt_info.local_code;
}

// Whether a body of n more bytes still fits in a message.
bool fits(const msgbuf *buf, udint8 n) {
  // The sum is taken in 64 bits, so a length near 4 GB cannot wrap round and pass.
  return static_cast<udint8>(buf->used) + n <= ZQL_MSG_MAX_LEN;
}

sdint4 finish(msgbuf *buf) {
  msgbuf_set_nlen(buf);
  return msgbuf_status(buf);
}

}  // namespace

extern "C" {

sdint4 zql_req_fetch(dhstmt *stmt, udint8 first_row, udint8 row_count, msgbuf *buf) {
  zql_req_begin(buf, stmt, CMD_FETCH);
  msgbuf_set_field_8bytes(buf, RQL_FETCH_FIRST_ROW, first_row);
  msgbuf_set_field_8bytes(buf, RQL_FETCH_NROWS, row_count);
  msgbuf_set_field_4bytes(buf, RQL_FETCH_PKG_SIZE, static_cast<udint4>(stmt->attr.fetch_pkg_size));
  msgbuf_set_nlen(buf);
  return 0;
}

sdint4 zql_req_set_cur_name(msgbuf *buf, dhstmt *stmt, const char *name, udint4 len, udint4 flag) {
  zql_req_begin(buf, stmt, CMD_CURSOR_SET_NAME);
  sdint4 rc = zql_req_write_text(buf, &stmt->con->cnvt_info, sql_code_page(stmt), name, len);
  if (rc < 0) return rc;
  // The size of the converted name is known only now, so room for the flag is tested after it.
  if (!fits(buf, 4)) return EC_ZQL_MSG_TOO_LONG;
  msgbuf_write_4bytes(buf, flag & 0xFFu);
  return finish(buf);
}

void zql_put_data_set_head(msgbuf *buf, udint2 param_no) {
  msgbuf_set_field_2bytes(buf, RQL_PUT_DATA_PARAM, param_no);
}

sdint4 zql_req_put_data(msgbuf *buf, dhstmt *stmt, const void *data, udint4 length, udint4 chars,
                        udint2 param_no) {
  zql_req_begin(buf, stmt, CMD_PUT_DATA);
  // The 8 covers the two u32 counts written ahead of the data.
  if (!fits(buf, 8u + static_cast<udint8>(length))) return EC_ZQL_MSG_TOO_LONG;
  zql_put_data_set_head(buf, param_no);
  msgbuf_write_4bytes(buf, length);
  msgbuf_write_4bytes(buf, chars);
  msgbuf_write(buf, data, length);
  return finish(buf);
}

sdint4 zql_req_put_data2(msgbuf *buf, dhstmt *stmt, const void *data, udint4 length, udint4 chars,
                         udint2 param_no, const udbyte *lob_head) {
  // lob_head must not be null. The size picked here serves both the test and the write, so the two
  // cannot disagree.
  const udint4 head_len =
      lob_head[0] == ZQL_PUT_DATA2_KIND_WIDE ? ZQL_PUT_DATA2_HEAD_WIDE : ZQL_PUT_DATA2_HEAD;
  zql_req_begin(buf, stmt, CMD_PUT_DATA2);
  if (!fits(buf, head_len + 8u + static_cast<udint8>(length))) return EC_ZQL_MSG_TOO_LONG;
  zql_put_data_set_head(buf, param_no);
  msgbuf_write(buf, lob_head, head_len);
  msgbuf_write_4bytes(buf, length);
  msgbuf_write_4bytes(buf, chars);
  msgbuf_write(buf, data, length);
  return finish(buf);
}

}  // extern "C"
