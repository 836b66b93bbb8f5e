// The 7-bit packing and unpacking of 1 MiB against memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "crypto/cyt.h"

namespace {

// Every benchmark allocates and fills its buffers before the timed loop and reports throughput in
// unpacked bytes, so the packing figures compare directly with memcpy. BM_Decode packs its own
// input once and then unpacks that same result in each iteration.
constexpr udint4 kLen = 1 << 20;

void BM_Memcpy(benchmark::State &st) {
  std::vector<udbyte> in(kLen, 0x41), out(kLen);
  for (auto _ : st) {
    memcpy(out.data(), in.data(), kLen);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * kLen);
}
BENCHMARK(BM_Memcpy);

void BM_Encode(benchmark::State &st) {
  std::vector<udbyte> in(kLen), out(cyt_calc_encode_size(kLen));
  // 131 is odd, so the low byte runs through all 256 values before it repeats: 0, 131, then 262 -
  // 256 = 6.
  for (udint4 i = 0; i < kLen; i++) in[i] = static_cast<udbyte>(i * 131);
  udint4 n = 0;
  for (auto _ : st) {
    cyt_encode_str(nullptr, in.data(), kLen, out.data(), static_cast<udint4>(out.size()), &n);
    benchmark::DoNotOptimize(n);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * kLen);
}
BENCHMARK(BM_Encode);

void BM_Decode(benchmark::State &st) {
  std::vector<udbyte> in(kLen), packed(cyt_calc_encode_size(kLen)), out(kLen);
  for (udint4 i = 0; i < kLen; i++) in[i] = static_cast<udbyte>(i * 131);
  udint4 n = 0;
  cyt_encode_str(nullptr, in.data(), kLen, packed.data(), static_cast<udint4>(packed.size()), &n);
  for (auto _ : st) {
    udint4 m = 0;
    // The length passed is n as set by the encode call above, not the capacity of packed.
    cyt_decode_str(nullptr, packed.data(), n, out.data(), kLen, &m);
    benchmark::DoNotOptimize(m);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * kLen);
}
BENCHMARK(BM_Decode);

}  // namespace
