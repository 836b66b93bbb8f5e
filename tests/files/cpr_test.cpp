/*
 * Runs the compression wrappers against the real zlib and snappy libraries, which the wrappers
 * load at run time. Length arguments work both ways: the caller passes the capacity and gets the
 * size used back, so the tests set them again before a buffer is reused. The Loaded tests start
 * with both libraries in place, while the last two unload them and steer the loading themselves.
 * What is loaded is shared by the whole process, so those two load zlib again before they end.
 */
#include "pub/cpr.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "files_fixture.h"

using files_test::ScopedEnv;
using files_test::TempDir;

namespace {

// Gives n bytes that are the same on each call, as the generator starts from a fixed seed. Random
// bytes hardly compress, while the repeated 20-character text compresses well, so the two forms
// reach both ends of the output size.
std::string body(size_t n, bool random) {
  std::string s(n, '\0');
  std::mt19937 rng(12345);
  for (size_t i = 0; i < n; i++)
    s[i] = random ? static_cast<char>(rng()) : "the quick brown fox "[i % 20];
  return s;
}

// zlib itself, loaded beside the loader, to read what cpr_compress wrote.
int reference_uncompress(std::string &out, const std::vector<char> &in) {
  // Opened once and kept for the process, since later calls use the same handle.
  static void *z = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
  using fn = int (*)(unsigned char *, unsigned long *, const unsigned char *, unsigned long);
  auto f = reinterpret_cast<fn>(dlsym(z, "uncompress"));
  // The capacity goes in through n and the decoded size comes out of it, so the caller must size
  // out beforehand; it is then cut to what was written.
  unsigned long n = out.size();
  int rc = f(reinterpret_cast<unsigned char *>(out.data()), &n,
             reinterpret_cast<const unsigned char *>(in.data()), in.size());
  out.resize(n);
  return rc;
}

// The load runs before each of these tests, so it must also answer 1 when an earlier test has
// already loaded the libraries. A failed assertion here keeps the test body from running.
struct Loaded : testing::Test {
  void SetUp() override {
    ASSERT_EQ(cpr_zlib_load(), 1);
    ASSERT_EQ(cpr_snpy_load(), 1);
  }
};

TEST_F(Loaded, ZlibRoundTrips) {
  for (size_t n : {size_t(0), size_t(1), size_t(1024), size_t(65536), size_t(1 << 20)}) {
    for (bool random : {false, true}) {
      std::string in = body(n, random);
      // Incompressible input comes out slightly longer than it went in. For n = 0 this still
      // leaves 64 bytes, needed because even an empty zlib stream has a header and a checksum.
      std::vector<char> out(n + n / 100 + 64);
      udint4 len = out.size();
      ASSERT_EQ(cpr_compress(out.data(), &len, in.data(), n), 0) << n;
      out.resize(len);
      // One byte more than n, so that an output one byte too long shows up as a mismatch.
      std::string ref(n + 1, '\0');
      ASSERT_EQ(reference_uncompress(ref, out), 0);
      EXPECT_EQ(ref, in);
      std::string back(n + 16, '\0');
      udint4 back_len = back.size();
      ASSERT_EQ(cpr_uncompress(back.data(), &back_len, out.data(), len), 0) << n;
      EXPECT_EQ(back.substr(0, back_len), in);
    }
  }
}

// Random input does not shrink, so even a capacity of 65536, the input's own size, is too small
// once the header and checksum are added. The code for this is -3, and len must not drop below the
// capacity given.
TEST_F(Loaded, ZlibTooSmallReportsAtLeastTheCapacityAndRetriesGrow) {
  std::string in = body(65536, true);
  for (udint4 cap : {0u, 1u, 100u, 65536u}) {
    std::vector<char> out(cap + 1, 'G');
    udint4 len = cap;
    EXPECT_EQ(cpr_compress(out.data(), &len, in.data(), in.size()), -3) << cap;
    EXPECT_GE(len, cap);
    EXPECT_EQ(out[cap], 'G');  // nothing past the capacity
  }
  // A caller growing from the reported length always ends.
  udint4 cap = 16;
  std::vector<char> out;
  int rounds = 0;
  // The capacity at least doubles with each failure, because len never comes back smaller than
  // cap. From 32 in the first round it passes 65536 by the 13th at the latest, which the limit of
  // 20 below allows for.
  for (int rc = -3; rc == -3; rounds++) {
    cap = cap * 2;
    out.assign(cap, 0);
    udint4 len = cap;
    rc = cpr_compress(out.data(), &len, in.data(), in.size());
    if (rc == -3) {
      ASSERT_GE(len, cap);
      cap = len;
    }
  }
  EXPECT_LT(rounds, 20);
}

// Unlike compression, which answers -3, decompression into too little room gives -2, the same code
// as for damaged or shortened input.
TEST_F(Loaded, ZlibUncompressRefusesAndKeepsTheBounds) {
  std::string in = body(4096, false);
  std::vector<char> z(8192);
  udint4 zlen = z.size();
  ASSERT_EQ(cpr_compress(z.data(), &zlen, in.data(), in.size()), 0);
  std::vector<char> small(1001, 'G');
  // 4096 bytes are due but 1000 are offered; the byte at index 1000 is the guard.
  udint4 len = 1000;
  EXPECT_EQ(cpr_uncompress(small.data(), &len, z.data(), zlen), -2);
  EXPECT_EQ(small[1000], 'G');
  std::vector<char> bad(z.begin(), z.begin() + zlen);
  // XOR with a non-zero value always changes the byte. Index 2 is the first byte after the
  // two-byte zlib header, so the damage hits the compressed data itself.
  bad[zlen / 2] ^= 0x55;
  bad[2] ^= 0x55;
  std::vector<char> out(8192);
  len = out.size();
  EXPECT_EQ(cpr_uncompress(out.data(), &len, bad.data(), zlen), -2);
  // The failed call may have changed len, so the capacity is set again.
  len = out.size();
  EXPECT_EQ(cpr_uncompress(out.data(), &len, z.data(), zlen / 2), -2);  // cut short
  EXPECT_EQ(cpr_compress(out.data(), nullptr, in.data(), 1), -2);
}

TEST_F(Loaded, SnappyRoundTripsAndBounds) {
  for (size_t n : {size_t(0), size_t(1024), size_t(65536), size_t(1 << 20)}) {
    // Sizes 0 and 1024 get the text, 65536 and 1 MiB the random bytes.
    std::string in = body(n, n % 2 == 0 && n > 1024);
    sdint8 max = cpr_snpy_max_compressed_length(n);
    // Snappy's worst case: for n = 1024 it is 32 + 1024 + 170 = 1226.
    EXPECT_EQ(max, static_cast<sdint8>(32 + n + n / 6));
    std::vector<char> out(max);
    udint4 len = max;
    ASSERT_EQ(cpr_snpy_compress(in.data(), n, out.data(), &len), 0) << n;
    std::string back(n + 1, '\0');
    udint4 back_len = back.size();
    ASSERT_EQ(cpr_snpy_uncompress(out.data(), len, back.data(), &back_len), 0) << n;
    EXPECT_EQ(back.substr(0, back_len), in);
    // With n = 0 the n - 1 below would wrap round to a huge capacity.
    if (n > 0) {
      std::string small(n, 'G');
      udint4 small_len = n - 1;
      EXPECT_EQ(cpr_snpy_uncompress(out.data(), len, small.data(), &small_len), -2);
      EXPECT_EQ(small[n - 1], 'G');
      // The compressor wants room for the worst case up front, so one byte less is refused even
      // where the real output would fit.
      udint4 tight = max - 1;
      EXPECT_EQ(cpr_snpy_compress(in.data(), n, out.data(), &tight), -2);
    }
  }
  // A snappy stream opens with its length in at most five bytes, and five bytes that all announce
  // a further one cannot form such a length.
  const char garbage[] = "\xff\xff\xff\xff\xff not snappy";
  char out[64];
  udint4 len = sizeof out;
  EXPECT_EQ(cpr_snpy_uncompress(garbage, sizeof garbage, out, &len), -2);
}

// With nothing loaded, -1 sets this state apart from bad data (-2) and lack of room (-3). After a
// new load the same compress call has to work again.
TEST(CprNotLoaded, EveryCallSaysMinusOne) {
  cpr_unload();
  char buf[64];
  udint4 len = sizeof buf;
  EXPECT_EQ(cpr_zlib_is_loaded(), 0);
  EXPECT_EQ(cpr_compress(buf, &len, "abc", 3), -1);
  EXPECT_EQ(cpr_uncompress(buf, &len, "abc", 3), -1);
  EXPECT_EQ(cpr_snpy_compress("abc", 3, buf, &len), -1);
  EXPECT_EQ(cpr_snpy_uncompress("abc", 3, buf, &len), -1);
  EXPECT_EQ(cpr_snpy_max_compressed_length(3), -1);
  EXPECT_EQ(cpr_zlib_load(), 1);
  EXPECT_EQ(cpr_snpy_load(), 1);
  len = sizeof buf;
  EXPECT_EQ(cpr_compress(buf, &len, "abc", 3), 0);
}

// A copy of zlib stands in for the accelerated library, so the choice can be tested without the
// hardware.
TEST(CprAccelerator, PreferredOnlyWhenDevicesAreReported) {
  Dl_info info{};
  void *z = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(dladdr(dlsym(z, "compress2"), &info), 0);
  TempDir accel, devs;
  // The copy is made before dlclose, because dli_fname points to a string that belongs to the
  // loaded library.
  std::filesystem::copy_file(std::filesystem::canonical(info.dli_fname), accel / "libz.so");
  dlclose(z);
  ScopedEnv env("KX_KAEZIP_PATH", accel.path);
  cpr_set_accel_dev_dir(devs.path.c_str());
  struct Case {
    bool device;
    int accelerated;
  } cases[] = {{false, 0}, {true, 1}};
  for (const auto &c : cases) {
    // The first round sees an empty device directory; the file made in the second makes the same
    // library eligible.
    if (c.device) files_test::write_file(devs / "zip-0", "");
    // Unloading first makes the next load choose its library afresh.
    cpr_unload();
    ASSERT_EQ(cpr_zlib_load(), 1);
    EXPECT_EQ(cpr_zlib_is_accelerated(), c.accelerated) << c.device;
    char out[64];
    udint4 len = sizeof out;
    EXPECT_EQ(cpr_compress(out, &len, "abcabcabc", 9), 0);
  }
  // Resets the directory and loads again, so that the copy in the temporary directory is not left
  // in use.
  cpr_set_accel_dev_dir(nullptr);
  cpr_unload();
  EXPECT_EQ(cpr_zlib_load(), 1);
  EXPECT_EQ(cpr_zlib_is_accelerated(), 0);
}

}  // namespace
