// Key comparison against std::tuple comparison of the same values and
// memcmp over a normalised key: a 3-column key (INTEGER, BIGINT, INTEGER)
// and the rowid, key against key, against its tmp key, and against a stored
// image (the reader's locator calls included on the reference side).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "bdta/tuple4_key_cmp.h"
#include "rec/nrec_read.h"
#include "rec/nrec_write.h"
#include "tests/support/nrec_locator.h"
#include "time_paired.h"

namespace {

constexpr size_t kRows = 1024;

// Holds each row in four forms at the same index r: a std::tuple in ref, a key in keys_,
// normalised bytes in norm and a stored image in imgs. The benchmarks rely on equal indexes
// meaning equal values.
struct Fixture {
  Fixture() {
    testsupport::nrec_locator_install_global();
    mo.alloc = [](void *, void *, size_t n, const char *, sdint4) { return std::malloc(n); };
    mo.free = [](void *, void *, void *p) { std::free(p); };
    mo.backing = &mo;
    const udint2 codes[] = {NTYPE_INT, NTYPE_BIGINT, NTYPE_INT};
    udint4 off = 0;
    for (udint2 i = 0; i < 3; i++) {
      flds[i].type.type = codes[i];
      flds[i].rec_pos = i;
      flds[i].dflt_len = NREC_NO_DEFAULT;
      // All three columns have a fixed width, so each offset is simply the sum of the widths
      // before it.
      flds[i].fixed_off = static_cast<udint2>(off);
      off += static_cast<udint4>(nrec_fixed_width(&flds[i].type));
      keys[i] = i;
    }
    d.n_flds = d.n_main_flds = d.n_key_flds = 3;
    d.flds = flds;
    // The key columns are the table's columns in order, so one identity array serves as both the
    // position map and the key list.
    d.pos_to_fld = keys;
    d.key_flds = keys;
    // One term for each key column in order and a last one for the rowid, 56 in all.
    d.key_data_len = 8 + 16 + 8 + 24;
    // The fixed seed gives the same rows in every run. The values depend on the order of the
    // draws, a, c and then b.
    std::mt19937 rnd(7);
    for (size_t r = 0; r < kRows; r++) {
      // Few distinct leading values, so that comparisons reach later columns.
      const sdint4 a = static_cast<sdint4>(rnd() % 4), c = static_cast<sdint4>(rnd());
      const sdint8 b = static_cast<sdint8>(rnd() % 4);
      // The row number comes last and makes every row distinct, even where a, b and c agree.
      ref.emplace_back(a, b, c, static_cast<sdint8>(r));
      dop_data va{}, vb{}, vc{};
      va.i = {1, a};
      vb.i8 = {1, b};
      vc.i = {1, c};
      keys_.push_back(
          tuple4_key_create(&env, &mo, &d, static_cast<sdint8>(r), "bench", 1, &va, &vb, &vc));
      tuple4_key *k = keys_.back();
      // Makes the tmp key equal to the key itself, so comparing the two finds no early difference.
      // The rowid is copied separately through its rd member.
      for (udint2 i = 0; i < 3; i++) std::memcpy(k->tmp_cols[i].value, k->cols[i].value, 16);
      k->tmp_cols[3].value->rd = k->cols[3].value->rd;
      // The normalised form: big-endian with the sign bit flipped.
      std::vector<udbyte> n(4 + 8 + 4 + 8);
      // Flipping the sign bit makes unsigned byte order match signed order: -1 becomes 7F FF FF
      // FF, 0 becomes 80 00 00 00 and 2 becomes 80 00 00 02. The row number is never negative and
      // needs no flip.
      put(n.data(), static_cast<udint8>(static_cast<udint4>(a) ^ 0x80000000u), 4);
      put(n.data() + 4, static_cast<udint8>(b) ^ (1ull << 63), 8);
      put(n.data() + 12, static_cast<udint8>(static_cast<udint4>(c) ^ 0x80000000u), 4);
      put(n.data() + 16, static_cast<udint8>(r), 8);
      norm.push_back(n);
      tuple4 *tp = tuple4_space_create(&env, &mo, &d);
      tp->flds[0]->i = va.i;
      tp->flds[1]->i8 = vb.i8;
      tp->flds[2]->i = vc.i;
      // The rowid lives in the tuple's last slot, after the user columns.
      tp->flds[tp->n_slots - 1]->rd.v.row = static_cast<sdint8>(r);
      sdint4 code = 0;
      std::vector<udbyte> img(tuple4_get_size_for_nrec(tp, &d, &code) + 64);
      tuple4_convert_to_nrec(&env, &mo, tp, &d, img.data(), &code);
      imgs.push_back(img);
      // The image holds its own bytes, so the tuple is needed only until the conversion is done.
      tuple4_free(&env, &mo, tp, &d);
    }
  }
  // Writes the low n bytes of v, highest first: for n = 4 the shifts are 24, 16, 8 and 0.
  static void put(udbyte *p, udint8 v, int n) {
    for (int i = 0; i < n; i++) p[i] = static_cast<udbyte>(v >> (8 * (n - 1 - i)));
  }
  rt_env env{};
  rt_memobj mo{};
  rec_fld_desc flds[3]{};
  udint2 keys[3]{};
  rec_desc d{};
  std::vector<std::tuple<sdint4, sdint8, sdint4, sdint8>> ref;
  std::vector<tuple4_key *> keys_;
  std::vector<std::vector<udbyte>> norm;
  std::vector<std::vector<udbyte>> imgs;
};

// Built at the first call and shared by all benchmarks here. Each one calls it before run_paired,
// so the setup is not timed.
Fixture &fx() {
  static Fixture f;
  return f;
}

// Being volatile, it forces every result to be stored, so the compiler cannot drop the
// comparisons.
volatile sdint4 sink;

void BM_KeyCmpVsTuple(benchmark::State &st) {
  Fixture &f = fx();
  timebench::run_paired(
      st,
      [&](size_t i) {
        // The partner row is never the row itself: that would need 6 * i + 3 to be a multiple of
        // 1024, and it is odd. Pair 0 is rows 0 and 3, pair 1 rows 1 and 10.
        sink = tuple4_key_cmp(&f.env, f.keys_[i % kRows], f.keys_[(i * 7 + 3) % kRows]);
      },
      [&](size_t i) {
        const auto &a = f.ref[i % kRows], &b = f.ref[(i * 7 + 3) % kRows];
        sink = a < b ? -1 : b < a ? 1 : 0;
      });
}

void BM_KeyCmpVsMemcmp(benchmark::State &st) {
  Fixture &f = fx();
  timebench::run_paired(
      st,
      [&](size_t i) {
        sink = tuple4_key_cmp(&f.env, f.keys_[i % kRows], f.keys_[(i * 7 + 3) % kRows]);
      },
      [&](size_t i) {
        // 24 is the full normalised key, 4 + 8 + 4 + 8 bytes. Only the sign of the result has
        // meaning.
        sink = std::memcmp(f.norm[i % kRows].data(), f.norm[(i * 7 + 3) % kRows].data(), 24);
      });
}

void BM_TmpKeyFastVsTuple(benchmark::State &st) {
  Fixture &f = fx();
  timebench::run_paired(
      st, [&](size_t i) { sink = tuple4_key_cmp_tmp_key_fast(&f.env, f.keys_[i % kRows]); },
      [&](size_t i) {
        const auto &a = f.ref[i % kRows];
        const auto b = a;
        // Hides from the compiler that b is a copy of a; otherwise it could work out the result 0
        // in advance. With equal tuples both comparisons run through all four members.
        benchmark::DoNotOptimize(&b);
        sink = a < b ? -1 : b < a ? 1 : 0;
      });
}

// The reference: the key compare plus the three locator calls the record
// compare makes for an equal prefix.
void BM_RecPrefixVsKeyCmpAndLocate(benchmark::State &st) {
  Fixture &f = fx();
  timebench::run_paired(
      st,
      [&](size_t i) {
        sdint4 r = 0;
        udint2 col = 0;
        // The image and the key come from the same row, so the columns match and the compare
        // cannot stop early.
        tuple4_key_cmp_rec_with_prefix(&f.env, &f.mo, f.imgs[i % kRows].data(), &f.d,
                                       f.keys_[i % kRows], 0, 0, &r, &col);
        sink = r;
      },
      [&](size_t i) {
        // Starts empty for each row and is passed through all three calls, so a later call can use
        // what an earlier one left there.
        udint2 memo[3] = {0xFFFE, 0, 0};
        for (udint2 c = 0; c < 3; c++) {
          udint2 len = 0;
          sdint4 code = 0;
          benchmark::DoNotOptimize(
              tuple4_get_rec_nth_fld(&f.env, &f.d, f.imgs[i % kRows].data(), c, &len, &code, memo));
        }
        sink = tuple4_key_cmp(&f.env, f.keys_[i % kRows], f.keys_[i % kRows]);
      });
}

}  // namespace

// Each benchmark runs five times, and the single runs are reported next to the aggregates so that
// their spread can be seen.
BENCHMARK(BM_KeyCmpVsTuple)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(BM_KeyCmpVsMemcmp)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(BM_TmpKeyFastVsTuple)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(BM_RecPrefixVsKeyCmpAndLocate)->Repetitions(5)->ReportAggregatesOnly(false);
