// Arena heap against malloc/free and std::pmr::monotonic_buffer_resource:
// 1,000 blocks of one size per iteration, then everything given back. Each
// comparison is paired: every iteration times the heap and its reference back
// to back (in alternating order), so that load on the machine moves both.
#include "knl/mem_heap.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory_resource>

#include "os/os_mem.h"

namespace {

constexpr int kBlocks = 1000;

using clk = std::chrono::steady_clock;

// Runs ours() and ref() once each per iteration, alternating which goes
// first; reports the mean time of each and ratio = ref / ours (above 1: the
// heap is faster).
template <class Ours, class Ref>
void paired(benchmark::State &st, Ours &&ours, Ref &&ref) {
  double t_ours = 0, t_ref = 0;
  bool ours_first = true;
  for (auto _ : st) {
    auto t0 = clk::now();
    if (ours_first)
      ours();
    else
      ref();
    auto t1 = clk::now();
    if (ours_first)
      ref();
    else
      ours();
    auto t2 = clk::now();
    double a = std::chrono::duration<double, std::nano>(t1 - t0).count();
    double b = std::chrono::duration<double, std::nano>(t2 - t1).count();
    t_ours += ours_first ? a : b;
    t_ref += ours_first ? b : a;
    ours_first = !ours_first;
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["heap_ns"] = t_ours / n;
  st.counters["ref_ns"] = t_ref / n;
  st.counters["ratio"] = t_ours > 0 ? t_ref / t_ours : 0;
}

void heap_round(size_t n) {
  mem_heap *h = mem_heap_create_low(nullptr, nullptr, nullptr, 0, nullptr, KX_FLINE, 0);
  for (int i = 0; i < kBlocks; i++) {
    void *p = mem_heap_alloc_low(nullptr, h, n, 0, KX_FLINE);
    benchmark::DoNotOptimize(p);
  }
  mem_heap_free(nullptr, h);
}

// A heap whose first block lies in a caller's buffer, as the formatters use it.
void heap_round_local(size_t n) {
  alignas(16) static char buf[8096];
  mem_heap *h = mem_heap_create_low2(nullptr, nullptr, nullptr, sizeof buf, buf, KX_FLINE, 0, 0);
  for (int i = 0; i < kBlocks; i++) {
    void *p = mem_heap_alloc_low(nullptr, h, n, 0, KX_FLINE);
    benchmark::DoNotOptimize(p);
  }
  mem_heap_free(nullptr, h);
}

void malloc_round(size_t n) {
  void *ps[kBlocks];
  for (int i = 0; i < kBlocks; i++) {
    ps[i] = malloc(n);
    benchmark::DoNotOptimize(ps[i]);
  }
  for (int i = 0; i < kBlocks; i++) free(ps[i]);
}

void pmr_round(size_t n) {
  std::pmr::monotonic_buffer_resource r(64);
  for (int i = 0; i < kBlocks; i++) {
    void *p = r.allocate(n, 8);
    benchmark::DoNotOptimize(p);
  }
}

// The OS layer's blocks (a tag header in front, large freed ones kept) against
// malloc/free; a large block has a byte written in each of its pages, as a
// received message's block would be filled.
int os_blocks(size_t n) { return n >= 65536 ? 4 : kBlocks; }

void touch(void *p, size_t n) {
  if (n < 65536) return;
  for (size_t i = 0; i < n; i += 4096) static_cast<volatile char *>(p)[i] = 1;
}

void os_round(size_t n) {
  void *ps[kBlocks];
  const int k = os_blocks(n);
  for (int i = 0; i < k; i++) {
    ps[i] = os_malloc(n);
    touch(ps[i], n);
    benchmark::DoNotOptimize(ps[i]);
  }
  for (int i = 0; i < k; i++) os_free(ps[i]);
}

void malloc_touch_round(size_t n) {
  void *ps[kBlocks];
  const int k = os_blocks(n);
  for (int i = 0; i < k; i++) {
    ps[i] = malloc(n);
    touch(ps[i], n);
    benchmark::DoNotOptimize(ps[i]);
  }
  for (int i = 0; i < k; i++) free(ps[i]);
}

// The block size is a run-time value, as at most call sites.
size_t block_size(benchmark::State &st) {
  size_t n = static_cast<size_t>(st.range(0));
  benchmark::DoNotOptimize(n);
  return n;
}

void BM_HeapVsMalloc(benchmark::State &st) {
  const size_t n = block_size(st);
  paired(
      st, [n] { heap_round(n); }, [n] { malloc_round(n); });
}

void BM_HeapLocalBufferVsMalloc(benchmark::State &st) {
  const size_t n = block_size(st);
  paired(
      st, [n] { heap_round_local(n); }, [n] { malloc_round(n); });
}

void BM_HeapVsPmr(benchmark::State &st) {
  const size_t n = block_size(st);
  paired(
      st, [n] { heap_round(n); }, [n] { pmr_round(n); });
}

void BM_OsMallocVsMalloc(benchmark::State &st) {
  const size_t n = block_size(st);
  paired(
      st, [n] { os_round(n); }, [n] { malloc_touch_round(n); });
}

}  // namespace

BENCHMARK(BM_HeapVsMalloc)->RangeMultiplier(2)->Range(16, 256);
BENCHMARK(BM_HeapLocalBufferVsMalloc)->RangeMultiplier(2)->Range(16, 256);
BENCHMARK(BM_HeapVsPmr)->RangeMultiplier(2)->Range(16, 256);
BENCHMARK(BM_OsMallocVsMalloc)->Arg(16)->Arg(64)->Arg(1024)->Arg(256 << 10)->Arg(1 << 20);
