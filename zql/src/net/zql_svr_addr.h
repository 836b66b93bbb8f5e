// Server addresses of a login: one text (a service name, host, host:port or
// [IPv6]:port) becomes the connection's ordered address list.
#pragma once

#include "base/kx_base.h"
#include "os/os_sync.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_svc.h"

ZQL_C_BEGIN

struct dhcon;
struct hash_table;
struct zid_adapt;

#define ZQL_IP_HOST_MAX 64
#define ZQL_NO_PORT (-1)

// One server address: ip_info of the failover state (entries are kept in a
// contiguous array).

// The address list of a connection. marks[i]: 0 may be tried first, 1
// failed recently (tried after the unmarked ones).
typedef struct svc_addr_list {
  char svc_name[ZQL_NAME_MAX + 1];
  udint4 count;
  udint4 cap;  // 2 while the inline storage is used
  ip_info inline_entries[2];
  ip_info *entries;
  udbyte inline_marks[2];
  udbyte *marks;  // in a heap block the marks follow the entries
} svc_addr_list;

// What one server answered a login with.
typedef struct zql_svr_answer {
  sdint4 svr_mode;   // 0 normal, 1 primary, 2 standby
  sdint4 svr_state;  // 3 mount, 4 open, 5 suspend
  sdint4 rank_flag;
  sdint4 rw_on;  // the reply named a standby
} zql_svr_answer;

// The service a per-connection configuration directory supplied, owned by
// the connection.
typedef struct con_svc_rec {
  conf_svc_node *node;         // detached from the temporary configuration
  struct hash_table *kw_hash;  // KEYWORDS of the section, or null
  void *rs_cache;              // result-set cache record; null, none is made
  struct zid_adapt *zid_list;  // zone ids of IPV6_ZID, or null
} con_svc_rec;

// Addresses and failover state of a connection (con->addr): the address
// list of the last login, the per-connection service, the RADIUS
// continuation, the current server and read/write separation, and the
// server option text.
typedef struct con_addr_state {
  svc_addr_list svc_addrs;         // the address list of the last login
  con_svc_rec *con_svc;            // service of the per-connection directory, or null
  char cfg_dir[ZQL_PATH_MAX + 1];  // per-connection configuration directory, "" none
  sdint4 radius_pending;           // the last login returned 99
  sdint4 radius_pos;               // position of the challenged server
  volatile sdint4 cur_server;      // 0 primary, 1 standby; interlocked
  sdint4 rw_sep_on;                // read/write separation in force
  sdint4 rw_percent;               // share of reads sent to the standby
  zql_svr_answer login_ans;        // mode and state of the server logged in to
  char svr_opt_inline[128];        // server option text of zql_login2
  char *svr_opt;                   // svr_opt_inline or a heap block
  udint4 svr_opt_cap;
  udint4 svr_opt_len;
} con_addr_state;

// Parses one address of length bytes. 70000 with the host (NUL-terminated,
// host_cap bytes with the NUL) and the port, or ZQL_NO_PORT when none was
// given; -70064 otherwise.
ZQL_EXPORT sdint4 zql_resolve_ip_port(const char *text, sdint4 length, char *host_out,
                                      sdint4 host_cap, sdint4 *port_out);
// Appends one entry; ZQL_NO_PORT stores default_port. 70000, -70017, or
// -70064 for a host that does not fit an entry.
ZQL_EXPORT sdint4 zql_set_ip_info(svc_addr_list *list, const char *host, sdint4 port,
                                  sdint4 default_port);
// Appends every address of a service's comma-separated text; 70000 or the
// first failing code (entries before it stay).
ZQL_EXPORT sdint4 zql_deal_conf_ip_strs(svc_addr_list *list, const conf_svc_node *node,
                                        sdint4 default_port);
// A service of the module's list by name, ignoring case; null when none.
// Callers hold the configuration read lock.
ZQL_EXPORT conf_svc_node *zql_find_conf_svc_node(const char *name);
// Fills the list for a login name from the global service file. On success
// returns holding the configuration read lock (in lock_out) for the caller
// to release with zql_rw_unlock_r once it has applied the service's
// section; svc_node_out is the service, or null for a literal address. On
// failure releases the lock and returns the code.
ZQL_EXPORT sdint4 zql_resolve_svc_name(svc_addr_list *list, const char *name, sdint4 default_port,
                                       os_rwlock **lock_out, conf_svc_node **svc_node_out);
// Empties the list back to its inline form.
ZQL_EXPORT void zql_reset_con_svc(svc_addr_list *list);
// The first call on a fresh record (points entries and marks inline).
void zql_init_con_svc(svc_addr_list *list);
// RW_SEPARATE other than 0 forces LOGIN_MODE 1.
ZQL_EXPORT void zql_adjust_svc_conf_if_necessary(struct dhcon *con);

// The connection's address list for a login name: the IPC name, the remap,
// the per-connection directory, then the global file. 70000 or a code the
// caller records.
sdint4 zql_choose_con_addrs(struct dhcon *con, const char *server, sdint4 default_port);
// Why the calling thread's last zql_choose_con_addrs failed, in words
// ("port 70000 is above 65535", ...); "" when it did not say.
const char *zql_addr_last_error(void);
// Frees what the login owns in a connection (list block, per-connection
// service record, server option buffer); the connection record calls it
// when it is freed.
void zql_con_svc_free(struct dhcon *con);

ZQL_C_END
