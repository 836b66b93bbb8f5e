// The initialisation control file (file type 10): one database to be
// created and, in [name] sections, at most four endpoint nodes of a
// shared-storage cluster. The record belongs to the host tool that creates
// the database: it hands it out through hook slot 18 and takes every key
// line as a "key=value" text through slot 17. After the read this module
// completes the record with its defaults, checks it and creates the
// directories the database needs.
#pragma once

#include "base/kx_base.h"
#include "knl/rt_env.h"

ZQL_C_BEGIN

#define INIT_CTL_PATH_SIZE 257  // 256 characters and the NUL
#define INIT_CTL_NAME_SIZE 129
#define INIT_CTL_HOST_SIZE 65
#define INIT_CTL_NODE_MAX 4
#define INIT_CTL_FILE_MAX 16   // control files of the database, log files of a node
#define INIT_CTL_MSG_SIZE 256  // the caller's message buffer
#define INIT_CTL_KV_MAX 1000   // key and value of one line together

#define INIT_CTL_EC_INVALID -1
#define INIT_CTL_EC_HUGE_PATH -7039
#define INIT_CTL_EC_INVALID_PARA_VALUE -2206  // "Invalid parameter value"

typedef struct init_ctl_node {
  char name[INIT_CTL_NAME_SIZE];  // upper-cased
  sdint4 port;
  sdint2 type;  // 255 until given
  char kxini_path[INIT_CTL_PATH_SIZE];
  char node_path[INIT_CTL_PATH_SIZE];
  sdint4 n_log;
  char log_paths[INIT_CTL_FILE_MAX][INIT_CTL_PATH_SIZE];
  char mal_host[INIT_CTL_HOST_SIZE];
  sdint4 mal_port;
  char temp_path[INIT_CTL_PATH_SIZE];
  char bak_path[INIT_CTL_PATH_SIZE];
  char sqllog_path[INIT_CTL_PATH_SIZE];
} init_ctl_node;

typedef struct init_ctl_cfg {
  char db_name[INIT_CTL_NAME_SIZE];
  char sys_path[INIT_CTL_PATH_SIZE];
  char path_sep[2];
  char main_path[INIT_CTL_PATH_SIZE];
  sdint4 main_size;  // MB, -1 when not given, as the two below
  char roll_path[INIT_CTL_PATH_SIZE];
  sdint4 roll_size;
  char system_path[INIT_CTL_PATH_SIZE];
  sdint4 system_size;
  sdint2 n_ctl;
  char ctl_paths[INIT_CTL_FILE_MAX][INIT_CTL_PATH_SIZE];
  sdint4 host_a[2];  // the host's own: -1 and 1 at the start
  char hmain_path[INIT_CTL_PATH_SIZE];
  char dcr_path[INIT_CTL_PATH_SIZE];
  sdint2 dcr_seqno;  // 255 when not given
  sdint4 host_b[7];  // the host's own: 0, 4096, 8000, 32, 64, 1, 1 at the start
  sdint2 last_node;  // -1 while a read has met no section yet
  init_ctl_node nodes[INIT_CTL_NODE_MAX];
  sdint4 db_dir_flag;  // 1: the files go into sys_path/db_name
  sdint4 parse_flag;   // 1 from init_ctl_cfg_parse on, for the host's key action
} init_ctl_cfg;

// Zeroes the record and sets its values before a read.
ZQL_EXPORT void init_ctl_cfg_init(init_ctl_cfg *rec);
// Reads the file at path into the host's record; 0, or the reader's code
// with "invalid control file.\n" in msg (INIT_CTL_MSG_SIZE bytes).
ZQL_EXPORT sdint4 init_ctl_cfg_parse(rt_env *env, init_ctl_cfg *rec, const char *path, char *msg);
// The section action: a new node in slot 18's record. -840 a name of 0 or
// over 128 characters, -104 no record, -801 a repeated name, -2206 a fifth.
sdint4 init_ctl_node_create(rt_env *env, const char *name);
// The key action: "key=value" to slot 17 (-104 while it is empty), its
// result; -2206 when key and value together pass 1,000 characters.
sdint4 init_ctl_cfg_add_value(rt_env *env, const char *key, const char *value);
// The node of that name (case ignored) among the record's nodes, or null.
ZQL_EXPORT init_ctl_node *init_ctl_node_find_by_name(init_ctl_cfg *rec, const char *name);
// Completes and checks the record after a read and creates its
// directories; 0, or -1 / -7039 / a step's code with the reason in msg.
// Defaults filled in before a failure stay.
ZQL_EXPORT sdint4 init_ctl_cfg_validate(rt_env *env, init_ctl_cfg *rec, char *msg);
// Its steps.
sdint4 init_cfg_ctl_path_validate(init_ctl_cfg *rec, char *msg);
sdint4 init_cfg_inst_path_validate(rt_env *env, init_ctl_cfg *rec, char *msg);
sdint4 init_cfg_inst_log_path_validate(rt_env *env, init_ctl_cfg *rec, sdint4 node, char *msg);
sdint4 init_cfg_inst_path_validate_low(init_ctl_cfg *rec, sdint4 node, char *msg);
sdint4 init_cfg_validate_for_rac(init_ctl_cfg *rec, char *msg);
// The directory of path exists or is made; 0 at once for storage-server and
// distributed paths; -1 with "create dir '%s' failed\n" in msg.
ZQL_EXPORT sdint4 init_cfg_create_parent_dir(const char *path, char *msg);
// 1 when path is dir or lies under it (a '/' after dir; case counts).
sdint4 init_path_is_parent(const char *path, const char *dir);
// 1 for "HELP" (case ignored) in a text without '='.
ZQL_EXPORT sdint4 init_para_str_is_help(const char *text);

ZQL_C_END
