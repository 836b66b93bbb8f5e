// Day number <-> date and day arithmetic against the C++20 civil calendar,
// paired: both sides timed back to back in every iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "base/kx_base.h"
#include "bench/time_paired.h"
#include "calc/kxtime.h"

namespace {

using namespace std::chrono;

// Day number of 1970-01-01 in the count.
constexpr sdint4 kUnixDay = 719541;

// Arg 0: 1642..9975 (the civil calendar); arg 1: 0001..1581, where the
// count is Julian (the reference still converts in its own calendar).
std::vector<sdint4> day_numbers(int64_t span) {
  std::vector<sdint4> v;
  if (span == 0)
    for (sdint4 n = 600000; v.size() < 4096; n += 743) v.push_back(n);
  else
    for (sdint4 n = 400; v.size() < 4096; n += 140) v.push_back(n);
  return v;
}

void BM_ndays_to_date_paired(benchmark::State &st) {
  auto ns = day_numbers(st.range(0));
  timebench::run_paired(
      st,
      [&](size_t k) {
        sdint4 y, m, d;
        kxtime_get_date_by_ndays_from_zero(nullptr, ns[k & 4095], &y, &m, &d);
        benchmark::DoNotOptimize(y + m + d);
      },
      [&](size_t k) {
        year_month_day ymd{sys_days{days{ns[k & 4095] - kUnixDay}}};
        benchmark::DoNotOptimize(ymd);
      });
}
BENCHMARK(BM_ndays_to_date_paired)->Arg(0)->Arg(1);

void BM_date_to_ndays_paired(benchmark::State &st) {
  auto ns = day_numbers(st.range(0));
  std::vector<sdint4> ys, ms, ds;
  std::vector<year_month_day> ref;
  for (sdint4 n : ns) {
    sdint4 y, m, d;
    kxtime_get_date_by_ndays_from_zero(nullptr, n, &y, &m, &d);
    ys.push_back(y);
    ms.push_back(m);
    ds.push_back(d);
    ref.push_back(year{y} / month{(unsigned)m} / day{(unsigned)d});
  }
  timebench::run_paired(
      st,
      [&](size_t k) {
        k &= 4095;
        benchmark::DoNotOptimize(kxtime_calc_n_days_from_zero(ys[k], ms[k], ds[k]));
      },
      [&](size_t k) {
        benchmark::DoNotOptimize(sys_days{ref[k & 4095]}.time_since_epoch().count());
      });
}
BENCHMARK(BM_date_to_ndays_paired)->Arg(0)->Arg(1);

void BM_date_add_paired(benchmark::State &st) {
  timebench::run_paired(
      st,
      [&](size_t k) {
        sdint4 y = 2000, m = 1, d = 1;
        kxtime_date_add(nullptr, &y, &m, &d, (sdint8)(k & 4095) * 37 - 70000);
        benchmark::DoNotOptimize(y + m + d);
      },
      [&](size_t k) {
        year_month_day r{sys_days{year{2000} / January / 1} + days{(long)(k & 4095) * 37 - 70000}};
        benchmark::DoNotOptimize(r);
      });
}
BENCHMARK(BM_date_add_paired);

}  // namespace
