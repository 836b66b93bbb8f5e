// Day of the week and ISO week of 100,000 dates (1900 to 2173, one a day):
// kxtime_day_of_week and kxtime_week against std::chrono's weekday and an
// ISO week by sys_days arithmetic (the Thursday of the date's week and
// the Monday of week 1). Paired batches; "ratio" is chrono / ours.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "calc/kxtime_week.h"
#include "time_paired.h"

namespace {

using namespace std::chrono;

struct Dates {
  std::vector<kxtime> kx;
  std::vector<year_month_day> ymd;
  Dates() {
    sys_days t = sys_days{1900y / January / 1};
    for (int i = 0; i < 100000; i++, t += days{1}) {
      const year_month_day d{t};
      kxtime v;
      kxtime_encode_without_check(&v, (int)d.year(), (int)(unsigned)d.month(),
                                  (int)(unsigned)d.day(), 0, 0, 0, 0, KXTIME_TZ_NONE);
      kx.push_back(v);
      ymd.push_back(d);
    }
  }
};

const Dates &dates() {
  static const Dates d;
  return d;
}

int chrono_iso_week(year_month_day d) {
  const sys_days t{d};
  const sys_days thu = t - (weekday{t} - Monday) + days{3};
  const sys_days jan4 = sys_days{year_month_day{thu}.year() / January / 4};
  const sys_days mon1 = jan4 - (weekday{jan4} - Monday);
  return (int)((t - mon1).count() / 7) + 1;
}

void BM_DayOfWeek(benchmark::State &st) {
  const Dates &d = dates();
  const size_t n = d.kx.size();
  // The call may move a date of the 1582 gap in place: it reads the values
  // where they are (none of them is in the gap).
  std::vector<kxtime> kx = d.kx;
  timebench::run_paired(
      st, [&](size_t i) { benchmark::DoNotOptimize(kxtime_day_of_week(nullptr, &kx[i % n])); },
      [&](size_t i) { benchmark::DoNotOptimize(weekday{sys_days{d.ymd[i % n]}}.c_encoding()); });
}

void BM_IsoWeek(benchmark::State &st) {
  const Dates &d = dates();
  const size_t n = d.kx.size();
  timebench::run_paired(
      st, [&](size_t i) { benchmark::DoNotOptimize(kxtime_week(nullptr, d.kx[i % n])); },
      [&](size_t i) { benchmark::DoNotOptimize(chrono_iso_week(d.ymd[i % n])); });
}

BENCHMARK(BM_DayOfWeek);
BENCHMARK(BM_IsoWeek);

}  // namespace
