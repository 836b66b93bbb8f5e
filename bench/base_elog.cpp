// One event-log record against fprintf of a line to the same file.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "err/elog.h"

namespace {

struct LogFile {
  std::string dir;
  LogFile() {
    char tmpl[] = "/tmp/zql_bench_elog_XXXXXX";
    dir = mkdtemp(tmpl);
    elog_set_log_dir(dir.c_str());
    elog_dll_set_elog_flag(1);
    elog_dll_var_init(1, 0, "bench", "bench", 0, 0);
  }
  std::string path() const { return dir + "/bench.log"; }
  ~LogFile() {
    elog_disable();
    std::string cmd = "rm -rf '" + dir + "'";
    (void)system(cmd.c_str());
  }
};

LogFile &log_file() {
  static LogFile f;
  return f;
}

void BM_elog_report_ex(benchmark::State &state) {
  log_file();
  int i = 0;
  for (auto _ : state)
    elog_report_ex(ELOG_WARNING, "session %d: statement %s failed, code %d", i++, "S1", -70019);
}

// Buffered: records sit in the process until the buffer fills.
void BM_fprintf(benchmark::State &state) {
  FILE *f = fopen(log_file().path().c_str(), "a");
  int i = 0;
  for (auto _ : state) fprintf(f, "session %d: statement %s failed, code %d\n", i++, "S1", -70019);
  fclose(f);
}

// Each line handed to the system, as the log does.
void BM_fprintf_fflush(benchmark::State &state) {
  FILE *f = fopen(log_file().path().c_str(), "a");
  int i = 0;
  for (auto _ : state) {
    fprintf(f, "session %d: statement %s failed, code %d\n", i++, "S1", -70019);
    fflush(f);
  }
  fclose(f);
}

// Disabled log: the cost a call site pays when nothing is written.
void BM_elog_report_ex_disabled(benchmark::State &state) {
  elog_disable();
  int i = 0;
  for (auto _ : state)
    elog_report_ex(ELOG_WARNING, "session %d: statement %s failed, code %d", i++, "S1", -70019);
  elog_dll_var_init(1, 0, "bench", "bench", 0, 0);
}

}  // namespace

BENCHMARK(BM_elog_report_ex);
BENCHMARK(BM_fprintf);
BENCHMARK(BM_fprintf_fflush);
BENCHMARK(BM_elog_report_ex_disabled);
