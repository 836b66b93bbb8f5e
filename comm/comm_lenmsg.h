// Messages whose first four bytes (native order) give their whole length,
// the length word included, with a 16-bit command at offset 4; and the
// cluster-resource service messages on top of them, whose 14-byte head
// carries a version and a CRC-32 of the whole message.
#pragma once

#include "base/kx_base.h"
#include "comm/comm_port.h"

ZQL_C_BEGIN

struct rt_memobj;

#define DCRS_MSG_HEAD_LEN 14
#define DCRS_MSG_VERSION 1
#define DCRS_OFF_LEN 0
#define DCRS_OFF_VERSION 4
#define DCRS_OFF_CRC 10

// 1 with the total length of the whole messages received in *length_out, or
// 0. A length below min_length or above COMM_MSG_MAX_LEN is refused. A
// message longer than capacity is completed in a new block (from memobj when
// given, else mem) that replaces *buffer_in_out; the caller frees it.
ZQL_EXPORT sdint4 comm_inet_msg_recv_for_ecs(void *mem, struct rt_memobj *memobj, comm_port *port,
                                             udint4 min_length, udint4 *length_out,
                                             udbyte **buffer_in_out, udint4 capacity);
ZQL_EXPORT sdint4 comm_inet_msg_recv_for_ecs_low(void *mem, struct rt_memobj *memobj,
                                                 comm_port *port, udint4 min_length,
                                                 udint4 *length_out, udbyte **buffer_in_out,
                                                 udint4 capacity);

ZQL_EXPORT udint4 dcrs_msg_calc_crc(const void *data, udint4 length);
// Sets the CRC field, then sends; comm_inet_msg_send's result.
ZQL_EXPORT sdint4 dcrs_msg_send(comm_port *port, udbyte *message, udint4 length);
ZQL_EXPORT sdint4 dcrs_msg_recv(void *mem, comm_port *port, udbyte **buffer_in_out, udint4 capacity,
                                udint4 *length_out);
ZQL_EXPORT sdint4 dcrs_msg_is_valid(const udbyte *message, udint4 length);
ZQL_EXPORT sdint4 dcrs_msg_is_valid_version(udint2 version);

ZQL_C_END
