// The execute reply. See zql_resp_exec.h and docs/replies.md.
//
// The body is walked once with the message reader in the order validation
// walks it (v_execute of zql_validate.cpp), so that the parser reads the
// bytes validation checked and refuses on its own what validation refuses.
// Nothing of a result part is handed on before the whole part is known to
// lie inside the reply.
#include "zql/src/net/zql_resp_exec.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "base/os_prcs.h"
#include "knl/di_mem.h"
#include "os/os_sync.h"
#include "pub/mbs/kx_rowid.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_rscache.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_login.h"
#include "zql/src/net/zql_msgrd.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/net/zql_resp_out.h"
#include "zql/src/net/zql_resp_prep.h"
#include "zql/src/net/zql_validate.h"
#include "zql/src/zql_handles.h"

namespace {

// Function codes whose replies carry a body part of their own.
constexpr udint2 kFcQuery = 1;
constexpr udint2 kFcInsert = 2;  // 2 and 4 carry the changed row's rowid
constexpr udint2 kFcDml = 3;
constexpr udint2 kFcUpdate = 4;
constexpr udint2 kFcCommit = 16;
constexpr udint2 kFcRollback = 17;
constexpr udint2 kFcExplain = 18;
constexpr udint2 kFcSetTrx = 19;
constexpr udint2 kFcCall = 28;
constexpr udint2 kFc33 = 33;  // return code 100: no row
constexpr udint2 kFcCursorUpdate = RPL_FC_CURSOR_UPDATE;
constexpr udint2 kFcCursorDelete = RPL_FC_CURSOR_DELETE;
constexpr udint2 kFcSetSchema = 68;
constexpr udint2 kFc69 = 69;  // a count array and per-row warnings
constexpr udint2 kFcSetTimeZone = 70;
constexpr udint2 kFcDtfmtFirst = 82;  // 82 to 86: a date/time format
constexpr udint2 kFcDtfmtLast = 86;
constexpr udint2 kFcLang = 87;
constexpr udint2 kFcNumSeps = 97;

// The format kind each of function codes 82 to 86 sets.
constexpr sdint4 kDtfmtKind[] = {2, 3, 1, 0, 4};

// Protocol levels the reply's forms change at.
constexpr sdint4 kLevelRowid12 = 9;

bool syncs(udint2 fc) {
  return fc == kFcCommit || fc == kFcRollback || fc == kFcSetSchema || fc == kFcSetTimeZone ||
         (fc >= kFcDtfmtFirst && fc <= kFcLang);
}

// The exchange's shared mutex for a change of the transaction flags,
// unless this thread holds it already (as zql_conn.cpp takes it).
class trx_lock {
 public:
  explicit trx_lock(dhcon *con) : m_(con->exch.shared_mutex) {
    mine_ = m_ == nullptr ||
            __atomic_load_n(&con->exch.ex_mutex_owner, __ATOMIC_RELAXED) == os_thread_self_id();
    if (!mine_) os_shared_mutex_enter(m_);
  }
  ~trx_lock() {
    if (!mine_) os_shared_mutex_exit(m_);
  }
  trx_lock(const trx_lock &) = delete;
  trx_lock &operator=(const trx_lock &) = delete;

 private:
  os_shared_mutex *m_;
  bool mine_;
};

// ---- date formats ---------------------------------------------------------------

// Stores the text of format kind and compiles it into the connection's
// slot: 0, or -70015 (the slot then empty) for a format that cannot be held
// or that the format model refuses.
sdint4 zql_set_dtfmt_str(dhcon *con, sdint4 kind, const char *text, udint4 len, udint2 decimal) {
  if (kind < 0 || kind > 4 || len >= sizeof con->dtfmt.dt_fmt_text[0])
    return EC_ZQL_INVALID_DATE_STR;
  con_dtfmt &d = con->dtfmt;
  zql_con_dtfmt_begin(&d);
  if (len) memcpy(d.dt_fmt_text[kind], text, len);
  d.dt_fmt_text[kind][len] = '\0';
  d.dt_fmt_source = 2;
  zql_deinit_dtfmt(d.parsed[kind]);
  d.parsed[kind] = nullptr;
  const char dec = decimal ? static_cast<char>(decimal) : '.';
  sdint4 rc = len == 0 ? EC_ZQL_SUCCESS
                       : zql_parse_dtfmt_dec(d.dt_fmt_text[kind], &d.parsed[kind], 46, kind, dec);
  sdint4 p = zql_con_dtfmt_publish(&d);  // statements converting keep what they pinned
  if (rc != EC_ZQL_SUCCESS) return EC_ZQL_INVALID_DATE_STR;
  return p == EC_ZQL_SUCCESS ? 0 : p;
}

// ---- the parse ------------------------------------------------------------------

struct exec_ctx {
  sdint4 *reexec_out;  // null inside a re-execution
  zql_exec_carried *k;
  dhstmt *stmt;
  dhcon *con;
  msgbuf *buf;
  zql::msg_reader head;  // head fields by offset
  zql::msg_reader r;     // the body, from the running offset
  sdint4 rc;
  udint2 kind, fc;
  sdint4 server;
  sdint4 level;
  udbyte flags;
  bool oflag;
};

// Converts a server text into a new buffer of 4 x len + 1 bytes (every
// conversion of s2c_mode fits): null after -70017 or for a text too long to
// size (-70101).
char *convert_new(dhstmt *stmt, const zql::msg_text &t) {
  udint8 cap = (udint8)t.len * 4 + 1;
  if (cap > 0xFFFFFFFFull) {
    zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);
    return nullptr;
  }
  char *out = (char *)di_malloc(nullptr, (size_t)cap, KX_FLINE);
  if (out == nullptr) {
    zql_diag(stmt, EC_ZQL_OUT_OF_MEMORY);
    return nullptr;
  }
  zql_resp_s2c(&stmt->con->cnvt_info, 1, t.p, t.len, out, (udint4)cap, (udint4)cap - 1);
  return out;
}

// The print text into the diagnostic header: false after a record.
bool set_print(dhstmt *stmt, const zql::msg_text &t) {
  if (t.len == 0) return true;
  char *text = convert_new(stmt, t);
  if (text == nullptr) return false;
  di_free(nullptr, stmt->diag.print_info);
  stmt->diag.print_info = text;
  return true;
}

// The application row of parameter row i of the message (0-based); the
// row itself when the builder kept no map.
udint8 app_row(const dhstmt *stmt, udint8 i) {
  const batch_info &m = stmt->req.batch;
  return i < m.n_rows && m.rows ? m.rows[i] : i;
}

// The status of application row `row` in the parameter status array.
void set_param_status(dhstmt *stmt, udint8 row, udint2 status) {
  const desc_hdr *apd = stmt->desc.cur_apd ? &stmt->desc.cur_apd->hdr : nullptr;
  desc_hdr *ipd = stmt->desc.ipd ? &stmt->desc.ipd->hdr : nullptr;
  const udint8 rows = apd && apd->array_size ? apd->array_size : 1;
  if (ipd && ipd->array_status_ptr && row < rows) ipd->array_status_ptr[row] = status;
}

// The per-row block of an execute error reply: the row that stopped the
// execution first (its error is the reply's own), then the rows that failed
// before it. The server undid every row of the message: the rows named get
// status 5, the others 7, and the rows processed end at the stopping row.
void error_rows(dhstmt *stmt, zql::msg_reader &r) {
  const con_cnvt_info *cnvt = &stmt->con->cnvt_info;
  r.skip(4);  // reserved
  const udint4 n = r.u32();
  if (!r.ok() || n == 0) return;
  const batch_info &m = stmt->req.batch;
  for (udint8 i = 0; i < m.n_rows && m.rows; i++) set_param_status(stmt, m.rows[i], 7);
  diag_rec *own = zql_get_diag_nth_rec(&stmt->diag, zql_diag_count(&stmt->diag));
  for (udint4 i = 0; i < n; i++) {
    const udint4 index = r.u32();
    const sdint4 code = r.i32();
    const udint2 len = r.u16();
    const udbyte *t = r.bytes(len);
    if (!r.ok() || len == 0 || len > RPL_ROW_WARN_TEXT_MAX) return;
    const udint8 row = app_row(stmt, index);
    set_param_status(stmt, row, 5);
    if (i == 0) {
      if (own) own->row = (sdint8)row + 1;
      desc_hdr *ipd = stmt->desc.ipd ? &stmt->desc.ipd->hdr : nullptr;
      if (ipd && ipd->rows_processed_ptr) *ipd->rows_processed_ptr = (ulength)row + 1;
      continue;
    }
    char text[RPL_ROW_WARN_CONV_MAX + 1];
    zql_resp_s2c(cnvt, 0, t, len, text, sizeof text, RPL_ROW_WARN_CONV_MAX);
    zql_diag(&stmt->diag, cnvt, code, text, -1, (sdint8)row + 1);
  }
}

// The changed row's rowid into the diagnostic header.
bool read_rowid(exec_ctx &c) {
  udbyte bin[RPL_EXEC_ROWID_LEN];
  if (c.level >= kLevelRowid12) {
    const udbyte *p = c.r.bytes(RPL_EXEC_ROWID_LEN);
    if (p == nullptr) return false;
    memcpy(bin, p, sizeof bin);
  } else {
    const con_login_state &g = c.con->login;
    kxrd_bin_from_old_rowid((udint2)g.rowid_epno_bits, (sdint4)g.rowid_real_bits, g.rowid_max_hpno,
                            (udint2)g.rowid_max_epno, (sdint8)c.head.u64_at(RPL_EXEC_OLD_ROWID),
                            bin);
  }
  c.stmt->diag.rowid_hi = kx_le_get_u64(bin);
  c.stmt->diag.rowid_lo = kx_le_get_u32(bin + 8);
  return true;
}

// Copies the output block for a parameter bound as a stream: false after
// -70017.
bool keep_out_block(dhstmt *stmt, const zql::msg_text &blk) {
  udbyte *copy = nullptr;
  if (blk.len) {
    copy = (udbyte *)di_malloc(nullptr, blk.len, KX_FLINE);
    if (copy == nullptr) {
      zql_diag(stmt, EC_ZQL_OUT_OF_MEMORY);
      return false;
    }
    memcpy(copy, blk.p, blk.len);
  }
  di_free(nullptr, stmt->rpl.out_block);
  stmt->rpl.out_block = copy;
  stmt->rpl.out_block_len = blk.len;
  return true;
}

// The output block at the running offset: measured, kept for stream
// output, and carried on for delivery. 0, or -1 after a record.
sdint4 out_block(exec_ctx &c) {
  c.stmt->rpl.exec_server = c.server;
  udint8 start = c.r.pos();
  if (!zql::skip_out_block(c.r, c.stmt, c.level)) return zql_diag(c.stmt, EC_ZQL_INVALID_COMM_MSG);
  zql::msg_text blk = {c.r.data() + start, (udint4)(c.r.pos() - start)};
  if (c.stmt->exec.stream_out && !keep_out_block(c.stmt, blk)) return -1;
  c.k->out = 1;
  c.k->block = blk.p;
  c.k->block_len = blk.len;
  return 0;
}

// What follows the output values is read once they are delivered.
sdint4 rest_later(exec_ctx &c) {
  c.k->rest = 1;
  c.k->rest_off = (udint4)c.r.pos();
  return 0;
}

// The per-row warnings that end the replies of function codes 2, 3, 4
// and 69 (res: the result so far).
sdint4 row_warnings(exec_ctx &c, sdint4 res) {
  if (c.rc != EC_SVR_ROW_WARNINGS) return res;
  udint4 used = 0;
  if (zql_resp_exec_build_idu_warn_diag(c.stmt, c.r.data() + c.r.pos(), (udint4)c.r.remaining(),
                                        &used) != 0)
    return -1;
  c.r.skip(used);
  c.k->warned = 1;
  return 1;
}

// Rows of one execution, added without overflow.
sdint8 add_rows(sdint8 a, sdint8 b) {
  sdint8 s;
  if (!__builtin_add_overflow(a, b, &s)) return s;
  return b > 0 ? LLONG_MAX : LLONG_MIN;
}

// The second array and the per-row warnings of function codes 2, 3 and
// 4 (res: the result so far).
sdint4 dml_tail(exec_ctx &c, sdint4 res);

// Function codes 2, 3 and 4: the row count, the output block, the count
// array, then (after the output values are delivered) the rest. 0 or 1,
// or -1 after a record.
sdint4 dml(exec_ctx &c) {
  dhstmt *s = c.stmt;
  s->rpl.rows_acc = add_rows(s->rpl.rows_acc, s->diag.row_count);
  s->diag.row_count = s->rpl.rows_acc;
  bool counts = (c.flags & RPL_EXEC_FLAG_COUNTS) != 0;
  if (c.oflag && out_block(c) < 0) return -1;
  if (counts) {
    udint4 n = c.r.u32();
    const udbyte *p = c.r.bytes((udint8)n * 8);
    if (p == nullptr) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
    const desc_hdr *apd = s->desc.cur_apd ? &s->desc.cur_apd->hdr : nullptr;
    if (apd && apd->param_affect_rows_ptr) {
      for (udint4 i = 0; i < n; i++) {
        udint8 row = app_row(s, i);
        if (row < apd->array_size) apd->param_affect_rows_ptr[row] = kx_le_get_i64(p + 8 * i);
      }
    }
    if (c.oflag) {
      c.k->counts = p;
      c.k->n_counts = n;
    }
  }
  if (c.oflag) return rest_later(c);
  return dml_tail(c, 0);
}

sdint4 dml_tail(exec_ctx &c, sdint4 res) {
  dhstmt *s = c.stmt;
  if (c.flags & RPL_EXEC_FLAG_COUNTS2) {
    udint8 size = c.level < kLevelRowid12                ? 8
                  : (c.flags & RPL_EXEC_FLAG_COUNTS2_12) ? 12
                  : (c.flags & RPL_EXEC_FLAG_COUNTS2_8)  ? 8
                                                         : 0;
    if (size) {
      udint4 n = c.r.u32();
      c.r.skip((udint8)n * size);
    } else if (!c.r.has(4)) {
      // Without a size the offset stays at the count word.
      c.r.fail();
    }
    if (!c.r.ok()) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
  }
  return row_warnings(c, res);
}

// True when packed batch packets cover the n bytes at p exactly.
bool packets_add_up(const udbyte *p, udint4 n) {
  zql::msg_reader r(p, n);
  while (r.remaining() > 0) {
    if (!r.has(RPL_PACKET_LEN_OFF + 4)) return false;
    udint8 len = r.u32_at(r.pos() + RPL_PACKET_LEN_OFF);
    if (len < RPL_PACKET_MIN || !r.skip(len)) return false;
  }
  return r.ok();
}

// Column descriptions, the first rows and the result-set cache block
// (function codes 1 and 28 outside mode 1 of a query), from the running
// offset.
sdint4 result_rows(exec_ctx &c) {
  udint4 off = (udint4)c.r.pos();
  sdint4 rc = zql_resp_rs_rowbuf(c.server, c.stmt, c.r.data(), (udint4)c.r.size(),
                                 c.head.u32_at(RPL_EXEC_END_OFF), &off, c.k);
  if (rc == 0) c.r.seek(off);
  return rc;
}

// A query answered with raw batches: the whole body for the pack buffer.
sdint4 raw_batches(exec_ctx &c) {
  dhstmt *s = c.stmt;
  udint8 body = c.head.u32_at(MSG_HEAD_OFF_LEN);
  if (body > c.head.size() - RPL_BODY) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
  zql_exec_rs &rs = c.k->result;
  rs.server = c.server;
  rs.mode = 1;
  rs.mode_arg = c.head.u16_at(RPL_EXEC_MODE_ARG);
  rs.ncols = c.head.u16_at(RPL_EXEC_NCOLS);
  rs.total = (sdint8)c.head.u64_at(RPL_EXEC_TOTAL);
  rs.rows = c.head.u32_at(RPL_EXEC_NROWS);
  if (!zql_resp_total_fits(rs.total, 0, rs.rows)) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
  rs.data = c.head.data() + RPL_BODY;
  rs.len = (udint4)body;
  c.k->rs = 1;
  return 0;
}

// A cursor statement answered with 107: to be executed again at its
// cursor's position, which the caller does (zql_resp_exec, stmt/). The
// reply to a re-execution may not ask for another one.
sdint4 reexec(exec_ctx &c) {
  dhstmt *s = c.stmt;
  if (c.reexec_out == nullptr) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
  if (s->prep.cursor_stmt == nullptr)
    s->prep.cursor_stmt = zql_find_cursor_stmt(s, c.head.u32_at(MSG_HEAD_OFF_STMT), c.server);
  if (s->prep.cursor_stmt == nullptr) {
    zql_diag(s, EC_ZQL_INVALID_CURSOR_STATUS);
    return -1;
  }
  *c.reexec_out = 1;
  return 0;
}

// Function code 43, and 33 and 44 where they act as it.
sdint4 cursor_stmt(exec_ctx &c) {
  c.stmt->rpl.exec_server = c.server;
  if (c.oflag) return out_block(c);
  return c.rc == EC_SVR_CURSOR_MULTI_STMT ? reexec(c) : 0;
}

// The session's transaction settings (function code 19).
void set_trx(exec_ctx &c) {
  if (c.kind == RPL_EXEC_KIND_TRX_DIRTY) {
    c.r.skip(RPL_EXEC_ISO_LEN);
    if (c.r.has(1) && c.r.u8() == 1) {
      trx_lock l(c.con);
      c.con->exch.trx_dirty = 1;
    }
    return;
  }
  udint2 iso = c.r.u16();
  udbyte ro = c.r.u8();
  if (!c.r.ok()) return;
  con_svr_info *si = zql_svr_info(c.con, c.server);
  si->isolation = iso;
  si->read_only = ro;
  // The routing reads the primary's level from the route record too.
  if (c.server == 0) c.con->route.resp_svr_isolation = iso;
}

// The part chosen by the function code and the row warnings, up to the
// output values. The result of the last sub-step, or -1 after a record.
sdint4 by_fcode(exec_ctx &c) {
  dhstmt *s = c.stmt;
  dhcon *con = c.con;
  switch (c.fc) {
    case kFcQuery:
      s->rpl.exec_server = c.server;
      return c.head.u8_at(RPL_EXEC_RS_MODE) == 1 ? raw_batches(c) : result_rows(c);
    case kFcInsert:
    case kFcUpdate:
      if (!read_rowid(c)) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
      return dml(c);
    case kFcDml:
      return dml(c);
    case kFcCommit:
    case kFcRollback: {
      {
        trx_lock l(con);
        con->exch.trx_clean = 1;
        con->exch.trx_dirty = 0;
      }
      c.k->trx_end = c.fc == kFcRollback ? 2 : 1;
      return 0;
    }
    case kFcExplain: {
      zql::msg_text plan = c.r.text32();
      if (!c.r.ok()) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
      char *text = convert_new(s, plan);
      if (text == nullptr) return -1;
      di_free(nullptr, s->diag.explain);
      s->diag.explain = text;
      return 0;
    }
    case kFcSetTrx:
      if (!c.r.has(RPL_EXEC_ISO_LEN)) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
      set_trx(c);
      return 0;
    case kFcCall:
      s->st.no_more_results = 0;
      s->rpl.exec_server = c.server;
      if (c.oflag) {
        if (out_block(c) < 0) return -1;
        return c.head.u16_at(RPL_EXEC_NCOLS) ? rest_later(c) : 0;
      }
      return c.head.u16_at(RPL_EXEC_NCOLS) ? result_rows(c) : 0;
    case kFc33:
      if (c.rc == EC_SVR_EMPTY_RESULT) {
        zql_diag(s, EC_SVR_EMPTY_RESULT);
        c.k->warned = 1;
        return 1;
      }
      return c.oflag ? cursor_stmt(c) : 0;
    case kFcCursorUpdate:
      return cursor_stmt(c);
    case kFcCursorDelete:
      if (c.rc == EC_SVR_CURSOR_MULTI_STMT) return cursor_stmt(c);
      if (!read_rowid(c)) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
      s->rpl.exec_server = c.server;
      return c.oflag ? out_block(c) : 0;
    case kFcSetSchema: {
      zql::msg_text t = c.r.text32(RPL_NAME_MAX);
      if (!c.r.ok() || t.len == 0) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
      con_svr_info *si = zql_svr_info(con, c.server);
      zql_resp_s2c(&con->cnvt_info, 1, t.p, t.len, si->current_schema, sizeof si->current_schema,
                   RPL_NAME_MAX);
      return 0;
    }
    case kFc69:
      if (c.flags & RPL_EXEC_FLAG_COUNTS) {
        udint4 n = c.r.u32();
        if (!c.r.skip((udint8)n * 8)) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
      }
      return row_warnings(c, 0);
    case kFcSetTimeZone: {
      udint2 tz = c.r.u16();
      if (!c.r.ok()) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
      con->svc_conf.time_zone = (sdint2)tz;
      return 0;
    }
    case kFcLang: {
      udbyte lang = c.r.u8();
      if (!c.r.ok()) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
      con->cnvt_info.svr_lang_id = lang;
      return 0;
    }
    case kFcNumSeps: {
      udint2 seps = c.r.u16();
      if (!c.r.ok()) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
      con->dtfmt.num_decimal_sep = (udint2)(seps & 0xFF);
      con->dtfmt.num_group_sep = (udint2)(seps >> 8);
      if (con->dtfmt.num_decimal_sep == '.') return 0;
      sdint4 rc = zql_set_dtfmt(con);
      if (rc >= 0) return rc;
      zql_diag(s, rc);
      return -1;
    }
    default:
      if (c.fc >= kFcDtfmtFirst && c.fc <= kFcDtfmtLast) {
        zql::msg_text t = c.r.text8();
        if (!c.r.ok()) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
        sdint4 rc = zql_set_dtfmt_str(con, kDtfmtKind[c.fc - kFcDtfmtFirst], (const char *)t.p,
                                      t.len, con->dtfmt.num_decimal_sep);
        if (rc >= 0) return rc;
        zql_diag(s, rc);
        return -1;
      }
      return 0;
  }
}

// The context of a reply whose head is known to be there.
void init_ctx(exec_ctx &c, dhstmt *stmt, msgbuf *buf, sdint4 *reexec_out, zql_exec_carried *k) {
  c.reexec_out = reexec_out;
  c.k = k;
  c.stmt = stmt;
  c.con = stmt->con;
  c.buf = buf;
  c.head = zql::msg_reader::of_reply(buf);
  c.kind = c.head.u16_at(RPL_EXEC_KIND);
  c.fc = zql_resp_fcode(c.kind);
  c.rc = c.head.i32_at(MSG_HEAD_OFF_RET);
  c.server = buf->server > 0 ? 1 : 0;
  c.level = c.con->route.resp_level;
  c.flags = c.head.u8_at(RPL_EXEC_FLAGS);
  c.oflag = c.head.u16_at(RPL_EXEC_OUT_FLAG) != 0;
}

}  // namespace

extern "C" sdint4 zql_resp_total_fits(sdint8 total, udint8 first, udint8 rows) {
  if (total < 0) return 0;
  return total == INT64_MAX || first + rows <= (udint8)total ? 1 : 0;
}

extern "C" sdint4 zql_resp_rs_rowbuf(sdint4 server, dhstmt *s, const udbyte *reply,
                                     udint4 reply_len, udint4 end_off, udint4 *offset_inout,
                                     zql_exec_carried *carried) {
  dhcon *con = s->con;
  zql::msg_reader head(reply, reply_len);
  zql::msg_reader r(reply, reply_len, *offset_inout);
  if (!head.has(MSG_HEAD_SIZE) || !r.ok()) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
  zql_exec_rs rs = {};
  rs.server = server;
  rs.mode = head.u8_at(RPL_EXEC_RS_MODE);
  rs.mode_arg = head.u16_at(RPL_EXEC_MODE_ARG);
  rs.ncols = head.u16_at(RPL_EXEC_NCOLS);
  rs.total = (sdint8)head.u64_at(RPL_EXEC_TOTAL);
  rs.rows = head.u32_at(RPL_EXEC_NROWS);
  if (!zql_resp_total_fits(rs.total, 0, rs.rows)) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
  if (rs.ncols) {
    udint4 used = 0;
    if (zql_fill_ird_info(s, r.data() + r.pos(), (udint4)r.remaining(), rs.ncols, &used) != 0)
      return -1;
    r.skip(used);
  }
  if (rs.rows) {
    udint8 end = end_off ? end_off : r.size();
    if (end < r.pos() || end > r.size()) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
    rs.len = (udint4)(end - r.pos());
    rs.data = r.bytes(rs.len);
    if (rs.mode != 0 && !packets_add_up(rs.data, rs.len))
      return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
  }
  zql_exec_rs_cache blk = {};
  bool cache = end_off && con->svc_conf.enable_rs_cache && !con->attr.fe_mode;
  if (cache) {
    blk.n_tables = r.u16();
    blk.tables = r.bytes((udint8)blk.n_tables * RPL_RS_CACHE_TABLE);
  }
  if (!r.ok()) return zql_diag(s, EC_ZQL_INVALID_COMM_MSG);
  carried->rs = 1;
  carried->result = rs;
  // A node holds at most CR_MAX_TABLES tables: a result of more is not cached.
  if (cache && blk.n_tables <= CR_MAX_TABLES) {
    blk.server = server;
    blk.mode = rs.mode;
    blk.rowid_col = rs.mode == 2 ? (sdint4)rs.mode_arg : -1;
    blk.data = rs.data;
    blk.len = rs.len;
    blk.rows = rs.rows;
    carried->cache = 1;
    carried->cache_blk = blk;
  }
  *offset_inout = (udint4)r.pos();
  return 0;
}

extern "C" void zql_stmt_rpl_free(dhstmt *stmt) {
  di_free(nullptr, stmt->rpl.out_block);
  stmt->rpl.out_block = nullptr;
  stmt->rpl.out_block_len = 0;
  di_free(nullptr, stmt->rpl.vparams);
  stmt->rpl.vparams = nullptr;
  stmt->rpl.vparams_cap = 0;
}

extern "C" sdint4 zql_resp_exec_build_idu_warn_diag(dhstmt *stmt, const udbyte *data, udint4 avail,
                                                    udint4 *consumed_out) {
  const con_cnvt_info *cnvt = &stmt->con->cnvt_info;
  zql::msg_reader r(data, avail);
  r.skip(4);  // reserved
  udint4 n = r.u32();
  for (udint4 i = 0; i < n && r.ok(); i++) {
    udint4 index = r.u32();
    sdint4 code = r.i32();
    udint2 len = r.u16();
    if (!r.ok()) break;
    if (len == 0 || len > RPL_ROW_WARN_TEXT_MAX) {
      r.fail();
      break;
    }
    const udbyte *t = r.bytes(len);
    if (t == nullptr) break;
    char text[RPL_ROW_WARN_CONV_MAX + 1];
    zql_resp_s2c(cnvt, 0, t, len, text, sizeof text, RPL_ROW_WARN_CONV_MAX);
    zql_diag(&stmt->diag, cnvt, code, text, -1, (sdint8)app_row(stmt, index) + 1);
    // A row the server skipped because it failed.
    if (code < 0) set_param_status(stmt, app_row(stmt, index), 5);
  }
  if (!r.ok()) {
    // Warnings of a block that does not hold together name no rows.
    zql_diag_clear(&stmt->diag);
    zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);
    return -1;
  }
  if (consumed_out) *consumed_out = (udint4)r.pos();
  return 0;
}

extern "C" sdint4 zql_resp_exec_low(dhstmt *stmt, msgbuf *buf, sdint4 *trx_state_out,
                                    sdint4 *sync_out) {
  zql_exec_carried k;
  sdint4 res = zql_resp_exec_parse(stmt, buf, trx_state_out, sync_out, nullptr, &k);
  return zql_resp_exec_end(stmt, &k, res);
}

extern "C" sdint4 zql_resp_exec_end(dhstmt *stmt, const zql_exec_carried *carried, sdint4 res) {
  if (res < 0) return res;
  // Kept apart from the diagnostic header, which every call clears.
  stmt->st.rows_affected = stmt->diag.row_count;
  return carried->warned ? 1 : res;
}

extern "C" sdint4 zql_resp_exec_rest(dhstmt *stmt, msgbuf *buf, zql_exec_carried *carried,
                                     sdint4 res) {
  carried->rest = 0;
  exec_ctx c;
  init_ctx(c, stmt, buf, nullptr, carried);
  c.r = zql::msg_reader::of_reply(buf, carried->rest_off);
  if (c.fc != kFcCall) return dml_tail(c, res);
  sdint4 rr = result_rows(c);
  return rr != 0 ? rr : res;
}

extern "C" sdint4 zql_resp_exec_parse(dhstmt *stmt, msgbuf *buf, sdint4 *trx_state_out,
                                      sdint4 *sync_out, sdint4 *reexec_out,
                                      zql_exec_carried *carried) {
  memset(carried, 0, sizeof *carried);
  if (trx_state_out) *trx_state_out = -1;
  if (sync_out) *sync_out = 0;
  if (reexec_out) *reexec_out = 0;
  dhcon *con = stmt->con;
  const con_cnvt_info *cnvt = &con->cnvt_info;
  stmt->exec.executed = 1;
  if (buf == nullptr || buf->reply == nullptr || buf->reply_len < MSG_HEAD_SIZE)
    return zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);

  exec_ctx c;
  init_ctx(c, stmt, buf, reexec_out, carried);
  stmt->diag.dyn_fcode = c.fc;
  if (sync_out) *sync_out = con->addr.rw_sep_on && syncs(c.fc) ? 1 : 0;
  if (trx_state_out) *trx_state_out = c.head.i32_at(RPL_EXEC_TRX_STATE);

  c.r = zql::msg_reader::of_reply(buf, RPL_BODY);
  udint4 print_len = c.head.u32_at(RPL_EXEC_PRINT_LEN);
  if (c.rc < 0) {
    // The error, then the print text behind the error block.
    zql_resp_record_err(&stmt->diag, buf, cnvt);
    zql::read_err_block(c.r, false, nullptr);
    zql::msg_text t = {c.r.bytes(print_len), print_len};
    if (!c.r.ok()) return zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);
    set_print(stmt, t);
    if (c.r.remaining() >= RPL_ROW_WARN_HEAD) error_rows(stmt, c.r);
    return -1;
  }
  zql::msg_text print = {c.r.bytes(print_len), print_len};
  if (!c.r.ok()) return zql_diag(stmt, EC_ZQL_INVALID_COMM_MSG);
  if (!set_print(stmt, print)) return -1;

  if (c.rc != EC_SVR_ROW_WARNINGS) carried->warned = zql_resp_record_warn(&stmt->diag, c.rc, cnvt);
  stmt->st.rs_capable = c.head.u8_at(RPL_EXEC_UPDATABLE) ? 1 : 0;
  stmt->diag.row_count = (sdint8)c.head.u64_at(RPL_EXEC_TOTAL);
  stmt->diag.exec_id = c.head.i32_at(RPL_EXEC_ID);
  stmt->st.no_more_results = 1;
  return by_fcode(c);
}
