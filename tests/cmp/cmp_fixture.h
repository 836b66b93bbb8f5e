// Typed values and raw cells for the comparator tests, and a host whose
// session can carry an execution context.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bdta/bdta3.h"
#include "calc/kxtime.h"
#include "calc/xdec.h"
#include "dta/dop.h"
#include "pub/mbs/kx_mbstr.h"
#include "support/test_host.h"

namespace cmpt {

inline dop_int di(sdint4 v, udint4 st = DOP_STATE_VALUE) { return dop_int{st, v}; }
inline dop_int64 di8(sdint8 v, udint4 st = DOP_STATE_VALUE) { return dop_int64{st, v}; }
inline dop_float df(float v, udint4 st = DOP_STATE_VALUE) { return dop_float{st, v}; }
inline dop_double dd(double v, udint4 st = DOP_STATE_VALUE) { return dop_double{st, v}; }

inline dop_dec ddec(const char *text) {
  dop_dec v{};
  v.state = DOP_STATE_VALUE;
  EXPECT_EQ(xdec_from_char(&v.v, text, (sdint4)strlen(text)), 0) << text;
  return v;
}

inline kxtime kt(sdint2 y, udbyte mo, udbyte d, udbyte h = 0, udbyte mi = 0, udbyte s = 0,
                 sdint2 tz = KXTIME_TZ_NONE) {
  kxtime t{};
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.tz = tz;
  return t;
}
inline dop_dt ddt(kxtime t, udint4 st = DOP_STATE_VALUE) { return dop_dt{st, t}; }

// A typed string: bytes inline up to 48, else behind data (kept alive by
// the holder's buffer).
struct Str {
  dop_str v{};
  std::string buf;
  Str(const std::string &bytes, udint4 blanks = 0, udint4 st = DOP_STATE_VALUE) : buf(bytes) {
    v.state = st;
    v.len = (udint4)bytes.size();
    v.n_blanks = blanks;
    if (v.len <= DOP_STR_INLINE) {
      memcpy(v.inl, bytes.data(), v.len);
      v.data = v.inl;
    } else {
      v.data = reinterpret_cast<udbyte *>(buf.data());
    }
  }
  Str(const Str &o) : Str(o.buf, o.v.n_blanks, o.v.state) {}
};

struct Cell {
  colstr c{};
  std::string buf;
  Cell(const std::string &bytes, udint4 blanks = 0) : buf(bytes) {
    c.len = (udint4)buf.size();
    c.n_blanks = blanks;
    c.data = reinterpret_cast<udbyte *>(buf.data());
  }
  Cell(const Cell &o) : Cell(o.buf, o.c.n_blanks) {}
  Cell &operator=(const Cell &o) {
    buf = o.buf;
    c = o.c;
    c.data = reinterpret_cast<udbyte *>(buf.data());
    return *this;
  }
};

// Selects the process's character set (the library does at start-up).
inline void use_charset(sdint4 cs) {
  kx_mb_calc_var cv = {cs, 1};
  kx_init_mb_char_fun(&cv);
}

// The host's execution context: a handle, then the host's record.
struct ExecCtx {
  void *handle = reinterpret_cast<void *>(0x5151);
  sdint4 rest = 77;
};

}  // namespace cmpt
