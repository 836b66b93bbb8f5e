// Free-layout date-time text and interval text from arbitrary bytes: the
// readers must refuse or produce a valid value, never crash.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/kx_base.h"
#include "calc/calc_var.h"
#include "calc/kxtime_interval.h"
#include "calc/kxtime_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const sdint4 mode = data[0] % 9;
  const sdint4 types[] = {14, 15, 16, 22, 23, 26, 27, 54};
  const sdint4 type = types[data[1] % 8];
  std::string text((const char *)data + 2, size - 2);
  const char *t = text.c_str();  // stops at the first NUL byte

  global_calc_var.compatible_mode = mode;
  kxtime_info info;
  kxtime_info_set(nullptr, &info, type);
  info.ifun_datetime_mode = data[0] / 9 % 3;
  kxtime v;
  sdint4 r = 0, fd = 0, pos = 0;
  if (kxtime_from_char_ex_new2(nullptr, text.data(), (slength)text.size(), &info, &v, &r, &fd,
                               &pos) == 1) {
    if (kxtime_datetime_validate(nullptr, v) != 0 || kxtime_tz_validate(v.tz) != 0) abort();
  }
  sdint4 ptype, prec;
  if (kxtime_from_char_with_chg_dtype(nullptr, text.data(), (slength)text.size(), &info, &v, &ptype,
                                      &prec) == 0 &&
      kxtime_datetime_validate(nullptr, v) != 0)
    abort();
  kxtime_ltz_from_char(nullptr, text.data(), (slength)text.size(), &info, &v, data[1] & 0x1F);

  // Leading precision 0 is left out of the checks: its text bound (1) is
  // above its validation bound by design.
  const udint4 word = IV_WORD(data[1] % 14, 1 + data[0] % 9, (data[0] >> 4) % 10);
  interval_dt dt;
  if (kx_interval_dt_from_char(nullptr, t, &dt, word) == 0 && IV_WORD_KIND(word) >= 3 &&
      IV_WORD_KIND(word) <= 12 && interval_dt_validate(&dt, word) != 0)
    abort();
  interval_ym ym;
  if (kx_interval_ym_from_char(nullptr, t, &ym, word) == 0 && IV_WORD_KIND(word) <= 2 &&
      interval_ym_validate(&ym, word) != 0)
    abort();
  char out[KX_INTERVAL_CHAR_BUF_LEN];
  kx_interval_dt_to_char(&dt, out, 0);
  kx_interval_dt_to_char_oracle(&dt, out, 0);
  sdint2 z;
  kxtime_check_time_zone(t, &z);
  return 0;
}
