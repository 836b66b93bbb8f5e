// The vector-scan search against the former Boyer-Moore and Shift-Or loops
// (search_old.cpp) on random texts of every database character set: matches
// at, across and inside multibyte characters, invalid bytes, characters cut
// by the end, texts long enough for the vector loop and texts that push it
// onto memmem.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mbs_support.h"
#include "pub/mbs/kx_mbstr.h"
#include "pub/mbs/kx_search.h"
#include "tests/mbs/search_old.h"

using namespace mbs_test;

namespace {

struct charset_case {
  sdint4 charset;
  std::vector<std::string> alphabet;
};

// Characters of each set, some bytes that start or continue nothing, and
// leads without their trail bytes.
const std::vector<charset_case> &charsets() {
  static const std::vector<charset_case> c = {
      {MBS_CHARSET_UTF8,
       {"a", "b", "A", " ", "\xE4\xB8\x80", "\xE4\xBA\x8C", "\xC3\xA9", "\xF0\x9F\x98\x80", "\x80",
        "\xBF", "\xE4", "\xFF", "\xE4\xB8"}},
      {MBS_CHARSET_GB18030,
       {"a", "b", "A", " ", "\xB0\xA1", "\xA1\xB0", "\x81\x30\x81\x30", "\xB0\x61", "\x80", "\xFF",
        "\x81", "\x81\x30"}},
      {MBS_CHARSET_EUCKR,
       {"a", "b", "A", " ", "\xB0\xA1", "\xA1\xB0", "\xC7\xD1", "\xB0\x61", "\x80", "\xFF"}},
  };
  return c;
}

void use(sdint4 charset, sdint4 case_sensitive) {
  kx_mb_ini ini = {0, 0, 0};
  kx_mb_set_ini(&ini);
  kx_mb_calc_var cv = {charset, case_sensitive};
  kx_init_mb_char_fun(&cv);
}

std::string random_text(std::mt19937 &rng, const std::vector<std::string> &alphabet, size_t len) {
  std::string t;
  // Few distinct characters make many candidates; many make few.
  size_t kinds = 2 + rng() % (alphabet.size() - 1);
  while (t.size() < len) t += alphabet[rng() % kinds];
  if (rng() % 3 == 0) t.resize(len);  // may cut the last character
  return t;
}

// Every search entry point, old and new, on one text and pattern.
void compare(const std::string &t, const std::string &p, sdint4 cs) {
  const char *td = t.data(), *pd = p.data();
  sdint4 n = sdint4(t.size()), m = sdint4(p.size());
  SCOPED_TRACE(hex(t) + " / " + hex(p) + " cs " + std::to_string(cs));
  for (sdint4 nth : {1, 2, 3}) {
    sdint4 a = -1, b = -1;
    ASSERT_EQ(kx_strbmncmp(nullptr, td, n, pd, m, &a, nth, cs),
              search_old::old_strbmncmp(nullptr, td, n, pd, m, &b, nth, cs));
    ASSERT_EQ(a, b) << "nth " << nth;
    a = b = -1;
    ASSERT_EQ(kx_mbshiftor_ncmp(nullptr, td, n, pd, m, &a, nth, cs),
              search_old::old_mbshiftor_ncmp(nullptr, td, n, pd, m, &b, nth, cs));
    ASSERT_EQ(a, b) << "nth " << nth;
  }
  std::vector<sdint4> a(t.size() + 2, -1), b(t.size() + 2, -1);
  for (sdint4 max : {1, 4, n + 1}) {
    ASSERT_EQ(kx_strbmncmp_arrex(nullptr, td, n, pd, m, a.data(), max, cs),
              search_old::old_strbmncmp_arrex(nullptr, td, n, pd, m, b.data(), max, cs));
    ASSERT_EQ(a, b);
  }
  if (m > 0 && m <= n) {
    std::vector<sdint4> bc(256), gs(static_cast<size_t>(m));
    preprocess_bmbc(pd, m, bc.data());
    preprocess_bmgs(pd, m, gs.data());
    sdint4 ca = -1, cb = -1;
    ASSERT_EQ(kx_strbmncmp_arrex2(td, n, pd, m, a.data(), &ca, bc.data(), gs.data()),
              search_old::old_strbmncmp_arrex2(td, n, pd, m, b.data(), &cb, bc.data(), gs.data()));
    ASSERT_EQ(ca, cb);
    ASSERT_EQ(a, b);
  }
  // Position lists: every third byte, from a shifted origin.
  std::vector<sdint4> list;
  for (sdint4 k = 1; k <= n; k += 3) list.push_back(k + 5);
  list.push_back(0);
  for (sdint4 nth : {1, 2}) {
    sdint4 x = -1, y = -1;
    ASSERT_EQ(kx_strbmncmp_arr(nullptr, td, n, pd, m, list.data(), nth, &x, 5, cs),
              search_old::old_strbmncmp_arr(nullptr, td, n, pd, m, list.data(), nth, &y, 5, cs));
    ASSERT_EQ(x, y);
    x = y = -1;
    ASSERT_EQ(
        kx_mbshiftor_ncmp_arr(nullptr, td, n, pd, m, list.data(), nth, &x, 5, cs),
        search_old::old_mbshiftor_ncmp_arr(nullptr, td, n, pd, m, list.data(), nth, &y, 5, cs));
    ASSERT_EQ(x, y);
  }
  ASSERT_EQ(kx_get_occur_num(nullptr, td, n, pd, m),
            search_old::old_get_occur_num(nullptr, td, n, pd, m));
}

TEST(SearchAgainstFormer, RandomTextsOfEveryCharacterSet) {
  std::mt19937 rng(42);
  for (const charset_case &c : charsets()) {
    for (sdint4 cs : {1, 0}) {
      use(c.charset, cs);
      for (int it = 0; it < 700; ++it) {
        // Short texts, and texts past the vector width plus the pattern.
        size_t len = it % 4 == 0 ? 1 + rng() % 16 : it % 4 == 1 ? 1 + rng() % 100 : 1 + rng() % 700;
        std::string t = random_text(rng, c.alphabet, len);
        std::string p;
        switch (rng() % 4) {
          case 0:
          case 1: {  // a piece of the text at any byte: at, across or inside characters
            size_t a = rng() % t.size();
            size_t l = 1 + rng() % std::min<size_t>(t.size() - a, rng() % 3 ? 40 : 300);
            p = t.substr(a, l);
            break;
          }
          case 2:  // characters that may or may not occur
            p = random_text(rng, c.alphabet, 1 + rng() % 12);
            break;
          default:  // a piece that the text holds only near its end
            p = t.substr(t.size() - std::min<size_t>(t.size(), 1 + rng() % 8));
            break;
        }
        compare(t, p, cs);
        if (HasFatalFailure()) return;
      }
    }
  }
  use(MBS_CHARSET_GB18030, 1);
}

// Texts where almost every position is a candidate of the first and last
// bytes: the scan gives up on them and goes on with memmem.
TEST(SearchAgainstFormer, CandidateFloods) {
  for (const charset_case &c : charsets()) {
    use(c.charset, 1);
    for (const char *unit : {"a", "ab", "\xB0\xA1", "\xE4\xB8\x80"}) {
      std::string t;
      while (t.size() < 3000) t += unit;
      for (std::string p : {std::string(unit) + "x" + unit, t.substr(1, 9) + "z" + unit,
                            t.substr(0, 33), t.substr(1, 40), t.substr(0, 300)}) {
        compare(t, p, 1);
        compare(t + p, p, 1);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  use(MBS_CHARSET_GB18030, 1);
}

}  // namespace
