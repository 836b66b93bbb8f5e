// Parameter messages a host program exchanges with a child process over a
// pipe: an 18-byte header (return code, parameter count, type, length and
// precision of the returned value, length of the data that follows), then
// the data.
#pragma once

#include "base/kx_base.h"
#include "os/os_pipe.h"

ZQL_C_BEGIN

#define CMSG_HEAD_LEN 18
// What one read takes, and the largest buffer that stays the caller's.
#define CMSG_READ_MAX 4096

ZQL_EXPORT sdint4 cmsg_get_retcode(const udbyte *message);
ZQL_EXPORT void cmsg_set_retcode(udbyte *message, sdint4 code);
ZQL_EXPORT udint2 cmsg_get_param_num(const udbyte *message);
ZQL_EXPORT void cmsg_set_param_num(udbyte *message, udint2 count);
ZQL_EXPORT udint2 cmsg_get_ret_type(const udbyte *message);
ZQL_EXPORT void cmsg_set_ret_type(udbyte *message, udint2 type);
ZQL_EXPORT udint2 cmsg_get_ret_len(const udbyte *message);
ZQL_EXPORT void cmsg_set_ret_len(udbyte *message, udint2 length);
ZQL_EXPORT udint2 cmsg_get_ret_prec(const udbyte *message);
ZQL_EXPORT void cmsg_set_ret_prec(udbyte *message, udint2 precision);
ZQL_EXPORT udint4 cmsg_get_data_len(const udbyte *message);
ZQL_EXPORT void cmsg_set_data_len(udbyte *message, udint4 length);

// Sends the header alone with the code and data length 0; 1 or 0.
ZQL_EXPORT sdint4 cmsg_send_err_msg(os_pipe *pipe, udbyte *message, sdint4 code);
// Receives one whole message into *buffer_in_out (at least CMSG_READ_MAX
// bytes). A message longer than *capacity_in_out goes into a new block of
// its size from mem that replaces the buffer and its capacity; the old one
// is freed only when it was above CMSG_READ_MAX bytes (a smaller one is
// the caller's). 1, or 0.
ZQL_EXPORT sdint4 cmsg_recv_buf(void *mem, os_pipe *pipe, udbyte **buffer_in_out,
                                udint4 *capacity_in_out, sdint4 wait);

ZQL_C_END
