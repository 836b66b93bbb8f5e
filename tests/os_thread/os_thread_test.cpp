/*
 * Checks thread creation, naming and host hooks, then clocks, the process path, and the processor
 * and NUMA queries. A created thread reports what it sees of itself through a structure and an
 * event, because a detached thread cannot be joined. The hooks are process-wide, so the test that
 * sets them removes them again, and the failing create function is set only inside a death-test
 * child. Clock tests use bounds instead of exact times, and wrap-around is tested with fixed
 * inputs.
 */
#include "os/os_thread.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/os_prcs.h"
#include "os/os_cpu.h"
#include "os/os_numa.h"
#include "os/os_sync.h"
#include "os/os_time.h"
#include "tests/support/env.h"

namespace {

// The kind follows from the name alone; an unknown, empty or null name falls back to the worker
// kind. The stack size must reach PTHREAD_STACK_MIN, since pthread_attr_setstacksize refuses
// anything smaller.
TEST(OsThread, NameSelectsKindAndStack) {
  struct Case {
    const char *name;
    sdint4 kind;
  };
  const Case cases[] = {
      {"vioudp_detect_thread", OS_THREAD_KIND_DETECT},
      {"comm_rdma_server_connect_thread", OS_THREAD_KIND_CONNECT},
      {"comm_rdma_listener_thread", OS_THREAD_KIND_LISTENER},
      {"comm_rdma_mal_listener_thread", OS_THREAD_KIND_LISTENER},
      {"vtd3_pll_io_thread", OS_THREAD_KIND_IO},
      {"some_other_thread", OS_THREAD_KIND_WORKER},
      {"", OS_THREAD_KIND_WORKER},
      {nullptr, OS_THREAD_KIND_WORKER},
  };
  for (const auto &c : cases) {
    size_t stack = 0;
    EXPECT_EQ(os_thread_kind_of(c.name, &stack), c.kind) << (c.name ? c.name : "null");
    EXPECT_GE(stack, (size_t)PTHREAD_STACK_MIN);
  }
}

// Filled by the new thread and read by the test after done is set. The name buffer has 16 bytes
// because Linux keeps 15 characters and a terminator.
struct ThreadSeen {
  os_event2 done;
  sdint4 kind = -1;
  sdint4 tid = 0;
  char sys_name[16] = "";
  int detach_rc = 0;
};

void *observe(void *p) {
  auto *seen = static_cast<ThreadSeen *>(p);
  seen->kind = os_thread_self_kind();
  seen->tid = os_thread_self_id();
  pthread_getname_np(pthread_self(), seen->sys_name, sizeof seen->sys_name);
  // A detached thread cannot be detached again.
  seen->detach_rc = pthread_detach(pthread_self());
  // Must stay last: the test reads the other fields as soon as this wakes it.
  os_event2_set(&seen->done);
  return nullptr;
}

// The 18 characters of "vtd3_pll_io_thread" are cut to 15, giving "vtd3_pll_io_thr", yet the kind
// is still derived from the full name. The EINVAL from the second detach shows that the thread was
// detached already.
TEST(OsThread, CreatedThreadRunsDetachedWithItsKindAndName) {
  const struct {
    const char *name;
    sdint4 kind;
    const char *sys_name;
  } cases[] = {
      {"vtd3_pll_io_thread", OS_THREAD_KIND_IO, "vtd3_pll_io_thr"},
      {"worker", OS_THREAD_KIND_WORKER, "worker"},
  };
  for (const auto &c : cases) {
    ThreadSeen seen;
    os_event2_create(&seen.done);
    os_thread_create(observe, &seen, 0, c.name);
    ASSERT_EQ(os_event2_wait_timeout(&seen.done, 10000), 1);
    EXPECT_EQ(seen.kind, c.kind);
    EXPECT_STREQ(seen.sys_name, c.sys_name);
    EXPECT_NE(seen.tid, os_thread_self_id());
    EXPECT_GT(seen.tid, 0);
    EXPECT_EQ(seen.detach_rc, EINVAL);
    os_event2_free(&seen.done);
  }
  // The main thread did not come from os_thread_create and still reports a kind, the worker one.
  EXPECT_EQ(os_thread_self_kind(), OS_THREAD_KIND_WORKER);
  EXPECT_EQ(os_thread_self_id(), (sdint4)syscall(SYS_gettid));
}

// A joinable thread: os_thread_join returns only once the thread has ended,
// so nothing of it runs after (as an unloaded library needs).
TEST(OsThread, JoinableThreadIsWaitedFor) {
  // Static, because body has to convert to a plain function pointer and so cannot capture. It is
  // reset below, as a static is initialised just once even if the test is repeated in one process.
  static std::atomic<int> stage{0};
  stage = 0;
  auto body = [](void *) -> void * {
    // Long enough that a join which did not wait would still find stage at 0.
    os_thread_sleep(50);
    stage = 1;
    return nullptr;
  };
  os_thread_t t = os_thread_create(body, nullptr, OS_THREAD_JOINABLE, "worker");
  os_thread_join(t);
  EXPECT_EQ(stage.load(), 1);
}

void no_core() {
  struct rlimit r = {0, 0};
  setrlimit(RLIMIT_CORE, &r);
}

// Stands in for pthread_create and fails without starting a thread. EAGAIN is 11 on Linux, the
// code expected in the message.
int failing_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) {
  return EAGAIN;
}

// The replaced create function stays in the first child, so the parent and the second case use the
// normal one. The second case passes no thread function and must halt with 22, which is EINVAL.
TEST(OsThread, CreationFailureHalts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        no_core();
        os_thread_set_create_fn(failing_create);
        os_thread_create(observe, nullptr, 0, "comm_rdma_listener_thread");
      },
      testing::KilledBySignal(SIGABRT), "os_thread_create failure, code = 11\n");
  EXPECT_EXIT(
      {
        no_core();
        os_thread_create(nullptr, nullptr, 0, "x");
      },
      testing::KilledBySignal(SIGABRT), "os_thread_create failure, code = 22\n");
}

struct HookLog {
  std::vector<std::string> calls;
};
// Global, because the hooks are plain function pointers and cannot capture a local log. It needs
// no lock: the one thread that writes to it is joined before the list is read.
HookLog g_hooks;

TEST(OsThread, RegistryHooksOrNothing) {
  // Without hooks every call does nothing.
  os_thread_hooks_reg(nullptr);
  os_thread_vtab_reg_ex("vtd_pll_io_thread", "Thread for vtd pll io");
  os_thread_exit_ex(0);
  os_thread_is_running_set_inner(nullptr, 2);
  os_thread_is_running_reset_inner(nullptr, 83);
  os_thread_suspend_if_necessary(nullptr);
  // Without a hook to ask, the session id is -1.
  EXPECT_EQ(thrd_get_sessid(), -1);

  os_thread_host_hooks hooks = {};
  // The hook receives a thread id, and " self" in the log shows that it is the id of the thread
  // being registered.
  hooks.reg = [](const char *name, const char *desc, sdint4 tid) {
    g_hooks.calls.push_back(std::string("reg ") + name + "/" + desc +
                            (tid == os_thread_self_id() ? " self" : " other"));
  };
  hooks.unreg = [](sdint4, sdint4 code) {
    g_hooks.calls.push_back("unreg " + std::to_string(code));
  };
  hooks.is_running_set = [](void *t, sdint4 s) {
    // The address of g_hooks serves as a recognisable thread pointer, to show that the argument
    // reaches the hook unchanged.
    g_hooks.calls.push_back("set " + std::to_string(s) + (t == &g_hooks ? " thread" : ""));
  };
  hooks.is_running_reset = [](void *, sdint4 s) {
    g_hooks.calls.push_back("reset " + std::to_string(s));
  };
  hooks.suspend_if_necessary = [](void *) { g_hooks.calls.push_back("suspend"); };
  hooks.get_sessid = []() -> sdint8 { return 77; };
  os_thread_hooks_reg(&hooks);

  // Registration also renames the calling thread, so it is done in a separate one.
  // "rdma_lsnr_thread" has 16 characters and comes back as the first 15, "rdma_lsnr_threa".
  std::thread([] {
    os_thread_vtab_reg_ex("rdma_lsnr_thread", "Thread for ap rdma listener");
    char name[16];
    pthread_getname_np(pthread_self(), name, sizeof name);
    g_hooks.calls.push_back(std::string("named ") + name);
    os_thread_is_running_reset_inner(&g_hooks, 83);
    os_thread_is_running_set_inner(&g_hooks, 2);
    os_thread_suspend_if_necessary(nullptr);
    os_thread_exit_ex(0);
  }).join();
  EXPECT_EQ(thrd_get_sessid(), 77);
  // Removed while the local hooks object still exists, so that later tests run without hooks.
  os_thread_hooks_reg(nullptr);
  // The order matters as well as the content: the calls must arrive in the order in which the
  // thread made them.
  const std::vector<std::string> want = {"reg rdma_lsnr_thread/Thread for ap rdma listener self",
                                         "named rdma_lsnr_threa",
                                         "reset 83",
                                         "set 2 thread",
                                         "suspend",
                                         "unreg 0"};
  EXPECT_EQ(g_hooks.calls, want);
}

TEST(OsThread, SleepWaitsAndZeroYields) {
  const struct {
    udint4 ms;
    udint4 min_ms, max_ms;
  } cases[] = {{0, 0, 50}, {1, 1, 200}, {40, 40, 1000}};
  for (const auto &c : cases) {
    udint8 start = kx_get_usec_tick_count();
    os_thread_sleep(c.ms);
    os_thread_sleep_low(c.ms);
    sdint8 took_us = kx_get_usec_tick_count_interval(start, kx_get_usec_tick_count());
    // Both sleep functions ran, so the bounds are doubled and turned into microseconds: for 40 ms
    // at least 80000 and at most 2000000.
    EXPECT_GE(took_us, (sdint8)c.min_ms * 2000) << c.ms;
    EXPECT_LE(took_us, (sdint8)c.max_ms * 2000) << c.ms;
  }
}

// The result is the distance modulo the counter's range, so a wrap between the two readings does
// no harm: from 0xFFFFFFF0 to 0x10 is 16 steps to zero and 16 more, 32 in all.
TEST(Clock, IntervalsAcrossAWrap) {
  const struct {
    udint4 from, to, ms;
  } cases[] = {
      {100, 250, 150},
      {0xFFFFFFF0u, 0x10u, 32},
      {0xFFFFFFFFu, 0u, 1},
      {5, 5, 0},
      {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu},
  };
  for (const auto &c : cases) EXPECT_EQ(kx_get_tick_count_interval(c.from, c.to), c.ms) << c.from;
  // The same for 64 bits: from UINT64_MAX - 9 it takes 10 steps to reach 0 and 10 more to reach
  // 10, which makes 20.
  const struct {
    udint8 from, to;
    sdint8 us;
  } wide[] = {
      {1000, 1500, 500},
      {UINT64_MAX - 9, 10, 20},
      {7, 7, 0},
  };
  for (const auto &c : wide)
    EXPECT_EQ(kx_get_usec_tick_count_interval(c.from, c.to), c.us) << c.from;
}

TEST(Clock, TicksMoveTogetherAndForward) {
  udint4 ms0 = kx_get_tick_count();
  udint8 us0 = kx_get_usec_tick_count();
  usleep(30000);
  udint4 ms = kx_get_tick_count_interval(ms0, kx_get_tick_count());
  sdint8 us = kx_get_usec_tick_count_interval(us0, kx_get_usec_tick_count());
  EXPECT_GE(ms, 29u);
  EXPECT_GE(us, 29000);
  // Two one-sided checks keep the clocks within 2 ms of each other in either direction. The casts
  // make the subtraction signed, so a small negative difference does not turn into a huge positive
  // one.
  EXPECT_LE(us / 1000 - (sdint8)ms, 2);
  EXPECT_LE((sdint8)ms - us / 1000, 2);
}

TEST(Clock, WallClockMatchesTheSystem) {
  struct timeval tv, tv2;
  struct timezone tz;
  // time() reads the coarse clock, which may lag by a tick: compare with the
  // precise one.
  struct timespec ts;
  // Readings before and after the calls bracket the result, so the test holds even if a second
  // begins in between.
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t before = ts.tv_sec;
  ASSERT_EQ(utl_gettimeofday(&tv, nullptr), 0);
  ASSERT_EQ(utl_gettimeofday(&tv2, &tz), 0);
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t after = ts.tv_sec;
  EXPECT_GE(tv.tv_sec, before);
  EXPECT_LE(tv.tv_sec, after);
  EXPECT_GE(tv.tv_usec, 0);
  EXPECT_LT(tv.tv_usec, 1000000);
  EXPECT_GE(tv2.tv_sec, tv.tv_sec);
  // A missing result buffer is reported as -1, whereas the zone argument may be null, as the first
  // call shows.
  EXPECT_EQ(utl_gettimeofday(nullptr, nullptr), -1);
}

// A POSIX TZ string counts hours west of Greenwich, the result minutes east of it, hence the
// opposite signs: "XST-8" gives 480. With daylight saving "XST-3" gives 180 + 60 = 240, and
// "XST+4" gives -240 + 60 = -180.
TEST(Clock, LocalZoneInMinutesWithDaylightSaving) {
  const struct {
    const char *tz;
    sdint4 minutes;
  } cases[] = {
      {"UTC0", 0},
      {"XST-8", 480},
      {"XST+5", -300},
      {"XST-5:30", 330},
      // Daylight saving all year: the standard offset plus 60.
      {"XST-3XDT,0/0,J365/25", 240},
      {"XST+4XDT,0/0,J365/25", -180},
  };
  testsupport::EnvGuard tz("TZ", std::nullopt);
  for (const auto &c : cases) {
    // The zone changes within one process, so a value remembered from an earlier row would fail
    // here.
    tz.set(std::string(c.tz));
    EXPECT_EQ(utl_get_local_tz(), c.minutes) << c.tz;
  }
}

TEST(Process, IdAndExecutablePath) {
  EXPECT_EQ(os_prcs_get_cur_id(), (sdint4)getpid());
  char path[OS_PRCS_PATH_MAX + 1];
  // Filled with non-zero bytes, so that the string can end only where the function puts a
  // terminator.
  memset(path, 'x', sizeof path);
  ASSERT_EQ(os_prcs_get_real_path(path), 1);
  EXPECT_EQ(path[0], '/');
  EXPECT_LE(strlen(path), (size_t)OS_PRCS_PATH_MAX);
  std::string p = path;
  // Ties the test to the name of its executable; renaming the binary means changing this too.
  EXPECT_EQ(p.substr(p.size() - strlen("/test_os_thread")), "/test_os_thread");

  // A buffer too small for the path gets nothing rather than a cut path.
  char small[8] = "abc";
  EXPECT_EQ(os_prcs_get_real_path_low(small, sizeof small), 0);
  EXPECT_STREQ(small, "");
  // The size counts the terminator: a buffer of exactly the path's length is refused, and one byte
  // more is enough.
  EXPECT_EQ(os_prcs_get_real_path_low(path, p.size()), 0);
  EXPECT_EQ(os_prcs_get_real_path_low(path, p.size() + 1), 1);
  EXPECT_EQ(os_prcs_get_real_path_low(nullptr, 100), 0);
}

TEST(Cpu, AtLeastOneAndWithinTheMachine) {
  sdint4 n = cpu_get_cpu_num();
  EXPECT_GE(n, 1);
  // The configured processors are an upper limit only, as fewer may be online or open to this
  // process.
  EXPECT_LE(n, (sdint4)sysconf(_SC_NPROCESSORS_CONF));
}

// With no library to load, the queries still answer as for a machine with a single node 0, so
// callers need no special case.
TEST(Numa, AbsentLibraryMeansOneNode) {
  const char *missing[] = {"libzql-no-numa.so", "libzql-no-numa.so.1"};
  EXPECT_EQ(os_numa_load_from(missing, 2), 0);
  EXPECT_EQ(os_numa_is_available(), 0);
  EXPECT_EQ(os_numa_get_node_num(), 1);
  EXPECT_EQ(os_numa_get_node_of_cpu(0), 0);

  // The soname of the runtime package, as installed on the machine.
  const char *real[] = {"libnuma.so", "libnuma.so.1"};
  sdint4 avail = os_numa_load_from(real, 2);
  // RTLD_NOLOAD finds the library only if it is already loaded, so this asks whether the load
  // above succeeded without loading anything itself.
  bool has_lib = dlopen("libnuma.so.1", RTLD_NOW | RTLD_NOLOAD) != nullptr;
  bool kernel = access("/sys/devices/system/node/node0", F_OK) == 0;
  EXPECT_EQ(avail, has_lib && kernel ? 1 : 0);
  EXPECT_GE(os_numa_get_node_num(), 1);
  // A negative processor number and one far beyond the machine (1 << 20 is 1048576) must still
  // give a node within range, so that a caller can use it as an index.
  for (sdint4 cpu : {0, -1, 1 << 20}) {
    sdint4 node = os_numa_get_node_of_cpu(cpu);
    EXPECT_GE(node, 0);
    EXPECT_LT(node, os_numa_get_node_num());
  }
}

}  // namespace
