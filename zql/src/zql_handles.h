// The handle records of the call interface. Each begins with the 64-bit
// type tag; later layers add their fields in the named blocks below, never
// in a second copy of a record.
#pragma once

#include "base/kx_base.h"
#include "os/os_sync.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/net/zql_svr_addr.h"  // server addresses and failover
#include "zql/zql.h"

ZQL_C_BEGIN

// ---- handle head ----------------------------------------------------------

typedef struct hhead {
  volatile udint8 magic;
} hhead;

ZQL_EXPORT void hhead_set_magic(void *h, udint8 tag);
// False for a null handle or another tag.
ZQL_EXPORT sdint4 hhead_magic_valid(const void *h, udint8 tag);
// Clears the tag of a record that stays owned (pooled), so calls on it
// answer -2.
ZQL_EXPORT void hhead_bzero(void *h);

// ---- diagnostics ----------------------------------------------------------

typedef struct diag_rec {
  sdint4 code;  // first field: the client or server code
  char *msg;    // owned UTF-8 text, or null: the table text of code
  sdint4 msg_len;
  sdint4 lang;  // language and code page the text is shown in
  sdint4 code_page;
  sdint8 column;  // -1: the whole call
  sdint8 row;     // -1: the whole call
} diag_rec;

typedef struct diag_area {
  sdint2 htype;
  void *owner;
  sdint4 n_rec;
  sdint4 cap;  // records in first + ext
  sdint4 last_exec_code;
  udint2 dyn_fcode;  // statement type of the last execution
  sdint8 row_count;
  char *print_info;  // owned
  char *explain;     // owned
  char *svr_stat;    // owned
  udint8 rowid_hi;
  udint4 rowid_lo;
  sdint4 exec_id;
  diag_rec first;
  diag_rec *ext;  // records 2..cap
} diag_area;

// ---- environment ----------------------------------------------------------

typedef struct dhenv {
  hhead head;
  diag_area diag;
  sdint4 client_kind;  // attribute 88888
  sdint4 local_code;
  sdint4 lang_id;
  os_mutex2 lock;  // the lists below
  sdint4 n_con;
  struct dhcon *con_first;
} dhenv;

// ---- connection -----------------------------------------------------------

typedef struct con_cnvt_info {
  sdint4 local_code;
  sdint4 lang_id;
  sdint4 svr_lang_id;
  sdint4 server_code;
  sdint4 c2s_mode;
  sdint4 s2c_mode;
} con_cnvt_info;

// Attributes that need no server.
typedef struct con_attr_blk {
  sdint4 access_mode;     // 101
  sdint4 autocommit;      // 102
  sdint4 login_timeout;   // 103
  sdint4 isolation;       // 108
  sdint4 con_timeout;     // 113
  sdint4 login_port;      // 12350
  sdint4 stmt_pool;       // 12359
  sdint4 mpp_login;       // 12403
  sdint4 os_auth;         // 12412
  sdint4 ddl_autocommit;  // 12414
  sdint4 attr_12422;
  sdint4 ora_date_fmt;  // 12423
  sdint4 attr_12425;
  sdint4 attr_12427;
  sdint4 fe_mode;  // 12428
  sdint4 attr_12433;
  sdint8 max_rows;  // statements copy these three
  sdint8 query_timeout;
  sdint4 fetch_pkg_size;                // KiB
  char login_server[ZQL_PATH_MAX + 1];  // 12356
  char app_name[ZQL_NAME_MAX + 1];      // 12357
  char login_user[ZQL_NAME_MAX + 1];    // 12352, set by the login
  char ssl_path[ZQL_PATH_MAX + 1];      // 12401
  char ssl_pwd[ZQL_NAME_MAX + 1];       // 12402
  char ukey_name[ZQL_NAME_MAX + 1];     // 12405
  char ukey_pin[ZQL_NAME_MAX + 1];      // 12406
  char login_cert[ZQL_PATH_MAX + 1];    // 12415
} con_attr_blk;

typedef struct dhcon {
  hhead head;
  diag_area diag;
  dhenv *env;
  struct dhcon *env_next;  // the environment's list
  struct dhcon *env_prev;
  // state
  sdint4 logged_in;
  sdint4 alive;
  udint8 login_gen;
  sdint4 async_busy;
  sdint4 compatible_mode;  // server compatibility (zql_init_svr_ini)
  con_cnvt_info cnvt_info;
  // options copied from the module and the service section
  zql_svc_opts svc_conf;
  const conf_svc_node *svc_node;  // the service logged in through, or null
  struct hash_table *kw_hash;     // the service's keywords, or null
  char app_name[ZQL_NAME_MAX + 1];
  char os_name[ZQL_NAME_MAX + 1];
  char host_name[ZQL_NAME_MAX + 1];
  con_attr_blk attr;
  os_mutex2 pool_mutex;  // child-handle lists
  sdint4 n_stmt;
  struct dhstmt *stmt_first;
  // ---- login and server records (sessions layer) ----
  // One record a server the connection talks to: [0] primary, [1] standby.
  struct con_svr_info {
    struct comm_port *port;  // null until the first connect
    char host[66];
    udint2 svr_port;
    char user[ZQL_NAME_MAX + 1];
    char password[ZQL_NAME_MAX + 1];
    char radius_answer[ZQL_NAME_MAX + 1];
    sdint4 isolation;
    sdint4 read_only;
    sdint4 cpr_mode;
    sdint4 tls_mode;
    sdint4 mpp_login;
    sdint4 pwd_life_remaining;
    char svr_version[ZQL_NAME_MAX + 1];
    udint4 svr_version_no;
    sdint4 svr_charset;
    udbyte case_sensitive;
    // login reply
    sdint4 max_row_size;
    sdint4 login_word24;
    udbyte ddl_autocommit;
    udbyte reply_flag34;
    udbyte login_flag43;
    udbyte login_flag51;
    sdint2 login_word48;
    char instance_name[ZQL_NAME_MAX + 1];
    char current_schema[ZQL_NAME_MAX + 1];
    char last_login_ip[65];
    char last_login_time[33];
    udint4 failed_login_count;
    udint4 login_word_b;
    udint4 pwd_grace_time;
    char login_text5[41];
    char current_catalog[ZQL_NAME_MAX + 1];
    char real_user[ZQL_NAME_MAX + 1];
    udbyte real_user_set;
    udbyte ora_date_fmt;
    sdint2 svr_mode;   // 0 normal, 1 primary, 2 standby; -1 unknown
    sdint2 svr_state;  // 3 mount, 4 open, 5 suspend; -1 unknown
    udbyte rank_flag;
    udbyte ctl_node;
    char ssl_dir[ZQL_PATH_MAX + 1];
    char ssl_pwd[ZQL_NAME_MAX + 1];
    char ukey_name[129];
    char ukey_pin[ZQL_NAME_MAX + 1];
    udbyte svr_random[128];
    udint4 svr_random_len;
    udbyte rs_format;
    udbyte svr_flag47;
    udbyte ssl_sec_level;
    udint8 startup_stamp;
  } svr_info[2];
  // negotiated at start-up
  udint2 protocol_level;
  udint2 login_cipher_suite;
  sdint4 device_mode;  // 0 none, 1 certificate, 2 user key
  void *device_handle;
  void *device_key_handle;
  udbyte dh_private[2][64];  // own key-agreement value of each port, cleared once used
  udbyte plain_pwd_refused;  // the last login stopped before sending a password in clear
  // login reply, connection side
  udbyte rw_on;
  char standby_host[ZQL_NAME_MAX + 1];
  udint2 standby_port;
  udint2 standby_companion;
  sdint2 svr_tz;
  sdint4 stmt_default;
  udbyte conn_flag39;
  udbyte conn_flag54;
  udbyte dt_fmt_source;     // 0 own, 1 fixed set, 2 sent by the server
  char dt_fmt_text[5][64];  // kinds 0..4 as stored by the login
  udint2 num_decimal_sep;
  udint2 num_group_sep;
  sdint4 compat_mode;
  udint4 rowid_max_hpno;
  udint4 rowid_max_epno;
  udint4 rowid_epno_bits;
  udint4 rowid_real_bits;
  udint4 n_login_vals;  // values after the compatibility mode, not interpreted
  udint4 login_vals[8];
  // ---- server addresses and failover ----
  svc_addr_list svc_addrs;         // the address list of the last login
  con_svc_rec *con_svc;            // service of the per-connection directory, or null
  char cfg_dir[ZQL_PATH_MAX + 1];  // per-connection configuration directory, "" none
  sdint4 radius_pending;           // the last login returned 99
  sdint4 radius_pos;               // position of the challenged server
  volatile sdint4 cur_server;      // 0 primary, 1 standby; interlocked
  sdint4 rw_sep_on;                // read/write separation in force
  sdint4 rw_percent;               // share of reads sent to the standby
  zql_svr_answer login_ans;        // mode and state of the server logged in to
  char svr_opt_inline[128];        // server option text of zql_login2
  char *svr_opt;                   // svr_opt_inline or a heap block
  udint4 svr_opt_cap;
  udint4 svr_opt_len;
  // ---- exchange and message buffers ----
  // ---- exchange state ----
  os_shared_mutex *shared_mutex;  // held by the exchange while it talks to a server
  os_shared_mutex shared_mutex_rec;
  volatile sdint4 ex_mutex_owner;  // thread id holding shared_mutex, 0 none
  udbyte con_inited;               // zql_init_con ran; zql_deinit_con not yet
  udbyte trx_dirty;                // work the server has not committed
  udbyte trx_clean;
  udbyte xa_active;             // a global transaction branch is open
  volatile sdint4 switching;    // the exchange is switching servers
  os_event2 switch_event;       // waited on while switching
  os_event2 sync_event;         // waited on while another thread runs the tasks
  volatile sdint4 sync_runner;  // thread id of the task runner, -1 none
  sdint4 n_sync_tsk;
  udbyte sync_lost;  // a task could not be queued: the pair drifted
  struct zql_sync_tsk *sync_first;
  struct zql_sync_tsk *sync_last;
  struct zql_con_bufs *bufs;  // the embedded buffer (kind 1) and the pool
  // ---- end of exchange state ----
  // ---- reply frame and routing state ----
  // (rw_sep_on, rw_percent and cur_server of the failover block drive it)
  volatile sdint8 rw_primary_count;  // transactions ended on each server
  volatile sdint8 rw_standby_count;
  // What the login learned that the reply checks need; the login sets them.
  sdint4 resp_level;          // protocol level agreed at login
  udbyte resp_lob64[2];       // per server: LOB lengths travel as 64-bit values
  sdint4 resp_svr_isolation;  // isolation level of the primary's session
  // ---- end of reply frame and routing state ----
  // ---- date formats and conversion ----
} dhcon;

// ---- statement ------------------------------------------------------------

typedef struct stmt_attr_blk {
  sdint8 cursor_type;         // 6
  sdint8 concurrency;         // 7
  sdint8 cursor_scrollable;   // -1
  sdint8 cursor_sensitivity;  // -2
  sdint8 enable_auto_ipd;     // 15
  sdint8 max_rows;            // 1
  sdint8 noscan;              // 2
  sdint8 query_timeout;       // 0
  sdint8 retrieve_data;       // 11
  sdint8 max_length;          // 3
  sdint8 async_enable;        // 4
  sdint8 use_bookmarks;       // 12
  void *fetch_bookmark_ptr;   // 16
  udbyte metadata_id;         // 10014
  sdint4 lob_cnvt;            // 87654
  sdint4 fetch_pkg_size;
} stmt_attr_blk;

// Fields the descriptors take over once they exist.
typedef struct stmt_desc_hdr_blk {
  ulength row_array_size;       // 27
  ulength row_bind_type;        // 5
  void *row_bind_offset_ptr;    // 23
  void *row_operation_ptr;      // 24
  void *row_status_ptr;         // 25
  void *rows_fetched_ptr;       // 26
  ulength paramset_size;        // 22
  ulength param_bind_type;      // 18
  void *param_bind_offset_ptr;  // 17
  void *param_operation_ptr;    // 19
  void *param_status_ptr;       // 20
  void *params_processed_ptr;   // 21
} stmt_desc_hdr_blk;

typedef struct dhstmt {
  hhead head;
  diag_area diag;
  dhcon *con;
  struct dhstmt *con_next;
  struct dhstmt *con_prev;
  volatile udbyte usable;  // 0: every call answers -2
  sdint4 svr_stmt_id;      // -1 none
  sdint4 svr_stmt_id2;
  stmt_attr_blk attr;
  stmt_desc_hdr_blk dh;
  // ---- prepare, execute and results (statements layer) ----
  // ---- exchange state ----
  sdint4 async_fcode;        // function of the request in flight, 0 none
  struct msgbuf *async_buf;  // its buffer
  // ---- end of exchange state ----
  // ---- reply frame and routing state ----
  udbyte ext_desc;  // column descriptions carry a fifth name
  udbyte executed;
  udbyte result_mode;  // 0 row buffer, 1 fast-loader packets, 2 batches
  udbyte stream_out;   // an output parameter is bound as a stream
  // ---- end of reply frame and routing state ----
} dhstmt;

// ---- descriptor -----------------------------------------------------------

typedef struct dhdesc {
  hhead head;
  diag_area diag;
  dhcon *con;
  // ---- descriptor header and records (statements layer) ----
} dhdesc;

// ---- LOB locator ----------------------------------------------------------

typedef struct dhloblctr {
  hhead head;
  diag_area diag;
  dhcon *con;
  // ---- locator state (LOB layer) ----
} dhloblctr;

// The tag check every exported call does first; statements also need their
// usable flag.
static inline sdint4 zql_stmt_valid(const dhstmt *s) {
  return hhead_magic_valid(s, DSQL_HANDLE_STMT) && s->usable;
}

// Handle internals used across the core.
sdint4 zql_alloc_env_inner(dhenv **env_out);
sdint4 zql_free_env_inner(dhenv *env);
ZQL_EXPORT sdint4 zql_alloc_con_inner(dhenv *env, dhcon **con_out);
ZQL_EXPORT sdint4 zql_free_con_inner(dhcon *con);
// A statement record on the connection without a server statement (the
// statements layer adds the server allocation). 0, or -1 with -70017.
sdint4 zql_alloc_stmt_shell(dhcon *con, dhstmt **stmt_out);
ZQL_EXPORT sdint4 zql_alloc_stmt_inner(dhcon *con, dhstmt **stmt_out);
ZQL_EXPORT sdint4 zql_free_stmt_inner(dhstmt *stmt, sdint4 pool_allowed);
ZQL_EXPORT void zql_unable_stmts(dhcon *con);

sdint4 zql_set_env_attr_inner(dhenv *env, sdint4 attr, dpointer val, sdint4 len);
sdint4 zql_get_env_attr_inner(dhenv *env, sdint4 attr, dpointer val, sdint4 buf_len,
                              sdint4 *len_out);
ZQL_EXPORT sdint4 zql_set_con_attr_inner(dhcon *con, sdint4 attr, dpointer val, sdint4 len);
ZQL_EXPORT sdint4 zql_get_con_attr_inner(dhcon *con, sdint4 attr, dpointer val, sdint4 buf_len,
                                         sdint4 *len_out);
ZQL_EXPORT sdint4 zql_set_stmt_attr_inner(dhstmt *stmt, sdint4 attr, dpointer val, sdint4 len);
ZQL_EXPORT sdint4 zql_get_stmt_attr_inner(dhstmt *stmt, sdint4 attr, dpointer val, sdint4 buf_len,
                                          sdint4 *len_out);

ZQL_C_END
