// The statement handle and its states. See zql_stmt.h.
#include "zql/src/stmt/zql_stmt.h"

#include <string.h>

#include "knl/di_mem.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_resp_exec.h"
#include "zql/src/sql/zql_sql_rw.h"
#include "zql/src/stmt/zql_bind.h"
#include "zql/src/zql_handles.h"

namespace {

// Only the result-set layer makes cursors, and it installs its own calls.
void no_cursor(zql_cursor *) {}
void no_cursor_ref(zql_cursor **) {}
sdint8 no_cursor_pos(const zql_cursor *) { return -1; }
sdint4 no_bulk_op(dhstmt *s, sdint4) { return zql_diag(s, EC_ZQL_INVALID_FUNC_SEQUENCE); }
sdint4 no_fe_encrypt(dhstmt *, const ipd_rec *, const udbyte *, slength, udbyte *, slength) {
  return EC_ZQL_FE_ENCRYPT_FAILED;
}
sdint4 no_type_is_same(const dtype *, const dtype *) { return 0; }
sdint4 no_type_pack(dhcon *, const dtype *, udbyte *, udint4) { return EC_ZQL_NOT_IMPLEMENTED; }

// Constant-initialised: the upper layers store their calls while the
// library loads, which a later dynamic initialisation would undo.
constinit stmt_owned_ops g_ops = {no_cursor, no_cursor_ref};
constinit zql_stmt_upper g_upper = {no_cursor_pos, no_bulk_op, no_fe_encrypt, no_type_is_same,
                                    no_type_pack};

bool fe_mode(const dhstmt *s) { return s->con->attr.fe_mode != 0; }

// The descriptors go with the statement's state: no binding is placed.
void drop_fe_places(dhstmt *s) {
  zql_fe_free_marks(s);
  s->prep.fe_placed = s->prep.fe_direct = 0;
  s->prep.n_placed = 0;
}

udbyte primary_rs_mode(const dhstmt *s) { return s->con->svr_info[0].rs_format; }

void bulk_inactive(stmt_bulk_op_info *b) {
  memset(b, 0, sizeof *b);
  b->w16[0] = b->w16[1] = -1;
  b->w64[0] = b->w64[1] = -1;
}

// Back to the inline buffer, empty.
void sql_to_inline(stmt_state *st) {
  if (st->sql != st->sql_inline) di_free(nullptr, st->sql);
  st->sql = st->sql_inline;
  st->sql_cap = ZQL_STMT_SQL_INLINE;
  st->sql_inline[0] = '\0';
}

// Fields 14 to 25 of a new statement and of one handed out of the pool:
// what the attribute table reads and the connection seeds.
void attrs_initial(dhstmt *s) {
  const dhcon *con = s->con;
  stmt_attr_blk &a = s->attr;
  memset(&a, 0, sizeof a);
  a.concurrency = 1;
  a.retrieve_data = 1;
  a.max_rows = con->attr.max_rows;
  a.query_timeout = con->attr.query_timeout;
  a.fetch_pkg_size = con->attr.fetch_pkg_size;
}

// The cursor, result and output-parameter state that a pooled statement
// gives back, with the fields a close resets.
void result_initial(dhstmt *s) {
  stmt_state &st = s->st;
  st.cursor_open = 0;
  st.cursor_svr = -1;
  s->rpl.exec_server = -1;
  s->rpl.rows_acc = 0;
  st.no_more_results = 1;
  st.rs_capable = 0;
  st.out_data_pending = 0;
  st.cur_out_param = -1;
  st.out_row = -1;
  st.cur_result = -1;
  st.rows_affected = -99;  // no execution yet
  st.n_out_params = 0;
  s->exec.stream_out = 0;
  s->exec.result_mode = primary_rs_mode(s);
  s->req.result_mode_arg = 0;
}

// Leaves the explicit descriptor d, under its lock.
void leave_explicit(dhdesc *d) {
  os_mutex2_enter(&d->hdr.lock);
  if (d->hdr.n_stmt > 0) d->hdr.n_stmt--;
  os_mutex2_exit(&d->hdr.lock);
}

// While an execution waits for data at execution the statement holds its
// message, a buffer of the connection's pool; once resumed the buffer is
// the execute road's again (the record keeps a stale pointer to it).
void release_dyn(dhstmt *s) {
  stmt_dyn_info &d = s->req.dyn;
  const zql_con_bufs *bufs = s->con->exch.bufs;
  if (d.active && d.buf != nullptr && bufs != nullptr && d.buf->pool == &bufs->pool)
    zql_release_con_msgbuf(s->con, d.buf);
  zql_create_stmt_dyn_info(s);
}

void release_out_vals(stmt_state *st) {
  di_free(nullptr, st->out_vals);
  st->out_vals = nullptr;
}

// Server errors after which the same execution is sent again.
constexpr sdint4 kRetryCodes[] = {
    -3934,  // "The operation is not supported in current trx read policy(follower)"
    -3887,  // "An error occurs during tablespace moving, try again"
};

dhdesc *own_desc(dhstmt *s, int i) {
  stmt_desc &d = s->desc;
  dhdesc *own[6] = {d.ird, d.ipd, d.ard, d.apd, d.fe_ipd, d.fe_apd};
  return own[i];
}

}  // namespace

extern "C" stmt_owned_ops *zql_stmt_owned_ops(void) { return &g_ops; }
extern "C" zql_stmt_upper *zql_stmt_upper_table(void) { return &g_upper; }

// ---- life ------------------------------------------------------------------------

extern "C" sdint4 zql_init_stmt(dhcon *con, dhstmt *s) {
  s->con = con;
  zql_init_diag(&s->diag, DSQL_HANDLE_STMT, s);
  s->usable = 1;
  s->svr_stmt_id = s->svr_stmt_id2 = -1;
  attrs_initial(s);

  stmt_state &st = s->st;
  memset(&st, 0, sizeof st);
  sql_to_inline(&st);
  bulk_inactive(&st.bulk);
  st.retry_allowed = 1;
  st.quote_replace = con->svc_conf.quote_replace ? 1 : 0;

  memset(&s->exec, 0, sizeof s->exec);
  memset(&s->prep, 0, sizeof s->prep);
  memset(&s->req, 0, sizeof s->req);
  zql_init_batch_info(&s->req.batch);
  s->req.sql_charset = con->cnvt_info.local_code;
  result_initial(s);

  if (zql_stmt_desc_init(s) != 0) return EC_ZQL_OUT_OF_MEMORY;
  hhead_set_magic(s, DSQL_HANDLE_STMT);
  return 0;
}

extern "C" void zql_clear_stmt_rt_info(dhstmt *s) {
  stmt_state &st = s->st;
  stmt_desc &d = s->desc;
  zql_deinit_diag(&s->diag);
  for (int i = 0; i < 6; i++)
    if (own_desc(s, i) != nullptr) zql_reset_desc(own_desc(s, i));
  zql_free_fe_flag(s);
  drop_fe_places(s);
  // A statement counts once in an explicit descriptor it uses as both.
  if (d.cur_apd != nullptr && d.cur_apd->hdr.kind == DESC_EXPLICIT && d.cur_apd != d.cur_ard)
    leave_explicit(d.cur_apd);
  if (d.cur_ard != nullptr && d.cur_ard->hdr.kind == DESC_EXPLICIT) leave_explicit(d.cur_ard);
  d.cur_apd = d.apd;
  d.cur_ard = d.ard;
  release_dyn(s);
  zql_reset_batch_info(&s->req.batch);
  if (st.cursor != nullptr) g_ops.destroy_cursor(&st.cursor);
  if (st.bulk.active) stmt_destory_bulk_op_info(&st.bulk);
  zql_destroy_c2p_info(&s->req.c2p);
  release_out_vals(&st);
  zql_stmt_rpl_free(s);
  memset(&s->req.add_batch, 0, sizeof s->req.add_batch);
  zql_destroy_cnvt_rowbuf(s);

  sql_to_inline(&st);
  s->exec.result_mode = primary_rs_mode(s);
  s->req.result_mode_arg = 0;
  st.exec_head_sent = 0;
  s->req.lob_sent = 0;
  s->req.ign_bp_err = 0;
  s->req.bp_max_errs = 0;
  st.rs_cache_cand = 0;
  st.rs_cache_nparams = 0;
  st.parsed_only = 0;
  st.desc_by_exec = 0;
}

extern "C" void zql_reset_stmt_for_pool(dhstmt *s) {
  stmt_state &st = s->st;
  attrs_initial(s);
  result_initial(s);
  st.prep_opt = 0;
  stmt_init_prepared_flag(s);
  s->prep.cursor_stmt = nullptr;
  s->req.sql_charset = s->con->cnvt_info.local_code;
  s->req.ign_bp_err = 0;
  s->req.bp_max_errs = 0;
  st.desc_by_exec = 0;
  s->exec.async_fcode = 0;
  s->exec.async_buf = nullptr;
  __atomic_store_n(&s->in_call, 0u, __ATOMIC_RELAXED);  // no cancel request outlives its user
  zql_free_fe_flag(s);
  drop_fe_places(s);

  zql_deinit_diag(&s->diag);
  zql_init_diag(&s->diag, DSQL_HANDLE_STMT, s);
  static const sdint4 kinds[6] = {DESC_IRD, DESC_IPD, DESC_ARD, DESC_APD, DESC_IPD, DESC_APD};
  for (int i = 0; i < 6; i++) {
    dhdesc *own = own_desc(s, i);
    zql_deinit_desc(own);
    zql_init_desc(own, s, kinds[i]);
  }
  s->desc.cur_apd = s->desc.apd;
  s->desc.cur_ard = s->desc.ard;
  hhead_bzero(s);
}

extern "C" void zql_free_stmt_low(dhstmt *s) {
  hhead_bzero(s);
  zql_stmt_desc_free(s);
  zql_stmt_req_free(s);
  zql_free_fe_flag(s);
  drop_fe_places(s);
  if (s->st.cursor != nullptr) g_ops.destroy_cursor(&s->st.cursor);
  release_out_vals(&s->st);
  sql_to_inline(&s->st);
  zql_deinit_diag(&s->diag);
  di_free(nullptr, s);
}

// ---- states ----------------------------------------------------------------------

extern "C" void stmt_reset_for_close_prepare_cmn(dhstmt *s) {
  stmt_state &st = s->st;
  s->req.lob_sent = 0;
  st.cursor_open = 0;
  st.rs_capable = 0;
  s->exec.stream_out = 0;
  st.out_data_pending = 0;
  st.n_out_params = 0;
  st.cursor_svr = -1;
  st.cur_result = -1;
  st.cur_out_param = -1;
  st.out_row = -1;
  st.no_more_results = 1;
  st.retry_allowed = 1;
  release_out_vals(&st);
  if (st.cursor != nullptr) g_ops.deinit_cursor(st.cursor);
  s->exec.result_mode = primary_rs_mode(s);
  s->req.result_mode_arg = 0;
  zql_destroy_cnvt_rowbuf(s);
  if (s->req.add_batch.rows != nullptr) memset(&s->req.add_batch, 0, sizeof s->req.add_batch);
  release_dyn(s);
  zql_reset_batch_row_cnt(&s->req.batch);
  if (st.bulk.active) stmt_destory_bulk_op_info(&st.bulk);
}

extern "C" void stmt_reset_for_prepare_low(dhstmt *s) {
  stmt_reset_for_close_prepare_cmn(s);
  stmt_state &st = s->st;
  st.exec_head_sent = 0;
  s->prep.cursor_stmt = nullptr;
  st.rs_cache_cand = 0;
  st.rs_cache_nparams = 0;
  st.desc_by_exec = 0;
  // Bindings placed for the text prepared before are the application's
  // numbers again; the pairs are for the next text.
  if (fe_mode(s)) zql_fe_unplace_bindings(s);
  zql_fe_free_marks(s);
  if (s->req.c2p.inited || s->req.c2p.sql != nullptr) zql_destroy_c2p_info(&s->req.c2p);
  zql_reset_desc(s->desc.ipd);
  zql_reset_desc(s->desc.ird);
  if (fe_mode(s)) {
    zql_reset_desc(s->desc.fe_ipd);
    zql_reset_desc(s->desc.fe_apd);
    zql_reset_fe_flag(s);
  }
}

extern "C" void stmt_reset_for_prepare(dhstmt *s) {
  stmt_reset_for_prepare_low(s);
  stmt_init_prepared_flag(s);
  // A heap buffer of up to 1,024 bytes serves the next text too.
  if (s->st.sql != s->st.sql_inline && s->st.sql_cap > ZQL_STMT_SQL_KEEP_MAX) sql_to_inline(&s->st);
}

extern "C" void stmt_reset_for_close_cursor(dhstmt *s) {
  stmt_reset_for_close_prepare_cmn(s);
  zql_reset_desc_ids_for_fetch(s->desc.ipd);
  zql_reset_desc_ids_for_fetch(s->desc.ird);
  if (fe_mode(s)) zql_reset_desc_ids_for_fetch(s->desc.fe_ipd);
}

extern "C" void stmt_reset_for_rollback(dhstmt *s) {
  s->st.cursor_open = 0;
  s->st.cursor_svr = -1;
  s->st.no_more_results = 1;
}

extern "C" void stmt_init_prepared_flag(dhstmt *s) {
  s->prep.prepared[0] = s->prep.prepared[1] = 0;
  s->st.parsed_only = 0;
}

extern "C" sdint4 stmt_is_prepared(const dhstmt *s) {
  if (s->prep.prepared[0] || s->prep.prepared[1]) return 2;
  return s->st.parsed_only ? 1 : 0;
}

extern "C" void stmt_destory_bulk_op_info(stmt_bulk_op_info *b) {
  if (b->aux_stmt != nullptr) zql_free_stmt_inner(b->aux_stmt, 0);
  if (b->data != nullptr) di_free(nullptr, b->data);
  bulk_inactive(b);
}

extern "C" sdint4 zql_stmt_set_app_desc(dhstmt *s, sdint4 row, dhdesc *d) {
  dhdesc *own = row ? s->desc.ard : s->desc.apd;
  dhdesc *&cur = row ? s->desc.cur_ard : s->desc.cur_apd;
  dhdesc *other = row ? s->desc.cur_apd : s->desc.cur_ard;
  if (d == nullptr) d = own;
  if (d != own &&
      (!hhead_magic_valid(d, DSQL_HANDLE_DESC) || d->hdr.kind != DESC_EXPLICIT || d->con != s->con))
    return EC_ZQL_INVALID_ATTR_VALUE;
  if (d == cur) return 0;
  if (cur != own && cur != other) leave_explicit(cur);
  if (d != own && d != other) {
    os_mutex2_enter(&d->hdr.lock);
    d->hdr.n_stmt++;
    os_mutex2_exit(&d->hdr.lock);
  }
  cur = d;
  return 0;
}

// ---- calls ----------------------------------------------------------------------

extern "C" sdint4 zql_check_async(dhstmt *s, sdint4 fcode) {
  sdint4 pending = s->exec.async_fcode;
  if (pending == ZQL_ASYNC_NONE || pending == fcode ||
      (fcode == ZQL_ASYNC_SPECIALCOLUMNS && pending == ZQL_ASYNC_SPECIALCOLUMNS2))
    return EC_ZQL_SUCCESS;
  return zql_diag(s, EC_ZQL_INVALID_FUNC_SEQUENCE);
}

extern "C" sdint4 zql_can_exec_retry(dhstmt *s, sdint4 *counter) {
  if (!s->st.retry_allowed) return 0;
  const diag_rec *last = zql_get_diag_nth_rec(&s->diag, zql_diag_count(&s->diag));
  if (last == nullptr) return 0;
  bool retried = false;
  for (sdint4 c : kRetryCodes) retried = retried || last->code == c;
  if (!retried) return 0;
  if (*counter > ZQL_EXEC_RETRY_MAX - 1) return 0;
  zql_diag_del_last_rec(&s->diag);
  ++*counter;
  return 1;
}
