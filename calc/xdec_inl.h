// The stored form of a decimal read without a call, for the field readers
// (not exported).
#pragma once

#include <cstring>

#include "base/kx_base.h"
#include "calc/xdec.h"

namespace xdec_inl {

// The 1 to 21 bytes of a stored form without a call: two overlapping moves
// of the widest step that fits (8 bytes; 16 from 16 on), never a byte
// outside the form.
inline void copy_form(udbyte *dst, const udbyte *src, udint4 len) {
  if (len >= 16) {
    memcpy(dst, src, 16);
    memcpy(dst + len - 16, src + len - 16, 16);
  } else if (len >= 8) {
    udint8 lo, hi;
    memcpy(&lo, src, 8);
    memcpy(&hi, src + len - 8, 8);
    memcpy(dst, &lo, 8);
    memcpy(dst + len - 8, &hi, 8);
  } else if (len >= 4) {
    udint4 lo, hi;
    memcpy(&lo, src, 4);
    memcpy(&hi, src + len - 4, 4);
    memcpy(dst, &lo, 4);
    memcpy(dst + len - 4, &hi, 4);
  } else {
    dst[0] = src[0];
    dst[len / 2] = src[len / 2];
    dst[len - 1] = src[len - 1];
  }
}

// Digit and scale counts from the pair count n, the weight w and the first
// and last digit pairs (both not zero).
inline void len_prec_of(int n, int w, int first, int last, int *ndigits, int *rscale) {
  int rs = 2 * (n - w - 1) - (last % 10 == 0 ? 1 : 0);
  int idig = 0;
  if (w >= 0) {
    idig = 2 * w + 1 + (first >= 10 ? 1 : 0);
    if (w + 1 >= n) rs = 0;
  }
  *ndigits = idig + rs;
  *rscale = rs;
}

// xdec_move_from_nrec of a form whose first and last digit pairs are not
// zero (every canonical form of a value other than zero), with nothing to
// report. False for any other form, x then half written: the caller takes
// xdec_move_from_nrec, which reads every form.
inline bool move_from_nrec_canonical(xdec *x, const udbyte *src, udint4 len) {
  if (len - 2 > XDEC_MAX_REC_LEN - 2) return false;  // 2 .. 21 bytes
  const unsigned b0 = src[0];
  int n, w;
  unsigned f, l;
  if (b0 > 0x80) {
    n = (int)len - 1;
    w = (int)b0 - 193;
  } else if (b0 < 0x80) {
    n = 0;
    while ((udint4)n + 1 < len && src[n + 1] != 102) n++;
    if (n == 0) return false;
    w = 62 - (int)b0;
  } else {
    return false;
  }
  f = src[1];
  l = src[n];
  // A pair other than zero is a byte of 2 to 100 in either sign's coding.
  if (f - 2 > 98 || l - 2 > 98) return false;
  const int first = b0 > 0x80 ? (int)f - 1 : 101 - (int)f;
  const int last = b0 > 0x80 ? (int)l - 1 : 101 - (int)l;
  copy_form(x->value, src, len);
  x->value[len] = 0;
  x->len = (udbyte)len;
  x->sign = b0 > 0x80 ? XDEC_SIGN_POS : XDEC_SIGN_NEG;
  x->weight = (sdint2)w;
  int nd, rs;
  len_prec_of(n, w, first, last, &nd, &rs);
  x->ndigits = (udbyte)nd;
  x->rscale = (udbyte)rs;
  return true;
}

}  // namespace xdec_inl
