// The OS layer's kept large blocks: reuse, the bounds, and that a kept block
// is still a freed one to every check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "knl/mem2_pool.h"
#include "mem_test_util.h"

namespace {

constexpr size_t KiB = 1024, MiB = 1024 * 1024;

const os_mem_hdr *hdr_of(const void *p) {
  return reinterpret_cast<const os_mem_hdr *>(static_cast<const udbyte *>(p) - OS_MEM_HDR_SIZE);
}

// The first block freed of each size class goes back to the C allocator;
// after this every later one may be kept.
void past_first_frees() {
  for (size_t gross = OS_MEM_KEEP_MIN; gross <= OS_MEM_KEEP_MAX; gross *= 2)
    os_free(os_malloc(gross - OS_MEM_HDR_SIZE));
  os_mem_keep_release();
}

// Each test starts and ends with nothing kept.
struct OsMemKeep : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(mem2_get_shared_pool(), nullptr);
    past_first_frees();
    ASSERT_EQ(os_mem_keep_bytes(), 0u);
  }
  void TearDown() override {
    os_mem_keep_release();
    EXPECT_EQ(os_mem_keep_bytes(), 0u);
  }
};

TEST_F(OsMemKeep, AFreedBlockServesTheNextRequestThatFitsIt) {
  struct Case {
    size_t first, second;
    bool reused;
  };
  const Case cases[] = {
      {200 * KiB, 200 * KiB, true},
      {200 * KiB, 100 * KiB, true},       // half the capacity still takes it
      {200 * KiB, 100 * KiB - 1, false},  // less than half does not
      {200 * KiB, 200 * KiB + 1, false},  // a larger request never does
      {200 * KiB - 5, 200 * KiB, true},   // capacities are in 16-byte steps
      {64 * KiB - OS_MEM_HDR_SIZE, 64 * KiB - OS_MEM_HDR_SIZE, true},
      {4 * MiB - OS_MEM_HDR_SIZE, 4 * MiB - OS_MEM_HDR_SIZE, true},
      {64 * KiB - OS_MEM_HDR_SIZE - 1, 64 * KiB - OS_MEM_HDR_SIZE - 1, false},  // too small to keep
      {4 * MiB - OS_MEM_HDR_SIZE + 1, 4 * MiB - OS_MEM_HDR_SIZE + 1, false},    // too large
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    void *a = os_malloc(c.first);
    ASSERT_NE(a, nullptr);
    memset(a, 0x5A, c.first);
    os_free(a);
    const size_t kept = os_mem_keep_bytes();
    EXPECT_EQ(kept != 0,
              c.first >= 64 * KiB - OS_MEM_HDR_SIZE && c.first <= 4 * MiB - OS_MEM_HDR_SIZE);
    void *b = os_malloc(c.second);
    ASSERT_NE(b, nullptr);
    // Taken from the slots, or a new block while the kept one stays kept.
    const bool taken = kept != 0 && os_mem_keep_bytes() == 0;
    EXPECT_EQ(taken, c.reused);
    if (kept != 0) {
      EXPECT_EQ(b == a, taken);
    }
    // What the block offers is what was asked for, as for any new block.
    EXPECT_EQ(hdr_of(b)->word, c.second);
    EXPECT_EQ(hdr_of(b)->tag, OS_MEM_TAG_OS);
    memset(b, 0xA5, c.second);
    EXPECT_EQ(mem_realloc_ex(nullptr, b, c.second, c.second, KX_FLINE), b);
    os_free(b);
    os_mem_keep_release();
  }
}

TEST_F(OsMemKeep, TheSmallestFittingBlockIsTaken) {
  void *big = os_malloc(300 * KiB), *mid = os_malloc(200 * KiB), *small = os_malloc(160 * KiB);
  os_free(big);
  os_free(small);
  os_free(mid);
  void *a = os_malloc(150 * KiB);
  void *b = os_malloc(150 * KiB);
  void *c = os_malloc(150 * KiB);
  EXPECT_EQ(a, small);
  EXPECT_EQ(b, mid);
  EXPECT_EQ(c, big);
  EXPECT_EQ(os_mem_keep_bytes(), 0u);
  for (void *p : {a, b, c}) os_free(p);
}

TEST_F(OsMemKeep, KeptBytesAndSlotsAreBounded) {
  // Five blocks of the largest kept size: the fifth is past the total.
  const size_t largest = OS_MEM_KEEP_MAX - OS_MEM_HDR_SIZE;
  std::vector<void *> v;
  for (int i = 0; i < 5; i++) v.push_back(os_malloc(largest));
  for (void *p : v) os_free(p);
  EXPECT_EQ(os_mem_keep_bytes(), OS_MEM_KEEP_TOTAL);
  os_mem_keep_release();
  // Small blocks: the slots run out first.
  v.clear();
  for (int i = 0; i < OS_MEM_KEEP_SLOTS + 3; i++) v.push_back(os_malloc(64 * KiB));
  for (void *p : v) os_free(p);
  EXPECT_EQ(os_mem_keep_bytes(), OS_MEM_KEEP_SLOTS * (64 * KiB + OS_MEM_HDR_SIZE));
  std::vector<void *> again;
  for (int i = 0; i < OS_MEM_KEEP_SLOTS; i++) again.push_back(os_malloc(64 * KiB));
  EXPECT_EQ(os_mem_keep_bytes(), 0u);
  for (void *p : again) EXPECT_NE(std::find(v.begin(), v.end(), p), v.end());
  for (void *p : again) os_free(p);
}

TEST_F(OsMemKeep, ReallocOfAReusedBlockKeepsItsBytes) {
  void *first = os_malloc(256 * KiB);
  os_free(first);
  auto *p = static_cast<udbyte *>(mem_malloc_ex(nullptr, 160 * KiB, KX_FLINE));
  ASSERT_EQ(p, first);
  for (size_t i = 0; i < 160 * KiB; i++) p[i] = static_cast<udbyte>(i * 7);
  EXPECT_EQ(mem_realloc_ex(nullptr, p, 100 * KiB, 160 * KiB, KX_FLINE), p) << "shrinks in place";
  // Growing past what was asked for moves, even into the block's own spare
  // capacity's size: the usable size is the request.
  auto *q = static_cast<udbyte *>(mem_realloc_ex(nullptr, p, 200 * KiB, 160 * KiB, KX_FLINE));
  ASSERT_NE(q, nullptr);
  for (size_t i = 0; i < 160 * KiB; i++) ASSERT_EQ(q[i], static_cast<udbyte>(i * 7)) << i;
  EXPECT_EQ(hdr_of(q)->word, 200 * KiB);
  mem_free(nullptr, q);
}

TEST_F(OsMemKeep, ArmedFaultsCountAsWithoutKeeping) {
  void *kept = os_malloc(200 * KiB);
  os_free(kept);
  const size_t before = os_mem_keep_bytes();
  {
    FailAfter f(0);
    EXPECT_EQ(os_malloc(200 * KiB), nullptr) << "the kept block does not hide the fault";
  }
  {
    FailAfter f(1);
    void *a = os_malloc(200 * KiB);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, kept);
    EXPECT_EQ(os_malloc(200 * KiB), nullptr);
    os_free(a);  // freed, not kept
    EXPECT_EQ(os_mem_keep_bytes(), before);
  }
  EXPECT_EQ(os_malloc(200 * KiB), kept);
  os_free(kept);
}

TEST_F(OsMemKeep, ThreadsFreeAndTakeBlocksAtOnce) {
  constexpr int kThreads = 6, kRounds = 400;
  std::atomic<int> bad{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; t++)
    ts.emplace_back([t, &bad] {
      std::vector<std::pair<udbyte *, size_t>> mine;
      for (int r = 0; r < kRounds; r++) {
        size_t n = (64 + static_cast<size_t>((r * 37 + t * 101) % 900)) * KiB;
        auto *p = static_cast<udbyte *>(os_malloc(n));
        if (p == nullptr) {
          bad++;
          continue;
        }
        memset(p, t + 1, 256);
        p[n - 1] = static_cast<udbyte>(t + 1);
        mine.emplace_back(p, n);
        if (mine.size() > 3 || r % 5 == 0) {
          for (auto &[q, m] : mine) {
            for (size_t i = 0; i < 256; i++)
              if (q[i] != t + 1) bad++;
            if (q[m - 1] != t + 1) bad++;
            os_free(q);
          }
          mine.clear();
        }
      }
      for (auto &[q, m] : mine) os_free(q);
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(bad.load(), 0) << "a block was handed out twice or lost its bytes";
  EXPECT_LE(os_mem_keep_bytes(), OS_MEM_KEEP_TOTAL);
}

TEST(OsMemKeepDeath, AKeptBlockIsAFreedBlock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    void (*again)(void *);
    const char *text;
  };
  const Case cases[] = {
      {[](void *p) { os_free(p); }, "os_free: invalid block"},
      {[](void *p) { mem_free(nullptr, p); }, "mem_free: invalid block"},
      {[](void *p) { mem_realloc_ex(nullptr, p, 300 * KiB, 0, KX_FLINE); },
       "mem_realloc_ex: invalid block"},
  };
  for (const auto &c : cases) {
    EXPECT_DEATH(
        {
          past_first_frees();
          void *p = os_malloc(200 * KiB);
          os_free(p);
          if (os_mem_keep_bytes() == 0) _exit(0);  // not kept: the test proves nothing
          c.again(p);
        },
        c.text);
  }
}

// In a new process (a death test's child): the C allocator sees the first
// free of a size class, so that it can adapt its thresholds as it would
// without the slots; the next one of that class is kept, one of another class
// is not.
TEST(OsMemKeepDeath, TheFirstFreeOfASizeClassGoesToTheCAllocator) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int bad = 0;
        os_free(os_malloc(200 * KiB));
        bad += os_mem_keep_bytes() != 0;
        os_free(os_malloc(200 * KiB));
        bad += os_mem_keep_bytes() == 0;
        os_mem_keep_release();
        os_free(os_malloc(1 * MiB));
        bad += os_mem_keep_bytes() != 0;
        _exit(bad);
      },
      ::testing::ExitedWithCode(0), "");
}

#if defined(__SANITIZE_ADDRESS__)
TEST(OsMemKeepDeath, TheSanitizerSeesAKeptBlocksBytesAsFreed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        past_first_frees();
        auto *p = static_cast<volatile udbyte *>(os_malloc(200 * KiB));
        os_free(const_cast<udbyte *>(p));
        p[1000] = 1;
      },
      "use-after-poison");
  // The bytes a capacity's rounding adds are not the caller's.
  EXPECT_DEATH(
      {
        auto *p = static_cast<volatile udbyte *>(os_malloc(200 * KiB - 5));
        p[200 * KiB - 5] = 1;
      },
      "use-after-poison|heap-buffer-overflow");
}
#endif

}  // namespace
