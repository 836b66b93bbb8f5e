// What zql_exec_directW adds to zql_exec_direct, against glibc iconv
// converting the same UTF-16LE text to UTF-8. The statement has an open
// cursor, so both calls stop at their first check after the text is taken
// (no exchange): the W call's time less the plain call's is its
// conversion, with the SQL code page set and set back.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

// The texts: an ASCII statement, one with 600 Chinese characters (1,800
// bytes of UTF-8), and 4,000 characters of Latin, Greek and CJK mixed.
std::u16string text(int which) {
  std::u16string s = u"INSERT INTO t VALUES ('";
  if (which == 0) {
    while (s.size() < 60) s += u"abcdefgh";
  } else if (which == 1) {
    for (int i = 0; i < 600; i++) s.push_back(static_cast<char16_t>(0x4E00 + i));
  } else {
    for (int i = 0; i < 4000; i++)
      s.push_back(static_cast<char16_t>(i % 3 == 0   ? 'a' + i % 26
                                        : i % 3 == 1 ? 0x3B1 + i % 20
                                                     : 0x5000 + i));
  }
  return s + u"')";
}

std::string utf8_of(const std::u16string &w) {
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  std::string out(w.size() * 4, '\0');
  char *in = const_cast<char *>(reinterpret_cast<const char *>(w.data()));
  size_t in_left = w.size() * 2, out_left = out.size();
  char *o = out.data();
  iconv(cd, &in, &in_left, &o, &out_left);
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

struct session {
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  session() {
    zql_alloc_env(&env);
    zql_alloc_con(env, &con);
    zql_alloc_stmt_shell(con, &st);
    st->st.cursor_open = 1;
  }
  ~session() {
    st->st.cursor_open = 0;
    zql_free_con(con);
    zql_free_env(env);
  }
};

void BM_ExecDirectW(benchmark::State &state) {
  session s;
  std::u16string w = text(static_cast<int>(state.range(0)));
  udint2 *p = reinterpret_cast<udint2 *>(w.data());
  const sdint4 n = static_cast<sdint4>(w.size() * 2);
  for (auto _ : state) benchmark::DoNotOptimize(zql_exec_directW(s.st, p, n));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void BM_ExecDirect(benchmark::State &state) {
  session s;
  std::string t = utf8_of(text(static_cast<int>(state.range(0))));
  for (auto _ : state)
    benchmark::DoNotOptimize(zql_exec_direct(s.st, reinterpret_cast<sdbyte *>(t.data())));
}

void BM_Iconv(benchmark::State &state) {
  std::u16string w = text(static_cast<int>(state.range(0)));
  std::string out(w.size() * 4 + 1, '\0');
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  for (auto _ : state) {
    char *in = reinterpret_cast<char *>(w.data());
    size_t in_left = w.size() * 2, out_left = out.size();
    char *o = out.data();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(iconv(cd, &in, &in_left, &o, &out_left));
    benchmark::ClobberMemory();
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(w.size() * 2));
}

}  // namespace

BENCHMARK(BM_ExecDirectW)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_ExecDirect)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Iconv)->Arg(0)->Arg(1)->Arg(2);
