// Records of the cluster-resource disk read and written through their
// accessors, against reference records built from the layout tables.
#include "dcr_dll/dcr_rec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A reference record is a list of offsets and values. The included tables are arrays of this type,
// so it has to be declared before them.
struct dcr_golden_byte {
  unsigned off;
  unsigned char val;
};

#include "dcr_dll/dcr_golden.inc"

// The array's length is deduced from the argument. Offsets that are not listed stay 0, and each
// listed one must be below len.
template <size_t N>
std::vector<udbyte> build(const dcr_golden_byte (&bytes)[N], size_t len) {
  std::vector<udbyte> r(len, 0);
  for (const auto &b : bytes) r[b.off] = b.val;
  return r;
}

// The length is capped at n, so a field filled to its last byte, without a NUL, is not read beyond
// its end.
std::string text(const char *p, size_t n) { return std::string(p, strnlen(p, n)); }

TEST(DcrRec, ControlHeaderFields) {
  auto h = build(golden_ctl_bytes, 4096);
  // The signature's value spells "KxHR" from its most significant byte;
  // stored little-endian it is 52 48 78 4B on disk.
  EXPECT_EQ(dcr_ctl_hdr_get_sig(h.data()), 0x4B784852u);
  // The raw bytes are compared as well, so the byte order on disk is tested without relying on the
  // accessor.
  EXPECT_EQ(std::vector<udbyte>(h.begin(), h.begin() + 4),
            (std::vector<udbyte>{0x52, 0x48, 0x78, 0x4B}));
  EXPECT_EQ(dcr_ctl_hdr_get_ver(h.data()), 261);
  EXPECT_EQ(dcr_ctl_hdr_get_n_group(h.data()), 3);
  EXPECT_EQ(dcr_ctl_hdr_get_oguid(h.data()), 0x1122334455667788ull);
  EXPECT_EQ(dcr_ctl_hdr_get_dcr_mode(h.data()), 1);
  char path[300];
  // The filler makes a copy that runs past the field visible at path[256].
  memset(path, 'x', sizeof path);
  dcr_hdr_get_vtd_path(h.data(), path);
  EXPECT_EQ(text(path, 256), "/shared/vote.asm");
  EXPECT_EQ(path[256], 'x') << "exactly 256 bytes are copied";
  EXPECT_EQ(dcr_ctl_hdr_get_checksum(h.data()), dcr_rec_checksum(h.data(), 4092));
}

TEST(DcrRec, GroupFieldsAndNameFillingItsArray) {
  auto g = build(golden_grp_bytes, 4096);
  EXPECT_EQ(dcr_grp_get_group_type(g.data()), DCR_GRP_TYPE_ASM);
  EXPECT_EQ(dcr_grp_get_n_ep(g.data()), 3);
  EXPECT_EQ(dcr_grp_get_err_n_ep(g.data()), 1);
  EXPECT_EQ(dcr_grp_get_disk_check_err_count(g.data()), -7);
  udbyte arr[17];
  // The array has one byte more than the 16 that are copied, and its filler must survive.
  memset(arr, 0xEE, sizeof arr);
  dcr_grp_get_ep_arr(g.data(), arr);
  EXPECT_EQ(std::vector<udbyte>(arr, arr + 4), (std::vector<udbyte>{3, 5, 9, 0}));
  EXPECT_EQ(arr[16], 0xEE);
  dcr_grp_get_err_ep_arr(g.data(), arr);
  EXPECT_EQ(arr[0], 5);
  // This place held 5 after the previous call; the 0 shows that the unused places are copied too,
  // not only the counted ones.
  EXPECT_EQ(arr[1], 0);
  char name[130];
  memset(name, 'x', sizeof name);
  dcr_grp_get_grp_name(g.data(), name);
  EXPECT_EQ(std::string(name, 128), std::string(128, 'G'));
  EXPECT_EQ(name[128], 'x') << "a full name has no NUL and nothing is added";
  EXPECT_EQ(dcr_grp_get_checksum(g.data()), dcr_rec_checksum(g.data(), 4092));
}

TEST(DcrRec, GroupSettersRebuildTheReference) {
  auto want = build(golden_grp_bytes, 4096);
  std::vector<udbyte> g(4096, 0);
  // The places that are not listed are 0, as they are in the reference record.
  udbyte eps[16] = {3, 5, 9};
  udbyte errs[16] = {5};
  dcr_grp_set_group_type(g.data(), 3);
  dcr_grp_set_grp_name(g.data(), std::string(200, 'G').c_str());  // cut at 128
  dcr_grp_set_n_ep(g.data(), 3);
  dcr_grp_set_ep_arr(g.data(), eps);
  dcr_grp_set_err_n_ep(g.data(), 1);
  dcr_grp_set_err_ep_arr(g.data(), errs);
  dcr_grp_set_disk_check_err_count(g.data(), -7);
  // The checksum is set last because it covers the fields stored above.
  dcr_grp_set_checksum(g.data(), dcr_rec_checksum(g.data(), 4092));
  // Comparing the whole record also catches a setter that writes outside its own field.
  EXPECT_EQ(g, want);

  // A shorter name replaces the old one whole, NUL-padded.
  dcr_grp_set_grp_name(g.data(), "asm_grp");
  char name[128];
  dcr_grp_get_grp_name(g.data(), name);
  // Seven letters and 121 NULs make 128, so no "G" of the longer name is left behind.
  EXPECT_EQ(std::string(name, 128), "asm_grp" + std::string(121, '\0'));
}

TEST(DcrRec, EndpointFields) {
  auto e = build(golden_ep_bytes, 65536);
  // 513 is 0x0201, so two swapped bytes would read as 258.
  EXPECT_EQ(dcr_ep_get_ep_seqno(e.data()), 513);
  EXPECT_EQ(dcr_ep_get_ep_lsnr_port(e.data()), 5236);
  EXPECT_EQ(dcr_ep_get_ep_check_port(e.data()), 9341);
  EXPECT_EQ(dcr_ep_get_ep_shm_key(e.data()), -12345);
  EXPECT_EQ(dcr_ep_get_ep_shm_size(e.data()), 1 << 30);
  // The getters share one signature, which lets one loop test both widths. The accessor returns
  // the host name as stored, with its brackets.
  struct {
    void (*get)(const udbyte *, char *);
    size_t width;
    const char *want;
  } texts[] = {
      {dcr_ep_get_ep_name, 128, "db_ep0"},          {dcr_ep_get_ep_hostname, 128, "[fe80::1]"},
      {dcr_ep_get_ep_vip, 128, "192.0.2.10"},       {dcr_ep_get_ep_vip_netmask, 128, "255.255.0.0"},
      {dcr_ep_get_asm_load_path, 256, "/asm/load"}, {dcr_ep_get_dcr_bak_path, 256, "/bak/dcr"},
  };
  for (const auto &t : texts) {
    char buf[300];
    memset(buf, 'x', sizeof buf);
    t.get(e.data(), buf);
    EXPECT_EQ(text(buf, t.width), t.want);
    EXPECT_EQ(buf[t.width], 'x') << t.want;
  }
}

TEST(DcrRec, ChecksumsAndTheZeroExemption) {
  auto e = build(golden_ep_bytes, 65536);
  udint4 stored = dcr_ep_get_ep_checksum(e.data());
  // Writers cover every byte before the checksum; version-1 readers only
  // the first 4,092, which the byte at 0xFF00 does not reach.
  EXPECT_EQ(dcr_rec_checksum(e.data(), DCR_EP_CHECK_LEN_V3), stored);
  EXPECT_EQ(dcr_rec_checksum(e.data(), DCR_EP_CHECK_LEN_V1), golden_ep_sum_v1);
  EXPECT_NE(golden_ep_sum_v1, stored);
  EXPECT_TRUE(dcr_rec_checksum_ok(e.data(), DCR_EP_CHECK_LEN_V1, golden_ep_sum_v1));
  EXPECT_FALSE(dcr_rec_checksum_ok(e.data(), DCR_EP_CHECK_LEN_V1, stored));

  // Every kind-4 value has bit 31 set, so 0 means "never checksummed".
  std::vector<udbyte> zero(4096, 0);
  // The CRC of zeros is 0 and only bit 31 is left, so even an empty record has a sum that differs
  // from 0.
  EXPECT_NE(dcr_rec_checksum(zero.data(), 4092) & 0x80000000u, 0u);
  EXPECT_TRUE(dcr_rec_checksum_ok(zero.data(), 4092, dcr_grp_get_checksum(zero.data())));

  // A bit flipped anywhere in the covered bytes is caught.
  auto g = build(golden_grp_bytes, 4096);
  // The offsets are the first byte, the endpoint count, the byte after the failed list, one far
  // behind the fields, and the last covered byte; the stored sum starts at 4092.
  for (unsigned off : {0u, 130u, 164u, 2000u, 4091u}) {
    auto f = g;
    f[off] ^= 0x10;
    EXPECT_FALSE(dcr_rec_checksum_ok(f.data(), 4092, dcr_grp_get_checksum(f.data()))) << off;
  }
}

TEST(DcrRec, AreaOffsets) {
  // An endpoint offset is 0x101000 plus 0x100000 for each type above 2 and 0x10000 for each slot:
  // type 3, slot 1 gives 0x211000. Types outside 2 to 4 give 0, where the control header lies.
  struct {
    udint4 got, want;
  } cases[] = {
      {dcr_grp_area_off(0), 0x1000},      {dcr_grp_area_off(1), 0x2000},
      {dcr_grp_area_off(255), 0x100000},  {dcr_ep_area_off(2, 0), 0x101000},
      {dcr_ep_area_off(2, 15), 0x1F1000}, {dcr_ep_area_off(3, 1), 0x211000},
      {dcr_ep_area_off(4, 15), 0x3F1000}, {dcr_ep_area_off(1, 0), 0},
      {dcr_ep_area_off(5, 0), 0},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.want);
  // The last endpoint record ends where the area does.
  EXPECT_EQ(dcr_ep_area_off(4, 15) + DCR_EP_LEN, DCR_AREA_LEN);
}

TEST(DcrRec, ArrayLookupsAndVersion) {
  udbyte arr[16];
  // The values start at 100, so a lookup that returned the position itself would be noticed.
  for (int i = 0; i < 16; i++) arr[i] = (udbyte)(100 + i);
  struct {
    // Only the low byte of the position counts: 0x103 becomes 3 and finds 103. From 16 on the
    // result is 0xFF, and the array is not read.
    udint4 pos;
    udbyte want;
  } cases[] = {{0, 100}, {15, 115}, {0x103, 103}, {16, 0xFF}, {255, 0xFF}};
  for (const auto &c : cases) {
    EXPECT_EQ(dcr_dll_get_dcr_seqno_by_ep_seqno(c.pos, arr), c.want) << c.pos;
    EXPECT_EQ(dcr_dll_get_ep_seqno_by_dcr_seqno(c.pos, arr), c.want) << c.pos;
  }
  EXPECT_EQ(dcr_dll_get_version(), 261);
}

}  // namespace
