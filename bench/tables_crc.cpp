// CRC-32C against a plain loop over the crc32 instruction (the speed of one
// dependent chain), CRC-32 against zlib's crc32.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <immintrin.h>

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

void BM_Crc32c(benchmark::State &st) {
  auto buf = make_buf(static_cast<size_t>(st.range(0)));
  for (auto _ : st)
    benchmark::DoNotOptimize(utl_calc_crc32c(buf.data(), static_cast<udint4>(buf.size())));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

void BM_Crc32cInsnLoop(benchmark::State &st) {
  auto buf = make_buf(static_cast<size_t>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(crc32c_insn_loop(buf.data(), buf.size()));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

void BM_Crc32(benchmark::State &st) {
  auto buf = make_buf(static_cast<size_t>(st.range(0)));
  for (auto _ : st)
    benchmark::DoNotOptimize(utl_calc_crc32(buf.data(), static_cast<udint4>(buf.size())));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

void BM_Crc32Zlib(benchmark::State &st) {
  auto buf = make_buf(static_cast<size_t>(st.range(0)));
  zlib_crc32_fn fn = zlib_crc32();
  if (fn == nullptr) {
    st.SkipWithError("libz.so.1 not found");
    return;
  }
  for (auto _ : st) benchmark::DoNotOptimize(fn(0, buf.data(), static_cast<unsigned>(buf.size())));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

}  // namespace

BENCHMARK(BM_Crc32c)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_Crc32cInsnLoop)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_Crc32)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_Crc32Zlib)->Arg(64)->Arg(4096)->Arg(65536);
