/*
 * Checks the memory manager that records the file and line of each tracked block and mutex, so
 * that whatever was not freed can be listed in a leak report. The fixture gives each test a fresh
 * manager with tracking on and a report path of its own. Tests allocate, free some or all, then
 * compare the leak count and the report text. Deinitialising a tracking manager also writes a
 * report, into the working directory, so the teardown turns tracking off first.
 */
#include "knl/di_mem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mem_test_util.h"
#include "tests/support/temp.h"

namespace {

// A file that can't be opened reads as an empty string, so an empty result doesn't prove that the
// file exists.
std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct DiMem : ::testing::Test {
  di_mem_mgr mgr;
  // One file a test and a process: ctest runs the tests of this fixture
  // side by side.
  std::string path = ::testing::TempDir() + "zql_leak_test_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                     std::to_string(getpid()) + ".log";
  void SetUp() override { di_mem_mgr_init(&mgr, 1); }
  void TearDown() override {
    di_mem_set_track(&mgr, 0);  // no report into the working directory
    di_mem_mgr_deinit(&mgr);
    std::remove(path.c_str());
  }
};

TEST_F(DiMem, ReportNamesUnfreedBlocksAndMutexesWithFileAndLine) {
  // Must stay directly above the allocation, since the report is searched for this exact line
  // number.
  const int line_a = __LINE__ + 1;
  void *a = di_malloc(&mgr, 24, __FILE__, __LINE__);
  void *b = di_malloc(&mgr, 100, "other.cpp", 7);
  os_mutex2 m;
  ASSERT_EQ(di_create_mutex(&mgr, &m, "locks.cpp", 42), 1);
  os_shared_mutex sm;
  char err[64] = "";
  ASSERT_EQ(di_create_shared_mutex(&mgr, &sm, err, sizeof err, "shm.cpp", 9), 1) << err;
  di_free(&mgr, b);
  // Blocks and mutexes share one count: a, m and sm are left once b is freed.
  EXPECT_EQ(di_mem_leak_count(&mgr), 3);
  ASSERT_EQ(di_mem_leak_report(&mgr, path.c_str()), 3);
  std::string rep = slurp(path);
  EXPECT_NE(rep.find(std::string(__FILE__) + ":" + std::to_string(line_a) + " 24 bytes\n"),
            std::string::npos)
      << rep;
  EXPECT_NE(rep.find("locks.cpp:42 mutex\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("shm.cpp:9 mutex\n"), std::string::npos) << rep;
  EXPECT_EQ(rep.find("other.cpp"), std::string::npos) << "freed blocks are not reported";

  di_free(&mgr, a);
  di_free_mutex(&mgr, &m);
  di_free_shared_mutex(&mgr, &sm);
  // With nothing left to list, the call returns 0 and the three lines of the earlier report must
  // be gone.
  EXPECT_EQ(di_mem_leak_report(&mgr, path.c_str()), 0);
  EXPECT_EQ(slurp(path), "");
}

TEST_F(DiMem, DeinitWritesTheReportWhileTracking) {
  // In a directory of its own: the report goes to the working directory.
  void *a = nullptr;
  {
    testsupport::TempDir dir("zql_leak");
    // Declared after dir, so it is destroyed first, before the directory object.
    testsupport::ChdirGuard in(dir.path);
    ASSERT_TRUE(in.ok());
    a = di_malloc(&mgr, 8, "late.cpp", 3);
    di_mem_mgr_deinit(&mgr);
    EXPECT_EQ(slurp(DI_MEM_LEAK_LOG), "late.cpp:3 8 bytes\n");
  }
  di_free(&mgr, a);  // still a valid block after the manager let go
  // The teardown deinitialises the manager once more and needs an initialised one.
  di_mem_mgr_init(&mgr, 1);
}

// The report is 0600 like the traces, narrows an older report of ours, and
// is never written through a link planted in its place.
TEST_F(DiMem, ReportIs0600AndALinkInItsPlaceIsRefused) {
  testsupport::TempDir dir("zql_leak");
  std::string fresh = dir / "fresh.log", old = dir / "old.log", target = dir / "target";
  // With no mask in force, the 0600 checked below has to come from the report code and not from
  // the caller's umask.
  mode_t mask = umask(0);
  ASSERT_TRUE(testsupport::write_file(old, std::string("x")));
  ASSERT_EQ(chmod(old.c_str(), 0644), 0);
  void *a = di_malloc(&mgr, 8, "m.cpp", 1);
  EXPECT_EQ(di_mem_leak_report(&mgr, fresh.c_str()), 1);
  EXPECT_EQ(di_mem_leak_report(&mgr, old.c_str()), 1);
  umask(mask);
  for (const std::string &p : {fresh, old}) {
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
    EXPECT_EQ(slurp(p), "m.cpp:1 8 bytes\n");
  }
  ASSERT_TRUE(testsupport::write_file(target, std::string("keep\n")));
  std::string link = dir / "link.log";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(di_mem_leak_report(&mgr, link.c_str()), -1);
  EXPECT_EQ(slurp(target), "keep\n");
  di_free(&mgr, a);
}

// The switch affects new blocks only. A block allocated while tracking was off is never counted,
// and one recorded earlier must still leave the record when freed with tracking off, or the last
// count would be 1.
TEST_F(DiMem, TrackingCanBeSwitchedWhileBlocksLive) {
  di_mem_set_track(&mgr, 0);
  void *untracked = di_malloc(&mgr, 16, "u.cpp", 1);
  di_mem_set_track(&mgr, 1);
  void *tracked = di_malloc(&mgr, 16, "t.cpp", 2);
  EXPECT_EQ(di_mem_leak_count(&mgr), 1);
  di_mem_set_track(&mgr, 0);
  di_free(&mgr, tracked);
  di_free(&mgr, untracked);
  EXPECT_EQ(di_mem_leak_count(&mgr), 0);
}

TEST(DiMemSys, ProcessManagerDoesNotTrackUntilTurnedOn) {
  di_mem_mgr *sys = di_mem_mgr_sys();
  EXPECT_EQ(sys->track, 0);
  void *p = di_malloc(nullptr, 32, KX_FLINE);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  // p is still live here, so the 0 shows that an untracked block isn't counted. A null manager is
  // accepted by all of these calls.
  EXPECT_EQ(di_mem_leak_count(nullptr), 0);
  di_free(nullptr, p);
  di_free(nullptr, nullptr);
  os_mutex2 m;
  EXPECT_EQ(di_create_mutex(nullptr, &m, KX_FLINE), 1);
  os_mutex2_enter(&m);
  os_mutex2_exit(&m);
  di_free_mutex(nullptr, &m);
}

// Each thread keeps at most 10 blocks of 1 to 64 bytes between rounds and frees its oldest, so
// records are added and removed by four threads at once. A lost update would be likely to show as
// a nonzero final count or a crash.
TEST_F(DiMem, ThreadsAllocateAndFreeConcurrently) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++)
    ts.emplace_back([&] {
      std::vector<void *> keep;
      for (int i = 0; i < 5000; i++) {
        keep.push_back(di_malloc(&mgr, 1 + i % 64, KX_FLINE));
        if (keep.size() > 10) {
          di_free(&mgr, keep.front());
          keep.erase(keep.begin());
        }
      }
      for (void *p : keep) di_free(&mgr, p);
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(di_mem_leak_count(&mgr), 0);
}

TEST_F(DiMem, FailureGivesNull) {
  {
    FailAfter f(0);
    EXPECT_EQ(di_malloc(&mgr, 16, KX_FLINE), nullptr);
    EXPECT_EQ(os_malloc(16), nullptr);
  }
  // Sizes this close to the limit wrap once bookkeeping bytes are added: SIZE_MAX - 15 plus 16 is
  // 0. The request has to fail rather than yield a tiny block.
  EXPECT_EQ(di_malloc(&mgr, SIZE_MAX, KX_FLINE), nullptr);
  EXPECT_EQ(di_malloc(&mgr, SIZE_MAX - 8, KX_FLINE), nullptr);
  EXPECT_EQ(os_malloc(SIZE_MAX), nullptr);
  EXPECT_EQ(os_malloc(SIZE_MAX - 15), nullptr);
  // Failed allocations must leave no record behind.
  EXPECT_EQ(di_mem_leak_count(&mgr), 0);
  EXPECT_EQ(di_mem_leak_report(&mgr, "/nonexistent-dir/zql_leak.log"), -1);
  // A size of zero still yields a real pointer, so null can be read as failure.
  void *z = os_malloc(0);
  EXPECT_NE(z, nullptr);
  os_free(z);
  os_free(nullptr);
}

}  // namespace
