// Storage services of external ciphers for host programs: slice-location
// and page keys, key ids issued by a library, key update, user checks, and
// the checks that a cipher may encrypt stored values and pages. See
// cyt_ext.h.
#include <stdio.h>
#include <string.h>

#include "base/aq_print.h"
#include "base/kx_le.h"
#include "crypto/cyt_ext.h"
#include "err/halt.h"

namespace {

// Size of the plain, encrypted and decrypted buffers in cyt_check_block_algrorithm; a test cipher
// text that would be larger is refused before encryption.
constexpr udint4 kTestArea = 1024;

// A non-null result guarantees a non-null lib, which lets callers go straight to its entry points.
// They still have to test the optional ones.
cyt_cipher *external(udint4 id) {
  if (!cyt_get_external_ciphers()->loaded || id < CYT_EXTERNAL_ID_MIN) return nullptr;
  cyt_cipher *c = cyt_find_cipher_by_id(id);
  return c && c->lib ? c : nullptr;
}

// Just the low byte selects the mode; higher bits of work_mode are masked off before any
// comparison.
udint4 mode_of(const cyt_cipher *c) { return c->work_mode & 0xFF; }

// True for ids 0 to 999, and for the same range under top byte 2: 0x020003E7 is 999 there and
// passes, 0x020003E8 does not. The two ids tested first are exceptions that would otherwise fall
// inside.
bool is_system_object(udint4 id) {
  if (id == 5 || id == 0x0200006Fu) return false;
  const udint4 top = id >> 24;
  return (top == 0 && id <= 999) || (top == 2 && id <= 0x020003E7u);
}

// fmt must take a string and then an integer, in that order. Returning the code lets a check
// report and leave in one statement.
sdint4 refuse(const char *fmt, const char *name, sdint4 v, sdint4 code) {
  aq_fprintf_inner(stderr, fmt, name, v);
  return code;
}

}  // namespace

ZQL_C_BEGIN

void cyt_write_key(udint2 first, udint2 second, udint4 third, udbyte *key) {
  kx_le_put_u16(key, first);
  kx_le_put_u16(key + 2, second);
  kx_le_put_u32(key + 4, third);
  key[8] = 0;
}

// Touches byte 8 alone, so a key built once by cyt_write_key can be reused for one slice after
// another.
void cyt_update_store_slice_id(udbyte slice, udbyte *key) { key[8] = slice; }

// Returns 1 when a location key was written. For an unknown cipher or another work mode it returns
// 0 and leaves key_out untouched; otherwise key_out needs room for nine bytes.
sdint4 cyt_get_extkey(udint4 id, udint2 first, udint2 second, udint4 third, udbyte *key_out) {
  const cyt_cipher *c = cyt_find_cipher_by_id(id);
  if (c == nullptr || (mode_of(c) != CYT_MODE_EXTKEY && mode_of(c) != CYT_MODE_STOREKEY)) return 0;
  cyt_write_key(first, second, third, key_out);
  return 1;
}

// Packs the first eight page bytes into one number, 16, 16 and 32 bits from the top down: fields
// 1, 2 and 3 give 0x0001000200000003. The casts come before the shifts because a narrower type
// would lose the bits.
udint8 cyt_get_enc_blkno(const udbyte *page) {
  return static_cast<udint8>(kx_le_get_u16(page)) << 48 |
         static_cast<udint8>(kx_le_get_u16(page + 2)) << 32 | kx_le_get_u32(page + 4);
}

// Sorts a page by its type byte at offset 20 and returns that byte. oid is set for just some
// types, so the caller must give it a starting value. Kind 1 is the one cyt_generate_zbmm_key
// reports as plain.
udbyte cyt_get_enc_obj(const udbyte *page, udint4 *kind, udint4 *oid) {
  const udbyte type = page[20];
  switch (type) {
    case 17:
    case 33:
      *kind = 2;
      break;
    case 20:
    case 21:
    case 22:
    case 23:
    case 26: {
      // Reads four bytes at offset 58, so the page buffer must reach at least 62 bytes. System
      // objects fall back to kind 1.
      const udint4 id = kx_le_get_u32(page + 58);
      *kind = is_system_object(id) ? 1 : 4;
      *oid = id;
      break;
    }
    case 29:
    case 30:
    case 31:
    case 36:
      *kind = 3;
      break;
    case 32:
    case 34:
    case 35:
      *kind = 5;
      *oid = static_cast<udint4>(kx_le_get_u16(page)) << 16 | kx_le_get_u16(page + 2);
      break;
    default:
      *kind = 1;
      break;
  }
  return type;
}

// Builds a 16-byte key: kind, object id, then the eight-byte page number. For a plain page the key
// buffer is not written, so look at *plain before using it. The return value is 0 in every case.
sdint4 cyt_generate_zbmm_key(const cyt_cipher *c, const udbyte *page, udbyte *key, sdint4 *plain) {
  // Without a page the key is all zeros over key_size bytes, the form the block check asks for.
  if (page == nullptr) {
    memset(key, 0, c->key_size);
    return 0;
  }
  udint4 kind = 1, oid = 0;
  cyt_get_enc_obj(page, &kind, &oid);
  if (plain) *plain = kind == 1 ? 1 : 0;
  if (kind == 1) return 0;
  kx_le_put_u32(key, kind);
  kx_le_put_u32(key + 4, oid);
  kx_le_put_u64(key + 8, cyt_get_enc_blkno(page));
  return 0;
}

// The first eight bytes are zero, whereas a key made from a page starts with a kind of 2 to 5, so
// the two sorts of key can't coincide.
void cyt_generate_zbmm_rlogkey(udbyte *key, udint8 number) {
  kx_le_put_u64(key, 0);
  kx_le_put_u64(key + 8, number);
}

// A missing cipher, library or function is reported like a failed release. From the library
// itself, just a negative result counts as failure.
sdint4 cyt_free_kid(const cyt_cipher *c, udbyte *key, udint4 len) {
  if (c == nullptr || c->lib == nullptr || c->lib->cipher_free_key_id == nullptr)
    return CYT_ERR_KID_FREE;
  return reinterpret_cast<cyt_plg_free_key_id_fn>(c->lib->cipher_free_key_id)(c->id, key, len) < 0
             ? CYT_ERR_KID_FREE
             : 0;
}

// On success the key id belongs to the caller, who must hand it back through cyt_free_kid with the
// same length.
sdint4 cyt_generate_kid(const cyt_cipher *c, udbyte *key, udint4 cap, udint4 *len) {
  if (c == nullptr || c->lib == nullptr || c->lib->cipher_get_key_id == nullptr)
    return CYT_ERR_KID_GEN;
  udint4 n = 0;
  if (reinterpret_cast<cyt_plg_get_key_id_fn>(c->lib->cipher_get_key_id)(c->id, key, cap, &n) < 0)
    return CYT_ERR_KID_GEN;
  // An id of the wrong length is released before failing, so the library does not keep it: with a
  // key_size of 32, a 16-byte id is given back and CYT_ERR_KID_GEN returned. If the release fails
  // too, that error wins.
  if (n != c->key_size) {
    if (cyt_free_kid(c, key, n) != 0) return CYT_ERR_KID_FREE;
    return CYT_ERR_KID_GEN;
  }
  if (len) *len = n;
  return 0;
}

// Keys from a checked generator: a failing one is an error, not a key.
sdint4 cyt_generate_rand_key(const char *crypto_name, const cyt_cipher *c, udbyte *key, udint4 cap,
                             udint4 *len) {
  // The room is checked before the generator runs, since it writes key_size bytes straight into
  // key.
  if (c == nullptr || c->key_size > cap) return -1;
  if (cyt_gen_rand_str(crypto_name, reinterpret_cast<char *>(key),
                       static_cast<sdint4>(c->key_size)) != 1)
    return -1;
  if (len) *len = c->key_size;
  return 0;
}

// KEY_ID ciphers get an id from their library, others random bytes. A null cipher goes to the
// random branch, which rejects it with -1. The caller must remember the mode, as just the first
// sort needs cyt_free_kid.
sdint4 cyt_generate_key(const char *crypto_name, const cyt_cipher *c, udbyte *key, udint4 cap,
                        udint4 *len) {
  if (c && mode_of(c) == CYT_MODE_KEY_ID) return cyt_generate_kid(c, key, cap, len);
  return cyt_generate_rand_key(crypto_name, c, key, cap, len);
}

// Opens a session from the two texts, then runs data through it into out. The library's own answer
// of 0 or 1 is passed back; -1 stands for an unknown cipher, missing update functions or a failing
// call.
sdint4 cyt_do_update(void *, udint4 id, const udbyte *t1, udint4 l1, const udbyte *t2, udint4 l2,
                     const udbyte *data, udint4 len, udbyte *out) {
  const cyt_cipher *c = external(id);
  if (c == nullptr || !c->lib->cipher_encrypt_update_init || !c->lib->cipher_encrypt_update)
    return -1;
  void *session = nullptr;
  if (reinterpret_cast<cyt_plg_update_init_fn>(c->lib->cipher_encrypt_update_init)(id, &session, t1,
                                                                                   l1, t2, l2) < 0)
    return -1;
  const sdint4 r = reinterpret_cast<cyt_plg_update_fn>(c->lib->cipher_encrypt_update)(
      id, session, data, len, out);
  if (r != 0 && r != 1) return -1;
  c->lib->cipher_cleanup(id, session);
  return r;
}

void cyt_update_init(kx_external_ciphers *reg) {
  cyt_update_state &u = reg->update;
  // The ready flag keeps the mutex from being created again when libraries are reloaded; the state
  // and both words are reset each time.
  if (!u.ready) {
    os_mutex2_create(&u.lock);
    u.ready = 1;
  }
  u.state = 0;
  u.word1 = u.word2 = 0;
}

void cyt_update_deinit(kx_external_ciphers *reg) {
  cyt_update_state &u = reg->update;
  u.state = 0;
  u.word1 = u.word2 = 0;
  if (u.ready) {
    os_mutex2_free(&u.lock);
    // Cleared so that a later cyt_update_init makes a new mutex, and so the state functions stop
    // locking the freed one.
    u.ready = 0;
  }
}

sdint4 cyt_get_state(void) {
  cyt_update_state &u = cyt_get_external_ciphers()->update;
  // Before cyt_update_init or after cyt_update_deinit there is no mutex to enter, so the value is
  // read directly.
  if (!u.ready) return u.state;
  os_mutex2_enter(&u.lock);
  const sdint4 s = u.state;
  os_mutex2_exit(&u.lock);
  return s;
}

// Returns 1 if the state changed and 0 if it already had that value: from 0, setting 1 gives 1,
// and setting 1 again gives 0.
sdint4 cyt_set_state(sdint4 state) {
  cyt_update_state &u = cyt_get_external_ciphers()->update;
  if (!u.ready) {
    const sdint4 changed = u.state != state;
    u.state = state;
    return changed;
  }
  // Comparing and storing under one lock means that, of two threads setting the same new state,
  // just one is told it made the change.
  os_mutex2_enter(&u.lock);
  const sdint4 changed = u.state != state;
  u.state = state;
  os_mutex2_exit(&u.lock);
  return changed;
}

// Turns the library's convention around: its non-zero success becomes 0 here, and its 0 becomes
// CYT_ERR_USER_CHECK. A null text is passed on with length 0.
sdint4 cyt_enc_obj_user_check(udint4 id, const char *t1, const char *t2, void *handle) {
  const cyt_cipher *c = external(id);
  if (c == nullptr || !c->lib->cipher_user_auth_verify) return CYT_ERR_USER_CHECK;
  const udint4 l1 = t1 ? static_cast<udint4>(strlen(t1)) : 0;
  const udint4 l2 = t2 ? static_cast<udint4>(strlen(t2)) : 0;
  return reinterpret_cast<cyt_plg_auth_verify_fn>(c->lib->cipher_user_auth_verify)(
             nullptr, handle, reinterpret_cast<const udbyte *>(t1), l1,
             reinterpret_cast<const udbyte *>(t2), l2, nullptr, nullptr) != 0
             ? 0
             : CYT_ERR_USER_CHECK;
}

// Returns 0 even when no library takes the handle, so the result does not show that anything was
// released.
sdint4 cyt_enc_obj_user_free(udint4 id, void *handle) {
  const cyt_cipher *c = external(id);
  if (c && c->lib->cipher_user_auth_destroy_key)
    reinterpret_cast<cyt_plg_auth_destroy_fn>(c->lib->cipher_user_auth_destroy_key)(nullptr,
                                                                                    handle);
  return 0;
}

// Limits how far a cipher text may grow. Type 1 needs a block of at most 16 bytes that grows by at
// most 16, so 16 to 32 passes and 16 to 33 fails; type 2 is tried with 16 bytes. Other types pass
// untested.
sdint4 cyt_check_external_encryption_algrorithm(void *, const cyt_cipher *c) {
  const udint4 type = c->type & 0xFF;
  bool bad = false;
  if (type == 1)
    bad = c->block_size > 16 || cyt_get_cipher_text_size(c->id, c->block_size) > c->block_size + 16;
  else if (type == 2)
    bad = cyt_get_cipher_text_size(c->id, 16) > 32;
  if (!bad) return 0;
  return refuse("%s can not be used, corresponding algorithm max extended length is %d.\n", c->name,
                16, CYT_ERR_ENC_ALGO);
}

sdint4 cyt_check_external_hash_algrorithm(void *, const cyt_cipher *c) {
  // The hash size is taken from key_size: 64 passes, 65 is refused.
  if (c->key_size <= 64) return 0;
  return refuse("%s can not be used, corresponding algorithm max hash size is %d.\n", c->name, 64,
                CYT_ERR_HASH_ALGO);
}

// First rules the cipher out by its declared sizes and mode, then encrypts and decrypts a sample
// to prove it. Returns 0 if usable, else a negative code. A slice of 0 selects a different set of
// size rules and a different sample length.
sdint4 cyt_check_block_algrorithm(void *mem, const udbyte *key, udint4 key_len, udint4 id,
                                  udint4 slice, sdint4 strict) {
  const cyt_cipher *c = cyt_find_cipher_by_id(id);
  if (c == nullptr || ((c->type & 0xFF) != 1 && (c->type & 0xFF) != 2)) return CYT_ERR_NO_CIPHER;
  const udint4 mode = mode_of(c), blk = c->block_size;
  const char *name = c->name;
  udint4 test_len;
  if (slice != 0) {
    // These ciphers must keep the length unchanged, so ECB, CBC and any that grow a block are
    // refused. With strict at 1 a declared extension is itself a reason to refuse; otherwise a
    // cipher that declares one skips this test.
    if (c->ext_size == 0 || strict == 1) {
      if (mode == CYT_MODE_ECB || mode == CYT_MODE_CBC ||
          cyt_get_cipher_text_size(id, blk) != blk || c->ext_size != 0) {
        aq_fprintf_inner(stderr,
                         "Because the cipher text length is not equal to plain text length and "
                         "the extension length of the algorithm is 0,the encryption algorithm %s "
                         "cannot be used.\n",
                         name);
        return CYT_ERR_CT_LEN;
      }
    }
    // Blocks above 16 bytes are left to three modes: EXTKEY up to 64, STOREKEY and ZBMM with no
    // limit at this point.
    if (blk > 16) {
      if (mode == CYT_MODE_EXTKEY) {
        if (blk > 64)
          return refuse("%s can not be used, because block size must be less than %d\n", name, 64,
                        CYT_ERR_BLOCK_CHECK);
      } else if (mode != CYT_MODE_STOREKEY && mode != CYT_MODE_ZBMM) {
        return refuse("%s can not be used, because corresponding algorithm max block size is %d.\n",
                      name, 16, CYT_ERR_BLOCK_CHECK);
      }
    }
    if (mode == CYT_MODE_TRANS) {
      aq_fprintf_inner(stderr, "%s can not be used\n", name);
      return CYT_ERR_BLOCK_CHECK;
    }
    // An extension as large as the slice would leave no room for data, so equality is refused too.
    if (c->ext_size >= slice) {
      aq_fprintf_inner(stderr,
                       "Because the extension length(%d) of the algorithm is greater than the page "
                       "slice size, the encryption algorithm %s can not be used.\n",
                       static_cast<sdint4>(c->ext_size), name);
      return CYT_ERR_BLOCK_CHECK;
    }
    test_len = 512;
  } else {
    if (cyt_get_cipher_text_size(id, blk) != blk && blk > 16)
      return refuse("%s can not be used, corresponding algorithm max block size is %d.\n", name, 16,
                    CYT_ERR_BLOCK_CHECK);
    // With no block size the extension may be 4 bytes at most; with one, the next test allows up
    // to a whole block, so a block of 16 takes 16 but not 17.
    if (c->ext_size > 4 && blk == 0)
      return refuse("%s can not be used, corresponding algorithm max extend size is %d.\n", name, 4,
                    CYT_ERR_BLOCK_CHECK);
    if (blk != 0 && c->ext_size > blk)
      return refuse("%s can not be used, corresponding algorithm max extend size is %d.\n", name,
                    static_cast<sdint4>(blk), CYT_ERR_BLOCK_CHECK);
    if (mode == CYT_MODE_EXTKEY) {
      aq_fprintf_inner(stderr,
                       "%s can not be used for its work_mode is WORK_MODE_EXTKEY and slice_size is "
                       "0.\n",
                       name);
      return CYT_ERR_BLOCK_CHECK;
    }
    // 496 is 31 times 16, whole blocks for a cipher that does not pad; 508 leaves 12 bytes over,
    // so padding gets exercised.
    test_len = cyt_cipher_is_nopad(c) ? 496 : 508;
  }
  // Asked before encrypting, so a cipher whose output size is unknown or too big for enc never
  // gets to write there.
  const udint4 ct = cyt_get_cipher_text_size(id, test_len);
  if (ct == CYT_SIZE_UNKNOWN || ct > kTestArea) return CYT_ERR_BLOCK_CHECK;
  udbyte text[kTestArea], enc[kTestArea], kid[128];
  for (udint4 i = 0; i < test_len; i++) text[i] = static_cast<udbyte>(i);
  const udbyte *k = key;
  udint4 klen = key_len;
  udbyte zeros[CYT_ZBMM_KEY_LEN] = {};
  if (mode == CYT_MODE_EXTKEY) {
    k = zeros;
    klen = 8;
  } else if (mode == CYT_MODE_STOREKEY) {
    cyt_write_key(0, 0, 0, zeros);
    k = zeros;
    klen = CYT_SLICE_KEY_LEN;
  } else if (mode == CYT_MODE_KEY_ID) {
    const sdint4 r = cyt_generate_kid(c, kid, sizeof kid, &klen);
    if (r != 0) return r;
    k = kid;
  } else if (mode == CYT_MODE_ZBMM) {
    cyt_generate_zbmm_key(c, nullptr, zeros, nullptr);
    k = zeros;
    klen = c->key_size;
  }
  // Starts as failure; just a decryption of the exact length clears it, and a single differing
  // byte sets it back.
  sdint4 rc = CYT_ERR_BLOCK_CHECK;
  const sdint4 n = cyt_do_encrypt(mem, id, k, klen, text, test_len, enc, kTestArea);
  if (n >= 0) {
    // Decrypted into a whole test area: a padded cipher text is longer than
    // the text it gives back, and the block modes write whole blocks.
    udbyte back[kTestArea];
    const sdint4 m = cyt_do_decrypt(mem, id, k, klen, enc, static_cast<udint4>(n), back, kTestArea);
    if (m == static_cast<sdint4>(test_len)) {
      rc = 0;
      for (udint4 i = 0; i < test_len; i++)
        if (back[i] != static_cast<udbyte>(i)) rc = CYT_ERR_BLOCK_CHECK;
    }
  }
  // The id is released after both calls have used it, whatever they returned. A failed release
  // replaces the result, even a good one.
  if (mode == CYT_MODE_KEY_ID) {
    const sdint4 f = cyt_free_kid(c, kid, klen);
    if (f != 0) rc = f;
  }
  return rc;
}

// Does nothing for a null key or one whose first byte is zero. Otherwise any negative result of
// the non-strict check halts the server, so call it where stopping is acceptable.
void cyt_check_encrypt_card(void *mem, const udbyte *key, udint4 key_len, udint4 id, udint4 slice) {
  if (key == nullptr || key[0] == 0) return;
  if (cyt_check_block_algrorithm(mem, key, key_len, id, slice, 0) < 0) {
    aq_fprintf_inner(stderr, "Server block encrypt error!!\n");
    aq_fprintf_inner(stderr, "Server exit!!\n");
    kx_sys_halt("Server block encrypt error!", -1);
  }
}

ZQL_C_END
