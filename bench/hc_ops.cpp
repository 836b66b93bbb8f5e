// Hash operator paths against plain loops: scatter copy against a gather
// loop (and memcpy bandwidth), multi-key hashing against the sum of the
// single-column folds, key comparison against direct comparator calls, and
// the hash-join budget under eight threads against an uncontended mutex.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bdta/bdta3_scatter.h"
#include "bop/hc_budget.h"
#include "bop/hc_cmp.h"
#include "bop/hc_hash.h"
#include "dta/ntype.h"
#include "knl/rt_memobj.h"
#include "time_paired.h"

namespace {

// Times each operator path and a plain counterpart on the same amount of work. The paired
// benchmarks build their input once, outside the timing, and give timebench::run_paired two
// closures, the operator's first and the plain loop second. Cols holds the source column, the
// destination and the row positions that both scatter benchmarks use. The two budget benchmarks at
// the end are separate loops compared through items per second, so both must report the same count
// for an iteration.
constexpr udint4 kRows = 1000;

struct Env {
  rt_env env{};
  rt_memobj *mo = rt_memobj_vpool_create_ex(&env, "bench", 1 << 22, "bench", 1);
  Env() { rt_env_init(&env); }
  ~Env() { rt_memobj_destroy(&env, mo); }
};

// Both columns take their data from the pool in e and are not freed singly; they go when ~Env
// destroys the pool.
struct Cols {
  Env e;
  bdta3_col src{}, dst{};
  std::vector<udint4> pos;
  Cols(udint2 type) {
    bdta3_col_data_create_low(&e.env, e.mo, &src, type, kRows);
    bdta3_col_data_create_low(&e.env, e.mo, &dst, type, kRows);
    // The fixed seed gives the same strings and positions on every run.
    std::mt19937 rng(1);
    for (udint4 r = 0; r < kRows; r++) {
      src.coldata->states[r] = 1;
      if (type == NTYPE_VARCHAR) {
        std::string s = "value " + std::to_string(rng() % 100000);
        bdta3_col_assign_str(&e.env, e.mo, &src, r, (const udbyte *)s.data(), (udint4)s.size(), 0);
      } else {
        // Fills a cell with the low byte of its row number: row 258 gives bytes of 2, so a 4-byte
        // cell reads 0x02020202.
        memset((udbyte *)src.coldata->values + r * src.coldata->funs->elem_size, (int)r,
               src.coldata->funs->elem_size);
      }
      // Positions lie in 0 to 999 and may repeat, so one source row can be copied several times.
      pos.push_back(rng() % kRows);
    }
    // True because the loop set each state to 1; adding null rows would mean clearing this too.
    src.all_not_null = 1;
  }
};

// Marks the n rows not null without reading the source states, which fits only a source without
// nulls, as Cols builds it. T must be as wide as a cell, since the copy steps by T and not by
// elem_size.
template <class T>
void gather(const bdta3_col &src, bdta3_col &dst, const udint4 *pos, udint4 n) {
  const T *s = static_cast<const T *>(src.coldata->values);
  T *d = static_cast<T *>(dst.coldata->values);
  memset(dst.coldata->states, 1, n);
  for (udint4 i = 0; i < n; i++) d[i] = s[pos[i]];
}

// The gather model of a string column copies the cells and their bytes into
// the destination's space.
void gather_str(Env &e, const bdta3_col &src, bdta3_col &dst, const udint4 *pos, udint4 n) {
  // Rewinds the string space so that each pass writes over the last one; otherwise every call
  // would add another copy of the strings.
  dst.coldata->space_used = dst.coldata->space_start;
  const colstr *s = static_cast<const colstr *>(src.coldata->values);
  colstr *d = static_cast<colstr *>(dst.coldata->values);
  memset(dst.coldata->states, 1, n);
  for (udint4 i = 0; i < n; i++) {
    const colstr &c = s[pos[i]];
    udbyte *room = bdta3_col_space_alloc(&e.env, e.mo, dst.coldata, c.len);
    memcpy(room, c.data, c.len);
    // The cell keeps its length and blank count but points at the new bytes, not into the source's
    // space.
    d[i] = colstr{c.len, c.n_blanks, room};
  }
}

void BM_Scatter(benchmark::State &st) {
  const udint2 types[] = {NTYPE_INT, NTYPE_BIGINT, NTYPE_VARCHAR};
  udint2 type = types[st.range(0)];
  Cols c(type);
  timebench::run_paired(
      st,
      [&](size_t) {
        // gather_str rewinds inside its own timing as well, so both sides start from an empty
        // string space.
        if (type == NTYPE_VARCHAR) c.dst.coldata->space_used = c.dst.coldata->space_start;
        bdta3_col_scatter_copy(&c.e.env, c.e.mo, &c.dst, &c.src, c.pos.data(), kRows, type);
        benchmark::DoNotOptimize(c.dst.coldata->values);
      },
      [&](size_t) {
        if (type == NTYPE_INT)
          gather<sdint4>(c.src, c.dst, c.pos.data(), kRows);
        else if (type == NTYPE_BIGINT)
          gather<sdint8>(c.src, c.dst, c.pos.data(), kRows);
        else
          gather_str(c.e, c.src, c.dst, c.pos.data(), kRows);
        benchmark::DoNotOptimize(c.dst.coldata->values);
      });
  st.SetLabel(type == NTYPE_INT ? "int" : type == NTYPE_BIGINT ? "int64" : "str");
}
// The argument is an index into types, so the range must match its three entries.
BENCHMARK(BM_Scatter)->DenseRange(0, 2);

// memcpy of the same bytes, for bandwidth.
void BM_ScatterVsMemcpy(benchmark::State &st) {
  // Only fixed-width types fit here: a string cell holds a pointer, and a memcpy of the cells
  // would leave the text behind.
  const udint2 types[] = {NTYPE_INT, NTYPE_BIGINT};
  udint2 type = types[st.range(0)];
  Cols c(type);
  size_t bytes = (size_t)kRows * c.src.coldata->funs->elem_size;
  timebench::run_paired(
      st,
      [&](size_t) {
        bdta3_col_scatter_copy(&c.e.env, c.e.mo, &c.dst, &c.src, c.pos.data(), kRows, type);
        benchmark::DoNotOptimize(c.dst.coldata->values);
      },
      [&](size_t) {
        // Copies the rows in order and ignores c.pos, so the gap to the scatter includes the cost
        // of its indirect reads.
        memcpy(c.dst.coldata->values, c.src.coldata->values, bytes);
        memcpy(c.dst.coldata->states, c.src.coldata->states, kRows);
        benchmark::DoNotOptimize(c.dst.coldata->values);
      });
  st.SetLabel(type == NTYPE_INT ? "int" : "int64");
}
BENCHMARK(BM_ScatterVsMemcpy)->DenseRange(0, 1);

void BM_BatchFold(benchmark::State &st) {
  const udint2 n = (udint2)st.range(0);
  Env e;
  std::vector<udint2> types(n, NTYPE_INT);
  bdta3 *b = bdta3_create_with_col_data(&e.env, e.mo, n, types.data(), kRows);
  b->n_rows = kRows;
  for (udint2 c = 0; c < n; c++) {
    b->cols[c].all_not_null = 1;
    for (udint4 r = 0; r < kRows; r++) {
      // Values differ by row and column: row 10 of column 2 holds 10 * 31 + 2 = 312.
      b->cols[c].coldata->states[r] = 1;
      ((sdint4 *)b->cols[c].coldata->values)[r] = (sdint4)(r * 31 + c);
    }
  }
  std::vector<bfd_fold_fun> folds(n, &bfd_ge4);
  std::vector<udint4> h(kRows), s(kRows);
  timebench::run_paired(
      st,
      [&](size_t) {
        sdint4 err;
        hc_batch_calc_fold(&e.env, e.mo, b, n, nullptr, folds.data(), h.data(), &err);
        benchmark::DoNotOptimize(h.data());
      },
      [&](size_t) {
        // Column 0 goes to h and each later column overwrites s, so nothing is combined: with four
        // columns h is written once and s three times.
        for (udint2 c = 0; c < n; c++) bfd_ge4(&e.env, &b->cols[c], kRows, c ? s.data() : h.data());
        benchmark::DoNotOptimize(h.data());
        benchmark::DoNotOptimize(s.data());
      });
}
BENCHMARK(BM_BatchFold)->Arg(1)->Arg(2)->Arg(4);

void BM_DataCmp(benchmark::State &st) {
  const udint2 n = (udint2)st.range(0);
  std::vector<dop_data> va(n), vb(n);
  std::vector<dop_data *> a(n), b(n);
  std::vector<dta_cmp_fun> cmps(n, &dta_cmp_int);
  // Both keys are equal in every part, so no comparison can stop early and the plain loop makes
  // all n comparator calls.
  for (udint2 k = 0; k < n; k++) {
    va[k].i = dop_int{1, k};
    vb[k].i = dop_int{1, k};
    a[k] = &va[k];
    b[k] = &vb[k];
  }
  rt_env env{};
  rt_env_init(&env);
  timebench::run_paired(
      st,
      [&](size_t) {
        benchmark::DoNotOptimize(hc_data_cmp(&env, n, a.data(), b.data(), cmps.data()));
      },
      [&](size_t) {
        sdint4 r = 0;
        for (udint2 k = 0; k < n && r == 0; k++) r = cmps[k](&env, a[k], b[k], 0);
        benchmark::DoNotOptimize(r);
      });
}
BENCHMARK(BM_DataCmp)->DenseRange(2, 4);

// Eight threads reserving and releasing against one thread's uncontended
// std::mutex round trip; time per reservation + release pair.
void BM_HjBudgetContended(benchmark::State &st) {
  hc_init_hj_buf(1 << 20);
  for (auto _ : st) {
    // Starting and joining the threads is inside the timing; 20000 pairs in each thread spread
    // that cost thin.
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; t++)
      ts.emplace_back([] {
        // Releases only what was granted, so a thread holds at most 1.0 at a time and all eight at
        // most 8.0.
        for (int i = 0; i < 20000; i++)
          if (hc_alloc_global_hj_buf(0, 1.0)) hc_free_global_hj_buf(0, 1.0);
      });
    for (auto &t : ts) t.join();
  }
  st.SetItemsProcessed(st.iterations() * 8 * 20000);
  hc_destroy_hj_buf();
}
// Wall time is needed because the work runs in other threads, while the benchmark's own thread
// mostly waits in join.
BENCHMARK(BM_HjBudgetContended)->UseRealTime();

void BM_StdMutexUncontended(benchmark::State &st) {
  std::mutex m;
  double used = 0;
  for (auto _ : st) {
    // One round locks twice, once to add and once to subtract, to mirror a reservation and its
    // release; 160000 rounds match the threads' total.
    for (int i = 0; i < 8 * 20000; i++) {
      {
        std::lock_guard<std::mutex> g(m);
        used += 1.0;
      }
      {
        std::lock_guard<std::mutex> g(m);
        used -= 1.0;
      }
    }
    benchmark::DoNotOptimize(used);
  }
  st.SetItemsProcessed(st.iterations() * 8 * 20000);
}
BENCHMARK(BM_StdMutexUncontended)->UseRealTime();

}  // namespace
