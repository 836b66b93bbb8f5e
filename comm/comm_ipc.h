// System V IPC transport between a client and a server of one machine: a
// listener (mutex, segment, two semaphores) where clients register, and per
// connection a 2 MiB message segment with a write and a read semaphore.
// Every object is named by ftok() on the key directory (KX_HOME, else the
// working directory) and a project number, is created with mode 0600, and
// is used only when it belongs to this process's user and nobody else may
// reach it.
#pragma once

#include "base/kx_base.h"
#include "comm/comm_port.h"

ZQL_C_BEGIN

// Largest message through the segment (header included).
#define COMM_IPC_MSG_MAX 2097152u
#define COMM_IPC_LSN_SIZE 32768u
#define COMM_IPC_PROJ_MUTEX 4
#define COMM_IPC_PROJ_LSN_SHM 1
#define COMM_IPC_PROJ_LSN_WRITE 2
#define COMM_IPC_PROJ_LSN_READ 3
#define COMM_IPC_MODE 0600

typedef struct ipc_sem {
  sdint4 key;
  sdint4 id;
} ipc_sem;

// What the transport keeps in a port (its IPC block).
typedef struct ipc_info {
  sdint4 shm_id;
  sdint4 shm_key;
  sdint4 shm_size;
  sdint4 peer_pid;
  void *shm_addr;
  ipc_sem write_sem;  // raised after this side wrote a message
  ipc_sem read_sem;   // waited on before this side reads one
} ipc_info;

ZQL_EXPORT ipc_info *comm_ipc_info(comm_port *port);

// The key directory into dir (cap bytes); 0, or -1 when it does not fit.
ZQL_EXPORT sdint4 ipc_get_tok_dir(char *dir, size_t cap);

// Semaphores; 1 done, 0 failed. A create never removes an object of
// another user; force removes one of ours first.
ZQL_EXPORT sdint4 ipc_sema_create(ipc_sem *sem, sdint4 project, sdint4 force);
ZQL_EXPORT sdint4 ipc_sema_open(ipc_sem *sem, sdint4 project);
ZQL_EXPORT void ipc_sema_free(ipc_sem *sem);
ZQL_EXPORT sdint4 ipc_sema_p(ipc_sem *sem);
ZQL_EXPORT sdint4 ipc_sema_v(ipc_sem *sem);
ZQL_EXPORT sdint4 ipc_sema_set_val(ipc_sem *sem, sdint4 value);
ZQL_EXPORT sdint4 ipc_sema_get_val(ipc_sem *sem);
ZQL_EXPORT sdint4 ipc_mutex_create(ipc_sem *mutex, sdint4 project, sdint4 force);
ZQL_EXPORT sdint4 ipc_mutex_open(ipc_sem *mutex, sdint4 project);
ZQL_EXPORT sdint4 ipc_mutex_enter(ipc_sem *mutex);
ZQL_EXPORT sdint4 ipc_mutex_exit(ipc_sem *mutex);
ZQL_EXPORT sdint4 ipc_mutex_free(ipc_sem *mutex);

// Segments; 0 or a negative code (-9728 create, -4546 open or attach).
ZQL_EXPORT void ipc_info_init(ipc_info *info);
ZQL_EXPORT sdint4 ipc_info_create(ipc_info *info, sdint4 project, sdint4 size, sdint4 force);
ZQL_EXPORT sdint4 ipc_info_open(ipc_info *info, sdint4 project, sdint4 size);
ZQL_EXPORT sdint4 ipc_info_attach(ipc_info *info);
ZQL_EXPORT void ipc_info_detach(ipc_info *info);
ZQL_EXPORT void ipc_info_remove(ipc_info *info);
ZQL_EXPORT void ipc_info_close_handle(ipc_info *info);
ZQL_EXPORT void ipc_info_deinit(ipc_info *info);

// Client registration through the listener; 1 connected, 0 failed (no
// listener object is held afterwards).
ZQL_EXPORT sdint4 comm_ipc_server_connect(comm_port *port);
// Up to COMM_IPC_MSG_MAX bytes: the message goes whole, 1. Longer: only the
// header goes, with body length -1 (the logout), and 0.
ZQL_EXPORT sdint4 comm_ipc_msg_send(comm_port *port, const udbyte *data, udint4 length);
// 1 with the message; 0 failed, closed meanwhile, or the peer's -1 header
// (then *length_out is 0xFFFFFFFF).
ZQL_EXPORT sdint4 comm_ipc_msg_recv(void *mem, comm_port *port, udint4 *length_out,
                                    udbyte **buffer_inout, udint4 buffer_size, comm_keep_buf *keep);

// The server half: the listener objects, and one registration answered.
typedef struct ipc_listener {
  ipc_sem mutex;
  ipc_info shm;
  ipc_sem write_sem;  // clients raise it after their request
  ipc_sem read_sem;   // clients wait on it for the answer
  sdint4 next_proj;
} ipc_listener;
ZQL_EXPORT sdint4 comm_ipc_listener_create(ipc_listener *l);
// Waits up to wait_ms for a request; 1 with port connected (server side),
// 0 when none came or it could not be served (the client is refused).
ZQL_EXPORT sdint4 comm_ipc_listener_accept(ipc_listener *l, comm_port *port, sdint4 wait_ms);
ZQL_EXPORT void comm_ipc_listener_free(ipc_listener *l);

// Fills the transport slots for IPC (connect, release).
ZQL_EXPORT void comm_ipc_register(void);

ZQL_C_END
