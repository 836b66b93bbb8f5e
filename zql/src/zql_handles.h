// The handle records of the call interface. Each begins with the 64-bit
// type tag. A layer's part of a record is one sub-record whose type lives
// in that layer's header (con->login, con->addr, con->exch, con->route,
// con->dtfmt, con->rs_cache, stmt->exec, stmt->desc, stmt->req, stmt->prep,
// stmt->st, stmt->rpl, desc->hdr, lob->lctr); a new layer adds its
// sub-record here, never a second copy of a record.
#pragma once

#include "base/kx_base.h"
#include "os/os_sync.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_rscache.h"    // what the result-set cache keeps of a transaction
#include "zql/src/desc/zql_desc.h"       // descriptor header and records
#include "zql/src/lob/zql_bfile.h"       // the name a bfile handle holds
#include "zql/src/lob/zql_lob_lctr.h"    // the LOB layer's part of a locator
#include "zql/src/net/zql_exch.h"        // exchange and routing state
#include "zql/src/net/zql_login.h"       // server records and login state
#include "zql/src/net/zql_resp_exec.h"   // what the execute reply leaves on the statement
#include "zql/src/net/zql_svr_addr.h"    // server addresses and failover
#include "zql/src/obj/zql_obj_list.h"    // objects and object descriptors
#include "zql/src/stmt/zql_stmt.h"       // the statement's own state
#include "zql/src/stmt/zql_stmt_prep.h"  // what a prepare leaves on the statement
#include "zql/src/stmt/zql_stmt_req.h"   // what the prepare and execute builders read and keep
#include "zql/src/types/zql_dtfmt.h"     // date formats and separators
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
  char *detail;   // owned, or null: what failed beneath the code (RAZA_DIAG_DETAIL)
  sdint4 detail_len;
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
  sdint4 attr_12422;      // 1 after init; the layer that reads it names it
  sdint4 ora_date_fmt;    // 12423
  sdint4 attr_12425;      // 12425, 12427, 12433: 0 after init, named likewise
  sdint4 attr_12427;
  sdint4 fe_mode;  // 12428
  sdint4 attr_12433;
  sdint4 tcname_lower;  // 1: column, table and schema names are described in lower case
  sdint8 max_rows;      // statements copy these three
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
  sdint4 logged_in;  // set again by a server switch while other threads read it: atomic in zql_conn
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
  // Child handles: each kind a list the connection owns, guarded by
  // pool_mutex. Freeing the connection frees them all.
  os_mutex2 pool_mutex;
  sdint4 n_stmt;
  struct dhstmt *stmt_first;
  sdint4 n_stmt_pool;  // freed statements kept with their server statements
  struct dhstmt *stmt_pool_first;
  sdint4 n_desc;
  struct dhdesc *desc_first;
  sdint4 n_lob;
  struct dhloblctr *lob_first;
  sdint4 n_bfile;
  struct dhbfile *bfile_first;
  // ---- layers ----
  con_svr_info svr_info[2];  // [0] primary, [1] standby (sessions layer)
  con_login_state login;     // start-up and login reply (sessions layer)
  con_addr_state addr;       // server addresses and failover (login driver)
  con_exch_state exch;       // the exchange
  con_route_state route;     // read/write routing and reply-check inputs
  con_dtfmt dtfmt;           // date formats and separators
  con_obj_lists obj;         // objects and object descriptors
  // Changes of the open transaction (result-set cache).
  con_rs_cache_state rs_cache;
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

typedef struct dhstmt {
  hhead head;
  diag_area diag;
  dhcon *con;
  struct dhstmt *con_next;
  struct dhstmt *con_prev;
  struct dhstmt *pool_next;  // the connection's pool, while parked there
  struct dhstmt *pool_prev;
  volatile udbyte usable;  // 0: every call answers -2
  sdint4 svr_stmt_id;      // -1 none
  sdint4 svr_stmt_id2;
  stmt_attr_blk attr;
  // ---- layers ----
  stmt_exec_state exec;  // the exchange's part
  stmt_desc desc;        // its descriptors and the application ones in use
  stmt_req_state req;    // settings, row buffer and rows of the execute builders
  stmt_prep_state prep;  // cursor statement, servers prepared on, encryption flags
  stmt_state st;         // its own: SQL buffer, cursor and result state, retry, bulk record
  stmt_rpl_state rpl;    // results server, accumulated rows, output block of the execute reply
  // ---- calls in progress ----
  // The exported calls running on the statement (nested ones counted), the
  // cancel they are asked to honour, or the claim of a cancel closing the
  // idle statement; see stmt/zql_cancel.h. Read and written atomically.
  udint4 in_call;
} dhstmt;

// ---- descriptor -----------------------------------------------------------

typedef struct dhdesc {
  hhead head;
  diag_area diag;
  dhcon *con;
  struct dhdesc *con_next;  // the connection's list (explicit descriptors)
  struct dhdesc *con_prev;
  // ---- layers ----
  desc_hdr hdr;  // header and records
} dhdesc;

// ---- LOB locator ----------------------------------------------------------

typedef struct dhloblctr {
  hhead head;
  diag_area diag;
  dhcon *con;
  struct dhloblctr *con_next;  // the connection's list
  struct dhloblctr *con_prev;
  // ---- layers ----
  lob_lctr_state lctr;  // server and LOB information (LOB layer)
} dhloblctr;

// ---- bfile ------------------------------------------------------------------

typedef struct dhbfile {
  hhead head;
  diag_area diag;
  dhcon *con;
  struct dhbfile *con_next;  // the connection's list
  struct dhbfile *con_prev;
  // ---- layers ----
  sdint4 server;    // the server a fetched bfile came from; -1 after allocation
  bfile_name name;  // directory, file and open id (LOB layer)
} dhbfile;

// Record of a server (0 primary, 1 standby).
static inline con_svr_info *zql_svr_info(dhcon *con, sdint4 standby) {
  return &con->svr_info[standby ? 1 : 0];
}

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
// Descriptor and LOB-locator records on the connection: the shells their
// layers fill (0, or -1 with -70017), and the frees that unlink them
// (0, or -2 for another tag).
sdint4 zql_alloc_desc_shell(dhcon *con, dhdesc **desc_out);
sdint4 zql_free_desc_inner(dhdesc *desc);
sdint4 zql_alloc_lob_shell(dhcon *con, dhloblctr **lob_out);
sdint4 zql_free_lob_inner(dhloblctr *lob);
sdint4 zql_alloc_bfile_shell(dhcon *con, dhbfile **bfile_out);
sdint4 zql_free_bfile_inner(dhbfile *bfile);
// Frees every child of the connection (statements, descriptors, LOB
// locators) without their server parts, under pool_mutex.
void zql_free_con_children(dhcon *con);

sdint4 zql_set_env_attr_inner(dhenv *env, sdint4 attr, dpointer val, sdint4 len);
sdint4 zql_get_env_attr_inner(dhenv *env, sdint4 attr, dpointer val, sdint4 buf_len,
                              sdint4 *len_out);
ZQL_EXPORT sdint4 zql_set_con_attr_inner(dhcon *con, sdint4 attr, dpointer val, sdint4 len);
ZQL_EXPORT sdint4 zql_get_con_attr_inner(dhcon *con, sdint4 attr, dpointer val, sdint4 buf_len,
                                         sdint4 *len_out);
ZQL_EXPORT sdint4 zql_set_stmt_attr_inner(dhstmt *stmt, sdint4 attr, dpointer val, sdint4 len);
sdint4 zql_get_stmt_attr_inner(dhstmt *stmt, sdint4 attr, dpointer val, sdint4 buf_len,
                               sdint4 *len_out);

ZQL_C_END
