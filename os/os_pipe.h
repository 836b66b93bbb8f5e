// Pipes between a host program and its child processes.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// The two descriptors of a pipe (either may be -1 when unused).
typedef struct os_pipe {
  int fd_read;
  int fd_write;
} os_pipe;

// Waits of the pipe calls, in milliseconds; a negative wait has no limit.
#define OS_PIPE_WAIT_FOREVER (-1)
// Largest piece one send writes at a time.
#define OS_PIPE_SEND_PIECE 4096

// One read of up to size bytes, waiting at most wait ms for data; 1 with the
// count stored, 0 on failure, time-out or end of pipe.
ZQL_EXPORT sdint4 os_pipe_read(os_pipe *pipe, void *buf, udint4 size, udint4 *received_out,
                               sdint4 wait);
// Reads exactly length bytes, each read waiting at most wait ms; 1 or 0.
ZQL_EXPORT sdint4 os_pipe_recv(os_pipe *pipe, void *buf, udint4 length, sdint4 wait);
// Writes all bytes in pieces of at most 4,096; 1 or 0 (a pipe whose reader is
// gone gives 0, never a signal).
ZQL_EXPORT sdint4 os_pipe_send(os_pipe *pipe, const void *data, udint4 length);

ZQL_C_END
