// System V IPC transport.
#include "comm/comm_ipc.h"

sdint4 comm_ipc_msg_send(comm_port *, const udbyte *, udint4) { return 0; }
sdint4 comm_ipc_msg_recv(void *, comm_port *, udint4 *, udbyte **, udint4, comm_keep_buf *) {
  return 0;
}
void comm_ipc_register(void) {}
