// kxnetsvr.ini (file type 29): the network of servers and their users, one
// configuration server (NETCFG), up to 1,024 servers (NETSVR) with up to
// four addresses and 16 users (NETUSR) each, and six global settings of the
// network layer. One process-wide record, nts_cfg_sys, with four hash tables
// (users and servers by number and by name), a packed form that the
// configuration server hands to the others, and the writer.
#pragma once

#include "base/kx_base.h"
#include "os/os_sync.h"
#include "pub/hash_table.h"

ZQL_C_BEGIN

#define NETSVR_MAX_SVR 1024
#define NETSVR_MAX_USR 16
#define NETSVR_MAX_ADDR 4
#define NETSVR_NAME_MAX 128
#define NETSVR_HOST_MAX 64
#define NETSVR_PATH_MAX 257
#define NETSVR_VALUE_MAX 256
#define NETSVR_SVR_NAME_MAX 16                   // a server name as validation accepts it
#define NETSVR_MAX_RECORDS (NETSVR_MAX_SVR + 2)  // the list, the NETCFG and the own server
#define NETSVR_ID_NONE 65535

#define NETSVR_EC_NO_MEMORY -503
#define NETSVR_EC_INVALID_KEY -802
#define NETSVR_EC_INVALID_VALUE -803
#define NETSVR_EC_NOT_LOCAL -2158
#define NETSVR_EC_BAD_MSG -6006  // a packed form over its limits or cut short
#define NETSVR_EC_WRITE -9728
#define NETSVR_EC_SAME_SVR -11203
#define NETSVR_EC_NO_SVR -11204
#define NETSVR_EC_SAME_USR -11205
#define NETSVR_EC_NO_USR -11206
#define NETSVR_EC_NOT_INITED -11211

// Key rows (the shared key table of the configuration files).
enum {
  NETSVR_ROW_NETSVR_ID = 290,
  NETSVR_ROW_NETSVR_NAME = 291,
  NETSVR_ROW_NETSVR_ADDR = 292,
  NETSVR_ROW_NETUSR_ID = 293,
  NETSVR_ROW_NETUSR_NAME = 294,
  NETSVR_ROW_SVR_CELL_NUM = 295,
  NETSVR_ROW_CLIENT_CELL_NUM = 296,
  NETSVR_ROW_RESVD_LET_PER_CELL = 297,
  NETSVR_ROW_RECV_THREADS = 298,
  NETSVR_ROW_TASK_THREADS = 299,
  NETSVR_ROW_MLNK_PER_ECARD = 300,
  NETSVR_ROW_NETUSR_ADDR = 301,
};

struct netsvr_cfg;

typedef struct netusr_cfg {
  udint2 id;
  char sect_name[NETSVR_NAME_MAX + 1];
  char name[NETSVR_NAME_MAX + 1];
  char host[NETSVR_HOST_MAX + 1];
  udint2 port;
  udint2 svr_id;
  struct netsvr_cfg *owner;
  struct netusr_cfg *id_next;    // chain of usr_by_id
  struct netusr_cfg *name_next;  // chain of usr_by_name
  struct netusr_cfg *prev;
  struct netusr_cfg *next;
} netusr_cfg;

typedef struct netsvr_cfg {
  udint2 id;
  char sect_name[NETSVR_NAME_MAX + 1];
  char name[NETSVR_NAME_MAX + 1];
  udint4 n_addr;
  char addr[NETSVR_MAX_ADDR][NETSVR_HOST_MAX + 1];
  udint2 port[NETSVR_MAX_ADDR];
  udint4 n_port;
  udint2 port_list[NETSVR_MAX_ADDR];
  sdint4 n_usr;
  netusr_cfg *usr_first;
  netusr_cfg *usr_last;
  struct netsvr_cfg *id_next;    // chain of svr_by_id
  struct netsvr_cfg *name_next;  // chain of svr_by_name
  struct netsvr_cfg *prev;
  struct netsvr_cfg *next;
} netsvr_cfg;

typedef struct nts_cfg_sys_t {
  os_mutex2 mutex;
  char path[NETSVR_PATH_MAX + 1];
  udint2 self_usr_id;
  sdint2 self_svr_id;
  char self_name[NETSVR_NAME_MAX + 2];
  netsvr_cfg *self;
  netsvr_cfg *netcfg;
  udint4 n_svr;
  netsvr_cfg *svr_first;
  netsvr_cfg *svr_last;
  sdint4 n_pending_usr;
  netusr_cfg *pending_first;
  netusr_cfg *pending_last;
  hash_table *usr_by_id;
  hash_table *usr_by_name;
  hash_table *svr_by_id;
  hash_table *svr_by_name;
  udbyte inited;
  sdint4 svr_cell_num;
  sdint4 client_cell_num;
  sdint4 resvd_let_per_cell;
  sdint4 recv_threads;
  sdint4 task_threads;
  sdint4 mlnk_per_ecard;
} nts_cfg_sys_t;

extern nts_cfg_sys_t nts_cfg_sys;

// Set-up.
ZQL_EXPORT sdint4 netsvr_cfg_sys_init_raw(void *ctx, const char *self_name);
// Reads path (none: CONFIG_PATH/kxnetsvr.ini) and validates it; a failed
// validation destroys the configuration and returns its code.
ZQL_EXPORT sdint4 netsvr_cfg_sys_init(void *ctx, const char *self_name, const char *path);
ZQL_EXPORT udbyte netsvr_cfg_sys_inited(void);
ZQL_EXPORT void netsvr_cfg_sys_destroy(void *ctx);
ZQL_EXPORT void netsvr_cfg_sys_destroy_ex(void *ctx);
void netsvr_cfg_sys_destroy_low(void *ctx, sdint4 all);
ZQL_EXPORT sdint4 netsvr_cfg_sys_refresh(void);
ZQL_EXPORT nts_cfg_sys_t *netsvr_cfg_sys_get(void);
ZQL_EXPORT void netsvr_cfg_sys_enter(void);
ZQL_EXPORT void netsvr_cfg_sys_exit(void);
ZQL_EXPORT sdint4 netsvr_cfg_sys_validate(void *ctx, const char *self_name);
sdint4 netsvr_cfg_set_self_cfg_for_netsvr_low(const char *name);
ZQL_EXPORT void netsvr_cfg_set_self_usr_id(udint2 usr_id, sdint2 svr_id);
ZQL_EXPORT void netsvr_cfg_get_self_usr_id(udint2 *usr_out, sdint2 *svr_out);

// Reader callbacks.
sdint4 netsvr_cfg_create(const char *sect_name, netsvr_cfg **svr_out, netusr_cfg **usr_out);
sdint4 netsvr_cfg_add_value(nts_cfg_sys_t *record, netsvr_cfg *svr, netusr_cfg *usr,
                            const char *key, const char *value);

// Lookups: the forms ending in low under the caller's hold of the mutex.
netsvr_cfg *netsvr_cfg_find_by_id_low(udint2 id);
ZQL_EXPORT netsvr_cfg *netsvr_cfg_find_by_id(udint2 id);
sdint4 netsvr_cfg_find_id_by_name_low(const char *name);
ZQL_EXPORT sdint4 netsvr_cfg_find_id_by_name(const char *name);
netsvr_cfg *netsvr_cfg_find_by_name_low(const char *name);
ZQL_EXPORT netsvr_cfg *netsvr_cfg_find_by_name(const char *name);
netusr_cfg *netusr_cfg_find_by_id_low(udint2 id);
ZQL_EXPORT netusr_cfg *netusr_cfg_find_by_id(udint2 id);
netusr_cfg *netsvr_cfg_find_usr_by_id_low(udint2 id);
ZQL_EXPORT netusr_cfg *netsvr_cfg_find_usr_by_id(udint2 id);
sdint4 netusr_cfg_find_id_by_name_low(const char *name, sdint4 *svr_id_out);
ZQL_EXPORT sdint4 netusr_cfg_find_id_by_name(const char *name, sdint4 *svr_id_out);
netusr_cfg *netsvr_cfg_find_usr_by_name_low(const char *name);
ZQL_EXPORT netusr_cfg *netsvr_cfg_find_usr_by_name(const char *name);
netusr_cfg *netsvr_cfg_find_usr_by_id_low_ex(netsvr_cfg *svr, udint2 id);
ZQL_EXPORT sdint4 netsvr_cfg_find_usr_id_by_name(const char *name, sdint4 *usr_out,
                                                 sdint4 *svr_out);
ZQL_EXPORT const char *netsvr_cfg_get_name_by_id(sdint4 svr_id, sdint4 usr_id);
ZQL_EXPORT sdint4 netsvr_cfg_check_addr(sdint4 svr_id, sdint4 usr_id);
ZQL_EXPORT netsvr_cfg *netsvr_cfg_get_self(void);
ZQL_EXPORT netsvr_cfg *netsvr_cfg_get_netcfg(void);
ZQL_EXPORT sdint4 netsvr_cfg_self_is_netcfg(void);
ZQL_EXPORT sdint4 netsvr_cfg_get_netcfg_site_id(void);
ZQL_EXPORT void netsvr_cfg_get_self_info(sdint4 *id_out, udint4 *n_out, udint2 *ports_out);
// hosts_out holds NETSVR_MAX_ADDR slots of 65 bytes, ports_out four ports.
ZQL_EXPORT void netsvr_cfg_get_site_info(udint2 svr_id, udint4 *n_out, char *hosts_out,
                                         udint2 *ports_out);
// The arrays hold NETSVR_MAX_SVR (site ids) or NETSVR_MAX_USR entries.
ZQL_EXPORT void netsvr_cfg_get_site_id_arr(udint4 *n_out, udint2 *ids_out);
ZQL_EXPORT void netsvr_cfg_get_self_svr_uid_arr(udint4 *n_out, udint2 *ids_out);
ZQL_EXPORT void netsvr_cfg_get_uid_arr_by_site_id(udint2 svr_id, udint4 *n_out, udint2 *ids_out);
ZQL_EXPORT sdint4 netsvsr_cfg_get_one_local_usr(sdint4 svr_id, sdint4 usr_id);
ZQL_EXPORT void netsvsr_cfg_get_one_far_usr(sdint4 *usr_out, sdint4 *svr_out);
ZQL_EXPORT sdint4 netsvr_cfg_chk_self_ip(void);

// Packed form (little-endian integers, texts without terminator).
ZQL_EXPORT udint4 netsvr_cfg_sys_len_calc(void);
udint4 netsvr_cfg_sys_len_calc_low(void);
udint4 netsvr_cfg_len_calc(const netsvr_cfg *svr);
udint4 netusr_cfg_len_calc(const netusr_cfg *usr);
// Writes at buf + *len_io and moves *len_io past the form; the caller holds
// the mutex and gives at least the calculated length. -803 without an own
// server (a user node has nothing to pack).
ZQL_EXPORT sdint4 netsvr_cfg_sys_pack(udbyte *buf, udint4 *len_io);
udint4 netsvr_cfg_pack(udbyte *buf, const netsvr_cfg *svr);
udint4 netusr_cfg_pack(udbyte *buf, const netusr_cfg *usr);
// Replaces the configuration by the len bytes at buf, which come from
// another process: the whole form is checked against its limits and its
// length first (-6006, nothing changed). The received path is not taken:
// the file stays the one configured here. *changed_out becomes 1 when
// anything changed.
ZQL_EXPORT sdint4 netsvr_cfg_sys_unpack(void *ctx, udint4 len, const udbyte *buf,
                                        udint4 *changed_out);
sdint4 netsvr_remove_svrs_if_necessary(void *ctx, udint4 n, const udint2 *ids, udint4 *changed);
sdint4 netsvr_remove_usrs_if_necessary(void *ctx, netsvr_cfg *svr, udint4 n, const udint2 *ids,
                                       udint4 *changed);

// Writes the whole configuration to path (crash-safe): the six global keys
// that are set, the NETCFG, the own server and every other server, each with
// its users and their addresses. 0 or -9728.
ZQL_EXPORT sdint4 netsvr_cfg_sys_write_to_file(void *ctx, nts_cfg_sys_t *record);

ZQL_C_END
