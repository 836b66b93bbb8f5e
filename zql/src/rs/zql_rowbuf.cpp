// The row buffer and its index, the batch result set, and the execute
// reply's hooks that store a result's first rows. See zql_rowbuf.h.
#include "zql/src/rs/zql_rowbuf.h"

#include <string.h>

#include "base/kx_le.h"
#include "bdta/bdta3.h"
#include "bdta/bdta3_pack.h"
#include "knl/di_mem.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/lob/zql_lob_rs.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_resp_exec.h"
#include "zql/src/stmt/zql_stmt.h"
#include "zql/src/zql_handles.h"

namespace {

// The step of the memory object a batch result set unpacks into.
constexpr size_t kBatchPoolStep = 64 * 1024;
// Room added when the pack buffer grows.
constexpr udint4 kPackSlack = 1024;

udint2 u16(const udbyte *p) { return kx_le_get_u16(p); }
udint4 u32(const udbyte *p) { return kx_le_get_u32(p); }

// The slices of fld_offs and fld_lens lie in the same allocation as their row pointers, so one
// free each releases both. Zeroing rec_cap makes the next zql_get_rowbuf_rec_arr with rows to
// index allocate again instead of writing through null pointers.
void free_index(zql_rowbuf *rb) {
  di_free(nullptr, rb->row_ptrs);
  di_free(nullptr, rb->fld_offs);
  di_free(nullptr, rb->fld_lens);
  di_free(nullptr, rb->fld_recs);
  rb->row_ptrs = nullptr;
  rb->fld_offs = nullptr;
  rb->fld_lens = nullptr;
  rb->fld_recs = nullptr;
  rb->rec_rows = rb->split_rows = 0;
  rb->rec_cap = 0;
  rb->rec_ncols = 0;
}

// One field at off inside a row of end bytes: its data offset and length,
// and the offset after it. False when it runs past end.
bool field_at(const udbyte *row, udint8 off, udint8 end, udint4 *data_off, sdint4 *len,
              udint8 *next) {
  // Offsets are 64-bit, so these additions cannot wrap past end when a block claims lengths close
  // to the 32-bit limit.
  if (off + 2 > end) return false;
  udint2 pfx = u16(row + off);
  if (pfx == ZQL_FLD_NULL) {
    *data_off = (udint4)(off + 2);
    *len = ZQL_FLD_LEN_NULL;
    *next = off + 2;
    return true;
  }
  // The short form carries the length in the prefix itself. With off 20, prefix 5 and end 30 the
  // data starts at 22, the length is 5 and the next field would start at 27.
  udint8 hdr = 2, n = pfx;
  if (pfx == ZQL_FLD_LONG) {
    // The long form is the two-byte marker followed by a four-byte length, so six bytes must be
    // there before that length can be read.
    if (off + 6 > end) return false;
    hdr = 6;
    n = u32(row + off + 2);
    if (n > 0x7FFFFFFFu) return false;  // no value length holds it
  }
  // The end of the value may equal end, since a field can finish exactly at the row's last byte.
  if (off + hdr + n > end) return false;
  *data_off = (udint4)(off + hdr);
  *len = (sdint4)n;
  *next = off + hdr + n;
  return true;
}

// Rows of at least this many bytes: a header cannot claim more rows than
// its block can hold.
udint8 min_row_len(sdint4 level, udint2 n) { return zql_row_head_len(level) + 4ull * n; }

// The LOB values belong to the rows being replaced. The record behind cur->lob stays attached for
// the next block; zql_deinit_cursor is what releases it.
void lob_clear(zql_cursor *cur) {
  if (cur->lob != nullptr) zql_clear_lob_rs_data(cur->lob);
}

// Frees the held block, kept or copied; data is null after it.
void drop_block(zql_rowbuf *rb) {
  // data points somewhere inside a kept block, not at its start, so the block is released through
  // kept and data must not be freed as well. Without a kept block, data is the cursor's own
  // allocation.
  if (rb->kept != nullptr) {
    msgbuf_reply r = {rb->kept, 0};
    msgbuf_reply_free(&r);
  } else {
    di_free(nullptr, rb->data);
  }
  rb->kept = nullptr;
  rb->data = nullptr;
  rb->capacity = 0;
}

}  // namespace

// ---- cursor life -------------------------------------------------------------------

extern "C" void zql_init_cursor(zql_cursor *cur, udbyte form) {
  // This overwrites pointers without freeing them, so a cursor that has been used must go through
  // zql_deinit_cursor first.
  memset(cur, 0, sizeof *cur);
  cur->current = ZQL_CUR_BEFORE_FIRST;
  cur->form = form;
  // The batch set has defaults that are not zero, rowid_col and svr_total, so the memset alone is
  // not enough for the batch forms.
  if (form != 0) zql_init_bdta_rs(&cur->bat);
}

// Safe to repeat is the rule here: each pointer is null once released, and zql_destroy_cursor
// relies on this function for everything but the record itself. Fields such as current and
// total_rows keep their old values until zql_init_cursor resets them.
extern "C" void zql_deinit_cursor(zql_cursor *cur) {
  zql_rowbuf *rb = &cur->buf;
  drop_block(rb);
  rb->capacity = rb->used = 0;
  free_index(rb);
  zql_destroy_bdta_rs(&cur->bat);
  if (cur->lob != nullptr) zql_free_lob_rs(cur->lob);
  cur->lob = nullptr;
  cur->held_first = cur->held_rows = 0;
  cur->valid = 0;
}

extern "C" void zql_destroy_cursor(zql_cursor **cur) {
  if (cur == nullptr || *cur == nullptr) return;
  zql_deinit_cursor(*cur);
  di_free(nullptr, *cur);
  *cur = nullptr;
}

extern "C" void zql_set_cursor_total_rows(zql_cursor *cur, sdint8 total) {
  cur->total_rows = total;
}
extern "C" sdint8 zql_get_cursor_total_rows(const zql_cursor *cur) { return cur->total_rows; }
// The negative markers pass through unchanged because they are not row numbers. For a rowset that
// starts at row 11 (1-based) with rowset_off 2, the result is 11 + 2 - 1 = 12, 0-based.
extern "C" sdint8 zql_get_cursor_pos(const zql_cursor *cur) {
  if (cur->current < 0) return cur->current;
  return cur->current + cur->rowset_off - 1;
}
extern "C" void zql_set_cursor_rowset_off(zql_cursor *cur, sdint8 off) { cur->rowset_off = off; }
extern "C" sdint8 zql_get_cursor_rowset_off(const zql_cursor *cur) { return cur->rowset_off; }
extern "C" sdint8 zql_get_cursor_rowset_sz(const zql_cursor *cur) { return cur->rowset_rows; }
extern "C" void zql_set_cursor_valid(zql_cursor *cur, udbyte valid) { cur->valid = valid; }
extern "C" udbyte zql_get_cursor_valid(const zql_cursor *cur) {
  return cur != nullptr ? cur->valid : 0;
}

// ---- the execute reply's hooks -------------------------------------------------------

extern "C" sdint4 zql_resp_init_cursor(dhstmt *stmt, const zql_exec_rs *rs) {
  zql_cursor *cur = stmt->st.cursor;
  if (cur == nullptr) {
    cur = (zql_cursor *)di_malloc(nullptr, sizeof *cur, KX_FLINE);
    if (cur == nullptr) return zql_diag(stmt, EC_ZQL_OUT_OF_MEMORY);
    memset(cur, 0, sizeof *cur);
    stmt->st.cursor = cur;
  } else {
    // The old rows must be freed before zql_init_cursor clears the record, or their pointers would
    // be lost.
    zql_deinit_cursor(cur);
  }
  zql_init_cursor(cur, rs->mode);
  cur->ncols = rs->ncols;
  cur->level = stmt->con->login.protocol_level;
  // This has to follow zql_init_cursor, which sets rowid_col to -1.
  if (rs->mode == 2) cur->bat.rowid_col = (sdint2)rs->mode_arg;
  cur->valid = 1;
  return 0;
}

extern "C" sdint4 zql_rs_store_rows(dhstmt *stmt, const zql_exec_rs *rs) {
  zql_cursor *cur = stmt->st.cursor;
  if (cur == nullptr) return zql_diag(stmt, EC_ZQL_INVALID_CURSOR_STATUS);
  // The total is stored before any rows are looked at, so a reply with no rows still records it.
  zql_set_cursor_total_rows(cur, rs->total);
  // Mode 1 keeps the packets as raw bytes: they are copied but not unpacked, and held_first and
  // held_rows stay as they were.
  if (rs->mode == 1) {
    bdta_rs *b = &cur->bat;
    // The buffer is replaced when it is too small and reused otherwise. Its old contents may be
    // lost, as the copy below overwrites it from the start.
    if (b->pack_cap < rs->len) {
      sdint4 rc = zql_realloc_bdta_rs_buf(&b->pack_buf, &b->pack_cap, rs->len);
      if (rc != 0) return zql_diag(stmt, rc);
    }
    // An empty reply may leave pack_buf null, so the copy is skipped for it.
    if (rs->len) memcpy(b->pack_buf, rs->data, rs->len);
    b->pack_used = rs->len;
    b->last_rows = rs->rows;
    b->svr_total = rs->total;
    return 0;
  }
  if (rs->rows == 0) return 0;
  if (rs->mode == 0) return zql_fill_cursor(stmt, 0, rs->rows, rs->data, rs->len);
  sdint4 rc = zql_resp_rs_bdta_data(stmt, rs->total, rs->rows, rs->data, rs->len);
  if (rc != 0) return rc;
  // zql_resp_rs_bdta_data leaves held_rows at 0, so the caller that knows where the block starts
  // sets the held range. The first rows of a result start at row 0.
  cur->held_first = 0;
  cur->held_rows = rs->rows;
  cur->bat.received += rs->rows;
  return 0;
}

// ---- row buffer ----------------------------------------------------------------------

extern "C" sdint4 zql_row_len(sdint4 level, const udbyte *p, udint8 avail, udint2 n,
                              udint4 *len_out) {
  // The head covers the fixed part and one two-byte offset per field. A row length below this
  // could not even hold its own offsets.
  const udint8 head = zql_row_head_len(level) + 2ull * n;
  if (avail < 2) return EC_ZQL_INVALID_COMM_MSG;
  udint2 rl = u16(p + ZQL_ROW_LEN_OFF);
  if (rl != 0) {
    // A stored row length is compared with the head and the bytes available; the fields themselves
    // are walked just for rows whose length is 0.
    if (rl < head || rl > avail) return EC_ZQL_INVALID_COMM_MSG;
    *len_out = rl;
    return 0;
  }
  udint8 pos = head;
  if (pos > avail) return EC_ZQL_INVALID_COMM_MSG;
  for (udint2 j = 0; j < n; j++) {
    udint4 data_off;
    sdint4 len;
    // pos is both the offset read and the one written: each field hands over the start of the
    // next, so after the last one pos is the row's length.
    if (!field_at(p, pos, avail, &data_off, &len, &pos)) return EC_ZQL_INVALID_COMM_MSG;
  }
  if (pos > 0xFFFFFFFFu) return EC_ZQL_INVALID_COMM_MSG;
  *len_out = (udint4)pos;
  return 0;
}

namespace {

// One pass a row: a row with its length checks each field against it; a
// row without one walks its fields against the bytes left, which is the
// walk zql_row_len makes, and ends where they end. Each field goes into
// fld_offs and fld_lens, or into recs, whichever is given.
sdint4 index_rows(sdint4 level, const udbyte *data, udint4 len, udbyte **row_ptrs, sdint8 rows,
                  udint2 n, udint4 **fld_offs, sdint4 **fld_lens, zql_fld_rec *recs) {
  const udint4 offs_at = zql_row_head_len(level);
  // This is the first offset at which field data may start, counted from the row's start.
  const udint8 head = offs_at + 2ull * n;
  udint8 pos = 0;
  for (sdint8 i = 0; i < rows; i++) {
    // More rows were announced than the block has bytes for.
    if (pos >= len) return EC_ZQL_INVALID_COMM_MSG;
    const udbyte *row = data + pos;
    const udint8 avail = len - pos;
    if (avail < 2) return EC_ZQL_INVALID_COMM_MSG;
    const udint2 rl = u16(row + ZQL_ROW_LEN_OFF);
    udint4 *offs = fld_offs ? fld_offs[i] : nullptr;
    sdint4 *lens = fld_offs ? fld_lens[i] : nullptr;
    zql_fld_rec *f = recs ? recs + (size_t)i * n : nullptr;
    // Inside the block, whose length is a udint4.
    const udint4 row_at = (udint4)pos;
    // The two outputs use different origins: a record's offset counts from the block, the per-row
    // arrays count from the row. A value 12 bytes into a row that starts at 40 is recorded as 52
    // in recs and as 12 in fld_offs.
    auto put = [&](udint2 j, udint4 off, sdint4 l) {
      if (f != nullptr) {
        f[j] = {row_at + off, l};
      } else {
        offs[j] = off;
        lens[j] = l;
      }
    };
    udint8 walk = head;
    if (rl != 0) {
      if (rl < head || rl > avail) return EC_ZQL_INVALID_COMM_MSG;
      row_ptrs[i] = const_cast<udbyte *>(row);
      for (udint2 j = 0; j < n; j++) {
        // An offset must point past the row's head and keep its field
        // inside the row.
        const udint8 at = u16(row + offs_at + 2u * j);
        udint4 off;
        sdint4 l;
        // Each field is found through its own offset, so fields need not be stored in column
        // order. The field is bounded by rl and not by avail, which keeps it from reaching into
        // the next row; walk just receives an unused result here.
        if (at < head || !field_at(row, at, rl, &off, &l, &walk)) return EC_ZQL_INVALID_COMM_MSG;
        put(j, off, l);
      }
      // The next row starts where the stored length says, whatever the fields used. Rows of 40 and
      // 36 bytes put the third row at 76.
      pos += rl;
    } else {
      // Without a stored length the offset array is not read: the fields are taken in order from
      // the end of the head, which must itself fit in the bytes left.
      if (walk > avail) return EC_ZQL_INVALID_COMM_MSG;
      row_ptrs[i] = const_cast<udbyte *>(row);
      for (udint2 j = 0; j < n; j++) {
        udint4 off;
        sdint4 l;
        if (!field_at(row, walk, avail, &off, &l, &walk)) return EC_ZQL_INVALID_COMM_MSG;
        put(j, off, l);
      }
      if (walk > 0xFFFFFFFFu) return EC_ZQL_INVALID_COMM_MSG;
      pos += walk;
    }
  }
  return EC_ZQL_SUCCESS;
}

}  // namespace

// The caller supplies the arrays, and fld_offs and fld_lens must already hold a slice of n entries
// per row. The row pointers written refer into data, so data must outlive them.
extern "C" sdint4 zql_get_fld_offsetarr(sdint4 level, const udbyte *data, udint4 len,
                                        udbyte **row_ptrs, sdint8 rows, udint2 n, udint4 **fld_offs,
                                        sdint4 **fld_lens) {
  return index_rows(level, data, len, row_ptrs, rows, n, fld_offs, fld_lens, nullptr);
}

extern "C" sdint4 zql_get_rowbuf_rec_arr(dhcon *, zql_rowbuf *rb, sdint8 rows, udint2 n,
                                         sdint4 level) {
  if (rows <= 0) return EC_ZQL_SUCCESS;
  // Checking the row count against the bytes held comes before any allocation, so a false count
  // cannot cause a huge one. Each row needs at least its head plus four bytes a field: a two-byte
  // offset and a two-byte prefix.
  if ((udint8)rows > rb->used / min_row_len(level, n)) return EC_ZQL_INVALID_COMM_MSG;
  // An index with room for more rows is reused, but another column count changes the width of the
  // slices and so needs a new one.
  if (rb->rec_cap < rows || rb->rec_ncols != n) {
    free_index(rb);
    const size_t r = (size_t)rows;
    // One allocation holds r row pointers followed by r * n four-byte values. For 10 rows of 3
    // columns with 8-byte pointers that is 80 + 120 = 200 bytes.
    const size_t slice = r * sizeof(udbyte *) + r * n * sizeof(udint4);
    rb->row_ptrs = (udbyte **)di_malloc(nullptr, r * sizeof(udbyte *), KX_FLINE);
    rb->fld_offs = (udint4 **)di_malloc(nullptr, slice, KX_FLINE);
    rb->fld_lens = (sdint4 **)di_malloc(nullptr, slice, KX_FLINE);
    // The extra byte keeps the size above zero for rows without columns, so that a null result can
    // be read as out of memory.
    rb->fld_recs = (zql_fld_rec *)di_malloc(nullptr, r * n * sizeof(zql_fld_rec) + 1, KX_FLINE);
    if (rb->row_ptrs == nullptr || rb->fld_offs == nullptr || rb->fld_lens == nullptr ||
        rb->fld_recs == nullptr) {
      free_index(rb);
      return EC_ZQL_OUT_OF_MEMORY;
    }
    udint4 *offs = (udint4 *)(rb->fld_offs + r);
    sdint4 *lens = (sdint4 *)(rb->fld_lens + r);
    for (size_t i = 0; i < r; i++) {
      rb->fld_offs[i] = offs + i * n;
      rb->fld_lens[i] = lens + i * n;
    }
    rb->rec_cap = rows;
    rb->rec_ncols = n;
  }
  // Both counts drop to 0 before the index is rewritten, so a failure partway leaves no rows
  // marked as indexed, and a success makes the next zql_rowbuf_split write its arrays afresh.
  rb->rec_rows = rb->split_rows = 0;
  const sdint4 rc =
      index_rows(level, rb->data, rb->used, rb->row_ptrs, rows, n, nullptr, nullptr, rb->fld_recs);
  if (rc == EC_ZQL_SUCCESS) rb->rec_rows = rows;
  return rc;
}

extern "C" void zql_rowbuf_split(zql_rowbuf *rb) {
  if (rb->split_rows == rb->rec_rows) return;
  const udint2 n = rb->rec_ncols;
  for (sdint8 i = 0; i < rb->rec_rows; i++) {
    // The records count from the block's start, so the row's own position is subtracted to get
    // offsets from the row: 52 in a row at 40 becomes 12.
    const udint4 row_at = (udint4)(rb->row_ptrs[i] - rb->data);
    const zql_fld_rec *f = rb->fld_recs + (size_t)i * n;
    udint4 *offs = rb->fld_offs[i];
    sdint4 *lens = rb->fld_lens[i];
    for (udint2 j = 0; j < n; j++) {
      offs[j] = f[j].at - row_at;
      lens[j] = f[j].len;
    }
  }
  rb->split_rows = rb->rec_rows;
}

namespace {

// The rows of the block just placed at rb->data (len bytes) indexed and
// held; a failure leaves nothing held, as the previous rows are gone.
sdint4 index_held(dhstmt *stmt, zql_cursor *cur, sdint8 first_row, sdint8 rows, udint4 len) {
  zql_rowbuf *rb = &cur->buf;
  rb->used = len;
  cur->held_first = first_row;
  cur->held_rows = rows;
  // The index call reports success as EC_ZQL_SUCCESS, not 0, which is why this function compares
  // with that code and returns 0 itself.
  sdint4 rc = zql_get_rowbuf_rec_arr(stmt->con, rb, rows, cur->ncols, cur->level);
  lob_clear(cur);
  if (rc != EC_ZQL_SUCCESS) {
    // The previous block is overwritten: nothing is held.
    cur->held_rows = 0;
    // With used at 0, zql_row_in_rowbuf finds no row, so the partly written index is not read.
    rb->used = 0;
    return zql_diag(stmt, rc);
  }
  return 0;
}

}  // namespace

extern "C" sdint4 zql_fill_cursor(dhstmt *stmt, sdint8 first_row, sdint8 rows, const udbyte *data,
                                  udint4 len) {
  zql_cursor *cur = stmt->st.cursor;
  if (cur == nullptr) return zql_diag(stmt, EC_ZQL_INVALID_CURSOR_STATUS);
  zql_rowbuf *rb = &cur->buf;
  if (len == 0) {
    // Nothing to index: the rows are counted, none of them can be read.
    cur->held_first = first_row;
    cur->held_rows = rows;
    rb->used = 0;
    lob_clear(cur);
    return 0;
  }
  // The buffer grows to exactly len and is reused for smaller blocks. Allocating before dropping
  // the old block is what lets the previous rows survive an out-of-memory failure.
  if (rb->capacity < len) {
    // A kept block has no room of its own (capacity 0): it goes once the
    // copy has its buffer.
    udbyte *p = (udbyte *)di_malloc(nullptr, len, KX_FLINE);
    if (p == nullptr) return zql_diag(stmt, EC_ZQL_OUT_OF_MEMORY);
    drop_block(rb);
    rb->data = p;
    rb->capacity = len;
  }
  memcpy(rb->data, data, len);
  return index_held(stmt, cur, first_row, rows, len);
}

extern "C" sdint4 zql_fill_cursor_kept(dhstmt *stmt, sdint8 first_row, sdint8 rows, udbyte *block,
                                       udint4 off, udint4 len) {
  zql_cursor *cur = stmt->st.cursor;
  // The block belongs to this function from the call on, so it is freed even when there is no
  // cursor. The call with no bytes then records the row counts, or reports the missing cursor.
  if (cur == nullptr || len == 0) {
    msgbuf_reply r = {block, 0};
    msgbuf_reply_free(&r);
    return zql_fill_cursor(stmt, first_row, rows, nullptr, 0);
  }
  zql_rowbuf *rb = &cur->buf;
  drop_block(rb);
  rb->kept = block;
  rb->data = block + off;
  return index_held(stmt, cur, first_row, rows, len);
}

extern "C" sdint8 zql_row_in_rowbuf(const zql_cursor *cur, sdint8 row) {
  // A block without bytes has no index: none of its rows can be read.
  if (cur->buf.used == 0 || row < cur->held_first) return -1;
  // Unsigned arithmetic covers the range in one comparison. With held_first 100 and held_rows 50,
  // row 120 gives index 20, while row 150 gives 50 and is not held.
  udint8 idx = (udint8)row - (udint8)cur->held_first;
  return idx < (udint8)cur->held_rows ? (sdint8)idx : -1;
}

// The pointers handed out lead into the cursor's block and index, so they are valid until another
// block is held or the cursor is deinitialised.
extern "C" sdint4 zql_get_rec_arr_from_rowbuf(dhstmt *stmt, sdint8 row, udbyte **row_ptr,
                                              const udint4 **offs, const sdint4 **lens,
                                              sdint8 *available) {
  sdint8 idx = 0;
  const sdint4 rc = zql_rowbuf_hold_row(stmt, row, &idx, available);
  if (rc != 0) return rc;
  zql_rowbuf *rb = &stmt->st.cursor->buf;
  zql_rowbuf_split(rb);
  *row_ptr = rb->row_ptrs[idx];
  *offs = rb->fld_offs[idx];
  *lens = rb->fld_lens[idx];
  return 0;
}

extern "C" sdint4 zql_rowbuf_hold_row(dhstmt *stmt, sdint8 row, sdint8 *idx_out,
                                      sdint8 *available) {
  zql_cursor *cur = stmt->st.cursor;
  *available = 0;
  if (cur == nullptr) return zql_diag(stmt, EC_ZQL_INVALID_CURSOR_STATUS);
  if (row < 0 || row >= cur->total_rows) return DSQL_NO_DATA;
  sdint8 idx = zql_row_in_rowbuf(cur, row);
  if (idx < 0) {
    sdint8 got = 0;
    // The request covers everything from row to the end of the total: row 40 of 100 asks for 60
    // rows. While the total is unknown, the count is correspondingly huge.
    sdint4 rc = zql_fetch_data(stmt, row, cur->total_rows - row, &got);
    if (rc < 0 || rc == DSQL_NO_DATA) return rc;
    // The fetch may have replaced the block and its first row, so the index is worked out again.
    idx = zql_row_in_rowbuf(cur, row);
    // The server answered with other rows than those asked for.
    if (idx < 0) return zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);
  }
  *idx_out = idx;
  *available = cur->held_rows - idx;
  return 0;
}

extern "C" sdint4 zql_rowbuf_rowid(const dhcon *con, const zql_cursor *cur, sdint8 idx,
                                   udbyte out[12]) {
  // Going through zql_row_in_rowbuf also rejects a block without bytes, whose held_rows can be
  // above 0 although row_ptrs has no entry for it.
  if (idx < 0 || zql_row_in_rowbuf(cur, cur->held_first + idx) != idx) return -1;
  zql_get_rowid(con, cur->buf.row_ptrs[idx], out);
  return 0;
}

// ---- batch result set ------------------------------------------------------------------

extern "C" void zql_init_bdta_rs(bdta_rs *rs) {
  memset(rs, 0, sizeof *rs);
  rs->rowid_col = -1;
  rs->svr_total = ZQL_ROWS_UNKNOWN;
}

extern "C" void zql_destroy_bdta_rs(bdta_rs *rs) {
  if (rs->memobj != nullptr) {
    // The batch is released while its memory object still exists, as the free call needs that
    // object.
    if (rs->batch != nullptr) {
      rt_env env;
      rt_env_init(&env);
      bdta3_free2(&env, rs->memobj, rs->batch);
    }
    rt_memobj_destroy(nullptr, rs->memobj);
  }
  rs->memobj = nullptr;
  rs->batch = nullptr;
  zql_destroy_bdta_fldr(rs);
}

extern "C" void zql_destroy_bdta_fldr(bdta_rs *rs) {
  di_free(nullptr, rs->pack_buf);
  rs->pack_buf = nullptr;
  rs->pack_cap = rs->pack_used = 0;
}

extern "C" sdint4 zql_realloc_bdta_rs_buf(udbyte **pack_buf, udint4 *pack_cap, udint4 need) {
  // The sum is made in 64 bits because need can be close to the 32-bit limit: 0xFFFFFC00 + 1024
  // would wrap to 0 and is refused instead.
  udint8 cap = (udint8)need + kPackSlack;
  if (cap > 0xFFFFFFFFu) return EC_ZQL_OUT_OF_MEMORY;
  udbyte *p = (udbyte *)di_malloc(nullptr, (size_t)cap, KX_FLINE);
  if (p == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  // The old buffer goes once the new one exists, so on failure the caller's pointer and capacity
  // are unchanged.
  di_free(nullptr, *pack_buf);
  *pack_buf = p;
  *pack_cap = (udint4)cap;
  return 0;
}

extern "C" sdint4 zql_resp_rs_bdta_data(dhstmt *stmt, sdint8 total, sdint8 rows, const udbyte *data,
                                        udint4 len) {
  zql_cursor *cur = stmt->st.cursor;
  if (cur == nullptr) return zql_diag(stmt, EC_ZQL_INVALID_CURSOR_STATUS);
  bdta_rs *b = &cur->bat;
  b->svr_total = total;
  b->last_rows = rows;
  // The packets must cover the data exactly and carry the rows the reply
  // counts.
  udint8 pos = 0, sum = 0;
  // This first pass reads just the packet heads and adds up rows, so a malformed reply is refused
  // while the held batch is still intact.
  while (pos < len) {
    if (len - pos < BDTA3_PKT_HEAD_LEN) return zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);
    udint8 plen = bdta3_unpack_len(data + pos);
    // The lower bound also guarantees progress: a packet length of 0 would keep the loop in place.
    if (plen < BDTA3_PKT_HEAD_LEN || plen > len - pos)
      return zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);
    sum += bdta3_unpack_n_rows(data + pos);
    pos += plen;
  }
  if (rows < 0 || sum != (udint8)rows || sum > 0xFFFFFFFFu)
    return zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);

  rt_env env;
  rt_env_init(&env);
  // The memory object is made once and reused for later batches until the batch set is destroyed.
  if (b->memobj == nullptr) {
    b->memobj = rt_memobj_vpool_create_ex(nullptr, "zql/rs", kBatchPoolStep, KX_FLINE);
    if (b->memobj == nullptr) return zql_diag(stmt, EC_ZQL_OUT_OF_MEMORY);
  }
  if (b->batch != nullptr) bdta3_free2(&env, b->memobj, b->batch);
  b->batch = nullptr;
  // The old batch is gone from here on, so no row may count as held if unpacking fails. On success
  // the caller sets held_first and held_rows.
  cur->held_rows = 0;
  lob_clear(cur);
  if (sum == 0) return 0;

  bdta3 *batch = nullptr;
  udint4 start = 0;
  // The second pass merges the packets into one batch. Packets of 3, 0 and 5 rows give sum 8: the
  // first creates the batch, the empty one is skipped and the last is unpacked at start 3.
  for (pos = 0; pos < len; pos += bdta3_unpack_len(data + pos)) {
    const udbyte *pkt = data + pos;
    udint4 n = bdta3_unpack_n_rows(pkt);
    if (n == 0) continue;
    if (batch == nullptr) {
      sdint4 err = 0;
      batch = bdta3_unpack(&env, b->memobj, pkt, (udint4)sum, &err, nullptr);
      if (batch == nullptr) return zql_diag(stmt, EC_ZQL_INVALID_DATA_BUF);
    } else {
      sdint4 rc =
          bdta3_unpack_with_bdta(&env, b->memobj, batch, pkt, start, nullptr, (udint4)sum, nullptr);
      if (rc < 0) {
        bdta3_free2(&env, b->memobj, batch);
        return zql_diag(stmt, rc);
      }
    }
    start += n;
  }
  // A batch that ends up with a different row count is refused, since callers index it by the
  // count the reply gave.
  if (batch->n_rows != sum) {
    bdta3_free2(&env, b->memobj, batch);
    return zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);
  }
  b->batch = batch;
  return 0;
}

extern "C" sdint4 zql_get_rs_bdta_by_row_pos(dhstmt *stmt, sdint8 row, sdint8 wanted,
                                             sdint8 *available, sdint8 *index) {
  zql_cursor *cur = stmt->st.cursor;
  *available = 0;
  *index = 0;
  if (cur == nullptr) return zql_diag(stmt, EC_ZQL_INVALID_CURSOR_STATUS);
  bdta_rs *b = &cur->bat;
  // Besides testing the row, this fills the outputs. With held_first 100, held_rows 50, row 120
  // and wanted 100, index is 20 and available is 30; a negative wanted gives 0.
  auto held = [&]() -> bool {
    if (b->batch == nullptr || row < cur->held_first) return false;
    udint8 idx = (udint8)row - (udint8)cur->held_first;
    if (idx >= (udint8)cur->held_rows || idx >= b->batch->n_rows) return false;
    udint8 left = (udint8)cur->held_rows - idx;
    *available = wanted < 0 ? 0 : (sdint8)((udint8)wanted < left ? (udint8)wanted : left);
    *index = (sdint8)idx;
    return true;
  };
  sdint4 rc;
  if (row == ZQL_ROWS_UNKNOWN) {
    rc = zql_fetch_bdta_data(stmt, row, 1);
  } else {
    if (row < 0) return DSQL_NO_DATA;
    // Held rows are served before the end-of-result tests, so they stay readable after everything
    // has arrived.
    if (held()) return 0;
    // Every row has arrived: one that is no longer held cannot be asked for
    // again.
    if (b->svr_total != ZQL_ROWS_UNKNOWN && b->svr_total == b->received) return DSQL_NO_DATA;
    if (row >= cur->total_rows) return DSQL_NO_DATA;
    rc = zql_fetch_bdta_data(stmt, row, cur->total_rows - row);
  }
  // A no-data answer is not returned yet, because the total it may have brought must be copied to
  // the cursor first.
  if (rc != 0 && rc != DSQL_NO_DATA) return rc;
  cur->total_rows = b->svr_total;
  // The end of the result (-7036) brings no rows and leaves the batch.
  if (b->last_rows > 0) {
    cur->held_first = row;
    // The count comes from the batch itself, so the held range cannot exceed the rows that were
    // unpacked.
    cur->held_rows = b->batch != nullptr ? b->batch->n_rows : 0;
    b->received += b->last_rows;
  }
  if (row != ZQL_ROWS_UNKNOWN && held()) return 0;
  return row == ZQL_ROWS_UNKNOWN ? rc : DSQL_NO_DATA;
}

namespace {

// The statements below release cursors and read their position through
// what this layer, which makes them, stores as the library loads.
const struct cursor_installer {
  // The constructor does its work during static initialisation; the object has no data and exists
  // just to run it.
  cursor_installer() {
    stmt_owned_ops *o = zql_stmt_owned_ops();
    o->deinit_cursor = zql_deinit_cursor;
    o->destroy_cursor = zql_destroy_cursor;
    zql_stmt_upper_table()->cursor_pos = zql_get_cursor_pos;
  }
} g_cursor_installer;

}  // namespace
