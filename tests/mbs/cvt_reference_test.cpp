// Every mapped code of every table, both ways, against glibc iconv; UTF-16
// and the GB18030 arithmetic against ICU's uconv. The places where this
// system departs from iconv are listed here, one by one.
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "mbs_support.h"

using namespace mbs_test;

namespace {

// Converts the whole text or gives nothing: an unknown charset, a refused character or input left
// over yields nullopt, which the table comparisons treat as a difference.
std::optional<std::string> iconv_conv(const char *to, const char *from, const std::string &in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return std::nullopt;
  std::string out(in.size() * 4 + 16, '\0');
  char *ip = const_cast<char *>(in.data());
  size_t il = in.size();
  char *op = out.data();
  size_t ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  // A call with null input makes iconv write out whatever it still holds back, such as a character
  // that could have combined with the next one; without it the tail could be missing.
  if (r != size_t(-1)) r = iconv(cd, nullptr, nullptr, &op, &ol);
  iconv_close(cd);
  if (r == size_t(-1) || il) return std::nullopt;
  out.resize(out.size() - ol);
  return out;
}

// Rebuilds a table key's bytes, first byte highest, without leading zeros: 0x82359037 gives 82 35
// 90 37, 0x41 gives 41, and 0 gives a single zero byte.
std::string key_bytes(udint4 k) {
  std::string s;
  for (int b = 3; b >= 0; --b)
    if ((k >> (8 * b)) || b == 0) s.push_back(char(k >> (8 * b)));
  return s;
}

// One row of the iconv comparison. The tests require the observed differences to equal these sets,
// so an entry on which iconv starts to agree fails as much as a new difference.
struct page {
  sdint4 id;
  const char *charset;
  std::set<udint4> local_exceptions;    // local codes where iconv differs
  std::set<udint4> unicode_exceptions;  // code points where iconv differs
};

// Both ends are included. For 0xFE50 to 0xFEA0 without 0xFE7F this gives 81 - 1 = 80 codes, as
// many as the code points 0xE815 to 0xE864 listed for the same page.
std::set<udint4> range_without(udint4 lo, udint4 hi, udint4 skip) {
  std::set<udint4> s;
  for (udint4 c = lo; c <= hi; ++c)
    if (c != skip) s.insert(c);
  return s;
}

// GB18030 codes that moved in the 2022 edition and that iconv refuses, and
// two-byte codes that iconv maps above U+FFFF where the code set keeps the
// private-use code point.
const std::set<udint4> kGbMoved = {0x82359037, 0x82359038, 0x82359039, 0x82359130, 0x82359131,
                                   0x82359132, 0x82359133, 0x82359134, 0x84318236, 0x84318237,
                                   0x84318238, 0x84318239, 0x84318330, 0x84318331, 0x84318332,
                                   0x84318333, 0x84318334, 0x84318335};
const std::set<udint4> kGbPuaKept = {0xFE51, 0xFE52, 0xFE53, 0xFE6C, 0xFE76, 0xFE91};

std::vector<page> pages() {
  std::set<udint4> gb_local = kGbMoved;
  gb_local.insert(kGbPuaKept.begin(), kGbPuaKept.end());
  std::set<udint4> gb_uni = {
      0xE816, 0xE817, 0xE818, 0xE831, 0xE83B, 0xE855, 0xE81E, 0xE826, 0xE82B, 0xE82C, 0xE832,
      0xE843, 0xE854, 0xE864, 0xE78D, 0xE78E, 0xE78F, 0xE790, 0xE791, 0xE792, 0xE793, 0xE794,
      0xE795, 0xE796,
      // iconv writes these as FE51... (above); here they keep four-byte codes.
      0x20087, 0x20089, 0x200CC, 0x215D7, 0x2298F, 0x241FE};
  std::set<udint4> gbk_uni;
  for (udint4 c = 0xE815; c <= 0xE864; ++c) gbk_uni.insert(c);
  return {
      {PG_GBK, "CP936", range_without(0xFE50, 0xFEA0, 0xFE7F), gbk_uni},
      {PG_BIG5, "BIG5-HKSCS", {}, {}},
      {PG_ISO_8859_9, "ISO-8859-9", {}, {}},
      {PG_EUC_JP, "EUC-JP-MS", {}, {}},
      {PG_EUC_KR, "CP949", {}, {}},
      {PG_KOI8R, "KOI8-U", {}, {}},
      {PG_GB18030, "GB18030", gb_local, gb_uni},
      {PG_ISO_8859_11, "CP874", {}, {}},
  };
}

// GoogleTest finds this by argument lookup and shows the charset name for a failing parameter
// instead of a dump of the struct.
void PrintTo(const page &p, std::ostream *os) { *os << p.charset; }

class AgainstIconv : public ::testing::TestWithParam<page> {};

TEST_P(AgainstIconv, LocalToUnicode) {
  const page &p = GetParam();
  sdint4 n = 0;
  const kx_map_pair *t = choose_map(p.id, PG_UTF8, &n);
  ASSERT_NE(t, nullptr);
  std::set<udint4> differ;
  // Where a page has no UTF-16 table, only the UTF-8 result is compared.
  bool u16 = choose_map2(p.id, PG_UTF16, nullptr) != nullptr;
  for (int k = 0; k < n; ++k) {
    std::string src = key_bytes(t[k].key);
    cvt_result ours = run(kx_LocalToUtf, p.id, src, 16);
    ASSERT_EQ(ours.rc, 0);
    ASSERT_EQ(ours.used, slength(src.size()));
    auto ref = iconv_conv("UTF-8", p.charset, src);
    bool same = ref && *ref == ours.out;
    if (u16 && same) {
      cvt_result o16 = run(kx_LocalToUtf16, p.id, src, 16);
      auto r16 = iconv_conv("UTF-16LE", p.charset, src);
      same = r16 && *r16 == o16.out;
    }
    if (!same) differ.insert(t[k].key);
  }
  EXPECT_EQ(differ, p.local_exceptions);
}

TEST_P(AgainstIconv, UnicodeToLocal) {
  const page &p = GetParam();
  sdint4 n = 0;
  const kx_map_pair *t = choose_map(PG_UTF8, p.id, &n);
  ASSERT_NE(t, nullptr);
  std::set<udint4> differ;
  int duplicates = 0;
  for (int k = 0; k < n; ++k) {
    std::string src = key_bytes(t[k].key);
    cvt_result ours = run(kx_UtfToLocal, p.id, src, 16);
    ASSERT_EQ(ours.rc, 0);
    // The table is keyed by packed UTF-8 but the exceptions are code points: key 0xEEA096 becomes
    // U+E816.
    udint4 cp = utf8_to_unicode_value(t[k].key);
    auto ref = iconv_conv(p.charset, "UTF-8", src);
    // Relies on equal keys standing next to each other. Our lookup and iconv may pick different
    // codes of the two, so each is only required to give one of them, and ++k steps over the
    // second entry.
    if (k + 1 < n && t[k + 1].key == t[k].key) {
      // A character coded twice: the lookup takes one of the two codes.
      ++duplicates;
      std::string a = key_bytes(t[k].val), b = key_bytes(t[k + 1].val);
      EXPECT_TRUE(ours.out == a || ours.out == b);
      EXPECT_TRUE(ref && (*ref == a || *ref == b));
      ++k;
      continue;
    }
    if (!ref || *ref != ours.out) differ.insert(cp);
    // The UTF-16 conversion is held against our own UTF-8 result; iconv only supplies its input.
    if (choose_map2(PG_UTF16, p.id, nullptr)) {
      std::string u = iconv_conv("UTF-16LE", "UTF-8", src).value_or("");
      cvt_result o16 = run(kx_Utf16ToLocal, p.id, u, 16);
      if (o16.out != ours.out) differ.insert(cp);
    }
  }
  EXPECT_EQ(differ, p.unicode_exceptions);
  EXPECT_EQ(duplicates, p.id == PG_BIG5 ? 8 : 0);
}

// The code's name becomes the test name suffix, which GoogleTest requires to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pages, AgainstIconv, ::testing::ValuesIn(pages()), [](const auto &i) {
  return std::string(kx_get_code_str_by_id(i.param.id));
});

// ---------------------------------------------------------------- ICU

std::optional<std::string> uconv(const char *from, const char *to, const std::string &in) {
  testsupport::TempFile in_file("mbs_uconv_in");
  if (!in_file.ok() || !testsupport::write_file(in_file.path, in)) return std::nullopt;
  // With --callback stop uconv fails on a character it can't convert, where a substitute would
  // otherwise slip into the reference.
  std::string cmd = std::string("uconv -f ") + from + " -t " + to + " --callback stop " +
                    in_file.path + " 2>/dev/null";
  FILE *pipe = popen(cmd.c_str(), "r");
  std::string out;
  if (pipe) {
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, got);
    int st = pclose(pipe);
    // A non-zero exit means the output may be only a part, so it is thrown away.
    if (st != 0) out = "<failed>";
  }
  if (!pipe || out == "<failed>") return std::nullopt;
  return out;
}

TEST(AgainstIcu, Utf8ToUtf16WithPairs) {
  if (system("command -v uconv >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "uconv (icu-devtools) not installed";
  std::mt19937 rng(3);
  std::string text;
  for (int k = 0; k < 20000; ++k) {
    // Two draws in three give 0x20 to 0xD01F, below the surrogates at 0xD800; the third gives
    // 0x10000 to 0x10FFFF, which need surrogate pairs in UTF-16.
    udint4 cp = rng() % 3 ? 0x20 + rng() % 0xD000 : 0x10000 + rng() % 0x100000;
    char b[8];
    slength len;
    utf16_to_utf8_low(b, cp, 8, &len);
    text.append(b, size_t(len));
  }
  auto ref = uconv("UTF-8", "UTF-16LE", text);
  ASSERT_TRUE(ref);
  // An ASCII byte becomes two bytes of UTF-16 and longer characters grow less, so twice the size
  // is enough.
  cvt_result ours = run(kx_LocalToUtf16, PG_UTF8, text, slength(text.size() * 2 + 8));
  ASSERT_EQ(ours.rc, 0);
  EXPECT_TRUE(ours.out == *ref);
  slength n = 0;
  EXPECT_EQ(kx_get_local_to_utf16_byte_num(text.data(), slength(text.size()), PG_UTF8, &n), 0);
  EXPECT_EQ(n, slength(ref->size()));
}

TEST(AgainstIcu, Gb18030AboveBmp) {
  if (system("command -v uconv >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "uconv (icu-devtools) not installed";
  std::string text;
  // The step of 97 samples 10811 of the 1048576 code points above the BMP.
  for (udint4 cp = 0x10000; cp <= 0x10FFFF; cp += 97) {
    char b[8];
    slength len;
    utf16_to_utf8_low(b, cp, 8, &len);
    text.append(b, size_t(len));
  }
  auto ref = uconv("UTF-8", "gb18030", text);
  ASSERT_TRUE(ref);
  cvt_result ours = run(kx_UtfToLocal, PG_GB18030, text, slength(text.size() + 8));
  ASSERT_EQ(ours.rc, 0);
  EXPECT_TRUE(ours.out == *ref);
  cvt_result back = run(kx_LocalToUtf, PG_GB18030, ours.out, slength(text.size() + 8));
  EXPECT_TRUE(back.out == text);
}

}  // namespace

namespace {

// The committed tables are what the generator makes from this machine's
// glibc: a drift in either shows here.
TEST(Generator, CommittedTablesAreCurrent) {
  if (system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not installed";
  testsupport::TempFile tmp("mbs_cpgen");
  ASSERT_TRUE(tmp.ok());
  const std::string &out = tmp.path;
  std::string src = ZQL_SOURCE_DIR;
  // The && lets cmp run only after the generator succeeded, so a failing script and a differing
  // file both end in a non-zero rc.
  std::string cmd = "python3 " + src + "/tools/cpgen/cpgen.py " + out + " >/dev/null && cmp -s " +
                    out + " " + src + "/pub/mbs/mbs_cp_data.cpp";
  int rc = system(cmd.c_str());
  EXPECT_EQ(rc, 0);
}

}  // namespace
