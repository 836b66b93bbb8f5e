// Code-page conversion against glibc iconv, and the ASCII path against memcpy,
// each pair timed back to back in every iteration.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pub/mbs/kx_cvt.h"

namespace {

// Times kx_LocalToUtf and kx_UtfToLocal over generated text and sets them beside a reference. The
// inputs form a chain, each built on first use and kept in a static: gbk_text draws characters
// from the GBK map, utf8_text converts that, and gb18030_text converts the UTF-8. paired_iconv
// checks that both converters agree, then adds each side's time to its own sum, which report turns
// into counters. BM_Ascii pairs the conversion with memcpy in the same way.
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
    // Room for a two-byte character is required even before an ASCII one, so the text ends at
    // 65,535 or 65,536 bytes.
    while (out.size() + 2 <= kSize) {
      if (rng() % 3 == 0) {
        out.push_back(char('a' + rng() % 26));
      } else {
        // Entry 0 is never drawn: the index runs from 1 to n - 1, so the map must hold at least
        // two entries.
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

const std::string &gb18030_text() {
  static std::string s = [] {
    const std::string &u8 = utf8_text();
    // The worst case is a two-byte UTF-8 character that takes four bytes in GB18030, hence twice
    // the input.
    std::string out(u8.size() * 2, '\0');
    slength c, u, w;
    kx_UtfToLocal(u8.data(), slength(u8.size()), PG_GB18030, out.data(), slength(out.size()), &c,
                  &u, &w);
    out.resize(size_t(w));
    return out;
  }();
  return s;
}

using clk = std::chrono::steady_clock;
double ns_since(clk::time_point t0) {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(clk::now() - t0).count());
}

// Reports both sides' time per call and the ratio (reference over ours,
// above 1: ours is faster), both timed back to back in every iteration.
void report(benchmark::State &state, double ours, double ref, size_t bytes) {
  double n = double(state.iterations());
  state.counters["ours_ns"] = ours / n;
  state.counters["ref_ns"] = ref / n;
  state.counters["ratio"] = ref / ours;
  // The library takes this rate over the whole loop, so in paired runs it includes the reference's
  // time; the counters keep the two apart.
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

// Ours and glibc iconv on the same text, alternately; the outputs are
// compared once before timing.
void paired_iconv(benchmark::State &state, cvt_fn_t f, sdint4 id, const char *to, const char *from,
                  const std::string &in) {
  iconv_t cd = iconv_open(to, from);
  std::vector<char> out(in.size() * 4), ref(in.size() * 4);
  auto run_ref = [&] {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv moves its pointers and counts forward, so every run starts from fresh copies.
    char *ip = const_cast<char *>(in.data());
    size_t il = in.size();
    char *op = ref.data();
    size_t ol = ref.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    // A result above 0 counts irreversible conversions and is not a failure; input left over is
    // treated as one.
    return (r == size_t(-1) || il) ? size_t(-1) : size_t(op - ref.data());
  };
  auto run_ours = [&] {
    slength c, u, w;
    f(in.data(), slength(in.size()), id, out.data(), slength(out.size()), &c, &u, &w);
    return size_t(w);
  };
  size_t rn = run_ref(), on = run_ours();
  // SkipWithError does not return, so after a refusal or a mismatch control still reaches
  // iconv_close.
  if (rn == size_t(-1)) state.SkipWithError("iconv refused the text");
  if (rn != on || memcmp(out.data(), ref.data(), on) != 0)
    state.SkipWithError("the outputs differ");
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = clk::now();
    benchmark::DoNotOptimize(run_ours());
    ours += ns_since(t0);
    t0 = clk::now();
    benchmark::DoNotOptimize(run_ref());
    theirs += ns_since(t0);
  }
  iconv_close(cd);
  report(state, ours, theirs, in.size());
}
}  // namespace

// The id names the local code page, which is the source for kx_LocalToUtf and the target for
// kx_UtfToLocal; the iconv names must describe the same direction.
static void BM_GbkToUtf8(benchmark::State &s) {
  paired_iconv(s, kx_LocalToUtf, PG_GBK, "UTF-8", "GBK", gbk_text());
}
static void BM_Utf8ToGb18030(benchmark::State &s) {
  paired_iconv(s, kx_UtfToLocal, PG_GB18030, "GB18030", "UTF-8", utf8_text());
}
static void BM_Gb18030ToUtf8(benchmark::State &s) {
  paired_iconv(s, kx_LocalToUtf, PG_GB18030, "UTF-8", "GB18030", gb18030_text());
}

// Ours alone, for the cost of the lookups without iconv's tables between
// calls (the paired rows above are the ones that count).
static void BM_Utf8ToGb18030_alone(benchmark::State &state) {
  const std::string &in = utf8_text();
  std::vector<char> out(in.size() * 4);
  for (auto _ : state) {
    slength c, u, w;
    kx_UtfToLocal(in.data(), slength(in.size()), PG_GB18030, out.data(), slength(out.size()), &c,
                  &u, &w);
    benchmark::DoNotOptimize(w);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * in.size()));
}

static const std::string &ascii_text() {
  static std::string s(kSize, 'x');
  return s;
}
static void BM_Ascii(benchmark::State &state) {
  const std::string &in = ascii_text();
  // ASCII keeps its length in UTF-8, so an output buffer of the input's size is enough.
  std::vector<char> out(in.size()), ref(in.size());
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = clk::now();
    slength c, u, w;
    kx_LocalToUtf(in.data(), slength(in.size()), PG_GBK, out.data(), slength(out.size()), &c, &u,
                  &w);
    benchmark::DoNotOptimize(w);
    ours += ns_since(t0);
    t0 = clk::now();
    memcpy(ref.data(), in.data(), in.size());
    benchmark::DoNotOptimize(ref.data());
    // Together with DoNotOptimize this makes the copied bytes count as read, so the compiler
    // cannot drop the memcpy.
    benchmark::ClobberMemory();
    theirs += ns_since(t0);
  }
  report(state, ours, theirs, in.size());
}

BENCHMARK(BM_GbkToUtf8);
BENCHMARK(BM_Utf8ToGb18030);
BENCHMARK(BM_Gb18030ToUtf8);
BENCHMARK(BM_Utf8ToGb18030_alone);
BENCHMARK(BM_Ascii);
