// The cursor's movement by every fetch orientation, the fetch exchanges, and
// the close of a result. See zql_rowbuf.h.

#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/lob/zql_lob_rs.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/net/zql_resp_fetch.h"
#include "zql/src/rs/zql_bulk.h"
#include "zql/src/rs/zql_fill.h"
#include "zql/src/rs/zql_rowbuf.h"
#include "zql/src/stmt/zql_fetch_req.h"
#include "zql/src/stmt/zql_req.h"
#include "zql/src/stmt/zql_stmt.h"
#include "zql/src/zql_handles.h"

namespace {

// Function code of a query.
constexpr udint2 kFcQuery = 1;

// Reduces the statement's server number to 0 or 1; fetch and close both stamp the result on the
// message buffer before it is sent.
sdint4 server_of(const dhstmt *stmt) { return stmt->rpl.exec_server > 0 ? 1 : 0; }

sdint8 min8(sdint8 a, sdint8 b) { return a < b ? a : b; }

// Before the first or after the last row, with an empty rowset: 100.
sdint4 outside(zql_cursor *cur, sdint8 pos) {
  // The position is one of the two out-of-range markers, and the size goes to 0 with it, so a
  // later NEXT does not add the size of an old rowset.
  cur->current = pos;
  cur->rowset_rows = 0;
  return DSQL_NO_DATA;
}

sdint8 array_size(const dhstmt *stmt) {
  // A size of 0 counts as one row, and a size such as 2^32 is cut to 0x7FFFFFFF, so a rowset asks
  // for at least one row.
  ulength a = stmt->desc.cur_ard->hdr.array_size;
  return a == 0 ? 1 : (sdint8)min8((sdint8)a, 0x7FFFFFFF);
}

// The total made known: 0 with T, or the failure. A server that still does
// not give it answers with a fault.
sdint4 known_total(dhstmt *stmt, sdint8 *T) {
  // T is the caller's own copy of the total, both input and output: a known value costs no
  // exchange, an unknown one is replaced after asking the server.
  if (*T != ZQL_ROWS_UNKNOWN) return 0;
  sdint4 rc = zql_get_resultset_row_num(stmt, T);
  if (rc < 0) return rc;
  if (*T == ZQL_ROWS_UNKNOWN) return zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);
  return 0;
}

}  // namespace

// ---- asking the server -----------------------------------------------------------------

namespace {

// One CMD_FETCH of count rows from start, its reply handed to parse.
template <class F>
sdint4 fetch_exchange(dhstmt *stmt, sdint8 start, sdint8 count, F &&parse) {
  dhcon *con = stmt->con;
  msgbuf *b = zql_alloc_con_msgbuf(con);
  if (b == nullptr) return zql_diag(stmt, EC_ZQL_OUT_OF_MEMORY);
  // A negative count is sent as 0. The start goes out unsigned and unchecked, which lets a caller
  // pass ZQL_ROWS_UNKNOWN as the position.
  zql_req_fetch(stmt, (udint8)start, (udint8)(count < 0 ? 0 : count), b);
  b->server = server_of(stmt);
  sdint4 rc = zql_msg(con, b);
  // The reply lives in b, so parse has to run before the buffer is released. A failed exchange
  // skips parse and leaves a record instead.
  rc = rc == EC_ZQL_SUCCESS ? parse(b) : zql_diag(stmt, rc);
  zql_release_con_msgbuf(con, b);
  return rc;
}

}  // namespace

extern "C" sdint4 zql_fetch_data(dhstmt *stmt, sdint8 start, sdint8 count, sdint8 *rows_out) {
  sdint8 rows = 0;
  sdint4 rc = fetch_exchange(stmt, start, count,
                             [&](msgbuf *b) { return zql_resp_fetch(stmt, start, b, &rows); });
  // Written on failure too; the count is still 0 when the exchange failed before the reply was
  // parsed.
  if (rows_out) *rows_out = rows;
  return rc;
}

// Uses the same exchange as zql_fetch_data, but the parser takes neither the start nor a row
// count, so the caller gets only the return code.
extern "C" sdint4 zql_fetch_bdta_data(dhstmt *stmt, sdint8 start, sdint8 count) {
  return fetch_exchange(stmt, start, count,
                        [&](msgbuf *b) { return zql_resp_fetch_bdta(stmt, b); });
}

extern "C" sdint4 zql_get_resultset_row_num(dhstmt *stmt, sdint8 *total_out) {
  zql_cursor *cur = stmt->st.cursor;
  if (cur == nullptr) return zql_diag(stmt, EC_ZQL_INVALID_CURSOR_STATUS);
  // Asks for one row at position ZQL_ROWS_UNKNOWN, through the fetch that suits the cursor's form,
  // and then reads the total back from the cursor. Only negative codes stop it, so it can succeed
  // with the total still unknown; known_total turns that case into a record.
  if (cur->total_rows == ZQL_ROWS_UNKNOWN) {
    sdint4 rc;
    if (cur->form == 0) {
      rc = zql_fetch_data(stmt, ZQL_ROWS_UNKNOWN, 1, nullptr);
    } else {
      sdint8 avail = 0, idx = 0;
      rc = zql_get_rs_bdta_by_row_pos(stmt, ZQL_ROWS_UNKNOWN, 1, &avail, &idx);
    }
    if (rc < 0) return rc;
  }
  *total_out = cur->total_rows;
  return 0;
}

// ---- movement ----------------------------------------------------------------------------

extern "C" sdint4 zql_locate_abs(dhstmt *stmt, sdint8 n, zql_fetch_req *req) {
  // The cursor is used without a null test, so callers must have checked it. On success only req
  // is filled and the cursor stays where it is; when the row is out of range the cursor is moved
  // outside and 100 returned.
  zql_cursor *cur = stmt->st.cursor;
  sdint8 T = cur->total_rows;
  sdint4 rc = known_total(stmt, &T);
  if (rc != 0) return rc;
  if (T < 1) return outside(cur, ZQL_CUR_AFTER_LAST);
  const sdint8 A = array_size(stmt);
  if (n < 0) {
    udint8 m = (udint8)0 - (udint8)n;  // |n|, INT64_MIN included
    // Counts back from the end: with T = 10, A = 3 and n = -2, m is 2, the start is 8 and the
    // count 2, which gives rows 9 and 10.
    if (m <= (udint8)T) {
      req->start = T + n;
      // The target lies before row 1 but within one rowset of it, so the first rowset is given: T
      // = 2, A = 5 and n = -4 fetch both rows from 0. With A = 3 the cursor would go before the
      // first row.
      req->count = min8(A, (sdint8)m);
    } else if ((udint8)A >= m) {
      req->start = 0;
      req->count = min8(A, T);
    } else {
      return outside(cur, ZQL_CUR_BEFORE_FIRST);
    }
    return 0;
  }
  if (n == 0) return outside(cur, ZQL_CUR_BEFORE_FIRST);
  if (n > T) return outside(cur, ZQL_CUR_AFTER_LAST);
  // n counts from 1 and start from 0. With T = 10, A = 3 and n = 9 the start is 8 and the count is
  // cut to the 2 rows left.
  req->start = n - 1;
  req->count = min8(A, T - n + 1);
  return 0;
}

// Works in two stages: the switch turns the orientation into a 0-based start and a count in req,
// or returns early with the cursor outside or unmoved; then the cursor takes the new position and
// zql_fill_cols delivers the rows. C is 1-based, so row C has start C - 1.
extern "C" sdint4 zql_fetch_cursor(dhstmt *stmt, sdint2 orientation, sdint8 n,
                                   ulength *rows_fetched) {
  zql_cursor *cur = stmt->st.cursor;
  if (rows_fetched) *rows_fetched = 0;
  if (cur == nullptr) return zql_diag(stmt, EC_ZQL_INVALID_CURSOR_STATUS);
  sdint8 T = cur->total_rows;
  if (T < 1) return outside(cur, ZQL_CUR_AFTER_LAST);
  const sdint8 A = array_size(stmt);
  const sdint8 C = cur->current;
  const sdint8 R = cur->rowset_rows;
  zql_fetch_req req = {0, 0, 0};
  bool conflict = false;
  sdint4 rc = 0;
  // Both lambdas capture T by reference, so a total learned by known_total inside a case also
  // limits the count they compute.
  auto first_rowset = [&]() {
    req.start = 0;
    req.count = min8(A, T);
  };
  auto from = [&](sdint8 start) {
    req.start = start;
    req.count = min8(A, T - start);
  };
  switch (orientation) {
    case RAZA_FETCH_NEXT:
      if (C == ZQL_CUR_BEFORE_FIRST) {
        first_rowset();
      } else if (C == ZQL_CUR_AFTER_LAST) {
        return DSQL_NO_DATA;
      } else {
        // C + R is the first row after the current rowset. With C = 4, R = 3 and T = 10 that is
        // row 7, start 6; with T = 6 the rows have run out.
        if (T < C + R) return outside(cur, ZQL_CUR_AFTER_LAST);
        from(C + R - 1);
      }
      break;
    case RAZA_FETCH_FIRST:
      first_rowset();
      break;
    case RAZA_FETCH_LAST:
      if ((rc = known_total(stmt, &T)) != 0) return rc;
      if (T < 1) return outside(cur, ZQL_CUR_AFTER_LAST);
      // With T = 10 and A = 3 the start is 7, giving rows 8 to 10; a result shorter than the
      // rowset starts at 0.
      from(A <= T ? T - A : 0);
      break;
    case RAZA_FETCH_PRIOR:
      if (C == ZQL_CUR_BEFORE_FIRST) return DSQL_NO_DATA;
      if (C == ZQL_CUR_AFTER_LAST) {
        if ((rc = known_total(stmt, &T)) != 0) return rc;
        if (T < 1) return outside(cur, ZQL_CUR_AFTER_LAST);
        // From after the last row, PRIOR gives the last full rowset. If the whole result is
        // smaller than A, it gives the first rowset with the conflict warning.
        if (T >= A) {
          from(T - A);
        } else {
          conflict = true;
          first_rowset();
        }
      } else if (C == 1) {
        return outside(cur, ZQL_CUR_BEFORE_FIRST);
      } else if (C <= A) {
        conflict = true;
        first_rowset();
      } else {
        from(C - 1 - A);
      }
      break;
    case RAZA_FETCH_ABSOLUTE:
      if ((rc = zql_locate_abs(stmt, n, &req)) != 0) return rc;
      break;
    case RAZA_FETCH_RELATIVE:
      // Outside the rows there is no current row to count from, so the offset is handed to
      // zql_locate_abs: forward from the first row, or backward from the last. An offset pointing
      // further out leaves the cursor unmoved.
      if (C == ZQL_CUR_BEFORE_FIRST) {
        if (n <= 0) return DSQL_NO_DATA;
        if ((rc = zql_locate_abs(stmt, n, &req)) != 0) return rc;
      } else if (C == ZQL_CUR_AFTER_LAST) {
        if (n >= 0) return DSQL_NO_DATA;
        if ((rc = zql_locate_abs(stmt, n, &req)) != 0) return rc;
      } else if (C == 1 && n < 0) {
        return outside(cur, ZQL_CUR_BEFORE_FIRST);
      } else if (n < 0 && C + n < 1) {  // C > 1: no overflow
        // The target is before row 1, and the size of the offset decides: C = 4 and n = -5 give
        // the first rowset when A is 10, but go before the first row when A is 3.
        if ((udint8)0 - (udint8)n > (udint8)A) return outside(cur, ZQL_CUR_BEFORE_FIRST);
        first_rowset();
      } else {
        sdint8 target;
        // Backward moves below row 1 were handled above, so an overflow here can only come from a
        // large positive offset, which lies beyond any row.
        if (__builtin_add_overflow(C, n, &target)) return outside(cur, ZQL_CUR_AFTER_LAST);
        if ((rc = known_total(stmt, &T)) != 0) return rc;
        if (T < target) return outside(cur, ZQL_CUR_AFTER_LAST);
        from(target - 1);
      }
      break;
    case RAZA_FETCH_BOOKMARK: {
      if (stmt->attr.use_bookmarks == 0) return zql_diag(stmt, EC_ZQL_INVALID_FETCH_TYPE);
      if (stmt->attr.fetch_bookmark_ptr == nullptr)
        return zql_diag(stmt, EC_ZQL_INVALID_BOOKMARK_VALUE);
      sdint8 found = 0;
      rc = zql_find_bookmark(stmt, stmt->attr.fetch_bookmark_ptr, &found);
      // This code comes back without a record, so it is added here; other failures are passed on
      // as they are.
      if (rc == EC_ZQL_INVALID_BOOKMARK_VALUE) return zql_diag(stmt, rc);
      if (rc != 0) return rc;
      sdint8 target;
      // found is 0-based, so the extra 1 makes target a 1-based row: found = 4 and n = 2 give row
      // 7. An overflow at either step replaces the target before the range tests below.
      if (__builtin_add_overflow(found, n, &target) || __builtin_add_overflow(target, 1, &target)) {
        target = n < 0 ? 0 : ZQL_ROWS_UNKNOWN;
      }
      if ((rc = known_total(stmt, &T)) != 0) return rc;
      if (target < 1) return outside(cur, ZQL_CUR_BEFORE_FIRST);
      if (target > T) {
        cur->current = ZQL_CUR_AFTER_LAST;  // the rowset keeps its size
        return DSQL_NO_DATA;
      }
      if ((rc = zql_locate_abs(stmt, target, &req)) != 0) return rc;
      break;
    }
    default:
      return zql_diag(stmt, EC_ZQL_INVALID_OPERATION);
  }
  // Only leaves the warning; the fetch goes on, and the return code is adjusted at the end.
  if (conflict) zql_diag(stmt, EC_ZQL_CURSOR_OP_CONFLICT);

  // Position and size as requested, before it is known how many rows arrive; they are corrected
  // from req after the fill.
  cur->current = req.start + 1;
  cur->rowset_rows = req.count;
  zql_reset_desc_ids_for_fetch(stmt->desc.ird);
  req.fetched = 0;
  rc = zql_fill_cols(stmt, &req);

  if (rows_fetched) *rows_fetched = (ulength)req.fetched;
  ulength *processed = stmt->desc.ird->hdr.rows_processed_ptr;
  if (processed) *processed = (ulength)req.fetched;
  // A short delivery shrinks the rowset: 2 rows out of 5 requested set the size to 2, so the
  // following NEXT starts right after those 2 rows.
  if (req.fetched != 0) {
    cur->rowset_rows = req.fetched;
    cur->current = req.start + 1;
  } else if (rc == DSQL_NO_DATA) {
    // Nothing delivered and no data: the rows ran out after all.
    outside(cur, ZQL_CUR_AFTER_LAST);
  }
  cur->rowset_off = 0;
  // The warning changes only a plain success; an error or no-data code from the fill is returned
  // unchanged.
  return rc == 0 && conflict ? DSQL_SUCCESS_WITH_INFO : rc;
}

// ---- closing -------------------------------------------------------------------------------

namespace {

// A query's result; a bulk operation through the open cursor gives the
// statement its own type, and the cursor stays the query's.
bool query_result(const dhstmt *stmt) {
  const udint2 fc = stmt->diag.dyn_fcode;
  if (fc == kFcQuery) return true;
  // These types count as a query only while a cursor is open, since they also describe statements
  // that have no result to close.
  return stmt->st.cursor_open &&
         (fc == ZQL_BULK_TYPE_INSERT || fc == ZQL_BULK_TYPE_DELETE || fc == ZQL_BULK_TYPE_UPDATE ||
          fc == ZQL_BULK_TYPE_DELETE_CURRENT || fc == ZQL_BULK_TYPE_UPDATE_CURRENT);
}

}  // namespace

// The server is told to close only when the total is still unknown, so that the result has not
// been seen to its end; otherwise the statement is just reset locally. A null cursor is accepted.
extern "C" sdint4 zql_close_cursor_low(dhstmt *stmt) {
  zql_cursor *cur = stmt->st.cursor;
  const bool pending = query_result(stmt) && cur != nullptr && cur->total_rows == ZQL_ROWS_UNKNOWN;
  if (!pending) {
    stmt_reset_for_close_cursor(stmt);
    return 0;
  }
  dhcon *con = stmt->con;
  msgbuf *b = zql_alloc_con_msgbuf(con);
  if (b == nullptr) return zql_diag(stmt, EC_ZQL_OUT_OF_MEMORY);
  zql_req_nsimple(b, CMD_CLOSE_STMT, stmt);
  b->server = server_of(stmt);
  sdint4 rc = zql_msg(con, b);
  if (rc != EC_ZQL_SUCCESS) {
    zql_release_con_msgbuf(con, b);
    // When the exchange fails, the statement is not reset, so its cursor is still there after the
    // error.
    return zql_diag(stmt, rc);
  }
  rc = zql_resp_nsimple(&stmt->diag, b, &con->cnvt_info);
  zql_release_con_msgbuf(con, b);
  // Once a reply has come, the statement is reset whatever the reply says, and the reply's code is
  // still returned.
  stmt_reset_for_close_cursor(stmt);
  return rc;
}

// ---- the exported calls' inner forms -------------------------------------------------------

namespace {

// The asynchronous check and an open cursor: 0, or -1 after a record.
sdint4 open_cursor(dhstmt *stmt) {
  if (zql_check_async(stmt, ZQL_ASYNC_NONE) != EC_ZQL_SUCCESS) return -1;
  // Both the flag and the pointer are required, because the calls below go on to use the cursor.
  if (!stmt->st.cursor_open || stmt->st.cursor == nullptr)
    return zql_diag(stmt, EC_ZQL_INVALID_CURSOR_STATUS);
  return 0;
}

}  // namespace

extern "C" sdint4 zql_fetch_inner(dhstmt *stmt, ulength *rows_fetched) {
  if (open_cursor(stmt) != 0) return -1;
  // NEXT does not use the offset, so 0 is passed.
  return zql_fetch_cursor(stmt, RAZA_FETCH_NEXT, 0, rows_fetched);
}

extern "C" sdint4 zql_fetch_scroll_inner(dhstmt *stmt, sdint2 orientation, slength offset,
                                         ulength *rows_fetched) {
  if (open_cursor(stmt) != 0) return -1;
  // Scrolling needs both attributes to be nonzero; if either is 0, NEXT is the one orientation
  // allowed.
  const bool scrollable = stmt->attr.cursor_type != 0 && stmt->attr.cursor_scrollable != 0;
  if (!scrollable && orientation != RAZA_FETCH_NEXT)
    return zql_diag(stmt, EC_ZQL_INVALID_FETCH_TYPE);
  return zql_fetch_cursor(stmt, orientation, offset, rows_fetched);
}

extern "C" sdint4 zql_close_cursor_inner(dhstmt *stmt) {
  // Closing without an open cursor is an error here, while zql_close_cursor_low accepts it and
  // simply resets.
  if (open_cursor(stmt) != 0) return -1;
  return zql_close_cursor_low(stmt);
}
