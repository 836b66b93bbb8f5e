// Server parameters: ini_get_value2 without a tenant against an out-of-line
// read of a plain array, with a bound tenant against an uncontended mutex
// and a hash lookup, and the name lookup against a case-insensitive
// std::unordered_map. Both sides of a pair are timed back to back
// (time_paired.h); ratio above 1: ours is faster.
#include <benchmark/benchmark.h>
#include <strings.h>

#include <cctype>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_tenant.h"
#include "knl/rt_env.h"
#include "os/os_sync.h"
#include "time_paired.h"

namespace {

// The numbers read: spread over the table as the batch code reads them.
const sdint4 k_paras[] = {INI_COMPATIBLE_MODE, INI_BDTA_SIZE,        INI_GLOBAL_CHARSET,
                          INI_LENGTH_IN_CHAR,  INI_CHAR_FIX_STORAGE, INI_SORT_FLAG,
                          INI_CAST_DIGIT_MODE, INI_FLOAT_MODE};
constexpr size_t k_n_paras = sizeof k_paras / sizeof k_paras[0];

udint4 g_plain[KXINI_COUNT];

__attribute__((noinline)) sdint4 plain_read(const udint4 *a, sdint4 n) { return (sdint4)a[n]; }

sdint4 reads_tenant(void *) { return 1; }

struct Setup {
  rt_env env;
  std::mutex mu;
  os_mutex2 omu;
  std::unordered_map<sdint4, udint4> tenant_map;
  Setup() {
    ini_mutex_create();
    os_mutex2_create(&omu);
    for (sdint4 n = 0; n < KXINI_COUNT; n++) {
      g_plain[n] = (udint4)n;
      if (ini_para_is_integer(n)) ini_set_value_low(n, (udint4)n, 0);
    }
    ini_tenant_sys_init(nullptr);
    global_cfg_hook.env_reads_tenant = reads_tenant;
    ini_set_value_low(INI_DPC_TENANCY, 1, 0);
    rt_env_init(&env);
    ini_kxenv_attr_set_tenant_ini(&env, 7);
    ini_tenant *t = ini_kxenv_attr_get_tenant_ini(&env);
    for (sdint4 p : k_paras) {
      udint8 v = 1000 + (udint8)p;
      ini_tenant_ini_node_free_low(
          &env, ini_tenant_mod_ini_mem(&env, p, INI_TENANT_INT, INI_TENANT_IN_FORCE, &v, t));
      tenant_map[p] = (udint4)v;
    }
    for (sdint4 n = 0; n < 200; n++) tenant_map.emplace(n * 5 + 1, (udint4)n);  // a few more
  }
};

Setup &setup() {
  static Setup s;
  return s;
}

__attribute__((noinline)) udint4 mutex_map_read(Setup &s, sdint4 n) {
  std::lock_guard<std::mutex> g(s.mu);
  auto it = s.tenant_map.find(n);
  return it == s.tenant_map.end() ? 0 : it->second;
}

// The same with the runtime's mutex (os_mutex2, robust and error-checking),
// the one a tenant record holds.
__attribute__((noinline)) udint4 os_mutex_map_read(Setup &s, sdint4 n) {
  os_mutex2_enter(&s.omu);
  auto it = s.tenant_map.find(n);
  udint4 v = it == s.tenant_map.end() ? 0 : it->second;
  os_mutex2_exit(&s.omu);
  return v;
}

void BM_GetValue2NoTenant(benchmark::State &st) {
  setup();
  timebench::run_paired(
      st,
      [](size_t i) { benchmark::DoNotOptimize(ini_get_value2(nullptr, k_paras[i % k_n_paras])); },
      [](size_t i) { benchmark::DoNotOptimize(plain_read(g_plain, k_paras[i % k_n_paras])); });
}
BENCHMARK(BM_GetValue2NoTenant);

// An environment that the host sends to its tenant's copy, with none bound.
void BM_GetValue2UnboundEnv(benchmark::State &st) {
  setup();
  static rt_env unbound;
  rt_env_init(&unbound);
  timebench::run_paired(
      st,
      [](size_t i) { benchmark::DoNotOptimize(ini_get_value2(&unbound, k_paras[i % k_n_paras])); },
      [](size_t i) { benchmark::DoNotOptimize(plain_read(g_plain, k_paras[i % k_n_paras])); });
}
BENCHMARK(BM_GetValue2UnboundEnv);

void BM_GetValue2BoundTenant(benchmark::State &st) {
  Setup &s = setup();
  timebench::run_paired(
      st,
      [&](size_t i) { benchmark::DoNotOptimize(ini_get_value2(&s.env, k_paras[i % k_n_paras])); },
      [&](size_t i) { benchmark::DoNotOptimize(mutex_map_read(s, k_paras[i % k_n_paras])); });
}
BENCHMARK(BM_GetValue2BoundTenant);

void BM_GetValue2BoundTenantOsMutex(benchmark::State &st) {
  Setup &s = setup();
  timebench::run_paired(
      st,
      [&](size_t i) { benchmark::DoNotOptimize(ini_get_value2(&s.env, k_paras[i % k_n_paras])); },
      [&](size_t i) { benchmark::DoNotOptimize(os_mutex_map_read(s, k_paras[i % k_n_paras])); });
}
BENCHMARK(BM_GetValue2BoundTenantOsMutex);

struct CiHash {
  size_t operator()(const std::string &s) const {
    size_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) h = (h ^ (size_t)std::toupper(c)) * 0x100000001b3ull;
    return h;
  }
};
struct CiEq {
  bool operator()(const std::string &a, const std::string &b) const {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
  }
};

// Every name, half of them in lower case, and one miss in sixteen.
std::vector<std::string> lookup_names() {
  std::vector<std::string> v;
  for (sdint4 n = 0; n < KXINI_COUNT; n++) {
    std::string s = ini_get_para_name(n);
    if (n % 2)
      for (char &c : s) c = (char)std::tolower((unsigned char)c);
    v.push_back(s);
    if (n % 16 == 0) v.push_back(s + "_X");
  }
  return v;
}

void BM_NameLookup(benchmark::State &st) {
  static const std::vector<std::string> names = lookup_names();
  static const std::unordered_map<std::string, sdint4, CiHash, CiEq> map = [] {
    std::unordered_map<std::string, sdint4, CiHash, CiEq> m;
    for (sdint4 n = 0; n < KXINI_COUNT; n++) m.emplace(ini_get_para_name(n), n);
    return m;
  }();
  timebench::run_paired(
      st,
      [](size_t i) {
        benchmark::DoNotOptimize(ini_get_kxini_array_index(names[i % names.size()].c_str()));
      },
      [](size_t i) {
        auto it = map.find(names[i % names.size()]);
        benchmark::DoNotOptimize(it == map.end() ? -1 : it->second);
      });
}
BENCHMARK(BM_NameLookup);

// For information: the scan in number order that the index replaces.
void BM_NameScan(benchmark::State &st) {
  static const std::vector<std::string> names = lookup_names();
  size_t i = 0;
  for (auto _ : st)
    benchmark::DoNotOptimize(ini_get_kxini_array_index_scan(names[i++ % names.size()].c_str()));
}
BENCHMARK(BM_NameScan);

}  // namespace
