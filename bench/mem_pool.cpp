// Named pool against malloc/free, one pool shared by 1 and 4 threads: each
// iteration takes 64 blocks of 16..520 bytes and gives them back.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "knl/mem2_pool.h"

namespace {

// Each benchmark fills a stack array with 64 blocks inside the timed loop, then gives them all
// back in the same order, so the array holds no live block between iterations. The pool, the C
// heap and the shared-pool entry points all see the same size sequence, which makes their item
// rates comparable.
constexpr int kBlocks = 64;

// The function-local static is initialised once even when four threads arrive together, so all of
// them contend on one pool.
mem2_pool *shared_pool() {
  static mem2_pool *p =
      mem2_pool_create(nullptr, nullptr, "bench", 0, 0, 0, 0, nullptr, 0, KX_FLINE);
  return p;
}

// 73 and 505 share no factor, so the 64 sizes all differ: i = 6 gives 16 + 438 = 454, and i = 7
// wraps to 16 + 6 = 22.
inline size_t size_of(int i) { return 16 + static_cast<size_t>((i * 73) % 505); }

void BM_PoolAllocFree(benchmark::State &st) {
  mem2_pool *p = shared_pool();
  void *ps[kBlocks];
  for (auto _ : st) {
    for (int i = 0; i < kBlocks; i++) {
      ps[i] = mem2_pool_alloc(nullptr, p, size_of(i), KX_FLINE);
      benchmark::DoNotOptimize(ps[i]);
    }
    for (int i = 0; i < kBlocks; i++) mem2_pool_free(nullptr, p, ps[i]);
  }
  st.SetItemsProcessed(st.iterations() * kBlocks);
}

void BM_MallocFree(benchmark::State &st) {
  void *ps[kBlocks];
  for (auto _ : st) {
    for (int i = 0; i < kBlocks; i++) {
      ps[i] = malloc(size_of(i));
      benchmark::DoNotOptimize(ps[i]);
    }
    for (int i = 0; i < kBlocks; i++) free(ps[i]);
  }
  st.SetItemsProcessed(st.iterations() * kBlocks);
}

// The shared-pool call that most runtime callers make.
void BM_MemMallocExShared(benchmark::State &st) {
  // Only thread 0 installs the pool. The others cannot run ahead of it, because the library holds
  // every thread at the start of the timed loop until all have arrived.
  if (st.thread_index() == 0) mem2_set_shared_pool(shared_pool());
  void *ps[kBlocks];
  for (auto _ : st) {
    for (int i = 0; i < kBlocks; i++) {
      ps[i] = mem_malloc_ex(nullptr, size_of(i), KX_FLINE);
      benchmark::DoNotOptimize(ps[i]);
    }
    for (int i = 0; i < kBlocks; i++) mem_free(nullptr, ps[i]);
  }
  st.SetItemsProcessed(st.iterations() * kBlocks);
}

}  // namespace

BENCHMARK(BM_PoolAllocFree)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MallocFree)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MemMallocExShared)->Threads(1)->Threads(4)->UseRealTime();
