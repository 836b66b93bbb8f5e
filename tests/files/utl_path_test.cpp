/*
 * Checks path helpers mostly through tables of inputs and expected results: validity and kind of a
 * path, splitting into name and directory, file lookup through KX_HOME, and decoding of separated
 * path lists. Names starting with + or $ follow rules of their own, and the validity of a + name
 * hangs on a back-end table registered for the whole process. A test that registers one must
 * therefore remove it before it ends.
 */
#include "pub/utl_path.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "files_fixture.h"
#include "os/os_file.h"

using files_test::ScopedEnv;
using files_test::TempDir;
using files_test::write_file;

namespace {

// Gives the working directory without the trailing slash that get_current_dir adds; the root stays
// "/", since cutting it would leave an empty string.
std::string cwd_dir() {
  char buf[KX_PATH_SIZE];
  EXPECT_EQ(get_current_dir(buf, sizeof buf), 1);
  std::string s(buf);
  if (s.size() > 1) s.pop_back();
  return s;
}

TEST(UtlPath, CutPathEndDir) {
  // Just one trailing separator goes, so "ab//" becomes "ab/", and a path that is a lone separator
  // stays whole.
  struct Case {
    const char *in, *out;
  } cases[] = {{"/", "/"},   {"ab/", "ab"}, {"a\\", "a"},  {"ab//", "ab/"},
               {"ab", "ab"}, {"", ""},      {"+D/", "+D"}, {"\\", "\\"}};
  for (const auto &c : cases) {
    char buf[16];
    strcpy(buf, c.in);
    cut_path_end_dir(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  cut_path_end_dir(nullptr);
}

TEST(UtlPath, ValidNamesAndAbsolutePaths) {
  // 256 characters is the longest valid name. The absolute-path checks don't look at the length,
  // so p257 fails is_valid_pathname yet passes both of them.
  std::string p256(256, 'a'), p257(257, 'a');
  p256[0] = p257[0] = '/';
  struct Case {
    std::string path;
    int valid, absolute, valid_abs, root;
  } cases[] = {
      {"/", 1, 1, 0, 1},    {"ab/", 1, 0, 0, 0}, {p256, 1, 1, 1, 0}, {p257, 0, 1, 1, 0},
      {"/a;b", 0, 1, 1, 0}, {";", 0, 0, 0, 0},   {"", 0, 0, 0, 0},   {"/./..//", 1, 1, 0, 0},
      {"/a", 1, 1, 1, 0},   {"+", 0, 1, 0, 1},   {"$/", 0, 1, 0, 1}, {"+DATA/f", 0, 1, 1, 0},
      {"$", 1, 1, 0, 0},    {"a b", 1, 0, 0, 0}, {"//", 1, 1, 0, 0},
  };
  for (const auto &c : cases) {
    const char *p = c.path.c_str();
    EXPECT_EQ(is_valid_pathname(p, 0), c.valid) << c.path;
    EXPECT_EQ(is_absolute_dir(p), c.absolute) << c.path;
    EXPECT_EQ(is_valid_absolute_path(p), c.valid_abs) << c.path;
    EXPECT_EQ(is_root_dir(p), c.root) << c.path;
  }
  EXPECT_EQ(is_valid_pathname(nullptr, 0), 0);
}

sdint4 only_upper_disk(const char *path) { return strncmp(path, "+DATA/", 6) == 0; }

TEST(UtlPath, StorageServerNamesAreCheckedByTheirBackEnd) {
  os_file_vtab tab = {};
  tab.is_valid_path = only_upper_disk;
  os_file_asm_vtab_reg(&tab);
  EXPECT_EQ(is_valid_pathname("+DATA/f", 0), 1);
  EXPECT_EQ(is_valid_pathname("+LOG/f", 0), 0);
  EXPECT_EQ(is_valid_pathname("$/f", 0), 0);  // no distributed back-end
  // Taking the table away makes + names invalid again, which the "+DATA/f" row of the previous
  // test counts on.
  os_file_asm_vtab_reg(nullptr);
  EXPECT_EQ(is_valid_pathname("+DATA/f", 0), 0);
}

TEST(UtlPath, NameAndDirectoryParts) {
  std::string cwd = cwd_dir();
  std::string long_name(300, 'n');
  struct Case {
    std::string path, name, dir;
    // The two halves succeed or fail on their own: a 300-character name fails with an empty result
    // while "/d" is still returned, and the reverse holds for an overlong directory. A bare name
    // gets the working directory as its directory, and a leading + or $ counts as a directory even
    // with no slash after it.
    int name_ok, dir_ok;
  } cases[] = {
      {"/a/b/c.txt", "c.txt", "/a/b", 1, 1},
      {"/c.txt", "c.txt", "/", 1, 1},
      {"a\\b\\c", "c", "a\\b", 1, 1},
      {"ab/", "", "ab", 1, 1},
      {"c.txt", "c.txt", cwd, 1, 1},
      {"+DATA", "DATA", "+", 1, 1},
      {"+DATA/f", "f", "+DATA", 1, 1},
      {"$x", "x", "$", 1, 1},
      {"/", "", "/", 1, 1},
      {"/d/" + long_name, "", "/d", 0, 1},
      {long_name + "/f", "f", "", 1, 0},
  };
  for (const auto &c : cases) {
    char name[KX_PATH_SIZE], dir[KX_PATH_SIZE];
    EXPECT_EQ(utl_cut_path(c.path.c_str(), name), c.name_ok) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(utl_cut_path_filename(c.path.c_str(), dir), c.dir_ok) << c.path;
    EXPECT_EQ(dir, c.dir) << c.path;
  }
}

TEST(UtlPath, GetDirChecksTheRoom) {
  // The room needed is that of the directory plus its terminator, not of the whole path: "/a/b"
  // fits in 5 bytes and fails in 4. A path with no separator comes back unchanged.
  struct Case {
    const char *path;
    int size;
    int rc;
    const char *out;
  } cases[] = {{"/a/b/c", 16, 0, "/a/b"},
               {"/a/b/c", 5, 0, "/a/b"},
               {"/a/b/c", 4, -6108, ""},
               {"name", 5, 0, "name"},
               {"name", 4, -6108, ""},
               {"/x", 2, 0, "/"},
               {"", 1, 0, ""}};
  for (const auto &c : cases) {
    // The old text shows that a failing call empties the output instead of leaving it alone.
    char out[16] = "junk";
    EXPECT_EQ(utl_path_get_dir(c.path, out, c.size), c.rc) << c.path << " " << c.size;
    EXPECT_STREQ(out, c.out) << c.path << " " << c.size;
  }
}

TEST(UtlPath, CurrentDirHomeAndValidFileName) {
  char buf[KX_PATH_SIZE];
  EXPECT_EQ(get_current_dir(buf, sizeof buf), 1);
  EXPECT_EQ(buf[strlen(buf) - 1], '/');
  // Two bytes hold at most a slash and its terminator, too few for any working directory but the
  // root.
  EXPECT_EQ(get_current_dir(buf, 2), 0);

  TempDir home;
  ASSERT_EQ(mkdir((home / "bin").c_str(), 0755), 0);
  write_file(home / "bin/kx_only_in_home.ini", "x");
  {
    ScopedEnv env("KX_HOME", home.path);
    EXPECT_EQ(get_env_kxhome(buf), 1);
    EXPECT_EQ(buf, home.path);
    char out[KX_PATH_SIZE];
    EXPECT_EQ(kx_get_valid_file_name("kx_only_in_home.ini", out), 1);
    EXPECT_EQ(out, home / "bin/kx_only_in_home.ini");
    // A path that exists as given is returned as it is, and a directory will do.
    std::string here = home / "bin";
    EXPECT_EQ(kx_get_valid_file_name(here.c_str(), out), 1);
    EXPECT_EQ(out, here);
    EXPECT_EQ(kx_get_valid_file_name("kx_nowhere.ini", out), 0);
  }
  {
    ScopedEnv env("KX_HOME", std::string(257, 'h'));
    EXPECT_EQ(get_env_kxhome(buf), 0);
  }
  {
    ScopedEnv env("KX_HOME", std::nullopt);
    EXPECT_EQ(get_env_kxhome(buf), 0);
    char out[KX_PATH_SIZE];
    EXPECT_EQ(kx_get_valid_file_name("kx_only_in_home.ini", out), 0);
  }
}

TEST(UtlPath, ArgDecode) {
  std::string long_item(257, 'x');
  // With exact set, an empty item between separators is kept; otherwise it is dropped. Too many
  // items or an overlong one gives an error, but the items decoded before it stay in place and are
  // counted.
  struct Case {
    std::string text;
    int max, exact, rc;
    std::vector<std::string> items;
  } cases[] = {
      {" /a , /b ,/c", 8, 0, 0, {"/a", "/b", "/c"}},
      {"/a,,/b,", 8, 0, 0, {"/a", "/b"}},
      {"/a,,/b", 8, 1, 0, {"/a", "", "/b"}},
      {"", 8, 1, 0, {}},
      {"   ", 8, 0, 0, {}},
      {"a,b,c", 2, 0, -5402, {"a", "b"}},
      {"a," + long_item, 8, 0, -3503, {"a"}},
      {std::string(256, 'y'), 1, 0, 0, {std::string(256, 'y')}},
  };
  for (const auto &c : cases) {
    // Item i starts at i * KX_PATH_SIZE, and 8 slots cover the largest max in the table. The #
    // fill would expose a missing terminator.
    std::vector<char> slots(8 * KX_PATH_SIZE, '#');
    sdint4 count = -1;
    EXPECT_EQ(utl_path_arg_decode(c.text.c_str(), ',', c.max, c.exact, &count, slots.data()), c.rc)
        << c.text;
    ASSERT_EQ(count, static_cast<int>(c.items.size())) << c.text;
    for (size_t i = 0; i < c.items.size(); i++)
      EXPECT_EQ(std::string(slots.data() + i * KX_PATH_SIZE), c.items[i]) << c.text;
  }
}

}  // namespace
