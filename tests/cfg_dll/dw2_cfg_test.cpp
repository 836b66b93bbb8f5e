// The watcher configuration: sections and keys, validation against the
// watched instances' files, peers, the rewrite after one change and the
// monitor configuration it prints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "cfg_dll/dw2_env.h"
#include "cfg_dll/ini_file.h"
#include "cfg_dll/ini_other.h"
#include "cfg_dll/mpp_cfg.h"
#include "support/kill_harness.h"

namespace {

using dw2test::Dw2Env;
using dw2test::sites;

// The body is appended as it stands, so it has to end its own lines if another section is to
// follow.
std::string group(const std::string &name, const std::string &body) {
  return "[" + name + "]\n" + body;
}

// Two GLOBAL watchers, of EP01 (mail number 1) and EP02 (2), whose REALTIME
// destinations name each other: only the watcher of EP01 connects.
TEST_F(Dw2Env, OnlyTheLowerNumberConnects) {
  // The first argument is the instance, the second its archive destination; the result is the path
  // of its kx.ini, ready to be put into INST_INI.
  const std::string kx1 = global_instance("EP01", "EP02");
  const std::string kx2 = global_instance("EP02", "EP01");
  ASSERT_EQ(read(group("G1", "DW_TYPE = GLOBAL\nINST_OGUID = 7\nINST_INI = " + kx1 + "\n")), 0)
      << err;
  dw2_group_cfg *g = first();
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->inst_name, "EP01");
  // The watcher's own port comes from MAL_DW_PORT of its mail site, while inst_dw_port comes from
  // DW_PORT in kx.ini. Different numbers make a mix-up of the two visible.
  EXPECT_EQ(g->dw_port, 52401);
  EXPECT_EQ(g->inst_dw_port, 52501);
  EXPECT_STREQ(g->host, "192.0.2.11");
  EXPECT_TRUE(dw2_type_is_realtime(g->type));
  ASSERT_EQ(g->n_arch, 1);
  ASSERT_EQ(g->arch[0].n_member, 1);
  EXPECT_STREQ(g->arch[0].members[0].name, "EP02");
  EXPECT_STREQ(g->arch[0].members[0].mal_inst_host, "198.51.100.12");
  ASSERT_EQ(g->n_tcp, 1);
  EXPECT_STREQ(g->tcp[0].host, "192.0.2.12");
  EXPECT_EQ(g->tcp[0].port, 52402);

  // The other end of the same pair. The archive is still recorded, but its destination EP01 has
  // number 1, below 2, so no connection is planned and the event log says so.
  ASSERT_EQ(read(group("G2", "DW_TYPE = GLOBAL\nINST_OGUID = 7\nINST_INI = " + kx2 + "\n")), 0)
      << err;
  g = first();
  EXPECT_STREQ(g->inst_name, "EP02");
  EXPECT_EQ(g->n_arch, 1);
  EXPECT_EQ(g->n_tcp, 0);
  EXPECT_TRUE(logged("Kxwatcher(EP02) do not need to connect remote kxwatchers."));
}

// Sections and keys, read without the full check (no instance files).
TEST_F(Dw2Env, SectionsAndKeys) {
  // Rows pair a text with the code it must return. Names are compared without regard to case and
  // after trailing blanks are cut, so "[state  ]" is refused while "[state1]" passes. DW_UDP_PORT
  // shows the order of checks: 5000 converts and then gets -802, but 50x0 already fails as a
  // number with -803. Limits are tried from just outside, such as 2 and 1801 for a range of 3 to
  // 1800, and eight groups fit where a ninth gives -9422.
  const struct {
    std::string text;
    sdint4 code;
    const char *message;  // on the error stream; null: none asked
  } cases[] = {
      {"[]\nDW_TYPE = LOCAL\n", -803, "Invalid [group_name], empty or length more than 16!"},
      {"[" + std::string(17, 'g') + "]\n", -803,
       "Invalid dw group name, cannot be null and length should be less than 16."},
      {"[" + std::string(16, 'g') + "]\n", 0, nullptr},
      {"[State]\n", -803, "Invalid dw group name[State], cannot use same string"},
      {"[ALL]\n", -803, "cannot use same string which was used in kxmonitor command"},
      {"[arch send info]\n", -803, "kxmonitor command"},
      {"[state  ]\n", -803, "Invalid dw group name[state]"},
      {"[state1]\n", 0, nullptr},
      {"[g1]\n[G1]\n", -801, "subname [G1] is duplicated in "},
      {"DW_TYPE = LOCAL\n[g1]\n", -803,
       "Invalid [group_name] or the file contains unrecognized characters!"},
      {"[g1]\nINST_INI = /" + std::string(128, 'p') + "\n", -803, nullptr},
      {"[g1]\nNOT_A_KEY = 1\n", -802, nullptr},
      {"[g1]\nDW_UDP_PORT = 5000\n", -802, nullptr},
      {"[g1]\nDW_UDP_PORT = 50x0\n", -803, nullptr},
      {"[g1]\nINST_NAME = EP01\n", -802, nullptr},
      {"[g1]\nMAL_INST_NAME = EP01\n", -802, nullptr},
      {"[g1]\nDW_TYPE = remote\n", -802, "ERROR: DW_TYPE is invalid, must be LOCAL or GLOBAL!"},
      {"[g1]\nDW_MODE = SOMETIMES\n", -803, "ERROR: DW_MODE is invalid, must be AUTO or MANUAL!"},
      {"[g1]\nINST_OGUID = 2147483648\n", -803, "oguid must between 0 and 2147483647!"},
      {"[g1]\nINST_OGUID = 12a\n", -803, nullptr},
      {"[g1]\nINST_STARTUP_CMD = ''\n", -803,
       "INST_STARTUP_CMD value is invalid, can not set null"},
      {"[g1]\nDCS_STARTUP_CMD = ''\n", -803, "DCS_STARTUP_CMD value is invalid, can not set null"},
      {"[g1]\nINST_AUTO_RESTART = 2\n", -802, "INST_AUTO_RESTART is invalid, must be 0 or 1!"},
      {"[g1]\nDW_ERROR_TIME = 2\n", -803, "DW_ERROR_TIME invalid, must between 3 and 1800!"},
      {"[g1]\nINST_ERROR_TIME = 1801\n", -803, "INST_ERROR_TIME invalid, must between 3 and 1800!"},
      {"[g1]\nINST_SERVICE_IP_CHECK = 2\n", -803,
       "ERROR: INST_SERVICE_IP_CHECK is invalid, must be 0 or 1!"},
      {"[g1]\nINST_RECOVER_TIME = 86401\n", -803,
       "INST_RECOVER_TIME invalid, must between 3 and 86400(s)!"},
      {"[g1]\nRLOG_SEND_THRESHOLD = 86401\n", -803,
       "RLOG_SEND_THRESHOLD invalid, must between 0 and 86400!"},
      {"[g1]\nRLOG_APPLY_THRESHOLD = 600001\n", -803,
       "RLOG_APPLY_THRESHOLD invalid, must between 0 and 600000!"},
      {"[g1]\nDW_RECONNECT = 3\n", -803, "DW_RECONNECT invalid, must be 0 or 1 or 2!"},
      {"[g1]\nDW_FAILOVER_FORCE = 2\n", -803, "DW_FAILOVER_FORCE invalid, must be 0 or 1!"},
      {"[g1]\nDW_SUSPEND_CHECK = 2\n", -803, "DW_SUSPEND_CHECK invalid, must be 0 or 1!"},
      {"[g1]\nDW_RECOVER_MODE = 2\n", -803, "DW_RECOVER_MODE value invalid!"},
      {"[g1]\nDCS_PORT = 1023\n", -803, "DCS_PORT invalid!"},
      {"[g1]\nDCS_PORT = 65535\n", -803, "DCS_PORT invalid!"},
      {"[g1]\nINST_RESTART_CNT = 1025\n", -803, "INST_RESTART_CNT value invalid!"},
      {"[g1]\nDW_LOG_FLAG = 2\n", -803, "DW_LOG_FLAG must be 0 or 1!"},
      {"[g1]\nINST_HOST_CHECK = 1\n", 0, nullptr},
      {"# nothing but a comment\n", -803, nullptr},
      {"[g1]\n[g2]\n[g3]\n[g4]\n[g5]\n[g6]\n[g7]\n[g8]\n", 0, nullptr},
      {"[g1]\n[g2]\n[g3]\n[g4]\n[g5]\n[g6]\n[g7]\n[g8]\n[g9]\n", -9422, nullptr},
      // At most one group of a VLX cluster, checked with or without the
      // full check.
      {"[g1]\nDCR_INI = /a/kxdcr.ini\n[g2]\nDCR_INI = /b/kxdcr.ini\n", -803,
       "Can only configure one group in kxwatcher.ini if local instance is VLX cluster!"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(read(c.text, 0), c.code) << c.text;
    if (c.message != nullptr) {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    if (c.code < 0) {
      EXPECT_EQ(first(), nullptr) << c.text;  // destroyed on failure
    }
  }
  // Asked after the loop, so the line of the [ALL] case must have outlasted all the later reads.
  EXPECT_TRUE(logged("Invalid dw group name[ALL], cannot use same string"));
}

TEST_F(Dw2Env, StoredValuesAndDefaults) {
  // The group dflt sets nothing and shows the defaults; the group set shows how given values are
  // stored.
  ASSERT_EQ(read("[dflt]\n[set]\nDW_TYPE = TIMELY\nDW_MODE = auto\nINST_RECOVER_TIME = 1\n"
                 "DW_ERROR_TIME = 0030\nINST_OGUID = 0\nDCS_PORT = 5555\n"
                 "INST_STARTUP_CMD = /opt/bin/zedazazu\n",
                 0),
            0)
      << err;
  const dw2_group_cfg *d = first();
  // -1 marks an INST_OGUID that was not configured. It cannot clash with a configured one, because
  // 0 is a valid number and is stored as 0 further down.
  EXPECT_EQ(d->inst_oguid, -1);
  EXPECT_EQ(d->inst_error_time, 15);
  EXPECT_EQ(d->dw_error_time, 15);
  EXPECT_EQ(d->inst_recover_time, 60);
  EXPECT_EQ(d->dw_reconnect, 1);
  EXPECT_EQ(d->dw_failover_force, 1);
  EXPECT_EQ(d->dw_suspend_check, 1);
  EXPECT_TRUE(dw2_type_is_local(d->type));
  // The section was written as [set], so the lookup ignores case.
  const dw2_group_cfg *s = dw2_cfg_find_by_name("SET");
  ASSERT_NE(s, nullptr);
  // TIMELY given as DW_TYPE is another name for GLOBAL.
  EXPECT_TRUE(dw2_type_is_global(s->type));
  EXPECT_EQ(s->cfg_type, DW2_TYPE_GLOBAL);
  EXPECT_EQ(s->dw_mode, DW2_MODE_AUTO);
  // The file says 1. A value below the range is raised to 3 here, whereas 86401, above it, is
  // refused in SectionsAndKeys.
  EXPECT_EQ(s->inst_recover_time, 3);
  // 0030 loses its leading zeros before conversion and reads as decimal 30; taken as octal it
  // would be 24.
  EXPECT_EQ(s->dw_error_time, 30);
  EXPECT_EQ(s->inst_oguid, 0);
  EXPECT_EQ(s->dcs_port, 5555);
  EXPECT_STREQ(s->work_cmd, "/opt/bin/zedazazu");  // spliced by the full check only
  EXPECT_EQ(dw2_cfg_sys_get()->n_group, 2);
  EXPECT_EQ(dw2_cfg_sys_get()->path, watcher_path());
}

// The number rule against glibc strtoul on the text after its leading zeros.
TEST_F(Dw2Env, NumbersSkipLeadingZerosThenAutomaticBase) {
  const struct {
    const char *text;
    unsigned long long value;
  } refs[] = {
#include "cfg_dll/dw2_strtoul.inc"
  };
  // Each reference text goes through a whole read as INST_OGUID. Values above 2147483647 must be
  // refused by the range check, and the rest must be stored exactly as the table has them.
  for (const auto &r : refs) {
    sdint4 rc = read(std::string("[g1]\nINST_OGUID = ") + r.text + "\n", 0);
    if (r.value > 2147483647ull) {
      EXPECT_EQ(rc, -803) << r.text;
    } else {
      ASSERT_EQ(rc, 0) << r.text;
      EXPECT_EQ((unsigned long long)first()->inst_oguid, r.value) << r.text;
    }
  }
  // Cutting the leading zeros leaves "x10", which has lost the 0x prefix and is no number.
  EXPECT_EQ(read("[g1]\nINST_OGUID = 00x10\n", 0), -803);  // not an integer
}

TEST_F(Dw2Env, TypeAndModeNames) {
  // Names map to 0 for LOCAL and 1 for GLOBAL with its synonyms, in any case. 255 stands for no
  // match, which covers an empty text, a null pointer and a longer word that merely begins with a
  // valid name.
  for (const char *n : {"local", "LOCAL"}) EXPECT_EQ(dw2_cfg_get_type_by_name(n), 0) << n;
  for (const char *n : {"global", "REALTIME", "timely", "March"})
    EXPECT_EQ(dw2_cfg_get_type_by_name(n), 1) << n;
  for (const char *n : {"", "remote", "LOCALX"}) EXPECT_EQ(dw2_cfg_get_type_by_name(n), 255) << n;
  EXPECT_EQ(dw2_cfg_get_type_by_name(nullptr), 255);
  // One 16-bit value carries the watch type, the archive type and the MPP mark together, here
  // 0x1201, and each can be read back without disturbing the others.
  udint2 t = dw2_type_set_mpp(dw2_cfg_set_arch_type(DW2_TYPE_GLOBAL, DW2_ARCH_REALTIME), 1);
  EXPECT_EQ(t, 0x1201);
  EXPECT_TRUE(dw2_type_is_mpp(t));
  EXPECT_STREQ(dw2_cfg_get_type_name(t), "GLOBAL");
  EXPECT_STREQ(dw2_cfg_get_arch_type_name(t), "REALTIME");
  udint2 timely = dw2_cfg_set_arch_type(DW2_TYPE_GLOBAL, DW2_ARCH_TIMELY);
  EXPECT_TRUE(dw2_type_is_timely(timely));
  // The MPP mark does not take on a TIMELY type; asking for it leaves the type without MPP.
  EXPECT_FALSE(dw2_type_is_mpp(dw2_type_set_mpp(timely, 1)));
  EXPECT_STREQ(dw2_cfg_get_type_name(255), "UNKNOWN");
  // A bare watch type has no archive type set yet, so its archive name is UNKNOWN.
  EXPECT_STREQ(dw2_cfg_get_arch_type_name(DW2_TYPE_GLOBAL), "UNKNOWN");
  EXPECT_EQ(dw2_cfg_get_dw_mode_by_name("manual"), 0);
  EXPECT_EQ(dw2_cfg_get_dw_mode_by_name("Auto"), 1);
  EXPECT_EQ(dw2_cfg_get_dw_mode_by_name(""), 255);
  EXPECT_STREQ(dw2_cfg_get_mode_name(2), "UNKNOWN");
}

// The working start commands, and the paths that may not be spliced into
// one.
TEST_F(Dw2Env, StartCommands) {
  // The ini path is appended when the program at the end of the command's path is zedazazu in any
  // case, and the flag becomes 1. A longer name such as zedazazu_old, or a following word service,
  // leaves the command alone with flag 0. Since the path becomes part of a command line, blanks,
  // control characters, quotes and shell signs in it give -803.
  const struct {
    const char *cmd;
    const char *path;
    sdint4 code;
    const char *work;  // null: the command unchanged
    udint2 flag;
  } cases[] = {
      {"/opt/bin/zedazazu", "/srv/EP01/kx.ini", 0, "/opt/bin/zedazazu /srv/EP01/kx.ini", 1},
      {"/opt/bin/ZedAzazu -d", "/srv/EP01/kx.ini", 0, "/opt/bin/ZedAzazu -d /srv/EP01/kx.ini", 1},
      {"/opt/zedazazu_x/bin/zedazazu", "/k.ini", 0, "/opt/zedazazu_x/bin/zedazazu /k.ini", 1},
      {"/opt/bin/zedazazu_old", "/k.ini", 0, nullptr, 0},
      {"systemctl start ZedAzazuService_EP01", "/k.ini", 0, nullptr, 0},
      {"/opt/bin/zedazazu service", "/k.ini", 0, nullptr, 0},
      {"/opt/bin/zedazazu", "/srv/my dir/kx.ini", -803, nullptr, 0},
      {"/opt/bin/zedazazu", "/srv/kx.ini;rm -rf /", -803, nullptr, 0},
      {"/opt/bin/zedazazu", "/srv/$(id)/kx.ini", -803, nullptr, 0},
      {"/opt/bin/zedazazu", "/srv/'q'/kx.ini", -803, nullptr, 0},
      {"/opt/bin/zedazazu", "/srv/\"q\"/kx.ini", -803, nullptr, 0},
      {"/opt/bin/zedazazu", "/srv/a|b/kx.ini", -803, nullptr, 0},
      {"/opt/bin/zedazazu", "/srv/a`b`/kx.ini", -803, nullptr, 0},
      {"/opt/bin/zedazazu", "/srv/a\tb/kx.ini", -803, nullptr, 0},
      {"/opt/bin/zedazazu", "/srv/a\nb/kx.ini", -803, nullptr, 0},
      {"/opt/bin/zedazazu", "/srv/a\x7f/kx.ini", -803, nullptr, 0},
      // A path that is not spliced is not judged.
      {"/opt/bin/other", "/srv/my dir/kx.ini", 0, nullptr, 0},
  };
  ASSERT_EQ(read("[g1]\n", 0), 0);
  dw2_group_cfg *g = first();
  for (const auto &c : cases) {
    // The fields are filled directly, because a read without the full check does not splice.
    // work_cmd starts as a copy of the command, is extended in place on success and must equal the
    // command again after a refusal.
    snprintf(g->inst_startup_cmd, sizeof g->inst_startup_cmd, "%s", c.cmd);
    snprintf(g->work_cmd, sizeof g->work_cmd, "%s", c.cmd);
    snprintf(g->inst_ini, sizeof g->inst_ini, "%s", c.path);
    // 7 is neither of the expected flags, so a match further down proves that the call wrote the
    // field.
    g->svr_start_flag = 7;
    testing::internal::CaptureStderr();
    EXPECT_EQ(dw2_cfg_cmd_str_validate(g), c.code) << c.cmd << " " << c.path;
    const std::string e = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(g->work_cmd, c.work != nullptr ? c.work : c.cmd) << c.cmd << " " << c.path;
    if (c.code == 0) {
      EXPECT_EQ(g->svr_start_flag, c.flag) << c.cmd;
    }
    if (c.code < 0) {
      EXPECT_NE(e.find("INST_INI invalid, path("), std::string::npos) << e;
    }

    // The VLX service command by the same rule, with KXDCS.
    std::string dcs = c.cmd;
    // Turns "/opt/zedazazu_x/bin/zedazazu" into "/opt/kxdcs_x/bin/kxdcs". The search can resume at
    // the same position because the new word does not contain the old one. It heeds case, so
    // ZedAzazu stays.
    for (size_t at = 0; (at = dcs.find("zedazazu", at)) != std::string::npos;)
      dcs.replace(at, 8, "kxdcs");
    snprintf(g->dcs_startup_cmd, sizeof g->dcs_startup_cmd, "%s", dcs.c_str());
    snprintf(g->work_dcs_cmd, sizeof g->work_dcs_cmd, "%s", dcs.c_str());
    snprintf(g->dcs_ini, sizeof g->dcs_ini, "%s", c.path);
    testing::internal::CaptureStderr();
    sdint4 rc = dw2_cfg_dcs_cmd_str_validate(g);
    testing::internal::GetCapturedStderr();
    const bool named = dcs.find("kxdcs") != std::string::npos;
    // A command without kxdcs, such as one still spelled ZedAzazu, is not spliced, so its path is
    // not judged and the result is 0 even for a path with a blank.
    EXPECT_EQ(rc, named ? c.code : 0) << dcs;
    if (named && c.work != nullptr) {
      EXPECT_EQ(std::string(g->work_dcs_cmd), dcs + " " + c.path);
    }
  }
  // Restart asked for without a command: said, not refused.
  g->inst_auto_restart = 1;
  // Clearing this field is enough to bring the notice, although inst_startup_cmd still holds the
  // command of the last case: the check goes by work_cmd.
  g->work_cmd[0] = '\0';
  testing::internal::CaptureStderr();
  EXPECT_EQ(dw2_cfg_cmd_str_validate(g), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Group(g1) INST_AUTO_RESTART value is 1, but INST_STARTUP_CMD not configured"),
            std::string::npos);
}

// A path refused in a command stops the full check before the instance is
// read.
TEST_F(Dw2Env, RefusedPathStopsValidation) {
  const std::string kx = global_instance("EP01", "EP02");
  const std::string odd = root + "/odd dir";
  ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
  // Moves a complete kx.ini into a directory with a blank in its name. The file exists there, so
  // the refusal has to come from the path itself.
  ASSERT_EQ(rename(kx.c_str(), (odd + "/kx.ini").c_str()), 0);
  EXPECT_EQ(read("[g1]\nDW_TYPE = GLOBAL\nINST_OGUID = 1\nINST_STARTUP_CMD = /opt/zedazazu\n"
                 "INST_INI = " +
                 odd + "/kx.ini\n"),
            -803);
  EXPECT_NE(err.find("INST_INI invalid, path("), std::string::npos) << err;
  // With the instance file never tried, its read failure must not appear among the messages.
  EXPECT_EQ(err.find("Read kx.ini"), std::string::npos) << err;
}

// Validation against the instance files: each refusal with its text.
TEST_F(Dw2Env, ValidationRefusals) {
  const std::string g1 = global_instance("EP01", "EP02");
  // Despite the variable's name this instance has neither a REALTIME nor a TIMELY archive; it
  // serves the GLOBAL case that is refused for lacking one.
  const std::string timely =
      instance("EP02", "PORT_NUM = 5232\nDW_PORT = 52502\nMAL_INI = 1\nARCH_INI = 1\n", sites(),
               arch("EP02", ""));
  const std::string no_mal =
      instance("EP00", "PORT_NUM = 5230\nDW_PORT = 52500\nARCH_INI = 1\n", "", arch("EP00", ""));
  // The same file as g1, used under DW_TYPE LOCAL, where its REALTIME archive is the reason for
  // refusal.
  const std::string rt_local = root + "/EP01/kx.ini";
  const std::string no_dw_port = instance("LOC1", "PORT_NUM = 5299\n");
  // Each body breaks one rule. A missing INST_OGUID or a conflict of types gives -803, while an
  // INST_INI that is absent, unreadable or without its mail configuration gives -104.
  const struct {
    std::string body;
    sdint4 code;
    const char *message;
  } cases[] = {
      {"DW_TYPE = GLOBAL\nINST_INI = " + g1 + "\n", -803,
       "INST_OGUID not configured in kxwatcher.ini file."},
      {"INST_OGUID = 1\n", -104, "INST_INI has not configured in kxwatcher.ini!"},
      {"INST_OGUID = 1\nINST_INI = " + root + "/none/kx.ini\n", -104, "Read kx.ini("},
      {"DW_TYPE = GLOBAL\nINST_OGUID = 1\nINST_INI = " + no_mal + "\n", -104,
       "kx.ini has not configured arch_ini or mal_ini!"},
      {"DW_TYPE = LOCAL\nINST_OGUID = 1\nINST_INI = " + rt_local + "\n", -803,
       "Local kxwatcher's DW_TYPE is LOCAL in kxwatcher.ini, cannot configured REALTIME or "
       "TIMELY archive"},
      {"DW_TYPE = GLOBAL\nINST_OGUID = 1\nINST_INI = " + timely + "\n", -803,
       "Kxwatcher is GLOBAL type, but has not configured REALTIME or TIMELY archive in "
       "kxarch.ini"},
      {"DW_TYPE = LOCAL\nINST_OGUID = 1\nINST_INI = " + no_dw_port + "\n", -803,
       "Instance(LOC1) DW_PORT in kx.ini has not configured"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(read("[g1]\n" + c.body), c.code) << c.body;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.body << "\n" << err;
    EXPECT_EQ(first(), nullptr);
  }
  // g2 has no INST_INI, which alone would give -104 as in the second row above. The -803 shows
  // that equal INST_OGUID values are found before that.
  EXPECT_EQ(read("[g1]\nINST_OGUID = 1\nINST_INI = " + g1 +
                 "\nDW_TYPE = GLOBAL\n[g2]\n"
                 "INST_OGUID = 1\n"),
            -803);
  EXPECT_NE(err.find("Can not configure same INST_OGUID value in different group!."),
            std::string::npos);
}

// A LOCAL watcher: no peers, said in the event log, and the log set up
// under the watched instance's name.
TEST_F(Dw2Env, LocalGroupAndItsEventLog) {
  const std::string kx = instance("LOC1", "PORT_NUM = 5299\nDW_PORT = 52599\n");
  ASSERT_EQ(read("[g1]\nDW_TYPE = LOCAL\nINST_OGUID = 3\nINST_SERVICE_IP_CHECK = 1\n"
                 "INST_STARTUP_CMD = /opt/bin/zedazazu\nINST_INI = " +
                 kx + "\n"),
            0)
      << err;
  const dw2_group_cfg *g = first();
  EXPECT_STREQ(g->inst_name, "LOC1");
  EXPECT_EQ(g->inst_port, 5299);
  EXPECT_EQ(g->inst_dw_port, 52599);
  // The file asks for 1, but a LOCAL group ends up with 0.
  EXPECT_EQ(g->inst_service_ip_check, 0);
  EXPECT_EQ(g->n_tcp, 0);
  EXPECT_EQ(std::string(g->system_path), root + "/LOC1");
  EXPECT_STREQ(g->system_path2, g->system_path);
  // The full check has run here, so the ini path is already appended, unlike in
  // StoredValuesAndDefaults.
  EXPECT_EQ(std::string(g->work_cmd), "/opt/bin/zedazazu " + kx);
  EXPECT_EQ(g->svr_start_flag, 1);
  EXPECT_TRUE(
      logged("Kxwatcher(LOC1) is in LOCAL watch type, not need to connect remote "
             "kxwatchers."));
  EXPECT_TRUE(elog_is_enabled());
  EXPECT_NE(std::string(elog_get_file_path()).find(root + "/log/"), std::string::npos)
      << elog_get_file_path();
}

// Altering one setting: the checks, the refusals before anything changes,
// and a rewrite that keeps every key.
TEST_F(Dw2Env, AlterChecks) {
  // With a null text the number in value is used; otherwise the text is converted and value is
  // ignored. Here leading zeros are kept, so "010" is octal 8, and "0x30" is 48. A recover time of
  // 1 is refused, not raised to 3 as when a file is read. A known key that may not be altered
  // gives -802, an empty or null key -803.
  const struct {
    const char *key;
    const char *text;
    sdint4 value;
    sdint4 code;
    sdint4 stored;
  } cases[] = {
      {"DW_ERROR_TIME", nullptr, 2, -803, 0},
      {"DW_ERROR_TIME", nullptr, 30, 0, 30},
      {"dw_error_time", "0x30", 0, 0, 48},
      {"dw_error_time", "0x1e", 0, -803, 0},
      {"INST_ERROR_TIME", "010", 0, 0, 8},  // automatic base, zeros kept
      {"INST_RECOVER_TIME", nullptr, 1, -803, 0},
      {"INST_RECOVER_TIME", nullptr, 86400, 0, 86400},
      {"INST_AUTO_RESTART", nullptr, 2, -803, 0},
      {"INST_AUTO_RESTART", nullptr, -1, -803, 0},
      {"RLOG_APPLY_THRESHOLD", nullptr, 600000, 0, 600000},
      {"RLOG_SEND_THRESHOLD", "1e3", 0, -803, 0},
      {"DW_RECOVER_MODE", "", 0, -803, 0},
      {"INST_SERVICE_IP_CHECK", nullptr, 1, 0, 1},
      {"DW_TYPE", nullptr, 1, -802, 0},
      {"DCS_PORT", nullptr, 5000, -802, 0},
      {"", nullptr, 1, -803, 0},
      {nullptr, nullptr, 1, -803, 0},
  };
  for (const auto &c : cases) {
    // Both start at -1, which no accepted row expects, so a success that left them unset would be
    // noticed.
    sdint4 idx = -1, v = -1;
    EXPECT_EQ(dw2_cfg_check_alter_for_dwmon(c.key, c.text, c.value, &idx, &v), c.code)
        << (c.key ? c.key : "null");
    if (c.code == 0) {
      EXPECT_EQ(v, c.stored) << c.key;
      // The index must be the one the general lookup gives for the same key, in upper or lower
      // case.
      EXPECT_EQ(idx, ini_get_other_ini_array_index(c.key)) << c.key;
    }
  }
  const std::string long_key(128, 'K');
  sdint4 idx = 0, v = 0;
  EXPECT_EQ(dw2_cfg_check_alter_for_dwmon(long_key.c_str(), nullptr, 3, &idx, &v), -803);
}

// Starts each test with the same two groups, both in memory and in the file at watcher_path().
// They are read without the full check, so the instance paths under /srv need not exist.
class Dw2Alter : public Dw2Env {
 protected:
  void SetUp() override {
    Dw2Env::SetUp();
    text =
        "# the watcher of two instances\n[g1]\nDW_TYPE = GLOBAL\nDW_MODE = AUTO\n"
        "INST_OGUID = 11\nINST_INI = /srv/EP01/kx.ini\nDW_ERROR_TIME = 20\n"
        "INST_STARTUP_CMD = /opt/bin/zedazazu\nDCS_STARTUP_CMD = /opt/bin/kxdcs\n"
        "DCS_INI = /srv/EP01/kxdcs.ini\nDCS_PORT = 6000\nDW_RECONNECT = 2\n"
        "INST_RESTART_CNT = 5\nDW_LOG_FLAG = 1\n[g2]\nINST_INI = /srv/EP02/kx.ini\n"
        "RLOG_APPLY_THRESHOLD = 700\n";
    ASSERT_EQ(read(text, 0), 0) << err;
  }
  // Empties msg first, so that a message left by an earlier call cannot satisfy a later
  // comparison.
  sdint4 alter(const std::string &path, const char *grp, const char *key, sdint4 v) {
    msg[0] = '\0';
    return dw2_cfg_alter(path.c_str(), grp, key, v, msg);
  }
  std::string text;
  char msg[DW2_MSG_SIZE];
};

TEST_F(Dw2Alter, RefusalsLeaveFileAndMemory) {
  EXPECT_EQ(alter(watcher_path(), "g1", "DW_ERROR_TIME", 2), -803);
  EXPECT_STREQ(msg,
               "Invalid parameter name or parameter value, parameter name: DW_ERROR_TIME "
               "value:2.\n");
  EXPECT_EQ(alter(watcher_path(), "g1", "DW_TYPE", 1), -802);
  EXPECT_EQ(alter(watcher_path(), "g9", "DW_ERROR_TIME", 30), -803);
  EXPECT_STREQ(msg, "Group(g9)'s configuration info not found!\n");
  // A path without .ini, .txt or .log: refused before writing.
  const std::string cfg = root + "/watch.cfg";
  // The copy holds the same valid text, which leaves the file's ending as the one reason for the
  // refusal.
  ASSERT_TRUE(testsupport::write_file(cfg, text));
  EXPECT_EQ(alter(cfg, "g1", "DW_ERROR_TIME", 30), -2423);
  EXPECT_EQ(std::string(msg), "Kxwatcher ini file " + cfg + " should be postfixed with ini\n");
  EXPECT_EQ(testsupport::read_file(cfg), text);
  EXPECT_EQ(first()->dw_error_time, 20);
  // A file that cannot be replaced: -104, the old value back.
  const std::string nowhere = root + "/missing/kxwatcher.ini";
  EXPECT_EQ(alter(nowhere, "g1", "DW_ERROR_TIME", 30), -104);
  EXPECT_EQ(std::string(msg), "Open kxwatcher ini file failed, path: " + nowhere + ".\n");
  // The setting was 20 before the attempt to store 30, so a failed write must not leave the new
  // value in memory.
  EXPECT_EQ(first()->dw_error_time, 20);
  EXPECT_EQ(testsupport::read_file(watcher_path()), text);
}

TEST_F(Dw2Alter, RewriteKeepsEveryKey) {
  // The group is written as [g1] in the file and is found under G1 as well.
  ASSERT_EQ(alter(watcher_path(), "G1", "DW_ERROR_TIME", 30), 0) << msg;
  EXPECT_STREQ(msg, "Set kxwatcher parameter(DW_ERROR_TIME) from 20 to 30 success.\n");
  const std::string now = testsupport::read_file(watcher_path());
  // The rewrite comes from memory, not from the old text: the file's own comment gives way to a
  // fixed heading, defaults such as INST_ERROR_TIME = 15 are written out, and an unset DCR_INI
  // appears with an empty value.
  const std::string g1 =
      "#Kxwatcher Configuration file\n\n[g1]\n"
      "    DW_TYPE               = GLOBAL\n"
      "    DW_MODE               = AUTO\n"
      "    DW_ERROR_TIME         = 30\n"
      "    INST_ERROR_TIME       = 15\n"
      "    INST_RECOVER_TIME     = 60\n"
      "    INST_INI              = /srv/EP01/kx.ini\n"
      "    DCR_INI               = \n"
      "    INST_OGUID            = 11\n"
      "    INST_STARTUP_CMD      = /opt/bin/zedazazu\n"
      "    INST_AUTO_RESTART     = 0\n"
      "    INST_SERVICE_IP_CHECK = 0\n"
      "    RLOG_SEND_THRESHOLD   = 0\n"
      "    RLOG_APPLY_THRESHOLD  = 0\n\n"
      "    DW_RECONNECT          = 2\n"
      "    DW_FAILOVER_FORCE     = 1\n"
      "    DW_SUSPEND_CHECK      = 1\n"
      "    INST_RESTART_CNT      = 5\n"
      "    DW_LOG_FLAG           = 1\n"
      "    DW_RECOVER_MODE       = 0\n"
      "    DCS_STARTUP_CMD       = /opt/bin/kxdcs\n"
      "    DCS_INI               = /srv/EP01/kxdcs.ini\n"
      "    DCS_PORT              = 6000\n"
      "\n[g2]\n";
  // Compares the first group in full and stops at the heading of g2, whose values are checked by
  // the second read below.
  EXPECT_EQ(now.substr(0, g1.size()), g1);
  // Read again, every group and value is as before but the one changed; a
  // group without a start command or INST_OGUID reads back too.
  std::vector<dw2_group_cfg> before;
  // Copies the groups by value, already with the changed 30, because the destroy that follows ends
  // the life of the list itself.
  for (dw2_group_cfg *g = first(); g != nullptr; g = g->next) before.push_back(*g);
  dw2_cfg_sys_destroy();
  testing::internal::CaptureStderr();
  ASSERT_EQ(dw2_cfg_sys_init(nullptr, watcher_path().c_str(), 0), 0)
      << testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStderr();
  size_t i = 0;
  for (dw2_group_cfg *g = first(); g != nullptr; g = g->next, i++) {
    ASSERT_LT(i, before.size());
    dw2_group_cfg a = before[i], b = *g;
    // The links differ between the two lists, and those in the copies point into the destroyed
    // one, so they are cleared before the comparison.
    a.prev = a.next = b.prev = b.next = nullptr;
    // Compares whole records byte by byte, which includes padding and whatever lies behind the end
    // of each string. Both reads must therefore fill these bytes alike, not just the visible
    // values.
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << g->name;
  }
  // Fewer groups would end the loop without an error, so their number is checked too.
  EXPECT_EQ(i, before.size());
}

// An alteration killed at every write, fsync and rename: the file is the
// old text or the new one whole, and it reads.
TEST_F(Dw2Alter, KilledAtEveryStep) {
  // Runs in a process of its own, which may be killed while the test goes on. _exit ends it at
  // once with code 3, without running the exit handlers it shares with the test.
  auto change = [&] {
    if (alter(watcher_path(), "g2", "RLOG_APPLY_THRESHOLD", 900) != 0) _exit(3);
  };
  // Step 0 lets the alteration finish. This gives the number of steps to try and leaves the
  // complete new text in the file for comparison.
  const testsupport::KillRun whole = testsupport::run_killed_at(0, change);
  ASSERT_TRUE(whole.ran);
  const std::string new_text = testsupport::read_file(watcher_path());
  ASSERT_NE(new_text, text);
  // At least one write, one fsync and one rename; fewer would mean that a step is not being
  // counted.
  ASSERT_GE(whole.steps, 3);
  for (int k = 1; k <= whole.steps; k++) {
    // Puts the old text back, since the run before may have left the new one.
    ASSERT_TRUE(testsupport::write_file(watcher_path(), text));
    const testsupport::KillRun r = testsupport::run_killed_at(k, change);
    ASSERT_TRUE(r.killed) << k;
    const std::string now = testsupport::read_file(watcher_path());
    EXPECT_TRUE(now == text || now == new_text) << "step " << k;
    dw2_cfg_sys_destroy();
    testing::internal::CaptureStderr();
    ASSERT_EQ(dw2_cfg_sys_init(nullptr, watcher_path().c_str(), 0), 0) << k;
    testing::internal::GetCapturedStderr();
    // The value read must fit the text found: 900 with the new text, 700 with the old.
    EXPECT_EQ(dw2_cfg_find_by_name("g2")->rlog_apply_threshold, now == new_text ? 900 : 700)
        << "step " << k;
  }
}

// The monitor configuration of a GLOBAL watcher and of a LOCAL one.
TEST_F(Dw2Env, MonitorConfiguration) {
  const std::string kx1 = global_instance("EP01", "EP02");
  const std::string loc = instance("LOC1", "PORT_NUM = 5299\nDW_PORT = 52599\n");
  // l1 gives no DW_TYPE and so is LOCAL by default.
  ASSERT_EQ(read("[g1]\nDW_TYPE = GLOBAL\nINST_OGUID = 7\nINST_INI = " + kx1 +
                 "\n[l1]\nINST_OGUID = 8\nINST_INI = " + loc + "\n"),
            0)
      << err;
  testing::internal::CaptureStdout();
  EXPECT_EQ(dw2_cfg_group_show_mon_conf(nullptr, first()), 0);
  // The group's own watcher address comes first, then that of its archive destination EP02.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[g1]\nMON_INST_OGUID          = 7\n"
            "MON_DW_IP               = 192.0.2.11:52401\n"
            "MON_DW_IP               = 192.0.2.12:52402\n\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(dw2_cfg_sys_show_mon_conf(nullptr), 0);
  const std::string all = testing::internal::GetCapturedStdout();
  // A LOCAL group has no peers to list, so a notice precedes its section and the section holds no
  // MON_DW_IP line.
  EXPECT_NE(all.find("Group(l1) kxwatcher type is local, kxmonitor's configuration info may be "
                     "not full\n[l1]\nMON_INST_OGUID          = 8\n\n"),
            std::string::npos)
      << all;
  // An instance file gone since: -104 from the group, the last one's code
  // from the whole.
  ASSERT_EQ(unlink(loc.c_str()), 0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(dw2_cfg_sys_show_mon_conf(nullptr), -104);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Read kx.ini(" + loc + ") failed"),
            std::string::npos);
}

// Archive types and the MPP bit; more refusals of the instance files.
TEST_F(Dw2Env, ArchiveTypeAndMpp) {
  const std::string mpp = global_instance("EP01", "EP02", "MPP_INI = 1\nMAX_EP_SITES = 1024\n");
  {
    // kxmpp.ctl in its SYSTEM_PATH: the three mail sites as MPP sites.
    static mpp_cfg_sys_t ctl;
    memset(&ctl, 0, sizeof ctl);
    ctl.n_site = 3;
    // After the memset each seqno would be 0, which is the valid number of the first site, so
    // unused slots have to be marked free explicitly.
    for (mpp_cfg &site : ctl.sites) site.seqno = MPP_SEQNO_FREE;
    for (int i = 0; i < 3; i++) {
      snprintf(ctl.sites[i].name, sizeof ctl.sites[i].name, "S%d", i);
      snprintf(ctl.sites[i].inst_name, sizeof ctl.sites[i].inst_name, "EP0%d", i);
      ctl.sites[i].seqno = (udint2)i;
      ctl.order[i] = (udint2)i;
    }
    // The file has to be in place before the read, which takes the MPP mark from this instance's
    // configuration.
    ASSERT_EQ(mpp_ctl_write_to_file((root + "/EP01/kxmpp.ctl").c_str(), &ctl), 0);
  }
  ASSERT_EQ(read("[g1]\nDW_TYPE = GLOBAL\nINST_OGUID = 1\nINST_INI = " + mpp + "\n"), 0) << err;
  EXPECT_TRUE(dw2_type_is_mpp(first()->type));
  const std::string kx =
      instance("EP02", "PORT_NUM = 5232\nDW_PORT = 52502\nMAL_INI = 1\nARCH_INI = 1\n", sites(),
               arch("EP02", "[TM]\nARCH_TYPE = TIMELY\nARCH_DEST = EP00/EP01\n"));
  ASSERT_EQ(read("[g1]\nDW_TYPE = GLOBAL\nINST_OGUID = 1\nINST_INI = " + kx + "\n"), 0) << err;
  const dw2_group_cfg *g = first();
  EXPECT_TRUE(dw2_type_is_timely(g->type));
  ASSERT_EQ(g->n_arch, 1);
  // The two names in ARCH_DEST, split at the slash, become two members of one archive.
  EXPECT_EQ(g->arch[0].n_member, 2);
  EXPECT_EQ(g->n_tcp, 0);  // both members have lower numbers
  // The site of EP02 links with another magic: peers are reached at their
  // instance address.
  const std::string magic =
      instance("EP00", "PORT_NUM = 5230\nDW_PORT = 52500\nMAL_INI = 1\nARCH_INI = 1\n",
               sites("MAL_LINK_MAGIC = 5\n"),
               arch("EP00", "[RT]\nARCH_TYPE = REALTIME\nARCH_DEST = EP01/EP02\n"));
  ASSERT_EQ(read("[g1]\nDW_TYPE = GLOBAL\nINST_OGUID = 1\nINST_INI = " + magic + "\n"), 0) << err;
  g = first();
  // EP00 has number 0, below both destinations, so it connects to each of them.
  ASSERT_EQ(g->n_tcp, 2);
  EXPECT_STREQ(g->tcp[0].host, "198.51.100.11");
  EXPECT_STREQ(g->tcp[1].host, "198.51.100.12");
  // Only the address changes with the magic; the port is still the watcher port of EP02.
  EXPECT_EQ(g->tcp[1].port, 52402);

  // The own site without MAL_DW_PORT.
  std::string no_port = sites();
  // The 20 characters are exactly this line with its line end, so the rest of the site's section
  // stays intact.
  no_port.replace(no_port.find("MAL_DW_PORT = 52401\n"), 20, "");
  const std::string np =
      instance("EP01", "PORT_NUM = 5231\nDW_PORT = 52501\nMAL_INI = 1\nARCH_INI = 1\n", no_port,
               arch("EP01", "[RT]\nARCH_TYPE = REALTIME\nARCH_DEST = EP02\n"));
  EXPECT_EQ(read("[g1]\nDW_TYPE = GLOBAL\nINST_OGUID = 1\nINST_INI = " + np + "\n"), -803);
  EXPECT_NE(err.find("instance(EP01) in kxmal.ini not configured MAL_DW_PORT"), std::string::npos)
      << err;
}

}  // namespace
