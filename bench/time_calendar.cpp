// Day number <-> date against the C++20 civil calendar.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "base/kx_base.h"
#include "calc/kxtime.h"

namespace {

std::vector<sdint4> day_numbers() {
  std::vector<sdint4> v;
  for (sdint4 n = 600000; v.size() < 4096; n += 743) v.push_back(n);
  return v;
}

void BM_kxtime_ndays_to_date(benchmark::State &st) {
  auto ns = day_numbers();
  size_t i = 0;
  for (auto _ : st) {
    sdint4 y, m, d;
    kxtime_get_date_by_ndays_from_zero(nullptr, ns[i++ & 4095], &y, &m, &d);
    benchmark::DoNotOptimize(y + m + d);
  }
}
BENCHMARK(BM_kxtime_ndays_to_date);

void BM_chrono_sys_days_to_ymd(benchmark::State &st) {
  auto ns = day_numbers();
  size_t i = 0;
  for (auto _ : st) {
    std::chrono::year_month_day ymd{
        std::chrono::sys_days{std::chrono::days{ns[i++ & 4095] - 719541}}};
    benchmark::DoNotOptimize(ymd);
  }
}
BENCHMARK(BM_chrono_sys_days_to_ymd);

void BM_kxtime_date_to_ndays(benchmark::State &st) {
  auto ns = day_numbers();
  std::vector<sdint4> ys, ms, ds;
  for (sdint4 n : ns) {
    sdint4 y, m, d;
    kxtime_get_date_by_ndays_from_zero(nullptr, n, &y, &m, &d);
    ys.push_back(y);
    ms.push_back(m);
    ds.push_back(d);
  }
  size_t i = 0;
  for (auto _ : st) {
    size_t k = i++ & 4095;
    benchmark::DoNotOptimize(kxtime_calc_n_days_from_zero(ys[k], ms[k], ds[k]));
  }
}
BENCHMARK(BM_kxtime_date_to_ndays);

void BM_chrono_ymd_to_sys_days(benchmark::State &st) {
  using namespace std::chrono;
  auto ns = day_numbers();
  std::vector<year_month_day> v;
  for (sdint4 n : ns) v.push_back(year_month_day{sys_days{days{n - 719541}}});
  size_t i = 0;
  for (auto _ : st) benchmark::DoNotOptimize(sys_days{v[i++ & 4095]}.time_since_epoch().count());
}
BENCHMARK(BM_chrono_ymd_to_sys_days);

void BM_kxtime_date_add(benchmark::State &st) {
  size_t i = 0;
  for (auto _ : st) {
    sdint4 y = 2000, m = 1, d = 1;
    kxtime_date_add(nullptr, &y, &m, &d, (sdint8)(i++ & 4095) * 37 - 70000);
    benchmark::DoNotOptimize(y + m + d);
  }
}
BENCHMARK(BM_kxtime_date_add);

void BM_chrono_date_add(benchmark::State &st) {
  using namespace std::chrono;
  size_t i = 0;
  for (auto _ : st) {
    year_month_day r{sys_days{year{2000} / January / 1} + days{(long)(i++ & 4095) * 37 - 70000}};
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_chrono_date_add);

}  // namespace
