// The system file's paths from the control file and the reads of DPC nodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfg_dll/ctl.h"
#include "cfg_dll/ini_fixture.h"
#include "cfg_dll/ini_sysinfo.h"
#include "err/elog.h"
#include "support/temp.h"
#include "sysfile_fixture.h"

namespace {

// Checks the lookup of the system file's paths in a control record and the reads of its page 0 and
// page 4 that a DPC node makes. Images come from the shared fixture, which stamps the check codes,
// so bytes changed afterwards count as damage. The size read comes first in the path, since the
// magic reads take the page size as an argument. Results arrive both through out parameters and in
// the global ini record.
class DpcRead : public sysfix::Case {
 protected:
  DpcRead() : Case("sysdpc") {}
};

TEST_F(DpcRead, SystemFilePathsFromTheControlFile) {
  const kxtime t{};
  ctl_info *c = ctl_info_create();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(ctl_add_table_space_low(c, 0, 0, 0, 1, "SYSTEM", "", "", nullptr, 0, &t, &t, 0), 0);
  char path[CTL_PATH_LEN + 1], mirror[CTL_PATH_LEN + 1];
  // Table space 0 exists but has no file yet, so the lookup fails with -124. Once file 0 is added
  // below, the same call succeeds.
  EXPECT_EQ(ini_sysinfo_get_system_path(nullptr, c, path, mirror), -124);
  EXPECT_TRUE(logged("FIL_TS_SYSTEM_ID can not find in ctl file."));
  ASSERT_EQ(
      ctl_add_file_low(c, 0, 0, 0, "/db/SYSTEM.DBF", "/mirror/SYSTEM.DBF", 0, 0, 0, &t, &t, 0), 0);
  EXPECT_EQ(ini_sysinfo_get_system_path(nullptr, c, path, mirror), 0);
  EXPECT_STREQ(path, "/db/SYSTEM.DBF");
  EXPECT_STREQ(mirror, "/mirror/SYSTEM.DBF");
  global_ini_info.dpc_mode = 3;  // SP: no system file of its own
  EXPECT_EQ(ini_sysinfo_get_system_path(nullptr, c, path, mirror), 0);
  EXPECT_STREQ(path, "");
  EXPECT_STREQ(mirror, "");
  global_ini_info.dpc_mode = 0;
  ctl_info_destory_low(c);
}

TEST_F(DpcRead, HeaderAndMagicNumbers) {
  sysfix::Layout l;
  l.page_size = 16384;
  // The filler around these fields is not zero, so each value that matters is set here. The magic
  // numbers all differ, so a read from a wrong offset shows up.
  l.sysinfo = {{977, sysfix::u32(0xA1A2A3A4)}, {47, sysfix::u32(0xB1B2B3B4)},
               {2389, sysfix::u8(2)},          {2390, sysfix::u32(0xC1C2C3C4)},
               {2374, sysfix::u8(1)},          {2375, sysfix::u8(0)},
               {2427, sysfix::u8(1)},          {2712, sysfix::u8(1)}};
  const std::string f = dir_ / "SYSTEM.DBF";
  ASSERT_TRUE(sysfix::write_file(f, sysfix::image(l)));
  udint4 size = 0;
  udint2 ext = 0, log = 0;
  EXPECT_EQ(ini_sysinfo_bp_size_read(nullptr, f.c_str(), "", &size, &ext, &log), 0);
  EXPECT_EQ(size, 16384u);
  EXPECT_EQ(ext, 16);
  EXPECT_EQ(log, 512);

  udint4 pmnt = 0, db = 0, magic = 0;
  // The 9s are values the page does not hold, so the 0 expected in rlog must have been written by
  // the call.
  udbyte mode = 0, huge = 9, rlog = 9, check = 9;
  EXPECT_EQ(ini_sysinfo_bp_magic_read(nullptr, f.c_str(), "", 16384, &pmnt, &db, &mode, &huge,
                                      &rlog, &check),
            0);
  EXPECT_EQ(pmnt, 0xA1A2A3A4u);
  EXPECT_EQ(db, 0xB1B2B3B4u);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(huge, 1);
  EXPECT_EQ(rlog, 0);
  EXPECT_EQ(check, 1);
  EXPECT_EQ(ini_get_dpc_magic(), 0xC1C2C3C4u);
  EXPECT_EQ(global_ini_info.raft_shadow, 1u);
  EXPECT_EQ(global_ini_info.dpc_tenancy, 1u);
  mode = 0;
  EXPECT_EQ(ini_sysinfo_mp_magic_read(nullptr, f.c_str(), "", 16384, &mode, &magic), 0);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(magic, 0xC1C2C3C4u);

  // Damaged or unusable files.
  std::vector<udbyte> img = sysfix::image(l);
  // The flip comes after stamping, so page 4 no longer matches its code, and the empty mirror name
  // leaves no second copy to fall back on.
  img[4 * 16384 + 100] ^= 1;
  const std::string bad4 = dir_ / "bad4.dbf";
  ASSERT_TRUE(sysfix::write_file(bad4, img));
  EXPECT_EQ(ini_sysinfo_mp_magic_read(nullptr, bad4.c_str(), "", 16384, &mode, &magic), -8136);
  // At 12288 bytes a page, page 4 would end at byte 61440, well inside this 131072-byte file, so
  // the file's length does not explain the -122.
  EXPECT_EQ(ini_sysinfo_mp_magic_read(nullptr, f.c_str(), "", 12288, &mode, &magic), -122);
  // Page 0 keeps its page size at offset 132. Its check code is not stamped again, so this page is
  // now wrong in both respects.
  kx_le_put_u32(&img[132], 1000);
  const std::string bad0 = dir_ / "bad0.dbf";
  ASSERT_TRUE(sysfix::write_file(bad0, img));
  lines_.clear();
  EXPECT_EQ(ini_sysinfo_bp_size_read(nullptr, bad0.c_str(), "", &size, &ext, &log), -128);
  EXPECT_TRUE(logged("System information is invalid,please check " + bad0 + " or its mirror file"));
  const std::string tiny = dir_ / "tiny.dbf";
  ASSERT_TRUE(sysfix::write_file(tiny, std::vector<udbyte>(1000)));
  EXPECT_EQ(ini_sysinfo_bp_size_read(nullptr, tiny.c_str(), tiny.c_str(), &size, &ext, &log), -122);
  EXPECT_EQ(ini_sysinfo_bp_size_read(nullptr, (dir_ / "none").c_str(), "", &size, &ext, &log),
            -124);
}

}  // namespace
