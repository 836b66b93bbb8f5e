// The compact blob of RSA private keys: a version word and eight
// length-prefixed big-endian numbers (n, e, d, p, q, dmp1, dmq1, iqmp).
#include "crypto/cyt_rsa.h"

#include <string.h>

#include "base/kx_base.h"
#include "base/kx_le.h"
#include "crypto/cyt_bn.h"

using namespace cyt_internal;

namespace {

// The blob, the num arrays and rsa_v10 share one order, so an index means the same number in all
// of them.
constexpr int kFields = 8;

// The RSA record of libraries without the accessor functions.
struct rsa_v10 {
  // The members mirror the library's own record in memory, so their order and types must not
  // change.
  int pad;
  long version;
  const void *meth;
  void *engine;
  bignum *num[kFields];
};

using get3_fn = void (*)(const rsa_st *, const bignum **, const bignum **, const bignum **);
using get2_fn = void (*)(const rsa_st *, const bignum **, const bignum **);
using set3_fn = int (*)(rsa_st *, bignum *, bignum *, bignum *);
using set2_fn = int (*)(rsa_st *, bignum *, bignum *);

sdint4 write_fields(const bignum *const *num, udbyte *out, udint4 capacity, udint4 *len_out) {
  // Offsets are signed from here on, hence the upper limit on capacity. On failure len_out is
  // untouched, but out may already hold some of the fields.
  if (!out || capacity < 4 || capacity > 0x7FFFFFFFu) return 0;
  kx_le_put_u32(out, 0);
  sdint4 off = 4;
  for (int i = 0; i < kFields; i++) {
    off = cyt_write_bn2bin(num[i], out, off, static_cast<sdint4>(capacity));
    if (off < 0) return 0;
  }
  if (len_out) *len_out = static_cast<udint4>(off);
  return 1;
}

// Reads the eight fields; on failure every number made is freed.
bool read_fields(const udbyte *blob, udint4 len, bignum **num) {
  for (int i = 0; i < kFields; i++) num[i] = nullptr;
  if (!blob || len < CYT_RSA_BLOB_MIN || len > 0x7FFFFFFFu || kx_le_get_u32(blob) != 0)
    return false;
  sdint4 off = 4;
  const sdint4 total = static_cast<sdint4>(len);
  for (int i = 0; i < kFields; i++) {
    void *b = nullptr;
    off = cyt_read_bin2bin(blob, off, total, &b);
    num[i] = static_cast<bignum *>(b);
    // Stops early when the rest cannot even hold the remaining length words: after the first field
    // at least 7 * 4 = 28 bytes must follow.
    if (off < 0 || total - off < 4 * (kFields - 1 - i)) {
      // The freed pointers stay in num, so after a false result the caller must neither use nor
      // free them.
      for (int j = 0; j <= i; j++) bn_free(num[j]);
      return false;
    }
  }
  return true;
}

}  // namespace

ZQL_C_BEGIN

sdint4 cyt_BN_num_bytes(const void *number) {
  if (!number) return 0;
  // Rounds bits up to bytes: 9 bits take 2 bytes, and the number zero takes none.
  return (bn_num_bits(static_cast<const bignum *>(number)) + 7) / 8;
}

sdint4 cyt_BN_bn2binpad(const void *number, udbyte *out, sdint4 len) {
  const auto *b = static_cast<const bignum *>(number);
  sdint4 n = cyt_BN_num_bytes(b);
  // Without a positive len the number is written unpadded, and out must have room for its natural
  // size.
  if (len <= 0) {
    bn_bn2bin(b, out);
    return n;
  }
  // A number longer than the room is refused rather than written past it.
  if (n > len) return -1;
  // A 3-byte number in 8 bytes gets 5 leading zeros, and the result is 8.
  memset(out, 0, static_cast<size_t>(len - n));
  bn_bn2bin(b, out + (len - n));
  return len;
}

sdint4 cyt_write_bn2bin(const void *number, udbyte *buf, sdint4 offset, sdint4 capacity) {
  if (!buf || offset < 0 || capacity < offset) return -1;
  sdint4 n = number ? cyt_BN_num_bytes(number) : 0;
  // Compares by subtraction, so that a large n cannot overflow the sum. The room for the length
  // word is tested first.
  if (capacity - offset < 4 || capacity - offset - 4 < n) return -1;
  // The length is little-endian while the number is big-endian: 65537 at offset 4 is written as 03
  // 00 00 00 01 00 01, and the result is 11.
  kx_le_put_u32(buf + offset, static_cast<udint4>(n));
  if (n > 0) bn_bn2bin(static_cast<const bignum *>(number), buf + offset + 4);
  return offset + 4 + n;
}

sdint4 cyt_read_bin2bin(const udbyte *buf, sdint4 offset, sdint4 total, void **number_in_out) {
  if (!buf || !number_in_out || offset < 0 || total < offset || total - offset < 4) return -1;
  udint4 n = kx_le_get_u32(buf + offset);
  // The comparison is unsigned, so a length with its top bit set is refused instead of turning
  // negative.
  if (n > static_cast<udint4>(total - offset - 4)) return -1;
  // A zero length leaves the slot as it was.
  if (n > 0) {
    bignum *b =
        bn_bin2bn(buf + offset + 4, static_cast<int>(n), static_cast<bignum *>(*number_in_out));
    if (!b) return -1;
    *number_in_out = b;
  }
  return offset + 4 + static_cast<sdint4>(n);
}

sdint4 cyt_rsa_write_private_key_high(void *rsa, udbyte *out, udint4 capacity, udint4 *len_out) {
  cyt_lib_t *l = lib();
  // RSA_get0_key stands for all three accessors; the other two are called without a test of their
  // own.
  if (!rsa || !l->RSA_get0_key) return 0;
  auto *r = static_cast<const rsa_st *>(rsa);
  // The accessors hand out the record's own numbers, so nothing here is freed.
  const bignum *num[kFields] = {};
  fn<get3_fn>(l->RSA_get0_key)(r, &num[0], &num[1], &num[2]);
  fn<get2_fn>(l->RSA_get0_factors)(r, &num[3], &num[4]);
  fn<get3_fn>(l->RSA_get0_crt_params)(r, &num[5], &num[6], &num[7]);
  return write_fields(num, out, capacity, len_out);
}

sdint4 cyt_rsa_write_private_key_low(void *rsa, udbyte *out, udint4 capacity, udint4 *len_out) {
  if (!rsa) return 0;
  // Reads through the fixed layout of rsa_v10, so rsa must come from a library that uses it;
  // cyt_rsa_write_private_key chooses this way only when RSA_get0_key is absent.
  auto *r = static_cast<rsa_v10 *>(rsa);
  const bignum *num[kFields];
  for (int i = 0; i < kFields; i++) num[i] = r->num[i];
  return write_fields(num, out, capacity, len_out);
}

sdint4 cyt_rsa_write_private_key(void *rsa, udbyte *out, udint4 capacity, udint4 *len_out) {
  if (lib()->status < 0 || !lib()->handle) return 0;
  return lib()->RSA_get0_key ? cyt_rsa_write_private_key_high(rsa, out, capacity, len_out)
                             : cyt_rsa_write_private_key_low(rsa, out, capacity, len_out);
}

sdint4 cyt_rsa_read_private_key_high(void *rsa, const udbyte *blob, udint4 len) {
  cyt_lib_t *l = lib();
  if (!rsa || !l->RSA_set0_key) return 0;
  bignum *num[kFields];
  if (!read_fields(blob, len, num)) return 0;
  auto *r = static_cast<rsa_st *>(rsa);
  // Each setter takes its numbers only when it succeeds.
  if (fn<set3_fn>(l->RSA_set0_key)(r, num[0], num[1], num[2]) != 1) {
    // Nothing has been handed over yet, so all eight numbers are still owned here.
    for (auto *b : num) bn_free(b);
    return 0;
  }
  if (fn<set2_fn>(l->RSA_set0_factors)(r, num[3], num[4]) != 1) {
    // The first three now belong to rsa and must not be freed. A result of 0 can therefore leave
    // rsa holding part of the key.
    for (int i = 3; i < kFields; i++) bn_free(num[i]);
    return 0;
  }
  if (fn<set3_fn>(l->RSA_set0_crt_params)(r, num[5], num[6], num[7]) != 1) {
    for (int i = 5; i < kFields; i++) bn_free(num[i]);
    return 0;
  }
  return 1;
}

sdint4 cyt_rsa_read_private_key_low(void *rsa, const udbyte *blob, udint4 len) {
  if (!rsa || !blob || len < CYT_RSA_BLOB_MIN || kx_le_get_u32(blob) != 0) return 0;
  auto *r = static_cast<rsa_v10 *>(rsa);
  // Numbers the record already holds are reused by BN_bin2bn.
  sdint4 off = 4;
  const sdint4 total = static_cast<sdint4>(len);
  for (int i = 0; i < kFields; i++) {
    // Starts from the record's own number and stores the result at once, so each number has an
    // owner even if a later field fails. The fields read before a failure stay changed.
    void *b = r->num[i];
    off = cyt_read_bin2bin(blob, off, total, &b);
    if (off < 0) return 0;
    r->num[i] = static_cast<bignum *>(b);
    if (total - off < 4 * (kFields - 1 - i)) return 0;
  }
  // Matches the zero version word that was required at the start of the blob.
  r->version = 0;
  return 1;
}

sdint4 cyt_rsa_read_private_key(void *rsa, const udbyte *blob, udint4 len) {
  if (lib()->status < 0 || !lib()->handle) return 0;
  // The presence of the setter decides the path, as the low variant may only touch records laid
  // out like rsa_v10.
  return lib()->RSA_set0_key ? cyt_rsa_read_private_key_high(rsa, blob, len)
                             : cyt_rsa_read_private_key_low(rsa, blob, len);
}

ZQL_C_END
