// Substring search against memmem (paired) and std::boyer_moore_searcher; hex printing
// against a snprintf("%02X") loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pub/mbs/kx_hex.h"
#include "pub/mbs/kx_mbstr.h"
#include "pub/mbs/kx_search.h"

namespace {

// 1 MiB of UTF-8 text (ASCII words and ideographs); the pattern sits at the end.
struct corpus {
  std::string text, short_pat, long_pat;
  corpus() {
    kx_mb_calc_var cv = {MBS_CHARSET_UTF8, 1};
    kx_init_mb_char_fun(&cv);
    std::mt19937 rng(2);
    const char *words[] = {"select ", "from ", "\xE4\xB8\x80\xE4\xBA\x8C ", "where ",
                           "\xE6\x95\xB0\xE6\x8D\xAE "};
    while (text.size() < (1 << 20)) text += words[rng() % 5];
    short_pat = "needle\xE4\xB8\x80zz";
    long_pat = "a much longer needle \xE4\xB8\x80 of forty bytes!!";
    text += short_pat + long_pat;
  }
};
const corpus &c() {
  static corpus k;
  return k;
}

using clk = std::chrono::steady_clock;
double ns_since(clk::time_point t0) {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(clk::now() - t0).count());
}

// Ours and memmem on the same text, alternately in every iteration; both
// must find the pattern at the same place before timing. Reports each side's
// time per call and the ratio (memmem over ours, above 1: ours is faster).
template <typename Ours>
void paired_memmem(benchmark::State &s, const std::string &pat, Ours ours_fn) {
  const corpus &k = c();
  auto ref_fn = [&] {
    const void *r = memmem(k.text.data(), k.text.size(), pat.data(), pat.size());
    return r ? sdint4(static_cast<const char *>(r) - k.text.data()) + 1 : 0;
  };
  if (ours_fn() != ref_fn()) s.SkipWithError("the searches disagree");
  double ours = 0, ref = 0;
  for (auto _ : s) {
    auto t0 = clk::now();
    benchmark::DoNotOptimize(ours_fn());
    ours += ns_since(t0);
    t0 = clk::now();
    benchmark::DoNotOptimize(ref_fn());
    ref += ns_since(t0);
  }
  double n = double(s.iterations());
  s.counters["ours_ns"] = ours / n;
  s.counters["ref_ns"] = ref / n;
  s.counters["ratio"] = ref / ours;
  s.SetBytesProcessed(int64_t(s.iterations() * k.text.size()));
}

// Shift-Or entry point (every byte match), 10-byte pattern.
void BM_Search_ShiftOr(benchmark::State &s) {
  const corpus &k = c();
  paired_memmem(s, k.short_pat, [&] {
    sdint4 pos = 0;
    kx_mbshiftor_ncmp(nullptr, k.text.data(), sdint4(k.text.size()), k.short_pat.data(),
                      sdint4(k.short_pat.size()), &pos, 1, 1);
    return pos;
  });
}
// Boyer-Moore entry point (matches on character boundaries), 40-byte pattern.
void BM_Search_BoyerMoore(benchmark::State &s) {
  const corpus &k = c();
  paired_memmem(s, k.long_pat, [&] {
    sdint4 pos = 0;
    kx_strbmncmp(nullptr, k.text.data(), sdint4(k.text.size()), k.long_pat.data(),
                 sdint4(k.long_pat.size()), &pos, 1, 1);
    return pos;
  });
}
// The boundary search with the short pattern as well.
void BM_Search_BoyerMoore_short(benchmark::State &s) {
  const corpus &k = c();
  paired_memmem(s, k.short_pat, [&] {
    sdint4 pos = 0;
    kx_strbmncmp(nullptr, k.text.data(), sdint4(k.text.size()), k.short_pat.data(),
                 sdint4(k.short_pat.size()), &pos, 1, 1);
    return pos;
  });
}
void BM_Search_std_bm_long(benchmark::State &s) {
  const corpus &k = c();
  for (auto _ : s) {
    auto it = std::search(k.text.begin(), k.text.end(),
                          std::boyer_moore_searcher(k.long_pat.begin(), k.long_pat.end()));
    benchmark::DoNotOptimize(it);
  }
  s.SetBytesProcessed(int64_t(s.iterations() * k.text.size()));
}

std::vector<udbyte> &bin() {
  static std::vector<udbyte> b = [] {
    std::vector<udbyte> v(1 << 20);
    std::mt19937 rng(3);
    for (auto &x : v) x = udbyte(rng());
    return v;
  }();
  return b;
}
void BM_Hex_kx(benchmark::State &s) {
  std::vector<char> out(bin().size() * 2 + 3);
  for (auto _ : s) {
    nbin_to_char_ex(bin().data(), sdint4(bin().size()), out.data(), 1);
    benchmark::DoNotOptimize(out.data());
  }
  s.SetBytesProcessed(int64_t(s.iterations() * bin().size()));
}
void BM_Hex_snprintf(benchmark::State &s) {
  std::vector<char> out(bin().size() * 2 + 3);
  for (auto _ : s) {
    char *p = out.data();
    *p++ = '0';
    *p++ = 'x';
    for (udbyte b : bin()) p += snprintf(p, 3, "%02X", b);
    benchmark::DoNotOptimize(out.data());
  }
  s.SetBytesProcessed(int64_t(s.iterations() * bin().size()));
}

}  // namespace

BENCHMARK(BM_Search_ShiftOr);
BENCHMARK(BM_Search_BoyerMoore);
BENCHMARK(BM_Search_BoyerMoore_short);
BENCHMARK(BM_Search_std_bm_long);
BENCHMARK(BM_Hex_kx);
BENCHMARK(BM_Hex_snprintf);
