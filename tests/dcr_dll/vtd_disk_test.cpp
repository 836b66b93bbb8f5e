// The version-1 voting disk on sparse image files: opening and its refusals,
// the header checks, the sectors at their offsets (read back by a Python
// reader), group and slot initialisation, the retries and halts of failed
// I/O, and several processes heartbeating on one disk.
#include "dcr_dll/vtd_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/crc.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/aq_print.h"
#include "loop_devices.h"
#include "os/os_checksum.h"
#include "support/fault_fs.h"
#include "support/temp.h"

namespace {

using testsupport::FaultFs;
using testsupport::TempDir;
using bytes = std::vector<udbyte>;

// Fields are stored little-endian and written byte by byte, so odd offsets work. Nothing checks
// the offset: off + 1 must lie inside r.
void put16(bytes &r, size_t off, unsigned v) {
  r[off] = (udbyte)v;
  r[off + 1] = (udbyte)(v >> 8);
}
// Low byte first: disk version 4099 (0x1003) lands as 03 10 00 00. The caller's buffer must reach
// off + 3.
void put32(bytes &r, size_t off, udint4 v) {
  for (int i = 0; i < 4; i++) r[off + i] = (udbyte)(v >> (8 * i));
}
// Starts at byte 7 and shifts down to byte 0, so the lowest address ends up in the lowest eight
// bits, whatever the host's byte order.
udint8 get64(const bytes &r, size_t off) {
  udint8 v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | r[off + i];
  return v;
}

// The voting header starts 8 MiB into the image and takes 1024 bytes; the group areas follow it.
// VoteDisk::D() has to be added for a version-4100 disk, because these offsets leave it out.
constexpr size_t kHead = 0x800000;
// A group area is 0x21000 = 135168 bytes, which is a 4096-byte header plus 16 slots of 8192 bytes.
// With g = 1 the area starts at 8388608 + 1024 + 135168 = 8524800.
size_t grp_at(unsigned g) { return kHead + 1024 + g * 0x21000; }
// Tests add a sector offset to this: 512 for the timestamp, 1024 for the request, 1536 for the
// response, 2048 for crash-over, 2560 for the link-lost flags, 3072 for the master flag and 3584
// for the work state.
size_t slot_at(unsigned g, unsigned e) { return grp_at(g) + 4096 + e * 8192; }

// A sparse voting disk of D + 8 MiB + 1 KiB + 20 group areas.
struct VoteDisk {
  // A test changes these fields first and then calls write(), which builds the image from them.
  // Changing a field later has no effect on the file until the next write().
  std::string path;
  udint4 disk_ver = 4099;
  unsigned group_id = 125;
  udint4 magic = 0x75658377;
  bool zero_disk_sum = false;
  bool bad_disk_sum = false;
  std::string sig = "VTDSK";
  int vote_ver = 257;
  unsigned n_group = 2;
  bool bad_vote_sum = false;

  // Disk version 4100 keeps a second disk header at 1 MiB and moves everything behind the headers
  // by the same amount.
  size_t D() const { return disk_ver == 4100 ? 0x100000 : 0; }
  bytes disk_hdr() const {
    bytes h(512, 0);
    put16(h, 0, group_id);
    put32(h, 8, disk_ver);
    put32(h, 12, magic);
    // The checksum covers the first 508 bytes, so it must be computed after the other fields are
    // in place. XOR with the bool flips just its lowest bit, which gives a wrong sum that is
    // otherwise well formed. With zero_disk_sum the field stays 0.
    if (!zero_disk_sum) put32(h, 508, os_file_gen_checksum(h.data(), 508, 4) ^ bad_disk_sum);
    return h;
  }
  // Truncates and rebuilds the whole image, so group() and at() edits made earlier are lost and
  // have to come after this call. A failed ASSERT here returns from this function only, not from
  // the test.
  void write() const {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The size ends where a group 20 would start, leaving room for groups 0 to 19. The unwritten
    // areas read as zeros.
    ASSERT_EQ(ftruncate(fd, (off_t)(D() + grp_at(20))), 0);
    close(fd);
    at(0, disk_hdr());
    if (disk_ver == 4100) at(0x100000, disk_hdr());
    bytes v(1024, 0);
    // Copies exactly five bytes with no terminator, so sig must hold at least five characters. The
    // version follows directly at the unaligned offset 5.
    memcpy(&v[0], sig.data(), 5);
    put32(v, 5, (udint4)vote_ver);
    put16(v, 17, n_group);
    // Comes last because it sums the 1020 bytes in front of it. A bad version, count or signature
    // therefore still carries a matching checksum, and a test sees that one check fail and not the
    // checksum.
    put32(v, 1020, os_file_gen_checksum(v.data(), 1020, 4) ^ bad_vote_sum);
    at(D() + kHead, v);
  }
  // Base information of group g (sector 2 of its header).
  void group(unsigned g, int type, unsigned n_ep) const {
    // Replaces the full 512-byte sector, so whatever else it held becomes zero. The type and count
    // are not checked here, which lets tests store values that the layer must refuse.
    bytes s(512, 0);
    put16(s, 0, (unsigned)type);
    put16(s, 2, n_ep);
    at(D() + grp_at(g) + 1024, s);
  }
  // Goes through a descriptor of its own and not through the layer under test, so a mistake in the
  // layer's offsets cannot hide itself. There is no O_CREAT: the image must have been written
  // first.
  void at(size_t off, const bytes &b) const {
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, b.data(), b.size(), (off_t)off), (ssize_t)b.size());
    close(fd);
  }
  // Uses EXPECT because ASSERT can only be used in a function returning void. After a short read
  // the test is marked failed, but the caller still gets a buffer of len bytes, zero where nothing
  // was read.
  bytes get(size_t off, size_t len) const {
    bytes b(len);
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, b.data(), len, (off_t)off), (ssize_t)len);
    close(fd);
    return b;
  }
};

// Returns the command's exit status, or -1 when it could not be started or did not exit normally.
// Only standard output is collected, and whatever out held before is dropped.
int run(const std::string &cmd, std::string *out) {
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  // Called after the loop has read to the end of the pipe, so the command cannot stall on a full
  // pipe while we wait for it.
  int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The layer keeps one open disk per process, so each test begins with nothing open and version 0
// and is put back to that state afterwards. The fixture only names the image; the test writes it,
// after any change to the disk fields.
class VtdDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    disk.path = dir / "vote.asm";
    vtd_set_disk_version_ex(0);
  }
  void TearDown() override {
    // Runs even when an ASSERT ended the test early, so the disk left open there does not make the
    // next test's open fail with VTD_EC_OPENED.
    vtd_sys_close();
    vtd_set_disk_version_ex(0);
  }
  TempDir dir{"vtd"};
  VoteDisk disk;
};

TEST_F(VtdDisk, OpenRefusals) {
  disk.write();
  ASSERT_EQ(vtd_sys_open(disk.path.c_str(), 1), 0);
  // The layer's messages reach stderr only while console printing is on, so it is switched on
  // around the captures and off again after them.
  aq_print_set_console(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vtd_sys_open(disk.path.c_str(), 1), VTD_EC_OPENED);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "VOTE DISK (" + disk.path + ") has been opened!\n");
  aq_print_set_console(0);
  vtd_sys_close();
  udint8 ts;
  EXPECT_EQ(vtd_blk_timestamp_read(0, 0, &ts), VTD_EC_NOT_OPEN) << "nothing open after close";

  EXPECT_EQ(vtd_sys_open((dir / "missing.asm").c_str(), 0), VTD_EC_NOT_EXIST);
  // Alone in their directory, so the duplicate scan finds nothing.
  const std::string sub = dir / "sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  std::string fifo = sub + "/fifo.asm";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, so a layer that tried it would hang
  // this test instead of failing it.
  EXPECT_EQ(vtd_sys_open(fifo.c_str(), 0), VTD_EC_OPEN_FAIL) << "a FIFO would block the open";
  unlink(fifo.c_str());
  std::string link = sub + "/dangling.asm";
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), link.c_str()), 0);
  EXPECT_EQ(vtd_sys_open(link.c_str(), 0), VTD_EC_NOT_EXIST);
  unlink(link.c_str());
  EXPECT_EQ(vtd_sys_open(dir.path.c_str(), 0), VTD_EC_NOT_EXIST) << "a directory holds no disk";

  // The copy has the same group id 125, so two voting disks now lie in one directory. The open is
  // refused even though the header check is off (second argument 0).
  VoteDisk other = disk;
  other.path = dir / "vote2.asm";
  other.write();
  aq_print_set_console(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vtd_sys_open(disk.path.c_str(), 0), VTD_EC_TOO_MANY);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "VOTE DISK more than one in load path!\n");
  aq_print_set_console(0);
  // The last argument selects the kind of disk: 1 is a cluster-resource disk and 2 a voting disk.
  // Both images here are voting disks, so a search for kind 1 counts none.
  EXPECT_EQ(vtd_check_dcr_vtd_is_multi(disk.path.c_str(), 1), 0) << "no cluster-resource disk";
  EXPECT_EQ(vtd_file_is_dcr_vote(other.path.c_str(), 2), 1);
  EXPECT_EQ(vtd_file_is_dcr_vote(other.path.c_str(), 1), 0);
}

// Voting disks on raw devices under a "/dev" parent: the scan lists the
// devices, a second voting disk among them is refused, a cluster-resource
// disk is not counted, and a device handle is written without a flush.
TEST_F(VtdDisk, RawDevicesBesideADevicePath) {
  VoteDisk a = disk, b = disk;
  a.path = dir / "a.img";
  b.path = dir / "b.img";
  a.write();
  // Id 126 makes b a cluster-resource disk for the first half of the test; it is written again
  // with 125 further down.
  b.group_id = 126;
  b.write();
  testloop::LoopDevices loops;
  std::string da = loops.attach(a.path), db = loops.attach(b.path);
  if (da.empty() || db.empty()) GTEST_SKIP() << "losetup is refused here";
  // The process id in the name keeps test runs that share one machine from using the same
  // directory.
  std::string parent = "/dev/zql_vtd_" + std::to_string(getpid());
  if (mkdir(parent.c_str(), 0700) != 0) GTEST_SKIP() << "cannot make " << parent;
  struct stat sa, sb;
  std::string na = parent + "/a", nb = parent + "/b";
  // The nodes get the device numbers of the loop devices, so na and nb lead to the same images
  // while their parent directory holds nothing else for the scan to find. The chain stops at the
  // first failure, which may leave one node behind for the cleanup.
  bool made = stat(da.c_str(), &sa) == 0 && stat(db.c_str(), &sb) == 0 &&
              mknod(na.c_str(), S_IFBLK | 0600, sa.st_rdev) == 0 &&
              mknod(nb.c_str(), S_IFBLK | 0600, sb.st_rdev) == 0;
  if (made) {
    // These checks are EXPECT and not ASSERT because a return from here would skip the cleanup and
    // leave the nodes and their directory under /dev.
    EXPECT_EQ(vtd_sys_open(na.c_str(), 1), 0) << "a cluster-resource disk beside does not count";
    EXPECT_EQ(g_vtd_type, 2);
    EXPECT_EQ(vtd_blk_timestamp_flush(0, 0, 5, 1, 160), 0);
    udint8 ts = 0;
    EXPECT_EQ(vtd_blk_timestamp_read(0, 0, &ts), 0);
    EXPECT_EQ(ts, 5u);
    vtd_sys_close();
    // Rewrites the image behind the second device, so the open that succeeded above now meets two
    // voting disks.
    b.group_id = 125;
    b.write();
    EXPECT_EQ(vtd_sys_open(na.c_str(), 1), VTD_EC_TOO_MANY);
  }
  // Runs whether or not the nodes were made; a missing one just makes unlink fail. Both must go
  // before rmdir, which needs an empty directory, and before the skip below, which returns.
  unlink(na.c_str());
  unlink(nb.c_str());
  rmdir(parent.c_str());
  if (!made) GTEST_SKIP() << "cannot make device nodes under " << parent;
}

TEST_F(VtdDisk, HeaderChecks) {
  // Each case edits a copy of the good disk. write() computes the checksums after the edit, so a
  // case breaks one check unless it asks for more. The exact message shows which check refused the
  // disk, since the refusals share the code VTD_EC_CHECKSUM.
  struct Case {
    const char *what;
    void (*edit)(VoteDisk &);
    sdint4 want;
    const char *msg;
  } cases[] = {
      {"a sound disk", [](VoteDisk &) {}, 0, ""},
      {"disk version 4097 skips the voting header",
       [](VoteDisk &d) {
         d.disk_ver = 4097;
         d.sig = "XXXXX";
         d.bad_vote_sum = true;
       },
       0, ""},
      {"a stored disk checksum of 0", [](VoteDisk &d) { d.zero_disk_sum = true; }, 0, ""},
      {"a signature in small letters", [](VoteDisk &d) { d.sig = "vtdsk"; }, 0, ""},
      {"a wrong magic", [](VoteDisk &d) { d.magic ^= 1; }, VTD_EC_CHECKSUM,
       "Check vote disk magic failed\n"},
      {"a wrong magic below 4098",
       [](VoteDisk &d) {
         d.magic = 0;
         d.disk_ver = 4097;
       },
       VTD_EC_CHECKSUM, "Check vote disk magic failed\n"},
      {"a wrong disk checksum", [](VoteDisk &d) { d.bad_disk_sum = true; }, VTD_EC_CHECKSUM,
       "Check vote disk checksum failed\n"},
      {"a cluster-resource disk", [](VoteDisk &d) { d.group_id = 126; }, VTD_EC_CHECKSUM,
       "Check vote disk group_id:[126] failed, expected id:[125].\n"},
      {"no groups", [](VoteDisk &d) { d.n_group = 0; }, VTD_EC_CHECKSUM,
       "Vote disk check n_group:[0] failed, please check and try again.\n"},
      {"voting header version 256", [](VoteDisk &d) { d.vote_ver = 256; }, VTD_EC_CHECKSUM,
       "Vote disk check version:[256] failed, please check and try again.\n"},
      {"a wrong signature", [](VoteDisk &d) { d.sig = "VTDSX"; }, VTD_EC_CHECKSUM,
       "Vote disk check sig failed, please check and try again.\n"},
      {"a wrong voting checksum", [](VoteDisk &d) { d.bad_vote_sum = true; }, VTD_EC_CHECKSUM,
       "Vote disk check checksum failed, please check and try again.\n"},
  };
  aq_print_set_console(1);
  for (const auto &c : cases) {
    // The copy keeps the path, so each case overwrites the same file and the directory never holds
    // a second voting disk.
    VoteDisk d = disk;
    c.edit(d);
    d.write();
    testing::internal::CaptureStderr();
    EXPECT_EQ(vtd_sys_open(d.path.c_str(), 1), c.want) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.msg) << c.what;
    udint8 ts;
    EXPECT_EQ(vtd_blk_timestamp_read(0, 0, &ts), c.want == 0 ? 0 : VTD_EC_NOT_OPEN)
        << c.what << ": a refused disk is not left open";
    // Needed for the cases that opened: the next open would otherwise return VTD_EC_OPENED instead
    // of showing what happens without the check.
    vtd_sys_close();
    // Without the check any disk opens.
    EXPECT_EQ(vtd_sys_open(d.path.c_str(), 0), 0) << c.what;
    vtd_sys_close();
  }
  aq_print_set_console(0);
}

// Every bit of the voting header flipped, and every bit of the disk header:
// refused by a check, never passed on. A disk-header version that drops
// below 4098 passes without the voting header being read.
TEST_F(VtdDisk, BitFlippedInEachHeaderIsRefused) {
  disk.write();
  // Good copies of both headers, kept so that each round flips one bit of an unspoiled header and
  // flips do not add up.
  const bytes dh = disk.get(0, 512), vh = disk.get(kHead, 1024);
  for (size_t bit = 0; bit < 1024 * 8; bit++) {
    bytes v = vh;
    v[bit / 8] ^= (udbyte)(1u << (bit % 8));
    disk.at(kHead, v);
    // No close follows, because a refused open leaves nothing open. If one flip were accepted,
    // ASSERT would stop here and the fixture would close the disk.
    ASSERT_EQ(vtd_sys_open(disk.path.c_str(), 1), VTD_EC_CHECKSUM) << "voting header bit " << bit;
  }
  // Puts the good voting header back; otherwise the last flip above would go on causing refusals
  // in the disk-header loop.
  disk.at(kHead, vh);
  for (size_t bit = 0; bit < 512 * 8; bit++) {
    bytes d = dh;
    d[bit / 8] ^= (udbyte)(1u << (bit % 8));
    disk.at(0, d);
    // The good version is 4099, binary 1000000000011. Flipping bit 1 gives 4097 and flipping bit
    // 12 gives 3, and both are expected to open. Flipping bit 0 gives 4098, which is not below the
    // limit, and the other flips raise the number.
    udint4 ver = d[8] | d[9] << 8 | d[10] << 16 | (udint4)d[11] << 24;
    bool magic_ok = memcmp(&d[12], &dh[12], 4) == 0;
    sdint4 want = magic_ok && ver < 4098 ? 0 : VTD_EC_CHECKSUM;
    ASSERT_EQ(vtd_sys_open(disk.path.c_str(), 1), want) << "disk header bit " << bit;
    // Needed after the two flips that do open; without it the next round would get VTD_EC_OPENED.
    vtd_sys_close();
  }
}

// Images cut at each area boundary: a read past the end fails like any
// other and halts after its seven attempts; nothing is read as zeros.
TEST_F(VtdDisk, ImagesCutAtEachAreaBoundaryHalt) {
  // The threadsafe style starts the test binary again for each death test and runs this test up to
  // that point, so the setup before the statement is repeated in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // cut is the new file size and opens tells whether vtd_sys_open still succeeds. At 0 and 512 the
  // halt comes inside the open. From kHead + 1024 on both headers are whole and the timestamp read
  // halts; the last cut ends exactly where that sector begins.
  struct {
    size_t cut;
    bool opens;
  } cases[] = {{0, false},
               {512, false},
               {kHead + 1024, true},
               {grp_at(0) + 4096, true},
               {slot_at(0, 1) + 512, true}};
  for (const auto &c : cases) {
    // Restores the full length, since the round before cut the file short.
    disk.write();
    disk.group(0, 3, 2);
    ASSERT_EQ(truncate(disk.path.c_str(), (off_t)c.cut), 0);
    // Exits 8 and 9 also count as a death, but they print no message, so the match on the text
    // fails and the exit code shows which step went wrong.
    EXPECT_DEATH(
        {
          if (vtd_sys_open(disk.path.c_str(), 1) != 0) _exit(9);
          udint8 ts;
          vtd_blk_timestamp_read(0, 1, &ts);
          if (c.opens) _exit(8);
        },
        "failed to read voting disk")
        << c.cut;
  }
}

class VtdDiskVersions : public VtdDisk, public ::testing::WithParamInterface<udint4> {};

TEST_P(VtdDiskVersions, SectorsLieAtTheirOffsets) {
  disk.disk_ver = GetParam();
  disk.n_group = 3;
  disk.write();
  disk.group(2, 4, 5);
  // 0 for version 4099 and 1 MiB for 4100. The offsets checked below add it, so one body serves
  // both layouts.
  const size_t D = disk.D();
  ASSERT_EQ(vtd_sys_open(disk.path.c_str(), 1), 0) << "the header check reads 1 MiB further on";
  EXPECT_EQ(g_vtd_ver, GetParam() == 4100 ? 4100u : 0u);

  // The eight bytes of the timestamp all differ, so a wrong byte order or a half-written value
  // shows up.
  ASSERT_EQ(vtd_blk_timestamp_flush(2, 5, 0x1122334455667788ull, 4, 169), 0);
  bytes s = disk.get(D + slot_at(2, 5) + 512, 16);
  EXPECT_EQ(get64(s, 0), 0x1122334455667788ull);
  EXPECT_EQ(s[8], 4);
  EXPECT_EQ(s[12], 169);
  udint8 ts = 0;
  ASSERT_EQ(vtd_blk_timestamp_read(2, 5, &ts), 0);
  EXPECT_EQ(ts, 0x1122334455667788ull);

  const udbyte pair[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The request id comes before the slot number here: this is id 77 for slot 5. The read below
  // takes the slot right after the group.
  ASSERT_EQ(vtd_blk_req_cmd_flush(2, 77, 5, 12, 99, 3, 4, pair), 0);
  udint8 id = 0, arg = 0;
  sdint2 cmd = 0;
  udbyte b0 = 0, b1 = 0, got_pair[16];
  ASSERT_EQ(vtd_blk_req_cmd_read(2, 5, &id, &cmd, &arg, &b0, &b1, got_pair), 0);
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(cmd, 12);
  EXPECT_EQ(arg, 99u);
  EXPECT_EQ(b0, 3);
  EXPECT_EQ(b1, 4);
  EXPECT_EQ(memcmp(got_pair, pair, 16), 0);
  EXPECT_EQ(disk.get(D + slot_at(2, 5) + 1024 + 20, 16), bytes(pair, pair + 16));
  // Each output pointer may be null, and the read still succeeds.
  ASSERT_EQ(vtd_blk_req_cmd_read(2, 5, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

  ASSERT_EQ(vtd_blk_res_cmd_flush(2, 5, 5, -2, 7, 1234), 0);
  ASSERT_EQ(vtd_blk_crash_over_flush(2, 5, 1), 0);
  ASSERT_EQ(vtd_blk_master_ep_flush(2, 5, 1), 0);
  ASSERT_EQ(vtd_blk_work_sta_flush(2, 5, 9, 3), 0);
  ASSERT_EQ(vtd_group_binfo_flush(2, 4, 5), 0);
  ASSERT_EQ(vtd_group_stas_flush(2, 1, 2), 0);
  const udbyte ones[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(vtd_group_eps_flush(2, 255, 0, ones, 254, 42), 0);
  // From here the bytes are read from the raw image, so a flush and a read that share a wrong
  // offset would still be caught.
  EXPECT_EQ(disk.get(D + slot_at(2, 5) + 2048, 1), bytes{1});
  EXPECT_EQ(disk.get(D + slot_at(2, 5) + 3072, 1), bytes{1});
  EXPECT_EQ(disk.get(D + slot_at(2, 5) + 3584, 1), bytes{3});
  EXPECT_EQ(disk.get(D + grp_at(2) + 512, 2), (bytes{1, 2}));
  EXPECT_EQ(disk.get(D + grp_at(2), 3), (bytes{255, 0, 254}));
  EXPECT_EQ(disk.get(D + slot_at(2, 4) + 512, 8), bytes(8, 0)) << "the slot before is untouched";

  // The layer writes the voting header itself; boost's CRC-16 over the
  // bytes from the last, and the Python reader's crcmod, check it.
  ASSERT_EQ(vtd_n_group_set(3), 0);
  // Has to follow vtd_n_group_set, which leaves a header holding nothing but the count. This call
  // writes the full header and its checksum.
  ASSERT_EQ(vtd_hdr_set_checksum(), 0);
  const bytes vh = disk.get(D + kHead, 1024);
  boost::crc_16_type crc;
  // Feeds bytes 1019 down to 0, leaving out the four that store the checksum.
  for (size_t i = 1020; i > 0; i--) crc.process_byte(vh[i - 1]);
  udint4 stored = vh[1020] | vh[1021] << 8 | vh[1022] << 16 | (udint4)vh[1023] << 24;
  // The 16-bit CRC sits in the low half and the top bit is set, so the stored word is not 0 even
  // if the CRC is: a CRC of 0x1234 is stored as 0x80001234.
  EXPECT_EQ(stored, 0x80000000u | crc.checksum());
  std::string out;
  std::string cmdline = "/usr/bin/python3 '" + std::string(ZQL_SOURCE_DIR) +
                        "/tests/dcr_dll/vtd_read.py' '" + disk.path + "'";
  EXPECT_EQ(run(cmdline, &out), 0) << out;
  // These are the values flushed above as the Python reader prints them: 1234605616436508552 is
  // 0x1122334455667788, and req=0x4d is id 77.
  for (const char *want :
       {"vote sig=VTDSK ver=257 n_group=3 sum=ok",
        "group 2 type=4 n_ep=5 sta=1,2 eps=255,0,254 "
        "value=42 pair=0xffffffffffffffff",
        "ts=1234605616436508552 sys=4 vtd=169 req=0x4d,12,99,3,4 res=5,-2,7,1234 crash_over=1",
        "master=1 work=3"})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(Disk, VtdDiskVersions, ::testing::Values(4099u, 4100u));

TEST_F(VtdDisk, SlotFlushResetsTheCommandsAndReadsBack) {
  disk.write();
  disk.group(0, 3, 2);
  ASSERT_EQ(vtd_sys_open(disk.path.c_str(), 1), 0);
  // Stale commands are cleared by the flush.
  ASSERT_EQ(vtd_blk_req_cmd_flush(0, 5, 1, 7, 7, 1, 1, nullptr), 0);
  ASSERT_EQ(vtd_blk_res_cmd_flush(0, 1, 7, 7, 7, 7), 0);
  vtd_blk_info in;
  // Fields not set below stay 0, among them link_lost_mark. The mark of 1 found on disk further
  // down therefore comes from the flush, which derives it from the flag for slot 3.
  memset(&in, 0, sizeof in);
  in.vtd_seqno = 1;
  in.vtd_seqno2 = 9;
  strcpy(in.name, "asm1");
  in.guid = 0xABCDEF;
  in.ep_flag = -3;
  in.pid = 4321;
  in.ts = 55;
  in.sys_status = 4;
  in.vtd_status = 169;
  in.crash_over = 1;
  in.link_lost[3] = 1;
  in.master_flag = 1;
  in.work_sta = 2;
  ASSERT_EQ(vtd_blk_info_flush(0, 1, &in), 0);
  bytes s = disk.get(slot_at(0, 1), 8192);
  EXPECT_EQ(get64(s, 1024), ~0ull) << "request id all-ones";
  EXPECT_EQ(s[1024 + 8], 0) << "command 0";
  // The two request bytes at offsets 18 and 19 are reset to 255 and not to 0; the stale request
  // had stored 1 in both.
  EXPECT_EQ((bytes{s[1024 + 18], s[1024 + 19]}), (bytes{255, 255}));
  EXPECT_EQ(s[1536 + 4], 100) << "response code 100";
  EXPECT_EQ(s[1536], 7 * 0) << "response command 0";
  EXPECT_EQ(s[2560 + 16], 1) << "the link-lost mark is set";
  EXPECT_EQ(bytes(s.begin() + 4096, s.end()), bytes(4096, 0)) << "sectors 8 to 15 are zero";

  vtd_blk_info out;
  // A non-zero fill shows which fields the read leaves alone: text must still hold 0x5A
  // afterwards, while zeroed memory could not tell the difference.
  memset(&out, 0x5A, sizeof out);
  ASSERT_EQ(vtd_blk_info_get(0, 1, &out), 0);
  EXPECT_EQ(out.vtd_seqno, 1);
  EXPECT_EQ(out.vtd_seqno2, 9);
  EXPECT_STREQ(out.name, "asm1");
  EXPECT_EQ(out.guid, 0xABCDEFu);
  EXPECT_EQ(out.ep_flag, -3);
  EXPECT_EQ(out.pid, 4321);
  EXPECT_EQ(out.ts, 55u);
  EXPECT_EQ(out.sys_status, 4);
  EXPECT_EQ(out.vtd_status, 169);
  EXPECT_EQ(out.crash_over, 1);
  EXPECT_EQ(out.link_lost[3], 1);
  EXPECT_EQ(out.link_lost[4], 0);
  EXPECT_EQ(out.link_lost_mark, 1);
  EXPECT_EQ(out.master_flag, 1);
  EXPECT_EQ(out.work_sta, 2);
  EXPECT_EQ(out.text[0], 0x5A) << "the text is the version-3 layer's";

  vtd_group_info gi;
  memset(&gi, 0, sizeof gi);
  // Reads the same slot through the whole-group call, which must agree with the single-slot read
  // above.
  ASSERT_EQ(vtd_group_info_get(0, &gi), 0);
  EXPECT_EQ(gi.type, 3);
  EXPECT_EQ(gi.n_ep, 2);
  EXPECT_STREQ(gi.ep[1].name, "asm1");
  EXPECT_EQ(gi.ep[1].link_lost_mark, 1);
}

TEST_F(VtdDisk, LinkLostSector) {
  disk.write();
  ASSERT_EQ(vtd_sys_open(disk.path.c_str(), 0), 0);
  // Sector 5 of the slot: bytes 0 to 15 are one flag per endpoint and byte 16 is the mark.
  const size_t sec = slot_at(1, 2) + 2560;
  auto flags = [&] { return disk.get(sec, 17); };
  bytes uninit(17, 0);
  uninit[0] = 0xFF;
  // A leftover flag behind the 255, to prove that the whole array is cleared and not just its
  // first byte.
  uninit[5] = 1;
  disk.at(sec, uninit);
  ASSERT_EQ(vtd_blk_mal_link_lost_flush(1, 2, 7, 4), 0);
  bytes want(17, 0);
  want[7] = 1;
  want[16] = 4;
  EXPECT_EQ(flags(), want) << "a sector starting 255 is cleared before the flag is set";
  // The sector no longer starts with 255, so flag 7 must survive; the mark is replaced by the
  // newest value, 5.
  ASSERT_EQ(vtd_blk_mal_link_lost_flush(1, 2, 9, 5), 0);
  want[9] = 1;
  want[16] = 5;
  EXPECT_EQ(flags(), want);
  ASSERT_EQ(vtd_blk_mal_link_lost_flush(1, 2, 255, 6), 0);
  want = bytes(17, 0);
  want[16] = 6;
  EXPECT_EQ(flags(), want) << "255 clears every flag";

  // The flag bytes are compared with exactly 1 when read, so another non-zero value does not count
  // as set.
  bytes odd(17, 0);
  odd[1] = 2;
  odd[2] = 1;
  disk.at(sec, odd);
  vtd_blk_info in;
  ASSERT_EQ(vtd_blk_info_get(1, 2, &in), 0);
  EXPECT_EQ(in.link_lost[1], 0) << "a byte of 2 reads as 0";
  EXPECT_EQ(in.link_lost[2], 1);

  disk.at(slot_at(1, 2) + 2048, {2});
  udbyte co = 9;
  ASSERT_EQ(vtd_blk_crash_over_read(1, 2, &co), 0);
  EXPECT_EQ(co, 0) << "only a stored 1 is a crash-over";
}

// Threads of one process setting different link-lost flags of one slot at
// once: the read-modify-write of the sector is atomic among them.
TEST_F(VtdDisk, LinkLostFlagsSetByManyThreadsAreAllKept) {
  disk.write();
  ASSERT_EQ(vtd_sys_open(disk.path.c_str(), 0), 0);
  for (int round = 0; round < 5; round++) {
    // Clears the flags of the round before, or a lost update could hide behind a flag that was
    // already 1.
    ASSERT_EQ(vtd_blk_mal_link_lost_flush(0, 0, 255, 0), 0);
    // A start gate: the threads spin until all 16 have arrived, so their updates overlap as much
    // as possible.
    std::atomic<int> ready{0};
    std::vector<std::thread> ts;
    // k is captured by copy, because the loop variable changes while the threads are running.
    for (int k = 0; k < 16; k++)
      ts.emplace_back([&, k] {
        ready++;
        while (ready.load() < 16) std::this_thread::yield();
        EXPECT_EQ(vtd_blk_mal_link_lost_flush(0, 0, (udbyte)k, 1), 0);
      });
    for (auto &t : ts) t.join();
    // If two threads read the sector before either wrote it back, the later write would drop the
    // other's flag and leave a 0 among the 16 ones.
    EXPECT_EQ(disk.get(slot_at(0, 0) + 2560, 16), bytes(16, 1)) << "round " << round;
  }
}

TEST_F(VtdDisk, GroupCountAndBaseInformation) {
  disk.write();
  ASSERT_EQ(vtd_sys_open(disk.path.c_str(), 1), 0);
  const bytes before = disk.get(kHead, 1024);
  // The count must lie between 1 and 20. Both values just outside are refused before anything
  // reaches the disk.
  EXPECT_EQ(vtd_n_group_set(0), VTD_EC_GROUP_NO);
  EXPECT_EQ(vtd_n_group_set(21), VTD_EC_GROUP_NO);
  EXPECT_EQ(disk.get(kHead, 1024), before) << "nothing written";
  udint2 n = 0;
  EXPECT_EQ(vtd_n_group_get(nullptr), 0);
  ASSERT_EQ(vtd_n_group_get(&n), 0);
  EXPECT_EQ(n, 2);
  // Setting the count writes a header that is zero apart from byte 17. It carries neither
  // signature nor checksum until vtd_hdr_set_checksum is called.
  ASSERT_EQ(vtd_n_group_set(20), 0);
  bytes want(1024, 0);
  want[17] = 20;
  EXPECT_EQ(disk.get(kHead, 1024), want) << "the count is the only field";
  ASSERT_EQ(vtd_n_group_get(&n), 0);
  EXPECT_EQ(n, 20);
  ASSERT_EQ(vtd_hdr_set_checksum(), 0);
  EXPECT_EQ(vtd_hdr_check_checksum(), 0) << "the full header is written again";

  // Types 2 to 4 and 1 to 16 endpoints are accepted. The cases take values at the edges and just
  // beyond them.
  struct {
    int type;
    unsigned n_ep;
    sdint4 want;
  } cases[] = {{2, 1, 0},
               {4, 16, 0},
               {5, 3, VTD_EC_CHECK},
               {1, 3, VTD_EC_CHECK},
               {3, 17, VTD_EC_CHECK},
               {3, 0, VTD_EC_CHECK}};
  for (const auto &c : cases) {
    disk.group(0, c.type, c.n_ep);
    vtd_group_info gi;
    udbyte ne = 0;
    EXPECT_EQ(vtd_group_binfo_read(0, &gi, &ne), c.want) << c.type << "/" << c.n_ep;
  }
}

TEST_F(VtdDisk, GroupInitAndSlotStart) {
  disk.write();
  disk.group(0, 2, 1);
  disk.group(1, 4, 2);
  ASSERT_EQ(vtd_sys_open(disk.path.c_str(), 1), 0);
  vtd_group_info gi;
  // The last argument of 1 asks for the group's base information to be read from disk, which is
  // why both groups were stored before the open.
  ASSERT_EQ(vtd_group_init(0, &gi, 1), 0);
  EXPECT_EQ(gi.sta0, 0) << "a CSS group";
  ASSERT_EQ(vtd_group_init(1, &gi, 1), 0);
  EXPECT_EQ(gi.sta0, 1);
  EXPECT_EQ(gi.grp_seq, 1);
  EXPECT_EQ(gi.type, 4);
  EXPECT_EQ(gi.n_ep, 2);
  EXPECT_EQ((bytes{gi.eps_b0, gi.eps_b1, gi.eps_b2}), (bytes{255, 0, 255}));
  EXPECT_EQ(bytes(gi.eps_pair, gi.eps_pair + 16), bytes(16, 0xFF));
  // Slot 15 lies beyond the two endpoints of this group, yet it gets its starting values too.
  EXPECT_EQ(gi.ep[15].sys_status, 6);
  EXPECT_EQ(gi.ep[15].vtd_seqno, 255);
  EXPECT_EQ(gi.ep[15].master_flag, 255);
  // vtd_group_init has filled only the structure checked above; this call is what puts the header
  // bytes on disk that are read next.
  ASSERT_EQ(vtd_group_hdr_flush(&gi), 0);
  EXPECT_EQ(disk.get(grp_at(1), 3), (bytes{255, 0, 255}));

  // Slot 1 says it is slot 0: refused, nothing written.
  bytes info(512, 0);
  // The first byte of a slot is its own number. Slot 1 holding 0 fails the check, and guid comes
  // back as all ones.
  disk.at(slot_at(1, 1), info);
  const bytes before = disk.get(slot_at(1, 1), 8192);
  udint8 guid = 0;
  EXPECT_EQ(vtd_blk_info_init(1, 1, &guid, 1, 4, 0), VTD_EC_CHECK);
  EXPECT_EQ(guid, ~0ull);
  EXPECT_EQ(disk.get(slot_at(1, 1), 8192), before);

  // Kind 4 is a database and 3 is not; the two differ in the crash-over value they start with.
  // Writing the info sector again in each round gives slot 1 its right number.
  for (int kind : {4, 3}) {
    info[0] = 1;
    disk.at(slot_at(1, 1), info);
    udint8 old = 0;
    ASSERT_EQ(vtd_blk_info_init(1, 1, &guid, 1, kind, 7), 0);
    vtd_blk_info b;
    ASSERT_EQ(vtd_blk_info_get(1, 1, &b), 0);
    EXPECT_NE(guid, 0u);
    EXPECT_NE(guid, old);
    EXPECT_EQ(b.guid, guid);
    // The start value of the timestamp is the new guid itself.
    EXPECT_EQ(b.ts, guid);
    EXPECT_EQ(b.pid, (sdint4)getpid());
    EXPECT_EQ(b.ep_flag, 7);
    EXPECT_EQ(b.master_flag, 255);
    EXPECT_EQ(b.crash_over, kind == 4 ? 0 : 1) << "crash-over set except for a database";
    old = guid;
  }
  for (udint8 old : {0ull, 1ull, 12345ull}) {
    // v starts as the old value, so a generator that left its output untouched would fail the
    // second check.
    udint8 v = old;
    vtd_guid_ts_gen(old, &v);
    EXPECT_NE(v, 0u);
    EXPECT_NE(v, old);
  }
}

TEST_F(VtdDisk, GroupInitHaltsOnABadGroup) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  disk.write();
  // Type 9 is outside the accepted range, so group 0 fails as soon as it is read. The first death
  // test uses group 2, which is past the two groups the header declares.
  disk.group(0, 9, 1);
  EXPECT_DEATH(
      {
        if (vtd_sys_open(disk.path.c_str(), 1) != 0) _exit(9);
        vtd_group_info gi;
        vtd_group_init(2, &gi, 0);
      },
      "vtd_group_init check group seq failed");
  EXPECT_DEATH(
      {
        if (vtd_sys_open(disk.path.c_str(), 1) != 0) _exit(9);
        vtd_group_info gi;
        vtd_group_init(0, &gi, 1);
      },
      "vtd_group_init check group info failed");
  ASSERT_EQ(vtd_sys_open(disk.path.c_str(), 1), 0);
  vtd_group_info gi;
  EXPECT_EQ(vtd_group_init(0, &gi, 0), 0) << "a bad group is ignored unless it must be read";
}

TEST_F(VtdDisk, FailedTransfersRetryThenHalt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FaultFs fs(FaultFs::kDfs, dir.path);
  // The layer opens the disk by its "$/" name, while the image is written through the local path
  // behind that name.
  disk.path = fs.local("$/vote.asm");
  disk.write();
  ASSERT_EQ(vtd_sys_open("$/vote.asm", 1), 0);

  // Six failures, then a success: sleeps of 1, 2, 4, 8, 16 and 32 ms.
  fs.add(FaultFs::on(FaultFs::kRead, FaultFs::kFail, "", -1, 0, 6));
  auto t0 = std::chrono::steady_clock::now();
  udint8 ts;
  EXPECT_EQ(vtd_blk_timestamp_read(0, 0, &ts), 0);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  // 1 + 2 + 4 + 8 + 16 + 32 = 63 ms is the least the waits can take. The loose upper bound leaves
  // room for a busy machine.
  EXPECT_GE(ms, 63);
  EXPECT_LT(ms, 1000);
  fs.clear();

  // A distributed file system takes 512 bytes a write; a retry resumes at
  // the sector that failed.
  int before = fs.calls(FaultFs::kWrite);
  fs.add(FaultFs::on(FaultFs::kWrite, FaultFs::kFail, "", -1, 3, 1));
  vtd_blk_info b;
  memset(&b, 0, sizeof b);
  ASSERT_EQ(vtd_blk_info_flush(0, 0, &b), 0);
  // A slot is 8192 / 512 = 16 writes, and the one failed sector is written again: 17. Starting the
  // slot over would have cost more calls.
  EXPECT_EQ(fs.calls(FaultFs::kWrite) - before, 17);
  fs.clear();

  fs.add(FaultFs::on(FaultFs::kFlush, FaultFs::kFail));
  // A failed flush is returned to the caller, unlike a failed read or write, which halts the
  // process.
  EXPECT_EQ(vtd_blk_timestamp_flush(0, 0, 1, 1, 1), VTD_EC_FLUSH);
  fs.clear();
  // The statements below open the disk themselves, so it must be closed here or they would leave
  // with exit 9.
  vtd_sys_close();

  EXPECT_DEATH(
      {
        if (vtd_sys_open("$/vote.asm", 0) != 0) _exit(9);
        fs.add(FaultFs::on(FaultFs::kRead, FaultFs::kFail));
        vtd_blk_timestamp_read(0, 0, nullptr);
      },
      "failed to read voting disk, suggest to check shared storage");
  EXPECT_DEATH(
      {
        if (vtd_sys_open("$/vote.asm", 0) != 0) _exit(9);
        fs.add(FaultFs::on(FaultFs::kWrite, FaultFs::kFail));
        vtd_blk_timestamp_flush(0, 0, 1, 1, 1);
      },
      "failed to write voting disk, suggest to check shared storage");
  // The seventh attempt succeeds: no halt.
  ASSERT_EQ(vtd_sys_open("$/vote.asm", 0), 0);
  // Six failures use up all but the last of the seven attempts; one more would halt the process.
  fs.add(FaultFs::on(FaultFs::kWrite, FaultFs::kFail, "", -1, 0, 6));
  EXPECT_EQ(vtd_blk_timestamp_flush(0, 0, 1, 1, 1), 0);
}

TEST_F(VtdDisk, LivenessChecks) {
  disk.write();
  ASSERT_EQ(vtd_sys_open(disk.path.c_str(), 1), 0);
  ASSERT_EQ(vtd_blk_timestamp_flush(0, 3, 10, 4, 169), 0);
  udint8 last = 0, cur = 0;
  // Starts at 5 so that the reset to 0 by a new timestamp can be seen.
  sdint4 err = 5;
  EXPECT_EQ(vtd_check_css_active(0, 3, &last, &cur, 1, &err, 2), 1);
  EXPECT_EQ(err, 0) << "a new timestamp resets the count";
  EXPECT_EQ(cur, 10u);
  EXPECT_EQ(vtd_check_css_active(0, 3, &last, &cur, 0, &err, 2), 1);
  EXPECT_EQ(err, 0) << "no counting asked";
  EXPECT_EQ(vtd_check_css_active(0, 3, &last, &cur, 1, &err, 2), 1);
  EXPECT_EQ(vtd_check_css_active(0, 3, &last, &cur, 1, &err, 2), 1);
  // The timestamp stays at 10, so the three counting calls take err to 1, 2 and 3. The slot counts
  // as dead only when err is greater than the limit of 2, not when it reaches it.
  EXPECT_EQ(vtd_check_css_active(0, 3, &last, &cur, 1, &err, 2), 0) << "count 3 exceeds 2";
  EXPECT_EQ(err, 3);

  // Self-started: about three seconds of watching.
  auto t0 = std::chrono::steady_clock::now();
  sdint4 code = 0;
  EXPECT_EQ(vtd_check_self_started(3, 0, &code), 0);
  // Allows 100 ms less than the three seconds, so that timer rounding does not fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2900));
  pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    // 40 beats 100 ms apart last about four seconds, longer than the parent watches. The child
    // uses the disk opened before the fork.
    for (udint8 t = 100; t < 140; t++) {
      vtd_blk_timestamp_flush(0, 3, t, 4, 169);
      usleep(100 * 1000);
    }
    // Ends the child without running destructors or the rest of the tests, which would otherwise
    // remove the directory the parent still needs.
    _exit(0);
  }
  EXPECT_EQ(vtd_check_self_started(3, 0, &code), 1) << "another incarnation is beating";
  int st;
  waitpid(kid, &st, 0);
  vtd_sys_close();
  // With no disk open the result is also 0, so a caller must look at code to tell this from a slot
  // that is not beating.
  EXPECT_EQ(vtd_check_self_started(3, 0, &code), 0);
  EXPECT_EQ(code, VTD_EC_NOT_OPEN);
}

// Four endpoints on one disk, each writing its heartbeat every few
// milliseconds while reading the others', until every one has seen each of
// the others advance ten times (a shared count, so that a child started late
// on a loaded machine still finds the others beating). The sector's status
// word repeats the timestamp's low half, so a torn sector would show.
TEST_F(VtdDisk, FourProcessesHeartbeat) {
  disk.write();
  disk.group(0, 3, 4);
  const std::string lock = dir / "rounds.lock";
  int lfd = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lfd, 0);
  // fcntl locks belong to a process and are not inherited over fork, so the parent's write lock
  // does block its own children.
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(lfd, F_SETLKW, &fl), 0) << "the start is held until every child is ready";
  // Children that have seen enough of every other; they beat on until all have.
  auto *done = static_cast<std::atomic<int> *>(mmap(nullptr, sizeof(std::atomic<int>),
                                                    PROT_READ | PROT_WRITE,
                                                    MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(done, MAP_FAILED);
  // The counter is built in a shared anonymous mapping before the forks, so parent and children
  // work on the same object.
  new (done) std::atomic<int>(0);
  pid_t kids[4];
  for (int k = 0; k < 4; k++) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      int fd = open(lock.c_str(), O_RDWR);
      struct flock rl = {};
      rl.l_type = F_RDLCK;
      rl.l_whence = SEEK_SET;
      // Waits until the parent lets go of its write lock. Read locks can be held together, so the
      // four children then start at the same time.
      if (fd < 0 || fcntl(fd, F_SETLKW, &rl) != 0) _exit(2);
      if (vtd_sys_open(disk.path.c_str(), 1) != 0) _exit(3);
      udint8 seen[4] = {0, 0, 0, 0};
      int advances[4] = {0, 0, 0, 0};
      bool counted = false;
      // A limit of 60 seconds, so that a child whose neighbours died ends with exit 7 instead of
      // beating for good.
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (udint8 beat = 1; done->load() < 4 && std::chrono::steady_clock::now() < end; beat++) {
        // The top byte names the writer and the low bits count the beats: k = 2 at beat 5 gives
        // 0x0200000000000005, with 5 repeated in the status word.
        udint8 ts = (udint8)k << 56 | beat;
        if (vtd_blk_timestamp_flush(0, (udbyte)k, ts, 4, (sdint4)(udint4)ts) != 0) _exit(4);
        for (int o = 0; o < 4; o++) {
          if (o == k) continue;
          alignas(512) udbyte s[512];
          // The offset is slot_at(0, o) + 512. The whole sector is read in one call, so the
          // timestamp and the status word come from the same read.
          if (vtd_read_buf(kHead + 1024 + 4096 + o * 8192 + 512, s, 512) != 0) _exit(5);
          udint8 t = 0;
          memcpy(&t, s, 8);
          udint4 low = 0;
          memcpy(&low, s + 12, 4);
          // A zero timestamp means that the other child has not written yet. Otherwise the low
          // halves must agree and the top byte must name slot o.
          if (t != 0 && ((udint4)t != low || t >> 56 != (udint8)o)) _exit(6);  // torn
          if (t > seen[o]) {
            // The first value seen only sets the starting point; later increases count as
            // advances.
            if (seen[o] != 0) advances[o]++;
            seen[o] = t;
          }
        }
        // Makes each child add to the shared count once. Without it one child could raise the
        // count to 4 alone and stop the others early.
        if (!counted) {
          bool enough = true;
          for (int o = 0; o < 4; o++)
            if (o != k && advances[o] < 10) enough = false;
          if (enough) {
            counted = true;
            done->fetch_add(1);
          }
        }
        usleep(2000);
      }
      // Exits 2 to 7 each name one failed step, and the parent prints the number; 7 means the time
      // ran out.
      _exit(counted ? 0 : 7);
    }
  }
  // Gives the children time to reach the lock before it is released.
  usleep(200 * 1000);
  fl.l_type = F_UNLCK;
  ASSERT_EQ(fcntl(lfd, F_SETLK, &fl), 0);
  for (pid_t kid : kids) {
    int st = 0;
    ASSERT_EQ(waitpid(kid, &st, 0), kid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
        << "child exit " << (WIFEXITED(st) ? WEXITSTATUS(st) : -1);
  }
  close(lfd);
  munmap(done, sizeof(std::atomic<int>));
}

TEST_F(VtdDisk, CheckToolPrintsTheSlotsAndFailsOnAChecksum) {
  disk.disk_ver = 4100;
  disk.write();
  disk.group(1, 4, 2);
  ASSERT_EQ(vtd_sys_open(disk.path.c_str(), 1), 0);
  vtd_blk_info b;
  memset(&b, 0, sizeof b);
  b.vtd_seqno = 1;
  strcpy(b.name, "db1");
  b.ts = 77;
  b.sys_status = 4;
  b.vtd_status = 169;
  b.link_lost[2] = 1;
  ASSERT_EQ(vtd_blk_info_flush(1, 1, &b), 0);
  // Has to follow vtd_blk_info_flush, which resets the request and response. That reset is also
  // where response_code=100 in the output comes from, and command 42 prints as SET MASTER CSS.
  ASSERT_EQ(vtd_blk_req_cmd_flush(1, 9, 1, 42, 0, 0, 0, nullptr), 0);
  // Ends with an opening quote, which each use closes after the path.
  const std::string tool = std::string(ZQL_BINARY_DIR) + "/tools/dcrcheck/zql_dcrcheck '";
  std::string out;
  EXPECT_EQ(run(tool + disk.path + "'", &out), 0) << out;
  for (const char *want :
       {"second disk header at 0x100000: ok", "signature=\"VTDSK\" version=257 groups=2",
        "group 1: type=4 (DB) endpoints=2",
        "slot 1: seqno=1 name=\"db1\" guid=0 pid=0 ts=77 status=OPEN voting=WORKING "
        "request=SET MASTER CSS id=9 response_code=100",
        "link_lost={2}", "0 check(s) failed"})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  // Byte 100 of the voting header is covered by its checksum, so changing it without a new sum
  // makes exactly one check fail and the tool exit with 1.
  disk.at(disk.D() + kHead + 100, {1});
  EXPECT_EQ(run(tool + disk.path + "'", &out), 1) << out;
  EXPECT_NE(out.find("1 check(s) failed"), std::string::npos) << out;
}

TEST(VtdNames, StatusCommandAndTypeNames) {
  // Endpoint states run from 1 to 7; 0 and 8 are the first values outside.
  EXPECT_STREQ(vtd_ep_status_to_str(1), "STARTUP");
  EXPECT_STREQ(vtd_ep_status_to_str(7), "CRASH_RECV");
  EXPECT_STREQ(vtd_ep_status_to_str(0), "INVALID EP STATUS");
  EXPECT_STREQ(vtd_ep_status_to_str(8), "INVALID EP STATUS");
  EXPECT_STREQ(vtd_status_str_get(160), "STARTUP");
  EXPECT_STREQ(vtd_status_str_get(169), "WORKING");
  EXPECT_STREQ(vtd_status_str_get(177), "WRITE_ERR");
  // 162 lies between known codes, so the range from 160 to 177 has gaps and a range check would
  // not be enough.
  EXPECT_STREQ(vtd_status_str_get(162), "UNKNOWN");
  // Known codes also come with gaps: 18 follows a known 17, 43 follows a known 42, and a negative
  // code must not be used as an index.
  struct {
    sdint4 code;
    const char *name;
  } cmds[] = {{0, "NONE"},
              {8, "SUSPEND EP WORKER THREAD"},
              {17, "ADJUST MASTER EP"},
              {18, "UNKNOW CMD"},
              {36, "UNKNOW CMD"},
              {42, "SET MASTER CSS"},
              {43, "UNKNOW CMD"},
              {-1, "UNKNOW CMD"}};
  char buf[32];
  for (const auto &c : cmds) EXPECT_STREQ(vtd_cmd_str_get(c.code, buf), c.name) << c.code;
  EXPECT_STREQ(vtd_type_str_get(2), "CSS");
  EXPECT_STREQ(vtd_type_str_get(4), "DB");
  EXPECT_STREQ(vtd_type_str_get(5), "UNKNOWN");
  char parent[64];
  // Both kinds of slash separate, and the cut is at the last one: /a/b\c gives /a/b. A name
  // without a separator returns 0.
  EXPECT_EQ(vtd_get_parent_dir("/a/b\\c", parent), 1);
  EXPECT_STREQ(parent, "/a/b");
  EXPECT_EQ(vtd_get_parent_dir("disk.asm", parent), 0);
}

}  // namespace
