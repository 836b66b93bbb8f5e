// The per-request questions of the SQL logs: the item test against a plain
// bit test, and the user test of a log that records ten users against a
// std::unordered_set look-up of the same names.
#include <benchmark/benchmark.h>
#include <strings.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "cfg_dll/slog_cfg.h"
#include "time_paired.h"

namespace {

constexpr size_t kCalls = 1024;

slog_cfg g_cfg;
slog_mode g_mode;
std::vector<udint8> g_items;
std::vector<std::string> g_users;
std::unordered_set<std::string> g_set;

void fill() {
  static bool done = false;
  if (done) return;
  done = true;
  slog_cfg_set_default(&g_cfg);
  g_cfg.item_union = 0x1FFu;  // items 1 to 9
  global_slog_cfg = &g_cfg;
  for (size_t k = 0; k < kCalls; k++) g_items.push_back(1ull << (k * 7 % 13));
  slog_cfg_mode_set_default(&g_mode);
  snprintf(g_mode.name, sizeof g_mode.name, "%s", "audit");
  g_mode.user_mode = 1;
  std::string list;
  for (int i = 0; i < 10; i++) {
    std::string u = "APP_USER_" + std::to_string(i);
    list += (i ? ":" : "") + u;
    g_set.insert(u);
  }
  snprintf(g_mode.users_inline, sizeof g_mode.users_inline, "%s", list.c_str());
  g_cfg.first = g_cfg.last = &g_mode;
  g_cfg.n_mode = 1;
  slog_cfg_add_user(nullptr, &g_cfg);
  // Half the requests come from recorded users, half from others.
  for (size_t k = 0; k < kCalls; k++)
    g_users.push_back((k % 2 ? "APP_USER_" : "OTHER_") + std::to_string(k % 10));
}

void BM_SlogNeedWriteItem(benchmark::State &st) {
  fill();
  const volatile udint8 *u = &g_cfg.item_union;
  timebench::run_paired<16>(
      st,
      [&](size_t) {
        sdint4 n = 0;
        for (size_t i = 0; i < kCalls; i++) n += slog_need_write_item(g_items[i]);
        benchmark::DoNotOptimize(n);
      },
      [&](size_t) {
        sdint4 n = 0;
        for (size_t i = 0; i < kCalls; i++) n += (*u & g_items[i]) != 0;
        benchmark::DoNotOptimize(n);
      });
}
BENCHMARK(BM_SlogNeedWriteItem);

void BM_SlogUserNeedRecord(benchmark::State &st) {
  fill();
  timebench::run_paired<16>(
      st,
      [&](size_t) {
        sdint4 n = 0;
        for (size_t i = 0; i < kCalls; i++)
          n += slog_cfg_user_need_record(&g_cfg, &g_mode, g_users[i].c_str());
        benchmark::DoNotOptimize(n);
      },
      [&](size_t) {
        sdint4 n = 0;
        // An exact look-up: no case folding on this side.
        for (size_t i = 0; i < kCalls; i++) n += g_set.count(g_users[i]) != 0;
        benchmark::DoNotOptimize(n);
      });
}
BENCHMARK(BM_SlogUserNeedRecord);

}  // namespace
