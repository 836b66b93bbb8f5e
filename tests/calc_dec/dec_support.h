// Helpers of the decimal tests: text in, text out, and a fixture that sets
// the working length for one test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "calc/xdec.h"
#include "tests/support/hex.h"

namespace dec_test {

inline xdec D(const std::string &s) {
  xdec x;
  sdint4 rc = xdec_from_char(&x, s.data(), (sdint4)s.size());
  EXPECT_GE(rc, 0) << "parse " << s;
  return x;
}

inline std::string S(const xdec &x) {
  char buf[300];
  sdint4 n = 0;
  if (xdec_to_char2(&x, buf, 299, &n) < 0) return "<print failed>";
  return std::string(buf, n);
}

// Upper-case digits, a space between bytes.
inline std::string hex(const udbyte *b, int n) { return testsupport::hex_upper(b, (size_t)n, ' '); }

inline std::string rec(const xdec &x) { return hex(x.value, x.len); }

// Sets the working length (20: 38 digits, 21: 40 digits) for one scope.
class CalcLen {
 public:
  explicit CalcLen(int c) : c_(g_xdec_calcing_len), m_(g_xdec_max_len) {
    g_xdec_calcing_len = c;
    g_xdec_max_len = c == 21 ? 40 : 38;
  }
  ~CalcLen() {
    g_xdec_calcing_len = c_;
    g_xdec_max_len = m_;
  }

 private:
  int c_, m_;
};

}  // namespace dec_test
