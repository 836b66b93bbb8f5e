// os_mutex2 enter/exit against std::mutex, alone and with 4 threads.
#include <benchmark/benchmark.h>

#include <mutex>

#include "os/os_sync.h"

namespace {

os_mutex2 *shared_mutex2() {
  // The static initializer runs once even when four threads arrive together, so each gets the
  // same, already created mutex.
  static os_mutex2 *m = [] {
    static os_mutex2 mm;
    os_mutex2_create(&mm);
    return &mm;
  }();
  return m;
}

std::mutex g_std_mutex;
long g_counter = 0;

void BM_os_mutex2(benchmark::State &state) {
  os_mutex2 *m = shared_mutex2();
  for (auto _ : state) {
    os_mutex2_enter(m);
    benchmark::DoNotOptimize(++g_counter);
    os_mutex2_exit(m);
  }
}

void BM_std_mutex(benchmark::State &state) {
  for (auto _ : state) {
    g_std_mutex.lock();
    benchmark::DoNotOptimize(++g_counter);
    g_std_mutex.unlock();
  }
}

}  // namespace

BENCHMARK(BM_os_mutex2);
BENCHMARK(BM_std_mutex);
// Wall time is reported here, since a thread blocked on the lock uses little CPU time and CPU time
// would hide the wait.
BENCHMARK(BM_os_mutex2)->Threads(4)->UseRealTime();
BENCHMARK(BM_std_mutex)->Threads(4)->UseRealTime();
