// Result-set cache lookup of a hit among 10,000 entries (zql_chk_sql_exists
// with its reference dropped again, and the lookup by texts and one value)
// against std::unordered_map keyed by the concatenated texts under a
// std::mutex, the plain form of the same store.
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "os/os_mem.h"
#include "zql/src/core/zql_rscache.h"
#include "zql/src/types/zql_types_int.h"

namespace {

constexpr int kEntries = 10000;

std::string sql_of(int i) {
  // Only 100 table names occur, but the ID differs for each i, so no two entries share a text.
  return "SELECT C1, C2, C3 FROM SCH.ORDERS_" + std::to_string(i % 100) +
         " WHERE ID = " + std::to_string(i) + " AND STATE = ?";
}

// Builds one cache entry with a single integer parameter. The text and the value are copied into
// their own allocations, so the node doesn't point into the caller's string or at the local param.
cr_node *make_node(const std::string &sql, sdint4 param) {
  auto *k = (sql_info_node *)os_malloc(sizeof(sql_info_node));
  memset(k, 0, sizeof(*k));
  strcpy(k->user, "APP_USER");
  strcpy(k->schema, "SALES");
  k->sql = (char *)os_malloc(sql.size() + 1);
  memcpy(k->sql, sql.c_str(), sql.size() + 1);
  k->hash = zql_cr_key_hash(k->user, k->schema, k->sql);
  k->n_params = 1;
  k->params = (cr_param_val *)os_malloc(sizeof(cr_param_val));
  k->params[0] = {RAZA_C_SLONG, RAZA_INT, 4, os_malloc(4)};
  memcpy(k->params[0].val, &param, 4);
  auto *n = (cr_node *)os_malloc(sizeof(cr_node));
  memset(n, 0, sizeof(*n));
  n->key = k;
  // The node hash is the text hash plus both type codes plus the fold of the value.
  // BM_CacheHitByTextAndValue computes the same sum for its lookup; change both together, or its
  // lookups miss.
  n->hash = k->hash + RAZA_INT + RAZA_C_SLONG + zql_get_param_val_fold(RAZA_C_SLONG, &param, 4);
  n->rows = os_malloc(256);
  n->rows_len = 256;
  return n;
}

// Entry i has text sqls[i] and parameter value i, so one index is enough to look up either way.
struct Fixture {
  rs_cache_info cache;
  std::vector<std::string> sqls;
  Fixture() {
    zql_init_rs_cache_info(&cache, 64, 10);
    for (int i = 0; i < kEntries; ++i) {
      sqls.push_back(sql_of(i));
      zql_add_cr_node(&cache, make_node(sqls.back(), i));
    }
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

// ctx points to the wanted 4-byte value; the result is 1 on a match and 0 otherwise.
sdint4 match_int(const sql_info_node *k, void *ctx) {
  return memcmp(k->params[0].val, ctx, 4) == 0;
}

void BM_CacheHitByText(benchmark::State &st) {
  Fixture &f = fixture();
  size_t i = 0;
  for (auto _ : st) {
    // 7919 shares no factor with 10,000, so the walk (0, 7919, 5838, 3757, ...) touches each entry
    // once before it repeats, in an order that isn't sequential.
    const std::string &s = f.sqls[(i++ * 7919) % kEntries];
    cr_node *n = zql_chk_sql_exists(&f.cache, 0, "APP_USER", "SALES", s.c_str());
    benchmark::DoNotOptimize(n);
    // Each hit is paired with a release, so that references don't pile up over the iterations.
    zql_dec_cr_ref(&f.cache, n, 0);
  }
}

void BM_CacheHitByTextAndValue(benchmark::State &st) {
  Fixture &f = fixture();
  size_t i = 0;
  for (auto _ : st) {
    sdint4 idx = (sdint4)((i++ * 7919) % kEntries);
    const std::string &s = f.sqls[idx];
    udint4 h = zql_cr_key_hash("APP_USER", "SALES", s.c_str()) + RAZA_INT + RAZA_C_SLONG +
               zql_get_param_val_fold(RAZA_C_SLONG, &idx, 4);
    sdint4 needs;
    cr_node *n = zql_chk_cr_node_exists_with_key(&f.cache, 0, "APP_USER", "SALES", s.c_str(), h,
                                                 match_int, &idx, &needs);
    benchmark::DoNotOptimize(n);
    zql_dec_cr_ref(&f.cache, n, 0);
  }
}

void BM_UnorderedMapHit(benchmark::State &st) {
  Fixture &f = fixture();
  std::unordered_map<std::string, int> map;
  map.reserve(kEntries);
  // Filled before timing starts. The zero bytes keep the three parts apart: without them "AB" +
  // "C" and "A" + "BC" would be the same key.
  for (int i = 0; i < kEntries; ++i)
    map.emplace(std::string("APP_USER") + '\0' + "SALES" + '\0' + f.sqls[i], i);
  std::mutex mu;
  size_t i = 0;
  for (auto _ : st) {
    const std::string &s = f.sqls[(i++ * 7919) % kEntries];
    // Joining the key is part of the measured cost, and its layout must match the one used to fill
    // the map.
    std::string key = std::string("APP_USER") + '\0' + "SALES" + '\0' + s;
    std::lock_guard<std::mutex> g(mu);
    auto it = map.find(key);
    benchmark::DoNotOptimize(it);
  }
}

BENCHMARK(BM_CacheHitByText);
BENCHMARK(BM_CacheHitByTextAndValue);
BENCHMARK(BM_UnorderedMapHit);

}  // namespace
