// Helpers of the crypto tests: the layer started around each test and the
// openssl command as the reference implementation.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/cyt.h"
#include "crypto/cyt_priv.h"
#include "tests/support/hex.h"
#include "tests/support/temp.h"

namespace cyt_test {

using bytes = std::vector<udbyte>;

using testsupport::hex;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

inline bytes pattern(size_t n, udbyte seed = 1) {
  bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<udbyte>(seed + i * 37 + (i >> 3));
  return b;
}

// Runs a shell command over an input file; its standard output as bytes.
inline bool run_over(const std::string &cmd, const bytes &input, bytes *out) {
  TempDir dir("zql_cyt");
  std::string in = dir / "in", res = dir / "out";
  write_file(in, input);
  std::string full = cmd + " < " + in + " > " + res + " 2>/dev/null";
  int rc = system(full.c_str());
  return rc == 0 && read_file(res, out);
}

// openssl enc with the legacy provider beside the default one.
inline bool openssl_enc(const std::string &name, const bytes &key, const bytes *iv, bool nopad,
                        bool decrypt, const bytes &input, bytes *out) {
  std::string cmd =
      "openssl enc -provider legacy -provider default -nosalt -" + name + " -K " + hex(key);
  if (iv) cmd += " -iv " + hex(*iv);
  if (nopad) cmd += " -nopad";
  if (decrypt) cmd += " -d";
  return run_over(cmd, input, out);
}

// The layer started with a memory context (so with the key cache) around a
// test, on the real libcrypto.
class Layer : public ::testing::Test {
 protected:
  static void *ctx() {
    static int dummy;
    return &dummy;
  }
  void SetUp() override {
    unsetenv("KX_HOME");
    ASSERT_EQ(cyt_get_g_cyt_inited(), 0);
    ASSERT_EQ(cyt_sys_init(ctx()), 0);
    ASSERT_EQ(cyt_get_enc_type(), 1) << "the system libcrypto offers every EVP entry";
  }
  void TearDown() override {
    cyt_set_enc_type(1);
    cyt_set_check_flag(0);
    cyt_sys_destroy(ctx());
    EXPECT_EQ(cyt_get_g_cyt_inited(), 0);
  }
};

inline bytes default_iv(size_t n) {
  // The layer's IV setting at its default value: its first n characters.
  const char *iv = "CayMYvwpQYT61AiMDA8mc6LKtmdSTWBZ";
  return bytes(iv, iv + n);
}

}  // namespace cyt_test
