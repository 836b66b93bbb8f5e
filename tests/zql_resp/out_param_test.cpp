// Output parameter delivery: hand-written golden blocks of both forms, the
// count-array rules, NULLs and the null flags, what is skipped, cursors into
// statement handles (asked of loopback servers) and values into LOB locators
// through the LOB layer, LOB heads, conversion results, every prefix of a
// valid block, and whole execute replies through zql_resp_exec.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "calc/kxtime.h"
#include "calc/kxtime_interval.h"
#include "tests/support/reply.h"
#include "tests/zql_core/zql_fixture.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/conv/zql_conv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/lob/zql_lob.h"
#include "zql/src/lob/zql_lob_fill.h"
#include "zql/src/lob/zql_lob_info.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_resp_exec.h"
#include "zql/src/net/zql_resp_out.h"
#include "zql/src/net/zql_validate.h"
#include "zql/src/stmt/zql_bind.h"
#include "zql/src/stmt/zql_exec_reply.h"
#include "zql/src/types/zql_types_int.h"
#include "zql/src/types/zql_util.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

using testsupport::Bytes;
using testsupport::Reply;

// An output block written value by value.
struct Blk {
  Bytes b;
  Blk &u16(udint2 v) {
    b.push_back((udbyte)v);
    b.push_back((udbyte)(v >> 8));
    return *this;
  }
  Blk &u32(udint4 v) { return u16((udint2)v).u16((udint2)(v >> 16)); }
  Blk &raw(const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Blk &val(const std::string &s) { return u16((udint2)s.size()).raw(s); }
  Blk &i32(sdint4 v) { return u16(4).u32((udint4)v); }
  Blk &null() { return u16(0xFFFE); }
  Blk &flagged() { return u16(0xFFFD); }
  Blk &lng(const std::string &s) { return u16(0xFFFF).u32((udint4)s.size()).raw(s); }
};

class OutParam : public zqltest::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_EQ(zql_alloc_env(&env_), 0);
    ASSERT_EQ(zql_alloc_con(env_, &con_), 0);
    ASSERT_EQ(zql_alloc_stmt_shell(con_, &stmt_), 0);
    con_->cnvt_info.local_code = con_->cnvt_info.server_code = PG_UTF8;
    con_->cnvt_info.s2c_mode = 0;
    con_->cnvt_info.lang_id = 1;
    con_->route.resp_level = 20;
    stmt_->rpl.exec_server = 0;
  }
  void TearDown() override {
    EXPECT_EQ(zql_free_con(con_), 0);
    EXPECT_EQ(zql_free_env(env_), 0);
    CoreFixture::TearDown();
  }
  void rows(ulength n) { stmt_->desc.cur_apd->hdr.array_size = n; }
  // Parameter i as the prepare describes it (database type dt, in/out mode
  // from the bind type) and, with data or an indicator, bound with bind
  // type bt and C type c_type (column-wise: elements of buf_len bytes).
  ipd_rec *param(udint4 i, sdint4 dt, sdint2 bt, sdint4 c_type = RAZA_C_SLONG, void *data = nullptr,
                 slength buf_len = 0, slength *ind = nullptr, bool bind = true) {
    dhdesc *ipd = stmt_->desc.ipd, *apd = stmt_->desc.cur_apd;
    if (zql_get_desc_count(ipd) < i) {
      EXPECT_EQ(zql_set_desc_count(ipd, i), EC_ZQL_SUCCESS);
    }
    ipd_rec *p = zql_desc_ipd_rec(ipd, i);
    p->described = 1;
    p->col.type.type = dt;
    p->col.type.len = dt == DT_INT ? 4 : 100;
    p->col.param_mode = zql_param_kind_of_bind_type(bt);
    p->bind_param_type = bt;
    p->type.concise_type = dt == DT_CURSOR ? RAZA_RSET : (sdint2)dt;
    if (zql_get_desc_count(apd) < i) {
      EXPECT_EQ(zql_set_desc_count(apd, i), EC_ZQL_SUCCESS);
    }
    ad_rec *a = zql_desc_ad_rec(apd, i);
    if (!bind) {
      a->bound = 0;
      return p;
    }
    zql_set_ad_rec_type_info(a, c_type);
    a->type.octet_length = buf_len;
    a->data_ptr = data;
    a->ind_ptr = a->oct_len_ptr = ind;
    a->charset = PG_UTF8;
    a->bound = 1;
    return p;
  }
  ipd_rec *ipd(udint4 i) { return zql_desc_ipd_rec(stmt_->desc.ipd, i); }
  // The block in an allocation of exactly its size, so that a read past it
  // is caught; the form by the connection's level.
  sdint4 run(const Bytes &blk, const std::vector<sdint8> &counts = {}, udint4 *consumed = nullptr) {
    exact_.reset(new udbyte[blk.size() ? blk.size() : 1]);
    if (!blk.empty()) memcpy(exact_.get(), blk.data(), blk.size());
    Bytes cb;
    for (sdint8 c : counts)
      for (int k = 0; k < 8; k++) cb.push_back((udbyte)((udint8)c >> (8 * k)));
    zql_diag_clear(&stmt_->diag);
    udint4 used = 0xDEAD;
    const udbyte *cp = counts.empty() ? nullptr : cb.data();
    sdint4 rc = con_->route.resp_level < 12
                    ? zql_fill_out_param(stmt_, exact_.get(), (udint4)blk.size(), cp,
                                         (udint4)counts.size(), &used)
                    : zql_fill_out_param2(stmt_, exact_.get(), (udint4)blk.size(), cp,
                                          (udint4)counts.size(), &used);
    if (consumed) *consumed = used;
    return rc;
  }
  diag_rec *rec(int n = 1) { return zql_get_diag_nth_rec(&stmt_->diag, n); }
  sdint4 code(int n = 1) { return rec(n) ? rec(n)->code : 0; }
  int n_recs() { return zql_diag_count(&stmt_->diag); }

  dhenv *env_ = nullptr;
  dhcon *con_ = nullptr;
  dhstmt *stmt_ = nullptr;
  std::unique_ptr<udbyte[]> exact_;
};

// ---- golden blocks ----------------------------------------------------------------

// Column-major at level 20, a parameter set of two rows: an INT output, an
// input parameter (no values), a VARCHAR input-output with a flagged NULL,
// and an unbound output whose values are skipped.
Bytes golden_column_major() {
  return {
      0x02, 0x00, 0x00, 0x80,                        //  0 u32 count 2, high bit set (level 18+)
      0x04, 0x00, 0x2A, 0x00, 0x00, 0x00,            //  4 u16 4, INT 42
      0x04, 0x00, 0xF9, 0xFF, 0xFF, 0xFF,            // 10 u16 4, INT -7
      0x02, 0x00, 0x00, 0x00,                        // 16 u32 count 2 (parameter 3)
      0x03, 0x00, 'a',  'b',  'c',                   // 20 u16 3, "abc"
      0xFD, 0xFF,                                    // 25 u16 0xFFFD: NULL, null flag set
      0x02, 0x00, 0x00, 0x00,                        // 27 u32 count 2 (parameter 4, unbound)
      0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 'z', 'z',  // 31 long form: u32 2, "zz"
      0xFE, 0xFF,                                    // 39 u16 0xFFFE: NULL
  };                                                 // 41 bytes
}

// Row-major at level 11, two rows of an INT output and a VARCHAR
// input-output: row 1's values, then row 2's.
Bytes golden_row_major() {
  return {
      0x04, 0x00, 0x01, 0x00, 0x00, 0x00,  //  0 row 1, parameter 1: INT 1
      0x02, 0x00, 'h',  'i',               //  6 row 1, parameter 2: "hi"
      0x04, 0x00, 0x02, 0x00, 0x00, 0x00,  // 10 row 2, parameter 1: INT 2
      0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00,  // 16 row 2, parameter 2: long form, 3 bytes
      'y',  'o',  'u',                     // 22 "you"
  };                                       // 25 bytes
}

struct Golden {
  sdint4 ints[2] = {-1, -1};
  slength int_ind[2] = {-9, -9};
  char text[2][8] = {};
  slength text_ind[2] = {-9, -9};
};

TEST_F(OutParam, GoldenColumnMajorBlock) {
  Golden v;
  rows(2);
  param(1, DT_INT, RAZA_PARAM_OUTPUT, RAZA_C_SLONG, v.ints, 4, v.int_ind);
  param(2, DT_INT, RAZA_PARAM_INPUT, RAZA_C_SLONG, v.ints, 4, v.int_ind);
  param(3, DT_VARCHAR, RAZA_PARAM_INPUT_OUTPUT, RAZA_C_NCHAR, v.text, 8, v.text_ind);
  param(4, DT_VARCHAR, RAZA_PARAM_OUTPUT, RAZA_C_NCHAR, nullptr, 0, nullptr, false);
  Bytes blk = golden_column_major();
  ASSERT_EQ(blk.size(), 41u);
  udint4 used = 0;
  EXPECT_EQ(run(blk, {}, &used), 0);
  EXPECT_EQ(used, 41u);
  EXPECT_EQ(n_recs(), 0);
  EXPECT_EQ(v.ints[0], 42);
  EXPECT_EQ(v.ints[1], -7);
  EXPECT_EQ(v.int_ind[0], 4);
  EXPECT_EQ(v.int_ind[1], 4);
  EXPECT_STREQ(v.text[0], "abc");
  EXPECT_EQ(v.text_ind[0], 3);
  EXPECT_EQ(v.text_ind[1], DSQL_NULL_DATA);
  EXPECT_EQ(ipd(1)->out_rows, 2u);
  EXPECT_EQ(ipd(2)->out_rows, 0u);
  EXPECT_EQ(ipd(3)->out_rows, 2u);
  EXPECT_EQ(ipd(4)->out_rows, 2u);
  EXPECT_EQ(stmt_->rpl.max_out_rows, 2u);
  ASSERT_NE(ipd(3)->out_null_flags, nullptr);
  EXPECT_EQ(ipd(3)->out_null_flags[0], 0);
  EXPECT_EQ(ipd(3)->out_null_flags[1], 1);
  // 0xFFFE is NULL without the flag.
  EXPECT_EQ(ipd(4)->out_null_flags[1], 0);
  EXPECT_EQ(ipd(2)->out_null_flags, nullptr);
  EXPECT_EQ(stmt_->exec.stream_out, 0);
}

TEST_F(OutParam, GoldenRowMajorBlock) {
  con_->route.resp_level = 11;
  Golden v;
  rows(2);
  param(1, DT_INT, RAZA_PARAM_OUTPUT, RAZA_C_SLONG, v.ints, 4, v.int_ind);
  param(2, DT_VARCHAR, RAZA_PARAM_INPUT_OUTPUT, RAZA_C_NCHAR, v.text, 8, v.text_ind);
  udint4 used = 0;
  EXPECT_EQ(run(golden_row_major(), {}, &used), 0);
  EXPECT_EQ(used, 25u);
  EXPECT_EQ(v.ints[0], 1);
  EXPECT_EQ(v.ints[1], 2);
  EXPECT_STREQ(v.text[0], "hi");
  EXPECT_STREQ(v.text[1], "you");
  EXPECT_EQ(v.text_ind[1], 3);
  EXPECT_EQ(ipd(1)->out_rows, 1u);
  EXPECT_EQ(ipd(2)->out_rows, 1u);
  EXPECT_EQ(stmt_->rpl.max_out_rows, 1u);

  // An empty parameter set reads nothing.
  rows(0);
  v = Golden();
  EXPECT_EQ(run(golden_row_major(), {}, &used), 0);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(v.ints[0], -1);
}

TEST_F(OutParam, EveryPrefixOfAValidBlockIsRefused) {
  for (sdint4 level : {11, 20}) {
    SCOPED_TRACE(level);
    con_->route.resp_level = level;
    Golden v;
    rows(2);
    param(1, DT_INT, RAZA_PARAM_OUTPUT, RAZA_C_SLONG, v.ints, 4, v.int_ind);
    if (level < 12) {
      param(2, DT_VARCHAR, RAZA_PARAM_INPUT_OUTPUT, RAZA_C_NCHAR, v.text, 8, v.text_ind);
    } else {
      param(2, DT_INT, RAZA_PARAM_INPUT, RAZA_C_SLONG, v.ints, 4, v.int_ind);
      param(3, DT_VARCHAR, RAZA_PARAM_INPUT_OUTPUT, RAZA_C_NCHAR, v.text, 8, v.text_ind);
      param(4, DT_VARCHAR, RAZA_PARAM_OUTPUT, RAZA_C_NCHAR, nullptr, 0, nullptr, false);
    }
    Bytes blk = level < 12 ? golden_row_major() : golden_column_major();
    for (size_t n = 0; n < blk.size(); n++) {
      SCOPED_TRACE(n);
      EXPECT_EQ(run(Bytes(blk.begin(), blk.begin() + n)), -1);
      EXPECT_EQ(code(n_recs()), EC_ZQL_INVALID_COMM_MSG);
    }
    EXPECT_EQ(run(blk), 0);
  }
}

// ---- the column-major form ------------------------------------------------------------

TEST_F(OutParam, CountZeroMarksEveryRowNullAndConsumesOnlyTheCount) {
  sdint4 a[3] = {5, 5, 5}, b[3] = {};
  slength ai[3] = {0, 0, 0}, bi[3] = {};
  rows(3);
  param(1, DT_INT, RAZA_PARAM_OUTPUT, RAZA_C_SLONG, a, 4, ai);
  param(2, DT_INT, RAZA_PARAM_OUTPUT, RAZA_C_SLONG, b, 4, bi);
  Bytes blk = Blk().u32(0).u32(3).i32(1).i32(2).i32(3).b;
  udint4 used = 0;
  EXPECT_EQ(run(blk, {}, &used), 0);
  EXPECT_EQ(used, blk.size());
  for (int r = 0; r < 3; r++) {
    EXPECT_EQ(ai[r], DSQL_NULL_DATA);
    EXPECT_EQ(a[r], 5);
    EXPECT_EQ(ipd(1)->out_null_flags[r], 1);
    EXPECT_EQ(b[r], r + 1);  // the next parameter starts right after the count
  }
  EXPECT_EQ(ipd(1)->out_rows, 0u);
  EXPECT_EQ(stmt_->rpl.max_out_rows, 3u);
}

TEST_F(OutParam, LengthFFFDIsNullOnlyFromLevelEighteen) {
  const std::string big(0xFFFD, 'q');
  for (sdint4 level : {12, 17, 18}) {
    SCOPED_TRACE(level);
    con_->route.resp_level = level;
    std::vector<char> text(0x10000, 0);
    slength ind = -9;
    rows(1);
    param(1, DT_VARCHAR, RAZA_PARAM_OUTPUT, RAZA_C_NCHAR, text.data(), (slength)text.size(), &ind);
    Bytes blk = Blk().u32(1).u16(0xFFFD).raw(big).b;
    udint4 used = 0;
    if (level < 18) {
      EXPECT_EQ(run(blk, {}, &used), 0);
      EXPECT_EQ(used, blk.size());
      EXPECT_EQ(ind, 0xFFFD);
      EXPECT_EQ(text[0xFFFC], 'q');
      EXPECT_EQ(ipd(1)->out_null_flags[0], 0);
    } else {
      EXPECT_EQ(run(Blk().u32(1).flagged().b, {}, &used), 0);
      EXPECT_EQ(used, 6u);
      EXPECT_EQ(ind, DSQL_NULL_DATA);
      EXPECT_EQ(ipd(1)->out_null_flags[0], 1);
    }
  }
}

TEST_F(OutParam, ValueCountAboveTheArraySize) {
  struct {
    const char *name;
    sdint2 bt;
    bool bound;
    sdint4 want;
    udbyte stream;
  } cases[] = {
      {"bound for output: refused at once", RAZA_PARAM_OUTPUT, true, -1, 0},
      {"bound input-output: refused at once", RAZA_PARAM_INPUT_OUTPUT, true, -1, 0},
      {"unbound: skipped", RAZA_PARAM_OUTPUT, false, 0, 0},
      {"a stream: kept for the stream calls", RAZA_PARAM_OUTPUT_STREAM, true, 0, 1},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    stmt_->exec.stream_out = 0;
    sdint4 a[2] = {}, b = 0;
    slength ai[2] = {}, bi = -9;
    rows(2);
    param(1, DT_INT, k.bt, RAZA_C_SLONG, a, 4, ai, k.bound);
    param(2, DT_INT, RAZA_PARAM_OUTPUT, RAZA_C_SLONG, &b, 4, &bi);
    Bytes blk = Blk().u32(3).i32(1).i32(2).i32(3).u32(1).i32(9).b;
    EXPECT_EQ(run(blk), k.want);
    if (k.want < 0) {
      ASSERT_EQ(n_recs(), 1);
      EXPECT_EQ(code(), EC_ZQL_INVALID_PARAM_BIND_TYPE);
      EXPECT_EQ(rec()->column, 1);
      EXPECT_EQ(bi, -9);  // nothing after it was delivered
      EXPECT_EQ(a[0], 0);
    } else {
      EXPECT_EQ(b, 9);
      EXPECT_EQ(a[0], 0);  // streams and unbound values are not converted
    }
    EXPECT_EQ(stmt_->exec.stream_out, k.stream);
  }
}

// ---- the count array ------------------------------------------------------------------

TEST_F(OutParam, RowsThatChangedNothingHaveNoValue) {
  // Column-major with counts of at most 1: rows with count 0 are NULL and
  // take no bytes. Row-major: their values are read, not delivered.
  for (sdint4 level : {11, 20}) {
    SCOPED_TRACE(level);
    con_->route.resp_level = level;
    sdint4 a[3] = {-1, -1, -1};
    slength ai[3] = {-9, -9, -9};
    rows(3);
    param(1, DT_INT, RAZA_PARAM_OUTPUT, RAZA_C_SLONG, a, 4, ai);
    Bytes blk = level < 12 ? Blk().i32(10).i32(20).i32(30).b : Blk().u32(2).i32(10).i32(30).b;
    udint4 used = 0;
    EXPECT_EQ(run(blk, {1, 0, 1}, &used), 0);
    EXPECT_EQ(used, blk.size());
    EXPECT_EQ(a[0], 10);
    EXPECT_EQ(a[2], 30);
    EXPECT_EQ(a[1], -1);
    if (level < 12) {
      EXPECT_EQ(ai[1], -9);
    } else {
      EXPECT_EQ(ai[1], DSQL_NULL_DATA);
      EXPECT_EQ(ipd(1)->out_null_flags[1], 1);
      EXPECT_EQ(ipd(1)->out_null_flags[0], 0);
    }
  }
}

TEST_F(OutParam, ACountOfTwoRefusesABoundOutputParameter) {
  sdint4 a[2] = {-1, -1}, b[2] = {-1, -1};
  slength ai[2] = {-9, -9}, bi[2] = {-9, -9};
  rows(2);
  param(1, DT_INT, RAZA_PARAM_OUTPUT, RAZA_C_SLONG, a, 4, ai);
  param(2, DT_INT, RAZA_PARAM_OUTPUT, RAZA_C_SLONG, nullptr, 0, nullptr, false);
  param(3, DT_INT, RAZA_PARAM_INPUT_OUTPUT, RAZA_C_SLONG, b, 4, bi);
  // Counts 0 and 2: every row's values are in the block.
  Bytes blk = Blk().u32(2).i32(1).i32(2).u32(2).i32(3).i32(4).u32(2).i32(5).i32(6).b;
  udint4 used = 0;
  EXPECT_EQ(run(blk, {0, 2}, &used), -1);
  EXPECT_EQ(used, blk.size());
  ASSERT_EQ(n_recs(), 2);
  EXPECT_EQ(code(1), EC_ZQL_INVALID_PARAM_BIND_TYPE);
  EXPECT_EQ(rec(1)->column, 1);
  EXPECT_EQ(rec(1)->row, 2);
  EXPECT_EQ(rec(2)->column, 3);
  EXPECT_EQ(a[0], -1);
  EXPECT_EQ(b[1], -1);
}

// ---- NULLs and values without buffers ----------------------------------------------------

TEST_F(OutParam, NullWithoutAnIndicatorFailsThatRowOnly) {
  for (sdint4 level : {11, 20}) {
    SCOPED_TRACE(level);
    con_->route.resp_level = level;
    sdint4 a[3] = {};
    rows(3);
    param(1, DT_INT, RAZA_PARAM_OUTPUT, RAZA_C_SLONG, a, 4, nullptr);
    Bytes blk = level < 12 ? Blk().i32(1).null().i32(3).b : Blk().u32(3).i32(1).null().i32(3).b;
    EXPECT_EQ(run(blk), -1);
    ASSERT_EQ(n_recs(), 1);
    EXPECT_EQ(code(), EC_ZQL_INVALID_IND_PTR);
    EXPECT_EQ(rec()->column, 1);
    EXPECT_EQ(rec()->row, 2);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[2], 3);
  }
}

TEST_F(OutParam, SingleValueResults) {
  char small[4];
  sdint4 n = 0;
  slength ind = -9;
  struct {
    const char *name;
    sdint4 dt, c_type;
    void *data;
    slength buf_len;
    std::string value;
    sdint4 want, code;
    slength want_ind;
  } cases[] = {
      {"no buffer: the length the value needs", DT_INT, RAZA_C_SLONG, nullptr, 0,
       std::string("\x07\0\0\0", 4), 1, EC_ZQL_STR_TRUNC, 4},
      {"text cut to the buffer: a warning", DT_VARCHAR, RAZA_C_NCHAR, small, 4, "abcdef", 1,
       EC_ZQL_STR_TRUNC, 6},
      {"a conversion that fails", DT_VARCHAR, RAZA_C_SLONG, &n, 4, "x1", -1, 0, -9},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    ind = -9;
    rows(1);
    param(1, k.dt, RAZA_PARAM_OUTPUT, k.c_type, k.data, k.buf_len, &ind);
    EXPECT_EQ(run(Blk().u32(1).val(k.value).b), k.want);
    ASSERT_EQ(n_recs(), 1);
    if (k.code)
      EXPECT_EQ(code(), k.code);
    else
      EXPECT_LT(code(), 0);
    EXPECT_EQ(rec()->column, 1);
    EXPECT_EQ(rec()->row, 1);
    EXPECT_EQ(ind, k.want_ind);
  }
}

// An output TIMESTAMP whose stored bits hold no date-time (a microsecond
// field of 1,000,000, month 15, 31:63:31, 31 February) fails its row with
// -70013 into text and into the structure, and the buffer keeps its bytes;
// the same value with its fields in range is delivered.
TEST_F(OutParam, DateTimesOutsideTheCalendarAreRefused) {
  auto stored = [](sdint4 y, sdint4 mo, sdint4 d, sdint4 h, sdint4 mi, sdint4 s, sdint4 us) {
    kxtime v;
    kxtime_encode_without_check(&v, y, mo, d, h, mi, s, us * 1000, KXTIME_TZ_NONE);
    udbyte b[KXDT_LEN];
    kxtime_write_to_rec4(nullptr, v, DT_TYPE_DATETIME, b, 0, 0);
    return std::string((const char *)b, sizeof b);
  };
  struct {
    const char *name;
    std::string value;
    sdint4 want;
  } cases[] = {
      {"microsecond 1,000,000", stored(2024, 5, 6, 7, 8, 9, 1000000), -1},
      {"month 15", stored(2024, 15, 6, 7, 8, 9, 0), -1},
      {"31:63:31", stored(2024, 5, 6, 31, 63, 31, 0), -1},
      {"31 February", stored(2024, 2, 31, 7, 8, 9, 0), -1},
      {"in range", stored(2024, 5, 6, 7, 8, 9, 999999), 0},
  };
  for (const auto &k : cases) {
    for (sdint4 c_type : {RAZA_C_NCHAR, RAZA_C_TIMESTAMP}) {
      SCOPED_TRACE(testing::Message() << k.name << ", C type " << c_type);
      char buf[64];
      memset(buf, 0xAB, sizeof buf);
      slength ind = -9;
      rows(1);
      param(1, DT_DATETIME, RAZA_PARAM_OUTPUT, c_type, buf, sizeof buf, &ind)->col.type.scale = 6;
      EXPECT_EQ(run(Blk().u32(1).val(k.value).b), k.want);
      if (k.want == 0) {
        EXPECT_EQ(n_recs(), 0);
        EXPECT_EQ(ind, c_type == RAZA_C_NCHAR ? 26 : 16);
        continue;
      }
      ASSERT_EQ(n_recs(), 1);
      EXPECT_EQ(code(), EC_ZQL_CONVERT_FAILURE);
      EXPECT_EQ(rec()->row, 1);
      EXPECT_EQ(ind, -9);
      EXPECT_EQ((udbyte)buf[0], 0xAB);
    }
  }
}

// An output interval that no interval operation leaves (30 months after
// the years, 24 hours after the days, fields of two signs) fails its row
// with -70013 into the structure and into text, and the buffer keeps its
// bytes; a normalised value beside them is delivered.
TEST_F(OutParam, IntervalsNoOperationLeavesAreRefused) {
  auto ym = [](sdint4 y, sdint4 m) {
    interval_ym v{y, m, 0};
    return std::string((const char *)&v, KX_INTERVAL_YM_LEN);
  };
  auto dt = [](sdint4 d, sdint4 h, sdint4 mi, sdint4 s, sdint4 us) {
    interval_dt v{d, h, mi, s, us, 0};
    return std::string((const char *)&v, KX_INTERVAL_DT_LEN);
  };
  struct {
    const char *name;
    sdint4 type, kind;
    std::string value;
    sdint4 want;
  } cases[] = {
      {"YEAR TO MONTH 0-30", DT_INTERVAL_YM, ITV_KIND_YEAR_TO_MONTH, ym(0, 30), -1},
      {"YEAR TO MONTH 1 year -6 months", DT_INTERVAL_YM, ITV_KIND_YEAR_TO_MONTH, ym(1, -6), -1},
      {"DAY TO SECOND hour 24", DT_INTERVAL_DT, ITV_KIND_DAY_TO_SECOND, dt(1, 24, 0, 0, 0), -1},
      {"DAY TO SECOND -1 day 5 microseconds", DT_INTERVAL_DT, ITV_KIND_DAY_TO_SECOND,
       dt(-1, 0, 0, 0, 5), -1},
      {"DAY TO SECOND in range", DT_INTERVAL_DT, ITV_KIND_DAY_TO_SECOND,
       dt(-9, -23, -59, -59, -999999), 0},
  };
  for (const auto &k : cases) {
    const sdint4 own =
        k.type == DT_INTERVAL_YM ? RAZA_C_INTERVAL_YEAR_TO_MONTH : RAZA_C_INTERVAL_DAY_TO_SECOND;
    for (sdint4 c_type : {own, (sdint4)RAZA_C_NCHAR}) {
      SCOPED_TRACE(testing::Message() << k.name << ", C type " << c_type);
      char buf[128];
      memset(buf, 0xAB, sizeof buf);
      slength ind = -9;
      rows(1);
      param(1, k.type, RAZA_PARAM_OUTPUT, (sdint2)c_type, buf, sizeof buf, &ind)->col.type.scale =
          k.kind << 8 | 0x96;
      EXPECT_EQ(run(Blk().u32(1).val(k.value).b), k.want);
      if (k.want == 0) {
        EXPECT_EQ(n_recs(), 0);
        EXPECT_GT(ind, 0);
        continue;
      }
      ASSERT_EQ(n_recs(), 1);
      EXPECT_EQ(code(), EC_ZQL_CONVERT_FAILURE);
      EXPECT_EQ(rec()->row, 1);
      EXPECT_EQ(ind, -9);
      EXPECT_EQ((udbyte)buf[0], 0xAB);
    }
  }
}

// ---- cursors into statement handles ------------------------------------------------------

class CursorParam : public OutParam {
 protected:
  void SetUp() override {
    OutParam::SetUp();
    ASSERT_EQ(zql_alloc_stmt_shell(con_, &bound_), 0);
    bound_->usable = 1;
    stmt_->rpl.exec_server = 1;
    rows(1);
  }
  dhstmt *bound_ = nullptr;
  slength ind_ = -9;
};

// The bound statement asks the server of the execution (the standby here)
// for its next result, the cursor; the answer decides the delivery, and a
// failure's record moves over to the executing statement.
std::atomic<sdint4> g_more_rc{0};

TEST_F(CursorParam, TheBoundStatementAsksItsServerForTheCursor) {
  auto answer = [](const zqltestsrv::request &r) {
    Reply w;
    if (g_more_rc.load() < 0)
      w.err("gone");
    else
      w.kind(1);  // a query's result without columns
    return w.done(r.cmd, g_more_rc.load());
  };
  zqltestsrv::config pc, sc;
  pc.answer = sc.answer = answer;
  zqltestsrv::server primary(pc), standby(sc);
  ASSERT_TRUE(primary.start());
  ASSERT_TRUE(standby.start());
  const zqltestsrv::server *srv[] = {&primary, &standby};
  for (sdint4 k = 0; k < 2; k++) {
    strcpy(con_->svr_info[k].host, "127.0.0.1");
    con_->svr_info[k].svr_port = srv[k]->port();
    ASSERT_EQ(zqltestsrv::connect_only_login(con_, k), EC_ZQL_SUCCESS);
  }
  zql_set_con_login(con_);
  bound_->svr_stmt_id2 = 21;
  struct {
    const char *name;
    sdint4 more_rc, want, code;
    slength ind;
  } cases[] = {
      {"success", 0, 0, 0, 8},
      {"no more results", EC_SVR_NO_MORE_RESULTSET, 0, 0, 8},
      {"a failure: its record moves over", -6201, -1, -6201, -9},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    g_more_rc = k.more_rc;
    ind_ = -9;
    bound_->st.no_more_results = 1;
    const size_t before = standby.requests().size();
    param(1, DT_CURSOR, RAZA_PARAM_INPUT_OUTPUT, RAZA_C_RSET, &bound_, 8, &ind_);
    EXPECT_EQ(run(Blk().u32(1).val("\x05\0\0\0").b), k.want);
    const auto seen = standby.requests();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().cmd, CMD_MORE_RESULT);
    EXPECT_EQ(seen.back().stmt, 21u);
    EXPECT_EQ(kx_le_get_u16(&seen.back().bytes[RQL_MORE_RESULT_OPTION]), 1);
    EXPECT_EQ(ind_, k.ind);
    EXPECT_EQ(code(), k.code);
    EXPECT_EQ(zql_diag_count(&bound_->diag), 0);
  }
  EXPECT_TRUE(primary.requests().empty());
  zql_logout(con_);
}

TEST_F(CursorParam, RefusedCursorBindings) {
  dhstmt *none = nullptr;
  struct {
    const char *name;
    sdint2 concise;
    dhstmt **handle;
    sdint4 code;
  } cases[] = {
      {"concise type not a result set", RAZA_INT, &bound_, EC_ZQL_PARAM_TYPE_MISMATCH},
      {"no statement in the buffer", RAZA_RSET, &none, EC_ZQL_INVALID_DATA_BUF},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    param(1, DT_CURSOR, RAZA_PARAM_INPUT_OUTPUT, RAZA_C_RSET, k.handle, 8, &ind_)
        ->type.concise_type = k.concise;
    EXPECT_EQ(run(Blk().u32(1).val("\x05\0\0\0").b), -1);
    EXPECT_EQ(code(), k.code);
    EXPECT_EQ(n_recs(), 1);  // the bound statement asked nothing
  }
}

// By default the bound statement asks its server for the cursor; without a
// session the exchange fails, and its record moves to the statement.
TEST_F(CursorParam, AFailedExchangeMovesItsRecordOver) {
  param(1, DT_CURSOR, RAZA_PARAM_INPUT_OUTPUT, RAZA_C_RSET, &bound_, 8, &ind_);
  EXPECT_EQ(run(Blk().u32(1).val("\x05\0\0\0").b), -1);
  EXPECT_NE(code(), 0);
  EXPECT_EQ(zql_diag_count(&bound_->diag), 0);
}

// ---- LOB locators and LOB values ----------------------------------------------------------

// An in-row LOB head: kind 1, LOB id, the in-row length; with row identity
// the storage fields, table id 0x11, column id 0x22 and the rowid.
std::string inrow(const std::string &data, bool identity) {
  Blk h;
  h.b.push_back(1);
  h.u32(0x0A0B0C0D).u32(0);
  h.u32((udint4)data.size());
  if (identity) {
    h.u16(0).u16(0).u32(0);                                          // 13: not used in-row
    h.u32(0x11).u16(0x22);                                           // 21 table id, 25 column id
    for (int i = 0; i < 12; i++) h.b.push_back((udbyte)(0xA0 + i));  // 27 rowid
    h.u32(0).u32(0);  // 39 the 64-bit length of other kinds
  }
  h.raw(data);
  return std::string(h.b.begin(), h.b.end());
}

TEST_F(OutParam, LobValuesIntoBuffers) {
  // The in-row data goes through the BLOB cell, a seam (-70008) until the
  // conversions build it.
  const bool cell = zql_conv_cell_built(1, RAZA_C_BINARY, zql_get_client_dtype(DT_BLOB)) == 1;
  const sdint4 conv_rc = cell ? 0 : -1, conv_code = cell ? 0 : EC_ZQL_TYPE_NOT_CONVERTIBLE;
  struct {
    const char *name;
    udbyte cap;
    std::string value;
    bool inrow;
    sdint4 want, code;
    std::string out;
  } cases[] = {
      {"in-row, no row identity", 0, inrow("blob", false), true, conv_rc, conv_code, "blob"},
      {"in-row with row identity", 1, inrow("blob!", true), true, conv_rc, conv_code, "blob!"},
      {"in-row length past the value", 0, inrow("blob", false).substr(0, 15), false, -1,
       EC_ZQL_INVALID_COMM_MSG, ""},
      {"a head that does not fit", 1, inrow("", false), false, -1, EC_ZQL_INVALID_COMM_MSG, ""},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    con_->svr_info[0].login_flag43 = k.cap;
    char buf[16] = {};
    slength ind = -9;
    rows(1);
    ipd_rec *p = param(1, DT_BLOB, RAZA_PARAM_OUTPUT, RAZA_C_BINARY, buf, sizeof buf, &ind);
    if (p->col.lob) zql_init_lob_info(p->col.lob);
    EXPECT_EQ(run(Blk().u32(1).val(k.value).b), k.want);
    EXPECT_EQ(code(), k.code);
    if (k.code) {
      EXPECT_EQ(rec()->column, 1);
      EXPECT_EQ(rec()->row, 1);
    }
    ASSERT_NE(p->col.lob, nullptr);
    if (k.inrow) {
      EXPECT_EQ(p->col.lob->lob_id, 0x0A0B0C0D);
      EXPECT_EQ(p->col.lob->lob_len, (sdint8)k.out.size());
      EXPECT_EQ(p->col.lob->parsed, 1);
      EXPECT_EQ(p->col.lob->table_id, k.cap ? 0x11u : 0xFFFFFFFFu);
      EXPECT_EQ(p->col.lob->col_id, k.cap ? 0x22 : 0xFFFF);
      EXPECT_EQ(p->col.lob->rowid[11], k.cap ? 0xAB : 0xFF);
      if (cell) {
        EXPECT_EQ(std::string(buf, (size_t)ind), k.out);
      }
    }
  }
}

// The LOB layer's deliveries, as the library installs them: a locator
// that can be read, and an out-of-row value read as a fetched column's is
// (no read from the server is needed for the length it shows).
TEST_F(OutParam, LobLayerFillsLocators) {
  zql_lob_out_install();
  dhloblctr *lob = nullptr, *none = nullptr;
  ASSERT_EQ(zql_alloc_lob_shell(con_, &lob), 0);
  struct {
    const char *name;
    sdint4 dt;
    sdint4 server;  // of the execution: the locator reads from it
    udbyte cap;
    bool null;
    std::string value;
    dhloblctr **handle;
    sdint4 want, code;
    slength ind;
    sdint8 len;
  } cases[] = {
      {"in-row CLOB", DT_CLOB, 0, 0, false, inrow("clob!", false), &lob, 0, 0, 8, 5},
      {"in-row BLOB with row identity", DT_BLOB, 0, 1, false, inrow("abc", true), &lob, 0, 0, 8, 3},
      {"from the standby, its row identity", DT_BLOB, 1, 1, false, inrow("abc", true), &lob, 0, 0,
       8, 3},
      {"NULL", DT_CLOB, 0, 0, true, "", &lob, 0, 0, DSQL_NULL_DATA, -1},
      {"a head that does not fit", DT_CLOB, 0, 0, false, inrow("clob!", false).substr(0, 10), &lob,
       -1, EC_ZQL_INVALID_DATA_BUF, -9, 0},
      {"no locator", DT_BLOB, 0, 0, false, inrow("abc", false), &none, -1, EC_ZQL_INVALID_DATA_BUF,
       -9, 0},
      {"not a LOB parameter", DT_INT, 0, 0, false, inrow("abc", false), &lob, -1,
       EC_ZQL_INVALID_C_TYPE, -9, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    con_->svr_info[0].login_flag43 = con_->svr_info[1].login_flag43 = 0;
    con_->svr_info[k.server].login_flag43 = k.cap;
    stmt_->rpl.exec_server = k.server;
    slength ind = -9;
    rows(1);
    param(1, k.dt, RAZA_PARAM_OUTPUT, RAZA_C_LOB_HANDLE, k.handle, 8, &ind);
    EXPECT_EQ(run(k.null ? Blk().u32(1).null().b : Blk().u32(1).val(k.value).b), k.want);
    EXPECT_EQ(code(), k.code);
    EXPECT_EQ(ind, k.ind);
    if (k.want < 0) continue;
    EXPECT_EQ(lob->lctr.filled, 1);
    EXPECT_EQ(lob->lctr.server, k.server);
    EXPECT_EQ(lob->lctr.type.type, k.dt);
    EXPECT_EQ(lob->lctr.info.table_id, k.cap ? 0x11u : 0xFFFFFFFFu);
    sdint8 len = -9;
    ASSERT_EQ(zql_lob_get_length_inner(lob, &len), 0);
    EXPECT_EQ(len, k.len);
    if (k.null) continue;
    char out[16] = {};
    slength units = 0, bytes = 0;
    const sdint2 ct = k.dt == DT_CLOB ? RAZA_C_CHAR : RAZA_C_BINARY;
    ASSERT_EQ(zql_lob_read_inner(lob, 1, ct, 0, out, sizeof out, &units, &bytes, 0), 0);
    EXPECT_EQ(std::string(out, (size_t)bytes), k.dt == DT_CLOB ? "clob!" : "abc");
  }
}

// An out-of-row head (kind 2, no row identity): LOB id and the length.
std::string outrow(udint4 len, size_t size = 21) {
  Blk h;
  h.b.push_back(2);
  h.u32(0x0A0B0C0D).u32(0).u32(len);
  h.u16(1).u16(2).u32(3);  // group, file, page
  h.b.resize(size);
  return std::string(h.b.begin(), h.b.end());
}

TEST_F(OutParam, LobLayerReadsOutOfRowValuesIntoBuffers) {
  zql_lob_out_install();
  struct {
    const char *name;
    sdint4 dt, c_type;
    std::string value;
    bool buffer;
    sdint4 want, code;
    slength ind;
  } cases[] = {
      {"no buffer: the whole length", DT_BLOB, RAZA_C_BINARY, outrow(5), false, 1, EC_ZQL_STR_TRUNC,
       5},
      {"no buffer, CLOB as UTF-8 text", DT_CLOB, RAZA_C_CHAR, outrow(7), false, 1, EC_ZQL_STR_TRUNC,
       7},
      {"empty", DT_BLOB, RAZA_C_BINARY, outrow(0), true, 0, 0, 0},
      {"a CLOB bound as binary", DT_CLOB, RAZA_C_BINARY, outrow(5), true, -1, EC_ZQL_INVALID_C_TYPE,
       -9},
      {"a head that does not fit", DT_BLOB, RAZA_C_BINARY, outrow(5, 12), true, -1,
       EC_ZQL_INVALID_COMM_MSG, -9},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    char buf[8] = {'x'};
    slength ind = -9;
    rows(1);
    param(1, k.dt, RAZA_PARAM_OUTPUT, k.c_type, k.buffer ? buf : nullptr, k.buffer ? 8 : 0, &ind);
    EXPECT_EQ(run(Blk().u32(1).val(k.value).b), k.want);
    EXPECT_EQ(code(), k.code);
    if (k.code) {
      EXPECT_EQ(rec()->column, 1);
      EXPECT_EQ(rec()->row, 1);
    }
    EXPECT_EQ(ind, k.ind);
  }
}

// ---- through the execute reply ----------------------------------------------------------

class ExecOut : public OutParam {
 protected:
  void SetUp() override {
    OutParam::SetUp();
    con_->svc_conf.msg_validate = 1;
    buf_ = (msgbuf *)calloc(1, sizeof(msgbuf));
    msgbuf_init(buf_, MSGBUF_KIND_EMBEDDED);
    buf_->server = 0;
    buf_->stmt = stmt_;
  }
  void TearDown() override {
    buf_->reply = nullptr;
    buf_->reply_len = 0;
    zql_deinit_msgbuf(buf_);
    free(buf_);
    OutParam::TearDown();
  }
  // Validation (measuring the block with the parameters of the IPD and
  // APD), then the parser, as the exchange runs them.
  sdint4 exec(const Bytes &r) {
    reply_ = r;
    buf_->reply = reply_.data();
    buf_->reply_len = (udint4)reply_.size();
    zql_diag_clear(&stmt_->diag);
    EXPECT_EQ(zql_msg_validate(CMD_EXECUTE, buf_, con_), EC_ZQL_SUCCESS);
    return zql_resp_exec(stmt_, buf_);
  }
  msgbuf *buf_ = nullptr;
  Bytes reply_;
};

TEST_F(ExecOut, DmlReplyWithCountsAndAColumnMajorBlock) {
  sdint4 a[3] = {-1, -1, -1};
  slength ai[3] = {-9, -9, -9};
  sdint8 affected[3] = {};
  rows(3);
  stmt_->desc.cur_apd->hdr.param_affect_rows_ptr = affected;
  param(1, DT_INT, RAZA_PARAM_OUTPUT, RAZA_C_SLONG, a, 4, ai);
  Reply w;
  w.kind(3).at16(32, 1).at8(59, RPL_EXEC_FLAG_COUNTS);  // output flag, count array
  Bytes blk = Blk().u32(2).i32(100).i32(300).b;         // values of rows 1 and 3 only
  w.raw(blk.data(), blk.size());
  w.u32(3).u64(1).u64(0).u64(1);
  EXPECT_EQ(exec(w.done(CMD_EXECUTE, 0)), 0);
  EXPECT_EQ(n_recs(), 0);
  EXPECT_EQ(a[0], 100);
  EXPECT_EQ(a[2], 300);
  EXPECT_EQ(ai[1], DSQL_NULL_DATA);
  EXPECT_EQ(affected[1], 0);
  EXPECT_EQ(affected[2], 1);
  EXPECT_EQ(ipd(1)->out_null_flags[1], 1);
  EXPECT_EQ(stmt_->rpl.max_out_rows, 2u);
}

// The output values come before what follows them: a value that fails
// ends the reply before its per-row warnings are read, one that is
// delivered lets them count.
TEST_F(ExecOut, DmlRowWarningsAreReadOnlyAfterTheValuesAreDelivered) {
  sdint4 a = -1;
  slength ai = -9;
  rows(1);
  for (const char *type : {"VARCHAR", "INT"}) {
    SCOPED_TRACE(type);
    const bool bad = type[0] == 'V';
    param(1, bad ? DT_VARCHAR : DT_INT, RAZA_PARAM_OUTPUT, RAZA_C_SLONG, &a, 4, &ai);
    Reply w;
    w.kind(3).at16(32, 1);
    Bytes blk = bad ? Blk().u32(1).val("no").b : Blk().u32(1).i32(5).b;
    w.raw(blk.data(), blk.size());
    w.u32(0).u32(1).u32(0).u32(126).u16(2).text("ok");
    EXPECT_EQ(exec(w.done(CMD_EXECUTE, EC_SVR_ROW_WARNINGS)), bad ? -1 : 1);
    ASSERT_EQ(n_recs(), 1);
    if (bad) {
      EXPECT_NE(code(), 126);
      EXPECT_EQ(rec(1)->column, 1);
    } else {
      EXPECT_EQ(code(), 126);
      EXPECT_EQ(a, 5);
    }
  }
}

TEST_F(ExecOut, ProcedureCallRowMajorAndABadValue) {
  con_->route.resp_level = 11;
  sdint4 a = -1;
  slength ai = -9;
  char t[8] = {};
  slength ti = -9;
  rows(1);
  param(1, DT_INT, RAZA_PARAM_OUTPUT, RAZA_C_SLONG, &a, 4, &ai);
  param(2, DT_VARCHAR, RAZA_PARAM_INPUT, RAZA_C_NCHAR, t, 8, &ti);
  param(3, DT_VARCHAR, RAZA_PARAM_INPUT_OUTPUT, RAZA_C_NCHAR, t, 8, &ti);
  Reply w;
  w.kind(28).at16(32, 1);
  Bytes blk = Blk().i32(77).val("ok").b;
  w.raw(blk.data(), blk.size());
  EXPECT_EQ(exec(w.done(CMD_EXECUTE, 0)), 0);
  EXPECT_EQ(a, 77);
  EXPECT_STREQ(t, "ok");
  EXPECT_EQ(stmt_->st.no_more_results, 0);

  // A value the parameter cannot take fails the reply.
  param(1, DT_VARCHAR, RAZA_PARAM_OUTPUT, RAZA_C_SLONG, &a, 4, &ai);
  Reply v;
  v.kind(28).at16(32, 1);
  Bytes bad = Blk().val("no").val("ok").b;
  v.raw(bad.data(), bad.size());
  EXPECT_EQ(exec(v.done(CMD_EXECUTE, 0)), -1);
  EXPECT_EQ(rec(1)->column, 1);
  EXPECT_EQ(rec(1)->row, 1);
}

}  // namespace
