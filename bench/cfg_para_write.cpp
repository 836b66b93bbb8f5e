// Run-time parameter changes and the views of the parameter file.
// BM_ScopeOneChangeVsHand: ini_set_para_value with scope 1 on a kx.ini that
// holds all 1,083 rows (re-read, regenerate, backup and new file through the
// crash-safe replacement), against the same file calls written by hand
// (read the old file; backup and new file each as temporary file, write,
// fsync, rename, directory fsync) with the text ready. ratio = hand / ours
// (goal: ours within 1.2x, ratio 0.83 or more).
// BM_ScopeOneChangeNoFiles: the same change without the two replacements.
// BM_MsgBuild: ini_msg_build, with the share its re-read of the file record
// takes. BM_GenIniCache: ini_gen_ini_cache_in_mem of the same file record.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "cfg_dll/ini.h"
#include "cfg_dll/ini_default.h"
#include "cfg_dll/ini_look.h"
#include "cfg_dll/ini_para.h"
#include "cfg_dll/ini_write.h"
#include "knl/kxstr.h"
#include "knl/mem2_pool.h"
#include "knl/rt_memobj.h"

namespace {

using clk = std::chrono::steady_clock;

template <class F>
double us(F &&f) {
  const auto t0 = clk::now();
  f();
  return std::chrono::duration<double, std::micro>(clk::now() - t0).count();
}

// A scratch kx.ini naming every row that is no key, at its default.
struct Scratch {
  std::string dir, path;
  bool ok = false;
  Scratch() {
    char tmpl[] = "./kxpara_bench_XXXXXX";
    char real[PATH_MAX];
    if (mkdtemp(tmpl) == nullptr || realpath(tmpl, real) == nullptr) return;
    dir = real;
    path = dir + "/kx.ini";
    ini_mutex_create();
    for (ini_info *r : {&default_ini_info, &global_ini_info, &temp_ini_info})
      ini_set_default_value_low(r, 0);
    snprintf(global_ini_info.config_path, sizeof global_ini_info.config_path, "%s", dir.c_str());
    snprintf(global_ini_info.ini_path, sizeof global_ini_info.ini_path, "%s", path.c_str());
    std::string t = "CONFIG_PATH = " + dir + "\n";
    for (sdint4 n = 0; n < ini_get_para_num(); n++) {
      if (kxini_extra_array[n].secret || n == INI_CONFIG_PATH) continue;
      const kxini_extra &x = kxini_extra_array[n];
      t += std::string(kxini_alter_array_1[n].name) + " = ";
      if (x.type == INI_TYPE_INT) t += std::to_string(ini_default_value(n));
      if (x.type == INI_TYPE_DOUBLE) t += std::to_string(x.dflt);
      if (x.type == INI_TYPE_STR && x.dflt_text != nullptr) t += x.dflt_text;
      t += "\n";
    }
    std::ofstream(path, std::ios::binary) << t;
    ok = true;
  }
  ~Scratch() {
    if (!dir.empty()) system(("rm -rf '" + dir + "'").c_str());
  }
};

std::string slurp(const std::string &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

// The hand-written replacement: temporary file, write, fsync, rename,
// directory fsync.
void replace_by_hand(const std::string &dir, const std::string &path, const std::string &text) {
  const std::string tmp = path + ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  benchmark::DoNotOptimize(write(fd, text.data(), text.size()));
  fsync(fd);
  close(fd);
  rename(tmp.c_str(), path.c_str());
  const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    fsync(d);
    close(d);
  }
}

void BM_ScopeOneChangeVsHand(benchmark::State &st) {
  Scratch s;
  udint4 v = 5;
  if (!s.ok || ini_set_para_value(nullptr, 1, "CKPT_INTERVAL", &v) != 0) {
    st.SkipWithError("no scratch kx.ini");
    return;
  }
  const std::string text = slurp(s.path), bak = s.dir + "/hand.kxbak", out = s.dir + "/hand.ini";
  replace_by_hand(s.dir, out, text);
  auto ours = [&] {
    v = v == 5 ? 6 : 5;
    benchmark::DoNotOptimize(ini_set_para_value(nullptr, 1, "CKPT_INTERVAL", &v));
  };
  auto hand = [&] {
    replace_by_hand(s.dir, bak, slurp(out));
    replace_by_hand(s.dir, out, text);
  };
  double t_ours = 0, t_ref = 0;
  bool ours_first = true;
  for (auto _ : st) {
    if (ours_first) {
      t_ours += us(ours);
      t_ref += us(hand);
    } else {
      t_ref += us(hand);
      t_ours += us(ours);
    }
    ours_first = !ours_first;
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["ours_us"] = t_ours / n;
  st.counters["ref_us"] = t_ref / n;
  st.counters["ratio"] = t_ours > 0 ? t_ref / t_ours : 0;
}

// The same change with the two replacements left out (report): what the
// change costs beside the file calls the hand side makes too.
sdint4 no_replace(rt_env *, const char *, const char *, size_t) { return 0; }

void BM_ScopeOneChangeNoFiles(benchmark::State &st) {
  Scratch s;
  udint4 v = 5;
  ini_para_set_replace(no_replace);
  if (!s.ok) {
    st.SkipWithError("no scratch kx.ini");
    ini_para_set_replace(nullptr);
    return;
  }
  for (auto _ : st) {
    v = v == 5 ? 6 : 5;
    benchmark::DoNotOptimize(ini_set_para_value(nullptr, 1, "CKPT_INTERVAL", &v));
  }
  ini_para_set_replace(nullptr);
}

void BM_MsgBuild(benchmark::State &st) {
  Scratch s;
  if (!s.ok) {
    st.SkipWithError("no scratch kx.ini");
    return;
  }
  double t_msg = 0, t_read = 0;
  for (auto _ : st) {
    udbyte *m = nullptr;
    udint4 len = 0;
    t_msg += us([&] { benchmark::DoNotOptimize(ini_msg_build(nullptr, 0, &m, &len)); });
    mem_free(nullptr, m);
    t_read += us([&] {
      ini_enter();
      benchmark::DoNotOptimize(ini_read_tmp_ini_info(nullptr));
      ini_leave();
    });
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["msg_us"] = t_msg / n;
  st.counters["reread_us"] = t_read / n;
  st.counters["reread_share"] = t_msg > 0 ? t_read / t_msg : 0;
}

void BM_GenIniCache(benchmark::State &st) {
  Scratch s;
  rt_memobj *mo = rt_memobj_vpool_create_ex(nullptr, "bench", 64 * 1024, KX_FLINE);
  if (!s.ok || mo == nullptr) {
    st.SkipWithError("no scratch kx.ini");
    return;
  }
  ini_enter();
  ini_read_tmp_ini_info(nullptr);
  kxstr *str = kxstr_create(nullptr, mo, 64 * 1024);
  for (auto _ : st) {
    kxstr_init(str);
    benchmark::DoNotOptimize(ini_gen_ini_cache_in_mem(nullptr, mo, str));
  }
  ini_leave();
  st.counters["bytes"] = static_cast<double>(kxstr_get_len(str));
  kxstr_free(nullptr, mo, str);
  rt_memobj_destroy(nullptr, mo);
}

}  // namespace

BENCHMARK(BM_ScopeOneChangeVsHand)->Iterations(200);
BENCHMARK(BM_ScopeOneChangeNoFiles)->Iterations(200);
BENCHMARK(BM_MsgBuild)->Iterations(200);
BENCHMARK(BM_GenIniCache);
