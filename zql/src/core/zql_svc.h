// Failover state of services: one process-wide record per service name
// with a copy of its addresses, one status byte per address (1: failed
// recently) and its creation time; a record serves logins for 20 seconds
// while its addresses equal the connection's. Kept in a hash of about 100
// cells under the service lock, with the round-robin seed of start
// positions, all inside zql_svc_state, which the module state embeds.
#pragma once

#include "base/kx_base.h"
#include "os/os_sync.h"
#include "pub/hash_table.h"

ZQL_C_BEGIN

// One server address (68 bytes): host text of at most 64 characters, port.
#define ZQL_IP_HOST_SIZE 66
typedef struct ip_info {
  char host[ZQL_IP_HOST_SIZE];
  udint2 port;
} ip_info;

// What the failover state needs of a connection's address list.
typedef struct zql_svc_addr_view {
  const char *svc_name;
  const ip_info *entries;
  udint4 count;
} zql_svc_addr_view;

typedef struct svc_ele {
  char *name;
  udint4 fold;  // kx_hash_get_fold of the name
  udint4 count;
  ip_info *entries;
  udbyte *stats;       // one per entry
  sdint8 create_time;  // seconds of the state's clock
  struct svc_ele *next;
} svc_ele;

#define ZQL_SVC_HASH_CELLS 100
#define ZQL_SVC_ELE_LIFE_SEC 20

typedef struct zql_svc_state {
  hash_table *hash;
  os_mutex2 lock;
  volatile udint4 ip_seed;
  volatile sdint4 seed_set;
  sdint8 (*clock_sec)(void);  // monotonic seconds, null: the system's; zql_svc_set_clock
} zql_svc_state;

// 70000, or -70017 when the hash cannot be made.
sdint4 zql_svc_state_init(zql_svc_state *st);
// Frees every record; the lock must be free.
void zql_svc_state_deinit(zql_svc_state *st);
// Makes st the state behind the zql_mdl_* calls below (null detaches).
void zql_svc_state_attach(zql_svc_state *st);
zql_svc_state *zql_svc_state_get(void);

// The clock of a state (null: monotonic seconds), and the seed's next
// value; both may change while other threads use the state.
void zql_svc_set_clock(zql_svc_state *st, sdint8 (*clock_sec)(void));
void zql_svc_set_seed(zql_svc_state *st, udint4 next);

// Calls on one state. add, find, destroy and is_valid need the caller to
// hold the lock; set_stat and reset_stat take it themselves; the seed
// needs none.
sdint4 zql_svc_add_ele(zql_svc_state *st, const char *name, const zql_svc_addr_view *list);
svc_ele *zql_svc_find_ele(zql_svc_state *st, const char *name);
void zql_svc_destory_ele(zql_svc_state *st, svc_ele *ele, udint4 fold);
sdint4 zql_svc_reset_ele_stat(zql_svc_state *st, const char *name);
sdint4 zql_svc_set_stat(zql_svc_state *st, const zql_svc_addr_view *list, udint4 pos,
                        const ip_info *ip, udbyte status);
udint4 zql_svc_get_ip_seed(zql_svc_state *st);
// A record serves a login while its entries equal the list's (same count;
// hosts compared without case, ports equal) and it is at most 20 s old.
sdint4 zql_svc_ele_is_valid(const zql_svc_state *st, const svc_ele *ele,
                            const zql_svc_addr_view *list);

// The same on the attached state.
ZQL_EXPORT hash_table *zql_mdl_get_svc_hash(void);
ZQL_EXPORT void zql_mdl_svc_enter(void);
ZQL_EXPORT void zql_mdl_svc_exit(void);
// 70000 (also when the name is present), -70017 out of memory, -70000
// without an attached state or name.
ZQL_EXPORT sdint4 zql_mdl_add_svc_ele(const char *name, const zql_svc_addr_view *list);
ZQL_EXPORT void zql_mdl_destory_svc_ele(svc_ele *ele, udint4 fold);
// 1 when the named record was found and cleared, else 0.
ZQL_EXPORT sdint4 zql_mdl_reset_svc_ele_stat(const char *name);
// Sets the byte of the server ip in the record of list's service, trying
// pos first; 1 when set, 0 when the record or server is not there.
ZQL_EXPORT sdint4 zql_mdl_svc_set_stat(const zql_svc_addr_view *list, udint4 pos, const ip_info *ip,
                                       udbyte status);
// Random on first use, then one more per call.
ZQL_EXPORT udint4 zql_mdl_get_svc_ip_seed(void);

ZQL_C_END
