// The executor block: its sources, conversions and special values, the
// adjustment rules, single sets, and hints with the saved list restoring the
// block.
#include <string.h>

#include <thread>
#include <vector>

#include "cfg_dll/ini_vm.h"
#include "ini_fixture.h"

namespace {

// Each test builds a session record in sess, fills the executor block vm from it with
// ini_init_vm_para_value or changes single fields, then reads the block back. Two sources are in
// play: the values in force, set through ini_set_value_low, and the session copy, set through
// sess_set. A test that changes a value in force after SetUp does not change sess, so the two can
// be told apart.
class VmBlock : public IniRecords {
 protected:
  void SetUp() override {
    IniRecords::SetUp();
    // The integer rows get their defaults before the record is copied, so sess starts out with the
    // same defaults as the values in force.
    for (sdint4 n = 0; n < KXINI_COUNT; ++n)
      if (kxini_extra_array[n].type == INI_TYPE_INT) ini_set_value_low(n, ini_default_value(n), 0);
    sess = global_ini_info;
  }
  // A session row of the session record.
  void sess_set(sdint4 n, udint4 v) {
    // Writes straight into the session copy at the row's offset, with no range check or
    // conversion. It fits 4-byte rows only; a double such as UNDO_RETENTION goes through
    // ini_set_double_value_low instead.
    memcpy((char *)&sess + kxini_alter_array_1[n].offset, &v, sizeof v);
  }
  ini_info sess;
  ini_vm vm{};
};

TEST_F(VmBlock, RowCountsAndHintRows) {
  sdint4 vm_rows = 0, hint_rows = 0;
  // Starts at -1 and runs through KXINI_COUNT, so both numbers just outside the table are probed
  // too. They must give 0, or the totals below would be off.
  for (sdint4 n = -1; n <= KXINI_COUNT; ++n) {
    vm_rows += ini_is_vm_ini(n);
    hint_rows += ini_is_vm_hint(n);
    if (ini_is_vm_hint(n)) {
      // Hint rows are a subset of the block's rows: a hint has to have a field in the block to
      // change.
      EXPECT_TRUE(ini_is_vm_ini(n)) << n;
    }
  }
  EXPECT_EQ(vm_rows, 121);
  EXPECT_EQ(hint_rows, 47);
  EXPECT_TRUE(ini_is_vm_ini(INI_TIMEOUT) && ini_is_vm_hint(INI_TIMEOUT));
  EXPECT_FALSE(ini_is_vm_ini(INI_MAX_SESSIONS));
}

TEST_F(VmBlock, SessionRowsFromTheRecordSystemRowsFromTheValuesInForce) {
  // HJ_BUF_SIZE comes from the session record, MTAB_MEM_SIZE from the values in force.
  sess_set(INI_HJ_BUF_SIZE, 777);
  // A decoy: the block must show the 4321 set in force below, not this 1 from the session record.
  sess_set(INI_MTAB_MEM_SIZE, 1);
  sess_set(INI_USE_DHASH_FLAG, 1);
  sess_set(INI_MAX_SQL_LEVEL, 500);
  ini_set_value_low(INI_MTAB_MEM_SIZE, 4321, 0);
  ini_set_value_low(INI_DETERMIN_CACHE_SIZE, 5, 0);
  ini_set_value_low(INI_COMPATIBLE_MODE, 4, 0);
  ini_set_value_low(INI_ENABLE_TMP_TAB_ROLLBACK, 1, 0);
  ini_set_double_value_low(INI_UNDO_RETENTION, 90.5, 0);
  // Raised before the block is filled, so that the stamp compared at the end is that of a fresh
  // version and not one left from the start.
  ini_inc_global_vm_sysini_ver();
  ini_init_vm_para_value(nullptr, &sess, &vm, 0);
  const ini_vm_para &p = vm.para;
  EXPECT_EQ(p.HJ_BUF_SIZE, 777u);
  EXPECT_EQ(p.MTAB_MEM_SIZE, 4321u);
  // The session holds 1 and the block 2: this flag is converted on its way in, not copied.
  EXPECT_EQ(p.USE_DHASH_FLAG, 2u);
  EXPECT_EQ(p.MAX_SQL_LEVEL, 500u);  // not a DPC system
  // The row's 5 is scaled by 1048576, so the block holds 5242880.
  EXPECT_EQ(p.DETERMIN_CACHE_SIZE, 5u * 1048576u);
  EXPECT_EQ(p.COMPATIBLE_MODE, 4);
  EXPECT_EQ(p.UNDO_RETENTION, 90.5);
  EXPECT_EQ(p.ENABLE_AUDIT, 0);  // slot 10 empty: not called
  EXPECT_EQ(p.ENABLE_STRICT_CHECK, 1);
  EXPECT_EQ(p.TIMEOUT, 0u);
  EXPECT_EQ(p.INS_MODE, 0u);
  EXPECT_EQ(p.ENABLE_TMP_TAB_ROLLBACK, 1);
  EXPECT_EQ(vm.global_vm_sysini_ver, ini_get_global_vm_sysini_ver());
  // Without a record the global record gives the session fields.
  ini_init_vm_para_value(nullptr, nullptr, &vm, 2);
  // sess still holds 777, so 500 can only have come from the global record.
  EXPECT_EQ(vm.para.HJ_BUF_SIZE, 500u);
  // The value in force is still 1 from above; mode 2 alone turns it into 0.
  EXPECT_EQ(vm.para.ENABLE_TMP_TAB_ROLLBACK, 0);  // mode 2
}

sdint4 audit_on(void *) { return 1; }
sdint4 vm_mode_two(void *) { return 2; }

TEST_F(VmBlock, HostSlotsTenAndThirtyTwo) {
  global_cfg_hook.host_value = audit_on;
  ini_init_vm_para_value(nullptr, &sess, &vm, 0);
  EXPECT_EQ(vm.para.ENABLE_AUDIT, 1);
  ini_set_vm_ini_value(&vm.para, INI_ENABLE_TMP_TAB_ROLLBACK, 1, 0);
  EXPECT_EQ(vm.para.ENABLE_TMP_TAB_ROLLBACK, 1);
  global_cfg_hook.vm_mode = vm_mode_two;
  // The same call as before with the same 1. Only the mode hook differs, which shows that the mode
  // is asked on a single set as well as when the whole block is filled.
  ini_set_vm_ini_value(&vm.para, INI_ENABLE_TMP_TAB_ROLLBACK, 1, 0);
  EXPECT_EQ(vm.para.ENABLE_TMP_TAB_ROLLBACK, 0);
}

// The buffer counts in MiB and the page size in bytes. For 1000 and 8192 that is 1000 * 1024 KiB /
// 8 KiB = 128000 pages, and 2 percent of them is 2560. The page is first cut to whole KiB, so 512
// gives 0 and must not end in a division by zero.
TEST_F(VmBlock, SmallTableThresholdZeroIsTwoPercentOfTheBufferPages) {
  struct Case {
    udint4 buffer, page, stored, want;
  } cases[] = {
      {1000, 8192, 0, 2560},   // 128,000 pages
      {1000, 16384, 0, 1280},  // 64,000 pages
      {1000, 8192, 77, 77},    // a set value stays
      {1000, 512, 0, 0},       // no whole KiB in a page: no pages
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.page);
    sess_set(INI_BUFFER, c.buffer);
    sess_set(INI_GLOBAL_PAGE_SIZE, c.page);
    sess_set(INI_SMALL_TABLE_THRESHOLD, c.stored);
    ini_init_vm_para_value(nullptr, &sess, &vm, 0);
    EXPECT_EQ(vm.para.SMALL_TABLE_THRESHOLD, c.want);
  }
}

// Each case sets a few fields of an otherwise zero block, runs the adjustment alone and checks the
// result. A size that reaches its global size drops to half of it, or to a fixed value once the
// global size is large; the block size is then held to the new buffer size.
TEST_F(VmBlock, AdjustmentRules) {
  struct Case {
    const char *what;
    void (*set)(ini_vm_para &);
    void (*check)(const ini_vm_para &);
  } cases[] = {
      {"hj global above 199999",
       [](ini_vm_para &p) { p.HJ_BUF_SIZE = 600000, p.HJ_BUF_GLOBAL_SIZE = 500000; },
       [](const ini_vm_para &p) { EXPECT_EQ(p.HJ_BUF_SIZE, 100000u); }},
      {"hj global 100000",
       [](ini_vm_para &p) { p.HJ_BUF_SIZE = 600000, p.HJ_BUF_GLOBAL_SIZE = 100000; },
       [](const ini_vm_para &p) { EXPECT_EQ(p.HJ_BUF_SIZE, 50000u); }},
      {"hj equal to global",
       [](ini_vm_para &p) { p.HJ_BUF_SIZE = 1000, p.HJ_BUF_GLOBAL_SIZE = 1000; },
       [](const ini_vm_para &p) { EXPECT_EQ(p.HJ_BUF_SIZE, 500u); }},
      {"hj block above buffer",
       [](ini_vm_para &p) {
         // 100 is below the global 1000 and stays, so only the block size, one above the buffer,
         // has to come down.
         p.HJ_BUF_SIZE = 100, p.HJ_BUF_GLOBAL_SIZE = 1000, p.HJ_BLK_SIZE = 101;
       },
       [](const ini_vm_para &p) { EXPECT_EQ(p.HJ_BLK_SIZE, 100u); }},
      {"hagr global above 999999, block follows",
       [](ini_vm_para &p) {
         // Order matters here: the buffer first falls from 2000000 to 500000, and only against
         // that new size is the block of 600000 too large. Checked against the old size it would
         // have stayed.
         p.HAGR_BUF_SIZE = 2000000, p.HAGR_BUF_GLOBAL_SIZE = 1000000, p.HAGR_BLK_SIZE = 600000;
       },
       [](const ini_vm_para &p) {
         EXPECT_EQ(p.HAGR_BUF_SIZE, 500000u);
         EXPECT_EQ(p.HAGR_BLK_SIZE, 500000u);
       }},
      {"hagr global 999999",
       [](ini_vm_para &p) { p.HAGR_BUF_SIZE = 2000000, p.HAGR_BUF_GLOBAL_SIZE = 999999; },
       [](const ini_vm_para &p) { EXPECT_EQ(p.HAGR_BUF_SIZE, 499999u); }},
      {"sort flag off: nothing",
       [](ini_vm_para &p) {
         // The buffer is far above its global size and still stays at 9000. Flag 2 leaves the sort
         // sizes alone, while 1 and 3 in the next cases adjust them, so it is the low bit that
         // counts.
         p.SORT_FLAG = 2, p.SORT_BUF_SIZE = 9000, p.SORT_BUF_GLOBAL_SIZE = 1000;
       },
       [](const ini_vm_para &p) { EXPECT_EQ(p.SORT_BUF_SIZE, 9000u); }},
      {"sort small global",
       [](ini_vm_para &p) {
         // The buffer becomes half of 1000. The block comes down from 800 to that 500, and the
         // single size comes up from 10 to it, since it may not be smaller than the buffer.
         p.SORT_FLAG = 1, p.SORT_BUF_SIZE = 9000, p.SORT_BUF_GLOBAL_SIZE = 1000;
         p.SORT_BLK_SIZE = 800, p.SORT_BUF_SINGLE_SIZE = 10;
       },
       [](const ini_vm_para &p) {
         EXPECT_EQ(p.SORT_BUF_SIZE, 500u);
         EXPECT_EQ(p.SORT_BLK_SIZE, 500u);
         EXPECT_EQ(p.SORT_BUF_SINGLE_SIZE, 500u);
       }},
      {"sort large global, single above global",
       [](ini_vm_para &p) {
         // Half of 5000 would be 2500, but the sort buffer becomes 2048 here. The single size is
         // bounded above by the global size, so 7000 becomes 5000.
         p.SORT_FLAG = 3, p.SORT_BUF_SIZE = 9000, p.SORT_BUF_GLOBAL_SIZE = 5000;
         p.SORT_BLK_SIZE = 100, p.SORT_BUF_SINGLE_SIZE = 7000;
       },
       [](const ini_vm_para &p) {
         EXPECT_EQ(p.SORT_BUF_SIZE, 2048u);
         EXPECT_EQ(p.SORT_BLK_SIZE, 100u);
         EXPECT_EQ(p.SORT_BUF_SINGLE_SIZE, 5000u);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ini_vm_para p{};
    // With both left at 0, the zero hash join buffer would equal its global size, which already
    // counts as too large. The maximum keeps these rules quiet in cases that do not set the fields
    // themselves.
    p.HJ_BUF_GLOBAL_SIZE = p.HAGR_BUF_GLOBAL_SIZE = 0xFFFFFFFFu;
    c.set(p);
    ini_adjust_vm_para_value(&p);
    c.check(p);
  }
}

// The same session value of 500 passes unchanged in the source test above, where no DPC mode is
// set.
TEST_F(VmBlock, DpcSystemCapsTheSqlLevel) {
  ini_set_value_low(INI_DPC_MODE, INI_DPC_MODE_SP, 0);
  sess_set(INI_MAX_SQL_LEVEL, 500);
  ini_init_vm_para_value(nullptr, &sess, &vm, 0);
  EXPECT_EQ(vm.para.MAX_SQL_LEVEL, 128u);
}

TEST_F(VmBlock, SingleSetsConvertAdjustAndIgnoreOtherRows) {
  ini_init_vm_para_value(nullptr, &sess, &vm, 0);
  ini_set_vm_ini_value(&vm.para, INI_USE_DHASH_FLAG, 1, 0);
  EXPECT_EQ(vm.para.USE_DHASH_FLAG, 2u);
  // A double row takes the last argument; the integer 5 beside it must be ignored.
  ini_set_vm_ini_value(&vm.para, INI_UNDO_RETENTION, 5, 12.25);
  EXPECT_EQ(vm.para.UNDO_RETENTION, 12.25);
  ini_set_vm_ini_value(&vm.para, INI_ENABLE_MONITOR, 0x101, 0);  // a byte field
  EXPECT_EQ(vm.para.ENABLE_MONITOR, 1);
  // Written directly into the block, so the set that follows finds a global size of 100000 and
  // brings 600000 down to half of it.
  vm.para.HJ_BUF_GLOBAL_SIZE = 100000;
  ini_set_vm_ini_value(&vm.para, INI_HJ_BUF_SIZE, 600000, 0);  // adjusted
  EXPECT_EQ(vm.para.HJ_BUF_SIZE, 50000u);
  // The whole structure is compared afterwards, so a stray write to any field shows, not just one
  // to the field named in the call.
  const ini_vm before = vm;
  ini_set_vm_ini_value(&vm.para, INI_MAX_SESSIONS, 1, 1);
  ini_set_vm_ini_value(nullptr, INI_HJ_BUF_SIZE, 1, 1);
  udint4 old = 99;
  // A refused row must leave old alone as well, hence the 99 put there beforehand.
  ini_set_vm_ini_hint_value(&vm.para, INI_GLOBAL_EXTENT_SIZE, 1, &old);  // not a hint row
  EXPECT_EQ(old, 99u);
  EXPECT_EQ(memcmp(&before, &vm, sizeof vm), 0);
  // A hint set is not adjusted.
  ini_set_vm_ini_hint_value(&vm.para, INI_HJ_BUF_SIZE, 600000, &old);
  // old receives the value the block held before the hint, which is what a caller needs to put it
  // back.
  EXPECT_EQ(old, 50000u);
  EXPECT_EQ(vm.para.HJ_BUF_SIZE, 600000u);
}

// A memory object over malloc that counts its blocks and can run dry.
struct counting_mem {
  // live is the number of blocks handed out and not yet given back. allow is how many more
  // requests succeed; its default is large enough never to run out in these tests.
  sdint4 live = 0;
  sdint4 allow = 1 << 30;
};
void *cm_alloc(void *, void *backing, size_t size, const char *, sdint4) {
  counting_mem *m = (counting_mem *)backing;
  // allow goes down on each request, including refused ones, so once dry it stays dry.
  if (m->allow-- <= 0) return nullptr;
  ++m->live;
  return malloc(size);
}
void cm_free(void *, void *backing, void *block) {
  --((counting_mem *)backing)->live;
  free(block);
}

// A doubly linked hint list whose nodes come from the counting memory object. The code under test
// frees consumed hints through that same object, so nodes from elsewhere would upset its count. mo
// points at mem inside this structure, so a hint_list must not be copied.
struct hint_list {
  counting_mem mem;
  rt_memobj mo{};
  ini_hint_lst lst{};
  hint_list() {
    mo.kind = RT_MEMOBJ_POOL;
    mo.alloc = cm_alloc;
    mo.free = cm_free;
    mo.backing = &mem;
  }
  // Appends at the end. The order counts: of two hints for one parameter, the later one wins.
  void add(sdint4 para, udint4 value) {
    ini_hint_node *h =
        (ini_hint_node *)rt_memobj_alloc(nullptr, &mo, sizeof *h, __FILE__, __LINE__);
    *h = {(udint4)para, value, lst.last, nullptr};
    (lst.last ? lst.last->next : lst.first) = h;
    lst.last = h;
    ++lst.count;
  }
  void free_all(ini_hint_lst &l) {
    for (ini_hint_node *h = l.first, *n; h; h = n) {
      // next is read before the node is released, as the node's memory is gone afterwards.
      n = h->next;
      rt_memobj_release(nullptr, &mo, h);
    }
    // Clears first, last and count together, leaving a valid empty list.
    l = {};
  }
};

TEST_F(VmBlock, HintsWithASavedListRestoreTheBlockEvenForARepeatedHint) {
  // With the flag at 0 no sort adjustment can enter into the 32 expected below.
  sess_set(INI_SORT_FLAG, 0);
  ini_init_vm_para_value(nullptr, &sess, &vm, 0);
  const ini_vm before = vm;
  hint_list hints;
  hints.add(INI_SORT_BUF_SIZE, 31);
  hints.add(INI_ENABLE_MONITOR, 1);
  // When this hint is applied the block already holds 31, no longer the original. The restore must
  // still end on the original value and not on 31.
  hints.add(INI_SORT_BUF_SIZE, 32);  // the same parameter again
  hints.add(INI_TIMEOUT, 9);
  ini_hint_lst saved{};
  ASSERT_EQ(ini_set_vm_ini_value_from_hint_lst_with_set_org(nullptr, &vm, &hints.mo, &hints.lst,
                                                            &saved, 0),
            0);
  EXPECT_EQ(vm.para.SORT_BUF_SIZE, 32u);
  EXPECT_EQ(vm.para.ENABLE_MONITOR, 1);
  EXPECT_EQ(vm.para.TIMEOUT, 9u);
  EXPECT_EQ(saved.count, 4u);
  // The last argument of 0 leaves the hints with the caller; 1, as in the restore below, takes
  // each node off the list and frees it.
  EXPECT_EQ(hints.lst.count, 4u);
  // Restoring with the saved list itself, consumed.
  ASSERT_EQ(
      ini_set_vm_ini_value_from_hint_lst_with_set_org(nullptr, &vm, &hints.mo, &saved, nullptr, 1),
      0);
  EXPECT_EQ(memcmp(&before, &vm, sizeof vm), 0);
  EXPECT_EQ(saved.count, 0u);
  EXPECT_EQ(saved.first, nullptr);
  EXPECT_EQ(saved.last, nullptr);
  // Eight nodes were live, four hints and four saved ones; the restore freed the saved four.
  EXPECT_EQ(hints.mem.live, 4);
  hints.free_all(hints.lst);
  EXPECT_EQ(hints.mem.live, 0);
}

TEST_F(VmBlock, ConsumedHintsAreFreedAndAShortMemoryObjectLeavesARestorableBlock) {
  ini_init_vm_para_value(nullptr, &sess, &vm, 0);
  const ini_vm before = vm;
  hint_list hints;
  hints.add(INI_BF_SIZE, 5);
  hints.add(INI_DIST_BATCH_NUM, 6);
  hints.add(INI_HYBRID_BATCH_NUM, 7);
  // Set after the adds, since they draw on allow too.
  hints.mem.allow = 1;  // one saved node, then dry
  ini_hint_lst saved{};
  EXPECT_EQ(ini_set_vm_ini_value_from_hint_lst_with_set_org(nullptr, &vm, &hints.mo, &hints.lst,
                                                            &saved, 1),
            -503);
  EXPECT_EQ(saved.count, 1u);
  // The first hint was saved and stays applied. The second found no memory for its saved node, so
  // its change must not stay in the block: without a saved value nothing could undo it.
  EXPECT_EQ(vm.para.BF_SIZE, 5u);
  EXPECT_EQ(vm.para.DIST_BATCH_NUM, before.para.DIST_BATCH_NUM);  // backed out
  EXPECT_EQ(hints.lst.count, 2u);                                 // the first one consumed
  EXPECT_EQ(hints.lst.first->para, (udint4)INI_DIST_BATCH_NUM);
  // The failed hint is now the head, so its link back to the freed node must have been cleared.
  EXPECT_EQ(hints.lst.first->prev, nullptr);
  // The restore passes no list to save into and so needs no memory, which matters as the object is
  // dry.
  ini_set_vm_ini_value_from_hint_lst_with_set_org(nullptr, &vm, &hints.mo, &saved, nullptr, 1);
  EXPECT_EQ(memcmp(&before, &vm, sizeof vm), 0);
  hints.free_all(hints.lst);
  // Counts the saved node and the three hints alike: those freed by the calls and the two freed
  // here.
  EXPECT_EQ(hints.mem.live, 0);
  // Nothing without a record or with an empty list.
  ini_hint_lst empty{};
  EXPECT_EQ(ini_set_vm_ini_value_from_hint_lst_with_set_org(nullptr, nullptr, &hints.mo, &empty,
                                                            nullptr, 0),
            0);
  EXPECT_EQ(
      ini_set_vm_ini_value_from_hint_lst_with_set_org(nullptr, &vm, &hints.mo, &empty, nullptr, 0),
      0);
}

TEST_F(VmBlock, VersionRisesAcrossThreads) {
  // The counter is shared by the whole process and other tests raise it, so only the difference is
  // checked.
  const udint8 v0 = ini_get_global_vm_sysini_ver();
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([] {
      // Four threads of 1000 steps each must add exactly 4000. An increment that is not atomic
      // could lose steps and fall short.
      for (int k = 0; k < 1000; ++k) ini_inc_global_vm_sysini_ver();
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(ini_get_global_vm_sysini_ver(), v0 + 4000);
}

}  // namespace
