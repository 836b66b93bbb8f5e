// Session values: by row and by name, the checks of the by-name setters and
// readers, the file record with keep_file 0, and hook slot 29.
#include <math.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "cfg_dll/ini_sess.h"
#include "cfg_dll/ini_tenant.h"
#include "ini_fixture.h"

namespace {

// Gives each test a fixed starting point: integer rows at their defaults, the category text at
// "DEFAULT", and buf as a separate copy of global_ini_info. The session setters then work on buf,
// so a test can compare what the session holds with what is in force and with the file record.
class SessValues : public IniRecords {
 protected:
  // The order matters: buf is copied last, so it starts with the defaults set here. Copied
  // earlier, it would keep whatever the base fixture left in force.
  void SetUp() override {
    IniRecords::SetUp();
    // Only integer rows are put back here; double rows stay as the base set-up left them.
    for (sdint4 n = 0; n < KXINI_COUNT; ++n)
      if (kxini_extra_array[n].type == INI_TYPE_INT) ini_set_value_low(n, ini_default_value(n), 0);
    ini_set_str_value(INI_SQLTUNE_CATEGORY, "DEFAULT");
    // The host fills a session's record with the values in force.
    buf = std::make_unique<ini_info>(global_ini_info);
  }
  std::unique_ptr<ini_info> buf;
};

TEST_F(SessValues, EveryOneOfThe302SessionRowsAndNoOther) {
  sdint4 count = 0;
  // The loop runs one step past both ends, from -1 to KXINI_COUNT inclusive, so the function must
  // also answer 0 for rows outside the table or the sum goes wrong.
  for (sdint4 n = -1; n <= KXINI_COUNT; ++n) count += ini_is_sess_para(n);
  EXPECT_EQ(count, 302);
  EXPECT_EQ(ini_is_sess_para(INI_MAX_SESSIONS), 0);
  EXPECT_EQ(ini_is_sess_para(INI_HJ_BUF_SIZE), 1);
}

TEST_F(SessValues, IntegerSetterByNameChecksNameKindAndBounds) {
  struct Case {
    const char *name;
    udint4 value;
    sdint4 rc;
    // After a refusal this is the default the copy started with, such as 500 for HJ_BUF_SIZE. It
    // is not looked at for text rows, unknown names or rows that are not session rows.
    udint4 stored;  // the session's value afterwards
  } cases[] = {
      {"HJ_BUF_SIZE", 700, 0, 700},
      {"hj_buf_size", 100000, 0, 100000},  // names ignore case; the maximum is inside
      {"HJ_BUF_SIZE", 100001, -838, 500},  // above the maximum
      {"HJ_BUF_SIZE", 1, -838, 500},       // below the minimum
      {"HJ_BUF_SIZE", 0, -838, 500},       // not a zero-below-minimum row
      {"RESULT_SET_LIMIT", 0, 0, 0},       // zero-below-minimum row
      {"RESULT_SET_LIMIT", 99, -838, 10000},
      {"MAX_SESSIONS", 100, -842, 0},    // not a session row
      {"SQLTUNE_CATEGORY", 1, -838, 0},  // a text row
      {"NO_SUCH_PARAMETER", 1, -837, 0},
      {"HJ_BUF_SIZ", 1, -837, 0},
      {nullptr, 1, -837, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    // A new copy for each case keeps an earlier success out of the next one: without it the
    // refused 100001 would find 100000 stored, not 500.
    ini_info fresh = global_ini_info;
    // The null session keeps hook slot 29 out of the call. The slot is empty here, and a session
    // whose link asks for it would get -6.
    EXPECT_EQ(ini_set_sess_ini_para_value(nullptr, nullptr, &fresh, c.name, c.value, 1), c.rc);
    // The null name gets -1 without a lookup, and the n >= 0 guards below keep a negative row from
    // indexing kxini_extra_array.
    const sdint4 n = c.name ? ini_get_kxini_array_index(c.name) : -1;
    if (n >= 0 && ini_is_sess_para(n) && kxini_extra_array[n].type == INI_TYPE_INT) {
      EXPECT_EQ(ini_get_sess_value(&fresh, n), c.stored);
    }
    // The value in force never moves.
    if (n >= 0 && kxini_extra_array[n].type == INI_TYPE_INT) {
      // The call was given only the session's copy, so the value in force must still be the
      // default even where the setter succeeded.
      EXPECT_EQ(ini_get_value(nullptr, nullptr, n), (udint4)ini_default_value(n));
    }
  }
}

TEST_F(SessValues, KeepFileZeroAlsoChangesTheFileRecord) {
  ASSERT_EQ(ini_set_sess_ini_para_value(nullptr, nullptr, buf.get(), "HJ_BUF_SIZE", 900, 1), 0);
  // 900 was set with keep_file 1, so the file record still reads 0; the next call uses 901 so that
  // the two writes can be told apart.
  EXPECT_EQ(ini_get_tmp_ini_value(nullptr, INI_HJ_BUF_SIZE), 0u);
  ASSERT_EQ(ini_set_sess_ini_para_value(nullptr, nullptr, buf.get(), "HJ_BUF_SIZE", 901, 0), 0);
  EXPECT_EQ(ini_get_tmp_ini_value(nullptr, INI_HJ_BUF_SIZE), 901u);
  // Even with keep_file 0 the value in force stays at 500: the setter reaches the session and the
  // file record only.
  EXPECT_EQ(ini_get_value(nullptr, nullptr, INI_HJ_BUF_SIZE), 500u);

  ASSERT_EQ(ini_set_sess_ini_para_value_string(nullptr, buf.get(), "SQLTUNE_CATEGORY", "X1", 0), 0);
  EXPECT_STREQ(ini_get_tmp_ini_str_value(nullptr, INI_SQLTUNE_CATEGORY), "X1");
  // The double setter takes keep_file before the value, unlike the integer and text setters, which
  // take it last. Here 0 is keep_file and 0.25 the value.
  ASSERT_EQ(ini_set_sess_ini_para_value_double(nullptr, buf.get(), "SEL_RATE_EQU", 0, 0.25), 0);
  EXPECT_EQ(ini_get_tmp_ini_double_value(nullptr, ini_get_kxini_array_index("SEL_RATE_EQU")), 0.25);
}

TEST_F(SessValues, TextSetterBoundsTheTextAndChecksTheKind) {
  // The two lengths sit on either side of the limit: 128 characters are stored and 129 are
  // refused.
  const std::string fits(128, 'a'), over(129, 'b');
  const char *out = nullptr;
  EXPECT_EQ(
      ini_set_sess_ini_para_value_string(nullptr, buf.get(), "SQLTUNE_CATEGORY", fits.c_str(), 1),
      0);
  ASSERT_EQ(ini_get_sess_ini_para_value_string(nullptr, buf.get(), "SQLTUNE_CATEGORY", &out), 0);
  EXPECT_EQ(std::string(out), fits);
  // One more character is refused and the stored text stays whole.
  EXPECT_EQ(
      ini_set_sess_ini_para_value_string(nullptr, buf.get(), "SQLTUNE_CATEGORY", over.c_str(), 0),
      -838);
  EXPECT_EQ(std::string(ini_get_sess_value_string(buf.get(), INI_SQLTUNE_CATEGORY)), fits);
  // The refused call passed keep_file 0, so an empty file record shows that a text that is too
  // long reaches neither the session nor the record.
  EXPECT_STREQ(ini_get_tmp_ini_str_value(nullptr, INI_SQLTUNE_CATEGORY), "");
  // The setter by row keeps the same limit as the setter by name.
  EXPECT_EQ(ini_set_sess_value_string(buf.get(), INI_SQLTUNE_CATEGORY, over.c_str()), -838);
  // The row is refused for not being a session row, with -842, before the text "1" matters.
  EXPECT_EQ(ini_set_sess_ini_para_value_string(nullptr, buf.get(), "MAX_SESSIONS", "1", 1), -842);
  EXPECT_EQ(ini_set_sess_ini_para_value_string(nullptr, buf.get(), "NONE_SUCH", "1", 1), -837);
}

TEST_F(SessValues, DoubleSetterChecksTypeAndBounds) {
  // NaN is listed because it compares false with both bounds, so a check that only asks "below the
  // minimum or above the maximum" would let it through.
  struct Case {
    const char *name;
    double value;
    sdint4 rc;
  } cases[] = {
      {"SEL_RATE_EQU", 0.5, 0},      {"SEL_RATE_EQU", 1.0, 0},    {"SEL_RATE_EQU", 1.5, -843},
      {"SEL_RATE_EQU", -0.1, -843},  {"SEL_RATE_EQU", NAN, -843}, {"HJ_BUF_SIZE", 1.0, -6803},
      {"HLDR_HOLD_RATE", 1.0, -842}, {"NONE_SUCH", 1.0, -837},
  };
  const sdint4 n = ini_get_kxini_array_index("SEL_RATE_EQU");
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
    // buf is shared by all the cases, so the expected value after a refusal is whatever the last
    // success left: 1.5 is refused after 1.0 was stored, and 1.0 must remain.
    const double before = ini_get_sess_value_double(buf.get(), n);
    EXPECT_EQ(ini_set_sess_ini_para_value_double(nullptr, buf.get(), c.name, 1, c.value), c.rc);
    double got = -1;
    ASSERT_EQ(ini_get_sess_ini_para_value_double(nullptr, buf.get(), "SEL_RATE_EQU", &got), 0);
    // The new value is expected only when the call succeeded on SEL_RATE_EQU itself; a refused
    // call on another row must leave this row alone too.
    EXPECT_EQ(got, c.rc == 0 && n == ini_get_kxini_array_index(c.name) ? c.value : before);
  }
}

TEST_F(SessValues, ReadersRefuseTheWrongTypeAndResetTakesTheValueInForce) {
  // The 7 is a marker: after the refused reads u must still hold it, so a reader may not touch its
  // output when it fails.
  udint4 u = 7;
  double d = 7;
  const char *s = nullptr;
  EXPECT_EQ(ini_get_sess_ini_para_value(nullptr, buf.get(), "SQLTUNE_CATEGORY", &u), -838);
  EXPECT_EQ(ini_get_sess_ini_para_value_double(nullptr, buf.get(), "HJ_BUF_SIZE", &d), -838);
  EXPECT_EQ(ini_get_sess_ini_para_value_string(nullptr, buf.get(), "HJ_BUF_SIZE", &s), -838);
  EXPECT_EQ(ini_get_sess_ini_para_value(nullptr, buf.get(), "MAX_SESSIONS", &u), -842);
  EXPECT_EQ(ini_get_sess_ini_para_value(nullptr, buf.get(), "NONE_SUCH", &u), -837);
  EXPECT_EQ(u, 7u);

  ASSERT_EQ(ini_set_sess_ini_para_value(nullptr, nullptr, buf.get(), "HJ_BUF_SIZE", 800, 1), 0);
  ASSERT_EQ(ini_set_sess_ini_para_value_string(nullptr, buf.get(), "SQLTUNE_CATEGORY", "T", 1), 0);
  ASSERT_EQ(ini_set_sess_ini_para_value_double(nullptr, buf.get(), "SEL_RATE_EQU", 1, 0.75), 0);
  // 650 differs from both the session's 800 and the default 500, so the result of the reset shows
  // which of the three it took.
  ini_set_value_low(INI_HJ_BUF_SIZE, 650, 0);
  for (const char *name : {"HJ_BUF_SIZE", "SQLTUNE_CATEGORY", "SEL_RATE_EQU"})
    EXPECT_EQ(ini_reset_sess_ini_para_value(nullptr, buf.get(), name), 0) << name;
  EXPECT_EQ(ini_get_sess_value(buf.get(), INI_HJ_BUF_SIZE), 650u);
  EXPECT_STREQ(ini_get_sess_value_string(buf.get(), INI_SQLTUNE_CATEGORY), "DEFAULT");
  // SEL_RATE_EQU was changed only in the session, so the reset brings back the 0.0 still in force,
  // not the 0.75.
  EXPECT_EQ(ini_get_sess_value_double(buf.get(), ini_get_kxini_array_index("SEL_RATE_EQU")), 0.0);
  EXPECT_EQ(ini_reset_sess_ini_para_value(nullptr, buf.get(), "MAX_SESSIONS"), -842);
}

TEST_F(SessValues, ByRowSettersIgnoreOtherRows) {
  // The whole record is compared byte by byte at the end, so a write that lands in a neighbouring
  // row is caught as well.
  ini_info before = *buf;
  ini_set_sess_value_ex(nullptr, buf.get(), INI_MAX_SESSIONS, 5, 0);  // not a session row
  ini_set_sess_value(nullptr, buf.get(), INI_SQLTUNE_CATEGORY, 5);    // a text row
  ini_set_sess_value_double(nullptr, buf.get(), INI_HJ_BUF_SIZE, 5);  // an integer row
  // -1 and KXINI_COUNT are the nearest rows outside the table, one on each side.
  ini_set_sess_value(nullptr, buf.get(), -1, 5);
  ini_set_sess_value(nullptr, buf.get(), KXINI_COUNT, 5);
  // With no record to write to, the setter must simply return.
  ini_set_sess_value(nullptr, nullptr, INI_HJ_BUF_SIZE, 5);
  EXPECT_EQ(memcmp(&before, buf.get(), sizeof before), 0);
  // The file record is checked apart from the session's copy, since a rejected row must not reach
  // it either.
  EXPECT_EQ(ini_get_tmp_ini_value(nullptr, INI_MAX_SESSIONS), 0u);
}

// The host's slot 29: asked first when the session's linked object says so;
// it may change the value; its refusal stops the setting.
sdint4 g_hook_calls;
// What the hook answers. A negative code stops the setting and comes back to the caller; a
// positive one such as 3 lets the value be stored and is still returned.
sdint4 g_hook_rc;
// Counts its calls and raises HJ_BUF_SIZE by one in place, so a stored 701 for a requested 700
// proves that the setter uses the value the hook left.
sdint4 sess_hook(void *, const char *name, udint4 *value) {
  ++g_hook_calls;
  if (strcmp(name, "HJ_BUF_SIZE") == 0) *value += 1;
  return g_hook_rc;
}

TEST_F(SessValues, SlotTwentyNineIsAskedOnlyWhenTheLinkSaysSoAndNeverWhenEmpty) {
  // host_skip 0 means the hook is to be asked; setting it to 1 further down turns the question
  // off.
  ini_sess_link link{0};
  ini_host_sess sess{&link, 0};
  // Empty slot: refused, nothing stored, nothing called.
  EXPECT_EQ(ini_set_sess_ini_para_value(nullptr, &sess, buf.get(), "HJ_BUF_SIZE", 700, 1), -6);
  EXPECT_EQ(ini_get_sess_value(buf.get(), INI_HJ_BUF_SIZE), 500u);

  global_cfg_hook.sess_para_apply = sess_hook;
  // Counting starts after the empty-slot call, so the three calls expected below are those for
  // 700, 100000 and 900.
  g_hook_calls = 0;
  g_hook_rc = 3;
  EXPECT_EQ(ini_set_sess_ini_para_value(nullptr, &sess, buf.get(), "HJ_BUF_SIZE", 700, 1), 3);
  EXPECT_EQ(ini_get_sess_value(buf.get(), INI_HJ_BUF_SIZE), 701u);
  // The changed value is checked: 100000 + 1 is out of range.
  EXPECT_EQ(ini_set_sess_ini_para_value(nullptr, &sess, buf.get(), "HJ_BUF_SIZE", 100000, 1), -838);
  g_hook_rc = -1234;
  EXPECT_EQ(ini_set_sess_ini_para_value(nullptr, &sess, buf.get(), "HJ_BUF_SIZE", 900, 1), -1234);
  // Neither the out-of-range 100001 nor the hook's refusal of 900 may replace the 701 stored
  // earlier.
  EXPECT_EQ(ini_get_sess_value(buf.get(), INI_HJ_BUF_SIZE), 701u);
  EXPECT_EQ(g_hook_calls, 3);

  link.host_skip = 1;
  // A session with no link at all is treated like one whose link says to skip.
  ini_host_sess no_link{nullptr, 0};
  EXPECT_EQ(ini_set_sess_ini_para_value(nullptr, &sess, buf.get(), "HJ_BUF_SIZE", 900, 1), 0);
  EXPECT_EQ(ini_set_sess_ini_para_value(nullptr, &no_link, buf.get(), "HJ_BUF_SIZE", 901, 1), 0);
  EXPECT_EQ(g_hook_calls, 3);
  // 901 is the number passed in the last call; had the hook been asked it would be 902.
  EXPECT_EQ(ini_get_sess_value(buf.get(), INI_HJ_BUF_SIZE), 901u);
}

TEST_F(SessValues, DdlAutoCommitAndSessionBinding) {
  // 9 is neither of the expected answers, so a call that writes nothing would show.
  udint4 v = 9;
  ini_set_sess_para_value(&v);
  EXPECT_EQ(v, 1u);
  ini_set_value_low(INI_DDL_AUTO_COMMIT, 0, 0);
  ini_set_sess_para_value(&v);
  EXPECT_EQ(v, 0u);

  rt_env env;
  rt_env_init(&env);
  ini_host_sess sess{nullptr, 42};
  ini_kxenv_attr_set_sess(&env, &sess);  // not a multi-tenant node: no tenant bound
  EXPECT_EQ(env.sess, &sess);
  EXPECT_EQ(env.tenant_ini, nullptr);
  ini_kxenv_attr_reset_sess(&env);
  EXPECT_EQ(env.sess, nullptr);
}

// Answers yes for any environment, so whether a tenant is bound depends on the node mode, the
// tenancy setting and the session's tenant number.
sdint4 reads_tenant(void *) { return 1; }

TEST_F(SessValues, BindingASessionOnAMultiTenantMpNodeBindsItsTenant) {
  ASSERT_EQ(ini_tenant_sys_init(nullptr), 0);
  global_cfg_hook.env_reads_tenant = reads_tenant;
  // 0 in force against the tenant's 4 set later makes it visible which copy a read took.
  ini_set_value(INI_COMPATIBLE_MODE, 0);
  struct Case {
    const char *what;
    udint4 mode, tenancy, tenant;
    bool bound;
  } cases[] = {
      {"MP node with tenancy", INI_DPC_MODE_MP, 1, 42, true},
      {"session without a tenant", INI_DPC_MODE_MP, 1, 0, false},
      {"SP node", INI_DPC_MODE_SP, 1, 42, false},
      {"no tenancy", INI_DPC_MODE_MP, 0, 42, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ini_set_value(INI_DPC_MODE, c.mode);
    ini_set_value(INI_DPC_TENANCY, c.tenancy);
    rt_env env;
    rt_env_init(&env);
    ini_host_sess sess{nullptr, c.tenant};
    ini_kxenv_attr_set_sess(&env, &sess);
    EXPECT_EQ(env.sess, &sess);
    ini_tenant *t = ini_kxenv_attr_get_tenant_ini(&env);
    ASSERT_EQ(t != nullptr, c.bound);
    // Only the bound case goes on to the reads and unbinding below.
    if (t == nullptr) continue;
    EXPECT_EQ(t->id, c.tenant);
    // Reads through the environment now go to the tenant's copy.
    const udint8 v = 4;
    // The call returns a node that must be given back, so it goes straight into the free function;
    // the 4 is written only to the tenant's value in force.
    ini_tenant_ini_node_free_low(
        &env, ini_tenant_mod_ini_mem(&env, INI_COMPATIBLE_MODE, INI_TENANT_INT, INI_TENANT_IN_FORCE,
                                     &v, t));
    EXPECT_EQ(ini_get_value2(&env, INI_COMPATIBLE_MODE), 4);
    EXPECT_EQ(ini_get_value2(nullptr, INI_COMPATIBLE_MODE), 0);
    // Another session without a tenant unbinds; a reset clears both.
    ini_host_sess plain{nullptr, 0};
    // Binding replaces the earlier tenant even when the new session has none; otherwise this
    // session would read the previous one's values.
    ini_kxenv_attr_set_sess(&env, &plain);
    EXPECT_EQ(ini_kxenv_attr_get_tenant_ini(&env), nullptr);
    ini_kxenv_attr_set_sess(&env, &sess);
    ini_kxenv_attr_reset_sess(&env);
    EXPECT_EQ(env.sess, nullptr);
    EXPECT_EQ(ini_kxenv_attr_get_tenant_ini(&env), nullptr);
    // With the tenant gone, the same environment reads the 0 in force again.
    EXPECT_EQ(ini_get_value2(&env, INI_COMPATIBLE_MODE), 0);
  }
}

TEST_F(SessValues, TextWithANullByTheSecondRecordTheSessionOrTheValuesInForce) {
  // The two links differ only in the second field, which is the flag that turns the answer to 0
  // even when the record's own copy is 1.
  ini_host_rec_link quiet{0, 0}, flagged{0, 1};
  ini_info sess_rec = global_ini_info;
  ini_host_sess sess{nullptr, 0, &sess_rec};
  struct Case {
    const char *what;
    ini_host_rec rec;
    // These choose where the answer can come from: the record passed in, the one in the
    // environment, or the session. With none set, the values in force decide.
    bool rec_given, rec_in_env, with_sess;
    // sess_ops goes into the session's own record, while ops and mode are put in force; giving
    // them different values shows which one was read.
    udint4 sess_ops, ops, mode;
    sdint4 want;
  } cases[] = {
      {"record: a link flag", {&flagged, 1, 4, 0}, true, false, false, 0, 0, 0, 0},
      {"record: its STR_NULL_OPS copy", {&quiet, 1, 0, 0}, true, false, false, 0, 0, 0, 1},
      {"record: its mode 7", {nullptr, 0, 7, 0}, true, false, false, 0, 1, 0, 1},
      {"record: its mode 2, whatever is in force",
       {nullptr, 0, 2, 0},
       true,
       false,
       false,
       0,
       1,
       3,
       0},
      {"the environment's record", {nullptr, 0, 4, 0}, false, true, false, 0, 0, 0, 1},
      {"the session's STR_NULL_OPS", {}, false, false, true, 1, 0, 0, 1},
      {"the session's is 0: mode 3 in force", {}, false, false, true, 0, 1, 3, 1},
      {"the session's is 0, in force 1 is not read", {}, false, false, true, 0, 1, 0, 0},
      {"no session: in force", {}, false, false, false, 0, 1, 0, 1},
      {"no session: mode 2 in force", {}, false, false, false, 0, 0, 2, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ini_set_value_low(INI_STR_NULL_OPS_COMPATIBLE, c.ops, 0);
    ini_set_value_low(INI_COMPATIBLE_MODE, c.mode, 0);
    // Written for every case, with or without a session, so no case inherits the previous one's
    // setting.
    ini_set_sess_value(nullptr, &sess_rec, INI_STR_NULL_OPS_COMPATIBLE, c.sess_ops);
    rt_env env;
    rt_env_init(&env);
    env.sess = c.with_sess ? &sess : nullptr;
    env.host2 = c.rec_in_env ? (void *)&c.rec : nullptr;
    EXPECT_EQ(ini_get_str_add_as_null(c.rec_given ? &c.rec : nullptr, &env), c.want);
  }
  ini_set_value_low(INI_STR_NULL_OPS_COMPATIBLE, 1, 0);
  // With neither record nor environment the function must still answer, from the values in force.
  EXPECT_EQ(ini_get_str_add_as_null(nullptr, nullptr), 1);
}

}  // namespace
