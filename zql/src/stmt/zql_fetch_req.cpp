// Fetch, cursor-name, get-data and put-data requests. See zql_fetch_req.h
// and docs/requests.md.
#include "zql/src/stmt/zql_fetch_req.h"

#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/stmt/zql_req.h"

namespace {

sdint4 sql_code_page(const dhstmt *s) {
  return s->req.sql_charset ? s->req.sql_charset : s->con->cnvt_info.local_code;
}

// Whether a body of n more bytes still fits in a message.
bool fits(const msgbuf *buf, udint8 n) {
  return static_cast<udint8>(buf->used) + n <= ZQL_MSG_MAX_LEN;
}

sdint4 finish(msgbuf *buf) {
  msgbuf_set_nlen(buf);
  return msgbuf_status(buf);
}

void write_first_pos(msgbuf *buf, udint2 group, udint2 file, udint4 page) {
  msgbuf_write_2bytes(buf, group);
  msgbuf_write_2bytes(buf, file);
  msgbuf_write_4bytes(buf, page);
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
  if (!fits(buf, 4)) return EC_ZQL_MSG_TOO_LONG;
  msgbuf_write_4bytes(buf, flag & 0xFFu);
  return finish(buf);
}

sdint4 zql_req_get_data(msgbuf *buf, const lob_info *info, dhstmt *stmt, udbyte clob,
                        udint4 length) {
  zql_req_begin(buf, stmt, CMD_GET_DATA);
  msgbuf_write_1byte(buf, clob);
  msgbuf_write_4bytes(buf, info->table_id);
  msgbuf_write_2bytes(buf, info->col_id);
  msgbuf_write_8bytes(buf, static_cast<udint8>(info->lob_id));
  write_first_pos(buf, info->first_group, info->first_file, info->first_page);
  msgbuf_write_2bytes(buf, info->cur_file);
  msgbuf_write_4bytes(buf, info->cur_page);
  msgbuf_write_2bytes(buf, static_cast<udint2>(info->cur_offset & 0xFFFFu));
  msgbuf_write_4bytes(buf, length);
  return finish(buf);
}

sdint4 zql_req_get_data_arr(msgbuf *buf, udint4 count, const lob_req_elem *entries, dhstmt *stmt,
                            udint4 size_kb) {
  if (count > 0xFFFFu) return EC_ZQL_MSG_TOO_LONG;
  zql_req_begin(buf, stmt, CMD_GET_DATA_ARR);
  msgbuf_set_field_4bytes(buf, RQL_GET_DATA_ARR_SIZE_KB, size_kb);
  msgbuf_set_field_2bytes(buf, RQL_GET_DATA_ARR_COUNT, static_cast<udint2>(count));
  for (udint4 k = 0; k < count; k++) {
    const lob_req_elem &e = entries[k];
    msgbuf_write_1byte(buf, e.clob);
    msgbuf_write_4bytes(buf, e.table_id);
    msgbuf_write_2bytes(buf, e.col_id);
    msgbuf_write_8bytes(buf, static_cast<udint8>(e.lob_id));
    write_first_pos(buf, e.first_group, e.first_file, e.first_page);
  }
  return finish(buf);
}

void zql_put_data_set_head(msgbuf *buf, udint2 param_no) {
  msgbuf_set_field_2bytes(buf, RQL_PUT_DATA_PARAM, param_no);
}

sdint4 zql_req_put_data(msgbuf *buf, dhstmt *stmt, const void *data, udint4 length, udint4 chars,
                        udint2 param_no) {
  zql_req_begin(buf, stmt, CMD_PUT_DATA);
  if (!fits(buf, 8u + static_cast<udint8>(length))) return EC_ZQL_MSG_TOO_LONG;
  zql_put_data_set_head(buf, param_no);
  msgbuf_write_4bytes(buf, length);
  msgbuf_write_4bytes(buf, chars);
  msgbuf_write(buf, data, length);
  return finish(buf);
}

sdint4 zql_req_put_data2(msgbuf *buf, dhstmt *stmt, const void *data, udint4 length, udint4 chars,
                         udint2 param_no, const udbyte *lob_head) {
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
