// Message framing: compression, body encryption with its digest, and the
// check byte or CRC-32 tail of every message a port sends and receives.
#pragma once

#include "base/kx_base.h"
#include "comm/comm_port.h"

ZQL_C_BEGIN

#define COMM_MSG_HEAD_LEN 64
#define COMM_MSG_TAIL_LEN 4
#define COMM_CMD_HEARTBEAT 269
#define COMM_CMD_RIO 65
#define COMM_CMD_LOGIN 1
#define COMM_CMD_PASSWD_CHG 25

// Framing codes.
#define COMM_MSG_ERR_TRANS (-6007)
#define COMM_MSG_ERR_UNCPR (-6008)
#define COMM_MSG_ERR_CPR (-6009)
#define COMM_MSG_ERR_ENCRYPT (-6148)
#define COMM_MSG_ERR_DECRYPT (-6153)
#define COMM_MSG_ERR_TYPE (-1)
#define COMM_MSG_ERR_DUMP_NAME (-7039)
#define COMM_MSG_ERR_DUMP_OPEN (-4546)

#define COMM_WORK_BUF_MIN 32640u
#define COMM_WORK_BUF_KEEP 65280u
#define COMM_WORK_BUF_MAX 0x20000000u
#define COMM_DUMP_MAX 33554432u

// message must have 4 spare bytes behind length for the CRC-32 tail.
// 0, -6007, -6009 or -6148.
ZQL_EXPORT sdint4 comm_msg_send(void *mem, comm_port *port, udbyte *message, udint4 length);
ZQL_EXPORT sdint4 comm_msg_send_low(void *mem, comm_port *port, udbyte *message, udint4 length,
                                    sdint4 single);
// Receives one plain message into *buffer_in_out (capacity bytes, at least
// one header). A larger message comes in a replacement block from
// mem_malloc_ex(mem), which the caller frees with mem_free. 0, -6007,
// -6008, -6153 or -1.
ZQL_EXPORT sdint4 comm_msg_recv_low(void *mem, comm_port *port, udint4 *length_in_out,
                                    udbyte **buffer_in_out, udint4 capacity,
                                    sdint4 drop_heartbeats);
ZQL_EXPORT sdint4 comm_msg_recv(void *mem, comm_port *port, udint4 *length, udbyte **buffer,
                                udint4 capacity);
// Receives and checks one or several messages, without decrypting or
// decompressing them; 0, -6007 or -1.
ZQL_EXPORT sdint4 comm_msg_mutil_recv(void *mem, comm_port *port, udint4 *length, udbyte **buffer,
                                      udint4 capacity);
ZQL_EXPORT sdint4 comm_msg_send_rio(void *mem, comm_port *port, udbyte *message, udint4 length,
                                    const udbyte *extra, udint4 extra_length);
ZQL_EXPORT sdint4 comm_msg_send_simple(comm_port *port, udbyte *message, udint4 length);
ZQL_EXPORT udint4 comm_msg_tail_len_get(comm_port *port);
// Writes a refused message to "../log/comm_msg_<time>.dmp": 0, -7039 or
// -4546. Login and password-change messages keep only their header.
ZQL_EXPORT sdint4 comm_msg_dump(const udbyte *data, udint4 length);
// Sizes a work buffer of the port for needed bytes (4 spare bytes behind).
ZQL_EXPORT void comm_alloc_msg_buf(void *mem, udbyte **buffer, udint4 *capacity, udint4 needed);
// 1 when the message's CRC-32 tail or check byte is right (a tail is then
// taken off its body length).
ZQL_EXPORT sdint4 comm_msg_recv_check_crc(comm_port *port, udbyte *message);

ZQL_C_END

#ifdef __cplusplus
namespace comm_msg_internal {
// The check byte a message gets: the sum of its body for commands 379 to
// 398, else the XOR of header bytes 0 to 18.
udbyte check_byte(const udbyte *message);
}  // namespace comm_msg_internal
#endif
