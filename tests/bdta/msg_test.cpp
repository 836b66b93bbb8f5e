// Column shells, the first row with a value, and cells from message values
// (outside input: short values, bad types and rows past the capacity).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "bdta/bdta3_msg.h"
#include "calc/kxtime.h"
#include "calc/xdec.h"
#include "pub/mbs/kx_rowid.h"
#include "support/test_host.h"

namespace {

// Feeds message bytes to bdta3_from_msg and checks the cell it leaves in a batch column, then
// checks the column shells and the search for the first row with a value. A test takes a
// one-column batch from batch(), describes the value's type with def(), makes the call, and
// compares the return code, the row's state byte and the cell read through at(). The error stack
// must exist before a call can push to it, so SetUp creates it. Batches belong to the fixture, and
// TearDown frees them before it counts the live blocks of mem.
class Msg : public ::testing::Test {
 protected:
  void SetUp() override { rt_env_err_stk_create(ctx()); }
  void TearDown() override {
    for (auto *b : batches_) bdta3_free2(ctx(), mem, b);
    rt_env_err_stk_free(ctx());
    // Blocks a test takes from mem without batch() must be released in that test, on its refused
    // paths too, or this count fails.
    EXPECT_EQ(mem.n_live(), 0u);
  }
  rt_env *ctx() { return host.env(); }
  bdta3 *batch(udint2 type, udint4 cap = 2) {
    bdta3 *b = bdta3_create_with_col_data(ctx(), mem, 1, &type, cap);
    batches_.push_back(b);
    return b;
  }
  // Address of row r's cell, found with the element size of the column's own function table. T has
  // to be the cell type of that column, as nothing here checks it: a string cell is 16 bytes, so
  // row 1 begins 16 bytes in.
  template <class T>
  T *at(bdta3 *b, udint4 r) {
    return reinterpret_cast<T *>(static_cast<udbyte *>(b->cols[0].coldata->values) +
                                 b->cols[0].coldata->funs->elem_size * r);
  }
  testsupport::TestHost host;
  testsupport::TestMem mem;
  std::vector<bdta3 *> batches_;
};

// For a decimal len is the number of digits and prec the scale, so DEC(5,2) is def(9, 5, 2). The
// other members stay zero.
ntype def(udint2 type, udint2 len = 0, udint2 prec = 0) {
  ntype t{};
  t.type = type;
  t.len = len;
  t.prec = prec;
  return t;
}

TEST_F(Msg, StringsNullsAndEmptyValues) {
  // The last three members describe the cell: state 1 is a value, 0 is NULL, len is what is stored
  // and blanks what is only counted. "ab  " under type 2 keeps 2 bytes and counts its own 2
  // blanks; under type 1 with length 10 it counts 10 - 2 = 8. null_len sends BDTA3_MSG_NULL_LEN in
  // place of the byte count.
  struct Case {
    udint2 type, declared;
    std::string bytes;
    bool null_len;
    udint4 empty_null;
    sdint4 rc;
    udbyte state;
    udint4 len, blanks;
  } cases[] = {
      {2, 10, "ab  ", false, 0, 0, 1, 2, 2},
      {1, 10, "ab  ", false, 0, 0, 1, 2, 8},
      {2, 3, "abcd", false, 0, -6108, 0, 0, 0},  // refused: the row stays NULL
      {18, 3, "abcd", false, 0, -6108, 0, 0, 0},
      {18, 3, "a  ", false, 0, 0, 1, 3, 0},     // binary: blanks are bytes
      {19, 3, "abcdef", false, 0, 0, 1, 6, 0},  // TEXT: no length check
      {2, 10, "", false, 1, 0, 0, 0, 0},        // empty as null
      {1, 10, "", false, 1, 0, 0, 0, 0},
      {18, 10, "", false, 1, 0, 1, 0, 0},  // only for characters
      {2, 10, "", false, 0, 0, 1, 0, 0},
      {2, 10, "", true, 0, 0, 0, 0, 0},
  };
  for (auto &c : cases) {
    bdta3 *b = batch(c.type);
    // Neither 0 nor 1, so the state compared below must have been written by the call, for a
    // refused or null value as well.
    b->cols[0].coldata->states[1] = 9;
    ntype t = def(c.type, c.declared);
    host.clear_errors();
    sdint4 rc = bdta3_from_msg(ctx(), mem, (const udbyte *)c.bytes.data(),
                               c.null_len ? BDTA3_MSG_NULL_LEN : (udint2)c.bytes.size(), b, 1, 0,
                               &t, c.empty_null);
    std::string what = c.bytes + " type " + std::to_string(c.type);
    EXPECT_EQ(rc, c.rc) << what;
    EXPECT_EQ(b->cols[0].coldata->states[1], c.state) << what;
    if (rc < 0) {
      EXPECT_EQ(host.top_loc(), "bdta3_from_msg") << what;
    }
    if (c.state == 1) {
      colstr *cs = at<colstr>(b, 1);
      EXPECT_EQ(cs->len, c.len) << what;
      EXPECT_EQ(cs->n_blanks, c.blanks) << what;
      EXPECT_EQ(std::string((const char *)cs->data, cs->len), c.bytes.substr(0, c.len)) << what;
    }
  }
}

TEST_F(Msg, FixedWidthValues) {
  udbyte ints[8] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // -2 in every width
  struct Case {
    udint2 type;
    udint2 len;
    sdint8 want;
  } cases[] = {
      {3, 1, 254},  // BIT without sign
      {5, 1, -2},  {6, 2, -2}, {7, 4, -2},
      {8, 8, -2},  {7, 6, -2},  // a longer length reads the width
  };
  for (auto &c : cases) {
    bdta3 *b = batch(c.type);
    ntype t = def(c.type);
    ASSERT_EQ(bdta3_from_msg(ctx(), mem, ints, c.len, b, 0, 0, &t, 0), 0) << c.type;
    // Types 3, 5, 6 and 7 share four-byte cells, so the one byte FE has to be widened with its
    // sign to read -2 here, and without it to read 254 for BIT.
    sdint8 got = c.type == 8 ? *at<sdint8>(b, 0) : *at<sdint4>(b, 0);
    EXPECT_EQ(got, c.want) << c.type;
    EXPECT_EQ(b->cols[0].coldata->states[0], 1);
  }
  // A value shorter than its type's width is refused, for every width.
  for (udint2 type : {3, 5, 6, 7, 8, 10, 11, 14, 15, 16, 20, 21, 22, 23, 26, 27, 28, 13}) {
    bdta3 *b = batch(type);
    b->cols[0].coldata->states[0] = 1;
    ntype t = def(type);
    udbyte big[32] = {};
    // one byte short of the width of the message form
    const std::map<udint2, udint2> width = {
        {3, 1},  {5, 1},   {6, 2},   {7, 4},  {8, 8},   {10, 4}, {11, 8},  {14, 3},  {15, 5},
        {16, 8}, {20, 12}, {21, 24}, {22, 7}, {23, 10}, {26, 9}, {27, 11}, {28, 12}, {13, 1}};
    auto short_len = (udint2)(width.at(type) - 1);
    EXPECT_EQ(bdta3_from_msg(ctx(), mem, big, short_len, b, 0, 0, &t, 0), BDTA3_EC_MSG_VALUE_SHORT)
        << type;
    EXPECT_EQ(b->cols[0].coldata->states[0], 0) << type;
  }
}

// Every date-time family from its message bytes into a cell, against
// values packed from Python's datetime (gen_msg_datetime_vectors.py); the
// short forms of each are refused in FixedWidthValues.
TEST_F(Msg, DateTimesFromTheirMessageForms) {
  struct Case {
    udint2 type;
    const char *bytes;
    udint2 len;
    sdint4 year, month, day, hour, minute, second;
    udint4 nanos;
    sdint4 tz;
  } cases[] = {
#include "msg_datetime_vectors.inc"
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " year " << c.year << " nanos "
                                    << c.nanos << " zone " << c.tz);
    bdta3 *b = batch(c.type);
    memset(at<kxtime>(b, 1), 0xA5, sizeof(kxtime));  // every byte written
    ntype t = def(c.type);
    ASSERT_EQ(bdta3_from_msg(ctx(), mem, (const udbyte *)c.bytes, c.len, b, 1, 0, &t, 0), 0);
    EXPECT_EQ(b->cols[0].coldata->states[1], 1);
    const kxtime *v = at<kxtime>(b, 1);
    EXPECT_EQ(v->year, c.year);
    EXPECT_EQ(v->month, c.month);
    EXPECT_EQ(v->day, c.day);
    EXPECT_EQ(v->hour, c.hour);
    EXPECT_EQ(v->minute, c.minute);
    EXPECT_EQ(v->second, c.second);
    // The fraction is split over three low bytes and a high one. 600,000,000 is 0x23C34600, so
    // frac_lo holds 00, 46, C3 and frac_hi holds 23.
    udint4 nanos =
        v->frac_lo[0] | v->frac_lo[1] << 8 | v->frac_lo[2] << 16 | (udint4)v->frac_hi << 24;
    EXPECT_EQ(nanos, c.nanos);
    EXPECT_EQ(v->tz, c.tz);
  }
}

TEST_F(Msg, BooleanRowidFloatsAndDecimals) {
  bdta3 *bo = batch(13, 3);
  ntype tb = def(13);
  // For type 13 the state byte carries the value itself: 1 is true, 0 is false and 2 is null. Code
  // that takes state 0 as NULL for the other types must not do so here.
  const udbyte one = 1, zero = 0;
  EXPECT_EQ(bdta3_from_msg(ctx(), mem, &one, 1, bo, 0, 0, &tb, 0), 0);
  EXPECT_EQ(bdta3_from_msg(ctx(), mem, &zero, 1, bo, 1, 0, &tb, 0), 0);
  EXPECT_EQ(bdta3_from_msg(ctx(), mem, &one, BDTA3_MSG_NULL_LEN, bo, 2, 0, &tb, 0), 0);
  EXPECT_EQ(bo->cols[0].coldata->states[0], 1);
  EXPECT_EQ(bo->cols[0].coldata->states[1], 0);
  EXPECT_EQ(bo->cols[0].coldata->states[2], 2);

  bdta3 *rd = batch(28);
  ntype tr = def(28);
  udbyte undef[12];
  memset(undef, 0xFF, 12);
  // Two, four and six bytes with the high byte first: 1, 2 and 3. The row number grows from six
  // bytes to eight, and six bytes of FF must become 64 set bits, not 2^48 - 1, which is why undef
  // is compared with ~0ull.
  const udbyte plain[12] = {0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3};
  ASSERT_EQ(bdta3_from_msg(ctx(), mem, undef, 12, rd, 0, 0, &tr, 0), 0);
  ASSERT_EQ(bdta3_from_msg(ctx(), mem, plain, 12, rd, 1, 0, &tr, 0), 0);
  EXPECT_EQ((udint8)at<kxrd>(rd, 0)->row, ~0ull);
  EXPECT_EQ(at<kxrd>(rd, 1)->epno, 1);
  EXPECT_EQ(at<kxrd>(rd, 1)->hpno, 2u);
  EXPECT_EQ(at<kxrd>(rd, 1)->row, 3);

  for (int float_mode = 0; float_mode < 2; float_mode++) {
    // A global that outlives the test, so it is put back to 0 after the loop. The loop uses no
    // ASSERT, which could return before that.
    global_dta_var.float_mode = float_mode;
    bdta3 *fr = batch(10);
    bdta3 *dr = batch(11);
    ntype tf = def(10), td = def(11);
    float nanf = std::numeric_limits<float>::quiet_NaN();
    double inf = std::numeric_limits<double>::infinity();
    sdint4 want = float_mode ? 0 : -6102;
    EXPECT_EQ(bdta3_from_msg(ctx(), mem, (const udbyte *)&nanf, 4, fr, 0, 0, &tf, 0), want);
    EXPECT_EQ(bdta3_from_msg(ctx(), mem, (const udbyte *)&inf, 8, dr, 0, 0, &td, 0), want);
    EXPECT_EQ(fr->cols[0].coldata->states[0], float_mode ? 1 : 0);
    EXPECT_TRUE(std::isnan(*at<float>(fr, 0)));  // the value is in the cell either way
    double ok = -1.5;
    EXPECT_EQ(bdta3_from_msg(ctx(), mem, (const udbyte *)&ok, 8, dr, 1, 0, &td, 0), 0);
    EXPECT_EQ(*at<double>(dr, 1), -1.5);
  }
  global_dta_var.float_mode = 0;

  // DEC(5,2) from its stored form: rounded, or refused with the row NULL.
  struct Dec {
    // A null want marks a value to be refused. DEC(5,2) leaves three digits before the point:
    // 123.456 rounds to 123.46, while 12345.6 needs five and gives -6102.
    const char *in, *want;
    sdint4 rc;
  } decs[] = {{"123.456", "123.46", 0}, {"12345.6", nullptr, -6102}};
  for (auto &d : decs) {
    bdta3 *b = batch(9);
    xdec x;
    ASSERT_EQ(xdec_from_char(&x, d.in, (sdint4)strlen(d.in)), 0);
    udbyte rec[32];
    udint2 n = 0;
    ASSERT_EQ(xdec_write_to_rec(ctx(), &x, rec, &n), 0);
    ntype t = def(9, 5, 2);
    EXPECT_EQ(bdta3_from_msg(ctx(), mem, rec, n, b, 0, 0, &t, 0), d.rc) << d.in;
    EXPECT_EQ(b->cols[0].coldata->states[0], d.rc == 0 ? 1 : 0) << d.in;
    if (d.want) {
      xdec w;
      ASSERT_EQ(xdec_from_char(&w, d.want, (sdint4)strlen(d.want)), 0);
      EXPECT_EQ(xdec_cmp(at<xdec>(b, 0), &w), 0) << d.in;
    }
    const udbyte bad[2] = {0, 0};  // not a stored decimal
    EXPECT_LT(bdta3_from_msg(ctx(), mem, bad, 2, b, 1, 0, &t, 0), 0);
    EXPECT_EQ(b->cols[0].coldata->states[1], 0);
  }
}

TEST_F(Msg, BadTypesAndRowsPastTheCapacity) {
  bdta3 *b = batch(7, 2);
  const udbyte v[4] = {1, 0, 0, 0};
  for (udint2 type : {(udint2)4, (udint2)29, (udint2)40}) {
    ntype t = def(type);
    host.clear_errors();
    b->cols[0].coldata->states[0] = 1;
    EXPECT_EQ(bdta3_from_msg(ctx(), mem, v, 4, b, 0, 0, &t, 0), -6119) << type;
    EXPECT_EQ(host.top_loc(), "bdta3_from_msg");
    EXPECT_EQ(b->cols[0].coldata->states[0], 0);
    // a null is taken without looking at the type
    EXPECT_EQ(bdta3_from_msg(ctx(), mem, v, BDTA3_MSG_NULL_LEN, b, 0, 0, &t, 0), 0);
  }
  // Row 2 of a capacity of 2, for a fixed-width and a string family.
  ntype ti = def(7);
  EXPECT_EQ(bdta3_from_msg(ctx(), mem, v, 4, b, 2, 0, &ti, 0), -543);
  // A null writes no cell, but its state byte for row 2 would lie past the two the column has, so
  // the row is checked for it as well.
  EXPECT_EQ(bdta3_from_msg(ctx(), mem, v, BDTA3_MSG_NULL_LEN, b, 2, 0, &ti, 0), -543);
  bdta3 *s = batch(2, 2);
  ntype ts = def(2, 10);
  EXPECT_EQ(bdta3_from_msg(ctx(), mem, v, 2, s, 2, 0, &ts, 0), -543);
  // A column past the batch's count, and a type whose cells are not the
  // column's: a DEC or a string into INTEGER cells would write past them.
  EXPECT_EQ(bdta3_from_msg(ctx(), mem, v, 4, b, 0, 1, &ti, 0), -543);
  const udbyte dec[30] = {0xC1, 2};
  // INTEGER cells take 4 bytes. Even the BIGINT, at 8 bytes, would run over the end of the cells
  // from row 1, the last one.
  for (ntype other : {def(24, 0, 10), def(2, 10), def(8)}) {
    host.clear_errors();
    EXPECT_EQ(bdta3_from_msg(ctx(), mem, dec, sizeof dec, b, 1, 0, &other, 0), -6119) << other.type;
    EXPECT_EQ(b->cols[0].coldata->states[1], 0);
  }
}

TEST_F(Msg, ShellsAndTheFirstRowWithAValue) {
  // value_bytes is the cell size times the capacity of 100: 16 bytes give 1,600 and 30 give 3,000.
  // Where values is false the shell has its states but no cell array, and funs tells whether the
  // type has a function table.
  struct Case {
    udint2 type;
    bool values, funs;
    udint4 value_bytes;
  } cases[] = {{7, false, true, 0},    {2, true, true, 1600}, {24, true, true, 3000},
               {28, true, true, 1600}, {9, false, true, 0},   {4, false, false, 0},
               {119, false, false, 0}, {53, false, true, 0}};
  for (auto &c : cases) {
    bdta3_col slot{};
    slot.all_not_null = 1;
    ASSERT_EQ(bdta3_col_data_shell_create(ctx(), mem, &slot, c.type, 100), 0) << c.type;
    bdta3_coldata *cd = slot.coldata;
    EXPECT_EQ(slot.all_not_null, 0u);
    EXPECT_EQ(cd->capacity, 100u);
    EXPECT_EQ(std::string((char *)cd->states, 100), std::string(100, '\0')) << c.type;
    EXPECT_EQ(cd->values != nullptr, c.values) << c.type;
    EXPECT_EQ(cd->funs != nullptr, c.funs) << c.type;
    if (c.values) {
      EXPECT_EQ(mem.size_of(cd->values), c.value_bytes) << c.type;
    }
    if (c.type == 2) {  // cells only: no string space
      EXPECT_EQ(cd->space_start, 1600u);
      EXPECT_EQ(cd->space_used, 1600u);
      EXPECT_EQ(cd->space_end, 1600u);
    }
    udint4 first = bdta3_col_get_first_not_null_line(nullptr, &slot, 4);
    // With no value found the answer is the row count passed in, so a caller must compare with
    // that count before using it as a row.
    EXPECT_EQ(first, 4u);
    cd->states[2] = 1;
    EXPECT_EQ(bdta3_col_get_first_not_null_line(nullptr, &slot, 4), 2u);
    // With a selection the answer is a position in it, not a row: position 0 leads to row 3, which
    // is NULL, and position 1 to row 2, which has the value, so 1 comes back.
    udint2 sel[] = {3, 2};
    slot.row_sel = sel;
    EXPECT_EQ(bdta3_col_get_first_not_null_line(nullptr, &slot, 2), 1u);
    EXPECT_EQ(bdta3_col_get_first_not_null_line(nullptr, &slot, 0), 0u);
    // The cells go first, as their address is read from the header.
    if (cd->values) rt_memobj_release(ctx(), mem, cd->values);
    rt_memobj_release(ctx(), mem, cd);
  }
  // Either allocation failing: -503, the header kept in the slot on the second.
  for (size_t i = 1; i <= 2; i++) {
    testsupport::TestMem m;
    // The shell of type 2 takes two blocks, the header and then the cells. A fresh TestMem for
    // each round makes i count from the shell's own first request.
    m.fail_nth(i);
    bdta3_col slot{};
    EXPECT_EQ(bdta3_col_data_shell_create(ctx(), m, &slot, 2, 10), -503);
    EXPECT_EQ(slot.coldata != nullptr, i == 2);
    if (slot.coldata) rt_memobj_release(ctx(), m, slot.coldata);
  }
}

}  // namespace
