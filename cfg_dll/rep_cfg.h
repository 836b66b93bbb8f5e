// kxrep.ini: the replication settings of a server: the replication service
// instance, the masters (by logical log), the slaves (by master instance),
// each slave's table maps and the source columns of a map. The maps are in
// two hash indexes, by source and by destination table. The file has rows,
// not key lines, and is read by its own reader; every change can rewrite it.
// The host holds the replication mutex (rep_sys_enter) around every call.
#pragma once

#include "base/kx_base.h"
#include "cfg_dll/llog_cfg.h"
#include "os/os_sync.h"
#include "pub/hash_table.h"

ZQL_C_BEGIN

#define REP_NAME_MAX 128
#define REP_NO_SITE 65535  // a master instance without a mail site

#define REP_EC_CANNOT_ACCESS -140
#define REP_EC_NO_MEMORY -503
#define REP_EC_INVALID_VALUE -803

typedef struct rep_col_info {
  sdint4 col_id;
  sdint2 sql_pl_type;
  sdint2 len;
  sdint2 prec;
  struct rep_col_info *prev;
  struct rep_col_info *next;
} rep_col_info;

typedef struct rep_s_tab_map {
  struct rep_s_tab_map *src_link;  // chain of the source index
  struct rep_s_tab_map *dst_link;  // chain of the destination index
  udint4 rep_id;
  void *host1[2];  // the host's, zero when created
  sdint4 src_sch_id;
  sdint4 src_tab_id;
  sdint4 dst_sch_id;  // -1: every schema
  sdint4 dst_tab_id;  // -1: every table of the destination schema
  sdint4 readonly_mode;
  void *host2[2];
  char src_sch_name[REP_NAME_MAX + 1];  // empty: none
  udint4 n_col;
  rep_col_info *col_first;
  rep_col_info *col_last;
  struct rep_s_tab_map *prev;
  struct rep_s_tab_map *next;
} rep_s_tab_map;

typedef struct rep_slave {
  udint4 rep_id;
  char master_inst_name[REP_NAME_MAX + 1];  // upper case
  udint2 mal_seqno;                         // REP_NO_SITE: none
  void *host[4];
  sdint4 add_tick;
  udint4 n_map;
  rep_s_tab_map *map_first;
  rep_s_tab_map *map_last;
  struct rep_slave *prev;
  struct rep_slave *next;
} rep_slave;

typedef struct rep_master {
  llog_cfg *llog;  // its REP_ID is the log's id
  struct rep_master *prev;
  struct rep_master *next;
} rep_master;

typedef struct rep2_sys {
  char rps_inst_name[REP_NAME_MAX + 1];
  udint4 n_master;
  rep_master *master_first;
  rep_master *master_last;
  hash_table *src_index;
  hash_table *dst_index;
  udint4 n_slave;
  rep_slave *slave_first;
  rep_slave *slave_last;
  udint4 readonly;  // set by the host
  os_mutex2 mutex;
} rep2_sys;

extern rep2_sys global_rep2_sys;

ZQL_EXPORT sdint4 rep_sys_cfg_init(void *ctx);
ZQL_EXPORT void rep_sys_cfg_deinit(void *ctx);
ZQL_EXPORT void rep_sys_enter(void);
ZQL_EXPORT void rep_sys_exit(void);
ZQL_EXPORT rep2_sys *rep_sys_get(void);
ZQL_EXPORT rep2_sys *rep_sys_get_sys(void);
ZQL_EXPORT sdint4 rep_sys_validate(void);
// 0, -140 (the file cannot be read) or the first failing row's code; the
// rows before it stay loaded.
ZQL_EXPORT sdint4 rep_sys_load_info(void);
ZQL_EXPORT sdint4 rep_sys_unload_info(void);
// Replaces kxrep.ini crash-safely. 0, -503, -140.
ZQL_EXPORT sdint4 rep_sys_write_to_file(void);
ZQL_EXPORT void rep_sys_set_rps_inst_name(char *name);

// A master's id names a logical log; an id that names none is refused (-803).
sdint4 rep_sys_add_master_low(sdint4 id);
ZQL_EXPORT sdint4 rep_sys_add_master(sdint4 id, sdint4 write);
ZQL_EXPORT sdint4 rep_sys_remove_master(rep_master *master, sdint4 write);
ZQL_EXPORT rep_master *rep_sys_find_master_replication(sdint4 id);
sdint4 rep_sys_add_slave_low(udint4 id, const char *name, sdint4 add_tick);
ZQL_EXPORT sdint4 rep_sys_add_slave(udint4 id, const char *name, sdint4 write);
ZQL_EXPORT sdint4 rep_sys_remove_slave(rep_slave *slave, sdint4 write);
ZQL_EXPORT rep_slave *rep_sys_get_slave_by_id(udint4 id);
ZQL_EXPORT rep_slave *rep_sys_find_slave_replication(udint4 id);
ZQL_EXPORT sdint4 rep_sys_add_tab_map_low(rep_s_tab_map *map);
ZQL_EXPORT rep_s_tab_map *rep_sys_get_s_tab_map_by_id(udint4 rep_id, sdint4 src_sch, sdint4 src_tab,
                                                      sdint4 dst_sch, sdint4 dst_tab);
ZQL_EXPORT sdint4 rep_sys_remove_tab_map(udint4 rep_id, sdint4 src_sch, sdint4 src_tab,
                                         sdint4 dst_sch, sdint4 dst_tab, sdint4 write);
ZQL_EXPORT sdint4 rep_sys_add_col_info_low(rep_s_tab_map *map, sdint4 col_id, sdint2 type,
                                           sdint2 len, sdint2 prec);
// 1 (and *slave, when given) when a map of a slave has that destination table.
ZQL_EXPORT sdint4 rep_sys_is_rep_dst_tab(sdint4 tab_id, rep_slave **slave);
ZQL_EXPORT sdint4 rep_sys_tab_is_readonly(sdint4 tab_id, sdint4 sch_id);
// Keeps REP_INI in step with whether a master or a slave exists; switching
// it off tells the host (hook slot 16). The result of the parameter change.
ZQL_EXPORT sdint4 rep_sys_open_or_close_if_necessary(void *ctx);
ZQL_EXPORT sdint4 rep_sys_is_open(void);
ZQL_EXPORT void *rep_sys_get_master_by_id(void);
ZQL_EXPORT void rep_debug_record_open_file(void);
ZQL_EXPORT void rep_debug_record_close_file(void);
ZQL_EXPORT void rep_debug_record_msg(void);

// Row decoders and record makers of the reader.
sdint4 rep_rps_inst_name_decode_line(const char *line);
sdint4 rep_master_info_decode_line(const char *line);
sdint4 rep_slave_info_decode_line(const char *line);
sdint4 rep_tab_map_decode_line(const char *line);
sdint4 rep_src_col_info_decode_line(const char *line);
rep_master *rep_master_create(llog_cfg *llog);
rep_slave *rep_slave_create(udint4 id, const char *name, sdint4 add_tick);
// name: the source schema ("" or none: no name); none when it is over 128.
ZQL_EXPORT rep_s_tab_map *rep_s_tab_map_create(udint4 rep_id, sdint4 src_sch, const char *name,
                                               sdint4 src_tab, sdint4 dst_sch, sdint4 dst_tab,
                                               sdint4 readonly_mode);
rep_col_info *rep_col_info_create(sdint4 col_id, sdint2 type, sdint2 len, sdint2 prec);
ZQL_EXPORT void rep_s_tab_map_free(rep_s_tab_map *map);
udint4 rep_tab_map_get_fold(udint4 rep_id, sdint4 src_sch, sdint4 src_tab);

ZQL_C_END
