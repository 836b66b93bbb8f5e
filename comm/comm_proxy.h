// The PROXY protocol header (versions 1 and 2) that a load balancer puts
// before a client's first bytes, so that the server learns the real client
// address. A header is read only on connections from a trusted proxy: from
// any other peer the bytes are left as they are and the socket's own peer
// address stays the client's.
#pragma once

#include "base/kx_base.h"
#include "comm/comm_port.h"

ZQL_C_BEGIN

struct rt_memobj;

#define COMM_PROXY_CLIENT_SIZE 193
// Longest version-1 line, CR LF included, and longest address in it.
#define COMM_PROXY_V1_MAX 107
#define COMM_PROXY_V1_ADDR_MAX 45
// Longest version-2 header taken (16 bytes and the address block with its
// extensions).
#define COMM_PROXY_V2_MAX 536

// The trusted proxies: a "/" list of addresses or patterns (as
// ip_is_included takes them), copied; null or "" trusts nobody. 0, or -803
// for a list that does not fit.
ZQL_EXPORT sdint4 comm_proxy_set_trusted(const char *list);
// 1 when the port's socket peer is a trusted proxy.
ZQL_EXPORT sdint4 comm_proxy_peer_trusted(comm_port *port);
// Installs the header reader into the stream receive (the transport
// plug-in), which calls it while proxy_state is 1.
ZQL_EXPORT void comm_proxy_install(void);

// The header at the start of buffer (*length_in_out bytes held): 1 more bytes
// needed, 0 done (the header removed and the length reduced), -1 malformed.
ZQL_EXPORT sdint4 comm_proxy_protocol(void *mem, struct rt_memobj *memobj, comm_port *port,
                                      udbyte *buffer, udint4 *length_in_out);
// 1 need more, 2 version 1, 3 version 2, 0 no header.
ZQL_EXPORT sdint4 comm_proxy_get_version(const udbyte *buffer, udint4 length);
// The readers: as comm_proxy_protocol, with the header's length in
// *consumed_out and the buffer untouched.
ZQL_EXPORT sdint4 comm_proxy_version1(void *mem, struct rt_memobj *memobj, comm_port *port,
                                      const udbyte *buffer, udint4 length, udint4 *consumed_out);
ZQL_EXPORT sdint4 comm_proxy_version2(void *mem, struct rt_memobj *memobj, comm_port *port,
                                      const udbyte *buffer, udint4 length, udint4 *consumed_out);

ZQL_C_END
