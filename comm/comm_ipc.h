// System V IPC transport between a client and a server of one machine: a
// listener (mutex, segment, two semaphores) where clients register, and per
// connection a 2 MiB message segment with a write and a read semaphore.
#pragma once

#include "base/kx_base.h"
#include "comm/comm_port.h"

ZQL_C_BEGIN

// Largest message through the segment (header included).
#define COMM_IPC_MSG_MAX 2097152u

ZQL_EXPORT sdint4 comm_ipc_msg_send(comm_port *port, const udbyte *data, udint4 length);
ZQL_EXPORT sdint4 comm_ipc_msg_recv(void *mem, comm_port *port, udint4 *length_out,
                                    udbyte **buffer_inout, udint4 buffer_size, comm_keep_buf *keep);

// Fills the transport slots for IPC (connect, release).
ZQL_EXPORT void comm_ipc_register(void);

ZQL_C_END
