// Value arithmetic and text: overflow, states, decimal results against
// Python decimal, divisions, concatenations, date-time pairs and the text of
// every family against C formatting.
#include "op/dop_arith.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "calc/kxtime.h"
#include "dop_value_fixture.h"
#include "dta/ini_seam.h"

namespace {

using Arith = ValueFixture;
using Text = ValueFixture;

// One pair of operands with its expected results. The sums are kept as text so that every digit is
// compared; q is read only when q_fits is set, since otherwise the division has to fail.
struct DecCase {
  const char *a, *b, *sum, *diff;
  bool q_fits;
  sdint4 q;
};
// The macro set around the include selects the rows wanted from a file that both tables share. It
// is undefined again before the next table includes that file.
const DecCase kDec[] = {
#define ARITH_DEC
#include "arith_vectors.inc"
#undef ARITH_DEC
};
// When real is set, x is narrowed to float before it is formatted, so the text is that of the
// single-precision value.
struct FloatText {
  bool real;
  double x;
  const char *text;
};
const FloatText kFloatText[] = {
#define ARITH_TEXT
#include "arith_vectors.inc"
#undef ARITH_TEXT
};

TEST_F(Arith, IntegerOverflowAndStates) {
  ntype it = ty(NTYPE_INT), bt = ty(NTYPE_BIGINT);
  Val a = int_val(2147483647), one = int_val(1);
  EXPECT_EQ(dop_data_add(env, &a.v, &it, &one.v, &it), -6102);
  EXPECT_EQ(a->i.v, 2147483647);  // left as it was
  // The sum that overflowed as INT fits as BIGINT, so the limit follows the type passed in and not
  // the size of the numbers.
  Val b = int64_val(2147483647), one8 = int64_val(1);
  EXPECT_EQ(dop_data_add(env, &b.v, &bt, &one8.v, &bt), 0);
  EXPECT_EQ(b->i8.v, 2147483648LL);
  Val max = int64_val(std::numeric_limits<sdint8>::max()),
      min = int64_val(std::numeric_limits<sdint8>::min());
  EXPECT_EQ(dop_data_add(env, &max.v, &bt, &one8.v, &bt), -6102);
  EXPECT_EQ(dop_data_sub(env, &min.v, &bt, &one8.v, &bt), -6102);
  // The smallest INT is written as a subtraction because 2147483648 does not fit an int as a
  // literal.
  Val m = int_val(-2147483647 - 1);
  EXPECT_EQ(dop_data_sub(env, &m.v, &it, &one.v, &it), -6102);
  // A null operand gives a null left, and 0.
  Val n = int_val(0, 0), five = int_val(5);
  EXPECT_EQ(dop_data_add(env, &n.v, &it, &five.v, &it), 0);
  EXPECT_EQ(n->state, 0u);
  // The state is the AND of the operands' states, kept as written: a low
  // mark (3) and a key bound (5) give a present value.
  Val lo = int_val(1, 3), kb = int_val(2, 5);
  // In bits, 011 AND 101 is 001, so the state becomes 1. The numbers are still added, 1 + 2 = 3,
  // whatever the operands' states stood for.
  EXPECT_EQ(dop_data_add(env, &lo.v, &it, &kb.v, &it), 0);
  EXPECT_EQ(lo->state, 1u);
  EXPECT_EQ(lo->i.v, 3);
  Val x = int_val(1);
  ntype dt = ty(NTYPE_DATE);
  // INT and DATE do not form a pair that can be added, which gives -2004 and not an overflow code.
  EXPECT_EQ(dop_data_add(env, &x.v, &it, &five.v, &dt), -2004);
  Val big = int64_val(5);
  // This variant takes no type arguments. The expected 10 also relies on five still holding 5
  // after serving as the right operand above.
  EXPECT_EQ(dop_data_add_int64_int(&big.v, &five.v), 0);
  EXPECT_EQ(big->i8.v, 10);
}

TEST_F(Arith, DecimalResultsAgainstPythonDecimal) {
  ntype dt = ty(NTYPE_DEC);
  for (const DecCase &c : kDec) {
    Val a = dec_val(c.a), b = dec_val(c.b);
    ASSERT_EQ(dop_data_add(env, &a.v, &dt, &b.v, &dt), 0) << c.a << "+" << c.b;
    EXPECT_EQ(dec_text(&a), c.sum) << c.a << "+" << c.b;
    // The addition stored its result in its left operand, so the subtraction and the division each
    // start from a new copy of a. The right operand b is shared by all three and must not be
    // changed by them.
    Val s = dec_val(c.a);
    ASSERT_EQ(dop_data_sub(env, &s.v, &dt, &b.v, &dt), 0) << c.a << "-" << c.b;
    EXPECT_EQ(dec_text(&s), c.diff) << c.a << "-" << c.b;
    Val l = dec_val(c.a), out;
    // A recognisable value is stored first, so that the overflow branch can show that a failed
    // division writes no quotient.
    out->i.v = 12345;
    sdint4 rc = dop_data_div(env, &l.v, &dt, &b.v, &dt, &out);
    if (c.q_fits) {
      ASSERT_EQ(rc, 0) << c.a << "/" << c.b;
      EXPECT_EQ(out->i.v, c.q) << c.a << "/" << c.b;
    } else {
      // Outside 32 bits: an error, never a value reported as success.
      EXPECT_EQ(rc, -6102) << c.a << "/" << c.b;
      EXPECT_EQ(out->i.v, 12345);
    }
  }
}

// Integer quotients drop the fraction toward zero, -7/2 giving -3, but -7.5/2 is -3.75 and gives
// -4, while REAL 7/2 gives 3. The quotient must fit 32 bits even for BIGINT operands: 2^40 / 2 is
// refused, and -2^40 / 2^20 = -1048576 is accepted. A NaN divisor is reported with the same code
// as zero.
TEST_F(Arith, Divisions) {
  struct Case {
    const char *what;
    udint2 code;
    Val l, r;
    sdint4 rc;
    sdint4 q;
  } cases[] = {
      {"7/2", NTYPE_INT, int_val(7), int_val(2), 0, 3},
      {"-7/2", NTYPE_INT, int_val(-7), int_val(2), 0, -3},
      {"x/0", NTYPE_INT, int_val(7), int_val(0), -6103, 0},
      {"min/-1", NTYPE_INT, int_val(-2147483647 - 1), int_val(-1), -6102, 0},
      {"big/2", NTYPE_BIGINT, int64_val(1LL << 40), int64_val(2), -6102, 0},
      {"big/big", NTYPE_BIGINT, int64_val(-(1LL << 40)), int64_val(1LL << 20), 0, -(1 << 20)},
      {"bigmin/-1", NTYPE_BIGINT, int64_val(std::numeric_limits<sdint8>::min()), int64_val(-1),
       -6102, 0},
      {"7.5/0", NTYPE_DOUBLE, double_val(7.5), double_val(0), -6103, 0},
      {"7.5/NaN", NTYPE_DOUBLE, double_val(7.5), double_val(NAN), -6103, 0},
      {"-7.5/2", NTYPE_DOUBLE, double_val(-7.5), double_val(2), 0, -4},
      {"1e10/1", NTYPE_DOUBLE, double_val(1e10), double_val(1), -6102, 0},
      {"REAL 7/2", NTYPE_REAL, float_val(7), float_val(2), 0, 3},
      {"dec/0", NTYPE_DEC, dec_val("1"), dec_val("0"), -6103, 0},
  };
  for (Case &c : cases) {
    Val out;
    // 99 is not the quotient of any case, so finding it afterwards means that nothing was written.
    out->i.v = 99;
    ntype t = ty(c.code);
    EXPECT_EQ(dop_data_div(env, &c.l.v, &t, &c.r.v, &t, &out), c.rc) << c.what;
    EXPECT_EQ(out->i.v, c.rc == 0 ? c.q : 99) << c.what;
  }
  Val n = int_val(0, 0), two = int_val(2), out;
  // The result starts as present, so a state of 0 afterwards must have been set by the division
  // with a null left operand.
  out->state = 1;
  ntype it = ty(NTYPE_INT);
  EXPECT_EQ(dop_data_div(env, &n.v, &it, &two.v, &it, &out), 0);
  EXPECT_EQ(out->state, 0u);
}

TEST_F(Arith, FloatingSumsFollowFloatMode) {
  ntype rt = ty(NTYPE_REAL), dt = ty(NTYPE_DOUBLE);
  // 6e38 is above the largest float, about 3.4e38, and the 2e308 below is above the largest
  // double, about 1.8e308. Both are errors until the mode is changed.
  Val a = float_val(3e38f), b = float_val(3e38f);
  EXPECT_EQ(dop_data_add(env, &a.v, &rt, &b.v, &rt), -6102);
  Val d = double_val(1e308), e = double_val(1e308);
  EXPECT_EQ(dop_data_add(env, &d.v, &dt, &e.v, &dt), -6102);
  // With this setting the same float sum succeeds and gives infinity. Finite results are exact as
  // before: 0.5 - 0.25 is 0.25.
  host.ini.set(INI_FLOAT_MODE, 1);
  EXPECT_EQ(dop_data_add(env, &a.v, &rt, &b.v, &rt), 0);
  EXPECT_TRUE(std::isinf(a->f.v));
  Val f = double_val(0.5), g = double_val(0.25);
  EXPECT_EQ(dop_data_sub(env, &f.v, &dt, &g.v, &dt), 0);
  EXPECT_EQ(f->d.v, 0.25);
}

TEST_F(Arith, Concatenation) {
  ntype vt = ty(NTYPE_VARCHAR, 100);
  Val l = str_val("ab", 1), r = str_val("abc", 2);
  // The left side's counted blank now stands inside the text and must become a real byte, giving 2
  // + 1 + 3 = 6. The right side's two blanks are still at the end and remain a count.
  ASSERT_EQ(dop_data_add(env, &l.v, &vt, &r.v, &vt), 0);
  EXPECT_EQ(str_data(&l), "ab abc");
  EXPECT_EQ(l->s.len, 6u);
  EXPECT_EQ(l->s.n_blanks, 2u);
  // Kept as written: the result must stay in the 48 inline bytes.
  Val x = str_val(std::string(30, 'x')), y = str_val(std::string(30, 'y'));
  // The column allows 100 bytes, yet 60 are refused and the left operand keeps its 30. The next
  // pair makes exactly 48, the largest length that is accepted.
  EXPECT_EQ(dop_data_add(env, &x.v, &vt, &y.v, &vt), -6108);
  EXPECT_EQ(x->s.len, 30u);
  Val p = str_val(std::string(24, 'p')), q = str_val(std::string(24, 'q'));
  EXPECT_EQ(dop_data_add(env, &p.v, &vt, &q.v, &vt), 0);
  EXPECT_EQ(p->s.len, 48u);
  Val nul = str_val("a");
  // State 8 has no bit in common with a present value's 1, so it counts as null and the result is
  // null too.
  nul->state = 8;
  Val z = str_val("z");
  EXPECT_EQ(dop_data_add_str(&z.v, &nul.v), 0);
  EXPECT_EQ(z->state, 0u);
  ntype it = ty(NTYPE_INT);
  Val i = int_val(1);
  EXPECT_EQ(dop_data_add(env, &l.v, &vt, &i.v, &it), -2004);
}

TEST_F(Arith, DateTimesWithIntervalsAndNumbers) {
  kxtime t{};
  t.year = 2024;
  t.month = 1;
  t.day = 31;
  Val d;
  d->dt.v = t;
  d->state = 1;
  Val ym;
  ym->ym.v = interval_ym{0, 1, 0x100};
  ym->state = 1;
  ntype dtt = ty(NTYPE_DATETIME), ymt = ty(NTYPE_INTERVAL_YM), dbt = ty(NTYPE_DOUBLE);
  // A copy is used because the result replaces the left operand, and d is needed again below.
  // January 31 plus one month must land in February; the day is not checked.
  Val a = d;
  ASSERT_EQ(dop_data_add(env, &a.v, &dtt, &ym.v, &ymt), 0);
  EXPECT_EQ(a->dt.v.month, 2);
  // One and a half days before midnight on January 31 is noon on January 29, which shows that the
  // fraction of a day is carried into the hours.
  Val days = double_val(1.5);
  Val b = d;
  ASSERT_EQ(dop_data_sub(env, &b.v, &dtt, &days.v, &dbt), 0);
  EXPECT_EQ(b->dt.v.day, 29);
  EXPECT_EQ(b->dt.v.hour, 12);
  // An interval on the left takes the date-time result.
  Val iv = ym;
  // The left value held an interval before the call and holds a date-time after it, so the caller
  // must read it as the right operand's type from here on.
  ASSERT_EQ(dop_data_add(env, &iv.v, &ymt, &d.v, &dtt), 0);
  EXPECT_EQ(iv->dt.v.year, 2024);
  EXPECT_EQ(iv->dt.v.month, 2);
  Val i2 = ym;
  ASSERT_EQ(dop_data_add(env, &i2.v, &ymt, &ym.v, &ymt), 0);
  EXPECT_EQ(i2->ym.v.month, 2);
  Val i3 = ym, out;
  // i2 holds two months from the addition above, so dividing it by one month gives 2.
  ASSERT_EQ(dop_data_div(env, &i2.v, &ymt, &i3.v, &ymt, &out), 0);
  EXPECT_EQ(out->i.v, 2);
  ntype nullt = ty(NTYPE_NULL);
  // The value itself is marked present. It is the NULL type of the left side that makes the result
  // null.
  Val z = int_val(1);
  EXPECT_EQ(dop_data_sub(env, &z.v, &nullt, &d.v, &dtt), 0);
  EXPECT_EQ(z->state, 0u);
}

TEST_F(Text, EveryFamily) {
  char buf[200];
  for (const FloatText &c : kFloatText) {
    Val v = c.real ? float_val((float)c.x) : double_val(c.x);
    ASSERT_EQ(dop_value_to_str(env, c.real ? NTYPE_REAL : NTYPE_DOUBLE, &v.v, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, c.text);
  }
  // A value with state 8 is written as the word NULL, and its number 5 does not appear.
  Val n = int_val(5, 8);
  dop_value_to_str(env, NTYPE_INT, &n.v, buf, sizeof buf);
  EXPECT_STREQ(buf, "NULL");
  Val i = int_val(-12);
  dop_value_to_str(env, NTYPE_INT, &i.v, buf, sizeof buf);
  EXPECT_STREQ(buf, "-12");
  Val d = dec_val("-0.50");
  dop_value_to_str(env, NTYPE_DEC, &d.v, buf, sizeof buf);
  EXPECT_STREQ(buf, "-0.5");
  // The length is passed explicitly and each byte gives two upper-case digits, including the
  // leading zero of 01.
  Val b = str_val(std::string("\x01\xab", 2));
  dop_value_to_str(env, NTYPE_VARBINARY, &b.v, buf, sizeof buf);
  EXPECT_STREQ(buf, "0x01AB");
  Val r;
  r->rd.v = kxrd{1, 2, 3};
  r->state = 1;
  dop_value_to_str(env, NTYPE_ROWID, &r.v, buf, sizeof buf);
  EXPECT_EQ(strlen(buf), 18u);
  // When the 18 characters do not fit, a fixed wording is written instead of part of the row id.
  // That wording is cut too: nine characters and the NUL fill the ten bytes.
  dop_value_to_str(env, NTYPE_ROWID, &r.v, buf, 10);  // no room for the text
  EXPECT_STREQ(buf, "ROWID dat");
  Val none = int_val(1);
  // The NULL type gives an empty text, unlike a null value of another type. The x shows that the
  // terminator was really written.
  buf[0] = 'x';
  dop_value_to_str(env, NTYPE_NULL, &none.v, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
}

TEST_F(Text, LongTextsAreCutAndEveryTextFitsItsBuffer) {
  std::string data(200, 'q');
  Val v;
  ASSERT_EQ(nstr_assign_const_ex(env, mem, &v->s, 200, data.data()), 0);
  char buf[200];
  dop_value_to_str(env, NTYPE_VARCHAR, &v.v, buf, sizeof buf);
  // The buffer could hold 199 characters, but the text stops at 125 bytes and two dots, so the
  // limit here is the function's own.
  EXPECT_EQ(std::string(buf), std::string(125, 'q') + "..");
  // Small buffers: the text is cut, NUL-terminated, never written past.
  Val dbl = double_val(1.5);
  Val bin = str_val(std::string(40, '\x11'));
  // Each buffer is a heap block of exactly cap bytes, so a memory checker can notice a write past
  // it. All three texts are longer than the room given, so the length must be cap - 1, and a cap
  // of 1 leaves only the NUL.
  for (udint4 cap : {1u, 2u, 5u}) {
    std::vector<char> small(cap);
    small.shrink_to_fit();
    dop_value_to_str(env, NTYPE_DOUBLE, &dbl.v, small.data(), cap);
    EXPECT_EQ(strlen(small.data()), cap - 1);
    dop_value_to_str(env, NTYPE_VARBINARY, &bin.v, small.data(), cap);
    EXPECT_EQ(strlen(small.data()), cap - 1);
    dop_value_to_str(env, NTYPE_VARCHAR, &v.v, small.data(), cap);
    EXPECT_EQ(strlen(small.data()), cap - 1);
  }
  kxtime t{};
  t.year = 2020;
  t.month = 5;
  t.day = 6;
  Val dt;
  dt->dt.v = t;
  dt->state = 1;
  // A DATE is written without its time, and month and day are padded to two digits.
  dop_value_to_str(env, NTYPE_DATE, &dt.v, buf, sizeof buf);
  EXPECT_STREQ(buf, "2020-05-06");
}

}  // namespace
