// Result rows held by the client: the statement's cursor record, the row
// buffer with its index (rows as the server wrote them), the batch result
// set (rows unpacked from packed batches), and the movement of the cursor
// by every fetch orientation, asking the server for more rows when a row is
// not held. See docs/results.md.
//
// Every row length, field offset and field length of a block is checked
// against the block before it is used: a row that runs past its block
// records -70101 and the statement keeps its previous rows.
#pragma once

#include "base/kx_base.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/zql.h"  // the fetch orientations

ZQL_C_BEGIN

struct dhstmt;
struct dhcon;
struct msgbuf;
struct bdta3;
struct rt_env;
struct rt_memobj;
struct zql_exec_rs;
struct zql_lob_rs;

// The total while the server has not said it.
#define ZQL_ROWS_UNKNOWN ((sdint8)0x7FFFFFFFFFFFFFFFLL)

// Cursor positions besides a row number.
#define ZQL_CUR_BEFORE_FIRST (-1)
#define ZQL_CUR_AFTER_LAST (-2)

// ---- the row format ----------------------------------------------------------
// The layout is net/zql_layouts.h's (ZQL_ROW_*, ZQL_FLD_NULL, ZQL_FLD_LONG).
#define ZQL_FLD_LEN_NULL (-2)  // fld_lens of a NULL value

// Bytes before the field offsets at a protocol level.
static inline udint4 zql_row_head_len(sdint4 level) {
  return ZQL_ROW_ROWID_OFF +
         (level < ZQL_ROW_NEW_ROWID_LEVEL ? ZQL_ROW_OLD_ROWID_LEN : ZQL_ROW_ROWID_LEN);
}

// ---- records ---------------------------------------------------------------------

// A field of the held block as the column fill reads it: one load gives
// both the value's place and its length.
typedef struct zql_fld_rec {
  udint4 at;   // the value's offset from the block's start
  sdint4 len;  // as fld_lens
} zql_fld_rec;

// The held block in row form and its index. fld_recs is built with the
// row pointers: rec_ncols records a row in row order (row i's at
// i * rec_ncols). fld_offs and fld_lens give the same fields a row at a
// time, one allocation each (rec_cap row pointers, then rec_cap slices of
// rec_ncols values; the pointer of row i is its own slice); they are
// written from fld_recs when first asked for (zql_rowbuf_split), as the
// column fill reads fld_recs alone.
typedef struct zql_rowbuf {
  udint4 capacity;  // bytes of data
  udint4 used;      // bytes of row data held
  udbyte *data;     // the block as it arrived
  udbyte **row_ptrs;
  sdint8 rec_cap;     // rows the index is allocated for
  udint2 rec_ncols;   // columns of each slice
  udint4 **fld_offs;  // per row: n data offsets from the row start
  sdint4 **fld_lens;  // per row: n value lengths, ZQL_FLD_LEN_NULL for NULL
  zql_fld_rec *fld_recs;
  sdint8 rec_rows;    // rows indexed
  sdint8 split_rows;  // rows of fld_offs and fld_lens written, 0 or rec_rows
  // The reply block the rows lie in when the cursor keeps it (data points
  // into it, capacity 0), or null: data is the cursor's own copy. Every
  // row pointer and offset of the index is into the block; it is freed when
  // the next block is held or the cursor is deinitialised, never sooner.
  udbyte *kept;
} zql_rowbuf;

// The held rows unpacked from packed batches.
typedef struct bdta_rs {
  struct rt_memobj *memobj;  // owns the batch; made with the first batch
  struct bdta3 *batch;       // the last block of rows
  sdint2 rowid_col;          // -1: the batches carry no rowid column
  sdint8 svr_total;          // as the server reported it; ZQL_ROWS_UNKNOWN while unknown
  sdint8 received;           // rows received so far
  sdint8 last_rows;          // rows of the last block
  udbyte *pack_buf;          // raw packets (result mode 1)
  udint4 pack_cap;
  udint4 pack_used;
} bdta_rs;

// One per statement with a result set (stmt->st.cursor).
typedef struct zql_cursor {
  udbyte valid;        // holds a result set
  sdint8 total_rows;   // ZQL_ROWS_UNKNOWN while the server has not said
  sdint8 current;      // 1-based first row of the rowset; -1 before the first, -2 after the last
  sdint8 rowset_rows;  // rows of the current rowset
  sdint8 rowset_off;   // 0-based row of the rowset chosen by set-position
  sdint8 held_first;   // 0-based first row held
  sdint8 held_rows;
  udbyte form;     // result mode the rows are held in: 0 row buffer, 1 raw packets, 2 batches
  udint2 ncols;    // columns of a row
  sdint4 level;    // protocol level the rows are written at
  zql_rowbuf buf;  // form 0
  bdta_rs bat;     // forms 1 and 2
  struct zql_lob_rs *lob;  // LOB values of the rows, null without LOB columns
} zql_cursor;

// The rows a fetch asks the column filler for.
typedef struct zql_fetch_req {
  sdint8 start;    // 0-based first row
  sdint8 count;    // rows wanted
  sdint8 fetched;  // rows delivered (the filler writes it)
} zql_fetch_req;

// ---- cursor life -----------------------------------------------------------------

// Every field 0 but current (-1) and, for the batch forms, the batch result
// set initialised (rowid_col -1, svr_total unknown).
void zql_init_cursor(zql_cursor *cur, udbyte form);
// Frees the held rows and the LOB values; the record stays for reuse.
void zql_deinit_cursor(zql_cursor *cur);
// Nothing when *cur is null; else deinitialised, freed and *cur cleared.
void zql_destroy_cursor(zql_cursor **cur);

void zql_set_cursor_total_rows(zql_cursor *cur, sdint8 total);
sdint8 zql_get_cursor_total_rows(const zql_cursor *cur);
// The 0-based row column calls address: current + rowset_off - 1, or -1 / -2
// before the first or after the last row.
sdint8 zql_get_cursor_pos(const zql_cursor *cur);
void zql_set_cursor_rowset_off(zql_cursor *cur, sdint8 off);
sdint8 zql_get_cursor_rowset_off(const zql_cursor *cur);
sdint8 zql_get_cursor_rowset_sz(const zql_cursor *cur);
void zql_set_cursor_valid(zql_cursor *cur, udbyte valid);
udbyte zql_get_cursor_valid(const zql_cursor *cur);  // 0 for a null cursor

// What opens the result set an execute reply carried (zql_open_reply_rs):
// the statement's cursor made or reused for rs->mode, then the first rows
// stored (mode 0 the row buffer, mode 2 the batches, mode 1 the pack
// buffer). 0, or -1 after a record.
sdint4 zql_resp_init_cursor(struct dhstmt *stmt, const struct zql_exec_rs *rs);
sdint4 zql_rs_store_rows(struct dhstmt *stmt, const struct zql_exec_rs *rs);

// ---- row buffer ------------------------------------------------------------------

// The length of the row at p (avail bytes from p on) with n fields: its row
// length, or the walked length when that is 0. 0, or -70101 when the row or
// one of its fields runs past avail or the row length is shorter than its
// head.
sdint4 zql_row_len(sdint4 level, const udbyte *p, udint8 avail, udint2 n, udint4 *len_out);
// Row starts, data offsets and lengths of rows rows of n fields in the
// block [data, data + len): row 0 at data, row i + 1 after row i. 70000,
// or -70101 when a row, a field offset or a field runs past the block or
// its row (a field offset must also lie past the row's head).
sdint4 zql_get_fld_offsetarr(sdint4 level, const udbyte *data, udint4 len, udbyte **row_ptrs,
                             sdint8 rows, udint2 n, udint4 **fld_offs, sdint4 **fld_lens);
// The index over the held block (allocated anew when it has room for fewer
// rows or another column count). 70000, -70017 (nothing kept), -70101.
sdint4 zql_get_rowbuf_rec_arr(struct dhcon *con, zql_rowbuf *rb, sdint8 rows, udint2 n,
                              sdint4 level);
// Stores rows rows from first_row, len bytes at data, as the held block.
// A block of 0 bytes only records first_row and rows. 0, or -1 after a
// record (-70017: the previous block kept; -70101).
sdint4 zql_fill_cursor(struct dhstmt *stmt, sdint8 first_row, sdint8 rows, const udbyte *data,
                       udint4 len);
// As zql_fill_cursor for rows that lie in a reply block the cursor takes
// instead of copying them: the len bytes at block + off, block a heap
// reply taken from its message buffer (msgbuf_reply_take). The block is the
// cursor's from the call on: held with the rows, or freed at once when
// nothing is held. 0, or -1 after a record (-70017, -70101: nothing is
// held).
sdint4 zql_fill_cursor_kept(struct dhstmt *stmt, sdint8 first_row, sdint8 rows, udbyte *block,
                            udint4 off, udint4 len);
// The index of a 0-based row in the held block, or -1.
sdint8 zql_row_in_rowbuf(const zql_cursor *cur, sdint8 row);
// Writes fld_offs and fld_lens of the indexed rows when they are not.
void zql_rowbuf_split(zql_rowbuf *rb);
// The index of a 0-based row in the held block (*idx) and the rows held
// from it on; when the row is not held the block holding it is fetched
// first. The results of zql_get_rec_arr_from_rowbuf; fld_offs and fld_lens
// are not written.
sdint4 zql_rowbuf_hold_row(struct dhstmt *stmt, sdint8 row, sdint8 *idx, sdint8 *available);
// The index entries of a 0-based row and the rows held from it on; when the
// row is not held the block holding it is fetched first. 0; 100 when the
// row equals the total (nothing sent) or lies past the result; -1 after a
// record.
sdint4 zql_get_rec_arr_from_rowbuf(struct dhstmt *stmt, sdint8 row, udbyte **row_ptr,
                                   const udint4 **offs, const sdint4 **lens, sdint8 *available);
// The rowid of held row idx in its 12-byte form (zql_get_rowid: the old
// form of a level below 9 converted with the connection's rowid layout).
// 0, or -1 for a row that is not held.
sdint4 zql_rowbuf_rowid(const struct dhcon *con, const zql_cursor *cur, sdint8 idx, udbyte out[12]);

// ---- batch result set ------------------------------------------------------------

void zql_init_bdta_rs(bdta_rs *rs);
// The batch, its memory object and the pack buffer.
void zql_destroy_bdta_rs(bdta_rs *rs);
// The pack buffer only (raw packets).
void zql_destroy_bdta_fldr(bdta_rs *rs);
// Replaces *pack_buf by a new buffer of need + 1,024 bytes (the contents
// are not kept). 0, or -70017 with the old buffer kept.
sdint4 zql_realloc_bdta_rs_buf(udbyte **pack_buf, udint4 *pack_cap, udint4 need);
// Unpacks the packets [data, data + len) of rows rows into a new batch
// that replaces the held one; svr_total and last_rows are kept. 0, or -1
// after a record (-70101 when the packet lengths do not add up to len or
// their rows to rows; -70017; -70001 for a packet that does not unpack).
sdint4 zql_resp_rs_bdta_data(struct dhstmt *stmt, sdint8 total, sdint8 rows, const udbyte *data,
                             udint4 len);
// Position of a 0-based row in the held batch (index) and the rows from it
// on, at most wanted (available); fetches the batch that holds it when it
// is not held. Row ZQL_ROWS_UNKNOWN asks the server for the total. 0; 100
// when the row lies past the result or every row has arrived and the row
// is no longer held; -1 after a record.
sdint4 zql_get_rs_bdta_by_row_pos(struct dhstmt *stmt, sdint8 row, sdint8 wanted, sdint8 *available,
                                  sdint8 *index);

// ---- asking the server -----------------------------------------------------------

// One fetch exchange: count rows from start (0-based) from the statement's
// results server, the reply stored by resp_fetch (row form) or
// resp_fetch_bdta (batch forms). Its result; -1 after a record when the
// exchange fails.
sdint4 zql_fetch_data(struct dhstmt *stmt, sdint8 start, sdint8 count, sdint8 *rows_out);
sdint4 zql_fetch_bdta_data(struct dhstmt *stmt, sdint8 start, sdint8 count);
// Makes the total known (one row asked for at ZQL_ROWS_UNKNOWN while it is
// not) and gives it. 0 (also when the server answered 100), or the failure.
sdint4 zql_get_resultset_row_num(struct dhstmt *stmt, sdint8 *total_out);

// ---- movement --------------------------------------------------------------------

// The absolute-position rule for row n (negative: from the end): 0 with
// req's start and count, 100 with the cursor moved before or after the
// result, or the failure of making the total known.
sdint4 zql_locate_abs(struct dhstmt *stmt, sdint8 n, zql_fetch_req *req);
// Moves the cursor by orientation and offset and fills the rowset: 0, 1
// (warning 70013 or the filler's information), 100, or -1 after a record
// (-70055, -70059, -70021, a failed exchange). rows_fetched may be null.
sdint4 zql_fetch_cursor(struct dhstmt *stmt, sdint2 orientation, sdint8 offset,
                        ulength *rows_fetched);
// Closes the result: a query whose total is still unknown has an open
// cursor on the server, closed with CMD_CLOSE_STMT (its reply's result;
// -1 with the state kept when the exchange fails); otherwise nothing is
// sent. The statement's cursor state is reset.
sdint4 zql_close_cursor_low(struct dhstmt *stmt);

// The exported calls' inner forms: the asynchronous check, the open
// cursor (-70027), the orientation allowed by the cursor's type (-70055).
sdint4 zql_fetch_inner(struct dhstmt *stmt, ulength *rows_fetched);
sdint4 zql_fetch_scroll_inner(struct dhstmt *stmt, sdint2 orientation, slength offset,
                              ulength *rows_fetched);
sdint4 zql_close_cursor_inner(struct dhstmt *stmt);

ZQL_C_END
