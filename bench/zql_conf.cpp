// Reading a service file of 100,000 services (conf_get_global_conf_value_with_path,
// then conf_destroy_global_conf) against reading the same bytes with
// std::getline into std::unordered_map<std::string, std::string> (key and
// value split at '=' and trimmed), the plain form of the same work.
#include "zql/src/core/zql_conf.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unordered_map>

namespace {

constexpr int kServices = 100000;

struct service_file {
  service_file() {
    char tmpl[] = "/tmp/zql_bench_conf_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    dir = tmpl;
    path = dir + "/" ZQL_SVC_FILE_NAME;
    std::ofstream f(path, std::ios::binary);
    char line[64];
    for (int i = 0; i < kServices; i++) {
      // Six digits keep all 100,000 names distinct (S000000 to S099999), which both count checks
      // rely on. The port stays within 1 to 65535: service 65534 gets 65535 and service 65535
      // starts again at 1.
      snprintf(line, sizeof line, "S%06d = (127.0.0.1:%d, [::1]:5237)\n", i, 1 + i % 65535);
      f << line;
    }
  }
  ~service_file() {
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  std::string dir, path;
};

// Built on the first call and shared by both benchmarks, so they read the same bytes; the file and
// its directory are removed at process exit.
const service_file &file() {
  static service_file f;
  return f;
}

void BM_ConfRead(benchmark::State &state) {
  const std::string &path = file().path;
  for (auto _ : state) {
    global_conf c;
    if (conf_get_global_conf_value_with_path(nullptr, path.c_str(), &c) != 0 ||
        c.n_svc != kServices)
      state.SkipWithError("file not read");
    benchmark::DoNotOptimize(c.svc_list);
    // Freed inside the timed loop, because the map on the other side is also destroyed in each
    // iteration.
    conf_destroy_global_conf(&c);
  }
  state.SetItemsProcessed(state.iterations() * kServices);
}
BENCHMARK(BM_ConfRead)->Unit(benchmark::kMillisecond);

// Works on the half-open range [b, e) and returns an empty string if it holds only blanks. In
// "S000001 = (" the '=' is at 8, so the key range [0, 8) shrinks to [0, 7).
std::string trimmed(const std::string &s, size_t b, size_t e) {
  while (b < e && (s[b] == ' ' || s[b] == '\t')) b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
  return s.substr(b, e - b);
}

void BM_GetlineIntoUnorderedMap(benchmark::State &state) {
  const std::string &path = file().path;
  for (auto _ : state) {
    std::ifstream f(path, std::ios::binary);
    std::unordered_map<std::string, std::string> m;
    std::string line;
    while (std::getline(f, line)) {
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      m.emplace(trimmed(line, 0, eq), trimmed(line, eq + 1, line.size()));
    }
    // A repeated key would not be inserted twice, so equality also shows that no line was lost.
    if (m.size() != kServices) state.SkipWithError("file not read");
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * kServices);
}
BENCHMARK(BM_GetlineIntoUnorderedMap)->Unit(benchmark::kMillisecond);

}  // namespace
