// Login texts under the RSA public key of a login certificate, opened again
// with the openssl command.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/kx_base.h"
#include "err/elog.h"
#include "tests/support/bounded.h"
#include "tests/support/temp.h"
#include "tests/zql_login/login_fixture.h"

using namespace logintest;

namespace {

// Each test points con_->attr.login_cert at a path in its own temporary directory and calls
// zql_enc_with_login_cert. make_key leaves key.pem and pub.pem there, so a test can encrypt under
// the public half and open the result with the private one. Failures are read back through the
// connection's diagnostic records.
class CertFixture : public LoginFixture {
 protected:
  void SetUp() override {
    LoginFixture::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test builds paths from an
    // empty dir_.
    ASSERT_TRUE(tmp_.ok());
    dir_ = tmp_.path;
  }
  // Key pair of a size; false when the openssl command is missing.
  bool make_key(int bits) {
    std::string cmd = "openssl genrsa -out " + dir_ + "/key.pem " + std::to_string(bits) +
                      " 2>/dev/null && openssl rsa -in " + dir_ + "/key.pem -pubout -out " + dir_ +
                      "/pub.pem 2>/dev/null";
    // The commands are joined by &&, so the status is 0 only when both files were written; any
    // other failure also makes the caller skip.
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
  // An RSA ciphertext is as long as the modulus: 2048 / 8 = 256 bytes.
  EXPECT_EQ(n, 256u);
  {
    // The inner block closes the stream, so the bytes are on disk before openssl reads them.
    std::ofstream f(dir_ + "/ct.bin", std::ios::binary);
    f.write(reinterpret_cast<char *>(out), n);
  }
  // PKCS #1 encryption padding holds random bytes, so the ciphertext differs from run to run and
  // can only be checked by decrypting it.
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
  // The missing file comes first because it needs no key; without openssl this half has still run.
  snprintf(con_->attr.login_cert, sizeof con_->attr.login_cert, "%s/none.pem", dir_.c_str());
  EXPECT_EQ(zql_enc_with_login_cert(con_, "x", out, &n), -1);
  EXPECT_EQ(codes(), std::vector<sdint4>{-70082});
  if (!make_key(4096)) GTEST_SKIP() << "no openssl command";
  zql_diag_clear(&con_->diag);
  snprintf(con_->attr.login_cert, sizeof con_->attr.login_cert, "%s/pub.pem", dir_.c_str());
  EXPECT_EQ(zql_enc_with_login_cert(con_, "x", out, &n), -1);  // 512 bytes would not fit
  EXPECT_EQ(codes(), std::vector<sdint4>{-70082});
}

// What is at the certificate's path but no PEM public key: never waited on,
// the login refused (-70082), and the record's detail and the event log
// name the file and why.
TEST_F(CertFixture, UnusableCertificatesWarnAndRefuse) {
  std::string p = dir_ + "/cert.pem";
  snprintf(con_->attr.login_cert, sizeof con_->attr.login_cert, "%s", p.c_str());
  // Each make puts one kind of entry at p, and why is the start of the reason expected after the
  // path. A reason ending in an open parenthesis leaves the text after it unchecked.
  const struct {
    const char *what;
    std::function<bool()> make;  // false: skip
    const char *why;
  } cases[] = {
      {"absent", [] { return true; }, "does not exist"},
      {"FIFO", [&] { return mkfifo(p.c_str(), 0600) == 0; }, "a FIFO, not a regular file"},
      {"directory", [&] { return mkdir(p.c_str(), 0700) == 0; }, "a directory, not a regular file"},
      {"symlink loop", [&] { return symlink(p.c_str(), p.c_str()) == 0; }, "cannot be opened ("},
      {"/dev/zero", [&] { return symlink("/dev/zero", p.c_str()) == 0; },
       "a character device, not a regular file"},
      {"not a key", [&] { return testsupport::write_file(p, std::string("hello\n")); },
       "no RSA public key in PEM form"},
      {"unreadable",
       [&] {
         if (geteuid() == 0) return false;  // root reads any file
         return testsupport::write_file(p, std::string("x")) && chmod(p.c_str(), 0) == 0;
       },
       "cannot be opened ("},
  };
  std::string logged;
  // The lambda captures nothing and reaches logged through ctx; lines of other levels are dropped.
  elog_set_line_hook(
      [](sdint4 level, const char *line, void *ctx) {
        if (level == ELOG_WARNING) *static_cast<std::string *>(ctx) += std::string(line) + "\n";
      },
      &logged);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // mkfifo, mkdir and symlink fail on an existing path, so the previous case's entry has to go
    // first.
    testsupport::remove_tree(p);
    if (!c.make()) {
      // Only the unreadable case may decline its setup; a failure in another one fails the test.
      ASSERT_STREQ(c.what, "unreadable") << "could not set the case up";
      continue;
    }
    logged.clear();
    zql_diag_clear(&con_->diag);
    bool blocked = false;
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero has no end, hence the
    // bounded call.
    const auto rc = testsupport::call_bounded(
        [&] {
          udbyte out[512];
          udint4 n = 0;
          return zql_enc_with_login_cert(con_, "secret123", out, &n);
        },
        p, &blocked);
    EXPECT_EQ(rc, -1);
    EXPECT_FALSE(blocked);
    EXPECT_EQ(codes(), std::vector<sdint4>{-70082});
    const diag_rec *r = zql_get_diag_nth_rec(&con_->diag, 1);
    ASSERT_NE(r, nullptr);
    const std::string d = r->detail ? std::string(r->detail, r->detail_len) : "";
    // rfind from position 0 can match only at the start, so this is a prefix test; the log line
    // below may carry text before the message.
    EXPECT_EQ(d.rfind("login certificate " + p + ": " + c.why, 0), 0u) << d;
    EXPECT_NE(logged.find("login certificate " + p + ": " + c.why), std::string::npos) << logged;
    EXPECT_NE(logged.find(", login refused\n"), std::string::npos) << logged;
    // The password must not reach the log.
    EXPECT_EQ(logged.find("secret123"), std::string::npos);
  }
  elog_set_line_hook(nullptr, nullptr);
  testsupport::remove_tree(p);
}

}  // namespace
