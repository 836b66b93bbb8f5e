// Hot paths of the call interface core: an exported call with tracing off
// against its untraced twin, and a diagnostic record added and cleared
// against a plain vector of (code, text) records. The *_paired benchmarks
// time both sides in every iteration (a batch of calls each, in turns) and
// report both and the ratio (reference / ours) as counters.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

struct handles {
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *stmt = nullptr;
  handles() {
    setenv("KX_SVC_PATH", "/nonexistent", 1);
    conf_set_sys_dir("/nonexistent");
    zql_alloc_env(&env);
    zql_alloc_con(env, &con);
    zql_alloc_stmt_shell(con, &stmt);
  }
};

handles &h() {
  static handles x;
  return x;
}

void BM_stmt_attr_exported(benchmark::State &st) {
  sdint8 v;
  for (auto _ : st) {
    zql_get_stmt_attr(h().stmt, RAZA_ATTR_ROW_ARRAY_SIZE, &v, 8, nullptr);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_stmt_attr_exported);

void BM_stmt_attr_inner(benchmark::State &st) {
  sdint8 v;
  for (auto _ : st) {
    zql_get_stmt_attr_inner(h().stmt, RAZA_ATTR_ROW_ARRAY_SIZE, &v, 8, nullptr);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_stmt_attr_inner);

void BM_diag_add_clear(benchmark::State &st) {
  diag_area a;
  zql_init_diag(&a, DSQL_HANDLE_STMT, nullptr);
  for (auto _ : st) {
    zql_diag_add_rec(&a, -70017, -1, -1, nullptr, 1, 1);
    zql_diag_clear(&a);
    benchmark::ClobberMemory();
  }
  zql_deinit_diag(&a);
}
BENCHMARK(BM_diag_add_clear);

void BM_vector_add_clear(benchmark::State &st) {
  std::vector<std::pair<int, std::string>> recs;
  for (auto _ : st) {
    recs.emplace_back(-70017, std::string("Out of memory"));
    benchmark::DoNotOptimize(recs.data());
    recs.clear();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_vector_add_clear);

// Both sides in every iteration: a batch of each, the side that goes first
// alternating; nanoseconds a call of each and the ratio reference / ours.
template <class Ours, class Ref>
void paired(benchmark::State &st, Ours ours, Ref ref) {
  using clk = std::chrono::steady_clock;
  constexpr int kBatch = 256;
  double t_ours = 0, t_ref = 0;
  bool ours_first = true;
  for (auto _ : st) {
    for (int side = 0; side < 2; side++) {
      const bool o = (side == 0) == ours_first;
      auto t0 = clk::now();
      for (int i = 0; i < kBatch; i++) o ? ours() : ref();
      (o ? t_ours : t_ref) += std::chrono::duration<double, std::nano>(clk::now() - t0).count();
    }
    ours_first = !ours_first;
  }
  const double n = double(st.iterations()) * kBatch;
  st.counters["ours_ns"] = t_ours / n;
  st.counters["ref_ns"] = t_ref / n;
  st.counters["ratio"] = t_ours > 0 ? t_ref / t_ours : 0;
}

void BM_stmt_attr_paired(benchmark::State &st) {
  sdint8 v;
  paired(
      st,
      [&] {
        zql_get_stmt_attr(h().stmt, RAZA_ATTR_ROW_ARRAY_SIZE, &v, 8, nullptr);
        benchmark::DoNotOptimize(v);
      },
      [&] {
        zql_get_stmt_attr_inner(h().stmt, RAZA_ATTR_ROW_ARRAY_SIZE, &v, 8, nullptr);
        benchmark::DoNotOptimize(v);
      });
}
BENCHMARK(BM_stmt_attr_paired);

void BM_diag_paired(benchmark::State &st) {
  diag_area a;
  zql_init_diag(&a, DSQL_HANDLE_STMT, nullptr);
  std::vector<std::pair<int, std::string>> recs;
  paired(
      st,
      [&] {
        zql_diag_add_rec(&a, -70017, -1, -1, nullptr, 1, 1);
        zql_diag_clear(&a);
        benchmark::ClobberMemory();
      },
      [&] {
        recs.emplace_back(-70017, std::string("Out of memory"));
        benchmark::DoNotOptimize(recs.data());
        recs.clear();
        benchmark::ClobberMemory();
      });
  zql_deinit_diag(&a);
}
BENCHMARK(BM_diag_paired);

}  // namespace
