// Date-times written and read by a compiled format, against the C library:
// writing "YYYY-MM-DD HH24:MI:SS.FF6" against strftime plus snprintf of the
// fraction, reading "2024-03-05 10:20:30" with the fast type and with the
// general reader against strptime. Paired: each iteration times a batch of
// ours and a batch of the C library's back to back.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "bench/time_paired.h"
#include "calc/calc_var.h"
#include "calc/dfm_read.h"
#include "knl/mem_heap.h"

namespace {

// One compiled format for the whole run.
struct Fmt {
  mem_heap *heap;
  dfm *f = nullptr;
  Fmt(const char *text, sdint4 type, sdint4 mode) {
    const sdint4 saved = global_calc_var.compatible_mode;
    global_calc_var.compatible_mode = mode;
    heap = mem_heap_create_low2(nullptr, nullptr, nullptr, 8096, nullptr, __FILE__, __LINE__, 1, 0);
    parse_date_fmt(nullptr, text, heap, type, 6, 6, &f);
    global_calc_var.compatible_mode = saved;
  }
  ~Fmt() { mem_heap_free(nullptr, heap); }
};

const char *const k_text = "2024-03-05 10:20:30";

void BM_write_vs_strftime(benchmark::State &st) {
  Fmt fmt("YYYY-MM-DD HH24:MI:SS.FF6", 16, 0);
  kxtime_info info;
  kxtime_info_set(nullptr, &info, 16);
  kxtime v;
  kxtime_encode_without_check(&v, 2024, 3, 5, 10, 20, 30, 123456000, KXTIME_TZ_NONE);
  struct tm tm {};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 10;
  tm.tm_min = 20;
  tm.tm_sec = 30;
  int usec = 123456;
  char buf[64];
  timebench::run_paired(
      st,
      [&](size_t) {
        benchmark::DoNotOptimize(v);
        sdint4 rc = dfm_char_get(nullptr, &info, v, fmt.f, buf);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(buf);
      },
      [&](size_t) {
        benchmark::DoNotOptimize(tm);
        benchmark::DoNotOptimize(usec);
        size_t n = strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
        snprintf(buf + n, sizeof buf - n, ".%06d", usec);
        benchmark::DoNotOptimize(buf);
      });
}
BENCHMARK(BM_write_vs_strftime);

// Reading k_text for a TIMESTAMP by "YYYY-MM-DD HH24:MI:SS" compiled in
// mode (2: fast type 9, read straight; 0: the general reader), against
// strptime.
void read_vs_strptime(benchmark::State &st, sdint4 mode) {
  Fmt fmt("YYYY-MM-DD HH24:MI:SS", 16, mode);
  if (fmt.f == nullptr || (mode == 2) != (fmt.f->fast_type == DFM_FAST_DATETIME)) {
    st.SkipWithError("unexpected fast type");
    return;
  }
  kxtime_info info;
  kxtime_info_set(nullptr, &info, 16);
  info.compatible_mode = mode;
  info.cur_year = 2026;
  const udint4 len = (udint4)strlen(k_text);
  kxtime v;
  struct tm tm {};
  timebench::run_paired(
      st,
      [&](size_t) {
        const char *t = k_text;
        benchmark::DoNotOptimize(t);
        sdint4 rc = char_to_date_simple_with_alen(nullptr, t, len, fmt.f, &info, &v);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(v);
      },
      [&](size_t) {
        const char *t = k_text;
        benchmark::DoNotOptimize(t);
        const char *end = strptime(t, "%Y-%m-%d %H:%M:%S", &tm);
        benchmark::DoNotOptimize(end);
        benchmark::DoNotOptimize(tm);
      });
}

void BM_read_fast_type_vs_strptime(benchmark::State &st) { read_vs_strptime(st, 2); }
BENCHMARK(BM_read_fast_type_vs_strptime);

void BM_read_general_vs_strptime(benchmark::State &st) { read_vs_strptime(st, 0); }
BENCHMARK(BM_read_general_vs_strptime);

}  // namespace
