// The sort on several keys of a 10^6-row batch (INTEGER, VARCHAR(20) and a
// second INTEGER) with the bucket sort on and off, against std::sort and
// std::stable_sort of an index array with a tuple comparator; distinct
// (mode 2) against std::sort + std::unique; the general column adjustment
// of 1,000 VARCHAR rows against a plain loop of the same byte rules. Every
// iteration times both sides back to back on fresh copies, alternating
// which goes first; "ratio" is reference time over ours (above 1: ours is
// faster). The brief CI run (ZQL_BENCH_BRIEF, bench/brief.h) sorts 20,000
// rows and times each case once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bdta/bdta3_adjust.h"
#include "bdta/bdta3_sort.h"
#include "bdta/sort_buf.h"
#include "brief.h"
#include "dta/dta_var.h"
#include "knl/rt_env.h"

namespace {

// Times the multi-key sort and the column length adjustment against plain C++ equivalents. One
// shared Data object holds a batch together with the same values in ordinary vectors, so our side
// orders row numbers of the batch while the reference orders row numbers over the vectors. main
// picks the run size, registers both benchmarks and runs them. The data is built when the first
// benchmark asks for it, and the adjustment benchmark borrows its environment and memory object
// for a small batch of its own.
void *bench_alloc(void *, void *, size_t n, const char *, sdint4) { return std::malloc(n); }
void bench_free(void *, void *, void *p) { std::free(p); }

// Data takes its size from this when it is first built, so main has to set it before any benchmark
// runs. A later change would leave the batch and vectors at the old size.
udint4 kRows = 1000000;
bool g_brief = false;

struct Data {
  Data() {
    mo.kind = RT_MEMOBJ_POOL;
    mo.alloc = bench_alloc;
    mo.free = bench_free;
    mo.backing = this;
    sort_init_global_sort_buf(1 << 16);
    rt_env_init(&env);
    std::mt19937_64 rng(67);
    const udint2 types[] = {7, 2, 7};
    b = bdta3_create_with_col_data(&env, &mo, 3, types, kRows);
    a.resize(kRows);
    s.resize(kRows);
    c.resize(kRows);
    for (udint4 r = 0; r < kRows; r++) {
      // With 2,000 values over a million rows, about 500 rows share each first key, so the later
      // keys have to settle many comparisons.
      a[r] = (sdint4)(rng() % 2000);
      size_t len = 5 + rng() % 16;
      std::string t;
      for (size_t i = 0; i < len; i++) t += (char)('a' + rng() % 3);
      s[r] = t;
      c[r] = (sdint4)(rng() % 100);
      dop_data d{};
      d.i.state = 1;
      d.i.v = a[r];
      bdta3_put_fld_data(&env, b, &d, &mo, r, 0);
      d.i.v = c[r];
      bdta3_put_fld_data(&env, b, &d, &mo, r, 2);
      // The record served two integer columns with state 1 kept between them; it is cleared before
      // its string fields are filled.
      d = {};
      d.s.state = 1;
      d.s.len = (udint4)t.size();
      // Lengths run from 5 to 20, so inl has to hold 20 bytes. data then points into d itself and
      // is good only while d lives.
      memcpy(d.s.inl, t.data(), t.size());
      d.s.data = d.s.inl;
      bdta3_put_fld_data(&env, b, &d, &mo, r, 1);
    }
    b->n_rows = kRows;
    // The strings as the reference reads them: the batch's own bytes.
    for (udint4 r = 0; r < kRows; r++) {
      const colstr *cs = (const colstr *)b->cols[1].coldata->values + r;
      // The views borrow bytes from the batch, so they hold only as long as it is neither freed
      // nor changed.
      sv.emplace_back((const char *)cs->data, cs->len);
    }
  }
  rt_memobj mo{};
  rt_env env{};
  bdta3 *b = nullptr;
  std::vector<sdint4> a, c;
  std::vector<std::string> s;
  std::vector<std::string_view> sv;
};
Data &data() {
  static Data d;
  return d;
}

using clk = std::chrono::steady_clock;

template <class Ours, class Ref>
void paired(benchmark::State &st, Ours &&ours, Ref &&ref) {
  double to = 0, tr = 0;
  bool first = true;
  auto t = [](auto &&f) {
    auto t0 = clk::now();
    f();
    return std::chrono::duration<double, std::milli>(clk::now() - t0).count();
  };
  for (auto _ : st) {
    // Taking turns balances out fully only over an even number of iterations, and the counts main
    // registers (2 or 4, and 4 or 200) are all even.
    if (first) {
      to += t(ours);
      tr += t(ref);
    } else {
      tr += t(ref);
      to += t(ours);
    }
    first = !first;
  }
  st.counters["ours_ms"] = to / (double)st.iterations();
  st.counters["ref_ms"] = tr / (double)st.iterations();
  st.counters["ratio"] = to > 0 ? tr / to : 0;
}

enum Ref { kStdSort, kStable };

// args: key count, bucket sort, reference, mode
void BM_SortKeys(benchmark::State &st) {
  Data &d = data();
  const udint2 k = (udint2)st.range(0);
  const bool bucket = st.range(1) != 0;
  const Ref ref = (Ref)st.range(2);
  const udint4 mode = (udint4)st.range(3);
  const udint2 keys[] = {0, 1, 2};
  std::vector<udint4> rows(kRows), idx(kRows);
  udint4 out = 0;
  // Orders by the first two keys or by all three, ascending, with strings compared by bytes and
  // then by length. Rows equal on these keys have no fixed order under std::sort.
  auto less = [&](udint4 x, udint4 y) {
    if (k == 2) return std::tie(d.a[x], d.sv[x]) < std::tie(d.a[y], d.sv[y]);
    return std::tie(d.a[x], d.sv[x], d.c[x]) < std::tie(d.a[y], d.sv[y], d.c[y]);
  };
  // Has to test the same keys as less, because std::unique removes only neighbours and relies on
  // equal rows being adjacent.
  auto equal = [&](udint4 x, udint4 y) {
    if (k == 2) return std::tie(d.a[x], d.sv[x]) == std::tie(d.a[y], d.sv[y]);
    return std::tie(d.a[x], d.sv[x], d.c[x]) == std::tie(d.a[y], d.sv[y], d.c[y]);
  };
  size_t ref_out = 0;
  paired(
      st,
      [&] {
        // The row list is reset to 0, 1, 2 and so on before each sort. The reference does the
        // same, so both pay for it in their time.
        std::iota(rows.begin(), rows.end(), 0u);
        bdta3_sort_low(&d.env, &d.mo, d.b, kRows, rows.data(), kRows, 1, 0, k, keys, "AAA", nullptr,
                       mode, nullptr, &out, bucket ? 2 : 0);
        benchmark::DoNotOptimize(out);
      },
      [&] {
        std::iota(idx.begin(), idx.end(), 0u);
        if (ref == kStable)
          std::stable_sort(idx.begin(), idx.end(), less);
        else
          std::sort(idx.begin(), idx.end(), less);
        // Sorted keys 5, 5, 7 count as 2 in mode 2 and as 3 otherwise.
        ref_out = mode == 2 ? (size_t)(std::unique(idx.begin(), idx.end(), equal) - idx.begin())
                            : idx.size();
        benchmark::DoNotOptimize(ref_out);
      });
  // Checks just the row counts of the last iteration, not the order of the rows.
  if (out != ref_out) st.SkipWithError("row counts differ");
}
// VARCHAR(16) of 1,000 rows: lengths 4 to 24 with 0 to 7 blanks, fault
// tolerance on (cut), the general step against the same rules in a loop.
void BM_AdjustVarchar(benchmark::State &st) {
  Data &d = data();
  constexpr udint4 n = 1000;
  const udint2 type = 2;
  bdta3 *b = bdta3_create_with_col_data(&d.env, &d.mo, 1, &type, n);
  std::mt19937 rng(5);
  // All cells share this buffer, and the longest is 24 bytes, so none runs past its 64. It
  // contains no blanks, so the trimming loop below stops at once.
  std::string bytes(64, 'x');
  std::vector<colstr> init(n);
  for (auto &c : init) c = {(udint4)(4 + rng() % 21), (udint4)(rng() % 8), (udbyte *)bytes.data()};
  memset(b->cols[0].coldata->states, 1, n);
  // This switch is global, so it is set back to 0 after the timing to keep it from reaching later
  // benchmarks.
  global_dta_var.my_fault_tolerant = 1;
  ntype t{};
  t.type = 2;
  t.len = 16;
  auto *cells = (colstr *)b->cols[0].coldata->values;
  std::vector<colstr> plain(n);
  paired(
      st,
      [&] {
        for (int rep = 0; rep < 100; rep++) {
          // The adjustment rewrites the cells, so each of the 100 repetitions must start again
          // from the initial lengths.
          memcpy(cells, init.data(), sizeof(colstr) * n);
          bdta3_col_adjust_values(&d.env, &b->cols[0], n, &t);
        }
        benchmark::DoNotOptimize(cells[0]);
      },
      [&] {
        for (int rep = 0; rep < 100; rep++) {
          memcpy(plain.data(), init.data(), sizeof(colstr) * n);
          const udbyte *states = b->cols[0].coldata->states;
          for (udint4 r = 0; r < n; r++) {
            if (!states[r]) continue;
            colstr &c = plain[r];
            if (c.len > t.len) {
              // Cutting 20 bytes to 16 gives len 16 and no blanks here. If the last two kept bytes
              // were blanks, the result would be len 14 and n_blanks 2.
              udint4 e = t.len, bl = 0;
              while (bl < e && c.data[e - 1 - bl] == ' ') bl++;
              c.len = e - bl;
              c.n_blanks = bl;
            } else if (c.len + c.n_blanks > t.len) {
              // Text of 12 bytes with 7 blanks exceeds 16, so the blanks drop to 4 and the text
              // stays whole.
              c.n_blanks = t.len - c.len;
            }
          }
          benchmark::DoNotOptimize(plain.data());
        }
      });
  global_dta_var.my_fault_tolerant = 0;
  for (auto &c : plain) c = {};
  // The cells still point into the local buffer, which the batch does not own, so they are cleared
  // before bdta3_free2 receives it.
  memset(cells, 0, sizeof(colstr) * n);
  bdta3_free2(&d.env, &d.mo, b);
}

}  // namespace

int main(int argc, char **argv) {
  g_brief = benchbrief::on();
  if (g_brief) kRows = 20000;
  const int reps = g_brief ? 1 : 5;
  // Registered here and not through the BENCHMARK macro, because the iteration and repetition
  // counts depend on the brief switch read above.
  auto *sk = benchmark::RegisterBenchmark("BM_SortKeys", BM_SortKeys);
  sk->ArgNames({"keys", "bucket", "ref", "mode"})
      ->Args({2, 1, kStdSort, 0})
      ->Args({2, 0, kStdSort, 0})
      ->Args({3, 1, kStdSort, 0})
      ->Args({3, 0, kStdSort, 0})
      ->Args({2, 1, kStable, 0})
      ->Args({3, 1, kStable, 0})
      ->Args({3, 1, kStdSort, 2})
      ->Args({3, 0, kStdSort, 2})
      ->Iterations(g_brief ? 2 : 4)
      ->Repetitions(reps)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_AdjustVarchar", BM_AdjustVarchar)
      ->Iterations(g_brief ? 4 : 200)
      ->Repetitions(reps)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
