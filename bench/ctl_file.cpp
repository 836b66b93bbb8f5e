// The control file: a commit (ctl_write_to_file of a 1,000-tablespace x
// 8-file image to two paths, each with its safety copy, the whole-file
// replacement and read-back, and a backup) against the same files written
// by hand with the same copies, syncs and renames; and serialising plus
// reading the image against a pread of the file and one XOR pass. Both
// sides run back to back in every iteration; the counters are the two
// times and their ratio (reference / ours: above 1, ours is faster).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "cfg_dll/ctl.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/kxini_gen.h"

namespace {

using clock_type = std::chrono::steady_clock;

ctl_info *big_image() {
  ctl_info *c = ctl_info_create();
  c->global_version = c->db_version = 1;
  const kxtime now = kxtime_now(nullptr, 6);
  for (udint2 id = 5; id < 1005; id++) {
    std::string name = "TS" + std::to_string(id);
    ctl_add_table_space_low(c, id, 0, 0, 0, name.c_str(), "", "", nullptr, 0, &now, &now, 0);
    for (udint4 f = 0; f < 8; f++) {
      std::string p = "/data/db/" + name + "_" + std::to_string(f) + ".DBF";
      ctl_add_file_low(c, id, 0, f, p.c_str(), nullptr, 0, 0, 0, &now, &now, 0);
    }
  }
  c->next_tsid = 1005;
  return c;
}

std::string scratch() {
  char tmpl[] = "/tmp/zql_bench_ctl_XXXXXX";
  const char *d = mkdtemp(tmpl);
  return d != nullptr ? d : "/tmp";
}

void rm_dir_files(const std::string &dir) {
  std::string cmd = "rm -f '" + dir + "'/*";
  if (system(cmd.c_str()) != 0) return;
}

double ms_since(clock_type::time_point t0) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

void write_all(int fd, const std::vector<udbyte> &b) {
  size_t off = 0;
  while (off < b.size()) {
    ssize_t n = pwrite(fd, b.data() + off, b.size() - off, (off_t)off);
    if (n <= 0) return;
    off += (size_t)n;
  }
}

std::vector<udbyte> read_all(const std::string &path) {
  std::vector<udbyte> b;
  int fd = open(path.c_str(), O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return b;
  b.resize((size_t)st.st_size);
  if (pread(fd, b.data(), b.size(), 0) != (ssize_t)b.size()) b.clear();
  close(fd);
  return b;
}

// The hand-written commit of one path: safety copy, new file beside it with
// a sync and a read-back, rename, directory sync, a synced backup, copy
// removed.
void hand_commit(const std::string &dir, const std::string &path, const std::string &bak,
                 const std::vector<udbyte> &bytes, int seq) {
  std::vector<udbyte> old = read_all(path);
  std::string safety = dir + "/kx_safety" + std::to_string(seq) + ".ctl";
  std::string tmp_copy = safety + ".tmp";
  int fd = open(tmp_copy.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0664);
  write_all(fd, old);
  fsync(fd);
  close(fd);
  if (rename(tmp_copy.c_str(), safety.c_str()) != 0) return;
  std::string tmp = path + ".new";
  fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0664);
  write_all(fd, bytes);
  fsync(fd);
  std::vector<udbyte> back(bytes.size());
  if (pread(fd, back.data(), back.size(), 0) != (ssize_t)back.size()) return;
  udbyte x = 0;
  for (udbyte c : back) x ^= c;
  benchmark::DoNotOptimize(x);
  close(fd);
  if (rename(tmp.c_str(), path.c_str()) != 0) return;
  int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  fsync(d);
  close(d);
  fd =
      open((bak + "/kx_" + std::to_string(seq) + ".ctl").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0664);
  write_all(fd, bytes);
  close(fd);
  unlink(safety.c_str());
}

void BM_Commit(benchmark::State &st) {
  ini_mutex_create();
  const std::string dir = scratch(), bak = dir + "/bak", ref_dir = dir + "/ref",
                    ref_bak = dir + "/refbak";
  mkdir(bak.c_str(), 0755);
  mkdir(ref_dir.c_str(), 0755);
  mkdir(ref_bak.c_str(), 0755);
  ini_set_str_value(INI_CTL_BAK_PATH, bak.c_str());
  ini_set_value(INI_CTL_BAK_NUM, 100);
  ctl_info *c = big_image();
  const std::string p1 = dir + "/kx.ctl", p2 = dir + "/kx2.ctl";
  const std::string r1 = ref_dir + "/kx.ctl", r2 = ref_dir + "/kx2.ctl";
  ctl_write_to_file(nullptr, p1.c_str(), c);
  ctl_write_to_file(nullptr, p2.c_str(), c);
  std::vector<udbyte> bytes(ctl_info_len_calc(c) + 1024);
  bytes.resize((size_t)ctl_info_serialize(c, bytes.data(), (udint4)bytes.size()));
  hand_commit(ref_dir, r1, ref_bak, bytes, 0);
  hand_commit(ref_dir, r2, ref_bak, bytes, 1);
  double ours = 0, ref = 0;
  int seq = 2;
  for (auto _ : st) {
    rm_dir_files(bak);
    rm_dir_files(ref_bak);
    auto t0 = clock_type::now();
    ctl_write_to_file(nullptr, p1.c_str(), c);
    ctl_write_to_file(nullptr, p2.c_str(), c);
    ours += ms_since(t0);
    t0 = clock_type::now();
    // The hand side serialises too: the same bytes as the library's.
    bytes.assign(ctl_info_len_calc(c) + 1024, 0);
    bytes.resize((size_t)ctl_info_serialize(c, bytes.data(), (udint4)bytes.size()));
    hand_commit(ref_dir, r1, ref_bak, bytes, seq++);
    hand_commit(ref_dir, r2, ref_bak, bytes, seq++);
    ref += ms_since(t0);
  }
  st.counters["ours_ms"] = ours / (double)st.iterations();
  st.counters["ref_ms"] = ref / (double)st.iterations();
  st.counters["ratio"] = ref / ours;
  ctl_info_destory_low(c);
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) return;
}
BENCHMARK(BM_Commit)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SerialiseAndParse(benchmark::State &st) {
  const std::string dir = scratch(), p = dir + "/kx.ctl";
  ctl_info *c = big_image();
  std::vector<udbyte> bytes(ctl_info_len_calc(c) + 1024);
  bytes.resize((size_t)ctl_info_serialize(c, bytes.data(), (udint4)bytes.size()));
  int fd = open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0664);
  write_all(fd, bytes);
  close(fd);
  std::vector<udbyte> buf(ctl_info_len_calc(c) + 1024);
  double ours = 0, ref = 0;
  for (auto _ : st) {
    auto t0 = clock_type::now();
    ctl_info_serialize(c, buf.data(), (udint4)buf.size());
    ctl_info *r = nullptr;
    ctl_read_from_file(nullptr, p.c_str(), &r, 0);
    ctl_info_destory_low(r);
    ours += ms_since(t0);
    t0 = clock_type::now();
    std::vector<udbyte> in = read_all(p);
    udbyte x = 0;
    for (size_t i = CTL_HDR_LEN; i < in.size(); i++) x ^= in[i];
    benchmark::DoNotOptimize(x);
    ref += ms_since(t0);
  }
  st.counters["ours_ms"] = ours / (double)st.iterations();
  st.counters["ref_ms"] = ref / (double)st.iterations();
  st.counters["ratio"] = ref / ours;
  ctl_info_destory_low(c);
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) return;
}
BENCHMARK(BM_SerialiseAndParse)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
