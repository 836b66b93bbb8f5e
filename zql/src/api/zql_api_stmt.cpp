// Exported calls of statements: allocation, freeing, attributes and the
// batch calls, which this library does not provide.
#include "base/kx_base.h"
#include "zql/src/api/zql_call.h"
#include "zql/src/core/zql_trace.h"
#include "zql/src/zql_handles.h"

using namespace zql_api;

extern "C" ZQL_EXPORT DPRETURN zql_alloc_stmt(dhcon *con, dhstmt **stmt_out) {
  return call("zql_alloc_stmt", on_con(con), ptr("dhcon", con),
              out_handle("dhstmt*", (void *const *)stmt_out))
      .run([&] { return zql_alloc_stmt_inner(con, stmt_out); });
}

// An unusable statement (its server is gone) can still be freed.
extern "C" ZQL_EXPORT DPRETURN zql_free_stmt(dhstmt *stmt) {
  return call("zql_free_stmt", on_kind(H_STMT_ANY, stmt, KEEP), ptr("dhstmt", stmt)).run([&] {
    return zql_free_stmt_inner(stmt, 1);
  });
}

extern "C" ZQL_EXPORT DPRETURN zql_set_stmt_attr(dhstmt *stmt, sdint4 attr, dpointer val,
                                                 sdint4 len) {
  return call("zql_set_stmt_attr", on_stmt(stmt), ptr("dhstmt", stmt),
              code("sdint4", attr, zql_trc_get_stmt_attr_id),
              num("dpointer", (sdint8)(intptr_t)val), num("sdint4", len))
      .run([&] { return zql_set_stmt_attr_inner(stmt, attr, val, len); });
}

// Values are read back as 8-byte words.
extern "C" ZQL_EXPORT DPRETURN zql_get_stmt_attr(dhstmt *stmt, sdint4 attr, dpointer val,
                                                 sdint4 buf_len, sdint4 *len_out) {
  return call("zql_get_stmt_attr", on_stmt(stmt), ptr("dhstmt", stmt),
              code("sdint4", attr, zql_trc_get_stmt_attr_id),
              out_num("dpointer", (const sdint8 *)val), num("sdint4", buf_len),
              out_num("sdint4*", len_out))
      .run([&] { return zql_get_stmt_attr_inner(stmt, attr, val, buf_len, len_out); });
}

// Batches of executions are not provided: both answer -1 for any argument
// and record nothing.
extern "C" ZQL_EXPORT DPRETURN zql_exec_add_batch(dhstmt *stmt) {
  (void)stmt;
  return DSQL_ERROR;
}

extern "C" ZQL_EXPORT DPRETURN zql_exec_batch(dhstmt *stmt) {
  (void)stmt;
  return DSQL_ERROR;
}
