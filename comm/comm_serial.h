// A serial line in raw mode (8 data bits, no parity, 9,600 baud), read line
// by line; and the link check: an ICMP echo to a host answered within a
// time limit.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Opens the device read-write and non-blocking, in raw mode; 1, or 0 when it
// cannot be opened.
ZQL_EXPORT sdint4 comm_serial_port_init(const char *path, sdint4 *descriptor_out);
ZQL_EXPORT sdint4 comm_serial_port_send(sdint4 descriptor, const void *data, udint4 length);
// Stores bytes until a line feed (not stored) or until size bytes are stored;
// a full buffer stops before reading further, so nothing is lost. 1 when
// stopped by either, 0 at end of input or on an error; the count stored in
// *received_out.
ZQL_EXPORT sdint4 comm_serial_port_recv(sdint4 descriptor, void *buffer, udint4 size,
                                        udint4 *received_out);
ZQL_EXPORT void comm_serial_port_close(sdint4 descriptor);

#define COMM_ICMP_ECHO_LEN 1032
// The Internet checksum (RFC 1071); all ones for length 0.
ZQL_EXPORT udint2 comm_icmp_checksum(const void *data, udint4 length);
// 1 when host answers an ICMP echo within timeout_ms (0: the first answer or
// receive error decides); 1 also for an empty host and when the check
// cannot be made (no resolution, no raw socket).
ZQL_EXPORT sdint4 comm_self_link_check(udint4 timeout_ms, const char *host);

ZQL_C_END
