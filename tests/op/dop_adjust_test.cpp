// Fitting values to column definitions: string cuts and padding under fault
// tolerance, compatible mode 2 and the statement's vetoes, character-length
// columns, binaries, decimals, fractional seconds, small integers and the
// LOB slots.
#include "op/dop_adjust.h"

#include <gtest/gtest.h>

#include <string>

#include "dop_value_fixture.h"
#include "dta/dta_hook.h"
#include "dta/dta_var.h"
#include "nstr_fixture.h"
#include "op/dop_sess.h"

namespace {

// Adds a statement record and a session record to the shared value fixture. Both are members, so
// the pointers that with_statement puts into env stay valid for the whole test.
struct Adjust : ValueFixture {
  dop_stmt_rec stmt{};
  dop_sess_rec sess{};
  void with_statement(udint4 veto1, udint4 veto2) {
    // Both vetoes are replaced at once, so a loop can call this again and keep nothing of the
    // previous case. The vetoes are reached from env through the session's current statement,
    // hence the two pointers below.
    stmt = {veto1, veto2};
    sess.cur_stmt = &stmt;
    env->sess = &sess;
  }
};

// Four bytes meet a three-byte column. Only the fault tolerance, the session and the two vetoes
// change between the cases, so each result comes from them alone.
TEST_F(Adjust, VarcharCutsOnlyWhenToleratedAndNotVetoed) {
  ntype t = ty(NTYPE_VARCHAR, 3);
  struct Case {
    const char *what;
    sdint4 tolerant;
    bool stmt;
    udint4 veto1, veto2;
    sdint4 rc;
  } cases[] = {
      {"strict", 0, false, 0, 0, -6108},
      {"tolerant without a session", 1, false, 0, 0, 0},
      {"tolerant, statement without vetoes", 1, true, 0, 0, 0},
      {"first veto", 1, true, 1, 0, -6108},
      {"second veto alone does not stop a VARCHAR cut", 1, true, 0, 1, 0},
  };
  // The session pointer is cleared in each round before a case may set it. Without that, a case
  // with no statement would still see the vetoes of the one before.
  for (const Case &c : cases) {
    global_dta_var.my_fault_tolerant = c.tolerant;
    env->sess = nullptr;
    if (c.stmt) with_statement(c.veto1, c.veto2);
    Val v = str_val("abcd");
    EXPECT_EQ(dop_adjust_value(env, mem, &t, &v.v, nullptr), c.rc) << c.what;
    // A refused value must stay whole: "abcd" is still there after -6108, and becomes "abc" only
    // when the call returns 0.
    EXPECT_EQ(str_data(&v), c.rc == 0 ? "abc" : "abcd") << c.what;
  }
}

// Three bytes and four counted blanks make seven against a limit of five. The blanks are reduced
// to 5 - 3 = 2 and the call succeeds, while mode 2 refuses the same value instead of dropping
// blanks.
TEST_F(Adjust, TrailingBlanksAndCompatibleModeTwo) {
  ntype t = ty(NTYPE_VARCHAR, 5);
  Val v = str_val("abc", 4);
  EXPECT_EQ(dop_adjust_value(env, mem, &t, &v.v, nullptr), 0);
  EXPECT_EQ(v->s.n_blanks, 2u);
  global_dta_var.compatible_mode = 2;
  Val w = str_val("abc", 4);
  EXPECT_EQ(dop_adjust_value(env, mem, &t, &w.v, nullptr), -6108);
  EXPECT_EQ(host.top_loc(), "dop_adjust_value");
  // CHAR columns go through the blank-count fitting of the string layer.
  global_dta_var.compatible_mode = 0;
  // "ab" has to fill all five places. Only the sum of bytes and counted blanks is checked, so the
  // test does not fix how the padding is divided between them.
  ntype c = ty(NTYPE_CHAR, 5);
  Val x = str_val("ab");
  EXPECT_EQ(dop_adjust_value(env, mem, &c, &x.v, nullptr), 0);
  EXPECT_EQ(x->s.len + x->s.n_blanks, 5u);
}

TEST_F(Adjust, CharacterLengthColumns) {
  Charset cs(MBS_CHARSET_UTF8);
  const std::string e = "\xc3\xa9";  // two bytes, one character
  // The longest value below takes eight bytes, well under 20, so only the limit of three
  // characters can cause a cut or an error. In the second case two characters leave room for one
  // of the three blanks. The last case differs from a plain VARCHAR, where the second veto does
  // not stop the cut.
  ntype t = ty(NTYPE_VARCHAR, 20, NTYPE_PREC_CLEN, 3);
  struct Case {
    const char *what;
    std::string data;
    udint4 blanks;
    sdint4 tolerant;
    udint4 veto2;
    sdint4 rc;
    std::string want;
    udint4 want_blanks;
  } cases[] = {
      {"fits", e + e + e, 0, 0, 0, 0, e + e + e, 0},
      {"blanks beyond the characters", e + "a", 3, 0, 0, 0, e + "a", 1},
      {"too many characters, strict", e + e + e + e, 0, 0, 0, -6108, e + e + e + e, 0},
      {"too many characters, cut", e + e + e + e, 0, 1, 0, 0, e + e + e, 0},
      {"cut vetoed by the second veto", e + e + e + e, 0, 1, 1, -6108, e + e + e + e, 0},
  };
  for (const Case &c : cases) {
    global_dta_var.my_fault_tolerant = c.tolerant;
    with_statement(0, c.veto2);
    Val v = str_val(c.data, c.blanks);
    EXPECT_EQ(dop_adjust_value(env, mem, &t, &v.v, nullptr), c.rc) << c.what;
    EXPECT_EQ(str_data(&v), c.want) << c.what;
    EXPECT_EQ(v->s.n_blanks, c.want_blanks) << c.what;
  }
  // Blanks alone over the character limit in compatible mode 2.
  global_dta_var.compatible_mode = 2;
  // One character and three blanks make four against a limit of three. The helper is called
  // directly here, so the recorded error location must be its own name and not that of
  // dop_adjust_value.
  Val v = str_val(e, 3);
  EXPECT_EQ(dop_adjust_clen_value(env, mem, &v.v, 1, 0, 3), -6108);
  EXPECT_EQ(host.top_loc(), "dop_adjust_clen_value");
}

TEST_F(Adjust, BinariesAreCutOrPaddedWithZeros) {
  ntype b4 = ty(NTYPE_BINARY, 4);
  Val one = str_val("\x01");
  ASSERT_EQ(dop_adjust_value(env, mem, &b4, &one.v, nullptr), 0);
  // The length is given explicitly because a C string literal would end at its first zero byte and
  // the padding would not be compared.
  EXPECT_EQ(str_data(&one), std::string("\x01\x00\x00\x00", 4));
  // Padding to 60 bytes also takes the value past the 48 bytes a string holds inline, so the zeros
  // must be written correctly in the larger storage as well.
  ntype b60 = ty(NTYPE_BINARY, 60);
  Val two = str_val("\x02\x03");
  ASSERT_EQ(dop_adjust_value(env, mem, &b60, &two.v, nullptr), 0);
  EXPECT_EQ(str_data(&two), std::string("\x02\x03", 2) + std::string(58, '\0'));
  // This one value goes through all three calls below. The two refusals must leave its six bytes
  // alone, or the final cut could not give "1234".
  Val long_bin = str_val("123456");
  EXPECT_EQ(dop_adjust_value(env, mem, &b4, &long_bin.v, nullptr), -6108);
  ntype vb = ty(NTYPE_VARBINARY, 4);
  global_dta_var.my_fault_tolerant = 1;
  // For VARBINARY the second veto does stop the cut, and clearing it lets the same call succeed.
  with_statement(0, 1);
  EXPECT_EQ(dop_adjust_value(env, mem, &vb, &long_bin.v, nullptr), -6108);
  with_statement(0, 0);
  EXPECT_EQ(dop_adjust_value(env, mem, &vb, &long_bin.v, nullptr), 0);
  EXPECT_EQ(str_data(&long_bin), "1234");
}

TEST_F(Adjust, NumbersAndFractionalSeconds) {
  ntype bit = ty(NTYPE_BIT), tiny = ty(NTYPE_TINYINT), dec = ty(NTYPE_DEC, 5, 1);
  // 7 in a BIT column becomes 1 without an error, whereas 200 is beyond the TINYINT maximum of 127
  // and is refused. Surplus decimals are no error either: 12.345 with one decimal place becomes
  // 12.3.
  Val seven = int_val(7), big = int_val(200), d = dec_val("12.345");
  EXPECT_EQ(dop_adjust_value(env, mem, &bit, &seven.v, nullptr), 0);
  EXPECT_EQ(seven->i.v, 1);
  EXPECT_EQ(dop_adjust_value(env, mem, &tiny, &big.v, nullptr), -6102);
  EXPECT_EQ(dop_adjust_value(env, mem, &dec, &d.v, nullptr), 0);
  EXPECT_EQ(dec_text(&d), "12.3");
  kxtime t{};
  t.year = 2024;
  t.month = 1;
  t.day = 1;
  t.hour = 12;
  // The nanoseconds are stored low byte first, three bytes in frac_lo and the highest in frac_hi.
  // 123456000 is 0x075BCA00, so the bytes are 00, CA, 5B and 07. The lambda below puts them
  // together again.
  udint4 ns = 123456000;
  t.frac_lo[0] = (udbyte)ns;
  t.frac_lo[1] = (udbyte)(ns >> 8);
  t.frac_lo[2] = (udbyte)(ns >> 16);
  t.frac_hi = (udbyte)(ns >> 24);
  auto frac = [](const kxtime &k) {
    return (udint4)k.frac_lo[0] | (udint4)k.frac_lo[1] << 8 | (udint4)k.frac_lo[2] << 16 |
           (udint4)k.frac_hi << 24;
  };
  Val ts;
  ts->dt.v = t;
  ts->state = 1;
  // Three digits keep 123 milliseconds and clear the rest, 123456000 becoming 123000000. Nine
  // digits cover every nanosecond, so that value must come back unchanged.
  ntype ts3 = ty(NTYPE_DATETIME, 0, 3), ns9 = ty(NTYPE_DATETIME2, 0, 9);
  ASSERT_EQ(dop_adjust_value(env, mem, &ts3, &ts.v, nullptr), 0);
  EXPECT_EQ(frac(ts->dt.v), 123000000u);
  Val t9;
  t9->dt.v = t;
  t9->state = 1;
  ASSERT_EQ(dop_adjust_value(env, mem, &ns9, &t9.v, nullptr), 0);
  EXPECT_EQ(frac(t9->dt.v), ns);
  // Null and low-mark values are left alone.
  Val n = int_val(200, 3);
  // 200 was refused for this column above. With state 3 the number is not held against the range.
  EXPECT_EQ(dop_adjust_value(env, mem, &tiny, &n.v, nullptr), 0);
}

// The answer depends on precision as well as type: a DEC without a precision needs no fitting, but
// DEC(10) does. Six digits are enough to skip DATETIME, yet not DATETIME2_TZ.
TEST_F(Adjust, WhichTypesNeedFitting) {
  struct Case {
    ntype t;
    sdint4 want;
  } cases[] = {
      {ty(NTYPE_VARCHAR, 10), 1},
      {ty(NTYPE_BIT), 1},
      {ty(NTYPE_INT), 0},
      {ty(NTYPE_DEC), 0},
      {ty(NTYPE_DEC, 10), 1},
      {ty(NTYPE_DATETIME, 0, 6), 0},
      {ty(NTYPE_DATETIME, 0, 3), 1},
      {ty(NTYPE_DATETIME2, 0, 9), 0},
      {ty(NTYPE_DATETIME2_TZ, 0, 6), 1},
      {ty(NTYPE_BLOB), 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(dop_should_adjust_value_for_fbtr(&c.t), c.want) << c.t.type << "/" << c.t.prec;
}

TEST_F(Adjust, LobsGoToTheHostSlots) {
  // The hooks are plain function pointers, made from lambdas by the unary plus, and so cannot
  // capture locals. Static counters keep their values between runs in one process, which is why
  // they are reset first.
  static int checks, fits;
  checks = fits = 0;
  Val v;
  ASSERT_EQ(nblob_assign_const(env, mem, &v->s, "xyz", 3), 0);
  ntype blob = ty(NTYPE_BLOB), vec = ty(NTYPE_BLOB, 0, NTYPE_PREC_BLOB_VECTOR);
  EXPECT_EQ(dop_adjust_value(env, mem, &blob, &v.v, nullptr), 0);  // empty slots: skipped
  // The hook accepts only a length of 50 and mode 0, so the success below also proves which
  // arguments it was called with, although the content is three bytes.
  host.hook(
      DTA_HOOK_LOB_CHECK, +[](void *, const void *, udint4 len, sdint4 mode, sdint4 *) {
        ++checks;
        return len == 50 && mode == 0 ? 0 : -1;
      });
  host.hook(
      DTA_HOOK_VEC_FIT, +[](void *, void *, const void *) -> sdint4 {
        ++fits;
        return -15100;
      });
  EXPECT_EQ(dop_adjust_value(env, mem, &blob, &v.v, nullptr), 0);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(fits, 0);
  // Only the vector column reaches the fitting hook, and the hook's own code is returned
  // unchanged.
  EXPECT_EQ(dop_adjust_value(env, mem, &vec, &v.v, nullptr), -15100);
  EXPECT_EQ(fits, 1);
  // This replaces the accepting check. Its -2 must reach the caller as it is, with
  // dop_adjust_value recorded as the location.
  host.hook(
      DTA_HOOK_LOB_CHECK, +[](void *, const void *, udint4, sdint4, sdint4 *) { return -2; });
  EXPECT_EQ(dop_adjust_value(env, mem, &blob, &v.v, nullptr), -2);
  EXPECT_EQ(host.top_loc(), "dop_adjust_value");
}

TEST_F(Adjust, BfileTextsAreShortened) {
  ntype bf = ty(NTYPE_VARCHAR, NTYPE_BFILE_LEN, NTYPE_PREC_BFILE);
  Val v = str_val("DIR:file.txt:0123456789");
  // The part from the second colon on is dropped when the text is accepted. The value with only
  // two characters there is refused with -2255.
  ASSERT_EQ(dop_adjust_value(env, mem, &bf, &v.v, nullptr), 0);
  EXPECT_EQ(str_data(&v), "DIR:file.txt");
  Val bad = str_val("DIR:file.txt:12");
  EXPECT_EQ(dop_adjust_value(env, mem, &bf, &bad.v, nullptr), -2255);
}

}  // namespace
