// Double text against the standard library, paired: every iteration times a
// batch through ours and the same batch through the reference, back to
// back, so that a loaded machine moves both sides alike. Counters: ours_ns
// and ref_ns per call, ratio = ref_ns / ours_ns (above 1: we are faster).
#include "calc/dbl_text.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Formats and parses 1,024 pseudo-random doubles with the library's routines and with
// std::to_chars and std::from_chars. Data builds the values and texts once, from a fixed seed, on
// first use, and the benchmarks share them read-only. Timing is done in paired, which takes each
// side as a callable on an index; parse_pair supplies those callables for the three parsing
// benchmarks, which differ only in their list of texts.
constexpr int kN = 1024;

struct Data {
  std::vector<double> d;
  std::vector<std::string> plain;     // std::to_chars shortest texts
  std::vector<std::string> sci;       // our shortest texts (d.dddE+xx)
  std::vector<std::string> digits20;  // 20 significant digits and an exponent
  Data() {
    std::mt19937_64 rng(2);
    // The biased exponent is drawn from 900 to 1149, so no zero, subnormal, infinity or NaN enters
    // the batch.
    for (int i = 0; i < kN; i++) {
      // Magnitudes 2^-123 .. 2^126, both signs.
      uint64_t bits = (rng() & 0x800FFFFFFFFFFFFFull) | ((uint64_t)(900 + rng() % 250) << 52);
      double v;
      memcpy(&v, &bits, 8);
      d.push_back(v);
      char b[64];
      auto r = std::to_chars(b, b + sizeof b, v);
      plain.emplace_back(b, r.ptr);
      int n = kx_double_to_shortest_decimal_buf('.', b, v);
      sci.emplace_back(b, n);
      std::string s;
      // The first digit is 1 to 9, so all 20 digits are significant, one more than a 64-bit
      // integer can always hold. The exponent runs from -40 to 39; the cast to int comes before
      // the subtraction, which would otherwise wrap as unsigned.
      for (int k = 0; k < 20; k++) s += (char)('0' + (k == 0 ? 1 + rng() % 9 : rng() % 10));
      s.insert(1, ".");
      s += "e" + std::to_string((int)(rng() % 80) - 40);
      digits20.push_back(s);
    }
  }
};

const Data &data() {
  static Data d;
  return d;
}

using clk = std::chrono::steady_clock;

template <typename Ours, typename Ref>
void paired(benchmark::State &st, Ours ours, Ref ref) {
  double t_ours = 0, t_ref = 0;
  for (auto _ : st) {
    auto a = clk::now();
    for (int i = 0; i < kN; i++) ours(i);
    auto b = clk::now();
    // The middle time stamp both ends our batch and starts the reference batch, so the clock reads
    // are spread over 1,024 calls.
    for (int i = 0; i < kN; i++) ref(i);
    auto c = clk::now();
    t_ours += std::chrono::duration<double, std::nano>(b - a).count();
    t_ref += std::chrono::duration<double, std::nano>(c - b).count();
  }
  const double calls = (double)st.iterations() * kN;
  st.counters["ours_ns"] = t_ours / calls;
  st.counters["ref_ns"] = t_ref / calls;
  st.counters["ratio"] = t_ref / t_ours;
}

void BM_shortest_vs_to_chars(benchmark::State &st) {
  const Data &d = data();
  char b[32];
  paired(
      st,
      [&](int i) { benchmark::DoNotOptimize(kx_double_to_shortest_decimal_buf('.', b, d.d[i])); },
      [&](int i) {
        // Scientific format is forced; without it to_chars would pick the shorter of fixed and
        // scientific, as it does for the plain texts.
        benchmark::DoNotOptimize(
            std::to_chars(b, b + sizeof b, d.d[i], std::chars_format::scientific));
      });
}

void parse_pair(benchmark::State &st, const std::vector<std::string> &texts) {
  double v;
  paired(
      st,
      [&](int i) {
        const std::string &t = texts[i];
        benchmark::DoNotOptimize(kx_double_from_char(t.data(), (sdint4)t.size(), &v, 1));
        benchmark::DoNotOptimize(v);
      },
      [&](int i) {
        const std::string &t = texts[i];
        benchmark::DoNotOptimize(std::from_chars(t.data(), t.data() + t.size(), v));
        benchmark::DoNotOptimize(v);
      });
}

void BM_from_char_vs_from_chars_plain(benchmark::State &st) { parse_pair(st, data().plain); }
void BM_from_char_vs_from_chars_sci(benchmark::State &st) { parse_pair(st, data().sci); }
void BM_from_char_vs_from_chars_20digits(benchmark::State &st) { parse_pair(st, data().digits20); }

BENCHMARK(BM_shortest_vs_to_chars);
BENCHMARK(BM_from_char_vs_from_chars_plain);
BENCHMARK(BM_from_char_vs_from_chars_sci);
BENCHMARK(BM_from_char_vs_from_chars_20digits);

}  // namespace
