/*
 * Checks the directory calls on real temporary trees: listing by suffix, creating with parents,
 * testing for emptiness, recursive deletion and the search for raw devices. Listings go through
 * walk, which drives the first, next and close calls in the order they require. The other tests
 * build files, directories and symbolic links and compare the return codes with what is left on
 * disk.
 */
#include "os/os_dir.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "files_fixture.h"

using files_test::TempDir;
using files_test::write_file;

namespace {

// Gathers the names in a set because a directory lists its entries in no fixed order. The first
// call already delivers a name, hence the do loop; a null handle means no match or no directory,
// and there is nothing to close then.
std::set<std::string> walk(const std::string &dir, const char *suffix) {
  std::set<std::string> seen;
  char name[OS_DIR_NAME_SIZE];
  os_dir_walk *h = os_dir_get_first_file(dir.c_str(), suffix, name);
  if (h == nullptr) return seen;
  do {
    seen.insert(name);
  } while (os_dir_get_next_file(h, dir.c_str(), suffix, name));
  os_dir_close(h);
  return seen;
}

// A suffix needs something in front of it, so the file called .log does not match .log, while the
// empty suffix takes every regular file. A link counts as what it points to: link.log is listed,
// dangling.log is not, and neither is the directory d.log.
TEST(OsDir, ListingMatchesSuffixIgnoringCaseOnRegularFilesOnly) {
  TempDir d;
  for (const char *f : {"a.LOG", "b.log", "c.txt", ".log", "log", "x.log.1"}) write_file(d / f, "");
  ASSERT_EQ(mkdir((d / "d.log").c_str(), 0700), 0);
  ASSERT_EQ(symlink((d / "b.log").c_str(), (d / "link.log").c_str()), 0);
  ASSERT_EQ(symlink((d / "nowhere").c_str(), (d / "dangling.log").c_str()), 0);
  struct Case {
    const char *suffix;
    std::set<std::string> names;
  } cases[] = {
      {".log", {"a.LOG", "b.log", "link.log"}},
      {".TXT", {"c.txt"}},
      {"", {"a.LOG", "b.log", "c.txt", ".log", "log", "x.log.1", "link.log"}},
      {".ini", {}},
  };
  for (const auto &c : cases) EXPECT_EQ(walk(d.path, c.suffix), c.names) << c.suffix;
  char name[OS_DIR_NAME_SIZE];
  EXPECT_EQ(os_dir_get_first_file((d / "missing").c_str(), ".log", name), nullptr);
  // A null handle ends the walk, and closing it is harmless.
  EXPECT_EQ(os_dir_get_next_file(nullptr, d.path.c_str(), ".log", name), 0);
  os_dir_close(nullptr);
}

TEST(OsDir, CreateWithParentsEmptinessAndDelete) {
  TempDir d;
  std::string deep = d / "a/b/c";
  EXPECT_EQ(os_dir_is_exist(deep.c_str()), 0);
  EXPECT_EQ(os_dir_create(deep.c_str()), 1);
  EXPECT_EQ(os_dir_create((deep + "/").c_str()), 1);  // existing counts as success
  EXPECT_EQ(os_dir_is_exist(deep.c_str()), 1);
  EXPECT_EQ(os_path_is_dir(deep.c_str()), 1);
  struct stat st;
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  // The directory is created with 0775 less the umask; a umask of 022, for example, gives 0755.
  EXPECT_EQ(
      st.st_mode & 0777, 0775u & ~[] {
        // The umask can be read only by setting it, so it is set to 0 and put straight back.
        mode_t m = umask(0);
        umask(m);
        return m;
      }());
  EXPECT_EQ(os_dir_is_empty(deep.c_str()), 1);
  EXPECT_EQ(os_dir_create_ex(deep.c_str()), 1);
  write_file(deep + "/f", "x");
  EXPECT_EQ(os_dir_is_empty(deep.c_str()), 0);
  EXPECT_EQ(os_dir_create_ex(deep.c_str()), 0);  // existing must be empty
  write_file(d / "file", "x");
  // A plain file in the path can be neither a parent nor an existing directory, so both creations
  // fail.
  EXPECT_EQ(os_dir_create((d / "file/sub").c_str()), 0);
  EXPECT_EQ(os_dir_create_without_log((d / "file").c_str()), 0);
  EXPECT_EQ(os_dir_is_exist((d / "file").c_str()), 0);

  // Deleting follows no link out of the tree.
  TempDir outside;
  write_file(outside / "keep", "x");
  // The tree now holds a link to a directory outside it; deletion has to remove the link and leave
  // its target alone.
  ASSERT_EQ(symlink(outside.path.c_str(), (d / "a/b/out").c_str()), 0);
  EXPECT_EQ(os_dir_delete_ex((d / "a").c_str(), __FILE__, __LINE__), 1);
  EXPECT_EQ(os_dir_is_exist((d / "a").c_str()), 0);
  EXPECT_EQ(access((outside / "keep").c_str(), F_OK), 0);
  // A directory that is already gone counts as deleted, but a plain file is refused.
  EXPECT_EQ(os_dir_delete_ex((d / "a").c_str(), __FILE__, __LINE__), 1);
  EXPECT_EQ(os_dir_delete_ex((d / "file").c_str(), __FILE__, __LINE__), 0);
}

// The room is counted in names, not bytes. When the devices do not fit, the call gives 0 but count
// still holds the number found, so a caller can come back with a larger array.
TEST(OsDir, RawDevicesFitTheRoomOrSayHowMany) {
  char names[2][OS_DIR_NAME_SIZE];
  sdint4 count = -1;
  // /dev holds at least null, zero, full, random, urandom, tty.
  EXPECT_EQ(os_dir_get_raw_dev("/dev", &names[0][0], 2, &count), 0);
  EXPECT_GE(count, 5);
  TempDir d;
  write_file(d / "plain", "x");
  ASSERT_EQ(symlink("/dev/null", (d / "null").c_str()), 0);
  // The link to /dev/null counts as a device and the plain file does not; the name comes back
  // without its directory.
  EXPECT_EQ(os_dir_get_raw_dev(d.path.c_str(), &names[0][0], 2, &count), 1);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(names[0], "null");
  EXPECT_EQ(os_dir_get_raw_dev((d / "missing").c_str(), &names[0][0], 2, &count), 0);
  // A count of 0 tells a missing directory from a lack of room.
  EXPECT_EQ(count, 0);
}

}  // namespace
