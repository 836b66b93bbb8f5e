// Code-page conversion and byte counts. Every converter is one loop written
// once for two sinks: one that writes, one that only counts, so that a count
// always equals what the conversion writes.
#include "pub/mbs/kx_cvt.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/kx_le.h"
#include "err/kxerr.h"
#include "pub/mbs/kx_cp_tables.h"

using namespace mbs;

namespace {
bool x86_v3();
}  // namespace

namespace mbs {
bool g_cvt_blocks = true;
bool g_cvt_x86_v3 = x86_v3();
}  // namespace mbs

namespace {

constexpr slength kUnbounded = std::numeric_limits<slength>::max() / 2;

template <bool W>
struct sink {
  udbyte *d;
  slength cap;
  slength j = 0;
  bool room(int n) const { return j + n <= cap; }
  // Writes a packed value of n bytes, most significant first.
  void packed(udint4 v, int n) {
    if (W) {
      for (int k = n - 1; k >= 0; --k) d[j++] = udbyte(v >> (8 * k));
    } else {
      j += n;
    }
  }
  void bytes(const udbyte *s, int n) {
    if (W) memcpy(d + j, s, size_t(n));
    j += n;
  }
  void unit(udint4 u) {
    if (W) kx_le_put_u16(d + j, udint2(u));
    j += 2;
  }
};

inline bool is_gb_lead(udbyte b) { return kx_mb_lead_len(PG_GB18030, b) == 0; }
inline bool is_gb_trail2(udbyte c) { return kx_gb18030_len2(c) == 2; }

inline int utf8_lead_len(udbyte b) { return kx_mb_lead_len(PG_UTF8, b); }

// Character length under an id, knowing that rem (>= 1) bytes remain; a GB18030
// lead at the very end counts as cut.
inline int mblen_rem(sdint4 id, const udbyte *s, slength rem) {
  int L = kx_mb_lead_len(id, s[0]);
  if (L > 0) return L;
  if (L < 0) return 0;
  return rem < 2 ? 2 : kx_gb18030_len2(s[1]);
}

inline udint4 pack(const udbyte *s, int n) {
  udint4 v = 0;
  for (int k = 0; k < n; ++k) v = (v << 8) | s[k];
  return v;
}

inline udint4 utf8_value(udint4 packed) {
  if (packed > 0xFFFFFF)
    return ((packed >> 24) & 0x07) << 18 | ((packed >> 16) & 0x3F) << 12 |
           ((packed >> 8) & 0x3F) << 6 | (packed & 0x3F);
  if (packed > 0xFFFF)
    return ((packed >> 16) & 0x0F) << 12 | ((packed >> 8) & 0x3F) << 6 | (packed & 0x3F);
  if (packed > 0xFF) return ((packed >> 8) & 0x1F) << 6 | (packed & 0x3F);
  return packed;
}

inline bool full_width_q(sdint4 id) { return id == PG_GBK || id == PG_GB18030; }

struct state {
  slength i = 0;
  slength chars = 0;
};

// Length of the leading run of ASCII bytes, at most max.
inline slength ascii_run(const udbyte *s, slength max) {
  slength k = 0;
  while (k + 32 <= max) {
    udint8 v[4];
    memcpy(v, s + k, 32);
    if ((v[0] | v[1] | v[2] | v[3]) & 0x8080808080808080ULL) break;
    k += 32;
  }
  while (k + 8 <= max) {
    udint8 v;
    memcpy(&v, s + k, 8);
    if (v & 0x8080808080808080ULL) break;
    k += 8;
  }
  while (k < max && s[k] < 0x80) ++k;
  return k;
}

// Writes a packed value of n bytes at d + j (locals, so that the byte stores
// do not force the position back to memory).
template <bool W>
inline void put_packed(udbyte *d, slength j, udint4 v, int n) {
  if (W) {
    switch (n) {
      case 4:
        d[j++] = udbyte(v >> 24);
        [[fallthrough]];
      case 3:
        d[j++] = udbyte(v >> 16);
        [[fallthrough]];
      case 2:
        d[j++] = udbyte(v >> 8);
        [[fallthrough]];
      default:
        d[j] = udbyte(v);
    }
  }
}

// Writes the packed value v of len bytes at d as one four-byte store. The
// block loops below store this way only with room for four more characters
// after this one, each of which writes at least one byte, so the bytes past
// len are written over before the conversion ends.
inline void put4(udbyte *d, udint4 v, int len) {
  udint4 w = __builtin_bswap32(v) >> (8 * (4 - len));
  memcpy(d, &w, 4);
}
inline int packed_len_fast(udint4 v) { return (39 - __builtin_clz(v | 1)) >> 3; }

// Room the block loops keep: 16 source bytes (the next characters are whole,
// at most four bytes each) and 16 destination bytes (four characters of at
// most four bytes).
constexpr slength kBlockMargin = 16;

// Block path of the local to UTF-8 loop for the code pages whose multibyte
// characters have two bytes (GBK, BIG5, EUC-KR) and for the two-byte
// characters of GB18030: whole ASCII blocks of 16 bytes, and characters
// without branches on their kind. Stops before any other character (the
// per-character loop takes it) and at the margins.
template <bool W, bool GB>
inline void l2u8_block(const udint4 *lu2, udint4 repl, udbyte lo, udbyte hi, const udbyte *s,
                       slength n, udbyte *d, slength cap, slength &i_io, slength &j_io,
                       slength &chars_io) {
  slength i = i_io, j = j_io, chars = chars_io;
  while (n - i >= kBlockMargin && cap - j >= kBlockMargin) {
    // The block test costs less than a mispredicted branch on the byte.
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
    if (!_mm_movemask_epi8(x)) {
      if (W) _mm_storeu_si128(reinterpret_cast<__m128i *>(d + j), x);
      i += 16;
      j += 16;
      chars += 16;
      continue;
    }
    udbyte b = s[i];
    udbyte c = s[i + 1];
    bool lead = b >= lo && b <= hi && (!GB || is_gb_trail2(c));
    if (b >= 0x80 && !lead) break;
    udint4 v2 = lu2[(udint4(b & 0x7F) << 8) | c];
    v2 = v2 ? v2 : repl;
    udint4 v = lead ? v2 : b;
    int len = packed_len_fast(v);
    if (W) put4(d + j, v, len);
    j += len;
    i += 1 + slength(lead);
    ++chars;
  }
  i_io = i;
  j_io = j;
  chars_io = chars;
}

// Set bits of a mask (no population count instruction in the baseline, and
// a counter in the loops below ends up in memory).
inline slength bits32(udint4 m) {
  m = m - ((m >> 1) & 0x55555555);
  m = (m & 0x33333333) + ((m >> 2) & 0x33333333);
  m = (m + (m >> 4)) & 0x0F0F0F0F;
  return slength((m * 0x01010101) >> 24);
}
inline slength bits64(udint8 m) { return bits32(udint4(m)) + bits32(udint4(m >> 32)); }

// Whether the processor has AVX2 and the bit-manipulation instructions
// (population count, trailing zeros, clearing the lowest set bit, bit
// gather and scatter): the block loops are built for it as well and
// chosen by this flag, set at load (a conversion before that takes the
// baseline build); the tests clear it to run the baseline build.
bool x86_v3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

// Margins of the mask blocks: a 32-byte source window (the characters that
// start in its first half are whole in it), and room for what a block
// writes plus three more characters after it, which write over the spare
// bytes of its last four-byte store.
constexpr slength kMaskSrc = 32;
constexpr slength kMaskDst = 48;

// The character at a start of a GBK/GB18030 block, from the two bytes
// there: its UTF-8 bytes as one little-endian word, and their count. At a
// character start a high byte is a two-byte lead; ASCII bytes look up an
// entry too (discarded) rather than branch. X: the processor has BMI2.
template <bool X>
__attribute__((always_inline)) inline udint4 pair_to_utf8(const udint2 *lu2c, udint4 pair,
                                                          udint4 &len) {
  const udint4 cp = lu2c[pair & 0xFF7F];
  const udint4 lead = 0u - ((pair >> 7) & 1);
  if (__builtin_expect(lead & (cp < 0x800), 0)) {
    len = 2;
    return (0xC0 | (cp >> 6)) | ((0x80 | (cp & 0x3F)) << 8);
  }
  udint4 w3;
  if constexpr (X) {
    asm("pdepl %2, %1, %0" : "=r"(w3) : "r"(cp), "rm"(0x0F3F3F00u));
    w3 = __builtin_bswap32(w3);
  } else {
    w3 = (cp >> 12) | ((cp << 2) & 0x3F00) | ((cp << 16) & 0x3F0000);
  }
  w3 |= 0x8080E0;
  len = 1 + (lead & 2);
  return (w3 & lead) | (pair & 0xFF & ~lead);
}

// GBK and GB18030 to UTF-8, 16 source bytes at a time. In a run of bytes
// 0x80-0xFF that starts at a character, the bytes at even distances from its
// start are leads (each lead takes the byte after it, whatever it is), so the
// leads of a block come from its mask of high bytes without walking the
// characters one after the other; the lookups of a block are then
// independent of each other. The block ends before a lead that is not the
// lead of a two-byte character here (0x80 and 0xFF, and in GB18030 a lead
// whose next byte makes a four-byte character or none), which the
// per-character loop takes, and before a lead in the last position.
template <bool W, bool GB>
inline bool l2u8_mask_block(const udint2 *lu2c, const udbyte *s, slength n, udbyte *d, slength cap,
                            slength &i_io, slength &j_io, slength &chars_io) {
  slength i = i_io, j = j_io, chars = chars_io;
  bool stop = false;
  const __m128i b80 = _mm_set1_epi8(char(0x80)), bff = _mm_set1_epi8(char(0xFF));
  while (n - i >= kMaskSrc && cap - j >= kMaskDst) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
    udint4 h = udint4(_mm_movemask_epi8(x));
    if (!h) {
      if (W) _mm_storeu_si128(reinterpret_cast<__m128i *>(d + j), x);
      i += 16;
      j += 16;
      chars += 16;
      continue;
    }
    udint4 starts = h & ~(h << 1);
    udint4 even_runs = h & ~(h + (starts & 0x5555));
    udint4 leads = (even_runs & 0x5555) | (h & ~even_runs & 0xAAAA);
    udint4 bad =
        udint4(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, b80), _mm_cmpeq_epi8(x, bff))));
    if (GB) {
      // Bytes that are no two-byte trail: below 0x40, 0x7F, 0xFF.
      __m128i lo = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x3F)), _mm_set1_epi8(0x3F));
      __m128i notrail = _mm_or_si128(_mm_or_si128(lo, _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F))),
                                     _mm_cmpeq_epi8(x, bff));
      bad |= udint4(_mm_movemask_epi8(notrail)) >> 1;
    }
    // The first lead that is no two-byte lead here, a lead in the last
    // position, or the end of the block.
    udint4 bad_leads = bad & leads;
    udint4 end = udint4(__builtin_ctz(bad_leads | (leads & 0x8000) | 0x10000));
    udint4 below = (1u << end) - 1;
    leads &= below;
    udint4 starts_mask = (leads | (~h & ~(leads << 1))) & below;
    chars += bits32(starts_mask);
    while (starts_mask) {
      udint4 p = udint4(__builtin_ctz(starts_mask));
      starts_mask &= starts_mask - 1;
      udint4 len;
      const udint4 w = pair_to_utf8<false>(lu2c, kx_le_get_u16(s + i + p), len);
      if (W) memcpy(d + j, &w, 4);
      j += len;
    }
    i += end;
    if ((bad_leads >> end) & 1) {
      stop = true;
      break;
    }
  }
  i_io = i;
  j_io = j;
  chars_io = chars;
  return stop;
}

// An ASCII block x0 at s: copies it, or with the 48 bytes after it the
// whole 64-byte window when that is ASCII too (true). The caller has room
// for the window on both sides.
template <bool W>
inline bool ascii_window(__m128i x0, const udbyte *s, udbyte *d) {
  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 32));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 48));
  bool all = !_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(x1, x2), x3));
  if (W) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), x0);
    if (all) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 16), x1);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 32), x2);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 48), x3);
    }
  }
  return all;
}

// GBK and GB18030 to UTF-8 as above, in windows of 64 source bytes: the
// characters that start in the window are taken but for a lead in its last
// byte, so the masks and the mispredicted end of the character loop are
// spread over four times the characters. On processors with the
// bit-manipulation instructions the UTF-8 bytes are scattered from the code
// point in one instruction.
constexpr slength kWideSrc = 80;   // the window and the pair read at its last byte
constexpr slength kWideDst = 112;  // three bytes a pair, and one four-byte store

template <bool W, bool GB, bool X>
__attribute__((always_inline)) inline bool l2u8_wide_body(const udint2 *lu2c, const udbyte *s,
                                                          slength n, udbyte *d, slength cap,
                                                          slength &i_io, slength &j_io,
                                                          slength &chars_io) {
  slength i = i_io, j = j_io, chars = chars_io;
  bool stop = false;
  const __m128i b80 = _mm_set1_epi8(char(0x80)), bff = _mm_set1_epi8(char(0xFF));
  constexpr udint8 kEven = 0x5555555555555555ull, kOdd = 0xAAAAAAAAAAAAAAAAull;
  while (n - i >= kWideSrc && cap - j >= kWideDst) {
    __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
    if (!_mm_movemask_epi8(x0)) {
      const slength step = ascii_window<W>(x0, s + i, W ? d + j : nullptr) ? 64 : 16;
      i += step;
      j += step;
      chars += step;
      continue;
    }
    udint8 h = 0, bad = 0, notrail = 0;
    for (int v = 0; v < 4; ++v) {
      __m128i x = v ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + 16 * v)) : x0;
      auto m = [&](__m128i c) { return udint8(udint4(_mm_movemask_epi8(c))) << (16 * v); };
      h |= m(x);
      bad |= m(_mm_or_si128(_mm_cmpeq_epi8(x, b80), _mm_cmpeq_epi8(x, bff)));
      if (GB) {
        // Bytes that are no two-byte trail: below 0x40, 0x7F, 0xFF.
        __m128i lo = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x3F)), _mm_set1_epi8(0x3F));
        notrail |= m(_mm_or_si128(_mm_or_si128(lo, _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F))),
                                  _mm_cmpeq_epi8(x, bff)));
      }
    }
    if (GB) bad |= notrail >> 1;
    udint8 starts = h & ~(h << 1);
    udint8 even_runs = h & ~(h + (starts & kEven));
    udint8 leads = (even_runs & kEven) | (h & ~even_runs & kOdd);
    // The first lead that is no two-byte lead here, a lead in the last
    // byte, or the end of the window.
    udint8 bad_leads = bad & leads;
    udint8 stops = bad_leads | (leads & (1ull << 63));
    udint4 end = stops ? udint4(__builtin_ctzll(stops)) : 64;
    udint8 below = end == 64 ? ~0ull : (1ull << end) - 1;
    leads &= below;
    udint8 starts_mask = (leads | (~h & ~(leads << 1))) & below;
    chars += X ? slength(__builtin_popcountll(starts_mask)) : bits64(starts_mask);
    while (starts_mask) {
      udint4 p = udint4(__builtin_ctzll(starts_mask));
      starts_mask &= starts_mask - 1;
      udint4 len;
      const udint4 w = pair_to_utf8<X>(lu2c, kx_le_get_u16(s + i + p), len);
      if (W) memcpy(d + j, &w, 4);
      j += len;
    }
    i += end;
    if (end < 64 && ((bad_leads >> end) & 1)) {
      stop = true;
      break;
    }
  }
  i_io = i;
  j_io = j;
  chars_io = chars;
  return stop;
}

template <bool W, bool GB>
__attribute__((noinline)) bool l2u8_wide_base(const udint2 *lu2c, const udbyte *s, slength n,
                                              udbyte *d, slength cap, slength &i, slength &j,
                                              slength &chars) {
  return l2u8_wide_body<W, GB, false>(lu2c, s, n, d, cap, i, j, chars);
}
template <bool W, bool GB>
__attribute__((noinline, target("avx2,bmi,bmi2,popcnt"))) bool l2u8_wide_v3(
    const udint2 *lu2c, const udbyte *s, slength n, udbyte *d, slength cap, slength &i, slength &j,
    slength &chars) {
  return l2u8_wide_body<W, GB, true>(lu2c, s, n, d, cap, i, j, chars);
}
template <bool W, bool GB>
inline bool l2u8_wide_block(const udint2 *lu2c, const udbyte *s, slength n, udbyte *d, slength cap,
                            slength &i, slength &j, slength &chars) {
  return g_cvt_x86_v3 ? l2u8_wide_v3<W, GB>(lu2c, s, n, d, cap, i, j, chars)
                      : l2u8_wide_base<W, GB>(lu2c, s, n, d, cap, i, j, chars);
}

// UTF-8 to a multibyte code page, the characters that start in the first
// 16 * (NV - 1) bytes of a window of 16 * NV source bytes at a time (NV 2 or
// 4). Characters start at the bytes that are no continuation bytes (a mask
// of the window), so each character's length is known without the one
// before it and the lookups of a block are independent; the two-byte local
// forms come from the 16-bit index (ubmp2). The masks of the lead bytes tell
// where the block holds anything but well-formed one- to three-byte forms (a
// lead whose continuation bytes are too few or too many, C0, C1, F0-FF, E0
// with an over-long form); the block ends before that character, which the
// per-character loop takes. The wide window spreads the masks and the
// mispredicted end of the character loop over three times the characters.
template <int NV>
struct u8_window {
  static constexpr slength src = 16 * NV;
  static constexpr udint4 limit = 16 * (NV - 1);
  // Past the last character start a block may read (a start forced there
  // ends the last character the block takes).
  static constexpr udint4 sentinel = NV == 2 ? 32 : 63;
  // What a block writes (at most two bytes a source byte, of the characters
  // that start below limit) and one four-byte store, rounded up.
  static constexpr slength dst = NV == 2 ? 48 : 112;
};

template <bool W, int NV, bool X>
__attribute__((always_inline)) inline void u82l_mask_body(const cp_set *t, udint4 repl,
                                                          const udbyte *s, slength n, udbyte *d,
                                                          slength cap, slength &i_io, slength &j_io,
                                                          slength &chars_io) {
  using win = u8_window<NV>;
  slength i = i_io, j = j_io, chars = chars_io;
  const udint2 *ubmp2 = t->ubmp2;
  const udint4 *ubmp = t->ubmp;
  const udint8 win_bits = ~0ull >> (64 - 16 * NV);
  while (n - i >= win::src && cap - j >= win::dst) {
    __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
    if (!_mm_movemask_epi8(x0)) {
      bool all = false;
      if constexpr (NV == 4)
        all = ascii_window<W>(x0, s + i, W ? d + j : nullptr);
      else if (W)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + j), x0);
      const slength step = all ? 64 : 16;
      i += step;
      j += step;
      chars += step;
      continue;
    }
    // As signed bytes: 80-BF -128..-65, C0-C1 -64..-63, C2-DF -62..-33,
    // E0-EF -32..-17, F0-FF -16..-1; ASCII is not negative.
    udint8 cont = 0, lt_c2 = 0, lt_e0 = 0, lt_f0 = 0, high = 0, lead_e0 = 0, lt_a0 = 0;
    for (int v = 0; v < NV; ++v) {
      __m128i x = v ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + 16 * v)) : x0;
      auto m = [&](__m128i c) { return udint8(udint4(_mm_movemask_epi8(c))) << (16 * v); };
      high |= m(x);
      cont |= m(_mm_cmplt_epi8(x, _mm_set1_epi8(-64)));
      lt_c2 |= m(_mm_cmplt_epi8(x, _mm_set1_epi8(-62)));
      lt_e0 |= m(_mm_cmplt_epi8(x, _mm_set1_epi8(-32)));
      lt_f0 |= m(_mm_cmplt_epi8(x, _mm_set1_epi8(-16)));
      lt_a0 |= m(_mm_cmplt_epi8(x, _mm_set1_epi8(-96)));
      lead_e0 |= m(_mm_cmpeq_epi8(x, _mm_set1_epi8(char(0xE0))));
    }
    udint8 lead2 = lt_e0 & ~lt_c2;
    udint8 lead3 = lt_f0 & ~lt_e0;
    udint8 other = (lt_c2 & ~cont) | (high & ~lt_f0);
    udint8 a0bf = cont & ~lt_a0;
    udint8 expect = (((lead2 | lead3) << 1) | (lead3 << 2)) & win_bits;
    // A wrong continuation byte at q belongs to the character before q.
    udint8 err = ((cont ^ expect) >> 1) | other | (lead_e0 & ~(a0bf >> 1)) | (cont & 1);
    udint8 starts = (~cont & win_bits) | 1 | (1ull << win::sentinel);
    udint4 q = err ? udint4(__builtin_ctzll(err)) : 64;
    udint8 upto = q >= 63 ? starts : starts & ((2ull << q) - 1);
    udint4 cut = udint4(63 - __builtin_clzll(upto));
    udint4 first_next = udint4(__builtin_ctzll(starts >> win::limit)) + win::limit;
    udint4 end = cut < first_next ? cut : first_next;
    udint8 taken = starts & ((1ull << end) - 1);
    chars += X ? slength(__builtin_popcountll(taken)) : bits64(taken);
    udint8 r = starts;
    udint4 p = 0;
    while (p < end) {
      r &= r - 1;
      udint4 nx = udint4(__builtin_ctzll(r));
      udint4 len_in = nx - p;
      udint4 word = kx_le_get_u32(s + i + p);
      udint4 cp;
      if constexpr (X) {
        // The bits of the character's bytes gathered in one instruction
        // (written as assembly: this body is also built for the baseline).
        static constexpr udint4 kBits[4] = {0, 0x7F000000, 0x1F3F0000, 0x0F3F3F00};
        udint4 be = __builtin_bswap32(word);
        asm("pextl %2, %1, %0" : "=r"(cp) : "r"(be), "rm"(kBits[len_in & 3]));
      } else {
        udint4 b0 = word & 0xFF, b1 = (word >> 8) & 0x3F, b2 = (word >> 16) & 0x3F;
        udint4 cp3 = ((b0 & 0x0F) << 12) | (b1 << 6) | b2;
        udint4 cp2 = ((b0 & 0x1F) << 6) | b1;
        // Selected by masks: branches on the length are mispredicted.
        udint4 m3 = 0u - udint4(len_in == 3), m2 = 0u - udint4(len_in == 2);
        cp = (cp3 & m3) | (cp2 & m2) | (b0 & ~(m3 | m2));
      }
      udint4 w = ubmp2[cp], len;
      if (__builtin_expect(!w && len_in > 1, 0)) {
        udint4 v = ubmp[cp];
        v = v ? v : repl;
        int l = packed_len_fast(v);
        w = __builtin_bswap32(v) >> (8 * (4 - l));
        len = udint4(l);
      } else {
        len = 1 + udint4(w > 0xFF);
      }
      if (W) memcpy(d + j, &w, 4);
      j += len;
      p = nx;
    }
    i += end;
    if (cut < first_next) break;
  }
  i_io = i;
  j_io = j;
  chars_io = chars;
}

// The block loop as built for the baseline processor and for one with AVX2
// and the bit-manipulation instructions (g_cvt_x86_v3).
template <bool W, int NV>
__attribute__((noinline)) void u82l_mask_block_base(const cp_set *t, udint4 repl, const udbyte *s,
                                                    slength n, udbyte *d, slength cap, slength &i,
                                                    slength &j, slength &chars) {
  u82l_mask_body<W, NV, false>(t, repl, s, n, d, cap, i, j, chars);
}
template <bool W, int NV>
__attribute__((noinline, target("avx2,bmi,bmi2,popcnt"))) void u82l_mask_block_v3(
    const cp_set *t, udint4 repl, const udbyte *s, slength n, udbyte *d, slength cap, slength &i,
    slength &j, slength &chars) {
  u82l_mask_body<W, NV, true>(t, repl, s, n, d, cap, i, j, chars);
}
template <bool W, int NV>
inline void u82l_mask_block(const cp_set *t, udint4 repl, const udbyte *s, slength n, udbyte *d,
                            slength cap, slength &i, slength &j, slength &chars) {
  if (g_cvt_x86_v3)
    u82l_mask_block_v3<W, NV>(t, repl, s, n, d, cap, i, j, chars);
  else
    u82l_mask_block_base<W, NV>(t, repl, s, n, d, cap, i, j, chars);
}

// Block path of the UTF-8 to local loop: ASCII blocks, and ASCII bytes and
// well-formed two- and three-byte sequences through the BMP index without
// branches on their kind. Stops before anything else and at the margins.
template <bool W>
inline void u82l_block(const udint4 *ubmp, udint4 repl, const udbyte *s, slength n, udbyte *d,
                       slength cap, slength &i_io, slength &j_io, slength &chars_io) {
  slength i = i_io, j = j_io, chars = chars_io;
  while (n - i >= kBlockMargin && cap - j >= kBlockMargin) {
    // The block test costs less than a mispredicted branch on the byte.
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
    if (!_mm_movemask_epi8(x)) {
      if (W) _mm_storeu_si128(reinterpret_cast<__m128i *>(d + j), x);
      i += 16;
      j += 16;
      chars += 16;
      continue;
    }
    udbyte b = s[i];
    udint4 c1 = s[i + 1], c2 = s[i + 2];
    bool k1 = (c1 & 0xC0) == 0x80, k2 = (c2 & 0xC0) == 0x80;
    udint4 cp2 = (udint4(b & 0x1F) << 6) | (c1 & 0x3F);
    udint4 cp3 = (udint4(b & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F);
    bool two = b >= 0xC2 && b <= 0xDF && k1;
    bool three = b >= 0xE0 && b <= 0xEF && k1 && k2 && cp3 >= 0x800;
    bool one = b < 0x80;
    if (!(one | two | three)) break;
    udint4 cp = two ? cp2 : cp3;
    udint4 vm = ubmp[cp];
    vm = vm ? vm : repl;
    udint4 v = one ? udint4(b) : vm;
    int len = packed_len_fast(v);
    if (W) put4(d + j, v, len);
    j += len;
    i += one ? 1 : two ? 2 : 3;
    ++chars;
  }
  i_io = i;
  j_io = j;
  chars_io = chars;
}

// Local code page to UTF-8 (table conversion).
template <bool W>
sdint4 l2u8(const cp_set *t, sdint4 id, const udbyte *s, slength n, sink<W> &o, state &st,
            bool strict) {
  const bool fixed = id >= 1 && id <= 11 && pg_mblen_arr[id];
  // Lead range of the code pages whose multibyte characters all have two bytes.
  const udbyte dbcs_lo = id == PG_GBK ? 0x81 : id == PG_BIG5 ? 0x80 : id == PG_EUC_KR ? 0x81 : 0;
  const udbyte dbcs_hi = id == PG_GBK ? 0xFE : 0xFF;
  slength i = st.i, j = o.j, chars = st.chars;
  const slength cap = o.cap;
  udbyte *const d = o.d;
  sdint4 rc = 0;
  bool stopped = false;
  const bool blocks = g_cvt_blocks;
  // The block path: two-byte code pages, and GB18030's two-byte characters.
  const bool l2u8_blocks = blocks && t && t->lu2 && (dbcs_lo || id == PG_GB18030);
  const udbyte blk_lo = dbcs_lo ? dbcs_lo : 0x81, blk_hi = dbcs_lo ? dbcs_hi : 0xFE;
  const udint4 blk_repl = id == PG_GBK || id == PG_GB18030 ? 0xEFBC9F : '?';
  while (i < n && j < cap) {
    if (l2u8_blocks) {
      if (t->lu2c && cap - j >= kMaskDst) {
        bool stop = id == PG_GB18030
                        ? l2u8_wide_block<W, true>(t->lu2c, s, n, d, cap, i, j, chars)
                        : l2u8_wide_block<W, false>(t->lu2c, s, n, d, cap, i, j, chars);
        if (!stop) {
          if (id == PG_GB18030)
            l2u8_mask_block<W, true>(t->lu2c, s, n, d, cap, i, j, chars);
          else
            l2u8_mask_block<W, false>(t->lu2c, s, n, d, cap, i, j, chars);
        }
      }
      if (id == PG_GB18030)
        l2u8_block<W, true>(t->lu2, blk_repl, blk_lo, blk_hi, s, n, d, cap, i, j, chars);
      else
        l2u8_block<W, false>(t->lu2, blk_repl, blk_lo, blk_hi, s, n, d, cap, i, j, chars);
      if (!(i < n && j < cap)) break;
    }
    udbyte b = s[i];
    if (b < 0x80) {
      if (W) d[j] = b;
      ++j;
      ++i;
      ++chars;
      if (blocks && i < n && s[i] < 0x80 && j < cap) {
        slength run = ascii_run(s + i, std::min(n - i, cap - j));
        if (W) memcpy(d + j, s + i, size_t(run));
        j += run;
        i += run;
        chars += run;
      }
      continue;
    }
    if (dbcs_lo && b >= dbcs_lo && b <= dbcs_hi && i + 1 < n) {
      // Two-byte code pages: every lead starts a two-byte character.
      udint4 v = t->lu2[((udint4(b) << 8) | s[i + 1]) - 0x8000];
      if (!v) v = id == PG_GBK ? 0xEFBC9F : '?';
      int len = packed_len(v);
      if (j + len > cap) break;
      put_packed<W>(d, j, v, len);
      j += len;
      i += 2;
      ++chars;
      continue;
    }
    int L = fixed ? 1 : mblen_rem(id, s + i, n - i);
    if (i + L > n) {
      rc = strict ? MBS_EC_STR_NOT_INTEGRATED : 0;
      stopped = true;
      break;
    }
    udint4 v;
    if (L == 1) {
      if (id == PG_ISO_8859_9 || id == PG_KOI8R || id == PG_ISO_8859_11) {
        v = t->lu1[b - 0x80];
        if (!v) v = '?';
      } else if (id == PG_GBK && b == 0x80) {
        v = 0xE282AC;
      } else if (full_width_q(id) && b == 0xFF) {
        v = 0xEFBFBD;
      } else {
        v = b;
      }
    } else if (id == PG_UTF8) {
      // No table: UTF-8 passes through as it is.
      if (j + L > cap) break;
      if (W) memcpy(d + j, s + i, size_t(L));
      j += L;
      i += L;
      ++chars;
      continue;
    } else {
      udint4 key = pack(s + i, L);
      if (id == PG_GB18030 && L == 4) {
        udint4 cp = gb4_to_cp(t, key);
        v = cp ? utf8_pack(cp) : 0xEFBC9F;
      } else {
        v = lu_lookup(t, key);
        if (!v) v = full_width_q(id) ? 0xEFBC9F : '?';
      }
    }
    int len = packed_len(v);
    if (j + len > cap) break;
    put_packed<W>(d, j, v, len);
    j += len;
    i += L;
    ++chars;
  }
  st.i = i;
  st.chars = chars;
  o.j = j;
  if (stopped) return rc;
  return i < n ? MBS_DST_FULL : 0;
}

// Local character for a UTF-8 sequence under a table-driven id, 0 when lacking.
inline udint4 u8_to_local_value(const cp_set *t, udint4 packed, int L) {
  udint4 cp = utf8_value(packed);
  if (utf8_pack(cp) != packed) return 0;  // malformed: no table key matches
  if (L == 4 && t->id == PG_GB18030) return (cp >= 0x10000 && cp <= 0x10FFFF) ? gb4_from_cp(cp) : 0;
  return ul_lookup_cp(t, cp, packed);
}

// UTF-8 to the local code page (table conversion).
template <bool W>
sdint4 u82l(const cp_set *t, sdint4 id, const udbyte *s, slength n, sink<W> &o, state &st,
            bool strict) {
  slength i = st.i, j = o.j, chars = st.chars;
  const slength cap = o.cap;
  udbyte *const d = o.d;
  sdint4 rc = 0;
  bool stopped = false;
  const bool blocks = g_cvt_blocks;
  const bool u82l_blocks = blocks && t;
  const udint4 blk_repl = full_width_q(id) ? 0xA3BF : '?';
  while (i < n && j < cap) {
    if (u82l_blocks) {
      if (t->ubmp2) {
        u82l_mask_block<W, 4>(t, blk_repl, s, n, d, cap, i, j, chars);
        u82l_mask_block<W, 2>(t, blk_repl, s, n, d, cap, i, j, chars);
      }
      u82l_block<W>(t->ubmp, blk_repl, s, n, d, cap, i, j, chars);
      if (!(i < n && j < cap)) break;
    }
    udbyte b = s[i];
    if (b < 0x80) {
      if (W) d[j] = b;
      ++j;
      ++i;
      ++chars;
      if (blocks && i < n && s[i] < 0x80 && j < cap) {
        slength run = ascii_run(s + i, std::min(n - i, cap - j));
        if (W) memcpy(d + j, s + i, size_t(run));
        j += run;
        i += run;
        chars += run;
      }
      continue;
    }
    if (t && b >= 0xC2 && b <= 0xEF) {
      // Well-formed two- and three-byte sequences straight through the BMP
      // index; anything else takes the general path below.
      udint4 cp = 0;
      int L = 0;
      if (b < 0xE0) {
        if (i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
          cp = (udint4(b & 0x1F) << 6) | (s[i + 1] & 0x3F);
          L = 2;
        }
      } else if (i + 2 < n && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80) {
        cp = (udint4(b & 0x0F) << 12) | (udint4(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
        if (cp >= 0x800) L = 3;
      }
      if (L) {
        udint4 v = t->ubmp[cp];
        if (!v) v = full_width_q(id) ? 0xA3BF : '?';
        int len = packed_len(v);
        if (j + len > cap) break;
        put_packed<W>(d, j, v, len);
        j += len;
        i += L;
        ++chars;
        continue;
      }
    }
    int L = utf8_lead_len(b);
    udint4 v;
    if (L == 1) {
      v = b == 0x80 ? 0x80 : '?';
    } else {
      if (i + L > n && id == PG_UTF8) {
        // UTF-8 to UTF-8 is a copy, a cut tail included (its count is the
        // length itself).
        L = int(n - i);
      } else if (i + L > n) {
        rc = strict ? MBS_EC_STR_NOT_INTEGRATED : 0;
        stopped = true;
        break;
      }
      if (!t) {
        // Ids 1 and 9 have no table: the sequence passes through.
        if (j + L > cap) break;
        if (W) memcpy(d + j, s + i, size_t(L));
        j += L;
        i += L;
        ++chars;
        continue;
      }
      v = u8_to_local_value(t, pack(s + i, L), L);
      if (!v) v = full_width_q(id) ? 0xA3BF : '?';
    }
    int len = packed_len(v);
    if (j + len > cap) break;
    put_packed<W>(d, j, v, len);
    j += len;
    i += L;
    ++chars;
  }
  st.i = i;
  st.chars = chars;
  o.j = j;
  if (stopped) return rc;
  return i < n ? MBS_DST_FULL : 0;
}

// Code point of a local character (UTF-16 direction), with the replacements.
inline udint4 local_cp(const cp_set *t, sdint4 id, udint4 key, int L) {
  if (id == PG_GB18030 && L == 4) {
    udint4 cp = gb4_to_cp(t, key);
    return cp ? cp : 0xFF1F;
  }
  udint4 v = lu_lookup(t, key);
  if (v) return utf8_value(v);
  return full_width_q(id) ? 0xFF1F : 0x3F;
}

template <bool W>
sdint4 l2u16(const cp_set *t, sdint4 id, const udbyte *s, slength n, sink<W> &o, state &st) {
  slength i = st.i;
  sdint4 rc = 0;
  while (i < n) {
    udbyte b = s[i];
    if (b < 0x80) {
      if (!o.room(2)) {
        rc = MBS_DST_FULL;
        break;
      }
      o.unit(b);
      ++i;
      ++st.chars;
      continue;
    }
    int L = id == PG_ISO_8859_9 ? 1 : mblen_rem(id, s + i, n - i);
    if (i + L > n) {
      rc = o.j >= o.cap ? MBS_DST_FULL : MBS_EC_STR_NOT_INTEGRATED;
      break;
    }
    udint4 cp = local_cp(t, id, pack(s + i, L), L);
    if (cp > 0xFFFF) {
      if (!o.room(4)) {
        rc = MBS_DST_FULL;
        break;
      }
      o.unit(0xD800 + ((cp - 0x10000) >> 10));
      o.unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      if (!o.room(2)) {
        rc = MBS_DST_FULL;
        break;
      }
      o.unit(cp);
    }
    i += L;
    ++st.chars;
  }
  st.i = i;
  return rc;
}

inline udint4 read_unit(const udbyte *s) { return kx_le_get_u16(s); }

template <bool W>
sdint4 u162l(const cp_set *t, sdint4 id, const udbyte *s, slength n, sink<W> &o, state &st) {
  slength i = st.i;
  if (n == 0) return 0;
  if (n == 1) return MBS_EC_STR_NOT_INTEGRATED;
  sdint4 rc = 0;
  while (n - i >= 2) {
    udint4 u = read_unit(s + i);
    int used = 2;
    udint4 v;
    int len;
    if (u <= 0x7F) {
      v = u;
      len = u ? 1 : 0;
    } else {
      udint4 cp = u;
      if (id == PG_GB18030 && u >= 0xD800 && u <= 0xDBFF) {
        udint4 lo = n - i >= 4 ? read_unit(s + i + 2) : 0;
        if (lo < 0xDC00 || lo > 0xDFFF) {
          rc = MBS_EC_STR_NOT_INTEGRATED;
          break;
        }
        cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        used = 4;
      }
      if (cp > 0xFFFF)
        v = gb4_from_cp(cp);
      else
        v = t->ubmp[cp];
      if (!v) v = full_width_q(id) ? 0xA3BF : '?';
      len = packed_len(v);
    }
    if (!o.room(len)) {
      rc = MBS_DST_FULL;
      break;
    }
    if (len) o.packed(v, len);
    i += used;
    ++st.chars;
  }
  if (rc == 0 && n - i == 1) rc = MBS_EC_STR_NOT_INTEGRATED;
  st.i = i;
  return rc;
}

// One UTF-8 sequence of one to six bytes, refusing over-long forms.
sdint4 decode_utf8_seq(udint4 *cp_out, const udbyte *s, slength len, slength *used) {
  if (len < 1) return MBS_EC_STR_NOT_INTEGRATED;
  udbyte b = s[0];
  if (b < 0x80) {
    *cp_out = b;
    *used = 1;
    return 0;
  }
  int extra;
  udint4 cp;
  udbyte min2 = 0x80;
  if (b >= 0xC2 && b <= 0xDF) {
    extra = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2;
    cp = b & 0x0F;
    if (b == 0xE0) min2 = 0xA0;
  } else if (b >= 0xF0 && b <= 0xF7) {
    extra = 3;
    cp = b & 0x07;
    if (b == 0xF0) min2 = 0x90;
  } else if (b >= 0xF8 && b <= 0xFB) {
    extra = 4;
    cp = b & 0x03;
    if (b == 0xF8) min2 = 0x88;
  } else if (b >= 0xFC && b <= 0xFD) {
    extra = 5;
    cp = b & 0x01;
    if (b == 0xFC) min2 = 0x84;
  } else {
    return MBS_EC_STR_NOT_INTEGRATED;
  }
  if (len < extra + 1) return MBS_EC_STR_NOT_INTEGRATED;
  for (int k = 1; k <= extra; ++k) {
    udbyte c = s[k];
    if (c < 0x80 || c > 0xBF) return MBS_EC_STR_NOT_INTEGRATED;
    if (k == 1 && c < min2) return MBS_EC_STR_NOT_INTEGRATED;
    cp = (cp << 6) | (c & 0x3F);
  }
  *cp_out = cp;
  *used = extra + 1;
  return 0;
}

template <bool W>
sdint4 u8_to_u16(const udbyte *s, slength n, sink<W> &o, state &st) {
  slength i = st.i;
  sdint4 rc = 0;
  while (i < n) {
    udint4 cp;
    slength used;
    if (s[i] < 0x80) {
      cp = s[i];
      used = 1;
    } else if (decode_utf8_seq(&cp, s + i, n - i, &used) != 0 || cp > 0x10FFFF) {
      // Above U+10FFFF there is no UTF-16 form.
      rc = MBS_EC_STR_NOT_INTEGRATED;
      break;
    }
    int need = cp > 0xFFFF ? 4 : 2;
    if (!o.room(need)) {
      rc = MBS_DST_FULL;
      break;
    }
    if (cp > 0xFFFF) {
      o.unit(0xD800 + ((cp - 0x10000) >> 10));
      o.unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      o.unit(cp);
    }
    i += used;
    ++st.chars;
  }
  st.i = i;
  return rc;
}

template <bool W>
sdint4 u16_to_u8(const udbyte *s, slength n, sink<W> &o, state &st) {
  slength i = st.i;
  if (n == 1) return MBS_EC_STR_NOT_INTEGRATED;
  sdint4 rc = 0;
  while (n - i >= 2) {
    udint4 u = read_unit(s + i);
    int len = u <= 0x7F ? 1 : u <= 0x7FF ? 2 : 3;
    if (!o.room(len)) {
      rc = MBS_DST_FULL;
      break;
    }
    o.packed(utf8_pack(u), len);
    i += 2;
    ++st.chars;
  }
  if (rc == 0 && n - i == 1) rc = MBS_EC_STR_NOT_INTEGRATED;
  st.i = i;
  return rc;
}

template <bool W>
sdint4 latin1_to_u8(const udbyte *s, slength n, sink<W> &o, state &st) {
  slength i = st.i;
  while (i < n && o.j < o.cap) {
    udbyte b = s[i];
    int len = b < 0x80 ? 1 : 2;
    if (!o.room(len)) break;
    if (b < 0x80)
      o.packed(b, 1);
    else
      o.packed(((0xC0u | (b >> 6)) << 8) | (0x80u | (b & 0x3F)), 2);
    ++i;
    ++st.chars;
  }
  st.i = i;
  return i < n ? MBS_DST_FULL : 0;
}

// UTF-8 to ISO-8859-1: a lead 0xC0-0xDF takes its next byte; every other byte
// is a character of its own. What has no Latin-1 form becomes "?".
template <bool W>
sdint4 u8_to_latin1(const udbyte *s, slength n, sink<W> &o, state &st, bool past_lead) {
  slength i = st.i;
  while (i < n && o.j < o.cap) {
    udbyte b = s[i];
    int L = 1;
    udbyte out = b;
    if (b >= 0x80) {
      if (b >= 0xC0 && b <= 0xDF) {
        if (i + 1 >= n) {
          st.i = past_lead ? i + 1 : i;
          return MBS_EC_STR_NOT_INTEGRATED;
        }
        L = 2;
        out =
            (b == 0xC2 || b == 0xC3) ? udbyte(((b & 0x1F) << 6) | (s[i + 1] & 0x3F)) : udbyte('?');
      } else {
        out = (b == 0x80) ? b : udbyte('?');
      }
    }
    o.packed(out, 1);
    i += L;
    ++st.chars;
  }
  st.i = i;
  return i < n ? MBS_DST_FULL : 0;
}

template <bool W>
sdint4 latin1_to_u16(const udbyte *s, slength n, sink<W> &o, state &st) {
  slength i = st.i;
  while (i < n) {
    if (!o.room(2)) {
      st.i = i;
      return MBS_DST_FULL;
    }
    o.unit(s[i]);
    ++i;
    ++st.chars;
  }
  st.i = i;
  return 0;
}

template <bool W>
sdint4 u16_to_latin1(const udbyte *s, slength n, sink<W> &o, state &st) {
  slength i = st.i;
  sdint4 rc = 0;
  while (n - i >= 2) {
    udint4 u = read_unit(s + i);
    if (u > 0xFF) {
      rc = MBS_EC_STR_NOT_INTEGRATED;
      break;
    }
    if (!o.room(1)) {
      rc = MBS_DST_FULL;
      break;
    }
    o.packed(u, 1);
    i += 2;
    ++st.chars;
  }
  if (rc == 0 && n - i == 1) rc = MBS_EC_STR_NOT_INTEGRATED;
  st.i = i;
  return rc;
}

inline bool tis_byte_ok(udbyte b) {
  return b < 0x80 || (b >= 0xA1 && b <= 0xDA) || (b >= 0xDF && b <= 0xFB);
}
inline bool tis_unit_ok(udint4 u) {
  return u <= 0x7F || (u >= 0x0E01 && u <= 0x0E3A) || (u >= 0x0E3F && u <= 0x0E5B);
}

template <bool W>
sdint4 tis_to_u16(const udbyte *s, slength n, sink<W> &o, state &st) {
  slength i = st.i;
  sdint4 rc = 0;
  while (i < n) {
    udbyte b = s[i];
    if (!tis_byte_ok(b)) {
      rc = MBS_EC_STR_NOT_INTEGRATED;
      break;
    }
    if (!o.room(2)) {
      rc = MBS_DST_FULL;
      break;
    }
    o.unit(b < 0x80 ? b : b + 0x0D60u);
    ++i;
    ++st.chars;
  }
  st.i = i;
  return rc;
}

template <bool W>
sdint4 u16_to_tis(const udbyte *s, slength n, sink<W> &o, state &st) {
  slength i = st.i;
  sdint4 rc = 0;
  while (n - i >= 2) {
    udint4 u = read_unit(s + i);
    if (!tis_unit_ok(u)) {
      rc = MBS_EC_STR_NOT_INTEGRATED;
      break;
    }
    if (!o.room(1)) {
      rc = MBS_DST_FULL;
      break;
    }
    o.packed(u <= 0x7F ? u : u - 0x0D60, 1);
    i += 2;
    ++st.chars;
  }
  if (rc == 0 && n - i == 1) rc = MBS_EC_STR_NOT_INTEGRATED;
  st.i = i;
  return rc;
}

// GBK to GB18030.
inline sdint4 gbk_fe_lookup(udint4 key) {
  sdint4 k = bin_search2(key, GBKmapGB18030, 80);
  return GBKmapGB18030[k].key == key ? k : -1;
}

template <bool W>
sdint4 gbk_to_gb(const udbyte *s, slength n, sink<W> &o, state &st, bool lenient) {
  slength i = st.i;
  while (i < n && o.j < o.cap) {
    udbyte b = s[i];
    if (b == 0x80) {
      if (!o.room(2)) break;
      o.packed(0xA2E3, 2);
      ++i;
    } else if (!is_gb_lead(b)) {
      o.packed(b, 1);
      ++i;
    } else if (i + 1 >= n) {
      if (!lenient) {
        o.packed(b, 1);
        ++i;
        ++st.chars;
      }
      break;
    } else {
      udint4 key = pack(s + i, 2);
      udint4 v = key;
      if (key >= 0xFE50 && key <= 0xFE9F) {
        sdint4 k = gbk_fe_lookup(key);
        if (k >= 0) v = GBKmapGB18030[k].val;
      }
      int len = packed_len(v);
      if (!o.room(len)) break;
      o.packed(v, len);
      i += 2;
    }
    ++st.chars;
  }
  st.i = i;
  return (i < n && !(lenient && i + 1 == n && is_gb_lead(s[i]))) ? MBS_DST_FULL : 0;
}

template <bool W>
sdint4 gb_to_gbk(const udbyte *s, slength n, sink<W> &o, state &st, bool lenient) {
  slength i = st.i;
  sdint4 rc = 0;
  while (i < n && o.j < o.cap) {
    udbyte b = s[i];
    if (!is_gb_lead(b)) {
      o.packed(b, 1);
      ++i;
      ++st.chars;
      continue;
    }
    int L = (n - i >= 2 && is_gb_trail2(s[i + 1])) ? 2 : 4;
    if (i + L > n) {
      // A code cut by the end of the source.
      if (lenient) {
        st.i = i;
        return 0;
      }
      int rest = int(n - i);
      if (!o.room(rest)) {
        rc = MBS_DST_FULL;
        break;
      }
      o.bytes(s + i, rest);
      i = n;
      ++st.chars;
      break;
    }
    udint4 key = pack(s + i, L);
    udint4 v = key;
    if (L == 2) {
      if (key == 0xA2E3) v = 0x80;
    } else if (key >= 0x8336C934 && key <= 0x8336CF39) {
      sdint4 k = bin_search2(key, GB18030mapGBK, 66);
      if (GB18030mapGBK[k].key == key) v = GB18030mapGBK[k].val;
    }
    int len = packed_len(v);
    if (!o.room(len)) {
      rc = MBS_DST_FULL;
      break;
    }
    o.packed(v, len);
    i += L;
    ++st.chars;
  }
  st.i = i;
  if (rc) return rc;
  return i < n ? MBS_DST_FULL : 0;
}

// Output plumbing shared by the entry points.
inline sdint4 finish(sdint4 rc, const state &st, slength j, slength *chars, slength *src_used,
                     slength *dst_used) {
  if (chars) *chars = st.chars;
  if (src_used) *src_used = st.i;
  if (dst_used) *dst_used = j;
  return rc;
}

inline const udbyte *U(const char *p) { return reinterpret_cast<const udbyte *>(p); }
inline udbyte *U(char *p) { return reinterpret_cast<udbyte *>(p); }

template <typename F>
sdint4 run_write(const char *src, slength src_len, char *dst, slength dst_len, slength *chars,
                 slength *src_used, slength *dst_used, F f) {
  if (src_len < 0 || !src) src_len = 0;
  if (dst_len < 0 || !dst) dst_len = 0;
  sink<true> o{U(dst), dst_len};
  state st;
  sdint4 rc = src_len ? f(U(src), src_len, o, st) : 0;
  return finish(rc, st, o.j, chars, src_used, dst_used);
}

template <typename F>
sdint4 run_count(const char *src, slength src_len, slength *bytes_out, slength *src_used, F f) {
  sink<false> o{nullptr, kUnbounded};
  state st;
  sdint4 rc = (src && src_len > 0) ? f(U(src), src_len, o, st) : 0;
  if (bytes_out) *bytes_out = o.j;
  if (src_used) *src_used = st.i;
  return rc;
}

bool table_l2u8(sdint4 id) { return (id >= 1 && id <= 7) || (id >= 9 && id <= 11); }
bool table_u16(sdint4 id) {
  return id == PG_GBK || id == PG_ISO_8859_9 || id == PG_EUC_KR || id == PG_GB18030;
}

}  // namespace

ZQL_EXTERN_C {
  extern const sdint4 pg_mblen_arr[12] = {0, 0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 1};

  ZQL_EXPORT sdint4 LocalToUtf_convert_code_with_map(KX_CVT_ARGS, sdint4 strict) {
    const cp_set *t = cp_tables(code_page);
    return run_write(src, src_len, dst, dst_len, chars, src_used, dst_used,
                     [&](const udbyte *s, slength n, sink<true> &o, state &st) {
                       return l2u8(t, code_page, s, n, o, st, strict != 0);
                     });
  }

  ZQL_EXPORT sdint4 UtfToLocal_convert_with_map(KX_CVT_ARGS, sdint4 strict) {
    const cp_set *t = cp_tables(code_page);
    return run_write(src, src_len, dst, dst_len, chars, src_used, dst_used,
                     [&](const udbyte *s, slength n, sink<true> &o, state &st) {
                       return u82l(t, code_page, s, n, o, st, strict != 0);
                     });
  }

  ZQL_EXPORT sdint4 LocalToUtf16_convert_code_with_map(KX_CVT_ARGS) {
    const cp_set *t = cp_tables(code_page);
    if (!t || !table_u16(code_page)) return MBS_EC_CHAR_CODE_ERROR;
    return run_write(src, src_len, dst, dst_len, chars, src_used, dst_used,
                     [&](const udbyte *s, slength n, sink<true> &o, state &st) {
                       return l2u16(t, code_page, s, n, o, st);
                     });
  }

  ZQL_EXPORT sdint4 Utf16ToLocal_convert_with_map(KX_CVT_ARGS) {
    const cp_set *t = cp_tables(code_page);
    if (!t || !table_u16(code_page)) return MBS_EC_CHAR_CODE_ERROR;
    return run_write(src, src_len, dst, dst_len, chars, src_used, dst_used,
                     [&](const udbyte *s, slength n, sink<true> &o, state &st) {
                       return u162l(t, code_page, s, n, o, st);
                     });
  }

#define KX_CVT0_CALL src, src_len, dst, dst_len, chars, src_used, dst_used

  ZQL_EXPORT sdint4 iso8859_1_to_utf8(KX_CVT0_ARGS) {
    return run_write(KX_CVT0_CALL, [](const udbyte *s, slength n, sink<true> &o, state &st) {
      return latin1_to_u8(s, n, o, st);
    });
  }
  ZQL_EXPORT sdint4 utf8_to_iso8859_1(KX_CVT0_ARGS) {
    return run_write(KX_CVT0_CALL, [](const udbyte *s, slength n, sink<true> &o, state &st) {
      return u8_to_latin1(s, n, o, st, true);
    });
  }
  ZQL_EXPORT sdint4 utf8_to_utf16(KX_CVT0_ARGS) {
    return run_write(KX_CVT0_CALL, [](const udbyte *s, slength n, sink<true> &o, state &st) {
      return u8_to_u16(s, n, o, st);
    });
  }
  ZQL_EXPORT sdint4 utf16_to_utf8(KX_CVT0_ARGS) {
    return run_write(KX_CVT0_CALL, [](const udbyte *s, slength n, sink<true> &o, state &st) {
      return u16_to_u8(s, n, o, st);
    });
  }
  ZQL_EXPORT sdint4 iso8859_1_to_utf16(KX_CVT0_ARGS) {
    return run_write(KX_CVT0_CALL, [](const udbyte *s, slength n, sink<true> &o, state &st) {
      return latin1_to_u16(s, n, o, st);
    });
  }
  ZQL_EXPORT sdint4 utf16_to_iso8859_1(KX_CVT0_ARGS) {
    return run_write(KX_CVT0_CALL, [](const udbyte *s, slength n, sink<true> &o, state &st) {
      return u16_to_latin1(s, n, o, st);
    });
  }
  ZQL_EXPORT sdint4 tis620_to_utf16(KX_CVT0_ARGS) {
    return run_write(KX_CVT0_CALL, [](const udbyte *s, slength n, sink<true> &o, state &st) {
      return tis_to_u16(s, n, o, st);
    });
  }
  ZQL_EXPORT sdint4 utf16_to_tis620(KX_CVT0_ARGS) {
    return run_write(KX_CVT0_CALL, [](const udbyte *s, slength n, sink<true> &o, state &st) {
      return u16_to_tis(s, n, o, st);
    });
  }

  static sdint4 local_to_utf(KX_CVT_ARGS, sdint4 strict) {
    if (code_page == PG_ISO_8859_1) return iso8859_1_to_utf8(KX_CVT0_CALL);
    if (!table_l2u8(code_page)) return 0;  // nothing to convert with: outputs untouched
    return LocalToUtf_convert_code_with_map(src, src_len, code_page, dst, dst_len, chars, src_used,
                                            dst_used, strict);
  }

  static sdint4 utf_to_local(KX_CVT_ARGS, sdint4 strict) {
    if (code_page == PG_ISO_8859_1) return utf8_to_iso8859_1(KX_CVT0_CALL);
    if (!table_l2u8(code_page)) return 0;
    return UtfToLocal_convert_with_map(src, src_len, code_page, dst, dst_len, chars, src_used,
                                       dst_used, strict);
  }

  ZQL_EXPORT sdint4 kx_LocalToUtf(KX_CVT_ARGS) {
    return local_to_utf(src, src_len, code_page, dst, dst_len, chars, src_used, dst_used, 1);
  }
  ZQL_EXPORT sdint4 kx_LocalToUtf_ex(KX_CVT_ARGS) {
    return local_to_utf(src, src_len, code_page, dst, dst_len, chars, src_used, dst_used, 0);
  }
  ZQL_EXPORT sdint4 kx_UtfToLocal(KX_CVT_ARGS) {
    return utf_to_local(src, src_len, code_page, dst, dst_len, chars, src_used, dst_used, 1);
  }
  ZQL_EXPORT sdint4 kx_UtfToLocal_ex(KX_CVT_ARGS) {
    return utf_to_local(src, src_len, code_page, dst, dst_len, chars, src_used, dst_used, 0);
  }

  ZQL_EXPORT sdint4 kx_LocalToUtf16(KX_CVT_ARGS) {
    switch (code_page) {
      case PG_GBK:
      case PG_ISO_8859_9:
      case PG_EUC_KR:
      case PG_GB18030:
        return LocalToUtf16_convert_code_with_map(src, src_len, code_page, dst, dst_len, chars,
                                                  src_used, dst_used);
      case PG_ISO_8859_11:
        return tis620_to_utf16(KX_CVT0_CALL);
      case PG_UTF8:
        return utf8_to_utf16(KX_CVT0_CALL);
      case PG_ISO_8859_1:
        return iso8859_1_to_utf16(KX_CVT0_CALL);
      default:
        return MBS_EC_CHAR_CODE_ERROR;
    }
  }

  ZQL_EXPORT sdint4 kx_Utf16ToLocal(KX_CVT_ARGS) {
    switch (code_page) {
      case PG_GBK:
      case PG_ISO_8859_9:
      case PG_EUC_KR:
      case PG_GB18030:
        return Utf16ToLocal_convert_with_map(src, src_len, code_page, dst, dst_len, chars, src_used,
                                             dst_used);
      case PG_ISO_8859_11:
        return utf16_to_tis620(KX_CVT0_CALL);
      case PG_UTF8:
        return utf16_to_utf8(KX_CVT0_CALL);
      case PG_ISO_8859_1:
        return utf16_to_iso8859_1(KX_CVT0_CALL);
      default:
        return MBS_EC_CHAR_CODE_ERROR;
    }
  }

  extern const kx_ucvt g_ucvt_space = {kx_LocalToUtf, kx_UtfToLocal};
  const kx_ucvt *g_ucvt = &g_ucvt_space;

  // The error table lies below this module and converts its texts through
  // g_ucvt once the process has started: the hook is set as the library
  // loads (a pointer store, nothing more).
  static sdint4 kxerr_utf_to_local(KX_CVT_ARGS) {
    return g_ucvt->utf_to_local(src, src_len, code_page, dst, dst_len, chars, src_used, dst_used);
  }
  [[maybe_unused]] static const bool g_kxerr_cvt_set =
      (kxerr_set_mbs_cvt(kxerr_utf_to_local), true);

  // ---------------------------------------------------------------- counts

  ZQL_EXPORT sdint4 kx_get_local_to_utf8_byte_num_low(const char *text, slength len,
                                                      sdint4 code_page, slength *bytes_out,
                                                      slength *src_used, sdint4 strict) {
    if (table_l2u8(code_page)) {
      const cp_set *t = cp_tables(code_page);
      return run_count(text, len, bytes_out, src_used,
                       [&](const udbyte *s, slength n, sink<false> &o, state &st) {
                         return l2u8(t, code_page, s, n, o, st, strict != 0);
                       });
    }
    // ISO-8859-1 and the ids without a conversion: two bytes per high byte.
    return run_count(text, len, bytes_out, src_used,
                     [](const udbyte *s, slength n, sink<false> &o, state &st) {
                       for (slength k = 0; k < n; ++k) o.j += s[k] < 0x80 ? 1 : 2;
                       st.i = n;
                       return 0;
                     });
  }

  ZQL_EXPORT sdint4 kx_get_local_to_utf8_byte_num(const char *text, slength len, sdint4 code_page,
                                                  slength *bytes_out) {
    return kx_get_local_to_utf8_byte_num_low(text, len, code_page, bytes_out, nullptr, 1);
  }
  ZQL_EXPORT sdint4 kx_get_local_to_utf8_byte_num_ex(
      const char *text, slength len, sdint4 code_page, slength *bytes_out, slength *src_used) {
    return kx_get_local_to_utf8_byte_num_low(text, len, code_page, bytes_out, src_used, 1);
  }
  ZQL_EXPORT sdint4 kx_get_local_to_utf8_byte_num_ex2(const char *text, slength len,
                                                      sdint4 code_page, slength *bytes_out) {
    return kx_get_local_to_utf8_byte_num_low(text, len, code_page, bytes_out, nullptr, 0);
  }

  ZQL_EXPORT sdint4 kx_get_utf8_to_local_byte_num_low(const char *text, slength len,
                                                      sdint4 code_page, slength *bytes_out,
                                                      slength *src_used, sdint4 strict) {
    if (code_page == PG_UTF8) {
      return run_count(text, len, bytes_out, src_used,
                       [](const udbyte *, slength n, sink<false> &o, state &st) {
                         o.j = n;
                         st.i = n;
                         return 0;
                       });
    }
    if (code_page == PG_ISO_8859_1) {
      return run_count(text, len, bytes_out, src_used,
                       [](const udbyte *s, slength n, sink<false> &o, state &st) {
                         return u8_to_latin1(s, n, o, st, false);
                       });
    }
    if (!table_l2u8(code_page)) {
      if (bytes_out) *bytes_out = 0;
      if (src_used) *src_used = 0;
      return 0;
    }
    const cp_set *t = cp_tables(code_page);
    return run_count(text, len, bytes_out, src_used,
                     [&](const udbyte *s, slength n, sink<false> &o, state &st) {
                       return u82l(t, code_page, s, n, o, st, strict != 0);
                     });
  }

  ZQL_EXPORT sdint4 kx_get_utf8_to_local_byte_num(const char *text, slength len, sdint4 code_page,
                                                  slength *bytes_out) {
    return kx_get_utf8_to_local_byte_num_low(text, len, code_page, bytes_out, nullptr, 1);
  }
  ZQL_EXPORT sdint4 kx_get_utf8_to_local_byte_num_ex(
      const char *text, slength len, sdint4 code_page, slength *bytes_out, slength *src_used) {
    return kx_get_utf8_to_local_byte_num_low(text, len, code_page, bytes_out, src_used, 1);
  }
  ZQL_EXPORT sdint4 kx_get_utf8_to_local_byte_num_ex2(const char *text, slength len,
                                                      sdint4 code_page, slength *bytes_out) {
    return kx_get_utf8_to_local_byte_num_low(text, len, code_page, bytes_out, nullptr, 0);
  }

  static bool u16_count_id(sdint4 id) {
    return id == PG_UTF8 || id == PG_GBK || id == PG_ISO_8859_9 || id == PG_EUC_KR ||
           id == PG_ISO_8859_1 || id == PG_GB18030 || id == PG_ISO_8859_11;
  }

  ZQL_EXPORT sdint4 kx_get_local_to_utf16_byte_num(const char *text, slength len, sdint4 code_page,
                                                   slength *bytes_out) {
    if (!u16_count_id(code_page)) return MBS_EC_CHAR_CODE_ERROR;
    const cp_set *t = cp_tables(code_page);
    return run_count(text, len, bytes_out, nullptr,
                     [&](const udbyte *s, slength n, sink<false> &o, state &st) {
                       switch (code_page) {
                         case PG_UTF8:
                           return u8_to_u16(s, n, o, st);
                         case PG_ISO_8859_1:
                           return latin1_to_u16(s, n, o, st);
                         case PG_ISO_8859_11:
                           return tis_to_u16(s, n, o, st);
                         default:
                           return l2u16(t, code_page, s, n, o, st);
                       }
                     });
  }

  ZQL_EXPORT sdint4 kx_get_utf16_to_local_byte_num(const char *units, slength len, sdint4 code_page,
                                                   slength *bytes_out) {
    if (!u16_count_id(code_page)) return MBS_EC_CHAR_CODE_ERROR;
    const cp_set *t = cp_tables(code_page);
    return run_count(units, len, bytes_out, nullptr,
                     [&](const udbyte *s, slength n, sink<false> &o, state &st) {
                       switch (code_page) {
                         case PG_UTF8:
                           return u16_to_u8(s, n, o, st);
                         case PG_ISO_8859_1:
                           return u16_to_latin1(s, n, o, st);
                         case PG_ISO_8859_11:
                           return u16_to_tis(s, n, o, st);
                         default:
                           return u162l(t, code_page, s, n, o, st);
                       }
                     });
  }

  // ---------------------------------------------------------------- GBK / GB18030

  ZQL_EXPORT sdint4 GbkToGb18030_inner(const char *src, slength src_len, sdint4 lenient, char *dst,
                                       slength dst_len, slength *chars, slength *src_used,
                                       slength *dst_used) {
    return run_write(KX_CVT0_CALL, [&](const udbyte *s, slength n, sink<true> &o, state &st) {
      return gbk_to_gb(s, n, o, st, lenient != 0);
    });
  }
  ZQL_EXPORT sdint4 kx_GbkToGb18030(KX_CVT0_ARGS) {
    return GbkToGb18030_inner(src, src_len, 0, dst, dst_len, chars, src_used, dst_used);
  }
  ZQL_EXPORT sdint4 kx_GbkToGb18030_ex(KX_CVT0_ARGS) {
    return GbkToGb18030_inner(src, src_len, 1, dst, dst_len, chars, src_used, dst_used);
  }
  ZQL_EXPORT sdint4 kx_get_gbk_to_gb18030_byte_num_inner(const char *text, slength len,
                                                         sdint4 lenient, slength *bytes_out) {
    run_count(text, len, bytes_out, nullptr,
              [&](const udbyte *s, slength n, sink<false> &o, state &st) {
                return gbk_to_gb(s, n, o, st, lenient != 0);
              });
    return 0;
  }
  ZQL_EXPORT sdint4 kx_get_gbk_to_gb18030_byte_num(const char *text, slength len,
                                                   slength *bytes_out) {
    return kx_get_gbk_to_gb18030_byte_num_inner(text, len, 0, bytes_out);
  }
  ZQL_EXPORT sdint4 kx_get_gbk_to_gb18030_byte_num_ex(const char *text, slength len,
                                                      slength *bytes_out) {
    return kx_get_gbk_to_gb18030_byte_num_inner(text, len, 1, bytes_out);
  }

  ZQL_EXPORT sdint4 Gb18030ToGbk_inner(const char *src, slength src_len, char *dst, slength dst_len,
                                       slength *chars, slength *src_used, slength *dst_used,
                                       sdint4 lenient) {
    return run_write(KX_CVT0_CALL, [&](const udbyte *s, slength n, sink<true> &o, state &st) {
      return gb_to_gbk(s, n, o, st, lenient != 0);
    });
  }
  ZQL_EXPORT sdint4 kx_Gb18030ToGbk(KX_CVT0_ARGS) { return Gb18030ToGbk_inner(KX_CVT0_CALL, 0); }
  ZQL_EXPORT sdint4 kx_Gb18030ToGbk_ex(KX_CVT0_ARGS) { return Gb18030ToGbk_inner(KX_CVT0_CALL, 1); }
  ZQL_EXPORT sdint4 kx_get_gb18030_to_gbk_byte_num_inner(const char *text, slength len,
                                                         slength *bytes_out, sdint4 lenient) {
    run_count(text, len, bytes_out, nullptr,
              [&](const udbyte *s, slength n, sink<false> &o, state &st) {
                return gb_to_gbk(s, n, o, st, lenient != 0);
              });
    return 0;
  }
  ZQL_EXPORT sdint4 kx_get_gb18030_to_gbk_byte_num(const char *text, slength len,
                                                   slength *bytes_out) {
    return kx_get_gb18030_to_gbk_byte_num_inner(text, len, bytes_out, 0);
  }
  ZQL_EXPORT sdint4 kx_get_gb18030_to_gbk_byte_num_ex(const char *text, slength len,
                                                      slength *bytes_out) {
    return kx_get_gb18030_to_gbk_byte_num_inner(text, len, bytes_out, 1);
  }

  // ---------------------------------------------------------------- characters

  sdint4 kx_mbchar_len_rem(sdint4 code_page, const udbyte *s, slength rem) {
    return mblen_rem(code_page, s, rem);
  }

  ZQL_EXPORT sdint4 encoding_mblen(sdint4 code_page, const char *text, sdint4 position) {
    const udbyte *s = U(text) + position;
    // Without a length the byte after a GB18030 lead is read as it stands.
    return mblen_rem(code_page, s, 2);
  }

  ZQL_EXPORT sdint4 pg_check_encoding(sdint4 id) { return id >= 1 && id <= 12; }

  ZQL_EXPORT const char *kx_get_code_str_by_id(sdint4 id) {
    static const char *const names[] = {
        "UNKNOWN",    "PG_UTF8",        "PG_GBK",   "PG_BIG5",       "PG_ISO_8859_9",
        "PG_EUC_JP",  "PG_EUC_KR",      "PG_KOI8R", "PG_ISO_8859_1", "PG_SQL_ASCII",
        "PG_GB18030", "PG_ISO_8859_11", "PG_UTF16"};
    return (id >= 1 && id <= 12) ? names[id] : names[0];
  }

  ZQL_EXPORT sdint4 kx_get_valid_chars(const char *text, udint4 len, sdint4 code_page,
                                       sdint4 *chars_out, sdint4 *bytes_out) {
    sdint4 chars = 0;
    udint4 i = 0;
    sdint4 rc = 0;
    if (text) {
      const udbyte *s = U(text);
      while (i < len) {
        int L = mblen_rem(code_page, s + i, len - i);
        if (L <= 0) {  // unknown id: no character can be measured
          rc = MBS_EC_CHAR_CODE_ERROR;
          break;
        }
        if (i + udint4(L) > len) {
          rc = MBS_EC_STR_NOT_INTEGRATED;
          break;
        }
        i += udint4(L);
        ++chars;
      }
    }
    if (chars_out) *chars_out = chars;
    if (bytes_out) *bytes_out = sdint4(i);
    return rc;
  }

  ZQL_EXPORT sdint4 kx_utf8_char_number(const char *text, slength len, slength *chars_out,
                                        slength *bytes_out) {
    slength chars = 0, i = 0;
    sdint4 rc = 0;
    if (text) {
      const udbyte *s = U(text);
      while (i < len) {
        int L = utf8_lead_len(s[i]);
        if (i + L > len) {
          rc = MBS_EC_STR_NOT_INTEGRATED;
          break;
        }
        i += L;
        ++chars;
      }
    }
    if (chars_out) *chars_out = chars;
    if (bytes_out) *bytes_out = i;
    return rc;
  }

  ZQL_EXPORT sdint4 kx_is_space_SBC_case(const char *text, udint4 len, sdint4 *len_out,
                                         sdint4 code_page) {
    const udbyte *s = U(text);
    if (code_page == PG_UTF8 && len > 2) {
      *len_out = 3;
      return s[0] == 0xE3 && s[1] == 0x80 && s[2] == 0x80;
    }
    if ((code_page == PG_GBK || code_page == PG_EUC_KR || code_page == PG_GB18030) && len >= 2) {
      *len_out = 2;
      return s[0] == 0xA1 && s[1] == 0xA1;
    }
    return 0;
  }

  ZQL_EXPORT sdint4 kx_get_char_unicode_vals(const char *text, sdint4 len, sdint4 code_page,
                                             udint4 *out, sdint4 *count_out) {
    const udbyte *s = U(text);
    sdint4 n = 0, i = 0, rc = 0;
    const cp_set *t = table_u16(code_page) ? cp_tables(code_page) : nullptr;
    while (i < len) {
      udbyte b = s[i];
      int L;
      udint4 cp;
      if (code_page == PG_UTF8) {
        L = utf8_lead_len(b);
        if (i + L > len) {
          rc = MBS_EC_STR_NOT_INTEGRATED;
          break;
        }
        cp = L == 1 ? b : utf8_value(pack(s + i, L));
      } else if (t) {
        L = mblen_rem(code_page, s + i, len - i);
        if (i + L > len) {
          rc = MBS_EC_STR_NOT_INTEGRATED;
          break;
        }
        cp = b < 0x81 && L == 1 ? b : local_cp(t, code_page, pack(s + i, L), L);
      } else {
        // Code pages without a UTF-16 table: each byte stands for itself.
        L = 1;
        cp = b;
      }
      out[n++] = cp;
      i += L;
    }
    if (count_out) *count_out = n;
    return rc;
  }

  ZQL_EXPORT udint4 kx_unicode2utf8(udint4 code_point) {
    return code_point > 0x10FFFF ? 0xEFBC9F : utf8_pack(code_point);
  }

  ZQL_EXPORT udint4 kx_utf82unicode(const char *four) {
    const udbyte *b = U(four);
    return udint4(b[0] & 0x07) << 18 | udint4(b[1] & 0x3F) << 12 | udint4(b[2] & 0x3F) << 6 |
           (b[3] & 0x3F);
  }

  ZQL_EXPORT udint4 utf8_to_unicode_value(udint4 packed) { return utf8_value(packed); }

  ZQL_EXPORT udint4 kx_gb18030_to_unicode(const char *four) {
    const udbyte *b = U(four);
    return udint4(b[0]) * 12600 + udint4(b[1]) * 1260 + udint4(b[2]) * 10 + b[3] - 1810682;
  }

  ZQL_EXPORT udint4 kx_utf8_gb18030_ex(const char *four) {
    udint4 cp = kx_utf82unicode(four);
    return (cp >= 0x10000 && cp <= 0x10FFFF) ? gb4_from_cp(cp) : 0xA3BF;
  }

  ZQL_EXPORT udint4 kx_gb18030_utf8_ex(const char *four) {
    return kx_unicode2utf8(kx_gb18030_to_unicode(four));
  }

  ZQL_EXPORT sdint4 utf8_to_utf16_low(udint4 * code_point_out, const char *text, slength len,
                                      slength *used_out) {
    return decode_utf8_seq(code_point_out, U(text), len, used_out);
  }

  ZQL_EXPORT sdint4 utf16_to_utf8_low(char *dst, udint4 unit, slength room, slength *len_out) {
    int len;
    if (unit <= 0x7F)
      len = 1;
    else if (unit <= 0x7FF)
      len = 2;
    else if (unit <= 0xFFFF)
      len = 3;
    else if (unit <= 0x1FFFFF)
      len = 4;
    else if (unit <= 0x3FFFFFF)
      len = 5;
    else if (unit <= 0x7FFFFFFF)
      len = 6;
    else
      return MBS_EC_STR_NOT_INTEGRATED;
    if (room < len) return MBS_DST_FULL;
    udbyte *d = U(dst);
    if (len == 1) {
      d[0] = udbyte(unit);
    } else {
      static const udbyte lead[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
      for (int k = len - 1; k > 0; --k) {
        d[k] = udbyte(0x80 | (unit & 0x3F));
        unit >>= 6;
      }
      d[0] = udbyte(lead[len] | unit);
    }
    if (len_out) *len_out = len;
    return 0;
  }

}  // extern "C"
