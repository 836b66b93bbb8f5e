// Positioned operations on the current rowset: choosing the row that
// column calls address, or updating, deleting and adding rows of the
// rowset through the bulk operations (zql_bulk.h). See docs/results.md,
// "Bulk operations".
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

struct dhstmt;

// Inner form of zql_set_pos: row 1.. one row of the rowset, 0 every row
// (not for RAZA_POSITION). 0, 1, 99, -1 after a record (-70027 no open
// cursor, -70081 a row beyond the rowset but for RAZA_ADD, -70052 a
// forward-only cursor, -70058 a change on a read-only result, -70079 a
// change under read-only concurrency, -70000 no table, -70044 RAZA_REFRESH,
// -70021 RAZA_POSITION of row 0 or another operation), -2. The lock type
// is traced only.
sdint4 zql_set_pos_inner(struct dhstmt *stmt, ulength row, udint2 operation, udint2 lock_type);

ZQL_C_END
