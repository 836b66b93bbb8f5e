// The current-time cache under a refreshing thread: a reader that follows
// the sequence words never sees a mixture of two refreshes. Run it under
// ThreadSanitizer as well (scripts/tsan.sh).
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <thread>

#include "time_support.h"

namespace {

// The refresh writes the clock, so the test stores its own values through
// the same protocol to make every refresh differ in every byte.
void store_with_protocol(const kxtime &v) {
  const udbyte *src = (const udbyte *)&v;
  udbyte *dst = (udbyte *)&global_current_kxtime;
  __atomic_add_fetch(&global_cur_kxtime_start_word, 1, __ATOMIC_SEQ_CST);
  __atomic_thread_fence(__ATOMIC_RELEASE);
  for (size_t i = 0; i < sizeof(kxtime); i++) __atomic_store_n(dst + i, src[i], __ATOMIC_RELAXED);
  __atomic_add_fetch(&global_cur_kxtime_end_word, 1, __ATOMIC_SEQ_CST);
}

kxtime pattern(udbyte b) {
  kxtime v;
  memset(&v, b, sizeof(v));
  return v;
}

TEST(TsanCurrentTimeCache, ReaderNeverSeesATornValue) {
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::atomic<long> torn{0};
  store_with_protocol(pattern(0));
  std::thread writer([&] {
    for (unsigned i = 1; !stop.load(std::memory_order_relaxed); i++)
      store_with_protocol(pattern((udbyte)i));
  });
  std::thread reader([&] {
    for (int i = 0; i < 50000; i++) {
      kxtime v = kx_get_current_time_with_check();
      const udbyte *p = (const udbyte *)&v;
      for (size_t k = 1; k < sizeof(v); k++) {
        if (p[k] != p[0]) {
          torn++;
          break;
        }
      }
      reads++;
    }
    stop = true;
  });
  reader.join();
  writer.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(global_cur_kxtime_start_word, global_cur_kxtime_end_word);
}

TEST(TsanCurrentTimeCache, RefreshBesideReaders) {
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  kx_set_current_time(nullptr, 41);
  std::thread writer([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      kx_set_current_time(nullptr, 42);
      writes.fetch_add(1);
    }
  });
  long bad = 0;
  for (int i = 0; i < 20000; i++) {
    kxtime v = kx_get_current_time_with_check();
    if (kxtime_datetime_validate(nullptr, v) != 0 || v.tz != 1000) bad++;
  }
  // On a loaded machine the writer may start only after the reads.
  while (writes.load() == 0) std::this_thread::yield();
  stop = true;
  writer.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(kx_get_current_local_time(), 42);
}

}  // namespace
