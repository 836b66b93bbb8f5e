// Plain datagram endpoints for host programs: a send port bound to one
// destination, a receive port bound to a local address or to the wildcard
// address with an optional IPv4 multicast membership. Set-up calls give 0 on
// success and 1 on failure, which they report on standard error.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

typedef struct udp_port {
  sdint8 sd;
  udbyte addr[128];  // destination of a send port, bound address of a receive port
  udint2 multicast;
  udbyte mreq[8];  // group and interface (struct ip_mreq)
} udp_port;

ZQL_EXPORT sdint4 comm_udp_send_port_init(udp_port *port, const char *host, udint2 port_no,
                                          udint2 multicast, udbyte ttl);
ZQL_EXPORT sdint4 comm_udp_recv_port_init_not_null(udp_port *port, const char *host,
                                                   udint2 port_no);
ZQL_EXPORT sdint4 comm_udp_recv_port_init_null(udp_port *port, const char *group, udint2 port_no,
                                               udint2 multicast, udbyte ttl);
ZQL_EXPORT void comm_udp_port_destory(udp_port *port);
// sendto's result; -1 for a missing port.
ZQL_EXPORT sdint8 comm_udp_sendto(udp_port *port, const void *data, udint4 length);
// recvfrom's result, also in *length_out; 1 for a missing port.
ZQL_EXPORT sdint8 comm_udp_recvfrom(udp_port *port, sdint8 *length_out, void *buffer, udint4 size);
// As comm_udp_recvfrom; the sender's IPv4 address in host order in
// *sender_out (0 until a datagram came).
ZQL_EXPORT sdint8 comm_udp_recvfrom_ret_ip(udp_port *port, sdint8 *length_out, udint4 *sender_out,
                                           void *buffer, udint4 size);
ZQL_EXPORT sdint8 comm_udp_broadcast(udp_port *port, const void *data, udint4 length);

ZQL_C_END
