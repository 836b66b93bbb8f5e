// Hex text of binary values and the rowid forms.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "mbs_support.h"
#include "pub/mbs/kx_hex.h"
#include "pub/mbs/kx_rowid.h"

using namespace mbs_test;

namespace {

// Checks the hex, rowid and Base64 text forms of binary values in both directions. Hex reading is
// driven by a table whose form number selects one of three readers with different output layouts,
// while the other tests use short local tables or direct calls. Values are often converted out and
// back and then compared, and outputs are preset to marker values such as 7, 77 or 99 to show that
// a failed call left them alone. This helper gives the byte view of a string that the binary
// functions take, and it's valid as long as that string lives.
const udbyte *B(const std::string &s) { return reinterpret_cast<const udbyte *>(s.data()); }

TEST(Hex, Writing) {
  std::string in = unhex("00ABFF");
  char text[16];
  // Filled with a visible character so that the comparisons below fail if a terminator isn't
  // written.
  memset(text, 'z', sizeof text);
  nbin_to_char(B(in), 3, text);
  EXPECT_STREQ(text, "0x00ABFF");
  nbin_to_char_ex(B(in), 3, text, 0);
  EXPECT_STREQ(text, "00ABFF");
  EXPECT_EQ(nbin_to_char_without_ox(B(in), 3, text), 0);
  EXPECT_STREQ(text, "00ABFF");
  // No input still leaves the prefix, so the shortest text is "0x" and not an empty string.
  nbin_to_char(B(in), 0, text);
  EXPECT_STREQ(text, "0x");
  char two[2];
  // Writes two digits and no terminator, which is why the string below is built with an explicit
  // length.
  convert_str(0x5E, two);
  EXPECT_EQ(std::string(two, 2), "5E");
  EXPECT_EQ(convert_hex('f'), 15);
  EXPECT_EQ(convert_hex('F'), 15);
  EXPECT_EQ(convert_hex('g'), -1);
}

struct read_case {
  const char *name;
  int form;  // 0 nbin_from_char_ex, 1 nbin_from_char_ex2, 2 nbin_from_char_low_with_len
  std::string text;
  // Passed to forms 0 and 1, where 1 goes with texts that start with 0x. Form 2 has no such
  // argument.
  int prefix;
  sdint4 rc;
  // The word "long" stands for 32767 bytes of FF, too many to spell out.
  const char *bytes;  // hex
};

void PrintTo(const read_case &c, std::ostream *os) { *os << c.name; }

class HexRead : public ::testing::TestWithParam<read_case> {};

TEST_P(HexRead, Reads) {
  const read_case &c = GetParam();
  // Forms 0 and 2 are given no capacity, so the buffer has to be large enough for the longest row,
  // which yields 32767 bytes after a four-byte length.
  std::vector<udbyte> buf(70000, 0xEE);
  std::string got;
  sdint4 rc;
  if (c.form == 0) {
    // This form stores a four-byte length first and the data after it, so the bytes are taken from
    // offset 4. The length is used when the call returned 0 or 109, the result for a text without
    // digits.
    rc = nbin_from_char_ex(c.text.data(), sdint4(c.text.size()), buf.data(), c.prefix);
    udint4 n;
    memcpy(&n, buf.data(), 4);
    if (rc == 0 || rc == 109) got.assign(reinterpret_cast<char *>(buf.data() + 4), n);
  } else if (c.form == 1) {
    sdint4 n = -1;
    // Here the length comes back separately and the data starts at the front of the buffer.
    rc = nbin_from_char_ex2(c.text.data(), sdint4(c.text.size()), c.prefix, buf.data(), 70000, &n);
    if (rc == 0 || rc == 109) got.assign(reinterpret_cast<char *>(buf.data()), size_t(n));
  } else {
    // A nonzero start shows that the length is stored even when it is 0, as for a single digit.
    udint4 n = 12345;
    rc = nbin_from_char_low_with_len(c.text.data(), udint4(c.text.size()), buf.data(), &n);
    if (rc == 0) got.assign(reinterpret_cast<char *>(buf.data()), n);
  }
  EXPECT_EQ(rc, c.rc);
  if (std::string(c.bytes) == "long") {
    EXPECT_TRUE(got.size() == 32767 && got.find_first_not_of('\xFF') == std::string::npos);
  } else if (c.rc >= 0) {
    EXPECT_EQ(hex(got), c.bytes);
  }
}

// Forms 0 and 1 treat an odd first digit as a byte of its own, so "abc" reads as 0A BC; form 2
// pairs from the left and ignores the last digit, giving AB. The limit of form 0 is 32767 bytes:
// 65534 digits fit exactly and 65535 return -6124. An invalid digit returns -6147 in all three.
const read_case kReads[] = {
    {"prefixed", 0, "0x1f", 1, 0, "1F"},
    {"prefix_alone", 0, "0x", 1, 109, ""},
    {"odd_padded_front", 0, "abc", 0, 0, "0ABC"},
    {"empty", 0, "", 0, 109, ""},
    {"bad_digit", 0, "12G4", 0, -6147, ""},
    {"bad_odd_first", 0, "x12", 0, -6147, ""},
    {"max_digits", 0, std::string(65534, 'f'), 0, 0, "long"},
    {"too_many_digits", 0, "0x" + std::string(65535, 'f'), 1, -6124, ""},
    {"ex2_odd_first_alone", 1, "abc", 0, 0, "0ABC"},
    {"ex2_prefixed", 1, "0xA", 1, 0, "0A"},
    {"ex2_empty", 1, "0x", 1, 109, ""},
    {"ex2_bad", 1, "0xAZ", 1, -6147, ""},
    {"low_odd_last_ignored", 2, "abc", 0, 0, "AB"},
    {"low_single_digit", 2, "a", 0, 0, ""},
    {"low_bad", 2, "12G4", 0, -6147, ""},
};
INSTANTIATE_TEST_SUITE_P(Cases, HexRead, ::testing::ValuesIn(kReads),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Hex, Ex2HonoursCapacity) {
  udbyte buf[4];
  sdint4 n = -1;
  // Ten digits need five bytes and the buffer has four: the call fails and reports a length of 0.
  // Eight digits fill the buffer exactly and are accepted.
  EXPECT_EQ(nbin_from_char_ex2("0011223344", 10, 0, buf, 4, &n), -6124);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(nbin_from_char_ex2("00112233", 8, 0, buf, 4, &n), 0);
  EXPECT_EQ(n, 4);
}

TEST(Hex, NulTerminatedForms) {
  udbyte buf[8];
  udint4 n = 7;
  // Null text is accepted as empty and sets the length to 0.
  EXPECT_EQ(nbin_from_char_low(nullptr, buf, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(nbin_from_char_low("0aff", buf, &n), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(buf[1], 0xFF);
  udbyte out[16];
  // The prefix may also be written 0X, and the output starts with the four-byte length that is
  // copied out below.
  EXPECT_EQ(nbin_from_char("0X0102", out), 0);
  memcpy(&n, out, 4);
  EXPECT_EQ(n, 2u);
}

TEST(Hex, BytesAsIntegers) {
  struct {
    std::string bytes;
    udint4 width;
    sdint4 rc;
    // 77 is the marker set before each call, so it's the expected value wherever the call fails.
    // Leading zero bytes don't count: ten bytes that end in 01 fit a width of 8, while 01 followed
    // by eight zeros doesn't. Empty input gives 0.
    udint8 value;
  } cases[] = {
      {unhex("00000000000000000001"), 8, 0, 1},
      {unhex("010000000000000000"), 8, -6102, 77},
      {unhex("FFFFFFFFFFFFFFFF"), 8, 0, ~udint8(0)},
      {"", 8, 0, 0},
      {unhex("0102"), 1, -6102, 77},
      {unhex("0002"), 1, 0, 2},
      {unhex("0102"), 4, 0, 0x102},
  };
  for (auto &c : cases) {
    udint8 v = 77;
    EXPECT_EQ(nbin_to_int_by_ntype_len(B(c.bytes), udint4(c.bytes.size()), c.width, &v), c.rc)
        << hex(c.bytes);
    EXPECT_EQ(v, c.value) << hex(c.bytes);
  }
  udint8 v = 0;
  EXPECT_EQ(nbin_to_lint64(B(unhex("0102")), 2, &v), 0);
  EXPECT_EQ(v, 0x102u);
}

// ---------------------------------------------------------------- rowids

TEST(Rowid, TextAndBinaryForms) {
  struct {
    kxrd rec;
    const char *bin;
    // The 18 characters are 4 for epno, 6 for hpno and 8 for row, so {1, 2, 3} is AAAB, AAAAAC,
    // AAAAAAAD. A null skips the literal comparison and leaves the round trip as the check.
    const char *text;
  } cases[] = {
      {{0, 0, 0}, "000000000000000000000000", "AAAAAAAAAAAAAAAAAA"},
      {{0xFFFF, 0xFFFFFFFF, -1}, "FFFFFFFFFFFFFFFFFFFFFFFF", "AP//D/////////////"},
      {{1, 2, 3}, "000100000002000000000003", "AAABAAAAACAAAAAAAD"},
      {{0x1234, 0x89ABCDEF, 0x0000FEDCBA987654}, "123489ABCDEFFEDCBA987654", nullptr},
  };
  for (auto &c : cases) {
    // Two bytes for epno, four for hpno and the low six of row, highest byte first.
    udbyte bin[12];
    kxrd_to_bin(&c.rec, bin);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(bin), 12)), c.bin);
    // Cleared beforehand because the next call is given room for exactly 18 characters, which
    // leaves none for a terminator. The encoder further down is given 19 and ends the text itself.
    char text[19] = {};
    EXPECT_EQ(kxrd_base64_from_kxrd(&c.rec, text, 18), 18);
    if (c.text) {
      EXPECT_STREQ(text, c.text);
    }
    char enc[19];
    EXPECT_EQ(kxrd_base64_encode(enc, 19, c.rec.epno, c.rec.hpno, c.rec.row), 0);
    EXPECT_STREQ(enc, text);
    kxrd back{};
    EXPECT_EQ(kxrd_base64_to_kxrd(text, 18, &back), 12);
    EXPECT_EQ(kxrd_cmp(&back, &c.rec), 0);
    EXPECT_EQ(kxrd_base64_is_valid(text, 18, 0), 2);
  }
  kxrd undef{};
  ASSERT_EQ(kxrd_base64_to_kxrd("AP//D/////////////", 18, &undef), 12);
  // The 48 bits of row are all ones and come back as -1, so the sign is extended to the full
  // width.
  EXPECT_EQ(undef.row, -1);
}

TEST(Rowid, RejectedTexts) {
  struct {
    const char *text;
    // valid is 2 for the first three rows although they can't be decoded: the validity test
    // accepts their length and alphabet, while decoding also checks ranges. Four characters carry
    // 24 bits for a 16-bit epno, so the first must be "A" and the second below 16; six carry 36
    // bits for hpno, so the fifth must be below 4.
    sdint4 len, blanks, valid;
  } cases[] = {
      {"BAAAAAAAAAAAAAAAAA", 18, 0, 2},                                  // first character not "A"
      {"AQAAAAAAAAAAAAAAAA", 18, 0, 2},                                  // second stands for 16
      {"AAAAEAAAAAAAAAAAAA", 18, 0, 2},                                  // fifth stands for 4
      {"AAAAAAAAAAAAAAAAA*", 18, 0, 0},                                  // outside the alphabet
      {"AAAAAAAAAAAAAAAAA=", 18, 0, 0}, {"AAAAAAAAAAAAAAAA", 16, 0, 0},  // short
  };
  for (auto &c : cases) {
    kxrd r = {7, 7, 7};
    EXPECT_EQ(kxrd_base64_to_kxrd(c.text, c.len, &r), -1) << c.text;
    EXPECT_EQ(r.epno, 7) << c.text;  // untouched
    EXPECT_EQ(kxrd_base64_is_valid(c.text, c.len, c.blanks), c.valid) << c.text;
  }
  EXPECT_EQ(kxrd_base64_is_valid("AAAAAAAAAAAAAAAAAA ", 19, 1), 0);
  EXPECT_EQ(kxrd_base64_is_valid("AAAAAAAAAAAAAAAAAA", 18, 1), 0);
  char small[10];
  EXPECT_EQ(kxrd_base64_from_kxrd(&g_kxrd_zero, small, 10), -1);
  EXPECT_EQ(kxrd_base64_encode(small, 10, 0, 0, 0), -1);
  EXPECT_EQ(kxrd_base64_code[static_cast<udbyte>('/')], 63);
  // "=" has an entry of its own just past the 64 digits, yet a rowid that contains it is rejected
  // above.
  EXPECT_EQ(kxrd_base64_code[static_cast<udbyte>('=')], 64);
}

TEST(Rowid, CompareAndEqual) {
  kxrd a = {1, 1, 1}, b = {1, 1, 2}, u = kxrd_undef_create(), z = kxrd_zero_create();
  EXPECT_EQ(kxrd_cmp(&a, &b), -1);
  EXPECT_EQ(kxrd_cmp(&b, &a), 1);
  EXPECT_EQ(kxrd_cmp(&a, &u), -1);
  EXPECT_EQ(kxrd_cmp(&z, &u), -1);
  // The undefined rowid sorts last, even after the largest epno and hpno with the largest positive
  // row.
  kxrd hi = {0xFFFF, 0xFFFFFFFF, 0x7FFFFFFFFFFFFFFF};
  EXPECT_EQ(kxrd_cmp(&hi, &u), -1);
  // Bit 50 lies above the 48 bits that are stored, so it doesn't make the two rowids different.
  kxrd c = {1, 1, 1 | (sdint8(1) << 50)};
  EXPECT_EQ(kxrd_is_equal(a, c), 1);  // only the low 48 bits count
  EXPECT_EQ(kxrd_is_equal(a, b), 0);
  EXPECT_EQ(kxrd_dop_check_valid(), 1);
}

TEST(Rowid, OldForm) {
  kxrd r = {1, 5, 7};
  udint8 old = 0;
  // From the top, the old form holds 2 bits of epno, 14 of hpno and 48 of row. With 1, 5 and 7
  // that is 0x4000 + 0x0005 in the upper 16 bits and 7 below.
  EXPECT_EQ(kxrd_to_old_rowid(2, 48, 16383, 3, &r, &old), 0);
  EXPECT_EQ(old, 0x4005000000000007u);
  kxrd back{};
  EXPECT_EQ(kxrd_from_old_rowid(2, 48, 16383, 3, sdint8(old), &back), 0);
  EXPECT_EQ(kxrd_cmp(&back, &r), 0);
  // 16384 is one more than the hpno limit of 16383. The call fails and the marker 99 stays; the
  // epno of 4 below fails against its limit of 3 in the same way.
  kxrd big = {1, 16384, 7};
  old = 99;
  EXPECT_EQ(kxrd_to_old_rowid(2, 48, 16383, 3, &big, &old), -2301);
  EXPECT_EQ(old, 99u);
  kxrd ep = {4, 5, 7};
  EXPECT_EQ(kxrd_to_old_rowid(2, 48, 16383, 3, &ep, &old), -2301);
  EXPECT_EQ(kxrd_to_old_rowid(0, 48, 0xFFFE, 0, &g_kxrd_undef, &old), -2301);

  // Without epno bits and with 44 row bits, bit 44 is the lowest bit of hpno, so both hpno and row
  // read as 1.
  EXPECT_EQ(kxrd_from_old_rowid(0, 44, 0xFFFFF, 0, 0x0000100000000001, &back), 0);
  EXPECT_EQ(back.hpno, 1u);
  EXPECT_EQ(back.row, 1);
  EXPECT_EQ(back.epno, 0);
  // With an hpno limit of 0 the same number gives the zero rowid, and the row of 1 is dropped as
  // well.
  EXPECT_EQ(kxrd_from_old_rowid(0, 44, 0, 0, 0x0000100000000001, &back), 0);
  EXPECT_EQ(kxrd_cmp(&back, &g_kxrd_zero), 0);

  udbyte bin[12];
  kxrd_to_bin(&r, bin);
  // The 12-byte form has to give the same old number as the struct did, and reading that number
  // back must restore the same bytes.
  EXPECT_EQ(kxrd_bin_to_old_rowid(2, 48, 16383, 3, bin, &old), 0);
  EXPECT_EQ(old, 0x4005000000000007u);
  udbyte bin2[12];
  EXPECT_EQ(kxrd_bin_from_old_rowid(2, 48, 16383, 3, sdint8(old), bin2), 0);
  EXPECT_EQ(memcmp(bin, bin2, 12), 0);
}

TEST(Base64, Examples) {
  char t[16];
  EXPECT_EQ(base64_encode(reinterpret_cast<const udbyte *>("abc"), 3, t, 16), 4u);
  EXPECT_STREQ(t, "YWJj");
  EXPECT_EQ(base64_encode(reinterpret_cast<const udbyte *>("abcd"), 4, t, 16), 8u);
  EXPECT_STREQ(t, "YWJjZA==");
  // Eight characters need nine bytes with the terminator. With eight the result is 0, and nine are
  // just enough.
  EXPECT_EQ(base64_encode(reinterpret_cast<const udbyte *>("abcd"), 4, t, 8), 0u);
  EXPECT_EQ(base64_encode(reinterpret_cast<const udbyte *>("abcd"), 4, t, 9), 8u);
}

TEST(Base64, AgainstCoreutils) {
  if (system("command -v base64 >/dev/null 2>&1") != 0) GTEST_SKIP();
  // A fixed seed makes each run use the same five inputs, so a failure can be repeated.
  std::mt19937 rng(1);
  for (int it = 0; it < 5; ++it) {
    std::string data(size_t(rng() % 40), '\0');
    for (auto &c : data) c = char(rng());
    testsupport::TempFile file("mbs_b64");
    ASSERT_TRUE(testsupport::write_file(file.path, data));
    // -w0 turns off line wrapping, which would otherwise add a newline that the encoder doesn't
    // write. At most 39 bytes go in, so the 52 characters they give fit both buffers.
    FILE *p = popen(("base64 -w0 " + file.path).c_str(), "r");
    char ref[256] = {};
    size_t got = fread(ref, 1, sizeof ref - 1, p);
    pclose(p);
    ref[got] = 0;
    char ours[256];
    base64_encode(reinterpret_cast<const udbyte *>(data.data()), udint4(data.size()), ours,
                  sizeof ours);
    EXPECT_STREQ(ours, ref);
  }
}

}  // namespace
