// The watched error list of ELOG_ERR_ARR and the parallel-policy rules.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cfg_dll/ini_dpc.h"
#include "cfg_dll/ini_sess.h"
#include "err/elog.h"
#include "ini_fixture.h"
#include "knl/rt_env.h"

namespace {

// Copies exactly len characters so that strtoll meets a terminator, then refuses with -6 if a
// character is left over or the number overflows. For "x1" strtoll stops at the first character,
// so the result is -6 and out keeps its old value.
sdint4 to_int64(const char *text, udint4 len, sdint8 *out) {
  std::string s(text, len);
  char *end = nullptr;
  errno = 0;
  const long long v = strtoll(s.c_str(), &end, 10);
  if (end != s.c_str() + s.size() || errno != 0) return -6;
  *out = v;
  return 0;
}

// The watched list outlives a single test, so it is emptied on both sides of each one. SetUp also
// fills the hook slot through which ini_elog_err_arr_init converts its items.
class ElogErrArr : public IniRecords {
 protected:
  void SetUp() override {
    IniRecords::SetUp();
    global_cfg_hook.str_to_int64 = to_int64;
    elog_kxerr_clear();
  }
  void TearDown() override {
    elog_kxerr_clear();
    IniRecords::TearDown();
  }
};

TEST_F(ElogErrArr, ListsAndTheirFailures) {
  struct Case {
    std::string text;
    sdint4 rc;
    // Codes expected in and out of the list afterwards. Items ahead of a bad one stay watched:
    // "-7,,-8" fails at the gap with -7 entered and -8 not reached.
    std::vector<sdint4> watched, not_watched;
  } cases[] = {
      {" -6803 ,\t-843\r\n", 0, {-6803, -843}, {}},
      {"1,2,3,4,5,6,7,8,9,10", 0, {1, 10}, {}},    // ten items
      {"1,2,3,4,5,6,7,8,9,10,11", -843, {}, {1}},  // eleven: nothing changes
      {"-7,,-8", -843, {-7}, {-8}},
      {"-7,-8,", -843, {-7, -8}, {}},
      {"-7, ,-8", -843, {-7}, {-8}},
      {"-7,4294967296", -843, {-7}, {}},
      {"4294967295", 0, {-1}, {}},  // 32 bits, unsigned
      {"-7,x1", -6, {-7}, {}},      // the hook's refusal is returned
      {std::string(76, '1'), -843, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    elog_kxerr_clear();
    // A marker code that no case lists; whether it survives tells if the call emptied the old
    // list.
    elog_kxerr_set(-12345, 1);
    // True for refusals that come before the list is emptied: a text of more than 75 characters,
    // or -843 with no code entered, as with eleven items. "-7,,-8" gives false, because -7 was
    // already stored.
    const bool checked_first = c.rc == -843 && (c.text.size() > 75 || c.watched.empty());
    EXPECT_EQ(ini_elog_err_arr_init(nullptr, c.text.c_str()), c.rc);
    for (sdint4 code : c.watched) EXPECT_EQ(elog_kxerr_is_watched(code), 1) << code;
    for (sdint4 code : c.not_watched) EXPECT_EQ(elog_kxerr_is_watched(code), 0) << code;
    // The list is emptied only once the whole text passed its checks.
    EXPECT_EQ(elog_kxerr_is_watched(-12345), checked_first ? 1 : 0);
  }
  // An empty text succeeds and leaves the list as it was, so -5 is still watched; a null text is
  // refused.
  elog_kxerr_set(-5, 1);
  EXPECT_EQ(ini_elog_err_arr_init(nullptr, ""), 0);
  EXPECT_EQ(elog_kxerr_is_watched(-5), 1);
  EXPECT_EQ(ini_elog_err_arr_init(nullptr, nullptr), -843);
  global_cfg_hook.str_to_int64 = nullptr;
  EXPECT_EQ(ini_elog_err_arr_init(nullptr, "1"), -6);  // empty slot 24: never called
}

class ParallelPolicy : public IniRecords {
 protected:
  // Writes the four bytes straight at the parameter's offset, past the setter, so a case can hold
  // values that still need adjusting.
  void set(sdint4 n, udint4 v) { memcpy((char *)&rec + kxini_alter_array_1[n].offset, &v, 4); }
  udint4 get(sdint4 n) { return ini_get_sess_value(&rec, n); }
  ini_info rec{};
};

TEST_F(ParallelPolicy, AdjustmentOfARecord) {
  struct Case {
    udint4 dpc_mode, policy;
    sdint4 mpp_row;  // -1 none
    // The want_ columns are the record after adjustment. Policy 5 with the INI_MPP_INI row set
    // loses bit 4 and becomes 1, and a count of 1 becomes 2; under INI_DPC_MODE_MP policy 6
    // becomes 2 and the count stays 0.
    udint4 sqc, want_policy;
    double want_factor;
    udint4 want_sqc;
  } cases[] = {
      {0, 4, -1, 0, 4, 2.0, 2},        {0, 5, INI_MPP_INI, 1, 1, 0, 2},
      {0, 4, INI_DFS_INI, 3, 0, 0, 3}, {INI_DPC_MODE_MP, 6, -1, 0, 2, 0, 0},
      {0, 1, -1, 5, 1, 0, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpc_mode << " " << c.policy << " " << c.mpp_row);
    rec = ini_info{};
    ini_set_value_low(INI_DPC_MODE, c.dpc_mode, 0);
    set(INI_PARALLEL_POLICY, c.policy);
    set(INI_SQC_GI_NUM_PER_TAB, c.sqc);
    if (c.mpp_row >= 0) set(c.mpp_row, 1);
    EXPECT_EQ(ini_adjust_parallel_policy_value(&rec), 0);
    EXPECT_EQ(get(INI_PARALLEL_POLICY), c.want_policy);
    EXPECT_EQ(ini_get_sess_value_double(&rec, INI_LPQ_MOTION_FACTOR), c.want_factor);
    EXPECT_EQ(get(INI_SQC_GI_NUM_PER_TAB), c.want_sqc);
    // Judges the policy as given, not the adjusted record: 5 with the INI_MPP_INI row still yields
    // 1.
    EXPECT_EQ(is_new_lpq(c.policy), c.dpc_mode == 0 && (c.policy & 4) ? 1 : 0);
  }
  ini_set_value_low(INI_DPC_MODE, 0, 0);
  EXPECT_EQ(ini_parallel_policy_need_adjust(), 0);
  ini_set_value_low(INI_ENABLE_ECS, 1, 0);
  EXPECT_EQ(ini_parallel_policy_need_adjust(), 1);
}

sdint4 ptx_off_yes(void *) { return 1; }
sdint4 ptx_off_no(void *) { return 0; }

TEST_F(ParallelPolicy, PolicyOfAnEnvironment) {
  ini_set_value_low(INI_PARALLEL_POLICY, 2, 0);
  // Each source holds its own number, 2 in force, 4 in the session and 6 in the second record, so
  // the result shows which one was used. Of these, 4 and 6 contain bit 4 and count as LPQ.
  ini_info sess_rec = global_ini_info;
  ini_set_sess_value(nullptr, &sess_rec, INI_PARALLEL_POLICY, 4);
  ini_host_sess sess{nullptr, 0, &sess_rec};
  ini_host_sess sess_without_rec{nullptr, 0};
  ini_host_rec second{nullptr, 0, 0, 6};
  struct Case {
    const char *what;
    void *sess, *host2;
    udint4 policy;
    sdint4 lpq;
  } cases[] = {
      {"the second record's copy", &sess, &second, 6, 1},
      {"the session's own", &sess, nullptr, 4, 1},
      {"a session without a record: in force", &sess_without_rec, nullptr, 2, 0},
      {"no session: in force", nullptr, nullptr, 2, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    rt_env env;
    rt_env_init(&env);
    env.sess = c.sess;
    env.host2 = c.host2;
    EXPECT_EQ(ini_get_parallel_policy_by_env(&env), c.policy);
    EXPECT_EQ(is_new_lpq_by_env(&env), c.lpq);
    global_cfg_hook.ptx_off = nullptr;
    // With no hook, or a hook that answers 0, the result follows the LPQ answer.
    EXPECT_EQ(is_trx_pll_validate_by_env(&env), c.lpq);
    global_cfg_hook.ptx_off = ptx_off_no;
    EXPECT_EQ(is_trx_pll_validate_by_env(&env), c.lpq);
    global_cfg_hook.ptx_off = ptx_off_yes;  // parallel transactions off for this environment
    EXPECT_EQ(is_trx_pll_validate_by_env(&env), 0);
    ini_set_value_low(INI_DPC_MODE, INI_DPC_MODE_BP, 0);  // a DPC system: always, never LPQ
    EXPECT_EQ(is_trx_pll_validate_by_env(&env), 1);
    EXPECT_EQ(is_new_lpq_by_env(&env), 0);
    // Mode and hook are global, so both go back before the next case.
    ini_set_value_low(INI_DPC_MODE, INI_DPC_MODE_NONE, 0);
    global_cfg_hook.ptx_off = nullptr;
  }
  EXPECT_EQ(ini_get_parallel_policy_by_env(nullptr), 2u);
}

}  // namespace
