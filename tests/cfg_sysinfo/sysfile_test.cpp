// SYSTEM.DBF and its mirror: opening, the page size of page 0 and the system
// information page read from whichever copy passes its check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cfg_dll/ini_fixture.h"
#include "cfg_dll/ini_sysinfo.h"
#include "err/elog.h"
#include "support/temp.h"
#include "sysfile_fixture.h"
#include "tests/support/child_proc.h"

namespace {

// Exercises opening the system file and its mirror, finding the page size and choosing an intact
// copy of page 4. Most tests are tables: each row builds one good image, damages the file and the
// mirror separately after the codes are stamped, and states the return code and the copy expected.
// The page check mode is global and is recorded by a successful read, so the loops that read pages
// set it back to unknown for each row. One test has a separate Python reader confirm the images
// themselves, so that fixture and reader cannot share a mistake unnoticed.
class SysFile : public sysfix::Case {
 protected:
  // Lines below ELOG_ERROR are dropped, so a message found by logged() was raised at that level or
  // higher.
  SysFile() : Case("sysinfo", ELOG_ERROR) {}
};

TEST_F(SysFile, PageSizeOfAFile) {
  sysfix::Layout l16;
  l16.page_size = 16384;
  const std::string p16 = put("s16.dbf", sysfix::image(l16));
  sysfix::Layout odd;
  odd.page_size = 8192;
  std::vector<udbyte> img = sysfix::image(odd);
  kx_le_put_u32(&img[132], 5000);
  const std::string bad = put("bad.dbf", img);
  // Ends before offset 132, so the page size cannot be read and the out value stays untouched.
  const std::string tiny = put("tiny.dbf", std::vector<udbyte>(100));
  const std::string dir = dir_ / "adir";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string fifo = dir_ / "fifo";
  // A plain open for reading would block on a FIFO until a writer came, so a reader that does not
  // guard against this would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string dangling = dir_ / "dangling";
  ASSERT_EQ(symlink((dir_ / "nowhere").c_str(), dangling.c_str()), 0);
  const std::string link = dir_ / "link";
  ASSERT_EQ(symlink(p16.c_str(), link.c_str()), 0);
  // Hides the fixture's base class of the same name within this test.
  struct Case {
    std::string path;
    sdint4 rc;
    udint4 size;  // 0: left as it was
    const char *msg;
  } cases[] = {
      {p16, 0, 16384, nullptr},
      {link, 0, 16384, nullptr},
      {bad, -122, 5000, "Invalid page_size[5000] in file["},
      {tiny, -122, 0, "Read file["},
      {dir_ / "missing", -124, 0, " not exist!"},
      {dangling, -124, 0, " not exist!"},
      {dir, -124, 0, " not exist!"},
      {fifo, -124, 0, " not exist!"},  // and no wait for a writer
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    lines_.clear();
    // Zero marks a size that was not written. The invalid 5000 is still handed back along with the
    // error.
    udint4 size = 0;
    EXPECT_EQ(ini_get_sys_page_size(nullptr, c.path.c_str(), &size), c.rc);
    EXPECT_EQ(size, c.size);
    if (c.msg != nullptr) {
      EXPECT_TRUE(logged(c.msg)) << c.msg;
    }
  }
}

TEST_F(SysFile, OpeningTheFileAndItsMirror) {
  const std::string p = put("SYSTEM.DBF", sysfix::image(sysfix::Layout()));
  os_handle fd, mfd;
  EXPECT_EQ(ini_sysinfo_open_file(nullptr, p.c_str(), (dir_ / "gone").c_str(), &fd, &mfd), 0);
  EXPECT_NE(fd, OS_INVALID_HANDLE);
  EXPECT_EQ(mfd, OS_INVALID_HANDLE) << "a mirror that cannot be opened is left out";
  ini_sysinfo_close_file(&fd, &mfd);
  EXPECT_EQ(ini_sysinfo_open_file(nullptr, p.c_str(), p.c_str(), &fd, &mfd), 0);
  EXPECT_NE(mfd, OS_INVALID_HANDLE);
  ini_sysinfo_close_file(&fd, &mfd);
  EXPECT_EQ(fd, OS_INVALID_HANDLE);
  lines_.clear();
  // The first file is required: a good mirror does not make up for it, and both handles must come
  // back invalid so that nothing is left to close.
  EXPECT_EQ(ini_sysinfo_open_file(nullptr, (dir_ / "gone").c_str(), p.c_str(), &fd, &mfd), -124);
  EXPECT_TRUE(logged("/gone not exist"));
  EXPECT_EQ(fd, OS_INVALID_HANDLE);
  EXPECT_EQ(mfd, OS_INVALID_HANDLE);
}

// Page 4 of a file and its mirror, the file's copy damaged in various ways.
TEST_F(SysFile, SystemInformationPageFromEitherCopy) {
  enum Damage { kNone, kFlip, kShort, kZeroCode };
  struct Case {
    const char *what;
    udint4 size, policy;
    udbyte page_check;
    Damage file, mirror;
    // In a 32768-byte page of 4096-byte blocks, 3 * 4096 + 5 = 12293 falls in block 3, while 3313,
    // the policy word itself, falls in block 0.
    udint4 at;  // byte of page 4 flipped
    sdint4 rc, use_mirror;
  } cases[] = {
      {"both intact", 8192, 0, 1, kNone, kNone, 0, 0, 0},
      {"file copy damaged", 8192, 0, 1, kFlip, kNone, 300, 0, 1},
      {"both damaged", 8192, 0, 1, kFlip, kFlip, 300, -8136, 0},
      {"file shorter than page 4", 8192, 0, 1, kShort, kNone, 0, 0, 1},
      {"both shorter than page 4", 8192, 0, 1, kShort, kShort, 0, -122, 0},
      {"zeroed code, pages unchecked", 8192, 0, 0, kNone, kNone, 0, 0, 0},
      {"zeroed code, pages checked", 8192, 0, 1, kZeroCode, kNone, 0, 0, 1},
      {"blocks: block 0 damaged", 32768, 1, 1, kFlip, kNone, 100, 0, 1},
      {"blocks: block 3 damaged", 32768, 1, 1, kFlip, kNone, 3 * 4096 + 5, 0, 1},
      {"blocks: block 7 damaged", 32768, 1, 1, kFlip, kNone, 7 * 4096 + 5, 0, 1},
      {"blocks: the policy word damaged", 32768, 1, 1, kFlip, kNone, 3313, 0, 1},
      {"blocks: both damaged", 32768, 1, 1, kFlip, kFlip, 4096 + 1, -8136, 0},
      {"4K page under the block policy", 4096, 1, 1, kNone, kNone, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A read records the mode it finds, so without this a row would start with the mode of the row
    // before.
    ini_set_page_check_recorded(-1);
    sysfix::Layout l;
    l.page_size = c.size;
    l.chksum_policy = (udint2)c.policy;
    l.page_check = c.page_check;
    const std::vector<udbyte> good = sysfix::image(l);
    auto damaged = [&](Damage d) {
      std::vector<udbyte> v = good;
      if (d == kFlip) v[4 * (size_t)c.size + c.at] ^= 0x01;
      // Cuts the file in the middle of page 4: with 8192-byte pages it keeps 32768 + 4096 = 36864
      // bytes.
      if (d == kShort) v.resize(4 * (size_t)c.size + c.size / 2);
      // A zero code counts as damage only when the page says that pages are checked. With
      // page_check 0 the image already carries a zero code and is accepted.
      if (d == kZeroCode) kx_le_put_u32(&v[4 * (size_t)c.size + 24], 0);
      return v;
    };
    const std::string f = put("f.dbf", damaged(c.file)), m = put("m.dbf", damaged(c.mirror));
    os_handle fd, mfd;
    ASSERT_EQ(ini_sysinfo_open_file(nullptr, f.c_str(), m.c_str(), &fd, &mfd), 0);
    std::vector<udbyte> buf(c.size), mbuf(c.size);
    // Neither 0 nor 1, so the call has to set it for the row to pass.
    sdint4 use_mirror = -1;
    EXPECT_EQ(ini_sysinfo_page_read(nullptr, fd, mfd, c.size, &use_mirror, buf.data(), mbuf.data()),
              c.rc);
    ini_sysinfo_close_file(&fd, &mfd);
    if (c.rc != 0) continue;
    EXPECT_EQ(use_mirror, c.use_mirror);
    EXPECT_EQ(ini_get_value2(nullptr, INI_PAGE_CHKSUM_POLICY), c.policy != 0 ? 1 : 0);
    EXPECT_EQ(ini_get_page_check_recorded(), c.page_check);
    // The page is taken from the buffer of the chosen copy, as the other one may hold a damaged
    // page.
    const udbyte *page = use_mirror ? mbuf.data() : buf.data();
    EXPECT_EQ(kx_le_get_u16(page + 3313), c.policy);
  }
}

}  // namespace

namespace {

// The fixture writer's images, read back by a second reader written from
// the layout alone.
TEST_F(SysFile, FixtureImagesReadBySecondReader) {
  struct Case {
    udint4 size;
    udint2 policy;
    udbyte check;
    bool damage;
    const char *want;
  } cases[] = {
      {4096, 0, 1, false,
       "page_size=4096 extent=16 log_page=512\npolicy=0 page_check=1\n"
       "page0=True page4=True\n"},
      {8192, 0, 0, false,
       "page_size=8192 extent=16 log_page=512\npolicy=0 page_check=0\n"
       "page0=True page4=True\n"},
      {16384, 1, 2, false,
       "page_size=16384 extent=16 log_page=512\npolicy=1 page_check=2\n"
       "page0=True page4=True\n"},
      {32768, 1, 1, true,
       "page_size=32768 extent=16 log_page=512\npolicy=1 page_check=1\n"
       "page0=True page4=False\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    sysfix::Layout l;
    l.page_size = c.size;
    l.chksum_policy = c.policy;
    l.page_check = c.check;
    std::vector<udbyte> img = sysfix::image(l);
    // Hits block 2 of page 4 at byte 131072 + 8192 + 9 = 139273, so page 0 must still pass while
    // page 4 fails.
    if (c.damage) img[4 * (size_t)c.size + 2 * 4096 + 9] ^= 0x80;
    const std::string f = put("ref.dbf", img);
    // Needs python3 on the path. The quotes keep the shell from splitting the file name.
    auto got = testsupport::run_command(std::string("python3 ") + ZQL_SOURCE_DIR +
                                        "/tests/cfg_sysinfo/sysfile_ref.py '" + f + "'");
    // The script exits with 0 for the damaged image too; the damage shows in the printed text, not
    // in the status.
    ASSERT_EQ(got.second, 0) << got.first;
    EXPECT_EQ(got.first, c.want);
  }
}

}  // namespace

namespace {

std::vector<udint4> g_sizes_told;
// Keeps the sizes in the order they were told, since the test checks the first, the last and in
// one case the whole sequence.
void told(udint4 size) { g_sizes_told.push_back(size); }
// 777 is no page size, so it stands out in the list when the previous size is put back.
udint4 io_size() { return 777; }

// The start-up read of both pages, from a file and a mirror built from one
// layout, each copy damaged on its own.
TEST_F(SysFile, FindingThePageSizeAndReadingBothPages) {
  // The two pages are judged separately: with page 0 damaged in the file alone, it can come from
  // the mirror while page 4 is still taken from the file, so use_mirror stays 0.
  enum Damage { kNone, kFlip0, kFlip4, kZero0, kBadSize, kShort };
  struct Case {
    const char *what;
    udint4 size, policy;
    udbyte page_check;
    udint4 pages;
    sdint4 page0_policy;
    Damage file, mirror;
    udint4 at;  // byte flipped in the page
    sdint4 rc, use_mirror;
  } cases[] = {
      {"8K single form", 8192, 0, 1, 8, -1, kNone, kNone, 0, 0, 0},
      {"16K blocks", 16384, 1, 1, 8, -1, kNone, kNone, 0, 0, 0},
      {"4K, a file of five pages: 32K reads fail", 4096, 0, 1, 5, -1, kNone, kNone, 0, 0, 0},
      {"page 0 of the file damaged", 8192, 0, 1, 8, -1, kFlip0, kNone, 140, 0, 0},
      {"32K blocks, block 0 of page 0 damaged", 32768, 1, 1, 6, -1, kFlip0, kNone, 9, 0, 0},
      {"32K blocks, block 5 of page 0 damaged", 32768, 1, 1, 6, -1, kFlip0, kNone, 5 * 4096 + 9, 0,
       0},
      {"32K blocks, block 7 of page 0 damaged", 32768, 1, 1, 6, -1, kFlip0, kNone, 7 * 4096 + 9, 0,
       0},
      {"32K blocks, block 6 of page 4 damaged", 32768, 1, 1, 6, -1, kFlip4, kNone, 6 * 4096 + 9, 0,
       1},
      {"page 0 damaged in both", 8192, 0, 1, 8, -1, kFlip0, kFlip0, 7, -128, 0},
      {"page size not one of the four", 8192, 0, 1, 8, -1, kBadSize, kBadSize, 0, -128, 0},
      {"page 4 damaged in both", 8192, 0, 1, 8, -1, kFlip4, kFlip4, 7, -8136, 0},
      {"zeroed code, pages unchecked", 8192, 0, 0, 8, -1, kZero0, kZero0, 0, 0, 0},
      {"zeroed code of page 0, pages checked", 8192, 0, 1, 8, -1, kZero0, kZero0, 0, -128, 0},
      {"page 4 records the block policy, page 0 single", 8192, 1, 1, 8, 0, kNone, kNone, 0, -8136,
       0},
      {"file shorter than page 4, mirror whole", 8192, 0, 1, 8, -1, kShort, kNone, 0, 0, 1},
      {"both shorter than page 4", 8192, 0, 1, 8, -1, kShort, kShort, 0, -122, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    lines_.clear();
    ini_set_page_check_recorded(-1);
    sysfix::Layout l;
    l.page_size = c.size;
    l.chksum_policy = (udint2)c.policy;
    l.page_check = c.page_check;
    l.pages = c.pages;
    // Pages 0 and 4 must be stamped under the same policy. The row that sets this to 0 while page
    // 4 records policy 1 is expected to fail with -8136 although no byte was damaged.
    l.page0_policy = c.page0_policy;
    const std::vector<udbyte> good = sysfix::image(l);
    auto damaged = [&](Damage d) {
      std::vector<udbyte> v = good;
      if (d == kFlip0) v[c.at] ^= 0x04;
      if (d == kFlip4) v[4 * (size_t)c.size + c.at] ^= 0x04;
      if (d == kZero0) kx_le_put_u32(&v[24], 0);
      // 12288 is a multiple of 4096 but not an accepted size, so rounding alone must not let it
      // through.
      if (d == kBadSize) kx_le_put_u32(&v[132], 12288);
      // Removes page 4 entirely but leaves page 0 readable, so the page size is still found and
      // the failure comes only at the second page.
      if (d == kShort) v.resize(4 * (size_t)c.size);
      return v;
    };
    const std::string f = put("SYSTEM.DBF", damaged(c.file));
    const std::string m = put("SYSTEM_MIRROR.DBF", damaged(c.mirror));
    global_cfg_hook.io_page_size_get = io_size;
    global_cfg_hook.io_page_size_set = told;
    g_sizes_told.clear();
    rt_env env{};
    // A nonzero start value shows whether the call restores the word rather than just clearing it.
    env.io_status = 5;
    ini_sys_header h{};
    // Not initialised here, so the invalid handles expected after a failure must have been set by
    // the call.
    ini_sys_pages p;
    EXPECT_EQ(ini_sysinfo_read_pages(&env, f.c_str(), m.c_str(), &h, &p), c.rc);
    EXPECT_EQ(env.io_status, 5u) << "the I/O status word is put back";
    EXPECT_EQ(global_ini_info.enable_page_check, 0u) << "put back after the reads";
    if (c.rc == -128) {
      EXPECT_TRUE(logged("System information is invalid,please check " + f));
    }
    if (c.rc != 0) {
      EXPECT_EQ(p.fd, OS_INVALID_HANDLE);
      EXPECT_EQ(p.mirror_fd, OS_INVALID_HANDLE);
      // A failed read hands over no open handles, so the release at the end of the loop is for
      // successful reads only.
      continue;
    }
    EXPECT_EQ(h.page_size, c.size);
    EXPECT_EQ(h.extent_size, 16);
    EXPECT_EQ(h.log_page_size, 512);
    EXPECT_EQ(p.use_mirror, c.use_mirror);
    // A 4K page is expected under policy 0 whatever the row says; the one 4K row already has 0.
    const udint4 policy = c.size == 4096 ? 0 : c.policy;
    EXPECT_EQ(p.policy, policy);
    EXPECT_EQ(ini_get_value2(nullptr, INI_PAGE_CHKSUM_POLICY), (sdint4)policy);
    EXPECT_EQ(ini_get_page_check_recorded(), c.page_check);
    ASSERT_FALSE(g_sizes_told.empty());
    EXPECT_EQ(g_sizes_told.front(), 32768u);
    EXPECT_EQ(g_sizes_told.back(), c.size) << "the storage layer is told the page size";
    // True only for the five-page 4K file of 20480 bytes. In the list, 777 is the earlier size put
    // back after the two trial reads, and 4096 is the size finally found.
    if (c.pages * c.size < 32768) {
      // 32K and 16K reads of a 20K file: the first fails, the second holds page 0.
      EXPECT_EQ(g_sizes_told, (std::vector<udint4>{32768, 16384, 777, 4096}));
    }
    ini_sys_pages_release(&p);
  }
  ini_sys_header h{};
  ini_sys_pages p;
  // Runs without an environment and with an empty mirror name; a missing file gives -124, not the
  // -128 of unusable contents.
  EXPECT_EQ(ini_sysinfo_read_pages(nullptr, (dir_ / "none").c_str(), "", &h, &p), -124);
}

}  // namespace
