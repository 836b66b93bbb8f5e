// Type names and operator result types: ntype_from_name over every spelling
// against a hash-map lookup of the upper-cased spelling, and ntype_match over
// random operand pairs and operators against a flat table of the results
// computed beforehand.
#include <benchmark/benchmark.h>

#include <cctype>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "dta/ntype_match.h"
#include "dta/ntype_name.h"
#include "time_paired.h"

namespace {

// Every spelling ntype_from_name knows, from its own table.
std::vector<std::pair<std::string, int>> spellings() {
  std::vector<std::pair<std::string, int>> v;
  sdint2 code = 0;
  // The table is walked until a null spelling comes back. Each call stores its code before the
  // loop body copies it.
  for (sdint4 i = 0; const char *t = ntype_spelling_at(i, &code); i++) v.emplace_back(t, code);
  return v;
}
// This is filled during static initialisation, before main runs, so the spelling table must
// already be usable at that point.
const std::vector<std::pair<std::string, int>> k_spellings = spellings();

// Every spelling as written and in lower case.
std::vector<std::string> texts() {
  // Every spelling yields two neighbouring entries, so half of the timed lookups are of lower-case
  // text.
  std::vector<std::string> v;
  for (const auto &s : k_spellings) {
    v.emplace_back(s.first);
    std::string lower = s.first;
    for (char &c : lower) c = (char)std::tolower((unsigned char)c);
    v.push_back(lower);
  }
  return v;
}

void BM_FromName(benchmark::State &st) {
  const std::vector<std::string> v = texts();
  std::unordered_map<std::string, int> map;
  // If a spelling occurs twice, emplace keeps the first code, and the check below then expects
  // that one.
  for (const auto &s : k_spellings) map.emplace(s.first, s.second);
  for (const std::string &t : v) {
    std::string up = t;
    for (char &c : up) c = (char)std::toupper((unsigned char)c);
    // The lookup uses at(), which throws for a missing key, so the spellings in the table have to
    // be upper case already.
    if (ntype_from_name(t.c_str()) != map.at(up)) st.SkipWithError("answers differ");
  }
  timebench::run_paired(
      st,
      [&](size_t i) {
        sdint4 c = ntype_from_name(v[i % v.size()].c_str());
        benchmark::DoNotOptimize(c);
      },
      [&](size_t i) {
        const std::string &t = v[i % v.size()];
        // Upper-casing is done inside the timed part because ntype_from_name is handed the text in
        // either case. The reference has to bear that cost too for the comparison to be even.
        std::string up(t.size(), '\0');
        for (size_t k = 0; k < t.size(); k++) up[k] = (char)std::toupper((unsigned char)t[k]);
        auto it = map.find(up);
        int c = it == map.end() ? -1 : it->second;
        benchmark::DoNotOptimize(c);
      });
}
BENCHMARK(BM_FromName);

ntype nt(udint2 type, udint2 len = 0, udint2 prec = 0) {
  ntype t{};
  t.type = type;
  t.len = len;
  t.prec = prec;
  return t;
}

// One table cell holds the return code and the result type of a single operand pair and operator.
struct Result {
  sdint4 rc;
  ntype out;
};

void BM_Match(benchmark::State &st) {
  // Some codes appear several times with different length or precision, so that results depending
  // on those fields are covered as well.
  const std::vector<ntype> types = {
      nt(0, 10),
      nt(2, 20),
      nt(3, 1),
      nt(5, 1),
      nt(6, 2),
      nt(7, 4),
      nt(8, 8),
      nt(9, 10, 2),
      nt(9, 38, 30),
      nt(9, 20, 129),
      nt(10, 4),
      nt(11, 8),
      nt(12),
      nt(12, 3, 0x115),
      nt(12, 0, 0x4000),
      nt(13),
      nt(14, 3),
      nt(15, 5, 3),
      nt(16, 8, 6),
      nt(17, 3),
      nt(18, 10),
      nt(19),
      nt(20, 12, 0x120),
      nt(21, 24, 0x326),
      nt(21, 24, 0x656),
      nt(22, 7, 6),
      nt(23, 10, 6),
      nt(28, 12),
      nt(29),
      nt(54),
  };
  // Operators are passed as character codes, apart from the last entry, which is a plain number.
  const udint2 ops[] = {'+', '-', '*', '/', '%', '&', '|', '^', 1000};
  const size_t nt_ = types.size(), nops = sizeof ops / sizeof ops[0];
  std::vector<Result> table(nt_ * nt_ * nops);
  for (size_t o = 0; o < nops; o++)
    for (size_t l = 0; l < nt_; l++)
      for (size_t r = 0; r < nt_; r++) {
        // The operator is the outermost dimension, then the left operand, then the right. With 30
        // types, o = 2, l = 3, r = 4 gives (2 * 30 + 3) * 30 + 4 = 1894. The timed lookup must use
        // the same formula.
        Result &res = table[(o * nt_ + l) * nt_ + r];
        // The cast output is passed as null here, so the table keeps only the code and the result
        // type, although the timed call asks for the cast as well.
        res.rc =
            ntype_match(nullptr, &types[l], &types[r], ops[o], &res.out, nullptr, nullptr, 0, 1);
      }
  struct Pick {
    udint4 l, r, o;
  };
  std::vector<Pick> picks(4096);
  std::mt19937 rng(12345);
  // Members in a braced list are evaluated left to right, so the draws go to l, r and o in that
  // order and the fixed seed gives the same picks each time.
  for (Pick &p : picks) p = {(udint4)(rng() % nt_), (udint4)(rng() % nt_), (udint4)(rng() % nops)};
  ntype out{}, cast{};
  timebench::run_paired(
      st,
      [&](size_t i) {
        const Pick &p = picks[i % picks.size()];
        sdint4 rc =
            ntype_match(nullptr, &types[p.l], &types[p.r], ops[p.o], &out, &cast, nullptr, 0, 1);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(out);
      },
      [&](size_t i) {
        const Pick &p = picks[i % picks.size()];
        const Result &res = table[(p.o * nt_ + p.l) * nt_ + p.r];
        // The whole descriptor is copied out, not just referred to, so that the reference also
        // delivers a result type into out as the real call does.
        out = res.out;
        sdint4 rc = res.rc;
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(out);
      });
}
BENCHMARK(BM_Match);

}  // namespace
