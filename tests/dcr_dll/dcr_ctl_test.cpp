// The configuration on disk: where the writers put every record, what a
// rewrite keeps, the reader through the extent descriptors and its
// refusals, the password blob, and a writer killed at each record write onto
// three copies.
#include "dcr_dll/dcr_ctl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "dcr_dll/dcr3_query.h"
#include "dcr_dll/dcr3_sys.h"
#include "dcr_dll/dcr_rec.h"
#include "dcr_dll/vtd3_sys.h"
#include "err/kxerr.h"
#include "knl/rt_env.h"
#include "loop_devices.h"
#include "os/os_checksum.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "support/temp.h"

namespace {

// The groups come in the order CSS, ASM, DB with two endpoints each, and the tests index by that
// order. The ASM endpoints carry a load path other than DCR_VTD_PATH, so a check can tell which of
// the two a writer stored. Names, ports, addresses and the oguid are repeated as literals in the
// checks below and must change together with them.
const char *const k_cfg =
    "DCR_N_GRP = 3\n"
    "DCR_VTD_PATH = /dev/vtd_disk\n"
    "DCR_OGUID = 63635\n"
    "[GRP]\nDCR_GRP_TYPE = CSS\nDCR_GRP_NAME = GRP_CSS\nDCR_GRP_N_EP = 2\n"
    "DCR_GRP_DSKCHK_CNT = 5\n"
    "[GRP]\nDCR_GRP_TYPE = ASM\nDCR_GRP_NAME = GRP_ASM\nDCR_GRP_N_EP = 2\n"
    "[GRP]\nDCR_GRP_TYPE = DB\nDCR_GRP_NAME = GRP_DB\nDCR_GRP_N_EP = 2\n"
    "[GRP_CSS]\nDCR_EP_NAME = CSS0\nDCR_EP_HOST = 10.0.0.1\nDCR_EP_PORT = 9341\n"
    "[GRP_CSS]\nDCR_EP_NAME = CSS1\nDCR_EP_HOST = 10.0.0.2\nDCR_EP_PORT = 9343\n"
    "[GRP_ASM]\nDCR_EP_NAME = ASM0\nDCR_EP_SHM_KEY = 93360\nDCR_EP_SHM_SIZE = 20\n"
    "DCR_EP_HOST = 10.0.0.1\nDCR_EP_PORT = 9349\nDCR_EP_ASM_LOAD_PATH = /dev/raw_asm\n"
    "[GRP_ASM]\nDCR_EP_NAME = ASM1\nDCR_EP_SHM_KEY = 93361\nDCR_EP_SHM_SIZE = 20\n"
    "DCR_EP_HOST = 10.0.0.2\nDCR_EP_PORT = 9351\nDCR_EP_ASM_LOAD_PATH = /dev/raw_asm\n"
    "[GRP_DB]\nDCR_EP_NAME = DB0\nDCR_EP_SEQNO = 0\nDCR_EP_HOST = 10.0.0.1\n"
    "DCR_EP_PORT = 5236\nDCR_CHECK_PORT = 9741\nDCR_VIP = 10.0.0.11\n"
    "DCR_VIP_NETMASK = 255.255.0.0\n"
    "[GRP_DB]\nDCR_EP_NAME = DB1\nDCR_EP_SEQNO = 1\nDCR_EP_HOST = 10.0.0.2\n"
    "DCR_EP_PORT = 5236\nDCR_CHECK_PORT = 9742\nDCR_VIP = 10.0.0.12\n"
    "DCR_VIP_NETMASK = 255.255.0.0\n";

constexpr udint4 k_au = 1u << 20;
// Descriptor 8 times the 1 MiB unit k_au gives 8 MiB, so k_base, k_au and the descriptor index
// used in disk() have to agree.
constexpr udint8 k_base = 8ull << 20;  // extent descriptor 8 names the area
// k_types and k_areas run in parallel and in the group order of k_cfg: index 2 is the DB group in
// both.
constexpr udint4 k_types[3] = {DCR_GRP_TYPE_CSS, DCR_GRP_TYPE_ASM, DCR_GRP_TYPE_DB};
constexpr udint4 k_areas[3] = {DCR_EP_AREA_CSS, DCR_EP_AREA_ASM, DCR_EP_AREA_DB};

// Uses EXPECT because a function that returns a value cannot use ASSERT. A short read is recorded
// as a failure, and the bytes not read stay zero in the result.
std::vector<udbyte> pread_all(int fd, udint8 off, size_t len) {
  std::vector<udbyte> v(len);
  EXPECT_EQ(::pread(fd, v.data(), len, (off_t)off), (ssize_t)len);
  return v;
}

// The ASSERT leaves only this helper; after a failed write the calling test still runs on.
void pwrite_all(int fd, udint8 off, const void *p, size_t len) {
  ASSERT_EQ(::pwrite(fd, p, len, (off_t)off), (ssize_t)len);
}

bool all_zero(const std::vector<udbyte> &v) {
  for (udbyte b : v)
    if (b != 0) return false;
  return true;
}

// The sum covers the first len bytes and is stored little-endian right behind them, so a
// 4,096-byte record is passed with len 4092. Tests call it after editing a record when the
// checksum must not be the reason for a refusal.
void fix_checksum(udbyte *rec, udint4 len) { kx_le_put_u32(rec + len, dcr_rec_checksum(rec, len)); }
// The disk sectors use a different checksum function from the area's records, so the two helpers
// are not interchangeable.
void seal(udbyte *sec, udint4 n) { kx_le_put_u32(sec + n, os_file_gen_checksum(sec, n, 4)); }

// Gives each test a loaded configuration in sys, a temporary directory, and builders for disks
// that hold just enough of the on-disk layout for the writers and readers to find the area.
class DcrCtl : public testing::Test {
 protected:
  void SetUp() override {
    kxerr_sys_load();
    rt_env_init(&env);
    ASSERT_EQ(rt_env_err_stk_create(&env), 0);
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(testsupport::write_file(dir / "kxdcr_cfg.ini", k_cfg));
    ASSERT_EQ(dcr_cfg_init_from_ctl(&env, (dir / "kxdcr_cfg.ini").c_str(), nullptr), 0);
    // Borrowed, not owned: TearDown releases the contents through dcr_cfg_sys_destroy. Several
    // tests go on using this pointer after a destroy and a reload, so they count on the object
    // staying at the same address.
    sys = dcr_cfg_sys_get();
  }
  void TearDown() override {
    for (int fd : fds) ::close(fd);
    // Also runs in tests that never read into got; the member starts zeroed, so the destroy then
    // works on an empty configuration.
    dcr_cfg_sys_destroy_low(&got);
    dcr_cfg_sys_destroy();
    rt_env_err_stk_free(&env);
  }
  // A sparse copy of a set (the disk at table[index]; alone when the table
  // is empty) whose extent descriptor 8 names the area at k_base, the area
  // filled with fill.
  int disk(const std::string &name, udbyte fill = 0, unsigned index = 0,
           std::vector<std::string> table = {}) {
    std::string path = dir / name;
    if (table.empty()) table = {path};
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    fds.push_back(fd);
    // The file ends exactly where the area ends, which the tests use: a read at k_base +
    // DCR_AREA_LEN finds no bytes.
    EXPECT_EQ(::ftruncate(fd, (off_t)(k_base + DCR_AREA_LEN)), 0);
    std::vector<udbyte> s0(512, 0);
    kx_le_put_u16(&s0[VTD3_HDR_OFF_AU], 1);
    kx_le_put_u16(&s0[VTD3_HDR_OFF_INDEX], index);
    kx_le_put_u32(&s0[VTD3_HDR_OFF_VER], DCR3_DISK_VER);
    kx_le_put_u32(&s0[VTD3_HDR_OFF_MAGIC], VTD3_MAGIC);
    kx_le_put_u16(&s0[VTD3_HDR_OFF_GID], VTD3_GROUP_ID);
    // The same generation value goes into the sector at k_au below, so header and sector belong to
    // one set.
    kx_le_put_u32(&s0[VTD3_HDR_OFF_GEN], 0x5EED);
    kx_le_put_u16(&s0[VTD3_HDR_OFF_ONE], 1);
    seal(s0.data(), VTD3_HDR_CHECK_LEN);
    // Descriptors are 32 bytes, so number 8 starts at byte 256 of the sector. Its file number sits
    // at byte 24, and the 16-bit sum at byte 30 covers the 30 bytes before it. The other
    // descriptors stay zero.
    udbyte *xd = &s0[8 * 32];  // descriptor 8, of the area's file 8
    kx_le_put_u16(xd + 24, 8);
    kx_le_put_u16(xd + 30, (udint2)(os_file_gen_checksum(xd, 30, 4) + 0x1111));
    pwrite_all(fd, 0, s0.data(), 512);
    // The second sector goes at the start of allocation unit 1. Its copy count is the size of the
    // path table, so a disk made without a table describes a set of one.
    std::vector<udbyte> aud(512, 0);
    kx_le_put_u16(&aud[VTD3_AUD_OFF_GID], VTD3_GROUP_ID);
    kx_le_put_u32(&aud[VTD3_AUD_OFF_GEN], 0x5EED);
    kx_le_put_u32(&aud[VTD3_AUD_OFF_COUNTER], 3);
    kx_le_put_u16(&aud[VTD3_AUD_OFF_TWO], 2);
    kx_le_put_u16(&aud[VTD3_AUD_OFF_AU], 1);
    kx_le_put_u16(&aud[VTD3_AUD_OFF_N_COPY], (udint2)table.size());
    kx_le_put_u16(&aud[VTD3_AUD_OFF_SMALL], 4);
    kx_le_put_u32(&aud[VTD3_AUD_OFF_DIR_AU], 2);
    seal(aud.data(), VTD3_SEC_CHECK_LEN);
    pwrite_all(fd, k_au, aud.data(), 512);
    // One 512-byte slot per path, five at most. The buffer is zeroed first, so a path shorter than
    // its slot ends in NUL bytes.
    std::vector<udbyte> tab(5 * 512, 0);
    for (size_t k = 0; k < table.size(); k++)
      memcpy(&tab[k * 512], table[k].data(), table[k].size());
    pwrite_all(fd, VTD3_PATH_TABLE_OFF, tab.data(), tab.size());
    // The sector for file 8 is the eighth one (index 7) of allocation unit 2, the unit just stored
    // at VTD3_AUD_OFF_DIR_AU. At 1 MiB per unit that is byte 2,097,152 + 3,584.
    std::vector<udbyte> ent(512, 0);
    kx_le_put_u16(&ent[VTD3_DIR_OFF_K], 8);
    kx_le_put_u16(&ent[VTD3_DIR_OFF_SMALL], 1);
    kx_le_put_u32(&ent[VTD3_DIR_OFF_X], 8);
    seal(ent.data(), VTD3_SEC_CHECK_LEN);
    pwrite_all(fd, 2 * k_au + 7 * 512, ent.data(), 512);
    // A fill other than zero lets a test tell bytes that were cleared from bytes that were not
    // touched. With zero nothing is written, and the area remains a hole in the file.
    if (fill != 0) {
      std::vector<udbyte> junk(DCR_AREA_LEN, fill);
      pwrite_all(fd, k_base, junk.data(), junk.size());
    }
    return fd;
  }
  // Three copies d<i>/disk<i>.asm of one set; their load path.
  std::string set3(int *fd, udbyte fill = 0) {
    // The table is completed in a first loop before a disk is made, because each disk stores the
    // paths of all three.
    std::vector<std::string> table;
    std::string load;
    for (int i = 0; i < 3; i++) {
      std::string d = "d" + std::to_string(i);
      ::mkdir((dir / d).c_str(), 0700);
      table.push_back(dir / (d + "/disk" + std::to_string(i) + ".asm"));
      load += (i ? "," : "") + (dir / d);
    }
    for (int i = 0; i < 3; i++)
      fd[i] = disk("d" + std::to_string(i) + "/disk" + std::to_string(i) + ".asm", fill, i, table);
    // Kept in the fixture so that the c_str() pointers the tests take from it stay valid after
    // this call.
    paths = table;
    return load;
  }
  std::vector<udbyte> area(int fd, udint4 off, udint4 len) {
    return pread_all(fd, k_base + off, len);
  }
  sdint4 read_back(int fd, udint4 au = k_au) {
    // Frees the lists of the previous read before got is filled again, so a test may call this
    // repeatedly. Pointers taken from got earlier are dead after the call.
    dcr_cfg_sys_destroy_low(&got);
    return dcr_cfg_init_from_dcrv(fd, au, &got, &got_off);
  }
  rt_env env;
  testsupport::TempDir dir;
  dcr_cfg_sys_t *sys = nullptr;
  std::vector<int> fds;
  std::vector<std::string> paths;  // of the set3 copies
  dcr_cfg_sys_t got{};
  udint8 got_off = 0;
};

TEST_F(DcrCtl, ThreeGroupsLandAtTheirOffsetsAndTheRestIsCleared) {
  // Starts from an area full of 0xA5, so the zero checks below hold only if the writer cleared
  // those bytes itself.
  int fd = disk("d0", 0xA5);
  ASSERT_EQ(dcr_ctl_write_to_file_low(fd, k_base, sys), 0);

  std::vector<udbyte> hdr = area(fd, 0, DCR_CTL_HDR_LEN);
  EXPECT_EQ(dcr_ctl_hdr_get_sig(hdr.data()), DCR_CTL_SIG);
  EXPECT_EQ(dcr_ctl_hdr_get_ver(hdr.data()), 261);
  EXPECT_EQ(dcr_ctl_hdr_get_n_group(hdr.data()), 3);
  EXPECT_EQ(dcr_ctl_hdr_get_oguid(hdr.data()), 63635u);
  EXPECT_STREQ((const char *)hdr.data() + DCR_CTL_OFF_VTD_PATH, "/dev/vtd_disk");
  // The last byte of the 256-byte path field: the rest of the field has to be cleared, not just
  // the terminator after the text.
  EXPECT_EQ(hdr[DCR_CTL_OFF_VTD_PATH + 255], 0);
  EXPECT_EQ(kx_le_get_u16(hdr.data() + 324), 0);
  EXPECT_TRUE(all_zero(std::vector<udbyte>(hdr.begin() + 328, hdr.begin() + 4092)));
  EXPECT_EQ(dcr_ctl_hdr_get_checksum(hdr.data()), dcr_rec_checksum(hdr.data(), 4092));

  for (udint4 k = 0; k < 3; k++) {
    SCOPED_TRACE(k);
    std::vector<udbyte> g = area(fd, dcr_grp_area_off((udint2)k), DCR_GRP_LEN);
    EXPECT_EQ(dcr_grp_get_group_type(g.data()), k_types[k]);
    EXPECT_EQ(dcr_grp_get_n_ep(g.data()), 2);
    EXPECT_EQ(kx_le_get_u64(g.data() + DCR_GRP_OFF_TIMESTAMP), 1u);
    EXPECT_EQ(dcr_grp_get_checksum(g.data()), dcr_rec_checksum(g.data(), 4092));
    for (udint4 s = 0; s < DCR_MAX_EPS; s++) {
      SCOPED_TRACE(s);
      std::vector<udbyte> e = area(fd, k_areas[k] + s * DCR_EP_LEN, DCR_EP_LEN);
      // The configuration has two endpoints per group, so the slots from 2 up to DCR_MAX_EPS must
      // have been wiped of the fill.
      if (s >= 2) {
        EXPECT_TRUE(all_zero(e));
        continue;
      }
      // The group number stored in an endpoint counts from 1, while the loop counts from 0: GRP_DB
      // is k = 2 and its endpoints hold 3.
      EXPECT_EQ(kx_le_get_u16(e.data() + DCR_EP_OFF_GRP_SEQNO), k + 1);
      EXPECT_EQ(kx_le_get_u64(e.data() + DCR_EP_OFF_TIMESTAMP), 1u);
      // An endpoint's sum covers 0xFFFC bytes, not the 4,092 of the header and group records.
      EXPECT_EQ(dcr_ep_get_ep_checksum(e.data()), dcr_rec_checksum(e.data(), 0xFFFC));
      // Every load path written in the version-3 form is the disk path.
      EXPECT_STREQ((const char *)e.data() + DCR_EP_OFF_ASM_LOAD_PATH, "/dev/vtd_disk");
    }
  }
  char name[DCR_NAME_LEN];
  // 0x2000 is the second group slot; the slots start at 0x1000 and are 0x1000 apart. The temporary
  // vector lives until the end of the full expression, so its data() is valid during the call.
  dcr_grp_get_grp_name(area(fd, 0x2000, DCR_GRP_LEN).data(), name);
  EXPECT_STREQ(name, "GRP_ASM");
  EXPECT_STREQ((const char *)area(fd, DCR_EP_AREA_DB + DCR_EP_LEN, 0x400).data() + DCR_EP_OFF_VIP,
               "10.0.0.12");
  for (udint4 k = 3; k < DCR_MAX_GROUPS; k++)
    ASSERT_TRUE(all_zero(area(fd, dcr_grp_area_off((udint2)k), DCR_GRP_LEN))) << k;
}

TEST_F(DcrCtl, ReadBackThroughTheExtentDescriptors) {
  int fd = disk("d0");
  ASSERT_EQ(dcr_ctl_write_to_file_low(fd, k_base, sys), 0);
  // The reader gets a descriptor and a unit size but no area offset, so the offset checked next
  // must come from extent descriptor 8: 8 times 1 MiB.
  ASSERT_EQ(read_back(fd), 0);
  EXPECT_EQ(got_off, k_base);
  EXPECT_EQ(got.ver, 261);
  EXPECT_EQ(got.oguid, 63635u);
  EXPECT_STREQ(got.path, "/dev/vtd_disk");
  ASSERT_EQ(got.grp_lst.count, 3u);
  const dcr_cfg_grp *db = got.grp_lst.last;
  // Counted from 0 in memory, whereas the endpoints of the same group hold 3 on disk.
  EXPECT_EQ(db->seqno, 2);
  EXPECT_STREQ(db->name, "GRP_DB");
  ASSERT_EQ(db->ep_lst.count, 2u);
  const dcr_cfg_ep *db1 = db->ep_lst.last;
  EXPECT_EQ(db1->kind, DCR_GRP_TYPE_DB);
  EXPECT_EQ(db1->slot, 1);
  EXPECT_STREQ(db1->name, "DB1");
  EXPECT_EQ(db1->check_port, 9742);
  EXPECT_STREQ(db1->vip, "10.0.0.12");
  EXPECT_STREQ(db1->vip_netmask, "255.255.0.0");
  EXPECT_EQ(db1->timestamp, 1u);
  const dcr_cfg_ep *asm0 = got.grp_lst.first->next->ep_lst.first;
  EXPECT_EQ(asm0->shm_key, 93360);
  EXPECT_STREQ(asm0->vip_netmask, "");  // no VIP, no netmask

  // Header version 260 and below: the netmask read is the default.
  std::vector<udbyte> hdr = area(fd, 0, DCR_CTL_HDR_LEN);
  kx_le_put_u16(hdr.data() + DCR_CTL_OFF_VER, 260);
  fix_checksum(hdr.data(), 4092);
  pwrite_all(fd, k_base, hdr.data(), hdr.size());
  ASSERT_EQ(read_back(fd), 0);
  EXPECT_STREQ(got.grp_lst.last->ep_lst.last->vip_netmask, "255.255.255.0");
}

TEST_F(DcrCtl, ReaderRefusals) {
  // One damaged byte per case, each on a newly written disk so that the cases do not add up.
  struct edit {
    const char *what;
    udint4 off;  // area offset of the byte changed (or the header version)
    udbyte xr;   // bits flipped
    udint2 ver;  // header version stored first (0: keep 261)
    sdint4 want;
  };
  const edit cases[] = {
      {"header bit", 100, 0x10, 0, DCR_CTL_EC_CORRUPT},
      {"group bit", 0x2000 + 3, 0x01, 0, DCR_CTL_EC_CORRUPT},
      {"endpoint bit", DCR_EP_AREA_DB + 0x9000, 0x80, 0, DCR_CTL_EC_CORRUPT},
      {"signature", 0, 0xFF, 0, DCR_CTL_EC_CORRUPT},
      // Version 257 takes a record whatever its checksum.
      {"group bit under 257", 0x2000 + 3, 0x01, 257, 0},
      {"endpoint bit under 257", DCR_EP_AREA_DB + 0x9000, 0x80, 257, 0},
  };
  for (const edit &c : cases) {
    SCOPED_TRACE(c.what);
    int fd = disk(std::string("d_") + c.what);
    ASSERT_EQ(dcr_ctl_write_to_file_low(fd, k_base, sys), 0);
    // The version is stored and the header resealed before the byte is flipped. In the other order
    // the new checksum could cover up damage in the header.
    if (c.ver != 0) {
      std::vector<udbyte> hdr = area(fd, 0, DCR_CTL_HDR_LEN);
      kx_le_put_u16(hdr.data() + DCR_CTL_OFF_VER, c.ver);
      fix_checksum(hdr.data(), 4092);
      pwrite_all(fd, k_base, hdr.data(), hdr.size());
    }
    udbyte b = area(fd, c.off, 1)[0] ^ c.xr;
    pwrite_all(fd, k_base + c.off, &b, 1);
    EXPECT_EQ(read_back(fd), c.want);
    // A refused read must also leave no partly built group list in got.
    if (c.want != 0) {
      EXPECT_EQ(got.grp_lst.first, nullptr);
    }
  }

  int fd = disk("d_au");
  ASSERT_EQ(dcr_ctl_write_to_file_low(fd, k_base, sys), 0);
  // A unit of 256 bytes holds 256 / 32 = 8 descriptors, numbers 0 to 7, so the one naming the area
  // is just out of reach.
  EXPECT_EQ(read_back(fd, 256), DCR_CTL_EC_AU);  // eight descriptors
  // Only the file number changes; the descriptor's own sum at byte 30 stays as it was. The read
  // with file 12 still succeeds, so this reader accepts a descriptor with a stale sum.
  udbyte fno[2] = {13, 0};
  pwrite_all(fd, 8 * 32 + 24, fno, 2);
  EXPECT_EQ(read_back(fd), DCR_CTL_EC_AU);  // no descriptor of a file 8..12
  fno[0] = 12;
  pwrite_all(fd, 8 * 32 + 24, fno, 2);
  EXPECT_EQ(read_back(fd), 0);

  // A group of a type without an endpoint area, and no group at all.
  std::vector<udbyte> g = area(fd, 0x1000, DCR_GRP_LEN);
  // Type 5 is none of the three in k_types. The record is resealed, so the type and not the
  // checksum is what gets it refused.
  kx_le_put_u16(g.data(), 5);
  fix_checksum(g.data(), 4092);
  pwrite_all(fd, k_base + 0x1000, g.data(), g.size());
  EXPECT_EQ(read_back(fd), DCR_CTL_EC_CORRUPT);
  std::vector<udbyte> hdr = area(fd, 0, DCR_CTL_HDR_LEN);
  kx_le_put_u16(hdr.data() + DCR_CTL_OFF_N_GROUP, 0);
  fix_checksum(hdr.data(), 4092);
  pwrite_all(fd, k_base, hdr.data(), hdr.size());
  EXPECT_EQ(read_back(fd), DCR_CTL_EC_CORRUPT);

  // A disk that ends inside the area.
  ASSERT_EQ(::ftruncate(fd, (off_t)(k_base + 0x2800)), 0);
  // The file now ends at 0x2800, in the middle of the second group slot. The group count is put
  // back to 3 so that the zero count is no longer the cause. The first group still has type 5, so
  // the expected code also shows that the short read is reported ahead of that bad type.
  kx_le_put_u16(hdr.data() + DCR_CTL_OFF_N_GROUP, 3);
  fix_checksum(hdr.data(), 4092);
  pwrite_all(fd, k_base, hdr.data(), hdr.size());
  EXPECT_EQ(read_back(fd), DCR_CTL_EC_READ);
}

TEST_F(DcrCtl, RewriteKeepsTheBlobAndRaisesTimestamps) {
  int fd = disk("d0");
  std::string path = dir / "d0";
  ASSERT_EQ(dcr_ctl_write_to_file_low(fd, k_base, sys), 0);
  udbyte blob[DCR_ENC_PASSWD_LEN];
  // Distinct bytes, so a shifted or partly copied blob would show.
  for (int i = 0; i < DCR_ENC_PASSWD_LEN; i++) blob[i] = (udbyte)(0xC0 + i);
  sdint4 len = -1;
  char msg[KXERR_DESC_BUF_LEN] = {};
  ASSERT_EQ(dcr_ctl_write_enc_passwd(path.c_str(), k_base, blob, &len, msg), 0);
  udbyte kept[2] = {0x5A, 0x3C};
  // Written past the library and without resealing the header. The rewrite therefore has to carry
  // these two bytes over from a header whose checksum does not fit, and then store a sum that
  // does.
  pwrite_all(fd, k_base + 264, kept, 2);

  ASSERT_EQ(dcr_ctl_write_to_file_low(fd, k_base, sys), 0);
  std::vector<udbyte> hdr = area(fd, 0, DCR_CTL_HDR_LEN);
  EXPECT_EQ(memcmp(hdr.data() + DCR_CTL_OFF_ENC_PASSWD, blob, sizeof blob), 0);
  EXPECT_EQ(hdr[264], 0x5A);
  EXPECT_EQ(hdr[265], 0x3C);
  EXPECT_EQ(dcr_ctl_hdr_get_checksum(hdr.data()), dcr_rec_checksum(hdr.data(), 4092));
  // Both writes used the same sys, and each raised the stamp by one: 1 after the first, 2 now.
  // 0x3000 is the third group slot.
  EXPECT_EQ(kx_le_get_u64(area(fd, 0x3000, DCR_GRP_LEN).data() + DCR_GRP_OFF_TIMESTAMP), 2u);
  EXPECT_EQ(
      kx_le_get_u64(area(fd, DCR_EP_AREA_CSS + DCR_EP_LEN, 0x400).data() + DCR_EP_OFF_TIMESTAMP),
      2u);

  EXPECT_EQ(dcr_ctl_write_enc_passwd((dir / "absent").c_str(), k_base, blob, &len, msg),
            DCR_CTL_EC_OPEN);
  EXPECT_NE(std::string(msg).find(dir / "absent"), std::string::npos) << msg;
  EXPECT_EQ(len, (sdint4)strlen(msg));
  // The file ends at this offset, so it opens but no header can be read there; hence the read code
  // and not the open code.
  EXPECT_EQ(dcr_ctl_write_enc_passwd(path.c_str(), k_base + DCR_AREA_LEN, blob, &len, msg),
            DCR_CTL_EC_READ);
}

TEST_F(DcrCtl, LowKeepsAnAbsentTypesAreaTheSetWriterClearsIt) {
  dcr_cfg_sys_t two{};
  ASSERT_EQ(dcr_cfg_copy(&two, sys), 0);
  // The last group is unlinked by hand, so the tail pointer, the next link, the list count and
  // n_grp all have to be brought in line. The detached group must be freed here, since destroying
  // two can no longer reach it.
  dcr_cfg_grp *db = two.grp_lst.last;
  two.grp_lst.last = db->prev;
  db->prev->next = nullptr;
  two.grp_lst.count--;
  two.n_grp = 2;
  dcr_cfg_lst_free(&db->ep_lst);
  os_free(db);

  // Two disks with the same fill, one for each writer, so a difference in the DB endpoint area
  // comes from the writer alone.
  int a = disk("a", 0x77);
  int b = disk("b", 0x77);
  ASSERT_EQ(dcr_ctl_write_to_file_low(a, k_base, &two), 0);
  udint8 base = k_base;
  ASSERT_EQ(dcr_ctl_write_copies(1, &b, &base, DCR_CTL_EP_VER_V3, &two, &two, 1), 0);
  std::vector<udbyte> old_db(DCR_EP_LEN, 0x77);
  EXPECT_EQ(area(a, DCR_EP_AREA_DB, DCR_EP_LEN), old_db);
  EXPECT_TRUE(all_zero(area(b, DCR_EP_AREA_DB, DCR_EP_LEN)));
  EXPECT_TRUE(all_zero(area(a, 0x3000, DCR_GRP_LEN)));  // the third group slot cleared
  dcr_cfg_sys_destroy_low(&two);
}

TEST_F(DcrCtl, EveryCopyHoldsTheSameBytesAndTimestampsRiseOncePerWrite) {
  // Three different fills: a byte that the writer skipped would differ between the copies and
  // break the comparison of whole areas below.
  int fd[3] = {disk("c0", 0x11), disk("c1", 0x22), disk("c2", 0x33)};
  udint8 bases[3] = {k_base, k_base, k_base};
  for (int round = 1; round <= 2; round++)
    ASSERT_EQ(dcr_ctl_write_copies(3, fd, bases, DCR_CTL_EP_VER_V3, sys, sys, 1), 0);
  std::vector<udbyte> first = area(fd[0], 0, DCR_AREA_LEN);
  EXPECT_EQ(area(fd[1], 0, DCR_AREA_LEN), first);
  EXPECT_EQ(area(fd[2], 0, DCR_AREA_LEN), first);
  // Two rounds on three copies give 2, not 6: the stamp rises per write of the set, not per copy.
  // The configuration in memory is raised along with the disk, as the next two checks show.
  EXPECT_EQ(kx_le_get_u64(first.data() + 0x1000 + DCR_GRP_OFF_TIMESTAMP), 2u);
  EXPECT_EQ(sys->grp_lst.first->timestamp, 2u);
  EXPECT_EQ(sys->grp_lst.first->ep_lst.first->timestamp, 2u);
}

TEST_F(DcrCtl, WrittenToASetTheLayerStartsOnIt) {
  int fd[3];
  std::string load = set3(fd, 0x44);
  // The pointers refer to strings in the fixture's paths, which must not be changed while p is in
  // use.
  const char *p[3] = {paths[0].c_str(), paths[1].c_str(), paths[2].c_str()};
  ASSERT_EQ(dcr_ctl_write_to_file(3, p, sys), 0);

  char msg[KXERR_DESC_BUF_LEN] = {};
  udint4 msg_len = 0;
  ASSERT_EQ(dcr3_sys_init(nullptr, load.c_str(), 0, 1, msg, &msg_len), 0) << msg;
  const char *names[3] = {"GRP_CSS", "GRP_ASM", "GRP_DB"};
  for (udint2 g = 0; g < 3; g++) {
    dcr_grp_info gi{};
    ASSERT_EQ(dcr3_dll_get_grp_info(g, &gi), 0);
    EXPECT_STREQ(gi.name, names[g]);
    EXPECT_EQ(gi.n_ep, 2);
    EXPECT_EQ(gi.timestamp, 1u);
  }
  dcr_ep_info ep{};
  // The second argument is the endpoint's place within its group, counted from 0, so 1 finds DB1.
  ASSERT_EQ(dcr3_dll_get_ep_info_by_type(DCR_GRP_TYPE_DB, 1, &ep), 0);
  EXPECT_STREQ(ep.name, "DB1");
  EXPECT_STREQ(ep.vip, "10.0.0.12");
  EXPECT_EQ(ep.check_port, 9742);
  dcr3_sys_destroy(nullptr);

  // The disk reader takes one copy alone.
  dcr_cfg_sys_destroy();
  // The configuration was destroyed just before, so the values checked next cannot be left over
  // from the one that was written.
  ASSERT_EQ(dcr_cfg_sys_init_from_dcr(paths[2].c_str(), 0), 0);
  ASSERT_EQ(sys->grp_lst.count, 3u);
  EXPECT_EQ(sys->oguid, 63635u);
  EXPECT_STREQ(sys->grp_lst.first->ep_lst.last->name, "CSS1");
  EXPECT_EQ(sys->grp_lst.first->ep_lst.last->port, 9343);

  // The blob placed is read back as it was.
  udbyte blob[DCR_ENC_PASSWD_LEN], back[DCR_ENC_PASSWD_LEN] = {};
  for (int i = 0; i < DCR_ENC_PASSWD_LEN; i++) blob[i] = (udbyte)(7 * i);
  sdint4 len = 0;
  ASSERT_EQ(dcr_ctl_write_enc_passwd(p[0], k_base, blob, &len, msg), 0);
  ASSERT_EQ(dcr_ctl_read_enc_passwd(p[0], k_base, back, &len, msg), 0);
  EXPECT_EQ(memcmp(blob, back, sizeof blob), 0);
  EXPECT_EQ(dcr_ctl_read_enc_passwd((dir / "none").c_str(), k_base, back, &len, msg),
            DCR_CTL_EC_OPEN);
}

// The second reader (tests/dcr_dll/dcr_read.py, from the layout with struct
// and crcmod) on the area of each copy; out is what it printed.
static int read_area(const std::string &copy, udint8 base, std::string *out) {
  // The path is put in single quotes for the shell, so a path that itself contains one would break
  // the command.
  std::string cmd = "/usr/bin/python3 '" + std::string(ZQL_SOURCE_DIR) +
                    "/tests/dcr_dll/dcr_read.py' '" + copy + "' " + std::to_string(base);
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int st = pclose(p);
  // Returns the script's exit code, or -1 when it could not be started or did not exit normally.
  // The output is read to its end before pclose, so the script is not cut off while it still has
  // lines to print.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(DcrCtl, EveryCopyOfASetPassesTheSecondReader) {
  int fd[3];
  set3(fd, 0x5A);
  const char *p[3] = {paths[0].c_str(), paths[1].c_str(), paths[2].c_str()};
  ASSERT_EQ(dcr_ctl_write_to_file(3, p, sys), 0);
  ASSERT_EQ(dcr_ctl_write_to_file(3, p, sys), 0);  // timestamps 2 on every copy

  // Here grp_seqno counts from 1 while group, slot and seqno count from 0. The load path is the
  // disk path throughout, also for the ASM endpoints that were configured with /dev/raw_asm.
  const char *const want[] = {
      "sig=0x4b784852 hver=261 n_group=3 oguid=63635 vtd=/dev/vtd_disk\n",
      "group 0 type=2 name=GRP_CSS eps=[0, 1] errs=[] ts=2 sum=ok\n",
      "ep type=2 slot=0 grp_seqno=1 seqno=0 name=CSS0 host=10.0.0.1 port=9341 vip= check_port=0 "
      "netmask= shm=0/0 load=/dev/vtd_disk ts=2 sum=ok\n",
      "ep type=2 slot=1 grp_seqno=1 seqno=1 name=CSS1 host=10.0.0.2 port=9343 vip= check_port=0 "
      "netmask= shm=0/0 load=/dev/vtd_disk ts=2 sum=ok\n",
      "group 1 type=3 name=GRP_ASM eps=[0, 1] errs=[] ts=2 sum=ok\n",
      "ep type=3 slot=0 grp_seqno=2 seqno=0 name=ASM0 host=10.0.0.1 port=9349 vip= check_port=0 "
      "netmask= shm=93360/20 load=/dev/vtd_disk ts=2 sum=ok\n",
      "ep type=3 slot=1 grp_seqno=2 seqno=1 name=ASM1 host=10.0.0.2 port=9351 vip= check_port=0 "
      "netmask= shm=93361/20 load=/dev/vtd_disk ts=2 sum=ok\n",
      "group 2 type=4 name=GRP_DB eps=[0, 1] errs=[] ts=2 sum=ok\n",
      "ep type=4 slot=0 grp_seqno=3 seqno=0 name=DB0 host=10.0.0.1 port=5236 vip=10.0.0.11 "
      "check_port=9741 netmask=255.255.0.0 shm=0/0 load=/dev/vtd_disk ts=2 sum=ok\n",
      "ep type=4 slot=1 grp_seqno=3 seqno=1 name=DB1 host=10.0.0.2 port=5236 vip=10.0.0.12 "
      "check_port=9742 netmask=255.255.0.0 shm=0/0 load=/dev/vtd_disk ts=2 sum=ok\n",
  };
  std::string all;
  for (const char *line : want) all += line;
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    std::string out;
    EXPECT_EQ(read_area(paths[i], k_base, &out), 0) << out;
    EXPECT_EQ(out, all);
  }

  // A byte past the first 4,092 of an endpoint is under its checksum too.
  udbyte b = 0;
  ASSERT_EQ(::pread(fd[1], &b, 1, (off_t)(k_base + DCR_EP_AREA_DB + DCR_EP_LEN + 0x9000)), 1);
  // Damages one bit in the second DB endpoint of copy 1 alone. The script must still print that
  // record, mark its sum as bad and exit with 1.
  b ^= 0x80;
  pwrite_all(fd[1], k_base + DCR_EP_AREA_DB + DCR_EP_LEN + 0x9000, &b, 1);
  std::string out;
  EXPECT_EQ(read_area(paths[1], k_base, &out), 1) << out;
  EXPECT_NE(out.find("name=DB1 "), std::string::npos) << out;
  EXPECT_NE(out.find("ts=2 sum=bad\n"), std::string::npos) << out;
}

// A set on loop devices under a "/dev" parent: written through the device
// nodes its path tables name, gathered from that directory and started on.
TEST_F(DcrCtl, WrittenToLoopDevicesTheLayerStartsOnThem) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // directory.
  std::string parent = "/dev/zql_dcr3_" + std::to_string(getpid());
  std::vector<std::string> nodes;
  // The node names are fixed before the images are made, because the path table in each image must
  // name the nodes and not the image files.
  for (int i = 0; i < 3; i++) nodes.push_back(parent + "/c" + std::to_string(i));
  testloop::LoopDevices loops;
  std::vector<std::string> devs;
  for (int i = 0; i < 3; i++) {
    std::string name = "img" + std::to_string(i);
    disk(name, 0x44, (unsigned)i, nodes);
    devs.push_back(loops.attach(dir / name));
    if (devs.back().empty()) GTEST_SKIP() << "losetup is refused here";
  }
  if (mkdir(parent.c_str(), 0700) != 0) GTEST_SKIP() << "cannot make " << parent;
  bool made = true;
  for (int i = 0; i < 3; i++) {
    struct stat st;
    // The && chain stops making nodes after the first failure. Each node gets the device number of
    // its loop device, so both names lead to the same device.
    made = made && stat(devs[i].c_str(), &st) == 0 &&
           mknod(nodes[i].c_str(), S_IFBLK | 0600, st.st_rdev) == 0;
  }
  // Results are collected here and asserted only after the nodes and the directory are removed. An
  // ASSERT inside the block below would leave the function and leave them behind in /dev.
  sdint4 wrote = -1, started = -1;
  char msg[KXERR_DESC_BUF_LEN] = {};
  udint4 msg_len = 0;
  dcr_grp_info gi[3]{};
  dcr_ep_info ep{};
  if (made) {
    const char *p[3] = {nodes[0].c_str(), nodes[1].c_str(), nodes[2].c_str()};
    wrote = dcr_ctl_write_to_file(3, p, sys);
    // Started only after a successful write; otherwise started stays -1 and the failure of the
    // write is reported first.
    if (wrote == 0) started = dcr3_sys_init(nullptr, parent.c_str(), 0, 1, msg, &msg_len);
    if (started == 0) {
      for (udint2 g = 0; g < 3; g++) EXPECT_EQ(dcr3_dll_get_grp_info(g, &gi[g]), 0) << g;
      EXPECT_EQ(dcr3_dll_get_ep_info_by_type(DCR_GRP_TYPE_DB, 1, &ep), 0);
      dcr3_sys_destroy(nullptr);
    }
  }
  for (const auto &n : nodes) unlink(n.c_str());
  rmdir(parent.c_str());
  if (!made) GTEST_SKIP() << "cannot make device nodes under " << parent;
  ASSERT_EQ(wrote, 0);
  ASSERT_EQ(started, 0) << msg;
  const char *names[3] = {"GRP_CSS", "GRP_ASM", "GRP_DB"};
  for (udint2 g = 0; g < 3; g++) {
    EXPECT_STREQ(gi[g].name, names[g]);
    EXPECT_EQ(gi[g].n_ep, 2);
    EXPECT_EQ(gi[g].timestamp, 1u);
  }
  EXPECT_STREQ(ep.name, "DB1");
  EXPECT_STREQ(ep.vip, "10.0.0.12");
  // The backing images hold what went through the devices.
  std::string out;
  EXPECT_EQ(read_area(dir / "img2", k_base, &out), 0) << out;
  EXPECT_NE(out.find("name=DB1 host=10.0.0.2 port=5236 vip=10.0.0.12"), std::string::npos) << out;
}

TEST_F(DcrCtl, SetWriterAndDiskReaderRefusals) {
  int fd[3];
  set3(fd);
  std::string plain = dir / "plain";
  // 4,096 zero bytes: the file opens, but it carries no disk header.
  ASSERT_TRUE(testsupport::write_file(plain, std::string(4096, '\0')));
  std::string absent = dir / "absent";
  // Both lists begin with a good disk, so the check for an untouched area below shows that the
  // whole list is examined before the first copy is written.
  const char *missing[2] = {paths[0].c_str(), absent.c_str()};
  const char *mixed[2] = {paths[0].c_str(), plain.c_str()};
  EXPECT_EQ(dcr_ctl_write_to_file(2, missing, sys), DCR_CTL_EC_OPEN);
  EXPECT_EQ(dcr_ctl_write_to_file(2, mixed, sys), DCR_CTL_EC_OPEN);
  EXPECT_EQ(dcr_ctl_write_to_file(0, missing, sys), DCR_CTL_EC_OPEN);
  EXPECT_TRUE(all_zero(area(fd[0], 0, DCR_CTL_HDR_LEN)));  // nothing written

  EXPECT_EQ(dcr_cfg_sys_init_from_dcr(absent.c_str(), 0), DCR_CTL_EC_OPEN);
  // Just the sign is checked: the plain file must be refused, with whichever code.
  EXPECT_LT(dcr_cfg_sys_init_from_dcr(plain.c_str(), 0), 0);
  EXPECT_EQ(sys->grp_lst.first, nullptr);
  // No control header at the set's base: the one at the old offset (the
  // set header at 0 here) is taken and fails its checks.
  EXPECT_EQ(dcr_cfg_sys_init_from_dcr(paths[0].c_str(), 0), DCR_CTL_EC_CORRUPT);
  EXPECT_EQ(sys->grp_lst.first, nullptr);
}

TEST_F(DcrCtl, VersionOneDiskWrittenAndReadBack) {
  // A version-1 disk: its header at 0, the area at 8 MiB.
  std::string path = dir / "v1.dcr";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  fds.push_back(fd);
  ASSERT_EQ(::ftruncate(fd, (off_t)(DCR_AREA_DISK_OFFSET + DCR_AREA_LEN)), 0);
  // Only the header sector is prepared. This form has no path table or extent descriptors here, so
  // the area is found by its fixed offset.
  std::vector<udbyte> s0(512, 0);
  kx_le_put_u16(&s0[DCR_DISK_OFF_GROUP_ID], DCR_DISK_GROUP_ID_DCR);
  kx_le_put_u32(&s0[DCR_DISK_OFF_VERSION], DCR_DISK_VER_4099);
  kx_le_put_u32(&s0[DCR_DISK_OFF_MAGIC], DCR_DISK_MAGIC);
  seal(s0.data(), DCR_DISK_OFF_CHECKSUM);
  pwrite_all(fd, 0, s0.data(), 512);

  const char *p = path.c_str();
  ASSERT_EQ(dcr_ctl_write_to_file(1, &p, sys), 0);
  std::vector<udbyte> hdr = pread_all(fd, DCR_AREA_DISK_OFFSET, DCR_CTL_HDR_LEN);
  EXPECT_EQ(dcr_ctl_hdr_get_sig(hdr.data()), DCR_CTL_SIG);
  // Below the version-3 form each endpoint keeps its own load path.
  std::vector<udbyte> asm0 = pread_all(fd, DCR_AREA_DISK_OFFSET + DCR_EP_AREA_ASM, 0x800);
  EXPECT_STREQ((const char *)asm0.data() + DCR_EP_OFF_ASM_LOAD_PATH, "/dev/raw_asm");

  dcr_cfg_sys_destroy();
  // Reads into an emptied configuration, so /dev/raw_asm below must have come from the disk.
  ASSERT_EQ(dcr_cfg_sys_init_from_dcr(p, 0), 0);
  ASSERT_EQ(sys->grp_lst.count, 3u);
  EXPECT_STREQ(sys->grp_lst.first->next->ep_lst.first->asm_load_path, "/dev/raw_asm");
  EXPECT_EQ(sys->grp_lst.last->ep_lst.first->timestamp, 1u);
}

// --- a writer killed at each record write onto three copies -----------------

// Copies reached as files of the distributed file system, whose table counts
// the writes of the process and kills it before write number g_kill_at.
std::string g_dfs_dir;
long g_writes = 0;
long g_kill_at = 0;

os_handle dfs_open(const char *path, sdint4, sdint4) {
  // Skips the two characters "$/", so "$/d0/disk0.asm" opens d0/disk0.asm under g_dfs_dir. The
  // mode arguments are ignored and the file is opened for reading and writing.
  return ::open((g_dfs_dir + "/" + (path + 2)).c_str(), O_RDWR);
}
// The functions of this table return 1 for success and 0 for failure, the reverse of close(). A
// short read or write counts as a failure too.
sdint4 dfs_close(os_handle h) { return ::close(h) == 0; }
sdint4 dfs_read(os_handle h, sdint8 off, void *buf, udint4 len) {
  return ::pread(h, buf, len, off) == (ssize_t)len;
}
sdint4 dfs_write(os_handle h, sdint8 off, const void *buf, udint4 len) {
  // The count is raised before the comparison, so writes are numbered from 1 and a g_kill_at of 0
  // never matches. The signal comes before the pwrite: a kill at 5 leaves writes 1 to 4 in the
  // file and nothing of the fifth.
  if (++g_writes == g_kill_at) ::raise(SIGKILL);
  return ::pwrite(h, buf, len, off) == (ssize_t)len;
}

TEST_F(DcrCtl, KilledWriterLeavesTheOldOrTheNewMajorityNeverAMix) {
  int fd[3];
  set3(fd);
  std::string names[3];
  // Cuts off the temporary directory and its slash, leaving "d0/disk0.asm", which dfs_open joins
  // to g_dfs_dir again.
  for (int i = 0; i < 3; i++) names[i] = paths[i].substr(dir.path.size() + 1);
  udint8 bases[3] = {k_base, k_base, k_base};
  ASSERT_EQ(dcr_ctl_write_copies(3, fd, bases, DCR_CTL_EP_VER_V3, sys, sys, 1), 0);
  const std::vector<udbyte> old_area = area(fd[0], 0, DCR_AREA_LEN);

  // The new configuration moves a port and renames a group.
  sys->grp_lst.first->ep_lst.first->port = 9441;
  strcpy(sys->grp_lst.last->name, "GRP_DB2");
  sys->oguid = 777;

  os_file_vtab tab{};
  tab.open = dfs_open;
  tab.close = dfs_close;
  tab.read_by_offset = dfs_read;
  tab.write_by_offset = dfs_write;
  os_file_dfs_vtab_reg(&tab);
  g_dfs_dir = dir.path;

  // Runs the writer in a child killed before write kill_at (0: never);
  // true when it finished.
  auto run = [&](long kill_at) {
    pid_t pid = fork();
    if (pid == 0) {
      // The child works on its own copy of memory, so the raised write count and timestamps are
      // lost with it. Each run therefore starts from the same sys and produces the same bytes,
      // which lets one new_area serve for all kills.
      g_kill_at = kill_at;
      os_handle h[3];
      for (int i = 0; i < 3; i++)
        h[i] = os_file_open_real((std::string("$/") + names[i]).c_str(), OS_FILE_MODE_WRITE, 0,
                                 __FILE__, __LINE__);
      // _exit ends the child without static destructors and without flushing buffers inherited
      // from the parent. The child must not return into the test, where it would go on as a second
      // runner.
      _exit(dcr_ctl_write_copies(3, h, bases, DCR_CTL_EP_VER_V3, sys, sys, 1) == 0 ? 0 : 1);
    }
    int st = 0;
    EXPECT_EQ(waitpid(pid, &st, 0), pid);
    // Death by a signal returns false, which the loop reads as not finished; a signal other than
    // SIGKILL is also recorded as a failure.
    if (WIFSIGNALED(st)) {
      EXPECT_EQ(WTERMSIG(st), SIGKILL);
      return false;
    }
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    return true;
  };
  // The areas mapped: the writes of a child show at once, and a reset puts
  // back only the pages it changed.
  const udbyte *map[3];
  for (int i = 0; i < 3; i++) {
    // The offset has to be a multiple of the page size, which 8 MiB is. MAP_SHARED makes the
    // mapping show the file's contents and carries the copies made by reset back to the file.
    void *m = mmap(nullptr, DCR_AREA_LEN, PROT_READ | PROT_WRITE, MAP_SHARED, fd[i], k_base);
    ASSERT_NE(m, MAP_FAILED);
    map[i] = (const udbyte *)m;
  }
  auto reset = [&] {
    for (const udbyte *m : map)
      for (udint4 off = 0; off < DCR_AREA_LEN; off += 4096)
        if (memcmp(m + off, old_area.data() + off, 4096) != 0)
          memcpy((udbyte *)m + off, old_area.data() + off, 4096);
  };

  // An undisturbed run supplies the new area that the killed runs are compared with.
  ASSERT_TRUE(run(0));
  const std::vector<udbyte> new_area = area(fd[0], 0, DCR_AREA_LEN);
  ASSERT_NE(new_area, old_area);
  int mixed_seen = 0, none_seen = 0, last_state = -1;
  bool finished = false;
  // If the writer makes N writes, runs 1 to N are killed and run N + 1 completes and ends the
  // loop, so the test needs no write count of its own.
  for (long k = 1; !finished; k++) {
    SCOPED_TRACE(k);
    reset();
    finished = run(k);
    int n_old = 0, n_new = 0;
    for (const udbyte *m : map) {
      n_old += memcmp(m, old_area.data(), DCR_AREA_LEN) == 0;
      n_new += memcmp(m, new_area.data(), DCR_AREA_LEN) == 0;
    }
    // At most one copy is a mix, so no two copies agree on one.
    ASSERT_GE(n_old + n_new, 2);
    // Counts the kills that left exactly one copy neither old nor new.
    mixed_seen += n_old + n_new == 2;
    // The content vote of the set check: two of three agreeing decide;
    // with old, mix and new nothing does. It reads every area whole, so it
    // runs where the copies change state and at every 16th kill.
    int state = n_old * 4 + n_new;
    bool vote = state != last_state || k % 16 == 0 || finished;
    last_state = state;
    if (!vote) continue;
    udint8 offs[3];
    // Out of range on purpose: if the check succeeds without setting src, the ASSERT_LT below
    // catches it before src is used as an index.
    udint2 src = 9;
    udint4 ver = 0;
    sdint4 rc = dcr3_dcrv_check_and_get(3, fd, offs, nullptr, nullptr, &ver, nullptr, 1, &src);
    // Reached with one old, one mixed and one new copy. No two agree, so the check has to fail
    // rather than pick one.
    if (n_old < 2 && n_new < 2) {
      none_seen++;  // of the votes run
      EXPECT_EQ(rc, DCR3_EC_CHECKSUM);
    } else {
      ASSERT_EQ(rc, 0);
      ASSERT_LT(src, 3);
      EXPECT_TRUE(memcmp(map[src], old_area.data(), DCR_AREA_LEN) == 0 ||
                  memcmp(map[src], new_area.data(), DCR_AREA_LEN) == 0);
    }
  }
  // Must come before tab goes out of scope, since the registration was given its address.
  os_file_dfs_vtab_reg(nullptr);
  for (const udbyte *m : map) munmap((void *)m, DCR_AREA_LEN);
  // Guards the test itself: without a torn copy and an undecided vote among the kills, the checks
  // in the loop would have passed on easy states alone.
  EXPECT_GT(mixed_seen, 0);
  EXPECT_GT(none_seen, 0);
}

}  // namespace
