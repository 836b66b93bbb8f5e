// A flush killed at each of its writes, syncs and renames: every control
// file reads afterwards as a whole image, the old one or the new one.
#include "ctl/ctl_fixture.h"
#include "support/kill_harness.h"

using namespace ctltest;

namespace {

class CtlCrash : public CtlTest {};

TEST_F(CtlCrash, EveryPathIsOldOrNewAfterAKillAtAnyStep) {
  const std::string kx = dir / "kx.ctl", tmp = dir / "kxtemp.ctl";
  auto reset = [&] {
    ctl_info *c = golden_image();
    c->db_version = 1;
    std::vector<udbyte> f = serialize(c);
    ctl_info_destory_low(c);
    testsupport::write_file(kx, f);
    testsupport::write_file(tmp, f);
  };
  // The child flushes the control file (with its safety copy and a backup)
  // and the temporary control file, each with the new version 2.
  auto flush_both = [&] {
    ctl_sys_add_file(kx.c_str(), 0);
    temp_ctl_sys_add_file(tmp.c_str(), 0);
    ctl_info *c = nullptr;
    if (ctl_info_get(nullptr, &c) != 0) _exit(3);
    c->db_version = 2;
    ctl_info_flush(nullptr, c);
    ctl_info_destory(c);
    if (temp_ctl_info_get(nullptr, &c) != 0) _exit(4);
    c->db_version = 2;
    temp_ctl_info_flush_low(nullptr, c);
    temp_ctl_info_destory(c);
  };
  reset();
  testsupport::KillRun whole = testsupport::run_killed_at(0, flush_both);
  ASSERT_TRUE(whole.ran);
  ASSERT_GT(whole.steps, 6);  // writes, syncs and renames of both files and the backup
  for (int n = 1; n <= whole.steps; n++) {
    SCOPED_TRACE(n);
    reset();
    testsupport::KillRun r = testsupport::run_killed_at(n, flush_both);
    ASSERT_TRUE(r.killed);
    for (const std::string &p : {kx, tmp}) {
      ctl_info *c = nullptr;
      ASSERT_EQ(ctl_read_from_file(nullptr, p.c_str(), &c, 0), 0) << p;
      EXPECT_TRUE(c->db_version == 1 || c->db_version == 2) << p;
      EXPECT_EQ(c->ts_count, 2u);
      ctl_info_destory_low(c);
    }
  }
}

}  // namespace
