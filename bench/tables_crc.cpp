// CRC-32C against a plain loop over the crc32 instruction (the speed of one
// dependent chain), CRC-32 against zlib's crc32. Each comparison is paired:
// every iteration times a batch of calls of ours and a batch of the
// reference back to back (in alternating order), so that load on the shared
// machine moves both sides alike.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <immintrin.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "base/utl_crc.h"

namespace {

std::vector<unsigned char> make_buf(size_t n) {
  std::vector<unsigned char> b(n);
  std::mt19937 rng(1);
  for (auto &c : b) c = static_cast<unsigned char>(rng());
  return b;
}

__attribute__((target("sse4.2"))) udint4 crc32c_insn_loop(const unsigned char *p, size_t n) {
  udint8 r = 0xFFFFFFFFu;
  for (; n >= 8; n -= 8, p += 8) {
    udint8 w;
    memcpy(&w, p, 8);
    r = _mm_crc32_u64(r, w);
  }
  udint4 r32 = static_cast<udint4>(r);
  while (n--) r32 = _mm_crc32_u8(r32, *p++);
  return ~r32;
}

using zlib_crc32_fn = unsigned long (*)(unsigned long, const unsigned char *, unsigned int);
zlib_crc32_fn zlib_crc32() {
  static zlib_crc32_fn fn = [] {
    void *h = dlopen("libz.so.1", RTLD_NOW);
    return h ? reinterpret_cast<zlib_crc32_fn>(dlsym(h, "crc32")) : nullptr;
  }();
  return fn;
}

using clk = std::chrono::steady_clock;

// Per iteration a batch of calls of ours and of ref over the same buffer, the
// order alternating; reports the time of one call of each and ratio = ref /
// ours (above 1: ours is faster). The results must agree.
template <class Ours, class Ref>
void paired(benchmark::State &st, Ours &&ours, Ref &&ref) {
  const size_t len = static_cast<size_t>(st.range(0));
  auto buf = make_buf(len);
  const unsigned char *p = buf.data();
  if (ours(p, len) != ref(p, len)) {
    st.SkipWithError("results differ");
    return;
  }
  const int batch = len >= 16384 ? 1 : static_cast<int>(16384 / len);
  auto run = [&](auto &&f) {
    auto t0 = clk::now();
    for (int i = 0; i < batch; i++) {
      benchmark::DoNotOptimize(p);
      benchmark::DoNotOptimize(f(p, len));
    }
    return std::chrono::duration<double, std::nano>(clk::now() - t0).count();
  };
  double t_ours = 0, t_ref = 0;
  bool ours_first = true;
  for (auto _ : st) {
    if (ours_first) {
      t_ours += run(ours);
      t_ref += run(ref);
    } else {
      t_ref += run(ref);
      t_ours += run(ours);
    }
    ours_first = !ours_first;
  }
  const double calls = static_cast<double>(st.iterations()) * batch;
  st.counters["ours_ns"] = t_ours / calls;
  st.counters["ref_ns"] = t_ref / calls;
  st.counters["ratio"] = t_ours > 0 ? t_ref / t_ours : 0;
  st.SetBytesProcessed(static_cast<int64_t>(calls * 2) * st.range(0));
}

// Ours: the inline short form (kx::crc32c_short, what the short callers
// use; from 384 bytes on it is the running form).
void BM_Crc32cVsInsnLoop(benchmark::State &st) {
  paired(
      st, [](const unsigned char *p, size_t n) { return kx::crc32c_short(0, p, n); },
      [](const unsigned char *p, size_t n) { return crc32c_insn_loop(p, n); });
}

// The exported function (one indirect call through the chosen form).
void BM_Crc32cExportedVsInsnLoop(benchmark::State &st) {
  paired(
      st,
      [](const unsigned char *p, size_t n) { return utl_calc_crc32c(p, static_cast<udint4>(n)); },
      [](const unsigned char *p, size_t n) { return crc32c_insn_loop(p, n); });
}

void BM_Crc32VsZlib(benchmark::State &st) {
  zlib_crc32_fn fn = zlib_crc32();
  if (fn == nullptr) {
    st.SkipWithError("libz.so.1 not found");
    return;
  }
  paired(
      st,
      [](const unsigned char *p, size_t n) { return utl_calc_crc32(p, static_cast<udint4>(n)); },
      [fn](const unsigned char *p, size_t n) {
        return static_cast<udint4>(fn(0, p, static_cast<unsigned>(n)));
      });
}

}  // namespace

BENCHMARK(BM_Crc32cVsInsnLoop)
    ->Arg(16)
    ->Arg(24)
    ->Arg(32)
    ->Arg(64)
    ->Arg(100)
    ->Arg(128)
    ->Arg(256)
    ->Arg(4096)
    ->Arg(65536);
BENCHMARK(BM_Crc32cExportedVsInsnLoop)->Arg(16)->Arg(24)->Arg(32)->Arg(64)->Arg(100)->Arg(256);
BENCHMARK(BM_Crc32VsZlib)->Arg(64)->Arg(4096)->Arg(65536);
