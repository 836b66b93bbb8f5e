// Comparators per pair against the standard library, each pair of sides
// timed back to back in every iteration (time_paired.h): value and sort
// comparators against std::less through a function pointer, string
// compares against memcmp and strcoll (C.UTF-8), the binary search against
// std::lower_bound, and sort-budget pairs under 8 threads against an
// uncontended std::mutex pair.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bdta/bdta3_cell.h"
#include "bdta/dta_cmp_val.h"
#include "bdta/sort2_cmp.h"
#include "bdta/sort_buf.h"
#include "calc/xdec.h"
#include "time_paired.h"

namespace {

// Each benchmark fills pools of kN random values, as typed cells and as plain values for the
// reference, and hands run_paired two callables that take an index k. Both sides compare slot k %
// kN with slot (k * 7 + 1) % kN, so k = 1 pairs slots 1 and 8. The two slots are never the same
// one, since 6k + 1 is odd and cannot be a multiple of 1024. The sort-budget benchmark keeps its
// own clocks and reports through counters instead.
constexpr size_t kN = 1024;  // values in each pool; pairs walk it
using timebench::run_paired;

// Has the shape of a plain function pointer, so the reference is reached the same way as a
// comparator that a search function returned.
template <class T>
using LessFn = bool (*)(const T &, const T &);
template <class T>
bool std_less(const T &a, const T &b) {
  return std::less<T>()(a, b);
}

// The reference is three-way as well: two std::less calls when the first
// says no, as a sort's comparator would make.
template <class T>
inline int three_way(LessFn<T> lt, const T &a, const T &b) {
  // Comparing 3 with 5 gives -1 after one call; 5 with 3 gives 1 and 5 with 5 gives 0, each after
  // two.
  return lt(a, b) ? -1 : lt(b, a) ? 1 : 0;
}

// One generator serves all the pools, so what a pool holds depends on how many draws came before
// it, including those of earlier benchmarks. It has no lock and must stay on the benchmark thread.
std::mt19937_64 &rng() {
  static std::mt19937_64 r(57);
  return r;
}

void BM_dta_cmp_int(benchmark::State &st) {
  std::vector<dop_int> v(kN);
  std::vector<sdint4> raw(kN);
  for (size_t i = 0; i < kN; i++) {
    // 1024 draws from 1000 possible values must contain duplicates, so the equal outcome can occur
    // too.
    raw[i] = (sdint4)(rng()() % 1000);
    v[i] = dop_int{DOP_STATE_VALUE, raw[i]};
  }
  // The same function type takes cells of different types, so the code has to match the pool: 7
  // goes with dop_int here, 9 with dop_dec, 16 with dop_dt and 2 with dop_str.
  dta_cmp_fun cmp = dta_cmp_fun_search(nullptr, 7);
  LessFn<sdint4> lt = std_less<sdint4>;
  run_paired(
      st,
      [&](size_t k) {
        benchmark::DoNotOptimize(cmp(nullptr, &v[k % kN], &v[(k * 7 + 1) % kN], 0));
      },
      [&](size_t k) {
        benchmark::DoNotOptimize(three_way(lt, raw[k % kN], raw[(k * 7 + 1) % kN]));
      });
}

void BM_dta_cmp_dec(benchmark::State &st) {
  std::vector<dop_dec> v(kN);
  std::vector<double> raw(kN);
  for (size_t i = 0; i < kN; i++) {
    long long x = (long long)(rng()() % 2000001) - 1000000;
    std::string t = std::to_string(x / 100) + "." + std::to_string(std::llabs(x % 100));
    // Integer division drops the sign when the whole part is zero: x = -50 gives "0.50", which
    // becomes "-0.50" here.
    if (x < 0 && x / 100 == 0) t = "-" + t;
    v[i].state = DOP_STATE_VALUE;
    xdec_from_char(&v[i].v, t.c_str(), (sdint4)t.size());
    raw[i] = (double)x / 100;
  }
  dta_cmp_fun cmp = dta_cmp_fun_search(nullptr, 9);
  LessFn<double> lt = std_less<double>;
  run_paired(
      st,
      [&](size_t k) {
        benchmark::DoNotOptimize(cmp(nullptr, &v[k % kN], &v[(k * 7 + 1) % kN], 0));
      },
      [&](size_t k) {
        benchmark::DoNotOptimize(three_way(lt, raw[k % kN], raw[(k * 7 + 1) % kN]));
      });
}

void BM_dta_cmp_timestamp(benchmark::State &st) {
  std::vector<dop_dt> v(kN);
  std::vector<sdint8> raw(kN);
  for (size_t i = 0; i < kN; i++) {
    kxtime t{};
    t.year = (sdint2)(2000 + rng()() % 3);
    t.month = (udbyte)(1 + rng()() % 12);
    // Stopping at 28 keeps the date valid in every month.
    t.day = (udbyte)(1 + rng()() % 28);
    t.hour = (udbyte)(rng()() % 24);
    t.tz = KXTIME_TZ_NONE;
    v[i] = dop_dt{DOP_STATE_VALUE, t};
    // Packs the fields into one integer that sorts as the timestamps do, because each multiplier
    // exceeds the largest value of the field below it (month 12 < 13, day 28 < 32, hour 23 < 24).
    // 2001-03-05 at 7 h gives ((2001 * 13 + 3) * 32 + 5) * 24 + 7 = 19980415, and 8 h gives one
    // more.
    raw[i] = ((t.year * 13 + t.month) * 32 + t.day) * 24 + t.hour;
  }
  dta_cmp_fun cmp = dta_cmp_fun_search(nullptr, 16);
  LessFn<sdint8> lt = std_less<sdint8>;
  run_paired(
      st,
      [&](size_t k) {
        benchmark::DoNotOptimize(cmp(nullptr, &v[k % kN], &v[(k * 7 + 1) % kN], 0));
      },
      [&](size_t k) {
        benchmark::DoNotOptimize(three_way(lt, raw[k % kN], raw[(k * 7 + 1) % kN]));
      });
}

// These comparators take bare values without a state, so both sides read the same array. The code
// must fit T, as the three callers below pair them, because the comparator sees only pointers.
template <class T>
void sort_simple(benchmark::State &st, udint2 code) {
  std::vector<T> raw(kN);
  for (auto &x : raw) x = (T)(rng()() % 1000);
  sort2_cmp_fun cmp = sort2_simple_fun_search(nullptr, code);
  LessFn<T> lt = std_less<T>;
  run_paired(
      st,
      [&](size_t k) {
        benchmark::DoNotOptimize(cmp(nullptr, &raw[k % kN], &raw[(k * 7 + 1) % kN], 0));
      },
      [&](size_t k) {
        benchmark::DoNotOptimize(three_way(lt, raw[k % kN], raw[(k * 7 + 1) % kN]));
      });
}
void BM_sort2_cmp_simple_int(benchmark::State &st) { sort_simple<sdint4>(st, 7); }
void BM_sort2_cmp_simple_int64(benchmark::State &st) { sort_simple<sdint8>(st, 8); }
void BM_sort2_cmp_simple_double(benchmark::State &st) { sort_simple<double>(st, 11); }

// Strings of n bytes: half the pairs equal, half differing at a random
// byte, so that most compares read far into the bytes.
struct StrPool {
  // Owns the bytes that c points into, and v as well for strings too long to be stored inline. The
  // strings must not be changed or moved once the constructor is done.
  std::vector<std::string> s;
  // A short string's data points at the inl of its own cell, so copying the pool or resizing this
  // vector would leave pointers into the old cells.
  std::vector<dop_str> v;
  std::vector<colstr> c;
  explicit StrPool(size_t n) : s(kN), v(kN), c(kN) {
    std::string base(n, 'a');
    for (size_t i = 0; i < n; i++) base[i] = (char)('a' + rng()() % 26);
    for (size_t i = 0; i < kN; i++) {
      s[i] = base;
      // Even slots keep the base string; odd slots get one byte redrawn from the same 26 letters,
      // which may hit the letter already there. The remainder needs n > 0.
      if (i % 2) s[i][rng()() % n] = (char)('a' + rng()() % 26);
    }
    for (size_t i = 0; i < kN; i++) {
      v[i] = dop_str{};
      v[i].state = DOP_STATE_VALUE;
      v[i].len = (udint4)n;
      if (n <= DOP_STR_INLINE) memcpy(v[i].inl, s[i].data(), n);
      v[i].data = n <= DOP_STR_INLINE ? v[i].inl : reinterpret_cast<udbyte *>(s[i].data());
      c[i] = colstr{(udint4)n, 0, reinterpret_cast<udbyte *>(s[i].data())};
    }
  }
};

// Being volatile, the pointers are read again at each call, so the compiler can't assume the
// target and expand the compare in place.
int (*volatile g_memcmp)(const void *, const void *, size_t) = memcmp;
int (*volatile g_strcoll)(const char *, const char *) = strcoll;

// Cuts memcmp's result down to -1, 0 or 1: c = -7 gives 0 - 1 = -1. Only a's size is used, so both
// strings must be equally long, as those of one StrPool are.
inline int memcmp3(const std::string &a, const std::string &b) {
  int c = g_memcmp(a.data(), b.data(), a.size());
  return (c > 0) - (c < 0);
}

// arg 0: bytes; arg 1: flags (0x100 bytes, 0 code page, 0x200 no case);
// arg 2: reference (0 memcmp, 1 strcoll in C.UTF-8).
void BM_dta_cmp_str(benchmark::State &st) {
  StrPool p((size_t)st.range(0));
  udint2 flags = (udint2)st.range(1);
  dta_cmp_fun cmp = dta_cmp_fun_search(nullptr, 2);
  auto ours = [&](size_t k) {
    benchmark::DoNotOptimize(cmp(nullptr, &p.v[k % kN], &p.v[(k * 7 + 1) % kN], flags));
  };
  // The reference is chosen once, outside the timed calls, so neither side pays for the test.
  if (st.range(2) == 0)
    run_paired(st, ours, [&](size_t k) {
      benchmark::DoNotOptimize(memcmp3(p.s[k % kN], p.s[(k * 7 + 1) % kN]));
    });
  else
    run_paired(st, ours, [&](size_t k) {
      benchmark::DoNotOptimize(g_strcoll(p.s[k % kN].c_str(), p.s[(k * 7 + 1) % kN].c_str()));
    });
}

// Unlike the cells above, a colstr points at the pool's strings for short lengths too, so both
// sides read the same memory.
void BM_bdta3_colstr_cmp(benchmark::State &st) {
  StrPool p((size_t)st.range(0));
  udint2 flags = (udint2)st.range(1);
  bdta3_colstr_cmp_fun cmp = bdta3_get_cmp_str_fun(nullptr, 2, 2);
  auto ours = [&](size_t k) {
    benchmark::DoNotOptimize(cmp(nullptr, &p.c[k % kN], &p.c[(k * 7 + 1) % kN], flags));
  };
  if (st.range(2) == 0)
    run_paired(st, ours, [&](size_t k) {
      benchmark::DoNotOptimize(memcmp3(p.s[k % kN], p.s[(k * 7 + 1) % kN]));
    });
  else
    run_paired(st, ours, [&](size_t k) {
      benchmark::DoNotOptimize(g_strcoll(p.s[k % kN].c_str(), p.s[(k * 7 + 1) % kN].c_str()));
    });
}

// Gives eight argument sets per benchmark: two lengths by three flags against memcmp, then both
// lengths with the byte flag against strcoll.
void str_args(benchmark::internal::Benchmark *b) {
  for (int n : {8, 64})
    for (int f : {0x100, 0, 0x200}) b->Args({n, f, 0});
  for (int n : {8, 64}) b->Args({n, 0x100, 1});
}

void BM_search_binary_generic(benchmark::State &st) {
  std::vector<sdint4> a(kN);
  // The array holds 0, 3, 6 up to 3069 and keys run from 0 to 3071, so about one key in three is
  // present. Key 7 falls between 6 and 9, and 3070 lies past the end.
  for (size_t i = 0; i < kN; i++) a[i] = (sdint4)(i * 3);
  std::vector<sdint4> keys(kN);
  for (auto &k : keys) k = (sdint4)(rng()() % (3 * kN));
  search_desc d{sort2_cmp_simple_int, 4, 0};
  bool (*lt)(const sdint4 &, const sdint4 &) = std_less<sdint4>;
  run_paired(
      st,
      [&](size_t k) {
        sdint4 found;
        benchmark::DoNotOptimize(
            search_binary_generic(nullptr, a.data(), &keys[k % kN], (sdint8)kN, &found, &d));
      },
      [&](size_t k) {
        benchmark::DoNotOptimize(std::lower_bound(a.begin(), a.end(), keys[k % kN], lt));
      });
}

// 8 threads each reserving and giving back 1 MB, against one thread taking
// and leaving an uncontended std::mutex: nanoseconds a pair, per thread.
void BM_sort_buf_8_threads(benchmark::State &st) {
  sort_init_global_sort_buf(1 << 20);
  std::mutex m;
  double ours = 0, ref = 0;
  const int pairs = 20000;
  for (auto _ : st) {
    // The threads spin until this turns 1, which keeps thread start-up out of their times and
    // makes their loops overlap.
    std::atomic<int> go{0};
    std::vector<std::thread> ts;
    std::vector<double> ns(8);
    for (int t = 0; t < 8; t++)
      ts.emplace_back([&, t] {
        while (go.load() == 0) {
        }
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < pairs; i++) {
          // Only a reservation that succeeded is given back; a refused one still counts as a pair
          // in the division below.
          if (sort_alloc_global_sort_buf(1)) sort_free_global_sort_buf(1);
        }
        // Each thread writes its own slot, so no lock is needed, and the slots are read only after
        // the joins.
        ns[t] = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0)
                    .count() /
                pairs;
      });
    go = 1;
    for (auto &t : ts) t.join();
    double mean = 0;
    for (double x : ns) mean += x / 8;
    ours += mean;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < pairs; i++) {
      m.lock();
      // A compiler barrier that keeps the critical section from being empty to the optimizer.
      benchmark::ClobberMemory();
      m.unlock();
    }
    ref += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
           pairs;
  }
  sort_deinit_global_sort_buf();
  st.counters["ours_ns"] = ours / (double)st.iterations();
  st.counters["ref_ns"] = ref / (double)st.iterations();
  // Above 1 means the budget pair is cheaper than the mutex pair: ref 20 ns and ours 40 ns give
  // 0.5.
  st.counters["ratio"] = ours > 0 ? ref / ours : 0;
}

// The global's constructor runs before main, so the collation is set before any benchmark calls
// strcoll. If the locale is not installed, setlocale fails and the collation stays as it was.
struct CLocale {
  CLocale() { setlocale(LC_COLLATE, "C.UTF-8"); }
} g_locale;

}  // namespace

BENCHMARK(BM_dta_cmp_int);
BENCHMARK(BM_dta_cmp_dec);
BENCHMARK(BM_dta_cmp_timestamp);
BENCHMARK(BM_sort2_cmp_simple_int);
BENCHMARK(BM_sort2_cmp_simple_int64);
BENCHMARK(BM_sort2_cmp_simple_double);
BENCHMARK(BM_dta_cmp_str)->Apply(str_args);
BENCHMARK(BM_bdta3_colstr_cmp)->Apply(str_args);
BENCHMARK(BM_search_binary_generic);
// One iteration already runs 8 * 20000 budget pairs, so the count is fixed at 20.
BENCHMARK(BM_sort_buf_8_threads)->Iterations(20)->UseRealTime();
