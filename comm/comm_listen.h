// The server side of TCP for host programs: the listening sockets of a port
// number (IPv6 first, IPv4 when no IPv6 socket is made), listening,
// accepting a connection into a port and preparing it.
#pragma once

#include "base/kx_base.h"
#include "comm/comm_port.h"

ZQL_C_BEGIN

#define COMM_EC_INVALID_PORT (-2129)
#define COMM_LSNR_BACKLOG 128
// Retries after EADDRINUSE, and the wait before each.
#define COMM_LSNR_RETRIES 6
#define COMM_LSNR_RETRY_WAIT_MS 2000u

// The listener of port_no bound to ip (empty: every address); 0 when a
// socket was made, -2129 otherwise. A descriptor not made is -1.
ZQL_EXPORT sdint4 comm_create_lsnr_sockets_low(const char *ip, udint2 port_no,
                                               sdint8 *ipv6_sock_out, sdint8 *ipv4_sock_out,
                                               udint4 *ipv4_addrlen_out, udint4 *ipv6_addrlen_out,
                                               sdint4 socket_type);
ZQL_EXPORT sdint4 comm_create_lsnr_sockets_low_ex(const char *ip, udint2 port_no,
                                                  sdint8 *ipv6_sock_out, sdint8 *ipv4_sock_out,
                                                  udint4 *ipv4_addrlen_out,
                                                  udint4 *ipv6_addrlen_out, sdint4 socket_type,
                                                  sdint4 ipv6_flag);
// The address to bind into ip_out (cap bytes): "" for every address.
ZQL_EXPORT void comm_lsnr_check_ip(const char *ip, char *ip_out, udint4 cap);
// address_entry is a struct addrinfo; 1, or 0 with *sock_out -1.
ZQL_EXPORT sdint4 comm_lsnr_create_sock(sdint8 *sock_out, const void *address_entry, udint2 port_no,
                                        const char *ip);
// listen(); on success the descriptor's bit in descriptor_set (64-bit words)
// when one is given. 1 or 0.
ZQL_EXPORT sdint4 comm_listen_one_sock(udint8 *descriptor_set, sdint8 descriptor);
// Accepts into port (initialised for TCP); 1 or 0.
ZQL_EXPORT sdint4 comm_lsnr_accept_sock(sdint8 listen_sock, udint4 address_length, comm_port *port);
// Peer address into the port, keep-alive and the TCP user time-out; 1 or 0.
ZQL_EXPORT sdint4 check_new_connection(comm_port *port, udint4 ack_timeout, sdint4 with_mac);
ZQL_EXPORT void nsvr_log_port_cflt(udint2 port_no);
// Up to length bytes of the command's output, NUL-terminated (buffer holds
// length + 1 bytes); 1, or 0 when it cannot run or gives nothing.
ZQL_EXPORT sdint4 nsvr_popen(const char *command, char *buffer, udint4 length);

// The wait before each EADDRINUSE retry (tests shorten it); the old value.
udint4 comm_lsnr_set_retry_wait(udint4 ms);

ZQL_C_END
