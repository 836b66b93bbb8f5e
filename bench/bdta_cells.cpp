// Batch cells, 10,000 rows a run: set, get and cpy per family through the
// accessor table, the block copy (no position list, no selector) against a
// row-by-row copy through a position list, and string room from the column's
// space. References: filling a std::vector<int32_t> of the same rows and one
// memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "bdta/bdta3.h"
#include "dta/ntype.h"
#include "knl/rt_env.h"

namespace {

constexpr udint4 kRows = 10000;

void *bench_alloc(void *, void *, size_t n, const char *, sdint4) { return std::malloc(n ? n : 1); }
void bench_free(void *, void *, void *p) { std::free(p); }

struct Mem {
  rt_memobj mo{};
  int backing = 0;
  Mem() {
    mo.kind = RT_MEMOBJ_POOL;
    mo.alloc = bench_alloc;
    mo.free = bench_free;
    mo.backing = &backing;
  }
};

// A value of the column's type for set.
dop_data value_for(udint2 type) {
  dop_data v{};
  v.state = 1;
  switch (bdta3_family_of(type)) {
    case BDTA3_FAM_INT:
      v.i.v = 12345;
      break;
    case BDTA3_FAM_INT64:
      v.i8.v = 1LL << 40;
      break;
    case BDTA3_FAM_STR:
      v.s.len = 20;
      memcpy(v.s.inl, "twenty bytes of text", 20);
      v.s.data = v.s.inl;
      break;
    case BDTA3_FAM_DEC:
      xdec_from_char(&v.dec.v, "12345.678", 9);
      break;
    case BDTA3_FAM_FLOAT:
      v.f.v = 1.5f;
      break;
    case BDTA3_FAM_DOUBLE:
      v.d.v = 2.25;
      break;
    case BDTA3_FAM_DATETIME:
      v.dt.v.year = 2024;
      v.dt.v.month = 5;
      v.dt.v.day = 17;
      break;
    case BDTA3_FAM_IVYM:
      v.ym.v = {1, 2, 0x126};
      break;
    case BDTA3_FAM_IVDT:
      v.ds.v = {1, 2, 3, 4, 5, 0x626};
      break;
    case BDTA3_FAM_ROWID:
      v.rd.v = {1, 2, 3};
      break;
    default:  // bt_p and mvcc take their records; the union's bytes serve
      memset(&v, 0x5A, sizeof v);
      break;
  }
  return v;
}

struct Cols {
  Mem mem;
  rt_env env{};
  bdta3 *src = nullptr, *dst = nullptr;
  dop_data v;
  explicit Cols(udint2 type) : v(value_for(type)) {
    rt_env_init(&env);
    src = bdta3_create_with_col_data(&env, &mem.mo, 1, &type, kRows);
    dst = bdta3_create_with_col_data(&env, &mem.mo, 1, &type, kRows);
    for (udint4 r = 0; r < kRows; r++) set(src, r);
    src->n_rows = kRows;
  }
  ~Cols() {
    bdta3_free2(&env, &mem.mo, src);
    bdta3_free2(&env, &mem.mo, dst);
  }
  const coldata_funs *funs() const { return src->cols[0].coldata->funs; }
  void set(bdta3 *b, udint4 r) { funs()->set(&env, &mem.mo, &b->cols[0], r, &v); }
  // Gives the destination's string space back between runs.
  void reset(bdta3 *b) {
    if (b->cols[0].coldata->space_end) bdta3_coldata_str_free(&env, &mem.mo, b->cols[0].coldata, 0);
  }
};

const std::vector<int64_t> kTypes = {NTYPE_INT,      NTYPE_BIGINT,      NTYPE_VARCHAR,
                                     NTYPE_DEC,      NTYPE_REAL,        NTYPE_DOUBLE,
                                     NTYPE_DATETIME, NTYPE_INTERVAL_YM, NTYPE_INTERVAL_DT,
                                     NTYPE_ROWID,    NTYPE_BTR_POINTER, NTYPE_MVCC};

void types(benchmark::internal::Benchmark *b) {
  for (int64_t t : kTypes) b->Arg(t);
}

void BM_set(benchmark::State &state) {
  Cols c((udint2)state.range(0));
  for (auto _ : state) {
    for (udint4 r = 0; r < kRows; r++) c.set(c.dst, r);
    c.reset(c.dst);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_set)->Apply(types);

void BM_get(benchmark::State &state) {
  Cols c((udint2)state.range(0));
  dop_data out{};
  for (auto _ : state) {
    for (udint4 r = 0; r < kRows; r++) {
      c.funs()->get(&c.env, &c.mem.mo, &c.src->cols[0], r, &out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_get)->Apply(types);

void BM_cpy_block(benchmark::State &state) {
  Cols c((udint2)state.range(0));
  for (auto _ : state) {
    c.funs()->cpy(&c.env, &c.mem.mo, &c.src->cols[0], 0, &c.dst->cols[0], 0, nullptr, kRows);
    c.reset(c.dst);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_cpy_block)->Apply(types);

void BM_cpy_rows(benchmark::State &state) {
  Cols c((udint2)state.range(0));
  std::vector<udint4> pos(kRows);
  std::iota(pos.begin(), pos.end(), 0u);
  for (auto _ : state) {
    c.funs()->cpy(&c.env, &c.mem.mo, &c.src->cols[0], 0, &c.dst->cols[0], 0, pos.data(), kRows);
    c.reset(c.dst);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_cpy_rows)->Apply(types);

// Room for 40-byte strings from a str column's space (each fits in its row's
// 48 bytes), the space given back after each run.
void BM_space_alloc(benchmark::State &state) {
  Cols c(NTYPE_VARCHAR);
  bdta3_coldata *cd = c.dst->cols[0].coldata;
  for (auto _ : state) {
    for (udint4 r = 0; r < kRows; r++)
      benchmark::DoNotOptimize(bdta3_col_space_alloc(&c.env, &c.mem.mo, cd, 40));
    cd->space_used = cd->space_start;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_space_alloc);

// ---- references ----

void BM_ref_vector_fill(benchmark::State &state) {
  std::vector<int32_t> v;
  v.reserve(kRows);
  for (auto _ : state) {
    v.clear();
    for (udint4 r = 0; r < kRows; r++) v.push_back((int32_t)r);
    benchmark::DoNotOptimize(v.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ref_vector_fill);

// One memcpy of kRows elements of the family's size (plus the state bytes,
// as the block cpy moves them too).
void BM_ref_memcpy(benchmark::State &state) {
  size_t es = (size_t)state.range(0);
  std::vector<udbyte> a(kRows * es + kRows, 1), b(kRows * es + kRows);
  for (auto _ : state) {
    memcpy(b.data(), a.data(), a.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ref_memcpy)
    ->Arg(4)
    ->Arg(6)
    ->Arg(8)
    ->Arg(12)
    ->Arg(13)
    ->Arg(16)
    ->Arg(24)
    ->Arg(30)
    ->Arg(32);

}  // namespace
