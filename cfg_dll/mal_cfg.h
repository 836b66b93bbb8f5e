// kxmal.ini (file type 1): the mail sites of a cluster, one per instance,
// with the global settings of the message links, validated against kx.ini.
// One process-wide record, mal_cfg_sys, guarded by its own mutex.
#pragma once

#include "base/kx_base.h"
#include "os/os_sync.h"

ZQL_C_BEGIN

#define MAL_MAX_SITE 2048
#define MAL_NAME_MAX 128
#define MAL_HOST_MAX 64
#define MAL_PATH_MAX 256
#define MAL_GLOBAL_KEYS 18

#define MAL_EC_NO_SECTION -104
#define MAL_EC_INVALID_VALUE -803
#define MAL_EC_INVALID_KEY -802
#define MAL_EC_DUPLICATE -801
#define MAL_EC_BAD_SECTION -840
#define MAL_EC_ARRAY_SMALL -523
#define MAL_EC_TABLE_FULL -860
#define MAL_EC_READ -994
#define MAL_EC_SPECIAL_IP -2158
#define MAL_EC_NO_SELF -9501

// Key rows (the shared key table of the configuration files).
enum {
  MAL_ROW_INST_NAME = 0,
  MAL_ROW_HOST = 1,
  MAL_ROW_PORT = 2,
  MAL_ROW_CHECK_INTERVAL = 3,
  MAL_ROW_COMBIN_BUF_SIZE = 4,
  MAL_ROW_SEND_THRESHOLD = 5,
  MAL_ROW_CONN_FAIL_INTERVAL = 6,
  MAL_ROW_COMPRESS_LEVEL = 7,
  MAL_ROW_INST_HOST = 8,
  MAL_ROW_INST_PORT = 9,
  MAL_ROW_LOGIN_TIMEOUT = 10,
  MAL_ROW_UTHR_FLAG = 11,
  MAL_ROW_BUF_SIZE = 12,
  MAL_ROW_VPOOL_SIZE = 13,
  MAL_ROW_SYS_BUF_SIZE = 14,
  MAL_ROW_TEMP_PATH = 15,
  MAL_ROW_LEAK_CHECK = 16,
  MAL_ROW_MESSAGE_CHECK = 17,
  MAL_ROW_DW_PORT = 18,
  MAL_ROW_LINK_MAGIC = 19,
  MAL_ROW_USE_RDMA = 20,
  MAL_ROW_RDMA_N_TSK = 21,
  MAL_ROW_INST_DW_PORT = 22,
  MAL_ROW_CHECK_TIMEOUT = 23,
  MAL_ROW_CHECK_IP = 24,
  MAL_ROW_MSG_ENCRYPT = 25,
};

typedef struct mal_cfg {
  char name[MAL_NAME_MAX + 1];
  char host[MAL_HOST_MAX + 1];
  udint2 port;
  char inst_name[MAL_NAME_MAX + 1];
  char inst_host[MAL_HOST_MAX + 1];
  udint2 inst_port;
  udint2 inst_dw_port;
  udint2 dw_port;
  udint2 link_magic;
  udint2 seqno;
} mal_cfg;

typedef struct mal_cfg_sys_t {
  os_mutex2 mutex;
  sdint4 config_owner;
  mal_cfg *self;
  udint2 n_site;
  mal_cfg sites[MAL_MAX_SITE];
  sdint4 check_interval;
  sdint4 conn_fail_interval;
  sdint4 login_timeout;
  sdint4 uthr_flag;
  sdint4 combin_buf_size;
  sdint4 send_threshold;
  sdint4 check_timeout;
  char check_ip[MAL_HOST_MAX + 1];
  sdint4 sys_buf_size;
  sdint4 buf_size;
  sdint4 vpool_size;
  udbyte compress_level;
  char temp_path[MAL_PATH_MAX + 1];
  sdint4 leak_check;
  udbyte message_check;
  sdint4 msg_encrypt;
  sdint4 use_rdma;
  sdint4 rdma_n_tsk;
  sdint4 print_flag;
  sdint4 magic_flag;
} mal_cfg_sys_t;

extern mal_cfg_sys_t mal_cfg_sys;

// Set-up and reading.
ZQL_EXPORT void mal_cfg_sys_pre_init(void);
ZQL_EXPORT sdint4 mal_cfg_sys_init_ex(void *ctx);
ZQL_EXPORT void mal_cfg_sys_set_def_ini(void *ctx);
// Reads path (none: CONFIG_PATH/kxmal.ini) and validates it. 0, -994, or
// the validation's code when errbuf is given (it receives the first failed
// check's text; MAL_ERRBUF_SIZE bytes).
#define MAL_ERRBUF_SIZE 512
ZQL_EXPORT sdint4 mal_cfg_sys_init(void *ctx, const char *path, sdint4 self_required, char *errbuf);
ZQL_EXPORT void mal_cfg_sys_clear(void);
ZQL_EXPORT void mal_cfg_sys_destroy(void);
ZQL_EXPORT void mal_cfg_sys_enter(void);
ZQL_EXPORT void mal_cfg_sys_exit(void);
ZQL_EXPORT mal_cfg_sys_t *mal_cfg_sys_get(void);
ZQL_EXPORT void mal_cfg_sys_info_get(sdint4 *check_interval, sdint4 *conn_fail_interval,
                                     sdint4 *compress_level, sdint4 *buf_size, sdint4 *sys_buf_size,
                                     sdint4 *vpool_size, sdint4 *combin_buf_size,
                                     sdint4 *send_threshold, char *temp_path, sdint4 *check_timeout,
                                     char *check_ip, sdint4 *send_threshold2, sdint4 *leak_check,
                                     sdint4 *login_timeout, sdint4 *combin_buf_size2,
                                     udbyte *message_check, sdint4 *msg_encrypt, sdint4 *use_rdma);

// Reader callbacks (record none: the process-wide record, under its mutex).
sdint4 mal_cfg_create(char *name, mal_cfg **site_out, mal_cfg_sys_t *record, const char *file_text);
sdint4 mal_cfg_add_value(mal_cfg_sys_t *record, mal_cfg *site, const char *key, char *value,
                         const char *file_text);
void mal_cfg_init(mal_cfg *site, char *name);

// The instance-name index of the process-wide record: a site's name added,
// or the whole index built again after sites moved or went.
void mal_cfg_index_add(udint2 pos);
void mal_cfg_index_rebuild(void);

// Validation (the caller holds the mutex, or start-up is single-threaded).
ZQL_EXPORT sdint4 mal_cfg_sys_validate(void *ctx, sdint4 self_required, const char *file_text,
                                       char *errbuf);
sdint4 mal_cfg_check_has_same_port(void *ctx, mal_cfg *site, const char *file_text);
sdint4 mal_cfg_has_same_port_in_cfg(udint2 port, const mal_cfg *site);
sdint4 mal_cfg_mal_check_name(char *name);

// Lookups.
mal_cfg *mal_cfg_sys_find_mal(mal_cfg_sys_t *record, const char *name);
mal_cfg *mal_cfg_sys_find_inst(mal_cfg_sys_t *record, const char *inst_name);
mal_cfg *mal_cfg_sys_find_host_port(const char *host, udint2 port);
mal_cfg *mal_cfg_sys_find_inst_host_port(const char *inst_host, udint2 port);
ZQL_EXPORT mal_cfg *mal_cfg_get_by_seqno(udint2 seqno);
ZQL_EXPORT sdint4 mal_cfg_get_info_by_seqno(udint2 seqno, udint2 *port, char *host, char *inst_host,
                                            udint2 *link_magic);
ZQL_EXPORT mal_cfg *mal_cfg_get_by_inst_name(const char *inst_name);
ZQL_EXPORT sdint4 mal_cfg_get_seqno_by_inst_name(const char *inst_name);
ZQL_EXPORT const char *mal_cfg_get_inst_name_by_site(udint2 seqno);
ZQL_EXPORT mal_cfg *mal_cfg_get_by_host_name(const char *host, udint2 port);
ZQL_EXPORT sdint4 mal_cfg_get_seqno_by_mal_info(const char *host, udint2 port);
ZQL_EXPORT sdint4 mal_cfg_get_seqno_by_inst_info(const char *inst_host, udint2 inst_port);
ZQL_EXPORT mal_cfg *mal_cfg_get_self(void);
ZQL_EXPORT sdint4 mal_cfg_get_self_seqno(void);
ZQL_EXPORT const char *mal_cfg_get_self_inst_name(void);
ZQL_EXPORT sdint4 mal_cfg_is_self(const mal_cfg *site);
ZQL_EXPORT udint2 mal_cfg_get_n_site(void);
ZQL_EXPORT sdint4 mal_cfg_get_site_arr(sdint4 mode, sdint4 with_self, udint2 capacity,
                                       udint2 *count, udint2 *arr);
ZQL_EXPORT sdint4 mal_cfg_on_one_site(udint2 a, udint2 b);
ZQL_EXPORT sdint4 mal_cfg_find_pos_by_site(udint2 n, const udint2 *arr, udint2 seqno);
ZQL_EXPORT sdint4 mal_cfg_cmp(const mal_cfg *a, const mal_cfg *b);
ZQL_EXPORT udint2 mal_cfg_inst_dw_port_get(void);

// Global settings (no mutex).
ZQL_EXPORT sdint4 mal_cfg_get_check_interval(void);
ZQL_EXPORT sdint4 mal_cfg_get_conn_fail_interval(void);
ZQL_EXPORT sdint4 mal_cfg_get_login_timeout(void);
ZQL_EXPORT sdint4 mal_cfg_get_uthr_flag(void);
ZQL_EXPORT sdint4 mal_cfg_get_combin_buf_size(void);
ZQL_EXPORT sdint4 mal_cfg_get_send_threshold(void);
ZQL_EXPORT sdint4 mal_cfg_get_check_timeout(void);
ZQL_EXPORT void mal_cfg_get_check_ip(char *buf);
ZQL_EXPORT sdint4 mal_cfg_get_sys_buf_size(void);
ZQL_EXPORT sdint4 mal_cfg_get_buf_size(void);
ZQL_EXPORT sdint4 mal_cfg_get_vpool_size(void);
ZQL_EXPORT udbyte mal_cfg_get_compress_level(void);
ZQL_EXPORT const char *mal_cfg_get_tmp_path(void);
ZQL_EXPORT sdint4 mal_cfg_get_leak_check(void);
ZQL_EXPORT void mal_cfg_set_leak_check(sdint4 v);
ZQL_EXPORT udbyte mal_cfg_get_message_check(void);
ZQL_EXPORT sdint4 mal_cfg_get_mal_msg_encrypt(void);
ZQL_EXPORT sdint4 mal_cfg_use_rdma(void);
ZQL_EXPORT void mal_cfg_set_rdma_flag(sdint4 v);
ZQL_EXPORT sdint4 mal_cfg_rdma_n_tsk(void);
ZQL_EXPORT void mal_cfg_set_rdma_n_tsk(sdint4 v);
ZQL_EXPORT sdint4 mal_cfg_get_print_flag(void);
ZQL_EXPORT void mal_cfg_set_print_flag(sdint4 v);
ZQL_EXPORT sdint4 mal_cfg_sys_get_magic_flag(void);

// ---- run-time changes and the writer -------------------------------------

#define MAL_EC_OPEN_WRITE -140
#define MAL_EC_NO_MEMORY -503
#define MAL_EC_CANNOT_CHANGE -836
#define MAL_EC_IN_CONFIG -861
#define MAL_EC_NOT_IN_CONFIG -862
#define MAL_EC_NAME_EXISTS -863
#define MAL_EC_INST_EXISTS -864
#define MAL_EC_HOST_PORT_USED -865
#define MAL_EC_NAME_NOT_FOUND -867
#define MAL_EC_INST_NOT_FOUND -868
#define MAL_EC_INST_PORT -2206
#define MAL_EC_CREATE_FILE -7014
#define MAL_EC_OTHER_OWNER -9564

ZQL_EXPORT sdint4 mal_cfg_try_config(sdint4 code);
ZQL_EXPORT sdint4 mal_cfg_reset_config(sdint4 code);
sdint4 mal_cfg_in_config_low(sdint4 code);
ZQL_EXPORT sdint4 mal_cfg_in_config(void);
// Appends a site under owner code 1, validates it and rewrites the file.
// 0, a check's code (the table as before), or the write's code (the site
// stays: it is in force, the file is not).
ZQL_EXPORT sdint4 mal_cfg_sys_add(void *ctx, char *name, char *inst_name, char *host, udint4 port,
                                  char *inst_host, udint4 inst_port, const char *dir,
                                  udint4 dw_port, udint4 link_magic, udint4 inst_dw_port,
                                  char *errbuf);
sdint4 mal_cfg_sys_add_low(void *ctx, char *name, char *inst_name, char *host, udint4 port,
                           char *inst_host, udint4 inst_port, const char *dir, udint4 dw_port,
                           udint4 link_magic, udint4 inst_dw_port, sdint4 owner_code,
                           sdint4 write_flag, char *errbuf);
ZQL_EXPORT sdint4 mal_cfg_sys_add_ex(const char *name, const char *inst_name, const char *host,
                                     udint2 port);
// Removes the site with that mail name and instance name wherever it
// stands; the later sites move up and are renumbered. The write's code.
ZQL_EXPORT sdint4 mal_cfg_sys_del(const char *name, const char *inst_name, const char *dir);
ZQL_EXPORT sdint4 mal_cfg_modify_int(void *ctx, const char *inst_name, sdint4 key_row,
                                     udint4 value);
ZQL_EXPORT sdint4 mal_cfg_modify_str(void *ctx, const char *inst_name, sdint4 key_row,
                                     const char *value);
sdint4 mal_cfg_set_by_index_int(void *ctx, mal_cfg *site, sdint4 key_row, udint4 value, sdint4 mode,
                                udint4 *old_out);
sdint4 mal_cfg_set_by_index_str(void *ctx, mal_cfg *site, sdint4 key_row, const char *value,
                                sdint4 mode, char *old_out);

// Rewrites dir/kxmal.ini (none: CONFIG_PATH) crash-safely: the header, the
// global settings (every one that differs from its default besides the ten
// always written) and the sites.
ZQL_EXPORT sdint4 mal_cfg_write_to_file(const char *dir);
// The header and the sites only.
ZQL_EXPORT sdint4 mal_cfg_write_to_file_with_name(const char *path);
struct ini_text_buf;
void mal_cfg_to_buf(struct ini_text_buf *text, const mal_cfg *site);

ZQL_C_END
