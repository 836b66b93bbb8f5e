// Fitting batch column values to a column definition: one table per family,
// the general step and the loaders' step side by side.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bdta/bdta3_adjust.h"
#include "calc/kxtime.h"
#include "calc/xdec.h"
#include "pub/mbs/kx_mbstr.h"
#include "support/test_host.h"

namespace {

class Adjust : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_env_err_stk_create(ctx());
    kx_mb_calc_var cv = {1, 1};  // UTF-8
    kx_init_mb_char_fun(&cv);
  }
  void TearDown() override {
    for (auto *b : batches_) bdta3_free2(ctx(), mem, b);
    kx_mb_calc_var gb = {0, 1};  // the default character set again
    kx_init_mb_char_fun(&gb);
    rt_env_err_stk_free(ctx());
    EXPECT_EQ(mem.n_live(), 0u);
  }
  rt_env *ctx() { return host.env(); }
  // One column of the type with n rows, every state 1.
  bdta3_col *column(udint2 type, udint4 n) {
    bdta3 *b = bdta3_create_with_col_data(ctx(), mem, 1, &type, n);
    b->n_rows = n;
    memset(b->cols[0].coldata->states, 1, n);
    batches_.push_back(b);
    return &b->cols[0];
  }
  template <class T>
  T *at(bdta3_col *slot, udint4 r) {
    return reinterpret_cast<T *>(static_cast<udbyte *>(slot->coldata->values) +
                                 slot->coldata->funs->elem_size * r);
  }
  // fault: the general step's source (dta_var) and the loaders' (mode 4,
  // MY_STRICT_TABLES bit 0 clear) together; oracle: COMPATIBLE_MODE 2 of dta_var.
  void modes(bool fault, bool oracle) {
    global_dta_var.my_fault_tolerant = fault ? 1 : 0;
    global_dta_var.compatible_mode = oracle ? 2 : 0;
    host.ini.set(INI_COMPATIBLE_MODE, fault ? 4 : 0);
    host.ini.set(INI_MY_STRICT_TABLES, 0);
  }
  testsupport::TestHost host;
  testsupport::TestMem mem;
  std::vector<bdta3 *> batches_;
};

struct Fit {
  sdint4 rc;
  udint4 len, blanks;
};
constexpr Fit kSkip = {1, 0, 0};  // this step is not shown by the row

TEST_F(Adjust, StringsGeneralAndForLoaders) {
  struct Case {
    udint2 type, L, prec, C;
    const char *text;
    udint4 blanks;
    bool fault, oracle;
    Fit general, bldr;
  } cases[] = {
      // CHAR(5): padded to 5 bytes; surplus blanks dropped, refused by Oracle
      // mode in the general step only.
      {1, 5, 0, 0, "ab", 0, false, false, {0, 2, 3}, {0, 2, 3}},
      {1, 5, 0, 0, "ab", 5, false, false, {0, 2, 3}, {0, 2, 3}},
      {1, 5, 0, 0, "ab", 5, false, true, {-6108, 2, 5}, {0, 2, 3}},
      // CHAR(3): over-long refused, or cut with fault tolerance.
      {1, 3, 0, 0, "abcd", 0, false, false, {-6108, 4, 0}, {-6108, 4, 0}},
      {1, 3, 0, 0, "abcd", 0, true, false, {0, 3, 0}, {0, 3, 0}},
      {0, 3, 0, 0, "ab d", 0, true, false, {0, 2, 1}, {0, 2, 1}},
      // CHAR with fixed character length: only the loaders' step counts characters.
      {1,
       12,
       8,
       3,
       "\xc3\xa9"
       "a",
       0,
       false,
       false,
       {0, 3, 9},
       {0, 3, 1}},
      {1, 12, 8, 3, "\xc3\xa9\xc3\xa0\xc3\xbc\xc3\xb6", 0, true, false, {0, 8, 4}, {0, 6, 0}},
      {1, 12, 8, 3, "\xc3\xa9\xc3\xa0\xc3\xbc\xc3\xb6", 0, false, false, {0, 8, 4}, {-6108, 8, 0}},
      // VARCHAR(5): never padded; blanks past the length dropped (Oracle: refused).
      {2, 5, 0, 0, "ab", 2, false, false, {0, 2, 2}, kSkip},
      {2, 5, 0, 0, "ab", 4, false, false, {0, 2, 3}, kSkip},
      {2, 5, 0, 0, "ab", 4, false, true, {-6108, 2, 4}, kSkip},
      {2, 5, 0, 0, "abcdefg", 0, true, false, {0, 5, 0}, kSkip},
      {2, 5, 0, 0, "abcdefg", 0, false, false, {-6108, 7, 0}, kSkip},
      // VARCHAR with character length 3: checked, never cut.
      {2, 12, 7, 3, "\xc3\xa9\xc3\xa0\xc3\xbc", 0, false, false, {0, 6, 0}, kSkip},
      {2, 12, 7, 3, "\xc3\xa9\xc3\xa0\xc3\xbc\xc3\xb6", 0, true, false, {-6108, 8, 0}, kSkip},
      // an incomplete last character counts its bytes
      {2, 12, 7, 3, "\xc3\xa9\xc3\xa0\xc3", 0, false, false, {0, 5, 0}, kSkip},
      {2, 12, 7, 2, "\xc3\xa9\xc3\xa0\xc3", 0, false, false, {-6108, 5, 0}, kSkip},
      // VARCHAR with fixed character length 3: exactly 3 characters.
      {2,
       12,
       8,
       3,
       "\xc3\xa9"
       "a",
       0,
       false,
       false,
       {0, 3, 1},
       kSkip},
      {2, 12, 8, 3, "\xc3\xa9\xc3\xa0\xc3\xbc\xc3\xb6", 0, true, false, {0, 6, 0}, kSkip},
      {2,
       12,
       8,
       3,
       "\xc3\xa9"
       "a",
       4,
       false,
       true,
       {-6108, 3, 4},
       kSkip},
      // BINARY and VARBINARY: taken as they are by the general step, cut or
      // refused by the loaders' step; never padded.
      {17, 3, 0, 0, "abcd", 0, false, false, {0, 4, 0}, {-6108, 4, 0}},
      {17, 3, 0, 0, "abcd", 0, true, false, {0, 4, 0}, {0, 3, 0}},
      {17, 5, 0, 0, "ab", 0, false, false, {0, 2, 0}, {0, 2, 0}},
      {18, 3, 0, 0, "abcd", 0, false, false, {0, 4, 0}, {-6108, 4, 0}},
      {18, 3, 0, 0, "abcd", 0, true, false, {0, 4, 0}, {0, 3, 0}},
  };
  for (auto &c : cases) {
    for (int bldr = 0; bldr < 2; bldr++) {
      const Fit &want = bldr ? c.bldr : c.general;
      if (want.rc == 1) continue;
      modes(c.fault, c.oracle);
      host.clear_errors();
      bdta3_col *slot = column(c.type, 1);
      colstr *cs = at<colstr>(slot, 0);
      cs->data = (udbyte *)c.text;
      cs->len = (udint4)strlen(c.text);
      cs->n_blanks = c.blanks;
      ntype t{};
      t.type = c.type;
      t.len = c.L;
      t.prec = c.prec;
      t.clen = c.C;
      sdint4 rc = bldr ? bdta3_col_adjust_values_for_bldr(ctx(), slot, 1, &t)
                       : bdta3_col_adjust_values(ctx(), slot, 1, &t);
      std::string what = std::string(c.text) + " type " + std::to_string(c.type) + " bldr " +
                         std::to_string(bldr) + " fault " + std::to_string(c.fault);
      EXPECT_EQ(rc, want.rc) << what;
      EXPECT_EQ(cs->len, want.len) << what;
      EXPECT_EQ(cs->n_blanks, want.blanks) << what;
      EXPECT_EQ(slot->coldata->states[0], 1) << what;
      // only the loaders' step reports
      EXPECT_EQ(host.depth() > 0, bldr && rc < 0) << what;
    }
  }
}

TEST_F(Adjust, FirstFailingRowEndsTheStepAndNullsAndSelectorsCount) {
  modes(false, false);
  bdta3_col *slot = column(1, 4);
  const char *texts[] = {"ab", "zz", "abcd", "x"};
  for (udint4 r = 0; r < 4; r++) {
    colstr *cs = at<colstr>(slot, r);
    cs->data = (udbyte *)texts[r];
    cs->len = (udint4)strlen(texts[r]);
    cs->n_blanks = 0;
  }
  slot->coldata->states[1] = 0;  // NULL: skipped
  ntype t{};
  t.type = 1;
  t.len = 3;
  EXPECT_EQ(bdta3_col_adjust_values(ctx(), slot, 4, &t), -6108);
  EXPECT_EQ(at<colstr>(slot, 0)->n_blanks, 1u);
  EXPECT_EQ(at<colstr>(slot, 1)->n_blanks, 0u);
  EXPECT_EQ(at<colstr>(slot, 3)->n_blanks, 0u);  // after the failure: as it was
  EXPECT_EQ(host.depth(), 0);
  // Through a selector, row 0 is physical row 3.
  udint2 sel[] = {3};
  slot->row_sel = sel;
  EXPECT_EQ(bdta3_col_adjust_values(ctx(), slot, 1, &t), 0);
  slot->row_sel = nullptr;
  EXPECT_EQ(at<colstr>(slot, 3)->n_blanks, 2u);
}

TEST_F(Adjust, BfileAndBit) {
  struct Case {
    const char *text;
    sdint4 rc;
    udint4 len;
  } cases[] = {
      {"dir:file:0000000001", 0, 8},
      {"dir:file", 0, 8},
      {"dir", -2255, 3},
  };
  ntype bfile{};
  bfile.type = 2;
  bfile.len = 512;
  bfile.prec = 6;
  for (auto &c : cases) {
    bdta3_col *slot = column(2, 1);
    colstr *cs = at<colstr>(slot, 0);
    cs->data = (udbyte *)c.text;
    cs->len = (udint4)strlen(c.text);
    cs->n_blanks = 2;
    EXPECT_EQ(bdta3_col_adjust_values(ctx(), slot, 1, &bfile), c.rc) << c.text;
    EXPECT_EQ(cs->len, c.len) << c.text;
    EXPECT_EQ(cs->n_blanks, c.rc == 0 ? 0u : 2u) << c.text;
  }
  bdta3_col *bits = column(3, 3);
  *at<sdint4>(bits, 0) = 5;
  *at<sdint4>(bits, 1) = 0;
  *at<sdint4>(bits, 2) = 7;
  bits->coldata->states[2] = 0;
  ntype bit{};
  bit.type = 3;
  EXPECT_EQ(bdta3_col_adjust_values(ctx(), bits, 3, &bit), 0);
  EXPECT_EQ(*at<sdint4>(bits, 0), 1);
  EXPECT_EQ(*at<sdint4>(bits, 1), 0);
  EXPECT_EQ(*at<sdint4>(bits, 2), 7);
  EXPECT_EQ(bits->coldata->states[2], 0);
  // The loaders' step leaves BIT alone.
  *at<sdint4>(bits, 0) = 5;
  EXPECT_EQ(bdta3_col_adjust_values_for_bldr(ctx(), bits, 3, &bit), 0);
  EXPECT_EQ(*at<sdint4>(bits, 0), 5);
}

struct DecRef {
  const char *in;
  sdint4 prec, scale;
  const char *out;  // null: -6102
};
const DecRef kDecRef[] = {
#include "adjust_dec_ref.inc"
};

TEST_F(Adjust, DecimalsRoundHalfUpOrOverflow) {
  for (udint2 type : {(udint2)9, (udint2)24}) {
    for (auto &c : kDecRef) {
      bdta3_col *slot = column(type, 1);
      xdec *x = at<xdec>(slot, 0);
      ASSERT_EQ(xdec_from_char(x, c.in, (sdint4)strlen(c.in)), 0) << c.in;
      ntype t{};
      t.type = type;
      t.len = (udint2)c.prec;
      t.prec = (udint2)c.scale;
      sdint4 rc = bdta3_col_adjust_values(ctx(), slot, 1, &t);
      if (!c.out) {
        EXPECT_EQ(rc, -6102) << c.in;
        continue;
      }
      ASSERT_EQ(rc, 0) << c.in;
      xdec want;
      ASSERT_EQ(xdec_from_char(&want, c.out, (sdint4)strlen(c.out)), 0);
      EXPECT_EQ(xdec_cmp(x, &want), 0) << c.in << " DEC(" << c.prec << "," << c.scale << ")";
    }
  }
}

kxtime ts_with_nanos(udint4 ns) {
  kxtime v{};
  v.year = 2024;
  v.month = 5;
  v.day = 6;
  v.hour = 7;
  v.minute = 8;
  v.second = 9;
  v.frac_lo[0] = ns & 0xFF;
  v.frac_lo[1] = (ns >> 8) & 0xFF;
  v.frac_lo[2] = (ns >> 16) & 0xFF;
  v.frac_hi = (udbyte)(ns >> 24);
  return v;
}

udint4 nanos_of(const kxtime &v) {
  return (udint4)v.frac_lo[0] | (udint4)v.frac_lo[1] << 8 | (udint4)v.frac_lo[2] << 16 |
         (udint4)v.frac_hi << 24;
}

// Character counts and cuts of GB18030 (two- and four-byte codes, a cut
// last character) and UTF-8 text, from glibc iconv and Python's codecs
// (gen_adjust_mb_vectors.py): VARCHAR with fixed character length (general
// step) and with character length (checked only); CHAR with fixed character
// length through the loaders' step, whose cut keeps the blanks as bytes.
TEST_F(Adjust, CharacterLengthsAsIconvCountsThem) {
  struct Case {
    sdint4 charset;
    const char *bytes;
    udint4 len;
    udint2 prec, C;
    udint4 blanks;
    bool fault;
    sdint4 rc;
    udint4 out_len, out_blanks, bldr_len, bldr_blanks;
  } cases[] = {
#include "adjust_mb_vectors.inc"
  };
  for (auto &c : cases) {
    kx_mb_calc_var cv = {c.charset, 1};
    kx_init_mb_char_fun(&cv);
    for (udint2 type : {2, 1}) {
      if (type == 1 && c.prec != 8) continue;
      SCOPED_TRACE(testing::Message() << "charset " << c.charset << " type " << type << " prec "
                                      << c.prec << " C " << c.C << " len " << c.len);
      modes(c.fault, false);
      bdta3_col *slot = column(type, 1);
      colstr *cs = at<colstr>(slot, 0);
      cs->data = (udbyte *)c.bytes;
      cs->len = c.len;
      cs->n_blanks = c.blanks;
      ntype t{};
      t.type = type;
      t.len = 64;
      t.prec = c.prec;
      t.clen = c.C;
      sdint4 rc = type == 1 ? bdta3_col_adjust_values_for_bldr(ctx(), slot, 1, &t)
                            : bdta3_col_adjust_values(ctx(), slot, 1, &t);
      EXPECT_EQ(rc, c.rc);
      EXPECT_EQ(cs->len, type == 1 ? c.bldr_len : c.out_len);
      EXPECT_EQ(cs->n_blanks, type == 1 ? c.bldr_blanks : c.out_blanks);
    }
  }
}

TEST_F(Adjust, DateTimesRoundToTheirPrecision) {
  struct Case {
    udint2 type, prec;
    udint4 in, out;
  } cases[] = {
      {16, 3, 123456000, 123000000}, {16, 3, 123500000, 124000000},
      {16, 6, 123456789, 123457000}, {16, 9, 123456789, 123456789},  // 9 and above: as it is
      {16, 0, 400000000, 0},
  };
  for (auto &c : cases) {
    bdta3_col *slot = column(c.type, 1);
    *at<kxtime>(slot, 0) = ts_with_nanos(c.in);
    ntype t{};
    t.type = c.type;
    t.prec = c.prec;
    EXPECT_EQ(bdta3_col_adjust_values(ctx(), slot, 1, &t), 0);
    EXPECT_EQ(nanos_of(*at<kxtime>(slot, 0)), c.out) << c.in << " prec " << c.prec;
    if (c.in == 123456000) {  // the loaders' step leaves date-times alone
      *at<kxtime>(slot, 0) = ts_with_nanos(c.in);
      EXPECT_EQ(bdta3_col_adjust_values_for_bldr(ctx(), slot, 1, &t), 0);
      EXPECT_EQ(nanos_of(*at<kxtime>(slot, 0)), c.in);
    }
  }
}

TEST_F(Adjust, TruncValueAndTypeFamilies) {
  struct Cut {
    const char *text;
    udint2 m;
    udint4 len, blanks;
  } cuts[] = {{"ab  cd", 4, 2, 2}, {"abc", 0, 0, 0}, {"   x", 3, 0, 3}, {"\xc3\xa9", 1, 1, 0}};
  for (auto &c : cuts) {
    colstr cs{(udint4)strlen(c.text), 5, (udbyte *)c.text};
    bdta3_trunc_value(&cs, c.m);
    EXPECT_EQ(cs.len, c.len) << c.text;
    EXPECT_EQ(cs.n_blanks, c.blanks) << c.text;
  }
  struct Same {
    udint2 a, b;
    sdint4 same;
  } same[] = {{7, 5, 1}, {9, 24, 1}, {16, 26, 1}, {16, 23, 0}, {14, 16, 0}, {14, 14, 1},
              {0, 2, 1}, {2, 17, 0}, {17, 18, 1}, {3, 7, 1},   {23, 27, 1}, {10, 11, 0}};
  for (auto &s : same) EXPECT_EQ(bdta3_plsql_type_is_same(s.a, s.b), s.same) << s.a << "," << s.b;
}

}  // namespace
