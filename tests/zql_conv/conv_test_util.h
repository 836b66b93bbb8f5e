// Helpers of the conversion tests: source values in their database forms
// and one fetch of a value through the dispatcher.
#pragma once

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calc/kxtime_interval.h"
#include "calc/xdec.h"
#include "pub/mbs/kx_rowid.h"
#include "zql/src/conv/zql_conv.h"
#include "zql/src/types/zql_util.h"

namespace convtest {

// One line of a committed vector file and its tab-separated fields.
struct vector_row {
  std::string line;
  std::vector<std::string> f;
};
// The rows of tests/zql_conv/vectors/<file> that are neither blank nor a
// comment; empty when the file cannot be read.
inline std::vector<vector_row> vector_rows(const char *file) {
  std::ifstream in(std::string(ZQL_SOURCE_DIR) + "/tests/zql_conv/vectors/" + file);
  std::vector<vector_row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    vector_row r{line, {}};
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '\t')) r.f.push_back(part);
    rows.push_back(std::move(r));
  }
  return rows;
}

inline std::vector<udbyte> bytes_of(const void *p, size_t n) {
  const udbyte *b = static_cast<const udbyte *>(p);
  return std::vector<udbyte>(b, b + n);
}
template <typename V>
std::vector<udbyte> le(V v) {
  return bytes_of(&v, sizeof v);
}

// The stored form of a decimal text.
inline std::vector<udbyte> dec_rec(const char *text) {
  xdec x;
  if (xdec_from_char(&x, text, (sdint4)strlen(text)) < 0) return {};
  udbyte buf[32];
  udint2 n = 0;
  if (xdec_write_to_rec(nullptr, &x, buf, &n) < 0) return {};
  return bytes_of(buf, n);
}

inline std::vector<udbyte> ym_rec(sdint4 year, sdint4 month) {
  interval_ym v{year, month, 0};
  return bytes_of(&v, KX_INTERVAL_YM_LEN);
}
inline std::vector<udbyte> dt_rec(sdint4 d, sdint4 h, sdint4 mi, sdint4 s, sdint4 us) {
  interval_dt v{d, h, mi, s, us, 0};
  return bytes_of(&v, KX_INTERVAL_DT_LEN);
}

inline dtype col(sdint4 type, sdint4 len = 0, sdint4 scale = 0) {
  return dtype{type, len, scale, nullptr};
}
inline dtype iv_col(sdint4 type, sdint4 kind) { return col(type, 0, kind << 8 | 2 << 4 | 6); }

struct fetched {
  sdint4 rc;
  udbyte out[16];
  udint4 used;
  slength written;
  slength total;
};

inline zone_info default_ctx() {
  zone_info z;
  zql_init_zone_info(&z, nullptr);
  return z;
}

// One value through zql_dtype2ctype into a 16-byte buffer filled with 0xAB.
inline fetched fetch(const dtype &t, const std::vector<udbyte> &src, sdint2 c_type,
                     zone_info *ctx = nullptr, slength cap = 16) {
  zone_info z = default_ctx();
  fetched f;
  memset(f.out, 0xAB, sizeof f.out);
  f.used = 77;
  f.written = 77;
  f.total = 77;
  f.rc = zql_dtype2ctype(&t, src.empty() ? static_cast<const void *>("") : src.data(),
                         (udint4)src.size(), c_type, f.out, cap, ctx ? ctx : &z, 1, &f.used,
                         &f.written, &f.total);
  return f;
}

}  // namespace convtest
