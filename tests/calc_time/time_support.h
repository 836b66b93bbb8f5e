// Helpers of the date-time tests.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <string>

#include "base/kx_base.h"
#include "calc/calc_var.h"
#include "calc/kxtime.h"
#include "tests/support/env.h"

// Sets the process-wide compatible mode for one scope.
struct ModeGuard {
  sdint4 saved;
  // Guards may nest: each puts back the mode it found, so leaving the scopes in reverse order ends
  // at the first mode.
  explicit ModeGuard(sdint4 mode) : saved(global_calc_var.compatible_mode) {
    global_calc_var.compatible_mode = mode;
  }
  ~ModeGuard() { global_calc_var.compatible_mode = saved; }
};

// Sets TZ (and the time-zone state) for one scope.
struct TzGuard : testsupport::EnvGuard {
  explicit TzGuard(const char *tz) : EnvGuard("TZ", std::string(tz)) {}
};

inline kxtime KT(sdint4 y, sdint4 mo, sdint4 d, sdint4 h = 0, sdint4 mi = 0, sdint4 s = 0,
                 sdint4 ns = 0, sdint4 tz = KXTIME_TZ_NONE) {
  kxtime v;
  kxtime_encode_without_check(&v, y, mo, d, h, mi, s, ns, tz);
  return v;
}

inline std::string kt_str(const kxtime &v) {
  sdint4 y, mo, d, h, mi, s, ns;
  sdint2 tz;
  kxtime_decode(v, &y, &mo, &d, &h, &mi, &s, &ns, &tz);
  // Seven 32-bit numbers of up to 11 characters, an offset of up to 6, nine fixed characters and
  // the terminator need 93 bytes.
  char buf[96];
  snprintf(buf, sizeof(buf), "%d-%02d-%02d %02d:%02d:%02d.%09d tz%d", y, mo, d, h, mi, s, ns, tz);
  return buf;
}

inline const sdint4 kAllModes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
// These modes have no gap in October 1582: from the 4th to the 15th is 11 days, not 1.
inline bool mode_is_proleptic(sdint4 m) { return m == 3 || m == 4 || m == 7; }
