// The version-3 mirrored disk set on sparse ".asm" copies: the layout a
// fixture writer lays down (checked by a Python reader), gathering a set
// from directories with every refusal, the set check, adding and removing
// copies with the drain wait, failing a copy by hand, and the queries.
#include "dcr_dll/vtd3_sys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/aq_print.h"
#include "dcr_dll/vtd3_io.h"
#include "dcr_dll/vtd3_vote.h"
#include "dcr_dll/vtd_disk.h"
#include "err/elog.h"
#include "os/os_checksum.h"
#include "os/os_file.h"
#include "support/temp.h"
#include "vtd3_fixture.h"

namespace {

using testsupport::TempDir;
using namespace vtd3fix;

// Log lines seen while a test runs.
std::mutex g_lines_mu;
// Filled by the log hook and searched by logged(), both under g_lines_mu, because lines also come
// from the I/O threads. Lines pile up for the whole test, so a test with several blocks must clear
// the list before a check that an earlier block's line could satisfy.
std::vector<std::string> g_lines;
// Copies the text into a std::string, so the logger's buffer need not outlive the call.
void on_line(sdint4, const char *line, void *) {
  std::lock_guard<std::mutex> g(g_lines_mu);
  g_lines.emplace_back(line);
}
// Matches any part of a line, so callers can give just the fixed text and the path and leave out
// prefixes that vary.
bool logged(const std::string &text) {
  std::lock_guard<std::mutex> g(g_lines_mu);
  for (const auto &l : g_lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// Each test starts and ends with the global g_vtd_sys reset, since the functions under test work
// on that one object. The helpers build a set in three steps: make() describes copies in memory,
// the test spoils fields, and write_all() puts them on disk. list() then names the directories to
// load from.
class Vtd3Set : public ::testing::Test {
 protected:
  // The hook goes in last, after the reset and the clear, so the list starts empty and holds only
  // lines of the test itself.
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    vtd3_sys_reset();
    g_lines.clear();
    elog_set_line_hook(on_line, nullptr);
  }
  // The hook is taken out first, so nothing the reset logs reaches the list.
  void TearDown() override {
    elog_set_line_hook(nullptr, nullptr);
    vtd3_sys_reset();
  }

  // n copies, copy i as disk<i>.asm in directory d<i>, all naming each other.
  std::vector<Copy> make(unsigned n, unsigned n_copy = 0) {
    std::vector<Copy> cs(n);
    std::vector<std::string> table;
    // Every call gets its own base directory (s0, s1, ...), so a test can make several sets
    // without one overwriting another.
    std::string base = root_ / ("s" + std::to_string(sets_++));
    mkdir(base.c_str(), 0700);
    for (unsigned i = 0; i < n; i++) {
      std::string dir = base + "/d" + std::to_string(i);
      mkdir(dir.c_str(), 0700);
      // Directories are appended, not replaced. A test that makes a second set must clear dirs_
      // first, or list() will still name the earlier set's directories too.
      dirs_.push_back(dir);
      table.push_back(dir + "/disk" + std::to_string(i) + ".asm");
    }
    // A second loop is needed because each copy stores the paths of all copies, and the table is
    // complete only after the first loop.
    for (unsigned i = 0; i < n; i++) {
      cs[i].path = table[i];
      cs[i].index = i;
      // The stored count may differ from the number of files: make(2, 3) gives two copies that
      // each claim a set of three.
      cs[i].n_copy = n_copy ? n_copy : n;
      cs[i].table = table;
    }
    return cs;
  }
  // An ASSERT inside Copy::write() returns from that copy's write only. The failure is recorded,
  // but the loop goes on with the next copy.
  static void write_all(const std::vector<Copy> &cs) {
    for (const auto &c : cs) c.write();
  }
  // Joins the directories with commas in the order they were made, which is also the order in
  // which the loader meets the copies.
  std::string list() const {
    std::string s;
    for (const auto &d : dirs_) s += (s.empty() ? "" : ",") + d;
    return s;
  }
  // A loaded set whose version the opener would have set.
  void load(const std::vector<Copy> &cs) {
    write_all(cs);
    ASSERT_EQ(vtd3_sys_load_disks(list().c_str()), 0);
    // Adding a copy compares this version: AddingCopies puts 4100 here and the same kind of copy
    // is then refused with -13218. Loading alone is not enough for the tests that change the set.
    g_vtd_sys.version = VTD3_DISK_VER;
  }

  TempDir root_{"vtd3"};
  // Directories handed to the loader. Tests shrink or clear it to hide copies that exist on disk.
  std::vector<std::string> dirs_;
  int sets_ = 0;
};

// Runs the Python reader on a copy; its exit status.
int py_read(const std::string &path, int sectors, std::string *out) {
  // The path stands in single quotes for the shell, so it must not contain one itself. Only
  // standard output is captured, and it is appended to out, so callers pass an empty string.
  std::string cmd = "/usr/bin/python3 '" + std::string(ZQL_SOURCE_DIR) +
                    "/tests/dcr_dll/vtd3_read.py' '" + path + "' " + std::to_string(sectors);
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int st = pclose(p);
  // A reader ended by a signal gives -1, the same as a popen that failed, so neither can be taken
  // for an exit status of 0.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Reads the fixture's files with a separate program, so a layout mistake shared by the fixture
// writer and the C++ reader would still show up.
TEST_F(Vtd3Set, PythonReaderAgreesWithTheFixtureLayout) {
  auto cs = make(3);
  // Moves the area so that its descriptor leaves sector 0: 40 x 32 = 1280, which is byte 256 of
  // the sector at 1024. Entry and owner change together because the fixture stores them in
  // different places, the directory sector and the descriptor.
  cs[1].x = 40;
  cs[1].entry = 15;
  cs[1].owner = 15;
  write_all(cs);
  for (const auto &c : cs) {
    std::string out;
    ASSERT_EQ(py_read(c.path, 0, &out), 0) << out;
    // The trailing space keeps "index 1" from matching a longer number.
    EXPECT_NE(out.find("index " + std::to_string(c.index) + " "), std::string::npos) << out;
    EXPECT_NE(out.find("area " + std::to_string(c.x * kMiB)), std::string::npos) << out;
    EXPECT_NE(out.find("path " + c.path), std::string::npos) << out;
  }
}

TEST_F(Vtd3Set, GathersThreeCopiesInLoadOrder) {
  auto cs = make(3);
  write_all(cs);
  // One directory has a trailing slash. The stored path is later compared with the path made
  // without it, so a doubled slash in the result would fail the test.
  std::string paths = dirs_[0] + "/," + dirs_[1] + "," + dirs_[2];
  ASSERT_EQ(vtd3_sys_load_disks(paths.c_str()), 0);
  EXPECT_EQ(g_vtd_sys.n_copy, 3);
  EXPECT_EQ(g_vtd_sys.counter, 3u);
  sdint4 hs[3];
  for (int i = 0; i < 3; i++) {
    const vtd3_io_obj &o = g_vtd_sys.copy[i];
    EXPECT_EQ(o.index, i);
    EXPECT_STREQ(o.path, cs[i].path.c_str());
    EXPECT_NE(o.handle, OS_INVALID_HANDLE);
    EXPECT_EQ(o.hdl_wait, OS_INVALID_HANDLE);
    EXPECT_EQ(o.state, VTD3_STATE_OK);
    hs[i] = o.handle;
  }
  EXPECT_EQ(g_vtd_sys.copy[3].state, VTD3_STATE_UNUSED);
  // The magic in this line is the generation in hex, 0x5EED from the fixture's default, and not
  // the header's magic value.
  EXPECT_TRUE(logged("VTD sys load disk " + cs[0].path +
                     " with id 0. Group info updated: magic "
                     "5eed, version 3, copy num 3."));
  EXPECT_TRUE(logged("VTD sys load disk " + cs[2].path + " with id 2."));

  udint8 off[3] = {};
  udint2 idx[3] = {};
  udint4 counter = 0, version = 0, au = 0;
  ASSERT_EQ(vtdsk3_dcrv_check_and_get(3, hs, off, idx, &counter, &version, &au), 0);
  for (int i = 0; i < 3; i++) {
    // The area starts at AU 8, and with AUs of 1 MiB that is byte 8 x 0x100000.
    EXPECT_EQ(off[i], 8 * kMiB);
    EXPECT_EQ(idx[i], i);
  }
  EXPECT_EQ(counter, 3u);
  EXPECT_EQ(version, VTD3_DISK_VER);
  EXPECT_EQ(au, kMiB);

  EXPECT_EQ(vtd3_dcrv_is_exist(cs[1].path.c_str()), 1);
  // A longer path that begins with a stored one must not count as present, so the comparison has
  // to cover the whole path.
  EXPECT_EQ(vtd3_dcrv_is_exist((cs[1].path + "x").c_str()), 0);
  char got[5][VTD3_PATH_MAX + 1];
  ASSERT_EQ(vtd3_get_dcrv_path(got), 3);
  EXPECT_STREQ(got[2], cs[2].path.c_str());
}

// One candidate against the best generation and counter seen so far.
TEST_F(Vtd3Set, CandidateRefusals) {
  struct Case {
    const char *what;
    // The lambdas capture nothing, so they convert to plain function pointers and the table needs
    // no std::function.
    void (*spoil)(Copy &);
    // The highest generation met so far, as a loader would pass it in. Most cases use 0, which
    // does not exceed the copy's 0x5EED.
    udint4 best_gen;
    sdint4 rc;
  };
  // The fixture computes its checksums after the fields are spoiled, so a case such as a wrong AU
  // size is refused for the field itself and not for a checksum. In the generation case the best
  // so far is 0x5EEE, one above the copy's 0x5EED.
  const Case cases[] = {
      {"header checksum", [](Copy &c) { c.bad_hdr_sum = true; }, 0, -13217},
      {"magic", [](Copy &c) { c.magic ^= 1; }, 0, -13218},
      {"disk version", [](Copy &c) { c.version = 4100; }, 0, -13218},
      {"group id of no set", [](Copy &c) { c.gid = 125; }, 0, 100},
      {"AU of 2 MiB", [](Copy &c) { c.au_mib = 2; }, 0, -11009},
      {"disk index 5", [](Copy &c) { c.index = 5; }, 0, -11009},
      {"lower generation", [](Copy &) {}, 0x5EEE, -11007},
      {"AU descriptor checksum", [](Copy &c) { c.bad_aud_sum = true; }, 0, -13217},
      {"AU descriptor value at 10", [](Copy &c) { c.aud_two = 3; }, 0, -11009},
      {"AU descriptor group id", [](Copy &c) { c.aud_gid = 125; }, 0, -11009},
      {"AU descriptor AU size", [](Copy &c) { c.aud_au_mib = 2; }, 0, -11009},
      {"own slot names another path", [](Copy &c) { c.table[0] = "/elsewhere/x.asm"; }, 0, -11089},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    vtd3_sys_reset();
    auto cs = make(1);
    k.spoil(cs[0]);
    cs[0].write();
    // Both are in and out parameters. A refused candidate must leave the generation as it was,
    // since later candidates are judged against it, and must leave no open handle in slot 0.
    udint4 gen = k.best_gen, counter = 0;
    EXPECT_EQ(vtd3_sys_load_disk(cs[0].path.c_str(), &gen, &counter), k.rc);
    EXPECT_EQ(gen, k.best_gen);
    EXPECT_EQ(g_vtd_sys.copy[0].handle, OS_INVALID_HANDLE);
    dirs_.clear();
  }
  udint4 gen = 0, counter = 0;
  EXPECT_EQ(vtd3_sys_load_disk((root_ / "missing.asm").c_str(), &gen, &counter), -4546);
}

TEST_F(Vtd3Set, ListRefusals) {
  auto cs = make(1);
  write_all(cs);
  std::string file = cs[0].path;
  // Nine times the same good directory, so no single entry is a reason for the refusal.
  std::string nine;
  for (int i = 0; i < 9; i++) nine += (i ? "," : "") + dirs_[0];
  mkdir((root_ / "empty").c_str(), 0700);
  std::string loop = root_ / "loop";
  // A link to itself makes every lookup through it fail with ELOOP. This gives a path that cannot
  // be examined even when the test runs as root, where permissions would not help.
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  struct Case {
    std::string paths;
    sdint4 rc;
  };
  // An empty list and a directory without any copy share -4601, while an entry that is no usable
  // directory gives -11002 even when a good one stands before it.
  const Case cases[] = {
      {nine, -5402},
      {dirs_[0] + "," + file, -11002},
      {"+DG", -11002},
      {dirs_[0] + ",," + dirs_[0], -11002},
      {dirs_[0] + "," + loop, -11002},
      {dirs_[0] + "," + std::string(300, 'a'), -3503},
      {"", -4601},
      {root_ / "empty", -4601},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.paths);
    vtd3_sys_reset();
    EXPECT_EQ(vtd3_sys_load_disks(k.paths.c_str()), k.rc);
    // A refusal must leave no half-built set, even where the first entry was a good directory.
    EXPECT_EQ(g_vtd_sys.n_copy, 0);
  }
}

TEST_F(Vtd3Set, UnreadableDirectoryIsSkipped) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any directory";
  auto cs = make(2, 2);
  write_all(cs);
  // Mode 0 takes away the right to list the directory. The loader is expected to pass over it, so
  // the result is the majority error and not one about the directory.
  ASSERT_EQ(chmod(dirs_[1].c_str(), 0), 0);
  // Only one of two copies opens: not more than half.
  EXPECT_EQ(vtd3_sys_load_disks(list().c_str()), -11061);
  // Gives the rights back so that the temporary tree can be listed and removed.
  chmod(dirs_[1].c_str(), 0700);
}

TEST_F(Vtd3Set, GatheringPrecedenceAndMajority) {
  {
    SCOPED_TRACE("the higher counter wins, the lower is obsolete");
    auto cs = make(3);
    // Two copies hold counter 3 and one holds 2. The two current ones are more than half of three,
    // so the load succeeds without the obsolete copy.
    cs[1].counter = 2;
    write_all(cs);
    ASSERT_EQ(vtd3_sys_load_disks(list().c_str()), 0);
    EXPECT_TRUE(logged("VTD sys find obsolete disk " + cs[1].path + "."));
    EXPECT_EQ(g_vtd_sys.copy[1].handle, OS_INVALID_HANDLE);
    // The slot keeps its path although the handle is closed, so the set still knows which copy is
    // missing.
    EXPECT_STREQ(g_vtd_sys.copy[1].path, cs[1].path.c_str());
    EXPECT_NE(g_vtd_sys.copy[2].handle, OS_INVALID_HANDLE);
  }
  {
    SCOPED_TRACE("a higher generation met later replaces what was gathered");
    vtd3_sys_reset();
    dirs_.clear();
    auto cs = make(3);
    // 0x6000 is above the 0x5EED of copies 0 and 1. Since copy 2 comes last, the two already
    // gathered have to be dropped, and one open copy of three is no majority.
    cs[2].gen = 0x6000;
    write_all(cs);
    // Copies 0 and 1 are of the old generation: only copy 2 stays open.
    EXPECT_EQ(vtd3_sys_load_disks(list().c_str()), -11061);
    EXPECT_TRUE(logged("Group info updated: magic 6000, version 3, copy num 3."));
  }
  {
    SCOPED_TRACE("a wrong own slot is logged and the gathering goes on");
    vtd3_sys_reset();
    dirs_.clear();
    g_lines.clear();
    auto cs = make(3);
    // Only copy 0's own table is wrong, and the other two still name it correctly. The error costs
    // that one copy, and two of three are enough.
    cs[0].table[0] = "/elsewhere/disk0.asm";
    write_all(cs);
    EXPECT_EQ(vtd3_sys_load_disks(list().c_str()), 0);
    EXPECT_TRUE(logged("Error -11089 occurred when VTD sys load disk " + cs[0].path + "."));
    EXPECT_NE(g_vtd_sys.copy[2].handle, OS_INVALID_HANDLE);
  }
  {
    SCOPED_TRACE("a conflicting copy count resets everything");
    vtd3_sys_reset();
    dirs_.clear();
    auto cs = make(3);
    // Copies of the same generation and counter that disagree on the size of the set give no basis
    // for a majority, so here the whole load is undone instead of one copy being skipped.
    cs[2].n_copy = 4;
    write_all(cs);
    EXPECT_EQ(vtd3_sys_load_disks(list().c_str()), -11090);
    for (const auto &o : g_vtd_sys.copy) EXPECT_EQ(o.handle, OS_INVALID_HANDLE);
  }
  {
    SCOPED_TRACE("three copies said, two named");
    vtd3_sys_reset();
    dirs_.clear();
    // Two of three copies open would be more than half, as the blocks above show. The refusal here
    // goes with tables that name only two paths while the stored count is three.
    auto cs = make(2, 3);
    write_all(cs);
    EXPECT_EQ(vtd3_sys_load_disks(list().c_str()), -11061);
    for (const auto &o : g_vtd_sys.copy) EXPECT_EQ(o.state, VTD3_STATE_UNUSED);
  }
  {
    SCOPED_TRACE("3 of 5 reachable");
    vtd3_sys_reset();
    dirs_.clear();
    auto cs = make(5);
    // Erasing from the back keeps the positions valid: taking 3 and then 1 leaves copies 0, 2 and
    // 4. The remaining copies still carry five paths and a count of five, and dirs_ still lists
    // all five directories.
    cs.erase(cs.begin() + 3);
    cs.erase(cs.begin() + 1);
    write_all(cs);
    ASSERT_EQ(vtd3_sys_load_disks(list().c_str()), 0);
    EXPECT_EQ(g_vtd_sys.n_copy, 5);
    int open = 0;
    for (const auto &o : g_vtd_sys.copy) open += o.handle != OS_INVALID_HANDLE;
    EXPECT_EQ(open, 3);
    EXPECT_EQ(g_vtd_sys.copy[1].handle, OS_INVALID_HANDLE);
  }
  {
    SCOPED_TRACE("1 of 2 reachable is not a majority");
    vtd3_sys_reset();
    dirs_.clear();
    auto cs = make(2);
    // One of two is exactly half, and the rule asks for more than half.
    cs[1].write();
    EXPECT_EQ(vtd3_sys_load_disks(list().c_str()), -11061);
  }
}

// Opens the written copies and checks them as one set.
sdint4 check(const std::vector<Copy> &cs, udint8 *off = nullptr) {
  // Works on plain handles that it opens and closes itself, without g_vtd_sys. The set check is
  // thus tested apart from the gathering, which would refuse some of these copies earlier and with
  // other codes.
  std::vector<sdint4> hs;
  for (const auto &c : cs) hs.push_back(::open(c.path.c_str(), O_RDONLY));
  udint8 offs[5] = {};
  // The outputs for index, counter, version and AU size are passed as null, which the check must
  // accept.
  sdint4 rc = vtdsk3_dcrv_check_and_get((sdint4)hs.size(), hs.data(), offs, nullptr, nullptr,
                                        nullptr, nullptr);
  for (sdint4 h : hs) ::close(h);
  if (off) *off = offs[0];
  return rc;
}

TEST_F(Vtd3Set, SetCheckRefusals) {
  struct Case {
    const char *what;
    void (*spoil)(std::vector<Copy> &);
    sdint4 rc;
  };
  // Descriptor faults are put into copy 0 and disagreements into copy 1, so that the latter are
  // met when a first good copy is already known. The descriptor's check value is computed after
  // owner and flag are set, so those cases fail on the field alone. For the differing AU sizes,
  // both size fields of copy 1 change, which leaves that copy consistent in itself.
  const Case cases[] = {
      {"descriptor check value plus one", [](auto &cs) { cs[0].check_delta = 1; }, -13217},
      {"descriptor owner outside 13..17", [](auto &cs) { cs[0].owner = 8; }, -13217},
      {"descriptor flag set", [](auto &cs) { cs[0].flag = 1; }, -13217},
      {"no valid directory entry", [](auto &cs) { cs[0].bad_entry_sum = true; }, -13217},
      {"magic", [](auto &cs) { cs[1].magic = 1; }, -13217},
      {"disk version", [](auto &cs) { cs[1].version = 4100; }, -13217},
      {"two copies with one index", [](auto &cs) { cs[1].index = 0; }, -11055},
      {"index 0xFFFF", [](auto &cs) { cs[1].index = 0xFFFF; }, -11055},
      {"group id", [](auto &cs) { cs[1].gid = 125; }, -11009},
      {"AU sizes differ", [](auto &cs) { cs[1].au_mib = cs[1].aud_au_mib = 2; }, -11009},
      {"value at 110", [](auto &cs) { cs[1].hdr_one = 0; }, -11009},
      {"set counters differ", [](auto &cs) { cs[1].counter = 4; }, -11009},
      {"value at 56 above 4", [](auto &cs) { cs[1].aud_small = 5; }, -11009},
      {"AU descriptor checksum", [](auto &cs) { cs[1].bad_aud_sum = true; }, -13217},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    dirs_.clear();
    auto cs = make(2);
    k.spoil(cs);
    write_all(cs);
    EXPECT_EQ(check(cs), k.rc);
  }
  dirs_.clear();
  auto cs = make(2);
  cs[0].check_delta = 1;
  write_all(cs);
  // The loop above has already logged the same checksum failure, so without this clear the check
  // below would pass on an old line.
  g_lines.clear();
  check(cs);
  EXPECT_TRUE(logged("vtdsk3_read_xdesc_on_disk checksum fail calc chksum:"));
}

TEST_F(Vtd3Set, SetCheckFindsTheFirstUsableEntry) {
  auto cs = make(2);
  // Entries 13 to 15 are left empty; entry 16 names AU 100, whose
  // descriptor lies in the first AU at 100 x 32, outside sector 0.
  for (auto &c : cs) {
    // Entry k lies at (k - 1) x 512 in the directory AU, so entry 16 is at byte 7680 of it. The
    // descriptor of AU 100 is at 3200, which is byte 128 of the sector at 3072.
    c.entry = 16;
    c.owner = 16;
    c.x = 100;
  }
  write_all(cs);
  udint8 off = 0;
  ASSERT_EQ(check(cs, &off), 0);
  EXPECT_EQ(off, 100 * kMiB);
}

TEST_F(Vtd3Set, AddingCopies) {
  // Four files are made but each claims a set of two. Copies 0 and 1 form the set, while 2 and 3
  // are candidates for adding.
  auto cs = make(4, 2);
  cs[0].table.resize(2);
  cs[1].table.resize(2);
  // The set's counter is 3. A candidate with 4 is accepted and raises the set to 4, while copy 3
  // with counter 2 is older than the set and must be refused.
  cs[2].counter = 4;
  cs[3].counter = 2;
  cs[0].write();
  cs[1].write();
  // load() writes all four files again but reads only the listed directories, so cutting the list
  // keeps copies 2 and 3 out of the loaded set.
  dirs_.resize(2);
  load(cs);
  // The value 9 is a marker that no result below uses, so an output that was never written shows
  // up.
  udint2 before = 9, after = 9;
  cs[2].write();
  // First argument 0 adds a copy and 1 removes one, matching the names ADD_DCRV and DEL_DCRV
  // checked at the end.
  ASSERT_EQ(vtd3_sys_mod_disk(0, cs[2].path.c_str(), &before, &after), 0);
  EXPECT_EQ(before, 2);
  EXPECT_EQ(after, 3);
  EXPECT_EQ(g_vtd_sys.counter, 4u);
  const vtd3_io_obj &o = g_vtd_sys.copy[2];
  EXPECT_EQ(o.index, 2);
  EXPECT_EQ(o.state, VTD3_STATE_OK);
  EXPECT_EQ(o.offset, (sdint8)(8 * kMiB));

  struct Case {
    std::string path;
    sdint4 rc;
  };
  cs[3].write();
  const Case cases[] = {
      {cs[2].path, -11055},            // already in the set
      {std::string(257, 'p'), -6108},  // too long
      {root_ / "missing.asm", -4546},  // cannot open
      {cs[3].path, -11055},            // set counter below the set's
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.path);
    // Set back to the marker in each round, to show that a refusal writes 0 to both outputs
    // instead of leaving them alone.
    before = after = 9;
    EXPECT_EQ(vtd3_sys_mod_disk(0, k.path.c_str(), &before, &after), k.rc);
    EXPECT_EQ(before, 0);
    EXPECT_EQ(after, 0);
    EXPECT_EQ(g_vtd_sys.n_copy, 3);
  }
  EXPECT_TRUE(logged("vtd3_sys_mod_disk disk[" + cs[2].path + "] already exist."));

  g_vtd_sys.version = 4100;
  Copy fresh = cs[3];
  fresh.path = root_ / "fresh.asm";
  // Above the set's counter of 4, so the refusals that follow come from the version and then the
  // descriptor checksum, not from an old counter.
  fresh.counter = 9;
  fresh.index = 3;
  fresh.write();
  EXPECT_EQ(vtd3_sys_mod_disk(0, fresh.path.c_str(), &before, &after), -13218);
  // Restores the matching version, since otherwise the version refusal would hide the checksum
  // one.
  g_vtd_sys.version = VTD3_DISK_VER;
  fresh.check_delta = 1;
  fresh.write();
  EXPECT_EQ(vtd3_sys_mod_disk(0, fresh.path.c_str(), &before, &after), -13217);
}

TEST_F(Vtd3Set, SixthCopyIsRefused) {
  auto cs = make(5);
  load(cs);
  Copy extra = cs[4];
  extra.path = root_ / "extra.asm";
  extra.write();
  udint2 before, after;
  EXPECT_EQ(vtd3_sys_mod_disk(0, extra.path.c_str(), &before, &after), -11055);
  EXPECT_EQ(g_vtd_sys.n_copy, 5);
}

TEST_F(Vtd3Set, RemovingCopies) {
  auto cs = make(3);
  load(cs);
  udint2 before, after;
  EXPECT_EQ(vtd3_sys_mod_disk(1, (root_ / "nope.asm").c_str(), &before, &after), -11013);
  ASSERT_EQ(vtd3_sys_mod_disk(1, cs[0].path.c_str(), &before, &after), 0);
  EXPECT_EQ(before, 3);
  EXPECT_EQ(after, 2);
  // Removing a copy raises the set's counter from 3 to 4. The removed file still holds 3 and would
  // be refused as outdated if it were added again unchanged.
  EXPECT_EQ(g_vtd_sys.counter, 4u);
  // The last copy took the removed one's place.
  EXPECT_STREQ(g_vtd_sys.copy[0].path, cs[2].path.c_str());
  EXPECT_STREQ(g_vtd_sys.copy[1].path, cs[1].path.c_str());
  EXPECT_EQ(g_vtd_sys.copy[2].state, VTD3_STATE_UNUSED);
  EXPECT_EQ(g_vtd_sys.copy[2].handle, OS_INVALID_HANDLE);
  EXPECT_EQ(vtd3_dcrv_is_exist(cs[0].path.c_str()), 0);
}

TEST_F(Vtd3Set, RemovalWaitsForInFlightIo) {
  auto cs = make(3);
  load(cs);
  // Set by hand, as no I/O threads run in this test. The count of one is what the removal has to
  // wait for.
  g_vtd_sys.copy[1].n_io = 1;  // as an I/O thread holds it
  std::atomic<bool> done{false};
  // The removal blocks until the count is back at zero, so it needs its own thread while this one
  // looks at the state in between.
  std::thread remover([&] {
    udint2 before, after;
    EXPECT_EQ(vtd3_sys_mod_disk(1, cs[1].path.c_str(), &before, &after), 0);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done);
  // Taking the mutex here also shows that the remover does not hold it while waiting. If it did,
  // the finishing I/O could never get in and this thread would hang.
  os_mutex2_enter(&g_vtd_sys.mutex);
  EXPECT_EQ(g_vtd_sys.n_copy, 2);
  // The set already counts two copies, but the removed one was swapped into slot 2 with its handle
  // still open, because I/O may still be using that handle. The finish below passes 1, the copy's
  // index, although the copy now lies in slot 2.
  EXPECT_STREQ(g_vtd_sys.copy[2].path, cs[1].path.c_str());
  EXPECT_NE(g_vtd_sys.copy[2].handle, OS_INVALID_HANDLE);
  os_mutex2_exit(&g_vtd_sys.mutex);
  // The last I/O of the removed copy ends: its finish sets the drain event.
  vtd3_pll_io_finish(1, 1);
  // Waits at most 500 x 10 ms, about five seconds, so a missing drain event becomes a failure and
  // not a hang.
  for (int k = 0; k < 500 && !done; k++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done) << "the drain event was not set";
  // Releases the remover by hand after a failure, since join() would otherwise never return.
  if (!done) os_event2_set(&g_vtd_sys.drain);
  remover.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(g_vtd_sys.copy[2].handle, OS_INVALID_HANDLE);
}

TEST_F(Vtd3Set, FailingACopyByHand) {
  auto cs = make(3);
  load(cs);
  // No open was made, so the flag is set by hand. Without it the state query answers UNUSED for
  // any copy, as the last check of this test shows with copy 0.
  g_vtd_sys.inited = 1;
  EXPECT_EQ(vtd3_sys_close_handle(1), 0);
  EXPECT_TRUE(
      logged("vtd3_sys_close_handle set dcrv[1]'s state to error, disk path: " + cs[1].path));
  udbyte st[5];
  EXPECT_EQ(vtd3_get_dcrv_stat(st, 1), VTD3_STATE_FAILED);
  // With index -1 the call fills the array for all five slots, and its return value names no copy.
  EXPECT_EQ(vtd3_get_dcrv_stat(st, -1), VTD3_STATE_UNUSED);
  // By slot: OK, FAILED, OK, and two slots without a copy, with 1 for OK, 2 for UNUSED and 3 for
  // FAILED.
  const udbyte want[5] = {1, 3, 1, 2, 2};
  EXPECT_EQ(0, std::memcmp(st, want, 5));
  EXPECT_EQ(vtd3_get_dcrv_stat(nullptr, 4), VTD3_STATE_UNUSED);
  // The handle stays until the copy's I/O has drained.
  EXPECT_NE(g_vtd_sys.copy[1].handle, OS_INVALID_HANDLE);
  g_vtd_sys.inited = 0;
  EXPECT_EQ(vtd3_get_dcrv_stat(st, 0), VTD3_STATE_UNUSED);
}

// One task per usable copy, run by the I/O threads; results by position.
std::vector<int> run(udbyte type, sdint8 offset, std::vector<bytes> *out = nullptr) {
  udint2 n = 0;
  vtd3_io_tsk *ts[5];
  // Prepare sets n and leaves a null entry for a copy that may not be used, so a position in ts is
  // also the copy's slot.
  vtd3_pll_io_prepare(type, 512, &n, ts);
  for (int i = 0; i < n; i++)
    if (ts[i]) {
      // A negative offset keeps the one prepare chose. Any other value is a position in the file
      // itself and not in the voting area, which is how callers read the header at 0.
      if (offset >= 0) ts[i]->offset = (udint8)offset;
      vtd3_sys_io_tsk_enqueue(ts[i]);
    }
  // -1 stands for a copy that got no task, apart from 0 for a failed I/O and 1 for a good one.
  std::vector<int> res(n, -1);
  if (out) out->assign(n, bytes());
  for (int i = 0; i < n; i++) {
    if (!ts[i]) continue;
    // The result and the buffer may be used only after this event, and the task is freed here, by
    // the thread that waited for it.
    os_event2_wait(&ts[i]->done);
    res[i] = __atomic_load_n(&ts[i]->result, __ATOMIC_ACQUIRE);
    if (out) (*out)[i].assign(ts[i]->buf, ts[i]->buf + 512);
    vtd3_io_tsk_free(ts[i]);
  }
  return res;
}

// Waits until the I/O threads have accounted every task of the set.
void settle() {
  // A task's done event does not mean that its copy's n_io has gone down yet, so tests call this
  // before they look at copy states or files. It gives up after 200 x 5 ms, about one second.
  for (int k = 0; k < 200; k++) {
    bool busy = false;
    os_mutex2_enter(&g_vtd_sys.mutex);
    for (const auto &c : g_vtd_sys.copy) busy = busy || c.n_io > 0;
    os_mutex2_exit(&g_vtd_sys.mutex);
    if (!busy) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "I/O still in flight";
}

TEST_F(Vtd3Set, OpenRunsFiveIoThreadsAndCloseJoinsThem) {
  auto cs = make(3);
  write_all(cs);
  // The second round shows that close leaves nothing behind that would keep the set from being
  // opened again.
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    // After the path list come the header check switch, the group and endpoint (0xFFFF for none),
    // the timeout in seconds and the no-halt switch. A timeout of 0 gives the default, seen below
    // as 60000 ms.
    ASSERT_EQ(vtd3_sys_open(list().c_str(), 0, 0xFFFF, 0, 0, 0), 0);
    EXPECT_EQ(vtd3_sys_inited(), 1);
    EXPECT_EQ(g_vtd_sys.n_thread, 5);
    EXPECT_EQ(vtd3_sys_get_version(), VTD3_DISK_VER);
    EXPECT_EQ(vtd3_sys_get_au_size(), kMiB);
    EXPECT_EQ(g_vtd_sys.timeout_ms, 60000u);
    EXPECT_EQ(g_vtd_sys.pool.count, 160);
    for (int i = 0; i < 3; i++) EXPECT_EQ(g_vtd_sys.copy[i].offset, (sdint8)(8 * kMiB));
    std::vector<bytes> got;
    // Each copy's own header, read by its own thread.
    EXPECT_EQ(run(VTD3_IO_READ_LOW, 0, &got), (std::vector<int>{1, 1, 1}));
    for (int i = 0; i < 3; i++) EXPECT_EQ(got[i][VTD3_HDR_OFF_INDEX], i);
    settle();
    aq_print_set_console(1);
    testing::internal::CaptureStderr();
    // An open on a set that is already open is refused and must leave the running set alone, since
    // the close below still has to succeed.
    EXPECT_EQ(vtd3_sys_open(list().c_str(), 0, 0xFFFF, 0, 0, 0), -14007);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "VTD sys has been opened!\n");
    aq_print_set_console(0);
    EXPECT_EQ(vtd3_sys_close(), 0);
    EXPECT_EQ(vtd3_sys_inited(), 0);
    EXPECT_EQ(g_vtd_sys.n_thread, 0);
    EXPECT_EQ(g_vtd_sys.pool.count, 0);
    for (const auto &o : g_vtd_sys.copy) EXPECT_EQ(o.handle, OS_INVALID_HANDLE);
  }
  EXPECT_EQ(vtd3_sys_close(), 0);  // closed already
}

TEST_F(Vtd3Set, OpenWithTwoOfFiveUnreachable) {
  auto cs = make(5);
  // Erased from the back so that copies 4 and 2 are the ones left out. The set has three of five,
  // which is enough to open.
  cs.erase(cs.begin() + 4);
  cs.erase(cs.begin() + 2);
  write_all(cs);
  // Seven seconds become 7000 ms, and the last argument sets no_halt.
  ASSERT_EQ(vtd3_sys_open(list().c_str(), 0, 0xFFFF, 0, 7, 1), 0);
  EXPECT_EQ(g_vtd_sys.timeout_ms, 7000u);
  EXPECT_EQ(g_vtd_sys.no_halt, 1);
  EXPECT_TRUE(logged("vtd3_sys_open set dcrv[2]'s state to error, disk path: "));
  EXPECT_TRUE(logged("vtd3_sys_open set dcrv[4]'s state to error, disk path: "));
  udbyte st[5];
  vtd3_get_dcrv_stat(st, -1);
  const udbyte want[5] = {1, 1, 3, 1, 3};
  EXPECT_EQ(0, std::memcmp(st, want, 5));
  // The failed copies get no task.
  EXPECT_EQ(run(VTD3_IO_READ_LOW, 0), (std::vector<int>{1, 1, -1, 1, -1}));
  settle();
  EXPECT_EQ(vtd3_sys_close(), 0);
}

TEST_F(Vtd3Set, OpenRefusals) {
  {
    SCOPED_TRACE("copies that disagree");
    auto cs = make(2);
    // Each copy passes the gathering, and only the comparison across the set refuses them. Open
    // must then close the handles that the gathering had opened.
    cs[1].hdr_one = 0;
    write_all(cs);
    aq_print_set_console(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vtd3_sys_open(list().c_str(), 0, 0xFFFF, 0, 0, 0), -11009);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "VTD sys check failed!\n");
    aq_print_set_console(0);
    EXPECT_EQ(vtd3_sys_inited(), 0);
    for (const auto &o : g_vtd_sys.copy) EXPECT_EQ(o.handle, OS_INVALID_HANDLE);
  }
  {
    SCOPED_TRACE("too few copies");
    dirs_.clear();
    auto cs = make(3);
    cs[0].write();
    EXPECT_EQ(vtd3_sys_open(list().c_str(), 0, 0xFFFF, 0, 0, 0), -11061);
    EXPECT_EQ(vtd3_sys_inited(), 0);
  }
  {
    SCOPED_TRACE("one disk opens the version-1 voting disk");
    std::string one = root_ / "vote.dsk";
    // No such file is made, so the version-1 open fails. Its code is taken as the expected one,
    // because a single path that is no copy directory is handed on to that open.
    sdint4 want = vtd_sys_open(one.c_str(), 0);
    ASSERT_LT(want, 0);
    vtd3_sys_reset();
    EXPECT_EQ(vtd3_sys_open(one.c_str(), 0, 0xFFFF, 0, 0, 0), want);
    // The version stays at 4100 even though the open failed, so a caller can still tell which kind
    // of disk was tried.
    EXPECT_EQ(vtd3_sys_get_version(), 4100u);
    EXPECT_EQ(vtd3_sys_inited(), 0);
  }
}

TEST_F(Vtd3Set, FailedIoFailsTheCopyAndSwapsInTheWaitingHandle) {
  auto cs = make(3);
  write_all(cs);
  ASSERT_EQ(vtd3_sys_open(list().c_str(), 0, 0xFFFF, 0, 0, 0), 0);
  // A second handle on the same file, standing in for one that waits to replace the current
  // handle.
  sdint4 spare = os_file_open_real(cs[1].path.c_str(), OS_FILE_MODE_READ, 0, KX_FLINE);
  ASSERT_NE(spare, OS_INVALID_HANDLE);
  g_vtd_sys.copy[1].hdl_wait = spare;
  // Past the end of every copy: all reads fail.
  EXPECT_EQ(run(VTD3_IO_READ_LOW, 64 * (sdint8)kMiB), (std::vector<int>{0, 0, 0}));
  // The state changes when the last I/O of a copy is accounted, which may be after its done event,
  // so the checks below need this wait.
  settle();
  EXPECT_TRUE(logged("vtd3_pll_io_thread[thr_no:0] IO READ_LOW failed"));
  EXPECT_TRUE(logged("vtd3_pll_io_finish set dcrv[2]'s state to error, disk path: " + cs[2].path));
  os_mutex2_enter(&g_vtd_sys.mutex);
  EXPECT_EQ(g_vtd_sys.copy[0].state, VTD3_STATE_FAILED);
  EXPECT_EQ(g_vtd_sys.copy[0].handle, OS_INVALID_HANDLE);
  // The reads failed on all three copies because the fixture's files end at 10 MiB. Copies 0 and 2
  // have no handle in reserve and are closed as FAILED, while copy 1 takes the waiting handle and
  // stays OK.
  EXPECT_EQ(g_vtd_sys.copy[1].state, VTD3_STATE_OK);
  EXPECT_EQ(g_vtd_sys.copy[1].handle, spare);
  EXPECT_EQ(g_vtd_sys.copy[1].hdl_wait, OS_INVALID_HANDLE);
  os_mutex2_exit(&g_vtd_sys.mutex);
  EXPECT_EQ(run(VTD3_IO_READ_LOW, 0), (std::vector<int>{-1, 1, -1}));
  settle();
  EXPECT_EQ(vtd3_sys_close(), 0);
}

TEST_F(Vtd3Set, TooManyInFlightFailsTheCopyAtPrepare) {
  auto cs = make(3);
  write_all(cs);
  ASSERT_EQ(vtd3_sys_open(list().c_str(), 0, 0xFFFF, 0, 0, 0), 0);
  os_mutex2_enter(&g_vtd_sys.mutex);
  // Puts the 16-bit in-flight count near its top of 0xFFFF. Prepare must fail the copy instead of
  // letting the count wrap around to a small number.
  g_vtd_sys.copy[2].n_io = 0xFFFE;
  os_mutex2_exit(&g_vtd_sys.mutex);
  EXPECT_EQ(run(VTD3_IO_READ_LOW, 0), (std::vector<int>{1, 1, -1}));
  os_mutex2_enter(&g_vtd_sys.mutex);
  EXPECT_EQ(g_vtd_sys.copy[2].state, VTD3_STATE_FAILED);
  // No real I/O stands behind the count, so it has to be taken back by hand, or settle() below
  // would report I/O still in flight.
  g_vtd_sys.copy[2].n_io = 0;
  os_mutex2_exit(&g_vtd_sys.mutex);
  settle();
  EXPECT_EQ(vtd3_sys_close(), 0);
}

// A stand-in task holding one sector per copy for the choice functions.
struct FakeTasks {
  // Owns the tasks, while t holds plain pointers to them as the choice functions expect. Unused
  // entries of t stay null.
  std::vector<std::unique_ptr<vtd3_io_tsk>> own;
  vtd3_io_tsk *t[5] = {};
  FakeTasks(const std::vector<udint8> &seqs, sdint4 kind, int cmd34_at = -1) {
    for (size_t i = 0; i < seqs.size(); i++) {
      own.emplace_back(new vtd3_io_tsk());
      vtd3_io_tsk *x = own.back().get();
      // Rounds up to the next multiple of 512 inside inline_buf: an address ending in 0x010
      // becomes one ending in 0x200.
      x->buf = (udbyte *)(((uintptr_t)x->inline_buf + 511) & ~(uintptr_t)511);
      for (int b = 0; b < 8; b++) x->buf[b] = (udbyte)(seqs[i] >> (8 * b));
      // Kind at 504 and command at 16 are the two values, besides the sequence at 0, that decide
      // how a sector is chosen. Command 34 is MOD_DCRV and 33 is just another command.
      put32(x->buf + 504, (udint4)kind);
      put32(x->buf + 16, (int)i == cmd34_at ? 34 : 33);
      t[i] = x;
    }
  }
};

TEST(Vtd3Choice, SectorChoiceByAgreement) {
  struct Case {
    const char *what;
    std::vector<udint8> seqs;
    sdint4 kind;
    std::vector<sdint4> status;
    int cmd34_at;
    sdint4 most, max;
  };
  // A majority counts against all copies, failed ones included: 7 and 9 on two good copies of
  // three give -1, while three agreeing copies of five suffice with two unreachable. The result is
  // the first copy holding the majority sequence. Timestamps, and requests with MOD_DCRV on a good
  // copy, take the highest sequence instead. The maximum is compared as unsigned, takes the first
  // of equals and is -1 when no copy is good.
  const Case cases[] = {
      {"7 7 9 of kind 0: the two that agree", {7, 7, 9}, 0, {1, 1, 1}, -1, 0, 2},
      {"7 8 9 of kind 0: none", {7, 8, 9}, 0, {1, 1, 1}, -1, -1, 2},
      {"7 9 7: the first of the majority", {7, 9, 7}, 0, {1, 1, 1}, -1, 0, 1},
      {"timestamp 7 7 9: the highest", {7, 7, 9}, 16, {1, 1, 1}, -1, 2, 2},
      {"timestamps all 0: majority", {0, 0, 0}, 16, {1, 1, 1}, -1, 0, 0},
      {"request 7 7 9 with MOD_DCRV on copy 0: the highest", {7, 7, 9}, 17, {1, 1, 1}, 0, 2, 2},
      {"request 7 7 9 without MOD_DCRV: majority", {7, 7, 9}, 17, {1, 1, 1}, -1, 0, 2},
      {"MOD_DCRV on a failed copy counts not", {7, 7, 9}, 17, {0, 1, 1}, 0, -1, 2},
      {"a failed copy holds no sequence", {7, 7, 9}, 0, {0, 1, 1}, -1, -1, 2},
      {"both of two agree", {5, 5}, 0, {1, 1}, -1, 0, 0},
      {"two that differ", {5, 6}, 0, {1, 1}, -1, -1, 1},
      {"3 of 5", {6, 4, 4, 5, 4}, 0, {1, 1, 1, 1, 1}, -1, 1, 0},
      {"2 and 2 of 5", {4, 4, 5, 5, 6}, 0, {1, 1, 1, 1, 1}, -1, -1, 4},
      {"3 of 5 with two unreachable", {4, 4, 4, 0, 0}, 0, {1, 1, 1, 0, 0}, -1, 0, 0},
      {"unsigned order", {~0ull, 1, 1}, 0, {1, 1, 1}, -1, 1, 0},
      {"none good", {1, 1, 1}, 0, {0, 0, 0}, -1, -1, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    FakeTasks f(c.seqs, c.kind, c.cmd34_at);
    sdint4 n = (sdint4)c.seqs.size();
    EXPECT_EQ(vtd3_pll_read_get_most_ver_idx(n, f.t, 0, c.status.data()), c.most);
    EXPECT_EQ(vtd3_pll_read_get_max_ver_idx(n, f.t, 0, c.status.data()), c.max);
  }
}

// Puts a read-only handle in place of copy i's, so that its writes fail.
void make_read_only(int i) {
  // The swap is made under the mutex so that nothing holding it sees a closed handle in the slot.
  // Reads through the new handle still work, but a write fails, so the copy drops out of a write
  // quorum without being marked beforehand.
  os_mutex2_enter(&g_vtd_sys.mutex);
  vtd3_io_obj &c = g_vtd_sys.copy[i];
  os_file_close(c.handle);
  c.handle = ::open(c.path, O_RDONLY);
  os_mutex2_exit(&g_vtd_sys.mutex);
}

TEST_F(Vtd3Set, StampedWritesAndConsistentReads) {
  auto cs = make(3);
  write_all(cs);
  ASSERT_EQ(vtd3_sys_open(list().c_str(), 0, 0xFFFF, 0, 0, 0), 0);
  Buf w{}, r{};
  std::memset(w.b, 0x5A, 4 * 512);
  // The caller sets the kind at 504, and the write adds the sequence at 0 and the checksum at 508.
  // Sector 1 gets another kind to show that it is kept for each sector.
  for (int k = 0; k < 4; k++) put32(w.b + k * 512 + 504, k == 1 ? 16 : 0);
  udint8 seq = 0;
  ASSERT_EQ(vtd3_write_buf(0, w.b, 4 * 512, 0, &seq), 0);
  EXPECT_EQ(seq, 1u);
  settle();
  for (const auto &c : cs) {
    std::string out;
    ASSERT_EQ(py_read(c.path, 4, &out), 0) << out;
    EXPECT_NE(out.find("sector 0 seq 1 kind 0 ok"), std::string::npos) << out;
    EXPECT_NE(out.find("sector 1 seq 1 kind 16 ok"), std::string::npos) << out;
    EXPECT_NE(out.find("sector 3 seq 1 kind 0 ok"), std::string::npos) << out;
  }
  ASSERT_EQ(vtd3_read_buf(0, r.b, 4 * 512), 0);
  // The whole sectors are compared, sequence and checksum included, so the write must also stamp
  // the caller's own buffer.
  EXPECT_EQ(0, std::memcmp(w.b, r.b, 4 * 512));

  // 64 KiB through the inline buffers, and above them through a separate one.
  for (udint4 len : {64u * 1024, 32u * 1024}) {
    // The fill is 64 in the first round and 32 in the second, so a read that returned old data
    // would differ. The kind is cleared afterwards because the fill overwrites it.
    std::memset(w.b, (int)(len >> 10), len);
    for (udint4 k = 0; k < len; k += 512) put32(w.b + k + 504, 0);
    ASSERT_EQ(vtd3_write_buf(8192, w.b, len, 0, &seq), 0);
    settle();
    ASSERT_EQ(vtd3_read_buf(8192, r.b, len), 0);
    EXPECT_EQ(0, std::memcmp(w.b, r.b, len));
  }
  // 512 spare bytes leave room to move the start up to a sector boundary.
  std::vector<udbyte> big(128 * 1024 + 512);
  udbyte *bp = (udbyte *)(((uintptr_t)big.data() + 511) & ~(uintptr_t)511);
  std::memset(bp, 0x11, 128 * 1024);
  for (udint4 k = 0; k < 128 * 1024; k += 512) put32(bp + k + 504, 0);
  ASSERT_EQ(vtd3_write_buf(0, bp, 128 * 1024, 0, nullptr), 0);
  settle();
  // Sector 255 is the last one of 128 KiB, and byte 100 lies in the payload, clear of the stamped
  // fields.
  EXPECT_EQ(area_sector(cs[2], 255)[100], 0x11);

  // INIT stamps 0 and needs every copy.
  std::memset(w.b, 0, 512);
  ASSERT_EQ(vtd3_write_buf(0, w.b, 512, 1, &seq), 0);
  EXPECT_EQ(seq, 0u);
  settle();
  make_read_only(2);
  // Two of three copies would do for an ordinary write, as WriteQuorum shows, but an initialising
  // write with one read-only copy must fail.
  EXPECT_EQ(vtd3_write_buf(0, w.b, 512, 1, &seq), -14003);
  settle();
  EXPECT_EQ(vtd3_sys_close(), 0);
  EXPECT_EQ(vtd3_write_buf(0, w.b, 512, 0, &seq), -14001);
  EXPECT_EQ(vtd3_read_buf_low(0, w.b, 512, 0, 0, nullptr), -14001);
}

TEST_F(Vtd3Set, WriteQuorum) {
  struct Case {
    const char *what;
    unsigned n;
    std::vector<int> unreachable, read_only;
    sdint4 ok;
  };
  // The quorum is more than half of the set's size, not of the copies that are open. With five
  // copies, two unreachable and one read-only, two writes succeed and that is not enough.
  const Case cases[] = {
      {"2 of 3", 3, {}, {1}, 1},
      {"1 of 3", 3, {}, {0, 2}, 0},
      {"both of 2", 2, {}, {}, 1},
      {"1 of 2", 2, {}, {0}, 0},
      {"3 of 5 with two unreachable", 5, {1, 3}, {}, 1},
      {"2 of 5", 5, {1, 3}, {0}, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    vtd3_sys_reset();
    dirs_.clear();
    auto cs = make(k.n);
    for (unsigned i = 0; i < k.n; i++)
      if (std::find(k.unreachable.begin(), k.unreachable.end(), (int)i) == k.unreachable.end())
        cs[i].write();
    ASSERT_EQ(vtd3_sys_open(list().c_str(), 0, 0xFFFF, 0, 0, 0), 0);
    // Done after the open, which needs working copies. The failure is first met by the write
    // itself.
    for (int i : k.read_only) make_read_only(i);
    bytes s = sealed_sector(3, 0x42);
    Buf b;
    std::memcpy(b.b, s.data(), 512);
    // Returns 1 when the quorum is reached and 0 otherwise. At this level a lost quorum is only
    // reported, while vtd3_write_buf halts on it.
    EXPECT_EQ(vtd3_pll_write_exec(VTD3_IO_WRITE, 0, b.b, 512), k.ok);
    settle();
    EXPECT_EQ(vtd3_sys_close(), 0);
  }
}

TEST_F(Vtd3Set, ReadsChooseEachSectorAndDropBadCopies) {
  auto cs = make(3);
  write_all(cs);
  // The same sequence with a different payload byte in each copy, so the byte that comes back
  // tells which copy was used.
  for (int k = 0; k < 2; k++)
    for (int i = 0; i < 3; i++) put_area_sector(cs[i], k, sealed_sector(5, (udbyte)(0x10 + i)));
  // Sector 1: copies 1 and 2 agree on 6; copy 0 keeps 5.
  put_area_sector(cs[1], 1, sealed_sector(6, 0x21));
  put_area_sector(cs[2], 1, sealed_sector(6, 0x22));
  // no_halt is set because a read below finds no majority and must return to the test instead of
  // ending the process.
  ASSERT_EQ(vtd3_sys_open(list().c_str(), 0, 0xFFFF, 0, 0, 1), 0);
  Buf r;
  udint8 vers[5];
  ASSERT_EQ(vtd3_read_buf_low(0, r.b, 1024, 0, 0, vers), 0);
  EXPECT_EQ(r.b[100], 0x10);  // sector 0: all hold 5, copy 0 first
  // Two of three hold sequence 6 here, and copy 1 is the first of them.
  EXPECT_EQ(r.b[512 + 100], 0x21);
  EXPECT_EQ(vers[0], 5u);
  EXPECT_EQ(vers[3], 0u);

  // Copy 1 with a bad checksum in sector 0 is used for no sector: sector 1
  // has no majority left and the highest sequence is delivered.
  bytes bad = sealed_sector(5, 0x11);
  // Changes the payload after sealing, so the stored checksum no longer fits.
  bad[300] ^= 1;
  put_area_sector(cs[1], 0, bad);
  EXPECT_EQ(vtd3_read_buf_low(0, r.b, 1024, 0, 0, vers), 100);
  EXPECT_TRUE(logged("vtd3 read offset:0 disk:1 off_in_blk:0 checksum failed."));
  EXPECT_TRUE(logged("vtd3_read_buf_low can't read most consistent copies!"));
  // Copies 0 and 2 remain with sequences 5 and 6. They do not agree, so the call returns 100 but
  // still delivers the higher one, from copy 2.
  EXPECT_EQ(r.b[512 + 100], 0x22);
  EXPECT_EQ(vers[1], 0u);
  settle();

  // Without checks each sector comes from the highest sequence.
  put_area_sector(cs[0], 0, sealed_sector(9, 0x30));
  // The fourth argument turns the checks off. Copy 1 therefore counts again, and its sequence 6 in
  // sector 1 comes before the equal one of copy 2.
  EXPECT_EQ(vtd3_read_buf_low(0, r.b, 1024, 1, 0, vers), 0);
  EXPECT_EQ(r.b[100], 0x30);
  EXPECT_EQ(r.b[512 + 100], 0x21);
  settle();

  // The per-copy read chooses nothing.
  std::vector<Buf> per(5);
  void *bufs[5];
  for (int i = 0; i < 5; i++) bufs[i] = per[i].b;
  sdint4 ok[5];
  udint2 count = 0;
  // Takes a position in the file, so the area's start at 8 MiB has to be added here, unlike for
  // vtd3_read_buf_low. The sectors come back unchecked, and copy 1 still counts as read despite
  // its bad checksum.
  EXPECT_EQ(vtd3_pll_read_exec_ex(8 * kMiB, bufs, 512, ok, &count), 3);
  EXPECT_EQ(count, 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(ok[i], 1);
  EXPECT_EQ(per[0].b[100], 0x30);
  EXPECT_EQ(per[1].b[100], 0x11);
  settle();
  EXPECT_EQ(vtd3_sys_close(), 0);
}

TEST_F(Vtd3Set, RepairOfOneSector) {
  auto cs = make(3);
  write_all(cs);
  // The good copy has the lowest sequence, 4 against 7 and 8. The repair must go by the checksum
  // first, or it would spread a damaged sector.
  put_area_sector(cs[0], 0, sealed_sector(4, 0x40));
  bytes bad1 = sealed_sector(7, 0x41), bad2 = sealed_sector(8, 0x42);
  bad1[9] ^= 1;
  bad2[9] ^= 1;
  put_area_sector(cs[1], 0, bad1);
  put_area_sector(cs[2], 0, bad2);
  ASSERT_EQ(vtd3_sys_open(list().c_str(), 0, 0xFFFF, 0, 1, 0), 0);
  Buf b;
  std::memset(b.b, 0xEE, 512);
  ASSERT_EQ(vtd3_pll_recover_exec(0, 512, b.b), 0);
  settle();
  EXPECT_TRUE(logged("VTD recover offset:0 len:512, copy:3 read:3, check 2 err."));
  // The whole sector is compared in each copy, so the good copy must also come through the repair
  // unchanged, sequence included.
  for (const auto &c : cs) EXPECT_EQ(area_sector(c, 0), sealed_sector(4, 0x40));

  // No good copy: nothing to repair from, and nothing is written.
  bytes bad0 = sealed_sector(4, 0x40);
  bad0[9] ^= 1;
  put_area_sector(cs[0], 0, bad0);
  put_area_sector(cs[1], 0, bad1);
  put_area_sector(cs[2], 0, bad2);
  EXPECT_EQ(vtd3_pll_recover_exec(0, 512, b.b), -4601);
  settle();
  EXPECT_EQ(area_sector(cs[0], 0), bad0);
  EXPECT_EQ(area_sector(cs[1], 0), bad1);
  EXPECT_EQ(area_sector(cs[2], 0), bad2);
  EXPECT_EQ(vtd3_sys_close(), 0);
}

TEST_F(Vtd3Set, CopiesAddedAndRemovedWhileEightThreadsDoIo) {
  auto cs = make(5);
  write_all(cs);
  ASSERT_EQ(vtd3_sys_open(list().c_str(), 0, 0xFFFF, 0, 0, 0), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> faults{0};
  std::vector<std::thread> io;
  // Each thread has a sector of its own, so what it reads back must be its own last write whatever
  // the others do.
  for (int k = 0; k < 8; k++)
    io.emplace_back([&, k] {
      Buf w, r;
      // Runs until told to stop but at least 20 times, so there is some I/O even if the main
      // thread is done early.
      for (int it = 0; !stop || it < 20; it++) {
        std::memset(w.b, 0, 512);
        // Thread and round number are stored in the payload, so the read shows at once whether an
        // older write or another thread's sector came back.
        w.b[8] = (udbyte)k;
        w.b[9] = (udbyte)it;
        if (vtd3_write_buf((udint8)k * 512, w.b, 512, 0, nullptr) != 0) faults++;
        if (vtd3_read_buf((udint8)k * 512, r.b, 512) != 0 || r.b[8] != k || r.b[9] != (udbyte)it)
          faults++;
      }
    });
  for (int round = 0; round < 10; round++) {
    udint2 before, after;
    ASSERT_EQ(vtd3_sys_mod_disk(1, cs[4].path.c_str(), &before, &after), 0);
    EXPECT_EQ(after, 4);
    // The storage server brings the copy to the set's counter.
    os_mutex2_enter(&g_vtd_sys.mutex);
    cs[4].counter = g_vtd_sys.counter;
    os_mutex2_exit(&g_vtd_sys.mutex);
    // Rewriting truncates the file, which may happen only now that the removal has waited for the
    // copy's I/O. The voting area is then empty, so reads must get the current data from the other
    // copies.
    cs[4].write();
    ASSERT_EQ(vtd3_sys_mod_disk(0, cs[4].path.c_str(), &before, &after), 0);
    EXPECT_EQ(after, 5);
  }
  stop = true;
  for (auto &t : io) t.join();
  EXPECT_EQ(faults, 0);
  settle();
  EXPECT_EQ(vtd3_sys_close(), 0);
}

TEST_F(Vtd3Set, FailedMajorityHalts) {
  // The child process starts the test binary anew and runs this test up to the death statement.
  // This avoids forking a process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto cs = make(3);
  write_all(cs);
  // A nonzero exit counts as a death too, so it is the expected message that tells a halt from
  // _exit(9) for a failed open or _exit(8) for a call that returned.
  EXPECT_DEATH(
      {
        if (vtd3_sys_open(list().c_str(), 0, 0xFFFF, 0, 0, 0) != 0) _exit(9);
        make_read_only(0);
        make_read_only(1);
        Buf b{};
        vtd3_write_buf(0, b.b, 512, 0, nullptr);
        _exit(8);
      },
      "vtd write buf fail.disk may be not mounted");
  for (int i = 0; i < 2; i++) put_area_sector(cs[i], 0, bytes(512, 0));
  EXPECT_DEATH(
      {
        if (vtd3_sys_open(list().c_str(), 0, 0xFFFF, 0, 0, 0) != 0) _exit(9);
        Buf b{};
        vtd3_read_buf(0, b.b, 512);
        _exit(8);
      },
      "vtd3 read buf low fail.");
  // Sequences 3, 4 and 5 are all well sealed, but no two agree. The read keeps looking for a
  // majority until its time is up, and the timeout of one second keeps that short compared with
  // the default of 60.
  for (int i = 0; i < 3; i++) put_area_sector(cs[i], 0, sealed_sector(3 + i, 0));
  EXPECT_DEATH(
      {
        if (vtd3_sys_open(list().c_str(), 0, 0xFFFF, 0, 1, 0) != 0) _exit(9);
        Buf b{};
        vtd3_read_buf(0, b.b, 512);
        _exit(8);
      },
      "vtd3 read timeout.");
}

// Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would not
// fit a signed int.
udint4 get_u32(const bytes &b, size_t off) {
  return (udint4)b[off] | (udint4)b[off + 1] << 8 | (udint4)b[off + 2] << 16 |
         (udint4)b[off + 3] << 24;
}
udint8 get_u64(const bytes &b, size_t off) {
  // The upper half must become 64 bits wide before the shift, since shifting a 32-bit value by 32
  // is undefined.
  return get_u32(b, off) | (udint8)get_u32(b, off + 4) << 32;
}
// Sector s of the voting area of a copy, at a byte offset into the area.
bytes area_at(const Copy &c, size_t off) { return area_sector(c, (int)(off / 512)); }

TEST_F(Vtd3Set, VotingHeaderAndGroupCount) {
  auto cs = make(3);
  write_all(cs);
  ASSERT_EQ(vtd3_sys_open(list().c_str(), 0, 0xFFFF, 0, 0, 0), 0);
  // Group areas from 3 on would overlap the failure versions at 0x34000.
  for (udint2 n : {0, 4, 20, 21}) EXPECT_EQ(vtd3_n_group_set(n), -14008) << n;
  // Three is the largest count that fits: group g starts at 4096 + g x 0x11000, so group 3 would
  // start at 0x1000 + 0x33000 = 0x34000, just where the failure versions lie.
  ASSERT_EQ(vtd3_n_group_set(3), 0);
  settle();
  for (const auto &c : cs) {
    bytes h = area_sector(c, 0);
    EXPECT_EQ(h[25], 3);
    EXPECT_EQ(get_u64(h, 0), 0u);  // an initialising write
  }
  udint2 n = 0;
  // Spoils the count held in memory, so the 3 returned next must have been read from the disk.
  g_vtd_sys.n_group = 0xFFFF;
  ASSERT_EQ(vtd3_n_group_get(&n), 0);
  EXPECT_EQ(n, 3);
  // Adds the signature and version to the header but must keep the group count that is already
  // there.
  ASSERT_EQ(vtd3_hdr_set_checksum(), 0);
  settle();
  bytes h = area_sector(cs[1], 0);
  EXPECT_EQ(std::string((const char *)&h[8], 5), "VTDSK");
  EXPECT_EQ(get_u32(h, 13), 258u);
  EXPECT_EQ(h[25], 3);
  EXPECT_EQ(vtd3_hdr_check_checksum(), 0);

  struct Case {
    const char *sig;
    int version, n_group;
    sdint4 rc;
    const char *msg;
  };
  // The signature is accepted in lower case as well. A wrong one is refused at version 258 but
  // passes at 259, while a group count of 0 is refused at 258 even with the right signature.
  const Case cases[] = {
      {"vtdsk", 258, 1, 0, ""},
      {"VTDSX", 258, 1, -13217, "Vote disk check sig failed, please check and try again.\n"},
      {"VTDSX", 259, 1, 0, ""},
      {"VTDSK", 258, 0, -13217,
       "Vote disk check n_group:[0] failed, please check and try again.\n"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.sig);
    Buf b{};
    std::memcpy(b.b + 8, k.sig, 5);
    put32(b.b + 13, (udint4)k.version);
    put16(b.b + 25, (unsigned)k.n_group);
    ASSERT_EQ(vtd3_write_buf(0, b.b, 4096, 1, nullptr), 0);
    settle();
    aq_print_set_console(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vtd3_hdr_check_checksum(), k.rc);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), k.msg);
    aq_print_set_console(0);
  }
  // The last case left a header with a group count of 0 on the disk, and the open below is meant
  // to run into it.
  EXPECT_EQ(vtd3_sys_close(), 0);
  // Open with the check gives the header check's result.
  EXPECT_EQ(vtd3_sys_open(list().c_str(), 1, 0xFFFF, 0, 0, 0), -13217);
  EXPECT_EQ(vtd3_sys_close(), 0);
}

TEST_F(Vtd3Set, HeartbeatsAndTheSequenceMovedAtOpen) {
  auto cs = make(3);
  write_all(cs);
  ASSERT_EQ(vtd3_sys_open(list().c_str(), 0, 0xFFFF, 0, 0, 0), 0);
  udint8 ver[32];
  for (int i = 0; i < 32; i++) ver[i] = 1000 + i;
  udint8 seq = 0;
  ASSERT_EQ(vtd3_blk_timestamp_flush(1, 2, 777, 5, 6, ver, &seq), 0);
  settle();
  EXPECT_NE(seq, 777u);  // the given ts is not stored
  // Group 1, endpoint 2, timestamp sector: 0x2000 + 0x11000 + 0x2000 + 0x200 = 0x15200. A group
  // takes 0x11000 bytes and an endpoint 4096.
  const size_t ts_at = 8192 + 0x11000 + 2 * 4096 + 512;
  for (const auto &c : cs) {
    bytes t = area_at(c, ts_at);
    EXPECT_EQ(get_u64(t, 0), seq);
    EXPECT_EQ(get_u32(t, 8), 5u);
    EXPECT_EQ(get_u32(t, 12), 6u);
    // The last of the 32 versions starts at 16 + 248 = 264 and holds 1000 + 31.
    EXPECT_EQ(get_u64(t, 16 + 8 * 31), 1031u);
    EXPECT_EQ(get_u32(t, 504), 16u);
  }
  udint8 ts = 0;
  ASSERT_EQ(vtd3_blk_timestamp_read(1, 2, &ts, 0), 0);
  EXPECT_EQ(ts, seq);
  EXPECT_EQ(vtd3_blk_timestamp_check(1, 2, seq, 5, 6), 1);
  EXPECT_EQ(vtd3_blk_timestamp_check(1, 2, seq, 4, 6), 0);
  EXPECT_TRUE(logged("vtd3_blk_timestamp_check ts(" + std::to_string(seq) + ", " +
                     std::to_string(seq) + ")/sys_status(4, 5)/vtd_status(6, 6) check failed"));

  // cur already holds the heartbeat on disk, so the first check finds nothing new and counts one
  // more miss.
  udint8 last = 0, cur = ts;
  sdint4 err = 3;
  EXPECT_EQ(vtd3_check_css_active(1, 2, &last, &cur, 1, &err, 5), 1);
  EXPECT_EQ(err, 4);  // no new heartbeat
  ASSERT_EQ(vtd3_blk_timestamp_flush(1, 2, 0, 5, 6, nullptr, nullptr), 0);
  settle();
  EXPECT_EQ(vtd3_check_css_active(1, 2, &last, &cur, 1, &err, 5), 1);
  // A new heartbeat clears the count of misses at once, from 4 back to 0.
  EXPECT_EQ(err, 0);
  EXPECT_EQ(cur, seq + 1);
  EXPECT_EQ(vtd3_sys_close(), 0);

  // A new incarnation of endpoint 2 of group 1 writes from seq + 1 + 10,000.
  ASSERT_EQ(vtd3_sys_open(list().c_str(), 0, 1, 2, 0, 0), 0);
  settle();
  // With a first heartbeat of 1 and a second of 2, the new run starts at 10002. The jump keeps its
  // writes above whatever the earlier run stored last, so old sectors cannot look newer.
  EXPECT_EQ(g_vtd_sys.seq, seq + 1 + 10000);
  ASSERT_EQ(vtd3_blk_timestamp_read(1, 2, &ts, 0), 0);
  EXPECT_EQ(ts, seq + 1 + 10000);
  // The open itself writes a timestamp sector for the endpoint, with this value in place of a
  // system status until the first real heartbeat.
  EXPECT_EQ(get_u32(area_at(cs[0], ts_at), 8), 0xFFFFFFFFu);
  EXPECT_TRUE(logged("VTD tick_count:"));
  udint8 next = 0;
  ASSERT_EQ(vtd3_blk_timestamp_flush(1, 2, 0, 1, 1, nullptr, &next), 0);
  EXPECT_EQ(next, seq + 1 + 10001);
  settle();
  EXPECT_EQ(vtd3_sys_close(), 0);
}

TEST_F(Vtd3Set, FailureVersions) {
  auto cs = make(3);
  write_all(cs);
  ASSERT_EQ(vtd3_sys_open(list().c_str(), 0, 0xFFFF, 0, 0, 0), 0);
  ASSERT_EQ(vtd3_other_info_init(), 0);
  settle();
  for (udint2 g = 0; g < 3; g++) EXPECT_EQ(vtd3_grp_fail_ver_get(g), 0);
  ASSERT_EQ(vtd3_grp_fail_ver_set(0, 5), 0);
  ASSERT_EQ(vtd3_grp_fail_ver_set(2, -7), 0);
  ASSERT_EQ(vtd3_grp_pre_fail_ver_set(1, 9), 0);
  settle();
  EXPECT_EQ(vtd3_grp_fail_ver_get(0), 5);
  EXPECT_EQ(vtd3_grp_fail_ver_get(1), 0);
  EXPECT_EQ(vtd3_grp_fail_ver_get(2), -7);
  EXPECT_EQ(vtd3_grp_pre_fail_ver_get(1), 9);
  EXPECT_EQ(vtd3_grp_pre_fail_ver_get(0), 0);
  bytes f = area_at(cs[2], 0x34000), p = area_at(cs[2], 0x34200);
  // The value of group g lies at 8 + 4 x g: group 0 at 8 and group 2 at 16. Values before a
  // failure use the same places in the next sector, at 0x34200.
  EXPECT_EQ(get_u32(f, 8), 5u);
  EXPECT_EQ(get_u32(f, 16), (udint4)-7);
  EXPECT_EQ(get_u32(p, 12), 9u);
  // Group 124 would fall on 8 + 496 = 504, where the sector's kind is stored, so 123 is the last
  // group that fits.
  EXPECT_EQ(vtd3_grp_fail_ver_set(124, 1), -14008);  // past the sector's payload
  EXPECT_EQ(vtd3_sys_close(), 0);
}

TEST_F(Vtd3Set, GroupBaseInformationAndInit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto cs = make(3);
  write_all(cs);
  ASSERT_EQ(vtd3_sys_open(list().c_str(), 0, 0xFFFF, 0, 0, 0), 0);
  ASSERT_EQ(vtd3_n_group_set(2), 0);
  ASSERT_EQ(vtd3_group_binfo_flush(1, 2, 4), 0);
  settle();
  // The group's base information is the third sector of its area, with the type at 8 and the
  // number of endpoints at 10.
  bytes b = area_at(cs[0], 4096 + 0x11000 + 1024);
  EXPECT_EQ(b[8], 2);
  EXPECT_EQ(b[10], 4);
  vtd_group_info info;
  ASSERT_EQ(vtd3_group_init(1, &info, 1), 0);
  EXPECT_EQ(info.grp_seq, 1);
  EXPECT_EQ(info.type, 2);
  EXPECT_EQ(info.n_ep, 4);
  EXPECT_EQ(info.sta0, 0);  // a CSS group
  EXPECT_EQ(info.eps_b0, 0xFF);
  EXPECT_EQ(info.ep[15].sys_status, 6);

  struct Case {
    sdint2 type;
    udbyte n_ep;
    const char *what;
  };
  // Type 5 is refused for the type. The other two have acceptable types but endpoint counts of 0
  // and 17, one outside each end of the range from 1 to 16.
  const Case bad[] = {{5, 4, "group_type"}, {3, 0, "seqno"}, {4, 17, "seqno"}};
  for (const auto &k : bad) {
    SCOPED_TRACE(k.type);
    ASSERT_EQ(vtd3_group_binfo_flush(0, k.type, k.n_ep), 0);
    settle();
    // The last two cases log the same text, so an older line must not satisfy the check.
    g_lines.clear();
    udbyte n_ep = 0;
    EXPECT_EQ(vtd3_group_binfo_read(0, &info, &n_ep, 0), -14009);
    EXPECT_TRUE(logged(std::string("Group 0 check ") + k.what + " failed"));
  }
  // With must set: six reads 200 ms apart, then a halt.
  ASSERT_EQ(vtd3_group_binfo_flush(0, 5, 4), 0);
  settle();
  auto t0 = std::chrono::steady_clock::now();
  // Both arms exit, so a call that returns at all ends without the expected message and fails the
  // test.
  EXPECT_DEATH(vtd3_group_binfo_read(0, &info, nullptr, 1) ? _exit(8) : _exit(9),
               "vtd_group_init check group info failed, please check and retry");
  // Six reads have five pauses between them, 5 x 200 ms = 1000 ms. Starting the child adds to
  // this, so only a lower bound can be checked.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
  // Two groups were set above, so 0 and 1 are valid and 2 is the first number past the end.
  EXPECT_DEATH(vtd3_group_init(2, &info, 1),
               "vtd3_group_init check group seq failed, please check and retry");
  EXPECT_EQ(vtd3_sys_close(), 0);
}

TEST(Vtd3Vote, VersionOneTwins) {
  vtd3_sys_reset();
  g_vtd_sys.version = 4100;
  // The timestamp check does no I/O on a version-1 disk.
  EXPECT_EQ(vtd3_blk_timestamp_check(0, 0, 1, 2, 3), 1);
  // With no version-1 disk open, the twins answer for it.
  udint8 ts = 0;
  // Comparing with the version-1 call itself, and not with a fixed code, keeps the test on its
  // point: version 4100 sends the call there.
  EXPECT_EQ(vtd3_blk_timestamp_read(0, 0, &ts, 0), vtd_blk_timestamp_read(0, 0, &ts));
  udint2 n;
  EXPECT_EQ(vtd3_n_group_get(&n), vtd_n_group_get(&n));
  vtd3_sys_reset();
}

TEST(Vtd3Names, StatesAndModes) {
  EXPECT_STREQ(vtd3_dcrv_status_to_str(1), "OK");
  EXPECT_STREQ(vtd3_dcrv_status_to_str(2), "UNUSED");
  EXPECT_STREQ(vtd3_dcrv_status_to_str(3), "FAILED");
  // Numbers outside the known states and types must still give a text, since log lines use these
  // names.
  EXPECT_STREQ(vtd3_dcrv_status_to_str(0), "UNKNOWN");
  EXPECT_STREQ(vtd3_mdcrv_type_str_get(0), "ADD_DCRV");
  EXPECT_STREQ(vtd3_mdcrv_type_str_get(1), "DEL_DCRV");
  EXPECT_STREQ(vtd3_mdcrv_type_str_get(2), "UNKNOWN");
  EXPECT_STREQ(vtd3_io_type_str_get(5), "READ_LOW");
  EXPECT_STREQ(vtd3_io_type_str_get(7), "READ_NO_CHECK");
  EXPECT_STREQ(vtd3_io_type_str_get(8), "UNKNOWN");
}

}  // namespace
