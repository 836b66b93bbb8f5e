// hash_table against std::unordered_map: 100,000 short keys inserted, then
// looked up. The table is run with the system's string fold (the byte sum,
// which crowds short keys of one shape into few cells) and with
// MurmurHash64A, to show the table apart from the fold.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "pub/hash_table.h"
#include "pub/utl_hash.h"

namespace {

constexpr int kKeys = 100000;

// Records link into the table through their own next field, so the table adds no nodes and the
// records must outlive it.
struct Rec {
  char key[16];
  udint4 len;
  udint4 fold;
  Rec *next;
  int value;
};

std::vector<Rec> &records() {
  static std::vector<Rec> recs = [] {
    std::vector<Rec> r(kKeys);
    // The product stays inside int: 99999 * 7919 is 791892081. As 1000003 is prime and larger than
    // kKeys, no two keys are equal: i = 1 gives key007919, i = 127 gives 1005713 % 1000003 = 5710,
    // so key005710. A remainder of seven digits still fits key with its terminator.
    for (int i = 0; i < kKeys; i++) {
      r[i].len =
          static_cast<udint4>(snprintf(r[i].key, sizeof r[i].key, "key%06d", i * 7919 % 1000003));
      r[i].value = i;
    }
    return r;
  }();
  return recs;
}

udint4 fold_sum(const char *k, udint4 len) { return hash_get_fold_ex(k, len); }
udint4 fold_murmur(const char *k, udint4 len) {
  // The 64-bit hash is cut to its low 32 bits, the width of the fold that the table takes.
  return static_cast<udint4>(utl_murmurhash64a(k, len, 5381));
}

template <udint4 (*Fold)(const char *, udint4)>
hash_table *build() {
  hash_table *t = kx_hash_create(nullptr, kKeys, __FILE__, __LINE__);
  // Each build overwrites fold and next in the shared records, so only one table over them can be
  // in use at a time. A second build would relink the chains of the first.
  for (auto &r : records()) {
    r.fold = Fold(r.key, r.len);
    HASH_INSERT(Rec, next, t, r.fold, &r);
  }
  return t;
}

template <udint4 (*Fold)(const char *, udint4)>
void BM_HashTableInsert(benchmark::State &st) {
  for (auto _ : st) {
    // Creating and freeing the table are inside the timing, as the map's construction and
    // destruction are in its own insert benchmark.
    hash_table *t = build<Fold>();
    benchmark::DoNotOptimize(t);
    kx_hash_table_free(nullptr, t);
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * kKeys);
}

template <udint4 (*Fold)(const char *, udint4)>
void BM_HashTableLookup(benchmark::State &st) {
  hash_table *t = build<Fold>();
  std::vector<std::string> probes;
  // The probes hold copies of the keys, so a match has to compare bytes at another address, as in
  // the map's lookup.
  for (auto &r : records()) probes.emplace_back(r.key, r.len);
  for (auto _ : st) {
    long sum = 0;
    for (const auto &k : probes) {
      // The fold is computed inside the timed loop because find on the map hashes its key there
      // too.
      udint4 fold = Fold(k.data(), static_cast<udint4>(k.size()));
      Rec *found;
      // The cheap tests come first, and the equal length keeps memcmp within the stored key.
      HASH_SEARCH(next, t, fold, Rec, found,
                  found->fold == fold && found->len == k.size() &&
                      memcmp(found->key, k.data(), k.size()) == 0);
      // No null test is needed as long as the probes come from the very records that were
      // inserted. The sum reaches 4999950000, more than 32 bits hold, hence the long.
      sum += found->value;
    }
    benchmark::DoNotOptimize(sum);
  }
  kx_hash_table_free(nullptr, t);
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * kKeys);
}

void BM_UnorderedMapInsert(benchmark::State &st) {
  for (auto _ : st) {
    std::unordered_map<std::string, int> m;
    // Reserving first keeps rehashing out of the insert times.
    m.reserve(kKeys);
    for (auto &r : records()) m.emplace(std::string(r.key, r.len), r.value);
    benchmark::DoNotOptimize(m);
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * kKeys);
}

void BM_UnorderedMapLookup(benchmark::State &st) {
  std::unordered_map<std::string, int> m;
  m.reserve(kKeys);
  for (auto &r : records()) m.emplace(std::string(r.key, r.len), r.value);
  std::vector<std::string> probes;
  for (auto &r : records()) probes.emplace_back(r.key, r.len);
  for (auto _ : st) {
    long sum = 0;
    // Every probe was inserted above, so find does not return end() here.
    for (const auto &k : probes) sum += m.find(k)->second;
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * kKeys);
}

}  // namespace

BENCHMARK(BM_HashTableInsert<fold_murmur>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashTableInsert<fold_sum>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnorderedMapInsert)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashTableLookup<fold_murmur>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashTableLookup<fold_sum>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnorderedMapLookup)->Unit(benchmark::kMicrosecond);
