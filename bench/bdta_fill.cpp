// Keys pointed into tuples against the pointer copies they amount to, and
// batch appends against memcpy of the state bytes and cells: a 3-column key
// (INTEGER, BIGINT, INTEGER) and the rowid; 1,000 rows of INTEGER, BIGINT
// and DOUBLE columns appended per call; row equality of two such rows
// against the state tests and memcmp of the cells.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bdta/bdta3_fill.h"
#include "bdta/tuple4_key_build.h"
#include "time_paired.h"

namespace {

constexpr size_t kRows = 1024;
constexpr udint4 kAppend = 1000;

// Holds the data for all three benchmarks: 1,024 tuples with two keys for the key test, and four
// batches of equal shape for the append and equality tests. Since d points into flds and keys of
// the same object, a copied Fixture would still describe the original's arrays.
struct Fixture {
  Fixture() {
    mo.alloc = [](void *, void *, size_t n, const char *, sdint4) { return std::malloc(n); };
    mo.free = [](void *, void *, void *p) { std::free(p); };
    mo.backing = &mo;
    const udint2 codes[] = {NTYPE_INT, NTYPE_BIGINT, NTYPE_INT};
    for (udint2 i = 0; i < 3; i++) {
      flds[i].type.type = codes[i];
      flds[i].rec_pos = i;
      flds[i].dflt_len = NREC_NO_DEFAULT;
      keys[i] = static_cast<udint2>(2 - i);  // key order differs from column order
    }
    d.n_flds = d.n_main_flds = d.n_key_flds = 3;
    d.flds = flds;
    // One array serves as both the position map and the key list. It holds 2, 1, 0, so key column
    // 0 is field 2.
    d.pos_to_fld = keys;
    d.key_flds = keys;
    // One term for each of the three key columns and a last one for the rowid: 8 + 16 + 8 + 24 =
    // 56.
    d.key_data_len = 8 + 16 + 8 + 24;
    for (size_t r = 0; r < kRows; r++) {
      tuple4 *tp = tuple4_space_create(&env, &mo, &d);
      tp->flds[0]->i = {1, static_cast<sdint4>(r)};
      tp->flds[1]->i8 = {1, static_cast<sdint8>(r) * 3};
      tp->flds[2]->i = {1, static_cast<sdint4>(r % 7)};
      // The rowid sits in the last slot, after the columns. Tuple 10 thus holds 10, 30, 3 and a
      // rowid with row 10.
      tp->flds[tp->n_slots - 1]->rd.v = {0, 0, static_cast<sdint8>(r)};
      tuples.push_back(tp);
    }
    key = tuple4_key_from_tuple(&env, &mo, tuples[0], &d);
    // Each side of the key benchmark writes to its own key, so neither finds its stores already
    // made by the other.
    by_hand = tuple4_key_from_tuple(&env, &mo, tuples[0], &d);

    const udint2 types[] = {NTYPE_INT, NTYPE_BIGINT, NTYPE_DOUBLE};
    src = bdta3_create_with_col_data(&env, &mo, 3, types, kAppend);
    dst = bdta3_create_with_col_data(&env, &mo, 3, types, kAppend);
    ref = bdta3_create_with_col_data(&env, &mo, 3, types, kAppend);
    for (udint2 c = 0; c < 3; c++) {
      bdta3_coldata *cd = src->cols[c].coldata;
      // State 1 marks a cell as holding a value; the equality reference below tests for it. The
      // cells are then filled with the low byte of the row number: row 300 gets bytes of 44 (300 -
      // 256).
      std::memset(cd->states, 1, kAppend);
      for (udint4 r = 0; r < kAppend; r++)
        std::memset(static_cast<udbyte *>(cd->values) + r * cd->funs->elem_size,
                    static_cast<int>(r), cd->funs->elem_size);
    }
    src->n_rows = kAppend;
    // The twin is filled by the append under test, from row 0 and without a position list, so its
    // rows equal those of src and the equality benchmark never stops early.
    twin = bdta3_create_with_col_data(&env, &mo, 3, types, kAppend);
    udint4 out = 0;
    bdta3_append_low(&env, &mo, twin, kAppend, src, nullptr, 0, kAppend, &out);
  }
  rt_env env{};
  rt_memobj mo{};
  rec_fld_desc flds[3]{};
  udint2 keys[3]{};
  rec_desc d{};
  std::vector<tuple4 *> tuples;
  tuple4_key *key = nullptr, *by_hand = nullptr;
  bdta3 *src = nullptr, *dst = nullptr, *ref = nullptr, *twin = nullptr;
};

Fixture &fx() {
  // Built on the first call. The benchmarks fetch the fixture before they enter run_paired, which
  // keeps this setup out of the timed bodies.
  static Fixture f;
  return f;
}

void BM_KeyFromTupleFastVsPointers(benchmark::State &st) {
  Fixture &f = fx();
  timebench::run_paired(
      st,
      [&](size_t i) {
        tuple4_key_from_tuple_fast(f.tuples[i % kRows], &f.d, f.key);
        benchmark::DoNotOptimize(f.key->cols[0].value);
      },
      [&](size_t i) {
        // The same stores written out: three pointers and the rowid.
        const tuple4 *tp = f.tuples[i % kRows];
        tuple4_key *k = f.by_hand;
        // The columns are only pointed at the tuple's fields, so the key is valid just as long as
        // the tuple it was made from.
        for (udint2 c = 0; c < 3; c++) k->cols[c].value = tp->flds[f.keys[c]];
        // Unlike the columns, the rowid is copied into the value the key already points to; the
        // pointer itself stays as it is.
        dop_data *rd = k->cols[3].value;
        rd->rd.state = 1;
        rd->rd.v = tp->flds[tp->n_slots - 1]->rd.v;
        benchmark::DoNotOptimize(k->cols[0].value);
      });
}

void BM_AppendLowVsMemcpy(benchmark::State &st) {
  Fixture &f = fx();
  timebench::run_paired(
      st,
      [&](size_t) {
        // The batch has room for kAppend rows, which one call fills. Setting the count back makes
        // each call write the same rows again from row 0.
        f.dst->n_rows = 0;
        udint4 out = 0;
        bdta3_append_low(&f.env, &f.mo, f.dst, kAppend, f.src, nullptr, 0, kAppend, &out);
        benchmark::DoNotOptimize(out);
      },
      [&](size_t) {
        for (udint2 c = 0; c < 3; c++) {
          const bdta3_coldata *s = f.src->cols[c].coldata;
          bdta3_coldata *t = f.ref->cols[c].coldata;
          std::memcpy(t->states, s->states, kAppend);
          // The source's element size serves for both sides, as src and ref were created from the
          // same types array.
          std::memcpy(t->values, s->values, static_cast<size_t>(kAppend) * s->funs->elem_size);
        }
        f.ref->n_rows = kAppend;
        benchmark::DoNotOptimize(f.ref->cols[0].coldata->values);
      });
}

// Equal rows, so that every column is compared.
void BM_RowIsEquVsMemcmp(benchmark::State &st) {
  Fixture &f = fx();
  timebench::run_paired(
      st,
      [&](size_t i) {
        const udint4 r = static_cast<udint4>(i % kAppend);
        benchmark::DoNotOptimize(bdat3_row_is_equ(&f.env, f.src, r, f.twin, r, nullptr));
      },
      [&](size_t i) {
        const udint4 r = static_cast<udint4>(i % kAppend);
        // Stops at the first column that differs. A column counts as equal only if both states are
        // 1 and the cell bytes match, so two NULLs would not be equal here; the data has none.
        sdint4 eq = 1;
        for (udint2 c = 0; c < 3 && eq; c++) {
          const bdta3_coldata *a = f.src->cols[c].coldata, *b = f.twin->cols[c].coldata;
          const size_t w = a->funs->elem_size;
          eq = a->states[r] == 1 && b->states[r] == 1 &&
               std::memcmp(static_cast<const udbyte *>(a->values) + r * w,
                           static_cast<const udbyte *>(b->values) + r * w, w) == 0;
        }
        benchmark::DoNotOptimize(eq);
      });
}

}  // namespace

BENCHMARK(BM_RowIsEquVsMemcmp)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(BM_KeyFromTupleFastVsPointers)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(BM_AppendLowVsMemcpy)->Repetitions(5)->ReportAggregatesOnly(false);
