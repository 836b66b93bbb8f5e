/*
 * Checks the library's process-wide settings record and the hooks through which a host can
 * override it. Several tests run over one table of getters, each paired with its parameter index
 * and its default. Stub hooks return recognisable values and count their calls, which shows both
 * the value a getter chose and how far it went in asking the host. Because the record and the hook
 * table are globals, the fixture copies them before each test and puts them back afterwards.
 */
#include <gtest/gtest.h>

#include <map>

#include "time_support.h"

namespace {

using getter_fn = sdint4 (*)(void *);

struct GetterCase {
  const char *name;
  getter_fn fn;
  sdint4 index;
  sdint4 dflt;
};

// The record's char_code, case_sensitive and time_zone fields have no row here;
// DefaultsInFieldOrder checks them directly.
const GetterCase kGetters[] = {
    {"compatible_mode", calc_var_get_compatible_mode, 508, 0},
    {"oracle_date_fmt", calc_var_get_oracle_date_fmt, 509, 0},
    {"ro6_todate_fmt", calc_var_get_ro6_todate_fmt, 528, 0},
    {"datetime_fast_restrict", calc_var_get_datetime_fast_restrict, 541, 0},
    {"ifun_datetime_mode", calc_var_get_ifun_datetime_mode, 772, 1},
    {"xdec_enhanced", calc_var_get_xdec_enhanced, 885, 1},
    {"double_to_dec_mask", calc_var_get_double_to_dec_mask, 886, 1},
    {"case_conversion_enhanced", calc_var_get_case_conversion_enhanced, 914, 1},
    {"time_mode", calc_var_get_time_mode, 924, 0},
    {"oracle_reverse_mode", calc_var_get_oracle_reverse_mode, 957, 1},
    {"data_validate", calc_var_get_data_validate, 500, 0},
    {"xdec2double_mode", calc_var_get_xdec2double_mode, 1008, 1},
};

// A host whose session parameter is 10000 + index; the predicates are
// switched per case and every call is counted.
sdint4 g_session_ok = 1;
sdint4 g_global_ok = 1;
// Reading a missing key creates it with 0, so a stub that was not called compares as zero calls.
std::map<std::string, int> g_calls;

sdint4 host_get_para(void *sess, sdint4 index) {
  g_calls["para"]++;
  // The sum tells which index the getter asked for and cannot be mistaken for a default of 0 or 1:
  // index 508 gives 10508.
  return 10000 + index;
}
sdint4 host_session_pred(void *sess) {
  g_calls["session"]++;
  return g_session_ok;
}
sdint4 host_global_pred(void) {
  g_calls["global"]++;
  return g_global_ok;
}

class CalcVarTest : public ::testing::Test {
 protected:
  calc_var saved_var = global_calc_var;
  calc_hook saved_hook = global_calc_hook;
  void TearDown() override {
    global_calc_var = saved_var;
    global_calc_hook = saved_hook;
    g_calls.clear();
    g_session_ok = g_global_ok = 1;
  }
};

TEST_F(CalcVarTest, DefaultsInFieldOrder) {
  const calc_var &v = global_calc_var;
  // Both arrays follow the same order, so a new field has to go at the same place in each.
  const sdint4 got[] = {
      v.char_code,           v.case_sensitive,     v.compatible_mode,          v.ro6_todate_fmt,
      v.time_zone,           v.data_validate,      v.datetime_fast_restrict,   v.ifun_datetime_mode,
      v.xdec_enhanced,       v.double_to_dec_mask, v.case_conversion_enhanced, v.time_mode,
      v.oracle_reverse_mode, v.xdec2double_mode,   v.oracle_date_fmt};
  const sdint4 want[] = {0, 0, 0, 0, 1000, 0, 0, 1, 1, 1, 1, 0, 1, 1, 0};
  for (size_t i = 0; i < sizeof(want) / sizeof(want[0]); i++)
    EXPECT_EQ(got[i], want[i]) << "field " << i + 1;
}

TEST_F(CalcVarTest, WithoutHostEveryGetterGivesTheDefault) {
  int session = 0;
  for (const GetterCase &g : kGetters) {
    EXPECT_EQ(g.fn(nullptr), g.dflt) << g.name;
    EXPECT_EQ(g.fn(&session), g.dflt) << g.name;
  }
}

TEST_F(CalcVarTest, SessionValueOnlyWhenEverySlotAndPredicateAllows) {
  int session = 0;
  // The parameter is used only when the session is not null, all three slots are filled and both
  // predicates return nonzero. The call counts fix the order as well: with a slot missing neither
  // predicate runs, and a session predicate that returns 0 keeps the global one from running.
  struct Case {
    const char *what;
    bool fill_para, fill_session, fill_global;
    sdint4 session_ok, global_ok;
    void *sess;
    bool want_session;
    int want_session_calls, want_global_calls;
  } cases[] = {
      {"all allow", true, true, true, 1, 1, &session, true, 1, 1},
      {"null session", true, true, true, 1, 1, nullptr, false, 0, 0},
      {"no parameter slot", false, true, true, 1, 1, &session, false, 0, 0},
      {"no session predicate", true, false, true, 1, 1, &session, false, 0, 0},
      {"no global predicate", true, true, false, 1, 1, &session, false, 0, 0},
      {"session predicate refuses", true, true, true, 0, 1, &session, false, 1, 0},
      {"global predicate refuses", true, true, true, 1, 0, &session, false, 1, 1},
  };
  for (const Case &c : cases) {
    calc_dll_hook_init(nullptr, nullptr, nullptr, nullptr, c.fill_para ? host_get_para : nullptr,
                       c.fill_session ? host_session_pred : nullptr,
                       c.fill_global ? host_global_pred : nullptr);
    g_session_ok = c.session_ok;
    g_global_ok = c.global_ok;
    for (const GetterCase &g : kGetters) {
      // The expected counts are per getter, so they start from zero for each one.
      g_calls.clear();
      EXPECT_EQ(g.fn(c.sess), c.want_session ? 10000 + g.index : g.dflt) << c.what << " " << g.name;
      EXPECT_EQ(g_calls["session"], c.want_session_calls) << c.what << " " << g.name;
      EXPECT_EQ(g_calls["global"], c.want_global_calls) << c.what << " " << g.name;
    }
  }
}

// A null session makes the getters return the stored field, so each setter is seen through its
// getter. The compatible_mode check shows that an unrelated field kept its default.
TEST_F(CalcVarTest, SettersStoreOneFieldAndReturnTheRecord) {
  EXPECT_EQ(calc_dll_set_data_validate(2), &global_calc_var);
  EXPECT_EQ(calc_dll_set_datetime_fast_restricts(1), &global_calc_var);
  EXPECT_EQ(calc_dll_set_xdec2double_mode(0), &global_calc_var);
  EXPECT_EQ(calc_dll_set_double_to_dec_mask(2), &global_calc_var);
  EXPECT_EQ(calc_var_get_data_validate(nullptr), 2);
  EXPECT_EQ(calc_var_get_datetime_fast_restrict(nullptr), 1);
  EXPECT_EQ(calc_var_get_xdec2double_mode(nullptr), 0);
  EXPECT_EQ(calc_var_get_double_to_dec_mask(nullptr), 2);
  EXPECT_EQ(calc_var_get_compatible_mode(nullptr), 0);
}

TEST_F(CalcVarTest, HookInitStoresTheSevenSlots) {
  // Only the addresses of a and b matter; being distinct, they would reveal swapped slots.
  int a, b;
  calc_hook *h = calc_dll_hook_init(&a, &b, nullptr, nullptr, host_get_para, host_session_pred,
                                    host_global_pred);
  EXPECT_EQ(h, &global_calc_hook);
  EXPECT_EQ(h->host_ctx1, &a);
  EXPECT_EQ(h->host_ctx2, &b);
  EXPECT_EQ(h->get_session_para, host_get_para);
  EXPECT_EQ(h->session_pred, host_session_pred);
  EXPECT_EQ(h->global_pred, host_global_pred);
}

}  // namespace
