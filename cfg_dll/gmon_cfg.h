// kxgrpmon.ini (file type 26): the group monitor. Groups of data watchers,
// each reached at up to four addresses per watcher and started by a start
// command, the monitor instances that vote with their RAFT ports and
// priorities, a group added at run time from a command text, and the text
// of the file as the writer renders it. One process-wide record.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define GMON_NAME_MAX 16
#define GMON_HOST_MAX 64
#define GMON_PATH_MAX 256
#define GMON_VALUE_MAX 256
#define GMON_CMD_MAX 512
#define GMON_DW_MAX 33
#define GMON_DW_ADDR_MAX 4
#define GMON_RAFT_MAX 9
#define GMON_GRP_MAX 128
// Room for a message of a command text (err_text of the calls below).
#define GMON_ERR_TEXT_LEN 512
// Room for the writer's text: 128 groups of 33 watchers, with every text
// field full.
#define GMON_TEXT_MAX (2u * 1024u * 1024u)

#define GMON_EC_DUPLICATE -801
#define GMON_EC_INVALID_PARA -802
#define GMON_EC_INVALID_VALUE -803
#define GMON_EC_INVALID_OPTION -840
#define GMON_EC_NO_PATH -7039

typedef struct gmon_dw {
  udint4 n_addr;  // 1 to 4
  char host[GMON_DW_ADDR_MAX][GMON_HOST_MAX + 1];
  udint2 port[GMON_DW_ADDR_MAX];
  udint4 takeover_priority;          // 1 to 8, 8 when none is given
  udint4 is_ipv6[GMON_DW_ADDR_MAX];  // 1 when written in brackets
} gmon_dw;

typedef struct gmon_grp {
  char name[GMON_NAME_MAX + 1];
  udint4 MON_INST_OGUID;
  udint4 n_dw;
  gmon_dw dw[GMON_DW_MAX];
  char MON_STARTUP_CMD[GMON_VALUE_MAX + 1];
  char startup_cmd[GMON_CMD_MAX + 1];  // the effective start command
  udint2 is_kxmonitor;                 // the command starts the monitor program
  char MON_LOG_PATH[GMON_PATH_MAX + 1];
  udint4 MON_MID;
  udint2 n_raft_port;
  udint2 n_raft_priority;
  udint2 raft_port[GMON_RAFT_MAX];
  sdint4 raft_priority[GMON_RAFT_MAX];
  struct gmon_grp *prev;
  struct gmon_grp *next;
} gmon_grp;

typedef struct gmon_inst {
  char name[GMON_NAME_MAX + 1];
  udint4 MON_INST_ID;
  char MON_HOST[GMON_HOST_MAX + 1];
  udint2 GMON_INST_PORT;
  udint4 MON_VOTE_PRIORITY;
  struct gmon_inst *prev;
  struct gmon_inst *next;
} gmon_inst;

// MON_VOTE_INTERVAL and GMON_RESTART_INTERVAL are held in 32 bits: their
// ranges (to 3,600,000 and 86,400) do not fit 16.
typedef struct gmon_cfg_sys {
  char GMON_LOG_PATH[GMON_PATH_MAX + 1];
  char GMON_STARTUP_CMD[GMON_VALUE_MAX + 1];
  udint4 GMON_RESTART_INTERVAL;
  udint4 GMON_LOG_FLAG;
  udint4 MON_DW_CONFIRM;
  udint4 MON_MESSAGE_CHECK;
  udint4 MON_TAKEOVER_SHUTDOWN;
  udint2 MON_HB_INTERVAL;
  udint2 MON_BRO_INTERVAL;
  udint4 MON_VOTE_INTERVAL;
  char MON_WALLET_LOCATION[GMON_PATH_MAX + 1];
  udint4 MON_LOG_INTERVAL;
  udint4 MON_LOG_FLAG;
  udint4 n_grp;
  gmon_grp *grp_first;
  gmon_grp *grp_last;
  udint2 GMON_PORT;
  udint2 MON_INST_NUM;
  udint4 MON_ID;
  char MON_NAME[GMON_NAME_MAX + 1];
  udint4 MON_LOG_FILE_SIZE;
  udint4 MON_LOG_SPACE_LIMIT;
  udint4 n_inst;
  gmon_inst *inst_first;
  gmon_inst *inst_last;
} gmon_cfg_sys;

extern gmon_cfg_sys g_gmon_cfg_sys;

// Reads the file at path (type 26) into g_gmon_cfg_sys and validates it.
// -7039 for a null or empty path; on any failure the record is left without
// groups or instances and the code returned.
ZQL_EXPORT sdint4 gmon_cfg_sys_init(void *ctx, const char *path);
ZQL_EXPORT gmon_cfg_sys *gmon_cfg_sys_get(void);
ZQL_EXPORT udint4 gmon_cfg_get_self_id(void);
ZQL_EXPORT void *gmon_cfg_find_by_name(gmon_cfg_sys *sys, const char *name);
// Adds a group from a command text of KEY=value pairs, the first
// GROUP_NAME. The group is appended and *out set on success (0); on failure
// the record is unchanged, the message is in err_text (GMON_ERR_TEXT_LEN
// bytes) and name_out (GMON_NAME_MAX + 1 bytes) holds the name for messages.
// A start command taken this way is logged.
ZQL_EXPORT sdint4 gmon_cfg_add_grp(gmon_grp **out, const char *text, const char *source,
                                   char *err_text, char *name_out);
// Unlinks a group of g_gmon_cfg_sys and frees it.
ZQL_EXPORT void gmon_cfg_grp_free(gmon_grp *grp);
ZQL_EXPORT void gmon_cfg_sys_destroy(gmon_cfg_sys *sys);
// The whole file text of g_gmon_cfg_sys into text (GMON_TEXT_MAX bytes); 0.
ZQL_EXPORT sdint4 gmon_cfg_sys_write_to_rec(char *text);

sdint4 gmon_cfg_grp_create(gmon_cfg_sys *sys, const char *name, gmon_grp **out, const char *source,
                           char *err_text, sdint4 detached);
sdint4 gmon_cfg_inst_create(gmon_cfg_sys *sys, const char *name, gmon_inst **out,
                            const char *source);
sdint4 gmon_cfg_grp_add_value(gmon_cfg_sys *sys, gmon_grp *grp, const char *key, const char *value,
                              char *err_text, sdint4 from_command);
sdint4 gmon_cfg_inst_add_value(gmon_cfg_sys *sys, gmon_inst *inst, const char *key,
                               const char *value);
sdint4 gmon_cfg_sys_validate(gmon_cfg_sys *sys, gmon_grp *grp, sdint4 single, char *err_text);
// The effective start command of a group: 0 or -803 when neither the group
// nor the record has one.
sdint4 gmon_cfg_cmd_str_validate(gmon_cfg_sys *sys, gmon_grp *grp);
// One KEY=value pair of a command text at *text; *text moves to the next
// pair, or to null after the last. key holds 129 bytes, value 513.
sdint4 gmon_cfg_parse_key_value_str(const char **text, char *key, char *value);

ZQL_C_END
