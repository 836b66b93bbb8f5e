// The fast-loader, XA, link, subscription-log and RIO calls. See
// zql_fldr.h.
#include "zql/src/stmt/zql_fldr.h"

#include <string.h>

#include "base/kx_le.h"
#include "os/os_mem.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_msgrd.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/net/zql_resp_fldr.h"
#include "zql/src/stmt/zql_fldr_req.h"
#include "zql/src/stmt/zql_req.h"

namespace {

// Runs one request and its reply per call and reduces the outcome to 0 or -1. A call borrows a
// message buffer, start checks the connection and the buffer, a zql_req_* builder fills it,
// exchange sends it and receives the reply into it, and a zql_resp_* parser reads that reply. The
// buffer goes back when the call returns, so results must be copied out before then. Errors are
// recorded in one diag_area: the connection's or, for the subscription calls, the statement's.
constexpr udint4 kXid = ZQL_XA_XID_LEN;

// A message buffer of the connection for one exchange, given back at the
// end of the call.
struct borrowed {
  dhcon *con;
  msgbuf *b;
  // b is null when no buffer could be had. start turns that into a failed call, and the destructor
  // then has nothing to give back.
  explicit borrowed(dhcon *c) : con(c), b(zql_alloc_con_msgbuf(c)) {}
  ~borrowed() {
    if (b) zql_release_con_msgbuf(con, b);
  }
  // A copy would give the same buffer back twice.
  borrowed(const borrowed &) = delete;
  borrowed &operator=(const borrowed &) = delete;
};

// Both flags must be set. The acquire loads keep the call's later reads of the connection from
// moving ahead of the test. The answer holds for this moment only: a connection lost afterwards
// shows up as a failure of zql_msg.
bool logged_in(dhcon *con) {
  return __atomic_load_n(&con->logged_in, __ATOMIC_ACQUIRE) &&
         __atomic_load_n(&con->alive, __ATOMIC_ACQUIRE);
}

// Every call: a logged-in connection and a buffer; d is where the call
// records. False after recording.
bool start(dhcon *con, diag_area *d, const borrowed &m) {
  // The comma records the error first and then yields false, so the caller needs only to return
  // -1.
  if (!logged_in(con)) return zql_diag(d, con, EC_ZQL_CONN_NOT_OPENED), false;
  // Without a buffer the connection has the record already.
  if (m.b == nullptr) {
    // A statement has its own record, which is still empty here. For a connection's call, d is the
    // connection's record, and a second entry would repeat the first.
    if (d != &con->diag) zql_diag(d, con, EC_ZQL_OUT_OF_MEMORY);
    return false;
  }
  return true;
}

// The built request (rc: its builder's code, -1 when it recorded) sent and
// its reply received: true, or false after recording.
bool exchange(dhcon *con, diag_area *d, msgbuf *b, sdint4 rc) {
  // The builders report in two ways. One that fails on a name returns -1 with the error already on
  // the connection, while one that finds the message too long returns EC_ZQL_MSG_TOO_LONG and
  // records nothing. Keeping -1 apart stops the first kind from being recorded twice and the
  // second from being lost.
  if (rc == -1) {
    // The builder recorded on the connection; a statement's call shows it too.
    if (d != &con->diag) zql_copy_diag_info(&con->diag, d);
    return false;
  }
  if (rc < 0) return zql_diag(d, con, rc), false;
  // The reply replaces the request in b, so nothing of the request can be read from it after this
  // line.
  rc = zql_msg(con, b);
  if (rc < 0) return zql_diag(d, con, rc), false;
  return true;
}

// A parser that answers with codes: the server's error with its text, or
// the client code, recorded.
sdint4 coded(dhcon *con, msgbuf *b, sdint4 rc) {
  // The parser's positive results are folded into 0.
  if (rc >= 0) return 0;
  // These three codes arise on the client, so there is no server text to look for. A different
  // negative value is taken as the server's own error, whose text is still in b, so this must run
  // while the buffer is borrowed.
  if (rc == EC_ZQL_INVALID_ARG || rc == EC_ZQL_INVALID_COMM_MSG || rc == EC_ZQL_OUT_OF_MEMORY)
    return zql_diag(con, rc);
  return zql_resp_record_err(&con->diag, b, &con->cnvt_info);
}

// The values are matched by position, so the fields of zql_subscribe_time must stay in this order.
zql_subscribe_time time_of(const kxtime &t) {
  return {t.year, t.month, t.day, t.hour, t.minute, t.second};
}

}  // namespace

extern "C" {

// The counts and flags are gathered in locals and handed over only after the parser succeeds, so a
// failed call leaves those outputs as they were. info is different: the parser gets the caller's
// buffer directly.
sdint4 zql_fldr_get_table_info_inner(dhcon *con, udbyte byte1, const char *schema,
                                     const char *table, udint2 *count1, udbyte byte2,
                                     udint2 *count2, udint2 *count3, udbyte *info, udint4 info_len,
                                     udint4 *info_out_len, udbyte *b1, udbyte *b2, udbyte *b3,
                                     sdint2 *word) {
  borrowed m(con);
  if (!start(con, &con->diag, m)) return -1;
  // count1 goes both ways: its value travels in the request and the reply's count replaces it. A
  // null pointer sends 0.
  const udint2 inout = count1 ? *count1 : 0;
  if (!exchange(con, &con->diag, m.b,
                zql_req_fldr_get_tab_info(con, m.b, byte1, schema, table, inout, byte2)))
    return -1;
  udint2 c1 = 0, c2 = 0, c3 = 0;
  udbyte x1 = 0, x2 = 0;
  udint4 n = 0;
  if (zql_resp_fldr_get_tab_info(&con->diag, m.b, &c1, &c2, &c3, info, info_len, &n,
                                 &con->cnvt_info, &x1, &x2) < 0)
    return -1;
  if (count1) *count1 = c1;
  if (count2) *count2 = c2;
  if (count3) *count3 = c3;
  if (info_out_len) *info_out_len = n;
  if (b1) *b1 = x1;
  if (b2) *b2 = x2;
  // Validation has checked the head is whole.
  const zql::msg_reader head = zql::msg_reader::of_reply(m.b);
  // The parser does not return these two values, so they are read straight from the reply's head
  // while the buffer is still borrowed.
  if (b3) *b3 = head.u8_at(RPL_FLDR_TAB_B3);
  if (word) *word = head.i16_at(RPL_FLDR_TAB_WORD);
  return 0;
}

sdint4 zql_fldr_get_index_info_inner(dhcon *con, const char *schema, const char *table,
                                     udbyte byte1, udbyte byte2, udint4 setting, sdint4 *value,
                                     udbyte *info, udint4 info_len, udint4 *info_out_len) {
  borrowed m(con);
  if (!start(con, &con->diag, m)) return -1;
  if (!exchange(con, &con->diag, m.b,
                zql_req_fldr_get_index_info(con, m.b, schema, table, byte1, byte2, setting)))
    return -1;
  // value and info_out_len go to the parser as they are, without the locals used by the other
  // table calls. Its result is narrowed to -1 or 0.
  return zql_resp_fldr_get_index_info(&con->diag, m.b, value, info, info_len, info_out_len,
                                      &con->cnvt_info) < 0
             ? -1
             : 0;
}

sdint4 zql_fldr_get_col_info_inner(dhcon *con, const char *schema, const char *table, udbyte *info,
                                   udint4 info_len, udint4 *info_out_len) {
  borrowed m(con);
  if (!start(con, &con->diag, m)) return -1;
  if (!exchange(con, &con->diag, m.b, zql_req_fldr_get_col_info(con, m.b, schema, table)))
    return -1;
  udint4 n = 0;
  if (zql_resp_fldr_get_col_info(&con->diag, m.b, info, info_len, &n, &con->cnvt_info) < 0)
    return -1;
  // The length is given only on success, so a caller must look at the return value before trusting
  // it.
  if (info_out_len) *info_out_len = n;
  return 0;
}

sdint4 zql_fldr_get_col_fun_info_inner(dhcon *con, const udbyte *block, udint4 block_len,
                                       udbyte *info, udint4 info_len, udint4 *info_out_len) {
  borrowed m(con);
  if (!start(con, &con->diag, m)) return -1;
  // The builder checks the block's inner lengths itself and records a bad one on the connection,
  // so no test is needed ahead of it.
  if (!exchange(con, &con->diag, m.b, zql_req_fldr_col_fun_info(con, m.b, block, block_len)))
    return -1;
  udint4 n = 0;
  const sdint4 rc = zql_resp_fldr_col_fun_info(m.b, info, info_len, &n, &con->cnvt_info, nullptr);
  // This parser takes no diag_area and answers with a code, so coded does the recording.
  if (coded(con, m.b, rc) < 0) return -1;
  if (info_out_len) *info_out_len = n;
  return 0;
}

sdint4 zql_fldr_get_mpp_info_inner(dhcon *con, udbyte mode, const char *schema, const char *table,
                                   udbyte byte1, udbyte byte2, udbyte *info, udint4 info_len,
                                   udint4 *info_out_len) {
  borrowed m(con);
  if (!start(con, &con->diag, m)) return -1;
  if (!exchange(con, &con->diag, m.b,
                zql_req_fldr_get_mpp_info(con, m.b, mode, schema, table, byte1, byte2)))
    return -1;
  udint4 n = 0;
  // This parser is given the connection's record, so its failure needs no further recording here.
  if (zql_resp_fldr_get_tab_mpp_info(&con->diag, m.b, info, info_len, &n, &con->cnvt_info) < 0)
    return -1;
  if (info_out_len) *info_out_len = n;
  return 0;
}

sdint4 zql_fldr_set2_inner(dhcon *con, const char *schema, const char *table,
                           const zql_fldr_settings *set, const char *third, udint2 map_n,
                           const udbyte *map, const udbyte *counts, const udbyte *len_block) {
  // The builder reads the settings through this pointer without a test of its own.
  if (set == nullptr) return zql_diag(con, EC_ZQL_INVALID_ARG);
  borrowed m(con);
  if (!start(con, &con->diag, m)) return -1;
  if (!exchange(
          con, &con->diag, m.b,
          zql_req_fldr_set2(con, m.b, schema, table, set, third, map_n, map, counts, len_block)))
    return -1;
  // This parser also serves the other calls here whose replies bring back no values, such as the
  // row and block sends.
  return zql_resp_fldr_set2(&con->diag, m.b, &con->cnvt_info) < 0 ? -1 : 0;
}

sdint4 zql_fldr_set_huge_sub_inner(dhcon *con, const char *schema, const char *table,
                                   const zql_fldr_settings *set) {
  if (set == nullptr) return zql_diag(con, EC_ZQL_INVALID_ARG);
  borrowed m(con);
  if (!start(con, &con->diag, m)) return -1;
  if (!exchange(con, &con->diag, m.b, zql_req_fldr_set_huge_sub(con, m.b, schema, table, set)))
    return -1;
  return zql_resp_fldr_set2(&con->diag, m.b, &con->cnvt_info) < 0 ? -1 : 0;
}

sdint4 zql_fldr_fresh_identity_inner(dhcon *con, const char *schema, const char *table,
                                     udint8 value) {
  borrowed m(con);
  if (!start(con, &con->diag, m)) return -1;
  // value follows the two names in the body as a u64.
  if (!exchange(con, &con->diag, m.b, zql_req_fldr_fresh_identity(con, m.b, schema, table, value)))
    return -1;
  return zql_resp_fldr_set2(&con->diag, m.b, &con->cnvt_info) < 0 ? -1 : 0;
}

sdint4 zql_fldr_insert_inner(dhcon *con, sdint4 batch, const void *rows, udint4 len) {
  // A null pointer is accepted only for an empty block, since the builder would otherwise copy len
  // bytes from it.
  if (len > 0 && rows == nullptr) return zql_diag(con, EC_ZQL_INVALID_ARG);
  borrowed m(con);
  if (!start(con, &con->diag, m)) return -1;
  // The end of a load's batches commits what it sent.
  sdint4 rc = batch == -1 && len == 0 ? zql_req_nsimple(m.b, CMD_COMMIT, nullptr)
                                      : zql_req_fldr_insert(con, m.b, (udint4)batch, rows, len);
  if (!exchange(con, &con->diag, m.b, rc)) return -1;
  return zql_resp_fldr_set2(&con->diag, m.b, &con->cnvt_info) < 0 ? -1 : 0;
}

sdint4 zql_fldr_clear_inner(dhcon *con, udint4 value, sdint4 *value_out, udbyte *info,
                            udint4 info_len, udint4 *info_out_len) {
  borrowed m(con);
  if (!start(con, &con->diag, m)) return -1;
  if (!exchange(con, &con->diag, m.b, zql_req_fldr_clear(con, m.b, value))) return -1;
  udint4 n = 0;
  // value_out is handed to the parser directly, while the length waits in n until the reply has
  // been read.
  if (zql_resp_fldr_clear(&con->diag, m.b, value_out, info, info_len, &n, &con->cnvt_info) < 0)
    return -1;
  if (info_out_len) *info_out_len = n;
  return 0;
}

sdint4 zql_fldr_nset_inner(dhcon *con, sdint4 huge_sub, udint2 value, const void *block,
                           udint4 len) {
  if (len > 0 && block == nullptr) return zql_diag(con, EC_ZQL_INVALID_ARG);
  borrowed m(con);
  if (!start(con, &con->diag, m)) return -1;
  // Both builders lay out the message alike and differ only in the command, so the reply is read
  // the same way for either.
  const sdint4 rc = huge_sub ? zql_req_fldr_nset_huge_sub(con, m.b, value, block, len)
                             : zql_req_fldr_nset(con, m.b, value, block, len);
  if (!exchange(con, &con->diag, m.b, rc)) return -1;
  return zql_resp_fldr_set2(&con->diag, m.b, &con->cnvt_info) < 0 ? -1 : 0;
}

sdint4 zql_fldr_put_lob_inner(dhcon *con, const char *schema, const char *table, udint2 column,
                              const udbyte *head, udbyte flag, const void *data, udint4 len,
                              udbyte *head_out, udint4 *head_out_len) {
  // The builder reads a length inside head to choose the command, so head is needed even when
  // there is no data. head_out receives the head from the reply and is needed too.
  if (head == nullptr || head_out == nullptr || (len > 0 && data == nullptr))
    return zql_diag(con, EC_ZQL_INVALID_ARG);
  borrowed m(con);
  if (!start(con, &con->diag, m)) return -1;
  if (!exchange(con, &con->diag, m.b,
                zql_req_fldr_lob_put(m.b, schema, table, column, head, flag, data, len)))
    return -1;
  return zql_resp_fldr_lob_put(&con->diag, m.b, &con->cnvt_info, head_out, head_out_len) < 0 ? -1
                                                                                             : 0;
}

sdint4 zql_fldr_interval_inner(dhcon *con, udint4 v1, udint4 v2, udbyte v3, const void *data,
                               udint4 len, udbyte *out, udint4 out_len, udint4 *out_data_len) {
  if (len > 0 && data == nullptr) return zql_diag(con, EC_ZQL_INVALID_ARG);
  borrowed m(con);
  if (!start(con, &con->diag, m)) return -1;
  if (!exchange(con, &con->diag, m.b, zql_req_interval(con, m.b, v1, v2, v3, data, len))) return -1;
  udint4 n = 0;
  // The reply is copied into out, at most out_len bytes being offered to the parser, and its code
  // goes through coded.
  if (coded(con, m.b, zql_resp_interval(m.b, out, out_len, &n, &con->cnvt_info, nullptr)) < 0)
    return -1;
  if (out_data_len) *out_data_len = n;
  return 0;
}

sdint4 zql_xa_inner(dhcon *con, sdint4 op, const udbyte *xid, udint4 flags, sdint4 *result,
                    udbyte *xids, udint4 max_ids, udint4 *count) {
  // Cleared before anything can fail, so a caller that ignores the result does not walk over stale
  // entries.
  if (count) *count = 0;
  borrowed m(con);
  if (!start(con, &con->diag, m)) return -1;
  if (!exchange(con, &con->diag, m.b, zql_req_xa(m.b, (udint4)op, flags, xid))) return -1;
  // Starts as an empty string, so it is valid text even if the parser puts nothing in it.
  char text[RESP_ERR_BUF_SIZE] = "";
  sdint4 res = 0;
  udint4 n = 0;
  udbyte *ids = nullptr;
  const sdint4 rc = zql_resp_xa(m.b, &con->cnvt_info, text, &res, op, &n, &ids);
  // This code is recorded together with the text the parser filled in. It must be tested before
  // the general negative case below, which takes its text from the reply instead.
  if (rc == ZQL_XA_OTHER_SERVER) return zql_diag(con, rc, text);
  if (rc == EC_ZQL_OUT_OF_MEMORY || rc == EC_ZQL_INVALID_COMM_MSG) return zql_diag(con, rc);
  if (rc < 0) return zql_resp_record_err(&con->diag, m.b, &con->cnvt_info);
  if (result) *result = res;
  // This is the number the reply reported, not the number copied. With 10 ids and max_ids of 4,
  // count becomes 10 and xids receives 4.
  if (count) *count = n;
  if (ids != nullptr) {
    const udint4 k = n < max_ids ? n : max_ids;
    // The cast widens the product, so a large k cannot wrap in 32 bits.
    if (xids != nullptr && k > 0) memcpy(xids, ids, (size_t)k * kXid);
    // The parser hands over ownership of the id array, so it is freed here even when the caller
    // passed no xids.
    os_free(ids);
  }
  return 0;
}

sdint4 zql_link_get_tv_inner(dhcon *con, const char *name1, const char *name2, udint2 value,
                             udbyte *desc, udint4 desc_len, udint4 *desc_out_len) {
  borrowed m(con);
  if (!start(con, &con->diag, m)) return -1;
  // The names go out without conversion to the server's code page, unlike those of the table
  // calls.
  if (!exchange(con, &con->diag, m.b, zql_req_link_get_tv(con, m.b, name1, name2, value)))
    return -1;
  udint4 n = 0;
  if (coded(con, m.b, zql_resp_link_get_tv(m.b, desc, desc_len, &n, &con->cnvt_info, nullptr)) < 0)
    return -1;
  if (desc_out_len) *desc_out_len = n;
  return 0;
}

sdint4 zql_link_get_proc_inner(dhcon *con, const char *name1, const char *name2, const char *name3,
                               udint2 value16, udint2 value, udbyte *desc, udint4 desc_len,
                               udint4 *desc_out_len) {
  borrowed m(con);
  if (!start(con, &con->diag, m)) return -1;
  if (!exchange(con, &con->diag, m.b,
                zql_req_link_get_proc(con, m.b, name1, name2, name3, value16, value)))
    return -1;
  udint4 n = 0;
  // As with the table form, the code is recorded by coded and the length is passed on only after
  // success.
  if (coded(con, m.b, zql_resp_link_get_proc(m.b, desc, desc_len, &n, &con->cnvt_info, nullptr)) <
      0)
    return -1;
  if (desc_out_len) *desc_out_len = n;
  return 0;
}

sdint4 zql_set_subscribe_log_inner(dhstmt *stmt, udint4 v1, udint2 v2, udint8 v3, udint8 v4,
                                   udint8 v5, udint8 v6, udint4 v7, udint4 v8) {
  dhcon *con = stmt->con;
  borrowed m(con);
  // The exchange runs on the statement's connection but records on the statement. exchange copies
  // across an error that the builder left on the connection.
  if (!start(con, &stmt->diag, m)) return -1;
  if (!exchange(con, &stmt->diag, m.b,
                zql_req_set_subscribe_log(stmt, m.b, v1, v2, v3, v4, v5, v6, v7, v8)))
    return -1;
  return zql_resp_fldr_set2(&stmt->diag, m.b, &con->cnvt_info) < 0 ? -1 : 0;
}

sdint4 zql_clear_subscribe_inner(dhstmt *stmt) {
  dhcon *con = stmt->con;
  borrowed m(con);
  if (!start(con, &stmt->diag, m)) return -1;
  if (!exchange(con, &stmt->diag, m.b,
                zql_req_subscribe_log_cmd(stmt, m.b, CMD_CLEAR_SUBSCRIBE, 0, 0)))
    return -1;
  return zql_resp_fldr_set2(&stmt->diag, m.b, &con->cnvt_info) < 0 ? -1 : 0;
}

sdint4 zql_get_subscribe_inner(dhstmt *stmt, udint2 command, udint2 value, udbyte *data,
                               udint4 data_len, udint4 *data_out_len, zql_subscribe_info *info) {
  dhcon *con = stmt->con;
  if (data_out_len) *data_out_len = 0;
  borrowed m(con);
  if (!start(con, &stmt->diag, m)) return -1;
  if (!exchange(con, &stmt->diag, m.b,
                zql_req_subscribe_log_cmd(stmt, m.b, command, data_len, value)))
    return -1;
  zql_subscribe_head h;
  udint4 n = 0;
  const sdint4 rc =
      zql_resp_get_subscribe_log(&stmt->diag, m.b, &con->cnvt_info, data, data_len, &n, &h);
  // Written before the result is tested, so a failing parse still passes on the length it set. If
  // it set none, the caller gets 0.
  if (data_out_len) *data_out_len = n;
  if (rc < 0) return -1;
  // h is read only after a successful parse, because it has no initial values of its own.
  if (info != nullptr) {
    for (int i = 0; i < 4; i++) info->word[i] = h.w[i];
    info->value1 = h.i1;
    info->flag = h.b;
    info->value2 = h.i2;
    info->start = time_of(h.start);
    info->end = time_of(h.end);
    info->start_set = h.start_set;
  }
  return 0;
}

sdint4 zql_rio_inner(dhcon *con, udint2 sub, const void *data, udint4 len, udbyte *buf,
                     udint4 buf_len, udint4 *out_len) {
  if (out_len) *out_len = 0;
  // Both buffers follow the same rule: null is accepted only with a size of 0.
  if ((len > 0 && data == nullptr) || (buf_len > 0 && buf == nullptr))
    return zql_diag(con, EC_ZQL_INVALID_ARG);
  borrowed m(con);
  if (!start(con, &con->diag, m)) return -1;
  // buf is passed to the builder and later to the parser. For sub 7 the message refers to buf
  // instead of copying it, so its contents must stay unchanged until the exchange is over; the
  // reply is then read into the same memory.
  if (!exchange(con, &con->diag, m.b, zql_req_rio(m.b, sub, data, len, buf, buf_len))) return -1;
  udint4 n = 0;
  if (zql_resp_rio(con, m.b, &con->cnvt_info, buf, buf_len, &n) < 0) return -1;
  if (out_len) *out_len = n;
  return 0;
}

}  // extern "C"
