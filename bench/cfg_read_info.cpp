// ini_read_info (start-up A: defaults, the file, the end-of-file steps, the
// path checks and the whole-record validation) of a 10,000-line kx.ini of
// catalogue rows with comments and quoted values, against inih's ini_parse
// of the same file into a std::unordered_map. Every key line of ours finds
// its row through the name index (ini_get_kxini_array_index, checked against
// the scan in tests/cfg_dll). Each iteration times one read of each side back
// to back, in alternating order; ratio = inih / ours (above 1: ours faster).
// ZQL_BENCH_KEEP_INI=<path> keeps a copy of the file.
#include <benchmark/benchmark.h>
#include <ini.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <unordered_map>

#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_read.h"

namespace {

sdint4 is_dir(const char *p) {
  struct stat st;
  return stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}
sdint4 is_file(const char *p) {
  struct stat st;
  return stat(p, &st) == 0 && S_ISREG(st.st_mode);
}

// Text rows without a rule of their own, written quoted.
const sdint4 kTextRows[] = {INI_EP_GROUP_NAME, INI_AP_GROUP_NAME, INI_TRC_LOG_MODULE,
                            INI_SQLTUNE_CATEGORY, INI_SVR_LOG_NAME};

std::string make_file(const std::string &dir) {
  std::string t = "INSTANCE_NAME = KXBENCH\nSYSTEM_PATH = " + dir + "\nCTL_PATH = " + dir +
                  "/kx.ctl\nTEMP_PATH = " + dir + "\nBAK_PATH = " + dir + "\n";
  int lines = 5, row = 0, text = 0;
  while (lines < 10000) {
    if (lines % 25 == 0) {
      t += "#a comment line between the rows\n";
    } else if (lines % 7 == 0) {
      const sdint4 n = kTextRows[text++ % 5];
      t += std::string(kxini_alter_array_1[n].name) + " = 'value " + std::to_string(lines) +
           "' # quoted\n";
    } else {
      sdint4 n;
      do {
        n = row++ % KXINI_COUNT;
      } while (kxini_extra_array[n].type != INI_TYPE_INT || kxini_extra_array[n].secret ||
               n == INI_ISOLATION_LEVEL || n == INI_MPP_INI || n == INI_MAL_INI ||
               n == INI_TIMER_INI || n == INI_DFS_INI || n == INI_ARCH_INI || n == INI_KXTHRD_INI ||
               n == INI_DPC_MODE || n == INI_MONITOR_TIME || n == INI_MONITOR_SYNC_EVENT);
      t += std::string(kxini_alter_array_1[n].name) + " = " + std::to_string(ini_default_value(n)) +
           "\n";
    }
    lines++;
  }
  return t;
}

int inih_put(void *user, const char *, const char *name, const char *value) {
  (*(std::unordered_map<std::string, std::string> *)user)[name] = value;
  return 1;
}

using clk = std::chrono::steady_clock;

void BM_ReadInfoVsInih(benchmark::State &st) {
  char tmpl[] = "./kxini_bench_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    st.SkipWithError("no scratch directory");
    return;
  }
  char real[PATH_MAX];
  realpath(tmpl, real);
  const std::string dir = real, path = dir + "/kx.ini";
  std::ofstream(dir + "/kx.ctl") << "";
  global_cfg_hook.dir_exist = is_dir;
  global_cfg_hook.file_exist = is_file;
  const std::string text = make_file(dir);
  std::ofstream(path, std::ios::binary) << text;
  // A copy for the configparser timing of bench/cfg_read_info.py.
  if (const char *keep = getenv("ZQL_BENCH_KEEP_INI"))
    std::ofstream(keep, std::ios::binary) << text;
  if (ini_read_info(nullptr, path.c_str(), 0) != 0) {
    st.SkipWithError("the file does not read");
    return;
  }
  auto ours = [&] { benchmark::DoNotOptimize(ini_read_info(nullptr, path.c_str(), 0)); };
  auto ref = [&] {
    std::unordered_map<std::string, std::string> m;
    benchmark::DoNotOptimize(ini_parse(path.c_str(), inih_put, &m));
    benchmark::DoNotOptimize(m.size());
  };
  auto run = [](auto &&f) {
    auto t0 = clk::now();
    f();
    return std::chrono::duration<double, std::micro>(clk::now() - t0).count();
  };
  double t_ours = 0, t_ref = 0;
  bool ours_first = true;
  for (auto _ : st) {
    if (ours_first) {
      t_ours += run(ours);
      t_ref += run(ref);
    } else {
      t_ref += run(ref);
      t_ours += run(ours);
    }
    ours_first = !ours_first;
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["ours_us"] = t_ours / n;
  st.counters["ref_us"] = t_ref / n;
  st.counters["ratio"] = t_ours > 0 ? t_ref / t_ours : 0;
  unlink(path.c_str());
  unlink((dir + "/kx.ctl").c_str());
  rmdir(dir.c_str());
}

}  // namespace

BENCHMARK(BM_ReadInfoVsInih);
