// Prepare and execute requests. See zql_exec_req.h and docs/requests.md.
#include "zql/src/stmt/zql_exec_req.h"

#include <cstring>

#include "comm/comm_port.h"
#include "os/os_mem.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/stmt/zql_stmt.h"

namespace {

udbyte autocommit_on(const dhstmt *s) { return s->con->attr.autocommit ? 1 : 0; }
// Cursor type 0 is the one reported as forward only; every other type gives 0.
udbyte forward_only(const dhstmt *s) { return s->attr.cursor_type == 0 ? 1 : 0; }
// A charset set on the statement wins; 0 means none, and the connection's local code is used.
sdint4 sql_code_page(const dhstmt *s) {
  return s->req.sql_charset ? s->req.sql_charset : s->con->cnvt_info.local_code;
}
udint8 cursor_pos(dhstmt *s) {
  dhstmt *c = s->prep.cursor_stmt;
  return c ? static_cast<udint8>(zql_param_cursor_pos(c)) : 0;
}

// The start-up stamp of the port of the server the connection talks to.
udint8 startup_stamp(const dhcon *con) {
  // Two server slots exist, so any non-zero cur_server selects slot 1. The stamp is 0 when the
  // slot has no port or its port has stamping off.
  const comm_port *p = con->svr_info[con->addr.cur_server != 0 ? 1 : 0].port;
  return p && p->stamp_on ? p->startup_stamp : 0;
}

// Bytes the message would have with the complete rows still in the row
// buffer.
bool nearly_max(const dhstmt *s, const msgbuf *buf) {
  // The sum is taken in 64 bits. The comparison is strict: a message of exactly 526385151 bytes is
  // not split yet, one byte more is.
  return static_cast<udint8>(buf->used) + s->req.rowbuf.row_off > ZQL_MSG_NEARLY_MAX;
}

// Reserves the row list for every row of the arrays.
sdint4 reserve_rows(batch_info *b, udint8 rows) {
  // The count drops to 0 even when the old list is large enough, so a new message never inherits
  // row numbers. On a failed allocation the old list and its capacity stay valid.
  b->n_rows = 0;
  if (b->cap >= rows) return 0;
  auto *p = static_cast<udint8 *>(os_malloc(rows * sizeof(udint8)));
  if (p == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  os_free(b->rows);
  b->rows = p;
  b->cap = rows;
  return 0;
}

// Room for n more rows in the row list.
sdint4 reserve_more(batch_info *b, udint8 n) {
  // Grows to exactly what is asked, keeping the rows already listed: with 10 listed and n = 64 the
  // new capacity is 74.
  const udint8 cap = b->n_rows + n;
  auto *p = static_cast<udint8 *>(os_malloc(cap * sizeof(udint8)));
  if (p == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  if (b->n_rows) memcpy(p, b->rows, b->n_rows * sizeof(udint8));
  os_free(b->rows);
  b->rows = p;
  b->cap = cap;
  return 0;
}

enum class head_kind { plain, prepare_exec };

// A fresh message: header (and for 91 the SQL text) and the descriptions.
sdint4 start_message(dhstmt *s, msgbuf *buf, head_kind kind) {
  const udint8 rows = s->desc.cur_apd->hdr.array_size;
  zql_reset_cnvt_buf_used_bytes(&s->req.rowbuf);
  s->req.rowbuf.used = s->req.rowbuf.row_off = 0;
  s->req.lob_sent = 0;
  s->st.exec_head_sent = 0;  // LOB data of this execution announces its parameters again
  // An array size of 0 still means one row, as in row_loop, so at least one entry is reserved.
  sdint4 r = reserve_rows(&s->req.batch, rows ? rows : 1);
  if (r != 0) {
    zql_diag(s, r);
    return -1;
  }
  zql_set_req_exec_head(buf, s);
  if (kind == head_kind::prepare_exec) {
    // Command 91 shares the execute head, so only the command number is replaced. This must follow
    // zql_set_req_exec_head, which begins the message and writes its own command.
    msgbuf_set_ncmd(buf, CMD_EXEC_DIR);
    // Provisional: set_rows overwrites it with the number of rows that really went in.
    msgbuf_set_field_8bytes(buf, RQL_EXEC_ROWS, rows);
    r = zql_req_write_text(buf, &s->con->cnvt_info, sql_code_page(s), s->req.sql ? s->req.sql : "",
                           s->req.sql ? s->req.sql_len : 0);
    if (r != 0) {
      zql_diag(s, r);
      return -1;
    }
  }
  // Only a negative result is a failure here; any other value lets the message go on.
  r = zql_fill_param_info_if_necessary(buf, s);
  if (r < 0) {
    zql_diag(s, r);
    return -1;
  }
  return 0;
}

// Run on nearly every way out of the row loop, so that the header's row count agrees with the row
// list even when the call stops early or suspends.
void set_rows(dhstmt *s, msgbuf *buf) {
  msgbuf_set_field_8bytes(buf, RQL_EXEC_ROWS, s->req.batch.n_rows);
}

sdint4 row_loop(dhstmt *s, msgbuf *buf, udint8 row, udint4 first, udint4 rec, udint4 fe_rec,
                udint8 row_offset);

// The row loop.
sdint4 exec_rows(dhstmt *s, msgbuf *buf, udint8 row_offset, head_kind kind) {
  const udint4 params = zql_get_all_param_count(s);
  udint8 row = 0;
  udint4 first = 1, rec = 0, fe_rec = 0;
  stmt_dyn_info &dyn = s->req.dyn;
  if (dyn.active) {
    // The put-data layer wrote the entry of the parameter that waited.
    dyn.active = 0;
    row = dyn.row;
    first = dyn.param_no + 1;
    rec = dyn.rec_index;
    fe_rec = dyn.fe_rec_index;
  } else if (start_message(s, buf, kind) != 0) {
    return -1;
  }
  // Without parameters no row is listed, so the header carries a row count of 0.
  if (params == 0) {
    set_rows(s, buf);
    return 0;
  }
  // The parameters are resolved once for every row of this call.
  sdint4 r = zql_param_plan_begin(s);
  if (r != 0) {
    zql_diag(s, r);
    set_rows(s, buf);
    return -1;
  }
  r = row_loop(s, buf, row, first, rec, fe_rec, row_offset);
  // row_loop has many exits; this one call ends the plan after each of them. A plan that failed to
  // begin is not ended.
  zql_param_plan_end(s);
  return r;
}

// Takes the rows in order, in runs of plain copies where possible and singly otherwise. Each row
// that went in is noted in the batch list, and a message that must leave early is sent from inside
// the loop. row and first say where to start; first counts from 1.
sdint4 row_loop(dhstmt *s, msgbuf *buf, udint8 row, udint4 first, udint4 rec, udint4 fe_rec,
                udint8 row_offset) {
  desc_hdr &apd = s->desc.cur_apd->hdr;
  desc_hdr &ipd = s->desc.ipd->hdr;
  const udint8 rows = apd.array_size ? apd.array_size : 1;
  batch_info &batch = s->req.batch;
  sdint4 last = 0;
  udint8 failed = 0;
  bool some_failed = false;
  // The largest row of copies, for the runs below.
  const udint8 row_max = zql_param_plan_row_max(s);
  // No run is tried before this row: the last one ended at its first row.
  udint8 runs_from = row;
  // Only the call's first row can start in mid-row; the step resets first and both record indexes
  // for each later one.
  for (; row < rows; row++, first = 1, rec = fe_rec = 0) {
    // An application status array rules runs out, because its rows must be looked at one by one. A
    // half-filled row cannot start a run either.
    if (row_max && first == 1 && apd.array_status_ptr == nullptr && row >= runs_from) {
      // A run of rows whose values are all copies; the run ends before the
      // message could pass its limit, so the split below still sees it.
      const udint8 used = static_cast<udint8>(buf->used) + s->req.rowbuf.row_off;
      // With 1000 bytes left and row_max 300, fit is 3, so a run from row 10 ends before row 13.
      // With no space left fit is 0. Comparing rows - row with fit avoids adding a huge fit to
      // row.
      const udint8 fit = used < ZQL_MSG_NEARLY_MAX ? (ZQL_MSG_NEARLY_MAX - used) / row_max : 0;
      const udint8 end = rows - row < fit ? rows : row + fit;
      sdint4 fatal = 0;
      const udint8 done = zql_fill_rows_copied(s, buf, row, end, row_offset, &fatal);
      if (fatal) {
        set_rows(s, buf);
        return -1;
      }
      // Nothing could be copied: the next 64 rows take the single path before a run is tried
      // again, so a miss at row 100 allows the next try at row 164.
      if (done == 0) runs_from = row + 64;
      if (done) {
        if (batch.cap - batch.n_rows < done && reserve_more(&batch, done) != 0) {
          zql_diag(s, EC_ZQL_OUT_OF_MEMORY);
          set_rows(s, buf);
          return -1;
        }
        udint8 *list = batch.rows + batch.n_rows;
        // The list holds plain array indexes, without row_offset.
        for (udint8 i = 0; i < done; i++) list[i] = row + i;
        batch.n_rows += done;
        if (ipd.array_status_ptr) memset(ipd.array_status_ptr + row, 0, done * sizeof(udint2));
        row += done;
        if (ipd.rows_processed_ptr) *ipd.rows_processed_ptr = row;
        // After a partial run, row is the first row not copied and is filled singly below. After a
        // full run it equals rows, and going on would read past the arrays.
        if (row == rows) break;
      }
    }
    if (ipd.rows_processed_ptr) *ipd.rows_processed_ptr = row + 1;
    // A row the application marked 1 gets status 7 and is neither listed nor counted as failed. A
    // resumed row is not tested again, as part of it is already built.
    if (first == 1 && apd.array_status_ptr && apd.array_status_ptr[row] == 1) {
      if (ipd.array_status_ptr) ipd.array_status_ptr[row] = 7;
      if (apd.param_affect_rows_ptr) apd.param_affect_rows_ptr[row] = 0;
      continue;
    }
    sdint4 code = 0;
    sdint4 r = zql_fill_1row_param(s, buf, row, first, rec, fe_rec, row_offset, &code);
    // Any other result ends the call at once, such as 99 when a parameter waits for data at
    // execution.
    if (r != PARAM_ROW_OK && r != PARAM_ROW_FAILED) {
      set_rows(s, buf);
      return r;
    }
    if (r == PARAM_ROW_FAILED) {
      // LOB data already sent for the failed row is cleared on the server that received it, before
      // another row can use the message.
      if (s->req.lob_sent) {
        s->req.lob_sent = 0;
        sdint4 c = zql_clear_svr_blob(s, buf->server, buf->login_gen);
        if (c != 0) {
          set_rows(s, buf);
          return c;
        }
      }
      zql_reset_cnvt_buf_used_bytes(&s->req.rowbuf);
      failed++;
      if (ipd.array_status_ptr) ipd.array_status_ptr[row] = 5;
      if (apd.param_affect_rows_ptr) apd.param_affect_rows_ptr[row] = 0;
      // Stops when errors are not to be ignored or no row is left that could succeed. Otherwise,
      // if the second of three rows fails, the statuses are 0, 5, 0, rows 0 and 2 are listed and
      // the result is 1.
      if (failed == rows || !s->req.ign_bp_err) {
        set_rows(s, buf);
        return -1;
      }
      some_failed = true;
      continue;
    }
    if (ipd.array_status_ptr) ipd.array_status_ptr[row] = 0;
    if (KX_LIKELY(batch.n_rows < batch.cap)) {
      batch.rows[batch.n_rows++] = row;
    } else {
      sdint4 c = zql_inc_batch_row_cnt(&batch, row);
      if (c < 0) {
        zql_diag(s, c);
        set_rows(s, buf);
        return -1;
      }
    }
    if (s->req.lob_sent || nearly_max(s, buf)) {
      // A LOB sent ahead belongs to this message alone; a full message goes
      // now. The rows after it start a new one.
      if (row + 1 < rows) {
        last = zql_exec_for_put_data(s, buf);
        if (last != 0 && last != 1) {
          s->req.lob_sent = 0;
          return last;
        }
      }
      s->req.lob_sent = 0;
    }
  }
  set_rows(s, buf);
  // Here last is 0 or 1, so a failed row can only raise a clean 0 to 1.
  return last == 0 && some_failed ? 1 : last;
}

}  // namespace

extern "C" {

// Counts the message alone, without the rows still in the row buffer that nearly_max adds.
sdint4 zql_msg_len_nearly_max(const msgbuf *buf) { return buf->used > ZQL_MSG_NEARLY_MAX; }

sdint4 zql_req_prepare(dhstmt *s, msgbuf *buf, const char *sql, udint4 len, sdint4 exec) {
  dhcon *con = s->con;
  zql_req_begin(buf, s, CMD_PREPARE);
  // A prepare without execution sends autocommit as 0, whatever the connection's setting.
  msgbuf_set_field_1byte(buf, RQL_PREP_AUTOCOMMIT, exec ? autocommit_on(s) : 0);
  msgbuf_set_field_1byte(buf, RQL_PREP_EXEC, exec ? 1 : 0);
  msgbuf_set_field_1byte(buf, RQL_PREP_FWD_ONLY, forward_only(s));
  msgbuf_set_field_8bytes(buf, RQL_PREP_MAX_ROWS, static_cast<udint8>(s->attr.max_rows));
  msgbuf_set_field_1byte(buf, RQL_PREP_RS_MODE, s->exec.result_mode);
  msgbuf_set_field_2bytes(buf, RQL_PREP_RS_MODE_ARG, s->req.result_mode_arg);
  msgbuf_set_field_4bytes(buf, RQL_PREP_TIMEOUT, static_cast<udint4>(s->attr.query_timeout));
  msgbuf_set_field_1byte(buf, RQL_PREP_INTERNAL, s->req.internal_stmt);
  msgbuf_set_field_8bytes(buf, RQL_PREP_STAMP, startup_stamp(con));
  // The text comes from the caller, not from stmt->req.sql, so zql_replay_sync_sql can send a
  // queued statement through any handle.
  sdint4 r = zql_req_write_text(buf, &con->cnvt_info, sql_code_page(s), sql, len);
  if (r != 0) {
    zql_diag(s, r);
    return -1;
  }
  msgbuf_set_nlen(buf);
  return 0;
}

void zql_set_req_exec_head(msgbuf *buf, dhstmt *s) {
  const udint2 cmd =
      s->con->svr_info[0].svr_version_no > SVR_VER_EXECUTE2 ? CMD_EXECUTE2 : CMD_EXECUTE;
  zql_req_begin(buf, s, cmd);
  msgbuf_set_field_1byte(buf, RQL_EXEC_AUTOCOMMIT, autocommit_on(s));
  msgbuf_set_field_2bytes(buf, RQL_EXEC_NPARAMS, static_cast<udint2>(zql_get_all_param_count(s)));
  msgbuf_set_field_1byte(buf, RQL_EXEC_FWD_ONLY, forward_only(s));
  msgbuf_set_field_8bytes(buf, RQL_EXEC_ROWS, 0);
  msgbuf_set_field_8bytes(buf, RQL_EXEC_CURSOR_POS, cursor_pos(s));
  msgbuf_set_field_8bytes(buf, RQL_EXEC_MAX_ROWS, static_cast<udint8>(s->attr.max_rows));
  msgbuf_set_field_1byte(buf, RQL_EXEC_BYTE48, 0);
  msgbuf_set_field_1byte(buf, RQL_EXEC_IGN_BP_ERR, s->req.ign_bp_err);
  msgbuf_set_field_4bytes(buf, RQL_EXEC_TIMEOUT, static_cast<udint4>(s->attr.query_timeout));
  msgbuf_set_field_4bytes(buf, RQL_EXEC_BP_MAX_ERRS, s->req.bp_max_errs);
  msgbuf_set_field_1byte(buf, RQL_EXEC_INTERNAL, s->req.internal_stmt);
}

void zql_set_req_exec_dir2_head(msgbuf *buf, dhstmt *s, udint4 n_params) {
  zql_req_begin(buf, s, CMD_EXEC_DIR2);
  // Bit 0 is autocommit, bit 1 forward only, bit 2 internal: autocommit on a forward-only,
  // non-internal statement gives 3.
  const udbyte flags = static_cast<udbyte>(autocommit_on(s) | forward_only(s) << 1 |
                                           (s->req.internal_stmt ? 1 : 0) << 2);
  msgbuf_set_field_1byte(buf, RQL_EXEC2_FLAGS, flags);
  msgbuf_set_field_4bytes(buf, RQL_EXEC2_NPARAMS, n_params);
  msgbuf_set_field_4bytes(buf, RQL_EXEC2_ROWS, 1);
  msgbuf_set_field_8bytes(buf, RQL_EXEC2_CURSOR_POS, cursor_pos(s));
  msgbuf_set_field_8bytes(buf, RQL_EXEC2_MAX_ROWS, static_cast<udint8>(s->attr.max_rows));
  msgbuf_set_field_1byte(buf, RQL_EXEC2_BYTE45, 0);
  msgbuf_set_field_4bytes(buf, RQL_EXEC2_TIMEOUT, static_cast<udint4>(s->attr.query_timeout));
  msgbuf_set_field_4bytes(buf, RQL_EXEC2_BP_MAX_ERRS, s->req.bp_max_errs);
}

sdint4 zql_req_exec(dhstmt *s, msgbuf *buf, udint8 row_offset) {
  return exec_rows(s, buf, row_offset, head_kind::plain);
}

sdint4 zql_req_prepare_opt_exec(dhstmt *s, msgbuf *buf) {
  return exec_rows(s, buf, 0, head_kind::prepare_exec);
}

sdint4 zql_req_exec_final(dhstmt *s, msgbuf *buf) {
  // Tested before anything is flushed. A statement without parameters passes, since it has no rows
  // to wait for.
  if (zql_get_all_param_count(s) > 0 && s->req.batch.n_rows == 0) return 1;
  // The rows must be in the message before its length is set. The writes report no error
  // themselves, so the buffer's status is checked once at the end.
  zql_flush_rowbuf(s, buf);
  set_rows(s, buf);
  msgbuf_set_nlen(buf);
  if (msgbuf_status(buf) != 0) {
    zql_diag(s, EC_ZQL_OUT_OF_MEMORY);
    return -1;
  }
  return 0;
}

sdint4 zql_req_exec_c2p(dhstmt *s, msgbuf *buf) {
  const c2p_info &c = s->req.c2p;
  // 65535 parameters still use command 91; 65536 need command 93 and a protocol level of at least
  // 14.
  if (c.n_params > ZQL_C2P_MAX_16) {
    if (s->con->login.protocol_level <= PROTO_LEVEL_C2P_16) {
      zql_diag(s, EC_ZQL_SVR_VERSION_NOT_SUPPORT);
      return -1;
    }
    zql_set_req_exec_dir2_head(buf, s, c.n_params);
  } else {
    zql_set_req_exec_head(buf, s);
    msgbuf_set_ncmd(buf, CMD_EXEC_DIR);
    // Replaces the count taken from the statement's own parameters with that of the client-made
    // ones, which always form a single row.
    msgbuf_set_field_2bytes(buf, RQL_EXEC_NPARAMS, static_cast<udint2>(c.n_params));
    msgbuf_set_field_8bytes(buf, RQL_EXEC_ROWS, 1);
  }
  sdint4 r = zql_req_write_text(buf, &s->con->cnvt_info,
                                c.code_page ? c.code_page : s->con->cnvt_info.local_code,
                                c.sql ? c.sql : "", c.sql ? c.sql_len : 0);
  if (r != 0) {
    zql_diag(s, r);
    return -1;
  }
  // Descriptions come before values; both blocks are already encoded and are copied without the
  // row loop.
  if (c.desc_len) msgbuf_write(buf, c.desc_block, c.desc_len);
  if (c.val_len) msgbuf_write(buf, c.val_block, c.val_len);
  msgbuf_set_nlen(buf);
  if (msgbuf_status(buf) != 0) {
    zql_diag(s, EC_ZQL_OUT_OF_MEMORY);
    return -1;
  }
  return 0;
}

sdint4 zql_req_pre_exec(msgbuf *buf, dhstmt *s) {
  zql_req_begin(buf, s, CMD_PRE_EXEC);
  msgbuf_set_field_2bytes(buf, RQL_PRE_EXEC_NPARAMS,
                          static_cast<udint2>(zql_get_all_param_count(s)));
  sdint4 r = zql_fill_param_info_if_necessary(buf, s);
  if (r < 0) {
    zql_diag(s, r);
    return -1;
  }
  msgbuf_set_nlen(buf);
  return 0;
}

sdint4 zql_req_add_batch_exec(dhstmt *s, msgbuf *buf) {
  zql_set_req_exec_head(buf, s);
  sdint4 r = zql_fill_param_info_if_necessary(buf, s);
  if (r < 0) {
    zql_diag(s, r);
    return -1;
  }
  const add_batch_info &a = s->req.add_batch;
  if (a.len) msgbuf_write(buf, a.rows, a.len);
  // The count comes from the add-batch rows, not from the batch list that set_rows uses.
  msgbuf_set_field_8bytes(buf, RQL_EXEC_ROWS, a.n_rows);
  msgbuf_set_nlen(buf);
  if (msgbuf_status(buf) != 0) {
    zql_diag(s, EC_ZQL_OUT_OF_MEMORY);
    return -1;
  }
  return 0;
}

}  // extern "C"
