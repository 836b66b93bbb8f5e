// MPP hash maps: routing 1,024-row batches of folds to sites and to mail
// sites against a plain map[fold % 10000] loop, and one pass of taking a
// site out of the map.
#include <benchmark/benchmark.h>
#include <string.h>

#include <string>
#include <vector>

#include "cfg_dll/mal_cfg.h"
#include "cfg_dll/mpp_cfg.h"
#include "time_paired.h"

namespace {

constexpr size_t kRows = 1024;

std::vector<udint4> g_folds;

// 16 sites, each with its mail site, the map round-robin over them.
void fill() {
  static bool done = false;
  if (done) return;
  done = true;
  mal_cfg_sys_pre_init();
  mpp_cfg_sys_reset(&mpp_cfg_sys);
  const udint2 n = 16;
  mal_cfg_sys.n_site = n;
  for (udint2 i = 0; i < n; i++) {
    mal_cfg &m = mal_cfg_sys.sites[i];
    snprintf(m.inst_name, sizeof m.inst_name, "EP%02u", (unsigned)i);
    m.seqno = i;
    mpp_cfg &s = mpp_cfg_sys.sites[i];
    mpp_cfg_init(&s, ("S" + std::to_string(i)).c_str());
    snprintf(s.inst_name, sizeof s.inst_name, "EP%02u", (unsigned)i);
    s.seqno = i;
    s.mal = &m;
    mpp_cfg_sys.order[i] = i;
  }
  mpp_cfg_sys.n_site = n;
  std::vector<udint2> scratch(MPP_MAP_SLOTS);
  mpp_cfg_hash_map_init(n, mpp_cfg_sys.order, MPP_MAP_SLOTS, scratch.data(), mpp_cfg_sys.cur_map);
  memcpy(mpp_cfg_sys.old_map, mpp_cfg_sys.cur_map, sizeof mpp_cfg_sys.old_map);
  for (size_t k = 0; k < 64 * kRows; k++) g_folds.push_back((udint4)(k * 2654435761u));
}

const udint4 *batch(size_t k) { return &g_folds[(k % 64) * kRows]; }

// A routing form, given a batch of folds and the output, against the plain
// map[fold % 10000] loop over the same batch.
template <class Route>
void route_paired(benchmark::State &st, Route &&route) {
  fill();
  std::vector<udint2> out(kRows);
  const udint2 *map = mpp_cfg_sys.cur_map;
  timebench::run_paired<16>(
      st,
      [&](size_t k) {
        route(batch(k), out.data());
        benchmark::DoNotOptimize(out.data());
      },
      [&](size_t k) {
        const udint4 *f = batch(k);
        for (size_t i = 0; i < kRows; i++) out[i] = map[f[i] % 10000];
        benchmark::DoNotOptimize(out.data());
      });
}

void BM_MppSeqnoByHashFold1024(benchmark::State &st) {
  route_paired(st, [](const udint4 *f, udint2 *out) {
    for (size_t i = 0; i < kRows; i++) out[i] = mpp_cfg_get_ep_seqno_by_hash_fold(f[i], 0);
  });
}
BENCHMARK(BM_MppSeqnoByHashFold1024);

void BM_MppMalSiteArrByHashMap1024(benchmark::State &st) {
  route_paired(st, [](const udint4 *f, udint2 *out) {
    mpp_cfg_get_mal_site_arr_by_hash_map(4, kRows, f, out, 0);
  });
}
BENCHMARK(BM_MppMalSiteArrByHashMap1024);

// One pass over the 10,000 slots taking site 5 out, on a copy of the record
// restored before each call (the copy is the reference side).
void BM_MppHashmapDeleteOneSite(benchmark::State &st) {
  fill();
  mpp_cfg_sys_t *work = new mpp_cfg_sys_t(mpp_cfg_sys);
  work->sites[5].err = 1;  // failed: its slots go to the 15 others
  timebench::run_paired<4>(
      st,
      [&](size_t) {
        memcpy(work->cur_map, mpp_cfg_sys.cur_map, sizeof work->cur_map);
        mpp_cfg_hashmap_delete_one_site(work, 5);
        benchmark::DoNotOptimize(work->cur_map);
      },
      [&](size_t) {
        memcpy(work->cur_map, mpp_cfg_sys.cur_map, sizeof work->cur_map);
        benchmark::DoNotOptimize(work->cur_map);
      });
  delete work;
}
BENCHMARK(BM_MppHashmapDeleteOneSite);

}  // namespace
