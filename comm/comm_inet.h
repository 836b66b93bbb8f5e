// TCP and Unix-socket connections, the socket operations, and the stream
// send and receive of whole messages cut by the header's body length.
#pragma once

#include "base/kx_base.h"
#include "comm/comm_port.h"

ZQL_C_BEGIN

struct rt_memobj;

// Largest message, header included.
#define COMM_MSG_MAX_LEN 0x20000000u
#define COMM_EC_NET_FAIL (-6007)
#define COMM_EC_RECV_TIMEOUT (-6029)
#define COMM_POLL_TIMEOUT 100

// Connect.
ZQL_EXPORT sdint4 comm_inet_server_connect_port(void *mem, comm_port *port, const char *host,
                                                udint2 port_no, sdint4 log, sdint4 retry_inprogress,
                                                zid_adapt *zone_list);
ZQL_EXPORT sdint4 comm_unix_socket_server_connect(comm_port *port, const char *path, sdint4 log);
ZQL_EXPORT sdint4 kx_net_init(comm_port *port);
ZQL_EXPORT void kx_conn_process_einprogss(vio *v, sdint4 result, sdint4 retries);
ZQL_EXPORT sdint4 comm_inet_init(void);
ZQL_EXPORT void comm_inet_destroy(void);
ZQL_EXPORT udint4 comm_get_host_addr(const char *name);
// text_out holds at least 16 bytes.
ZQL_EXPORT void kx_vio_inet_ntoa(udint4 address, char *text_out);

// Socket operations.
ZQL_EXPORT sdint4 viosocket_errno(vio *v);
ZQL_EXPORT sdint8 viosocket_recv(vio *v, void *buffer, size_t length);
ZQL_EXPORT sdint8 viosocket_peek(vio *v, void *buffer, size_t length);
ZQL_EXPORT sdint8 viosocket_send(vio *v, const void *data, size_t length);
// viosocket_send that never blocks: a full socket buffer gives EAGAIN or a
// partial count (the stream send then waits in poll() for a bounded port).
ZQL_EXPORT sdint8 viosocket_send_nowait(vio *v, const void *data, size_t length);
ZQL_EXPORT sdint4 viosocket_setnodelay(vio *v);
ZQL_EXPORT sdint4 viosocket_reset_linger(vio *v);
ZQL_EXPORT sdint4 viosocket_setkeepalive(vio *v, sdint4 on);
ZQL_EXPORT sdint4 viosocket_set_tcp_ack_timeout(vio *v, udint4 seconds);
ZQL_EXPORT sdint4 viosocket_settimeout(vio *v, sdint4 which, udint4 ms);
ZQL_EXPORT sdint4 viosocket_peer_addr(vio *v, char *host_out, udint2 *port_out, sdint4 with_mac);
// The numeric host (VIO_PEER_HOST_SIZE bytes) and port of an IPv4 or IPv6
// address; others leave both as they were.
void comm_sockaddr_text(const struct sockaddr *sa, char *host_out, udint2 *port_out);
ZQL_EXPORT sdint4 viosocket_close(vio *v);
ZQL_EXPORT sdint4 viosocket_close_low(vio *v, sdint4 flag);
ZQL_EXPORT void viosocket_free(vio *v);
ZQL_EXPORT sdint4 viounixsocket_peer_addr(vio *v, char *host_out, udint2 *port_out,
                                          sdint4 with_mac);
ZQL_EXPORT sdint4 viounixsocket_settimeout(vio *v, sdint4 which, udint4 ms);
ZQL_EXPORT sdint4 vio_close_sock(sdint8 descriptor);
ZQL_EXPORT sdint4 vio_close_unix_sock(sdint8 descriptor, const char *path);
ZQL_EXPORT sdint4 viosocket_poll(vio *v, udint4 seconds, udint4 ms);
ZQL_EXPORT sdint4 viosocket_set_nonblock(vio *v, sdint4 on);

// Stream send and receive.
ZQL_EXPORT sdint4 socket_err_should_retry(sdint8 result, comm_port *port, sdint4 attempt,
                                          sdint4 direction, udint4 elapsed_ms);
ZQL_EXPORT sdint4 comm_inet_set_errno(comm_port *port);
ZQL_EXPORT sdint4 data_send_inet(comm_port *port, const void *data, udint4 length);
ZQL_EXPORT sdint4 data_send_inet_ex(comm_port *port, const void *data, udint4 length);
ZQL_EXPORT sdint4 comm_inet_msg_send(comm_port *port, const void *data, udint4 length);
ZQL_EXPORT sdint4 data_recv_inet(comm_port *port, void *buffer, udint4 length);
ZQL_EXPORT sdint4 data_recv_inet_once(comm_port *port, void *buffer, udint4 *received_out,
                                      udint4 length);
ZQL_EXPORT sdint4 data_recv_inet_once_try(comm_port *port, void *buffer, udint4 *received_out,
                                          udint4 length);
// buffer holds length + 1 bytes.
ZQL_EXPORT sdint4 data_recv_inet_ex(comm_port *port, void *buffer, udint4 length);
ZQL_EXPORT sdint4 data_recv_inet_ex2(void *thread, comm_port *port, void *buffer, udint4 length,
                                     udint4 *received_out);
ZQL_EXPORT sdint4 comm_inet_msg_recv_fixed(comm_port *port, void *buffer, udint4 length);
ZQL_EXPORT sdint4 comm_rdma_msg_recv_once(comm_port *port, void *buffer, udint4 length);
// *buffer_in_out may be replaced by a block of exactly the message's size
// (from memobj when given, else mem_malloc_ex(mem)); the caller frees it.
ZQL_EXPORT sdint4 comm_inet_msg_recv(void *mem, struct rt_memobj *memobj, comm_port *port,
                                     udint4 *length_out, udbyte **buffer_in_out, udint4 capacity,
                                     udint4 len_offset, udint4 header_len);
ZQL_EXPORT sdint4 comm_inet_msg_recv_low(void *mem, struct rt_memobj *memobj, comm_port *port,
                                         udint4 *length_out, udbyte **buffer_in_out,
                                         udint4 capacity, udint4 len_offset, udint4 header_len);
ZQL_EXPORT sdint4 comm_inet_msg_recv_more(void *mem, struct rt_memobj *memobj, comm_port *port,
                                          udbyte **buffer_in_out, udint4 capacity, udint4 have,
                                          udint4 need);
ZQL_EXPORT void comm_inet_set_oversize_error(comm_port *port, udint4 length);
ZQL_EXPORT sdint4 comm_inet_msg_recv_one_mlet(comm_port *port, udbyte *buffer, udint4 limit,
                                              udint4 first_length, sdint4 wait,
                                              udint4 *received_out);
ZQL_EXPORT sdint4 comm_inet_msg_peek_retry(comm_port *port, udint4 *length_out, void *buffer,
                                           udint4 length);
ZQL_EXPORT sdint4 comm_inet_msg_peek(comm_port *port, udint4 *length_out, void *buffer,
                                     udint4 length);

// The receive time-out a message of need bytes is given while it completes.
udint4 comm_inet_deserved_timeout(udint4 need);

// Operation sets of transports that have no module yet.
sdint8 vio_absent_recv(vio *v, void *buffer, size_t length);
sdint8 vio_absent_send(vio *v, const void *data, size_t length);
sdint4 vioudp_setnodelay_absent(vio *v);
sdint4 vioudp_setkeepalive_absent(vio *v, sdint4 on);
sdint4 vioudp_reset_linger_absent(vio *v);

ZQL_C_END
