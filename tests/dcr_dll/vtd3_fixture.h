// A fixture writer for copies of a mirrored disk set, laid out byte by
// byte from the on-disk tables as sparse ".asm" files, and access to the
// sectors of a copy's voting area.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "dcr_dll/vtd3_sys.h"
#include "os/os_checksum.h"

namespace vtd3fix {

using bytes = std::vector<udbyte>;

constexpr size_t kMiB = 0x100000;

inline void put16(udbyte *p, unsigned v) {
  p[0] = (udbyte)v;
  p[1] = (udbyte)(v >> 8);
}
inline void put32(udbyte *p, udint4 v) {
  for (int i = 0; i < 4; i++) p[i] = (udbyte)(v >> (8 * i));
}
inline void seal(udbyte *sec, udint4 n) { put32(sec + n, os_file_gen_checksum(sec, n, 4)); }

// One copy of a set, written byte by byte from the layout.
struct Copy {
  std::string path;
  unsigned index = 0;
  udint4 gen = 0x5EED;
  udint4 counter = 3;
  unsigned n_copy = 3;
  std::vector<std::string> table;  // paths by disk index
  unsigned au_mib = 1;
  unsigned aud_au_mib = 1;
  udint4 magic = VTD3_MAGIC;
  udint4 version = VTD3_DISK_VER;
  unsigned gid = VTD3_GROUP_ID;
  unsigned aud_gid = VTD3_GROUP_ID;
  unsigned aud_two = 2;
  unsigned aud_small = 4;
  unsigned hdr_one = 1;
  bool bad_hdr_sum = false;
  bool bad_aud_sum = false;
  udint4 dir_au = 2;
  unsigned entry = 13;  // directory entry of the voting area
  bool bad_entry_sum = false;
  udint4 x = 8;  // first AU of the voting area
  unsigned owner = 13;
  udbyte flag = 0;
  int check_delta = 0;  // added to the descriptor's check value

  void write() const {
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, (off_t)(x + 2) * kMiB), 0);
    bytes s0(512, 0);
    put16(&s0[VTD3_HDR_OFF_AU], au_mib);
    put16(&s0[VTD3_HDR_OFF_INDEX], index);
    put32(&s0[VTD3_HDR_OFF_VER], version);
    put32(&s0[VTD3_HDR_OFF_MAGIC], magic);
    put16(&s0[VTD3_HDR_OFF_GID], gid);
    put32(&s0[VTD3_HDR_OFF_GEN], gen);
    put16(&s0[VTD3_HDR_OFF_ONE], hdr_one);
    seal(s0.data(), VTD3_HDR_CHECK_LEN);
    if (bad_hdr_sum) s0[VTD3_HDR_CHECK_LEN] ^= 1;
    // The descriptor of AU x: in sector 0 after the header fields (x >= 8).
    size_t d = (size_t)x * 32;
    ASSERT_GE(d, 256u);
    ASSERT_LT(d, kMiB);
    bytes ds(512, 0);
    udbyte *dp = d < 512 ? &s0[d] : &ds[d % 512];
    put16(dp + 24, owner);
    dp[26] = flag;
    udint4 sum = os_file_gen_checksum(dp, 30, 4);
    put16(dp + 30, (unsigned)(((sum & 0xFFFF) + 0x1111 + check_delta) & 0xFFFF));
    ASSERT_EQ(pwrite(fd, s0.data(), 512, 0), 512);
    if (d >= 512) {
      ASSERT_EQ(pwrite(fd, ds.data(), 512, (off_t)(d - d % 512)), 512);
    }

    bytes aud(512, 0);
    put16(&aud[VTD3_AUD_OFF_GID], aud_gid);
    put32(&aud[VTD3_AUD_OFF_GEN], gen);
    put32(&aud[VTD3_AUD_OFF_COUNTER], counter);
    put16(&aud[VTD3_AUD_OFF_TWO], aud_two);
    put16(&aud[VTD3_AUD_OFF_AU], aud_au_mib);
    put16(&aud[VTD3_AUD_OFF_N_COPY], n_copy);
    put16(&aud[VTD3_AUD_OFF_SMALL], aud_small);
    put32(&aud[VTD3_AUD_OFF_DIR_AU], dir_au);
    seal(aud.data(), VTD3_SEC_CHECK_LEN);
    if (bad_aud_sum) aud[VTD3_SEC_CHECK_LEN] ^= 1;
    size_t au = (size_t)au_mib * kMiB;
    ASSERT_EQ(pwrite(fd, aud.data(), 512, (off_t)au), 512);

    bytes tab(5 * 512, 0);
    for (size_t k = 0; k < table.size() && k < 5; k++)
      std::memcpy(&tab[k * 512], table[k].c_str(), table[k].size());
    ASSERT_EQ(pwrite(fd, tab.data(), tab.size(), (off_t)VTD3_PATH_TABLE_OFF), (ssize_t)tab.size());

    bytes ent(512, 0);
    put16(&ent[VTD3_DIR_OFF_K], entry);
    put16(&ent[VTD3_DIR_OFF_SMALL], 1);
    put32(&ent[VTD3_DIR_OFF_X], x);
    seal(ent.data(), VTD3_SEC_CHECK_LEN);
    if (bad_entry_sum) ent[0] ^= 0x40;
    ASSERT_EQ(pwrite(fd, ent.data(), 512, (off_t)(dir_au * au + (entry - 1) * 512)), 512);
    ::close(fd);
  }
};

inline bytes area_sector(const Copy &c, int k) {
  bytes b(512);
  int fd = ::open(c.path.c_str(), O_RDONLY);
  EXPECT_EQ(pread(fd, b.data(), 512, (off_t)(c.x * kMiB + k * 512)), 512);
  ::close(fd);
  return b;
}
inline void put_area_sector(const Copy &c, int k, const bytes &b) {
  int fd = ::open(c.path.c_str(), O_WRONLY);
  EXPECT_EQ(pwrite(fd, b.data(), 512, (off_t)(c.x * kMiB + k * 512)), 512);
  ::close(fd);
}
// A sealed sector with this sequence and payload byte.
inline bytes sealed_sector(udint8 seq, udbyte fill) {
  bytes b(512, fill);
  for (int i = 0; i < 8; i++) b[i] = (udbyte)(seq >> (8 * i));
  put32(&b[504], 0);
  seal(b.data(), 508);
  return b;
}

struct alignas(512) Buf {
  udbyte b[64 * 1024];
};

}  // namespace vtd3fix
