// Column shells (column data over a value array the caller supplies), the
// first row with a value, and one cell filled from a value as it travels in
// the server's messages.
#pragma once

#include "base/kx_base.h"
#include "bdta/bdta3.h"
#include "dta/ntype.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"

ZQL_C_BEGIN

#define BDTA3_MSG_NULL_LEN 0xFFFEu        // the length of a null value
#define BDTA3_EC_INVALID_TYPE (-6119)     // "Invalid data type"
#define BDTA3_EC_MSG_VALUE_SHORT (-6149)  // a fixed-width value shorter than its type
#define BDTA3_EC_MSG_ROW_BEYOND (-543)    // the row is not below the capacity

// Header and capacity zeroed state bytes; a value array of its own only for
// strings (cells only, no string space), DEC 24 and 25, and ROWID. 0 or -503
// (not pushed; a failed value array leaves the header in the slot).
ZQL_EXPORT sdint4 bdta3_col_data_shell_create(rt_env *ctx, rt_memobj *mo, bdta3_col *slot,
                                              udint2 type, udint4 capacity);
// The first of rows 0 .. n - 1 (through the selector) with a state byte
// other than 0, else n.
ZQL_EXPORT udint4 bdta3_col_get_first_not_null_line(void *unused, bdta3_col *slot, udint4 n);
// One value into row of column col, typed by t (not by the batch); len
// BDTA3_MSG_NULL_LEN is a null. The bytes come from outside: a row not below
// the column's capacity (-543), a type above 28 or 4 (-6119) and a
// fixed-width value shorter than its type (-6149) are refused, and the row
// reads as a value (state 1, or the BOOLEAN byte) only after it decoded;
// a failure leaves it NULL. Failures are pushed under "bdta3_from_msg".
ZQL_EXPORT sdint4 bdta3_from_msg(rt_env *ctx, rt_memobj *mo, const udbyte *bytes, udint2 len,
                                 bdta3 *batch, udint4 row, udint2 col, const ntype *t,
                                 udint4 empty_as_null);

ZQL_C_END
