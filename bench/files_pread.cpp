// Positioned 8 KiB reads through os_file_read_by_offset against pread, on a
// 32 MiB file held in the page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "os/os_file.h"

namespace {

constexpr size_t k_file = 32 << 20;
constexpr size_t k_read = 8192;

// Built once and shared by both benchmarks, so they read the same file at the same offsets in the
// same order.
struct File {
  std::string path;
  int fd = -1;
  std::vector<long> offsets;
  File() {
    char tmpl[] = "/tmp/zql_bench_pread_XXXXXX";
    fd = mkstemp(tmpl);
    path = tmpl;
    std::vector<char> block(1 << 20, 'x');
    for (size_t i = 0; i < k_file / block.size(); i++)
      if (write(fd, block.data(), block.size()) < 0) break;
    // The open descriptor keeps the data alive after the name is gone, and the system frees the
    // space when the process ends.
    unlink(tmpl);
    std::mt19937 rng(3);
    // Offsets are drawn ahead of the timed loops. Each is a multiple of 8192 below 32 MiB: a draw
    // of 5 gives 40960, and the highest, 4095 * 8192, still leaves a full block to read.
    for (int i = 0; i < 4096; i++) offsets.push_back((rng() % (k_file / k_read)) * k_read);
  }
};

File &file() {
  static File f;
  return f;
}

void BM_os_file_read_by_offset(benchmark::State &st) {
  File &f = file();
  std::vector<char> buf(k_read);
  size_t i = 0;
  for (auto _ : st) {
    // The mask wraps the index after 4096 reads and works only while the number of offsets is that
    // power of two.
    benchmark::DoNotOptimize(
        os_file_read_by_offset(f.fd, f.offsets[i++ & 4095], buf.data(), k_read));
  }
  st.SetBytesProcessed(st.iterations() * k_read);
}
BENCHMARK(BM_os_file_read_by_offset);

void BM_pread(benchmark::State &st) {
  File &f = file();
  std::vector<char> buf(k_read);
  size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(pread(f.fd, buf.data(), k_read, f.offsets[i++ & 4095]));
  }
  st.SetBytesProcessed(st.iterations() * k_read);
}
BENCHMARK(BM_pread);

}  // namespace
