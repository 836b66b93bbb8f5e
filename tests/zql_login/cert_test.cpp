// Login texts under the RSA public key of a login certificate, opened again
// with the openssl command.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/kx_base.h"
#include "tests/support/temp.h"
#include "tests/zql_login/login_fixture.h"

using namespace logintest;

namespace {

class CertFixture : public LoginFixture {
 protected:
  void SetUp() override {
    LoginFixture::SetUp();
    ASSERT_TRUE(tmp_.ok());
    dir_ = tmp_.path;
  }
  // Key pair of a size; false when the openssl command is missing.
  bool make_key(int bits) {
    std::string cmd = "openssl genrsa -out " + dir_ + "/key.pem " + std::to_string(bits) +
                      " 2>/dev/null && openssl rsa -in " + dir_ + "/key.pem -pubout -out " + dir_ +
                      "/pub.pem 2>/dev/null";
    return system(cmd.c_str()) == 0;
  }
  testsupport::TempDir tmp_{"zql_login_cert"};
  std::string dir_;
};

TEST_F(CertFixture, EncryptsUnderThePublicKeyOpenedByOpenssl) {
  if (!make_key(2048)) GTEST_SKIP() << "no openssl command";
  snprintf(con_->attr.login_cert, sizeof con_->attr.login_cert, "%s/pub.pem", dir_.c_str());
  udbyte out[512];
  udint4 n = 0;
  ASSERT_EQ(zql_enc_with_login_cert(con_, "secret123", out, &n), 0);
  EXPECT_EQ(n, 256u);
  {
    std::ofstream f(dir_ + "/ct.bin", std::ios::binary);
    f.write(reinterpret_cast<char *>(out), n);
  }
  std::string cmd = "openssl pkeyutl -decrypt -inkey " + dir_ +
                    "/key.pem -pkeyopt rsa_padding_mode:pkcs1 -in " + dir_ + "/ct.bin -out " +
                    dir_ + "/pt.bin 2>/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::ifstream f(dir_ + "/pt.bin", std::ios::binary);
  std::string plain((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(plain, "secret123");
}

TEST_F(CertFixture, UnreadableOrOversizedKeysFail) {
  udbyte out[512];
  udint4 n = 0;
  snprintf(con_->attr.login_cert, sizeof con_->attr.login_cert, "%s/none.pem", dir_.c_str());
  EXPECT_EQ(zql_enc_with_login_cert(con_, "x", out, &n), -1);
  EXPECT_EQ(codes(), std::vector<sdint4>{-70082});
  if (!make_key(4096)) GTEST_SKIP() << "no openssl command";
  zql_diag_clear(&con_->diag);
  snprintf(con_->attr.login_cert, sizeof con_->attr.login_cert, "%s/pub.pem", dir_.c_str());
  EXPECT_EQ(zql_enc_with_login_cert(con_, "x", out, &n), -1);  // 512 bytes would not fit
  EXPECT_EQ(codes(), std::vector<sdint4>{-70082});
}

}  // namespace
