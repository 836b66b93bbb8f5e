// Decimal arithmetic on 30- and 38-digit values against boost
// cpp_dec_float_50, on integers against __int128, and the stored-form
// comparison against memcmp. Every benchmark is paired: each iteration runs
// the 256 operations of ours and then the same 256 of the reference, timed
// apart, and reports ours_ns, ref_ns (per operation) and ratio = ref / ours
// (above 1: we are faster). Before timing, both sides' results are checked
// to agree on their leading digits.
#include <benchmark/benchmark.h>

#include <boost/multiprecision/cpp_dec_float.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "calc/xdec.h"
#include "calc/xdec_wk.h"

namespace {

using boost::multiprecision::cpp_dec_float_50;
using clk = std::chrono::steady_clock;
// Keeps each operand in both representations and runs the same operation through the library and
// the reference. Set holds values with a fraction for boost, Ints whole numbers for __int128; both
// come from fixed seeds, are built on first use and are then shared. BM_dec and BM_wk verify every
// operand pair, then pass index callables to paired, with the global working length changed for
// the duration. Kind picks the operation at compile time: 0 add, 1 multiply, 2 divide, 3 subtract.
// kN must stay a power of two, because neighbours are found with & (kN - 1).
constexpr int kN = 256;

// The leading digit is 1 to 9, so the number has exactly n significant digits and is never zero,
// which the divisions rely on. n must be at least 1.
std::string digits(std::mt19937_64 &rng, int n) {
  std::string s(1, (char)('1' + rng() % 9));
  for (int i = 1; i < n; i++) s += (char)('0' + rng() % 10);
  return s;
}

// Reads an operand or ends the process, since a badly read one would make the comparison
// meaningless. Only a negative code counts as failure.
xdec X(const std::string &s) {
  xdec x;
  if (xdec_from_char(&x, s.data(), (sdint4)s.size()) < 0) {
    fprintf(stderr, "cannot read %s\n", s.c_str());
    abort();
  }
  return x;
}

// Operands of n digits: a with ia integer digits, b with ib.
struct Set {
  std::vector<xdec> x, y;
  std::vector<cpp_dec_float_50> a, b;
  Set(int n, int ia, int ib, unsigned seed) {
    std::mt19937_64 rng(seed);
    for (int i = 0; i < kN; i++) {
      std::string da = digits(rng, n), db = digits(rng, n);
      // Both sides are built from the same text, so x[i] equals a[i] and y[i] equals b[i]. For
      // set30, ta has 12 digits before the point and 18 after, and tb has 7 and 23.
      std::string ta = da.substr(0, ia) + "." + da.substr(ia);
      std::string tb = db.substr(0, ib) + "." + db.substr(ib);
      x.push_back(X(ta));
      y.push_back(X(tb));
      a.emplace_back(ta);
      b.emplace_back(tb);
    }
  }
};

struct Ints {
  std::vector<xdec> x, y;  // 30-digit dividends, 15-digit factors and divisors
  std::vector<__int128> a, b;
  Ints() {
    std::mt19937_64 rng(1);
    for (int i = 0; i < kN; i++) {
      std::string da = digits(rng, 30), db = digits(rng, 15);
      x.push_back(X(da));
      y.push_back(X(db));
      // No step overflows: 30 digits stay below 10^30, and __int128 reaches about 1.7 * 10^38.
      // Sums and 15 x 15 digit products of these values fit as well.
      __int128 va = 0, vb = 0;
      for (char c : da) va = va * 10 + (c - '0');
      for (char c : db) vb = vb * 10 + (c - '0');
      a.push_back(va);
      b.push_back(vb);
    }
  }
};

const Set &set30() {
  static Set s(30, 12, 7, 1);
  return s;
}
// Pairs are counted outwards from the point: 19 digits on each side take 10 + 10 = 20 pairs, while
// 8 before and 30 after take 4 + 15 = 19.
const Set &set38() {
  static Set s(38, 19, 8, 2);  // 20 and 19 digit pairs
  return s;
}
const Ints &ints() {
  static Ints s;
  return s;
}

// Significant digits of a printed value, without sign, point and exponent.
std::string sig(const std::string &t) {
  std::string s;
  // Zeros are skipped only until the first nonzero digit, and the exponent ends the scan:
  // "-0.00120e5" gives "120".
  for (char c : t) {
    if (c == 'e' || c == 'E') break;
    if (c >= '0' && c <= '9' && !(s.empty() && c == '0')) s += c;
  }
  return s;
}

std::string text(const xdec &x) {
  char buf[300];
  sdint4 n = 0;
  xdec_to_char2(&x, buf, 299, &n);
  return std::string(buf, n);
}

// Both sides agree on the first 30 significant digits (the reference rounds
// at 50 digits, we at 38-40).
void check(const char *what, const xdec &ours, const cpp_dec_float_50 &ref) {
  // The reference is printed with 45 digits after the point, well past the 30 compared, so
  // rounding in its last printed place rarely matters. Our text must have at least 30 significant
  // digits too, as a shorter one is compared whole and would not match.
  std::string a = sig(text(ours)), b = sig(ref.str(45, std::ios_base::scientific));
  if (a.substr(0, 30) != b.substr(0, 30)) {
    fprintf(stderr, "%s: ours %s, reference %s\n", what, a.c_str(), b.c_str());
    abort();
  }
}

// Runs ours(i) and ref(i) over the 256 operands each iteration.
template <class Ours, class Ref>
void paired(benchmark::State &st, Ours ours, Ref ref) {
  double t_ours = 0, t_ref = 0;
  for (auto _ : st) {
    auto t0 = clk::now();
    // Each side runs as a whole batch between two clock reads, which spreads their cost over 256
    // operations.
    for (int i = 0; i < kN; i++) ours(i);
    auto t1 = clk::now();
    for (int i = 0; i < kN; i++) ref(i);
    auto t2 = clk::now();
    t_ours += std::chrono::duration<double, std::nano>(t1 - t0).count();
    t_ref += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  double n = (double)st.iterations() * kN;
  st.counters["ours_ns"] = t_ours / n;
  st.counters["ref_ns"] = t_ref / n;
  st.counters["ratio"] = t_ref / t_ours;
}

// Division is the fall-through, so any Kind other than 0, 1 and 3 divides. ref_op has to keep the
// same numbering.
template <int Kind>
sdint4 ours_op(const xdec *a, const xdec *b, xdec *out) {
  if constexpr (Kind == 0) return xdec_add(a, b, out);
  if constexpr (Kind == 1) return xdec_mul(a, b, out);
  if constexpr (Kind == 3) return xdec_sub(a, b, out);
  return xdec_div(a, b, out);
}

template <int Kind>
cpp_dec_float_50 ref_op(const cpp_dec_float_50 &a, const cpp_dec_float_50 &b) {
  if constexpr (Kind == 0) return a + b;
  if constexpr (Kind == 1) return a * b;
  if constexpr (Kind == 3) return a - b;
  return a / b;
}

// range(0): the working length (21, the default, or 20).
template <int Digits, int Kind>
void BM_dec(benchmark::State &st) {
  const Set &s = Digits == 30 ? set30() : set38();
  // The working length is a global that the integer and comparison benchmarks use as they find it,
  // so it is put back at the end. It is set before the check loop so that the results verified are
  // those of the length being timed.
  int saved = g_xdec_calcing_len;
  g_xdec_calcing_len = (int)st.range(0);
  // Indexed by Kind, so the order must follow ours_op.
  static const char *names[] = {"add", "mul", "div", "sub"};
  for (int i = 0; i < kN; i++) {
    xdec out;
    // Here any nonzero code aborts, a positive one included, unlike in X.
    if (ours_op<Kind>(&s.x[i], &s.y[i], &out)) abort();
    check(names[Kind], out, ref_op<Kind>(s.a[i], s.b[i]));
  }
  paired(
      st,
      [&](int i) {
        xdec out;
        ours_op<Kind>(&s.x[i], &s.y[i], &out);
        benchmark::DoNotOptimize(out);
      },
      [&](int i) {
        cpp_dec_float_50 r = ref_op<Kind>(s.a[i], s.b[i]);
        benchmark::DoNotOptimize(r);
      });
  g_xdec_calcing_len = saved;
}

// The working form (calc/xdec_wk.h) at working length range(0) (20: 38
// digits, 21: 39 or 40). range(1) 0: operands already in the working form
// and the result left in it, as the reference keeps its values; 1: stored
// record to stored record (load both, operate, store).
template <int Kind>
sdint4 wk_op(const xdec_wk *a, const xdec_wk *b, xdec_wk *out) {
  // There is no subtraction in this form: Kind 3 would fall through to division, and names in
  // BM_wk has only three entries.
  if constexpr (Kind == 0) return xdec_wk_add(a, b, out);
  if constexpr (Kind == 1) return xdec_wk_mul(a, b, out);
  return xdec_wk_div(a, b, out);
}

template <int Digits, int Kind>
void BM_wk(benchmark::State &st) {
  const Set &s = Digits == 30 ? set30() : set38();
  int saved = g_xdec_calcing_len;
  g_xdec_calcing_len = (int)st.range(0);
  // Loaded once before timing, so runs with range(1) 0 carry no conversion cost.
  std::vector<xdec_wk> wa(kN), wb(kN);
  static const char *names[] = {"working add", "working mul", "working div"};
  for (int i = 0; i < kN; i++) {
    xdec_wk_load(&s.x[i], &wa[i]);
    xdec_wk_load(&s.y[i], &wb[i]);
    xdec_wk r;
    xdec out, ref;
    if (wk_op<Kind>(&wa[i], &wb[i], &r)) abort();
    xdec_wk_store(&r, &out);
    if (ours_op<Kind>(&s.x[i], &s.y[i], &ref)) abort();
    // The working form must give the stored routine's result byte for byte, a stricter test than
    // the 30 digits of check. Lengths are compared first, so memcmp sees equal spans.
    if (out.len != ref.len || memcmp(out.value, ref.value, out.len) != 0) {
      fprintf(stderr, "%s differs from the stored routine\n", names[Kind]);
      abort();
    }
    check(names[Kind], out, ref_op<Kind>(s.a[i], s.b[i]));
  }
  size_t fits = 0;
  for (int i = 0; i < kN; i++) {
    xdec_wk r;
    wk_op<Kind>(&wa[i], &wb[i], &r);
    // Adds 1 only when rec is zero in both operands and in the result. With 192 such cases of 256,
    // in_form reads 0.75. Counting in a loop of its own keeps it out of the timings.
    fits += !wa[i].rec && !wb[i].rec && !r.rec;
  }
  // Both settings of range(1) use this same reference, so their ratios share one baseline.
  auto ref = [&](int i) {
    cpp_dec_float_50 r = ref_op<Kind>(s.a[i], s.b[i]);
    benchmark::DoNotOptimize(r);
  };
  if (st.range(1) == 0)
    paired(
        st,
        [&](int i) {
          xdec_wk r;
          wk_op<Kind>(&wa[i], &wb[i], &r);
          benchmark::DoNotOptimize(r);
        },
        ref);
  else
    paired(
        st,
        [&](int i) {
          // Fresh locals make each call pay for two loads and one store, which is the extra cost
          // over range(1) 0.
          xdec_wk x, y, r;
          xdec out;
          xdec_wk_load(&s.x[i], &x);
          xdec_wk_load(&s.y[i], &y);
          wk_op<Kind>(&x, &y, &r);
          xdec_wk_store(&r, &out);
          benchmark::DoNotOptimize(out);
        },
        ref);
  st.counters["in_form"] = (double)fits / kN;  // share of results kept in the coefficient
  g_xdec_calcing_len = saved;
}

// Named wrappers fix Digits and Kind, and the report rows carry these names.
void BM_wk_add30(benchmark::State &st) { BM_wk<30, 0>(st); }
void BM_wk_mul30(benchmark::State &st) { BM_wk<30, 1>(st); }
void BM_wk_add38(benchmark::State &st) { BM_wk<38, 0>(st); }
void BM_wk_mul38(benchmark::State &st) { BM_wk<38, 1>(st); }
void BM_wk_div30(benchmark::State &st) { BM_wk<30, 2>(st); }
void BM_wk_div38(benchmark::State &st) { BM_wk<38, 2>(st); }
// Crosses both working lengths with both operand forms, giving four runs per benchmark.
BENCHMARK(BM_wk_add30)->ArgsProduct({{20, 21}, {0, 1}});
BENCHMARK(BM_wk_mul30)->ArgsProduct({{20, 21}, {0, 1}});
BENCHMARK(BM_wk_add38)->ArgsProduct({{20, 21}, {0, 1}});
BENCHMARK(BM_wk_mul38)->ArgsProduct({{20, 21}, {0, 1}});
BENCHMARK(BM_wk_div30)->ArgsProduct({{20, 21}, {0, 1}});
BENCHMARK(BM_wk_div38)->ArgsProduct({{20, 21}, {0, 1}});

void BM_add30(benchmark::State &st) { BM_dec<30, 0>(st); }
void BM_mul30(benchmark::State &st) { BM_dec<30, 1>(st); }
void BM_div30(benchmark::State &st) { BM_dec<30, 2>(st); }
void BM_add38(benchmark::State &st) { BM_dec<38, 0>(st); }
void BM_sub30(benchmark::State &st) { BM_dec<30, 3>(st); }
void BM_sub38(benchmark::State &st) { BM_dec<38, 3>(st); }
void BM_mul38(benchmark::State &st) { BM_dec<38, 1>(st); }
void BM_div38(benchmark::State &st) { BM_dec<38, 2>(st); }

// Integer range: ours against __int128 (30 + 15, 15 x 15, 30 / 15 digits).
void BM_int_add(benchmark::State &st) {
  const Ints &d = ints();
  paired(
      st,
      [&](int i) {
        xdec out;
        xdec_add(&d.x[i], &d.y[i], &out);
        benchmark::DoNotOptimize(out);
      },
      [&](int i) { benchmark::DoNotOptimize(d.a[i] + d.b[i]); });
}
void BM_int_mul(benchmark::State &st) {
  const Ints &d = ints();
  paired(
      st,
      [&](int i) {
        xdec out;
        // Multiplies neighbouring 15-digit factors; at i = 255 the index 256 & 255 wraps to 0. The
        // __int128 side uses the same pairs.
        xdec_mul(&d.y[i], &d.y[(i + 1) & (kN - 1)], &out);
        benchmark::DoNotOptimize(out);
      },
      [&](int i) { benchmark::DoNotOptimize(d.b[i] * d.b[(i + 1) & (kN - 1)]); });
}
void BM_int_div(benchmark::State &st) {
  const Ints &d = ints();
  paired(
      st,
      [&](int i) {
        xdec out;
        // The __int128 side truncates to a whole quotient, while the check in BM_dec shows
        // xdec_div carrying at least 30 digits, so the two do unequal work.
        xdec_div(&d.x[i], &d.y[i], &out);
        benchmark::DoNotOptimize(out);
      },
      [&](int i) { benchmark::DoNotOptimize(d.a[i] / d.b[i]); });
}

void BM_cmp(benchmark::State &st) {
  const Set &s = set30();
  paired(
      st, [&](int i) { benchmark::DoNotOptimize(xdec_cmp(&s.x[i], &s.x[(i + 1) & (kN - 1)])); },
      [&](int i) {
        const xdec &a = s.x[i], &b = s.x[(i + 1) & (kN - 1)];
        // memcmp runs over the shorter length, and the lengths decide only a tie: equal first 5
        // bytes with lengths 5 and 7 give -2.
        int n = a.len < b.len ? a.len : b.len;
        int r = memcmp(a.value, b.value, n);
        benchmark::DoNotOptimize(r ? r : a.len - b.len);
      });
}

// Each of these runs twice, once per working length, the default 21 first.
BENCHMARK(BM_add30)->Arg(21)->Arg(20);
BENCHMARK(BM_sub30)->Arg(21)->Arg(20);
BENCHMARK(BM_mul30)->Arg(21)->Arg(20);
BENCHMARK(BM_div30)->Arg(21)->Arg(20);
BENCHMARK(BM_add38)->Arg(21)->Arg(20);
BENCHMARK(BM_sub38)->Arg(21)->Arg(20);
BENCHMARK(BM_mul38)->Arg(21)->Arg(20);
BENCHMARK(BM_div38)->Arg(21)->Arg(20);
BENCHMARK(BM_int_add);
BENCHMARK(BM_int_mul);
BENCHMARK(BM_int_div);
BENCHMARK(BM_cmp);

}  // namespace
