// Library settings, their tenant-aware getters and the hook table.
#include "dta/dta_var.h"

#include <gtest/gtest.h>

#include <vector>

#include "dta/ini_fake.h"
#include "dta/ini_seam.h"

namespace {

// Varies the three arguments the callers care about and fixes the other ten. The string length
// limit has no argument of its own, because the initialiser derives it from rec_len_limit.
void init(sdint4 rec_len_limit, sdint4 use_new_hash = 0, sdint4 time_zone = 0) {
  dta_dll_var_init(2000, 77, 1, rec_len_limit, 0, use_new_hash, 64, time_zone, 2, 1, 1, 1, 1);
}

// Takes no guard and reads the process-wide settings directly, so it passes only while the tests
// that write them put them back.
TEST(DtaVar, BuiltInDefaults) {
  const dta_var &v = global_dta_var;
  EXPECT_EQ(v.bdta_size, 1000);
  EXPECT_EQ(v.aux_size, 8912);
  EXPECT_EQ(v.blank_pad_mode, 0);
  EXPECT_EQ(v.rec_len_limit, 1024);
  EXPECT_EQ(v.str_len_limit, 1024);
  EXPECT_EQ(v.str_case_sensitive, 1);
  EXPECT_EQ(v.use_new_hash, 0);
  EXPECT_EQ(v.coldata_pool_size, 0);
  EXPECT_EQ(v.time_zone, 0);
  EXPECT_EQ(v.compatible_mode, 0);
  EXPECT_EQ(v.double_mode, 0);
  EXPECT_EQ(v.space_compare_mode, 0);
  EXPECT_EQ(v.my_fault_tolerant, 0);
  EXPECT_EQ(v.float_mode, 0);
  // With a null session a getter answers from the library settings, hence the same 1000 as the
  // field above.
  EXPECT_EQ(dta_var_get_bdta_size(nullptr), 1000);
  EXPECT_EQ(dta_var_get_compatible_mode(nullptr), 0);
  for (void *s : global_dta_hook.slot) EXPECT_EQ(s, nullptr);
}

TEST(DtaVar, InitSetsEveryField) {
  DtaVarGuard g;
  // The hash and time zone arguments are deliberately wider than what is kept of them: 0x1FF
  // leaves 0xFF and 0x12345 leaves 0x2345.
  dta_dll_var_init(2000, 77, 1, 4000, 0, 0x1FF, 64, 0x12345, 2, 1, 1, 1, 1);
  const dta_var &v = global_dta_var;
  EXPECT_EQ(v.bdta_size, 2000);
  EXPECT_EQ(v.aux_size, 77);
  EXPECT_EQ(v.blank_pad_mode, 1);
  EXPECT_EQ(v.rec_len_limit, 4000);
  // Follows the record limit, since 4000 is below the string cap of 8187.
  EXPECT_EQ(v.str_len_limit, 4000);
  EXPECT_EQ(v.str_case_sensitive, 0);
  EXPECT_EQ(v.use_new_hash, 0xFF);  // low byte
  EXPECT_EQ(v.coldata_pool_size, 64);
  EXPECT_EQ(v.time_zone, 0x2345);  // low 16 bits
  EXPECT_EQ(v.compatible_mode, 2);
  EXPECT_EQ(v.double_mode, 1);
  EXPECT_EQ(v.space_compare_mode, 1);
  EXPECT_EQ(v.my_fault_tolerant, 1);
  EXPECT_EQ(v.float_mode, 1);
  // A negative zone has to survive the cut to 16 bits. -480 becomes 0xFE20, which reads back as
  // -480 only from a signed field; unsigned it would be 65056.
  dta_dll_var_init(1, 2, 0, 100, 1, 1, 0, -480, 0, 0, 0, 0, 0);
  EXPECT_EQ(v.time_zone, -480);
}

// The string limit is the smaller of the record limit and 8187, compared as unsigned numbers. So
// 8188 gives 8187, and -1 counts as 4294967295 and also gives 8187, where a signed comparison
// would have left -1. The record limit itself is stored uncapped.
TEST(DtaVar, StringLimitCappedUnsigned) {
  DtaVarGuard g;
  struct Case {
    sdint4 rec, rec_after, str_after;
  } cases[] = {
      {8187, 8187, 8187}, {8188, 8188, 8187}, {32000, 32000, 8187},
      {100, 100, 100},    {0, 0, 0},          {-1, -1, 8187},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rec);
    init(c.rec);
    EXPECT_EQ(global_dta_var.rec_len_limit, c.rec_after);
    EXPECT_EQ(global_dta_var.str_len_limit, c.str_after);
  }
}

// ---- tenant-aware getters ----

using Getter = sdint4 (*)(void *);

// Ties a getter to the parameter it asks for and the library field it falls back to, so that one
// loop can check them all.
struct GetterCase {
  const char *name;
  Getter fn;
  sdint4 para;
  // A member pointer, applied to global_dta_var with .* to plant the fallback value.
  sdint4 dta_var::*field;
};

// The fault tolerance getter is absent because its tenant answer is computed from two parameters;
// it has a test of its own below.
const GetterCase k_getters[] = {
    {"bdta_size", dta_var_get_bdta_size, INI_BDTA_SIZE, &dta_var::bdta_size},
    {"colbdta_pool_size", dta_var_get_colbdta_pool_size, INI_COLDATA_POOL_SIZE,
     &dta_var::coldata_pool_size},
    {"compatible_mode", dta_var_get_compatible_mode, INI_COMPATIBLE_MODE,
     &dta_var::compatible_mode},
    {"double_mode", dta_var_get_double_mode, INI_DOUBLE_MODE, &dta_var::double_mode},
    {"space_compare_mode", dta_var_get_space_compare_mode, INI_SPACE_COMPARE_MODE,
     &dta_var::space_compare_mode},
    {"float_mode", dta_var_get_float_mode, INI_FLOAT_MODE, &dta_var::float_mode},
};

// Three different values reveal the source of an answer: 11 is the library setting, 22 the plain
// parameter and 33 the tenant's. 22 must not appear, as it would mean the getter asked for the
// parameter without first checking the node.
TEST(DtaVarGetters, TenantValueOnlyForASessionOnAMultiTenantNode) {
  int session = 0;
  // Just mode 1 with tenancy 1 qualifies. The row {2, 1} shows that a non-zero mode is not enough.
  struct Node {
    sdint4 mode, tenancy;
    bool tenant;
  } nodes[] = {{1, 1, true}, {1, 0, false}, {0, 1, false}, {2, 1, false}, {0, 0, false}};
  for (const GetterCase &g : k_getters) {
    for (const Node &n : nodes) {
      SCOPED_TRACE(testing::Message() << g.name << " mode " << n.mode << " tenancy " << n.tenancy);
      // Built anew for each pair, so that planted values do not carry over to the next getter or
      // node.
      DtaVarGuard guard;
      IniFake ini;
      ini.dpc_mode = n.mode;
      ini.tenancy = n.tenancy;
      global_dta_var.*g.field = 11;
      ini.set(g.para, 22);
      ini.set_tenant(g.para, 33);
      EXPECT_EQ(g.fn(&session), n.tenant ? 33 : 11);
      // A null session reads the library setting whatever the node.
      EXPECT_EQ(g.fn(nullptr), 11);
    }
  }
}

// The mode question comes first and settles the matter here, so the tenancy counter stays at 0
// although tenancy is on.
TEST(DtaVarGetters, TenancyIsAskedOnlyOnAnMpNode) {
  int session = 0;
  IniFake ini;
  ini.tenancy = 1;
  dta_var_get_compatible_mode(&session);
  EXPECT_EQ(ini.n_mode_calls, 1);
  EXPECT_EQ(ini.n_tenancy_calls, 0);
  dta_var_get_compatible_mode(nullptr);
  EXPECT_EQ(ini.n_mode_calls, 1);  // no session: nothing asked
}

// The tenant's answer is 1 in compatibility mode 4 when the low bit of the strict parameter is
// clear: 2 still gives 1, 3 gives 0. The library value 7 cannot result from that rule, so seeing 7
// proves the fallback was taken.
TEST(DtaVarGetters, MySqlFaultTolerantFromTheTenant) {
  int session = 0;
  struct Case {
    sdint4 mode, strict, want;
  } cases[] = {{4, 0, 1}, {4, 2, 1}, {4, 1, 0}, {4, 3, 0}, {2, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << "/" << c.strict);
    DtaVarGuard guard;
    IniFake ini;
    ini.multi_tenant();
    global_dta_var.my_fault_tolerant = 7;
    ini.set_tenant(INI_COMPATIBLE_MODE, c.mode);
    ini.set_tenant(INI_MY_STRICT_TABLES, c.strict);
    EXPECT_EQ(dta_var_get_my_fault_tolerant(&session), c.want);
    EXPECT_EQ(dta_var_get_my_fault_tolerant(nullptr), 7);
    // Switching tenancy off on the same fake sends the session back to the library value, so the
    // decision is made on each call.
    ini.tenancy = 0;
    EXPECT_EQ(dta_var_get_my_fault_tolerant(&session), 7);
  }
}

// No fake is installed, so these are the seam's own answers. An unknown parameter number such as
// 999999 yields 0 rather than an error.
TEST(IniSeam, DefaultsWithoutAHost) {
  int session = 0;
  EXPECT_EQ(ini_get_value2(nullptr, INI_BDTA_SIZE), 1000);
  EXPECT_EQ(ini_get_value2(&session, INI_GLOBAL_CHARSET), 0);
  EXPECT_EQ(ini_get_value2(&session, INI_GLOBAL_STR_CASE_SENSITIVE), 1);
  EXPECT_EQ(ini_get_value2(&session, 999999), 0);
  EXPECT_EQ(is_dpc_mp(), 0);
  EXPECT_EQ(ini_get_dpc_tenancy(), 0);
  EXPECT_EQ(ini_enable_oracle_date_fmt(), 0);
}

// One parameter gets a plain value and the other a tenant value. The plain one reaches the session
// even with tenancy on, while the tenant one falls back to 0 without a session or without tenancy.
TEST(IniSeam, TenantValueNeedsATenantParameterAndTenancy) {
  int session = 0;
  IniFake ini;
  ini.set(INI_CHAR_FIX_STORAGE, 1);
  ini.set_tenant(INI_LENGTH_IN_CHAR, 1);
  ini.tenancy = 1;
  // ini_get_value2 does not ask for an MP node; its getters do.
  EXPECT_EQ(ini_get_value2(&session, INI_LENGTH_IN_CHAR), 1);
  EXPECT_EQ(ini_get_value2(nullptr, INI_LENGTH_IN_CHAR), 0);
  EXPECT_EQ(ini_get_value2(&session, INI_CHAR_FIX_STORAGE), 1);
  ini.tenancy = 0;
  EXPECT_EQ(ini_get_value2(&session, INI_LENGTH_IN_CHAR), 0);
  // is_dpc_mp accepts mode 1 and refuses 3, while the raw mode is still handed out as 3.
  ini.dpc_mode = 3;
  EXPECT_EQ(is_dpc_mp(), 0);
  EXPECT_EQ(ini_get_dpc_mode(), 3);
  ini.dpc_mode = 1;
  EXPECT_EQ(is_dpc_mp(), 1);
}

// ---- hook table ----

std::vector<void *> marks(int n, uintptr_t base) {
  std::vector<void *> v;
  // The addresses are only compared, not followed, so consecutive numbers do: with base 0x1000 the
  // mark a[15] is 0x100F.
  for (int i = 0; i < n; i++) v.push_back(reinterpret_cast<void *>(base + i));
  return v;
}

TEST(DtaHook, ServerFormFillsItsTwentyThreeSlots) {
  DtaVarGuard g;
  void *old = reinterpret_cast<void *>(0xDEAD);
  // Filling the table with a known value first tells a slot left alone from one overwritten with
  // null.
  for (void *&s : global_dta_hook.slot) s = old;
  auto a = marks(23, 0x1000);
  dta_dll_hook_init(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
                    a[13], a[14], a[15], a[16], a[17], a[18], a[19], a[20], a[21], a[22]);
  // Target slot of each argument in order. The first 14 go straight across, then the gaps start:
  // argument 14 lands in slot 15, 18 in 22 and 19 in 26.
  const int slots[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                       12, 13, 15, 16, 17, 18, 22, 26, 27, 28, 29};
  // Slots missing from the list above must still hold the old mark.
  std::vector<void *> want(DTA_HOOK_N_SLOTS, old);
  for (int i = 0; i < 23; i++) want[slots[i]] = a[i];
  for (int s = 0; s < DTA_HOOK_N_SLOTS; s++) EXPECT_EQ(global_dta_hook.slot[s], want[s]) << s;
}

TEST(DtaHook, ToolsFormLeavesSlot26) {
  DtaVarGuard g;
  auto a = marks(38, 0x2000);
  dta_dll_hook_init_for_exe(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                            a[11], a[12], a[13], a[14], a[15], a[16], a[17], a[18], a[19], a[20],
                            a[21], a[22], a[23], a[24], a[25], a[26], a[27], a[28], a[29], a[30],
                            a[31], a[32], a[33], a[34], a[35], a[36], a[37]);
  // Arguments after slot 26 shift by one, so slot 27 takes a[26]. With 38 marks this indexing is
  // good for a table of at most 39 slots.
  for (int s = 0; s < DTA_HOOK_N_SLOTS; s++) {
    void *want = s < 26 ? a[s] : s == 26 ? nullptr : a[s - 1];
    EXPECT_EQ(global_dta_hook.slot[s], want) << s;
  }
}

// Starts from the table as the guards restored it; a leftover 0xDEAD from the earlier test would
// show up here.
TEST(DtaHook, ServerFormLeavesSlot14Empty) {
  DtaVarGuard g;
  auto a = marks(23, 0x3000);
  dta_dll_hook_init(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
                    a[13], a[14], a[15], a[16], a[17], a[18], a[19], a[20], a[21], a[22]);
  EXPECT_EQ(global_dta_hook.slot[14], nullptr);
}

}  // namespace
