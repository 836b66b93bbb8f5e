// Free-layout date-time text and interval text against the C library and a
// minimal from_chars reader (the date-time rows paired: both sides timed back
// to back in every iteration); interval arithmetic against int64 microseconds.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <charconv>
#include <string>
#include <vector>

#include "base/kx_base.h"
#include "bench/time_paired.h"
#include "calc/kxtime_interval.h"
#include "calc/kxtime_parse.h"

namespace {

// Texts of the common layouts, the date on a different day for each.
struct texts {
  std::vector<std::string> v;
  explicit texts(int64_t layout) {
    static const char *const fmt[] = {"%04d-%02d-%02d 03:04:05.123456", "%04d-%02d-%02d",
                                      "%04d-%02d-%02d 13:44:55"};
    for (int k = 0; k < 1024; k++) {
      char b[40];
      snprintf(b, sizeof(b), fmt[layout], 1990 + k % 40, 1 + k % 12, 1 + k % 28);
      v.emplace_back(b);
    }
  }
};

// strptime for the date and time of the layout, strtol for the fraction.
inline void strptime_strtol(const char *t, int64_t layout) {
  struct tm tmv;
  memset(&tmv, 0, sizeof(tmv));
  const char *rest = strptime(t, layout == 1 ? "%Y-%m-%d" : "%Y-%m-%d %H:%M:%S", &tmv);
  long frac = rest && *rest == '.' ? strtol(rest + 1, nullptr, 10) : 0;
  benchmark::DoNotOptimize(tmv);
  benchmark::DoNotOptimize(frac);
}

// Arg: 0 date, time and fraction; 1 date only; 2 date and time.
void BM_kxtime_from_char_ex_paired(benchmark::State &st) {
  texts tx(st.range(0));
  timebench::run_paired(
      st,
      [&](size_t k) {
        const std::string &t = tx.v[k & 1023];
        kxtime v;
        benchmark::DoNotOptimize(kxtime_from_char_ex(nullptr, t.data(), (slength)t.size(), &v));
        benchmark::DoNotOptimize(v);
      },
      [&](size_t k) { strptime_strtol(tx.v[k & 1023].c_str(), st.range(0)); });
}
BENCHMARK(BM_kxtime_from_char_ex_paired)->Arg(0)->Arg(1)->Arg(2);

// The general parser alone against the same reference: what the fast path
// saves.
void BM_kxtime_general_paired(benchmark::State &st) {
  texts tx(st.range(0));
  kxtime_info info;
  kxtime_info_set(nullptr, &info, DT_TYPE_UNKNOWN);
  timebench::run_paired(
      st,
      [&](size_t k) {
        const std::string &t = tx.v[k & 1023];
        kxtime v;
        sdint4 r = 0;
        benchmark::DoNotOptimize(kxtime_from_char_ex_new2_general(
            nullptr, t.data(), (slength)t.size(), &info, &v, &r, '.', nullptr, nullptr));
        benchmark::DoNotOptimize(v);
      },
      [&](size_t k) { strptime_strtol(tx.v[k & 1023].c_str(), 0); });
}
BENCHMARK(BM_kxtime_general_paired)->Arg(0);

// Fixed layout, no checks beyond the digits: the floor of what a reader costs.
void BM_from_chars_minimal_paired(benchmark::State &st) {
  texts tx(0);
  timebench::run_paired(
      st,
      [&](size_t k) {
        const std::string &t = tx.v[k & 1023];
        kxtime v;
        benchmark::DoNotOptimize(kxtime_from_char_ex(nullptr, t.data(), (slength)t.size(), &v));
        benchmark::DoNotOptimize(v);
      },
      [&](size_t k) {
        const std::string &t = tx.v[k & 1023];
        int f[7] = {};
        const char *p = t.data(), *end = p + t.size();
        for (int i = 0; i < 7 && p < end; i++) {
          auto r = std::from_chars(p, end, f[i]);
          p = r.ptr + 1;
        }
        benchmark::DoNotOptimize(f);
      });
}
BENCHMARK(BM_from_chars_minimal_paired);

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
