// Text forms of doubles and floats: the trimmed scientific form, the
// shortest round-trip form, special values, text to double and double to
// 64-bit integer. The caller's buffers hold at least the sizes below.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define KX_DOU2CHAR_BUF 24      // trimmed scientific form with its NUL
#define KX_SHORTEST_DBL_BUF 25  // shortest form of a double with its NUL
#define KX_SHORTEST_FLT_BUF 16  // shortest form of a float with its NUL

// is_double 0 takes x as a float widened to a double.
ZQL_EXPORT sdint4 kx_dou2char_with_nls(sdint4 is_double, char dchar, char *buf, double x);
ZQL_EXPORT sdint4 kx_dou2char(sdint4 is_double, char *buf, double x);
ZQL_EXPORT sdint4 kx_double_to_shortest_decimal_buf(char dchar, char *buf, double x);
ZQL_EXPORT sdint4 kx_float_to_shortest_decimal_buf(char dchar, char *buf, float f);
ZQL_EXPORT sdint4 kx_double_from_char_with_nls(const char *text, sdint4 len, double *out,
                                               sdint4 overflow_is_error, char dchar);
ZQL_EXPORT sdint4 kx_double_from_char(const char *text, sdint4 len, double *out,
                                      sdint4 overflow_is_error);
ZQL_EXPORT sdint4 kx_double_special_from_str(sdint4 enabled, const char *text, sdint4 len,
                                             double *out);
ZQL_EXPORT sdint4 kx_double_special_to_str(sdint4 enabled, char *buf, sdint4 *out_len, double x);
ZQL_EXPORT sdint4 dou2int64(sdint4 round, sdint8 *out, double x);

ZQL_C_END

#ifdef __cplusplus
#include <cstdint>
namespace dbl_impl {
// Shortest round-trip digits: value = mantissa x 10^exponent (finite, > 0).
struct decimal64 {
  uint64_t mantissa;
  int32_t exponent;
};
decimal64 d2d_shortest(double x);
decimal64 f2d_shortest(float f);

// Correctly rounded value of D x 10^exp for the significant digits D, fed
// one at a time. Digits beyond 800 are folded into one sticky digit, which
// keeps the rounding exact.
struct digit_acc {
  char d[820];
  int n = 0;
  long long dexp = 0;  // value = D x 10^dexp
  bool sticky = false;
  void add(int v, bool fraction) {
    if (n == 0 && v == 0) {
      if (fraction) dexp--;
      return;
    }
    if (n < 800) {
      d[n++] = (char)('0' + v);
      if (fraction) dexp--;
    } else {
      if (v) sticky = true;
      if (!fraction) dexp++;
    }
  }
  // 0 (0 when no digit was added), 1 for an overflow (*out HUGE_VAL), -1 for
  // an underflow to zero.
  int value(long long exp, double *out) const;
};
}  // namespace dbl_impl
#endif
