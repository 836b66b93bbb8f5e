// Decimal arithmetic on 30-digit values against __int128 (integer range)
// and boost cpp_dec_float_50; stored-form comparison against memcmp.
#include <benchmark/benchmark.h>

#include <boost/multiprecision/cpp_dec_float.hpp>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "calc/xdec.h"

namespace {

using boost::multiprecision::cpp_dec_float_50;
constexpr int kN = 256;

std::string digits30(std::mt19937_64 &rng) {
  std::string s(1, (char)('1' + rng() % 9));
  for (int i = 1; i < 30; i++) s += (char)('0' + rng() % 10);
  return s;
}

struct Data {
  std::vector<xdec> xi, yi, xf, yf;
  std::vector<__int128> ai, bi;
  std::vector<cpp_dec_float_50> af, bf;
  Data() {
    std::mt19937_64 rng(1);
    for (int i = 0; i < kN; i++) {
      std::string a = digits30(rng), b = digits30(rng);
      std::string bs = b.substr(0, 15);  // divisor of 15 digits keeps a quotient
      xdec x, y;
      xdec_from_char(&x, a.data(), (sdint4)a.size());
      xdec_from_char(&y, bs.data(), (sdint4)bs.size());
      xi.push_back(x);
      yi.push_back(y);
      __int128 va = 0, vb = 0;
      for (char c : a) va = va * 10 + (c - '0');
      for (char c : bs) vb = vb * 10 + (c - '0');
      ai.push_back(va);
      bi.push_back(vb);
      // Fractional 30-digit values for the general case.
      std::string fa = a.substr(0, 12) + "." + a.substr(12),
                  fb = b.substr(0, 7) + "." + b.substr(7);
      xdec_from_char(&x, fa.data(), (sdint4)fa.size());
      xdec_from_char(&y, fb.data(), (sdint4)fb.size());
      xf.push_back(x);
      yf.push_back(y);
      af.emplace_back(fa);
      bf.emplace_back(fb);
    }
  }
};

const Data &data() {
  static Data d;
  return d;
}

void BM_xdec_add_int(benchmark::State &st) {
  const Data &d = data();
  xdec out;
  int i = 0;
  for (auto _ : st) {
    xdec_add(&d.xi[i], &d.yi[i], &out);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kN - 1);
  }
}
void BM_int128_add(benchmark::State &st) {
  const Data &d = data();
  int i = 0;
  for (auto _ : st) {
    __int128 r = d.ai[i] + d.bi[i];
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (kN - 1);
  }
}
void BM_xdec_mul_int(benchmark::State &st) {
  const Data &d = data();
  xdec out;
  int i = 0;
  for (auto _ : st) {
    xdec_mul(&d.yi[i], &d.yi[(i + 1) & (kN - 1)], &out);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kN - 1);
  }
}
void BM_int128_mul(benchmark::State &st) {
  const Data &d = data();
  int i = 0;
  for (auto _ : st) {
    __int128 r = d.bi[i] * d.bi[(i + 1) & (kN - 1)];
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (kN - 1);
  }
}
void BM_xdec_div_int(benchmark::State &st) {
  const Data &d = data();
  xdec out;
  int i = 0;
  for (auto _ : st) {
    xdec_div(&d.xi[i], &d.yi[i], &out);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kN - 1);
  }
}
void BM_int128_div(benchmark::State &st) {
  const Data &d = data();
  int i = 0;
  for (auto _ : st) {
    __int128 r = d.ai[i] / d.bi[i];
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (kN - 1);
  }
}

void BM_xdec_add(benchmark::State &st) {
  const Data &d = data();
  xdec out;
  int i = 0;
  for (auto _ : st) {
    xdec_add(&d.xf[i], &d.yf[i], &out);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kN - 1);
  }
}
void BM_cpp_dec_float_add(benchmark::State &st) {
  const Data &d = data();
  int i = 0;
  for (auto _ : st) {
    cpp_dec_float_50 r = d.af[i] + d.bf[i];
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (kN - 1);
  }
}
void BM_xdec_mul(benchmark::State &st) {
  const Data &d = data();
  xdec out;
  int i = 0;
  for (auto _ : st) {
    xdec_mul(&d.xf[i], &d.yf[i], &out);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kN - 1);
  }
}
void BM_cpp_dec_float_mul(benchmark::State &st) {
  const Data &d = data();
  int i = 0;
  for (auto _ : st) {
    cpp_dec_float_50 r = d.af[i] * d.bf[i];
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (kN - 1);
  }
}
void BM_xdec_div(benchmark::State &st) {
  const Data &d = data();
  xdec out;
  int i = 0;
  for (auto _ : st) {
    xdec_div(&d.xf[i], &d.yf[i], &out);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kN - 1);
  }
}
void BM_cpp_dec_float_div(benchmark::State &st) {
  const Data &d = data();
  int i = 0;
  for (auto _ : st) {
    cpp_dec_float_50 r = d.af[i] / d.bf[i];
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (kN - 1);
  }
}

void BM_xdec_cmp(benchmark::State &st) {
  const Data &d = data();
  int i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(xdec_cmp(&d.xf[i], &d.xf[(i + 1) & (kN - 1)]));
    i = (i + 1) & (kN - 1);
  }
}
void BM_memcmp(benchmark::State &st) {
  const Data &d = data();
  int i = 0;
  for (auto _ : st) {
    const xdec &a = d.xf[i], &b = d.xf[(i + 1) & (kN - 1)];
    int n = a.len < b.len ? a.len : b.len;
    int r = memcmp(a.value, b.value, n);
    benchmark::DoNotOptimize(r ? r : a.len - b.len);
    i = (i + 1) & (kN - 1);
  }
}

BENCHMARK(BM_xdec_add_int);
BENCHMARK(BM_int128_add);
BENCHMARK(BM_xdec_mul_int);
BENCHMARK(BM_int128_mul);
BENCHMARK(BM_xdec_div_int);
BENCHMARK(BM_int128_div);
BENCHMARK(BM_xdec_add);
BENCHMARK(BM_cpp_dec_float_add);
BENCHMARK(BM_xdec_mul);
BENCHMARK(BM_cpp_dec_float_mul);
BENCHMARK(BM_xdec_div);
BENCHMARK(BM_cpp_dec_float_div);
BENCHMARK(BM_xdec_cmp);
BENCHMARK(BM_memcmp);

}  // namespace
