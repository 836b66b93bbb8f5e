// The version-1 cluster-resource disk: a group query (a 4 KiB re-read and
// its checksum) and an endpoint query (a 64 KiB re-read) against a pread of
// the same size at the same place of the same file. Both sides run back to
// back in every iteration; the counters are the two times and their ratio
// (reference / ours: above 1, ours is faster).
#include "dcr_dll/dcr_disk.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/time_paired.h"
#include "os/os_checksum.h"

namespace {

void put(int fd, off_t off, std::vector<udbyte> r, size_t sum_off) {
  udint4 s = os_file_gen_checksum(r.data(), (udint4)sum_off, 4);
  for (int i = 0; i < 4; i++) r[sum_off + i] = (udbyte)(s >> (8 * i));
  if (pwrite(fd, r.data(), r.size(), off) != (ssize_t)r.size()) abort();
}

struct Fixture {
  std::string dir, path;
  int fd = -1;
  Fixture() {
    char tmpl[] = "/tmp/zql_bench_dcr_XXXXXX";
    const char *d = mkdtemp(tmpl);
    if (d == nullptr) abort();
    dir = d;
    path = dir + "/dcr.asm";
    fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || ftruncate(fd, 0xC01000) != 0) abort();
    std::vector<udbyte> h(512, 0);
    h[0] = 126;
    h[8] = 4099 & 0xFF;
    h[9] = 4099 >> 8;
    const udint4 magic = 0x75658377;
    for (int i = 0; i < 4; i++) h[12 + i] = (udbyte)(magic >> (8 * i));
    put(fd, 0, h, 508);
    std::vector<udbyte> c(4096, 0);
    const udint4 sig = 0x4B784852;
    for (int i = 0; i < 4; i++) c[i] = (udbyte)(sig >> (8 * i));
    c[4] = 261 & 0xFF;
    c[5] = 261 >> 8;
    c[6] = 1;
    put(fd, 0x800000, c, 4092);
    std::vector<udbyte> g(4096, 0);
    g[0] = 2;
    g[130] = 1;
    put(fd, 0x801000, g, 4092);
    std::vector<udbyte> e(65536, 0);
    e[4] = 'e';
    put(fd, 0x901000, e, 0xFFFC);
    if (dcr_sys_init(nullptr, path.c_str(), nullptr, nullptr, nullptr) != 0) abort();
  }
  ~Fixture() {
    dcr_sys_destroy(nullptr);
    close(fd);
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void BM_GroupQuery(benchmark::State &st) {
  Fixture &f = fixture();
  std::vector<udbyte> buf(4096);
  dcr_grp_info g;
  timebench::run_paired(
      st, [&](size_t) { benchmark::DoNotOptimize(dcr_dll_get_grp_info(0, &g)); },
      [&](size_t) { benchmark::DoNotOptimize(pread(f.fd, buf.data(), 4096, 0x801000)); });
}
BENCHMARK(BM_GroupQuery);

void BM_EndpointQuery(benchmark::State &st) {
  Fixture &f = fixture();
  std::vector<udbyte> buf(65536);
  dcr_ep_info e;
  timebench::run_paired(
      st, [&](size_t) { benchmark::DoNotOptimize(dcr_dll_get_ep_info_by_type(2, 0, &e)); },
      [&](size_t) { benchmark::DoNotOptimize(pread(f.fd, buf.data(), 65536, 0x901000)); });
}
BENCHMARK(BM_EndpointQuery);

}  // namespace
