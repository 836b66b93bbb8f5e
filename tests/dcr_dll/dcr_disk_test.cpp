// The version-1 cluster-resource disk on sparse image files: the checks of
// initialisation, the duplicate scan, queries, failed-endpoint edits, the
// record-sized write-back across processes and the halts of failed I/O.
#include "dcr_dll/dcr_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/crc.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "loop_devices.h"
#include "os/os_checksum.h"
#include "support/fault_fs.h"
#include "support/temp.h"

namespace {

using testloop::LoopDevices;
using testsupport::FaultFs;
using testsupport::TempDir;

// The low byte goes first whatever the host's byte order: put16(r, 4, 261) stores 05 01, as 261 is
// 0x105. The vector must already reach past off + 1, since the index is not checked.
void put16(std::vector<udbyte> &r, size_t off, unsigned v) {
  r[off] = (udbyte)v;
  r[off + 1] = (udbyte)(v >> 8);
}
void put32(std::vector<udbyte> &r, size_t off, udint4 v) {
  for (int i = 0; i < 4; i++) r[off + i] = (udbyte)(v >> (8 * i));
}
// No NUL is written. The text ends only because the record was zero-filled first, so it must be
// shorter than its field to be terminated.
void put_text(std::vector<udbyte> &r, size_t off, const std::string &s) {
  memcpy(&r[off], s.data(), s.size());
}
// The sum covers the bytes before sum_off and is stored right there, so sealing comes after the
// other fields are set. Tests make a bad record by changing a byte after this step.
void seal(std::vector<udbyte> &r, size_t sum_off) {
  put32(r, sum_off, os_file_gen_checksum(r.data(), (udint4)sum_off, 4));
}

// A sparse disk image of D + 12 MiB + 4 KiB written at the layout's offsets.
struct Disk {
  std::string path;
  // The defaults describe a disk that initialisation accepts. A test changes one field and calls
  // write(), so that a refusal can have one cause only.
  udint4 disk_ver = 4099;
  unsigned group_id = 126;
  udint4 magic = 0x75658377;
  unsigned ctl_ver = 261;
  udint4 sig = 0x4B784852;
  unsigned n_group = 2;
  unsigned mode = 1;
  bool second_bad_magic = false;

  // Version 4100 keeps a second disk header at 1 MiB and moves what follows by the same distance;
  // the other versions have no shift.
  size_t D() const { return disk_ver == 4100 ? 0x100000 : 0; }
  // The control header starts here, at 0x800000 for version 4099 and at 0x900000 for 4100. Group
  // and endpoint offsets count from this point.
  size_t area() const { return D() + 0x800000; }

  // The magic is an argument so that the second copy can carry a wrong one and still be sealed
  // with a correct checksum.
  std::vector<udbyte> disk_hdr(udint4 m) const {
    std::vector<udbyte> h(512, 0);
    put16(h, 0, group_id);
    put32(h, 8, disk_ver);
    put32(h, 12, m);
    seal(h, 508);
    return h;
  }
  // O_TRUNC drops the records of an earlier call, so group() and endpoint() must come after
  // write(), and again after each further write().
  void write() const {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The area takes 0x401000 bytes from 0x800000, which gives 0xC01000: the image ends exactly
    // where the last endpoint record does. Unwritten parts read as zeros.
    ASSERT_EQ(ftruncate(fd, (off_t)(D() + 0xC01000)), 0);
    close(fd);
    at(0, disk_hdr(magic));
    if (disk_ver == 4100) at(0x100000, disk_hdr(second_bad_magic ? magic ^ 1 : magic));
    std::vector<udbyte> c(4096, 0);
    put32(c, 0, sig);
    put16(c, 4, ctl_ver);
    put16(c, 6, n_group);
    put_text(c, 8, "/shared/vote.asm");
    put16(c, 322, mode);
    seal(c, 4092);
    at(area(), c);
  }
  // The file is opened without truncation, so only these bytes change. Called after
  // initialisation, it stands for a write by another node.
  void at(size_t off, const std::vector<udbyte> &b) const {
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, b.data(), b.size(), (off_t)off), (ssize_t)b.size());
    close(fd);
  }
  // A descriptor of its own reads what reached the file, not what the layer holds in memory.
  // EXPECT is used because ASSERT cannot return from a function with a result.
  std::vector<udbyte> get(size_t off, size_t len) const {
    std::vector<udbyte> b(len);
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, b.data(), len, (off_t)off), (ssize_t)len);
    close(fd);
    return b;
  }
  // The record has the endpoint count at 130 with 16 places after it, then the failed count at 147
  // with 16 places more. Both lists hold slot numbers, and neither may be longer than 16. Group 1
  // lands at area() + 0x2000.
  void group(unsigned g, unsigned type, const std::string &name, std::vector<udbyte> eps,
             std::vector<udbyte> errs, bool sealed = true) const {
    std::vector<udbyte> r(4096, 0);
    put16(r, 0, type);
    put_text(r, 2, name);
    r[130] = (udbyte)eps.size();
    // An empty vector may give a null data(), which memcpy must not get even for a length of zero.
    if (!eps.empty()) memcpy(&r[131], eps.data(), eps.size());
    r[147] = (udbyte)errs.size();
    if (!errs.empty()) memcpy(&r[148], errs.data(), errs.size());
    if (sealed) seal(r, 4092);
    at(area() + 0x1000 + g * 0x1000, r);
  }
  // The base picks the group type: 0x101000 for type 2, 0x201000 for 3 and 0x301000 for 4. Each
  // has room for 16 slots of 64 KiB.
  void endpoint(unsigned base, unsigned slot, const std::string &name, const std::string &host,
                const std::string &vip, const std::string &mask, bool sealed = true) const {
    std::vector<udbyte> r(65536, 0);
    // The sequence number is kept apart from the slot, 105 for slot 5, so a query that mixes them
    // up is noticed.
    put16(r, 2, 100 + slot);
    put_text(r, 4, name);
    put_text(r, 0x200, host);
    put16(r, 0x280, 5236);
    put_text(r, 0x284, vip);
    put_text(r, 0x30E, mask);
    // The sum covers 65,532 bytes, yet readers that check only 4,092 accept it: the CRC starts
    // from 0 at the last byte, and a tail of zeros leaves it at 0.
    if (sealed) seal(r, 0xFFFC);
    at(area() + base + slot * 0x10000, r);
  }
};

// Each test has its own directory because initialisation also looks at the files beside the given
// path and refuses a second disk there.
class DcrDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    disk.path = dir / "dcr.asm";
  }
  // The initialised state outlives a test object. Left in place, it would make the next init() in
  // this process return 0 without reading its disk.
  void TearDown() override { dcr_sys_destroy(nullptr); }
  // The length starts at 0, so a call that reports nothing gives an empty message. Only the
  // reported bytes are taken from the buffer, which is not cleared.
  sdint4 init(const std::string &p, std::string *msg = nullptr) {
    char buf[1024];
    udint4 len = 0, ver = 0;
    sdint4 rc = dcr_sys_init(nullptr, p.c_str(), &ver, buf, &len);
    if (msg != nullptr) *msg = std::string(buf, len);
    return rc;
  }
  TempDir dir{"dcr"};
  Disk disk;
};

TEST_F(DcrDisk, InitRefusesBadDisks) {
  struct Case {
    const char *what;
    // An edit that changes a field has to write the image again; one that patches bytes or cuts
    // the file works on the good image already there.
    void (*edit)(Disk &);
    sdint4 rc;
    const char *msg;  // start of the message
  } cases[] = {
      {"header checksum",
       [](Disk &d) {
         d.at(508, {1, 2, 3, 4});
       },
       -13217, "Check dcr disk:["},
      {"4097 with a bad checksum is a version fault",
       [](Disk &d) {
         // The version is judged before the checksum: with both wrong the result is -13218 and not
         // -13217.
         d.disk_ver = 4097;
         d.write();
         d.at(508, {1, 2, 3, 4});
       },
       -13218, "Check dcr disk:["},
      {"version 4101",
       [](Disk &d) {
         d.disk_ver = 4101;
         d.write();
       },
       -13218, "Check dcr disk:["},
      {"4100 copy with a wrong magic",
       [](Disk &d) {
         d.disk_ver = 4100;
         // The copy is sealed after its magic is altered, so its checksum holds and the magic
         // alone is refused.
         d.second_bad_magic = true;
         d.write();
       },
       -13217, "Check dcr disk:["},
      {"voting group id",
       [](Disk &d) {
         d.group_id = 125;
         d.write();
       },
       -13217, "Check dcr disk:["},
      {"header version 262",
       [](Disk &d) {
         // 262 is the 0x106 of the expected message, one above the 0x105 that the server reports
         // for itself.
         d.ctl_ver = 262;
         d.write();
       },
       -11033, "DCR version mismatched, server version:0x105, dcr version:0x106"},
      {"signature",
       [](Disk &d) {
         d.sig = 0x524878Bu;
         d.write();
       },
       -13306, "Decode DCR disk failed"},
      {"control header checksum", [](Disk &d) { d.at(0x800000 + 100, {7}); }, -13217,
       "DCR disk check checksum failed"},
      {"image cut before its end",
       [](Disk &d) { ASSERT_EQ(truncate(d.path.c_str(), 0xC01000 - 4096), 0); }, -4601,
       "CRS load DCR "},
      {"cut inside the header", [](Disk &d) { ASSERT_EQ(truncate(d.path.c_str(), 300), 0); }, -4601,
       "Read disk:["},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    disk = Disk{};
    disk.path = dir / "dcr.asm";
    disk.write();
    c.edit(disk);
    std::string msg;
    // There is no destroy between the cases. A failed initialisation that left its state behind
    // would make the next case return 0.
    EXPECT_EQ(init(disk.path, &msg), c.rc);
    // rfind from position 0 can match at the start only, which makes this a prefix test; the rest
    // of a message may hold the path.
    EXPECT_EQ(msg.rfind(c.msg, 0), 0u) << msg;
  }
  // Nothing stayed initialised: a good disk opens afterwards.
  disk = Disk{};
  disk.path = dir / "dcr.asm";
  disk.write();
  EXPECT_EQ(init(disk.path), 0);
}

TEST_F(DcrDisk, InitRefusesPathsThatHoldNoDisk) {
  std::string fifo = dir / "fifo", sub = dir / "sub", link = dir / "dangling";
  // Opening a FIFO for reading blocks while it has no writer, so the test finishes only if the
  // path is refused without such an open.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  // The target is never created: the link itself exists, but following it fails.
  ASSERT_EQ(symlink((dir / "none").c_str(), link.c_str()), 0);
  std::string msg;
  EXPECT_EQ(init(""), -13307);
  // The output pointers are optional, on the error path too, where a message would otherwise be
  // stored.
  EXPECT_EQ(dcr_sys_init(nullptr, "", nullptr, nullptr, nullptr), -13307);
  init("", &msg);
  EXPECT_EQ(msg, "dcr file path is empty\n");
  for (const std::string &p : {fifo, sub, link, dir / "missing"}) {
    EXPECT_EQ(init(p, &msg), -4546) << p;
    EXPECT_EQ(msg, "Invalid file path[" + p + "]\n");
  }
}

TEST_F(DcrDisk, SecondDiskBesideIsRefused) {
  disk.write();
  Disk other = disk;
  // The extension is in capitals, and the file is still found below as a second disk, so the match
  // ignores case.
  other.path = dir / "OTHER.ASM";
  other.group_id = 125;  // a voting disk does not count
  other.write();
  EXPECT_EQ(init(disk.path), 0);
  // Without this the next init() would return at once and never scan the directory.
  dcr_sys_destroy(nullptr);

  other.group_id = 126;
  other.write();
  std::string msg;
  EXPECT_EQ(init(disk.path, &msg), -11055);
  EXPECT_EQ(msg, "Too many dcr disks\n");
  EXPECT_EQ(msg.size(), 19u);
  // The given disk itself is passed over when met in the listing.
  EXPECT_EQ(dcr_check_dcr_vtd_is_multi(nullptr, other.path.c_str(), 1), 1);
  // With the first disk gone only the given one is left, and the count falls from 1 to 0.
  unlink(disk.path.c_str());
  EXPECT_EQ(dcr_check_dcr_vtd_is_multi(nullptr, other.path.c_str(), 1), 0);
}

// Loop devices attached for one test and detached at its end.

TEST_F(DcrDisk, RawDevicesBesideADevicePath) {
  Disk a = disk, b = disk;
  a.path = dir / "a.img";
  b.path = dir / "b.img";
  a.write();
  b.group_id = 125;
  b.write();
  LoopDevices loops;
  std::string da = loops.attach(a.path), db = loops.attach(b.path);
  if (da.empty() || db.empty()) GTEST_SKIP() << "losetup is refused here";
  // A parent beginning "/dev" lists its devices instead of "*.asm" files.
  std::string parent = "/dev/zql_dcr_" + std::to_string(getpid());
  // The process id in the name keeps parallel runs apart, and a directory of its own limits the
  // scan to the two nodes made below.
  if (mkdir(parent.c_str(), 0700) != 0) GTEST_SKIP() << "cannot make " << parent;
  struct stat sa, sb;
  std::string na = parent + "/a", nb = parent + "/b";
  // The steps are gathered in one flag instead of being asserted, so that the nodes and the
  // directory are removed before the test ends or skips. A node with the same device number
  // reaches the same loop device.
  bool made = stat(da.c_str(), &sa) == 0 && stat(db.c_str(), &sb) == 0 &&
              mknod(na.c_str(), S_IFBLK | 0600, sa.st_rdev) == 0 &&
              mknod(nb.c_str(), S_IFBLK | 0600, sb.st_rdev) == 0;
  if (made) {
    EXPECT_EQ(dcr_file_is_dcr_vote(na.c_str(), 1), 1);
    EXPECT_EQ(init(na), 0) << "a voting disk beside it does not count";
    dcr_sys_destroy(nullptr);
    // The image behind the loop device is rewritten, so node b becomes a cluster-resource disk
    // without being attached again.
    b.group_id = 126;
    b.write();
    std::string msg;
    EXPECT_EQ(init(na, &msg), -11055);
    EXPECT_EQ(msg, "Too many dcr disks\n");
  }
  unlink(na.c_str());
  unlink(nb.c_str());
  rmdir(parent.c_str());
  if (!made) GTEST_SKIP() << "cannot make device nodes under " << parent;
}

// The first image is deleted and the second path never existed, so a result of 0 shows that the
// call returns before it looks at its path.
TEST_F(DcrDisk, InitTwiceReadsNothing) {
  disk.write();
  ASSERT_EQ(init(disk.path), 0);
  unlink(disk.path.c_str());
  EXPECT_EQ(init(dir / "gone.asm"), 0);
}

// The parameter is the disk version. Both runs expect the same records, so a reader that leaves
// out the 1 MiB shift of version 4100 fails in one of them.
class DcrDiskVersions : public DcrDisk, public ::testing::WithParamInterface<udint4> {};

TEST_P(DcrDiskVersions, QueriesReadTheRecordsAtTheirOffsets) {
  disk.disk_ver = GetParam();
  disk.write();
  disk.group(0, 2, "css", {0}, {});
  disk.group(1, 4, "DB_GRP", {3, 5, 9}, {5});
  disk.endpoint(0x101000, 0, "css0", "127.0.0.1", "", "");
  disk.endpoint(0x301000, 3, "db3", "[fe80::1]", "192.0.2.3", "");
  disk.endpoint(0x301000, 5, "db5", "localhost", "192.0.2.5", "255.255.0.0");
  udint4 ver = 0;
  ASSERT_EQ(dcr_sys_init(nullptr, disk.path.c_str(), &ver, nullptr, nullptr), 0);
  EXPECT_EQ(ver, GetParam());
  EXPECT_EQ(dcr_get_disk_offset(), GetParam() == 4100 ? 0x100000u : 0u);
  EXPECT_EQ(dcr_get_dcr_mode(), 1);

  dcr_hdr_info h;
  memset(&h, 0, sizeof h);
  ASSERT_EQ(dcr_dll_get_hdr_info(&h), 0);
  EXPECT_EQ(h.sig, 0x4B784852u);
  EXPECT_EQ(h.version, 261);
  EXPECT_EQ(h.n_group, 2);
  EXPECT_STREQ(h.vtd_path, "/shared/vote.asm");
  EXPECT_EQ(std::string(h.disk_path), disk.path);
  char vtd[300];
  ASSERT_EQ(dcr_dll_get_vtd_path(vtd), 0);
  EXPECT_STREQ(vtd, "/shared/vote.asm");

  dcr_grp_info g;
  memset(&g, 0, sizeof g);
  ASSERT_EQ(dcr_dll_get_grp_info(1, &g), 0);
  EXPECT_EQ(g.type, 4);
  EXPECT_STREQ(g.name, "DB_GRP");
  EXPECT_EQ(g.group_seqno, 1);
  // The last array maps a slot to its position in the group's endpoint list, and the one before it
  // receives that list.
  udbyte n_ep = 0, n_ok = 0, ok[16] = {}, eps[16], map[16];
  ASSERT_EQ(dcr_dll_group_get_ok_ep_arr_ex(1, &n_ep, &n_ok, ok, eps, map), 0);
  EXPECT_EQ(n_ep, 3);
  // Three endpoints less the failed slot 5 leave two, in their original order.
  ASSERT_EQ(n_ok, 2);
  EXPECT_EQ(ok[0], 3);
  EXPECT_EQ(ok[1], 9);
  // Slots 3, 5 and 9 map to positions 0, 1 and 2. The failed slot 5 keeps its position, and slots
  // outside the group get 0xFF.
  for (int s = 0; s < 16; s++) EXPECT_EQ(map[s], s == 3 ? 0 : s == 5 ? 1 : s == 9 ? 2 : 0xFF) << s;

  dcr_ep_info e;
  memset(&e, 0, sizeof e);
  ASSERT_EQ(dcr_dll_get_ep_info_by_type(4, 3, &e), 0);
  // The query removes the brackets that the record stores around an IPv6 address.
  EXPECT_STREQ(e.host, "fe80::1");
  EXPECT_STREQ(e.vip_netmask, "255.255.255.0") << "an empty netmask of a VIP gets the default";
  ASSERT_EQ(dcr_dll_get_ep_info_by_type(4, 5, &e), 0);
  EXPECT_STREQ(e.vip_netmask, "255.255.0.0");
  EXPECT_EQ(e.ep_seqno, 105);
  ASSERT_EQ(dcr_dll_get_ep_info_by_type(2, 0, &e), 0);
  // This endpoint has no VIP, so its empty netmask is left empty and gets no default.
  EXPECT_STREQ(e.vip_netmask, "");

  // The second argument is a member slot: group 1 holds 9 but not 4, hence -1 on the next line.
  EXPECT_EQ(dcr_dll_find_group_seqno(4, 9), 1);
  EXPECT_EQ(dcr_dll_find_group_seqno(4, 4), -1);
  EXPECT_EQ(dcr_dll_get_n_group(4), 1);
  udbyte gno = 0;
  EXPECT_EQ(dcr_dll_get_group_seq_by_name("db_grp", &gno), 0);
  EXPECT_EQ(gno, 1);
  EXPECT_EQ(dcr_dll_get_group_seq_by_name("none", &gno), -13211);
  udint2 slot = 0, seq = 0, grp = 0;
  EXPECT_EQ(dcr_dll_get_group_seq_by_type(4, "DB5", &slot, &seq, &grp), 0);
  EXPECT_EQ(slot, 5);
  EXPECT_EQ(seq, 105);
  EXPECT_EQ(grp, 1);
  EXPECT_EQ(dcr_dll_get_group_seq_by_type(4, "db7", &slot, &seq, &grp), -13203);
  // No group here has type 3, so the null name has nothing to be compared with, and the group
  // number comes back as 0xFFFF.
  EXPECT_EQ(dcr_dll_get_group_seq_by_type(3, nullptr, &slot, &seq, &grp), -13203);
  EXPECT_EQ(grp, 0xFFFF);
  EXPECT_EQ(dcr_dll_get_ep_info_by_name(2, "CSS0", &e), 0);
  EXPECT_EQ(dcr_dll_get_ep_info_by_name(2, "css9", &e), -13209);
}

INSTANTIATE_TEST_SUITE_P(Disk, DcrDiskVersions, ::testing::Values(4099u, 4100u));

TEST_F(DcrDisk, HeaderVersionRules) {
  struct {
    unsigned ver;
    unsigned mode;
    const char *mask;
  } cases[] = {{259, 0, "255.255.255.0"}, {260, 1, "255.255.255.0"}, {261, 1, "255.255.0.0"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ver);
    disk.ctl_ver = c.ver;
    disk.write();
    disk.endpoint(0x201000, 2, "asm2", "h", "192.0.2.9", "255.255.0.0");
    ASSERT_EQ(init(disk.path), 0);
    EXPECT_EQ(dcr_get_dcr_mode(), c.mode);
    dcr_ep_info e;
    ASSERT_EQ(dcr_dll_get_ep_info_by_type(3, 2, &e), 0);
    EXPECT_STREQ(e.vip_netmask, c.mask);
    // The next pass would otherwise keep the header version loaded by this one.
    dcr_sys_destroy(nullptr);
  }
}

TEST_F(DcrDisk, RecordChecksums) {
  disk.write();
  disk.group(0, 3, "unsealed", {1}, {}, false);
  disk.endpoint(0x201000, 1, "unsealed", "h", "", "", false);
  disk.endpoint(0x201000, 2, "bad", "h", "", "");
  ASSERT_EQ(init(disk.path), 0);
  dcr_grp_info g;
  dcr_ep_info e;
  EXPECT_EQ(dcr_dll_get_grp_info(0, &g), 0) << "a zero checksum is never tested";
  EXPECT_EQ(dcr_dll_get_ep_info_by_type(3, 1, &e), 0);
  // Version-1 readers check the first 4,092 bytes of an endpoint only.
  disk.at(disk.area() + 0x201000 + 2 * 0x10000 + 0x8000, {1});
  EXPECT_EQ(dcr_dll_get_ep_info_by_type(3, 2, &e), 0);
  // Offset 4 is the first letter of the name, inside the checked bytes. The change comes after
  // initialisation and is still noticed, so this call reads the record from the disk.
  disk.at(disk.area() + 0x201000 + 2 * 0x10000 + 4, {'B'});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(dcr_dll_get_ep_info_by_type(3, 2, &e), -13217);
  // A bad group record is read again for at least five seconds; the short limit shows that
  // endpoint records have no such wait.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500)) << "no retry";
}

TEST_F(DcrDisk, ImagesCutAtEachAreaBoundary) {
  // The cuts fall after the disk header, before the control header, before the groups, before each
  // of the three endpoint areas, and one byte short of the end. Initialisation needs the whole
  // image.
  for (udint4 cut : {0x200u, 0x800000u, 0x801000u, 0x901000u, 0xA01000u, 0xB01000u, 0xC00FFFu}) {
    SCOPED_TRACE(cut);
    disk.write();
    ASSERT_EQ(truncate(disk.path.c_str(), cut), 0);
    EXPECT_EQ(init(disk.path), -4601);
  }
}

TEST_F(DcrDisk, BitFlippedInEachRecordIsRefused) {
  // One flip in each checksummed record: the disk header, the control
  // header, a group record and an endpoint record.
  disk.write();
  disk.group(0, 2, "css", {0}, {});
  disk.endpoint(0x101000, 0, "css0", "h", "", "");
  size_t area = disk.area();
  // Byte 3 belongs to no field set here, so only the checksum can notice it. The second flip hits
  // the voting disk's path and the third the host name, turning "h" into "l".
  struct {
    size_t off;
    sdint4 init_rc;
  } flips[] = {{3, -13217}, {area + 9, -13217}, {area + 0x101000 + 0x200, 0}};
  for (const auto &f : flips) {
    SCOPED_TRACE(f.off);
    disk.write();
    disk.group(0, 2, "css", {0}, {});
    disk.endpoint(0x101000, 0, "css0", "h", "", "");
    auto b = disk.get(f.off, 1);
    b[0] ^= 0x04;
    disk.at(f.off, b);
    EXPECT_EQ(init(disk.path), f.init_rc);
    // Initialisation does not check endpoint records, so the third flip shows only when the
    // endpoint is queried.
    if (f.init_rc != 0) continue;
    dcr_ep_info e;
    EXPECT_EQ(dcr_dll_get_ep_info_by_type(2, 0, &e), f.off > area + 0x101000 ? -13217 : 0);
    dcr_sys_destroy(nullptr);
  }
}

TEST_F(DcrDisk, GroupWithABadChecksumIsReadSixTimes) {
  disk.write();
  disk.group(0, 3, "g", {1}, {});
  disk.at(disk.area() + 0x1000 + 2, {'X'});
  ASSERT_EQ(init(disk.path), 0);
  dcr_grp_info g;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(dcr_dll_get_grp_info(0, &g), -13217);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  // Six reads have five waits between them, about a second each. The upper limit leaves room for a
  // slow machine but not for many more tries.
  EXPECT_GE(ms.count(), 5000);
  EXPECT_LT(ms.count(), 8000);
}

// Group numbers from 256 on have no record: nothing past the groups' area
// is read as a group, and nothing past the image is touched.
TEST_F(DcrDisk, GroupNumbersPastTheGroupAreaAreRefused) {
  disk.write();
  disk.group(0, 3, "g", {1}, {});
  ASSERT_EQ(init(disk.path), 0);
  const auto before = disk.get(disk.area(), 0x401000);
  // Unchecked, 256 would give offset 0x101000, the first endpoint record; 1023 the last 4 KiB of
  // the area; 1024 its very end. 65535 is the largest value of the type.
  for (udint2 g : {(udint2)256, (udint2)1023, (udint2)1024, (udint2)65535}) {
    dcr_grp_info info;
    memset(&info, 0, sizeof info);
    EXPECT_EQ(dcr_dll_get_grp_info(g, &info), -13217) << g;
    info.type = 4;
    EXPECT_EQ(dcr_dll_set_grp_info(g, &info), -13217) << g;
    // This query returns a count and has no error code to give, so a refused group reads as 0.
    EXPECT_EQ(dcr_dll_get_disk_err_cnt(g), 0) << g;
    EXPECT_EQ(dcr_dll_group_append_err_ep(g, 0), -13217) << g;
  }
  EXPECT_EQ(disk.get(disk.area(), 0x401000), before);
  dcr_grp_info info;
  EXPECT_EQ(dcr_dll_get_grp_info(255, &info), 0);  // the last group of the area
}

TEST_F(DcrDisk, FailedEndpointEditsWriteTheGroupRecordOnly) {
  disk.write();
  disk.group(0, 4, "db", {3, 5, 9}, {});
  size_t rec = disk.area() + 0x1000;
  disk.at(disk.area() + 0x2000, std::vector<udbyte>(16, 0xEE));  // beside it, not ours
  ASSERT_EQ(init(disk.path), 0);
  // Another node's later change elsewhere on the disk must survive ours.
  disk.at(disk.area() + 0x3000, std::vector<udbyte>(16, 0xAB));

  // The second argument is a position in the group's endpoint list, not a slot: position 1 is slot
  // 5, and that slot is what the record stores.
  ASSERT_EQ(dcr_dll_group_append_err_ep(0, 1), 0);
  auto r = disk.get(rec, 4096);
  EXPECT_EQ(r[147], 1);
  EXPECT_EQ(r[148], 5);
  EXPECT_EQ(os_file_gen_checksum(r.data(), 4092, 4),
            (udint4)(r[4092] | r[4093] << 8 | r[4094] << 16 | (udint4)r[4095] << 24));
  auto before = disk.get(rec, 4096);
  ASSERT_EQ(dcr_dll_group_append_err_ep(0, 1), 0);  // already failed: no change
  EXPECT_EQ(disk.get(rec, 4096), before);
  ASSERT_EQ(dcr_dll_group_append_err_ep(0, 2), 0);
  // The failed list was 5, 9. Removing 5 moves 9 to the front and lowers the count; the old second
  // place is not wiped.
  ASSERT_EQ(dcr_dll_group_remove_err_ep(0, 1), 0);
  r = disk.get(rec, 4096);
  EXPECT_EQ(r[147], 1);
  EXPECT_EQ(r[148], 9);
  EXPECT_EQ(r[149], 9) << "the byte after the new last entry keeps its value";
  ASSERT_EQ(dcr_dll_group_err_ep_clear(0), 0);
  r = disk.get(rec, 4096);
  EXPECT_EQ(r[147], 0);
  EXPECT_EQ(std::vector<udbyte>(r.begin() + 148, r.begin() + 164), std::vector<udbyte>(16, 0xFF));
  // These bytes were written after the image was loaded. Writing the whole loaded image back would
  // have put zeros here.
  EXPECT_EQ(disk.get(disk.area() + 0x3000, 16), std::vector<udbyte>(16, 0xAB));
  EXPECT_EQ(disk.get(disk.area() + 0x2000, 16), std::vector<udbyte>(16, 0xEE));
}

// The kind-4 value: boost's CRC-16 (0x8005 reflected, from 0) over the bytes
// taken from the last to the first, with bit 31 set.
udint4 boost_sum(const std::vector<udbyte> &r, size_t len) {
  boost::crc_16_type crc;
  // The counter stays one above the index, because an unsigned value could not go below 0 to end
  // the loop.
  for (size_t i = len; i > 0; i--) crc.process_byte(r[i - 1]);
  return 0x80000000u | crc.checksum();
}

TEST_F(DcrDisk, RecordsTheLayerWritesPassBothSecondReaders) {
  disk.disk_ver = 4100;
  disk.write();
  disk.group(0, 4, "db", {3, 5, 9}, {});
  disk.group(1, 3, "asm", {1, 2}, {2});
  ASSERT_EQ(init(disk.path), 0);
  ASSERT_EQ(dcr_dll_group_append_err_ep(0, 2), 0);
  ASSERT_EQ(dcr_dll_group_err_ep_clear(1), 0);
  for (unsigned g = 0; g < 2; g++) {
    auto r = disk.get(disk.area() + 0x1000 + g * 0x1000, 4096);
    // The top byte is cast before the shift, as bit 31 is set in these sums and would not fit a
    // signed int.
    udint4 stored = r[4092] | r[4093] << 8 | r[4094] << 16 | (udint4)r[4095] << 24;
    EXPECT_EQ(stored, boost_sum(r, 4092)) << g;
  }
  // The shell sees the path in single quotes, so blanks in it do no harm.
  std::string cmd = "/usr/bin/python3 '" + std::string(ZQL_SOURCE_DIR) +
                    "/tests/dcr_dll/dcr_read.py' '" + disk.path + "'";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The output is read to its end first; a reader blocked on a full pipe would never exit, and
  // pclose would wait for it.
  int st = pclose(p);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << out;
  EXPECT_NE(out.find("group 0 type=4 name=db eps=[3, 5, 9] errs=[9] sum=ok"), std::string::npos)
      << out;
  EXPECT_NE(out.find("group 1 type=3 name=asm eps=[1, 2] errs=[] sum=ok"), std::string::npos)
      << out;
}

TEST_F(DcrDisk, TwoProcessesEditingDifferentGroupsKeepBothChanges) {
  disk.write();
  disk.group(0, 4, "db", {3, 5}, {});
  disk.group(1, 3, "asm", {1, 2}, {});
  // The children report on the first pipe that they have loaded the disk, and wait on the second
  // for leave to edit.
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t kids[2];
  for (int k = 0; k < 2; k++) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      // _exit ends the child without running the parent's clean-up, which would remove the
      // directory that both processes still use.
      if (dcr_sys_init(nullptr, disk.path.c_str(), nullptr, nullptr, nullptr) != 0) _exit(2);
      char c = 'r';
      if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(3);
      _exit(dcr_dll_group_append_err_ep((udint2)k, 0) == 0 ? 0 : 4);
    }
  }
  char c;
  // Both children must have loaded the disk before either edits it, so the second one holds an
  // image without the first one's change.
  for (int k = 0; k < 2; k++) ASSERT_EQ(read(ready[0], &c, 1), 1);
  // Both images are loaded; the edits follow one another.
  for (int k = 0; k < 2; k++) {
    // One byte wakes one child, whichever reads it first. Waiting for its exit before sending the
    // next byte keeps the edits apart.
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int st = 0;
    ASSERT_EQ(waitpid(-1, &st, 0) > 0, true);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  // Position 0 is slot 3 in group 0 and slot 1 in group 1; each record shows a count of one and
  // that slot.
  EXPECT_EQ(disk.get(disk.area() + 0x1000 + 147, 2), (std::vector<udbyte>{1, 3}));
  EXPECT_EQ(disk.get(disk.area() + 0x2000 + 147, 2), (std::vector<udbyte>{1, 1}));
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

TEST_F(DcrDisk, FailedTransfersAfterInitHalt) {
  // In this style the death test runs in a fresh process that repeats the test from its start, so
  // the image is written again there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FaultFs fs(FaultFs::kDfs, dir.path);
  disk.path = fs.local("$/dcr.asm");
  disk.write();
  disk.group(0, 3, "g", {1}, {});
  struct {
    FaultFs::Op op;
    void (*call)();
    const char *console;
  } cases[] = {
      {FaultFs::kRead,
       [] {
         dcr_grp_info g;
         dcr_dll_get_grp_info(0, &g);
       },
       "dcr_load_from_disk offset"},
      {FaultFs::kWrite, [] { dcr_dll_group_append_err_ep(0, 0); },
       "flush offset 4096, length 4096 fail"},
  };
  for (const auto &c : cases) {
    // The fault is added after initialisation has succeeded, so the halt comes from the later
    // transfer. If initialisation fails, the child exits without the expected text and the check
    // fails.
    EXPECT_DEATH(
        {
          if (dcr_sys_init(nullptr, "$/dcr.asm", nullptr, nullptr, nullptr) != 0) _exit(9);
          fs.add(FaultFs::on(c.op, FaultFs::kFail));
          c.call();
        },
        "flush dcr file fail, suggest to check shared storage");
  }
}

}  // namespace

namespace {

// The result is the tool's exit code, or -1 when it could not be started or was ended by a signal.
int run_check(const std::string &disk_path, std::string *out) {
  std::string cmd =
      std::string(ZQL_BINARY_DIR) + "/tools/dcrcheck/zql_dcrcheck '" + disk_path + "'";
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(DcrDisk, CheckToolPrintsTheDiskAndFailsOnAChecksum) {
  disk.disk_ver = 4100;
  disk.write();
  disk.group(0, 2, "css_grp", {0}, {});
  disk.group(1, 4, "db_grp", {3, 5}, {5});
  disk.endpoint(0x101000, 0, "css0", "127.0.0.1", "", "");
  disk.endpoint(0x301000, 3, "db3", "h3", "192.0.2.3", "");
  disk.endpoint(0x301000, 5, "db5", "h5", "", "");
  std::string out;
  EXPECT_EQ(run_check(disk.path, &out), 0) << out;
  for (const char *want :
       {"version=4100", "second disk header at 0x100000: ok", "groups=2",
        "name=\"db_grp\" endpoints={3,5} failed={5}", "name=\"db5\"", "0 check(s) failed"})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;

  // The name is changed after sealing. The tool still prints the record, as "Xb5", and counts one
  // failed check.
  disk.at(disk.area() + 0x301000 + 5 * 0x10000 + 4, {'X'});
  EXPECT_EQ(run_check(disk.path, &out), 1);
  EXPECT_NE(out.find("name=\"Xb5\""), std::string::npos) << out;
  EXPECT_NE(out.find("1 check(s) failed"), std::string::npos) << out;
  EXPECT_EQ(run_check(dir / "missing", &out), 1);
}

}  // namespace
