// The mirrored disk set: vtd3_write_buf (stamped, written by one I/O thread
// per copy, returning at the majority) against pwrite + fdatasync of the
// same bytes to the n copy files in turn, and against one file; the
// consistent read vtd3_read_buf (page cache) against pread of the n files
// in turn; the heartbeat (timestamp flush + read) on 3 copies against
// pwrite + fdatasync + pread of one 512-byte sector of one file, of the
// three files in turn and of the three at once. Both sides
// run back to back in every iteration; the counters are the two times and
// their ratio (reference / ours: above 1, ours is faster).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/time_paired.h"
#include "dcr_dll/vtd3_io.h"
#include "dcr_dll/vtd3_sys.h"
#include "dcr_dll/vtd3_vote.h"
#include "os/os_checksum.h"

namespace {

constexpr size_t kMiB = 0x100000;
constexpr udint4 kX = 8;  // first AU of the voting area

void put16(udbyte *p, unsigned v) {
  p[0] = (udbyte)v;
  p[1] = (udbyte)(v >> 8);
}
void put32(udbyte *p, udint4 v) {
  for (int i = 0; i < 4; i++) p[i] = (udbyte)(v >> (8 * i));
}
void seal(udbyte *s, udint4 n) { put32(s + n, os_file_gen_checksum(s, n, 4)); }

// n copies in n directories of a disk-backed file system, the area allocated.
struct Set {
  std::string root;
  std::vector<std::string> dirs, paths;
  std::vector<int> fds;
  explicit Set(unsigned n) {
    const char *base = getenv("ZQL_BENCH_DIR");
    std::string tmpl = std::string(base != nullptr ? base : "/var/tmp") + "/zql_bench_vtd3_XXXXXX";
    std::vector<char> t(tmpl.begin(), tmpl.end());
    t.push_back(0);
    if (mkdtemp(t.data()) == nullptr) abort();
    root = t.data();
    for (unsigned i = 0; i < n; i++) {
      dirs.push_back(root + "/d" + std::to_string(i));
      mkdir(dirs.back().c_str(), 0700);
      paths.push_back(dirs.back() + "/disk" + std::to_string(i) + ".asm");
    }
    for (unsigned i = 0; i < n; i++) write_copy(i, n);
    std::string list;
    for (const auto &d : dirs) list += (list.empty() ? "" : ",") + d;
    if (vtd3_sys_open(list.c_str(), 0, 0xFFFF, 0, 0, 0) != 0) abort();
    for (const auto &p : paths) fds.push_back(open((p + ".ref").c_str(), O_RDWR | O_CREAT, 0644));
    std::vector<udbyte> z(64 * 1024, 0);
    for (int fd : fds)
      if (pwrite(fd, z.data(), z.size(), 0) != (ssize_t)z.size()) abort();
  }
  void write_copy(unsigned i, unsigned n) {
    int fd = open(paths[i].c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
    if (fd < 0 || ftruncate(fd, (off_t)(kX + 1) * kMiB) != 0) abort();
    std::vector<udbyte> s0(512, 0), aud(512, 0), tab(2560, 0), ent(512, 0), area(kMiB, 0);
    put16(&s0[0], 1);
    put16(&s0[2], i);
    put32(&s0[8], VTD3_DISK_VER);
    put32(&s0[12], VTD3_MAGIC);
    put16(&s0[16], VTD3_GROUP_ID);
    put32(&s0[18], 0x5EED);
    put16(&s0[110], 1);
    seal(s0.data(), 252);
    udbyte *d = &s0[kX * 32];
    put16(d + 24, 13);
    put16(d + 30, (unsigned)((os_file_gen_checksum(d, 30, 4) & 0xFFFF) + 0x1111) & 0xFFFF);
    put16(&aud[0], VTD3_GROUP_ID);
    put32(&aud[2], 0x5EED);
    put32(&aud[6], 3);
    put16(&aud[10], 2);
    put16(&aud[44], 1);
    put16(&aud[52], n);
    put32(&aud[58], 2);
    seal(aud.data(), 508);
    for (unsigned k = 0; k < n; k++) std::memcpy(&tab[k * 512], paths[k].c_str(), paths[k].size());
    put16(&ent[0], 13);
    put32(&ent[265], kX);
    seal(ent.data(), 508);
    if (pwrite(fd, area.data(), area.size(), (off_t)kX * kMiB) != (ssize_t)area.size() ||
        pwrite(fd, s0.data(), 512, 0) != 512 || pwrite(fd, aud.data(), 512, kMiB) != 512 ||
        pwrite(fd, tab.data(), tab.size(), kMiB + 1024) != (ssize_t)tab.size() ||
        pwrite(fd, ent.data(), 512, 2 * kMiB + 12 * 512) != 512)
      abort();
    fdatasync(fd);
    close(fd);
  }
  ~Set() {
    vtd3_sys_close();
    for (size_t i = 0; i < paths.size(); i++) {
      close(fds[i]);
      unlink((paths[i] + ".ref").c_str());
      unlink(paths[i].c_str());
      rmdir(dirs[i].c_str());
    }
    rmdir(root.c_str());
  }
};

struct alignas(512) Buf {
  udbyte b[64 * 1024];
};

// One set open at a time: the set is process-wide.
std::unique_ptr<Set> g_set;
Set &set_of(unsigned n) {
  if (!g_set || g_set->paths.size() != n) {
    g_set.reset();
    g_set = std::make_unique<Set>(n);
  }
  return *g_set;
}

void BM_Write(benchmark::State &st) {
  unsigned n = (unsigned)st.range(0), len = (unsigned)st.range(1);
  bool one = st.range(2) != 0;
  Set &s = set_of(n);
  static Buf w, r;
  timebench::run_paired(
      st, [&](size_t) { benchmark::DoNotOptimize(vtd3_write_buf(0, w.b, len, 0, nullptr)); },
      [&](size_t k) {
        r.b[0] = (udbyte)k;
        for (unsigned i = 0; i < (one ? 1u : n); i++) {
          benchmark::DoNotOptimize(pwrite(s.fds[i], r.b, len, 0));
          benchmark::DoNotOptimize(fdatasync(s.fds[i]));
        }
      });
}
BENCHMARK(BM_Write)
    ->ArgNames({"copies", "bytes", "one_file"})
    ->Args({3, 4096, 0})
    ->Args({3, 65536, 0})
    ->Args({5, 4096, 0})
    ->Args({5, 65536, 0})
    ->Args({3, 4096, 1})
    ->Args({3, 65536, 1});

void BM_Read(benchmark::State &st) {
  unsigned n = (unsigned)st.range(0), len = (unsigned)st.range(1);
  bool one = st.range(2) != 0;
  Set &s = set_of(n);
  static Buf w, r;
  std::memset(w.b, 0, sizeof w.b);
  if (vtd3_write_buf(0, w.b, len, 0, nullptr) != 0) abort();
  timebench::run_paired(
      st, [&](size_t) { benchmark::DoNotOptimize(vtd3_read_buf(0, w.b, len)); },
      [&](size_t) {
        for (unsigned i = 0; i < (one ? 1u : n); i++)
          benchmark::DoNotOptimize(pread(s.fds[i], r.b, len, 0));
      });
}
BENCHMARK(BM_Read)
    ->ArgNames({"copies", "bytes", "one_file"})
    ->Args({3, 4096, 0})
    ->Args({3, 65536, 0})
    ->Args({5, 4096, 0})
    ->Args({5, 65536, 0})
    ->Args({3, 4096, 1})
    ->Args({3, 65536, 1});

// Floors of the heartbeat: one sector of one file (0), of the three files
// in turn (1), and of the three at once, a thread per file (2; the threads
// are started in each call): what the disk gives for three flushes.
void BM_Heartbeat(benchmark::State &st) {
  const int floor = (int)st.range(0);
  Set &s = set_of(3);
  static Buf r[3];
  udint8 ts = 0;
  auto one = [&](int i, size_t k) {
    r[i].b[0] = (udbyte)k;
    benchmark::DoNotOptimize(pwrite(s.fds[i], r[i].b, 512, 0));
    benchmark::DoNotOptimize(fdatasync(s.fds[i]));
  };
  timebench::run_paired(
      st,
      [&](size_t) {
        benchmark::DoNotOptimize(vtd3_blk_timestamp_flush(0, 0, 0, 4, 169, nullptr, nullptr));
        benchmark::DoNotOptimize(vtd3_blk_timestamp_read(0, 0, &ts, 0));
      },
      [&](size_t k) {
        if (floor == 2) {
          std::thread a(one, 1, k), b(one, 2, k);
          one(0, k);
          a.join();
          b.join();
        } else {
          for (int i = 0; i < (floor == 1 ? 3 : 1); i++) one(i, k);
        }
        benchmark::DoNotOptimize(pread(s.fds[0], r[0].b, 512, 0));
      });
}
BENCHMARK(BM_Heartbeat)->ArgName("floor")->Arg(0)->Arg(1)->Arg(2);

}  // namespace
