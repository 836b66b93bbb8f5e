// kxmpp.ctl: the writer and the reader, every header byte and body byte
// spoilt, cuts, kills at every write, the second reader and the check tool,
// and the run-time changes that rewrite the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "mpp_env.h"
#include "support/child_proc.h"
#include "support/kill_writer.h"
#include "support/temp.h"

namespace {

// Checks that the MPP site record survives being written to kxmpp.ctl and read back, and that a
// damaged or half-written file is refused or leaves the old one in place. The tests build a site
// list in the global mpp_cfg_sys, flush it to a file in the temporary directory, spoil the file or
// the record, and read it again through load(). Since load() replaces mpp_cfg_sys, a test that
// needs the earlier state keeps its own copy or file image. Mail sites are set up before the MPP
// sites, which look them up by instance name.
class MppCtl : public MppEnv {
 protected:
  // Three sites, 0 1 2, with site 2 failed.
  void three() {
    // The site list has to exist before site 2 goes on the error list. The delete then hands the
    // slots of 2 in cur_map to 0 and 1, while old_map still names 2, so the two maps in the file
    // differ.
    mal_sites(4);
    sites({0, 1, 2});
    ASSERT_EQ(mpp_cfg_add_err_site(nullptr, 2), 0);
    mpp_cfg_hashmap_delete_one_site(nullptr, 2);
    mpp_cfg_sys.twopc_flag = 1;
  }
  sdint4 load() {
    // A refusal prints its text to stderr. gtest allows one stderr capture at a time, so load()
    // must not be called inside another.
    testing::internal::CaptureStderr();
    sdint4 rc = mpp_cfg_sys_init(ctl_path().c_str(), 1, 0);
    testing::internal::GetCapturedStderr();
    return rc;
  }
  // The header of a file with a correct check byte.
  static void fix_check(std::string &img) {
    // Byte 9 holds the XOR of bytes 0 to 8. A test that changes a header field recomputes it here,
    // so that the load gets past the check byte to the rule for that field.
    udbyte x = 0;
    for (int i = 0; i < 9; i++) x ^= (udbyte)img[i];
    img[9] = (char)x;
  }
  std::string py(const std::string &file) {
    return "python3 " + std::string(ZQL_SOURCE_DIR) + "/tests/cfg_dll/mpp_ctl_read.py '" + file +
           "'";
  }
  std::string tool(const std::string &file) {
    return std::string(ZQL_BINARY_DIR) + "/tools/ctlcheck/zql_ctlcheck --mpp '" + file + "'";
  }
};

TEST_F(MppCtl, NinetyEightSitesReadBackUnchanged) {
  mal_sites(99);
  sites(range(98));
  mpp_cfg_sys.failover_flag = 1;
  mpp_cfg_sys_t *want = new mpp_cfg_sys_t(mpp_cfg_sys);
  ASSERT_EQ(mpp_ctl_flush_to_file(nullptr), 0);
  // The 1024 header bytes are followed by 258 bytes a site and two maps of 20,000 bytes; with no
  // error site err_list takes no room. The body is 98 x 258 + 40000 = 65284, under the 65535 that
  // 16 bits hold, while 99 sites would give 65542.
  EXPECT_EQ(testsupport::read_file(ctl_path()).size(), 1024u + 258 * 98 + 40000);
  ASSERT_EQ(load(), 0);
  // The failover flag is written but not taken back.
  EXPECT_EQ(mpp_cfg_sys.failover_flag, 0);
  want->failover_flag = 0;
  EXPECT_EQ(mpp_cfg_sys_is_same(want, &mpp_cfg_sys, 1), 1);
  EXPECT_EQ(mpp_cfg_sys.self, &mpp_cfg_sys.sites[1]);

  // A 99th site would not fit the 16-bit body length: refused, the file
  // left as it was.
  const std::string before = testsupport::read_file(ctl_path());
  mpp_cfg_sys_reset(&mpp_cfg_sys);
  sites(range(99));
  EXPECT_EQ(mpp_ctl_flush_to_file(nullptr), -902);
  EXPECT_EQ(testsupport::read_file(ctl_path()), before);
  // Slots used and n_site disagree: -902, nothing written.
  mpp_cfg_sys_reset(&mpp_cfg_sys);
  sites(range(3));
  mpp_cfg_sys.n_site = 2;
  EXPECT_EQ(mpp_ctl_flush_to_file(nullptr), -902);
  EXPECT_EQ(testsupport::read_file(ctl_path()), before);
  // The bad count is still in place, so -902 shows that the record is checked before the path
  // matters. With a good record the same path gives -2191 below.
  EXPECT_EQ(mpp_ctl_flush_to_file((dir / "missing").c_str()), -902);
  mpp_cfg_sys_reset(&mpp_cfg_sys);
  sites(range(3));
  EXPECT_EQ(mpp_ctl_flush_to_file((dir / "missing").c_str()), -2191);
  delete want;
}

TEST_F(MppCtl, OrderIsAscendingAfterWriteAndRead) {
  mal_sites(4);
  sites({3, 0, 2});
  // The master is the first entry of order, 3 as listed here. The listed order does not survive
  // the file, so the master is 0 after the load.
  EXPECT_EQ(mpp_cfg_get_master_seqno(), 3);
  ASSERT_EQ(mpp_ctl_flush_to_file(nullptr), 0);
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(mpp_cfg_sys.order[0], 0);
  EXPECT_EQ(mpp_cfg_sys.order[1], 2);
  EXPECT_EQ(mpp_cfg_sys.order[2], 3);
  EXPECT_EQ(mpp_cfg_get_master_seqno(), 0);
  EXPECT_EQ(mpp_cfg_sys.order[3], MPP_SEQNO_FREE);
}

TEST_F(MppCtl, EveryHeaderByteFlippedIsRefused) {
  three();
  ASSERT_EQ(mpp_ctl_flush_to_file(nullptr), 0);
  const std::string good = testsupport::read_file(ctl_path());
  for (int i = 0; i <= 9; i++) {
    std::string bad = good;
    // XOR with 0x5A changes a byte whatever its value. A change in bytes 0 to 8 alters their XOR
    // and a change in byte 9 alters the stored result, so one spoilt byte cannot cancel itself
    // out.
    bad[i] = (char)(bad[i] ^ 0x5A);
    ASSERT_TRUE(testsupport::write_file(ctl_path(), bad));
    EXPECT_EQ(load(), -133) << "byte " << i;
    EXPECT_EQ(mpp_cfg_sys.n_site, 0);
  }
}

TEST_F(MppCtl, EveryBodyByteFlippedIsRefusedOrStillValid) {
  three();
  ASSERT_EQ(mpp_ctl_flush_to_file(nullptr), 0);
  const std::string good = testsupport::read_file(ctl_path());
  const std::set<sdint4> refusals = {-902, -801, -908, -911, -903, -904, -538};
  const int fd = open(ctl_path().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::map<sdint4, int> seen;
  // The refusals' texts go to /dev/null for the loop.
  fflush(stderr);
  // Descriptor 2 is redirected once for the whole loop, and mpp_cfg_sys_init is called directly
  // instead of load(), which would set up a capture for each of the 40776 body bytes. saved_err is
  // what brings the real stderr back.
  const int saved_err = dup(2), null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 2);
  for (size_t i = 1024; i < good.size(); i++) {
    const char b = (char)(good[i] ^ 0xFF);
    // The check byte does not cover the body, so the result depends on the field hit: 0xFF in the
    // low byte of a map entry 0 makes it 255, a site that is not configured. The byte is put back
    // at the end of the round, so damage does not add up.
    ASSERT_EQ(pwrite(fd, &b, 1, (off_t)i), 1);
    const sdint4 rc = mpp_cfg_sys_init(ctl_path().c_str(), 1, 0);
    seen[rc]++;
    if (rc != 0) {
      EXPECT_TRUE(refusals.count(rc)) << "byte " << i << " code " << rc;
    }
    ASSERT_EQ(pwrite(fd, &good[i], 1, (off_t)i), 1);
  }
  // Text still buffered has to reach /dev/null before descriptor 2 is restored, or it would show
  // up in the test log.
  fflush(stderr);
  dup2(saved_err, 2);
  close(saved_err);
  close(null_fd);
  close(fd);
  // Names flipped stay valid; seqnos, instances and map entries do not.
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[-911], 0);
  EXPECT_GT(seen[-904], 0);
  EXPECT_GT(seen[-538], 0);
  EXPECT_EQ(load(), 0);
}

TEST_F(MppCtl, CutsAndHeaderFieldsAreRefused) {
  three();
  ASSERT_EQ(mpp_ctl_flush_to_file(nullptr), 0);
  const std::string good = testsupport::read_file(ctl_path());
  // Cut inside the header, at the end of err_list, of each record, of cur_map
  // and one byte short of the end.
  for (size_t cut :
       {size_t(0), size_t(9), size_t(1023), size_t(1024), size_t(1026), size_t(1026 + 258),
        size_t(1026 + 516), size_t(1026 + 774), size_t(1026 + 774 + 20000), good.size() - 1}) {
    // After the header come 2 bytes for the one error site, three records of 258, then cur_map and
    // old_map. From 1024 up the header is whole, but its body_len of 40776 no longer matches what
    // follows.
    ASSERT_TRUE(testsupport::write_file(ctl_path(), good.substr(0, cut)));
    EXPECT_EQ(load(), -133) << "cut at " << cut;
  }
  // off is the offset of a 16-bit field, stored low byte first: body_len at 0, n_site at 5, n_err
  // at 7. A body_len of 700 is below 3 x 264 = 792, and 200 sites need 200 x 258 = 51600 bytes,
  // more than the body has.
  struct Case {
    const char *what;
    size_t off;
    udint2 value;
    sdint4 rc;
  } cases[] = {
      {"body_len 0", 0, 0, -133},
      {"body_len below n_site x 264", 0, 700, -133},
      {"n_site 0", 5, 0, -902},
      {"n_site 1025", 5, 1025, -902},
      {"n_err past the body", 7, 2000, -133},
      {"n_site past the body", 5, 200, -133},
  };
  for (const Case &c : cases) {
    std::string bad = good;
    bad[c.off] = (char)(c.value & 0xFF);
    bad[c.off + 1] = (char)(c.value >> 8);
    fix_check(bad);
    ASSERT_TRUE(testsupport::write_file(ctl_path(), bad));
    EXPECT_EQ(load(), c.rc) << c.what;
  }
  ASSERT_TRUE(testsupport::write_file(ctl_path(), good));
  // A seqno not below MAX_EP_SITES in mode 0; mode 2 reads it.
  ini_set_value(INI_MAX_EP_SITES, 2);
  EXPECT_EQ(load(), -538);
  testing::internal::CaptureStderr();
  EXPECT_EQ(mpp_cfg_sys_init(ctl_path().c_str(), 1, 2), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(mpp_cfg_read_from_ctl((dir / "none").c_str(), 0), -2191);
  EXPECT_EQ(mpp_cfg_read_from_ctl(dir.c_str(), 0), -2191);
  // Opening a fifo for reading normally blocks until a writer comes. A reader that did not refuse
  // it would hang this test instead of failing it.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(mpp_cfg_read_from_ctl((dir / "fifo").c_str(), 0), -2191);
}

TEST_F(MppCtl, DuplicateRecordsAreRefused) {
  three();
  ASSERT_EQ(mpp_ctl_flush_to_file(nullptr), 0);
  const std::string good = testsupport::read_file(ctl_path());
  // The first record starts after the header and one 2-byte error entry. Within a record the name
  // takes bytes 0 to 127 and the instance 128 to 255, so either can be copied alone. The header is
  // untouched and its check byte still holds.
  const size_t rec1 = 1026, rec2 = 1026 + 258;
  std::string same_name = good;
  same_name.replace(rec2, 128, good.substr(rec1, 128));
  ASSERT_TRUE(testsupport::write_file(ctl_path(), same_name));
  EXPECT_EQ(load(), -801);
  std::string same_inst = good;
  same_inst.replace(rec2 + 128, 128, good.substr(rec1 + 128, 128));
  ASSERT_TRUE(testsupport::write_file(ctl_path(), same_inst));
  EXPECT_EQ(load(), -908);
}

TEST_F(MppCtl, SecondReaderAndToolAgreeWithTheWriter) {
  three();
  mpp_cfg_sys.failover_flag = 1;
  ASSERT_EQ(mpp_ctl_flush_to_file(nullptr), 0);
  auto ref = testsupport::run_command(py(ctl_path()));
  ASSERT_EQ(ref.second, 0) << ref.first;
  // What the test built, in the reference's lines.
  const std::string head = "header: body_len=40776 state=0 twopc=1 n_site=3 n_err=1 check=0x";
  // body_len is 2 + 3 x 258 + 40000 = 40776. The comparison stops before the check value.
  EXPECT_EQ(ref.first.substr(0, head.size()), head) << ref.first;
  // Slots 2, 5, 8 and 11 of the failed site 2 went to 0, 1, 0, 1. Site 2 had 3333 slots, so 0 ends
  // with 3334 + 1667 = 5001 and 1 with 3333 + 1666 = 4999.
  EXPECT_NE(ref.first.find(" failover=1\nerr: 2\n"
                           "site seqno=0 name=SVC_EP00 inst=EP00\n"
                           "site seqno=1 name=SVC_EP01 inst=EP01\n"
                           "site seqno=2 name=SVC_EP02 inst=EP02\n"
                           "cur_map first=0,1,0,0,1,1,0,1,0,0,1,1 counts=0:5001,1:4999\n"
                           "old_map first=0,1,2,0,1,2,0,1,2,0,1,2 counts=0:3334,1:3333,2:3333\n"
                           "valid\n"),
            std::string::npos)
      << ref.first;
  // The pair holds the output and the exit code, so the tool has to match the script in both.
  EXPECT_EQ(testsupport::run_command(tool(ctl_path())), ref);
  // A spoilt file: both refuse.
  std::string bad = testsupport::read_file(ctl_path());
  bad[3] ^= 1;
  ASSERT_TRUE(testsupport::write_file(ctl_path(), bad));
  EXPECT_EQ(testsupport::run_command(py(ctl_path())).second, 1);
  auto t = testsupport::run_command(tool(ctl_path()));
  EXPECT_EQ(t.second, 1);
  EXPECT_EQ(t.first, "refused: code -133\n");
}

TEST_F(MppCtl, KillAtEveryWriteLeavesTheOldFileOrTheNew) {
  three();
  ASSERT_EQ(mpp_ctl_flush_to_file(nullptr), 0);
  const std::string old_img = testsupport::read_file(ctl_path());
  // From here the record differs from old_img: site 2 is off the error list. n_err is what tells
  // the two files apart after a kill.
  mpp_cfg_recv_fast_hashmap_ex();
  mpp_cfg_remove_err_site(2);
  mpp_cfg_recv_hashmap_old_hashmap(nullptr);
  int kills = testsupport::kill_at_every_step(
      [&] {
        // A run begins from the old file, whatever the previous kill left behind.
        testsupport::write_file(ctl_path(), old_img);
        _exit(mpp_ctl_flush_to_file(nullptr) == 0 ? 0 : 3);
      },
      [&](int k) {
        const std::string now = testsupport::read_file(ctl_path());
        // While the file is still the old one, the || skips load(), so mpp_cfg_sys keeps the new
        // state for the runs that follow. Loading the old image here would put site 2 back on the
        // error list.
        EXPECT_TRUE(now == old_img || load() == 0) << "kill " << k;
        if (now != old_img) {
          EXPECT_EQ(mpp_cfg_sys.n_err, 0) << "kill " << k;
        }
      });
  EXPECT_GE(kills, 2);
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(mpp_cfg_sys.n_err, 0);
}

TEST_F(MppCtl, AddAndRemoveRewriteTheFile) {
  mal_sites(5);
  sites({0, 1});
  // Mail sites EP00 to EP04 exist, so EP09 has none. Names and instances clash regardless of case,
  // and 129 characters is one over the limit.
  struct Case {
    const char *what;
    std::string name, inst;
    sdint4 rc;
  } refusals[] = {
      {"empty name", "", "EP02", -803},
      {"129-character instance", "S", std::string(129, 'i'), -803},
      {"no mail site", "S", "EP09", -866},
      {"same name", "svc_ep01", "EP02", -907},
      {"same instance", "S", "ep01", -908},
  };
  for (const Case &c : refusals) {
    sdint4 seq = 77;
    EXPECT_EQ(mpp_cfg_sys_add(c.name.c_str(), c.inst.c_str(), nullptr, &seq), c.rc) << c.what;
  }
  sdint4 seq = 77;
  ASSERT_EQ(mpp_cfg_sys_add("SVC_EP02", "ep02", nullptr, &seq), 0);
  EXPECT_EQ(seq, 2);
  // The third site on two: every third slot from slot 2.
  for (udint4 i = 0; i < MPP_MAP_SLOTS; i++)
    ASSERT_EQ(mpp_cfg_sys.cur_map[i] == 2, i % 3 == 2) << i;
  EXPECT_EQ(mpp_cfg_sys.order[2], 2);
  EXPECT_STREQ(mpp_cfg_sys.sites[2].inst_name, "EP02");
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(mpp_cfg_sys.n_site, 3);

  // A change that cannot be written is undone.
  mpp_cfg_sys_t *before = new mpp_cfg_sys_t(mpp_cfg_sys);
  EXPECT_EQ(mpp_cfg_sys_add("SVC_EP03", "EP03", (dir / "missing").c_str(), &seq), -2191);
  EXPECT_EQ(seq, -1);
  // memcmp takes in the maps and the pointers too, so a failed write must leave no trace in
  // memory.
  EXPECT_EQ(memcmp(before, &mpp_cfg_sys, sizeof mpp_cfg_sys), 0);
  // mpp_cfg_remove_site takes no path, so SYSTEM_PATH is pointed at a missing directory to make
  // its write fail. It has to be set back before the removals below.
  ASSERT_EQ(ini_set_str_value(INI_SYSTEM_PATH, (dir / "missing").c_str()), 0);
  EXPECT_EQ(mpp_cfg_remove_site("EP02"), -2191);
  EXPECT_EQ(memcmp(before, &mpp_cfg_sys, sizeof mpp_cfg_sys), 0);
  ASSERT_EQ(ini_set_str_value(INI_SYSTEM_PATH, dir.c_str()), 0);
  delete before;

  EXPECT_EQ(mpp_cfg_remove_site("EP09"), -904);
  EXPECT_EQ(mpp_cfg_remove_site("EP01"), -904);  // the own site
  ASSERT_EQ(mpp_cfg_remove_site("ep02"), 0);
  EXPECT_EQ(mpp_cfg_sys.n_site, 2);
  EXPECT_EQ(mpp_cfg_sys.sites[2].seqno, MPP_SEQNO_FREE);
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(mpp_cfg_sys.n_site, 2);
  for (udint2 v : mpp_cfg_sys.cur_map) ASSERT_LT(v, 2);

  // Deleting an error site: "delete inst :1", the file rewritten.
  ASSERT_EQ(mpp_cfg_sys_add("SVC_EP03", "EP03", nullptr, &seq), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(mpp_cfg_del_err_site(2), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "delete inst :2\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(mpp_cfg_del_err_site(2), 0);  // already failed: nothing more
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(mpp_cfg_sys.n_err, 1);
  EXPECT_EQ(mpp_cfg_sys.sites[2].err, 1u);
}

}  // namespace
