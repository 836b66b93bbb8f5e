// The key agreement against values worked out independently (Python's
// pow(5, x, p) over the same group).
#include "pub/kx_base.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "zql/src/zql_login.h"

namespace {

std::string hex(const udbyte *p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

void fill(udbyte *p, bool up) {
  for (int i = 0; i < 64; i++) p[i] = static_cast<udbyte>(up ? i + 1 : 64 - i);
}

TEST(KeyAgreement, MatchesIndependentValues) {
  udbyte x[64], y[64], gx[64], shared[64];
  fill(x, true);
  fill(y, false);
  // g^x: the common key of private value x with the peer value g (5).
  udbyte five[64] = {0};
  five[63] = 5;
  ASSERT_EQ(zql_dh_gen_common_key_low(nullptr, x, five, gx), 1);
  EXPECT_EQ(hex(gx, 64),
            "3da2dd10d45ac054e254115a7e207a76a74410b751a060e88ecb37318ef36e7d"
            "5758868707a34bf23a78c83e75766dc6ebcf08c4511ec56429e33b5fa011d082");
  udbyte gy[64];
  ASSERT_EQ(zql_dh_gen_common_key_low(nullptr, y, five, gy), 1);
  ASSERT_EQ(zql_dh_gen_common_key_low(nullptr, x, gy, shared), 1);
  EXPECT_EQ(hex(shared, 64),
            "a97dda19d4cb1d4744f0aa65631164d6d5957f55477c46ba349e555b8085da73"
            "c1a82fca621ff9f64634d8105effb3eab22ee2e26590b0ca81e8c943899f297a");
}

TEST(KeyAgreement, FreshPairsAgree) {
  udbyte a[64], ap[64], b[64], bp[64], k1[64], k2[64];
  udint4 n = 0;
  ASSERT_EQ(zql_dh_gen_respective_key_low(a, ap, &n), 1);
  EXPECT_EQ(n, 64u);
  ASSERT_EQ(zql_dh_gen_respective_key_low(b, bp, &n), 1);
  ASSERT_EQ(zql_dh_gen_common_key_low(ap, a, bp, k1), 1);
  ASSERT_EQ(zql_dh_gen_common_key_low(bp, b, ap, k2), 1);
  EXPECT_EQ(memcmp(k1, k2, 64), 0);
  EXPECT_NE(memcmp(a, b, 64), 0);
}

TEST(KeyAgreement, RefusesPeerValuesThatFixTheKey) {
  udbyte priv[64], key[64];
  fill(priv, true);
  // 0, 1, p - 1, p and all ones
  udbyte zero[64] = {0}, one[64] = {0}, ff[64];
  one[63] = 1;
  memset(ff, 0xFF, 64);
  const udbyte p[64] = {
      0xC7, 0xA5, 0x33, 0xDE, 0xE2, 0x20, 0xE4, 0xA6, 0x12, 0xCE, 0xFB, 0xFA, 0x3F, 0x84, 0xD9, 0xA3,
      0x5D, 0xB2, 0x0C, 0xFF, 0xC4, 0x03, 0x64, 0xA3, 0xA7, 0x89, 0xA4, 0x46, 0xCE, 0xA7, 0xF1, 0xC2,
      0x28, 0xF3, 0xA1, 0xEF, 0xAB, 0x93, 0x52, 0xB7, 0xCC, 0xA9, 0x33, 0xAD, 0x9F, 0x9D, 0x4A, 0x03,
      0xD3, 0xE7, 0xC4, 0x88, 0x1F, 0x84, 0x9D, 0x92, 0x2A, 0x90, 0xD8, 0x1C, 0xCF, 0x60, 0x56, 0x7F};
  udbyte pm1[64];
  memcpy(pm1, p, 64);
  pm1[63] -= 1;
  const udbyte *bad[] = {zero, one, pm1, p, ff};
  for (const udbyte *v : bad)
    EXPECT_EQ(zql_dh_gen_common_key_low(nullptr, priv, v, key), 0);
}

}  // namespace
