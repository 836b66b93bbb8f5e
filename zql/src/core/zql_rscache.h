// Result-set cache store: entries (a statement half and a result half) in
// two hashes, one by user, schema and text, one by those and the parameter
// values, with a memory budget, least-recently-used eviction, reference
// counts, invalidation and change counts by server, all under the cache
// mutex. The statements layer builds the entries, compares bound values,
// validates entries against the server and tells the changes and the
// rollbacks of its connections; it registers how its entries are freed and
// compared.
#pragma once

#include "base/kx_base.h"
#include "os/os_sync.h"
#include "pub/hash_table.h"

ZQL_C_BEGIN

// One parameter value of an entry.
typedef struct cr_param_val {
  sdint2 c_type;
  sdint2 sql_type;
  slength len;  // -1 NULL
  void *val;    // owned copy, null for NULL
} cr_param_val;

#define CR_USER_SIZE 50
#define CR_SCHEMA_SIZE 134
#define CR_MAX_TABLES 100

struct cr_node;

// The statement half.
typedef struct sql_info_node {
  // The server the result came from (zql_cr_svr_key of its connection): a
  // result is never served to a session of another server that happens to
  // have the same user and schema names.
  udint8 svr;
  char user[CR_USER_SIZE];
  char schema[CR_SCHEMA_SIZE];
  char *sql;
  udint4 hash;  // folds of user + schema + text
  udint2 n_params;
  cr_param_val *params;
  void *param_desc;  // owned copies of the statement's descriptors
  void *row_desc;
  struct cr_node *cr;
  struct sql_info_node *next;  // text hash chain
} sql_info_node;

// The result half. The fields a lookup touches come first, so that one
// cache line serves it; the table lists come last.
typedef struct cr_node {
  sql_info_node *key;
  udint4 hash;  // key hash + per parameter: SQL type + C type + value fold
  udint4 ref;   // changed under the cache mutex
  udint4 invalid;
  // kept by the store
  udint4 text_place;     // cell key of the texts (the folds crowd similar texts)
  udint4 place;          // cell key of the texts and values
  udint4 change_seq;     // the change count of its server's cell when added or last validated
  struct cr_node *next;  // result hash chain
  struct cr_node *lru_prev;
  struct cr_node *lru_next;
  sdint8 valid_time;  // seconds when added or last validated
  udint8 bytes;
  udbyte linked;
  // Built inside a transaction of the connection with this tag (0: none);
  // its rollback drops the entry.
  udint8 trx_tag;
  // filled by the reply parser
  void *rows;
  udint4 rows_len;
  sdint8 row_count;
  udbyte rs_mode;
  sdint2 batch_count;  // mode 2: the batches' rowid column, the cursor takes it back; else -1
  sdint4 server;
  udint2 n_tables;
  udint4 table_ids[CR_MAX_TABLES];
  sdint8 table_times[CR_MAX_TABLES];
} cr_node;

// How the statements layer frees an entry and compares the values of two
// entries. Until it registers them the store frees what it knows of them
// (text, values, rows, the two halves) and compares values by C type,
// length and bytes.
typedef void (*zql_cr_free_fn)(cr_node *node);
typedef sdint4 (*zql_cr_params_same_fn)(const sql_info_node *a, const sql_info_node *b);
void zql_rs_cache_set_node_ops(zql_cr_free_fn free_fn, zql_cr_params_same_fn same_fn);

// Cells of change counts by server: a change of a server's tables made
// through a connection of this cache moves its cell, and the entries of
// that cell are checked against the stamps at their next use.
#define CR_CHANGE_CELLS 64

typedef struct rs_cache_info {
  os_mutex2 mutex;
  hash_table *sql_hash;
  hash_table *cr_hash;
  udint8 max_bytes;
  udint8 used_bytes;
  sdint4 refresh;  // seconds between validations; 0: every use
  udint4 n_nodes;
  cr_node *lru_head;  // most recent
  cr_node *lru_tail;
  sdint8 (*clock_sec)(void);  // monotonic seconds; tests replace it
  udint4 change_seq[CR_CHANGE_CELLS];
  udbyte inited;
} rs_cache_info;

// What a connection keeps for the cache about its open transaction
// (con->rs_cache).
typedef struct con_rs_cache_state {
  // The transaction holds changes not yet committed: the connection's
  // lookups miss and its results make no entry until it ends.
  udbyte changed;
  // Tag of the entries built inside the open transaction, 0 before the
  // first one.
  udint8 trx_tag;
} con_rs_cache_state;

// 70000, or -70017. A size of 0 MB or less keeps nothing.
ZQL_EXPORT sdint4 zql_init_rs_cache_info(rs_cache_info *info, sdint4 size_mb, sdint4 refresh);
// Frees every entry no one holds; an entry still referenced is left to its
// holder and reported.
ZQL_EXPORT void zql_free_cached_rs_low(rs_cache_info *info);

// A cache for a service record of its own (size in MB, refresh in
// seconds); null when memory runs out. Freed by zql_rs_cache_free.
rs_cache_info *zql_rs_cache_new(sdint4 size_mb, sdint4 refresh);
void zql_rs_cache_free(rs_cache_info *cache);
// The process-wide cache, made at first use with the first caller's size
// and refresh settings; null when memory runs out.
rs_cache_info *zql_rs_cache_global(sdint4 size_mb, sdint4 refresh);
// Frees the process-wide cache (library shut-down).
void zql_rs_cache_global_free(void);

// The hash of a statement half's texts.
udint4 zql_cr_key_hash(const char *user, const char *schema, const char *sql);
// Fold of one parameter value; 0 for NULL.
ZQL_EXPORT udint4 zql_get_param_val_fold(sdint4 c_type, const void *value, slength len);

// A valid entry of the server and the three texts, with a reference
// taken; null when none.
ZQL_EXPORT cr_node *zql_chk_sql_exists(rs_cache_info *cache, udint8 svr, const char *user,
                                       const char *schema, const char *sql);
// A valid entry of the texts whose result hash is cr_hash and whose values
// match (match(key, ctx) true), with a reference taken; *needs_validation
// tells whether it must be checked against the server first. The statement
// form computes cr_hash from the bound values and passes its comparison.
typedef sdint4 (*zql_cr_match_fn)(const sql_info_node *key, void *ctx);
cr_node *zql_chk_cr_node_exists_with_key(rs_cache_info *cache, udint8 svr, const char *user,
                                         const char *schema, const char *sql, udint4 cr_hash,
                                         zql_cr_match_fn match, void *ctx,
                                         sdint4 *needs_validation);
// Takes the entry: frees it when larger than the cache (or when the entries
// in use leave no room), replaces an older entry of the same texts and
// values, evicts least-recently-used entries no one holds. 1 when added,
// 0 when freed instead.
ZQL_EXPORT sdint4 zql_add_cr_node(rs_cache_info *cache, cr_node *node);
// Drops one reference; invalidate takes the entry out of the cache. The last
// reference of an invalid entry frees it.
ZQL_EXPORT void zql_dec_cr_ref(rs_cache_info *cache, cr_node *node, sdint4 invalidate);
// After a successful check against the server.
void zql_cr_mark_validated(rs_cache_info *cache, cr_node *node);
// A change of server svr's tables: its entries are checked against the
// stamps at their next use, whatever the refresh period.
void zql_cr_note_change(rs_cache_info *cache, udint8 svr);
// Takes the entries built with trx_tag out of the cache (a rollback).
void zql_cr_drop_tagged(rs_cache_info *cache, udint8 trx_tag);

ZQL_C_END
