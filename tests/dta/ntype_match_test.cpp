// Result types of operators: the dispatch and each family rule, with the
// compatibility modes and parameters they read.
#include "dta/ntype_match.h"

#include <gtest/gtest.h>

#include "support/test_host.h"

using testsupport::TestHost;

namespace {

// Runs ntype_match on two operand descriptors and an operator, and checks the return code and the
// type, length and precision of the result. Tables of rows go through the fixture's run, which
// also leaves the cast descriptor in the fixture for tests that look at it before the next call.
// Settings come from the host's parameters, the session flag and global_dta_var; they carry over
// to later lines of a test, so several tests set them back midway. After the dispatch, the
// builders and helper rules are called on their own to show that they give the same answers.
ntype nt(udint2 type, udint2 len = 0, udint2 prec = 0) {
  ntype t{};
  t.type = type;
  t.len = len;
  t.prec = prec;
  return t;
}

const ntype TINY = nt(5, 1), SMALL = nt(6, 2), INT = nt(7, 4), BIG = nt(8, 8), BIT = nt(3, 1);
const ntype REAL = nt(10, 4), DBL = nt(11, 8), DATE = nt(14, 3), TIME = nt(15, 5, 3);
const ntype TS = nt(16, 8, 6), TS3 = nt(16, 8, 3), TSTZ = nt(23, 10, 6), TIMETZ = nt(22, 7, 6);
// Interval precisions pack three fields: 0x0656 is range 6, 5 leading digits and 6 fraction
// digits. Range 3 is DAY, 6 DAY TO SECOND and 7 HOUR.
const ntype DAY = nt(21, 24, 0x0326), DAYSEC = nt(21, 24, 0x0656), HOUR = nt(21, 24, 0x0736);
const ntype YM = nt(20, 12, 0x0120), NUL = nt(29), ROWID = nt(28, 12), TEXT = nt(19);
const ntype BLOB = nt(12), JSONB = nt(12, 0, 0x4000), BIN = nt(17, 3), VBIN = nt(18, 10);
// The high byte of prec is the vector format. VEC0 has 0 there, meaning no format given; the low
// byte 0x15 is the same in all three.
const ntype VEC = nt(12, 3, 0x0115), VEC2 = nt(12, 3, 0x0215), VEC0 = nt(12, 3, 0x0015);

// DEC stores its precision in len and its scale in prec.
ntype dec(udint2 p, udint2 s) { return nt(9, p, s); }

struct Want {
  sdint4 rc;
  udint2 type, len, prec;
};

// out and cast are members so that a test can examine them after run returns.
struct Match : ::testing::Test {
  TestHost host;
  ntype out{}, cast{};
  // The defaults ask for computed DEC precisions and leave the string mode of + off. Note that
  // ntype_match takes these last two arguments in the opposite order.
  Want run(const ntype &l, const ntype &r, udint2 op, sdint4 calc_prec = 1, sdint4 str_plus = 0) {
    // The marker shows whether the dispatch touched the cast descriptor: it reads 0 when cleared
    // and 0xEEEE when left alone.
    cast = nt(0xEEEE);
    sdint4 rc = ntype_match(host.env(), &l, &r, op, &out, &cast, nullptr, str_plus, calc_prec);
    return {rc, out.type, out.len, out.prec};
  }
};

// Each argument is copied once, because run changes the fixture and must not be evaluated again
// for each field. Result fields are compared at rc 0 only, so refusals carry zeros. Being a macro,
// it makes a failure report the line of the caller. A braced Want at the call needs parentheses,
// or its commas would split the macro arguments.
#define EXPECT_WANT(got, want, what)         \
  do {                                       \
    Want g_ = (got), w_ = (want);            \
    EXPECT_EQ(g_.rc, w_.rc) << (what);       \
    if (w_.rc == 0) {                        \
      EXPECT_EQ(g_.type, w_.type) << (what); \
      EXPECT_EQ(g_.len, w_.len) << (what);   \
      EXPECT_EQ(g_.prec, w_.prec) << (what); \
    }                                        \
  } while (0)

// op holds either an operator character or a numeric operator code; both fit the same 16-bit
// argument.
struct Row {
  const char *what;
  ntype l, r;
  udint2 op;
  Want want;
};

// Operand order matters in several rows. REAL + INTEGER stays REAL but INTEGER + REAL becomes
// DOUBLE, and DEC(10,2) * BINARY(3) gives precision 18 while the reverse gives 10. A mirrored row
// therefore can't be assumed to have the same result.
TEST_F(Match, Numbers) {
  // DEC(10,2) with DEC(5,3): addition gives scale 3 and max(8, 2) + 3 + 1 = 12 digits;
  // multiplication adds both parts to (15,5); division takes scale 2 + 5 + 1 = 8 and 8 + 3 + 8 =
  // 19 digits. Beyond 38 digits the scale pays: DEC(30,10) * DEC(20,10) would be (50,20), loses 12
  // and becomes (38,8). Division keeps at least scale 6, so DEC(36,0) / DEC(5,0) is (38,6).
  // INTEGER counts as ten digits in INTEGER + DEC(10,2), giving 10 + 2 + 1 = 13.
  const Row rows[] = {
      {"INTEGER + BIGINT", INT, BIG, '+', {0, 8, 8, 0}},
      {"SMALLINT * TINYINT", SMALL, TINY, '*', {0, 7, 4, 0}},
      {"BIGINT / INTEGER", BIG, INT, '/', {0, 8, 8, 0}},
      {"TINYINT + BIT", TINY, BIT, '+', {-6105, 0, 0, 0}},
      {"TINYINT & BIT", TINY, BIT, '&', {0, 3, 1, 0}},
      {"DEC(10,2) + DEC(5,3)", dec(10, 2), dec(5, 3), '+', {0, 9, 12, 3}},
      {"DEC(10,2) * DEC(5,3)", dec(10, 2), dec(5, 3), '*', {0, 9, 15, 5}},
      {"DEC(10,2) / DEC(5,3)", dec(10, 2), dec(5, 3), '/', {0, 9, 19, 8}},
      {"DEC(10,2) % DEC(5,3)", dec(10, 2), dec(5, 3), '%', {0, 9, 12, 3}},
      {"DEC(38,30) + DEC(38,0)", dec(38, 30), dec(38, 0), '+', {0, 9, 38, 0}},
      {"DEC(30,10) * DEC(20,10)", dec(30, 10), dec(20, 10), '*', {0, 9, 38, 8}},
      {"DEC(38,0) * DEC(20,0)", dec(38, 0), dec(20, 0), '*', {0, 9, 38, 0}},
      {"DEC(38,10) * DEC(20,10)", dec(38, 10), dec(20, 10), '*', {0, 9, 38, 0}},
      {"DEC(36,0) / DEC(5,0)", dec(36, 0), dec(5, 0), '/', {0, 9, 38, 6}},
      {"INTEGER + DEC(10,2)", INT, dec(10, 2), '+', {0, 9, 13, 2}},
      {"DEC(10,2) - INTEGER", dec(10, 2), INT, '-', {0, 9, 13, 2}},
      {"DEC(10,2) * INTEGER", dec(10, 2), INT, '*', {0, 9, 20, 2}},
      {"DEC(10,2) / INTEGER", dec(10, 2), INT, '/', {0, 9, 14, 6}},
      {"INTEGER / DEC(10,2)", INT, dec(10, 2), '/', {0, 9, 23, 11}},
      {"INTEGER % DEC(10,2)", INT, dec(10, 2), '%', {0, 9, 10, 2}},
      {"DEC(10,0) & INTEGER", dec(10, 0), INT, '&', {0, 8, 8, 0}},
      {"DEC(10,2) & INTEGER", dec(10, 2), INT, '&', {-6105, 0, 0, 0}},
      {"DEC(10,0) ~ INTEGER", dec(10, 0), INT, '~', {-6105, 0, 0, 0}},
      {"DEC(10,2) 1011 DOUBLE", dec(10, 2), DBL, 1011, {-6105, 0, 0, 0}},
      {"DEC(10,2) 1012 INTEGER", dec(10, 2), INT, 1012, {0, 8, 8, 0}},
      {"DEC + DOUBLE", dec(10, 2), DBL, '+', {0, 11, 8, 0}},
      {"FLOAT + DOUBLE", dec(10, 129), DBL, '+', {0, 9, 0, 0}},
      {"REAL + INTEGER", REAL, INT, '+', {0, 10, 4, 0}},
      {"INTEGER + REAL", INT, REAL, '+', {0, 11, 8, 0}},
      {"INTEGER % REAL", INT, REAL, '%', {0, 10, 4, 0}},
      {"INTEGER & REAL", INT, REAL, '&', {-6105, 0, 0, 0}},
      {"REAL + DOUBLE", REAL, DBL, '+', {0, 11, 8, 0}},
      {"DOUBLE - TINYINT", DBL, TINY, '-', {0, 11, 8, 0}},
      {"INTEGER + CHAR(1)", INT, nt(0, 1), '+', {0, 7, 4, 0}},
      {"TINYINT + CHAR(4)", TINY, nt(0, 4), '+', {0, 6, 2, 0}},
      {"CHAR(20) + INTEGER", nt(0, 20), INT, '+', {0, 9, 0, 0}},
      {"CHAR(12) * INTEGER", nt(0, 12), INT, '*', {0, 8, 8, 0}},
      {"DEC 24 + CHAR(1)", nt(24, 5, 2), nt(0, 1), '+', {0, 9, 0, 0}},
      {"REAL + CHAR(1)", REAL, nt(0, 1), '+', {0, 10, 4, 0}},
      {"INTEGER % CHAR(1)", INT, nt(0, 1), '%', {0, 8, 8, 0}},
      {"SMALLINT | VARCHAR", SMALL, nt(2, 9), '|', {0, 6, 2, 0}},
      {"DEC | VARCHAR", dec(5, 2), nt(2, 9), '|', {0, 8, 8, 0}},
      {"DOUBLE ^ VARCHAR", DBL, nt(2, 9), '^', {-6105, 0, 0, 0}},
      {"INTEGER + TEXT", INT, TEXT, '+', {-6105, 0, 0, 0}},
      {"DEC(10,2) + BINARY(3)", dec(10, 2), BIN, '+', {0, 9, 10, 2}},
      {"DEC(10,2) * BINARY(3)", dec(10, 2), BIN, '*', {0, 9, 18, 2}},
      {"BINARY(3) * DEC(10,2)", BIN, dec(10, 2), '*', {0, 9, 10, 2}},
      {"DEC(4,2) + VARBINARY(10)", dec(4, 2), VBIN, '+', {0, 9, 22, 2}},
      {"DEC(30,2) * VARBINARY(10)", dec(30, 2), VBIN, '*', {0, 9, 38, 2}},
      {"DEC(0,0) + BINARY(3)", dec(0, 0), BIN, '+', {0, 9, 0, 0}},
      {"INTEGER + BINARY", INT, BIN, '+', {0, 7, 4, 0}},
  };
  // For binary operands the byte length is turned into digits: three bytes reach 16777215, so
  // BINARY(3) counts as 8, and DEC(10,2) * BINARY(3) has 10 + 8 = 18. VARBINARY(10) counts as 20,
  // so DEC(4,2) + VARBINARY(10) has 20 + 2 = 22. Here an overflow caps the precision at 38 and
  // leaves the scale at 2.
  for (const Row &r : rows) EXPECT_WANT(run(r.l, r.r, r.op), r.want, r.what);
  // Without calc_prec every DEC result of arithmetic is DEC(0, 0); the bit
  // rules stay.
  EXPECT_WANT(run(dec(10, 2), dec(5, 3), '+', 0), (Want{0, 9, 0, 0}), "calc_prec 0");
  EXPECT_WANT(run(INT, dec(10, 2), '*', 0), (Want{0, 9, 0, 0}), "calc_prec 0");
  EXPECT_WANT(run(dec(10, 0), INT, '&', 0), (Want{0, 8, 8, 0}), "calc_prec 0");
  EXPECT_WANT(run(dec(10, 2), INT, '&', 0), (Want{-6105, 0, 0, 0}), "calc_prec 0");
  EXPECT_WANT(run(dec(0, 0), INT, '+'), (Want{0, 9, 0, 0}), "DEC without a precision");
  // NUMBER_MODE 1: DEC with a floating or binary operand stays DEC(0, 0).
  host.ini.set(INI_NUMBER_MODE, 1);
  EXPECT_WANT(run(dec(10, 2), DBL, '+'), (Want{0, 9, 0, 0}), "NUMBER_MODE 1");
  EXPECT_WANT(run(dec(10, 2), BIN, '+'), (Want{0, 9, 0, 0}), "NUMBER_MODE 1");
}

TEST_F(Match, StringsByModeAndLimit) {
  const ntype C10 = nt(0, 10), V20 = nt(2, 20), C3 = nt(0, 3), C4 = nt(0, 4);
  global_dta_var.str_len_limit = 1024;
  // In mode 0 a + between strings is numeric and gives DEC(0,0).
  EXPECT_WANT(run(C10, V20, '+'), (Want{0, 9, 0, 0}), "CHAR + VARCHAR, mode 0");
  // The string mode argument alone turns + into concatenation, with the lengths added: 10 + 20 =
  // 30.
  EXPECT_WANT(run(C10, V20, '+', 1, 1), (Want{0, 2, 30, 0}), "str_plus_mode 1");
  EXPECT_WANT(run(C10, V20, '-'), (Want{0, 9, 0, 0}), "CHAR - VARCHAR");
  EXPECT_WANT(run(C10, V20, '&'), (Want{-6105, 0, 0, 0}), "CHAR & VARCHAR");
  // For + the compatibility mode is read from the parameter, whereas the concatenation lines
  // further down set the field in global_dta_var.
  host.ini.set(INI_COMPATIBLE_MODE, 3);
  EXPECT_WANT(run(C10, V20, '+'), (Want{0, 2, 30, 0}), "mode 3");
  // The sum 30 is above the limit, so the result is cut to 25.
  global_dta_var.str_len_limit = 25;
  EXPECT_WANT(run(C10, V20, '+'), (Want{0, 2, 25, 0}), "limit 25");
  global_dta_var.str_len_limit = 1024;
  // Code 2 with length 0 and precision 8 has an unknown length, so the result takes the whole
  // limit.
  EXPECT_WANT(run(nt(2, 0, 8), V20, '+'), (Want{0, 2, 1024, 0}), "unknown length");
  EXPECT_WANT(run(C10, TEXT, '+'), (Want{0, 19, 32630, 0}), "CHAR + TEXT");
  EXPECT_WANT(run(TEXT, TEXT, '+'), (Want{0, 19, 32630, 0}), "TEXT + TEXT");
  EXPECT_WANT(run(TEXT, TEXT, '-'), (Want{-6105, 0, 0, 0}), "TEXT - TEXT");
  // Subtraction and the bit operators still treat strings as numbers in this mode: JSONB with CHAR
  // gives DOUBLE, JSONB with TEXT gives BIGINT.
  EXPECT_WANT(run(JSONB, C10, '-'), (Want{0, 11, 8, 0}), "JSONB - CHAR");
  EXPECT_WANT(run(JSONB, TEXT, '|'), (Want{0, 8, 8, 0}), "JSONB | TEXT");
  EXPECT_WANT(run(BIN, VBIN, '+'), (Want{0, 18, 13, 0}), "BINARY + VARBINARY");
  EXPECT_WANT(run(BIN, VBIN, '-'), (Want{-6105, 0, 0, 0}), "BINARY - VARBINARY");
  EXPECT_WANT(run(BLOB, C10, '+'), (Want{-6105, 0, 0, 0}), "BLOB + CHAR");
  host.ini.set(INI_COMPATIBLE_MODE, 0);

  // Concatenation.
  const udint2 cat = NTYPE_OP_CONCAT;
  // In mode 2 two CHAR operands give the maximum VARCHAR length; the session bit brings back the
  // real sum 3 + 4 = 7.
  global_dta_var.compatible_mode = 2;
  EXPECT_WANT(run(C3, C4, cat), (Want{0, 2, 32767, 0}), "CHAR || CHAR, mode 2");
  host.env()->flag |= NTYPE_SESS_FLAG_CHAR_CONCAT;
  EXPECT_WANT(run(C3, C4, cat), (Want{0, 2, 7, 0}), "mode 2, host bit");
  // Both the flag and the mode are reset so that the next lines see the plain rule.
  host.env()->flag = 0;
  global_dta_var.compatible_mode = 0;
  EXPECT_WANT(run(C3, C4, cat), (Want{0, 2, 7, 0}), "CHAR || CHAR, mode 0");
  // Either BLANK_PAD_MODE or SPACE_COMPARE_MODE keeps the result a CHAR. Each is set back to 0 so
  // that they are shown one at a time.
  host.ini.set(INI_BLANK_PAD_MODE, 1);
  EXPECT_WANT(run(C3, C4, cat), (Want{0, 0, 7, 0}), "BLANK_PAD_MODE 1");
  // A CHAR result of 30 is given code 1, while the 7 above stays code 0.
  EXPECT_WANT(run(nt(0, 10), nt(0, 20), cat), (Want{0, 1, 30, 0}), "stored as code 1");
  EXPECT_WANT(run(nt(0, 0, 0), C4, cat), (Want{0, 0, 0, 0}), "unknown length CHAR");
  host.ini.set(INI_BLANK_PAD_MODE, 0);
  host.ini.set(INI_SPACE_COMPARE_MODE, 1);
  EXPECT_WANT(run(C3, C4, cat), (Want{0, 0, 7, 0}), "SPACE_COMPARE_MODE 1");
  host.ini.set(INI_SPACE_COMPARE_MODE, 0);
  // 20000 + 20000 = 40000 fits the unsigned field but not the VARCHAR maximum of 32767.
  EXPECT_WANT(run(nt(2, 20000), nt(2, 20000), cat), (Want{0, 2, 32767, 0}), "capped");
  EXPECT_WANT(run(nt(2, 0, 8), nt(2, 5), cat), (Want{0, 2, 32767, 0}), "unknown length");
  EXPECT_WANT(run(nt(2, 5), BLOB, cat), (Want{0, 2, 32767, 0}), "VARCHAR || BLOB");
  EXPECT_WANT(run(nt(2, 5), TEXT, cat), (Want{0, 19, 32630, 0}), "VARCHAR || TEXT");
  // An INTEGER takes 11 characters as text, sign included, so 5 + 11 = 16 from either side.
  EXPECT_WANT(run(nt(2, 5), INT, cat), (Want{0, 2, 16, 0}), "VARCHAR || INTEGER");
  EXPECT_WANT(run(INT, nt(2, 5), cat), (Want{0, 2, 16, 0}), "INTEGER || VARCHAR");
  // 32760 + 11 = 32771 is past the signed 16-bit range, where it would turn negative; the result
  // must be the maximum and not a wrapped length.
  EXPECT_WANT(run(nt(2, 32760), INT, cat), (Want{0, 2, 32767, 0}), "negative sum");
  EXPECT_WANT(run(TEXT, BLOB, cat), (Want{0, 2, 32767, 0}), "TEXT || BLOB");
  // A number on the left of TEXT gives VARCHAR with the number's own length, while VARCHAR on the
  // left gives TEXT.
  EXPECT_WANT(run(INT, TEXT, cat), (Want{0, 2, 11, 0}), "INTEGER || TEXT");
  // BIGINT takes 20 characters, so the sum is 11 + 20 = 31.
  EXPECT_WANT(run(INT, BIG, cat), (Want{0, 2, 31, 0}), "INTEGER || BIGINT");
  EXPECT_WANT(run(INT, BLOB, cat), (Want{0, 2, 32767, 0}), "INTEGER || BLOB");
  EXPECT_WANT(run(nt(13), nt(2, 5), cat), (Want{-6105, 0, 0, 0}), "BOOLEAN ||");
  EXPECT_WANT(run(nt(2, 5), nt(119), cat), (Want{-6105, 0, 0, 0}), "|| CLASS");
  // NULL adds no length of its own: two NULLs give VARCHAR with length 0, and INTEGER with NULL
  // keeps 11.
  EXPECT_WANT(run(NUL, NUL, cat), (Want{0, 2, 0, 0}), "NULL || NULL");
  EXPECT_WANT(run(NUL, TEXT, cat), (Want{0, 2, 32767, 0}), "NULL || TEXT");
  EXPECT_WANT(run(INT, NUL, cat), (Want{0, 2, 11, 0}), "INTEGER || NULL");
  EXPECT_WANT(run(NUL, nt(13), cat), (Want{-6105, 0, 0, 0}), "NULL || BOOLEAN");
  // The builder alone agrees.
  ntype o{};
  EXPECT_EQ(ntype_match_for_string_concat(host.env(), &C3, &C4, cat, &o), 0);
  EXPECT_EQ(o.type, 2);
  EXPECT_EQ(o.len, 7);
}

TEST_F(Match, NullsAndTheOperatorCheck) {
  // Two NULLs leave no operand to take a type from, so arithmetic refuses them although
  // concatenation accepts them.
  EXPECT_WANT(run(NUL, NUL, '+'), (Want{-6105, 0, 0, 0}), "NULL + NULL");
  EXPECT_WANT(run(NUL, INT, '+'), (Want{0, 7, 4, 0}), "NULL + INTEGER");
  EXPECT_WANT(run(dec(10, 2), NUL, '*'), (Want{0, 9, 10, 2}), "DEC * NULL");
  EXPECT_WANT(run(NUL, ROWID, '+'), (Want{-6105, 0, 0, 0}), "NULL + ROWID");
  // With one NULL the other operand decides, provided its type allows the operator: DATE passes
  // for - and fails for *.
  EXPECT_WANT(run(NUL, DATE, '-'), (Want{0, 14, 3, 0}), "NULL - DATE");
  EXPECT_WANT(run(NUL, DATE, '*'), (Want{-6105, 0, 0, 0}), "NULL * DATE");
  EXPECT_WANT(run(NUL, REAL, '&'), (Want{-6105, 0, 0, 0}), "NULL & REAL");
  EXPECT_WANT(run(NUL, nt(54), '&'), (Want{0, 54, 0, 0}), "NULL & UNKNOWN");
  EXPECT_WANT(run(NUL, nt(0, 10), '+'), (Want{0, 9, 0, 0}), "NULL + CHAR, mode 0");
  host.ini.set(INI_COMPATIBLE_MODE, 1);
  global_dta_var.str_len_limit = 1024;
  EXPECT_WANT(run(NUL, nt(0, 10), '+'), (Want{0, 2, 10, 0}), "NULL + CHAR, mode 1");
  host.ini.set(INI_COMPATIBLE_MODE, 0);
  // Other early rules: ROWID, BIT, UNKNOWN.
  EXPECT_WANT(run(ROWID, INT, '&'), (Want{-6105, 0, 0, 0}), "ROWID");
  // BIT is settled before the date family is looked at, so a DATE on the other side does not cause
  // a refusal.
  EXPECT_WANT(run(BIT, DATE, '|'), (Want{0, 3, 1, 0}), "BIT | DATE");
  EXPECT_WANT(run(nt(31), DATE, '-'), (Want{0, 54, 0, 0}), "code 31");

  // Each row checks one operand type against one operator, without a second operand. The answer
  // can be stricter than the dispatch: VARCHAR with - is refused here, yet CHAR - VARCHAR gives
  // DEC above.
  struct K {
    ntype t;
    udint2 op;
    sdint4 rc;
  } ks[] = {
      {nt(54), 999, 0},       {INT, '%', 0},       {DATE, '%', -6105}, {BIG, '~', 0},
      {BIT, '^', 0},          {DBL, '|', -6105},   {VEC, '*', 0},      {nt(2, 3), '/', -6105},
      {DATE, '+', 0},         {nt(2, 3), '+', 0},  {TEXT, '+', -6105}, {TS, '-', 0},
      {nt(2, 3), '-', -6105}, {nt(2, 3), 1000, 0}, {INT, 1000, -6105}, {INT, 99, -6105},
  };
  for (const K &k : ks)
    EXPECT_EQ(ntype_match_check_with_op(host.env(), &k.t, k.op), k.rc) << k.t.type << " " << k.op;
}

// Which interval fits depends on the left type: DATE takes DAY but not HOUR, TIME takes HOUR but
// not DAY. Differences vary as well: two dates give INTEGER, two timestamps DOUBLE, and a pair
// with a time zone gives DAY TO SECOND.
TEST_F(Match, DatesAndIntervals) {
  // The cast type names the interval operand in DATE + interval, whichever side it stands on.
  // Results that are intervals have their leading digits raised to 9, so 0x0656 becomes 0x0696 and
  // 0x0120 becomes 0x0196. DAY + HOUR covers both ranges and becomes DAY TO HOUR, 0x0496.
  struct DRow {
    const char *what;
    ntype l, r;
    udint2 op;
    Want want;
    udint2 cast_type;  // 0: none given (the dispatch clears it)
  } rows[] = {
      {"DATE - DATE", DATE, DATE, '-', {0, 7, 4, 0}, 0},
      {"DATE + day interval", DATE, DAY, '+', {0, 14, 3, 0}, 21},
      {"day interval + DATE", DAY, DATE, '+', {0, 14, 3, 0}, 21},
      {"DATE + YEAR TO MONTH", DATE, YM, '+', {0, 14, 3, 0}, 20},
      {"DATE + HOUR", DATE, HOUR, '+', {-6105, 0, 0, 0}, 0},
      {"DATE + INTEGER", DATE, INT, '+', {0, 14, 3, 0}, 0},
      {"DATE - TIMESTAMP", DATE, TS, '-', {0, 11, 8, 0}, 0},
      {"DATE - TIMESTAMP WITH TIME ZONE", DATE, TSTZ, '-', {0, 21, 24, 0x696}, 0},
      {"DATE * INTEGER", DATE, INT, '*', {-6105, 0, 0, 0}, 0},
      {"TIME + INTERVAL DAY", TIME, DAY, '+', {-6105, 0, 0, 0}, 0},
      {"TIME + INTERVAL HOUR", TIME, HOUR, '+', {0, 15, 5, 3}, 21},
      {"TIME - TIME", TIME, TIME, '-', {0, 21, 24, 0x696}, 0},
      {"TIME - INTEGER", TIME, INT, '-', {-6105, 0, 0, 0}, 0},
      {"TIMESTAMP - TIMESTAMP", TS, TS3, '-', {0, 11, 8, 0}, 0},
      {"TIMESTAMP + INTERVAL", TS, DAYSEC, '+', {0, 16, 8, 6}, 21},
      {"TIMESTAMP - VARCHAR", TS, nt(2, 5), '-', {0, 16, 8, 6}, 0},
      {"TIMESTAMP - TSTZ", TS, TSTZ, '-', {0, 21, 24, 0x696}, 0},
      {"TIMESTAMP + BLOB", TS, BLOB, '+', {-6105, 0, 0, 0}, 0},
      {"TIME WITH TZ - TIME WITH TZ", TIMETZ, TIMETZ, '-', {0, 21, 24, 0x696}, 0},
      {"TIME WITH TZ + DAY", TIMETZ, DAY, '+', {-6105, 0, 0, 0}, 0},
      {"TSTZ - DATE", TSTZ, DATE, '-', {0, 21, 24, 0x696}, 0},
      {"TSTZ - INTEGER", TSTZ, INT, '-', {0, 23, 10, 6}, 0},
      {"INTEGER - DATE", INT, DATE, '-', {-6105, 0, 0, 0}, 0},
      {"YEAR TO MONTH * 2", YM, INT, '*', {0, 20, 12, 0x196}, 0},
      {"2 * DAY TO SECOND", INT, DAYSEC, '*', {0, 21, 24, 0x696}, 0},
      {"DAY TO SECOND / 2", DAYSEC, INT, '/', {0, 21, 24, 0x696}, 0},
      {"2 / DAY TO SECOND", INT, DAYSEC, '/', {-6105, 0, 0, 0}, 0},
      {"DAY + HOUR", DAY, HOUR, '+', {0, 21, 24, 0x496}, 0},
      {"DAY - YEAR TO MONTH", DAY, YM, '-', {-6105, 0, 0, 0}, 0},
      {"DAY % INTEGER", DAY, INT, '%', {-6105, 0, 0, 0}, 0},
  };
  for (const DRow &r : rows) {
    Want g = run(r.l, r.r, r.op);
    EXPECT_WANT(g, r.want, r.what);
    // The cast descriptor is compared for accepted pairs only; a refusal promises nothing about
    // it.
    if (r.want.rc == 0) {
      EXPECT_EQ(cast.type, r.cast_type) << r.what;
    }
  }
  // With the Oracle date format: an interval, the larger fraction, or a
  // DOUBLE between two dates held as timestamps.
  host.ini.set(INI_COMPATIBLE_MODE, 2);
  // Both parameters are set for this group, and the TIMESTAMP difference that was DOUBLE above
  // becomes an interval.
  host.ini.set(INI_ORA_DATE_FMT, 1);
  EXPECT_WANT(run(TS, TS3, '-'), (Want{0, 21, 24, 0x696}), "ora TIMESTAMP - TIMESTAMP");
  EXPECT_WANT(run(TS3, DATE, '-'), (Want{0, 21, 24, 0x693}), "ora TIMESTAMP(3) - DATE");
  // A date in this format is a timestamp code with the 0x2000 bit in its precision, which is how
  // OD - OD is told from TS - TS3.
  const ntype OD = nt(16, 8, 0x2000);
  EXPECT_WANT(run(OD, OD, '-'), (Want{0, 11, 8, 0}), "ora DATE - DATE");
  EXPECT_WANT(run(OD, TS3, '-'), (Want{0, 21, 24, 0x693}), "ora DATE - TIMESTAMP(3)");
  // The builders alone.
  ntype o{}, c{};
  EXPECT_EQ(ntype_match_for_date(host.env(), &DATE, &DAY, '+', &o, &c), 0);
  EXPECT_EQ(c.type, 21);
  // The cast pointer is optional: the same call succeeds with a null one.
  EXPECT_EQ(ntype_match_for_date(host.env(), &DATE, &DAY, '+', &o, nullptr), 0);
  EXPECT_EQ(ntype_match_for_interval(host.env(), &YM, &INT, '*', &o, nullptr), 0);
  EXPECT_EQ(o.prec, 0x196);
}

// Hook slot 38: formats 1 and 2 ranked 10 and 20; format 3 fails.
sdint4 rank(sdint4 fmt) { return fmt == 3 ? -777 : fmt * 10; }

TEST_F(Match, VectorsAndTheRankHook) {
  EXPECT_WANT(run(VEC, nt(2, 10), '+'), (Want{0, 12, 3, 0x115}), "VECTOR + VARCHAR");
  // The cast descriptor describes the operand that is not the vector, here the VARCHAR.
  EXPECT_EQ(cast.type, 2);
  EXPECT_WANT(run(nt(2, 10), VEC, '*'), (Want{0, 12, 3, 0x115}), "VARCHAR * VECTOR");
  // Subtraction is not symmetric for strings, so a VARCHAR on the left is refused for - although
  // it is accepted for *.
  EXPECT_WANT(run(nt(2, 10), VEC, '-'), (Want{-6105, 0, 0, 0}), "VARCHAR - VECTOR");
  EXPECT_WANT(run(VEC, INT, '+'), (Want{-6105, 0, 0, 0}), "VECTOR + INTEGER");
  EXPECT_WANT(run(BLOB, VEC, '+'), (Want{-6105, 0, 0, 0}), "BLOB + VECTOR");
  // Division of two vectors has its own error code, separate from the usual -6105.
  EXPECT_WANT(run(VEC, VEC, '/'), (Want{-4554, 0, 0, 0}), "VECTOR / VECTOR");
  EXPECT_WANT(run(VEC, NUL, '+'), (Want{0, 12, 3, 0x115}), "VECTOR + NULL");
  EXPECT_EQ(cast.type, 29);
  EXPECT_WANT(run(NUL, VEC, '+'), (Want{0, 12, 3, 0x115}), "NULL + VECTOR");
  // A vector without a format gives way to the one that has it, from either side, and no rank hook
  // is needed for that.
  EXPECT_WANT(run(VEC0, VEC2, '+'), (Want{0, 12, 3, 0x215}), "no format on the left");
  EXPECT_WANT(run(VEC2, VEC0, '+'), (Want{0, 12, 3, 0x215}), "no format on the right");
  EXPECT_EQ(cast.type, 0);  // untouched (cleared by the dispatch)
  host.hook(DTA_HOOK_VEC_FMT_RANK, rank);
  // The hook ranks format 1 as 10 and format 2 as 20, so the right side wins and the cast
  // descriptor carries its format too.
  EXPECT_WANT(run(VEC, VEC2, '-'), (Want{0, 12, 3, 0x215}), "higher rank on the right");
  EXPECT_EQ(cast.prec, 0x215);
  EXPECT_WANT(run(VEC2, VEC, '*'), (Want{0, 12, 3, 0x215}), "higher rank on the left");
  const ntype VEC1b = nt(12, 5, 0x0115);
  // Equal ranks keep the left descriptor whole, which the differing lengths 5 and 3 make visible.
  EXPECT_WANT(run(VEC1b, VEC, '+'), (Want{0, 12, 5, 0x115}), "tie: the left");
  const ntype VEC3 = nt(12, 3, 0x0315);
  // The hook's negative return comes back as the result code and is recorded on the host with the
  // builder's name.
  EXPECT_WANT(run(VEC, VEC3, '+'), (Want{-777, 0, 0, 0}), "failing hook");
  EXPECT_EQ(host.top_code(), -777);
  EXPECT_EQ(host.top_loc(), "ntype_match_for_vector");
  host.clear_hook(DTA_HOOK_VEC_FMT_RANK);
  // With no hook the formats count as equal, so the left side stays even though format 2 ranked
  // higher before.
  EXPECT_WANT(run(VEC2, VEC, '+'), (Want{0, 12, 3, 0x215}), "empty hook: the left");
}

TEST_F(Match, HelperRules) {
  // a is the number of integer digits and b the scale. 36 + 5 = 41 is three over 38, so the scale
  // drops to 2; as a division it is held at 6. When a alone is above 38, a scale of 8 is cut to 6
  // and a scale of 5 stays. 20 + 18 = 38 fits exactly and is unchanged.
  struct D {
    sdint4 a, b, div, len, prec;
  } defs[] = {{10, 5, 0, 15, 5}, {36, 5, 0, 38, 2}, {36, 5, 1, 38, 6},  {40, 5, 0, 38, 5},
              {40, 8, 0, 38, 6}, {40, 2, 1, 38, 6}, {20, 18, 0, 38, 18}};
  for (const D &d : defs) {
    // Starting at -1 shows that both outputs are written.
    sdint4 len = -1, prec = -1;
    ntype_adjust_dec_define(d.a, d.b, &len, &prec, d.div);
    EXPECT_EQ(len, d.len) << d.a << " " << d.b;
    EXPECT_EQ(prec, d.prec) << d.a << " " << d.b;
  }
  udint2 p = 0x0326;
  ntype_interval_expand_prec(&p);
  EXPECT_EQ(p, 0x0396);
  // Expanding an already expanded precision changes nothing, so the rule may be applied twice.
  p = 0x0396;
  ntype_interval_expand_prec(&p);
  EXPECT_EQ(p, 0x0396);
  ntype a = nt(9, 5, 3), b2 = nt(9, 5, 7);
  EXPECT_EQ(ntype_get_max_prec(&a, &b2), 7);

  // Types of fixed size get their own length whatever was passed in, so code 5 with 9 becomes 1.
  // Timestamps and intervals keep their precision, DEC and vectors keep both fields, and a code 2
  // of length 0 becomes length 1.
  struct A {
    ntype in;
    udint2 len, prec;
  } adj[] = {
      {nt(5, 9, 3), 1, 0},
      {nt(2, 0, 0), 1, 0},
      {nt(2, 9, 0), 9, 0},
      {nt(2, 9, 7), 9, 7},
      {nt(6, 0, 1), 2, 0},
      {nt(10, 0), 4, 0},
      {nt(11, 0), 8, 0},
      {nt(14, 0, 2), 3, 0},
      {nt(28, 0), 12, 0},
      {nt(16, 0, 6), 8, 6},
      {nt(26, 0, 9), 9, 9},
      {nt(21, 0, 0x696), 24, 0x696},
      {nt(20, 0, 0x196), 12, 0x196},
      {nt(9, 10, 2), 10, 2},
      {nt(12, 3, 0x215), 3, 0x215},
      {nt(2, 512, 6), 512, 6},
      {nt(19, 0, 8), 0, 8},
      {nt(119, 3, 3), 3, 3},
      {nt(41, 3, 3), 3, 0},
  };
  for (const A &x : adj) {
    // ntype_adjust works in place, so the row is copied first and the original values remain for
    // the failure message.
    ntype t = x.in;
    ntype_adjust(host.env(), &t);
    EXPECT_EQ(t.len, x.len) << x.in.type << "/" << x.in.len << "/" << x.in.prec;
    EXPECT_EQ(t.prec, x.prec) << x.in.type << "/" << x.in.len << "/" << x.in.prec;
  }
  // Rule H alone: the string's length picks the code.
  struct H {
    udint2 num, slen, type, len;
  } hs[] = {{5, 2, 5, 1},  {5, 3, 6, 2}, {5, 9, 7, 4}, {5, 10, 8, 8},
            {5, 19, 9, 0}, {8, 1, 8, 8}, {24, 1, 9, 0}};
  for (const H &h : hs) {
    // The number is given length 4 for each code, so the expected lengths show that the result's
    // length follows from its type and is not copied from the operand.
    ntype n = nt(h.num, 4), s = nt(2, h.slen);
    ntype r = ntype_get_calc_result_for_int_chr(host.env(), &n, &s);
    EXPECT_EQ(r.type, h.type) << h.num << " " << h.slen;
    EXPECT_EQ(r.len, h.len) << h.num << " " << h.slen;
  }
  // The numeric builder alone gives the dispatch's answers.
  ntype o{};
  const ntype d1 = dec(10, 2), d2 = dec(5, 3);
  EXPECT_EQ(ntype_match_for_digit(host.env(), &d1, &d2, '/', &o, 1), 0);
  EXPECT_EQ(o.len, 19);
  EXPECT_EQ(o.prec, 8);
  EXPECT_EQ(ntype_match_for_digit(host.env(), &BIT, &INT, '&', &o, 1), 0);  // not via dispatch
  EXPECT_EQ(o.type, 7);
  // BIT allows the bit operators but not addition, and a DEC partner makes even & fail.
  EXPECT_EQ(ntype_match_for_digit(host.env(), &INT, &BIT, '+', &o, 1), -6105);
  const ntype d50 = dec(5, 0);
  EXPECT_EQ(ntype_match_for_digit(host.env(), &BIT, &d50, '&', &o, 1), -6105);
  EXPECT_EQ(ntype_match_for_binary(host.env(), &BIN, &BIN, '+', &o), 0);
  EXPECT_EQ(o.len, 6);
}

}  // namespace
