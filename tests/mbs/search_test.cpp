// Substring search: boundary rules, occurrence counting, position lists, and
// agreement with memmem filtered to character starts on random text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mbs_support.h"
#include "pub/mbs/kx_mbstr.h"
#include "pub/mbs/kx_search.h"

using namespace mbs_test;

namespace {

// The searches take no character set as an argument; it is shared state that use() installs. A
// test therefore calls use() before it searches, and calls it again to change a setting halfway.
class Search : public ::testing::Test {
 protected:
  void use(sdint4 charset, sdint4 case_sensitive = 1, sdint4 enhanced = 0) {
    kx_mb_ini ini = {enhanced, 0, 0};
    kx_mb_set_ini(&ini);
    kx_mb_calc_var cv = {charset, case_sensitive};
    kx_init_mb_char_fun(&cv);
  }
  // Through the defaults this also turns case sensitivity back on and the enhanced folding off, so
  // the next test does not inherit them.
  void TearDown() override { use(MBS_CHARSET_GB18030); }
};

// Gives the position of the nth match counted from 1, which leaves 0 free to mean "no match". pos
// is used only when the search reports success.
sdint4 bm(const std::string &t, const std::string &p, sdint4 nth = 1, sdint4 cs = 1) {
  sdint4 pos = 0;
  return kx_strbmncmp(nullptr, t.data(), sdint4(t.size()), p.data(), sdint4(p.size()), &pos, nth,
                      cs)
             ? pos
             : 0;
}
// Same contract as bm(), so the two algorithms can be compared on the same arguments.
sdint4 so(const std::string &t, const std::string &p, sdint4 nth = 1, sdint4 cs = 1) {
  sdint4 pos = 0;
  return kx_mbshiftor_ncmp(nullptr, t.data(), sdint4(t.size()), p.data(), sdint4(p.size()), &pos,
                           nth, cs)
             ? pos
             : 0;
}

TEST_F(Search, BoundariesAndCase) {
  use(MBS_CHARSET_UTF8);
  // U+4E00 U+4E8C is E4 B8 80 E4 BA 8C: the pattern 80 E4 BA 8C occurs first
  // across the two characters, then after "x", where the stray 80 is a
  // character of its own.
  std::string t = unhex("E4B880E4BA8C") + "x" + unhex("80E4BA8C");
  std::string p = unhex("80E4BA8C");
  EXPECT_EQ(so(t, p), 3);  // the first byte-level occurrence
  EXPECT_EQ(bm(t, p), 8);  // the one that starts a character
  // One expected position serves both algorithms because the text is ASCII: every byte starts a
  // character, so byte matches and character matches coincide. Asking for match 3 where only 2
  // exist gives 0, as do an empty text and an empty pattern.
  struct {
    std::string text, pattern;
    sdint4 nth, cs, pos_bm;
  } cases[] = {
      {"xxabcxxabc", "abc", 1, 1, 3},
      {"xxabcxxabc", "abc", 2, 1, 8},
      {"xxabcxxabc", "abc", 3, 1, 0},
      {"xxABCxx", "abc", 1, 1, 0},
      {"xxABCxx", "abc", 1, 0, 3},
      {"abc", "abcd", 1, 1, 0},
      {"", "a", 1, 1, 0},
      {"aaa", "", 1, 1, 0},
  };
  for (auto &c : cases) {
    EXPECT_EQ(bm(c.text, c.pattern, c.nth, c.cs), c.pos_bm) << c.text << "/" << c.pattern;
    EXPECT_EQ(so(c.text, c.pattern, c.nth, c.cs), c.pos_bm) << c.text << "/" << c.pattern;
  }
}

TEST_F(Search, FullWidthFoldsWithEnhancedCase) {
  use(MBS_CHARSET_UTF8, 0, 1);
  std::string t = "a" + unhex("EFBCB8");  // a, full-width X
  // The match is at 2 because "a" fills byte 1. The case argument is 0 in both searches, so the
  // enhanced flag alone decides whether full-width letters fold.
  EXPECT_EQ(bm(t, unhex("EFBD98"), 1, 0), 2);
  use(MBS_CHARSET_UTF8, 0, 0);
  EXPECT_EQ(bm(t, unhex("EFBD98"), 1, 0), 0);
}

TEST_F(Search, OccurrencesOverlap) {
  use(MBS_CHARSET_UTF8);
  // The search moves on by one byte after a match, not by the pattern length: "aa" starts at 1, 2
  // and 3 in "aaaa".
  EXPECT_EQ(kx_get_occur_num(nullptr, "aaaa", 4, "aa", 2), 3);
  EXPECT_EQ(kx_get_occur_num(nullptr, "abab", 4, "ab", 2), 2);
  EXPECT_EQ(kx_get_occur_num(nullptr, "ab", 2, "abc", 3), 0);
  EXPECT_EQ(kx_get_occur_num(nullptr, nullptr, 2, "a", 1), 0);
  EXPECT_EQ(kx_get_occur_num(nullptr, "ab", 2, "", 0), 0);
  std::string a40(40, 'a'), p32(32, 'a');
  // A 32-byte pattern is too long for Shift-Or, and the count has to hold there too: 40 - 32 + 1 =
  // 9 starts.
  EXPECT_EQ(kx_get_occur_num(nullptr, a40.data(), 40, p32.data(), 32), 9);
}

// The switch between the algorithms sits at 32 bytes: Shift-Or serves 1 to 31.
TEST_F(Search, ThresholdBetweenAlgorithms) {
  use(MBS_CHARSET_UTF8);
  std::string text = std::string(10, 'z') + std::string(40, 'q');
  std::string p31(31, 'q'), p32(32, 'q');
  EXPECT_EQ(so(text, p31), 11);
  // The pattern does occur, at 11, so at this length a 0 from Shift-Or does not mean that the text
  // lacks it. Callers must pick the algorithm by length.
  EXPECT_EQ(so(text, p32), 0);  // beyond the state word
  EXPECT_EQ(bm(text, p32), 11);
  // The constant is the first length refused, not the last one served.
  EXPECT_EQ(KX_SHIFTOR_MAX, 32);
}

TEST_F(Search, AllMatchesAndPositionLists) {
  use(MBS_CHARSET_UTF8);
  // Matches start at 1, 4 and 7; the calls below all work on these three.
  std::string t = "abxabxab";
  sdint4 pos[4] = {7, 7, 7, 7};
  EXPECT_EQ(kx_strbmncmp_arrex(nullptr, t.data(), 8, "ab", 2, pos, 2, 1), 2);
  EXPECT_EQ(pos[0], 1);
  EXPECT_EQ(pos[1], 4);
  EXPECT_EQ(pos[2], 7);  // max reached: no terminator
  // Prefilled with 7 so that the 0 in one[1] must come from the call: with fewer matches than max,
  // a 0 ends the list.
  sdint4 one[3] = {7, 7, 7};
  EXPECT_EQ(kx_strbmncmp_arrex(nullptr, "xxab", 4, "ab", 2, one, 2, 1), 1);
  EXPECT_EQ(one[0], 3);
  EXPECT_EQ(one[1], 0);

  // bmBc needs an entry for each byte value, bmGs one for each pattern byte. This variant gets no
  // max, so the array has to hold all matches.
  sdint4 bmBc[256], bmGs[2], all[8], count = 0;
  preprocess_bmbc("ab", 2, bmBc);
  preprocess_bmgs("ab", 2, bmGs);
  kx_strbmncmp_arrex2(t.data(), 8, "ab", 2, all, &count, bmBc, bmGs);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(all[2], 7);

  // A 0 ends the list of allowed positions. nth counts only matches on the list: the match at 1 is
  // not on it, so the first is 4 and the second 7.
  const sdint4 list[] = {4, 7, 0};
  sdint4 p = 0;
  EXPECT_EQ(kx_strbmncmp_arr(nullptr, t.data(), 8, "ab", 2, list, 1, &p, 0, 1), 1);
  EXPECT_EQ(p, 4);
  EXPECT_EQ(kx_mbshiftor_ncmp_arr(nullptr, t.data(), 8, "ab", 2, list, 2, &p, 0, 1), 1);
  EXPECT_EQ(p, 7);
  // The list may be based elsewhere: with offset 10 the entry 14 stands for position 4 in this
  // text, and the result is the local 4, not 14.
  const sdint4 shifted[] = {14, 0};
  EXPECT_EQ(kx_mbshiftor_ncmp_arr(nullptr, t.data(), 8, "ab", 2, shifted, 1, &p, 10, 1), 1);
  EXPECT_EQ(p, 4);

  EXPECT_EQ(kx_findnumber(4, list), 1);
  EXPECT_EQ(kx_findnumber(5, list), 0);
  EXPECT_EQ(kx_findnumber(3, list), 0);  // first element above the value
  // The terminator is not an element, so looking for 0 in an empty list finds nothing.
  const sdint4 empty[] = {0};
  EXPECT_EQ(kx_findnumber(0, empty), 0);
}

TEST_F(Search, CharacterSearchesAndBoundaries) {
  use(MBS_CHARSET_UTF8, 1);
  const char *t = "abab";
  EXPECT_EQ(kx_mbsrstr_low(t, 4, "ab", 2), t + 2);
  EXPECT_EQ(kx_mbsrstr_low(t, 4, "abc", 3), nullptr);
  // An empty pattern yields the last byte here, but the start of the text in kx_mbsstr below.
  EXPECT_EQ(kx_mbsrstr_low(t, 4, "", 0), t + 3);
  // Characters start at offsets 0, 1, 4 and 5 of these 8 bytes. The boundary calls below count
  // from 0, unlike the search positions.
  const char *u = "x\xE4\xB8\x80y\xE4\xB8\x80";
  EXPECT_EQ(kx_mbsstr(nullptr, u, "\xE4\xB8\x80y"), u + 1);
  EXPECT_EQ(kx_mbsstr(nullptr, u, "zz"), nullptr);
  EXPECT_EQ(kx_mbsstr(nullptr, u, ""), u);
  use(MBS_CHARSET_UTF8, 0);
  const char *mixed = "xAbC";
  EXPECT_EQ(kx_mbsstr(nullptr, mixed, "abc"), mixed + 1);

  sdint4 base = 0;
  EXPECT_EQ(kx_char_start(u, 8, 1, &base), 1);
  // Offset 2 lies inside the character at 1 to 3, so base becomes 4, the next start.
  EXPECT_EQ(kx_char_start(u, 8, 2, &base), 0);
  EXPECT_EQ(base, 4);
  sdint4 next = 0;
  EXPECT_EQ(kx_next_char_start_ex(u, 8, 3, &next), 0);
  EXPECT_EQ(next, 4);
  EXPECT_EQ(kx_next_char_start_ex(u, 8, 4, &next), 1);
  EXPECT_EQ(next, 4);
  EXPECT_EQ(kx_memrcmp("hello", "llo", 3, 5), 0);
  // Compares the last 3 of the 5 bytes, "llo", with "lla". The result is negative although 'o' is
  // above 'a': the sign is that of the second argument against the first.
  EXPECT_LT(kx_memrcmp("hello", "lla", 3, 5), 0);
  EXPECT_EQ(nlike_get_movelen("\xE4\xB8\x80"), 3);
}

TEST(SearchTables, ClassicPreprocessing) {
  // "GCAGAGAG": the textbook tables.
  sdint4 bmBc[256], bmGs[8], suff[8];
  preprocess_bmbc("GCAGAGAG", 8, bmBc);
  // Each entry is the distance from the byte's last occurrence to the pattern's end, leaving out
  // the final byte itself. 'G' at index 5 gives 7 - 5 = 2, and the absent 'T' gives the full
  // length 8.
  EXPECT_EQ(bmBc[(udbyte)'A'], 1);
  EXPECT_EQ(bmBc[(udbyte)'C'], 6);
  EXPECT_EQ(bmBc[(udbyte)'G'], 2);
  EXPECT_EQ(bmBc[(udbyte)'T'], 8);
  preprocess_bm_suffix("GCAGAGAG", 8, suff);
  // Entry i is the length of the longest run ending at i that is also a suffix of the pattern:
  // "AGAG" ends at 5, hence 4.
  const sdint4 want_suff[] = {1, 0, 0, 2, 0, 4, 0, 8};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(suff[i], want_suff[i]) << i;
  preprocess_bmgs("GCAGAGAG", 8, bmGs);
  const sdint4 want_gs[] = {7, 7, 7, 2, 7, 4, 7, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bmGs[i], want_gs[i]) << i;
  udint4 S[256];
  // A clear bit marks a pattern position: 'a' clears bit 0, 'b' bit 1. A state below the limit ~1u
  // has bit 1 clear, so both bytes matched.
  EXPECT_EQ(preshiftorprocess("ab", 2, S), ~1u);
  EXPECT_EQ(S[(udbyte)'a'], ~1u);
  EXPECT_EQ(S[(udbyte)'b'], ~2u);
  EXPECT_EQ(preshiftorprocess("", 0, S), ~0u);
}

// Random text against memmem: Shift-Or gives the first byte occurrence, and
// Boyer-Moore the first occurrence that starts a character.
TEST_F(Search, AgreesWithMemmemOnRandomText) {
  std::mt19937 rng(17);
  for (sdint4 cs : {MBS_CHARSET_UTF8, MBS_CHARSET_GB18030, MBS_CHARSET_EUCKR}) {
    use(cs);
    // The pieces are not all valid in every character set, so each set also meets stray and cut
    // characters.
    const char *alphabet[] = {"a",        "b",        "\xE4\xB8\x80",    "\xE4\xBA\x8C",
                              "\xB0\xA1", "\xA1\xB0", "\x81\x30\x81\x30"};
    for (int it = 0; it < 400; ++it) {
      std::string t;
      int n = 1 + int(rng() % 60);
      for (int k = 0; k < n; ++k) t += alphabet[rng() % 7];
      // The pattern is cut from the text, so it always occurs, but it may begin inside a
      // character. Lengths run up to 40 to reach past the 32-byte switch.
      size_t a = rng() % t.size(), len = 1 + rng() % std::min<size_t>(t.size() - a, 40);
      std::string p = t.substr(a, len);
      // Reference: byte positions, then the character starts.
      std::vector<udbyte> starts(t.size());
      kx_mbstrlen_cflag_arr(t.data(), udint4(t.size()), starts.data());
      sdint4 first_byte = 0, first_char = 0;
      for (size_t k = 0; k + p.size() <= t.size(); ++k) {
        if (memcmp(t.data() + k, p.data(), p.size()) != 0) continue;
        if (!first_byte) first_byte = sdint4(k + 1);
        // Stays 0 when the pattern occurs only inside characters, which is then what bm() must
        // return.
        if (!first_char && starts[k]) first_char = sdint4(k + 1);
      }
      const void *mm = memmem(t.data(), t.size(), p.data(), p.size());
      ASSERT_EQ(first_byte, sdint4(static_cast<const char *>(mm) - t.data() + 1));
      auto it2 = std::search(t.begin(), t.end(), std::boyer_moore_searcher(p.begin(), p.end()));
      ASSERT_EQ(first_byte, sdint4(it2 - t.begin() + 1));
      ASSERT_EQ(bm(t, p), first_char) << hex(t) << " / " << hex(p);
      if (p.size() < 32) {
        ASSERT_EQ(so(t, p), first_byte) << hex(t) << " / " << hex(p);
      }
    }
  }
}

}  // namespace
