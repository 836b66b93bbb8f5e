// Statement state a prepare leaves. See zql_stmt_prep.h.
#include "zql/src/stmt/zql_stmt_prep.h"

#include <string.h>

#include "knl/di_mem.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/zql_handles.h"

// Any positive server number selects the standby's id; zero and negative ones fall to the
// primary's.
extern "C" sdint4 zql_stmt_get_stmtid(const dhstmt *s, sdint4 server) {
  return server > 0 ? s->svr_stmt_id2 : s->svr_stmt_id;
}

extern "C" void stmt_set_cur_svr_prepared(dhstmt *s, sdint4 server) {
  s->prep.prepared[server > 0 ? 1 : 0] = 1;
}

namespace {
bool fe_on(const dhstmt *s) { return s->con != nullptr && s->con->attr.fe_mode; }
}  // namespace

extern "C" sdint4 zql_stmt_init_fe_flag(dhstmt *s, udint4 n) {
  if (!fe_on(s)) return EC_ZQL_SUCCESS;
  stmt_prep_state *p = &s->prep;
  // Parameter n needs n / 8 + 1 bytes: n = 20 lands in byte 2, so an array of 3 or more is kept
  // and cleared whole.
  if (n / 8 < p->n_fe_flags) {  // room enough: clear what is there
    memset(p->fe_flags, 0, p->n_fe_flags);
    return EC_ZQL_SUCCESS;
  }
  // Freed before the allocation, so a failure leaves a null array of length 0, which the bounds
  // tests of set and get then reject.
  zql_free_fe_flag(s);
  auto *f = (udbyte *)di_malloc(nullptr, n / 8 + 1, KX_FLINE);
  if (f == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  memset(f, 0, n / 8 + 1);
  p->fe_flags = f;
  p->n_fe_flags = n / 8 + 1;
  return EC_ZQL_SUCCESS;
}

extern "C" void zql_stmt_set_fe_flag(dhstmt *s, udint4 n) {
  if (fe_on(s) && n / 8 < s->prep.n_fe_flags) s->prep.fe_flags[n / 8] |= (udbyte)(1u << (n % 8));
}

extern "C" sdint4 zql_stmt_get_fe_flag(const dhstmt *s, udint4 n) {
  if (!fe_on(s) || n / 8 >= s->prep.n_fe_flags) return 0;
  return (s->prep.fe_flags[n / 8] >> (n % 8)) & 1;
}

extern "C" void zql_reset_fe_flag(dhstmt *s) {
  if (s->prep.n_fe_flags) memset(s->prep.fe_flags, 0, s->prep.n_fe_flags);
}

// Works whatever the encryption mode, and the zeroed length lets it run again or before a new
// init.
extern "C" void zql_free_fe_flag(dhstmt *s) {
  di_free(nullptr, s->prep.fe_flags);
  s->prep.fe_flags = nullptr;
  s->prep.n_fe_flags = 0;
}

extern "C" void zql_stmt_prep_free(dhstmt *s) {
  zql_free_fe_flag(s);
  s->prep.cursor_stmt = nullptr;
  if (s->con == nullptr) return;
  // Other statements hold plain pointers to this one, which would dangle once it is freed.
  for (dhstmt *o = s->con->stmt_first; o; o = o->con_next)
    if (o->prep.cursor_stmt == s) o->prep.cursor_stmt = nullptr;
}
