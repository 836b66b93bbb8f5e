// The host services: the seams of the DPC mode, the incomplete-character
// rule and the own MPP site, and the shared test host that fills them.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "cfg_dll/mpp_cfg.h"
#include "dta/dta_hook.h"
#include "dta/ini_seam.h"
#include "support/test_host.h"

namespace {

using testsupport::TestHost;
using testsupport::TestMem;

// is_dpc_sys accepts each non-zero mode tried, unlike is_dpc_mp, which wants 1. The character flag
// is 0 while the check is off; otherwise it is 2 in compatibility mode 7 and 1 in the other modes
// tried. A check value of 5 counts as on.
TEST(HostSeams, DpcSystemAndIncompleteCharacterRule) {
  TestHost host;
  for (sdint4 mode : {0, 1, 2, 4}) {
    host.ini.dpc_mode = mode;
    EXPECT_EQ(is_dpc_sys(), mode != 0 ? 1 : 0) << mode;
  }
  struct Case {
    sdint4 check, compat;
    sdint4 want;
  };
  for (const Case &c :
       {Case{0, 7, 0}, Case{0, 0, 0}, Case{1, 7, 2}, Case{1, 4, 1}, Case{5, 0, 1}}) {
    host.ini.set(INI_CHAR_CHECK_INTEGRATED, c.check);
    host.ini.set(INI_COMPATIBLE_MODE, c.compat);
    EXPECT_EQ(ini_mbstr_get_incmp_flag(nullptr), c.want) << c.check << "/" << c.compat;
  }
  // A session's tenant values answer on a multi-tenant node.
  int sess = 0;
  // Turning the plain check off means that the 2 expected below can come only from the tenant
  // values.
  host.ini.set(INI_CHAR_CHECK_INTEGRATED, 0);
  host.ini.multi_tenant();
  host.ini.set_tenant(INI_CHAR_CHECK_INTEGRATED, 1);
  host.ini.set_tenant(INI_COMPATIBLE_MODE, 7);
  EXPECT_EQ(ini_mbstr_get_incmp_flag(&sess), 2);
  EXPECT_EQ(ini_mbstr_get_incmp_flag(nullptr), 0);
}

udint2 seq19() { return 19; }

// The inner block ends the host's lifetime, so the checks after it see what its destructor
// restored, including the setting written straight into global_dta_var.
TEST(HostSeams, TestHostPutsTheHostBack) {
  EXPECT_EQ(mpp_cfg_get_self_seqno(), MPP_SEQNO_NONE);
  {
    TestHost host;
    host.set_self_seqno(2);
    host.hook(DTA_HOOK_EP_SEQNO, &seq19);
    host.ini.dpc_mode = 1;
    global_dta_var.compatible_mode = 2;
    EXPECT_EQ(mpp_cfg_get_self_seqno(), 2u);
    EXPECT_EQ(DTA_HOOK_FN(dta_hook_ep_seqno_fn, DTA_HOOK_EP_SEQNO)(), 19);
    // The slot the older byte offset 152 names.
    EXPECT_EQ(reinterpret_cast<void **>(&global_dta_hook)[152 / sizeof(void *)],
              reinterpret_cast<void *>(&seq19));
  }
  EXPECT_EQ(mpp_cfg_get_self_seqno(), MPP_SEQNO_NONE);
  EXPECT_EQ(global_dta_hook.slot[DTA_HOOK_EP_SEQNO], nullptr);
  EXPECT_EQ(global_dta_var.compatible_mode, 0);
  EXPECT_EQ(is_dpc_sys(), 0);
}

TEST(HostSeams, PoolMemoryCountsAndFailsChosenAllocations) {
  TestMem pool;
  void *a = rt_memobj_alloc(nullptr, pool, 10, "t", 1);
  // Counted from this call: the next allocation succeeds and the one after it fails.
  pool.fail_nth(2);
  void *b = rt_memobj_alloc(nullptr, pool, 10, "t", 2);
  EXPECT_EQ(rt_memobj_alloc(nullptr, pool, 10, "t", 3), nullptr);
  void *c = rt_memobj_alloc(nullptr, pool, 10, "t", 4);
  ASSERT_TRUE(a && b && c);
  // The failed allocation is not counted as live.
  EXPECT_EQ(pool.n_live(), 3u);
  rt_memobj_release(nullptr, pool, b);
  EXPECT_EQ(pool.n_live(), 2u);
  // The pool reports a second release as a test failure, which this macro expects and absorbs.
  EXPECT_NONFATAL_FAILURE(rt_memobj_release(nullptr, pool, b), "double free");
  EXPECT_EQ(pool.n_bad_frees(), 1u);
  // From the next allocation on all fail, but releases keep working.
  pool.fail_from(1);
  EXPECT_EQ(rt_memobj_alloc(nullptr, pool, 1, "t", 5), nullptr);
  EXPECT_EQ(rt_memobj_alloc(nullptr, pool, 1, "t", 6), nullptr);
  rt_memobj_release(nullptr, pool, a);
  rt_memobj_release(nullptr, pool, c);
  EXPECT_EQ(pool.n_live(), 0u);
  // The heap kind gives nothing back one by one.
  TestMem heap(TestMem::kHeap);
  void *h = rt_memobj_alloc(nullptr, heap, 10, "t", 7);
  rt_memobj_release(nullptr, heap, h);
  // The release is neither counted nor carried out, so the block is still known afterwards.
  EXPECT_EQ(heap.n_frees(), 0u);
  EXPECT_TRUE(heap.is_block(h));
}

}  // namespace
