// Cutting a file image into lines and decoding one line.
#include <string.h>

#include <string>
#include <vector>

#include "cfg_dll/ini.h"
#include "cfg_dll/ini_line.h"
#include "support/hex.h"
#include "text_env.h"

using testsupport::unhex;

namespace {

// Every line of an image as the readers take them: "rc:text" per line,
// joined by '|'.
std::string read_all(const std::string &img) {
  std::string out;
  std::vector<char> line(INI_LINE_BUF);
  udint4 pos = 0;
  udint4 len = (udint4)img.size();
  while (pos < len) {
    udint4 rest = len - pos;
    udint4 next = 0;
    // The limit is the smaller of the bytes left and INI_LINE_MAX, so near the end of the image
    // the reader is not told it may take more than there is.
    sdint4 rc = ini_read_line(img.data(), pos, line.data(),
                              rest < INI_LINE_MAX ? rest : INI_LINE_MAX, &next, len);
    // EXPECT_GT only records a failure and carries on, so the break after it is what stops an
    // endless loop when the reader does not advance.
    EXPECT_GT(next, pos) << "no progress at " << pos;
    if (next <= pos) break;
    pos = next;
    // An empty line still adds its code and colon, as in "1:", so out is empty only before the
    // first line and no separator gets lost.
    if (!out.empty()) out += "|";
    out += std::to_string(rc) + ":" + line.data();
  }
  return out;
}

// The code in front of each text tells how the line ended: 1 when a line end was met, 0 when the
// image ran out first. So "a\nb" gives "1:a|0:b", while a CR as the last byte still counts as a
// line end.
TEST(IniReadLine, LineEndsAndBlanks) {
  struct Case {
    const char *hex;
    const char *want;
  } cases[] = {
      // "  NAME = 5 # five\n": leading blanks skipped.
      {"20204e414d45203d2035202320666976650a", "1:NAME = 5 # five"},
      // a\nb (no final line end): the last line is still taken.
      {"610a62", "1:a|0:b"},
      // CR LF and LF give the same lines.
      {"610d0a620d0a", "1:a|1:b"},
      {"610a620a", "1:a|1:b"},
      // A lone CR ends a line and keeps the byte after it.
      {"610d62630a", "1:a|1:bc"},
      // A CR as the last byte stays inside the image.
      {"610d", "1:a"},
      // Tabs are blanks; an empty line between.
      {"09780a0a79", "1:x|1:|0:y"},
  };
  for (const Case &c : cases) EXPECT_EQ(read_all(unhex(c.hex)), c.want) << c.hex;
}

TEST(IniReadLine, LongLineIsCutAndTheNextReadStartsAtTheFollowingLine) {
  std::string img(5000, 'k');
  img += "\nnext\n";
  std::vector<char> line(INI_LINE_BUF);
  udint4 next = 0;
  // The 5000 bytes do not fit, so the call answers 0 and keeps the first 4095. The rest of the
  // long line is dropped, not handed out as a second line: next is 5001, just past the line end at
  // offset 5000.
  EXPECT_EQ(ini_read_line(img.data(), 0, line.data(), INI_LINE_MAX, &next, (udint4)img.size()), 0);
  EXPECT_EQ(strlen(line.data()), 4095u);
  EXPECT_EQ(next, 5001u);
  // The cut line takes 4097 characters of the result, "0:" and 4095 times k, so the substring
  // starts at the separator.
  EXPECT_EQ(read_all(img).substr(4097), "|1:next");
  // Blanks count against max: a run of blanks longer than max gives an
  // empty line and moves on past what was skipped.
  std::string blanks(10, ' ');
  EXPECT_EQ(ini_read_line(blanks.data(), 0, line.data(), 4, &next, 10), 0);
  EXPECT_EQ(line[0], '\0');
  EXPECT_EQ(next, 4u);
}

// Shared by the quoted and the plain decoding tests. In each row with rc 0 the key and the value
// are empty, so a refused line must clear both outputs.
struct Decoded {
  const char *line;
  sdint4 rc;
  const char *key;
  const char *value;
};

// A quote counts only as the first character of the value: it protects '#', ';' and outer blanks,
// a doubled quote gives one, and text after the closing quote is dropped. An unclosed quote
// refuses the line, except when nothing follows it. "X =" is refused for having no value, but "X =
// #" is taken with an empty one. The first '=' splits, so "K=v=w" gives "v=w".
TEST(IniDecodeLine, QuotedAndPlainValues) {
  const Decoded cases[] = {
      {"NAME = 5 # five", 1, "NAME", "5"},
      {"X = 'a''b # c' trailing", 1, "X", "a'b # c"},
      {"X = 'abc", 0, "", ""},
      {"X = '", 1, "X", ""},
      {"X = ''", 1, "X", ""},
      {"X = '  a ;b '", 1, "X", "  a ;b "},
      {"X = a;b", 1, "X", "a"},
      {"X = it's", 1, "X", "it's"},
      {"X =", 0, "", ""},
      {"X =   ", 0, "", ""},
      {"= 5", 0, "", ""},
      {"X = #", 1, "X", ""},
      {"no equals", 0, "", ""},
      {"", 0, "", ""},
      {"A B \t= v \t", 1, "A B", "v"},
      {"K=v=w", 1, "K", "v=w"},
  };
  char key[INI_LINE_BUF];
  char value[INI_LINE_BUF];
  for (const Decoded &c : cases) {
    // Old text in both buffers shows up a decoder that returns 0 without clearing its outputs.
    strcpy(key, "stale");
    strcpy(value, "stale");
    EXPECT_EQ(ini_decode_line(c.line, key, value), c.rc) << c.line;
    EXPECT_STREQ(key, c.key) << c.line;
    EXPECT_STREQ(value, c.value) << c.line;
  }
}

// The same "X = a;b" that gives "a" in the quoted form gives "a;b" here, and quotes stay in the
// value as ordinary characters.
TEST(IniDecodeLine, PlainFormHasNoQuotesAndOnlyHashEndsTheValue) {
  const Decoded cases[] = {
      {"X = a;b", 1, "X", "a;b"}, {"X = 'a''b' # c", 1, "X", "'a''b'"},
      {"X = # c", 1, "X", ""},    {"no equals", 0, "", ""},
      {"= 5", 0, "", ""},
  };
  char key[INI_LINE_BUF];
  char value[INI_LINE_BUF];
  for (const Decoded &c : cases) {
    EXPECT_EQ(ini_decode_line_ex(c.line, key, value), c.rc) << c.line;
    EXPECT_STREQ(key, c.key) << c.line;
    EXPECT_STREQ(value, c.value) << c.line;
  }
}

// Blanks inside the brackets belong to the name, and after the closing bracket only blanks or a
// comment may follow. A name of 129 characters still answers 1 but comes back empty, so a caller
// must look at the name as well as the code.
TEST(IniDecodeSubname, SectionLines) {
  struct Case {
    std::string line;
    sdint4 rc;
    std::string name;
  } cases[] = {
      {"[sect] # c", 1, "sect"},
      {"[sect]\t; c", 1, "sect"},
      {"[ sp ]", 1, " sp "},
      {"[a[b]", 0, ""},
      {"[a] x", 0, ""},
      {"[abc", 0, ""},
      {"x[a]", 0, ""},
      {"[]", 1, ""},
      {"[" + std::string(128, 'n') + "]", 1, std::string(128, 'n')},
      {"[" + std::string(129, 'n') + "]", 1, ""},
  };
  char name[INI_SUBNAME_MAX + 1];
  for (const Case &c : cases) {
    strcpy(name, "stale");
    EXPECT_EQ(ini_decode_subname(c.line.c_str(), name), c.rc) << c.line;
    EXPECT_EQ(name, c.name) << c.line;
  }
}

// Blanks at the end are accepted, but a tab, a leading blank or a sign is not. After 0x only
// decimal digits pass in these rows: "0x10" is taken and "0x1F" is not.
TEST(IniIsInteger, Forms) {
  struct Case {
    const char *text;
    sdint4 rc;
  } cases[] = {
      {"0X123", 1}, {"123  ", 1}, {"0x10", 1}, {"0", 1},    {"12a", 0},  {"0x", 0},
      {" 1", 0},    {"", 0},      {"   ", 0},  {"0x1F", 0}, {"12\t", 0}, {"-1", 0},
  };
  for (const Case &c : cases) {
    // The function gets a writable copy because it cuts trailing blanks in place, which must not
    // be done to a string literal.
    std::string buf = c.text;
    EXPECT_EQ(ini_is_integer(buf.data()), c.rc) << "'" << c.text << "'";
  }
  std::string cut = "42   ";
  ini_is_integer(cut.data());
  EXPECT_STREQ(cut.c_str(), "42");
}

TEST_F(TextEnv, BlankSeparatedFields) {
  char f[7][INI_FIELD_BUF];
  auto fill = [&] {
    for (auto &x : f) strcpy(x, "stale");
  };
  fill();
  EXPECT_EQ(ini_decode_line_to_str_array(&env, "a b\tc", 7, f), 0);
  EXPECT_STREQ(f[0], "a");
  EXPECT_STREQ(f[2], "c");
  // The fields the line did not fill are cleared, not left from before.
  for (int i = 3; i < 7; i++) EXPECT_STREQ(f[i], "") << i;
  fill();
  // With room for seven fields, three are accepted above but four are not, so a short line is not
  // taken merely because it fits. More fields than asked for are refused too, while a comment does
  // not count as a field.
  EXPECT_EQ(ini_decode_line_to_str_array(&env, "a b c d", 7, f), INI_EC_INVALID_VALUE);
  EXPECT_EQ(top(), "-803@ini_decode_line_to_str_array");
  EXPECT_EQ(ini_decode_line_to_str_array(&env, "a b c", 2, f), INI_EC_INVALID_VALUE);
  EXPECT_EQ(ini_decode_line_to_str_array(&env, "a b ;c", 2, f), 0);
  // The longest field is 127 characters: 128 are refused, and the same text one shorter passes.
  std::string longf(128, 'z');
  EXPECT_EQ(ini_decode_line_to_str_array(&env, longf.c_str(), 1, f), INI_EC_INVALID_VALUE);
  longf.pop_back();
  EXPECT_EQ(ini_decode_line_to_str_array(&env, longf.c_str(), 1, f), 0);
  // LLOG_INI 2 takes any short line.
  ini_set_value(INI_LLOG_INI, 2);
  fill();
  EXPECT_EQ(ini_decode_line_to_str_array(&env, "a", 7, f), 0);
  EXPECT_STREQ(f[1], "");

  char one[INI_FIELD_BUF];
  // An empty line is a valid empty field here, but a second word is an error and is not dropped
  // silently.
  EXPECT_EQ(ini_decode_line_to_str(&env, "", one), 0);
  EXPECT_STREQ(one, "");
  EXPECT_EQ(ini_decode_line_to_str(&env, " w # c", one), 0);
  EXPECT_STREQ(one, "w");
  EXPECT_EQ(ini_decode_line_to_str(&env, "w v", one), INI_EC_INVALID_VALUE);
  EXPECT_EQ(top(), "-803@ini_decode_line_to_str");
}

// The result is the smallest prime not below the argument, and 0 stays 0. 121 is 11 times 11, so a
// divisor search that stops before the square root would wrongly return it. The path function
// keeps the slash in front of the name.
TEST(IniSmallServices, PrimeAndPathName) {
  const udint4 primes[][2] = {{0, 0}, {3, 3}, {4, 5}, {9, 11}, {31, 31}, {100, 101}, {121, 127}};
  for (const auto &p : primes) EXPECT_EQ(ini_find_prime(p[0]), p[1]) << p[0];
  char out[64];
  ini_path_get_name("/a/b/kx.ini", out);
  EXPECT_STREQ(out, "/kx.ini");
  ini_path_get_name("kx.ini", out);
  EXPECT_STREQ(out, "kx.ini");
}

// The angle brackets make blanks at the ends of a pattern visible, as in "</y/ >".
std::string patterns(const ini_convert_lst &l) {
  std::string s;
  for (const ini_convert_node *n = l.first; n != nullptr; n = n->next)
    s += "<" + std::string(n->text) + ">";
  return s;
}

// The list is carried from call to call without a reset, so the expected text and count include
// what earlier inserts added.
TEST_F(TextEnv, FileNameConvertList) {
  ini_convert_lst l{};
  EXPECT_EQ(ini_file_name_convert_insert(&env, " a , b", &l), 0);
  EXPECT_EQ(patterns(l), "<a><b>");
  // Blanks and line ends around the first item are trimmed, but the blank at the end of the last
  // item stays part of it.
  EXPECT_EQ(ini_file_name_convert_insert(&env, "\t/x/\r\n,/y/ ", &l), 0);
  EXPECT_EQ(patterns(l), "<a><b></x/></y/ >");
  EXPECT_EQ(l.count, 4u);
  EXPECT_EQ(ini_file_name_convert_insert(&env, "a,b,c", &l), INI_EC_CONVERT_ODD);
  EXPECT_EQ(top(), "-915@ini_file_name_convert_insert");
  EXPECT_EQ(ini_file_name_convert_insert(&env, "a,", &l), INI_EC_CONVERT_SYNTAX);
  EXPECT_EQ(top(), "-3503@ini_file_name_convert_insert");
  EXPECT_EQ(l.count, 4u);  // unchanged by the checks
  std::string longp = std::string(257, 'p') + ",q";
  // Unlike the two refusals before it, this one empties the whole list, including the four
  // patterns added by earlier calls.
  EXPECT_EQ(ini_file_name_convert_insert(&env, longp.c_str(), &l), INI_EC_CONVERT_SYNTAX);
  EXPECT_EQ(l.count, 0u);
  EXPECT_EQ(l.first, nullptr);
  ini_file_name_convert_lst_destroy(&l);
}

// The record starts with no list; the first insert has to make it and the second appends, with
// links in both directions. Destroying it must also reset the pointer in the record, or the record
// would keep pointing at freed memory.
TEST_F(TextEnv, LoadListKeepsFileOrderAndIsFreedWhole) {
  ini_info rec{};
  ASSERT_EQ(ini_load_htab_insert("T1", &rec), 0);
  ASSERT_EQ(ini_load_htab_insert("T2", &rec), 0);
  auto *l = (ini_load_lst *)rec.load_table_list;
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->count, 2u);
  EXPECT_STREQ(l->first->name, "T1");
  EXPECT_STREQ(l->last->name, "T2");
  EXPECT_EQ(l->last->prev, l->first);
  ini_load_htab_destroy(&rec);
  EXPECT_EQ(rec.load_table_list, nullptr);
}

}  // namespace
