// kxdfs.ini (file type 23): how a client reaches the distributed file
// system: up to three nodes (one section each, any name of 1 to 128
// characters, with a host and a port) and the copy, trace, heartbeat and
// switch settings. The settings travel between processes in a packed form
// (little-endian): copy count u16, trace, heartbeat interval, switch times
// and switch interval i32, node count u16, read copy count u16, then per
// node the host with its NUL and the port u16.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define DFS_INI_FILE_NAME "kxdfs.ini"
#define DFS_NODE_MAX 3
#define DFS_HOST_MAX 64
#define DFS_NAME_MAX 128
#define DFS_VALUE_MAX 128
#define DFS_PATH_MAX 256
#define DFS_PACK_HEAD 22
// The longest packed form: three hosts of 64 characters.
#define DFS_PACK_MAX (DFS_PACK_HEAD + DFS_NODE_MAX * (DFS_HOST_MAX + 3))

#define DFS_EC_BAD_FORM -6006  // a packed form over its limits or cut short

typedef struct dfs_cfg_sys_t {
  udint2 copy_num;
  sdint4 trace;
  sdint4 hb_interval;
  sdint4 switch_times;
  sdint4 switch_interval;
  sdint4 read_copy_num;
  udint2 n_node;
  char host[DFS_NODE_MAX][DFS_HOST_MAX + 1];
  udint2 port[DFS_NODE_MAX];
} dfs_cfg_sys_t;

extern dfs_cfg_sys_t dfs_cfg_sys;

// Reads path (null or empty: CONFIG_PATH/kxdfs.ini) into the record: 0, or
// the reader's code with the record zeroed (-140 for a missing file, -803
// for a path over 256 characters). Without nodes in the file the one node
// LOCALHOST:3333 is made.
ZQL_EXPORT sdint4 dfs_cfg_sys_init(const char *path);
// A section line: the next node. -803 for an empty name or one over 128
// characters, and for a fourth node.
sdint4 dfs_node_create(dfs_cfg_sys_t *record, const char *name);
// A key line: 0, -104 (another key with no record), -802 or -803.
sdint4 dfs_cfg_add_value(dfs_cfg_sys_t *record, const char *key, const char *value);
ZQL_EXPORT dfs_cfg_sys_t *dfs_cfg_sys_get(void);
ZQL_EXPORT void dfs_cfg_sys_deinit(void);
// Writes the packed form (at most DFS_PACK_MAX bytes) and returns its
// length; 0, writing nothing, without nodes; -6006, writing nothing, for a
// record over the form's limits (more than 3 nodes, a host over 64).
ZQL_EXPORT sdint4 dfs_cfg_sys_pack(udbyte *buf);
// Takes the packed form in the len bytes at buf, which come from another
// process, into the record: 0, or -6006 with the record unchanged for a
// form cut short, a node count other than 1 to 3 or a host over 64.
ZQL_EXPORT sdint4 dfs_cfg_sys_unpack(const udbyte *buf, udint4 len);

ZQL_C_END
