// Helpers of the tests that read and write date-times by a compiled format:
// settings with a pinned current year, and one parse of an exact-size text
// (AddressSanitizer catches a read past its end).
#pragma once

#include <string>

#include "calc/dfm_read.h"
#include "calc_dfm/dfm_support.h"

constexpr sdint4 kYear = 2026;  // the current year of every parse

inline kxtime_info info_of(sdint4 type, sdint4 mode, sdint4 op = 1) {
  kxtime_info i;
  kxtime_info_set(nullptr, &i, type);
  i.compatible_mode = mode;
  i.cur_year = kYear;
  i.op = (udbyte)op;
  return i;
}

// The function type that a target type compiles with.
inline sdint4 fun_of_type(sdint4 type) {
  switch (type) {
    case DT_TYPE_DATE:
      return DFM_FUN_DATE;
    case DT_TYPE_TIME:
      return DFM_FUN_TIME;
    case DT_TYPE_TIME_TZ:
      return DFM_FUN_TIME_TZ;
    case DT_TYPE_DATETIME_TZ:
      return DFM_FUN_TS_TZ;
    default:
      return DFM_FUN_TS;
  }
}

struct Fields {
  sdint4 rc = 0;
  sdint4 y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ns = 0;
  sdint2 tz = KXTIME_TZ_NONE;
};

// Text read by fmt (compiled under compile_mode for type) with the parse
// settings info.
inline Fields parse_fields(const std::string &fmt, sdint4 compile_mode, kxtime_info info,
                           const std::string &text, sdint2 *fast_type = nullptr, udint2 msec = 9) {
  Fields r;
  Compiled c(fmt, fun_of_type(info.type), compile_mode, 6, msec);
  if (c.rc != 0) {
    r.rc = c.rc;
    return r;
  }
  if (fast_type) *fast_type = c.f->fast_type;
  ExactText t(text, false);
  r.tz = info.tz;
  r.rc = char_to_date_simple_low(nullptr, t.get(), udint4(t.len), c.f, &info, &r.y, &r.m, &r.d,
                                 &r.h, &r.mi, &r.s, &r.ns, &r.tz);
  return r;
}

// A value of the given fields; zone 1000 is none.
inline kxtime value_of(sdint4 y, sdint4 m, sdint4 d, sdint4 h = 0, sdint4 mi = 0, sdint4 s = 0,
                       sdint4 ns = 0, sdint4 tz = KXTIME_TZ_NONE) {
  kxtime v;
  kxtime_encode_without_check(&v, y, m, d, h, mi, s, ns, tz);
  return v;
}

// v written by fmt (compiled with function type fun under mode) with the
// settings of a value of type; the code on failure as "rc=<code>".
inline std::string to_text(const std::string &fmt, kxtime v, sdint4 type, sdint4 mode = 0,
                           sdint4 fun = DFM_FUN_TEXT, udint2 msec = 6, sdint4 adjust = 1,
                           udbyte origin = 6, sdint4 ora_date_fmt = 0) {
  Compiled c(fmt, fun, mode, origin, msec);
  if (c.rc != 0) return "compile=" + std::to_string(c.rc);
  kxtime_info info = info_of(type, mode);
  info.ora_date_fmt = ora_date_fmt;
  char buf[1024];
  sdint4 rc = dfm_char_get_low(nullptr, &info, v, c.f, adjust, buf);
  if (rc != 0) return "rc=" + std::to_string(rc);
  return buf;
}
