// The client SQL lexer: the words of every kind, the options, the errors
// and their texts, writing a list back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "knl/mem_heap.h"
#include "knl/rt_memobj.h"
#include "tests/support/fail_after.h"
#include "zql/src/sql/clex.h"

namespace {

// Checks the client SQL lexer in memory, with no server: SQL text goes in, and the words, error
// codes and rewritten text that come out are compared with tables and single cases. Most tests go
// through the fixture's lex(), which cuts a text, verifies the list's links and writes the list
// back, so one call covers all three steps. The fixture makes a new word heap for each test and
// frees it afterwards, so a word list may be used until its test ends. The remaining tests call
// other entry points directly, for the scan context, the blank-removing variants, navigation and
// memory handling.
struct W {
  std::string text;
  int type;
  bool operator==(const W &o) const { return text == o.text && type == o.type; }
};
// gtest finds this by argument-dependent lookup, so a mismatch prints the words and their types
// instead of raw bytes.
void PrintTo(const W &w, std::ostream *os) { *os << "{\"" << w.text << "\", " << w.type << "}"; }

// The text in a heap block of exactly its size, so that a read past the NUL
// is an ASan report.
std::unique_ptr<char[]> exact(const std::string &s) {
  std::unique_ptr<char[]> p(new char[s.size() + 1]);
  // The extra byte copies the terminator as well; the lexer gets no length from lex() and has to
  // stop at it.
  memcpy(p.get(), s.c_str(), s.size() + 1);
  return p;
}

// When lexing fails, words and back stay empty and only ok and n_const carry anything. The -1 in
// n_const shows up in a comparison if the lexer never wrote a count.
struct Lexed {
  sdint4 ok = 0;
  sdint4 n_const = -1;
  std::vector<W> words;
  std::string back;  // the list written back
};

struct Opts {
  sdint4 escape = 0, bquote = 0, dq = 0;
};

class Lex : public ::testing::Test {
 protected:
  mem_heap *heap = nullptr;
  void SetUp() override {
    heap = clex_mem_heap_create(nullptr);
    ASSERT_NE(heap, nullptr);
  }
  void TearDown() override { clex_mem_heap_free(nullptr, heap); }

  // Copies a list into comparable values while checking its structure: each prev link mirrors the
  // next link just followed, last is the final node, and count agrees with the walk. For an empty
  // list prev is still null at the end, so last must be null too.
  static std::vector<W> words_of(const sqlword_lst *l) {
    std::vector<W> v;
    const sqlword *prev = nullptr;
    for (const sqlword *w = l->first; w; prev = w, w = w->next) {
      EXPECT_EQ(w->prev, prev);
      EXPECT_EQ(w->text[w->len], '\0');
      // Built from the length, not up to the first NUL, because an unescaped string can hold a NUL
      // in its middle, as the Escapes test shows.
      v.push_back({std::string(w->text, w->len), w->type});
    }
    EXPECT_EQ(l->last, prev);
    EXPECT_EQ(static_cast<size_t>(l->count), v.size());
    return v;
  }

  // The exact-size copy lives until the return, so it outlasts both the cut and the writing back.
  // A failed cut returns early, since there is no list to walk.
  Lexed lex(const std::string &sql, Opts o = {}) {
    auto text = exact(sql);
    Lexed r;
    sqlword_lst *l = nullptr;
    r.ok = clex_get_word_lst_low(nullptr, heap, text.get(), o.escape, 0, o.bquote, o.dq, &l,
                                 &r.n_const);
    if (!r.ok) {
      EXPECT_EQ(l, nullptr);  // untouched
      return r;
    }
    r.words = words_of(l);
    // One byte more than the reported length, for the terminator. The 'x' filling makes a wrong
    // length visible: if the reported length is too large, a NUL or an 'x' stays in back and the
    // comparison with the expected text fails.
    std::string back(clex_word_lst_text_len(l) + 1, 'x');
    EXPECT_EQ(clex_get_sql_by_word_lst(l, &back[0]), 1);
    back.resize(back.size() - 1);
    r.back = back;
    return r;
  }
};

// The name becomes part of the gtest test name, so it must be unique within the table and use only
// letters, digits and underscores.
struct WordCase {
  const char *name;
  std::string sql;
  std::vector<W> words;
};

const W B{" ", 7};

// The types as the rows show them: 1 is an integer that fits 64 signed bits, 2 hexadecimal, 3 a
// number with an exponent, 4 a decimal or a larger integer, 5 a string body, 6 an opening or
// closing quote, 7 a blank or comment, and 0 the rest. So 9223372036854775807 is 1 and the next
// integer is 4. Hints are 0, not 7, so they are not taken for comments, and a string continued on
// another line is 0 throughout, its quotes included.
const WordCase kWords[] = {
    {"empty", "", {}},
    {"leading_zeros", "SELECT 007", {{"SELECT", 0}, B, {"7", 1}}},
    {"all_zeros", "000", {{"0", 1}}},
    {"int64_max", "9223372036854775807", {{"9223372036854775807", 1}}},
    {"int64_max_plus_one", "9223372036854775808", {{"9223372036854775808", 4}}},
    {"leading_zero_19_digits", "09223372036854775808", {{"9223372036854775808", 4}}},
    {"forty_digits", std::string(40, '9'), {{std::string(40, '9'), 4}}},
    {"range", "1..5", {{"1", 1}, {"..", 0}, {"5", 1}}},
    {"two_points", "1.5.6", {{"1.5", 4}, {".6", 4}}},
    {"point_exponent", "1.e5", {{"1.e5", 3}}},
    {"exponents", "2E-3 .5e+1 7e", {{"2E-3", 3}, B, {".5e+1", 3}, B, {"7", 1}, {"e", 0}}},
    {"trailing_point", "3.", {{"3.", 4}}},
    {"hex", "0x1F 0XaB", {{"0x1F", 2}, B, {"0XaB", 2}}},
    {"hex_without_digits", "0xG", {{"0", 1}, {"xG", 0}}},
    {"hex_string", "x'1F'", {{"X'1F'", 0}}},
    {"bit_string", "b'01'", {{"B'01'", 0}}},
    {"bit_string_continued", "b'0'\n'1'", {{"B'0'\n'1'", 0}}},
    {"string", "'ab'", {{"'", 6}, {"ab", 5}, {"'", 6}}},
    {"empty_string", "''", {{"'", 6}, {"", 5}, {"'", 6}}},
    {"doubled_quote_raw", "'it''s'", {{"'", 6}, {"it''s", 5}, {"'", 6}}},
    {"backslash_raw", "'a\\b'", {{"'", 6}, {"a\\b", 5}, {"'", 6}}},
    {"continued_string", "'abc'\n'def'", {{"'", 0}, {"abc'\n'def", 0}, {"'", 0}}},
    {"n_prefix", "N'x'", {{"N", 0}, {"'", 6}, {"x", 5}, {"'", 6}}},
    {"q_quote", "q'[a]b]'", {{"q'[", 6}, {"a]b", 5}, {"]'", 6}}},
    {"q_quote_doubled_bracket", "Q'[a]]]'", {{"q'[", 6}, {"a]", 5}, {"]'", 6}}},
    {"q_other_delimiter", "Q'(x)'", {{"Q", 0}, {"'", 6}, {"(x)", 5}, {"'", 6}}},
    {"quoted_name", "\"a\"\"b\"", {{"\"", 6}, {"a\"\"b", 0}, {"\"", 6}}},
    {"quoted_name_backslash", "\"a\\\"", {{"\"", 6}, {"a\\", 0}, {"\"", 6}}},
    {"bracketed", "[a b]", {{"[", 6}, {"a b", 0}, {"]", 6}}},
    {"empty_brackets", "[]", {{"[", 6}, {"", 0}, {"]", 6}}},
    {"backquote_off", "`a`", {{"`", 0}, {"a", 0}, {"`", 0}}},
    {"line_comments",
     "a--x\n//y\rb",
     {{"a", 0}, {"--x", 7}, {"\n", 7}, {"//y", 7}, {"\r", 7}, {"b", 0}}},
    {"spaces_and_vt", "\t\f\v", {{"\t", 7}, {"\f", 7}, {"\v", 0}}},
    {"nested_comment", "/* a /* b */ c */x", {{"/* a /* b */ c */", 7}, {"x", 0}}},
    {"empty_comment", "/**/", {{"/**/", 7}}},
    {"stars_before_close", "/* x ***/", {{"/* x */", 7}}},
    {"hint", "a/*+b*/", {{"a", 0}, {"/*+b*/", 0}}},
    {"hint_with_index", "/*+ INDEX(t i) **/", {{"/*+ INDEX(t i) **/", 0}}},
    {"close_outside_comment", "*/", {{"*", 0}, {"/", 0}}},
    {"top", "TOP 10 *", {{"TOP 10 ", 0}, {"*", 0}}},
    {"top_pair", "top 5, 6", {{"top 5, 6", 0}}},
    {"top_call", "TOP(5)", {{"TOP", 0}, {"(", 0}, {"5", 1}, {")", 0}}},
    {"fetch_first", "FETCH FIRST 3", {{"FETCH FIRST 3", 0}}},
    {"start_with", "start  with", {{"start  with", 0}}},
    {"start_within", "START WITHIN", {{"START WITH", 0}, {"IN", 0}}},
    {"start_comment_with", "START --c\nWITH", {{"START --c\nWITH", 0}}},
    {"start_with_on_comment_line", "START --x WITH", {{"START --x WITH", 0}}},
    {"package_body", "PACKAGE BODY", {{"PACKAGE BODY", 0}}},
    {"type_body", "type\nbody", {{"type\nbody", 0}}},
    {"new_name", ":NEW.a", {{":NEW.a", 0}}},
    {"old_quoted", ":old . \"x\"", {{":old . \"x\"", 0}}},
    {"marker_name", ":a", {{":", 0}, {"a", 0}}},
    {"assign_and_cast", "x:=y::z", {{"x", 0}, {":=", 0}, {"y", 0}, {"::", 0}, {"z", 0}}},
    {"star_after_point", "t.*", {{"t", 0}, {".*", 0}}},
    {"percent_attribute", "c% rowtype", {{"c", 0}, {"% rowtype", 0}}},
    {"percent_prefix", "%TYPEX", {{"%TYPE", 0}, {"X", 0}}},
    {"at_at", "@@", {{"@", 0}, {"@", 0}}},
    {"at_at_name", "@@x1", {{"@@x1", 0}}},
    {"operators", "a!==b", {{"a", 0}, {"!=", 0}, {"=", 0}, {"b", 0}}},
    {"shift_assign", "x<<=1", {{"x", 0}, {"<<=", 0}, {"1", 1}}},
    {"minus_then_comment", "<--x", {{"<", 0}, {"--x", 7}}},
    {"marker", "a=?", {{"a", 0}, {"=", 0}, {"?", 0}}},
    {"name_chars", "_a#$1 \x80\xff", {{"_a#$1", 0}, B, {"\x80\xff", 0}}},
    {"other_bytes", "\\\x7f\x01", {{"\\", 0}, {"\x7f", 0}, {"\x01", 0}}},
};

// The parameter interface is added separately because Lex already derives from Test; TestWithParam
// would bring in a second Test base.
class Words : public Lex, public ::testing::WithParamInterface<WordCase> {};

TEST_P(Words, Cut) {
  const WordCase &c = GetParam();
  Lexed r = lex(c.sql);
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.words, c.words);
  int n = 0;
  // Constants are the types 1 to 5, and the lexer's own count must agree. For 'ab' the types are
  // 6, 5, 6, which gives 1; a continued string has only zeros and gives 0.
  for (const W &w : c.words) n += w.type >= 1 && w.type <= 5;
  EXPECT_EQ(r.n_const, n);
}

INSTANTIATE_TEST_SUITE_P(Table, Words, ::testing::ValuesIn(kWords),
                         [](const auto &i) { return std::string(i.param.name); });

// Both sides of the length limits. With 41 digits after the leading zero the number falls back to
// type 0, while the forty digits in the table above are still type 4. A decimal of 100 characters
// (1, the point and 98 digits) is type 4, and one more digit makes it type 0.
TEST_F(Lex, LongNumbers) {
  const std::string d41 = "0" + std::string(41, '1');
  Lexed r = lex(d41);
  EXPECT_EQ(r.words, (std::vector<W>{{d41, 0}}));  // full text, leading zero included
  const std::string dec100 = "1." + std::string(98, '2');
  EXPECT_EQ(lex(dec100).words, (std::vector<W>{{dec100, 4}}));
  EXPECT_EQ(lex(dec100 + "2").words, (std::vector<W>{{dec100 + "2", 0}}));
}

// Writing the words back gives the text, but for the rewrites the lexer
// makes.
TEST_F(Lex, RoundTrip) {
  const char *same[] = {"select a, 'x''y', \"N\" from t -- c\n/* d */ where b = ? and c = :p",
                        "insert into t values (1.5, 2e3, 0xAF, q'[x]')", "[a b] @@x %type"};
  for (const char *s : same) EXPECT_EQ(lex(s).back, s);
  // The rewrites in one text: the x and b prefixes become capitals, a doubled bracket in a q-quote
  // is halved, extra stars before a comment's close are dropped, and leading zeros go.
  EXPECT_EQ(lex("x'1f' b'1' q'[a]]b]' /* x **/ 01").back, "X'1f' B'1' q'[a]b]' /* x */ 1");
}

TEST_F(Lex, Escapes) {
  Opts on;
  on.escape = 1;
  // Word 0 is the opening quote and word 2 the closing one, so word 1 is the body.
  EXPECT_EQ(lex("'it''s'", on).words[1], (W{"it's", 5}));
  EXPECT_EQ(lex("'a\\'b'", on).words[1], (W{"a'b", 5}));
  // A backslash before a letter without a meaning of its own is dropped and the letter kept, so \x
  // gives x.
  EXPECT_EQ(lex("'\\n\\t\\r\\b\\x'", on).words[1], (W{"\n\t\r\bx", 5}));
  // The expected value needs its explicit length of 3; built from the literal alone it would stop
  // at the NUL after a.
  EXPECT_EQ(lex(std::string("'a\\0b'"), on).words[1], (W{std::string("a\0b", 3), 5}));
  EXPECT_EQ(lex("q'[a''b]'", on).words[1], (W{"a'b", 5}));
  // A continued string is not unescaped.
  EXPECT_EQ(lex("'a''b'\n'c'", on).words[1], (W{"a''b'\n'c", 0}));
  // Off, the string ends after the backslash and the last quote opens one.
  EXPECT_EQ(lex("'a\\'b'").ok, 0);
  EXPECT_EQ(lex("'a\\'b'", on).n_const, 1);
}

TEST_F(Lex, Backquotes) {
  Opts bq;
  bq.bquote = 1;
  // Backquoted names come out as double-quoted ones. A doubled backquote becomes one, and a double
  // quote inside the name is doubled, since it would otherwise end the name in the new quoting.
  EXPECT_EQ(lex("`a``b`", bq).words, (std::vector<W>{{"\"", 6}, {"a`b", 0}, {"\"", 6}}));
  EXPECT_EQ(lex("`a\"b`", bq).words, (std::vector<W>{{"\"", 6}, {"a\"\"b", 0}, {"\"", 6}}));
  EXPECT_EQ(lex("`ab", bq).ok, 0);
  EXPECT_EQ(lex("``", bq).ok, 0);

  const char sql[] = "select `a\"b` from `t`";
  // The source is 21 characters and its terminator, 22 bytes. Doubling the inner quote makes the
  // result 22 characters and a terminator, 23 bytes, which is exactly this buffer.
  std::vector<char> out(sizeof sql + 1, '#');  // one more byte for the one double quote
  ASSERT_EQ(clex_get_word_lst_with_bquote(sql, out.data()), 1);
  EXPECT_STREQ(out.data(), "select \"a\"\"b\" from \"t\"");
  EXPECT_EQ(clex_get_word_lst_with_bquote(sql, nullptr), 0);
  char keep[] = "untouched";
  EXPECT_EQ(clex_get_word_lst_with_bquote("`open", keep), 0);
  EXPECT_STREQ(keep, "untouched");
}

TEST_F(Lex, DoubleQuotedStrings) {
  Opts dq;
  dq.dq = 1;
  // With the option on, double quotes delimit a string and come back as single quotes, but the
  // body keeps type 0 and so is not among the constants.
  EXPECT_EQ(lex("\"a\"\"b\"", dq).words, (std::vector<W>{{"'", 6}, {"a\"b", 0}, {"'", 6}}));
  EXPECT_EQ(lex("\"\"", dq).words, (std::vector<W>{{"'", 6}, {"", 0}, {"'", 6}}));
  // As a quoted name, 200 characters would fail, the limit being 128.
  EXPECT_EQ(lex("\"" + std::string(200, 'n') + "\"", dq).ok, 1);  // no length check
}

struct ErrCase {
  const char *name;
  std::string sql;
  sdint4 code;
  const char *msg;
  sdint4 line;
  int flag;  // 1 comment, 2 string, 3 identifier, 0 none of them
};

// Lines count from 1 and include line ends read inside the open literal, hence 2 for the
// hexadecimal string. In q'[a]]' the doubled bracket is text, so nothing closes the string. In the
// nested comment one closer meets two openers, leaving the outer one open. An unterminated name
// raises no flag, while a name of bad length raises the identifier flag.
const ErrCase kErrors[] = {
    {"bit_string", "select b'01", -2, "Bit string not terminated properly", 1, 0},
    {"hex_string", "x'1\n", -3, "Hexadecimal integer not terminated properly", 2, 0},
    {"string", "select 'abc", -4, "String  not terminated properly", 1, 2},
    {"q_quote", "q'[a]]'", -4, "String  not terminated properly", 1, 2},
    {"q_quote_at_bracket", "q'[a]", -4, "String  not terminated properly", 1, 2},
    {"empty_name", "select \"\"", -5, "Invalid length for identifier", 1, 3},
    {"long_name", "\"" + std::string(129, 'a') + "\"", -5, "Invalid length for identifier", 1, 3},
    {"long_at_at_name", "@@" + std::string(127, 'v'), -5, "Invalid length for identifier", 1, 3},
    {"comment", "a\n\n/* x /* y */", -6, "Comment not terminated properly", 3, 1},
    {"comment_opener_at_end", "/*", -6, "Comment not terminated properly", 1, 1},
    {"hint", "/*+ x *", -6, "Comment not terminated properly", 1, 1},
    {"quoted_name", "\"abc", -7, "Identifier not terminated properly", 1, 0},
    {"bracketed_name", "[abc", -7, "Identifier not terminated properly", 1, 0},
};

class Errors : public Lex, public ::testing::WithParamInterface<ErrCase> {};

// Puts the same text through three entries: the context, which exposes code, message and position;
// lex(), which must fail and leave its list pointer null; and the extended call, which reports
// through flags.
TEST_P(Errors, CodesTextsAndFlags) {
  const ErrCase &c = GetParam();
  auto text = exact(c.sql);
  clex_ctx ctx;
  clex_init(nullptr, &ctx, heap, 0, 0, 1, 0, 0);
  ASSERT_EQ(clex_scanner_init(text.get(), c.sql.size(), &ctx), 0);
  EXPECT_EQ(clex_scan(&ctx), c.code);
  EXPECT_EQ(ctx.err_code, c.code);
  EXPECT_STREQ(ctx.err_msg, c.msg);
  EXPECT_EQ(ctx.err_line, c.line);
  EXPECT_EQ(ctx.err_col, 0);

  EXPECT_EQ(lex(c.sql).ok, 0);
  // Starting at -1 proves that the call writes every flag, including those it has to set to 0.
  sdint4 ce = -1, failed = -1, se = -1, ie = -1;
  // Unlike the call behind lex(), this one returns a list even after a failure, so callers must
  // look at failed and not at the pointer.
  sqlword_lst *l = clex_get_word_lst_ex2(nullptr, heap, text.get(), &ce, &failed, 1, &se, &ie);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(ce, c.flag == 1);
  EXPECT_EQ(se, c.flag == 2);
  EXPECT_EQ(ie, c.flag == 3);
}

INSTANTIATE_TEST_SUITE_P(Table, Errors, ::testing::ValuesIn(kErrors),
                         [](const auto &i) { return std::string(i.param.name); });

// The limit of 128 includes the two at signs (2 + 126) but not the double quotes around a name.
TEST_F(Lex, AtAtNameOf128BytesIsAccepted) {
  EXPECT_EQ(lex("@@" + std::string(126, 'v')).ok, 1);
  EXPECT_EQ(lex("\"" + std::string(128, 'a') + "\"").ok, 1);
}

TEST_F(Lex, WordsBeforeAnErrorStay) {
  sdint4 failed = 0;
  sqlword_lst *l =
      clex_get_word_lst_ex(nullptr, heap, "select 1 'x", nullptr, &failed, 1, nullptr, nullptr);
  EXPECT_EQ(failed, 1);
  // Blanks stay after a failure.
  EXPECT_EQ(words_of(l), (std::vector<W>{{"select", 0}, B, {"1", 1}, B}));
}

TEST_F(Lex, ExRemovesBlanksAndComments) {
  sdint4 failed = 1, ce = 1;
  // Both outputs start at 1, so a success has to clear them.
  sqlword_lst *l =
      clex_get_word_lst_ex(nullptr, heap, " a /*c*/ b --d", &ce, &failed, 1, nullptr, nullptr);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(ce, 0);
  EXPECT_EQ(words_of(l), (std::vector<W>{{"a", 0}, {"b", 0}}));
  // Nested comments off: the comment ends at the first closer.
  l = clex_get_word_lst_ex2(nullptr, heap, "/* a /* b */ c", nullptr, &failed, 0, nullptr, nullptr);
  EXPECT_EQ(failed, 0);
  // The comment is still in the list, so this variant does not strip blanks and comments as the
  // call above does. With nesting on, the text would be an unterminated comment.
  EXPECT_EQ(words_of(l)[0], (W{"/* a /* b */", 7}));
}

TEST_F(Lex, Navigation) {
  sqlword_lst *l = nullptr;
  ASSERT_EQ(clex_get_word_lst(nullptr, heap, " /*c*/ a -- x\n 'v'", &l), 1);
  // Noncomment also means nonblank: the search passes a blank, the comment and another blank
  // before reaching a. Going on from a, it passes the line comment and the line end as well.
  sqlword *a = clex_get_first_noncomment_node(l);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->text, "a");
  EXPECT_EQ(clex_get_prev_noncomment_node(a), nullptr);
  sqlword *q = clex_get_next_noncomment_node(a);
  EXPECT_EQ(q->type, SQLWORD_QUOTE);
  EXPECT_EQ(clex_get_prev_noncomment_node(q), a);
  EXPECT_EQ(clex_node_is_const(q), 0);
  // Only the body between the quotes is a constant; the quote words are not.
  EXPECT_EQ(clex_node_is_const(q->next), 1);
  EXPECT_EQ(clex_node_is_comment(l->first), 1);
  EXPECT_EQ(clex_get_next_noncomment_node(l->last), nullptr);
}

TEST_F(Lex, TooLongText) {
  clex_ctx ctx;
  clex_init(nullptr, &ctx, heap, 0, 0, 1, 0, 0);
  // The largest accepted length is ten below the maximum. The lengths are invented for a one-byte
  // text, so these contexts must never be scanned.
  EXPECT_EQ(clex_scanner_init("x", CLEX_TEXT_MAX - 9, &ctx), -2317);
  EXPECT_EQ(clex_scanner_init("x", CLEX_TEXT_MAX - 10, &ctx), 0);
}

TEST_F(Lex, LongLiteralsGrowTheBuffer) {
  // Past the inline literal buffer, in one run and in many.
  const std::string big(100000, 'z');
  Lexed r = lex("'" + big + "'");
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.words[1], (W{big, 5}));
  // Each star might start the closer, so the comment is gathered in many small pieces: 2 + 20000 *
  // 3 + 1 = 60003 characters, ending in one word.
  std::string pieces = "/*";
  for (int i = 0; i < 20000; i++) pieces += "ab*";
  pieces += "/";
  r = lex(pieces);
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.words.size(), 1u);
  EXPECT_EQ(r.back, pieces);
}

TEST_F(Lex, HeapWithoutMemoryFails) {
  // A heap on a small caller buffer whose later blocks cannot be had.
  alignas(16) char buf[512];
  mem_heap *h = clex_mem_heap_create_fast(nullptr, sizeof buf, buf);
  ASSERT_NE(h, nullptr);
  sqlword_lst *l = nullptr;
  {
    // The scope ends the forced allocation failure before the later checks and the release of the
    // heap.
    testsupport::FailAfter none(0);
    EXPECT_EQ(clex_get_word_lst(nullptr, h, "select a, b, c, d, e, f, g from t where x = 1", &l),
              0);
  }
  EXPECT_EQ(l, nullptr);
  clex_mem_heap_free(nullptr, h);
}

TEST_F(Lex, HeapHelpers) {
  // The copy belongs to the heap and goes with it in TearDown; it is not freed singly.
  char *d = clex_mem_heap_strdup(nullptr, heap, "abc");
  EXPECT_STREQ(d, "abc");
  EXPECT_EQ(clex_get_sql_by_word_lst(nullptr, nullptr), 0);
}

// The memory object's first block is zero-filled and blocks beyond it come
// too; a heap-kind object releases nothing singly, so a free is a no-op
// and the destroy takes everything (the ASan build reports a leak).
TEST_F(Lex, MemoryObjectHelpers) {
  rt_memobj *mo = clex_mem_rt_memobj_create(nullptr, 1024);
  ASSERT_NE(mo, nullptr);
  auto *a = static_cast<udbyte *>(clex_rt_mem_alloc(nullptr, mo, 512));
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 512; i++) ASSERT_EQ(a[i], 0) << i;
  // Far above the 1024 bytes asked for at creation, so it needs a further block; filling it to the
  // end lets ASan catch one that is too short.
  void *big = clex_rt_mem_alloc(nullptr, mo, 100000);
  ASSERT_NE(big, nullptr);
  memset(big, 1, 100000);
  clex_rt_mem_free(nullptr, mo, big);
  clex_rt_mem_free(nullptr, mo, nullptr);
  clex_mem_rt_memobj_free(nullptr, mo);

  // Over a pool, blocks go back one by one.
  rt_memobj *pool = rt_memobj_vpool_create_ex(nullptr, "clex", 1 << 16, __FILE__, __LINE__);
  ASSERT_NE(pool, nullptr);
  void *p = clex_rt_mem_alloc(nullptr, pool, 64);
  ASSERT_NE(p, nullptr);
  clex_rt_mem_free(nullptr, pool, p);
  rt_memobj_destroy(nullptr, pool);
}

// A context scanned once can scan again: the end of a scan leaves it on
// its inline literal buffer, whatever the last literal grew it to.
TEST_F(Lex, ScannerDeinitLeavesTheContextReusable) {
  clex_ctx ctx;
  clex_init(nullptr, &ctx, heap, 0, 0, 1, 0, 0);
  const std::string big = "'" + std::string(40000, 'q') + "'";
  ASSERT_EQ(clex_scanner_init(big.c_str(), big.size(), &ctx), 0);
  ASSERT_EQ(clex_scan(&ctx), 0);
  // Confirms that 40000 characters really left the inline buffer; otherwise the check after the
  // deinit would prove nothing.
  EXPECT_NE(ctx.lit, ctx.lit_inline);
  clex_scanner_deinit(&ctx);
  EXPECT_EQ(ctx.lit, ctx.lit_inline);
  EXPECT_EQ(ctx.input, nullptr);
  // Scans again without a second clex_init, which is the reuse being tested.
  ASSERT_EQ(clex_scanner_init("'ab'", 4, &ctx), 0);
  ASSERT_EQ(clex_scan(&ctx), 0);
  ASSERT_NE(ctx.lst->last, nullptr);
  ASSERT_NE(ctx.lst->last->prev, nullptr);
  // The last word is the closing quote, so the body is the one before it. Looking from the tail
  // works whether or not words of the first scan are still in the list.
  EXPECT_STREQ(ctx.lst->last->prev->text, "ab");
  clex_scanner_deinit(&ctx);
}

}  // namespace
