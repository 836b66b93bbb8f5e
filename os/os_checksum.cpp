#include "os/os_checksum.h"

#include <array>

#include "base/kx_base.h"
#include "base/kx_le.h"
#include "base/utl_crc.h"

namespace {

// Sixteen tables: t[k][x] is the CRC of byte x followed by k zero bytes, so
// sixteen bytes are folded in one step instead of a chain of sixteen.
using crc16_tables = std::array<std::array<udint2, 256>, 16>;

constexpr crc16_tables make_crc16_tables() {
  crc16_tables t{};
  for (udint4 i = 0; i < 256; i++) {
    udint2 c = static_cast<udint2>(i);
    for (int k = 0; k < 8; k++) c = (c & 1) ? static_cast<udint2>((c >> 1) ^ 0xA001) : c >> 1;
    t[0][i] = c;
  }
  for (size_t k = 1; k < 16; k++)
    for (udint4 i = 0; i < 256; i++)
      t[k][i] = static_cast<udint2>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
  return t;
}

constexpr crc16_tables kCrc16 = make_crc16_tables();

// The bytes are taken from the last to the first. Eight bytes loaded below
// position i hold the next byte of that order in their top bits.
udint4 crc16_backwards(const udbyte *p, udint4 len) {
  udint4 crc = 0;
  size_t i = len;
  const auto &t = kCrc16;
  for (; i >= 16; i -= 16) {
    udint8 a = kx_le_get_u64(p + i - 8);
    udint8 b = kx_le_get_u64(p + i - 16);
    crc = t[15][(a >> 56) ^ (crc & 0xFF)] ^ t[14][((a >> 48) & 0xFF) ^ (crc >> 8)] ^
          t[13][(a >> 40) & 0xFF] ^ t[12][(a >> 32) & 0xFF] ^ t[11][(a >> 24) & 0xFF] ^
          t[10][(a >> 16) & 0xFF] ^ t[9][(a >> 8) & 0xFF] ^ t[8][a & 0xFF] ^ t[7][b >> 56] ^
          t[6][(b >> 48) & 0xFF] ^ t[5][(b >> 40) & 0xFF] ^ t[4][(b >> 32) & 0xFF] ^
          t[3][(b >> 24) & 0xFF] ^ t[2][(b >> 16) & 0xFF] ^ t[1][(b >> 8) & 0xFF] ^ t[0][b & 0xFF];
  }
  for (; i > 0; i--) crc = (crc >> 8) ^ t[0][(crc ^ p[i - 1]) & 0xFF];
  return 0x80000000u | crc;
}

udint4 byte_sum(const udbyte *p, udint4 len) {
  udint4 sum = 0;
  for (udint4 i = 0; i < len; i++) sum += p[i];
  return sum;
}

udint4 crc_update(sdint4 type, udint4 crc, const void *p, size_t len) {
  return type == 1 ? kx::crc32_update(crc, p, len) : kx::crc32c_short(crc, p, len);
}

}  // namespace

udint4 os_file_gen_checksum(const void *buf, udint4 len, sdint4 kind) {
  if (buf == nullptr && len != 0) return 0;
  const udbyte *p = static_cast<const udbyte *>(buf);
  switch (kind) {
    case OS_CHECKSUM_BYTE_SUM:
      return byte_sum(p, len);
    case OS_CHECKSUM_CRC16:
      return crc16_backwards(p, len);
    default:
      return 0;
  }
}

udint4 os_file_gen_page_checksum(const void *page, sdint4 type, udint4 len) {
  if (page == nullptr || len <= 8) return 0;
  const udbyte *p = static_cast<const udbyte *>(page);
  size_t n = len - 8;
  // The checksum word at offset 24 counts as zero.
  static const udbyte zero[4] = {0, 0, 0, 0};
  if (n <= 24) return crc_update(type, 0, p, n);
  size_t word = n - 24 < 4 ? n - 24 : 4;
  udint4 crc = crc_update(type, 0, p, 24);
  crc = crc_update(type, crc, zero, word);
  return crc_update(type, crc, p + 24 + word, n - 24 - word);
}

udint4 os_file_gen_page_checksum_new(const void *block, sdint4 type, udint4 len) {
  if (block == nullptr || len == 0) return 0;
  return crc_update(type, 0, block, len);
}
