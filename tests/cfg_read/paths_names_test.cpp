// Paths in temporary directories, the excluded database names and the
// validity test of text values.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "cfg_dll/ini_fixture.h"
#include "cfg_dll/ini_read.h"
#include "support/child_proc.h"
#include "support/temp.h"

namespace {

// A scratch directory outside every temporary directory, and TMPDIR put
// back afterwards.
class ReadPaths : public IniRecords {
 protected:
  void SetUp() override {
    IniRecords::SetUp();
    const char *t = getenv("TMPDIR");
    had_tmpdir_ = t != nullptr;
    if (had_tmpdir_) saved_tmpdir_ = t;
    unsetenv("TMPDIR");
    std::string tmpl = testsupport::disk_base() + "/tmpdir_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    testsupport::run_command("rm -rf '" + dir_ + "'");
    if (had_tmpdir_)
      setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    ini_get_exclude_db_name_deinit();
    IniRecords::TearDown();
  }
  std::string dir_, saved_tmpdir_;
  bool had_tmpdir_ = false;
};

TEST_F(ReadPaths, TemporaryDirectoriesByWholeComponents) {
  const struct {
    const char *path;
    sdint4 strip, want;
  } cases[] = {
      {nullptr, 0, 0},       {"", 0, 0},
      {"tmp", 0, 0},         {"/tmp", 0, 1},
      {"/tmp/", 0, 1},       {"/tmp/db/kx.ini", 0, 1},
      {"/tmpfs/db", 0, 0},   {"/TMP/db", 0, 0},
      {"/Tmp", 0, 0},        {"/var/tmp/x", 0, 1},
      {"/var/tmpx", 0, 0},   {"/var/lib/tmp", 0, 0},
      {"/tmp/kx.ini", 1, 1}, {"/data/kx.ini", 1, 0},
      {"/tmpdata/a", 1, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ini_path_is_os_tmpdir(c.path, c.strip), c.want) << (c.path ? c.path : "null");
  setenv("TMPDIR", "/scratch/t/", 1);
  EXPECT_EQ(ini_path_is_os_tmpdir("/scratch/t/db", 0), 1);
  EXPECT_EQ(ini_path_is_os_tmpdir("/scratch/t", 0), 1);
  EXPECT_EQ(ini_path_is_os_tmpdir("/scratch/tt/db", 0), 0);
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(ini_path_is_os_tmpdir("/scratch/t/db", 0), 0);
}

TEST_F(ReadPaths, FirstSymbolicLinkWalkingUpIsResolved) {
  ASSERT_EQ(symlink("/tmp", (dir_ + "/to_tmp").c_str()), 0);
  ASSERT_EQ(mkdir((dir_ + "/real").c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir_ + "/real").c_str(), (dir_ + "/to_real").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/nowhere").c_str(), (dir_ + "/dangling").c_str()), 0);
  const struct {
    std::string path;
    sdint4 strip, want;
  } cases[] = {
      {dir_ + "/to_tmp/db/sub", 0, 1},  // the components below the link kept
      {dir_ + "/to_tmp", 0, 1},
      {dir_ + "/to_tmp/kx.ini", 1, 1},
      {dir_ + "/to_real/db", 0, 0},
      {dir_ + "/dangling/db", 0, 0},  // realpath fails: the path as given
      {dir_ + "/real", 0, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ini_path_is_os_tmpdir(c.path.c_str(), c.strip), c.want) << c.path;
    // coreutils' resolution of the same path agrees on which side it lies.
    if (c.strip == 0 && c.path.find("dangling") == std::string::npos) {
      auto [out, rc] = testsupport::run_command("realpath -m '" + c.path + "'");
      ASSERT_EQ(rc, 0);
      const bool tmp = out.rfind("/tmp/", 0) == 0 || out == "/tmp\n";
      EXPECT_EQ(tmp, c.want == 1) << out;
    }
  }
}

TEST_F(ReadPaths, ExcludedNamesFollowTheCaseSetting) {
  ini_exclude_db_name_calc("a,B");
  const ini_exclude_list *l = ini_get_exclude_db_name();
  EXPECT_EQ(l->count, 2u);
  ini_set_value(INI_GLOBAL_STR_CASE_SENSITIVE, 0);
  EXPECT_EQ(is_exclude_db_name("b"), 1);
  EXPECT_EQ(is_exclude_db_name("A"), 1);
  EXPECT_EQ(is_exclude_db_name("c"), 0);
  ini_set_value(INI_GLOBAL_STR_CASE_SENSITIVE, 1);
  EXPECT_EQ(is_exclude_db_name("b"), 0);
  EXPECT_EQ(is_exclude_db_name("B"), 1);

  const std::string long_name(129, 'x');
  const struct {
    std::string text;
    std::vector<std::string> names;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"a,,b", {"a", "", "b"}},
      {"a,b,", {"a", "b"}},
      {" a , b", {" a ", " b"}},
      {"a," + long_name + ",c", {"a", "c"}},
      {std::string(128, 'y'), {std::string(128, 'y')}},
  };
  for (const auto &c : cases) {
    ini_exclude_db_name_calc(c.text.c_str());
    std::vector<std::string> got;
    for (const ini_exclude_node *n = l->head; n != nullptr; n = n->next) got.push_back(n->name);
    EXPECT_EQ(got, c.names) << c.text;
    EXPECT_EQ(l->count, c.names.size()) << c.text;
  }
  ini_get_exclude_db_name_deinit();
  EXPECT_EQ(l->built, 0);
  EXPECT_EQ(is_exclude_db_name("y"), 0);
}

TEST_F(ReadPaths, TextValueValidity) {
  const struct {
    sdint4 n;
    std::string text;
    sdint4 want;
  } cases[] = {
      {INI_INSTANCE_NAME, "KX01", 0},
      {INI_INSTANCE_NAME, std::string(16, 'A'), 0},
      {INI_INSTANCE_NAME, std::string(17, 'A'), -838},
      {INI_INSTANCE_NAME, "", -838},
      {INI_INSTANCE_NAME, "A\nB", -838},
      {INI_LOAD_TABLE, std::string(512, 'a'), 0},
      {INI_LOAD_TABLE, std::string(513, 'a'), -838},
      {INI_SQLTUNE_CATEGORY, std::string(129, 'a'), -838},
      {INI_SVR_LOG_NAME, std::string(256, 'a'), 0},
      {INI_SVR_LOG_NAME, std::string(257, 'a'), -838},
      {INI_LOG_FILE_POSTFIX_NAME, "", -838},
      {INI_LOG_FILE_POSTFIX_NAME, "log", 0},
      {INI_LOG_FILE_POSTFIX_NAME, std::string(11, 'l'), -838},
      {INI_NLS_NUMERIC_CHARACTERS, ".,", 0},
      {INI_NLS_NUMERIC_CHARACTERS, "..", -838},
      {INI_BLOCK_ENCRYPTION_MODE, "AES-128-ECB", 0},
      {INI_BLOCK_ENCRYPTION_MODE, "ROT13", -838},
      {INI_DB_FILE_NAME_CONVERT, std::string(2049, 'a'), -838},
      {INI_BUFFER, std::string(5000, 'a'), 0},  // not a text row: always
  };
  for (const auto &c : cases)
    EXPECT_EQ(ini_str_para_is_valid(nullptr, c.n, c.text.c_str()), c.want)
        << c.n << " " << c.text.substr(0, 20);
  EXPECT_EQ(ini_str_para_is_valid(nullptr, INI_INSTANCE_NAME, nullptr), -838);
}

}  // namespace
