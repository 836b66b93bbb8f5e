// Type names and definitions: names by compatibility mode, definition texts,
// spellings and interval qualifiers, and the precision checks.
#include "dta/ntype_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dta/ntype_cls.h"
#include "support/test_host.h"

using testsupport::TestHost;

namespace {

// Value-initialising t zeroes the fields that have no parameter here, such as clen and cls_id, so
// a row differs from an empty descriptor only in what it names. The desc pointer is stored as
// given, so the object it points to must outlive the returned ntype.
ntype nt(udint2 type, udint2 len = 0, udint2 prec = 0, void *desc = nullptr) {
  ntype t{};
  t.type = type;
  t.len = len;
  t.prec = prec;
  t.desc = desc;
  return t;
}

// The names depend on two inputs: the environment taken from host and the process-wide
// compatible_mode. mode() writes that global directly, so the value holds for later calls until
// the next write.
struct Names : ::testing::Test {
  TestHost host;
  void mode(sdint4 m) { global_dta_var.compatible_mode = m; }
};

// Sets the name of a full descriptor against the name of its bare code. The two differ where len
// or prec carries meaning: nt(2, 512, 6) is BFILE as a descriptor, but its code 2 alone can only
// give VARCHAR or VARCHAR2.
TEST_F(Names, ShortNamesByMode) {
  struct Case {
    ntype t;
    // mode0 and mode2 are the answers of ntype_to_name under modes 0 and 2, sql0 and sql2 those of
    // sqltype_to_name. Code 9 with prec 129 shows why both are kept: the descriptor gives FLOAT in
    // both modes, while the code gives DEC and then NUMBER.
    const char *mode0, *mode2, *sql0, *sql2;
  } cases[] = {
      {nt(2, 512, 6), "BFILE", "BFILE", "VARCHAR", "VARCHAR2"},
      {nt(2, 10, 0), "VARCHAR", "VARCHAR2", "VARCHAR", "VARCHAR2"},
      {nt(9, 10, 129), "FLOAT", "FLOAT", "DEC", "NUMBER"},
      {nt(9, 10, 2), "DEC", "NUMBER", "DEC", "NUMBER"},
      {nt(25, 10, 2), "DEC", "NUMBER", "DEC", "NUMBER"},
      {nt(11, 8), "DOUBLE", "DOUBLE", "FLOAT", "FLOAT"},
      {nt(12, 3, 0x115), "VECTOR", "VECTOR", "BLOB", "BLOB"},
      {nt(12, 0, 0x4000), "BLOB", "BLOB", "BLOB", "BLOB"},
      {nt(16, 8, 0x1006), "TIMESTAMP WITH LOCAL TIME ZONE", "TIMESTAMP WITH LOCAL TIME ZONE",
       "TIMESTAMP", "TIMESTAMP"},
      {nt(26, 9, 9), "TIMESTAMP", "TIMESTAMP", "TIMESTAMP", "TIMESTAMP"},
      {nt(21, 24, 0x0696), "INTERVAL DAY TO SECOND", "INTERVAL DAY TO SECOND", "INTERVAL",
       "INTERVAL"},
      {nt(20, 12, 0x0196), "INTERVAL YEAR TO MONTH", "INTERVAL YEAR TO MONTH", "INTERVAL",
       "INTERVAL"},
      {nt(21, 24, 0x0D96), "UNKNOWN DATATYPE", "UNKNOWN DATATYPE", "INTERVAL", "INTERVAL"},
      {nt(23, 10), "DATETIME WITH TIME ZONE", "DATETIME WITH TIME ZONE", "DATETIME WITH TIME ZONE",
       "DATETIME WITH TIME ZONE"},
      {nt(52), "BTR_POINTER", "BTR_POINTER", "BTR_POINTER", "BTR_POINTER"},
      {nt(30), "UNKNOWN DATATYPE", "UNKNOWN DATATYPE", "UNKNOWN DATATYPE", "UNKNOWN DATATYPE"},
      {nt(54), "UNKNOWN DATATYPE", "UNKNOWN DATATYPE", "UNKNOWN DATATYPE", "UNKNOWN DATATYPE"},
      {nt(1, 20), "CHAR", "CHAR", "CHAR", "CHAR"},
  };
  // For the interval rows the second byte of prec selects the name, using the numbers that
  // ntype_interval_qua_from_name returns: 0x0696 holds 6, DAY TO SECOND, and 0x0196 holds 1, YEAR
  // TO MONTH. 0x0D96 holds 13, which is no qualifier, so the descriptor name becomes UNKNOWN
  // DATATYPE while the code still gives INTERVAL.
  for (const Case &c : cases) {
    mode(0);
    EXPECT_STREQ(ntype_to_name(host.env(), &c.t), c.mode0) << c.t.type;
    EXPECT_STREQ(sqltype_to_name(host.env(), c.t.type), c.sql0) << c.t.type;
    // The switch has to come between the two pairs of checks, since the functions take no mode
    // argument and read the global at the time of the call.
    mode(2);
    EXPECT_STREQ(ntype_to_name(host.env(), &c.t), c.mode2) << c.t.type;
    EXPECT_STREQ(sqltype_to_name(host.env(), c.t.type), c.sql2) << c.t.type;
  }
  // A class takes its name from its description, so name is the one field filled in. The bare code
  // has no description to look at and falls back to the generic CLASS.
  ntype_cls_desc cd{};
  cd.name = "POINT3";
  ntype cls = nt(NTYPE_CLASS, 0, 0, &cd);
  EXPECT_STREQ(ntype_to_name(host.env(), &cls), "POINT3");
  EXPECT_STREQ(sqltype_to_name(host.env(), NTYPE_CLASS), "CLASS");
  // The prefix drops the zone part: code 22 is TIME WITH TIME ZONE in the definition texts, yet
  // its prefix is plain TIME. The null environment shows that these codes need no session.
  EXPECT_STREQ(ntype_get_lt_timestamp_prefix(nullptr, 14), "DATE");
  EXPECT_STREQ(ntype_get_lt_timestamp_prefix(nullptr, 22), "TIME");
  EXPECT_STREQ(ntype_get_lt_timestamp_prefix(nullptr, 27), "TIMESTAMP");
}

// Covers how len and prec are turned into the bracketed part. Code 0 with length 0 prints no
// brackets, whereas code 1 prints CHAR(0); DEC leaves out a scale of 0. In 0x0B96 the 11 selects
// MINUTE TO SECOND, the 9 becomes the leading precision and the 6 the seconds precision.
TEST_F(Names, DefinitionTexts) {
  struct Case {
    ntype t;
    const char *text;
  } cases[] = {
      {nt(0, 0), "CHAR"},
      {nt(0, 5), "CHAR(5)"},
      {nt(1, 0), "CHAR(0)"},
      {nt(2, 512, 6), "BFILE"},
      {nt(2, 512, 0), "VARCHAR(512)"},
      {nt(9, 0, 0), "NUMBER"},
      {nt(9, 10, 0), "DEC(10)"},
      {nt(9, 10, 2), "DEC(10, 2)"},
      {nt(24, 20, 129), "FLOAT(20)"},
      {nt(10, 4), "REAL"},
      {nt(12, 0, 0x4000), "JSONB"},
      {nt(12, 0, 0x2000), "JSON"},
      {nt(12, 3, 0x215), "VECTOR"},
      {nt(12, 0, 5), "BLOB"},
      {nt(15, 5, 3), "TIME(3)"},
      {nt(16, 8, 0x2006), "DATE"},
      {nt(16, 8, 0x1006), "TIMESTAMP(6) WITH LOCAL TIME ZONE"},
      {nt(26, 9, 9), "DATETIME(9)"},
      {nt(17, 7), "BINARY(7)"},
      {nt(18, 70), "VARBINARY(70)"},
      {nt(21, 24, 0x0B96), "INTERVAL MINUTE(9) TO SECOND(6)"},
      {nt(22, 7, 2), "TIME(2) WITH TIME ZONE"},
      {nt(27, 11, 9), "DATETIME(9) WITH TIME ZONE"},
      {nt(28, 12), "ROWID"},
  };
  for (const Case &c : cases) {
    char out[NTYPE_TYPEDEF_NAME_LEN];
    // The filler leaves no terminator in the buffer, so the comparison can succeed only if the
    // function writes its own.
    memset(out, 'x', sizeof out);
    // This must be an ASSERT: after a failed call the buffer may still be unterminated filler, and
    // the string comparison below would read past its end.
    ASSERT_EQ(ntype_to_typedef_name(host.env(), &c.t, out), 0) << c.text;
    EXPECT_STREQ(out, c.text);
  }
  // REAL by NUMBER_MODE.
  host.ini.set(INI_NUMBER_MODE, 1);
  char out[NTYPE_TYPEDEF_NAME_LEN];
  ntype real = nt(10, 4);
  // The same descriptor nt(10, 4) gave REAL in the table above. Only the setting has changed, so
  // this pins the text to NUMBER_MODE and not to the descriptor.
  ASSERT_EQ(ntype_to_typedef_name(host.env(), &real, out), 0);
  EXPECT_STREQ(out, "BINARY_FLOAT");
  // Codes without a text write nothing.
  for (udint2 code : {4, 29, 54, 117, 119, 121}) {
    // Refilled for each code, because the buffer still holds BINARY_FLOAT on the first pass and a
    // write made for one code would otherwise be blamed on the next.
    memset(out, 'x', sizeof out);
    ntype t = nt(code);
    EXPECT_EQ(ntype_to_typedef_name(host.env(), &t, out), -2004) << code;
    // Checking the first byte also rules out an empty string, since a lone terminator would
    // replace the filler.
    EXPECT_EQ(out[0], 'x') << code;
  }
}

// Two functions that print lengths are tested in turn. The first turns a byte length back into
// characters; the second builds the text of a parameter and reports through named whether the type
// goes by a name of its own.
TEST_F(Names, CharacterLengthsAndParameterTexts) {
  char out[NTYPE_TYPEDEF_NAME_LEN];
  struct Case {
    // When org equals len, the bytes are converted if lengths count characters: 40 / 4 = 10 under
    // charset 1 and 40 / 2 = 20 under charset 0. An org that differs from len is printed as it
    // stands, so 40 with org 12 gives VARCHAR(12) and not VARCHAR(3).
    udint2 len, org;
    sdint4 in_char, charset;
    const char *text;
  } cases[] = {{40, 40, 1, 1, "VARCHAR(10)"},
               {40, 40, 1, 0, "VARCHAR(20)"},
               {40, 40, 0, 1, "VARCHAR(40)"},
               {40, 12, 1, 1, "VARCHAR(12)"}};
  for (const Case &c : cases) {
    host.ini.set(INI_LENGTH_IN_CHAR, c.in_char);
    host.ini.set(INI_GLOBAL_CHARSET, c.charset);
    // The return value is the length of the text without its terminator, for example 11 for
    // VARCHAR(10).
    EXPECT_EQ(ntype_get_char_org_len(host.env(), 2, c.len, c.org, out), (sdint4)strlen(c.text));
    EXPECT_STREQ(out, c.text);
  }
  // The last row left character lengths switched on, and host lives to the end of the test.
  // Without this line the parameter rows below would run under that setting.
  host.ini.set(INI_LENGTH_IN_CHAR, 0);

  char dst[64];
  // -1 is not an answer that a row expects, so the first call has to store a value for its check
  // to pass.
  sdint4 named = -1;
  // The three classes differ in the id that decides named: the cursor and hooked ids report 0, the
  // ordinary id 300 reports 1. The text comes from full_name in each case.
  ntype_cls_desc cur{}, obj{}, five{};
  cur.cls_id = NTYPE_CLS_CURSOR;
  cur.full_name = "SYS.REFCUR";
  obj.cls_id = 300;
  obj.full_name = "APP.SHAPE";
  five.cls_id = NTYPE_CLS_HOOKED;
  five.full_name = "FIVE";
  ntype_arr_desc ad{};
  ad.name = "NUMS";
  ntype_rec_desc rd{};
  rd.name = "ROWREC";
  struct Para {
    ntype t;
    // use_short drops the brackets, so a VARCHAR with org 25 prints as VARCHAR instead of
    // VARCHAR(25). org, where it is set, wins over the descriptor's own length of 30.
    sdint4 use_short;
    udint2 org;
    const char *text;
    sdint4 named;
  } paras[] = {
      {nt(NTYPE_CLASS, 0, 0, &obj), 0, 0, "APP.SHAPE", 1},
      {nt(NTYPE_CLASS, 0, 0, &cur), 0, 0, "SYS.REFCUR", 0},
      {nt(NTYPE_CLASS, 0, 0, &five), 0, 0, "FIVE", 0},
      {nt(NTYPE_SARR, 3, 0, &ad), 0, 0, "NUMS", 1},
      {nt(NTYPE_RECORD, 0, 0, &rd), 0, 0, "ROWREC", 1},
      {nt(NTYPE_VARCHAR, 30), 0, 25, "VARCHAR(25)", 0},
      {nt(NTYPE_VARCHAR, 30), 1, 25, "VARCHAR", 0},
      {nt(NTYPE_VARCHAR, 512, 6), 0, 0, "BFILE", 0},
      {nt(NTYPE_DEC, 12, 4), 0, 0, "DEC(12, 4)", 0},
  };
  for (const Para &p : paras) {
    ASSERT_EQ(
        ntype_get_para_type_str(host.env(), &p.t, dst, &named, p.use_short, p.org, sizeof dst), 0)
        << p.text;
    EXPECT_STREQ(dst, p.text);
    // named is shared by the rows and not reset between them. The table moves from 1 to 0 and
    // back, so a branch that forgot to store it would show up at those changes.
    EXPECT_EQ(named, p.named) << p.text;
  }
  // No text for the code: its code, nothing copied.
  memset(dst, 'x', sizeof dst);
  // The failing call is given a full-size buffer, so its error comes from the code and not from
  // lack of room.
  ntype null_t = nt(NTYPE_NULL);
  EXPECT_EQ(ntype_get_para_type_str(host.env(), &null_t, dst, &named, 0, 0, sizeof dst), -2004);
  EXPECT_EQ(dst[0], 'x');
  // A name longer than the caller's buffer is cut, never written past it.
  char small[6];
  // The array has six bytes but the call is told five. The sixth stays as a marker that a write
  // past the stated size would destroy.
  memset(small, 'x', sizeof small);
  ntype shape = nt(NTYPE_CLASS, 0, 0, &obj);
  // The size includes the terminator: five bytes leave room for four characters of APP.SHAPE.
  // Cutting the name is not an error, so the result is still 0.
  ASSERT_EQ(ntype_get_para_type_str(host.env(), &shape, small, &named, 0, 0, 5), 0);
  EXPECT_STREQ(small, "APP.");
  EXPECT_EQ(small[5], 'x');
}

// The match ignores letter case and needs the whole text. INTEGERS fails although INT is a type,
// and VARCHAR(10) fails because a length is not part of a spelling. Several spellings share a
// code, as with float and double precision, which both give 11, so a code cannot be turned back
// into the text it came from.
TEST_F(Names, SpellingsToCodes) {
  struct Case {
    const char *text;
    sdint4 code;
  } cases[] = {
      {"varchar2", 2},
      {"VarChar2", 2},
      {"VARCHAR2", 2},
      {"nvarchar2", 2},
      {"national character varying", 2},
      {"bfile", 2},
      {"INTERVAL DAY() TO SECOND", 21},
      {"interval year() to month", 20},
      {"INTERVAL MINUTE() TO SECOND", 21},
      {"Timestamp With Local Time Zone", 16},
      {"TIMESTAMP WITH TIME ZONE", 23},
      {"double precision", 11},
      {"float", 11},
      {"binary_float", 10},
      {"pls_integer", 7},
      {"money", 9},
      {"unknown datatype", 54},
      {"sarr", 122},
      {"Record", 121},
      {"obJtype", 41},
      {"ref", 42},
      {"null", 29},
      {"rowid", 28},
      {"longvarbinary", 12},
      {"longvarchar", 19},
      {"long", 8},
      {"bool", 13},
      {"image", 12},
      {"sound", 12},
      {"vector", 12},
      {"short", 6},
      {"byte", 5},
      // Refused: letters outside the dispatch, unknown texts, prefixes,
      // longer texts and the empty text.
      {"", -1},
      {"EXTRA", -1},
      {"e", -1},
      {"XML", -1},
      {"GEOMETRY", -1},
      {"HUGE", -1},
      {"JSON", -1},
      {"KEY", -1},
      {"QUAD", -1},
      {"WORD", -1},
      {"1INT", -1},
      {" INT", -1},
      {"INTE", -1},
      {"INTEGERS", -1},
      {"INTERVAL", -1},
      {"INTERVAL DAY()", -1},
      {"VARCHAR(10)", -1},
      {"\xE9INT", -1},
  };
  for (const Case &c : cases) EXPECT_EQ(ntype_from_name(c.text), c.code) << c.text;
  // A null pointer is refused with the same -1 as unknown text, so callers cannot tell the two
  // apart by the result.
  EXPECT_EQ(ntype_from_name(nullptr), -1);
  // No byte past the text is read: each text at the very end of a block of
  // its own size, prefixes of longer spellings among them.
  struct Exact {
    const char *text;
    // code is the expected type and qua the expected interval qualifier for the same text; -1 and
    // 13 are their respective answers for no match. INTERVAL DAY is valid for both functions, but
    // one further bracket makes both refuse it.
    sdint4 code, qua;
  } exacts[] = {{"INTERVAL DAY", 21, 3},
                {"INTERVAL DAY(", -1, 13},
                {"I", -1, 13},
                {"NATIONAL CHAR", 0, 13},
                {"T", -1, 13}};
  for (const Exact &e : exacts) {
    // The vector holds the text and its terminator and nothing more, so one byte too many is a
    // read outside the heap block, which a memory checker such as AddressSanitizer can report. A
    // string literal might have readable data behind it.
    std::vector<char> exact(e.text, e.text + strlen(e.text) + 1);
    EXPECT_EQ(ntype_from_name(exact.data()), e.code) << e.text;
    EXPECT_EQ(ntype_interval_qua_from_name(exact.data()), e.qua) << e.text;
  }
}

// The qualifiers are numbered 0 to 12 and 13 means no match. The brackets are optional in a range,
// as the two YEAR TO MONTH rows show. The second half checks which float spellings NUMBER_MODE
// redirects.
TEST_F(Names, IntervalQualifiersAndFloatSpellings) {
  struct Case {
    const char *text;
    sdint4 q;
  } cases[] = {
      {"INTERVAL YEAR", 0},
      {"interval year to month", 1},
      {"INTERVAL YEAR() TO MONTH", 1},
      {"INTERVAL MONTH", 2},
      {"INTERVAL DAY", 3},
      {"INTERVAL DAY() TO HOUR", 4},
      {"INTERVAL DAY TO MINUTE", 5},
      {"INTERVAL DAY() TO SECOND", 6},
      {"INTERVAL HOUR", 7},
      {"INTERVAL HOUR TO MINUTE", 8},
      {"INTERVAL HOUR() TO SECOND", 9},
      {"INTERVAL MINUTE", 10},
      {"INTERVAL MINUTE() TO SECOND", 11},
      {"INTERVAL SECOND", 12},
      {"INTERVAL SECOND() TO SECOND", 13},
      {"INTERVAL", 13},
      {"DATE", 13},
      {"", 13},
  };
  for (const Case &c : cases) EXPECT_EQ(ntype_interval_qua_from_name(c.text), c.q) << c.text;

  // Only whole spellings count, in either letter case. DOUBLE by itself is not in the group
  // although DOUBLE PRECISION is, which is why DOUBLE keeps its code further down.
  for (const char *t : {"FLOAT", "float", "Double Precision", "REAL"})
    EXPECT_EQ(ntype_name_is_ora_float(t), 1) << t;
  for (const char *t : {"DOUBLE", "FLOATS", "", "BINARY_FLOAT"})
    EXPECT_EQ(ntype_name_is_ora_float(t), 0) << t;
  EXPECT_EQ(ntype_name_is_ora_float(nullptr), 0);

  host.ini.set(INI_NUMBER_MODE, 1);
  // With the mode on, a spelling in the float group is read as DEC, code 9, instead of its usual
  // 10 for REAL. DOUBLE lies outside the group and stays 11.
  EXPECT_EQ(ntype_from_name_for_sys(host.env(), "real"), 9);
  EXPECT_EQ(ntype_from_name_for_sys(host.env(), "DOUBLE"), 11);
  // flt is the form a float takes when NUMBER_MODE is on, a DEC with prec 129; dbl is the binary
  // form used when it is off.
  ntype flt = nt(9, 20, 129), dbl = nt(11, 8);
  // A mismatch means that the type was built under the other mode. For flt the spelling plays no
  // part, hence the meaningless x. For dbl it does: FLOAT conflicts with mode 1, INT does not.
  EXPECT_EQ(ntype_number_mode_match(host.env(), &flt, "x"), 1);
  EXPECT_EQ(ntype_number_mode_match(host.env(), &dbl, "FLOAT"), 0);
  EXPECT_EQ(ntype_number_mode_match(host.env(), &dbl, "INT"), 1);
  // Switching the mode off reverses both answers: the DEC form of a float no longer matches, and
  // code 11 spelled FLOAT does.
  host.ini.set(INI_NUMBER_MODE, 0);
  EXPECT_EQ(ntype_from_name_for_sys(host.env(), "real"), 10);
  EXPECT_EQ(ntype_number_mode_match(host.env(), &flt, "x"), 0);
  EXPECT_EQ(ntype_number_mode_match(host.env(), &dbl, "FLOAT"), 1);
}

// The function reads the numbers written behind a type name and changes both the descriptor and
// the name in place. A row therefore gives the state before the call, the arguments, and the state
// expected afterwards, including what a refused call leaves behind.
TEST_F(Names, PrecisionChecks) {
  struct Case {
    const char *what;
    ntype in;
    const char *text;
    // p and s are the first and second number, and allow_lob decides whether a length on a BLOB is
    // stored: BLOB(100) keeps 100 with it and 0 without, and neither case is an error.
    sdint4 allow_lob, p, s;
    // count says how many of p and s were written. The first row passes 99 for both with a count
    // of 0 to show that they are then ignored.
    udint2 count;
    // star marks an asterisk in place of a number: DEC(*) becomes length 38, while REAL(*) and
    // INT(*) are refused.
    sdint4 star, rc;
    // A refusal does not mean that nothing was stored. DEC(5, 6) fails with -6144 but leaves 5 and
    // 6 in the descriptor, whereas DEC(5, -1) leaves it at zero. VECTOR puts its second number in
    // the high byte of prec, with 1 when it is left out: 21 is 0x15, so VECTOR(3) gives 0x115 and
    // VECTOR(3, 2) gives 0x215.
    udint2 type, len, prec;
    // The name changes together with the code: FLOAT(24) turns code 11 into code 10 and the text
    // into REAL, while FLOAT(25) keeps both. DOUBLE(20) keeps both too, so the spelling matters
    // and not just the number.
    const char *text_after;
  } cases[] = {
      {"no numbers", nt(2, 7, 3), "VARCHAR", 0, 99, 99, 0, 0, 0, 2, 7, 3, "VARCHAR"},
      {"FLOAT(20)", nt(11), "FLOAT", 0, 20, 0, 1, 0, 0, 10, 4, 0, "REAL"},
      {"float(24)", nt(11), "float", 0, 24, 0, 1, 0, 0, 10, 4, 0, "REAL"},
      {"FLOAT(25)", nt(11), "FLOAT", 0, 25, 0, 1, 0, 0, 11, 8, 0, "FLOAT"},
      {"FLOAT(60)", nt(11), "FLOAT", 0, 60, 0, 1, 0, 0, 11, 8, 0, "FLOAT"},
      {"FLOAT(127)", nt(11), "FLOAT", 0, 127, 0, 1, 0, -6121, 11, 0, 0, "FLOAT"},
      {"DOUBLE(20)", nt(11), "DOUBLE", 0, 20, 0, 1, 0, 0, 11, 8, 0, "DOUBLE"},
      {"TIMESTAMP(9)", nt(16), "TIMESTAMP", 0, 9, 0, 1, 0, 0, 26, 9, 9, "TIMESTAMP"},
      {"TIMESTAMP(6)", nt(16), "TIMESTAMP", 0, 6, 0, 1, 0, 0, 16, 8, 6, "TIMESTAMP"},
      {"TIMESTAMP(0)", nt(16), "TIMESTAMP", 0, 0, 0, 1, 0, 0, 16, 8, 0, "TIMESTAMP"},
      {"TIMESTAMP(10)", nt(16), "TIMESTAMP", 0, 10, 0, 1, 0, -6121, 16, 0, 0, "TIMESTAMP"},
      {"TIME(6)", nt(15), "TIME", 0, 6, 0, 1, 0, 0, 15, 5, 6, "TIME"},
      {"TIME(7)", nt(15), "TIME", 0, 7, 0, 1, 0, -6121, 15, 0, 0, "TIME"},
      {"DEC(5, 6)", nt(9), "DEC", 0, 5, 6, 2, 0, -6144, 9, 5, 6, "DEC"},
      {"DEC(39, 2)", nt(9), "DEC", 0, 39, 2, 2, 0, -6121, 9, 39, 2, "DEC"},
      {"DEC(0, 0)", nt(9), "DEC", 0, 0, 0, 2, 0, -6143, 9, 0, 0, "DEC"},
      {"DEC(5, -1)", nt(9), "DEC", 0, 5, -1, 2, 0, -6143, 9, 0, 0, "DEC"},
      {"DEC(10, 2)", nt(9), "DEC", 0, 10, 2, 2, 0, 0, 9, 10, 2, "DEC"},
      {"INT(5, 2)", nt(7), "INT", 0, 5, 2, 2, 0, -6119, 7, 0, 0, "INT"},
      {"FLOAT(5, 2)", nt(9), "FLOAT", 0, 5, 2, 2, 0, -6119, 9, 0, 0, "FLOAT"},
      {"INTERVAL(2, 3)", nt(21, 24, 0x696), "INTERVAL DAY TO SECOND", 0, 2, 3, 2, 0, 0, 21, 24,
       0x696, "INTERVAL DAY TO SECOND"},
      {"DEC(*)", nt(9), "DEC", 0, 0, 0, 1, 1, 0, 9, 38, 0, "DEC"},
      {"REAL(*)", nt(9), "REAL", 0, 0, 0, 1, 1, -6119, 9, 0, 0, "REAL"},
      {"INT(*)", nt(7), "INT", 0, 0, 0, 1, 1, -6119, 7, 0, 0, "INT"},
      {"DEC(39)", nt(9), "DEC", 0, 39, 0, 1, 0, -6121, 9, 39, 0, "DEC"},
      {"FLOAT as DEC(126)", nt(9), "FLOAT", 0, 126, 0, 1, 0, 0, 9, 126, 129, "FLOAT"},
      {"FLOAT as DEC(127)", nt(9), "FLOAT", 0, 127, 0, 1, 0, -6121, 9, 0, 0, "FLOAT"},
      {"REAL as DEC(10)", nt(9), "REAL", 0, 10, 0, 1, 0, -6119, 9, 0, 0, "REAL"},
      {"VECTOR(0)", nt(12, 0, 21), "VECTOR", 0, 0, 0, 1, 0, -15102, 12, 0, 21, "VECTOR"},
      {"VECTOR(65536)", nt(12, 0, 21), "VECTOR", 0, 65536, 0, 1, 0, -15102, 12, 0, 21, "VECTOR"},
      {"VECTOR(3)", nt(12, 0, 21), "VECTOR", 0, 3, 0, 1, 0, 0, 12, 3, 0x115, "VECTOR"},
      {"VECTOR(3, 2)", nt(12, 0, 21), "VECTOR", 0, 3, 2, 2, 0, 0, 12, 3, 0x215, "VECTOR"},
      {"VARCHAR(32767)", nt(2), "VARCHAR", 0, 32767, 0, 1, 0, 0, 2, 32767, 0, "VARCHAR"},
      {"VARCHAR(32768)", nt(2), "VARCHAR", 0, 32768, 0, 1, 0, -6121, 2, 0, 0, "VARCHAR"},
      {"VARCHAR(0)", nt(2), "VARCHAR", 0, 0, 0, 1, 0, -6143, 2, 0, 0, "VARCHAR"},
      {"VARCHAR(-1)", nt(2), "VARCHAR", 0, -1, 0, 1, 0, -6143, 2, 0, 0, "VARCHAR"},
      {"CHAR(20)", nt(0), "CHAR", 0, 20, 0, 1, 0, 0, 1, 20, 0, "CHAR"},
      {"CHAR(7)", nt(0), "CHAR", 0, 7, 0, 1, 0, 0, 0, 7, 0, "CHAR"},
      {"VARBINARY(32768)", nt(18), "VARBINARY", 0, 32768, 0, 1, 0, -6121, 18, 0, 0, "VARBINARY"},
      {"BINARY(10)", nt(17), "BINARY", 0, 10, 0, 1, 0, 0, 17, 10, 0, "BINARY"},
      {"BLOB(100) kept", nt(12), "BLOB", 1, 100, 0, 1, 0, 0, 12, 100, 0, "BLOB"},
      {"BLOB(100) ignored", nt(12), "BLOB", 0, 100, 0, 1, 0, 0, 12, 0, 0, "BLOB"},
      {"DATE(3)", nt(14), "DATE", 0, 3, 0, 1, 0, -6119, 14, 0, 0, "DATE"},
      {"INT(3)", nt(7), "INT", 0, 3, 0, 1, 0, -6119, 7, 0, 0, "INT"},
  };
  for (const Case &c : cases) {
    ntype t = c.in;
    // The name has to sit in a writable array, because the call may overwrite it, and the table's
    // strings are literals.
    char text[40];
    snprintf(text, sizeof text, "%s", c.text);
    EXPECT_EQ(
        ntype_set_and_check_prec(host.env(), &t, text, c.allow_lob, c.p, c.s, c.count, c.star),
        c.rc)
        << c.what;
    // These checks also run for refused calls, so they fix which fields an error has already
    // changed.
    EXPECT_EQ(t.type, c.type) << c.what;
    EXPECT_EQ(t.len, c.len) << c.what;
    EXPECT_EQ(t.prec, c.prec) << c.what;
    EXPECT_STREQ(text, c.text_after) << c.what;
  }
}

}  // namespace
