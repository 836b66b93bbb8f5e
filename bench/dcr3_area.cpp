// The version-3 cluster-resource layer on a set of three sparse copies in a
// temporary directory (page cache): a majority load of a group (4 KiB) and
// of an endpoint (64 KiB) against three preads of the same bytes, a record
// flush against raw writes of the same volume, and an in-memory group read
// against a 4 KiB memcpy.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brief.h"
#include "dcr_dll/dcr3_io.h"
#include "dcr_dll/dcr3_query.h"
#include "dcr_dll/dcr3_sys.h"
#include "dcr_dll/dcr_rec.h"
#include "dcr_dll/vtd3_sys.h"
#include "os/os_checksum.h"
#include "time_paired.h"

namespace {

using bytes = std::vector<udbyte>;
// Builds three disk images that hold the same area, initialises the cluster-resource layer on them
// and times its loads, flushes and queries against raw calls on the same files. The Set made on
// first use is shared by all benchmarks, as is the layer's global area buffer. Loads and flushes
// run between dcr3_sys_enter and dcr3_sys_exit, while the raw side goes through the Set's own
// descriptors.
constexpr size_t kMiB = 0x100000;

// Stores the low 16 bits in little-endian order whatever the host's byte order.
void put16(udbyte *p, unsigned v) {
  p[0] = (udbyte)v;
  p[1] = (udbyte)(v >> 8);
}
void put32(udbyte *p, udint4 v) {
  for (int i = 0; i < 4; i++) p[i] = (udbyte)(v >> (8 * i));
}
// The checksum covers the first n bytes and lands right behind them, so the buffer needs n + 4
// bytes and sealing must follow every write to the covered part. With n = 4092 the record fills
// 4,096 bytes.
void seal(udbyte *p, udint4 n) { put32(p + n, os_file_gen_checksum(p, n, 4)); }

// Copy i of a set of three at root/d<i>/disk<i>.asm, the area at 8 MiB.
void write_copy(const std::vector<std::string> &table, unsigned i, const bytes &area) {
  int fd = ::open(table[i].c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  if (fd < 0 || ftruncate(fd, (off_t)(8 * kMiB + DCR_AREA_LEN)) != 0) std::abort();
  bytes s0(512, 0);
  put16(&s0[VTD3_HDR_OFF_AU], 1);
  // The copy number is the only content that differs between the three files.
  put16(&s0[VTD3_HDR_OFF_INDEX], i);
  put32(&s0[VTD3_HDR_OFF_VER], DCR3_DISK_VER);
  put32(&s0[VTD3_HDR_OFF_MAGIC], VTD3_MAGIC);
  put16(&s0[VTD3_HDR_OFF_GID], VTD3_GROUP_ID);
  put32(&s0[VTD3_HDR_OFF_GEN], 9);
  put16(&s0[VTD3_HDR_OFF_ONE], 1);
  seal(s0.data(), VTD3_HDR_CHECK_LEN);
  // The 32-byte entry at index 8, at bytes 256 to 287. Its last two bytes depend on the first 30,
  // so the value at offset 24 has to be stored first.
  udbyte *d = &s0[8 * 32];
  put16(d + 24, 8);
  put16(d + 30, (unsigned)((os_file_gen_checksum(d, 30, 4) + 0x1111) & 0xFFFF));
  bytes aud(512, 0);
  put16(&aud[VTD3_AUD_OFF_GID], VTD3_GROUP_ID);
  put32(&aud[VTD3_AUD_OFF_GEN], 9);
  put32(&aud[VTD3_AUD_OFF_COUNTER], 1);
  put16(&aud[VTD3_AUD_OFF_TWO], 2);
  put16(&aud[VTD3_AUD_OFF_AU], 1);
  put16(&aud[VTD3_AUD_OFF_N_COPY], 3);
  put32(&aud[VTD3_AUD_OFF_DIR_AU], 2);
  seal(aud.data(), VTD3_SEC_CHECK_LEN);
  bytes tab(5 * 512, 0);
  // One path per 512-byte slot, padded with zeros. The table has five slots, so a longer list of
  // copies needs a larger buffer.
  for (size_t k = 0; k < table.size(); k++) memcpy(&tab[k * 512], table[k].data(), table[k].size());
  // Written below at 2 MiB + 7 * 512 = 2,100,736. The 2 agrees with the value at
  // VTD3_AUD_OFF_DIR_AU, and the 8 stored here with the area's start at 8 MiB.
  bytes ent(512, 0);
  put16(&ent[VTD3_DIR_OFF_K], 8);
  put32(&ent[VTD3_DIR_OFF_X], 8);
  seal(ent.data(), VTD3_SEC_CHECK_LEN);
  bool ok = pwrite(fd, s0.data(), 512, 0) == 512 && pwrite(fd, aud.data(), 512, kMiB) == 512 &&
            pwrite(fd, tab.data(), tab.size(), VTD3_PATH_TABLE_OFF) == (ssize_t)tab.size() &&
            pwrite(fd, ent.data(), 512, 2 * kMiB + 7 * 512) == 512 &&
            pwrite(fd, area.data(), area.size(), 8 * kMiB) == (ssize_t)area.size();
  ::close(fd);
  if (!ok) std::abort();
}

struct Set {
  std::string root;
  std::vector<int> fds;
  Set() {
    char tmpl[] = "/tmp/zql_dcr3_bench_XXXXXX";
    root = mkdtemp(tmpl);
    std::vector<std::string> table;
    std::string load;
    for (int i = 0; i < 3; i++) {
      std::string d = root + "/d" + std::to_string(i);
      mkdir(d.c_str(), 0700);
      table.push_back(d + "/disk" + std::to_string(i) + ".asm");
      // The layer is given the directories, joined by commas, while table holds the full file
      // paths.
      load += (i ? "," : "") + d;
    }
    bytes area(DCR_AREA_LEN, 0);
    put32(&area[0], DCR_CTL_SIG);
    put16(&area[4], DCR_CTL_VERSION);
    put16(&area[6], 1);
    seal(area.data(), 4092);
    udbyte *g = &area[0x1000];
    put16(g, DCR_GRP_TYPE_DB);
    memcpy(g + 2, "GRP_DB", 6);
    g[130] = 2;
    g[132] = 1;
    put32(g + 164, 60);
    seal(g, 4092);
    // Apart from their checksums both endpoint blocks, 64 KiB apart, stay zero.
    for (int s = 0; s < 2; s++) seal(&area[DCR_EP_AREA_DB + s * 0x10000], DCR_EP_OFF_CHECKSUM);
    for (unsigned i = 0; i < 3; i++) write_copy(table, i, area);
    // The files must be complete before the layer starts on their directories. The descriptors
    // opened afterwards serve only the raw side.
    if (dcr3_sys_init(nullptr, load.c_str(), 0, 0, nullptr, nullptr) != 0) std::abort();
    for (auto &p : table) fds.push_back(::open(p.c_str(), O_RDWR));
  }
};

Set &set() {
  static Set s;
  return s;
}

void load(benchmark::State &st, udint4 off, udint4 len, sdint4 kind) {
  Set &s = set();
  // One row per copy, so len may not exceed 64 KiB. Our side loads into the live area instead.
  alignas(4096) static udbyte ref[3][0x10000];
  timebench::run_paired<64>(
      st,
      [&](size_t) {
        dcr3_sys_enter();
        benchmark::DoNotOptimize(dcr3_load_from_disk(global_dcr3_sys.area + off, off, len, kind));
        dcr3_sys_exit();
      },
      [&](size_t) {
        for (int k = 0; k < 3; k++)
          benchmark::DoNotOptimize(pread(s.fds[k], ref[k], len, (off_t)(8 * kMiB + off)));
      });
}

void BM_LoadGroup(benchmark::State &st) { load(st, 0x1000, 4096, DCR3_KIND_GRP); }
void BM_LoadEndpoint(benchmark::State &st) { load(st, DCR_EP_AREA_DB, 0x10000, DCR3_KIND_EP); }

void BM_FlushGroup(benchmark::State &st) {
  Set &s = set();
  timebench::run_paired<64>(
      st,
      [&](size_t) {
        dcr3_sys_enter();
        dcr3_flush_to_disk(0x1000, 4096);
        dcr3_sys_exit();
      },
      [&](size_t) {
        // The raw side writes the live group bytes to their own place, 8 MiB + 0x1000 = 0x801000,
        // in each copy.
        for (int k = 0; k < 3; k++)
          benchmark::DoNotOptimize(
              pwrite(s.fds[k], global_dcr3_sys.area + 0x1000, 4096, (off_t)(8 * kMiB + 0x1000)));
      });
}

void BM_GroupInMemory(benchmark::State &st) {
  set();
  static dcr_grp_info info;
  alignas(64) static udbyte dst[4096];
  timebench::run_paired(
      st, [&](size_t) { benchmark::DoNotOptimize(dcr3_dll_get_grp_info(0, &info)); },
      [&](size_t) {
        udbyte *d = dst;
        const udbyte *src = global_dcr3_sys.area + 0x1000;
        // Hiding both pointers from the optimiser and clobbering memory after the copy keeps
        // memcpy from being dropped, as nothing reads dst.
        benchmark::DoNotOptimize(d);
        benchmark::DoNotOptimize(src);
        memcpy(d, src, 4096);
        benchmark::ClobberMemory();
      });
}

// Must stand above the registrations: namespace-scope objects in one file are initialised in order
// of definition, and these read kMin.
const double kMin = benchbrief::min_time(0.5);
BENCHMARK(BM_LoadGroup)->MinTime(kMin);
BENCHMARK(BM_LoadEndpoint)->MinTime(kMin);
BENCHMARK(BM_FlushGroup)->MinTime(kMin);
BENCHMARK(BM_GroupInMemory)->MinTime(kMin);

}  // namespace
