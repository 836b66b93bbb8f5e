/*
 * Checks the locks, events, semaphores and atomic operations of the os layer, both in normal use
 * and when misused. Log lines reach a shared list through a hook that the fixture installs before
 * a test and removes after it, so a test can assert exactly what was logged. Misuse ends the
 * process, so those cases run in death-test children and are judged by signal and message. Tests
 * with several threads or processes order their steps with joins, events or pipes, and use short
 * sleeps where they must show that something is still blocked.
 */
#include "os/os_sync.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/os_interlock.h"
#include "os/os_time.h"

namespace {

struct Record {
  sdint4 level;
  std::string text;
};

// Guards g_records, because the hook runs in whichever thread logs.
std::mutex g_records_mu;
std::vector<Record> g_records;

void collect(sdint4 level, const char *line, void *) {
  std::lock_guard<std::mutex> g(g_records_mu);
  g_records.push_back({level, line});
}

class SyncTest : public ::testing::Test {
 protected:
  // The threadsafe style runs the binary afresh for each death test instead of only forking, which
  // matters in a program that starts threads. The list is cleared before the hook goes in, so
  // nothing can be appending to it meanwhile.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    g_records.clear();
    elog_set_line_hook(collect, nullptr);
  }
  void TearDown() override { elog_set_line_hook(nullptr, nullptr); }
  // Returns a copy made under the lock, so a caller can index it while other threads go on
  // logging.
  static std::vector<Record> records() {
    std::lock_guard<std::mutex> g(g_records_mu);
    return g_records;
  }
};

// Keeps an expected abort from leaving a core file. The limit holds for the calling process, here
// the death-test child.
void no_core() {
  struct rlimit r = {0, 0};
  setrlimit(RLIMIT_CORE, &r);
}

// A thread that ends while holding the mutex must not block the others for good. The next enter
// gets the lock, logs one line and repairs the state; the later rounds add no record, which shows
// that the repair lasted.
TEST_F(SyncTest, MutexOfADeadThreadIsLoggedAndUsable) {
  os_mutex2 m;
  EXPECT_EQ(os_mutex2_create(&m), 1);
  EXPECT_EQ(m.owner, -1);
  EXPECT_EQ(m.level, 0);
  std::thread([&] { os_mutex2_enter(&m); }).join();  // ends holding it

  os_mutex2_enter(&m);
  std::vector<Record> recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, ELOG_INFO);
  EXPECT_EQ(recs[0].text, "os_mutex2_enter return EOWNERDEAD");
  // The owner field stays -1 even while the mutex is held, so it cannot be used to find the
  // holder.
  EXPECT_EQ(m.owner, -1);
  os_mutex2_exit(&m);
  EXPECT_EQ(m.owner, -1);

  // Consistent again: another thread takes and leaves it without a record.
  std::thread([&] {
    os_mutex2_enter(&m);
    os_mutex2_exit(&m);
  }).join();
  os_mutex2_enter(&m);
  os_mutex2_exit(&m);
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(os_mutex2_free(&m), 1);
}

TEST_F(SyncTest, MutexExcludesAndCountsLiveRecords) {
  // Compared with a starting value, since other live mutexes of the process may be in the count.
  sdint8 before = os_mutex2_get_count();
  os_mutex2 m;
  os_mutex2_create(&m);
  os_mutex2_set_level(&m, 9);
  EXPECT_EQ(os_mutex2_get_count(), before + 1);
  // Deliberately a plain long: only the mutex protects it, and a lost update would leave less than
  // 4 * 20000 = 80000.
  long counter = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++)
    ts.emplace_back([&] {
      for (int i = 0; i < 20000; i++) {
        os_mutex2_enter(&m);
        counter++;
        os_mutex2_exit(&m);
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(counter, 80000);
  os_mutex2_free(&m);
  EXPECT_EQ(os_mutex2_get_count(), before);
}

// Each misuse must abort with its own message. The codes are Linux errno values: 1 is EPERM, 22 is
// EINVAL and 35 is EDEADLK.
TEST_F(SyncTest, LockMisuseHalts) {
  struct Case {
    const char *name;
    std::function<void()> misuse;
    const char *message;
  };
  const Case cases[] = {
      {"exit by a thread that does not hold it",
       [] {
         // Static, so that the thread's lambda can name both objects without a capture and they
         // outlive this function while the detached thread still runs.
         static os_mutex2 m;
         os_mutex2_create(&m);
         static os_event2 held;
         os_event2_create(&held);
         std::thread([] {
           os_mutex2_enter(&m);
           os_event2_set(&held);
           pause();  // keeps holding it
         }).detach();
         // Waits until the other thread really holds the mutex; otherwise this would turn into the
         // next case, a mutex nobody holds.
         os_event2_wait(&held);
         os_mutex2_exit(&m);
       },
       "os_mutex_exit failure, code = 1\n"},
      {"exit of a mutex nobody holds",
       [] {
         os_mutex2 m;
         os_mutex2_create(&m);
         os_mutex2_exit(&m);
       },
       "os_mutex_exit failure, code = 1\n"},
      {"enter twice by the same thread",
       [] {
         os_mutex2 m;
         os_mutex2_create(&m);
         os_mutex2_enter(&m);
         os_mutex2_enter(&m);
       },
       "os_mutex_enter failure, code = 35\n"},
      {"free twice",
       [] {
         os_mutex2 m;
         os_mutex2_create(&m);
         os_mutex2_free(&m);
         os_mutex2_free(&m);
       },
       "os_mutex_free failure\n"},
      {"shared mutex exit without holding it",
       [] {
         os_shared_mutex m;
         os_shared_mutex_create(&m, nullptr, 0);
         os_shared_mutex_exit(&m);
       },
       "os_shared_mutex_exit failure, code = 1\n"},
      {"negative semaphore count",
       [] {
         os_semaphore s;
         os_semaphore_create2(&s, -1);
       },
       "os_semaphore_create2 failure, code = 22\n"},
      {"rwlock taken for writing twice by its writer",
       [] {
         os_rwlock l;
         os_rwlock_create(&l);
         os_rwlock_enter_x(&l);
         os_rwlock_enter_x(&l);
       },
       "os_rwlock_enter failure, code = 35\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The statement runs in the child, so the parent keeps no lock or thread from a case. The
    // message is matched as a regular expression against the child's stderr.
    EXPECT_EXIT((no_core(), c.misuse()), testing::KilledBySignal(SIGABRT), c.message);
  }
}

TEST_F(SyncTest, SharedMutexAcrossProcessesAndDeadOwner) {
  // Mapped shared before the fork, so that parent and child work on the same mutex and not on
  // private copies.
  void *mem = mmap(nullptr, sizeof(os_shared_mutex), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto *m = static_cast<os_shared_mutex *>(mem);
  // Starts non-empty, so the check for "" proves that a successful create clears the buffer.
  char err[64] = "x";
  ASSERT_EQ(os_shared_mutex_create(m, err, sizeof err), 1);
  EXPECT_STREQ(err, "");

  // One pipe tells the parent that the child holds the mutex; the other keeps the child alive
  // until the parent has tried it and failed.
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    os_shared_mutex_enter(m);
    char c = 'h';
    (void)!write(to_parent[1], &c, 1);
    (void)!read(to_child[0], &c, 1);
    _exit(0);  // ends holding the mutex
  }
  char c;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  EXPECT_EQ(os_shared_mutex_try_enter(m), 0) << "held by the other process";
  (void)!write(to_child[1], &c, 1);
  int status;
  // The child must be gone before the next try: while it lives the mutex is merely held and the
  // try gives 0, afterwards it is taken over and the try gives 1.
  waitpid(pid, &status, 0);

  EXPECT_EQ(os_shared_mutex_try_enter(m), 1);
  std::vector<Record> recs = records();
  ASSERT_EQ(recs.size(), 1u);
  // The text names the enter function although the lock was taken by os_shared_mutex_try_enter.
  EXPECT_EQ(recs[0].text, "os_shared_mutex_enter return EOWNERDEAD");
  EXPECT_EQ(os_shared_mutex_try_enter(m), 0) << "held by the caller itself";
  std::thread([&] { EXPECT_EQ(os_shared_mutex_try_enter(m), 0); }).join();
  os_shared_mutex_exit(m);
  os_shared_mutex_enter(m);
  os_shared_mutex_exit(m);
  EXPECT_EQ(os_shared_mutex_free(m), 1);
  munmap(mem, sizeof(os_shared_mutex));
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
}

TEST_F(SyncTest, RwlockReadersShareWritersExclude) {
  os_rwlock l;
  os_rwlock_create(&l);
  os_rwlock_enter_s(&l);
  std::atomic<int> stage{0};
  std::thread reader([&] {
    // Were readers to exclude each other, the join below would never return, as the main thread
    // still holds its read lock.
    os_rwlock_enter_s(&l);  // does not wait for the first reader
    stage = 1;
    os_rwlock_exit(&l);
  });
  reader.join();
  EXPECT_EQ(stage.load(), 1);
  std::thread writer([&] {
    os_rwlock_enter_x(&l);
    stage = 2;
    os_rwlock_exit(&l);
  });
  // Gives the writer time to enter wrongly. A writer that starts late also leaves stage at 1, so a
  // slow machine cannot fail this check.
  usleep(50000);
  EXPECT_EQ(stage.load(), 1) << "writer entered while a reader held the lock";
  os_rwlock_exit(&l);
  writer.join();
  EXPECT_EQ(stage.load(), 2);
  EXPECT_EQ(os_rwlock_free(&l), 1);
}

TEST_F(SyncTest, EventStaysSetUntilReset) {
  os_event2 e;
  os_event2_create(&e);
  EXPECT_EQ(os_event2_wait_timeout(&e, 0), 0);
  os_event2_set(&e);
  // Waiting does not use up the event: after one set, repeated waits all return at once.
  for (int i = 0; i < 3; i++) {
    os_event2_wait(&e);
    EXPECT_EQ(os_event2_wait_timeout(&e, 0), 1);
  }
  // Every waiter wakes, not only one.
  os_event2_reset(&e);
  std::atomic<int> woke{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; i++)
    ts.emplace_back([&] {
      os_event2_wait(&e);
      woke++;
    });
  usleep(20000);
  EXPECT_EQ(woke.load(), 0);
  os_event2_set(&e);
  for (auto &t : ts) t.join();
  EXPECT_EQ(woke.load(), 4);
  os_event2_free(&e);
}

TEST_F(SyncTest, TimedWaitsTimeOutOrWake) {
  // A result of 1 means the event was set in time, 0 that the wait ran out. The lower bound of 25
  // ms for a set after 30 allows for the setter starting its sleep before the clock is read.
  struct Case {
    sdint4 wait_ms;
    int set_after_ms;  // -1: never set
    sdint4 result;
    udint4 min_ms, max_ms;
  };
  const Case cases[] = {
      {60, -1, 0, 60, 2000},
      {0, -1, 0, 0, 1000},
      {5000, 30, 1, 25, 2500},
      {-1, 30, 1, 25, 2500},  // negative: no limit
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.wait_ms);
    os_event2 e;
    os_event2_create(&e);
    std::thread setter;
    if (c.set_after_ms >= 0)
      setter = std::thread([&] {
        usleep(c.set_after_ms * 1000);
        os_event2_set(&e);
      });
    udint4 start = kx_get_tick_count();
    EXPECT_EQ(os_event2_wait_timeout(&e, c.wait_ms), c.result);
    udint4 took = kx_get_tick_count_interval(start, kx_get_tick_count());
    EXPECT_GE(took, c.min_ms);
    EXPECT_LE(took, c.max_ms);
    // The waiter can wake while the setter is still inside os_event2_set, so the thread is joined
    // before the event is freed.
    if (setter.joinable()) setter.join();
    os_event2_free(&e);
  }
}

TEST_F(SyncTest, SemaphoreCountsAcrossThreads) {
  os_semaphore s;
  os_semaphore_create2(&s, 2);
  os_semaphore_p(&s);
  os_semaphore_p(&s);  // the initial count lets two through
  std::atomic<int> passed{0};
  std::thread blocked([&] {
    os_semaphore_p(&s);
    passed++;
  });
  usleep(30000);
  EXPECT_EQ(passed.load(), 0);
  os_semaphore_v(&s);
  blocked.join();
  EXPECT_EQ(passed.load(), 1);

  // Each of the four consumers takes 1000 units and the producer adds 4000, so every wait is
  // matched and the count ends at 0.
  constexpr int kItems = 4000;
  std::atomic<int> consumed{0};
  std::vector<std::thread> consumers;
  for (int t = 0; t < 4; t++)
    consumers.emplace_back([&] {
      for (int i = 0; i < kItems / 4; i++) {
        os_semaphore_p(&s);
        consumed++;
      }
    });
  std::thread producer([&] {
    for (int i = 0; i < kItems; i++) os_semaphore_v(&s);
  });
  producer.join();
  for (auto &t : consumers) t.join();
  EXPECT_EQ(consumed.load(), kItems);
  EXPECT_EQ(s.count, 0);
  os_semaphore_free(&s);
}

// inc and dec return the new value, while write returns the old one: writing 9 over 7 gives 7 and
// leaves 9. set returns nothing, so r keeps its 0. An increment of INT_MAX wraps to INT_MIN.
TEST(Interlock, EachReturnsWhatItIsDocumentedTo) {
  struct Case {
    const char *op;
    sdint4 start;
    sdint4 arg;
    sdint4 returned;
    sdint4 after;
  };
  const Case cases[] = {
      {"inc", 5, 0, 6, 6},   {"inc", -1, 0, 0, 0},      {"inc", INT_MAX, 0, INT_MIN, INT_MIN},
      {"dec", 5, 0, 4, 4},   {"dec", 0, 0, -1, -1},     {"read", 42, 0, 42, 42},
      {"write", 7, 9, 7, 9}, {"write", -3, -3, -3, -3}, {"set", 7, 9, 0, 9},
  };
  for (const auto &c : cases) {
    volatile sdint4 w = c.start;
    sdint4 r = 0;
    std::string op = c.op;
    if (op == "inc") r = os_interlock_inc(&w);
    if (op == "dec") r = os_interlock_dec(&w);
    if (op == "read") r = os_interlock_read(&w);
    if (op == "write") r = os_interlock_write(&w, c.arg);
    if (op == "set") os_interlock_set(&w, c.arg);
    EXPECT_EQ(r, c.returned) << op << " " << c.start;
    EXPECT_EQ(w, c.after) << op << " " << c.start;
  }
  // All low 32 bits are set, so the increment must carry into the upper half; a 32-bit operation
  // would give 0 there.
  volatile sdint8 w64 = 0xFFFFFFFFLL;
  EXPECT_EQ(os_interlock_inc64(&w64), 0x100000000LL);
  EXPECT_EQ(os_interlock_read64(&w64), 0x100000000LL);
}

TEST(Interlock, ConcurrentIncrementsAreNotLost) {
  volatile sdint4 w = 0;
  volatile sdint8 w64 = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++)
    ts.emplace_back([&] {
      // Each round adds a net 1 to both words, two increments and a decrement on w and one
      // increment on w64, so 4 * 50000 rounds give 200000 in each.
      for (int i = 0; i < 50000; i++) {
        os_interlock_inc(&w);
        os_interlock_inc64(&w64);
        os_interlock_inc(&w);
        os_interlock_dec(&w);
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(os_interlock_read(&w), 200000);
  EXPECT_EQ(os_interlock_read64(&w64), 200000);
}

}  // namespace
