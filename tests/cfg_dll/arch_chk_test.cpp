// The archive configuration checks: local directories, one destination,
// the whole file, subscribers through kx_svc.conf, and changes.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cfg_dll/arch_env.h"

using archtest::ArchEnv;

namespace {

// Builders of configuration text, which the tests join with + and hand to the fixture's read
// calls. The file-wide keys of raft_globals often follow a section in the joined text and still
// count for the whole file.
class ArchCheck : public ArchEnv {
 protected:
  // n sections of a type, each on an instance of its own that no mail site
  // knows (the count rules come before the checks of each destination).
  static std::string many(const char *type, int n, const std::string &extra = "") {
    // The first letter of the type ends the instance name, so sections of different types do not
    // share a destination: SYNC gives I1S and REALTIME I1R. The extra text goes last in each
    // section and must end with its own newline.
    std::string s;
    for (int i = 1; i <= n; i++)
      s += "[" + std::string(type) + std::to_string(i) + "]\nARCH_TYPE = " + type +
           "\nARCH_DEST = I" + std::to_string(i) + type[0] + "\n" + extra;
    return s;
  }
  // Each section has a directory of its own, so that a count case does not run into the rule
  // against a path used twice.
  std::string locals(int n) const {
    std::string s;
    for (int i = 1; i <= n; i++) s += local("L" + std::to_string(i), "l" + std::to_string(i));
    return s;
  }
  std::string raft_globals(int hb, int vote) const {
    return "XMAL_IP = 192.0.2.1\nXMAL_PORT = 7000\nXMAL_HB_INTERVAL = 10\nRAFT_SELF_ID = 0\n"
           "RAFT_HB_INTERVAL = " +
           std::to_string(hb) + "\nRAFT_VOTE_INTERVAL = " + std::to_string(vote) + "\n";
  }
  // Peers made here share one address, so the port keeps them apart. ARCH_DEST_ID is not written
  // here but passed in more, which lets a case leave it out.
  static std::string peer(const char *type, const char *inst, int port, const char *more) {
    return std::string("[P_") + inst + "]\nARCH_TYPE = " + type + "\nARCH_DEST = " + inst +
           "\nARCH_DEST_IP = 192.0.2.2\nARCH_DEST_PORT = " + std::to_string(port) + "\n" + more;
  }
};

TEST_F(ArchCheck, LocalDirectories) {
  // A missing directory is made; the test file is gone afterwards.
  const std::string made = dir("new/sub");
  ASSERT_EQ(read(local("L", "new/sub")), 0);
  struct stat st;
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(rmdir(made.c_str()), 0);  // empty: the test file was removed

  ASSERT_TRUE(testsupport::write_file(dir("plain"), "x"));
  // The links form a chain, link2 to link to tmpdir/arch, so a check that follows only one link,
  // or none, would accept the cases below.
  ASSERT_EQ(mkdir((tmpdir + "/arch").c_str(), 0700), 0);
  ASSERT_EQ(symlink((tmpdir + "/arch").c_str(), dir("link").c_str()), 0);
  ASSERT_EQ(symlink(dir("link").c_str(), dir("link2").c_str()), 0);
  const struct {
    const char *what;
    std::string path;
    const char *console;
  } bad[] = {
      {"under TMPDIR", tmpdir + "/arch", "arch_cfg_check_local_path_validate is tmp directory["},
      {"a new directory under TMPDIR", tmpdir + "/arch2",
       "arch_cfg_check_local_path_validate is tmp directory["},
      {"a file", dir("plain"), "ARCH_DEST["},
      {"a link into TMPDIR", dir("link"), "arch_cfg_check_local_path_validate is tmp directory["},
      {"a link to that link", dir("link2"), "arch_cfg_check_local_path_validate is tmp directory["},
      {"a new directory behind that link", dir("link2/new"),
       "arch_cfg_check_local_path_validate is tmp directory["},
  };
  // Except for the plain file, the paths all lead into TMPDIR once links are followed. The new
  // directories do not exist yet, so the check has to judge them by the parent they would be made
  // in.
  for (const auto &c : bad) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_EQ(read_logged("[L]\nARCH_TYPE = LOCAL\nARCH_DEST = " + c.path + "\n", &out), -808);
    EXPECT_NE(out.find(c.console), std::string::npos) << out;
    EXPECT_NE(out.find("invalid, check dest directory privilege.\n"), std::string::npos) << out;
  }
  // The refusal has to come before the directory is made, or a rejected configuration would leave
  // one behind.
  EXPECT_NE(stat((tmpdir + "/arch2").c_str(), &st), 0);  // nothing made there
  // The direct calls return a truth value, not an error code: 0 refuses the path and 1 accepts it.
  // A name of 256 characters is refused, being over the usual limit of 255 for one path component.
  EXPECT_EQ(arch_cfg_check_local_path_validate("/tmp", 0), 0);
  EXPECT_EQ(arch_cfg_check_local_path_validate(("/" + std::string(256, 'p')).c_str(), 0), 0);
  EXPECT_EQ(arch_cfg_local_dest_check(&env, "", 0), 0);
  EXPECT_EQ(arch_cfg_check_local_path_validate("+DATA/arch", 0), 1);  // storage server
}

// The one case that pays for all 31 attempts of the test file.
TEST_F(ArchCheck, UnwritableLocalDirectory) {
  const std::string ro = dir("ro");
  ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);
  // The child may run as another user, who needs to pass through the root directory to reach ro at
  // all; without this the test would fail to reach the missing write permission.
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  // The user id is given up in a child process, because the test process could not take it back
  // for the tests that follow.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Root may write to a directory whatever its mode bits say, so the child drops to an
    // unprivileged id first. Exit status 3 tells a failed drop from a wrong answer, which is 1.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    // _exit ends the child without running the exit handlers and flushing the buffers copied from
    // the test process. Status 0 means that the directory was refused.
    _exit(arch_cfg_local_dest_check(nullptr, ro.c_str(), 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// One configuration text with the code that reading it must return. A null console means that only
// the code is checked; otherwise the text must appear somewhere in the output.
struct file_case {
  const char *what;
  std::string text;
  sdint4 rc;
  const char *console;
};

TEST_F(ArchCheck, WholeFileRules) {
  // The mail sites have to be known before reading, since REALTIME, TIMELY and REMOTE destinations
  // are looked up among them.
  mal(archtest::kSites);
  // Most types are refused with -811 unless a LOCAL archive is there, so this section goes into
  // nearly every case to let the rule under test decide.
  const std::string l = local("LOC", "loc");
  const std::string sub =
      "[SUB]\nARCH_TYPE = SUBSCRIBE\nARCH_DEST = u/p@192.0.2.9:5236\nARCH_TIMER_NAME = T\n"
      "ARCH_SUBSCRIBE_MODE = 1\n";
  const std::string rem =
      "[REM1]\nARCH_TYPE = REMOTE\nARCH_DEST = EP02\nARCH_INCOMING_PATH = " + dir("in1") + "\n";
  const std::string raft = raft_globals(10, 0) + peer("RAFT", "EP05", 7001, "ARCH_DEST_ID = 1\n");
  std::string remotes;
  // Each remote gets its own instance, EP02 to EP05, and its own incoming path, so that their
  // number is the only thing wrong.
  for (int i = 1; i <= 4; i++)
    remotes += "[REM" + std::to_string(i) + "]\nARCH_TYPE = REMOTE\nARCH_DEST = EP0" +
               std::to_string(i + 1) + "\nARCH_INCOMING_PATH = " + dir("in" + std::to_string(i)) +
               "\n";
  std::string learners;
  for (int i = 0; i < 10; i++)
    learners += "[LRN" + std::to_string(i) + "]\nARCH_TYPE = LEARNER\nARCH_DEST = LN" +
                std::to_string(i) + "\n";
  // Where a limit is tested, the text goes just past it, as with 9 SYNC or 10 LEARNER. With a
  // heartbeat of 10 a vote interval of 0 or 20 passes and 15 does not. An ARCH_DEST_ID left out of
  // a learner reads as 65535, so two such learners collide with each other. Cases that fail in a
  // destination's own checks have a file that passes the count rules first.
  const std::vector<file_case> cases = {
      {"only a LOCAL", l, 0, nullptr},
      {"9 SYNC", l + many("SYNC", 9), -977, nullptr},
      {"SYNC with RAFT", l + many("SYNC", 1) + raft, -855, "SYNC archive cannot exist with RAFT\n"},
      {"send policy 1 with REMOTE", "ARCH_SEND_POLICY = 1\n" + l + rem, -803,
       "Cannot configure ARCH_SEND_POLICY as 1 when in VLX\n"},
      {"9 LOCAL", locals(9), -812, nullptr},
      {"SYNC without LOCAL", many("SYNC", 1), -811, nullptr},
      {"9 ASYNC", l + many("ASYNC", 9, "ARCH_TIMER_NAME = T\n"), -813, nullptr},
      {"ASYNC without LOCAL", many("ASYNC", 1, "ARCH_TIMER_NAME = T\n"), -811, nullptr},
      {"9 REALTIME", l + many("REALTIME", 9), -814, nullptr},
      {"REALTIME with RAFT", l + many("REALTIME", 1) + raft, -803,
       "Can not configure realtime and raft arch at the same time\n"},
      {"REALTIME with TIMELY", l + many("REALTIME", 1) + many("TIMELY", 1), -846, nullptr},
      {"9 TIMELY", l + many("TIMELY", 9), -845, nullptr},
      {"TIMELY with send policy 1", "ARCH_SEND_POLICY = 1\n" + l + many("TIMELY", 1), -803,
       "Can not configure ARCH_SEND_POLICY as 1 for timely archive\n"},
      {"TIMELY with RAFT", l + many("TIMELY", 1) + raft, -803,
       "Can not configure timely and raft arch at the same time\n"},
      {"4 REMOTE", l + remotes, -847, nullptr},
      {"REMOTE with RAFT", l + rem + raft, -803,
       "Can not configure remote and raft arch at the same time\n"},
      {"RAFT without LOCAL", raft, -811, nullptr},
      {"RAFT without XMAL", l + peer("RAFT", "EP05", 7001, "ARCH_DEST_ID = 1\n"), -803,
       "need config XMAL_IP and XMAL_PORT in kxarch.ini!\n"},
      {"RAFT vote 0 with heartbeat 10", l + raft, 0, nullptr},
      {"RAFT vote 15 with heartbeat 10",
       l + raft_globals(10, 15) + peer("RAFT", "EP05", 7001, "ARCH_DEST_ID = 1\n"), -803,
       "Please check RAFT_VOTE_INTERVAL[15] and RAFT_HB_INTERVAL[10] value"},
      {"RAFT vote 20 with heartbeat 10",
       l + raft_globals(10, 20) + peer("RAFT", "EP05", 7001, "ARCH_DEST_ID = 1\n"), 0, nullptr},
      {"RAFT peer without an id", l + raft_globals(10, 0) + peer("RAFT", "EP05", 7001, ""), -803,
       "ARCH_DEST_ID not config or value is invalid in [P_EP05], must between 0 and 31.\n"},
      {"RAFT peer with this node's id",
       l + raft_globals(10, 0) + peer("RAFT", "EP05", 7001, "ARCH_DEST_ID = 0\n"), -803,
       "Config error, has same ARCH_DEST_ID(0)\n"},
      {"RAFT peer on this node's address",
       l + raft_globals(10, 0) +
           "[P]\nARCH_TYPE = RAFT\nARCH_DEST = EP05\nARCH_DEST_IP = "
           "192.0.2.1\nARCH_DEST_PORT = 7000\nARCH_DEST_ID = 1\n",
       -803, "Config error, has same XMAL_IP(192.0.2.1)/XMAL_PORT(7000)"},
      {"two learners without ids",
       l + raft_globals(10, 0) + peer("LEARNER", "EP05", 7001, "") +
           peer("LEARNER", "EP06", 7002, ""),
       -803, "Config error, has same ARCH_DEST_ID(65535)\n"},
      {"10 LEARNER", l + learners, -853,
       "The number of LEARNER archive configurations cannot be more than 9.\n"},
      {"SUBSCRIBE with ASYNC", l + sub + many("ASYNC", 1, "ARCH_TIMER_NAME = T\n"), -856, nullptr},
      {"SUBSCRIBE without LOCAL", sub, -811, nullptr},
      {"2 SUBSCRIBE", l + sub + "[SUB2]\nARCH_TYPE = SUBSCRIBE\nARCH_DEST = v@192.0.2.8:5236\n",
       -858, nullptr},
      {"SUBSCRIBE without a mode",
       l + "[SUB]\nARCH_TYPE = SUBSCRIBE\nARCH_DEST = u@192.0.2.9:5236\nARCH_TIMER_NAME = T\n",
       -803, "ARCH_SUBSCRIBE_MODE is not valid value"},
      {"SUBSCRIBE without a timer",
       l + "[SUB]\nARCH_TYPE = SUBSCRIBE\nARCH_DEST = u@192.0.2.9:5236\n", -803,
       "Archive [SUB] is SUBSCRIBE type, but not configured timer ARCH_TIMER_NAME in "
       "kxarch.ini.\n"},
      {"SUBSCRIBE with send delay", l + sub + "ARCH_SEND_DELAY = 10\n", 0, nullptr},
      {"REMOTE path reused by a later LOCAL", l + rem + local("LOC2", "in1"), -806, nullptr},
      {"TIMELY in MPP", l + "[TM]\nARCH_TYPE = TIMELY\nARCH_DEST = EP03\n", -848,
       nullptr},  // MPP_INI set below
      // /proc has no free space to give.
      {"LOCAL out of space", "[L]\nARCH_TYPE = LOCAL\nARCH_DEST = /proc/arch\n", -523,
       "ARCH_DEST[/proc/arch] will be out of space.\n"},
      {"LOCAL without ARCH_DEST", "[L]\nARCH_TYPE = LOCAL\n", -808,
       "ARCH_DEST not configured in archive L.\n"},
      {"REMOTE without incoming path", l + "[R]\nARCH_TYPE = REMOTE\nARCH_DEST = EP02\n", -808,
       "ARCH_INCOMING_PATH not configured in archive R.\n"},
      {"LOCAL with send delay", l + "ARCH_SEND_DELAY = 5\n", -808,
       "ARCH_SEND_DELAY is only supported for async archive type\n"},
      {"LOCAL with failover", l + "ARCH_FAILOVER = 1\n", -802,
       "Only realtime or timely archive can configure ARCH_FAILOVER\n"},
      {"LOCAL with standby apply", l + "ARCH_STANDBY_APPLY = 1\n", -803,
       "Only realtime/timely/sync/async/raft archive can configure ARCH_STANDBY_APPLY\n"},
      {"ASYNC without a timer", l + many("ASYNC", 1), -803,
       "is ASYNC type, but not configured timer ARCH_TIMER_NAME"},
      {"REALTIME on an unknown instance", l + "[RT]\nARCH_TYPE = REALTIME\nARCH_DEST = EP09\n",
       -808, "Instance EP09 cannot find in kxmal.ini\n"},
      {"TIMELY on a site without an instance address",
       l + "[TM]\nARCH_TYPE = TIMELY\nARCH_DEST = EP04\n", -9501,
       "Timely arch EP04 has not configured MAL_INST_HOST or MAL_INST_PORT in kxmal.ini\n"},
      {"REMOTE on an unknown instance",
       l + "[R]\nARCH_TYPE = REMOTE\nARCH_DEST = EP09\nARCH_INCOMING_PATH = " + dir("in9") + "\n",
       -808, "Instance EP09 cannot find in kxmal.ini\n"},
      {"VLX REALTIME with wait apply 1",
       "ARCH_WAIT_APPLY = 1\n" + l + "[RT]\nARCH_TYPE = REALTIME\nARCH_DEST = EP02/EP03\n", -803,
       "and archive dest is VLX cluster, not allowed to set ARCH_WAIT_APPLY or WAIT_APPLY to 1.\n"},
      {"REALTIME with wait apply 1 beside a REMOTE",
       l + rem + "[RT]\nARCH_TYPE = REALTIME\nARCH_DEST = EP03\nWAIT_APPLY = 1\n", -803,
       "and self is VLX cluster"},
  };
  for (const file_case &c : cases) {
    SCOPED_TRACE(c.what);
    // The value is set on every pass, so MPP is on for one case and off again for the next. The
    // case is found by its label; renaming the label there without changing it here would turn MPP
    // off for it.
    ini_set_value(INI_MPP_INI, strcmp(c.what, "TIMELY in MPP") == 0 ? 1 : 0);
    std::string out;
    EXPECT_EQ(read_logged(c.text, &out), c.rc) << out;
    if (c.console != nullptr) {
      EXPECT_NE(out.find(c.console), std::string::npos) << out;
    }
  }
}

TEST_F(ArchCheck, RaftOnADpcNode) {
  const std::string base = local("LOC", "loc") + raft_globals(10, 0);
  // The peer is complete apart from the centre key, and the next text moves that key from the peer
  // to this node, so each refusal can be tied to one key and its own message.
  ini_set_value(INI_DPC_MODE, INI_DPC_MODE_SP);
  std::string out;
  EXPECT_EQ(read_logged(base + peer("RAFT", "EP05", 7001, "ARCH_DEST_ID = 1\nARCH_CENTER_ID = 1\n"),
                        &out),
            -803);
  EXPECT_NE(
      out.find("Config error, cannot configure "
               "ARCH_DISTRICT_ID/ARCH_CENTER_ID/ARCH_CENTER_COMMIT/ARCH_VOTE_PRIORITY in DPC.\n"),
      std::string::npos);
  EXPECT_EQ(
      read_logged("SELF_CENTER_ID = 2\n" + base + peer("RAFT", "EP05", 7001, "ARCH_DEST_ID = 1\n"),
                  &out),
      -803);
  EXPECT_NE(
      out.find("SELF_DISTRICT_ID/SELF_CENTER_ID/SELF_CENTER_COMMIT/SELF_VOTE_PRIORITY in DPC"),
      std::string::npos);
  // A BP node needs no peer addresses, and two peers may share one.
  ini_set_value(INI_DPC_MODE, INI_DPC_MODE_BP);
  // The text leaves out XMAL_IP, XMAL_PORT and the peers' addresses, which the same check demands
  // outside DPC. The ids still have to differ from each other and from this node's 0.
  EXPECT_EQ(
      read(local("LOC", "loc") + "RAFT_SELF_ID = 0\nRAFT_HB_INTERVAL = 10\n"
                                 "RAFT_VOTE_INTERVAL = 0\nXMAL_HB_INTERVAL = 10\n"
                                 "[P1]\nARCH_TYPE = RAFT\nARCH_DEST = EP05\nARCH_DEST_ID = 1\n"
                                 "[P2]\nARCH_TYPE = RAFT\nARCH_DEST = EP06\nARCH_DEST_ID = 2\n"),
      0);
  // The checks above are all EXPECTs, which go on after a failure, so this reset is reached either
  // way.
  ini_set_value(INI_DPC_MODE, INI_DPC_MODE_NONE);
}

TEST_F(ArchCheck, InstanceSystemsMissing) {
  // The text itself is valid: it is read again unchanged further down and passes, so the errors
  // before that come from the instance systems alone.
  const std::string text = local("LOC", "loc") + "[RT]\nARCH_TYPE = REALTIME\nARCH_DEST = EP02\n";
  std::string out;
  EXPECT_EQ(read_logged(text, &out), -9501);  // MAL_INI 0
  EXPECT_NE(out.find("Mal sys not configured, please check MAL_INI in kx.ini\n"),
            std::string::npos);
  // SYNC needs the mail system and the network server together, and so fails with the same code
  // but a message naming both.
  EXPECT_EQ(read_logged(local("LOC", "loc") + "[SY]\nARCH_TYPE = SYNC\nARCH_DEST = EP02\n", &out),
            -9501);
  EXPECT_NE(out.find("Mal sys or Npi sys not configured, MAL_INI not configured in kx.ini or "
                     "NETSVR_SHM_KEY not configured in kx.ini\n"),
            std::string::npos);
  // With a network server configured the check of a plain start is skipped;
  // check mode 2 makes it, and the network-server record is not set up.
  ini_set_value(INI_NETSVR_SHM_KEY, 1234);
  EXPECT_EQ(read(text), 0);
  EXPECT_EQ(arch_cfg_sys_init_with_check(&env, nullptr, 0, 2, 0, 1), -11211);
}

TEST_F(ArchCheck, WaitApplyDefaults) {
  mal(archtest::kSites);
  const std::string l = local("LOC", "loc");
  ASSERT_EQ(read(l + "[TM]\nARCH_TYPE = TIMELY\nARCH_DEST = EP02\n"), 0);
  // Records keep the order of the sections: 0 is the LOCAL archive and 1 the one after it.
  EXPECT_EQ(nth(1)->dest_wait_apply, 1u);
  EXPECT_EQ(nth(1)->failover, 0u);
  // Without any setting a TIMELY archive turns waiting on, both in its own record and for the
  // whole file.
  EXPECT_EQ(arch_cfg_sys.ARCH_WAIT_APPLY, 1u);
  ASSERT_EQ(read(l + "[RT]\nARCH_TYPE = REALTIME\nARCH_DEST = EP02\n"), 0);
  EXPECT_EQ(nth(1)->dest_wait_apply, 0u);
  // The next read starts from defaults: the 1 left by the TIMELY archive is gone, and REALTIME
  // alone leaves waiting off unless the file asks for it.
  EXPECT_EQ(arch_cfg_sys.ARCH_WAIT_APPLY, 0u);
  ASSERT_EQ(read("ARCH_WAIT_APPLY = 1\n" + l + "[RT]\nARCH_TYPE = REALTIME\nARCH_DEST = EP02\n"),
            0);
  EXPECT_EQ(nth(1)->dest_wait_apply, 1u);
}

TEST_F(ArchCheck, UnknownTimerWhenTimersAreLookedUp) {
  const std::string text =
      local("LOC", "loc") + "[AS]\nARCH_TYPE = ASYNC\nARCH_DEST = EP02\nARCH_TIMER_NAME = T9\n";
  EXPECT_TRUE(testsupport::write_file(path(), text));
  testing::internal::CaptureStderr();
  // The third argument asks for the timer to be looked up. T9 is defined nowhere, so the start
  // fails with -823, while the file cases above name a timer T that does not exist and still pass.
  EXPECT_EQ(arch_cfg_sys_init(&env, nullptr, 1, 0), -823);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Archive [AS] is ASYNC type, but timer T9 not found"),
            std::string::npos);
}

// Bounds that the reader already keeps out, as a record made otherwise
// (an edit) may carry them.
TEST_F(ArchCheck, LocalBoundsOfOneDestination) {
  // Each failing row has one value out of range, so the code returned names the field. The limits
  // show in pairs: a file size of 64 or 2048 passes and 63 or 2049 does not, a flush size of 128
  // passes and 129 does not, and a hang flag of 2 passes and 3 does not.
  const struct {
    udint4 space, flush, size;
    udint2 hang;
    sdint4 rc;
  } cases[] = {{0, 0, 64, 0, 0},
               {100, 2, 1024, 1, -956},
               {1024, 129, 1024, 1, -975},
               {0, 2, 63, 1, -950},
               {0, 2, 2049, 1, -950},
               {0, 2, 1024, 3, -957},
               {2147483647u, 128, 2048, 2, 0}};
  for (const auto &c : cases) {
    arch_cfg d;
    // arch_init comes first, because the record is a plain local variable and only a few of its
    // fields are set here.
    arch_init(&d, "L");
    d.arch_type = ARCH_TYPE_LOCAL;
    arch_cfg_set_dest(&d, dir("b").c_str());
    d.space_limit = c.space;
    d.flush_buf_size = c.flush;
    d.file_size = c.size;
    d.hang_flag = c.hang;
    testing::internal::CaptureStderr();
    EXPECT_EQ(arch_cfg_validate(&env, &d, 0, 0), c.rc) << c.space << " " << c.size;
    // The captured text is dropped, but the capture has to be ended: googletest allows one at a
    // time, and the next pass starts another.
    testing::internal::GetCapturedStderr();
  }
  // No record at all counts as valid, while a type number without a meaning gives -807.
  EXPECT_EQ(arch_cfg_validate(&env, nullptr, 0, 0), 0);
  arch_cfg d;
  arch_init(&d, "X");
  arch_cfg_set_dest(&d, "x");
  d.arch_type = 10;
  EXPECT_EQ(arch_cfg_validate(&env, &d, 0, 0), -807);
}

TEST_F(ArchCheck, SendDelayAndSubscriptionBounds) {
  // Each limit is tried on both sides: a delay of 1440 and 1441, a subscribe mode of 3 and 4, a
  // threshold of 1024 and 1025.
  const struct {
    udint2 type;
    udint4 delay, mode, threshold;
    sdint4 rc;
  } cases[] = {
      {ARCH_TYPE_ASYNC, 1440, 0, 0, -9501},  // past the delay: no mail sites (MAL_INI 0)
      {ARCH_TYPE_ASYNC, 1441, 0, 0, -971},     {ARCH_TYPE_SUBSCRIBE, 1440, 3, 1024, 0},
      {ARCH_TYPE_SUBSCRIBE, 1441, 1, 0, -971}, {ARCH_TYPE_SUBSCRIBE, 0, 4, 0, -803},
      {ARCH_TYPE_SUBSCRIBE, 0, 1, 1025, -803},
  };
  ini_set_value(INI_ARCH_INI, 1);
  for (const auto &c : cases) {
    arch_cfg d;
    arch_init(&d, "D");
    d.arch_type = c.type;
    arch_cfg_set_dest(&d, c.type == ARCH_TYPE_ASYNC ? "EP02" : "u@192.0.2.9:5236");
    // A record made by hand does not pass through the reader, so the instance name has to be
    // filled in beside the destination.
    strcpy(d.inst_names[0], "EP02");
    strcpy(d.timer_name, "T");
    d.send_delay = c.delay;
    d.subscribe_mode = c.mode;
    d.threshold = c.threshold;
    testing::internal::CaptureStderr();
    EXPECT_EQ(arch_cfg_validate(&env, &d, 0, 0), c.rc) << c.type << " " << c.delay;
    testing::internal::GetCapturedStderr();
  }
}

TEST_F(ArchCheck, SubscriberMustNotLeadBack) {
  // SELF has no port and is still found to be this server. LAST has this server as its second
  // address, so the whole list has to be searched, while OTHER names the same host with port 6000
  // and leads elsewhere.
  svc("SELF = 127.0.0.1\n"
      "OTHER = (192.0.2.1:5236, 127.0.0.1:6000)\n"
      "LAST = 192.0.2.1:1, 127.0.0.1:5236\n");
  const struct {
    const char *text;
    sdint4 rc;
  } cases[] = {
      {"u/p@127.0.0.1:5236", -952},
      {"u/p@127.0.0.1:5237", 0},
      {"u/p@192.0.2.9:5236", 0},
      {"u/p@192.0.2.9:5", -838},
      {"u/p@192.0.2.9:65536", -838},
      {"u/p@192.0.2.9:52a6", -838},
      {"u/p@localhost", 0},
      {"u/p@SELF", -952},
      {"u/p@self", -952},
      {"u/p@OTHER", 0},
      {"u/p@LAST", -952},
      {"u/p@NOSUCH", -808},
      {"", -808},
      {"\"u", -803},
  };
  for (const auto &c : cases) EXPECT_EQ(arch_cfg_check_subscb_dest(&env, c.text), c.rc) << c.text;
  EXPECT_EQ(arch_cfg_check_subscb_svc(&env, "SELF"), -952);
  // Without the service file no name can be resolved, so the name that led back a moment ago is
  // now merely unknown.
  ASSERT_EQ(unlink((svcdir + "/kx_svc.conf").c_str()), 0);
  EXPECT_EQ(arch_cfg_check_subscb_svc(&env, "SELF"), -808);
}

TEST(ArchMask, PasswordOfAConnectString) {
  // The password runs from the first slash outside quotes to the next @ or brace outside quotes.
  // In the third case the slash inside "a/b" is passed over and the unquoted password ends at its
  // first @; in the fourth the quotes keep p@w whole. Six stars stand for a password of any
  // length, so "p" looks like "secret".
  const struct {
    const char *text, *shown;
  } cases[] = {
      {"u/secret@h:5236", "u/******@h:5236"},
      {"u/secret", "u/******"},
      {"\"a/b\"/se@cret@h", "\"a/b\"/******@cret@h"},
      {"u/\"p@w\"@h", "u/******@h"},
      {"u@h:1", "u@h:1"},
      {"u/p{opt}", "u/******{opt}"},
  };
  for (const auto &c : cases) {
    char out[128];
    arch_cfg_mask_connect_str(c.text, out, sizeof out);
    EXPECT_STREQ(out, c.shown) << c.text;
  }
}

TEST_F(ArchCheck, SyncOnAStandby) {
  mal(archtest::kSites);
  ASSERT_EQ(read(local("LOC", "loc") + "[SY]\nARCH_TYPE = SYNC\nARCH_DEST = EP02\n"), 0);
  // The check works on the configuration read just before and depends on its argument: the same
  // SYNC archive is accepted for 1 and refused for 2.
  EXPECT_EQ(arch_cfg_sys_check_low(1), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(arch_cfg_sys_check_low(2), -807);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Can not configure sync arch on SYNC or ASYNC standby database\n"),
            std::string::npos);
}

TEST_F(ArchCheck, ChangesOfADestination) {
  mal(archtest::kSites);
  ASSERT_EQ(
      read(local("LOC", "loc") + "[TM]\nARCH_TYPE = TIMELY\nARCH_DEST = EP02\n" +
           "[REM]\nARCH_TYPE = REMOTE\nARCH_DEST = EP03\nARCH_INCOMING_PATH = " + dir("in") + "\n"),
      0);
  arch_cfg *loc = nth(0), *tm = nth(1), *rem = nth(2);
  // A record with nothing but its type set stands for a change that leaves the other settings
  // alone. The call may fill such a record from the old one, so n is made anew before most cases.
  auto rec = [](udint2 type) {
    arch_cfg r;
    arch_init(&r, "");
    r.arch_type = type;
    return r;
  };
  arch_cfg n = rec(ARCH_TYPE_LOCAL);
  EXPECT_EQ(arch_cfg_validate_for_modify(&env, nullptr, loc, 0, ""), 0);
  EXPECT_EQ(arch_cfg_validate_for_modify(&env, &n, loc, 0, ""), 0);
  // The flag says that failover is being changed, which a LOCAL archive does not have; the same
  // record without the flag passed above.
  EXPECT_EQ(arch_cfg_validate_for_modify(&env, &n, loc, ARCH_CHG_FAILOVER, ""), -802);
  n.space_limit = 100;
  EXPECT_EQ(arch_cfg_validate_for_modify(&env, &n, loc, 0, ""), -956);
  n = rec(ARCH_TYPE_LOCAL);
  n.file_size = 10;
  EXPECT_EQ(arch_cfg_validate_for_modify(&env, &n, loc, 0, ""), -950);
  n = rec(ARCH_TYPE_LOCAL);
  // The change is made to a copy, so the TIMELY archive in the configuration keeps its single
  // instance for the cases below.
  arch_cfg vlx = *tm;
  vlx.n_inst = 2;
  EXPECT_EQ(arch_cfg_validate_for_modify(&env, &n, &vlx, 0, ""), -963);
  // None of these numbers is a type that an archive can be changed to.
  for (udint2 t : {0, 7, 8, 10}) {
    n = rec(t);
    EXPECT_EQ(arch_cfg_validate_for_modify(&env, &n, loc, 0, ""), -807) << t;
  }
  // Failover: new's type when the second byte of the flags is 1.
  n = rec(ARCH_TYPE_TIMELY);
  // With the plain flag the old record's type decides: LOCAL is refused although the new type is
  // TIMELY, and the TIMELY one passes. The further flag makes the new type count, so the LOCAL
  // record gets past this rule.
  EXPECT_EQ(arch_cfg_validate_for_modify(&env, &n, loc, ARCH_CHG_FAILOVER, ""), -802);
  EXPECT_EQ(arch_cfg_validate_for_modify(&env, &n, tm, ARCH_CHG_FAILOVER, ""), 0);
  EXPECT_EQ(arch_cfg_validate_for_modify(&env, &n, loc, ARCH_CHG_FAILOVER | ARCH_CHG_OTHER, ""),
            -808);  // past the failover rule: LOCAL's instance is no mail site
  // REALTIME beside a TIMELY other than the one changed.
  n = rec(ARCH_TYPE_REALTIME);
  // Changing loc would leave TM in place as a TIMELY archive beside the new REALTIME one; changing
  // TM itself leaves none.
  EXPECT_EQ(arch_cfg_validate_for_modify(&env, &n, loc, 0, ""), -846);
  EXPECT_EQ(arch_cfg_validate_for_modify(&env, &n, tm, 0, ""), 0);
  // REMOTE: the incoming path is in timer_name.
  n = rec(ARCH_TYPE_REMOTE);
  EXPECT_EQ(arch_cfg_validate_for_modify(&env, &n, loc, 0, ""), -964);
  EXPECT_EQ(arch_cfg_validate_for_modify(&env, &n, rem, 0, ""), 0);
  // An empty path is taken over from the old record and written into the new one. A LOCAL record
  // has none to give, hence the -964 above.
  EXPECT_STREQ(n.timer_name, dir("in").c_str());
  arch_cfg_sys.ARCH_LOCAL_SHARE = 1;
  n = rec(ARCH_TYPE_REMOTE);
  strcpy(n.timer_name, dir("in2").c_str());
  // With ARCH_LOCAL_SHARE at 1 the move to another incoming path is refused; the same record
  // passes once it is 0 again.
  EXPECT_EQ(arch_cfg_validate_for_modify(&env, &n, rem, 0, ""), -972);
  arch_cfg_sys.ARCH_LOCAL_SHARE = 0;
  EXPECT_EQ(arch_cfg_validate_for_modify(&env, &n, rem, 0, ""), 0);
  // ASYNC: the timer of a REMOTE is no timer.
  n = rec(ARCH_TYPE_ASYNC);
  testing::internal::CaptureStderr();
  // The REMOTE record holds a path where other types hold a timer. Taken over, it would be looked
  // up and give -823, so -955 shows that it was left behind.
  EXPECT_EQ(arch_cfg_validate_for_modify(&env, &n, rem, 0, ""), -955);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Archive type is ASYNC, but not configured timer.\n"),
            std::string::npos);
  strcpy(n.timer_name, "T9");
  EXPECT_EQ(arch_cfg_validate_for_modify(&env, &n, rem, 0, ""), -823);
  // SUBSCRIBE: the statement's DEST text is checked, else old's.
  n = rec(ARCH_TYPE_SUBSCRIBE);
  // The blanks around the address must not hide it: it is still recognised as this server.
  EXPECT_EQ(arch_cfg_validate_for_modify(&env, &n, loc, 0, "  u/p@127.0.0.1:5236 "), -952);
  EXPECT_EQ(arch_cfg_validate_for_modify(&env, &n, loc, 0, "u/p@192.0.2.9:1"), -838);
  // A good address gets past the destination check and the change then stops at the timer, for
  // which the new record has no name.
  EXPECT_EQ(arch_cfg_validate_for_modify(&env, &n, loc, 0, "u/p@192.0.2.9:5236"), -823);
}

}  // namespace
