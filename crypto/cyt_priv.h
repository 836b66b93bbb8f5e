// Private to the crypto layer: the libcrypto prototypes it calls through the
// table, and helpers shared by its files.
#pragma once

#include <stddef.h>

#include "crypto/cyt.h"

namespace cyt_internal {

const udbyte *default_iv();
sdint4 gen_key_set(void *mem_ctx, udint4 cipher_id, const udbyte *key, udint4 key_len,
                   udbyte *key_set_out, sdint4 encrypt, sdint4 full_key);
// Entries in the key cache, -1 without a cache.
sdint4 cache_count();

// Opaque libcrypto types.
struct evp_cipher_ctx;
struct evp_cipher;
struct evp_md_ctx;
struct evp_md;

using des_set_key_fn = void (*)(const void *key, void *schedule);
using des_ecb_fn = void (*)(const void *in, void *out, void *schedule, int enc);
using aes_set_key_fn = int (*)(const udbyte *key, int bits, void *aes_key);
using aes_ecb_fn = void (*)(const udbyte *in, udbyte *out, const void *aes_key, int enc);
using rc4_set_key_fn = void (*)(void *rc4_key, int len, const udbyte *data);
using rc4_fn = void (*)(void *rc4_key, size_t len, const udbyte *in, udbyte *out);
using md_init_fn = int (*)(void *ctx);
using md_update_fn = int (*)(void *ctx, const void *data, size_t len);
using md_final_fn = int (*)(udbyte *out, void *ctx);
using rand_bytes_fn = int (*)(udbyte *buf, int len);
using rand_add_fn = void (*)(const void *buf, int len, double entropy);
using void_fn = void (*)(void);

using cipher_getter_fn = const evp_cipher *(*)(void);
using md_getter_fn = const evp_md *(*)(void);
using cipher_ctx_new_fn = evp_cipher_ctx *(*)(void);
using cipher_ctx_free_fn = void (*)(evp_cipher_ctx *);
using cipher_init_fn = int (*)(evp_cipher_ctx *, const evp_cipher *, void *engine,
                               const udbyte *key, const udbyte *iv);
using cipher_update_fn = int (*)(evp_cipher_ctx *, udbyte *out, int *out_len, const udbyte *in,
                                 int in_len);
using cipher_final_fn = int (*)(evp_cipher_ctx *, udbyte *out, int *out_len);
using cipher_set_padding_fn = int (*)(evp_cipher_ctx *, int pad);
using md_ctx_new_fn = evp_md_ctx *(*)(void);
using md_ctx_free_fn = void (*)(evp_md_ctx *);
using digest_init_fn = int (*)(evp_md_ctx *, const evp_md *, void *engine);
using digest_update_fn = int (*)(evp_md_ctx *, const void *data, size_t len);
using digest_final_fn = int (*)(evp_md_ctx *, udbyte *out, unsigned int *len);

template <typename F>
inline F fn(void *slot) {
  return reinterpret_cast<F>(slot);
}

// Key record in its EVP form: a zero word, the key bytes, the key length.
constexpr size_t kEvpKeyOffset = 8;
constexpr size_t kEvpLenOffset = kEvpKeyOffset + CYT_KEY_MAX;

// True when the id goes to the EVP interface.
inline bool route_is_evp(udint4 id) {
  return cyt_get_enc_type() == 1 && cyt_cipher_is_supported(id);
}

}  // namespace cyt_internal
