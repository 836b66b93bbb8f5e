// Batch folds over 1,000-row columns against per-row XXH32, XXH3_64bits and
// MurmurHash3 of the same bytes (strings) and against a plain loop of the
// same formula (fixed width); the single-string hash against
// std::hash<std::string_view>. Both sides of a pair are timed back to back.
#include <murmurhash.h>
#include <xxhash.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bop/bfd.h"
#include "pub/hc/hc_fold.h"
#include "time_paired.h"

namespace {

// Measures how fast a column of strings or integers is folded to 32-bit values, and how fast one
// string is hashed. A Batch generates the column and offers both sides: ours passes the whole
// column to a fold function, while ref loops over the rows with a hash supplied by the caller.
// Both write to the same output array, and their results are not compared.
constexpr udint4 kRows = 1000;

// col and cd point at this object's own members, so a copy would still refer to the original. It
// has to stay where it was built.
struct Batch {
  std::vector<udbyte> states;
  std::vector<std::string> bytes;
  std::vector<colstr> cells;
  std::vector<sdint8> ints;
  std::vector<udint2> sel;
  bdta3_coldata cd{};
  bdta3_col col{};
  std::vector<udint4> out = std::vector<udint4>(kRows);

  Batch(bdta3_family fam, udint4 len, bool with_sel, bool with_nulls)
      : states(kRows, 1), bytes(kRows), cells(kRows), ints(kRows) {
    std::mt19937 rng(7);
    for (udint4 r = 0; r < kRows; r++) {
      bytes[r].resize(len);
      // Characters run from '!' to 'z', so no string contains a blank.
      for (auto &c : bytes[r]) c = (char)('!' + rng() % 90);
      cells[r] = colstr{len, 0, reinterpret_cast<udbyte *>(bytes[r].data())};
      ints[r] = (sdint8)rng() << 20 | rng();
      // The extra draw happens only when nulls are wanted, so the random data differs between runs
      // with and without them. About one row in ten becomes null.
      if (with_nulls && rng() % 10 == 0) states[r] = 0;
    }
    // Rows are drawn with replacement, so the selection can repeat some, skip others and jumps
    // around in memory.
    if (with_sel)
      for (udint4 r = 0; r < kRows; r++) sel.push_back((udint2)(rng() % kRows));
    cd.funs = &g_coldata_funs[fam];
    cd.capacity = kRows;
    cd.states = states.data();
    if (fam == BDTA3_FAM_STR) {
      cd.values = cells.data();
    } else if (fam == BDTA3_FAM_INT) {
      auto *v = reinterpret_cast<sdint4 *>(ints.data());
      // Narrows in place, which works only in ascending order: slot 5 overwrites bytes 20 to 23,
      // inside ints[2], which has already been read.
      for (udint4 r = 0; r < kRows; r++) v[r] = (sdint4)ints[r];
      cd.values = ints.data();
    } else {
      cd.values = ints.data();
    }
    col.all_not_null = with_nulls ? 0 : 1;
    col.row_sel = with_sel ? sel.data() : nullptr;
    col.coldata = &cd;
  }
  // The reference side: the same row choice, hash(row) per chosen row.
  template <class H>
  void ref(H hash) {
    for (udint4 i = 0; i < kRows; i++) {
      udint4 r = sel.empty() ? i : sel[i];
      // If sel[0] is 7 and states[7] is 0, out[0] becomes 0 without a hash call. With all_not_null
      // set, the state is not read at all.
      out[i] = col.all_not_null || states[r] == 1 ? hash(r) : 0;
    }
    benchmark::DoNotOptimize(out.data());
  }
  void ours(bfd_fold_fun f) {
    f(nullptr, &col, kRows, out.data());
    benchmark::DoNotOptimize(out.data());
  }
};

enum Ref { kXxh32, kXxh3, kMurmur };

void strings(benchmark::State &st, bfd_fold_fun f, Ref ref) {
  Batch b(BDTA3_FAM_STR, (udint4)st.range(0), st.range(1) != 0, st.range(2) != 0);
  timebench::run_paired(
      st, [&](size_t) { b.ours(f); },
      [&](size_t) {
        b.ref([&](udint4 r) -> udint4 {
          const std::string &s = b.bytes[r];
          switch (ref) {
            case kXxh32:
              return XXH32(s.data(), s.size(), 0);
            case kXxh3:
              // Keeps the low 32 bits of the 64-bit hash to fit the output element.
              return (udint4)XXH3_64bits(s.data(), s.size());
            default: {
              uint32_t h;
              lmmh_x86_32(s.data(), (unsigned)s.size(), 0, &h);
              return h;
            }
          }
        });
      });
}

void fixed(benchmark::State &st, bfd_fold_fun f, bool int64) {
  Batch b(int64 ? BDTA3_FAM_INT64 : BDTA3_FAM_INT, 0, st.range(0) != 0, st.range(1) != 0);
  // For the 4-byte family the constructor has packed the values into the front of ints, so they
  // must be read through this pointer and not as 64-bit elements.
  const sdint4 *v4 = reinterpret_cast<const sdint4 *>(b.ints.data());
  timebench::run_paired(
      st, [&](size_t) { b.ours(f); },
      [&](size_t) {
        if (int64)
          b.ref([&](udint4 r) { return (udint4)(udint8)b.ints[r]; });
        else
          b.ref([&](udint4 r) { return (udint4)v4[r]; });
      });
}

void string_args(benchmark::internal::Benchmark *b) {
  // Six lengths with selection and nulls on or off make 24 cases for each fold and reference pair.
  for (int len : {8, 16, 32, 64, 128, 1024})
    for (int sel : {0, 1})
      for (int nulls : {0, 1}) b->Args({len, sel, nulls});
}
void fixed_args(benchmark::internal::Benchmark *b) {
  for (int sel : {0, 1})
    for (int nulls : {0, 1}) b->Args({sel, nulls});
}

// Pastes both names into the function name, as in BM_bfd_varlen_cs_kXxh32, so each pair can be
// registered once.
#define STRING_BENCH(fold, ref)                                            \
  void BM_##fold##_##ref(benchmark::State &st) { strings(st, fold, ref); } \
  BENCHMARK(BM_##fold##_##ref)->Apply(string_args)->ArgNames({"len", "sel", "nulls"});
STRING_BENCH(bfd_varlen_cs, kXxh32)
STRING_BENCH(bfd_varlen_cs, kXxh3)
STRING_BENCH(bfd_varlen_cs, kMurmur)
STRING_BENCH(bfd_varlen_cs_fnv1a, kXxh32)
STRING_BENCH(bfd_varlen_cs_fnv1a, kXxh3)
STRING_BENCH(bfd_varlen_cs_fnv1a, kMurmur)

void BM_bfd_l4_plain(benchmark::State &st) { fixed(st, bfd_l4, false); }
BENCHMARK(BM_bfd_l4_plain)->Apply(fixed_args)->ArgNames({"sel", "nulls"});
void BM_bfd_int64_plain(benchmark::State &st) { fixed(st, bfd_int64, true); }
BENCHMARK(BM_bfd_int64_plain)->Apply(fixed_args)->ArgNames({"sel", "nulls"});

void BM_hc_low_vs_std_hash(benchmark::State &st) {
  std::vector<std::string> vals(4096);
  std::mt19937 rng(3);
  for (auto &v : vals) {
    v.resize((size_t)st.range(0));
    for (auto &c : v) c = (char)('a' + rng() % 26);
  }
  udint4 sink = 0;
  timebench::run_paired(
      st,
      [&](size_t k) {
        // k moves through the 4,096 strings, so successive calls hash different text. Adding to
        // sink keeps the result in use, so the call cannot be dropped.
        const std::string &s = vals[k % vals.size()];
        sink +=
            hc_get_varlen_fold_cs_low(reinterpret_cast<const udbyte *>(s.data()), (udint4)s.size());
        benchmark::DoNotOptimize(sink);
      },
      [&](size_t k) {
        const std::string &s = vals[k % vals.size()];
        sink += (udint4)std::hash<std::string_view>{}(std::string_view(s));
        benchmark::DoNotOptimize(sink);
      });
}
BENCHMARK(BM_hc_low_vs_std_hash)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Arg(1024);

}  // namespace
