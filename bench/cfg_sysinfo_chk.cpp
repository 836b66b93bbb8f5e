// The check of a system-file page (ini_check_code) against zlib's crc32 of
// the same bytes, on 4, 8, 16 and 32 KiB pages, in both forms: one code at
// offset 24 and a code per 4 KiB block. The block check gives the displaced
// words back into the page, so each call of either side starts from a fresh
// copy of the stamped page. Paired: every iteration times a batch of ours
// and a batch of zlib back to back (in alternating order); ratio = zlib /
// ours (1 / 1.1 = 0.91 is the goal's bound).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "cfg_dll/ini.h"
#include "cfg_dll/ini_chk.h"

namespace {

using zlib_crc32_fn = unsigned long (*)(unsigned long, const unsigned char *, unsigned int);
zlib_crc32_fn zlib_crc32() {
  static zlib_crc32_fn fn = [] {
    void *h = dlopen("libz.so.1", RTLD_NOW);
    return h ? reinterpret_cast<zlib_crc32_fn>(dlsym(h, "crc32")) : nullptr;
  }();
  return fn;
}

using clk = std::chrono::steady_clock;

void BM_CheckCodeVsZlib(benchmark::State &st) {
  zlib_crc32_fn crc = zlib_crc32();
  if (crc == nullptr) {
    st.SkipWithError("libz.so.1 not found");
    return;
  }
  const udint4 size = static_cast<udint4>(st.range(0));
  const udint4 policy = static_cast<udint4>(st.range(1));
  ini_mutex_create();
  ini_set_value(INI_PAGE_CHKSUM_POLICY, policy);
  std::vector<udbyte> stamped(size), work(size);
  std::mt19937 rng(1);
  for (auto &b : stamped) b = static_cast<udbyte>(rng());
  ini_set_check_code(stamped.data(), size);
  memcpy(work.data(), stamped.data(), size);
  if (ini_check_code(work.data(), size) != 1) {
    st.SkipWithError("stamped page refused");
    return;
  }
  const int batch = 16;
  auto ours = [&] {
    memcpy(work.data(), stamped.data(), size);
    benchmark::DoNotOptimize(ini_check_code(work.data(), size));
  };
  auto ref = [&] {
    memcpy(work.data(), stamped.data(), size);
    benchmark::DoNotOptimize(crc(0, work.data(), size));
  };
  auto run = [&](auto &&f) {
    auto t0 = clk::now();
    for (int i = 0; i < batch; i++) {
      f();
      benchmark::ClobberMemory();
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
  ini_mutex_free();
}

}  // namespace

BENCHMARK(BM_CheckCodeVsZlib)->ArgsProduct({{4096, 8192, 16384, 32768}, {0, 1}});
