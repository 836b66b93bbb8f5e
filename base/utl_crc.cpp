#include "base/utl_crc.h"

#include <immintrin.h>

#include <array>
#include <cstring>

#include "base/kx_base.h"
#include "base/kx_le.h"

// Both CRCs work on the raw register (the complement of the published value)
// inside; the public forms complement on the way in and out.
//
// Large CRC-32 inputs are folded 64 bytes at a time with carry-less
// multiplication down to one 16-byte block, whose register value equals that
// of everything folded; the table finishes it and the tail. CRC-32C uses the
// processor's crc32 instruction on three independent streams and joins them
// by shifting the earlier registers forward (multiplication by x^n mod P).

namespace {

constexpr udint4 kPolyCrc32 = 0xEDB88320u;   // reflected 0x04C11DB7
constexpr udint4 kPolyCrc32c = 0x82F63B78u;  // reflected 0x1EDC6F41

using Table = std::array<std::array<udint4, 256>, 8>;

constexpr Table make_table(udint4 poly) {
  Table t{};
  for (udint4 i = 0; i < 256; i++) {
    udint4 c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
    t[0][i] = c;
  }
  for (int k = 1; k < 8; k++)
    for (udint4 i = 0; i < 256; i++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr Table kT32 = make_table(kPolyCrc32);
constexpr Table kT32c = make_table(kPolyCrc32c);

// x^n mod P in the reflected form (bit i holds the coefficient of x^(31-i)).
constexpr udint4 xpow_mod(udint8 n, udint4 poly) {
  udint4 r = 0x80000000u;
  for (udint8 i = 0; i < n; i++) r = (r & 1) ? (r >> 1) ^ poly : r >> 1;
  return r;
}

udint4 raw_table(const Table &t, udint4 reg, const udbyte *p, size_t len) {
  while (len >= 8) {
    udint8 w = kx_le_get_u64(p) ^ reg;
    reg = t[7][w & 0xFF] ^ t[6][(w >> 8) & 0xFF] ^ t[5][(w >> 16) & 0xFF] ^ t[4][(w >> 24) & 0xFF] ^
          t[3][(w >> 32) & 0xFF] ^ t[2][(w >> 40) & 0xFF] ^ t[1][(w >> 48) & 0xFF] ^ t[0][w >> 56];
    p += 8;
    len -= 8;
  }
  while (len--) reg = (reg >> 8) ^ t[0][(reg ^ *p++) & 0xFF];
  return reg;
}

const bool g_has_clmul = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}();

// ---- CRC-32 by folding --------------------------------------------------

// Folding a block over a distance of D bits multiplies its low half by
// x^(D+32) and its high half by x^(D-32), both mod P, shifted left by one to
// line the products up with the register.
constexpr udint8 fold_k(udint8 n) { return static_cast<udint8>(xpow_mod(n, kPolyCrc32)) << 1; }

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i data) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

__attribute__((target("pclmul,sse4.1"))) udint4 raw_crc32_clmul(udint4 reg, const udbyte *p,
                                                                size_t len) {
  // len >= 64
  const __m128i k4 = _mm_set_epi64x(static_cast<long long>(fold_k(512 - 32)),
                                    static_cast<long long>(fold_k(512 + 32)));
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(fold_k(128 - 32)),
                                    static_cast<long long>(fold_k(128 + 32)));
  auto ld = [](const udbyte *q) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q)); };
  __m128i x0 = _mm_xor_si128(ld(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x1 = ld(p + 16), x2 = ld(p + 32), x3 = ld(p + 48);
  p += 64;
  len -= 64;
  while (len >= 64) {
    x0 = fold(x0, k4, ld(p));
    x1 = fold(x1, k4, ld(p + 16));
    x2 = fold(x2, k4, ld(p + 32));
    x3 = fold(x3, k4, ld(p + 48));
    p += 64;
    len -= 64;
  }
  x0 = fold(x0, k1, x1);
  x0 = fold(x0, k1, x2);
  x0 = fold(x0, k1, x3);
  while (len >= 16) {
    x0 = fold(x0, k1, ld(p));
    p += 16;
    len -= 16;
  }
  alignas(16) udbyte last[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(last), x0);
  reg = raw_table(kT32, 0, last, 16);
  return raw_table(kT32, reg, p, len);
}

// ---- CRC-32C with the crc32 instruction ---------------------------------

template <size_t Blk>
constexpr udint8 shift_k() {
  return xpow_mod(8 * Blk - 33, kPolyCrc32c);
}

// reg * x^(8 * bytes) mod P, with k = x^(8 * bytes - 33) mod P.
__attribute__((target("pclmul,sse4.2"))) inline udint4 shift_reg(udint4 reg, udint8 k) {
  __m128i prod = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(reg)),
                                      _mm_cvtsi64_si128(static_cast<long long>(k)), 0x00);
  return static_cast<udint4>(_mm_crc32_u64(0, static_cast<udint8>(_mm_cvtsi128_si64(prod))));
}

template <size_t Blk>
__attribute__((target("pclmul,sse4.2"))) inline udint4 crc32c_3way(udint4 reg, const udbyte *&p,
                                                                   size_t &len) {
  constexpr udint8 k1 = shift_k<Blk>();
  constexpr udint8 k2 = shift_k<2 * Blk>();
  while (len >= 3 * Blk) {
    udint8 a = reg, b = 0, c = 0;
    for (size_t i = 0; i < Blk; i += 8) {
      a = _mm_crc32_u64(a, kx_le_get_u64(p + i));
      b = _mm_crc32_u64(b, kx_le_get_u64(p + Blk + i));
      c = _mm_crc32_u64(c, kx_le_get_u64(p + 2 * Blk + i));
    }
    reg = shift_reg(static_cast<udint4>(a), k2) ^ shift_reg(static_cast<udint4>(b), k1) ^
          static_cast<udint4>(c);
    p += 3 * Blk;
    len -= 3 * Blk;
  }
  return reg;
}

// One chain of crc32 instructions: 8 bytes a step, then 4, 2 and 1 (each
// wider step equals its bytes taken one by one, low byte first).
__attribute__((target("sse4.2"))) inline udint4 raw_crc32c_single(udint4 reg, const udbyte *p,
                                                                  size_t len) {
  udint8 r = reg;
  for (; len >= 8; len -= 8, p += 8) r = _mm_crc32_u64(r, kx_le_get_u64(p));
  udint4 r32 = static_cast<udint4>(r);
  // Most buffers are whole words: the tail is off the straight path.
  if (KX_UNLIKELY(len != 0)) {
    if (len & 4) {
      r32 = _mm_crc32_u32(r32, kx_le_get_u32(p));
      p += 4;
    }
    if (len & 2) {
      r32 = _mm_crc32_u16(r32, kx_le_get_u16(p));
      p += 2;
    }
    if (len & 1) r32 = _mm_crc32_u8(r32, *p);
  }
  return r32;
}

// Three chains pay for their joins from 384 bytes on; below that one chain
// is as fast, so short buffers take the plain loop without any set-up.
constexpr size_t kThreeWayMin = 384;

__attribute__((noinline, target("pclmul,sse4.2"))) udint4 raw_crc32c_long(udint4 reg,
                                                                          const udbyte *p,
                                                                          size_t len) {
  reg = crc32c_3way<1024>(reg, p, len);
  reg = crc32c_3way<128>(reg, p, len);
  return raw_crc32c_single(reg, p, len);
}

// The running forms of CRC-32C by what the processor has; one of them is
// chosen once, at load (kx::crc32c_impl).
using kx::crc32c_fn;

__attribute__((target("pclmul,sse4.2"))) udint4 crc32c_clmul(udint4 crc, const void *data,
                                                             size_t len) {
  if (KX_UNLIKELY(data == nullptr)) return crc;
  const udbyte *p = static_cast<const udbyte *>(data);
  if (KX_UNLIKELY(len >= kThreeWayMin)) return ~raw_crc32c_long(~crc, p, len);
  return ~raw_crc32c_single(~crc, p, len);
}

__attribute__((target("sse4.2"))) udint4 crc32c_sse42(udint4 crc, const void *data, size_t len) {
  if (KX_UNLIKELY(data == nullptr)) return crc;
  return ~raw_crc32c_single(~crc, static_cast<const udbyte *>(data), len);
}

udint4 crc32c_soft(udint4 crc, const void *data, size_t len) {
  if (data == nullptr) return crc;
  return ~raw_table(kT32c, ~crc, static_cast<const udbyte *>(data), len);
}

crc32c_fn crc32c_pick() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("sse4.2")) return crc32c_soft;
  if (__builtin_cpu_supports("pclmul")) return crc32c_clmul;
  return crc32c_sse42;
}

udint4 crc32c_first(udint4 crc, const void *data, size_t len);

void crc32c_choose() {
  __builtin_cpu_init();
  __atomic_store_n(&kx::crc32c_has_insn, __builtin_cpu_supports("sse4.2") != 0, __ATOMIC_RELAXED);
  __atomic_store_n(&kx::crc32c_impl, crc32c_pick(), __ATOMIC_RELAXED);
}

udint4 crc32c_first(udint4 crc, const void *data, size_t len) {
  crc32c_choose();
  return __atomic_load_n(&kx::crc32c_impl, __ATOMIC_RELAXED)(crc, data, len);
}

[[maybe_unused]] const bool g_crc32c_chosen = (crc32c_choose(), true);

}  // namespace

namespace kx {

// Starts at the stub (a constant, so it holds before any initialiser runs);
// set at load, and by whichever call comes first.
crc32c_fn crc32c_impl = crc32c_first;
bool crc32c_has_insn = false;

udint4 crc32_update_table(udint4 crc, const void *data, size_t len) {
  if (data == nullptr) return crc;
  return ~raw_table(kT32, ~crc, static_cast<const udbyte *>(data), len);
}

udint4 crc32c_update_table(udint4 crc, const void *data, size_t len) {
  if (data == nullptr) return crc;
  return ~raw_table(kT32c, ~crc, static_cast<const udbyte *>(data), len);
}

udint4 crc32_update(udint4 crc, const void *data, size_t len) {
  if (data == nullptr) return crc;
  const udbyte *p = static_cast<const udbyte *>(data);
  if (len >= 64 && g_has_clmul) return ~raw_crc32_clmul(~crc, p, len);
  return ~raw_table(kT32, ~crc, p, len);
}

udint4 crc32c_update(udint4 crc, const void *data, size_t len) {
  return __atomic_load_n(&crc32c_impl, __ATOMIC_RELAXED)(crc, data, len);
}

}  // namespace kx

udint4 utl_calc_crc32(const void *data, udint4 len) { return kx::crc32_update(0, data, len); }

// The library's out-of-line body of the inline utl_calc_crc32c.
namespace {
[[gnu::used]] udint4 (*const g_calc_crc32c_body)(const void *, udint4) = &utl_calc_crc32c;
}  // namespace
