// Private to the crypto layer: libcrypto's big-number, DH and RSA entry
// points as the layer calls them through its table.
#pragma once

#include "crypto/cyt_priv.h"

namespace cyt_internal {

struct bignum;
struct dh_st;
struct rsa_st;

using bn_new_fn = bignum *(*)(void);
using bn_free_fn = void (*)(bignum *);
using bn_bin2bn_fn = bignum *(*)(const udbyte *, int, bignum *);
using bn_bn2bin_fn = int (*)(const bignum *, udbyte *);
using bn_num_bits_fn = int (*)(const bignum *);
using bn_set_word_fn = int (*)(bignum *, unsigned long);

inline cyt_lib_t *lib() { return cyt_get_ssl_lib(); }
inline bignum *bn_new() { return fn<bn_new_fn>(lib()->BN_new)(); }
inline void bn_free(bignum *b) {
  if (b) fn<bn_free_fn>(lib()->BN_free)(b);
}
inline bignum *bn_bin2bn(const udbyte *p, int n, bignum *reuse) {
  return fn<bn_bin2bn_fn>(lib()->BN_bin2bn)(p, n, reuse);
}
inline int bn_bn2bin(const bignum *b, udbyte *out) {
  return fn<bn_bn2bin_fn>(lib()->BN_bn2bin)(b, out);
}
inline int bn_num_bits(const bignum *b) { return fn<bn_num_bits_fn>(lib()->BN_num_bits)(b); }

}  // namespace cyt_internal
