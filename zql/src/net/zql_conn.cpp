// The login side of a connection record and its synchronisation tasks.
#include "zql/src/net/zql_conn.h"

#include <string.h>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "comm/comm_port.h"
#include "knl/di_mem.h"
#include "os/os_interlock.h"
#include "os/os_sync.h"
#include "os/os_thread.h"
#include "pub/mout.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/core/zql_utf8.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_login.h"
#include "zql/src/net/zql_msgrd.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/net/zql_rs_cache_con.h"
#include "zql/src/net/zql_svr_addr.h"
#include "zql/src/net/zql_validate.h"

namespace {

// The function code of a schema setting, whose reply names the schema.
constexpr udint2 kFcSetSchema = 68;

bool con_valid(dhcon *con) {
  return hhead_magic_valid(con, DSQL_HANDLE_DBC) && con->exch.con_inited;
}

udint4 pool_stmt_id(void *stmt, sdint4 server) { return zql_exch_stmt_id(stmt, server); }

// Task data: server byte, login generation, SQL text with its NUL, then
// the u32 length of the request that ran it (0: none) and its bytes.
constexpr size_t kTskData = 1 + 8;

sdint4 tsk_server(const zql_sync_tsk *t) { return ((const udbyte *)t->data)[0]; }
udint8 tsk_gen(const zql_sync_tsk *t) {
  udint8 g;
  memcpy(&g, (const udbyte *)t->data + 1, 8);
  return g;
}
const char *tsk_sql(const zql_sync_tsk *t) { return (const char *)t->data + kTskData; }
const udbyte *tsk_req(const zql_sync_tsk *t, udint4 *len_out) {
  const udbyte *p = (const udbyte *)tsk_sql(t) + strlen(tsk_sql(t)) + 1;
  memcpy(len_out, p, 4);
  return p + 4;
}

// A task that carries its request: sent again on its server with the
// task's generation. 0 when the server took it or refused it (a refusal is
// not queued again), -1 when the exchange failed.
sdint4 replay_req(dhcon *con, dhstmt *stmt, sdint4 server, udint8 gen, const udbyte *req,
                  udint4 len) {
  msgbuf *b = zql_alloc_con_msgbuf(con);
  if (b == nullptr) return -1;
  msgbuf_reset(b);
  memcpy(msgbuf_head(b), req, MSG_HEAD_SIZE);
  msgbuf_write(b, req + MSG_HEAD_SIZE, len - MSG_HEAD_SIZE);
  msgbuf_set_stmt(b, stmt);
  msgbuf_set_nlen(b);
  b->server = server;
  b->login_gen = gen;
  sdint4 rc = zql_msg_without_rw_switch(con, b);
  if (rc == EC_ZQL_SUCCESS) zql_resp_syn_rw(con, server, b);
  zql_release_con_msgbuf(con, b);
  return rc == EC_ZQL_SUCCESS ? 0 : -1;
}

// Puts a taken list back in front of whatever was queued meanwhile.
void tsk_put_back(dhcon *con, zql_sync_tsk *first, zql_sync_tsk *last, sdint4 n) {
  if (first == nullptr) return;
  last->next = con->exch.sync_first;
  if (con->exch.sync_first)
    con->exch.sync_first->prev = last;
  else
    con->exch.sync_last = last;
  con->exch.sync_first = first;
  first->prev = nullptr;
  con->exch.n_sync_tsk += n;
}

// Both ports closed and freed; the records back to their defaults, the
// primary's kept when asked (the login reads its address and user again).
void release_ports(dhcon *con, sdint4 keep_primary) {
  zql_free_con_svr_ports(con);
  if (!keep_primary) zql_init_key_info(con, 0);
  zql_init_key_info(con, 1);
}

// The server option text starts in the record's own 128 bytes.
void svr_opt_inline(dhcon *con) {
  con->addr.svr_opt = con->addr.svr_opt_inline;
  con->addr.svr_opt_cap = sizeof con->addr.svr_opt_inline;
  con->addr.svr_opt_len = 0;
  con->addr.svr_opt_inline[0] = '\0';
}

}  // namespace

extern "C" ZQL_EXPORT void zql_init_con_cnvt_info(dhcon *con) {
  dhenv *env = con->env;
  con->cnvt_info.local_code = env ? env->local_code : zql_mdl_get_local_code();
  con->cnvt_info.lang_id = env ? env->lang_id : zql_mdl_get_lang_id();
  con->cnvt_info.svr_lang_id = con->cnvt_info.lang_id;
  con->cnvt_info.server_code = 0;
  con->cnvt_info.c2s_mode = 0;
  con->cnvt_info.s2c_mode = 0;
}

extern "C" ZQL_EXPORT void zql_init_msg_reg_low(udint8 record[8]) {
  memset(record, 0, 8 * sizeof(udint8));
}

extern "C" ZQL_EXPORT sdint4 zql_init_con(dhenv *env, dhcon *con) {
  con->env = env;
  __atomic_store_n(&con->logged_in, 0, __ATOMIC_RELEASE);
  con->login_gen = 0;
  con->alive = 0;
  con->attr.con_timeout = 0;
  con->attr.os_auth = 0;
  con->exch.trx_dirty = 0;
  con->attr.autocommit = 1;
  con->exch.trx_clean = 1;
  con->exch.xa_active = 0;
  con->exch.trx_lost = 0;
  con->addr.cur_server = -1;
  con->exch.switching = 0;
  con->exch.sync_runner = -1;
  con->exch.n_sync_tsk = 0;
  con->exch.sync_first = con->exch.sync_last = nullptr;
  con->async_busy = 0;
  con->exch.ex_mutex_owner = 0;
  zql_alloc_con_svr_info(con);
  zql_init_rw_lock(&con->dtfmt);
  con->addr.rw_sep_on = 0;
  con->addr.rw_percent = 25;
  con->addr.radius_pending = 0;
  con->addr.cfg_dir[0] = '\0';
  con->addr.con_svc = nullptr;
  zql_init_con_svc(&con->addr.svc_addrs);
  svr_opt_inline(con);
  zql_init_con_cnvt_info(con);
  auto *bufs = (zql_con_bufs *)di_malloc(nullptr, sizeof(zql_con_bufs), KX_FLINE);
  if (bufs == nullptr) {
    zql_diag(env, EC_ZQL_OUT_OF_MEMORY);
    return -1;
  }
  char err[256] = "";
  if (!os_shared_mutex_create(&con->exch.shared_mutex_rec, err, sizeof err)) {
    di_free(nullptr, bufs);
    char text[512];
    sdint4 n = 0;
    if (env->local_code != PG_UTF8 &&
        zql_utf8_to_local(err, -1, env->local_code, text, sizeof text, &n) == 0)
      zql_diag(env, EC_ZQL_INTERNAL_ERROR, text);
    else
      zql_diag(env, EC_ZQL_INTERNAL_ERROR, err);
    return -1;
  }
  con->exch.shared_mutex = &con->exch.shared_mutex_rec;
  con->exch.bufs = bufs;
  msgbuf_init(&bufs->embedded, MSGBUF_KIND_EMBEDDED);
  msgbuf_pool_init(&bufs->pool, &con->pool_mutex, nullptr, &bufs->embedded, pool_stmt_id);
  os_event2_create(&con->exch.switch_event);
  os_event2_reset(&con->exch.switch_event);
  os_event2_create(&con->exch.sync_event);
  os_event2_reset(&con->exch.sync_event);
  con->exch.con_inited = 1;
  return 0;
}

extern "C" ZQL_EXPORT void zql_reset_con(dhcon *con) {
  zql_diag_clear(&con->diag);
  __atomic_store_n(&con->logged_in, 0, __ATOMIC_RELEASE);
  con->login_gen = 0;
  con->alive = 0;
  os_interlock_set(&con->addr.cur_server, 0);
  con->exch.switching = 0;
  con->attr.os_auth = 0;
  con->addr.rw_sep_on = 0;
  con->addr.rw_percent = 25;
  con->attr.con_timeout = 0;
  con->exch.trx_dirty = 0;
  con->attr.autocommit = 1;
  con->exch.trx_clean = 1;
  con->exch.xa_active = 0;
  con->exch.trx_lost = 0;
  con->attr.stmt_pool = 1;
  con->attr.attr_12422 = 1;
  con->attr.attr_12425 = con->attr.attr_12427 = con->attr.attr_12433 = 0;
  zql_init_con_cnvt_info(con);
  zql_init_svc_conf(con);
  zql_init_svr_ini(con);
  // The task list is emptied by freeing it, never by dropping the pointers.
  zql_destroy_all_sync_tsk(con);
}

extern "C" ZQL_EXPORT void zql_set_con_login(dhcon *con) {
  bool mine = __atomic_load_n(&con->exch.ex_mutex_owner, __ATOMIC_RELAXED) == os_thread_self_id();
  if (!mine) os_shared_mutex_enter(con->exch.shared_mutex);
  __atomic_add_fetch(&con->login_gen, 1, __ATOMIC_RELEASE);
  __atomic_store_n(&con->logged_in, 1, __ATOMIC_RELEASE);
  os_mutex2_enter(&con->pool_mutex);
  con->exch.sync_lost = 0;
  os_mutex2_exit(&con->pool_mutex);
  __atomic_store_n(&con->alive, 1, __ATOMIC_RELEASE);
  if (!mine) os_shared_mutex_exit(con->exch.shared_mutex);
}

extern "C" ZQL_EXPORT void zql_set_con_logout(dhcon *con) {
  zql_login_forget_new_pwd(con);
  zql_init_key_info(con, 0);
  con->addr.cfg_dir[0] = '\0';
  zql_con_svc_free(con);  // address list and per-connection service
  svr_opt_inline(con);
  (void)zql_clear_dtfmt(&con->dtfmt);
  __atomic_store_n(&con->logged_in, 0, __ATOMIC_RELEASE);
  con->addr.radius_pending = 0;
  zql_reset_svc_conf(con);
}

extern "C" void zql_clear_rw_run_info(dhcon *con) {
  os_interlock_set(&con->addr.cur_server, 0);
  __atomic_store_n(&con->route.rw_primary_count, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&con->route.rw_standby_count, 0, __ATOMIC_RELAXED);
}

extern "C" ZQL_EXPORT void zql_free_con_svr(dhcon *con, sdint4 keep_primary) {
  release_ports(con, keep_primary);
  zql_clear_rw_run_info(con);
  zql_destroy_all_sync_tsk(con);
}

extern "C" void zql_rw_standby_off(dhcon *con) {
  zql_deinit_comm_port(con, &con->svr_info[1]);
  zql_init_key_info(con, 1);
  con->addr.rw_sep_on = 0;
  con->addr.rw_percent = 100;
  zql_clear_rw_run_info(con);
}

extern "C" void zql_clear_con_port(dhcon *con) {
  if (comm_port *p = con->svr_info[0].port) {
    comm_server_disconnect_port(p);
    comm_port_free_psess(p, con->svc_conf.shake_crypto);
    comm_port_deinit(nullptr, p);
    zql_init_comm_port_low(p, con);
  }
  zql_rw_standby_off(con);
  zql_destroy_all_sync_tsk(con);
}

namespace {

// The login's secrets stay in the server records while a session may need
// them again (fail-over, cancellation); they go when it ends.
void wipe_secrets(dhcon *con) {
  for (con_svr_info &s : con->svr_info) {
    explicit_bzero(s.password, sizeof s.password);
    explicit_bzero(s.new_password, sizeof s.new_password);
    explicit_bzero(s.ssl_pwd, sizeof s.ssl_pwd);
    explicit_bzero(s.ukey_pin, sizeof s.ukey_pin);
  }
}

}  // namespace

extern "C" ZQL_EXPORT void zql_deinit_con(dhcon *con) {
  wipe_secrets(con);
  if (!con->exch.con_inited) return;
  if (con->exch.bufs != nullptr) {
    msgbuf_pool_teardown(&con->exch.bufs->pool);  // takes pool_mutex itself
    zql_deinit_msgbuf(&con->exch.bufs->embedded);
    di_free(nullptr, con->exch.bufs);
    con->exch.bufs = nullptr;
  }
  zql_free_con_svr(con, 0);
  os_shared_mutex_free(con->exch.shared_mutex);
  con->exch.shared_mutex = nullptr;
  os_event2_free(&con->exch.switch_event);
  os_event2_free(&con->exch.sync_event);
  con->exch.con_inited = 0;
}

// ---- the reply layer, as the exchange's defaults ----

extern "C" sdint4 zql_conn_check_reply(udint2 cmd, msgbuf *buf, dhcon *con) {
  return zql_msg_validate(cmd, buf, con);
}

extern "C" sdint4 zql_conn_resp_trx(dhcon *con, msgbuf *buf, sdint4 rollback) {
  return rollback ? zql_resp_rollback(con, buf) : zql_resp_commit(con, buf);
}

// ---- the login driver's slots ----

extern "C" void zql_conn_set_cred(dhcon *con, const char *user, const char *pwd) {
  con_svr_info *s = &con->svr_info[0];
  kx_snprintf(s->user, sizeof s->user, "%s", user ? user : "");
  kx_snprintf(s->password, sizeof s->password, "%s", pwd ? pwd : "");
}

extern "C" sdint4 zql_conn_login_switch(dhcon *con, const ip_info *addr, zql_svr_answer *ans) {
  comm_port *old = con->svr_info[0].port;
  if (old != nullptr && !con->addr.radius_pending) comm_server_disconnect_port(old);
  zql_unable_stmts(con);
  zql_diag_clear(&con->diag);
  if (!con->addr.radius_pending) {
    kx_snprintf(con->svr_info[0].host, sizeof con->svr_info[0].host, "%s", addr->host);
    con->svr_info[0].svr_port = addr->port;
  }
  sdint4 rc = zql_try_login(con, 0);
  if (rc < 0) {
    sdint4 code = zql_diag_first_code(&con->diag, nullptr, 0);
    return code < 0 ? code : EC_ZQL_SOCKET_CONN_FAILURE;
  }
  // A challenge carries the server's mode and state as well: the driver
  // ranks a challenged server like one that took the login.
  if (ans != nullptr) {
    const con_svr_info *s = &con->svr_info[0];
    ans->svr_mode = s->svr_mode;
    ans->svr_state = s->svr_state;
    ans->rank_flag = s->rank_flag;
    ans->rw_on = rc != 99 && con->login.rw_on != 0;
  }
  return rc == 99 ? EC_ZQL_RADIUS_CHALLENGE : EC_ZQL_SUCCESS;
}

extern "C" void zql_conn_set_radius_answer(dhcon *con, const char *answer) {
  con_svr_info *s = &con->svr_info[0];
  explicit_bzero(s->radius_answer, sizeof s->radius_answer);
  if (answer != nullptr) kx_snprintf(s->radius_answer, sizeof s->radius_answer, "%s", answer);
}

extern "C" sdint4 zql_conn_standby_login(dhcon *con) {
  const con_svr_info *p = &con->svr_info[0];
  con_svr_info *s = &con->svr_info[1];
  zql_init_key_info(con, 1);
  kx_snprintf(s->host, sizeof s->host, "%s", con->login.standby_host);
  s->svr_port = con->login.standby_port;
  memcpy(s->user, p->user, sizeof s->user);
  memcpy(s->password, p->password, sizeof s->password);
  memcpy(s->ukey_name, p->ukey_name, sizeof s->ukey_name);
  memcpy(s->ukey_pin, p->ukey_pin, sizeof s->ukey_pin);
  s->cpr_mode = p->cpr_mode;
  if (zql_init_comm_port(con) < 0) return EC_ZQL_OUT_OF_MEMORY;
  const sdint4 n0 = zql_diag_count(&con->diag);
  sdint4 rc = zql_try_login(con, 1);
  if (rc >= 0 && rc != 99) return 0;
  sdint4 code = EC_ZQL_SOCKET_CONN_FAILURE;
  if (rc == 99) {
    // Nobody answers a challenge of the standby: the primary's login stands,
    // without the challenge's warning, which would ask for an answer.
    con->addr.radius_pending = 0;
    while (zql_diag_count(&con->diag) > n0) zql_diag_del_last_rec(&con->diag);
    zql_diag(con, EC_ZQL_SOCKET_CONN_FAILURE, "The standby asked for a RADIUS answer");
  } else if (const diag_rec *last = zql_get_diag_nth_rec(&con->diag, zql_diag_count(&con->diag))) {
    code = last->code;
  }
  zql_deinit_comm_port(con, s);
  return code;
}

// The challenged server waits for the answer on the open port: closing it
// ends that login there, and the next switch connects anew.
extern "C" void zql_conn_drop_challenge(dhcon *con) {
  if (!con->addr.radius_pending) return;
  con->addr.radius_pending = 0;
  comm_port *p = con->svr_info[0].port;
  if (p != nullptr) comm_server_disconnect_port(p);
  zql_conn_set_radius_answer(con, nullptr);
}

// ---- message buffers ----

extern "C" msgbuf *zql_alloc_con_msgbuf(dhcon *con) {
  msgbuf *b = msgbuf_pool_alloc(&con->exch.bufs->pool);
  if (b == nullptr) {
    zql_diag(con, EC_ZQL_OUT_OF_MEMORY);
    return nullptr;
  }
  msgbuf_reset(b);  // generation 0: the first send stamps it
  return b;
}

extern "C" void zql_release_con_msgbuf(dhcon *con, msgbuf *buf) {
  msgbuf_reset(buf);
  msgbuf_pool_release(&con->exch.bufs->pool, buf);
}

// ---- logout ----

extern "C" ZQL_EXPORT sdint4 zql_logout_low(dhcon *con) {
  msgbuf *b = zql_alloc_con_msgbuf(con);
  if (b == nullptr) return -1;
  msgbuf_set_stmt(b, nullptr);
  msgbuf_set_ncmd(b, CMD_LOGOUT);
  msgbuf_set_nlen(b);
  b->server = 0;
  udint4 used = b->first_chunk.used, total = b->used;
  // More than the IPC segment holds: the transport sends the head alone
  // with body length -1, which the server takes as the logout.
  b->first_chunk.used = ZQL_IPC_LOGOUT_USED;
  b->used = ZQL_IPC_LOGOUT_USED;
  (void)zql_msg(con, b);
  b->first_chunk.used = used;
  b->used = total;
  zql_diag_clear(&con->diag);
  zql_release_con_msgbuf(con, b);
  return 0;
}

extern "C" ZQL_EXPORT sdint4 zql_logout_inner(dhcon *con) {
  if (!con_valid(con)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&con->diag);
  if (con->async_busy || !__atomic_load_n(&con->logged_in, __ATOMIC_ACQUIRE)) {
    zql_diag(con, EC_ZQL_INVALID_FUNC_SEQUENCE);
    return DSQL_ERROR;
  }
  if (con->svc_conf.protocol_type == VIO_TYPE_IPC && con->alive) zql_logout_low(con);
  zql_free_con_children(con);
  // The cursors are gone with the statements: the blocks kept for large
  // messages go too.
  if (con->exch.bufs != nullptr) msgbuf_pool_trim(&con->exch.bufs->pool);
  zql_set_after_commit_rollback(con, 1);  // the server rolls back what the session left open
  zql_destroy_all_sync_tsk(con);
  // With pooling on, a live TCP session goes to the pool instead of closing.
  if (zql_mdl_get_use_sess_pool() && con->alive && con->svc_conf.protocol_type == VIO_TYPE_TCP &&
      zql_put_sess_to_pool(con) == 0) {
    zql_set_con_logout(con);
    wipe_secrets(con);
    return DSQL_SUCCESS;
  }
  zql_set_port_alive_false(con);
  zql_free_con_svr(con, 1);
  zql_set_con_logout(con);
  wipe_secrets(con);
  return DSQL_SUCCESS;
}

// ---- transactions ----

namespace {

// The shared mutex for a short look at the exchange's fields, unless this
// thread holds it already.
class exch_lock {
 public:
  explicit exch_lock(dhcon *con)
      : con_(con),
        mine_(__atomic_load_n(&con->exch.ex_mutex_owner, __ATOMIC_RELAXED) == os_thread_self_id()) {
    if (!mine_) os_shared_mutex_enter(con_->exch.shared_mutex);
  }
  ~exch_lock() {
    if (!mine_) os_shared_mutex_exit(con_->exch.shared_mutex);
  }
  exch_lock(const exch_lock &) = delete;
  exch_lock &operator=(const exch_lock &) = delete;

 private:
  dhcon *con_;
  bool mine_;
};

// The transaction flags change with exchanges (a refused reply marks the
// transaction clean under the shared mutex): threads sharing the
// connection read and reset them under the same mutex.
bool trx_open(dhcon *con) {
  exch_lock l(con);
  return zql_exch_trx_held(con) != 0;
}

void trx_mark_ended(dhcon *con) {
  exch_lock l(con);
  con->exch.trx_clean = 1;
  con->exch.trx_dirty = 0;
}

// Whether a switch lost work of the open transaction; the mark is taken.
bool take_trx_lost(dhcon *con) {
  exch_lock l(con);
  const bool lost = con->exch.trx_lost != 0;
  con->exch.trx_lost = 0;
  return lost;
}

// Commit (0) or rollback (1) on the wire: the reply's result, or -1.
sdint4 send_trx_end(dhcon *con, sdint4 rollback) {
  msgbuf *b = zql_alloc_con_msgbuf(con);
  if (b == nullptr) return DSQL_ERROR;
  msgbuf_set_stmt(b, nullptr);
  msgbuf_set_ncmd(b, rollback ? CMD_ROLLBACK : CMD_COMMIT);
  msgbuf_set_nlen(b);
  sdint4 rc = zql_msg(con, b);
  if (rc != EC_ZQL_SUCCESS) {
    zql_release_con_msgbuf(con, b);
    return DSQL_ERROR;
  }
  rc = zql_conn_resp_trx(con, b, rollback);
  zql_release_con_msgbuf(con, b);
  if (rc == 0 || rc == 1) {
    zql_set_after_commit_rollback(con, rollback);
    trx_mark_ended(con);
  }
  return rc;
}

sdint4 trx_end(dhcon *con, sdint4 rollback) {
  if (!con_valid(con)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&con->diag);
  if (con->async_busy) {
    zql_diag(con, EC_ZQL_INVALID_FUNC_SEQUENCE);
    return DSQL_ERROR;
  }
  if (!__atomic_load_n(&con->logged_in, __ATOMIC_ACQUIRE) ||
      !__atomic_load_n(&con->alive, __ATOMIC_ACQUIRE)) {
    zql_diag(con, EC_ZQL_CONN_NOT_OPENED);
    return DSQL_ERROR;
  }
  if (take_trx_lost(con) && !rollback) {
    // Part of the transaction died with a lost server: it cannot commit.
    // What the new server holds of it is rolled back.
    if (trx_open(con) && send_trx_end(con, 1) < 0) {
      exch_lock l(con);
      con->exch.trx_lost = 1;  // still not committable
      return DSQL_ERROR;
    }
    zql_set_after_commit_rollback(con, 1);
    trx_mark_ended(con);
    zql_diag_clear(&con->diag);
    zql_diag(con, EC_ZQL_COMM_FAILURE,
             "The connection moved to another server: the open transaction was lost");
    return DSQL_ERROR;
  }
  if (!trx_open(con)) {
    zql_set_after_commit_rollback(con, rollback);
    return DSQL_SUCCESS;
  }
  return send_trx_end(con, rollback);
}

}  // namespace

extern "C" void zql_con_mark_trx_work(dhcon *con) {
  exch_lock l(con);
  con->exch.trx_clean = 0;
}

extern "C" ZQL_EXPORT sdint4 zql_commit_inner(dhcon *con) { return trx_end(con, 0); }
extern "C" ZQL_EXPORT sdint4 zql_rollback_inner(dhcon *con) { return trx_end(con, 1); }

extern "C" ZQL_EXPORT sdint4 zql_kill_con(dhcon *con) {
  if (!con_valid(con)) return DSQL_INVALID_HANDLE;
  // The diagnostics of an exchange running in another thread are that
  // thread's: they are cleared only when the connection is idle.
  if (os_shared_mutex_try_enter(con->exch.shared_mutex)) {
    zql_diag_clear(&con->diag);
    os_shared_mutex_exit(con->exch.shared_mutex);
  }
  if (__atomic_load_n(&con->logged_in, __ATOMIC_ACQUIRE)) {
    zql_disconn(con);
    return 0;
  }
  zql_diag(con, EC_ZQL_CONN_NOT_OPENED);
  return DSQL_ERROR;
}

extern "C" sdint4 zql_con_is_active_inner(dhcon *con) {
  if (!con_valid(con)) return 0;
  if (!__atomic_load_n(&con->logged_in, __ATOMIC_ACQUIRE) ||
      !__atomic_load_n(&con->alive, __ATOMIC_ACQUIRE))
    return 0;
  msgbuf *b = zql_alloc_con_msgbuf(con);
  if (b == nullptr) return 0;
  msgbuf_set_stmt(b, nullptr);
  msgbuf_set_ncmd(b, CMD_ALIVE);
  msgbuf_set_nlen(b);
  // With automatic reconnection a lost primary is switched as for any
  // request: the check then answers for the server the session moved to,
  // instead of leaving the connection marked dead for every later call.
  sdint4 rc;
  if (con->svc_conf.auto_reconnect) {
    b->server = 0;
    rc = zql_msg(con, b);
  } else {
    rc = zql_msg_without_switch(con, b, 0);
  }
  zql_release_con_msgbuf(con, b);
  return rc == EC_ZQL_SUCCESS ? 1 : 0;
}

extern "C" ZQL_EXPORT sdint4 zql_server_is_alive_inner(const char *server, udint2 port) {
  if (server == nullptr) return 0;
  // A service of the service file gives its servers; any other text that
  // parses as host, host:port or [v6]:port is that server.
  svc_addr_list list;
  memset(&list, 0, sizeof list);
  zql_init_con_svc(&list);
  os_rwlock *lock = nullptr;
  if (zql_resolve_svc_name(&list, server, port, &lock, nullptr) != EC_ZQL_SUCCESS) {
    zql_reset_con_svc(&list);
    return 0;
  }
  zql_rw_unlock_r(lock);
  sdint4 alive = 0;
  for (udint4 i = 0; i < list.count && !alive; i++) {
    comm_port cp;
    comm_port_init(&cp);
    cp.connect_timeout = 2000;
    if (comm_server_connect_port(nullptr, &cp, list.entries[i].host, list.entries[i].port)) {
      comm_server_disconnect_port(&cp);
      alive = 1;
    }
    comm_port_deinit(nullptr, &cp);
  }
  zql_reset_con_svc(&list);
  return alive;
}

// ---- synchronisation tasks ----

namespace {

sdint4 add_tsk(dhcon *con, sdint4 kind, sdint4 server, udint8 login_gen, const char *sql,
               const udbyte *req, udint4 req_len) {
  size_t n = sql ? strlen(sql) : 0;
  if (req == nullptr || req_len < MSG_HEAD_SIZE) req_len = 0;
  auto *t = (zql_sync_tsk *)di_malloc(
      nullptr, sizeof(zql_sync_tsk) + kTskData + n + 1 + 4 + req_len, KX_FLINE);
  if (t == nullptr) {
    // The other server would silently drift: say so, and the next exchange
    // finds the pair inconsistent.
    zql_diag(con, EC_ZQL_OUT_OF_MEMORY);
    os_mutex2_enter(&con->pool_mutex);
    con->exch.sync_lost = 1;
    os_mutex2_exit(&con->pool_mutex);
    return EC_ZQL_OUT_OF_MEMORY;
  }
  t->data = t + 1;
  t->kind = kind;
  auto *d = (udbyte *)t->data;
  d[0] = (udbyte)server;
  memcpy(d + 1, &login_gen, 8);
  if (n) memcpy(d + kTskData, sql, n);
  d[kTskData + n] = '\0';
  memcpy(d + kTskData + n + 1, &req_len, 4);
  if (req_len) memcpy(d + kTskData + n + 1 + 4, req, req_len);
  t->next = nullptr;
  os_mutex2_enter(&con->pool_mutex);
  t->prev = con->exch.sync_last;
  if (con->exch.sync_last)
    con->exch.sync_last->next = t;
  else
    con->exch.sync_first = t;
  con->exch.sync_last = t;
  con->exch.n_sync_tsk++;
  os_mutex2_exit(&con->pool_mutex);
  return 0;
}

}  // namespace

extern "C" ZQL_EXPORT sdint4 zql_add_one_sync_tsk(dhcon *con, sdint4 kind, sdint4 server,
                                                  udint8 login_gen, const char *sql) {
  return add_tsk(con, kind, server, login_gen, sql, nullptr, 0);
}

extern "C" sdint4 zql_add_sync_tsk_req(dhcon *con, sdint4 server, udint8 login_gen, const char *sql,
                                       const udbyte *req, udint4 req_len) {
  return add_tsk(con, ZQL_SYNC_TSK_SQL, server, login_gen, sql, req, req_len);
}

extern "C" sdint4 zql_resp_syn_rw(dhcon *con, sdint4 server, msgbuf *b) {
  zql::msg_reader head = zql::msg_reader::of_reply(b);
  bool refused = !head.has(MSG_HEAD_SIZE) || head.i32_at(MSG_HEAD_OFF_RET) < 0;
  if (!refused && zql_resp_fcode(head.u16_at(RPL_EXEC_KIND)) == kFcSetSchema) {
    zql::msg_reader r = zql::msg_reader::of_reply(b, RPL_BODY);
    r.skip(head.u32_at(RPL_EXEC_PRINT_LEN));
    zql::msg_text t = r.text32(RPL_NAME_MAX);
    if (!r.ok() || t.len == 0) {
      refused = true;
    } else {
      con_svr_info *si = zql_svr_info(con, server);
      zql_resp_s2c(&con->cnvt_info, 1, t.p, t.len, si->current_schema, sizeof si->current_schema,
                   RPL_NAME_MAX);
    }
  }
  return refused ? 1 : 0;
}

extern "C" ZQL_EXPORT void zql_destroy_all_sync_tsk_low(dhcon *con) {
  zql_sync_tsk *t = con->exch.sync_first;
  while (t) {
    zql_sync_tsk *n = t->next;
    di_free(nullptr, t);
    t = n;
  }
  con->exch.sync_first = con->exch.sync_last = nullptr;
  con->exch.n_sync_tsk = 0;
}

extern "C" ZQL_EXPORT void zql_destroy_all_sync_tsk(dhcon *con) {
  os_mutex2_enter(&con->pool_mutex);
  zql_destroy_all_sync_tsk_low(con);
  os_mutex2_exit(&con->pool_mutex);
}

extern "C" ZQL_EXPORT sdint4 zql_deal_sync_tsks(dhcon *con) {
  sdint4 self = os_thread_self_id();
  zql_sync_tsk *first, *last;
  sdint4 n;
  for (;;) {
    os_mutex2_enter(&con->pool_mutex);
    if (con->exch.sync_runner == self) {  // a task's own exchange
      os_mutex2_exit(&con->pool_mutex);
      return 1;
    }
    if (con->exch.sync_runner != -1) {
      os_mutex2_exit(&con->pool_mutex);
      os_event2_wait(&con->exch.sync_event);
      continue;
    }
    if (con->exch.sync_lost) {  // until the next login
      os_mutex2_exit(&con->pool_mutex);
      return 0;
    }
    if (con->exch.sync_first == nullptr) {
      os_mutex2_exit(&con->pool_mutex);
      return 1;
    }
    os_event2_reset(&con->exch.sync_event);
    con->exch.sync_runner = self;
    first = con->exch.sync_first;
    last = con->exch.sync_last;
    n = con->exch.n_sync_tsk;
    con->exch.sync_first = con->exch.sync_last = nullptr;
    con->exch.n_sync_tsk = 0;
    os_mutex2_exit(&con->pool_mutex);
    break;
  }
  dhstmt *stmt = nullptr;
  sdint4 nrec = zql_diag_count(&con->diag);
  if (zql_alloc_stmt_shell(con, &stmt) != DSQL_SUCCESS) {
    os_mutex2_enter(&con->pool_mutex);
    tsk_put_back(con, first, last, n);
    con->exch.sync_runner = -1;
    os_mutex2_exit(&con->pool_mutex);
    os_event2_set(&con->exch.sync_event);
    // The record of the failed allocation is not the caller's concern.
    if (nrec == 0) zql_diag_clear(&con->diag);
    return 0;
  }
  zql_sync_tsk *t = first;
  while (t) {
    if (tsk_gen(t) == con->login_gen) {
      udint4 req_len = 0;
      const udbyte *req = tsk_req(t, &req_len);
      const sdint4 r = req_len ? replay_req(con, stmt, tsk_server(t), tsk_gen(t), req, req_len)
                               : zql_exch_replay_sql(stmt, tsk_server(t), tsk_gen(t), tsk_sql(t));
      if (r != 0) break;
    }
    zql_sync_tsk *next = t->next;
    di_free(nullptr, t);
    n--;
    t = next;
  }
  if (t) t->prev = nullptr;
  os_mutex2_enter(&con->pool_mutex);
  tsk_put_back(con, t, t ? last : nullptr, n);
  con->exch.sync_runner = -1;
  os_mutex2_exit(&con->pool_mutex);
  os_event2_set(&con->exch.sync_event);
  zql_free_stmt_inner(stmt, 0);
  return t == nullptr ? 1 : 0;
}

extern "C" void zql_conn_install(void) {
  zql_init_upper_table()->tcp_detect_stop = zql_tcp_detect_stop;
}

namespace {
// The library's load stores it.
const struct init_installer {
  init_installer() { zql_conn_install(); }
} g_init_installer;
}  // namespace
