// Helpers shared by the start-up and login sources.
#pragma once

#include <string.h>

#include "base/kx_base.h"
#include "comm/comm_port.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_login.h"
#include "zql/src/zql_handles.h"

namespace zql_login_impl {

inline udint2 rd2(const udbyte *p) { return static_cast<udint2>(p[0] | p[1] << 8); }
inline udint4 rd4(const udbyte *p) {
  return static_cast<udint4>(p[0]) | static_cast<udint4>(p[1]) << 8 |
         static_cast<udint4>(p[2]) << 16 | static_cast<udint4>(p[3]) << 24;
}
inline udint8 rd8(const udbyte *p) { return rd4(p) | static_cast<udint8>(rd4(p + 4)) << 32; }
inline void wr2(udbyte *p, udint2 v) {
  p[0] = static_cast<udbyte>(v);
  p[1] = static_cast<udbyte>(v >> 8);
}
inline void wr4(udbyte *p, udint4 v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<udbyte>(v >> (8 * i));
}

// Records a client code with its table text (text null) or a given text.
void rec_err(dhcon *con, sdint4 code, const char *text = nullptr);

// Reply bytes of a buffer: the head, then body length bytes.
struct reply_view {
  const udbyte *p;
  udint4 len;  // head + body, never more than what arrived
  udint2 code() const { return rd2(p + MSG_HEAD_OFF_CMD); }
  sdint4 ret() const { return static_cast<sdint4>(rd4(p + MSG_HEAD_OFF_RET)); }
};
// False when the reply is shorter than a head or than its body length.
bool reply_of(msgbuf *buf, reply_view *out);

// Offset just past the four-part error block that every reply body starts
// with, or 0 when it does not fit in len. text/text_len: the fourth part.
udint4 skip_err_block(const udbyte *p, udint4 len, const udbyte **text, udint4 *text_len);
// Checks the error block: parts 1-3 at most 128 bytes, part 4 at most 2,048.
// The offset past it, or 0.
udint4 check_err_block(const udbyte *p, udint4 len);
// Records the error of a negative return code with the reply's text.
void rec_reply_err(dhcon *con, msgbuf *buf);

// Text to the server by c2s_mode (1 UTF-8 to the server page, 2 local page
// to UTF-8, 3 GBK to GB18030, other: copied) into at most cap - 1 bytes and
// a NUL: the bytes written, or -1 when the text does not convert whole or
// does not fit.
sdint4 conv_c2s(const con_cnvt_info &ci, const char *src, udint4 len, char *dst, udint4 cap);
// Server text (names) to the client by s2c_mode; never fails: a text that
// does not convert is cut where the conversion stopped.
udint4 conv_s2c(const con_cnvt_info &ci, const udbyte *src, udint4 len, char *dst, udint4 cap);
// The conversion modes for the connection's local and server pages.
void need_cnvt(con_cnvt_info *ci);

// Sends the request and receives the whole reply into the buffer, on this
// server's port, without failover. 0, or a negative code already recorded.
sdint4 exchange(dhcon *con, sdint4 standby, msgbuf *buf);

// A request head: command, statement id 0, zero fields.
void start_request(msgbuf *buf, udint2 command, udint4 stmt_id);

}  // namespace zql_login_impl
