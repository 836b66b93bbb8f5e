// The module state of the call interface: options, services, locks and the
// records the other layers borrow.
#pragma once

#include "base/kx_base.h"
#include "knl/rt_env.h"
#include "os/os_sync.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_svc.h"

ZQL_C_BEGIN

struct dhcon;
struct hash_table;

// Room for the transport's reliable-UDP process record, which the
// transport lays out; its first byte is the side (1 client) and its second
// the detect thread state.
#define ZQL_UDP_SYS_SIZE 512

typedef struct zql_module {
  volatile sdint4 inited;
  volatile sdint4 frozen;  // options freeze with the first environment
  global_conf conf;        // the service file as read (services, lists)
  conf_svc_node *retired;  // services replaced by a re-read
  zql_glob_opts g;         // process options in force
  zql_svc_opts s;          // options every connection copies
  sdint4 local_code;       // code page of the process
  sdint4 lang_id;          // message language: 0 zh-CN, 1 en, 2 zh-TW
  sdint4 local_tz;         // minutes east of UTC
  udbyte msgcpr_fun_id;    // 0 zlib, 1 snappy, 255 none
  udbyte key_mark[256];
  struct hash_table *kw_hash;  // global KEYWORDS
  os_rwlock cfg_lock;          // guards conf.svc_list against a re-read
  zql_svc_state svc;           // failover state of services
  sdint4 n_env;                // live environments (own lock)
  rt_env env;                  // runtime environment without error stack
  char app_name[ZQL_NAME_MAX + 1];
  char os_name[ZQL_NAME_MAX + 1];
  alignas(16) udbyte udp_sys[ZQL_UDP_SYS_SIZE];
} zql_module;

zql_module *zql_mdl(void);

// Defaults of every option and record; called by the start-up.
void zql_mdl_set_default(void);
// Copies the options of a read service file into the module (start-up).
void zql_mdl_load_conf(global_conf *conf);
void zql_mdl_free(void);
// Counts an environment; the first one freezes the options.
void zql_mdl_env_enter(void);
void zql_mdl_env_leave(void);

// Option getters.
ZQL_EXPORT sdint4 zql_mdl_get_enable_udp(void);
ZQL_EXPORT sdint4 zql_mdl_get_udp_trace_mode(void);
ZQL_EXPORT sdint4 zql_mdl_get_udp_max_idle(void);
ZQL_EXPORT sdint4 zql_mdl_get_udp_btu_count(void);
ZQL_EXPORT sdint4 zql_mdl_get_compress_msg(void);
ZQL_EXPORT sdint4 zql_mdl_get_tcp_detect(void);
ZQL_EXPORT sdint4 zql_mdl_get_dec2doub(void);
ZQL_EXPORT sdint4 zql_mdl_get_chr_chk(void);
ZQL_EXPORT sdint4 zql_mdl_get_chr_trunc(void);
ZQL_EXPORT sdint4 zql_mdl_get_fnum2char_mode(void);
ZQL_EXPORT const char *zql_mdl_get_libssl_path(void);
ZQL_EXPORT udbyte zql_mdl_get_msgcpr_fun_id(void);
ZQL_EXPORT sdint4 zql_mdl_get_use_sess_pool(void);
// The session pool. Pooling is off in this library (zql_mdl_get_use_sess_pool
// answers 0), so the callers never reach these: no pooled port is handed
// out for a login key ("host:port"), and a connection offered at logout is
// not taken (-1).
struct comm_port *zql_get_sess_from_pool(const char *key_info);
sdint4 zql_put_sess_to_pool(struct dhcon *con);
ZQL_EXPORT rt_env *zql_mdl_get_env(void);
ZQL_EXPORT void *zql_mdl_get_udp_info(void);
// The reliable-UDP process record set up as the client's side; once, by
// the library's start-up.
void zql_mdl_init_udp_info(void);
// Its teardown at shut-down.
void zql_mdl_deinit_udp_info(void);
ZQL_EXPORT const char *zql_mdl_get_app_name(void);
ZQL_EXPORT const char *zql_mdl_get_os(void);
ZQL_EXPORT sdint4 zql_get_host_name(char *buf, sdint4 cap);
// Copies the directory into out (cap bytes with the NUL); 0, or -1 when it
// does not fit (out is then empty).
ZQL_EXPORT sdint4 zql_mdl_get_wallet_dir(char *out, sdint4 cap);
// 1 with the directory and key password when the user is listed in
// SSL_CONFIG (capacities with the NUL); 0 otherwise.
ZQL_EXPORT sdint4 zql_mdl_get_ssl_user(const char *user, char *dir_out, sdint4 dir_cap,
                                       char *pwd_out, sdint4 pwd_cap);
ZQL_EXPORT const zql_remap *zql_mdl_get_user_remap_node(const char *name);
ZQL_EXPORT const zql_remap *zql_mdl_get_address_remap_node(const char *name);
ZQL_EXPORT const udbyte *zql_mdl_get_key_mark_array(void);
// The services of the file, in file order. Callers hold the read lock of
// zql_refresh_cfg_val.
ZQL_EXPORT conf_svc_node *zql_mdl_get_svc_name_lst(void);
sdint4 zql_mdl_get_lang_id(void);
sdint4 zql_mdl_get_local_code(void);

// Keywords: a table of words (ignoring case) built from KEYWORDS text.
// 0, or -70017 when memory runs out (the table then holds what fitted).
ZQL_EXPORT sdint4 zql_mdl_set_key_words_low(struct hash_table **hash, const char *text);
ZQL_EXPORT void zql_mdl_free_key_words_hash_low(struct hash_table *hash);
// 1 when the word (len bytes, -3 NUL-terminated) is in the table.
sdint4 zql_mdl_key_word_exists(struct hash_table *hash, const char *word, sdint4 len);
// The keyword table of the connection's service, else the global one;
// 0 when none applies.
ZQL_EXPORT sdint4 zql_mdl_get_enable_keyword_replace(struct dhcon *con,
                                                     struct hash_table **hash_out);

// The global IPv6 zone-id flag and setting (cap bytes with the NUL).
ZQL_EXPORT sdint4 zql_read_cfg_ipv6_zid_flag(void *context, sdint4 *flag_out, char *setting_out,
                                             sdint4 cap);
// Re-reads the service file when it changed and returns holding the
// configuration read lock; zql_rw_unlock_r gives it back.
ZQL_EXPORT os_rwlock *zql_refresh_cfg_val(void);
ZQL_EXPORT void zql_rw_unlock_r(os_rwlock *lock);

// Connection copies of the options.
ZQL_EXPORT void zql_init_svc_conf(struct dhcon *con);
ZQL_EXPORT void zql_set_svc_conf(const conf_svc_node *node, struct dhcon *con);
ZQL_EXPORT void zql_reset_svc_conf(struct dhcon *con);
ZQL_EXPORT void zql_init_svr_ini(struct dhcon *con);

void conf_apply_svc_opts(const conf_svc_node *node, zql_svc_opts *dst);

ZQL_C_END
