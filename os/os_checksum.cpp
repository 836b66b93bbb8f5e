#include "os/os_checksum.h"

#include <array>

#include "base/kx_base.h"
#include "base/utl_crc.h"

namespace {

constexpr std::array<udint2, 256> make_crc16_table() {
  std::array<udint2, 256> t{};
  for (udint4 i = 0; i < 256; i++) {
    udint2 c = static_cast<udint2>(i);
    for (int k = 0; k < 8; k++) c = (c & 1) ? static_cast<udint2>((c >> 1) ^ 0xA001) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<udint2, 256> kCrc16 = make_crc16_table();

udint4 crc16_backwards(const udbyte *p, udint4 len) {
  udint2 crc = 0;
  for (udint4 i = len; i > 0; i--)
    crc = static_cast<udint2>((crc >> 8) ^ kCrc16[(crc ^ p[i - 1]) & 0xFF]);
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
