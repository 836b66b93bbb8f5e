// Address texts of configuration files and connect strings: validation,
// containment in a pattern, IPv4 broadcast, host:port and "/" lists. Pure
// text work: no allocation, no state. Every output has a checked capacity.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define COMM_EC_INVALID_INI (-803)
// Slot of utl_cfg_get_ip_port_str: a part of at most 256 characters and a NUL.
#define COMM_IP_PORT_SLOT 257

// 1 valid, 0 not (a null text is invalid).
ZQL_EXPORT sdint4 ip_validate(const char *text);
ZQL_EXPORT sdint4 ip_validate_ex(const char *text);
ZQL_EXPORT sdint4 ip46_validate_ex(const char *text);
ZQL_EXPORT sdint4 ipv6_validate(const char *text);
ZQL_EXPORT sdint4 ipv6_substr(const char *text, sdint4 *groups_in_out, sdint4 *double_colon_in_out);
// Copies the address without its zone, prefix length and brackets; 0 when the
// text is invalid or does not fit out_cap (out is then empty).
ZQL_EXPORT sdint4 ipv6_get_raw_ip(const char *text, char *out, udint4 out_cap);
ZQL_EXPORT sdint4 is_ipv4_mapped_ipv6(const udbyte *address16);

// 1, or 0 when the result does not fit out_cap.
ZQL_EXPORT sdint4 ip46_to_ip6(const char *text, char *out, udint4 out_cap);
// 0 when the text has more than 7 colons or the result does not fit.
ZQL_EXPORT sdint4 simple_format_ipv6_str(const char *text, char *out, udint4 out_cap,
                                         udint4 *length_out);

ZQL_EXPORT sdint4 ip_is_included(const char *address, const char *pattern);
ZQL_EXPORT sdint4 ipv4_is_included(const char *address, const char *pattern);
ZQL_EXPORT sdint4 ipv6_is_included(const char *address, const char *pattern);

ZQL_EXPORT sdint4 ipv4_addr_split(const char *text, sdint4 *a_out, sdint4 *b_out, sdint4 *c_out,
                                  sdint4 *d_out);
ZQL_EXPORT sdint4 ipv4_get_broadcast_address(const char *address, const char *mask, char *out,
                                             udint4 out_cap);

// 0 with the host (brackets removed) and the port, or -803; the outputs are
// cleared first. A host longer than host_cap - 1 is -803.
ZQL_EXPORT sdint4 utl_cfg_split_ip_port(const char *text, char *host_out, udint4 host_cap,
                                        udint2 *port_out);
// Splits a "/" list into max_slots slots of COMM_IP_PORT_SLOT bytes. 0, or
// -803 when a part is longer than 256 characters or there are more than
// max_slots parts (count_out then 0).
ZQL_EXPORT sdint4 utl_cfg_get_ip_port_str(const char *list, udint2 *count_out, char *slots,
                                          udint4 max_slots);
ZQL_EXPORT sdint4 utl_cfg_get_ip_port_num(const char *list, udint2 *count_out);

ZQL_C_END
