// kxdcr.ini: reading with its ranges and messages, the startup commands,
// the written text and its round trip, and the slots of the parameter code.
#include "dcr_dll/kxdcr_cfg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "base/aq_print.h"
#include "cfg_dll/cfg_upper.h"
#include "support/bounded.h"
#include "support/temp.h"

namespace {

// Tests how a kxdcr.ini text becomes the process-wide record, how that record is written back as
// text, and how other code reads it. Each test starts with an empty record and a fresh directory.
// Most go through init(), which writes the text to a file, has kxdcr_cfg_sys_init read it and
// keeps the console output in err. The results are then checked in the record behind
// kxdcr_cfg_sys_get(), in the text from rendered(), or through the getters and slots. Since one
// record serves all of them, a new init() replaces what an earlier pointer to it shows.
class Kxdcr : public testing::Test {
 protected:
  // The disks directory must exist before base() is used, since base() names it as KXDCR_PATH. The
  // console is switched on because init() captures the reader's messages from stderr, and the old
  // setting is kept for TearDown.
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    disks = dir / "disks";
    ASSERT_EQ(mkdir(disks.c_str(), 0700), 0);
    was_ = aq_print_get_console();
    aq_print_set_console(1);
  }
  void TearDown() override {
    // The record outlives the fixture object, so without this the next test would start with this
    // test's values.
    kxdcr_cfg_sys_destroy();
    aq_print_set_console(was_);
  }
  // The two keys every good file needs, then text.
  std::string base() const { return "KXDCR_PATH = " + disks + "\nKXDCR_SEQNO = 0\n"; }
  // Overwrites the same file at each call and returns the reader's code. Capturing starts only
  // after the file is written, so err holds the output of this one reading. The write is checked
  // with EXPECT because ASSERT cannot be used in a function that returns a value.
  sdint4 init(const std::string &text) {
    path = dir / "kxdcr.ini";
    EXPECT_TRUE(testsupport::write_file(path, text));
    testing::internal::CaptureStderr();
    sdint4 rc = kxdcr_cfg_sys_init(nullptr, path.c_str());
    err = testing::internal::GetCapturedStderr();
    return rc;
  }
  // Compares the whole record byte for byte, so a remnant in one field, even behind a string's
  // terminator, makes it false.
  static bool cleared() {
    static const kxdcr_cfg_sys_t zero{};
    return memcmp(kxdcr_cfg_sys_get(), &zero, sizeof zero) == 0;
  }
  // The buffer starts as 0xAA bytes, so a zero at text[n] must come from the writer. The count n
  // leaves the terminator out, and resize then cuts the unused rest.
  std::string rendered() const {
    std::string text(KXDCR_REC_TEXT_MAX, '\xAA');
    sdint4 n = kxdcr_cfg_sys_write_to_rec(text.data());
    EXPECT_EQ(text[(size_t)n], '\0');
    text.resize((size_t)n);
    return text;
  }

  testsupport::TempDir dir;
  std::string disks, path, err;

 private:
  sdint4 was_ = 0;
};

TEST_F(Kxdcr, PathAndSeqnoAloneAreEnough) {
  ASSERT_EQ(init(base()), 0) << err;
  const kxdcr_cfg_sys_t *s = kxdcr_cfg_sys_get();
  EXPECT_STREQ(s->dcr_path, disks.c_str());
  EXPECT_STREQ(s->ini_path, path.c_str());
  // Compares addresses: the getter answers with the address of the record itself, not with a copy
  // of the path.
  EXPECT_EQ(kxdcr_cfg_get_dcr_path(), s);
  EXPECT_EQ(kxdcr_cfg_get_dcr_seqno(), 0);
  // No startup commands: neither instance is restarted.
  EXPECT_EQ(s->asm_restart_interval, 0);
  EXPECT_EQ(s->db_restart_interval, 0);
  EXPECT_EQ(s->asm_restart_type, 0);
  // Not set, and answered as 0.
  EXPECT_EQ(s->message_check, KXDCR_CHECK_NOT_SET);
  EXPECT_EQ(kxdcr_cfg_get_message_check(), 0);
  // Read as unsigned, -1 is 4294967295, one above the highest value the key accepts, so no value
  // from a file can look like "not set". In the same way 0xFFFF below lies outside the 0 to 1024
  // of KXDCR_AU_PRE_LOAD_NUM.
  EXPECT_EQ(s->auto_open_check, -1);
  EXPECT_EQ(s->au_pre_load_num, 0xFFFF);
  EXPECT_EQ(s->ipc_control, 2);
  EXPECT_EQ(s->asm_trim, 1);
  EXPECT_EQ(s->vlx_relocate_maxtime, 1800);
  EXPECT_EQ(s->vlx_restart_maxtime, 300);
  EXPECT_TRUE(err.empty()) << err;

  // A single path that is not a directory is one version-1 disk file.
  ASSERT_EQ(init("KXDCR_PATH = " + (dir / "kxdisk") + "\nKXDCR_SEQNO = 15\n"), 0) << err;
  EXPECT_EQ(kxdcr_cfg_get_dcr_seqno(), 15);
  // Two paths must both exist, while the single kxdisk above was accepted without being created.
  // The reading that follows also shows that a trailing slash and a key in lower case are taken.
  ASSERT_EQ(mkdir((dir / "d2").c_str(), 0700), 0);
  ASSERT_EQ(init("KXDCR_PATH = " + disks + "," + (dir / "d2/") + "\nkxdcr_seqno = 3\n"), 0) << err;
}

TEST_F(Kxdcr, RefusalsClearTheRecord) {
  // Both directories are made so that the refusal comes from the names and not from a missing
  // directory: paths that differ only in case count as the same.
  ASSERT_EQ(mkdir((dir / "A").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "a").c_str(), 0700), 0);
  // This text already has KXDCR_SEQNO = 0, so the case that appends 16 also shows that a repeated
  // key is still checked.
  const std::string b = base();
  struct Case {
    // Where there is a limit, the text usually goes just past it: "/" and 256 letters make 257
    // characters against 256 for a path, and 513 letters stand against 512 for a command.
    std::string text;
    // -802 is an unknown key, -803 a refused value or line, and -104 a missing path or seqno.
    sdint4 rc;
    const char *message;  // on the error console; null: none of its own
  } cases[] = {
      {b + "KXDCR_NO_SUCH = 1\n", -802, nullptr},
      {b + "DFS_HOST = h\n", -802, nullptr},  // a key of another file
      {b + "KXDCR_MAL_PATH = /" + std::string(256, 'm') + "\n", -803, nullptr},
      {b + "KXDCR_SEQNO = 16\n", -803, "KXDCR_SEQNO must between 0 and 15!\n"},
      {"KXDCR_PATH = " + disks + "\n", -104, nullptr},
      {"KXDCR_SEQNO = 1\n", -104, nullptr},
      {"KXDCR_PATH = " + (dir / "A") + "," + (dir / "a") + "\n", -803,
       "KXDCR_PATH can't be same!\n"},
      {"KXDCR_PATH = " + disks + "," + disks + "/\n", -803, "KXDCR_PATH can't be same!\n"},
      {"KXDCR_PATH = " + disks + "," + (dir / "none") + "\n", -803, "KXDCR_PATH can't be same!\n"},
      {b + "KXDCR_AUTO_OPEN_CHECK = 29\n", -803,
       "KXDCR_AUTO_OPEN_CHECK must between 30 and 4294967294!\n"},
      {b + "KXDCR_ASM_RESTART_INTERVAL = 86401\n", -803,
       "KXDCR_ASM_RESTART_INTERVAL must between 0 and 86400!\n"},
      {b + "KXDCR_DB_RESTART_INTERVAL = 86401\n", -803,
       "KXDCR_DB_RESTART_INTERVAL must between 0 and 86400!\n"},
      {b + "KXDCR_AUTO_RBL_TIME = 86401\n", -803,
       "KXDCR_AUTO_RBL_TIME must between 0 and 86400!\n"},
      {b + "KXDCR_MESSAGE_CHECK = 2\n", -803, "KXDCR_MESSAGE_CHECK must between 0 and 1!\n"},
      {b + "KXDCR_IPC_CONTROL = 3\n", -803, "KXDCR_IPC_CONTROL must between 0 and 2!\n"},
      {b + "KXDCR_ASM_TRACE_LEVEL = 6\n", -803, "KXDCR_ASM_TRACE_LEVEL must between 0 and 5!\n"},
      {b + "KXDCR_NEED_PRE_LOAD = 2\n", -803, "KXDCR_NEED_PRE_LOAD must between 0 and 1!\n"},
      {b + "KXDCR_AU_PRE_LOAD_NUM = 1025\n", -803,
       "KXDCR_AU_PRE_LOAD_NUM must between 0 and 1024!\n"},
      {b + "KXDCR_CSS_PORT = 80\n", -803, "KXDCR_CSS_PORT 80 is invalid!\n"},
      {b + "KXDCR_ASM_PORT = 65535\n", -803, "KXDCR_ASM_PORT 65535 is invalid!\n"},
      {b + "KXDCR_CHECK_CSS_ACTIVE = 2\n", -803, "KXDCR_CHECK_CSS_ACTIVE must between 0 and 1!\n"},
      {b + "KXDCR_CRASH_CHECK_OPT_COUNT = 31\n", -803,
       "KXDCR_CRASH_CHECK_OPT_COUNT must between 0 and 30!\n"},
      {b + "KXDCR_ASM_TRIM = 2\n", -803, "KXDCR_ASM_TRIM must between 0 and 1!\n"},
      {b + "KXDCR_VLX_RELOCATE_MAXTIME = 119\n", -803,
       "KXDCR_VLX_RELOCATE_MAXTIME must between 120 and"},
      {b + "KXDCR_VLX_RESTART_MAXTIME = 65535\n", -803,
       "KXDCR_VLX_RESTART_MAXTIME must between 30 and 65534!\n"},
      {b + "KXDCR_KXSTUB_KEY = 4294967295\n", -803, "KXDCR_KXSTUB_KEY must between 0 and"},
      {b + "KXDCR_ASM_MAX_FILE_OPEN = 12a\n", -803, nullptr},
      {b + "KXDCR_ASM_STARTUP_CMD = " + std::string(513, 'c') + "\n", -803,
       "KXDCR_ASM_STARTUP_CMD is longer than max_ini_length!\n"},
      {b + "KXDCR_DB_STARTUP_CMD = " + std::string(513, 'c') + "\n", -803,
       "KXDCR_DB_STARTUP_CMD is longer than max_ini_length!\n"},
      {b + "KXDCR_ASM_STARTUP_CMD = zedazazu kxasmsvr\n", -803,
       "KXDCR_ASM_STARTUP_CMD(zedazazu kxasmsvr) value is invalid!\n"},
      {b + "KXDCR_DB_STARTUP_CMD = /bin/kxasmsvr zedazazu\n", -803,
       "KXDCR_DB_STARTUP_CMD(/bin/kxasmsvr zedazazu) value is invalid!\n"},
      {b + "[SECTION]\n", -803, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 160));
    ASSERT_EQ(init(base()), 0) << err;  // a full record first, which the failure clears
    EXPECT_EQ(init(c.text), c.rc);
    EXPECT_TRUE(cleared());
    // The cleared record holds zero bytes, and 0 is a valid seqno, so the getter has to answer -1
    // to tell "no record" from disk set 0.
    EXPECT_EQ(kxdcr_cfg_get_dcr_seqno(), -1);
    if (c.message != nullptr) {
      // A substring search, so an entry may hold just the start of a message, as the one for
      // KXDCR_VLX_RELOCATE_MAXTIME does.
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
  }
  // The ASM startup command has its own 512-character limit.
  EXPECT_EQ(init(b + "KXDCR_ASM_STARTUP_CMD = kxasmsvr " + std::string(503, 'c') + "\n"), 0) << err;
  // "kxasmsvr " has 9 characters, and 9 + 503 = 512, the longest command accepted.
  EXPECT_EQ(strlen(kxdcr_cfg_sys_get()->asm_startup_cmd), 512u);
  EXPECT_EQ(kxdcr_cfg_sys_get()->asm_restart_type, 1);
  // No interval is given in the text; a startup command alone raises it from 0 to 60.
  EXPECT_EQ(kxdcr_cfg_sys_get()->asm_restart_interval, 60);
  // The settings path has room for 256 characters.
  EXPECT_EQ(kxdcr_cfg_sys_init(nullptr, ("/" + std::string(256, 'p')).c_str()), -803);
  // The record was full from the reading above, so a path of 257 characters clears it just as a
  // bad file does.
  EXPECT_TRUE(cleared());
}

// Numbers take strtoul's base 0; a text of more than 10 characters, or a
// value above 4294967294, is 4294967295, which the bounds refuse.
TEST_F(Kxdcr, NumbersFollowStrtoulUpToTenCharacters) {
  // The leading zeros matter. "036" is octal 30 and just passes, "0000000030" is octal 24 and is
  // too low, and "0189" stops at the 8 and gives 1. "00000000030" has 11 characters and so becomes
  // 4294967295 whatever its digits say.
  const char *texts[] = {"30",         "036",        "0x30",        "0x1000",     "4294967294",
                         "4294967295", "9999999999", "99999999999", "0000000030", "00000000030",
                         "0x99999999", "0189",       "2147483648",  "0X40"};
  for (const char *t : texts) {
    SCOPED_TRACE(t);
    const unsigned long long ref = strtoul(t, nullptr, 0);
    const unsigned long long want = strlen(t) > 10 || ref > 4294967294ull ? 4294967295ull : ref;
    const bool ok = want >= 30 && want <= 4294967294ull;
    ASSERT_EQ(init(base() + "KXDCR_AUTO_OPEN_CHECK = " + t + "\n"), ok ? 0 : -803) << err;
    if (ok) {
      // The field is signed, so 2147483648 and above are stored as negative numbers; the cast
      // brings back the value that was read.
      EXPECT_EQ((udint4)kxdcr_cfg_sys_get()->auto_open_check, want);
    } else {
      EXPECT_NE(err.find("KXDCR_AUTO_OPEN_CHECK must between 30 and 4294967294!\n"),
                std::string::npos)
          << err;
    }
  }
  // KXDCR_DB_NREAD_CHECK takes any number.
  ASSERT_EQ(init(base() + "KXDCR_DB_NREAD_CHECK = 99999999999\n"), 0) << err;
  // The text has 11 characters and becomes 4294967295, which is -1 in the signed field. With no
  // bounds on this key it is stored instead of refused.
  EXPECT_EQ(kxdcr_cfg_sys_get()->db_nread_check, -1);
  // One trace level besides 0 to 5.
  ASSERT_EQ(
      init(base() + "KXDCR_ASM_TRACE_LEVEL = " + std::to_string(KXDCR_ASM_TRACE_LEVEL_FULL) + "\n"),
      0)
      << err;
  EXPECT_EQ(kxdcr_cfg_sys_get()->asm_trace_level, KXDCR_ASM_TRACE_LEVEL_FULL);
}

TEST_F(Kxdcr, RestartTypesOfCommands) {
  struct Case {
    const char *cmd;
    // 0 is no restart, 1 a known program name followed by arguments, with its directory and letter
    // case ignored, and 2 another command, or the program name alone. A command naming both
    // programs gives 0, and the reader refuses it as invalid.
    sdint4 type;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"zedazazu path=/x/kx.ini", 1},
      {"/opt/bin/ZedaZazu path=/x/kx.ini", 1},
      {"zedazazu", 2},  // nothing after the program name
      {"zedazazu_x path=/x/kx.ini", 2},
      {"systemctl start kxservice", 2},
      {"service zedazazu kxasmsvr", 2},  // "SERVICE" decides first
      {"zedazazu kxasmsvr", 0},
      {"kxasmsvr dcr_ini=/x/kxdcr_cfg.ini", 1},
      {"kxasmsvr", 2},
      {"kxserver path=/x/kx.ini", 2},  // another program name
      {"/bin/start.sh", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cmd ? c.cmd : "(null)");
    EXPECT_EQ(kxdcr_get_restart_type(c.cmd), c.type);
  }
  // Both commands are classified at reading.
  ASSERT_EQ(init(base() + "KXDCR_ASM_STARTUP_CMD = kxasmsvr dcr_ini=/x\n" +
                 "KXDCR_DB_STARTUP_CMD = service kx_db start\n"),
            0)
      << err;
  EXPECT_EQ(kxdcr_cfg_sys_get()->asm_restart_type, 1);
  EXPECT_EQ(kxdcr_cfg_sys_get()->db_restart_type, 2);
  // Neither interval is in the text, so each command brings the default of 60 for its own
  // instance, whichever type it has.
  EXPECT_EQ(kxdcr_cfg_sys_get()->asm_restart_interval, 60);
  EXPECT_EQ(kxdcr_cfg_sys_get()->db_restart_interval, 60);
}

TEST_F(Kxdcr, DbRestartIntervalOnlyRises) {
  ASSERT_EQ(init(base() + "KXDCR_DB_STARTUP_CMD = zedazazu path=/x/kx.ini\n"), 0) << err;
  // The interval starts at 60, which is below 100, so it becomes 100 + 5. The next call depends on
  // this one: 105 is not below 105, so the value stays and does not go to 110.
  EXPECT_EQ(kxdcr_db_restart_itvl_set(100)->db_restart_interval, 105);
  EXPECT_EQ(kxdcr_db_restart_itvl_set(105)->db_restart_interval, 105);
  ASSERT_EQ(init(base() + "KXDCR_DB_STARTUP_CMD = zedazazu path=/x/kx.ini\n" +
                 "KXDCR_DB_RESTART_INTERVAL = 200\n"),
            0)
      << err;
  // The 200 from the file is already above 100 and is kept.
  EXPECT_EQ(kxdcr_db_restart_itvl_set(100)->db_restart_interval, 200);
}

TEST_F(Kxdcr, WrittenTextOfTheDefaults) {
  ASSERT_EQ(init(base()), 0) << err;
  const std::string t = rendered();
  // With start position 0, rfind can match only at the very beginning, so this is a prefix test.
  EXPECT_EQ(t.rfind("#TiRuso ASM KXDCR Configuration file\n#this is comments\n", 0), 0u) << t;
  // A written line is a tab, the key padded to a common column, "= ", the value and four blanks.
  // The startup command is written even when empty, which leaves five blanks after the equals
  // sign.
  for (const char *line :
       {"\tKXDCR_SEQNO                  = 0    \n", "\tKXDCR_NEED_PRE_LOAD          = 0    \n",
        "\tKXDCR_IPC_CONTROL            = 2    \n", "\tKXDCR_ASM_TRIM               = 1    \n",
        "\tKXDCR_VLX_RELOCATE_MAXTIME   = 1800    \n", "\tKXDCR_VLX_RESTART_MAXTIME    = 300    \n",
        "\tKXDCR_ASM_TRACE_LEVEL        = 2    \n", "\tKXDCR_ASM_STARTUP_CMD        =     \n"})
    EXPECT_NE(t.find(line), std::string::npos) << line << t;
  EXPECT_NE(t.find("\tKXDCR_PATH                   = " + disks + "    \n"), std::string::npos);
  // Keys that are not set must stay out of the text: the 65535 that marks KXDCR_AU_PRE_LOAD_NUM as
  // unset, for example, would be refused when read back.
  for (const char *key : {"KXDCR_AU_PRE_LOAD_NUM", "KXDCR_MESSAGE_CHECK", "KXDCR_AUTO_OPEN_CHECK",
                          "KXDCR_AUTO_RBL_TIME", "KXDCR_KXSTUB_KEY", "KXDCR_CSS_PORT",
                          "KXDCR_ASM_PORT", "KXDCR_ASM_MAX_FILE_OPEN", "KXDCR_DB_NREAD_CHECK",
                          "KXDCR_CHECK_CSS_ACTIVE", "KXDCR_CRASH_CHECK_OPT_COUNT"})
    EXPECT_EQ(t.find(key), std::string::npos) << key;
}

// Every written key read back gives the same record and the same text,
// values above 2147483647 included.
TEST_F(Kxdcr, WrittenTextReadsBackTheSameRecord) {
  // Many values sit on the edge of their range. KXDCR_AUTO_RBL_TIME = 0 is there because a zero
  // that was set must be written, unlike a key that was not set.
  const std::string file = base() +
                           "KXDCR_MAL_PATH = /var/kx/mal\n"
                           "KXDCR_LINK_CHECK_IP = 192.0.2.7\n"
                           "KXDCR_AUTO_OPEN_CHECK = 4294967294\n"
                           "KXDCR_AUTO_RBL_TIME = 0\n"
                           "KXDCR_ASM_RESTART_INTERVAL = 86400\n"
                           "KXDCR_ASM_STARTUP_CMD = kxasmsvr dcr_ini=/x/kxdcr_cfg.ini\n"
                           "KXDCR_DB_RESTART_INTERVAL = 7\n"
                           "KXDCR_DB_STARTUP_CMD = zedazazu path=/x/kx.ini\n"
                           "KXDCR_KXSTUB_KEY = 3000000000\n"
                           "KXDCR_ASM_TRACE_LEVEL = 5\n"
                           "KXDCR_MESSAGE_CHECK = 1\n"
                           "KXDCR_NEED_PRE_LOAD = 1\n"
                           "KXDCR_AU_PRE_LOAD_NUM = 1024\n"
                           "KXDCR_IPC_CONTROL = 1\n"
                           "KXDCR_ASM_TRIM = 1\n"
                           "KXDCR_VLX_RELOCATE_MAXTIME = 4294967294\n"
                           "KXDCR_VLX_RESTART_MAXTIME = 65534\n";
  ASSERT_EQ(init(file), 0) << err;
  // A copy, not a pointer: the second reading refills the same record, and a pointer would compare
  // it with itself.
  const kxdcr_cfg_sys_t first = *kxdcr_cfg_sys_get();
  const std::string text = rendered();
  // 4294967294 is held as -2 in a signed field, so the writer has to print it as unsigned for the
  // reader to accept it again.
  EXPECT_NE(text.find("= 4294967294    \n"), std::string::npos) << text;
  ASSERT_EQ(init(text), 0) << err << text;
  const kxdcr_cfg_sys_t &again = *kxdcr_cfg_sys_get();
  EXPECT_STREQ(again.dcr_path, first.dcr_path);
  EXPECT_STREQ(again.mal_path, first.mal_path);
  EXPECT_STREQ(again.link_check_ip, first.link_check_ip);
  EXPECT_STREQ(again.asm_startup_cmd, first.asm_startup_cmd);
  EXPECT_STREQ(again.db_startup_cmd, first.db_startup_cmd);
  // A new sdint4 setting has to be added to this list to be compared; seqno and au_pre_load_num
  // are compared separately below.
  const sdint4 kxdcr_cfg_sys_t::*ints[] = {
      &kxdcr_cfg_sys_t::auto_open_check,      &kxdcr_cfg_sys_t::auto_rbl_time,
      &kxdcr_cfg_sys_t::asm_restart_interval, &kxdcr_cfg_sys_t::asm_restart_type,
      &kxdcr_cfg_sys_t::db_restart_interval,  &kxdcr_cfg_sys_t::db_restart_type,
      &kxdcr_cfg_sys_t::kxstub_key,           &kxdcr_cfg_sys_t::asm_trace_level,
      &kxdcr_cfg_sys_t::message_check,        &kxdcr_cfg_sys_t::need_pre_load,
      &kxdcr_cfg_sys_t::ipc_control,          &kxdcr_cfg_sys_t::asm_trim,
      &kxdcr_cfg_sys_t::vlx_relocate_maxtime, &kxdcr_cfg_sys_t::vlx_restart_maxtime};
  for (auto f : ints) EXPECT_EQ(again.*f, first.*f);
  EXPECT_EQ(again.seqno, first.seqno);
  EXPECT_EQ(again.au_pre_load_num, first.au_pre_load_num);
  EXPECT_EQ(rendered(), text);
}

TEST_F(Kxdcr, LongestTextFitsItsBuffer) {
  // A directory whose path has the full 256 characters.
  const size_t room = 256 - dir.path.size() - 1;
  // One character of the 256 goes to the slash: a temporary path of 20 leaves 235. With a path of
  // 256 or more the unsigned subtraction wraps to a huge number, which this catches before a
  // string of that length is made.
  ASSERT_LT(room, 256u);
  const std::string long_dir = dir / std::string(room, 'd');
  ASSERT_EQ(mkdir(long_dir.c_str(), 0700), 0);
  const std::string cmd = "kxasmsvr " + std::string(503, 'c');
  ASSERT_EQ(init("KXDCR_PATH = " + long_dir + "\nKXDCR_SEQNO = 15\nKXDCR_MAL_PATH = " +
                 std::string(256, 'm') + "\nKXDCR_LINK_CHECK_IP = " + std::string(256, 'i') +
                 "\nKXDCR_ASM_STARTUP_CMD = " + cmd + "\nKXDCR_DB_STARTUP_CMD = " + cmd +
                 "\nKXDCR_AUTO_OPEN_CHECK = 4294967294\nKXDCR_AUTO_RBL_TIME = 86400\n"
                 "KXDCR_KXSTUB_KEY = 4294967294\nKXDCR_MESSAGE_CHECK = 1\n"
                 "KXDCR_AU_PRE_LOAD_NUM = 1024\nKXDCR_VLX_RELOCATE_MAXTIME = 4294967294\n"),
            0)
      << err;
  EXPECT_EQ(strlen(kxdcr_cfg_sys_get()->dcr_path), 256u);
  // The link-check address keeps its first 64 characters.
  EXPECT_EQ(std::string(kxdcr_cfg_sys_get()->link_check_ip), std::string(64, 'i'));
  const std::string t = rendered();
  // Strictly less, since the terminator needs a place in the buffer too.
  EXPECT_LT(t.size(), (size_t)KXDCR_REC_TEXT_MAX);
  const std::string last = "\tKXDCR_VLX_RESTART_MAXTIME    = 300    \n";
  // Without this the subtraction below could wrap, and substr would throw instead of the test
  // failing with a message.
  ASSERT_GT(t.size(), last.size());
  // This key is written last, so finding its whole line at the end shows that nothing was cut off.
  EXPECT_EQ(t.substr(t.size() - last.size()), last) << t;
}

TEST_F(Kxdcr, FifoAndMissingFilesAreRefusedAtOnce) {
  const std::string fifo = dir / "fifo.ini";
  // Opening a FIFO for reading normally waits until a writer appears, so a reader that simply
  // opened the file would hang here. It has to give the same -140 as for a missing file.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string &p : {fifo, dir / "none.ini"}) {
    SCOPED_TRACE(p);
    bool blocked = false;
    testing::internal::CaptureStderr();
    sdint4 rc = testsupport::call_bounded([&] { return kxdcr_cfg_sys_init(nullptr, p.c_str()); },
                                          p == fifo ? fifo : "", &blocked);
    err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(blocked);
    EXPECT_EQ(rc, -140);
    EXPECT_TRUE(cleared());
    EXPECT_NE(err.find("Can not open ini file"), std::string::npos);
  }
}

// The parameter code reads the path, the seqno and KXDCR_ASM_PORT through
// the slots this module fills when it loads.
TEST_F(Kxdcr, ParameterCodeSlotsAnswerFromTheRecord) {
  const cfg_upper *up = cfg_upper_get();
  ASSERT_NE(up->kxdcr_path, nullptr);
  ASSERT_NE(up->kxdcr_asm_port, nullptr);
  ASSERT_NE(up->kxdcr_seqno, nullptr);
  // KXDCR_SEQNO appears twice, 0 from base() and then 6; the later line wins, as the slot shows.
  ASSERT_EQ(init(base() + "KXDCR_SEQNO = 6\nKXDCR_ASM_PORT = 7000\n"), 0) << err;
  EXPECT_STREQ(up->kxdcr_path(), disks.c_str());
  EXPECT_EQ(up->kxdcr_seqno(), 6);
  EXPECT_EQ(up->kxdcr_asm_port(), 7000);
  // The slots stay callable without a record and answer with an empty string and 0, not with a
  // null pointer. TearDown destroys the record once more, so a repeated call has to be harmless.
  kxdcr_cfg_sys_destroy();
  EXPECT_STREQ(up->kxdcr_path(), "");
  EXPECT_EQ(up->kxdcr_asm_port(), 0);
}

}  // namespace
