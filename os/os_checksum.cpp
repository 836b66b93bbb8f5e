#include "os/os_checksum.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/kx_base.h"
#include "base/kx_le.h"
#include "base/utl_crc.h"

namespace {

// Sixteen tables: t[k][x] is the CRC of byte x followed by k zero bytes, so
// sixteen bytes are folded in one step instead of a chain of sixteen.
using crc16_tables = std::array<std::array<udint2, 256>, 16>;

constexpr crc16_tables make_crc16_tables() {
  crc16_tables t{};
  for (udint4 i = 0; i < 256; i++) {
    udint2 c = static_cast<udint2>(i);
    for (int k = 0; k < 8; k++) c = (c & 1) ? static_cast<udint2>((c >> 1) ^ 0xA001) : c >> 1;
    t[0][i] = c;
  }
  for (size_t k = 1; k < 16; k++)
    for (udint4 i = 0; i < 256; i++)
      t[k][i] = static_cast<udint2>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
  return t;
}

constexpr crc16_tables kCrc16 = make_crc16_tables();

// Runs crc on over the bytes p[len - 1] down to p[0]. Eight bytes loaded
// below position i hold the next byte of that order in their top bits.
udint4 crc16_backwards_from(udint4 crc, const udbyte *p, size_t i) {
  const auto &t = kCrc16;
  for (; i >= 16; i -= 16) {
    udint8 a = kx_le_get_u64(p + i - 8);
    udint8 b = kx_le_get_u64(p + i - 16);
    crc = t[15][(a >> 56) ^ (crc & 0xFF)] ^ t[14][((a >> 48) & 0xFF) ^ (crc >> 8)] ^
          t[13][(a >> 40) & 0xFF] ^ t[12][(a >> 32) & 0xFF] ^ t[11][(a >> 24) & 0xFF] ^
          t[10][(a >> 16) & 0xFF] ^ t[9][(a >> 8) & 0xFF] ^ t[8][a & 0xFF] ^ t[7][b >> 56] ^
          t[6][(b >> 48) & 0xFF] ^ t[5][(b >> 40) & 0xFF] ^ t[4][(b >> 32) & 0xFF] ^
          t[3][(b >> 24) & 0xFF] ^ t[2][(b >> 16) & 0xFF] ^ t[1][(b >> 8) & 0xFF] ^ t[0][b & 0xFF];
  }
  for (; i > 0; i--) crc = (crc >> 8) ^ t[0][(crc ^ p[i - 1]) & 0xFF];
  return crc;
}

#if defined(__x86_64__)

const bool g_has_clmul = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}();
const bool g_has_vpclmul = [] {
  __builtin_cpu_init();
  return g_has_clmul && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}();

// x^n mod P in the reflected form (bit i holds the coefficient of x^(15-i)).
constexpr udint2 xpow16_mod(udint4 n) {
  udint2 r = 0x8000;
  for (udint4 i = 0; i < n; i++) r = (r & 1) ? static_cast<udint2>((r >> 1) ^ 0xA001) : r >> 1;
  return r;
}

// Folding a 128-bit block over D bits multiplies its high-degree half by
// x^(D+64) and its low-degree half by x^D, mod P. The carry-less product of
// two reflected halves lands one bit short, so the constants are one power
// lower; reflected over 64 bits they sit in the top 16.
constexpr udint8 fold_k16(udint4 n) { return static_cast<udint8>(xpow16_mod(n - 1)) << 48; }

__attribute__((target("pclmul,ssse3"))) inline __m128i fold16(__m128i x, __m128i k, __m128i d) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), d);
}

// The 16 bytes below position i, last byte first.
__attribute__((target("pclmul,ssse3"))) inline __m128i next16(const udbyte *p, size_t &i,
                                                              __m128i turn) {
  i -= 16;
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), turn);
}

// len >= 64. The bytes run from the last to the first: each 16-byte block
// is loaded from below the previous one and turned round, then folded as a
// reflected CRC is; the folded 16 bytes and the first len % 16 bytes of the
// buffer finish through the tables.
__attribute__((target("pclmul,ssse3"))) udint4 crc16_backwards_clmul(const udbyte *p, size_t len) {
  // Constants of compile time: each takes hundreds of steps to find.
  constexpr udint8 k4_hi = fold_k16(512), k4_lo = fold_k16(512 + 64);
  constexpr udint8 k1_hi = fold_k16(128), k1_lo = fold_k16(128 + 64);
  const __m128i k4 = _mm_set_epi64x(static_cast<long long>(k4_hi), static_cast<long long>(k4_lo));
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(k1_hi), static_cast<long long>(k1_lo));
  const __m128i turn = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  size_t i = len;
  __m128i x0 = next16(p, i, turn), x1 = next16(p, i, turn), x2 = next16(p, i, turn),
          x3 = next16(p, i, turn);
  while (i >= 64) {
    x0 = fold16(x0, k4, next16(p, i, turn));
    x1 = fold16(x1, k4, next16(p, i, turn));
    x2 = fold16(x2, k4, next16(p, i, turn));
    x3 = fold16(x3, k4, next16(p, i, turn));
  }
  x0 = fold16(x0, k1, x1);
  x0 = fold16(x0, k1, x2);
  x0 = fold16(x0, k1, x3);
  while (i >= 16) x0 = fold16(x0, k1, next16(p, i, turn));
  // The folded block in the order of the bytes, turned back to be read
  // from its end like the rest.
  alignas(16) udbyte back[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(back), _mm_shuffle_epi8(x0, turn));
  return crc16_backwards_from(crc16_backwards_from(0, back, 16), p, i);
}

// len >= 256: the same with two blocks in each of four 256-bit registers,
// 128 bytes a step, where the processor multiplies two pairs at once.
__attribute__((target("avx2,vpclmulqdq,pclmul,ssse3"))) udint4 crc16_backwards_vpclmul(
    const udbyte *p, size_t len) {
  constexpr udint8 k8_hi = fold_k16(1024), k8_lo = fold_k16(1024 + 64);
  constexpr udint8 k1_hi = fold_k16(128), k1_lo = fold_k16(128 + 64);
  const __m256i k8 =
      _mm256_set_epi64x(static_cast<long long>(k8_hi), static_cast<long long>(k8_lo),
                        static_cast<long long>(k8_hi), static_cast<long long>(k8_lo));
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(k1_hi), static_cast<long long>(k1_lo));
  const __m128i turn = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i turn2 = _mm256_broadcastsi128_si256(turn);
  size_t i = len;
  // 32 bytes below i: the lower lane holds the later block of the two.
  auto next32 = [&]() __attribute__((target("avx2"))) {
    i -= 32;
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i)), turn2);
  };
  __m256i y[4];
  for (auto &v : y) v = next32();
  while (i >= 128) {
    for (auto &v : y) {
      __m256i lo = _mm256_clmulepi64_epi128(v, k8, 0x00);
      __m256i hi = _mm256_clmulepi64_epi128(v, k8, 0x11);
      v = _mm256_xor_si256(_mm256_xor_si256(lo, hi), next32());
    }
  }
  __m128i x = _mm256_extracti128_si256(y[0], 1);
  x = fold16(x, k1, _mm256_castsi256_si128(y[0]));
  for (int k = 1; k < 4; k++) {
    x = fold16(x, k1, _mm256_extracti128_si256(y[k], 1));
    x = fold16(x, k1, _mm256_castsi256_si128(y[k]));
  }
  while (i >= 16) x = fold16(x, k1, next16(p, i, turn));
  alignas(16) udbyte back[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(back), _mm_shuffle_epi8(x, turn));
  return crc16_backwards_from(crc16_backwards_from(0, back, 16), p, i);
}

#endif

udint4 crc16_backwards(const udbyte *p, udint4 len) {
#if defined(__x86_64__)
  if (len >= 256 && g_has_vpclmul) return 0x80000000u | crc16_backwards_vpclmul(p, len);
  if (len >= 64 && g_has_clmul) return 0x80000000u | crc16_backwards_clmul(p, len);
#endif
  return 0x80000000u | crc16_backwards_from(0, p, len);
}

udint4 byte_sum(const udbyte *p, udint4 len) {
  udint4 sum = 0;
  for (udint4 i = 0; i < len; i++) sum += p[i];
  return sum;
}

udint4 crc_update(sdint4 type, udint4 crc, const void *p, size_t len) {
  return type == 1 ? kx::crc32_update(crc, p, len) : kx::crc32c_short(crc, p, len);
}

}  // namespace

udint4 os_file_gen_checksum(const void *buf, udint4 len, sdint4 kind) {
  if (buf == nullptr && len != 0) return 0;
  const udbyte *p = static_cast<const udbyte *>(buf);
  switch (kind) {
    case OS_CHECKSUM_BYTE_SUM:
      return byte_sum(p, len);
    case OS_CHECKSUM_CRC16:
      return crc16_backwards(p, len);
    default:
      return 0;
  }
}

udint4 os_file_gen_page_checksum(const void *page, sdint4 type, udint4 len) {
  if (page == nullptr || len <= 8) return 0;
  const udbyte *p = static_cast<const udbyte *>(page);
  size_t n = len - 8;
  // The checksum word at offset 24 counts as zero.
  static const udbyte zero[4] = {0, 0, 0, 0};
  if (n <= 24) return crc_update(type, 0, p, n);
  size_t word = n - 24 < 4 ? n - 24 : 4;
  udint4 crc = crc_update(type, 0, p, 24);
  crc = crc_update(type, crc, zero, word);
  return crc_update(type, crc, p + 24 + word, n - 24 - word);
}

udint4 os_file_gen_page_checksum_new(const void *block, sdint4 type, udint4 len) {
  if (block == nullptr || len == 0) return 0;
  return crc_update(type, 0, block, len);
}
