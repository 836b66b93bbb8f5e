// Control files on the storage server ('+') and the distributed file system
// ('$/'), through a fake back-end with injected faults.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ctl/ctl_fixture.h"
#include "support/fault_fs.h"

using namespace ctltest;
using testsupport::FaultFs;

namespace {

// A directory that can't be opened counts as zero copies, so a missing directory and an empty one
// look the same to the caller.
int count_safety_copies(const std::string &dir) {
  int n = 0;
  DIR *d = opendir(dir.c_str());
  while (dirent *e = d != nullptr ? readdir(d) : nullptr) n += ctl_is_bak_name(e->d_name);
  if (d != nullptr) closedir(d);
  return n;
}

class CtlBackend : public CtlTest {
 protected:
  // The base SetUp has to run first because root lies inside the temporary directory it prepares.
  // Only root is made here. A disk group directory such as DG appears below it on the first write.
  void SetUp() override {
    CtlTest::SetUp();
    root = dir / "asm";
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  }
  std::string root;
};

TEST_F(CtlBackend, StorageServerCopiesAreTriedInTurn) {
  // The last argument asks for two copies, which is the n_copy the read reports below.
  FaultFs fs(FaultFs::kAsm, root, 2);
  ctl_info *c = golden_image();
  ASSERT_EQ(ctl_write_to_file(nullptr, "+DG/kx.ctl", c), 0);  // the directory is created
  ctl_info_destory_low(c);
  EXPECT_EQ(testsupport::read_file(fs.local("+DG/kx.ctl")),
            std::string(golden().begin(), golden().end()));
  ASSERT_EQ(ctl_read_from_file(nullptr, "+DG/kx.ctl", &c, 0), 0);
  EXPECT_EQ(c->n_copy, 2);
  ctl_info_destory_low(c);
  // Copy 0 fails: copy 1 is read.
  fs.add(FaultFs::on(FaultFs::kRead, FaultFs::kFail, "+DG/kx.ctl", 0));
  ASSERT_EQ(ctl_read_from_file(nullptr, "+DG/kx.ctl", &c, 0), 0);
  ctl_info_destory_low(c);
  // A short read of copy 1 as well: no copy is left.
  fs.add(FaultFs::on(FaultFs::kRead, FaultFs::kShort, "+DG/kx.ctl", 1));
  EXPECT_EQ(ctl_read_from_file(nullptr, "+DG/kx.ctl", &c, 0), CTL_EC_INVALID);
  EXPECT_EQ(c, nullptr);
  // Both read faults are still active up to here. They are removed so that the next error comes
  // from the open alone: a failed open gives CTL_EC_PATH, while unusable content gives
  // CTL_EC_INVALID.
  fs.clear();
  fs.add(FaultFs::on(FaultFs::kOpen));
  EXPECT_EQ(ctl_read_from_file(nullptr, "+DG/kx.ctl", &c, 0), CTL_EC_PATH);
}

TEST_F(CtlBackend, FailedWriteKeepsTheSafetyCopyAndLeavesTheList) {
  FaultFs fs(FaultFs::kAsm, root);
  ctl_info *c = golden_image();
  ASSERT_EQ(ctl_write_to_file(nullptr, "+DG/kx.ctl", c), 0);
  // A write that succeeds leaves no safety copy behind, so the one counted after the fault belongs
  // to the failed write.
  EXPECT_EQ(count_safety_copies(root + "/DG"), 0);
  // ctl_write_to_file takes its path directly, but ctl_info_flush_low works from the list of
  // registered files, so the path must be on it.
  ctl_sys_add_file("+DG/kx.ctl", 0);
  // The new content must differ from the golden bytes. Otherwise the comparison below could not
  // tell an old safety copy from a new one.
  c->db_version = 77;
  fs.add(FaultFs::on(FaultFs::kWrite, FaultFs::kFail, "+DG/kx.ctl"));
  EXPECT_EQ(ctl_write_to_file(nullptr, "+DG/kx.ctl", c), CTL_EC_WRITE);
  // The safety copy beside the file holds the bytes from before the write.
  ASSERT_EQ(count_safety_copies(root + "/DG"), 1);
  {
    DIR *d = opendir((root + "/DG").c_str());
    std::string copy;
    while (dirent *e = readdir(d))
      if (ctl_is_bak_name(e->d_name)) copy = root + "/DG/" + e->d_name;
    closedir(d);
    EXPECT_EQ(testsupport::read_file(copy), std::string(golden().begin(), golden().end()));
  }
  // The flush meets the same write fault, returns its code and drops the failing path, which was
  // the only one listed.
  EXPECT_EQ(ctl_info_flush_low(nullptr, c), CTL_EC_WRITE);
  EXPECT_EQ(global_ctl_sys.n_path, 0u);
  fs.clear();
  fs.add(FaultFs::on(FaultFs::kRead, FaultFs::kShort, "+DG/kx.ctl"));
  EXPECT_EQ(ctl_write_to_file(nullptr, "+DG/kx.ctl", c), -1);  // the read-back failed
  fs.clear();
  fs.add(FaultFs::on(FaultFs::kClose, FaultFs::kFail, "", -1,
                     2));  // the safety copy closes twice first
  EXPECT_EQ(ctl_write_to_file(nullptr, "+DG/kx.ctl", c), -1);
  fs.clear();
  // This path has never been written, so the write has to create the file, and the failure is
  // reported as a path error instead of a write error.
  fs.add(FaultFs::on(FaultFs::kCreate));
  EXPECT_EQ(ctl_write_to_file(nullptr, "+DG/new.ctl", c), CTL_EC_PATH);
  ctl_info_destory_low(c);
}

TEST_F(CtlBackend, DistributedFileIsReadWhole) {
  FaultFs fs(FaultFs::kDfs, root);
  ctl_info *c = golden_image();
  ASSERT_EQ(ctl_write_to_file(nullptr, "$/db/kx.ctl", c), 0);
  ctl_info_destory_low(c);
  ASSERT_EQ(ctl_read_from_file(nullptr, "$/db/kx.ctl", &c, 0), 0);
  EXPECT_EQ(c->ts_count, 2u);
  ctl_info_destory_low(c);
  // body_len + 2048 beyond the file size.
  ASSERT_EQ(truncate(fs.local("$/db/kx.ctl").c_str(), 2048 + 512), 0);
  // The golden body_len is 2560, so a whole file has 2048 + 2560 = 4608 bytes, and the cut leaves
  // only the first 512 bytes of the body.
  EXPECT_EQ(ctl_read_from_file(nullptr, "$/db/kx.ctl", &c, 0), CTL_EC_INVALID);
}

TEST_F(CtlBackend, ReadBackMismatchHalts) {
  // In the threadsafe style the child runs this test again from its start up to the EXPECT_EXIT,
  // so the set-up and the first write happen there as well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FaultFs fs(FaultFs::kAsm, root);
  ctl_info *c = golden_image();
  ASSERT_EQ(ctl_write_to_file(nullptr, "+DG/kx.ctl", c), 0);
  // Every read of the file flips its last byte: the read-back disagrees.
  fs.add(FaultFs::on(FaultFs::kRead, FaultFs::kFlip, "+DG/kx.ctl"));
  EXPECT_EXIT(ctl_write_to_file(nullptr, "+DG/kx.ctl", c), testing::KilledBySignal(SIGABRT),
              "ctl_write_to_file check sum failed");
  ctl_info_destory_low(c);
}

TEST_F(CtlBackend, GetHaltsWithCodeMinusOneWhileConnected) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FaultFs fs(FaultFs::kAsm, root);
  // The file is listed but was never written, so ctl_info_get finds nothing to read.
  ctl_sys_add_file("+DG/kx.ctl", 0);
  EXPECT_EXIT(
      {
        ctl_info *c = nullptr;
        ctl_info_get(nullptr, &c);
      },
      testing::KilledBySignal(SIGABRT), "ctl_info_get failed!");
}

}  // namespace
