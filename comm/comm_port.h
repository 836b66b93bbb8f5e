// The communication port, its transport record and operation table, the
// connect dispatch by transport type, the hook table and the client error
// texts.
#pragma once

#include "base/kx_base.h"
#include "comm/comm_zid.h"

ZQL_C_BEGIN

enum comm_vio_type {
  VIO_TYPE_TCP = 0,
  VIO_TYPE_SSL = 1,
  VIO_TYPE_IPC = 2,
  VIO_TYPE_CLOSED = 3,
  VIO_TYPE_UDP = 4,
  VIO_TYPE_RDMA = 5,
  VIO_TYPE_UNIX = 6,
  VIO_TYPE_TLCP = 7,
};

struct vio;
typedef sdint4 (*vio_errno_fn)(struct vio *);
typedef sdint8 (*vio_recv_fn)(struct vio *, void *, size_t);
typedef sdint8 (*vio_send_fn)(struct vio *, const void *, size_t);
typedef sdint4 (*vio_keepalive_fn)(struct vio *, sdint4);
typedef sdint4 (*vio_nodelay_fn)(struct vio *);
typedef sdint4 (*vio_peer_addr_fn)(struct vio *, char *, udint2 *, sdint4);
typedef sdint4 (*vio_close_fn)(struct vio *);
typedef sdint4 (*vio_settimeout_fn)(struct vio *, sdint4, udint4);
typedef void (*vio_free_fn)(struct vio *);
typedef sdint4 (*vio_linger_fn)(struct vio *);

#define VIO_PEER_HOST_SIZE 193
#define VIO_PEER_MAC_SIZE 67

typedef struct vio {
  sdint8 sd;  // 0: none
  udbyte peer_sockaddr[128];
  void *udp;
  char peer_host[VIO_PEER_HOST_SIZE];
  char peer_mac[VIO_PEER_MAC_SIZE];
  udint4 local_flag;
  udint4 type;
  void *rdma_conn;
  void *rdma_send_mr;
  void *rdma_send_obj;
  udbyte rdma_send_flag;
  void *rdma_send_memobj;
  vio_errno_fn vio_errno;
  vio_recv_fn recv;
  vio_recv_fn peek;
  vio_send_fn send;
  vio_keepalive_fn setkeepalive;
  vio_nodelay_fn setnodelay;
  vio_peer_addr_fn peer_addr;
  vio_close_fn close;
  vio_settimeout_fn settimeout;
  vio_free_fn free;
  vio_linger_fn reset_linger;
  void *ssl;
  void *tlcp;
  udint4 proxy_state;
  char *proxy_client;
  udint4 recv_timeout;
  udint4 send_timeout;
} vio;

// IPC block; the IPC transport fills the rest.
typedef struct comm_ipc {
  char side;  // 'S' server, 'C' client
  void *priv[8];
} comm_ipc;

// A work buffer a port keeps from one message to the next, so that large
// messages do not map and fault in fresh memory each time. cap bytes, with
// 4 spare bytes behind them for a CRC-32 tail.
typedef struct comm_keep_buf {
  udbyte *p;
  udint4 cap;
} comm_keep_buf;

// Largest buffer a port keeps after a message; a larger one is given back
// when the message is done.
#define COMM_PORT_KEEP_MAX 4194304u

#define COMM_ERR_TEXT_SIZE 512
#define COMM_HOST_SIZE 130

typedef struct comm_port {
  udbyte tag;  // 'P' once initialised
  vio vio;
  udint4 connect_timeout;
  udint4 timed_send_timeout;
  udint4 msg_recv_timeout;
  char err_text[COMM_ERR_TEXT_SIZE];
  udint4 err_code;
  char host[COMM_HOST_SIZE];
  udint2 peer_port;
  udint4 ack_timeout;
  sdint4 cipher_id;
  sdint4 hash_id;
  udint4 digest_len;
  udint4 dh_public_len;
  udbyte dh_public[128];
  udbyte session_key[128];
  void *ext_session;
  udint4 login_key_only;
  udbyte *crypt_buf;
  udint4 crypt_buf_cap;
  comm_ipc ipc;
  udbyte crc_mode;
  udint2 cpr_mode;
  udbyte cpr_algo;
  udbyte *cpr_buf;
  udint4 cpr_buf_cap;
  void *ssl_ctx;
  void *tlcp_ctx;
  udbyte *recv_buf;
  udbyte *recv_buf_init;
  udint8 sent_count;
  udint8 sent_bytes;
  udint8 recv_count;
  udint8 recv_bytes;
  udint4 stat_on;
  udint8 send_usec;
  udint8 recv_usec;
  udbyte no_recv_retry;
  udbyte heartbeat;
  udint4 ecs_log_all;
  udint8 startup_stamp;
  udbyte stamp_on;
  // Why the last connect failed, for callers that report it: an errno, or
  // the resolver's code (getaddrinfo) when os_err_kind says so.
  udbyte os_err_kind;
  sdint4 os_err;
  // Bound of the client's receives on a socket (TCP or Unix): when not 0,
  // the time (kx_get_usec_tick_count) by which every read must be done.
  // Each read waits in poll() for what is left, so a Unix socket, whose
  // time-out setter does nothing, is bounded the same way; past it a read
  // fails with err_code 110. The caller sets it for an exchange (so one
  // bound covers heartbeats and every part of the reply) and clears it.
  // It bounds a socket send as well: one that finds the buffer full waits
  // in poll() for room only until then.
  udint8 recv_deadline_us;
  // A message receive takes exactly one message and leaves what follows in
  // the socket.
  udbyte recv_one;
  // Work buffers of messages above COMM_WORK_BUF_KEEP bytes, kept up to
  // COMM_PORT_KEEP_MAX each and released when the port is disconnected
  // (comm_server_disconnect_port) or released: the wire bytes
  // of a received message that is decoded, the compressed and the encrypted
  // body (the same two roles on the way in and out).
  comm_keep_buf keep_recv;
  comm_keep_buf keep_cpr;
  comm_keep_buf keep_crypt;
} comm_port;

#define COMM_OS_ERR_NONE 0
#define COMM_OS_ERR_ERRNO 1
#define COMM_OS_ERR_RESOLVER 2

#define COMM_PORT_TAG 'P'
#define COMM_DEFAULT_CONNECT_TIMEOUT 5000u
#define COMM_DEFAULT_PORT 5236

// Client error codes written into err_code.
#define CR_UNKNOWN_ERROR 2000
#define CR_SOCKET_CREATE_ERROR 2001
#define CR_CONNECTION_ERROR 2002
#define CR_CONN_HOST_ERROR 2003
#define CR_IPSOCK_ERROR 2004
#define CR_UNKNOWN_HOST 2005
#define CR_OUT_OF_MEMORY 2008
#define CR_MSG_TOO_LONG 2019
#define CR_FIRST 2000
#define CR_LAST 2023
// Format text of a client error code; the text of 2000 for codes without a row.
ZQL_EXPORT const char *kx_client_error_text(udint4 code);
// err_code = code, err_text = the row's text formatted with the arguments.
void comm_port_set_client_err(comm_port *port, udint4 code, ...);
void comm_port_set_client_err_as(comm_port *port, udint4 code, udint4 row, ...);
// Keeps the OS reason of a failed connect beside err_code.
void comm_port_set_os_err(comm_port *port, udint4 kind, sdint4 err);
// The reason of the last failed connect in words, into out (cap bytes):
// "connect: Connection refused", "name not known", "no answer within
// 5000 ms (time-out)", ...; the port's err_text when no OS reason is kept.
ZQL_EXPORT const char *comm_port_connect_reason(const comm_port *port, char *out, size_t cap);

// Transports whose modules come later plug in here; an empty slot makes the
// operation fail as documented (connect 0 with code 2000 and its text,
// I/O -1, the other calls nothing).
typedef struct comm_transport_plugins {
  sdint4 (*ipc_connect)(void *mem, comm_port *port, const char *host, udint2 port_no);
  sdint4 (*udp_connect)(void *mem, comm_port *port, const char *host, udint2 port_no,
                        zid_adapt *zone_list);
  sdint4 (*rdma_connect)(void *mem, comm_port *port, const char *host, udint2 port_no, sdint4 log,
                         void *rdma_arg);
  void (*udp_destroy)(vio *v, sdint4 flag);
  void (*ssl_ctx_close)(void *ctx);
  void (*tlcp_ctx_close)(void *ctx);
  void (*ipc_release)(comm_port *port);
  void (*rdma_release)(vio *v);
  // -1 fail, 1 more bytes needed, 0 go on after *consumed bytes.
  sdint4 (*proxy_header)(comm_port *port, udbyte *buf, udint4 held, udint4 *consumed);
  void (*ext_session_destroy)(const char *library_name, void *session);
} comm_transport_plugins;
ZQL_EXPORT comm_transport_plugins *comm_get_transport_plugins(void);

ZQL_EXPORT void kx_vio_reset(vio *v, udint4 type);
ZQL_EXPORT void kx_vio_setsocket(vio *v, sdint8 descriptor);

ZQL_EXPORT void comm_port_init_low(comm_port *port, udint4 type);
ZQL_EXPORT void comm_port_init(comm_port *port);
ZQL_EXPORT void comm_port_init2(comm_port *port, udint4 type, udint4 stat_on);
ZQL_EXPORT void comm_port_init_with_ack_timeout(comm_port *port, udint4 seconds);
ZQL_EXPORT void comm_port_set_msg_cpr(comm_port *port, udint2 mode, udbyte algorithm);
ZQL_EXPORT udbyte comm_port_get_crc_flag(comm_port *port);
ZQL_EXPORT sdint4 comm_port_set_local_flag(comm_port *port);
ZQL_EXPORT udint4 comm_port_get_local_flag(comm_port *port);

ZQL_EXPORT sdint4 comm_server_connect_port_low(void *mem, comm_port *port, const char *host,
                                               udint2 port_no, sdint4 log, void *rdma_arg,
                                               sdint4 retry_inprogress, zid_adapt *zone_list);
ZQL_EXPORT sdint4 comm_server_connect_port_inner(void *mem, comm_port *port, const char *host,
                                                 udint2 port_no, zid_adapt *zone_list);
ZQL_EXPORT sdint4 comm_server_connect_port(void *mem, comm_port *port, const char *host,
                                           udint2 port_no);
ZQL_EXPORT sdint4 comm_server_disconnect_port(comm_port *port);
ZQL_EXPORT void comm_port_deinit(void *mem, comm_port *port);
// At least need bytes in b (4 spare behind), its first keep bytes kept when it
// grows; null when memory is short (b is then as it was).
ZQL_EXPORT udbyte *comm_keep_buf_get(void *mem, comm_keep_buf *b, udint4 need, udint4 keep);
// Gives b's memory back when it holds more than COMM_PORT_KEEP_MAX bytes.
ZQL_EXPORT void comm_keep_buf_trim(void *mem, comm_keep_buf *b);
ZQL_EXPORT void comm_keep_buf_release(void *mem, comm_keep_buf *b);
// Receives like comm_inet_msg_recv (no memory object), but a message larger
// than capacity grows into the port's keep_recv buffer instead of new
// blocks; *buffer_in_out is then keep_recv.p, which stays the port's.
ZQL_EXPORT sdint4 comm_inet_msg_recv_kept(void *mem, comm_port *port, udint4 *length_out,
                                          udbyte **buffer_in_out, udint4 capacity,
                                          udint4 len_offset, udint4 header_len);
ZQL_EXPORT void comm_port_free_psess(comm_port *port, const char *library_name);

struct rt_memobj;
typedef struct comm_hdl {
  void *reserved;
  comm_port *port;
} comm_hdl;
ZQL_EXPORT sdint4 comm_hdl_create(void *mem, struct rt_memobj *memobj, comm_hdl **handle_out);
ZQL_EXPORT sdint4 comm_hdl_destory(void *mem, struct rt_memobj *memobj, comm_hdl *handle);

typedef void *comm_hook_fn;
ZQL_EXPORT void comm_dll_hook_init(comm_hook_fn h1, comm_hook_fn h2, comm_hook_fn h3,
                                   comm_hook_fn h4, comm_hook_fn h5, comm_hook_fn h6,
                                   comm_hook_fn h7, comm_hook_fn h8, comm_hook_fn h9);
ZQL_EXPORT comm_hook_fn comm_get_hook(sdint4 slot);  // slot 1..9
ZQL_EXPORT sdint4 comm_get_global_comm_encrypt_id(void);
ZQL_EXPORT void comm_set_global_comm_encrypt_id(sdint4 id);

ZQL_EXPORT sdint4 comm_check_port_closed(comm_port *port);
ZQL_EXPORT sdint4 comm_msg_peek(comm_port *port, udint4 *length_out, udbyte *buffer, udint4 length,
                                sdint4 retry);

ZQL_C_END
