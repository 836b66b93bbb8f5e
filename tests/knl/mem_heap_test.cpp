/*
 * Tests a heap that carves pieces, rounded up to 8 bytes, one after another from blocks and gives
 * all of them back together in mem_heap_free. The total size is the main probe, as it changes only
 * when a block is added. The tests vary where blocks come from (a caller's buffer, a pool, a
 * memory object, the shared pool or plain memory) and how failure is reported: null normally, or a
 * code from mem_heap_armed_call. The registry test depends on the order in which heaps are made
 * and recording is switched on and off.
 */
#include "knl/mem_heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "knl/mem2_pool.h"
#include "knl/rt_memobj.h"
#include "mem_test_util.h"

namespace {

struct HeapFree {
  void operator()(mem_heap *h) const { mem_heap_free(nullptr, h); }
};
using HeapPtr = std::unique_ptr<mem_heap, HeapFree>;

HeapPtr make_heap(size_t first, sdint4 zero = 0, void *buf = nullptr) {
  return HeapPtr(mem_heap_create_low2(nullptr, nullptr, nullptr, first, buf, KX_FLINE, zero, 0));
}

TEST(MemHeap, SizesAreRoundedToEightAndAligned) {
  struct Case {
    size_t ask, step;
  };
  // step is the distance between two neighbouring pieces, that is, ask rounded up to 8: 9 gives
  // 16, and 1000 = 125 * 8 stays as it is. A request for 0 still takes 8, so two such pieces have
  // different addresses. The 4096-byte first block holds both pieces, which makes the subtraction
  // meaningful.
  const Case cases[] = {{0, 8},   {1, 8},   {7, 8},   {8, 8},     {9, 16},
                        {15, 16}, {16, 16}, {17, 24}, {255, 256}, {1000, 1000}};
  for (const auto &c : cases) {
    HeapPtr h = make_heap(4096);
    auto *a = static_cast<char *>(mem_heap_alloc_low(nullptr, h.get(), c.ask, 0, KX_FLINE));
    auto *b = static_cast<char *>(mem_heap_alloc_low(nullptr, h.get(), c.ask, 0, KX_FLINE));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(static_cast<size_t>(b - a), c.step) << "size " << c.ask;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
  }
}

TEST(MemHeap, SizeZeroWithoutBufferGivesSixtyFourByteFirstBlock) {
  HeapPtr h(mem_heap_create_low(nullptr, nullptr, nullptr, 0, nullptr, KX_FLINE, 0));
  ASSERT_NE(h, nullptr);
  size_t total = mem_heap_get_total_size(h.get());
  char *first = static_cast<char *>(mem_heap_alloc_low(nullptr, h.get(), 8, 0, KX_FLINE));
  // Starts at 1 because the piece above is number 0. Eight pieces of 8 bytes use up exactly 64.
  for (int i = 1; i < 8; i++) {
    char *p = static_cast<char *>(mem_heap_alloc_low(nullptr, h.get(), 8, 0, KX_FLINE));
    EXPECT_EQ(p, first + 8 * i);
  }
  EXPECT_EQ(mem_heap_get_total_size(h.get()), total) << "64 bytes fit the first block";
  mem_heap_alloc_low(nullptr, h.get(), 8, 0, KX_FLINE);
  EXPECT_GT(mem_heap_get_total_size(h.get()), total) << "the 65th byte needs a block";
}

TEST(MemHeap, ZeroFilledHeapStaysZeroedAcrossGrowth) {
  HeapPtr h = make_heap(64, 1);
  size_t blocks_total = mem_heap_get_total_size(h.get());
  int grown = 0;
  for (size_t i = 0; i < 400; i++) {
    size_t n = 1 + (i * 37) % 700;
    auto *p = static_cast<unsigned char *>(mem_heap_alloc_low(nullptr, h.get(), n, 0, KX_FLINE));
    ASSERT_NE(p, nullptr);
    // The check comes before the fill below, so it sees the bytes as the heap delivered them, from
    // the first block and from each one added later.
    ASSERT_TRUE(all_zero(p, n)) << "allocation " << i;
    memset(p, 0xA5, n);  // a block handed out twice would show it
    if (mem_heap_get_total_size(h.get()) != blocks_total) {
      grown++;
      blocks_total = mem_heap_get_total_size(h.get());
    }
  }
  // Without this the zero check might have run on the first block alone.
  EXPECT_GT(grown, 3);
}

TEST(MemHeap, CallerBufferIsFirstBlockAndIsNotFreed) {
  alignas(16) static char buf[8096];
  for (sdint4 zero : {0, 1}) {
    // Refilled in each pass, because the heap of the pass before has written here. The non-zero
    // pattern makes a zero-filling heap show that it really clears the buffer.
    memset(buf, 0x5A, sizeof buf);
    FailAfter none(0);  // nothing but the buffer is available
    mem_heap *h =
        mem_heap_create_low2(nullptr, nullptr, nullptr, sizeof buf, buf, KX_FLINE, zero, 0);
    ASSERT_NE(h, nullptr) << "a caller buffer cannot fail";
    size_t used = 0;
    for (;;) {
      char *p = static_cast<char *>(mem_heap_alloc_low(nullptr, h, 100, 0, KX_FLINE));
      if (p == nullptr) break;
      EXPECT_GE(p, buf);
      EXPECT_LE(p + 100, buf + sizeof buf);
      if (zero) {
        EXPECT_TRUE(all_zero(p, 100));
      }
      // 100 bytes take 104 after rounding. Passing 7000 below therefore needs at least 68 pieces,
      // or 7072 bytes, which leaves at most 1024 of the 8096 for the heap's own record and the
      // unused tail.
      used += 104;
    }
    EXPECT_GT(used, 7000u);
    EXPECT_EQ(mem_heap_get_total_size(h), sizeof buf);
    mem_heap_free(nullptr, h);  // freeing a static buffer would trap the sanitizer
  }
  // With memory available the heap grows out of the buffer; free keeps the buffer.
  mem_heap *h = mem_heap_create_low2(nullptr, nullptr, nullptr, sizeof buf, buf, KX_FLINE, 0, 0);
  // 100 pieces of 200 bytes are 20000 bytes, far more than the 8096 in the buffer, so blocks must
  // be added.
  for (int i = 0; i < 100; i++)
    ASSERT_NE(mem_heap_alloc_low(nullptr, h, 200, 0, KX_FLINE), nullptr);
  EXPECT_GT(mem_heap_get_total_size(h), sizeof buf);
  mem_heap_free(nullptr, h);
}

TEST(MemHeap, BufferTooSmallForTheHeapRecordIsNotUsed) {
  char small[64];
  HeapPtr h = make_heap(sizeof small, 0, small);
  ASSERT_NE(h, nullptr);
  char *p = static_cast<char *>(mem_heap_alloc_low(nullptr, h.get(), 8, 0, KX_FLINE));
  // The heap is still made, but its first block comes from elsewhere, so the piece lies outside
  // the buffer.
  EXPECT_TRUE(p < small || p >= small + sizeof small);
}

TEST(MemHeap, LargeRequestsGetTheirOwnBlock) {
  HeapPtr h = make_heap(64);
  const size_t big = 3 * MEM_HEAP_MAX_GROW;
  auto *p = static_cast<char *>(mem_heap_alloc_low(nullptr, h.get(), big, 0, KX_FLINE));
  ASSERT_NE(p, nullptr);
  memset(p, 1, big);
  EXPECT_GE(mem_heap_get_total_size(h.get()), big);
}

TEST(MemHeap, GrowthDoublesEvenWhenRequestsOutgrowIt) {
  struct Case {
    size_t first, ask;
    int count, max_blocks;
  };
  // max_blocks tells doubling apart from growth by request. 200 requests of 256 bytes from a
  // 64-byte start would take about 200 blocks if each block only fitted its request, while
  // doubling stays within 12.
  const Case cases[] = {{64, 256, 200, 12}, {64, 24, 5000, 14}, {4096, 5000, 50, 10}};
  for (const auto &c : cases) {
    HeapPtr h = make_heap(c.first);
    for (int i = 0; i < c.count; i++)
      ASSERT_NE(mem_heap_alloc_low(nullptr, h.get(), c.ask, 0, KX_FLINE), nullptr);
    int blocks = 0;
    for (mem_heap_blk *b = h->blocks; b; b = b->next) blocks++;
    EXPECT_LE(blocks, c.max_blocks) << c.ask;
  }
}

TEST(MemHeap, BlocksComeFromTheGivenPoolOrMemoryObject) {
  mem2_pool *pool =
      mem2_pool_create(nullptr, nullptr, "heap src", 0, 0, 0, 0, nullptr, 0, KX_FLINE);
  ASSERT_NE(pool, nullptr);
  mem_heap *h = mem_heap_create_low2(nullptr, pool, nullptr, 100, nullptr, KX_FLINE, 0, 0);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 50; i++) mem_heap_alloc_low(nullptr, h, 300, 0, KX_FLINE);
  // The pool counts its own overhead for each block as well, so its figure may be above the heap's
  // total but not below it.
  EXPECT_GE(mem2_pool_get_used(pool), mem_heap_get_total_size(h));
  mem_heap_free(nullptr, h);
  EXPECT_EQ(mem2_pool_get_used(pool), 0u) << "every block went back to the pool";

  rt_memobj mo;
  rt_memobj_init(&mo, RT_MEMOBJ_POOL, pool);
  h = mem_heap_create_low2(nullptr, nullptr, &mo, 100, nullptr, KX_FLINE, 0, 0);
  for (int i = 0; i < 50; i++) mem_heap_alloc_low(nullptr, h, 300, 0, KX_FLINE);
  EXPECT_GT(mem2_pool_get_used(pool), 0u);
  mem_heap_free(nullptr, h);
  EXPECT_EQ(mem2_pool_get_used(pool), 0u);

  // Without either, blocks come from the shared pool when there is one.
  mem2_set_shared_pool(pool);
  h = mem_heap_create_low(nullptr, nullptr, nullptr, 100, nullptr, KX_FLINE, 0);
  EXPECT_GT(mem2_pool_get_used(pool), 100u);
  mem_heap_free(nullptr, h);
  EXPECT_EQ(mem2_pool_get_used(pool), 0u);
  mem2_set_shared_pool(nullptr);
  mem2_pool_destroy(nullptr, pool);
}

void *refuse(void *, void *, size_t, const char *, sdint4) { return nullptr; }

TEST(MemHeap, ShortMemoryObjectFallsBackToBackupAndMarksOverflow) {
  rt_memobj mo{};
  // Only alloc is set and free stays null, so the blocks taken as a fallback cannot be given back
  // through this object.
  mo.alloc = refuse;
  mem_heap *h = mem_heap_create_low2(nullptr, nullptr, &mo, 64, nullptr, KX_FLINE, 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(mem_heap_mem_overflow(h), 0);
  EXPECT_NE(mem_heap_alloc_low(nullptr, h, 5000, 0, KX_FLINE), nullptr);
  mem_heap_free(nullptr, h);

  // A heap with no memory object grows in the ordinary way, and that does not count as overflow.
  HeapPtr plain = make_heap(64);
  mem_heap_alloc_low(nullptr, plain.get(), 5000, 0, KX_FLINE);
  EXPECT_EQ(mem_heap_mem_overflow(plain.get()), 0);
}

TEST(MemHeap, FailuresGiveNullOrTheArmedCode) {
  {
    FailAfter f(0);
    EXPECT_EQ(make_heap(64), nullptr);
  }
  HeapPtr h = make_heap(64);
  {
    FailAfter f(0);
    // 128 bytes do not fit the 64-byte first block. The refusal must leave that block's room
    // unspent, because the 8-byte request after it relies on it.
    EXPECT_EQ(mem_heap_alloc_low(nullptr, h.get(), 128, 0, KX_FLINE), nullptr);
    EXPECT_NE(mem_heap_alloc_low(nullptr, h.get(), 8, 0, KX_FLINE), nullptr) << "room left";
    // Under this call a failed allocation does not return null: control leaves the callback, its
    // locals are destroyed, and the call returns the code.
    sdint4 rc = mem_heap_armed_call(h.get(), [&] {
      std::string owned(100, 'x');  // unwinds normally
      mem_heap_alloc_low(nullptr, h.get(), 4096, 0, KX_FLINE);
      ADD_FAILURE() << "the armed heap must not return";
      return 0;
    });
    EXPECT_EQ(rc, -503);
    // The mark must be cleared after the failure, because the direct calls below expect null
    // again.
    EXPECT_EQ(h->armed, 0);
  }
  // Three ways to be too large. SIZE_MAX wraps to 0 when rounded up to 8; SIZE_MAX - 7 is already
  // a multiple of 8 and wraps only once a header is added; SIZE_MAX / 2 does not wrap but cannot
  // be provided.
  EXPECT_EQ(mem_heap_alloc_low(nullptr, h.get(), SIZE_MAX, 0, KX_FLINE), nullptr);
  EXPECT_EQ(mem_heap_alloc_low(nullptr, h.get(), SIZE_MAX - 7, 0, KX_FLINE), nullptr);
  EXPECT_EQ(mem_heap_alloc_low(nullptr, h.get(), SIZE_MAX / 2, 0, KX_FLINE), nullptr);
  EXPECT_EQ(
      mem_heap_armed_call(
          h.get(), [&] { return mem_heap_alloc_low(nullptr, h.get(), 16, 0, KX_FLINE) ? 7 : 0; }),
      7);
  mem_heap_free(nullptr, nullptr);
  EXPECT_EQ(mem_heap_alloc_low(nullptr, nullptr, 8, 0, KX_FLINE), nullptr);
}

TEST(MemHeap, RegistryCountsRegisteredHeapsWhileOn) {
  HeapPtr before(mem_heap_create_low(nullptr, nullptr, nullptr, 64, nullptr, KX_FLINE, 1));
  mem_heap_info_reinit(nullptr);
  EXPECT_EQ(mem_heap_info_count(), 0) << "heaps made while off are not recorded";
  mem_heap *a = mem_heap_create_low(nullptr, nullptr, nullptr, 64, nullptr, KX_FLINE, 1);
  mem_heap *b = mem_heap_create_low2(nullptr, nullptr, nullptr, 64, nullptr, KX_FLINE, 1, 0);
  // mem_heap_create_low2 takes the zero-fill flag and then the registering flag. b passes 1, 0 and
  // is not recorded, while c passes 0, 1 and is, so a and c make the count 2.
  mem_heap *c = mem_heap_create_low2(nullptr, nullptr, nullptr, 64, nullptr, KX_FLINE, 0, 1);
  EXPECT_EQ(mem_heap_info_count(), 2);
  int lines = 0;
  // The lambda captures nothing, so that it can be passed as a plain function pointer. The counter
  // travels through arg.
  mem_heap_info_walk([](const mem_heap *h, void *arg) { *static_cast<int *>(arg) += h->line > 0; },
                     &lines);
  EXPECT_EQ(lines, 2);
  mem_heap_free(nullptr, a);
  EXPECT_EQ(mem_heap_info_count(), 1);
  mem_heap_info_deinit(nullptr);
  EXPECT_EQ(mem_heap_info_count(), 0);
  // Switching the registry off has already dropped its entries, so this free must not look for
  // one.
  mem_heap_free(nullptr, c);  // still registered when the registry went off
  mem_heap_free(nullptr, b);
}

}  // namespace
