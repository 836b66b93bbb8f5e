// Modify mode: the upgrades of the system information page and its
// write-back to both copies, crash by crash.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cfg_dll/ini_fixture.h"
#include "cfg_dll/ini_sysinfo.h"
#include "err/elog.h"
#include "support/temp.h"
#include "sysfile_fixture.h"

namespace {

// Upgrades system page 4 in memory and on a scratch file with its mirror, from the checks on a raw
// page to the order of the disk writes. The tests that need files build both copies with make(),
// load them with read() and upgrade the buffer that in_use() picks; the write-back tests then
// store it and read again. The write and sync functions, the wait limit and the node number are
// process-wide, so a changed value reaches later tests unless it is put back.
class Upgrade : public sysfix::Case {
 protected:
  Upgrade() : Case("sysupg") {}
  void SetUp() override {
    Case::SetUp();
    saved_io_ = ini_sys_io_fns;
  }
  void TearDown() override {
    ini_sys_io_fns = saved_io_;
    ini_sysinfo_set_upgrade_wait_ms(600000);
    Case::TearDown();
  }
  // A file and a mirror of the layout; the file's page 4 damaged when asked.
  void make(const sysfix::Layout &l, bool file_page4_bad = false) {
    // The mirror is written before the damage is done, so the bit flipped at offset 77 of page 4
    // spoils the file's copy alone and the read has to fall back to the mirror.
    std::vector<udbyte> img = sysfix::image(l);
    ASSERT_TRUE(sysfix::write_file(mirror_, img));
    if (file_page4_bad) img[4 * (size_t)l.page_size + 77] ^= 0x10;
    ASSERT_TRUE(sysfix::write_file(file_, img));
  }
  sdint4 read(ini_sys_pages *p, ini_sys_header *h) {
    ini_set_page_check_recorded(-1);
    return ini_sysinfo_read_pages(nullptr, file_.c_str(), mirror_.c_str(), h, p);
  }
  // The upgrade changes this buffer in place, so the tests both pass it in and look here for the
  // result.
  static udbyte *in_use(ini_sys_pages *p) { return p->use_mirror ? p->mirror_page : p->page; }

  std::string file_ = dir_ / "SYSTEM.DBF", mirror_ = dir_ / "SYSTEM_MIRROR.DBF";
  ini_sys_io saved_io_;
};

TEST_F(Upgrade, FirstStartAndEarlyLayoutChecks) {
  std::vector<udbyte> page(8192, 0x5A);
  // A refusal needs both an older version and byte 981 at 1: 0x7000A with the flag is refused,
  // while 0x7000B with the flag and 0x7000A without it pass.
  struct Case {
    udint4 version;
    udbyte not_started;
    sdint4 rc;
  } cases[] = {{0x7000A, 1, -1}, {0x70009, 1, -1}, {0x7000B, 1, 0}, {0x7000A, 0, 0}};
  for (const Case &c : cases) {
    // Without this, the message of an earlier refused row would still be found for a row that
    // passes.
    lines_.clear();
    page[981] = c.not_started;
    EXPECT_EQ(ini_pre_check_db_first_startup(nullptr, page.data(), c.version), c.rc) << c.version;
    EXPECT_EQ(logged("has not been started normally after initialization, cannot upgrade!"),
              c.rc != 0);
  }
  // The filler 0x5A is 90, and each row changes one byte of it. Byte 52 at 100, or byte 51 at 34,
  // clears bytes 51 to 371; byte 52 at 99 with byte 51 still 90 leaves the page as it was.
  for (auto [off, v, cleared] : {std::tuple{52, 100, true}, {51, 34, true}, {52, 99, false}}) {
    std::vector<udbyte> p(8192, 0x5A);
    p[off] = (udbyte)v;
    std::vector<udbyte> want = p;
    if (cleared) std::fill(want.begin() + 51, want.begin() + 372, 0);
    ini_sysinfo_modify_if_neccessary(p.data());
    EXPECT_TRUE(p == want) << off << " " << v;
  }
}

TEST_F(Upgrade, LayoutUpgradeOnNodeZero) {
  auto older = [] {
    std::vector<udbyte> p(8192);
    // Values run from 1 to 200 and are never 0, so a byte the upgrade clears can be told from one
    // it leaves alone.
    for (size_t i = 0; i < p.size(); i++) p[i] = (udbyte)(i % 200 + 1);
    p[2373] = 3;
    p[2170] = 1;
    // The older area is a two-byte length at 2020 with its data from 2022; the upgrade moves them
    // to 1892 and 1894.
    kx_le_put_u16(&p[2020], 10);
    return p;
  };
  {
    std::vector<udbyte> p = older();
    const std::vector<udbyte> was = p;
    // Both handles are -1: node 0 does its upgrade on the buffer alone and needs no file.
    ASSERT_EQ(ini_sysinfo_modify_for_rpkg_upgrade(nullptr, -1, -1, p.data(), 8192, 1, 0), 0);
    EXPECT_EQ(kx_le_get_u16(&p[1892]), 10);
    EXPECT_TRUE(std::equal(&p[1894], &p[1904], &was[2022]));
    for (udint4 i = 0; i < 8192; i++) {
      bool zero = (i >= 982 && i < 1239) || (i >= 1376 && i < 1892) || (i >= 1904 && i < 2022) ||
                  (i >= 2020 && i < 2043) || (i >= 2044 && i != 2373 && i != 3313 && i != 3314);
      // These bytes hold moved or new values and have their own checks, so the loop compares only
      // cleared and untouched ones.
      if (i == 1892 || i == 1893 || (i >= 1894 && i < 1904) || i == 2043 || i == 2373) continue;
      ASSERT_EQ(p[i], zero ? 0 : was[i]) << "byte " << i;
    }
    EXPECT_EQ(p[2043], 1) << "the audit flag from its older place";
    EXPECT_EQ(p[2373], 17);
    EXPECT_EQ(kx_le_get_u16(&p[3313]), kx_le_get_u16(&was[3313])) << "the checksum policy stays";
    EXPECT_TRUE(logged("Upgrade system page(0,0,4) success."));
  }
  // Refusals differ: a page already at layout 17 or a level above 3 returns 0 with the page
  // unchanged, while a length of 149 returns -128. The limit of 148 fits the new place, since 1894
  // + 148 = 2042 ends just below the audit flag at 2043.
  struct Case {
    const char *what;
    udint4 level, len;
    udbyte layout;
    sdint4 rc;
    bool changed;
  } cases[] = {
      {"level 0 clears the audit flag", 0, 10, 3, 0, true},
      {"already upgraded", 1, 10, 17, 0, false},
      {"upgrade level above 3", 4, 10, 3, 0, false},
      {"older area of 148 bytes", 1, 148, 3, 0, true},
      {"older area longer than its 148 bytes", 1, 149, 3, -128, false},
      {"no older area", 1, 0, 3, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<udbyte> p = older();
    p[2373] = c.layout;
    kx_le_put_u16(&p[2020], (udint2)c.len);
    const std::vector<udbyte> was = p;
    EXPECT_EQ(ini_sysinfo_modify_for_rpkg_upgrade(nullptr, -1, -1, p.data(), 8192, c.level, 0),
              c.rc);
    EXPECT_EQ(p != was, c.changed);
    if (!c.changed || c.rc != 0) continue;
    EXPECT_EQ(p[2043], c.level != 0 ? 1 : 0);
    EXPECT_EQ(kx_le_get_u16(&p[1892]), c.len);
    // The rest of the moved area must be zero: a length of 10 checks bytes 1904 to 2041, a length
    // of 148 checks none.
    for (udint4 i = 1894 + c.len; i < 1894 + 148; i++) ASSERT_EQ(p[i], 0) << i;
  }
}

TEST_F(Upgrade, OtherNodesWaitForNodeZeroWithATimeOut) {
  sysfix::Layout l;
  l.sysinfo = {{2373, sysfix::u8(3)}};
  make(l);
  // With a sequence number other than 0 the same call no longer upgrades the page but waits for
  // node 0 to do it.
  global_ini_info.vlx_seqno = 1;
  ini_sys_header h;
  ini_sys_pages p;
  ASSERT_EQ(read(&p, &h), 0);
  // Nobody writes the file in this part, so a short limit brings the time-out quickly.
  ini_sysinfo_set_upgrade_wait_ms(300);
  EXPECT_EQ(ini_sysinfo_modify_for_rpkg_upgrade(nullptr, p.fd, p.mirror_fd, in_use(&p), 8192, 1,
                                                p.use_mirror),
            -128);
  EXPECT_TRUE(logged("Wait ep[seqno: 0] upgrade system page(0,0,4) timed out."));
  ini_sys_pages_release(&p);

  // Node 0 writes the upgraded page while node 1 waits.
  ASSERT_EQ(read(&p, &h), 0);
  ini_sysinfo_set_upgrade_wait_ms(10000);
  sysfix::Layout up = l;
  up.sysinfo = {{2373, sysfix::u8(17)}};
  // The thread writes after 250 ms, well inside the limit of 10000 ms, so the call starts on
  // layout 3 and has to notice the change on disk.
  std::thread node0([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::vector<udbyte> img = sysfix::image(up);
    sysfix::write_file(file_, img);
  });
  lines_.clear();
  EXPECT_EQ(ini_sysinfo_modify_for_rpkg_upgrade(nullptr, p.fd, p.mirror_fd, in_use(&p), 8192, 1,
                                                p.use_mirror),
            0);
  node0.join();
  // The waiting node's own buffer must hold the new page, not just the file.
  EXPECT_EQ(in_use(&p)[2373], 17);
  EXPECT_TRUE(logged("Wait ep[seqno: 0] upgrade system page(0,0,4) success."));
  ini_sys_pages_release(&p);
  global_ini_info.vlx_seqno = 0;
}

TEST_F(Upgrade, SecurityBytesFilledOnlyWhenNeverFilled) {
  global_ini_info.pwd_min_len = 9;
  global_ini_info.sec_priv_mode = 1;
  global_ini_info.enable_svi = 1;
  std::vector<udbyte> p(8192, 0);
  ini_sysinfo_modify_for_secini(p.data());
  EXPECT_EQ(p[2379], 9);
  EXPECT_EQ(p[2388], 1);
  EXPECT_EQ(p[2418], 1);
  EXPECT_EQ(sysinfo_load_assert, 1);
  // The area now holds values, so the new global minimum of 20 must not replace the 12.
  p[2379] = 12;
  global_ini_info.pwd_min_len = 20;
  ini_sysinfo_modify_for_secini(p.data());
  EXPECT_EQ(p[2379], 12) << "a filled area is the database's own";
}

// Order of the writes and syncs; a write that fails.
std::vector<std::string> g_calls;
std::string g_file;
// Notes the call and then does the real write, so the copies on disk are still good for the next
// read.
sdint4 rec_write(os_handle fd, sdint8 off, const void *b, udint4 n) {
  g_calls.push_back("write " + std::to_string(fd));
  return os_file_write_by_offset(fd, off, b, n);
}
sdint4 rec_flush(os_handle fd) {
  g_calls.push_back("sync " + std::to_string(fd));
  return os_file_flush(fd);
}
// Reports 0 and writes nothing, which the write-back has to take as a failure.
sdint4 fail_write(os_handle, sdint8, const void *, udint4) { return 0; }

TEST_F(Upgrade, WriteBackOrderAndFailure) {
  for (bool file_bad : {false, true}) {
    SCOPED_TRACE(file_bad ? "file copy bad: the mirror in use" : "both good");
    sysfix::Layout l;
    l.page_size = 16384;
    l.chksum_policy = 1;
    l.sysinfo = {{2373, sysfix::u8(3)}, {2020, sysfix::u16(20)}};
    make(l, file_bad);
    ini_sys_header h;
    ini_sys_pages p;
    ASSERT_EQ(read(&p, &h), 0);
    ASSERT_EQ(p.use_mirror, file_bad ? 1 : 0);
    ASSERT_EQ(ini_sysinfo_modify_for_rpkg_upgrade(nullptr, p.fd, p.mirror_fd, in_use(&p), 16384, 1,
                                                  p.use_mirror),
              0);
    g_calls.clear();
    // Set only after the read and the upgrade, so the list holds the calls of the write-back
    // alone.
    ini_sys_io_fns = {rec_write, rec_flush};
    ASSERT_EQ(ini_sysinfo_write_back(nullptr, &p, 16384), 0);
    const std::string other = std::to_string(file_bad ? p.fd : p.mirror_fd);
    const std::string used = std::to_string(file_bad ? p.mirror_fd : p.fd);
    // The copy not in use is written and synced first. Until that is done the copy in use stays
    // untouched, so one good page exists at each moment.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"write " + other, "sync " + other, "write " + used,
                                                 "sync " + used}));
    ini_sys_pages_release(&p);
    ASSERT_EQ(read(&p, &h), 0);
    EXPECT_EQ(p.use_mirror, 0) << "the file's copy is whole again";
    EXPECT_EQ(p.page[2373], 17);
    ini_sys_io_fns = {fail_write, rec_flush};
    lines_.clear();
    EXPECT_EQ(ini_sysinfo_write_back(nullptr, &p, 16384), -4548);
    // The next round reads and upgrades before it sets its own functions, so the real ones must be
    // back by then.
    ini_sys_io_fns = saved_io_;
    ini_sys_pages_release(&p);
  }
}

// A child killed at each write (half the page written) and each sync of the
// write-back: afterwards page 4 reads whole from one of the copies.
int g_kill_at;
int g_events;
// Writes and syncs share one event counter, so g_kill_at can name any step of the write-back. For
// 8192 bytes the torn write stops at 4196, 100 bytes into the second 4096-byte block.
sdint4 kill_write(os_handle fd, sdint8 off, const void *b, udint4 n) {
  if (g_events++ == g_kill_at) {
    // Torn inside a block, so that no block boundary hides it.
    os_file_write_by_offset(fd, off, b, n / 2 + 100);
    raise(SIGKILL);
  }
  return os_file_write_by_offset(fd, off, b, n);
}
sdint4 kill_flush(os_handle fd) {
  // The kill comes before the flush, so this event stands for a write that was done but not yet
  // synced.
  if (g_events++ == g_kill_at) raise(SIGKILL);
  return os_file_flush(fd);
}

TEST_F(Upgrade, CrashAtEachWriteAndSyncLeavesAWholePage) {
  for (auto [size, policy, file_bad] :
       {std::tuple{32768u, 1, false}, {32768u, 1, true}, {8192u, 0, false}, {8192u, 0, true}}) {
    // Events 0 and 1 are the write and sync of the first copy, 2 and 3 those of the second. With k
    // at 4 nothing is killed and the child ends normally.
    for (int k = 0; k <= 4; k++) {
      SCOPED_TRACE(testing::Message() << size << (file_bad ? ", mirror in use" : ", file in use")
                                      << ", killed at event " << k);
      sysfix::Layout l;
      l.page_size = size;
      l.chksum_policy = (udint2)policy;
      l.pages = 6;
      l.sysinfo = {{2373, sysfix::u8(3)}, {2020, sysfix::u16(20)}};
      make(l, file_bad);
      ini_sys_header h;
      ini_sys_pages p;
      ASSERT_EQ(read(&p, &h), 0);
      // Both states are kept from memory before the write-back, as the layout found after the
      // crash decides which one the page must equal.
      const std::vector<udbyte> before(in_use(&p), in_use(&p) + size);
      ASSERT_EQ(ini_sysinfo_modify_for_rpkg_upgrade(nullptr, p.fd, p.mirror_fd, in_use(&p), size, 1,
                                                    p.use_mirror),
                0);
      const std::vector<udbyte> after(in_use(&p), in_use(&p) + size);
      // Output still buffered here would be copied into the child and could be printed twice.
      fflush(nullptr);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        g_kill_at = k;
        g_events = 0;
        // The fork gave the child its own copy of the globals, so the parent keeps the real
        // functions.
        ini_sys_io_fns = {kill_write, kill_flush};
        _exit(ini_sysinfo_write_back(nullptr, &p, size) == 0 ? 0 : 1);
      }
      int st = 0;
      ASSERT_EQ(waitpid(pid, &st, 0), pid);
      if (k < 4) {
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
      } else {
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
      }
      ini_sys_pages_release(&p);
      ASSERT_EQ(read(&p, &h), 0) << "one whole page 4 remains";
      const udbyte layout = in_use(&p)[2373];
      EXPECT_TRUE(layout == 3 || layout == 17) << (int)layout;
      // From event 2 on the first copy is complete, so the old layout may no longer come back. At
      // event 1 either layout is right: the new page is written, but which copy is read depends on
      // which was in use.
      if (k >= 2) {
        EXPECT_EQ(layout, 17) << "the first copy was whole and synced";
      }
      // The data as before or as after the upgrade, not a mix.
      const std::vector<udbyte> &want = layout == 17 ? after : before;
      // The page's tail is left out: 8192 bytes with policy 0 are compared up to 8184, 32768 with
      // policy 1 up to 32768 - 8 - 32 = 32728. Bytes 24 to 27 are skipped as well.
      const udint4 data_end = policy == 0 ? size - 8 : size - 8 - 4 * (size / 4096);
      for (udint4 i = 0; i < data_end; i++) {
        if (i >= 24 && i < 28) continue;
        ASSERT_EQ(in_use(&p)[i], want[i]) << "byte " << i;
      }
      ini_sys_pages_release(&p);
    }
  }
}

}  // namespace
