// The handle records of the call interface. Each begins with the 64-bit
// type tag. The statement's sub-records (stmt->exec, stmt->desc, stmt->req,
// stmt->prep, stmt->st, stmt->rpl) are here, one comment per field, the
// plain types they are made of in types/zql_stmt_types.h. The other
// layers' parts are one sub-record each whose type lives in that layer's
// header (con->login, con->addr, con->exch, con->route, con->dtfmt,
// con->rs_cache, desc->hdr, lob->lctr); a new layer adds its sub-record
// here, never a second copy of a record.
#pragma once

#include "base/kx_base.h"
#include "os/os_sync.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_rscache.h"      // what the result-set cache keeps of a transaction
#include "zql/src/desc/zql_desc.h"         // descriptor header and records
#include "zql/src/lob/zql_bfile.h"         // the name a bfile handle holds
#include "zql/src/lob/zql_lob_lctr.h"      // the LOB layer's part of a locator
#include "zql/src/net/zql_exch.h"          // exchange and routing state
#include "zql/src/net/zql_login.h"         // server records and login state
#include "zql/src/net/zql_resp_exec.h"     // what the execute reply leaves on the statement
#include "zql/src/net/zql_svr_addr.h"      // server addresses and failover
#include "zql/src/obj/zql_obj_list.h"      // objects and object descriptors
#include "zql/src/stmt/zql_stmt.h"         // the statement's own state
#include "zql/src/stmt/zql_stmt_prep.h"    // what a prepare leaves on the statement
#include "zql/src/stmt/zql_stmt_req.h"     // what the prepare and execute builders read and keep
#include "zql/src/types/zql_dtfmt.h"       // date formats and separators
#include "zql/src/types/zql_stmt_types.h"  // what the statement's sub-records are made of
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

// The statement's sub-records, one per layer that keeps state on it.

// The exchange's part (stmt->exec): the asynchronous request in flight and
// what the reply checks read of the statement (the statements layer drives
// those).
typedef struct stmt_exec_state {
  sdint4 async_fcode;        // function of the request in flight, 0 none
  struct msgbuf *async_buf;  // its buffer
  udbyte ext_desc;           // column descriptions carry a fifth name
  udbyte executed;           // an execute reply has arrived for it
  udbyte result_mode;        // 0 row buffer, 1 fast-loader packets, 2 batches
  udbyte stream_out;         // an output parameter is bound as a stream
} stmt_exec_state;

// Its descriptors (stmt->desc): its own, and the application descriptors in
// use (its own or explicit ones).
typedef struct stmt_desc {
  struct dhdesc *ird;      // row descriptor the server describes
  struct dhdesc *ipd;      // parameter descriptor the server describes
  struct dhdesc *ard;      // its own application row descriptor
  struct dhdesc *apd;      // its own application parameter descriptor
  struct dhdesc *fe_ipd;   // parameters sent under column encryption: their IPD
  struct dhdesc *fe_apd;   // and their APD
  struct dhdesc *cur_ard;  // the row descriptor in use: ard or an explicit one
  struct dhdesc *cur_apd;  // the parameter descriptor in use: apd or an explicit one
} stmt_desc;

// What the prepare and execute builders read and keep (stmt->req). See
// docs/requests.md.
typedef struct stmt_req_state {
  // Set by the statements layer; the builders only read them.
  const char *sql;           // the statement's SQL text
  udint4 sql_len;            // its bytes
  sdint4 sql_charset;        // its code page; 0: the connection's local one
  udint2 result_mode_arg;    // sent with the prepare request
  udbyte internal_stmt;      // one of the interface's own statements
  udbyte ign_bp_err;         // failing parameter rows do not stop the execution
  udint4 bp_max_errs;        // attribute BP_MAX_ERRS, sent with the execute request
  c2p_info c2p;              // literals the client turned into parameters
  add_batch_info add_batch;  // add-batch rows sent with the next execution
  // Kept by the builders.
  cnvt_rowbuf rowbuf;  // parameter values encoded for the message
  batch_info batch;    // application row of each row in the message
  stmt_dyn_info dyn;   // where a row stopped for data at execution
  udbyte lob_sent;     // LOB data of the current message went ahead of it
  // Owned, kept between executions for its memory only: the parameters
  // resolved for the rows being encoded (records, types, bound arrays,
  // conversions, the conversion context; zql/src/stmt/zql_param_row.h).
  struct param_plan *plan;
  // The put-data layer's record of data at execution, made at the first
  // parameter sent at execution (zql/src/stmt/zql_put_data.h).
  struct zql_dae *dae;
} stmt_req_state;

// What a prepare leaves on the statement beside its descriptors
// (stmt->prep): the statement whose cursor a cursor statement works on, the
// servers it is prepared on, and which parameter positions travel under
// column encryption.
typedef struct stmt_prep_state {
  struct dhstmt *cursor_stmt;  // null when none; cleared when that statement is freed
  udbyte prepared[2];          // prepared on the primary [0], the standby [1]
  udint4 n_fe_flags;           // bytes of fe_flags
  udbyte *fe_flags;            // owned: one bit per parameter number
  // Column-encryption mode. The server numbers the markers of the text it
  // prepared in text order, the literals the rewrite put there among them;
  // the application numbers only its own.
  udint4 n_marks;     // bytes of lit_marks
  udbyte *lit_marks;  // owned: one byte per marker, 1 for a literal's; null: no literal
  udbyte fe_placed;   // the application's bindings sit at their places in the pairs
  udint4 n_placed;    // the APD's count when they were placed
  udbyte fe_direct;   // a direct execution placed them and gives them back when it ends
} stmt_prep_state;

// The statement's own state (stmt->st): SQL buffer, cursor and result
// state, retry, bulk record.
typedef struct stmt_state {
  udbyte primary_only;  // the other server refused the cursor name: every request to the primary
  char sql_inline[ZQL_STMT_SQL_INLINE];  // the SQL text while it fits
  char *sql;                             // sql_inline or an owned heap buffer; always terminated
  udint4 sql_cap;                        // bytes of the buffer sql points at
  udbyte rs_cache_cand;                  // the last prepare was answered from the result-set cache
  udint2 rs_cache_nparams;               // parameters of that cached statement
  udbyte cursor_open;                    // a result set is open on the server
  sdint4 cursor_svr;                     // server of the open cursor: 0 primary, 1 other, -1 none
  udbyte no_more_results;                // 1 until an execute reply says more result sets follow
  udbyte rs_capable;       // the execute reply's result-set capability; 0 refuses positioned work
  udint4 prep_opt;         // sent in the prepare request
  udbyte exec_head_sent;   // the server has the parameter descriptions ahead of LOB data
  stmt_bulk_op_info bulk;  // the bulk insert, update and delete calls' record
  struct zql_cursor *cursor;             // owned; made at the first result set
  char cur_name[ZQL_CUR_NAME_MAX + 1];   // the cursor's name on the primary
  char cur_name2[ZQL_CUR_NAME_MAX + 1];  // on the other server
  void *out_vals;                        // owned: output-parameter values of the execute reply
  udbyte out_data_pending;               // output parameters wait to be read piecewise
  sdint2 cur_out_param;                  // -1 none
  sdint4 out_row;                        // row of streamed output parameters being read, -1 none
  sdint4 cur_result;                     // -1 before the first execution
  sdint8 rows_affected;  // of the last execution; ZQL_ROWS_NOT_EXECUTED (-99) before one
  sdint4 n_out_params;   // output parameters of the last execution
  udbyte retry_allowed;  // 0 once data went out in pieces during this execution
  udbyte quote_replace;  // double-quoted texts become single-quoted
  udbyte parsed_only;    // prepared by counting parameters locally
  udbyte desc_by_exec;   // the execute reply delivered the descriptions
} stmt_state;

// What the execute reply leaves on the statement (stmt->rpl) beside its
// diagnostic header, stmt->exec (executed, result_mode, stream_out) and
// stmt->st (cursor_open, no_more_results, rs_capable).
typedef struct stmt_rpl_state {
  sdint4 exec_server;  // the server the statement's results live on; -1 none
  // Rows of one execution over all its messages; the statements layer
  // zeroes it when an execution starts.
  sdint8 rows_acc;
  // Owned: a copy of the last output block while an output parameter is
  // bound as a stream (its data is read in parts later).
  udbyte *out_block;
  udint4 out_block_len;  // its bytes
  // The largest value count of the last output block (1 in the row-major
  // form).
  udint4 max_out_rows;
  // Function code of the result a more-result reply moved to (0 before
  // any); the diagnostic function code stays that of the execution.
  udint2 rs_fcode;
  // Owned: what the validator reads of each parameter of the last output
  // block (zql_out_param_vparams, zql_resp_out.h).
  struct zql_vparam *vparams;
  udint4 vparams_cap;  // entries of vparams
} stmt_rpl_state;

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
// What freeing a connection's children needs of layers above the core,
// each stored by its layer as the library loads: the object layer releases
// the connection's objects and object descriptors (zql_con_release_objs),
// the statements layer frees a statement's server statements
// (zql_free_svr_stmt). A slot stays empty where that layer is not linked,
// and it then has made nothing to release.
typedef struct zql_handle_upper {
  void (*release_objs)(dhcon *con);
  sdint4 (*free_svr_stmt)(dhstmt *stmt, sdint4 server);
} zql_handle_upper;
zql_handle_upper *zql_handle_upper_table(void);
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
