/*
 * Stores query results in memory so that a repeated statement with the same values can be answered
 * without running again. An entry sits in two hashes and one use-order list; a lookup finds it by
 * server, texts and values, takes a reference and moves it to the front. Adding an entry replaces
 * its older twin and evicts unheld entries from the tail until the byte budget fits. Each
 * successful lookup must be paired with zql_dec_cr_ref, because an entry taken out while held is
 * freed by its last holder. The lists, counts and validation stamps change under the cache mutex,
 * while a separate mutex guards the process-wide cache pointer.
 */
#include "zql/src/core/zql_rscache.h"

#include <string.h>

#include <mutex>

#include "err/elog.h"
#include "os/os_mem.h"
#include "os/os_time.h"
#include "pub/utl_hash.h"
#include "zql/src/core/zql_log.h"
#include "zql/src/types/zql_types_int.h"
#include "zql/src/types/zql_util.h"

namespace {

void plain_free(cr_node *node) {
  if (node == nullptr) return;
  sql_info_node *k = node->key;
  if (k != nullptr) {
    os_free(k->sql);
    for (udint2 i = 0; k->params != nullptr && i < k->n_params; ++i) os_free(k->params[i].val);
    os_free(k->params);
    os_free(k);
  }
  os_free(node->rows);
  os_free(node);
}

// Two NULLs match whatever their C types; otherwise type, length and bytes must agree. Thus a NULL
// (length -1) and an empty value (length 0) stay different.
sdint4 plain_params_same(const sql_info_node *a, const sql_info_node *b) {
  if (a->n_params != b->n_params) return 0;
  for (udint2 i = 0; i < a->n_params; ++i) {
    const cr_param_val &x = a->params[i], &y = b->params[i];
    bool xn = x.len == DSQL_NULL_DATA, yn = y.len == DSQL_NULL_DATA;
    if (xn && yn) continue;
    if (xn != yn || x.c_type != y.c_type || x.len != y.len) return 0;
    if (x.len > 0 && memcmp(x.val, y.val, (size_t)x.len) != 0) return 0;
  }
  return 1;
}

zql_cr_free_fn g_free = plain_free;
zql_cr_params_same_fn g_same = plain_params_same;

sdint8 mono_seconds() { return (sdint8)(kx_get_usec_tick_count() / 1000000u); }
// The zeroed record leaves clock_sec null, so the monotonic clock applies until a replacement is
// set.
inline sdint8 now_sec(const rs_cache_info *c) {
  return c->clock_sec ? c->clock_sec() : mono_seconds();
}

// The result is the entry's charge against the budget. A text of 20 bytes adds 21 with its NUL,
// and a NULL value adds only its cr_param_val, since its length is -1.
udint8 node_bytes(const cr_node *n) {
  udint8 b = sizeof(cr_node) + n->rows_len;
  const sql_info_node *k = n->key;
  if (k != nullptr) {
    b += sizeof(sql_info_node) + (k->sql ? strlen(k->sql) + 1 : 0) +
         (udint8)k->n_params * sizeof(cr_param_val);
    for (udint2 i = 0; k->params != nullptr && i < k->n_params; ++i)
      if (k->params[i].len > 0) b += (udint8)k->params[i].len;
  }
  return b;
}

bool same_texts(const sql_info_node *k, udint8 svr, const char *user, const char *schema,
                const char *sql) {
  return k->svr == svr && strncmp(k->user, user, CR_USER_SIZE) == 0 &&
         strncmp(k->schema, schema, CR_SCHEMA_SIZE) == 0 && k->sql != nullptr &&
         strcmp(k->sql, sql) == 0;
}

// Each step can be undone (xor-shifts and odd multipliers), so different inputs give different
// outputs, while close inputs land in distant cells.
inline udint4 mix32(udint4 h) {
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

// The folds of the texts are sums of their bytes: texts that differ only in
// the order of their characters (literals, names) fold alike. Cells are
// chosen by a hash of the bytes instead; the folds still identify entries.
udint4 text_place(udint8 svr, const char *user, const char *schema, const char *sql) {
  // Each hash seeds the next, so position counts: user A with schema B gets other seeds than user
  // B with schema A. The server enters through the first seed.
  udint8 h = utl_murmurhash64a(user, (udint4)strnlen(user, CR_USER_SIZE),
                               0x2f6b1d35u ^ (udint4)(svr ^ (svr >> 32)));
  h = utl_murmurhash64a(schema, (udint4)strnlen(schema, CR_SCHEMA_SIZE), (udint4)(h ^ (h >> 32)));
  h = utl_murmurhash64a(sql, (udint4)strlen(sql), (udint4)(h ^ (h >> 32)));
  return (udint4)(h ^ (h >> 32));
}

// The cell key of texts and values: the texts' key with the result hash.
inline udint4 value_place(udint4 tplace, udint4 cr_hash) { return mix32(tplace + cr_hash); }

// The change count of a server's cell; servers sharing a cell only check
// more often.
inline udint4 &change_seq(rs_cache_info *c, udint8 svr) {
  // Servers 3 and 67 both land in cell 3, so a change on one also makes the other's entries due
  // for a check.
  return c->change_seq[(svr ^ (svr >> 32)) % CR_CHANGE_CELLS];
}

// A null neighbour is taken to mean the end of the list, so the entry must be in the list: for an
// unlisted one this would clear both head and tail.
void lru_unlink(rs_cache_info *c, cr_node *n) {
  if (n->lru_prev)
    n->lru_prev->lru_next = n->lru_next;
  else
    c->lru_head = n->lru_next;
  if (n->lru_next)
    n->lru_next->lru_prev = n->lru_prev;
  else
    c->lru_tail = n->lru_prev;
  n->lru_prev = n->lru_next = nullptr;
}

void lru_push_front(rs_cache_info *c, cr_node *n) {
  n->lru_prev = nullptr;
  n->lru_next = c->lru_head;
  if (c->lru_head) c->lru_head->lru_prev = n;
  c->lru_head = n;
  if (c->lru_tail == nullptr) c->lru_tail = n;
}

void touch(rs_cache_info *c, cr_node *n) {
  if (c->lru_head == n) return;
  lru_unlink(c, n);
  lru_push_front(c, n);
}

// Takes an entry out of both hashes and the use order; it is never found
// again. The caller frees it when no one holds it.
void detach(rs_cache_info *c, cr_node *n) {
  // Makes a repeated call harmless; zql_dec_cr_ref relies on this for entries already taken out.
  if (!n->linked) return;
  // The entry is found through its stored cell keys, so place and text_place must not change while
  // it is linked. The same holds for bytes, which is subtracted below.
  HASH_DELETE(cr_node, next, c->cr_hash, n->place, n);
  HASH_DELETE(sql_info_node, next, c->sql_hash, n->text_place, n->key);
  lru_unlink(c, n);
  c->used_bytes -= n->bytes;
  c->n_nodes--;
  n->linked = 0;
  // Tells the last zql_dec_cr_ref to free the entry if someone still holds it.
  n->invalid = 1;
}

}  // namespace

// A null argument puts the store's own function back. The two pointers serve all caches of the
// process and are set without a lock, so register them before any cache is in use.
void zql_rs_cache_set_node_ops(zql_cr_free_fn free_fn, zql_cr_params_same_fn same_fn) {
  g_free = free_fn ? free_fn : plain_free;
  g_same = same_fn ? same_fn : plain_params_same;
}

namespace {

std::mutex g_global_mu;
rs_cache_info *g_global = nullptr;

}  // namespace

rs_cache_info *zql_rs_cache_new(sdint4 size_mb, sdint4 refresh) {
  auto *c = static_cast<rs_cache_info *>(os_malloc(sizeof(rs_cache_info)));
  if (c == nullptr) return nullptr;
  if (zql_init_rs_cache_info(c, size_mb, refresh) != EC_ZQL_SUCCESS) {
    os_free(c);
    return nullptr;
  }
  return c;
}

// The record goes away even when entries are still held, so references must be given back before
// this call.
void zql_rs_cache_free(rs_cache_info *cache) {
  if (cache == nullptr) return;
  zql_free_cached_rs_low(cache);
  os_free(cache);
}

rs_cache_info *zql_rs_cache_global(sdint4 size_mb, sdint4 refresh) {
  std::lock_guard<std::mutex> g(g_global_mu);
  // A failed creation leaves the pointer null, so the next call tries again.
  if (g_global == nullptr) g_global = zql_rs_cache_new(size_mb, refresh);
  return g_global;
}

void zql_rs_cache_global_free(void) {
  std::lock_guard<std::mutex> g(g_global_mu);
  zql_rs_cache_free(g_global);
  g_global = nullptr;
}

sdint4 zql_init_rs_cache_info(rs_cache_info *info, sdint4 size_mb, sdint4 refresh) {
  if (info == nullptr) return EC_ZQL_ERROR;
  memset(info, 0, sizeof(*info));
  // With a budget of 0 each entry is larger than the cache, and zql_add_cr_node frees it at once.
  info->max_bytes = size_mb > 0 ? (udint8)size_mb << 20 : 0;
  info->refresh = refresh < 0 ? 0 : refresh;
  // about one cell per 16 KiB of budget
  udint8 cells = info->max_bytes >> 14;
  // For example, 1 MB gives 64 cells and is raised to 101, 16 MB gives 1024, and from 16 GB on the
  // count stays at 1048576.
  if (cells < 101) cells = 101;
  if (cells > (1u << 20)) cells = 1u << 20;
  info->sql_hash = hash_create_from_os((udint4)cells);
  info->cr_hash = hash_create_from_os((udint4)cells);
  if (info->sql_hash == nullptr || info->cr_hash == nullptr) {
    hash_table_free_from_os(info->sql_hash);
    hash_table_free_from_os(info->cr_hash);
    info->sql_hash = info->cr_hash = nullptr;
    return EC_ZQL_OUT_OF_MEMORY;
  }
  // The mutex comes last, so the failure path above has none to release, and inited is set only
  // when everything exists.
  os_mutex2_create(&info->mutex);
  info->inited = 1;
  return EC_ZQL_SUCCESS;
}

void zql_free_cached_rs_low(rs_cache_info *info) {
  if (info == nullptr || !info->inited) return;
  os_mutex2_enter(&info->mutex);
  udint4 held = 0;
  while (info->lru_head != nullptr) {
    cr_node *n = info->lru_head;
    // Detaching moves lru_head on even for a held entry, so the loop ends.
    detach(info, n);
    if (n->ref == 0)
      g_free(n);
    else
      ++held;
  }
  os_mutex2_exit(&info->mutex);
  if (held) zql_log_warn("result-set cache freed with %u entries still in use", held);
  hash_table_free_from_os(info->sql_hash);
  hash_table_free_from_os(info->cr_hash);
  os_mutex2_free(&info->mutex);
  // Clears inited too, so a second call returns at once.
  memset(info, 0, sizeof(*info));
}

// A plain sum, so swapping user and schema gives the same hash; lookups therefore compare the
// texts as well.
udint4 zql_cr_key_hash(const char *user, const char *schema, const char *sql) {
  return kx_hash_get_fold(user) + kx_hash_get_fold(schema) + kx_hash_get_fold(sql);
}

udint4 zql_get_param_val_fold(sdint4 c_type, const void *value, slength len) {
  if (value == nullptr || len == DSQL_NULL_DATA) return 0;
  // For fixed-length types the caller's length is ignored, even when it is DSQL_NTS.
  if (zql_ctype_is_fix_len(c_type))
    len = zql_get_fix_ctype_len(c_type);
  else if (len == DSQL_NTS)
    len = (slength)strlen((const char *)value);
  // An empty value folds to 0 just as NULL does, so the value comparison has to tell them apart.
  if (len <= 0) return 0;
  return hash_get_fold_ex(value, (udint4)(len > 0x7FFFFFFF ? 0x7FFFFFFF : len));
}

// Values are not compared: when several entries share the texts, the first one met in the chain is
// returned.
cr_node *zql_chk_sql_exists(rs_cache_info *cache, udint8 svr, const char *user, const char *schema,
                            const char *sql) {
  if (cache == nullptr || !cache->inited || user == nullptr || schema == nullptr || sql == nullptr)
    return nullptr;
  // equal texts have equal folds: the texts decide, the folds are not needed
  udint4 tp = text_place(svr, user, schema, sql);
  os_mutex2_enter(&cache->mutex);
  sql_info_node *k;
  HASH_SEARCH(next, cache->sql_hash, tp, sql_info_node, k,
              k->cr->text_place == tp && !k->cr->invalid && same_texts(k, svr, user, schema, sql));
  cr_node *n = k ? k->cr : nullptr;
  if (n != nullptr) {
    // The reference is taken before the mutex is released, because eviction frees only entries
    // with a count of 0.
    n->ref++;
    touch(cache, n);
  }
  os_mutex2_exit(&cache->mutex);
  return n;
}

// The match callback runs under the cache mutex, which keeps the key alive during the comparison
// but makes other users of the cache wait.
cr_node *zql_chk_cr_node_exists_with_key(rs_cache_info *cache, udint8 svr, const char *user,
                                         const char *schema, const char *sql, udint4 cr_hash,
                                         zql_cr_match_fn match, void *ctx,
                                         sdint4 *needs_validation) {
  if (needs_validation) *needs_validation = 0;
  if (cache == nullptr || !cache->inited || user == nullptr || schema == nullptr || sql == nullptr)
    return nullptr;
  udint4 place = value_place(text_place(svr, user, schema, sql), cr_hash);
  os_mutex2_enter(&cache->mutex);
  cr_node *n;
  HASH_SEARCH(next, cache->cr_hash, place, cr_node, n,
              n->place == place && n->hash == cr_hash && !n->invalid &&
                  same_texts(n->key, svr, user, schema, sql) &&
                  (match == nullptr || match(n->key, ctx)));
  if (n != nullptr) {
    n->ref++;
    touch(cache, n);
    // With a refresh of 30 and a validation at second 100, a use at 129 needs no check and one at
    // 130 does. A moved change count demands it earlier.
    if (needs_validation)
      *needs_validation = cache->refresh == 0 || now_sec(cache) - n->valid_time >= cache->refresh ||
                          n->change_seq != change_seq(cache, svr);
  }
  os_mutex2_exit(&cache->mutex);
  return n;
}

// Ownership passes in either case. Even after a 1 the caller holds no reference, so another
// thread's add may evict the entry; use it again only through a lookup.
sdint4 zql_add_cr_node(rs_cache_info *cache, cr_node *node) {
  if (node == nullptr) return 0;
  if (cache == nullptr || !cache->inited || node->key == nullptr || node->key->sql == nullptr) {
    g_free(node);
    return 0;
  }
  node->bytes = node_bytes(node);
  // Tested before the eviction, so that an entry which can never fit does not empty the cache
  // first.
  if (node->bytes > cache->max_bytes) {
    g_free(node);
    return 0;
  }
  sql_info_node *key = node->key;
  // The text hash chains the statement halves, and lookups there reach the result half through
  // this pointer.
  key->cr = node;
  // Terminates both names before they are hashed. A 50-byte user name is cut to 49 and is then not
  // found under its full form.
  key->user[CR_USER_SIZE - 1] = 0;
  key->schema[CR_SCHEMA_SIZE - 1] = 0;
  node->text_place = text_place(key->svr, key->user, key->schema, key->sql);
  node->place = value_place(node->text_place, node->hash);
  os_mutex2_enter(&cache->mutex);
  // an older entry of the same texts and values gives way
  cr_node *old;
  HASH_SEARCH(next, cache->cr_hash, node->place, cr_node, old,
              old->place == node->place && old->hash == node->hash &&
                  same_texts(old->key, key->svr, key->user, key->schema, key->sql) &&
                  g_same(old->key, key));
  if (old != nullptr) {
    // Going first, the old entry gives its bytes back before the eviction counts them. If held, it
    // lives on outside the cache until released.
    detach(cache, old);
    if (old->ref == 0) g_free(old);
  }
  // least recently used first; entries in use stay
  cr_node *v = cache->lru_tail;
  // With a budget of 100, 90 used and 30 to add, freeing a tail entry of 15 leaves 105, so the
  // walk goes on; freeing another of 10 gives 95 and stops it.
  while (v != nullptr && cache->used_bytes + node->bytes > cache->max_bytes) {
    cr_node *prev = v->lru_prev;
    if (v->ref == 0) {
      detach(cache, v);
      g_free(v);
    }
    v = prev;
  }
  // Reached when held entries fill the budget; what was evicted on the way stays gone.
  if (cache->used_bytes + node->bytes > cache->max_bytes) {
    os_mutex2_exit(&cache->mutex);
    g_free(node);
    return 0;
  }
  node->ref = 0;
  node->invalid = 0;
  // A new entry counts as just validated, with the server's present change count.
  node->valid_time = now_sec(cache);
  node->change_seq = change_seq(cache, key->svr);
  HASH_INSERT(cr_node, next, cache->cr_hash, node->place, node);
  HASH_INSERT(sql_info_node, next, cache->sql_hash, node->text_place, key);
  lru_push_front(cache, node);
  node->linked = 1;
  cache->used_bytes += node->bytes;
  cache->n_nodes++;
  os_mutex2_exit(&cache->mutex);
  return 1;
}

void zql_dec_cr_ref(rs_cache_info *cache, cr_node *node, sdint4 invalidate) {
  if (cache == nullptr || node == nullptr || !cache->inited) return;
  bool free_it = false;
  os_mutex2_enter(&cache->mutex);
  if (node->ref > 0) node->ref--;
  // Works while others still hold the entry: lookups stop finding it now, and the memory waits for
  // the last reference.
  if (invalidate) detach(cache, node);
  if (node->invalid && node->ref == 0) {
    detach(cache, node);
    free_it = true;
  }
  os_mutex2_exit(&cache->mutex);
  // Can run outside the mutex, since the entry is in no hash and has no holder left.
  if (free_it) g_free(node);
}

// Renews both the time and the change count; with the time alone, one noted change would force a
// check at every later use. The caller must still hold its reference.
void zql_cr_mark_validated(rs_cache_info *cache, cr_node *node) {
  if (cache == nullptr || node == nullptr || !cache->inited) return;
  os_mutex2_enter(&cache->mutex);
  node->valid_time = now_sec(cache);
  if (node->key != nullptr) node->change_seq = change_seq(cache, node->key->svr);
  os_mutex2_exit(&cache->mutex);
}

// Costs the same however many entries exist: none is visited, and each notices the different count
// at its next lookup.
void zql_cr_note_change(rs_cache_info *cache, udint8 svr) {
  if (cache == nullptr || !cache->inited) return;
  os_mutex2_enter(&cache->mutex);
  change_seq(cache, svr)++;
  os_mutex2_exit(&cache->mutex);
}

void zql_cr_drop_tagged(rs_cache_info *cache, udint8 trx_tag) {
  // Tag 0 marks entries built outside a transaction, so it must not be taken as a match.
  if (cache == nullptr || !cache->inited || trx_tag == 0) return;
  os_mutex2_enter(&cache->mutex);
  for (cr_node *n = cache->lru_head; n != nullptr;) {
    // Read first, because detaching clears the link and the entry may be freed.
    cr_node *next = n->lru_next;
    if (n->trx_tag == trx_tag) {
      detach(cache, n);
      if (n->ref == 0) g_free(n);
    }
    n = next;
  }
  os_mutex2_exit(&cache->mutex);
}
