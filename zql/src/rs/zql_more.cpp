// Rows affected, and the rowid calls of a connection. See zql_more.h.
#include "zql/src/rs/zql_more.h"

#include <string.h>

#include "pub/mbs/kx_rowid.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_resp_fetch.h"
#include "zql/src/net/zql_resp_out.h"
#include "zql/src/rs/zql_rowbuf.h"
#include "zql/src/stmt/zql_req.h"
#include "zql/src/stmt/zql_stmt.h"
#include "zql/src/zql_handles.h"

namespace {

constexpr udint2 kFcQuery = 1;

// Chooses the source of the answer in zql_get_rows_affect: these codes take the count stored in
// the statement state, kFcQuery asks the cursor, and other codes leave -1.
bool changes_rows(udint2 fc) {
  switch (fc) {
    case 2:
    case 3:
    case 4:
    case 28:
    case RPL_FC_CURSOR_UPDATE:
    case RPL_FC_CURSOR_DELETE:
    case 69:
      return true;
    default:
      return false;
  }
}

// Both attributes must be nonzero; with either at 0 the cursor goes through forward_total_known
// before its rows are counted.
bool scrollable(const dhstmt *stmt) {
  return stmt->attr.cursor_type != 0 && stmt->attr.cursor_scrollable != 0;
}

// Forward only: the rows are known once nothing follows the current
// rowset but rows already asked for. 0 with *known, or a failure.
sdint4 forward_total_known(dhstmt *stmt, bool *known) {
  zql_cursor *cur = stmt->st.cursor;
  *known = false;
  if (cur->current == ZQL_CUR_BEFORE_FIRST) return 0;
  for (;;) {
    // current is 1-based and next 0-based: current 11 with 10 rows in the rowset gives next 20,
    // the first row after the rowset. After the last row, next equals the total and the loop ends
    // at once.
    const sdint8 next =
        cur->current == ZQL_CUR_AFTER_LAST ? cur->total_rows : cur->current - 1 + cur->rowset_rows;
    if (next >= cur->total_rows) break;
    // Asks for more only when the rowset ends exactly where the held block ends. With rows 0 to 49
    // held and next 20, rows still follow the rowset, so the total stays unknown without a
    // request.
    if (next != cur->held_first + cur->held_rows) return 0;
    // The first row past the held block: every row from it on.
    sdint8 avail = 0, idx = 0;
    sdint4 rc = cur->form == 0
                    ? zql_fetch_data(stmt, next, ZQL_ROWS_UNKNOWN, nullptr)
                    : zql_get_rs_bdta_by_row_pos(stmt, next, ZQL_ROWS_UNKNOWN, &avail, &idx);
    // A failure of this look-ahead is not reported: its records are cleared and the row count
    // stays -1.
    if (rc < 0) {
      zql_diag_clear(&stmt->diag);
      return 0;
    }
    // No row at next means that rows 0 to next - 1 are all there are: next 20 makes the total 20,
    // and the following pass ends the loop as known.
    if (rc == DSQL_NO_DATA && cur->total_rows == ZQL_ROWS_UNKNOWN) cur->total_rows = next;
  }
  *known = true;
  return 0;
}

}  // namespace

// rows must not be null here; zql_row_count_inner tests it first. The -1 set at the start is what
// the early returns leave behind.
extern "C" sdint4 zql_get_rows_affect(dhstmt *stmt, sdint8 *rows) {
  const udint2 fc = stmt->diag.dyn_fcode;
  *rows = -1;
  if (changes_rows(fc)) {
    *rows = stmt->st.rows_affected;
    return 0;
  }
  zql_cursor *cur = stmt->st.cursor;
  if (fc != kFcQuery || !stmt->st.cursor_open || zql_get_cursor_valid(cur) == 0) return 0;
  if (!scrollable(stmt)) {
    bool known = false;
    sdint4 rc = forward_total_known(stmt, &known);
    if (rc != 0 || !known) return rc;
  }
  sdint8 total = 0;
  sdint4 rc = zql_get_resultset_row_num(stmt, &total);
  if (rc < 0) return rc;
  *rows = total;
  return 0;
}

extern "C" sdint4 zql_row_count_inner(dhstmt *stmt, sdint8 *rows) {
  if (zql_check_async(stmt, ZQL_ASYNC_NONE) != EC_ZQL_SUCCESS) return DSQL_ERROR;
  // Tested before the null output, so a statement that has not executed gets the sequence error
  // even when rows is null.
  if (stmt->st.rows_affected == ZQL_ROWS_NOT_EXECUTED)
    return zql_diag(stmt, EC_ZQL_INVALID_FUNC_SEQUENCE);
  if (rows == nullptr) return 0;
  sdint4 rc = zql_get_rows_affect(stmt, rows);
  return rc < 0 ? DSQL_ERROR : 0;
}

// ---- more results --------------------------------------------------------------------

namespace {

// The next row of streamed output parameters: 101, or 100 past the last.
sdint4 next_out_row(dhstmt *stmt) {
  stmt_state &st = stmt->st;
  // Rows count from 1 and a negative out_row means none was started; parse_more sets 1 for the
  // first, so the call after it moves to 2.
  st.out_row = st.out_row < 0 ? 1 : st.out_row + 1;
  const dhdesc *ipd = stmt->desc.ipd;
  for (udint4 i = 1; ipd != nullptr && i <= ipd->hdr.count; i++) {
    // Without this reset a parameter read whole in the previous row would still count as read and
    // answer 100 in the new one.
    ipd_rec *r = zql_desc_ipd_rec(ipd, i);
    if (r) r->out_read_pos = 0;
  }
  // With max_out_rows 2, the move from row 1 to 2 answers 101 and the move to 3 answers 100,
  // leaving out_data_pending as it was.
  if ((udint4)st.out_row > stmt->rpl.max_out_rows) return DSQL_NO_DATA;
  st.out_data_pending = 1;
  st.cur_out_param = -1;
  return DSQL_PARAM_DATA_AVAILABLE;
}

// The more-result reply in b (the buffer given back): its result, with
// streamed output parameters after the last result set.
sdint4 parse_more(dhstmt *stmt, msgbuf *b) {
  sdint4 rc = zql_resp_more_result(stmt, b);
  // Released on every path once the reply is parsed, so callers must not touch b after parse_more.
  zql_release_con_msgbuf(stmt->con, b);
  if (rc != DSQL_NO_DATA) return rc;
  if (!stmt->exec.stream_out) return DSQL_NO_DATA;
  if (stmt->st.out_row < 0) stmt->st.out_row = 1;
  stmt->st.out_data_pending = 1;
  return DSQL_PARAM_DATA_AVAILABLE;
}

}  // namespace

extern "C" sdint4 zql_more_results_low(dhstmt *stmt, sdint4 option) {
  if (!zql_stmt_valid(stmt)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&stmt->diag);
  if (zql_check_async(stmt, ZQL_ASYNC_MORE_RESULTS) != EC_ZQL_SUCCESS) return DSQL_ERROR;
  dhcon *con = stmt->con;
  // A repeated call resumes the request already out, with the buffer kept in async_buf, and sends
  // nothing new.
  if (zql_async_pending(stmt) == ZQL_ASYNC_MORE_RESULTS) {
    msgbuf *b = stmt->exec.async_buf;
    sdint4 rc = zql_async_msg_recv(stmt, con, b, 1);
    if (rc < 0) {
      zql_release_con_msgbuf(con, b);
      return zql_diag(stmt, rc);
    }
    // Still waiting: the buffer must stay allocated, since the next call receives into it.
    if (stmt->exec.async_fcode != 0) return DSQL_STILL_EXECUTING;
    return parse_more(stmt, b);
  }
  // Nothing is left to ask the server for: either the open cursor is closed, or the call steps
  // through the output rows already received.
  if (stmt->st.no_more_results) {
    if (!stmt->exec.stream_out) {
      if (stmt->st.cursor_open) zql_close_cursor_low(stmt);
      return DSQL_NO_DATA;
    }
    return next_out_row(stmt);
  }
  msgbuf *b = zql_alloc_con_msgbuf(con);
  if (b == nullptr) return zql_diag(stmt, EC_ZQL_OUT_OF_MEMORY);
  zql_req_more_result(b, stmt, (udint2)option);
  b->server = stmt->rpl.exec_server > 0 ? 1 : 0;
  sdint4 rc;
  if (stmt->attr.async_enable) {
    rc = zql_async_msg_send(stmt, con, b, ZQL_ASYNC_MORE_RESULTS);
    if (rc < 0) {
      zql_release_con_msgbuf(con, b);
      return zql_diag(stmt, rc);
    }
    // A reply may already be complete after the send; async_fcode is then 0 and control falls
    // through to the same parsing as the synchronous path.
    if (stmt->exec.async_fcode != 0) return DSQL_STILL_EXECUTING;
  } else {
    rc = zql_msg(con, b);
    if (rc < 0) {
      zql_release_con_msgbuf(con, b);
      return zql_diag(stmt, rc);
    }
  }
  return parse_more(stmt, b);
}

// ---- rowids ------------------------------------------------------------------------

extern "C" sdint4 zql_build_rowid_inner(dhcon *con, sdint4 epno, sdint8 partno, udint8 rowno,
                                        sdbyte *buf, udint4 buf_len, udint4 *out_len) {
  // The row number has 6 of the 12 bytes, beside 2 for epno and 4 for partno, hence the limit of
  // 281474976710655.
  const udint8 kRowMax = (1ULL << 48) - 1;
  if (epno < -1 || epno > 0xFFFF || partno < -1 || partno > 65534 || rowno < 1 || rowno > kRowMax ||
      buf == nullptr || buf_len < KXRD_BIN_LEN || out_len == nullptr)
    return zql_diag(con, EC_ZQL_INVALID_ARG);
  kxrd r;
  // The -1 is replaced before the cast, which would otherwise turn it into 65535.
  r.epno = (udint2)(epno < 0 ? 0 : epno);
  r.hpno = (udint4)(partno < 0 ? 0 : partno);
  r.row = (sdint8)rowno;
  kxrd_to_bin(&r, (udbyte *)buf);
  *out_len = KXRD_BIN_LEN;
  return 0;
}

extern "C" sdint4 zql_rowid_to_char_inner(dhcon *con, const sdbyte *rowid, udint4 rowid_len,
                                          sdbyte *buf, udint4 buf_len, udint4 *out_len) {
  if (rowid == nullptr || rowid_len != KXRD_BIN_LEN) return zql_diag(con, EC_ZQL_INVALID_ARG);
  kxrd r;
  kxrd_from_bin((const udbyte *)rowid, &r);
  const bool empty = kxrd_is_equal(r, g_kxrd_zero) || kxrd_is_equal(r, g_kxrd_undef);
  const udint4 len = empty ? 0 : KXRD_TEXT_LEN;
  if (buf == nullptr) {
    if (out_len == nullptr) return zql_diag(con, EC_ZQL_INVALID_IND_PTR);
    *out_len = len;
    return 0;
  }
  // Room for 19 bytes is required even when the rowid is empty and only the NUL is written.
  if (buf_len < KXRD_TEXT_LEN + 1) return zql_diag(con, EC_ZQL_INVALID_STR_OR_BUF_LEN);
  if (!empty && kxrd_base64_from_kxrd_bin((const udbyte *)rowid, KXRD_BIN_LEN, (char *)buf,
                                          (sdint4)buf_len) != KXRD_TEXT_LEN)
    return zql_diag(con, EC_ZQL_INVALID_ARG);
  buf[len] = 0;
  if (out_len) *out_len = len;
  return 0;
}

extern "C" sdint4 zql_char_to_rowid_inner(dhcon *con, const sdbyte *text, udint4 text_len,
                                          sdbyte *buf, udint4 buf_len, udint4 *out_len) {
  if (text == nullptr || text_len != KXRD_TEXT_LEN) return zql_diag(con, EC_ZQL_INVALID_ARG);
  // The length query returns before the text is decoded, so malformed characters show up only in
  // the call with a buffer.
  if (buf == nullptr) {
    if (out_len == nullptr) return zql_diag(con, EC_ZQL_INVALID_IND_PTR);
    *out_len = KXRD_BIN_LEN;
    return 0;
  }
  if (buf_len < KXRD_BIN_LEN) return zql_diag(con, EC_ZQL_INVALID_ARG);
  if (kxrd_base64_to_kxrd_bin((const char *)text, KXRD_TEXT_LEN, (udbyte *)buf, KXRD_BIN_LEN) !=
      KXRD_BIN_LEN)
    return zql_diag(con, EC_ZQL_INVALID_CONVERT_STR);
  if (out_len) *out_len = KXRD_BIN_LEN;
  return 0;
}

namespace {

// The output delivery below hands a cursor parameter to its statement
// through this.
const struct more_installer {
  // Runs during static initialization, so the function is registered without any explicit setup
  // call.
  more_installer() { zql_resp_out_install_more_results(zql_more_results_low); }
} g_more_installer;

}  // namespace
