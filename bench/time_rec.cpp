// Stored forms per type against a 13-byte copy (paired: both timed back to
// back in every iteration), and comparisons and folds against memcmp.
#include <benchmark/benchmark.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "base/kx_base.h"
#include "bench/time_paired.h"
#include "calc/kxtime.h"

namespace {

std::vector<kxtime> values() {
  std::vector<kxtime> v(1024);
  // The offset differs between neighbours and runs from -600 at i = 0 to 423 at i = 1023, so both
  // signs occur.
  for (size_t i = 0; i < v.size(); i++)
    kxtime_encode_without_check(&v[i], 1990 + (sdint4)(i % 40), 1 + (sdint4)(i % 12),
                                1 + (sdint4)(i % 28), (sdint4)(i % 24), (sdint4)(i % 60),
                                (sdint4)(i * 7 % 60), (sdint4)(i * 7919 % 1000000000),
                                (sdint4)(i % 1200) - 600);
  return v;
}

// The stored forms, paired with a 13-byte copy of the value.
void BM_write_to_rec4_paired(benchmark::State &st) {
  auto v = values();
  sdint4 type = (sdint4)st.range(0);
  udbyte out[16];
  timebench::run_paired(
      st,
      [&](size_t k) {
        // All calls write to the same 16 bytes, so the time holds no cache misses on the output
        // side.
        benchmark::DoNotOptimize(kxtime_write_to_rec4(nullptr, v[k & 1023], type, out, 0, 0));
        benchmark::ClobberMemory();
      },
      [&](size_t k) {
        // The reference copies 13 bytes whatever the type is, so the ratios of different types
        // share one yardstick.
        memcpy(out, &v[k & 1023], 13);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_write_to_rec4_paired)->Arg(14)->Arg(15)->Arg(16)->Arg(22)->Arg(23)->Arg(26)->Arg(27);

void BM_from_rec4_paired(benchmark::State &st) {
  auto v = values();
  sdint4 type = (sdint4)st.range(0);
  // Each value gets a slot of 16 bytes, a fixed stride whatever length the type's stored form has.
  std::vector<udbyte> stored(1024 * 16);
  // The stored forms are made before the timing and with the same type that the reads pass, since
  // the bytes are read back by that type.
  for (size_t k = 0; k < 1024; k++)
    kxtime_write_to_rec4(nullptr, v[k], type, &stored[k * 16], 0, 0);
  timebench::run_paired(
      st,
      [&](size_t k) {
        // The index is masked before it is scaled: k = 1025 gives slot 1, at byte 16.
        kxtime r = kxtime_from_rec4(nullptr, &stored[(k & 1023) * 16], type, 0, 0);
        benchmark::DoNotOptimize(r);
      },
      [&](size_t k) {
        kxtime r;
        // This only prices the copy. The bytes are in the type's stored form, so r need not be a
        // meaningful value.
        memcpy(&r, &stored[(k & 1023) * 16], 13);
        benchmark::DoNotOptimize(r);
      });
}
BENCHMARK(BM_from_rec4_paired)->Arg(14)->Arg(15)->Arg(16)->Arg(22)->Arg(23)->Arg(26)->Arg(27);

void BM_memcmp13(benchmark::State &st) {
  auto v = values();
  size_t i = 0;
  for (auto _ : st) {
    // The counter is stepped once and kept in k, because both operands need it. The last value is
    // paired with the first, and neighbours always differ in year, so no pair is equal.
    size_t k = i++;
    benchmark::DoNotOptimize(memcmp(&v[k & 1023], &v[(k + 1) & 1023], 13));
  }
}
BENCHMARK(BM_memcmp13);

void BM_kxtime_cmp(benchmark::State &st) {
  auto v = values();
  size_t i = 0;
  for (auto _ : st) {
    size_t k = i++;
    benchmark::DoNotOptimize(kxtime_cmp(v[k & 1023], v[(k + 1) & 1023]));
  }
}
BENCHMARK(BM_kxtime_cmp);

void BM_kxtime_datetime_tz_cmp(benchmark::State &st) {
  auto v = values();
  size_t i = 0;
  for (auto _ : st) {
    size_t k = i++;
    // The two operands also carry different offsets, so this is not the case of two values in one
    // zone.
    benchmark::DoNotOptimize(kxtime_datetime_tz_cmp(v[k & 1023], v[(k + 1) & 1023]));
  }
}
BENCHMARK(BM_kxtime_datetime_tz_cmp);

void BM_kxtime_datetime_tz_fold(benchmark::State &st) {
  auto v = values();
  size_t i = 0;
  // Stepping through all the values keeps the fold from being computed once for a constant input.
  for (auto _ : st) benchmark::DoNotOptimize(kxtime_datetime_tz_get_hash_fold(v[i++ & 1023]));
}
BENCHMARK(BM_kxtime_datetime_tz_fold);

void BM_kxtime_time_tz_fold(benchmark::State &st) {
  auto v = values();
  size_t i = 0;
  for (auto _ : st) benchmark::DoNotOptimize(kxtime_time_tz_get_hash_fold(v[i++ & 1023]));
}
BENCHMARK(BM_kxtime_time_tz_fold);

void BM_atomic_load(benchmark::State &st) {
  // No other thread touches w, so this is the cost of an uncontended load.
  std::atomic<udint8> w{42};
  for (auto _ : st) benchmark::DoNotOptimize(w.load(std::memory_order_acquire));
}
BENCHMARK(BM_atomic_load);

void BM_current_time_with_check(benchmark::State &st) {
  // Runs once, before the first read, so the loop times the reads alone.
  kx_set_current_time(nullptr, 0);
  for (auto _ : st) {
    kxtime v = kx_get_current_time_with_check();
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_current_time_with_check);

}  // namespace
