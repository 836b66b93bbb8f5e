// Replies of every command through validation and the frame parsers (the
// execute reply's included), with validation on and off: no crash, no read
// outside the reply, and a reply that validation accepts parses without a
// -70101 from a parser (but for the values only the parsers judge). Fetch replies reach the
// row-form and batch-form parsers on an open result of the statement, more-result replies their
// parser (the previous result released, the next opened), table-stamp
// replies theirs, and LOB length, read, write, truncate and bfile replies
// the LOB layer's, into a locator and a bfile.
//
// Input: command index, setting bits, protocol level (the level modulo 24;
// bits 5 and 6 add columns to a fetched result), request byte (modulo 3 the
// result mode; bit 5: column encryption on), then the reply. Unless bit
// 0x80 of the settings is set the header's body length is made to match,
// so the mutations reach the validators.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "os/os_mem.h"
#include "pub/mout.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_rscache.h"
#include "zql/src/lob/zql_lob.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/net/zql_resp_exec.h"
#include "zql/src/net/zql_resp_fetch.h"
#include "zql/src/net/zql_resp_fldr.h"
#include "zql/src/net/zql_resp_out.h"
#include "zql/src/net/zql_resp_prep.h"
#include "zql/src/net/zql_validate.h"
#include "zql/src/obj/zql_type.h"
#include "zql/src/rs/zql_rowbuf.h"
#include "zql/src/stmt/zql_bind.h"
#include "zql/src/stmt/zql_stmt.h"
#include "zql/src/types/zql_types_int.h"
#include "zql/src/zql_handles.h"

namespace {

const udint2 kCommands[] = {1,  3,  5,  6,  7,  8,  9,   10,  13,  14,  15,  17, 21,
                            23, 24, 25, 26, 29, 30, 31,  32,  44,  45,  53,  57, 60,
                            62, 63, 65, 71, 80, 91, 111, 120, 122, 133, 200, 462};

// Set when the row layer refused the rows of an accepted reply.
bool g_rows_refused = false;

// Object type descriptions inside a reply are the object layer's to
// refuse, as rows are the row layer's: the validator does not read them.
sdint4 watched_unpack(const udbyte *data, udint4 len, udint4 *offset_io, dtype *type_out) {
  sdint4 rc = zql_type_unpack(data, len, offset_io, type_out);
  if (rc != EC_ZQL_SUCCESS) g_rows_refused = true;
  return rc;
}

struct World {
  dhcon *con;
  dhstmt *stmt;
  msgbuf *buf;
  dhloblctr *loc;
  dhbfile *bfile;
  std::vector<udbyte> piece = std::vector<udbyte>(1u << 20);
  World() {
    con = (dhcon *)calloc(1, sizeof(dhcon));
    stmt = (dhstmt *)calloc(1, sizeof(dhstmt));
    buf = (msgbuf *)calloc(1, sizeof(msgbuf));
    zql_init_diag(&con->diag, 2, con);
    os_mutex2_create(&con->pool_mutex);  // the prepare parser walks the statements
    zql_init_diag(&stmt->diag, 3, stmt);
    stmt->con = con;
    zql_stmt_desc_init(stmt);
    msgbuf_init(buf, MSGBUF_KIND_EMBEDDED);
    buf->stmt = stmt;
    loc = (dhloblctr *)calloc(1, sizeof(dhloblctr));
    loc->con = con;
    zql_init_diag(&loc->diag, DSQL_HANDLE_LOB_LOCATOR, loc);
    zql_init_lob(loc);
    bfile = (dhbfile *)calloc(1, sizeof(dhbfile));
    bfile->con = con;
    zql_init_diag(&bfile->diag, DSQL_HANDLE_BFILE, bfile);
    params();
  }
  // Three parameters as the prepare and the bindings leave them: 1 returns
  // a value (not bound: skipped), 2 returns a BLOB bound as a stream, 3 is
  // input only.
  void params() {
    zql_set_desc_count(stmt->desc.ipd, 3);
    zql_set_desc_count(stmt->desc.cur_apd, 3);
    const sdint2 bt[] = {RAZA_PARAM_OUTPUT, RAZA_PARAM_OUTPUT_STREAM, RAZA_PARAM_INPUT};
    for (udint4 i = 1; i <= 3; i++) {
      ipd_rec *p = zql_desc_ipd_rec(stmt->desc.ipd, i);
      p->described = 1;
      p->bind_param_type = bt[i - 1];
      p->col.param_mode = zql_param_kind_of_bind_type(bt[i - 1]);
      p->col.type.type = i == 2 ? DT_BLOB : DT_INT;
    }
    zql_desc_ad_rec(stmt->desc.cur_apd, 2)->bound = 1;
  }
};

// The result set an execute reply carried, opened. The row layer refuses
// rows that run past their block, which validation does not look into.
void open_rows(dhstmt *s, const zql_exec_rs *rs) {
  if (zql_resp_init_cursor(s, rs) != 0) return;
  sdint4 rc = zql_rs_store_rows(s, rs);
  const diag_rec *last = zql_get_diag_nth_rec(&s->diag, s->diag.n_rec);
  if (rc != 0 && last != nullptr && last->code == EC_ZQL_INVALID_COMM_MSG) g_rows_refused = true;
}

bool answered_by_execute(udint2 cmd, const msgbuf *buf) {
  switch (cmd) {
    case CMD_PREPARE:
      return buf->first_chunk.data[RQL_PREPARE_WITH_EXEC] != 0;
    case CMD_EXECUTE:
    case CMD_EXECUTE2:
    case CMD_EXEC_RETURN_AUTO_VALUE:
    case CMD_EXEC_DIR:
      return true;
    default:
      return false;
  }
}

bool has_invalid(const diag_area &a);

// Fields whose values, not their bounds, the parsers judge (validation lets
// them through and the connection stays): a result's total that cannot
// hold the rows carried, and a date-time scale word with an undefined bit.
// The scan for scale words looks at every offset, so it may excuse a reply
// whose bytes only look like such a description.
bool values_refused(udint2 cmd, const msgbuf *buf) {
  const udbyte *p = buf->reply;
  const udint4 n = buf->reply_len;
  const sdint4 ret = kx_le_get_i32(p + MSG_HEAD_OFF_RET);
  if (cmd == CMD_FETCH) {
    // The row form is asked from row 0 here, the batch forms from the
    // request's row.
    const sdint8 total = (sdint8)kx_le_get_u64(p + RPL_FETCH_TOTAL);
    const udint4 rows = kx_le_get_u32(p + RPL_FETCH_ROWS);
    const udint8 asked = kx_le_get_u64(buf->first_chunk.data + RQL_FETCH_FIRST_ROW);
    if (ret == RPL_FETCH_RC_END) return total < 0;
    return !zql_resp_total_fits(total, 0, rows) ||
           (asked < (udint8)INT64_MAX && !zql_resp_total_fits(total, asked, rows));
  }
  const bool exec = answered_by_execute(cmd, buf) || cmd == CMD_MORE_RESULT;
  if (!exec && cmd != CMD_PREPARE) return false;
  if (exec && ret >= 0 &&
      !zql_resp_total_fits((sdint8)kx_le_get_u64(p + RPL_EXEC_TOTAL), 0,
                           kx_le_get_u32(p + RPL_EXEC_NROWS)))
    return true;
  for (udint4 o = MSG_HEAD_SIZE; o + 12 <= n; o++) {
    const sdint4 type = kx_le_get_i32(p + o), scale = kx_le_get_i32(p + o + 8);
    const bool dt = (type >= DT_DATE && type <= DT_DATETIME) || type == DT_TIME_TZ ||
                    type == DT_DATETIME_TZ || type == DT_DATETIME2 || type == DT_DATETIME2_TZ;
    if (dt && scale != -1 && ((udint4)scale & ~RPL_DESC_DT_SCALE_BITS) != 0) return true;
  }
  return false;
}

// A fetch reply's result: ncols columns at the reply's level in the
// statement's result mode, its first block already gone.
void open_result(World &w, udint2 ncols) {
  zql_exec_rs rs = {};
  rs.mode = w.stmt->exec.result_mode;
  rs.ncols = ncols;
  rs.total = INT64_MAX;
  rs.mode_arg = 0xFFFF;
  zql_resp_init_cursor(w.stmt, &rs);
}

// The fetch parser of the statement's result mode. True when the row layer
// refused the rows (rows inside the data are not validation's to check).
bool fetch(World &w, udint2 ncols) {
  open_result(w, ncols);
  sdint4 r;
  if (w.stmt->exec.result_mode == 0) {
    sdint8 rows = 0;
    r = zql_resp_fetch(w.stmt, 0, w.buf, &rows);
  } else {
    r = zql_resp_fetch_bdta(w.stmt, w.buf);
  }
  zql_destroy_cursor(&w.stmt->st.cursor);
  sdint4 ret = kx_le_get_i32(w.buf->reply + MSG_HEAD_OFF_RET);
  return r == -1 && w.stmt->exec.result_mode != 1 && ret >= 0;
}

// The table stamps into a result-set cache node's array: true when the
// parser found the reply unreadable although its count fits the array.
bool table_stamps(World &w) {
  sdint8 stamps[CR_MAX_TABLES];
  udint2 n = 0;
  sdint4 r = zql_resp_table_ts(w.buf, &n, stamps, CR_MAX_TABLES);
  if (r == EC_ZQL_SUCCESS && n > CR_MAX_TABLES) abort();
  return r == EC_ZQL_INVALID_COMM_MSG &&
         kx_le_get_u16(w.buf->reply + RPL_TAB_TS_COUNT) <= CR_MAX_TABLES;
}

// The fast-loader, XA, link, subscription and RIO parsers into buffers
// smaller than most bodies: every copy must stay inside its destination.
void fldr_families(World &w, udint2 cmd) {
  udbyte out[512];
  udint4 len = 0;
  char text[RESP_ERR_BUF_SIZE];
  diag_area *d = &w.con->diag;
  const con_cnvt_info *c = &w.con->cnvt_info;
  switch (cmd) {
    case 53: {
      udint2 a, b, e;
      udbyte x, y;
      zql_resp_fldr_get_tab_info(d, w.buf, &a, &b, &e, out, sizeof out, &len, c, &x, &y);
      break;
    }
    case 122: {
      sdint4 v = 0;
      zql_resp_fldr_get_index_info(d, w.buf, &v, out, sizeof out, &len, c);
      zql_resp_fldr_clear(d, w.buf, &v, out, sizeof out, &len, c);
      break;
    }
    case 120:
      zql_resp_fldr_get_col_info(d, w.buf, out, sizeof out, &len, c);
      zql_resp_fldr_col_fun_info(w.buf, out, sizeof out, &len, c, text);
      zql_resp_fldr_get_tab_mpp_info(d, w.buf, out, sizeof out, &len, c);
      break;
    case 111:
      zql_resp_fldr_set2(d, w.buf, c);
      break;
    case 23: {
      udint4 accept = 0;
      char sch[129], tab[129];
      udint2 n = 0, ids[64];
      zql_resp_check_tab_fast_ins(w.buf, &accept, sch, tab, sizeof sch, &n, ids, 64);
      break;
    }
    case 62:
    case 63: {
      udbyte head[29];
      zql_resp_fldr_lob_put(d, w.buf, c, head, &len);
      break;
    }
    case 60: {
      sdint4 result = 0;
      udint4 n = 0;
      udbyte *xids = nullptr;
      zql_resp_xa(w.buf, c, text, &result, 5, &n, &xids);
      os_free(xids);
      zql_resp_xa(w.buf, c, text, &result, 1, &n, &xids);
      break;
    }
    case 462:
      zql_resp_link_get_tv(w.buf, out, sizeof out, &len, c, text);
      zql_resp_interval(w.buf, out, sizeof out, &len, c, text);
      break;
    case 133: {
      zql_subscribe_head h;
      zql_resp_get_subscribe_log(d, w.buf, c, out, sizeof out, &len, &h);
      break;
    }
    case 65:
      zql_resp_rio(w.con, w.buf, c, out, sizeof out, &len);
      break;
    default:
      break;
  }
}

// Runs the frame parsers; true when one of them met a reply it could not
// read (-70101).
bool parse_all(World &w, udint2 cmd, udint2 ncols) {
  char text[RESP_ERR_BUF_SIZE];
  zql_resp_get_err_msg(w.buf->reply, w.buf->reply_len, &w.con->cnvt_info, text, sizeof text);
  zql_resp_nsimple(&w.stmt->diag, w.buf, &w.con->cnvt_info);
  if (cmd == 3) {
    zql_resp_alloc_stmt(w.stmt, w.buf, text, sizeof text);
    zql_resp_alloc_stmt_for_rwseparate(w.stmt, w.buf);
  }
  if (cmd == 8) zql_resp_commit(w.con, w.buf);
  if (cmd == 9) zql_resp_rollback(w.con, w.buf);
  if (cmd == 21) zql_resp_get_explain(w.stmt, w.buf);
  if (cmd == 5 && w.buf->first_chunk.data[21] == 0) zql_resp_prepare(w.stmt, w.buf);
  if (answered_by_execute(cmd, w.buf)) {
    // The parse only: a re-execution or a replay it asks for would send requests.
    sdint4 trx = -1, sync = 0, reexec = 0;
    zql_exec_carried k;
    sdint4 res = zql_resp_exec_parse(w.stmt, w.buf, &trx, &sync, &reexec, &k);
    if (res >= 0 && k.out) {
      res = zql_deliver_out_params(w.stmt, k.block, k.block_len, k.counts, k.n_counts);
      if (res >= 0 && res <= 1 && k.rest) res = zql_resp_exec_rest(w.stmt, w.buf, &k, res);
    }
    if (res >= 0 && k.rs) open_rows(w.stmt, &k.result);
    zql_stmt_rpl_free(w.stmt);
    zql_destroy_cursor(&w.stmt->st.cursor);
  }
  bool ts_invalid = false;
  if (cmd == CMD_FETCH && fetch(w, ncols)) g_rows_refused = true;
  if (cmd == CMD_MORE_RESULT) {
    w.stmt->diag.dyn_fcode = 0;
    // The cursor is open before its rows are stored: a refusal after that
    // is the row layer's.
    const sdint4 rc = zql_resp_more_result(w.stmt, w.buf);
    const diag_rec *last = zql_get_diag_nth_rec(&w.stmt->diag, w.stmt->diag.n_rec);
    if (rc != 0 && w.stmt->st.cursor_open && last != nullptr &&
        last->code == EC_ZQL_INVALID_COMM_MSG)
      g_rows_refused = true;
    zql_destroy_cursor(&w.stmt->st.cursor);
  }
  if (cmd == CMD_TAB_TIMESTAMPS) ts_invalid = table_stamps(w);
  // LOB replies; writes and truncations are answered by the primary only.
  udint4 n = 0;
  udint8 len = 0;
  udbyte last = 0;
  sdint4 extra = 0;
  if (cmd == CMD_GET_LOB_LEN) zql_resp_get_lob_len(w.loc, w.buf);
  if (cmd == CMD_SET_LOB_DATA && w.buf->server == 0) zql_resp_lob_write(w.loc, w.buf, &n);
  if (cmd == CMD_LOB_TRUNCATE) zql_resp_lob_trunc(w.loc, w.buf, &len);
  if (cmd == CMD_GET_LOB_DATA && w.buf->first_chunk.data[RQL_LOB_READ_BFILE] == 1)
    zql_resp_read_bfile(w.bfile, w.buf, w.piece.data(), (udint4)w.piece.size(), &n, &last);
  else if (cmd == CMD_GET_LOB_DATA)
    zql_resp_read_lob(w.loc, w.buf, &extra);
  bool invalid = ts_invalid || has_invalid(w.stmt->diag) || has_invalid(w.con->diag) ||
                 has_invalid(w.loc->diag) || has_invalid(w.bfile->diag);
  // These parsers bound what they read themselves; their refusals are not
  // the validation's business.
  fldr_families(w, cmd);
  zql_diag_clear(&w.stmt->diag);
  zql_diag_clear(&w.con->diag);
  zql_diag_clear(&w.loc->diag);
  zql_diag_clear(&w.bfile->diag);
  return invalid;
}

bool has_invalid(const diag_area &a) {
  for (sdint4 i = 1; i <= a.n_rec; i++)
    if (zql_get_diag_nth_rec(&a, i)->code == EC_ZQL_INVALID_COMM_MSG) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static World w;
  if (size < 4 + MSG_HEAD_SIZE || size > (1u << 20)) return 0;
  // Each input starts from a statement with no descriptions and no result:
  // what an earlier reply left would make validation and parsers disagree
  // about state no single reply carries.
  stmt_reset_for_prepare_low(w.stmt);
  zql_stmt_rpl_free(w.stmt);
  udint2 cmd = kCommands[data[0] % (sizeof kCommands / sizeof kCommands[0])];
  udbyte set = data[1];
  static const sdint4 modes[] = {0, 1, 2, 4};
  w.con->svc_conf.msg_validate = 1;
  w.con->route.resp_level = data[2] % 24;
  w.con->login.protocol_level = w.con->route.resp_level;  // of the rows a fetch holds
  w.con->route.resp_lob64[0] = set & 1;
  w.con->route.resp_lob64[1] = (set >> 1) & 1;
  w.con->cnvt_info = {
      (set & 4) ? PG_GBK : PG_UTF8, (set >> 3) % 3, 1, (set & 4) ? PG_UTF8 : PG_GBK, 0,
      modes[(set >> 2) & 3]};
  w.con->svc_conf.enable_rs_cache = (set >> 4) & 1;
  w.con->addr.rw_sep_on = (set >> 5) & 1;
  w.con->addr.rw_percent = data[2] % 101;
  w.stmt->exec.ext_desc = (set >> 6) & 1;
  w.stmt->exec.result_mode = data[3] % 3;
  w.stmt->desc.cur_apd->hdr.array_size = 1 + (data[3] >> 6);
  w.con->attr.fe_mode = (data[3] >> 5) & 1;
  w.buf->server = (set >> 5) & 1;
  // Request head: the command, the bytes a validator reads, the XA operation.
  udbyte *req = w.buf->first_chunk.data;
  req[4] = (udbyte)cmd;
  req[5] = (udbyte)(cmd >> 8);
  req[20] = data[3] & 1;
  req[21] = (data[3] >> 1) & 1;
  udint4 op = (data[3] >> 2) & 7;
  memcpy(req + MSG_HEAD_SIZE, &op, 4);
  w.buf->first_chunk.used = MSG_HEAD_SIZE + 4;

  std::vector<udbyte> reply(data + 4, data + size);
  if (!(set & 0x80)) {
    udint4 body = (udint4)(reply.size() - MSG_HEAD_SIZE);
    memcpy(reply.data() + MSG_HEAD_OFF_LEN, &body, 4);
  }
  w.buf->reply = reply.data();
  w.buf->reply_len = (udint4)reply.size();
  w.buf->reply_lent = 1;  // the vector owns the bytes: no parser takes them

  sdint4 rc = zql_msg_validate(cmd, w.buf, w.con);
  if (rc != EC_ZQL_SUCCESS && rc != EC_ZQL_INVALID_COMM_MSG) abort();
  // Accepted or not, the parsers keep their own checks; an accepted reply
  // never trips them.
  // (A server may send -70101 as its own return code.)
  sdint4 ret = kx_le_get_i32(reply.data() + MSG_HEAD_OFF_RET);
  bool own = ret == EC_ZQL_INVALID_COMM_MSG;
  // Validation bounds row warnings by the reply only; their text lengths
  // (1 to 512) are the execute parser's to refuse.
  bool warn_texts = ret == EC_SVR_ROW_WARNINGS && answered_by_execute(cmd, w.buf);
  // Likewise the rows inside the row data are the row layer's to refuse.
  g_rows_refused = false;
  zql_resp_prep_set_type_unpack(watched_unpack);
  bool values = values_refused(cmd, w.buf);
  bool invalid = parse_all(w, cmd, (udint2)(1 + ((data[2] >> 5) & 3)));
  if (invalid && rc == EC_ZQL_SUCCESS && !own && !warn_texts && !g_rows_refused && !values) abort();
  w.buf->reply = nullptr;
  w.buf->reply_len = 0;
  w.buf->reply_lent = 0;
  return 0;
}
