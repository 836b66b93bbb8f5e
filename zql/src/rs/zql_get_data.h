// Reading one value without binding: a column of the row the cursor stands
// on, or a streamed output parameter after the execution, converted into
// the application's buffer. A long value comes in pieces: each call goes on
// after the source bytes the previous one converted, and the call after the
// last piece answers 100. The read state of a column is the read position of
// its IRD record (the IRD's bookmark record for column 0), that of an output
// parameter the output read position of its IPD record: 0 before the first
// call, then the source bytes converted, DESC_READ_DONE once the value was
// delivered whole. A fetch, a move of the rowset position and the next row
// of output parameters start them again. See docs/results.md.
#pragma once

#include "base/kx_base.h"
#include "zql/src/conv/zql_conv.h"

ZQL_C_BEGIN

struct dhstmt;
struct lob_info;

// An out-of-row LOB value (its head's first byte 2 or 4) read in pieces
// from the server or from the LOB values the cursor holds for its rows.
typedef struct zql_get_lob {
  udint2 no;               // the column or the parameter, 1-based
  sdint8 row;              // 0-based row of the result; -1 for a parameter
  struct lob_info **info;  // the record's LOB information, made on first use
  const dtype *type;       // BLOB or CLOB
  sdint2 c_type;           // as rewritten for the conversion
  zone_info *ctx;
  const udbyte *head;  // the value as the row or the output block holds it
  udint4 head_len;
  udbyte lob_cap;  // login_flag43 of the results' server
  void *buf;
  slength buf_len;
  slength *ind;
  slength *oct;
  sdint8 *read_pos;  // the read state, in and out
} zql_get_lob;

// The exported calls' inner form: the handle (-2), the diagnostics cleared,
// the asynchronous check; in output-parameter mode the column must be the
// parameter zql_param_data named (-70045), and the parameter is read;
// otherwise the column. c_type RAZA_C_WCHAR reads UTF-16 text, RAZA_C_CHAR
// text without a terminating NUL; utf16 makes every text UTF-16. ind (may
// be null but for NULL values) receives the length of what was left to
// read before this call, converted (DSQL_NULL_DATA for NULL); oct (may be
// null) the bytes written. 0, 1 (a warning recorded: 70004 when the value
// did not fit), 100 (nothing left of the value), -1 after a record, -2.
sdint4 zql_get_data_inner(struct dhstmt *stmt, udint2 column, sdint2 c_type, void *buf,
                          slength buf_len, slength *ind, slength *oct, sdint4 utf16);

// A column of the row the cursor stands on (its rowset's first row, or the
// one set-position chose). -70026 without an open cursor, -70027 when the
// cursor stands before the first or after the last row, -70033 for a
// column the result does not have (0, the bookmark, only with bookmarks),
// -70046 on a forward-only cursor with a rowset of more than one row.
// Records of a value carry the column and the 1-based row number.
sdint4 zql_deal_col_get(struct dhstmt *stmt, udint2 column, sdint2 c_type, void *buf,
                        slength buf_len, slength *ind, slength *oct, sdint4 utf16);

// The value of output parameter param (1-based) of the current row of
// streamed output parameters, from the output block the execute reply
// kept: 100 when the parameter has no value in this row or was read whole,
// -70045 for a parameter that returns none, -70101 for a block that does
// not hold together.
sdint4 zql_get_output_data_inner(struct dhstmt *stmt, udint2 param, sdint2 c_type, void *buf,
                                 slength buf_len, slength *ind, slength *oct, sdint4 utf16);
sdint4 zql_get_output_data(struct dhstmt *stmt, udint2 param, sdint2 c_type, void *buf,
                           slength buf_len, slength *ind, slength *oct);

ZQL_C_END
