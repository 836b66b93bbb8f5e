// Request frame, simple requests and the text writer. See zql_req.h and
// docs/requests.md.
#include "zql/src/stmt/zql_req.h"

#include "knl/di_mem.h"
#include "pub/mbs/kx_cvt.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/types/zql_util.h"

namespace {

bool converts(sdint4 mode) {
  return mode == ZQL_CNVT_FROM_UTF8 || mode == ZQL_CNVT_TO_UTF8 || mode == ZQL_CNVT_GBK_TO_GB18030;
}

// Bytes a message can still take behind what the buffer holds.
udint8 message_room(const msgbuf *buf) {
  return buf->used < ZQL_MSG_MAX_LEN ? ZQL_MSG_MAX_LEN - buf->used : 0;
}

}  // namespace

extern "C" {

void zql_req_begin(msgbuf *buf, dhstmt *stmt, udint2 command) {
  msgbuf_reset(buf);
  msgbuf_set_stmt(buf, stmt);
  msgbuf_set_ncmd(buf, command);
}

sdint4 zql_req_nsimple(msgbuf *buf, udint2 command, dhstmt *stmt) {
  zql_req_begin(buf, stmt, command);
  msgbuf_set_nlen(buf);
  return 0;
}

sdint4 zql_req_alloc_stmt(msgbuf *buf) {
  zql_req_begin(buf, nullptr, CMD_STMT_ALLOCATE);
  msgbuf_set_field_1byte(buf, RQL_ALLOC_STMT_FLAG, 1);
  msgbuf_set_nlen(buf);
  return 0;
}

sdint4 zql_req_sessiso(msgbuf *buf, sdint4 level) {
  zql_req_begin(buf, nullptr, CMD_SESS_ISO);
  msgbuf_set_field_4bytes(buf, RQL_SESS_ISO_LEVEL, static_cast<udint4>(level));
  msgbuf_set_nlen(buf);
  return 0;
}

sdint4 zql_req_more_result(msgbuf *buf, dhstmt *stmt, udint2 option) {
  zql_req_begin(buf, stmt, CMD_MORE_RESULT);
  msgbuf_set_field_2bytes(buf, RQL_MORE_RESULT_OPTION, option);
  msgbuf_set_nlen(buf);
  return 0;
}

sdint4 zql_req_table_ts(msgbuf *buf, dhstmt *stmt, udint2 count, const udint4 *ids) {
  zql_req_begin(buf, stmt, CMD_TAB_TIMESTAMPS);
  msgbuf_set_field_2bytes(buf, RQL_TAB_TS_COUNT, count);
  for (udint2 i = 0; i < count; i++) msgbuf_write_4bytes(buf, ids[i]);
  msgbuf_set_nlen(buf);
  return msgbuf_status(buf);
}

udint8 zql_req_text_work_size(sdint4 mode, udint4 len) {
  if (!converts(mode)) return 0;
  return len <= ZQL_REQ_TEXT_INLINE_MAX ? ZQL_REQ_TEXT_INLINE : 4 * static_cast<udint8>(len) + 1;
}

sdint4 zql_req_write_text(msgbuf *buf, const con_cnvt_info *cnvt, sdint4 from, const char *text,
                          udint4 len) {
  const sdint4 mode = zql_get_cnvt_mode(from, cnvt->server_code);
  const udint8 room = message_room(buf);  // for the text and its NUL
  if (!converts(mode)) {
    if (static_cast<udint8>(len) + 1 > room) return EC_ZQL_MSG_TOO_LONG;
    msgbuf_write(buf, text, len);
    msgbuf_write_1byte(buf, 0);
    return msgbuf_status(buf);
  }
  // 4 x len covers every expansion of the three conversions; a block that
  // could never be sent is not asked for, it ends at what a message holds.
  char inline_work[ZQL_REQ_TEXT_INLINE];
  char *work = inline_work;
  udint8 size = zql_req_text_work_size(mode, len);
  const bool clipped = size > room;
  if (clipped) size = room;
  if (size == 0) return EC_ZQL_MSG_TOO_LONG;
  if (len > ZQL_REQ_TEXT_INLINE_MAX) {
    work = static_cast<char *>(di_malloc(buf->mem, size, KX_FLINE));
    if (work == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  }
  slength used = 0, out = 0;
  const slength offered = static_cast<slength>(size - 1);  // the NUL stays in the block
  slength chars = 0;
  // The text's page is the source, the server's the target.
  sdint4 r = zql_charset_convert(mode, from, cnvt->server_code, text, len, work, offered, &chars,
                                 &used, &out);
  sdint4 rc;
  if (r >= 0 && used == static_cast<slength>(len) && out >= 0 && out <= offered) {
    work[out] = 0;
    msgbuf_write(buf, work, static_cast<udint4>(out) + 1);
    rc = msgbuf_status(buf);
  } else if (r >= 0 && clipped) {
    rc = EC_ZQL_MSG_TOO_LONG;  // stopped at the end of the room, not in the text
  } else {
    // A cut character, or a code page the converter has no table for (it
    // then consumes nothing): the text is not sent cut.
    rc = mode == ZQL_CNVT_FROM_UTF8 ? EC_ZQL_UTF_NOT_INTEGRATED : EC_ZQL_STR_NOT_INTEGRATED;
  }
  if (work != inline_work) di_free(buf->mem, work);
  return rc;
}

}  // extern "C"
