// Multibyte string operations under each database character set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "err/kxerr.h"
#include "knl/kxstr.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"
#include "mbs_support.h"
#include "pub/mbs/kx_mbstr.h"

using namespace mbs_test;

namespace {

// Selects a character set and the settings for one test, restoring the
// defaults afterwards (the selection is process-wide).
class MbFixture : public ::testing::Test {
 protected:
  // kx_mb_ini is set before kx_init_mb_char_fun, so the enhanced and compat settings are in place
  // when the character set is selected. CompareFunctionChoice expects kx_mbsncmp_fun to follow the
  // set, the case flag and the enhanced flag together.
  void use(sdint4 charset, sdint4 case_sensitive = 1, sdint4 enhanced = 0, sdint4 compat = 0,
           sdint4 rev = 0) {
    kx_mb_ini ini = {enhanced, compat, rev};
    kx_mb_set_ini(&ini);
    kx_mb_calc_var cv = {charset, case_sensitive};
    kx_init_mb_char_fun(&cv);
  }
  // GoogleTest runs this even after a fatal failure in the test body, so the next test does not
  // inherit the character set or case flag.
  void TearDown() override { use(MBS_CHARSET_GB18030); }
};

using Lengths = MbFixture;

// Runs one text through three functions that must agree on the number of whole characters. In the
// GB18030 text 61 81 30 81, the letter is one character and the other three bytes begin a
// four-byte character, hence chars 1 and cut 3.
TEST_F(Lengths, CharactersAndCutTails) {
  struct {
    sdint4 charset;
    std::string text;
    // chars counts whole characters only; cut is the number of bytes in the incomplete character
    // at the end, 0 if the text ends on a boundary.
    sdint4 chars, cut;
  } cases[] = {
      {MBS_CHARSET_UTF8, "ab" + unhex("E4B8"), 2, 2},
      {MBS_CHARSET_UTF8, unhex("E4B880F09F9880") + "x", 3, 0},
      {MBS_CHARSET_UTF8, unhex("BFF8"), 2, 0},  // bytes that cannot lead count alone
      {MBS_CHARSET_GB18030, unhex("81308130"), 1, 0},
      {MBS_CHARSET_GB18030, unhex("8140"), 1, 0},
      {MBS_CHARSET_GB18030, "a" + unhex("81"), 1, 1},
      {MBS_CHARSET_GB18030, "a" + unhex("813081"), 1, 3},
      {MBS_CHARSET_EUCKR, unhex("B0A1") + "a" + unhex("B0"), 2, 1},
  };
  for (auto &c : cases) {
    use(c.charset);
    // Starts at -1 so that a call that leaves cut unset also fails in the cases that expect 0.
    sdint4 cut = -1;
    EXPECT_EQ(kx_mbstrlen_end(c.text.data(), sdint4(c.text.size()), &cut), c.chars) << hex(c.text);
    EXPECT_EQ(cut, c.cut) << hex(c.text);
    EXPECT_EQ(kx_mbstrlen_ex(c.text.data(), sdint4(c.text.size())), c.chars);
    udint4 chars = 0, bytes = 0;
    // -6819 reports a character cut by the end, yet both outputs are still filled for the whole
    // characters before it: "ab" plus E4 B8 gives 2 characters and 4 - 2 = 2 bytes.
    EXPECT_EQ(kx_mbget_valid_chars(c.text.data(), udint4(c.text.size()), &chars, &bytes),
              c.cut ? -6819 : 0);
    EXPECT_EQ(chars, udint4(c.chars));
    EXPECT_EQ(bytes, c.text.size() - udint4(c.cut));
  }
}

// The forward _ex functions get the number of bytes available and answer -1 if the character does
// not fit, also for zero bytes. kx_utf8_char_len has no such limit: F0 alone already gives 4. The
// reverse functions give the length of the character that ends at the given byte count.
TEST_F(Lengths, LengthFunctionsPerSet) {
  EXPECT_EQ(kx_gb18030_char_len_ex("\x81", 1), -1);
  EXPECT_EQ(kx_gb18030_char_len_ex("\x81\x30\x81", 3), -1);
  EXPECT_EQ(kx_gb18030_char_len_ex("\x81\x30\x81\x30", 4), 4);
  EXPECT_EQ(kx_korean_char_len_ex("\xB0", 1), -1);
  EXPECT_EQ(kx_utf8_char_len_ex("a", 0), -1);
  EXPECT_EQ(kx_utf8_char_len("\xF0"), 4);
  EXPECT_EQ(char_utf8_get_alen_reverse("a\xE4\xB8\x80", 4), 3);
  EXPECT_EQ(char_utf8_get_alen_reverse("a\xE4\xB8\x80", 1), 1);
  // Eight continuation bytes hold no lead byte to stop at; the answer is then 6, not the full 8.
  EXPECT_EQ(char_utf8_get_alen_reverse("\x80\x80\x80\x80\x80\x80\x80\x80", 8), 6);
  use(MBS_CHARSET_GB18030);
  // The four-byte character ends in 30, which is also the digit 0, so the last byte alone cannot
  // tell whether the length is 1 or 4.
  EXPECT_EQ(char_none_unicode_get_alen_reverse("a\x81\x30\x81\x30\xB0\xA1", 5), 4);
  EXPECT_EQ(char_none_unicode_get_alen_reverse("a\x81\x30\x81\x30\xB0\xA1", 7), 2);
  // One-based start bytes of the three characters a, 81 30 81 30 and B0 A1. The text pointer is
  // null in the next two calls, so the length has to come from this list: the second character
  // starts at 2 and ends at 5, which is 5 - 2 + 1 = 4 bytes.
  sdint4 starts[] = {1, 2, 6};
  EXPECT_EQ(char_none_unicode_get_alen_reverse2(nullptr, 5, starts, 2), 4);
  EXPECT_EQ(char_none_unicode_get_alen_reverse3(nullptr, 1, starts, 0), 1);
  EXPECT_EQ(char_get_alen_reverse2("a\x81\x30\x81\x30", 5, starts, 2), 4);
  EXPECT_EQ(char_get_alen_reverse("a\x81\x30\x81\x30", 5), 4);
  use(MBS_CHARSET_UTF8);
  // No position list is passed here; for UTF-8 the length must come from the bytes of the text.
  EXPECT_EQ(char_get_alen_reverse3("a\xE4\xB8\x80", 4, nullptr, 0), 3);
}

TEST_F(Lengths, BeforeStartUpEveryByteIsACharacter) {
  // The pointer is process-wide, so it is put back below. EXPECT does not leave the test on
  // failure, so the restoring line is reached either way.
  kx_mb_len_ex_fn saved = kx_mb_char_len_f_ex;
  kx_mb_char_len_f_ex = nullptr;
  EXPECT_EQ(kx_mb_char_get_len_ex("\xE4\xB8\x80", 3), 1);
  kx_mb_char_len_f_ex = saved;
}

TEST_F(Lengths, OffsetsAndSteps) {
  use(MBS_CHARSET_UTF8);
  // The literal is split because b is a hex digit: written together, \x80b would be read as one
  // escape. Byte offsets are a at 0, the ideograph at 1 to 3, b at 4 and the terminator at 5.
  const char *t =
      "a\xE4\xB8\x80"
      "b";  // a, one ideograph, b
  EXPECT_EQ(kx_mbstrlen(t), 3u);
  EXPECT_EQ(kx_mbsnccnt(t, 2), 2u);
  // Two characters end at offset 1 + 3 = 4. Both a character cut by the limit (3 bytes) and too
  // few characters (4 wanted of 3) give -1.
  EXPECT_EQ(kx_mbget_byte_offset(t, 5, 2), 4);
  EXPECT_EQ(kx_mbget_byte_offset(t, 3, 2), -1);
  EXPECT_EQ(kx_mbget_byte_offset(t, 5, 4), -1);
  EXPECT_EQ(kx_mbget_byte_offset(t, 5, 0), 0);
  EXPECT_EQ(kx_mbget_bytelen(t, 5, 2), 4u);
  // Here failure is 0, the same value as for zero characters, so a caller cannot tell the two
  // apart from the result.
  EXPECT_EQ(kx_mbget_bytelen(t, 3, 2), 0u);
  EXPECT_EQ(kx_mbget_bytelen(t, 5, 0), 0u);
  EXPECT_EQ(kx_mbsinc(t), t + 1);
  EXPECT_EQ(kx_mbsinc(t + 5), t + 5);
  // The limit must reach beyond the character: 3 bytes hold the ideograph exactly and still give
  // null, while 4 give its end.
  EXPECT_EQ(kx_mbsinc_ex(t + 1, 3), nullptr);
  EXPECT_EQ(kx_mbsinc_ex(t + 1, 4), t + 4);
  EXPECT_EQ(kx_mbsninc(t, 2), t + 4);
  EXPECT_EQ(kx_mbsninc(t, 9), t + 5);
  EXPECT_EQ(kx_mbsninc(nullptr, 1), nullptr);
  udint4 rest = 9;
  EXPECT_EQ(kx_mbsninc_ex(t, 5, 2, &rest), t + 4);
  EXPECT_EQ(rest, 1u);
  EXPECT_EQ(kx_mbsninc_ex(t, 5, 4, &rest), t + 5);  // one character early is accepted
  EXPECT_EQ(rest, 0u);
  EXPECT_EQ(kx_mbsninc_ex(t, 5, 5, &rest), nullptr);
  udint4 out = 9;
  // Skips one character, then reports the bytes of the next one: the pointer lands on the
  // ideograph and out is its 3 bytes. A negative skip gives null.
  EXPECT_EQ(kx_mbsninc_count_ex(t, 5, 1, 1, &out), t + 1);
  EXPECT_EQ(out, 3u);
  EXPECT_EQ(kx_mbsninc_count_ex(t, 5, -1, 1, &out), nullptr);
  EXPECT_EQ(kx_mbsninc_count_ex(t, 5, 1, 0, &out), t + 1);
  EXPECT_EQ(out, 0u);
  sdint4 starts[8];
  udint4 count = 0;
  // Positions are one-based, so the three characters start at 1, 2 and 5.
  EXPECT_EQ(kx_mbstrlen_cposition_ex(t, 5, starts, &count), 3u);
  EXPECT_EQ(starts[2], 5);
  udbyte flags[5];
  EXPECT_EQ(kx_mbstrlen_cflag_arr(t, 5, flags), 3u);
  // Each byte that starts a character is flagged 1 and each continuation byte 0. The expected
  // string needs its explicit length because it contains zero bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(flags), 5), std::string("\1\1\0\0\1", 5));
  EXPECT_EQ(kx_translate_from_str_has_mb("abc", 3), 0);
  EXPECT_EQ(kx_translate_from_str_has_mb(t, 5), 1);
  EXPECT_EQ(kx_translate_from_str_has_mb("ab\xE4", 3), 1);
}

TEST_F(Lengths, CopiesAndSubstrings) {
  use(MBS_CHARSET_UTF8);
  const char *t =
      "a\xE4\xB8\x80"
      "b";
  char dst[16];
  // Filled with a non-zero byte so that a missing terminator after the shortened copy shows up in
  // EXPECT_STREQ.
  memset(dst, 'z', sizeof dst);
  kx_mbsncpy(dst, t, 3);  // the ideograph would pass 3 bytes
  EXPECT_STREQ(dst, "a");
  kx_mbsncpy(dst, t, 4);
  EXPECT_STREQ(dst, "a\xE4\xB8\x80");
  kx_mbscpy(dst, t);
  EXPECT_STREQ(dst, t);
  udint4 len = 0, count = 0;
  // Room for 3 bytes holds the letter, but the ideograph would bring the total to 4, so the call
  // answers 0 with len at 1.
  EXPECT_EQ(kx_mbcpy_chars(t, 5, 2, dst, 3, &len, &count), 0);
  EXPECT_EQ(len, 1u);
  // With a null destination the call only measures: it succeeds and reports 4 bytes.
  EXPECT_EQ(kx_mbcpy_chars(t, 5, 2, nullptr, 16, &len, &count), 1);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(kx_mbcpy_chars(t, 5, 0, dst, 16, &len, &count), 1);
  udint4 bl = 99;
  sdint4 cut = 0;
  EXPECT_EQ(kx_mbsubstr_end(t, 5, 1, 2, dst, &bl, &cut), 2u);
  EXPECT_EQ(std::string(dst, bl),
            "\xE4\xB8\x80"
            "b");
  EXPECT_EQ(cut, 0);
  // The start is a zero-based character index, so only b remains. Here cut is a flag: it is 1
  // although two bytes are left over, unlike the byte count of kx_mbstrlen_end.
  EXPECT_EQ(kx_mbsubstr_end("ab\xE4\xB8", 4, 1, 5, dst, &bl, &cut), 1u);
  EXPECT_EQ(cut, 1);
  EXPECT_EQ(std::string(dst, bl), "b");
  udint4 copied = 0;
  sdint4 rest = 0;
  EXPECT_EQ(kx_mbgetstr_end("abcd", 4, 9, dst, &copied, &rest), 2u);  // charges 2 then 4
  EXPECT_EQ(copied, 2u);
  EXPECT_EQ(rest, 0);
}

using Case = MbFixture;

// Each pair has the same byte length in both cases, which lets the conversion work in place. The
// text goes from lower to upper and back, so both directions are checked against the table.
TEST_F(Case, EnhancedPairs) {
  struct {
    sdint4 charset;
    const char *lower, *upper;
  } pairs[] = {
      {MBS_CHARSET_UTF8, "EFBD98", "EFBCB8"},  // full-width x
      {MBS_CHARSET_UTF8, "CEB1", "CE91"},      // alpha
      {MBS_CHARSET_UTF8, "CF89", "CEA9"},      // omega
      {MBS_CHARSET_UTF8, "D0B0", "D090"},      // Cyrillic a
      {MBS_CHARSET_UTF8, "D18F", "D0AF"},      // ya
      {MBS_CHARSET_UTF8, "D191", "D081"},      // io
      {MBS_CHARSET_UTF8, "E285B0", "E285A0"},  // Roman one
      {MBS_CHARSET_GB18030, "A7D1", "A7A1"},   // Cyrillic
      {MBS_CHARSET_GB18030, "A2A1", "A2F1"},   // Roman numerals
      {MBS_CHARSET_GB18030, "A3E1", "A3C1"},   // full-width a
      {MBS_CHARSET_GB18030, "A6C1", "A6A1"},   // Greek
  };
  for (auto &p : pairs) {
    use(p.charset, 0, 1);
    std::string s = unhex(p.lower);
    kx_mbsupper_ex(nullptr, s.data(), udint4(s.size()), nullptr);
    EXPECT_EQ(hex(s), p.upper);
    kx_mbslower_ex(nullptr, s.data(), udint4(s.size()), nullptr);
    EXPECT_EQ(hex(s), p.lower);
    std::string a = unhex(p.lower), b = unhex(p.upper);
    // The comparison hands three-byte UTF-8 characters to the case-folded
    // copy only for the full-width letters, so Roman numerals stay unequal.
    bool roman_utf8 = p.charset == MBS_CHARSET_UTF8 && a[0] == '\xE2';
    EXPECT_EQ(kx_mbsncmp_ncs(nullptr, a.data(), b.data(), udint4(a.size())) == 0, !roman_utf8)
        << p.lower;
    // The result is 1 for the lower-case form, as it is for "7" in AsciiAndCutTail, and 0 for "A".
    // Do not read 1 as meaning that the character is upper case.
    EXPECT_EQ(kx_is_mbsupper_charactor(nullptr, a.data(), udint4(a.size())), 1) << p.lower;

    use(p.charset, 0, 0);  // without the enhanced conversion they stay
    s = unhex(p.lower);
    kx_mbsupper_ex(nullptr, s.data(), udint4(s.size()), nullptr);
    EXPECT_EQ(hex(s), p.lower);
    EXPECT_NE(kx_mbsncmp_ncs(nullptr, a.data(), b.data(), udint4(a.size())), 0) << p.lower;
  }
}

TEST_F(Case, AsciiAndCutTail) {
  use(MBS_CHARSET_UTF8);
  std::string s = "ab\xE4\xB8";
  udint4 done = 0;
  kx_mbsupper_low(nullptr, s.data(), udint4(s.size()), &done);
  EXPECT_EQ(s, "AB\xE4\xB8");
  // Only the two whole characters count as done; the cut ideograph stays as it was.
  EXPECT_EQ(done, 2u);
  char z[] = "HeLLo";
  EXPECT_STREQ(kx_mbslwr(nullptr, z), "hello");
  EXPECT_STREQ(kx_mbsupr(nullptr, z), "HELLO");
  EXPECT_EQ(kx_is_mbsupper_charactor(nullptr, "7", 1), 1);
  EXPECT_EQ(kx_is_mbsupper_charactor(nullptr, "A", 1), 0);
}

// Checks which function is chosen, by its address. GB18030 gets the multibyte comparison even
// without the enhanced conversion; its two-byte characters can have an ASCII letter as second
// byte, which UTF-8 continuation bytes cannot be.
TEST_F(Case, CompareFunctionChoice) {
  struct {
    sdint4 charset, cs, enhanced;
    kx_mb_cmp_fn expect;
  } cases[] = {
      {MBS_CHARSET_UTF8, 1, 0, kx_mbs_memcmp},   {MBS_CHARSET_UTF8, 0, 0, kx_strncmp_ncs},
      {MBS_CHARSET_EUCKR, 0, 0, kx_strncmp_ncs}, {MBS_CHARSET_GB18030, 0, 0, kx_mbsncmp_ncs},
      {MBS_CHARSET_UTF8, 0, 1, kx_mbsncmp_ncs},
  };
  for (auto &c : cases) {
    use(c.charset, c.cs, c.enhanced);
    EXPECT_EQ(kx_mbsncmp_fun, c.expect);
  }
  use(MBS_CHARSET_UTF8, 1);
  // The flag outranks the case-sensitive setting made above: 0x200 makes the texts equal, 0x100
  // keeps them different.
  EXPECT_NE(kx_mbsncmp_with_flag_f(nullptr, "abc", "ABC", 3, 0x100), 0);
  EXPECT_EQ(kx_mbsncmp_with_flag_f(nullptr, "abc", "ABC", 3, 0x200), 0);
  EXPECT_NE(kx_mbsncmp_f(nullptr, "abc", "ABC", 3, 0), 0);
  EXPECT_GT(kx_mbsncmp("b", "a", 1), 0);
  EXPECT_EQ(kx_mbsncmp("a\xE4\xB8\x80x", "a\xE4\xB8\x80y", 2), 0);
  EXPECT_LT(kx_mbsncmp_ex("ab", 2, "ac", 2, 5), 0);
  // A prefix compares equal, unlike with strcmp: the comparison ends with the shorter text and the
  // extra c is not counted.
  EXPECT_EQ(kx_mbsncmp_ex("ab", 2, "abc", 3, 5), 0);
}

using Reverse = MbFixture;

TEST_F(Reverse, Characters) {
  use(MBS_CHARSET_UTF8);
  char t[] =
      "a\xE4\xB8\x80"
      "b";
  EXPECT_STREQ(kx_mbsrev(t),
               "b\xE4\xB8\x80"
               "a");
  char u2[] =
      "a\xE4\xB8\x80"
      "b";
  EXPECT_NE(kx_mbsrev_ex(u2, 5), nullptr);
  EXPECT_STREQ(u2,
               "b\xE4\xB8\x80"
               "a");
  // A cut character at the end makes the reversal fail: this function answers null, the one below
  // an error code.
  char cut[] = "ab\xE4\xB8";
  EXPECT_EQ(kx_mbsrev_ex(cut, 4), nullptr);
  char c2[] = "ab\xE4\xB8";
  EXPECT_EQ(kx_mbsrev_with_compatible_mode(nullptr, c2, 4), -6108);
  // With compat 2 and rev 0 the reversal goes by bytes, so the ideograph E4 B8 80 comes out as 80
  // B8 E4 and is no longer valid UTF-8.
  use(MBS_CHARSET_UTF8, 1, 0, 2, 0);
  char bytes[] = "a\xE4\xB8\x80";
  EXPECT_EQ(kx_mbsrev_with_compatible_mode(nullptr, bytes, 4), 0);
  EXPECT_STREQ(bytes,
               "\x80\xB8\xE4"
               "a");
  use(MBS_CHARSET_GB18030);
  char gb[] = "a\x81\x30\x81\x30\xB0\xA1";
  kx_mbsrev(gb);
  EXPECT_EQ(hex(gb), "B0A18130813061");
}

using Trim = MbFixture;

// The set is a collection of characters, not a prefix: "cba" takes a, b, c, a, b off "abcabx" and
// stops at x. Without case sensitivity "A" also removes a.
TEST_F(Trim, LeftSetAndSpaces) {
  struct {
    sdint4 cs;
    const char *text, *set, *rest;
  } cases[] = {
      {1, "aabc", "a", "bc"},
      {1, "aabc", "A", "aabc"},
      {0, "aabc", "A", "bc"},
      {1, "abcabx", "cba", "x"},
      {1, "\xE4\xB8\x80\xE4\xB8\x80z", "\xE4\xB8\x80", "z"},
      {1, "", "a", ""},
  };
  for (auto &c : cases) {
    use(MBS_CHARSET_UTF8, c.cs);
    const char *t = c.text;
    udint4 len = udint4(strlen(t));
    // Text pointer and length are both input and output: the pointer moves forward and the length
    // shrinks, without a copy.
    trim_left(nullptr, c.set, udint4(strlen(c.set)), &t, &len);
    EXPECT_EQ(std::string(t, len), c.rest) << c.text << " / " << c.set;
  }
  const char *t = "  ab  ";
  udint4 len = 6;
  trim_left_space(&t, &len);
  EXPECT_EQ(len, 4u);
  // The new length is returned and also stored through the pointer, which the next line relies on.
  EXPECT_EQ(trim_right_space(t, &len), 2u);
  EXPECT_EQ(std::string(t, len), "ab");
}

using Pad = MbFixture;

struct pad_case {
  const char *name;
  sdint4 charset;
  std::string text;
  // Measured in display columns, whereas capacity below is in bytes.
  udint4 target;
  std::string pad;
  // left picks the side of the padding. may_cut shortens the padding to the capacity where it
  // would otherwise fail, though with clob set as well an overlong result is still an error,
  // -6181.
  sdint4 left, may_cut, clob;
  ulength capacity;
  sdint4 rc;
  std::string out;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// pad_case; failures then show the case name.
void PrintTo(const pad_case &c, std::ostream *os) { *os << c.name; }

class PadCases : public ::testing::TestWithParam<pad_case> {};

// Has to stay above kPads, which takes pieces of it during its own initialisation; objects in one
// file are initialised in order of definition.
const std::string kHan3 = unhex("E4B880E4BA8CE4B889");  // three two-column characters

// A space fills a column that half a wide character would need. Three ideographs take 6 columns,
// so a target of 5 keeps two and adds one space. For "a" and 4 columns, one ideograph and a space
// fill the 3 free ones. If not even one pad character fits, nothing is added, not even a space.
// With 7 bytes of room, "ab" leaves 5 for padding: xyxyx.
const pad_case kPads[] = {
    {"lpad", MBS_CHARSET_UTF8, "ab", 5, "xy", 1, 0, 0, 100, 0, "xyxab"},
    {"rpad", MBS_CHARSET_UTF8, "ab", 5, "xy", 0, 0, 0, 100, 0, "abxyx"},
    {"lpad_straddle_text", MBS_CHARSET_UTF8, kHan3, 5, "x", 1, 0, 0, 100, 0,
     " " + kHan3.substr(0, 6)},
    {"rpad_straddle_text", MBS_CHARSET_UTF8, kHan3, 5, "x", 0, 0, 0, 100, 0,
     kHan3.substr(0, 6) + " "},
    {"cut_exact", MBS_CHARSET_UTF8, "abcdef", 3, "x", 1, 0, 0, 100, 0, "abc"},
    {"pad_straddles", MBS_CHARSET_UTF8, "a", 4, kHan3.substr(0, 3), 1, 0, 0, 100, 0,
     " " + kHan3.substr(0, 3) + "a"},
    {"pad_nothing_fits", MBS_CHARSET_UTF8, "ab", 3, kHan3.substr(0, 3), 1, 0, 0, 100, 0, "ab"},
    {"empty_pad", MBS_CHARSET_UTF8, "ab", 5, "", 1, 0, 0, 100, 0, "ab"},
    {"exact_copies", MBS_CHARSET_UTF8, "a", 5, "xy", 1, 0, 0, 100, 0, "xyxya"},
    {"gb18030", MBS_CHARSET_GB18030, "a", 4, unhex("B0A1"), 1, 0, 0, 100, 0,
     " " + unhex("B0A1") + "a"},
    {"too_long", MBS_CHARSET_UTF8, "ab", 10, "xy", 1, 0, 0, 5, -6108, ""},
    {"too_long_clob", MBS_CHARSET_UTF8, "ab", 10, "xy", 1, 1, 1, 5, -6181, ""},
    {"cut_to_fit", MBS_CHARSET_UTF8, "ab", 10, "xy", 1, 1, 0, 7, 0, "xyxyxab"},
    {"cut_text_alone_too_long", MBS_CHARSET_UTF8, "abcdef", 3, "x", 1, 0, 0, 2, -6108, ""},
    {"text_alone_too_long", MBS_CHARSET_UTF8, "abc", 9, "", 1, 0, 0, 2, -6108, ""},
    {"cut_character", MBS_CHARSET_UTF8, "ab\xE4\xB8", 5, "x", 1, 0, 0, 100, -6819, ""},
};

TEST_P(PadCases, Pads) {
  const pad_case &c = GetParam();
  // PadCases does not derive from MbFixture, so this test selects the character set itself and
  // sets it again at the end.
  kx_mb_calc_var cv = {c.charset, 1};
  kx_init_mb_char_fun(&cv);
  rt_memobj *mo = rt_memobj_vpool_create_ex(nullptr, "pad", 64 * 1024, KX_FLINE);
  ASSERT_NE(mo, nullptr);
  kxstr *buf = kxstr_create(nullptr, mo, 4);  // small: long results chain chunks
  ASSERT_NE(buf, nullptr);
  rt_env env;
  rt_env_init(&env);
  ASSERT_EQ(rt_env_err_stk_create(&env), 0);
  kxerr_sys_load();
  sdint4 rc =
      kx_get_lpad_str_low(&env, buf, c.text.data(), udint4(c.text.size()), c.target, 0, c.may_cut,
                          c.pad.data(), udint4(c.pad.size()), c.clob, c.capacity, c.left, 0);
  EXPECT_EQ(rc, c.rc);
  size_t len = kxstr_get_len(buf);
  if (rc == 0) {
    EXPECT_EQ(hex(std::string(kxstr_getstr(nullptr, mo, buf), len)), hex(c.out));
  }
  if (rc == 0) {
    EXPECT_LE(len, c.capacity);
  }
  // a failure is on the session's error stack with the builder's name
  ASSERT_EQ(kxerr_stk_get_n(&env), rc == 0 ? 0 : 1);
  if (rc != 0) {
    EXPECT_EQ(kxerr_stk_get_nth(&env, 0)->code, rc);
    EXPECT_STREQ(kxerr_stk_get_nth(&env, 0)->loc, "kx_get_lpad_str_low");
  }
  rt_env_err_stk_free(&env);
  // The buffer was created from the pool mo, so it is released before the pool is destroyed.
  kxstr_free(nullptr, mo, buf);
  rt_memobj_destroy(nullptr, mo);
  kx_mb_calc_var gb = {0, 1};
  kx_init_mb_char_fun(&gb);
}
// The name field becomes part of the test name, so it must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PadCases, ::testing::ValuesIn(kPads),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(Pad, DisplayWidth) {
  use(MBS_CHARSET_UTF8);
  udint4 w, b;
  sdint4 half;
  // Two ideographs use 4 of the 5 columns and 6 bytes; the third does not fit, and half reports
  // the column left over. The same call with 1 as fourth argument counts one column per character,
  // giving 3.
  EXPECT_EQ(kx_lpad_calc_str_display_len(nullptr, kHan3.data(), 9, 0, 5, &w, &b, &half), 0);
  EXPECT_EQ(w, 4u);
  EXPECT_EQ(b, 6u);
  EXPECT_EQ(half, 1);
  EXPECT_EQ(kx_lpad_calc_str_display_len(nullptr, kHan3.data(), 9, 1, 5, &w, &b, &half), 0);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(half, 0);
  EXPECT_EQ(kx_lpad_calc_str_display_len(nullptr, "a\xE4", 2, 0, 5, &w, &b, &half), -6819);
  use(MBS_CHARSET_UTF8, 1, 0, 2);
  // With compat 2 the cut character is no error and adds no width: only a is counted.
  EXPECT_EQ(kx_lpad_calc_str_display_len(nullptr, "a\xE4", 2, 0, 5, &w, &b, &half), 0);
  EXPECT_EQ(w, 1u);
}

using Nls = MbFixture;

TEST_F(Nls, Checks) {
  use(MBS_CHARSET_UTF8);
  // A valid text is two different single-byte characters. E passes only in the lenient mode, while
  // a two-byte character fails even there.
  struct {
    const char *text;
    sdint4 lenient, valid;
  } num[] = {{".,", 0, 1}, {"..", 0, 0}, {"+,", 0, 0},       {".", 0, 0},
             {"E,", 0, 0}, {"E,", 1, 1}, {"\xC3\xA9,", 1, 0}};
  for (auto &c : num)
    EXPECT_EQ(nls_numeric_character_is_valid(c.text, udint4(strlen(c.text)), c.lenient), c.valid)
        << c.text;
  struct {
    const char *text;
    sdint4 lenient, valid;
    udint4 len;
  } cur[] = {{"$", 0, 1, 1},        {"E", 0, 0, 1},          {"e", 1, 1, 1},
             {"US$", 0, 1, 3},      {"1$", 0, 0, 2},         {"\xE2\x82\xAC", 0, 1, 3},
             {"\xE2\x82", 0, 0, 2}, {"ab\xE2\x82", 0, 1, 2}, {"abcdefghijklm", 0, 1, 10}};
  for (auto &c : cur) {
    // The length goes in and comes out: 13 letters are reduced to 10, and a cut character at the
    // end is dropped, so "ab" plus two bytes gives 2. If the cut character is all there is, the
    // text is invalid.
    udint4 len = udint4(strlen(c.text));
    EXPECT_EQ(nls_get_l_currency_with_check(c.text, &len, c.lenient), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(len, c.len) << c.text;
    }
  }
  EXPECT_EQ(label_check_compose_name_valid("a,b"), 0);
  EXPECT_EQ(label_check_compose_name_valid("a:b"), 0);
  EXPECT_EQ(label_check_compose_name_valid("ab"), 1);
  use(MBS_CHARSET_GB18030);
  EXPECT_EQ(label_check_compose_name_valid("\xB0\x2C"),
            1);  // the comma byte sits inside a character
  EXPECT_EQ(label_check_compose_name_valid("\x81\x7E"), 1);
}

using Blanks = MbFixture;

// A cut character may be completed by blanks that follow the text. E4 starts a three-byte
// character, so with one byte present it needs 2 blanks and with two present 1.
TEST_F(Blanks, CutCharacterAndPadBlanks) {
  use(MBS_CHARSET_UTF8);
  const char *v = "ab\xE4";
  udint4 pos, bl, chars;
  EXPECT_EQ(kx_mbstr_get_pad_blank("\xE4", 1), 2);
  EXPECT_EQ(kx_mbstr_get_pad_blank("\xE4\xB8", 2), 1);
  // Both blanks go into the cut character: 3 + 2 = 5 bytes, no blanks left, 3 characters. With a
  // single blank the same mode fails and reports only the 2 whole characters.
  EXPECT_EQ(kx_mbstr_get_valid_chars_with_blank(v, 3, 2, &pos, &bl, &chars, 2), 0);
  EXPECT_EQ(pos, 5u);
  EXPECT_EQ(bl, 0u);
  EXPECT_EQ(chars, 3u);
  EXPECT_EQ(kx_mbstr_get_valid_chars_with_blank(v, 3, 1, &pos, &bl, &chars, 2), -6819);
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(chars, 2u);
  EXPECT_EQ(kx_mbstr_get_valid_chars_with_blank(v, 3, 1, &pos, &bl, &chars, 0), 0);
  udint4 len_out, blanks_out;
  EXPECT_EQ(kx_mbstr_get_valid_bytes_with_blank(v, 3, 4, &len_out, &blanks_out, 2), 0);
  EXPECT_EQ(len_out, 3u);
  EXPECT_EQ(blanks_out, 4u);
  // With 0 as last argument the cut character is dropped instead of refused: the length falls to 2
  // and no blanks are left.
  EXPECT_EQ(kx_mbstr_get_valid_bytes_with_blank(v, 3, 1, &len_out, &blanks_out, 0), 0);
  EXPECT_EQ(len_out, 2u);
  EXPECT_EQ(blanks_out, 0u);

  char dst[16];
  sdint4 err = 1;
  const char *r =
      kx_mbstr_get_valid_chars_with_blank_copy(v, 3, 3, &pos, &bl, &chars, dst, 16, 2, &err);
  EXPECT_EQ(r, dst);
  EXPECT_EQ(std::string(dst, pos), "ab\xE4  ");
  EXPECT_EQ(bl, 1u);
  EXPECT_EQ(err, 0);
  r = kx_mbstr_get_valid_chars_with_blank_copy(v, 3, 3, &pos, &bl, &chars, dst, 4, 2, &err);
  EXPECT_EQ(r, v);
  EXPECT_EQ(err, -6108);
  // This variant writes all the blanks: 3 + 3 = 6 bytes, and the blank beyond the completed
  // character counts as a fourth character.
  r = kx_mbstr_get_valid_chars_with_blank_copy_all(v, 3, 3, &pos, &chars, dst, 16, 2, &err);
  EXPECT_EQ(r, dst);
  EXPECT_EQ(pos, 6u);
  EXPECT_EQ(chars, 4u);
  r = kx_mbstr_get_valid_chars_with_blank_copy_all("ab", 2, 0, &pos, &chars, dst, 16, 2, &err);
  EXPECT_NE(r, dst);  // nothing to keep: the text itself
  EXPECT_EQ(pos, 2u);

  std::string s = "ab\xE4";
  // The failure comes with the text already changed: the whole characters are converted in place
  // and only the cut byte is left. With 2 blanks the call below succeeds and keeps the cut byte in
  // the length; the blanks are counted, not written.
  EXPECT_EQ(kx_mbsupper_with_blank(nullptr, 2, s.data(), 3, 1, &len_out, &blanks_out), -6819);
  EXPECT_EQ(s, "AB\xE4");
  EXPECT_EQ(len_out, 2u);
  EXPECT_EQ(kx_mbslower_with_blank(nullptr, 2, s.data(), 3, 2, &len_out, &blanks_out), 0);
  EXPECT_EQ(s, "ab\xE4");
  EXPECT_EQ(len_out, 3u);
  EXPECT_EQ(blanks_out, 2u);
}

}  // namespace
