// Separator checks, the sign look-ahead, the end-of-text test and the parse
// state, run on literals the compiler made.
#include "calc/dfm_split.h"

#include <gtest/gtest.h>

#include "dfm_support.h"

namespace {

struct Check {
  udint4 pos;
  sdint4 rc;
};

// Checks the literal of node `node` of fmt at `at` in text (an exact-size
// copy, no NUL).
Check check(const char *fmt, sdint4 fun, size_t node, const std::string &text, udint4 at,
            sdint4 mode = 0) {
  Compiled r(fmt, fun, mode);
  EXPECT_EQ(r.rc, 0) << fmt;
  if (r.rc != 0) return {0, 1};
  kxtime_info info;
  kxtime_info_set(nullptr, &info, 16);
  info.compatible_mode = mode;
  kxtime_parse_info st;
  kxtime_parse_info_init(&st, r.f);
  const dfm_node *n = r.node(node);
  kxtime_parse_info_set_dfm_node(&st, n);
  ExactText t(text, false);
  Check c{at, 0};
  c.rc = dfm_date_check_split(&info, &st, &n->literal, n->exact, t.get(), udint4(t.len), n->next,
                              &c.pos);
  return c;
}

TEST(DfmSplit, OracleRule) {
  struct Case {
    const char *fmt;
    sdint4 fun, mode;
    size_t node;
    const char *text;
    udint4 at;
    sdint4 rc;
    udint4 pos;
  } cases[] = {
      // Plain separators are met by any blanks and punctuation, at most as
      // many as they are long; blanks around them are skipped.
      {"YYYY-MM-DD", 4, 0, 0, "2024/01/02", 4, 0, 5},
      {"YYYY-MM-DD", 4, 0, 0, "2024 - 01-02", 4, 0, 7},
      {"YYYY-MM-DD", 4, 0, 0, "2024--01", 4, 0, 5},
      {"YYYY-MM-DD", 4, 0, 0, "202401", 4, 0, 4},
      {"YYYY-MM-DD", 4, 0, 0, "2024", 4, 0, 4},
      {"YYYY-MM-DD", 4, 0, 0, "2024-", 4, 0, 5},
      {"YYYY-MM-DD", 1, 2, 0, "2024 -01", 4, 0, 6},
      // Quoted text is exact, case aside.
      {"YYYY\"T\"MM", 4, 0, 0, "2024t01", 4, 0, 5},
      {"YYYY\"T\"MM", 4, 0, 0, "2024T01", 4, 0, 5},
      {"YYYY\"T\"MM", 4, 0, 0, "2024 T 01", 4, 0, 7},
      {"YYYY\"T\"MM", 4, 0, 0, "2024X01", 4, -6130, 4},
      {"YYYY\"T\"MM", 4, 0, 0, "2024", 4, -6184, 4},
      {"YYYY\"at\"MM", 4, 0, 0, "2024a", 4, -6130, 4},
      // A plain segment before a quoted one is not looked at (but DATE
      // compares every segment of a quoted literal exactly).
      {"YYYY-\"T\"MM", 4, 0, 0, "2024T01", 4, 0, 5},
      {"YYYY-\"T\"MM", 4, 0, 0, "2024-T01", 4, -6130, 4},
      {"YYYY-\"T\"MM", 1, 0, 0, "2024-T01", 4, 0, 6},
      {"YYYY-\"T\"MM", 1, 0, 0, "2024T01", 4, -6130, 4},
      // DATE in mode 2: no blanks are skipped before a quoted literal whose
      // print text does not begin with one.
      {"YYYY\"T\"MM", 1, 2, 0, "2024 T01", 4, -6130, 4},
      {"YYYY\"T\"MM", 1, 0, 0, "2024 T01", 4, 0, 6},
      {"YYYY \"T\"MM", 1, 2, 0, "2024 T01", 4, 0, 6},
      // The decimal character of X is exact.
      {"SSXFF", 4, 0, 0, "05.1", 2, 0, 3},
      {"SSXFF", 4, 0, 0, "05,1", 2, -6130, 2},
      // Under FX the whole match text stands at the position.
      {"FXYYYY-MM", 4, 0, 0, "2024-01", 4, 0, 5},
      {"FXYYYY-MM", 4, 0, 0, "2024/01", 4, -6130, 4},
      {"FXYYYY-MM", 4, 0, 0, "2024 -01", 4, -6130, 4},
      {"FXYYYY-MM", 4, 0, 0, "2024", 4, -6184, 4},
      {"FXYYYY-MM-DD", 4, 0, 2, "2024-01-02", 10, -6184, 10},  // even an empty literal
      // MySQL rule: byte-exact after blanks, which are skipped on both sides.
      {"YYYY-MM", 3, 0, 0, "2024 -01", 4, 0, 6},
      {"YYYY-MM", 3, 0, 0, "2024-  01", 4, 0, 7},
      {"YYYY-MM", 3, 0, 0, "2024/01", 4, -6130, 4},
      {"YYYY-MM", 3, 0, 0, "2024   ", 4, -6130, 4},
      {"YYYY-MM", 3, 0, 0, "2024", 4, 0, 4},
      {"DD\"of\"MM", 3, 0, 0, "01of02", 2, 0, 4},
      {"DD\"of\"MM", 3, 0, 0, "01OF02", 2, -6130, 2},
      {"DD\"of\"MM", 3, 0, 0, "01o", 2, 0, 3},
  };
  for (const Case &c : cases) {
    Check r = check(c.fmt, c.fun, c.node, c.text, c.at, c.mode);
    EXPECT_EQ(r.rc, c.rc) << c.fmt << " on " << c.text << " fun " << c.fun;
    EXPECT_EQ(r.pos, c.pos) << c.fmt << " on " << c.text << " fun " << c.fun;
  }
}

TEST(DfmSplit, SignLookAhead) {
  struct Case {
    const char *fmt;
    sdint4 fun;
    size_t node;
    const char *text;
    udint4 at, pos;
  } cases[] = {
      // A "-" taken with a blank separator is handed back to TZH and SYYYY.
      {"HH24:MI TZH", 5, 1, "12:30 -05", 5, 6},
      {"HH24:MI-TZH", 5, 1, "12:30-05", 5, 6},
      {"HH24:MI TZH", 5, 1, "12:30 05", 5, 6},
      {"DD SYYYY", 4, 0, "01 -2024", 2, 3},
      {"DD-SYYYY", 4, 0, "01--2024", 2, 3},
      {"DD YYYY", 4, 0, "01 -2024", 2, 4},
      // "+" before a digit element and "-" before TZM are skipped.
      {"YYYY-MM", 4, 0, "2024-+01", 4, 6},
      {"YYYY-MM", 4, 0, "2024-+", 4, 6},
      {"YYYY-MON", 4, 0, "2024-+JAN", 4, 5},
      {"TZH:TZM", 5, 0, "05:-30", 2, 4},
      {"TZH:TZM", 5, 0, "05:+30", 2, 4},
      {"HH:MI", 4, 0, "05:-30", 2, 3},
      // Not under FX.
      {"FXYYYY-MM", 4, 0, "2024-+01", 4, 5},
      // Not under the MySQL rule.
      {"YYYY-MM", 3, 0, "2024-+01", 4, 5},
  };
  for (const Case &c : cases) {
    Check r = check(c.fmt, c.fun, c.node, c.text, c.at);
    EXPECT_EQ(r.rc, 0) << c.fmt << " on " << c.text;
    EXPECT_EQ(r.pos, c.pos) << c.fmt << " on " << c.text;
  }
}

TEST(DfmSplit, RemainingNodes) {
  struct Case {
    const char *fmt;
    sdint4 fun;
    size_t first_left;
    sdint4 mode, op, type;
    sdint4 rc;
  } cases[] = {
      {"YYYY-MM-DD", 1, 1, 2, 1, 14, -6184},
      {"YYYY-MM-DD", 1, 1, 2, 2, 16, -6184},
      {"YYYY-MM-DD", 1, 1, 2, 1, 15, 0},
      {"YYYY-MM-DD", 1, 1, 2, 1, 22, 0},
      {"YYYY-MM-DD", 1, 1, 0, 1, 14, 0},
      {"YYYY-MM-DD", 1, 1, 2, 0, 14, 0},
      {"YYYY-MM-DD HH24:MI:SS.FF", 4, 3, 2, 1, 16, 0},
      {"FXYYYY-MM-DD HH24:MI:SS", 4, 3, 2, 1, 16, -6184},
      {"YYYY-MM-DD HH24:MI:SS DD", 0, 3, 2, 1, 16, -6184},
      {"DD-MM CC Q IW FF TZH", 5, 2, 2, 1, 16, 0},
      {"DD-MM CC Q RR", 4, 2, 2, 1, 16, -6184},
  };
  for (const Case &c : cases) {
    Compiled r(c.fmt, c.fun, c.mode);
    ASSERT_EQ(r.rc, 0) << c.fmt;
    kxtime_info info;
    kxtime_info_set(nullptr, &info, c.type);
    info.compatible_mode = c.mode;
    info.op = udbyte(c.op);
    EXPECT_EQ(dfm_date_check_remain_node(r.node(c.first_left), &info), c.rc) << c.fmt;
  }
  EXPECT_EQ(dfm_date_check_remain_node(nullptr, nullptr), 0);
}

TEST(DfmSplit, NodesThatMayBeLeftOut) {
  const sdint4 always[] = {0,  5,  6,  24, 25, 26, 27, 28, 37, 42, 43, 45, 46, 54, 57,
                           58, 60, 62, 63, 64, 65, 68, 69, 71, 72, 73, 74, 75, 76, 77};
  const sdint4 unless_exact[] = {12, 16, 20, 21, 22, 23, 29, 33, 34, 35, 36, 40, 41, 55, 56};
  const sdint4 never[] = {1,  2,  3,  4,  7,  8,  9,  10, 11, 30, 31, 32, 38, 39,
                          44, 47, 48, 49, 50, 51, 52, 53, 59, 61, 66, 67, 70};
  dfm_node n{};
  for (sdint4 exact : {0, 1}) {
    n.exact = exact;
    for (sdint4 c : always) {
      n.code = udint2(c);
      EXPECT_EQ(dfm_node_can_ignore(&n, nullptr), 1) << c;
    }
    for (sdint4 c : unless_exact) {
      n.code = udint2(c);
      EXPECT_EQ(dfm_node_can_ignore(&n, nullptr), exact ? 0 : 1) << c;
    }
    for (sdint4 c : never) {
      n.code = udint2(c);
      EXPECT_EQ(dfm_node_can_ignore(&n, nullptr), 0) << c;
    }
  }
}

TEST(DfmSplit, PiecesAndState) {
  ExactText t("  \t\r\nx  ", false);
  EXPECT_EQ(dfm_split_jump_ignore(t.get(), udint4(t.len), 0), 5u);
  EXPECT_EQ(dfm_split_jump_ignore(t.get(), udint4(t.len), 6), udint4(t.len));
  EXPECT_EQ(dfm_split_jump_ignore(t.get(), udint4(t.len), 99), udint4(t.len));
  // The loose comparison takes blanks and punctuation only, up to n.
  ExactText p("-/ 5", false);
  udint4 pos = 0;
  EXPECT_EQ(dfm_date_check_split_lax_for_ora("-", 2, p.get(), udint4(p.len), &pos), 0);
  EXPECT_EQ(pos, 2u);
  pos = 0;
  EXPECT_EQ(dfm_date_check_split_lax_for_ora("-", 9, p.get(), udint4(p.len), &pos), 0);
  EXPECT_EQ(pos, 3u);
  // The exact comparison at the end of the text, even of nothing.
  pos = 4;
  EXPECT_EQ(dfm_date_check_split_same_for_ora("", 0, p.get(), udint4(p.len), &pos), -6184);
  pos = 3;
  EXPECT_EQ(dfm_date_check_split_same_for_ora("56", 2, p.get(), udint4(p.len), &pos), -6130);
  EXPECT_EQ(pos, 3u);

  Compiled r("YYYY-MM-DD", 4);
  kxtime_parse_info st;
  memset(&st, 0x5A, sizeof(st));
  kxtime_parse_info_init(&st, r.f);
  EXPECT_EQ(st.dfm, r.f);
  EXPECT_EQ(st.node, nullptr);
  EXPECT_EQ(st.split_count, 0);
  EXPECT_EQ(st.word, 0);
  kxtime_parse_info_set_dfm_node(&st, r.f->first);
  EXPECT_EQ(st.node, r.f->first);
  for (sdint4 i = 0; i < 80; ++i)  // one per node at most: the rest are dropped
    kxtime_parse_info_set_split_check_type(&st, i % 2 ? DFM_SPLIT_NOTHING : DFM_SPLIT_CONSUMED);
  EXPECT_EQ(st.split_count, DFM_TEXT_MAX);
  EXPECT_EQ(st.split_types[0], DFM_SPLIT_CONSUMED);
  EXPECT_EQ(st.split_types[74], DFM_SPLIT_CONSUMED);
  kxtime_parse_info_clear_n_split(&st);
  EXPECT_EQ(st.split_count, 0);
}

}  // namespace
