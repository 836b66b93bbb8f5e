// Column encryption: the two key caches, the command-80 exchange, the
// private-key files and the symmetric step. See zql_fenc.h.
#include "zql/src/fenc/zql_fenc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "base/kx_le.h"
#include "crypto/cyt.h"
#include "knl/di_mem.h"
#include "os/os_interlock.h"
#include "os/os_mem.h"
#include "os/os_sync.h"
#include "pub/hash_table.h"
#include "pub/utl_hash.h"
#include "pub/utl_path.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_msgrd.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/net/zql_validate.h"
#include "zql/src/stmt/zql_req.h"
#include "zql/src/stmt/zql_stmt.h"

namespace {

// Encrypts and decrypts column values with keys that the server sends encrypted and a local
// private key opens. A value goes through run, which asks get_col_key for its key; a miss there
// sends command 80, and zql_decrypt_feck opens the reply with a private key taken from a second
// cache or from a PEM file. Both caches work alike: look up under the lock, do the slow work
// outside it, then let adopt settle a race. An entry handed out carries a raised in-use counter,
// which its user must lower. zql_fenc_init has to run before a value can be handled.
constexpr udint4 kSalt = 0x62946a4fu;
constexpr int kPadOaep = 4;
constexpr int kNidSm2 = 1172;
constexpr size_t kPathMax = 256;

// One decrypted column key. The entry sits in two structures at once: a hash cell's chain, used to
// find it, and the recency list, used to choose what to evict. Both must be updated together under
// the cache's lock.
struct fenc_col_key {
  udint4 key_id;
  udbyte key[ZQL_FENC_KEY_MAX];
  udint4 key_len;  // the decrypted length: a key may hold zero bytes
  udint4 cipher_id;
  // Raised under the cache's lock, lowered without it once the key has been used. Eviction passes
  // over an entry while this is above zero, which is what keeps key valid for a thread working
  // outside the lock.
  volatile sdint4 in_use;
  // Part of the entry's identity: the same key id fetched for two login users gives two entries.
  char user[ZQL_NAME_MAX + 1];
  fenc_col_key *chain;
  fenc_col_key *next;  // toward the least recent
  fenc_col_key *prev;  // toward the most recent
};

// One loaded private key, linked into its cache in the same way as a column key. The entry owns
// pkey, so whoever removes the entry must also release pkey through pkey_free.
struct fenc_priv_key {
  char name[ZQL_FENC_NAME_MAX + 1];
  void *pkey;   // EVP_PKEY
  udbyte kind;  // 0 RSA, 1 SM2
  volatile sdint4 in_use;
  fenc_priv_key *chain;
  fenc_priv_key *next;
  fenc_priv_key *prev;
};

// A bounded hash table with a recency list through the same entries. E must provide chain, next,
// prev and in_use. The methods take no lock themselves: the caller holds lock around each lookup
// and change, and frees entries after releasing it.
template <typename E>
struct cache {
  hash_table *hash = nullptr;
  udint4 count = 0;
  E *first = nullptr;
  E *last = nullptr;
  os_mutex2 lock;
  // Set last in make and cleared last in drop_all. While it is false, hash is null and lock does
  // not exist, so callers test it before entering the lock.
  bool ready = false;
  udint4 limit = 0;

  void link_front(E *e) {
    e->prev = nullptr;
    e->next = first;
    if (first) first->prev = e;
    first = e;
    if (last == nullptr) last = e;
  }
  // A missing neighbour means e is at that end of the list, so first or last moves instead. The
  // links are cleared afterwards so that link_front can take the entry again.
  void unlink(E *e) {
    if (e->prev)
      e->prev->next = e->next;
    else
      first = e->next;
    if (e->next)
      e->next->prev = e->prev;
    else
      last = e->prev;
    e->next = e->prev = nullptr;
  }
  void touch(E *e) {
    if (first == e) return;
    unlink(e);
    link_front(e);
  }
  // Folds that differ by a multiple of n_cells share a cell, so a finder has to compare the full
  // identity of each entry on the chain.
  hash_cell *cell(udint4 fold) { return hash_get_nth_cell(hash, fold % hash->n_cells); }
  void chain_in(E *e, udint4 fold) {
    hash_cell *c = cell(fold);
    e->chain = static_cast<E *>(c->node);
    c->node = e;
  }
  // The fold must be the one chain_in was given, or the wrong cell is searched and the entry stays
  // reachable. Both folds in use are computed from fields that do not change once the entry is
  // cached.
  void chain_out(E *e, udint4 fold) {
    hash_cell *c = cell(fold);
    // Walks the addresses of the links, not the entries, so removing the head of the cell and
    // removing an entry further down are the same assignment.
    E **pp = reinterpret_cast<E **>(&c->node);
    while (*pp && *pp != e) pp = &(*pp)->chain;
    if (*pp) *pp = e->chain;
    e->chain = nullptr;
  }
  // Under the lock: e, when found, to the front with its in-use counter
  // raised.
  E *hold(E *e) {
    // Finding and raising the counter happen in one locked section; with a gap between them
    // another thread could evict and free the entry.
    if (e) {
      touch(e);
      os_interlock_inc(&e->in_use);
    }
    return e;
  }
  // Under the lock, n made outside it: found (an entry another thread put
  // in meanwhile) wins, else n goes in (n then null) and, over the limit,
  // the least recent entry not in use comes out into *evict. The entry
  // held.
  template <class Fold>
  E *adopt(E *found, E *&n, Fold fold, E **evict) {
    if (found) return hold(found);
    E *e = n;
    n = nullptr;
    link_front(e);
    chain_in(e, fold(e));
    count++;
    // With a limit of 100, the 101st entry brings count to 101 and the tail comes out, leaving
    // 100. Just the tail is examined: if it is in use nothing is removed and count stays at 101.
    // The test against e keeps a lone new entry, whose counter is still zero here, from evicting
    // itself.
    if (count > limit && last && last != e && os_interlock_read(&last->in_use) <= 0) {
      *evict = last;
      unlink(*evict);
      chain_out(*evict, fold(*evict));
      count--;
    }
    // One count for the caller, matching what hold gives on a hit, so the caller lowers it once on
    // either path.
    os_interlock_inc(&e->in_use);
    return e;
  }
};

struct fenc_client_meta {
  cache<fenc_col_key> col;
  cache<fenc_priv_key> priv;
};
fenc_client_meta g_meta;

// Guards g_key_dir alone; the cache locks are separate and are not needed to change the directory.
std::mutex g_dir_mu;
std::string g_key_dir;  // empty: KX_HOME's femks

// Uses the key id alone, so entries of different users for one key share a cell and col_find tells
// them apart by user.
udint4 col_fold(udint4 key_id) { return key_id ^ kSalt; }
// Must agree with the comparison in priv_find: "KeyA" and "keya" are equal there, so they have to
// reach the same cell or the second spelling would miss.
udint4 priv_fold(const char *name) {
  // Names compare ignoring case: fold the lower-case form.
  char low[ZQL_FENC_NAME_MAX + 1];
  size_t i = 0;
  for (; name[i] && i < ZQL_FENC_NAME_MAX; i++)
    low[i] = static_cast<char>(tolower(static_cast<unsigned char>(name[i])));
  low[i] = '\0';
  return kx_hash_get_fold(low) ^ kSalt;
}

// The caller holds the column cache's lock; the pointer may be kept past it only after hold or
// adopt has raised the counter.
fenc_col_key *col_find(udint4 key_id, const char *user) {
  for (auto *e = static_cast<fenc_col_key *>(g_meta.col.cell(col_fold(key_id))->node); e;
       e = e->chain)
    if (e->key_id == key_id && strcasecmp(e->user, user) == 0) return e;
  return nullptr;
}

fenc_priv_key *priv_find(const char *name) {
  for (auto *e = static_cast<fenc_priv_key *>(g_meta.priv.cell(priv_fold(name))->node); e;
       e = e->chain)
    if (strcasecmp(e->name, name) == 0) return e;
  return nullptr;
}

// explicit_bzero is used because a plain memset just before a free may be optimised away, leaving
// the key in released memory.
void wipe_free(fenc_col_key *e) {
  explicit_bzero(e->key, sizeof e->key);
  di_free(nullptr, e);
}

void pkey_free(void *pkey) {
  cyt_lib_t *lib = cyt_get_ssl_lib();
  // The crypto library's functions are reached through a table of pointers that can be null, so
  // each is tested before it is cast to its real signature and called.
  if (pkey && lib->EVP_PKEY_free) reinterpret_cast<void (*)(void *)>(lib->EVP_PKEY_free)(pkey);
}

// ---- key files --------------------------------------------------------------------

// [A-Za-z0-9_-], 1 to 128 characters: a name that can only name a file
// inside the key directory.
bool safe_key_name(const char *n) {
  size_t len = 0;
  for (; n[len]; len++) {
    const unsigned char ch = static_cast<unsigned char>(n[len]);
    if (!isalnum(ch) && ch != '_' && ch != '-') return false;
    // Reached with a character at index len, so a name of exactly ZQL_NAME_MAX characters passes
    // and one more is refused. This also bounds the scan of an overlong name.
    if (len >= ZQL_NAME_MAX) return false;
  }
  return len > 0;
}

// The key directory when it is usable: absolute, a directory owned by this
// user or root, with no access for group and others.
bool key_dir(std::string *out) {
  std::string dir;
  {
    // Copies the setting and lets go of the mutex, so the file system calls below do not hold up
    // zql_fenc_set_key_dir.
    std::lock_guard<std::mutex> g(g_dir_mu);
    dir = g_key_dir;
  }
  if (dir.empty()) {
    char home[KX_PATH_SIZE];
    if (!get_env_kxhome(home)) return false;
    dir = home;
    if (dir.back() != '/') dir += '/';
    dir += "femks";
  }
  if (dir[0] != '/') return false;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != geteuid() && st.st_uid != 0) return false;
  // Any permission bit for group or others disqualifies the directory: 0700 gives 0 and passes,
  // 0750 gives 050 and fails.
  if (st.st_mode & 077) return false;
  *out = dir;
  return true;
}

bool is_file(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Loads the private key of a name: 70000 with *pkey and *kind, or -70108.
sdint4 load_key_file(const char *name, void **pkey, udbyte *kind) {
  cyt_lib_t *lib = cyt_get_ssl_lib();
  if (lib->handle == nullptr || lib->BIO_new_file == nullptr ||
      lib->PEM_read_bio_PrivateKey == nullptr || lib->BIO_free == nullptr)
    return EC_ZQL_GET_FEMK_FAILED;
  std::string dir;
  if (!safe_key_name(name) || !key_dir(&dir)) return EC_ZQL_GET_FEMK_FAILED;
  const std::string rsa = dir + "/" + name + "_rsa_private.pem";
  const std::string sm2 = dir + "/" + name + "_sm2_private.pem";
  if (rsa.size() > kPathMax || sm2.size() > kPathMax) return EC_ZQL_GET_FEMK_FAILED;
  const bool has_rsa = is_file(rsa), has_sm2 = is_file(sm2);
  // Exactly one of the two files must exist. Equal flags mean either that there is no key or that
  // both kinds are present, and then nothing says which one applies.
  if (has_rsa == has_sm2) return EC_ZQL_GET_FEMK_FAILED;
  const std::string &path = has_rsa ? rsa : sm2;
  void *bio =
      reinterpret_cast<void *(*)(const char *, const char *)>(lib->BIO_new_file)(path.c_str(), "r");
  if (bio == nullptr) return EC_ZQL_GET_FEMK_FAILED;
  void *k = reinterpret_cast<void *(*)(void *, void **, void *, void *)>(
      lib->PEM_read_bio_PrivateKey)(bio, nullptr, nullptr, nullptr);
  // Freed before k is tested, so a file that does not parse does not leak the BIO.
  reinterpret_cast<int (*)(void *)>(lib->BIO_free)(bio);
  if (k == nullptr) return EC_ZQL_GET_FEMK_FAILED;
  *pkey = k;
  *kind = has_rsa ? 0 : 1;
  return EC_ZQL_SUCCESS;
}

// RSA-OAEP into a buffer of the modulus size; the plaintext must fit the
// key area.
sdint4 rsa_decrypt(void *pkey, const udbyte *in, udint4 len, udbyte *out, udint4 *out_len) {
  cyt_lib_t *lib = cyt_get_ssl_lib();
  if (!lib->EVP_PKEY_get1_RSA || !lib->RSA_private_decrypt || !lib->RSA_free ||
      !lib->RSA_get0_key || !lib->BN_num_bits)
    return EC_ZQL_GET_FECK_FAILED;
  // The get1 call returns a counted reference, so RSA_free at the end drops this reference and
  // leaves the cached key intact. The modulus from RSA_get0_key is borrowed and is not freed.
  void *rsa = reinterpret_cast<void *(*)(void *)>(lib->EVP_PKEY_get1_RSA)(pkey);
  if (rsa == nullptr) return EC_ZQL_GET_FECK_FAILED;
  const void *n = nullptr;
  reinterpret_cast<void (*)(const void *, const void **, const void **, const void **)>(
      lib->RSA_get0_key)(rsa, &n, nullptr, nullptr);
  const int bits = n ? reinterpret_cast<int (*)(const void *)>(lib->BN_num_bits)(n) : 0;
  sdint4 rc = EC_ZQL_GET_FECK_FAILED;
  // Rounds bits up to whole bytes: 2048 bits give (2048 + 7) / 8 = 256. A missing modulus gives 0
  // bits and size 0, which the next test refuses.
  const size_t size = static_cast<size_t>(bits + 7) / 8;
  if (size > 0 && len <= size) {
    auto *tmp = static_cast<udbyte *>(os_malloc(size));
    if (tmp) {
      const int got = reinterpret_cast<int (*)(int, const udbyte *, udbyte *, void *, int)>(
          lib->RSA_private_decrypt)(static_cast<int>(len), in, tmp, rsa, kPadOaep);
      // A negative result is a failed decryption. Zero is accepted, so an empty plaintext counts
      // as success with length 0.
      if (got >= 0 && static_cast<udint4>(got) <= ZQL_FENC_KEY_MAX) {
        memcpy(out, tmp, static_cast<size_t>(got));
        *out_len = static_cast<udint4>(got);
        rc = EC_ZQL_SUCCESS;
      }
      // The buffer is wiped whether or not the decryption succeeded, since it may hold key bytes.
      explicit_bzero(tmp, size);
      os_free(tmp);
    }
  }
  reinterpret_cast<void (*)(void *)>(lib->RSA_free)(rsa);
  return rc;
}

// SM2 needs the alias route, which OpenSSL 3 no longer has.
sdint4 sm2_decrypt(void *pkey, const udbyte *in, udint4 len, udbyte *out, udint4 *out_len) {
  cyt_lib_t *lib = cyt_get_ssl_lib();
  if (!lib->EVP_PKEY_set_alias_type || !lib->EVP_PKEY_CTX_new || !lib->EVP_PKEY_decrypt_init ||
      !lib->EVP_PKEY_decrypt || !lib->EVP_PKEY_CTX_free)
    return EC_ZQL_GET_FECK_FAILED;
  if (reinterpret_cast<int (*)(void *, int)>(lib->EVP_PKEY_set_alias_type)(pkey, kNidSm2) != 1)
    return EC_ZQL_GET_FECK_FAILED;
  void *ctx = reinterpret_cast<void *(*)(void *, void *)>(lib->EVP_PKEY_CTX_new)(pkey, nullptr);
  if (ctx == nullptr) return EC_ZQL_GET_FECK_FAILED;
  using dec_fn = int (*)(void *, udbyte *, size_t *, const udbyte *, size_t);
  auto dec = reinterpret_cast<dec_fn>(lib->EVP_PKEY_decrypt);
  sdint4 rc = EC_ZQL_GET_FECK_FAILED;
  size_t n = 0;
  // The first dec call has a null output and only asks for the size; the plaintext is written by
  // the second, after that size is known to fit the key area. n then holds the actual length,
  // which is why *out_len is taken after both calls.
  if (reinterpret_cast<int (*)(void *)>(lib->EVP_PKEY_decrypt_init)(ctx) > 0 &&
      dec(ctx, nullptr, &n, in, len) > 0 && n <= ZQL_FENC_KEY_MAX &&
      dec(ctx, out, &n, in, len) > 0) {
    *out_len = static_cast<udint4>(n);
    rc = EC_ZQL_SUCCESS;
  }
  reinterpret_cast<void (*)(void *)>(lib->EVP_PKEY_CTX_free)(ctx);
  return rc;
}

// ---- the column key ---------------------------------------------------------------

// The entry of (key id, user) with its in-use counter raised, or a code.
sdint4 get_col_key(dhstmt *stmt, const col_fenc_info *info, fenc_col_key **out) {
  const char *user = stmt->con->attr.login_user;
  cache<fenc_col_key> &c = g_meta.col;
  if (!c.ready) return EC_ZQL_GET_FECK_FAILED;
  os_mutex2_enter(&c.lock);
  fenc_col_key *e = c.hold(col_find(info->key_id, user));
  os_mutex2_exit(&c.lock);
  if (e) {
    *out = e;
    return EC_ZQL_SUCCESS;
  }

  auto *n = static_cast<fenc_col_key *>(di_malloc(nullptr, sizeof(fenc_col_key), KX_FLINE));
  if (n == nullptr) return EC_ZQL_GET_FECK_FAILED;
  // Zeroing also makes the failure path simple: wipe_free can take the entry at any point after
  // this.
  memset(n, 0, sizeof *n);
  n->key_id = info->key_id;
  snprintf(n->user, sizeof n->user, "%s", user);
  udbyte feck[ZQL_FENC_FECK_MAX];
  udint4 feck_len = 0;
  // Both steps end in the same code here, so a missing private key also reaches the caller as
  // EC_ZQL_GET_FECK_FAILED. The exchange records its own failure on the statement.
  if (zql_fe_get_feck(stmt, info->key_id, feck, &feck_len, &n->cipher_id) < 0 ||
      zql_decrypt_feck(info->key_name, feck, feck_len, n->key, &n->key_len) != EC_ZQL_SUCCESS) {
    wipe_free(n);
    return EC_ZQL_GET_FECK_FAILED;
  }

  fenc_col_key *evict = nullptr;
  os_mutex2_enter(&c.lock);
  e = c.adopt(
      col_find(info->key_id, user), n, [](const fenc_col_key *k) { return col_fold(k->key_id); },
      &evict);
  os_mutex2_exit(&c.lock);
  // Still set only when another thread stored the key first; this copy was never reachable from
  // the cache.
  if (n) wipe_free(n);
  // Freeing outside the lock is possible because the entry has left both the list and the chain
  // with its counter at zero, and a counter is raised only on entries found under the lock.
  if (evict) wipe_free(evict);
  *out = e;
  return EC_ZQL_SUCCESS;
}

using crypt_fn = sdint4 (*)(void *, udint4, const udbyte *, udint4, const udbyte *, udint4,
                            udbyte *, udint4);

// Common path of both directions: fn is the cipher call and fail the code for bad arguments or a
// failed cipher. Key errors from get_col_key pass through unchanged. Null data is accepted when
// len is 0.
sdint4 run(dhstmt *stmt, const udbyte *data, udint4 len, const col_fenc_info *info, udbyte *out,
           udint4 cap, udint4 *out_len, crypt_fn fn, sdint4 fail) {
  if (stmt == nullptr || info == nullptr || (data == nullptr && len) || out == nullptr) return fail;
  fenc_col_key *e = nullptr;
  sdint4 rc = get_col_key(stmt, info, &e);
  if (rc != EC_ZQL_SUCCESS) return rc;
  const sdint4 n = fn(nullptr, e->cipher_id, e->key, e->key_len, data, len, out, cap);
  // Lowered before n is examined, so a failed cipher call releases the entry too. The key must not
  // be touched after this line.
  os_interlock_dec(&e->in_use);
  if (n < 0) return fail;
  if (out_len) *out_len = static_cast<udint4>(n);
  return EC_ZQL_SUCCESS;
}

template <typename E, typename F>
void drop_all(cache<E> &c, F free_one) {
  if (!c.ready) return;
  for (E *e = c.first; e;) {
    // Read before free_one releases the entry that holds the link.
    E *nx = e->next;
    free_one(e);
    e = nx;
  }
  c.first = c.last = nullptr;
  c.count = 0;
  hash_table_free_from_os(c.hash);
  c.hash = nullptr;
  os_mutex2_free(&c.lock);
  c.ready = false;
}

template <typename E>
bool make(cache<E> &c, udint4 cells, udint4 limit) {
  // A repeated initialisation keeps the existing entries and does not create the lock a second
  // time.
  if (c.ready) return true;
  c.hash = hash_create_from_os(cells);
  if (c.hash == nullptr) return false;
  os_mutex2_create(&c.lock);
  c.first = c.last = nullptr;
  c.count = 0;
  c.limit = limit;
  c.ready = true;
  return true;
}

// The reply validation below checks column-key replies with ours.
const struct col_key_check_installer {
  // Runs when the library's static objects are constructed, so the check is registered before and
  // independently of zql_fenc_init.
  col_key_check_installer() { zql_validate_install_col_key_check(zql_validate_fe_get_feck); }
} g_col_key_check_installer;

// The library's load stores them.
const struct init_installer {
  init_installer() { zql_fenc_install(); }
} g_init_installer;

}  // namespace

extern "C" {

sdint4 zql_fenc_init(void) {
  if (!make(g_meta.col, ZQL_FENC_COL_KEYS, ZQL_FENC_COL_KEYS) ||
      !make(g_meta.priv, ZQL_FENC_PRIV_KEYS, ZQL_FENC_PRIV_KEYS)) {
    // Undoes a half-finished start: if the second cache fails, the first is dropped, and the one
    // that is not ready is skipped.
    zql_fenc_deinit();
    return EC_ZQL_OUT_OF_MEMORY;
  }
  return EC_ZQL_SUCCESS;
}

void zql_fenc_deinit(void) {
  drop_all(g_meta.col, wipe_free);
  drop_all(g_meta.priv, [](fenc_priv_key *e) {
    pkey_free(e->pkey);
    di_free(nullptr, e);
  });
}

void zql_fenc_install(void) {
  zql_init_upper *u = zql_init_upper_table();
  u->fenc_init = zql_fenc_init;
  u->fenc_deinit = zql_fenc_deinit;
  zql_stmt_upper_table()->fe_encrypt = zql_fenc_param_encrypt;
}

// Stores the path without checking it; key_dir checks it at each file load. Private keys already
// cached stay in use, since the cache is asked before the directory.
void zql_fenc_set_key_dir(const char *dir) {
  std::lock_guard<std::mutex> g(g_dir_mu);
  // Trailing slashes are then removed, so "/k/pem//" becomes "/k/pem"; the size test keeps a bare
  // "/" from becoming empty, which would mean the default directory.
  g_key_dir = dir ? dir : "";
  while (g_key_dir.size() > 1 && g_key_dir.back() == '/') g_key_dir.pop_back();
}

// Read without the cache's lock, so the number is exact only while no other thread adds or removes
// entries.
udint4 zql_fenc_col_key_count(void) { return g_meta.col.count; }
udint4 zql_fenc_priv_key_count(void) { return g_meta.priv.count; }

// Uses col_find without hold, so the entry keeps its place in the recency order and a test can pin
// the tail without moving it to the front.
sdint4 zql_fenc_test_hold_col_key(udint4 key_id, const char *user, sdint4 delta) {
  cache<fenc_col_key> &c = g_meta.col;
  if (!c.ready) return 0;
  os_mutex2_enter(&c.lock);
  fenc_col_key *e = col_find(key_id, user);
  if (e) delta > 0 ? (void)os_interlock_inc(&e->in_use) : (void)os_interlock_dec(&e->in_use);
  os_mutex2_exit(&c.lock);
  return e ? 1 : 0;
}

// Like its column-key counterpart, it leaves the recency order alone; the name matches regardless
// of case.
sdint4 zql_fenc_test_hold_priv_key(const char *name, sdint4 delta) {
  cache<fenc_priv_key> &c = g_meta.priv;
  if (!c.ready) return 0;
  os_mutex2_enter(&c.lock);
  fenc_priv_key *e = priv_find(name);
  if (e) delta > 0 ? (void)os_interlock_inc(&e->in_use) : (void)os_interlock_dec(&e->in_use);
  os_mutex2_exit(&c.lock);
  return e ? 1 : 0;
}

// The body is the four-byte key id alone. The length is set last, once everything has been
// written.
sdint4 zql_req_fe_get_feck(msgbuf *buf, udint4 key_id) {
  zql_req_begin(buf, nullptr, CMD_COL_KEY);
  msgbuf_write_4bytes(buf, key_id);
  msgbuf_set_nlen(buf);
  return EC_ZQL_SUCCESS;
}

sdint4 zql_validate_fe_get_feck(msgbuf *buf) {
  zql::msg_reader r = zql::msg_reader::of_reply(buf);
  const udint8 n = r.size();
  if (!r.has(MSG_HEAD_SIZE)) return EC_ZQL_INVALID_COMM_MSG;
  // An error reply has a different layout, so it must be recognised before the column-key fields
  // are looked at.
  if (r.i32_at(MSG_HEAD_OFF_RET) < 0) {
    // The error block: four length-prefixed parts inside the reply.
    r.seek(RPL_BODY);
    // Each part is a four-byte length followed by that many bytes. The reader is asked once after
    // the loop whether all of them lay inside the reply.
    for (int i = 0; i < 4; i++) r.bytes(r.u32());
    return r.ok() ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG;
  }
  // The cipher id takes 4 bytes at 64 and the length 2 bytes at 68, so the data starts at 70. The
  // length may be read only when at least 70 bytes are there.
  if (n < RPL_FECK_DATA) return EC_ZQL_INVALID_COMM_MSG;
  const udint4 len = r.u16_at(RPL_FECK_LEN);
  // A length of 256 needs a reply of at least 70 + 256 = 326 bytes. The upper limit is what lets
  // callers use a fixed buffer of ZQL_FENC_FECK_MAX bytes.
  if (len > ZQL_FENC_FECK_MAX || n < RPL_FECK_DATA + static_cast<udint8>(len))
    return EC_ZQL_INVALID_COMM_MSG;
  return EC_ZQL_SUCCESS;
}

sdint4 zql_resp_fe_get_feck(msgbuf *buf, const con_cnvt_info *cnvt, char *err, udint4 *cipher_out,
                            udint4 *len_out, udbyte *feck_out) {
  // Emptied first, so the caller can test err[0] after any failure, including one that carries no
  // server text.
  if (err) err[0] = '\0';
  const zql::msg_reader head = zql::msg_reader::of_reply(buf);
  if (!head.has(MSG_HEAD_SIZE)) return EC_ZQL_INVALID_COMM_MSG;
  const sdint4 rc = head.i32_at(MSG_HEAD_OFF_RET);
  // On a server error the code is returned as it came, and the cipher, length and key outputs stay
  // unwritten.
  if (rc < 0) {
    if (err) zql_resp_get_err_msg(buf->reply, buf->reply_len, cnvt, err, RESP_ERR_BUF_SIZE);
    return rc;
  }
  // The parser keeps its own bounds, validation or not.
  if (zql_validate_fe_get_feck(buf) != EC_ZQL_SUCCESS) return EC_ZQL_INVALID_COMM_MSG;
  const udint4 len = head.u16_at(RPL_FECK_LEN);
  *cipher_out = head.u32_at(RPL_FECK_CIPHER);
  *len_out = len;
  // Both ends are bounded by the validation just above: len lies within the reply and does not
  // exceed the room the caller must provide.
  memcpy(feck_out, buf->reply + RPL_FECK_DATA, len);
  return EC_ZQL_SUCCESS;
}

sdint4 zql_fe_get_feck(dhstmt *stmt, udint4 key_id, udbyte *feck_out, udint4 *len_out,
                       udint4 *cipher_out) {
  dhcon *con = stmt->con;
  msgbuf *b = zql_alloc_con_msgbuf(con);
  if (b == nullptr) {
    zql_diag(stmt, EC_ZQL_OUT_OF_MEMORY);
    return EC_ZQL_OUT_OF_MEMORY;
  }
  zql_req_fe_get_feck(b, key_id);
  sdint4 r = zql_msg(con, b);
  if (r < 0) {
    zql_diag(stmt, r);
  } else {
    char err[RESP_ERR_BUF_SIZE];
    r = zql_resp_fe_get_feck(b, &con->cnvt_info, err, cipher_out, len_out, feck_out);
    // Without server text a null is passed in place of the empty string, leaving the code alone to
    // describe the failure.
    if (r < 0) zql_diag(stmt, r, err[0] ? err : nullptr);
  }
  // Comes after the parsing because the reply is read from this buffer; both outcomes of the
  // exchange reach it.
  zql_release_con_msgbuf(con, b);
  return r;
}

sdint4 zql_decrypt_feck(const char *key_name, const udbyte *feck, udint4 feck_len, udbyte *key_out,
                        udint4 *key_len_out) {
  if (cyt_get_ssl_lib()->handle == nullptr) return EC_ZQL_GET_FECK_FAILED;
  // Checked before the cache is searched, so a refused name touches neither the cache nor the file
  // system, and an accepted one fits the entry's name field uncut.
  if (key_name == nullptr || !safe_key_name(key_name)) return EC_ZQL_GET_FEMK_FAILED;
  cache<fenc_priv_key> &c = g_meta.priv;
  if (!c.ready) return EC_ZQL_GET_FECK_FAILED;
  os_mutex2_enter(&c.lock);
  fenc_priv_key *e = c.hold(priv_find(key_name));
  os_mutex2_exit(&c.lock);
  if (e == nullptr) {
    void *pkey = nullptr;
    udbyte kind = 0;
    // Read outside the lock so that a slow disk does not block threads whose keys are cached. Two
    // threads may load the same file; the one that loses in adopt frees its copy below.
    sdint4 rc = load_key_file(key_name, &pkey, &kind);
    if (rc != EC_ZQL_SUCCESS) return rc;
    auto *n = static_cast<fenc_priv_key *>(di_malloc(nullptr, sizeof(fenc_priv_key), KX_FLINE));
    if (n == nullptr) {
      pkey_free(pkey);
      return EC_ZQL_GET_FECK_FAILED;
    }
    memset(n, 0, sizeof *n);
    snprintf(n->name, sizeof n->name, "%s", key_name);
    n->pkey = pkey;
    n->kind = kind;
    fenc_priv_key *evict = nullptr;
    os_mutex2_enter(&c.lock);
    e = c.adopt(
        priv_find(key_name), n, [](const fenc_priv_key *k) { return priv_fold(k->name); }, &evict);
    os_mutex2_exit(&c.lock);
    // This thread lost the race, so the key it loaded has to be released along with the entry; e
    // is the other thread's entry.
    if (n) {
      pkey_free(n->pkey);
      di_free(nullptr, n);
    }
    if (evict) {
      pkey_free(evict->pkey);
      di_free(nullptr, evict);
    }
  }
  udint4 got = 0;
  // The decryption runs outside the lock; the raised counter keeps e and its pkey from being
  // evicted meanwhile.
  const sdint4 rc = e->kind == 0 ? rsa_decrypt(e->pkey, feck, feck_len, key_out, &got)
                                 : sm2_decrypt(e->pkey, feck, feck_len, key_out, &got);
  os_interlock_dec(&e->in_use);
  if (rc == EC_ZQL_SUCCESS && key_len_out) *key_len_out = got;
  return rc;
}

sdint4 zql_fenc_encrypt(dhstmt *stmt, const udbyte *data, udint4 len, const col_fenc_info *info,
                        udbyte *out, udint4 cap, udint4 *out_len) {
  return run(stmt, data, len, info, out, cap, out_len, cyt_do_encrypt, EC_ZQL_FE_ENCRYPT_FAILED);
}

sdint4 zql_fenc_decrypt(dhstmt *stmt, const udbyte *data, udint4 len, const col_fenc_info *info,
                        udbyte *out, udint4 cap, udint4 *out_len) {
  return run(stmt, data, len, info, out, cap, out_len, cyt_do_decrypt, EC_ZQL_FE_DECRYPT_FAILED);
}

// Adapts the call to a slot whose single result is the length or a negative code, so success is
// reported as the length and not as EC_ZQL_SUCCESS.
sdint4 zql_fenc_param_encrypt(dhstmt *stmt, const ipd_rec *ipd, const udbyte *in, slength in_len,
                              udbyte *out, slength cap) {
  const auto *info = ipd ? static_cast<const col_fenc_info *>(ipd->col.fenc_info) : nullptr;
  if (info == nullptr || in_len < 0 || cap < 0) return EC_ZQL_FE_ENCRYPT_FAILED;
  udint4 n = 0;
  const sdint4 rc = zql_fenc_encrypt(stmt, in, static_cast<udint4>(in_len), info, out,
                                     cap > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<udint4>(cap), &n);
  return rc == EC_ZQL_SUCCESS ? static_cast<sdint4>(n) : rc;
}

sdint4 zql_fenc_col_decrypt(dhstmt *stmt, const ird_rec *ird, const udbyte *in, udint4 in_len,
                            udbyte *out) {
  const auto *info = ird ? static_cast<const col_fenc_info *>(ird->col.fenc_info) : nullptr;
  if (info == nullptr) return EC_ZQL_FE_DECRYPT_FAILED;
  udint4 n = 0;
  // The input length doubles as the output capacity, so out must have room for in_len bytes.
  const sdint4 rc = zql_fenc_decrypt(stmt, in, in_len, info, out, in_len, &n);
  return rc == EC_ZQL_SUCCESS ? static_cast<sdint4>(n) : rc;
}

}  // extern "C"
