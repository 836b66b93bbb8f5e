// Encryption and decryption entry points: key records, the EVP and key-set
// routes, external cipher ids, and the guarded work buffer.
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "crypto/cyt.h"
#include "crypto/cyt_priv.h"
#include "err/halt.h"
#include "knl/mem2_pool.h"

using namespace cyt_internal;

namespace {

// Defaults of the settings that replace a missing key or IV. Every program
// that shares encrypted data with this one must use the same values.
udbyte kx_default_key[CYT_DEFAULT_KEY_LEN] = {
    0xd3, 0x86, 0x7c, 0x6b, 0x4d, 0x62, 0x0d, 0xf8, 0x22, 0xa0, 0x1d, 0xbd, 0xce, 0x08, 0x94, 0x6d,
    0xe1, 0xd1, 0x10, 0xd2, 0x4d, 0xe6, 0x1a, 0x20, 0xaf, 0x53, 0xdf, 0x5d, 0x68, 0xcb, 0xf0, 0x8b};
// The extra element keeps the terminating NUL; cyt_set_global_default_iv replaces only the first
// CYT_DEFAULT_IV_LEN bytes, so the array stays a C string.
udbyte kx_default_iv[CYT_DEFAULT_IV_LEN + 1] = "CayMYvwpQYT61AiMDA8mc6LKtmdSTWBZ";

// Nonzero makes do_crypt work in a guarded heap buffer. do_crypt_with_iv and do_crypt_ex do not
// look at it.
sdint4 cyt_check_flag = 0;

// Written past the caller's capacity in the guarded work buffer.
constexpr udint4 kGuardWord = 0x5A3CC3A5u;

// Room for either form of a key record: the EVP form with raw key bytes, or the key set of the
// low-level route. Nothing in the bytes tells which form it is; route_is_evp(id) decides. The
// bytes start out uninitialised, so init_record or a copy must fill them first.
struct alignas(16) key_record {
  udbyte b[CYT_KEY_SET_SIZE];
};

// A slot holds the address of a library function that returns the cipher object. A slot the
// library did not fill gives null, which evp_run treats as a failure.
const void *getter_result(void *slot) {
  return slot ? static_cast<const void *>(fn<cipher_getter_fn>(slot)()) : nullptr;
}

// Only the functions of the requested direction are demanded, so a library that lacks the decrypt
// calls can still encrypt.
bool evp_ready(bool enc) {
  cyt_lib_t *l = cyt_get_ssl_lib();
  return l->EVP_CIPHER_CTX_new && l->EVP_CIPHER_CTX_free && l->EVP_CIPHER_CTX_set_padding &&
         (enc ? (l->EVP_EncryptInit_ex && l->EVP_EncryptUpdate && l->EVP_EncryptFinal_ex)
              : (l->EVP_DecryptInit_ex && l->EVP_DecryptUpdate && l->EVP_DecryptFinal_ex));
}

// One EVP operation with raw key bytes; the output length or -1.
sdint4 evp_run(bool enc, udint4 id, const udbyte *key, const udbyte *in, udint4 len, udbyte *out,
               const udbyte *iv) {
  // Null when the id names no cipher, or when the loaded library lacks that algorithm and mode.
  auto *cipher = static_cast<const evp_cipher *>(cyt_evp_get_cipher(id));
  cyt_cipher *desc = cyt_find_cipher_by_id(id);
  // EVP takes the input length as an int, so anything above INT_MAX is refused before the cast
  // further down.
  if (!cipher || !desc || !key || len > INT_MAX || !evp_ready(enc)) return -1;
  // Empty input may come without buffers; it must then produce nothing.
  udbyte scratch[32];
  // Remembered before out is redirected to scratch, because the result check at the end must still
  // know that the caller gave no buffer.
  bool no_out = !out;
  if (no_out) {
    if (len) return -1;
    out = scratch;
  }
  // With a length of zero the pointer is not read; it only has to be non-null for the library
  // call.
  if (!in) {
    if (len) return -1;
    in = out;
  }
  cyt_lib_t *l = cyt_get_ssl_lib();
  evp_cipher_ctx *ctx = fn<cipher_ctx_new_fn>(l->EVP_CIPHER_CTX_new)();
  if (!ctx) return -1;
  sdint4 result = -1;
  int n1 = 0, n2 = 0;
  // Modes 16 and 32 are the unpadded ones. For them padding is switched off after the init call,
  // which sets up the context; otherwise EVP would append a padding block when encrypting and
  // expect one when decrypting.
  udint4 mode = desc->work_mode & 0xFF;
  const udbyte *use_iv = iv ? iv : default_iv();
  // Each step runs only if the one before returned 1. The final call writes behind the n1 bytes of
  // the update call. Encrypting 20 bytes with padded AES-CBC gives n1 = 16 and n2 = 16, so 32;
  // decrypting those 32 gives n1 = 16, because the last block is held back, and n2 = 4, so 20.
  if (fn<cipher_init_fn>(enc ? l->EVP_EncryptInit_ex : l->EVP_DecryptInit_ex)(ctx, cipher, nullptr,
                                                                              key, use_iv) == 1 &&
      ((mode != 16 && mode != 32) ||
       fn<cipher_set_padding_fn>(l->EVP_CIPHER_CTX_set_padding)(ctx, 0) == 1) &&
      fn<cipher_update_fn>(enc ? l->EVP_EncryptUpdate : l->EVP_DecryptUpdate)(
          ctx, out, &n1, in, static_cast<int>(len)) == 1 &&
      fn<cipher_final_fn>(enc ? l->EVP_EncryptFinal_ex : l->EVP_DecryptFinal_ex)(ctx, out + n1,
                                                                                 &n2) == 1) {
    result = n1 + n2;
    // Empty input under a padded mode still yields one block of padding. Without a caller's buffer
    // that block went to scratch and is lost, so the call must fail rather than report a length.
    if (no_out && result > 0) result = -1;
  }
  // Reached after success and failure alike, so the context is released exactly once.
  fn<cipher_ctx_free_fn>(l->EVP_CIPHER_CTX_free)(ctx);
  return result;
}

// Capacity an operation needs: the cipher text size when encrypting, the
// input length when decrypting.
udint4 needed_capacity(bool enc, udint4 id, udint4 len) {
  // Plain text is never longer than its cipher text, so room for the input length is enough.
  if (!enc) return len;
  udint4 size = cyt_get_cipher_text_size(id, len);
  return size < len ? CYT_SIZE_UNKNOWN : size;  // a length so large its padding wraps
}

// On entry *out_len is the capacity of out, on success it becomes the length written, and on
// failure it stays as it was.
sdint4 low_evp(bool enc, udint4 id, const udbyte *in, udint4 len, udbyte *out, udint4 *out_len,
               const udbyte *rec, const udbyte *iv) {
  if (!out_len || !rec) return 0;
  // Must come before evp_run, which takes no capacity and would write as much as the cipher
  // produces.
  if (*out_len < needed_capacity(enc, id, len)) return 0;
  // The record holds raw key bytes here, and the library expands them afresh on each call. That is
  // why the record can be const and used again.
  sdint4 r = evp_run(enc, id, rec + kEvpKeyOffset, in, len, out, iv);
  if (r < 0) return 0;
  *out_len = static_cast<udint4>(r);
  return 1;
}

// Fills rec in the form that low will expect. Both functions ask route_is_evp(id) on their own, so
// its answer for an id must not change between making a record and using it.
sdint4 init_record(void *mem_ctx, bool enc, udint4 id, const udbyte *key, udint4 key_len,
                   udbyte *rec, sdint4 full_key) {
  if (!rec) return 0;
  // Only ciphers get a key record: a hash id's record would later be taken
  // for a digest context.
  if (id < CYT_EXTERNAL_ID_MIN) {
    cyt_cipher *c = cyt_find_cipher_by_id(id);
    if (!c || !cyt_cipher_is_encrypt(c)) return 0;
  }
  // Only a null key selects the default, and the caller's key_len is then ignored. A non-null key
  // of length 0 is not replaced.
  if (!key) {
    key = kx_default_key;
    key_len = CYT_DEFAULT_KEY_LEN;
  }
  if (route_is_evp(id)) return cyt_encrypt_init_evp(id, key, key_len, rec);
  // A short key is extended with zeros and a long one is cut at CYT_KEY_MAX: a 5-byte key gives
  // those 5 bytes, zeros behind them, and n = 5.
  udbyte work[CYT_KEY_MAX] = {0};
  udint4 n = key_len > CYT_KEY_MAX ? CYT_KEY_MAX : key_len;
  memcpy(work, key, n);
  return gen_key_set(mem_ctx, id, work, n, rec, enc ? 1 : 0, full_key);
}

// Picks the route for one operation on a prepared record: EVP first, then RC4, then the block
// cipher modes. Returns 1 or 0, with *out_len used as capacity on entry and as length on success.
// External ids have no key record of this kind and are refused.
sdint4 low(bool enc, udint4 id, const udbyte *in, udint4 len, udbyte *out, udint4 *out_len,
           udbyte *rec, const udbyte *iv) {
  if (!rec || !out_len) return 0;
  if (route_is_evp(id)) return low_evp(enc, id, in, len, out, out_len, rec, iv);
  if (id >= CYT_EXTERNAL_ID_MIN) return 0;
  if (!iv) iv = default_iv();
  // Saved first, because the same variable later receives the output length.
  udint4 cap = *out_len;
  udint4 alg = id & CYT_ALG_MASK, mode = id & CYT_MODE_MASK;
  // RC4 is a stream cipher: the output is as long as the input, there is no IV, and the same call
  // serves both directions. It advances the state in rec, so a second call with the same record
  // continues the key stream. Length 0 succeeds without buffers.
  if (alg == CYT_ALG_RC4) {
    cyt_lib_t *l = cyt_get_ssl_lib();
    if (cap < len || !l->RC4 || (len && (!in || !out))) return 0;
    if (len) fn<rc4_fn>(l->RC4)(rec, len, in, out);
    *out_len = len;
    return 1;
  }
  // A block size of zero means the algorithm is not a block cipher known here.
  if (cyt_get_block_size(alg) == 0) return 0;
  // The CFB and OFB functions below receive no capacity, so this check is the only bound on what
  // they write.
  if (cap < needed_capacity(enc, id, len)) return 0;
  switch (mode) {
    case CYT_MODE_ECB:
      return enc ? cyt_ecb_encrypt(alg, in, len, out, out_len, rec)
                 : cyt_ecb_decrypt(alg, in, len, out, out_len, rec);
    case CYT_MODE_CBC:
      return enc ? cyt_cbc_encrypt(alg, in, len, out, out_len, rec, iv)
                 : cyt_cbc_decrypt(alg, in, len, out, out_len, rec, iv);
    case CYT_MODE_CFB:
    case CYT_MODE_OFB: {
      sdint4 ok = mode == CYT_MODE_CFB ? (enc ? cyt_cfb_encrypt(alg, in, len, out, rec, iv)
                                              : cyt_cfb_decrypt(alg, in, len, out, rec, iv))
                                       : (enc ? cyt_ofb_encrypt(alg, in, len, out, rec, iv)
                                              : cyt_ofb_decrypt(alg, in, len, out, rec, iv));
      // These modes add no padding, so the length is that of the input; it is stored only on
      // success.
      if (ok) *out_len = len;
      return ok;
    }
    case CYT_MODE_CBC_NOPAD:
      return enc ? cyt_cbc_encrypt_nopad(alg, in, len, out, out_len, rec, iv)
                 : cyt_cbc_decrypt_nopad(alg, in, len, out, out_len, rec, iv);
    case CYT_MODE_ECB_NOPAD:
      return enc ? cyt_ecb_encrypt_nopad(alg, in, len, out, out_len, rec)
                 : cyt_ecb_decrypt_nopad(alg, in, len, out, out_len, rec);
    // CFB1 and CFB8 end here too: they exist only on the EVP route.
    default:
      return 0;
  }
}

// Turns the 1 or 0 of low into the output length or -1. The null IV means the default one is used.
sdint4 run_with_record(bool enc, udint4 id, udbyte *rec, const udbyte *in, udint4 len, udbyte *out,
                       udint4 out_cap) {
  udint4 n = out_cap;
  return low(enc, id, in, len, out, &n, rec, nullptr) ? static_cast<sdint4>(n) : -1;
}

// An external library's operation; its result, -1 when it is not there.
sdint4 external_crypt(bool enc, udint4 id, const udbyte *key, udint4 key_len, const udbyte *in,
                      udint4 len, udbyte *out, udint4 out_cap) {
  if (!cyt_get_external_ciphers()->loaded) return -1;
  cyt_cipher *c = cyt_find_cipher_by_id(id);
  cyt_crypto *lib = c ? c->lib : nullptr;
  // Null for an unknown id and for a cipher that has no external library behind it.
  if (!lib) return -1;
  cyt_ext_init_fn init = enc ? lib->cipher_encrypt_init : lib->cipher_decrypt_init;
  cyt_ext_crypt_fn crypt = enc ? lib->cipher_encrypt : lib->cipher_decrypt;
  if (!init || !crypt) return -1;
  void *session = nullptr;
  // A failed init returns without cleanup; once init has succeeded, cleanup runs whatever crypt
  // returned, if the library offers it.
  if (!init(id, key, key_len, &session)) return -1;
  // Passed on unchecked; do_crypt and do_crypt_ex compare it with the capacity.
  sdint4 r = crypt(id, session, in, len, out, out_cap);
  if (lib->cipher_cleanup) lib->cipher_cleanup(id, session);
  return r;
}

// One complete operation from a raw key: optional guarded buffer, temporary key record, run,
// cleanup. Returns the output length or -1.
sdint4 do_crypt(bool enc, void *mem_ctx, udint4 id, const udbyte *key, udint4 key_len,
                const udbyte *in, udint4 len, udbyte *out, udint4 out_cap) {
  udbyte *buffer = out;
  udbyte *work = nullptr;
  // The operation writes to a heap buffer four bytes larger than the caller's. With out_cap = 100
  // the guard word fills bytes 100 to 103, so a write past the capacity alters it. It is stored
  // with memcpy because that offset need not be aligned.
  if (cyt_check_flag) {
    work = static_cast<udbyte *>(
        mem_malloc_ex(mem_ctx, static_cast<size_t>(out_cap) + sizeof kGuardWord, KX_FLINE));
    if (!work) kx_sys_halt("Out of memory!", -1);
    memset(work, 0, static_cast<size_t>(out_cap) + sizeof kGuardWord);
    memcpy(work + out_cap, &kGuardWord, sizeof kGuardWord);
    buffer = work;
  }
  sdint4 r;
  if (id >= CYT_EXTERNAL_ID_MIN) {
    r = external_crypt(enc, id, key, key_len, in, len, buffer, out_cap);
  } else {
    // The record lives for this one call; cyt_cleanup runs after success and failure of the
    // operation, but not when init_record failed.
    key_record rec;
    if (!init_record(mem_ctx, enc, id, key, key_len, rec.b, 0)) {
      r = -1;
    } else {
      r = run_with_record(enc, id, rec.b, in, len, buffer, out_cap);
      cyt_cleanup(id, rec.b);
    }
  }
  // Compared in 64 bits because a capacity such as 3000000000 does not fit a signed 32-bit value.
  // This has to precede the copy below, which trusts r as the number of bytes in work.
  if (r > static_cast<sdint8>(out_cap)) r = -1;  // a library claiming more than it had room for
  if (work) {
    if (r >= 0) {
      // The guard is tested before anything is copied, so in this mode the caller's buffer
      // receives only output that stayed within its capacity.
      if (memcmp(work + out_cap, &kGuardWord, sizeof kGuardWord) != 0)
        kx_sys_halt(enc ? "ENCRYPT ERROR!" : "DECRYPT ERROR!", -1);
      if (r > 0) memcpy(out, work, static_cast<size_t>(r));
    }
    mem_free(mem_ctx, work);
  }
  return r;
}

// Like do_crypt, but with the caller's IV, with full_key set to 1 for the key record, and without
// the guarded buffer or external ciphers.
sdint4 do_crypt_with_iv(bool enc, void *mem_ctx, udint4 id, const udbyte *key, udint4 key_len,
                        const udbyte *in, udint4 len, udbyte *out, udint4 out_cap, const udbyte *iv,
                        udint4 iv_len) {
  if (id >= CYT_EXTERNAL_ID_MIN) return -1;
  key_record rec;
  if (!init_record(mem_ctx, enc, id, key, key_len, rec.b, 1)) return -1;
  // Starts as zeros, so an 8-byte IV fills bytes 0 to 7 and the rest stay zero; a longer IV than
  // the area is cut. A null iv selects the default and iv_len is ignored.
  udbyte iv_area[CYT_DEFAULT_IV_LEN] = {0};
  if (iv) {
    memcpy(iv_area, iv, iv_len > CYT_DEFAULT_IV_LEN ? CYT_DEFAULT_IV_LEN : iv_len);
  } else {
    memcpy(iv_area, default_iv(), CYT_DEFAULT_IV_LEN);
  }
  udint4 n = out_cap;
  sdint4 ok = low(enc, id, in, len, out, &n, rec.b, iv_area);
  cyt_cleanup(id, rec.b);
  return ok ? static_cast<sdint4>(n) : -1;
}

// Runs on the records already prepared in the context, which avoids deriving the key again for
// each value. External ciphers use the context's raw key instead and open a session per call.
sdint4 do_crypt_ex(bool enc, cyt_cache_info *ctx, const udbyte *in, udint4 len, udbyte *out,
                   udint4 out_cap) {
  if (!ctx) return -1;
  udint4 id = ctx->cipher_id;
  if (id >= CYT_EXTERNAL_ID_MIN) {
    sdint4 r = external_crypt(enc, id, ctx->key, ctx->key_len, in, len, out, out_cap);
    return r > static_cast<sdint8>(out_cap) ? -1 : r;
  }
  udbyte *rec = enc ? ctx->enc_key : ctx->dec_key;
  if (!rec) return -1;
  // RC4 changes its state as it runs. Used in place, the context's record would make the second
  // value depend on the length of the first, and neither could then be decrypted on its own.
  if ((id & CYT_ALG_MASK) == CYT_ALG_RC4) {
    // Every value starts from the context's state; the context never advances.
    key_record copy;
    memcpy(copy.b, rec, CYT_KEY_SET_SIZE);
    return run_with_record(enc, id, copy.b, in, len, out, out_cap);
  }
  return run_with_record(enc, id, rec, in, len, out, out_cap);
}

}  // namespace

namespace cyt_internal {

// Points at the live array, so a later cyt_set_global_default_iv changes the bytes seen through
// it.
const udbyte *default_iv() { return kx_default_iv; }

}  // namespace cyt_internal

ZQL_C_BEGIN

sdint4 cyt_cipher_is_supported(udint4 id) {
  // Only DES and RC4 answer 0. A nonzero answer does not prove that the id exists; cyt_gen_des_key
  // uses it to choose the record form.
  udint4 alg = id & CYT_ALG_MASK;
  return alg != CYT_ALG_DES && alg != CYT_ALG_RC4;
}

// The live array, not a copy: a later cyt_set_global_default_key shows through this pointer.
const udbyte *cyt_get_global_default_key(void) { return kx_default_key; }

sdint4 cyt_set_global_default_key(const udbyte *key, udint4 len) {
  // The length must match exactly; a shorter key is refused rather than padded.
  if (!key || len != CYT_DEFAULT_KEY_LEN) return 0;
  memcpy(kx_default_key, key, CYT_DEFAULT_KEY_LEN);
  return 1;
}

sdint4 cyt_set_global_default_iv(const char *iv, udint4 len) {
  if (!iv || len != CYT_DEFAULT_IV_LEN) return 0;
  // The whole IV is checked before the copy, so a refused one leaves the old value intact. Bytes
  // from 0x80 up fail either way: they are negative where char is signed and above 0x7E where it
  // is not.
  for (udint4 i = 0; i < len; i++) {
    if (iv[i] < 0x20 || iv[i] > 0x7E) return 0;
  }
  memcpy(kx_default_iv, iv, CYT_DEFAULT_IV_LEN);
  return 1;
}

void cyt_set_check_flag(sdint4 value) { cyt_check_flag = value; }

// Maps an id to the library's cipher object in two steps: the algorithm selects a row of getters,
// then the mode selects one of them. Null when the id, the mode or the library's getter is
// missing.
const void *cyt_evp_get_cipher(udint4 id) {
  if (id >= CYT_EXTERNAL_ID_MIN) return nullptr;
  cyt_lib_t *l = cyt_get_ssl_lib();
  udint4 alg = id & CYT_ALG_MASK, mode = id & CYT_MODE_MASK;
  // Without algorithm bits only SM4 ids are accepted, and those lie wholly inside the mode mask;
  // other stray bits mean an unknown id.
  if (alg == 0 && (id & ~CYT_MODE_MASK) != 0) return nullptr;
  if (alg == 0 && !(id & CYT_ALG_SM4)) return nullptr;
  // An SM4 id of 0x42, for example, gives mode 2; without the narrower mask the mode would stay
  // 0x42 and match no case below.
  if (alg == 0) mode = id & 0x3F;  // SM4 ids carry 0x40 beside the mode
  // The row stores getter addresses; only the chosen one is called. A null entry marks a mode not
  // offered for that algorithm, such as CFB1 outside AES.
  struct row {
    void *ecb, *cbc, *cfb, *cfb1, *cfb8, *ofb;
  } r;
  switch (alg) {
    case 0:
      r = {l->EVP_sm4_ecb, l->EVP_sm4_cbc, l->EVP_sm4_cfb128, nullptr, nullptr, l->EVP_sm4_ofb};
      break;
    case CYT_ALG_DESEDE:
      r = {l->EVP_des_ede_ecb, l->EVP_des_ede_cbc, l->EVP_des_ede_cfb64, nullptr, nullptr,
           l->EVP_des_ede_ofb};
      break;
    case CYT_ALG_DESEDE_3KEY:
      r = {l->EVP_des_ede3_ecb, l->EVP_des_ede3_cbc, l->EVP_des_ede3_cfb64, nullptr, nullptr,
           l->EVP_des_ede3_ofb};
      break;
    case CYT_ALG_AES128:
      r = {l->EVP_aes_128_ecb,  l->EVP_aes_128_cbc,  l->EVP_aes_128_cfb128,
           l->EVP_aes_128_cfb1, l->EVP_aes_128_cfb8, l->EVP_aes_128_ofb};
      break;
    case CYT_ALG_AES192:
      r = {l->EVP_aes_192_ecb,  l->EVP_aes_192_cbc,  l->EVP_aes_192_cfb128,
           l->EVP_aes_192_cfb1, l->EVP_aes_192_cfb8, l->EVP_aes_192_ofb};
      break;
    case CYT_ALG_AES256:
      r = {l->EVP_aes_256_ecb,  l->EVP_aes_256_cbc,  l->EVP_aes_256_cfb128,
           l->EVP_aes_256_cfb1, l->EVP_aes_256_cfb8, l->EVP_aes_256_ofb};
      break;
    default:
      return nullptr;
  }
  // Padded and unpadded variants share one cipher object, since padding is a setting of the
  // context that evp_run makes.
  switch (mode) {
    case CYT_MODE_ECB:
    case CYT_MODE_ECB_NOPAD:
      return getter_result(r.ecb);
    case CYT_MODE_CBC:
    case CYT_MODE_CBC_NOPAD:
      return getter_result(r.cbc);
    case CYT_MODE_CFB:
      return getter_result(r.cfb);
    case CYT_MODE_CFB1:
      return getter_result(r.cfb1);
    case CYT_MODE_CFB8:
      return getter_result(r.cfb8);
    case CYT_MODE_OFB:
      return getter_result(r.ofb);
    default:
      return nullptr;
  }
}

sdint4 cyt_encrypt_init_evp(udint4 id, const udbyte *key, udint4 key_len, udbyte *key_record_out) {
  if (!key_record_out) return 0;
  cyt_cipher *c = cyt_find_cipher_by_id(id);
  if (!c) return 0;
  // The EVP form is the zero word, the key area and the length; the rest of
  // the record is never read in this form.
  memset(key_record_out, 0, kEvpLenOffset + sizeof(udint2));
  // The key is cut to what the cipher takes, and a shorter one is followed by the zeros set above.
  // This matters because EVP is given no key length and reads as many bytes as the cipher needs.
  udint4 n = c->key_size < key_len ? c->key_size : key_len;
  if (n > CYT_KEY_MAX) n = CYT_KEY_MAX;
  if (n && key) memcpy(key_record_out + kEvpKeyOffset, key, n);
  udint2 n16 = static_cast<udint2>(n);
  memcpy(key_record_out + kEvpLenOffset, &n16, sizeof n16);
  return 1;
}

sdint4 cyt_encrypt_init(void *mem_ctx, udint4 id, const udbyte *key, udint4 key_len,
                        udbyte *key_record_out, sdint4 full_key) {
  return init_record(mem_ctx, true, id, key, key_len, key_record_out, full_key);
}

sdint4 cyt_decrypt_init(void *mem_ctx, udint4 id, const udbyte *key, udint4 key_len,
                        udbyte *key_record_out, sdint4 full_key) {
  return init_record(mem_ctx, false, id, key, key_len, key_record_out, full_key);
}

sdint4 cyt_encrypt_low(udint4 id, const udbyte *in, udint4 len, udbyte *out, udint4 *out_len,
                       udbyte *key_record, const udbyte *iv) {
  return low(true, id, in, len, out, out_len, key_record, iv);
}

sdint4 cyt_decrypt_low(udint4 id, const udbyte *in, udint4 len, udbyte *out, udint4 *out_len,
                       udbyte *key_record, const udbyte *iv) {
  return low(false, id, in, len, out, out_len, key_record, iv);
}

// Skips the route decision of cyt_encrypt_low, so the record must be in EVP form, as
// cyt_encrypt_init_evp makes it. A key set passed here would be read as raw key bytes.
sdint4 cyt_encrypt_low_evp(udint4 id, const udbyte *in, udint4 len, udbyte *out, udint4 *out_len,
                           const udbyte *key_record, const udbyte *iv) {
  return low_evp(true, id, in, len, out, out_len, key_record, iv);
}

sdint4 cyt_decrypt_low_evp(udint4 id, const udbyte *in, udint4 len, udbyte *out, udint4 *out_len,
                           const udbyte *key_record, const udbyte *iv) {
  return low_evp(false, id, in, len, out, out_len, key_record, iv);
}

// Uses the default IV and a record made beforehand by cyt_encrypt_init; returns the output length
// or -1.
sdint4 cyt_encrypt(udint4 id, udbyte *key_record, const udbyte *in, udint4 len, udbyte *out,
                   udint4 out_cap) {
  return run_with_record(true, id, key_record, in, len, out, out_cap);
}

sdint4 cyt_decrypt(udint4 id, udbyte *key_record, const udbyte *in, udint4 len, udbyte *out,
                   udint4 out_cap) {
  return run_with_record(false, id, key_record, in, len, out, out_cap);
}

sdint4 cyt_do_encrypt(void *mem_ctx, udint4 id, const udbyte *key, udint4 key_len, const udbyte *in,
                      udint4 len, udbyte *out, udint4 out_cap) {
  return do_crypt(true, mem_ctx, id, key, key_len, in, len, out, out_cap);
}

sdint4 cyt_do_decrypt(void *mem_ctx, udint4 id, const udbyte *key, udint4 key_len, const udbyte *in,
                      udint4 len, udbyte *out, udint4 out_cap) {
  return do_crypt(false, mem_ctx, id, key, key_len, in, len, out, out_cap);
}

sdint4 cyt_do_encrypt_with_iv(void *mem_ctx, udint4 id, const udbyte *key, udint4 key_len,
                              const udbyte *in, udint4 len, udbyte *out, udint4 out_cap,
                              const udbyte *iv, udint4 iv_len) {
  return do_crypt_with_iv(true, mem_ctx, id, key, key_len, in, len, out, out_cap, iv, iv_len);
}

sdint4 cyt_do_decrypt_with_iv(void *mem_ctx, udint4 id, const udbyte *key, udint4 key_len,
                              const udbyte *in, udint4 len, udbyte *out, udint4 out_cap,
                              const udbyte *iv, udint4 iv_len) {
  return do_crypt_with_iv(false, mem_ctx, id, key, key_len, in, len, out, out_cap, iv, iv_len);
}

sdint4 cyt_do_encrypt_ex(cyt_cache_info *context, const udbyte *in, udint4 len, udbyte *out,
                         udint4 out_cap) {
  return do_crypt_ex(true, context, in, len, out, out_cap);
}

sdint4 cyt_do_decrypt_ex(cyt_cache_info *context, const udbyte *in, udint4 len, udbyte *out,
                         udint4 out_cap) {
  return do_crypt_ex(false, context, in, len, out, out_cap);
}

// Retires the records of a context; afterwards do_crypt_ex returns -1 for ciphers that need a
// record, until new ones are set.
void cyt_clear_cache_info(cyt_cache_info *context) {
  if (!context) return;
  cyt_cipher *c = cyt_find_cipher_by_id(context->cipher_id);
  // For a hash id the pointers are dropped before the cleanup calls, so that cyt_cleanup is not
  // run on them as key records.
  if (c && !cyt_cipher_is_encrypt(c)) context->enc_key = context->dec_key = nullptr;
  if (context->enc_key) cyt_cleanup(context->cipher_id, context->enc_key);
  // Both directions may share one record, which must be cleaned up only once.
  if (context->dec_key && context->dec_key != context->enc_key)
    cyt_cleanup(context->cipher_id, context->dec_key);
  context->enc_key = nullptr;
  context->dec_key = nullptr;
  context->state = 0;
  // Only mode 'M' empties the key; in other modes key and key_len stay in the context.
  if (context->mode == 'M') {
    context->key[0] = 0;
    context->key_len = 0;
  }
}

// Takes raw key bytes, which must be as long as the cipher needs because nothing pads them here.
// No capacity is passed either, so out must have room for the padded cipher text. The IV is the
// default one.
sdint4 cyt_do_encrypt_evp(void *reserved, udint4 id, const udbyte *key, udint4 reserved2,
                          const udbyte *in, udint4 len, udbyte *out) {
  return evp_run(true, id, key, in, len, out, nullptr);
}

sdint4 cyt_do_decrypt_evp(void *reserved, udint4 id, const udbyte *key, udint4 reserved2,
                          const udbyte *in, udint4 len, udbyte *out) {
  return evp_run(false, id, key, in, len, out, nullptr);
}

sdint4 cyt_gen_des_key(udint4 id, const udbyte *key, udint4 key_len, udbyte *key_record_out) {
  if (!key_record_out) return 0;
  // With the EVP type active, ids other than DES and RC4 get the EVP form. In the remaining cases
  // a DES key schedule is built, whatever algorithm the id names.
  if (cyt_get_enc_type() != 0 && cyt_cipher_is_supported(id))
    return cyt_encrypt_init_evp(id, key, key_len, key_record_out);
  cyt_lib_t *l = cyt_get_ssl_lib();
  if (!l->DES_set_key_unchecked) return 0;
  // DES takes 8 bytes: a shorter key is filled up with zeros, bytes beyond the eighth are ignored,
  // and a null key counts as 8 zero bytes.
  udbyte k[8] = {0};
  if (key) memcpy(k, key, key_len < 8 ? key_len : 8);
  memset(key_record_out, 0, CYT_KEY_SET_SIZE);
  fn<des_set_key_fn>(l->DES_set_key_unchecked)(k, key_record_out);
  return 1;
}

// Prints the id and the lengths only: plain text and key material never
// leave the process through the console.
sdint4 cyt_do_encrypt_for_eval(void *mem_ctx, udint4 id, const udbyte *key, udint4 key_len,
                               const udbyte *in, udint4 len, udbyte *out, udint4 out_cap) {
  sdint4 r = cyt_do_encrypt(mem_ctx, id, key, key_len, in, len, out, out_cap);
  if (r < 0) return r;
  // Holding the stream lock keeps the line whole when several threads print at once. A failed
  // encryption has already returned and prints nothing.
  flockfile(stdout);
  aq_fprintf_inner(stdout, "cipher id: %u, plain text: length: %d, cipher text: length: %d\n", id,
                   static_cast<sdint4>(len), r);
  funlockfile(stdout);
  return r;
}

ZQL_C_END
