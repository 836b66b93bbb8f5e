// Bulk operations on the rows of an open, updatable cursor: each row of the
// rowset inserted, updated or deleted through a statement the library
// writes itself (INSERT, UPDATE or DELETE of the cursor's table, whose
// parameters are the bound columns), prepared and executed on an inner
// statement of the same connection; or fetched again by its bookmark. Each
// row gets a status in the IRD's status array; a row that waits for data
// at execution suspends the operation in the statement until the data is
// there. Bookmarks are found again by a scan from the first row. See
// docs/results.md, "Bulk operations".
#pragma once

#include <stddef.h>

#include "base/kx_base.h"

ZQL_C_BEGIN

struct dhstmt;
struct dhcon;

// Row addressing of the generated UPDATE and DELETE: the cursor's current
// row (" WHERE CURRENT OF <cursor>") or the row's bookmark (" WHERE
// ROWID=?", the bookmark a binary parameter).
#define ZQL_BULK_MODE_CURRENT 1
#define ZQL_BULK_MODE_BOOKMARK 2

// Row status values of the IRD's status array.
#define ZQL_BULK_ROW_DONE 1  // ignored by the application, deleted, fetched by bookmark
#define ZQL_BULK_ROW_UPDATED 2
#define ZQL_BULK_ROW_ADDED 4
#define ZQL_BULK_ROW_FAILED 5
// The application's row operation value (ARD status array) of a row it ignores.
#define ZQL_BULK_ROW_IGNORE 1
// An octet-length value that leaves the column out of its row's statement.
#define ZQL_BULK_COL_IGNORE (-6)

// Statement types after an operation (stmt->diag.dyn_fcode).
#define ZQL_BULK_TYPE_INSERT 2
#define ZQL_BULK_TYPE_DELETE 3
#define ZQL_BULK_TYPE_UPDATE 4
#define ZQL_BULK_TYPE_DELETE_CURRENT 43
#define ZQL_BULK_TYPE_UPDATE_CURRENT 44

// ---- names and texts ---------------------------------------------------------------

// The schema and table of the result: those of the IRD's first column.
// 0, or -70000 when the IRD has no column or the column names no table.
sdint4 zql_get_table_info(const struct dhstmt *stmt, const char **schema, const char **table);
// The statement's cursor name.
const char *zql_get_cur_name_ptr(const struct dhstmt *stmt);

// The generated texts for the chosen columns (IRD numbers, in order): the
// text's length; the text and its NUL are written into out only when they
// fit in cap bytes (a null out only measures). Every name goes between
// double quotes with each '"' in it doubled, so that no name can end its
// quotes early and add to the statement.
size_t zql_bulk_insert_text(const struct dhstmt *stmt, const char *schema, const char *table,
                            const udint2 *cols, udint4 n, char *out, size_t cap);
size_t zql_bulk_update_text(const struct dhstmt *stmt, sdint2 mode, const char *schema,
                            const char *table, const udint2 *cols, udint4 n, char *out, size_t cap);
size_t zql_bulk_delete_text(const struct dhstmt *stmt, sdint2 mode, const char *schema,
                            const char *table, char *out, size_t cap);

// ---- the operations ----------------------------------------------------------------

// Inner form of zql_bulk_operation (codes 4 add, 5 update by bookmark, 6
// delete by bookmark, 7 fetch by bookmark): 0, 1 (a row failed, -70080),
// 99 (data at execution), -1 after a record (-70021 another code, -70027
// no open cursor, -70058 a read-only result for 4 to 6), -2.
sdint4 zql_bulk_operation_inner(struct dhstmt *stmt, udint2 operation);

// count rows from first_row, rows_left starting at count. 0, 1, 99, -1.
sdint4 zql_bulk_insert(struct dhstmt *stmt, sdint2 mode, const char *schema, const char *table,
                       sdint8 first_row, sdint8 count, sdint8 rows_left);
sdint4 zql_bulk_update(struct dhstmt *stmt, sdint2 mode, const char *schema, const char *table,
                       sdint8 first_row, sdint8 count, sdint8 rows_left);
// Never suspends: 0, 1, -1.
sdint4 zql_bulk_delete(struct dhstmt *stmt, sdint2 mode, const char *schema, const char *table,
                       sdint8 first_row, sdint8 count, sdint8 rows_left);
// Continues a suspended insert or update once data at execution ended with
// code (0 or 1 the row succeeded, anything else it failed). -1 (-70026)
// when no operation is suspended.
sdint4 zql_resume_exec_bulk_op(struct dhstmt *stmt, sdint4 code);

// ---- bookmarks -----------------------------------------------------------------------

// The 0-based row whose rowid is the 12 bytes at bookmark: 0 and *row_out,
// 100 when no row has it, -1 after a record. A batch result without a
// rowid column has no bookmarks: -70059 (no record).
sdint4 zql_pos_bookmark_from_rowbuf(struct dhstmt *stmt, const void *bookmark, sdint8 *row_out);
sdint4 zql_pos_bookmark_from_bdta(struct dhstmt *stmt, const void *bookmark, sdint8 *row_out);
// The cursor's bookmark search: the two above
// by the cursor's form, 100 turned into -70059.
sdint4 zql_find_bookmark(struct dhstmt *stmt, const void *bookmark, sdint8 *row_out);

ZQL_C_END
