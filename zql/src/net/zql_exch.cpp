// The exchange: one request and its reply under the connection's shared
// mutex, failover on a lost connection, the asynchronous pair, disconnects
// and the TCP detect thread.
#include "zql/src/net/zql_exch.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "comm/comm_addr.h"
#include "comm/comm_inet.h"
#include "comm/comm_msg.h"
#include "knl/di_mem.h"
#include "knl/mem2_pool.h"
#include "os/os_interlock.h"
#include "os/os_sync.h"
#include "os/os_thread.h"
#include "os/os_time.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_log.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/core/zql_trace.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_login.h"
#include "zql/src/zql_handles.h"

namespace {

// ---- default hooks ----

// The transports on a stream socket of the port's own, TLS and TLCP over
// TCP included: a poll of the socket says whether the server sent or ended.
bool stream_type(udint4 t) {
  return t == VIO_TYPE_TCP || t == VIO_TYPE_UNIX || t == VIO_TYPE_SSL || t == VIO_TYPE_TLCP;
}

// Bytes on the socket of a secured session may be its layer's own records
// (TLS 1.3 tickets, alerts), not a message of the server.
bool secured(udint4 t) { return t == VIO_TYPE_SSL || t == VIO_TYPE_TLCP; }

// The port's framing (compression, body encryption, check byte or tail).
sdint4 s_send(void *mem, comm_port *port, udbyte *msg, udint4 len) {
  if (port == nullptr || port->vio.type == VIO_TYPE_CLOSED) return -6007;
  return comm_msg_send(mem, port, msg, len);
}

sdint4 s_recv(void *mem, comm_port *port, udint4 *len_io, udbyte **buf_io, udint4 cap) {
  if (port == nullptr || port->vio.type == VIO_TYPE_CLOSED) return -6007;
  return comm_msg_recv_low(mem, port, len_io, buf_io, cap, 1);
}

comm_port *s_port_of(dhcon *con, sdint4 server) { return con->svr_info[server ? 1 : 0].port; }

void s_set_primary_addr(dhcon *con, const char *host, udint2 port) {
  kx_snprintf(con->svr_info[0].host, sizeof con->svr_info[0].host, "%s", host ? host : "");
  con->svr_info[0].svr_port = port;
}

// The one-server login: start-up and login exchanges on a new port. A
// RADIUS challenge cannot be answered in the middle of a session.
sdint4 s_try_login(dhcon *con, sdint4 standby) {
  sdint4 rc = zql_try_login(con, standby);
  if (rc >= 0 && rc != 99) return EC_ZQL_SUCCESS;
  if (rc == 99) {
    con->addr.radius_pending = 0;
    comm_port *p = con->svr_info[standby ? 1 : 0].port;
    if (p != nullptr) comm_server_disconnect_port(p);
  }
  sdint4 code = zql_diag_first_code(&con->diag, nullptr, 0);
  return code < 0 ? code : EC_ZQL_COMM_FAILURE;
}

// The address list of the login; without one, the server the port was
// opened to.
udint4 s_addr_count(dhcon *con) {
  if (con->addr.svc_addrs.count > 0) return con->addr.svc_addrs.count;
  return con->svr_info[0].host[0] ? 1u : 0u;
}
sdint4 s_addr_get(dhcon *con, udint4 n, char *host, udint4 cap, udint2 *port) {
  if (con->addr.svc_addrs.count > 0) {
    if (n >= con->addr.svc_addrs.count) return -1;
    kx_snprintf(host, cap, "%s", con->addr.svc_addrs.entries[n].host);
    *port = con->addr.svc_addrs.entries[n].port;
    return 0;
  }
  if (n != 0) return -1;
  kx_snprintf(host, cap, "%s", con->svr_info[0].host);
  *port = con->svr_info[0].svr_port;
  return 0;
}

const zql_exch_hooks kStandIns = {s_send, s_recv};
zql_exch_hooks g_hooks = kStandIns;

// What the statements layer installs at load; until it has, a switch
// rebuilds nothing, a prepare that lost its standby is not moved to the
// primary and a task without its request is not replayed.
constinit zql_exch_stmt_calls g_stmt_calls = {nullptr, nullptr, nullptr};

using pause_fn = void (*)(udint4 ms);
constinit pause_fn g_pause = nullptr;

// ---- mutex ----

void set_owner(dhcon *con, sdint4 id) {
  __atomic_store_n(&con->exch.ex_mutex_owner, id, __ATOMIC_RELAXED);
}
void mutex_enter(dhcon *con) {
  os_shared_mutex_enter(con->exch.shared_mutex);
  set_owner(con, os_thread_self_id());
}
void mutex_exit(dhcon *con) {
  set_owner(con, 0);
  os_shared_mutex_exit(con->exch.shared_mutex);
}
// Only this thread ever stores its own id, so a relaxed read is exact.
bool mutex_mine(dhcon *con) {
  return __atomic_load_n(&con->exch.ex_mutex_owner, __ATOMIC_RELAXED) == os_thread_self_id();
}
udint8 cur_gen(dhcon *con) { return __atomic_load_n(&con->login_gen, __ATOMIC_ACQUIRE); }

void record(dhcon *con, sdint4 code, const comm_port *port) {
  const char *text = nullptr;
  if (code == EC_ZQL_COMM_FAILURE && port != nullptr && port->err_text[0]) text = port->err_text;
  zql_diag(con, code, text);
}

bool recv_timed_out(const comm_port *p) {
  return p->err_code == EAGAIN || p->err_code == EWOULDBLOCK || p->err_code == ETIMEDOUT;
}

// The connection time-out bounds one exchange from its send on; 0 leaves it
// unbounded. A bound the caller set already (a login's) is kept.
struct exch_bound {
  comm_port *port;
  bool own;
  exch_bound(dhcon *con, comm_port *p) : port(p), own(p != nullptr && p->recv_deadline_us == 0) {
    if (own) port->recv_deadline_us = zql_exch_deadline((udint4)con->attr.con_timeout);
  }
  ~exch_bound() {
    if (own) port->recv_deadline_us = 0;
  }
};

// A stream whose server already ended its side: a request sent now would
// never be read. The port is closed; true then. Bytes still waiting are
// not an end (out_of_step deals with them).
bool peer_gone(comm_port *port) {
  if (!stream_type(port->vio.type) || port->vio.sd <= 0) return false;
  struct pollfd pf = {(int)port->vio.sd, POLLIN | POLLRDHUP, 0};
  if (poll(&pf, 1, 0) <= 0) return false;
  bool gone = (pf.revents & (POLLHUP | POLLERR)) != 0;
  if (!gone && (pf.revents & (POLLIN | POLLRDHUP))) {
    char b;
    const ssize_t n = recv((int)port->vio.sd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }
  if (!gone) return false;
  comm_server_disconnect_port(port);
  port->err_code = 0;
  kx_snprintf(port->err_text, sizeof port->err_text, "%s", "The server closed the connection");
  return true;
}

// One exchange on server; the caller holds the shared mutex. *unsent: the
// request certainly did not reach the server (its port was closed, or the
// server had ended the connection before the send).
sdint4 exch_once(dhcon *con, msgbuf *buf, sdint4 server, bool stamp_stmt, comm_port **port_out,
                 bool *unsent = nullptr) {
  bool dummy = false;
  if (unsent == nullptr) unsent = &dummy;
  *unsent = false;
  *port_out = nullptr;
  if (buf->login_gen == 0)
    buf->login_gen = con->login_gen;
  else if (buf->login_gen != con->login_gen)
    return EC_ZQL_STALE_LOGIN_GEN;
  if (msgbuf_status(buf) != 0) return EC_ZQL_OUT_OF_MEMORY;
  if (stamp_stmt)
    msgbuf_set_stmt_id(buf, buf->stmt ? zql_exch_stmt_id(buf->stmt, server) : 0xFFFFFFFFu);
  if (buf->used > ZQL_MSG_MAX_LEN) return EC_ZQL_MSG_TOO_LONG;
  comm_port *port = s_port_of(con, server);
  *port_out = port;
  if (port == nullptr || port->vio.type == VIO_TYPE_CLOSED || peer_gone(port)) {
    *unsent = true;
    return EC_ZQL_COMM_FAILURE;
  }
  exch_bound bound(con, port);
  sdint4 rc = zql_exch_send(port, buf);
  if (rc == EC_ZQL_OUT_OF_MEMORY) return rc;
  if (rc != 0) return zql_map_comm_code(rc);
  rc = zql_exch_recv(con, buf, port, 1);
  if (rc != 0) return zql_map_comm_code(rc);
  if (con->svc_conf.msg_validate &&
      zql_conn_check_reply(msgbuf_get_ncmd(buf), buf, con) != EC_ZQL_SUCCESS)
    return EC_ZQL_INVALID_COMM_MSG;
  return EC_ZQL_SUCCESS;
}

void wait_switch(dhcon *con) {
  while (__atomic_load_n(&con->exch.switching, __ATOMIC_ACQUIRE))
    os_event2_wait(&con->exch.switch_event);
}

bool head_flag(const msgbuf *buf, udint4 off) {
  return buf->used > off && (msgbuf_get_field_1byte(buf, off) & 1) != 0;
}

// Whether a request may have committed something on a server that was
// lost before its reply came: a commit, an XA operation, and with
// autocommit the requests that run or change data.
bool may_commit(const dhcon *con, const msgbuf *buf) {
  switch (msgbuf_get_ncmd(buf)) {
    case CMD_COMMIT:
    case CMD_XA:
      return true;
    case CMD_PREPARE:
      return head_flag(buf, RQL_PREP_EXEC) && head_flag(buf, RQL_PREP_AUTOCOMMIT);
    case CMD_EXECUTE:
    case CMD_EXECUTE2:
    case CMD_EXEC_DIR:
      return head_flag(buf, RQL_EXEC_AUTOCOMMIT);
    case CMD_EXEC_DIR2:
      return head_flag(buf, RQL_EXEC2_FLAGS);
    case CMD_EXEC_RETURN_AUTO_VALUE:
    case CMD_PUT_DATA:
    case CMD_PUT_DATA2:
    case CMD_SET_LOB_DATA:
    case CMD_LOB_TRUNCATE:
    case CMD_FLDR_SEND_ROWS:
    case CMD_FLDR_LOB_PUT:
    case CMD_FLDR_LOB_PUT2:
    case CMD_FLDR_INTERVAL_DATA:
      return con->attr.autocommit != 0;
    default:
      return false;
  }
}

constexpr const char kTrxLost[] =
    "The connection moved to another server: the open transaction was lost";
constexpr const char kOutcomeUnknown[] =
    "The connection moved to another server: the outcome of the request is unknown";

// After a switch that this thread's request caused: null when the request
// may be sent again on the new server, else why it fails with -70019.
// Sending again is safe only when the lost server cannot have applied
// anything for good: a request that may have committed there goes again
// only when it never reached it. Work of an open transaction died with
// the lost server's session: a commit of it fails (its outcome unknown
// when it was sent), a request inside it fails and marks the transaction
// lost so that the next commit fails as well; a rollback is done anyway
// and a liveness check answers for the connection (both go again, the
// check marking the transaction lost).
const char *after_switch(dhcon *con, const msgbuf *buf, bool held, bool unsent) {
  const udint2 cmd = msgbuf_get_ncmd(buf);
  if (held) {
    if (cmd != CMD_COMMIT && cmd != CMD_ROLLBACK) {
      mutex_enter(con);
      con->exch.trx_lost = 1;
      mutex_exit(con);
    }
    if (cmd == CMD_ROLLBACK || cmd == CMD_ALIVE) return nullptr;
    return cmd == CMD_COMMIT && !unsent ? kOutcomeUnknown : kTrxLost;
  }
  return !unsent && may_commit(con, buf) ? kOutcomeUnknown : nullptr;
}

// A standby lost in the middle of a session: separation goes off, once,
// with a record on the request's statement (else on the connection) and a
// WARNING in the event log, and the session goes on on the primary. True
// when the request can go there instead: one that does not depend on what
// the standby held (a statement's allocation or prepare, the statement then
// allocated on the primary first; a request without a statement).
bool standby_lost(dhcon *con, msgbuf *buf) {
  const con_svr_info *sb = &con->svr_info[1];
  const std::string where = std::string(sb->host) + ":" + std::to_string(sb->svr_port);
  mutex_enter(con);
  const bool was_on = con->addr.rw_sep_on != 0;
  if (was_on) zql_rw_standby_off(con);
  mutex_exit(con);
  auto *stmt = static_cast<dhstmt *>(buf->stmt);
  if (was_on) {
    zql_log_warn("read/write separation off: the standby %s was lost", where.c_str());
    const std::string text =
        "The standby " + where + " was lost: the session goes on on the primary";
    zql_diag(stmt ? &stmt->diag : &con->diag, con, EC_ZQL_COMM_FAILURE, text.c_str());
  }
  switch (msgbuf_get_ncmd(buf)) {
    case CMD_STMT_ALLOCATE:
      return true;
    case CMD_PREPARE:
      return stmt != nullptr && zql_exch_stmt_alloc(stmt) == 0;
    default:
      return stmt == nullptr;
  }
}

sdint4 msg_low(dhcon *con, msgbuf *buf, bool rw) {
  if (!zql_deal_sync_tsks(con)) {
    record(con, EC_ZQL_LINK_STATUS_INCONSISTENT, nullptr);
    return EC_ZQL_LINK_STATUS_INCONSISTENT;
  }
  bool chosen = buf->server >= 0;
  for (int attempt = 0;; attempt++) {
    wait_switch(con);
    mutex_enter(con);
    if (__atomic_load_n(&con->exch.switching, __ATOMIC_ACQUIRE)) {
      mutex_exit(con);
      continue;
    }
    if (!chosen) {
      sdint4 s = 0;
      if (rw && !(buf->stmt && static_cast<dhstmt *>(buf->stmt)->st.primary_only))
        s = os_interlock_read(&con->addr.cur_server);
      buf->server = s == 1 ? 1 : 0;
    }
    sdint4 server = buf->server;
    udint8 gen = cur_gen(con);
    const bool held = zql_exch_trx_held(con) != 0;
    comm_port *port = nullptr;
    bool unsent = false;
    sdint4 rc = exch_once(con, buf, server, true, &port, &unsent);
    if (rc == EC_ZQL_SUCCESS) {
      mutex_exit(con);
      return rc;
    }
    if (rc == EC_ZQL_INVALID_COMM_MSG) {
      con->exch.trx_clean = 1;
      mutex_exit(con);
      zql_disconn(con);
      record(con, rc, nullptr);
      return rc;
    }
    bool lost = rc == EC_ZQL_COMM_FAILURE;
    mutex_exit(con);
    if (lost && server == 1) {
      // The standby's port goes with it: its reason is kept first.
      const std::string why = port != nullptr ? port->err_text : "";
      if (standby_lost(con, buf)) {
        buf->server = 0;
        buf->login_gen = cur_gen(con);
        continue;
      }
      zql_diag(con, rc, why.empty() ? nullptr : why.c_str());
      return rc;
    }
    if (lost && attempt < 2) {
      if (cur_gen(con) != gen) {  // another thread switched meanwhile
        if (const char *why = after_switch(con, buf, held, unsent)) {
          zql_diag(con, EC_ZQL_COMM_FAILURE, why);
          return EC_ZQL_COMM_FAILURE;
        }
        buf->login_gen = cur_gen(con);
        continue;
      }
      // A connection disconnected on purpose (zql_kill_con) stays down.
      bool killed = !__atomic_load_n(&con->alive, __ATOMIC_ACQUIRE);
      if (server == 0 && con->svc_conf.auto_reconnect && !killed) {
        sdint4 sw = zql_comm_switch(con);
        if (sw == EC_ZQL_SUCCESS) {
          if (const char *why = after_switch(con, buf, held, unsent)) {
            zql_diag(con, EC_ZQL_COMM_FAILURE, why);
            return EC_ZQL_COMM_FAILURE;
          }
          buf->login_gen = cur_gen(con);
          if (!chosen) buf->server = -1;
          continue;
        }
        if (sw != EC_ZQL_COMM_FAILURE) return -1;  // the rebuild recorded its reason
      }
    }
    if (lost && server == 0) zql_set_port_alive_false(con);
    record(con, rc, port);
    return rc;
  }
}

}  // namespace

extern "C" zql_exch_hooks *zql_exch_hooks_table(void) { return &g_hooks; }

extern "C" udint4 zql_exch_stmt_id(void *stmt, sdint4 server) {
  auto *s = (dhstmt *)stmt;
  sdint4 id = server ? s->svr_stmt_id2 : s->svr_stmt_id;
  return (udint4)id;
}

// ---- send and receive of one message ----

namespace {

// Bytes waiting before a request is sent are not an answer to it: a server
// that sent more than its last reply (heartbeats aside) is out of step, and
// its next bytes would be taken for this request's reply. The port is
// closed; true then.
bool out_of_step(comm_port *port) {
  if (port == nullptr || !stream_type(port->vio.type) || secured(port->vio.type) ||
      port->heartbeat != 0 || port->vio.sd <= 0)
    return false;
  struct pollfd pf = {(int)port->vio.sd, POLLIN, 0};
  if (poll(&pf, 1, 0) <= 0 || !(pf.revents & POLLIN)) return false;
  char b;
  if (recv((int)port->vio.sd, &b, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return false;  // the end
  comm_server_disconnect_port(port);
  port->err_code = 0;
  kx_snprintf(port->err_text, sizeof port->err_text, "%s", "The server sent more than its reply");
  return true;
}

}  // namespace

extern "C" sdint4 zql_exch_send(comm_port *port, msgbuf *buf) {
  if (out_of_step(port)) return COMM_MSG_ERR_TRANS;
  udbyte *blk = nullptr;
  udint4 len = 0;
  sdint4 joined = 0;
  if (port != nullptr && port->vio.type == VIO_TYPE_IPC && buf->first_chunk.used == buf->used &&
      buf->side_data == nullptr) {
    // IPC sends the first chunk in place, even with the logout length.
    blk = msgbuf_head(buf);
    len = buf->used;
  } else if (msgbuf_get_send_block(buf, 1, &blk, &len, &joined) != 0) {
    // The framing needs room for its CRC-32 tail behind the message.
    return EC_ZQL_OUT_OF_MEMORY;
  }
  udint2 cmd = msgbuf_get_ncmd(buf);
  zql_msg_trc(0, cmd, blk, len, zql_msg_trc_secret(cmd));
  sdint4 rc = g_hooks.msg_send(nullptr, port, blk, len);
  if (joined) msgbuf_send_block_free(buf, blk);
  return rc;
}

extern "C" udint8 zql_exch_deadline(udint4 ms) {
  return ms == 0 ? 0 : kx_get_usec_tick_count() + (udint8)ms * 1000;
}

extern "C" sdint4 zql_exch_recv(dhcon *con, msgbuf *buf, comm_port *port, sdint4 wait_alive) {
  // A reply is one message: what follows it is never waited for.
  if (port != nullptr) port->recv_one = 1;
  for (;;) {
    sdint4 rc = msgbuf_recv_reply(buf, port, g_hooks.msg_recv);
    if (rc == 0) {
      const udbyte *rb = buf->reply;
      const udint4 rl = buf->reply_len;
      zql_msg_trc(1, rl >= MSG_HEAD_SIZE ? kx_le_get_u16(rb + MSG_HEAD_OFF_CMD) : 0, rb, rl,
                  zql_msg_trc_secret(msgbuf_get_ncmd(buf)));
      return 0;
    }
    const bool over = port != nullptr && port->recv_deadline_us != 0 &&
                      kx_get_usec_tick_count() >= port->recv_deadline_us;
    if (over && rc == COMM_MSG_ERR_TRANS) {
      // A reply that may still come would be taken for the next request's:
      // the port is closed.
      comm_server_disconnect_port(port);
      port->err_code = ETIMEDOUT;
      kx_snprintf(port->err_text, sizeof port->err_text, "%s", "The server did not answer in time");
      return rc;
    }
    // A time-out while the server still answers a connect is waited out;
    // a server that is down ends the wait.
    if (wait_alive && rc == -6007 && zql_mdl_get_tcp_detect() && port != nullptr &&
        !port->no_recv_retry && port->heartbeat == 0 && recv_timed_out(port) &&
        zql_tcp_detect_check(port->host[0] ? port->host : con->svr_info[0].host,
                             port->peer_port ? port->peer_port : con->svr_info[0].svr_port))
      continue;
    return rc;
  }
}
extern "C" void zql_exch_hooks_reset(void) { g_hooks = kStandIns; }

extern "C" void zql_exch_install_stmt_calls(const zql_exch_stmt_calls *calls) {
  g_stmt_calls = *calls;
}

extern "C" sdint4 zql_exch_rebuild_stmts(dhcon *con) {
  return g_stmt_calls.rebuild ? g_stmt_calls.rebuild(con) : 0;
}

extern "C" sdint4 zql_exch_stmt_alloc(dhstmt *stmt) {
  return g_stmt_calls.alloc_on_primary ? g_stmt_calls.alloc_on_primary(stmt) : -1;
}

extern "C" sdint4 zql_exch_replay_sql(dhstmt *stmt, sdint4 server, udint8 login_gen,
                                      const char *sql) {
  return g_stmt_calls.replay_sql ? g_stmt_calls.replay_sql(stmt, server, login_gen, sql) : -1;
}

extern "C" void zql_set_pause(void (*pause)(udint4 ms)) {
  __atomic_store_n(&g_pause, pause, __ATOMIC_RELEASE);
}

extern "C" void zql_pause_ms(udint4 ms) {
  const pause_fn p = __atomic_load_n(&g_pause, __ATOMIC_ACQUIRE);
  if (p != nullptr)
    p(ms);
  else
    os_thread_sleep(ms);
}

extern "C" sdint4 zql_map_comm_code(sdint4 c) {
  static constexpr struct {
    sdint4 comm, client;
  } kMap[] = {
      {0, EC_ZQL_SUCCESS},
      {COMM_MSG_ERR_TRANS, EC_ZQL_COMM_FAILURE},
      {COMM_EC_RECV_TIMEOUT, EC_ZQL_COMM_FAILURE},
      {COMM_MSG_ERR_UNCPR, EC_ZQL_MSG_DECOMPRESS_FAILURE},
      {COMM_MSG_ERR_CPR, EC_ZQL_MSG_COMPRESS_FAILURE},
      {COMM_MSG_ERR_ENCRYPT, EC_ZQL_MSG_ENCRYPT_ERROR},
      {COMM_MSG_ERR_DECRYPT, EC_ZQL_MSG_DECRYPT_ERROR},
      {COMM_MSG_ERR_TYPE, EC_ZQL_INVALID_COMM_TYPE},
  };
  for (const auto &m : kMap)
    if (m.comm == c) return m.client;
  // A code that already is a client code (the send's -70017) stays.
  if (c <= EC_ZQL_ERROR && c >= ZQL_ERR_LAST) return c;
  return EC_ZQL_COMM_FAILURE;
}

extern "C" sdint4 zql_exch_trx_held(const dhcon *con) {
  return con->exch.xa_active || con->exch.trx_dirty ||
         (!con->attr.autocommit && !con->exch.trx_clean);
}

extern "C" ZQL_EXPORT sdint4 zql_msg(dhcon *con, msgbuf *buf) { return msg_low(con, buf, true); }

extern "C" ZQL_EXPORT sdint4 zql_msg_without_rw_switch(dhcon *con, msgbuf *buf) {
  return msg_low(con, buf, false);
}

extern "C" ZQL_EXPORT sdint4 zql_msg_without_switch(dhcon *con, msgbuf *buf, sdint4 standby) {
  bool mine = mutex_mine(con);
  if (!mine) mutex_enter(con);
  sdint4 server = standby ? 1 : 0;
  buf->server = server;
  comm_port *port = nullptr;
  sdint4 rc = exch_once(con, buf, server, false, &port);
  if (rc == EC_ZQL_INVALID_COMM_MSG) {
    con->exch.trx_clean = 1;
    zql_set_port_alive_false(con);
  } else if (rc != EC_ZQL_SUCCESS && rc != EC_ZQL_STALE_LOGIN_GEN && rc != EC_ZQL_MSG_TOO_LONG &&
             rc != EC_ZQL_OUT_OF_MEMORY && server == 0) {
    zql_set_port_alive_false(con);
  }
  if (!mine) mutex_exit(con);
  if (rc != EC_ZQL_SUCCESS) record(con, rc, port);
  return rc;
}

// ---- asynchronous pair ----

extern "C" sdint4 zql_async_pending(const dhstmt *stmt) { return stmt->exec.async_fcode; }

extern "C" ZQL_EXPORT sdint4 zql_async_msg_send(dhstmt *stmt, dhcon *con, msgbuf *buf,
                                                sdint4 fcode) {
  if (!zql_deal_sync_tsks(con)) {
    record(con, EC_ZQL_LINK_STATUS_INCONSISTENT, nullptr);
    return EC_ZQL_LINK_STATUS_INCONSISTENT;
  }
  wait_switch(con);
  mutex_enter(con);
  if (buf->server < 0) buf->server = 0;
  sdint4 server = buf->server;
  sdint4 rc = EC_ZQL_SUCCESS;
  comm_port *port = nullptr;
  if (buf->login_gen == 0)
    buf->login_gen = con->login_gen;
  else if (buf->login_gen != con->login_gen)
    rc = EC_ZQL_STALE_LOGIN_GEN;
  if (rc == EC_ZQL_SUCCESS && msgbuf_status(buf) != 0) rc = EC_ZQL_OUT_OF_MEMORY;
  if (rc == EC_ZQL_SUCCESS && buf->used > ZQL_MSG_MAX_LEN) rc = EC_ZQL_MSG_TOO_LONG;
  if (rc == EC_ZQL_SUCCESS) {
    msgbuf_set_stmt_id(buf, buf->stmt ? zql_exch_stmt_id(buf->stmt, server) : 0xFFFFFFFFu);
    port = s_port_of(con, server);
    if (port == nullptr || port->vio.type == VIO_TYPE_CLOSED) rc = EC_ZQL_COMM_FAILURE;
  }
  if (rc == EC_ZQL_SUCCESS) {
    sdint4 s = zql_exch_send(port, buf);
    if (s != 0) rc = s == EC_ZQL_OUT_OF_MEMORY ? s : zql_map_comm_code(s);
  }
  if (rc == EC_ZQL_SUCCESS) {
    con->async_busy = 1;
    stmt->exec.async_fcode = fcode;
    stmt->exec.async_buf = buf;
  }
  mutex_exit(con);
  if (rc != EC_ZQL_SUCCESS) {
    if (rc == EC_ZQL_COMM_FAILURE) zql_set_port_alive_false(con);
    record(con, rc, port);
  }
  return rc;
}

extern "C" ZQL_EXPORT sdint4 zql_async_msg_recv(dhstmt *stmt, dhcon *con, msgbuf *buf,
                                                sdint4 switch_allowed) {
  if (stmt->exec.async_fcode == 0) {
    zql_diag(con, EC_ZQL_INVALID_FUNC_SEQUENCE);
    return EC_ZQL_INVALID_FUNC_SEQUENCE;
  }
  mutex_enter(con);
  comm_port *port = s_port_of(con, buf->server < 0 ? 0 : buf->server);
  sdint4 rc = EC_ZQL_SUCCESS;
  if (port == nullptr || port->vio.type == VIO_TYPE_CLOSED) {
    rc = EC_ZQL_COMM_FAILURE;
  } else if (stream_type(port->vio.type)) {
    struct pollfd pf = {(int)port->vio.sd, POLLIN, 0};
    if (poll(&pf, 1, 0) == 0) {  // not answered yet
      mutex_exit(con);
      return EC_ZQL_SUCCESS;
    }
  }
  if (rc == EC_ZQL_SUCCESS) {
    exch_bound bound(con, port);
    sdint4 r = zql_exch_recv(con, buf, port, 1);
    if (r != 0) rc = zql_map_comm_code(r);
  }
  if (rc == EC_ZQL_SUCCESS && con->svc_conf.msg_validate &&
      zql_conn_check_reply(msgbuf_get_ncmd(buf), buf, con) != EC_ZQL_SUCCESS)
    rc = EC_ZQL_INVALID_COMM_MSG;
  con->async_busy = 0;
  stmt->exec.async_fcode = 0;
  stmt->exec.async_buf = nullptr;
  if (rc == EC_ZQL_INVALID_COMM_MSG) con->exch.trx_clean = 1;
  mutex_exit(con);
  if (rc == EC_ZQL_SUCCESS) return rc;
  if (rc == EC_ZQL_INVALID_COMM_MSG) {
    zql_disconn(con);
  } else if (rc == EC_ZQL_COMM_FAILURE) {
    zql_set_port_alive_false(con);
    // The request is gone with the server; the caller runs it again on the
    // server the switch found.
    if (switch_allowed && con->svc_conf.auto_reconnect) zql_comm_switch(con);
  }
  record(con, rc, port);
  return rc;
}

// ---- disconnect and switch ----

extern "C" ZQL_EXPORT void zql_set_port_alive_false(dhcon *con) {
  __atomic_store_n(&con->alive, 0, __ATOMIC_RELEASE);
}

extern "C" ZQL_EXPORT void zql_disconn(dhcon *con) {
  zql_set_port_alive_false(con);
  // A port in use by another thread's exchange is only shut down, which
  // ends its wait; that exchange then fails as a lost connection.
  bool mine = mutex_mine(con);
  bool held = mine || os_shared_mutex_try_enter(con->exch.shared_mutex);
  if (held && !mine) set_owner(con, os_thread_self_id());
  for (sdint4 s = 0; s < 2; s++) {
    comm_port *p = s_port_of(con, s);
    if (p == nullptr || p->vio.type == VIO_TYPE_CLOSED) continue;
    if (held)
      comm_server_disconnect_port(p);
    else if (p->vio.sd > 0)
      shutdown((int)p->vio.sd, SHUT_RDWR);
  }
  if (held && !mine) mutex_exit(con);
}

extern "C" ZQL_EXPORT void zql_disconn_low(dhcon *con) {
  zql_disconn(con);
  zql_unable_stmts(con);
}

extern "C" ZQL_EXPORT sdint4 zql_switch_server(dhcon *con, char *text_out, sdint4 cap,
                                               const char *host, udint2 port) {
  comm_port *old = s_port_of(con, 0);
  if (old != nullptr) comm_server_disconnect_port(old);
  zql_unable_stmts(con);
  zql_diag_clear(&con->diag);
  s_set_primary_addr(con, host, port);
  sdint4 rc = s_try_login(con, 0);
  if (rc == EC_ZQL_SUCCESS) return rc;
  // Other threads sharing the connection may clear its records meanwhile.
  sdint4 code = zql_diag_first_code(&con->diag, text_out, cap > 0 ? (size_t)cap : 0);
  if (code != 0) rc = code;
  zql_diag_clear(&con->diag);
  return rc < 0 ? rc : EC_ZQL_COMM_FAILURE;
}

extern "C" ZQL_EXPORT sdint4 zql_comm_switch(dhcon *con) {
  mutex_enter(con);
  if (__atomic_load_n(&con->exch.switching, __ATOMIC_ACQUIRE)) {  // wait for the other's outcome
    mutex_exit(con);
    wait_switch(con);
    return __atomic_load_n(&con->alive, __ATOMIC_ACQUIRE) ? EC_ZQL_SUCCESS : EC_ZQL_COMM_FAILURE;
  }
  os_event2_reset(&con->exch.switch_event);
  __atomic_store_n(&con->exch.switching, 1, __ATOMIC_RELEASE);
  mutex_exit(con);

  sdint4 rounds = con->svc_conf.switch_time > 0 ? con->svc_conf.switch_time : 1;
  udint4 interval = con->svc_conf.switch_interval > 0 ? (udint4)con->svc_conf.switch_interval : 0;
  sdint4 rc = EC_ZQL_COMM_FAILURE;
  bool rebuild_failed = false;
  char text[512] = "";
  for (sdint4 r = 0; r < rounds && rc != EC_ZQL_SUCCESS && !rebuild_failed; r++) {
    if (r > 0 && interval > 0) zql_pause_ms(interval);
    udint4 n = s_addr_count(con);
    for (udint4 i = 0; i < n && rc != EC_ZQL_SUCCESS && !rebuild_failed; i++) {
      char host[ZQL_NAME_MAX + 1];
      udint2 port = 0;
      if (s_addr_get(con, i, host, sizeof host, &port) != 0) continue;
      rc = zql_switch_server(con, text, sizeof text, host, port);
      if (rc != EC_ZQL_SUCCESS) continue;
      zql_set_con_login(con);
      // Once per switch, before the waiting threads go on.
      if (zql_exch_rebuild_stmts(con) == 0) continue;
      // A server lost while the statements were rebuilt is one more lost
      // server: the next address is tried.
      const diag_rec *last = zql_get_diag_nth_rec(&con->diag, zql_diag_count(&con->diag));
      if (last != nullptr && last->code == EC_ZQL_COMM_FAILURE) {
        zql_diag_clear(&con->diag);
        rc = EC_ZQL_COMM_FAILURE;
      } else {
        rebuild_failed = true;
      }
    }
  }
  if (rebuild_failed) {
    rc = -1;
  } else if (rc != EC_ZQL_SUCCESS) {
    zql_set_port_alive_false(con);
    rc = EC_ZQL_COMM_FAILURE;
  }
  mutex_enter(con);
  __atomic_store_n(&con->exch.switching, 0, __ATOMIC_RELEASE);
  mutex_exit(con);
  os_event2_set(&con->exch.switch_event);
  return rc;
}

// ---- TCP detect thread ----

namespace {

struct probe_req {
  std::string host;
  udint2 port;
  sdint4 verdict;  // -1 pending
  os_event2 done;
};

struct verdict_rec {
  std::string host;
  udint2 port;
  sdint4 alive;
  udint4 tick;
};

struct detect_state {
  os_mutex2 lock;
  os_event2 wake;
  os_event2 exited;
  sdint4 running = 0;
  sdint4 stop = 0;
  os_thread_t thread{};  // joined by zql_tcp_detect_stop
  bool joinable = false;
  std::vector<probe_req *> queue;
  std::vector<verdict_rec> verdicts;
  volatile udint8 probes = 0;
};

detect_state *dstate() {
  // Never freed: the library's own shut-down at process exit still uses it.
  static detect_state *s = [] {
    auto *d = new detect_state;
    os_mutex2_create(&d->lock);
    os_event2_create(&d->wake);
    os_event2_create(&d->exited);
    os_event2_reset(&d->wake);
    return d;
  }();
  return s;
}

constexpr udint4 kVerdictLifeMs = 1000;
constexpr udint4 kProbeTimeoutMs = 2000;

sdint4 probe(const std::string &host, udint2 port) {
  comm_port p;
  comm_port_init(&p);
  p.connect_timeout = kProbeTimeoutMs;
  sdint4 ok = comm_server_connect_port(nullptr, &p, host.c_str(), port);
  if (ok) comm_server_disconnect_port(&p);
  comm_port_deinit(nullptr, &p);
  return ok ? 1 : 0;
}

void *detect_main(void *) {
  detect_state *d = dstate();
  os_thread_vtab_reg_ex("zql_tcp_detect", "probes servers whose ports timed out");
  for (;;) {
    os_event2_wait(&d->wake);
    os_mutex2_enter(&d->lock);
    if (d->stop) {
      os_mutex2_exit(&d->lock);
      break;
    }
    if (d->queue.empty()) {
      os_event2_reset(&d->wake);
      os_mutex2_exit(&d->lock);
      continue;
    }
    probe_req *r = d->queue.front();
    d->queue.erase(d->queue.begin());
    std::string host = r->host;
    udint2 port = r->port;
    os_mutex2_exit(&d->lock);
    sdint4 alive = probe(host, port);
    __atomic_add_fetch(&d->probes, 1, __ATOMIC_RELAXED);
    os_mutex2_enter(&d->lock);
    bool kept = false;
    for (auto &v : d->verdicts)
      if (v.host == host && v.port == port) {
        v.alive = alive;
        v.tick = kx_get_tick_count();
        kept = true;
      }
    if (!kept) d->verdicts.push_back({host, port, alive, kx_get_tick_count()});
    // Every waiter for the same server gets this verdict.
    for (auto it = d->queue.begin(); it != d->queue.end();) {
      if ((*it)->host == host && (*it)->port == port) {
        (*it)->verdict = alive;
        os_event2_set(&(*it)->done);
        it = d->queue.erase(it);
      } else {
        ++it;
      }
    }
    r->verdict = alive;
    os_event2_set(&r->done);
    os_mutex2_exit(&d->lock);
  }
  os_thread_exit_ex(0);
  os_event2_set(&d->exited);
  return nullptr;
}

}  // namespace

extern "C" sdint4 zql_tcp_detect_check(const char *host, udint2 port) {
  detect_state *d = dstate();
  probe_req r;
  r.host = host ? host : "";
  r.port = port;
  r.verdict = -1;
  os_mutex2_enter(&d->lock);
  udint4 now = kx_get_tick_count();
  for (auto &v : d->verdicts)
    if (v.host == r.host && v.port == port &&
        kx_get_tick_count_interval(v.tick, now) < kVerdictLifeMs) {
      sdint4 a = v.alive;
      os_mutex2_exit(&d->lock);
      return a;
    }
  if (!d->running) {
    d->stop = 0;
    os_event2_reset(&d->exited);
    d->running = 1;
    d->thread = os_thread_create(detect_main, nullptr, OS_THREAD_JOINABLE, "zql_tcp_detect");
    d->joinable = true;
  }
  os_event2_create(&r.done);
  os_event2_reset(&r.done);
  d->queue.push_back(&r);
  os_event2_set(&d->wake);
  os_mutex2_exit(&d->lock);
  os_event2_wait(&r.done);
  os_event2_free(&r.done);
  return r.verdict > 0 ? 1 : 0;
}

extern "C" sdint4 zql_tcp_detect_running(void) {
  detect_state *d = dstate();
  os_mutex2_enter(&d->lock);
  sdint4 r = d->running;
  os_mutex2_exit(&d->lock);
  return r;
}

extern "C" void zql_tcp_detect_stop(void) {
  detect_state *d = dstate();
  os_mutex2_enter(&d->lock);
  if (!d->running) {
    os_mutex2_exit(&d->lock);
    return;
  }
  d->stop = 1;
  // Waiters still queued get "down": nobody is left to probe for them.
  for (probe_req *r : d->queue) {
    r->verdict = 0;
    os_event2_set(&r->done);
  }
  d->queue.clear();
  os_event2_set(&d->wake);
  os_thread_t thread = d->thread;
  bool join = d->joinable;  // one of two stopping callers joins
  d->joinable = false;
  os_mutex2_exit(&d->lock);
  os_event2_wait(&d->exited);
  // The thread is past its last use of the state but may still be returning
  // through the library's code, which an unload would take away.
  if (join) os_thread_join(thread);
  os_mutex2_enter(&d->lock);
  d->running = 0;
  d->verdicts.clear();
  os_mutex2_exit(&d->lock);
}

extern "C" udint8 zql_tcp_detect_probe_count(void) {
  return __atomic_load_n(&dstate()->probes, __ATOMIC_RELAXED);
}
