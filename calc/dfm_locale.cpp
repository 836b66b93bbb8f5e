// Word tables of the date format model and the routines that hand their
// words out and match them. The localised words are kept here in UTF-8 and
// turned into each block's character set by the code-page converters when
// the tables are filled.
#include "calc/dfm_locale.h"

#include <string.h>

#include "base/kx_cp_id.h"
#include "calc/dfm_words.h"  // the format model's view of the unit words
#include "calc/kxtime.h"
#include "pub/mbs/kx_cvt.h"
#include "pub/mbs/kx_mbstr.h"

// Builds fixed-slot blocks of month, day, AM/PM, era and unit words for each supported character
// set plus one English block, and serves date formatting and parsing from them. build_tables runs
// once behind kxtime_init_date_str; the getters and the localised matchers reach it through
// loc_block or en_block, so they need no prior set-up call. Localised text is matched against the
// blocks themselves, while English text is matched against masks fixed at compile time. The rest
// is calendar and clock arithmetic and the spelling of years and day numbers in English words,
// built up by put, which moves a shared write cursor.
char global_dtfmt_chars[3 * DFM_LOC_BLOCK_LEN];
char global_dtfmt_big5_chars[DFM_LOC_BLOCK_LEN];
char global_dtfmt_en_chars[DFM_EN_BLOCK_LEN];

// Entry i spells i + 1. The slots are ten bytes because the longest word, SEVENTEEN, takes nine
// and a NUL.
const char global_year_str[20][10] = {"ONE",     "TWO",       "THREE",    "FOUR",     "FIVE",
                                      "SIX",     "SEVEN",     "EIGHT",    "NINE",     "TEN",
                                      "ELEVEN",  "TWELVE",    "THIRTEEN", "FOURTEEN", "FIFTEEN",
                                      "SIXTEEN", "SEVENTEEN", "EIGHTEEN", "NINETEEN", "TWENTY"};
// Entry i spells (i + 1) * 10, so the tens digit t is found at t - 1.
const char global_year_ex_str[9][10] = {"TEN",   "TWENTY",  "THIRTY", "FORTY", "FIFTY",
                                        "SIXTY", "SEVENTY", "EIGHTY", "NINETY"};

namespace {

const char *const k_en_month[12] = {"JANUARY",   "FEBRUARY", "MARCH",    "APRIL",
                                    "MAY",       "JUNE",     "JULY",     "AUGUST",
                                    "SEPTEMBER", "OCTOBER",  "NOVEMBER", "DECEMBER"};
const char *const k_en_mon[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                  "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char *const k_en_day[7] = {"SUNDAY",   "MONDAY", "TUESDAY", "WEDNESDAY",
                                 "THURSDAY", "FRIDAY", "SATURDAY"};
const char *const k_en_dy[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

// The words of one language, in UTF-8.
struct loc_words {
  const char *month_unit;  // appended to the month number
  const char *am, *pm, *bc, *ad;
  const char *day[7];
  // In the order year, month, day, which is the index dfm_words_unit takes.
  const char *unit[3];
};

// Source of three blocks: GB18030, UTF-8 and Big5. The hex escapes fix the bytes as UTF-8 whatever
// character set the compiler assumes. A word added or changed here must exist in all three sets,
// or build_tables fails as a whole.
const loc_words k_zh = {
    "\xE6\x9C\x88",                                    // 月
    "\xE4\xB8\x8A\xE5\x8D\x88",                        // 上午
    "\xE4\xB8\x8B\xE5\x8D\x88",                        // 下午
    "\xE5\x85\xAC\xE5\x85\x83\xE5\x89\x8D",            // 公元前
    "\xE5\x85\xAC\xE5\x85\x83",                        // 公元
    {"\xE6\x98\x9F\xE6\x9C\x9F\xE6\x97\xA5",           // 星期日
     "\xE6\x98\x9F\xE6\x9C\x9F\xE4\xB8\x80",           // 星期一
     "\xE6\x98\x9F\xE6\x9C\x9F\xE4\xBA\x8C",           // 星期二
     "\xE6\x98\x9F\xE6\x9C\x9F\xE4\xB8\x89",           // 星期三
     "\xE6\x98\x9F\xE6\x9C\x9F\xE5\x9B\x9B",           // 星期四
     "\xE6\x98\x9F\xE6\x9C\x9F\xE4\xBA\x94",           // 星期五
     "\xE6\x98\x9F\xE6\x9C\x9F\xE5\x85\xAD"},          // 星期六
    {"\xE5\xB9\xB4", "\xE6\x9C\x88", "\xE6\x97\xA5"},  // 年 月 日
};

const loc_words k_ko = {
    "\xEC\x9B\x94",                                    // 월
    "\xEC\x98\xA4\xEC\xA0\x84",                        // 오전
    "\xEC\x98\xA4\xED\x9B\x84",                        // 오후
    "\xEA\xB8\xB0\xEC\x9B\x90\xEC\xA0\x84",            // 기원전
    "\xEA\xB8\xB0\xEC\x9B\x90",                        // 기원
    {"\xEC\x9D\xBC\xEC\x9A\x94\xEC\x9D\xBC",           // 일요일
     "\xEC\x9B\x94\xEC\x9A\x94\xEC\x9D\xBC",           // 월요일
     "\xED\x99\x94\xEC\x9A\x94\xEC\x9D\xBC",           // 화요일
     "\xEC\x88\x98\xEC\x9A\x94\xEC\x9D\xBC",           // 수요일
     "\xEB\xAA\xA9\xEC\x9A\x94\xEC\x9D\xBC",           // 목요일
     "\xEA\xB8\x88\xEC\x9A\x94\xEC\x9D\xBC",           // 금요일
     "\xED\x86\xA0\xEC\x9A\x94\xEC\x9D\xBC"},          // 토요일
    {"\xEB\x85\x84", "\xEC\x9B\x94", "\xEC\x9D\xBC"},  // 년 월 일
};

// Length fields sit at byte offsets inside char arrays, so they are copied with memcpy rather than
// read through a cast pointer, which could break alignment and aliasing rules.
inline sdint4 rd_i32(const char *p) {
  sdint4 v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline void wr_i32(char *p, sdint4 v) { memcpy(p, &v, sizeof v); }

// UTF-8 text into code page cp; the length, or a negative code when it does
// not convert whole into cap - 1 bytes (the slot keeps a NUL).
sdint4 to_cp(sdint4 cp, const char *utf8, char *dst, sdint4 cap) {
  slength n = (slength)strlen(utf8);
  if (cp == PG_UTF8) {
    // n == cap is refused too, because the slot's last byte has to stay NUL.
    if (n >= cap) return MBS_EC_CHAR_CODE_ERROR;
    memcpy(dst, utf8, (size_t)n);
    return (sdint4)n;
  }
  char tmp[32];
  slength chars = 0, used = 0, written = 0;
  sdint4 rc = kx_UtfToLocal(utf8, n, cp, tmp, sizeof tmp, &chars, &used, &written);
  if (rc < 0) return rc;
  // A conversion that stops early reports used < n; taking it would store a cut word, so it counts
  // as a failure just like a result that fills the slot.
  if (used != n || written <= 0 || written >= cap) return MBS_EC_CHAR_CODE_ERROR;
  memcpy(dst, tmp, (size_t)written);
  return (sdint4)written;
}

// Fills one block from a word set and stops at the first word that fails, leaving the block partly
// written; build_tables therefore hands in its private buffers. The memset matters beyond
// tidiness, since to_cp writes no terminator and each word's NUL comes from the zeroed slot.
sdint4 fill_block(char *b, sdint4 cp, const loc_words &w) {
  memset(b, 0, DFM_LOC_BLOCK_LEN);
  sdint4 len;
  for (sdint4 m = 1; m <= 12; ++m) {
    char word[16];
    sdint4 k = 0;
    // Month 12 becomes '1' then '2' (12 % 10) and the unit; month 3 is just '3' and the unit, with
    // no leading zero.
    if (m >= 10) word[k++] = '1';
    word[k++] = (char)('0' + m % 10);
    word[k] = '\0';
    strcat(word, w.month_unit);
    if ((len = to_cp(cp, word, b + DFM_LOC_MONTH + 10 * (m - 1), 10)) < 0) return len;
    wr_i32(b + DFM_LOC_MONTH_LEN + 4 * (m - 1), len);
  }
  if ((len = to_cp(cp, w.am, b + DFM_LOC_AM, 7)) < 0) return len;
  // One length serves both AM and PM, so the two words of a language must have the same byte
  // length in a given character set. In UTF-8 both take 6 bytes, which with the NUL fills the
  // 7-byte slot.
  wr_i32(b + DFM_LOC_AMPM_LEN, len);
  if ((len = to_cp(cp, w.pm, b + DFM_LOC_PM, 7)) < 0) return len;
  if ((len = to_cp(cp, w.bc, b + DFM_LOC_BC, 10)) < 0) return len;
  wr_i32(b + DFM_LOC_BC_LEN, len);
  if ((len = to_cp(cp, w.ad, b + DFM_LOC_AD, 10)) < 0) return len;
  wr_i32(b + DFM_LOC_AD_LEN, len);
  for (sdint4 d = 0; d < 7; ++d) {
    if ((len = to_cp(cp, w.day[d], b + DFM_LOC_DAY + 10 * d, 10)) < 0) return len;
    // The same field is overwritten for each day: loc_day_no compares all seven names over this
    // one length, so they must be equally long, as they are with three characters each.
    wr_i32(b + DFM_LOC_DAY_LEN, len);
  }
  // Units get no length field; dfm_words_unit measures them. Three UTF-8 bytes and a NUL fill the
  // slot exactly.
  for (sdint4 u = 0; u < 3; ++u)
    if ((len = to_cp(cp, w.unit[u], b + DFM_LOC_UNIT + 4 * u, 4)) < 0) return len;
  return 0;
}

// Cannot fail, as nothing is converted. The copies leave out the NUL and rely on the memset; the
// longest names, SEPTEMBER and WEDNESDAY, have nine letters and leave one zero byte in their
// ten-byte slots.
void fill_en(char *b) {
  memset(b, 0, DFM_EN_BLOCK_LEN);
  for (sdint4 m = 0; m < 12; ++m) {
    size_t n = strlen(k_en_month[m]);
    memcpy(b + DFM_EN_MONTH + 10 * m, k_en_month[m], n);
    memcpy(b + DFM_EN_MON + 4 * m, k_en_mon[m], 3);
    wr_i32(b + DFM_EN_MONTH_LEN + 4 * m, (sdint4)n);
  }
  for (sdint4 d = 0; d < 7; ++d) {
    size_t n = strlen(k_en_day[d]);
    memcpy(b + DFM_EN_DAY + 10 * d, k_en_day[d], n);
    memcpy(b + DFM_EN_DY + 10 * d, k_en_dy[d], 3);
    wr_i32(b + DFM_EN_DAY_LEN + 4 * d, (sdint4)n);
  }
}

// An English name as a 16-byte pattern: lower-cased bytes and a mask over
// its length, fixed at compile time. The names are letters only, so OR-ing
// 0x20 into every text byte folds case exactly for them.
struct en_pat {
  udint8 lo, hi, mlo, mhi;
  sdint4 len;
};

constexpr sdint4 cstr_len(const char *s) {
  sdint4 n = 0;
  while (s[n]) ++n;
  return n;
}

// Text byte i lands at bit 8 * (i % 8) of lo or, from the ninth byte on, of hi. "MAY" gives lo =
// 0x79616D with mlo = 0xFFFFFF and an empty hi; "SEPTEMBER" puts only its last letter in hi. This
// layout equals an 8-byte load on a little-endian machine, which fold16 depends on.
constexpr en_pat make_pat(const char *name, sdint4 len) {
  en_pat p{0, 0, 0, 0, len};
  for (sdint4 i = 0; i < len && i < 16; ++i) {
    udint8 v = (udint8)(udbyte)(name[i] | 0x20);
    sdint4 sh = 8 * (i % 8);
    if (i < 8) {
      p.lo |= v << sh;
      p.mlo |= (udint8)0xFF << sh;
    } else {
      p.hi |= v << sh;
      p.mhi |= (udint8)0xFF << sh;
    }
  }
  return p;
}

constexpr en_pat full_pat(const char *name) { return make_pat(name, cstr_len(name)); }
constexpr en_pat short_pat(const char *name) { return make_pat(name, 3); }

constexpr en_pat k_pat_month[12] = {
    full_pat("JANUARY"),   full_pat("FEBRUARY"), full_pat("MARCH"),    full_pat("APRIL"),
    full_pat("MAY"),       full_pat("JUNE"),     full_pat("JULY"),     full_pat("AUGUST"),
    full_pat("SEPTEMBER"), full_pat("OCTOBER"),  full_pat("NOVEMBER"), full_pat("DECEMBER")};
constexpr en_pat k_pat_mon[12] = {short_pat("JAN"), short_pat("FEB"), short_pat("MAR"),
                                  short_pat("APR"), short_pat("MAY"), short_pat("JUN"),
                                  short_pat("JUL"), short_pat("AUG"), short_pat("SEP"),
                                  short_pat("OCT"), short_pat("NOV"), short_pat("DEC")};
constexpr en_pat k_pat_day[7] = {full_pat("SUNDAY"),    full_pat("MONDAY"),   full_pat("TUESDAY"),
                                 full_pat("WEDNESDAY"), full_pat("THURSDAY"), full_pat("FRIDAY"),
                                 full_pat("SATURDAY")};
constexpr en_pat k_pat_dy[7] = {short_pat("SUN"), short_pat("MON"), short_pat("TUE"),
                                short_pat("WED"), short_pat("THU"), short_pat("FRI"),
                                short_pat("SAT")};

inline udint8 ld8(const char *p) {
  udint8 v;
  memcpy(&v, p, 8);
  return v;
}
// Widened to 64 bits on return so that fold16 may shift the value by 32, which would be undefined
// on a 32-bit type.
inline udint8 ld4(const char *p) {
  udint4 v;
  memcpy(&v, p, 4);
  return v;
}

// Up to 16 bytes of the text, case-folded; bytes at n and after read as
// zero and nothing past text + n is touched (overlapping loads from the
// end cover the tail).
struct folded {
  udint8 lo, hi;
};
inline folded fold16(const char *t, sdint4 n) {
  udint8 lo = 0, hi = 0;
  if (n >= 16) {
    lo = ld8(t);
    hi = ld8(t + 8);
  } else if (n > 8) {
    lo = ld8(t);
    // The load ends at the last text byte and so overlaps lo; the shift drops the bytes lo already
    // has. With n = 9 it reads bytes 1 to 8 and shifts by 56, leaving byte 8 alone at the bottom.
    hi = ld8(t + n - 8) >> (8 * (16 - n));
  } else if (n == 8) {
    // Kept apart from the branch above, where n = 8 would mean a shift by 64, which is undefined.
    lo = ld8(t);
  } else if (n >= 4) {
    // Same overlap with 4-byte loads: n = 5 reads bytes 1 to 4, shifts by 24 and keeps byte 4,
    // which then moves to bit 32. For n = 4 the second load is shifted out entirely.
    lo = ld4(t) | ((ld4(t + n - 4) >> (8 * (8 - n))) << 32);
  } else {
    // Without the udbyte cast a byte of 0x80 or more would be sign-extended where char is signed,
    // and would set all the bits above it.
    for (sdint4 i = 0; i < n; ++i) lo |= (udint8)(udbyte)t[i] << (8 * i);
  }
  return folded{lo | 0x2020202020202020ull, hi | 0x2020202020202020ull};
}
// A prefix test: text after the name is masked off, so "MARCH 5" matches MARCH. The caller learns
// from matched how much was consumed.
inline bool pat_eq(const folded &f, const en_pat &p, sdint4 n) {
  return n >= p.len && (f.lo & p.mlo) == p.lo && (f.hi & p.mhi) == p.hi;
}

// Returns 0 or the converter's negative code. The static buffers are shared by every call, which
// is sound because kxtime_init_date_str runs this only once.
sdint4 build_tables() {
  // Built aside and published whole, so that a failed conversion leaves
  // every table empty rather than half filled.
  static char loc[3 * DFM_LOC_BLOCK_LEN], big5[DFM_LOC_BLOCK_LEN];
  sdint4 rc;
  // The blocks lie in the order of the charset values, because kxtime_get_global_dtfmt_chars
  // multiplies the charset by the block length. Reordering them here means changing those values
  // as well.
  if ((rc = fill_block(loc, PG_GB18030, k_zh)) < 0) return rc;
  if ((rc = fill_block(loc + DFM_LOC_BLOCK_LEN, PG_UTF8, k_zh)) < 0) return rc;
  if ((rc = fill_block(loc + 2 * DFM_LOC_BLOCK_LEN, PG_EUC_KR, k_ko)) < 0) return rc;
  if ((rc = fill_block(big5, PG_BIG5, k_zh)) < 0) return rc;
  memcpy(global_dtfmt_chars, loc, sizeof loc);
  memcpy(global_dtfmt_big5_chars, big5, sizeof big5);
  // Reached only after all conversions succeed, so a failure leaves the English block empty too.
  // English matching still works then, as it reads the compile-time patterns.
  fill_en(global_dtfmt_en_chars);
  return 0;
}

// Filled on first use as well, so that a reader never sees empty tables.
inline void ensure_tables() { (void)kxtime_init_date_str(); }

inline udbyte up(udbyte c) { return (c >= 'a' && c <= 'z') ? (udbyte)(c - 32) : c; }

// The first n bytes of text equal word without regard to ASCII case.
inline bool ci_eq(const char *text, const char *word, sdint4 n) {
  for (sdint4 i = 0; i < n; ++i)
    if (up((udbyte)text[i]) != up((udbyte)word[i])) return false;
  return true;
}

// Null for an unknown charset, which every caller has to check. After a failed build the result is
// not null but a zeroed block, whose words are empty and whose lengths are 0.
const char *loc_block(sdint4 charset) {
  ensure_tables();
  return kxtime_get_global_dtfmt_chars(charset);
}

const char *en_block() {
  ensure_tables();
  return global_dtfmt_en_chars;
}

// English months by their first letter: the months tried, in month order.
struct letter_months {
  udbyte count;
  udbyte m[3];
};
const letter_months k_by_letter[26] = {
    {2, {4, 8}},  // A
    {},           // B
    {},           // C
    {1, {12}},    // D
    {},           // E
    {1, {2}},     // F
    {},
    {},
    {},              // G H I
    {3, {1, 6, 7}},  // J
    {},
    {},           // K L
    {2, {3, 5}},  // M
    {1, {11}},    // N
    {1, {10}},    // O
    {},
    {},
    {},        // P Q R
    {1, {9}},  // S
    {},
    {},
    {},
    {},
    {},
    {},
    {},  // T .. Z
};

// Returns 1 to 12, or 0 when nothing matches. The first letter picks at most three candidates, so
// the text is folded only when a match is possible. Needs n >= 1, which kxtime_dfm_get_month_no
// ensures.
sdint4 en_month_no(const char *text, sdint4 n, sdint4 *matched) {
  udbyte c = up((udbyte)text[0]);
  if (c < 'A' || c > 'Z') return 0;
  const letter_months &lm = k_by_letter[c - 'A'];
  if (lm.count == 0) return 0;
  folded f = fold16(text, n);
  for (udbyte i = 0; i < lm.count; ++i) {
    const en_pat &p = k_pat_month[lm.m[i] - 1];
    if (pat_eq(f, p, n)) {
      *matched = p.len;
      return lm.m[i];
    }
  }
  // Short names come second so that a full name is consumed whole: "JUNE" must report 4 bytes,
  // whereas an earlier try of JUN would report 3 and leave the E in the input.
  for (udbyte i = 0; i < lm.count; ++i) {
    if (pat_eq(f, k_pat_mon[lm.m[i] - 1], n)) {
      *matched = 3;
      return lm.m[i];
    }
  }
  return 0;
}

// English days by their first letter; names sharing one differ in the
// second, so at most one can match and the order of the tries is kept.
const letter_months k_days_by_letter[26] = {
    {},          {}, {}, {}, {},      // A .. E
    {1, {6}},                         // F
    {},          {}, {}, {}, {}, {},  // G .. L
    {1, {2}},                         // M
    {},          {}, {}, {}, {},      // N .. R
    {2, {1, 7}},                      // S
    {2, {3, 5}},                      // T
    {},          {},                  // U V
    {1, {4}},                         // W
    {},          {}, {},              // X Y Z
};

// Full names, each with its own length, or (dy) three bytes of the short
// name, which needs more than two bytes.
sdint4 en_day_no(const char *text, sdint4 n, sdint4 *matched, bool dy) {
  // Returns 1 for Sunday to 7 for Saturday, or 0. With dy set, "SUNDAY" matches as SUN and reports
  // 3 bytes, leaving "DAY" to the caller.
  if (dy && n <= 2) return 0;
  udbyte c = up((udbyte)text[0]);
  if (c < 'A' || c > 'Z') return 0;
  const letter_months &ld = k_days_by_letter[c - 'A'];
  if (ld.count == 0) return 0;
  folded f = fold16(text, n);
  const en_pat *pats = dy ? k_pat_dy : k_pat_day;
  for (udbyte i = 0; i < ld.count; ++i) {
    const en_pat &p = pats[ld.m[i] - 1];
    if (pat_eq(f, p, n)) {
      *matched = p.len;
      return ld.m[i];
    }
  }
  return 0;
}

// Matches a number directly followed by the month unit. A leading 1 may start month 1, 10, 11 or
// 12, so these four are tried; any other digit names one month. Trying 1 first does no harm, since
// its slot has the unit where "10" to "12" have a second digit. A leading zero matches nothing.
sdint4 loc_month_no(const char *b, const char *text, sdint4 n, sdint4 *matched) {
  static const udbyte k_ones[4] = {1, 10, 11, 12};
  udbyte c = (udbyte)text[0];
  if (c < '1' || c > '9') return 0;
  udbyte single = (udbyte)(c - '0');
  const udbyte *tries = c == '1' ? k_ones : &single;
  sdint4 count = c == '1' ? 4 : 1;
  for (sdint4 i = 0; i < count; ++i) {
    sdint4 m = tries[i];
    sdint4 len = rd_i32(b + DFM_LOC_MONTH_LEN + 4 * (m - 1));
    // The len > 0 test keeps an unfilled table from matching: a zero length would compare equal to
    // any text.
    if (len > 0 && n >= len && ci_eq(text, b + DFM_LOC_MONTH + 10 * (m - 1), len)) {
      *matched = len;
      return m;
    }
  }
  return 0;
}

sdint4 loc_day_no(const char *b, const char *text, sdint4 n, sdint4 *matched) {
  sdint4 len = rd_i32(b + DFM_LOC_DAY_LEN);
  if (len <= 0 || n < len) return 0;
  for (sdint4 d = 0; d < 7; ++d) {
    if (memcmp(text, b + DFM_LOC_DAY + 10 * d, (size_t)len) == 0) {
      *matched = len;
      return d + 1;
    }
  }
  return 0;
}

// Words are NUL-padded in their slots; an out-of-range index or a set
// without words answers the empty text.
const char k_empty[1] = "";

// Appends s and moves the cursor onto the new NUL, so calls can be chained and the text is
// terminated after each one. No size is passed; the caller's buffer must have room for the whole
// text.
void put(char **at, const char *s) {
  size_t n = strlen(s);
  memcpy(*at, s, n);
  *at += n;
  **at = '\0';
}

}  // namespace

// The static's initialiser runs once, even with concurrent first callers, and the result is kept:
// later calls return the same code, so a failed build is not retried.
sdint4 kxtime_init_date_str(void) {
  static const sdint4 rc = build_tables();
  return rc;
}

// Does not fill the tables itself; direct callers must have run kxtime_init_date_str, as loc_block
// does. Big5 has its own array and is tested before the range that indexes the shared one.
const char *kxtime_get_global_dtfmt_chars(sdint4 charset) {
  if (charset == DFM_CS_BIG5) return global_dtfmt_big5_chars;
  if (charset >= DFM_CS_GB18030 && charset <= DFM_CS_EUCKR)
    return global_dtfmt_chars + DFM_LOC_BLOCK_LEN * charset;
  return nullptr;
}

const char *kxtime_dfm_get_month(sdint4 lang, sdint4 charset, sdint4 m) {
  if (m < 1 || m > 12) return k_empty;
  if (lang == DFM_LANG_EN) return en_block() + DFM_EN_MONTH + 10 * (m - 1);
  const char *b = loc_block(charset);
  return b ? b + DFM_LOC_MONTH + 10 * (m - 1) : k_empty;
}

// Only English has separate short names; other languages get the full month word.
const char *kxtime_dfm_get_mon(sdint4 lang, sdint4 charset, sdint4 m) {
  if (m < 1 || m > 12) return k_empty;
  if (lang == DFM_LANG_EN) return en_block() + DFM_EN_MON + 4 * (m - 1);
  return kxtime_dfm_get_month(lang, charset, m);
}

const char *kxtime_dfm_get_day(sdint4 lang, sdint4 charset, sdint4 d) {
  if (d < 1 || d > 7) return k_empty;
  if (lang == DFM_LANG_EN) return en_block() + DFM_EN_DAY + 10 * (d - 1);
  const char *b = loc_block(charset);
  return b ? b + DFM_LOC_DAY + 10 * (d - 1) : k_empty;
}

const char *kxtime_dfm_get_dy(sdint4 lang, sdint4 charset, sdint4 d) {
  if (d < 1 || d > 7) return k_empty;
  if (lang == DFM_LANG_EN) return en_block() + DFM_EN_DY + 10 * (d - 1);
  return kxtime_dfm_get_day(lang, charset, d);
}

// English answers 9, the length of WEDNESDAY, as a maximum and not the length of a given day. The
// localised figure is exact for all seven names.
sdint4 kxtime_dfm_get_day_len(sdint4 lang, sdint4 charset) {
  if (lang == DFM_LANG_EN) return 9;
  const char *b = loc_block(charset);
  return b ? rd_i32(b + DFM_LOC_DAY_LEN) : 0;
}

// Only an upper-case 'A' selects the AM word; any other character selects PM.
const char *kxtime_dfm_get_am_pm(sdint4 lang, sdint4 charset, char c) {
  if (lang == DFM_LANG_EN) return c == 'A' ? "AM" : "PM";
  const char *b = loc_block(charset);
  if (!b) return k_empty;
  return b + (c == 'A' ? DFM_LOC_AM : DFM_LOC_PM);
}

sdint4 kxtime_dfm_get_am_pm_len(sdint4 lang, sdint4 charset) {
  if (lang == DFM_LANG_EN) return 2;
  const char *b = loc_block(charset);
  return b ? rd_i32(b + DFM_LOC_AMPM_LEN) : 0;
}

// Year 0 counts as BC, since the test is year < 1.
const char *kxtime_dfm_get_ad_bc(sdint4 lang, sdint4 charset, sdint4 year) {
  if (lang == DFM_LANG_EN) return year < 1 ? "BC" : "AD";
  const char *b = loc_block(charset);
  if (!b) return k_empty;
  return b + (year < 1 ? DFM_LOC_BC : DFM_LOC_AD);
}

// The localised figure is that of the BC word, the longer of the two: 9 bytes against 6 for AD in
// the UTF-8 block.
sdint4 kxtime_dfm_get_ad_bc_len(sdint4 lang, sdint4 charset) {
  if (lang == DFM_LANG_EN) return 2;
  const char *b = loc_block(charset);
  return b ? rd_i32(b + DFM_LOC_BC_LEN) : 0;
}

sdint4 kxtime_dfm_get_month_no(sdint4 lang, sdint4 charset, const char *text, sdint4 n,
                               sdint4 *matched) {
  sdint4 unused;
  // matched is optional. It is cleared before any early return, so a caller reads 0 and not an old
  // value when nothing matched.
  if (matched == nullptr) matched = &unused;
  *matched = 0;
  if (text == nullptr || n <= 0) return 0;
  if (lang == DFM_LANG_EN) return en_month_no(text, n, matched);
  const char *b = loc_block(charset);
  return b ? loc_month_no(b, text, n, matched) : 0;
}

sdint4 kxtime_dfm_get_day_no(sdint4 lang, sdint4 charset, const char *text, sdint4 n,
                             sdint4 *matched) {
  sdint4 unused;
  if (matched == nullptr) matched = &unused;
  *matched = 0;
  if (text == nullptr || n <= 0) return 0;
  if (lang != DFM_LANG_EN) {
    const char *b = loc_block(charset);
    return b ? loc_day_no(b, text, n, matched) : 0;
  }
  return en_day_no(text, n, matched, false);
}

// Differs from kxtime_dfm_get_day_no only for English, where three letters are matched; the
// localised days have no short form and go through the same loc_day_no.
sdint4 kxtime_dfm_get_dy_no(sdint4 lang, sdint4 charset, const char *text, sdint4 n,
                            sdint4 *matched) {
  sdint4 unused;
  if (matched == nullptr) matched = &unused;
  *matched = 0;
  if (text == nullptr || n <= 0) return 0;
  if (lang != DFM_LANG_EN) {
    const char *b = loc_block(charset);
    return b ? loc_day_no(b, text, n, matched) : 0;
  }
  return en_day_no(text, n, matched, true);
}

// len must not be null, as it is written before any check. A bad index, an unknown charset and an
// unfilled table all give null with length 0, so a non-null result has at least one byte.
const char *dfm_words_unit(sdint4 charset, sdint4 which, sdint4 *len) {
  *len = 0;
  if (which < 0 || which > 2) return nullptr;
  const char *b = loc_block(charset);
  if (!b) return nullptr;
  const char *w = b + DFM_LOC_UNIT + 4 * which;
  *len = (sdint4)strnlen(w, 4);
  return *len ? w : nullptr;
}

// Reads six consecutive sdint4 values and uses the last three as hour, minute and second: 13:45:30
// gives 46800 + 2700 + 30 = 49530. No range is checked.
sdint4 kxtime_dfm_calc_sec_of_day(const void *fields) {
  sdint4 f[6];
  memcpy(f, fields, sizeof f);
  return f[3] * 3600 + f[4] * 60 + f[5];
}

void kxtime_dfm_calc_time_by_sec_of_day(sdint4 secs, sdint4 *hour, sdint4 *minute, sdint4 *second) {
  *hour = secs / 3600;
  *minute = secs % 3600 / 60;
  *second = secs % 60;
}

// Turns a 1-based day of the year into month and day. Both outputs are left untouched when ddd
// does not fit the year.
sdint4 kxtime_info_from_day_of_year(sdint4 mode, sdint4 ddd, sdint4 year, sdint4 *month,
                                    sdint4 *day) {
  // Decides whether century years need divisibility by 400. Year 1500 is a leap year under a mode
  // that is not listed here, but a common year under modes 3, 4 and 7; from 1583 on the strict
  // rule holds in every mode.
  bool strict_century = mode == 3 || mode == 4 || mode == 7 || year >= 1583;
  bool common = year == -4712 || (mode == 4 && year == 0) || year % 4 != 0 ||
                (year % 100 == 0 && year % 400 != 0 && strict_century);
  if (ddd < 1 || ddd > (common ? 365 : 366)) return EC_DT_DAY_OF_YEAR;
  // Days before month m (1-based), one more from March on in a leap year.
  auto before = [common](sdint4 m) { return global_days_befor_month[m - 1] + (!common && m >= 3); };
  // Walks back from December to the last month that starts before ddd. Day 60 in a leap year:
  // before(3) is 60, so March is passed over and before(2) = 31 gives 29 February. In a common
  // year before(3) is 59, which gives 1 March.
  sdint4 m = 12;
  while (m > 1 && ddd <= before(m)) --m;
  *month = m;
  *day = ddd - before(m);
  return 0;
}

namespace {

inline const char *word(sdint4 n) { return n >= 1 && n <= 20 ? global_year_str[n - 1] : ""; }

// 0..99 at *at.
void spell99(char **at, sdint4 n) {
  if (n <= 0 || n > 99) return;
  // Up to 20 each number has its own word; above that it is tens, then a hyphen and the unit: 42
  // gives FORTY-TWO, 30 just THIRTY. Zero writes nothing, which the callers use to leave out an
  // empty part.
  if (n <= 20) return put(at, word(n));
  put(at, global_year_ex_str[n / 10 - 1]);
  if (n % 10) {
    put(at, "-");
    put(at, word(n % 10));
  }
}

// n counts hundreds: 19 gives ONE THOUSAND NINE HUNDRED, and 20 gives TWO THOUSAND with no
// hundreds part.
void spell_century(char **at, sdint4 n) {
  if (n <= 0 || n > 99) return;
  sdint4 t = n / 10, u = n % 10;
  if (t) {
    put(at, word(t));
    put(at, " THOUSAND");
    if (u) put(at, " ");
  }
  if (u) {
    put(at, word(u));
    put(at, " HUNDRED");
  }
}

void spell999(char **at, sdint4 n) {
  if (n <= 0 || n > 999) return;
  if (n >= 100) {
    put(at, word(n / 100));
    put(at, " HUNDRED ");
  }
  spell99(at, n % 100);
}

}  // namespace

char *kxtime_year_num_to_str(sdint4 n, char *buf) {
  char *at = buf;
  *at = '\0';
  spell99(&at, n);
  return buf;
}

char *kxtime_year_num_to_str_ex(sdint4 n, char *buf) {
  char *at = buf;
  *at = '\0';
  spell_century(&at, n);
  return buf;
}

char *kxtime_year_num_to_str_hundred(sdint4 n, char *buf) {
  char *at = buf;
  *at = '\0';
  spell999(&at, n);
  return buf;
}

// Spells a year as two pairs of digits, 1984 giving NINETEEN EIGHTY-FOUR. A minus sign leads
// negative years, and sign_blank asks for a blank in that place otherwise. The length is returned
// and also added to *total, so the caller must have set *total beforehand.
sdint4 kxtime_syear_to_str(sdint4 year, char *buf, sdint4 *total, sdint4 sign_blank) {
  char *at = buf;
  *at = '\0';
  if (year < -9999 || year > 9999) return 0;  // outside the calendar: nothing to spell
  sdint4 y = year < 0 ? -year : year;
  sdint4 c = y / 100, r = y % 100;
  if (year < 0)
    put(&at, "-");
  else if (sign_blank)
    put(&at, " ");
  if (c != 0) {
    // With a last pair below 10 the pair reading would drop the zero, 1905 becoming NINETEEN FIVE,
    // so the first pair is spelled as hundreds: ONE THOUSAND NINE HUNDRED FIVE.
    if (r < 10)
      spell_century(&at, c);
    else
      spell99(&at, c);
    put(&at, " ");
  }
  spell99(&at, r);
  sdint4 len = (sdint4)(at - buf);
  if (total) *total += len;
  return len;
}

// A comparison result of 0 yields 0, which kxtime_jsp_to_str takes as no number and spells as
// empty text. Dates on the two sides of the comparison get corrections ten days apart, -9 and +1.
sdint4 kxtime_calc_JDI(sdint4 year, sdint4 month, sdint4 day) {
  sdint4 g = kxtime_cmp_with_glgl(year, month, day);
  if (g == 0) return 0;
  return kxtime_calc_n_days_from_zero(year, month, day) + n_days_of_JD + (g > 0 ? -9 : 1);
}

sdint4 kxtime_jsp_to_str(void *env, sdint4 year, sdint4 month, sdint4 day, sdint4 code, char *buf,
                         sdint4 *total) {
  char *at = buf;
  *at = '\0';
  sdint4 j = kxtime_calc_JDI(year, month, day);
  if (j > 0) {
    // Groups of three digits: 2460311 splits into 2, 460 and 311 and reads TWO MILLION FOUR
    // HUNDRED SIXTY THOUSAND THREE HUNDRED ELEVEN. A zero group is skipped together with its scale
    // word.
    sdint4 parts[3] = {j / 1000000, j / 1000 % 1000, j % 1000};
    static const char *const k_scale[3] = {" MILLION", " THOUSAND", ""};
    for (sdint4 i = 0; i < 3; ++i) {
      if (parts[i] == 0) continue;
      if (at != buf) put(&at, " ");
      spell999(&at, parts[i]);
      put(&at, k_scale[i]);
    }
  }
  sdint4 len = (sdint4)(at - buf);
  // The words are built in capitals, so only the lower-case and capitalised forms need this pass;
  // empty text skips it.
  if (len && (code == DFM_CODE_JSP_LOWER || code == DFM_CODE_JSP_CAP)) {
    udint4 lo = 0, blanks = 0;
    kx_mbslower_with_blank(env, 0, buf, (udint4)len, 0, &lo, &blanks);
    if (code == DFM_CODE_JSP_CAP) {
      bool prev = false;
      for (sdint4 i = 0; i < len; ++i) {
        // Only the first byte of each run accepted by the check is raised; prev carries the answer
        // for the byte before.
        bool acc = kx_is_mbsupper_charactor(env, buf + i, 1) != 0;
        if (acc && !prev) buf[i] = (char)up((udbyte)buf[i]);
        prev = acc;
      }
    }
  }
  if (total) *total += len;
  return 0;
}

// Writes decimal text and returns its length without the NUL. buf needs up to 12 bytes: a sign,
// ten digits and the NUL.
sdint4 kxtime_itoa(char *buf, sdint4 n) {
  char tmp[12];
  sdint4 k = 0;
  // Negating in unsigned arithmetic keeps the smallest value valid: -2147483648 becomes
  // 2147483648, which a signed negation could not hold.
  udint4 v = n < 0 ? 0u - (udint4)n : (udint4)n;
  // The body runs before the test so that 0 still yields one digit. Digits come out lowest first
  // and are reversed when copied to buf.
  do {
    tmp[k++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  sdint4 len = 0;
  if (n < 0) buf[len++] = '-';
  while (k) buf[len++] = tmp[--k];
  buf[len] = '\0';
  return len;
}
