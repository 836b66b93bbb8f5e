// Validation of the mail sites against kx.ini: each check with its code and
// text, in order, and the changes validation makes on the way.
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "err/elog.h"
#include "mal_env.h"

namespace {

using MalValidate = MalEnv;

// Builds the text of one site section. The text in more is appended as it stands, so it must end
// with a newline if another key line or another site() is to follow. An inst of "" leaves the key
// MAL_INST_NAME with no value.
std::string site(const char *name, const char *inst, const std::string &more) {
  return std::string("[") + name + "]\nMAL_INST_NAME = " + inst + "\n" + more;
}

// The smallest own site that passes the own-site checks. It ends with a newline and stays inside
// section S1, so a test can append further keys of S1 or start a new section with site().
const std::string kOwn = site("S1", "EP01", "MAL_HOST = 192.0.2.1\nMAL_PORT = 61141\n");

TEST_F(MalValidate, OwnSiteChecksInOrder) {
  // Both values must be set for the mismatch cases to mean anything. DW_PORT in particular must
  // not be 0: with 0 and archiving and mail on, the site's port is adopted instead of compared, as
  // WatcherPortFollowsTheOwnSite shows.
  ini_set_str_value(INI_LISTEN_IP, "192.0.2.1");
  ini_set_value(INI_DW_PORT, 4000);
  struct Case {
    // The cases follow the order of the checks, from a missing own site to one where instance
    // host, port and watcher port agree with kx.ini, which gives code 0 and no text.
    std::string file;
    sdint4 rc;
    // %F stands for the path of the file, which is known only at run time because the directory is
    // temporary.
    std::string text;
  } cases[] = {
      {site("S2", "EP02", "MAL_HOST = 192.0.2.2\nMAL_PORT = 61142\n"), -9501,
       "self instance(EP01) not found"},
      {site("S1", "EP01", "MAL_HOST = 192.0.2.1\n"), -9501,
       "self instance(EP01) not configured MAL_HOST or MAL_PORT"},
      {site("S1", "EP01", "MAL_PORT = 61141\n"), -9501,
       "self instance(EP01) not configured MAL_HOST or MAL_PORT"},
      {kOwn + "MAL_INST_HOST = 192.0.2.1\nMAL_INST_PORT = 5237\n", -803,
       "S1 mal_inst_port[5237] in %F not equal with port_num[5236] in kx.ini or DCR_EP_PORT in "
       "kxdcr_cfg.ini"},
      {kOwn + "MAL_INST_HOST = 192.0.2.9\nMAL_INST_PORT = 5236\n", -803,
       "S1 mal_inst_host[192.0.2.9] in %F not equal with listen_ip[192.0.2.1] in kx.ini"},
      {kOwn + "MAL_INST_DW_PORT = 4001\n", -803,
       "S1 mal_inst_dw_port[4001] in %F not equal with dw_port[4000] in kx.ini"},
      {kOwn + "MAL_INST_HOST = 192.0.2.1\nMAL_INST_PORT = 5236\nMAL_INST_DW_PORT = 4000\n", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    std::string want = c.text;
    // The "self instance" texts and the empty one hold no %F, and replace() at npos would throw,
    // hence the test before it.
    size_t at = want.find("%F");
    if (at != std::string::npos) want.replace(at, 2, path());
    // The second argument 1 turns the own-site checks on. Without it a file that holds only S2 is
    // accepted, as the end of PortRulesInOrder shows.
    EXPECT_EQ(init(c.file, 1), c.rc);
    EXPECT_EQ(err(), want);
  }
  // The own site's text goes to standard error with the file named.
  testing::internal::CaptureStderr();
  init(site("S2", "EP02", "MAL_HOST = 192.0.2.2\nMAL_PORT = 61142\n"), 1);
  // The error record and standard error differ: err() ends at "not found", while the printed line
  // goes on with " in" and the path, so the two are checked separately.
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("self instance(EP01) not found in " + path() + "\n"), std::string::npos);
  EXPECT_NE(out.find("Read " + path() + " error.\n"), std::string::npos);
}

// The three reads build on each other through DW_PORT: the first leaves 4100 in kx.ini, the second
// hands it to a site without a port, and the third still finds it there. They cannot be reordered.
TEST_F(MalValidate, WatcherPortFollowsTheOwnSite) {
  // DW_PORT 0 with archiving and mail on: kx.ini takes the site's port.
  ini_set_value(INI_ARCH_INI, 1);
  ini_set_value(INI_MAIL_INI, 1);
  ASSERT_EQ(init(kOwn + "MAL_INST_DW_PORT = 4100\n", 1), 0) << err();
  // DW_PORT was not set before the read, so 4100 can only have come from the site.
  EXPECT_EQ(ini_get_value2(nullptr, INI_DW_PORT), 4100);
  // The site's port 0 takes DW_PORT.
  ASSERT_EQ(init(kOwn, 1), 0) << err();
  // kOwn has no MAL_INST_DW_PORT line, so this 4100 is the value the read before it put into
  // DW_PORT.
  EXPECT_EQ(mal_cfg_inst_dw_port_get(), 4100);
  // Archiving off: a warning only.
  ini_set_value(INI_ARCH_INI, 0);
  // The warning speaks of a configured port although kOwn names none: the site has taken 4100 from
  // DW_PORT by then. The read still returns 0.
  testing::internal::CaptureStderr();
  ASSERT_EQ(init(kOwn, 1), 0) << err();
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "MAL_INST_DW_PORT has been configured in self mal S1, but arch_flag = 0\n"),
            std::string::npos);
}

TEST_F(MalValidate, OwnerFourRelaxesTwoChecks) {
  // With owner 4 the own site may give an instance host without an instance port, and S2 an
  // instance port without an instance host. The value has to be set before init, since validation
  // runs inside it.
  mal_cfg_sys.config_owner = 4;
  ASSERT_EQ(init(kOwn + "MAL_INST_HOST = 192.0.2.1\n" +
                     site("S2", "EP02",
                          "MAL_HOST = 192.0.2.2\nMAL_PORT = 61142\n"
                          "MAL_INST_PORT = 5300\n"),
                 1),
            0)
      << err();
  // Sites are kept in file order, so index 1 is S2. Its missing instance host stays empty rather
  // than being filled in.
  EXPECT_STREQ(mal_cfg_sys.sites[1].inst_host, "");
  // The counter-check: with owner 0 the same own site, now alone in the file, is refused.
  mal_cfg_sys.config_owner = 0;
  EXPECT_EQ(init(kOwn + "MAL_INST_HOST = 192.0.2.1\n", 1), -803);
}

// Port rules of one site, in their order: the first clash is reported.
TEST_F(MalValidate, PortRulesInOrder) {
  // 3000 is the port used by the cases that clash with DW_PORT; the other cases keep to 2000, 2100
  // and 2200 so that they cannot hit it by accident.
  ini_set_value(INI_DW_PORT, 3000);
  struct Case {
    // Where a case holds several clashes, it fixes the order of the rules. In the first, 2000
    // stands for three ports and the clash with mal_inst_port wins; in the third, MAL_PORT 3000
    // equals both dw_port and mal_dw_port, and dw_port is named.
    const char *ports;
    const char *text;
  } cases[] = {
      {"MAL_PORT = 2000\nMAL_INST_PORT = 2000\nMAL_INST_DW_PORT = 2000\n",
       "S1 mal_port[2000] cannot be equal with mal_inst_port[2000] in %F!\n"},
      {"MAL_PORT = 2000\nMAL_INST_DW_PORT = 2000\nMAL_DW_PORT = 2000\n",
       "S1 mal_port[2000] cannot be equal with mal_inst_dw_port[2000] in %F!\n"},
      {"MAL_PORT = 3000\nMAL_DW_PORT = 3000\n",
       "S1 mal_port[3000] in %F cannot be equal with dw_port[3000] in kx.ini!\n"},
      {"MAL_PORT = 2000\nMAL_DW_PORT = 2000\n",
       "S1 mal_port[2000] cannot be equal with mal_dw_port[2000] in %F!\n"},
      {"MAL_PORT = 2000\nMAL_INST_PORT = 2100\nMAL_INST_DW_PORT = 2100\n",
       "S1 mal_inst_port[2100] cannot be equal with mal_inst_dw_port[2100] in %F!\n"},
      {"MAL_PORT = 2000\nMAL_INST_PORT = 3000\n",
       "S1 mal_inst_port[3000] in %F cannot be equal with dw_port[3000] in kx.ini!\n"},
      {"MAL_PORT = 2000\nMAL_INST_PORT = 2100\nMAL_DW_PORT = 2100\n",
       "S1 mal_inst_port[2100] cannot be equal with mal_dw_port[2100] in %F!\n"},
      {"MAL_PORT = 2000\nMAL_INST_DW_PORT = 2200\nMAL_DW_PORT = 2200\n",
       "S1 mal_inst_dw_port[2200] cannot be equal with mal_dw_port[2200] in %F!\n"},
      {"MAL_PORT = 2000\nMAL_DW_PORT = 3000\n",
       "S1 mal_dw_port[3000] in %F cannot be equal with dw_port[3000] in kx.ini!\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ports);
    std::string want = c.text;
    // Needs no npos test, unlike the other loops, because each text in this table holds %F.
    want.replace(want.find("%F"), 2, path());
    testing::internal::CaptureStderr();
    // The own site (rules with DW_PORT apply to it only).
    sdint4 rc = init(site("S1", "EP01", std::string("MAL_HOST = 192.0.2.1\n") + c.ports));
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -803);
    // This text is the same for each case, so it cannot tell which rule fired. Only the line on
    // standard error can.
    EXPECT_EQ(err(), "repeat port value in S1");
    // Compares just the start of the output: the clash must be the first thing printed, and
    // whatever follows it does not matter.
    EXPECT_EQ(out.substr(0, want.size()), want);
  }
  // The DW_PORT rules do not touch another site.
  EXPECT_EQ(init(site("S2", "EP02", "MAL_HOST = 192.0.2.1\nMAL_PORT = 3000\n")), 0) << err();
}

TEST_F(MalValidate, SitesAgainstEachOther) {
  // Comes first in the file, which makes it site 0, so a site appended to it is site 1. The texts
  // name site 0 first.
  const std::string a = site("S0", "EP00", "MAL_HOST = 192.0.2.1\nMAL_PORT = 2000\n");
  struct Case {
    std::string file;
    // An empty text also means that the file is accepted: the expected code is derived from it
    // below.
    std::string text;
  } cases[] = {
      {site("S0", "ep01", "MAL_HOST = 192.0.2.1\nMAL_PORT = 5236\n"),
       "S0 mal_port[5236] in %F cannot be same with instance port_num[5236] in kx.ini"},
      // The reader drops a key line without a value.
      {site("S0", "", "MAL_HOST = 192.0.2.1\n"), "MAL_INST_NAME not configured in %F"},
      {"[S0]\nMAL_HOST = 192.0.2.1\n", "MAL_INST_NAME not configured in %F"},
      // Site 0's MAL_PORT is site 1's MAL_DW_PORT on the same host.
      {a + site("S1", "EP01", "MAL_HOST = 192.0.2.1\nMAL_PORT = 2001\nMAL_DW_PORT = 2000\n"),
       "mal_name 'S0' and mal_name 'S1' have same ip and mal_port:2000 in mal_name 'S0' is same "
       "to port 2000 in mal_name 'S1' in %F!"},
      // The same ports on other hosts are fine ...
      {a + site("S1", "EP01", "MAL_HOST = 192.0.2.2\nMAL_PORT = 2000\n"), ""},
      // ... unless an instance host names the other site's host.
      {a + site("S1", "EP01",
                "MAL_HOST = 192.0.2.2\nMAL_PORT = 2001\nMAL_INST_HOST = 192.0.2.1\n"
                "MAL_INST_PORT = 2000\n"),
       "mal_name 'S0' and mal_name 'S1' have same ip and mal_port:2000 in mal_name 'S0' is same "
       "to port 2000 in mal_name 'S1' in %F!"},
      // Instance host against instance host counts only when site i has an
      // instance port (site 0 has none here, site 1 has one).
      {site("S0", "EP00",
            "MAL_HOST = 192.0.2.1\nMAL_PORT = 2000\nMAL_INST_HOST = 192.0.2.9\nMAL_DW_PORT = "
            "2500\n") +
           site("S1", "EP01",
                "MAL_HOST = 192.0.2.2\nMAL_PORT = 2001\nMAL_INST_HOST = 192.0.2.9\n"
                "MAL_INST_PORT = 2500\n"),
       ""},
      {site("S0", "EP00",
            "MAL_HOST = 192.0.2.1\nMAL_PORT = 2000\nMAL_INST_HOST = 192.0.2.9\n"
            "MAL_INST_PORT = 2500\n") +
           site("S1", "EP01",
                "MAL_HOST = 192.0.2.2\nMAL_PORT = 2001\nMAL_INST_HOST = 192.0.2.9\n"
                "MAL_DW_PORT = 2500\n"),
       "mal_name 'S0' and mal_name 'S1' have same ip and inst_port:2500 in mal_name 'S0' is same "
       "to port 2500 in mal_name 'S1' in %F!"},
      {a + site("S1", "EP01", "MAL_HOST = 192.0.2.2\nMAL_PORT = 2000\nMAL_LINK_MAGIC = 7\n"),
       "S0 mal_inst_host not configured when mal_link_magic set in %F"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    std::string want = c.text;
    size_t at = want.find("%F");
    if (at != std::string::npos) want.replace(at, 2, path());
    // Read without the 1, so the own instance EP01 may have an instance port of 2500 that differs
    // from port_num 5236, or be missing, without being refused for that.
    sdint4 rc = init(c.file);
    EXPECT_EQ(rc, c.text.empty() ? 0 : -803);
    EXPECT_EQ(err(), want);
  }
}

// The flag tells whether the sites' link magics differ: 5 and 5 give 0, none and 5 give 1. All
// sites here carry MAL_INST_HOST, because a link magic on one site makes a site without it an
// error.
TEST_F(MalValidate, LinkMagicFlag) {
  ASSERT_EQ(init(site("S0", "EP00",
                      "MAL_HOST = 192.0.2.1\nMAL_PORT = 2000\nMAL_INST_HOST = 192.0.2.1\n"
                      "MAL_LINK_MAGIC = 5\n") +
                 site("S1", "EP01",
                      "MAL_HOST = 192.0.2.2\nMAL_PORT = 2000\nMAL_INST_HOST = 192.0.2.2\n"
                      "MAL_LINK_MAGIC = 5\n")),
            0)
      << err();
  EXPECT_EQ(mal_cfg_sys_get_magic_flag(), 0);
  ASSERT_EQ(init(site("S0", "EP00",
                      "MAL_HOST = 192.0.2.1\nMAL_PORT = 2000\nMAL_INST_HOST = 192.0.2.1\n") +
                 site("S1", "EP01",
                      "MAL_HOST = 192.0.2.2\nMAL_PORT = 2000\nMAL_INST_HOST = 192.0.2.2\n"
                      "MAL_LINK_MAGIC = 5\n")),
            0)
      << err();
  EXPECT_EQ(mal_cfg_sys_get_magic_flag(), 1);
}

TEST_F(MalValidate, TempPathIsCreatedOrDropped) {
  // None of the three levels exists yet, so validation has to create the parents as well.
  std::string tmp = dir / "a/b/mal";
  // Validation reaches the last step only with sites.
  const std::string one = site("S0", "EP00", "MAL_HOST = 192.0.2.1\n");
  // The key stands ahead of the first section, so it belongs to the whole file and not to site S0.
  ASSERT_EQ(init("MAL_TEMP_PATH = " + tmp + "\n" + one), 0) << err();
  struct stat st;
  EXPECT_EQ(stat(tmp.c_str(), &st), 0);
  EXPECT_EQ(mal_cfg_get_tmp_path(), tmp);
  std::string file = dir / "plain";
  ASSERT_TRUE(testsupport::write_file(file, "x"));
  // A directory cannot be made below a plain file. That is no error for the read: it returns 0 and
  // leaves the path empty.
  ASSERT_EQ(init("MAL_TEMP_PATH = " + file + "/sub\n" + one), 0) << err();
  EXPECT_STREQ(mal_cfg_get_tmp_path(), "");
}

// Renumbering: validation gives every site its position again.
TEST_F(MalValidate, SeqnoIsThePosition) {
  ASSERT_EQ(init(kTwoSites, 1), 0) << err();
  // Spoils the number in memory, so the 1 found at the end can only come from the direct call to
  // validation and not from the read.
  mal_cfg_sys.sites[1].seqno = 9;
  // init does its own locking, but a direct call to validation has to be bracketed by enter and
  // exit.
  mal_cfg_sys_enter();
  EXPECT_EQ(mal_cfg_sys_validate(&env, 1, "f", nullptr), 0);
  mal_cfg_sys_exit();
  EXPECT_EQ(mal_cfg_sys.sites[1].seqno, 1);
}

}  // namespace

namespace {

// Lines the hook has caught, with their level. They are global because the hook is a plain
// function and the test passes it no context.
std::vector<std::pair<sdint4, std::string>> g_lines;
void keep_line(sdint4 level, const char *line, void *) { g_lines.emplace_back(level, line); }

// The own site's watcher-port warning, the port clash and the own site added
// while mail is on go to the event log through templates 200, 201 and 197:
// their texts and their level.
TEST_F(MalValidate, EventLogTemplates) {
  // The list outlives a test, so lines from an earlier run must go before the hook is set.
  g_lines.clear();
  elog_set_line_hook(keep_line, nullptr);
  // A nonzero DW_PORT gives S1, which names no watcher port, the port 4000. With archiving off
  // that sets off the first warning.
  ini_set_value(INI_DW_PORT, 4000);
  testing::internal::CaptureStderr();
  EXPECT_EQ(init(kOwn, 1), 0);
  // S1 and S2 share host and port 61141, which sets off the clash text.
  EXPECT_EQ(init(kOwn + site("S2", "EP02", "MAL_HOST = 192.0.2.1\nMAL_PORT = 61141\n"), 1), -803);
  ini_set_value(INI_DW_PORT, 0);
  ini_set_value(INI_MAIL_INI, 1);
  // Loads a file without the own site, which only passes because the own-site checks are off. The
  // own site is then left to be added by the call below.
  ASSERT_EQ(init(site("S2", "EP02", "MAL_HOST = 192.0.2.2\nMAL_PORT = 61142\n"), 0), 0);
  ASSERT_EQ(mal_cfg_try_config(1), 0);
  // Writable arrays instead of literals, since string literals do not convert to char pointers in
  // C++.
  char buf[MAL_ERRBUF_SIZE], name[] = "S1", inst[] = "EP01", host[] = "192.0.2.1", none[] = "";
  EXPECT_EQ(mal_cfg_sys_add(&env, name, inst, host, 61141, none, 0, nullptr, 0, 0, 0, buf), -803);
  testing::internal::GetCapturedStderr();
  // Taken out before the checks, so that later tests do not write into the list.
  elog_set_line_hook(nullptr, nullptr);
  const std::string want[] = {
      "MAL_INST_DW_PORT has been configured in self mal S1, but arch_flag = 0",
      "mal_name 'S1' and mal_name 'S2' have same ip and mal_port:61141 in mal_name 'S1' is same "
      "to port 61141 in mal_name 'S2' in " +
          path() + "!",
      "self instance EP01 has been configured"};
  for (const std::string &w : want) {
    bool found = false;
    // Looks for the text inside the line, since a log line may hold more than the message. The
    // level is checked on each line that matches, and found makes sure there was at least one.
    for (const auto &l : g_lines)
      if (l.second.find(w) != std::string::npos) {
        found = true;
        EXPECT_EQ(l.first, ELOG_INFO) << w;
      }
    EXPECT_TRUE(found) << w;
  }
}

}  // namespace
