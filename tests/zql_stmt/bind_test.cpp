// Parameter binding through the exported calls on a statement without a
// server: the inputs every binding refuses and the order they are checked
// in, the descriptor records a binding writes, the check before execution,
// the client-side marker count, and the type a bound parameter is sent with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/kx_cp_id.h"
#include "os/os_mem.h"
#include "tests/support/fail_after.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/desc/zql_desc_rec.h"
#include "zql/src/obj/zql_obj.h"
#include "zql/src/obj/zql_type.h"
#include "zql/src/stmt/zql_bind.h"
#include "zql/src/stmt/zql_param_row.h"

namespace {

using testsupport::FailAfter;

class Bind : public ::testing::Test {
 protected:
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  // Target of the bindings made with bind(). The records keep pointers to these members, and the
  // 64 bytes show up as the octet length.
  char buf[64] = {};
  slength ind = 0;

  void SetUp() override {
    ASSERT_EQ(zql_alloc_env(&env), 0);
    ASSERT_EQ(zql_alloc_con(env, &con), 0);
    ASSERT_EQ(zql_alloc_stmt_shell(con, &st), 0);
    // The level picks version-dependent rules, such as the timestamp scale limit or the length of
    // a CHAR of precision 0. Tests that need another level set it before they bind.
    con->login.protocol_level = 15;
    con->cnvt_info.local_code = PG_UTF8;
  }
  void TearDown() override {
    zql_free_stmt_inner(st, 0);
    EXPECT_EQ(zql_free_con(con), 0);
    EXPECT_EQ(zql_free_env(env), 0);
  }

  // Binds buf with its 64 bytes and ind, so a test states just the number, the SQL type and what
  // differs from a character input.
  DPRETURN bind(udint2 n, sdint2 sql, ulength prec = 0, sdint2 scale = 0,
                sdint2 c_type = RAZA_C_NCHAR, sdint2 ptype = RAZA_PARAM_INPUT) {
    return zql_bind_param(st, n, ptype, c_type, sql, prec, scale, buf, sizeof buf, &ind);
  }
  sdint4 diag_code() {
    sdint4 code = 0;
    sdbyte msg[128];
    sdint2 len = 0;
    if (zql_get_diag_rec(DSQL_HANDLE_STMT, st, 1, &code, msg, sizeof msg, &len) != 0) return 0;
    return code;
  }
  ipd_rec *ipd(udint4 n) { return zql_desc_ipd_rec(st->desc.ipd, n); }
  ad_rec *apd(udint4 n) { return zql_desc_ad_rec(st->desc.cur_apd, n); }
  // Parameters 1..n as a prepare reply leaves them: described inputs.
  void describe(udint4 n) {
    if (zql_get_desc_count(st->desc.ipd) < n) {
      ASSERT_EQ(zql_set_desc_count(st->desc.ipd, n), 70000);
    }
    for (udint4 k = 1; k <= n; k++) ipd(k)->described = 1;
  }
};

// ---- refused bindings ---------------------------------------------------------

struct BadBind {
  const char *name;
  udint2 n;
  sdint2 ptype, c_type, sql;
  ulength prec;
  sdint2 scale;
  // True passes a null pointer in place of buf or ind. The row buffers_before_type_check has both
  // set together with the refused SQL type 4 and expects -70084, which proves that the pointers
  // are looked at first.
  bool null_buf, null_ind;
  slength buf_len;
  // Protocol level of the row: timestamp scale 7 is refused at level 7, while kTypes has it
  // accepted at level 8.
  udint2 level;
  sdint4 code;
};

// Rows with two faults pin the order of the checks: number, parameter type,
// buffers, type check, negative length, LOB handle.
const BadBind kBad[] = {
    {"number_0", 0, 1, 0, 2, 10, 0, false, false, 8, 15, -70045},
    {"number_before_type", 0, 3, 0, 2, 10, 0, false, false, 8, 15, -70045},
    {"param_type_3", 1, 3, 0, 2, 10, 0, false, false, 8, 15, -70038},
    {"param_type_0", 1, 0, 0, 2, 10, 0, false, false, 8, 15, -70038},
    {"type_before_buffers", 1, 32, 0, 2, 10, 0, true, true, 8, 15, -70038},
    {"output_text_without_buffer", 1, 4, 0, 2, 10, 0, true, false, 8, 15, -70084},
    {"output_char_without_buffer", 1, 4, 1003, 2, 10, 0, true, false, 8, 15, -70084},
    {"input_without_buffer_and_ind", 1, 1, 3, 7, 0, 0, true, true, 4, 15, -70084},
    {"inout_without_buffer_and_ind", 1, 2, 3, 7, 0, 0, true, true, 4, 15, -70084},
    {"buffers_before_type_check", 1, 1, 0, 4, 10, 0, true, true, 8, 15, -70084},
    {"sql_type_4", 1, 1, 0, 4, 10, 0, false, false, 8, 15, -70003},
    {"sql_type_20", 1, 1, 0, 20, 10, 0, false, false, 8, 15, -70003},
    {"dec_scale_above_precision", 1, 1, 0, 9, 10, 11, false, false, 8, 15, -70049},
    {"dec_precision_39", 1, 1, 0, 9, 39, 0, false, false, 8, 15, -70049},
    {"dec_negative_scale", 1, 1, 0, 9, 10, -1, false, false, 8, 15, -70049},
    {"float_form_precision_127", 1, 1, 0, 9, 127, 129, false, false, 8, 15, -70049},
    {"time_scale_7", 1, 1, 0, 15, 0, 7, false, false, 8, 15, -70049},
    {"day_to_second_scale_7", 1, 1, 0, 109, 2, 7, false, false, 8, 15, -70049},
    {"timestamp_scale_7_level_7", 1, 1, 0, 16, 0, 7, false, false, 8, 7, -70049},
    {"timestamp_tz_scale_10", 1, 1, 0, 23, 0, 10, false, false, 8, 15, -70049},
    {"type_check_before_length", 1, 1, 0, 4, 10, 0, false, false, -1, 15, -70003},
    {"negative_length", 1, 1, 0, 2, 10, 0, false, false, -1, 15, -70047},
    {"length_before_lob_handle", 1, 1, 999, 2, 10, 0, false, false, -1, 15, -70047},
    {"lob_handle_for_varchar", 1, 1, 999, 2, 10, 0, false, false, 8, 15, -70003},
};

class BindBad : public Bind, public ::testing::WithParamInterface<BadBind> {};

TEST_P(BindBad, Refused) {
  const BadBind &b = GetParam();
  con->login.protocol_level = b.level;
  EXPECT_EQ(zql_bind_param(st, b.n, b.ptype, b.c_type, b.sql, b.prec, b.scale,
                           b.null_buf ? nullptr : buf, b.buf_len, b.null_ind ? nullptr : &ind),
            DSQL_ERROR);
  EXPECT_EQ(diag_code(), b.code);
  // Checks that fail before the descriptors grow leave them as they were.
  EXPECT_EQ(zql_get_desc_count(st->desc.cur_apd), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, BindBad, ::testing::ValuesIn(kBad),
                         [](const auto &i) { return std::string(i.param.name); });

// Beyond null, the check has to turn away a live connection passed as a statement and a statement
// whose usable flag is off.
TEST_F(Bind, InvalidHandles) {
  EXPECT_EQ(zql_bind_param(nullptr, 1, 1, 0, 2, 1, 0, buf, 1, &ind), DSQL_INVALID_HANDLE);
  EXPECT_EQ(zql_bind_param2(nullptr, 1, 1, 0, 2, 1, 0, buf, 1, &ind, &ind), DSQL_INVALID_HANDLE);
  EXPECT_EQ(zql_unbind_params(nullptr), DSQL_INVALID_HANDLE);
  EXPECT_EQ(zql_number_params(reinterpret_cast<dhstmt *>(con), nullptr), DSQL_INVALID_HANDLE);
  st->usable = 0;
  EXPECT_EQ(bind(1, RAZA_VARCHAR, 10), DSQL_INVALID_HANDLE);
  st->usable = 1;
}

// A failed binding clears the diagnostics of the call before it.
TEST_F(Bind, DiagnosticsOfOneCall) {
  // Number 0 leaves a record behind, and the successful bind after it has to remove it.
  ASSERT_EQ(bind(0, RAZA_VARCHAR, 10), DSQL_ERROR);
  ASSERT_EQ(bind(1, RAZA_VARCHAR, 10), DSQL_SUCCESS);
  EXPECT_EQ(diag_code(), 0);
}

// Accepted without a buffer: an output value of a fixed-size C type, an
// output value with no room asked for, an input value from its indicator.
TEST_F(Bind, NullBufferAccepted) {
  // The row output_text_without_buffer in kBad shows the other side: a text type with a null
  // buffer and a length of 8 is refused with -70084. Here the C type has a fixed size, or the
  // length is 0.
  EXPECT_EQ(
      zql_bind_param(st, 1, RAZA_PARAM_OUTPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, nullptr, 4, nullptr),
      DSQL_SUCCESS);
  EXPECT_EQ(zql_bind_param(st, 2, RAZA_PARAM_OUTPUT, RAZA_C_NCHAR, RAZA_VARCHAR, 10, 0, nullptr, 0,
                           nullptr),
            DSQL_SUCCESS);
  // DSQL_NULL_DATA says that the value is NULL, so there is nothing to read from a buffer. The
  // record keeps the address of the indicator and not a copy of its value.
  slength null_ind = DSQL_NULL_DATA;
  EXPECT_EQ(zql_bind_param(st, 3, RAZA_PARAM_INPUT, RAZA_C_NCHAR, RAZA_VARCHAR, 10, 0, nullptr, 0,
                           &null_ind),
            DSQL_SUCCESS);
  EXPECT_EQ(apd(3)->ind_ptr, &null_ind);
  EXPECT_TRUE(apd(3)->bound);
}

// ---- what a binding writes ---------------------------------------------------------

TEST_F(Bind, ThirdParameterAloneGrowsBothDescriptors) {
  // Binding number 3 first creates records 1 and 2 as well. They exist without being bound, so
  // code that walks the descriptor must look at the bound flag.
  ASSERT_EQ(bind(3, RAZA_INT), DSQL_SUCCESS);
  EXPECT_EQ(zql_get_desc_count(st->desc.cur_apd), 3u);
  EXPECT_EQ(zql_get_desc_count(st->desc.ipd), 3u);
  EXPECT_FALSE(apd(1)->bound);
  EXPECT_FALSE(apd(2)->bound);
  EXPECT_TRUE(apd(3)->bound);
  // Nothing described: nothing to check.
  EXPECT_EQ(zql_check_bind_params(st), DSQL_SUCCESS);
  // Once the parameters count as described inputs, the unbound numbers 1 and 2 make the check fail
  // with -70039, until both are bound too.
  describe(3);
  EXPECT_EQ(zql_check_bind_params(st), DSQL_ERROR);
  EXPECT_EQ(diag_code(), -70039);
  ASSERT_EQ(bind(1, RAZA_INT), DSQL_SUCCESS);
  ASSERT_EQ(bind(2, RAZA_INT), DSQL_SUCCESS);
  zql_diag_clear(&st->diag);
  EXPECT_EQ(zql_check_bind_params(st), DSQL_SUCCESS);
  EXPECT_EQ(diag_code(), 0);
}

TEST_F(Bind, DescriptorThatCannotGrow) {
  // The guard makes allocations fail from the first one on, so the bind gives up while growing a
  // descriptor.
  FailAfter none(0);
  EXPECT_EQ(bind(1, RAZA_INT), DSQL_ERROR);
  os_mem_fail_after(-1);
  EXPECT_EQ(diag_code(), -70017);
}

TEST_F(Bind, ApplicationRecord) {
  // Two different offsets, one of them negative, so swapped or unsigned storage in con_word would
  // be noticed: 480 is expected in the first word and -300 in the second.
  con->svc_conf.time_zone = 480;
  con->login.svr_tz = -300;
  slength second = 0;
  // The indicator address serves as both ind_ptr and oct_len_ptr, and the last argument goes to
  // second_ptr. The caller's RAZA_C_CHAR is recorded as RAZA_C_NCHAR with the connection's local
  // code page.
  ASSERT_EQ(zql_bind_param2(st, 1, RAZA_PARAM_INPUT, RAZA_C_CHAR, RAZA_VARCHAR, 10, 0, buf, 20,
                            &ind, &second),
            DSQL_SUCCESS);
  const ad_rec *a = apd(1);
  EXPECT_TRUE(a->bound);
  EXPECT_EQ(a->type.concise_type, RAZA_C_NCHAR);
  EXPECT_EQ(a->charset, PG_UTF8);
  EXPECT_EQ(a->not_char, 0);
  EXPECT_EQ(a->data_ptr, buf);
  EXPECT_EQ(a->ind_ptr, &ind);
  EXPECT_EQ(a->oct_len_ptr, &ind);
  EXPECT_EQ(a->second_ptr, &second);
  EXPECT_EQ(a->type.octet_length, 20);
  EXPECT_EQ(a->loc_info, &con->cnvt_info);
  EXPECT_EQ(a->con_word[0], 480);
  EXPECT_EQ(a->con_word[1], -300);

  // The wide type gets the same concise type as the narrow one; charset and not_char are what tell
  // them apart. This call passes no second pointer, hence the null.
  ASSERT_EQ(bind(2, RAZA_VARCHAR, 10, 0, RAZA_C_WCHAR), DSQL_SUCCESS);
  EXPECT_EQ(apd(2)->type.concise_type, RAZA_C_NCHAR);
  EXPECT_EQ(apd(2)->charset, PG_UTF16);
  EXPECT_EQ(apd(2)->not_char, 1);
  EXPECT_EQ(apd(2)->second_ptr, nullptr);

  // Date-time and interval C types: verbose type and subcode, on both records.
  ASSERT_EQ(bind(3, RAZA_TIMESTAMP, 0, 6, RAZA_C_TIMESTAMP), DSQL_SUCCESS);
  // A concise type is split into a class and a subcode. The subcode is 3 for the timestamp and
  // again for the day interval below, so it has a meaning only together with verbose_type.
  EXPECT_EQ(apd(3)->type.verbose_type, RAZA_DATETIME);
  EXPECT_EQ(apd(3)->type.datetime_code, 3);
  EXPECT_EQ(ipd(3)->type.datetime_code, 3);
  ASSERT_EQ(bind(4, RAZA_INTERVAL_DAY, 2, 0, RAZA_C_INTERVAL_DAY), DSQL_SUCCESS);
  EXPECT_EQ(apd(4)->type.verbose_type, RAZA_INTERVAL);
  EXPECT_EQ(apd(4)->type.datetime_code, 3);
  EXPECT_EQ(apd(4)->type.interval_precision, 2);
  EXPECT_EQ(ipd(4)->type.datetime_code, 3);
  EXPECT_EQ(apd(4)->charset, PG_UTF8);
}

// The IPD record's type fields, and the type the parameter is sent with.
struct TypeCase {
  const char *name;
  sdint2 sql;
  ulength prec;
  sdint2 scale;
  udint2 level;
  sdint2 concise;  // IPD record
  // Length, precision and scale as recorded, which can differ from the arguments: VARCHAR of 10 is
  // recorded with 8188 and VARCHAR of 40000 with 32767.
  sdint8 length;
  sdint2 precision, rec_scale;
  // What zql_set_dtype_info derives from the record. The codes need not match the SQL type: CHAR
  // is 1 in the record and 0 here, and a timestamp with a scale above 6 is sent as 26 with 9 bytes
  // instead of 16 with 8.
  sdint4 type, len, dscale;  // dtype
};

// A CHAR or BINARY of precision 0 gets length 1, but at level 20 the CHAR keeps 0. A BFILE takes
// 512 and scale 6 in place of the 77 and 3 asked for. For intervals the sent scale packs three
// parts: seconds with 2 and 4 give 2*16 + 12*256 + 4 = 3108, and year to month with a lead
// precision of 12 is cut to 9, which gives 9*16 + 1*256 = 400.
const TypeCase kTypes[] = {
    {"varchar_10", 2, 10, 0, 15, 2, 8188, 8188, 0, 2, 8188, 0},
    {"varchar_40000", 2, 40000, 0, 15, 2, 32767, 32767, 0, 2, 32767, 0},
    {"varchar_0", 2, 0, 0, 15, 2, 8188, 8188, 0, 2, 8188, 0},
    {"varbinary_9000", 18, 9000, 0, 15, 18, 9000, 9000, 0, 18, 9000, 0},
    {"binary_0", 17, 0, 0, 15, 17, 1, 1, 0, 17, 1, 0},
    {"char_0_level_19", 1, 0, 0, 19, 1, 1, 1, 0, 0, 1, 0},
    {"char_0_level_20", 1, 0, 0, 20, 1, 0, 0, 0, 0, 0, 0},
    {"char_50000", 1, 50000, 0, 15, 1, 32767, 32767, 0, 0, 32767, 0},
    {"bit", 3, 0, 0, 15, 3, 0, 0, 0, 3, 1, 0},
    {"smallint", 6, 0, 0, 15, 6, 0, 0, 0, 6, 2, 0},
    {"int", 7, 0, 0, 15, 7, 0, 0, 0, 7, 4, 0},
    {"dec_10_2", 9, 10, 2, 15, 9, 0, 10, 2, 9, 10, 2},
    {"dec_float_form_126", 9, 126, 129, 15, 9, 0, 126, 129, 9, 126, 129},
    {"float", 10, 0, 0, 15, 10, 0, 0, 0, 10, 4, 0},
    {"double", 11, 0, 0, 15, 11, 0, 0, 0, 11, 8, 0},
    {"blob", 12, 0, 0, 15, 12, 0, 0, 0, 12, 2147483647, 0},
    {"clob", 19, 0, 0, 15, 19, 0, 0, 0, 19, 2147483647, 0},
    {"boolean", 13, 0, 0, 15, 13, 0, 0, 0, 13, 1, 0},
    {"date", 14, 0, 0, 15, 14, 0, 0, 0, 14, 3, 0},
    {"time_3", 15, 8, 3, 15, 15, 8, 3, 3, 15, 5, 3},
    {"time_tz_3", 22, 0, 3, 15, 22, 0, 3, 3, 22, 7, 3},
    {"timestamp_6", 16, 0, 6, 15, 16, 0, 6, 6, 16, 8, 6},
    {"timestamp_7_level_8", 16, 0, 7, 8, 16, 0, 7, 7, 26, 9, 7},
    {"timestamp_9", 16, 0, 9, 15, 16, 0, 9, 9, 26, 9, 9},
    {"timestamp_tz_3", 23, 0, 3, 15, 23, 0, 3, 3, 23, 10, 3},
    {"timestamp_tz_7", 23, 0, 7, 15, 23, 0, 7, 7, 27, 11, 7},
    {"rowid", 28, 0, 0, 15, 28, 0, 0, 0, 28, 12, 0},
    {"rset", 119, 40, 0, 15, 119, 40, 40, 0, 120, 40, 0},
    {"bfile", 1000, 77, 3, 15, 1000, 512, 512, 6, 2, 512, 6},
    // Intervals: lead precision (at most 9) * 16 + kind * 256 + fraction.
    {"interval_year_2", 100, 2, 0, 15, 100, 2, 2, 0, 20, 12, 32},
    {"interval_month_2", 101, 2, 0, 15, 101, 2, 2, 0, 20, 12, 32 + 2 * 256},
    {"interval_year_to_month_12", 106, 12, 0, 15, 106, 12, 12, 0, 20, 12, 9 * 16 + 256},
    {"interval_day_3", 102, 3, 0, 15, 102, 3, 3, 0, 21, 24, 48 + 3 * 256},
    {"interval_hour_3", 103, 3, 0, 15, 103, 3, 3, 0, 21, 24, 48 + 7 * 256},
    {"interval_minute_1", 104, 1, 0, 15, 104, 1, 1, 0, 21, 24, 16 + 10 * 256},
    {"interval_second_2_4", 105, 2, 4, 15, 105, 2, 4, 4, 21, 24, 32 + 12 * 256 + 4},
    {"interval_day_to_hour", 107, 2, 0, 15, 107, 2, 2, 0, 21, 24, 32 + 4 * 256},
    {"interval_day_to_minute", 108, 2, 0, 15, 108, 2, 2, 0, 21, 24, 32 + 5 * 256},
    {"interval_day_to_second_5_3", 109, 5, 3, 15, 109, 5, 3, 3, 21, 24, 80 + 6 * 256 + 3},
    {"interval_hour_to_minute", 110, 2, 0, 15, 110, 2, 2, 0, 21, 24, 32 + 8 * 256},
    {"interval_hour_to_second", 111, 2, 6, 15, 111, 2, 6, 6, 21, 24, 32 + 9 * 256 + 6},
    {"interval_minute_to_second", 112, 2, 1, 15, 112, 2, 1, 1, 21, 24, 32 + 11 * 256 + 1},
};

class BindType : public Bind, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(BindType, RecordAndSentType) {
  const TypeCase &c = GetParam();
  con->login.protocol_level = c.level;
  ASSERT_EQ(bind(1, c.sql, c.prec, c.scale), DSQL_SUCCESS) << diag_code();
  const ipd_rec *p = ipd(1);
  EXPECT_EQ(p->type.concise_type, c.concise);
  EXPECT_EQ(p->type.verbose_type, c.concise);
  EXPECT_EQ(p->type.length, c.length);
  EXPECT_EQ(p->type.precision, c.precision);
  EXPECT_EQ(p->type.scale, c.rec_scale);
  EXPECT_EQ(p->type.octet_length, (slength)sizeof buf);
  EXPECT_EQ(p->derived, 0);
  EXPECT_EQ(p->bind_param_type, RAZA_PARAM_INPUT);
  // Starts from numbers that no row expects and a non-null comp, so a field the function skips is
  // noticed; comp has to come out null for these types.
  dtype t{-1, -1, -1, this};
  ASSERT_EQ(zql_set_dtype_info(&t, apd(1), p), 70000);
  EXPECT_EQ(t.type, c.type);
  EXPECT_EQ(t.len, c.len);
  EXPECT_EQ(t.scale, c.dscale);
  EXPECT_EQ(t.comp, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, BindType, ::testing::ValuesIn(kTypes),
                         [](const auto &i) { return std::string(i.param.name); });

// TINYINT and BIGINT leave the scale the caller's dtype had; an IPD record
// nobody described or bound is type 54; other codes leave the dtype alone.
TEST_F(Bind, SentTypeWithoutTableRow) {
  ASSERT_EQ(bind(1, RAZA_TINYINT), DSQL_SUCCESS);
  ASSERT_EQ(bind(2, RAZA_BIGINT), DSQL_SUCCESS);
  dtype t{-1, -1, 77, nullptr};
  ASSERT_EQ(zql_set_dtype_info(&t, apd(1), ipd(1)), 70000);
  EXPECT_EQ(t.type, DT_TINYINT);
  EXPECT_EQ(t.len, 0);
  EXPECT_EQ(t.scale, 77);
  ASSERT_EQ(zql_set_dtype_info(&t, apd(2), ipd(2)), 70000);
  EXPECT_EQ(t.type, DT_BIGINT);
  EXPECT_EQ(t.scale, 77);

  ASSERT_EQ(zql_set_desc_count(st->desc.ipd, 3), 70000);
  ASSERT_EQ(zql_set_desc_count(st->desc.cur_apd, 3), 70000);
  ASSERT_EQ(zql_set_dtype_info(&t, apd(3), ipd(3)), 70000);
  EXPECT_EQ(t.type, DT_UNKNOWN);
  EXPECT_EQ(t.len, 32767);
  EXPECT_EQ(t.scale, 0);

  // Written straight into the record, because a bind with SQL type 4 is refused.
  ipd(3)->type.concise_type = 4;
  t = dtype{5, 6, 7, this};
  ASSERT_EQ(zql_set_dtype_info(&t, apd(3), ipd(3)), 70000);
  EXPECT_EQ(t.type, 5);
  EXPECT_EQ(t.len, 6);
  EXPECT_EQ(t.scale, 7);
  EXPECT_EQ(t.comp, nullptr);
}

TEST_F(Bind, ObjectTypesNeedAnObjectDescriptor) {
  const sdint2 kinds[4] = {RAZA_CLASS, RAZA_RECORD, RAZA_ARRAY, RAZA_SARRAY};
  const sdint4 sent[4] = {119, 121, 117, 122};
  // An object descriptor of a class: the type sent takes its composite part.
  dtype cls{}, i{};
  // Builds a class PT with a single INT field. The object descriptor made from it below refers to
  // its composite part, so cls must outlive od.
  zql_dtype_scalar(&i, DT_INT, 4, 0);
  ASSERT_EQ(zql_dtype_make_cls(&cls, "PT", 0), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_dtype_add_fld(&cls, &i), EC_ZQL_SUCCESS);
  dhobjdesc *od = nullptr;
  ASSERT_EQ(zql_get_obj_desc(&st->diag, con, &cls, &od), DSQL_SUCCESS);
  // Plays a handle of another kind: a word that holds the object tag and not that of an object
  // descriptor. It must be refused just as a null pointer is.
  udint8 other_tag = DSQL_HANDLE_OBJECT;
  for (int k = 0; k < 4; k++) {
    SCOPED_TRACE(kinds[k]);
    ASSERT_EQ(bind(1, kinds[k], 300), DSQL_SUCCESS);
    dtype t{};
    apd(1)->obj_desc = nullptr;
    EXPECT_EQ(zql_set_dtype_info(&t, apd(1), ipd(1)), -70086);
    apd(1)->obj_desc = &other_tag;
    EXPECT_EQ(zql_set_dtype_info(&t, apd(1), ipd(1)), -70086);
    apd(1)->obj_desc = od;
    ASSERT_EQ(zql_set_dtype_info(&t, apd(1), ipd(1)), 70000);
    EXPECT_EQ(t.type, sent[k]);
    EXPECT_EQ(t.len, 300);
    EXPECT_EQ(t.scale, 0);
    // The sent type shares the pointer to the composite part and does not own it, so t is not
    // freed and cls is released once at the end.
    EXPECT_EQ(t.comp, cls.comp);
  }
  // Takes the pointer out of the record before the descriptor is freed, so teardown does not meet
  // a stale one; the class goes last.
  apd(1)->obj_desc = nullptr;
  EXPECT_EQ(zql_free_obj_desc_inner(od), DSQL_SUCCESS);
  zql_free_type_desc(&cls);
}

// A bound parameter the server did not describe is described with its
// binding.
TEST_F(Bind, UndescribedParameterTakesItsBinding) {
  ASSERT_EQ(bind(1, RAZA_TIMESTAMP, 0, 9), DSQL_SUCCESS);
  dtype t{};
  EXPECT_EQ(zql_set_dtype_info(&t, apd(1), ipd(1)), 70000);
  EXPECT_EQ(t.type, DT_DATETIME2);
}

TEST_F(Bind, TimestampScaleForcedForTruncatingClients) {
  // At level 7 a scale above 6 is otherwise refused, as the row timestamp_scale_7_level_7 shows.
  // With this client kind it is cut from 9 to 6 and the bind succeeds.
  con->login.protocol_level = 7;
  env->client_kind = 7;
  ASSERT_EQ(bind(1, RAZA_TIMESTAMP, 0, 9), DSQL_SUCCESS);
  EXPECT_EQ(ipd(1)->type.scale, 6);
  con->login.protocol_level = 8;
  EXPECT_EQ(bind(1, RAZA_TIMESTAMP, 0, 10), DSQL_ERROR);
  EXPECT_EQ(diag_code(), -70049);
}

// A record whose widening flag is set sends CHAR as VARCHAR below level 20
// (from level 20 as CHAR of precision 0) and BINARY as VARBINARY.
TEST_F(Bind, Widening) {
  // The records are made first because the flag must be in place when the bind chooses the type;
  // binding leaves the flag set.
  ASSERT_EQ(zql_set_desc_count(st->desc.cur_apd, 2), 70000);
  apd(1)->widen = apd(2)->widen = 1;
  ASSERT_EQ(bind(1, RAZA_CHAR, 10), DSQL_SUCCESS);
  EXPECT_EQ(ipd(1)->type.concise_type, RAZA_VARCHAR);
  EXPECT_EQ(ipd(1)->type.length, 8188);
  ASSERT_EQ(bind(2, RAZA_BINARY, 10), DSQL_SUCCESS);
  EXPECT_EQ(ipd(2)->type.concise_type, RAZA_VARBINARY);
  con->login.protocol_level = 20;
  ASSERT_EQ(bind(1, RAZA_CHAR, 10), DSQL_SUCCESS);
  EXPECT_EQ(ipd(1)->type.concise_type, RAZA_CHAR);
  EXPECT_EQ(ipd(1)->type.length, 0);
}

// The in/out kind follows the parameter type until a server prepared the
// statement; then it is the server's.
TEST_F(Bind, InOutKind) {
  // Pairs of parameter type and expected kind: 0 is in, 1 is out, 2 is both. The types 8 and 16
  // map like 2 and 4.
  const struct { sdint2 ptype, kind; } kinds[] = {{1, 0}, {2, 2}, {4, 1}, {8, 2}, {16, 1}};
  for (const auto &k : kinds) {
    ASSERT_EQ(bind(1, RAZA_INT, 0, 0, RAZA_C_SLONG, k.ptype), DSQL_SUCCESS);
    EXPECT_EQ(ipd(1)->col.param_mode, k.kind) << k.ptype;
    EXPECT_EQ(ipd(1)->bind_param_type, k.ptype);
  }
  // The last round left kind 1. With the statement prepared, a bind as input keeps that kind and
  // changes bind_param_type alone; before, it would have set the kind to 0.
  st->prep.prepared[1] = 1;
  ASSERT_EQ(bind(1, RAZA_INT, 0, 0, RAZA_C_SLONG, RAZA_PARAM_INPUT), DSQL_SUCCESS);
  EXPECT_EQ(ipd(1)->col.param_mode, 1);
  EXPECT_EQ(ipd(1)->bind_param_type, RAZA_PARAM_INPUT);
}

// ---- the check before execution --------------------------------------------------------

TEST_F(Bind, OutputBindingOfAnInputParameter) {
  describe(2);
  st->prep.prepared[0] = 1;  // the server described both as inputs
  ASSERT_EQ(bind(1, RAZA_INT, 0, 0, RAZA_C_SLONG), DSQL_SUCCESS);
  // Without the prepared flag this bind would turn the kind into output and there would be no
  // conflict. With it the kind stays input, and the check, not the bind, reports the mismatch.
  ASSERT_EQ(bind(2, RAZA_INT, 0, 0, RAZA_C_SLONG, RAZA_PARAM_OUTPUT_STREAM), DSQL_SUCCESS);
  EXPECT_EQ(zql_check_bind_params(st), DSQL_ERROR);
  EXPECT_EQ(diag_code(), -70038);
}

// Outputs need no value: a described output parameter may stay unbound,
// and one whose kind nobody knew yet takes it from its parameter type.
TEST_F(Bind, OutputsNeedNoValue) {
  describe(2);
  ASSERT_EQ(bind(1, RAZA_INT, 0, 0, RAZA_C_SLONG), DSQL_SUCCESS);
  // The unknown kind is settled during the check, which derives output from bind_param_type,
  // writes that back and so does not ask for a binding.
  ipd(2)->col.param_mode = PARAM_KIND_UNKNOWN;
  ipd(2)->bind_param_type = RAZA_PARAM_OUTPUT;
  EXPECT_EQ(zql_check_bind_params(st), DSQL_SUCCESS);
  EXPECT_EQ(ipd(2)->col.param_mode, PARAM_KIND_OUT);
}

TEST_F(Bind, ColumnEncryptionPairChecked) {
  con->attr.fe_mode = 1;
  // In this mode the check looks at a second pair of descriptors, fe_ipd and fe_apd. A described
  // record in fe_ipd without its binding gives -70039 although the ordinary pair is empty.
  ASSERT_EQ(zql_set_desc_count(st->desc.fe_ipd, 1), 70000);
  zql_desc_ipd_rec(st->desc.fe_ipd, 1)->described = 1;
  EXPECT_EQ(zql_check_bind_params(st), DSQL_ERROR);
  EXPECT_EQ(diag_code(), -70039);
  // The last argument sends the binding to the second pair, so the current APD stays at 0 records.
  ASSERT_EQ(zql_bind_param_inner(st, 1, 1, RAZA_C_SLONG, RAZA_INT, 0, 0, buf, 4, &ind, nullptr, 1),
            DSQL_SUCCESS);
  EXPECT_EQ(zql_get_desc_count(st->desc.cur_apd), 0u);
  EXPECT_TRUE(zql_desc_ad_rec(st->desc.fe_apd, 1)->bound);
  zql_diag_clear(&st->diag);
  EXPECT_EQ(zql_check_bind_params(st), DSQL_SUCCESS);
  con->attr.fe_mode = 0;
}

// ---- unbinding and the count ----------------------------------------------------------------

TEST_F(Bind, UnbindDropsEveryBinding) {
  describe(2);
  ASSERT_EQ(bind(1, RAZA_VARCHAR, 10, 0, RAZA_C_NCHAR, RAZA_PARAM_OUTPUT), DSQL_SUCCESS);
  ASSERT_EQ(bind(2, RAZA_INT), DSQL_SUCCESS);
  ASSERT_EQ(zql_unbind_params(st), DSQL_SUCCESS);
  // The APD is emptied, while the IPD keeps its records: the binding part goes back to its
  // defaults and the description stays. So the marker count is still 2 and the next check misses
  // the values.
  EXPECT_EQ(zql_get_desc_count(st->desc.cur_apd), 0u);
  for (udint4 k = 1; k <= 2; k++) {
    EXPECT_EQ(ipd(k)->bind_param_type, RAZA_PARAM_INPUT);
    EXPECT_EQ(ipd(k)->col.param_mode, PARAM_KIND_IN);
    EXPECT_EQ(ipd(k)->derived, 1);
    EXPECT_EQ(ipd(k)->described, 1);
  }
  udint2 n = 0;
  ASSERT_EQ(zql_number_params(st, &n), DSQL_SUCCESS);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(zql_check_bind_params(st), DSQL_ERROR);
  EXPECT_EQ(diag_code(), -70039);
}

TEST_F(Bind, NumberParams) {
  udint2 n = 9;
  ASSERT_EQ(zql_number_params(st, &n), DSQL_SUCCESS);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(bind(3, RAZA_INT), DSQL_SUCCESS);  // binding describes nothing
  ASSERT_EQ(zql_number_params(st, &n), DSQL_SUCCESS);
  EXPECT_EQ(n, 0);
  // Markers found by the parse count as described, unlike records created by a bind; two are
  // found, although the IPD had grown to 3.
  ASSERT_EQ(zql_get_param_nums_by_parse(st, "select ?, :x from t"), 70000);
  ASSERT_EQ(zql_number_params(st, &n), DSQL_SUCCESS);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(zql_number_params(st, nullptr), DSQL_SUCCESS);
}

// ---- the client-side marker count ---------------------------------------------------------

struct CountCase {
  const char *name;
  const char *sql;
  // 70000 when the text was counted, 0 for the row that has neither a question mark nor a colon,
  // otherwise the error. Without 70000 the test compares neither count, type nor names.
  sdint4 rc;
  udint4 n;
  // Expected in diag.dyn_fcode: 1 for SELECT, 2 for INSERT, 0 for the two block rows.
  udint2 stmt_type;
  std::vector<const char *> names;  // "" for an unnamed marker
};

// In a block a name counts once, whatever its case: :a, :b, :A make 2. Outside a block each
// occurrence counts, so :a, :a also make 2. A colon must lead to a name or a plain integer,
// possibly after blanks; a hex, decimal or float number, a string or another marker gives -70104.
// A double colon is a cast, but two colons with a blank between them are refused, and a colon at
// the very end is ignored.
const CountCase kCounts[] = {
    {"no_markers", "select 1 from dual", 0, 0, 0, {}},
    {"insert", "INSERT into t values (?, ?)", 70000, 2, 2, {"", ""}},
    {"select_same_name_twice", "select :a, :a from t", 70000, 2, 1, {"a", "a"}},
    {"block_same_name_twice",
     "begin insert into t values (:a, :b, :A); end;",
     70000,
     2,
     0,
     {"a", "b"}},
    {"declare_block", "DECLARE x int; begin x := :v + :v; end;", 70000, 1, 0, {"v"}},
    {"delete_line_comment", "delete from t where a = ? -- and b = ?\n", 70000, 1, 3, {""}},
    {"update_string", "update t set a = '?'':x' where b = ?", 70000, 1, 4, {""}},
    {"call_quoted_name", "call p(:\"x y\", ?)", 70000, 2, 28, {"x y", ""}},
    {"first_word_after_comment", "/* c */ Select ?", 70000, 1, 1, {""}},
    {"nested_block_comment", "select /* ? /* ? */ ? */ ? from t", 70000, 1, 1, {""}},
    {"quoted_name_skipped", "select \"a?\", [?] from t", 70000, 1, 1, {""}},
    {"integer_names", "select :1, :2 from t", 70000, 2, 1, {"1", "2"}},
    {"name_after_blanks", "select : \n a from t", 70000, 1, 1, {"a"}},
    {"pending_colon_at_end", "select ? from t where a = :", 70000, 1, 1, {""}},
    {"only_a_colon_in_a_string", "select ':' from t", 70000, 0, 1, {}},
    {"bracket_with_a_name", "select [a] from t where x = ?", -70104, 0, 0, {}},
    {"colon_string", "select :'a' from t", -70104, 0, 0, {}},
    {"colon_empty_quoted_name", "select :\"\" from t", -70104, 0, 0, {}},
    {"colon_bracket", "select :[?] from t", -70104, 0, 0, {}},
    {"colon_marker", "select :? from t", -70104, 0, 0, {}},
    {"two_colons", "select a: :b from t", -70104, 0, 0, {}},
    {"cast_is_no_marker", "select a::b from t where c = ?", 70000, 1, 1, {""}},
    {"colon_hex", "select :0x1F from t", -70104, 0, 0, {}},
    {"colon_decimal", "select :1.5 from t", -70104, 0, 0, {}},
    {"colon_float", "select :1e5 from t", -70104, 0, 0, {}},
    {"open_string", "select 'abc ? from t", -70104, 0, 0, {}},
    {"open_comment", "select ? /* from t", -70104, 0, 0, {}},
};

class Count : public Bind, public ::testing::WithParamInterface<CountCase> {};

TEST_P(Count, Markers) {
  const CountCase &c = GetParam();
  // Preset to a value that no row uses, so that a written 0 can be told from an untouched field.
  st->diag.dyn_fcode = 99;
  ASSERT_EQ(zql_get_param_nums_by_parse(st, c.sql), c.rc);
  EXPECT_EQ(diag_code(), 0);  // records nothing
  if (c.rc != 70000) return;
  EXPECT_EQ(st->diag.dyn_fcode, c.stmt_type);
  ASSERT_EQ(zql_get_desc_count(st->desc.ipd), c.n);
  EXPECT_EQ(zql_get_param_count(st->desc.ipd), c.n);
  for (udint4 k = 1; k <= c.n; k++) {
    EXPECT_EQ(std::string(ipd(k)->col.name), c.names[k - 1]) << k;
    EXPECT_EQ(ipd(k)->col.unnamed, c.names[k - 1][0] == '\0') << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Count, ::testing::ValuesIn(kCounts),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(Bind, MarkerNameLength) {
  const std::string name128(128, 'n');
  ASSERT_EQ(zql_get_param_nums_by_parse(st, ("select :" + name128).c_str()), 70000);
  EXPECT_EQ(std::string(ipd(1)->col.name), name128);
  EXPECT_EQ(zql_get_param_nums_by_parse(st, ("select :" + name128 + "x").c_str()), -70023);
}

TEST_F(Bind, MarkerLimit) {
  std::string sql = "select ?";
  // With the marker already in the text the loop brings the count to 65535, the largest value that
  // the 16-bit result of zql_number_params can hold.
  for (int k = 1; k < 65535; k++) sql += ",?";
  ASSERT_EQ(zql_get_param_nums_by_parse(st, sql.c_str()), 70000);
  EXPECT_EQ(zql_get_param_count(st->desc.ipd), 65535u);
  // Empties the IPD so that the second run starts from nothing. Marker 65536 then fails with the
  // code also used for parameter number 0.
  zql_reset_desc(st->desc.ipd);
  sql += ",?";
  EXPECT_EQ(zql_get_param_nums_by_parse(st, sql.c_str()), -70045);
}

TEST_F(Bind, MarkerCountOutOfMemory) {
  // The code comes back as the return value. The guard ends with the test body, before teardown.
  FailAfter none(0);
  EXPECT_EQ(zql_get_param_nums_by_parse(st, "select ? from t"), -70017);
}

// The count walks the words of the client SQL lexer: a marker named by a
// quoted name; a text the lexer cannot cut is refused.
TEST_F(Bind, MarkerCountThroughTheLexer) {
  ASSERT_EQ(zql_get_param_nums_by_parse(st, "SELECT :\"Q\""), 70000);
  EXPECT_EQ(zql_get_param_count(st->desc.ipd), 1u);
  EXPECT_EQ(std::string(ipd(1)->col.name), "Q");
  EXPECT_EQ(zql_get_param_nums_by_parse(st, "SELECT ? FROM t WHERE a = 'open"), -70104);
}

}  // namespace
