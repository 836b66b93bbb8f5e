// Key sets, the process-wide key cache and the block modes run on top of
// libcrypto's single-block DES and AES functions.
#include <string.h>

#include "base/kx_base.h"
#include "base/kx_le.h"
#include "crypto/cyt.h"
#include "crypto/cyt_priv.h"
#include "knl/mem_heap.h"
#include "knl/rt_memobj.h"
#include "os/os_mem.h"
#include "os/os_sync.h"
#include "pub/hash_table.h"

using namespace cyt_internal;

namespace {

// Expands keys for DES, triple DES, AES and RC4, remembers the results in a process-wide cache,
// and runs ECB, CBC, CFB and OFB over libcrypto's block functions. gen_key_set asks cache_get
// first, expands the key on a miss and hands the result to cache_insert; the caller then passes
// that key set to a mode function. The cache joins a hash table with a list in order of use, and
// works between cyt_cache_init and cyt_cache_deinit; without it a key is expanded on each request.
// The mode functions keep no state between calls.
constexpr size_t kDesSchedule = 128;  // DES_key_schedule

// Bytes an entry takes from the cache's pool.
constexpr size_t kEntryCost = (sizeof(cyt_cache_entry) + 15) & ~size_t(15);

// An entry sits in two structures at once: the chain of its table cell, for lookup by key, and the
// list from newest to oldest, for eviction. An insert or eviction must update both, and count,
// while holding mutex.
struct cyt_cache {
  hash_table *table;
  sdint4 count;
  cyt_cache_entry *newest;
  cyt_cache_entry *oldest;
  os_mutex2 mutex;
  rt_memobj *memobj;  // over the "CYT_CACHE" pool
};

// The node field of a hash cell serves as the head of a singly linked chain of entries, so an
// empty cell must hold null.
inline cyt_cache_entry **cell_of(cyt_cache *c, udint4 h) {
  return reinterpret_cast<cyt_cache_entry **>(&hash_get_cell_by_fold(c->table, h)->node);
}

// Null until cyt_cache_init succeeds and again after cyt_cache_deinit; meanwhile cache_get reports
// a miss and cache_insert does nothing.
cyt_cache *global_cyt_cache = nullptr;

// Multiplies and xors over the key bytes, wrapping modulo 2^32; a one-byte key of value 1 gives
// 16777619. Length 0 returns before key[0] is read. Different keys may share a hash, so
// entry_matches still compares the bytes.
udint4 key_hash(const udbyte *key, udint4 len) {
  if (len == 0) return 0;
  if (len == 2) return kx_le_get_u16(key);
  udint4 h = key[0] * 16777619u;
  for (udint4 i = 1; i < len; i++) h = (h ^ key[i]) * 16777619u;
  return h;
}

// Bytes beyond CYT_KEY_MAX count neither in the lookup nor in the expansion, so two long keys that
// agree up to there share one entry and one schedule.
inline udint4 clamp_key_len(udint4 len) { return len > CYT_KEY_MAX ? CYT_KEY_MAX : len; }

bool entry_matches(const cyt_cache_entry *e, udint4 id, const udbyte *key, udint4 len,
                   sdint4 encrypt, sdint4 full_key) {
  // The whole cipher id and the direction take part, so one key used both ways or in two modes has
  // separate entries. Lengths must agree too: a short key does not match the same key written out
  // with zeros.
  return e->key_len == len && e->cipher_id == static_cast<sdint4>(id) && e->encrypt == encrypt &&
         e->full_key == full_key && memcmp(e->key, key, len) == 0;
}

// Where a neighbour is missing, e was an end of the list, so newest or oldest moves instead. The
// hash chain is left alone.
void unlink_use(cyt_cache *c, cyt_cache_entry *e) {
  if (e->newer)
    e->newer->older = e->older;
  else
    c->newest = e->older;
  if (e->older)
    e->older->newer = e->newer;
  else
    c->oldest = e->newer;
  e->newer = e->older = nullptr;
}

// Expects an entry that is not in the use list. In an empty list it becomes both newest and
// oldest.
void push_newest(cyt_cache *c, cyt_cache_entry *e) {
  e->newer = nullptr;
  e->older = c->newest;
  if (c->newest) c->newest->newer = e;
  c->newest = e;
  if (!c->oldest) c->oldest = e;
}

// Walks the pointers that lead to entries, not the entries, so the cell head needs no special
// case. e->hash must still be the value the entry was inserted under.
void unlink_chain(cyt_cache *c, cyt_cache_entry *e) {
  cyt_cache_entry **pp = cell_of(c, e->hash);
  while (*pp && *pp != e) pp = &(*pp)->chain;
  if (*pp) *pp = e->chain;
  e->chain = nullptr;
}

// RC4 keyed with the full key and with its first 16 bytes are different
// states, so the cache tells them apart.
sdint4 cache_get(udint4 id, const udbyte *key, udint4 key_len, sdint4 encrypt, sdint4 full_key,
                 udbyte *key_set_out) {
  cyt_cache *c = global_cyt_cache;
  if (!c || !key || !key_set_out) return 0;
  key_len = clamp_key_len(key_len);
  udint4 h = key_hash(key, key_len);
  os_mutex2_enter(&c->mutex);
  for (cyt_cache_entry *e = *cell_of(c, h); e; e = e->chain) {
    if (entry_matches(e, id, key, key_len, encrypt, full_key)) {
      // Copied under the mutex, because cache_insert may reuse this entry for another key once the
      // mutex is released.
      memcpy(key_set_out, e->key_set, CYT_KEY_SET_SIZE);
      // A hit moves the entry to the newest end, which makes oldest the least recently used one.
      unlink_use(c, e);
      push_newest(c, e);
      os_mutex2_exit(&c->mutex);
      return 1;
    }
  }
  os_mutex2_exit(&c->mutex);
  return 0;
}

void cache_insert(void *ctx, udint4 id, const udbyte *key, udint4 key_len, const udbyte *key_set,
                  sdint4 encrypt, sdint4 full_key) {
  cyt_cache *c = global_cyt_cache;
  if (!c || !key || !key_set) return;
  key_len = clamp_key_len(key_len);
  udint4 h = key_hash(key, key_len);
  cyt_cache_entry **cell = cell_of(c, h);
  os_mutex2_enter(&c->mutex);
  // Another thread may have inserted the same key between the caller's miss and this point; a
  // second copy would only take space.
  for (cyt_cache_entry *e = *cell; e; e = e->chain) {
    if (entry_matches(e, id, key, key_len, encrypt, full_key)) {
      os_mutex2_exit(&c->mutex);
      return;
    }
  }
  cyt_cache_entry *e = nullptr;
  bool full = !rt_memobj_has_enough_space(ctx, c->memobj, kEntryCost, nullptr);
  // With the pool full, the least recently used entry is taken over in place, so no memory is
  // released or requested. A full pool without entries falls through to the allocation, and if
  // that fails the key just stays uncached.
  if (full && c->oldest) {
    e = c->oldest;
    unlink_chain(c, e);
    unlink_use(c, e);
    c->count--;
  } else {
    e = static_cast<cyt_cache_entry *>(rt_memobj_alloc(ctx, c->memobj, kEntryCost, KX_FLINE));
    if (!e) {
      os_mutex2_exit(&c->mutex);
      return;
    }
  }
  // Wipes the former key and key set of a reused entry, so a shorter key has no old bytes behind
  // it.
  memset(e, 0, sizeof *e);
  e->cipher_id = static_cast<sdint4>(id);
  memcpy(e->key, key, key_len);
  e->hash = h;
  e->key_len = static_cast<udint2>(key_len);
  memcpy(e->key_set, key_set, CYT_KEY_SET_SIZE);
  e->encrypt = encrypt;
  e->full_key = full_key;
  // The head is read only now, since unlink_chain may have changed it when the evicted entry was
  // in this same chain.
  e->chain = *cell;
  *cell = e;
  push_newest(c, e);
  c->count++;
  os_mutex2_exit(&c->mutex);
}

// The library's parameter is not const, hence the cast. One DES schedule serves both directions;
// enc picks between them.
inline void des_block(const udbyte *in, udbyte *out, const udbyte *schedule, int enc) {
  fn<des_ecb_fn>(cyt_get_ssl_lib()->DES_ecb_encrypt)(in, out, const_cast<udbyte *>(schedule), enc);
}

// Guards crypt_block, whose default branch runs AES: without this test an unknown algorithm would
// be treated as AES, or an unbound function called.
inline bool block_ready(udint4 alg) {
  cyt_lib_t *lib = cyt_get_ssl_lib();
  switch (alg) {
    case CYT_ALG_DES:
    case CYT_ALG_DESEDE:
    case CYT_ALG_DESEDE_3KEY:
      return lib->DES_ecb_encrypt != nullptr;
    case CYT_ALG_AES128:
    case CYT_ALG_AES192:
    case CYT_ALG_AES256:
      return lib->AES_ecb_encrypt != nullptr;
    default:
      return false;
  }
}

// One block in the given direction; the caller checked block_ready.
inline void crypt_block(udint4 alg, const udbyte *in, udbyte *out, const udbyte *ks, int enc) {
  switch (alg) {
    case CYT_ALG_DES:
      des_block(in, out, ks, enc);
      break;
    case CYT_ALG_DESEDE:
    case CYT_ALG_DESEDE_3KEY: {
      udbyte t[8];
      // Encrypt, decrypt, encrypt with the schedules at byte offsets 0, 128 and 256; decryption
      // undoes the steps in reverse order. t carries the value between steps, so out is written
      // only by the last one.
      if (enc) {
        des_block(in, t, ks, 1);
        des_block(t, t, ks + kDesSchedule, 0);
        des_block(t, out, ks + 2 * kDesSchedule, 1);
      } else {
        des_block(in, t, ks + 2 * kDesSchedule, 0);
        des_block(t, t, ks + kDesSchedule, 1);
        des_block(t, out, ks, 0);
      }
      break;
    }
    default:
      fn<aes_ecb_fn>(cyt_get_ssl_lib()->AES_ecb_encrypt)(in, out, ks, enc);
      break;
  }
}

// Works byte by byte, so dst may be the same buffer as a or b; the CBC code relies on that.
inline void xor_block(udbyte *dst, const udbyte *a, const udbyte *b, udint4 n) {
  for (udint4 i = 0; i < n; i++) dst[i] = a[i] ^ b[i];
}

// 1 when the last block ends in P bytes of value P, 1 <= P <= B; every pad
// byte is compared, without a branch on the data.
bool padding_ok(const udbyte *out, udint4 len, udint4 b, udint4 *pad_out) {
  // The last b bytes are read, so len must be at least b; decrypt_padded ensures it by refusing 0
  // and lengths that are not a multiple of b.
  udint4 p = out[len - 1];
  udint4 bad = (p == 0) | (p > b);
  for (udint4 i = 0; i < b; i++) {
    // The sign bit of i - p marks the bytes inside the pad: with p = 3, i = 2 gives -1 and so 1,
    // while i = 3 gives 0 and so 0.
    udint4 in_pad = static_cast<udint4>(static_cast<sdint4>(i) - static_cast<sdint4>(p)) >> 31;
    bad |= in_pad & ((out[len - 1 - i] ^ p) != 0);
  }
  *pad_out = p;
  return bad == 0;
}

enum class chain_kind { ecb, cbc };

// out needs room for len rounded up to a whole block, or one block more when len is already a
// multiple. Length 0 is allowed, even with a null input, and yields one block of padding.
sdint4 encrypt_padded(chain_kind k, udint4 alg, const udbyte *in, udint4 len, udbyte *out,
                      udint4 *out_len, const udbyte *ks, const udbyte *iv) {
  if ((!in && len) || !out || !ks || !out_len || (k == chain_kind::cbc && !iv)) return 0;
  udint4 b = cyt_get_block_size(alg);
  if (b == 0 || !block_ready(alg)) return 0;
  udbyte chain[16], blk[16];
  if (k == chain_kind::cbc) memcpy(chain, iv, b);
  udint4 whole = len / b * b, off = 0;
  for (; off < whole; off += b) {
    if (k == chain_kind::cbc) {
      xor_block(blk, in + off, chain, b);
      crypt_block(alg, blk, out + off, ks, 1);
      memcpy(chain, out + off, b);
    } else {
      crypt_block(alg, in + off, out + off, ks, 1);
    }
  }
  // With 16-byte blocks, len 20 gives whole 16, rest 4 and p 12, so 32 bytes come out; len 16
  // gives rest 0 and p 16, again 32. There is always at least one pad byte, which is what lets
  // decryption tell the pad from the data.
  udint4 rest = len - whole, p = b - rest;
  if (rest) memcpy(blk, in + off, rest);
  memset(blk + rest, static_cast<int>(p), p);
  if (k == chain_kind::cbc) xor_block(blk, blk, chain, b);
  crypt_block(alg, blk, out + off, ks, 1);
  *out_len = len + p;
  return 1;
}

// Decrypts whole blocks; input and output may be the same buffer.
sdint4 decrypt_blocks(chain_kind k, udint4 alg, const udbyte *in, udint4 len, udbyte *out,
                      const udbyte *ks, const udbyte *iv) {
  udint4 b = cyt_get_block_size(alg);
  udbyte chain[16], saved[16];
  if (k == chain_kind::cbc) memcpy(chain, iv, b);
  for (udint4 off = 0; off < len; off += b) {
    if (k == chain_kind::cbc) {
      // Kept before out is written: this ciphertext block is the next chain value and would be
      // lost when both buffers are the same.
      memcpy(saved, in + off, b);
      crypt_block(alg, saved, out + off, ks, 0);
      xor_block(out + off, out + off, chain, b);
      memcpy(chain, saved, b);
    } else {
      crypt_block(alg, in + off, out + off, ks, 0);
    }
  }
  return 1;
}

sdint4 decrypt_padded(chain_kind k, udint4 alg, const udbyte *in, udint4 len, udbyte *out,
                      udint4 *out_len, const udbyte *ks, const udbyte *iv) {
  if (!in || !out || !ks || !out_len || (k == chain_kind::cbc && !iv)) return 0;
  udint4 b = cyt_get_block_size(alg);
  if (b == 0 || !block_ready(alg) || len == 0 || len % b != 0) return 0;
  decrypt_blocks(k, alg, in, len, out, ks, iv);
  udint4 p = 0;
  *out_len = len;
  // By now out holds the decrypted bytes and *out_len is the full len, pad included, even if the
  // check fails; the caller must test the return value before using either. On success a len of 32
  // with p 12 becomes 20.
  if (!padding_ok(out, len, b, &p)) return 0;
  *out_len = len - p;
  return 1;
}

// Output is as long as the input, which must be a multiple of the block size. Length 0 succeeds,
// and then in and out may be null.
sdint4 nopad(chain_kind k, int enc, udint4 alg, const udbyte *in, udint4 len, udbyte *out,
             udint4 *out_len, const udbyte *ks, const udbyte *iv) {
  if ((!in && len) || (!out && len) || !ks || !out_len || (k == chain_kind::cbc && !iv)) return 0;
  udint4 b = cyt_get_block_size(alg);
  if (b == 0 || !block_ready(alg) || len % b != 0) return 0;
  if (enc) {
    udbyte chain[16], blk[16];
    if (k == chain_kind::cbc) memcpy(chain, iv, b);
    for (udint4 off = 0; off < len; off += b) {
      if (k == chain_kind::cbc) {
        // The xor goes to blk and not to the input, so the input stays unchanged unless it is also
        // the output buffer.
        xor_block(blk, in + off, chain, b);
        crypt_block(alg, blk, out + off, ks, 1);
        memcpy(chain, out + off, b);
      } else {
        crypt_block(alg, in + off, out + off, ks, 1);
      }
    }
  } else {
    decrypt_blocks(k, alg, in, len, out, ks, iv);
  }
  *out_len = len;
  return 1;
}

// CFB (feedback of the cipher byte) and OFB (no feedback); the block cipher
// always runs in the encryption direction.
sdint4 stream_mode(bool cfb, bool enc, udint4 alg, const udbyte *in, udint4 len, udbyte *out,
                   const udbyte *ks, const udbyte *iv) {
  // Comes before the pointer checks, so an empty input succeeds even with null pointers.
  if (len == 0) return 1;
  if (!in || !out || !ks || !iv) return 0;
  udint4 b = cyt_get_block_size(alg);
  if (b == 0 || !block_ready(alg)) return 0;
  udbyte reg[16];
  memcpy(reg, iv, b);
  udint4 pos = 0;
  for (udint4 i = 0; i < len; i++) {
    // At each block boundary reg is encrypted onto itself. After a full CFB block it holds the
    // ciphertext just handled, in OFB the previous keystream block.
    if (pos == 0) crypt_block(alg, reg, reg, ks, 1);
    // Read before out[i] is written, so one buffer can serve as both; CFB decryption also needs it
    // afterwards as the byte to feed back.
    udbyte c = in[i];
    udbyte o = reg[pos] ^ c;
    if (cfb) reg[pos] = enc ? o : c;
    out[i] = o;
    pos = pos + 1 == b ? 0 : pos + 1;
  }
  return 1;
}

}  // namespace

namespace cyt_internal {

// Gives 0 for a null pointer, an external id, an algorithm not listed below or a library function
// that is not bound. In the last case key_set_out has already been zeroed.
sdint4 gen_key_set(void *mem_ctx, udint4 cipher_id, const udbyte *key, udint4 key_len,
                   udbyte *key_set_out, sdint4 encrypt, sdint4 full_key) {
  if (!key || !key_set_out) return 0;
  udint4 alg = cipher_id & CYT_ALG_MASK;
  if (cipher_id >= CYT_EXTERNAL_ID_MIN) return 0;
  switch (alg) {
    case CYT_ALG_DES:
    case CYT_ALG_DESEDE:
    case CYT_ALG_DESEDE_3KEY:
    case CYT_ALG_AES128:
    case CYT_ALG_AES192:
    case CYT_ALG_AES256:
    case CYT_ALG_RC4:
      break;
    default:
      return 0;
  }
  // Only RC4 depends on full_key; forcing it to 0 elsewhere keeps one key from being cached twice.
  sdint4 fk = alg == CYT_ALG_RC4 ? (full_key ? 1 : 0) : 0;
  if (cache_get(cipher_id, key, key_len, encrypt, fk, key_set_out)) return 1;

  cyt_lib_t *lib = cyt_get_ssl_lib();
  udint4 n = clamp_key_len(key_len);
  udbyte k[CYT_KEY_MAX] = {0};  // a short key reads as zero-filled
  memcpy(k, key, n);
  // Schedules differ in size, and cyt_search_key_set compares all CYT_KEY_SET_SIZE bytes, so the
  // unused tail must have a fixed value.
  memset(key_set_out, 0, CYT_KEY_SET_SIZE);
  switch (alg) {
    case CYT_ALG_DES:
    case CYT_ALG_DESEDE:
    case CYT_ALG_DESEDE_3KEY: {
      if (!lib->DES_set_key_unchecked) return 0;
      auto set = fn<des_set_key_fn>(lib->DES_set_key_unchecked);
      set(k, key_set_out);
      // Triple DES lays three schedules end to end, as crypt_block expects. The two-key form uses
      // key bytes 0 to 7 again for the third.
      if (alg != CYT_ALG_DES) {
        set(k + 8, key_set_out + kDesSchedule);
        set(alg == CYT_ALG_DESEDE ? k : k + 16, key_set_out + 2 * kDesSchedule);
      }
      break;
    }
    case CYT_ALG_RC4: {
      if (!lib->RC4_set_key) return 0;
      // Without full_key, or with an empty key, RC4 is keyed with exactly 16 bytes of k: a 5-byte
      // key is then followed by 11 zero bytes.
      bool whole = fk && n > 0;
      fn<rc4_set_key_fn>(lib->RC4_set_key)(key_set_out, whole ? static_cast<int>(n) : 16, k);
      break;
    }
    default: {
      udint4 mode = cipher_id & CYT_MODE_MASK;
      // AES has a separate schedule for each direction. In these four modes the encryption
      // schedule is built even when encrypt is 0; stream_mode needs such a schedule for decryption
      // as well, since it runs the block cipher forwards only.
      bool enc_schedule = encrypt || mode == 4 || mode == 5 || mode == 6 || mode == 8;
      void *setter = enc_schedule ? lib->AES_set_encrypt_key : lib->AES_set_decrypt_key;
      if (!setter) return 0;
      // The length is given in bits and comes from the cipher id, not from key_len: AES192 gives
      // 24 * 8 = 192 however many bytes the caller supplied.
      fn<aes_set_key_fn>(setter)(k, static_cast<int>(cyt_get_key_size(cipher_id) * 8), key_set_out);
      break;
    }
  }
  // Stored under the caller's key and length, not the zero-filled copy, so the next cache_get with
  // the same arguments finds it.
  cache_insert(mem_ctx, cipher_id, key, key_len, key_set_out, encrypt, fk);
  return 1;
}

// -1 tells a missing cache from an empty one.
sdint4 cache_count() { return global_cyt_cache ? global_cyt_cache->count : -1; }

}  // namespace cyt_internal

ZQL_C_BEGIN

sdint4 cyt_gen_key_set(void *mem_ctx, udint4 cipher_id, const udbyte *key, udint4 key_len,
                       udbyte *key_set_out, sdint4 encrypt, sdint4 full_key) {
  return gen_key_set(mem_ctx, cipher_id, key, key_len, key_set_out, encrypt, full_key);
}

// Expects the bare algorithm code: CYT_ALG_MASK is not applied here, so callers holding a full
// cipher id mask it first. The mode functions take 0 as unsupported.
udint4 cyt_get_block_size(udint4 algorithm) {
  switch (algorithm) {
    case CYT_ALG_DES:
    case CYT_ALG_DESEDE:
    case CYT_ALG_DESEDE_3KEY:
      return 8;
    case CYT_ALG_AES128:
    case CYT_ALG_AES192:
    case CYT_ALG_AES256:
      return 16;
    default:
      return 0;
  }
}

// Applies the mask itself, so a full cipher id may be passed. Two-key triple DES needs 16 bytes,
// the three-key form 24.
udint4 cyt_get_key_size(udint4 id) {
  switch (id & CYT_ALG_MASK) {
    case CYT_ALG_DES:
      return 8;
    case CYT_ALG_DESEDE:
    case CYT_ALG_AES128:
    case CYT_ALG_RC4:
      return 16;
    case CYT_ALG_AES192:
    case CYT_ALG_DESEDE_3KEY:
      return 24;
    case CYT_ALG_AES256:
      return 32;
    default:
      return 0;
  }
}

void cyt_cache_init(void *mem_ctx) {
  if (!mem_ctx || global_cyt_cache) return;
  auto *c = static_cast<cyt_cache *>(os_malloc(sizeof(cyt_cache)));
  if (!c) return;
  memset(c, 0, sizeof *c);
  c->table = hash_create_from_os(CYT_CACHE_CELLS);
  c->memobj = rt_memobj_mem2_pool_create_low(mem_ctx, nullptr, "CYT_CACHE", 64 * 1024, 64 * 1024,
                                             CYT_CACHE_TARGET, 0, 0, 0, nullptr, 0, KX_FLINE);
  // A partly built cache is dropped whole and global_cyt_cache stays null, so the process carries
  // on without caching and the caller is not told.
  if (!c->table || !c->memobj) {
    hash_table_free_from_os(c->table);
    rt_memobj_destroy(mem_ctx, c->memobj);
    os_free(c);
    return;
  }
  os_mutex2_create(&c->mutex);
  // Published last, once the table, the pool and the mutex exist.
  global_cyt_cache = c;
}

void cyt_cache_deinit(void *mem_ctx) {
  cyt_cache *c = global_cyt_cache;
  if (!c) return;
  // unlink_use advances c->oldest, which ends the loop. The hash chains keep pointing at released
  // entries until the table is freed, so no lookup may run from here on.
  while (cyt_cache_entry *e = c->oldest) {
    unlink_use(c, e);
    rt_memobj_release(mem_ctx, c->memobj, e);
  }
  hash_table_free_from_os(c->table);
  os_mutex2_free(&c->mutex);
  rt_memobj_destroy(mem_ctx, c->memobj);
  os_free(c);
  global_cyt_cache = nullptr;
}

// Looks up with full_key 0, so an RC4 state keyed with the full key is not found this way.
sdint4 cyt_cache_get_keyset(udint4 cipher_id, const udbyte *key, udint4 key_len, sdint4 encrypt,
                            udbyte *key_set_out) {
  return cache_get(cipher_id, key, key_len, encrypt, 0, key_set_out);
}

void cyt_cache_insert_keyset(void *mem_ctx, udint4 cipher_id, const udbyte *key, udint4 key_len,
                             const udbyte *key_set, sdint4 encrypt) {
  cache_insert(mem_ctx, cipher_id, key, key_len, key_set, encrypt, 0);
}

// Compares whole key sets from the newest entry on, without locking and without changing the order
// of use. The result points into the cache, where cache_insert may reuse it, so the search and the
// use of its result belong between cyt_enter and cyt_leave.
cyt_cache_entry *cyt_search_key_set(const udbyte *key_set, udint4 cipher_id, sdint4 encrypt) {
  cyt_cache *c = global_cyt_cache;
  if (!c || !key_set) return nullptr;
  for (cyt_cache_entry *e = c->newest; e; e = e->older) {
    if (e->cipher_id == static_cast<sdint4>(cipher_id) && e->encrypt == encrypt &&
        memcmp(e->key_set, key_set, CYT_KEY_SET_SIZE) == 0)
      return e;
  }
  return nullptr;
}

// Holds off cache_get and cache_insert in other threads until cyt_leave; without a cache both
// calls do nothing.
void cyt_enter(void) {
  if (global_cyt_cache) os_mutex2_enter(&global_cyt_cache->mutex);
}

void cyt_leave(void) {
  if (global_cyt_cache) os_mutex2_exit(&global_cyt_cache->mutex);
}

// The buffer belongs to the heap and has the size that gen_key_set fills.
udbyte *cyt_malloc_key_sch(void *mem_ctx, void *heap) {
  if (!heap) return nullptr;
  return static_cast<udbyte *>(
      mem_heap_alloc_low(mem_ctx, static_cast<mem_heap *>(heap), CYT_KEY_SET_SIZE, 0, KX_FLINE));
}

// Reads and writes exactly one block, 8 bytes for the DES family and 16 for AES.
sdint4 cyt_encrypt_single_block(udint4 algorithm, const udbyte *in, udbyte *out,
                                const udbyte *key_set) {
  if (!in || !out || !key_set || !block_ready(algorithm)) return 0;
  crypt_block(algorithm, in, out, key_set, 1);
  return 1;
}

// For AES the key set must have been built for decryption; DES schedules fit both directions.
sdint4 cyt_decrypt_single_block(udint4 algorithm, const udbyte *in, udbyte *out,
                                const udbyte *key_set) {
  if (!in || !out || !key_set || !block_ready(algorithm)) return 0;
  crypt_block(algorithm, in, out, key_set, 0);
  return 1;
}

sdint4 cyt_ecb_encrypt(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out, udint4 *out_len,
                       const udbyte *key_set) {
  return encrypt_padded(chain_kind::ecb, algorithm, in, len, out, out_len, key_set, nullptr);
}

sdint4 cyt_ecb_decrypt(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out, udint4 *out_len,
                       const udbyte *key_set) {
  return decrypt_padded(chain_kind::ecb, algorithm, in, len, out, out_len, key_set, nullptr);
}

sdint4 cyt_ecb_encrypt_nopad(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out,
                             udint4 *out_len, const udbyte *key_set) {
  return nopad(chain_kind::ecb, 1, algorithm, in, len, out, out_len, key_set, nullptr);
}

sdint4 cyt_ecb_decrypt_nopad(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out,
                             udint4 *out_len, const udbyte *key_set) {
  return nopad(chain_kind::ecb, 0, algorithm, in, len, out, out_len, key_set, nullptr);
}

// iv must hold one block. It is copied, not advanced, so a following call does not continue the
// chain by itself.
sdint4 cyt_cbc_encrypt(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out, udint4 *out_len,
                       const udbyte *key_set, const udbyte *iv) {
  return encrypt_padded(chain_kind::cbc, algorithm, in, len, out, out_len, key_set, iv);
}

sdint4 cyt_cbc_decrypt(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out, udint4 *out_len,
                       const udbyte *key_set, const udbyte *iv) {
  return decrypt_padded(chain_kind::cbc, algorithm, in, len, out, out_len, key_set, iv);
}

sdint4 cyt_cbc_encrypt_nopad(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out,
                             udint4 *out_len, const udbyte *key_set, const udbyte *iv) {
  return nopad(chain_kind::cbc, 1, algorithm, in, len, out, out_len, key_set, iv);
}

sdint4 cyt_cbc_decrypt_nopad(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out,
                             udint4 *out_len, const udbyte *key_set, const udbyte *iv) {
  return nopad(chain_kind::cbc, 0, algorithm, in, len, out, out_len, key_set, iv);
}

sdint4 cyt_cfb_encrypt(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out,
                       const udbyte *key_set, const udbyte *iv) {
  return stream_mode(true, true, algorithm, in, len, out, key_set, iv);
}

// AES needs the encryption schedule here too.
sdint4 cyt_cfb_decrypt(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out,
                       const udbyte *key_set, const udbyte *iv) {
  return stream_mode(true, false, algorithm, in, len, out, key_set, iv);
}

sdint4 cyt_ofb_encrypt(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out,
                       const udbyte *key_set, const udbyte *iv) {
  return stream_mode(false, true, algorithm, in, len, out, key_set, iv);
}

// The direction flag matters only for CFB, so this is the same operation as cyt_ofb_encrypt: a
// second xor with the same keystream restores the input.
sdint4 cyt_ofb_decrypt(udint4 algorithm, const udbyte *in, udint4 len, udbyte *out,
                       const udbyte *key_set, const udbyte *iv) {
  return stream_mode(false, false, algorithm, in, len, out, key_set, iv);
}

ZQL_C_END
