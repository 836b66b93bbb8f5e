// The converters' block paths (ASCII blocks, characters without branches on
// their kind) against their per-character loops: ASCII runs of every length
// from 0 to 100 around multibyte characters, invalid bytes and sequences cut
// by the end, into destinations that fit and that fill up; the block loops
// as built for the baseline processor and, where this one has them, for AVX2
// and the bit-manipulation instructions.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mbs_support.h"
#include "pub/mbs/kx_cp_tables.h"
#include "pub/mbs/kx_cvt.h"

using namespace mbs_test;

namespace {

struct page_case {
  sdint4 id;
  std::vector<std::string> chars;  // whole characters, some unmapped
  std::vector<std::string> bad;    // invalid bytes
  std::vector<std::string> cut;    // characters cut by the end
};

const std::vector<page_case> &local_pages() {
  static const std::vector<page_case> p = {
      {PG_GBK,
       {"\xB0\xA1", "\xA1\xA1", "\x81\x40", "\xA6\xC1", "\xA8\xA4", "\xFE\x50", "\xFE\xFE",
        "\xA1\x30"},
       {"\x80", "\xFF"},
       {"\xB0"}},
      {PG_GB18030,
       {"\xB0\xA1", "\xA1\xA1", "\x81\x40", "\xA6\xC1", "\x81\x30\x81\x30", "\x95\x32\x82\x36",
        "\x84\x31\xA4\x39", "\xFE\x39\xFE\x39"},
       {"\x80", "\xFF"},
       {"\x81", "\x81\x30", "\x81\x30\x81"}},
      {PG_BIG5, {"\xA4\x40", "\xA1\x40", "\xF9\xD5", "\x80\x40", "\xFF\xFF"}, {}, {"\xA4"}},
      {PG_EUC_KR, {"\xB0\xA1", "\xA1\xA1", "\xC8\xFE", "\x81\x41", "\xFF\xA1"}, {"\x80"}, {"\xB0"}},
      {PG_EUC_JP, {"\xA4\xA2", "\x8E\xB1", "\x8F\xB0\xA1"}, {"\x80"}, {"\xA4", "\x8F\xB0"}},
  };
  return p;
}

// UTF-8 text for the other direction: one- to four-byte characters, some
// without a local form, malformed and over-long forms, surrogates.
const page_case &utf8_page() {
  static const page_case p = {
      PG_UTF8,
      {"\xC3\xA9", "\xD0\x96", "\xE4\xB8\x80", "\xE6\x95\xB0", "\xEF\xBC\x9F", "\xE2\x82\xAC",
       "\xF0\x9F\x98\x80", "\xF0\xA0\x80\x80", "\xEE\x80\x80", "\xC2\x80"},
      {"\x80", "\xBF", "\xC0\xAF", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF8\x88\x80\x80",
       "\xFF", "\xE4\x41\x42", "\xC3\x41"},
      {"\xC3", "\xE4", "\xE4\xB8", "\xF0\x9F\x98"},
  };
  return p;
}

// Texts of ASCII runs of the given length between the characters of a
// page, then each invalid byte and each cut tail.
std::vector<std::string> texts(const page_case &p, size_t run, std::mt19937 &rng) {
  std::string a;
  for (size_t k = 0; k < run; ++k) a.push_back(char('a' + k % 26));
  std::vector<std::string> out;
  std::string base;
  for (const std::string &c : p.chars) base += a + c;
  base += a;
  out.push_back(base);
  for (const std::string &b : p.bad) out.push_back(a + b + base + b + a);
  for (const std::string &c : p.cut) {
    out.push_back(base + c);
    out.push_back(a + c);
  }
  // A random mixture with runs up to this length.
  std::string mix;
  std::vector<const std::string *> all;
  for (auto *v : {&p.chars, &p.bad})
    for (const std::string &s : *v) all.push_back(&s);
  for (int k = 0; k < 24; ++k) {
    mix += a.substr(0, run ? rng() % (run + 1) : 0);
    mix += *all[rng() % all.size()];
  }
  out.push_back(mix);
  if (!p.cut.empty()) out.push_back(mix + p.cut[rng() % p.cut.size()]);
  return out;
}

void expect_same(const cvt_result &fast, const cvt_result &slow, const std::string &what) {
  EXPECT_EQ(fast.rc, slow.rc) << what;
  EXPECT_EQ(fast.chars, slow.chars) << what;
  EXPECT_EQ(fast.used, slow.used) << what;
  EXPECT_EQ(fast.written, slow.written) << what;
  EXPECT_EQ(hex(fast.out), hex(slow.out)) << what;
}

// The builds of the block loops this processor runs, each set for a scope.
std::vector<bool> builds() {
  static const bool v3 = mbs::g_cvt_x86_v3;
  return v3 ? std::vector<bool>{true, false} : std::vector<bool>{false};
}
struct build_set {
  bool was = mbs::g_cvt_x86_v3;
  explicit build_set(bool v3) { mbs::g_cvt_x86_v3 = v3; }
  ~build_set() { mbs::g_cvt_x86_v3 = was; }
};

struct blocks_off {
  blocks_off() { mbs::g_cvt_blocks = false; }
  ~blocks_off() { mbs::g_cvt_blocks = true; }
};

// Every conversion and byte count of the text, with and without the block
// paths, into a destination of every size up to what the text needs.
void compare(cvt_fn f, sdint4 id, const std::string &src, const char *name) {
  std::string what = std::string(name) + " " + std::to_string(id) + " " + hex(src);
  cvt_result full = run(f, id, src, slength(src.size() * 4 + 8));
  {
    blocks_off off;
    expect_same(full, run(f, id, src, slength(src.size() * 4 + 8)), what);
  }
  // Destinations that fill up: every size near the end, a few before.
  std::vector<slength> caps;
  for (slength c = std::max<slength>(0, full.written - 6); c <= full.written; ++c)
    caps.push_back(c);
  for (slength c = 1; c < full.written - 6; c += 1 + c) caps.push_back(c);
  for (slength cap : caps) {
    cvt_result fast = run(f, id, src, cap);
    blocks_off off;
    expect_same(fast, run(f, id, src, cap), what + " cap " + std::to_string(cap));
  }
}

using count_fn = sdint4 (*)(const char *, slength, sdint4, slength *, slength *);

void compare_count(count_fn f, sdint4 id, const std::string &src, const char *name) {
  slength b1 = -7, u1 = -7, b2 = -7, u2 = -7;
  sdint4 r1 = f(src.data(), slength(src.size()), id, &b1, &u1);
  blocks_off off;
  sdint4 r2 = f(src.data(), slength(src.size()), id, &b2, &u2);
  std::string what = std::string(name) + " " + std::to_string(id) + " " + hex(src);
  EXPECT_EQ(r1, r2) << what;
  EXPECT_EQ(b1, b2) << what;
  EXPECT_EQ(u1, u2) << what;
}

TEST(CvtBlocks, LocalToUtf8AgreesWithPerCharacterLoop) {
  for (bool v3 : builds()) {
    build_set b(v3);
    std::mt19937 rng(5);
    for (const page_case &p : local_pages())
      for (size_t run = 0; run <= 100; ++run)
        for (const std::string &t : texts(p, run, rng)) {
          compare(kx_LocalToUtf, p.id, t, "kx_LocalToUtf");
          compare(kx_LocalToUtf_ex, p.id, t, "kx_LocalToUtf_ex");
          compare_count(kx_get_local_to_utf8_byte_num_ex, p.id, t, "local_to_utf8_byte_num");
          if (::testing::Test::HasFailure()) return;
        }
  }
}

// One test a target page: the six together took minutes under the
// sanitizers.
class Utf8ToLocal : public ::testing::TestWithParam<sdint4> {};

TEST_P(Utf8ToLocal, AgreesWithPerCharacterLoop) {
  const sdint4 id = GetParam();
  for (bool v3 : builds()) {
    build_set b(v3);
    std::mt19937 rng(6 + unsigned(id));
    for (size_t run = 0; run <= 100; ++run)
      for (const std::string &t : texts(utf8_page(), run, rng)) {
        compare(kx_UtfToLocal, id, t, "kx_UtfToLocal");
        compare(kx_UtfToLocal_ex, id, t, "kx_UtfToLocal_ex");
        compare_count(kx_get_utf8_to_local_byte_num_ex, id, t, "utf8_to_local_byte_num");
        if (::testing::Test::HasFailure()) return;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(CvtBlocks, Utf8ToLocal,
                         ::testing::Values(PG_GB18030, PG_GBK, PG_BIG5, PG_EUC_KR, PG_EUC_JP,
                                           PG_UTF8));

// Random bytes, mostly high ones, so that the blocks meet every kind of
// lead, trail and continuation byte at every position of the block.
TEST(CvtBlocks, RandomBytesAgreeWithPerCharacterLoop) {
  for (bool v3 : builds()) {
    build_set b(v3);
    std::mt19937 rng(7);
    const udbyte picks[] = {'a',  0x30, 0x40, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0,
                            0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xFE, 0xFF};
    for (int k = 0; k < 400; ++k) {
      std::string t;
      size_t len = 32 + rng() % 120;
      while (t.size() < len) {
        switch (rng() % 4) {
          case 0:  // a byte near a class edge
            t.push_back(char(picks[rng() % sizeof picks]));
            break;
          case 1:  // any high byte
            t.push_back(char(0x80 + rng() % 0x80));
            break;
          case 2: {  // a whole character of a page
            const page_case &p = local_pages()[rng() % 2];
            t += p.chars[rng() % p.chars.size()];
            break;
          }
          default:
            t += utf8_page().chars[rng() % utf8_page().chars.size()];
        }
      }
      for (sdint4 id : {PG_GBK, PG_GB18030}) {
        compare(kx_LocalToUtf, id, t, "kx_LocalToUtf");
        compare_count(kx_get_local_to_utf8_byte_num_ex, id, t, "local_to_utf8_byte_num");
      }
      for (sdint4 id : {PG_GB18030, PG_GBK, PG_BIG5, PG_EUC_KR}) {
        compare(kx_UtfToLocal, id, t, "kx_UtfToLocal");
        compare_count(kx_get_utf8_to_local_byte_num_ex, id, t, "utf8_to_local_byte_num");
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Every character through the block paths: every BMP code point as UTF-8
// and every two-byte code of a page, one after the other in one text with
// 0-2 ASCII bytes between them, against the per-character loop (which the
// iconv comparison checks one character at a time). The blocks read their
// two-byte forms from their own index shapes, so each entry is read here.
TEST(CvtBlocks, EveryCharacterAgreesWithPerCharacterLoop) {
  std::mt19937 rng(8);
  auto gap = [&](std::string &t) {
    for (unsigned k = rng() % 3; k; --k) t.push_back(char('a' + rng() % 26));
  };
  std::string u8;
  for (udint4 cp = 1; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    udint4 v = mbs::utf8_pack(cp);
    for (int k = 3; k >= 0; --k)
      if ((v >> (8 * k)) || k == 0) u8.push_back(char(v >> (8 * k)));
    gap(u8);
  }
  for (bool v3 : builds()) {
    build_set b(v3);
    for (sdint4 id : {PG_GB18030, PG_GBK, PG_BIG5, PG_EUC_KR, PG_EUC_JP}) {
      slength cap = slength(u8.size() * 2 + 16);
      cvt_result fast = run(kx_UtfToLocal, id, u8, cap);
      blocks_off off;
      expect_same(fast, run(kx_UtfToLocal, id, u8, cap), "UTF-8 to " + std::to_string(id));
    }
    for (sdint4 id : {PG_GB18030, PG_GBK, PG_BIG5, PG_EUC_KR}) {
      std::string t;
      for (udint4 lead = 0x81; lead <= 0xFE; ++lead)
        for (udint4 trail = 0x40; trail <= 0xFE; ++trail) {
          if (trail == 0x7F) continue;
          t.push_back(char(lead));
          t.push_back(char(trail));
          gap(t);
        }
      slength cap = slength(t.size() * 2 + 16);
      cvt_result fast = run(kx_LocalToUtf, id, t, cap);
      blocks_off off;
      expect_same(fast, run(kx_LocalToUtf, id, t, cap), std::to_string(id) + " to UTF-8");
    }
  }
}

}  // namespace
