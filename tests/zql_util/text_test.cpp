/*
 * Fixes the exact results of the text helpers: bounded copies by bytes and by whole characters,
 * character counts, lower-casing, blank handling, and the choice and use of conversion modes
 * between code pages. The copy tables fill the destination with '#' first and then look at the
 * byte after the expected output, so an overrun is caught along with a wrong result. The final
 * test has no table: it compares the whole-character copy with a plain forward reading of
 * pseudo-random bytes, for every capacity from zero to slightly above the source length.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "zql/src/types/zql_util.h"

namespace {

// ret counts copied source bytes without the NUL, while out_len counts everything written. For
// "abcd" with cap 5 and a terminator they are 4 and 5; with cap 0 both are 0.
struct CopyCase {
  const char *src;
  // A limit of 0 sets no limit. A limit of 3 with cap 10 acts like cap 3, which leaves 2 bytes and
  // the NUL when terminating and 3 bytes otherwise.
  slength len, cap, limit;
  sdint4 term;
  slength ret;
  sdint4 rc;
  const char *out;  // bytes in dst (NUL included when written)
  slength out_len;
};

TEST(StrcpyN, CapacityEdges) {
  const CopyCase cases[] = {
      // terminate: exact fit needs cap = len + 1
      {"abcd", 4, 5, 0, 1, 4, 70000, "abcd\0", 5},
      {"abcd", 4, 4, 0, 1, 3, 70004, "abc\0", 4},
      {"abcd", 4, 3, 0, 1, 2, 70004, "ab\0", 3},
      {"abcd", 4, 1, 0, 1, 0, 70004, "\0", 1},
      {"abcd", 4, 0, 0, 1, 0, 70004, "", 0},
      // without terminate: exact fit is cap = len
      {"abcd", 4, 4, 0, 0, 4, 70000, "abcd", 4},
      {"abcd", 4, 3, 0, 0, 3, 70004, "abc", 3},
      {"abcd", 4, 0, 0, 0, 0, 70004, "", 0},
      {"abcd", 4, -5, 0, 0, 0, 70004, "", 0},
      // -3: NUL-terminated source
      {"abcd", -3, 10, 0, 1, 4, 70000, "abcd\0", 5},
      {"", -3, 0, 0, 1, 0, 70000, "", 0},
      {"", 0, 1, 0, 1, 0, 70000, "\0", 1},
      // a limit not above the capacity replaces it; a larger one does not
      {"abcdef", 6, 10, 3, 1, 2, 70004, "ab\0", 3},
      {"abcdef", 6, 4, 9, 1, 3, 70004, "abc\0", 4},
      {"abcdef", 6, 10, 3, 0, 3, 70004, "abc", 3},
      // a null source copies nothing
      {nullptr, 5, 4, 0, 1, 0, 70000, "\0", 1},
  };
  // A negative capacity behaves like zero: nothing is written and 70004 is reported. An empty
  // source at cap 0 still gives 70000 even though its NUL has no room, because no source byte was
  // lost.
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << (k.src ? k.src : "(null)") << " len " << k.len << " cap "
                                    << k.cap << " limit " << k.limit << " term " << k.term);
    char dst[16];
    memset(dst, '#', sizeof dst);
    sdint4 rc = 0;
    slength ret = zql_strcpy_n(dst, k.cap, k.src, k.len, k.limit, k.term, &rc);
    EXPECT_EQ(ret, k.ret);
    EXPECT_EQ(rc, k.rc);
    // Both strings are built with an explicit length because the expected bytes contain a NUL, at
    // which a plain string comparison would stop.
    EXPECT_EQ(std::string(dst, k.out_len), std::string(k.out, k.out_len));
    EXPECT_EQ(dst[k.out_len], '#');  // nothing past what was written
  }
}

TEST(StrcpyN, BytesForm) {
  // Here an empty source at cap 0 gives 70004 when a terminator is asked for, whereas zql_strcpy_n
  // gives 70000 for an empty string at that capacity. This form takes no limit, so that column
  // stays 0.
  const CopyCase cases[] = {
      {"abcd", 4, 5, 0, 1, 4, 70000, "abcd\0", 5}, {"abcd", 4, 4, 0, 1, 3, 70004, "abc\0", 4},
      {"abcd", 4, 4, 0, 0, 4, 70000, "abcd", 4},   {"abcd", 4, 3, 0, 0, 3, 70004, "abc", 3},
      {"", 0, 0, 0, 1, 0, 70004, "", 0},           {"ab", -3, 0, 0, 0, 0, 70004, "", 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << k.src << " cap " << k.cap << " term " << k.term);
    char dst[16];
    memset(dst, '#', sizeof dst);
    sdint4 rc = 0;
    EXPECT_EQ(zql_strcpy_n_bytes(dst, k.cap, k.src, k.len, k.term, &rc), k.ret);
    EXPECT_EQ(rc, k.rc);
    EXPECT_EQ(std::string(dst, k.out_len), std::string(k.out, k.out_len));
    EXPECT_EQ(dst[k.out_len], '#');
  }
}

// There is no field for the expected bytes: the output must be an unchanged prefix of src, so ret
// alone determines it.
struct CharCopyCase {
  sdint4 cp;
  const char *src;
  slength len, cap;
  sdint4 term;
  slength ret;
  sdint4 rc;
};

// "a" + U+4E2D + "b" in UTF-8 (5 bytes); "a" + the two-byte D6 D0 + the
// four-byte 81 30 81 30 + "b" in GB18030 (8 bytes).
const char kUtf8[] =
    "a\xE4\xB8\xAD"
    "b";
// The literal is split before the b because a hex escape takes in every hex digit that follows,
// and b is one.
const char kGb[] =
    "a\xD6\xD0\x81\x30\x81\x30"
    "b";

TEST(StrcpyNChars, WholeCharactersAtEveryEdge) {
  // Characters end after bytes 1, 4 and 5 in kUtf8 and after 1, 3, 7 and 8 in kGb. ret must be the
  // largest of these that fits in cap, less one byte when a NUL is added. For kGb with cap 7 and a
  // NUL the room is 6, so the copy ends at 3.
  const CharCopyCase cases[] = {
      {PG_UTF8, kUtf8, 5, 6, 1, 5, 70000},  // exact, with the NUL
      {PG_UTF8, kUtf8, 5, 5, 1, 4, 70004},  // one short: the b goes
      {PG_UTF8, kUtf8, 5, 4, 1, 1, 70004},  // the 3-byte character does not fit in 3
      {PG_UTF8, kUtf8, 5, 2, 1, 1, 70004},
      {PG_UTF8, kUtf8, 5, 1, 1, 0, 70004},  // room for the NUL only
      {PG_UTF8, kUtf8, 5, 0, 1, 0, 70004},
      {PG_UTF8, kUtf8, 5, 5, 0, 5, 70000},  // chunk form: exact is cap = len
      {PG_UTF8, kUtf8, 5, 4, 0, 4, 70004},
      {PG_UTF8, kUtf8, 5, 3, 0, 1, 70004},
      {PG_UTF8, kUtf8, 5, 0, 0, 0, 70004},
      {PG_UTF8, kUtf8, -3, 6, 1, 5, 70000},
      {PG_UTF8, "ab\xE4\xB8", 4, 10, 1, 2, 70004},  // a source ending inside a character
      {PG_GB18030, kGb, 8, 9, 1, 8, 70000},
      {PG_GB18030, kGb, 8, 8, 1, 7, 70004},
      {PG_GB18030, kGb, 8, 7, 1, 3, 70004},  // the four-byte character needs 7
      {PG_GB18030, kGb, 8, 3, 1, 1, 70004},
      {PG_GB18030, kGb, 8, 1, 1, 0, 70004},
      {PG_GB18030, kGb, 8, 8, 0, 8, 70000},
      {PG_GB18030, kGb, 8, 6, 0, 3, 70004},
      {PG_GB18030, "a\x81", 2, 5, 1, 1, 70004},  // lead byte without its second byte
      {PG_GBK, "\xD6\xD0\xB9\xFA", 4, 4, 1, 2, 70004},
      {PG_BIG5, "\xA4\xA4x", 3, 3, 0, 3, 70000},
      {PG_EUC_KR, "x\xB0\xA1", 3, 3, 1, 1, 70004},
      {PG_ISO_8859_1, "\xE9\xE8\xE0", 3, 3, 1, 2, 70004},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << "cp " << k.cp << " cap " << k.cap << " term " << k.term);
    char dst[16];
    memset(dst, '#', sizeof dst);
    sdint4 rc = 0;
    slength ret = zql_strcpy_n_chars(dst, k.cap, k.src, k.len, k.cp, k.term, &rc);
    EXPECT_EQ(ret, k.ret);
    EXPECT_EQ(rc, k.rc);
    EXPECT_EQ(memcmp(dst, k.src, (size_t)ret), 0);
    // With cap 0 there is no room for the NUL and dst must stay untouched; with cap 1 the NUL is
    // written although ret is 0.
    if (k.term && k.cap >= 1) {
      EXPECT_EQ(dst[ret], 0);
    }
    slength used = ret + (k.term && k.cap >= 1 ? 1 : 0);
    EXPECT_EQ(dst[used], '#');
  }
}

TEST(StrcpyNChars, Utf16UnitsAndTwoByteTerminator) {
  // The literal spells seven bytes, and its implicit NUL supplies the second byte of the two-byte
  // terminator.
  const char w[] = "a\0b\0c\0\0";  // three UTF-16 units and a terminator
  char dst[8];
  memset(dst, '#', sizeof dst);
  sdint4 rc = 0;
  // The terminator takes 2 of the 7 bytes and the remaining 5 hold two whole units, so 4 bytes are
  // copied and dst[6] stays untouched although it lies within the capacity.
  EXPECT_EQ(zql_strcpy_n_chars(dst, 7, w, 6, PG_UTF16, 1, &rc), 4);
  EXPECT_EQ(rc, 70004);
  EXPECT_EQ(memcmp(dst, "a\0b\0\0\0", 6), 0);
  EXPECT_EQ(dst[6], '#');
  // With -3 the source ends at the first zero unit, not at the first zero byte, which is already
  // the second byte here. The 6 bytes and the terminator fill the 8 bytes exactly.
  EXPECT_EQ(zql_strcpy_n_chars(dst, 8, w, -3, PG_UTF16, 1, &rc), 6);
  EXPECT_EQ(rc, 70000);
}

TEST(CaclChars, WholeCharactersAndIncompleteTails) {
  struct Case {
    sdint4 cp;
    const char *text;
    slength len;
    sdint4 rc;
    slength chars, bytes;
  } cases[] = {
      {PG_UTF8, kUtf8, 5, 70000, 3, 5},
      {PG_UTF8, kUtf8, -3, 70000, 3, 5},
      {PG_UTF8, kUtf8, 3, -70037, 1, 1},
      {PG_UTF8, "\x80\xBF", 2, 70000, 2, 2},  // stray continuation bytes count as characters
      {PG_GB18030, kGb, 8, 70000, 4, 8},
      {PG_GB18030, kGb, 6, -70037, 2, 3},
      {PG_GB18030, "\x81", 1, -70037, 0, 0},
      {PG_GBK,
       "\xD6\xD0"
       "a",
       3, 70000, 2, 3},
      {PG_BIG5, "\xA4", 1, -70037, 0, 0},
      {PG_EUC_JP,
       "\x8F\xA1\xA1"
       "x",
       4, 70000, 2, 4},
      {PG_UTF8, "", 0, 70000, 0, 0},
      {PG_UTF8, nullptr, 4, -70037, 0, 0},
  };
  // When the text ends inside a character the result is -70037 and the counts cover the whole
  // characters before it. Six bytes of kGb hold a, a two-byte character and three bytes of a
  // four-byte one, giving 2 characters and 3 bytes. Null text with a positive length is reported
  // the same way, with zero counts.
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << "cp " << k.cp << " len " << k.len);
    // The -9 is not a possible count, so it shows if the call leaves an output unset, also on the
    // failing rows.
    slength chars = -9, bytes = -9;
    EXPECT_EQ(zql_cacl_chars(k.text, k.len, k.cp, &chars, &bytes), k.rc);
    EXPECT_EQ(chars, k.chars);
    EXPECT_EQ(bytes, k.bytes);
  }
}

// In GBK, GB18030 and Big5 the second byte of a character can have the value of an ASCII capital,
// such as 0x41 or 0x5A. Lower-casing byte by byte would turn it into another character, so the
// text has to be walked character by character.
TEST(TextHelpers, LowerCaseLeavesMultiByteCharactersAlone) {
  struct Case {
    sdint4 cp;
    const char *in, *out;
  } cases[] = {
      {PG_UTF8,
       "ABC\xE4\xB8\xAD"
       "D",
       "abc\xE4\xB8\xAD"
       "d"},
      {PG_GBK,
       "\x81\x41"
       "BC",
       "\x81\x41"
       "bc"},  // 0x41 is a second byte here
      {PG_GB18030, "X\x81\x5A", "x\x81\x5A"},
      {PG_BIG5, "\xA4\x43Q", "\xA4\x43q"},
      {PG_UTF8, "", ""},
  };
  for (const auto &k : cases) {
    std::string s = k.in;
    // The call changes the buffer in place and gets no length, so it relies on the NUL that
    // std::string keeps after its data.
    zql_lower_case(k.cp, s.data());
    EXPECT_EQ(s, k.out);
  }
  // A null string has to be accepted; the check is simply that the call returns.
  zql_lower_case(PG_UTF8, nullptr);
}

TEST(TextHelpers, NumberStringsEmptyStringsAndBlanks) {
  struct {
    const char *text;
    sdint4 len, ok;
  } nums[] = {{"5236", 4, 1}, {"52a6", 4, 0}, {"52", 4, 0},    {"12345", 3, 1},
              {"x", 0, 1},    {"", 0, 0},     {nullptr, 1, 0}, {"1", -1, 0}};
  // The first len characters decide, so "12345" with 3 passes, while "52" with 4 fails because the
  // text ends early. A length of 0 passes for "x" but not for an empty string, and null text or a
  // negative length fails.
  for (const auto &k : nums)
    EXPECT_EQ(zql_is_valid_num_str(k.text, k.len), k.ok) << (k.text ? k.text : "null");
  struct {
    const char *text;
    slength len;
    sdint4 empty;
  } empties[] = {{"   ", -3, 1}, {" a ", -3, 0}, {"", -3, 1},    {"ab", 0, 1},
                 {"  x", 2, 1},  {"\t", 1, 0},   {nullptr, 3, 1}};
  // Blank means spaces: a tab makes the text non-empty. The length bounds the look, so "  x" with
  // 2 is empty, and so are null text and a length of 0.
  for (const auto &k : empties) EXPECT_EQ(zql_is_str_empty(k.text, k.len), k.empty);
  char buf[8] = "ab#####";
  // The last argument is an end position, not a count: 2 and 5 fill bytes 2, 3 and 4.
  zql_fill_space(buf, 2, 5);
  EXPECT_EQ(std::string(buf, 7), "ab   ##");
  // An end before the start must write nothing.
  zql_fill_space(buf, 5, 3);
  EXPECT_EQ(std::string(buf, 7), "ab   ##");
}

TEST(ConversionModes, BetweenCodePages) {
  struct {
    sdint4 from, to, mode;
  } modes[] = {{PG_UTF8, PG_GBK, 1},  {PG_UTF8, PG_GB18030, 1}, {PG_GBK, PG_UTF8, 2},
               {PG_BIG5, PG_UTF8, 2}, {PG_GBK, PG_GB18030, 3},  {PG_GB18030, PG_GBK, 4},
               {PG_UTF8, PG_UTF8, 0}, {PG_GBK, PG_GBK, 0},      {PG_GBK, PG_BIG5, 0},
               {PG_UTF16, PG_UTF8, 2}};
  // The mode is 1 from UTF-8, 2 to UTF-8, 3 from GBK to GB18030 and 4 for the reverse. Equal pages
  // give 0, and so does a pair without a direct route, such as GBK to Big5.
  for (const auto &k : modes)
    EXPECT_EQ(zql_get_cnvt_mode(k.from, k.to), k.mode) << k.from << "->" << k.to;

  struct {
    sdint4 local, server, to_server, from_server;
  } pairs[] = {
      {PG_UTF8, PG_GBK, 1, 2},    {PG_UTF8, PG_GB18030, 1, 2},    {PG_GBK, PG_UTF8, 2, 1},
      {PG_EUC_KR, PG_UTF8, 2, 1}, {PG_GBK, PG_GB18030, 3, 4},     {PG_GB18030, PG_GBK, 0, 0},
      {PG_UTF8, PG_UTF8, 0, 0},   {PG_GB18030, PG_GB18030, 0, 0}, {PG_GBK, PG_BIG5, 0, 0},
  };
  // The two directions normally mirror each other, as 1 with 2 and 3 with 4. A GB18030 client on a
  // GBK server is the exception: it gives 0 both ways, although zql_get_cnvt_mode returns 4 for
  // that pair of pages.
  for (const auto &k : pairs) {
    SCOPED_TRACE(testing::Message() << k.local << "/" << k.server);
    EXPECT_EQ(zql_need_cnvt(k.local, k.server, ZQL_CNVT_DIR_TO_SERVER), k.to_server);
    EXPECT_EQ(zql_need_cnvt(k.local, k.server, ZQL_CNVT_DIR_FROM_SERVER), k.from_server);
    // A direction that is neither of the two constants asks for no conversion.
    EXPECT_EQ(zql_need_cnvt(k.local, k.server, 3), 0);
  }
}

// Each mode converts its own way: the names say the direction of a reply
// (server_code the source of mode 2, local_code the target of mode 1),
// and modes 3 and 4 are mirror images, never the same table.
TEST(ConversionModes, CharsetConvertByMode) {
  const std::string zhong_utf8 = "\xE4\xB8\xAD", zhong_gbk = "\xD6\xD0";
  // The euro sign: one byte in GBK, two in GB18030.
  const std::string euro_gbk = "\x80", euro_gb18030 = "\xA2\xE3";
  struct {
    sdint4 mode, server, local;
    std::string in, out;
  } cases[] = {
      {1, PG_UTF8, PG_GBK, zhong_utf8, zhong_gbk},
      {2, PG_GBK, PG_UTF8, zhong_gbk, zhong_utf8},
      // The source page of mode 2 is server_code, not local_code.
      {2, PG_GBK, PG_BIG5, zhong_gbk, zhong_utf8},
      {3, PG_GBK, PG_GB18030, euro_gbk, euro_gb18030},
      {3, PG_GBK, PG_GB18030, euro_gb18030, euro_gb18030},
      {4, PG_GB18030, PG_GBK, euro_gb18030, euro_gbk},
      {4, PG_GB18030, PG_GBK, zhong_gbk + euro_gb18030, zhong_gbk + euro_gbk},
  };
  // In the last row the first character has the same bytes in both pages and passes through, while
  // the euro sign shrinks from two bytes to one, so 4 bytes are used and 3 written. Input that is
  // already in the two-byte form passes mode 3 unchanged.
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << k.mode << " " << testing::PrintToString(k.in));
    char out[16] = {};
    slength chars = -1, used = -1, written = -1;
    const sdint4 r =
        zql_charset_convert(k.mode, k.server, k.local, k.in.data(), (slength)k.in.size(), out,
                            sizeof out, &chars, &used, &written);
    // A conversion that ran returns 0, but mode 0 below returns 70000, so a test for 70000 would
    // misread a successful conversion.
    EXPECT_EQ(r, 0);
    EXPECT_EQ(used, (slength)k.in.size());
    EXPECT_EQ(std::string(out, (size_t)written), k.out);
  }
  // Another mode leaves the output alone.
  char out[4] = {'x', 'x', 'x', 'x'};
  // The counters start at -1, so the later check for 0 proves that written is set even when
  // nothing is converted.
  slength chars = -1, used = -1, written = -1;
  EXPECT_EQ(
      zql_charset_convert(0, PG_GBK, PG_UTF8, "ab", 2, out, sizeof out, &chars, &used, &written),
      70000);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(written, 0);
}

}  // namespace

namespace {

// Whole characters that fit, read one character at a time from the start.
slength reference_prefix(sdint4 cp, const std::string &s, slength room) {
  slength i = 0, len = (slength)s.size();
  while (i < len) {
    // The remaining length is passed so that a character cut off by the end of the text can be
    // recognised and reported as 0.
    sdint4 n = zql_mbchar_len(cp, (const udbyte *)s.data() + i, len - i);
    // Stopping at 0 also keeps the loop from running forever, since i would no longer advance.
    // With kUtf8 and room 3, a is taken, the next character would end at 4, and the result is 1.
    if (n == 0 || i + n > room) break;
    i += n;
  }
  return i;
}

TEST(StrcpyNChars, AgreesWithACharacterByCharacterReading) {
  // bytes that open, continue or break characters in each code page
  const udbyte pool[] = {'a',  ' ',  0x7F, 0x80, 0x81, 0xA1, 0xBF, 0xC3, 0xD6, 0xE4,
                         0xEF, 0xF0, 0xF7, 0xF8, 0xFE, 0xFF, 0x30, 0x39, 0x40, 0x8F};
  // The fixed seed gives the same byte sequences on each run, so a failing round can be repeated.
  std::mt19937 rng(20240229);
  for (sdint4 cp : {PG_UTF8, PG_GB18030, PG_GBK, PG_BIG5, PG_EUC_JP}) {
    for (int round = 0; round < 300; ++round) {
      size_t n = rng() % 200;
      std::string s;
      // In a run of 0x81 bytes the character boundaries depend on the distance from the start, so
      // looking back a few bytes from the cut cannot find them. The single x put in below shifts
      // the boundaries after it.
      bool runs = round % 3 == 0;  // long runs of one byte defeat local resynchronisation
      udbyte run = pool[rng() % sizeof pool];
      for (size_t i = 0; i < n; ++i) s.push_back((char)(runs ? run : pool[rng() % sizeof pool]));
      if (runs && n > 3) s[rng() % n] = 'x';
      // The range covers no room at all, each possible cut, the exact fit with a NUL at n + 1 and
      // one byte to spare. With n at most 199 the 256-byte buffer is large enough.
      for (slength cap = 0; cap <= (slength)n + 2; ++cap) {
        char dst[256];
        sdint4 rc;
        slength got = zql_strcpy_n_chars(dst, cap, s.data(), (slength)n, cp, 1, &rc);
        slength want = cap >= 1 ? reference_prefix(cp, s, cap - 1) : 0;
        ASSERT_EQ(got, want) << "cp " << cp << " round " << round << " cap " << cap;
        // The code follows from the bytes left behind, whatever the reason: too little room or an
        // incomplete character at the end both give 70004. An empty source gives 70000 even at cap
        // 0.
        ASSERT_EQ(rc, got < (slength)n ? 70004 : 70000);
        got = zql_strcpy_n_chars(dst, cap, s.data(), (slength)n, cp, 0, &rc);
        ASSERT_EQ(got, reference_prefix(cp, s, cap))
            << "cp " << cp << " round " << round << " chunk cap " << cap;
      }
    }
  }
}

}  // namespace
