// The statements' side of the result-set cache. See zql_rs_cache_stmt.h.
#include "zql/src/stmt/zql_rs_cache_stmt.h"

#include <string.h>

#include <atomic>

#include "base/kx_le.h"
#include "knl/di_mem.h"
#include "os/os_mem.h"
#include "pub/utl_hash.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/desc/zql_desc_rec.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_msgrd.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/net/zql_resp_fetch.h"
#include "zql/src/net/zql_svr_addr.h"
#include "zql/src/rs/zql_rowbuf.h"
#include "zql/src/stmt/zql_req.h"
#include "zql/src/stmt/zql_stmt.h"
#include "zql/src/types/zql_util.h"

namespace {

// Serves repeated queries from results kept in memory, so that a prepare or an execution can
// finish without the server running the statement. A prepare looks an entry up by server, user,
// schema and text and copies its descriptors; an execution adds the bound values to the lookup,
// has the entry's table stamps checked where the store asks for it, and opens a cursor on the kept
// rows. After a real execution the reply's rows and tables become a new entry. Replies also
// maintain the connection's transaction state: once an open transaction has changed a table, the
// cache is neither read nor filled until that transaction ends. A node found by a lookup carries a
// reference that has to be given back exactly once on every path.
constexpr udint2 kFcQuery = 1;
constexpr sdint4 kUtf16 = 12;

// ---- descriptors an entry owns ------------------------------------------------------

// A descriptor of its own, tied to no connection (the entry outlives it).
dhdesc *new_desc(sdint4 kind) {
  auto *d = static_cast<dhdesc *>(di_malloc(nullptr, sizeof(dhdesc), KX_FLINE));
  if (d == nullptr) return nullptr;
  memset(d, 0, sizeof *d);
  zql_init_desc(d, nullptr, kind);
  return d;
}

// Accepts null, so a key whose construction stopped halfway can be freed. The block came from
// new_desc with a null memory pool and has to go back with the same one.
void free_desc(void *p) {
  if (p == nullptr) return;
  zql_deinit_desc(static_cast<dhdesc *>(p));
  di_free(nullptr, p);
}

// The application's addresses a descriptor header holds: a copy kept in
// the cache must not point into one statement's buffers, and a copy given
// back keeps the statement's own.
struct hdr_ptrs {
  decltype(desc_hdr::array_status_ptr) status;
  decltype(desc_hdr::rows_processed_ptr) processed;
  decltype(desc_hdr::param_affect_rows_ptr) affected;
  decltype(desc_hdr::bind_offset_ptr) offset;
  void take(const desc_hdr &h) {
    status = h.array_status_ptr;
    processed = h.rows_processed_ptr;
    affected = h.param_affect_rows_ptr;
    offset = h.bind_offset_ptr;
  }
  void put(desc_hdr &h) const {
    h.array_status_ptr = status;
    h.rows_processed_ptr = processed;
    h.param_affect_rows_ptr = affected;
    h.bind_offset_ptr = offset;
  }
};

// The IPD copy into a descriptor whose own header addresses stay.
sdint4 copy_ipd(const dhdesc *src, dhdesc *dst, bool keep_dst_ptrs) {
  // The destination's addresses are put back even when the copy failed. Without keep_dst_ptrs, p
  // stays zeroed and the destination ends with null addresses.
  hdr_ptrs p = {};
  if (keep_dst_ptrs) p.take(dst->hdr);
  sdint4 rc = zql_copy_desc_low(src, dst);
  p.put(dst->hdr);
  return rc;
}

// ---- bound values -------------------------------------------------------------------

// Row 0 of an APD record with the APD's bind offset.
void row0(const dhstmt *s, const ad_rec *ad, void **data, slength *len) {
  const desc_hdr &h = s->desc.cur_apd->hdr;
  zql_bind_rec b;
  zql_ad_bind_rec(ad, &b);
  // The offset is read through its pointer on each call, so an application that moves it between
  // executions gets the values of the current position.
  const slength off = h.bind_offset_ptr ? (slength)*h.bind_offset_ptr : 0;
  zql_get_nth_row_ad_data(&b, h.bind_type, h.ind_bind_type, 0, off, data, len);
}

// The value of parameter n as an entry keeps it: false for one that
// cannot be cached (sent at execution, a LOB handle, no binding).
struct bound_val {
  sdint2 c_type, sql_type;
  const void *data;
  slength len;  // -1 NULL
};

// out->data points into the application's buffer and is not a copy: a caller that keeps the value
// has to duplicate it, as zql_gen_sql_info_node does.
bool bound_value(const dhstmt *s, udint4 n, bound_val *out) {
  const ad_rec *ad = zql_desc_ad_rec(s->desc.cur_apd, n);
  const ipd_rec *ip = zql_desc_ipd_rec(s->desc.ipd, n);
  if (ad == nullptr || ip == nullptr) return false;
  out->c_type = ad->type.concise_type;
  out->sql_type = ip->type.concise_type;
  if (out->c_type == RAZA_C_LOB_HANDLE) return false;
  void *data = nullptr;
  slength len = DSQL_NULL_DATA;
  row0(s, ad, &data, &len);
  // Tested ahead of the null address below: a parameter sent at execution may have no buffer, and
  // would otherwise be taken for a NULL value.
  if (zql_is_need_data_len(len)) return false;
  if (len == DSQL_NULL_DATA || data == nullptr) {
    out->data = nullptr;
    out->len = DSQL_NULL_DATA;
    return true;
  }
  // The length of a fixed-length type comes from the type and not from the indicator: a 4-byte
  // type with indicator 0 is still kept as 4 bytes.
  if (zql_ctype_is_fix_len(out->c_type)) len = zql_get_fix_ctype_len(out->c_type);
  if (len < 0) return false;
  out->data = data;
  out->len = len;
  return true;
}

// These sums are added to the key hash both when an entry is built and when one is looked up, so
// both sides have to use this function. Addition ignores order: the values (1, 2) and (2, 1) of
// the same types give the same hash, and match_bound tells them apart.
udint4 value_hash(sdint4 sql_type, sdint4 c_type, const void *v, slength len) {
  return (udint4)sql_type + (udint4)c_type + zql_get_param_val_fold(c_type, v, len);
}

// The primary's names, as the lookups use them.
const con_svr_info *primary(const dhstmt *s) { return &s->con->svr_info[0]; }

struct match_ctx {
  dhstmt *stmt;
  udint2 n;
};

// The count is compared first because zql_cr_bind_params_is_same walks only the entry's
// parameters: an entry with none would otherwise match any binding.
sdint4 match_bound(const sql_info_node *key, void *ctx) {
  auto *m = static_cast<match_ctx *>(ctx);
  return key->n_params == m->n && zql_cr_bind_params_is_same(key, m->stmt);
}

// ---- the connection's transaction ---------------------------------------------------

// Threads sharing a connection read these while a reply sets them.
bool trx_changed(const dhcon *con) {
  return __atomic_load_n(&con->rs_cache.changed, __ATOMIC_ACQUIRE) != 0;
}

// Starts at 1 because a connection's trx_tag of 0 means that no tag has been drawn yet.
std::atomic<udint8> g_next_tag{1};

// The tag of the entries built in the connection's open transaction, drawn
// at the first one.
udint8 trx_tag(dhcon *con) {
  udint8 tag = __atomic_load_n(&con->rs_cache.trx_tag, __ATOMIC_ACQUIRE);
  if (tag != 0) return tag;
  udint8 mine = g_next_tag.fetch_add(1, std::memory_order_relaxed);
  // Only the first thread installs its number. If two threads see 0 and draw 5 and 6, and 5 gets
  // in first, the other exchange fails, loads 5 into tag and returns it; 6 is simply never used.
  if (__atomic_compare_exchange_n(&con->rs_cache.trx_tag, &tag, mine, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE))
    return mine;
  return tag;  // another thread drew it
}

// Function codes that change no table (commit and rollback end the
// transaction through zql_set_after_commit_rollback).
bool changes_tables(udint2 fc, sdint8 rows) {
  switch (fc) {
    case 1:   // query
    case 16:  // commit
    case 17:  // rollback
    case 18:  // explain
    case 19:  // transaction settings
    case 68:  // current schema
    case 70:  // time zone
    case 82:
    case 83:
    case 84:
    case 85:
    case 86:  // date/time formats
    case 87:  // language
    case 97:  // number separators
      return false;
    case 2:  // insert
    case 3:  // delete
    case 4:  // update
      // An update that touched no row leaves cached results valid. A negative count, such as -1,
      // is taken as a change.
      return rows != 0;
    default:
      // A code not listed above counts as a change: at worst this costs cache hits, while the
      // opposite choice could leave outdated rows in use.
      return true;
  }
}

}  // namespace

// ---- entries ------------------------------------------------------------------------

extern "C" void zql_free_sql_info_node(sql_info_node *k) {
  if (k == nullptr) return;
  os_free(k->sql);
  free_desc(k->row_desc);
  // n_params is set only after the array has been allocated and zeroed, so a key given up halfway
  // has null values behind the last one filled.
  for (udint2 i = 0; k->params != nullptr && i < k->n_params; i++) os_free(k->params[i].val);
  os_free(k->params);
  free_desc(k->param_desc);
  os_free(k);
}

// Frees the key along with the node, so once zql_gen_cr_node has succeeded the key must not be
// freed separately.
extern "C" void zql_free_cr_node(cr_node *node) {
  if (node == nullptr) return;
  zql_free_sql_info_node(node->key);
  os_free(node->rows);
  os_free(node);
}

// Copies everything an entry needs to outlive the statement: text, names, both descriptors and the
// parameter values. Returns null when memory runs out or a parameter cannot be cached, with
// everything built so far released.
extern "C" sql_info_node *zql_gen_sql_info_node(dhstmt *s, udint2 n_params) {
  if (s->st.sql == nullptr) return nullptr;
  auto *k = static_cast<sql_info_node *>(os_malloc(sizeof(sql_info_node)));
  if (k == nullptr) return nullptr;
  // The zeroed block lets zql_free_sql_info_node run at any later step, and it supplies the
  // terminating NUL for the two strncpy calls below, which write at most size - 1 bytes.
  memset(k, 0, sizeof *k);
  const size_t sl = strlen(s->st.sql);
  k->sql = static_cast<char *>(os_malloc(sl + 1));
  if (k->sql == nullptr) return zql_free_sql_info_node(k), nullptr;
  memcpy(k->sql, s->st.sql, sl + 1);
  // The server holding the cursor gives the names.
  const con_svr_info *si = zql_svr_info(s->con, s->rpl.exec_server > 0 ? 1 : 0);
  k->svr = zql_cr_svr_key(s->con);
  strncpy(k->user, si->user, CR_USER_SIZE - 1);
  strncpy(k->schema, si->current_schema, CR_SCHEMA_SIZE - 1);
  k->hash = zql_cr_key_hash(k->user, k->schema, k->sql);

  auto *rd = new_desc(DESC_IRD);
  // Stored in the key before the copy is tried, so that a failed copy is released with the key.
  k->row_desc = rd;
  if (rd == nullptr || zql_copy_ird(s->desc.ird, rd) != EC_ZQL_SUCCESS)
    return zql_free_sql_info_node(k), nullptr;
  if (n_params == 0) return k;

  auto *pd = new_desc(DESC_IPD);
  k->param_desc = pd;
  if (pd == nullptr || copy_ipd(s->desc.ipd, pd, true) != EC_ZQL_SUCCESS)
    return zql_free_sql_info_node(k), nullptr;
  k->params = static_cast<cr_param_val *>(os_malloc(sizeof(cr_param_val) * n_params));
  if (k->params == nullptr) return zql_free_sql_info_node(k), nullptr;
  memset(k->params, 0, sizeof(cr_param_val) * n_params);
  k->n_params = n_params;
  for (udint2 i = 0; i < n_params; i++) {
    bound_val v;
    if (!bound_value(s, i + 1u, &v)) return zql_free_sql_info_node(k), nullptr;
    cr_param_val &p = k->params[i];
    p.c_type = v.c_type;
    p.sql_type = v.sql_type;
    p.len = v.len;
    // NULL (length -1) and an empty value (length 0) both leave val null; only len tells them
    // apart.
    if (v.len > 0) {
      p.val = os_malloc((size_t)v.len);
      if (p.val == nullptr) return zql_free_sql_info_node(k), nullptr;
      memcpy(p.val, v.data, (size_t)v.len);
    }
  }
  return k;
}

// Links key and node to each other. On success the node owns the key; on null the key still
// belongs to the caller.
extern "C" cr_node *zql_gen_cr_node(sql_info_node *key, sdint4 server) {
  auto *n = static_cast<cr_node *>(os_malloc(sizeof(cr_node)));
  if (n == nullptr) return nullptr;
  memset(n, 0, sizeof *n);
  n->key = key;
  key->cr = n;
  n->hash = key->hash;
  // The node's hash is the key's plus one sum per parameter: a key hash of 1000 with sums 111 and
  // 20 gives 1131. zql_rs_cache_exec has to arrive at the same number from the live bindings.
  for (udint2 i = 0; i < key->n_params; i++) {
    const cr_param_val &p = key->params[i];
    n->hash += value_hash(p.sql_type, p.c_type, p.val, p.len);
  }
  n->server = server;
  // -1 stands for no batch count; zql_fill_cursor_by_cached_rs turns it into 0xFFFF for mode 2.
  n->batch_count = -1;
  return n;
}

// ---- comparisons --------------------------------------------------------------------

extern "C" sdint4 zql_cr_params_is_same(const sql_info_node *a, const sql_info_node *b) {
  if (a->n_params != b->n_params) return 0;
  for (udint2 i = 0; i < a->n_params; i++) {
    const cr_param_val &x = a->params[i], &y = b->params[i];
    const bool xn = x.len == DSQL_NULL_DATA, yn = y.len == DSQL_NULL_DATA;
    // Two NULLs are equal whatever their C types, since there is no value whose form could differ.
    if (xn && yn) continue;
    if (xn != yn || x.c_type != y.c_type || x.len != y.len) return 0;
    if (x.len > 0 && memcmp(x.val, y.val, (size_t)x.len) != 0) return 0;
  }
  return 1;
}

// Compares the application's current buffers with an entry directly, without copying them. An
// answer of 0 only means that this entry is not used, so missing records and values sent at
// execution simply end the comparison. Two NULLs match before the types are looked at; other
// values need the same C type, SQL type, length and bytes.
extern "C" sdint4 zql_cr_bind_params_is_same(const sql_info_node *key, dhstmt *s) {
  for (udint2 i = 0; i < key->n_params; i++) {
    const cr_param_val &e = key->params[i];
    const ad_rec *ad = zql_desc_ad_rec(s->desc.cur_apd, i + 1u);
    const ipd_rec *ip = zql_desc_ipd_rec(s->desc.ipd, i + 1u);
    if (ad == nullptr || ip == nullptr) return 0;
    const sdint4 c_type = ad->type.concise_type;
    void *data = nullptr;
    slength len = DSQL_NULL_DATA;
    row0(s, ad, &data, &len);
    if (zql_is_need_data_len(len)) return 0;
    const bool fixed = zql_ctype_is_fix_len(c_type) != 0;
    // Without an address, a fixed-length type can only be NULL, while a variable-length one may
    // also be empty. Any other length has no bytes to compare.
    if (data == nullptr) {
      if (fixed && len != DSQL_NULL_DATA) return 0;
      if (!fixed && len != DSQL_NULL_DATA && len != 0) return 0;
    }
    if (c_type == 0 && ad->charset == kUtf16 && len > 0 && (len & 1)) len--;
    const bool null = len == DSQL_NULL_DATA;
    if (null && e.len == DSQL_NULL_DATA) continue;
    if (!null && fixed) len = zql_get_fix_ctype_len(c_type);
    if (c_type != e.c_type || ip->type.concise_type != e.sql_type || len != e.len) return 0;
    if (len > 0 && (data == nullptr || memcmp(data, e.val, (size_t)len) != 0)) return 0;
  }
  return 1;
}

// ---- validation and serving ---------------------------------------------------------

extern "C" sdint4 zql_chk_cached_rs_is_valid(dhstmt *s, rs_cache_info *cache, cr_node *node) {
  // Asks the server the entry came from for the current change stamps of the entry's tables. No
  // buffer, a failed exchange or a different table count is treated like a changed stamp. On 1 the
  // caller still holds its reference to node; on 0 the reference has been given back and node must
  // not be touched again.
  dhcon *con = s->con;
  msgbuf *b = zql_alloc_con_msgbuf(con);
  bool same = false;
  if (b != nullptr) {
    if (zql_req_table_ts(b, s, node->n_tables, node->table_ids) == 0) {
      b->server = node->server;
      if (zql_msg(con, b) == EC_ZQL_SUCCESS) {
        udint2 n = 0;
        sdint8 stamps[CR_MAX_TABLES];
        if (zql_resp_table_ts(b, &n, stamps, CR_MAX_TABLES) == EC_ZQL_SUCCESS &&
            n == node->n_tables) {
          same = true;
          // Stamps are matched by position, as the request lists the ids in the entry's order. Any
          // difference counts, not only a higher stamp.
          for (udint2 i = 0; i < n && same; i++) same = stamps[i] == node->table_times[i];
        }
      }
    }
    zql_release_con_msgbuf(con, b);
  }
  if (same) {
    zql_cr_mark_validated(cache, node);
    return 1;
  }
  zql_dec_cr_ref(cache, node, 1);
  return 0;
}

// Rebuilds the result description an execute reply would have given and sends it through the same
// cursor steps as zql_open_reply_rs. The caller has to hold its reference throughout, since
// rs.data points into the entry.
extern "C" sdint4 zql_fill_cursor_by_cached_rs(dhstmt *s, cr_node *node) {
  const sql_info_node *k = node->key;
  s->diag.row_count = node->row_count;
  s->st.rows_affected = node->row_count;
  s->diag.dyn_fcode = kFcQuery;
  s->st.rs_capable = 0;
  s->st.no_more_results = 1;
  if (zql_copy_ird(static_cast<const dhdesc *>(k->row_desc), s->desc.ird) != EC_ZQL_SUCCESS)
    return zql_diag(s, EC_ZQL_OUT_OF_MEMORY);
  zql_exec_rs rs = {};
  rs.server = node->server;
  rs.mode = node->rs_mode;
  // Only mode 2 carries an argument: a batch count of 20 is passed as 20, a negative one as
  // 0xFFFF. Other modes pass 0.
  rs.mode_arg =
      node->rs_mode == 2 ? (node->batch_count >= 0 ? (udint2)node->batch_count : 0xFFFF) : 0;
  // Read from the descriptor just filled from the entry, so the copy above has to come first.
  rs.ncols = zql_get_desc_count(s->desc.ird);
  // Total and delivered rows are the same number because zql_rs_cache_add admits only whole
  // results.
  rs.total = node->row_count;
  rs.rows = (udint4)node->row_count;
  rs.data = static_cast<const udbyte *>(node->rows);
  rs.len = node->rows_len;
  sdint4 rc = zql_resp_init_cursor(s, &rs);
  if (rc != 0) return rc;
  s->exec.result_mode = rs.mode;
  s->st.cursor_open = 1;
  s->rpl.exec_server = node->server;
  rc = zql_rs_store_rows(s, &rs);
  // A negative code is passed on as it is; a positive one is recorded as a diagnostic here and
  // becomes -1.
  if (rc != 0) return rc < 0 ? rc : (zql_diag(s, rc), -1);
  if (s->st.cur_result == -1) s->st.cur_result = 1;
  return 0;
}

// Opens the cursor on rows that came with a reply. Unlike the cached path, a positive code from
// storing the rows is returned without a diagnostic. If storing fails, cursor_open is already set.
extern "C" sdint4 zql_open_reply_rs(dhstmt *s, const zql_exec_rs *rs) {
  sdint4 rc = zql_resp_init_cursor(s, rs);
  if (rc != 0) return rc;
  s->exec.result_mode = rs->mode;
  s->st.cursor_open = 1;
  return zql_rs_store_rows(s, rs);
}

// ---- the road's steps ---------------------------------------------------------------

extern "C" sdint4 zql_rs_cache_prepare(dhstmt *s) {
  // Returns 1 when the statement now looks prepared, and 0 when the caller has to prepare it at
  // the server; a failure here is never reported. The lookup uses no parameter values, as any
  // entry of the same text can supply the descriptors.
  rs_cache_info *cache;
  // Entries do not reflect what the open transaction has changed itself, so they are passed over
  // until it ends.
  if (trx_changed(s->con) || !zql_mdl_get_enable_rs_cache(s->con, &cache)) return 0;
  const con_svr_info *p = primary(s);
  cr_node *node =
      zql_chk_sql_exists(cache, zql_cr_svr_key(s->con), p->user, p->current_schema, s->st.sql);
  if (node == nullptr) return 0;
  const sql_info_node *k = node->key;
  bool ok = zql_copy_ird(static_cast<const dhdesc *>(k->row_desc), s->desc.ird) == EC_ZQL_SUCCESS;
  if (ok && k->n_params)
    ok = copy_ipd(static_cast<const dhdesc *>(k->param_desc), s->desc.ipd, true) == EC_ZQL_SUCCESS;
  if (!ok) {
    // One of the copies may have succeeded or stopped halfway, so both descriptors are emptied
    // before the ordinary prepare takes over.
    zql_reset_desc(s->desc.ird);
    zql_reset_desc(s->desc.ipd);
    zql_dec_cr_ref(cache, node, 0);
    return 0;
  }
  // Prepared as far as the application can tell; the server statement is
  // made when an execution is not served from the cache.
  s->prep.prepared[node->server > 0 ? 1 : 0] = 1;
  s->st.rs_cache_cand = 1;
  // zql_rs_cache_exec hashes and compares this many parameters. It is taken over while the
  // reference is still held, because k belongs to the node.
  s->st.rs_cache_nparams = k->n_params;
  s->diag.dyn_fcode = kFcQuery;
  zql_dec_cr_ref(cache, node, 0);
  return 1;
}

// Returns 0 when the statement has to be executed at the server, with *result untouched. Returns 1
// when the cache has handled the execution, which includes DSQL_ERROR if the cursor could not be
// filled.
extern "C" sdint4 zql_rs_cache_exec(dhstmt *s, sdint4 direct, sdint4 *result) {
  rs_cache_info *cache;
  if (trx_changed(s->con) || !zql_mdl_get_enable_rs_cache(s->con, &cache)) return 0;
  const con_svr_info *p = primary(s);
  // A direct execution looks only for entries without parameters.
  match_ctx m = {s, direct ? (udint2)0 : s->st.rs_cache_nparams};
  udint4 hash = zql_cr_key_hash(p->user, p->current_schema, s->st.sql);
  for (udint2 i = 0; i < m.n; i++) {
    bound_val v;
    if (!bound_value(s, i + 1u, &v)) return 0;
    hash += value_hash(v.sql_type, v.c_type, v.data, v.len);
  }
  sdint4 needs = 0;
  cr_node *node =
      zql_chk_cr_node_exists_with_key(cache, zql_cr_svr_key(s->con), p->user, p->current_schema,
                                      s->st.sql, hash, match_bound, &m, &needs);
  if (node == nullptr) return 0;
  // The failed check has already given the reference back, so there is nothing to release here.
  if (needs && !zql_chk_cached_rs_is_valid(s, cache, node)) return 0;
  // The previous cursor is closed only once an entry is certain to be used; a miss leaves that to
  // the ordinary execution.
  if (!direct) stmt_reset_for_close_cursor(s);
  const sdint4 rc = zql_fill_cursor_by_cached_rs(s, node);
  zql_dec_cr_ref(cache, node, 0);
  *result = rc != 0                        ? DSQL_ERROR
            : zql_diag_count(&s->diag) > 0 ? DSQL_SUCCESS_WITH_INFO
                                           : DSQL_SUCCESS;
  return 1;
}

// Turns the result of a finished execution into an entry. Every refusal or shortage of memory just
// returns: the statement keeps its result and the application sees no diagnostic.
extern "C" void zql_rs_cache_add(dhstmt *s, const zql_exec_rs_cache *blk) {
  rs_cache_info *cache;
  // The node's table arrays and the stamp buffer of the validation hold CR_MAX_TABLES items. Rows
  // read after a change in the open transaction may contain uncommitted data that no other
  // execution should get.
  if (blk->mode == 1 || blk->n_tables > CR_MAX_TABLES || trx_changed(s->con)) return;
  if (!zql_mdl_get_enable_rs_cache(s->con, &cache)) return;
  // Only a whole result: an entry serves every row of later executions.
  const zql_cursor *cur = s->st.cursor;
  // A result of 500 rows whose reply brought the first 100 is not kept.
  if (cur == nullptr || zql_get_cursor_total_rows(cur) != (sdint8)blk->rows) return;
  sql_info_node *key = zql_gen_sql_info_node(s, zql_get_desc_count(s->desc.ipd));
  if (key == nullptr) return;
  cr_node *n = zql_gen_cr_node(key, blk->server);
  // The key is still owned here; after this point zql_free_cr_node releases node and key together.
  if (n == nullptr) return zql_free_sql_info_node(key);
  n->rs_mode = blk->mode;
  n->batch_count = blk->mode == 2 ? (sdint2)blk->rowid_col : -1;
  n->n_tables = blk->n_tables;
  // The tables arrive as packed records of RPL_RS_CACHE_TABLE bytes, so record i starts at i times
  // that size, and each reader is confined to its own record.
  for (udint2 i = 0; i < blk->n_tables; i++) {
    const zql::msg_reader t(blk->tables + (size_t)i * RPL_RS_CACHE_TABLE, RPL_RS_CACHE_TABLE);
    n->table_ids[i] = t.u32_at(RPL_RS_CACHE_TABLE_ID);
    n->table_times[i] = (sdint8)t.u64_at(RPL_RS_CACHE_TABLE_STAMP);
  }
  // A result without row data is kept as well, with rows null and length 0.
  if (blk->len) {
    n->rows = os_malloc(blk->len);
    if (n->rows == nullptr) return zql_free_cr_node(n);
    memcpy(n->rows, blk->data, blk->len);
  }
  n->rows_len = blk->len;
  n->row_count = blk->rows;
  dhcon *con = s->con;
  // Entries built outside a transaction keep the tag 0 from the zeroed node.
  if (!con->attr.autocommit || zql_exch_trx_held(con)) n->trx_tag = trx_tag(con);
  zql_add_cr_node(cache, n);
}

// Follows the transaction through the server's replies. An insert of 3 rows in an open transaction
// sets changed and is noted in the cache at once; the commit that follows finds changed set,
// clears it and is noted again. A plain query outside a transaction notes nothing.
extern "C" void zql_rs_cache_note_reply(dhstmt *s, udint2 fcode, sdint8 rows, sdint4 trx_state) {
  dhcon *con = s->con;
  if (!con->svc_conf.enable_rs_cache) return;
  con_rs_cache_state &st = con->rs_cache;
  const bool open = !zql_trx_is_over(trx_state);
  const bool change = changes_tables(fcode, rows);
  bool committed = false;
  if (open) {
    // Released here and acquired in trx_changed, so threads sharing the connection stop using the
    // cache from then on.
    if (change) __atomic_store_n(&st.changed, 1, __ATOMIC_RELEASE);
  } else {
    // The server ended the transaction with this statement: committed.
    committed = __atomic_exchange_n(&st.changed, 0, __ATOMIC_ACQ_REL) != 0;
    // The next transaction that adds an entry draws a tag of its own.
    __atomic_store_n(&st.trx_tag, 0, __ATOMIC_RELEASE);
  }
  rs_cache_info *cache;
  if ((change || committed) && zql_mdl_get_enable_rs_cache(con, &cache))
    zql_cr_note_change(cache, zql_cr_svr_key(con));
}

namespace {

// An entry's statement half holds descriptors the store does not know: once
// this side is in the library, the store frees and compares entries with it.
const struct node_ops_installer {
  node_ops_installer() { zql_rs_cache_set_node_ops(zql_free_cr_node, zql_cr_params_is_same); }
} g_node_ops_installer;

}  // namespace
