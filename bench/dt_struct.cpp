// 1,024 rows of a TIMESTAMP batch column (a one-column bdta3 made by
// bdta3_create_with_col_data, kxtime values with microseconds) fetched in
// one n-row call into raza_timestamp_struct elements with indicator and
// length arrays, against a memcpy of the same 1,024 16-byte structures.
// The first call's output is compared with the structures the reference
// copies. BM_OneValue converts the rows' stored forms one value at a time
// through zql_dtype2ctype, as a row-buffer fill without a fast form does.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bdta/bdta3.h"
#include "calc/kxtime.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"
#include "zql/src/conv/zql_conv.h"

namespace {

constexpr udint4 kRows = 1024;

// The memory object below sets no free callback: the batch is built once and kept until the
// process ends.
void *bench_alloc(void *, void *, size_t n, const char *, sdint4) { return malloc(n ? n : 1); }

// The same rows in three forms under one index: kxtime in the batch, the structure in want, the
// stored form in recs. want is both the memcpy source and the expected output of the conversions.
struct Data {
  dtype t{DT_DATETIME, 8, 6, nullptr};
  bdta3 *batch = nullptr;
  std::vector<raza_timestamp_struct> want;  // the reference's source
  std::vector<udbyte> recs;                 // the stored forms, 8 bytes a row
  Data() {
    // Static because the batch is allocated from this object and stays in use after the
    // constructor returns.
    static rt_memobj mem = [] {
      rt_memobj m{};
      m.kind = RT_MEMOBJ_HEAP;
      m.alloc = &bench_alloc;
      return m;
    }();
    rt_env env;
    rt_env_init(&env);
    udint2 type = DT_DATETIME;
    batch = bdta3_create_with_col_data(&env, &mem, 1, &type, kRows);
    if (batch == nullptr) abort();
    // The rows are written straight into the column, so the row count and the state byte of each
    // row are set by hand.
    batch->n_rows = kRows;
    bdta3_coldata *cd = batch->cols[0].coldata;
    memset(cd->states, 1, kRows);
    std::mt19937 g(7);
    want.resize(kRows);
    recs.resize(kRows * KXDT_LEN);
    for (udint4 i = 0; i < kRows; ++i) {
      kxtime v;
      // Days stop at 28, so any month of the years 1900 to 2099 gives a real date; the encoder is
      // handed the parts unchecked.
      sdint4 y = 1900 + (sdint4)(g() % 200), m = 1 + (sdint4)(g() % 12), d = 1 + (sdint4)(g() % 28);
      sdint4 h = (sdint4)(g() % 24), mi = (sdint4)(g() % 60), s = (sdint4)(g() % 60);
      // A draw of 123456 becomes 123456000 ns. Whole microseconds fit the six-digit precision, so
      // outputs can be compared byte for byte; the largest value, 999999000, still fits sdint4.
      sdint4 ns = (sdint4)(g() % 1000000) * 1000;
      kxtime_encode_without_check(&v, y, m, d, h, mi, s, ns, KXTIME_TZ_NONE);
      memcpy(static_cast<udbyte *>(cd->values) + i * cd->funs->elem_size, &v, sizeof v);
      kxtime_write_to_rec4(nullptr, v, DT_DATETIME, &recs[i * KXDT_LEN], 0, 0);
      // Six 2-byte members and one 4-byte member fill 16 bytes with no padding, so the later
      // memcmp sees values only.
      want[i] = raza_timestamp_struct{(sdint2)y,  (udint2)m, (udint2)d, (udint2)h,
                                      (udint2)mi, (udint2)s, (udint4)ns};
    }
  }
};

// Built on the first call, which each benchmark makes before its timed loop, so the setup is not
// timed and all three read the same rows.
Data &data() {
  static Data d;
  return d;
}

void BM_Rows(benchmark::State &st) {
  Data &d = data();
  zone_info z;
  zql_init_zone_info(&z, nullptr);
  std::vector<raza_timestamp_struct> out(kRows);
  std::vector<slength> ind(kRows), oct(kRows);
  col_bind_buf b{out.data(), (slength)sizeof(raza_timestamp_struct), ind.data(), oct.data(),
                 nullptr};
  row_err_info err{};
  // Checked once before timing: every structure, the first indicator and the last length. A
  // mismatch skips the benchmark, so no time is reported for wrong output.
  if (zql_dtype2ctype_ex(&d.t, &d.batch->cols[0], 0, kRows, RAZA_C_TIMESTAMP, &z, nullptr, nullptr,
                         &b, &err) != EC_ZQL_SUCCESS ||
      memcmp(out.data(), d.want.data(), kRows * sizeof(raza_timestamp_struct)) != 0 ||
      ind[0] != 0 || oct[kRows - 1] != 16) {
    st.SkipWithError("the n-row output differs from the structures");
    return;
  }
  for (auto _ : st) {
    zql_dtype2ctype_ex(&d.t, &d.batch->cols[0], 0, kRows, RAZA_C_TIMESTAMP, &z, nullptr, nullptr,
                       &b, &err);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kRows);
}
BENCHMARK(BM_Rows);

void BM_Memcpy(benchmark::State &st) {
  Data &d = data();
  std::vector<raza_timestamp_struct> out(kRows);
  for (auto _ : st) {
    // Exposing both pointers and clobbering memory keeps the compiler from dropping the repeated
    // copy or moving it out of the loop.
    benchmark::DoNotOptimize(d.want.data());
    memcpy(out.data(), d.want.data(), kRows * sizeof(raza_timestamp_struct));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kRows);
}
BENCHMARK(BM_Memcpy);

void BM_OneValue(benchmark::State &st) {
  Data &d = data();
  zone_info z;
  zql_init_zone_info(&z, nullptr);
  std::vector<raza_timestamp_struct> out(kRows);
  for (udint4 i = 0; i < kRows; ++i) {
    udint4 used;
    slength w, total;
    if (zql_dtype2ctype(&d.t, &d.recs[i * KXDT_LEN], KXDT_LEN, RAZA_C_TIMESTAMP, &out[i], 16, &z, 0,
                        &used, &w, &total) != EC_ZQL_SUCCESS ||
        memcmp(&out[i], &d.want[i], 16) != 0) {
      st.SkipWithError("the one-value output differs from the structures");
      return;
    }
  }
  // Results are not looked at here, since the same inputs all passed the check above.
  for (auto _ : st) {
    for (udint4 i = 0; i < kRows; ++i) {
      udint4 used;
      slength w, total;
      zql_dtype2ctype(&d.t, &d.recs[i * KXDT_LEN], KXDT_LEN, RAZA_C_TIMESTAMP, &out[i], 16, &z, 0,
                      &used, &w, &total);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kRows);
}
BENCHMARK(BM_OneValue);

}  // namespace
