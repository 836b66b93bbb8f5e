// Positioned operations. See zql_setpos.h.
#include "zql/src/rs/zql_setpos.h"

#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/rs/zql_bulk.h"
#include "zql/src/rs/zql_rowbuf.h"
#include "zql/src/stmt/zql_stmt.h"
#include "zql/src/zql_handles.h"

namespace {

// RAZA_ATTR_CONCURRENCY of a read-only cursor.
constexpr sdint8 kConcurReadOnly = 1;

// Gates two steps below: the check for a result that can't be changed and the hand-over to the
// bulk calls.
bool changes(udint2 op) { return op == RAZA_UPDATE || op == RAZA_DELETE || op == RAZA_ADD; }

}  // namespace

extern "C" sdint4 zql_set_pos_inner(dhstmt *s, ulength row, udint2 op, udint2 /*lock_type*/) {
  if (!zql_stmt_valid(s)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&s->diag);
  if (zql_check_async(s, ZQL_ASYNC_NONE) != EC_ZQL_SUCCESS) return DSQL_ERROR;
  zql_cursor *cur = s->st.cursor;
  if (!s->st.cursor_open || cur == nullptr) return zql_diag(s, EC_ZQL_INVALID_CURSOR_STATUS);
  // An array size of 0 counts as 1, so a plain single-row binding still has one addressable row.
  const ulength a = s->desc.cur_ard->hdr.array_size ? s->desc.cur_ard->hdr.array_size : 1;
  // A row added may lie past the rowset, never past the bound arrays.
  const sdint8 set = zql_get_cursor_rowset_sz(cur);
  // With 10 bound rows and a rowset of 3, row 4 is refused for an update but accepted for
  // RAZA_ADD, and row 11 is refused for both. A negative rowset size counts as 0, and row 0 passes
  // here for every operation.
  if (row > a || (op != RAZA_ADD && (sdint8)row > (set < 0 ? 0 : set)))
    return zql_diag(s, EC_ZQL_ROW_OUT_OF_RANGE);
  const bool forward_only = s->attr.cursor_type == 0;
  // The order of these checks decides which record the caller sees: a change on a read-only result
  // that is also forward-only reports EC_ZQL_RESULTSET_READONLY.
  if (!s->st.rs_capable && changes(op)) return zql_diag(s, EC_ZQL_RESULTSET_READONLY);
  if (forward_only) return zql_diag(s, EC_ZQL_INVALID_CURSOR_TYPE);
  // RAZA_ADD passes this check; read-only concurrency stops updates and deletes only.
  if (s->attr.concurrency == kConcurReadOnly && (op == RAZA_UPDATE || op == RAZA_DELETE))
    return zql_diag(s, EC_ZQL_INVALID_CONCURRENCY);
  const char *schema = nullptr, *table = nullptr;
  if (zql_get_table_info(s, &schema, &table) != 0) return zql_diag(s, EC_ZQL_ERROR);

  if (changes(op)) {
    // The bulk calls take a zero-based start and a count: row 4 gives first 3 and n 1, while row 0
    // gives first 0 and n equal to the array size.
    const sdint8 first = row == 0 ? 0 : (sdint8)row - 1;
    const sdint8 n = row == 0 ? (sdint8)a : 1;
    // Rows are found by their bookmarks when the bookmark column is bound,
    // else as the cursor's current row.
    const sdint2 mode =
        s->desc.cur_ard->hdr.bookmark.bound && s->desc.cur_ard->hdr.bookmark.data_ptr
            ? ZQL_BULK_MODE_BOOKMARK
            : ZQL_BULK_MODE_CURRENT;
    if (op == RAZA_UPDATE) return zql_bulk_update(s, mode, schema, table, first, n, n);
    if (op == RAZA_DELETE) return zql_bulk_delete(s, mode, schema, table, first, n, n);
    return zql_bulk_insert(s, mode, schema, table, first, n, n);
  }
  if (op == RAZA_REFRESH) return zql_diag(s, EC_ZQL_OPERATION_NOT_SUPPORT);
  if (op == RAZA_POSITION) {
    // Row 0 names no single row to stand on, and row - 1 below needs row to be at least 1.
    if (row == 0) return zql_diag(s, EC_ZQL_INVALID_OPERATION);
    zql_reset_desc_ids_for_fetch(s->desc.ird);
    zql_set_cursor_rowset_off(cur, (sdint8)row - 1);
    return DSQL_SUCCESS;
  }
  return zql_diag(s, EC_ZQL_INVALID_OPERATION);
}
