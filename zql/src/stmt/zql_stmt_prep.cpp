// Statement state a prepare leaves. See zql_stmt_prep.h.
#include "zql/src/stmt/zql_stmt_prep.h"

#include <string.h>

#include "knl/di_mem.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/zql_handles.h"

extern "C" sdint4 zql_stmt_get_stmtid(const dhstmt *s, sdint4 server) {
  return server > 0 ? s->svr_stmt_id2 : s->svr_stmt_id;
}

extern "C" void stmt_set_cur_svr_prepared(dhstmt *s, sdint4 server) {
  s->prep.prepared[server > 0 ? 1 : 0] = 1;
}

extern "C" sdint4 zql_stmt_init_fe_flag(dhstmt *s, udint4 n) {
  stmt_prep_state *p = &s->prep;
  if (n > p->n_fe_flags) {
    auto *f = (udbyte *)di_malloc(nullptr, n, KX_FLINE);
    if (f == nullptr) return EC_ZQL_OUT_OF_MEMORY;
    di_free(nullptr, p->fe_flags);
    p->fe_flags = f;
  }
  p->n_fe_flags = n;
  if (n) memset(p->fe_flags, 0, n);
  return 0;
}

extern "C" void zql_stmt_set_fe_flag(dhstmt *s, udint4 pos) {
  if (pos >= 1 && pos <= s->prep.n_fe_flags) s->prep.fe_flags[pos - 1] = 1;
}

extern "C" sdint4 zql_stmt_get_fe_flag(const dhstmt *s, udint4 pos) {
  // Only with the connection's column-encryption mode on.
  if (s->con != nullptr && !s->con->attr.fe_mode) return 0;
  return pos >= 1 && pos <= s->prep.n_fe_flags ? s->prep.fe_flags[pos - 1] : 0;
}

extern "C" void zql_stmt_prep_free(dhstmt *s) {
  di_free(nullptr, s->prep.fe_flags);
  s->prep.fe_flags = nullptr;
  s->prep.n_fe_flags = 0;
  s->prep.cursor_stmt = nullptr;
  if (s->con == nullptr) return;
  for (dhstmt *o = s->con->stmt_first; o; o = o->con_next)
    if (o->prep.cursor_stmt == s) o->prep.cursor_stmt = nullptr;
}
