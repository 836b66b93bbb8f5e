// The key agreement the login uses, against values worked out
// independently (Python's pow(5, x, p) over the same group).
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "base/kx_base.h"
#include "crypto/cyt.h"
#include "tests/support/hex.h"
#include "zql/src/net/zql_login.h"

namespace {

using testsupport::hex;

// Checks the login's key agreement through the operations zql_login_dh_ops returns. Numbers are
// 64-byte arrays, most significant byte first, and a routine reports success as 1 and a refused
// peer value as 0. Fixed private values are compared with known results, fresh pairs with each
// other. The fixture brings the crypto library up before a test and down after it.
class KeyAgreement : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cyt_sys_init(nullptr), 0); }
  void TearDown() override { cyt_sys_destroy(nullptr); }
  static sdint4 common(const udbyte *own_pub, const udbyte *priv, const udbyte *peer, udbyte *key) {
    return zql_login_dh_ops()->gen_common_key(own_pub, priv, peer, key);
  }
};

// Gives a repeatable private value: up runs 1 to 64, otherwise 64 down to 1, so the expected
// results can be worked out elsewhere.
void fill(udbyte *p, bool up) {
  for (int i = 0; i < 64; i++) p[i] = static_cast<udbyte>(up ? i + 1 : 64 - i);
}

TEST_F(KeyAgreement, MatchesIndependentValues) {
  udbyte x[64], y[64], gx[64], shared[64];
  fill(x, true);
  fill(y, false);
  // g^x: the common key of private value x with the peer value g (5).
  udbyte five[64] = {0};
  five[63] = 5;
  ASSERT_EQ(common(five, x, five, gx), 1);
  EXPECT_EQ(hex(gx, 64),
            "3da2dd10d45ac054e254115a7e207a76a74410b751a060e88ecb37318ef36e7d"
            "5758868707a34bf23a78c83e75766dc6ebcf08c4511ec56429e33b5fa011d082");
  udbyte gy[64];
  ASSERT_EQ(common(five, y, five, gy), 1);
  // Raises g^y to x, so the result is g^(xy), the value both sides of a login would share.
  ASSERT_EQ(common(gx, x, gy, shared), 1);
  EXPECT_EQ(hex(shared, 64),
            "a97dda19d4cb1d4744f0aa65631164d6d5957f55477c46ba349e555b8085da73"
            "c1a82fca621ff9f64634d8105effb3eab22ee2e26590b0ca81e8c943899f297a");
}

TEST_F(KeyAgreement, FreshPairsAgree) {
  udbyte a[64], ap[64], b[64], bp[64], k1[64], k2[64];
  udint4 n = 0;
  ASSERT_EQ(zql_login_dh_ops()->gen_respective_key(a, ap, &n), 1);
  EXPECT_EQ(n, 64u);
  ASSERT_EQ(zql_login_dh_ops()->gen_respective_key(b, bp, &n), 1);
  ASSERT_EQ(common(ap, a, bp, k1), 1);
  ASSERT_EQ(common(bp, b, ap, k2), 1);
  EXPECT_EQ(memcmp(k1, k2, 64), 0);
  // Two calls must not return the same private value; agreement alone would also pass with a
  // constant one.
  EXPECT_NE(memcmp(a, b, 64), 0);
}

// Such peers leave a result that hardly depends on the private value: 0 and p give 0, 1 gives 1,
// and p - 1 gives 1 or p - 1.
TEST_F(KeyAgreement, RefusesPeerValuesThatFixTheKey) {
  udbyte priv[64], key[64], five[64] = {0};
  five[63] = 5;
  fill(priv, true);
  // 0, 1, p - 1 and p
  udbyte zero[64] = {0}, one[64] = {0};
  one[63] = 1;
  const udbyte p[64] = {0xC7, 0xA5, 0x33, 0xDE, 0xE2, 0x20, 0xE4, 0xA6, 0x12, 0xCE, 0xFB,
                        0xFA, 0x3F, 0x84, 0xD9, 0xA3, 0x5D, 0xB2, 0x0C, 0xFF, 0xC4, 0x03,
                        0x64, 0xA3, 0xA7, 0x89, 0xA4, 0x46, 0xCE, 0xA7, 0xF1, 0xC2, 0x28,
                        0xF3, 0xA1, 0xEF, 0xAB, 0x93, 0x52, 0xB7, 0xCC, 0xA9, 0x33, 0xAD,
                        0x9F, 0x9D, 0x4A, 0x03, 0xD3, 0xE7, 0xC4, 0x88, 0x1F, 0x84, 0x9D,
                        0x92, 0x2A, 0x90, 0xD8, 0x1C, 0xCF, 0x60, 0x56, 0x7F};
  udbyte pm1[64];
  memcpy(pm1, p, 64);
  // The last byte of p is 0x7F, so this makes 0x7E with no borrow.
  pm1[63] -= 1;
  const udbyte *bad[] = {zero, one, pm1, p};  // values above p: see the start-up tests
  for (size_t i = 0; i < sizeof bad / sizeof bad[0]; i++)
    EXPECT_EQ(common(five, priv, bad[i], key), 0) << i;
}

}  // namespace
