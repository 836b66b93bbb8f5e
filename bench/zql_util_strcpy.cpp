// Character-wise copy of UTF-8 text (zql_strcpy_n_chars, cut at a character
// boundary and terminated) against memcpy of the same bytes. ASCII text and
// text of three-byte characters; the buffer is one byte short of the text,
// so that the copy always has to find the last whole character.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "zql/src/types/zql_util.h"

namespace {

std::string make_text(size_t n, bool cjk) {
  std::string s;
  const char *unit = cjk ? "\xE4\xB8\xAD" : "abcdefgh";
  while (s.size() < n) s += unit;
  s.resize(n - n % (cjk ? 3 : 1));
  return s;
}

void BM_StrcpyNChars(benchmark::State &st) {
  std::string text = make_text((size_t)st.range(0), st.range(1) != 0);
  std::vector<char> dst(text.size() + 1);
  sdint4 rc;
  for (auto _ : st) {
    slength n = zql_strcpy_n_chars(dst.data(), (slength)text.size(), text.data(),
                                   (slength)text.size(), PG_UTF8, 1, &rc);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)text.size());
}

void BM_Memcpy(benchmark::State &st) {
  std::string text = make_text((size_t)st.range(0), st.range(1) != 0);
  std::vector<char> dst(text.size() + 1);
  for (auto _ : st) {
    memcpy(dst.data(), text.data(), text.size() - 1);
    dst[text.size() - 1] = 0;
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)text.size());
}

void Args(benchmark::internal::Benchmark *b) {
  for (int cjk : {0, 1})
    for (int n : {64, 1024, 16384}) b->Args({n, cjk});
}

BENCHMARK(BM_StrcpyNChars)->Apply(Args);
BENCHMARK(BM_Memcpy)->Apply(Args);

}  // namespace
