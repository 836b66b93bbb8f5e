// Helpers shared by the character-set tests: hex texts and conversion calls
// that gather all outputs.
#pragma once

#include <cstdint>
#include <string>

#include "pub/mbs/kx_cvt.h"

namespace mbs_test {

inline std::string unhex(const std::string &h) {
  std::string out;
  int hi = -1;
  for (char c : h) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(char(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline std::string hex(const std::string &s) {
  static const char *d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// UTF-16 units in host order from a list of unit values.
inline std::string units(std::initializer_list<uint16_t> us) {
  std::string s;
  for (uint16_t u : us) s.append(reinterpret_cast<const char *>(&u), 2);
  return s;
}

struct cvt_result {
  sdint4 rc;
  std::string out;
  slength chars, used, written;
};

using cvt_fn = sdint4 (*)(const char *, slength, sdint4, char *, slength, slength *, slength *,
                          slength *);
using cvt0_fn = sdint4 (*)(const char *, slength, char *, slength, slength *, slength *, slength *);

inline cvt_result run(cvt_fn f, sdint4 id, const std::string &src, slength cap) {
  std::string buf(size_t(cap) + 8, '\xEE');
  cvt_result r{};
  r.chars = r.used = r.written = -7;
  r.rc = f(src.data(), slength(src.size()), id, buf.data(), cap, &r.chars, &r.used, &r.written);
  if (r.written >= 0) r.out = buf.substr(0, size_t(r.written));
  // Nothing beyond the reported length may be touched.
  for (size_t k = r.written > 0 ? size_t(r.written) : 0; k < buf.size(); ++k)
    if (buf[k] != '\xEE') r.rc = 999999;
  return r;
}

inline cvt_result run0(cvt0_fn f, const std::string &src, slength cap) {
  std::string buf(size_t(cap) + 8, '\xEE');
  cvt_result r{};
  r.chars = r.used = r.written = -7;
  r.rc = f(src.data(), slength(src.size()), buf.data(), cap, &r.chars, &r.used, &r.written);
  if (r.written >= 0) r.out = buf.substr(0, size_t(r.written));
  for (size_t k = r.written > 0 ? size_t(r.written) : 0; k < buf.size(); ++k)
    if (buf[k] != '\xEE') r.rc = 999999;
  return r;
}

}  // namespace mbs_test
