// kxdcr.ini (file type 21): the settings of the node's cluster-resource
// service: where the cluster-resource disks are, which node this is, how and
// how often to restart the storage server and the instance, link checks,
// preloading, trimming, ports and time limits. One process-wide record,
// filled once at start-up and read by the getters.
//
// The reader lives here rather than in cfg_dll because KXDCR_PATH is checked
// with the load-path rules of the version-3 layer (dcr3_path.h), which lie
// above cfg_dll; the parameter code reaches the path, the seqno and
// KXDCR_ASM_PORT through the kxdcr slots of its service table
// (cfg_dll/cfg_upper.h), which this module fills when it loads.
#pragma once

#include "base/kx_base.h"
#include "cfg_dll/cfg_upper.h"

ZQL_C_BEGIN

#define KXDCR_PATH_MAX 256
#define KXDCR_CMD_MAX 512
#define KXDCR_IP_MAX 64

// Not-set values of the record.
#define KXDCR_SEQNO_NOT_SET 255
#define KXDCR_NOT_SET -1
#define KXDCR_CHECK_NOT_SET 255
#define KXDCR_AU_NOT_SET 0xFFFF

// Restart types of a startup command.
#define KXDCR_RESTART_INVALID 0
#define KXDCR_RESTART_SERVER 1  // the command starts the server program itself
#define KXDCR_RESTART_OTHER 2   // through a service or another program

// KXDCR_ASM_TRACE_LEVEL accepts 0 to 5 and this one value besides, which
// asks the storage server for its full trace; the storage server compares
// the level it reads with the same constant.
#define KXDCR_ASM_TRACE_LEVEL_FULL 0x7FFFFFF0

// kxdcr_cfg_sys_write_to_rec never writes more than this, NUL included:
// two commands of 512 characters, three texts of 256 and 64 and the
// numbers stay below it.
#define KXDCR_REC_TEXT_MAX 3072

typedef struct kxdcr_cfg_sys_t {
  char dcr_path[KXDCR_PATH_MAX + 1];
  char mal_path[KXDCR_PATH_MAX + 1];
  char ini_path[KXDCR_PATH_MAX + 1];
  char link_check_ip[KXDCR_IP_MAX + 1];
  udbyte seqno;
  sdint4 auto_open_check;
  sdint4 asm_restart_type;
  sdint4 asm_restart_interval;
  char asm_startup_cmd[KXDCR_CMD_MAX + 1];
  sdint4 asm_max_file_open;
  sdint4 db_restart_type;
  sdint4 db_restart_interval;
  char db_startup_cmd[KXDCR_CMD_MAX + 1];
  sdint4 message_check;
  sdint4 ipc_control;
  sdint4 asm_trace_level;
  sdint4 db_nread_check;
  sdint4 need_pre_load;
  udint2 au_pre_load_num;
  sdint4 kxstub_key;
  sdint4 auto_rbl_time;
  udint2 css_port;
  udint2 asm_port;
  sdint4 asm_trim;
  sdint4 check_css_active;
  sdint4 crash_check_opt_count;
  sdint4 vlx_relocate_maxtime;
  sdint4 vlx_restart_maxtime;
} kxdcr_cfg_sys_t;

// Reads the file at path (at most 256 characters, else -803) into the
// record; env is the caller's environment (null: none). 0, or the first failing line's code, -104
// without KXDCR_PATH or KXDCR_SEQNO, -803 for an invalid startup command, -140 for a file that
// cannot be read (a FIFO included, without blocking). Every failure leaves
// the record cleared.
ZQL_EXPORT sdint4 kxdcr_cfg_sys_init(void *env, const char *path);
// One KEY = value line: 0, -802 (not a key of this file) or -803.
sdint4 kxdcr_cfg_add_value(const char *key, const char *value);
// Classifies both startup commands: 0 or -803.
sdint4 kxdcr_check_startup_arg(void);
// 0, 1 or 2 for a command text (null or empty: 0).
ZQL_EXPORT sdint4 kxdcr_get_restart_type(const char *cmd);
// Raises the DB restart interval to seconds + 5 when it is below seconds.
ZQL_EXPORT kxdcr_cfg_sys_t *kxdcr_db_restart_itvl_set(udint4 seconds);
ZQL_EXPORT kxdcr_cfg_sys_t *kxdcr_cfg_sys_get(void);
// The record; its first field is the disk path.
ZQL_EXPORT kxdcr_cfg_sys_t *kxdcr_cfg_get_dcr_path(void);
// The seqno, or -1 while the disk path is empty.
ZQL_EXPORT sdint4 kxdcr_cfg_get_dcr_seqno(void);
// The message check, 0 while it is not set.
ZQL_EXPORT sdint4 kxdcr_cfg_get_message_check(void);
// Clears the whole record to zeros.
ZQL_EXPORT void kxdcr_cfg_sys_destroy(void);
// Renders the settings as the text of kxdcr.ini into text (room for
// KXDCR_REC_TEXT_MAX bytes); the length written, without the NUL.
ZQL_EXPORT sdint4 kxdcr_cfg_sys_write_to_rec(char *text);

// Sets the kxdcr slots of the parameter code's service table; the others
// are left as they are. Done at load when the slots are empty.
ZQL_EXPORT void kxdcr_cfg_upper_fill(cfg_upper *up);

ZQL_C_END
