// String values: storing a text into a fresh value and comparing two
// values, each timed back to back with its plain C++ counterpart.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "op/nstr.h"
#include "time_paired.h"

namespace {

// A memory object over malloc and free, as std::string allocates.
void *m_alloc(void *, void *, size_t n, const char *, sdint4) { return std::malloc(n); }
void m_free(void *, void *, void *p) { std::free(p); }
rt_memobj g_mo = [] {
  rt_memobj mo{};
  mo.kind = RT_MEMOBJ_POOL;
  mo.alloc = m_alloc;
  mo.free = m_free;
  mo.backing = &mo;
  return mo;
}();

void BM_AssignConstEx(benchmark::State &st) {
  const size_t len = (size_t)st.range(0);
  std::vector<std::string> texts(timebench::kBatch);
  for (size_t k = 0; k < texts.size(); k++) texts[k] = std::string(len, (char)('a' + k % 26));
  timebench::run_paired(
      st,
      [&](size_t i) {
        const std::string &t = texts[i % texts.size()];
        dop_str v;
        v.state = 0;
        v.len = 0;
        v.data = v.inl;
        nstr_assign_const_ex(nullptr, &g_mo, &v, (udint4)t.size(), t.data());
        benchmark::DoNotOptimize(v);
        nstr_clear(nullptr, &g_mo, &v);
      },
      [&](size_t i) {
        const std::string &t = texts[i % texts.size()];
        std::string s(t.data(), t.size());
        benchmark::DoNotOptimize(s);
      });
}
BENCHMARK(BM_AssignConstEx)->Arg(16)->Arg(48)->Arg(49)->Arg(4000);

// Two equal values (the whole length compared) under the given flags.
void BM_Cmp(benchmark::State &st) {
  const size_t len = (size_t)st.range(0);
  const udint4 flags = (udint4)st.range(1);
  std::string a(len, 'q'), b(len, 'q');
  dop_str l{}, r{};
  nstr_assign_const_ex(nullptr, &g_mo, &l, (udint4)len, a.data());
  nstr_assign_const_ex(nullptr, &g_mo, &r, (udint4)len, b.data());
  const char *pa = a.data(), *pb = b.data();
  size_t n = len;
  benchmark::DoNotOptimize(pa);
  benchmark::DoNotOptimize(pb);
  benchmark::DoNotOptimize(n);
  timebench::run_paired(
      st,
      [&](size_t) {
        sdint4 c = nstr_cmp(nullptr, &l, &r, flags);
        benchmark::DoNotOptimize(c);
      },
      [&](size_t) {
        int c = memcmp(pa, pb, n);
        benchmark::DoNotOptimize(c);
      });
  nstr_clear(nullptr, &g_mo, &l);
  nstr_clear(nullptr, &g_mo, &r);
}
BENCHMARK(BM_Cmp)->ArgsProduct({{8, 64}, {0x100, 0, 0x200}});

}  // namespace
