// What the writer makes, read by the second reader (tests/ctl/ctl_ref.py,
// struct from the layout) and by the check tool.
#include <stdio.h>
#include <sys/wait.h>

#include "ctl/ctl_fixture.h"
#include "tests/support/child_proc.h"

using namespace ctltest;

namespace {

// The path is put in single quotes so that the shell keeps it as one word even if it contains
// spaces.
std::string ref_dump(const std::string &file) {
  return std::string("python3 ") + ZQL_SOURCE_DIR + "/tests/ctl/ctl_ref.py dump '" + file + "'";
}

std::string tool(const std::string &file) {
  return std::string(ZQL_BINARY_DIR) + "/tools/ctlcheck/zql_ctlcheck '" + file + "'";
}

class CtlRef : public CtlTest {};

// run_command gives the output and the exit status as a pair. The first dump, of the golden file,
// is the reference for the written file.
TEST_F(CtlRef, SecondReaderAgreesWithTheWriter) {
  std::string g = write_golden("golden.ctl");
  auto want = testsupport::run_command(ref_dump(g));
  ASSERT_EQ(want.second, 0) << want.first;
  // The golden image built through the edits and written by the service.
  ctl_info *c = golden_image();
  std::string w = dir / "written.ctl";
  ASSERT_EQ(ctl_write_to_file(nullptr, w.c_str(), c), 0);
  ctl_info_destory_low(c);
  // Compares output and exit status together. The two files have different names, so the dump must
  // depend on the content alone.
  EXPECT_EQ(testsupport::run_command(ref_dump(w)), want);

  // A larger image: many tablespaces, mirrors on every other file, a huge
  // tablespace on the distributed file system with further paths.
  c = ctl_info_create();
  // Both versions must be non-zero, or a reader refuses the file.
  c->global_version = c->db_version = 1;
  const kxtime a = t0(), b = t1();
  std::string expect;
  // Makes 40 tablespaces, ids 5 to 44, with three files each. Of the files 0, 1 and 2 only file 1
  // gets a mirror.
  for (udint2 id = 5; id < 45; id++) {
    ctl_add_table_space_low(c, id, 0, 0, id, ("TS" + std::to_string(id)).c_str(), "", "", nullptr,
                            0, &a, &b, 0);
    for (udint4 f = 0; f < 3; f++)
      ctl_add_file_low(c, id, 0, f, ("/d/" + std::to_string(id) + "_" + std::to_string(f)).c_str(),
                       f % 2 ? ("/m/" + std::to_string(id)).c_str() : nullptr, 0, f, 0, &a, &b, 0);
  }
  // 70000 doesn't fit in 16 bits. If it were cut to that width it would read back as 4464, and the
  // dump line expected below would not match.
  ctl_add_huge_table_space_low(c, 3, "DFSH", "$/dfs/h", 0, &a, &b, 7, 70000);
  ctl_add_hts_path(c, 3, "/x/2", 1, &b);
  ctl_add_hts_path(c, 3, "/x/3", 1, &b);
  // Has to be above the highest id, 44.
  c->next_tsid = 45;
  std::string big = dir / "big.ctl";
  ASSERT_EQ(ctl_write_to_file(nullptr, big.c_str(), c), 0);
  ctl_info_destory_low(c);
  auto got = testsupport::run_command(ref_dump(big));
  ASSERT_EQ(got.second, 0) << got.first;
  // The last tablespace is checked because an error in the size of any earlier record would shift
  // it.
  EXPECT_NE(got.first.find("ts id=44 state=44 name=TS44"), std::string::npos);
  EXPECT_NE(got.first.find(" file id=1 path=/d/44_1 mirror=/m/44 b=0 a1=1"), std::string::npos);
  EXPECT_NE(got.first.find(" file id=2 path=/d/44_2 mirror= b=0 a1=2"), std::string::npos);
  EXPECT_NE(got.first.find("hts id=3 name=DFSH flag=0 dfs=7/70000 paths=$/dfs/h,/x/2,/x/3"),
            std::string::npos)
      << got.first;
}

TEST_F(CtlRef, CheckToolPrintsAndFails) {
  std::string g = write_golden("golden.ctl");
  auto ok = testsupport::run_command(tool(g));
  EXPECT_EQ(ok.second, 0);
  // The offsets fit together: from time_off 2109 to mdir_off 2277 there are 168 bytes, which is 24
  // for each of the two tablespaces, three files, one huge path and one huge tablespace.
  for (const char *line :
       {"header: name=GOLD body_len=2560 checksum=0xbf svr_mode=1",
        "areas: hts_off=1834 time_flag=0xaa time_off=2109 hts_flag_byte=1 mdir_flag=31 "
        "mdir_off=2277",
        "  file 0 path=/db/SYSTEM.DBF mirror=/mirror/SYSTEM.DBF flag=1",
        "hts 130 name=HTS1 flag=2 paths=2 /hts/one,/hts/two", ": valid"})
    EXPECT_NE(ok.first.find(line), std::string::npos) << line << "\n" << ok.first;
  std::vector<udbyte> f = golden();
  // The checksum is deliberately left as it was, so both readers have to find the changed body
  // byte and exit with 1.
  f[CTL_HDR_LEN + 10] ^= 1;
  std::string bad = dir / "bad.ctl";
  testsupport::write_file(bad, f);
  EXPECT_EQ(testsupport::run_command(tool(bad)).second, 1);
  EXPECT_EQ(testsupport::run_command(ref_dump(bad)).second, 1);
  EXPECT_EQ(testsupport::run_command(tool(dir / "none.ctl")).second, 1);
}

}  // namespace
