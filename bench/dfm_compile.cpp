// Compiling a date format (done once per text-to-date call) against the
// least any compile must do: measure the text and copy it into the
// context's field (strlen plus memcpy).
#include <benchmark/benchmark.h>
#include <string.h>

#include "calc/dfm.h"
#include "calc/dfm_split.h"
#include "knl/mem_heap.h"

namespace {

const char *const k_fmt = "YYYY-MM-DD HH24:MI:SS.FF6";

// As the text-to-date functions do: a zero-filled heap of its own per call.
void BM_dfm_compile_own_heap(benchmark::State &st) {
  for (auto _ : st) {
    const char *fmt = k_fmt;
    benchmark::DoNotOptimize(fmt);
    mem_heap *heap =
        mem_heap_create_low2(nullptr, nullptr, nullptr, 8096, nullptr, __FILE__, __LINE__, 1, 0);
    dfm *f = nullptr;
    sdint4 rc = parse_date_fmt(nullptr, fmt, heap, 16, 6, 1, &f);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(f);
    mem_heap_free(nullptr, heap);
  }
}
BENCHMARK(BM_dfm_compile_own_heap);

// The heap in a caller's buffer: no allocation, only the zero fill.
void BM_dfm_compile_caller_buffer(benchmark::State &st) {
  alignas(16) static char buf[8192];
  for (auto _ : st) {
    const char *fmt = k_fmt;
    benchmark::DoNotOptimize(fmt);
    mem_heap *heap =
        mem_heap_create_low2(nullptr, nullptr, nullptr, sizeof(buf), buf, __FILE__, __LINE__, 1, 0);
    dfm *f = nullptr;
    sdint4 rc = parse_date_fmt(nullptr, fmt, heap, 16, 6, 1, &f);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(f);
    mem_heap_free(nullptr, heap);
  }
}
BENCHMARK(BM_dfm_compile_caller_buffer);

// A caller's buffer without the zero fill: the compiler clears only the
// records it takes (about 3.5 KiB here), which is the compile proper.
void BM_dfm_compile_no_fill(benchmark::State &st) {
  alignas(16) static char buf[8192];
  for (auto _ : st) {
    const char *fmt = k_fmt;
    benchmark::DoNotOptimize(fmt);
    mem_heap *heap =
        mem_heap_create_low2(nullptr, nullptr, nullptr, sizeof(buf), buf, __FILE__, __LINE__, 0, 0);
    dfm *f = nullptr;
    sdint4 rc = parse_date_fmt(nullptr, fmt, heap, 16, 6, 1, &f);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(f);
    mem_heap_free(nullptr, heap);
  }
}
BENCHMARK(BM_dfm_compile_no_fill);

// The heap alone: what BM_dfm_compile_own_heap spends outside the compiler.
void BM_heap_only(benchmark::State &st) {
  for (auto _ : st) {
    mem_heap *heap =
        mem_heap_create_low2(nullptr, nullptr, nullptr, 8096, nullptr, __FILE__, __LINE__, 1, 0);
    benchmark::DoNotOptimize(heap);
    mem_heap_free(nullptr, heap);
  }
}
BENCHMARK(BM_heap_only);

void BM_strlen_memcpy_floor(benchmark::State &st) {
  char field[DFM_TEXT_MAX + 1];
  for (auto _ : st) {
    const char *fmt = k_fmt;
    benchmark::DoNotOptimize(fmt);
    size_t n = strlen(fmt);
    memcpy(field, fmt, n);
    field[n] = 0;
    benchmark::DoNotOptimize(field);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_strlen_memcpy_floor);

// The separator check of the "-" after YYYY against comparing the byte.
void BM_dfm_date_check_split(benchmark::State &st) {
  mem_heap *heap =
      mem_heap_create_low2(nullptr, nullptr, nullptr, 8096, nullptr, __FILE__, __LINE__, 1, 0);
  dfm *f = nullptr;
  parse_date_fmt(nullptr, "YYYY-MM-DD", heap, 16, 6, 1, &f);
  kxtime_info info;
  kxtime_info_set(nullptr, &info, 16);
  kxtime_parse_info ps;
  kxtime_parse_info_init(&ps, f);
  const char *text = "2024-01-02";
  for (auto _ : st) {
    udint4 pos = 4;
    benchmark::DoNotOptimize(text);
    sdint4 rc =
        dfm_date_check_split(&info, &ps, &f->first->literal, 0, text, 10, f->first->next, &pos);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(pos);
  }
  mem_heap_free(nullptr, heap);
}
BENCHMARK(BM_dfm_date_check_split);

void BM_memcmp_separator(benchmark::State &st) {
  const char *text = "2024-01-02";
  const char *sep = "-";
  for (auto _ : st) {
    udint4 pos = 4;
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(sep);
    int rc = memcmp(text + pos, sep, 1);
    pos += rc == 0;
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(pos);
  }
}
BENCHMARK(BM_memcmp_separator);

}  // namespace
