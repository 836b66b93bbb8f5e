// kxmonitor.ini (file type 18): the monitor of data watchers, read from a
// file or from a text received in memory. Global MON_* settings, one section
// per watched group with the addresses of its watchers, and one section per
// monitor instance when several monitors vote. A section's first deciding
// key makes it a group or an instance.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define DWMON_NAME_MAX 16
#define DWMON_HOST_MAX 64
#define DWMON_PATH_MAX 256
#define DWMON_VALUE_MAX 256
#define DWMON_DW_MAX 33    // MON_DW_IP lines a group holds
#define DWMON_ADDR_MAX 16  // addresses of one MON_DW_IP line
#define DWMON_GRP_MAX 128
#define DWMON_ADDR_SLOT 257  // one address text of dwmon_cfg_get_ip_port_str

#define DWMON_EC_DUPLICATE -801
#define DWMON_EC_INVALID_PARA -802
#define DWMON_EC_INVALID_VALUE -803
#define DWMON_EC_NO_PATH -7039

// One watcher: one MON_DW_IP line.
typedef struct dwmon_dw {
  udint4 n_addr;
  char host[DWMON_ADDR_MAX][DWMON_HOST_MAX + 1];
  udint2 port[DWMON_ADDR_MAX];
  sdint4 takeover_priority;  // 1 to 8
} dwmon_dw;

typedef struct dwmon_grp {
  char name[DWMON_NAME_MAX + 1];
  udint4 inst_oguid;
  udint4 n_dw;
  dwmon_dw dw[DWMON_DW_MAX];
  struct dwmon_grp *prev;
  struct dwmon_grp *next;
} dwmon_grp;

typedef struct dwmon_inst {
  char name[DWMON_NAME_MAX + 1];
  sdint4 inst_id;
  char host[DWMON_HOST_MAX + 1];
  udint2 port;
  sdint4 vote_priority;
  struct dwmon_inst *prev;
  struct dwmon_inst *next;
} dwmon_inst;

typedef struct dwmon_cfg_sys {
  sdint4 dw_confirm;
  sdint4 message_check;
  sdint4 takeover_shutdown;
  char log_path[DWMON_PATH_MAX + 1];
  sdint4 log_interval;
  sdint4 log_file_size;
  sdint4 log_space_limit;
  sdint4 log_flag;
  udint2 hb_interval;
  udint2 bro_interval;
  udint4 vote_interval;
  udint2 inst_num;
  sdint4 mon_id;
  sdint4 mon_mid;
  char wallet_location[DWMON_PATH_MAX + 1];
  char mon_name[DWMON_NAME_MAX + 1];
  udint4 n_grp;
  dwmon_grp *grp_first;
  dwmon_grp *grp_last;
  udint4 n_inst;
  dwmon_inst *inst_first;
  dwmon_inst *inst_last;
} dwmon_cfg_sys;

// Reads the file at path (type 18) into sys and validates it. -7039 for a
// null or empty path; on any failure sys is left without groups or
// instances and the code is returned.
ZQL_EXPORT sdint4 dwmon_cfg_sys_init(void *ctx, dwmon_cfg_sys *sys, const char *path);
// The same from a text of len bytes. A line that is neither a section nor a
// KEY = value line (a blank or comment line included) fails with -803.
ZQL_EXPORT sdint4 dwmon_cfg_sys_init_by_msg(void *ctx, dwmon_cfg_sys *sys, const char *text,
                                            udint4 len);
ZQL_EXPORT void dwmon_cfg_sys_destroy(dwmon_cfg_sys *sys);
ZQL_EXPORT void *dwmon_cfg_find_by_name(dwmon_cfg_sys *sys, const char *name);

sdint4 dwmon_cfg_grp_create(dwmon_cfg_sys *sys, const char *name, dwmon_grp **out,
                            const char *path);
sdint4 dwmon_cfg_inst_create(dwmon_cfg_sys *sys, const char *name, dwmon_inst **out,
                             const char *path);
sdint4 dwmon_cfg_grp_add_value(dwmon_cfg_sys *sys, dwmon_grp *grp, const char *key,
                               const char *value);
sdint4 dwmon_cfg_inst_add_value(dwmon_cfg_sys *sys, dwmon_inst *inst, const char *key,
                                const char *value);
sdint4 dwmon_cfg_sys_validate(dwmon_cfg_sys *sys);

// The pieces of MON_DW_IP. list_out holds DWMON_VALUE_MAX + 1 bytes;
// addrs_out DWMON_ADDR_MAX slots of DWMON_ADDR_SLOT bytes.
sdint4 dwmon_cfg_get_takeover_priority(const char *value, char *list_out, sdint4 *priority_out);
sdint4 dwmon_cfg_get_ip_port_str(const char *list, udint4 *count_out, char (*addrs_out)[257]);
// host_out holds DWMON_HOST_MAX + 1 bytes. 0 or -803.
sdint4 dwmon_cfg_split_ip_port(const char *addr, char *host_out, udint2 *port_out);
// 1 when host:port is already an address of a watcher of sys.
sdint4 dwmon_check_ip_port_exist(dwmon_cfg_sys *sys, const char *host, udint2 port);

// Shared with kxcssm.ini and kxgrpmon.ini: host:port split at the last ':'.
// A host in brackets must be an IPv6 address and is stored without them
// (*bracketed 1); the port is 1 to 5 decimal digits up to 65534. 0 or -803.
sdint4 dwmon_addr_split(const char *addr, char *host_out, udint4 host_cap, udint2 *port_out,
                        sdint4 *bracketed);
// 1 for a monitor command word (trailing blanks of name cut in place).
sdint4 dwmon_is_command_word(char *name);

ZQL_C_END
