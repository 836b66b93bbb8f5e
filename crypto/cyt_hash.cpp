// Digests and keyed digests by hash id, through EVP or the low-level
// functions of libcrypto, or through an external library.
#include <stdio.h>
#include <string.h>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "crypto/cyt.h"
#include "crypto/cyt_priv.h"

using namespace cyt_internal;

namespace {

// Computes digests and keyed digests in one call or in init, update and final steps, and compares
// them with expected values. A built-in hash id goes through an EVP context or through the
// low-level functions, as cyt_get_enc_type decides; an external id and the keyed digests go to the
// library attached to the cipher entry. The check functions compute into a local buffer and leave
// the comparison to check. The enc type must stay the same from init to cyt_cleanup, because it
// decides what the context pointer refers to.
struct low_route {
  void *init, *update, *final;
  udint4 len;
};

// The low-level functions of a hash id; all null when it has none.
low_route low_functions(udint4 id) {
  cyt_lib_t *l = cyt_get_ssl_lib();
  // The algorithm sits above the low 7 bits of the id, 22 bits wide: 17 << 7 = 2176 reaches case
  // 17, and so does 2177, since the low bits drop out.
  switch ((id >> 7) & 0x3FFFFF) {
    case 17:
      return {l->SHA224_Init, l->SHA224_Update, l->SHA224_Final, 28};
    case 18:
      return {l->SHA256_Init, l->SHA256_Update, l->SHA256_Final, 32};
    case 19:
      return {l->SHA384_Init, l->SHA384_Update, l->SHA384_Final, 48};
    case 20:
      return {l->SHA512_Init, l->SHA512_Update, l->SHA512_Final, 64};
    case 34:
      return {l->MD5_Init, l->MD5_Update, l->MD5_Final, 16};
    case 36:
      return {l->SHA1_Init, l->SHA1_Update, l->SHA1_Final, 20};
    default:
      return {nullptr, nullptr, nullptr, 0};
  }
}

// Picks the EVP getter by the same id bits as low_functions and calls it. Case 21 is listed only
// here, so that hash has no low-level route. Null means an unlisted id or a getter that was not
// bound.
const evp_md *evp_digest(udint4 id) {
  cyt_lib_t *l = cyt_get_ssl_lib();
  void *getter = nullptr;
  switch ((id >> 7) & 0x3FFFFF) {
    case 17:
      getter = l->EVP_sha224;
      break;
    case 18:
      getter = l->EVP_sha256;
      break;
    case 19:
      getter = l->EVP_sha384;
      break;
    case 20:
      getter = l->EVP_sha512;
      break;
    case 21:
      getter = l->EVP_sm3;
      break;
    case 34:
      getter = l->EVP_md5;
      break;
    case 36:
      getter = l->EVP_sha1;
      break;
    default:
      break;
  }
  return getter ? fn<md_getter_fn>(getter)() : nullptr;
}

// The kind of an entry is the low byte of its type, so the higher bits are masked off before the
// comparison.
bool is_builtin_hash(udint4 id) {
  if (id >= CYT_EXTERNAL_ID_MIN) return false;
  cyt_cipher *c = cyt_find_cipher_by_id(id);
  return c && (c->type & 0xFF) == CYT_TYPE_HASH;
}

// Context area of a low-level digest.
struct alignas(16) low_ctx {
  udbyte b[CYT_HASH_CTX_SIZE];
};

// One-shot digest through the library of the cipher entry. The three hash functions are tested
// before init, so a session is not opened that could not be finished; cipher_cleanup is optional.
sdint4 external_digest(udint4 id, const udbyte *data, udint4 len, udbyte *out, udint4 out_cap) {
  if (!cyt_get_external_ciphers()->loaded) return -1;
  cyt_cipher *c = cyt_find_cipher_by_id(id);
  cyt_crypto *lib = c ? c->lib : nullptr;
  if (!lib || !lib->cipher_hash_init || !lib->cipher_hash_update || !lib->cipher_hash_final)
    return -1;
  void *session = nullptr;
  if (!lib->cipher_hash_init(id, &session)) return -1;
  lib->cipher_hash_update(id, session, data, len);
  sdint4 r = lib->cipher_hash_final(id, session, out, out_cap);
  // Runs whether or not final succeeded, since the session exists from init on.
  if (lib->cipher_cleanup) lib->cipher_cleanup(id, session);
  return r;
}

// Gives 1 only when the lengths agree and no byte differs. The differences are gathered with OR
// and tested once after the loop, so the time taken does not depend on where the first mismatch
// lies.
sdint4 check(sdint4 computed, const udbyte *work, const udbyte *expected, udint4 expected_len) {
  if (computed < 0 || static_cast<udint4>(computed) != expected_len || !expected) return 0;
  udbyte diff = 0;
  for (udint4 i = 0; i < expected_len; i++) diff |= work[i] ^ expected[i];
  return diff == 0;
}

// Size of the stack buffer in the check functions and so the longest expected digest they take; a
// longer one gives 0 before anything is computed.
constexpr udint4 kCheckArea = 1024;

}  // namespace

ZQL_C_BEGIN

sdint4 cyt_hash_init_evp(udint4 id, void **context_out) {
  cyt_lib_t *l = cyt_get_ssl_lib();
  if (!context_out || !l->EVP_MD_CTX_new || !l->EVP_DigestInit_ex || !l->EVP_MD_CTX_free) return 0;
  const evp_md *md = evp_digest(id);
  if (!md) return 0;
  evp_md_ctx *ctx = fn<md_ctx_new_fn>(l->EVP_MD_CTX_new)();
  if (!ctx) return 0;
  // The context belongs to this function until init succeeds, so a failure frees it here and
  // leaves *context_out as it was.
  if (fn<digest_init_fn>(l->EVP_DigestInit_ex)(ctx, md, nullptr) < 1) {
    fn<md_ctx_free_fn>(l->EVP_MD_CTX_free)(ctx);
    return 0;
  }
  *context_out = ctx;
  return 1;
}

// Null data is accepted only together with length 0.
void cyt_hash_update_evp(void *context, const udbyte *data, udint4 len) {
  cyt_lib_t *l = cyt_get_ssl_lib();
  if (!context || !l->EVP_DigestUpdate || (!data && len)) return;
  fn<digest_update_fn>(l->EVP_DigestUpdate)(static_cast<evp_md_ctx *>(context), data, len);
}

sdint4 cyt_hash_final_evp(udint4 id, void *context, udbyte *out, udint4 out_cap) {
  cyt_lib_t *l = cyt_get_ssl_lib();
  cyt_cipher *c = cyt_find_cipher_by_id(id);
  if (!context) return 0;
  // EVP_DigestFinal_ex is told no capacity, so the room is checked beforehand, with the entry's
  // key_size as the size needed. The context stays allocated until cyt_cleanup.
  if (!c || !out || out_cap < c->key_size || !l->EVP_DigestFinal_ex) return -1;
  unsigned int n = 0;
  if (fn<digest_final_fn>(l->EVP_DigestFinal_ex)(static_cast<evp_md_ctx *>(context), out, &n) != 1)
    return -1;
  return static_cast<sdint4>(n);
}

// With enc type 1 a new EVP context replaces whatever *context_in_out held. Otherwise the caller
// must have put memory for a low-level context there, and it is initialised in place.
sdint4 cyt_hash_init(udint4 id, void **context_in_out) {
  if (!context_in_out) return 0;
  if (cyt_get_enc_type() == 1) return cyt_hash_init_evp(id, context_in_out);
  if (!*context_in_out) return 0;
  low_route r = low_functions(id);
  if (!r.init || !r.update || !r.final) return 0;
  return fn<md_init_fn>(r.init)(*context_in_out) == 1;
}

void cyt_hash_update(udint4 id, void *context, const udbyte *data, udint4 len) {
  if (!context) return;
  if (cyt_get_enc_type() == 1) {
    cyt_hash_update_evp(context, data, len);
    return;
  }
  low_route r = low_functions(id);
  if (r.update && (data || !len)) fn<md_update_fn>(r.update)(context, data, len);
}

sdint4 cyt_hash_final(udint4 id, void *context, udbyte *out, udint4 out_cap) {
  if (!context) return 0;
  if (cyt_get_enc_type() == 1) return cyt_hash_final_evp(id, context, out, out_cap);
  low_route r = low_functions(id);
  // r.len is the full digest length: SHA384 with out_cap 32 gives 0 and writes nothing, since 32 <
  // 48.
  if (!r.final || !out || out_cap < r.len) return 0;
  fn<md_final_fn>(r.final)(out, context);
  return static_cast<sdint4>(r.len);
}

// Frees only an EVP context of a built-in hash. On the low-level route the context is the caller's
// own memory, so the call does nothing and may follow final on either route.
void cyt_cleanup(udint4 id, void *context) {
  if (!context || cyt_get_enc_type() != 1 || !is_builtin_hash(id)) return;
  cyt_lib_t *l = cyt_get_ssl_lib();
  if (l->EVP_MD_CTX_free)
    fn<md_ctx_free_fn>(l->EVP_MD_CTX_free)(static_cast<evp_md_ctx *>(context));
}

sdint4 cyt_hash_gen_digest(udint4 id, const udbyte *data, udint4 len, udbyte *out, udint4 out_cap) {
  if (id >= CYT_EXTERNAL_ID_MIN) return external_digest(id, data, len, out, out_cap);
  if (!is_builtin_hash(id)) return -1;
  // Backs the low-level route; with EVP, cyt_hash_init overwrites ctx and the area stays unused.
  // Cleanup therefore gets ctx and not the area.
  low_ctx area;
  void *ctx = area.b;
  if (!cyt_hash_init(id, &ctx)) return -1;
  cyt_hash_update(id, ctx, data, len);
  sdint4 r = cyt_hash_final(id, ctx, out, out_cap);
  cyt_cleanup(id, ctx);
  return r;
}

// Keyed digests are computed by an external library only; without a loaded one, or with one of its
// three functions absent, the result is -1.
sdint4 cyt_hash_mac_gen_digest(udint4 id, const udbyte *key, udint4 key_len, const udbyte *data,
                               udint4 len, udbyte *out, udint4 out_cap) {
  if (!cyt_get_external_ciphers()->loaded) return -1;
  cyt_cipher *c = cyt_find_cipher_by_id(id);
  cyt_crypto *lib = c ? c->lib : nullptr;
  if (!lib || !lib->cipher_hash_mac_init || !lib->cipher_hash_mac_update ||
      !lib->cipher_hash_mac_final)
    return -1;
  void *session = nullptr;
  if (!lib->cipher_hash_mac_init(id, key, key_len, &session)) return -1;
  sdint4 r = -1;
  // The session is the last argument here, while cipher_hash_update takes it second. When update
  // fails, final is skipped and r stays -1, but the session is still cleaned up.
  if (lib->cipher_hash_mac_update(id, data, len, session)) {
    r = lib->cipher_hash_mac_final(id, session, out, out_cap);
    if (r < 0) r = -1;
  }
  if (lib->cipher_cleanup) lib->cipher_cleanup(id, session);
  return r;
}

// Chooses by the type of the entry; a plain hash ignores the key.
sdint4 cyt_hash_gen_digest_ex(udint4 id, const udbyte *key, udint4 key_len, const udbyte *data,
                              udint4 len, udbyte *out, udint4 out_cap) {
  cyt_cipher *c = cyt_find_cipher_by_id(id);
  if (!c) return -1;
  switch (c->type & 0xFF) {
    case CYT_TYPE_HMAC:
      return cyt_hash_mac_gen_digest(id, key, key_len, data, len, out, out_cap);
    case CYT_TYPE_HASH:
      return cyt_hash_gen_digest(id, data, len, out, out_cap);
    default:
      return -1;
  }
}

sdint4 cyt_hash_check_digest(udint4 id, const udbyte *data, udint4 len, const udbyte *expected,
                             udint4 expected_len) {
  if (expected_len > kCheckArea) return 0;
  udbyte work[kCheckArea];
  // expected_len doubles as the output capacity. On the low-level route an expected length of 20
  // for SHA256 makes cyt_hash_final return 0, since 20 < 32, and check refuses it because 0 is not
  // 20.
  return check(cyt_hash_gen_digest(id, data, len, work, expected_len), work, expected,
               expected_len);
}

sdint4 cyt_hash_check_digest_ex(udint4 id, const udbyte *key, udint4 key_len, const udbyte *data,
                                udint4 len, const udbyte *expected, udint4 expected_len) {
  if (expected_len > kCheckArea) return 0;
  udbyte work[kCheckArea];
  return check(cyt_hash_gen_digest_ex(id, key, key_len, data, len, work, expected_len), work,
               expected, expected_len);
}

// Prints the id and the lengths only, never the data or the digest.
sdint4 cyt_hash_gen_digest_ex_for_eval(udint4 id, const udbyte *key, udint4 key_len,
                                       const udbyte *data, udint4 len, udbyte *out,
                                       udint4 out_cap) {
  cyt_cipher *c = cyt_find_cipher_by_id(id);
  if (!c) return -1;
  switch (c->type & 0xFF) {
    case CYT_TYPE_HASH:
      return cyt_hash_gen_digest(id, data, len, out, out_cap);
    case CYT_TYPE_HMAC: {
      sdint4 r = cyt_hash_mac_gen_digest(id, key, key_len, data, len, out, out_cap);
      if (r >= 0) {
        // Holding the stream lock keeps the line in one piece when several threads print.
        flockfile(stdout);
        aq_fprintf_inner(stdout, "HMAC id: %u, plain text: length: %d, HMAC : length: %d\n", id,
                         static_cast<sdint4>(len), r);
        funlockfile(stdout);
      }
      return r;
    }
    default:
      return -1;
  }
}

// print decides only whether a successful HMAC is reported on stdout; the digest and the return
// value are the same on both paths.
sdint4 cyt_hash_gen_digest_ex2(udint4 id, const udbyte *key, udint4 key_len, const udbyte *data,
                               udint4 len, udbyte *out, udint4 out_cap, sdint4 print) {
  return print ? cyt_hash_gen_digest_ex_for_eval(id, key, key_len, data, len, out, out_cap)
               : cyt_hash_gen_digest_ex(id, key, key_len, data, len, out, out_cap);
}

ZQL_C_END
