// Per-row parameter tests against a raw read of the same fields, the
// executor block fill against a memcpy of a filled block, and a DPC message
// encode plus decode. Each iteration times a batch of ours and a batch of
// the reference back to back, in alternating order; ratio = reference time /
// ours (above 1: ours is faster).
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "bench/time_paired.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_get.h"
#include "cfg_dll/ini_msg.h"
#include "cfg_dll/ini_vm.h"

namespace {

void start_records() {
  static bool done = [] {
    ini_mutex_create();
    for (sdint4 n = 0; n < KXINI_COUNT; ++n)
      if (kxini_extra_array[n].type == INI_TYPE_INT) ini_set_value_low(n, ini_default_value(n), 0);
    ini_set_value_low(INI_COMPATIBLE_MODE, 4, 0);
    return true;
  }();
  (void)done;
}

sdint4 g_sink;

void BM_FaultTolerantVsRawRead(benchmark::State &st) {
  start_records();
  timebench::run_paired(
      st, [](size_t) { benchmark::DoNotOptimize(g_sink += ini_is_mysql_fault_tolerant(nullptr)); },
      [](size_t) {
        const volatile udint4 *mode = &global_ini_info.compatible_mode;
        const volatile udint4 *strict = &global_ini_info.my_strict_tables;
        benchmark::DoNotOptimize(g_sink += *mode == 4 && (*strict & 1) == 0);
      });
}
BENCHMARK(BM_FaultTolerantVsRawRead);

void BM_DivZeroVsRawRead(benchmark::State &st) {
  start_records();
  timebench::run_paired(
      st, [](size_t) { benchmark::DoNotOptimize(g_sink += ini_is_mysql_div_zero()); },
      [](size_t) {
        const volatile udint4 *mode = &global_ini_info.compatible_mode;
        const volatile udint4 *strict = &global_ini_info.my_strict_tables;
        benchmark::DoNotOptimize(g_sink += *mode == 4 && (*strict & 4) == 0);
      });
}
BENCHMARK(BM_DivZeroVsRawRead);

void BM_InitVmVsMemcpy(benchmark::State &st) {
  start_records();
  static ini_vm filled, vm;
  ini_init_vm_para_value(nullptr, nullptr, &filled, 0);
  timebench::run_paired(
      st,
      [](size_t) {
        ini_init_vm_para_value(nullptr, nullptr, &vm, 0);
        benchmark::ClobberMemory();
      },
      [](size_t) {
        memcpy(&vm, &filled, sizeof vm);
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_InitVmVsMemcpy);

void BM_DpcEncodeDecode(benchmark::State &st) {
  start_records();
  std::vector<udbyte> m(ini_dpc_encode_len(nullptr));
  for (auto _ : st) {
    ini_dpc_encode(nullptr, m.data());
    benchmark::DoNotOptimize(ini_dpc_decode(nullptr, m.data(), (udint4)m.size()));
  }
}
BENCHMARK(BM_DpcEncodeDecode);

}  // namespace

BENCHMARK_MAIN();
