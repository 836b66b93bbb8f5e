// kxllog.ini: the logical logs of a server (path, local archive limit, an
// optional remote archive part) and the tables each log covers. The table map
// is a hash of table entries, each referring to the logs that cover it. The
// file has rows, not key lines, and is read by its own reader. Callers
// serialise every use; nothing here takes a lock.
#pragma once

#include <stddef.h>

#include "base/kx_base.h"
#include "pub/hash_table.h"

ZQL_C_BEGIN

#define LLOG_PATH_SIZE 282
#define LLOG_INST_NAME_SIZE 130
#define LLOG_TIMER_NAME_SIZE 138
#define LLOG_SYS_PATH_SIZE 257
#define LLOG_REC_SIZE 131576
#define LLOG_TAB_INFO_SIZE 56
#define LLOG_SYS_SIZE 13392

#define LLOG_EC_CANNOT_ACCESS -140
#define LLOG_EC_NO_MEMORY -503
#define LLOG_EC_INVALID_VALUE -803

#define LLOG_REMOTE_SYNC 0
#define LLOG_REMOTE_ASYNC 1

struct llog_cfg;
struct llog_tab_info;

// The remote archive part of a log (272 bytes).
typedef struct llog_remote_arch {
  udint2 mode;  // LLOG_REMOTE_SYNC or LLOG_REMOTE_ASYNC
  char inst_name[LLOG_INST_NAME_SIZE];
  udint2 seqno;                           // the instance's mail site
  char timer_name[LLOG_TIMER_NAME_SIZE];  // asynchronous mode only
} llog_remote_arch;

// A log's reference to a table entry.
typedef struct llog_tab_node {
  struct llog_tab_info *tab;
  udint8 word;
  struct llog_tab_node *prev;
  struct llog_tab_node *next;
} llog_tab_node;

// A reference to a log: in the log list and in a table entry's list.
typedef struct llog_node {
  struct llog_cfg *llog;
  udint8 word;
  struct llog_node *prev;
  struct llog_node *next;
} llog_node;

// A logical log: one zero-filled block of LLOG_REC_SIZE bytes; the tail
// belongs to the host.
typedef struct llog_cfg {
  sdint4 id;  // -1: never a remote part
  udint2 remote_flag;
  char path[LLOG_PATH_SIZE];
  llog_remote_arch *remote;
  udint4 n_tab;
  llog_tab_node *tab_first;
  llog_tab_node *tab_last;
  udint4 space_limit;  // gigabytes
  udint4 wildcard;     // a table entry of schema or table -1
  udbyte host_area[LLOG_REC_SIZE - 328];
} llog_cfg;

// A table of the table map (LLOG_TAB_INFO_SIZE bytes); it lives while a
// log refers to it.
typedef struct llog_tab_info {
  struct llog_tab_info *next;  // hash chain
  sdint4 sch_id;
  sdint4 tab_id;
  udint4 n_ref;
  llog_node *ref_first;
  llog_node *ref_last;
  udbyte reserved[16];
} llog_tab_info;

typedef struct llog_sys_t {
  hash_table *tab_hash;
  udint4 n_llog;
  llog_node *first;
  llog_node *last;
  char log_path1[LLOG_SYS_PATH_SIZE];
  char log_path2[LLOG_SYS_PATH_SIZE];
  hash_table *hash2;  // created and freed here, used by the host
  udbyte host_area[LLOG_SYS_SIZE - 560];
} llog_sys_t;

// A page-aligned buffer the host writes log pages into.
typedef struct llog_buf {
  udbyte *data;
  void *raw;
  udint4 used;
  udint4 cap;
} llog_buf;

extern llog_sys_t global_llog_sys;
extern udint4 global_llog_page_size;  // 1,024
extern udint4 global_llog_buf_size;   // 262,144

ZQL_EXPORT sdint4 llog_sys_cfg_init(void *ctx);
ZQL_EXPORT void llog_sys_cfg_deinit(void *ctx);
// 0, -140 (the file cannot be read), -803, or a row's code; the rows before
// a failing one stay loaded.
ZQL_EXPORT sdint4 llog_sys_load_info(void);
ZQL_EXPORT sdint4 llog_sys_unload_info(void);
// Replaces kxllog.ini crash-safely. 0, -503, -140.
ZQL_EXPORT sdint4 llog_sys_write_to_file(void);
ZQL_EXPORT llog_sys_t *llog_sys_get(void);
ZQL_EXPORT llog_cfg *llog_sys_find_llog(sdint4 id);
ZQL_EXPORT llog_tab_info *llog_sys_find_tab_info_by_tabid(sdint4 sch_id, sdint4 tab_id);

// An unknown remote instance or timer, a duplicate id or path, or a text
// that does not fit its field: -803; out of memory: -503.
sdint4 llog_sys_add_llog_low(sdint4 id, const char *path, udint4 space_limit, udint4 remote_flag,
                             const char *inst_name, const char *type, const char *timer_name,
                             llog_cfg **out);
ZQL_EXPORT sdint4 llog_sys_add_llog(sdint4 id, const char *path, udint4 space_limit,
                                    udint4 remote_flag, const char *inst_name, const char *type,
                                    const char *timer_name, sdint4 write, llog_cfg **out);
ZQL_EXPORT void llog_sys_remove_llog(sdint4 id);
// Unlinks and frees a log whose table references the caller removed.
ZQL_EXPORT void llog_sys_del_llog(llog_cfg *llog, sdint4 write);
sdint4 llog_sys_add_tab_info_low(sdint4 id, sdint4 sch_id, sdint4 tab_id);
ZQL_EXPORT sdint4 llog_sys_add_tab_info(sdint4 id, sdint4 sch_id, sdint4 tab_id, sdint4 write);
ZQL_EXPORT sdint4 llog_sys_remove_tab_info(sdint4 id, sdint4 sch_id, sdint4 tab_id, sdint4 write);

// Record makers. llog_cfg_create looks nothing up: none for a remote part
// that cannot be made.
llog_cfg *llog_cfg_create(sdint4 id, const char *path, udint4 space_limit, udint4 remote_flag,
                          const char *inst_name, const char *type, const char *timer_name);
void llog_cfg_destroy(llog_cfg **llog);
llog_tab_info *llog_tab_info_create(sdint4 sch_id, sdint4 tab_id, llog_cfg *llog);
sdint4 llog_tab_info_add_llog_ref(llog_tab_info *tab, llog_cfg *llog);
void llog_tab_info_remove_llog(llog_tab_info **tab, llog_cfg *llog);
void llog_tab_info_destroy(llog_tab_info **tab);
void llog_remove_free_tab_info_node(llog_cfg *llog, llog_tab_node *node);

// Row decoders of the reader.
sdint4 llog_info_decode_line(const char *line);
sdint4 llog_tab_map_decode_line(const char *line);

// The row files (this one and kxrep.ini): the path under CONFIG_PATH, and
// the whole text of a regular file (a FIFO, a directory or a missing file:
// -140 without waiting). *text is the caller's (os_free).
void llog_row_file_path(const char *name, char *out, size_t size);
sdint4 llog_row_file_read(const char *path, char **text, udint4 *len);

struct ini_text_buf;

// A section of a row file and the decoder of its rows.
typedef struct llog_row_section {
  const char *name;
  sdint4 (*decode)(const char *line);
} llog_row_section;
// Reads row file name section by section (names in any case): rows before
// the first section are skipped, a row of a section not in the list is -803.
// Stops at the first error and names its line on stderr.
sdint4 llog_row_file_load(const char *name, const llog_row_section *sections, udint4 n);
// Replaces row file name by the text of b, and frees b. 0, -503 when b ran
// short of memory, -140 when the file cannot be replaced.
sdint4 llog_row_file_write(const char *name, struct ini_text_buf *b);

ZQL_EXPORT llog_buf *llog_sys_buf_create(void);
// Grows the buffer to at least n bytes (the contents are dropped). 0, -503.
ZQL_EXPORT sdint4 llog_sys_buf_append_if_necessary(llog_buf *buf, udint4 n);
ZQL_EXPORT void llog_sys_buf_free(llog_buf *buf);

ZQL_C_END
