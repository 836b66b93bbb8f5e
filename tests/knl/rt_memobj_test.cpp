/*
 * Tests the memory object, which puts one alloc, release and destroy interface over a heap, a
 * pool, or a heap on top of a pool. Allocation goes through the object's alloc pointer, and a
 * block goes back only when both free and backing are set. Ownership depends on how the object was
 * made: one filled in by rt_memobj_init leaves its backing to the caller, while one from a create
 * call takes the backing with it on destroy, unless that is the shared pool.
 */
#include "knl/rt_memobj.h"

#include <gtest/gtest.h>

#include <cstring>

#include "knl/mem2_pool.h"
#include "knl/mem_heap.h"
#include "mem_test_util.h"

namespace {

int g_released = 0;
// Counts and also really frees, so a row in which it runs leaves no block behind for the test to
// clean up.
void count_free(void *, void *, void *block) {
  g_released++;
  mem_free(nullptr, block);
}
void *plain_alloc(void *, void *, size_t n, const char *, sdint4) {
  return mem_malloc_ex(nullptr, n, KX_FLINE);
}

TEST(RtMemobj, ReleaseOnlyWithBothBackingAndReleaseFunction) {
  struct Case {
    bool backing, free_fn;
    int released;
  };
  const Case cases[] = {{true, true, 1}, {true, false, 0}, {false, true, 0}, {false, false, 0}};
  int dummy = 0;
  for (const auto &c : cases) {
    rt_memobj mo{};
    mo.alloc = plain_alloc;
    mo.free = c.free_fn ? count_free : nullptr;
    mo.backing = c.backing ? &dummy : nullptr;
    void *b = rt_memobj_alloc(nullptr, &mo, 32, KX_FLINE);
    ASSERT_NE(b, nullptr);
    g_released = 0;
    rt_memobj_release(nullptr, &mo, b);
    EXPECT_EQ(g_released, c.released) << c.backing << c.free_fn;
    // Where the release was skipped the block still belongs to the test and would leak without
    // this.
    if (!c.released) mem_free(nullptr, b);
  }
  rt_memobj none{};
  EXPECT_EQ(rt_memobj_alloc(nullptr, &none, 8, KX_FLINE), nullptr);
  EXPECT_EQ(rt_memobj_alloc(nullptr, nullptr, 8, KX_FLINE), nullptr);
  // A null object must make release return without touching the block, since dummy is on the stack
  // and can't be freed.
  rt_memobj_release(nullptr, nullptr, &dummy);
}

TEST(RtMemobj, InitFillsEachKind) {
  mem_heap *zh = mem_heap_create_low2(nullptr, nullptr, nullptr, 64, nullptr, KX_FLINE, 1, 0);
  mem_heap *h = mem_heap_create_low(nullptr, nullptr, nullptr, 64, nullptr, KX_FLINE, 0);
  mem2_pool *p = mem2_pool_create(nullptr, nullptr, "k", 0, 0, 0, 0, nullptr, 0, KX_FLINE);
  struct Case {
    sdint4 kind;
    void *backing;
    bool releases;
    udbyte zero;
  };
  const Case cases[] = {{RT_MEMOBJ_HEAP, zh, false, 1},
                        {RT_MEMOBJ_HEAP, h, false, 0},
                        {RT_MEMOBJ_FAST_HEAP, zh, false, 1},
                        {RT_MEMOBJ_POOL, p, true, 0}};
  for (const auto &c : cases) {
    rt_memobj mo;
    rt_memobj_init(&mo, c.kind, c.backing);
    EXPECT_EQ(mo.kind, c.kind);
    EXPECT_EQ(mo.zero_fill, c.zero);
    EXPECT_EQ(mo.free != nullptr, c.releases);
    auto *b = static_cast<unsigned char *>(rt_memobj_alloc(nullptr, &mo, 200, KX_FLINE));
    ASSERT_NE(b, nullptr);
    if (c.zero) {
      EXPECT_TRUE(all_zero(b, 200));
    }
    memset(b, 0xEE, 200);
    rt_memobj_release(nullptr, &mo, b);
    rt_memobj_destroy(nullptr, &mo);  // a caller-held object leaves its backing alone
  }
  EXPECT_NE(mem_heap_alloc_low(nullptr, h, 8, 0, KX_FLINE), nullptr) << "heap still alive";
  EXPECT_EQ(mem2_pool_get_used(p), 0u);
  // An unknown kind must leave an object whose allocations give null; h is valid here, so the kind
  // alone is the cause.
  rt_memobj bad;
  rt_memobj_init(&bad, 9, h);
  EXPECT_EQ(rt_memobj_alloc(nullptr, &bad, 8, KX_FLINE), nullptr);
  mem_heap_free(nullptr, zh);
  mem_heap_free(nullptr, h);
  mem2_pool_destroy(nullptr, p);
}

TEST(RtMemobj, DestroyReleasesWhatTheObjectOwns) {
  mem_heap_info_reinit(nullptr);
  // Heap kinds: the heap goes with the object (the registry sees it go).
  for (sdint4 kind : {RT_MEMOBJ_HEAP, RT_MEMOBJ_FAST_HEAP}) {
    mem_heap *h = mem_heap_create_low(nullptr, nullptr, nullptr, 0, nullptr, KX_FLINE, 1);
    // From here h belongs to mo: the destroy below frees both, and a separate mem_heap_free would
    // free it twice.
    rt_memobj *mo = rt_memobj_create_ex(nullptr, kind, h, KX_FLINE);
    ASSERT_NE(mo, nullptr);
    EXPECT_EQ(mo->backing, h);
    for (int i = 0; i < 100; i++) ASSERT_NE(rt_memobj_alloc(nullptr, mo, 100, KX_FLINE), nullptr);
    EXPECT_EQ(mem_heap_info_count(), 1);
    rt_memobj_destroy(nullptr, mo);
    EXPECT_EQ(mem_heap_info_count(), 0);
  }
  mem_heap_info_deinit(nullptr);

  // Pool kind: the pool is destroyed, except the shared one.
  mem2_pool *shared =
      mem2_pool_create(nullptr, nullptr, "shared", 0, 0, 0, 0, nullptr, 0, KX_FLINE);
  mem2_set_shared_pool(shared);
  rt_memobj *mo = rt_memobj_create_ex(nullptr, RT_MEMOBJ_POOL, shared, KX_FLINE);
  void *b = rt_memobj_alloc(nullptr, mo, 100, KX_FLINE);
  rt_memobj_release(nullptr, mo, b);
  rt_memobj_destroy(nullptr, mo);
  EXPECT_EQ(mem2_pool_get_used(shared), 0u) << "only the object went back";
  void *still = mem2_pool_alloc(nullptr, shared, 8, KX_FLINE);
  EXPECT_NE(still, nullptr);
  mem2_pool_free(nullptr, shared, still);
  // Unregister before destroying, or the shared-pool setting would go on pointing at a freed pool.
  mem2_set_shared_pool(nullptr);
  mem2_pool_destroy(nullptr, shared);

  // Dual kind: a heap over the pool; both go.
  mem2_pool *p = mem2_pool_create(nullptr, nullptr, "dual", 0, 0, 0, 0, nullptr, 0, KX_FLINE);
  rt_memobj *d = rt_memobj_create_ex(nullptr, RT_MEMOBJ_DUAL, p, KX_FLINE);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->pool, p);
  for (int i = 0; i < 100; i++) ASSERT_NE(rt_memobj_alloc(nullptr, d, 1000, KX_FLINE), nullptr);
  // The blocks alone are 100 * 1000 = 100000 bytes, so going strictly above that shows that the
  // pool carries them and the heap's own overhead.
  EXPECT_GT(mem2_pool_get_used(p), 100000u);
  EXPECT_EQ(rt_memobj_has_enough_space(nullptr, d, SIZE_MAX, nullptr), 1);
  rt_memobj_destroy(nullptr, d);  // the sanitizer's leak check sees the rest

  rt_memobj_destroy(nullptr, nullptr);
  EXPECT_EQ(rt_memobj_create_ex(nullptr, RT_MEMOBJ_HEAP, nullptr, KX_FLINE), nullptr);
  // The backing is an int's address, not a heap or pool, so the kind must be rejected before
  // anything reads through it.
  EXPECT_EQ(rt_memobj_create_ex(nullptr, 7, &g_released, KX_FLINE), nullptr);
}

TEST(RtMemobj, FastHeapObjectLivesInItsHeap) {
  alignas(16) char buf[1024];
  struct Case {
    void *buf;
    size_t size;
    sdint4 zero;
  };
  const Case cases[] = {
      {nullptr, 0, 0}, {nullptr, 4096, 1}, {buf, sizeof buf, 1}, {buf, sizeof buf, 0}};
  for (const auto &c : cases) {
    // buf serves two rows; the 0x77 fill makes sure that zeroed blocks come from zero_fill and not
    // from a buffer that was zero already.
    if (c.buf) memset(buf, 0x77, sizeof buf);
    rt_memobj *mo =
        rt_memobj_heap_create_fast_ex(nullptr, nullptr, c.size, c.buf, c.zero, KX_FLINE);
    ASSERT_NE(mo, nullptr);
    EXPECT_EQ(mo->kind, RT_MEMOBJ_FAST_HEAP);
    EXPECT_EQ(mo->zero_fill, c.zero);
    if (c.buf) {
      EXPECT_GE(reinterpret_cast<char *>(mo), buf);
      EXPECT_LT(reinterpret_cast<char *>(mo), buf + sizeof buf);
    }
    // 50 * 100 = 5000 bytes exceed both the 1024-byte buffer and the 4096-byte first size, so
    // blocks from later growth must keep the zero_fill rule too.
    for (int i = 0; i < 50; i++) {
      auto *b = rt_memobj_alloc(nullptr, mo, 100, KX_FLINE);
      ASSERT_NE(b, nullptr);
      if (c.zero) {
        EXPECT_TRUE(all_zero(b, 100));
      }
      memset(b, 1, 100);
    }
    rt_memobj_destroy(nullptr, mo);
  }
}

TEST(RtMemobj, FailuresGiveNull) {
  {
    FailAfter f(0);
    EXPECT_EQ(rt_memobj_heap_create_fast_ex(nullptr, nullptr, 64, nullptr, 0, KX_FLINE), nullptr);
    EXPECT_EQ(rt_memobj_mem2_pool_create_low(nullptr, nullptr, "x", 0, 0, 0, 0, 0, 0, nullptr, 0,
                                             KX_FLINE),
              nullptr);
  }
  mem2_pool *p = mem2_pool_create(nullptr, nullptr, "x", 0, 0, 0, 0, nullptr, 0, KX_FLINE);
  {
    FailAfter f(0);
    EXPECT_EQ(rt_memobj_create_ex(nullptr, RT_MEMOBJ_POOL, p, KX_FLINE), nullptr);
    EXPECT_EQ(rt_memobj_create_ex(nullptr, RT_MEMOBJ_DUAL, p, KX_FLINE), nullptr);
  }
  // A failed create must not have taken p over, or this would destroy it a second time.
  mem2_pool_destroy(nullptr, p);
}

}  // namespace
