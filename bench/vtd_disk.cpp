// The version-1 voting disk: a heartbeat (vtd_blk_timestamp_flush, a
// 512-byte positioned write and the flush that follows it on a file)
// against pwrite + fdatasync of 512 bytes at the same place of the same
// file, and the heartbeat read against a pread of 512 bytes. Both sides run
// back to back in every iteration; the counters are the two times and their
// ratio (reference / ours: above 1, ours is faster).
#include "dcr_dll/vtd_disk.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/time_paired.h"

namespace {

struct Fixture {
  std::string dir, path;
  int fd = -1;
  // Slot 0 of group 0, its timestamp sector.
  static constexpr off_t kTs = 0x800000 + 1024 + 4096 + 512;
  Fixture() {
    // A disk-backed directory: the flush must reach storage.
    const char *base = getenv("ZQL_BENCH_DIR");
    std::string tmpl = std::string(base != nullptr ? base : "/var/tmp") + "/zql_bench_vtd_XXXXXX";
    std::vector<char> t(tmpl.begin(), tmpl.end());
    t.push_back(0);
    const char *d = mkdtemp(t.data());
    if (d == nullptr) abort();
    dir = d;
    path = dir + "/vote.asm";
    fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || ftruncate(fd, 0x800000 + 1024 + 20 * 0x21000) != 0) abort();
    std::vector<udbyte> s(512, 0);
    for (off_t off = 0; off < 0x900000; off += 512)  // allocated, not sparse
      if (pwrite(fd, s.data(), 512, off) != 512) abort();
    fdatasync(fd);
    if (vtd_sys_open(path.c_str(), 0) != 0) abort();
  }
  ~Fixture() {
    vtd_sys_close();
    close(fd);
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void BM_TimestampFlush(benchmark::State &st) {
  Fixture &f = fixture();
  alignas(512) udbyte buf[512] = {};
  timebench::run_paired(
      st, [&](size_t k) { benchmark::DoNotOptimize(vtd_blk_timestamp_flush(0, 0, k, 4, 169)); },
      [&](size_t k) {
        buf[0] = (udbyte)k;
        benchmark::DoNotOptimize(pwrite(f.fd, buf, 512, Fixture::kTs));
        benchmark::DoNotOptimize(fdatasync(f.fd));
      });
}
BENCHMARK(BM_TimestampFlush);

void BM_TimestampRead(benchmark::State &st) {
  Fixture &f = fixture();
  alignas(512) udbyte buf[512];
  udint8 ts = 0;
  timebench::run_paired(
      st, [&](size_t) { benchmark::DoNotOptimize(vtd_blk_timestamp_read(0, 0, &ts)); },
      [&](size_t) { benchmark::DoNotOptimize(pread(f.fd, buf, 512, Fixture::kTs)); });
}
BENCHMARK(BM_TimestampRead);

}  // namespace
