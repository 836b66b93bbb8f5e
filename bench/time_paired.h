// Paired timing for the date-time benchmarks: every iteration times a batch
// of ours and a batch of the reference back to back (in alternating order),
// so that a load change on the shared machine moves both sides alike. The
// counters are the two times per call and their ratio (reference / ours,
// above 1: ours is faster).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>

namespace timebench {

constexpr size_t kBatch = 256;

// Batch: calls per side and iteration; operations of milliseconds take a
// small one so that a run stays short.
template <size_t Batch = kBatch, class Ours, class Ref>
void run_paired(benchmark::State &st, Ours &&ours, Ref &&ref) {
  using clock = std::chrono::steady_clock;
  double t_ours = 0, t_ref = 0;
  size_t calls = 0, base = 0;
  bool ours_first = true;
  auto time_batch = [&](auto &&fn) {
    auto t0 = clock::now();
    for (size_t k = 0; k < Batch; k++) fn(base + k);
    return std::chrono::duration<double, std::nano>(clock::now() - t0).count();
  };
  for (auto _ : st) {
    if (ours_first) {
      t_ours += time_batch(ours);
      t_ref += time_batch(ref);
    } else {
      t_ref += time_batch(ref);
      t_ours += time_batch(ours);
    }
    ours_first = !ours_first;
    base += Batch;
    calls += Batch;
  }
  st.counters["ours_ns"] = t_ours / (double)calls;
  st.counters["ref_ns"] = t_ref / (double)calls;
  st.counters["ratio"] = t_ours > 0 ? t_ref / t_ours : 0;
}

}  // namespace timebench
