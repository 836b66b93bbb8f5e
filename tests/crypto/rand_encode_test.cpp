// Random values, the 7-bit packing and the text scramble.
#include <random>

#include "crypto_util.h"

namespace {

using namespace cyt_test;

TEST(Packing, EncodeSizes) {
  // Each packed byte carries seven payload bits, so the size is n * 8 / 7 rounded up: 8 bytes are
  // 64 bits and need 10. The last row would need exactly 2^32 bytes, so the result stops at
  // 0xFFFFFFFF instead of wrapping to 0.
  const udint4 cases[][2] = {
      {0, 0}, {1, 2}, {7, 8}, {8, 10}, {14, 16}, {6, 7}, {0xE0000000u, 0xFFFFFFFFu}};
  for (const auto &c : cases) EXPECT_EQ(cyt_calc_encode_size(c[0]), c[1]) << c[0];
}

TEST(Packing, KnownVectors) {
  // The payload fills the upper seven bits, highest bit first, and the low bit is set to 1, which
  // keeps zero bytes out. 0xFF gives 1111111 plus the 1, then its last bit padded to 1000000 plus
  // the 1: 0xFF, 0x81.
  const struct {
    bytes plain, packed;
  } cases[] = {
      {bytes(7, 0x00), bytes(8, 0x01)},   {{0xFF}, {0xFF, 0x81}},           {{0x80}, {0x81, 0x01}},
      {{0x01, 0x02}, {0x01, 0x81, 0x81}}, {bytes(7, 0xFF), bytes(8, 0xFF)},
  };
  for (const auto &c : cases) {
    bytes out(c.packed.size() + 4);
    udint4 n = 0;
    ASSERT_EQ(cyt_encode_str(nullptr, c.plain.data(), static_cast<udint4>(c.plain.size()),
                             out.data(), static_cast<udint4>(out.size()), &n),
              1);
    out.resize(n);
    EXPECT_EQ(hex(out), hex(c.packed));
    bytes back(c.plain.size() + 4);
    ASSERT_EQ(cyt_decode_str(nullptr, c.packed.data(), static_cast<udint4>(c.packed.size()),
                             back.data(), static_cast<udint4>(back.size()), &n),
              1);
    back.resize(n);
    EXPECT_EQ(hex(back), hex(c.plain));
  }
}

TEST(Packing, EveryLengthSurvivesWithoutZeroBytesAlsoInPlace) {
  std::mt19937 gen(7);
  for (udint4 len = 0; len <= 64; len++) {
    bytes plain(len);
    // Zeros are forced into about a third of the positions, because a uniform byte is zero only
    // once in 256 draws.
    for (auto &b : plain) b = static_cast<udbyte>(gen() % 3 == 0 ? 0 : gen());
    udint4 psize = cyt_calc_encode_size(len);
    bytes packed(psize + 1, 0xEE);
    udint4 n = 0;
    ASSERT_EQ(cyt_encode_str(nullptr, plain.data(), len, packed.data(), psize, &n), 1);
    ASSERT_EQ(n, psize);
    EXPECT_EQ(packed[psize], 0xEE) << "nothing past the capacity";
    EXPECT_EQ(cyt_str_need_encode(packed.data(), n), 0) << len;
    // The spare byte gives the vector storage even when len is 0; the decoder is still told the
    // exact length as its capacity.
    bytes back(len + 1);
    udint4 m = 0;
    ASSERT_EQ(cyt_decode_str(nullptr, packed.data(), n, back.data(), len, &m), 1);
    ASSERT_EQ(m, len);
    back.resize(m);
    EXPECT_EQ(back, plain) << len;

    // Same buffer in and out.
    bytes inplace(psize);
    std::copy(plain.begin(), plain.end(), inplace.begin());
    // Packed text outgrows the plain text, so encoding in place must not overwrite plain bytes it
    // has yet to read. The separate-buffer result is the reference.
    ASSERT_EQ(cyt_encode_str(nullptr, inplace.data(), len, inplace.data(), psize, &n), 1);
    EXPECT_EQ(bytes(inplace.begin(), inplace.begin() + n),
              bytes(packed.begin(), packed.begin() + n));
    ASSERT_EQ(cyt_decode_str(nullptr, inplace.data(), n, inplace.data(), psize, &m), 1);
    EXPECT_EQ(bytes(inplace.begin(), inplace.begin() + m), plain);
  }
}

TEST(Packing, ShortCapacitiesAndSingleBytes) {
  udbyte in[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[16];
  // 99 is a marker: a refused encode must leave the count alone. Eight bytes need 10, one more
  // than the 9 offered.
  udint4 n = 99;
  EXPECT_EQ(cyt_encode_str(nullptr, in, 8, out, 9, &n), 0);
  // A length whose packed size passes 32 bits is refused, not wrapped.
  EXPECT_EQ(cyt_encode_str(nullptr, in, 0xF0000000u, out, 0xFFFFFFFFu, &n), 0);
  EXPECT_EQ(n, 99u);
  EXPECT_EQ(cyt_decode_str(nullptr, in, 8, out, 6, &n), 0);
  // One packed byte holds seven bits, less than a whole plain byte, so a capacity of 0 is enough.
  EXPECT_EQ(cyt_decode_str(nullptr, in, 1, out, 0, &n), 1);
  EXPECT_EQ(n, 0u) << "a single byte decodes to nothing";
  EXPECT_EQ(cyt_encode_str(nullptr, in, 0, out, 0, &n), 1);
  EXPECT_EQ(n, 0u);
}

TEST(Packing, NeedEncode) {
  const udbyte data[] = {0x41, 0x00, 0x42};
  EXPECT_EQ(cyt_str_need_encode(data, 3), 1);
  EXPECT_EQ(cyt_str_need_encode(data, 1), 0);
  EXPECT_EQ(cyt_str_need_encode(data, 0), 0);
}

TEST(Scramble, IsItsOwnInverseAndPermutesBits) {
  for (int c = 0; c < 256; c++) {
    udbyte s = cyt_encryption_char(static_cast<udbyte>(c));
    EXPECT_EQ(cyt_encryption_char(s), c);
    EXPECT_EQ(__builtin_popcount(s), __builtin_popcount(c)) << "a permutation of the bits";
  }
  EXPECT_EQ(cyt_encryption_char(0x01), 0x80);  // the permutation other programs share
  EXPECT_EQ(cyt_encryption_char(0x0F), 0xF0);
  char out[32];
  EXPECT_EQ(cyt_encryption_for_txt("secret", out), 6);
  char back[32];
  // A nonzero byte keeps its number of set bits and so stays nonzero; the scrambled text has no
  // early terminator and can go back in as a C string.
  EXPECT_EQ(cyt_encryption_for_txt(out, back), 6);
  EXPECT_STREQ(back, "secret");
  // The marker proves that the terminator is really written for empty input, and again below for
  // null.
  out[0] = 'x';
  EXPECT_EQ(cyt_encryption_for_txt("", out), 0);
  EXPECT_STREQ(out, "");
  out[0] = 'x';
  EXPECT_EQ(cyt_encryption_for_txt(nullptr, out), 0);
  EXPECT_STREQ(out, "");
}

class Random : public Layer {};

TEST_F(Random, BytesAndStrings) {
  udbyte a[32] = {0}, b[32] = {0};
  EXPECT_EQ(cyt_rand_bytes(nullptr, a, 32), 1);
  EXPECT_EQ(cyt_rand_bytes("", b, 32), 1);
  EXPECT_NE(hex(a, 32), hex(b, 32));
  EXPECT_EQ(cyt_rand_bytes("NO_SUCH_LIBRARY", b, 32), 1) << "falls back to libcrypto";
  EXPECT_EQ(cyt_rand_bytes(nullptr, nullptr, 0), 1);
  EXPECT_EQ(cyt_rand_bytes(nullptr, a, -3), 1);
  EXPECT_EQ(cyt_check_random_crypto("NO_SUCH_LIBRARY"), 0);
  EXPECT_EQ(cyt_check_random_crypto(""), 0);
  EXPECT_EQ(cyt_check_random_crypto(nullptr), 0);
  cyt_rand_seed(a, 32);
  cyt_rand_add(b, 32, 16.0);

  char s[17];
  // Exactly 16 characters are written and no terminator, so the byte after them must survive.
  s[16] = '#';
  ASSERT_EQ(cyt_gen_rand_str(nullptr, s, 16), 1);
  EXPECT_EQ(s[16], '#');
  for (int i = 0; i < 16; i++) EXPECT_TRUE(isdigit(s[i]) || isupper(s[i]) || islower(s[i])) << s[i];
  // Nothing is written when there is no room.
  char z[1] = {0};
  EXPECT_EQ(cyt_gen_rand_str(nullptr, z, 0), 1);
  EXPECT_EQ(z[0], 0);
}

TEST_F(Random, StringsUseTheWholeAlphabetEvenly) {
  // 400 draws are expected per character. The class shares would show a random byte simply taken
  // modulo 62 with the digits first: 256 = 4 * 62 + 8, so eight digits would come up 5 times in
  // 256 and two 4 times, 48/256 = 0.188 against 0.161.
  std::vector<char> s(62 * 400);
  ASSERT_EQ(cyt_gen_rand_str(nullptr, s.data(), static_cast<sdint4>(s.size())), 1);
  int counts[256] = {0};
  // The cast keeps a char above 127 from becoming a negative index where char is signed.
  for (char c : s) counts[static_cast<udbyte>(c)]++;
  int digits = 0, upper = 0, lower = 0;
  for (int c = 0; c < 256; c++) {
    if (isdigit(c))
      digits += counts[c];
    else if (isupper(c))
      upper += counts[c];
    else if (islower(c))
      lower += counts[c];
    else
      EXPECT_EQ(counts[c], 0) << c;
  }
  // Each class in proportion to its size (10, 26, 26 of 62), well inside
  // what chance allows for 24,800 draws.
  EXPECT_NEAR(digits / double(s.size()), 10 / 62.0, 0.02);
  EXPECT_NEAR(upper / double(s.size()), 26 / 62.0, 0.02);
  EXPECT_NEAR(lower / double(s.size()), 26 / 62.0, 0.02);
}

}  // namespace
