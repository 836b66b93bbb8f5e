// kxwatcher.ini (file type 19): the data watcher's groups, one section per
// watched instance, completed at validation from the watched instance's own
// kx.ini, kxmal.ini and kxarch.ini. One process-wide record, dw2_cfg_sys,
// built once at start and not locked (the watcher alters it from one
// thread).
#pragma once

#include "base/kx_base.h"
#include "cfg_dll/arch_cfg.h"

ZQL_C_BEGIN

#define DW2_NAME_MAX 16
#define DW2_INST_NAME_MAX 128
#define DW2_HOST_MAX 64
#define DW2_PATH_MAX 256
#define DW2_CMD_MAX 256
#define DW2_WORK_CMD_MAX 513  // the command, a blank and a path
#define DW2_FILE_PATH_MAX 263
#define DW2_VALUE_MAX 128
#define DW2_GRP_MAX 8
#define DW2_ARCH_MAX 8
#define DW2_ARCH_MEMBER_MAX 16
#define DW2_TCP_MAX 128
#define DW2_KEY_MAX 127
// The message buffer of dw2_cfg_alter holds this many bytes.
#define DW2_MSG_SIZE 512

// Watch types (low byte of the type word), archive types (bits 8 to 11).
#define DW2_TYPE_LOCAL 0
#define DW2_TYPE_GLOBAL 1
#define DW2_TYPE_UNKNOWN 255
#define DW2_ARCH_REALTIME 2
#define DW2_ARCH_TIMELY 5
#define DW2_TYPE_MPP_BIT 0x1000
#define DW2_MODE_MANUAL 0
#define DW2_MODE_AUTO 1
#define DW2_MODE_UNKNOWN 255

#define DW2_EC_INVALID_INI -104
#define DW2_EC_DUPLICATE -801
#define DW2_EC_INVALID_PARA -802
#define DW2_EC_INVALID_VALUE -803
#define DW2_EC_POSTFIX -2423
#define DW2_EC_TOO_MANY_GROUPS -9422

typedef struct dw2_tcp_peer {
  char host[DW2_HOST_MAX + 1];
  sdint4 port;
} dw2_tcp_peer;

typedef struct dw2_arch_member {
  char name[DW2_NAME_MAX + 1];
  char mal_host[DW2_HOST_MAX + 1];
  char mal_inst_host[DW2_HOST_MAX + 1];
  udint2 mal_dw_port;
} dw2_arch_member;

typedef struct dw2_arch_dest {
  udbyte n_member;
  dw2_arch_member members[DW2_ARCH_MEMBER_MAX];
} dw2_arch_dest;

typedef struct dw2_group_cfg {
  char name[DW2_NAME_MAX + 1];
  char inst_name[DW2_INST_NAME_MAX + 1];
  sdint4 inst_dw_port;  // DW_PORT of the instance
  sdint4 inst_port;     // PORT_NUM of the instance
  sdint4 inst_oguid;    // -1: not configured
  udint2 type;          // watch type, archive type, MPP bit
  udint2 cfg_type;      // DW_TYPE as configured
  udint2 dw_mode;
  sdint4 inst_auto_restart;
  udint2 svr_start_flag;
  char inst_startup_cmd[DW2_CMD_MAX + 1];
  char work_cmd[DW2_WORK_CMD_MAX + 1];
  sdint4 inst_service_ip_check;
  char service_ip[DW2_HOST_MAX + 1];
  udint2 inst_error_time;
  udint2 dw_error_time;
  sdint4 inst_recover_time;
  sdint4 rlog_send_threshold;
  sdint4 rlog_apply_threshold;
  udint2 dw_recover_mode;
  sdint4 dw_reconnect;
  sdint4 dw_failover_force;
  sdint4 dw_suspend_check;
  sdint4 dw_port;  // MAL_DW_PORT of the own site
  char host[DW2_HOST_MAX + 1];
  udint2 n_tcp;
  dw2_tcp_peer tcp[DW2_TCP_MAX];
  char inst_ini[DW2_PATH_MAX + 1];
  char dcr_ini[DW2_PATH_MAX + 1];
  char system_path[DW2_PATH_MAX + 1];
  char system_path2[DW2_PATH_MAX + 1];
  udint2 n_arch;
  dw2_arch_dest arch[DW2_ARCH_MAX];
  sdint4 dcs_port;
  udint2 vlx_start_flag;
  char dcs_ini[DW2_PATH_MAX + 1];
  char dcs_startup_cmd[DW2_CMD_MAX + 1];
  char work_dcs_cmd[DW2_WORK_CMD_MAX + 1];
  udint2 inst_restart_cnt;
  sdint4 dw_log_flag;
  struct dw2_group_cfg *prev;
  struct dw2_group_cfg *next;
} dw2_group_cfg;

typedef struct dw2_cfg_sys_t {
  char path[DW2_FILE_PATH_MAX + 1];
  sdint4 n_group;
  dw2_group_cfg *first;
  dw2_group_cfg *last;
} dw2_cfg_sys_t;

// Names of types and modes.
udint2 dw2_cfg_get_type_by_name(const char *name);
const char *dw2_cfg_get_type_name(udint2 type);
sdint4 dw2_type_is_local(udint2 type);
sdint4 dw2_type_is_global(udint2 type);
sdint4 dw2_type_is_unknown(udint2 type);
udint2 dw2_cfg_set_arch_type(udint2 type, udint2 arch_type);
const char *dw2_cfg_get_arch_type_name(udint2 type);
sdint4 dw2_type_is_realtime(udint2 type);
sdint4 dw2_type_is_timely(udint2 type);
udint2 dw2_type_set_mpp(udint2 type, sdint4 flag);
sdint4 dw2_type_is_mpp(udint2 type);
udint2 dw2_cfg_get_dw_mode_by_name(const char *name);
const char *dw2_cfg_get_mode_name(udint2 mode);

// Reads the file at path (type 19) and validates it (full_check: every
// group completed from its instance's files). 0, or the failing code with
// the record destroyed.
ZQL_EXPORT sdint4 dw2_cfg_sys_init(void *ctx, const char *path, sdint4 full_check);
ZQL_EXPORT dw2_cfg_sys_t *dw2_cfg_sys_get(void);
ZQL_EXPORT sdint4 dw2_cfg_sys_destroy(void);
ZQL_EXPORT dw2_group_cfg *dw2_cfg_find_by_name(const char *name);

// The reader's section and key actions.
sdint4 dw2_group_cfg_create(const char *name, dw2_group_cfg **out, const char *path);
sdint4 dw2_group_cfg_add_value(dw2_group_cfg *grp, const char *key, const char *value,
                               sdint4 unused);
// 1 for a monitor command word (trailing blanks of name cut in place).
sdint4 dw2_check_include_key_str(char *name);

// Validation.
sdint4 dw2_cfg_sys_validate(void *ctx, sdint4 full_check);
sdint4 dw2_cfg_group_validate(void *ctx, dw2_group_cfg *grp, sdint4 full_check);
// The working start commands. A path to be spliced into a command must not
// hold blanks, quotes, shell metacharacters or control characters (-803).
sdint4 dw2_cfg_cmd_str_validate(dw2_group_cfg *grp);
sdint4 dw2_cfg_dcs_cmd_str_validate(dw2_group_cfg *grp);
sdint4 dw2_cfg_set_info_by_ini(void *ctx, dw2_group_cfg *grp);
// arch is held (arch_cfg_sys_get) by the caller.
sdint4 dw2_set_tcp_conn_info(arch_cfg_sys_t *arch, dw2_group_cfg *grp, sdint4 mpp);
// MAL_HOST (host_out: DW2_HOST_MAX + 1 bytes) and MAL_DW_PORT of an instance.
sdint4 dw2_cfg_get_ip_port(dw2_group_cfg *grp, const char *inst_name, char *host_out,
                           sdint4 *port_out);

// Alteration of one setting. value_text, when given, is read instead of
// value. 0, -802 or -803.
sdint4 dw2_cfg_check_alter_for_dwmon(const char *key, const char *value_text, sdint4 value,
                                     sdint4 *key_index, sdint4 *new_value);
struct ini_text_buf;
void dw2_cfg_to_buf(struct ini_text_buf *text, const dw2_group_cfg *grp);
// Stores value under key in the group and rewrites the file at path
// crash-safely. msg (DW2_MSG_SIZE bytes) receives the outcome. 0, -802,
// -803, -2423 (the path lacks .ini, .txt or .log: nothing written, nothing
// changed) or -104 (the file could not be replaced; the old value is back).
ZQL_EXPORT sdint4 dw2_cfg_alter(const char *path, const char *grp_name, const char *key,
                                sdint4 value, char *msg);

// Prints on standard output the monitor configuration that matches the
// group (every group): its section and MON_DW_IP lines.
sdint4 dw2_cfg_group_show_mon_conf(void *ctx, dw2_group_cfg *grp);
ZQL_EXPORT sdint4 dw2_cfg_sys_show_mon_conf(void *ctx);

ZQL_C_END
