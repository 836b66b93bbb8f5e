// The substring search as it was before the vector scan (Boyer-Moore and
// Shift-Or loops), kept for the tests to compare the library's search with.
#include "tests/mbs/search_old.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pub/mbs/kx_mbstr.h"
#include "pub/mbs/kx_search.h"

namespace search_old {
namespace {

inline const udbyte *u(const char *p) { return reinterpret_cast<const udbyte *>(p); }

// Tables of the suffix steps: on the stack up to 256 pattern bytes.
struct bm_tables {
  sdint4 bmBc[256];
  sdint4 small[256];
  std::vector<sdint4> big;
  sdint4 *bmGs;
  explicit bm_tables(const char *pattern, sdint4 m) {
    if (m > 256) {
      big.assign(size_t(m), 0);
      bmGs = big.data();
    } else {
      bmGs = small;
    }
    preprocess_bmbc(pattern, m, bmBc);
    preprocess_bmgs(pattern, m, bmGs);
  }
};

// Upper-cased copies of the text and the pattern for a search without case.
struct folded {
  std::string text, pattern;
  folded(void *ctx, const char *t, sdint4 n, const char *p, sdint4 m)
      : text(t, size_t(n)), pattern(p, size_t(m)) {
    kx_mbsupper_ex(ctx, text.data(), udint4(n), nullptr);
    kx_mbsupper_ex(ctx, pattern.data(), udint4(m), nullptr);
  }
};

// Boyer-Moore loop; accept(j) decides whether a match at byte j counts, and
// may move j forward (to a character start) by returning -1 with next set.
template <typename Accept>
sdint4 bm_loop(const char *text, sdint4 n, const char *pattern, sdint4 m, const sdint4 *bmBc,
               const sdint4 *bmGs, Accept accept) {
  const udbyte *t = u(text), *p = u(pattern);
  sdint4 j = 0;
  while (j <= n - m) {
    sdint4 i = m - 1;
    while (i >= 0 && p[i] == t[i + j]) --i;
    if (i < 0) {
      sdint4 next = j + bmGs[0];
      int r = accept(j, &next);
      if (r == 1) return 1;
      j = next;
    } else {
      j += std::max(bmGs[i], bmBc[t[i + j]] - m + 1 + i);
    }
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

}  // namespace

sdint4 old_strbmncmp_arr_ex(const char *text, sdint4 n, const char *pattern, sdint4 m, sdint4 nth,
                            sdint4 *pos_out, const sdint4 *bmBc, const sdint4 *bmGs) {
  if (!usable(text, n, pattern, m)) return 0;
  sdint4 last = 0, count = 0;
  return bm_loop(text, n, pattern, m, bmBc, bmGs, [&](sdint4 j, sdint4 *next) {
    advance_last(u(text), j, &last);
    sdint4 base = last;
    if (kx_char_start(text + last, n - last, j - last, &base)) {
      if (++count == nth) {
        *pos_out = j + 1;
        return 1;
      }
      // j starts a character: the next boundary test walks from there.
      last = j;
      return 0;
    }
    last = base;
    *next = base;
    return 0;
  });
}

sdint4 old_strbmncmp(void *ctx, const char *text, sdint4 n, const char *pattern, sdint4 m,
                     sdint4 *pos_out, sdint4 nth, sdint4 case_sensitive) {
  if (!usable(text, n, pattern, m)) return 0;
  if (!case_sensitive) {
    folded f(ctx, text, n, pattern, m);
    bm_tables bt(f.pattern.data(), m);
    return old_strbmncmp_arr_ex(f.text.data(), n, f.pattern.data(), m, nth, pos_out, bt.bmBc,
                                bt.bmGs);
  }
  bm_tables bt(pattern, m);
  return old_strbmncmp_arr_ex(text, n, pattern, m, nth, pos_out, bt.bmBc, bt.bmGs);
}

sdint4 old_strbmncmp_arr(void *ctx, const char *text, sdint4 n, const char *pattern, sdint4 m,
                         const sdint4 *positions, sdint4 nth, sdint4 *pos_out, sdint4 offset,
                         sdint4 case_sensitive) {
  if (!usable(text, n, pattern, m)) return 0;
  std::unique_ptr<folded> f;
  if (!case_sensitive) {
    f.reset(new folded(ctx, text, n, pattern, m));
    text = f->text.data();
    pattern = f->pattern.data();
  }
  bm_tables bt(pattern, m);
  sdint4 count = 0;
  return bm_loop(text, n, pattern, m, bt.bmBc, bt.bmGs, [&](sdint4 j, sdint4 *) {
    if (kx_findnumber(j + 1 + offset, positions) && ++count == nth) {
      *pos_out = j + 1;
      return 1;
    }
    return 0;
  });
}

sdint4 old_strbmncmp_arrex2(const char *text, sdint4 n, const char *pattern, sdint4 m,
                            sdint4 *positions_out, sdint4 *count_out, const sdint4 *bmBc,
                            const sdint4 *bmGs) {
  *count_out = 0;
  if (!usable(text, n, pattern, m)) return 0;
  sdint4 last = 0;
  bm_loop(text, n, pattern, m, bmBc, bmGs, [&](sdint4 j, sdint4 *next) {
    advance_last(u(text), j, &last);
    sdint4 base = last;
    if (kx_char_start(text + last, n - last, j - last, &base)) {
      positions_out[(*count_out)++] = j + 1;
      last = j;
      return 0;
    }
    last = base;
    *next = base;
    return 0;
  });
  return *count_out;
}

sdint4 old_strbmncmp_arrex(void *ctx, const char *text, sdint4 n, const char *pattern, sdint4 m,
                           sdint4 *positions_out, sdint4 max, sdint4 case_sensitive) {
  if (max <= 0) return 0;
  sdint4 found = 0;
  if (usable(text, n, pattern, m)) {
    std::unique_ptr<folded> f;
    if (!case_sensitive) {
      f.reset(new folded(ctx, text, n, pattern, m));
      text = f->text.data();
      pattern = f->pattern.data();
    }
    bm_tables bt(pattern, m);
    sdint4 last = 0;
    bm_loop(text, n, pattern, m, bt.bmBc, bt.bmGs, [&](sdint4 j, sdint4 *next) {
      advance_last(u(text), j, &last);
      sdint4 base = last;
      if (kx_char_start(text + last, n - last, j - last, &base)) {
        positions_out[found++] = j + 1;
        last = j;
        return found == max ? 1 : 0;
      }
      last = base;
      *next = base;
      return 0;
    });
  }
  if (found < max) positions_out[found] = 0;
  return found;
}

sdint4 old_mbshiftor_ncmp_arr_ex(const char *text, sdint4 n, const char *pattern, sdint4 m,
                                 const sdint4 *positions, sdint4 nth, sdint4 *pos_out,
                                 const udint4 *S, udint4 lim, sdint4 offset) {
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

sdint4 old_mbshiftor_ncmp_arr(void *ctx, const char *text, sdint4 n, const char *pattern, sdint4 m,
                              const sdint4 *positions, sdint4 nth, sdint4 *pos_out, sdint4 offset,
                              sdint4 case_sensitive) {
  if (!text || !pattern || n <= 0 || m < 1 || m >= KX_SHIFTOR_MAX) return 0;
  std::unique_ptr<folded> f;
  if (!case_sensitive && m <= n) {
    f.reset(new folded(ctx, text, n, pattern, m));
    text = f->text.data();
    pattern = f->pattern.data();
  }
  udint4 S[256];
  udint4 lim = preshiftorprocess(pattern, m, S);
  return old_mbshiftor_ncmp_arr_ex(text, n, pattern, m, positions, nth, pos_out, S, lim, offset);
}

sdint4 old_mbshiftor_ncmp(void *ctx, const char *text, sdint4 n, const char *pattern, sdint4 m,
                          sdint4 *pos_out, sdint4 nth, sdint4 case_sensitive) {
  if (!text || !pattern || n <= 0 || m < 1 || m >= KX_SHIFTOR_MAX) return 0;
  std::unique_ptr<folded> f;
  if (!case_sensitive && m <= n) {
    f.reset(new folded(ctx, text, n, pattern, m));
    text = f->text.data();
    pattern = f->pattern.data();
  }
  udint4 S[256];
  udint4 lim = preshiftorprocess(pattern, m, S);
  return old_mbshiftor_ncmp_arr_ex(text, n, pattern, m, nullptr, nth, pos_out, S, lim, 0);
}

sdint4 old_get_occur_num(void *ctx, const char *text, sdint4 n, const char *pattern, sdint4 m) {
  if (!text || !pattern || n == 0 || n < m || m <= 0) return 0;
  sdint4 cs = kx_mb_case_sensitive();
  sdint4 count = 0, pos = 0;
  while (pos < n && n - pos >= m) {
    sdint4 b = 0;
    sdint4 hit = m < KX_SHIFTOR_MAX
                     ? old_mbshiftor_ncmp(ctx, text + pos, n - pos, pattern, m, &b, 1, cs)
                     : old_strbmncmp(ctx, text + pos, n - pos, pattern, m, &b, 1, cs);
    if (!hit) break;
    ++count;
    pos += b;  // one byte after the match start: overlaps count
  }
  return count;
}

}  // namespace search_old
