// Decimal arithmetic: the documented edges at both working lengths, and
// random operands at the capacity edge against Python's decimal module.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "calc/xdec.h"
#include "dec_support.h"

using namespace dec_test;

namespace {

// Checks decimal arithmetic by comparing results as plain text, so a table row or a fixture line
// holds two operands and one expected string. Operands are parsed by D, the operation runs through
// a common function pointer type or a direct call, and S prints the result, while a nonzero return
// code becomes "E" plus the code. The working length is global state, so tests that depend on it
// hold a CalcLen while they parse and calculate. Other tests look at the stored bytes, at outputs
// after an error, at results that share storage with an operand, and at malformed digits.
typedef sdint4 (*binop)(const xdec *, const xdec *, xdec *);

// One row of a two-operand table; c is the working length passed to CalcLen. The operands are bare
// pointers, so strings built at run time must outlive the table.
struct BinCase {
  int c;
  binop op;
  const char *a, *b;
  const char *want;  // plain text, or "E<code>"
};

// Seeds the result with 12345, so an operation that returns 0 without writing its output shows up
// as a wrong value. A successful result must also pass xdec_validate before it is printed, which
// catches bad encodings that would still print correctly.
std::string run(binop op, const xdec &a, const xdec &b) {
  xdec out = D("12345");
  sdint4 rc = op(&a, &b, &out);
  if (rc) return "E" + std::to_string(rc);
  EXPECT_EQ(xdec_validate(out.value, out.len), 0);
  return S(out);
}

const std::string n38(38, '9');

TEST(XdecArith, DocumentedEdges) {
  static const std::string t40 = "0." + std::string(40, '3');
  static const std::string t38 = "0." + std::string(38, '3');
  static const std::string s38 = "0." + std::string(37, '6') + "7";
  static const std::string ten3 = "3." + std::string(37, '3');
  static const std::string e38 = "1" + std::string(38, '0');
  static const std::string e38p1 = e38.substr(0, 38) + "1";
  // Code -6102 stands for results too small as well as too large: both 1E-100 * 1E-100 and 1E100 *
  // 1E100 give it. A remainder takes the sign of the dividend, so -7 mod 2 is -1 and 7 mod -2 is
  // 1. For 1E40 mod 7, powers of 10 repeat modulo 7 every six steps, so 10^40 leaves the same as
  // 10^4, which is 4.
  const BinCase cases[] = {
      {20, xdec_div, "1", "3", t38.c_str()},
      {21, xdec_div, "1", "3", t40.c_str()},
      {20, xdec_div, "2", "3", s38.c_str()},
      {20, xdec_div, "10", "3", ten3.c_str()},
      {20, xdec_add, n38.c_str(), "1", e38.c_str()},
      {20, xdec_add, e38.c_str(), "1", e38.c_str()},
      {20, xdec_sub, "1", "1E-40", "1"},
      {20, xdec_sub, "123.45", "123.45", "0"},
      {20, xdec_mul, "1E-100", "1E-100", "E-6102"},
      {21, xdec_mul, "1E100", "1E100", "E-6102"},
      {20, xdec_mod, "-7", "2", "-1"},
      {20, xdec_mod, "7", "-2", "1"},
      {20, xdec_mod, "5", "0", "E-6103"},
      {20, xdec_div, "5", "0", "E-6103"},
      {20, xdec_mod, "3", "-5", "3"},
      {20, xdec_mod, "-3", "5", "-3"},
      {20, xdec_mod, "5.5", "2", "1.5"},
      // An exact remainder where the rounded quotient would be wrong.
      {20, xdec_mod, "1E40", "7", "4"},
      {21, xdec_mod, "123456789012345678901234567890123456789", "1000000007", "741412909"},
      {20, xdec_add, "-5", "3", "-2"},
      {20, xdec_add, "5", "-3", "2"},
      {20, xdec_sub, "-5", "-3", "-2"},
      {20, xdec_sub, "0", "5", "-5"},
      {20, xdec_mul, "-2", "3", "-6"},
      {20, xdec_div, "-6", "-3", "2"},
      {20, xdec_div, "1E100", "1E-100", "E-6102"},
      {20, xdec_div, "1", "1E-10", "10000000000"},
      {20, xdec_div, "1E-100", "1E100", "E-6102"},
  };
  for (const auto &c : cases) {
    // Must come before the operands are parsed, so that parsing and calculation both run under the
    // row's length; the old length returns at the end of each pass.
    CalcLen len(c.c);
    EXPECT_EQ(run(c.op, D(c.a), D(c.b)), c.want) << c.a << " , " << c.b << " C=" << c.c;
  }
  {
    CalcLen len(20);
    xdec a = D(n38), one = D("1"), r;
    ASSERT_EQ(xdec_add(&a, &one, &r), 0);
    // 38 nines plus one is 10^38, a 1 and 38 zeros, so the digit count may exceed the nominal 38
    // by one.
    EXPECT_EQ(r.ndigits, 39);
    EXPECT_EQ(r.rscale, 0);
    xdec q;
    // The cast to a const reference allows taking the address of the temporary, which lives until
    // the end of the full expression; the callee's pointer is valid only during the call.
    ASSERT_EQ(xdec_div(&one, &(const xdec &)D("3"), &q), 0);
    EXPECT_EQ(q.ndigits, 38);
    EXPECT_EQ(q.rscale, 38);
  }
}

TEST(XdecArith, ZeroDivisorLeavesOutputUntouched) {
  // The output starts at 42 rather than zero, so clearing it on error would be noticed.
  xdec out = D("42"), a = D("5"), z = xdec_zero;
  EXPECT_EQ(xdec_div(&a, &z, &out), -6103);
  EXPECT_EQ(S(out), "42");
  EXPECT_EQ(xdec_mod(&a, &z, &out), -6103);
  EXPECT_EQ(S(out), "42");
}

TEST(XdecArith, NegationAndAbsolute) {
  xdec big;
  // Exponent byte C1 (193) means weight 0, so FF is 255 - 193 = 62, and digit byte 02 holds the
  // value 1: 1 x 100^62.
  udbyte b[2] = {0xFF, 0x02};  // 1E124, weight 62
  ASSERT_EQ(xdec_move_from_nrec(nullptr, &big, b, 2), 0);
  xdec out;
  EXPECT_EQ(xdec_neg(&big, &out), -6102);
  xdec x = D("-12.5");
  ASSERT_EQ(xdec_neg(&x, &x), 0);
  EXPECT_EQ(S(x), "12.5");
  ASSERT_EQ(xdec_abs(&(const xdec &)D("-3"), &out), 0);
  EXPECT_EQ(S(out), "3");
  ASSERT_EQ(xdec_neg(&xdec_zero, &out), 0);
  // Zero is the single byte 80 and has no negative form, so negating it must give the same byte.
  EXPECT_EQ(rec(out), "80");
  EXPECT_EQ(xdec_cmp(&(const xdec &)D("-1"), &(const xdec &)D("-1.5")), 1);
  EXPECT_EQ(xdec_cmp(&(const xdec &)D("2"), &(const xdec &)D("2")), 0);
}

// 134217727 is 2^27 - 1, and its cube has 25 digits, more than a 64-bit integer can hold. A
// negative exponent gives the reciprocal, and 0^0 counts as 1.
TEST(XdecArith, Power) {
  struct Case {
    const char *x;
    int n;
    const char *want;
  } cases[] = {{"-2", 3, "-8"},
               {"0", 0, "1"},
               {"1.1", 2, "1.21"},
               {"3", 40, "12157665459056928801"},
               {"2", 64, "18446744073709551616"},
               {"-3", 2, "9"},
               {"134217727", 3, "2417851585186063223619583"},
               {"10", 200, "E-6102"},
               {"2", -2, "0.25"},
               {"0", 5, "0"}};
  for (const auto &c : cases) {
    xdec out;
    sdint4 rc = xdec_pow(&(const xdec &)D(c.x), c.n, &out);
    EXPECT_EQ(rc ? "E" + std::to_string(rc) : S(out), c.want) << c.x << "^" << c.n;
  }
}

// Halves round away from zero, and a negative s rounds left of the point. A p of 0 sets no
// precision limit. With p 4 and s 1, 999.96 becomes 1000.0, which needs five digits and so fails.
// With s -2, 5 gives 0 because it is below 50.
TEST(XdecArith, Rounding) {
  struct Case {
    const char *x;
    int p, s;
    const char *want;
  } cases[] = {{"2.5", 0, 0, "3"},          {"-2.5", 0, 0, "-3"},     {"1.25", 0, 1, "1.3"},
               {"125", 0, -1, "130"},       {"0.004", 0, 2, "0"},     {"0.005", 0, 2, "0.01"},
               {"999.96", 4, 1, "E-6102"},  {"7", 0, -1, "10"},       {"4", 0, -1, "0"},
               {"73", 0, -2, "100"},        {"49", 0, -2, "0"},       {"0.49", 0, 0, "0"},
               {"0.5", 0, 0, "1"},          {"5", 0, -2, "0"},        {"99.5", 0, 0, "100"},
               {"1.2345", 0, 10, "1.2345"}, {"-0.005", 0, 2, "-0.01"}};
  for (const auto &c : cases) {
    xdec out;
    sdint4 rc = xdec_round(&(const xdec &)D(c.x), c.p, c.s, &out);
    EXPECT_EQ(rc ? "E" + std::to_string(rc) : S(out), c.want) << c.x << " " << c.p << "," << c.s;
  }
  xdec out;
  EXPECT_EQ(xdec_to_float_xdec(&(const xdec &)D("123456789"), 10, &out), 0);
  // The argument 10 leaves four significant digits here: 1234|56789 rounds up to 1235, and zeros
  // fill the rest.
  EXPECT_EQ(S(out), "123500000");
}

// Digits are cut without rounding, and negative places count left of the point. A value cut to
// nothing becomes plain zero, so -0.5 prints without a sign.
TEST(XdecArith, Truncation) {
  struct Case {
    const char *x;
    int places;
    const char *want;
  } cases[] = {{"123.456", 2, "123.45"}, {"123.456", -1, "120"},    {"10005", -2, "10000"},
               {"-0.5", 0, "0"},         {"-123.456", 1, "-123.4"}, {"0.00123", 2, "0"},
               {"55", -2, "0"},          {"1.5", 5, "1.5"}};
  for (const auto &c : cases) {
    xdec out;
    xdec_trunc_scale_with_pos(&(const xdec &)D(c.x), c.places, &out);
    EXPECT_EQ(S(out), c.want) << c.x << " " << c.places;
    EXPECT_EQ(xdec_validate(out.value, out.len), 0);
  }
  xdec x = D("10005");
  xdec out;
  xdec_trunc_scale_with_pos(&x, -2, &out);
  // 10005 is stored as the pairs 01 00 05; cutting two places leaves 01 00, and the trailing zero
  // pair must go too. The length 2 is the exponent byte plus one digit.
  EXPECT_EQ(out.len, 2);  // a single digit pair
  x = D("-12.99");
  xdec_trunc_scale(&x);
  EXPECT_EQ(S(x), "-12");
  // Negative numbers are stored complemented: 3E is 255 - C1, 59 is 101 - 12 = 89, and 66 (102)
  // ends the digits.
  EXPECT_EQ(rec(x), "3E 59 66");
  x = D("0.7");
  xdec_trunc_scale(&x);
  EXPECT_EQ(rec(x), "80");
}

TEST(XdecArith, FormatAndMoveToField) {
  xdec x = D("123.456");
  EXPECT_EQ(xdec_format(nullptr, &x, 5, 2), 0);
  EXPECT_EQ(S(x), "123.46");
  x = D("123.456");
  EXPECT_EQ(xdec_format(nullptr, &x, 4, 2), -6102);
  EXPECT_EQ(S(x), "123.456");
  // 99.996 has only two digits before the point, but rounds to 100.00 and then needs five digits.
  // The check therefore has to follow the rounding, and x must keep its old value on failure.
  x = D("99.996");
  EXPECT_EQ(xdec_format(nullptr, &x, 4, 2), -6102);
  EXPECT_EQ(S(x), "99.996");
  x = D("123456789");
  // With 129 as the scale, the call rounds to significant digits, giving the same result as
  // xdec_to_float_xdec with 10.
  EXPECT_EQ(xdec_format(nullptr, &x, 10, 129), 0);
  EXPECT_EQ(S(x), "123500000");
  udbyte out[21];
  udint2 ol = 0;
  x = D("1.25");
  EXPECT_EQ(xdec_move_to_nrec_fld(nullptr, out, &x, 3, 1, &ol), 0);
  EXPECT_EQ(hex(out, ol), rec(D("1.3")));
  // Rounding to 1.3 happens only in the field's bytes; the source operand keeps its value.
  EXPECT_EQ(S(x), "1.25");
}

// Count is the decimal place that receives the one, and the sign argument (193 positive, 62
// negative) sets the sign of the result. For 1.5 with count 2 and sign 62, 1.50 + 0.01 = 1.51 is
// returned as -1.51.
TEST(XdecArith, AddOneToLowestDigitAndDivideBy16) {
  struct Case {
    const char *x;
    int count, sign;
    const char *want;
  } cases[] = {{"1.5", 1, 193, "1.6"},
               {"12.5", 1, 193, "12.6"},
               {"1.5", 2, 62, "-1.51"},
               {"0", 2, 193, "0.01"},
               {"99", 0, 193, "100"}};
  for (const auto &c : cases) {
    xdec out;
    ASSERT_EQ(xdec_add_one_to_lowest_digit(&(const xdec &)D(c.x), 0, c.count, c.sign, &out), 0);
    EXPECT_EQ(S(out), c.want) << c.x << " " << c.count;
  }
  xdec q;
  sdint4 r = -1;
  // 10^21 does not fit in 64 bits, so the division has to work on the decimal digits. The
  // remainder starts at -1 so that an unwritten one is seen.
  ASSERT_EQ(xdec_div_get_quotient_int_by_16(&(const xdec &)D("1000000000000000000000"), &q, &r), 0);
  EXPECT_EQ(S(q), "62500000000000000000");
  EXPECT_EQ(r, 0);
  ASSERT_EQ(xdec_div_get_quotient_int_by_16(&(const xdec &)D("255"), &q, &r), 0);
  EXPECT_EQ(S(q), "15");
  EXPECT_EQ(r, 15);
}

// Operations alias-safe: the result may be an operand.
TEST(XdecArith, ResultMayBeAnOperand) {
  // The three calls place the result over the first operand, over both at once, and over the
  // second.
  xdec a = D("1.5"), b = D("2");
  ASSERT_EQ(xdec_add(&a, &b, &a), 0);
  EXPECT_EQ(S(a), "3.5");
  ASSERT_EQ(xdec_mul(&a, &a, &a), 0);
  EXPECT_EQ(S(a), "12.25");
  ASSERT_EQ(xdec_div(&a, &b, &b), 0);
  EXPECT_EQ(S(b), "6.125");
}

// Bytes out of the digit range reach the arithmetic only through a skipped
// validation; they must not read outside any table.
TEST(XdecArith, MalformedDigitBytesStayInBounds) {
  // Each byte value appears in both digit positions, first under a positive exponent byte and then
  // under a negative one. Return codes and results are ignored, since no particular answer is
  // expected; an out-of-bounds read shows only as a crash or through a memory checker.
  for (int v = 0; v < 256; v++) {
    xdec x;
    udbyte b[4] = {0xC1, (udbyte)v, (udbyte)(255 - v), 0xFF};
    xdec_move_from_nrec(nullptr, &x, b, 4);
    xdec y = D("3.7"), out;
    xdec_add(&x, &y, &out);
    xdec_sub(&x, &y, &out);
    xdec_mul(&x, &y, &out);
    xdec_div(&y, &x, &out);
    xdec_mod(&y, &x, &out);
    char t[300];
    sdint4 n;
    xdec_to_char(&x, t, sizeof t, &n);
    xdec_to_char2(&x, t, 299, &n);
    b[0] = 0x3E;
    xdec_move_from_nrec(nullptr, &x, b, 4);
    xdec_add(&x, &y, &out);
    xdec_to_char2(&x, t, 299, &n);
  }
}

// Returns null for names that are not two-operand operations, which sends the caller to the
// branches for parsing and for an integer second argument.
binop op_of(const std::string &s) {
  if (s == "add") return xdec_add;
  if (s == "sub") return xdec_sub;
  if (s == "mul") return xdec_mul;
  if (s == "div") return xdec_div;
  if (s == "mod") return xdec_mod;
  return nullptr;
}

TEST(XdecArith, AgreesWithPythonDecimal) {
  std::ifstream in(std::string(ZQL_SOURCE_DIR) + "/tests/calc_dec/fixtures/xdec_vectors.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int failures = 0;
  while (std::getline(in, line) && failures < 30) {
    std::istringstream ls(line);
    std::string op, a, b, want;
    int c;
    // Fields are split at white space, so a line needs something in the b column even for "parse",
    // which does not use it; otherwise want would be read from the wrong place.
    ls >> op >> c >> a >> b >> want;
    CalcLen len(c);
    std::string got;
    if (binop f = op_of(op)) {
      got = run(f, D(a), D(b));
    } else if (op == "parse") {
      xdec x;
      sdint4 rc = xdec_from_char(&x, a.data(), (sdint4)a.size());
      // Only negative codes are errors when parsing, as in D; a positive code still comes with a
      // value to compare.
      got = rc < 0 ? "E" + std::to_string(rc) : S(x);
    } else {
      xdec x = D(a), out;
      int n = std::stoi(b);
      // Stays 0 for "trunc", whose function reports no code.
      sdint4 rc = 0;
      if (op == "round") {
        rc = xdec_round(&x, 0, n, &out);
      } else if (op == "trunc") {
        xdec_trunc_scale_with_pos(&x, n, &out);
      } else if (op == "float") {
        rc = xdec_to_float_xdec(&x, n, &out);
      } else if (op == "pow") {
        rc = xdec_pow(&x, n, &out);
      } else {
        FAIL() << "unknown op " << op;
      }
      got = rc ? "E" + std::to_string(rc) : S(out);
    }
    if (got != want) {
      failures++;
      ADD_FAILURE() << line << "\n   got " << got;
    }
  }
}

}  // namespace
