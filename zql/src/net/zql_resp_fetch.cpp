// The fetch, more-result and table-stamp replies. See zql_resp_fetch.h.
#include "zql/src/net/zql_resp_fetch.h"

#include <string.h>

#include "base/kx_le.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_msgrd.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/net/zql_resp_exec.h"
#include "zql/src/rs/zql_rowbuf.h"
#include "zql/src/stmt/zql_rs_cache_stmt.h"
#include "zql/src/zql_handles.h"

namespace {

// Function codes whose more-result replies carry result rows.
constexpr udint2 kFcQuery = 1;
constexpr udint2 kFcCall = 28;

// A reply whose head arrived and whose body length holds: the head fields
// by offset, the body [body, body + len). False for a short reply or a body
// length that claims more than arrived.
struct reply_view {
  zql::msg_reader head;
  const udbyte *body = nullptr;
  udint4 len = 0;

  bool of(const msgbuf *buf) {
    head = zql::msg_reader::of_reply(buf);
    if (!head.has(MSG_HEAD_SIZE)) return false;
    udint8 n = head.u32_at(MSG_HEAD_OFF_LEN);
    if (n > head.size() - MSG_HEAD_SIZE) return false;
    body = head.data() + MSG_HEAD_SIZE;
    len = (udint4)n;
    return true;
  }
  sdint4 rc() const { return head.i32_at(MSG_HEAD_OFF_RET); }
  sdint8 total() const { return (sdint8)head.u64_at(RPL_FETCH_TOTAL); }
  udint4 rows() const { return head.u32_at(RPL_FETCH_ROWS); }
};

// Row first of a fetch, 0 for a fetch that asks for the total (row
// ZQL_ROWS_UNKNOWN).
udint8 from_row(sdint8 first) { return first > 0 && first < ZQL_ROWS_UNKNOWN ? (udint8)first : 0; }

// The first row the fetch request in buf asked for, as from_row gives it.
udint8 asked_row(const msgbuf *buf) {
  const msgbuf_chunk &q = buf->first_chunk;
  if (q.data == nullptr || q.used < RQL_FETCH_FIRST_ROW + 8) return 0;
  return from_row((sdint8)kx_le_get_u64(q.data + RQL_FETCH_FIRST_ROW));
}

// A server warning that becomes a record: not 0 and not 121, which marks
// per-row warnings in other replies and nothing here.
void warn(dhstmt *stmt, sdint4 rc) {
  if (rc != 0 && rc != EC_SVR_ROW_WARNINGS)
    zql_resp_record_warn(&stmt->diag, rc, &stmt->con->cnvt_info);
}

}  // namespace

extern "C" sdint4 zql_resp_fetch(dhstmt *stmt, sdint8 first_row, msgbuf *buf, sdint8 *rows_out) {
  if (rows_out) *rows_out = 0;
  reply_view v;
  if (!v.of(buf)) return zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);
  zql_cursor *cur = stmt->st.cursor;
  if (cur == nullptr) return zql_diag(stmt, EC_ZQL_INVALID_CURSOR_STATUS);
  const sdint4 rc = v.rc();
  if (rc == RPL_FETCH_RC_END) {
    if (v.total() < 0) return zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);
    zql_set_cursor_total_rows(cur, v.total());
    return DSQL_NO_DATA;
  }
  if (rc < 0) return zql_resp_record_err(&stmt->diag, buf, &stmt->con->cnvt_info);
  const udint4 rows = v.rows();
  if (!zql_resp_total_fits(v.total(), from_row(first_row), rows))
    return zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);
  warn(stmt, rc);
  const sdint8 total = v.total();
  sdint4 r;
  if (buf->reply != msgbuf_reply_inline(buf) && !buf->reply_lent && v.len != 0) {
    // A reply of its own block: the cursor keeps it and reads the rows
    // where they arrived (taking a heap reply moves it; a short one in a
    // large kept block comes out as a copy, the rows at the same offset).
    const udint4 off = (udint4)(v.body - buf->reply);
    msgbuf_reply blk = {};
    if (msgbuf_reply_take(buf, &blk) != 0) return zql_diag(stmt, EC_ZQL_OUT_OF_MEMORY);
    r = zql_fill_cursor_kept(stmt, first_row, rows, blk.data, off, v.len);
  } else {
    r = zql_fill_cursor(stmt, first_row, rows, v.body, v.len);
  }
  if (r != 0) return r;
  if (rows_out) *rows_out = rows;
  zql_set_cursor_total_rows(cur, total);
  return 0;
}

extern "C" sdint4 zql_resp_fetch_bdta(dhstmt *stmt, msgbuf *buf) {
  reply_view v;
  if (!v.of(buf)) return zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);
  zql_cursor *cur = stmt->st.cursor;
  if (cur == nullptr) return zql_diag(stmt, EC_ZQL_INVALID_CURSOR_STATUS);
  bdta_rs *b = &cur->bat;
  const sdint4 rc = v.rc();
  if (rc == 0 || rc == EC_SVR_EMPTY_RESULT || rc == EC_SVR_WARN_126) {
    if (!zql_resp_total_fits(v.total(), asked_row(buf), v.rows()))
      return zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);
    // Raw packets only need the pack buffer; the batch forms unpack from
    // the reply itself.
    if (cur->form != 1)
      return zql_resp_rs_bdta_data(stmt, v.total(), (sdint8)v.rows(), v.body, v.len);
    if (b->pack_cap < v.len) {
      sdint4 r = zql_realloc_bdta_rs_buf(&b->pack_buf, &b->pack_cap, v.len);
      if (r != 0) return zql_diag(stmt, r);
    }
    b->svr_total = v.total();
    b->last_rows = v.rows();
    if (v.len) memcpy(b->pack_buf, v.body, v.len);
    b->pack_used = v.len;
    return 0;
  }
  if (rc == RPL_FETCH_RC_END) {
    if (v.total() < 0) return zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);
    // No rows came: the caller must not count the last block again.
    b->svr_total = v.total();
    b->last_rows = 0;
    return DSQL_NO_DATA;
  }
  if (rc < 0) return zql_resp_record_err(&stmt->diag, buf, &stmt->con->cnvt_info);
  zql_diag(stmt, rc);
  return -1;
}

extern "C" sdint4 zql_resp_more_result(dhstmt *stmt, msgbuf *buf) {
  reply_view v;
  const bool whole = v.of(buf);
  if (whole) {
    udint2 fc = zql_resp_fcode(v.head.u16_at(RPL_EXEC_KIND));
    stmt->rpl.rs_fcode = fc;
    if (stmt->diag.dyn_fcode == 0) stmt->diag.dyn_fcode = fc;
  }
  // The previous result goes whatever the reply says.
  if (stmt->st.cursor != nullptr) zql_deinit_cursor(stmt->st.cursor);
  stmt->st.cursor_open = 0;
  stmt->st.rs_capable = 0;
  zql_reset_desc(stmt->desc.ird);
  if (!whole) return zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);

  const sdint4 rc = v.rc();
  if (rc < 0) return zql_resp_record_err(&stmt->diag, buf, &stmt->con->cnvt_info);
  if (rc == EC_SVR_NO_MORE_RESULTSET) {
    stmt->st.no_more_results = 1;
    if (!stmt->exec.stream_out) stmt->rpl.exec_server = -1;
    return DSQL_NO_DATA;
  }
  // The body starts with the result rows: a print text or output values
  // would be read as descriptions.
  if (v.head.u32_at(RPL_EXEC_PRINT_LEN) != 0 || v.head.u16_at(RPL_EXEC_OUT_FLAG) != 0)
    return zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);
  warn(stmt, rc);
  stmt->st.rs_capable = v.head.u8_at(RPL_EXEC_UPDATABLE) ? 1 : 0;
  stmt->diag.row_count = (sdint8)v.head.u64_at(RPL_EXEC_TOTAL);
  zql_rs_cache_note_reply(stmt, stmt->rpl.rs_fcode, stmt->diag.row_count,
                          v.head.i32_at(RPL_EXEC_TRX_STATE));
  if ((stmt->rpl.rs_fcode != kFcQuery && stmt->rpl.rs_fcode != kFcCall) ||
      v.head.u16_at(RPL_EXEC_NCOLS) == 0)
    return 0;
  udint4 off = RPL_BODY;
  sdint4 server = buf->server > 0 ? 1 : 0;
  zql_exec_carried k = {};
  sdint4 rr = zql_resp_rs_rowbuf(server, stmt, v.head.data(), MSG_HEAD_SIZE + v.len, 0, &off, &k);
  return rr != 0 ? rr : zql_open_reply_rs(stmt, &k.result);
}

extern "C" sdint4 zql_resp_table_ts(msgbuf *buf, udint2 *count_out, sdint8 *stamps_out,
                                    udint4 cap) {
  if (count_out) *count_out = 0;
  reply_view v;
  if (!v.of(buf)) return EC_ZQL_INVALID_COMM_MSG;
  const sdint4 rc = v.rc();
  if (rc < 0) return rc;
  const udint2 n = v.head.u16_at(RPL_TAB_TS_COUNT);
  zql::msg_reader r(v.body, v.len);
  const udbyte *p = r.bytes((udint8)n * RPL_TAB_TS_STAMP_LEN);
  if (p == nullptr || n > cap || (n != 0 && stamps_out == nullptr)) return EC_ZQL_INVALID_COMM_MSG;
  for (udint2 i = 0; i < n; i++)
    stamps_out[i] = kx_le_get_i64(p + (size_t)i * RPL_TAB_TS_STAMP_LEN);
  if (count_out) *count_out = n;
  return EC_ZQL_SUCCESS;
}
