// Free-layout date-time text and interval text against the C library and a
// minimal from_chars reader; interval arithmetic against int64 microseconds.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <charconv>

#include "base/kx_base.h"
#include "calc/kxtime_interval.h"
#include "calc/kxtime_parse.h"

namespace {

const char kText[] = "2020-01-02 03:04:05.123456";

void BM_kxtime_from_char_ex(benchmark::State &st) {
  kxtime v;
  for (auto _ : st) {
    benchmark::DoNotOptimize(kxtime_from_char_ex(nullptr, kText, sizeof(kText) - 1, &v));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_kxtime_from_char_ex);

void BM_strptime_strtol(benchmark::State &st) {
  for (auto _ : st) {
    struct tm tmv;
    memset(&tmv, 0, sizeof(tmv));
    const char *rest = strptime(kText, "%Y-%m-%d %H:%M:%S", &tmv);
    long frac = rest && *rest == '.' ? strtol(rest + 1, nullptr, 10) : 0;
    benchmark::DoNotOptimize(tmv);
    benchmark::DoNotOptimize(frac);
  }
}
BENCHMARK(BM_strptime_strtol);

// Fixed layout, no checks beyond the digits: the floor of what a reader costs.
void BM_from_chars_minimal(benchmark::State &st) {
  for (auto _ : st) {
    int f[7] = {};
    const char *p = kText, *end = kText + sizeof(kText) - 1;
    for (int i = 0; i < 7 && p < end; i++) {
      auto r = std::from_chars(p, end, f[i]);
      p = r.ptr + 1;
    }
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_from_chars_minimal);

const char kIv[] = "1 12:30:45.123456";

void BM_kx_interval_dt_from_char(benchmark::State &st) {
  interval_dt v;
  for (auto _ : st) {
    benchmark::DoNotOptimize(kx_interval_dt_from_char(nullptr, kIv, &v, 0x696));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_kx_interval_dt_from_char);

void BM_sscanf_interval(benchmark::State &st) {
  for (auto _ : st) {
    int d, h, m, s, f;
    benchmark::DoNotOptimize(sscanf(kIv, "%d %d:%d:%d.%d", &d, &h, &m, &s, &f));
    benchmark::DoNotOptimize(d + h + m + s + f);
  }
}
BENCHMARK(BM_sscanf_interval);

void BM_interval_dt_add(benchmark::State &st) {
  interval_dt a{1, 12, 30, 45, 123456, 0x696}, b{0, 13, 40, 20, 900000, 0x696}, r;
  for (auto _ : st) {
    benchmark::DoNotOptimize(interval_dt_add(&a, &b, &r));
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_interval_dt_add);

void BM_int64_usec_add(benchmark::State &st) {
  sdint8 a = ((1LL * 24 + 12) * 3600 + 30 * 60 + 45) * 1000000 + 123456;
  sdint8 b = (13LL * 3600 + 40 * 60 + 20) * 1000000 + 900000;
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    sdint8 r = a + b;
    // the same fields back out of the total
    sdint8 us = r % 1000000, t = r / 1000000;
    benchmark::DoNotOptimize(t / 86400 + t % 86400 / 3600 + t % 3600 / 60 + t % 60 + us);
  }
}
BENCHMARK(BM_int64_usec_add);

void BM_interval_dt_cmp(benchmark::State &st) {
  interval_dt a{1, 12, 30, 45, 123456, 0x696}, b{1, 12, 30, 45, 123457, 0x696};
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(interval_dt_cmp(&a, &b));
  }
}
BENCHMARK(BM_interval_dt_cmp);

void BM_int64_usec_cmp(benchmark::State &st) {
  sdint8 a = 131445123456, b = 131445123457;
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(a < b ? -1 : (a > b ? 1 : 0));
  }
}
BENCHMARK(BM_int64_usec_cmp);

}  // namespace
