/*
 * Computes hash values for texts and byte ranges, all without shared state. The two additive folds
 * share one byte rule, so they agree on the same NUL-free bytes, and a fold is turned into a table
 * cell by a separate step. The BKDR and Murmur functions work on raw bytes and so distinguish
 * case.
 */
#include "pub/utl_hash.h"

#include <cstring>

#include "base/kx_base.h"

namespace {

inline sdint4 fold_byte(udbyte b) {
  if (b >= 'a' && b <= 'z') b = static_cast<udbyte>(b - 'a' + 'A');
  // Bytes from 0x80 up count as negative: 0xE9 adds -23, wrapping in the unsigned sum.
  return static_cast<sdbyte>(b);
}

}  // namespace

udint4 kx_hash_get_fold(const char *text) {
  if (text == nullptr) return 0;
  udint4 fold = 0;
  for (const udbyte *p = reinterpret_cast<const udbyte *>(text); *p; p++)
    fold += static_cast<udint4>(fold_byte(*p));
  return fold;
}

udint4 hash_get_fold_ex(const void *bytes, udint4 len) {
  if (bytes == nullptr) return 0;
  const udbyte *p = static_cast<const udbyte *>(bytes);
  udint4 fold = 0;
  for (udint4 i = 0; i < len; i++) fold += static_cast<udint4>(fold_byte(p[i]));
  return fold;
}

udint4 hash_calc_cell_id(udint4 fold, udint4 n_cells) {
  if (n_cells == 0) return 0;
  return (fold ^ HASH_RANDOM_MASK) % n_cells;
}

udint4 utl_hash_get_bkdr_fold(const void *bytes, udint4 len) {
  if (bytes == nullptr || len == 0) return 0;
  const udbyte *s = static_cast<const udbyte *>(bytes);
  if (len > UTL_HASH_BKDR_MAX_LEN) len = UTL_HASH_BKDR_MAX_LEN;
  udint4 h = s[0];
  // Bytes 1, 2 give 1 * 65599 + 2 + 1 = 65602.
  for (udint4 i = 1; i < len; i++) h = h * 65599u + s[i] + i % 131u;
  return h;
}

udint8 utl_murmurhash64a(const void *data, udint4 len, udint4 seed) {
  const udint8 m = 0xc6a4a7935bd1e995ull;
  const int r = 47;
  udint8 h = static_cast<udint8>(seed) ^ (static_cast<udint8>(len) * m);
  // The length is already mixed into h, so a null still hashes by seed and length.
  if (data == nullptr) len = 0;
  const udbyte *p = static_cast<const udbyte *>(data);
  const udbyte *end = p + (len & ~7u);
  for (; p != end; p += 8) {
    udint8 k;
    // Copying avoids an unaligned read; the value follows the machine's byte order.
    memcpy(&k, p, 8);
    k *= m;
    k ^= k >> r;
    k *= m;
    h ^= k;
    h *= m;
  }
  // Eleven bytes leave three after one block, entering at case 3 and falling through to the single
  // multiply.
  switch (len & 7) {
    case 7:
      h ^= static_cast<udint8>(p[6]) << 48;
      [[fallthrough]];
    case 6:
      h ^= static_cast<udint8>(p[5]) << 40;
      [[fallthrough]];
    case 5:
      h ^= static_cast<udint8>(p[4]) << 32;
      [[fallthrough]];
    case 4:
      h ^= static_cast<udint8>(p[3]) << 24;
      [[fallthrough]];
    case 3:
      h ^= static_cast<udint8>(p[2]) << 16;
      [[fallthrough]];
    case 2:
      h ^= static_cast<udint8>(p[1]) << 8;
      [[fallthrough]];
    case 1:
      h ^= static_cast<udint8>(p[0]);
      h *= m;
  }
  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}
