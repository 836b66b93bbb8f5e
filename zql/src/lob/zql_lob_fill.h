// LOB columns of fetched rows, as the fill layer's hooks take them, and
// LOB output parameters, the same way.
#pragma once

#include "base/kx_base.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

struct zql_fill_elem;

// The locator whose handle is stored at handle filled from a value of
// column col (value null: NULL): 0, or -70001.
sdint4 zql_lob_fill_locator(dhstmt *stmt, udint2 col, sdint8 row, void *handle, const udbyte *value,
                            udint4 len);
// A value (its head first) into the bound element out as its bound C type:
// in-row data from the row, out-of-row data read from the server in pieces.
// 70000; 70004 when it did not fit (the indicator the whole length, the
// octet length what was written) or without a buffer; a negative code that
// fails the row.
sdint4 zql_lob_fill_value(dhstmt *stmt, udint2 col, sdint8 row, const udbyte *value, udint4 len,
                          const struct zql_fill_elem *out);

// The next piece of an out-of-row value read without binding (the
// get-data layer's hook): from where the read state stands (units of the
// LOB read so far; DESC_READ_DONE once delivered whole). 0, 1 (70004: the
// indicator the length that was left, doubled for UTF-16), 100, -1 after
// a record on the statement.
struct zql_get_lob;
sdint4 zql_lob_get_piece(dhstmt *stmt, const struct zql_get_lob *lob);

// Installs this layer's locator fill and out-of-row read in the output
// delivery (zql_resp_out_install_lob_calls), which sits below this layer
// and cannot call it. Done when the library loads.
void zql_lob_out_install(void);

ZQL_C_END
