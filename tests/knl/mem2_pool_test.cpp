/*
 * Tests a pool that takes extents from the underlying memory on demand and hands out aligned
 * blocks from them. Two figures drive the checks: size, the extents taken so far, and used, which
 * must fall back to zero once every block is freed. Further tests install the process-wide shared
 * pool, which then serves mem_malloc_ex and those temporary allocations that name no pool. The
 * death tests run in child processes, because exhaustion of temporary memory and frees of invalid
 * blocks end the process.
 */
#include "knl/mem2_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "knl/rt_memobj.h"
#include "mem_test_util.h"

namespace {

constexpr size_t KiB = 1024, MiB = 1024 * 1024;

// Lets PoolPtr destroy the pool at the end of its scope, also when a failed ASSERT leaves the test
// early.
struct PoolDestroy {
  void operator()(mem2_pool *p) const { mem2_pool_destroy(nullptr, p); }
};
using PoolPtr = std::unique_ptr<mem2_pool, PoolDestroy>;

PoolPtr make_pool(size_t initial, size_t ext, size_t target, const char *name = "test") {
  return PoolPtr(
      mem2_pool_create(nullptr, nullptr, name, initial, ext, target, 0, nullptr, 0, KX_FLINE));
}

TEST(Mem2Pool, SizesBelowSixtyFourKiBAreRaised) {
  struct Case {
    size_t initial, ext, first, second;
  };
  // first is the size after one allocation and second the size once that extent is used up, so
  // second = first + extension after both are raised to at least 64 KiB. For {256 KiB, 0} that is
  // 256 + 64 = 320 KiB, and for {0, 100 KiB} it is 64 + 100 = 164 KiB.
  const Case cases[] = {
      {0, 0, 64 * KiB, 128 * KiB},
      {1000, 4 * KiB, 64 * KiB, 128 * KiB},
      {64 * KiB - 1, 64 * KiB, 64 * KiB, 128 * KiB},
      {256 * KiB, 0, 256 * KiB, 320 * KiB},
      {0, 100 * KiB, 64 * KiB, 164 * KiB},
  };
  for (const auto &c : cases) {
    PoolPtr p = make_pool(c.initial, c.ext, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mem2_pool_get_size(p.get()), 0u) << "extents are taken on first use";
    std::vector<void *> blocks;
    blocks.push_back(mem2_pool_alloc(nullptr, p.get(), 1000, KX_FLINE));
    EXPECT_EQ(mem2_pool_get_size(p.get()), c.first) << c.initial;
    // Allocates until the size first moves, which is the moment the second extent is taken.
    while (mem2_pool_get_size(p.get()) == c.first)
      blocks.push_back(mem2_pool_alloc(nullptr, p.get(), 1000, KX_FLINE));
    EXPECT_EQ(mem2_pool_get_size(p.get()), c.second) << c.initial << " " << c.ext;
    for (void *b : blocks) mem2_pool_free(nullptr, p.get(), b);
    EXPECT_EQ(mem2_pool_get_used(p.get()), 0u);
  }
}

TEST(Mem2Pool, BoundedPoolIsFullPastItsTarget) {
  rt_memobj *mo = rt_memobj_mem2_pool_create_low(nullptr, nullptr, "CYT_CACHE", 64 * KiB, 64 * KiB,
                                                 10 * MiB, 0, 0, 0, nullptr, 0, KX_FLINE);
  ASSERT_NE(mo, nullptr);
  auto *pool = static_cast<mem2_pool *>(mo->backing);
  EXPECT_STREQ(mem2_pool_get_name(pool), "CYT_CACHE");
  const size_t used = mem2_pool_get_used(pool);  // the memory object's own record
  struct Case {
    size_t len;
    sdint4 full;
    size_t over;
  };
  // The pool is full when used + len passes the target, and over is the excess. For 11 MiB that is
  // used + 11 MiB - 10 MiB = MiB + used. For SIZE_MAX the sum would wrap, so it stops at SIZE_MAX
  // and used does not appear in the excess.
  const Case cases[] = {
      {0, 0, 0},
      {10 * MiB - used, 0, 0},
      {10 * MiB - used + 1, 1, 1},
      {11 * MiB, 1, MiB + used},
      {SIZE_MAX, 1, SIZE_MAX - 10 * MiB},
  };
  for (const auto &c : cases) {
    // A value no row expects, so that a call which leaves over unwritten is noticed even when the
    // answer is "not full".
    size_t over = 77;
    EXPECT_EQ(mem2_pool_is_full(nullptr, pool, c.len, &over), c.full) << c.len;
    EXPECT_EQ(over, c.over) << c.len;
    EXPECT_EQ(rt_memobj_has_enough_space(nullptr, mo, c.len, nullptr), !c.full) << c.len;
  }
  // Filling it moves the mark; the target is a mark, not a limit.
  std::vector<void *> entries;
  while (!mem2_pool_is_full(nullptr, pool, 1024, nullptr))
    entries.push_back(rt_memobj_alloc(nullptr, mo, 1000, KX_FLINE));
  EXPECT_GT(mem2_pool_get_used(pool) + 1024, 10 * MiB);
  EXPECT_NE(rt_memobj_alloc(nullptr, mo, 1000, KX_FLINE), nullptr);
  rt_memobj_destroy(nullptr, mo);  // frees every entry with the pool

  // A target of 0 means no mark at all, so even SIZE_MAX fits and over is set to 0.
  PoolPtr unbounded = make_pool(0, 0, 0);
  size_t over = 5;
  EXPECT_EQ(mem2_pool_is_full(nullptr, unbounded.get(), SIZE_MAX, &over), 0);
  EXPECT_EQ(over, 0u);
  EXPECT_EQ(mem2_pool_is_full(nullptr, nullptr, 1, &over), 0);
}

TEST(Mem2Pool, BlocksAreAlignedDistinctAndReused) {
  PoolPtr p = make_pool(0, 0, 0);
  // The sizes lie on both sides of 16-byte steps, and the last two are larger than a 64 KiB
  // extent. A request for 0 bytes still has to give a block.
  const size_t sizes[] = {0, 1, 15, 16, 17, 100, 4000, 4080, 4081, 70000, 300000};
  std::vector<std::pair<unsigned char *, size_t>> blocks;
  for (int round = 0; round < 3; round++)
    for (size_t n : sizes) {
      auto *b = static_cast<unsigned char *>(mem2_pool_alloc(nullptr, p.get(), n, KX_FLINE));
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
      // The fill byte is the block's index. Three rounds of 11 sizes make 33 blocks, so no two
      // share a value, and checking only after all are written exposes a later block that overlaps
      // an earlier one.
      memset(b, static_cast<int>(blocks.size()), n);
      blocks.push_back({b, n});
    }
  for (size_t i = 0; i < blocks.size(); i++)
    for (size_t j = 0; j < blocks[i].second; j++)
      ASSERT_EQ(blocks[i].first[j], static_cast<unsigned char>(i)) << "blocks overlap";
  for (auto &b : blocks) mem2_pool_free(nullptr, p.get(), b.first);
  EXPECT_EQ(mem2_pool_get_used(p.get()), 0u);
  size_t size = mem2_pool_get_size(p.get());
  void *again = mem2_pool_alloc(nullptr, p.get(), 100, KX_FLINE);
  EXPECT_EQ(mem2_pool_get_size(p.get()), size) << "a freed block is reused";
  mem2_pool_free(nullptr, p.get(), again);
}

TEST(Mem2Pool, CallerBufferIsTheFirstExtent) {
  alignas(16) static char buf[64 * KiB];
  mem2_pool *p = mem2_pool_create(nullptr, nullptr, "buf", 0, 0, 0, 0, buf, sizeof buf, KX_FLINE);
  ASSERT_NE(p, nullptr);
  char *b = static_cast<char *>(mem2_pool_alloc(nullptr, p, 100, KX_FLINE));
  EXPECT_GE(b, buf);
  EXPECT_LT(b, buf + sizeof buf);
  mem2_pool_destroy(nullptr, p);  // the sanitizer traps a free of the static buffer
}

TEST(Mem2Pool, ThreadsShareAPoolAndFreeEachOthersBlocks) {
  PoolPtr p = make_pool(0, 0, 0);
  constexpr int kThreads = 4, kPer = 20000;
  // 4 * 64 = 256 slots. The threads start 64 slots apart, but each index wraps over the whole
  // table, so every thread visits every slot.
  std::vector<std::atomic<void *>> handoff(kThreads * 64);
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int t = 0; t < kThreads; t++)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kPer; i++) {
        size_t n = 16 + (i * 7 + t) % 500;
        auto *b = static_cast<unsigned char *>(mem2_pool_alloc(nullptr, p.get(), n, KX_FLINE));
        if (b == nullptr) {
          bad++;
          continue;
        }
        memset(b, t, n);
        // Trade blocks through a shared slot so that frees cross threads.
        void *old = handoff[(t * 64 + i) % handoff.size()].exchange(b);
        if (old) mem2_pool_free(nullptr, p.get(), old);
      }
    });
  for (auto &t : ts) t.join();
  // Blocks still in the slots have no later exchange to free them. This sweep must wait for the
  // joins, or a running thread could take the same block.
  for (auto &h : handoff)
    if (void *b = h.load()) mem2_pool_free(nullptr, p.get(), b);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(mem2_pool_get_used(p.get()), 0u);
}

TEST(Mem2Pool, FailuresGiveNull) {
  {
    FailAfter f(0);
    EXPECT_EQ(make_pool(0, 0, 0), nullptr);
    EXPECT_EQ(rt_memobj_vpool_create_ex(nullptr, "v", 64 * KiB, KX_FLINE), nullptr);
  }
  {
    // The memory object also needs a block for its own record, and that would take the pool's
    // first extent, so the whole creation has to fail.
    FailAfter f(1);  // the record, but no extent
    EXPECT_EQ(rt_memobj_mem2_pool_create_low(nullptr, nullptr, "p", 0, 0, 0, 1, 0, 0, nullptr, 0,
                                             KX_FLINE),
              nullptr);
  }
  // Made before the faults are armed, so the pool exists but owns no extent yet, and even 10 bytes
  // need new memory.
  PoolPtr p = make_pool(0, 0, 0);
  {
    FailAfter f(0);
    EXPECT_EQ(mem2_pool_alloc(nullptr, p.get(), 10, KX_FLINE), nullptr);
    EXPECT_EQ(mem2_pool_alloc(nullptr, p.get(), 100000, KX_FLINE), nullptr);
  }
  // Adding any overhead to SIZE_MAX would wrap to a small number, so this must be refused and not
  // served with a tiny block.
  EXPECT_EQ(mem2_pool_alloc(nullptr, p.get(), SIZE_MAX, KX_FLINE), nullptr);
  EXPECT_EQ(mem2_pool_alloc(nullptr, nullptr, 8, KX_FLINE), nullptr);
  EXPECT_EQ(mem2_pool_get_used(p.get()), 0u);
  mem2_pool_free(nullptr, p.get(), nullptr);
  mem2_pool_destroy(nullptr, nullptr);
}

// The shared pool is process-wide: these tests put it back as they found it.
struct SharedPool : ::testing::Test {
  mem2_pool *pool = nullptr;
  // Called by the tests and not from SetUp, so that they can first run without a shared pool. A
  // failed ASSERT in here returns from install() only, not from the test that called it.
  void install() {
    pool = mem2_pool_create(nullptr, nullptr, "shared", 0, 0, 0, 0, nullptr, 0, KX_FLINE);
    ASSERT_EQ(mem2_set_shared_pool(pool), nullptr);
  }
  void TearDown() override {
    // The pool is unset before it is destroyed, so that no allocation can reach a dead pool. If
    // install() never ran, pool is null, which destroy accepts.
    mem2_set_shared_pool(nullptr);
    mem2_pool_destroy(nullptr, pool);
  }
};

TEST_F(SharedPool, MallocExIsPlainMemoryWithoutASharedPool) {
  ASSERT_EQ(mem2_get_shared_pool(), nullptr);
  void *plain = mem_malloc_ex(nullptr, 100, KX_FLINE);
  ASSERT_NE(plain, nullptr);
  memset(plain, 1, 100);
  install();
  void *pooled = mem_malloc_ex(nullptr, 100, KX_FLINE);
  EXPECT_GT(mem2_pool_get_used(pool), 100u);
  // Each block goes back where it came from, whatever is shared now.
  mem_free(nullptr, plain);
  mem_free(nullptr, pooled);
  EXPECT_EQ(mem2_pool_get_used(pool), 0u);
  mem_free(nullptr, nullptr);
}

TEST_F(SharedPool, ReallocKeepsContentsAndAFailedOneKeepsTheOldBlock) {
  // The first pass uses plain memory and the second the shared pool, and both must behave alike.
  for (bool shared : {false, true}) {
    if (shared) install();
    auto *p = static_cast<char *>(mem_malloc_ex(nullptr, 40, KX_FLINE));
    for (int i = 0; i < 40; i++) p[i] = static_cast<char>(i);
    EXPECT_EQ(mem_realloc_ex(nullptr, p, 20, 40, KX_FLINE), p) << "a shrink stays in place";
    // The old size is still given as 40 although the block was shrunk to 20, and all 40 bytes are
    // expected in the new place.
    char *q = static_cast<char *>(mem_realloc_ex(nullptr, p, 100000, 40, KX_FLINE));
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 40; i++) ASSERT_EQ(q[i], static_cast<char>(i));
    {
      FailAfter f(0);
      EXPECT_EQ(mem_realloc_ex(nullptr, q, 50000000, 100000, KX_FLINE), nullptr);
    }
    for (int i = 0; i < 40; i++) ASSERT_EQ(q[i], static_cast<char>(i)) << "old block intact";
    mem_free(nullptr, q);
    void *fresh = mem_realloc_ex(nullptr, nullptr, 10, 0, KX_FLINE);
    EXPECT_NE(fresh, nullptr);
    mem_free(nullptr, fresh);
  }
}

TEST_F(SharedPool, TemporaryBlocksComeFromThePoolGiven) {
  install();
  PoolPtr own = make_pool(0, 0, 0);
  void *a = mem2_talloc_with_flinfo(nullptr, 64, own.get(), KX_FLINE);
  void *b = mem2_talloc_with_flinfo(nullptr, 64, nullptr, KX_FLINE);
  EXPECT_GT(mem2_pool_get_used(own.get()), 0u);
  EXPECT_GT(mem2_pool_get_used(pool), 0u);
  // mem2_tfree is not told a pool, so each block has to lead back to its own. Both counts reaching
  // zero shows that it does.
  mem2_tfree(nullptr, a);
  mem2_tfree(nullptr, b);
  EXPECT_EQ(mem2_pool_get_used(own.get()), 0u);
  EXPECT_EQ(mem2_pool_get_used(pool), 0u);
}

TEST(Mem2PoolDeath, TallocExhaustionEndsTheProcess) {
  // The threadsafe style starts the test binary afresh for the child, so the fault armed there
  // cannot leak into the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        os_mem_fail_after(0);
        mem2_talloc_with_flinfo(nullptr, 100, nullptr, KX_FLINE);
      },
      "Out of memory at mem2_talloc");
}

TEST(Mem2PoolDeath, FreeingAForeignBlockHalts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  alignas(16) static unsigned char fake[64] = {};
  // The pointer is 32 bytes into the array, so what lies just before it is the array's own zeros
  // and not unrelated memory.
  EXPECT_DEATH(mem_free(nullptr, fake + 32), "mem_free: invalid block");
  // The second free can be caught by the check in os_free or earlier by the sanitizer, so either
  // message is accepted.
  EXPECT_DEATH(
      {
        void *p = os_malloc(8);
        os_free(p);
        os_free(p);
      },
      "os_free: invalid block|use-after-free");
}

}  // namespace
