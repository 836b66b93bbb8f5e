// Number format models and intervals against the C library and memcpy:
// 1,024 decimals written by '9,999,999.99' (compiled once, and compiled for
// every value) against snprintf("%'.2f") of the same values as doubles;
// the texts read back by the same format against strtod of the texts
// without their group characters; 1,024 rows of a DAY TO SECOND batch
// column fetched into C DAY TO SECOND structures in one n-row call against a
// memcpy of the same 1,024 structures. Each benchmark first checks its
// output against the reference's.
#include "calc/nfm.h"

#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bdta/bdta3.h"
#include "calc/kxtime_interval.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"
#include "zql/src/conv/zql_conv.h"

namespace {

// Two lazily built data sets feed these benchmarks: decimals with their doubles and texts, and a
// batch column of intervals with the C structures expected from it. The benchmarks for formatting
// with the compiled format, for reading back and for interval rows go through their whole data set
// untimed, and skip themselves on a mismatch. The loops over single values step through the set
// with a mask, so this count must stay a power of two.
constexpr int kN = 1024;
constexpr const char *kFmt = "9,999,999.99";

// The vectors run in parallel: index i is the same value as decimal, double, grouped text and
// plain text. The constructor also compiles the format that the writing and reading benchmarks
// share, so it must have run before either of them.
struct Numbers {
  std::vector<xdec> x;
  std::vector<double> d;
  std::vector<std::string> grouped, plain;  // the format's texts, and without ","
  num_to_char_fmt fmt;
  Numbers() {
    // The C locale fixes the decimal point as '.', which the snprintf and strtod calls rely on. It
    // has no group character, so the quote flag in the reference format adds no commas.
    setlocale(LC_NUMERIC, "C");
    xdec_to_char_fmt_parse(nullptr, kFmt, (sdint4)strlen(kFmt), nullptr, &fmt);
    // The fixed seed gives the same values on every run.
    std::mt19937_64 g(11);
    for (int i = 0; i < kN; ++i) {
      // Up to seven integer digits and two decimals: the double prints the
      // same digits as the decimal.
      long long cents = (long long)(g() % 1000000000ull);
      // About a quarter of the values become negative.
      if (g() % 4 == 0) cents = -cents;
      char b[64];
      // The sign is printed apart from the digits because integer division would lose it for small
      // amounts: cents = -5 gives -5 / 100 = 0, yet the text has to be "-0.05".
      snprintf(b, sizeof b, "%s%lld.%02lld", cents < 0 ? "-" : "", llabs(cents) / 100,
               llabs(cents) % 100);
      xdec v;
      xdec_from_char(&v, b, (sdint4)strlen(b));
      x.push_back(v);
      d.push_back(strtod(b, nullptr));
      char out[NFM_OUT_MAX];
      xdec_to_char_with_fmt_low(nullptr, &v, out, &fmt, nullptr);
      // The formatted text may start with blanks as padding. They are skipped so that both stored
      // texts begin at the sign or first digit.
      const char *p = out;
      while (*p == ' ') ++p;
      grouped.emplace_back(p);
      std::string s;
      // Dropping the commas gives strtod a text it can read to the end, since it would stop at the
      // first one: "1,234.50" is kept as "1234.50".
      for (const char *q = p; *q; ++q)
        if (*q != ',') s += *q;
      plain.push_back(s);
    }
  }
};

// The set is built on the first call and shared after that, so its cost falls before the timed
// loop of whichever benchmark runs first.
const Numbers &numbers() {
  static Numbers n;
  return n;
}

// The digits of a text without blanks and group characters.
std::string digits_of(const char *s) {
  std::string r;
  for (; *s; ++s)
    if (*s != ' ' && *s != ',') r += *s;
  return r;
}

void BM_ToCharFormat(benchmark::State &st) {
  const Numbers &n = numbers();
  char out[NFM_OUT_MAX], ref[64];
  for (int i = 0; i < kN; ++i) {
    xdec_to_char_with_fmt_low(nullptr, &n.x[i], out, &n.fmt, nullptr);
    snprintf(ref, sizeof ref, "%'.2f", n.d[i]);
    // Only blanks and commas are ignored here, so a wrong sign, digit or decimal point still
    // counts as a difference.
    if (digits_of(out) != digits_of(ref)) {
      st.SkipWithError(("differs from snprintf: " + std::string(out)).c_str());
      return;
    }
  }
  int i = 0;
  for (auto _ : st) {
    sdint4 len;
    xdec_to_char_with_fmt_low(nullptr, &n.x[i], out, &n.fmt, &len);
    benchmark::DoNotOptimize(out);
    // The mask wraps the index without a division: 1023 + 1 = 1024, and 1024 & 1023 = 0.
    i = (i + 1) & (kN - 1);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_ToCharFormat);

void BM_ToCharCompileEach(benchmark::State &st) {
  const Numbers &n = numbers();
  char out[NFM_OUT_MAX];
  int i = 0;
  for (auto _ : st) {
    // The format goes in as text on each call, so parsing it is part of the measured time. The 12
    // is the length of kFmt and has to change with it.
    xdec_to_char_with_fmt(nullptr, &n.x[i], out, kFmt, 12, nullptr, nullptr);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kN - 1);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_ToCharCompileEach);

void BM_Snprintf(benchmark::State &st) {
  const Numbers &n = numbers();
  char out[64];
  int i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(snprintf(out, sizeof out, "%'.2f", n.d[i]));
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kN - 1);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_Snprintf);

void BM_ToNumberFormat(benchmark::State &st) {
  const Numbers &n = numbers();
  for (int i = 0; i < kN; ++i) {
    xdec v;
    // The text must both convert with code 0 and compare equal to the original decimal. The
    // comparison runs only after a successful conversion, so v is not read otherwise.
    if (char_to_dec_with_fmt_low(nullptr, n.grouped[i].data(), (sdint4)n.grouped[i].size(), &n.fmt,
                                 ',', &v) != 0 ||
        xdec_cmp(&v, &n.x[i]) != 0) {
      st.SkipWithError(("not read back: " + n.grouped[i]).c_str());
      return;
    }
  }
  int i = 0;
  for (auto _ : st) {
    xdec v;
    char_to_dec_with_fmt_low(nullptr, n.grouped[i].data(), (sdint4)n.grouped[i].size(), &n.fmt, ',',
                             &v);
    benchmark::DoNotOptimize(v);
    i = (i + 1) & (kN - 1);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_ToNumberFormat);

void BM_Strtod(benchmark::State &st) {
  const Numbers &n = numbers();
  int i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(strtod(n.plain[i].c_str(), nullptr));
    i = (i + 1) & (kN - 1);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_Strtod);

// ---- day-time intervals into C structures ----

void *bench_alloc(void *, void *, size_t n, const char *, sdint4) { return malloc(n ? n : 1); }

// The constructor writes each random interval twice, once into the batch column as the
// conversion's input and once into want as the structure it should produce. Both come from the
// same v, so any change to the value layout has to be made on both sides.
struct Intervals {
  dtype t{DT_TYPE_INTERVAL_DT, 24, (sdint4)IV_WORD(IV_DAY_TO_SECOND, 9, 6), nullptr};
  bdta3 *batch = nullptr;
  std::vector<raza_interval_struct> want;
  Intervals() {
    // The memory object is static so that it outlives the constructor, as the batch made with it
    // stays in use for the whole run.
    static rt_memobj mem = [] {
      rt_memobj m{};
      m.kind = RT_MEMOBJ_HEAP;
      m.alloc = &bench_alloc;
      return m;
    }();
    rt_env env;
    rt_env_init(&env);
    udint2 type = DT_TYPE_INTERVAL_DT;
    batch = bdta3_create_with_col_data(&env, &mem, 1, &type, kN);
    if (batch == nullptr) abort();
    batch->n_rows = kN;
    bdta3_coldata *cd = batch->cols[0].coldata;
    memset(cd->states, 1, kN);
    std::mt19937 g(5);
    want.resize(kN);
    for (int i = 0; i < kN; ++i) {
      const bool neg = g() % 3 == 0;
      // One sign is applied to all five fields, so an interval never mixes positive and negative
      // parts.
      const sdint4 sg = neg ? -1 : 1;
      interval_dt v{sg * (sdint4)(g() % 100000),  sg * (sdint4)(g() % 24),
                    sg * (sdint4)(g() % 60),      sg * (sdint4)(g() % 60),
                    sg * (sdint4)(g() % 1000000), (udint4)t.scale};
      // Rows are placed by the column's own element size, not by sizeof v, so the stride follows
      // the column's layout.
      memcpy(static_cast<udbyte *>(cd->values) + (size_t)i * cd->funs->elem_size, &v, sizeof v);
      raza_interval_struct &w = want[i];
      // The check compares whole structures with memcmp, so padding and unused bytes must be zero
      // as well.
      memset(&w, 0, sizeof w);
      w.interval_type = 10;
      // An interval whose fields are all zero gets sign 0 even if the negative case was drawn,
      // since zero has no sign.
      w.interval_sign = neg && (v.day | v.hour | v.minute | v.second | v.fraction) != 0;
      // Multiplying by sg again turns the fields into magnitudes, as the sign is held separately.
      // The fraction goes from six digits to nine: 123456 becomes 123456000, and the largest,
      // 999999000, still fits 32 bits.
      w.intval.day_second = {(udint4)(sg * v.day), (udint4)(sg * v.hour), (udint4)(sg * v.minute),
                             (udint4)(sg * v.second), (udint4)(sg * v.fraction) * 1000};
    }
  }
};

Intervals &intervals() {
  static Intervals d;
  return d;
}

void BM_IntervalRows(benchmark::State &st) {
  Intervals &d = intervals();
  zone_info z;
  zql_init_zone_info(&z, nullptr);
  std::vector<raza_interval_struct> out(kN);
  std::vector<slength> ind(kN), oct(kN);
  col_bind_buf b{out.data(), (slength)sizeof(raza_interval_struct), ind.data(), oct.data(),
                 nullptr};
  row_err_info err{};
  // This untimed call checks every structure byte for byte, but the indicator only for the first
  // row and the octet length only for the last.
  if (zql_dtype2ctype_ex(&d.t, &d.batch->cols[0], 0, kN, RAZA_C_INTERVAL_DAY_TO_SECOND, &z, nullptr,
                         nullptr, &b, &err) != EC_ZQL_SUCCESS ||
      memcmp(out.data(), d.want.data(), kN * sizeof(raza_interval_struct)) != 0 || ind[0] != 0 ||
      oct[kN - 1] != 28) {
    st.SkipWithError("the n-row output differs from the structures");
    return;
  }
  for (auto _ : st) {
    zql_dtype2ctype_ex(&d.t, &d.batch->cols[0], 0, kN, RAZA_C_INTERVAL_DAY_TO_SECOND, &z, nullptr,
                       nullptr, &b, &err);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // One iteration converts all 1,024 rows, so the item count is multiplied to give a rate per row.
  st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_IntervalRows);

void BM_IntervalMemcpy(benchmark::State &st) {
  Intervals &d = intervals();
  std::vector<raza_interval_struct> out(kN);
  for (auto _ : st) {
    // Passing the source pointer as well keeps the compiler from assuming that the copied data is
    // unchanged between iterations.
    benchmark::DoNotOptimize(d.want.data());
    memcpy(out.data(), d.want.data(), kN * sizeof(raza_interval_struct));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_IntervalMemcpy);

}  // namespace
