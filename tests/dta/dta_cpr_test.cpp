// Stored-value codecs and the word dictionary, against vectors of
// tools/cprref/cprref.py.
#include "dta/dta_cpr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pub/cpr.h"
#include "pub/hash_table.h"
#include "support/fail_after.h"

namespace {

#include "dta_cpr_ref.inc"

using bytes = std::vector<unsigned char>;

// The buffer of three bytes per character is ample, because the longest code, a raw byte, takes 20
// bits, or 2.5 bytes. The extra byte keeps it non-empty for an empty text. The returned count must
// equal n, and the mode must be 1.
bytes compress_text(const std::string &s) {
  bytes out(s.size() * 3 + 1);
  udint2 n = 0, mode = 0;
  sdint4 rc = dta_compress(reinterpret_cast<const udbyte *>(s.data()), udint2(s.size()), out.data(),
                           &n, &mode);
  EXPECT_EQ(rc, n);
  EXPECT_EQ(mode, 1);
  out.resize(n);
  return out;
}

// Decodes into a destination of exactly cap bytes (heap, so ASan sees a
// write past it).
sdint4 decode(const bytes &src, udint2 mode, sdint4 cap, std::string *text, sdint4 *out_len) {
  // With cap 0 the block is empty, so even a single written byte lies outside it. out_len carries
  // the capacity in and the decoded length out.
  std::vector<udbyte> dst(size_t(cap > 0 ? cap : 0));
  *out_len = cap;
  sdint4 rc = dta_decompress(src.data(), udint2(src.size()), dst.data(), out_len, mode);
  // A failed decode sets the length to -1. The text is then left alone, as -1 cast to size_t would
  // be a huge count.
  if (text != nullptr && *out_len >= 0)
    text->assign(reinterpret_cast<char *>(dst.data()), size_t(*out_len));
  return rc;
}

TEST(DtaSixBit, MatchesTheCodeTableAndRoundTrips) {
  for (const SixRef &r : k_six_ref) {
    // The length comes from the table and not from a terminator, so a text with a zero byte in it
    // is taken whole.
    std::string in(r.text, r.len);
    SCOPED_TRACE(testing::PrintToString(in));
    EXPECT_EQ(compress_text(in), r.bytes);
    std::string back;
    sdint4 n;
    ASSERT_EQ(decode(r.bytes, 1, sdint4(r.len), &back, &n), DTA_CPR_OK);
    EXPECT_EQ(back, in);
  }
}

TEST(DtaSixBit, RandomTextsRoundTrip) {
  std::mt19937 rng(59);
  for (int i = 0; i < 500; i++) {
    std::string s(rng() % 300, '\0');
    // Even rounds draw from 0x20 to 0x7E, the 95 printable characters. Odd rounds draw any byte
    // value, so raw bytes turn up often.
    bool printable = i % 2 == 0;
    for (char &c : s) c = char(printable ? 0x20 + rng() % 95 : rng() % 256);
    bytes z = compress_text(s);
    // This is the worst case of 20 bits a character, rounded up to whole bytes. One character
    // gives (5 + 1) / 2 = 3 bytes, and two give 11 / 2 = 5.
    EXPECT_LE(z.size(), (s.size() * 5 + 1) / 2);
    std::string back;
    sdint4 n;
    ASSERT_EQ(decode(z, 1, sdint4(s.size()), &back, &n), DTA_CPR_OK);
    ASSERT_EQ(back, s);
    // The bit count and the padded form agree with the packer: the text
    // and k blanks packed whole.
    const auto *p = reinterpret_cast<const udbyte *>(s.data());
    // The bit count is rounded up to whole bytes before the comparison, since the last stored byte
    // may be only partly used.
    EXPECT_EQ((dta_compress_bits(p, udint4(s.size())) + 7) / 8, z.size());
    const udint4 k = rng() % 40;
    bytes padded(3 * (s.size() + k) + 8);
    padded.resize(dta_compress_padded(p, udint4(s.size()), k, padded.data()));
    EXPECT_EQ(padded, compress_text(s + std::string(k, ' ')));
  }
}

TEST(DtaSixBit, StopsAtTheCapacity) {
  bytes z = compress_text("Hello, \xE9!");
  std::string back;
  sdint4 n;
  // The text has nine characters, so a capacity of 9 is an exact fit and must succeed.
  EXPECT_EQ(decode(z, 1, 9, &back, &n), DTA_CPR_OK);
  EXPECT_EQ(n, 9);
  // Capacity 8 lacks room for the final "!" alone, and 7 stops at the raw byte before it. Each
  // shortage gives -1 as the length, not a partial count.
  for (sdint4 cap : {0, 1, 5, 7, 8}) {
    EXPECT_EQ(decode(z, 1, cap, nullptr, &n), DTA_CPR_FULL) << cap;
    EXPECT_EQ(n, -1);
  }
}

TEST(DtaSixBit, CutSequencesAreRefused) {
  struct Case {
    const char *text;
    size_t keep;  // bytes of the stored form kept
  } cases[] = {
      {"\xE9", 2},    // raw byte: 20 bits, cut after 16
      {"!", 1},       // punctuation escape: 12 bits, cut after 8
      {"ab\x7F", 3},  // 12 + 20 = 32 bits, cut after 24
  };
  for (const Case &c : cases) {
    bytes z = compress_text(c.text);
    // Guards the resize below: if the stored form were no longer than keep, nothing would be cut
    // and the case would prove nothing.
    ASSERT_GT(z.size(), c.keep);
    z.resize(c.keep);
    sdint4 n;
    // 64 bytes is far more than these texts need, so the refusal can only come from the cut input
    // and not from a full destination.
    EXPECT_EQ(decode(z, 1, 64, nullptr, &n), DTA_CPR_BAD) << c.text;
    EXPECT_EQ(n, -1);
  }
}

// The dictionary is global state, so it is built before each test and freed after it. A failed
// ASSERT in SetUp keeps the test body from running. The fold check further down depends on the
// table size of 1031 given here.
struct Words : testing::Test {
  void SetUp() override { ASSERT_EQ(dta_cpr_words_create(nullptr, 1031), 0); }
  void TearDown() override { dta_cpr_words_free(nullptr); }
};

// The flag byte picks the code width and the form of the word. F8 takes one byte, so 0x8D is code
// 141. F0 to F3 take two, so 01 3D is 317, which comes back as almond, ALMOND or Almond depending
// on the flag. F4 adds a blank after the word. A zero after a one-byte code returns to plain text,
// which is why the "y" is literal, while F5 followed at once by zero stands for the byte F5
// itself.
TEST_F(Words, DecodesTheWordPackedCases) {
  struct Case {
    bytes src;
    std::string text;
  } cases[] = {
      {{0xF8, 0x8D, 0x00, 0x41},
       "SAUDI ARABIA"
       "A"},
      {{0xF4, 0x01, 0x00}, "LARGE PLATED COPPER "},
      {{0xF2, 0x01, 0x3D}, "Almond"},
      {{0xF1, 0x01, 0x3D}, "ALMOND"},
      {{0xF3, 0x01, 0x3D}, "Almond"},
      {{0xF0, 0x01, 0x3D}, "almond"},
      {{0xF5, 0x00}, "\xF5"},
      {{'x', 0xF8, 0x01, 0xFC, 0x02, 0x00, 'y'}, "xSupplier#00000000Supplier#0000000 y"},
      {{0xF4, 0x02, 0x65}, "special "},  // 613, the last code
  };
  for (const Case &c : cases) {
    std::string back;
    sdint4 n;
    ASSERT_EQ(decode(c.src, 0, 64, &back, &n), DTA_CPR_OK) << c.text;
    EXPECT_EQ(back, c.text);
  }
}

TEST_F(Words, RefusesCodesWithoutAWordAndCutInput) {
  const bytes bad[] = {
      {0xF0, 0x00, 0xF0},  // an escaped byte, then a flag byte at the end
      {0xF4},              // a flag byte alone
      {0xF4, 0x01},        // a two-byte code cut
      {0xF8, 0xF0, 0x01},  // F0 replaces the one-byte flag: a two-byte code, cut
      {0xF4, 0x00, 0xF0},  // two-byte code 240
      {0xF4, 0x00, 0xFF},  // 255
      {0xF4, 0x02, 0x66},  // 614
      {0xF4, 0x13, 0x87},  // 4999
      {0xF4, 0x13, 0x88},  // 5000, past the array
      {0xF4, 0xEF, 0xFF},  // 61439
  };
  // The index labels a failure, as these inputs have no text to print.
  for (size_t i = 0; i < std::size(bad); i++) {
    sdint4 n;
    EXPECT_EQ(decode(bad[i], 0, 64, nullptr, &n), DTA_CPR_BAD) << i;
    EXPECT_EQ(n, -1);
  }
}

TEST_F(Words, StopsAtTheCapacity) {
  const bytes src = {'a', 0xFC, 0x8D, 0x00, 'b'};  // a + "SAUDI ARABIA " + b
  std::string back;
  sdint4 n;
  // The exact need is 1 + 13 + 1 = 15 bytes: "a", the word with its blank, and "b".
  EXPECT_EQ(decode(src, 0, 15, &back, &n), DTA_CPR_OK);
  EXPECT_EQ(back, "aSAUDI ARABIA b");
  // Capacity 13 holds "a" and the twelve letters and space of the name but not the blank after it.
  // Capacity 14 lacks only the "b".
  for (sdint4 cap : {0, 1, 13, 14}) {
    EXPECT_EQ(decode(src, 0, cap, nullptr, &n), DTA_CPR_FULL) << cap;
    EXPECT_EQ(n, -1);
  }
}

TEST_F(Words, TheDictionaryHoldsEveryWordByCodeAndFold) {
  EXPECT_EQ(dta_cpr_next_word_code, 614u);
  int n = 0;
  for (udint4 code = 0; code < DTA_CPR_WORDS_ARRAY_LEN; code++) {
    const dta_cpr_word *e = dta_cpr_words_array[code];
    // Codes 240 to 255 are left out because as single bytes they would be F0 to FF, the values of
    // flag bytes. That leaves 613 - 16 = 597 words, the total checked after the loop.
    bool has = code >= 1 && code <= 613 && !(code >= 240 && code <= 255);
    ASSERT_EQ(e != nullptr, has) << code;
    if (e == nullptr) continue;
    n++;
    EXPECT_EQ(e->code, code);
    // Found in the chain of its fold's cell.
    udint4 f = 0;
    // The fold packs up to four leading characters, upper-cased, with the first one highest.
    // "FURNITURE" gives "FURN", or 0x4655524E. Words that differ only in case therefore share a
    // chain. The modulus in the lookup must equal the table size used in SetUp.
    for (udint4 k = 0; k < e->len && k < 4; k++) f = f * 256 + udbyte(toupper(e->str[k]));
    const dta_cpr_word *w =
        static_cast<const dta_cpr_word *>(dta_cpr_words_tbl->array[(f ^ 0x62946A4Fu) % 1031].node);
    while (w != nullptr && w != e) w = w->next;
    // Entries are compared by address and not by text, since the same word can be held under two
    // codes, such as 48 and 70.
    EXPECT_EQ(w, e) << e->str;
  }
  EXPECT_EQ(n, 597);
  EXPECT_STREQ(dta_cpr_words_array[48]->str, "FURNITURE");
  EXPECT_STREQ(dta_cpr_words_array[70]->str, "FURNITURE");
  EXPECT_STREQ(dta_cpr_words_array[6]->str, "Supplier#000");
  EXPECT_STREQ(dta_cpr_words_array[75]->str, "Supplier#000");
  EXPECT_STREQ(dta_cpr_words_array[239]->str, "LARGE PLATED STEEL");
  EXPECT_STREQ(dta_cpr_words_array[431]->str, "Tiresias'");
  EXPECT_STREQ(dta_cpr_words_array[613]->str, "special");
}

TEST(DtaCprWords, ARebuildAfterAFreeStartsAgainAtOne) {
  sdint4 n;
  EXPECT_EQ(decode({0xF8, 0x8D}, 0, 64, nullptr, &n), DTA_CPR_BAD);  // not built
  // The second round shows that the free resets the code counter. Without that, the rebuilt
  // dictionary would number its words from 614 and slot 1 would stay empty.
  for (int round = 0; round < 2; round++) {
    ASSERT_EQ(dta_cpr_words_create(nullptr, 97), 0);
    EXPECT_EQ(dta_cpr_words_array[1]->code, 1u);
    EXPECT_EQ(dta_cpr_next_word_code, 614u);
    dta_cpr_words_free(nullptr);
    EXPECT_EQ(dta_cpr_next_word_code, 1u);
    EXPECT_EQ(dta_cpr_words_array[1], nullptr);
    EXPECT_EQ(decode({0xF8, 0x8D}, 0, 64, nullptr, &n), DTA_CPR_BAD);
  }
}

TEST(DtaCprWords, ABuildShortOfMemoryLeavesNothingBuilt) {
  sdint4 rc = -1;
  // Each pass raises the count given to FailAfter by one until a build succeeds. If none does
  // within 16 passes, the check after the loop fails.
  for (sdint8 ok = 0; ok < 16 && rc != 0; ok++) {
    {
      // The inner braces end the life of this object before the expectations run, so that it
      // covers only the build.
      testsupport::FailAfter fail(ok);
      rc = dta_cpr_words_create(nullptr, 97);
    }
    // After a failed build the heap pointer and the word array must be empty again, which lets the
    // next pass start afresh with no free in between.
    if (rc != 0) {
      EXPECT_EQ(rc, -503);
      EXPECT_EQ(dta_cpr_word_heap, nullptr);
      EXPECT_EQ(dta_cpr_words_array[1], nullptr);
    }
  }
  EXPECT_EQ(rc, 0);
  dta_cpr_words_free(nullptr);
}

TEST(DtaCprFloat, FollowsTheExactnessRuleAndRoundTrips) {
  for (const FloatRef &r : k_float_ref) {
    SCOPED_TRACE(r.x);
    udbyte out[8] = {};
    udint2 n = 0;
    EXPECT_EQ(dta_compress_float(&r.x, out, &n), r.kind);
    // Kind 0 means the value is not shortened: the length is the full 8 bytes and there is no
    // packed form to compare or decode.
    if (r.kind == 0) {
      EXPECT_EQ(n, 8);
      continue;
    }
    EXPECT_EQ(bytes(out, out + n), r.bytes);
    double back = -1;
    dta_decompress_float(out, &back, n);
    EXPECT_EQ(back, r.x);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN and the infinities have no integer value, and 2147483648 is 2^31, one more than a signed
  // 32-bit integer can hold. Each must be reported as not shortened.
  for (double x : {nan, inf, -inf, 2147483648.0}) {
    udbyte out[8];
    udint2 n = 0;
    EXPECT_EQ(dta_compress_float(&x, out, &n), 0) << x;
    EXPECT_EQ(n, 8);
  }
}

// Three stored bytes become two. The 128 years need 7 bits, the months 4 and the days 5, which
// fills the 16 bits exactly, so a year outside the range has no place.
TEST(DtaCprDate, KeepsTheYears1970To2097Exactly) {
  for (const DateRef &r : k_date_ref) {
    udbyte out[2] = {0xAA, 0xAA};
    ASSERT_EQ(dta_compress_date(r.stored.data(), out), r.kind);
    if (r.kind == 0) continue;
    EXPECT_EQ(bytes(out, out + 2), r.bytes);
    udbyte back[3];
    dta_decompress_date(out, back);
    EXPECT_EQ(bytes(back, back + 3), r.stored);
  }
  // Every year, month and day of the range.
  for (udint4 y = 1970; y <= 2097; y++)
    for (udint4 m = 1; m <= 12; m++)
      for (udint4 d : {1u, 17u, 31u}) {
        // The year sits in bits 0 to 14, the month in 15 to 18 and the day from 19 up, low byte
        // first. 1970-01-01 gives 0x0887B2, stored as B2 87 08. Day 31 is tried in every month, so
        // the codec must not check the calendar.
        udint4 v = y | m << 15 | d << 19;
        udbyte s[3] = {udbyte(v), udbyte(v >> 8), udbyte(v >> 16)}, z[2], back[3];
        ASSERT_EQ(dta_compress_date(s, z), 1);
        dta_decompress_date(z, back);
        ASSERT_EQ(std::memcmp(s, back, 3), 0) << y << "-" << m << "-" << d;
      }
}

// Loads zlib before each test and leaves it loaded afterwards. A failed load stops the test body
// from running.
struct Zlib : testing::Test {
  void SetUp() override { ASSERT_EQ(cpr_zlib_load(), 1); }
};

TEST_F(Zlib, BinariesRoundTripAndIncompressibleOnesStayPlain) {
  std::mt19937 rng(7);
  for (int i = 0; i < 50; i++) {
    bytes v(1 + rng() % 3000);
    // Every third value is random noise. The others repeat 0 to 6 and must compress once they
    // reach 16 bytes.
    bool random = i % 3 == 0;
    for (size_t k = 0; k < v.size(); k++) v[k] = udbyte(random ? rng() : k % 7);
    // The output block is only as large as the input, so a compressed form that outgrew the value
    // would be written past its end.
    bytes z(v.size());
    udint2 n = 0xBEEF;
    sdint4 kind = dta_compress_binary(v.data(), udint2(v.size()), z.data(), &n, 0, 0);
    if (kind == 0) {
      EXPECT_EQ(n, 0xBEEF);  // untouched
      EXPECT_TRUE(random || v.size() < 16) << v.size();
      continue;
    }
    ASSERT_EQ(kind, 1);
    bytes back(v.size());
    udint2 m = 0;
    ASSERT_EQ(dta_decompress_binary(z.data(), n, back.data(), udint2(back.size()), &m, 1), 0);
    EXPECT_EQ(m, v.size());
    EXPECT_EQ(back, v);
  }
}

TEST_F(Zlib, ReadsBodiesDeflatedElsewhereWithinTheCapacity) {
  const std::string plain = k_bin_plain;
  bytes back(plain.size());
  udint2 m = 0;
  ASSERT_EQ(dta_decompress_binary(k_bin_zlib_body.data(), udint2(k_bin_zlib_body.size()),
                                  back.data(), udint2(back.size()), &m, 1),
            0);
  EXPECT_EQ(std::string(back.begin(), back.end()), plain);
  // One byte short of the value; mode 0 leaves the stored bytes as they are.
  bytes small(plain.size() - 1);
  EXPECT_EQ(dta_decompress_binary(k_bin_zlib_body.data(), udint2(k_bin_zlib_body.size()),
                                  small.data(), udint2(small.size()), &m, 1),
            CPR_ERROR);
  EXPECT_EQ(dta_decompress_binary(k_bin_zlib_body.data(), 4, small.data(), 8, &m, 0), 0);
  // At most 8,000 bytes whatever the capacity.
  bytes big(9000, 'x'), zb(9000), out(9000);
  udint2 n = 0;
  // 9,000 equal bytes compress without trouble. The refusal comes on the way back, although the
  // destination has room for all of them.
  ASSERT_EQ(dta_compress_binary(big.data(), 9000, zb.data(), &n, 0, 0), 1);
  EXPECT_EQ(dta_decompress_binary(zb.data(), n, out.data(), 9000, &m, 1), CPR_ERROR);
}

TEST_F(Zlib, BmjFormsDecode) {
  udbyte bitmap[DTA_BMJ_BITMAP_LEN] = {};
  // Bits count from the top of each byte: bit 0 is 0x80 in byte 0, and bit 9 is 0x80 >> 1 = 0x40
  // in byte 1. Bit 16383 is the last of the bitmap's 2,048 bytes.
  for (udint2 b : {0, 9, 100, 16383}) ASSERT_EQ(dta_bitmap_info_set_nth_bit_in_str(bitmap, b), 0);
  EXPECT_EQ(dta_bitmap_info_set_nth_bit_in_str(bitmap, 9), DTA_EC_BMJ_DUP);
  EXPECT_EQ(dta_bitmap_info_set_nth_bit_in_str(bitmap, 16384), DTA_CPR_BAD);
  EXPECT_EQ(dta_bitmap_info_set_nth_bit_in_str(bitmap, 65535), DTA_CPR_BAD);
  EXPECT_EQ(bitmap[0], 0x80);
  EXPECT_EQ(bitmap[1], 0x40);

  // A sparse bitmap compresses: type 1.
  bytes st(DTA_BMJ_BITMAP_LEN + 1);
  udint2 n = 0;
  EXPECT_EQ(dta_compress_bmj_bitmap_info(bitmap, DTA_BMJ_BITMAP_LEN, st.data(), &n), 0);
  EXPECT_EQ(st[0], DTA_BMJ_TYPE_ZLIB);
  EXPECT_LT(n, 100);
  udbyte out[DTA_BMJ_BITMAP_LEN];
  udint2 m = 0;
  // The returned pointer tells where the bitmap is. An inflated one lies in the caller's buffer,
  // but a raw one lies inside the stored bytes, so those must outlive its use.
  EXPECT_EQ(dta_decompress_bmj_bitmap_info(st.data(), n, out, sizeof out, &m), out);
  EXPECT_EQ(m, DTA_BMJ_BITMAP_LEN);
  EXPECT_EQ(std::memcmp(out, bitmap, sizeof out), 0);
  EXPECT_EQ(dta_decompress_bmj_bitmap_info(st.data(), n, out, 2047, &m), nullptr);

  // A body deflated by Python.
  bytes py = {DTA_BMJ_TYPE_ZLIB};
  py.insert(py.end(), k_bmj_zlib_body.begin(), k_bmj_zlib_body.end());
  ASSERT_EQ(dta_decompress_bmj_bitmap_info(py.data(), udint2(py.size()), out, sizeof out, &m), out);
  for (unsigned b : k_bmj_zlib_bits) EXPECT_TRUE(out[b / 8] & (0x80 >> (b % 8))) << b;
  EXPECT_EQ(dta_bitmap_info_set_nth_bit_in_str(out, 3), DTA_EC_BMJ_DUP);

  // An incompressible bitmap: type 0, 2,049 bytes, read in place.
  std::mt19937 rng(3);
  for (udbyte &b : bitmap) b = udbyte(rng());
  EXPECT_EQ(dta_compress_bmj_bitmap_info(bitmap, DTA_BMJ_BITMAP_LEN, st.data(), &n), 0);
  EXPECT_EQ(st[0], DTA_BMJ_TYPE_RAW);
  EXPECT_EQ(n, DTA_BMJ_BITMAP_LEN + 1);
  EXPECT_EQ(dta_decompress_bmj_bitmap_info(st.data(), n, out, sizeof out, &m), st.data() + 1);
  EXPECT_EQ(m, DTA_BMJ_BITMAP_LEN);
  EXPECT_EQ(std::memcmp(st.data() + 1, bitmap, sizeof bitmap), 0);
  // With length 0 there is not even a type byte to read, so the result is null.
  EXPECT_EQ(dta_decompress_bmj_bitmap_info(st.data(), 0, out, sizeof out, &m), nullptr);
}

TEST(DtaCprBmj, BitListsDecodeAndOutOfRangeBitsAreRefused) {
  udint2 list[] = {0, 7, 8, 7};  // 7 repeats: left set
  bytes st(sizeof list + 1);
  udint2 n = 0;
  // The last argument of 1 asks for the bit list form: a type byte followed by the numbers as
  // given, here 1 + 8 = 9 bytes. The return value is 0 here even though the output is written.
  EXPECT_EQ(dta_compress_binary(reinterpret_cast<udbyte *>(list), sizeof list, st.data(), &n, 0, 1),
            0);
  EXPECT_EQ(st[0], DTA_BMJ_TYPE_LIST);
  EXPECT_EQ(n, sizeof list + 1);
  udbyte out[DTA_BMJ_BITMAP_LEN];
  // Filling with 0xFF first shows that the decoder clears the whole bitmap before it sets bits.
  // Bits 0 and 7 then give 0x80 | 0x01 = 0x81, and bit 8 gives 0x80 in the next byte.
  std::memset(out, 0xFF, sizeof out);
  udint2 m = 0;
  ASSERT_EQ(dta_decompress_bmj_bitmap_info(st.data(), n, out, sizeof out, &m), out);
  EXPECT_EQ(m, DTA_BMJ_BITMAP_LEN);
  EXPECT_EQ(out[0], 0x81);
  EXPECT_EQ(out[1], 0x80);
  for (size_t i = 2; i < sizeof out; i++) ASSERT_EQ(out[i], 0) << i;

  udint2 far[] = {1, 16384};
  // Only the numbers are replaced; the list type byte from the earlier call stays in front. 16384
  // is one past the last bit, and it makes the whole list fail although bit 1 is valid.
  std::memcpy(st.data() + 1, far, sizeof far);
  EXPECT_EQ(dta_decompress_bmj_bitmap_info(st.data(), sizeof far + 1, out, sizeof out, &m),
            nullptr);
  EXPECT_EQ(dta_decompress_bmj_bitmap_info(st.data(), sizeof far + 1, out, 100, &m), nullptr);
}

TEST(DtaCprZlibAbsent, BinariesStayPlain) {
  cpr_unload();
  bytes v(500, 'a'), z(500);
  udint2 n = 7;
  EXPECT_EQ(dta_compress_binary(v.data(), 500, z.data(), &n, 0, 0), 0);
  EXPECT_EQ(n, 7);
  udbyte bm[DTA_BMJ_BITMAP_LEN] = {};
  bytes st(DTA_BMJ_BITMAP_LEN + 1);
  // Even an all-zero bitmap is stored raw when zlib is not loaded, so storing a bitmap still
  // succeeds, unlike the decompression below.
  EXPECT_EQ(dta_compress_bmj_bitmap_info(bm, DTA_BMJ_BITMAP_LEN, st.data(), &n), 0);
  EXPECT_EQ(st[0], DTA_BMJ_TYPE_RAW);
  EXPECT_EQ(n, DTA_BMJ_BITMAP_LEN + 1);
  udint2 m;
  EXPECT_EQ(dta_decompress_binary(z.data(), 10, v.data(), 500, &m, 1), CPR_NOT_LOADED);
  // Puts the library back for whatever runs next in this process.
  EXPECT_EQ(cpr_zlib_load(), 1);
}

TEST(DtaCprDec, RebuildsTheDecimalAndRefusesTooManyBytes) {
  EXPECT_EQ(dta_compress_dec(), 0);
  const udbyte src[] = {0x12, 0x34};
  udbyte out[8];
  std::memset(out, 0xEE, sizeof out);
  udint2 n = 0;
  // The six bytes are the head byte, three zeros of filling and the two source bytes, set to the
  // right. The seventh byte must keep its 0xEE.
  ASSERT_EQ(dta_decompress_dec(0xC1, 9, src, 2, out, &n), 0);  // (9 + 3) / 2 = 6
  EXPECT_EQ(n, 6);
  EXPECT_EQ(bytes(out, out + 7), (bytes{0xC1, 0, 0, 0, 0x12, 0x34, 0xEE}));
  ASSERT_EQ(dta_decompress_dec(0xC1, 1, src, 1, out, &n), 0);  // 2 bytes, none zero
  EXPECT_EQ(bytes(out, out + 2), (bytes{0xC1, 0x12}));
  std::memset(out, 0xEE, sizeof out);
  // Length 1 gives (1 + 3) / 2 = 2 bytes, which leaves one after the head, yet two are supplied.
  // The call must refuse before it writes anything.
  EXPECT_EQ(dta_decompress_dec(0xC1, 1, src, 2, out, &n), DTA_CPR_BAD);
  EXPECT_EQ(out[0], 0xEE);
}

}  // namespace

namespace {

// Every decoder over mutated stored bytes of every form: sources and
// destinations are heap blocks of exactly their sizes, so ASan reports any
// access past them; the lengths given back stay within the capacity.
void decode_all(const bytes &src, sdint4 cap) {
  const udint2 len = udint2(src.size());
  std::vector<udbyte> s(src.begin(), src.end());
  // The same bytes go through both text decoders, mode 1 for six-bit codes and mode 0 for word
  // packing, whatever form they began as.
  for (udint2 mode : {udint2(1), udint2(0)}) {
    std::vector<udbyte> dst(static_cast<size_t>(cap));
    sdint4 n = cap;
    sdint4 rc = dta_decompress(s.data(), len, dst.data(), &n, mode);
    if (rc == DTA_CPR_OK) {
      ASSERT_GE(n, 0);
      ASSERT_LE(n, cap);
    } else {
      ASSERT_EQ(n, -1);
    }
  }
  std::vector<udbyte> bin(static_cast<size_t>(cap));
  udint2 m = 0;
  if (dta_decompress_binary(s.data(), len, bin.data(), udint2(cap), &m, 1) == 0) {
    ASSERT_LE(m, cap);
  }
  std::vector<udbyte> bm(DTA_BMJ_BITMAP_LEN);
  // Three results are allowed: the caller's buffer with a full bitmap, a pointer into the source
  // with the len - 1 bytes after the type byte, or null.
  const udbyte *r = dta_decompress_bmj_bitmap_info(s.data(), len, bm.data(), udint2(bm.size()), &m);
  if (r == bm.data()) {
    ASSERT_EQ(m, DTA_BMJ_BITMAP_LEN);
  } else if (r != nullptr) {
    ASSERT_EQ(m, len - 1);
  }
  if (len >= 1) {
    // This is exactly the size the decimal decoder fills, so one byte too many is caught. A cap of
    // 9 gives 6 bytes, and a cap of 0 gives 1, the head alone.
    std::vector<udbyte> dec(size_t(cap + 3) / 2);
    udint2 dn = 0;
    if (dta_decompress_dec(s[0], udint2(cap), s.data() + 1, udint2(len - 1), dec.data(), &dn) ==
        0) {
      ASSERT_EQ(dn, dec.size());
    }
  }
}

}  // namespace

// The fixture supplies zlib, and the dictionary is built by hand because this test needs both. It
// has to be freed on the early exit as well as at the end.
TEST_F(Zlib, MutatedStoredBytesStayInTheirBuffers) {
  ASSERT_EQ(dta_cpr_words_create(nullptr, 1031), 0);
  std::vector<bytes> seeds;
  for (const SixRef &r : k_six_ref) seeds.push_back(r.bytes);
  seeds.push_back(compress_text("Hello, \xE9 World ~ \x01!"));
  seeds.push_back({0xF8, 0x8D, 0x00, 0x41, 0xF4, 0x01, 0x00, 0xF2, 0x01, 0x3D, 0xF5, 0x00});
  seeds.push_back(k_bin_zlib_body);
  bytes t1 = {DTA_BMJ_TYPE_ZLIB};
  t1.insert(t1.end(), k_bmj_zlib_body.begin(), k_bmj_zlib_body.end());
  seeds.push_back(t1);
  // Read low byte first, the list holds bits 0, 7, 8 and 16383, the last valid one, so a small
  // edit can push a number out of range.
  seeds.push_back({DTA_BMJ_TYPE_LIST, 0, 0, 7, 0, 8, 0, 0xFF, 0x3F});
  seeds.push_back({0x12, 0x34, 0x56});
  // The fixed seed makes the run repeatable, so a reported failure can be reproduced.
  std::mt19937 rng(5);
  for (const bytes &seed : seeds) {
    for (int i = 0; i < 400; i++) {
      bytes v = seed;
      int edits = 1 + int(rng() % 4);
      // A cut at position 0 empties the value. The second condition then ends the edits, since the
      // modulo below would divide by zero.
      for (int e = 0; e < edits && !v.empty(); e++) {
        size_t at = rng() % v.size();
        switch (rng() % 4) {
          case 0:
            v[at] = udbyte(rng());
            break;
          case 1:
            // Writes a byte from F0 to FF, which steers the word decoder into its flag handling
            // far more often than random bytes would.
            v[at] = udbyte(0xF0 | (rng() & 15));
            break;
          case 2:
            v.resize(at);
            break;
          default:
            v.insert(v.begin() + sdint8(at), udbyte(rng()));
            break;
        }
      }
      sdint4 cap = sdint4(rng() % 80);
      decode_all(v, cap);
      // A failed ASSERT inside decode_all returns only from that function, so the loop has to look
      // for it here to stop and print the offending input.
      if (HasFatalFailure()) {
        dta_cpr_words_free(nullptr);
        FAIL() << testing::PrintToString(v) << " cap " << cap;
      }
    }
  }
  dta_cpr_words_free(nullptr);
}
