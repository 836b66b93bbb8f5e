// Editing sqllog.ini: merges, deletions, the strict errors, what a rewrite
// keeps, and the file read back by the loader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cfg_dll/ini_file.h"
#include "cfg_dll/slog_env.h"
#include "support/fail_after.h"
#include "support/kill_writer.h"

namespace {

// Gives each test a short way through an edit: merge and drop call the same editing function with
// 1 or 0, text shows the bytes of the file, and reload reads it back through the loader. Comparing
// the bytes shows what a rewrite keeps; reloading shows that the loader understands the result.
class SlogEdit : public SlogEnv {
 protected:
  // Both names are emptied first, because a failure that names no section or key is expected to
  // leave them empty; a name left from an earlier call would look like part of the answer.
  sdint4 merge(const std::string &text) {
    em[0] = ek[0] = '\0';
    return slog_set_sqllog_ini(nullptr, 1, text.c_str(), em, ek);
  }
  // The same call with 0 takes a section name in place of settings.
  sdint4 drop(const char *name) { return slog_set_sqllog_ini(nullptr, 0, name, em, ek); }
  std::string text() const { return testsupport::read_file(path()); }
  // The file loaded with every section as a log.
  void reload() {
    reset();
    ASSERT_EQ(slog_cfg_load_info(nullptr, &cfg, 0, nullptr), 1);
  }
  char em[SLOG_NAME_MAX + 1] = "";
  char ek[SLOG_NAME_MAX + 1] = "";
};

TEST_F(SlogEdit, NoFileMakesOneInTheFixedLayout) {
  // In an edit text semicolons separate the settings, and a key may follow the closing bracket
  // directly.
  ASSERT_EQ(merge("BUF_SIZE=100;FILE_NUM=6;[a]FILE_NUM=7;USERS=;[b]"), 0);
  EXPECT_EQ(text(),
            "    BUF_SIZE                = 100          #SQLs Log Buffer Size(K)(50~409600)\n"
            "    FILE_NUM    = 6\n"
            "\n[a]\n"
            "    FILE_NUM    = 7\n"
            "    USERS = \n"
            "\n[b]\n");
  ASSERT_EQ(merge("[b]FILE_NUM=8"), 0);  // an existing section takes the line
  ASSERT_EQ(merge("FILE_NUM=9"), 0);     // keys before a section: the head
  reload();
  ASSERT_EQ(cfg.n_mode, 2u);
  EXPECT_EQ(cfg.buf_size, 100u);
  EXPECT_EQ(mode(0)->file_num, 7u);
  EXPECT_EQ(mode(1)->file_num, 8u);
  // The new 9 must stand before [a]; placed after a section it would belong to that section.
  EXPECT_NE(text().find("    FILE_NUM    = 9\n\n[a]"), std::string::npos);
}

// A refused value names its section and key, with <DEFAULT> for a key of the head and <PUBLIC> for
// a global one. A text whose structure is wrong names neither. In each case the file stays byte
// for byte as it was.
TEST_F(SlogEdit, StrictErrorsLeaveTheFileAlone) {
  ASSERT_EQ(merge("[a]FILE_NUM=7"), 0);
  const std::string before = text();
  struct {
    const char *text;
    sdint4 rc;
    const char *err_mode, *err_key;
  } cases[] = {
      {"[a]FILE_NUM=1", SLOG_EC_INVALID_ITEM, "a", "FILE_NUM"},
      {"[new]SWITCH_LIMIT=0", SLOG_EC_INVALID_ITEM, "new", "SWITCH_LIMIT"},
      {"MIN_EXEC_TIME=-1", SLOG_EC_INVALID_ITEM, "<DEFAULT>", "MIN_EXEC_TIME"},
      {"[a]ITEMS=14", SLOG_EC_INVALID_ITEM, "a", "ITEMS"},
      {"[a]SQL_TRACE_MASK=1:1", SLOG_EC_INVALID_ITEM, "a", "SQL_TRACE_MASK"},
      {"[a]FILE_NUM=x", SLOG_EC_INVALID_ITEM, "a", "FILE_NUM"},  // the service's -6859
      {"BUF_SIZE=20", SLOG_EC_INVALID_ITEM, "<PUBLIC>", "BUF_SIZE"},
      {"[a]FILE_NUM=ERR", -7777, "", ""},  // another code of the service
      {"[a]NO_SUCH=1", SLOG_EC_INVALID_CONFIG, "", ""},
      {"[a]FILE_NUM", SLOG_EC_INVALID_CONFIG, "", ""},
      {"[<public>]FILE_NUM=3", SLOG_EC_INVALID_CONFIG, "", ""},
      {"[<DEFAULT>]", SLOG_EC_INVALID_CONFIG, "", ""},
      {"[]FILE_NUM=3", SLOG_EC_INVALID_CONFIG, "", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(merge(c.text), c.rc) << c.text;
    EXPECT_STREQ(em, c.err_mode) << c.text;
    EXPECT_STREQ(ek, c.err_key) << c.text;
    EXPECT_EQ(text(), before) << c.text;
  }
  // One character over the limit for users; the file path below does the same with 257.
  std::string users(2049, 'u');
  EXPECT_EQ(merge("[a]USERS=" + users), SLOG_EC_INVALID_ITEM);
  EXPECT_EQ(merge("[a]FILE_PATH=" + std::string(257, 'p')), SLOG_EC_INVALID_ITEM);
  // The image of a text holds at most 32,761 characters.
  EXPECT_EQ(merge("FILE_NUM=5" + std::string(32752, ';')), SLOG_EC_INVALID_CONFIG);
  EXPECT_EQ(text(), before);
  // The ten characters of FILE_NUM=5 and 32751 semicolons make exactly 32761, the longest text
  // accepted; one more was refused above.
  EXPECT_EQ(merge("FILE_NUM=5" + std::string(32751, ';')), 0);
  // Numbers are converted through this hook, so without it a numeric key cannot be set.
  global_cfg_hook.str_to_int64 = nullptr;
  EXPECT_EQ(merge("[a]FILE_NUM=3"), SLOG_EC_NO_HOOK);
  EXPECT_EQ(merge("[a]ITEMS=3"), 0);  // text keys need no service
}

TEST_F(SlogEdit, ErrorsWithoutOutputsIgnoreTheValue) {
  sqllog_ini *model = slog_sqllog_ini_new(nullptr);
  ASSERT_EQ(slog_decode_sqllog_cfg(nullptr, model, "[a]", em, ek), 0);
  // With no place for the section name the bad value is passed over with 0 and nothing is stored;
  // with both outputs given, the same value is an error.
  EXPECT_EQ(slog_add_sqllog_ini(nullptr, model->last, "FILE_NUM", "1", nullptr, ek), 0);
  EXPECT_EQ(model->last->val[4], nullptr);
  EXPECT_EQ(slog_add_sqllog_ini(nullptr, model->last, "FILE_NUM", "1", em, ek),
            SLOG_EC_INVALID_ITEM);
  // The model belongs to the test that made it, which has to free it.
  slog_sqllog_ini_free(nullptr, model);
}

TEST_F(SlogEdit, Delete) {
  ASSERT_EQ(merge("FILE_NUM=6;[a]FILE_NUM=7;[b]FILE_NUM=8"), 0);
  // Deleting a section that is not there is an error, not a silent success.
  EXPECT_EQ(drop("nosuch"), SLOG_EC_NO_MODE);
  ASSERT_EQ(drop("A"), 0);
  EXPECT_EQ(text(), "    FILE_NUM    = 6\n\n[b]\n    FILE_NUM    = 8\n");
  // <default> removes the head's settings and leaves the sections in place.
  ASSERT_EQ(drop("<default>"), 0);
  EXPECT_EQ(text(), "\n[b]\n    FILE_NUM    = 8\n");
}

TEST_F(SlogEdit, UsersJoinedAndKeptThroughAnEdit) {
  file("USERS = x\n[a]\nUSERS = u1\nUSERS = u2:u3\nUSER_MODE = 1\n");
  // The edit does not mention USERS, but it rewrites the section, so both old lines must come
  // through as one complete list.
  ASSERT_EQ(merge("[a]FILE_NUM=7"), 0);
  reload();
  EXPECT_STREQ(mode(0)->users, "u1:u2:u3");
  EXPECT_EQ(mode(0)->file_num, 7u);
  // In a text the first USERS line replaces the list and later ones join.
  ASSERT_EQ(merge("[a]USERS=v1;USERS=v2"), 0);
  reload();
  EXPECT_STREQ(mode(0)->users, "v1:v2");
  ASSERT_EQ(merge("[a]USERS="), 0);
  reload();
  // The empty line is kept in the file; if it were dropped, the section would inherit x from the
  // head.
  EXPECT_STREQ(mode(0)->users, "");
}

// The eight lines join to 6289 characters. However the rewrite lays them out, the loader must get
// back every name, none lost or cut.
TEST_F(SlogEdit, LongUserListsSurviveTheLineLimit) {
  std::string body = "[a]\n", joined;
  for (int i = 0; i < 8; i++) {
    std::string line;
    for (int j = 0; j < 100; j++)
      line += (j ? ":" : "") + std::string("user") + std::to_string(i * 100 + j);
    body += "USERS = " + line + "\n";
    joined += (i ? ":" : "") + line;
  }
  file(body);
  ASSERT_EQ(merge("[a]FILE_NUM=7"), 0);
  reload();
  EXPECT_EQ(std::string(mode(0)->users), joined);
}

TEST_F(SlogEdit, QuotedValuesAndUnknownLinesSurvive) {
  file(
      "[a]\nFUZZY_MATCH = 'x;y#z'\nMY_OWN_KEY = 1\nSWITCH_LIMIT = 0\n"
      "FILE_NUM = 1\nbroken line\n");
  ASSERT_EQ(merge("[a]ASYNC_FLUSH=0"), 0);
  const std::string t = text();
  // The quotes must stay, since outside them the semicolon and the # would end the value.
  EXPECT_NE(t.find("FUZZY_MATCH = 'x;y#z'\n"), std::string::npos) << t;
  EXPECT_NE(t.find("MY_OWN_KEY = 1\n"), std::string::npos) << t;
  EXPECT_NE(t.find("broken line\n"), std::string::npos) << t;
  // Setting 0 through an edit would be refused, but a line already in the file is kept as it
  // stands when the edit does not touch its key.
  EXPECT_NE(t.find("SWITCH_LIMIT = 0\n"), std::string::npos) << t;
  reload();
  EXPECT_STREQ(mode(0)->fuzzy, "x;y#z");
  EXPECT_EQ(mode(0)->async_flush, 0u);
  // A value set later replaces the kept line of its key.
  ASSERT_EQ(merge("[a]SWITCH_LIMIT=500;FILE_NUM=4"), 0);
  // The kept line must go once its key is set, or the file would hold two values for one key.
  EXPECT_EQ(text().find("SWITCH_LIMIT = 0"), std::string::npos) << text();
  EXPECT_EQ(text().find("FILE_NUM = 1"), std::string::npos) << text();
  reload();
  EXPECT_EQ(mode(0)->file_num, 4u);
}

// When a section name occurs twice, the first one's lines are kept and the second is dropped in
// the rewrite, so 7 stays and 9 goes.
TEST_F(SlogEdit, RepeatedSectionKeepsItsFirstLines) {
  file("[a]\nFILE_NUM = 7\n[b]\n[a]\nFILE_NUM = 9\n");
  ASSERT_EQ(merge("[b]FILE_NUM=3"), 0);
  EXPECT_EQ(text(), "\n[a]\n    FILE_NUM    = 7\n\n[b]\n    FILE_NUM    = 3\n");
}

TEST_F(SlogEdit, RoundTripOfEveryKey) {
  const std::string all =
      "BUF_TOTAL_SIZE=2048;BUF_SIZE=60;BUF_KEEP_CNT=9;PARAMS_DELAY=2;PARAMS_BUF_MAX=8;"
      "[a]FILE_PATH=" +
      dir.path +
      "/l;PART_STOR=1;SWITCH_MODE=3;SWITCH_LIMIT=90;ASYNC_FLUSH=0;"
      "FILE_NUM=11;ITEMS=2:13;SQL_TRACE_MASK=3:27;MIN_EXEC_TIME=15;USER_MODE=2;USERS=p:q;"
      "EXECTIME_PREC_FLAG=1;FUZZY_MATCH=abc";
  ASSERT_EQ(merge(all), 0);
  const std::string first = text();
  // Naming a section without any key forces a rewrite with nothing to change, so any difference
  // would come from the writer itself.
  ASSERT_EQ(merge("[a]"), 0);  // a rewrite changes nothing
  EXPECT_EQ(text(), first);
  reload();
  EXPECT_EQ(cfg.buf_total_size, 2048u);
  EXPECT_EQ(cfg.buf_size, 60u);
  EXPECT_EQ(cfg.buf_keep_cnt, 9u);
  EXPECT_EQ(cfg.params_delay, 2u);
  EXPECT_EQ(cfg.params_buf_max, 8u);
  slog_mode *m = mode(0);
  EXPECT_EQ(std::string(m->file_path), dir.path + "/l");
  EXPECT_EQ(m->part_stor, 1u);
  EXPECT_EQ(m->switch_mode, 3u);
  EXPECT_EQ(m->switch_limit, 90u);
  EXPECT_EQ(m->async_flush, 0u);
  EXPECT_EQ(m->file_num, 11u);
  // Items 2 and 13 give 0x2 and 0x1000; trace kinds 3 and 27 below give 0x4 and 0x4000000.
  EXPECT_EQ(m->item_mask, 0x1002u);
  EXPECT_EQ(m->trace_mask1, 0x4000004u);
  EXPECT_EQ(m->min_exec_time, 15);
  EXPECT_EQ(m->user_mode, 2u);
  EXPECT_STREQ(m->users, "p:q");
  EXPECT_EQ(m->exectime_prec_flag, 1u);
  EXPECT_STREQ(m->fuzzy, "abc");
}

TEST_F(SlogEdit, WriterErrors) {
  sqllog_ini *model = slog_sqllog_ini_new(nullptr);
  ASSERT_EQ(slog_decode_sqllog_cfg(nullptr, model, "FILE_NUM=5", em, ek), 0);
  // The writer does not create directories that are missing.
  EXPECT_EQ(slog_write_sqllog_ini(nullptr, (dir / "no/dir/sqllog.ini").c_str(), model),
            SLOG_EC_WRITE);
  // Over 4,194,303 characters: 2,100 logs of 2,048-character fuzzy texts.
  const std::string fuzzy(2048, 'f');
  for (int i = 0; i < 2100; i++) {
    std::string t = "[l" + std::to_string(i) + "]FUZZY_MATCH=" + fuzzy;
    ASSERT_EQ(slog_decode_sqllog_cfg(nullptr, model, t.c_str(), em, ek), 0);
  }
  // 2100 texts of 2048 characters are already 4,300,800, over the limit before any section name or
  // key is counted.
  EXPECT_EQ(slog_write_sqllog_ini(nullptr, path().c_str(), model), SLOG_EC_TOO_LONG);
  struct stat st;
  // The model was built in memory only, and a refused write must not leave a file behind.
  EXPECT_NE(stat(path().c_str(), &st), 0);
  slog_sqllog_ini_free(nullptr, model);
}

TEST_F(SlogEdit, MemoryShortLeavesTheFileAlone) {
  // The file holds a joined list, an unknown key and a text of 600 characters, so the failures
  // also strike while such contents are being read and kept.
  file("USERS = x\n[a]\nUSERS = u1\nODD = 1\nFUZZY_MATCH = " + std::string(600, 'f') + "\n");
  const std::string before = text();
  sdint4 rc = SLOG_EC_NO_MEMORY;
  int n = 0;
  for (; rc == SLOG_EC_NO_MEMORY && n < 200; n++) {
    // Made anew in each round, so the shortage covers this one edit and moves one step further
    // every time.
    testsupport::FailAfter fail(n);
    rc = merge("[a]USERS=v;[b]FILE_NUM=3");
    if (rc == SLOG_EC_NO_MEMORY) {
      EXPECT_EQ(text(), before) << n;
    }
  }
  EXPECT_EQ(rc, 0);
  EXPECT_GT(n, 3);
}

TEST_F(SlogEdit, FifoIsRefusedWithoutBlocking) {
  ASSERT_EQ(mkfifo(path().c_str(), 0600), 0);
  EXPECT_EQ(merge("FILE_NUM=5"), SLOG_EC_CANNOT_ACCESS);
  EXPECT_EQ(drop("<DEFAULT>"), SLOG_EC_CANNOT_ACCESS);
  struct stat st;
  ASSERT_EQ(lstat(path().c_str(), &st), 0);
  // An edit that put a regular file in place of the FIFO would show here.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(SlogEdit, UnreadableFileIsNotReplaced) {
  file("[a]\nFILE_NUM = 7\n");
  ASSERT_EQ(chmod(path().c_str(), 0), 0);
  // Root can read the file whatever its mode, so the refusal cannot be seen and the test is
  // skipped.
  if (access(path().c_str(), R_OK) == 0) GTEST_SKIP() << "permissions do not bind this user";
  EXPECT_EQ(merge("FILE_NUM=5"), SLOG_EC_CANNOT_ACCESS);
  // Loading can do without the file, but an edit cannot: writing a new one would lose settings it
  // could not read.
  EXPECT_EQ(load("a"), 0);  // the loader takes the parameters instead
  // The permission has to come back before the test can read the contents.
  ASSERT_EQ(chmod(path().c_str(), 0600), 0);
  EXPECT_EQ(text(), "[a]\nFILE_NUM = 7\n");
}

// Any user, root included: only a missing file counts as no file.
TEST_F(SlogEdit, FileThatCannotBeOpenedIsNotReplaced) {
  // The link points to itself, so opening it fails although the name exists. That must not be
  // taken for a missing file, or the edit would replace it.
  ASSERT_EQ(symlink("sqllog.ini", path().c_str()), 0);  // a loop: ELOOP
  EXPECT_EQ(merge("FILE_NUM=5"), SLOG_EC_CANNOT_ACCESS);
  EXPECT_EQ(drop("<DEFAULT>"), SLOG_EC_CANNOT_ACCESS);
  struct stat st;
  // lstat looks at the link itself; stat would follow the loop and fail.
  ASSERT_EQ(lstat(path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(SlogEdit, KillAtEveryStepLeavesOldOrNew) {
  // Both texts come from real edits, so the comparison after a kill is with exactly what the
  // writer produces.
  ASSERT_EQ(merge("[a]FILE_NUM=7"), 0);
  const std::string old_text = text();
  ASSERT_EQ(merge("[b]FILE_NUM=8"), 0);
  const std::string new_text = text();
  // The first function restores the old file and repeats the edit; the second checks after each
  // kill that the file is one complete text or the other, never a mixture or a part.
  int kills = testsupport::kill_at_every_step(
      [&] {
        testsupport::write_file(path(), old_text);
        merge("[b]FILE_NUM=8");
      },
      [&](int k) {
        std::string now = text();
        EXPECT_TRUE(now == old_text || now == new_text) << "kill " << k;
      });
  // Guards against a run in which hardly any kill took place and the check above proved nothing.
  EXPECT_GE(kills, 3);
  // Once the edit is no longer interrupted, the new text must be in place.
  EXPECT_EQ(text(), new_text);
}

}  // namespace
