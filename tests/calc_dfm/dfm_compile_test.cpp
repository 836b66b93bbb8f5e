// The format compiler: literals (print text, match text, segments), node
// flags, the codes of every refusal by function type and mode, fast types
// and output lengths.
#include <gtest/gtest.h>

#include "calc/dfm_words.h"
#include "dfm_support.h"
#include "knl/rt_env.h"
#include "pub/mbs/kx_mbstr.h"

namespace {

constexpr sdint4 kTyped[] = {1, 4, 5, 6, 7};

TEST(DfmCompile, LiteralsAndSegments) {
  struct Case {
    const char *fmt;
    sdint4 fun, mode;
    size_t node;  // literal of this node; SIZE_MAX: the leading literal
    const char *print, *match, *segs;
    udint4 quoted;
  } cases[] = {
      {"YYYY-MM-DD", 1, 2, 0, "-", "-", "0:1:1", 0},
      {"YYYY-MM-DD", 1, 2, 2, "", "", "", 0},
      // Blanks are literal characters under 0 and 2, absorbed (print only)
      // under 1, 3 and 4..7 and then put back as one run of spaces.
      {"YYYY MM", 0, 0, 0, " ", " ", "0:1:1", 0},
      {"YYYY\tMM", 2, 0, 0, "\t", "\t", "0:1:1", 0},
      {"YYYY\t MM", 4, 0, 0, "\t ", "  ", "0:2:1", 0},
      {"YYYY  MM", 4, 2, 0, "  ", "  ", "0:2:1", 0},
      {"YYYY  MM", 1, 2, 0, "  ", "  ", "0:2:1", 0},
      {"YYYY  MM", 3, 0, 0, "  ", "  ", "0:2:1", 0},
      {"YYYY - MM", 4, 0, 0, " - ", "- ", "0:2:1", 0},
      {"YYYY - MM", 4, 2, 0, " - ", "- ", "0:2:1", 0},
      {"YYYY - MM", 1, 2, 0, " - ", "- ", "0:2:1", 0},
      {"YYYY - MM", 3, 0, 0, " - ", "-", "0:1:1", 0},
      // Quoted text: its own segment, matched exactly.
      {"YYYY\"T\"MM", 4, 0, 0, "T", "T", "0:1:2", 1},
      {"YYYY-\"at\"MM", 4, 0, 0, "-at", "-at", "0:1:1 1:2:2", 1},
      {"YYYY\" a\"MM", 4, 0, 0, " a", "a", "0:1:2", 1},
      {"YYYY\" a\"MM", 0, 0, 0, " a", " a", "0:2:2", 1},
      // DATE: a quotation mark in a literal with a match text marks it quoted.
      {"DD-\"\"MM", 1, 0, 0, "-", "-", "0:1:1", 1},
      {"DD-\"\"MM", 4, 0, 0, "-", "-", "0:1:1", 0},
      // X is the decimal character; under absorbing types it is the whole match.
      {"SSXFF", 4, 0, 0, ".", ".", "0:1:2", 1},
      {"SS-XFF", 4, 0, 0, "-.", ".", "0:1:2", 1},
      {"SS-XFF", 0, 0, 0, "-.", "-.", "0:1:1 1:1:2", 1},
      {"SSX-FF", 0, 0, 0, ".-", ".-", "0:1:2 1:1:1", 1},
      // "*" after "." is the element *, elsewhere a literal character.
      {"SS.*", 4, 0, 0, ".", ".", "0:1:1", 0},
      {"SS*MI", 4, 0, 0, "*", "*", "0:1:1", 0},
      {"SS.ms AM", 0, 0, 0, ".", ".", "0:1:1", 0},
      {"SS.ms AM", 0, 0, 1, "", "", "", 0},
      // FX is in neither text.
      {"DD-FX-MM", 4, 0, 0, "--", "--", "0:2:1", 0},
      {" YYYY-MM-DD", 1, 2, SIZE_MAX, " ", " ", "0:1:1", 0},
      {" YYYY-MM-DD", 4, 0, SIZE_MAX, " ", " ", "0:1:1", 0},
      {" YYYY-MM-DD", 0, 0, SIZE_MAX, " ", " ", "0:1:1", 0},
      {"\"at\" HH", 4, 0, SIZE_MAX, "at ", "at ", "0:2:2 2:1:1", 1},
  };
  for (const Case &c : cases) {
    Compiled r(c.fmt, c.fun, c.mode);
    ASSERT_EQ(r.rc, 0) << c.fmt << " fun " << c.fun;
    const dfm_literal &l = c.node == SIZE_MAX ? r.f->lead : r.node(c.node)->literal;
    EXPECT_EQ(print_of(l), c.print) << c.fmt << " fun " << c.fun << " mode " << c.mode;
    EXPECT_EQ(match_of(l), c.match) << c.fmt << " fun " << c.fun << " mode " << c.mode;
    EXPECT_EQ(segs_of(l), c.segs) << c.fmt << " fun " << c.fun << " mode " << c.mode;
    EXPECT_EQ(l.quoted, c.quoted) << c.fmt << " fun " << c.fun;
    EXPECT_EQ(l.print[l.print_len], 0);
    EXPECT_EQ(l.match[l.match_len], 0);
  }
}

TEST(DfmCompile, DecimalCharacterIsTheGivenOne) {
  Compiled r("SSXFF3", 0, 0, 6, 0xFFFF, ',');
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(match_of(r.node(0)->literal), ",");
  EXPECT_EQ(print_of(r.node(0)->literal), ",");
}

TEST(DfmCompile, ElementCodes) {
  struct Case {
    const char *fmt;
    sdint4 fun;
    udint2 msec;
    std::vector<sdint4> codes;
  } cases[] = {
      {"YYYY-MM-DD HH24:MI:SS.FF6", 4, 0xFFFF, {47, 30, 9, 22, 29, 40, 17}},
      {"ss.ms AM", 0, 0xFFFF, {40, 14, 33}},
      {"ss.ms", 0, 0xFFFF, {40, 14}},
      {"HH:MI:SS.FF", 4, 0xFFFF, {21, 29, 40, 58}},
      {"HH:MI:SS.FF", 4, 0, {21, 29, 40, 57}},
      {"HH:MI:SS.FF", 4, 0x2003, {21, 29, 40, 14}},
      {"J jsp Jsp", 0, 0xFFFF, {61, 75, 76}},
      {"jsp", 4, 0xFFFF, {61}},
      {"W1 W2 D2 MM2 DD3 HHK HHL DD4 Y2 Y3 W3 W4",
       2,
       0xFFFF,
       {63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74}},
      {"DD\"of\"MONTH", 3, 0xFFFF, {9, 31}},
      {"Q", 0, 0xFFFF, {37}},
  };
  for (const Case &c : cases) {
    Compiled r(c.fmt, c.fun, 0, 6, c.msec);
    ASSERT_EQ(r.rc, 0) << c.fmt;
    EXPECT_EQ(r.codes(), c.codes) << c.fmt;
    EXPECT_EQ(r.f->count, sdint4(c.codes.size()));
  }
  // Spelled forms become J before the repeat check.
  for (sdint4 fun : kTyped) EXPECT_EQ(Compiled("J jsp", fun).rc, EC_DFM_INVALID) << fun;
  EXPECT_EQ(Compiled("J jsp", 0).rc, 0);
}

TEST(DfmCompile, NodeFlags) {
  {
    Compiled r("FXYYYY-MM-DD", 4);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.f->fx, 1);
    EXPECT_EQ(match_of(r.f->lead), "");
    for (const dfm_node *n : r.nodes()) EXPECT_EQ(n->exact, 1);
  }
  {
    // FX after the first element: the nodes after the literal that held it.
    Compiled r("YYYY-FX-MM-DD", 4);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.f->fx, 0);
    auto n = r.nodes();
    EXPECT_EQ(n[0]->exact, 0);
    EXPECT_EQ(n[0]->fx_seen, 1);
    EXPECT_EQ(n[1]->exact, 1);
    EXPECT_EQ(n[2]->exact, 1);
  }
  {
    Compiled r("RRMM", 1);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.node(0)->rr_adjacent, 1);
    EXPECT_EQ(r.node(0)->rr_followed, 1);
  }
  {
    Compiled r("RR-FMMM", 1);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.node(0)->rr_adjacent, 0);
    EXPECT_EQ(r.node(0)->rr_followed, 0);  // FM does not count
  }
  {
    Compiled r("DD-FMMM-YYYY", 4);
    ASSERT_EQ(r.rc, 0);
    auto n = r.nodes();
    EXPECT_EQ(r.codes(), (std::vector<sdint4>{9, 60, 30, 47}));
    EXPECT_EQ(n[0]->fm, 0);
    EXPECT_EQ(n[1]->fm, 1);
    EXPECT_EQ(n[2]->fm, 1);
    EXPECT_EQ(n[3]->fm, 1);
    EXPECT_EQ(n[1]->prev, n[0]);
    EXPECT_EQ(n[3]->next, nullptr);
    EXPECT_EQ(r.f->last, n[3]);
  }
}

// Refusals: the code of each format for each function type.
TEST(DfmCompile, CodesByFunctionType) {
  struct Case {
    const char *fmt;
    sdint4 mode;
    udbyte origin;
    sdint4 want[8];  // function types 0..7
  } cases[] = {
      {"HH24:MI AM", 0, 6, {0, -6182, 0, 0, -6182, -6182, -6182, -6182}},
      {"HH:MI HH24", 0, 6, {0, -6127, 0, 0, -6127, -6127, -6127, -6127}},
      {"HH12:MI HH", 0, 6, {0, -6127, 0, 0, -6127, -6127, -6127, -6127}},
      {"MM MON", 0, 6, {0, -6127, 0, 0, -6127, -6127, -6127, -6127}},
      {"DD DD", 0, 6, {0, -6127, 0, 0, -6127, -6127, -6127, -6127}},
      {"AM HH24", 2, 6, {0, -6182, 0, 0, -6182, -6182, -6182, -6182}},
      {"SYYYY AD", 0, 6, {0, -6127, 0, 0, -6127, -6127, -6127, -6127}},
      {"YYYY RR", 0, 6, {0, -6127, 0, 0, -6127, -6127, -6127, -6127}},
      {"DY D", 0, 6, {0, -6127, 0, 0, -6127, -6127, -6127, -6127}},
      // FF9 and FF may stand together; FF3 and FF may not.
      {"SS.FF9 FF", 0, 6, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"SS.FF3 FF", 0, 6, {0, -6127, 0, 0, -6127, -6127, -6127, -6127}},
      {"SS.* FF2", 0, 6, {0, -6127, 0, 0, -6127, -6127, -6127, -6127}},
      // X: refused under DATE and MySQL-style formats.
      {"SSXFF", 0, 6, {0, -6127, 0, -6127, 0, 0, 0, 0}},
      // MySQL-derived elements: only under 2 and 3.
      {"W1", 0, 6, {-6127, -6127, 0, 0, -6127, -6127, -6127, -6127}},
      {"YYYY-MM-DD DD4", 0, 1, {-6127, -6127, 0, 0, -6127, -6127, -6127, -6127}},
      // TIME formats take time elements only; zones only with a zone type.
      {"YYYY HH24", 0, 6, {0, 0, 0, 0, 0, 0, -6127, -6127}},
      {"HH24:MI:SS.FF AM", 0, 6, {0, -6182, 0, 0, -6182, -6182, -6182, -6182}},
      {"HH12:MI:SS.FF3 PM", 0, 6, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"HH24:MI:SS.*", 0, 6, {0, 0, 0, 0, 0, 0, -6127, -6127}},
      {"HH24:MI TZH:TZM", 0, 6, {0, -6127, 0, -6127, -6127, 0, -6127, 0}},
      {"HH24:MI TZH:TZM", 2, 1, {0, -6127, 0, -6127, -6127, 0, -6127, 0}},
      // Outside mode 2 the text-to-date origin lifts the restrictions.
      {"HH24:MI TZH:TZM", 0, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"YYYY HH24", 0, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
      // Formats that no function type takes.
      {"ZZ", 0, 6, {-6127, -6127, -6127, -6127, -6127, -6127, -6127, -6127}},
      {"YYYY1", 0, 6, {-6127, -6127, -6127, -6127, -6127, -6127, -6127, -6127}},
      {"FOO", 0, 6, {-6127, -6127, -6127, -6127, -6127, -6127, -6127, -6127}},
      {"YYYY-MM-DDTHH24", 0, 6, {-6127, -6127, -6127, -6127, -6127, -6127, -6127, -6127}},
      {"YYYY\"abc", 0, 6, {-6127, -6127, -6127, -6127, -6127, -6127, -6127, -6127}},
      {"\"", 0, 6, {-6127, -6127, -6127, -6127, -6127, -6127, -6127, -6127}},
      {"YYYY\xE5\xB9\xB4", 0, 6, {-6127, -6127, -6127, -6127, -6127, -6127, -6127, -6127}},
  };
  for (const Case &c : cases) {
    for (sdint4 fun = 0; fun <= 7; ++fun) {
      Compiled r(c.fmt, fun, c.mode, c.origin);
      EXPECT_EQ(r.rc, c.want[fun])
          << c.fmt << " fun " << fun << " mode " << c.mode << " origin " << int(c.origin);
      if (r.rc != 0) {
        EXPECT_EQ(r.f, nullptr) << c.fmt;
      }
    }
  }
}

TEST(DfmCompile, StrictDateRefusesFractions) {
  struct Case {
    sdint4 mode, ora_date_fmt, fun;
    udint2 msec;
    const char *fmt;
    sdint4 rc;
  } cases[] = {
      {2, 1, 1, 0xFFFF, "HH24:MI:SS.FF", -6127}, {2, 1, 1, 0xFFFF, "HH24:MI:SS.FF6", -6127},
      {2, 1, 1, 0, "HH24:MI:SS.FF", 0},          {2, 1, 1, 0xFFFF, "HH24:MI:SS.*", 0},
      {2, 0, 1, 0xFFFF, "HH24:MI:SS.FF", 0},     {0, 1, 1, 0xFFFF, "HH24:MI:SS.FF", 0},
      {2, 1, 4, 0xFFFF, "HH24:MI:SS.FF", 0},
  };
  for (const Case &c : cases) {
    SettingGuard g(&global_calc_var.oracle_date_fmt, c.ora_date_fmt);
    Compiled r(c.fmt, c.fun, c.mode, 6, c.msec);
    EXPECT_EQ(r.rc, c.rc) << c.fmt << " mode " << c.mode << " ora " << c.ora_date_fmt;
  }
}

TEST(DfmCompile, FastTypes) {
  struct Case {
    const char *fmt;
    sdint4 fun, mode;
    udint2 msec;
    sdint4 fast;
  } cases[] = {
      {"YYYY-MM-DD", 1, 2, 0xFFFF, 1},
      {"YYYY-MM-DD", 1, 0, 0xFFFF, -1},
      {"YYYY-MM-DD", 1, 3, 0xFFFF, -1},
      {"YYYY-MM-DD", 0, 2, 0xFFFF, -1},
      {"YYYY-MM-DD", 2, 2, 0xFFFF, -1},
      {"YYYY-MM-DD", 3, 2, 0xFFFF, -1},
      {"SYYYY/DD/MM", 4, 2, 0xFFFF, 2},
      {"MM-DD-YYYY", 1, 2, 0xFFFF, 3},
      {"MM.YYYY.DD", 1, 2, 0xFFFF, 4},
      {"DD-MM-YYYY", 5, 2, 0xFFFF, 5},
      {"DD:YYYY:MM", 1, 2, 0xFFFF, 6},
      {"HH24:MI:SS", 6, 2, 0xFFFF, 7},
      {"HH:MI:SS", 4, 2, 0xFFFF, 7},
      {"SS:MI:HH12", 7, 2, 0xFFFF, 8},
      {"YYYYMMDD", 1, 2, 0xFFFF, 11},
      {"YYYY-MMDD", 1, 2, 0xFFFF, -1},
      {"YYYY-MM/DD", 1, 2, 0xFFFF, 1},
      {"YYYY--MM-DD", 1, 2, 0xFFFF, -1},
      {"YYYY MM DD", 1, 2, 0xFFFF, -1},
      {"YYYY-MM-DD-", 1, 2, 0xFFFF, -1},
      {"YY-MM-DD", 1, 2, 0xFFFF, -1},
      {"\"d\"YYYY-MM-DD", 1, 2, 0xFFFF, -1},
      {"FXYYYY-MM-DD", 1, 2, 0xFFFF, 1},
      {"YYYY-MM-DD HH24:MI:SS", 1, 2, 0xFFFF, 9},
      {"YYYY-MM-DD HH24:MI:SS", 4, 2, 0xFFFF, 9},
      {"YYYY-MM-DD  HH:MI:SS", 4, 2, 0xFFFF, 9},
      {"YYYY-MM-DD/HH12:MI:SS", 4, 2, 0xFFFF, 9},
      {"YYYY-MM-DD HH24-MI SS", 4, 2, 0xFFFF, -1},
      {"YYYYMMDD HH24:MI:SS", 4, 2, 0xFFFF, 12},
      {"YYYYMMDDHH24:MI:SS", 4, 2, 0xFFFF, -1},
      {"YYYY-MMDD HH24:MI:SS", 4, 2, 0xFFFF, -1},
      {"YYYY-MM-DD HH24:MI:SS.FF6", 4, 2, 0xFFFF, 10},
      {"YYYY-MM-DD HH24:MI:SS.FF6", 1, 2, 0xFFFF, 10},
      {"YYYY-MM-DD HH24:MI:SS.*", 4, 2, 0xFFFF, 10},
      {"YYYY MM DD HH24 MI SS FF1", 4, 2, 0xFFFF, 10},
      {"YYYY-MM-DD HH24:MI:SS.FF", 4, 2, 0xFFFF, -1},
      {"YYYY-MM-DD HH24:MI:SS.FF", 4, 2, 9, 10},
      {"YYYY-MM-DD HH24:MI:SS.FF", 4, 2, 0, -1},
      {"YYYY-MM-DD HH24:MI:SS.FF6", 4, 0, 0xFFFF, -1},
      {"YYYY-MM-DD HH24:MI:SS.FF6 TZH", 5, 2, 0xFFFF, -1},
      {"YYYY-MM-DD HH24:MI:SS.FF6", 5, 2, 0xFFFF, 10},
  };
  for (const Case &c : cases) {
    Compiled r(c.fmt, c.fun, c.mode, 6, c.msec);
    ASSERT_EQ(r.rc, 0) << c.fmt;
    EXPECT_EQ(r.f->fast_type, c.fast) << c.fmt << " fun " << c.fun << " mode " << c.mode;
  }
  // The three literals of the first layout.
  Compiled r("YYYY-MM-DD", 1, 2);
  ASSERT_EQ(r.f->count, 3);
  EXPECT_EQ(match_of(r.node(0)->literal), "-");
  EXPECT_EQ(match_of(r.node(1)->literal), "-");
  EXPECT_EQ(match_of(r.node(2)->literal), "");
  // The blank after DD is a one-space match text under DATE and TIMESTAMP.
  for (sdint4 fun : {1, 4}) {
    Compiled d("YYYY-MM-DD HH24:MI:SS", fun, 2);
    EXPECT_EQ(match_of(d.node(2)->literal), " ") << fun;
  }
}

TEST(DfmCompile, LeadingBlank) {
  // Under DATE in mode 2 the leading blank is a one-space match text, so the
  // format has no fast type. Closing a literal counts the blanks from its
  // start under TIMESTAMP too, so the same holds there.
  for (sdint4 fun : {1, 4}) {
    Compiled r(" YYYY-MM-DD", fun, 2);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(print_of(r.f->lead), " ");
    EXPECT_EQ(match_of(r.f->lead), " ") << fun;
    EXPECT_EQ(r.f->fast_type, -1) << fun;
  }
}

TEST(DfmCompile, MultibyteOnlyInQuotes) {
  kx_mb_calc_var utf8 = {1, 1};
  kx_init_mb_char_fun(&utf8);
  const std::string nian = "\xE5\xB9\xB4";
  for (udbyte origin : {1, 2}) {
    Compiled r("YYYY\"" + nian + "\"MM", 4, 0, origin);
    ASSERT_EQ(r.rc, 0) << int(origin);
    const dfm_literal &l = r.node(0)->literal;
    EXPECT_EQ(print_of(l), nian);
    EXPECT_EQ(match_of(l), nian);
    EXPECT_EQ(segs_of(l), "0:3:2");
    EXPECT_EQ(l.quoted, 1u);
    Compiled bare("YYYY" + nian + "MM", 4, 0, origin);
    EXPECT_EQ(bare.rc, EC_DFM_INVALID);
    // A character cut by the end of the text cannot be measured.
    Compiled cut("YYYY\"" + nian.substr(0, 2), 4, 0, origin);
    EXPECT_EQ(cut.rc, EC_DFM_INVALID);
  }
  // Other origins read bytes: inside quotes they are kept as they are.
  Compiled bytes("YYYY\"" + nian + "\"MM", 4, 0, 6);
  ASSERT_EQ(bytes.rc, 0);
  EXPECT_EQ(match_of(bytes.node(0)->literal), nian);
  kx_mb_calc_var gb = {0, 1};
  kx_init_mb_char_fun(&gb);
}

TEST(DfmCompile, Lengths) {
  struct Case {
    const char *fmt;
    sdint4 lang, charset;
    udint2 msec;
    sdint4 rc, len;
  } cases[] = {
      {"YYYY-MM-DD", 1, 0, 0xFFFF, 0, 10},
      {"DD MONTH YYYY", 1, 0, 0xFFFF, 0, 17},
      {"HH24:MI:SS.FF6 AM", 1, 0, 0xFFFF, 0, 23},
      {"\"at \"HH", 1, 0, 0xFFFF, 0, 5},
      {"SSXFF3", 1, 0, 0xFFFF, 0, 6},
      {"DL", 1, 0, 0xFFFF, 0, 25},  // unit words of the word table, whatever the language
      {"DL", 0, 1, 0xFFFF, 0, 28},
      {"DL", 1, 2, 0xFFFF, 0, 25},
      {"DL", 1, 1000, 0xFFFF, 0, 25},
      {"DL", 1, 7, 0xFFFF, 0, 19},  // no word table: no unit words
      {"FF", 1, 0, 0xFFFF, 0, 65535},
      {"FF", 1, 0, 0, 0, 0},
      {"FF", 1, 0, 4, 0, 4},
      {"jsp YEAR", 1, 0, 0xFFFF, 0, 78 + 1 + 35},
      {"FM DD", 1, 0, 0xFFFF, 0, 3},
      {"", 1, 0, 0xFFFF, 0, 0},
      {"W1", 1, 0, 0xFFFF, EC_DFM_INVALID, -1},
      {"ZZ", 1, 0, 0xFFFF, EC_DFM_INVALID, -1},
  };
  for (const Case &c : cases) {
    ExactText t(c.fmt, true);
    sdint4 len = -1;
    EXPECT_EQ(dfm_char_get_len(nullptr, c.lang, c.charset, c.msec, '.', t.get(), &len), c.rc)
        << c.fmt;
    EXPECT_EQ(len, c.len) << c.fmt << " charset " << c.charset;
  }
  // The unit words behind DL.
  sdint4 n = 0;
  EXPECT_STREQ(dfm_words_unit(DFM_WORDS_UTF8, DFM_WORD_UNIT_YEAR, &n), "\xE5\xB9\xB4");
  EXPECT_EQ(n, 3);
  EXPECT_EQ(dfm_words_unit(5, DFM_WORD_UNIT_DAY, &n), nullptr);
  EXPECT_EQ(n, 0);
}

TEST(DfmCompile, TextLengthBounds) {
  // 75 characters compile; one more is refused whatever it holds.
  std::string q75(75, 'Q');
  Compiled ok(q75, 0);
  ASSERT_EQ(ok.rc, 0);
  EXPECT_EQ(ok.f->count, 75);
  std::string d75;
  while (d75.size() < 75) d75 += "DD-";
  Compiled ok2(d75, 0);
  ASSERT_EQ(ok2.rc, 0);
  EXPECT_EQ(ok2.f->count, 25);
  Compiled lit75(std::string(75, '-'), 4);
  ASSERT_EQ(lit75.rc, 0);
  EXPECT_EQ(lit75.f->count, 0);
  EXPECT_EQ(lit75.f->lead.match_len, 75);
  for (const std::string &s : {std::string(76, 'Q'), d75 + "D", std::string(200, '-')}) {
    Compiled r(s, 0);
    EXPECT_EQ(r.rc, EC_DFM_INVALID) << s.size();
  }
  mem_heap *heap =
      mem_heap_create_low2(nullptr, nullptr, nullptr, 8096, nullptr, __FILE__, __LINE__, 1, 0);
  dfm *out = nullptr;
  EXPECT_EQ(parse_date_fmt_with_len(nullptr, "DD", -1, heap, 0xFFFF, '.', 1, 6, &out),
            EC_DFM_INVALID);
  EXPECT_EQ(parse_date_fmt_with_len(nullptr, nullptr, 2, heap, 0xFFFF, '.', 1, 6, &out),
            EC_DFM_INVALID);
  // NUL-terminated entries: a longer text is refused after reading at most
  // one character past the longest format.
  ExactText long_text(std::string(80, 'Q'), true);
  EXPECT_EQ(parse_date_fmt(nullptr, long_text.get(), heap, 14, 0xFFFF, 6, &out), EC_DFM_INVALID);
  EXPECT_EQ(out, nullptr);
  ExactText q(q75, true);
  EXPECT_EQ(parse_date_fmt(nullptr, q.get(), heap, 14, 0xFFFF, 6, &out),
            EC_DFM_INVALID);  // Q twice
  EXPECT_EQ(parse_date_fmt(nullptr, nullptr, heap, 14, 0xFFFF, 6, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->count, 0);
  mem_heap_free(nullptr, heap);
}

TEST(DfmCompile, FunctionTypeFromTargetType) {
  struct Case {
    sdint4 type;
    udint2 scale;
    sdint2 fun;
  } cases[] = {{14, 0xFFFF, 1}, {15, 0xFFFF, 6}, {22, 6, 7},      {23, 6, 5},    {16, 6, 4},
               {16, 0xFFFF, 4}, {16, 0x2000, 1}, {23, 0x2000, 5}, {2, 0xFFFF, 1}};
  for (const Case &c : cases) EXPECT_EQ(dfm_fun_type_of(c.type, c.scale), c.fun) << c.type;
  mem_heap *heap =
      mem_heap_create_low2(nullptr, nullptr, nullptr, 8096, nullptr, __FILE__, __LINE__, 1, 0);
  dfm *out = nullptr;
  ExactText t("SSXFF", true);
  EXPECT_EQ(parse_date_fmt(nullptr, t.get(), heap, 16, 6, 6, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->fun_type, 4);
  EXPECT_EQ(out->last->code, DFM_FF1 + 5);  // the scale word is the precision
  EXPECT_EQ(parse_date_fmt(nullptr, t.get(), heap, 16, 0x2006, 6, &out), EC_DFM_INVALID);
  ExactText y("YYYY", true);
  EXPECT_EQ(parse_date_fmt(nullptr, y.get(), heap, 15, 0xFFFF, 6, &out), EC_DFM_INVALID);
  // The language variant stores the word language first.
  ExactText dl("DL", true);
  EXPECT_EQ(parse_date_fmt_prec_lang(nullptr, dl.get(), heap, &out, 2, 1000, 0xFFFF, ',', 0, 6), 0);
  EXPECT_EQ(out->lang, 0);
  EXPECT_EQ(out->charset, 1000);
  EXPECT_EQ(out->dec_char, ',');
  mem_heap_free(nullptr, heap);
}

TEST(DfmCompile, FailuresOnTheErrorStack) {
  kxerr_sys_load();
  struct Case {
    const char *fmt;
    sdint4 fun;
    sdint4 rc;
    std::vector<std::string> locs;  // latest first
  } cases[] = {
      {"ZZ", 0, -6127, {"parse_date_fmt_with_len", "dfm_parse", "dfm_elem_parse"}},
      {"W1", 1, -6127, {"parse_date_fmt_with_len", "dfm_parse", "dfm_elem_parse"}},
      {"YYYY\"abc", 0, -6127, {"parse_date_fmt_with_len", "dfm_parse", "dfm_elem_get"}},
      {"\"abc", 0, -6127, {"parse_date_fmt_with_len", "dfm_parse"}},
      {"HH24 AM", 4, -6182, {"parse_date_fmt_with_len", "dfm_parse"}},
      // The function type's restrictions are not pushed by the compile steps.
      {"HH24 TZH", 4, -6127, {"parse_date_fmt_with_len"}},
      {"DD", 1, 0, {}},
  };
  for (const Case &c : cases) {
    rt_env env;
    rt_env_init(&env);
    ASSERT_EQ(rt_env_err_stk_create(&env), 0);
    Compiled r(c.fmt, c.fun, 0, 6, 0xFFFF, '.', &env);
    EXPECT_EQ(r.rc, c.rc) << c.fmt;
    ASSERT_EQ(kxerr_stk_get_n(&env), sdint4(c.locs.size())) << c.fmt;
    for (size_t i = 0; i < c.locs.size(); ++i) {
      EXPECT_EQ(kxerr_stk_get_nth(&env, sdint4(i))->code, c.rc);
      EXPECT_STREQ(kxerr_stk_get_nth(&env, sdint4(i))->loc, c.locs[i].c_str()) << c.fmt;
    }
    rt_env_err_stk_free(&env);
  }
}

}  // namespace
