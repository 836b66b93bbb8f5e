// The client service file kx_svc.conf and the option records it fills.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define ZQL_SVC_FILE_NAME "kx_svc.conf"
#define ZQL_DEFAULT_PORT 5236

// Longest texts (without the NUL).
#define ZQL_NAME_MAX 128
#define ZQL_PATH_MAX 256
#define ZQL_KEY_MAX 64
#define ZQL_LINE_MAX 4096
#define ZQL_RECONN_ERR_MAX 64

// conf_get_global_conf_value flag: fill the cipher path.
#define CONF_FLAG_CIPHER_PATH 0x20

// Options a connection copies and a service section may override.
typedef struct zql_svc_opts {
  sdint4 time_zone;  // minutes east of UTC
  sdint4 connect_timeout;
  sdint4 login_encrypt;
  sdint4 login_mode;
  sdint4 ep_selection;
  sdint4 auto_reconnect;
  sdint4 switch_time;
  sdint4 switch_interval;
  sdint4 login_vlx_ctrl;
  sdint4 ukey_login;
  sdint4 rw_separate;
  sdint4 rw_percent;
  sdint4 protocol_type;
  sdint4 msg_validate;
  sdint4 compress_msg;
  sdint4 prepare_optimize;
  sdint4 c2p_rebuild_mode;
  sdint4 quote_replace;
  sdint4 chr_chk;
  sdint4 chr_trunc;
  sdint4 ipv6_zid_flag;
  sdint4 enable_rs_cache;
  sdint4 rs_cache_size;    // MB
  sdint4 rs_refresh_freq;  // seconds
  sdint4 login_plain_pwd;  // 1: a password may travel in clear
  sdint4 ssl_allow_plain;  // 1: a connection given RAZA_ATTR_SSL_PATH accepts a plain session
  sdint4 n_reconnect_errs;
  sdint4 reconnect_errs[ZQL_RECONN_ERR_MAX];
  char shake_crypto[ZQL_NAME_MAX + 1];
  char login_certificate[ZQL_PATH_MAX + 1];
} zql_svc_opts;

// Options of the whole process (global part of the file only).
typedef struct zql_glob_opts {
  sdint4 udp_mode;
  sdint4 udp_trace_mode;
  sdint4 udp_max_idle;
  sdint4 udp_btu_count;
  sdint4 tcp_detect;
  sdint4 dec2doub;
  sdint4 fnum2char_mode;
  sdint4 language;  // -1: the process language
  sdint4 trace;
  sdint4 msg_trace;
  char trace_file[ZQL_PATH_MAX + 1];
  char msg_trace_file[ZQL_PATH_MAX + 1];
  char libssl_path[ZQL_PATH_MAX + 1];
  char wallet_location[ZQL_PATH_MAX + 1];
  char ipv6_zid[ZQL_NAME_MAX + 1];
  char log[ZQL_PATH_MAX + 1];  // ZQL_LOG: "stderr", "off" or a file path
} zql_glob_opts;

typedef struct zql_remap {
  char src[ZQL_NAME_MAX + 1];
  char dst[ZQL_PATH_MAX + 1];
} zql_remap;

typedef struct zql_ssl_user {
  char user[ZQL_NAME_MAX + 1];
  char dir[ZQL_PATH_MAX + 1];
  char pwd[ZQL_NAME_MAX + 1];
} zql_ssl_user;

struct hash_table;

// One service: its server list ("host[:port]" entries separated by ',')
// and the overrides of its section.
typedef struct conf_svc_node {
  char name[ZQL_NAME_MAX + 1];
  char *svr_list;  // owned, never null
  zql_svc_opts opts;
  udint8 set_mask;  // bit i: option i of the section table was set
  char *keywords;   // owned KEYWORDS text of the section, or null
  struct hash_table *kw_hash;
  struct conf_svc_node *next;
} conf_svc_node;

typedef struct global_conf {
  sdint4 flags;
  sdint4 found;  // 1 when a file was read
  char path[ZQL_PATH_MAX + 1 + sizeof(ZQL_SVC_FILE_NAME)];
  zql_glob_opts g;
  zql_svc_opts s;
  udint8 s_set_mask;
  char *cipher_path;  // owned; only with CONF_FLAG_CIPHER_PATH and the key set
  char *keywords;     // owned global KEYWORDS text, or null
  zql_remap *user_remap;
  sdint4 n_user_remap;
  zql_remap *address_remap;
  sdint4 n_address_remap;
  zql_ssl_user *ssl_users;
  sdint4 n_ssl_users;
  conf_svc_node *svc_list;  // in file order
  sdint4 n_svc;
  // identity of the file read, to see a change
  sdint8 st_mtime_ns;
  sdint8 st_size;
  udint8 st_ino;
} global_conf;

// Built-in defaults.
void zql_svc_opts_default(zql_svc_opts *o);
void zql_glob_opts_default(zql_glob_opts *o);

// Reads the service file found through KX_SVC_PATH (when the file is
// there), else /etc. The record gets defaults first; 0 when a file was
// read, 1 when none was found (defaults stand), -1 for a null record.
ZQL_EXPORT sdint4 conf_get_global_conf_value(sdint4 flags, global_conf *record);
// The same for a path naming the file, or a directory holding kx_svc.conf.
// 0 read, 1 not found or unreadable (defaults), -1 bad arguments.
ZQL_EXPORT sdint4 conf_get_global_conf_value_with_path(void *consumer, const char *path,
                                                       global_conf *conf_out);
// Frees everything the record owns; the record itself is the caller's.
ZQL_EXPORT void conf_destroy_global_conf(global_conf *record);
// Frees one node (unlinked by the caller).
ZQL_EXPORT void conf_svc_node_free(conf_svc_node *node);

// The service of a name (ignoring case), or null.
conf_svc_node *conf_find_svc(global_conf *conf, const char *name);
// Calls visit with the server list of every service named service (case
// ignored), in file order, until visit returns non-zero; that value, 0
// after a walk over one or more services, 1 when none has the name. The
// archive checks of cfg_dll reach it through cfg_upper (installed at load).
sdint4 zql_conf_svc_server_lists(const char *service, sdint4 (*visit)(void *arg, const char *list),
                                 void *arg);

// Directory used instead of /etc (tests); null restores /etc.
void conf_set_sys_dir(const char *dir);

// The option names of the section table, in bit order (tests, docs).
sdint4 conf_svc_opt_count(void);
const char *conf_svc_opt_name(sdint4 i);

ZQL_C_END
