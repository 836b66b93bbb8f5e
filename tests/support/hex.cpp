/*
 * Both encoders share one digit loop and differ only in alphabet and separator; the decoder pairs
 * digits into bytes, and the string form copies its result.
 */
#include "tests/support/hex.h"

namespace testsupport {

namespace {

std::string digits(const void *p, size_t n, const char *d, char sep) {
  auto *b = static_cast<const udbyte *>(p);
  std::string s;
  for (size_t i = 0; i < n; i++) {
    if (sep && i) s += sep;
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex(const void *p, size_t n) { return digits(p, n, "0123456789abcdef", 0); }

std::string hex_upper(const void *p, size_t n, char sep) {
  return digits(p, n, "0123456789ABCDEF", sep);
}

std::vector<udbyte> from_hex(std::string_view h) {
  std::vector<udbyte> out;
  // hi holds the first digit of a pair, or -1 between pairs, so skipped characters may fall even
  // inside a pair: "4 1" gives the byte 0x41.
  int hi = -1;
  for (char c : h) {
    int v = digit(c);
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<udbyte>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

std::string unhex(std::string_view h) {
  std::vector<udbyte> b = from_hex(h);
  return std::string(b.begin(), b.end());
}

}  // namespace testsupport
