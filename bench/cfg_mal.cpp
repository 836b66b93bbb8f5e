// Mail sites and timers: instance-name lookups over 2,048 sites against a
// std::unordered_map, validation of 2,048 sites against a hash-based
// duplicate check, and the timer message against a memcpy of its length.
#include <benchmark/benchmark.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/kxini_gen.h"
#include "cfg_dll/mal_cfg.h"
#include "cfg_dll/ntimer_cfg.h"
#include "knl/mem2_pool.h"
#include "time_paired.h"

namespace {

// Times three configuration routines, each paired with a plain reference under
// timebench::run_paired. The two site benchmarks share one process-wide table that fill_sites
// builds on first use, and this vector keeps the instance names in site order for the look-ups.
// The timer benchmark fills its own table behind a static flag of its own. Set-up runs before the
// timed pairs, so only look-up, validation or message work is measured.
std::vector<std::string> g_names;

// The flag matters because the library may enter a benchmark function several times and two
// benchmarks call this; a second pass would add the same sites and names again.
void fill_sites() {
  static bool done = false;
  if (done) return;
  done = true;
  ini_mutex_create();
  ini_set_str_value(INI_INSTANCE_NAME, "NOBODY");
  mal_cfg_sys_init_ex(nullptr);
  for (int i = 0; i < MAL_MAX_SITE; i++) {
    std::string inst = "EP" + std::to_string(i);
    std::string host = "192.0." + std::to_string(2 + i / 250) + "." + std::to_string(i % 250 + 1);
    mal_cfg_sys_add_ex(("S" + std::to_string(i)).c_str(), inst.c_str(), host.c_str(),
                       (udint2)(2000 + i % 8));
    g_names.push_back(inst);
  }
}

void BM_MalLookupByInstName(benchmark::State &st) {
  fill_sites();
  std::unordered_map<std::string, mal_cfg *> ref;
  for (udint2 i = 0; i < mal_cfg_sys.n_site; i++)
    ref[mal_cfg_sys.sites[i].inst_name] = &mal_cfg_sys.sites[i];
  // A fixed spread of names over the whole table.
  std::vector<size_t> order;
  // The multiplier is odd and the table size a power of two, so 2,048 successive k reach each name
  // once: k = 1 gives 433, k = 5 gives 117.
  for (size_t k = 0; k < 4096; k++) order.push_back((k * 2654435761u) % g_names.size());
  timebench::run_paired(
      st,
      [&](size_t k) {
        benchmark::DoNotOptimize(mal_cfg_get_by_inst_name(g_names[order[k % 4096]].c_str()));
      },
      [&](size_t k) {
        auto it = ref.find(g_names[order[k % 4096]]);
        benchmark::DoNotOptimize(it == ref.end() ? nullptr : it->second);
      });
}
BENCHMARK(BM_MalLookupByInstName);

void BM_MalValidate2048(benchmark::State &st) {
  fill_sites();
  timebench::run_paired<4>(
      st,
      [&](size_t) {
        mal_cfg_sys_enter();
        benchmark::DoNotOptimize(mal_cfg_sys_validate(nullptr, 0, "bench", nullptr));
        mal_cfg_sys_exit();
      },
      [&](size_t) {
        // The duplicate checks by hashing: names, instance names, host and
        // port pairs.
        std::unordered_set<std::string> names, insts, addrs;
        bool dup = false;
        for (udint2 i = 0; i < mal_cfg_sys.n_site; i++) {
          const mal_cfg &s = mal_cfg_sys.sites[i];
          // insert().second is false for a value already present, and |= does not short-circuit,
          // so all three inserts run for every site.
          dup |= !names.insert(s.name).second;
          dup |= !insts.insert(s.inst_name).second;
          dup |= !addrs.insert(std::string(s.host) + ":" + std::to_string(s.port)).second;
        }
        benchmark::DoNotOptimize(dup);
      });
}
BENCHMARK(BM_MalValidate2048)->Iterations(10);

// Ignores the text and writes 2000-01-01 with the other fields zero; out must have room for a
// kxtime.
sdint4 b_parse(void *, const char *, udint4, void *out) {
  kxtime t = {};
  t.year = 2000;
  t.month = 1;
  t.day = 1;
  memcpy(out, &t, sizeof t);
  return 0;
}

void BM_TimerMessage1000(benchmark::State &st) {
  static bool done = false;
  if (!done) {
    done = true;
    global_cfg_hook.dt_parse = b_parse;
    ntimer_cfg_sys_t *s = ntimer_cfg_sys_get();
    os_mutex2_create(&s->mutex);
    s->inited = 1;
    for (int i = 0; i < 1000; i++) {
      ntimer_cfg *t = nullptr;
      ntimer_cfg_create(nullptr, ("TIMER_" + std::to_string(i)).c_str(), &t);
      strcpy(t->describe, "a timer of the benchmark");
    }
  }
  udint4 len = 2 + ntimer_calc_timer_for_vlx(ntimer_cfg_sys_get());
  std::vector<udbyte> src(len, 1), dst(len);
  timebench::run_paired(
      st,
      [&](size_t) {
        udbyte *msg = nullptr;
        benchmark::DoNotOptimize(ntimer_build_timer_msg_for_vlx(nullptr, &msg));
        mem_free(nullptr, msg);
      },
      [&](size_t) {
        // Allocates and frees as our side does, so the ratio compares building the message with
        // copying it.
        udbyte *p = (udbyte *)mem_malloc_ex(nullptr, len, __FILE__, __LINE__);
        memcpy(p, src.data(), len);
        benchmark::DoNotOptimize(p);
        mem_free(nullptr, p);
      });
}
BENCHMARK(BM_TimerMessage1000);

}  // namespace
