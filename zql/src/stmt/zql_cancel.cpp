// Cancellation. See zql_cancel.h and docs/statements.md.
#include "zql/src/stmt/zql_cancel.h"

#include <stdint.h>
#include <string.h>

#include "base/aq_print.h"
#include "os/os_interlock.h"
#include "os/os_sync.h"
#include "os/os_thread.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_login_drv.h"
#include "zql/src/stmt/zql_exec.h"
#include "zql/src/stmt/zql_stmt.h"

namespace {

// The failure of a step of the second session, with its records, onto the
// cancelled statement.
sdint4 copy_fail(const diag_area *from, dhstmt *s, sdint4 rc) {
  zql_copy_diag_info(from, &s->diag);
  return rc;
}

// A text attribute of the second connection, when the record has one.
sdint4 set_text(dhcon *c, sdint4 attr, const char *v) {
  if (v[0] == '\0') return DSQL_SUCCESS;
  return zql_set_con_attr_inner(c, attr, (dpointer)v, DSQL_NTS);
}

}  // namespace

extern "C" {

sdint4 zql_cancel_sql(sdint8 sess_id, char *out, size_t cap) {
  return kx_snprintf(out, cap, "SP_CANCEL_SESSION_OPERATION(%lld)", (long long)sess_id);
}

sdint4 zql_cancel_svr_op(dhstmt *s) {
  dhcon *con = s->con;
  // The server the connection works on now; its record holds the session
  // id there and what a login to it needs.
  const sdint4 sv = os_interlock_read(&con->addr.cur_server) != 0 ? 1 : 0;
  const con_svr_info *r = &con->svr_info[sv];
  dhcon *c2 = nullptr;
  sdint4 rc = zql_alloc_con_inner(con->env, &c2);
  if (rc != DSQL_SUCCESS) return copy_fail(&con->env->diag, s, rc);
  rc = zql_set_con_attr_inner(c2, RAZA_ATTR_LOGIN_PORT, (dpointer)(intptr_t)r->svr_port, 0);
  if (rc == DSQL_SUCCESS && r->ssl_dir[0] != '\0') {
    rc = set_text(c2, RAZA_ATTR_SSL_PATH, r->ssl_dir);
    if (rc == DSQL_SUCCESS) rc = set_text(c2, RAZA_ATTR_SSL_PWD, r->ssl_pwd);
  }
  if (rc == DSQL_SUCCESS && r->ukey_name[0] != '\0') {
    rc = set_text(c2, RAZA_ATTR_UKEY_NAME, r->ukey_name);
    if (rc == DSQL_SUCCESS) rc = set_text(c2, RAZA_ATTR_UKEY_PIN, r->ukey_pin);
  }
  if (rc == DSQL_SUCCESS) {
    // An IPv6 address goes between brackets, so that its colons are not
    // taken for a port.
    char host[sizeof r->host + 2];
    if (strchr(r->host, ':') != nullptr)
      kx_snprintf(host, sizeof host, "[%s]", r->host);
    else
      kx_snprintf(host, sizeof host, "%s", r->host);
    rc = zql_login_inner(c2, host, r->user, r->password);
  }
  if (rc < 0) {
    copy_fail(&c2->diag, s, rc);
    zql_free_con_inner(c2);
    return rc;
  }
  dhstmt *s2 = nullptr;
  rc = zql_alloc_stmt_inner(c2, &s2);
  if (rc < 0) {
    copy_fail(&c2->diag, s, rc);
  } else {
    char sql[ZQL_CANCEL_SQL_CAP];
    zql_cancel_sql(r->sess_id, sql, sizeof sql);
    rc = zql_exec_direct_inner(s2, sql, 1, -1, 0);
    if (rc < 0) copy_fail(&s2->diag, s, rc);
    zql_free_stmt_inner(s2, 0);
  }
  zql_logout_inner(c2);
  zql_free_con_inner(c2);
  return rc < 0 ? rc : DSQL_SUCCESS;
}

sdint4 zql_cancel_inner(dhstmt *s) {
  if (!zql_stmt_valid(s)) return DSQL_INVALID_HANDLE;
  dhcon *con = s->con;
  // Never waits for the exchange: a busy connection is reached through a
  // session of its own.
  if (__atomic_load_n(&con->async_busy, __ATOMIC_ACQUIRE) ||
      !os_shared_mutex_try_enter(con->exch.shared_mutex))
    return zql_cancel_svr_op(s);
  os_shared_mutex_exit(con->exch.shared_mutex);
  udint4 v = __atomic_load_n(&s->in_call, __ATOMIC_ACQUIRE);
  for (;;) {
    // Another cancel is closing the idle statement right now.
    if (v & ZQL_CALL_CLAIMED) return DSQL_SUCCESS;
    if ((v & ZQL_CALL_DEPTH_MASK) == 0) {
      if (__atomic_compare_exchange_n(&s->in_call, &v, ZQL_CALL_CLAIMED, true, __ATOMIC_ACQUIRE,
                                      __ATOMIC_ACQUIRE))
        break;
      continue;
    }
    // A call runs between exchanges: it owns the cursor and closes it
    // itself as it returns.
    if ((v & ZQL_CALL_CANCEL_REQ) ||
        __atomic_compare_exchange_n(&s->in_call, &v, v | ZQL_CALL_CANCEL_REQ, true,
                                    __ATOMIC_RELEASE, __ATOMIC_ACQUIRE))
      return DSQL_SUCCESS;
  }
  zql_diag_clear(&s->diag);
  stmt_reset_for_close_cursor(s);
  __atomic_store_n(&s->in_call, 0u, __ATOMIC_RELEASE);
  return DSQL_SUCCESS;
}

void zql_stmt_call_begin(dhstmt *s) {
  udint4 v = __atomic_load_n(&s->in_call, __ATOMIC_ACQUIRE);
  for (;;) {
    if (v & ZQL_CALL_CLAIMED) {
      // A cancel closes the idle cursor: a few frees, no message.
      os_thread_sleep(0);
      v = __atomic_load_n(&s->in_call, __ATOMIC_ACQUIRE);
      continue;
    }
    if (__atomic_compare_exchange_n(&s->in_call, &v, v + 1, true, __ATOMIC_ACQUIRE,
                                    __ATOMIC_ACQUIRE))
      return;
  }
}

void zql_stmt_call_end(dhstmt *s) {
  udint4 v = __atomic_load_n(&s->in_call, __ATOMIC_ACQUIRE);
  for (;;) {
    // The outermost call honours a cancel that came during it, unless an
    // asynchronous call is still pending: the call that completes it does.
    if ((v & ZQL_CALL_DEPTH_MASK) == 1 && (v & ZQL_CALL_CANCEL_REQ) &&
        s->exec.async_fcode == ZQL_ASYNC_NONE) {
      stmt_reset_for_close_cursor(s);
      if (__atomic_compare_exchange_n(&s->in_call, &v, 0u, false, __ATOMIC_RELEASE,
                                      __ATOMIC_ACQUIRE))
        return;
      continue;
    }
    if (__atomic_compare_exchange_n(&s->in_call, &v, v - 1, true, __ATOMIC_RELEASE,
                                    __ATOMIC_ACQUIRE))
      return;
  }
}

}  // extern "C"
