// RDMA transport: a reliable-connected queue pair per port, set up with the
// RDMA connection manager (librdmacm and libibverbs, loaded at run time).
// Messages go in send-with-immediate blocks of at most 29,696 bytes whose
// immediate is the block length in network order, into pre-posted receive
// buffers. One thread per process reads the connection manager's events of
// outgoing connections; listeners of a server host hand their connections
// to the host through the hook table.
#pragma once

#include "base/kx_base.h"
#include "comm/comm_port.h"
#include "os/os_thread.h"

ZQL_C_BEGIN

#define COMM_RDMA_MBLK_SIZE 29696u
#define CR_RDMA_REG_MR_ERROR 2035

struct ibv_context;
struct rdma_cm_id;
struct rdma_conn_param;
struct comm_rdma_conn;

// The 27 entry points looked up by name, in table order.
typedef struct comm_rdma_funs {
  void *verbs_lib;
  void *cm_lib;
  void *fn[27];
} comm_rdma_funs;
ZQL_EXPORT comm_rdma_funs *comm_rdma_funs_get(void);

ZQL_EXPORT sdint4 comm_rdma_init(void *env, udint4 max_send_wr, udint4 max_recv_wr, udint4 cq_mod);
ZQL_EXPORT void comm_rdma_destroy(void *env);
ZQL_EXPORT sdint4 comm_rdma_load_libs(void);
ZQL_EXPORT sdint4 comm_rdma_unload_libs(void);
ZQL_EXPORT sdint4 comm_rdma_build_conn_mgr(sdint4 log_flag);
ZQL_EXPORT sdint4 comm_rdma_context_inited(void);
ZQL_EXPORT sdint4 comm_rdma_build_context(struct ibv_context *device, sdint4 log_flag);
// sizes 1: the context's (server MAL) sizes; else 1, 1, 16.
ZQL_EXPORT struct comm_rdma_conn *comm_rdma_alloc_conn_res(void *mem, struct rdma_cm_id *cm_id,
                                                           sdint4 sizes);
ZQL_EXPORT sdint4 comm_rdma_build_conn_res(struct comm_rdma_conn *conn, sdint4 log_flag);
ZQL_EXPORT void comm_rdma_free_conn_res(void *mem, struct comm_rdma_conn *conn);
ZQL_EXPORT void comm_rdma_build_params(struct rdma_conn_param *params);
ZQL_EXPORT void comm_rdma_real_disconnect(struct rdma_cm_id *cm_id);
ZQL_EXPORT sdint4 comm_rdma_event_chnl_poll(int fd);
ZQL_EXPORT sdint4 comm_rdma_comm_port_init(struct rdma_cm_id *cm_id, comm_port *port);
ZQL_EXPORT sdint4 comm_rdma_server_connect_port(void *mem, comm_port *port, const char *host,
                                                udint2 port_no, sdint4 log_flag, void *sizes);
// A host's pre-registered send buffer: sends of the port go from mr, and
// after the last block of each the object (flag 1) is handed back through
// hook 6 with mem once its send completed.
ZQL_EXPORT void comm_rdma_send_mr_set(void *mem, comm_port *port, void *mr, void *object,
                                      udbyte flag);
ZQL_EXPORT void comm_rdma_send_mr_reset(comm_port *port);
// What a connection was given, for tests and hosts.
typedef struct comm_rdma_sizes {
  udint4 max_send_wr, max_recv_wr, cq_mod, mblk_size;
} comm_rdma_sizes;
ZQL_EXPORT void comm_rdma_conn_sizes(const struct comm_rdma_conn *conn, comm_rdma_sizes *out);
// Send completions waited for so far on a connection.
ZQL_EXPORT udint8 comm_rdma_conn_acks(const struct comm_rdma_conn *conn);

// The transport slots of type 5.
ZQL_EXPORT sdint4 viordma_error(vio *v);
ZQL_EXPORT sdint8 viordma_recv(vio *v, void *buffer, size_t length);
ZQL_EXPORT sdint8 viordma_peek(vio *v, void *buffer, size_t length);
ZQL_EXPORT sdint8 viordma_send(vio *v, const void *buffer, size_t length);
ZQL_EXPORT sdint4 viordma_close(vio *v);
ZQL_EXPORT sdint4 viordma_peer_addr(vio *v, char *host_out, udint2 *port_out, sdint4 with_mac);
ZQL_EXPORT sdint4 viordma_setnodelay(vio *v);
ZQL_EXPORT sdint4 viordma_setkeepalive(vio *v, sdint4 on);
ZQL_EXPORT sdint4 viordma_settimeout(vio *v, sdint4 which, udint4 ms);
ZQL_EXPORT sdint4 viordma_reset_linger(vio *v);
ZQL_EXPORT void viordma_free(vio *v);

// Listeners of a server host. kind 0 plain client ports (hook 5); kinds 2
// to 6 AP ports (the kind's memory object from hook 8, the first message
// through hook 7, the port to hook 9); any other kind disconnects the
// connection.
typedef struct comm_rdma_listener {
  struct rdma_cm_id *cm_id;
  void *channel;
  sdint4 running;  // atomic
  sdint4 exit;     // atomic
  sdint4 kind;
  os_thread_t thread;  // joined when the thread is ended
  sdint4 joinable;     // a thread was started and not yet joined
} comm_rdma_listener;
ZQL_EXPORT sdint4 comm_rdma_create_listener(void *mem, udint2 port_no, sdint4 kind,
                                            comm_rdma_listener **listener_out);
ZQL_EXPORT void comm_rdma_create_listener_thread(comm_rdma_listener *l);
ZQL_EXPORT void comm_rdma_create_mal_listener_thread(comm_rdma_listener *l);
// Asks the listener's thread to end and joins it. The library's shut-down
// (comm_rdma_destroy) does it for every listener whose thread still runs,
// and releases its identifier and channel; the host still frees the record.
ZQL_EXPORT void comm_rdma_exit_lsnr_thread(comm_rdma_listener *l);
ZQL_EXPORT void comm_rdma_close_listener(void *mem, comm_rdma_listener *l);

// Fills the transport slots for RDMA (connect, release).
ZQL_EXPORT void comm_rdma_register(void);

ZQL_C_END
