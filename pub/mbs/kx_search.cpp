// Substring search.
#include "pub/mbs/kx_search.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pub/mbs/kx_mbstr.h"

namespace {

inline const udbyte *u(const char *p) { return reinterpret_cast<const udbyte *>(p); }

// Upper-cased copies of the text and the pattern for a search without case.
struct folded {
  std::string text, pattern;
  folded(void *ctx, const char *t, sdint4 n, const char *p, sdint4 m)
      : text(t, size_t(n)), pattern(p, size_t(m)) {
    kx_mbsupper_ex(ctx, text.data(), udint4(n), nullptr);
    kx_mbsupper_ex(ctx, pattern.data(), udint4(m), nullptr);
  }
};

// First byte match of p (1 <= m <= n - from) in t at or after from, or -1.
// The candidates come from comparing the pattern's first and last bytes at
// 16 or 32 positions at once; only those are compared in full. A text that
// keeps giving false candidates (a pattern of few distinct bytes in such a
// text) goes on with memmem, which stays linear.
using find_fn = sdint4 (*)(const udbyte *t, sdint4 n, sdint4 from, const udbyte *p, sdint4 m);

inline sdint4 find_rest(const udbyte *t, sdint4 n, sdint4 from, const udbyte *p, sdint4 m) {
  if (n - from < m) return -1;
  const void *r = memmem(t + from, size_t(n - from), p, size_t(m));
  return r ? sdint4(static_cast<const udbyte *>(r) - t) : -1;
}

// Whether the candidates at i so far cost more than memmem would: each false
// one costs a compare call, about what memmem spends on 64 bytes.
inline bool too_many_misses(sdint4 misses, sdint4 from, sdint4 i) {
  return misses > 32 + ((i - from) >> 6);
}

#define KX_FIND_BODY(VEC, LOADU, SET1, CMPEQ, AND, MOVEMASK, W)                                   \
  if (m == 1) {                                                                                   \
    const void *r = memchr(t + from, p[0], size_t(n - from));                                     \
    return r ? sdint4(static_cast<const udbyte *>(r) - t) : -1;                                   \
  }                                                                                               \
  const VEC first = SET1(char(p[0])), last = SET1(char(p[m - 1]));                                \
  sdint4 i = from, misses = 0;                                                                    \
  for (; i <= n - m - (W - 1); i += W) {                                                          \
    VEC a = LOADU(reinterpret_cast<const VEC *>(t + i));                                          \
    VEC b = LOADU(reinterpret_cast<const VEC *>(t + i + m - 1));                                  \
    udint4 mask = udint4(MOVEMASK(AND(CMPEQ(a, first), CMPEQ(b, last))));                         \
    while (mask) {                                                                                \
      sdint4 k = i + __builtin_ctz(mask);                                                         \
      if (m == 2 || memcmp(t + k + 1, p + 1, size_t(m - 2)) == 0) return k;                       \
      if (++misses > 32 && too_many_misses(misses, from, i)) return find_rest(t, n, k + 1, p, m); \
      mask &= mask - 1;                                                                           \
    }                                                                                             \
  }                                                                                               \
  return find_rest(t, n, i, p, m);

sdint4 find_sse2(const udbyte *t, sdint4 n, sdint4 from, const udbyte *p, sdint4 m) {
  KX_FIND_BODY(__m128i, _mm_loadu_si128, _mm_set1_epi8, _mm_cmpeq_epi8, _mm_and_si128,
               _mm_movemask_epi8, 16)
}

__attribute__((target("avx2"))) sdint4 find_avx2(const udbyte *t, sdint4 n, sdint4 from,
                                                 const udbyte *p, sdint4 m) {
  KX_FIND_BODY(__m256i, _mm256_loadu_si256, _mm256_set1_epi8, _mm256_cmpeq_epi8, _mm256_and_si256,
               _mm256_movemask_epi8, 32)
}
#undef KX_FIND_BODY

// Chosen once, at load.
const find_fn find_bytes = __builtin_cpu_supports("avx2") ? find_avx2 : find_sse2;

// Calls on(j) for every byte match j of the pattern in order, overlapping
// ones included, until it returns 1 (then 1) or the text ends (then 0). on
// may set *next to a later position to go on from.
template <typename On>
sdint4 each_match(const char *text, sdint4 n, const char *pattern, sdint4 m, On on) {
  const udbyte *t = u(text), *p = u(pattern);
  sdint4 j = 0;
  while (j <= n - m) {
    j = find_bytes(t, n, j, p, m);
    if (j < 0) return 0;
    sdint4 next = j + 1;
    if (on(j, &next)) return 1;
    j = next;
  }
  return 0;
}

// Whether no character can straddle position p of the text: none of the
// three bytes before it is a lead whose length could reach p. Such a
// position starts a character whatever came before.
bool sync_point(const udbyte *t, sdint4 p) {
  if (!kx_mb_char_len_f_ex) return true;  // before start-up every byte is a character
  sdint4 cs = kx_mb_charset();
  for (sdint4 k = 1; k <= 3 && p - k >= 0; ++k) {
    udbyte b = t[p - k];
    sdint4 reach;
    if (cs == MBS_CHARSET_UTF8)
      reach = (b >= 0xC0 && b < 0xF8) ? (b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4) : 1;
    else if (cs == MBS_CHARSET_GB18030)
      reach = (b >= 0x81 && b <= 0xFE) ? 4 : 1;
    else
      reach = b >= 0x81 ? 2 : 1;
    if (reach > k) return false;
  }
  return true;
}

// Moves last (a known character start before j) to a nearer one when a
// position close before j is a sync point, so that the boundary test walks
// a few bytes instead of the whole text.
void advance_last(const udbyte *t, sdint4 j, sdint4 *last) {
  sdint4 lo = std::max(*last + 1, j - 64);
  for (sdint4 p = j; p >= lo; --p)
    if (sync_point(t, p)) {
      *last = p;
      return;
    }
}

bool usable(const char *text, sdint4 n, const char *pattern, sdint4 m) {
  return text && pattern && m > 0 && n >= m && m <= KX_BM_MAX_PATTERN;
}

// Calls on(j) for every match j that starts a character, in order, until it
// returns 1. A match inside a character goes on after that character.
template <typename On>
sdint4 boundary_matches(const char *text, sdint4 n, const char *pattern, sdint4 m, On on) {
  sdint4 last = 0;
  return each_match(text, n, pattern, m, [&](sdint4 j, sdint4 *next) {
    advance_last(u(text), j, &last);
    sdint4 base = last;
    if (kx_char_start(text + last, n - last, j - last, &base)) {
      // j starts a character: the next boundary test walks from there.
      last = j;
      return on(j);
    }
    last = base;
    *next = base;
    return 0;
  });
}

sdint4 boundary_nth(const char *text, sdint4 n, const char *pattern, sdint4 m, sdint4 nth,
                    sdint4 *pos_out) {
  if (!usable(text, n, pattern, m)) return 0;
  sdint4 count = 0;
  return boundary_matches(text, n, pattern, m, [&](sdint4 j) {
    if (++count != nth) return 0;
    *pos_out = j + 1;
    return 1;
  });
}

// The nth byte match (whose 1-based start plus offset is on the list, when
// there is one): what Shift-Or with the pattern's tables finds.
sdint4 byte_nth(const char *text, sdint4 n, const char *pattern, sdint4 m, const sdint4 *positions,
                sdint4 nth, sdint4 *pos_out, sdint4 offset) {
  if (m > n) return 0;
  sdint4 count = 0;
  return each_match(text, n, pattern, m, [&](sdint4 j, sdint4 *) {
    sdint4 start = j + 1;
    if ((!positions || kx_findnumber(start + offset, positions)) && ++count == nth) {
      *pos_out = start;
      return 1;
    }
    return 0;
  });
}

}  // namespace

ZQL_EXTERN_C {
  ZQL_EXPORT void preprocess_bmbc(const char *pattern, sdint4 m, sdint4 *bmBc) {
    for (int i = 0; i < 256; ++i) bmBc[i] = m;
    for (sdint4 i = 0; i < m - 1; ++i) bmBc[u(pattern)[i]] = m - 1 - i;
  }

  ZQL_EXPORT void preprocess_bm_suffix(const char *pattern, sdint2 m, sdint4 *suff) {
    const udbyte *x = u(pattern);
    if (m <= 0) return;
    suff[m - 1] = m;
    sdint4 g = m - 1, f = 0;
    for (sdint4 i = m - 2; i >= 0; --i) {
      if (i > g && suff[i + m - 1 - f] < i - g) {
        suff[i] = suff[i + m - 1 - f];
      } else {
        if (i < g) g = i;
        f = i;
        while (g >= 0 && x[g] == x[g + m - 1 - f]) --g;
        suff[i] = f - g;
      }
    }
  }

  ZQL_EXPORT void preprocess_bmgs(const char *pattern, sdint4 m, sdint4 *bmGs) {
    if (m <= 0) return;
    sdint4 small[256];
    std::vector<sdint4> big;
    sdint4 *suff = small;
    if (m > 256) {
      big.assign(size_t(m), 0);
      suff = big.data();
    }
    preprocess_bm_suffix(pattern, sdint2(m), suff);
    for (sdint4 i = 0; i < m; ++i) bmGs[i] = m;
    sdint4 j = 0;
    for (sdint4 i = m - 1; i >= 0; --i)
      if (suff[i] == i + 1)
        for (; j < m - 1 - i; ++j)
          if (bmGs[j] == m) bmGs[j] = m - 1 - i;
    for (sdint4 i = 0; i <= m - 2; ++i) bmGs[m - 1 - suff[i]] = m - 1 - i;
  }

  ZQL_EXPORT udint4 preshiftorprocess(const char *pattern, sdint4 m, udint4 *S) {
    for (int i = 0; i < 256; ++i) S[i] = ~0u;
    if (m < 1) return ~0u;
    udint4 lim = 0;
    for (sdint4 i = 0; i < m && i < 32; ++i) {
      S[u(pattern)[i]] &= ~(1u << i);
      lim |= 1u << i;
    }
    return ~(lim >> 1);
  }

  ZQL_EXPORT sdint4 kx_char_start(const char *text, sdint4 len, sdint4 pos, sdint4 *base) {
    const udbyte *t = u(text);
    sdint4 i = 0;
    while (i < len) {
      if (i == pos) return 1;
      // From a character start, ASCII bytes are characters of their own in
      // every database character set: skip them eight at a time.
      if (pos - i >= 8 && len - i >= 8) {
        udint8 v;
        memcpy(&v, t + i, 8);
        if (!(v & 0x8080808080808080ULL)) {
          i += 8;
          continue;
        }
      }
      sdint4 L = kx_mb_char_get_len_ex(text + i, udint4(len - i));
      if (L < 0) return 1;  // pos falls in a character cut by the end
      if (pos < i + L) {
        *base += i + L;
        return 0;
      }
      i += L;
    }
    return 1;
  }

  ZQL_EXPORT sdint4 kx_next_char_start_ex(const char *text, sdint4 len, sdint4 pos,
                                          sdint4 *next_out) {
    sdint4 i = 0;
    while (i < len) {
      if (i == pos) {
        *next_out = pos;
        return 1;
      }
      sdint4 L = kx_mb_char_get_len_ex(text + i, udint4(len - i));
      if (L < 0) {
        *next_out = len;
        return 0;
      }
      if (pos < i + L) {
        *next_out = i + L;
        return 0;
      }
      i += L;
    }
    *next_out = i;
    return i == pos;
  }

  ZQL_EXPORT sdint4 kx_findnumber(sdint4 value, const sdint4 *list) {
    if (!list || list[0] == 0 || list[0] > value) return 0;
    for (const sdint4 *p = list; *p; ++p)
      if (*p == value) return 1;
    return 0;
  }

  ZQL_EXPORT sdint4 kx_memrcmp(const char *a, const char *b, udint4 len, udint4 a_len) {
    if (len > a_len) return 1;
    return memcmp(b, a + (a_len - len), len);
  }

  ZQL_EXPORT sdint4 nlike_get_movelen(const char *text) { return kx_mb_char_get_len(text); }

  ZQL_EXPORT sdint4 kx_strbmncmp_arr_ex(const char *text, sdint4 n, const char *pattern, sdint4 m,
                                        sdint4 nth, sdint4 *pos_out, const sdint4 *bmBc,
                                        const sdint4 *bmGs) {
    // The tables are those of the pattern: the search needs only the pattern.
    (void)bmBc;
    (void)bmGs;
    return boundary_nth(text, n, pattern, m, nth, pos_out);
  }

  ZQL_EXPORT sdint4 kx_strbmncmp(void *ctx, const char *text, sdint4 n, const char *pattern,
                                 sdint4 m, sdint4 *pos_out, sdint4 nth, sdint4 case_sensitive) {
    if (!usable(text, n, pattern, m)) return 0;
    if (!case_sensitive) {
      folded f(ctx, text, n, pattern, m);
      return boundary_nth(f.text.data(), n, f.pattern.data(), m, nth, pos_out);
    }
    return boundary_nth(text, n, pattern, m, nth, pos_out);
  }

  ZQL_EXPORT sdint4 kx_strbmncmp_arr(void *ctx, const char *text, sdint4 n, const char *pattern,
                                     sdint4 m, const sdint4 *positions, sdint4 nth, sdint4 *pos_out,
                                     sdint4 offset, sdint4 case_sensitive) {
    if (!usable(text, n, pattern, m)) return 0;
    std::unique_ptr<folded> f;
    if (!case_sensitive) {
      f.reset(new folded(ctx, text, n, pattern, m));
      text = f->text.data();
      pattern = f->pattern.data();
    }
    sdint4 count = 0;
    return each_match(text, n, pattern, m, [&](sdint4 j, sdint4 *) {
      if (kx_findnumber(j + 1 + offset, positions) && ++count == nth) {
        *pos_out = j + 1;
        return 1;
      }
      return 0;
    });
  }

  ZQL_EXPORT sdint4 kx_strbmncmp_arrex2(const char *text, sdint4 n, const char *pattern, sdint4 m,
                                        sdint4 *positions_out, sdint4 *count_out,
                                        const sdint4 *bmBc, const sdint4 *bmGs) {
    (void)bmBc;
    (void)bmGs;
    *count_out = 0;
    if (!usable(text, n, pattern, m)) return 0;
    boundary_matches(text, n, pattern, m, [&](sdint4 j) {
      positions_out[(*count_out)++] = j + 1;
      return 0;
    });
    return *count_out;
  }

  ZQL_EXPORT sdint4 kx_strbmncmp_arrex(void *ctx, const char *text, sdint4 n, const char *pattern,
                                       sdint4 m, sdint4 *positions_out, sdint4 max,
                                       sdint4 case_sensitive) {
    if (max <= 0) return 0;
    sdint4 found = 0;
    if (usable(text, n, pattern, m)) {
      std::unique_ptr<folded> f;
      if (!case_sensitive) {
        f.reset(new folded(ctx, text, n, pattern, m));
        text = f->text.data();
        pattern = f->pattern.data();
      }
      boundary_matches(text, n, pattern, m, [&](sdint4 j) {
        positions_out[found++] = j + 1;
        return found == max ? 1 : 0;
      });
    }
    if (found < max) positions_out[found] = 0;
    return found;
  }

  ZQL_EXPORT sdint4 kx_mbshiftor_ncmp_arr_ex(
      const char *text, sdint4 n, const char *pattern, sdint4 m, const sdint4 *positions,
      sdint4 nth, sdint4 *pos_out, const udint4 *S, udint4 lim, sdint4 offset) {
    (void)pattern;
    if (!text || n <= 0 || m < 1 || m >= KX_SHIFTOR_MAX) return 0;
    udint4 state = ~0u;
    sdint4 count = 0;
    const udbyte *t = u(text);
    for (sdint4 j = 0; j < n; ++j) {
      state = (state << 1) | S[t[j]];
      if (state < lim) {
        sdint4 start = j - m + 2;
        if ((!positions || kx_findnumber(start + offset, positions)) && ++count == nth) {
          *pos_out = start;
          return 1;
        }
      }
    }
    return 0;
  }

  ZQL_EXPORT sdint4 kx_mbshiftor_ncmp_arr(
      void *ctx, const char *text, sdint4 n, const char *pattern, sdint4 m, const sdint4 *positions,
      sdint4 nth, sdint4 *pos_out, sdint4 offset, sdint4 case_sensitive) {
    if (!text || !pattern || n <= 0 || m < 1 || m >= KX_SHIFTOR_MAX) return 0;
    std::unique_ptr<folded> f;
    if (!case_sensitive && m <= n) {
      f.reset(new folded(ctx, text, n, pattern, m));
      text = f->text.data();
      pattern = f->pattern.data();
    }
    return byte_nth(text, n, pattern, m, positions, nth, pos_out, offset);
  }

  ZQL_EXPORT sdint4 kx_mbshiftor_ncmp(void *ctx, const char *text, sdint4 n, const char *pattern,
                                      sdint4 m, sdint4 *pos_out, sdint4 nth,
                                      sdint4 case_sensitive) {
    if (!text || !pattern || n <= 0 || m < 1 || m >= KX_SHIFTOR_MAX) return 0;
    std::unique_ptr<folded> f;
    if (!case_sensitive && m <= n) {
      f.reset(new folded(ctx, text, n, pattern, m));
      text = f->text.data();
      pattern = f->pattern.data();
    }
    return byte_nth(text, n, pattern, m, nullptr, nth, pos_out, 0);
  }

  ZQL_EXPORT sdint4 kx_get_occur_num(void *ctx, const char *text, sdint4 n, const char *pattern,
                                     sdint4 m) {
    if (!text || !pattern || n == 0 || n < m || m <= 0) return 0;
    sdint4 cs = kx_mb_case_sensitive();
    sdint4 count = 0, pos = 0;
    while (pos < n && n - pos >= m) {
      sdint4 b = 0;
      sdint4 hit = m < KX_SHIFTOR_MAX
                       ? kx_mbshiftor_ncmp(ctx, text + pos, n - pos, pattern, m, &b, 1, cs)
                       : kx_strbmncmp(ctx, text + pos, n - pos, pattern, m, &b, 1, cs);
      if (!hit) break;
      ++count;
      pos += b;  // one byte after the match start: overlaps count
    }
    return count;
  }

  ZQL_EXPORT const char *kx_mbsstr_low(void *ctx, const char *text, udint4 n_chars,
                                       const char *pattern, udint4 m_chars) {
    if (m_chars > n_chars) return nullptr;
    if (m_chars == 0) return text;
    const char *t = text, *p = pattern;
    std::string tc, pc;
    if (!kx_mb_case_sensitive()) {
      tc.assign(text, size_t(kx_mbsninc(text, n_chars) - text));
      pc.assign(pattern, size_t(kx_mbsninc(pattern, m_chars) - pattern));
      kx_mbsupr(ctx, tc.data());
      kx_mbsupr(ctx, pc.data());
      t = tc.c_str();
      p = pc.c_str();
    }
    const char *q = t;
    for (udint4 left = n_chars; left >= m_chars; --left) {
      if (kx_mbsncmp(q, p, m_chars) == 0) return text + (q - t);
      q = kx_mbsinc(q);
      if (left == m_chars) break;
    }
    return nullptr;
  }

  ZQL_EXPORT const char *kx_mbsstr(void *ctx, const char *text, const char *pattern) {
    return kx_mbsstr_low(ctx, text, kx_mbstrlen(text), pattern, kx_mbstrlen(pattern));
  }

  ZQL_EXPORT const char *kx_mbsrstr_low(const char *text, udint4 n_chars, const char *pattern,
                                        udint4 m_chars) {
    if (m_chars > n_chars) return nullptr;
    if (m_chars == 0) return text + n_chars - 1;
    for (sdint8 k = sdint8(n_chars) - m_chars; k >= 0; --k) {
      const char *p = kx_mbsninc(text, udint4(k));
      if (kx_mbsncmp(p, pattern, m_chars) == 0) return p;
    }
    return nullptr;
  }

}  // extern "C"
