// Prepare and execute. See zql_exec.h and docs/statements.md.
#include "zql/src/stmt/zql_exec.h"

#include <string.h>

#include "base/kx_le.h"
#include "knl/di_mem.h"
#include "os/os_interlock.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_msgrd.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/net/zql_resp_exec.h"
#include "zql/src/net/zql_resp_prep.h"
#include "zql/src/sql/zql_sql_rw.h"
#include "zql/src/stmt/zql_bind.h"
#include "zql/src/stmt/zql_cur_name.h"
#include "zql/src/stmt/zql_exec_reply.h"
#include "zql/src/stmt/zql_exec_req.h"
#include "zql/src/stmt/zql_rs_cache_stmt.h"
#include "zql/src/stmt/zql_stmt.h"
#include "zql/src/stmt/zql_stmt_prep.h"
#include "zql/src/stmt/zql_stmt_sql.h"
#include "zql/src/types/zql_util.h"

namespace {

// ---- small helpers -----------------------------------------------------------------

// An exchange failure, recorded on the statement with the text the
// exchange gave it on the connection.
sdint4 fail_exch(dhstmt *s, sdint4 code) {
  const diag_area *cd = &s->con->diag;
  const diag_rec *last = zql_get_diag_nth_rec(cd, zql_diag_count(cd));
  return zql_diag(s, code, last && last->code == code && last->msg ? last->msg : nullptr);
}

bool fe_mode(const dhstmt *s) { return s->con->attr.fe_mode != 0; }

// The server's literal-to-parameter setting: byte 39 of the login reply,
// which the login keeps as conn_flag39; only 1 asks direct executions to
// send their literals as parameters.
bool lit2param_on(const dhcon *con) { return con->login.conn_flag39 == 1; }

// Handle check, diagnostics cleared, asynchronous check.
sdint4 begin(dhstmt *s, sdint4 fcode) {
  if (!zql_stmt_valid(s)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&s->diag);
  return zql_check_async(s, fcode) == EC_ZQL_SUCCESS ? DSQL_SUCCESS : DSQL_ERROR;
}

// The standby's answer to an execution that writes: run it on the primary.
constexpr sdint4 kStandbyWrite = -710;

// The server the exchange would send a statement request to.
sdint4 route_server(dhstmt *s) {
  dhcon *con = s->con;
  if (!con->addr.rw_sep_on || s->st.primary_only) return 0;
  return os_interlock_read(&con->addr.cur_server) == 1 ? 1 : 0;
}

// One exchange of b on server. During a switch (the exchange rebuilding
// the statements) nothing may wait for the switch or route: the request
// goes to that server as it is, with the statement id stamped here.
sdint4 exch_on(dhstmt *s, msgbuf *b, sdint4 server, bool in_switch) {
  if (!in_switch) {
    b->server = server;
    return zql_msg_without_rw_switch(s->con, b);
  }
  msgbuf_set_stmt_id(b,
                     b->stmt ? static_cast<udint4>(zql_stmt_get_stmtid(s, server)) : 0xFFFFFFFFu);
  return zql_msg_without_switch(s->con, b, server);
}

// The statement's server statement on server: allocated at the first
// request that needs it. 0, or -1 after a record.
sdint4 svr_alloc(dhstmt *s, sdint4 server, bool in_switch = false) {
  if (zql_stmt_get_stmtid(s, server) != -1) return 0;
  dhcon *con = s->con;
  msgbuf *b = zql_alloc_con_msgbuf(con);
  if (b == nullptr) return zql_diag(s, EC_ZQL_OUT_OF_MEMORY);
  zql_req_alloc_stmt(b);
  sdint4 rc = exch_on(s, b, server, in_switch);
  sdint4 res = 0;
  // A standby lost under the request leaves it on the primary (b->server).
  if (rc < 0) {
    res = fail_exch(s, rc);
  } else if (b->server == 0) {
    char text[RESP_ERR_BUF_SIZE];
    text[0] = '\0';
    sdint4 r = zql_resp_alloc_stmt(s, b, text, sizeof text);
    if (r < 0) res = zql_diag(s, r, text[0] ? text : nullptr);
  } else if (zql_resp_alloc_stmt_for_rwseparate(s, b) < 0) {
    const diag_rec *last = zql_get_diag_nth_rec(&con->diag, zql_diag_count(&con->diag));
    zql_diag(s, last ? last->code : EC_ZQL_INVALID_COMM_MSG, last ? last->msg : nullptr);
    res = DSQL_ERROR;
  }
  const sdint4 on = b->server == 0 ? 0 : 1;
  zql_release_con_msgbuf(con, b);
  if (res == 0) zql_create_default_cursorname(s, on);
  return res;
}

// A prepare request (exec 0 or 1) of sql in a borrowed buffer pinned to
// server, with the statement allocated there. The buffer, or null after a
// record (*code_out: the build's code or -1).
msgbuf *build_prepare(dhstmt *s, const char *sql, udint4 len, sdint4 exec, sdint4 server,
                      sdint4 *code_out) {
  *code_out = DSQL_ERROR;
  if (svr_alloc(s, server) != 0) return nullptr;
  msgbuf *b = zql_alloc_con_msgbuf(s->con);
  if (b == nullptr) {
    zql_diag(s, EC_ZQL_OUT_OF_MEMORY);
    return nullptr;
  }
  sdint4 r = zql_req_prepare(s, b, sql, len, exec);
  if (r != 0) {
    zql_release_con_msgbuf(s->con, b);
    *code_out = r;
    return nullptr;
  }
  b->server = server;
  return b;
}

// A prepare exchange and its reply: the parser's result, or -1.
// parsed_before: the parsed-only flag is set once the exchange succeeded,
// so that a refused prepare leaves the statement only parsed.
sdint4 prepare_exchange(dhstmt *s, msgbuf *b, bool parsed_before) {
  sdint4 rc = zql_msg(s->con, b);
  if (rc < 0) return fail_exch(s, rc);
  if (parsed_before) s->st.parsed_only = 1;
  sdint4 res = zql_resp_prepare(s, b);
  if (res >= 0) stmt_set_cur_svr_prepared(s, b->server);
  return res;
}

// The execute reply: the server's error recorded, the row count, the
// statement type and the execution id kept, results handed on, the routing
// decision made.
sdint4 stmt_recv_exec_reply(dhstmt *s, msgbuf *b) {
  if (!zql::msg_reader::of_reply(b).has(MSG_HEAD_SIZE)) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
  s->diag.last_exec_code = zql::msg_reader::of_reply(b).i32_at(MSG_HEAD_OFF_RET);
  sdint4 res = zql_resp_exec(s, b);
  // The server says whether its transaction is still open: work a commit
  // must reach the server for. (The reply as the parser left it.)
  const zql::msg_reader head = zql::msg_reader::of_reply(b);
  if (head.has(RPL_EXEC_TRX_STATE + 4) && !zql_trx_is_over(head.i32_at(RPL_EXEC_TRX_STATE)))
    zql_con_mark_trx_work(s->con);
  return res;
}

// Sends an execute-kind request (asynchronously when the statement asks
// for it) and reads its reply, retrying -3934 and -3887 with the same
// buffer. resumed: the reply of an asynchronous send is already in the
// buffer. 2 while an asynchronous request is out, else the reply's result.
sdint4 send_exec(dhstmt *s, msgbuf *b, sdint4 fcode, bool resumed) {
  dhcon *con = s->con;
  sdint4 retries = 0;
  for (;;) {
    if (!resumed) {
      if (s->attr.async_enable) {
        sdint4 rc = zql_async_msg_send(s, con, b, fcode);
        if (rc < 0) return fail_exch(s, rc);
        if (s->exec.async_fcode != 0) return 2;
      } else {
        sdint4 rc = zql_msg(con, b);
        if (rc < 0) return fail_exch(s, rc);
      }
    }
    resumed = false;
    sdint4 res = stmt_recv_exec_reply(s, b);
    if (res >= 0 || !zql_can_exec_retry(s, &retries)) return res;
  }
}

}  // namespace

extern "C" sdint4 zql_exec_c2p_opt(dhstmt *s) {
  c2p_info *c = &s->req.c2p;
  zql_reset_c2p_info(s, c);
  sdint4 rc = zql_gen_c2p_sql(c, s->st.sql);
  if (rc < 0) return rc;
  const sdint4 server = route_server(s);
  if (svr_alloc(s, server) != 0) return DSQL_ERROR;
  msgbuf *b = zql_alloc_con_msgbuf(s->con);
  if (b == nullptr) return zql_diag(s, EC_ZQL_OUT_OF_MEMORY);
  const udbyte ign = s->req.ign_bp_err;
  s->req.ign_bp_err = 0;
  sdint4 res = zql_req_exec_c2p(s, b);
  if (res >= 0) {
    b->server = server;
    sdint4 retries = 0;
    for (;;) {
      sdint4 r = zql_msg(s->con, b);
      if (r < 0) {
        res = fail_exch(s, r);
        break;
      }
      res = stmt_recv_exec_reply(s, b);
      if (res >= 0 || !zql_can_exec_retry(s, &retries)) break;
    }
  }
  zql_release_con_msgbuf(s->con, b);
  s->req.ign_bp_err = ign;
  return res;
}

namespace {

// Resumes the asynchronous request of the statement: 2 while its reply is
// not there, -1 after a record (the buffer returned), or 0 with the buffer
// holding the reply in *buf_out.
sdint4 resume(dhstmt *s, msgbuf **buf_out) {
  dhcon *con = s->con;
  msgbuf *b = s->exec.async_buf;
  *buf_out = b;
  sdint4 rc = zql_async_msg_recv(s, con, b, 1);
  if (rc < 0) {
    zql_release_con_msgbuf(con, b);
    *buf_out = nullptr;
    return fail_exch(s, rc);
  }
  return s->exec.async_fcode != 0 ? 2 : 0;
}

// Success with records is success with information; streamed output
// parameters wait to be read (101, but for a CALL).
sdint4 exec_result(dhstmt *s, sdint4 res) {
  if ((res & ~1) == 0) {
    if (zql_diag_count(&s->diag) > 0) {
      res = DSQL_SUCCESS_WITH_INFO;
    } else if (!s->st.cursor_open && s->exec.stream_out) {
      s->st.out_data_pending = 1;
      if (s->diag.dyn_fcode != 28) res = DSQL_PARAM_DATA_AVAILABLE;
    }
  }
  if (s->st.cur_result == -1) s->st.cur_result = 1;
  return res;
}

// The row's length/indicator of an APD record (null when unbound).
const slength *row_len_ind(const dhdesc *apd, const ad_rec *a, udint8 row) {
  const slength *base = a->oct_len_ptr ? a->oct_len_ptr : a->ind_ptr;
  if (base == nullptr) return nullptr;
  const ulength off = apd->hdr.bind_offset_ptr ? *apd->hdr.bind_offset_ptr : 0;
  const ulength step = apd->hdr.bind_type ? apd->hdr.bind_type : sizeof(slength);
  return reinterpret_cast<const slength *>(reinterpret_cast<const char *>(base) + off + row * step);
}

// Length/indicator values that send the value at execution, and the
// longest LOB value that goes in the execute message.
constexpr slength kDataAtExec = -2;
constexpr slength kDataAtExecOffset = -100;
constexpr slength kLobInline = 16384;

bool is_lob_param(const ipd_rec *ip) {
  return ip->type.concise_type == RAZA_BLOB || ip->type.concise_type == RAZA_CLOB ||
         (ip->col.desc_state != 0 && zql_dtype_is_lob(ip->col.type.type));
}

// Column-encryption mode: the literals the rewrite took out of the text,
// bound as input parameters 1 to n after the prepare. Each lands in the
// pair the server's description put it in (zql_bind_param_inner places
// it), so an encrypted literal is encrypted like a bound value.
sdint4 bind_literals(dhstmt *s) {
  c2p_info *c = &s->req.c2p;
  if (c->sql == nullptr || c->n_params == 0) return DSQL_SUCCESS;
  auto *lens =
      static_cast<slength *>(di_malloc(nullptr, sizeof(slength) * c->n_params, __FILE__, __LINE__));
  if (lens == nullptr) return zql_diag(s, EC_ZQL_OUT_OF_MEMORY);
  di_free(nullptr, c->lens);
  c->lens = lens;
  const udbyte *t = static_cast<const udbyte *>(c->desc_block);
  auto *v = static_cast<udbyte *>(const_cast<void *>(c->val_block));
  for (udint4 n = 1; n <= c->n_params; n++, t += 13) {
    const sdint4 dt = kx_le_get_i32(t + 1);
    const sdint4 scale = kx_le_get_i32(t + 9);
    const udint2 len = kx_le_get_u16(v);
    lens[n - 1] = len;
    const sdint4 rc = zql_bind_marker_inner(
        s, zql_fe_lit_marker(s, n), RAZA_PARAM_INPUT,
        static_cast<sdint2>(zql_dtype_ctype_mapping(dt, scale)), static_cast<sdint2>(dt), len,
        static_cast<sdint2>(scale), v + 2, len, &lens[n - 1], nullptr);
    if (rc < 0) return rc;
    v += 2 + len;
  }
  return DSQL_SUCCESS;
}

// Column-encryption mode, after a prepare: the application's bindings to
// their places in the pairs, then the literals to theirs. A failure leaves
// the statement not prepared.
sdint4 place_after_prepare(dhstmt *s) {
  sdint4 rc = zql_fe_place_bindings(s);
  if (rc >= 0) rc = bind_literals(s);
  if (rc < 0) stmt_init_prepared_flag(s);
  return rc;
}

// The end of a direct execution in column-encryption mode: the bindings
// back to their numbers, the literals' records gone; later, when it still
// runs or waits for data at execution.
void end_direct(dhstmt *s, sdint4 res) {
  if (res == 2 || res == DSQL_NEED_DATA)
    s->prep.fe_direct = 1;
  else
    zql_fe_unplace_bindings(s);
}

// The statement prepared again on server, its descriptions emptied first,
// through a local buffer of generation login_gen (0: the current one):
// 70000, the exchange's code, or the statement's last execution code.
sdint4 prepare_on(dhstmt *s, sdint4 server, udint8 login_gen, bool in_switch) {
  zql_reset_desc(s->desc.ipd);
  zql_reset_desc(s->desc.ird);
  if (fe_mode(s)) {
    zql_reset_desc(s->desc.fe_ipd);
    zql_reset_fe_flag(s);
  }
  // Column-encryption mode prepares the text its literals were taken from:
  // the markers, and the places of the bindings, stay the same.
  const bool rewritten = fe_mode(s) && s->req.c2p.sql != nullptr;
  const char *text = rewritten ? s->req.c2p.sql : s->st.sql;
  const udint4 len = rewritten ? s->req.c2p.sql_len : static_cast<udint4>(strlen(text));
  msgbuf local;
  msgbuf_init(&local, MSGBUF_KIND_POOLED);
  sdint4 res = zql_req_prepare(s, &local, text, len, 0);
  if (res == 0) {
    local.login_gen = login_gen;
    res = exch_on(s, &local, server, in_switch);
    if (res >= 0) {
      const zql::msg_reader head = zql::msg_reader::of_reply(&local);
      if (head.has(MSG_HEAD_SIZE)) s->diag.last_exec_code = head.i32_at(MSG_HEAD_OFF_RET);
      if (zql_resp_prepare(s, &local) < 0) {
        res = s->diag.last_exec_code < 0 ? s->diag.last_exec_code : DSQL_ERROR;
      } else {
        stmt_set_cur_svr_prepared(s, server);
      }
    } else {
      fail_exch(s, res);
    }
  } else {
    res = DSQL_ERROR;
  }
  zql_deinit_msgbuf(&local);
  return res;
}

}  // namespace

// ---- prepare -----------------------------------------------------------------------

extern "C" sdint4 zql_prepare_inner(dhstmt *s, const char *sql, sdint4 opt_allowed) {
  sdint4 rc = begin(s, ZQL_FCODE_PREPARE);
  if (rc != DSQL_SUCCESS) return rc;
  if (sql == nullptr) return zql_diag(s, EC_ZQL_INVALID_PARAM_VALUE);
  if (s->st.cursor_open) return zql_diag(s, EC_ZQL_INVALID_CURSOR_STATUS);
  stmt_reset_for_prepare(s);

  char *replaced = nullptr;
  if (s->st.quote_replace) {
    rc = zql_sql_quote_replace(s, sql, &replaced);
    if (rc < 0) return rc;
    if (replaced) sql = replaced;
  }
  rc = zql_stmt_cache_sql(s, sql);
  if (replaced) di_free(nullptr, replaced);
  if (rc < 0) return zql_diag(s, rc);

  if (!fe_mode(s) && zql_rs_cache_prepare(s) == 1) return DSQL_SUCCESS;

  const char *text = s->st.sql;
  udint4 len = static_cast<udint4>(strlen(text));
  if (fe_mode(s)) {
    const char *rw = nullptr;
    udint4 rw_len = 0;
    sdint4 c = zql_c2p_prepare(s, &rw, &rw_len);
    if (c == -1) return DSQL_ERROR;
    if (c != -2 && rw != nullptr) {
      text = rw;
      len = rw_len;
      if ((rc = zql_fe_mark_literals(s, rw, s->req.c2p.n_params)) < 0) return zql_diag(s, rc);
    }
  }
  // The client counts the markers: nothing is sent until the execution.
  if (opt_allowed && s->con->svc_conf.prepare_optimize == 1 && !fe_mode(s) &&
      zql_get_param_nums_by_parse(s, s->st.sql) >= 0) {
    s->st.parsed_only = 1;
    return DSQL_SUCCESS;
  }

  msgbuf *b = build_prepare(s, text, len, 0, route_server(s), &rc);
  if (b == nullptr) return rc;
  sdint4 res = prepare_exchange(s, b, false);
  zql_release_con_msgbuf(s->con, b);
  if (res >= 0 && fe_mode(s) && (rc = place_after_prepare(s)) < 0) return rc;
  return res;
}

extern "C" sdint4 zql_prepare_for_exec(dhstmt *s, sdint4 server) {
  stmt_reset_for_prepare_low(s);
  s->st.rs_cache_cand = 0;
  sdint4 rc;
  const char *text = s->st.sql;
  udint4 len = static_cast<udint4>(strlen(text));
  // The reset dropped the rewrite: column-encryption mode makes it again,
  // no literal of the text may reach the server.
  if (fe_mode(s)) {
    const char *rw = nullptr;
    udint4 rw_len = 0;
    const sdint4 c = zql_c2p_prepare(s, &rw, &rw_len);
    if (c == -1) return DSQL_ERROR;
    if (c != -2 && rw != nullptr) {
      text = rw;
      len = rw_len;
      if ((rc = zql_fe_mark_literals(s, rw, s->req.c2p.n_params)) < 0) return zql_diag(s, rc);
    }
  }
  msgbuf *b = build_prepare(s, text, len, 0, server == -1 ? route_server(s) : server, &rc);
  if (b == nullptr) return rc;
  sdint4 res = prepare_exchange(s, b, true);
  zql_release_con_msgbuf(s->con, b);
  if (res >= 0 && fe_mode(s) && (rc = place_after_prepare(s)) < 0) return rc;
  return res;
}

extern "C" sdint4 stmt_prepare_if_necessary(dhstmt *s, sdint4 *server_out) {
  dhcon *con = s->con;
  const sdint4 state = stmt_is_prepared(s);
  if (state == 0) return zql_diag(s, EC_ZQL_INVALID_FUNC_SEQUENCE);
  *server_out = 0;
  if (!con->addr.rw_sep_on) {
    // Prepared only on a standby that is gone: prepared again on the primary.
    if (state != 1 && s->prep.prepared[1] && !s->prep.prepared[0]) {
      sdint4 r = zql_prepare_for_exec(s, 0);
      if (r < 0) return r;
    }
    return DSQL_SUCCESS;
  }
  if (s->prep.prepared[0]) {
    os_interlock_set(&con->addr.cur_server, 0);
    return DSQL_SUCCESS;
  }
  if (s->prep.prepared[1]) {
    // Queries (and type 33) run where they were prepared.
    if ((s->diag.dyn_fcode & ~0x20) == 1) {
      *server_out = 1;
      return DSQL_SUCCESS;
    }
    sdint4 r = zql_prepare_for_exec(s, 0);
    if (r < 0) return r;
    os_interlock_set(&con->addr.cur_server, 0);
    return DSQL_SUCCESS;
  }
  *server_out = os_interlock_read(&con->addr.cur_server) == 1 ? 1 : 0;
  return DSQL_SUCCESS;
}

// ---- execute -----------------------------------------------------------------------

extern "C" sdint4 zql_exec_low(dhstmt *s, udint8 bulk, sdint4 fcode) {
  sdint4 rc = begin(s, fcode);
  if (rc != DSQL_SUCCESS) return rc;
  dhcon *con = s->con;
  msgbuf *b = nullptr;
  sdint4 res;
  if (s->exec.async_fcode != 0) {
    res = resume(s, &b);
    if (res == 2) return 2;
    if (res == 0) {
      res = send_exec(s, b, fcode, true);
      if (res == 2 || res == DSQL_NEED_DATA) return res;
    }
  } else {
    if (s->st.cursor_open) return zql_diag(s, EC_ZQL_INVALID_CURSOR_STATUS);
    s->rpl.rows_acc = 0;  // a new execution counts its own rows
    if (s->st.rs_cache_cand && !fe_mode(s)) {
      sdint4 cached = DSQL_ERROR;
      if (zql_rs_cache_exec(s, 0, &cached) == 1) return cached;
      sdint4 r = zql_prepare_for_exec(s, -1);
      if (r < 0) return r;
      return zql_exec_low(s, 0, fcode);
    }
    sdint4 server = 0;
    if ((rc = stmt_prepare_if_necessary(s, &server)) < 0) return rc;
    if ((rc = zql_check_whether_to_reprepare(s)) < 0) return rc;
    // A direct execution that ended gave the bindings back.
    if (fe_mode(s) && stmt_is_prepared(s) == 2 && !s->prep.fe_placed &&
        (rc = place_after_prepare(s)) < 0)
      return rc;
    if (zql_check_bind_params(s) < 0) return DSQL_ERROR;
    stmt_reset_for_close_cursor(s);
    const bool parsed = stmt_is_prepared(s) == 1;
    if (parsed && svr_alloc(s, server) != 0) return DSQL_ERROR;
    b = zql_alloc_con_msgbuf(con);
    if (b == nullptr) return zql_diag(s, EC_ZQL_OUT_OF_MEMORY);
    if (parsed) {  // the text travels with the values
      s->req.sql = s->st.sql;
      s->req.sql_len = static_cast<udint4>(strlen(s->st.sql));
    }
    res = parsed ? zql_req_prepare_opt_exec(s, b) : zql_req_exec(s, b, bulk);
    if (res == DSQL_NEED_DATA) return res;  // the data-at-execution record holds the buffer
    if (res >= 0) {
      sdint4 f = zql_req_exec_final(s, b);
      if (f < 0) {
        res = f;
      } else if (f == 0) {
        if (b->server < 0) b->server = server;
        const bool rw = con->addr.rw_sep_on != 0;
        const sdint4 n0 = zql_diag_count(&s->diag);
        sdint4 r = send_exec(s, b, fcode, false);
        if (r == 2 || r == DSQL_NEED_DATA) return r;
        // The standby that prepared the statement was lost under the
        // execution: the record of the loss stays, the statement is
        // prepared on the primary and the execution goes there.
        if (r < 0 && rw && b->server == 1 && !con->addr.rw_sep_on && !s->attr.async_enable &&
            zql_diag_count(&s->diag) > n0) {
          while (zql_diag_count(&s->diag) > n0 + 1) zql_diag_del_last_rec(&s->diag);
          if (zql_prepare_for_exec(s, 0) >= 0) {
            b->server = 0;
            b->login_gen = 0;
            r = send_exec(s, b, fcode, false);
          }
        }
        // Rows the builder refused were recorded: the execution then
        // succeeded with information.
        res = r < 0 ? r : r | res;
      }
    }
  }
  if (b != nullptr) zql_release_con_msgbuf(con, b);
  zql_reset_batch_info(&s->req.batch);
  return exec_result(s, res);
}

// The end of an execution that data at execution suspended: the message the
// put-data layer completed (res the row builder's result) finished, sent
// and answered as zql_exec_low does, always synchronously. The caller keeps
// the buffer.
extern "C" sdint4 zql_exec_resume_final(dhstmt *s, msgbuf *b, sdint4 res) {
  if (res >= 0) {
    sdint4 f = zql_req_exec_final(s, b);
    if (f < 0) {
      res = f;
    } else if (f == 0) {
      if (b->server < 0) b->server = 0;
      const auto async = s->attr.async_enable;
      s->attr.async_enable = 0;
      sdint4 r = send_exec(s, b, ZQL_ASYNC_EXEC, false);
      s->attr.async_enable = async;
      res = r < 0 ? r : r | res;
    }
  }
  zql_reset_batch_info(&s->req.batch);
  return exec_result(s, res);
}

extern "C" sdint4 zql_exec_inner(dhstmt *s) { return zql_exec_low(s, 0, ZQL_ASYNC_EXEC); }

extern "C" sdint4 zql_exec_direct_inner(dhstmt *s, const char *sql, sdint4 internal, sdint4 server,
                                        sdint4 fcode) {
  sdint4 rc = begin(s, fcode);
  if (rc != DSQL_SUCCESS) return rc;
  dhcon *con = s->con;
  msgbuf *b = nullptr;
  sdint4 res;
  if (s->exec.async_fcode != 0) {
    res = resume(s, &b);
    if (res == 2) return 2;
    if (res == 0) {
      res = send_exec(s, b, fcode, true);
      if (res == 2) return 2;
    }
    if (s->prep.fe_direct) zql_fe_unplace_bindings(s);
  } else {
    if (sql == nullptr) return zql_diag(s, EC_ZQL_INVALID_PARAM_VALUE);
    if (s->st.cursor_open) return zql_diag(s, EC_ZQL_INVALID_CURSOR_STATUS);
    s->rpl.rows_acc = 0;
    // Bindings placed for the statement prepared before go back to their
    // numbers (the reset does it): this text is prepared again.
    stmt_reset_for_prepare(s);
    s->req.internal_stmt = internal ? 1 : 0;
    // Bound parameters: prepared, then executed; no rewrite, no cache.
    // The prepare places the bindings; the end of the execution gives
    // them back, which waits while the execution waits for its data at
    // execution (zql_param_data ends it then).
    if (zql_get_desc_count(s->desc.cur_apd) > 0) {
      res = zql_prepare_inner(s, sql, 0);
      if (res >= 0) res = zql_exec_low(s, 0, fcode);
      if (fe_mode(s)) end_direct(s, res);
      s->req.internal_stmt = 0;
      return res;
    }
    char *replaced = nullptr;
    if (s->st.quote_replace) {
      rc = zql_sql_quote_replace(s, sql, &replaced);
      if (rc < 0) {
        s->req.internal_stmt = 0;
        return rc;
      }
      if (replaced) sql = replaced;
    }
    rc = zql_stmt_cache_sql(s, sql);
    if (replaced) di_free(nullptr, replaced);
    if (rc < 0) {
      s->req.internal_stmt = 0;
      return zql_diag(s, rc);
    }
    if (server == -1 && !fe_mode(s)) {
      s->st.rs_cache_nparams = 0;
      sdint4 cached = DSQL_ERROR;
      if (zql_rs_cache_exec(s, 1, &cached) == 1) {
        s->req.internal_stmt = 0;
        return cached;
      }
    }
    const bool rewrite = fe_mode(s) || (!internal && lit2param_on(con));
    if (rewrite && fe_mode(s)) {
      res = zql_prepare_inner(s, s->st.sql, 0);
      if (res >= 0) {
        res = zql_exec_low(s, 0, fcode);
        if (res >= 0) stmt_init_prepared_flag(s);
      }
      end_direct(s, res);
      s->req.internal_stmt = 0;
      return res;
    }
    // The rewritten execution's result stands when it ran, or when the
    // connection failed under it; otherwise the text goes as it is.
    bool done = false;
    if (rewrite) {
      res = zql_exec_c2p_opt(s);
      const diag_rec *last = zql_get_diag_nth_rec(&s->diag, zql_diag_count(&s->diag));
      done = res == DSQL_SUCCESS || res == DSQL_SUCCESS_WITH_INFO ||
             (res != -2 && last && last->code == EC_ZQL_COMM_FAILURE);
      if (!done) zql_diag_clear(&s->diag);
    }
    if (!done) {
      const sdint4 to = server == -1 ? route_server(s) : server;
      b = build_prepare(s, s->st.sql, static_cast<udint4>(strlen(s->st.sql)), 1, to, &rc);
      if (b == nullptr) {
        s->req.internal_stmt = 0;
        return rc;
      }
      res = send_exec(s, b, fcode, false);
      if (res == 2) return 2;
      // A write the standby turned away runs on the primary, and the
      // transaction it belongs to stays there.
      if (res < 0 && b->server == 1 && s->diag.last_exec_code == kStandbyWrite &&
          con->addr.rw_sep_on) {
        zql_release_con_msgbuf(con, b);
        zql_diag_clear(&s->diag);
        s->diag.last_exec_code = 0;
        os_interlock_set(&con->addr.cur_server, 0);
        b = build_prepare(s, s->st.sql, static_cast<udint4>(strlen(s->st.sql)), 1, 0, &rc);
        if (b == nullptr) {
          s->req.internal_stmt = 0;
          return rc;
        }
        res = send_exec(s, b, fcode, false);
        if (res == 2) return 2;
      }
    }
  }
  // A request still out has returned 2 above: this buffer is free.
  if (b != nullptr) zql_release_con_msgbuf(con, b);
  zql_reset_batch_info(&s->req.batch);  // rows of an execution resumed here
  s->req.internal_stmt = 0;
  if ((res & ~1) == 0 && zql_diag_count(&s->diag) > 0) res = DSQL_SUCCESS_WITH_INFO;
  if (s->st.cur_result == -1) s->st.cur_result = 1;
  return res;
}

// ---- re-prepares -------------------------------------------------------------------

extern "C" sdint4 zql_reprepare(dhstmt *s) {
  if (!zql_stmt_valid(s)) return DSQL_INVALID_HANDLE;
  sdint4 rc;
  // Column-encryption mode prepares the text its literals were taken from.
  const bool rewritten = fe_mode(s) && s->req.c2p.sql != nullptr;
  const char *text = rewritten ? s->req.c2p.sql : s->st.sql;
  const udint4 len = rewritten ? s->req.c2p.sql_len : static_cast<udint4>(strlen(text));
  msgbuf *b = build_prepare(s, text, len, 0, route_server(s), &rc);
  if (b == nullptr) return rc;
  sdint4 res = prepare_exchange(s, b, true);
  zql_release_con_msgbuf(s->con, b);
  if (res >= 0 && fe_mode(s) && (rc = place_after_prepare(s)) < 0) return rc;
  return res;
}

extern "C" sdint4 zql_check_reprepare(dhstmt *s) {
  switch (stmt_is_prepared(s)) {
    case 0:
      return zql_diag(s, EC_ZQL_INVALID_FUNC_SEQUENCE);
    case 1:
      return zql_reprepare(s) < 0 ? DSQL_ERROR : DSQL_SUCCESS;
    default:
      return DSQL_SUCCESS;
  }
}

extern "C" sdint4 zql_check_whether_to_reprepare(dhstmt *s) {
  const sdint4 state = stmt_is_prepared(s);
  if (state == 2) return DSQL_SUCCESS;
  dhdesc *apd = s->desc.cur_apd;
  const udint4 n_ipd = zql_get_param_count(s->desc.ipd);
  const udint4 n_apd = zql_get_desc_count(apd);
  auto again = [&] {
    stmt_reset_for_prepare(s);
    return zql_reprepare(s);
  };
  if (n_apd < n_ipd) return again();
  const udint8 rows = apd->hdr.array_size;
  for (udint8 row = 0; row < rows; row++) {
    if (apd->hdr.array_status_ptr && apd->hdr.array_status_ptr[row] == 1) continue;
    for (udint4 k = 1; k <= n_ipd; k++) {
      const ipd_rec *ip = zql_desc_ipd_rec(s->desc.ipd, k);
      if (ip == nullptr) continue;
      const bool out = ip->bind_param_type == RAZA_PARAM_OUTPUT ||
                       ip->bind_param_type == RAZA_PARAM_OUTPUT_STREAM;
      if ((ip->described && out && state == 1) || ip->type.concise_type == RAZA_CLASS)
        return again();
      if (k > n_apd || !is_lob_param(ip)) continue;
      const slength *li = row_len_ind(apd, zql_desc_ad_rec(apd, k), row);
      if (li == nullptr) continue;
      const slength v = *li;
      if (v == kDataAtExec || v <= kDataAtExecOffset || v > kLobInline) return again();
    }
  }
  return DSQL_SUCCESS;
}

extern "C" sdint4 zql_msg_reprepare_if_necessary(msgbuf *buf) {
  const udint2 cmd = msgbuf_get_ncmd(buf);
  // Servers up to the version that knows command 13 get command 6: the
  // same statement, prepared again the same way.
  if ((cmd != CMD_EXECUTE2 && cmd != CMD_EXECUTE) || buf->stmt == nullptr) return EC_ZQL_SUCCESS;
  auto *s = static_cast<dhstmt *>(buf->stmt);
  return prepare_on(s, buf->server < 0 ? 0 : buf->server, buf->login_gen, true);
}

extern "C" sdint4 zql_stmt_svr_alloc(dhstmt *s, sdint4 server) { return svr_alloc(s, server); }

extern "C" sdint4 zql_free_svr_stmt(dhstmt *s, sdint4 server) {
  dhcon *con = s->con;
  if (server == -1) {
    if (zql_free_svr_stmt(s, 0) != 0) return DSQL_ERROR;
    return con->addr.rw_sep_on ? zql_free_svr_stmt(s, 1) : 0;
  }
  sdint4 &id = server > 0 ? s->svr_stmt_id2 : s->svr_stmt_id;
  if (id == -1) return 0;
  msgbuf *b = zql_alloc_con_msgbuf(con);
  if (b == nullptr) return zql_diag(s, EC_ZQL_OUT_OF_MEMORY);
  zql_req_nsimple(b, CMD_STMT_FREE, s);
  // Without failover: a free never reconnects (a logout frees on a
  // server that may be gone).
  sdint4 rc = exch_on(s, b, server > 0 ? 1 : 0, true);
  if (rc < 0)
    rc = fail_exch(s, rc);
  else
    rc = zql_resp_nsimple(&s->diag, b, &con->cnvt_info) < 0 ? DSQL_ERROR : 0;
  zql_release_con_msgbuf(con, b);
  if (rc == 0) id = -1;
  return rc;
}

extern "C" sdint4 zql_rebuild_stmts(dhcon *con) {
  sdint4 res = 0;
  // The statements are walked without the pool lock: the switching thread
  // is the only one talking to the connection while it rebuilds.
  for (dhstmt *s = con->stmt_first; s; s = s->con_next) {
    if (s->svr_stmt_id == -1) continue;
    const bool prepared = s->prep.prepared[0] != 0;
    s->svr_stmt_id = -1;
    s->prep.prepared[0] = 0;
    s->usable = 1;
    if (svr_alloc(s, 0, true) == 0 && (!prepared || prepare_on(s, 0, 0, true) >= 0)) continue;
    s->usable = 0;
    if (res == 0) {
      const diag_rec *last = zql_get_diag_nth_rec(&s->diag, zql_diag_count(&s->diag));
      zql_diag(con, last ? last->code : EC_ZQL_COMM_FAILURE, last ? last->msg : nullptr);
    }
    res = -1;
  }
  return res;
}

// ---- parameter description ---------------------------------------------------------

extern "C" sdint4 zql_desc_param_inner(dhstmt *s, udint2 n, sdint2 *sql_type, ulength *size,
                                       sdint2 *digits, sdint2 *nullable) {
  sdint4 rc = begin(s, ZQL_ASYNC_NONE);
  if (rc != DSQL_SUCCESS) return rc;
  if (!s->st.desc_by_exec && zql_check_reprepare(s) < 0) return DSQL_ERROR;
  if (n == 0 || n > zql_get_param_count(s->desc.ipd)) return zql_diag(s, EC_ZQL_INVALID_DESC_INDEX);
  const ipd_rec *ip = zql_desc_ipd_rec(s->desc.ipd, n);
  const sdint2 t = ip->type.concise_type;
  const bool by_prec = t == RAZA_DEC || t == RAZA_FLOAT || t == RAZA_DOUBLE;
  const bool time_like = t == RAZA_TIME || t == RAZA_TIMESTAMP || t == RAZA_TIME_TZ ||
                         t == RAZA_TIMESTAMP_TZ || t == RAZA_INTERVAL_SECOND ||
                         t == RAZA_INTERVAL_DAY_TO_SECOND || t == RAZA_INTERVAL_HOUR_TO_SECOND ||
                         t == RAZA_INTERVAL_MINUTE_TO_SECOND;
  if (sql_type) *sql_type = t;
  if (size) *size = by_prec ? ip->type.precision : ip->type.length;
  if (digits) *digits = time_like ? static_cast<sdint2>(ip->type.precision) : ip->type.scale;
  if (nullable) *nullable = ip->col.nullable;
  return DSQL_SUCCESS;
}

namespace {

// Freeing a connection in the core frees its statements' server statements
// through this.
const struct svr_free_installer {
  svr_free_installer() { zql_handle_upper_table()->free_svr_stmt = zql_free_svr_stmt; }
} g_svr_free_installer;

}  // namespace
