// Helpers shared by the start-up and login sources.
#pragma once

#include <string.h>

#include <string>

#include "base/kx_base.h"
#include "comm/comm_port.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_login.h"
#include "zql/src/net/zql_msgrd.h"
#include "zql/src/zql_handles.h"

namespace zql_login_impl {

// A reader over the reply of a buffer: the head and its body length bytes
// (never more than arrived), positioned at the body. False when the reply is
// shorter than a head or than its body length.
bool reply_of(msgbuf *buf, zql::msg_reader *out);
inline udint2 reply_code(const zql::msg_reader &r) { return r.u16_at(MSG_HEAD_OFF_CMD); }
inline sdint4 reply_ret(const zql::msg_reader &r) { return r.i32_at(MSG_HEAD_OFF_RET); }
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
// server's port, without failover, through the exchange's send and receive.
// 0, or a negative code already recorded.
sdint4 exchange(dhcon *con, sdint4 standby, msgbuf *buf);

// "host:port" of a server record, the path alone for a Unix socket: how
// the detail of a failed login names the server.
std::string where_of(const dhcon *con, const con_svr_info *s);

// A request head: command, statement id 0, zero fields.
void start_request(msgbuf *buf, udint2 command, udint4 stmt_id);

}  // namespace zql_login_impl
