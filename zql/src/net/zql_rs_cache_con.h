// The connection's side of the result-set cache: which cache a connection
// uses, the identity of its server, and the end of its transaction. The
// store is zql/src/core/zql_rscache; entries are built and served by the
// statements (zql/src/stmt/zql_rs_cache_stmt).
#pragma once

#include "base/kx_base.h"
#include "zql/src/core/zql_rscache.h"

ZQL_C_BEGIN

struct dhcon;

// The cache that applies to the connection: its own service record's when
// that has one, else the process-wide cache (made at first use with the
// connection's size and refresh settings). 1 and *cache_out, or 0 when
// caching is off for the connection.
sdint4 zql_mdl_get_enable_rs_cache(struct dhcon *con, rs_cache_info **cache_out);

// The identity of the server a connection's results come from: the
// primary's host, port and instance name folded into 64 bits.
udint8 zql_cr_svr_key(const struct dhcon *con);

// The after-commit (0) or after-rollback (1; a logout too) handling of
// the connection's statements: the end of the transaction for the
// result-set cache. After changes the server's change count moves, and a
// rollback drops the entries built inside the transaction; one that only
// read leaves them.
void zql_set_after_commit_rollback(struct dhcon *con, sdint4 rollback);

ZQL_C_END
