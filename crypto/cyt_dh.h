// Diffie-Hellman agreement of the 64-byte session key over the fixed 512-bit
// group both ends of a connection share.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define KX_DH_KEY_LEN 64

// A key pair: 1 with the private value (64 bytes, big-endian, left-padded),
// the public value (the same form) and 64 in public_len_out; 0 on failure
// (public_len_out then 0 once both buffers were given).
ZQL_EXPORT sdint4 kx_dh_gen_respective_key(udbyte *private_out, udbyte *public_out,
                                           udint4 *public_len_out);
// The shared value of the own pair and the peer's public value (64 bytes
// each) into key_out, left-padded to 64 bytes; 1 or 0.
ZQL_EXPORT sdint4 kx_dh_gen_common_key(const udbyte *own_public, const udbyte *own_private,
                                       const udbyte *peer_public, udbyte *key_out);

ZQL_C_END

#ifdef __cplusplus
namespace cyt_internal {
// The group modulus, 64 bytes big-endian.
const udbyte *dh_modulus();
// Whether a peer's public value lies in 2 .. p - 2.
bool dh_peer_value_ok(const udbyte *peer);
}  // namespace cyt_internal
#endif
