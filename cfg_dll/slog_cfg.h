// SQL logs: sqllog.ini read into the SQL-log configuration (the logs in
// force, the unions the logging code tests on every request, the user
// tables), the configuration made from the SVR_LOG_* parameters when the
// file is missing, and the editing of the file (slog_edit.cpp): a text model
// of the file, a configuration text merged into it strictly, a log deleted,
// the file rewritten through the crash-safe replacement. See docs/sqllog.md.
#pragma once

#include <stddef.h>

#include "base/kx_base.h"
#include "os/os_sync.h"
#include "pub/hash_table.h"

ZQL_C_BEGIN

#define SLOG_NAME_MAX 128
#define SLOG_PATH_MAX 258
#define SLOG_ITEM_TEXT_MAX 135
#define SLOG_MASK_TEXT_MAX 131
#define SLOG_NSESS_MAX 103
#define SLOG_LIST_INLINE 512
#define SLOG_FUZZY_INLINE 516
#define SLOG_BLOCK 32768
#define SLOG_ARR_MAX 10      // entries of a split list
#define SLOG_USERS_LINES 32  // USERS lines a log takes

#define SLOG_EC_NO_MEMORY -503
#define SLOG_EC_CANNOT_ACCESS -140
#define SLOG_EC_NO_HOOK -6
#define SLOG_EC_INVALID_ITEM -6859
#define SLOG_EC_INVALID_CONFIG -6849
#define SLOG_EC_NO_MODE -6844
#define SLOG_EC_TOO_LONG -6124
#define SLOG_EC_WRITE -4548

// Item bits (item n is bit n-1).
#define SLOG_ITEM_EP 0x2u
#define SLOG_ITEM_SESS 0x4u
#define SLOG_ITEM_USER 0x8u
#define SLOG_ITEM_TRXID 0x10u
#define SLOG_ITEM_STMT 0x20u
#define SLOG_ITEM_THRD 0x800u
#define SLOG_ITEM_CLIENT 0x1000u

typedef struct slog_mode {
  char name[SLOG_NAME_MAX + 1];
  char file_path[SLOG_PATH_MAX + 1];
  udint4 part_stor;
  udint4 switch_mode;
  udint4 switch_limit;
  udint4 file_num;
  udint4 async_flush;
  char item_text[SLOG_ITEM_TEXT_MAX + 1];
  udint8 item_mask;
  char trace_text[SLOG_MASK_TEXT_MAX + 1];
  udint4 trace_mask1;
  udint4 trace_mask2;
  sdint4 min_exec_time;
  udint4 exectime_prec_flag;
  udint4 user_mode;
  char users_inline[SLOG_LIST_INLINE];
  char *users;  // users_inline or a SLOG_BLOCK block of the caller's memory
  udint4 n_users_lines;
  char fuzzy_inline[SLOG_FUZZY_INLINE];
  char *fuzzy;  // fuzzy_inline or a SLOG_BLOCK block
  struct slog_mode *prev;
  struct slog_mode *next;
} slog_mode;

typedef struct slog_user_ent {
  char user[SLOG_NAME_MAX + 1];
  char mode[SLOG_NAME_MAX + 1];
  struct slog_user_ent *next;
  udint4 fold;                 // of user
  const struct slog_mode *of;  // the log it was made for: the name test's fast path
} slog_user_ent;

typedef struct slog_cfg {
  char nsess_text[SLOG_NSESS_MAX + 1];
  udint8 item_union;
  udint4 trace_mask1;
  udint4 trace_mask2;
  sdint4 min_exec_time;
  udint4 part_stor;
  udint4 prec_flag;
  udint4 params_delay;
  udint4 params_buf_max;
  udint4 buf_total_size;
  udint4 buf_size;
  udint4 buf_keep_cnt;
  volatile sdint4 change_cnt;
  udint4 n_mode;
  slog_mode *first;
  slog_mode *last;
  hash_table *user_tbl;
} slog_cfg;

// The live record; read inline by the item test.
ZQL_EXPORT extern slog_cfg *global_slog_cfg;
extern os_mutex2 slog_sqllog_ini_mutex;

// ---- file mutex and the live record ----------------------------------------
ZQL_EXPORT void sqllog_ini_mutex_create(void);
ZQL_EXPORT void sqllog_ini_mutex_free(void);
void sqllog_ini_enter(void);
void sqllog_ini_exit(void);
// CONFIG_PATH/sqllog.ini (the bare name when the directory is empty) into
// buffer of SLOG_PATH_MAX + 16 bytes.
void slog_get_sqllog_ini_path(char *buffer);

ZQL_EXPORT sdint4 slog_cfg_init(void *ctx);
ZQL_EXPORT void slog_cfg_deinit(void *ctx);
ZQL_EXPORT slog_cfg *slog_get_cfg(void);
void slog_cfg_set_default(slog_cfg *cfg);

// ---- loading ---------------------------------------------------------------
// 1 when the file was read, 0 when there is none (with only_named 1 the
// SVR_LOG_* parameters are used), -140 when the path names no regular file
// (a FIFO or a directory: never waited on), -503 when memory is short.
ZQL_EXPORT sdint4 slog_cfg_load_info(void *ctx, slog_cfg *cfg, sdint4 only_named,
                                     slog_mode *out_default);
ZQL_EXPORT sdint4 slog_cfg_copy(void *ctx, slog_cfg *dst, slog_cfg *src);
ZQL_EXPORT void slog_cfg_free(void *ctx, slog_cfg *cfg);
ZQL_EXPORT void slog_cfg_close(void *ctx, slog_cfg *cfg);
sdint4 slog_cfg_add_user(void *ctx, slog_cfg *cfg);
void slog_cfg_del_user_tbl(void *ctx, slog_cfg *cfg);
sdint4 slog_cfg_use_kx_cfg(void *ctx, slog_cfg *cfg);
void slog_build_nsess_log_infos(void *ctx, slog_cfg *cfg);

// ---- per-request questions -------------------------------------------------
ZQL_EXPORT sdint4 slog_cfg_user_need_record(slog_cfg *cfg, slog_mode *mode, const char *user);
// Inline: it runs on every field of every logged request. The library
// keeps an out-of-line copy for the host.
ZQL_EXPORT inline sdint4 slog_need_write_item(udint8 item) {
  const slog_cfg *cfg = global_slog_cfg;
  udint8 u = cfg != NULL ? cfg->item_union : 0;
  if (item == SLOG_ITEM_CLIENT) return (sdint4)((u >> 12) & 1);
  return (sdint4)((u == 0) | ((u & item) != 0));
}
ZQL_EXPORT sdint4 slog_get_min_exec_time(void);

// ---- shared with the editor --------------------------------------------------
// A key line that may have an empty value; key and value hold 4,096 bytes.
sdint4 slog_ini_decode_users_line(const char *line, char *key, char *value);
// Splits text at sep into at most SLOG_ARR_MAX trimmed entries of at most
// 128 characters; the count.
sdint4 slog_ini_get_str_arr(const char *text, char (*out)[SLOG_NAME_MAX + 1], char sep);
void slog_decode_trace_mask_inner(udint4 value, udint4 *mask1, udint4 *mask2);
void slog_cfg_mode_set_default(slog_mode *mode);
void slog_cfg_mode_clear(void *ctx, slog_mode *mode);
void slog_cfg_switch_count_adjust(slog_mode *mode);
// 1 for BUF_TOTAL_SIZE, BUF_SIZE, BUF_KEEP_CNT, PARAMS_DELAY, PARAMS_BUF_MAX;
// *row gets 0 to 4 in that order.
sdint4 slog_is_global_key(const char *key, sdint4 *row);
// 1 when v lies in the range of global key row.
sdint4 slog_global_in_range(sdint4 row, udint4 v);

// ---- editing (slog_edit.cpp) ---------------------------------------------
#define SLOG_N_GLOBAL 5
#define SLOG_N_KEY 13

// A line of the file the model does not take, written back as it was.
typedef struct sqllog_line {
  char *key;  // its key (empty when none), so a later value of it drops it
  char *text;
  struct sqllog_line *next;
} sqllog_line;

typedef struct sqllog_mode {
  char name[SLOG_NAME_MAX + 1];
  // SQL_TRACE_MASK, ITEMS, USERS, FILE_PATH, FILE_NUM, SWITCH_MODE,
  // SWITCH_LIMIT, MIN_EXEC_TIME, PART_STOR, USER_MODE, ASYNC_FLUSH,
  // EXECTIME_PREC_FLAG, FUZZY_MATCH; null when absent.
  char *val[SLOG_N_KEY];
  udint4 n_users_lines;  // USERS lines taken in the current decoding
  sqllog_line *extra_first;
  sqllog_line *extra_last;
  struct sqllog_mode *prev;
  struct sqllog_mode *next;
} sqllog_mode;

typedef struct sqllog_ini {
  char *glob[SLOG_N_GLOBAL];
  udint4 n_mode;
  sqllog_mode *first;
  sqllog_mode *last;
} sqllog_ini;

ZQL_EXPORT sdint4 slog_set_sqllog_ini(void *ctx, sdint4 action, const char *text, char *err_mode,
                                      char *err_key);
// 1 when read, 0 when there is no file, -140 for a FIFO or a directory.
sdint4 slog_decode_sqllog_ini(void *ctx, const char *path, sqllog_ini *model);
sdint4 slog_decode_sqllog_cfg(void *ctx, sqllog_ini *model, const char *text, char *err_mode,
                              char *err_key);
sdint4 slog_decode_sqllog_ini_inner(void *ctx, sqllog_ini *model, const char *image, udint4 length,
                                    sdint4 strict, char *err_mode, char *err_key);
sdint4 slog_add_sqllog_ini(void *ctx, sqllog_mode *mode, const char *key, const char *value,
                           char *err_mode, char *err_key);
sdint4 slog_add_sqllog_ini_inner(void *ctx, char **slot, const char *value);
ZQL_EXPORT sdint4 slog_write_sqllog_ini(void *ctx, const char *path, sqllog_ini *model);
sqllog_ini *slog_sqllog_ini_new(void *ctx);
void slog_sqllog_ini_free(void *ctx, sqllog_ini *model);

ZQL_C_END
