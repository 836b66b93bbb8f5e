// The statement's side of an execute reply: the reply parsed (net/), the
// re-execution of a cursor statement and the replay of a session setting on
// the other server of a read/write pair, which are requests of their own,
// and the routing decision. See zql_exec_reply.h and docs/replies.md.
#include "zql/src/stmt/zql_exec_reply.h"

#include <string.h>

#include <string>
#include <vector>

#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_msgrd.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/net/zql_resp_exec.h"
#include "zql/src/net/zql_resp_out.h"
#include "zql/src/stmt/zql_exec.h"
#include "zql/src/stmt/zql_exec_req.h"
#include "zql/src/stmt/zql_rs_cache_stmt.h"
#include "zql/src/stmt/zql_stmt.h"
#include "zql/src/zql_handles.h"

namespace {

// Function codes the routing and the replay look at.
constexpr udint2 kFcSetTrx = 19;
constexpr udint2 kFcSetSchema = 68;
constexpr udint2 kFcSetTimeZone = 70;

// The last-execution code of a statement re-run on the primary after the
// standby refused it.
constexpr sdint4 kExecOnPrimary = -710;

// The reply parsed and what it carries handed on in its order: the end of
// a transaction, the output values, the rest of the reply, the result set,
// its cache block.
sdint4 hand_on(dhstmt *stmt, msgbuf *buf, sdint4 *trx, sdint4 *sync, sdint4 *reexec) {
  zql_exec_carried k;
  sdint4 res = zql_resp_exec_parse(stmt, buf, trx, sync, reexec, &k);
  if (k.trx_end) zql_set_after_commit_rollback(stmt->con, k.trx_end == 2 ? 1 : 0);
  if (res >= 0 && k.out) {
    res = zql_deliver_out_params(stmt, k.block, k.block_len, k.counts, k.n_counts);
    if (res < 0) return -1;
    if (res > 1) return zql_resp_exec_end(stmt, &k, res);
    if (k.rest) res = zql_resp_exec_rest(stmt, buf, &k, res);
  }
  if (res >= 0 && k.rs) {
    const sdint4 rc = zql_open_reply_rs(stmt, &k.result);
    if (rc != 0) return zql_resp_exec_end(stmt, &k, rc);
    if (k.cache) zql_rs_cache_add(stmt, &k.cache_blk);
  }
  return zql_resp_exec_end(stmt, &k, res);
}

// The reply parsed and what it asks for done. A cursor statement's
// re-execution (may_reexec false) refuses a reply that asks for another.
sdint4 handle_reply(dhstmt *stmt, msgbuf *buf, bool may_reexec) {
  sdint4 trx = -1, sync = 0, reexec = 0;
  const sdint8 rows_before = stmt->st.rows_affected;
  sdint4 rc = hand_on(stmt, buf, &trx, &sync, may_reexec ? &reexec : nullptr);
  if (reexec) {
    // The re-execution's result stands for the part that asked for it:
    // its code when it failed, else the parse's warning or its result.
    stmt->st.rows_affected = rows_before;
    const sdint4 again = zql_exec_cursor_stmt(stmt, buf->server > 0 ? 1 : 0, buf->login_gen);
    if (again < 0) {
      rc = again;
    } else {
      stmt->st.rows_affected = stmt->diag.row_count;
      rc = rc == 1 ? 1 : again;
    }
  }
  if (rc >= 0) zql_rs_cache_note_reply(stmt, stmt->diag.dyn_fcode, stmt->diag.row_count, trx);
  sdint4 server = buf && buf->server > 0 ? 1 : 0;
  if (sync && (rc == 0 || rc == 1 || stmt->diag.last_exec_code == kExecOnPrimary))
    rc = zql_syn_rw_sql(stmt, server, buf->login_gen, 0);
  udint2 fc = stmt->diag.dyn_fcode;
  if (fc != kFcSetTrx && fc != kFcSetSchema && fc != kFcSetTimeZone)
    zql_resp_switch_con_svr(stmt->con, server, trx);
  return rc;
}

}  // namespace

extern "C" sdint4 zql_resp_exec(dhstmt *stmt, msgbuf *buf) { return handle_reply(stmt, buf, true); }

extern "C" sdint4 zql_exec_cursor_stmt(dhstmt *stmt, sdint4 server, udint8 login_gen) {
  dhcon *con = stmt->con;
  msgbuf *b = zql_alloc_con_msgbuf(con);
  if (b == nullptr) {
    zql_diag(stmt, EC_ZQL_OUT_OF_MEMORY);
    return -1;
  }
  // The execute head carries the position of cursor_stmt's cursor; the
  // statement sends no parameters this time.
  zql_set_req_exec_head(b, stmt);
  msgbuf_set_field_2bytes(b, RQL_EXEC_NPARAMS, 0);
  msgbuf_set_nlen(b);
  b->server = server;
  b->login_gen = login_gen;
  sdint4 rc = zql_msg(con, b);
  if (rc != EC_ZQL_SUCCESS) {
    zql_diag(stmt, rc);
    rc = -1;
  } else {
    rc = handle_reply(stmt, b, false);
  }
  zql_release_con_msgbuf(con, b);
  return rc;
}

extern "C" sdint4 zql_syn_rw_sql(dhstmt *stmt, sdint4 server, udint8 login_gen, sdint4 no_queue) {
  dhcon *con = stmt->con;
  const sdint4 other = server ? 0 : 1;
  const std::string sql(stmt->req.sql ? stmt->req.sql : "", stmt->req.sql ? stmt->req.sql_len : 0);
  // A task keeps the request when there is one: the exchange sends it
  // again before the connection's next message.
  std::vector<udbyte> req;
  auto queue = [&]() {
    if (!no_queue)
      zql_add_sync_tsk_req(con, other, login_gen, sql.c_str(), req.data(), (udint4)req.size());
    return 0;
  };
  zql_diag_clear(&stmt->diag);
  msgbuf *b = zql_alloc_con_msgbuf(con);
  if (b == nullptr) return queue();
  if (zql_req_prepare(stmt, b, sql.data(), (udint4)sql.size(), 1) != 0) {
    zql_release_con_msgbuf(con, b);
    return queue();
  }
  if (!no_queue) {
    udbyte *blk = nullptr;
    udint4 len = 0;
    sdint4 joined = 0;
    if (msgbuf_get_send_block(b, 0, &blk, &len, &joined) == 0) {
      req.assign(blk, blk + len);
      if (joined) msgbuf_send_block_free(b, blk);
    }
  }
  b->server = other;
  b->login_gen = login_gen;
  sdint4 rc = zql_msg_without_rw_switch(con, b);
  if (rc != EC_ZQL_SUCCESS) {
    zql_release_con_msgbuf(con, b);
    zql_diag(stmt, rc);
    return -1;
  }
  const bool refused = zql_resp_syn_rw(con, other, b) != 0;
  zql_release_con_msgbuf(con, b);
  if (refused) queue();
  return 0;
}

extern "C" sdint4 zql_replay_sync_sql(dhstmt *stmt, sdint4 server, udint8 login_gen,
                                      const char *sql) {
  dhcon *con = stmt->con;
  msgbuf *b = zql_alloc_con_msgbuf(con);
  if (b == nullptr) return -1;
  if (zql_req_prepare(stmt, b, sql, (udint4)strlen(sql), 1) != 0) {
    zql_release_con_msgbuf(con, b);
    return -1;
  }
  b->server = server;
  b->login_gen = login_gen;
  const sdint4 rc = zql_msg_without_rw_switch(con, b);
  if (rc == EC_ZQL_SUCCESS) zql_resp_syn_rw(con, server, b);
  zql_release_con_msgbuf(con, b);
  return rc == EC_ZQL_SUCCESS ? 0 : -1;
}

namespace {

sdint4 alloc_on_primary(dhstmt *stmt) { return zql_stmt_svr_alloc(stmt, 0); }

// The exchange below calls back into the statements on a switch, on a lost
// standby and on a replay; the library's load gives it the calls.
const struct stmt_calls_installer {
  stmt_calls_installer() {
    const zql_exch_stmt_calls calls = {zql_rebuild_stmts, alloc_on_primary, zql_replay_sync_sql};
    zql_exch_install_stmt_calls(&calls);
  }
} g_stmt_calls_installer;

}  // namespace
