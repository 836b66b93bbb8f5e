// IPv6 zone-id lists, the local-address list, MAC addresses and the start-up
// and shut-down of the communication layer.
#pragma once

#include "base/kx_base.h"
#include "os/os_sync.h"

// Finds the zone that belongs to an IPv6 host, keeps this machine's own addresses and reads MAC
// addresses. A zid_adapt joins a fixed array of zone names with a linked cache of host and zone
// pairs. Functions with a list parameter work on the list passed in, while the comm_global_
// functions take none. The comm_local_ip table is separate, with its own init and destroy calls.
ZQL_C_BEGIN

#define ZID_MAX_NAMES 20
#define ZID_NAME_SLOT 129  // a name of at most 128 characters and a NUL
#define COMM_MAC_SLOT 65
#define COMM_MAC_EX_SLOT 18
#define COMM_EC_NO_MEMORY (-503)

typedef struct zid_cache_ent {
  char host[ZID_NAME_SLOT];
  char zone[ZID_NAME_SLOT];
  // Linked both ways, so an entry can be taken out without a walk, but cache_first, cache_last and
  // cache_count of the owning list must then be corrected too.
  struct zid_cache_ent *prev;
  struct zid_cache_ent *next;
} zid_cache_ent;

typedef struct zid_adapt {
  // Number of used rows in names, at most ZID_MAX_NAMES. The rows are stored inline, 20 * 129 =
  // 2580 bytes, so they need no freeing of their own.
  udint4 count;
  char names[ZID_MAX_NAMES][ZID_NAME_SLOT];
  udint8 cache_count;
  zid_cache_ent *cache_first;
  zid_cache_ent *cache_last;
  os_mutex2 mutex;
  void *mem;  // memory context the list was made in
} zid_adapt;

// No row count is passed, so the callee cannot learn how many names the caller has room for. The
// row width is part of the type: each row is 129 bytes.
ZQL_EXPORT sdint4 comm_decode_str_by_seperator(const char *text, char names_out[][ZID_NAME_SLOT],
                                               char separator);
ZQL_EXPORT sdint4 kx_vio_get_zid(char names_out[][ZID_NAME_SLOT]);
ZQL_EXPORT sdint4 comm_zid_adapt_get_arr(sdint4 check, const char *setting,
                                         char names_out[][ZID_NAME_SLOT]);
ZQL_EXPORT zid_adapt *comm_zid_adapt_create(void *mem, sdint4 check, const char *setting);
ZQL_EXPORT void comm_zid_adapt_free(void *mem, zid_adapt *list);
// Returns a list pointer because the list may be another one after the change; go on with the
// returned pointer, not with the one passed in.
ZQL_EXPORT zid_adapt *comm_zid_adapt_para_change(void *mem, sdint4 check, const char *setting,
                                                 zid_adapt *list);
ZQL_EXPORT void comm_global_zid_adapt_init(void *mem, sdint4 check, const char *setting);
ZQL_EXPORT void comm_global_zid_adapt_para_change(void *mem, sdint4 check, const char *setting);
ZQL_EXPORT void comm_global_zid_adapt_free(void *mem);
ZQL_EXPORT zid_adapt *comm_get_zid_adapt(void);
// Link-local addresses (fe80::/10) can exist on several interfaces at once, so such a host needs a
// zone to be reachable, as in fe80::1%eth0.
ZQL_EXPORT sdint4 kx_vio_is_ipv6_link_local(const char *host);
// host_in_out holds at least ZID_NAME_SLOT bytes.
ZQL_EXPORT sdint4 comm_search_zid_from_lst(zid_adapt *list, char *host_in_out, const char *host);
ZQL_EXPORT void comm_add_ipv6_zid_lst(void *mem, const char *host, const char *zone,
                                      zid_adapt *list);
ZQL_EXPORT sdint4 comm_zid_in_arr(char names[][ZID_NAME_SLOT], udint4 count, const char *name);

ZQL_EXPORT void comm_init(void *mem, sdint4 check, const char *zone_setting, sdint4 ipv6_lsnr,
                          sdint4 rdma_a, sdint4 rdma_b, sdint4 rdma_c);
ZQL_EXPORT void comm_destroy(void *mem);
ZQL_EXPORT void comm_sys_init(void *mem, sdint4 use_rdma, sdint4 check, const char *zone_setting,
                              sdint4 rdma_a, sdint4 rdma_b, sdint4 rdma_c);
ZQL_EXPORT sdint4 comm_get_ipv6_lsnr(void);

// Local addresses.
#define COMM_LOCAL_TEXT 68
typedef struct comm_local_ip {
  // Tells the address family of text, so readers need not parse the string to learn it.
  udint4 is_ipv4;
  char text[COMM_LOCAL_TEXT];
} comm_local_ip;

ZQL_EXPORT sdint4 comm_localhost_init(void);
ZQL_EXPORT void comm_localhost_destroy(void);
ZQL_EXPORT sdint4 comm_get_local_ip_list(void);
ZQL_EXPORT sdint4 comm_get_local_ip_by_getifaddrs(void);
ZQL_EXPORT sdint4 comm_get_local_ip_by_getaddrinfo(void);
ZQL_EXPORT sdint4 comm_localhost_add_ip(udint4 is_ipv4, const char *text);
ZQL_EXPORT sdint4 comm_check_local_ipv4(const char *text);
ZQL_EXPORT void comm_set_localhost(void);
// text_out holds at least 65 bytes.
ZQL_EXPORT sdint4 comm_get_ip_addr_by_hostname(const char *host, char *text_out);
ZQL_EXPORT sdint4 comm_is_special_local_ip(const char *host);
ZQL_EXPORT sdint4 comm_is_local_ip(const char *host);
// Copies up to cap entries of the current table; returns their number.
udint4 comm_localhost_snapshot(comm_local_ip *out, udint4 cap);

// MAC addresses.
struct vio;
ZQL_EXPORT void kx_vio_get_mac(struct vio *vio);
// name_out holds at least 16 bytes (IFNAMSIZ).
ZQL_EXPORT sdint4 kx_vio_get_eth_name_by_ip(const char *address, char *name_out,
                                            sdint4 *is_self_out);
ZQL_EXPORT sdint4 comm_get_mac(sdint4 count, char macs_out[][COMM_MAC_SLOT]);
// The 18-byte rows fit six hex pairs with separators, 17 characters, and a NUL. They are not
// interchangeable with the 65-byte rows of comm_get_mac.
ZQL_EXPORT sdint4 comm_get_mac_ex(sdint4 count, char macs_out[][COMM_MAC_EX_SLOT], sdint4 kind);
ZQL_EXPORT sdint4 comm_net_check(const char *pattern);

ZQL_C_END
