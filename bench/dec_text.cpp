// Floating-point and decimal text against the standard library: the
// shortest printer against std::to_chars, the double parser against
// std::from_chars, decimal text against strtod and snprintf.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "calc/calc_var.h"
#include "calc/dbl_text.h"
#include "calc/xdec.h"
#include "time_paired.h"

namespace {

// Times conversions between doubles, decimals and text on fixed pseudo-random inputs. The plain
// benchmarks share one table, built on the first data() call before their timed loops start, and
// step through it by index, handing results to DoNotOptimize so that the calls are not dropped.
// Their results mean something when read next to the standard-library benchmark that uses the same
// vector. The double-to-decimal benchmarks instead fill vectors of their own and pass two closures
// to run_paired, the direct conversion first and the route through text second.
constexpr int kN = 1024;

// The vectors run in parallel by pairs: dtext[i] is the text of d[i], and x[i] is parsed from
// dec20[i]. The two pairs hold unrelated numbers. The seed is fixed, so repeated runs of one build
// see the same input.
struct Data {
  std::vector<double> d;
  std::vector<std::string> dtext;  // shortest texts of d
  std::vector<std::string> dec20;  // 20-digit decimal texts
  std::vector<xdec> x;
  Data() {
    std::mt19937_64 rng(2);
    for (int i = 0; i < kN; i++) {
      // The mask keeps the sign and the 52 fraction bits, and the exponent field is set to
      // 900..1149. That field is never 0 or 2047, so every value is a normal finite double, from
      // about 2^-123 to just under 2^127.
      uint64_t bits = (rng() & 0x800FFFFFFFFFFFFFull) | ((uint64_t)(900 + rng() % 250) << 52);
      double v;
      memcpy(&v, &bits, 8);
      d.push_back(v);
      char b[64];
      auto r = std::to_chars(b, b + sizeof b, v);
      dtext.emplace_back(b, r.ptr);
      std::string s;
      for (int k = 0; k < 20; k++) s += (char)('0' + (k == 0 ? 1 + rng() % 9 : rng() % 10));
      // Eight digits stand before the point and twelve after it, which makes 21 characters in all.
      s.insert(8, ".");
      dec20.push_back(s);
      xdec x1;
      xdec_from_char(&x1, s.data(), (sdint4)s.size());
      x.push_back(x1);
    }
  }
};

const Data &data() {
  static Data d;
  return d;
}

void BM_kx_shortest(benchmark::State &st) {
  const Data &d = data();
  char b[32];
  int i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(kx_double_to_shortest_decimal_buf('.', b, d.d[i]));
    // The mask wraps 1023 back to 0, which works only while kN is a power of two.
    i = (i + 1) & (kN - 1);
  }
}
void BM_to_chars_shortest(benchmark::State &st) {
  const Data &d = data();
  char b[32];
  int i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(std::to_chars(b, b + sizeof b, d.d[i], std::chars_format::scientific));
    i = (i + 1) & (kN - 1);
  }
}
void BM_snprintf_17g(benchmark::State &st) {
  const Data &d = data();
  char b[32];
  int i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(snprintf(b, sizeof b, "%.17g", d.d[i]));
    i = (i + 1) & (kN - 1);
  }
}
void BM_kx_double_from_char(benchmark::State &st) {
  const Data &d = data();
  double v;
  int i = 0;
  for (auto _ : st) {
    const std::string &t = d.dtext[i];
    benchmark::DoNotOptimize(kx_double_from_char(t.data(), (sdint4)t.size(), &v, 1));
    i = (i + 1) & (kN - 1);
  }
}
void BM_from_chars(benchmark::State &st) {
  const Data &d = data();
  double v;
  int i = 0;
  for (auto _ : st) {
    const std::string &t = d.dtext[i];
    benchmark::DoNotOptimize(std::from_chars(t.data(), t.data() + t.size(), v));
    i = (i + 1) & (kN - 1);
  }
}
void BM_xdec_from_char_20(benchmark::State &st) {
  const Data &d = data();
  xdec x;
  int i = 0;
  for (auto _ : st) {
    const std::string &t = d.dec20[i];
    benchmark::DoNotOptimize(xdec_from_char(&x, t.data(), (sdint4)t.size()));
    i = (i + 1) & (kN - 1);
  }
}
void BM_strtod_20(benchmark::State &st) {
  const Data &d = data();
  int i = 0;
  for (auto _ : st) {
    // strtod needs the terminating zero that c_str() gives, while the decimal parser is passed a
    // length.
    benchmark::DoNotOptimize(strtod(d.dec20[i].c_str(), nullptr));
    i = (i + 1) & (kN - 1);
  }
}
void BM_xdec_to_char2(benchmark::State &st) {
  const Data &d = data();
  char b[64];
  sdint4 n;
  int i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(xdec_to_char2(&d.x[i], b, 60, &n));
    i = (i + 1) & (kN - 1);
  }
}
void BM_snprintf_double(benchmark::State &st) {
  const Data &d = data();
  char b[64];
  int i = 0;
  for (auto _ : st) {
    // The widest output is a sign, 39 digits, the point and 12 decimals, 53 characters, so b has
    // room for it and the zero.
    benchmark::DoNotOptimize(snprintf(b, sizeof b, "%.12f", d.d[i]));
    i = (i + 1) & (kN - 1);
  }
}
void BM_xdec_get_double(benchmark::State &st) {
  const Data &d = data();
  sdint4 code;
  int i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(xdec_get_double(nullptr, &d.x[i], &code, 1));
    i = (i + 1) & (kN - 1);
  }
}

BENCHMARK(BM_kx_shortest);
BENCHMARK(BM_to_chars_shortest);
BENCHMARK(BM_snprintf_17g);
BENCHMARK(BM_kx_double_from_char);
BENCHMARK(BM_from_chars);
BENCHMARK(BM_xdec_from_char_20);
BENCHMARK(BM_strtod_20);
BENCHMARK(BM_xdec_to_char2);
BENCHMARK(BM_snprintf_double);
BENCHMARK(BM_xdec_get_double);

// A DOUBLE bound to a DECIMAL parameter: the digits of "%.15g" rounded from
// the double's exact value, against the former route through the text.
// Values as applications bind them (a few digits and a scale) and random
// doubles of the same magnitudes.
void xdec_from_double_paired(benchmark::State &st, bool app_values) {
  calc_dll_set_double_to_dec_mask(1);
  std::vector<double> v(kN);
  std::mt19937_64 rng(5);
  for (int i = 0; i < kN; i++) {
    // Application values run from -500000.00 to 499999.99: 12345678 gives 123456.78 and then about
    // -376543.22. The other branch divides a double by its own power of ten, leaving a magnitude
    // of about 1 to 10, then scales it by 10^0 to 10^11: 2500 becomes 2.5, and with a draw of 2 it
    // becomes 250. log10 is defined here because the table holds no zero.
    if (app_values)
      v[i] = (double)(int64_t)(rng() % 100000000) / 100.0 - 500000.0;
    else
      v[i] = data().d[i] / std::pow(10.0, std::floor(std::log10(std::fabs(data().d[i])))) *
             std::pow(10.0, (double)(rng() % 12));
  }
  xdec a, b;
  timebench::run_paired(
      st,
      [&](size_t i) {
        xdec_from_double(nullptr, &a, v[i & (kN - 1)]);
        benchmark::DoNotOptimize(a);
      },
      [&](size_t i) {
        char t[64];
        const double d = v[i & (kN - 1)];
        const double m = std::fabs(d);
        // The test picks exponent form where %g would switch to it, but with 16 significant digits
        // instead of 15. Of the values built above, only an exact zero, drawn as 50000000, goes
        // that way.
        const int n = snprintf(t, sizeof t, (m >= 1e15 || m < 1e-4) ? "%.15e" : "%.15g", d);
        xdec_from_char(&b, t, n);
        benchmark::DoNotOptimize(b);
      });
}
void BM_xdec_from_double_app(benchmark::State &st) { xdec_from_double_paired(st, true); }
void BM_xdec_from_double_random(benchmark::State &st) { xdec_from_double_paired(st, false); }
BENCHMARK(BM_xdec_from_double_app);
BENCHMARK(BM_xdec_from_double_random);

// The same into a DECIMAL(18,4) parameter, the amounts of the array insert:
// digits and the scale's rounding in one pass, against the text route and
// the column's rounding after it.
void BM_xdec_from_double_dec18_4(benchmark::State &st) {
  calc_dll_set_double_to_dec_mask(1);
  std::vector<double> v(kN);
  // An integer times 1.0001 plus 0.25 has at most four decimals, so scale 4 fits it: i = 1 gives
  // about 7920.0419. The largest product, 1023 * 7919, stays within int.
  for (int i = 0; i < kN; i++) v[i] = (double)((i * 7919) % 1000000) * 1.0001 + 0.25;
  xdec a, b;
  timebench::run_paired(
      st,
      [&](size_t i) {
        xdec_from_double_with_len_prec(nullptr, 18, 4, &a, v[i & (kN - 1)]);
        benchmark::DoNotOptimize(a);
      },
      [&](size_t i) {
        char t[64];
        const int n = snprintf(t, sizeof t, "%.15g", v[i & (kN - 1)]);
        xdec_from_char(&b, t, n);
        // b is both source and destination, so the rounded value replaces the parsed one.
        xdec_from_xdec_with_len_prec(nullptr, &b, 18, 4, &b);
        benchmark::DoNotOptimize(b);
      });
}
BENCHMARK(BM_xdec_from_double_dec18_4);

}  // namespace
