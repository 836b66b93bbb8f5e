// Filling the application's bound columns with the rows of a new rowset:
// each value of each bound column converted into its C type, indicators and
// lengths, per-row diagnostics (column and row number within the fetch),
// the row-status array and the bookmark column. Rows held in a row buffer
// are filled in runs of rows, one column at a time (each column's
// conversion resolved once), or row by row where a column needs a later
// layer or a failing row ends the fetch; rows held in batches row by row
// for row-wise binding, or a run of rows of one column at a time for
// column-wise binding.
// See docs/results.md.
#pragma once

#include "base/kx_base.h"
#include "bdta/bdta3.h"
#include "pub/mbs/kx_rowid.h"
#include "zql/src/conv/zql_conv.h"
#include "zql/src/rs/zql_rowbuf.h"

ZQL_C_BEGIN

struct dhstmt;
struct ird_rec;
struct diag_area;

// Row-status values written for each row of the fetch (element 0 the first
// row of this fetch); 5 and 6 are ZQL_ROW_STATUS_ERROR and _WARNING.
#define ZQL_ROW_STATUS_SUCCESS 0

// Records of a fetch looked up without an allocation.
#define ZQL_FILL_INLINE_COLS 32

// A bookmark: the row's rowid in its 12-byte binary form.
#define ZQL_BOOKMARK_LEN 12
// Indicator and length of a LOB locator (C type 999).
#define ZQL_LOCATOR_LEN 8

// One bound element: the addresses of one row of a bound record.
typedef struct zql_fill_elem {
  void *data;  // null: lengths only
  slength buf_len;
  slength *ind;
  slength *oct;
  slength *second;
} zql_fill_elem;

// ---- filling -----------------------------------------------------------------------

// Fills the rows of req (start, count) into the bound arrays from element
// elem_off on and writes req->fetched: rows held in batches (cursor form
// 2) by the batch paths, all others from the row buffer. 0; 1 when a row
// failed or had a warning; 100 when no row was fetched; -1 when the array
// size is 1 and its row failed, when the first row failed and ends the fetch
// (environment attribute 88888 of 7 or 8: a failing row ends the fetch), or
// after a record for the whole call.
sdint4 zql_fill_ard(struct dhstmt *stmt, zql_fetch_req *req, ulength elem_off);
sdint4 zql_fill_ard_from_rowbuf(struct dhstmt *stmt, zql_fetch_req *req, ulength elem_off);
// The same; per_value 1 fills row by row with one conversion call a value
// (the form the column loops must agree with; also what serves LOB,
// locator and encrypted columns, and a client whose failing row ends the
// fetch).
sdint4 zql_fill_ard_from_rowbuf_ex(struct dhstmt *stmt, zql_fetch_req *req, ulength elem_off,
                                   sdint4 per_value);
// Whether the row-buffer loops put server text into terminated elements
// of 16 to 32 bytes with the processor's AVX-512 byte masks (where it has
// them; on by default) or with 16-byte blocks; the previous state (0 on a
// processor without them). Both write the same bytes; tests compare them.
sdint4 zql_fill_text_512(sdint4 on);
// Whether the row-buffer loops convert integer and double columns next to
// each other of one form a row at a time (on by default) or a column at a
// time; the previous state. Both write the same bytes; tests compare them.
sdint4 zql_fill_int_groups(sdint4 on);
// Whether a group whose columns lie as a structure's arrays do (element c
// of each, then its lengths, one after the other) takes the loops that
// address them by constants (on by default); the previous state. Both
// write the same bytes; tests compare them.
sdint4 zql_fill_packed_groups(sdint4 on);
// Batches, row-wise binding (or lengths not in 8-byte arrays).
sdint4 zql_fill_ard_from_bdta_row(struct dhstmt *stmt, zql_fetch_req *req, ulength elem_off);
// Batches, column-wise binding: a run of rows of one column in one call.
sdint4 zql_fill_ard_from_bdta_col(struct dhstmt *stmt, zql_fetch_req *req, ulength elem_off);
// The cursor's filler: zql_fill_ard from element 0.
sdint4 zql_fill_cols(struct dhstmt *stmt, zql_fetch_req *req);

// Lengths without data for rows first .. first + n - 1 of a batch column of
// type t into position 0 .. n - 1 of fill's length arrays: the declared
// length for the fixed-width types, each row's own for character and
// binary types; NULL rows indicator -1 and length 0 (-70032 for the row
// without an indicator); rows flagged failed are skipped. 70000, or -70008
// for another type.
sdint4 zql_fill_outlen_from_col_ex(const dtype *t, const bdta3_col *col, udint4 first, udint4 n,
                                   col_bind_buf *fill, row_err_info *err);

// ---- one run of rows ---------------------------------------------------------------

// Starts err for diag (records in language lang, code page cp), without
// a flag buffer, or with the caller's buf of cap bytes.
void zql_row_err_info_start(row_err_info *err, struct diag_area *diag, sdint4 lang, sdint4 cp);
void zql_row_err_info_start_buf(row_err_info *err, struct diag_area *diag, sdint4 lang, sdint4 cp,
                                udbyte *buf, udint8 cap);
// The flags a run allocated itself are marked by the top bit of flag_cap
// (the conversions only compare positions of the run with it).
// Begins a run of rows rows at row_base of the rowset: column -1, counts
// 0, the run's slice of status (the row-status array, or null) zeroed,
// the flags grown when needed and zeroed. 0, or -70017 (nothing changed).
sdint4 zql_row_err_info_begin(row_err_info *err, udint8 row_base, udint8 rows, udint2 *status);
void zql_row_err_info_set_col(row_err_info *err, sdint2 col);
// Frees flags it allocated (a caller's buffer stays).
void zql_row_err_info_free(row_err_info *err);

// ---- bookmarks -----------------------------------------------------------------------

// The bookmark of element elem (bind offset off): the 12 bytes with
// indicator and length 12, or the length alone without a data buffer.
// 0; -70045 without bookmarks, -70001 for a buffer shorter than 12 bytes.
sdint4 zql_fill_bookmark_with_kxrd_bin(struct dhstmt *stmt, const udbyte bin[ZQL_BOOKMARK_LEN],
                                       ulength elem, slength off);
sdint4 zql_fill_bookmark_with_kxrd(struct dhstmt *stmt, const kxrd *rd, ulength elem, slength off);
// The bookmarks of batch rows row .. row + n - 1 into elements first_elem
// on, from the rowid column rid (null: the batch has none, the zero rowid);
// rows flagged in err are skipped, a failure fails its row (column 0).
void zql_fill_bookmark_by_col(struct dhstmt *stmt, const bdta3_col *rid, udint4 row, udint4 n,
                              ulength first_elem, slength off, row_err_info *err);

ZQL_C_END
