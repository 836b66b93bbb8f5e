// Per table access: the logical log's table entry of a (schema, table) and
// the replication read-only test, each against a std::unordered_map look-up
// of the same keys. 1,000 tables (998 of them looked up, with misses), as a
// server that logs and replicates a thousand tables has them.
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/llog_cfg.h"
#include "cfg_dll/rep_cfg.h"
#include "pub/hash_table.h"
#include "time_paired.h"

namespace {

constexpr int kTables = 1000;

struct Key {
  sdint4 sch, tab;
};
std::vector<Key> g_keys;  // found and missing keys in a shuffled order
std::unordered_map<udint8, llog_tab_info *> g_llog_ref;
std::unordered_map<sdint4, sdint4> g_rep_ref;  // destination table -> read-only mode

udint8 key64(sdint4 sch, sdint4 tab) { return (udint8)(udint4)sch << 32 | (udint4)tab; }

void fill() {
  static bool done = false;
  if (done) return;
  done = true;
  global_cfg_hook.hash_create = [](void *, udint4 n, const char *, sdint4) -> void * {
    return hash_create_from_os(n);
  };
  llog_sys_cfg_init(nullptr);
  llog_sys_add_llog_low(1, "/l/1", 1, 0, "N", "N", "N", nullptr);
  rep_sys_cfg_init(nullptr);
  rep_sys_add_slave_low(7, "EP02", 0);
  rep_sys_get()->readonly = 1;
  for (int i = 0; i < kTables; i++) {
    sdint4 sch = 150 + i % 20, tab = 1000 + i * 3;
    llog_sys_add_tab_info_low(1, sch, tab);
    g_llog_ref[key64(sch, tab)] = llog_sys_find_tab_info_by_tabid(sch, tab);
    rep_sys_add_tab_map_low(rep_s_tab_map_create(7, 1, "", i, sch, tab, i % 2));
    g_rep_ref[tab] = i % 2;
  }
  udint4 r = 12345;
  for (int i = 0; i < 4096; i++) {
    r = r * 1103515245u + 12345u;
    int k = (int)(r >> 8) % kTables;
    sdint4 sch = 150 + k % 20, tab = 1000 + k * 3 + (i % 8 == 0 ? 1 : 0);  // 1 in 8 misses
    g_keys.push_back({sch, tab});
  }
}

void BM_LlogFindTabInfo(benchmark::State &st) {
  fill();
  timebench::run_paired(
      st,
      [&](size_t k) {
        const Key &x = g_keys[k % g_keys.size()];
        benchmark::DoNotOptimize(llog_sys_find_tab_info_by_tabid(x.sch, x.tab));
      },
      [&](size_t k) {
        const Key &x = g_keys[k % g_keys.size()];
        auto it = g_llog_ref.find(key64(x.sch, x.tab));
        benchmark::DoNotOptimize(it != g_llog_ref.end() ? it->second : nullptr);
      });
}
BENCHMARK(BM_LlogFindTabInfo);

void BM_RepTabIsReadonly(benchmark::State &st) {
  fill();
  timebench::run_paired(
      st,
      [&](size_t k) {
        const Key &x = g_keys[k % g_keys.size()];
        benchmark::DoNotOptimize(rep_sys_tab_is_readonly(x.tab, x.sch));
      },
      [&](size_t k) {
        const Key &x = g_keys[k % g_keys.size()];
        auto it = g_rep_ref.find(x.tab);
        benchmark::DoNotOptimize(it != g_rep_ref.end() && it->second == 1 ? 1 : 0);
      });
}
BENCHMARK(BM_RepTabIsReadonly);

}  // namespace
