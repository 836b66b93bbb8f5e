// The start-up read of the system file: from the control file to the record
// and the values in force, with and without modify mode; the write-back from
// a record and the DPC node read through the control file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfg_dll/ctl.h"
#include "cfg_dll/ini_derive.h"
#include "cfg_dll/ini_sysinfo.h"
#include "support/temp.h"
#include "sysfile_fixture.h"

namespace {

// Runs the start-up read of the system file against real files in a scratch directory, with the
// write hook swapped for one that counts or fails. The fixture builds a file and its mirror,
// optionally with a control file naming both. The tests then read them into a record, with or
// without modify mode, and look at the bytes left on disk. The write count in g_writes is shared
// by the whole file and set to zero for each test. Tests that go through the control file must
// create it after the images and before the read.
std::vector<udbyte> read_bytes(const std::string &path) {
  std::vector<udbyte> out;
  EXPECT_TRUE(testsupport::read_file(path, &out)) << path;
  return out;
}

struct Writes {
  int n = 0;
};
Writes g_writes;
// Keeps to the hook's convention that nonzero means success, and still does the real write so the
// tests can read the files back.
sdint4 counting_write(os_handle fd, sdint8 off, const void *buf, udint4 len) {
  g_writes.n++;
  return os_file_write_by_offset(fd, off, buf, len) != 0 ? 1 : 0;
}
// Reports failure without touching the file; callers are expected to turn the 0 into -4548.
sdint4 failing_write(os_handle, sdint8, const void *, udint4) { return 0; }

class SysRead : public sysfix::Case {
 protected:
  SysRead() : Case("sysread") {}
  void SetUp() override {
    // The base set-up must run first, as it starts the records that the ini_set calls below fill.
    // The real hook is saved before it is replaced, so TearDown can put it back.
    Case::SetUp();
    saved_io_ = ini_sys_io_fns;
    ini_sys_io_fns.write = counting_write;
    g_writes = Writes{};
    ini_set_str_value(INI_CTL_BAK_PATH, (dir_ / "bak").c_str());
    ini_set_value(INI_CTL_BAK_NUM, 10);
    ini_set_value(INI_TS_MAX_ID, 512);
    ctl_sys_init();
  }
  void TearDown() override {
    ctl_sys_destory();
    ini_sys_io_fns = saved_io_;
    Case::TearDown();
  }
  // A file and its mirror of l, the file's page 4 damaged when asked.
  void make(const sysfix::Layout &l, bool file_page4_bad = false) {
    std::vector<udbyte> img = sysfix::image(l);
    // The mirror is written before the flip, so it stays intact whatever is asked for the file.
    put("SYSTEM_MIRROR.DBF", img);
    if (file_page4_bad) img[4 * (size_t)l.page_size + 99] ^= 0x04;
    put("SYSTEM.DBF", img);
  }
  // A control file naming both, with its version words.
  void control_file() {
    const kxtime t{};
    ctl_info *c = ctl_info_create();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(ctl_add_table_space_low(c, 0, 0, 0, 1, "SYSTEM", "", "", nullptr, 0, &t, &t, 0), 0);
    ASSERT_EQ(ctl_add_file_low(c, 0, 0, 0, file_.c_str(), mirror_.c_str(), 0, 0, 0, &t, &t, 0), 0);
    c->global_version = 0x08010000;
    c->db_version = 0x7000C;
    c->pseg_version = 2;
    c->hpc_node = 1;
    // The flush is given no path, so the control file has to be registered before it.
    ASSERT_EQ(ctl_sys_add_file((dir_ / "kx.ctl").c_str(), 1), 0);
    ASSERT_EQ(ctl_info_flush(nullptr, c), 0);
    ctl_info_destory_low(c);
  }
  std::vector<udbyte> page4(const std::string &path, udint4 size) {
    // With 8192-byte pages this is bytes 32768 up to 40960. The file must hold at least five
    // pages, as the range is not checked.
    std::vector<udbyte> all = read_bytes(path);
    return {all.begin() + 4 * (size_t)size, all.begin() + 5 * (size_t)size};
  }
  static sysfix::Layout layout() {
    sysfix::Layout l;
    // Fields are copied in list order, so an entry that a test appends for the same offset, such
    // as 2389 or 981, replaces the one given here.
    l.sysinfo = {{1247, sysfix::u8(0)},   {380, sysfix::u8(0)},
                 {61, sysfix::u32(0)},    {671, sysfix::u16(0)},
                 {981, sysfix::u8(0)},    {52, sysfix::u8(1)},
                 {51, sysfix::u8(1)},     {69, sysfix::u16(8)},
                 {513, sysfix::u16(480)}, {2376, sysfix::u8(1)},
                 {2373, sysfix::u8(0)},   {2020, sysfix::u16(4)},
                 {2022, {1, 2, 3, 4}},    {2378, std::vector<udbyte>(11, 0)},
                 {2389, sysfix::u8(0)}};
    return l;
  }
  std::string file_ = dir_ / "SYSTEM.DBF", mirror_ = dir_ / "SYSTEM_MIRROR.DBF";
  ini_sys_io saved_io_;
};

TEST_F(SysRead, WithoutModifyTheCopyInUseFillsTheRecord) {
  sysfix::Layout l = layout();
  l.sysinfo.push_back({45, sysfix::u8(7)});
  make(l, /*file_page4_bad=*/true);
  const std::vector<udbyte> before = read_bytes(file_);
  ini_sys_header h{};
  sysinfo_rec r{};
  ASSERT_EQ(ini_sysinfo_read(nullptr, file_.c_str(), mirror_.c_str(), &h, &r, 0, 0, 0x7000C), 0);
  EXPECT_EQ(h.page_size, 8192u);
  // The 7 can only come from the mirror, as page 4 of the file fails its check. The file itself
  // must stay damaged, because nothing is written without modify mode.
  EXPECT_EQ(r.charset, 7);
  EXPECT_EQ(r.time_zone, 480);
  EXPECT_EQ(g_writes.n, 0);
  EXPECT_EQ(read_bytes(file_), before);
}

TEST_F(SysRead, ModifyModeUpgradesAndWritesBothCopies) {
  make(layout(), /*file_page4_bad=*/true);
  ini_sys_header h{};
  sysinfo_rec r{};
  // Set before the read because the layout's security bytes are all zero. The upgrade puts this 9
  // in the second of them, at 2378 + 1 = 2379.
  ini_set_value(INI_PWD_MIN_LEN, 9);
  ASSERT_EQ(ini_sysinfo_read(nullptr, file_.c_str(), mirror_.c_str(), &h, &r, 1, 1, 0x7000C), 0);
  EXPECT_EQ(g_writes.n, 2);
  const std::vector<udbyte> a = page4(file_, 8192), b = page4(mirror_, 8192);
  EXPECT_EQ(a, b);  // the damaged copy now holds the mirror's page
  // The check runs on a copy, so the page as read stays available for the byte comparisons below.
  std::vector<udbyte> check = a;
  ini_set_page_check_recorded(1);
  EXPECT_EQ(ini_check_code(check.data(), 8192), 1);
  EXPECT_EQ(a[2373], 17);
  // The layout has the count 4 at 2020 and the bytes 1, 2, 3, 4 from 2022. After the upgrade the
  // same values are expected at 1892 and from 1894, where the image had filler (191 at 1892).
  EXPECT_EQ(kx_le_get_u16(&a[1892]), 4);
  EXPECT_EQ(a[1894 + 3], 4);
  EXPECT_EQ(a[2379], 9);  // security bytes filled from the values in force
  EXPECT_EQ(r.sec[1], 9);
  EXPECT_EQ(sysinfo_load_assert, 1);

  // A database never started after its initialisation is not upgraded.
  sysfix::Layout never = layout();
  never.sysinfo.push_back({981, sysfix::u8(1)});
  make(never);
  g_writes = Writes{};
  // The last argument decides the outcome: with the same files, 0x7000A is refused before any
  // write and 0x7000B goes through, so the limit lies between the two.
  EXPECT_EQ(ini_sysinfo_read(nullptr, file_.c_str(), mirror_.c_str(), &h, &r, 1, 1, 0x7000A), -1);
  EXPECT_EQ(g_writes.n, 0);
  EXPECT_TRUE(logged("Current database has not been started normally after initialization"));
  // A newer database is upgraded.
  EXPECT_EQ(ini_sysinfo_read(nullptr, file_.c_str(), mirror_.c_str(), &h, &r, 1, 1, 0x7000B), 0);
  ini_sys_io_fns.write = failing_write;
  EXPECT_EQ(ini_sysinfo_read(nullptr, file_.c_str(), mirror_.c_str(), &h, &r, 1, 1, 0x7000B),
            -4548);
}

TEST_F(SysRead, WriteBackFromARecordOnlyWhenItDiffers) {
  make(layout());
  ini_sys_header h{};
  sysinfo_rec r{};
  ASSERT_EQ(ini_sysinfo_read(nullptr, file_.c_str(), mirror_.c_str(), &h, &r, 0, 0, 0), 0);
  os_handle fd, mfd;
  ASSERT_EQ(ini_sysinfo_open_file(nullptr, file_.c_str(), mirror_.c_str(), &fd, &mfd), 0);
  std::vector<udbyte> p = page4(file_, 8192);
  EXPECT_EQ(ini_sysinfo_modify_para(fd, mfd, p.data(), 8192, &r), 0);
  EXPECT_EQ(g_writes.n, 0);  // a record equal to the page writes nothing
  // Stored in two bytes as 0xFFC4, which is why the check below casts the unsigned read to sdint2
  // to get -60 back.
  r.time_zone = -60;
  r.sec[0] = 31;
  r.page_tail_size = 8;
  EXPECT_EQ(ini_sysinfo_modify_para(fd, mfd, p.data(), 8192, &r), 0);
  // One write for each copy; the earlier call with an equal record added none.
  EXPECT_EQ(g_writes.n, 2);
  for (const std::string &f : {file_, mirror_}) {
    std::vector<udbyte> q = page4(f, 8192);
    EXPECT_EQ((sdint2)kx_le_get_u16(&q[513]), -60) << f;
    EXPECT_EQ(q[2378], 31) << f;
    ini_set_page_check_recorded(1);
    EXPECT_EQ(ini_check_code(q.data(), 8192), 1) << f;
  }
  ini_sys_io_fns.write = failing_write;
  // The record must differ from the page again, or no write would be tried and the failing hook
  // would not be reached.
  r.charset = 3;
  EXPECT_EQ(ini_sysinfo_modify_para(fd, mfd, p.data(), 8192, &r), -4548);
  ini_sysinfo_close_file(&fd, &mfd);
}

TEST_F(SysRead, StartThroughTheControlFile) {
  sysfix::Layout l = layout();
  l.page_size = 16384;
  l.extent_size = 32;
  l.sysinfo.push_back({2389, sysfix::u8(2)});
  l.sysinfo.push_back({2390, sysfix::u32(0xD0D0)});
  l.sysinfo.push_back({977, sysfix::u32(0x977)});
  make(l);
  control_file();
  // No path is passed: the file and its mirror are found through the control file, which also
  // supplies the version words checked below.
  ASSERT_EQ(ini_sysinfo_read_and_check(nullptr, 0, nullptr), 0);
  EXPECT_EQ(ini_get_global_page_size(), 16384u);
  EXPECT_EQ(ini_get_global_extent_size(), 32u);
  EXPECT_EQ(ini_get_global_version(), 0x08010000u);
  EXPECT_EQ(ini_get_db_version(), 0x7000Cu);
  EXPECT_EQ(ini_get_pseg_version(), 2u);
  EXPECT_EQ(ini_get_value2(nullptr, INI_TIME_ZONE), 480);
  EXPECT_EQ(ini_get_value2(nullptr, INI_DPC_MODE), 2);  // the database's mode, not modify mode
  EXPECT_EQ(ini_get_dpc_magic(), 0xD0D0u);
  EXPECT_EQ(ini_get_pmnt_magic(), 0x977u);
  EXPECT_EQ(ini_get_value_ex(nullptr, INI_TEMP_SIZE, 3), 64u);

  // A BP node's page rewritten from its MP node's record, and read back.
  sysinfo_rec mp{};
  ini_sys_header h{};
  ASSERT_EQ(ini_sysinfo_read(nullptr, file_.c_str(), mirror_.c_str(), &h, &mp, 0, 0, 0), 0);
  mp.charset = 9;
  // This call takes no paths either, yet both copies named in the control file must receive the
  // new value.
  ASSERT_EQ(ini_sysinfo_modify_bp_from_mp(nullptr, 16384, &mp), 0);
  EXPECT_EQ(page4(file_, 16384)[45], 9);
  EXPECT_EQ(page4(mirror_, 16384)[45], 9);
  udint4 size = 0, pmnt = 0, db = 0;
  udbyte mode = 0, huge = 0, rlog = 0, check = 0;
  ASSERT_EQ(
      ini_sysinfo_read_for_bp(nullptr, 0, 1, 0, &size, &pmnt, &db, &mode, &huge, &rlog, &check), 0);
  EXPECT_EQ(size, 16384u);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(pmnt, 0x977u);
  // No page size to be read: with the flag, DPC mode 0 and no error.
  put("SYSTEM.DBF", std::vector<udbyte>(100));
  put("SYSTEM_MIRROR.DBF", std::vector<udbyte>(100));
  // Starts at 5 so that the 0 expected below must have been set by the call. The 100-byte files
  // end before offset 132, where the page size is kept.
  mode = 5;
  EXPECT_EQ(
      ini_sysinfo_read_for_bp(nullptr, 0, 1, 1, &size, &pmnt, &db, &mode, &huge, &rlog, &check), 0);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(
      ini_sysinfo_read_for_bp(nullptr, 0, 1, 0, &size, &pmnt, &db, &mode, &huge, &rlog, &check),
      -122);
}

TEST_F(SysRead, DatabaseVersionUpdatedInTheControlFile) {
  make(layout());
  control_file();
  ASSERT_EQ(ini_sysinfo_read_and_check(nullptr, 0, nullptr), 0);
  ini_set_db_version_ddl_lock(1);
  // 0x7000B is below the 0x7000C in the control file, but the version in memory still takes the
  // new value.
  ini_ctl_update_db_version(nullptr, 0x7000B);  // not above the file's: the lock stays
  EXPECT_EQ(ini_get_db_version_ddl_lock(), 1u);
  EXPECT_EQ(ini_get_db_version(), 0x7000Bu);
  ini_ctl_update_db_version(nullptr, 0x7000D);
  EXPECT_EQ(ini_get_db_version_ddl_lock(), 0u);
  EXPECT_EQ(ini_get_db_version(), 0x7000Du);
  // The old version in the message is the 0x7000B held in memory, not the 0x7000C that was in the
  // file.
  EXPECT_TRUE(logged("Database version updated, from 0x7000B to 0x7000D"));
  ctl_info *c = nullptr;
  // Fetches a fresh record to show that the new version reached the control file and not just
  // memory.
  ASSERT_EQ(ctl_info_get(nullptr, &c), 0);
  EXPECT_EQ(c->db_version, 0x7000Du);
  ctl_info_destory(c);
}

}  // namespace
