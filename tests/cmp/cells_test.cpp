// String cells of batches: filling, trimming, typed strings, compares,
// reading with room to grow, fitting for loading in UTF-8 and GB18030.
#include <gtest/gtest.h>

#include <string>

#include "bdta/bdta3_cell.h"
#include "cmp_fixture.h"
#include "cmp_ref_types.h"
#include "dta/ntype.h"
#include "op/nstr.h"
#include "pub/mbs/kx_mbstr.h"

using namespace cmpt;

namespace {

#include "cmp_ref.inc"

// Each test gets a batch of three string columns, 0 VARCHAR, 1 TEXT and 2 VARBINARY, with room for
// rows 0 to 3. Tests fill cells through the functions under test and then look straight into the
// column's arrays through cell() and state().
class Cells : public ::testing::Test {
 protected:
  void SetUp() override {
    use_charset(MBS_CHARSET_GB18030);
    const udint2 types[3] = {NTYPE_VARCHAR, NTYPE_TEXT, NTYPE_VARBINARY};
    b = bdta3_create_with_col_data(env(), mem.get(), 3, types, 4);
    ASSERT_NE(b, nullptr);
  }
  // The character set is shared by the whole process, so a test that switched to UTF-8 must not
  // leave it that way for the next.
  void TearDown() override { charset(MBS_CHARSET_GB18030); }
  void charset(sdint4 cs) { use_charset(cs); }
  rt_env *env() { return host.env(); }
  bdta3_col *col(int c) { return &b->cols[c]; }
  // Treats the values array as colstr entries, which holds for these string columns. The row isn't
  // checked against the capacity.
  colstr *cell(int c, udint4 row) { return static_cast<colstr *>(col(c)->coldata->values) + row; }
  // 0 marks a NULL row and 1 a row with a value.
  udbyte state(int c, udint4 row) { return col(c)->coldata->states[row]; }
  // Gives only the stored bytes. Trailing blanks are kept as a number in n_blanks and don't show
  // up here.
  std::string bytes(const colstr *c) {
    return std::string(reinterpret_cast<const char *>(c->data), c->len);
  }
  testsupport::TestHost host;
  testsupport::TestMem mem{testsupport::TestMem::kPool};
  bdta3 *b = nullptr;
};

TEST_F(Cells, FillFromText) {
  // Trailing blanks are taken off the bytes and counted: "ab  " becomes len 2 with n_blanks 2.
  EXPECT_EQ(bdta3_set_str_from_str(env(), mem.get(), col(0), 0, "ab  "), 0);
  EXPECT_EQ(state(0, 0), 1);
  EXPECT_EQ(cell(0, 0)->len, 2u);
  EXPECT_EQ(cell(0, 0)->n_blanks, 2u);
  EXPECT_EQ(bytes(cell(0, 0)), "ab");
  EXPECT_EQ(bdta3_set_str_from_str(env(), mem.get(), col(0), 1, ""), 0);
  EXPECT_EQ(state(0, 1), 1);
  EXPECT_EQ(cell(0, 1)->len + cell(0, 1)->n_blanks, 0u);
  // A null pointer gives a NULL row, while the empty text above gives a value of length 0.
  EXPECT_EQ(bdta3_set_str_from_str(env(), mem.get(), col(0), 2, nullptr), 0);
  EXPECT_EQ(state(0, 2), 0);
  global_dta_var.compatible_mode = 2;
  // In mode 2 an empty text counts as NULL. Row 1 held a value until now, so its state has to
  // change from 1 to 0.
  EXPECT_EQ(bdta3_set_str_from_str(env(), mem.get(), col(0), 1, ""), 0);
  EXPECT_EQ(state(0, 1), 0);
  EXPECT_EQ(bdta3_set_str_from_str(env(), mem.get(), col(0), 3, "  "), 0);  // blanks are not empty
  EXPECT_EQ(state(0, 3), 1);
  EXPECT_EQ(cell(0, 3)->n_blanks, 2u);
}

TEST_F(Cells, FillWithALimitKeepsWholeCharacters) {
  EXPECT_EQ(bdta3_set_str_from_str_ex(env(), mem.get(), col(0), 0, "abcde", 3), 0);
  EXPECT_EQ(bytes(cell(0, 0)), "abc");
  EXPECT_EQ(cell(0, 0)->n_blanks, 0u);
  // Blanks inside the text count towards the limit. The first 4 bytes of "ab   cd" are "ab  ",
  // which then splits into 2 bytes and 2 blanks.
  EXPECT_EQ(bdta3_set_str_from_str_ex(env(), mem.get(), col(0), 1, "ab   cd", 4), 0);
  EXPECT_EQ(bytes(cell(0, 1)), "ab");
  EXPECT_EQ(cell(0, 1)->n_blanks, 2u);
  // Blanks at the end of the whole text don't count towards the limit: "abc" fits in 3 and both
  // blanks are kept, although that makes 5 in all.
  EXPECT_EQ(bdta3_set_str_from_str_ex(env(), mem.get(), col(0), 2, "abc  ", 3), 0);
  EXPECT_EQ(bytes(cell(0, 2)), "abc");
  EXPECT_EQ(cell(0, 2)->n_blanks, 2u);
  charset(MBS_CHARSET_UTF8);
  // "a" then two 3-byte characters: 5 bytes keep "a" and one character.
  EXPECT_EQ(bdta3_set_str_from_str_ex(env(), mem.get(), col(0), 3, "a\xe4\xb8\xad\xe6\x96\x87", 5),
            0);
  EXPECT_EQ(bytes(cell(0, 3)), "a\xe4\xb8\xad");
}

TEST_F(Cells, FillFromBytesAndClobText) {
  // Binary data keeps its blanks as bytes, so len is 4 and nothing goes into n_blanks.
  EXPECT_EQ(bdta3_set_str_from_binary(env(), mem.get(), col(2), 0,
                                      reinterpret_cast<const udbyte *>("ab  "), 4),
            0);
  EXPECT_EQ(cell(2, 0)->len, 4u);
  EXPECT_EQ(cell(2, 0)->n_blanks, 0u);
  // The length decides where the text ends, not a terminator: 3 bytes are "xy" and one blank.
  EXPECT_EQ(bdta3_set_str_from_str_with_len(env(), mem.get(), col(0), 0,
                                            reinterpret_cast<const udbyte *>("xy \0"), 3),
            0);
  EXPECT_EQ(cell(0, 0)->len, 2u);
  EXPECT_EQ(cell(0, 0)->n_blanks, 1u);
  EXPECT_EQ(bdta3_set_str_from_str_with_len(env(), mem.get(), col(0), 1, nullptr, 3), 0);
  EXPECT_EQ(state(0, 1), 0);
  EXPECT_EQ(bdta3_set_clob_from_str(env(), mem.get(), col(1), 0, "hello"), 0);
  EXPECT_EQ(state(1, 0), 1);
  // The cell holds 47 bytes in front of the text, so "hello" makes 52 in total and starts at
  // offset 47.
  EXPECT_EQ(cell(1, 0)->len, 47u + 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(cell(1, 0)->data) + 47, 5), "hello");
  EXPECT_EQ(cell(1, 0)->data[0], 1);  // in row
  EXPECT_EQ(bdta3_set_clob_from_str(env(), mem.get(), col(1), 1, nullptr), 0);
  EXPECT_EQ(state(1, 1), 0);
}

// Bad input: a fill past the capacity halts (an internal invariant), but
// the CLOB fill refuses the row and writes nothing.
TEST_F(Cells, FillPastTheCapacity) {
  // Row 4 is the first one past the capacity of 4. EXPECT_DEATH runs the call in a child process,
  // so the batch here survives the halt.
  EXPECT_DEATH(bdta3_set_str_from_str(env(), mem.get(), col(0), 4, "x"),
               "bdta coldata access row beyond size");
  // The text is null here, which shows that the row is checked even when there is nothing to
  // store.
  EXPECT_DEATH(bdta3_set_str_from_str_ex(env(), mem.get(), col(0), 9, nullptr, 3),
               "bdta coldata access row beyond size");
  EXPECT_DEATH(bdta3_set_str_from_binary(env(), mem.get(), col(2), 4, nullptr, 0),
               "bdta coldata access row beyond size");
  EXPECT_DEATH(bdta3_set_str_from_str_with_len(env(), mem.get(), col(0), 4, nullptr, 0),
               "bdta coldata access row beyond size");
  EXPECT_EQ(bdta3_set_clob_from_str(env(), mem.get(), col(1), 4, "x"), -503);
  EXPECT_EQ(host.top_loc(), "bdta3_set_clob_from_str");
}

// -503 pushed by the text fills, only returned by the byte fills; the
// limited fill also makes the row NULL.
TEST_F(Cells, OutOfStringSpace) {
  std::string big(300, 'q');
  mem.fail_from(1);
  // With no space left in the column, the 300 bytes need a new allocation, and that one is set to
  // fail.
  col(0)->coldata->space_used = col(0)->coldata->space_end;  // the space is full
  EXPECT_EQ(bdta3_set_str_from_str(env(), mem.get(), col(0), 0, big.c_str()), -503);
  EXPECT_EQ(host.top_loc(), "bdta3_set_str_from_str");
  // The plain fill leaves the row marked as a value even though it failed, so the return code has
  // to be checked and not the state.
  EXPECT_EQ(state(0, 0), 1);
  host.clear_errors();
  EXPECT_EQ(bdta3_set_str_from_str_ex(env(), mem.get(), col(0), 1, big.c_str(), 200), -503);
  EXPECT_EQ(host.top_loc(), "bdta3_set_str_from_str_ex");
  EXPECT_EQ(state(0, 1), 0);
  host.clear_errors();
  EXPECT_EQ(bdta3_set_str_from_binary(env(), mem.get(), col(0), 2,
                                      reinterpret_cast<const udbyte *>(big.data()), 300),
            -503);
  EXPECT_EQ(bdta3_set_str_from_str_with_len(env(), mem.get(), col(0), 2,
                                            reinterpret_cast<const udbyte *>(big.data()), 300),
            -503);
  // The errors were cleared before the two byte fills, so a depth of 0 shows that neither of them
  // pushed one.
  EXPECT_EQ(host.depth(), 0);
  dop_str v{};
  v.len = 100;
  colstr c{};
  EXPECT_EQ(bdta3_colstr_from_nstr(env(), mem.get(), &v, &c), -503);
  EXPECT_EQ(host.depth(), 0);
  mem.fail_from(0);
}

TEST_F(Cells, TrimAndEmptyInModeTwo) {
  Cell c("ab  x  ");
  // Cuts to the first 4 bytes and then splits off the blanks: "ab  x  " becomes "ab  ", that is
  // len 2 and n_blanks 2.
  bdta3_colstr_trim(&c.c, 4);
  EXPECT_EQ(c.c.len, 2u);
  EXPECT_EQ(c.c.n_blanks, 2u);
  bdta3_colstr_trim(&c.c, 0);
  EXPECT_EQ(c.c.len + c.c.n_blanks, 0u);
  ASSERT_EQ(bdta3_set_str_from_str(env(), mem.get(), col(0), 0, "abc"), 0);
  col(0)->all_not_null = 1;
  EXPECT_EQ(bdta3_colstr_trim_with_blank(env(), col(0), 0, 0, 0), 0);
  EXPECT_EQ(state(0, 0), 1);  // other modes: an empty value
  global_dta_var.compatible_mode = 2;
  ASSERT_EQ(bdta3_set_str_from_str(env(), mem.get(), col(0), 1, "abc"), 0);
  // Blanks alone keep a value from being empty in mode 2, and this one also has bytes left, so the
  // row stays a value.
  EXPECT_EQ(bdta3_colstr_trim_with_blank(env(), col(0), 1, 2, 3), 0);
  EXPECT_EQ(cell(0, 1)->n_blanks, 3u);
  EXPECT_EQ(state(0, 1), 1);
  col(0)->all_not_null = 1;
  // With no bytes and no blanks left the row turns NULL in mode 2. The column's all_not_null must
  // drop with it, or the column would still claim to hold no NULL.
  EXPECT_EQ(bdta3_colstr_trim_with_blank(env(), col(0), 1, 0, 0), 0);
  EXPECT_EQ(state(0, 1), 0);
  EXPECT_EQ(col(0)->all_not_null, 0u);
}

TEST_F(Cells, TypedStringsBothWays) {
  Str v("hello", 3);
  colstr c{};
  ASSERT_EQ(bdta3_colstr_from_nstr(env(), mem.get(), &v.v, &c), 0);
  // Only the 5 bytes are allocated; the 3 blanks are carried over as a number.
  EXPECT_EQ(mem.size_of(c.data), 5u);
  EXPECT_EQ(c.n_blanks, 3u);
  dop_str out{};
  out.data = out.inl;
  ASSERT_EQ(bdta3_colstr_to_nstr_for_trv(env(), mem.get(), &c, &out), 0);
  EXPECT_EQ(out.len, 5u);
  EXPECT_EQ(out.n_blanks, 3u);
  // Binary has no blank count, so the blanks are written out as real bytes: 5 + 3 = 8.
  ASSERT_EQ(bdta3_colstr_to_bin_for_trv(env(), mem.get(), &c, &out), 0);
  EXPECT_EQ(out.len, 8u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.inl), 8), "hello   ");
  EXPECT_EQ(out.n_blanks, 0u);
  // A cell on the value's own bytes: nothing happens.
  colstr own{out.len, 0, out.inl};
  // 9 is a marker. If the conversion did run, it would replace it with the 0 of own.
  out.n_blanks = 9;
  ASSERT_EQ(bdta3_colstr_to_nstr_for_trv(env(), mem.get(), &own, &out), 0);
  EXPECT_EQ(out.n_blanks, 9u);
}

TEST_F(Cells, EqualityAndOrder) {
  Cell a("ab", 2), b0("ab", 0), ci("AB"), e1(""), e2("", 3);
  // The plain compare ignores the blank counts, so "ab" with 2 blanks equals "ab" with none. The
  // with_blank compare ranks the one with more blanks higher, and swapping the arguments flips the
  // sign.
  EXPECT_EQ(bdta3_colstr_cmp(env(), &a.c, &b0.c, 0), 0);
  EXPECT_EQ(bdta3_colstr_cmp_with_blank(env(), &a.c, &b0.c, 0), 1);
  EXPECT_EQ(bdta3_colstr_cmp_with_blank(env(), &b0.c, &a.c, 0), -1);
  EXPECT_EQ(bdta3_colstr_is_equ_cs(env(), &a.c, &b0.c), 1);
  EXPECT_EQ(bdta3_colstr_is_equ_cs(env(), &a.c, &ci.c), 0);
  EXPECT_EQ(bdta3_colstr_is_equ_cs(env(), &e1.c, &e2.c), 1);
  // The last argument changes how letters compare: with 0x200 "ab" equals "AB", with 0x100 it does
  // not.
  EXPECT_EQ(bdta3_colstr_is_equ(env(), &a.c, &ci.c, 0x200), 1);
  EXPECT_EQ(bdta3_colstr_is_equ(env(), &a.c, &ci.c, 0x100), 0);
  EXPECT_EQ(bdta3_colstr_is_equ(env(), &e1.c, &e2.c, 0), 1);
  global_dta_var.compatible_mode = 3;
  // The explicit lengths are needed because a string built from a plain literal would stop at the
  // first zero byte.
  Cell x(std::string("A\0", 2)), y("A"), z(std::string("\0\0", 2)), emp(""),
      one(std::string("\0", 1));
  // Trailing zero bytes don't count here, so "A\0" equals "A". They don't vanish altogether,
  // though: two zeros equal one zero, yet both rank above the empty value.
  EXPECT_EQ(bdta3_colbin_cmp(env(), &x.c, &y.c, 0), 0);
  EXPECT_EQ(bdta3_colbin_cmp(env(), &z.c, &emp.c, 0), 1);
  EXPECT_EQ(bdta3_colbin_cmp(env(), &z.c, &one.c, 0), 0);
  EXPECT_EQ(bdta3_col_bin_cmp(env(), &z.c, &one.c), 0);
  EXPECT_EQ(bdta3_col_bin_cmp(env(), &emp.c, &z.c), -1);
}

TEST_F(Cells, CompareFunctionChoice) {
  global_dta_var.blank_pad_mode = 1;
  // With blank_pad_mode on, one code 17 is not enough for the binary compare; both sides must have
  // it.
  EXPECT_EQ(bdta3_get_cmp_str_fun(env(), 17, 2), bdta3_colstr_cmp_with_blank);
  EXPECT_EQ(bdta3_get_cmp_str_fun(env(), 17, 17), bdta3_colbin_cmp);
  global_dta_var.blank_pad_mode = 0;
  EXPECT_EQ(bdta3_get_cmp_str_fun(env(), 17, 2), bdta3_colbin_cmp);
  EXPECT_EQ(bdta3_get_cmp_str_fun(env(), 2, 17), bdta3_colstr_cmp);  // code a decides
  global_dta_var.space_compare_mode = 1;
  // Here the second code matters: 2 gives the compare that counts blanks and 1 the plain one.
  // blank_pad_mode is still 0 from above.
  EXPECT_EQ(bdta3_get_cmp_str_fun(env(), 0, 2), bdta3_colstr_cmp_with_blank);
  EXPECT_EQ(bdta3_get_cmp_str_fun(env(), 0, 1), bdta3_colstr_cmp);
}

TEST_F(Cells, ReadWithRoomToGrow) {
  std::string hundred(100, 'h');
  ASSERT_EQ(bdta3_set_str_from_str(env(), mem.get(), col(0), 0, hundred.c_str()), 0);
  // Fills the TEXT column with plain bytes and not through the CLOB fill, so the cell holds just
  // these 100 without the bytes a CLOB puts in front.
  ASSERT_EQ(bdta3_set_str_from_binary(env(), mem.get(), col(1), 0,
                                      reinterpret_cast<const udbyte *>(hundred.data()), 100),
            0);
  ASSERT_EQ(bdta3_set_str_from_str(env(), mem.get(), col(0), 1, "short"), 0);
  b->n_rows = 3;
  dop_str v{};
  ASSERT_EQ(bdta3_get_str_data_with_max_len(env(), b, mem.get(), &v, 0, 0), &v);
  // Column 0 gets a buffer of 32767 bytes for a 100-byte value, so it can grow in place. The TEXT
  // column below gets exactly 100.
  EXPECT_EQ(mem.size_of(v.data), 32767u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(v.data), 100), hundred);
  dop_str t{};
  ASSERT_EQ(bdta3_get_str_data_with_max_len(env(), b, mem.get(), &t, 0, 1), &t);
  EXPECT_EQ(mem.size_of(t.data), 100u);
  dop_str s{};
  ASSERT_EQ(bdta3_get_str_data_with_max_len(env(), b, mem.get(), &s, 1, 0), &s);
  EXPECT_EQ(s.len, 5u);
  // Five bytes fit the value's inline buffer, so data points there and nothing is allocated.
  EXPECT_EQ(s.data, s.inl);
  col(0)->coldata->states[2] = 0;
  col(0)->all_not_null = 0;
  dop_str n{};
  // Starts at 1 so that the 0 checked below must have been written by the call.
  n.state = 1;
  ASSERT_EQ(bdta3_get_str_data_with_max_len(env(), b, mem.get(), &n, 2, 0), &n);
  EXPECT_EQ(n.state, 0u);
  mem.fail_from(1);
  dop_str f{};
  // Failure shows only as a null return, with no error pushed, so the caller has to test the
  // pointer.
  EXPECT_EQ(bdta3_get_str_data_with_max_len(env(), b, mem.get(), &f, 0, 0), nullptr);
  EXPECT_EQ(host.depth(), 0);
  mem.fail_from(0);
}

// A value longer than the growing room keeps all its bytes.
TEST_F(Cells, ReadALongBlob) {
  const udint2 types[1] = {NTYPE_BLOB};
  bdta3 *bb = bdta3_create_with_col_data(env(), mem.get(), 1, types, 1);
  ASSERT_NE(bb, nullptr);
  std::string big(40000, 'b');
  ASSERT_EQ(bdta3_set_str_from_binary(env(), mem.get(), &bb->cols[0], 0,
                                      reinterpret_cast<const udbyte *>(big.data()), 40000),
            0);
  dop_str v{};
  ASSERT_EQ(bdta3_get_str_data_with_max_len(env(), bb, mem.get(), &v, 0, 0), &v);
  // 40000 is more than the 32767 used for growing room, so a buffer of that fixed size would cut
  // the value.
  EXPECT_GE(mem.size_of(v.data), 40000u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(v.data), 40000), big);
}

// With prec left at 0 only the byte length len applies. clen counts characters and matters when
// prec is NTYPE_PREC_CLEN or NTYPE_PREC_FIX_CLEN.
ntype varchar(udint2 len, udint2 prec = 0, udint2 clen = 0) {
  ntype t{};
  t.type = NTYPE_VARCHAR;
  t.len = len;
  t.prec = prec;
  t.clen = clen;
  return t;
}

TEST_F(Cells, FitToByteLength) {
  ntype t = varchar(5);
  Cell v("abcdefg");
  // 7 bytes don't fit in 5. The call refuses with a code only, pushes no error and leaves the cell
  // as it was, so the same cell is used again below.
  EXPECT_EQ(bdta3_adjust_varchar_value_for_bldr(env(), &v.c, &t), -6108);
  EXPECT_EQ(v.c.len, 7u);  // unchanged
  EXPECT_EQ(host.depth(), 0);
  host.ini.set(INI_COMPATIBLE_MODE, 4);  // MySQL, MY_STRICT_TABLES 0: fault-tolerant
  EXPECT_EQ(bdta3_adjust_varchar_value_for_bldr(env(), &v.c, &t), 0);
  EXPECT_EQ(bytes(&v.c), "abcde");
  // The first 5 bytes are "abc  ", and the blanks now at the end move into n_blanks: 3 + 2.
  Cell w("abc  xy");
  EXPECT_EQ(bdta3_adjust_varchar_value_for_bldr(env(), &w.c, &t), 0);
  EXPECT_EQ(w.c.len, 3u);
  EXPECT_EQ(w.c.n_blanks, 2u);
  // Extra blanks are dropped without an error: 3 bytes leave room for 5 - 3 = 2 of the 9.
  Cell p("abc", 9);
  EXPECT_EQ(bdta3_adjust_varchar_value_for_bldr(env(), &p.c, &t), 0);
  EXPECT_EQ(p.c.n_blanks, 2u);
}

TEST_F(Cells, FitBfileText) {
  // With prec 6 the text is handled as a BFILE value, and its last part, from the second colon on,
  // is removed.
  ntype t = varchar(512, 6);
  Cell v("dir:file.txt:0123456789");
  EXPECT_EQ(bdta3_adjust_varchar_value_for_bldr(env(), &v.c, &t), 0);
  EXPECT_EQ(bytes(&v.c), "dir:file.txt");
  // The text is 213 bytes and would fit in 512, so it is the 200-byte directory part that is
  // refused. Unlike the -6108 case, this error is also pushed.
  Cell bad(std::string(200, 'd') + ":f:0123456789");
  EXPECT_EQ(bdta3_adjust_varchar_value_for_bldr(env(), &bad.c, &t), -2255);
  EXPECT_EQ(host.top_loc(), "bdta3_adjust_varchar_value_for_bldr");
}

// Character-length fitting against codecs' counts: each byte of a cut last
// character counts as one character.
TEST_F(Cells, FitToCharacterLengthWithCutCharacters) {
  host.ini.set(INI_COMPATIBLE_MODE, 4);
  for (auto &r : kRefCut) {
    charset(r.utf8 ? MBS_CHARSET_UTF8 : MBS_CHARSET_GB18030);
    // m is the number of whole characters, h the bytes of the cut last one, and o the total when
    // each of those bytes counts as a character. In UTF-8, "a", one 3-byte character and one stray
    // lead byte give m = 2, h = 1, o = 3 in 5 bytes.
    const unsigned m = r.whole, h = r.cut, o = m + h;
    SCOPED_TRACE(testing::Message() << r.utf8 << " len " << r.len);
    // Runs from 0 to two past the total, so it covers cuts among whole characters, cuts inside the
    // broken one, exact fits and spare room.
    for (unsigned C = 0; C <= o + 2; C++) {
      for (unsigned blanks : {0u, 2u}) {
        ntype t = varchar(200, NTYPE_PREC_CLEN, (udint2)C);
        Cell v(std::string(r.bytes, r.len), blanks);
        ASSERT_EQ(bdta3_adjust_varchar_value_for_bldr(env(), &v.c, &t), 0);
        unsigned want_len = r.len, want_blanks = blanks;
        if (r.len + blanks > C && o + blanks > C) {
          if (C < m) {
            // ends[C] is the byte offset just after the first C whole characters.
            want_len = r.ends[C];
            want_blanks = 0;
          } else if (C < o) {
            // All whole characters stay, plus C - m bytes of the cut one. With len 5, m = 2 and h
            // = 1, C = 2 gives 5 - 1 + 0 = 4.
            want_len = r.len - h + (C - m);
            want_blanks = 0;
          } else {
            // All characters fit and only blanks are cut: with o = 3, 2 blanks and C = 4, one
            // blank is left.
            want_blanks = C - o;
          }
        }
        EXPECT_EQ(v.c.len, want_len) << "C " << C << " blanks " << blanks;
        EXPECT_EQ(v.c.n_blanks, want_blanks) << "C " << C << " blanks " << blanks;
      }
      // Fixed character length: padded to C characters, or cut.
      ntype f = varchar(200, NTYPE_PREC_FIX_CLEN, (udint2)C);
      Cell w(std::string(r.bytes, r.len));
      ASSERT_EQ(bdta3_adjust_varchar_value_for_bldr(env(), &w.c, &f), 0);
      if (o <= C) {
        EXPECT_EQ(w.c.len, r.len);
        // The fixed form pads as well as cuts: 3 characters in a length of 5 gain 2 blanks.
        EXPECT_EQ(w.c.n_blanks, C - o);
      } else {
        // At C equal to m both forms give the same offset, the end of the last whole character.
        EXPECT_EQ(w.c.len, C <= m ? r.ends[C] : r.len - h + (C - m)) << "fixed C " << C;
        EXPECT_EQ(w.c.n_blanks, 0u);
      }
    }
  }
}

TEST_F(Cells, FitOutsideFaultTolerantModeLeavesTheValue) {
  charset(MBS_CHARSET_UTF8);
  ntype t = varchar(200, NTYPE_PREC_FIX_CLEN, 2);
  Cell v("a\xe4\xb8\xad\xe6");  // a, one character, one cut byte: 3 characters
  // 3 characters don't fit in 2, and without fault tolerance the value is refused and keeps its 5
  // bytes.
  EXPECT_EQ(bdta3_adjust_varchar_value_for_bldr(env(), &v.c, &t), -6108);
  EXPECT_EQ(v.c.len, 5u);
  // The cut byte counts as a character here too, so the value already has the 3 asked for and gets
  // no blanks.
  EXPECT_EQ(bdta3_col_adjust_char_clen_for_bldr(env(), &v.c, 3), 0);
  EXPECT_EQ(v.c.n_blanks, 0u);
  ntype c4 = varchar(200, NTYPE_PREC_CLEN, 4);
  Cell six("abcdef", 2);  // 6 characters and 2 blanks into 4: 4 characters
  // The NTYPE_PREC_CLEN form cuts and returns 0 even in this mode, while the fixed form above was
  // refused.
  EXPECT_EQ(bdta3_adjust_varchar_value_for_bldr(env(), &six.c, &c4), 0);
  EXPECT_EQ(six.c.len, 4u);
  EXPECT_EQ(six.c.n_blanks, 0u);
}

}  // namespace
