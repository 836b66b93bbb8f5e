// A 10,000-line configuration file (20 sections of 500 keys, comments and
// quoted values) read by the generic reader into a counting family, against
// inih's ini_parse_string into a counting handler over the same bytes. Each
// iteration times one read of each side back to back, in alternating order;
// ratio = inih time / ours (above 1: ours is faster).
#include <benchmark/benchmark.h>
#include <ini.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "cfg_dll/ini_other.h"

namespace {

// The key names come from the key table, so every key line costs a lookup.
std::string make_text() {
  std::string t;
  for (int s = 0; s < 20; s++) {
    t += "# section " + std::to_string(s) + "\n[SITE" + std::to_string(s) + "]\n";
    for (int k = 0; k < 499; k++) {
      const other_ini_info *row = ini_get_other_ini_info_by_index((s * 500 + k) % OTHER_INI_COUNT);
      if (k % 50 == 0)
        t += "; a comment line\n";
      else if (row->is_string)
        t += std::string(row->name) + " = 'v''" + std::to_string(k) + "' # q\n";
      else
        t += std::string(row->name) + " = " + std::to_string(k) + "\n";
    }
  }
  return t;
}

long g_sections, g_keys;

sdint4 count_section(rt_env *, void *, const char *, void **, void **, const char *) {
  g_sections++;
  return 0;
}
sdint4 count_key(rt_env *, void *, void *, void *, const char *key, const char *value,
                 const char *) {
  g_keys += ini_get_other_ini_array_index(key) >= 0;
  return 0;
}
int inih_count(void *, const char *, const char *name, const char *) {
  g_keys += ini_get_other_ini_array_index(name) >= 0;
  return 1;
}

void BM_ReadConfigFile(benchmark::State &st) {
  std::string text = make_text();
  char path[] = "/tmp/zql_cfgbench_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size()) {
    st.SkipWithError("cannot write the file");
    return;
  }
  close(fd);
  ini_other_family fam{count_section, count_key, nullptr, nullptr, nullptr};
  ini_other_family_set(INI_OTHER_MAL, &fam);
  using clock = std::chrono::steady_clock;
  double t_ours = 0, t_ref = 0;
  long keys_ours = 0, keys_ref = 0;
  bool ours_first = true;
  auto ours = [&] {
    g_keys = 0;
    auto t0 = clock::now();
    ini_read_other_info_for_posix(nullptr, path, INI_OTHER_MAL);
    t_ours += std::chrono::duration<double, std::micro>(clock::now() - t0).count();
    keys_ours = g_keys;
  };
  auto ref = [&] {
    g_keys = 0;
    auto t0 = clock::now();
    ini_parse_string(text.c_str(), inih_count, nullptr);
    t_ref += std::chrono::duration<double, std::micro>(clock::now() - t0).count();
    keys_ref = g_keys;
  };
  for (auto _ : st) {
    if (ours_first) {
      ours();
      ref();
    } else {
      ref();
      ours();
    }
    ours_first = !ours_first;
  }
  if (keys_ours != keys_ref) st.SkipWithError("the two sides counted different keys");
  st.counters["ours_us"] = t_ours / (double)st.iterations();
  st.counters["ref_us"] = t_ref / (double)st.iterations();
  st.counters["ratio"] = t_ours > 0 ? t_ref / t_ours : 0;
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) st.counters["load1"] = load[0];
  ini_other_family_set(INI_OTHER_MAL, nullptr);
  unlink(path);
}
BENCHMARK(BM_ReadConfigFile)->Unit(benchmark::kMicrosecond);

}  // namespace
