// Bulk insert, update, delete and fetch by bookmark, and the bookmark
// search. See zql_bulk.h and docs/results.md, "Bulk operations".
#include "zql/src/rs/zql_bulk.h"

#include <string.h>

#include "knl/di_mem.h"
#include "pub/mbs/kx_rowid.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/rs/zql_fill.h"
#include "zql/src/rs/zql_rowbuf.h"
#include "zql/src/stmt/zql_exec.h"
#include "zql/src/stmt/zql_stmt.h"
#include "zql/src/types/zql_util.h"
#include "zql/src/zql_handles.h"

namespace {

// Operation kinds of the suspended state.
constexpr sdint2 kKindInsert = 1;
// Zero is the third kind, delete. It has no constant, so tests such as r.kind != 0 below mean
// insert or update.
constexpr sdint2 kKindUpdate = 2;

// The type conversions of a described parameter type (as the prepare
// reply uses them).
constexpr sdint4 kCharInChars = 0;
constexpr sdint4 kMaxCharBytes = 1;

// ---- texts ---------------------------------------------------------------------------

// Counts every byte; writes those that fit before the last byte of cap.
struct text {
  // Null asks for a measuring pass: nothing is stored and only len grows.
  char *out;
  size_t cap;
  size_t len = 0;
  void put(const char *s) {
    for (; *s; s++) put(*s);
  }
  void put(char c) {
    // One byte of cap is kept for the terminator. With cap 4 and the text ABCDE, A, B and C are
    // stored, D and E are only counted, and len ends at 5.
    if (out != nullptr && len + 1 < cap) out[len] = c;
    len++;
  }
  // A name between double quotes, each '"' doubled.
  void name(const char *s) {
    put('"');
    for (; *s; s++) {
      // Doubling keeps a quote inside a name from ending the quoted identifier: the name a"b is
      // written as "a""b".
      if (*s == '"') put('"');
      put(*s);
    }
    put('"');
  }
  // Ends the text, at the cut when it did not fit, and returns the full length without the
  // terminator. A result of cap or more therefore means the text was cut; a buffer of result + 1
  // bytes holds it whole.
  size_t done() {
    if (out != nullptr && cap > 0) out[len < cap ? len : cap - 1] = '\0';
    return len;
  }
};

// Column numbers count from 1. A number without a record gives an empty name instead of a null
// pointer; the numbers from chosen_cols do have records.
const char *col_name(const dhstmt *stmt, udint2 no) {
  const ird_rec *r = zql_desc_ird_rec(stmt->desc.ird, no);
  return r ? r->col.name : "";
}

// The ROWID marker is the last parameter of the statement, which is why copy_desc_for_bulk_op puts
// the bookmark record after those of the columns. The CURRENT OF form has no parameter and depends
// on the cursor's rowset offset, set in one_row.
void where(text &t, const dhstmt *stmt, sdint2 mode) {
  if (mode == ZQL_BULK_MODE_CURRENT) {
    t.put(" WHERE CURRENT OF ");
    t.name(zql_get_cur_name_ptr(stmt));
  } else {
    t.put(" WHERE ROWID=?");
  }
}

// ---- the suspended state -------------------------------------------------------------

// What stmt->st.bulk.data holds while an insert or update waits for data at
// execution; the record's own words hold the rest (active: suspended,
// w16[0] the kind, w16[1] the mode, aux_stmt the inner statement, row the
// current row, w64[0] the remaining count with it, w64[1] the rowset offset
// to restore).
struct suspended {
  // The names are copied, cut to COL_NAME_MAX bytes, because the pointers in run belong to the
  // caller and need not outlive the call that suspends.
  char schema[COL_NAME_MAX + 1];
  char table[COL_NAME_MAX + 1];
  sdint8 rows_done;
  // Includes the waiting row, unlike run.rows_left at the moment of suspension; see save.
  sdint8 rows_left;
  udbyte failed;
};

// One insert, update or delete run over the rows.
struct run {
  dhstmt *stmt;
  // Owned by the run and freed in finish. While the operation is suspended it is kept through
  // aux_stmt, and the resumed run takes it back from there.
  dhstmt *inner;
  sdint2 kind;  // kKindInsert, kKindUpdate, 0 delete
  sdint2 mode;
  const char *schema;
  const char *table;
  sdint8 rows_done;
  // Starts at the number of rows, loses one when a row is begun and regains it when the row
  // succeeds. Ignored and failed rows do not give it back, so at the end it is the number of rows
  // changed, provided it started equal to the row count.
  sdint8 rows_left;
  bool failed;
  sdint8 saved_off;  // the cursor's rowset offset before the operation
};

udint2 *row_status(const dhstmt *s) { return s->desc.ird->hdr.array_status_ptr; }

// The row is the element in the application's status array, counted from 0. Without such an array
// the outcome is not recorded per row.
void set_status(const dhstmt *s, sdint8 row, udint2 v) {
  udint2 *st = row_status(s);
  if (st) st[row] = v;
}

// Row operations are read from the application descriptor, while row outcomes are written through
// the implementation descriptor, so marking an outcome through set_status is a separate access
// from reading the request.
bool ignored(const dhstmt *s, sdint8 row) {
  const udint2 *ops = s->desc.cur_ard->hdr.array_status_ptr;
  return ops != nullptr && ops[row] == ZQL_BULK_ROW_IGNORE;
}

// The offset is read through the pointer at each use, so the value current at the time of the call
// applies.
ulength bind_off(const desc_hdr &h) { return h.bind_offset_ptr ? *h.bind_offset_ptr : 0; }

// The octet-length value of record a at row, or 0 without one.
slength oct_len_at(const desc_hdr &h, const ad_rec *a, sdint8 row) {
  if (a->oct_len_ptr == nullptr) return 0;
  // The distance between elements is the indicator's own step if set, else the row size of
  // row-wise binding, else 8 for a plain array of lengths. With neither set, row 3 is read 24
  // bytes after the start, plus the bind offset.
  const ulength step = h.ind_bind_type ? h.ind_bind_type : h.bind_type ? h.bind_type : 8;
  const udbyte *p = (const udbyte *)a->oct_len_ptr + bind_off(h) + (ulength)row * step;
  slength v;
  // Copied bytewise because a row-wise layout or a bind offset may leave the value unaligned.
  memcpy(&v, p, sizeof v);
  return v;
}

// The columns of row's statement into cols (room for the smaller count):
// bound, not auto-unique, not left out by the row's octet length.
udint4 chosen_cols(const dhstmt *s, sdint8 row, udint2 *cols) {
  const dhdesc *ard = s->desc.cur_ard;
  const udint2 nird = zql_get_desc_count(s->desc.ird);
  const udint2 nard = zql_get_desc_count(ard);
  // Columns beyond the smaller count have either no binding or no description, so they cannot be
  // named and filled.
  const udint2 n = nird < nard ? nird : nard;
  udint4 k = 0;
  for (udint2 no = 1; no <= n; no++) {
    const ad_rec *a = zql_desc_ad_rec(ard, no);
    const ird_rec *r = zql_desc_ird_rec(s->desc.ird, no);
    if (a == nullptr || r == nullptr || !a->bound || r->auto_unique) continue;
    // The octet length is looked up for this row, so two rows of one operation can yield different
    // column lists and hence different statements.
    if (oct_len_at(ard->hdr, a, row) == ZQL_BULK_COL_IGNORE) continue;
    cols[k++] = no;
  }
  return k;
}

// The inner statement's parameters: the ARD's bound arrays, one record per
// chosen column, and in mode 2 (not for an insert) the bookmark as a binary
// parameter. The parsed date formats stay with the ARD's records.
sdint4 copy_desc_for_bulk_op(const run &r, const udint2 *cols, udint4 n) {
  // The order of cols fixes the order of the parameters: record k + 1 belongs to column cols[k],
  // the same order in which the text functions write the markers. For cols 2 and 5, records 1 and
  // 2 carry them and record 3 the bookmark.
  const dhdesc *ard = r.stmt->desc.cur_ard;
  dhdesc *apd = r.inner->desc.cur_apd;
  const bool rowid = r.kind != kKindInsert && r.mode == ZQL_BULK_MODE_BOOKMARK;
  // The inner statement is reused for all rows of a run, so the records of the preceding row,
  // perhaps for other columns, are dropped first.
  zql_reset_desc(apd);
  desc_hdr &h = apd->hdr;
  h.array_size = ard->hdr.array_size;
  h.bind_offset_ptr = ard->hdr.bind_offset_ptr;
  h.bind_type = ard->hdr.bind_type;
  h.ind_bind_type = ard->hdr.ind_bind_type;
  h.rows_processed_ptr = ard->hdr.rows_processed_ptr;
  sdint4 rc = zql_set_desc_count(apd, n + (rowid ? 1 : 0));
  if (rc < 0) return rc;
  for (udint4 k = 0; k < n; k++) {
    ad_rec *to = zql_desc_ad_rec(apd, k + 1);
    // The whole record is copied, so the parameter refers to the application's own arrays; no data
    // moves here. The row is chosen at execution, by the row number given to zql_exec_low.
    memcpy(to, zql_desc_ad_rec(ard, cols[k]), sizeof *to);
    to->dt_fmt_parsed = nullptr;
    to->dt_fmt2_parsed = nullptr;
  }
  if (rowid) {
    const desc_bookmark &b = ard->hdr.bookmark;
    ad_rec *to = zql_desc_ad_rec(apd, n + 1);
    zql_init_ad_rec(apd, to);
    to->data_ptr = b.data_ptr;
    to->ind_ptr = b.ind_ptr;
    to->oct_len_ptr = b.oct_len_ptr;
    to->second_ptr = b.second_ptr;
    to->type.octet_length = b.buf_len;
    to->type.verbose_type = to->type.concise_type = RAZA_C_BINARY;
    to->type.datetime_code = 0;
    to->bound = 1;
    to->loc_info = (void *)&r.stmt->con->cnvt_info;
  }
  return 0;
}

// Parameter types after the prepare. Below level 9 the ROWID parameter is
// sent as a rowid of 12 bytes. A parameter the server left without a type
// takes the type of the column it stands for, the ROWID parameter 12
// binary bytes.
void type_params(const run &r, const udint2 *cols, udint4 n) {
  dhdesc *ipd = r.inner->desc.ipd;
  const udint2 np = zql_get_desc_count(ipd);
  // Bounded by both counts, since the number of parameters described after the prepare may differ
  // from the number of columns.
  for (udint4 k = 0; k < n && k < np; k++) {
    ipd_rec *p = zql_desc_ipd_rec(ipd, k + 1);
    const ird_rec *c = zql_desc_ird_rec(r.stmt->desc.ird, cols[k]);
    if (p->col.desc_state == 0 && c != nullptr)
      zql_dtype_2_desc_type(&c->col.type, &p->type, kCharInChars, kMaxCharBytes);
  }
  const bool rowid = r.kind != kKindInsert && r.mode == ZQL_BULK_MODE_BOOKMARK;
  // Only when there is exactly one parameter more than the columns is the last one known to be the
  // ROWID marker.
  if (!rowid || np != n + 1) return;
  ipd_rec *p = zql_desc_ipd_rec(ipd, np);
  // Up to level 8 the type is set even if the server described one; from level 9 on, a type given
  // by the server is kept.
  if (r.stmt->con->login.protocol_level <= 8) {
    const dtype t = {DT_ROWID, 12, 0, nullptr};
    zql_dtype_2_desc_type(&t, &p->type, kCharInChars, kMaxCharBytes);
  } else if (p->col.desc_state == 0) {
    const dtype t = {DT_VARBINARY, 12, 0, nullptr};
    zql_dtype_2_desc_type(&t, &p->type, kCharInChars, kMaxCharBytes);
  }
}

// The text of row's statement (allocated; di_free), or null (-70017).
char *row_text(const run &r, const udint2 *cols, udint4 n) {
  // Both passes go through this one function, so the length measured and the text written come
  // from the same inputs.
  auto write = [&](char *out, size_t cap) {
    if (r.kind == kKindInsert)
      return zql_bulk_insert_text(r.stmt, r.schema, r.table, cols, n, out, cap);
    if (r.kind == kKindUpdate)
      return zql_bulk_update_text(r.stmt, r.mode, r.schema, r.table, cols, n, out, cap);
    return zql_bulk_delete_text(r.stmt, r.mode, r.schema, r.table, out, cap);
  };
  // The first pass only measures. The extra byte in the allocation is for the terminator, which
  // the length leaves out.
  const size_t len = write(nullptr, 0);
  char *sql = (char *)di_malloc(nullptr, len + 1, KX_FLINE);
  if (sql != nullptr) write(sql, len + 1);
  return sql;
}

// Prepares and executes row's statement: the execution's result, or -1.
sdint4 one_row(run &r, sdint8 row, const udint2 *cols, udint4 n) {
  // A null text and a failed prepare both come back as -1, which run_rows treats as a failure of
  // this row alone; the remaining rows are still tried.
  char *sql = row_text(r, cols, n);
  if (sql == nullptr) return -1;
  sdint4 rc = copy_desc_for_bulk_op(r, cols, n);
  if (rc == 0) rc = zql_prepare_inner(r.inner, sql, 0);
  // The text is needed only by the prepare and is released before its result is tested, so the
  // failure path does not leak it.
  di_free(nullptr, sql);
  if (rc < 0) return -1;
  // The copied header carries the size of the whole rowset. Reduced to 1, each execution covers a
  // single parameter set, the one at row.
  r.inner->desc.cur_apd->hdr.array_size = 1;
  // WHERE CURRENT OF refers to this cursor, so it has to stand on the row before the statement
  // runs. run_rows puts the old offset back once all rows are done. An insert has no current row
  // and leaves the cursor alone.
  if (r.kind != kKindInsert) zql_set_cursor_rowset_off(r.stmt->st.cursor, row);
  // Has to follow the prepare, since it fills gaps in what the prepare described.
  type_params(r, cols, n);
  return zql_exec_low(r.inner, (udint8)row, ZQL_ASYNC_EXEC);
}

// Needs the buffer that start allocated in b.data. The count includes the waiting row: of 5 rows
// with the third waiting, row is 2 and count is 3, and the resumed run goes on at row 3 with 2
// rows.
void save(const run &r, sdint8 row, sdint8 count) {
  stmt_bulk_op_info &b = r.stmt->st.bulk;
  suspended *s = (suspended *)b.data;
  b.active = 1;
  b.w16[0] = r.kind;
  b.w16[1] = r.mode;
  // From here the state refers to the inner statement, which must stay alive until the resume;
  // hence finish is skipped on DSQL_NEED_DATA.
  b.aux_stmt = r.inner;
  b.row = row;
  b.w64[0] = count;
  b.w64[1] = r.saved_off;
  strncpy(s->schema, r.schema, COL_NAME_MAX);
  s->schema[COL_NAME_MAX] = '\0';
  strncpy(s->table, r.table, COL_NAME_MAX);
  s->table[COL_NAME_MAX] = '\0';
  s->rows_done = r.rows_done;
  // The row's outcome is not known yet: it still counts as left.
  s->rows_left = r.rows_left + 1;
  s->failed = r.failed ? 1 : 0;
}

// The rows of an insert, update or delete from row on, count of them.
sdint4 run_rows(run &r, sdint8 row, sdint8 count) {
  dhstmt *s = r.stmt;
  udint2 inline_cols[64];
  // The bound column count is an upper limit for what chosen_cols stores, so a list of this size
  // cannot overflow.
  const udint2 ncols = zql_get_desc_count(s->desc.cur_ard);
  udint2 *cols = inline_cols;
  if (ncols > 64) {
    cols = (udint2 *)di_malloc(nullptr, sizeof *cols * ncols, KX_FLINE);
    if (cols == nullptr) return zql_diag(s, EC_ZQL_OUT_OF_MEMORY);
  }
  const udint2 done_status = r.kind == kKindInsert   ? ZQL_BULK_ROW_ADDED
                             : r.kind == kKindUpdate ? ZQL_BULK_ROW_UPDATED
                                                     : ZQL_BULK_ROW_DONE;
  sdint4 last = 0;
  bool suspend = false;
  for (sdint8 i = 0; i < count; i++, row++) {
    r.rows_left--;
    if (ignored(s, row)) {
      set_status(s, row, ZQL_BULK_ROW_DONE);
      // An ignored or empty row counts as a success for the result: if it is the last one and no
      // row failed, the operation returns 0.
      last = 0;
      continue;
    }
    const udint4 n = r.kind == 0 ? 0 : chosen_cols(s, row, cols);
    // A row with no column to insert or update has no statement to send.
    if (r.kind != 0 && n == 0) {
      set_status(s, row, ZQL_BULK_ROW_DONE);
      last = 0;
      continue;
    }
    last = one_row(r, row, cols, n);
    // A delete has no column data to wait for and no state buffer, so the same code from a delete
    // falls through to the failure branch.
    if (last == DSQL_NEED_DATA && r.kind != 0) {
      save(r, row, count - i);
      suspend = true;
      // Leaves before the totals, the function code and the cursor offset are touched; those are
      // settled by the run that handles the last row.
      break;
    }
    if (last < 0 || last == DSQL_NEED_DATA) {
      set_status(s, row, ZQL_BULK_ROW_FAILED);
      r.failed = true;
    } else {
      set_status(s, row, done_status);
      // With 3 rows that succeed, are ignored and fail in turn, the value goes 3, 2, 3, 2, 1: one
      // row changed.
      r.rows_left++;
      r.rows_done++;
    }
  }
  if (cols != inline_cols) di_free(nullptr, cols);
  if (suspend) return DSQL_NEED_DATA;

  ulength *processed = s->desc.ird->hdr.rows_processed_ptr;
  if (processed) *processed = (ulength)r.rows_done;
  sdint4 res = last;
  if (r.failed) {
    zql_diag(s, EC_ZQL_ERROR_IN_ROW);
    // A failed row turns the result into success with information if at least one row was changed,
    // and into an error if none was, whatever the last row returned.
    res = r.rows_left > 0 ? DSQL_SUCCESS_WITH_INFO : DSQL_ERROR;
  }
  s->st.rows_affected = r.rows_left;
  const bool cur = r.mode == ZQL_BULK_MODE_CURRENT;
  s->diag.dyn_fcode = r.kind == kKindInsert ? ZQL_BULK_TYPE_INSERT
                      : r.kind == kKindUpdate
                          ? (cur ? ZQL_BULK_TYPE_UPDATE_CURRENT : ZQL_BULK_TYPE_UPDATE)
                      : cur ? ZQL_BULK_TYPE_DELETE_CURRENT
                            : ZQL_BULK_TYPE_DELETE;
  // Undoes the moves made by one_row. After a resume, saved_off comes from the suspended state, so
  // the offset is still the one from before the first row.
  if (r.kind != kKindInsert) zql_set_cursor_rowset_off(s->st.cursor, r.saved_off);
  return res;
}

// Frees the inner statement and the suspended state.
void finish(run &r) {
  stmt_bulk_op_info &b = r.stmt->st.bulk;
  // Detached before the state is destroyed, so that the inner statement is released by the last
  // call here alone.
  if (b.aux_stmt == r.inner) b.aux_stmt = nullptr;
  if (b.data) di_free(nullptr, b.data);
  b.data = nullptr;
  stmt_destory_bulk_op_info(&b);
  zql_free_stmt_inner(r.inner, 0);
}

sdint4 start(dhstmt *s, sdint2 kind, sdint2 mode, const char *schema, const char *table,
             sdint8 first, sdint8 count, sdint8 rows_left) {
  dhstmt *inner = nullptr;
  if (zql_alloc_stmt_inner(s->con, &inner) != 0 || inner == nullptr) {
    // The inner statement's allocation reports on the connection; the caller looks at the
    // statement, so the diagnostics are carried over.
    zql_copy_diag_info(&s->con->diag, &s->diag);
    return DSQL_ERROR;
  }
  stmt_bulk_op_info &b = s->st.bulk;
  if (b.active) stmt_destory_bulk_op_info(&b);  // an operation left waiting is dropped
  // A delete never suspends and needs no buffer. For the others it is allocated up front, so that
  // save has no failure to report in the middle of a run.
  if (kind != 0) {
    if (b.data == nullptr) b.data = di_malloc(nullptr, sizeof(suspended), KX_FLINE);
    if (b.data == nullptr) {
      // No run owns the inner statement yet, so it is freed here and not through finish.
      zql_free_stmt_inner(inner, 0);
      return zql_diag(s, EC_ZQL_OUT_OF_MEMORY);
    }
  }
  run r = {s,     inner, kind,      mode,  schema,
           table, 0,     rows_left, false, zql_get_cursor_rowset_off(s->st.cursor)};
  sdint4 rc = run_rows(r, first, count);
  // While data is awaited, the inner statement and the buffer stay with the statement for
  // zql_resume_exec_bulk_op.
  if (rc != DSQL_NEED_DATA) finish(r);
  return rc;
}

}  // namespace

// ---- names and texts ---------------------------------------------------------------

extern "C" sdint4 zql_get_table_info(const dhstmt *s, const char **schema, const char **table) {
  // The first column stands for the whole result set. The returned pointers lead into its record
  // and hold only as long as that record does; on failure the outputs are left unset.
  const ird_rec *r = zql_get_desc_count(s->desc.ird) ? zql_desc_ird_rec(s->desc.ird, 1) : nullptr;
  if (r == nullptr || r->col.table_name[0] == '\0') return EC_ZQL_ERROR;
  *schema = r->col.schema_name;
  *table = r->col.table_name;
  return 0;
}

extern "C" const char *zql_get_cur_name_ptr(const dhstmt *s) { return s->st.cur_name; }

// Columns 1 and 2 named A and B in table T of schema S give: INSERT INTO "S"."T" ("A" ,"B")
// VALUES(?, ?). The result is the full length even when cap cuts the text. An empty list would
// give empty parentheses, so run_rows skips such rows.
extern "C" size_t zql_bulk_insert_text(const dhstmt *s, const char *schema, const char *table,
                                       const udint2 *cols, udint4 n, char *out, size_t cap) {
  text t{out, cap};
  t.put("INSERT INTO ");
  t.name(schema);
  t.put('.');
  t.name(table);
  t.put(" (");
  for (udint4 k = 0; k < n; k++) {
    if (k) t.put(" ,");
    t.name(col_name(s, cols[k]));
  }
  t.put(") VALUES(");
  for (udint4 k = 0; k < n; k++) t.put(k ? ", ?" : "?");
  t.put(')');
  return t.done();
}

extern "C" size_t zql_bulk_update_text(const dhstmt *s, sdint2 mode, const char *schema,
                                       const char *table, const udint2 *cols, udint4 n, char *out,
                                       size_t cap) {
  text t{out, cap};
  t.put("UPDATE ");
  t.name(schema);
  t.put('.');
  t.name(table);
  t.put(" SET ");
  // Each column is followed by its own marker, so the column parameters come first and a ROWID
  // marker last: SET "A" = ?, "B" = ? WHERE ROWID=?.
  for (udint4 k = 0; k < n; k++) {
    if (k) t.put(", ");
    t.name(col_name(s, cols[k]));
    t.put(" = ?");
  }
  where(t, s, mode);
  return t.done();
}

extern "C" size_t zql_bulk_delete_text(const dhstmt *s, sdint2 mode, const char *schema,
                                       const char *table, char *out, size_t cap) {
  text t{out, cap};
  t.put("DELETE FROM ");
  t.name(schema);
  t.put('.');
  t.name(table);
  where(t, s, mode);
  return t.done();
}

// ---- the operations ----------------------------------------------------------------

extern "C" sdint4 zql_bulk_insert(dhstmt *s, sdint2 mode, const char *schema, const char *table,
                                  sdint8 first_row, sdint8 count, sdint8 rows_left) {
  return start(s, kKindInsert, mode, schema, table, first_row, count, rows_left);
}

extern "C" sdint4 zql_bulk_update(dhstmt *s, sdint2 mode, const char *schema, const char *table,
                                  sdint8 first_row, sdint8 count, sdint8 rows_left) {
  return start(s, kKindUpdate, mode, schema, table, first_row, count, rows_left);
}

extern "C" sdint4 zql_bulk_delete(dhstmt *s, sdint2 mode, const char *schema, const char *table,
                                  sdint8 first_row, sdint8 count, sdint8 rows_left) {
  return start(s, 0, mode, schema, table, first_row, count, rows_left);
}

extern "C" sdint4 zql_resume_exec_bulk_op(dhstmt *s, sdint4 code) {
  stmt_bulk_op_info &b = s->st.bulk;
  // All three are needed: a waiting operation, its inner statement and its saved counts. A call
  // without them is out of sequence.
  if (!b.active || b.aux_stmt == nullptr || b.data == nullptr)
    return zql_diag(s, EC_ZQL_INVALID_FUNC_SEQUENCE);
  const suspended *saved = (const suspended *)b.data;
  // The names move to local storage because a second suspension makes save write into the same
  // buffer, and finish frees it while the run still points to its names.
  char schema[COL_NAME_MAX + 1], table[COL_NAME_MAX + 1];
  memcpy(schema, saved->schema, sizeof schema);
  memcpy(table, saved->table, sizeof table);
  run r = {s,     b.aux_stmt,       b.w16[0],         b.w16[1],           schema,
           table, saved->rows_done, saved->rows_left, saved->failed != 0, b.w64[1]};
  const sdint8 row = b.row, count = b.w64[0];
  // Cleared before going on; if a later row waits for data too, save sets it again.
  b.active = 0;
  if (code == DSQL_SUCCESS || code == DSQL_SUCCESS_WITH_INFO) {
    set_status(s, row, r.kind == kKindInsert ? ZQL_BULK_ROW_ADDED : ZQL_BULK_ROW_UPDATED);
    // rows_left is not raised here, since save already counted the waiting row. Only the failure
    // branch takes it off again.
    r.rows_done++;
  } else {
    set_status(s, row, ZQL_BULK_ROW_FAILED);
    r.failed = true;
    r.rows_left--;
  }
  // The waiting row is settled above, so the run starts after it. With none left, the loop is
  // empty and run_rows only sets the totals, with a result that depends on whether a row failed.
  sdint4 rc = run_rows(r, row + 1, count - 1);
  if (rc != DSQL_NEED_DATA) finish(r);
  return rc;
}

namespace {

// RAZA_FETCH_BY_BOOKMARK: each row not ignored fetched again by its bookmark
// into its element.
sdint4 fetch_by_bookmark(dhstmt *s) {
  const desc_hdr &h = s->desc.cur_ard->hdr;
  const desc_bookmark &bm = h.bookmark;
  const ulength rows = h.array_size ? h.array_size : 1;
  if (bm.data_ptr == nullptr) return zql_diag(s, EC_ZQL_INVALID_BOOKMARK_VALUE);
  // Row-wise binding steps by the row size; otherwise the bookmarks lie one after another, each
  // buf_len bytes long.
  const ulength step = h.bind_type ? h.bind_type : (ulength)bm.buf_len;
  sdint8 fetched = 0;
  bool failed = false;
  for (ulength i = 0; i < rows; i++) {
    if (ignored(s, (sdint8)i)) {
      set_status(s, (sdint8)i, ZQL_BULK_ROW_DONE);
      continue;
    }
    const udbyte *mark = (const udbyte *)bm.data_ptr + bind_off(h) + i * step;
    sdint8 at = 0;
    sdint4 rc = zql_find_bookmark(s, mark, &at);
    if (rc == 0) {
      // The filler writes the status of its first row at 0: it goes into
      // a slot of its own, the row's status is written below.
      udint2 one = 0;
      udint2 *status = s->desc.ird->hdr.array_status_ptr;
      s->desc.ird->hdr.array_status_ptr = &one;
      // Asks for a single row at the position found; the filler gets i as the target element, so
      // the row lands where its bookmark was taken from.
      zql_fetch_req req = {at, 1, 0};
      rc = zql_fill_ard(s, &req, i);
      // Put back before the result is looked at, since set_status below writes through this very
      // pointer.
      s->desc.ird->hdr.array_status_ptr = status;
      // A call that succeeds but delivers no row, or marks it as an error, counts as a failure of
      // this element.
      if (rc >= 0 && (req.fetched != 1 || one == ZQL_ROW_STATUS_ERROR)) rc = -1;
    } else if (rc == EC_ZQL_INVALID_BOOKMARK_VALUE || rc == DSQL_NO_DATA) {
      zql_diag(s, EC_ZQL_DATA_NOT_IN_BUF, nullptr, -1, (sdint8)i + 1);
      rc = -1;
    }
    if (rc < 0) {
      set_status(s, (sdint8)i, ZQL_BULK_ROW_FAILED);
      failed = true;
    } else {
      set_status(s, (sdint8)i, ZQL_BULK_ROW_DONE);
      fetched++;
    }
  }
  ulength *processed = s->desc.ird->hdr.rows_processed_ptr;
  if (processed) *processed = (ulength)fetched;
  if (!failed) return DSQL_SUCCESS;
  return fetched > 0 ? DSQL_SUCCESS_WITH_INFO : DSQL_ERROR;
}

}  // namespace

extern "C" sdint4 zql_bulk_operation_inner(dhstmt *s, udint2 operation) {
  // The handle is checked before anything in it is touched, and old diagnostics go before the
  // checks that may add new ones.
  if (!zql_stmt_valid(s)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&s->diag);
  if (zql_check_async(s, ZQL_ASYNC_NONE) != EC_ZQL_SUCCESS) return DSQL_ERROR;
  if (operation < RAZA_ADD || operation > RAZA_FETCH_BY_BOOKMARK)
    return zql_diag(s, EC_ZQL_INVALID_OPERATION);
  if (!s->st.cursor_open || s->st.cursor == nullptr)
    return zql_diag(s, EC_ZQL_INVALID_CURSOR_STATUS);
  // Taken before the updatability and table checks, because a fetch changes nothing in the table
  // and works on a read-only result set too.
  if (operation == RAZA_FETCH_BY_BOOKMARK) return fetch_by_bookmark(s);
  if (!s->st.rs_capable) return zql_diag(s, EC_ZQL_RESULTSET_READONLY);
  const char *schema = nullptr, *table = nullptr;
  if (zql_get_table_info(s, &schema, &table) != 0) return zql_diag(s, EC_ZQL_ERROR);
  const ulength a = s->desc.cur_ard->hdr.array_size;
  // An unset array size means one row. The count is passed twice, as the rows to handle and as the
  // starting value of rows_left, which makes the final rows_left the affected count.
  const sdint8 rows = a == 0 ? 1 : (sdint8)a;
  switch (operation) {
    case RAZA_ADD:
      return zql_bulk_insert(s, ZQL_BULK_MODE_BOOKMARK, schema, table, 0, rows, rows);
    case RAZA_UPDATE_BY_BOOKMARK:
      return zql_bulk_update(s, ZQL_BULK_MODE_BOOKMARK, schema, table, 0, rows, rows);
    default:
      return zql_bulk_delete(s, ZQL_BULK_MODE_BOOKMARK, schema, table, 0, rows, rows);
  }
}

// ---- bookmarks -----------------------------------------------------------------------

extern "C" sdint4 zql_pos_bookmark_from_rowbuf(dhstmt *s, const void *bookmark, sdint8 *row_out) {
  // Searches from row 0 in stretches. Each call yields avail consecutive rows from row on, and the
  // inner loop advances row past them, so the next call asks for the first row not yet compared.
  // The cost grows with the bookmark's distance from the start.
  zql_cursor *cur = s->st.cursor;
  for (sdint8 row = 0;;) {
    udbyte *p = nullptr;
    const udint4 *offs = nullptr;
    const sdint4 *lens = nullptr;
    sdint8 avail = 0;
    sdint4 rc = zql_get_rec_arr_from_rowbuf(s, row, &p, &offs, &lens, &avail);
    if (rc != 0) return rc;
    if (avail < 1) return DSQL_NO_DATA;
    // Buffer position of the stretch's first row; row counts within the result set, idx + k within
    // the buffer.
    const sdint8 idx = zql_row_in_rowbuf(cur, row);
    for (sdint8 k = 0; k < avail; k++, row++) {
      udbyte id[ZQL_BOOKMARK_LEN];
      if (zql_rowbuf_rowid(s->con, cur, idx + k, id) != 0) return DSQL_NO_DATA;
      if (memcmp(id, bookmark, ZQL_BOOKMARK_LEN) == 0) {
        *row_out = row;
        return 0;
      }
    }
  }
}

extern "C" sdint4 zql_pos_bookmark_from_bdta(dhstmt *s, const void *bookmark, sdint8 *row_out) {
  zql_cursor *cur = s->st.cursor;
  // Without rowids every row would match the zero rowid: no bookmarks.
  if (cur->bat.rowid_col < 0) return EC_ZQL_INVALID_BOOKMARK_VALUE;
  for (sdint8 row = 0;;) {
    sdint8 avail = 0, idx = 0;
    sdint4 rc = zql_get_rs_bdta_by_row_pos(s, row, ZQL_ROWS_UNKNOWN, &avail, &idx);
    if (rc != 0) return rc;
    if (avail < 1) return DSQL_NO_DATA;
    // Batch and column are taken anew after each positioning call, which may have put another
    // batch in place.
    const bdta3 *b = cur->bat.batch;
    const sdint2 k = cur->bat.rowid_col;
    if (b == nullptr || k >= b->n_cols || b->cols[k].coldata == nullptr ||
        b->cols[k].coldata->values == nullptr)
      return EC_ZQL_INVALID_BOOKMARK_VALUE;
    const kxrd *ids = (const kxrd *)b->cols[k].coldata->values;
    for (sdint8 j = 0; j < avail; j++, row++) {
      udbyte id[ZQL_BOOKMARK_LEN];
      // Stored rowids are converted to the binary form a bookmark has, so that the bytes can be
      // compared directly.
      kxrd_to_bin(&ids[idx + j], id);
      if (memcmp(id, bookmark, ZQL_BOOKMARK_LEN) == 0) {
        *row_out = row;
        return 0;
      }
    }
  }
}

extern "C" sdint4 zql_find_bookmark(dhstmt *s, const void *bookmark, sdint8 *row_out) {
  const zql_cursor *cur = s->st.cursor;
  if (cur == nullptr) return EC_ZQL_INVALID_BOOKMARK_VALUE;
  // Form 2 holds its rows as column batches, other forms as a row buffer. Both searches report the
  // same kind of row number, and running out of rows becomes an invalid bookmark for the caller.
  sdint4 rc = cur->form == 2 ? zql_pos_bookmark_from_bdta(s, bookmark, row_out)
                             : zql_pos_bookmark_from_rowbuf(s, bookmark, row_out);
  return rc == DSQL_NO_DATA ? EC_ZQL_INVALID_BOOKMARK_VALUE : rc;
}

namespace {

// The data at execution below resumes a suspended operation through this.
const struct bulk_installer {
  bulk_installer() { zql_stmt_upper_table()->resume_bulk_op = zql_resume_exec_bulk_op; }
} g_bulk_installer;

}  // namespace
