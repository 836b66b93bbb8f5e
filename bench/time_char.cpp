// Default text forms against snprintf of the same layout.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <vector>

#include "base/kx_base.h"
#include "calc/kxtime.h"

namespace {

std::vector<kxtime> values() {
  std::vector<kxtime> v(1024);
  // Days stop at 28 so that each month accepts them. For i = 1 the value is 1991-02-02 01:01:07
  // with a fraction of 7919 and an offset of 480 minutes.
  for (size_t i = 0; i < v.size(); i++)
    kxtime_encode_without_check(&v[i], 1990 + (sdint4)(i % 40), 1 + (sdint4)(i % 12),
                                1 + (sdint4)(i % 28), (sdint4)(i % 24), (sdint4)(i % 60),
                                (sdint4)(i * 7 % 60), (sdint4)(i * 7919 % 1000000000), 480);
  return v;
}

void BM_kxtime_to_char(benchmark::State &st) {
  auto v = values();
  sdint4 type = (sdint4)st.range(0);
  char buf[KXTIME_CHAR_BUF_LEN];
  size_t i = 0;
  for (auto _ : st) {
    // The mask picks a value without a division and relies on values() returning exactly 1024 of
    // them.
    kxtime_to_char(nullptr, v[i++ & 1023], type, 6, buf);
    benchmark::DoNotOptimize(buf);
    // Makes the compiler treat the buffer as read, so the text is really written in each
    // iteration.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_kxtime_to_char)->Arg(14)->Arg(16)->Arg(23);

void BM_snprintf_same_layout(benchmark::State &st) {
  auto v = values();
  sdint4 type = (sdint4)st.range(0);
  char buf[64];
  size_t i = 0;
  for (auto _ : st) {
    const kxtime &x = v[i++ & 1023];
    // Dividing by 1000 leaves the six digits that %06u prints: 7919 becomes 000007.
    udint4 us = kxtime_get_msec(x) / 1000;
    // The branches follow the registered args: 14 is the date, 16 adds time and fraction, 23 also
    // the offset, where 480 prints as +08:00.
    if (type == 14)
      snprintf(buf, sizeof(buf), "%d-%02d-%02d", x.year, x.month, x.day);
    else if (type == 16)
      snprintf(buf, sizeof(buf), "%d-%02d-%02d %02d:%02d:%02d.%06u", x.year, x.month, x.day, x.hour,
               x.minute, x.second, us);
    else
      snprintf(buf, sizeof(buf), "%d-%02d-%02d %02d:%02d:%02d.%06u %c%02d:%02d", x.year, x.month,
               x.day, x.hour, x.minute, x.second, us, x.tz >= 0 ? '+' : '-', x.tz / 60, x.tz % 60);
    benchmark::DoNotOptimize(buf);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_snprintf_same_layout)->Arg(14)->Arg(16)->Arg(23);

}  // namespace
