// Control-file tests: a temporary directory, the parameters the service
// reads, the golden image, and helpers that build and patch images.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/kx_le.h"
#include "calc/kxtime_unix.h"
#include "cfg_dll/ctl.h"
#include "cfg_dll/ini_fixture.h"
#include "cfg_dll/kxini_gen.h"
#include "support/temp.h"

namespace ctltest {

// Written by tests/ctl/ctl_ref.py golden from the layout, byte by byte.
inline const std::vector<udbyte> &golden() {
  // The vector is filled on the first call and shared by all later ones. Tests that patch the
  // image work on their own copy.
  static const std::vector<udbyte> g = {
#include "ctl/ctl_golden.inc"
  };
  return g;
}

// Goes through kxtime_org because that is the form that takes separate calendar parts. The last
// part is in microseconds.
inline kxtime stamp(int y, int mo, int d, int h, int mi, int s, int us) {
  kxtime_org o;
  kxtime_org_construct(&o, y, mo, d, h, mi, s, us, 0);
  kxtime t;
  kxtime_from_org_fmt(&o, &t);
  return t;
}

inline kxtime t0() { return stamp(2024, 1, 2, 3, 4, 5, 600007); }
inline kxtime t1() { return stamp(2025, 12, 31, 23, 59, 58, 1); }

// The golden image built through the edits.
inline ctl_info *golden_image() {
  // Tablespace 7 is added before tablespace 0, yet the image holds 0 first. Comparing with the
  // golden bytes therefore also checks the order by id.
  ctl_info *c = ctl_info_create();
  memcpy(c->name, "GOLD", 4);
  c->svr_mode = 1;
  c->oguid = 11;
  c->global_version = 0x09000102;
  c->db_version = 22;
  c->sguid = 33;
  // One above the highest tablespace id, 7. The reader refuses a next_tsid that is not above
  // max_tsid, with 0 as the exception.
  c->next_tsid = 8;
  c->hpc_node = 1;
  c->pseg_version = 44;
  c->startup_cnt = 55;
  c->last_startup_time = t1();
  c->sys_word = 66;
  c->rpkg_level = 2;
  const kxtime a = t0(), b = t1();
  const udbyte extra[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(
      ctl_add_table_space_low(c, 7, 0, 5, 0, "USERS", "second", "EXTRA", extra, 10, &a, &b, 0), 0);
  EXPECT_EQ(ctl_add_table_space_low(c, 0, 0, 0, 1, "SYSTEM", "", "", nullptr, 0, &a, &b, 3), 0);
  ctl_ts *sys = ctl_find_ts_by_id(c, 0);
  sys->attr_w = 7;
  sys->attr_b = 1;
  EXPECT_EQ(temp_ctl_add_file_low(c, 0, 0, 0, "/db/SYSTEM.DBF", "/mirror/SYSTEM.DBF", 1, 100, 200,
                                  &a, &b, 1, 9),
            0);
  EXPECT_EQ(ctl_add_file_low(c, 0, 0, 1, "/db/SYSTEM2.DBF", nullptr, 0, 0, 0, &a, &b, 0), 0);
  EXPECT_EQ(ctl_add_file_low(c, 7, 0, 3, "/db/USERS.DBF", "", 2, 3, 4, &a, &b, 0), 0);
  EXPECT_EQ(ctl_ts_add_huge_path_low(c, 7, 0, "/huge/u1", 1, &a, &b), 0);
  // The stamps are swapped on purpose, with t1 as creation and t0 as modification, so a reader
  // that mixes up the two fields is noticed.
  EXPECT_EQ(ctl_add_huge_table_space_low(c, 130, "HTS1", "/hts/one", 2, &b, &a, 0, 0), 0);
  // The first path is stored in the huge tablespace's own entry. This further one goes to the
  // separate area at mdir_off.
  EXPECT_EQ(ctl_add_hts_path(c, 130, "/hts/two", 1, nullptr), 0);
  c->next_htsid = 131;
  return c;
}

inline std::vector<udbyte> serialize(ctl_info *c) {
  // The 1024 spare bytes let an image that outgrows the calculated bound still be written, so a
  // test can compare its size with the bound.
  std::vector<udbyte> buf(ctl_info_len_calc(c) + 1024);
  sdint4 n = ctl_info_serialize(c, buf.data(), (udint4)buf.size());
  EXPECT_GT(n, 0);
  // A failed write returns a negative code. The test is marked as failed and the caller gets an
  // empty vector.
  buf.resize(n > 0 ? (size_t)n : 0);
  return buf;
}

// Puts the body's XOR back after a patch of the body.
inline void fix_chksum(std::vector<udbyte> &f) {
  // The length comes from the image itself, so body_len must still be right and the body complete
  // when this is called. Header patches don't need it because the XOR covers only the body.
  udint4 len = kx_le_get_u32(f.data());
  f[CTL_OFF_CHKSUM] = ctl_calc_chksum(0, f.data() + CTL_HDR_LEN, len);
}

inline sdint4 parse(const std::vector<udbyte> &f, ctl_info **out) {
  // A fixed time of reading, which the reader puts in place of stamps the image doesn't carry.
  // Tests that expect it must build the same stamp.
  const kxtime now = stamp(2030, 6, 7, 8, 9, 10, 11);
  return ctl_parse_image("t.ctl", f.data(), f.size(), 1, &now, out, nullptr);
}

// Parameters, a temporary directory and a fresh service for each test.
class CtlTest : public testing::Test {
 protected:
  // The parameters are set before both services start, and the mutex is created before the first
  // parameter is set. TearDown goes the other way: temporary service, main service, then the
  // parameters.
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    ini_mutex_create();
    bak = dir / "bak";
    ini_set_str_value(INI_CTL_BAK_PATH, bak.c_str());
    ini_set_value(INI_CTL_BAK_NUM, 10);
    ini_set_value(INI_TS_MAX_ID, 512);
    ini_set_value(INI_VLX_NODE, 0);
    ini_set_value(INI_VLX_SEQNO, 0);
    ctl_sys_init();
    temp_ctl_sys_init();
  }
  void TearDown() override {
    temp_ctl_sys_destory();
    ctl_sys_destory();
    ini_test_reset();
  }
  std::string write_golden(const std::string &name) {
    std::string p = dir / name;
    EXPECT_TRUE(testsupport::write_file(p, golden()));
    return p;
  }
  testsupport::TempDir dir{"ctl"};
  std::string bak;
};

}  // namespace ctltest
