// Column binding. See zql_bind_col.h and docs/descriptors.md.
#include "zql/src/stmt/zql_bind_col.h"

#include <string.h>

#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/stmt/zql_bind.h"
#include "zql/src/stmt/zql_stmt.h"

// Keeps the application's buffers for result columns in the statement's current ARD, and drops
// them again. Both calls check the handle and then the asynchronous state before they touch the
// descriptor. A binding checks its arguments next, sends column 0 to the bookmark and otherwise
// works on the ARD record of that column, growing the record count first when needed.
extern "C" sdint4 zql_bind_col_inner(dhstmt *s, udint2 col, sdint2 c_type, dpointer value,
                                     slength buf_len, slength *ind, slength *ind2) {
  if (!zql_stmt_valid(s)) return DSQL_INVALID_HANDLE;
  if (zql_check_async(s, ZQL_ASYNC_NONE) != EC_ZQL_SUCCESS) return DSQL_ERROR;
  if (col > BIND_COL_MAX) return zql_diag(s, EC_ZQL_INVALID_COL_INDEX);
  if (buf_len < 0) return zql_diag(s, EC_ZQL_INVALID_STR_OR_BUF_LEN);
  dhdesc *ard = s->desc.cur_ard;

  if (col == 0) {
    if (c_type != RAZA_C_BINARY) return zql_diag(s, EC_ZQL_INVALID_C_TYPE);
    zql_desc_bind_bookmark(ard, value, buf_len, ind, ind, ind2);
    return DSQL_SUCCESS;
  }
  // Runs before the null test, so even unbinding column 5 of an ARD with 2 records asks for a
  // count of 5.
  if (zql_get_desc_count(ard) < col) {
    sdint4 rc = zql_set_desc_count(ard, col);
    if (rc < 0) return zql_diag(s, rc);
  }
  ad_rec *a = zql_desc_ad_rec(ard, col);
  if (value == nullptr) {
    zql_init_ad_rec(ard, a);
    return DSQL_SUCCESS;
  }
  zql_bind_ad_rec(s->con, a, c_type, value, buf_len, ind, ind2);
  a->bound = 1;
  return DSQL_SUCCESS;
}

extern "C" sdint4 zql_unbind_columns_inner(dhstmt *s) {
  if (!zql_stmt_valid(s)) return DSQL_INVALID_HANDLE;
  if (zql_check_async(s, ZQL_ASYNC_NONE) != EC_ZQL_SUCCESS) return DSQL_ERROR;
  zql_reset_desc(s->desc.cur_ard);
  return DSQL_SUCCESS;
}
