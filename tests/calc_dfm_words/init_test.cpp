// Host start-up of the calc library, and the call interface's start-up slot
// that fills the word tables.
#include <gtest/gtest.h>

#include "calc/calc_init.h"
#include "calc/calc_var.h"
#include "calc/dfm_locale.h"
#include "calc/xdec.h"
#include "pub/mbs/kx_mbstr.h"
#include "zql/zql.h"

namespace {

// Restores the process-wide settings and the character functions.
struct VarGuard {
  // Copied when the guard is created, so it must be declared before a test changes any setting.
  calc_var saved = global_calc_var;
  ~VarGuard() {
    // The settings come back first, because the character functions are then chosen again from
    // them. The decimal set-up is also run again, since a test may have initialised it under other
    // settings.
    global_calc_var = saved;
    kx_init_mb_char_fun(&global_calc_var);
    xdec_sys_init(nullptr);
  }
};

TEST(CalcInit, VarInitStoresTheFirstFourFields) {
  VarGuard g;
  calc_var before = global_calc_var;
  // The later checks rely on this starting value: the call passes 12345 as its last argument, and
  // time_zone must still be 1000 afterwards.
  ASSERT_EQ(before.time_zone, 1000);
  EXPECT_EQ(calc_dll_var_init(nullptr, 1, 1, 4, 1, 12345), 0);
  calc_var after = global_calc_var;
  EXPECT_EQ(after.char_code, 1);
  EXPECT_EQ(after.case_sensitive, 1);
  EXPECT_EQ(after.compatible_mode, 4);
  EXPECT_EQ(after.ro6_todate_fmt, 1);
  after.char_code = before.char_code;
  after.case_sensitive = before.case_sensitive;
  after.compatible_mode = before.compatible_mode;
  after.ro6_todate_fmt = before.ro6_todate_fmt;
  // With the four expected fields put back, the whole structure must equal the old one, so a
  // change to any other field is caught without naming it.
  EXPECT_EQ(0, memcmp(&after, &before, sizeof after));
  EXPECT_EQ(global_calc_var.time_zone, 1000);
  // The word tables are there.
  EXPECT_STREQ(kxtime_dfm_get_am_pm(0, DFM_CS_UTF8, 'A'), "上午");
}

TEST(CalcInit, ForExeKeepsDataValidationAndDecimalToDouble) {
  VarGuard g;
  // The call below has no argument for these two fields. They are set beforehand so that the
  // checks at the end can show that it leaves them alone.
  global_calc_var.data_validate = 2;
  global_calc_var.xdec2double_mode = 0;
  EXPECT_EQ(calc_dll_var_init_for_exe(nullptr, 2, 1, 3, 1, -300, 1, 0, 0, 2, 0, 1, 0, 1), 0);
  const calc_var &v = global_calc_var;
  EXPECT_EQ(v.char_code, 2);
  EXPECT_EQ(v.case_sensitive, 1);
  EXPECT_EQ(v.compatible_mode, 3);
  EXPECT_EQ(v.ro6_todate_fmt, 1);
  EXPECT_EQ(v.time_zone, -300);
  EXPECT_EQ(v.datetime_fast_restrict, 1);
  EXPECT_EQ(v.ifun_datetime_mode, 0);
  EXPECT_EQ(v.xdec_enhanced, 0);
  EXPECT_EQ(v.double_to_dec_mask, 2);
  EXPECT_EQ(v.case_conversion_enhanced, 0);
  EXPECT_EQ(v.time_mode, 1);
  EXPECT_EQ(v.oracle_reverse_mode, 0);
  EXPECT_EQ(v.oracle_date_fmt, 1);
  EXPECT_EQ(v.data_validate, 2);
  EXPECT_EQ(v.xdec2double_mode, 0);
  // The decimal initialiser saw the new setting: 38 digits.
  EXPECT_EQ(g_xdec_max_len, 38);
}

TEST(CalcInit, CallInterfaceStartUpFillsTheWordTables) {
  ASSERT_EQ(zql_init(), 0);
  zql_deinit();
  // Read after zql_deinit, so the word tables must outlive the call interface's shutdown.
  EXPECT_STREQ(kxtime_dfm_get_month(1, 0, 1), "JANUARY");
  sdint4 len = 0;
  EXPECT_NE(dfm_words_unit(DFM_CS_BIG5, 0, &len), nullptr);
  EXPECT_EQ(len, 2);
}

}  // namespace
