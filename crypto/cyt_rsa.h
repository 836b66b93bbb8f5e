// RSA private keys in the layer's compact blob, and the big-number helpers
// of the blob. The rsa and number arguments are libcrypto's RSA and BIGNUM
// records, handled as opaque pointers.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Version word and eight length fields.
#define CYT_RSA_BLOB_MIN 36

// 1 with the blob's length in len_out, 0 when it does not fit capacity
// (len_out untouched).
ZQL_EXPORT sdint4 cyt_rsa_write_private_key(void *rsa, udbyte *out, udint4 capacity,
                                            udint4 *len_out);
ZQL_EXPORT sdint4 cyt_rsa_read_private_key(void *rsa, const udbyte *blob, udint4 len);
// Through the accessor functions of libraries that have them.
ZQL_EXPORT sdint4 cyt_rsa_write_private_key_high(void *rsa, udbyte *out, udint4 capacity,
                                                 udint4 *len_out);
ZQL_EXPORT sdint4 cyt_rsa_read_private_key_high(void *rsa, const udbyte *blob, udint4 len);
// Straight into the record of libraries without them.
ZQL_EXPORT sdint4 cyt_rsa_write_private_key_low(void *rsa, udbyte *out, udint4 capacity,
                                                udint4 *len_out);
ZQL_EXPORT sdint4 cyt_rsa_read_private_key_low(void *rsa, const udbyte *blob, udint4 len);

// One length-and-bytes field at offset: the offset after it, or -1 when it
// does not fit capacity. A null number is written with length 0.
ZQL_EXPORT sdint4 cyt_write_bn2bin(const void *number, udbyte *buf, sdint4 offset, sdint4 capacity);
// One field at offset into *number_in_out (an existing number is reused;
// length 0 leaves null): the offset after it, or -1 when it runs past total
// or the number cannot be made.
ZQL_EXPORT sdint4 cyt_read_bin2bin(const udbyte *buf, sdint4 offset, sdint4 total,
                                   void **number_in_out);
ZQL_EXPORT sdint4 cyt_BN_num_bytes(const void *number);
// The number big-endian right-aligned in len bytes; see the layer's notes
// for a len that is too small.
ZQL_EXPORT sdint4 cyt_BN_bn2binpad(const void *number, udbyte *out, sdint4 len);

ZQL_C_END
