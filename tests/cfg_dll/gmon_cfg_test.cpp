// kxgrpmon.ini: sections, keys, validation with the port conflict rules, a
// group added from a command text, and the writer's text read back.
#include "cfg_dll/gmon_cfg.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cfg_dll/cssm_cfg.h"
#include "cfg_dll/ini_line.h"
#include "monitor_env.h"

namespace {

#include "monitor_addr_ref.inc"

// Loads group monitor settings from a text, then checks the structure built, the messages and the
// text written back. The fixture's init puts the text into a file and loads it into the global
// g_gmon_cfg_sys. Tests look groups up with grp, write the settings out with render and extend
// them with add. Many error cases are a valid text with one thing changed. A load that fails
// leaves no groups or instances, and a command that fails leaves the loaded settings as they were.
const char *kBase =
    "MON_NAME = GM\n"
    "MON_INST_NUM = 1\n"
    "MON_ID = 1\n"
    "GMON_PORT = 5000\n"
    "GMON_STARTUP_CMD = /opt/bin/kxmonitor /opt/kxmonitor.ini\n"
    "[G1]\n"
    "MON_INST_OGUID = 1\n"
    "MON_DW_IP = (3,192.0.2.1:5236/192.0.2.2:5236)\n"
    "MON_DW_IP = (8,192.0.2.3:5236)\n"
    "MON_DW_IP = [2001:db8::1]:5236\n"
    "MON_RAFT_PORT = 7001\n"
    "[G2]\n"
    "MON_INST_OGUID = 2\n"
    "MON_DW_IP = 192.0.2.4:5236\n"
    "MON_RAFT_PORT = 7002\n"
    "MON_STARTUP_CMD = service kxmon start\n"
    "[I1]\n"
    "MON_HOST = 192.0.2.100\n"
    "MON_INST_ID = 1\n"
    "GMON_INST_PORT = 6000\n";

// What the writer makes of kBase. Keys are padded to 21 columns and each value is followed by
// eight blanks. GMON_PORT comes out as the 6000 of the own instance and not the 5000 in the file,
// the priority 8 is left out while 3 is kept, and MON_DW_CONFIRM appears although kBase does not
// set it.
const char *kBaseText =
    "#grpmon configuration file\n\n"
    "\tMON_DW_CONFIRM       = 1        \n"
    "\tMON_INST_NUM         = 1        \n"
    "\tMON_ID               = 1        \n"
    "\tMON_NAME             = GM        \n"
    "\tGMON_PORT            = 6000        \n"
    "\tGMON_STARTUP_CMD     = /opt/bin/kxmonitor /opt/kxmonitor.ini        \n"
    "\n[G1]\n"
    "\tMON_INST_OGUID       = 1        \n"
    "\tMON_DW_IP            = (3,192.0.2.1:5236/192.0.2.2:5236)        \n"
    "\tMON_DW_IP            = 192.0.2.3:5236        \n"
    "\tMON_DW_IP            = [2001:db8::1]:5236        \n"
    "\tMON_RAFT_PORT        = 7001        \n"
    "\n[G2]\n"
    "\tMON_INST_OGUID       = 2        \n"
    "\tMON_DW_IP            = 192.0.2.4:5236        \n"
    "\tMON_RAFT_PORT        = 7002        \n"
    "\tMON_STARTUP_CMD      = service kxmon start        \n"
    "\n[I1]\n"
    "\tMON_HOST             = 192.0.2.100        \n"
    "\tMON_INST_ID          = 1        \n"
    "\tGMON_INST_PORT       = 6000        \n";

// Stops right after the last "= ", so a test must append the port of instance 2 and a line end.
// The instances stand in the order 3, 1, 2 to make sorting visible, and MON_ID 2 makes I2 the own
// instance.
const char *kThree =
    "MON_NAME = GM\nMON_INST_NUM = 3\nMON_ID = 2\nMON_VOTE_INTERVAL = 100\n"
    "MON_BRO_INTERVAL = 600\nGMON_STARTUP_CMD = service x\n"
    "[G1]\nMON_INST_OGUID = 1\nMON_MID = 11\nMON_DW_IP = 192.0.2.1:5236\n"
    "MON_RAFT_PORT = 7001:7002:7003\nMON_RAFT_PRIORITY = 1:2:3\n"
    "[I3]\nMON_INST_ID = 3\nMON_HOST = 192.0.2.13\nGMON_INST_PORT = 6003\n"
    "[I1]\nMON_INST_ID = 1\nMON_HOST = 192.0.2.11\nGMON_INST_PORT = 6001\n"
    "[I2]\nMON_INST_ID = 2\nMON_HOST = 192.0.2.12\nGMON_INST_PORT = ";

class Gmon : public MonEnv {
 protected:
  // The settings are global, so they are released after each test, before the base class cleans
  // up.
  void TearDown() override {
    gmon_cfg_sys_destroy(&g_gmon_cfg_sys);
    MonEnv::TearDown();
  }
  // Only the load itself runs between capture and release, so out and err hold its messages and
  // nothing from the test. They are to be read after release.
  sdint4 init(const std::string &text) {
    std::string p = file("kxgrpmon.ini", text);
    capture();
    sdint4 rc = gmon_cfg_sys_init(nullptr, p.c_str());
    release();
    return rc;
  }
  // The writer is given no buffer size, so the buffer must have the full GMON_TEXT_MAX bytes.
  std::string render() {
    std::vector<char> buf(GMON_TEXT_MAX);
    EXPECT_EQ(gmon_cfg_sys_write_to_rec(buf.data()), 0);
    return buf.data();
  }
  // The look-up ignores case and returns null for an unknown name. Because of the cast, pass the
  // names of groups only, not of instances.
  gmon_grp *grp(const char *name) {
    return (gmon_grp *)gmon_cfg_find_by_name(&g_gmon_cfg_sys, name);
  }
  // A group pointer must come back exactly when the call succeeds. The message and the name stay
  // in err_text and name_out for the caller to check.
  sdint4 add(const std::string &text) {
    gmon_grp *g = nullptr;
    capture();
    sdint4 rc = gmon_cfg_add_grp(&g, text.c_str(), "cmd", err_text, name_out);
    release();
    EXPECT_EQ(rc == 0, g != nullptr);
    return rc;
  }
  char err_text[GMON_ERR_TEXT_LEN] = {0};
  char name_out[GMON_NAME_MAX + 1] = {0};
};

TEST_F(Gmon, ReadsGroupsAndInstances) {
  ASSERT_EQ(init(kBase), 0) << err;
  gmon_cfg_sys *s = gmon_cfg_sys_get();
  EXPECT_EQ(s->n_grp, 2u);
  EXPECT_EQ(s->GMON_PORT, 6000);  // the own instance's port
  EXPECT_EQ(gmon_cfg_get_self_id(), 1u);
  // kBase does not set this interval, so 60 is the default.
  EXPECT_EQ(s->GMON_RESTART_INTERVAL, 60u);
  gmon_grp *g1 = grp("g1");
  ASSERT_NE(g1, nullptr);
  ASSERT_EQ(g1->n_dw, 3u);
  EXPECT_EQ(g1->dw[0].takeover_priority, 3u);
  EXPECT_EQ(g1->dw[0].n_addr, 2u);
  EXPECT_EQ(g1->dw[1].takeover_priority, 8u);
  // The brackets belong to the notation and not to the host. They are removed, and the address is
  // marked as IPv6.
  EXPECT_STREQ(g1->dw[2].host[0], "2001:db8::1");
  EXPECT_EQ(g1->dw[2].is_ipv6[0], 1u);
  EXPECT_EQ(g1->dw[0].is_ipv6[0], 0u);
  // G1 has no start command of its own and takes the global one. Since that runs kxmonitor, three
  // arguments are added, with the own instance's port 6000, so the command must be built after
  // that port has replaced 5000.
  EXPECT_STREQ(g1->startup_cmd,
               "/opt/bin/kxmonitor /opt/kxmonitor.ini MON_TYPE=1 GMON_PORT=6000 OGUID=1");
  EXPECT_EQ(g1->is_kxmonitor, 1);
  EXPECT_STREQ(grp("G2")->startup_cmd, "service kxmon start");
  EXPECT_EQ(grp("G2")->is_kxmonitor, 0);
}

TEST_F(Gmon, RenderedAndReadBack) {
  ASSERT_EQ(init(kBase), 0) << err;
  std::string text = render();
  EXPECT_EQ(text, kBaseText);
  // Loading again replaces what was loaded before. If the groups were added to the old ones, the
  // names would clash.
  ASSERT_EQ(init(text), 0) << err;
  EXPECT_EQ(render(), text);
  EXPECT_EQ(grp("G1")->dw[2].is_ipv6[0], 1u);

  // Keys of 21 characters take no padding: "= " follows at once.
  ASSERT_EQ(init(std::string(kBase) + "MON_TAKEOVER_SHUTDOWN = 5\nGMON_RESTART_INTERVAL = 90\n"), 0)
      << err;
  text = render();
  EXPECT_NE(text.find("\tMON_TAKEOVER_SHUTDOWN= 5        \n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tGMON_RESTART_INTERVAL= 90        \n"), std::string::npos) << text;
  ASSERT_EQ(init(text), 0) << err;
  // Both keys stood below the [I1] section in the first text and still reached the global
  // settings, as they did again when read from the head of the written text.
  EXPECT_EQ(g_gmon_cfg_sys.MON_TAKEOVER_SHUTDOWN, 5u);
  EXPECT_EQ(g_gmon_cfg_sys.GMON_RESTART_INTERVAL, 90u);

  // A group added by command and one removed: the file written then reads
  // back into the same groups.
  ASSERT_EQ(add("GROUP_NAME=G3 MON_INST_OGUID=3 MON_DW_IP=(2,192.0.2.5:1/[::1]:2) "
                "MON_RAFT_PORT=7003 MON_STARTUP_CMD=service g3"),
            0)
      << err_text;
  // Freeing a group also takes it out of the list, so the text written next no longer contains it.
  gmon_cfg_grp_free(grp("G1"));
  text = render();
  ASSERT_EQ(init(text), 0) << err;
  EXPECT_EQ(render(), text);
  EXPECT_EQ(g_gmon_cfg_sys.n_grp, 2u);
  EXPECT_EQ(grp("G1"), nullptr);
  ASSERT_NE(grp("G3"), nullptr);
  EXPECT_EQ(grp("G3")->dw[0].takeover_priority, 2u);
  EXPECT_STREQ(grp("G3")->dw[0].host[1], "::1");
}

TEST_F(Gmon, AddressTextsFollowTheReference) {
  gmon_cfg_sys sys{};
  for (const MonAddrRef &r : k_mon_addr_ref) {
    SCOPED_TRACE(r.text);
    gmon_grp *g = nullptr;
    // A fresh group is made for each text and destroyed at the end of the pass, so an address
    // cannot clash with an earlier one.
    ASSERT_EQ(gmon_cfg_grp_create(&sys, "G", &g, "t", nullptr, 0), 0);
    capture();
    sdint4 rc = gmon_cfg_grp_add_value(&sys, g, "MON_DW_IP", r.text, nullptr, 0);
    release();
    EXPECT_EQ(rc, r.gmon_ok ? 0 : -803);
    if (r.gmon_ok) {
      EXPECT_STREQ(g->dw[0].host[0], r.gmon_host);
      EXPECT_EQ(g->dw[0].port[0], r.gmon_port);
      // The mark follows the brackets in the text, not the look of the host.
      EXPECT_EQ(g->dw[0].is_ipv6[0], (udint4)r.gmon_bracketed);
    }
    gmon_cfg_sys_destroy(&sys);
  }
}

TEST_F(Gmon, SectionKindIsItsFirstKey) {
  // G9 starts with MON_STARTUP_CMD, which is a group key and makes the section a group. The
  // MON_HOST further down cannot change that any more.
  std::string text = std::string(kBase) +
                     "[G9]\nMON_STARTUP_CMD = service g9\nMON_INST_OGUID = 9\n"
                     "MON_DW_IP = 192.0.2.9:1\nMON_RAFT_PORT = 7009\n"
                     "MON_HOST = 192.0.2.1\n";
  // MON_DW_IP in an instance section and MON_HOST in a group section are
  // passed over; a group key before any section too.
  text.insert(0, "MON_DW_IP = 192.0.2.200:1\n");
  // A section without keys becomes neither a group nor an instance. As an instance it would break
  // the match with MON_INST_NUM 1.
  text += "[I1b]\n";
  ASSERT_EQ(init(text), 0) << err;
  ASSERT_NE(grp("G9"), nullptr);
  EXPECT_STREQ(grp("G9")->MON_STARTUP_CMD, "service g9");
  EXPECT_EQ(grp("G9")->n_dw, 1u);
  // Here MON_HOST comes first and makes X an instance, although a group key follows.
  std::string inst = std::string(kBase) + "[X]\nMON_HOST = 192.0.2.7\nMON_DW_IP = 192.0.2.8:1\n";
  // X is an instance: with two, MON_INST_NUM 1 no longer matches.
  EXPECT_EQ(init(inst), -803);
  EXPECT_NE(err.find("Invalid MON_INST_NUM(1), must equal to the number of instances configured!"),
            std::string::npos)
      << err;
}

TEST_F(Gmon, BadLinesOfTheFile) {
  // The codes differ by kind: -801 for a section name used twice, -802 for a key that does not fit
  // into a group section, and -803 for bad values. An unknown key before the first section gives
  // -803 as well. Several numbers lie just outside their limits, such as 1023 against 1024 and
  // 2049 against 2048.
  struct Case {
    std::string text;
    sdint4 rc;
    const char *message;
  } cases[] = {
      {"[]\n", -803, "Invalid [group_name], empty or length more than 16!\n"},
      {"[ABCDEFGHIJKLMNOPQ]\nMON_DW_IP = 192.0.2.1:1\n", -803,
       "Invalid [group_name], empty or length more than 16!\n"},
      {"[ABCDEFGHIJKLMNOPQ]\nMON_HOST = h\n", -803,
       "Invalid [inst_name], empty or length more than 16!\n"},
      {"[global]\nMON_DW_IP = 192.0.2.1:1\n", -803,
       "Invalid group name[global], cannot use same string which was used in kxgrpmon "
       "command.\n"},
      {"[State]\nMON_DW_IP = 192.0.2.1:1\n", -803, "cannot use same string"},
      {"[G]\nMON_DW_IP = 192.0.2.1:1\n[g]\nMON_HOST = h\n", -801, "subname [g] is duplicated in "},
      {"MON_FOO = 1\n", -803,
       "Invalid [group_name] or the file contains unrecognized characters!\n"},
      {"[G]\nMON_DW_IP = 192.0.2.1:1\nMON_FOO = 1\n", -802, "Invalid configuration para.\n"},
      {"[G]\nMON_DW_IP = 192.0.2.1:1\nMON_PORT = 6000\n", -802, "Invalid configuration para.\n"},
      {"[G]\nMON_DW_IP = 192.0.2.1:1\nMON_GROUP_NAME = x\n", -802, "Invalid configuration para."},
      {"MON_NAME = '" + std::string(257, 'n') + "'\n", -803, "Value is overlength.\n"},
      {"GMON_PORT = 12ab\n", -803, "This configuration para should be integer.\n"},
      {"GMON_PORT = 1023\n", -803, "GMON_PORT is invalid(must between 1024~65534)!\n"},
      {"GMON_LOG_PATH = '/a;b'\n", -803, "GMON_LOG_PATH is invalid!\n"},
      {"GMON_STARTUP_CMD = ''\n", -803, "GMON_STARTUP_CMD value is invalid, can not set null\n"},
      {"GMON_RESTART_INTERVAL = 2\n", -803,
       "GMON_RESTART_INTERVAL value is invalid(must be 3~86400)!\n"},
      {"GMON_LOG_FLAG = 2\n", -803, "GMON_LOG_FLAG must be 0 or 1!\n"},
      {"MON_DW_CONFIRM = 2\n", -803, "MON_DW_CONFIRM must be 1 or 0!\n"},
      {"MON_LOG_INTERVAL = 4\n", -803,
       "MON_LOG_INTERVAL value is invalid(must be 0 or 1 or 5~3600)!\n"},
      {"MON_LOG_FILE_SIZE = 2049\n", -803,
       "MON_LOG_FILE_SIZE value is invalid(must between 16~2048)!\n"},
      {"MON_LOG_SPACE_LIMIT = 4097\n", -803,
       "MON_LOG_SPACE_LIMIT value is invalid(must be 0 or 256~4096)!\n"},
      {"MON_LOG_FLAG = 2\n", -803, "MON_LOG_FLAG must be 0 or 1!Read ini file("},
      {"MON_INST_NUM = 2\n", -803, "MON_INST_NUM must be odd!\n"},
      {"MON_INST_NUM = 0\n", -803, "MON_INST_NUM is invalid(must between 1~5)!\n"},
      {"MON_HB_INTERVAL = 601\n", -803, "MON_HB_INTERVAL is invalid(must between 5~600)!\n"},
      {"MON_BRO_INTERVAL = 4\n", -803, "MON_BRO_INTERVAL is invalid(must between 5~600)!\n"},
      {"MON_VOTE_INTERVAL = 3600001\n", -803,
       "MON_VOTE_INTERVAL is invalid(must between 10~3600000)!\n"},
      {"MON_ID = 10\n", -803, "MON_ID is invalid(must between 1~9)!\n"},
      {"MON_NAME = ABCDEFGHIJKLMNOPQ\n", -803, "MON_NAME is invalid!\n"},
      {"MON_TAKEOVER_SHUTDOWN = 86401\n", -803,
       "MON_TAKEOVER_SHUTDOWN is invalid(must between 0~86400)!\n"},
      {"MON_MESSAGE_CHECK = 2\n", -803, "MON_MESSAGE_CHECK must be 0 or 1!\n"},
      {"MON_WALLET_LOCATION = '/w;x'\n", -803, "MON_WALLET_LOCATION is invalid!\n"},
      {"[G]\nMON_INST_OGUID = 2147483648\n", -803,
       "MON_INST_OGUID must between 0 and 2147483647!\n"},
      {"[G]\nMON_MID = 0\n", -803, "MON_MID must between 1 and 2147483647!\n"},
      {"[G]\nMON_DW_IP = (9,192.0.2.1:1)\n", -803, "Invalid MON_DW_IP value: (9,192.0.2.1:1)!\n"},
      {"[G]\nMON_DW_IP = 192.0.2.1:1/192.0.2.1:2/192.0.2.1:3/192.0.2.1:4/192.0.2.1:5\n", -803,
       "Invalid MON_DW_IP value: "},
      {"[G]\nMON_DW_IP = 192.0.2.1:1\n[H]\nMON_DW_IP = 192.0.2.1:1\n", -803,
       "Configured same ip:port[192.0.2.1:1]!\n"},
      {"[G]\nMON_RAFT_PORT = 1023\n", -803, "Invalid MON_RAFT_PORT value: 1023!\n"},
      {"[G]\nMON_RAFT_PORT = 7001:\n", -803, "Invalid MON_RAFT_PORT value: 7001:!\n"},
      {"[G]\nMON_RAFT_PORT = 1:2:3:4:5:6:7:8:9:10\n", -803, "Invalid MON_RAFT_PORT value: "},
      {"[G]\nMON_RAFT_PRIORITY = 1:10\n", -803, "Invalid MON_RAFT_PRIORITY value: 1:10!\n"},
      {"[G]\nMON_STARTUP_CMD = ''\n", -803, "MON_STARTUP_CMD value is invalid, can not set null\n"},
      {"[G]\nMON_LOG_PATH = '/l;m'\n", -803, "MON_LOG_PATH is invalid!\n"},
      {"[I]\nMON_INST_ID = 0\n", -803, "MON_INST_ID must between 1 and 9!\n"},
      {"[I]\nMON_VOTE_PRIORITY = 10\n", -803, "MON_VOTE_PRIORITY must between 1 and 9!\n"},
      {"[I]\nGMON_INST_PORT = 65535\n", -803,
       "GMON_INST_PORT is invalid(must between 1024~65534)!\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(init(c.text), c.rc);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Some texts hold a good group before the bad line, and that group must be gone too.
    EXPECT_EQ(g_gmon_cfg_sys.n_grp, 0u);
    EXPECT_EQ(g_gmon_cfg_sys.n_inst, 0u);
  }
  std::string text = "[G]\n";
  // Fills the group to its limit, with a different port on each line so that the check for equal
  // addresses does not strike first. The one line added below is then too many.
  for (int i = 0; i < GMON_DW_MAX; i++)
    text += "MON_DW_IP = 192.0.2.1:" + std::to_string(100 + i) + "\n";
  EXPECT_EQ(init(text + "MON_DW_IP = 192.0.2.2:1\n"), -803);
  EXPECT_NE(err.find("cannot configure more than 33 MON_DW_IP!\n"), std::string::npos);
  // A null or empty path has its own code, unlike a file that cannot be opened.
  EXPECT_EQ(gmon_cfg_sys_init(nullptr, ""), -7039);
  EXPECT_EQ(gmon_cfg_sys_init(nullptr, nullptr), -7039);
}

// Group monitor and CSS monitor files share the reader: a FIFO nobody
// writes is refused at once, a missing file too.
TEST_F(Gmon, FifoAndMissingFilesAreRefusedAtOnce) {
  std::string fifo = dir / "fifo.ini";
  // A plain open for reading would wait here until somebody opens the other end, and the test
  // would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cssm_cfg_sys cssm{};
  for (const std::string &p : {fifo, dir / "none.ini"}) {
    SCOPED_TRACE(p);
    capture();
    EXPECT_EQ(gmon_cfg_sys_init(nullptr, p.c_str()), -140);
    EXPECT_EQ(cssm_cfg_sys_init(nullptr, &cssm, p.c_str()), -140);
    release();
    EXPECT_NE(err.find("Can not open ini file"), std::string::npos);
  }
}

// Numbers: leading zeros skipped, the rest decimal; strtoul base 10 on the
// stripped text is the reference.
TEST_F(Gmon, NumbersAreDecimalAfterTheZeros) {
  // The zeros decide the interesting cases: 010 is ten and not octal eight, and 00060 is sixty.
  // Taking the zero off 0x10 leaves x10, which is no number and must be refused.
  const char *texts[] = {"3", "010", "0x10", "86400", "86401", "00060", "007"};
  for (const char *t : texts) {
    SCOPED_TRACE(t);
    char gate[32];
    snprintf(gate, sizeof gate, "%s", t);
    bool integer = ini_is_integer(gate) != 0;
    const char *p = gate;
    while (*p == '0') p++;
    unsigned long want = strtoul(p, nullptr, 10);
    // Refusal can come from the integer test or from the range 3 to 86400, and both give -803.
    bool ok = integer && want >= 3 && want <= 86400;
    EXPECT_EQ(init(std::string(kBase) + "GMON_RESTART_INTERVAL = " + t + "\n"), ok ? 0 : -803)
        << err;
    if (ok) {
      EXPECT_EQ(g_gmon_cfg_sys.GMON_RESTART_INTERVAL, want);
    }
  }
}

TEST_F(Gmon, InstancesAreOrderedByIdAndOwnTheirRaftPosition) {
  // The file lists the instances as 3, 1, 2, while the list must run 1, 2, 3 with both ends set to
  // match.
  ASSERT_EQ(init(std::string(kThree) + "6002\n"), 0) << err;
  const gmon_inst *i = g_gmon_cfg_sys.inst_first;
  std::vector<udint4> ids;
  for (; i != nullptr; i = i->next) ids.push_back(i->MON_INST_ID);
  EXPECT_EQ(ids, (std::vector<udint4>{1, 2, 3}));
  EXPECT_EQ(g_gmon_cfg_sys.inst_last->MON_INST_ID, 3u);
  EXPECT_EQ(g_gmon_cfg_sys.GMON_PORT, 6002);
  // The file asks for 600 but MON_VOTE_INTERVAL is 100, and the broadcast value is brought down to
  // it.
  EXPECT_EQ(g_gmon_cfg_sys.MON_BRO_INTERVAL, 100);
  // The second RAFT port belongs to instance 2 (192.0.2.12): equal to its
  // GMON_INST_PORT it is refused; in file order it would be instance 1's.
  EXPECT_EQ(init(std::string(kThree) + "7002\n"), -803);
  EXPECT_NE(err.find("Invalid MON_RAFT_PORT in [G1], conflict with GMON_INST_PORT value(7002)!\n"),
            std::string::npos)
      << err;
}

TEST_F(Gmon, ValidationRules) {
  // A complete set of global keys for one instance. It lacks a group, so head alone fails and each
  // case adds the sections it needs.
  const std::string head =
      "MON_NAME = GM\nMON_INST_NUM = 1\nMON_ID = 1\nGMON_PORT = 5000\nGMON_STARTUP_CMD = s\n";
  const std::string i1 = "[I1]\nMON_HOST = 192.0.2.100\nMON_INST_ID = 1\nGMON_INST_PORT = 6000\n";
  // Builds a group section with the keys a group needs, and extra adds whole lines such as ports,
  // which must end with a line end.
  auto group = [](const char *name, int oguid, const char *ip, const char *extra) {
    return std::string("[") + name + "]\nMON_INST_OGUID = " + std::to_string(oguid) +
           "\nMON_DW_IP = " + ip + "\n" + extra;
  };
  // Messages about missing keys of an instance go to standard output and the others to standard
  // error, which on_stdout records. The two groups with OGUID 0 show that 0 is compared like any
  // other number and does not mean unset.
  struct Case {
    std::string text;
    bool on_stdout;
    const char *message;
  } cases[] = {
      {"MON_NAME = GM\n" + group("G", 1, "192.0.2.1:1", ""), false,
       "Must configure GMON_PORT when MON_INST_NUM <= 1.\n"},
      {"MON_NAME = GM\nMON_INST_NUM = 3\n" + group("G", 1, "192.0.2.1:1", ""), false,
       "Invalid MON_VOTE_INTERVAL(0). MON_VOTE_INTERVAL must configurated if MON_INST_NUM > "
       "1.\n"},
      {"MON_NAME = GM\nMON_INST_NUM = 3\nMON_VOTE_INTERVAL = 10\n" +
           group("G", 1, "192.0.2.1:1", ""),
       false,
       "Invalid MON_BRO_INTERVAL(0). MON_BRO_INTERVAL must configurated if MON_INST_NUM > 1.\n"},
      {"GMON_PORT = 5000\n" + group("G", 1, "192.0.2.1:1", ""), false,
       "MON_NAME must be configured.\n"},
      {head + "GMON_PORT = 5000\n", false, "Group num cannot be less than 1 in kxgrpmon.ini!\n"},
      {head + "[G]\nMON_INST_OGUID = 1\n" + i1, false,
       "Group(G) must configure at least one MON_DW_IP!\n"},
      {head + group("G", 1, "192.0.2.1:1", "MON_RAFT_PORT = 7001:7002\n") + i1, false,
       "Invalid MON_RAFT_PORT in [G], MON_INST_NUM is 1!\n"},
      {head + group("G", 1, "192.0.2.1:1", "MON_RAFT_PRIORITY = 1:2\n") + i1, false,
       "Invalid MON_RAFT_PRIORITY in [G], MON_INST_NUM is 1!\n"},
      {head + group("G", 0, "192.0.2.1:1", "") + group("H", 0, "192.0.2.2:1", "") + i1, false,
       "Can not configure same INST_OGUID[0] value in different group!.\n"},
      {head + group("G", 1, "192.0.2.1:1", "MON_MID = 5\n") +
           group("H", 2, "192.0.2.2:1", "MON_MID = 5\n") + i1,
       false, "Can not configure same MON_MID[5] value in different group!.\n"},
      {head + group("G", 1, "192.0.2.1:1", "MON_RAFT_PORT = 7001\n") +
           group("H", 2, "192.0.2.2:1", "") + i1,
       false, "Must configure same number of ports with MON_RAFT_PORT in different group!.\n"},
      {head + group("G", 1, "192.0.2.1:1", "MON_RAFT_PORT = 7001\n") +
           group("H", 2, "192.0.2.2:1", "MON_RAFT_PORT = 7001\n") + i1,
       false, "MON_RAFT_PORT in [G] has been conflicted with which in [H]!.\n"},
      {head + group("G", 1, "192.0.2.1:1", "") + "[I1]\nMON_INST_ID = 1\nGMON_INST_PORT = 6000\n",
       true, "Invalid MON_HOST in [I1]!\n"},
      {head + group("G", 1, "192.0.2.1:1", "") + "[I1]\nMON_INST_ID = 1\nMON_HOST = h\n", true,
       "Invalid GMON_INST_PORT in [I1]!\n"},
      {head + group("G", 1, "192.0.2.1:1", "") + "[I1]\nMON_HOST = h\nGMON_INST_PORT = 6000\n",
       true, "Invalid MON_INST_ID in [I1]!\n"},
      {head + group("G", 1, "192.0.2.1:1", "") +
           "[I1]\nMON_HOST = h\nMON_INST_ID = 2\n"
           "GMON_INST_PORT = 6000\n",
       false, "Invalid MON_ID(1). No such inst!.\n"},
      {"MON_NAME = GM\nGMON_PORT = 5000\n" + group("G", 1, "192.0.2.1:1", ""), false,
       "Must configure GMON_STARTUP_CMD when MON_STARTUP_CMD is not configured!.\n"},
      {head + group("G", 1, "192.0.2.1:1", "MON_RAFT_PORT = 6000\n") + i1, false,
       "Can not configure same GMON_PORT or GMON_INST_PORT with MON_RAFT_PORT value(6000)!\n"},
      {head + "GMON_PORT = 5000\n" + group("G", 1, "192.0.2.1:1", "MON_RAFT_PORT = 5000\n"), false,
       "Can not configure same GMON_PORT or GMON_INST_PORT with MON_RAFT_PORT value(5000)!\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(init(c.text), -803);
    const std::string &want = c.on_stdout ? out : err;
    EXPECT_NE(want.find(c.message), std::string::npos) << "out: " << out << "err: " << err;
    // The message must not appear on the other stream as well.
    EXPECT_EQ((c.on_stdout ? err : out).find(c.message), std::string::npos);
    // These texts pass the line-by-line reading and fail in the checks after it, so complete
    // groups were already built and have to be released.
    EXPECT_EQ(g_gmon_cfg_sys.n_grp, 0u);
    EXPECT_EQ(g_gmon_cfg_sys.n_inst, 0u);
  }
}

TEST_F(Gmon, VotingInstanceRules) {
  std::string three = std::string(kThree) + "6002\n";
  // Each case replaces the first place where from occurs in the valid text, and an empty to
  // removes it. An empty message marks the one change that must be accepted.
  struct Case {
    std::string from, to;
    const char *message;
  } cases[] = {
      {"MON_INST_ID = 1\n", "MON_INST_ID = 3\n",
       "Can not configure same MON_INST_ID value in different inst!.\n"},
      {"MON_HOST = 192.0.2.11\nGMON_INST_PORT = 6001\n",
       "MON_HOST = 192.0.2.13\nGMON_INST_PORT = 6003\n",
       "Can not configure same MON_HOST and GMON_INST_PORT value in different inst!.\n"},
      {"MON_MID = 11\n", "", "Invalid MON_MID in group[G1]. MON_MID must be configurated"},
      {"7001:7002:7003", "7001:7002", "Invalid MON_RAFT_PORT in [G1], MON_INST_NUM is 3!\n"},
      {"1:2:3\n", "1:2\n", "Invalid MON_RAFT_PRIORITY in [G1], MON_INST_NUM is 3!\n"},
      {"7001:7002:7003", "7001:7001:7003", ""},
      {"[I3]\nMON_INST_ID = 3\nMON_HOST = 192.0.2.13\nGMON_INST_PORT = 6003\n", "",
       "Invalid MON_INST_NUM(3), must equal to the number of instances configured!\n"},
  };
  for (const Case &c : cases) {
    std::string text = three;
    size_t at = text.find(c.from);
    // Without this a change in kThree could turn a case into a test of the unmodified text.
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    SCOPED_TRACE(text);
    if (c.message[0] == '\0') {
      // Equal RAFT ports on different hosts are allowed.
      EXPECT_EQ(init(text), 0) << err;
      continue;
    }
    EXPECT_EQ(init(text), -803);
    EXPECT_NE((out + err).find(c.message), std::string::npos) << out << err;
  }
  // Two positions of one group on the same host may not share a RAFT port.
  std::string same = three;
  // 14 is the length of the three ports and 21 that of the host line. Instance 3 moves to the host
  // of instance 1, and positions 1 and 3 now share port 7001 there.
  same.replace(same.find("7001:7002:7003"), 14, "7001:7002:7001");
  same.replace(same.find("MON_HOST = 192.0.2.13"), 21, "MON_HOST = 192.0.2.11");
  EXPECT_EQ(init(same), -803);
  EXPECT_NE(err.find("Can not configure same GMON_RAFT_PORT(7001) in [G1] when "
                     "MON_HOST(192.0.2.11) is same too!\n"),
            std::string::npos)
      << err;
  // A second group may not reuse a RAFT port on the same host.
  std::string two = three +
                    "[G2]\nMON_INST_OGUID = 2\nMON_MID = 12\nMON_DW_IP = 192.0.2.2:5236\n"
                    "MON_RAFT_PORT = 7101:7001:7103\n";
  // Instance 2 moves to the host of instance 1. Position 1 of G1 and position 2 of G2 then both
  // use 7001 on it, so the check has to compare different positions across groups. The other ports
  // are kept distinct so that no other clash is reported first.
  two.replace(two.find("7001:7002:7003"), 14, "7001:7102:7003");
  two.replace(two.find("MON_HOST = 192.0.2.12"), 21, "MON_HOST = 192.0.2.11");
  EXPECT_EQ(init(two), -803);
  EXPECT_NE(err.find("Can not configure same GMON_RAFT_PORT(7001) in [G1] and [G2] when "
                     "MON_HOST(192.0.2.11) is same too!\n"),
            std::string::npos)
      << err;
}

TEST_F(Gmon, StartCommands) {
  // What counts is the name of the program at the start of the command, compared without regard to
  // case and as a whole. kxmonitorx does not match, and neither does kxmonitor given as an
  // argument to service. Without a match the command is used as written, with no arguments added.
  struct Case {
    const char *cmd;
    const char *effective;
    udint2 flag;
  } cases[] = {
      {"service kxmonitor start", "service kxmonitor start", 0},
      {"/x/KxMonitor /x/kxmonitor.ini",
       "/x/KxMonitor /x/kxmonitor.ini MON_TYPE=1 GMON_PORT=6000 OGUID=1", 1},
      {"/x/kxmonitor", "/x/kxmonitor MON_TYPE=1 GMON_PORT=6000 OGUID=1", 1},
      {"/x/kxmonitorx a", "/x/kxmonitorx a", 0},
      {"/x/SerVice_kxmonitor", "/x/SerVice_kxmonitor", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cmd);
    std::string text = kBase;
    // 37 is the length of the command searched for. G1 has no start command of its own, so the
    // replacement reaches it through the global one.
    text.replace(text.find("/opt/bin/kxmonitor /opt/kxmonitor.ini"), 37, c.cmd);
    ASSERT_EQ(init(text), 0) << err;
    EXPECT_STREQ(grp("G1")->startup_cmd, c.effective);
    EXPECT_EQ(grp("G1")->is_kxmonitor, c.flag);
  }
}

TEST_F(Gmon, GroupFromACommandText) {
  ASSERT_EQ(init(kBase), 0) << err;
  const std::string before = render();
  // Drops what the load logged, so that the search below finds only lines written by the command.
  log.clear();
  ASSERT_EQ(add("GROUP_NAME=G3 MON_INST_OGUID=3 MON_DW_IP=(2,192.0.2.5:1/192.0.2.6:1) "
                "MON_RAFT_PORT=7003 MON_STARTUP_CMD=/y/kxmonitor /y/g3.ini"),
            0)
      << err_text;
  EXPECT_STREQ(name_out, "G3");
  gmon_grp *g3 = grp("G3");
  ASSERT_NE(g3, nullptr);
  EXPECT_EQ(g_gmon_cfg_sys.grp_last, g3);
  // The value keeps its blank: it runs up to the next key or, as here, to the end of the text.
  EXPECT_STREQ(g3->MON_STARTUP_CMD, "/y/kxmonitor /y/g3.ini");
  // The added arguments carry the new group's own number 3 together with the shared port 6000.
  EXPECT_STREQ(g3->startup_cmd, "/y/kxmonitor /y/g3.ini MON_TYPE=1 GMON_PORT=6000 OGUID=3");
  // The start command a command text chose is logged, naming the group.
  bool logged = false;
  for (const std::string &l : log)
    logged = logged ||
             (l.find("G3") != std::string::npos && l.find("Start command") != std::string::npos &&
              l.find("/y/kxmonitor /y/g3.ini") != std::string::npos);
  EXPECT_TRUE(logged);
  // Removing the group restores the earlier text exactly, so adding it changed no other setting
  // that is written.
  gmon_cfg_grp_free(g3);
  EXPECT_EQ(render(), before);

  // The name must come first and needs at least one more item after it. Some cases fail at once on
  // their form, while others fail after a group could be built, when it is compared with G1 and
  // G2.
  struct Case {
    const char *text;
    sdint4 rc;
    const char *message;
  } cases[] = {
      {"MON_DW_IP=192.0.2.5:1 GROUP_NAME=G3", -803,
       "The first configuration item should be GROUP_NAME!\n"},
      {"GROUP_NAME=G3", -803, "Invalid configuration format.\n"},
      {"GROUP_NAME", -803, "Invalid configuration format.\n"},
      {"GROUP_NAME=G3 MON_ID=2", -803, "Only allow configure group info!\n"},
      {"GROUP_NAME=G3 GMON_INST_PORT=7000", -803, "Only allow configure group info!\n"},
      {"GROUP_NAME=G3 MON_DW_IP=192.0.2.5:1 =5", -840, "Invalid configuration format.\n"},
      {"GROUP_NAME=G3 MON_DW_IP=192.0.2.5:1 MON_MID=", -803, "Invalid configuration format.\n"},
      {"GROUP_NAME=G3 A=b C=d", -803, "Invalid configuration format.\n"},
      {"GROUP_NAME=G1 MON_DW_IP=192.0.2.5:1", -801, "subname [G1] is duplicated in cmd.\n"},
      {"GROUP_NAME=global MON_DW_IP=192.0.2.5:1", -803, "cannot use same string"},
      {"GROUP_NAME=G3 MON_INST_OGUID=1 MON_DW_IP=192.0.2.5:1 MON_RAFT_PORT=7003", -803,
       "Can not configure same INST_OGUID[1] value in different group!.\n"},
      {"GROUP_NAME=G3 MON_INST_OGUID=3 MON_DW_IP=192.0.2.1:5236 MON_RAFT_PORT=7003", -803,
       "Configured same ip:port[192.0.2.1:5236]!\n"},
      {"GROUP_NAME=G3 MON_INST_OGUID=3 MON_DW_IP=192.0.2.5:1", -803,
       "Must configure same number of ports with MON_RAFT_PORT in different group!.\n"},
      {"GROUP_NAME=G3 MON_INST_OGUID=3 MON_DW_IP=192.0.2.5:1 MON_RAFT_PORT=7001", -803,
       "MON_RAFT_PORT in [G3] has been conflicted with which in [G1]!.\n"},
      {"GROUP_NAME=G3 MON_INST_OGUID=3 MON_MON=1", -802, "Invalid configuration para.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(add(c.text), c.rc);
    EXPECT_NE(std::string(err_text).find(c.message), std::string::npos) << err_text;
    EXPECT_EQ(out + err, "");  // a command's messages go only to its err_text
    // Whatever the stage of the failure, nothing of the new group may remain.
    EXPECT_EQ(render(), before);
  }
  EXPECT_NE(add("GROUP_NAME=ABCDEFGHIJKLMNOPQRS MON_DW_IP=192.0.2.5:1"), 0);
  // A name that is too long is shortened to 13 characters and three dots, which makes 16, the
  // longest name allowed.
  EXPECT_STREQ(name_out, "ABCDEFGHIJKLM...");
}

TEST_F(Gmon, CommandPairs) {
  // A value ends at the last blank before the next key, so it may hold blanks itself: in "A=b c
  // D=e" it is "b c". The stretch between two equal signs needs at least four characters: "bb C"
  // passes and "b D" does not. A missing key gives -840 and a bad value -803.
  struct Case {
    const char *text;
    sdint4 rc;
    const char *key, *value, *rest;
  } cases[] = {
      {"  A=b c  ", 0, "A", "b c", nullptr},
      {"A=bb C=d", 0, "A", "bb", "C=d"},
      {"A=b c D=e", 0, "A", "b c", "D=e"},
      {" A = xyz  D=e", 0, "A", "xyz", "D=e"},
      {"=b", -840, "", "", ""},
      {"b", -840, "", "", ""},
      {"A=", -803, "", "", ""},
      {"A=b D=e", -803, "", "", ""},   // the stretch "b D" is only 3
      {"A=bcde=f", -803, "", "", ""},  // no blank before the next '='
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const char *p = c.text;
    // The parser is not told these sizes, so both buffers must be large enough for the longest key
    // and value with the closing zero.
    char key[129], value[513];
    EXPECT_EQ(gmon_cfg_parse_key_value_str(&p, key, value), c.rc);
    // After a failure the position and both texts are left unchecked, so callers should not rely
    // on them.
    if (c.rc != 0) continue;
    EXPECT_STREQ(key, c.key);
    EXPECT_STREQ(value, c.value);
    // The position becomes null when the text is used up. Otherwise it points at the next key,
    // ready for the next call.
    if (c.rest == nullptr)
      EXPECT_EQ(p, nullptr);
    else
      EXPECT_STREQ(p, c.rest);
  }
}

}  // namespace
