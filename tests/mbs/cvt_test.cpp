// Code-page conversion: replacement rules, room and cut-character results,
// UTF-16 paths, GBK/GB18030 re-encoding and the byte counts.
#include <gtest/gtest.h>

#include <cstring>

#include "err/kxerr.h"
#include "mbs_support.h"

using namespace mbs_test;

namespace {

// Runs each conversion function over tables of small inputs and compares the return code, the
// bytes written and the source bytes consumed with fixed expectations. A row goes through a
// parameterized fixture to the helper run (run0 for the GBK and GB18030 re-encoders), which hands
// back the results. The plain tests after them cover character lengths, byte counts and the
// mapping tables, and the counts repeat many of the conversion inputs so that the two can be
// compared. The tests share no state of their own, but the last one changes the global error-text
// converter settings and has to put them back.
struct cvt_case {
  const char *name;
  cvt_fn fn;
  // Code page handed to the conversion. The GBK and GB18030 re-encoding rows use it as a switch
  // instead: 1 picks the lenient _ex function, 0 the strict one.
  sdint4 id;
  std::string src;  // hex, or raw units for UTF-16 sources
  // Room for the output in bytes. Rows that are not about room use 16, and the re-encoding test
  // takes 16 or more to mean unbounded, so the expected output of such a row has to fit in 16
  // bytes.
  slength cap;
  // In these tables 0 is success, 101 means the output room ran out, -6819 a cut or unacceptable
  // character and -2011 a code page that the function refuses.
  sdint4 rc;
  // Compared on failure too: what was converted before the stop stays in the output, as "41" does
  // when 41B0 ends in a lone lead byte.
  const char *out;  // hex
  // Source bytes consumed, not bytes written. A value of -7 means that the function never stored a
  // count, since -7 is what the counter holds before the call.
  slength used;
};

std::string src_of(const cvt_case &c) { return c.src; }
// GoogleTest finds this by argument-dependent lookup and prints the row's name on failure; without
// it the message would show a raw byte dump of the struct.
void PrintTo(const cvt_case &c, std::ostream *os) { *os << c.name; }

// Carries no state. It serves both directions between local code pages and UTF-8, since the
// function pointer in the row decides which one runs.
class LocalUtf8 : public ::testing::TestWithParam<cvt_case> {};

TEST_P(LocalUtf8, Converts) {
  const cvt_case &c = GetParam();
  cvt_result r = run(c.fn, c.id, src_of(c), c.cap);
  EXPECT_EQ(r.rc, c.rc);
  EXPECT_EQ(hex(r.out), c.out);
  EXPECT_EQ(r.used, c.used);
}

// Turns hex into a std::string, so a source keeps its length even if it contains zero bytes.
#define H(x) unhex(x)
// The replacement depends on the target and on the kind of bad input. Unmapped 8130 in GBK becomes
// EFBC9F (U+FF1F, the fullwidth question mark), while unmapped FF41 in EUC-KR becomes a plain 3F;
// towards GBK the fullwidth mark is A3BF. The strict functions report a cut character with -6819
// and the _ex ones return 0 with the same output and count. ISO 8859-1 differs: a lead byte at the
// end fails in both forms and counts as used, so 41C3 gives 2.
const cvt_case kLocalToUtf8[] = {
    {"gbk_euro", kx_LocalToUtf, PG_GBK, H("80"), 16, 0, "E282AC", 1},
    {"gb18030_80_copied", kx_LocalToUtf, PG_GB18030, H("80"), 16, 0, "80", 1},
    {"gbk_ff", kx_LocalToUtf, PG_GBK, H("FF"), 16, 0, "EFBFBD", 1},
    {"gb18030_ff", kx_LocalToUtf, PG_GB18030, H("FF"), 16, 0, "EFBFBD", 1},
    {"gbk_ideograph", kx_LocalToUtf, PG_GBK, H("B0A1"), 16, 0, "E5958A", 2},
    {"gbk_user_defined", kx_LocalToUtf, PG_GBK, H("FE50"), 16, 0, "EEA095", 2},
    {"gbk_unmapped", kx_LocalToUtf, PG_GBK, H("8130"), 16, 0, "EFBC9F", 2},
    {"cut_strict", kx_LocalToUtf, PG_GBK, H("41B0"), 16, -6819, "41", 1},
    {"cut_lenient", kx_LocalToUtf_ex, PG_GBK, H("41B0"), 16, 0, "41", 1},
    {"no_room_for_char", kx_LocalToUtf, PG_GBK, H("B0A1"), 2, 101, "", 0},
    {"no_room_mid", kx_LocalToUtf, PG_GBK, H("41B0A1"), 3, 101, "41", 1},
    {"full_with_rest", kx_LocalToUtf, PG_GBK, H("4142"), 1, 101, "41", 1},
    {"gb18030_supp", kx_LocalToUtf, PG_GB18030, H("9439FC36"), 16, 0, "F09F9880", 4},
    {"gb18030_last_cjk", kx_LocalToUtf, PG_GB18030, H("9B31A337"), 16, 0, "F0B28EAF", 4},
    {"gb18030_max", kx_LocalToUtf, PG_GB18030, H("E3329A35"), 16, 0, "F48FBFBF", 4},
    {"gb18030_beyond", kx_LocalToUtf, PG_GB18030, H("E3329A36"), 16, 0, "EFBC9F", 4},
    {"gb18030_gap", kx_LocalToUtf, PG_GB18030, H("8431A530"), 16, 0, "EFBC9F", 4},
    // The 2022 edition: FE59 holds U+9FB4, and the four-byte code that held
    // U+9FB4 now holds the private-use code point FE59 had.
    {"gb18030_2022_two", kx_LocalToUtf, PG_GB18030, H("FE59"), 16, 0, "E9BEB4", 2},
    {"gb18030_2022_four", kx_LocalToUtf, PG_GB18030, H("82359037"), 16, 0, "EEA09E", 4},
    {"gb18030_pua_kept", kx_LocalToUtf, PG_GB18030, H("FE51"), 16, 0, "EEA096", 2},
    {"gb18030_bmp_four", kx_LocalToUtf, PG_GB18030, H("8336C934"), 16, 0, "EEA095", 4},
    {"gb18030_four_no_room", kx_LocalToUtf, PG_GB18030, H("9439FC36"), 3, 101, "", 0},
    {"gb18030_cut_four", kx_LocalToUtf, PG_GB18030, H("418130"), 16, -6819, "41", 1},
    {"big5", kx_LocalToUtf, PG_BIG5, H("A440"), 16, 0, "E4B880", 2},
    {"big5_composed", kx_LocalToUtf, PG_BIG5, H("8862"), 16, 0, "C38ACC84", 2},
    {"iso8859_9", kx_LocalToUtf, PG_ISO_8859_9, H("E9"), 16, 0, "C3A9", 1},
    {"eucjp_last_0212", kx_LocalToUtf, PG_EUC_JP, H("8FF4FE"), 16, 0, "E9BB91", 3},
    {"eucjp_cut", kx_LocalToUtf, PG_EUC_JP, H("418F"), 16, -6819, "41", 1},
    {"euckr", kx_LocalToUtf, PG_EUC_KR, H("B0A1"), 16, 0, "EAB080", 2},
    {"euckr_80_copied", kx_LocalToUtf, PG_EUC_KR, H("80"), 16, 0, "80", 1},
    {"euckr_unmapped", kx_LocalToUtf, PG_EUC_KR, H("FF41"), 16, 0, "3F", 2},
    {"koi8u", kx_LocalToUtf, PG_KOI8R, H("A4"), 16, 0, "D194", 1},
    {"latin1_no_room", kx_LocalToUtf, PG_ISO_8859_1, H("E9"), 1, 101, "", 0},
    {"latin1", kx_LocalToUtf, PG_ISO_8859_1, H("E9"), 2, 0, "C3A9", 1},
    {"sql_ascii_copies", kx_LocalToUtf, PG_SQL_ASCII, H("80FF"), 16, 0, "80FF", 2},
    {"cp874", kx_LocalToUtf, PG_ISO_8859_11, H("A1"), 16, 0, "E0B881", 1},
    {"cp874_unmapped", kx_LocalToUtf, PG_ISO_8859_11, H("DB"), 16, 0, "3F", 1},
    {"utf8_passes", kx_LocalToUtf, PG_UTF8, H("E4B880"), 16, 0, "E4B880", 3},
    {"empty", kx_LocalToUtf, PG_GBK, "", 16, 0, "", 0},
    // UTF-8 to local.
    {"u_supp_gb18030", kx_UtfToLocal, PG_GB18030, H("F09F9880"), 16, 0, "9439FC36", 4},
    {"u_hangul_gbk", kx_UtfToLocal, PG_GBK, H("EAB080"), 16, 0, "A3BF", 3},
    {"u_hangul_latin5", kx_UtfToLocal, PG_ISO_8859_9, H("EAB080"), 16, 0, "3F", 3},
    {"u_hangul_euckr", kx_UtfToLocal, PG_EUC_KR, H("EAB080"), 16, 0, "B0A1", 3},
    {"u_stray_80", kx_UtfToLocal, PG_GBK, H("80"), 16, 0, "80", 1},
    {"u_stray_81", kx_UtfToLocal, PG_GBK, H("81"), 16, 0, "3F", 1},
    {"u_stray_80_sbcs", kx_UtfToLocal, PG_ISO_8859_9, H("80"), 16, 0, "80", 1},
    {"u_euro_gbk", kx_UtfToLocal, PG_GBK, H("E282AC"), 16, 0, "80", 3},
    {"u_euro_gb18030", kx_UtfToLocal, PG_GB18030, H("E282AC"), 16, 0, "A2E3", 3},
    {"u_pua_gb18030", kx_UtfToLocal, PG_GB18030, H("EEA095"), 16, 0, "8336C934", 3},
    {"u_beyond_max", kx_UtfToLocal, PG_GB18030, H("F4908080"), 16, 0, "A3BF", 4},
    {"u_malformed", kx_UtfToLocal, PG_GBK, H("C341"), 16, 0, "A3BF", 2},
    {"u_cut_strict", kx_UtfToLocal, PG_GBK, H("41E4B8"), 16, -6819, "41", 1},
    {"u_cut_lenient", kx_UtfToLocal_ex, PG_GBK, H("41E4B8"), 16, 0, "41", 1},
    {"u_no_room", kx_UtfToLocal, PG_GBK, H("E4B880"), 1, 101, "", 0},
    {"u_windows_tilde", kx_UtfToLocal, PG_EUC_JP, H("EFBD9E"), 16, 0, "A1C1", 3},
    {"u_wave_dash", kx_UtfToLocal, PG_EUC_JP, H("E3809C"), 16, 0, "A1C1", 3},
    {"u_latin1", kx_UtfToLocal, PG_ISO_8859_1, H("C3A9"), 16, 0, "E9", 2},
    {"u_latin1_lead_last", kx_UtfToLocal, PG_ISO_8859_1, H("41C3"), 16, -6819, "41", 2},
    {"u_latin1_lead_last_ex", kx_UtfToLocal_ex, PG_ISO_8859_1, H("41C3"), 16, -6819, "41", 2},
    {"u_latin1_beyond", kx_UtfToLocal, PG_ISO_8859_1, H("E4B880"), 16, 0, "3F3F80", 3},
};
// The row name becomes part of the test name, so it must be unique within its table and consist of
// letters, digits and underscores, or GoogleTest rejects the suite.
INSTANTIATE_TEST_SUITE_P(Cases, LocalUtf8, ::testing::ValuesIn(kLocalToUtf8),
                         [](const auto &i) { return std::string(i.param.name); });

// UTF-16 is read and written low byte first: B0A1 is U+554A and comes out as 4A55. A supplementary
// character needs four bytes and is never split, so 9B31A337 with room for two writes nothing and
// uses nothing. When a full buffer and a cut character coincide, the full buffer wins: 41B0
// returns 101 with room for 2 and -6819 with room for 16. In the other direction GB18030 joins
// surrogate pairs, UTF-8 encodes each surrogate as three bytes of its own, and a zero unit towards
// GBK is consumed without output.
const cvt_case kUtf16[] = {
    {"gb18030_pair", kx_LocalToUtf16, PG_GB18030, H("9B31A337"), 16, 0, "88D8AFDF", 4},
    {"gb18030_pair_no_room", kx_LocalToUtf16, PG_GB18030, H("9B31A337"), 2, 101, "", 0},
    {"gb18030_pair_room_after_a", kx_LocalToUtf16, PG_GB18030, H("419B31A337"), 4, 101, "4100", 1},
    {"gbk", kx_LocalToUtf16, PG_GBK, H("B0A1"), 16, 0, "4A55", 2},
    {"gbk_euro", kx_LocalToUtf16, PG_GBK, H("80"), 16, 0, "AC20", 1},
    {"gb18030_80", kx_LocalToUtf16, PG_GB18030, H("80"), 16, 0, "1FFF", 1},
    {"euckr_80", kx_LocalToUtf16, PG_EUC_KR, H("80"), 16, 0, "3F00", 1},
    {"latin5", kx_LocalToUtf16, PG_ISO_8859_9, H("E9"), 16, 0, "E900", 1},
    {"latin1", kx_LocalToUtf16, PG_ISO_8859_1, H("E9"), 16, 0, "E900", 1},
    {"big5_refused", kx_LocalToUtf16, PG_BIG5, H("A440"), 16, -2011, "", -7},
    {"sql_ascii_refused", kx_LocalToUtf16, PG_SQL_ASCII, H("41"), 16, -2011, "", -7},
    {"tis_refused_byte", kx_LocalToUtf16, PG_ISO_8859_11, H("DB"), 16, -6819, "", 0},
    {"tis", kx_LocalToUtf16, PG_ISO_8859_11, H("A1"), 16, 0, "010E", 1},
    {"utf8_supp", kx_LocalToUtf16, PG_UTF8, H("F09F9880"), 16, 0, "3DD800DE", 4},
    {"utf8_overlong", kx_LocalToUtf16, PG_UTF8, H("41C080"), 16, -6819, "4100", 1},
    {"utf8_overlong_e0", kx_LocalToUtf16, PG_UTF8, H("E08080"), 16, -6819, "", 0},
    {"utf8_cut", kx_LocalToUtf16, PG_UTF8, H("E4B8"), 16, -6819, "", 0},
    {"utf8_bare_continuation", kx_LocalToUtf16, PG_UTF8, H("80"), 16, -6819, "", 0},
    {"cut", kx_LocalToUtf16, PG_GBK, H("41B0"), 16, -6819, "4100", 1},
    {"full_beats_cut", kx_LocalToUtf16, PG_GBK, H("41B0"), 2, 101, "4100", 1},
    // UTF-16 to local.
    {"u16_odd", kx_Utf16ToLocal, PG_GBK, units({0x41}) + "B", 16, -6819, "41", 2},
    {"u16_one_byte", kx_Utf16ToLocal, PG_GBK, "A", 16, -6819, "", 0},
    {"u16_cesu", kx_Utf16ToLocal, PG_UTF8, units({0xD83D, 0xDE00}), 16, 0, "EDA0BDEDB880", 4},
    {"u16_pair_gb18030", kx_Utf16ToLocal, PG_GB18030, units({0xD83D, 0xDE00}), 16, 0, "9439FC36",
     4},
    {"u16_pair_no_room", kx_Utf16ToLocal, PG_GB18030, units({0xD83D, 0xDE00}), 3, 101, "", 0},
    {"u16_lone_high", kx_Utf16ToLocal, PG_GB18030, units({0xD83D}), 16, -6819, "", 0},
    {"u16_high_then_a", kx_Utf16ToLocal, PG_GB18030, units({0x41, 0xD83D, 0x41}), 16, -6819, "41",
     2},
    {"u16_surrogate_gbk", kx_Utf16ToLocal, PG_GBK, units({0xD83D}), 16, 0, "A3BF", 2},
    {"u16_latin1_wide", kx_Utf16ToLocal, PG_ISO_8859_1, units({0x100}), 16, -6819, "", 0},
    {"u16_latin1", kx_Utf16ToLocal, PG_ISO_8859_1, units({0xE9}), 16, 0, "E9", 2},
    {"u16_nul", kx_Utf16ToLocal, PG_GBK, units({0, 0x41}), 16, 0, "41", 4},
    {"u16_eucjp_refused", kx_Utf16ToLocal, PG_EUC_JP, units({0x41}), 16, -2011, "", -7},
    {"u16_tis", kx_Utf16ToLocal, PG_ISO_8859_11, units({0x0E01}), 16, 0, "A1", 2},
    {"u16_tis_gap", kx_Utf16ToLocal, PG_ISO_8859_11, units({0x0E3B}), 16, -6819, "", 0},
    {"u16_no_room", kx_Utf16ToLocal, PG_GBK, units({0x554A}), 1, 101, "", 0},
    {"u16_euckr", kx_Utf16ToLocal, PG_EUC_KR, units({0xAC00}), 16, 0, "B0A1", 2},
    {"u16_unmapped_latin5", kx_Utf16ToLocal, PG_ISO_8859_9, units({0xAC00}), 16, 0, "3F", 2},
};

// A separate suite from LocalUtf8 because names such as "gbk_euro" and "latin1" occur in both
// tables and would clash in one.
class Utf16 : public ::testing::TestWithParam<cvt_case> {};
TEST_P(Utf16, Converts) {
  const cvt_case &c = GetParam();
  // The source is passed as a std::string, since UTF-16 units such as 0x0041 contain zero bytes
  // that would end a C string early.
  cvt_result r = run(c.fn, c.id, c.src, c.cap);
  EXPECT_EQ(r.rc, c.rc);
  EXPECT_EQ(hex(r.out), c.out);
  EXPECT_EQ(r.used, c.used);
}
INSTANTIATE_TEST_SUITE_P(Cases, Utf16, ::testing::ValuesIn(kUtf16),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Routing, IdsWithoutConversionLeaveOutputsUntouched) {
  // 12 is PG_UTF16, which has a name but no conversion to or from UTF-8 here; 0, 13 and -1 lie
  // outside the known ids.
  for (sdint4 id : {sdint4(PG_UTF16), 0, 13, -1}) {
    for (cvt_fn f : {kx_LocalToUtf, kx_LocalToUtf_ex, kx_UtfToLocal, kx_UtfToLocal_ex}) {
      cvt_result r = run(f, id, "abc", 16);
      // These ids return 0 although nothing was converted, so a caller can't take 0 as proof that
      // the three counters were set. The surviving -7 shows that none of them was stored.
      EXPECT_EQ(r.rc, 0);
      EXPECT_EQ(r.chars, -7);
      EXPECT_EQ(r.used, -7);
      EXPECT_EQ(r.written, -7);
    }
  }
}

TEST(Routing, NamesAndLengths) {
  // The ids are fixed numbers, and 12 is the last one with a name.
  EXPECT_STREQ(kx_get_code_str_by_id(10), "PG_GB18030");
  EXPECT_STREQ(kx_get_code_str_by_id(12), "PG_UTF16");
  EXPECT_STREQ(kx_get_code_str_by_id(13), "UNKNOWN");
  EXPECT_EQ(pg_check_encoding(0), 0);
  EXPECT_EQ(pg_check_encoding(12), 1);
  // Lengths come from the leading bytes. For GB18030 the second byte decides: 81 30 starts a
  // four-byte character and 81 40 is a two-byte one. A stray UTF-8 continuation byte (BF) or
  // impossible lead (F8) counts as 1, so a scan still moves on. Unknown id 14 gives 0, which would
  // leave a loop that adds the length standing still.
  struct {
    sdint4 id;
    const char *text;
    sdint4 len;
  } cases[] = {{PG_GB18030, "\x81\x30\x81\x30", 4},
               {PG_GB18030, "\x81\x40", 2},
               {PG_GB18030, "\x80", 1},
               {PG_EUC_JP, "\x8F\xA1\xA1", 3},
               {PG_EUC_JP, "\x8E\xA1", 2},
               {PG_BIG5, "\x80\x40", 2},
               {PG_UTF8, "\xF0\x9F\x98\x80", 4},
               {PG_UTF8, "\xBF", 1},
               {PG_UTF8, "\xF8", 1},
               {PG_UTF16, "AB", 2},
               {14, "A", 0}};
  for (auto &c : cases)
    EXPECT_EQ(encoding_mblen(c.id, c.text, 0), c.len) << c.id << " " << hex(c.text);
}

// With the bytes that remain known: a GB18030 lead at the end reads nothing
// past it.
TEST(Routing, LengthWithRemainingBytes) {
  // The result is the length that the character should have and may exceed rem: 81 30 with two
  // bytes left gives 4. The caller has to compare the two to notice a cut character. In GB18030 a
  // second byte of 7F still leads to 4, whereas 80 gives 2, and a lead with nothing after it is
  // taken as 2.
  struct {
    sdint4 id;
    std::string text;
    slength rem;
    sdint4 len;
  } cases[] = {{PG_GB18030, "\x81", 1, 2},
               {PG_GB18030, "\x81\x30", 2, 4},
               {PG_GB18030, "\x81\x7F", 2, 4},
               {PG_GB18030, "\x81\x80", 2, 2},
               {PG_GBK, "\x81", 1, 2},
               {PG_EUC_KR, "\x80", 1, 1},
               {PG_UTF8, "\xE4\xB8", 2, 3},
               {PG_KOI8R, "\xFF", 1, 1},
               {0, "A", 1, 0}};
  // The length is cast and passed separately, so the function is told where the text ends instead
  // of relying on the terminator behind it.
  for (auto &c : cases)
    EXPECT_EQ(kx_mbchar_len_rem(c.id, reinterpret_cast<const udbyte *>(c.text.data()), c.rem),
              c.len)
        << c.id << " " << hex(c.text.c_str());
}

TEST(Characters, ValidCharsAndUnicodeValues) {
  sdint4 chars = -1, bytes = -1;
  // One byte for "a" and four for 81308130 make two characters in five bytes; the last 81 is a
  // lone lead. The counts are stored in spite of the error and describe the complete part.
  EXPECT_EQ(kx_get_valid_chars("a\x81\x30\x81\x30\x81", 6, PG_GB18030, &chars, &bytes), -6819);
  EXPECT_EQ(chars, 2);
  EXPECT_EQ(bytes, 5);
  // Null text is an empty text even with a length of 6, and the counts left by the call before are
  // cleared.
  EXPECT_EQ(kx_get_valid_chars(nullptr, 6, PG_GBK, &chars, &bytes), 0);
  EXPECT_EQ(chars, 0);
  EXPECT_NE(kx_get_valid_chars("ab", 2, 99, &chars, &bytes), 0);  // unknown id: refused, no loop

  slength c8 = 0, b8 = 0;
  // The two bytes of E4B8 are the start of a three-byte character, so the counts stop after "ab".
  EXPECT_EQ(kx_utf8_char_number("ab\xE4\xB8", 4, &c8, &b8), -6819);
  EXPECT_EQ(c8, 2);
  EXPECT_EQ(b8, 2);

  udint4 cps[8];
  sdint4 n = 0;
  // Three values come out of 80, B0A1 and 8130. The byte 80 stays 0x80 here although the GBK
  // conversions turn it into the euro sign, and the unmapped 8130 gives the fullwidth question
  // mark U+FF1F.
  EXPECT_EQ(kx_get_char_unicode_vals("\x80\xB0\xA1\x81\x30", 5, PG_GBK, cps, &n), 0);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(cps[0], 0x80u);
  EXPECT_EQ(cps[1], 0x554Au);
  EXPECT_EQ(cps[2], 0xFF1Fu);
  // The unmapped character yields a plain question mark in EUC-KR, the same split between code
  // pages as in the UTF-8 conversion.
  EXPECT_EQ(kx_get_char_unicode_vals("\xFF\x41", 2, PG_EUC_KR, cps, &n), 0);
  EXPECT_EQ(cps[0], 0x3Fu);
  // The first four bytes are complete and give U+20087. The lone 95 after them causes the error,
  // and n counts the value stored before it.
  EXPECT_EQ(kx_get_char_unicode_vals("\x95\x32\x90\x31\x95", 5, PG_GB18030, cps, &n), -6819);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(cps[0], 0x20087u);

  sdint4 l = -1;
  // E38080 is U+3000, the ideographic space, whose length of 3 is reported through l. GB18030
  // writes the same space as A1A1.
  EXPECT_EQ(kx_is_space_SBC_case("\xE3\x80\x80", 3, &l, PG_UTF8), 1);
  EXPECT_EQ(l, 3);
  EXPECT_EQ(kx_is_space_SBC_case("\xA1\xA1", 2, &l, PG_GB18030), 1);
  // Reset so that the check after the next call can tell an untouched length from the one stored
  // before: where the answer is no, l isn't written.
  l = -1;
  EXPECT_EQ(kx_is_space_SBC_case("\xA1\xA1", 2, &l, PG_BIG5), 0);
  EXPECT_EQ(l, -1);

  // UTF-8 is returned packed into an integer with the first byte highest. 0x110000 is one past the
  // last code point and gives the bytes EF BC 9F, the fullwidth question mark.
  EXPECT_EQ(kx_unicode2utf8(0x110000), 0xEFBC9Fu);
  // Four-byte codes from 90308130 on are numbered in sequence from U+10000. E3329A35 lies 83*12600
  // + 2*1260 + 25*10 + 5 = 1048575 places further, which is 0xFFFFF and so ends at U+10FFFF.
  EXPECT_EQ(kx_gb18030_to_unicode("\x90\x30\x81\x30"), 0x10000u);
  EXPECT_EQ(kx_gb18030_to_unicode("\xE3\x32\x9A\x35"), 0x10FFFFu);
  // Both directions take the character as bytes and return the other encoding packed into an
  // integer, first byte highest.
  EXPECT_EQ(kx_utf8_gb18030_ex("\xF0\x9F\x98\x80"), 0x9439FC36u);
  EXPECT_EQ(kx_gb18030_utf8_ex("\x94\x39\xFC\x36"), 0xF09F9880u);
  char b[8];
  slength len = 0;
  // This low-level writer takes values far beyond Unicode: 31 bits fit in the six-byte form, and a
  // value with bit 31 set is refused.
  EXPECT_EQ(utf16_to_utf8_low(b, 0x7FFFFFFF, 8, &len), 0);
  EXPECT_EQ(len, 6);
  EXPECT_EQ(utf16_to_utf8_low(b, 0x80000000u, 8, &len), -6819);
}

// ---------------------------------------------------------------- counts

TEST(Counts, Examples) {
  // Both start at -1 and are reused by the calls below, so a count that isn't stored would show as
  // the value of the previous call.
  slength n = -1, used = -1;
  // The euro byte 80 and B0A1 take three UTF-8 bytes each, which makes 6.
  EXPECT_EQ(kx_get_local_to_utf8_byte_num("\x80\xB0\xA1", 3, PG_GBK, &n), 0);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(kx_get_local_to_utf8_byte_num("\xE9", 1, PG_ISO_8859_9, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(kx_get_local_to_utf8_byte_num("\xA1", 1, PG_ISO_8859_11, &n), 0);
  EXPECT_EQ(n, 3);
  // The lenient count leaves out the lone B0 at the end and succeeds. The strict form below fails
  // on the same text but still stores 3 bytes of output and 2 bytes of input for the complete
  // part.
  EXPECT_EQ(kx_get_local_to_utf8_byte_num_ex2("\xB0\xA1\xB0", 3, PG_GBK, &n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(kx_get_local_to_utf8_byte_num_ex("\xB0\xA1\xB0", 3, PG_GBK, &n, &used), -6819);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(used, 2);
  // With PG_UTF16 as the source the text is counted byte by byte: 1 for "A" and 2 for E9.
  EXPECT_EQ(kx_get_local_to_utf8_byte_num("A\xE9", 2, PG_UTF16, &n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(kx_get_local_to_utf8_byte_num(nullptr, 5, PG_GBK, &n), 0);
  EXPECT_EQ(n, 0);

  // The Hangul syllable has no GBK code, so the count includes its replacement: two bytes for A3BF
  // here and one for 3F in the next call.
  EXPECT_EQ(kx_get_utf8_to_local_byte_num("\xEA\xB0\x80", 3, PG_GBK, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(kx_get_utf8_to_local_byte_num("\xEA\xB0\x80", 3, PG_ISO_8859_9, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(kx_get_utf8_to_local_byte_num("\xF0\x9F\x98\x80", 4, PG_GB18030, &n), 0);
  EXPECT_EQ(n, 4);
  // For ISO 8859-1 even the lenient count reports the cut character, in step with the _ex
  // conversion.
  EXPECT_EQ(kx_get_utf8_to_local_byte_num_ex2("A\xC3", 2, PG_ISO_8859_1, &n), -6819);
  // The count stores zeros for an id without a conversion, whereas the conversions themselves
  // leave their outputs alone.
  EXPECT_EQ(kx_get_utf8_to_local_byte_num_ex("ab", 2, PG_UTF16, &n, &used), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(used, 0);

  // A supplementary character needs a surrogate pair, hence 4 bytes; the GBK character below it
  // fits one unit.
  EXPECT_EQ(kx_get_local_to_utf16_byte_num("\x9B\x31\xA3\x37", 4, PG_GB18030, &n), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(kx_get_local_to_utf16_byte_num("\xB0\xA1", 2, PG_GBK, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(kx_get_local_to_utf16_byte_num("\xA1\xA2", 2, PG_ISO_8859_11, &n), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(kx_get_local_to_utf16_byte_num("\xA0", 1, PG_ISO_8859_11, &n), -6819);
  // Reset so that the check below shows that a refused code page leaves the count alone.
  n = -1;
  EXPECT_EQ(kx_get_utf16_to_local_byte_num("AB", 2, PG_BIG5, &n), -2011);
  EXPECT_EQ(n, -1);
  std::string u = units({0x100});
  // ISO 8859-1 ends at 0xFF, so 0x100 is an error here and is not counted as a question mark.
  EXPECT_EQ(kx_get_utf16_to_local_byte_num(u.data(), 2, PG_ISO_8859_1, &n), -6819);
  // The code page is checked before the text: even null with length 0 is refused for Big5.
  EXPECT_EQ(kx_get_local_to_utf16_byte_num(nullptr, 0, PG_BIG5, &n), -2011);

  // FE50 grows to the four bytes 8336C934 and the euro byte 80 to the two bytes A2E3, 6 in all.
  // The next count goes the other way and shrinks them to 2 + 1 = 3.
  EXPECT_EQ(kx_get_gbk_to_gb18030_byte_num("\xFE\x50\x80", 3, &n), 0);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(kx_get_gb18030_to_gbk_byte_num("\x83\x36\xC9\x34\xA2\xE3", 6, &n), 0);
  EXPECT_EQ(n, 3);
  // The plain count includes a lone lead byte because the plain conversion copies it; the _ex
  // count drops it. The GB18030 pair below does the same with the cut 81 30.
  EXPECT_EQ(kx_get_gbk_to_gb18030_byte_num("\xB0", 1, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(kx_get_gbk_to_gb18030_byte_num_ex("\xB0", 1, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(kx_get_gb18030_to_gbk_byte_num("A\x81\x30", 3, &n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(kx_get_gb18030_to_gbk_byte_num_ex("A\x81\x30", 3, &n), 0);
  EXPECT_EQ(n, 1);
}

// ---------------------------------------------------------------- GBK / GB18030

const cvt_case kGbk[] = {
    {"fe50", nullptr, 0, H("FE50"), 16, 0, "8336C934", 2},
    {"fe51_same", nullptr, 0, H("FE51"), 16, 0, "FE51", 2},
    {"fe7f_copied", nullptr, 0, H("FE7F"), 16, 0, "FE7F", 2},
    {"fea0_same", nullptr, 0, H("FEA0"), 16, 0, "FEA0", 2},
    {"fe9f_last_moved", nullptr, 0, H("FE9F"), 16, 0, "8336CF39", 2},
    {"euro", nullptr, 0, H("80"), 16, 0, "A2E3", 1},
    {"euro_no_room", nullptr, 0, H("4180"), 2, 101, "41", 1},
    {"four_no_room", nullptr, 0, H("FE50"), 3, 101, "", 0},
    {"lone_lead_copied", nullptr, 0, H("41B0"), 16, 0, "41B0", 2},
    {"lone_lead_lenient", nullptr, 1, H("41B0"), 16, 0, "41", 1},
    {"full_with_rest", nullptr, 0, H("4142"), 1, 101, "41", 1},
};
// Four-byte codes from 8336C934 to 8336CF39 have a two-byte GBK form. 8336C933, one before the
// range, and supplementary codes such as 90308130 are copied unchanged, four bytes each. A cut
// code is copied by the plain function, so 418130 needs three bytes of room and returns 101 with
// two.
const cvt_case kGb18030[] = {
    {"to_fe50", nullptr, 0, H("8336C934"), 16, 0, "FE50", 4},
    {"to_fe9f", nullptr, 0, H("8336CF39"), 16, 0, "FE9F", 4},
    {"euro", nullptr, 0, H("A2E3"), 16, 0, "80", 2},
    {"supp_copied", nullptr, 0, H("90308130"), 16, 0, "90308130", 4},
    {"outside_range_copied", nullptr, 0, H("8336C933"), 16, 0, "8336C933", 4},
    {"cut_copied", nullptr, 0, H("418130"), 16, 0, "418130", 3},
    {"cut_lenient", nullptr, 1, H("418130"), 16, 0, "41", 1},
    {"cut_no_room", nullptr, 0, H("418130"), 2, 101, "41", 1},
    {"four_no_room", nullptr, 0, H("90308130"), 3, 101, "", 0},
    {"two_copied", nullptr, 0, H("B0A1"), 16, 0, "B0A1", 2},
};

// The bool is the direction: true converts GBK to GB18030, false the reverse.
class GbkGb : public ::testing::TestWithParam<std::pair<bool, cvt_case>> {};
TEST_P(GbkGb, ReEncodes) {
  auto [to_gb, c] = GetParam();
  // The row's own function pointer is null in these tables; direction and id together pick one of
  // the four functions.
  cvt0_fn f = to_gb ? (c.id ? kx_GbkToGb18030_ex : kx_GbkToGb18030)
                    : (c.id ? kx_Gb18030ToGbk_ex : kx_Gb18030ToGbk);
  cvt_result r = run0(f, c.src, c.cap);
  EXPECT_EQ(r.rc, c.rc);
  EXPECT_EQ(hex(r.out), c.out);
  EXPECT_EQ(r.used, c.used);
  // Unbounded, the count equals the conversion.
  if (c.cap >= 16) {
    slength n = -1;
    // The two counting functions take their last two arguments in opposite order: the lenient flag
    // comes before the result pointer in the first and after it in the second.
    if (to_gb)
      kx_get_gbk_to_gb18030_byte_num_inner(c.src.data(), slength(c.src.size()), c.id, &n);
    else
      kx_get_gb18030_to_gbk_byte_num_inner(c.src.data(), slength(c.src.size()), &n, c.id);
    EXPECT_EQ(n, r.written);
  }
}
// Joins both tables into one list and tags each row with its direction, so that a single test body
// covers them.
std::vector<std::pair<bool, cvt_case>> gbk_cases() {
  std::vector<std::pair<bool, cvt_case>> v;
  for (auto &c : kGbk) v.push_back({true, c});
  for (auto &c : kGb18030) v.push_back({false, c});
  return v;
}
// The direction goes in front of the name because "euro" and "four_no_room" are in both tables and
// test names must not repeat.
INSTANTIATE_TEST_SUITE_P(Cases, GbkGb, ::testing::ValuesIn(gbk_cases()), [](const auto &i) {
  return std::string(i.param.first ? "gbk_" : "gb18030_") + i.param.second.name;
});

TEST(Tables, ReEncodingTablesAndChoice) {
  sdint4 n = -1;
  // The first argument is the source and the second the target. The table stays usable after the
  // call and n receives its number of pairs.
  const kx_map_pair *t = choose_map(PG_GBK, PG_GB18030, &n);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(n, 80);
  int same = 0;
  // The 80 pairs cover FE50 to FE9F. 14 of them map to themselves, which leaves 66 codes that
  // really move.
  for (int k = 0; k < n; ++k) same += t[k].key == t[k].val;
  EXPECT_EQ(same, 14);
  t = choose_map(PG_GB18030, PG_GBK, &n);
  // Only the moved codes are in the reverse table: from 8336C934 to 8336CF39 there are 6*10 + 5 +
  // 1 = 66.
  EXPECT_EQ(n, 66);
  EXPECT_EQ(t[0].key, 0x8336C934u);
  EXPECT_EQ(t[65].key, 0x8336CF39u);
  // A marker value: where no table exists the result is null and n keeps what it held, so the
  // pointer has to be tested before n is used.
  n = -5;
  EXPECT_EQ(choose_map(PG_ISO_8859_1, PG_UTF8, &n), nullptr);
  EXPECT_EQ(n, -5);
  EXPECT_EQ(choose_map2(PG_BIG5, PG_UTF16, &n), nullptr);
  EXPECT_NE(choose_map2(PG_UTF16, PG_EUC_KR, &n), nullptr);
  EXPECT_EQ(n, 17048);
  // The lookup returns the last probe; callers compare the key.
  kx_map_pair small[] = {{1, 10}, {3, 30}, {5, 50}};
  // A missing key still returns a valid index, as the search for 4 shows, so a caller that skips
  // the key comparison would take a neighbour's value. An empty table gives -1, which must not be
  // used as an index.
  EXPECT_EQ(bin_search2(3, small, 3), 1);
  EXPECT_EQ(bin_search2(5, small, 3), 2);
  EXPECT_NE(small[bin_search2(4, small, 3)].key, 4u);
  EXPECT_EQ(bin_search2(4, small, 0), -1);
}

TEST(Tables, PairCounts) {
  struct {
    sdint4 id;
    // Pairs from local to UTF-8, from UTF-8 to local and from local to UTF-16. A zero in the last
    // column means that no UTF-16 table is offered for that code page.
    sdint4 lu, ul, u16;
  } cases[] = {
      {PG_GBK, 21872, 21872, 21872},
      {PG_ISO_8859_9, 128, 128, 128},
      {PG_EUC_KR, 17048, 17048, 17048},
      {PG_KOI8R, 128, 128, 0},
      {PG_ISO_8859_11, 97, 97, 0},
      // Generated from glibc: see docs/charsets.md for how these differ
      // from the published counts.
      {PG_BIG5, 18463, 18459, 0},
      {PG_EUC_JP, 13198, 13182, 0},
      {PG_GB18030, 133581, 133581, 133581},
  };
  for (auto &c : cases) {
    sdint4 n = 0;
    ASSERT_NE(choose_map(c.id, PG_UTF8, &n), nullptr);
    EXPECT_EQ(n, c.lu) << c.id;
    ASSERT_NE(choose_map(PG_UTF8, c.id, &n), nullptr);
    EXPECT_EQ(n, c.ul) << c.id;
    // Cleared so that the count left by the UTF-8 lookup can't pass for a UTF-16 one where no
    // table is found.
    n = 0;
    choose_map2(c.id, PG_UTF16, &n);
    EXPECT_EQ(n, c.u16) << c.id;
    // Sorted by key, unsigned.
    const kx_map_pair *t = choose_map(c.id, PG_UTF8, &n);
    // Strictly rising keys mean that no local code occurs twice, and the binary search depends on
    // the order.
    for (int k = 1; k < n; ++k) ASSERT_LT(t[k - 1].key, t[k].key) << c.id;
    t = choose_map(PG_UTF8, c.id, &n);
    // Equal neighbours are allowed in this direction, so the order is checked without requiring
    // unique keys.
    for (int k = 1; k < n; ++k) ASSERT_LE(t[k - 1].key, t[k].key) << c.id;
  }
}

TEST(Ucvt, MessageLayerPair) {
  // Fatal on failure, because the next lines read through the pointer.
  ASSERT_EQ(g_ucvt, &g_ucvt_space);
  EXPECT_EQ(g_ucvt->local_to_utf, &kx_LocalToUtf);
  EXPECT_EQ(g_ucvt->utf_to_local, &kx_UtfToLocal);
}

// The error table lies below this module and gets the converter only through
// the hook set as the library loads: without it a GB18030 process would be
// handed UTF-8 error texts.
TEST(Ucvt, ErrorTextsOfALocalProcess) {
  // Has to match the Chinese text that the error table holds for -6108, since the expected result
  // is made from it by the converter itself.
  const char *utf8 = "字符串截断";
  char want[64];
  slength chars = 0, used = 0, written = 0;
  // One byte is held back for the terminator that is added by hand below; the returned length says
  // where it goes.
  ASSERT_EQ(kx_UtfToLocal(utf8, static_cast<slength>(strlen(utf8)), PG_GB18030, want,
                          sizeof want - 1, &chars, &used, &written),
            0);
  want[written] = '\0';
  // The settings are global to the process. They are copied here and restored before the checks,
  // so later tests see the original code page and converter.
  kxerr_ucvt saved = g_kxerr_cvt_space;
  g_kxerr_cvt_space.utf_to_local = nullptr;
  g_kxerr_cvt_space.local_code = PG_GB18030;
  char buf[64];
  kxerr_get_err_desc_with_langage(-6108, KXERR_LANG_CN, buf, sizeof buf, 0);
  g_kxerr_cvt_space = saved;
  EXPECT_STREQ(buf, want);
  // Rules out the case where the text came back unconverted.
  EXPECT_NE(std::string(buf), utf8);
}

}  // namespace
