// Helpers of the crypto tests: the layer started around each test, hex, and
// the openssl command as the reference implementation.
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

namespace cyt_test {

using bytes = std::vector<udbyte>;

inline std::string hex(const udbyte *p, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
inline std::string hex(const bytes &b) { return hex(b.data(), b.size()); }

inline bytes pattern(size_t n, udbyte seed = 1) {
  bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<udbyte>(seed + i * 37 + (i >> 3));
  return b;
}

inline std::string temp_dir() {
  char tmpl[] = "/tmp/zql_cyt_XXXXXX";
  char *d = mkdtemp(tmpl);
  return d ? d : "";
}

inline bool read_file(const std::string &path, bytes *out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

inline void write_file(const std::string &path, const bytes &b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Runs a shell command over an input file; its standard output as bytes.
inline bool run_over(const std::string &cmd, const bytes &input, bytes *out) {
  std::string dir = temp_dir();
  std::string in = dir + "/in", res = dir + "/out";
  write_file(in, input);
  std::string full = cmd + " < " + in + " > " + res + " 2>/dev/null";
  int rc = system(full.c_str());
  bool ok = rc == 0 && read_file(res, out);
  std::string rm = "rm -rf " + dir;
  (void)!system(rm.c_str());
  return ok;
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
