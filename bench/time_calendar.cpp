// Day number <-> date and day arithmetic against the C++20 civil calendar,
// paired: both sides timed back to back in every iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "base/kx_base.h"
#include "bench/time_paired.h"
#include "calc/kxtime.h"
#include "calc/kxtime_inl.h"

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

// Second arg 1: the inline forms (kxtime_inl.h) that hot callers use.
template <bool Inl>
void ndays_to_date(benchmark::State &st) {
  auto ns = day_numbers(st.range(0));
  timebench::run_paired(
      st,
      [&](size_t k) {
        sdint4 y, m, d;
        if (Inl)
          kxtime_date_of_ndays_inl(nullptr, ns[k & 4095], &y, &m, &d);
        else
          kxtime_get_date_by_ndays_from_zero(nullptr, ns[k & 4095], &y, &m, &d);
        benchmark::DoNotOptimize(y + m + d);
      },
      [&](size_t k) {
        year_month_day ymd{sys_days{days{ns[k & 4095] - kUnixDay}}};
        benchmark::DoNotOptimize(ymd);
      });
}
void BM_ndays_to_date_paired(benchmark::State &st) {
  if (st.range(1))
    ndays_to_date<true>(st);
  else
    ndays_to_date<false>(st);
}
BENCHMARK(BM_ndays_to_date_paired)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

// The dates side by side in one array, as the reference's are.
struct ymd3 {
  sdint4 y, m, d;
};

template <int Inl>
void date_to_ndays(benchmark::State &st) {
  auto ns = day_numbers(st.range(0));
  std::vector<ymd3> ours;
  std::vector<year_month_day> ref;
  for (sdint4 n : ns) {
    sdint4 y, m, d;
    kxtime_get_date_by_ndays_from_zero(nullptr, n, &y, &m, &d);
    ours.push_back({y, m, d});
    ref.push_back(year{y} / month{(unsigned)m} / day{(unsigned)d});
  }
  timebench::run_paired(
      st,
      [&](size_t k) {
        const ymd3 &v = ours[k & 4095];
        benchmark::DoNotOptimize(Inl == 2   ? kxtime_ndays_gregorian(v.y, v.m, v.d)
                                 : Inl == 1 ? kxtime_ndays_of_date_inl(v.y, v.m, v.d)
                                            : kxtime_calc_n_days_from_zero(v.y, v.m, v.d));
      },
      [&](size_t k) {
        benchmark::DoNotOptimize(sys_days{ref[k & 4095]}.time_since_epoch().count());
      });
}
// Second arg 2 (the span of arg 0 only): the bare algorithm without the
// range tests, what the inline form is bounded by.
void BM_date_to_ndays_paired(benchmark::State &st) {
  if (st.range(1) == 2)
    date_to_ndays<2>(st);
  else if (st.range(1))
    date_to_ndays<1>(st);
  else
    date_to_ndays<0>(st);
}
BENCHMARK(BM_date_to_ndays_paired)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 2});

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
