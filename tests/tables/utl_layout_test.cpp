/*
 * Checks by table how the bits of a row id are shared out between its ep, hp and real numbers, and
 * how BFILE texts of the form directory:file, with an optional id, are tested, split and cut. Each
 * table row holds an input and what the call must return and write. Where a length is an in-out
 * argument, the loop sets it afresh from the text and compares it after the call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pub/utl_bfile.h"
#include "pub/utl_rowid.h"

namespace {

// With f2 set, the ep and hp numbers share 20 bits and the real number has 44; otherwise they
// share 16 and it has 48. Five sites need 3 ep bits, since 2 bits number just four, so with f2 the
// largest hp is 17 bits of ones, 0x1FFFF.
TEST(Rowid, Layout) {
  const struct {
    udint4 sites;
    int f1, f2;
    udint4 ep_bits, max_ep, max_hp, real_bits;
  } cases[] = {
      // Both flags clear: no ep number whatever the sites.
      {1, 0, 0, 0, 0, 0xFFFE, 48},
      {8, 0, 0, 0, 0, 0xFFFE, 48},
      {1, 1, 0, 0, 0, 0xFFFF, 48},
      {2, 1, 0, 1, 1, 0x7FFF, 48},
      {3, 1, 0, 2, 3, 0x3FFF, 48},
      {4, 0, 1, 2, 3, 0x3FFFF, 44},
      {5, 0, 1, 3, 7, 0x1FFFF, 44},
      {1024, 1, 1, 10, 1023, 0x3FF, 44},
      {65536, 1, 0, 16, 0xFFFF, 0, 48},
      {70000, 1, 0, 17, 0x1FFFF, 0, 48},  // no room left for an hp number
      {1u << 20, 0, 1, 20, 0xFFFFF, 0, 44},
  };
  for (const auto &c : cases) {
    udint4 bits = utl_rowid_get_n_bits_for_epno_org(c.sites, c.f1, c.f2);
    EXPECT_EQ(bits, c.ep_bits) << c.sites << " " << c.f1 << c.f2;
    EXPECT_EQ(utl_rowid_get_max_epno_org(bits, c.f1, c.f2), c.max_ep) << c.sites;
    EXPECT_EQ(utl_rowid_get_max_hpno_org(c.sites, c.f1, c.f2), c.max_hp) << c.sites;
    EXPECT_EQ(utl_rowid_get_n_bits_for_real_org(c.sites, c.f1, c.f2), c.real_bits);
  }
  // A width of 32 must give all ones, which a plain 32-bit shift by 32 cannot do because C++
  // leaves it undefined.
  EXPECT_EQ(utl_rowid_get_max_epno_org(32, 1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(utl_rowid_get_max_epno_org(5, 0, 0), 0u);
}

// A missing file or directory still makes a valid text but sets the empty flag, while a missing or
// second colon makes it invalid. Trailing spaces are taken off the length: the 12 bytes of the
// second row become 9.
TEST(Bfile, IsValidStr) {
  const std::string d128(128, 'd'), f256(256, 'f');
  const struct {
    std::string text;
    int ok;
    udint4 len_after;
    int empty;
  } cases[] = {
      {"DIR:a.txt", 1, 9, 0},
      {"DIR:a.txt   ", 1, 9, 0},
      {":a.txt", 1, 6, 1},
      {"DIR:", 1, 4, 1},
      {"DIR: ", 1, 4, 1},
      {"DIR", 0, 3, 0},
      {"D:a:b", 0, 5, 0},
      {d128 + ":" + f256, 1, 385, 0},
      {d128 + "d:x", 0, 131, 0},       // directory of 129 bytes
      {"d:" + f256 + "f", 0, 259, 0},  // file of 257 bytes
      {"", 0, 0, 0},
  };
  for (const auto &c : cases) {
    udint4 len = static_cast<udint4>(c.text.size());
    // Starts at -1 so that a call that leaves it unset shows up, on invalid texts too.
    sdint4 empty = -1;
    EXPECT_EQ(utl_is_valid_bfile_str(c.text.data(), &len, &empty), c.ok) << c.text;
    EXPECT_EQ(len, c.len_after) << c.text;
    EXPECT_EQ(empty, c.empty) << c.text;
  }
  EXPECT_EQ(utl_is_valid_bfile_str(nullptr, nullptr, nullptr), 0);
}

// The id counts when it has exactly ten characters. Spaces among them are skipped, so three
// spaces, 12, two spaces, 3, a space and 4 give 1234. Another length, or a letter inside, gives id
// 0 and no error.
TEST(Bfile, Info) {
  const std::string d128(128, 'd'), f256(256, 'f');
  const struct {
    std::string text;
    int ret;
    const char *dir, *file;
    udint8 id;
  } cases[] = {
      {"DIR:a.txt", 0, "DIR", "a.txt", 0},
      {"DIR:a.txt:0000000042", 0, "DIR", "a.txt", 42},
      {"DIR:a.txt:   12  3 4", 0, "DIR", "a.txt", 1234},
      {"DIR:a.txt:9999999999", 0, "DIR", "a.txt", 9999999999ull},
      {"DIR:a.txt:00000x0042", 0, "DIR", "a.txt", 0},
      {"DIR:a.txt:42", 0, "DIR", "a.txt", 0},  // not 10 characters
      {"DIR:a.txt:", 0, "DIR", "a.txt", 0},
      {"nocolon", -2255, "", "", 0},
      {d128 + "d:x", -2255, "", "", 0},
      {"d:" + f256 + "f", -2255, "", "", 0},
  };
  for (const auto &c : cases) {
    char dir[129], file[257];
    udint8 id = 77;
    EXPECT_EQ(utl_get_bfile_info(c.text.data(), static_cast<udint4>(c.text.size()), dir, sizeof dir,
                                 file, sizeof file, &id),
              c.ret)
        << c.text;
    EXPECT_STREQ(dir, c.dir) << c.text;
    EXPECT_STREQ(file, c.file) << c.text;
    EXPECT_EQ(id, c.id) << c.text;
  }
  // Parts that are valid but do not fit the caller's buffers.
  char small[4], file[257];
  EXPECT_EQ(utl_get_bfile_info("LONGDIR:a", 9, small, sizeof small, file, sizeof file, nullptr),
            -6108);
  EXPECT_STREQ(small, "");
  // The buffers change places here: abcd needs five bytes with its terminator and small has four.
  EXPECT_EQ(utl_get_bfile_info("D:abcd", 6, file, sizeof file, small, sizeof small, nullptr),
            -6108);
  EXPECT_EQ(utl_get_bfile_info(nullptr, 3, file, sizeof file, small, sizeof small, nullptr), -2255);
}

// Digits after the second colon are not required for the cut: DIRECTORY:a: goes from 12 to 11.
TEST(Bfile, TruncId) {
  const struct {
    const char *text;
    udint4 len_after;
  } cases[] = {
      {"DIR:a.txt:0000000042", 9},
      {"DIR:a.txt", 9},
      {"D:a:b", 5} /* under 10 */,
      {"DIRECTORY:a:", 11},
  };
  for (const auto &c : cases) {
    udint4 len = static_cast<udint4>(strlen(c.text));
    EXPECT_EQ(utl_trunc_bfile_id(c.text, &len), 0);
    EXPECT_EQ(len, c.len_after) << c.text;
  }
}

// Stricter than the call above: both parts must be there and an id must be ten digits or spaces,
// so nine, eleven or an x among them give -2255. On failure the length stays as it came in.
TEST(Bfile, TruncIdEx) {
  const std::string d128(128, 'd'), f256(256, 'f');
  const struct {
    std::string text;
    int ret;
    udint2 len_after;
  } cases[] = {
      {"DIR:a.txt:0000000042", 0, 9},
      {"DIR:a.txt:          ", 0, 9},
      {"DIR:a.txt", 0, 9},
      {d128 + ":" + f256, 0, 385},
      {d128 + ":" + f256 + ":1234567890", 0, 385},
      {"DIR:a.txt:000000004", -2255, 19},
      {"DIR:a.txt:00000000421", -2255, 21},
      {"DIR:a.txt:00000x0042", -2255, 20},
      {":a.txt", -2255, 6},
      {"DIR:", -2255, 4},
      {"DIR::0000000042", -2255, 15},
      {"DIR", -2255, 3},
      {d128 + "d:x", -2255, 131},
      {"d:" + f256 + "f", -2255, 259},
      {"", -2255, 0},
  };
  for (const auto &c : cases) {
    udint2 len = static_cast<udint2>(c.text.size());
    EXPECT_EQ(utl_trunc_bfile_id_ex(c.text.data(), &len), c.ret) << c.text;
    EXPECT_EQ(len, c.len_after) << c.text;
  }
  EXPECT_EQ(utl_trunc_bfile_id_ex(nullptr, nullptr), -2255);
}

}  // namespace
