// Stored decimals arriving from outside: validation decides, and every
// reader of the record stays in bounds whatever the bytes are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "calc/xdec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t half = size / 2;
  sdint4 la = (sdint4)(half < 30 ? half : 30), lb = (sdint4)((size - half) < 30 ? size - half : 30);
  const udbyte *a = data, *b = data + half;
  xdec x, y, out;
  bool va = xdec_validate(a, la) == 0;
  if (xdec_move_from_nrec(nullptr, &x, a, la) != 0) return 0;
  if (xdec_move_from_nrec(nullptr, &y, b, lb) != 0) y = xdec_zero;
  // Read everything, valid or not (a caller that skipped validation).
  xdec_add(&x, &y, &out);
  xdec_sub(&x, &y, &out);
  xdec_mul(&x, &y, &out);
  xdec_div(&x, &y, &out);
  xdec_mod(&x, &y, &out);
  xdec_round(&x, 0, (data[0] % 80) - 40, &out);
  xdec_to_float_xdec(&x, data[0], &out);
  xdec_trunc_scale_with_pos(&x, (data[0] % 80) - 40, &out);
  char buf[1024];
  sdint4 n;
  xdec_to_char(&x, buf, 64, &n);
  xdec_to_char2(&x, buf, 255, &n);
  xdec_to_char_with_zero(nullptr, &x, buf, 255, 38, data[0] % 39, '.', &n);
  sdint8 v;
  udint8 u;
  char s;
  xdec_get_int64(&x, &v);
  xdec_get_ulint64(&x, &u);
  xdec_get_int64_directly(&x, &v, &s);
  xdec_get_dec_int64(&x, 18, data[0] % 19, &v);
  sdint4 code;
  xdec_get_double(nullptr, &x, &code, 1);
  char dump[XDEC_DUMP_SIZE];
  xdec_dump(&x, dump);
  xdec_value_dump(a, la, dump);
  if (va) {
    // A valid stored form must survive a round trip unchanged.
    udbyte w[XDEC_MAX_REC_LEN];
    udint2 wl = 0;
    xdec_write_to_rec(nullptr, &x, w, &wl);
    if (wl != la || memcmp(w, a, la) != 0) abort();
    if (xdec_to_char2(&x, buf, 255, &n) != 0) abort();
    xdec z;
    if (xdec_from_char(&z, buf, n) != 0 || xdec_cmp(&x, &z) != 0) abort();
  }
  return 0;
}
