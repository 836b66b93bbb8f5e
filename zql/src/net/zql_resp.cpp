// Reply frame and the simple replies. See zql_resp.h and docs/replies.md.
#include "zql/src/net/zql_resp.h"

#include <string.h>

#include "base/kx_base.h"
#include "knl/di_mem.h"
#include "os/os_interlock.h"
#include "pub/mbs/kx_cvt.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_msgtab.h"
#include "zql/src/net/zql_msgrd.h"

namespace {

// Clips at room bytes without looking at character borders, so a copied text can end inside a
// character. The zero test keeps memcpy away from a null src.
udint4 raw_copy(const udbyte *src, udint4 len, char *dst, udint4 room) {
  udint4 n = len < room ? len : room;
  if (n) memcpy(dst, src, n);
  return n;
}

// The converters' own failures are not reported: the text ends where the
// converter stopped, at the length it reports.
udint4 reported(slength used, udint4 room) {
  // The sign is tested before the cast, since a negative length would turn into a huge unsigned
  // one. The cap at room keeps the caller's closing NUL inside its buffer.
  return used < 0 ? 0 : (udint8)used > room ? room : (udint4)used;
}

// The page server text arrives in, as the receive mode reads it: mode 2
// reads error texts (from_server 0) in the page of the message language.
// -1 when no page is known.
sdint4 src_page(const con_cnvt_info *cnvt, sdint4 from_server) {
  if (cnvt == nullptr) return -1;
  switch (cnvt->s2c_mode) {
    case 1:
      return PG_UTF8;
    case 2:
      // Only languages 0 and 2 have a page of their own here; error texts in another language fall
      // through to server_code, as names and plan texts do.
      if (!from_server && cnvt->lang_id == 0) return PG_GB18030;
      if (!from_server && cnvt->lang_id == 2) return PG_BIG5;
      return cnvt->server_code;
    case 4:
      return PG_GB18030;
    default:
      return cnvt->local_code;  // copied: both sides use it
  }
}

// The bytes of the whole characters of page that the first max bytes of the
// text hold (all of it when it is no longer); an unknown page cuts at max.
udint4 whole_chars(const udbyte *p, udint4 len, udint4 max, sdint4 page) {
  if (len <= max) return len;
  udint4 at = 0;
  // Here len is above max and at never passes max, so p[at] is always inside the text. The loop
  // ends because each step adds at least one byte: with max 10 and a two-byte character at 9, 11
  // is over the limit and 9 is returned.
  for (;;) {
    int n = kx_mb_lead_len(page, p[at]);
    // A lead length of 0 means the first byte alone does not decide, so the second byte is
    // consulted, but only if the text still has one.
    if (n == 0) n = at + 1 < len ? kx_gb18030_len2(p[at + 1]) : 1;
    if (n < 0) return max;
    if (at + (udint4)n > max) return at;
    at += (udint4)n;
  }
}

// The length is set to 0 when there is no reply, so callers can test pointer and length together.
const udbyte *reply_of(const msgbuf *buf, udint4 *len) {
  *len = buf && buf->reply ? buf->reply_len : 0;
  return buf ? buf->reply : nullptr;
}

}  // namespace

extern "C" sdint4 zql_is_valid_warn_code(sdint4 code) {
  switch (code) {
    case EC_SVR_WARN_102:
    case EC_SVR_WARN_117:
    case EC_SVR_WARN_119:
    case EC_SVR_WARN_125:
    case EC_SVR_WARN_126:
    case EC_SVR_WARN_127:
    case EC_SVR_WARN_128:
      return 1;
    default:
      return 0;
  }
}

// The -1 that zql_resp_exec_parse presets for a missing reply counts as not over, so it triggers
// no routing change.
extern "C" sdint4 zql_trx_is_over(sdint4 state) { return state == 0 || state == 32; }

udint2 zql_resp_fcode(udint2 field) { return field < 128 ? field : zql_sqlret2fcode(field); }

udint4 zql_resp_s2c(const con_cnvt_info *cnvt, sdint4 from_server, const udbyte *src, udint4 len,
                    char *dst, udint4 cap, udint4 limit) {
  if (dst == nullptr || cap == 0) return 0;
  // One byte of cap is held back for the NUL: cap 4097 with limit 4096 gives room 4096, while cap
  // 11 gives 10.
  udint4 room = cap - 1 < limit ? cap - 1 : limit, n = 0;
  if (src == nullptr) len = 0;
  slength chars = 0, used = 0, written = 0;
  const char *in = (const char *)src;
  // An empty text or a missing cnvt is sent to the plain copy, so the converters run only on real
  // input.
  switch (cnvt && len ? cnvt->s2c_mode : 0) {
    case 1:
      kx_UtfToLocal(in, len, cnvt->local_code, dst, room, &chars, &used, &written);
      n = reported(written, room);
      break;
    case 2:
      kx_LocalToUtf(in, len, src_page(cnvt, from_server), dst, room, &chars, &used, &written);
      n = reported(written, room);
      break;
    case 4:
      kx_Gb18030ToGbk(in, len, dst, room, &chars, &used, &written);
      n = reported(written, room);
      break;
    default:
      n = raw_copy(src, len, dst, room);
  }
  dst[n] = '\0';
  return n;
}

extern "C" udint4 zql_resp_get_err_msg(const udbyte *reply, udint4 reply_len,
                                       const con_cnvt_info *cnvt, char *buffer, udint4 cap) {
  // Emptied before any check, so each early return below leaves a valid empty text.
  if (buffer && cap) buffer[0] = '\0';
  if (reply == nullptr) return 0;
  // The validator bounds the parts; the walk here still stays inside the reply.
  zql::msg_reader r(reply, reply_len, RPL_BODY);
  zql::msg_text text;
  if (!zql::read_err_block(r, false, &text)) return reply_len;
  // A text over the limit keeps its whole characters up to it.
  udint4 len = whole_chars(text.p, text.len, RESP_ERR_TEXT_MAX, src_page(cnvt, 0));
  // The text is cut before conversion, so on a known page the converter gets no half character.
  // The result is ignored because the returned offset counts reply bytes, past the full text even
  // when it was cut.
  zql_resp_s2c(cnvt, 0, text.p, len, buffer, cap, RESP_ERR_CONV_MAX);
  return (udint4)r.pos();
}

sdint4 zql_resp_record_err(diag_area *area, const msgbuf *buf, const con_cnvt_info *cnvt) {
  udint4 len;
  const udbyte *r = reply_of(buf, &len);
  sdint4 lang = cnvt ? cnvt->lang_id : 1, cp = cnvt ? cnvt->local_code : PG_UTF8;
  if (r == nullptr || len < MSG_HEAD_SIZE) {
    zql_diag_add_rec(area, EC_ZQL_INVALID_COMM_MSG, -1, -1, nullptr, lang, cp);
    return -1;
  }
  char text[RESP_ERR_BUF_SIZE];
  zql_resp_get_err_msg(r, len, cnvt, text, sizeof text);
  // The code is recorded without a test of its sign; callers come here only after seeing a
  // negative code or a reply without a header.
  zql_diag_add_rec(area, kx_le_get_i32(r + MSG_HEAD_OFF_RET), -1, -1, text, lang, cp);
  return -1;
}

sdint4 zql_resp_record_warn(diag_area *area, sdint4 code, const con_cnvt_info *cnvt) {
  if (!zql_is_valid_warn_code(code)) return 0;
  zql_diag_add_rec(area, code, -1, -1, nullptr, cnvt ? cnvt->lang_id : 1,
                   cnvt ? cnvt->local_code : PG_UTF8);
  return 1;
}

// The return code of a reply, or 0 with -70101 recorded for a reply that
// cannot hold a header.
static bool head_rc(diag_area *area, const msgbuf *buf, const con_cnvt_info *cnvt, sdint4 *rc) {
  udint4 len;
  const udbyte *r = reply_of(buf, &len);
  if (r == nullptr || len < MSG_HEAD_SIZE) {
    // zql_resp_record_err repeats this length test and so takes its no-header branch. *rc stays
    // unset, and callers must not read it after false.
    zql_resp_record_err(area, buf, cnvt);
    return false;
  }
  *rc = kx_le_get_i32(r + MSG_HEAD_OFF_RET);
  return true;
}

extern "C" sdint4 zql_resp_nsimple(diag_area *diag, msgbuf *buf, const con_cnvt_info *cnvt) {
  sdint4 rc;
  if (!head_rc(diag, buf, cnvt, &rc)) return -1;
  return rc < 0 ? zql_resp_record_err(diag, buf, cnvt) : 0;
}

extern "C" sdint4 zql_resp_put_data2(diag_area *diag, msgbuf *buf, const con_cnvt_info *cnvt,
                                     udbyte *head_out) {
  // The head of a value with a 64-bit length (kind 4) and of the others.
  constexpr udint4 kHead = 21, kHeadWide = 29;
  constexpr udbyte kKindWide = 4;
  if (zql_resp_nsimple(diag, buf, cnvt) < 0) return -1;
  // The kind byte is read only if the reply reaches it; otherwise the narrow size is assumed and
  // the length check below decides. The caller must provide 29 bytes, since the size is known only
  // from the reply.
  const udint4 n =
      buf->reply_len > RPL_PUT_DATA2_KIND && buf->reply[RPL_PUT_DATA2_KIND] == kKindWide ? kHeadWide
                                                                                         : kHead;
  if (buf->reply_len < MSG_HEAD_SIZE + n) {
    zql_diag(diag, cnvt, EC_ZQL_INVALID_COMM_MSG);
    return -1;
  }
  memcpy(head_out, buf->reply + MSG_HEAD_SIZE, n);
  return 0;
}

// Reads the header unchecked, so callers must first have verified that the reply holds one.
static void store_stmt_id(dhstmt *stmt, const msgbuf *buf) {
  sdint4 id = kx_le_get_i32(buf->reply + MSG_HEAD_OFF_STMT);
  if (buf->server == 0)
    stmt->svr_stmt_id = id;
  else
    stmt->svr_stmt_id2 = id;
}

// Leaves no diagnostic record: the caller gets the code and the text. The ext_desc kept here is
// what zql_resp_alloc_stmt_for_rwseparate compares with, so this call has to come first.
extern "C" sdint4 zql_resp_alloc_stmt(dhstmt *stmt, msgbuf *buf, char *buffer, udint4 cap) {
  const con_cnvt_info *cnvt = &stmt->con->cnvt_info;
  if (buffer && cap) buffer[0] = '\0';
  if (buf->reply == nullptr || buf->reply_len < MSG_HEAD_SIZE) return EC_ZQL_INVALID_COMM_MSG;
  sdint4 rc = kx_le_get_i32(buf->reply + MSG_HEAD_OFF_RET);
  if (rc < 0) {
    zql_resp_get_err_msg(buf->reply, buf->reply_len, cnvt, buffer, cap);
    return rc;
  }
  store_stmt_id(stmt, buf);
  stmt->exec.ext_desc = buf->reply[RPL_ALLOC_EXT_DESC];
  return EC_ZQL_SUCCESS;
}

extern "C" sdint4 zql_resp_alloc_stmt_for_rwseparate(dhstmt *stmt, msgbuf *buf) {
  dhcon *con = stmt->con;
  sdint4 rc;
  if (!head_rc(&con->diag, buf, &con->cnvt_info, &rc)) return -1;
  if (rc < 0) return zql_resp_record_err(&con->diag, buf, &con->cnvt_info);
  store_stmt_id(stmt, buf);
  if (buf->reply[RPL_ALLOC_EXT_DESC] != stmt->exec.ext_desc) {
    zql_diag(con, EC_ZQL_SVR_VERSION_NOT_SUPPORT);
    return -1;
  }
  return 0;
}

// The state passed to the routing is a fixed 0, which zql_trx_is_over accepts, so the decision
// does not depend on the reply's content.
static sdint4 trx_end(dhcon *con, msgbuf *buf) {
  sdint4 rc, ret = 0;
  if (!head_rc(&con->diag, buf, &con->cnvt_info, &rc))
    ret = -1;
  else if (rc < 0)
    ret = zql_resp_record_err(&con->diag, buf, &con->cnvt_info);
  // Error or not, the transaction is over and counts for the routing.
  zql_resp_switch_con_svr(con, buf->server, 0);
  return ret;
}

extern "C" sdint4 zql_resp_commit(dhcon *con, msgbuf *buf) { return trx_end(con, buf); }
extern "C" sdint4 zql_resp_rollback(dhcon *con, msgbuf *buf) { return trx_end(con, buf); }

extern "C" void zql_resp_switch_con_svr(dhcon *con, sdint4 server_index, sdint4 trx_state) {
  if (!con->addr.rw_sep_on || !zql_trx_is_over(trx_state)) return;
  // The two shortcuts leave a percentage of 1 to 99 for the arithmetic below, so 100 - r cannot
  // wrap.
  if (con->route.resp_svr_isolation == 3 || con->addr.rw_percent >= 100) {
    os_interlock_set(&con->addr.cur_server, 0);
    return;
  }
  if (con->addr.rw_percent <= 0) {
    os_interlock_set(&con->addr.cur_server, 1);
    return;
  }
  udint8 p, s;
  // Only the counter of the server that just finished is raised; the other is merely read.
  if (server_index != 0) {
    s = (udint8)os_interlock_inc64(&con->route.rw_standby_count);
    p = (udint8)os_interlock_read64(&con->route.rw_primary_count);
  } else {
    p = (udint8)os_interlock_inc64(&con->route.rw_primary_count);
    s = (udint8)os_interlock_read64(&con->route.rw_standby_count);
  }
  udint8 r = (udint8)con->addr.rw_percent;
  // Compares p / s with r / (100 - r) by cross-multiplying, which avoids dividing by a zero s.
  // With r = 75, p = 3 and s = 1 give 75 >= 75 and choose server 1; p = 2 gives 50 and stays on
  // server 0.
  os_interlock_set(&con->addr.cur_server, p * (100 - r) >= s * r ? 1 : 0);
}

extern "C" sdint4 zql_resp_get_explain(dhstmt *stmt, msgbuf *buf) {
  const con_cnvt_info *cnvt = &stmt->con->cnvt_info;
  sdint4 rc;
  if (!head_rc(&stmt->diag, buf, cnvt, &rc)) return -1;
  zql::msg_reader r = zql::msg_reader::of_reply(buf, RPL_EXPLAIN_PLAN_LEN);
  // Set before the error test so that a failed explain has its function code too. u16_at neither
  // moves the reader nor marks it failed.
  stmt->diag.dyn_fcode = zql_resp_fcode(r.u16_at(RPL_EXPLAIN_KIND));
  if (rc < 0) return zql_resp_record_err(&stmt->diag, buf, cnvt);
  zql::msg_text plan = r.text32();
  if (!r.ok()) {
    zql_diag(&stmt->diag, cnvt, EC_ZQL_INVALID_COMM_MSG);
    return -1;
  }
  udint4 tl = plan.len;
  // Keeps 4 x tl + 1 within 32 bits, as zql_resp_s2c takes a udint4 cap: the largest length let
  // through, 1073741823, needs 4294967293 bytes.
  if (tl > (0xFFFFFFFEu - 1) / 4) {
    zql_diag(&stmt->diag, cnvt, EC_ZQL_INVALID_COMM_MSG);
    return -1;
  }
  size_t cap = (size_t)tl * 4 + 1;
  char *text = (char *)di_malloc(nullptr, cap, KX_FLINE);
  if (text == nullptr) {
    zql_diag(&stmt->diag, cnvt, EC_ZQL_OUT_OF_MEMORY);
    return -1;
  }
  // Plan texts are always in the server's page.
  zql_resp_s2c(cnvt, 1, plan.p, tl, text, (udint4)cap, (udint4)cap - 1);
  // The old plan is freed only once the new one is complete, so every failure above keeps it. The
  // statement's diagnostic header then owns the new buffer.
  di_free(nullptr, stmt->diag.explain);
  stmt->diag.explain = text;
  return 0;
}
