// kx_snprintf against snprintf.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "base/aq_print.h"

namespace {

// Opaque to the compiler, so that it cannot see the cut coming.
const char *volatile g_long_name = "a long table name";

void BM_kx_snprintf(benchmark::State &state) {
  char buf[64];
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kx_snprintf(buf, sizeof buf, "%s:%d row %lld", "table", 42, 123456789LL));
    benchmark::ClobberMemory();
  }
}

void BM_snprintf(benchmark::State &state) {
  char buf[64];
  for (auto _ : state) {
    benchmark::DoNotOptimize(snprintf(buf, sizeof buf, "%s:%d row %lld", "table", 42, 123456789LL));
    benchmark::ClobberMemory();
  }
}

// Cut at the bound: kx_snprintf returns the stored length.
void BM_kx_snprintf_cut(benchmark::State &state) {
  char buf[8];
  for (auto _ : state) {
    benchmark::DoNotOptimize(kx_snprintf(buf, sizeof buf, "%s:%d", g_long_name, 42));
    benchmark::ClobberMemory();
  }
}

void BM_snprintf_cut(benchmark::State &state) {
  char buf[8];
  for (auto _ : state) {
    benchmark::DoNotOptimize(snprintf(buf, sizeof buf, "%s:%d", g_long_name, 42));
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_kx_snprintf);
BENCHMARK(BM_snprintf);
BENCHMARK(BM_kx_snprintf_cut);
BENCHMARK(BM_snprintf_cut);
