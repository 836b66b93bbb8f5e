// Helpers shared by the character-set tests: hex texts and conversion calls
// that gather all outputs.
#pragma once

#include <cstdint>
#include <string>

#include "pub/mbs/kx_cvt.h"
#include "tests/support/hex.h"
#include "tests/support/temp.h"

namespace mbs_test {

using testsupport::unhex;

// Upper-case digits, as the tables of the tests write them.
inline std::string hex(const std::string &s) { return testsupport::hex_upper(s.data(), s.size()); }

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
