// Cast tests, conversion costs and comparison types over random type pairs:
// ntype_get_cpt_value, ntype_check_cast and ntype_of_cmp against a flat 2-D
// array of the same answers computed beforehand.
#include "dta/ntype_cast.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "dta/ntype_cmp.h"
#include "time_paired.h"

namespace {

// Each benchmark wraps one type function in a lambda and hands it to a common runner, which calls
// it for every ordered pair of sample descriptors to fill a table, then times fresh calls against
// reads of that table. Random pairs are drawn beforehand, so neither side pays for the generator.
// The descriptors are built by a small helper that zeroes whatever fields it is not given.
ntype nt(udint2 type, udint2 len = 0, udint2 prec = 0) {
  ntype t{};
  t.type = type;
  t.len = len;
  t.prec = prec;
  return t;
}

// One descriptor of each code 0 .. 29 (two DEC and a JSON among them).
const std::vector<ntype> k_types = {nt(0, 10),
                                    nt(1, 10),
                                    nt(2, 20),
                                    nt(3, 1),
                                    nt(5, 1),
                                    nt(6, 2),
                                    nt(7, 4),
                                    nt(8, 8),
                                    nt(9, 10, 2),
                                    nt(9, 38, 30),
                                    nt(10, 4),
                                    nt(11, 8),
                                    nt(12),
                                    nt(12, 0, 0x2000),
                                    nt(13, 4),
                                    nt(14, 3),
                                    nt(15, 5, 3),
                                    nt(16, 8, 6),
                                    nt(17, 3),
                                    nt(18, 10),
                                    nt(19),
                                    nt(20, 12, 0x120),
                                    nt(21, 24, 0x326),
                                    nt(22, 7, 6),
                                    nt(23, 10, 6),
                                    nt(24, 9, 2),
                                    nt(25, 18, 2),
                                    nt(26, 12, 6),
                                    nt(27, 13, 6),
                                    nt(28, 12),
                                    nt(29)};

// Both members are positions in k_types, not type codes. The two differ, since some codes occur
// twice and code 4 is left out.
struct Pair {
  udint4 a, b;
};

// The fixed seed repeats the same 4,096 pairs in every run, so the three benchmarks meet the same
// mix of types.
std::vector<Pair> picks() {
  std::vector<Pair> v(4096);
  std::mt19937 rng(12345);
  for (Pair &p : v) p = {(udint4)(rng() % k_types.size()), (udint4)(rng() % k_types.size())};
  return v;
}

// T is what one call yields and what one table cell stores. fn must give the same answer for the
// same pair each time, or the table would no longer stand for the calls.
template <class T, class Fn>
void run(benchmark::State &st, Fn fn) {
  const size_t n = k_types.size();
  std::vector<T> table(n * n);
  // The left type selects the row. With 31 descriptors, the pair (2, 3) lands in cell 2 * 31 + 3 =
  // 65.
  for (size_t a = 0; a < n; a++)
    for (size_t b = 0; b < n; b++) table[a * n + b] = fn(k_types[a], k_types[b]);
  const std::vector<Pair> v = picks();
  timebench::run_paired(
      st,
      [&](size_t i) {
        // The call number wraps round the list of pairs, and the reference side uses the same
        // mapping, so equal call numbers mean equal pairs.
        const Pair &p = v[i % v.size()];
        T r = fn(k_types[p.a], k_types[p.b]);
        benchmark::DoNotOptimize(r);
      },
      [&](size_t i) {
        const Pair &p = v[i % v.size()];
        T r = table[p.a * n + p.b];
        benchmark::DoNotOptimize(r);
      });
}

void BM_CptValue(benchmark::State &st) {
  run<sdint4>(
      st, [](const ntype &a, const ntype &b) { return ntype_get_cpt_value(nullptr, &a, &b, 'i'); });
}
BENCHMARK(BM_CptValue);

void BM_CheckCast(benchmark::State &st) {
  run<sdint4>(st,
              [](const ntype &a, const ntype &b) { return ntype_check_cast(nullptr, &a, &b, 1); });
}
BENCHMARK(BM_CheckCast);

// Bundling the return code with the output descriptor lets one table cell hold the whole answer,
// so the reference side copies both too.
struct CmpResult {
  sdint4 rc;
  ntype out;
};

void BM_OfCmp(benchmark::State &st) {
  auto fn = [](const ntype &a, const ntype &b) {
    // Zeroing the result first leaves out defined even for a pair where the call does not fill it
    // in.
    CmpResult r{};
    r.rc = ntype_of_cmp(nullptr, &a, &b, &r.out);
    return r;
  };
  run<CmpResult>(st, fn);
}
BENCHMARK(BM_OfCmp);

}  // namespace
