// Diffie-Hellman key pairs and shared values over the fixed 512-bit group.
#include "crypto/cyt_dh.h"

#include <string.h>

#include "base/kx_base.h"
#include "crypto/cyt_bn.h"
#include "crypto/cyt_rsa.h"

using namespace cyt_internal;

namespace {

// A safe prime; the peer uses the same one.
const udbyte kx_DH_DEF_N[KX_DH_KEY_LEN] = {
    0xC7, 0xA5, 0x33, 0xDE, 0xE2, 0x20, 0xE4, 0xA6, 0x12, 0xCE, 0xFB, 0xFA, 0x3F, 0x84, 0xD9, 0xA3,
    0x5D, 0xB2, 0x0C, 0xFF, 0xC4, 0x03, 0x64, 0xA3, 0xA7, 0x89, 0xA4, 0x46, 0xCE, 0xA7, 0xF1, 0xC2,
    0x28, 0xF3, 0xA1, 0xEF, 0xAB, 0x93, 0x52, 0xB7, 0xCC, 0xA9, 0x33, 0xAD, 0x9F, 0x9D, 0x4A, 0x03,
    0xD3, 0xE7, 0xC4, 0x88, 0x1F, 0x84, 0x9D, 0x92, 0x2A, 0x90, 0xD8, 0x1C, 0xCF, 0x60, 0x56, 0x7F};
const unsigned long kGenerator = 5;

// Mixed into the generator before every key pair (18 characters and the NUL).
const char kx_rnd_seed[19] = "zql dh seed v1 9Qx";

// The DH record of libraries without the accessor functions.
struct dh_v10 {
  int pad;
  int version;
  bignum *p;
  bignum *g;
  long length;
  bignum *pub_key;
  bignum *priv_key;
};

using dh_new_fn = dh_st *(*)(void);
using dh_free_fn = void (*)(dh_st *);
using dh_set0_pqg_fn = int (*)(dh_st *, bignum *, bignum *, bignum *);
using dh_set0_key_fn = int (*)(dh_st *, bignum *, bignum *);
using dh_get0_key_fn = void (*)(const dh_st *, const bignum **, const bignum **);
using dh_generate_fn = int (*)(dh_st *);
using dh_compute_fn = int (*)(udbyte *, const bignum *, dh_st *);

bool lib_ready() { return lib()->status >= 0 && lib()->handle; }

// A DH record carrying the group; null on failure (nothing left behind).
dh_st *new_group() {
  cyt_lib_t *l = lib();
  dh_st *dh = fn<dh_new_fn>(l->DH_new)();
  if (!dh) return nullptr;
  bignum *p = bn_bin2bn(kx_DH_DEF_N, KX_DH_KEY_LEN, nullptr);
  bignum *g = bn_new();
  if (!p || !g || !fn<bn_set_word_fn>(l->BN_set_word)(g, kGenerator)) {
    bn_free(p);
    bn_free(g);
    fn<dh_free_fn>(l->DH_free)(dh);
    return nullptr;
  }
  if (l->DH_set0_pqg) {
    if (fn<dh_set0_pqg_fn>(l->DH_set0_pqg)(dh, p, nullptr, g) < 1) {
      bn_free(p);
      bn_free(g);
      fn<dh_free_fn>(l->DH_free)(dh);
      return nullptr;
    }
  } else {
    auto *raw = reinterpret_cast<dh_v10 *>(dh);
    raw->p = p;
    raw->g = g;
  }
  return dh;
}

}  // namespace

namespace cyt_internal {
const udbyte *dh_modulus() { return kx_DH_DEF_N; }

// A peer value below 2 or at or above p - 1 fixes the shared key whatever
// our private value is.
bool dh_peer_value_ok(const udbyte *peer) {
  udbyte pm1[KX_DH_KEY_LEN];
  memcpy(pm1, kx_DH_DEF_N, KX_DH_KEY_LEN);
  pm1[KX_DH_KEY_LEN - 1] -= 1;  // the modulus is odd
  bool high_zero = true;
  for (int i = 0; i < KX_DH_KEY_LEN - 1 && high_zero; i++) high_zero = peer[i] == 0;
  if (high_zero && peer[KX_DH_KEY_LEN - 1] < 2) return false;
  return memcmp(peer, pm1, KX_DH_KEY_LEN) < 0;
}
}  // namespace cyt_internal

ZQL_C_BEGIN

sdint4 kx_dh_gen_respective_key(udbyte *private_out, udbyte *public_out, udint4 *public_len_out) {
  if (!private_out || !public_out) return 0;
  if (public_len_out) *public_len_out = 0;
  if (!lib_ready()) return 0;
  cyt_rand_seed(kx_rnd_seed, static_cast<sdint4>(sizeof kx_rnd_seed));
  cyt_lib_t *l = lib();
  dh_st *dh = new_group();
  if (!dh) return 0;
  sdint4 ok = 0;
  const bignum *pub = nullptr, *priv = nullptr;
  if (fn<dh_generate_fn>(l->DH_generate_key)(dh)) {
    if (l->DH_get0_key) {
      fn<dh_get0_key_fn>(l->DH_get0_key)(dh, &pub, &priv);
    } else {
      pub = reinterpret_cast<dh_v10 *>(dh)->pub_key;
      priv = reinterpret_cast<dh_v10 *>(dh)->priv_key;
    }
  }
  // Both values padded to the full 64 bytes: the peer and the later shared
  // value read them back as exactly 64 bytes.
  if (pub && priv && cyt_BN_num_bytes(pub) <= KX_DH_KEY_LEN &&
      cyt_BN_num_bytes(priv) <= KX_DH_KEY_LEN) {
    cyt_BN_bn2binpad(priv, private_out, KX_DH_KEY_LEN);
    cyt_BN_bn2binpad(pub, public_out, KX_DH_KEY_LEN);
    if (public_len_out) *public_len_out = KX_DH_KEY_LEN;
    ok = 1;
  }
  fn<dh_free_fn>(l->DH_free)(dh);
  return ok;
}

sdint4 kx_dh_gen_common_key(const udbyte *own_public, const udbyte *own_private,
                            const udbyte *peer_public, udbyte *key_out) {
  if (!own_private || !peer_public || !key_out) return 0;
  if (!dh_peer_value_ok(peer_public)) return 0;
  if (!lib_ready()) return 0;
  cyt_lib_t *l = lib();
  dh_st *dh = new_group();
  if (!dh) return 0;
  bignum *pub = own_public ? bn_bin2bn(own_public, KX_DH_KEY_LEN, nullptr) : nullptr;
  bignum *priv = bn_bin2bn(own_private, KX_DH_KEY_LEN, nullptr);
  bignum *peer = bn_bin2bn(peer_public, KX_DH_KEY_LEN, nullptr);
  sdint4 ok = 0;
  bool handed = false;
  if ((pub || !own_public) && priv && peer) {
    if (l->DH_set0_key) {
      handed = fn<dh_set0_key_fn>(l->DH_set0_key)(dh, pub, priv) >= 1;
    } else {
      reinterpret_cast<dh_v10 *>(dh)->pub_key = pub;
      reinterpret_cast<dh_v10 *>(dh)->priv_key = priv;
      handed = true;
    }
  }
  if (handed) {
    // The shared value comes without leading zero bytes; right-align it so
    // both ends hold the same 64-byte key.
    udbyte raw[KX_DH_KEY_LEN];
    int n = fn<dh_compute_fn>(l->DH_compute_key)(raw, peer, dh);
    if (n >= 0 && n <= KX_DH_KEY_LEN) {
      memset(key_out, 0, KX_DH_KEY_LEN - static_cast<size_t>(n));
      memcpy(key_out + (KX_DH_KEY_LEN - n), raw, static_cast<size_t>(n));
      ok = 1;
    }
    memset(raw, 0, sizeof raw);
  } else {
    bn_free(pub);
    bn_free(priv);
  }
  bn_free(peer);
  fn<dh_free_fn>(l->DH_free)(dh);
  return ok;
}

ZQL_C_END
