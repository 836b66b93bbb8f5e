// The client SQL lexer over a 2 KB and a 1 MB SQL text, against a loop that
// finds the blanks of the same bytes with memchr after a strlen (the floor:
// what any cutting at word boundaries must at least read).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "zql/src/sql/clex.h"

namespace {

std::string sql_text(size_t size) {
  static const char kPiece[] =
      "SELECT a.col1, b.\"Name\", 'it''s', 12345, 3.14, 0x1F FROM t1 a JOIN t2 b ON a.id = b.id "
      "WHERE x >= ? AND y <> :p -- note\n/* block */ ORDER BY 1;\n";
  std::string s;
  while (s.size() + sizeof kPiece - 1 <= size) s += kPiece;
  s.append(size - s.size(), ' ');
  return s;
}

void lex(benchmark::State &state) {
  const std::string sql = sql_text(static_cast<size_t>(state.range(0)));
  sdint8 words = 0;
  for (auto _ : state) {
    alignas(16) char buf[8192];
    mem_heap *heap = clex_mem_heap_create_fast(nullptr, sizeof buf, buf);
    sqlword_lst *l = nullptr;
    if (clex_get_word_lst(nullptr, heap, sql.c_str(), &l) != 1) state.SkipWithError("lex failed");
    words = l ? l->count : 0;
    benchmark::DoNotOptimize(l);
    clex_mem_heap_free(nullptr, heap);
  }
  state.counters["words"] = static_cast<double>(words);
  state.SetBytesProcessed(static_cast<sdint8>(state.iterations()) * state.range(0));
}

void floor_memchr(benchmark::State &state) {
  const std::string sql = sql_text(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    const char *p = sql.c_str();
    const char *end = p + strlen(p);
    sdint8 n = 0;
    while (const void *q = memchr(p, ' ', static_cast<size_t>(end - p))) {
      n++;
      p = static_cast<const char *>(q) + 1;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<sdint8>(state.iterations()) * state.range(0));
}

BENCHMARK(lex)->Arg(2048)->Arg(1 << 20);
BENCHMARK(floor_memchr)->Arg(2048)->Arg(1 << 20);

}  // namespace
