// Run-time changes by name: scopes, refusals, the check call, the backup,
// reading by name, failed writes and crashes at every step of a rewrite.
#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cfg_dll/ini_addr.h"
#include "cfg_dll/ini_default.h"
#include "cfg_dll/ini_file.h"
#include "cfg_dll/ini_fixture.h"
#include "cfg_dll/ini_para.h"
#include "cfg_dll/ini_read.h"
#include "support/child_proc.h"
#include "support/kill_harness.h"
#include "support/temp.h"

namespace {

// Reads a file whole and returns "<missing>" if it cannot be opened, so tests can tell an absent
// backup from an empty one.
std::string slurp(const std::string &p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

sdint4 g_monitor_calls, g_monitor_mode;
sdint4 monitor_ok(void *, sdint4 mode) {
  g_monitor_calls++;
  g_monitor_mode = mode;
  return 0;
}
// Stands in for the file replacement and fails without writing anything. The tests expect the -523
// of the calling function, not this -9728.
sdint4 failing_replace(rt_env *, const char *, const char *, size_t) { return -9728; }
int g_replace_ok_left;
// Lets the first g_replace_ok_left calls through to the real replacement and fails after that.
// With 1, the first call writes and the second returns -9728.
sdint4 replace_then_fail(rt_env *env, const char *path, const char *data, size_t len) {
  if (g_replace_ok_left-- > 0) return ini_file_replace(env, path, data, len);
  return -9728;
}

// A kx.ini in a scratch directory, taken as the file read at start-up.
class Para : public IniRecords {
 protected:
  void SetUp() override {
    IniRecords::SetUp();
    std::string tmpl = testsupport::disk_base() + "/kxpara_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ini_ = dir_ + "/kx.ini";
    bak_ = dir_ + "/kx.ini.kxbak";
    // The records are reset but kx.ini is not read, so CKPT_INTERVAL is 0 in force and 7 in the
    // file. Tests use this gap to see which side a change has reached.
    for (ini_info *r : {&default_ini_info, &global_ini_info, &temp_ini_info})
      ini_set_default_value_low(r, 0);
    strcpy(global_ini_info.config_path, dir_.c_str());
    put("CONFIG_PATH = " + dir_ + "\nMAX_SESSIONS = 300\nCKPT_INTERVAL = 7\n");
    strcpy(global_ini_info.ini_path, ini_.c_str());
    g_monitor_calls = 0;
  }
  void TearDown() override {
    // Takes out any replacement function a test has set, so that later changes write files again.
    ini_para_set_replace(nullptr);
    ini_clear_trash(&temp_ini_info);
    // Write permission is given back first, since rm cannot empty a directory that is not
    // writable.
    testsupport::run_command("chmod -R u+w '" + dir_ + "'; rm -rf '" + dir_ + "'");
    IniRecords::TearDown();
  }
  void put(const std::string &text) { std::ofstream(ini_, std::ios::binary) << text; }
  // Scope 0 changes the value in force, 1 both that and the file, 2 the file only. The value is
  // passed by address, so its type must fit the row: this one is for udint4 rows and set_d for
  // double rows.
  sdint4 set_u(sdint4 scope, const char *name, udint4 v) {
    return ini_set_para_value(nullptr, scope, name, &v);
  }
  sdint4 set_d(sdint4 scope, const char *name, double v) {
    return ini_set_para_value(nullptr, scope, name, &v);
  }
  sdint4 set_s(sdint4 scope, const char *name, const char *v) {
    // The call gets a writable copy, because the text may be edited in place, as
    // CheckCallNarrowsTheScope shows for NLS_NUMERIC_CHARACTERS.
    std::string copy = v;
    return ini_set_para_value(nullptr, scope, name, copy.data());
  }
  // Reads the value held in the file. The 1 here is not the 1 of set_u: for reading it means the
  // file alone, and 0 means the value in force.
  udint4 file_u(const char *name) {
    udint4 v = 0;
    EXPECT_EQ(ini_get_para_value(nullptr, 1, name, &v), 0) << name;
    return v;
  }
  udint4 force_u(const char *name) {
    udint4 v = 0;
    EXPECT_EQ(ini_get_para_value(nullptr, 0, name, &v), 0) << name;
    return v;
  }
  // Whether the text holds the line "NAME = value".
  static bool has(const std::string &text, const std::string &line) {
    // The newline on each side makes it a whole-line match, so "MAX_SESSIONS = 20" is not found in
    // "MAX_SESSIONS = 200". The first line of a text has no newline before it and is never
    // matched.
    return text.find("\n" + line + "\n") != std::string::npos;
  }
  std::string dir_, ini_, bak_;
};

TEST_F(Para, RefusalsChangeNothing) {
  // Sets up the condition under which ENABLE_ENCRYPT is refused in the table below.
  global_ini_info.sec_priv_mode = 2;
  struct Case {
    sdint4 scope;
    const char *name;
    udint4 value;
    sdint4 code;
  };
  const Case cases[] = {
      {3, "NO_SUCH_NAME", 1, -3503},  // the scope before the name
      {1, "NO_SUCH_NAME", 1, -837},
      {1, "MAL_UTHR_FLAG", 1, -836},   // read-only
      {0, "MAX_SESSIONS", 400, -839},  // static
      {1, "MAX_SESSIONS", 400, -839},
      {2, "MAX_SESSIONS", 0, -838},     // below its minimum
      {2, "ISOLATION_LEVEL", 2, -838},  // within range, still refused
      {1, "RLOG_APPEND_LOGIC", 5, -838},
      {2, "KXKEY_POLICY", 1, -838},    // written only when the file holds it
      {2, "ENABLE_ENCRYPT", 1, -838},  // SEC_PRIV_MODE 2
      {1, "HJ_BUF_GLOBAL_SIZE", 500001, -838},
  };
  const std::string before = slurp(ini_);
  for (const Case &c : cases) {
    EXPECT_EQ(set_u(c.scope, c.name, c.value), c.code) << c.name << " scope " << c.scope;
    EXPECT_EQ(slurp(ini_), before) << c.name;
    // The backup is the first file a change writes, so its absence shows that the refusal came
    // before any writing.
    EXPECT_EQ(slurp(bak_), "<missing>") << c.name;
  }
  // The refused 500001 had scope 1, yet the default is still in force.
  EXPECT_EQ(force_u("HJ_BUF_GLOBAL_SIZE"), 5000u);
  EXPECT_EQ(set_s(1, "INSTANCE_NAME", "X"), -839);
  EXPECT_EQ(set_s(1, "COMMIT_WRITE", std::string(200, 'A').c_str()), -838) << "past its field";
  EXPECT_EQ(set_s(1, "COMMIT_WRITE", "SOMETIMES"), -838);
  EXPECT_EQ(set_d(1, "CKPT_FLUSH_RATE", -1.0), -838);
  EXPECT_EQ(slurp(ini_), before);
}

TEST_F(Para, ScopesReachTheFileTheValuesInForceOrBoth) {
  // 2: the file only, a static row included; the old text is the backup.
  const std::string first = slurp(ini_);
  ASSERT_EQ(set_u(2, "MAX_SESSIONS", 200), 0);
  EXPECT_EQ(file_u("MAX_SESSIONS"), 200u);
  // MAX_SESSIONS is static: the file now says 200 while the running value stays at its default.
  EXPECT_EQ(force_u("MAX_SESSIONS"), 10000u);
  EXPECT_TRUE(has(slurp(ini_), "MAX_SESSIONS = 200"));
  EXPECT_EQ(slurp(bak_), first);
  // 1: both; the key set by hand since is kept.
  put(slurp(ini_) + "CKPT_INTERVAL = 9\n");
  ASSERT_EQ(set_u(1, "HJ_BUF_GLOBAL_SIZE", 6000), 0);
  EXPECT_EQ(force_u("HJ_BUF_GLOBAL_SIZE"), 6000u);
  const std::string t = slurp(ini_);
  EXPECT_TRUE(has(t, "HJ_BUF_GLOBAL_SIZE = 6000") && has(t, "CKPT_INTERVAL = 9") &&
              has(t, "MAX_SESSIONS = 200"))
      << t;
  // 0: in force only, the file and backup untouched.
  const std::string bak = slurp(bak_);
  ASSERT_EQ(set_u(0, "CKPT_INTERVAL", 11), 0);
  EXPECT_EQ(force_u("CKPT_INTERVAL"), 11u);
  EXPECT_EQ(file_u("CKPT_INTERVAL"), 9u);
  EXPECT_EQ(slurp(ini_), t);
  EXPECT_EQ(slurp(bak_), bak);
  // A read-only row changes in force with scope 0.
  ASSERT_EQ(set_u(0, "MAL_UTHR_FLAG", 1), 0);
  EXPECT_EQ(force_u("MAL_UTHR_FLAG"), 1u);
  // A fresh read of the file sees the new values.
  ASSERT_EQ(ini_read_info_for_posix(nullptr, ini_.c_str(), &temp_ini_info, 1, 0), 0);
  EXPECT_EQ(temp_ini_info.max_sessions, 200u);
  EXPECT_EQ(temp_ini_info.hj_buf_global_size, 6000u);
}

TEST_F(Para, ValueRulesOfSingleRows) {
  EXPECT_EQ(set_u(1, "RESULT_SET_LIMIT", 0), 0) << "0 is allowed below the minimum";
  // 16 | 4 is 20. With bit 4 left aside the rest is 4, which is allowed, while a plain 5 is
  // refused in RefusalsChangeNothing.
  EXPECT_EQ(set_u(1, "RLOG_APPEND_LOGIC", 16 | 4), 0) << "bit 4 aside";
  // Blanks around the items are dropped before the text is stored, both in force and in the file.
  ASSERT_EQ(set_s(1, "COMMIT_WRITE", " IMMEDIATE , NOWAIT "), 0);
  EXPECT_STREQ(global_ini_info.commit_write, "IMMEDIATE,NOWAIT");
  EXPECT_TRUE(has(slurp(ini_), "COMMIT_WRITE = IMMEDIATE,NOWAIT"));
  ASSERT_EQ(set_s(1, "SVR_LOG_FILE_PATH", "/var/kxlog/"), 0);
  EXPECT_STREQ(global_ini_info.svr_log_file_path, "/var/kxlog");
  // Only the first two characters count, so ",.xyz" is written as ",.".
  ASSERT_EQ(set_s(2, "NLS_NUMERIC_CHARACTERS", ",.xyz"), 0);
  EXPECT_TRUE(has(slurp(ini_), "NLS_NUMERIC_CHARACTERS = ,.")) << slurp(ini_);
  // OLAP_FLAG moves the selection rates, with scope 2 too, but a refused
  // value moves nothing.
  ASSERT_EQ(set_u(2, "OLAP_FLAG", 1), 0);
  EXPECT_EQ(global_ini_info.sel_rate_equ, 0.2);
  EXPECT_EQ(global_ini_info.sel_rate_single, 0.38);
  EXPECT_EQ(set_u(1, "OLAP_FLAG", 3), -838);
  EXPECT_EQ(global_ini_info.sel_rate_equ, 0.2);
  ASSERT_EQ(set_u(0, "OLAP_FLAG", 0), 0);
  EXPECT_EQ(global_ini_info.sel_rate_equ, 0.025);
  EXPECT_GE(global_ini_info.lkup_cpu, 8333u);
}

TEST_F(Para, CheckCallNarrowsTheScope) {
  struct Case {
    sdint4 scope;
    const char *name;
    udint4 value;
    sdint4 code, scope_after, no_file_change;
  };
  const Case cases[] = {
      {3, "CKPT_INTERVAL", 1, -3503, 3, 0},
      {1, "CKPT_INTERVAL", 1, 0, 1, 0},
      {1, "ENABLE_VERTICAL_TABLE", 1, 0, 0, 0},  // flag 0: in force only
      {2, "ENABLE_VERTICAL_TABLE", 1, -838, 2, 0},
      {2, "LOG_BUF_SIZE", 3, -838, 2, 0},  // static: a power of two
      {2, "LOG_BUF_SIZE", 4, 0, 2, 1},
      {0, "PORT_NUM", 2000, -839, 0, 0},
      {1, "MAL_UTHR_FLAG", 1, -836, 1, 0},
  };
  for (const Case &c : cases) {
    // nfc starts at 7, a value no case expects, so a call that left it unset would be noticed even
    // when it refuses the change.
    sdint4 scope = c.scope, nfc = 7;
    udint4 v = c.value;
    // The check call takes the row's index, not its name.
    const sdint4 n = ini_get_kxini_array_index(c.name);
    EXPECT_EQ(ini_set_para_value_check_valid(nullptr, &scope, n, &v, &nfc), c.code) << c.name;
    EXPECT_EQ(scope, c.scope_after) << c.name;
    EXPECT_EQ(nfc, c.no_file_change) << c.name;
  }
  // An array and not a literal, because the check cuts the text to two characters in place.
  char nls[] = ".,abc";
  sdint4 scope = 2, nfc = 0;
  EXPECT_EQ(ini_set_para_value_check_valid(nullptr, &scope, INI_NLS_NUMERIC_CHARACTERS, nls, &nfc),
            0);
  EXPECT_STREQ(nls, ".,");
  // Two equal characters are refused for this row.
  char bad[] = "..";
  EXPECT_EQ(ini_set_para_value_check_valid(nullptr, &scope, INI_NLS_NUMERIC_CHARACTERS, bad, &nfc),
            -838);
  EXPECT_EQ(slurp(bak_), "<missing>") << "the check writes nothing";
}

TEST_F(Para, ReadingByName) {
  udint4 u = 0;
  double d = 0;
  // Room for the longest text that can be read, 32,766 characters and its NUL.
  char s[32768];
  EXPECT_EQ(ini_get_para_value(nullptr, 0, "CKPT_FLUSH_RATE", &u), -3503) << "a double row";
  EXPECT_EQ(ini_get_para_double_value(nullptr, 0, "CKPT_INTERVAL", &d), -3503);
  EXPECT_EQ(ini_get_para_string_value(nullptr, 2, "CKPT_INTERVAL", s), -3503);
  EXPECT_EQ(ini_get_para_string_value(nullptr, 3, "COMMIT_WRITE", s), -3503);
  EXPECT_EQ(ini_get_para_value(nullptr, 1, "ENABLE_VERTICAL_TABLE", &u), -3503)
      << "not in the file";
  EXPECT_EQ(ini_get_para_value(nullptr, 0, "no_such", &u), -837);
  EXPECT_EQ(file_u("max_sessions"), 300u) << "any case";
  ASSERT_EQ(ini_get_para_string_value(nullptr, 2, "COMMIT_WRITE", s), 0);
  EXPECT_STREQ(s, "IMMEDIATE,WAIT");
  // A list one character past 32,766.
  const std::string list(32767, 'T');
  ini_set_long_str_value(INI_LOAD_TABLE, 0, list.c_str(), (udint4)list.size());
  EXPECT_EQ(ini_get_para_string_value(nullptr, 2, "LOAD_TABLE", s), -3503);
  // The same text with a length one smaller just fits, which places the limit exactly between the
  // two calls.
  ini_set_long_str_value(INI_LOAD_TABLE, 0, list.c_str(), 32766);
  ASSERT_EQ(ini_get_para_string_value(nullptr, 2, "LOAD_TABLE", s), 0);
  EXPECT_EQ(strlen(s), 32766u);
}

// Each change re-reads kx.ini into the file record: the lists it holds are
// rebuilt, not appended to.
TEST_F(Para, RepeatedChangesKeepTheListsAsTheyAre) {
  put(slurp(ini_) + "LOAD_HTABLE = H1\nLOAD_HTABLE = H2\nDB_FILE_NAME_CONVERT = /a,/b\n");
  // If each re-read added to the lists, three changes would leave more than the two LOAD_HTABLE
  // lines counted below.
  for (udint4 v : {1u, 2u, 3u}) ASSERT_EQ(set_u(1, "CKPT_INTERVAL", v), 0);
  const std::string t = slurp(ini_);
  EXPECT_TRUE(has(t, "LOAD_HTABLE = H1\nLOAD_HTABLE = H2") && has(t, "CKPT_INTERVAL = 3")) << t;
  size_t lines = 0;
  // Each match begins at the newline before the name, so moving on by one character is enough to
  // find the next line even when it follows directly.
  for (size_t at = t.find("\nLOAD_HTABLE = "); at != std::string::npos;
       at = t.find("\nLOAD_HTABLE = ", at + 1))
    lines++;
  EXPECT_EQ(lines, 2u);
}

TEST_F(Para, MissingFileIsWrittenWithoutBackup) {
  // With no old kx.ini there is nothing to back up, yet the change must still produce a file.
  unlink(ini_.c_str());
  ASSERT_EQ(set_u(1, "CKPT_INTERVAL", 5), 0);
  EXPECT_TRUE(has(slurp(ini_), "CKPT_INTERVAL = 5"));
  EXPECT_EQ(slurp(bak_), "<missing>");
}

TEST_F(Para, FailedWritesLeaveTheOldFileAndTheRecords) {
  const std::string before = slurp(ini_);
  struct Case {
    const char *what;
    int replaces_ok;  // replacements that succeed before the failing one
    sdint4 code;
  };
  // A change makes two replacements, first the backup and then the new file. Letting 0 or 1 of
  // them succeed picks the one that fails.
  const Case cases[] = {{"backup", 0, -523}, {"new file", 1, -523}};
  for (const Case &c : cases) {
    g_replace_ok_left = c.replaces_ok;
    ini_para_set_replace(replace_then_fail);
    EXPECT_EQ(set_u(1, "CKPT_INTERVAL", 8), c.code) << c.what;
    ini_para_set_replace(nullptr);
    EXPECT_EQ(slurp(ini_), before) << c.what;
    EXPECT_EQ(force_u("CKPT_INTERVAL"), 0u) << c.what << ": nothing in force";
    // The file record must hold the 7 of the file again, not the refused 8, or later readings
    // would disagree with kx.ini.
    EXPECT_EQ(temp_ini_info.ckpt_interval, 7u) << c.what << ": the file record put back";
  }
  // OLAP_FLAG's side values wait for the file as well.
  ini_para_set_replace(failing_replace);
  EXPECT_EQ(set_u(2, "OLAP_FLAG", 1), -523);
  // A successful change would have made this 0.2, as in ValueRulesOfSingleRows.
  EXPECT_EQ(global_ini_info.sel_rate_equ, 0.0);
  ini_para_set_replace(nullptr);
  // A directory that cannot take the file: -140.
  strcpy(global_ini_info.ini_path, (dir_ + "/gone/kx.ini").c_str());
  EXPECT_EQ(set_u(1, "CKPT_INTERVAL", 8), -140);
  EXPECT_EQ(force_u("CKPT_INTERVAL"), 0u);
}

// A full file system: a small tmpfs over the directory, in a child's own
// mount namespace (skipped where that is refused).
TEST_F(Para, FullFileSystemGivesOutOfSpaceAndKeepsTheOldFile) {
  // The mount is made in a child so that the test process keeps its own view of the file system.
  // The child leaves by _exit, so it never runs TearDown on the shared directory.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Mounts are made private first, otherwise the tmpfs could spread to the parent's namespace.
    // Exit code 77 reports that the system refused one of these steps.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") != 0)
      _exit(77);
    const std::string old_text = "CONFIG_PATH = " + dir_ + "\nCKPT_INTERVAL = 7\n";
    // The tmpfs hides the files SetUp wrote, so kx.ini has to be written again on it.
    put(old_text);
    {
      // Fill it, then free two pages: room for the backup, not the new file.
      std::ofstream fill(dir_ + "/fill", std::ios::binary);
      const std::string block(4096, 'f');
      // 64 blocks of 4,096 bytes are 256 KB against a limit of 64 KB, so the loop ends when a
      // write fails. Flushing each block makes the failure show at once.
      for (int i = 0; i < 64 && fill.write(block.data(), block.size()); i++) fill.flush();
    }
    struct stat st;
    if (stat((dir_ + "/fill").c_str(), &st) != 0) _exit(2);
    if (truncate((dir_ + "/fill").c_str(), st.st_size > 8192 ? st.st_size - 8192 : 0) != 0)
      _exit(3);
    udint4 v = 8;
    const sdint4 rc = ini_set_para_value(nullptr, 1, "CKPT_INTERVAL", &v);
    // Each check has its own exit code, so the parent's message tells which one failed: 4 the
    // return code, 5 the file, 6 the value in force.
    if (rc != -523) _exit(4);
    if (slurp(ini_) != old_text) _exit(5);
    if (global_ini_info.ckpt_interval != 0) _exit(6);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Para, MonitorSlotsAreCalledOnlyWhenFilled) {
  // With the slot empty the change is refused with -6, and the value in force stays 0.
  EXPECT_EQ(set_u(0, "ENABLE_MONITOR", 1), -6);
  EXPECT_EQ(force_u("ENABLE_MONITOR"), 0u);
  EXPECT_EQ(set_u(0, "ENABLE_MONITOR_BP", 1), -6);
  global_cfg_hook.monitor_start = monitor_ok;
  ASSERT_EQ(set_u(1, "ENABLE_MONITOR", 1), 0);
  EXPECT_EQ(g_monitor_calls, 1);
  EXPECT_EQ(force_u("ENABLE_MONITOR"), 1u);
  EXPECT_EQ(set_u(0, "ENABLE_MONITOR", 0), 0) << "switching off needs no slot";
  // Still one call: switching the monitor off did not go through the start slot.
  EXPECT_EQ(g_monitor_calls, 1);
}

TEST_F(Para, LinkedFileIsReplacedAtItsTarget) {
  const std::string target = dir_ + "/real.ini";
  ASSERT_EQ(rename(ini_.c_str(), target.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), ini_.c_str()), 0);
  ASSERT_EQ(set_u(1, "CKPT_INTERVAL", 12), 0);
  struct stat st;
  // lstat looks at the link itself. Renaming a new file over kx.ini would have turned the link
  // into a plain file and left real.ini with the old text.
  ASSERT_EQ(lstat(ini_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(has(slurp(target), "CKPT_INTERVAL = 12"));
}

// A scope-1 change killed at each write, fsync and rename: kx.ini is the old
// or the new file whole, the backup whole, and a fresh read agrees.
TEST_F(Para, CrashAtEveryStepLeavesWholeFiles) {
  const std::string old_text = slurp(ini_);
  auto change = [&] {
    // A change that fails ends its process with 3 at once, so an ordinary error is not mistaken
    // for a finished run.
    if (set_u(1, "CKPT_INTERVAL", 21) != 0) _exit(3);
  };
  // Step 0 kills nothing: this run goes through to the end, counts the steps and leaves the new
  // text to compare with.
  const testsupport::KillRun whole = testsupport::run_killed_at(0, change);
  ASSERT_TRUE(whole.ran);
  const std::string new_text = slurp(ini_);
  ASSERT_NE(new_text, old_text);
  ASSERT_GT(whole.steps, 4);
  for (int k = 1; k <= whole.steps; k++) {
    // Every round starts from the old file and no backup, so what is found afterwards comes from
    // this one interrupted run.
    put(old_text);
    unlink(bak_.c_str());
    const testsupport::KillRun r = testsupport::run_killed_at(k, change);
    ASSERT_TRUE(r.killed) << k;
    const std::string now = slurp(ini_), bak = slurp(bak_);
    EXPECT_TRUE(now == old_text || now == new_text) << "step " << k;
    EXPECT_TRUE(bak == "<missing>" || bak == old_text) << "step " << k;
    // The record is reset before reading, so the value checked below can come only from the file:
    // 21 if the new text is in place, 7 if the old one is.
    ini_set_default_value_low(&temp_ini_info, 0);
    ASSERT_EQ(ini_read_info_for_posix(nullptr, ini_.c_str(), &temp_ini_info, 1, 0), 0);
    EXPECT_EQ(temp_ini_info.ckpt_interval, now == new_text ? 21u : 7u) << "step " << k;
  }
}

}  // namespace
