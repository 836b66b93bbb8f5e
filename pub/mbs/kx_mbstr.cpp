// Multibyte string operations.
#include "pub/mbs/kx_mbstr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "err/kxerr.h"
#include "knl/kxstr.h"
#include "knl/rt_env.h"
#include "pub/mbs/kx_cvt.h"

namespace {

using U8 = udbyte;
// Measures, compares, case-folds, reverses, trims and pads text in one process-wide character set:
// UTF-8, GB18030 or a two-byte Korean set. kx_init_mb_char_fun must run first; it stores the set
// and case rule and points the dispatch functions at matching routines, and until then each byte
// counts as a character. Most walks rest on three helpers that differ at a cut character: len_ex
// reports -1, len_clip shortens it to the bytes left, and len_nul stops at the terminator. The
// closing part decides whether blanks that follow a value can complete its cut last character.
inline const U8 *u(const char *p) { return reinterpret_cast<const U8 *>(p); }
inline U8 *u(char *p) { return reinterpret_cast<U8 *>(p); }

// Shared by all callers and written without a lock, so the set should be chosen before other
// threads use these functions.
sdint4 g_charset = MBS_CHARSET_GB18030;
sdint4 g_case_sensitive = 1;
// While false, len_ex and len_clip treat every byte as one character, whatever g_charset says.
bool g_started = false;
kx_mb_ini g_ini = {0, 0, 0};

inline bool is_cont(U8 b) { return b >= 0x80 && b <= 0xBF; }

// Yields 1 to 4, never 0 or -1, so callers can use the result as a step without checking.
inline sdint4 utf8_len(U8 b) { return kx_mb_lead_len(PG_UTF8, b); }

inline bool gb_lead(U8 b) { return kx_mb_lead_len(PG_GB18030, b) == 0; }
inline bool gb_trail2(U8 c) { return kx_gb18030_len2(c) == 2; }

// Character length with the bytes left known; -1 when cut.
inline sdint4 len_ex(const U8 *p, udint4 len) {
  // An empty rest counts as cut, so a loop asking for more characters than exist ends through the
  // same -1.
  if (len == 0) return -1;
  if (!g_started) return 1;
  sdint4 L;
  switch (g_charset) {
    case MBS_CHARSET_UTF8:
      L = utf8_len(p[0]);
      break;
    case MBS_CHARSET_GB18030:
      if (!gb_lead(p[0])) return 1;
      // A lone lead byte cannot be measured, because the second byte decides between two and four.
      if (len < 2) return -1;
      L = gb_trail2(p[1]) ? 2 : 4;
      break;
    default:
      L = p[0] < 0x81 ? 1 : 2;
      break;
  }
  // Only the length is checked, not the trailing bytes. In UTF-8, 0xE4 with two bytes left gives
  // -1, and with three left it gives 3 whatever follows.
  return udint4(L) > len ? -1 : L;
}

// Length of the character at p, clipped to the bytes left (at least 1).
inline udint4 len_clip(const U8 *p, udint4 len) {
  if (len == 0) return 0;
  if (!g_started) return 1;
  udint4 L;
  switch (g_charset) {
    case MBS_CHARSET_UTF8:
      L = udint4(utf8_len(p[0]));
      break;
    case MBS_CHARSET_GB18030:
      // A lead as the last byte is taken as two, which spares reading past the end; the clipping
      // below brings it down to 1.
      L = !gb_lead(p[0]) ? 1 : (len < 2 || gb_trail2(p[1])) ? 2 : 4;
      break;
    default:
      L = p[0] < 0x81 ? 1 : 2;
      break;
  }
  // Both values are at least 1 here, which is what lets the loops built on this function
  // terminate.
  return std::min(L, len);
}

// Length of the character at p of a NUL-terminated text: never past the NUL.
inline udint4 len_nul(const U8 *p) {
  if (!*p) return 0;
  // Four is the longest character. Byte p[1] is read only after a nonzero lead, so it is at worst
  // the terminator. The loop below then cuts: a GB18030 lead followed by NUL measures 4 but
  // returns 1.
  udint4 L = len_clip(p, 4);
  for (udint4 k = 1; k < L; ++k)
    if (!p[k]) return k;
  return L;
}

// ---------------------------------------------------------------- case pairs

inline bool enhanced() { return g_ini.case_conversion_enhanced == 1; }

// Upper-cases (or lower-cases) one character of L bytes in place.
void case_char(U8 *p, udint4 L, bool upper) {
  // ASCII letters are converted whatever the settings; longer characters need the enhanced option.
  if (L == 1) {
    if (upper && p[0] >= 'a' && p[0] <= 'z') p[0] = U8(p[0] - 32);
    if (!upper && p[0] >= 'A' && p[0] <= 'Z') p[0] = U8(p[0] + 32);
    return;
  }
  if (!enhanced()) return;
  if (g_charset == MBS_CHARSET_GB18030 && L == 2) {
    // The mark tables are filled by kx_mbs_ncs_map_init. A lead byte without a mark leaves the
    // character unchanged, so a new row below also needs its mark there.
    if (!mbs_ul_mark_gb18030[p[0]]) return;
    U8 a = p[0], b = p[1];
    // lo..hi is the range of the second byte for lower case, and diff leads to upper case. For
    // lead 0xA3, 0xE1 - 0x20 gives 0xC1; for 0xA2, 0xA1 + 0x50 gives 0xF1.
    struct row {
      U8 lead, lo, hi;
      int diff;
    } rows[] = {{0xA2, 0xA1, 0xAA, 0x50},
                {0xA3, 0xE1, 0xFA, -0x20},
                {0xA6, 0xC1, 0xD8, -0x20},
                {0xA7, 0xD1, 0xF1, -0x30}};
    for (auto &r : rows) {
      if (a != r.lead) continue;
      if (upper && b >= r.lo && b <= r.hi) p[1] = U8(b + r.diff);
      // Lower-casing tests the range shifted by diff and subtracts it again: A3 C1 lies in C1..DA
      // and goes back to A3 E1.
      if (!upper && b >= r.lo + r.diff && b <= r.hi + r.diff) p[1] = U8(b - r.diff);
    }
    return;
  }
  if (g_charset != MBS_CHARSET_UTF8) return;
  if (L == 2) {
    // As with GB18030, the marks come first: a pair added below takes effect only if its lead byte
    // is marked for that direction.
    if (!(upper ? mbs_upper_mark_utf8 : mbs_lower_mark_utf8)[p[0]]) return;
    U8 a = p[0], b = p[1];
    // Each mapping keeps the byte length, which is why the conversion can run in place.
    if (upper) {
      if (a == 0xCE && b >= 0xB1 && b <= 0xBF)
        p[1] = U8(b - 0x20);
      else if (a == 0xCF && b >= 0x80 && b <= 0x89) {
        // The target lies in the previous block of 64 code points, so the lead changes too: CF 80
        // (U+03C0) becomes CE A0 (U+03A0).
        p[0] = 0xCE;
        p[1] = U8(b + 0x20);
      } else if (a == 0xD0 && b >= 0xB0 && b <= 0xBF)
        p[1] = U8(b - 0x20);
      else if (a == 0xD1 && b >= 0x80 && b <= 0x8F) {
        p[0] = 0xD0;
        p[1] = U8(b + 0x20);
      } else if (a == 0xD1 && b == 0x91) {
        // U+0451 and U+0401 are 0x50 apart instead of 0x20, hence a case of their own: D1 91
        // becomes D0 81.
        p[0] = 0xD0;
        p[1] = 0x81;
      }
    } else {
      if (a == 0xCE && b >= 0x91 && b <= 0x9F)
        p[1] = U8(b + 0x20);
      else if (a == 0xCE && b >= 0xA0 && b <= 0xA9) {
        // The reverse crossing: CE A0 becomes CF 80. The range ends at A9, which maps to CF 89.
        p[0] = 0xCF;
        p[1] = U8(b - 0x20);
      } else if (a == 0xD0 && b >= 0x90 && b <= 0x9F)
        p[1] = U8(b + 0x20);
      else if (a == 0xD0 && b >= 0xA0 && b <= 0xAF) {
        p[0] = 0xD1;
        p[1] = U8(b - 0x20);
      } else if (a == 0xD0 && b == 0x81) {
        p[0] = 0xD1;
        p[1] = 0x91;
      }
    }
    return;
  }
  if (L == 3) {
    if (upper) {
      // Full-width letters: EF BD 81 (U+FF41) becomes EF BC A1 (U+FF21). The next branch moves
      // U+2170..U+2179 down by 0x10. Three-byte characters are tested directly, without the mark
      // tables.
      if (p[0] == 0xEF && p[1] == 0xBD && p[2] >= 0x81 && p[2] <= 0x9A) {
        p[1] = 0xBC;
        p[2] = U8(p[2] + 0x20);
      } else if (p[0] == 0xE2 && p[1] == 0x85 && p[2] >= 0xB0 && p[2] <= 0xB9)
        p[2] = U8(p[2] - 0x10);
    } else {
      if (p[0] == 0xEF && p[1] == 0xBC && p[2] >= 0xA1 && p[2] <= 0xBA) {
        p[1] = 0xBD;
        p[2] = U8(p[2] - 0x20);
      } else if (p[0] == 0xE2 && p[1] == 0x85 && p[2] >= 0xA0 && p[2] <= 0xA9)
        p[2] = U8(p[2] + 0x10);
    }
  }
}

// Stops before a character that the end cuts and leaves its bytes as they are. done_out then holds
// the bytes of the whole characters, so done less than len is how callers recognise a cut.
void case_text(U8 *p, udint4 len, udint4 *done_out, bool upper) {
  udint4 i = 0;
  while (i < len) {
    sdint4 L = len_ex(p + i, len - i);
    if (L < 0) break;
    case_char(p + i, udint4(L), upper);
    i += udint4(L);
  }
  if (done_out) *done_out = i;
}

// ctx must really be an rt_env, since the cast is not checked.
void err_push(void *ctx, sdint4 code, const char *where) {
  kxerr_stk_push(static_cast<rt_env *>(ctx), code, where, KXERR_TYPE_DEFAULT);
}

}  // namespace

ZQL_EXTERN_C {
  kx_mb_len_fn kx_mb_char_len_f = nullptr;
  kx_mb_len_ex_fn kx_mb_char_len_f_ex = nullptr;
  kx_mb_strlen_end_fn kx_mbstrlen_end_f = nullptr;
  kx_mb_strlen_ex_fn kx_mbstrlen_ex_f = nullptr;
  kx_mb_cmp_fn kx_mbsncmp_fun = nullptr;
  static kx_mb_rev_fn char_get_alen_reverse_f = nullptr;

  udbyte mbs_ncs_map[256];
  udbyte mbs_ul_mark_gb18030[256];
  udbyte mbs_upper_mark_utf8[256];
  udbyte mbs_lower_mark_utf8[256];

  sdint4 kx_mb_charset(void) { return g_charset; }
  sdint4 kx_mb_case_sensitive(void) { return g_case_sensitive; }
  const kx_mb_ini *kx_mb_get_ini(void) { return &g_ini; }

  ZQL_EXPORT void kx_mb_set_ini(const kx_mb_ini *ini) { g_ini = *ini; }

  ZQL_EXPORT void kx_mbs_ncs_map_init(void) {
    for (int i = 0; i < 256; ++i) {
      // Folds A..Z to lower case and maps each other byte to itself, so bytes from 0x80 up are
      // never changed by this table.
      mbs_ncs_map[i] = udbyte((i >= 'A' && i <= 'Z') ? i + 32 : i);
      mbs_ul_mark_gb18030[i] = mbs_upper_mark_utf8[i] = mbs_lower_mark_utf8[i] = 0;
    }
    // These are the four lead bytes of the rows in case_char; the two lists must stay in step.
    for (int b : {0xA2, 0xA3, 0xA6, 0xA7}) mbs_ul_mark_gb18030[b] = 1;
    for (int b : {0xCE, 0xCF, 0xD0, 0xD1, 0xE2}) mbs_upper_mark_utf8[b] = 1;
    // CF and D1 are missing because the two-byte upper-case letters that case_char handles start
    // with CE or D0.
    for (int b : {0xCE, 0xD0, 0xE2}) mbs_lower_mark_utf8[b] = 1;
  }

  ZQL_EXPORT void kx_init_mb_char_fun_ex(void) {
    kx_mb_char_len_f_ex = g_charset == MBS_CHARSET_UTF8      ? kx_utf8_char_len_ex
                          : g_charset == MBS_CHARSET_GB18030 ? kx_gb18030_char_len_ex
                                                             : kx_korean_char_len_ex;
  }

  ZQL_EXPORT void kx_init_mb_char_fun(const void *ctx) {
    const kx_mb_calc_var *cv = static_cast<const kx_mb_calc_var *>(ctx);
    sdint4 cs = cv ? cv->charset : MBS_CHARSET_GB18030;
    // Translates the caller's number: 0 is GB18030, 1 is UTF-8 and anything else is taken as the
    // Korean set. A null ctx means GB18030 with case-sensitive comparison.
    g_charset = cs == 0 ? MBS_CHARSET_GB18030 : cs == 1 ? MBS_CHARSET_UTF8 : MBS_CHARSET_EUCKR;
    g_case_sensitive = cv ? cv->case_sensitive : 1;
    g_started = true;
    kx_init_mb_char_fun_ex();
    switch (g_charset) {
      case MBS_CHARSET_UTF8:
        kx_mb_char_len_f = kx_utf8_char_len;
        kx_mbstrlen_end_f = kx_utf8_mbstrlen_end;
        kx_mbstrlen_ex_f = kx_utf8_mbstrlen_ex;
        // UTF-8 can be read backwards from any byte, because continuation bytes are recognisable.
        // The other two sets get a routine that scans from the start of the text.
        char_get_alen_reverse_f = char_utf8_get_alen_reverse;
        break;
      case MBS_CHARSET_GB18030:
        kx_mb_char_len_f = kx_gb18030_char_len;
        kx_mbstrlen_end_f = kx_gb18030_mbstrlen_end;
        kx_mbstrlen_ex_f = kx_gb18030_mbstrlen_ex;
        char_get_alen_reverse_f = char_none_unicode_get_alen_reverse;
        break;
      default:
        kx_mb_char_len_f = kx_korean_char_len;
        kx_mbstrlen_end_f = kx_korean_mbstrlen_end;
        kx_mbstrlen_ex_f = kx_korean_mbstrlen_ex;
        char_get_alen_reverse_f = char_none_unicode_get_alen_reverse;
        break;
    }
    // A GB18030 second byte may equal an ASCII letter such as 0x41, so folding byte by byte could
    // make different characters equal; that set gets the character-wise comparison. enhanced() is
    // read here once, so the ini values must be set before this call to influence the choice.
    if (g_case_sensitive)
      kx_mbsncmp_fun = kx_mbs_memcmp;
    else if (g_charset != MBS_CHARSET_GB18030 && !enhanced())
      kx_mbsncmp_fun = kx_strncmp_ncs;
    else
      kx_mbsncmp_fun = kx_mbsncmp_ncs;
    kx_mbs_ncs_map_init();
  }

  // ---------------------------------------------------------------- per set

  ZQL_EXPORT sdint4 kx_utf8_char_len(const char *text) { return utf8_len(u(text)[0]); }
  ZQL_EXPORT sdint4 kx_gb18030_char_len(const char *text) {
    const U8 *p = u(text);
    // Reads a second byte after a lead, so the caller must have two readable bytes; the _ex form
    // takes the length for cases where that is not certain.
    return !gb_lead(p[0]) ? 1 : gb_trail2(p[1]) ? 2 : 4;
  }
  ZQL_EXPORT sdint4 kx_korean_char_len(const char *text) { return u(text)[0] < 0x81 ? 1 : 2; }

  ZQL_EXPORT sdint4 kx_utf8_char_len_ex(const char *text, udint4 len) {
    if (len == 0) return -1;
    sdint4 L = utf8_len(u(text)[0]);
    return udint4(L) > len ? -1 : L;
  }
  ZQL_EXPORT sdint4 kx_gb18030_char_len_ex(const char *text, udint4 len) {
    if (len == 0) return -1;
    const U8 *p = u(text);
    if (!gb_lead(p[0])) return 1;
    if (len < 2) return -1;
    if (gb_trail2(p[1])) return 2;
    // With a four-byte form begun, two or three remaining bytes are reported as cut, not as a
    // shorter character.
    return len < 4 ? -1 : 4;
  }
  ZQL_EXPORT sdint4 kx_korean_char_len_ex(const char *text, udint4 len) {
    if (len == 0) return -1;
    if (u(text)[0] < 0x81) return 1;
    return len < 2 ? -1 : 2;
  }

  static sdint4 strlen_end_by(kx_mb_len_ex_fn f, const char *text, sdint4 len, sdint4 *cut_out) {
    // Counts whole characters and leaves the rest in cut_out: in UTF-8, "a" followed by E4 B8
    // gives 1 character and a cut of 2. Without a cut the output is 0.
    sdint4 n = 0, i = 0;
    while (i < len) {
      sdint4 L = f(text + i, udint4(len - i));
      if (L < 0) break;
      i += L;
      ++n;
    }
    if (cut_out) *cut_out = len > i ? len - i : 0;
    return n;
  }

  ZQL_EXPORT sdint4 kx_utf8_mbstrlen_end(const char *text, sdint4 len, sdint4 *cut_out) {
    return strlen_end_by(kx_utf8_char_len_ex, text, len, cut_out);
  }
  ZQL_EXPORT sdint4 kx_gb18030_mbstrlen_end(const char *text, sdint4 len, sdint4 *cut_out) {
    return strlen_end_by(kx_gb18030_char_len_ex, text, len, cut_out);
  }
  ZQL_EXPORT sdint4 kx_korean_mbstrlen_end(const char *text, sdint4 len, sdint4 *cut_out) {
    return strlen_end_by(kx_korean_char_len_ex, text, len, cut_out);
  }
  ZQL_EXPORT sdint4 kx_utf8_mbstrlen_ex(const char *text, sdint4 len) {
    return kx_utf8_mbstrlen_end(text, len, nullptr);
  }
  ZQL_EXPORT sdint4 kx_gb18030_mbstrlen_ex(const char *text, sdint4 len) {
    return kx_gb18030_mbstrlen_end(text, len, nullptr);
  }
  ZQL_EXPORT sdint4 kx_korean_mbstrlen_ex(const char *text, sdint4 len) {
    return kx_korean_mbstrlen_end(text, len, nullptr);
  }

  ZQL_EXPORT sdint4 char_utf8_get_alen_reverse(const char *text, sdint4 pos) {
    const U8 *p = u(text);
    if (pos <= 1) return 1;
    sdint4 n = 1, k = pos - 1;
    // pos is the number of bytes before the cursor. The walk goes back over continuation bytes
    // until a lead or the first byte: for "a" E4 B8 AD and pos 4 it passes AD and B8, stops at E4
    // and gives 3. The limit of 6 bounds a long run of stray continuation bytes.
    while (k > 0 && is_cont(p[k]) && n < 6) {
      ++n;
      --k;
    }
    return n;
  }
  ZQL_EXPORT sdint4 char_utf8_get_alen_reverse2(const char *text, sdint4 pos) {
    return char_utf8_get_alen_reverse(text, pos);
  }
  ZQL_EXPORT sdint4 char_utf8_get_alen_reverse3(const char *text, sdint4 pos) {
    return char_utf8_get_alen_reverse(text, pos);
  }

  ZQL_EXPORT sdint4 char_none_unicode_get_alen_reverse(const char *text, sdint4 pos) {
    if (pos <= 1) return 1;
    // A trailing byte can look like a lead, so character borders are known only from the front.
    // The loop keeps the start of the last character before pos; the cost grows with pos.
    sdint4 i = 0, start = 0;
    while (i < pos) {
      start = i;
      i += sdint4(len_clip(u(text) + i, udint4(pos - i)));
    }
    return pos - start;
  }
  ZQL_EXPORT sdint4 char_none_unicode_get_alen_reverse2(const char *, sdint4 pos,
                                                        const sdint4 *starts, sdint4 index) {
    // Avoids that scan by using recorded starts. They are 1-based, as kx_mbstrlen_cposition_ex
    // writes them, and index is the 1-based number of the character: with starts 1, 2 and pos 3,
    // index 2 gives 3 - 2 + 1 = 2.
    return pos == 1 ? 1 : pos - starts[index - 1] + 1;
  }
  ZQL_EXPORT sdint4 char_none_unicode_get_alen_reverse3(const char *, sdint4 pos,
                                                        const sdint4 *starts, sdint4 index) {
    return pos == 1 ? 1 : pos - starts[index - 1] + 1;
  }

  ZQL_EXPORT sdint4 kx_mb_char_get_len(const char *text) {
    return kx_mb_char_len_f ? kx_mb_char_len_f(text) : 1;
  }
  ZQL_EXPORT sdint4 kx_mb_char_get_len_ex(const char *text, udint4 len) {
    // Keeps the contract of the _ex functions before initialization: -1 for an empty rest,
    // otherwise one byte.
    if (!kx_mb_char_len_f_ex) return len ? 1 : -1;
    return kx_mb_char_len_f_ex(text, len);
  }
  ZQL_EXPORT sdint4 kx_mbstrlen_end(const char *text, sdint4 len, sdint4 *cut_out) {
    if (!kx_mbstrlen_end_f) {
      if (cut_out) *cut_out = 0;
      return len;
    }
    return kx_mbstrlen_end_f(text, len, cut_out);
  }
  ZQL_EXPORT sdint4 kx_mbstrlen_ex(const char *text, sdint4 len) {
    return kx_mbstrlen_ex_f ? kx_mbstrlen_ex_f(text, len) : len;
  }
  ZQL_EXPORT sdint4 char_get_alen_reverse(const char *text, sdint4 pos) {
    return char_get_alen_reverse_f ? char_get_alen_reverse_f(text, pos) : 1;
  }
  ZQL_EXPORT sdint4 char_get_alen_reverse2(const char *text, sdint4 pos, const sdint4 *starts,
                                           sdint4 index) {
    if (!g_started) return 1;
    return g_charset == MBS_CHARSET_UTF8
               ? char_utf8_get_alen_reverse2(text, pos)
               : char_none_unicode_get_alen_reverse2(text, pos, starts, index);
  }
  ZQL_EXPORT sdint4 char_get_alen_reverse3(const char *text, sdint4 pos, const sdint4 *starts,
                                           sdint4 index) {
    if (!g_started) return 1;
    return g_charset == MBS_CHARSET_UTF8
               ? char_utf8_get_alen_reverse3(text, pos)
               : char_none_unicode_get_alen_reverse3(text, pos, starts, index);
  }

  // ---------------------------------------------------------------- counting

  ZQL_EXPORT udint4 kx_mbstrlen(const char *text) {
    const U8 *p = u(text);
    udint4 n = 0;
    while (*p) {
      p += len_nul(p);
      ++n;
    }
    return n;
  }

  ZQL_EXPORT udint4 kx_mbsnccnt(const char *text, udint4 nbytes) {
    const U8 *p = u(text);
    udint4 n = 0, i = 0;
    // A character that begins before nbytes counts even if it ends beyond it, so text is read up
    // to the end of that character or the NUL.
    while (i < nbytes && p[i]) {
      i += len_nul(p + i);
      ++n;
    }
    return n;
  }

  ZQL_EXPORT sdint4 kx_mbget_byte_offset(const char *text, udint4 len, udint4 n) {
    udint4 i = 0;
    for (udint4 k = 0; k < n; ++k) {
      sdint4 L = len_ex(u(text) + i, len - i);
      // Both a cut character and a text with fewer than n characters end here with -1; an n of 0
      // gives offset 0.
      if (L < 0) return -1;
      i += udint4(L);
    }
    return sdint4(i);
  }

  ZQL_EXPORT udint4 kx_mbget_bytelen(const char *text, udint4 max, sdint4 n) {
    if (n < 1) return 0;
    udint4 i = 0;
    for (sdint4 k = 0; k < n; ++k) {
      // Unlike kx_mbget_byte_offset, this answers 0 when fewer than n whole characters fit in max,
      // so 0 does not tell a failure from n below 1.
      if (i >= max) return 0;
      udint4 L = len_clip(u(text) + i, max - i);
      if (len_ex(u(text) + i, max - i) < 0) return 0;  // the character runs past max
      i += L;
      if (i > max) return 0;
    }
    return i;
  }

  ZQL_EXPORT char *kx_mbsinc(const char *p) { return const_cast<char *>(p + len_nul(u(p))); }

  ZQL_EXPORT char *kx_mbsinc_ex(const char *p, udint4 remaining) {
    udint4 L = len_clip(u(p), remaining);
    // The null result marks the last character: a pointer is returned only when at least one byte
    // remains behind it.
    return L < remaining ? const_cast<char *>(p + L) : nullptr;
  }

  ZQL_EXPORT char *kx_mbsninc(const char *p, udint4 n) {
    if (!p) return nullptr;
    const U8 *q = u(p);
    for (udint4 k = 0; k < n && *q; ++k) q += len_nul(q);
    return reinterpret_cast<char *>(const_cast<U8 *>(q));
  }

  // Walks n characters within len; false when the text ends more than one
  // character before n.
  static bool walk_chars(const U8 *p, udint4 len, udint4 n, udint4 *pos) {
    udint4 passed = 0, i = *pos;
    // Starts from the caller's position and leaves the new one there, so two walks can follow each
    // other. A cut last character is clipped and counts as one.
    while (passed < n && i < len) {
      i = std::min(len, i + len_clip(p + i, len - i));
      ++passed;
    }
    *pos = i;
    // Being one character short is accepted: with two characters left, n = 3 succeeds with the
    // position at the end, and n = 4 fails.
    return passed + 1 >= n;
  }

  ZQL_EXPORT char *kx_mbsninc_ex(const char *p, udint4 len, udint4 n, udint4 *rest_out) {
    if (!p) return nullptr;
    udint4 i = 0;
    // On success the pointer may equal the end of the text with rest 0, because walk_chars
    // tolerates one missing character; callers must check the rest before reading.
    if (!walk_chars(u(p), len, n, &i)) {
      if (rest_out) *rest_out = 0;
      return nullptr;
    }
    if (rest_out) *rest_out = len - i;
    return const_cast<char *>(p + i);
  }

  ZQL_EXPORT char *kx_mbsninc_count_ex(const char *text, udint4 len, sdint4 skip, udint4 count,
                                       udint4 *out_len) {
    if (out_len) *out_len = 0;
    if (!text || skip < 0) return nullptr;
    udint4 i = 0;
    if (!walk_chars(u(text), len, udint4(skip), &i)) return nullptr;
    udint4 start = i;
    if (count == 0) return const_cast<char *>(text + start);
    // Continues where the skip ended. For "abc" with skip 1, a count of 2 or 3 yields "bc" with
    // length 2, and a count of 4 yields null.
    if (!walk_chars(u(text), len, count, &i)) return nullptr;
    if (out_len) *out_len = i - start;
    return const_cast<char *>(text + start);
  }

  ZQL_EXPORT udint4 kx_mbstrlen_cposition_ex(const char *text, udint4 len, sdint4 *starts_out,
                                             udint4 *count_out) {
    udint4 n = 0, i = 0;
    while (i < len) {
      // Positions are 1-based byte numbers, the form the reverse functions expect. The array needs
      // up to len entries, as each byte may be a character.
      starts_out[n++] = sdint4(i + 1);
      i += len_clip(u(text) + i, len - i);
    }
    if (count_out) *count_out = n;
    return n;
  }
  ZQL_EXPORT udint4 kx_mbstrlen_cposition_ex2(const char *text, udint4 len, sdint4 *starts_out,
                                              udint4 *count_out) {
    return kx_mbstrlen_cposition_ex(text, len, starts_out, count_out);
  }

  ZQL_EXPORT udint4 kx_mbstrlen_cflag_arr(const char *text, udint4 len, udbyte *flags) {
    memset(flags, 0, len);
    udint4 n = 0, i = 0;
    while (i < len) {
      // Marks the first byte of each character and leaves the others 0, so flags needs len bytes
      // and the flag sum equals the result.
      flags[i] = 1;
      ++n;
      i += g_started ? len_clip(u(text) + i, len - i) : 1;
    }
    return n;
  }

  ZQL_EXPORT sdint4 kx_mbget_valid_chars(const char *text, udint4 len, udint4 *chars_out,
                                         udint4 *bytes_out) {
    udint4 n = 0, i = 0;
    sdint4 rc = 0;
    while (i < len) {
      sdint4 L = len_ex(u(text) + i, len - i);
      if (L < 0) {
        // The loop ends without leaving the function, so both outputs still describe the whole
        // characters before the cut.
        rc = MBS_EC_STR_NOT_INTEGRATED2;
        break;
      }
      i += udint4(L);
      ++n;
    }
    if (chars_out) *chars_out = n;
    if (bytes_out) *bytes_out = i;
    return rc;
  }

  ZQL_EXPORT sdint4 kx_translate_from_str_has_mb(const char *text, udint4 len) {
    udint4 i = 0;
    while (i < len) {
      sdint4 L = len_ex(u(text) + i, len - i);
      // A cut character gives -1 and therefore also answers 1; only text made entirely of one-byte
      // characters answers 0.
      if (L != 1) return 1;
      ++i;
    }
    return 0;
  }

  ZQL_EXPORT char *kx_mbscpy(char *dst, const char *src) { return strcpy(dst, src); }

  ZQL_EXPORT char *kx_mbsncpy(char *dst, const char *src, udint4 n) {
    const U8 *p = u(src);
    udint4 i = 0;
    while (p[i]) {
      udint4 L = len_nul(p + i);
      // Does not split a character to fill n: with n = 4 and two three-byte characters, 3 bytes
      // are copied. The terminator comes on top, so dst needs n + 1 bytes.
      if (i + L > n) break;
      i += L;
    }
    memcpy(dst, src, i);
    dst[i] = '\0';
    return dst;
  }

  ZQL_EXPORT sdint4 kx_mbcpy_chars(const char *src, udint4 src_len, udint4 n, char *dst,
                                   udint4 dst_cap, udint4 *len_out, udint4 *count_out) {
    udint4 i = 0, k = 0;
    while (k < n && i < src_len) {
      sdint4 L = len_ex(u(src) + i, src_len - i);
      // The capacity is checked even without a dst, so a null dst measures what would be copied.
      // The result is 1 only if all n characters were found and fitted.
      if (L < 0 || i + udint4(L) > dst_cap) break;
      if (dst) memcpy(dst + i, src + i, size_t(L));
      i += udint4(L);
      ++k;
    }
    if (len_out) *len_out = i;
    if (count_out) *count_out = k;
    return k == n;
  }

  ZQL_EXPORT udint4 kx_mbsubstr_end(const char *src, udint4 src_len, udint4 start, udint4 count,
                                    char *buf, udint4 *buf_len_out, sdint4 *cut_out) {
    *buf_len_out = 0;
    udint4 i = 0;
    for (udint4 k = 0; k < start && i < src_len; ++k) {
      sdint4 L = len_ex(u(src) + i, src_len - i);
      if (L < 0) {
        // cut_out is only ever set to 1 and not cleared, so the caller sets it to 0 beforehand. A
        // cut during the skip returns no characters at all.
        if (cut_out) *cut_out = 1;
        return 0;
      }
      i += udint4(L);
    }
    udint4 n = 0;
    while (n < count && i < src_len) {
      sdint4 L = len_ex(u(src) + i, src_len - i);
      if (L < 0) {
        if (cut_out) *cut_out = 1;
        break;
      }
      // buf has no capacity argument; it must hold count characters or the rest of the source,
      // whichever is shorter.
      memcpy(buf + *buf_len_out, src + i, size_t(L));
      *buf_len_out += udint4(L);
      i += udint4(L);
      ++n;
    }
    return n;
  }

  ZQL_EXPORT udint4 kx_mbgetstr_end(const char *text, udint4 len, udint4 n, char *buf,
                                    udint4 *copied_out, sdint4 *rest_out) {
    udint4 charge = 0, copied = 0, k = 0;
    // Each character costs its bytes plus one against a budget of len, but the extra one is not
    // tested beforehand, so the rest can be -1. For "abcde" and n = 5, the charge runs 2, 4, 6:
    // three characters are copied and the rest is 5 - 6 = -1.
    while (k < n && copied < len && charge < len) {
      sdint4 L = len_ex(u(text) + copied, len - copied);
      if (L < 0 || charge + udint4(L) > len) break;
      memcpy(buf + copied, text + copied, size_t(L));
      copied += udint4(L);
      charge += udint4(L) + 1;
      ++k;
    }
    if (copied_out) *copied_out = copied;
    if (rest_out) *rest_out = sdint4(len) - sdint4(charge);
    return k;
  }

  // ---------------------------------------------------------------- comparison

  ZQL_EXPORT sdint4 kx_mbs_memcmp(void *, const char *a, const char *b, udint4 len) {
    return memcmp(a, b, len);
  }

  ZQL_EXPORT sdint4 kx_mbsncmp(const char *a, const char *b, udint4 n) {
    const U8 *p = u(a), *q = u(b);
    udint4 i = 0;
    for (udint4 k = 0; k < n; ++k) {
      // When a ends, the result is 0 if b ends too and negative otherwise. If b ends first, its
      // NUL differs from a's byte below, so the comparison does not run past it.
      if (!p[i]) return 0 - q[i];
      udint4 L = len_nul(p + i);
      for (udint4 j = 0; j < L; ++j, ++i)
        if (p[i] != q[i]) return sdint4(p[i]) - sdint4(q[i]);
    }
    return 0;
  }

  ZQL_EXPORT sdint4 kx_mbsncmp_ex(const char *a, udint4 a_len, const char *b, udint4 b_len,
                                  udint4 n) {
    const U8 *p = u(a), *q = u(b);
    udint4 i = 0;
    // Compares the common part only: "ab" against "abc" gives 0, so a caller who needs equality
    // must compare the lengths as well.
    for (udint4 k = 0; k < n && i < a_len && i < b_len; ++k) {
      udint4 L = len_clip(p + i, a_len - i);
      for (udint4 j = 0; j < L && i < a_len && i < b_len; ++j, ++i)
        if (p[i] != q[i]) return sdint4(p[i]) - sdint4(q[i]);
    }
    return 0;
  }

  ZQL_EXPORT sdint4 kx_mbsncmp_ncs_ex(void *ctx, const char *a, const char *b, udint4 len) {
    // Works on copies because the upper-casing writes in place; both arguments stay unchanged.
    // Both texts must have len readable bytes.
    std::string x(a, len), y(b, len);
    kx_mbsupper_low(ctx, x.data(), len, nullptr);
    kx_mbsupper_low(ctx, y.data(), len, nullptr);
    return memcmp(x.data(), y.data(), len);
  }

  ZQL_EXPORT sdint4 kx_mbsncmp_ncs(void *ctx, const char *a, const char *b, udint4 len) {
    if (memcmp(a, b, len) == 0) return 0;
    const U8 *p = u(a), *q = u(b);
    udint4 i = 0;
    while (i < len) {
      // The length is taken from a alone; b is compared byte by byte over the same span.
      udint4 L = len_clip(p + i, len - i);
      if (L == 1) {
        if (mbs_ncs_map[p[i]] != mbs_ncs_map[q[i]])
          return sdint4(mbs_ncs_map[p[i]]) - sdint4(mbs_ncs_map[q[i]]);
        ++i;
        continue;
      }
      if (enhanced()) {
        bool hand_over = false;
        if (L == 2) {
          const udbyte *mark = g_charset == MBS_CHARSET_GB18030 ? mbs_ul_mark_gb18030
                               : g_charset == MBS_CHARSET_UTF8  ? mbs_upper_mark_utf8
                                                                : nullptr;
          // A mark on either lead suffices, since the counterpart of a letter may have another
          // lead: CF 80 against CE A0 differ in the first byte and yet are a case pair.
          hand_over = mark && (mark[p[i]] || mark[q[i]]);
        } else if (L == 3 && g_charset == MBS_CHARSET_UTF8) {
          auto fw = [](const U8 *c) {
            // Looks for full-width lower case, U+FF41..U+FF5A, on either side. Two upper-case
            // letters need no folding, so plain bytes decide between them.
            return c[0] == 0xEF && c[1] == 0xBD && c[2] >= 0x81 && c[2] <= 0x9A;
          };
          hand_over = fw(p + i) || fw(q + i);
        }
        // Restarts on the full texts. What was passed so far was equal after folding, so going
        // over it again does not change the result.
        if (hand_over) return kx_mbsncmp_ncs_ex(ctx, a, b, len);
      }
      for (udint4 j = 0; j < L; ++j, ++i)
        if (p[i] != q[i]) return sdint4(p[i]) - sdint4(q[i]);
    }
    return 0;
  }

  ZQL_EXPORT sdint4 kx_mbsncmp_f(void *ctx, const char *a, const char *b, udint4 len, udint4) {
    return kx_mbsncmp_fun ? kx_mbsncmp_fun(ctx, a, b, len) : memcmp(a, b, len);
  }

  ZQL_EXPORT sdint4 kx_mbsncmp_with_flag_f(void *ctx, const char *a, const char *b, udint4 len,
                                           udint4 flags) {
    // 0x100 forces an exact comparison and wins if both flags are set; 0x200 forces case folding;
    // with neither, the comparison chosen at initialization applies.
    if (flags & 0x100) return memcmp(a, b, len);
    if (!(flags & 0x200)) return kx_mbsncmp_f(ctx, a, b, len, flags);
    if (g_charset == MBS_CHARSET_GB18030 || enhanced()) return kx_mbsncmp_ncs(ctx, a, b, len);
    return kx_strncmp_ncs(ctx, a, b, len);
  }

  // ---------------------------------------------------------------- case

  ZQL_EXPORT void kx_mbsupper_low(void *, char *text, udint4 len, udint4 *done_out) {
    case_text(u(text), len, done_out, true);
  }
  ZQL_EXPORT void kx_mbsupper_ex(void *ctx, char *text, udint4 len, udint4 *done_out) {
    kx_mbsupper_low(ctx, text, len, done_out);
  }
  ZQL_EXPORT char *kx_mbsupr(void *ctx, char *text) {
    kx_mbsupper_low(ctx, text, udint4(strlen(text)), nullptr);
    return text;
  }
  ZQL_EXPORT void kx_mbslower_low(void *, char *text, udint4 len, udint4 *done_out) {
    case_text(u(text), len, done_out, false);
  }
  ZQL_EXPORT void kx_mbslower_ex(void *ctx, char *text, udint4 len, udint4 *done_out) {
    kx_mbslower_low(ctx, text, len, done_out);
  }
  ZQL_EXPORT char *kx_mbslwr(void *ctx, char *text) {
    kx_mbslower_low(ctx, text, udint4(strlen(text)), nullptr);
    return text;
  }

  ZQL_EXPORT sdint4 kx_is_mbsupper_charactor(void *, const char *text, udint4 len) {
    const U8 *p = u(text);
    // For a single byte, digits and a..z answer 1 and A..Z answer 0: '7' and 'a' give 1, 'A' gives
    // 0.
    if (len == 1) return (p[0] >= '0' && p[0] <= '9') || (p[0] >= 'a' && p[0] <= 'z');
    // The upper bound of 4 protects the local copy, and without the enhanced option longer
    // characters have no case.
    if (len == 0 || len > 4 || !enhanced()) return 0;
    U8 c[4];
    memcpy(c, p, len);
    case_char(c, len, true);
    // Answers 1 when upper-casing would change the character, which is tried on the copy so that
    // text stays as it is.
    return memcmp(c, p, len) != 0;
  }

  static sdint4 completion(const char *text, udint4 len, udint4 blanks, udint4 *end, udint4 *k_out,
                           sdint4 *chars);

  ZQL_EXPORT sdint4 kx_mbslower_with_blank_low(void *ctx, sdint4 mode, char *text, udint4 len,
                                               udint4 blanks, udint4 *done_out, udint4 *len_out,
                                               udint4 *blanks_out, sdint4 upper) {
    udint4 done = 0;
    // Converts first and asks about the cut afterwards; the whole characters are changed even if
    // the call ends in an error.
    case_text(u(text), len, &done, upper != 0);
    (void)ctx;
    if (done_out) *done_out = done;
    if (done == len) {
      *len_out = len;
      *blanks_out = blanks;
      return 0;
    }
    udint4 end, k;
    sdint4 chars;
    // The blanks behind the value can complete its last character, so length and blanks are
    // reported unchanged and the cut character keeps its bytes.
    if (completion(text, len, blanks, &end, &k, &chars) == 0 && end > len) {
      *len_out = len;
      *blanks_out = blanks;
      return 0;
    }
    *len_out = done;
    *blanks_out = 0;
    // Otherwise the value shrinks to its whole characters and loses its blanks. Only mode 2
    // reports that as an error; other modes accept it silently.
    return mode == 2 ? MBS_EC_STR_NOT_INTEGRATED2 : 0;
  }

  ZQL_EXPORT sdint4 kx_mbslower_with_blank_ex(void *ctx, sdint4 mode, char *text, udint4 len,
                                              udint4 blanks, udint4 *done_out, udint4 *len_out,
                                              udint4 *blanks_out) {
    return kx_mbslower_with_blank_low(ctx, mode, text, len, blanks, done_out, len_out, blanks_out,
                                      0);
  }
  ZQL_EXPORT sdint4 kx_mbslower_with_blank(void *ctx, sdint4 mode, char *text, udint4 len,
                                           udint4 blanks, udint4 *len_out, udint4 *blanks_out) {
    return kx_mbslower_with_blank_low(ctx, mode, text, len, blanks, nullptr, len_out, blanks_out,
                                      0);
  }
  ZQL_EXPORT sdint4 kx_mbsupper_with_blank(void *ctx, sdint4 mode, char *text, udint4 len,
                                           udint4 blanks, udint4 *len_out, udint4 *blanks_out) {
    return kx_mbslower_with_blank_low(ctx, mode, text, len, blanks, nullptr, len_out, blanks_out,
                                      1);
  }

  // ---------------------------------------------------------------- reversal

  ZQL_EXPORT char *kx_mbsrev_ex(char *text, udint4 len) {
    U8 *p = u(text);
    udint4 i = 0;
    while (i < len) {
      sdint4 L = len_ex(p + i, len - i);
      // Characters before the cut have already been turned around, so after a null result the
      // buffer no longer holds the original text.
      if (L < 0) return nullptr;
      std::reverse(p + i, p + i + L);
      i += udint4(L);
    }
    // The second pass puts characters in reverse order and restores the bytes within each: "a" B0
    // A1 becomes "a" A1 B0 and then B0 A1 "a".
    std::reverse(p, p + len);
    return text;
  }

  ZQL_EXPORT char *kx_mbsrev(char *text) {
    U8 *p = u(text);
    udint4 i = 0;
    while (p[i]) {
      udint4 L = len_nul(p + i);
      std::reverse(p + i, p + i + L);
      i += L;
    }
    std::reverse(p, p + i);
    return text;
  }

  ZQL_EXPORT sdint4 kx_mbsrev_with_compatible_mode(void *, char *text, udint4 len) {
    // In this setting the bytes are reversed without regard to characters, so a multibyte
    // character comes out with its bytes swapped, and a cut one is no error.
    if (g_ini.compatible_mode == 2 && g_ini.ora_reverse_mode == 0) {
      std::reverse(text, text + len);
      return 0;
    }
    return kx_mbsrev_ex(text, len) ? 0 : MBS_EC_STR_TRUNCATED;
  }

  // ---------------------------------------------------------------- trimming

  ZQL_EXPORT void trim_left_space(const char **text, udint4 *len) {
    // Moves the caller's pointer and length and leaves the text alone, so the original pointer
    // must be kept elsewhere if it has to be freed.
    while (*len && **text == ' ') {
      ++*text;
      --*len;
    }
  }

  ZQL_EXPORT udint4 trim_right_space(const char *text, udint4 *len) {
    while (*len && text[*len - 1] == ' ') --*len;
    return *len;
  }

  ZQL_EXPORT void trim_left(void *ctx, const char *set, udint4 set_len, const char **text,
                            udint4 *len) {
    // The set is split once into character lengths, so the loop below need not measure it again
    // for each character of the text.
    std::vector<udint4> lens;
    for (udint4 i = 0; i < set_len;) {
      udint4 L = len_clip(u(set) + i, set_len - i);
      lens.push_back(L);
      i += L;
    }
    // The explicit flag makes the result follow g_case_sensitive without going through the
    // comparison pointer.
    udint4 flag = g_case_sensitive == 1 ? 0x100 : 0x200;
    bool dropped = true;
    // Each round drops one leading character found in the set and stops at the first one missing
    // from it: "xyxab" with the set "yx" leaves "ab".
    while (dropped && *len) {
      dropped = false;
      udint4 L = len_clip(u(*text), *len);
      udint4 off = 0;
      for (udint4 cl : lens) {
        // The equal length keeps the comparison within one character of the set and prevents a
        // match with part of a longer one.
        if (cl == L && kx_mbsncmp_with_flag_f(ctx, *text, set + off, L, flag) == 0) {
          *text += L;
          *len -= L;
          dropped = true;
          break;
        }
        off += cl;
      }
    }
  }

  // ---------------------------------------------------------------- padding

  ZQL_EXPORT sdint4 kx_lpad_calc_str_display_len(
      void *, const char *text, udint4 len, sdint4 single_width, udint4 target, udint4 *width_out,
      udint4 *bytes_out, sdint4 *half_out) {
    udint4 w = 0, i = 0;
    sdint4 half = 0, rc = 0;
    while (i < len && w < target) {
      sdint4 L = len_ex(u(text) + i, len - i);
      if (L < 0) {
        // In compatible mode 2 a cut character ends the measuring without an error, and width and
        // bytes cover what came before it.
        if (g_ini.compatible_mode != 2) rc = MBS_EC_STR_NOT_INTEGRATED2;
        break;
      }
      udint4 cw = (L == 1 || single_width == 1) ? 1 : 2;
      // With target 3 and two characters of two columns each, the first gives w = 2 and the second
      // would reach 4. The outputs are then width 2, the bytes of one character and half 1.
      if (w + cw > target) {
        half = 1;  // a two-column character straddles the target
        break;
      }
      w += cw;
      i += udint4(L);
    }
    if (width_out) *width_out = w;
    if (bytes_out) *bytes_out = i;
    if (half_out) *half_out = half;
    return rc;
  }

  ZQL_EXPORT sdint4 kx_get_lpad_str_low(void *ctx, kxstr *result, const char *text, udint4 text_len,
                                        udint4 target, sdint4 single_width, sdint4 may_cut,
                                        const char *pad, udint4 pad_len, sdint4 clob_mode,
                                        ulength capacity, sdint4 left, sdint4 option) {
    (void)option;
    static const char blank = ' ';
    // Pushes the code to the error stack and returns it, so failures through this helper are both
    // recorded and reported.
    auto fail = [&](sdint4 rc) {
      err_push(ctx, rc, "kx_get_lpad_str_low");
      return rc;
    };
    auto too_long = [&]() { return fail(clob_mode ? MBS_EC_CLOB_TOO_LONG : MBS_EC_STR_TRUNCATED); };
    auto append = [&](const char *s, ulength n) {
      return kxstr_append_with_length(ctx, result->mo, result, s, n) == 0;
    };
    if (result == nullptr) return fail(MBS_EC_INVALID_PARAM);

    udint4 tw, tb;
    sdint4 th;
    sdint4 rc =
        kx_lpad_calc_str_display_len(ctx, text, text_len, single_width, target, &tw, &tb, &th);
    if (rc) return fail(rc);
    // th means that a two-column character did not fit into the last column; a blank then takes
    // that column, so the width still comes out right.
    if (tw == target || th) {
      // The text alone reaches the target: cut there.
      ulength need = tb + (th ? 1 : 0);
      if (need > capacity) {
        if (clob_mode || !may_cut) return too_long();
        return fail(MBS_EC_STR_TRUNCATED);
      }
      bool ok = true;
      // The blank stands on the side being padded: before the text for left padding, after it for
      // right padding.
      if (th && left) ok = ok && append(&blank, 1);
      ok = ok && append(text, tb);
      if (th && !left) ok = ok && append(&blank, 1);
      return ok ? 0 : fail(-503);
    }

    udint4 w = target - tw;
    udint4 uw, ub;
    sdint4 uh;
    rc = kx_lpad_calc_str_display_len(ctx, pad, pad_len, single_width, w, &uw, &ub, &uh);
    if (rc) return fail(rc);
    if (uw == 0) {
      // Nothing of the pad fits: the text alone, which must fit too.
      if (text_len > capacity) return clob_mode ? too_long() : fail(MBS_EC_STR_TRUNCATED);
      return append(text, text_len) ? 0 : fail(-503);
    }

    udint8 copies;
    udint4 part_b = 0;
    sdint4 part_half = 0;
    // The start of the pad alone fills the gap, exactly or up to a straddling character, so there
    // are no whole copies.
    if (uw == w || uh) {
      copies = 0;
      part_b = ub;
      part_half = uh;
    } else {
      // The whole pad fits: uw is its width.
      copies = w / uw;
      // With target 10, text "abc" and pad "xy", the gap is 7 and uw is 2: three copies, and a
      // rest of 1 that takes the "x", for "xyxyxyxabc" on the left.
      udint4 rest = w % uw;
      udint4 pw;
      if (rest) {
        rc = kx_lpad_calc_str_display_len(ctx, pad, pad_len, single_width, rest, &pw, &part_b,
                                          &part_half);
        if (rc) return fail(rc);
      }
    }
    // Capacity is in bytes while the target is in columns, so the need has to be computed
    // separately; copies is 64-bit to keep the product from wrapping.
    udint8 need = copies * pad_len + text_len + part_b + (part_half ? 1 : 0);
    if (need > capacity) {
      if (clob_mode || !may_cut) return too_long();
      // From here on only the padding is shortened; the text itself must fit whole.
      if (text_len > capacity) return fail(MBS_EC_STR_TRUNCATED);
      ulength room = capacity - text_len;
      udint8 fit = pad_len ? room / pad_len : 0;
      // With text "abc", pad "xy" and capacity 8, the room is 5 and two copies fit. The last byte
      // takes "x", giving "xyxyxabc".
      if (fit < copies) {
        copies = fit;
        room -= ulength(fit * pad_len);
        // The partial copy: whole characters of the pad that fit, a cut one
        // replaced by a blank.
        udint4 i = 0;
        while (i < pad_len) {
          sdint4 L = len_ex(u(pad) + i, pad_len - i);
          if (L < 0 || i + udint4(L) > room) break;
          i += udint4(L);
        }
        part_b = i;
        // Room left in front of a character that did not fit is closed with one blank.
        part_half = (i < room && i < pad_len) ? 1 : 0;
      } else {
        room -= ulength(copies * pad_len);
        udint4 i = 0;
        while (i < part_b) {
          sdint4 L = len_ex(u(pad) + i, part_b - i);
          if (L < 0 || i + udint4(L) > room) break;
          i += udint4(L);
        }
        // The whole copies fit and only the partial one is shortened. The blank appears if a
        // character had to go, or if one was planned anyway and there is still room for it.
        part_half = (i < part_b && i < room) ? 1 : (part_half && i == part_b && i < room ? 1 : 0);
        part_b = i;
      }
      if (copies == 0 && part_b == 0 && !part_half && pad_len) {
        if (text_len == 0 || room == 0) return fail(MBS_EC_STR_TRUNCATED);
      }
    }
    bool ok = true;
    if (!left) ok = ok && append(text, text_len);
    // For left padding the blank leads, followed by the copies, the partial copy and the text; for
    // right padding it comes last.
    if (left && part_half) ok = ok && append(&blank, 1);
    for (udint8 c = 0; c < copies && ok; ++c) ok = append(pad, pad_len);
    ok = ok && append(pad, part_b);
    if (!left && part_half) ok = ok && append(&blank, 1);
    if (left) ok = ok && append(text, text_len);
    // A failed append also ends here, and result may then already hold some of the pieces.
    return ok ? 0 : fail(-503);
  }

  ZQL_EXPORT sdint4 kx_get_lpad_str(void *ctx, kxstr *result, const char *text, udint4 text_len,
                                    udint4 target, sdint4 single_width, sdint4 may_cut,
                                    const char *pad, udint4 pad_len, sdint4 clob_mode,
                                    ulength capacity, sdint4 option) {
    return kx_get_lpad_str_low(ctx, result, text, text_len, target, single_width, may_cut, pad,
                               pad_len, clob_mode, capacity, 1, option);
  }
  ZQL_EXPORT sdint4 kx_get_rpad_str(void *ctx, kxstr *result, const char *text, udint4 text_len,
                                    udint4 target, sdint4 single_width, sdint4 may_cut,
                                    const char *pad, udint4 pad_len, sdint4 clob_mode,
                                    ulength capacity, sdint4 option) {
    return kx_get_lpad_str_low(ctx, result, text, text_len, target, single_width, may_cut, pad,
                               pad_len, clob_mode, capacity, 0, option);
  }

  // ---------------------------------------------------------------- NLS

  ZQL_EXPORT sdint4 nls_str_char_is_valid(char ch) {
    return !(ch == '+' || ch == '-' || (ch >= '0' && ch <= '9') || ch == '<' || ch == '>');
  }

  ZQL_EXPORT sdint4 nls_numeric_character_is_valid_low(const char *ch, sdint4 lenient) {
    // A character of one byte, told by its first byte alone.
    U8 b = u(ch)[0];
    // Looks at one byte only, so it needs no length; the first byte of a multibyte character is
    // refused even in lenient mode.
    bool single = !g_started || (g_charset == MBS_CHARSET_UTF8      ? utf8_len(b) == 1
                                 : g_charset == MBS_CHARSET_GB18030 ? !gb_lead(b)
                                                                    : b < 0x81);
    if (!single) return 0;
    if (lenient == 1) return 1;
    return *ch != 'E' && *ch != 'e' && nls_str_char_is_valid(*ch);
  }

  ZQL_EXPORT sdint4 nls_numeric_character_is_valid(const char *text, udint4 len, sdint4 lenient) {
    // Exactly the first two bytes are judged and they must differ; a longer text up to 75 bytes
    // passes regardless of what follows them.
    if (len < 2 || len > 75 || text[0] == text[1]) return 0;
    return nls_numeric_character_is_valid_low(text, lenient) &&
           nls_numeric_character_is_valid_low(text + 1, lenient);
  }

  ZQL_EXPORT sdint4 nls_get_l_currency_with_check(const char *text, udint4 *len_inout,
                                                  sdint4 lenient) {
    // Caps the symbol at 10 bytes, and a character crossing that limit is dropped: four three-byte
    // characters give len 10, and the loop ends at 9.
    udint4 len = std::min<udint4>(*len_inout, 10), i = 0;
    while (i < len) {
      sdint4 L = len_ex(u(text) + i, len - i);
      // A cut is accepted once something precedes it; a cut first character makes the symbol
      // invalid.
      if (L < 0) {
        if (i == 0) return 0;
        break;
      }
      if (L == 1 && !lenient && !nls_str_char_is_valid(text[i])) return 0;
      i += udint4(L);
    }
    if (i == 0) return 0;
    // A single E would be mistaken for an exponent sign in a number, so strict mode refuses it;
    // within a longer symbol it is allowed.
    if (!lenient && i == 1 && (text[0] == 'E' || text[0] == 'e')) return 0;
    *len_inout = i;
    return 1;
  }

  ZQL_EXPORT sdint4 label_check_compose_name_valid(const char *name) {
    const U8 *p = u(name);
    while (*p) {
      udint4 L = len_nul(p);
      // Only one-byte characters count as separators; a byte of the same value inside a longer
      // character is passed over.
      if (L == 1 && (*p == ',' || *p == ':')) return 0;
      p += L;
    }
    return 1;
  }

  // ---------------------------------------------------------------- pad blanks

  ZQL_EXPORT sdint4 kx_mbstr_get_pad_blank(const char *tail, udint4 tail_len) {
    char buf[8];
    // At most 3 bytes are needed, as a cut character of up to four bytes lacks at least one. With
    // 3 blanks added, the buffer holds at most 6.
    udint4 n = std::min<udint4>(tail_len, 3);
    memcpy(buf, tail, n);
    memset(buf + n, ' ', 3);
    // The completed character swallows k blanks and 3 - k remain, so the count is 4 - k. In UTF-8,
    // the tail E4 B8 with three blanks makes 3 characters, so k = 1; E4 alone makes 2, so k = 2.
    return 4 - kx_mbstrlen_ex(buf, sdint4(n + 3));
  }

  // The value's end and the blanks that complete a cut last character: end is
  // len + k when completed, len - cut when not (result -1), len without a cut.
  static sdint4 completion(const char *text, udint4 len, udint4 blanks, udint4 *end, udint4 *k_out,
                           sdint4 *chars) {
    sdint4 cut = 0;
    *chars = kx_mbstrlen_end(text, sdint4(len), &cut);
    *k_out = 0;
    if (cut == 0) {
      *end = len;
      return 0;
    }
    // The cut part starts cut bytes before the end. Blanks can complete it because the length
    // functions do not examine the trailing bytes.
    sdint4 k = kx_mbstr_get_pad_blank(text + len - udint4(cut), udint4(cut));
    // Too few blanks complete nothing; the value then falls back to its whole characters.
    if (k > 0 && blanks >= udint4(k)) {
      *end = len + udint4(k);
      *k_out = udint4(k);
      *chars += 1;
      return 0;
    }
    *end = len - udint4(cut);
    return -1;
  }

  ZQL_EXPORT void kx_mbstr_calc_integrated_alen_blank(udint4 pos, udint4 len, udint4 blanks,
                                                      udint4 * len_out, udint4 * blanks_out) {
    // A position at or past len means whole or completed: length and blanks stay as they were,
    // because the blanks still follow the value. Only a real cut shortens the value and drops
    // them.
    if (pos < len) {
      *len_out = pos;
      *blanks_out = 0;
    } else {
      *len_out = len;
      *blanks_out = blanks;
    }
  }

  ZQL_EXPORT sdint4 kx_mbstr_get_valid_bytes_with_blank(const char *text, udint4 len, udint4 blanks,
                                                        udint4 *len_out, udint4 *blanks_out,
                                                        sdint4 mode) {
    udint4 end, k;
    sdint4 chars;
    sdint4 r = completion(text, len, blanks, &end, &k, &chars);
    kx_mbstr_calc_integrated_alen_blank(end, len, blanks, len_out, blanks_out);
    // The outputs are filled in either case; a cut that stays is an error only in mode 2.
    return (r < 0 && mode == 2) ? MBS_EC_STR_NOT_INTEGRATED2 : 0;
  }

  ZQL_EXPORT sdint4 kx_mbstr_get_valid_chars_with_blank(const char *text, udint4 len, udint4 blanks,
                                                        udint4 *pos_out, udint4 *blanks_out,
                                                        udint4 *chars_out, sdint4 mode) {
    udint4 end, k;
    sdint4 chars;
    // Here the swallowed blanks move into the value: E4 B8 with 5 blanks in UTF-8 gives position
    // 3, 4 blanks and 1 character.
    sdint4 r = completion(text, len, blanks, &end, &k, &chars);
    *pos_out = end;
    *blanks_out = r < 0 ? 0 : blanks - k;
    *chars_out = udint4(chars);
    return (r < 0 && mode == 2) ? MBS_EC_STR_NOT_INTEGRATED2 : 0;
  }

  ZQL_EXPORT const char *kx_mbstr_get_valid_chars_with_blank_copy(
      const char *text, udint4 len, udint4 blanks, udint4 *pos_out, udint4 *blanks_out,
      udint4 *chars_out, char *dst, udint4 dst_cap, sdint4 mode, sdint4 *err_out) {
    sdint4 rc = kx_mbstr_get_valid_chars_with_blank(text, len, blanks, pos_out, blanks_out,
                                                    chars_out, mode);
    if (err_out) *err_out = rc;
    // dst is used only when blanks became part of the value; otherwise text itself is returned.
    // The caller must use the returned pointer and must not assume that dst was filled.
    if (*pos_out > len) {
      // pos_out stays beyond len on this path although text is returned, so the error must be
      // checked before reading that many bytes.
      if (*pos_out > dst_cap) {
        if (err_out) *err_out = MBS_EC_STR_TRUNCATED;
        return text;
      }
      memcpy(dst, text, len);
      memset(dst + len, ' ', *pos_out - len);
      return dst;
    }
    return text;
  }

  ZQL_EXPORT const char *kx_mbstr_get_valid_chars_with_blank_copy_all(
      const char *text, udint4 len, udint4 blanks, udint4 *pos_out, udint4 *chars_out, char *dst,
      udint4 dst_cap, sdint4 mode, sdint4 *err_out) {
    udint4 end, k;
    sdint4 chars;
    sdint4 r = completion(text, len, blanks, &end, &k, &chars);
    // All blanks are written out, not just the completing ones: E4 B8 with 5 blanks gives 7 bytes
    // and 1 + (5 - 1) = 5 characters.
    if (r == 0 && blanks > 0) {
      // Added in 64 bits so that a large blank count cannot wrap and slip under dst_cap.
      udint8 total = udint8(len) + blanks;
      if (total > dst_cap) {
        if (err_out) *err_out = MBS_EC_STR_TRUNCATED;
        *pos_out = len;
        *chars_out = udint4(chars);
        return text;
      }
      memcpy(dst, text, len);
      memset(dst + len, ' ', blanks);
      *pos_out = udint4(total);
      *chars_out = udint4(chars) + (blanks - k);
      if (err_out) *err_out = 0;
      return dst;
    }
    // Reached without blanks or with a cut that cannot be completed. The position is then at most
    // len, so the call returns text and leaves dst alone; the blank count is not needed.
    udint4 bl;
    return kx_mbstr_get_valid_chars_with_blank_copy(text, len, blanks, pos_out, &bl, chars_out, dst,
                                                    dst_cap, mode, err_out);
  }

}  // extern "C"
