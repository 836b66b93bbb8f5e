// Key-column sorts of batches against std::sort, std::stable_sort,
// boost::sort::pdqsort and boost::sort::spreadsort on the same (key, row)
// pairs; the heap path against std::make_heap + std::sort_heap with the same
// comparator; the HyperLogLog feed against its hash loop; grouping against
// an std::adjacent_find loop. Every iteration times both sides back to back
// on fresh copies, alternating which goes first; "ratio" is reference time
// over ours (above 1: ours is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <boost/sort/pdqsort/pdqsort.hpp>
#include <boost/sort/spreadsort/spreadsort.hpp>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bdta/bdta3_sort.h"
#include "bdta/sort_buf.h"
#include "brief.h"
#include "cfg_dll/ini.h"
#include "dta/ini_seam.h"
#include "knl/rt_env.h"
#include "pub/utl_hash.h"

namespace {

// Builds reproducible key columns and times the batch sorts, the HyperLogLog feed and the group
// finder against library equivalents. Each benchmark prepares its input outside the timing, then
// hands paired two callables, one per side; those that sort in place first restore a working copy.
// The items being sorted hold pointers to key cells instead of the keys, so the key storage must
// neither move nor change while a benchmark runs. The sort and grouping benchmarks share one
// Setup, which supplies the environment and the malloc-backed memory object.
void *bench_alloc(void *, void *, size_t n, const char *, sdint4) { return std::malloc(n); }
void bench_free(void *, void *, void *p) { std::free(p); }

struct Setup {
  Setup() {
    mo.kind = RT_MEMOBJ_POOL;
    mo.alloc = bench_alloc;
    mo.free = bench_free;
    mo.backing = this;
    sort_init_global_sort_buf(1 << 16);
    ini_set_value(INI_SORT_OPT_SIZE, 64);  // 0 by default: the heap sort only
    rt_env_init(&env);
  }
  rt_memobj mo{};
  rt_env env{};
};
// Built on the first call. Callers fetch it before they enter paired, so the start-up work stays
// out of the timed sections.
Setup &setup() {
  static Setup s;
  return s;
}

using clk = std::chrono::steady_clock;

// Adds up each side's milliseconds separately and divides by the iteration count at the end. The
// framework's own time column covers both sides together, so only these counters compare them. If
// ours totals 20 ms and the reference 30 ms, ratio is 1.5; a zero total for ours gives 0 instead
// of a division by zero.
template <class Ours, class Ref>
void paired(benchmark::State &st, Ours &&ours, Ref &&ref) {
  double to = 0, tr = 0;
  bool first = true;
  for (auto _ : st) {
    auto t = [](auto &&f) {
      auto t0 = clk::now();
      // Whatever the callable does is counted, including the copy of the input that the sort
      // callables make first.
      f();
      return std::chrono::duration<double, std::milli>(clk::now() - t0).count();
    };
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

// The values travel through the benchmark arguments as integers and are cast back in BM_sort. They
// also enter the seed in make_keys, so reordering them changes the generated data.
enum Kind { kInt, kIntWide, kBigint, kBigintWide, kDouble, kTimestamp };
enum Ref { kStdSort, kStable, kPdq, kSpread, kHeap };

// make_keys fills just the vector that matches the kind; the others stay empty.
struct Keys {
  std::vector<sdint4> i4;
  std::vector<sdint8> i8;
  std::vector<double> d;
  std::vector<std::array<udbyte, 13>> ts;
};

Keys make_keys(Kind k, size_t n) {
  // The seed depends on size and kind, so a given pair gets the same data in every run: n = 10000
  // with kIntWide seeds 70001.
  std::mt19937_64 rng(n * 7 + k);
  Keys out;
  for (size_t i = 0; i < n; i++) {
    switch (k) {
      case kInt:
        out.i4.push_back((sdint4)(rng() % 100000));
        break;  // range the counting sort takes
      case kIntWide:
        // Keeps the low 32 bits, so the keys spread over the whole signed range, negatives
        // included.
        out.i4.push_back((sdint4)rng());
        break;
      case kBigint:
        out.i8.push_back((sdint8)(rng() % 1000000) - 500000);
        break;
      case kBigintWide:
        out.i8.push_back((sdint8)rng());
        break;
      case kDouble:
        // The shift leaves 53 random bits, which a double holds exactly, and dividing by 3 adds
        // fractions. No key is a NaN, which would break the strict ordering the comparators need.
        out.d.push_back((double)(sdint8)(rng() >> 11) / 3.0);
        break;
      case kTimestamp: {
        // The year goes in bytes 0 and 1, then month, day, hour, minute and second take one byte
        // each. The nanoseconds have their low three bytes in 7 to 9 and their top byte in 12;
        // bytes 10 and 11 stay zero.
        std::array<udbyte, 13> c{};
        sdint2 y = (sdint2)(1970 + rng() % 60);
        memcpy(&c[0], &y, 2);
        c[2] = (udbyte)(1 + rng() % 12), c[3] = (udbyte)(1 + rng() % 28);
        c[4] = (udbyte)(rng() % 24), c[5] = (udbyte)(rng() % 60), c[6] = (udbyte)(rng() % 60);
        // Whole microseconds expressed in nanoseconds, at most 999,999,000. For 123,456,000
        // (0x075BCA00), bytes 7, 8, 9 and 12 become 00, CA, 5B and 07.
        udint4 ns = (udint4)(rng() % 1000000) * 1000;
        c[7] = (udbyte)ns, c[8] = (udbyte)(ns >> 8), c[9] = (udbyte)(ns >> 16),
        c[12] = (udbyte)(ns >> 24);
        out.ts.push_back(c);
        break;
      }
    }
  }
  return out;
}

udint2 type_of(Kind k) {
  return k == kInt || k == kIntWide         ? 7
         : k == kBigint || k == kBigintWide ? 8
         : k == kDouble                     ? 11
                                            : 16;
}

// The reference sorts carry the row number along with the key, so they too deliver a row order and
// not just sorted keys.
template <class T>
struct Pair {
  T key;
  udint4 row;
};

template <class T>
void ref_sort(std::vector<Pair<T>> &p, Ref r) {
  // Only the key is compared. Rows with equal keys keep their input order under kStable; the other
  // algorithms may leave them in any order.
  auto lt = [](const Pair<T> &a, const Pair<T> &b) { return a.key < b.key; };
  switch (r) {
    case kStdSort:
      std::sort(p.begin(), p.end(), lt);
      break;
    case kStable:
      std::stable_sort(p.begin(), p.end(), lt);
      break;
    case kPdq:
      boost::sort::pdqsort(p.begin(), p.end(), lt);
      break;
    case kSpread:
      if constexpr (std::is_integral_v<T>) {
        boost::sort::spreadsort::integer_sort(
            p.begin(), p.end(), [](const Pair<T> &a, unsigned s) { return a.key >> s; }, lt);
      } else {
        boost::sort::spreadsort::float_sort(
            p.begin(), p.end(),
            [](const Pair<T> &a, unsigned s) {
              // A floating value cannot be shifted, so its bits are reinterpreted as a 64-bit
              // integer. This needs an eight-byte T, which holds for double, the one floating key
              // type used here.
              return boost::sort::spreadsort::float_mem_cast<T, sdint8>(a.key) >> s;
            },
            lt);
      }
      break;
    // Nothing to do here, because run_numeric uses its own heap_ref for this case.
    case kHeap:
      break;
  }
}

template <class T>
void run_numeric(benchmark::State &st, Kind k, std::vector<T> &keys, bool bucket, Ref r) {
  Setup &s = setup();
  udint2 type = type_of(k);
  size_t n = keys.size();
  std::vector<bdta3_sort_item> base(n), it(n);
  // Each item points at its key and carries its row number. base stays unsorted as the master
  // copy.
  for (size_t i = 0; i < n; i++) base[i] = {&keys[i], (udint4)i, 0};
  std::vector<udint4> rows(n);
  std::vector<Pair<T>> pb(n), p(n);
  for (size_t i = 0; i < n; i++) pb[i] = {keys[i], (udint4)i};
  sort2_cmp_fun cmp = sort2_simple_fun_search_ex(type);
  // The batch describes one column by count and type only. It holds no cell data, since the items
  // already point at the keys.
  bdta3 b{};
  udint2 types[1] = {type};
  b.n_cols = 1;
  b.types = types;
  udint2 key = 0;
  char dir = 'A';
  auto ours = [&] {
    // The sort works in place, so without this copy every iteration after the first would time
    // sorted input.
    it = base;
    if (bucket) {
      bdta3_sort_args a{};
      bdta3_sort_args_init(&a, &b, &key, nullptr, cmp, &dir, 0, 1);
      bdta3_bucket_sort_col(&s.env, &s.mo, &a, (udint4)n, it.data(), 0, rows.data(), 0);
    } else {
      bdta3_sort_col(&s.env, &s.mo, type, (udint4)n, it.data(), nullptr, cmp, 'A', 0);
    }
    benchmark::DoNotOptimize(it.data());
  };
  auto heap_ref = [&] {
    it = base;
    // Goes through the same items and the same function pointer as our side, so the heap code is
    // what differs and not the cost of a comparison.
    auto less = [&](const bdta3_sort_item &x, const bdta3_sort_item &y) {
      return cmp(&s.env, x.cell, y.cell, 0) < 0;
    };
    std::make_heap(it.begin(), it.end(), less);
    std::sort_heap(it.begin(), it.end(), less);
    benchmark::DoNotOptimize(it.data());
  };
  auto ref = [&] {
    p = pb;
    ref_sort(p, r);
    benchmark::DoNotOptimize(p.data());
  };
  // The two lambdas have different types, so paired is instantiated once for each instead of
  // choosing a callable beforehand.
  if (r == kHeap)
    paired(st, ours, heap_ref);
  else
    paired(st, ours, ref);
}

void BM_sort(benchmark::State &st) {
  Kind k = (Kind)st.range(0);
  size_t n = (size_t)st.range(1);
  bool bucket = st.range(2) != 0;
  Ref r = (Ref)st.range(3);
  static std::map<std::pair<int, size_t>, Keys> cache;
  // Caching by kind and size gives every algorithm and reference the same keys. References into a
  // std::map stay valid when later entries are added.
  auto &keys = cache.try_emplace({k, n}, make_keys(k, n)).first->second;
  if (k == kInt || k == kIntWide)
    run_numeric(st, k, keys.i4, bucket, r);
  else if (k == kBigint || k == kBigintWide)
    run_numeric(st, k, keys.i8, bucket, r);
  else if (k == kDouble)
    run_numeric(st, k, keys.d, bucket, r);
  else {
    // TIMESTAMP keys against a pdqsort of the 64-bit packed date-time.
    std::vector<sdint8> packed;
    for (auto &c : keys.ts) {
      sdint2 y;
      memcpy(&y, &c[0], 2);
      // Undoes the byte split of make_keys, taking the top byte from position 12.
      udint4 ns = c[7] | c[8] << 8 | c[9] << 16 | (udint4)c[12] << 24;
      // Each multiplier is a power of two above the field's largest value (16 for months, 32 for
      // days and hours, 64 for minutes and seconds), so the fields do not overlap and a later
      // moment gives a larger number. The result orders moments; it does not count seconds.
      sdint8 secs = (((((sdint8)y * 16 + c[2]) * 32 + c[3]) * 32 + c[4]) * 64 + c[5]) * 64 + c[6];
      packed.push_back(secs << 30 | ns);
    }
    Setup &s = setup();
    size_t m = keys.ts.size();
    std::vector<bdta3_sort_item> base(m), it(m);
    for (size_t i = 0; i < m; i++) base[i] = {&keys.ts[i], (udint4)i, 0};
    std::vector<udint4> rows(m);
    std::vector<Pair<sdint8>> pb(m), p(m);
    for (size_t i = 0; i < m; i++) pb[i] = {packed[i], (udint4)i};
    bdta3 b{};
    udint2 types[1] = {16};
    b.n_cols = 1;
    b.types = types;
    udint2 key = 0;
    char dir = 'A';
    // The reference is whichever algorithm r selects. kHeap would time just the copy, because
    // ref_sort does nothing for it; numeric_args does not combine it with timestamps.
    paired(
        st,
        [&] {
          it = base;
          bdta3_sort_args a{};
          bdta3_sort_args_init(&a, &b, &key, nullptr, sort2_cmp_simple_datetime, &dir, 0, 1);
          bdta3_bucket_sort_col(&s.env, &s.mo, &a, (udint4)m, it.data(), 0, rows.data(), 0);
        },
        [&] {
          p = pb;
          ref_sort(p, r);
        });
  }
}

// (kind, n, bucket, reference)
void numeric_args(benchmark::internal::Benchmark *b) {
  for (long n : {10000, 100000, 1000000}) {
    // Sizes ascend, so the brief run can stop at the first one above 10,000.
    if (benchbrief::on() && n > 10000) break;
    for (long r : {kStdSort, kStable, kPdq, kSpread}) {
      b->Args({kInt, n, 0, r});     // counting
      b->Args({kInt, n, 1, r});     // bucket
      b->Args({kBigint, n, 0, r});  // counting
      b->Args({kBigint, n, 1, r});  // bucket
      b->Args({kDouble, n, 1, r});  // bucket
      b->Args({kTimestamp, n, 1, r});
      if (n == 1000000) b->Args({kDouble, n, 0, r});  // radix
      b->Args({kIntWide, n, 1, r});
      b->Args({kBigintWide, n, 1, r});
    }
    b->Args({kIntWide, n, 0, kHeap});  // counting declines: heap
    b->Args({kBigintWide, n, 0, kHeap});
    b->Args({kDouble, n, 0, kHeap});
  }
}
BENCHMARK(BM_sort)
    ->Apply(numeric_args)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(benchbrief::min_time(0.2));

// VARCHAR(20) keys: the string bucket sort against std::stable_sort with
// memcmp on (string, row) pairs.
void BM_sort_varchar(benchmark::State &st) {
  Setup &s = setup();
  size_t n = (size_t)st.range(0);
  std::mt19937 rng(1);
  // Short strings may keep their bytes inside the std::string object, so text must not be resized
  // once cells point into it.
  std::vector<std::string> text(n);
  for (auto &t : text) {
    size_t len = 1 + rng() % 20;
    for (size_t i = 0; i < len; i++) t += (char)('a' + rng() % 26);
  }
  std::vector<colstr> cells(n);
  for (size_t i = 0; i < n; i++) cells[i] = {(udint4)text[i].size(), 0, (udbyte *)text[i].data()};
  std::vector<bdta3_sort_item> base(n), it(n);
  for (size_t i = 0; i < n; i++) base[i] = {&cells[i], (udint4)i, 0};
  std::vector<udint4> rows(n);
  std::vector<Pair<const colstr *>> pb(n), p(n);
  for (size_t i = 0; i < n; i++) pb[i] = {&cells[i], (udint4)i};
  bdta3 b{};
  udint2 types[1] = {2};
  b.n_cols = 1;
  b.types = types;
  udint2 key = 0;
  char dir = 'A';
  paired(
      st,
      [&] {
        it = base;
        bdta3_sort_args a{};
        bdta3_sort_args_init(&a, &b, &key, nullptr, sort2_cmp_simple_str, &dir, 0x100, 1);
        bdta3_bucket_sort_col(&s.env, &s.mo, &a, (udint4)n, it.data(), 0, rows.data(), 0);
      },
      [&] {
        p = pb;
        std::stable_sort(p.begin(), p.end(), [](const auto &x, const auto &y) {
          // Only the common length is compared, and on a tie the shorter string comes first: "ab"
          // and "abc" agree over 2 bytes, then 2 < 3 puts "ab" ahead.
          size_t m = std::min(x.key->len, y.key->len);
          int c = memcmp(x.key->data, y.key->data, m);
          return c ? c < 0 : x.key->len < y.key->len;
        });
      });
}
void varchar_args(benchmark::internal::Benchmark *b) {
  for (long n : {10000, 100000, 1000000})
    if (!benchbrief::on() || n == 10000) b->Arg(n);
}
BENCHMARK(BM_sort_varchar)
    ->Apply(varchar_args)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(benchbrief::min_time(0.2));

// The HyperLogLog feed over 10,000 INTEGER rows against the hash loop alone.
void BM_hll(benchmark::State &st) {
  const udint4 n = 10000;
  std::vector<sdint4> v(n);
  std::vector<udbyte> states(n, 1);
  // Multiplying by an odd constant modulo 2^32 maps different i to different values, so all 10,000
  // rows are distinct while still scattered over the range.
  for (udint4 i = 0; i < n; i++) v[i] = (sdint4)(i * 2654435761u);
  bdta3_coldata cd{};
  cd.funs = &g_coldata_funs[BDTA3_FAM_INT];
  cd.values = v.data();
  cd.states = states.data();
  bdta3_col slot{};
  slot.coldata = &cd;
  // Declared outside the timed callable, so each iteration continues with the registers the
  // previous one left.
  udbyte regs[256] = {};
  paired(
      st, [&] { bdta3_calc_stat_hll_register_low(nullptr, nullptr, regs, &slot, 7, n); },
      [&] {
        udint8 acc = 0;
        for (udint4 i = 0; i < n; i++) acc += utl_murmurhash64a(&v[i], 4, 5381);
        benchmark::DoNotOptimize(acc);
      });
}
BENCHMARK(BM_hll)->Unit(benchmark::kMicrosecond);

// Group ends of a sorted 10,000-row batch on 1-4 INTEGER keys against an
// std::adjacent_find loop over rows of the same keys.
void BM_group(benchmark::State &st) {
  const udint4 n = 10000;
  const udint2 nk = (udint2)st.range(0);
  std::mt19937 rng(3);
  std::vector<std::vector<sdint4>> rowsv(n, std::vector<sdint4>(nk));
  // Values 0 to 7 allow at most 8 groups for one key and 4,096 for four, so groups get shorter as
  // keys are added.
  for (auto &r : rowsv)
    for (auto &x : r) x = (sdint4)(rng() % 8);
  // Groups are found by comparing neighbouring rows, so equal keys must be made adjacent first.
  std::sort(rowsv.begin(), rowsv.end());
  std::vector<std::vector<sdint4>> cols(nk, std::vector<sdint4>(n));
  std::vector<udbyte> states(n, 1);
  std::vector<bdta3_coldata> cd(nk);
  std::vector<bdta3_col> slots(nk);
  std::vector<udint2> types(nk, 7);
  for (udint2 c = 0; c < nk; c++) {
    for (udint4 r = 0; r < n; r++) cols[c][r] = rowsv[r][c];
    cd[c].funs = &g_coldata_funs[BDTA3_FAM_INT];
    cd[c].values = cols[c].data();
    cd[c].states = states.data();
    slots[c].coldata = &cd[c];
  }
  bdta3 b{};
  b.n_cols = nk;
  b.n_rows = n;
  b.types = types.data();
  b.cols = slots.data();
  std::vector<udint2> keys(nk);
  for (udint2 c = 0; c < nk; c++) keys[c] = c;
  std::vector<sort2_equ_fun> e(nk, sort2_equ_normal_cmp);
  std::vector<udint4> ends(n), ref_ends(n);
  std::vector<const sdint4 *> flat(n);
  // Each row's keys are contiguous in its own vector, which lets one memcmp cover them all.
  for (udint4 r = 0; r < n; r++) flat[r] = rowsv[r].data();
  Setup &s = setup();
  paired(
      st,
      [&] {
        udint4 ne = 0;
        bdta3_gen_group_fast(&s.env, &b, e.data(), keys.data(), nk, ends.data(), &ne);
        benchmark::DoNotOptimize(ne);
      },
      [&] {
        udint4 ne = 0;
        auto ne_fn = [nk](const sdint4 *x, const sdint4 *y) { return memcmp(x, y, 4u * nk) != 0; };
        for (auto i = flat.begin(); i != flat.end();) {
          // The predicate is true for unequal neighbours, so j is the last row of a group. Keys 1
          // 1 2 2 2 3 store ends 1 and 4; the final group has no differing neighbour, so the
          // search returns end and the loop leaves without storing it.
          auto j = std::adjacent_find(i, flat.end(), ne_fn);
          if (j == flat.end()) break;
          ref_ends[ne++] = (udint4)(j - flat.begin());
          i = j + 1;
        }
        benchmark::DoNotOptimize(ne);
      });
}
BENCHMARK(BM_group)->DenseRange(1, 4)->Unit(benchmark::kMicrosecond);

}  // namespace
