// Locale words: matching in English and in each word character set, the
// words handed to the writer, and the table bytes against glibc iconv.
#include <gtest/gtest.h>
#include <iconv.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "calc/dfm_locale.h"

namespace {

// The text in a heap block of exactly n bytes, so that a read past it is
// caught by the address sanitizer.
struct Exact {
  // Holds no terminator, so a matcher that relies on one instead of on n reads past the block.
  std::unique_ptr<char[]> p;
  sdint4 n;
  // An empty text still gets a one byte block, while n stays 0.
  explicit Exact(const std::string &s) : p(new char[s.size() ? s.size() : 1]), n((sdint4)s.size()) {
    memcpy(p.get(), s.data(), s.size());
  }
};

// Gives the expected bytes of a word in the target charset. The result comes from iconv and not
// from the tables under test, so the two sides of each comparison are independent.
std::string conv(const char *to, const std::string &utf8) {
  if (strcmp(to, "UTF-8") == 0) return utf8;
  iconv_t cd = iconv_open(to, "UTF-8");
  // EXPECT and not ASSERT, since a fatal assertion can stand only in a function that returns void.
  EXPECT_NE(cd, (iconv_t)-1) << to;
  // iconv takes a pointer to non-const input, so it works on a copy.
  std::string in = utf8;
  // A word too long for this buffer would make iconv fail with -1, which the check below reports.
  char out[64];
  char *ip = in.data(), *op = out;
  size_t il = in.size(), ol = sizeof out;
  EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), (size_t)-1) << to << " " << utf8;
  iconv_close(cd);
  // iconv moves op past the last byte it wrote and adds no terminator, so the distance from out is
  // the length.
  return std::string(out, (size_t)(op - out));
}

class Words : public ::testing::Test {
 protected:
  // The words are read from global tables that this call fills. A fatal failure here keeps the
  // test body from running on unfilled tables. It runs before each test, so in one process the
  // tables are initialised repeatedly, which the last test proves harmless.
  void SetUp() override { ASSERT_EQ(kxtime_init_date_str(), 0); }
};

struct MatchCase {
  // Language 1 selects the English words; language 0 selects the localised words of the given
  // charset.
  sdint4 lang, charset;
  const char *text;
  sdint4 avail;  // bytes given to the matcher; -1 for the whole text
  // The expected number counts from 1, with 0 for no match; the expected length is the number of
  // bytes the word used, also 0 when nothing matched.
  sdint4 want, want_len;
};

// The full name is preferred and the three letter form is the fallback: "AUGUSTUS" uses 6 bytes,
// but "Augus" lacks the full name and matches with 3. "JU" is too short for either form. Case does
// not matter, and text after the word is left alone. For "MAR" with 2 bytes given, the third
// letter is in memory but must not be used.
TEST_F(Words, EnglishMonthMatching) {
  const MatchCase cases[] = {
      {1, 0, "jan", -1, 1, 3},          {1, 0, "JUNE", -1, 6, 4},      {1, 0, "JU", -1, 0, 0},
      {1, 0, "Mayday", -1, 5, 3},       {1, 0, "MAR", 2, 0, 0},        {1, 0, "AUGUSTUS", -1, 8, 6},
      {1, 0, "april", -1, 4, 5},        {1, 0, "Apr", -1, 4, 3},       {1, 0, "Augus", -1, 8, 3},
      {1, 0, "JULY", -1, 7, 4},         {1, 0, "jul", -1, 7, 3},       {1, 0, "January", -1, 1, 7},
      {1, 0, "MARCH", -1, 3, 5},        {1, 0, "september", -1, 9, 9}, {1, 0, "SEPT", -1, 9, 3},
      {1, 0, "dec", -1, 12, 3},         {1, 0, "NOVEMBER", -1, 11, 8}, {1, 0, "oct", -1, 10, 3},
      {1, 0, "february", -1, 2, 8},     {1, 0, "BOGUS", -1, 0, 0},     {1, 0, "3", -1, 0, 0},
      {1, 0, "\xE6\x9C\x88", -1, 0, 0}, {1, 0, "JAX", -1, 0, 0},       {1, 0, "", -1, 0, 0},
  };
  for (const MatchCase &c : cases) {
    Exact t(c.text);
    // The length starts at -1, so a matcher that leaves it unset on a miss fails the check for 0.
    sdint4 n = c.avail < 0 ? t.n : c.avail, got_len = -1;
    EXPECT_EQ(kxtime_dfm_get_month_no(c.lang, c.charset, t.p.get(), n, &got_len), c.want) << c.text;
    EXPECT_EQ(got_len, c.want_len) << c.text;
  }
}

// The two day matchers differ: get_day_no wants the whole name, while get_dy_no looks at three
// letters and reports length 3 even when the whole name is present. Days are numbered from Sunday
// as 1.
TEST_F(Words, EnglishDayMatching) {
  const char *names[7] = {"sunday",   "Monday", "TUESDAY", "wednesday",
                          "thursDAY", "friday", "saturday"};
  sdint4 len = 0;
  for (sdint4 d = 1; d <= 7; ++d) {
    Exact full(names[d - 1]), shrt(std::string(names[d - 1], 3));
    EXPECT_EQ(kxtime_dfm_get_day_no(1, 0, full.p.get(), full.n, &len), d) << names[d - 1];
    EXPECT_EQ(len, full.n);
    EXPECT_EQ(kxtime_dfm_get_dy_no(1, 0, full.p.get(), full.n, &len), d) << names[d - 1];
    EXPECT_EQ(kxtime_dfm_get_dy_no(1, 0, shrt.p.get(), shrt.n, &len), d) << names[d - 1];
    EXPECT_EQ(len, 3);
    // The abbreviation alone must not pass as a full day name.
    EXPECT_EQ(kxtime_dfm_get_day_no(1, 0, shrt.p.get(), shrt.n, &len), 0) << names[d - 1];
  }
  Exact wed("wednesday");
  EXPECT_EQ(kxtime_dfm_get_day_no(1, 0, wed.p.get(), wed.n, &len), 4);
  EXPECT_EQ(len, 9);
  // The comma after the name is not counted, so the caller can go on from it.
  Exact sun("SUNDAY,");
  EXPECT_EQ(kxtime_dfm_get_day_no(1, 0, sun.p.get(), sun.n, &len), 1);
  EXPECT_EQ(len, 6);
  // One letter short of the full name is a miss, with no fallback to the abbreviation as months
  // have.
  Exact sat("Saturda");
  EXPECT_EQ(kxtime_dfm_get_day_no(1, 0, sat.p.get(), sat.n, &len), 0);
  Exact we("We");
  EXPECT_EQ(kxtime_dfm_get_dy_no(1, 0, we.p.get(), we.n, &len), 0);
  Exact thu("thursday");
  EXPECT_EQ(kxtime_dfm_get_dy_no(1, 0, thu.p.get(), thu.n, &len), 5);
  EXPECT_EQ(len, 3);
  Exact fri("FRI");
  // The length output is optional, so null must be accepted.
  EXPECT_EQ(kxtime_dfm_get_dy_no(1, 0, fri.p.get(), fri.n, nullptr), 6);
  Exact xyz("XYZ");
  EXPECT_EQ(kxtime_dfm_get_dy_no(1, 0, xyz.p.get(), xyz.n, &len), 0);
  EXPECT_EQ(len, 0);
}

struct Charset {
  sdint4 id;
  // Serves both as the iconv target and as the trace label in failure messages.
  const char *iconv_name;
  // Chooses the Korean words; the other charsets are checked against the Chinese ones.
  bool korean;
};
const Charset kCharsets[] = {
    {DFM_CS_GB18030, "GB18030", false},
    {DFM_CS_UTF8, "UTF-8", false},
    {DFM_CS_EUCKR, "EUC-KR", true},
    {DFM_CS_BIG5, "BIG5", false},
};

// The words of a language in UTF-8, as a reader would write them.
struct Lang {
  // Days run from Sunday, so day number d is at index d - 1. The units are year, month and day, in
  // the order of the index that dfm_words_unit takes. Month names need no list, because each is
  // its number followed by month_unit.
  std::string month_unit, am, pm, bc, ad, day[7], unit[3];
};
const Lang kZh = {"月",
                  "上午",
                  "下午",
                  "公元前",
                  "公元",
                  {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"},
                  {"年", "月", "日"}};
const Lang kKo = {"월",
                  "오전",
                  "오후",
                  "기원전",
                  "기원",
                  {"일요일", "월요일", "화요일", "수요일", "목요일", "금요일", "토요일"},
                  {"년", "월", "일"}};

// Reads a length stored as four bytes inside a char table. Copying avoids an access through a
// wrongly typed or misaligned pointer.
sdint4 rd(const char *p) {
  sdint4 v;
  memcpy(&v, p, 4);
  return v;
}

// Compares each localised word, and its stored length, with what iconv makes of the same UTF-8
// text.
TEST_F(Words, LocalisedTablesMatchIconv) {
  for (const Charset &cs : kCharsets) {
    SCOPED_TRACE(cs.iconv_name);
    const Lang &L = cs.korean ? kKo : kZh;
    const char *b = kxtime_get_global_dtfmt_chars(cs.id);
    // Fatal, because the reads below would go through a null pointer.
    ASSERT_NE(b, nullptr);
    // Month words fill ten byte slots from the start of the table, so month m begins at 10 * (m -
    // 1). In UTF-8 the word for December takes 5 bytes, and bytes 5 to 9 of its slot must be zero.
    // The full and short month names are the same word here.
    for (sdint4 m = 1; m <= 12; ++m) {
      std::string want = conv(cs.iconv_name, std::to_string(m) + L.month_unit);
      EXPECT_EQ(std::string(kxtime_dfm_get_month(0, cs.id, m)), want) << m;
      EXPECT_EQ(std::string(kxtime_dfm_get_mon(0, cs.id, m)), want) << m;
      EXPECT_EQ(rd(b + DFM_LOC_MONTH_LEN + 4 * (m - 1)), (sdint4)want.size()) << m;
      // Slot padding stays zero.
      for (size_t k = want.size(); k < 10; ++k) EXPECT_EQ(b[10 * (m - 1) + k], 0);
    }
    EXPECT_EQ(std::string(kxtime_dfm_get_am_pm(0, cs.id, 'A')), conv(cs.iconv_name, L.am));
    EXPECT_EQ(std::string(kxtime_dfm_get_am_pm(0, cs.id, 'P')), conv(cs.iconv_name, L.pm));
    // One length serves both words, which works because the AM and PM words have the same size in
    // each charset.
    EXPECT_EQ(kxtime_dfm_get_am_pm_len(0, cs.id), (sdint4)conv(cs.iconv_name, L.am).size());
    EXPECT_EQ(std::string(kxtime_dfm_get_ad_bc(0, cs.id, 0)), conv(cs.iconv_name, L.bc));
    EXPECT_EQ(std::string(kxtime_dfm_get_ad_bc(0, cs.id, 1)), conv(cs.iconv_name, L.ad));
    // BC and AD need separate lengths, as the BC word is one character longer. The function
    // returns the BC length, and the AD length is read straight from the table.
    EXPECT_EQ(kxtime_dfm_get_ad_bc_len(0, cs.id), (sdint4)conv(cs.iconv_name, L.bc).size());
    EXPECT_EQ(rd(b + DFM_LOC_AD_LEN), (sdint4)conv(cs.iconv_name, L.ad).size());
    for (sdint4 d = 1; d <= 7; ++d) {
      std::string want = conv(cs.iconv_name, L.day[d - 1]);
      EXPECT_EQ(std::string(kxtime_dfm_get_day(0, cs.id, d)), want) << d;
      EXPECT_EQ(std::string(kxtime_dfm_get_dy(0, cs.id, d)), want) << d;
      // A single length covers all seven days, since each day word has three characters.
      EXPECT_EQ(kxtime_dfm_get_day_len(0, cs.id), (sdint4)want.size());
    }
    for (sdint4 u = 0; u < 3; ++u) {
      sdint4 len = -1;
      const char *w = dfm_words_unit(cs.id, u, &len);
      ASSERT_NE(w, nullptr);
      // Built from the reported length, so the test does not depend on a terminator after the
      // word.
      EXPECT_EQ(std::string(w, (size_t)len), conv(cs.iconv_name, L.unit[u])) << u;
    }
  }
}

// Pins the sizes as plain numbers, without iconv. Charset 1 uses three bytes per character, so a
// one-digit month takes 1 + 3 = 4 bytes and a day word 3 * 3 = 9. The others use two bytes per
// character, giving 1 + 2 = 3 and 3 * 2 = 6.
TEST_F(Words, LocalisedLengthsFollowTheEncoding) {
  // One-digit month, two-digit month, day word.
  struct Want {
    sdint4 cs, one, two, day;
  } wants[] = {{0, 3, 4, 6}, {1, 4, 5, 9}, {2, 3, 4, 6}, {1000, 3, 4, 6}};
  for (const Want &w : wants) {
    const char *b = kxtime_get_global_dtfmt_chars(w.cs);
    EXPECT_EQ(rd(b + DFM_LOC_MONTH_LEN), w.one) << w.cs;
    // Index 9 is October, the first month with two digits.
    EXPECT_EQ(rd(b + DFM_LOC_MONTH_LEN + 4 * 9), w.two) << w.cs;
    EXPECT_EQ(rd(b + DFM_LOC_DAY_LEN), w.day) << w.cs;
  }
}

TEST_F(Words, LocalisedMatching) {
  for (const Charset &cs : kCharsets) {
    SCOPED_TRACE(cs.iconv_name);
    const Lang &L = cs.korean ? kKo : kZh;
    for (sdint4 m = 1; m <= 12; ++m) {
      // The word followed by more text, and the word cut by one byte.
      std::string w = conv(cs.iconv_name, std::to_string(m) + L.month_unit);
      // The added text must not count towards the matched length.
      Exact t(w + "-05");
      sdint4 len = -1;
      EXPECT_EQ(kxtime_dfm_get_month_no(0, cs.id, t.p.get(), t.n, &len), m);
      EXPECT_EQ(len, (sdint4)w.size());
      // The cut leaves the last character incomplete. Its block ends at the cut, so a matcher that
      // compares the whole word without looking at the length is caught.
      Exact cut(w.substr(0, w.size() - 1));
      // Also "10" and "11" cut: their second digit keeps "1..." from matching.
      EXPECT_EQ(kxtime_dfm_get_month_no(0, cs.id, cut.p.get(), cut.n, &len), 0) << m;
    }
    for (sdint4 d = 1; d <= 7; ++d) {
      Exact t(conv(cs.iconv_name, L.day[d - 1]));
      sdint4 len = -1;
      EXPECT_EQ(kxtime_dfm_get_day_no(0, cs.id, t.p.get(), t.n, &len), d);
      EXPECT_EQ(len, t.n);
      EXPECT_EQ(kxtime_dfm_get_dy_no(0, cs.id, t.p.get(), t.n, &len), d);
      // Here the whole word is still in memory and only the given length is short, so the length
      // alone must decide.
      EXPECT_EQ(kxtime_dfm_get_day_no(0, cs.id, t.p.get(), t.n - 1, &len), 0);
    }
    // Month 0 has the right shape but is not in the table.
    Exact none("0" + conv(cs.iconv_name, L.month_unit));
    EXPECT_EQ(kxtime_dfm_get_month_no(0, cs.id, none.p.get(), none.n, nullptr), 0);
    // English names are not words of a localised table.
    Exact jan("JAN");
    EXPECT_EQ(kxtime_dfm_get_month_no(0, cs.id, jan.p.get(), jan.n, nullptr), 0);
  }
  // The guide's GB18030 cases.
  Exact ten(conv("GB18030", "10月"));
  sdint4 len = 0;
  EXPECT_EQ(kxtime_dfm_get_month_no(0, DFM_CS_GB18030, ten.p.get(), ten.n, &len), 10);
  EXPECT_EQ(len, 4);
  Exact one(conv("GB18030", "1月"));
  EXPECT_EQ(kxtime_dfm_get_month_no(0, DFM_CS_GB18030, one.p.get(), one.n, &len), 1);
  EXPECT_EQ(len, 3);
}

TEST_F(Words, EnglishWordsForTheWriter) {
  EXPECT_STREQ(kxtime_dfm_get_month(1, 0, 9), "SEPTEMBER");
  EXPECT_STREQ(kxtime_dfm_get_mon(1, 0, 12), "DEC");
  EXPECT_STREQ(kxtime_dfm_get_day(1, 0, 4), "WEDNESDAY");
  EXPECT_STREQ(kxtime_dfm_get_dy(1, 0, 7), "SAT");
  // One length for all days, that of WEDNESDAY, the longest name.
  EXPECT_EQ(kxtime_dfm_get_day_len(1, 0), 9);
  EXPECT_STREQ(kxtime_dfm_get_am_pm(1, 0, 'A'), "AM");
  EXPECT_STREQ(kxtime_dfm_get_am_pm(1, 0, 'P'), "PM");
  EXPECT_EQ(kxtime_dfm_get_am_pm_len(1, 0), 2);
  EXPECT_STREQ(kxtime_dfm_get_ad_bc(1, 0, 0), "BC");
  // The argument is a year: zero and below give BC, and 1 gives AD.
  EXPECT_STREQ(kxtime_dfm_get_ad_bc(1, 0, -44), "BC");
  EXPECT_STREQ(kxtime_dfm_get_ad_bc(1, 0, 1), "AD");
  EXPECT_EQ(kxtime_dfm_get_ad_bc_len(1, 0), 2);
  // The English table's layout.
  const char *en = global_dtfmt_en_chars;
  // Short month names sit in four byte slots, three letters and a terminator, so index 4 is May.
  EXPECT_STREQ(en + DFM_EN_MON + 4 * 4, "MAY");
  EXPECT_STREQ(en + DFM_EN_DAY + 10 * 3, "WEDNESDAY");
  // The short day names use ten byte slots like the full names, although they need only four
  // bytes.
  EXPECT_STREQ(en + DFM_EN_DY + 10 * 6, "SAT");
  // Unlike the localised day words, English names have a stored length each: index 8 is SEPTEMBER
  // with 9 letters, and day index 2 is TUESDAY with 7.
  EXPECT_EQ(rd(en + DFM_EN_MONTH_LEN + 4 * 8), 9);
  EXPECT_EQ(rd(en + DFM_EN_DAY_LEN + 4 * 2), 7);
}

// A number outside the range gives an empty string and not null, so the result can be used as text
// without a check.
TEST_F(Words, OutOfRangeAndCharsetsWithoutWords) {
  EXPECT_STREQ(kxtime_dfm_get_month(1, 0, 0), "");
  EXPECT_STREQ(kxtime_dfm_get_month(1, 0, 13), "");
  EXPECT_STREQ(kxtime_dfm_get_mon(0, 0, -1), "");
  EXPECT_STREQ(kxtime_dfm_get_day(1, 0, 8), "");
  EXPECT_STREQ(kxtime_dfm_get_dy(0, 1, 0), "");
  // 999 and 1001 lie on either side of the valid id 1000, so a range test in place of an exact one
  // would be noticed.
  for (sdint4 cs : {3, -1, 999, 1001}) {
    // The table lookup itself returns null for an unknown charset, whereas the word functions turn
    // that into empty text and the length functions into 0.
    EXPECT_EQ(kxtime_get_global_dtfmt_chars(cs), nullptr);
    EXPECT_STREQ(kxtime_dfm_get_month(0, cs, 1), "");
    EXPECT_STREQ(kxtime_dfm_get_am_pm(0, cs, 'A'), "");
    EXPECT_STREQ(kxtime_dfm_get_ad_bc(0, cs, 1), "");
    EXPECT_EQ(kxtime_dfm_get_day_len(0, cs), 0);
    EXPECT_EQ(kxtime_dfm_get_am_pm_len(0, cs), 0);
    EXPECT_EQ(kxtime_dfm_get_ad_bc_len(0, cs), 0);
    Exact t("1");
    EXPECT_EQ(kxtime_dfm_get_month_no(0, cs, t.p.get(), t.n, nullptr), 0);
    EXPECT_EQ(kxtime_dfm_get_day_no(0, cs, t.p.get(), t.n, nullptr), 0);
    // Starts nonzero to show that a failed lookup clears the length.
    sdint4 len = 7;
    EXPECT_EQ(dfm_words_unit(cs, 0, &len), nullptr);
    EXPECT_EQ(len, 0);
  }
  sdint4 len = 7;
  EXPECT_EQ(dfm_words_unit(0, 3, &len), nullptr);
  EXPECT_EQ(dfm_words_unit(0, -1, &len), nullptr);
  EXPECT_EQ(len, 0);
  // A null text with a positive length must be refused before it is read; zero and negative
  // lengths are refused even though a valid name is there.
  EXPECT_EQ(kxtime_dfm_get_month_no(1, 0, nullptr, 5, &len), 0);
  EXPECT_EQ(kxtime_dfm_get_day_no(1, 0, "MONDAY", 0, &len), 0);
  EXPECT_EQ(kxtime_dfm_get_dy_no(1, 0, "MONDAY", -3, &len), 0);
}

TEST_F(Words, InitAgainChangesNothing) {
  // Copies of the three tables taken before the second call. The byte comparison covers padding
  // and stored lengths as well as the words.
  std::vector<char> loc(global_dtfmt_chars, global_dtfmt_chars + sizeof global_dtfmt_chars);
  std::vector<char> big5(global_dtfmt_big5_chars,
                         global_dtfmt_big5_chars + sizeof global_dtfmt_big5_chars);
  std::vector<char> en(global_dtfmt_en_chars, global_dtfmt_en_chars + sizeof global_dtfmt_en_chars);
  EXPECT_EQ(kxtime_init_date_str(), 0);
  EXPECT_EQ(0, memcmp(loc.data(), global_dtfmt_chars, loc.size()));
  EXPECT_EQ(0, memcmp(big5.data(), global_dtfmt_big5_chars, big5.size()));
  EXPECT_EQ(0, memcmp(en.data(), global_dtfmt_en_chars, en.size()));
}

}  // namespace
