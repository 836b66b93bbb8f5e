// The kxarch.ini reader: key rules, what is stored, the lookups, counts,
// lists and made-up names.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cfg_dll/arch_env.h"
#include "knl/mem2_pool.h"

using archtest::ArchEnv;

namespace {

// True when nobody holds the archive mutex.
bool mutex_free() {
  // A trylock returns at once, so a mutex left held by the call under test shows up as a failed
  // expectation and not as a hung run. The lock taken here is given back on the next line, or this
  // check would itself hold up the calls after it.
  if (pthread_mutex_trylock(&arch_cfg_sys.mutex.mutex) != 0) return false;
  pthread_mutex_unlock(&arch_cfg_sys.mutex.mutex);
  return true;
}

class ArchRead : public ArchEnv {};

// One key line on a section of a type (0: no ARCH_TYPE line; -1: no
// section at all), through the reader's hook.
struct key_case {
  const char *what;
  // A code above 0 is turned into its name by arch_cfg_get_arch_name_by_type and goes in as an
  // ARCH_TYPE line ahead of the tested key.
  sdint4 type;
  const char *key;
  std::string value;
  sdint4 rc;
  const char *console;  // a text the console must show, or null
};

TEST_F(ArchRead, KeyLinesGiveTheirCodesAndLeaveTheMutexFree) {
  // Seventeen names of two or three characters, each far below the limit of 16 for one name, so
  // the -961 comes from how many there are and not from their length.
  const std::string names17 = "A1/A2/A3/A4/A5/A6/A7/A8/A9/A10/A11/A12/A13/A14/A15/A16/A17";
  // For LOCAL the lengths sit on both sides of the limit: "/" plus 255 characters makes 256 and is
  // stored, "/" plus 256 makes 257 and gives -803. The type decides which rules ARCH_DEST meets (a
  // path, instance names or a connect string), so a row's type matters as much as its value.
  const std::vector<key_case> cases = {
      {"global key before any section", -1, "RAFT_SELF_ID", "3", 0, nullptr},
      {"section key before any section", -1, "ARCH_DEST", "x", -104,
       "Invalid [arch_name] or the file contains unrecognized characters!\n"},
      {"LOCAL value of 256", 1, "ARCH_DEST", "/" + std::string(255, 'd'), 0, nullptr},
      {"LOCAL value of 257", 1, "ARCH_DEST", "/" + std::string(256, 'd'), -803, nullptr},
      {"REALTIME value of 129", 2, "ARCH_DEST", std::string(129, 'E'), -803, nullptr},
      {"unknown key", 1, "NO_SUCH_KEY", "1", -802, nullptr},
      {"key of another file", 1, "MAL_HOST", "h", -802, nullptr},
      {"ARCH_DEST before ARCH_TYPE", 0, "ARCH_DEST", "/x", -802,
       "ARCH_DEST /x can not config before ARCH_TYPE\n"},
      {"connect string before ARCH_TYPE", 0, "ARCH_DEST", "u/secret@h:5236", -802,
       "ARCH_DEST u/******@h:5236 can not config before ARCH_TYPE\n"},
      {"ARCH_TIMER_NAME before ARCH_TYPE", 0, "ARCH_TIMER_NAME", "T", -802,
       "ARCH_TIMER_NAME T can not config before ARCH_TYPE\n"},
      {"ARCH_INCOMING_PATH before ARCH_TYPE", 0, "ARCH_INCOMING_PATH", "/i", -802,
       "ARCH_INCOMING_PATH /i can not config before ARCH_TYPE\n"},
      {"unknown type name", 0, "ARCH_TYPE", "TAPE", -802, nullptr},
      {"space limit 100", 1, "ARCH_SPACE_LIMIT", "100", -803,
       "arch_cfg ARCH_SPACE_LIMIT value 100 is invalid\n"},
      {"space limit 0", 1, "ARCH_SPACE_LIMIT", "0", 0, nullptr},
      {"file size not a number", 1, "ARCH_FILE_SIZE", "1k", -803, nullptr},
      {"negative file size", 1, "ARCH_FILE_SIZE", "-64", -803, nullptr},
      {"hang flag 3", 1, "ARCH_HANG_FLAG", "3", -803,
       "arch_cfg ARCH_HANG_FLAG value 3 is invalid\n"},
      {"vote interval 0", 7, "RAFT_VOTE_INTERVAL", "0", 0, nullptr},
      {"vote interval 9", 7, "RAFT_VOTE_INTERVAL", "9", -803, nullptr},
      {"XMAL_HB_INTERVAL 0", 7, "XMAL_HB_INTERVAL", "0", 0, nullptr},
      {"ASYNC empty timer", 4, "ARCH_TIMER_NAME", "", -823, nullptr},
      {"17 instance names", 2, "ARCH_DEST", names17, -961, nullptr},
      {"instance name of 17", 2, "ARCH_DEST", "EP02/ABCDEFGHIJKLMNOPQ", -808,
       "ARCH_DEST name ABCDEFGHIJKLMNOPQ too long(max 16)\n"},
      {"own instance", 2, "ARCH_DEST", "ep01", -952, "archive_dest can not be self instance!\n"},
      {"bad LOCAL path", 1, "ARCH_DEST", "/a;b", -958, "Local arch dest path /a;b Invalid!\n"},
      {"XMAL_IP of 65", -1, "XMAL_IP", std::string(65, '1'), -803,
       "XMAL_IP value is too long, must be smaller than 64!\n"},
      {"ARCH_DEST_IP of 65", 7, "ARCH_DEST_IP", std::string(65, '1'), -803,
       "ARCH_DEST_IP value is too long, must be smaller than 64!\n"},
      {"ARCH_RECV_PATH of 65", 1, "ARCH_RECV_PATH", std::string(65, 'r'), -803,
       "ARCH_RECV_PATH is too long!\n"},
      {"striping 8", -1, "ARCH_ASM_STRIPING", "8", -803,
       "ARCH_ASM_STRIPING value is invalid(must be 0/8/16/32/64/128/256\n"},
      {"striping 32", -1, "ARCH_ASM_STRIPING", "32", 0, nullptr},
      {"striping 512", -1, "ARCH_ASM_STRIPING", "512", -803, nullptr},
      {"mirror 0", -1, "ARCH_ASM_MIRROR", "0", -803, nullptr},
      {"SUBSCRIBE to this server", 9, "ARCH_DEST", "u/secret@127.0.0.1:5236", -952, nullptr},
      {"SUBSCRIBE with a one-digit port", 9, "ARCH_DEST", "u/p@192.0.2.9:5", -838, nullptr},
      {"SUBSCRIBE that does not parse", 9, "ARCH_DEST", "\"u", -803, nullptr},
  };
  for (const key_case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from a newly set up record and destroys it at the end, so a section or
    // global value from one row cannot change the code of the next.
    arch_cfg_sys_init_env();
    arch_cfg *d = nullptr;
    // For -1 the pointer stays null and the key arrives with no section: RAFT_SELF_ID is still
    // taken because it is global, while ARCH_DEST gives -104.
    if (c.type >= 0) {
      ASSERT_EQ(arch_cfg_create(nullptr, "A", &d), 0);
      if (c.type > 0) {
        // The type goes in through the same call as the tested key, so the record is in the state
        // that reading an ARCH_TYPE line leaves, not one made by setting the field.
        ASSERT_EQ(arch_cfg_add_value(&env, nullptr, d, "ARCH_TYPE",
                                     arch_cfg_get_arch_name_by_type((udint2)c.type)),
                  0);
      }
    }
    // The capture starts after the set-up calls, so the text holds only what the tested line
    // printed. It has to be closed in every pass, because gtest allows one stderr capture at a
    // time.
    testing::internal::CaptureStderr();
    EXPECT_EQ(arch_cfg_add_value(&env, nullptr, d, c.key, c.value.c_str()), c.rc);
    const std::string out = testing::internal::GetCapturedStderr();
    if (c.console != nullptr) {
      EXPECT_NE(out.find(c.console), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;
    EXPECT_TRUE(mutex_free());
    // A refused type name must leave the section untyped, since the type decides how later keys of
    // the section are read.
    if (c.rc < 0 && d != nullptr && strcmp(c.key, "ARCH_TYPE") == 0) {
      EXPECT_EQ(d->arch_type, 0);
    }
    arch_cfg_sys_destroy();
  }
}

TEST_F(ArchRead, SectionNamesRefusedAndTheMutexFree) {
  arch_cfg_sys_init_env();
  arch_cfg *d = nullptr;
  testing::internal::CaptureStderr();
  // The reserved text stands in the middle of the name, so the rule is about containing it and not
  // about starting with it.
  EXPECT_EQ(arch_cfg_create(nullptr, "MY_STANDBY_ARCHIVE_1", &d), -803);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Invalid archive name, cannot include 'STANDBY_ARCHIVE'!\n"),
            std::string::npos);
  EXPECT_TRUE(mutex_free());
  ASSERT_EQ(arch_cfg_create(nullptr, "Arch1", &d), 0);
  // Section names are compared without regard to letter case, so ARCH1 collides with Arch1 and
  // gives -801.
  EXPECT_EQ(arch_cfg_create(nullptr, "ARCH1", &d), -801);
  // Before the refused call d pointed to the first section; null here shows that a failed create
  // clears the caller's pointer.
  EXPECT_EQ(d, nullptr);
  EXPECT_TRUE(mutex_free());
  EXPECT_EQ(arch_cfg_sys.dest_count, 1u);
}

TEST_F(ArchRead, FileLevelRules) {
  std::string out;
  // The key comes before the first section line, so the read fails with -104 even though a
  // well-formed section follows.
  EXPECT_EQ(read_logged("ARCH_DEST = /x\n[A]\nARCH_TYPE = LOCAL\n", &out), -104);
  EXPECT_NE(out.find("Invalid [arch_name]"), std::string::npos);
  EXPECT_EQ(arch_cfg_sys.dest_first, nullptr);  // a failed fresh read frees everything
  EXPECT_EQ(read("[ARCH_A]\nARCH_TYPE = LOCAL\n[arch_a]\nARCH_TYPE = LOCAL\n", 0), -801);
  // Read with 0, the section is accepted although it has no ARCH_DEST, which lets a test look at a
  // single key without building a complete destination.
  EXPECT_EQ(read("[X]\nARCH_TYPE = march\n", 0), 0);
  EXPECT_EQ(first()->arch_type, ARCH_TYPE_REALTIME);
  EXPECT_EQ(arch_cfg_sys.loaded, 1);
}

TEST_F(ArchRead, NothingSetKeepsTheSetUpValues) {
  ASSERT_EQ(read(""), 0);
  EXPECT_EQ(arch_cfg_sys.loaded, 1);
  EXPECT_EQ(arch_cfg_sys.dest_count, 0u);
  EXPECT_EQ(arch_cfg_sys.ARCH_WAIT_APPLY, 0u);  // the whole-file check settles 255 to 0
  // The marker for "not set" is -1 because 0 is a value these two keys accept. The other markers
  // below, 255 and 65535, likewise keep a missing key apart from a 0 written in the file.
  EXPECT_EQ(arch_cfg_sys.XMAL_HB_INTERVAL, -1);
  EXPECT_EQ(arch_cfg_sys.RAFT_VOTE_INTERVAL, -1);
  EXPECT_EQ(arch_cfg_sys.RAFT_SELF_ID, 65535u);
  EXPECT_EQ(arch_cfg_sys.SELF_CENTER_ID, 65535);
  EXPECT_EQ(arch_cfg_sys.ARCH_LOCAL_SHARE, 255);
  EXPECT_EQ(arch_cfg_sys.ARCH_ASM_MIRROR, 255);
  EXPECT_EQ(arch_cfg_sys.ARCH_ASM_STRIPING, 65535);
  EXPECT_EQ(arch_cfg_sys.SELF_CENTER_COMMIT, -1);
}

TEST_F(ArchRead, ArchIniOffReadsNothing) {
  ini_set_value(INI_ARCH_INI, 0);
  // The text is neither a section nor a key line, yet the code is 0 and loaded stays 0: with
  // INI_ARCH_INI at 0 the contents do not matter.
  EXPECT_EQ(read("garbage line\n"), 0);
  EXPECT_EQ(arch_cfg_sys.loaded, 0);
}

TEST_F(ArchRead, DefaultFileIsCreatedPrivate) {
  // With a null file name the reader uses the file under the configured directory. It is not there
  // yet, and the call creates it empty and returns 0.
  ASSERT_EQ(arch_cfg_sys_init(&env, nullptr, 0, 0), 0);
  struct stat st;
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // a SUBSCRIBE string may hold a password
  ini_set_str_value(INI_CONFIG_PATH, (root + "/no/such/dir").c_str());
  // Only the file is created, not its directory: a missing CONFIG_PATH directory gives -140.
  EXPECT_EQ(arch_cfg_sys_init(&env, nullptr, 0, 0), -140);
}

TEST_F(ArchRead, FifoIsRefusedWithoutBlocking) {
  // A blocking open of a FIFO for reading waits for a writer, and none ever comes here, so a
  // reader that opened it that way would hang the test. Both the default name and an explicit one
  // are tried.
  ASSERT_EQ(mkfifo(path().c_str(), 0600), 0);
  EXPECT_EQ(arch_cfg_sys_init(&env, nullptr, 0, 0), -140);
  EXPECT_EQ(arch_cfg_sys_init(&env, path().c_str(), 0, 0), -140);
}

TEST_F(ArchRead, LocalShareStoresTheValueRead) {
  const struct {
    const char *line;
    sdint4 stored;
  } cases[] = {{"ARCH_LOCAL_SHARE = 0\n", 0}, {"ARCH_LOCAL_SHARE = 1\n", 1}, {"", 255}};
  // The empty line is the third state: a missing key leaves 255, which is neither the 0 nor the 1
  // a file can give.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(read(c.line, 0), 0);
    EXPECT_EQ(arch_cfg_sys.ARCH_LOCAL_SHARE, c.stored);
  }
}

struct ul_case {
  const char *text;
  udint4 value;
};
// The rows come from the included table, each a text and the number expected from it.
const ul_case kStrtoul[] = {
#include "cfg_dll/arch_strtoul.inc"
};

TEST_F(ArchRead, IntegersTakeTheAutomaticBaseOfStrtoul) {
  for (const ul_case &c : kStrtoul) {
    SCOPED_TRACE(c.text);
    // A new section for each row brings file_size back to its default of 1024, which the refused
    // rows rely on.
    arch_cfg_sys_init_env();
    arch_cfg *d = nullptr;
    ASSERT_EQ(arch_cfg_create(nullptr, "A", &d), 0);
    testing::internal::CaptureStderr();
    const sdint4 rc = arch_cfg_add_value(&env, nullptr, d, "ARCH_FILE_SIZE", c.text);
    testing::internal::GetCapturedStderr();
    // ARCH_FILE_SIZE stores only 64 to 2048, so the field shows the parsed number just for rows in
    // that range. For the others the code -803 is the evidence, and the field must still hold the
    // default, untouched by the refused value.
    if (c.value >= 64 && c.value <= 2048) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(d->file_size, c.value);
    } else {
      EXPECT_EQ(rc, -803);
      EXPECT_EQ(d->file_size, 1024u);
    }
    arch_cfg_sys_destroy();
  }
}

TEST_F(ArchRead, WhatTheKeysStore) {
  // The global keys RAFT_VOTE_INTERVAL and ARCH_LOCAL_SHARE stand inside the RAFT section on
  // purpose: they must land in arch_cfg_sys whatever section is open. 0x400 is read as
  // hexadecimal, 4 * 256 = 1024.
  const std::string text = "RAFT_SELF_ID = 2\n" + local("ARCHIVE_LOCAL1", "arch1/") +
                           "ARCH_FILE_SIZE = 0x400\nARCH_SPACE_LIMIT = 0\nARCH_HANG_FLAG = 0\n"
                           "[RT]\nARCH_TYPE = March\nARCH_DEST = ep02/Ep03/EP04\n"
                           "[RT1]\nARCH_TYPE = REALTIME\nARCH_DEST = ep05\n"
                           "[REM]\nARCH_TYPE = remote\nARCH_DEST = ep06\n"
                           "ARCH_INCOMING_PATH = " +
                           dir("in/") +
                           "\n"
                           "[R1]\nARCH_TYPE = RAFT\nARCH_DEST = EP07\nARCH_RECOVER_TIME = 90\n"
                           "RAFT_VOTE_INTERVAL = 0\nARCH_LOCAL_SHARE = 0\n";
  ASSERT_EQ(read(text, 0), 0);
  EXPECT_EQ(arch_cfg_sys.RAFT_SELF_ID, 2u);
  // Destinations keep the order of their sections in the file, which is what these indexes rely
  // on.
  arch_cfg *l = nth(0), *rt = nth(1), *rt1 = nth(2), *rem = nth(3), *raft = nth(4);
  EXPECT_STREQ(l->arch_dest, dir("arch1").c_str());  // one trailing '/' cut
  EXPECT_EQ(l->file_size, 1024u);
  EXPECT_EQ(l->hang_flag, 0);
  EXPECT_EQ(rt->arch_type, ARCH_TYPE_REALTIME);
  EXPECT_EQ(rt->n_inst, 3);
  EXPECT_STREQ(rt->inst_names[0], "EP02");
  EXPECT_STREQ(rt->inst_names[1], "EP03");
  EXPECT_STREQ(rt->inst_names[2], "EP04");
  // With several instances arch_dest stays empty and the names live in inst_names only; with a
  // single one, as in RT1, the upper-cased name is in arch_dest too.
  EXPECT_STREQ(rt->arch_dest, "");
  EXPECT_EQ(rt1->n_inst, 1);
  EXPECT_STREQ(rt1->arch_dest, "EP05");
  // A REMOTE section swaps the fields: the instance from ARCH_DEST goes to timer_name, and the
  // path from ARCH_INCOMING_PATH goes to arch_dest, with its trailing slash cut.
  EXPECT_STREQ(rem->timer_name, "EP06");
  EXPECT_STREQ(rem->arch_dest, dir("in").c_str());
  EXPECT_EQ(raft->recover_time, 90u);
  // One key fills both the configured time and the one in force, which can differ later.
  EXPECT_EQ(raft->recover_time_cur, 90u);
  EXPECT_EQ(arch_cfg_sys.RAFT_VOTE_INTERVAL, 0);
  EXPECT_EQ(arch_cfg_get_raft_cnt(), 1u);
  EXPECT_EQ(arch_cfg_sys.ARCH_LOCAL_SHARE, 0);
  // Defaults of a destination.
  EXPECT_EQ(rt->dest_wait_apply, 255u);
  EXPECT_EQ(rt->failover, 255u);
  EXPECT_EQ(rt->dest_id, 65535);
  EXPECT_EQ(rt->flush_buf_size, 2u);
  EXPECT_EQ(rt->status, 1);
}

TEST_F(ArchRead, RereadWithRaftIsRefusedAndForgetsRaft) {
  ASSERT_EQ(read("XMAL_IP = 192.0.2.1\n[R1]\nARCH_TYPE = RAFT\nARCH_DEST = EP07\n"
                 "[L1]\nARCH_TYPE = LEARNER\nARCH_DEST = EP08\n" +
                     local("LOC", "a"),
                 0),
            0);
  // A second file read on top (fresh 0) while RAFT peers are configured.
  const std::string more = root + "/more.ini";
  ASSERT_TRUE(testsupport::write_file(more, local("LOC2", "b")));
  // The refusal is not a plain no-op: it also drops the RAFT and LEARNER destinations of the first
  // read and clears XMAL_IP, so a caller cannot go on with the old peers after -2073.
  EXPECT_EQ(arch_cfg_sys_init_with_check(&env, more.c_str(), 0, 0, 0, 0), -2073);
  EXPECT_EQ(arch_cfg_get_raft_cnt(), 0u);
  EXPECT_EQ(arch_cfg_get_cnt_by_type(ARCH_TYPE_RAFT), 0u);
  EXPECT_EQ(arch_cfg_get_cnt_by_type(ARCH_TYPE_LEARNER), 0u);
  EXPECT_STREQ(arch_cfg_sys.XMAL_IP, "");
}

TEST_F(ArchRead, FailedCheckIsReportedAndFreesTheRecord) {
  std::string out;
  // Each line is valid by itself, so the failure comes from the check after reading: an ASYNC
  // destination needs a LOCAL one, and without it the result is -811.
  EXPECT_EQ(read_logged("[X]\nARCH_TYPE = ASYNC\nARCH_DEST = EP02\nARCH_TIMER_NAME = T\n", &out),
            -811);
  EXPECT_NE(out.find("Validate kxarch.ini error, code=-811\n"), std::string::npos);
  EXPECT_EQ(arch_cfg_sys.dest_first, nullptr);
  EXPECT_EQ(arch_cfg_sys.loaded, 0);
}

TEST(ArchNames, TypeNamesBothWays) {
  // Names match whole and in any letter case, so LOCALX is no type and gives 0. MARCH is a second
  // name for 2, which is why the way back from 2 gives REALTIME.
  const struct {
    const char *name;
    udint2 code;
  } cases[] = {{"local", 1},  {"REALTIME", 2}, {"march", 2}, {"Sync", 3},    {"ASYNC", 4},
               {"TIMELY", 5}, {"remote", 6},   {"RAFT", 7},  {"learner", 8}, {"SUBSCRIBE", 9},
               {"NONE", 0},   {"", 0},         {"LOCALX", 0}};
  for (const auto &c : cases) EXPECT_EQ(arch_cfg_get_arch_type_by_name(c.name), c.code) << c.name;
  EXPECT_STREQ(arch_cfg_get_arch_name_by_type(2), "REALTIME");
  EXPECT_STREQ(arch_cfg_get_arch_name_by_type(0), "NONE");
  // 10 is one past the last type, 9; an unknown code gets the name NONE and not a null pointer.
  EXPECT_STREQ(arch_cfg_get_arch_name_by_type(10), "NONE");
  EXPECT_STREQ(arch_cfg_get_stat_str(0x100), "VALID");
  EXPECT_STREQ(arch_cfg_get_stat_str(2), "ASYNC_SEND");
  EXPECT_STREQ(arch_get_name_by_status(7), "UNKNOWN");
}

TEST(ArchNames, InstancePiecesOverTheLimit) {
  const std::string text = std::string(129, 'a') + "/b";
  // The splitter moves this cursor through its address, so it needs a pointer of its own next to
  // the text. The piece before the slash has 129 characters, too long for one name, and gives
  // -951.
  const char *cur = text.c_str();
  char piece[ARCH_NAME_READ_MAX + 1];
  EXPECT_EQ(arch_cfg_calc_next_inst_dest(&cur, piece), -951);
  arch_cfg d;
  arch_init(&d, "D");
  d.arch_type = ARCH_TYPE_REALTIME;
  arch_cfg_sys_t cfg;
  // The check works on the record passed in, here a local one and not arch_cfg_sys. It is zeroed
  // first because its fields would otherwise be indeterminate.
  memset(&cfg, 0, sizeof cfg);
  EXPECT_EQ(arch_cfg_inst_dests_validate(&cfg, &d, text.c_str()), -951);
}

TEST_F(ArchRead, MadeUpNames) {
  char name[ARCH_NAME_MAX + 1] = "";
  // The new name takes the highest number in use plus one, 7 + 1 = 8, and does not fill the gap at
  // 2. ARCHIVE_LOCAL3X has text after its number and MY_ARCHIVE_LOCAL5 has text before the prefix.
  ASSERT_EQ(read(local("ARCHIVE_LOCAL1", "a") + local("ARCHIVE_LOCAL7", "b") +
                     local("ARCHIVE_LOCAL3X", "c") + local("MY_ARCHIVE_LOCAL5", "d"),
                 0),
            0);
  arch_cfg_get_name(ARCH_TYPE_LOCAL, name);
  EXPECT_STREQ(name, "ARCHIVE_LOCAL8");
  arch_cfg_get_name(ARCH_TYPE_TIMELY, name);
  EXPECT_STREQ(name, "ARCH_TIMELY1");
  strcpy(name, "unchanged");
  // No name is made up for RAFT, and the buffer is left as it was, so a caller must not take its
  // contents for a new name.
  arch_cfg_get_name(ARCH_TYPE_RAFT, name);
  EXPECT_STREQ(name, "unchanged");
}

TEST_F(ArchRead, LookupsByDestination) {
  ASSERT_EQ(read(local("LOC", "a") +
                     "[RT]\nARCH_TYPE = REALTIME\nARCH_DEST = EP02/EP03\n"
                     "[RT2]\nARCH_TYPE = REALTIME\nARCH_DEST = EP04\n"
                     "[REM]\nARCH_TYPE = REMOTE\nARCH_DEST = EP06\nARCH_INCOMING_PATH = " +
                     dir("in") + "\n[SUB]\nARCH_TYPE = SUBSCRIBE\nARCH_DEST = u/p@localhost\n",
                 0),
            0);
  arch_cfg *rt = nth(1), *rt2 = nth(2), *rem = nth(3), *sub = nth(4);
  EXPECT_EQ(arch_cfg_find_by_dest("ep03", 0), rt);
  EXPECT_EQ(arch_cfg_find_by_dest("EP02/ep03", 0), rt);
  EXPECT_EQ(arch_cfg_find_by_dest("EP02/EP04", 0), nullptr);  // two destinations
  EXPECT_EQ(arch_cfg_find_by_dest("EP04/EP04", 0), rt2);
  // An unknown name anywhere in the list spoils the match, even though EP02 alone would find RT.
  // Naming one destination twice, as in EP04/EP04, still finds it.
  EXPECT_EQ(arch_cfg_find_by_dest("EP09/EP02", 0), nullptr);
  EXPECT_EQ(arch_cfg_find_by_dest("EP06", 0), rem);
  EXPECT_EQ(arch_cfg_find_by_dest(dir("A").c_str(), 0), first());  // case-insensitive path
  EXPECT_EQ(arch_cfg_find_by_dest("u/p@localhost", 0), nullptr);   // SUBSCRIBE never matches
  // With 1 as the second argument the text is not needed and may be null: the SUBSCRIBE
  // destination is returned.
  EXPECT_EQ(arch_cfg_find_by_dest(nullptr, 1), sub);
  EXPECT_EQ(arch_cfg_find_remote_by_inst_name("ep06"), rem);
  EXPECT_EQ(arch_cfg_get_local_cnt(), 1u);
  // Destinations are counted, not instances: RT has two names but counts once, so RT and RT2 make
  // 2.
  EXPECT_EQ(arch_cfg_get_realtime_cnt(), 2u);
  EXPECT_EQ(arch_cfg_get_remote_cnt(), 1u);
  EXPECT_EQ(arch_cfg_has_local_or_sync(), 1);
  EXPECT_EQ(arch_cfg_has_vlx_arch_dest(), 0);  // not in use yet
  arch_cfg_sys.inited = 1;
  EXPECT_EQ(arch_cfg_has_vlx_arch_dest(), 1);

  arch_inst_group groups[8] = {};
  udint4 pos = 0;
  // RT is in groups[0] and REM in groups[2], so the LOCAL destination, though first in the list,
  // takes no group.
  arch_cfg_collect_inst_name(&pos, groups);
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(groups[0].count, 2);
  EXPECT_STREQ(groups[0].names[1], "EP03");
  EXPECT_STREQ(groups[2].names[0], "EP06");

  void *mem = nullptr;
  arch_dest_list list = {};
  // The LOCAL destination is listed under this server's own instance, EP01, and the REMOTE one
  // under the instance its logs come from, with its incoming path.
  ASSERT_EQ(arch_cfg_get_all_local_and_remote_dest(mem, &list, 1, 0), 0);
  ASSERT_EQ(list.count, 2u);
  EXPECT_STREQ(list.first->inst_name, "EP01");
  EXPECT_STREQ(list.last->inst_name, "EP06");
  EXPECT_STREQ(list.last->path, dir("in").c_str());
  arch_cfg_dest_list_free(mem, &list);

  udint4 n = 0;
  // A pointer to rows of fixed width: the paths lie in one block, paths[1] steps over a whole row,
  // and a single mem_free releases them.
  char(*paths)[ARCH_DEST_MAX + 1] = nullptr;
  ASSERT_EQ(rarch_cfg_arch_path_get(mem, &n, &paths), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_STREQ(paths[1], dir("in").c_str());
  mem_free(mem, paths);
}

TEST_F(ArchRead, PathArrayGrowsAndEmptyIsAnError) {
  ASSERT_EQ(read("", 0), 0);
  udint4 n = 0;
  char(*paths)[ARCH_DEST_MAX + 1] = nullptr;
  EXPECT_EQ(rarch_cfg_arch_path_get(nullptr, &n, &paths), -715);
  udint4 cap = 0;
  // The capacity starts at 0 with a null array, so the first fill has to allocate. After 40 paths
  // it is 48, and the first and last rows show that growing kept the contents and their order.
  for (int i = 0; i < 40; i++) {
    const std::string p = "/p" + std::to_string(i);
    ASSERT_EQ(rarch_cfg_arch_path_arr_fill(nullptr, &cap, &n, &paths, p.c_str()), 0);
  }
  EXPECT_EQ(cap, 48u);
  EXPECT_STREQ(paths[0], "/p0");
  EXPECT_STREQ(paths[39], "/p39");
  mem_free(nullptr, paths);
}

}  // namespace
