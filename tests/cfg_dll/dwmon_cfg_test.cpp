// kxmonitor.ini from a file and from a text: sections, keys, MON_DW_IP,
// validation, and which console stream each message takes.
#include "cfg_dll/dwmon_cfg.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "cfg_dll/cssm_cfg.h"
#include "cfg_dll/gmon_cfg.h"
#include "cfg_dll/ini_line.h"
#include "monitor_env.h"

namespace {

#include "monitor_addr_ref.inc"

// One group with two watchers: the first has two addresses and an explicit priority of 3, the
// second one address and no priority. No instance section and no MON_INST_NUM are given. The text
// ends inside [GRP1], so whatever a test appends is read after that section has begun.
const char *kOneGroup =
    "MON_DW_CONFIRM = 1\n"
    "[GRP1]\n"
    "MON_INST_OGUID = 45\n"
    "MON_DW_IP = (3,192.0.2.1:5236/192.0.2.2:5236)\n"
    "MON_DW_IP = 192.0.2.3:5236\n";

// Keeps one configuration record, sys, and loads it either from a file through init or from memory
// through init_msg. Both leave the reader's return code to the caller and its console output in
// out and err, so a test checks code, message and stream after a single call. A test may load many
// texts in turn, because each load first drops the previous one.
class Dwmon : public MonEnv {
 protected:
  // Runs after tests that never loaded anything as well, so destroying must cope with the zeroed
  // record. The record goes before the base fixture is taken down, the reverse of the order in
  // which they were set up.
  void TearDown() override {
    dwmon_cfg_sys_destroy(&sys);
    MonEnv::TearDown();
  }
  // The text is written before capturing starts, so the captured output belongs to the reader.
  // Capturing ends before the return, which lets a caller stream err into its own assertion on the
  // result.
  sdint4 init(const std::string &text) {
    // Without this, a second load would zero the list heads while groups and instances still hang
    // from them, and that memory would be lost.
    dwmon_cfg_sys_destroy(&sys);  // the initialisers zero the record
    std::string p = file("kxmonitor.ini", text);
    capture();
    sdint4 rc = dwmon_cfg_sys_init(nullptr, &sys, p.c_str());
    release();
    return rc;
  }
  // The in-memory counterpart of init. The reader is given an explicit byte count, which does not
  // include a terminating zero.
  sdint4 init_msg(const std::string &text) {
    dwmon_cfg_sys_destroy(&sys);
    capture();
    sdint4 rc = dwmon_cfg_sys_init_by_msg(nullptr, &sys, text.data(), (udint4)text.size());
    release();
    return rc;
  }
  // Braces zero the record, since the first init destroys it before anything has been loaded.
  dwmon_cfg_sys sys{};
};

// Runs two splitters over one reference table, so that monitor and CSSM configuration accept and
// refuse the same address texts. Host and port are compared for accepted rows alone; a refused
// text promises nothing about the output buffers.
TEST_F(Dwmon, AddressTextsFollowTheReference) {
  for (const MonAddrRef &r : k_mon_addr_ref) {
    SCOPED_TRACE(r.text);
    char host[DWMON_HOST_MAX + 1];
    udint2 port = 0;
    sdint4 rc = dwmon_cfg_split_ip_port(r.text, host, &port);
    EXPECT_EQ(rc, r.mon_ok ? 0 : -803);
    if (r.mon_ok) {
      EXPECT_STREQ(host, r.mon_host);
      EXPECT_EQ(port, r.mon_port);
    }
    char chost[CSSM_HOST_MAX + 1];
    udint4 cport = 0;
    // Compared with rc rather than with the table, which ties the two splitters to each other. The
    // port goes into a wider type here and is not compared.
    EXPECT_EQ(cssm_cfg_split_ip_port(r.text, chost, &cport), rc);
    if (r.mon_ok) {
      EXPECT_STREQ(chost, r.mon_host);
    }
  }
}

// The value is either a bare address list, which gets priority 8, or "(n,list)" with n from 1 to
// 8. Blanks around the parentheses are dropped: "  (1,a:1)  " gives list "a:1" and priority 1. A
// missing parenthesis on either side, an empty list, a second comma or a two-digit priority such
// as 33 is refused, and so is a bare "x", which has no port.
TEST_F(Dwmon, TakeoverPriorityGrammar) {
  struct Case {
    const char *value;
    sdint4 rc;
    // In the refused rows, list and prio are fillers that the loop does not look at.
    const char *list;
    sdint4 prio;
  } cases[] = {
      {"(3,192.0.2.1:5236/192.0.2.2:5236)", 0, "192.0.2.1:5236/192.0.2.2:5236", 3},
      {"192.0.2.1:5236/192.0.2.2:5236", 0, "192.0.2.1:5236/192.0.2.2:5236", 8},
      {"  (1,a:1)  ", 0, "a:1", 1},
      {"(8,a:1)", 0, "a:1", 8},
      {"(9,192.0.2.1:5236)", -803, "", 0},
      {"(0,a:1)", -803, "", 0},
      {"(3,192.0.2.1:5236", -803, "", 0},
      {"(3,)", -803, "", 0},
      {"(3,a:1,b:2)", -803, "", 0},
      {"(33,a:1)", -803, "", 0},
      {"(a:1", -803, "", 0},
      {"a:1)", -803, "", 0},
      {"x", -803, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    char list[DWMON_VALUE_MAX + 1];
    sdint4 prio = 0;
    EXPECT_EQ(dwmon_cfg_get_takeover_priority(c.value, list, &prio), c.rc);
    if (c.rc == 0) {
      EXPECT_STREQ(list, c.list);
      EXPECT_EQ(prio, c.prio);
    }
  }
}

TEST_F(Dwmon, OneGroupGetsTheDefaultInstance) {
  // The two intervals are appended on purpose: with no instance section they are accepted but do
  // not take effect. The text says 60 and 30, and the checks below expect 100 and 300.
  ASSERT_EQ(init(std::string(kOneGroup) + "MON_BRO_INTERVAL = 60\nMON_VOTE_INTERVAL = 30\n"), 0)
      << err;
  ASSERT_EQ(sys.n_grp, 1u);
  const dwmon_grp *g = sys.grp_first;
  EXPECT_STREQ(g->name, "GRP1");
  EXPECT_EQ(g->inst_oguid, 45u);
  ASSERT_EQ(g->n_dw, 2u);
  EXPECT_EQ(g->dw[0].n_addr, 2u);
  // The "(3,...)" line yields one watcher with two addresses sharing priority 3; the plain line
  // after it falls back to 8.
  EXPECT_EQ(g->dw[0].takeover_priority, 3);
  EXPECT_STREQ(g->dw[0].host[1], "192.0.2.2");
  EXPECT_EQ(g->dw[1].takeover_priority, 8);
  // A file without instance sections still ends up with one instance, named MON0 with id 0. That
  // id lies outside the 1 to 9 that MON_INST_ID accepts, so it cannot clash with a configured one.
  ASSERT_EQ(sys.n_inst, 1u);
  EXPECT_STREQ(sys.inst_first->name, "MON0");
  EXPECT_EQ(sys.inst_first->inst_id, 0);
  EXPECT_EQ(sys.inst_first->vote_priority, 1);
  EXPECT_EQ(sys.bro_interval, 100);
  EXPECT_EQ(sys.vote_interval, 300u);
  // Neither log key is in the text, so these two are the defaults.
  EXPECT_EQ(sys.log_interval, 1);
  EXPECT_EQ(sys.log_file_size, 64);
  // The lookup ignores case and covers groups as well as instances. A caller must therefore know
  // which kind a name denotes before casting the result.
  EXPECT_EQ(dwmon_cfg_find_by_name(&sys, "grp1"), g);
  EXPECT_EQ(dwmon_cfg_find_by_name(&sys, "mon0"), sys.inst_first);
  EXPECT_EQ(dwmon_cfg_find_by_name(&sys, "GRP2"), nullptr);
}

// A complete three-monitor set. The broadcast interval of 60 is deliberately above the vote
// interval of 30. In [I2] the host comes before the id, so an instance section need not begin with
// MON_INST_ID, and it alone sets a vote priority.
const char *kThree =
    "MON_DW_CONFIRM = 1\nMON_INST_NUM = 3\nMON_ID = 2\nMON_NAME = M\n"
    "MON_HB_INTERVAL = 5\nMON_BRO_INTERVAL = 60\nMON_VOTE_INTERVAL = 30\n"
    "[G1]\nMON_INST_OGUID = 1\nMON_DW_IP = 192.0.2.1:5236\n"
    "[I1]\nMON_INST_ID = 1\nMON_HOST = 192.0.2.11\nMON_PORT = 6001\n"
    "[I2]\nMON_HOST = 192.0.2.12\nMON_PORT = 6002\nMON_INST_ID = 2\nMON_VOTE_PRIORITY = 4\n"
    "[I3]\nMON_INST_ID = 3\nMON_HOST = 192.0.2.13\nMON_PORT = 6003\n";

TEST_F(Dwmon, VotingMonitorsAndTheBroadcastInterval) {
  ASSERT_EQ(init(kThree), 0) << err;
  EXPECT_EQ(sys.n_inst, 3u);
  EXPECT_EQ(sys.bro_interval, 30);  // lowered to the vote interval
  const dwmon_inst *i2 = (const dwmon_inst *)dwmon_cfg_find_by_name(&sys, "I2");
  ASSERT_NE(i2, nullptr);
  EXPECT_EQ(i2->vote_priority, 4);
  // This instance sets no MON_VOTE_PRIORITY, so it shows the default of 1.
  EXPECT_EQ(sys.inst_last->vote_priority, 1);
}

// Section and key lines that stop the file reader; message on stderr.
TEST_F(Dwmon, BadLinesOfTheFile) {
  // The first key after a header decides whether the section is a group or an instance, which is
  // why the same 17-letter name, one over the limit, gets two different messages. Duplicate names
  // are caught regardless of case and across both kinds. Address clashes also ignore case and
  // reach across groups: A:1 in [H] collides with a:1 in [G]. Many numeric rows sit one step
  // outside the range, such as 1023 for a port that starts at 1024.
  struct Case {
    const char *text;
    // -801 stands for a repeated section name, -802 for a key that is unknown or misplaced in its
    // section or before one, and -803 for a bad value or name. An unknown key before the first
    // section is the exception and gives -803.
    sdint4 rc;
    // Matched as a substring, so a fragment is enough. An empty string matches anything; those
    // rows rest on the code and the "Read ini file(" line.
    const char *message;
  } cases[] = {
      {"[ABCDEFGHIJKLMNOPQ]\nMON_DW_IP = a:1\n", -803,
       "Invalid [group_name], empty or length more than 16!\n"},
      {"[ABCDEFGHIJKLMNOPQ]\nMON_HOST = h\n", -803,
       "Invalid [inst_name], empty or length more than 16!\n"},
      {"[State]\nMON_DW_IP = a:1\n", -803,
       "Invalid group name[State], cannot use same string which was used in kxmonitor command.\n"},
      {"[ALL]\nMON_DW_IP = a:1\n", -803, "cannot use same string"},
      {"[auto restart on]\nMON_DW_IP = a:1\n", -803, "cannot use same string"},
      {"[G]\nMON_DW_IP = a:1\n[g]\nMON_DW_IP = a:2\n", -801, "subname [g] is duplicated in "},
      {"[G]\nMON_DW_IP = a:1\n[G]\nMON_HOST = h\n", -801, "subname [G] is duplicated in "},
      {"[]\n", -803, "Invalid [group_name], empty or length more than 16!\n"},
      {"[I]\nMON_HOST = h\nMON_DW_IP = a:1\n", -802, ""},
      {"[G]\nMON_DW_IP = a:1\nMON_PORT = 6000\n", -802, ""},
      {"MON_DW_IP = a:1\n", -802, ""},
      {"MON_FOO = 1\n", -803,
       "Invalid [group_name] or the file contains unrecognized characters!\n"},
      {"[G]\nMON_DW_IP = a:1\nMON_FOO = 1\n", -802, ""},
      {"[G]\nMON_DW_IP = a:1\nMON_UDP_PORT = 2000\n", -802, ""},
      {"[G]\nMON_DW_IP = a:1\nMON_STARTUP_CMD = x\n", -802, ""},
      {"[G]\nMON_DW_IP = a:1\nCSSM_OGUID = 1\n", -802, ""},
      {"[G]\nMON_DW_IP = (9,192.0.2.1:5236)\n", -803,
       "Invalid MON_DW_IP value: (9,192.0.2.1:5236)!\n"},
      {"[G]\nMON_DW_IP = (3,192.0.2.1:5236\n", -803, "Invalid MON_DW_IP value: "},
      {"[G]\nMON_DW_IP = 10.0.0.1\n", -803, "Invalid MON_DW_IP value: 10.0.0.1!\n"},
      {"[G]\nMON_DW_IP = a:1/a:1\n", -803, "Configured same ip:port[a:1]!\n"},
      {"[G]\nMON_DW_IP = a:1\n[H]\nMON_DW_IP = b:2/A:1\n", -803, "Configured same ip:port[A:1]!\n"},
      {"[G]\nMON_DW_IP = a:1/a:2/a:3/a:4/a:5/a:6/a:7/a:8/a:9/a:10/a:11/a:12/a:13/a:14/a:15/"
       "a:16/a:17\n",
       -803, "Invalid MON_DW_IP value: "},
      {"[G]\nMON_INST_OGUID = 2147483648\n", -803,
       "MON_INST_OGUID must between 0 and 2147483647!\n"},
      {"[G]\nMON_INST_OGUID = 12x\n", -803, ""},
      {"[I]\nMON_INST_ID = 10\n", -803, "MON_INST_ID must between 1 and 9!\n"},
      {"[I]\nMON_PORT = 1023\n", -803, "MON_PORT is invalid(must between 1024~65534)!\n"},
      {"[I]\nMON_VOTE_PRIORITY = 0\n", -803, "MON_VOTE_PRIORITY must between 1 and 9!\n"},
      {"MON_DW_CONFIRM = 2\n", -803, "MON_DW_CONFIRM must be 0 or 1!\n"},
      {"MON_MESSAGE_CHECK = 2\n", -803, "MON_MESSAGE_CHECK must be 0 or 1!\n"},
      {"MON_LOG_PATH = '/a;b'\n", -803, "MON_LOG_PATH is invalid!\n"},
      {"MON_LOG_INTERVAL = 3\n", -803,
       "MON_LOG_INTERVAL value is invalid(must be 0 or 1 or 5~3600)!\n"},
      {"MON_LOG_INTERVAL = 3601\n", -803, "MON_LOG_INTERVAL value is invalid"},
      {"MON_LOG_FILE_SIZE = 15\n", -803,
       "MON_LOG_FILE_SIZE value is invalid(must between 16~2048)!\n"},
      {"MON_LOG_SPACE_LIMIT = 255\n", -803,
       "MON_LOG_SPACE_LIMIT value is invalid(must be 0 or 256~4096)!\n"},
      {"MON_LOG_FLAG = 2\n", -803, "MON_LOG_FLAG must be 0 or 1!\n"},
      {"MON_TAKEOVER_SHUTDOWN = 86401\n", -803,
       "MON_TAKEOVER_SHUTDOWN is invalid(must between 0~86400)!\n"},
      {"MON_HB_INTERVAL = 4\n", -803, "MON_HB_INTERVAL is invalid(must between 5~600)!\n"},
      {"MON_BRO_INTERVAL = 601\n", -803, "MON_BRO_INTERVAL is invalid(must between 5~600)!\n"},
      {"MON_VOTE_INTERVAL = 9\n", -803, "MON_VOTE_INTERVAL is invalid(must between 10~3600000)!\n"},
      {"MON_INST_NUM = 2\n", -803, "MON_INST_NUM must be odd!\n"},
      {"MON_INST_NUM = 7\n", -803, "MON_INST_NUM is invalid(must between 1~5)!\n"},
      {"MON_ID = 0\n", -803, "MON_ID is invalid(must between 1~9)!\n"},
      {"MON_MID = 0\n", -803, "MON_MID must between 1 and 2147483647!\n"},
      {"MON_WALLET_LOCATION = '/w;x'\n", -803, "MON_WALLET_LOCATION is invalid!\n"},
      {"MON_NAME = ABCDEFGHIJKLMNOPQ\n", -803, "MON_NAME is invalid!\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(init(c.text), c.rc);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find("Read ini file("), std::string::npos) << err;
    // A refused load leaves nothing behind, even when sections before the bad line had parsed
    // well, as in the rows where [G] is complete before its duplicate appears.
    EXPECT_EQ(sys.n_grp, 0u);
    EXPECT_EQ(sys.n_inst, 0u);
  }
}

TEST_F(Dwmon, SectionNamesThatAreTaken) {
  // Reserved words are compared with the whole name: "state1" is accepted although "State" is
  // refused.
  EXPECT_EQ(init("[state1]\nMON_INST_OGUID = 1\nMON_DW_IP = a:1\n"), 0) << err;
  // a:1 and A:2 share a host but differ in port, so they are two watchers and not a duplicate. The
  // IPv6 address needs brackets to separate it from its port, and they are not stored with the
  // host.
  EXPECT_EQ(init("[G]\nMON_DW_IP = a:1\nMON_DW_IP = A:2\n[H]\nMON_INST_OGUID = 1\n"
                 "MON_DW_IP = [fe80::1]:5236\n"),
            0)
      << err;
  const dwmon_grp *h = (const dwmon_grp *)dwmon_cfg_find_by_name(&sys, "H");
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->dw[0].host[0], "fe80::1");
  EXPECT_EQ(h->dw[0].port[0], 5236);
  // Section and group messages go to the event log too.
  log.clear();
  // The log was emptied just before, so its first line must come from this load.
  EXPECT_EQ(init("[ALL]\nMON_DW_IP = a:1\n"), -803);
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log[0].find("cannot use same string"), std::string::npos) << log[0];
}

// Validation: code, message and stream.
TEST_F(Dwmon, ValidationRulesAndTheirStreams) {
  const std::string g1 = "[G1]\nMON_INST_OGUID = 1\nMON_DW_IP = 192.0.2.1:5236\n";
  const std::string g2 = "[G2]\nMON_INST_OGUID = 2\nMON_DW_IP = 192.0.2.2:5236\n";
  auto inst = [](int id, int port) {
    return "[I" + std::to_string(id) + "]\nMON_INST_ID = " + std::to_string(id) +
           "\nMON_HOST = 192.0.2.1" + std::to_string(id) + "\nMON_PORT = " + std::to_string(port) +
           "\n";
  };
  // Everything needed for three voting monitors apart from the sections. One row appends
  // MON_DW_CONFIRM = 0 after it and is refused for the 0, so the later of two equal keys wins.
  const std::string voting =
      "MON_DW_CONFIRM = 1\nMON_INST_NUM = 3\nMON_ID = 1\nMON_NAME = M\n"
      "MON_HB_INTERVAL = 5\nMON_BRO_INTERVAL = 5\nMON_VOTE_INTERVAL = 10\n";
  // The last rows, with three instances, pin the order of the checks by supplying one more key at
  // a time: confirm mode, vote interval, broadcast interval, name, heartbeat interval. Each
  // complains about the next key still lacking, so reordering the checks would change which
  // message appears. Keys left out show up as 0 in the messages.
  struct Case {
    std::string text;
    bool on_stdout;
    const char *message;
  } cases[] = {
      {"MON_DW_CONFIRM = 1\n", true, "Group num cannot be less than 1 in kxmonitor.ini!\n"},
      {"[G1]\nMON_INST_OGUID = 1\n", true, "Group(G1) must configure at least one MON_DW_IP!\n"},
      {g1 + "[G2]\nMON_INST_OGUID = 1\nMON_DW_IP = 192.0.2.2:5236\n", false,
       "Can not configure same INST_OGUID value in different group!.\n"},
      {g1 + "[I1]\nMON_INST_ID = 1\nMON_PORT = 6000\n", true, "Invalid MON_HOST in [I1]!\n"},
      {g1 + "[I1]\nMON_INST_ID = 1\nMON_HOST = h\n", true, "Invalid MON_PORT in [I1]!\n"},
      {g1 + "MON_ID = 1\nMON_INST_NUM = 3\n" + inst(1, 6001) +
           "[I2]\nMON_INST_ID = 1\nMON_HOST = x\nMON_PORT = 6002\n",
       false, "Can not configure same MON_INST_ID value in different inst!.\n"},
      {g1 + "MON_ID = 1\nMON_INST_NUM = 3\n" + inst(1, 6001) +
           "[I2]\nMON_INST_ID = 2\nMON_HOST = 192.0.2.11\nMON_PORT = 6001\n",
       false, "Can not configure same MON_HOST and MON_PORT value in different inst!.\n"},
      {g1 + "MON_INST_NUM = 3\n[I0]\nMON_HOST = h\nMON_PORT = 6000\n", true,
       "Invalid MON_INST_ID in [I0]!\n"},
      {g1 + "MON_ID = 2\n" + inst(1, 6001), false, "Invalid MON_ID(2). No such inst!.\n"},
      {g1 + "MON_ID = 1\n" + inst(1, 6001), false,
       "Invalid MON_INST_NUM(0). There are more instances!.\n"},
      {g1 + voting + inst(1, 6001) + inst(2, 6002), false,
       "MON_INST_NUM(3) is larger than 1, but total instance number(2) is less than it!.\n"},
      {g1 + voting + "MON_DW_CONFIRM = 0\n" + inst(1, 6001) + inst(2, 6002) + inst(3, 6003), false,
       "Invalid MON_DW_CONFIRM(0). Current monitor must be in CONFIRM mode if MON_INST_NUM > "
       "1.\n"},
      {g1 + "MON_DW_CONFIRM = 1\nMON_INST_NUM = 3\nMON_ID = 1\n" + inst(1, 6001) + inst(2, 6002) +
           inst(3, 6003),
       false,
       "Invalid MON_VOTE_INTERVAL(0). MON_VOTE_INTERVAL must configurated if MON_INST_NUM > "
       "1.\n"},
      {g1 + "MON_DW_CONFIRM = 1\nMON_INST_NUM = 3\nMON_ID = 1\nMON_VOTE_INTERVAL = 10\n" +
           inst(1, 6001) + inst(2, 6002) + inst(3, 6003),
       false,
       "Invalid MON_BRO_INTERVAL(0). MON_BRO_INTERVAL must configurated if MON_INST_NUM > 1.\n"},
      {g1 +
           "MON_DW_CONFIRM = 1\nMON_INST_NUM = 3\nMON_ID = 1\nMON_VOTE_INTERVAL = 10\n"
           "MON_BRO_INTERVAL = 5\n" +
           inst(1, 6001) + inst(2, 6002) + inst(3, 6003),
       false, "Invalid MON_NAME. MON_NAME must configurated if MON_INST_NUM > 1.\n"},
      {g1 +
           "MON_DW_CONFIRM = 1\nMON_INST_NUM = 3\nMON_ID = 1\nMON_VOTE_INTERVAL = 10\n"
           "MON_BRO_INTERVAL = 5\nMON_NAME = M\n" +
           inst(1, 6001) + inst(2, 6002) + inst(3, 6003),
       false, "Invalid MON_HB_INTERVAL. MON_HB_INTERVAL must configurated if MON_INST_NUM > 1.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(init(c.text), -803);
    const std::string &want = c.on_stdout ? out : err;
    const std::string &other = c.on_stdout ? err : out;
    EXPECT_NE(want.find(c.message), std::string::npos) << "out: " << out << "err: " << err;
    // The message must be absent from the other stream, so printing it to both would fail too.
    EXPECT_EQ(other.find(c.message), std::string::npos);
    EXPECT_EQ(sys.n_grp, 0u);
    EXPECT_EQ(sys.n_inst, 0u);
  }
  // The same voting set, complete, is valid; with g2 too.
  EXPECT_EQ(init(g1 + g2 + voting + inst(1, 6001) + inst(2, 6002) + inst(3, 6003)), 0) << err;
}

TEST_F(Dwmon, ThirtyFourthWatcherIsRefused) {
  std::string text = "[G]\n";
  // Ports run from 1000 to 1032, giving 33 distinct addresses; repeated ones would be refused as
  // duplicates before the limit was reached.
  for (int i = 0; i < DWMON_DW_MAX; i++) text += "MON_DW_IP = h:" + std::to_string(1000 + i) + "\n";
  EXPECT_EQ(init(text), 0) << err;
  EXPECT_EQ(sys.grp_first->n_dw, 33u);
  // Port 2000 lies outside the range used above, so the refusal can come from the count alone.
  text += "MON_DW_IP = h:2000\n";
  EXPECT_EQ(init(text), -803);
  EXPECT_NE(err.find("cannot configure more than 33 MON_DW_IP!\n"), std::string::npos) << err;
}

TEST_F(Dwmon, OpenFailures) {
  // These calls bypass init, so the record is cleared by hand.
  dwmon_cfg_sys_destroy(&sys);
  // A null or empty path has its own code, distinct from the -140 of a path that cannot be opened.
  EXPECT_EQ(dwmon_cfg_sys_init(nullptr, &sys, nullptr), -7039);
  EXPECT_EQ(dwmon_cfg_sys_init(nullptr, &sys, ""), -7039);
  capture();
  EXPECT_EQ(dwmon_cfg_sys_init(nullptr, &sys, (dir / "none.ini").c_str()), -140);
  std::string fifo = dir / "fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // No writer ever opens the FIFO: a blocking open would never return.
  EXPECT_EQ(dwmon_cfg_sys_init(nullptr, &sys, fifo.c_str()), -140);
  release();
  EXPECT_NE(err.find("Can not open ini file"), std::string::npos);
}

// The number rule: the integer test, leading zeros skipped, then automatic
// base; glibc strtoul on the stripped text is the reference.
TEST_F(Dwmon, NumbersSkipZerosThenTakeAutomaticBase) {
  // Since zeros are stripped first, "010" means 10 and not octal 8, and "00086400" is 86400, the
  // largest accepted value. "0x10" loses its zero and leaves "x10", so it can never mean 16.
  const char *texts[] = {"0",    "7",     "010", "0100", "00086400", "0x10",
                         "0X10", "86401", "1e3", "12 ",  "-1",       "0x"};
  for (const char *t : texts) {
    SCOPED_TRACE(t);
    char gate[32];
    snprintf(gate, sizeof gate, "%s", t);
    bool integer = ini_is_integer(gate) != 0;
    const char *p = gate;
    while (*p == '0') p++;
    // For "0" the stripped text is empty and strtoul returns 0. For "-1" it wraps to a huge value,
    // which the limit below rejects whatever the integer test says.
    unsigned long want = strtoul(p, nullptr, 0);
    bool ok = integer && want <= 86400;
    EXPECT_EQ(init(std::string("[G]\nMON_DW_IP = a:1\nMON_TAKEOVER_SHUTDOWN = ") + t + "\n"),
              ok ? 0 : -803)
        << err;
    if (ok) {
      EXPECT_EQ(sys.takeover_shutdown, (sdint4)want);
    }
  }
}

TEST_F(Dwmon, TextInMemory) {
  std::string text =
      "MON_DW_CONFIRM = 1\n[GRP1]\nMON_INST_OGUID = 45\nMON_DW_IP = (3,192.0.2.1:5236)\n";
  ASSERT_EQ(init_msg(text), 0) << err;
  EXPECT_EQ(sys.n_grp, 1u);
  EXPECT_STREQ(sys.inst_first->name, "MON0");
  EXPECT_EQ(sys.grp_first->dw[0].takeover_priority, 3);

  // A key of the other kind of section is skipped, not refused.
  ASSERT_EQ(init_msg("[I1]\nMON_HOST = 192.0.2.9\nMON_DW_IP = 192.0.2.1:1\nMON_INST_ID = 1\n"
                     "MON_PORT = 6000\n[G]\nMON_DW_IP = 192.0.2.1:1\nMON_HOST = x\nMON_ID = 1\n"
                     "MON_INST_NUM = 1\n"),
            0)
      << err;
  // MON_DW_IP inside [I1] was ignored entirely: had it been stored, it would have clashed with the
  // same address in [G]. The file reader refuses such a key with -802.
  EXPECT_STREQ(sys.inst_first->host, "192.0.2.9");
  EXPECT_EQ(sys.grp_first->n_dw, 1u);

  // This reader is stricter about layout: an empty line, a comment line or a key without a value
  // ends the load.
  struct Case {
    const char *text;
    sdint4 rc;
    const char *message;
  } cases[] = {
      {"[G]\n\nMON_DW_IP = a:1\n", -803, "Invalid config para.\n"},
      {"[G]\n# note\nMON_DW_IP = a:1\n", -803, "Invalid config para.\n"},
      {"[G]\nMON_DW_IP\n", -803, "Invalid config para.\n"},
      {"[ABCDEFGHIJKLMNOPQ]\n", -803, "Invalid [group_name], empty or length more than 16!\n"},
      {"[G]\nMON_DW_IP = a:1\n[G]\nMON_DW_IP = a:2\n", -801,
       "subname [G] is duplicated. Check kxgrpmon.ini\n"},
      {"[G]\nMON_INST_OGUID = 1\n", -803, "Group(G) must configure at least one MON_DW_IP!\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(init_msg(c.text), c.rc);
    // The two streams are joined because this test does not fix which one carries the message.
    EXPECT_NE((out + err).find(c.message), std::string::npos) << err;
    EXPECT_EQ(sys.n_grp, 0u);
  }
  EXPECT_EQ(init_msg("[G]\n\nMON_DW_IP = a:1\n"), -803);
  EXPECT_NE(err.find("Read ini msg error in line 2, code(-803)\n"), std::string::npos) << err;
}

}  // namespace
