// Handle allocation and freeing, the inner forms (the exported calls are in
// zql/src/api/): environment, connection, the statement record and the
// descriptor and LOB-locator shells, and the connection's lists of its
// children.
#include <string.h>

#include "base/kx_base.h"
#include "knl/di_mem.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/zql_handles.h"

namespace {

// The lists of a connection's children. Every kind links through con_next
// and con_prev; the caller holds the connection's pool_mutex.
template <class T>
void child_link(T **first, sdint4 *n, T *c) {
  c->con_prev = nullptr;
  c->con_next = *first;
  if (*first) (*first)->con_prev = c;
  *first = c;
  (*n)++;
}
template <class T>
void child_unlink(T **first, sdint4 *n, T *c) {
  if (c->con_prev)
    c->con_prev->con_next = c->con_next;
  else
    *first = c->con_next;
  if (c->con_next) c->con_next->con_prev = c->con_prev;
  c->con_next = c->con_prev = nullptr;
  (*n)--;
}

// A new child record, zeroed; not on a list yet.
template <class T>
T *child_new(dhcon *con, sdint2 htype) {
  auto *c = (T *)di_malloc(nullptr, sizeof(T), KX_FLINE);
  if (c == nullptr) {
    zql_diag(con, EC_ZQL_OUT_OF_MEMORY);
    return nullptr;
  }
  memset(c, 0, sizeof *c);
  c->con = con;
  zql_init_diag(&c->diag, htype, c);
  return c;
}
// Puts a set-up child on its connection's list, then tags it.
template <class T>
void child_add(dhcon *con, T **first, sdint4 *n, T *c, udint8 tag) {
  os_mutex2_enter(&con->pool_mutex);
  child_link(first, n, c);
  os_mutex2_exit(&con->pool_mutex);
  hhead_set_magic(c, tag);
}

// The one free of each kind, with pool_mutex held: the tag goes first, so
// calls on the handle answer -2 before the memory goes back. A statement's
// run-time state is released before (zql_clear_stmt_rt_info).
void free_stmt_locked(dhcon *con, dhstmt *s) {
  hhead_bzero(s);
  child_unlink(&con->stmt_first, &con->n_stmt, s);
  zql_stmt_prep_free(s);  // and the cursor statements naming s
  zql_free_stmt_low(s);
}
// The statement pool links through pool_next and pool_prev.
void pool_link(dhcon *con, dhstmt *s) {
  s->pool_prev = nullptr;
  s->pool_next = con->stmt_pool_first;
  if (con->stmt_pool_first) con->stmt_pool_first->pool_prev = s;
  con->stmt_pool_first = s;
  con->n_stmt_pool++;
}
void pool_unlink(dhcon *con, dhstmt *s) {
  if (s->pool_prev)
    s->pool_prev->pool_next = s->pool_next;
  else
    con->stmt_pool_first = s->pool_next;
  if (s->pool_next) s->pool_next->pool_prev = s->pool_prev;
  s->pool_next = s->pool_prev = nullptr;
  con->n_stmt_pool--;
}
// A pooled statement back on the statement list, tagged; null when the
// pool is empty.
dhstmt *pool_take(dhcon *con) {
  os_mutex2_enter(&con->pool_mutex);
  dhstmt *s = con->stmt_pool_first;
  if (s != nullptr) {
    pool_unlink(con, s);
    child_link(&con->stmt_first, &con->n_stmt, s);
    hhead_set_magic(s, DSQL_HANDLE_STMT);
  }
  os_mutex2_exit(&con->pool_mutex);
  return s;
}
void free_desc_locked(dhcon *con, dhdesc *d) {
  hhead_bzero(d);
  zql_desc_detach_stmts(con, d);
  child_unlink(&con->desc_first, &con->n_desc, d);
  zql_deinit_desc_u(d);
  di_free(nullptr, d);
}
void zql_free_lob_locator_low(dhcon *con, dhloblctr *l) {
  hhead_bzero(l);
  child_unlink(&con->lob_first, &con->n_lob, l);
  zql_deinit_diag(&l->diag);
  di_free(nullptr, l);
}
void zql_free_bfile_low(dhcon *con, dhbfile *b) {
  hhead_bzero(b);
  child_unlink(&con->bfile_first, &con->n_bfile, b);
  zql_deinit_diag(&b->diag);
  di_free(nullptr, b);
}

}  // namespace

// ---- handle head ------------------------------------------------------------------

extern "C" ZQL_EXPORT void hhead_set_magic(void *h, udint8 tag) {
  __atomic_store_n(&((hhead *)h)->magic, tag, __ATOMIC_RELEASE);
}

extern "C" ZQL_EXPORT sdint4 hhead_magic_valid(const void *h, udint8 tag) {
  return h != nullptr && __atomic_load_n(&((const hhead *)h)->magic, __ATOMIC_ACQUIRE) == tag;
}

extern "C" ZQL_EXPORT void hhead_bzero(void *h) { hhead_set_magic(h, 0); }

// ---- environment -----------------------------------------------------------------

extern "C" sdint4 zql_alloc_env_inner(dhenv **env_out) {
  if (env_out == nullptr) return DSQL_ERROR;
  *env_out = nullptr;
  if (!zql_is_inited() && zql_init_inner() != 0) return DSQL_ERROR;
  auto *env = (dhenv *)di_malloc(nullptr, sizeof(dhenv), KX_FLINE);
  if (env == nullptr) return DSQL_ERROR;
  memset(env, 0, sizeof *env);
  zql_init_diag(&env->diag, DSQL_HANDLE_ENV, env);
  env->client_kind = 1;
  env->local_code = zql_mdl_get_local_code();
  env->lang_id = zql_mdl_get_lang_id();
  di_create_mutex(nullptr, &env->lock, KX_FLINE);
  zql_mdl_env_enter();
  hhead_set_magic(env, DSQL_HANDLE_ENV);
  *env_out = env;
  return DSQL_SUCCESS;
}

extern "C" sdint4 zql_free_env_inner(dhenv *env) {
  if (!hhead_magic_valid(env, DSQL_HANDLE_ENV)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&env->diag);
  os_mutex2_enter(&env->lock);
  sdint4 n = env->n_con;
  os_mutex2_exit(&env->lock);
  if (n > 0) {  // its connections must be freed first
    return zql_diag(env, EC_ZQL_INVALID_FUNC_SEQUENCE);
  }
  hhead_bzero(env);
  zql_deinit_diag(&env->diag);
  di_free_mutex(nullptr, &env->lock);
  zql_mdl_env_leave();
  di_free(nullptr, env);
  return DSQL_SUCCESS;
}

// ---- connection ------------------------------------------------------------------

extern "C" ZQL_EXPORT sdint4 zql_alloc_con_inner(dhenv *env, dhcon **con_out) {
  if (!hhead_magic_valid(env, DSQL_HANDLE_ENV)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&env->diag);
  if (con_out == nullptr) {
    return zql_diag(env, EC_ZQL_INVALID_NULL_PTR);
  }
  *con_out = nullptr;
  auto *con = (dhcon *)di_malloc(nullptr, sizeof(dhcon), KX_FLINE);
  if (con == nullptr) {
    return zql_diag(env, EC_ZQL_OUT_OF_MEMORY);
  }
  memset(con, 0, sizeof *con);
  con->env = env;
  zql_reset_svc_conf(con);  // conversion info, port 5236, option copy
  zql_init_svr_ini(con);
  zql_module *m = zql_mdl();
  memcpy(con->app_name, m->app_name, sizeof con->app_name);
  memcpy(con->os_name, m->os_name, sizeof con->os_name);
  zql_get_host_name(con->host_name, sizeof con->host_name);
  con_attr_blk &a = con->attr;
  a.access_mode = 0;
  a.autocommit = 1;
  a.login_timeout = con->svc_conf.connect_timeout;
  a.isolation = 1;
  a.con_timeout = 0;
  a.login_port = ZQL_DEFAULT_PORT;
  a.stmt_pool = 1;
  a.attr_12422 = 1;
  memcpy(a.app_name, m->app_name, sizeof a.app_name);
  memcpy(a.login_cert, con->svc_conf.login_certificate, sizeof a.login_cert);
  zql_init_dtfmt(&con->dtfmt);
  zql_init_diag(&con->diag, DSQL_HANDLE_DBC, con);
  di_create_mutex(nullptr, &con->pool_mutex, KX_FLINE);
  if (zql_init_con(env, con) != 0) {
    zql_deinit_diag(&con->diag);
    di_free_mutex(nullptr, &con->pool_mutex);
    di_free(nullptr, con);
    return DSQL_ERROR;
  }
  os_mutex2_enter(&env->lock);
  con->env_next = env->con_first;
  if (env->con_first) env->con_first->env_prev = con;
  env->con_first = con;
  env->n_con++;
  os_mutex2_exit(&env->lock);
  hhead_set_magic(con, DSQL_HANDLE_DBC);
  *con_out = con;
  return DSQL_SUCCESS;
}

extern "C" ZQL_EXPORT sdint4 zql_free_con_inner(dhcon *con) {
  if (!hhead_magic_valid(con, DSQL_HANDLE_DBC)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&con->diag);
  if (con->logged_in || con->async_busy) {  // log out first
    return zql_diag(con, EC_ZQL_INVALID_FUNC_SEQUENCE);
  }
  zql_free_con_children(con);
  hhead_bzero(con);
  dhenv *env = con->env;
  os_mutex2_enter(&env->lock);
  if (con->env_prev)
    con->env_prev->env_next = con->env_next;
  else
    env->con_first = con->env_next;
  if (con->env_next) con->env_next->env_prev = con->env_prev;
  env->n_con--;
  os_mutex2_exit(&env->lock);
  zql_deinit_con(con);
  zql_con_dtfmt_free(&con->dtfmt);
  zql_deinit_diag(&con->diag);
  zql_con_svc_free(con);  // address list, per-connection service, option buffer
  di_free_mutex(nullptr, &con->pool_mutex);
  memset(&con->attr, 0, sizeof con->attr);  // key password and PIN
  di_free(nullptr, con);
  return DSQL_SUCCESS;
}

// ---- statement -------------------------------------------------------------------

extern "C" sdint4 zql_alloc_stmt_shell(dhcon *con, dhstmt **stmt_out) {
  auto *s = child_new<dhstmt>(con, DSQL_HANDLE_STMT);
  if (s == nullptr) return DSQL_ERROR;
  if (zql_init_stmt(con, s) != 0) {
    zql_diag(con, EC_ZQL_OUT_OF_MEMORY);
    zql_free_stmt_low(s);
    return DSQL_ERROR;
  }
  hhead_bzero(s);  // tagged once it is on the list
  child_add(con, &con->stmt_first, &con->n_stmt, s, DSQL_HANDLE_STMT);
  *stmt_out = s;
  return DSQL_SUCCESS;
}

extern "C" ZQL_EXPORT sdint4 zql_alloc_stmt_inner(dhcon *con, dhstmt **stmt_out) {
  if (!hhead_magic_valid(con, DSQL_HANDLE_DBC)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&con->diag);
  if (stmt_out == nullptr) {
    return zql_diag(con, EC_ZQL_INVALID_NULL_PTR);
  }
  *stmt_out = nullptr;
  if (con->async_busy) {
    return zql_diag(con, EC_ZQL_INVALID_FUNC_SEQUENCE);
  }
  // A statement needs a logged-in connection. A pooled one comes back with
  // its server statement; a new record is the client's only: no server
  // statement is allocated (svr_stmt_id stays -1).
  if (!con->logged_in) {
    return zql_diag(con, EC_ZQL_CONN_NOT_OPENED);
  }
  if ((*stmt_out = pool_take(con)) != nullptr) return DSQL_SUCCESS;
  return zql_alloc_stmt_shell(con, stmt_out);
}

// A usable statement with a server statement is parked in the connection's
// pool when the caller and the connection (RAZA_ATTR_STMT_POOL) allow it.
extern "C" ZQL_EXPORT sdint4 zql_free_stmt_inner(dhstmt *s, sdint4 pool_allowed) {
  if (!hhead_magic_valid(s, DSQL_HANDLE_STMT)) return DSQL_INVALID_HANDLE;
  dhcon *con = s->con;
  zql_diag_clear(&s->diag);
  if (zql_check_async(s, ZQL_ASYNC_NONE) != EC_ZQL_SUCCESS) return DSQL_ERROR;
  zql_clear_stmt_rt_info(s);  // may free a bulk operation's statement: no lock held
  // An unusable statement's server statement is gone with its server.
  bool pool = pool_allowed && con->attr.stmt_pool && s->svr_stmt_id != -1 && s->usable;
  os_mutex2_enter(&con->pool_mutex);
  if (pool) {
    hhead_bzero(s);
    child_unlink(&con->stmt_first, &con->n_stmt, s);
    zql_stmt_prep_free(s);  // and the cursor statements naming s
    zql_reset_stmt_for_pool(s);
    pool_link(con, s);
  } else {
    free_stmt_locked(con, s);
  }
  os_mutex2_exit(&con->pool_mutex);
  return DSQL_SUCCESS;
}

extern "C" ZQL_EXPORT void zql_unable_stmts(dhcon *con) {
  if (con == nullptr) return;
  os_mutex2_enter(&con->pool_mutex);
  for (dhstmt *s = con->stmt_first; s; s = s->con_next) s->usable = 0;
  // Pooled statements keep nothing once their server is gone.
  while (dhstmt *s = con->stmt_pool_first) {
    pool_unlink(con, s);
    zql_free_stmt_low(s);
  }
  os_mutex2_exit(&con->pool_mutex);
}

// ---- descriptor and LOB locator --------------------------------------------------

// Shells: an explicit descriptor of the connection, and the locator the
// LOB layer fills.
extern "C" sdint4 zql_alloc_desc_shell(dhcon *con, dhdesc **desc_out) {
  auto *d = child_new<dhdesc>(con, DSQL_HANDLE_DESC);
  if (d == nullptr) return DSQL_ERROR;
  zql_init_desc_u(d, con);
  child_add(con, &con->desc_first, &con->n_desc, d, DSQL_HANDLE_DESC);
  *desc_out = d;
  return DSQL_SUCCESS;
}

extern "C" sdint4 zql_free_desc_inner(dhdesc *d) {
  if (!hhead_magic_valid(d, DSQL_HANDLE_DESC)) return DSQL_INVALID_HANDLE;
  // A statement's own descriptors go with the statement.
  if (d->hdr.kind != DESC_EXPLICIT) {
    return zql_diag(d, EC_ZQL_CANNOT_MODIFY_DESC);
  }
  dhcon *con = d->con;
  os_mutex2_enter(&con->pool_mutex);
  free_desc_locked(con, d);
  os_mutex2_exit(&con->pool_mutex);
  return DSQL_SUCCESS;
}

extern "C" sdint4 zql_alloc_lob_shell(dhcon *con, dhloblctr **lob_out) {
  auto *l = child_new<dhloblctr>(con, DSQL_HANDLE_LOB_LOCATOR);
  if (l == nullptr) return DSQL_ERROR;
  child_add(con, &con->lob_first, &con->n_lob, l, DSQL_HANDLE_LOB_LOCATOR);
  *lob_out = l;
  return DSQL_SUCCESS;
}

extern "C" sdint4 zql_free_lob_inner(dhloblctr *l) {
  if (!hhead_magic_valid(l, DSQL_HANDLE_LOB_LOCATOR)) return DSQL_INVALID_HANDLE;
  dhcon *con = l->con;
  os_mutex2_enter(&con->pool_mutex);
  zql_free_lob_locator_low(con, l);
  os_mutex2_exit(&con->pool_mutex);
  return DSQL_SUCCESS;
}

extern "C" sdint4 zql_alloc_bfile_shell(dhcon *con, dhbfile **bfile_out) {
  auto *b = child_new<dhbfile>(con, DSQL_HANDLE_BFILE);
  if (b == nullptr) return DSQL_ERROR;
  b->server = -1;
  child_add(con, &con->bfile_first, &con->n_bfile, b, DSQL_HANDLE_BFILE);
  *bfile_out = b;
  return DSQL_SUCCESS;
}

extern "C" sdint4 zql_free_bfile_inner(dhbfile *b) {
  if (!hhead_magic_valid(b, DSQL_HANDLE_BFILE)) return DSQL_INVALID_HANDLE;
  dhcon *con = b->con;
  os_mutex2_enter(&con->pool_mutex);
  zql_free_bfile_low(con, b);
  os_mutex2_exit(&con->pool_mutex);
  return DSQL_SUCCESS;
}

// ---- children of a connection ----------------------------------------------------

namespace {
// Constant-initialised: the upper layers store their calls while the
// library loads, which a later dynamic initialisation would undo.
constinit zql_handle_upper g_upper = {nullptr, nullptr};
}  // namespace

extern "C" zql_handle_upper *zql_handle_upper_table(void) { return &g_upper; }

extern "C" void zql_free_con_children(dhcon *con) {
  // Objects first, then their descriptors; both before the statements.
  if (g_upper.release_objs) g_upper.release_objs(con);
  os_mutex2_enter(&con->pool_mutex);
  // Every statement goes: a bulk operation's own statement is freed with
  // the list, not through its owner.
  for (dhstmt *s = con->stmt_first; s; s = s->con_next) s->st.bulk.aux_stmt = nullptr;
  // Run-time state and server statements go back without the lock
  // (message buffers return to the connection's pool, which takes it). A
  // logout frees the server statements; a failed free leaves them to the
  // end of the session.
  auto on_server = [con] {
    return __atomic_load_n(&con->logged_in, __ATOMIC_ACQUIRE) &&
           __atomic_load_n(&con->alive, __ATOMIC_ACQUIRE);
  };
  while (dhstmt *s = con->stmt_first) {
    hhead_bzero(s);
    child_unlink(&con->stmt_first, &con->n_stmt, s);
    zql_stmt_prep_free(s);
    os_mutex2_exit(&con->pool_mutex);
    zql_clear_stmt_rt_info(s);
    if (on_server() && g_upper.free_svr_stmt) (void)g_upper.free_svr_stmt(s, -1);
    zql_free_stmt_low(s);
    os_mutex2_enter(&con->pool_mutex);
  }
  while (dhstmt *s = con->stmt_pool_first) {
    pool_unlink(con, s);
    os_mutex2_exit(&con->pool_mutex);
    if (on_server() && g_upper.free_svr_stmt) (void)g_upper.free_svr_stmt(s, -1);
    zql_free_stmt_low(s);
    os_mutex2_enter(&con->pool_mutex);
  }
  while (con->desc_first) free_desc_locked(con, con->desc_first);
  while (con->lob_first) zql_free_lob_locator_low(con, con->lob_first);
  while (con->bfile_first) zql_free_bfile_low(con, con->bfile_first);
  os_mutex2_exit(&con->pool_mutex);
}
