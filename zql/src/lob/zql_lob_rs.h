// The LOB values of a result read many at a time (CMD_GET_DATA_ARR): one
// request entry per out-of-row value the cursor asks for, and the cursor's
// cache of the values that came back (zql_cursor.lob), which serves the
// LOB columns of the rows held until the next block of rows arrives.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

struct dhstmt;
struct msgbuf;

typedef struct lob_req_elem {
  sdint8 row;     // where the value goes in the cache, not sent
  sdint2 col;     // likewise
  udbyte clob;    // 1: a CLOB, measured in characters
  sdint8 lob_id;  // the identity from the value's head
  sdint8 length;  // the LOB's length, -1 unknown; not sent
  udint4 table_id;
  udint2 col_id;
  udint2 first_group;  // first storage position
  udint2 first_file;
  udint4 first_page;
} lob_req_elem;

// The size hint of an array read, in KiB: the bytes of LOB data asked for,
// divided by 1,024 (rounded down), plus one.
static inline udint4 zql_lob_req_size_kb(udint8 total_bytes) {
  const udint8 kb = total_bytes / 1024u;
  return kb < 0xFFFFFFFFu ? (udint4)kb + 1u : 0xFFFFFFFFu;
}

// One cached value: row (0-based) and column (1-based) of the result, the
// value's bytes as the server keeps them (owned).
typedef struct lob_rs_elem {
  sdint8 row;
  sdint2 col;
  udint4 len;
  udbyte *data;
} lob_rs_elem;

// The LOB columns of a result and the values cached for a range of its
// rows: from (first_row, cols[first_idx]) up to, not including,
// (end_row, cols[end_idx]); all four -1 when nothing is cached. elems are
// in row order, within a row in column order.
typedef struct zql_lob_rs {
  udint2 *cols;  // column numbers of the BLOB and CLOB columns, ascending
  udint2 ncols;
  sdint8 first_row;
  sdint2 first_idx;
  sdint8 end_row;
  sdint2 end_idx;
  lob_rs_elem *elems;
  udint4 nelems;
} zql_lob_rs;

// The statement's cursor gets its LOB result set when its result has BLOB
// or CLOB columns and it has none yet. 0 (also when there is nothing to
// make), or -1 with -70017 recorded.
sdint4 zql_create_lob_rs_if_necessary(struct dhstmt *stmt);
// The index of column col in rs->cols, -1 when it is not a LOB column.
sdint2 zql_colidx_in_lob_rs(const zql_lob_rs *rs, udint2 col);
// Whether (row, col) lies in the cached range.
sdint4 zql_lob_in_cache(const zql_lob_rs *rs, sdint8 row, udint2 col);
// The cached value of (row, col), after one array read of the held rows
// from it on when it is not in the cached range; null when the statement
// reads no LOBs in arrays (fetch package size 0), the rows are held as raw
// packets (result mode 1), the row is not held, the value was not
// collected or the read failed (the caller then reads the value itself; a
// failed read leaves no record unless it cost the connection, and the
// values of its range are not asked for in arrays again).
const lob_rs_elem *zql_get_lob_rs_elmt(struct dhstmt *stmt, sdint8 row, udint2 col);
// One array read from (row, rs->cols[idx]) on over the held rows, in row
// buffers or in the batch: the non-NULL out-of-row values while their
// lengths stay within the fetch package, the range set to where the
// collection stopped. 0 (also when row is not held or nothing was
// collected), or -1 after a record.
sdint4 zql_fetch_lob_data(struct dhstmt *stmt, zql_lob_rs *rs, sdint8 row, sdint2 idx);
// The exchange of one array read of count entries with a size hint of
// size_kb, its reply into the cache (zql_resp_get_data_arr). 0, or -1
// after a record.
sdint4 zql_fetch_lob_data_low(struct dhstmt *stmt, udint4 count, const lob_req_elem *reqs,
                              udint4 size_kb);
// The cached values made ready for n values (the old ones freed; all
// zeroed, nelems left 0): 0, or -70017. zql_free_lob_rs_elmts frees each
// value's data, then the array.
sdint4 zql_create_lob_rs_elmts(zql_lob_rs *rs, udint4 n);
void zql_free_lob_rs_elmts(zql_lob_rs *rs);
// The values dropped, the range back to -1 (the rows they were of went).
void zql_clear_lob_rs_data(zql_lob_rs *rs);
void zql_free_lob_rs(zql_lob_rs *rs);

// The reply of an array read of the count entries reqs: item k becomes
// the cached value of reqs[k]'s row and column. 0; -1 after a record (the
// server's error; -70101 for items that do not fit the reply or more
// items than were asked for; -70017).
ZQL_EXPORT sdint4 zql_resp_get_data_arr(struct msgbuf *buf, struct dhstmt *stmt,
                                        const lob_req_elem *reqs, udint4 count);

ZQL_C_END
