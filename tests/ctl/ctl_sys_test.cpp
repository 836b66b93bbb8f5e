// The control-file service: the path list and its mutex, gets with their
// retries and halts, flushes with the safety copy and backups, pruning,
// tablespace ids, and the temporary control files.
#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ctl/ctl_fixture.h"

using namespace ctltest;

namespace {

// Returns the names sorted and leaves out each one that starts with a dot, so "." and ".." do not
// count. A directory that cannot be opened gives an empty list, the same answer as an empty
// directory.
std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') out.push_back(e->d_name);
  closedir(d);
  // readdir promises no order; the sort lets callers compare whole lists and take b[0] as a fixed
  // element.
  std::sort(out.begin(), out.end());
  return out;
}

// Selects by the form of the name alone and opens nothing, so a file with a backup's name and
// unreadable contents is counted too.
std::vector<std::string> backups_in(const std::string &dir) {
  std::vector<std::string> out;
  for (const std::string &n : names_in(dir))
    if (ctl_is_bak_name(n.c_str())) out.push_back(n);
  return out;
}

// True when another thread cannot take the mutex now.
bool held_elsewhere(os_mutex2 *m) {
  // The try runs on a thread of its own because the caller may own the mutex, and a recursive
  // mutex would let its owner in again.
  bool busy = false;
  std::thread t([&] {
    // The cast relies on a pthread_mutex_t lying at the very start of os_mutex2.
    pthread_mutex_t *pm = reinterpret_cast<pthread_mutex_t *>(m);
    int rc = pthread_mutex_trylock(pm);
    busy = rc == EBUSY;
    // A try that succeeds is undone by the same thread, so the probe leaves the mutex as it found
    // it.
    if (rc == 0) pthread_mutex_unlock(pm);
  });
  // The thread writes busy by reference; the join must come before the return reads it.
  t.join();
  return busy;
}

class CtlSys : public CtlTest {};

TEST_F(CtlSys, PathListHoldsOnePath) {
  std::string kx = write_golden("kx.ctl");
  EXPECT_EQ(ctl_sys_add_file((dir / "missing.ctl").c_str(), 0), 0);
  EXPECT_EQ(global_ctl_sys.n_path, 0u);  // a missing plain file needs force
  EXPECT_EQ(ctl_sys_add_file(kx.c_str(), 0), 0);
  // The list is full from here on. A second add returns 0 as well but changes nothing, even with
  // force, so the return value does not tell whether a path was taken.
  EXPECT_EQ(ctl_sys_add_file(kx.c_str(), 1), 0);
  EXPECT_EQ(ctl_sys_add_file((dir / "other.ctl").c_str(), 1), 0);
  EXPECT_EQ(global_ctl_sys.n_path, 1u);
  EXPECT_EQ(ctl_sys_file_exist(kx.c_str()), 1);
  EXPECT_EQ(ctl_sys_file_exist((dir / "other.ctl").c_str()), 0);
  EXPECT_EQ(global_ctl_sys.tsid_hint, 5);
}

TEST_F(CtlSys, GetHoldsTheMutexUntilDestroy) {
  ctl_info *c = nullptr;
  EXPECT_EQ(ctl_info_get_low(nullptr, &c, 0), CTL_EC_INVALID);  // empty list
  EXPECT_FALSE(held_elsewhere(&global_ctl_sys.mutex));
  ctl_sys_add_file(write_golden("kx.ctl").c_str(), 0);
  // A successful get returns with the mutex still held by the calling thread, and ctl_info_destory
  // releases it. A get without its destroy would keep other threads out.
  ASSERT_EQ(ctl_info_get(nullptr, &c), 0);
  EXPECT_TRUE(held_elsewhere(&global_ctl_sys.mutex));
  ctl_info_destory(c);
  EXPECT_FALSE(held_elsewhere(&global_ctl_sys.mutex));
  // A failed get leaves it released.
  testsupport::write_file(dir / "kx.ctl", std::string(100, 'x'));
  EXPECT_EQ(ctl_info_get_low(nullptr, &c, 0), CTL_EC_INVALID);
  // c still held the address of the destroyed image, so this shows that a failing get sets the
  // pointer to null itself.
  EXPECT_EQ(c, nullptr);
  EXPECT_FALSE(held_elsewhere(&global_ctl_sys.mutex));
}

TEST_F(CtlSys, GetRetriesSixTimesThenHalts) {
  // In the threadsafe style the child is a fresh run of the test binary that repeats this test up
  // to the EXPECT_EXIT, so the path added below is in the child's list too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ctl_sys_add_file((dir / "kx.ctl").c_str(), 1);
  auto start = std::chrono::steady_clock::now();
  // The halt ends the process with code 0, so the exit code alone looks like success and the
  // message is what identifies it.
  EXPECT_EXIT(
      {
        ctl_info *c = nullptr;
        ctl_info_get(nullptr, &c);
      },
      testing::ExitedWithCode(0), "ctl_info_get failed! Check if kx.ctl exists");
  // Measured in the parent, so the time covers the child's start as well as its retries; the upper
  // limit leaves room for that.
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(2500));  // five sleeps of 500 ms
  EXPECT_LT(took, std::chrono::milliseconds(5000));
}

TEST_F(CtlSys, GetForBackupSleepsBetweenPasses) {
  ctl_sys_add_file((dir / "kx.ctl").c_str(), 1);
  ctl_info *c = nullptr;
  auto start = std::chrono::steady_clock::now();
  // Where ctl_info_get halts the process, the backup form hands the error back after its last
  // pass, with the mutex released.
  EXPECT_EQ(ctl_info_get_for_backup(nullptr, &c), CTL_EC_INVALID);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(170));  // 30 + 0 + 10 + 60 + 70
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_FALSE(held_elsewhere(&global_ctl_sys.mutex));
  write_golden("kx.ctl");
  // The path stayed in the list through the failed get, so creating the file is enough and no
  // second add is needed.
  ASSERT_EQ(ctl_info_get_for_backup(nullptr, &c), 0);
  ctl_info_destory(c);
}

TEST_F(CtlSys, FlushWritesSafetyCopyAndBackup) {
  std::string kx = write_golden("kx.ctl");
  ctl_sys_add_file(kx.c_str(), 0);
  ctl_info *c = nullptr;
  ASSERT_EQ(ctl_info_get(nullptr, &c), 0);
  // The golden image carries version 22, so reading 23 back proves that the flushed image reached
  // the disk.
  c->db_version = 23;
  ASSERT_EQ(ctl_info_flush(nullptr, c), 0);
  ctl_info_destory(c);
  // The safety copy went away with the successful write.
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"bak", "kx.ctl"}));
  std::vector<std::string> b = backups_in(bak);
  ASSERT_EQ(b.size(), 1u);
  // The count above takes only names of the backup form, this one takes all names; together they
  // show that nothing else was left in the directory.
  EXPECT_EQ(names_in(bak).size(), 1u);
  // The backup holds the new bytes, the same as the control file.
  EXPECT_EQ(testsupport::read_file(bak + "/" + b[0]), testsupport::read_file(kx));
  ASSERT_EQ(ctl_info_get(nullptr, &c), 0);
  EXPECT_EQ(c->db_version, 23u);
  ctl_info_destory(c);
  udint8 cnt = 0;
  kxtime t;
  ctl_get_database_startup_info(&cnt, &t);
  EXPECT_EQ(cnt, 55u);
}

TEST_F(CtlSys, FlushThatWroteNoPathIsAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ctl_info *c = golden_image();
  EXPECT_LT(ctl_info_flush_low(nullptr, c), 0);  // an empty list
  // A path that cannot be written leaves the list; later flushes still fail.
  std::string blocked = dir / "file";
  // A plain file stands where the path needs a directory, so creating kx.ctl below it fails
  // whatever the user's rights are.
  testsupport::write_file(blocked, "x");
  ctl_sys_add_file((blocked + "/kx.ctl").c_str(), 1);
  EXPECT_EQ(ctl_info_flush_low(nullptr, c), CTL_EC_PATH);
  // The failed flush itself removed the path, so the next flush meets an empty list, the case
  // tested first.
  EXPECT_EQ(global_ctl_sys.n_path, 0u);
  EXPECT_LT(ctl_info_flush_low(nullptr, c), 0);
  EXPECT_EXIT(ctl_info_flush(nullptr, c), testing::ExitedWithCode(0),
              "ctl_info_flush failed! code: ");
  // This image came from golden_image and no get took the mutex, so it is freed with the _low
  // form.
  ctl_info_destory_low(c);
}

TEST_F(CtlSys, PruningKeepsTheNewestAndNeverTheLiveFile) {
  // The backup directory is the control file's own: kx.ctl, kxtemp.ctl and
  // another valid .ctl sort before the backups and must stay.
  ini_set_str_value(INI_CTL_BAK_PATH, dir.c_str());
  // After the flush there are six valid backups, the five below and the new one. The two with the
  // lowest numbers go and four stay.
  ini_set_value(INI_CTL_BAK_NUM, 3);
  std::string kx = write_golden("kx.ctl");
  write_golden("kxtemp.ctl");
  write_golden("a.ctl");
  // The upper-case name tests the order: compared byte by byte, "K" sorts before "k" and number 3
  // would be deleted first. It has to survive as third oldest, so case must not count.
  const char *old[] = {"kx_20200101000000_000001.ctl", "kx_20200101000000_000002.ctl",
                       "KX_20200101000000_000003.CTL", "kx_20200101000000_000004.ctl",
                       "kx_20200101000000_000005.ctl"};
  for (const char *n : old) write_golden(n);
  // This name carries the oldest time and would be the first to go if names alone decided. It
  // stays because it does not read as a control file.
  testsupport::write_file(dir / "kx_20190101000000_000000.ctl", "not a control file");
  ctl_sys_add_file(kx.c_str(), 0);
  ctl_info *c = nullptr;
  ASSERT_EQ(ctl_info_get(nullptr, &c), 0);
  // Pruning is part of the flush; no separate call starts it.
  ASSERT_EQ(ctl_info_flush(nullptr, c), 0);
  ctl_info_destory(c);
  std::vector<std::string> left = names_in(dir.path);
  for (const char *keep : {"kx.ctl", "kxtemp.ctl", "a.ctl", "kx_20190101000000_000000.ctl",
                           "kx_20200101000000_000004.ctl", "kx_20200101000000_000005.ctl",
                           "KX_20200101000000_000003.CTL"})
    EXPECT_NE(std::find(left.begin(), left.end(), keep), left.end()) << keep;
  for (const char *gone : {old[0], old[1]})
    EXPECT_EQ(std::find(left.begin(), left.end(), gone), left.end()) << gone;
  // Three old ones and the new one: one more than CTL_BAK_NUM.
  EXPECT_EQ(backups_in(dir.path).size(), 5u);  // the unreadable one counts by name only here
}

TEST_F(CtlSys, BackupNameAndTooLongDirectories) {
  char ts[32];
  ctl_get_local_time_str(nullptr, ts);
  std::string name = std::string("kx_") + ts + ".ctl";
  EXPECT_EQ(ctl_is_bak_name(name.c_str()), 1) << name;
  // In turn: no time at all, 13 digits instead of 14 before the underscore, a dash as separator, a
  // letter among the digits, and text after .ctl.
  for (const char *n : {"kx.ctl", "kx_2020010100000_000001.ctl", "kx_20200101000000-000001.ctl",
                        "kx_2020010100000a_000001.ctl", "kx_20200101000000_000001.ctl.bak"})
    EXPECT_EQ(ctl_is_bak_name(n), 0) << n;

  // The safety copy kx_<time>.ctl beside the file: its directory may have
  // 227 characters, not 228.
  for (size_t len : {227u, 228u}) {
    // A slash and the 28 characters of kx_, 14 digits, an underscore, 6 digits and .ctl follow the
    // directory: 227 + 1 + 28 = 256 fits, 257 is refused.
    SCOPED_TRACE(len);
    std::string d = dir.path;
    while (d.size() < len) {
      // Each round adds a slash and up to 100 letters. If just one character is missing, step is
      // 0, "/d" is one too long and the resize leaves a trailing slash; mkdir then names the
      // directory that exists already, which is why EEXIST passes.
      size_t step = std::min<size_t>(len - d.size() - 1, 100);
      d += "/" + std::string(step == 0 ? 1 : step, 'd');
      if (d.size() > len) d.resize(len);
      ASSERT_TRUE(mkdir(d.c_str(), 0700) == 0 || errno == EEXIST) << d;
    }
    ASSERT_EQ(d.size(), len);
    std::string kx = d + "/kx.ctl";
    ASSERT_TRUE(testsupport::write_file(kx, golden()));
    ctl_info *c = golden_image();
    c->db_version = 99;
    sdint4 rc = ctl_write_to_file(nullptr, kx.c_str(), c);
    ctl_info_destory_low(c);
    ASSERT_EQ(rc, len == 227 ? 0 : CTL_EC_TOO_LONG);
    ctl_info *r = nullptr;
    ASSERT_EQ(ctl_read_from_file(nullptr, kx.c_str(), &r, 0), 0);
    // The refusal must come before the file is touched: at 228 it still reads with the golden 22,
    // not 99.
    EXPECT_EQ(r->db_version, len == 227 ? 99u : 22u);
    ctl_info_destory_low(r);
    // A component has at most 100 letters, so this substring is the topmost directory made above,
    // and removing it clears the way for the next length.
    testsupport::remove_tree(dir / std::string(d.substr(dir.path.size() + 1, 100)));
  }
}

TEST_F(CtlSys, NextTsidWrapsOnceAndFailsInACluster) {
  ini_set_value(INI_TS_MAX_ID, 512);
  ctl_info *c = golden_image();  // tablespaces 0 and 7
  c->next_tsid = 512;
  std::string kx = dir / "kx.ctl";
  ctl_sys_add_file(kx.c_str(), 1);
  ASSERT_EQ(ctl_write_to_file(nullptr, kx.c_str(), c), 0);
  ctl_info_destory_low(c);
  udint2 id = 0;
  // 512 equals TS_MAX_ID and is the last id the stored counter gives out; the call moves the
  // counter in the file to 513.
  EXPECT_EQ(ctl_get_next_tsid(nullptr, &id), 0);
  EXPECT_EQ(id, 512);
  EXPECT_EQ(ctl_read_next_tsid(nullptr), 513);
  // Past TS_MAX_ID: a search from the hint (5); 5 and 6 are free, 7 is taken.
  EXPECT_EQ(ctl_get_next_tsid(nullptr, &id), 0);
  EXPECT_EQ(id, 5);
  // The search records nothing in the file, so only the hint in memory, now past 5, keeps 5 from
  // being given again.
  EXPECT_EQ(ctl_get_next_tsid(nullptr, &id), 0);
  EXPECT_EQ(id, 6);
  EXPECT_EQ(ctl_get_next_tsid(nullptr, &id), 0);
  EXPECT_EQ(id, 8);  // nothing is flushed by the search
  EXPECT_EQ(ctl_read_next_tsid(nullptr), 513);
  // The hint past the end wraps to 5 once.
  global_ctl_sys.tsid_hint = 600;
  EXPECT_EQ(ctl_get_next_tsid(nullptr, &id), 0);
  EXPECT_EQ(id, 5);
  ini_set_value(INI_VLX_NODE, 2);
  // The counter still stands at 513, so only a search could find an id; with INI_VLX_NODE at 2 the
  // call fails instead of searching.
  EXPECT_EQ(ctl_get_next_tsid(nullptr, &id), CTL_EC_TSID);
}

TEST_F(CtlSys, SearchGivesNoneWhenEveryIdIsTaken) {
  ini_set_value(INI_TS_MAX_ID, 8);
  ctl_info *c = ctl_info_create();
  const kxtime now = t0();
  for (udint2 i = 0; i <= 8; i++)
    ctl_add_table_space_low(c, i, 0, 0, 0, "T", "", "", nullptr, 0, &now, &now, 0);
  global_ctl_sys.tsid_hint = 7;
  // From hint 7 the search finds 7 and 8 taken, wraps to 5 and finds the rest taken too. The
  // answer for "none" is TS_MAX_ID + 1, here 9, so callers must compare it with the maximum.
  EXPECT_EQ(ctl_get_next_tsid_with_check(nullptr, c), 9u);
  EXPECT_EQ(global_ctl_sys.tsid_hint, 5);
  ctl_del_table_space(c, 6);
  global_ctl_sys.tsid_hint = 7;
  // The same walk now passes 7, 8 and 5 and stops at the freed 6; the hint moves to the id after
  // it.
  EXPECT_EQ(ctl_get_next_tsid_with_check(nullptr, c), 6u);
  EXPECT_EQ(global_ctl_sys.tsid_hint, 7);
  ctl_info_destory_low(c);
}

TEST_F(CtlSys, WordsAndTablespaceStates) {
  ctl_info *c = golden_image();
  const kxtime now = t0();
  ASSERT_EQ(ctl_add_table_space_low(c, 2, 0, 0, 0, "TEMP0", "", "", nullptr, 0, &now, &now, 0), 0);
  // A tablespace is identified by id and node together: id 2 may exist once for each node, and
  // only the same pair again is refused.
  ASSERT_EQ(ctl_add_table_space_low(c, 2, 1, 0, 0, "TEMP1", "", "", nullptr, 0, &now, &now, 0), 0);
  EXPECT_EQ(ctl_add_table_space_low(c, 2, 1, 0, 0, "TEMP1", "", "", nullptr, 0, &now, &now, 0),
            CTL_EC_EXISTS);
  c->next_tsid = 0x7fff;
  std::string kx = dir / "kx.ctl";
  ctl_sys_add_file(kx.c_str(), 1);
  ASSERT_EQ(ctl_write_to_file(nullptr, kx.c_str(), c), 0);
  ctl_info_destory_low(c);
  // At 0x7fff the counter has no further id to offer, and the read reports -1 rather than the
  // number.
  EXPECT_EQ(ctl_read_next_tsid(nullptr), -1);
  EXPECT_EQ(ctl_get_svr_mode(nullptr), 1);
  EXPECT_EQ(ctl_set_svr_mode(nullptr, 2), 0);
  EXPECT_EQ(ctl_get_svr_mode(nullptr), 2);
  EXPECT_EQ(ctl_file_exist(nullptr, "/DB/system.dbf"), 1);
  EXPECT_EQ(ctl_file_exist(nullptr, "/db/none.dbf"), 0);
  const kxtime later = t1();
  // Ids at the top of the range stand for tablespace 2 of a node, counted downwards: node = 65534
  // - id, so 65533 is node 1.
  EXPECT_EQ(ctl_update_ts_state(nullptr, 65534, 9, &later), 0);  // tablespace 2 of node 0
  EXPECT_EQ(ctl_update_ts_state(nullptr, 65533, 8, &later), 0);  // and of node 1
  // The image holds tablespaces 0, 2 and 7, so 3 is absent.
  EXPECT_EQ(ctl_update_ts_state(nullptr, 3, 8, &later), CTL_EC_RESTORE);
  ctl_info *r = nullptr;
  ASSERT_EQ(ctl_info_get(nullptr, &r), 0);
  EXPECT_EQ(ctl_find_ts_by_id_low(r, 2, 0)->state, 9);
  EXPECT_EQ(ctl_find_ts_by_id_low(r, 2, 1)->state, 8);
  EXPECT_EQ(ctl_find_ts_by_id(r, 65533), ctl_find_ts_by_id_low(r, 2, 1));
  ctl_info_destory(r);
}

TEST_F(CtlSys, HugeTablespaceDirectoryIsNeverEmptied) {
  std::string h = dir / "hts", hmain = dir / "hmain";
  ASSERT_EQ(mkdir(h.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(hmain.c_str(), 0700), 0);
  testsupport::write_file(h + "/data", "keep me");
  testsupport::write_file(hmain + "/kxhfsdw.tmp", "m");
  // An existing directory with contents gives 0, and neither its files nor the marker in the main
  // directory are touched.
  EXPECT_EQ(ctl_path_create_for_hts(h.c_str(), hmain.c_str()), 0);
  EXPECT_EQ(testsupport::read_file(h + "/data"), "keep me");
  EXPECT_EQ(access((hmain + "/kxhfsdw.tmp").c_str(), F_OK), 0);
  // Missing parents are created as well. The result 1 means the directory is usable and empty, and
  // in this case the kxhfsdw.tmp of the main directory is removed.
  EXPECT_EQ(ctl_path_create_for_hts((dir / "new/deep").c_str(), hmain.c_str()), 1);
  EXPECT_EQ(access((hmain + "/kxhfsdw.tmp").c_str(), F_OK), -1);
  struct stat st;
  EXPECT_EQ(stat((dir / "new/deep").c_str(), &st), 0);
  EXPECT_EQ(ctl_path_create_for_hts((dir / "new/deep").c_str(), nullptr), 1);  // empty: fine
}

class TempCtl : public CtlTest {};

TEST_F(TempCtl, PathPerNodeAndNoBackup) {
  std::string t = write_golden("kxtemp.ctl");
  EXPECT_EQ(temp_ctl_sys_add_file(t.c_str(), 1), 0);
  EXPECT_EQ(temp_ctl_sys_file_exist(t.c_str()), 1);
  ctl_info *c = nullptr;
  ASSERT_EQ(temp_ctl_info_get(nullptr, &c), 0);
  EXPECT_TRUE(held_elsewhere(&global_temp_ctl_sys.mutex));
  // The two services have separate mutexes, so holding a temporary image does not block the
  // control file.
  EXPECT_FALSE(held_elsewhere(&global_ctl_sys.mutex));
  EXPECT_EQ(temp_ctl_file_exist("/DB/USERS.DBF", c), 1);
  ASSERT_EQ(temp_ctl_info_flush_low(nullptr, c), 0);
  temp_ctl_info_destory(c);
  EXPECT_FALSE(held_elsewhere(&global_temp_ctl_sys.mutex));
  EXPECT_EQ(names_in(bak), std::vector<std::string>{});  // no backup directory, no backup
  temp_ctl_info_destory(nullptr);                        // leaves the mutex as it was
  EXPECT_FALSE(held_elsewhere(&global_temp_ctl_sys.mutex));

  ini_set_value(INI_VLX_SEQNO, 3);
  // The number goes in front of the extension, kxtemp.ctl becoming kxtemp3.ctl in the same
  // directory, and the new path replaces the old one in the list.
  temp_ctl_path_adjust_for_vlx(nullptr);
  EXPECT_EQ(temp_ctl_sys_file_exist((dir / "kxtemp3.ctl").c_str()), 1);
  EXPECT_EQ(temp_ctl_sys_file_exist(t.c_str()), 0);
  // The node's file does not exist yet: the get skips it and fails.
  EXPECT_EQ(temp_ctl_info_get_low(nullptr, &c, 0), CTL_EC_INVALID);
}

TEST_F(TempCtl, FlushOfAnEmptyListHaltsWithCodeZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ctl_info *c = golden_image();
  // Here the _low form itself ends the process, whereas ctl_info_flush_low returns a negative code
  // for an empty list.
  EXPECT_EXIT(temp_ctl_info_flush_low(nullptr, c), testing::ExitedWithCode(0),
              "temp_ctl_info_flush_low failed!");
  EXPECT_EXIT(
      {
        ctl_info *r = nullptr;
        temp_ctl_info_get(nullptr, &r);
      },
      testing::ExitedWithCode(0), "temp_ctl_info_get failed!");
  ctl_info_destory_low(c);
}

}  // namespace

namespace {

TEST_F(CtlSys, EditsOfTablespacesFilesAndHugePaths) {
  ctl_info *c = golden_image();
  const kxtime later = t1();
  // u points into the image and is not a copy; it serves the edits below until the image is freed.
  ctl_ts *u = ctl_find_ts_by_id(c, 7);
  // A reset clears the extra block before copying a new one.
  ASSERT_EQ(ctl_reset_ts_ex(u, 1, 2, "U2", "t2", "", nullptr, 0, 9, 4, &later, 5), 0);
  EXPECT_STREQ(u->extra_text, "");
  EXPECT_EQ(u->extra_len, 0u);
  EXPECT_EQ(u->extra_value[0], 0);
  EXPECT_EQ(u->attr_w, 9);
  EXPECT_EQ(u->huge_size_flag, 0u);  // the _ex form clears it
  EXPECT_EQ(ctl_rename_ts_name(c, 7, "U3", &later), 0);
  EXPECT_EQ(ctl_rename_ts_name(c, 8, "none", &later), CTL_EC_INVALID);
  EXPECT_EQ(
      ctl_add_table_space_ex_low(c, 9, 0, 0, 0, "X", "", "", nullptr, 0, &later, &later, 3, 4, 0),
      0);
  EXPECT_EQ(ctl_find_ts_by_id(c, 9)->attr_b, 4u);
  EXPECT_EQ(
      ctl_add_table_space_ex_low(c, 9, 0, 0, 0, "X", "", "", nullptr, 0, &later, &later, 3, 4, 0),
      CTL_EC_EXISTS);

  // Huge size flags: compared with the tablespace's, or taken from DFS_INI.
  sdint4 flag = -1;
  EXPECT_EQ(ctl_ts_add_huge_path_low(c, 7, 0, "/huge/u2", 1, &later, &later), 0);
  // A flag of -1 asks for the value and is filled with the tablespace's 1. A given flag is
  // compared instead, so the 0 below is answered with 0.
  EXPECT_EQ(ctl_check_huge_size_flag(nullptr, c, 7, 0, &flag), 1);
  EXPECT_EQ(flag, 1);
  flag = 0;
  EXPECT_EQ(ctl_check_huge_size_flag(nullptr, c, 7, 0, &flag), 0);
  EXPECT_EQ(ctl_calc_ts_with_huge_path(c), 1);
  EXPECT_EQ(ctl_drop_ts_huge_path(nullptr, c, 7), 1);
  EXPECT_EQ(ctl_calc_ts_with_huge_path(c), 0);
  flag = -1;
  ini_set_value(INI_DFS_INI, 1);
  // The drop left tablespace 7 without a huge path to compare with, so the flag now follows
  // DFS_INI.
  EXPECT_EQ(ctl_check_huge_size_flag(nullptr, c, 7, 0, &flag), 1);
  EXPECT_EQ(flag, 1);
  const char *paths[] = {"/h/a", "/h/b"};
  EXPECT_EQ(ctl_ts_reset_huge_path(u, paths, 2, 3, &later), 0);
  EXPECT_EQ(u->n_huge_paths, 2u);
  EXPECT_STREQ(u->hpath_tail->path, "/h/b");
  EXPECT_EQ(ctl_ts_add_huge_path_low(c, 50, 0, "/h", 0, &later, &later), CTL_EC_TSID);
  EXPECT_EQ(ctl_add_hts_path(c, 999, "/h", 1, nullptr), CTL_EC_TSID);
  EXPECT_EQ(ctl_add_hts_path(c, 130, "/hts/two", 1, nullptr), 0);  // already there
  EXPECT_EQ(c->hts_head->n_path, 2);

  // Files: by id, by name, removal; a reset keeps the mirror when none is given.
  ctl_fil *f = ctl_find_file_by_name(c, 0, 0, "/DB/SYSTEM.DBF");
  ASSERT_NE(f, nullptr);
  ctl_reset_file(c, 0, f, "/db/S.DBF", "", 1, 2, 3, &later);
  EXPECT_STREQ(f->mirror_path, "/mirror/SYSTEM.DBF");
  ctl_del_file(c, 0, 1, &later);
  EXPECT_EQ(ctl_find_file_by_id(c, 0, 1), nullptr);
  EXPECT_EQ(ctl_find_ts_by_id(c, 0)->n_files, 1u);

  // The operations on the file: rename by id and by old path, mirror off.
  std::string kx = dir / "kx.ctl";
  ctl_sys_add_file(kx.c_str(), 1);
  c->next_tsid = 10;  // above the new tablespace 9, or the file does not read
  ASSERT_EQ(ctl_write_to_file(nullptr, kx.c_str(), c), 0);
  // This frees u and f along with the image. The calls below read and write the file through the
  // path list.
  ctl_info_destory_low(c);
  // File id 0xFFFF means the old path selects the file. It is matched without regard to case: the
  // reset above stored "/db/S.DBF".
  EXPECT_EQ(ctl_rename_file_name(nullptr, 0, 0xFFFF, "/db/s.dbf", "/db/N.DBF", &later), 0);
  EXPECT_EQ(ctl_rename_file_name(nullptr, 7, 3, nullptr, "/db/U.DBF", &later), 0);
  EXPECT_EQ(ctl_rename_file_name(nullptr, 7, 4, nullptr, "/db/X.DBF", &later), CTL_EC_INVALID);
  EXPECT_EQ(ctl_info_disable_mirror_file(nullptr, 0, 0, &later), 0);
  EXPECT_EQ(ctl_info_disable_mirror_file(nullptr, 0, 9, &later), 0);  // absent: nothing
  ASSERT_EQ(ctl_info_get(nullptr, &c), 0);
  EXPECT_STREQ(ctl_find_file_by_id(c, 0, 0)->path, "/db/N.DBF");
  // The reset had kept the golden mirror path, so the empty text comes from switching the mirror
  // off.
  EXPECT_STREQ(ctl_find_file_by_id(c, 0, 0)->mirror_path, "");
  EXPECT_STREQ(ctl_find_file_by_id(c, 7, 3)->path, "/db/U.DBF");
  ctl_info_destory(c);
}

}  // namespace
