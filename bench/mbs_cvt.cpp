// Code-page conversion against glibc iconv, and the ASCII path against memcpy.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pub/mbs/kx_cvt.h"

namespace {

constexpr size_t kSize = 64 * 1024;
using cvt_fn_t = sdint4 (*)(const char *, slength, sdint4, char *, slength, slength *, slength *,
                            slength *);

// 64 KiB of GBK text: about a third ASCII, the rest two-byte characters.
const std::string &gbk_text() {
  static std::string s = [] {
    sdint4 n = 0;
    const kx_map_pair *t = choose_map(PG_GBK, PG_UTF8, &n);
    std::mt19937 rng(1);
    std::string out;
    while (out.size() + 2 <= kSize) {
      if (rng() % 3 == 0) {
        out.push_back(char('a' + rng() % 26));
      } else {
        udint4 k = t[1 + rng() % unsigned(n - 1)].key;
        if (k >= 0xFE50 && k <= 0xFEA0) continue;  // user-defined codes iconv refuses
        out.push_back(char(k >> 8));
        out.push_back(char(k));
      }
    }
    return out;
  }();
  return s;
}

const std::string &utf8_text() {
  static std::string s = [] {
    const std::string &g = gbk_text();
    std::string out(g.size() * 3, '\0');
    slength c, u, w;
    kx_LocalToUtf(g.data(), slength(g.size()), PG_GBK, out.data(), slength(out.size()), &c, &u, &w);
    out.resize(size_t(w));
    return out;
  }();
  return s;
}

void run_iconv(benchmark::State &state, const char *to, const char *from, const std::string &in) {
  iconv_t cd = iconv_open(to, from);
  std::vector<char> out(in.size() * 4);
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *ip = const_cast<char *>(in.data());
    size_t il = in.size();
    char *op = out.data();
    size_t ol = out.size();
    if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || il)
      state.SkipWithError("iconv refused the text");
    benchmark::DoNotOptimize(op);
  }
  iconv_close(cd);
  state.SetBytesProcessed(int64_t(state.iterations() * in.size()));
}

void run_kx(benchmark::State &state, cvt_fn_t f, sdint4 id, const std::string &in) {
  std::vector<char> out(in.size() * 4);
  for (auto _ : state) {
    slength c, u, w;
    f(in.data(), slength(in.size()), id, out.data(), slength(out.size()), &c, &u, &w);
    benchmark::DoNotOptimize(w);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * in.size()));
}
}  // namespace

static void BM_GbkToUtf8_kx(benchmark::State &s) { run_kx(s, kx_LocalToUtf, PG_GBK, gbk_text()); }
static void BM_GbkToUtf8_iconv(benchmark::State &s) { run_iconv(s, "UTF-8", "GBK", gbk_text()); }
static void BM_Utf8ToGb18030_kx(benchmark::State &s) {
  run_kx(s, kx_UtfToLocal, PG_GB18030, utf8_text());
}
static void BM_Utf8ToGb18030_iconv(benchmark::State &s) {
  run_iconv(s, "GB18030", "UTF-8", utf8_text());
}

static const std::string &ascii_text() {
  static std::string s(kSize, 'x');
  return s;
}
static void BM_Ascii_kx(benchmark::State &s) { run_kx(s, kx_LocalToUtf, PG_GBK, ascii_text()); }
static void BM_Ascii_memcpy(benchmark::State &state) {
  const std::string &in = ascii_text();
  std::vector<char> out(in.size());
  for (auto _ : state) {
    memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * in.size()));
}

BENCHMARK(BM_GbkToUtf8_kx);
BENCHMARK(BM_GbkToUtf8_iconv);
BENCHMARK(BM_Utf8ToGb18030_kx);
BENCHMARK(BM_Utf8ToGb18030_iconv);
BENCHMARK(BM_Ascii_kx);
BENCHMARK(BM_Ascii_memcpy);
