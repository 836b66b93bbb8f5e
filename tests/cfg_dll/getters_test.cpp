// The small getters: the formulas and edge cases of time-outs, heart beat,
// checkpoints, compatibility, redo numbers, debug switches, pseudo-column
// names and the stack check.
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "base/aq_print.h"
#include "cfg_dll/cfg_upper.h"
#include "cfg_dll/ini_get.h"
#include "err/kxerr.h"
#include "ini_fixture.h"
#include "knl/rt_env.h"

namespace {

// Stores parameter values in the global record and checks what the getters derive from them,
// mostly with tables of inputs and expected answers. Values stay in force from one row to the next
// within a test, so a row must set whatever its getter reads, or rely on an earlier line having
// done so. The forbidden list and the debug switches live outside that record and are cleared
// separately. The later tests also install replacement functions, which have to be taken out again
// before other code runs.
class Getters : public IniRecords {
 protected:
  void SetUp() override {
    IniRecords::SetUp();
    memset(global_dbg_show_info, 0, sizeof global_dbg_show_info);
  }
  // Empties the forbidden list and the switches before the base class tears down, so a test that
  // stops early does not leave them to the next one.
  void TearDown() override {
    ini_rac_forbid_set(0, nullptr);
    memset(global_dbg_show_info, 0, sizeof global_dbg_show_info);
    IniRecords::TearDown();
  }
  // Applies the pairs in the order given. Parameters not named keep their values.
  static void set(std::initializer_list<std::pair<sdint4, udint4>> values) {
    for (auto [n, v] : values) ini_set_value_low(n, v, 0);
  }
};

TEST_F(Getters, RedoLogWriteTimeoutAndSuspendTimes) {
  // With more than one endpoint the result starts from half of IO_TIMEOUT, and half the slot
  // time-out replaces it when that half is 0 or larger. A result from 1 to 14 is then raised to
  // 15, but 0 stays 0: 14 with one endpoint gives 15, while 0 gives 0.
  struct Case {
    udint4 io, ok_ep, slot, want;
  } cases[] = {
      {20, 1, 0, 20},   // one endpoint: IO_TIMEOUT itself
      {20, 2, 0, 15},   // half is 10, raised to 15
      {20, 2, 40, 15},  // half 10 below slot half 20: 10, raised to 15
      {60, 2, 40, 20},  // slot half 20 below half 30
      {1, 2, 40, 20},   // half 0: slot half
      {1, 2, 0, 0},     // half 0 without a slot time-out stays 0
      {0, 1, 0, 0},    {14, 1, 0, 15}, {15, 1, 0, 15}, {16, 1, 0, 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.io << " " << c.ok_ep << " " << c.slot);
    set({{INI_IO_TIMEOUT, c.io}, {INI_VLX_N_OK_EP, c.ok_ep}, {INI_VLX_SLOT_WAIT_TIMEOUT, c.slot}});
    EXPECT_EQ(ini_rlog_write_timeout_get(nullptr), c.want);
  }
  // Suspend: t = 20.
  set({{INI_IO_TIMEOUT, 20}, {INI_VLX_N_OK_EP, 1}});
  // With sync 0 the answer is the smaller of t and DW_SUSPEND_TIME: 25 gives 20 and 18 gives 18.
  // The async answer follows that same rule in each row, whatever sync is, and does not fall below
  // 15.
  struct Susp {
    udint4 redos_wait, dw_suspend;
    sdint4 sync;
    udint4 want, async_want;
  } susp[] = {
      {30, 0, 1, 20, 15},  // below REDOS_WAIT_TIMEOUT: t
      {20, 0, 1, 10, 15},  // at it: half of it
      {0, 0, 0, 0, 15},    // DW_SUSPEND_TIME 0 gives 0, async at least 15
      {0, 25, 0, 20, 20},  // t below DW_SUSPEND_TIME
      {0, 18, 0, 18, 18},
  };
  for (const Susp &c : susp) {
    SCOPED_TRACE(testing::Message() << c.redos_wait << " " << c.dw_suspend << " " << c.sync);
    set({{INI_REDOS_WAIT_TIMEOUT, c.redos_wait}, {INI_DW_SUSPEND_TIME, c.dw_suspend}});
    EXPECT_EQ(ini_calc_suspend_time(nullptr, c.sync), c.want);
    EXPECT_EQ(ini_get_async_suspend_timeout(nullptr), c.async_want);
  }
}

TEST_F(Getters, HeartBeatAlignment) {
  // The time-out is raised to at least three intervals: with 10, a time-out of 20 becomes 30 and
  // 31 stays. If either value is 0, both become 0. Three times 0x60000000 does not fit into 32
  // bits, so the time-out stops at 0xFFFFFFFF and does not wrap.
  struct Case {
    udint4 iv, to, want_iv, want_to;
  } cases[] = {
      {10, 20, 10, 30},
      {10, 30, 10, 30},
      {10, 31, 10, 31},
      {0, 20, 0, 0},
      {10, 0, 0, 0},
      {0, 0, 0, 0},
      {0x60000000u, 5, 0x60000000u, 0xFFFFFFFFu},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.iv << " " << c.to);
    set({{INI_CONN_HEART_BEAT_INTERVAL, c.iv}, {INI_CONN_HEART_BEAT_TIMEOUT, c.to}});
    // The check stores the corrected pair back into the parameters, which is why the results are
    // read with ini_get_value.
    EXPECT_EQ(ini_check_heart_beat(nullptr), 0);
    EXPECT_EQ(ini_get_value(nullptr, nullptr, INI_CONN_HEART_BEAT_INTERVAL), c.want_iv);
    EXPECT_EQ(ini_get_value(nullptr, nullptr, INI_CONN_HEART_BEAT_TIMEOUT), c.want_to);
  }
}

TEST_F(Getters, CheckpointsAndFlushRate) {
  set({{INI_CKPT_RLOG_SIZE, 0}, {INI_CKPT_DIRTY_PAGES, 0}});
  // A stored 0 is not handed on: the caller gets 0xFFFFFFFE, one below the largest 32-bit value.
  EXPECT_EQ(ini_get_ckpt_rlog_size(), 0xFFFFFFFEu);
  EXPECT_EQ(ini_get_ckpt_dirty_pages(), 0xFFFFFFFEu);
  set({{INI_CKPT_RLOG_SIZE, 128}, {INI_CKPT_DIRTY_PAGES, 7}});
  EXPECT_EQ(ini_get_ckpt_rlog_size(), 128u);
  EXPECT_EQ(ini_get_ckpt_dirty_pages(), 7u);

  ini_set_double_value_low(INI_CKPT_FLUSH_RATE, 5.0, 0);
  // The rate must be above 0 and at most 100. The setter returns the previous rate whether or not
  // it accepts the new one, so its result does not tell success from refusal.
  for (double bad : {0.0, -1.0, 100.5}) {
    EXPECT_EQ(ini_ckpt_flush_rate_set(bad), 5.0) << bad;
    EXPECT_EQ(ini_ckpt_flush_rate(), 5.0) << bad;
  }
  // Returns the old 5.0 although 100 was stored.
  EXPECT_EQ(ini_ckpt_flush_rate_set(100), 5.0);
  EXPECT_EQ(ini_ckpt_flush_rate(), 100.0);
}

TEST_F(Getters, CompatibilityTests) {
  using fn = sdint4 (*)();
  // Two of the functions take an environment, so small lambdas pass null and give the whole table
  // one signature.
  struct Bit {
    fn f;
    udint4 bit;
  } bits[] = {{ini_is_mysql_illegal_varchar_cast_digit, 2},
              {ini_is_mysql_div_zero, 4},
              {ini_is_mysql_cast_char_compatible, 8},
              {ini_is_mysql_cast_charn_compatible, 16},
              {[] { return ini_is_mysql_fault_tolerant(nullptr); }, 1},
              {[] { return ini_is_mysql_fault_tolerant_tenant(nullptr); }, 1}};
  for (const Bit &b : bits) {
    SCOPED_TRACE(b.bit);
    set({{INI_COMPATIBLE_MODE, 4}, {INI_MY_STRICT_TABLES, 0x1F & ~b.bit}});
    // All bits but the tested one are set, so a getter that looked at a wrong bit would answer 0.
    // For bit 4 the mask is 0x1B.
    EXPECT_EQ(b.f(), 1);
    set({{INI_MY_STRICT_TABLES, b.bit}});
    // Only the tested bit is set now, and the mode is still 4 from the line before. The last step
    // clears the bits but changes the mode, so the mode alone must give 0.
    EXPECT_EQ(b.f(), 0);
    set({{INI_COMPATIBLE_MODE, 2}, {INI_MY_STRICT_TABLES, 0}});
    EXPECT_EQ(b.f(), 0);
  }
  set({{INI_COMPATIBLE_MODE, 2}, {INI_ORA_DATE_FMT, 1}});
  EXPECT_EQ(ini_enable_oracle_date_fmt(), 1);
  set({{INI_ORA_DATE_FMT, 0}});
  EXPECT_EQ(ini_enable_oracle_date_fmt(), 0);

  // The low flag is 2 in mode 7 and 1 in modes 4 and 0, whatever the check parameter says. The
  // full flag equals the low one while CHAR_CHECK_INTEGRATED is 1 and is 0 otherwise.
  struct Incmp {
    udint4 mode, check;
    sdint4 low, flag;
  } incmp[] = {{7, 1, 2, 2}, {4, 1, 1, 1}, {7, 0, 2, 0}, {0, 0, 1, 0}};
  for (const Incmp &c : incmp) {
    set({{INI_COMPATIBLE_MODE, c.mode}, {INI_CHAR_CHECK_INTEGRATED, c.check}});
    EXPECT_EQ(ini_mbstr_get_incmp_flag_low(nullptr), c.low);
    EXPECT_EQ(ini_mbstr_get_incmp_flag(nullptr), c.flag);
  }
}

TEST_F(Getters, SmallSwitchesAndNumbers) {
  set({{INI_EXTERNAL_CIPHER_ID, 0}, {INI_EXTERNAL_HASH_ID, 0}});
  // Zero counts as not set and is replaced by a fixed id. Other values pass through unchanged.
  EXPECT_EQ(ini_get_external_cipher_id_for_backup(nullptr), 2052u);
  EXPECT_EQ(ini_get_external_hash_id_for_backup(nullptr), 4608u);
  set({{INI_EXTERNAL_CIPHER_ID, 7}, {INI_EXTERNAL_HASH_ID, 9}});
  EXPECT_EQ(ini_get_external_cipher_id_for_backup(nullptr), 7u);
  EXPECT_EQ(ini_get_external_hash_id_for_backup(nullptr), 9u);

  // The rows fit pages raised to at least 1024 and then divided by the nodes: 1024 / 4 = 256, 4000
  // / 4 = 1000, and 1024 / 2000 = 0 by integer division. With one node, or with keep set, the page
  // count comes back as given.
  struct Scan {
    udint4 nodes, pages;
    sdint4 keep;
    udint4 want;
  } scans[] = {{4, 3, 0, 256}, {4, 3, 1, 3}, {1, 3, 0, 3}, {4, 4000, 0, 1000}, {2000, 3, 0, 0}};
  for (const Scan &s : scans) {
    set({{INI_VLX_NODE, s.nodes}});
    EXPECT_EQ(ini_max_scan_pages_get(nullptr, s.pages, nullptr, s.keep), s.want) << s.nodes;
  }

  // The real number is the product-free sum of both counts, 2 + 3 = 5, but a first count of 1
  // ignores the second. The receive pair works likewise, 4 + 4 = 8, and a first count of 0 gives 0
  // even beside 9. The maximum is the larger of the two sums, and the last column also takes in
  // REDO_PARALLEL_NUM: the larger of 8 and 9 is 9.
  struct Redo {
    udint4 pll, roll, recv, recv_roll, redo, real, real_recv, max, redo_recv;
  } redos[] = {
      {1, 5, 0, 5, 0, 1, 0, 1, 1},
      {2, 3, 0, 9, 1, 5, 0, 5, 5},
      {2, 3, 4, 4, 9, 5, 8, 8, 9},
  };
  for (const Redo &r : redos) {
    set({{INI_REDOS_PARALLEL_NUM, r.pll},
         {INI_REDOS_ROLL_PARALLEL_NUM, r.roll},
         {INI_REDOS_RECV_PLL_NUM, r.recv},
         {INI_REDOS_RECV_ROLL_PLL_NUM, r.recv_roll},
         {INI_REDO_PARALLEL_NUM, r.redo}});
    EXPECT_EQ(ini_get_real_redos_parallel_num(nullptr), r.real);
    EXPECT_EQ(ini_get_real_redos_recv_pll_num(nullptr), r.real_recv);
    EXPECT_EQ(ini_get_max_redos_parallel_num(nullptr), r.max);
    EXPECT_EQ(ini_get_real_redo_recv_pll_num(nullptr), r.redo_recv);
  }

  set({{INI_HP_DDL_LOCK_MODE, 1}, {INI_MPP_INI, 0}, {INI_PARALLEL_POLICY, 0}});
  // The steps build on each other. Policy 2 switches the mode off, the BP mode switches it on
  // again in spite of that policy, and MPP_INI 1 switches it off even then.
  EXPECT_EQ(ini_is_hp_ddl_lock_mode(nullptr), 1);
  set({{INI_PARALLEL_POLICY, 2}});
  EXPECT_EQ(ini_is_hp_ddl_lock_mode(nullptr), 0);
  set({{INI_DPC_MODE, INI_DPC_MODE_BP}});
  EXPECT_EQ(ini_is_hp_ddl_lock_mode(nullptr), 1);
  set({{INI_MPP_INI, 1}});
  EXPECT_EQ(ini_is_hp_ddl_lock_mode(nullptr), 0);

  set({{INI_USE_PLN_POOL, 0}, {INI_ENABLE_PLN_PRESEARCH, 3}, {INI_DYN_SQL_CAN_CACHE, 1}});
  // Both answers are 0 while the plan pool is off, whatever their own parameters hold. With the
  // pool on, the stored 3 is reported as 1.
  EXPECT_EQ(ini_enable_pln_presearch(nullptr), 0);
  EXPECT_EQ(ini_dyn_sql_can_cache(), 0);
  set({{INI_USE_PLN_POOL, 1}});
  EXPECT_EQ(ini_enable_pln_presearch(nullptr), 1);
  EXPECT_EQ(ini_dyn_sql_can_cache(), 1);

  for (udint4 n : {0u, 512u, 4096u}) EXPECT_EQ(ini_check_global_page_enc_slice_size(n), 1) << n;
  // The accepted sizes are separate values and not a range: 1024 is refused although 512 and 4096
  // are accepted.
  for (udint4 n : {1u, 1024u, 8192u}) EXPECT_EQ(ini_check_global_page_enc_slice_size(n), 0) << n;

  static const udint4 forbid[] = {5, 282};
  EXPECT_EQ(ini_rac_forbid_ini(5), 0);
  // The number searched for below is the last entry, so the search has to reach the end of the
  // list.
  ini_rac_forbid_set(2, forbid);
  EXPECT_EQ(ini_rac_forbid_ini(282), 1);
  EXPECT_EQ(ini_rac_forbid_ini(6), 0);
  EXPECT_EQ(ini_get_addr(nullptr, nullptr, INI_BUFFER), kxini_alter_array_1[INI_BUFFER].value);
  // KXINI_COUNT is one past the last parameter and has no address.
  EXPECT_EQ(ini_get_addr(nullptr, nullptr, KXINI_COUNT), nullptr);
}

TEST_F(Getters, DebugSwitches) {
  set({{INI_MAX_PARALLEL_DEGREE, 200}});
  // A value that a switch does not take is refused with -3503. Switch 3 takes numbers up to 127,
  // and the degree of 200 set above keeps the parallel limit out of the way. Numbers 0 and 7 are
  // no switches: setting them returns 0 but stores nothing.
  struct Case {
    sdint4 sw;
    udint4 value;
    sdint4 rc;
  } cases[] = {{1, 1, 0},   {1, 2, -3503},   {2, 1, 0}, {4, 1, 0}, {4, 5, -3503},
               {3, 127, 0}, {3, 128, -3503}, {7, 1, 0}, {0, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << " " << c.value);
    // Read before the call, so that a refused or ignored value can be shown to have changed
    // nothing.
    const udint4 before = ini_get_global_dbg_show_info(c.sw);
    EXPECT_EQ(ini_set_global_dbg_show_info(nullptr, c.sw, c.value), c.rc);
    const bool stores = c.rc == 0 && c.sw >= 1 && c.sw <= 4;
    EXPECT_EQ(ini_get_global_dbg_show_info(c.sw), stores ? c.value : before);
  }
  // Switch 3 must stay below MAX_PARALLEL_DEGREE.
  set({{INI_MAX_PARALLEL_DEGREE, 16}});
  // The limit itself is already too large: with a degree of 16 the highest value is 15.
  EXPECT_EQ(ini_set_global_dbg_show_info(nullptr, 3, 16), -3503);
  EXPECT_EQ(ini_set_global_dbg_show_info(nullptr, 3, 15), 0);
  EXPECT_EQ(ini_get_global_dbg_show_info(7), 0u);
}

TEST_F(Getters, DebugAssertHaltsOnlyAtItsLevel) {
  set({{INI_SYS_DEBUG_FLAG, 2}});
  // With the flag at 2, a call at level 3 returns and a call at level 2 ends the process.
  // EXPECT_DEATH runs its statement in a child process, so the test itself goes on.
  EXPECT_EQ(sys_debug_assert_fault_ex(nullptr, "never", -1, 3), 2);
  EXPECT_DEATH(sys_debug_assert_fault_ex(nullptr, "assert fault", -77, 2), "assert fault");
}

TEST_F(Getters, PseudoColumnNames) {
  ini_set_str_value(INI_PESUDO_TRXID_NAME, "TRXID");
  ini_set_str_value(INI_PESUDO_PHYROWID_NAME, "PHYROWID");
  // Copied after both names are set. The setters below change this copy and the checks read it
  // through the table's offsets.
  ini_info rec = global_ini_info;
  // The record is not reset between rows, so each row starts from the names the one before left. A
  // refused name leaves both as they were. Names are compared without regard to case, which is why
  // TRXID is refused for the second name while trxid is in force. Replacing TRXID by trxid stores
  // the new spelling, whereas phyrowid over PHYROWID keeps the old one.
  struct Case {
    bool trx;
    std::string name;
    const char *want_trx, *want_phy;
  } cases[] = {
      {true, "rowid", "TRXID", "PHYROWID"},
      {true, "RowNum", "TRXID", "PHYROWID"},
      {true, "sys_hide_col_tabid", "TRXID", "PHYROWID"},
      {true, "phyrowid", "TRXID", "PHYROWID"},  // the other name in force
      {true, "", "TRXID", "PHYROWID"},
      {true, std::string(129, 'T'), "TRXID", "PHYROWID"},
      {true, "MYTRX", "MYTRX", "PHYROWID"},
      {true, "trxid", "trxid", "PHYROWID"},  // its own value in force is allowed
      {false, "TRXID", "trxid", "PHYROWID"},
      {false, "phyrowid", "trxid", "PHYROWID"},
      {false, "PHY2", "trxid", "PHY2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    (c.trx ? ini_set_pseudo_trxid_name : ini_set_pseudo_phyrowid_name)(nullptr, &rec,
                                                                       c.name.c_str());
    EXPECT_STREQ((const char *)&rec + kxini_alter_array_1[INI_PESUDO_TRXID_NAME].offset,
                 c.want_trx);
    EXPECT_STREQ((const char *)&rec + kxini_alter_array_1[INI_PESUDO_PHYROWID_NAME].offset,
                 c.want_phy);
  }
  // 128 characters are the longest name accepted. The row with 129 above was refused.
  std::string longest(128, 'Q');
  ini_set_pseudo_trxid_name(nullptr, &rec, longest.c_str());
  EXPECT_EQ(std::string((const char *)&rec + kxini_alter_array_1[INI_PESUDO_TRXID_NAME].offset),
            longest);
}

// Deep recursion until the check says stop; returns the depth reached.
int depth_until_stop(const char *top, int depth) {
  // A volatile buffer cannot be dropped, so each level really uses at least 1 KiB of stack.
  volatile char pad[1024];
  pad[0] = (char)depth;
  if (ini_check_work_thrd_stack_overflow(top)) return depth;
  // Reading pad after the call keeps this from becoming a tail call, which would reuse one frame
  // and never get deeper.
  return depth_until_stop(top, depth + 1) + pad[0] * 0;
}

void *deep_thread(void *out) {
  // A local of the thread's first function marks the upper end of the stack that the recursion
  // then uses.
  char top = 0;
  *(int *)out = depth_until_stop(&top, 0);
  return nullptr;
}

TEST_F(Getters, StackCheckWithoutALimitUsesTheThreadsOwnStack) {
  char here = 0;
  // Near the current position there is room: never 1 for every address.
  EXPECT_EQ(ini_check_work_thrd_stack_overflow(&here), 0);
  // A thread of 1 MiB stops before its end and after some levels (frames of
  // a sanitizer build are several times larger: 60 levels under TSan).
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1u << 20);
  int depth = -1;
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, deep_thread, &depth), 0);
  // The thread writes depth, so it must have ended before the value is read.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_GT(depth, 16);
  // Frames of at least 1 KiB in a stack of 1 MiB allow fewer than 1024 levels.
  EXPECT_LT(depth, 1024);
  // With a limit the distance from the address decides.
  global_ini_info.work_thrd_stack_limit = 4096;
  EXPECT_EQ(ini_check_work_thrd_stack_overflow(&here), 0);
  // An address 4 KiB above this frame, made from its number (not an element
  // of any object).
  const void *above = reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(&here) + 4096);
  // The stack grows downwards and the check runs below this frame, so the distance is at least the
  // limit of 4096.
  EXPECT_EQ(ini_check_work_thrd_stack_overflow(above), 1);
}

TEST_F(Getters, TraceDefaultPath) {
  // A system path on a storage server or a distributed file system is recognised by its start, and
  // the trace directory then goes below the configuration path. An empty system path gives plain
  // "/trace" and does not fall back.
  struct Case {
    const char *sys, *config, *want;
  } cases[] = {
      {"/db/sys", "/db/cfg", "/db/sys/trace"},
      {"+DATA/sys", "/db/cfg", "/db/cfg/trace"},  // storage server
      {"$/dfs/sys", "/db/cfg", "/db/cfg/trace"},  // distributed file system
      {"", "/db/cfg", "/trace"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sys);
    ini_set_str_value(INI_SYSTEM_PATH, c.sys);
    ini_set_str_value(INI_CONFIG_PATH, c.config);
    EXPECT_EQ(ini_set_trace_default_path(nullptr), 0);
    EXPECT_STREQ(ini_get_str_value(nullptr, INI_TRACE_PATH), c.want);
  }
  // A system path that leaves no room for "/trace" keeps the old trace path.
  ini_set_str_value(INI_SYSTEM_PATH, std::string(252, 'a').c_str());
  // 252 characters and the six of "/trace" make 258. The trace path that must survive is the one
  // set by the last row.
  EXPECT_EQ(ini_set_trace_default_path(nullptr), -838);
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_TRACE_PATH), "/trace");
}

TEST_F(Getters, TitleAndPortUnderTheConsoleSwitch) {
  strcpy(global_ini_info.ini_path, "/db/kx.ini");
  ini_set_value_low(INI_PORT_NUM, 5236, 0);
  struct Case {
    const char *sock;
    sdint4 console;
    const char *want;
  } cases[] = {
      {"", 1, "\033]0;ZEDAZAZU /db/kx.ini : 5236 \a"},
      {"/tmp/s.sock", 1, "\033]0;ZEDAZAZU /db/kx.ini : 5236 (/tmp/s.sock)\a"},
      {"/tmp/s.sock", 0, ""},
  };
  // The console switch is global to the process, so its value is kept here and put back at the
  // end.
  const sdint4 was = aq_print_get_console();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    ini_set_str_value(INI_UNIX_SOCKET_PATHNAME, c.sock);
    // The switch is set before the capture starts, so the captured text holds just what the title
    // function prints.
    aq_print_set_console(c.console);
    testing::internal::CaptureStdout();
    ini_show_title_and_port();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want);
  }
  aq_print_set_console(1);
  char host[129] = {0};
  // gethostname need not end a shortened name with a zero, so the last byte of the zeroed buffer
  // is left out of the given size.
  gethostname(host, 128);
  testing::internal::CaptureStdout();
  // Clearing does not print an empty title but one that holds the host name.
  ini_clear_title_and_port();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("\033]0; ") + host + " \a");
  aq_print_set_console(was);
}

// Depends on the parameter number alone, so a borrowed answer can be told from a stored one.
sdint4 lent_value(sdint4 para) { return para + 7; }
sdint4 reads_tenant(void *) { return 1; }

TEST_F(Getters, InlineReadAnswersAsTheCallInEveryState) {
  ini_set_value_low(INI_COMPATIBLE_MODE, 4, 0);
  rt_env env;
  rt_env_init(&env);
  // Each enter changes global state and its leave must undo it before the next row. The mutex in
  // particular is created again, since the rows after it and the teardown expect a started state.
  struct Case {
    const char *what;
    void (*enter)();
    void (*leave)();
  } cases[] = {
      {"started", [] {}, [] {}},
      {"lent",
       [] {
         ini_seam s{};
         s.global_value = lent_value;
         ini_seam_set(&s);
       },
       [] { ini_seam_set(nullptr); }},
      {"not started", [] { ini_mutex_free(); }, [] { ini_mutex_create(); }},
      {"a tenant may answer", [] { global_cfg_hook.env_reads_tenant = reads_tenant; },
       [] { global_cfg_hook.env_reads_tenant = nullptr; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.enter();
    // Covers two real parameters and the numbers just outside the table at either end, for which
    // both reads must agree as well.
    for (sdint4 n : {INI_COMPATIBLE_MODE, INI_BUFFER, -1, KXINI_COUNT}) {
      EXPECT_EQ(ini_get_value2_inline(nullptr, n), ini_get_value2(nullptr, n)) << n;
      EXPECT_EQ(ini_get_value2_inline(&env, n), ini_get_value2(&env, n)) << n;
    }
    c.leave();
  }
  // Equal answers alone would also pass if both reads failed alike, so the stored value is checked
  // once more after all states have been left.
  EXPECT_EQ(ini_get_value2_inline(nullptr, INI_COMPATIBLE_MODE), 4);
}

udint4 one_group(udint2 type) { return type == CFG_DCR_GRP_ASM ? 1 : 0; }
sdint4 ep_fails(void *, udint2, udint4, char *, udint4, sdint4 *) { return CFG_EC_INVALID_EP; }
sdint4 ep_ok(void *, udint2, udint4 ep, char *host, udint4 size, sdint4 *port) {
  // Builds the host from the endpoint number, so endpoint 2 must come back as asm2.local.
  snprintf(host, size, "asm%u.local", ep);
  *port = 9000;
  return 0;
}
sdint4 asm_port_7000() { return 7000; }
const char *dcr_path() { return "/dev/dcr"; }
udint2 self_five() { return 5; }
udint2 self_six() { return 6; }
// Knows a single member: type 4 with number 5 belongs to group 2. Any other pair gives -1.
sdint4 group_of_five(udint2 type, udint2 seqno) { return type == 4 && seqno == 5 ? 2 : -1; }
sdint4 group_of_any(udint2, udint2) { return 2; }
// Reports three members even when max is smaller and fills in no more than max of them, so the
// count can exceed the entries written.
sdint4 grp_info(sdint4 group, udint4 *n, udint2 *seqnos, udint4 max) {
  const udint2 s[] = {3, 5, 9};
  *n = 3;
  for (udint4 i = 0; i < 3 && i < max; ++i) seqnos[i] = s[i];
  return group == 2 ? 0 : -1;
}

TEST_F(Getters, ClusterResourceLookUps) {
  using Fill = void (*)(cfg_upper &);
  // The rows add one service at a time. A missing service or group is no error and leaves found at
  // 0. Once a group exists found is 1, even if the endpoint look-up then fails.
  struct Case {
    const char *what;
    Fill fill;
    sdint4 rc, found, port;
    const char *host;
  } asm_cases[] = {
      {"no services", [](cfg_upper &) {}, 0, 0, -1, ""},
      {"no storage-server group",
       [](cfg_upper &u) { u.dcr_get_n_group = [](udint2) { return 0u; }; }, 0, 0, -1, ""},
      {"endpoint look-up fails",
       [](cfg_upper &u) { u.dcr_get_n_group = one_group, u.dcr_get_ep_info_by_type = ep_fails; },
       CFG_EC_INVALID_EP, 1, -1, ""},
      {"the endpoint's port",
       [](cfg_upper &u) { u.dcr_get_n_group = one_group, u.dcr_get_ep_info_by_type = ep_ok; }, 0, 1,
       9000, "asm2.local"},
      {"KXDCR_ASM_PORT wins",
       [](cfg_upper &u) {
         u.dcr_get_n_group = one_group, u.dcr_get_ep_info_by_type = ep_ok;
         u.kxdcr_asm_port = asm_port_7000;
       },
       0, 1, 7000, "asm2.local"},
  };
  for (const Case &c : asm_cases) {
    SCOPED_TRACE(c.what);
    cfg_upper up{};
    c.fill(up);
    cfg_upper_set(&up);
    // The outputs start with values that no row expects, which shows that they are reset on each
    // path, failures included.
    sdint4 found = 9, port = 9;
    char host[CFG_DCR_HOST_LEN] = "old", msg[KXERR_DESC_BUF_LEN] = "";
    EXPECT_EQ(cfg_get_asm_host_from_dcr(nullptr, "test", 2, &found, host, &port, msg, sizeof msg),
              c.rc);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(port, c.port);
    EXPECT_STREQ(host, c.host);
    // A message is written exactly when the return code is negative.
    EXPECT_EQ(msg[0] != '\0', c.rc < 0);
  }

  // The place is the index in the member list 3, 5, 9, so number 5 gives 1. A number in a known
  // group but absent from its list gives 255 without an error. With no path, or no group, the
  // answer is a count of 1 and place 0.
  struct DbCase {
    const char *what;
    Fill fill;
    sdint4 rc;
    udint4 count, place;
  } db_cases[] = {
      {"no cluster-resource path", [](cfg_upper &) {}, 0, 1, 0},
      {"no group holds us",
       [](cfg_upper &u) {
         u.dcr_find_group_seqno = group_of_five, u.dcr_get_grp_info = grp_info;
         u.kxdcr_path = dcr_path, u.kxdcr_seqno = self_six;
       },
       CFG_EC_INVALID_EP, 1, 0},
      {"our place",
       [](cfg_upper &u) {
         u.dcr_find_group_seqno = group_of_five, u.dcr_get_grp_info = grp_info;
         u.kxdcr_path = dcr_path, u.kxdcr_seqno = self_five;
       },
       0, 3, 1},
      {"absent from the list",
       [](cfg_upper &u) {
         u.dcr_find_group_seqno = group_of_any, u.dcr_get_grp_info = grp_info;
         u.kxdcr_path = dcr_path, u.kxdcr_seqno = self_six;
       },
       0, 3, 255},
  };
  for (const DbCase &c : db_cases) {
    SCOPED_TRACE(c.what);
    cfg_upper up{};
    c.fill(up);
    cfg_upper_set(&up);
    udint4 count = 0, place = 0;
    char msg[KXERR_DESC_BUF_LEN] = "";
    EXPECT_EQ(cfg_get_db_from_dcr_by_instname(nullptr, &count, &place, sizeof msg, msg), c.rc);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(place, c.place);
    EXPECT_EQ(msg[0] != '\0', c.rc < 0);
  }
  // Takes the replacement services out, so that later tests start with none installed.
  cfg_upper_set(nullptr);
}

}  // namespace
