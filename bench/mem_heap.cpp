// Arena heap against malloc/free and std::pmr::monotonic_buffer_resource:
// 1,000 blocks of one size per iteration, then everything given back.
#include "knl/mem_heap.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory_resource>

namespace {

constexpr int kBlocks = 1000;

void BM_HeapAlloc(benchmark::State &st) {
  const size_t n = static_cast<size_t>(st.range(0));
  for (auto _ : st) {
    mem_heap *h = mem_heap_create_low(nullptr, nullptr, nullptr, 0, nullptr, KX_FLINE, 0);
    for (int i = 0; i < kBlocks; i++) {
      void *p = mem_heap_alloc_low(nullptr, h, n, 0, KX_FLINE);
      benchmark::DoNotOptimize(p);
    }
    mem_heap_free(nullptr, h);
  }
  st.SetItemsProcessed(st.iterations() * kBlocks);
}

// A heap whose first block lies in a caller's buffer, as the formatters use it.
void BM_HeapAllocLocalBuffer(benchmark::State &st) {
  const size_t n = static_cast<size_t>(st.range(0));
  alignas(16) static char buf[8096];
  for (auto _ : st) {
    mem_heap *h = mem_heap_create_low2(nullptr, nullptr, nullptr, sizeof buf, buf, KX_FLINE, 0, 0);
    for (int i = 0; i < kBlocks; i++) {
      void *p = mem_heap_alloc_low(nullptr, h, n, 0, KX_FLINE);
      benchmark::DoNotOptimize(p);
    }
    mem_heap_free(nullptr, h);
  }
  st.SetItemsProcessed(st.iterations() * kBlocks);
}

void BM_Malloc(benchmark::State &st) {
  const size_t n = static_cast<size_t>(st.range(0));
  void *ps[kBlocks];
  for (auto _ : st) {
    for (int i = 0; i < kBlocks; i++) {
      ps[i] = malloc(n);
      benchmark::DoNotOptimize(ps[i]);
    }
    for (int i = 0; i < kBlocks; i++) free(ps[i]);
  }
  st.SetItemsProcessed(st.iterations() * kBlocks);
}

void BM_PmrMonotonic(benchmark::State &st) {
  const size_t n = static_cast<size_t>(st.range(0));
  for (auto _ : st) {
    std::pmr::monotonic_buffer_resource r(64);
    for (int i = 0; i < kBlocks; i++) {
      void *p = r.allocate(n, 8);
      benchmark::DoNotOptimize(p);
    }
  }
  st.SetItemsProcessed(st.iterations() * kBlocks);
}

}  // namespace

BENCHMARK(BM_HeapAlloc)->RangeMultiplier(2)->Range(16, 256);
BENCHMARK(BM_HeapAllocLocalBuffer)->RangeMultiplier(2)->Range(16, 256);
BENCHMARK(BM_Malloc)->RangeMultiplier(2)->Range(16, 256);
BENCHMARK(BM_PmrMonotonic)->RangeMultiplier(2)->Range(16, 256);
