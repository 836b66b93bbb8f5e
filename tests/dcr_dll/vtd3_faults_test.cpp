// The mirrored disk set under faults: a file layer under the I/O threads
// that fails, delays or tears the writes of one copy, a writer killed at
// every sector write of a stamped write, copies cut short or damaged bit by
// bit, directories that cannot be listed, copies on loop devices, and the
// check tool reading a set.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/kx_le.h"
#include "dcr_dll/vtd3_io.h"
#include "dcr_dll/vtd3_sys.h"
#include "dcr_dll/vtd3_vote.h"
#include "err/elog.h"
#include "loop_devices.h"
#include "os/os_file.h"
#include "support/temp.h"
#include "vtd3_fixture.h"

namespace {

using testsupport::TempDir;
using namespace vtd3fix;

std::mutex g_mu;
std::vector<std::string> g_lines;
void on_line(sdint4, const char *line, void *) {
  std::lock_guard<std::mutex> g(g_mu);
  g_lines.emplace_back(line);
}
bool logged(const std::string &text) {
  std::lock_guard<std::mutex> g(g_mu);
  for (const auto &l : g_lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// Writes of chosen copies fail, wait first, or reach the copy only in part
// (reported as done, as a write torn by a crash); with kill_at set the
// sectors of all copies are written one at a time and the process ends
// before sector write kill_at (from 0), so that exactly kill_at are done.
struct Faults {
  std::atomic<int> fail[VTD3_MAX_COPY] = {};
  std::atomic<int> delay_ms[VTD3_MAX_COPY] = {};
  std::atomic<long> keep[VTD3_MAX_COPY];  // bytes of each write kept; -1 all
  std::atomic<long> kill_at{-1};
  std::atomic<long> sectors{0};
  std::mutex order;
  vtd3_file_ops ops{};

  Faults() {
    for (auto &k : keep) k = -1;
    ops.write = write;
    ops.ctx = this;
    vtd3_io_set_file_ops(&ops);
  }
  ~Faults() { vtd3_io_set_file_ops(nullptr); }

  static sdint4 write(void *ctx, udint2 disk, sdint4 h, udint8 off, const void *buf, udint4 len) {
    auto *f = (Faults *)ctx;
    if (f->delay_ms[disk])
      std::this_thread::sleep_for(std::chrono::milliseconds(f->delay_ms[disk]));
    if (f->fail[disk]) return 0;
    long keep = f->keep[disk];
    udint4 n = keep >= 0 && keep < (long)len ? (udint4)keep : len;
    if (f->kill_at < 0) return os_file_write_by_offset(h, (sdint8)off, buf, n);
    for (udint4 at = 0; at < n; at += VTD3_SECTOR) {
      std::lock_guard<std::mutex> g(f->order);
      if (f->sectors++ == f->kill_at)
        for (;;) kill(getpid(), SIGKILL);
      if (!os_file_write_by_offset(h, (sdint8)(off + at), (const udbyte *)buf + at, VTD3_SECTOR))
        return 0;
    }
    return 1;
  }
};

// A sector of the area form: sequence, payload byte, kind, checksum.
bytes sector(udint8 seq, udbyte fill, sdint4 kind) {
  bytes b(512, fill);
  kx_le_put_u64(b.data(), seq);
  kx_le_put_i32(&b[504], kind);
  seal(b.data(), 508);
  return b;
}

int run(const std::string &cmd, std::string *out) {
  FILE *p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  out->clear();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int dcrcheck(const std::string &args, std::string *out) {
  return run(std::string(ZQL_BINARY_DIR) + "/tools/dcrcheck/zql_dcrcheck " + args, out);
}

// Waits until no copy has I/O in flight (slow copies included).
bool drained(int ms = 5000) {
  for (int k = 0; k < ms / 5; k++) {
    bool busy = false;
    os_mutex2_enter(&g_vtd_sys.mutex);
    for (const auto &c : g_vtd_sys.copy) busy = busy || c.n_io > 0;
    os_mutex2_exit(&g_vtd_sys.mutex);
    if (!busy) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

udbyte state_of(int pos) {
  os_mutex2_enter(&g_vtd_sys.mutex);
  udbyte s = g_vtd_sys.copy[pos].state;
  os_mutex2_exit(&g_vtd_sys.mutex);
  return s;
}

class Vtd3Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    vtd3_sys_reset();
    g_lines.clear();
    elog_set_line_hook(on_line, nullptr);
  }
  void TearDown() override {
    vtd3_sys_close();
    elog_set_line_hook(nullptr, nullptr);
    vtd3_sys_reset();
  }
  // n copies, copy i as disk<i>.asm in directory d<i>, all naming each other.
  std::vector<Copy> make(unsigned n) {
    std::vector<Copy> cs(n);
    std::vector<std::string> table;
    dirs_.clear();
    std::string base = root_ / ("s" + std::to_string(sets_++));
    mkdir(base.c_str(), 0700);
    for (unsigned i = 0; i < n; i++) {
      std::string dir = base + "/d" + std::to_string(i);
      mkdir(dir.c_str(), 0700);
      dirs_.push_back(dir);
      table.push_back(dir + "/disk" + std::to_string(i) + ".asm");
    }
    for (unsigned i = 0; i < n; i++) {
      cs[i].path = table[i];
      cs[i].index = i;
      cs[i].n_copy = n;
      cs[i].table = table;
    }
    return cs;
  }
  std::string list() const {
    std::string s;
    for (const auto &d : dirs_) s += (s.empty() ? "" : ",") + d;
    return s;
  }
  // Opens the set with a read time-out of 2 s; grp/0 the own endpoint.
  sdint4 open(udint2 grp = 0xFFFF) { return vtd3_sys_open(list().c_str(), 0, grp, 0, 2, 0); }

  TempDir root_{"vtd3f"};
  std::vector<std::string> dirs_;
  int sets_ = 0;
};

// Four sectors of kind 0 with this payload byte, stamped by the write.
Buf content(udbyte fill) {
  Buf b;
  std::memset(b.b, fill, 4 * 512);
  for (int k = 0; k < 4; k++) kx_le_put_i32(b.b + k * 512 + 504, 0);
  return b;
}

TEST_F(Vtd3Faults, ASlowCopyIsWarnedAboutAndTheSetKeepsWorking) {
  auto cs = make(3);
  for (auto &c : cs) c.write();
  ASSERT_EQ(open(), 0);
  Faults f;
  f.delay_ms[2] = 4000;  // far past the 1 s warning, and past what a loaded machine adds
  Buf w = content(0x5A), r;
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(vtd3_write_buf(0, w.b, 2048, 0, nullptr), 0);
  ASSERT_EQ(vtd3_read_buf(0, r.b, 2048), 0);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::milliseconds(3000)) << "waited for the slow copy";
  EXPECT_EQ(0, std::memcmp(w.b, r.b, 2048));
  ASSERT_TRUE(drained());
  EXPECT_TRUE(logged("vtd3_pll_io_thread[thr_no:2] IO WRITE time > 1s"));
  EXPECT_EQ(state_of(2), VTD3_STATE_OK);
  // The slow copy got the write in the background.
  EXPECT_EQ(area_sector(cs[2], 3), bytes(w.b + 1536, w.b + 2048));
}

TEST_F(Vtd3Faults, ACopyFailingWritesDropsOutWhileTheMajorityHolds) {
  auto cs = make(3);
  for (auto &c : cs) c.write();
  ASSERT_EQ(open(), 0);
  Faults f;
  f.fail[1] = 1;
  Buf w = content(0x61), r;
  ASSERT_EQ(vtd3_write_buf(0, w.b, 2048, 0, nullptr), 0);
  ASSERT_TRUE(drained());
  EXPECT_TRUE(logged("vtd3_pll_io_thread[thr_no:1] IO WRITE failed"));
  EXPECT_TRUE(logged("vtd3_pll_io_finish set dcrv[1]'s state to error, disk path: " + cs[1].path));
  EXPECT_EQ(state_of(1), VTD3_STATE_FAILED);
  EXPECT_EQ(g_vtd_sys.copy[1].handle, OS_INVALID_HANDLE);
  // Two of three still carry writes and reads; the failed copy gets no task.
  for (udbyte fill : {0x62, 0x63}) {
    w = content(fill);
    ASSERT_EQ(vtd3_write_buf(0, w.b, 2048, 0, nullptr), 0);
    ASSERT_EQ(vtd3_read_buf(0, r.b, 2048), 0);
    EXPECT_EQ(0, std::memcmp(w.b, r.b, 2048));
  }
  ASSERT_TRUE(drained());
  EXPECT_EQ(area_sector(cs[0], 0)[100], 0x63);
  EXPECT_NE(area_sector(cs[1], 0)[100], 0x63);
}

TEST_F(Vtd3Faults, TornWritesAreReadAroundAndRepaired) {
  auto cs = make(3);
  for (auto &c : cs) c.write();
  ASSERT_EQ(open(), 0);
  {
    Faults f;
    f.keep[2] = 3 * 512 + 256;  // sector 3 of copy 2 half written
    Buf w = content(0x71);
    ASSERT_EQ(vtd3_write_buf(0, w.b, 2048, 0, nullptr), 0);
    ASSERT_TRUE(drained());
  }
  EXPECT_EQ(state_of(2), VTD3_STATE_OK);
  std::string out;
  EXPECT_EQ(dcrcheck(list(), &out), 1) << out;
  EXPECT_NE(out.find("copy 2: sector 3 (area offset 0x600) bad checksum"), std::string::npos)
      << out;
  EXPECT_NE(out.find("copy 2 " + cs[2].path + ": 1 bad, 0 differing"), std::string::npos) << out;

  // Reads choose around the torn copy.
  Buf r;
  ASSERT_EQ(vtd3_read_buf(0, r.b, 2048), 0);
  EXPECT_EQ(r.b[1536 + 400], 0x71);

  ASSERT_EQ(vtd3_pll_recover_exec(1536, 512, r.b), 0);
  ASSERT_TRUE(drained());
  for (int i = 1; i < 3; i++) EXPECT_EQ(area_sector(cs[i], 3), area_sector(cs[0], 3)) << i;
  EXPECT_EQ(dcrcheck(list(), &out), 0) << out;
  EXPECT_NE(out.find("0 bad, 0 differing of 4 written sector(s) ok"), std::string::npos) << out;
}

// A writer killed before each of the 12 sector writes of a 4-sector stamped
// write on 3 copies (and once not at all). After the restart every sector
// reads as the old or the new content, and repairing each sector brings the
// copies into agreement.
TEST_F(Vtd3Faults, AWriterKilledAtEverySectorWrite) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto cs = make(3);
  for (auto &c : cs) c.write();
  // The own endpoint (group 0, slot 0) needs a timestamp to start from.
  ASSERT_EQ(open(), 0);
  ASSERT_EQ(vtd3_blk_timestamp_flush(0, 0, 0, 1, 1, nullptr, nullptr), 0);
  ASSERT_EQ(vtd3_sys_close(), 0);
  const udint8 at = 0x20000;
  const Buf old_c = content(0xA0), new_c = content(0xB0);
  auto payload = [](const udbyte *s) { return bytes(s + 8, s + 504); };
  for (long k = 0; k <= 12; k++) {
    SCOPED_TRACE("killed before sector write " + std::to_string(k));
    ASSERT_EQ(open(0), 0);
    Buf w = old_c;
    ASSERT_EQ(vtd3_write_buf(at, w.b, 2048, 0, nullptr), 0);
    ASSERT_EQ(vtd3_sys_close(), 0);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      elog_set_line_hook(nullptr, nullptr);
      // The open's own timestamp writes done before the count starts.
      if (open(0) != 0 || !drained()) _exit(3);
      Faults f;
      f.kill_at = k;
      Buf n = new_c;
      vtd3_write_buf(at, n.b, 2048, 0, nullptr);
      vtd3_sys_close();  // every copy's write done
      _exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    if (k < 12)
      EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
    else
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;

    // Exactly k sectors of the copies hold the new content.
    int written = 0;
    for (const auto &c : cs)
      for (int s = 0; s < 4; s++)
        written +=
            payload(area_sector(c, (int)(at / 512) + s).data()) == payload(new_c.b + s * 512);
    EXPECT_EQ(written, k);

    ASSERT_EQ(open(0), 0);
    Buf r;
    ASSERT_EQ(vtd3_read_buf(at, r.b, 2048), 0);
    for (int s = 0; s < 4; s++) {
      bytes got = payload(r.b + s * 512);
      EXPECT_TRUE(got == payload(new_c.b + s * 512) || got == payload(old_c.b + s * 512))
          << "sector " << s;
    }
    for (int s = 0; s < 4; s++) {
      Buf one;
      ASSERT_EQ(vtd3_pll_recover_exec(at + s * 512, 512, one.b), 0) << s;
    }
    ASSERT_TRUE(drained());
    for (int s = 0; s < 4; s++) {
      int sec = (int)(at / 512) + s;
      bytes first = area_sector(cs[0], sec);
      EXPECT_TRUE(payload(first.data()) == payload(new_c.b + s * 512) ||
                  payload(first.data()) == payload(old_c.b + s * 512));
      for (int i = 1; i < 3; i++) EXPECT_EQ(area_sector(cs[i], sec), first) << s << "/" << i;
    }
    ASSERT_EQ(vtd3_sys_close(), 0);
  }
  std::string out;
  EXPECT_EQ(dcrcheck(list(), &out), 0) << out;
  // The second reader finds every sector of the write sealed on every copy.
  for (const auto &c : cs) {
    std::string cmd = "/usr/bin/python3 '" + std::string(ZQL_SOURCE_DIR) +
                      "/tests/dcr_dll/vtd3_read.py' '" + c.path + "' " +
                      std::to_string(at / 512 + 4);
    ASSERT_EQ(run(cmd, &out), 0) << out;
    for (int s = 0; s < 4; s++)
      EXPECT_NE(out.find("sector " + std::to_string(at / 512 + s) + " seq "), std::string::npos);
    EXPECT_EQ(out.find(" kind 0 BAD", out.find("sector " + std::to_string(at / 512))),
              std::string::npos)
        << out.substr(out.find("sector " + std::to_string(at / 512)));
  }
}

// Cut short inside AU 1 the copy's path table cannot be read and the
// candidate is skipped; cut inside the voting area's AU it opens and fails
// at its first read past the end, while the others carry the set.
TEST_F(Vtd3Faults, ACopyTruncatedInTheMiddleOfAnAu) {
  struct Case {
    const char *what;
    off_t cut;
    bool opens;
  };
  const Case cases[] = {
      {"inside AU 1, before the path table", (off_t)kMiB + 700, false},
      {"inside the voting area's AU", (off_t)(8 * kMiB + 2048), true},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    vtd3_sys_reset();
    g_lines.clear();
    auto cs = make(3);
    for (auto &c : cs) {
      c.write();
      put_area_sector(c, 8, sector(4, 0x44, 0));
    }
    ASSERT_EQ(truncate(cs[1].path.c_str(), k.cut), 0);
    std::string out;
    EXPECT_EQ(dcrcheck(list(), &out), 1) << out;
    ASSERT_EQ(open(), 0);
    if (!k.opens) {
      EXPECT_TRUE(logged("Error -4601 occurred when VTD sys load disk " + cs[1].path + "."));
      EXPECT_TRUE(logged("vtd3_sys_open set dcrv[1]'s state to error"));
      EXPECT_NE(out.find("path table: cannot be read FAILED"), std::string::npos) << out;
    } else {
      EXPECT_EQ(state_of(1), VTD3_STATE_OK);
      EXPECT_NE(out.find("voting area cannot be read FAILED"), std::string::npos) << out;
    }
    Buf r;
    ASSERT_EQ(vtd3_read_buf(4096, r.b, 512), 0);
    EXPECT_EQ(bytes(r.b, r.b + 512), sector(4, 0x44, 0));
    ASSERT_TRUE(drained());
    EXPECT_EQ(state_of(1), VTD3_STATE_FAILED);
    if (k.opens) {
      EXPECT_TRUE(logged("vtd3_pll_io_thread[thr_no:1] IO READ failed"));
    }
    ASSERT_EQ(vtd3_sys_close(), 0);
  }
}

// Every single-bit flip of the disk header, the AU descriptor and the
// voting area's AU descriptor, and its check value off by one either way,
// fail the set check with -13217.
TEST_F(Vtd3Faults, BitFlippedDescriptors) {
  auto cs = make(2);
  for (auto &c : cs) c.write();
  auto check = [&] {
    std::vector<sdint4> hs;
    for (const auto &c : cs) hs.push_back(::open(c.path.c_str(), O_RDONLY));
    udint8 offs[5] = {};
    sdint4 rc = vtdsk3_dcrv_check_and_get(2, hs.data(), offs, nullptr, nullptr, nullptr, nullptr);
    for (sdint4 h : hs) ::close(h);
    return rc;
  };
  ASSERT_EQ(check(), 0);
  struct Region {
    const char *what;
    off_t at;
    int len;
  };
  const Region regions[] = {
      {"disk header", 0, 256},
      {"AU descriptor", (off_t)kMiB, 512},
      {"voting area's AU descriptor", 8 * 32, 32},
  };
  int fd = ::open(cs[0].path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  auto flip = [fd](off_t at, int bit) {
    udbyte b = 0;
    ASSERT_EQ(pread(fd, &b, 1, at), 1);
    b ^= (udbyte)(1u << bit);
    ASSERT_EQ(pwrite(fd, &b, 1, at), 1);
  };
  for (const auto &r : regions) {
    int passed = 0;
    for (int i = 0; i < r.len; i++)
      for (int bit = 0; bit < 8; bit++) {
        flip(r.at + i, bit);
        if (check() != VTD3_EC_CHECKSUM) {
          passed++;
          ADD_FAILURE() << r.what << " byte " << i << " bit " << bit;
        }
        flip(r.at + i, bit);
      }
    EXPECT_EQ(passed, 0) << r.what;
  }
  ::close(fd);
  ASSERT_EQ(check(), 0);
  for (int delta : {1, -1}) {
    cs[0].check_delta = delta;
    cs[0].write();
    EXPECT_EQ(check(), VTD3_EC_CHECKSUM) << delta;
  }
}

// Runs fn in a child without the capabilities that let root read any
// directory; its exit status, or -1.
int unprivileged(const std::function<int()> &fn) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capset, &hdr, data) != 0) _exit(100);
    _exit(fn());
  }
  int st = 0;
  if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

TEST_F(Vtd3Faults, CopiesThatCannotBeListedOrOpened) {
  {
    SCOPED_TRACE("a copy directory that cannot be read");
    auto cs = make(3);
    for (auto &c : cs) c.write();
    ASSERT_EQ(chmod(dirs_[1].c_str(), 0), 0);
    std::string paths = list();
    int rc = unprivileged([&] {
      if (vtd3_sys_load_disks(paths.c_str()) != 0) return 1;
      // Two of three open: the set loads, the unlisted copy without a handle.
      return g_vtd_sys.copy[1].handle == OS_INVALID_HANDLE &&
                     g_vtd_sys.copy[0].handle != OS_INVALID_HANDLE
                 ? 0
                 : 2;
    });
    chmod(dirs_[1].c_str(), 0700);
    EXPECT_EQ(rc, 0);
  }
  {
    SCOPED_TRACE("a candidate that is a symlink loop is not offered");
    vtd3_sys_reset();
    g_lines.clear();
    auto cs = make(3);
    cs[0].write();
    cs[2].write();
    ASSERT_EQ(symlink(cs[1].path.c_str(), cs[1].path.c_str()), 0);
    EXPECT_EQ(vtd3_sys_load_disks(list().c_str()), 0);
    EXPECT_FALSE(logged("VTD sys load disk " + cs[1].path));
    EXPECT_EQ(g_vtd_sys.copy[1].handle, OS_INVALID_HANDLE);
    std::string out;
    EXPECT_EQ(dcrcheck(list(), &out), 1) << out;
    EXPECT_NE(out.find("copy 1 " + cs[1].path + ": missing FAILED"), std::string::npos) << out;
  }
  {
    SCOPED_TRACE("a copy directory that is a symlink loop");
    vtd3_sys_reset();
    auto cs = make(3);
    for (auto &c : cs) c.write();
    std::string loop = root_ / "loop";
    ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
    EXPECT_EQ(vtd3_sys_load_disks((list() + "," + loop).c_str()), VTD3_EC_DIR_INVALID);
  }
}

// A voting area of one CSS group with one slot, every sector at sequence 9:
// the header, the group's base information, the slot's information and
// timestamp, and the failure versions.
constexpr int kTsSector = (8192 + 512) / 512;  // group 0, slot 0
void fill_area(const Copy &c) {
  bytes h = sector(9, 0, 0);
  std::memcpy(&h[VTD3_VOTE_OFF_SIG], "VTDSK", 5);
  kx_le_put_i32(&h[VTD3_VOTE_OFF_VERSION], 258);
  kx_le_put_u16(&h[VTD3_VOTE_OFF_N_GROUP], 1);
  seal(h.data(), 508);
  put_area_sector(c, 0, h);
  bytes b = sector(9, 0, 0);
  kx_le_put_i16(&b[8], 2);
  b[10] = 1;
  seal(b.data(), 508);
  put_area_sector(c, (4096 + 1024) / 512, b);
  bytes info = sector(9, 0, 0);
  std::memcpy(&info[10], "css0", 4);
  seal(info.data(), 508);
  put_area_sector(c, 8192 / 512, info);
  bytes t = sector(9, 0, 16);
  kx_le_put_i32(&t[8], 1);
  seal(t.data(), 508);
  put_area_sector(c, kTsSector, t);
  bytes f = sector(9, 0, 0);
  kx_le_put_i32(&f[8], -3);
  seal(f.data(), 508);
  put_area_sector(c, VTD3_FAIL_VER_OFF / 512, f);
}

// The check tool on a fixture set: each copy, the set, the agreed view.
TEST_F(Vtd3Faults, CheckToolReadsASet) {
  struct Case {
    const char *what;
    std::function<void(std::vector<Copy> &)> spoil;
    int name;  // 0 the directory list, 1 each copy, 2 copy 0 alone
    int rc;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"copies that agree",
       [](auto &) {},
       0,
       0,
       {"index=1 au=1MiB generation=5eed version=12289 checksum ok, header ok",
        "au descriptor: counter=3 copies=3 directory_au=2 ok", "voting area at 0x800000 ok",
        "set: generation=5eed counter=3 copies=3 of 3, check 0 ok",
        "0 bad, 0 differing of 5 written sector(s) ok",
        "agreed view: 5 written sector(s), 0 without agreement",
        "voting header: signature=\"VTDSK\" version=258 groups=1",
        "group 0: type=2 (CSS) endpoints=1", "slot 0: seqno=0 name=\"css0\"", "ts=9",
        "failure versions: {-3} previous {0}", "0 check(s) failed"}},
      {"the same copies named one by one", [](auto &) {}, 1, 0, {"check 0 ok"}},
      {"one copy alone",
       [](auto &) {},
       2,
       1,
       {"copies=1 of 3 (no majority), check 0 FAILED", "copy 1 ", "missing FAILED", "ts=9"}},
      {"a stale timestamp: the highest wins",
       [](auto &cs) { put_area_sector(cs[2], kTsSector, sector(8, 0, 16)); },
       0,
       1,
       {"copy 2: sector 17 (area offset 0x2200) differs, sequence 8, agreed 9", "ts=9",
        "1 check(s) failed"}},
      {"a copy of disk index 4 in a set of 3",
       [](auto &cs) {
         for (auto &c : cs) {
           c.table.resize(5);
           std::swap(c.table[2], c.table[4]);
         }
         cs[2].index = 4;
         for (auto &c : cs) {
           c.write();
           fill_area(c);
         }
         put_area_sector(cs[2], kTsSector, sector(8, 0, 16));
       },
       0,
       1,
       {"copy 4: sector 17 (area offset 0x2200) differs, sequence 8, agreed 9",
        "copies=3 of 3, check 0 ok"}},
      {"no agreement on a sector",
       [](auto &cs) {
         for (int i = 0; i < 3; i++) put_area_sector(cs[i], 400, sector(7 + i, 1, 0));
       },
       0,
       1,
       {"sector 400 (area offset 0x32000): no agreement, sequences {7,8,9} FAILED"}},
      {"an older copy",
       [](auto &cs) {
         cs[1].counter = 2;
         cs[1].write();
       },
       0,
       1,
       {"generation=5eed counter=2, older than the set FAILED", "missing FAILED",
        "copies=2 of 3, check 0 ok"}},
      {"two of three missing",
       [](auto &cs) {
         unlink(cs[0].path.c_str());
         unlink(cs[1].path.c_str());
       },
       0,
       1,
       {"copies=1 of 3 (no majority), check 0 FAILED", "groups=1"}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    auto cs = make(3);
    for (auto &c : cs) {
      c.write();
      fill_area(c);
    }
    k.spoil(cs);
    std::string args;
    if (k.name == 1)
      for (auto &c : cs) args += " '" + c.path + "'";
    else
      args = "'" + (k.name == 2 ? cs[0].path : list()) + "'";
    std::string out;
    EXPECT_EQ(dcrcheck(args, &out), k.rc) << out;
    for (const auto &w : k.want) EXPECT_NE(out.find(w), std::string::npos) << w << "\n" << out;
  }
}

// The copies on loop devices under a "/dev" parent: the gathering lists the
// devices, which open for direct I/O; checked first with dd.
TEST_F(Vtd3Faults, CopiesOnLoopDevices) {
  auto cs = make(3);
  std::string parent = "/dev/zql_vtd3_" + std::to_string(getpid());
  std::vector<std::string> nodes;
  for (int i = 0; i < 3; i++) nodes.push_back(parent + "/c" + std::to_string(i));
  testloop::LoopDevices loops;
  std::vector<std::string> devs;
  for (auto &c : cs) {
    c.table = nodes;  // the images' path tables name the device nodes
    c.write();
    devs.push_back(loops.attach(c.path));
    if (devs.back().empty()) GTEST_SKIP() << "losetup is refused here";
  }
  if (mkdir(parent.c_str(), 0700) != 0) GTEST_SKIP() << "cannot make " << parent;
  bool made = true;
  for (int i = 0; i < 3; i++) {
    struct stat st;
    made = made && stat(devs[i].c_str(), &st) == 0 &&
           mknod(nodes[i].c_str(), S_IFBLK | 0600, st.st_rdev) == 0;
  }
  std::string out;
  // Direct I/O on a node, in an AU the set does not use.
  bool direct = made && run("dd if=/dev/zero of='" + nodes[0] +
                                "' bs=512 count=1 seek=6144 oflag=direct conv=notrunc",
                            &out) == 0;
  if (direct) {
    ASSERT_EQ(vtd3_sys_open(parent.c_str(), 0, 0xFFFF, 0, 2, 0), 0);
    EXPECT_EQ(g_vtd_sys.n_copy, 3);
    for (int i = 0; i < 3; i++) EXPECT_STREQ(g_vtd_sys.copy[i].path, nodes[i].c_str());
    Buf w = content(0x3C), r;
    ASSERT_EQ(vtd3_write_buf(0, w.b, 2048, 0, nullptr), 0);
    ASSERT_EQ(vtd3_read_buf(0, r.b, 2048), 0);
    EXPECT_EQ(0, std::memcmp(w.b, r.b, 2048));
    ASSERT_TRUE(drained());
    EXPECT_EQ(vtd3_sys_close(), 0);
    EXPECT_EQ(dcrcheck("'" + parent + "'", &out), 0) << out;
    EXPECT_NE(out.find("0 bad, 0 differing of 4 written sector(s) ok"), std::string::npos) << out;
  }
  for (const auto &n : nodes) unlink(n.c_str());
  rmdir(parent.c_str());
  if (!made) GTEST_SKIP() << "cannot make device nodes under " << parent;
  if (!direct) GTEST_SKIP() << "direct I/O refused on the loop devices: " << out;
}

}  // namespace
