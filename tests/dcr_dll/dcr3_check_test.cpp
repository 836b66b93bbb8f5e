// The set check of the version-3 cluster-resource layer on sparse copies:
// the header, AU descriptor and directory refusals, the area offset from the
// extent descriptors, the content vote among copies, and the single-disk
// path that reads a version-1 disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "dcr_dll/dcr3_io.h"
#include "dcr_dll/dcr3_query.h"
#include "dcr_dll/dcr3_sys.h"
#include "dcr_dll/dcr3_upper.h"
#include "dcr_dll/dcr_cfg.h"
#include "dcr_dll/dcr_ctl.h"
#include "dcr_dll/dcr_disk.h"
#include "dcr_dll/dcr_rec.h"
#include "dcr_dll/vtd3_io.h"
#include "dcr_dll/vtd3_sys.h"
#include "err/elog.h"
#include "err/kxerr.h"
#include "knl/rt_env.h"
#include "os/os_checksum.h"
#include "os/os_file.h"
#include "os/os_time.h"
#include "support/temp.h"

namespace {

using bytes = std::vector<udbyte>;
constexpr size_t kMiB = 0x100000;

void put16(udbyte *p, unsigned v) {
  p[0] = (udbyte)v;
  p[1] = (udbyte)(v >> 8);
}
void put32(udbyte *p, udint4 v) {
  for (int i = 0; i < 4; i++) p[i] = (udbyte)(v >> (8 * i));
}
void seal(udbyte *sec, udint4 n) { put32(sec + n, os_file_gen_checksum(sec, n, 4)); }

// One copy of a set holding a cluster-resource area at AU x, written from
// the layout. fill is the area's byte pattern (its first 64 KiB).
struct Copy {
  std::string path;
  unsigned index = 0;
  udint4 gen = 0x5EED;
  udint4 counter = 3;
  unsigned au_mib = 1;
  udint4 version = DCR3_DISK_VER;
  unsigned hdr_one = 1;
  unsigned aud_small = 4;
  bool bad_hdr_sum = false;
  unsigned entry = 8;
  udint4 x = 8;
  unsigned owner = 8;
  udbyte flag = 0;
  int check_delta = 0;
  udbyte fill = 0x5A;
  unsigned n_copy = 3;
  udint4 vote_x = 0;               // a voting area at AU vote_x too (entry 13)
  std::vector<std::string> table;  // paths by disk index
  bytes area;                      // the whole area, written instead of fill

  void write() const {
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
    ASSERT_GE(fd, 0) << path;
    size_t au = (size_t)au_mib * kMiB;
    ASSERT_EQ(ftruncate(fd, (off_t)(x * au + DCR_AREA_LEN)), 0);
    bytes s0(512, 0);
    put16(&s0[VTD3_HDR_OFF_AU], au_mib);
    put16(&s0[VTD3_HDR_OFF_INDEX], index);
    put32(&s0[VTD3_HDR_OFF_VER], version);
    put32(&s0[VTD3_HDR_OFF_MAGIC], VTD3_MAGIC);
    put16(&s0[VTD3_HDR_OFF_GID], VTD3_GROUP_ID);
    put32(&s0[VTD3_HDR_OFF_GEN], gen);
    put16(&s0[VTD3_HDR_OFF_ONE], hdr_one);
    seal(s0.data(), VTD3_HDR_CHECK_LEN);
    if (bad_hdr_sum) s0[VTD3_HDR_CHECK_LEN] ^= 1;
    udbyte *dp = &s0[x * 32];  // descriptors 8..15 follow the header in sector 0
    put16(dp + 24, owner);
    dp[26] = flag;
    udint4 sum = os_file_gen_checksum(dp, 30, 4);
    put16(dp + 30, (unsigned)(((sum & 0xFFFF) + 0x1111 + check_delta) & 0xFFFF));
    if (vote_x != 0) {
      udbyte *vp = &s0[vote_x * 32];
      put16(vp + 24, VTD3_VOTE_ENTRY_FIRST);
      udint4 vs = os_file_gen_checksum(vp, 30, 4);
      put16(vp + 30, (unsigned)(((vs & 0xFFFF) + 0x1111) & 0xFFFF));
    }
    ASSERT_EQ(pwrite(fd, s0.data(), 512, 0), 512);
    bytes aud(512, 0);
    put16(&aud[VTD3_AUD_OFF_GID], VTD3_GROUP_ID);
    put32(&aud[VTD3_AUD_OFF_GEN], gen);
    put32(&aud[VTD3_AUD_OFF_COUNTER], counter);
    put16(&aud[VTD3_AUD_OFF_TWO], 2);
    put16(&aud[VTD3_AUD_OFF_AU], au_mib);
    put16(&aud[VTD3_AUD_OFF_N_COPY], n_copy);
    put16(&aud[VTD3_AUD_OFF_SMALL], aud_small);
    put32(&aud[VTD3_AUD_OFF_DIR_AU], 2);
    seal(aud.data(), VTD3_SEC_CHECK_LEN);
    ASSERT_EQ(pwrite(fd, aud.data(), 512, (off_t)au), 512);
    bytes tab(5 * 512, 0);
    for (size_t k = 0; k < table.size() && k < 5; k++)
      std::memcpy(&tab[k * 512], table[k].c_str(), table[k].size());
    ASSERT_EQ(pwrite(fd, tab.data(), tab.size(), (off_t)VTD3_PATH_TABLE_OFF), (ssize_t)tab.size());
    bytes ent(512, 0);
    put16(&ent[VTD3_DIR_OFF_K], entry);
    put16(&ent[VTD3_DIR_OFF_SMALL], 1);
    put32(&ent[VTD3_DIR_OFF_X], x);
    seal(ent.data(), VTD3_SEC_CHECK_LEN);
    ASSERT_EQ(pwrite(fd, ent.data(), 512, (off_t)(2 * au + (entry - 1) * 512)), 512);
    if (vote_x != 0) {
      bytes ve(512, 0);
      put16(&ve[VTD3_DIR_OFF_K], VTD3_VOTE_ENTRY_FIRST);
      put16(&ve[VTD3_DIR_OFF_SMALL], 1);
      put32(&ve[VTD3_DIR_OFF_X], vote_x);
      seal(ve.data(), VTD3_SEC_CHECK_LEN);
      ASSERT_EQ(pwrite(fd, ve.data(), 512, (off_t)(2 * au + (VTD3_VOTE_ENTRY_FIRST - 1) * 512)),
                512);
    }
    bytes pattern(65536, fill);
    const bytes &a = area.empty() ? pattern : area;
    ASSERT_EQ(pwrite(fd, a.data(), a.size(), (off_t)(x * au)), (ssize_t)a.size());
    ::close(fd);
  }
};

// A version-1 disk: the disk header at 0 (and at 1 MiB for 4100).
void write_v1(const std::string &path, udint4 ver, bool bad_second = false) {
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (off_t)(DCR_AREA_DISK_OFFSET + 2 * kMiB)), 0);
  bytes s(512, 0);
  put16(&s[DCR_DISK_OFF_GROUP_ID], DCR_DISK_GROUP_ID_DCR);
  put32(&s[DCR_DISK_OFF_VERSION], ver);
  put32(&s[DCR_DISK_OFF_MAGIC], DCR_DISK_MAGIC);
  seal(s.data(), DCR_DISK_OFF_CHECKSUM);
  ASSERT_EQ(pwrite(fd, s.data(), 512, 0), 512);
  if (bad_second) s[0] ^= 1;
  if (ver == DCR_DISK_VER_4100) {
    ASSERT_EQ(pwrite(fd, s.data(), 512, (off_t)kMiB), 512);
  }
  ::close(fd);
}

std::mutex g_mu;
std::vector<std::string> g_lines;
void on_line(sdint4, const char *line, void *) {
  std::lock_guard<std::mutex> g(g_mu);
  g_lines.emplace_back(line);
}
int logged(const std::string &text) {
  std::lock_guard<std::mutex> g(g_mu);
  int n = 0;
  for (const auto &l : g_lines) n += l.find(text) != std::string::npos;
  return n;
}

class Dcr3Check : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    g_lines.clear();
    elog_set_line_hook(on_line, nullptr);
  }
  void TearDown() override {
    elog_set_line_hook(nullptr, nullptr);
    for (sdint4 h : handles_) os_file_close(h);
  }
  std::vector<Copy> copies(unsigned n) {
    std::vector<Copy> cs(n);
    for (unsigned i = 0; i < n; i++) {
      cs[i].path = dir_ / ("disk" + std::to_string(files_++) + ".asm");
      cs[i].index = i;
    }
    return cs;
  }
  // Writes and opens the copies, then checks them as one set.
  sdint4 check(const std::vector<Copy> &cs, sdint4 compare = 1, udint4 ver_in = 0) {
    for (sdint4 h : handles_) os_file_close(h);
    handles_.clear();
    for (const Copy &c : cs) {
      c.write();
      handles_.push_back(os_file_open_real(c.path.c_str(), OS_FILE_MODE_RW_FALLBACK, 0, KX_FLINE));
    }
    return run(compare, ver_in);
  }
  sdint4 run(sdint4 compare = 1, udint4 ver_in = 0) {
    off_.assign(5, 0);
    index_ = 77;
    counter_ = 0;
    version_ = ver_in;
    au_ = 0;
    src_ = 77;
    return dcr3_dcrv_check_and_get((sdint4)handles_.size(), handles_.data(), off_.data(), &index_,
                                   &counter_, &version_, &au_, compare, &src_);
  }
  sdint4 open_one(const std::string &path) {
    for (sdint4 h : handles_) os_file_close(h);
    handles_ = {os_file_open_real(path.c_str(), OS_FILE_MODE_RW_FALLBACK, 0, KX_FLINE)};
    return handles_[0];
  }
  testsupport::TempDir dir_;
  int files_ = 0;
  std::vector<sdint4> handles_;
  std::vector<udint8> off_;
  udint2 index_ = 0, src_ = 0;
  udint4 counter_ = 0, version_ = 0, au_ = 0;
};

TEST_F(Dcr3Check, SetOfThreeFindsTheArea) {
  auto cs = copies(3);
  for (auto &c : cs) c.x = 9;
  cs[1].owner = cs[2].owner = 12;
  ASSERT_EQ(check(cs), 0);
  for (int i = 0; i < 3; i++) EXPECT_EQ(off_[i], 9 * kMiB);
  EXPECT_EQ(index_, 2);  // the last disk examined
  EXPECT_EQ(counter_, 3u);
  EXPECT_EQ(version_, DCR3_DISK_VER);
  EXPECT_EQ(au_, kMiB);
  EXPECT_EQ(src_, 0);
}

TEST_F(Dcr3Check, Refusals) {
  struct Case {
    const char *what;
    void (*edit)(std::vector<Copy> &);
    sdint4 rc;
  } cases[] = {
      {"same disk index", [](std::vector<Copy> &c) { c[2].index = 0; }, -11055},
      {"index of no set", [](std::vector<Copy> &c) { c[1].index = 0xFFFF; }, -11055},
      {"index above 4", [](std::vector<Copy> &c) { c[1].index = 5; }, -11009},
      {"AU sizes differ", [](std::vector<Copy> &c) { c[1].au_mib = 2; }, -11009},
      {"set counters differ", [](std::vector<Copy> &c) { c[2].counter = 4; }, -11009},
      {"header word at 110", [](std::vector<Copy> &c) { c[0].hdr_one = 0; }, -11009},
      {"descriptor word at 56", [](std::vector<Copy> &c) { c[2].aud_small = 5; }, -11009},
      {"header checksum in a set", [](std::vector<Copy> &c) { c[1].bad_hdr_sum = true; }, -13217},
      {"version 12288", [](std::vector<Copy> &c) { c[0].version = 12288; }, -13217},
      {"no area entry", [](std::vector<Copy> &c) { c[0].entry = 13; }, -13217},
      {"extent of another file", [](std::vector<Copy> &c) { c[0].owner = 13; }, -13217},
      {"extent flag set", [](std::vector<Copy> &c) { c[0].flag = 1; }, -13217},
      {"extent check value", [](std::vector<Copy> &c) { c[0].check_delta = 1; }, -13217},
  };
  for (const Case &c : cases) {
    auto cs = copies(3);
    c.edit(cs);
    EXPECT_EQ(check(cs), c.rc) << c.what;
  }
  EXPECT_EQ(logged("dcr3_read_xdesc_on_disk checksum fail"), 1);
}

TEST_F(Dcr3Check, ContentVote) {
  // Two of three equal: the first of the two is the source.
  auto cs = copies(3);
  cs[0].fill = 0x11;
  ASSERT_EQ(check(cs), 0);
  EXPECT_EQ(src_, 1);
  EXPECT_EQ(logged("dcr metadata check fail src_disk_id:0 dst_disk_id:1"), 1);
  EXPECT_EQ(logged("dcr metadata check fail src_disk_id:0 dst_disk_id:2"), 1);
  // Two copies that differ: no majority, unless the vote is skipped.
  auto two = copies(2);
  two[1].fill = 0x22;
  EXPECT_EQ(check(two), -13217);
  EXPECT_EQ(check(two, 0), 0);
  // All differ.
  auto three = copies(3);
  three[1].fill = 1;
  three[2].fill = 2;
  EXPECT_EQ(check(three), -13217);
}

TEST_F(Dcr3Check, SingleDiskOfVersionOne) {
  std::string p = dir_ / "v1.dcr";
  write_v1(p, DCR_DISK_VER_4099);
  open_one(p);
  ASSERT_EQ(run(), DCR3_V1_RESULT);
  EXPECT_EQ(off_[0], DCR_AREA_DISK_OFFSET);
  EXPECT_EQ(version_, DCR_DISK_VER_4099);
  write_v1(p, DCR_DISK_VER_4100);
  ASSERT_EQ(run(), DCR3_V1_RESULT);
  EXPECT_EQ(off_[0], DCR_AREA_DISK_OFFSET + kMiB);
  EXPECT_EQ(version_, DCR_DISK_VER_4100);
  // 4100 needs its second header as well.
  write_v1(p, DCR_DISK_VER_4100, true);
  EXPECT_EQ(run(), -13217);
  write_v1(p, 4098);
  EXPECT_EQ(run(), -13218);
  // A version given by the caller decides which headers are read.
  write_v1(p, DCR_DISK_VER_4099);
  EXPECT_EQ(run(1, DCR_DISK_VER_4100), -13218);  // no header at 1 MiB

  // A set copy whose header checksum fails is read as a version-1 disk
  // when it is alone, and refused in a set.
  auto cs = copies(1);
  cs[0].bad_hdr_sum = true;
  EXPECT_EQ(check(cs), -13218);
  write_v1(p, DCR_DISK_VER_4099);
  auto one = copies(1);
  one[0].write();
  handles_.push_back(os_file_open_real(one[0].path.c_str(), OS_FILE_MODE_RW_FALLBACK, 0, KX_FLINE));
  sdint4 h0 = handles_[0];
  handles_ = {os_file_open_real(p.c_str(), OS_FILE_MODE_RW_FALLBACK, 0, KX_FLINE), handles_[1]};
  os_file_close(h0);
  EXPECT_EQ(run(), -13217);
}

// n copies, copy i as disk<i>.asm in directory d<i> of a fresh set
// directory, all naming each other.
struct Gathered {
  std::vector<Copy> cs;
  std::string load;  // the directories, comma-separated
};
Gathered gather_set(const std::string &root, unsigned n) {
  static int sets = 0;
  Gathered g;
  std::string base = root + "/s" + std::to_string(sets++);
  mkdir(base.c_str(), 0700);
  std::vector<std::string> table;
  for (unsigned i = 0; i < n; i++) {
    std::string d = base + "/d" + std::to_string(i);
    mkdir(d.c_str(), 0700);
    g.load += (i ? "," : "") + d;
    table.push_back(d + "/disk" + std::to_string(i) + ".asm");
  }
  g.cs.resize(n);
  for (unsigned i = 0; i < n; i++) {
    g.cs[i].path = table[i];
    g.cs[i].index = i;
    g.cs[i].n_copy = n;
    g.cs[i].table = table;
  }
  return g;
}

class Dcr3Gather : public Dcr3Check {
 protected:
  sdint4 load(const Gathered &g, bool with_handles = true) {
    for (const Copy &c : g.cs)
      if (!c.path.empty()) c.write();
    for (auto &h : got_) h = -1;
    memset(paths_, 0, sizeof paths_);
    opened_ = copy_ = 0;
    counter_ = 0;
    return dcr3_dll_load_disks(g.load.c_str(), with_handles ? got_ : nullptr, paths_, &opened_,
                               &copy_, &counter_);
  }
  void TearDown() override {
    for (sdint4 h : got_)
      if (h >= 0) os_file_close(h);
    Dcr3Check::TearDown();
  }
  sdint4 got_[5] = {-1, -1, -1, -1, -1};
  char paths_[5][DCR3_PATH_LEN];
  udint2 opened_ = 0, copy_ = 0;
};

TEST_F(Dcr3Gather, SetFromDirectories) {
  Gathered g = gather_set(dir_.path, 3);
  for (auto &c : g.cs) c.counter = 7;
  ASSERT_EQ(load(g), 0);
  EXPECT_EQ(opened_, 3);
  EXPECT_EQ(copy_, 3);
  EXPECT_EQ(counter_, 7u);
  for (int k = 0; k < 3; k++) {
    EXPECT_STREQ(paths_[k], g.cs[k].path.c_str());
    EXPECT_GE(got_[k], 0);
    EXPECT_EQ(global_dcr3_sys.disk_ids[k], k);
  }
  EXPECT_EQ(got_[3], -1);
  // The handles form a set that passes the check.
  udint8 off[3];
  EXPECT_EQ(dcr3_dcrv_check_and_get(3, got_, off, nullptr, nullptr, nullptr, nullptr, 1, nullptr),
            0);
}

TEST_F(Dcr3Gather, CopiesMissingOrTooFew) {
  // One of three missing: two open, which is a majority.
  Gathered g = gather_set(dir_.path, 3);
  g.cs[2].path.clear();
  ASSERT_EQ(load(g), 0);
  EXPECT_EQ(opened_, 2);
  EXPECT_EQ(got_[2], -1);
  // Two of three missing.
  Gathered h = gather_set(dir_.path, 3);
  h.cs[1].path.clear();
  h.cs[2].path.clear();
  EXPECT_EQ(load(h), -11061);
  EXPECT_EQ(logged("dcr3 load disks load 1 fail 2 copy 3."), 1);  // empty slots: 5 - 3
  // The descriptor counts three copies but the slots name two.
  Gathered t = gather_set(dir_.path, 2);
  for (auto &c : t.cs) c.n_copy = 3;
  EXPECT_EQ(load(t), -11061);
  EXPECT_EQ(logged("dcr3 load disks load 2 fail 3 copy 3."), 1);
  // Paths only: the copies that opened, packed.
  Gathered p = gather_set(dir_.path, 3);
  p.cs[0].path.clear();
  ASSERT_EQ(load(p, false), 0);
  EXPECT_EQ(opened_, 2);
  EXPECT_STREQ(paths_[0], p.cs[1].path.c_str());
  EXPECT_STREQ(paths_[1], p.cs[2].path.c_str());
  EXPECT_STREQ(paths_[2], "");
}

TEST_F(Dcr3Gather, GenerationsAndConflicts) {
  // A later disk of a higher generation starts the set anew.
  Gathered g = gather_set(dir_.path, 3);
  g.cs[2].gen = g.cs[0].gen + 1;
  g.cs[2].index = 0;
  g.cs[2].n_copy = 1;
  g.cs[2].table = {g.cs[2].path};
  ASSERT_EQ(load(g), 0);
  EXPECT_EQ(copy_, 1);
  EXPECT_EQ(opened_, 1);
  EXPECT_STREQ(paths_[0], g.cs[2].path.c_str());
  EXPECT_STREQ(paths_[1], "");
  // A lower set counter at the same generation is skipped.
  Gathered c = gather_set(dir_.path, 3);
  c.cs[2].counter = 2;
  ASSERT_EQ(load(c), 0);
  EXPECT_EQ(opened_, 2);
  // A disk of the same generation and counter that counts other copies.
  Gathered d = gather_set(dir_.path, 3);
  d.cs[1].n_copy = 2;
  EXPECT_EQ(load(d), -11055);
  // Two disks claiming one index, each named by its own table.
  Gathered e = gather_set(dir_.path, 2);
  e.cs[1].index = 0;
  e.cs[1].table[0] = e.cs[1].path;
  e.cs[0].table[1] = "";
  EXPECT_EQ(load(e), -11055);
}

TEST_F(Dcr3Gather, LoadPathRefusals) {
  Gathered g = gather_set(dir_.path, 2);
  std::string file = dir_ / "plain";
  ASSERT_TRUE(testsupport::write_file(file, "x"));
  struct Case {
    std::string load;
    sdint4 rc;
  } cases[] = {
      {g.load + "," + file, -11002},
      {g.load + ",+DATA", -11002},
      {g.load + ",", -11002},
      {g.load + "," + g.load.substr(0, g.load.find(',')), -11002},  // a directory twice
      {dir_.path, -4601},                                           // no disk in it
  };
  for (const Case &c : cases) {
    Gathered x = g;
    x.load = c.load;
    EXPECT_EQ(load(x), c.rc) << c.load;
  }
}

void put_text(udbyte *p, const std::string &t) { memcpy(p, t.data(), t.size()); }

// An area of a CSS group (2 endpoints) and a DB group (2 endpoints).
bytes make_area(udint2 ver = 261, udint4 sig = DCR_CTL_SIG) {
  bytes a(DCR_AREA_LEN, 0);
  udbyte *h = a.data();
  put32(h + 0, sig);
  put16(h + 4, ver);
  put16(h + 6, 2);
  put_text(h + 8, "/dev/vtd_of_set");
  put32(h + 266, 63635);
  seal(h, 4092);
  auto group = [&](int g, unsigned type, const std::string &name, int dskchk) {
    udbyte *r = &a[0x1000 + g * 0x1000];
    put16(r + 0, type);
    put_text(r + 2, name);
    r[130] = 2;
    r[131] = 0;
    r[132] = 1;
    put32(r + 164, (udint4)dskchk);
    put32(r + 176, 7);
    seal(r, 4092);
  };
  group(0, 2, "GRP_CSS", 60);
  group(1, 4, "GRP_DB", 5);
  for (int s = 0; s < 2; s++) {
    udbyte *e = &a[0x301000 + s * 0x10000];
    put16(e + DCR_EP_OFF_SEQNO, s);
    put_text(e + DCR_EP_OFF_NAME, "DB" + std::to_string(s));
    put_text(e + DCR_EP_OFF_HOST, s == 0 ? "[fe80::1]" : "10.0.0.2");
    put16(e + DCR_EP_OFF_PORT, 5236);
    put_text(e + DCR_EP_OFF_VIP, "10.0.0.1" + std::to_string(s));
    seal(e, DCR_EP_OFF_CHECKSUM);
  }
  return a;
}

class Dcr3Init : public Dcr3Check {
 protected:
  void TearDown() override {
    dcr3_sys_destroy(nullptr);
    Dcr3Check::TearDown();
  }
  Gathered set3(const bytes &area) {
    Gathered g = gather_set(dir_.path, 3);
    for (auto &c : g.cs) c.area = area;
    for (const Copy &c : g.cs) c.write();
    return g;
  }
  sdint4 init(const std::string &load, udint2 type = 0) {
    msg_.assign(512, 'z');
    msg_len_ = 999;
    sdint4 rc = dcr3_sys_init(nullptr, load.c_str(), type, 1, msg_.data(), &msg_len_);
    msg_.resize(strlen(msg_.c_str()));
    return rc;
  }
  std::string msg_;
  udint4 msg_len_ = 0;
};

TEST_F(Dcr3Init, StartsOnASetAndAnswersFromMemory) {
  EXPECT_EQ(dcr3_sys_get_ver(), 0u);
  EXPECT_EQ(dcr3_sys_get_dcr_offset(), -1);
  EXPECT_EQ(dcr3_dll_get_version(), dcr_dll_get_version());  // the twin's answer
  Gathered g = set3(make_area());
  ASSERT_EQ(init(g.load), 0) << msg_;
  EXPECT_EQ(msg_, "");
  EXPECT_EQ(dcr3_sys_get_ver(), DCR3_DISK_VER);
  EXPECT_EQ(dcr3_sys_get_dcr_offset(), (sdint8)(8 * kMiB));
  EXPECT_EQ(dcr3_dll_get_version(), 261);
  EXPECT_EQ(global_dcr3_sys.load_timeout_ms, 60000u);
  dcr_hdr_info hdr;
  memset(&hdr, 0, sizeof hdr);
  ASSERT_EQ(dcr3_dll_get_hdr_info(&hdr), 0);
  EXPECT_EQ(hdr.n_group, 2);
  EXPECT_EQ(hdr.oguid, 63635u);
  EXPECT_STREQ(hdr.vtd_path, "/dev/vtd_of_set");
  EXPECT_STREQ(hdr.disk_path, g.cs[0].path.c_str());
  dcr_grp_info gi;
  memset(&gi, 0, sizeof gi);
  ASSERT_EQ(dcr3_dll_get_grp_info(1, &gi), 0);
  EXPECT_STREQ(gi.name, "GRP_DB");
  EXPECT_EQ(gi.timestamp, 7u);
  EXPECT_EQ(gi.ep_map[1], 1);
  EXPECT_EQ(gi.ep_map[2], 0xFF);
  dcr_ep_info ep;
  memset(&ep, 0, sizeof ep);
  ASSERT_EQ(dcr3_dll_get_ep_info_by_type(4, 0, &ep), 0);
  EXPECT_STREQ(ep.name, "DB0");
  EXPECT_STREQ(ep.host, "fe80::1");  // brackets of an IPv6 host dropped
  EXPECT_STREQ(ep.vip_netmask, "255.255.255.0");
  udint2 slot = 9, seqno = 9, grp = 9;
  EXPECT_EQ(dcr3_dll_get_group_seq_by_type(4, "db1", &slot, &seqno, &grp), 0);
  EXPECT_EQ(grp, 1);
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(dcr3_dll_get_group_seq_by_type(3, nullptr, nullptr, nullptr, &grp), -13203);
  udint2 n = 0;
  char paths[5][DCR3_PATH_LEN];
  EXPECT_EQ(dcr3_dll_get_disk_path(&n, paths), 0);
  EXPECT_EQ(n, 3);
  EXPECT_STREQ(paths[2], g.cs[2].path.c_str());
  // A second start-up does nothing.
  EXPECT_EQ(init("/nowhere"), 0);
  EXPECT_EQ(dcr3_sys_destroy(nullptr), 0);
  EXPECT_EQ(dcr3_sys_get_ver(), 0u);
  EXPECT_EQ(dcr3_sys_get_dcr_offset(), -1);
}

TEST_F(Dcr3Init, OwnGroupSetsTheLoadTimeout) {
  Gathered g = set3(make_area());
  ASSERT_EQ(init(g.load, 4), 0) << msg_;
  EXPECT_EQ(global_dcr3_sys.own_group, 1);
  EXPECT_EQ(global_dcr3_sys.own_ep, 1);
  EXPECT_EQ(global_dcr3_sys.load_timeout_ms, 5000u);
}

TEST_F(Dcr3Init, Refusals) {
  EXPECT_EQ(init(""), -13307);
  EXPECT_EQ(msg_, "dcr file path is empty\n");
  EXPECT_EQ(msg_len_, 23u);
  EXPECT_EQ(init(dir_.path), -4601);  // no disk in the directory
  EXPECT_EQ(msg_, "dcr get disk from load dir failed\n");
  EXPECT_EQ(msg_len_, 34u);
  std::string other = dir_ / "other";
  mkdir(other.c_str(), 0700);
  EXPECT_EQ(init(other + ",/"), -11002);
  struct Case {
    const char *what;
    bytes area;
    udint2 type;
    sdint4 rc;
    const char *msg;
  } cases[] = {
      {"header version 262", make_area(262), 0, -11033,
       "DCR version mismatched, server version:0x105, dcr version:0x106 please check and try "
       "again"},
      {"signature", make_area(261, 0x12345678), 0, -13306, "Decode DCR disk failed"},
      {"no group of the type", make_area(), 3, -13203, "DCR get group seq from type 3 fail."},
  };
  for (const Case &c : cases) {
    Gathered g = set3(c.area);
    EXPECT_EQ(init(g.load, c.type), c.rc) << c.what;
    EXPECT_EQ(msg_, c.msg) << c.what;
    EXPECT_EQ(msg_len_, strlen(c.msg)) << c.what;
    EXPECT_EQ(dcr3_sys_get_ver(), 0u) << c.what;
  }
  bytes bad = make_area();
  bad[100] ^= 1;  // the header's checksum fails
  Gathered b = set3(bad);
  EXPECT_EQ(init(b.load), -13217);
  EXPECT_EQ(msg_, "DCR disk check checksum failed, please check and try again.");
  // Copies that all differ.
  Gathered d = gather_set(dir_.path, 3);
  for (unsigned i = 0; i < 3; i++) d.cs[i].fill = (udbyte)i;
  for (const Copy &c : d.cs) c.write();
  EXPECT_EQ(init(d.load), -13217);
  EXPECT_EQ(msg_, "DCR disk check failed, please check and try again.");
}

// A single file runs the version-1 layer: every answer is its twin's.
TEST_F(Dcr3Init, SingleFileRunsTheVersionOneLayer) {
  std::string sub = dir_ / "v1";
  mkdir(sub.c_str(), 0700);
  std::string p = sub + "/dcr.asm";
  for (udint4 ver : {DCR_DISK_VER_4099, DCR_DISK_VER_4100}) {
    write_v1(p, ver);
    size_t d = dcr3_get_old_disk_offset(ver);
    bytes area = make_area();
    int fd = ::open(p.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)(d + DCR_IMAGE_LEN)), 0);
    ASSERT_EQ(pwrite(fd, area.data(), area.size(), (off_t)(d + DCR_AREA_DISK_OFFSET)),
              (ssize_t)area.size());
    ::close(fd);
    ASSERT_EQ(init(p, 4), 0) << msg_;
    EXPECT_EQ(dcr3_sys_get_ver(), ver);
    EXPECT_EQ(dcr3_sys_get_dcr_offset(), (sdint8)DCR_AREA_DISK_OFFSET);
    EXPECT_EQ(dcr3_dll_get_version(), dcr_dll_get_version());
    EXPECT_EQ(dcr3_get_dcr_mode(), dcr_get_dcr_mode());
    dcr_hdr_info a, b;
    memset(&a, 0, sizeof a);
    memset(&b, 0, sizeof b);
    EXPECT_EQ(dcr3_dll_get_hdr_info(&a), dcr_dll_get_hdr_info(&b));
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(a.n_group, 2);
    for (udint2 g = 0; g < 2; g++) {
      dcr_grp_info x, y;
      memset(&x, 0, sizeof x);
      memset(&y, 0, sizeof y);
      EXPECT_EQ(dcr3_dll_get_grp_info(g, &x), dcr_dll_get_grp_info(g, &y));
      EXPECT_EQ(memcmp(&x, &y, sizeof x), 0);
    }
    dcr_ep_info e, f;
    memset(&e, 0, sizeof e);
    memset(&f, 0, sizeof f);
    EXPECT_EQ(dcr3_dll_get_ep_info_by_type(4, 1, &e), dcr_dll_get_ep_info_by_type(4, 1, &f));
    EXPECT_EQ(memcmp(&e, &f, sizeof e), 0);
    udint2 g1 = 0, g2 = 0;
    EXPECT_EQ(dcr3_dll_get_group_seq_by_type(4, nullptr, nullptr, nullptr, &g1),
              dcr_dll_get_group_seq_by_type(4, nullptr, nullptr, nullptr, &g2));
    EXPECT_EQ(g1, g2);
    EXPECT_EQ(dcr3_sys_destroy(nullptr), 0);
    EXPECT_EQ(dcr3_sys_get_ver(), 0u);
  }
}

// One bit flipped in one copy: the other two win the vote.
TEST_F(Dcr3Init, MajorityWinsOverAFlippedBit) {
  for (size_t at : {(size_t)10, (size_t)0x1000 + 2, (size_t)0x301000 + 4}) {
    Gathered g = gather_set(dir_.path, 3);
    bytes good = make_area();
    for (auto &c : g.cs) c.area = good;
    g.cs[0].area[at] ^= 0x04;
    for (const Copy &c : g.cs) c.write();
    ASSERT_EQ(init(g.load), 0) << at << msg_;
    dcr_grp_info gi;
    memset(&gi, 0, sizeof gi);
    EXPECT_EQ(dcr3_dll_get_grp_info(0, &gi), 0);
    EXPECT_STREQ(gi.name, "GRP_CSS");
    dcr_ep_info ep;
    memset(&ep, 0, sizeof ep);
    EXPECT_EQ(dcr3_dll_get_ep_info_by_type(4, 0, &ep), 0);
    EXPECT_STREQ(ep.name, "DB0");
    dcr3_sys_destroy(nullptr);
  }
}

// Area I/O and set maintenance on a started set of three.
class Dcr3Io : public Dcr3Init {
 protected:
  void SetUp() override {
    Dcr3Init::SetUp();
    g_ = set3(make_area());
    ASSERT_EQ(init(g_.load), 0) << msg_;
  }
  bytes peek(int k, size_t at, size_t len) {
    bytes b(len);
    int fd = ::open(g_.cs[k].path.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, b.data(), len, (off_t)(8 * kMiB + at)), (ssize_t)len);
    ::close(fd);
    return b;
  }
  // Group 0's timestamps per copy, and a byte telling the copies apart;
  // each record sealed again.
  void stamps(udint8 a, udint8 b, udint8 c) {
    udint8 ts[3] = {a, b, c};
    for (int k = 0; k < 3; k++) {
      bytes r = peek(k, 0x1000, 4096);
      for (int i = 0; i < 8; i++) r[176 + i] = (udbyte)(ts[k] >> (8 * i));
      r[200] = (udbyte)(100 + k);
      seal(r.data(), 4092);
      int fd = ::open(g_.cs[k].path.c_str(), O_RDWR);
      ASSERT_EQ(pwrite(fd, r.data(), r.size(), (off_t)(8 * kMiB + 0x1000)), 4096);
      ::close(fd);
    }
  }
  sdint4 round(udbyte *dst) {
    dcr3_sys_enter();
    sdint4 r = dcr3_load_from_disk_low(dst, 0x1000, 4096, DCR3_KIND_GRP);
    dcr3_sys_exit();
    return r;
  }
  // Makes copy k unreadable by path (its open handle closed too).
  void hide(int k) {
    dcr3_sys_close_handle((udint2)k);
    ASSERT_EQ(rename(g_.cs[k].path.c_str(), (g_.cs[k].path + ".away").c_str()), 0);
  }
  void unhide(int k) {
    ASSERT_EQ(rename((g_.cs[k].path + ".away").c_str(), g_.cs[k].path.c_str()), 0);
  }
  Gathered g_;
};

TEST_F(Dcr3Io, TimestampVote) {
  struct Case {
    udint8 a, b, c;
    sdint4 want;
    udint8 ts;
    udbyte from;
  } cases[] = {
      {7, 7, 6, 1, 7, 100}, {6, 7, 7, 1, 7, 101}, {7, 6, 7, 1, 7, 100},
      {7, 6, 5, 0, 7, 100}, {5, 6, 7, 0, 7, 102}, {5, 9, 9, 1, 9, 101},
  };
  for (const Case &c : cases) {
    stamps(c.a, c.b, c.c);
    udbyte dst[4096];
    EXPECT_EQ(round(dst), c.want) << c.a << c.b << c.c;
    EXPECT_EQ(kx_le_get_u64(dst + 176), c.ts);
    EXPECT_EQ(dst[200], c.from);
  }
}

TEST_F(Dcr3Io, LoadWithoutAgreementHaltsAtTheTimeout) {
  stamps(7, 6, 5);
  dcr_grp_info gi;
  EXPECT_EXIT(
      {
        global_dcr3_sys.load_timeout_ms = 300;
        dcr3_dll_get_grp_info_ex(0, &gi, 1);
      },
      testing::ExitedWithCode(0), "dcr_load_from_disk timeout.");
  // With agreement the reload takes the copies' record.
  stamps(8, 8, 6);
  memset(&gi, 0, sizeof gi);
  ASSERT_EQ(dcr3_dll_get_grp_info_ex(0, &gi, 1), 0);
  EXPECT_EQ(gi.timestamp, 8u);
}

TEST_F(Dcr3Io, MinorityOfCopies) {
  stamps(5, 6, 7);
  hide(1);
  hide(2);
  udbyte dst[4096];
  EXPECT_DEATH(round(dst), "dcr_load_from_disk fail.");
  // The command flag accepts one readable copy, once (no majority: 0).
  dcr3_sys_set_cmd_flag(1);
  dcr3_sys_enter();
  EXPECT_EQ(dcr3_load_from_disk(dst, 0x1000, 4096, DCR3_KIND_GRP), 0);
  dcr3_sys_exit();
  EXPECT_EQ(dst[200], 100);
  dcr3_sys_set_cmd_flag(0);
  unhide(1);
  unhide(2);
}

TEST_F(Dcr3Io, FlushWritesTheChangedRecordToEveryCopy) {
  dcr_grp_info gi;
  memset(&gi, 0, sizeof gi);
  ASSERT_EQ(dcr3_dll_get_grp_info(1, &gi), 0);
  ASSERT_EQ(gi.timestamp, 7u);
  // A change in memory elsewhere (another record, as this node last saw
  // it) must not reach the copies.
  global_dcr3_sys.area[0x301000 + 4] ^= 0x20;
  gi.err_n_ep = 1;
  gi.err_ep_arr[0] = 1;
  ASSERT_EQ(dcr3_dll_set_grp_info(1, &gi), 0);
  ASSERT_EQ(dcr3_dll_set_grp_info(1, &gi), 0);
  EXPECT_EQ(gi.timestamp, 9u);  // two writes raise it by two
  bytes area = make_area();
  for (int k = 0; k < 3; k++) {
    bytes r = peek(k, 0x2000, 4096);
    EXPECT_EQ(kx_le_get_u64(&r[176]), 9u);
    EXPECT_EQ(r[147], 1);
    EXPECT_EQ(kx_le_get_u32(&r[4092]), os_file_gen_checksum(r.data(), 4092, 4));
    EXPECT_EQ(peek(k, 0x301000 + 4, 1)[0], area[0x301000 + 4]) << k;
  }
  memset(&gi, 0, sizeof gi);
  ASSERT_EQ(dcr3_dll_get_grp_info_ex(1, &gi, 1), 0);
  EXPECT_EQ(gi.err_n_ep, 1);
  EXPECT_EQ(gi.timestamp, 9u);
}

TEST_F(Dcr3Io, FlushOnTwoOfThreeThenReopen) {
  hide(2);
  dcr_grp_info gi;
  memset(&gi, 0, sizeof gi);
  ASSERT_EQ(dcr3_dll_get_grp_info(0, &gi), 0);
  ASSERT_EQ(dcr3_dll_set_grp_info(0, &gi), 0);
  EXPECT_EQ(global_dcr3_sys.handles[2], -1);
  unhide(2);
  // The next load reopens the copy by its path; it still holds timestamp
  // 7 while two copies hold 8, which is a majority.
  memset(&gi, 0, sizeof gi);
  ASSERT_EQ(dcr3_dll_get_grp_info_ex(0, &gi, 1), 0);
  EXPECT_GE(global_dcr3_sys.handles[2], 0);
  EXPECT_EQ(gi.timestamp, 8u);
  hide(1);
  hide(2);
  EXPECT_DEATH(dcr3_dll_set_grp_info(0, &gi), "flush dcr file fail.");
  unhide(1);
  unhide(2);
}

TEST_F(Dcr3Io, SetMaintenance) {
  udint2 before = 9, after = 9;
  std::string removed = g_.cs[2].path;
  ASSERT_EQ(dcr3_sys_mod_disk(1, removed.c_str(), &before, &after), 0);
  EXPECT_EQ(before, 3);
  EXPECT_EQ(after, 2);
  EXPECT_EQ(global_dcr3_sys.counter, 4u);  // the set counter after a removal
  EXPECT_EQ(global_dcr3_sys.handles[2], -1);
  EXPECT_EQ(dcr3_sys_reopen_disk(removed.c_str()), -1);  // it carries the old counter
  EXPECT_EQ(dcr3_sys_mod_disk(1, "/not/in/set", &before, &after), -11013);
  EXPECT_EQ(global_dcr3_sys.n_disk, 2);
  EXPECT_EQ(dcr3_sys_mod_disk(0, removed.c_str(), &before, &after), -11055);        // counter below
  EXPECT_EQ(dcr3_sys_mod_disk(0, g_.cs[0].path.c_str(), &before, &after), -11055);  // held
  EXPECT_EQ(dcr3_sys_mod_disk(0, (std::string(300, 'p')).c_str(), &before, &after), -6108);
  EXPECT_EQ(dcr3_sys_mod_disk(0, "/no/such/disk", &before, &after), -4546);
  std::string v1 = dir_ / "v1only";
  write_v1(v1, DCR_DISK_VER_4099);
  EXPECT_EQ(dcr3_sys_mod_disk(0, v1.c_str(), &before, &after), -13218);
  EXPECT_EQ(logged("dcr3_sys_mod_disk, path:" + v1 + " version:4099 mismatch sys version:12289"),
            1);
  // A disk carrying the new counter joins.
  Copy back = g_.cs[2];
  back.counter = 4;
  back.write();
  ASSERT_EQ(dcr3_sys_mod_disk(0, removed.c_str(), &before, &after), 0);
  EXPECT_EQ(after, 3);
  EXPECT_EQ(global_dcr3_sys.disk_ids[2], 2);
  EXPECT_GE(dcr3_sys_reopen_disk(g_.cs[2].path.c_str()), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(dcr3_sys_close_handle(2), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("+++dcr_sys_close_handle:"),
            std::string::npos);
  EXPECT_EQ(global_dcr3_sys.handles[2], -1);
}

// The copy objects of the mirrored set, as its I/O threads leave them:
// a hung copy is failed, and failed copies whose disks still check with the
// set counter get a handle (the copy's own, or the waiting one).
TEST_F(Dcr3Io, AutoOpenFailsHungCopiesAndReopensFailed) {
  std::vector<Copy> disks = g_.cs;
  Copy stale = copies(1)[0], plain = copies(1)[0];
  stale.index = 3;
  stale.counter = 2;  // left behind by a removal
  plain.index = 4;    // no voting area: not a copy of the set
  disks.push_back(stale);
  disks.push_back(plain);
  for (int k = 0; k < 4; k++) disks[k].vote_x = 9;
  for (const Copy &c : disks) c.write();
  auto open = [&](int k) {
    return os_file_open_real(disks[k].path.c_str(), OS_FILE_MODE_RW_FALLBACK, 0, KX_FLINE);
  };
  vtd3_sys_reset();
  vtd3_sys &V = g_vtd_sys;
  V.counter = 3;
  V.timeout_ms = 1000;
  const udint4 now = kx_get_tick_count();
  V.io_tick[0] = now - 61001;  // I/O started more than time-out + 60 s ago
  V.io_tick[1] = now - 100;
  V.io_tick[2] = now + 1000;  // ahead of now: not old, however it wraps
  struct {
    udint2 n_io;
    sdint4 handle;
    udbyte state;
  } objs[5] = {{1, open(0), VTD3_STATE_OK},
               {0, -1, VTD3_STATE_FAILED},
               {0, open(2), VTD3_STATE_FAILED},
               {0, -1, VTD3_STATE_FAILED},
               {0, -1, VTD3_STATE_FAILED}};
  for (int k = 0; k < 5; k++)
    vtd3_io_obj_info_set(&V.copy[k], objs[k].n_io, (udint2)k, objs[k].handle, -1, objs[k].state,
                         disks[k].path.c_str(), 9 * kMiB);
  const sdint4 old2 = V.copy[2].handle;
  char out[5][257] = {};
  EXPECT_EQ(dcr3_dcrv_disk_auto_open(out), 2);
  EXPECT_EQ(std::string(out[0]), disks[1].path);
  EXPECT_EQ(std::string(out[1]), disks[2].path);
  EXPECT_EQ(V.copy[0].state, VTD3_STATE_FAILED);  // hung
  EXPECT_EQ(V.ts_cnt[0], 1);
  EXPECT_EQ(logged("dcr3_dcrv_disk_auto_open nth:0 timeout"), 1);
  EXPECT_EQ(logged("timeout"), 1);
  EXPECT_EQ(logged("set dcrv[0]'s state to error, disk path: " + disks[0].path), 1);
  EXPECT_EQ(V.copy[1].state, VTD3_STATE_OK);
  EXPECT_GE(V.copy[1].handle, 0);
  EXPECT_EQ(V.copy[2].state, VTD3_STATE_FAILED);  // its old handle stays until swapped
  EXPECT_EQ(V.copy[2].handle, old2);
  EXPECT_GE(V.copy[2].hdl_wait, 0);
  EXPECT_EQ(V.copy[3].handle, -1);  // checks, but with the old set counter
  EXPECT_EQ(V.copy[3].hdl_wait, -1);
  EXPECT_EQ(logged("open dcrv disk[" + disks[3].path + "] success"), 1);
  EXPECT_EQ(logged("open dcrv disk[" + disks[4].path + "] check vtd failed"), 1);
  EXPECT_EQ(logged("dcr3_dcrv_disk_auto_open nth_copy:"), 4);
  // Nothing is left to hand over but the hung copy, whose I/O is still old.
  EXPECT_EQ(dcr3_dcrv_disk_auto_open(nullptr), 0);
  V.io_tick[0] = V.io_tick[1] = V.io_tick[2] = 0;
  vtd3_sys_reset();
}

// Copies whose I/O threads fail their reads or writes; the layer's own
// handles stay good, so only the threads' route shows these failures.
struct ThreadFaults {
  // Masks by disk index; a slow copy's task may still run when they change.
  std::atomic<unsigned> bad_read{0}, bad_write{0};
  vtd3_file_ops ops{};
  ThreadFaults() {
    ops.read = [](void *c, udint2 d, sdint4 h, udint8 at, void *b, udint4 n) -> sdint4 {
      if (static_cast<ThreadFaults *>(c)->bad_read >> d & 1) return 0;
      return os_file_read_by_offset(h, (sdint8)at, b, n) != 0;
    };
    ops.write = [](void *c, udint2 d, sdint4 h, udint8 at, const void *b, udint4 n) -> sdint4 {
      if (static_cast<ThreadFaults *>(c)->bad_write >> d & 1) return 0;
      return os_file_write_by_offset(h, (sdint8)at, b, n) != 0;
    };
    ops.ctx = this;
    vtd3_io_set_file_ops(&ops);
  }
  ~ThreadFaults() { vtd3_io_set_file_ops(nullptr); }
};

// With the mirrored set's I/O threads up, loads and flushes go through them
// and give the results of the direct route.
TEST_F(Dcr3Io, ThroughTheSetsIoThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (auto &c : g_.cs) {
    c.vote_x = 9;
    c.write();
  }
  ASSERT_EQ(vtd3_sys_open(g_.load.c_str(), 0, 0xFFFF, 0, 0, 1), 0);
  struct Case {
    udint8 a, b, c;
    unsigned bad_read;
    sdint4 want;
    udbyte from;
  } cases[] = {
      {7, 7, 6, 0, 1, 100},
      {7, 6, 5, 0, 0, 100},
      {5, 9, 9, 0, 1, 101},
      {7, 7, 6, 1, 0, 101},  // copy 0 unread: 7 and 6 are no majority of three
  };
  {
    ThreadFaults f;
    for (const Case &c : cases) {
      stamps(c.a, c.b, c.c);
      f.bad_read = c.bad_read;
      udbyte dst[4096];
      EXPECT_EQ(round(dst), c.want) << c.a << c.b << c.c << c.bad_read;
      EXPECT_EQ(dst[200], c.from) << c.a << c.b << c.c << c.bad_read;
    }
    f.bad_read = 6;
    udbyte dst[4096];
    EXPECT_DEATH(round(dst), "dcr_load_from_disk fail.");
    // The unread copy is failed in the set until auto-open hands it a handle.
    vtd3_io_obj *c0 = nullptr;
    for (auto &c : g_vtd_sys.copy)
      if (c.index == 0) c0 = &c;
    ASSERT_NE(c0, nullptr);
    auto failed = [&] {  // once its thread has finished the failed read
      os_mutex2_enter(&g_vtd_sys.mutex);
      bool f = c0->state == VTD3_STATE_FAILED && c0->handle == -1;
      os_mutex2_exit(&g_vtd_sys.mutex);
      return f;
    };
    for (int i = 0; i < 200 && !failed(); i++) usleep(10000);
    EXPECT_TRUE(failed());
    f.bad_read = 0;
    EXPECT_EQ(dcr3_dcrv_disk_auto_open(nullptr), 1);
    EXPECT_EQ(c0->state, VTD3_STATE_OK);
    stamps(7, 7, 6);
    EXPECT_EQ(round(dst), 1);
    EXPECT_EQ(dst[200], 100);
  }
  // A flush that two of three copies take returns; the third keeps its bytes.
  const bytes before = peek(2, 0x2000, 16);
  ThreadFaults f;
  f.bad_write = 4;
  dcr3_sys_enter();
  memset(global_dcr3_sys.area + 0x2000, 0xC3, 16);
  dcr3_flush_to_disk(0x2000, 16);
  dcr3_sys_exit();
  EXPECT_EQ(peek(0, 0x2000, 16), bytes(16, 0xC3));
  EXPECT_EQ(peek(1, 0x2000, 16), bytes(16, 0xC3));
  EXPECT_EQ(peek(2, 0x2000, 16), before);
  f.bad_write = 6;
  EXPECT_DEATH(
      {
        dcr3_sys_enter();
        dcr3_flush_to_disk(0x2000, 16);
      },
      "flush dcr file fail, suggest to check shared storage.");
  vtd3_sys_close();
}

TEST_F(Dcr3Io, WorkingAndFailedEndpoints) {
  dcr_grp_info gi;
  memset(&gi, 0, sizeof gi);
  ASSERT_EQ(dcr3_dll_get_grp_info(0, &gi), 0);
  gi.n_ep = 3;
  const udbyte eps[3] = {3, 5, 9};
  memcpy(gi.ep_arr, eps, 3);
  gi.err_n_ep = 1;
  gi.err_ep_arr[0] = 5;
  ASSERT_EQ(dcr3_dll_set_grp_info(0, &gi), 0);
  udbyte n_ep = 0, n_ok = 0, ok[16], arr[16], map[16];
  ASSERT_EQ(dcr3_dll_group_get_ok_ep_arr_ex(0, &n_ep, &n_ok, ok, arr, map, 1), 0);
  EXPECT_EQ(n_ep, 3);
  ASSERT_EQ(n_ok, 2);
  EXPECT_EQ(ok[0], 3);
  EXPECT_EQ(ok[1], 9);
  for (int k = 0; k < 16; k++) EXPECT_EQ(map[k], k == 3 ? 0 : k == 5 ? 1 : k == 9 ? 2 : 0xFF) << k;
  // Appending slot 9 (position 2) twice: one entry, one write.
  ASSERT_EQ(dcr3_dll_group_append_err_ep(0, 2), 0);
  ASSERT_EQ(dcr3_dll_group_append_err_ep(0, 2), 0);
  udbyte n_err = 0, err[16];
  ASSERT_EQ(dcr3_dll_group_get_err_ep_arr(0, &n_err, err, map), 0);
  EXPECT_EQ(n_err, 2);
  EXPECT_EQ(err[1], 9);
  memset(&gi, 0, sizeof gi);
  ASSERT_EQ(dcr3_dll_get_grp_info(0, &gi), 0);
  EXPECT_EQ(gi.timestamp, 9u);  // 7, then the set and one append
  EXPECT_EQ(kx_le_get_u64(&peek(1, 0x1000 + 176, 8)[0]), 9u);
  // Removing slot 5 (position 1) moves slot 9 down.
  ASSERT_EQ(dcr3_dll_group_remove_err_ep(0, 1), 0);
  ASSERT_EQ(dcr3_dll_group_get_err_ep_arr(0, &n_err, err, map), 0);
  EXPECT_EQ(n_err, 1);
  EXPECT_EQ(err[0], 9);
  ASSERT_EQ(dcr3_dll_group_remove_err_ep(0, 0), 0);  // slot 3 is not failed
  ASSERT_EQ(dcr3_dll_group_err_ep_clear(0), 0);
  memset(&gi, 0, sizeof gi);
  ASSERT_EQ(dcr3_dll_get_grp_info(0, &gi), 0);
  EXPECT_EQ(gi.err_n_ep, 0);
  for (udbyte b : gi.err_ep_arr) EXPECT_EQ(b, 0xFF);
  EXPECT_EQ(dcr3_dll_get_disk_err_cnt(1), 5);
}

TEST_F(Dcr3Io, Lookups) {
  EXPECT_EQ(dcr3_dll_find_group_seqno(4, 1), 1);
  EXPECT_EQ(dcr3_dll_find_group_seqno(4, 2), -1);
  EXPECT_EQ(dcr3_dll_find_group_seqno(3, 0), -1);
  dcr_ep_info ep;
  memset(&ep, 0, sizeof ep);
  EXPECT_EQ(dcr3_dll_get_ep_info_by_name(4, "db1", &ep), 0);
  EXPECT_EQ(ep.ep_slot, 1);
  EXPECT_EQ(dcr3_dll_get_ep_info_by_name(4, "db7", &ep), -13209);
  EXPECT_EQ(dcr3_dll_get_ep_info_by_name(3, "db1", &ep), -13209);
  udbyte g = 0;
  EXPECT_EQ(dcr3_dll_get_group_seq_by_name("grp_db", &g), 0);
  EXPECT_EQ(g, 1);
  EXPECT_EQ(dcr3_dll_get_group_seq_by_name("grp_asm", &g), -13211);
  EXPECT_EQ(dcr3_dll_get_n_group(4), 1);
  EXPECT_EQ(dcr3_dll_get_n_group(3), 0);
  char vtd[DCR_PATH_LEN + 1];
  EXPECT_EQ(dcr3_dll_get_vtd_path(vtd), 0);
  EXPECT_STREQ(vtd, "/dev/vtd_of_set");
  const udbyte arr[16] = {4, 2};
  EXPECT_EQ(dcr3_dll_get_ep_seqno_by_dcr_seqno(1, arr), 2);
  // An endpoint whose checksum fails is refused at once.
  global_dcr3_sys.area[0x301000 + 0x10000 + 8] ^= 1;
  EXPECT_EQ(dcr3_dll_get_ep_info_by_type(4, 1, &ep), -13217);
}

// Records for the queries both generations share: a CSS group, two DB
// groups and an ASM group; endpoints sealed over the length the
// generation's readers check. DB endpoint 7 fails its checksum and DB
// slot 1 was never written (checksum 0).
bytes shared_area(udint4 ep_check_len) {
  bytes a(DCR_AREA_LEN, 0);
  udbyte *h = a.data();
  put32(h + 0, DCR_CTL_SIG);
  put16(h + 4, 261);
  put16(h + 6, 4);
  put_text(h + 8, "/shared/vote.asm");
  seal(h, 4092);
  auto group = [&](int g, unsigned type, const std::string &name, const bytes &eps,
                   const bytes &errs, int dskchk) {
    udbyte *r = &a[0x1000 + g * 0x1000];
    put16(r + 0, type);
    put_text(r + 2, name);
    r[130] = (udbyte)eps.size();
    memcpy(r + 131, eps.data(), eps.size());
    r[147] = (udbyte)errs.size();
    if (!errs.empty()) memcpy(r + 148, errs.data(), errs.size());
    put32(r + 164, (udint4)dskchk);
    seal(r, 4092);
  };
  group(0, 2, "GRP_CSS", {0}, {}, 0);
  group(1, 4, "GRP_DB", {2, 0, 5}, {5}, 7);
  group(2, 4, "GRP_DB2", {7}, {}, 0);
  group(3, 3, "GRP_ASM", {1}, {}, 0);
  auto endpoint = [&](udint4 base, unsigned slot, const std::string &name,
                      const std::string &host) {
    udbyte *e = &a[base + slot * 0x10000];
    put16(e + DCR_EP_OFF_SEQNO, 100 + slot);
    put_text(e + DCR_EP_OFF_NAME, name);
    put_text(e + DCR_EP_OFF_HOST, host);
    put32(e + DCR_EP_OFF_CHECKSUM, os_file_gen_checksum(e, ep_check_len, 4));
  };
  endpoint(0x101000, 0, "CSS0", "10.0.0.9");
  endpoint(0x301000, 0, "DB0", "10.0.0.1");
  endpoint(0x301000, 2, "DB2", "[fe80::2]");
  endpoint(0x301000, 5, "DB5", "[not-v6]");
  endpoint(0x301000, 7, "DB7", "10.0.0.7");
  a[0x301000 + 7 * 0x10000 + 4] ^= 1;
  endpoint(0x201000, 1, "ASM1", "10.0.0.3");
  return a;
}

// One generation's public queries.
struct Gen {
  const char *name;
  sdint4 (*find)(udint2, udint2);
  sdint4 (*n_group)(udint2);
  sdint4 (*seq_by_name)(const char *, udbyte *);
  sdint4 (*seq_by_type)(udint2, const char *, udint2 *, udint2 *, udint2 *);
  sdint4 (*ep_by_name)(udint2, const char *, dcr_ep_info *);
  sdint4 (*ep)(udint2, udint2, dcr_ep_info *);
  sdint4 (*grp)(udint2, dcr_grp_info *);
  sdint4 (*ok_ex)(udint2, udbyte *, udbyte *, udbyte *, udbyte *, udbyte *);
  sdint4 (*ok)(udint2, udbyte *, udbyte *, udbyte *);
  sdint4 (*err)(udint2, udbyte *, udbyte *, udbyte *);
  sdint4 (*append)(udint2, udbyte);
  sdint4 (*remove)(udint2, udbyte);
  sdint4 (*clear)(udint2);
  sdint4 (*err_cnt)(udint2);
  sdint4 (*vtd)(char *);
};

const Gen kGens[] = {
    {"version 1", dcr_dll_find_group_seqno, dcr_dll_get_n_group, dcr_dll_get_group_seq_by_name,
     dcr_dll_get_group_seq_by_type, dcr_dll_get_ep_info_by_name, dcr_dll_get_ep_info_by_type,
     dcr_dll_get_grp_info, dcr_dll_group_get_ok_ep_arr_ex, dcr_dll_group_get_ok_ep_arr,
     dcr_dll_group_get_err_ep_arr, dcr_dll_group_append_err_ep, dcr_dll_group_remove_err_ep,
     dcr_dll_group_err_ep_clear, dcr_dll_get_disk_err_cnt, dcr_dll_get_vtd_path},
    {"version 3", dcr3_dll_find_group_seqno, dcr3_dll_get_n_group, dcr3_dll_get_group_seq_by_name,
     dcr3_dll_get_group_seq_by_type, dcr3_dll_get_ep_info_by_name, dcr3_dll_get_ep_info_by_type,
     dcr3_dll_get_grp_info,
     [](udint2 g, udbyte *n_ep, udbyte *n_ok, udbyte *ok, udbyte *arr, udbyte *map) {
       return dcr3_dll_group_get_ok_ep_arr_ex(g, n_ep, n_ok, ok, arr, map, 0);
     },
     dcr3_dll_group_get_ok_ep_arr, dcr3_dll_group_get_err_ep_arr, dcr3_dll_group_append_err_ep,
     dcr3_dll_group_remove_err_ep, dcr3_dll_group_err_ep_clear, dcr3_dll_get_disk_err_cnt,
     dcr3_dll_get_vtd_path},
};

std::string list(const udbyte *a, int n) {
  std::string s = "{";
  for (int k = 0; k < n; k++) s += (k ? "," : "") + std::to_string(a[k]);
  return s + "}";
}
std::string ep_text(sdint4 rc, const dcr_ep_info &e) {
  if (rc != 0) return std::to_string(rc);
  return "0 slot " + std::to_string(e.ep_slot) + " " + e.name + " " + e.host;
}
// The failed list of a group as it reads back, and that record's bytes
// before its timestamp as the disk holds them.
std::string failed(const Gen &q, udint2 g) {
  dcr_grp_info gi;
  memset(&gi, 0, sizeof gi);
  sdint4 rc = q.grp(g, &gi);
  return std::to_string(rc) + " " + list(gi.err_ep_arr, std::max<int>(gi.err_n_ep, 2));
}

// The same records on a version-1 disk and on a set of three: every query
// the two generations share answers alike, and an edit leaves the same
// bytes on the disks (the timestamp aside, which only version 3 keeps).
TEST_F(Dcr3Init, BothGenerationsAnswerAlike) {
  std::string sub = dir_ / "v1";
  mkdir(sub.c_str(), 0700);
  std::string p1 = sub + "/dcr.asm";
  write_v1(p1, DCR_DISK_VER_4099);
  bytes a1 = shared_area(DCR_EP_CHECK_LEN_V1);
  int fd = ::open(p1.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (off_t)DCR_IMAGE_LEN), 0);
  ASSERT_EQ(pwrite(fd, a1.data(), a1.size(), (off_t)DCR_AREA_DISK_OFFSET), (ssize_t)a1.size());
  ::close(fd);
  char msg[512];
  udint4 ver = 0, len = 0;
  ASSERT_EQ(dcr_sys_init(nullptr, p1.c_str(), &ver, msg, &len), 0) << msg;
  Gathered g3 = set3(shared_area(DCR_EP_CHECK_LEN_V3));
  ASSERT_EQ(init(g3.load), 0) << msg_;
  ASSERT_EQ(dcr3_sys_get_ver(), DCR3_DISK_VER);
  auto on_disk = [&](const Gen &q, udint2 g) {
    const std::string &path = &q == &kGens[0] ? p1 : g3.cs[1].path;
    bytes b(DCR_GRP_OFF_TIMESTAMP);
    int f = ::open(path.c_str(), O_RDONLY);
    EXPECT_EQ(pread(f, b.data(), b.size(), (off_t)(DCR_AREA_DISK_OFFSET + 0x1000 * (g + 1))),
              (ssize_t)b.size());
    ::close(f);
    return b;
  };

  struct Case {
    const char *what;
    std::function<std::string(const Gen &)> run;
    std::string want;
  };
  const Case cases[] = {
      {"group of a type holding a slot",
       [](const Gen &q) {
         return std::to_string(q.find(4, 5)) + " " + std::to_string(q.find(4, 7)) + " " +
                std::to_string(q.find(2, 0)) + " " + std::to_string(q.find(4, 1)) + " " +
                std::to_string(q.find(3, 16));
       },
       "1 2 0 -1 -1"},
      {"groups of a type",
       [](const Gen &q) {
         return std::to_string(q.n_group(4)) + " " + std::to_string(q.n_group(2)) + " " +
                std::to_string(q.n_group(9));
       },
       "2 1 0"},
      {"group by name, ignoring case",
       [](const Gen &q) {
         udbyte g = 99;
         sdint4 rc = q.seq_by_name("grp_db2", &g);
         return std::to_string(rc) + " " + std::to_string(g) + " " +
                std::to_string(q.seq_by_name("GRP_NONE", &g));
       },
       "0 2 -13211"},
      {"group by type: the first of the type, a DB endpoint by name, a failed read, none",
       [](const Gen &q) {
         std::string s;
         for (auto [type, name] : {std::pair<udint2, const char *>{4, nullptr},
                                   {4, "db5"},
                                   {4, "nomatch"},
                                   {3, nullptr},
                                   {9, nullptr}}) {
           udint2 slot = 99, seq = 99, grp = 99;
           sdint4 rc = q.seq_by_type(type, name, &slot, &seq, &grp);
           s += std::to_string(rc) + ":" + std::to_string(slot) + "/" + std::to_string(seq) + "/" +
                std::to_string(grp) + " ";
         }
         return s;
       },
       // The endpoints of GRP_DB do not match "nomatch"; endpoint 7 of
       // GRP_DB2 then fails its checksum and that code is the answer.
       "0:99/99/1 0:5/105/1 -13217:99/99/65535 0:99/99/3 -13203:99/99/65535 "},
      {"endpoint by name: slots 0 .. count - 1 of the group holding slot 0",
       [](const Gen &q) {
         dcr_ep_info e;
         memset(&e, 0, sizeof e);
         std::string s = ep_text(q.ep_by_name(4, "db2", &e), e);
         s += " | " + std::to_string(q.ep_by_name(4, "db5", &e));  // slot 5 is past the count
         memset(&e, 0, sizeof e);
         s += " | " + ep_text(q.ep_by_name(2, "css0", &e), e);
         s += " | " + std::to_string(q.ep_by_name(9, "css0", &e));
         return s;
       },
       "0 slot 2 DB2 fe80::2 | -13209 | 0 slot 0 CSS0 10.0.0.9 | -13209"},
      {"endpoint reads: brackets of an IPv6 host only, a failed checksum, no area",
       [](const Gen &q) {
         std::string s;
         for (auto [type, slot] :
              {std::pair<udint2, udint2>{4, 2}, {4, 5}, {4, 1}, {4, 7}, {9, 0}}) {
           dcr_ep_info e;
           memset(&e, 0, sizeof e);
           s += ep_text(q.ep(type, slot, &e), e) + " | ";
         }
         return s;
       },
       "0 slot 2 DB2 fe80::2 | 0 slot 5 DB5 [not-v6] | 0 slot 1   | -13217 | -13203 | "},
      {"working and failed endpoints",
       [](const Gen &q) {
         udbyte n_ep = 99, n_ok = 99, ok[16], arr[16], map[16];
         sdint4 rc = q.ok_ex(1, &n_ep, &n_ok, ok, arr, map);
         std::string s = std::to_string(rc) + " " + std::to_string(n_ep) + " " + list(ok, n_ok) +
                         " " + list(arr, 3) + " " + list(map, 6);
         udbyte n2 = 99, ok2[16], map2[16];
         rc = q.ok(1, &n2, ok2, map2);
         s += " | " + std::to_string(rc) + " " + list(ok2, n2);
         udbyte n_err = 99, err[16], map3[16];
         memset(err, 0xAA, sizeof err);
         rc = q.err(1, &n_err, err, map3);
         s += " | " + std::to_string(rc) + " " + list(err, n_err);
         rc = q.err(0, &n_err, err, map3);
         // The failed array is left as it was at a count of 0.
         s += " | " + std::to_string(rc) + " " + std::to_string(n_err) + " " +
              std::to_string(err[0]);
         return s;
       },
       "0 3 {2,0} {2,0,5} {1,255,0,255,255,2} | 0 {2,0} | 0 {5} | 0 0 5"},
      {"disk-check errors and the voting-disk path",
       [](const Gen &q) {
         char vtd[DCR_PATH_LEN + 1];
         sdint4 rc = q.vtd(vtd);
         return std::to_string(q.err_cnt(1)) + " " + std::to_string(rc) + " " + vtd;
       },
       "7 0 /shared/vote.asm"},
      {"failed-endpoint edits",
       [](const Gen &q) {
         std::string s;
         auto step = [&](sdint4 rc) { s += std::to_string(rc) + " " + failed(q, 1) + " | "; };
         step(q.append(1, 0));   // slot 2 joins
         step(q.append(1, 0));   // already failed
         step(q.append(1, 16));  // no such position
         step(q.remove(1, 2));   // slot 5 leaves; the byte after the last keeps its value
         step(q.remove(1, 1));   // slot 0 is not failed
         step(q.clear(1));
         return s;
       },
       "0 0 {5,2} | 0 0 {5,2} | 0 0 {5,2} | 0 0 {2,2} | 0 0 {2,2} | 0 0 {255,255} | "},
  };
  for (const Case &c : cases)
    for (const Gen &q : kGens) EXPECT_EQ(c.run(q), c.want) << q.name << ": " << c.what;
  EXPECT_EQ(on_disk(kGens[0], 1), on_disk(kGens[1], 1));
  EXPECT_EQ(on_disk(kGens[1], 1)[DCR_GRP_OFF_ERR_N_EP], 0);
  dcr_sys_destroy(nullptr);
}

// The parameter code's service slots answer from the started layer.
TEST_F(Dcr3Io, ServiceSlotsOfTheParameterCode) {
  cfg_upper up;
  memset(&up, 0, sizeof up);
  dcr3_cfg_upper_fill(&up);
  EXPECT_EQ(up.dcr_get_n_group(4), 1u);
  EXPECT_EQ(up.dcr_get_n_group(3), 0u);
  EXPECT_EQ(up.dcr_find_group_seqno(4, 1), 1);
  udint4 n = 0;
  udint2 slots[16] = {};
  ASSERT_EQ(up.dcr_get_grp_info(1, &n, slots, 16), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(slots[1], 1);
  char host[8];
  sdint4 port = 0;
  ASSERT_EQ(up.dcr_get_ep_info_by_type(nullptr, 4, 1, host, sizeof host, &port), 0);
  EXPECT_STREQ(host, "10.0.0.");  // cut to the buffer
  EXPECT_EQ(port, 5236);
  EXPECT_EQ(up.dcr_get_ep_info_by_type(nullptr, 4, 16, host, sizeof host, &port), -13209);
}

// A set disk is a device or a file of at least 32 MiB.
TEST_F(Dcr3Check, RecognisesASetDisk) {
  auto cs = copies(1);
  // The file ends at 8 MiB + the area: under 32 MiB.
  cs[0].gen = 77;
  cs[0].write();
  udint4 gen = 0;
  udint2 n = 0;
  EXPECT_EQ(dcr3_dll_is_dcrv_asmdisk(cs[0].path.c_str(), &gen, &n), 0);
  EXPECT_EQ(gen, 0u);  // not read
  ASSERT_EQ(truncate(cs[0].path.c_str(), 32 * kMiB), 0);
  EXPECT_EQ(dcr3_dll_is_dcrv_asmdisk(cs[0].path.c_str(), &gen, &n), 1);
  EXPECT_EQ(gen, 77u);
  EXPECT_EQ(n, 3);
  std::string v1 = dir_ / "v1big";
  write_v1(v1, DCR_DISK_VER_4099);
  ASSERT_EQ(truncate(v1.c_str(), 32 * kMiB), 0);
  EXPECT_EQ(dcr3_dll_is_dcrv_asmdisk(v1.c_str(), &gen, &n), 0);
  EXPECT_EQ(dcr3_dll_is_dcrv_asmdisk("+DATA/x", &gen, &n), 0);
  EXPECT_EQ(dcr3_dll_is_dcrv_asmdisk("/no/such", &gen, &n), 0);
}

// End to end: a configuration file written to a set by the writer, the
// layer started on it and queried, and the configuration read back.
TEST_F(Dcr3Init, ConfigurationFileToSetToQueries) {
  Gathered g = gather_set(dir_.path, 3);
  for (auto &c : g.cs) c.fill = 0;
  for (const Copy &c : g.cs) c.write();
  const std::string text =
      "DCR_N_GRP = 2\n"
      "DCR_DISK_LOAD_PATH = " +
      g.load +
      "\n"
      "DCR_OGUID = 4711\n"
      "[GRP]\nDCR_GRP_TYPE = CSS\nDCR_GRP_NAME = GRP_CSS\nDCR_GRP_N_EP = 2\n"
      "DCR_GRP_DSKCHK_CNT = 5\n"
      "[GRP]\nDCR_GRP_TYPE = DB\nDCR_GRP_NAME = GRP_DB\nDCR_GRP_N_EP = 2\n"
      "[GRP_CSS]\nDCR_EP_NAME = CSS0\nDCR_EP_HOST = 10.0.0.1\nDCR_EP_PORT = 9341\n"
      "[GRP_CSS]\nDCR_EP_NAME = CSS1\nDCR_EP_HOST = 10.0.0.2\nDCR_EP_PORT = 9341\n"
      "[GRP_DB]\nDCR_EP_NAME = DB0\nDCR_EP_SEQNO = 1\nDCR_EP_HOST = 10.0.0.1\n"
      "DCR_EP_PORT = 5236\nDCR_VIP = 10.0.0.11\n"
      "[GRP_DB]\nDCR_EP_NAME = DB1\nDCR_EP_SEQNO = 0\nDCR_EP_HOST = 10.0.0.2\n"
      "DCR_EP_PORT = 5236\nDCR_VIP = 10.0.0.12\n";
  std::string ini = dir_ / "kxdcr_cfg.ini";
  ASSERT_TRUE(testsupport::write_file(ini, text));
  kxerr_sys_load();
  rt_env env;
  rt_env_init(&env);
  ASSERT_EQ(rt_env_err_stk_create(&env), 0);
  testing::internal::CaptureStdout();
  sdint4 rc = dcr_cfg_sys_init_from_ctl(&env, ini.c_str(), DCR3_DISK_VER);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << out;
  std::vector<const char *> paths;
  for (const Copy &c : g.cs) paths.push_back(c.path.c_str());
  ASSERT_EQ(dcr_ctl_write_to_file(3, paths.data(), dcr_cfg_sys_get()), 0);
  ASSERT_EQ(dcr_ctl_write_to_file(3, paths.data(), dcr_cfg_sys_get()), 0);  // timestamps 2
  dcr_cfg_sys_destroy();

  ASSERT_EQ(init(g.load, 4), 0) << msg_;
  EXPECT_EQ(global_dcr3_sys.load_timeout_ms, 60000u);  // the DB group's default count, 60 s
  dcr_hdr_info hdr;
  memset(&hdr, 0, sizeof hdr);
  ASSERT_EQ(dcr3_dll_get_hdr_info(&hdr), 0);
  EXPECT_EQ(hdr.version, 261);
  EXPECT_EQ(hdr.oguid, 4711u);
  EXPECT_STREQ(hdr.vtd_path, g.load.c_str());
  dcr_grp_info gi;
  memset(&gi, 0, sizeof gi);
  ASSERT_EQ(dcr3_dll_get_grp_info_ex(1, &gi, 1), 0);
  EXPECT_STREQ(gi.name, "GRP_DB");
  EXPECT_EQ(gi.timestamp, 2u);
  EXPECT_EQ(gi.ep_arr[0], 1);  // the slot of seqno 0 is DB1's
  EXPECT_EQ(gi.ep_arr[1], 0);
  dcr_ep_info ep;
  memset(&ep, 0, sizeof ep);
  ASSERT_EQ(dcr3_dll_get_ep_info_by_type_ex(4, 1, &ep, 1), 0);
  EXPECT_STREQ(ep.name, "DB1");
  EXPECT_STREQ(ep.vip, "10.0.0.12");
  EXPECT_STREQ(ep.asm_load_path, g.load.c_str());  // a set writes its load path
  EXPECT_EQ(dcr3_dll_get_ep_info_by_name(2, "css1", &ep), 0);
  EXPECT_EQ(ep.ep_slot, 1);
  dcr3_sys_destroy(nullptr);

  // Read back from one copy.
  ASSERT_EQ(dcr_cfg_sys_init_from_dcr(g.cs[1].path.c_str(), 0), 0);
  dcr_cfg_sys_t *sys = dcr_cfg_sys_get();
  EXPECT_EQ(sys->n_grp, 2);
  EXPECT_EQ(sys->oguid, 4711u);
  ASSERT_EQ(sys->grp_lst.count, 2u);
  const dcr_cfg_ep *db1 = dcr_cfg_find_by_inst_name(sys->grp_lst.last, "DB1");
  ASSERT_NE(db1, nullptr);
  EXPECT_EQ(db1->port, 5236);
  EXPECT_EQ(db1->timestamp, 2u);
  dcr_cfg_sys_destroy();

  // The password blob: placed, read back, and kept by a rewrite.
  udbyte blob[48], back[48];
  for (int i = 0; i < 48; i++) blob[i] = (udbyte)(0xA0 + i);
  for (const Copy &c : g.cs)
    ASSERT_EQ(dcr_ctl_write_enc_passwd(c.path.c_str(), 8 * kMiB, blob, nullptr, nullptr), 0);
  ASSERT_EQ(dcr_cfg_sys_init_from_ctl(&env, ini.c_str(), DCR3_DISK_VER), 0);
  ASSERT_EQ(dcr_ctl_write_to_file(3, paths.data(), dcr_cfg_sys_get()), 0);
  dcr_cfg_sys_destroy();
  for (const Copy &c : g.cs) {
    memset(back, 0, sizeof back);
    ASSERT_EQ(dcr_ctl_read_enc_passwd(c.path.c_str(), 8 * kMiB, back, nullptr, nullptr), 0);
    EXPECT_EQ(memcmp(back, blob, 48), 0);
  }
  ASSERT_EQ(init(g.load), 0) << msg_;  // the sealed header still passes
  memset(&hdr, 0, sizeof hdr);
  ASSERT_EQ(dcr3_dll_get_hdr_info(&hdr), 0);
  EXPECT_EQ(memcmp(hdr.enc_passwd, blob, 48), 0);
  dcr3_sys_destroy(nullptr);
  char err_text[512];
  sdint4 len = 0;
  EXPECT_EQ(dcr_ctl_write_enc_passwd("/no/such", 0, blob, &len, err_text), -2191);
  EXPECT_GT(len, 0);
  EXPECT_EQ(dcr_cfg_sys_init_from_dcr("/no/such", 0), -2191);

  // A wrong group checksum: refused under header version 261, read as it is
  // under 257.
  {
    int fd = ::open(g.cs[0].path.c_str(), O_RDWR);
    udbyte b = 0;
    ASSERT_EQ(pread(fd, &b, 1, (off_t)(8 * kMiB + 0x1000 + 100)), 1);
    b ^= 0x10;
    ASSERT_EQ(pwrite(fd, &b, 1, (off_t)(8 * kMiB + 0x1000 + 100)), 1);
    EXPECT_EQ(dcr_cfg_sys_init_from_dcr(g.cs[0].path.c_str(), 0), -13210);
    EXPECT_EQ(dcr_cfg_sys_get()->grp_lst.count, 0u);
    udbyte h[4096];
    ASSERT_EQ(pread(fd, h, 4096, (off_t)(8 * kMiB)), 4096);
    put16(h + 4, 257);
    seal(h, 4092);
    ASSERT_EQ(pwrite(fd, h, 4096, (off_t)(8 * kMiB)), 4096);
    ::close(fd);
    EXPECT_EQ(dcr_cfg_sys_init_from_dcr(g.cs[0].path.c_str(), 0), 0);
    EXPECT_EQ(dcr_cfg_sys_get()->ver, 257);
    EXPECT_EQ(dcr_cfg_sys_get()->grp_lst.count, 2u);
    dcr_cfg_sys_destroy();
  }
  const char *none[] = {"/no/such"};
  EXPECT_EQ(dcr_ctl_write_to_file(1, none, dcr_cfg_sys_get()), -2191);
  rt_env_err_stk_free(&env);
}

// A version-1 disk (4100) without a control header at its area: the header
// is read once more at the old offset (1 MiB, the second disk header) and
// taken whatever its signature; the groups still come from the area.
TEST_F(Dcr3Init, ConfigurationHeaderAtTheOldOffset) {
  std::string v1 = dir_ / "old4100";
  write_v1(v1, DCR_DISK_VER_4100);
  bytes area = make_area();
  int fd = ::open(v1.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (off_t)(9 * kMiB + DCR_AREA_LEN)), 0);
  ASSERT_EQ(pwrite(fd, area.data() + 0x1000, area.size() - 0x1000, (off_t)(9 * kMiB + 0x1000)),
            (ssize_t)(area.size() - 0x1000));
  // Both disk headers carry header version 257 and two groups in the bytes
  // the disk check leaves free.
  for (off_t at : {(off_t)0, (off_t)kMiB}) {
    bytes sec(512);
    ASSERT_EQ(pread(fd, sec.data(), 512, at), 512);
    put16(&sec[DCR_CTL_OFF_VER], 257);
    put16(&sec[DCR_CTL_OFF_N_GROUP], 2);
    seal(sec.data(), DCR_DISK_OFF_CHECKSUM);
    ASSERT_EQ(pwrite(fd, sec.data(), 512, at), 512);
  }
  ::close(fd);
  ASSERT_EQ(dcr_cfg_sys_init_from_dcr(v1.c_str(), 0), 0);
  dcr_cfg_sys_t *sys = dcr_cfg_sys_get();
  EXPECT_NE(sys->sig, DCR_CTL_SIG);
  EXPECT_EQ(sys->sig, (udint4)DCR_DISK_GROUP_ID_DCR);  // the disk header's first bytes
  EXPECT_EQ(sys->ver, 257);
  EXPECT_EQ(sys->n_grp, 2);
  ASSERT_EQ(sys->grp_lst.count, 2u);
  EXPECT_NE(dcr_cfg_find_by_inst_name(sys->grp_lst.last, "DB1"), nullptr);
  dcr_cfg_sys_destroy();
}

// A writer killed at any moment of rewriting a set of three: the layer then
// starts on the old or the new configuration, or refuses without a majority
// (-13217), never on a mix.
TEST_F(Dcr3Init, KilledWriterLeavesOldOrNew) {
  Gathered g = gather_set(dir_.path, 3);
  for (auto &c : g.cs) c.fill = 0;
  for (const Copy &c : g.cs) c.write();
  std::vector<const char *> paths;
  for (const Copy &c : g.cs) paths.push_back(c.path.c_str());
  // A record holding one group whose name goes with its oguid.
  auto config = [&](udint8 oguid) {
    dcr_cfg_sys_t *sys = dcr_cfg_sys_get();
    dcr_cfg_sys_destroy();
    memset((char *)sys + sizeof(os_mutex2), 0, sizeof *sys - sizeof(os_mutex2));
    void *grp = nullptr;
    ASSERT_EQ(dcr_obj_create("GRP", &grp), 0);
    std::string name = "G" + std::to_string(oguid);
    ASSERT_EQ(dcr_cfg_add_value(grp, "DCR_GRP_NAME", name.c_str()), 0);
    ASSERT_EQ(dcr_cfg_add_value(grp, "DCR_GRP_TYPE", "CSS"), 0);
    sys->n_grp = 1;
    sys->oguid = oguid;
    snprintf(sys->path, sizeof sys->path, "%s", g.load.c_str());
  };
  config(1);
  ASSERT_EQ(dcr_ctl_write_to_file(3, paths.data(), dcr_cfg_sys_get()), 0);
  int old_seen = 0, new_seen = 0, refused = 0;
  for (int delay_us = 0; delay_us < 12000; delay_us += 400) {
    config(2);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (;;) dcr_ctl_write_to_file(3, paths.data(), dcr_cfg_sys_get());
    }
    usleep((useconds_t)delay_us);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    sdint4 rc = init(g.load);
    if (rc == -13217) {
      refused++;
    } else {
      ASSERT_EQ(rc, 0) << msg_;
      dcr_hdr_info hdr;
      memset(&hdr, 0, sizeof hdr);
      ASSERT_EQ(dcr3_dll_get_hdr_info(&hdr), 0);
      dcr_grp_info gi;
      memset(&gi, 0, sizeof gi);
      ASSERT_EQ(dcr3_dll_get_grp_info(0, &gi), 0);
      EXPECT_EQ(std::string(gi.name), "G" + std::to_string(hdr.oguid));
      (hdr.oguid == 1 ? old_seen : new_seen)++;
      dcr3_sys_destroy(nullptr);
    }
    // Back to the old configuration on every copy for the next round.
    config(1);
    ASSERT_EQ(dcr_ctl_write_to_file(3, paths.data(), dcr_cfg_sys_get()), 0);
  }
  dcr_cfg_sys_destroy();
  EXPECT_GT(old_seen + new_seen, 0) << refused;
}

TEST(Dcr3Helpers, OffsetsAndPaths) {
  EXPECT_EQ(dcr3_get_old_disk_offset(4100), kMiB);
  EXPECT_EQ(dcr3_get_old_disk_offset(4099), 0u);
  EXPECT_EQ(dcr3_get_old_disk_offset(12289), 0u);
  EXPECT_EQ(dcr3_path_cmp("/a/b", "/a/b"), 1);
  EXPECT_EQ(dcr3_path_cmp("/a/b", "/A/b"), 0);
}

}  // namespace
