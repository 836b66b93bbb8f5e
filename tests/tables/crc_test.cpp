/*
 * Checks the CRC-32, CRC-32C and file checksum routines against outside references and against
 * each other. Fixed inputs pin the algorithms; seeded random buffers then compare the library's
 * forms with zlib, the table form or boost over many lengths and offsets. The CRC-32C table form
 * serves as a reference there, so that comparison rests on the fixed string that pins it. Page
 * checksums are checked by clearing the skipped bytes in a copy and taking a plain CRC.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <boost/crc.hpp>
#include <cstring>
#include <random>
#include <vector>

#include "base/utl_crc.h"
#include "os/os_checksum.h"

namespace {

using zlib_crc32_fn = unsigned long (*)(unsigned long, const unsigned char *, unsigned int);

// The library is loaded at run time on the first call, and the result, null included, is kept for
// later calls. The handle stays open, since closing it could unmap the function.
zlib_crc32_fn zlib_crc32() {
  static zlib_crc32_fn fn = [] {
    void *h = dlopen("libz.so.1", RTLD_NOW);
    return h ? reinterpret_cast<zlib_crc32_fn>(dlsym(h, "crc32")) : nullptr;
  }();
  return fn;
}

// Callers pass 9, not sizeof, which would count the closing NUL as a tenth byte.
const char kCheck[] = "123456789";

TEST(Crc, PublishedCheckValues) {
  EXPECT_EQ(utl_calc_crc32(kCheck, 9), 0xCBF43926u);
  EXPECT_EQ(utl_calc_crc32c(kCheck, 9), 0xE3069283u);
  EXPECT_EQ(kx::crc32_update_table(0, kCheck, 9), 0xCBF43926u);
  EXPECT_EQ(kx::crc32c_update_table(0, kCheck, 9), 0xE3069283u);
  // RFC 3720 B.4: 32 bytes of zeros and of 0xFF.
  unsigned char z[32] = {0}, ff[32];
  memset(ff, 0xFF, sizeof ff);
  EXPECT_EQ(utl_calc_crc32c(z, 32), 0x8A9136AAu);
  EXPECT_EQ(utl_calc_crc32c(ff, 32), 0x62A8AB43u);
}

TEST(Crc, NullAndEmptyGiveZero) {
  EXPECT_EQ(utl_calc_crc32(nullptr, 10), 0u);
  EXPECT_EQ(utl_calc_crc32(kCheck, 0), 0u);
  EXPECT_EQ(utl_calc_crc32c(nullptr, 10), 0u);
  EXPECT_EQ(utl_calc_crc32c(kCheck, 0), 0u);
}

// Every length up to a few blocks of each path, at odd offsets, against zlib
// for CRC-32 and against the table form for CRC-32C.
TEST(Crc, MatchesReferenceOnRandomBuffers) {
  zlib_crc32_fn ref = zlib_crc32();
  ASSERT_NE(ref, nullptr) << "libz.so.1 not found";
  std::mt19937 rng(7);
  // The 16 spare bytes keep the longest run, 70000 bytes from offset 7, inside the buffer.
  std::vector<unsigned char> buf(70000 + 16);
  for (auto &b : buf) b = static_cast<unsigned char>(rng());
  std::vector<size_t> lens;
  for (size_t n = 0; n <= 1200; n++) lens.push_back(n);
  for (size_t n : {3071u, 3072u, 3073u, 3455u, 3456u, 4096u, 9215u, 65536u, 70000u})
    lens.push_back(n);
  for (size_t len : lens) {
    for (size_t off : {0u, 1u, 7u}) {
      const unsigned char *p = buf.data() + off;
      ASSERT_EQ(utl_calc_crc32(p, static_cast<udint4>(len)),
                static_cast<udint4>(ref(0, p, static_cast<unsigned>(len))))
          << len << "+" << off;
      ASSERT_EQ(kx::crc32_update_table(0, p, len),
                static_cast<udint4>(ref(0, p, static_cast<unsigned>(len))))
          << len << "+" << off;
      ASSERT_EQ(utl_calc_crc32c(p, static_cast<udint4>(len)), kx::crc32c_update_table(0, p, len))
          << len << "+" << off;
      // The inline short form, from the start and running on from a value.
      ASSERT_EQ(kx::crc32c_short(0, p, len), kx::crc32c_update_table(0, p, len))
          << len << "+" << off;
      ASSERT_EQ(kx::crc32c_short(0x12345678u, p, len), kx::crc32c_update_table(0x12345678u, p, len))
          << len << "+" << off;
    }
  }
}

TEST(Crc, RunningFormJoinsPieces) {
  std::vector<unsigned char> buf(10000);
  std::mt19937 rng(11);
  for (auto &b : buf) b = static_cast<unsigned char>(rng());
  // A cut at 0 gives an empty first piece, which must leave the running value at 0.
  for (size_t cut : {0u, 1u, 63u, 64u, 1000u, 9999u}) {
    EXPECT_EQ(
        kx::crc32_update(kx::crc32_update(0, buf.data(), cut), buf.data() + cut, buf.size() - cut),
        kx::crc32_update(0, buf.data(), buf.size()));
    EXPECT_EQ(kx::crc32c_update(kx::crc32c_update(0, buf.data(), cut), buf.data() + cut,
                                buf.size() - cut),
              kx::crc32c_update(0, buf.data(), buf.size()));
  }
}

struct ChecksumCase {
  const char *data;
  udint4 len;
  sdint4 kind;
  udint4 expect;
};

TEST(Checksum, Kinds) {
  // Kind 3 adds unsigned bytes: 255 + 1 + 2 + 3 = 261, where signed ones would give 5. Kind 4 sets
  // the top bit even for no bytes, so its 0x80000000 differs from the plain 0 of kinds 1 and 99.
  const ChecksumCase cases[] = {
      // CRC-16/0xA001 of "987654321": the bytes are taken from the last.
      {kCheck, 9, 4, 0x800039D9u}, {kCheck, 0, 4, 0x80000000u}, {"\xFF\x01\x02\x03", 4, 3, 261u},
      {kCheck, 0, 3, 0u},          {kCheck, 9, 1, 0u},          {kCheck, 9, 99, 0u},
  };
  for (const auto &c : cases)
    EXPECT_EQ(os_file_gen_checksum(c.data, c.len, c.kind), c.expect) << c.kind << " " << c.len;
  // Null gives 0 without kind 4's top bit.
  EXPECT_EQ(os_file_gen_checksum(nullptr, 4, 4), 0u);
}

// Kind 4 folds sixteen bytes a step and the rest one by one: every length
// around those steps, at every alignment, against boost's CRC-16 over the
// bytes from the last to the first.
TEST(Checksum, Kind4MatchesBoostAtEveryLengthAndAlignment) {
  std::vector<unsigned char> buf(4200);
  std::mt19937 rng(5);
  for (auto &b : buf) b = static_cast<unsigned char>(rng());
  auto ref = [](const unsigned char *p, size_t len) {
    boost::crc_16_type crc;
    // The index runs from len to 1 and reads p[i - 1], because an unsigned i tested with i >= 0
    // would not end.
    for (size_t i = len; i > 0; i--) crc.process_byte(p[i - 1]);
    return 0x80000000u | crc.checksum();
  };
  std::vector<size_t> lens;
  for (size_t n = 0; n <= 70; n++) lens.push_back(n);
  for (size_t n : {127u, 128u, 129u, 255u, 256u, 257u, 383u, 384u, 400u, 1020u, 4092u, 4096u})
    lens.push_back(n);
  for (size_t off = 0; off < 8; off++)
    for (size_t len : lens)
      ASSERT_EQ(os_file_gen_checksum(buf.data() + off, static_cast<udint4>(len), 4),
                ref(buf.data() + off, len))
          << len << "+" << off;
}

TEST(Checksum, PageChecksumIgnoresWordAt24AndLastEightBytes) {
  std::vector<unsigned char> page(8192);
  std::mt19937 rng(3);
  for (auto &b : page) b = static_cast<unsigned char>(rng());
  // The copy stops at 8184 bytes, which drops the tail, so clearing the four bytes at 24 is enough
  // for a plain CRC to match.
  std::vector<unsigned char> zeroed(page.begin(), page.end() - 8);
  memset(zeroed.data() + 24, 0, 4);
  udint4 sum = os_file_gen_page_checksum(page.data(), 1, 8192);
  EXPECT_EQ(sum, utl_calc_crc32(zeroed.data(), 8184));
  EXPECT_EQ(os_file_gen_page_checksum(page.data(), 2, 8192), utl_calc_crc32c(zeroed.data(), 8184));
  // Storing the checksum at 24 or changing the tail leaves it unchanged.
  memcpy(page.data() + 24, &sum, 4);
  page[8191] ^= 0x5A;
  EXPECT_EQ(os_file_gen_page_checksum(page.data(), 1, 8192), sum);
  // Byte 100 lies inside the covered range, so this change must show.
  page[100] ^= 1;
  EXPECT_NE(os_file_gen_page_checksum(page.data(), 1, 8192), sum);
  // Short pages: the word is cut by the end of the covered range.
  for (udint4 len : {0u, 8u, 30u, 34u, 36u}) {
    std::vector<unsigned char> p(page.begin(), page.begin() + len);
    std::vector<unsigned char> z(p);
    for (size_t i = 24; i < 28 && i < z.size(); i++) z[i] = 0;
    // With len 34 the covered range is 26 bytes, so just bytes 24 and 25 of the word are in it;
    // with 30 it is 22 and the word lies outside. At 8 or less nothing is covered.
    udint4 covered = len > 8 ? len - 8 : 0;
    EXPECT_EQ(os_file_gen_page_checksum(p.data(), 1, len), utl_calc_crc32(z.data(), covered))
        << len;
  }
  EXPECT_EQ(os_file_gen_page_checksum(nullptr, 1, 8192), 0u);
}

TEST(Checksum, PageChecksumNew) {
  // This form skips nothing: all nine bytes count, as in the plain CRCs.
  EXPECT_EQ(os_file_gen_page_checksum_new(kCheck, 1, 9), 0xCBF43926u);
  EXPECT_EQ(os_file_gen_page_checksum_new(kCheck, 2, 9), 0xE3069283u);
  EXPECT_EQ(os_file_gen_page_checksum_new(nullptr, 1, 9), 0u);
}

}  // namespace
