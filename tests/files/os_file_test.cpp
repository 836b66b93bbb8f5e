/*
 * Checks the file layer from path and descriptor types through opening, reading, writing, locking
 * and copying to the pluggable storage back-ends. Most calls give 1 for success and 0 for failure,
 * while opens and creates give a handle or -1. The handle's value also chooses the route: values
 * below -1 go to one registered table, values with OS_FILE_DFS_BIT to another, and the rest are
 * ordinary descriptors. The back-end tests register small fakes in tables shared by the process,
 * so they clear them again at the end.
 */
#include "os/os_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "files_fixture.h"

using files_test::read_file;
using files_test::TempDir;
using files_test::write_file;

namespace {

// A leading + or $/ decides by itself, without a look at the disk; a $ with no slash after it is
// an ordinary name. Other paths are judged by the file found there, and a missing or empty path
// counts as OTHER.
TEST(OsFileType, ByPath) {
  TempDir d;
  write_file(d / "plain", "x");
  ASSERT_EQ(mkdir((d / "dir").c_str(), 0700), 0);
  // A block device node made here (root may make nodes even where it may not
  // open them).
  bool have_blk = mknod((d / "blk").c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0;
  struct Case {
    std::string path;
    int type;
  } cases[] = {
      {"+DATA/db/x.dbf", OS_FILE_TYPE_ASM},
      {"+", OS_FILE_TYPE_ASM},
      {"$/dfs/x", OS_FILE_TYPE_DFS},
      {"$x", OS_FILE_TYPE_OTHER},
      {d / "plain", OS_FILE_TYPE_OTHER},
      {d / "dir", OS_FILE_TYPE_OTHER},
      {d / "missing", OS_FILE_TYPE_OTHER},
      {"/dev/null", OS_FILE_TYPE_DEVICE},
      {"", OS_FILE_TYPE_OTHER},
  };
  for (const auto &c : cases) EXPECT_EQ(os_file_type_via_path(c.path.c_str()), c.type) << c.path;
  EXPECT_EQ(os_file_type_via_path(nullptr), OS_FILE_TYPE_OTHER);
  // Making the node needs a privilege, so this case is left out where mknod failed.
  if (have_blk) {
    EXPECT_EQ(os_file_type_via_path((d / "blk").c_str()), OS_FILE_TYPE_DEVICE);
  }
  EXPECT_EQ(os_file_path_is_asm("+x"), 1);
  EXPECT_EQ(os_file_path_is_dfs("$/x"), 1);
  EXPECT_EQ(os_file_path_is_dfs("$"), 0);
}

// The sign and the DFS bit are enough to classify the first four handles, none of which is open.
// The last two need the system's answer about the descriptor.
TEST(OsFileType, ByDescriptor) {
  TempDir d;
  write_file(d / "plain", "x");
  int file = os_file_open_normal((d / "plain").c_str());
  int dev = os_file_open_normal("/dev/null");
  ASSERT_GE(file, 3);
  ASSERT_GE(dev, 3);
  struct Case {
    int h;
    int type;
  } cases[] = {
      {-1, OS_FILE_TYPE_NONE},    {-2, OS_FILE_TYPE_ASM},
      {-77, OS_FILE_TYPE_ASM},    {OS_FILE_DFS_BIT | 5, OS_FILE_TYPE_DFS},
      {file, OS_FILE_TYPE_OTHER}, {dev, OS_FILE_TYPE_DEVICE},
  };
  for (const auto &c : cases) EXPECT_EQ(os_file_type_via_id(c.h), c.type) << c.h;
  os_file_close_normal(file);
  os_file_close_normal(dev);
}

// The open for reading a regular file: the codes and texts its callers
// warn with, the size cap, and a descriptor that blocks again and closes on
// exec. The kinds of file it refuses are tabled by its callers' tests.
TEST(OsFileRegular, CodesCapAndDescriptor) {
  TempDir d;
  write_file(d / "ten", "0123456789");
  // A plain open of a FIFO for reading waits for a writer. None comes here, so the refusal must be
  // reached without that wait.
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    // The largest size accepted, with 0 for no limit. The file has 10 bytes: a limit of 10 passes
    // and 9 is refused.
    udint8 max;
    int code;  // 0: a descriptor
    const char *why;
  } cases[] = {
      {d / "ten", 0, 0, ""},
      {d / "ten", 10, 0, ""},
      {d / "ten", 9, OS_FREG_TOO_LARGE, "file larger than 9 bytes"},
      {d / "none", 0, OS_FREG_ABSENT, "does not exist"},
      {d / "ten/x", 0, OS_FREG_ABSENT, "does not exist"},
      {d / "fifo", 0, OS_FREG_NOT_REG, "a FIFO, not a regular file"},
      {"", 0, OS_FREG_ABSENT, "does not exist"},
  };
  for (const Case &c : cases) {
    struct stat st;
    // Starts with junk to show that a successful open empties the text.
    char why[160] = "junk";
    int fd = os_file_open_regular(c.path.c_str(), c.max, &st, why, sizeof why);
    EXPECT_STREQ(why, c.why) << c.path;
    if (c.code != 0) {
      // A refusal returns its code in place of the descriptor, so there is nothing to close.
      EXPECT_EQ(fd, c.code) << c.path;
      continue;
    }
    ASSERT_GE(fd, 0) << c.path;
    EXPECT_EQ(st.st_size, 10);
    // Reads on the returned descriptor must block as usual, whatever flags the open needed.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
  }
}

// A read succeeds only if the whole range is in the file: 50 + 50 = 100 fits, 50 + 51 = 101 fails
// even though 50 bytes are there. Nothing read at the very end is a success, and a negative offset
// is a failure.
TEST(OsFile, PositionedReadsAreExactLength) {
  TempDir d;
  std::string body(100, '\0');
  // Each byte holds its own offset, so data from a wrong position cannot match.
  for (int i = 0; i < 100; i++) body[i] = static_cast<char>(i);
  write_file(d / "f", body);
  int fd = os_file_open_normal((d / "f").c_str());
  ASSERT_GE(fd, 3);
  struct Case {
    long long off;
    unsigned len;
    int ok;
  } cases[] = {{0, 100, 1}, {50, 50, 1},  {99, 1, 1}, {50, 51, 0},
               {100, 1, 0}, {1000, 8, 0}, {-1, 1, 0}, {100, 0, 1}};
  for (const auto &c : cases) {
    // One byte extra keeps the buffer from being empty in the zero-length case.
    std::vector<char> buf(c.len + 1, 'Z');
    EXPECT_EQ(os_file_read_by_offset_normal(fd, c.off, buf.data(), c.len), c.ok)
        << c.off << "+" << c.len;
    if (c.ok && c.len > 0) {
      EXPECT_EQ(memcmp(buf.data(), body.data() + c.off, c.len), 0);
    }
    // The general call has to agree with the _normal one for an ordinary descriptor.
    EXPECT_EQ(os_file_read_by_offset(fd, c.off, buf.data(), c.len), c.ok);
  }
  os_file_close_normal(fd);
  // A bad descriptor fails even when no bytes are asked for.
  EXPECT_EQ(os_file_read_by_offset_normal(-1, 0, nullptr, 0), 0);
}

TEST(OsFile, WritesReadsTruncatesAndSizes) {
  TempDir d;
  int fd = os_file_create_normal((d / "f").c_str());
  ASSERT_GE(fd, 3);
  EXPECT_EQ(os_file_write_normal(fd, "hello", 5), 1);
  // Written at offset 10 after 5 bytes, this leaves a gap at 5 to 9 that reads as zeros and makes
  // the size 10 + 5 = 15.
  EXPECT_EQ(os_file_write_by_offset_normal(fd, 10, "world", 5), 1);
  EXPECT_EQ(os_file_size_in_bytes(fd), 15);
  EXPECT_EQ(os_file_flush(fd), 1);
  // The length is given because the text holds zero bytes, at which a plain string literal would
  // end.
  EXPECT_EQ(read_file(d / "f"), std::string("hello\0\0\0\0\0world", 15));
  EXPECT_EQ(os_file_trunc_normal(fd, 3), 1);
  EXPECT_EQ(os_file_size_in_bytes(fd), 3);
  // The sequential write left the file position beyond the new end at 3, so without this step the
  // next read would find nothing.
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  char buf[8];
  unsigned got = 99;
  // Unlike the reads by offset, this one may come up short: 8 bytes are asked for, 3 arrive, and
  // the call still succeeds.
  EXPECT_EQ(os_file_read_normal(fd, buf, sizeof buf, &got), 1);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(os_file_read_normal(fd, buf, sizeof buf, &got), 1);
  EXPECT_EQ(got, 0u);  // end of file is not an error
  EXPECT_EQ(os_file_close_normal(fd), 1);
  // Closing -1 counts as success, so a caller may close a handle it never opened.
  EXPECT_EQ(os_file_close_normal(-1), 1);
  // The descriptor is closed by now, and a read or flush on it must report failure.
  EXPECT_EQ(os_file_read_normal(fd, buf, sizeof buf, &got), 0);
  EXPECT_EQ(os_file_flush(fd), 0);
  EXPECT_EQ(os_file_size_in_bytes(-1), -1);
}

// Creation never opens or empties an existing file; the caller gets -1 and the old contents stay.
TEST(OsFile, ExclusiveCreateRefusesAnExistingFile) {
  TempDir d;
  write_file(d / "f", "keep me");
  EXPECT_EQ(os_file_create_normal((d / "f").c_str()), -1);
  EXPECT_EQ(read_file(d / "f"), "keep me");
  EXPECT_EQ(os_file_create_with_copy(nullptr, (d / "f").c_str(), 4096, 1), -1);
  // The parent directory is not created along the way.
  EXPECT_EQ(os_file_create_normal((d / "nodir/f").c_str()), -1);
  EXPECT_EQ(read_file(d / "f"), "keep me");
}

TEST(OsFile, CreateModeIsSubjectToUmask) {
  TempDir d;
  // The umask belongs to the whole process, so it is put back right after the create and before
  // any assertion can leave the test.
  mode_t old = umask(022);
  int fd = os_file_create_normal((d / "f").c_str());
  umask(old);
  ASSERT_GE(fd, 3);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  os_file_close_normal(fd);
}

TEST(OsFileDeathTest, StandardDescriptorsAreNeverHandedOut) {
  // The threadsafe style starts the test program anew for the child instead of continuing after a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir d;
  write_file(d / "old", "x");
  std::string created = d / "new", old = d / "old";
  // The system hands out the lowest free number, which would be 0 once the standard descriptors
  // are closed. All three calls must return a number above 2, otherwise output meant for stdout or
  // stderr would land in a data file. The tree is removed by hand because _exit runs no
  // destructors.
  EXPECT_EXIT(
      {
        close(0);
        close(1);
        close(2);
        int a = os_file_create_normal(created.c_str());
        int b = os_file_open_normal(old.c_str());
        int c = os_file_open_real(old.c_str(), OS_FILE_MODE_RW_FALLBACK, 0, __FILE__, __LINE__);
        // The child ran the test from the start: the directory is its own.
        testsupport::remove_tree(d.path);
        _exit(a > 2 && b > 2 && c > 2 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(OsFile, ReadOnlyFallbackWhenWriteIsRefused) {
  TempDir d;
  // Root may write any plain file, but not a read-only kernel attribute.
  std::string path = "/sys/devices/system/cpu/online";
  // Permission bits do stop an ordinary user, so a file with mode 0444 serves there.
  if (geteuid() != 0) {
    path = d / "ro";
    write_file(path, "abc");
    chmod(path.c_str(), 0444);
  }
  int fd = os_file_open_normal(path.c_str());
  ASSERT_GE(fd, 3);
  // The open succeeds but yields a read-only descriptor, so a caller that means to write cannot
  // rely on success alone.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  os_file_close_normal(fd);
  fd = os_file_open_real(path.c_str(), OS_FILE_MODE_RW_FALLBACK, 0, __FILE__, __LINE__);
  ASSERT_GE(fd, 3);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  os_file_close(fd);
  // The plain write mode has no fallback and fails outright.
  EXPECT_EQ(os_file_open_real(path.c_str(), OS_FILE_MODE_WRITE, 0, __FILE__, __LINE__), -1);
  // A directory is not a file for any mode.
  EXPECT_EQ(os_file_open_normal(d.path.c_str()), -1);
  EXPECT_EQ(os_file_open_real(d.path.c_str(), OS_FILE_MODE_READ, 0, __FILE__, __LINE__), -1);
}

// Direct I/O normally wants buffer, offset and length all aligned. Reads have to work without any
// of that, while writes may relax the buffer alone.
TEST(OsFile, DirectIoTakesUnalignedBuffersForReads) {
  TempDir d;
  std::string body(3000, '\0');
  for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<char>('a' + i % 26);
  write_file(d / "f", body);
  int fd = os_file_open_real((d / "f").c_str(), OS_FILE_MODE_RW_FALLBACK, OS_FILE_FLAG_DIRECT,
                             __FILE__, __LINE__);
  ASSERT_GE(fd, 3);
  // The open also succeeds where direct I/O is not available, so the descriptor has to be asked
  // whether it is in force.
  if (!os_file_is_direct(fd)) GTEST_SKIP() << "file system without direct I/O";
  std::vector<char> raw(4096 + 1);
  // One byte past the start of an allocation is an odd address and so never aligned.
  char *unaligned = raw.data() + 1;
  // The cases include an odd offset and length (3, 700), the last byte (2999, 1) and a range
  // ending at 2900 + 101 = 3001, one past the 3000 bytes of the file.
  struct Case {
    long long off;
    unsigned len;
    int ok;
  } cases[] = {{0, 512, 1}, {3, 700, 1}, {2500, 500, 1}, {2999, 1, 1}, {2900, 101, 0}};
  for (const auto &c : cases) {
    EXPECT_EQ(os_file_read_by_offset(fd, c.off, unaligned, c.len), c.ok) << c.off;
    if (c.ok) {
      EXPECT_EQ(memcmp(unaligned, body.data() + c.off, c.len), 0) << c.off;
    }
  }
  // Writes need whole units; the buffer alone may be unaligned.
  memset(unaligned, 'Q', 1024);
  // Offset 512 and length 1024 are whole units of 512 and go through. Offset 100 with length 10 is
  // refused and not widened to the surrounding unit.
  EXPECT_EQ(os_file_write_by_offset(fd, 512, unaligned, 1024), 1);
  EXPECT_EQ(os_file_write_by_offset(fd, 100, unaligned, 10), 0);
  os_file_close(fd);
  std::string now = read_file(d / "f");
  EXPECT_EQ(now.substr(512, 1024), std::string(1024, 'Q'));
  // The unit in front of the written range is unchanged.
  EXPECT_EQ(now.substr(0, 512), body.substr(0, 512));
}

// Both creates produce the full size at once: the first reserves the space, and the second is
// checked to read as zeros throughout.
TEST(OsFile, PreallocationAndInitialisedCreate) {
  TempDir d;
  int fd = os_file_create_with_copy(nullptr, (d / "a").c_str(), 1 << 20, 1);
  ASSERT_GE(fd, 3);
  EXPECT_EQ(os_file_size_in_bytes(fd), 1 << 20);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  // st_blocks counts units of 512 bytes, so 1 MiB needs at least 2048 of them; a sparse file would
  // show fewer.
  EXPECT_GE(st.st_blocks * 512, 1 << 20);  // reserved, not sparse
  os_file_close(fd);
  fd = os_file_create_with_init(nullptr, (d / "b").c_str(), 10000, 0, 1);
  ASSERT_GE(fd, 3);
  // 10000 is no multiple of 512, so a size rounded up to whole blocks would show here.
  EXPECT_EQ(read_file(d / "b"), std::string(10000, '\0'));
  os_file_close(fd);
}

// The locks are tied to each open of the file. Classic POSIX record locks belong to the process: a
// and b would then not conflict here, and closing c would drop the lock of a.
TEST(OsFile, RangeLocksBelongToTheOpenFile) {
  TempDir d;
  write_file(d / "f", std::string(100, 'x'));
  int a = os_file_open_normal((d / "f").c_str());
  int b = os_file_open_normal((d / "f").c_str());
  int c = os_file_open_normal((d / "f").c_str());
  // Takes bytes 0 to 9 exclusively; the fourth argument chooses exclusive (1) or shared (0). The
  // refused requests below start at 5 and overlap them, while 10 to 19 only touches.
  EXPECT_EQ(os_file_lock_range(a, 0, 10, 1, 0), 1);
  EXPECT_EQ(os_file_lock_range(b, 5, 10, 1, 0), 0);   // overlaps a's lock
  EXPECT_EQ(os_file_lock_range(b, 5, 10, 0, 0), 0);   // shared also conflicts
  EXPECT_EQ(os_file_lock_range(b, 10, 10, 1, 0), 1);  // disjoint
  // Closing another descriptor of the file keeps a's lock.
  os_file_close_normal(c);
  EXPECT_EQ(os_file_lock_range(b, 0, 1, 1, 0), 0);
  EXPECT_EQ(os_file_unlock_range(a, 0, 10), 1);
  // Succeeds now that a has let go, although b already holds the neighbouring range.
  EXPECT_EQ(os_file_lock_range(b, 0, 10, 1, 0), 1);
  os_file_close_normal(a);
  os_file_close_normal(b);
}

// The overflow check answers 1 when the bytes do not fit. The file itself need not exist, as the
// first call shows, but a missing directory counts as no room.
TEST(OsFile, FileSystemStatisticsAndOverflow) {
  TempDir d;
  sdint8 total = 0, avail = 0;
  ASSERT_EQ(os_file_get_fs_stat(d.path.c_str(), &total, &avail), 1);
  EXPECT_GT(total, 0);
  EXPECT_LE(avail, total);
  EXPECT_EQ(os_file_check_overflow((d / "not-yet").c_str(), 0, 1), 0);
  // One byte more than the whole file system holds can never fit, however much is free.
  EXPECT_EQ(os_file_check_overflow(d.path.c_str(), 0, total + 1), 1);
  EXPECT_EQ(os_file_check_overflow("/no/such/dir/f", 0, 1), 1);
}

TEST(OsFile, CopyReplacesTheTargetAndDeleteToleratesMissing) {
  TempDir d;
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7);
  write_file(d / "src", big);
  // The target starts out with other contents, all of which the copy must replace.
  write_file(d / "dst", "old contents that are longer than nothing");
  EXPECT_EQ(os_file_copy((d / "src").c_str(), (d / "dst").c_str(), 0), 1);
  EXPECT_EQ(read_file(d / "dst"), big);
  EXPECT_EQ(os_file_copy((d / "missing").c_str(), (d / "dst").c_str(), 0), 0);
  EXPECT_EQ(read_file(d / "dst"), big);  // a failed copy leaves the target
  EXPECT_EQ(os_file_copy((d / "src").c_str(), (d / "nodir/dst").c_str(), 0), 0);
  EXPECT_EQ(os_dir_is_empty(d.path.c_str()), 0);
  EXPECT_EQ(os_file_delete((d / "dst").c_str()), 1);
  EXPECT_EQ(os_file_is_exist((d / "dst").c_str()), 0);
  // Deleting a file that is already gone is a success, so a repeated clean-up does no harm.
  EXPECT_EQ(os_file_delete((d / "dst").c_str()), 1);
  EXPECT_EQ(os_file_is_exist((d / "src").c_str()), 1);
  EXPECT_EQ(os_file_is_exist(d.path.c_str()), 0);  // a directory is no file
}

// Regular files and devices are valid, directories and missing files are not. The + and $/ paths
// pass although this test registers no back-end for them.
TEST(OsFile, ValidityAndPostfix) {
  TempDir d;
  write_file(d / "f", "x");
  EXPECT_EQ(os_file_is_valid((d / "f").c_str()), 1);
  EXPECT_EQ(os_file_is_valid("/dev/null"), 1);
  EXPECT_EQ(os_file_is_valid(d.path.c_str()), 0);
  EXPECT_EQ(os_file_is_valid((d / "missing").c_str()), 0);
  EXPECT_EQ(os_file_is_valid("+DATA/x"), 1);
  EXPECT_EQ(os_file_is_valid("$/x"), 1);
  // The endings .txt, .ini and .log count in either case, but only at the very end of the name and
  // with something in front: a.txt.bak and .log both fail.
  std::map<std::string, int> postfix = {{"a.txt", 1}, {"kx.INI", 1}, {"x.log", 1},     {".log", 0},
                                        {"a.cfg", 0}, {"log", 0},    {"a.txt.bak", 0}, {"", 0}};
  for (const auto &[name, want] : postfix)
    EXPECT_EQ(os_file_check_postfix(name.c_str()), want) << name;
}

// --- storage back-ends ----------------------------------------------------------

// A storage server held in memory: one file, handles below -1.
struct FakeAsm {
  // Static, because the table holds plain function pointers with no object behind them, so the
  // fake's state has to be reachable without one.
  static inline std::string data;
  static inline int opens = 0;
  // The comma operator counts the call and then returns the fixed handle -10, which lies in the
  // range routed to this table.
  static os_handle open(const char *path, sdint4, sdint4) { return ++opens, -10; }
  static sdint4 close(os_handle h) { return h == -10; }
  static sdint4 read(os_handle h, sdint8 off, void *buf, udint4 len) {
    // Refuses a range that runs past the data as a whole, as the reads by offset on plain files
    // do.
    if (h != -10 || off + len > static_cast<sdint8>(data.size())) return 0;
    memcpy(buf, data.data() + off, len);
    return 1;
  }
  static sdint4 write(os_handle h, sdint8 off, const void *buf, udint4 len) {
    // Grows the data to reach the end of the write; any gap is filled with zeros.
    if (static_cast<sdint8>(data.size()) < off + len) data.resize(off + len);
    memcpy(data.data() + off, buf, len);
    return 1;
  }
  static sdint8 size(os_handle) { return static_cast<sdint8>(data.size()); }
  static sdint4 ver() { return 0x03000000; }
};

// Hands out the bare handle 7 and records the handle it gets back, to show whether the routing bit
// was taken off on the way.
struct FakeDfs {
  static inline os_handle seen = -1;
  static os_handle open(const char *, sdint4, sdint4) { return 7; }
  static sdint8 size(os_handle h) { return seen = h, 42; }
};

// With no table registered the calls must fail with their ordinary error values and not call
// through a null pointer. The overflow check answers 1 here, meaning no room.
TEST(OsFileBackend, AbsentBackEndsGiveTheirErrors) {
  // Clears what another test in the process may have registered.
  os_file_asm_vtab_reg(nullptr);
  os_file_dfs_vtab_reg(nullptr);
  os_file_vtab empty = {};
  os_file_asm_vtab_reg(&empty);  // an empty table is no table
  for (const char *p : {"+DATA/x", "$/dfs/x"}) {
    EXPECT_EQ(os_file_open_real(p, OS_FILE_MODE_RW_FALLBACK, 0, __FILE__, __LINE__), -1) << p;
    EXPECT_EQ(os_file_create_normal(p), -1) << p;
    EXPECT_EQ(os_file_is_exist(p), 0) << p;
    EXPECT_EQ(os_file_delete(p), 0) << p;
    EXPECT_EQ(os_dir_is_exist(p), 0) << p;
    EXPECT_EQ(os_dir_create(p), 0) << p;
    EXPECT_EQ(os_file_check_overflow(p, 0, 1), 1) << p;
  }
  char buf[4];
  // These handles were never opened; their values alone lead to the two absent back-ends.
  EXPECT_EQ(os_file_read_by_offset(-10, 0, buf, 4), 0);
  EXPECT_EQ(os_file_write_by_offset(OS_FILE_DFS_BIT | 3, 0, buf, 4), 0);
  EXPECT_EQ(os_file_size_in_bytes(-10), -1);
  EXPECT_EQ(os_file_close(-10), 0);
  sdint8 times[2];
  EXPECT_EQ(os_asm_get_file_create_time("+DATA/x", times), -4546);
  EXPECT_EQ(os_asm_sys_ver_get(), 0);
  EXPECT_EQ(os_asm_conn_connected(), 0);
  sdint4 word = -1, n = -1;
  // Without a back-end a file is taken to have a single copy, and the call still succeeds.
  EXPECT_EQ(os_asm3_get_file_n_copy(-10, &word, &n), 1);
  EXPECT_EQ(n, 1);
}

// Follows a handle from open to close through each fake. Slots left out of a table stay null, and
// a call that needs one fails, as the flush does here.
TEST(OsFileBackend, HandlesAndCallsReachTheRegisteredTables) {
  os_file_vtab asm_tab = {};
  asm_tab.open = FakeAsm::open;
  asm_tab.close = FakeAsm::close;
  asm_tab.read_by_offset = FakeAsm::read;
  asm_tab.write_by_offset = FakeAsm::write;
  asm_tab.size_in_bytes = FakeAsm::size;
  asm_tab.sys_ver_get = FakeAsm::ver;
  os_file_asm_vtab_reg(&asm_tab);
  os_file_vtab dfs_tab = {};
  dfs_tab.open = FakeDfs::open;
  dfs_tab.size_in_bytes = FakeDfs::size;
  os_file_dfs_vtab_reg(&dfs_tab);

  os_handle h = os_file_open_real("+DATA/x", OS_FILE_MODE_RW_FALLBACK, 0, __FILE__, __LINE__);
  EXPECT_EQ(h, -10);
  EXPECT_EQ(os_file_type_via_id(h), OS_FILE_TYPE_ASM);
  // Three bytes at offset 2 make the fake file 5 bytes long. The later read at offset 4 would end
  // at 7 and is refused.
  EXPECT_EQ(os_file_write_by_offset(h, 2, "abc", 3), 1);
  char buf[3];
  EXPECT_EQ(os_file_read_by_offset(h, 2, buf, 3), 1);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(os_file_nth_copy_read_by_offset(0, h, 1, 2, buf, 3), 1);  // no copies: plain read
  EXPECT_EQ(os_file_read_by_offset(h, 4, buf, 3), 0);
  EXPECT_EQ(os_file_size_in_bytes(h), 5);
  EXPECT_EQ(os_file_flush(h), 0);  // no flush slot
  EXPECT_EQ(os_file_close(h), 1);
  EXPECT_EQ(os_asm_sys_ver_get(), 0x03000000);

  os_handle dh = os_file_open_real("$/x", OS_FILE_MODE_READ, 0, __FILE__, __LINE__);
  // The table's handle 7 comes back with the DFS bit added, which is how later calls find the
  // right table.
  EXPECT_EQ(dh, OS_FILE_DFS_BIT | 7);
  EXPECT_EQ(os_file_type_via_id(dh), OS_FILE_TYPE_DFS);
  EXPECT_EQ(os_file_size_in_bytes(dh), 42);
  EXPECT_EQ(FakeDfs::seen, 7);  // the table sees its own handle

  // Clears both tables so that later tests start without a back-end; the open below shows that the
  // route is closed again.
  os_file_asm_vtab_reg(nullptr);
  os_file_dfs_vtab_reg(nullptr);
  EXPECT_EQ(os_file_open_real("+DATA/x", 4, 0, __FILE__, __LINE__), -1);
}

}  // namespace
