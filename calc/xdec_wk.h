// Working form of the decimal arithmetic: a value of up to 38 significant
// digits as a binary coefficient and a decimal exponent, for chains of
// additions, subtractions, multiplications and divisions that load their operands once
// and store their result once. Every operation gives the stored routines'
// result and code (xdec_add, xdec_sub, xdec_mul, xdec_div): it rounds where they round,
// and a value that does not fit the coefficient (more than 38 digits, or
// records the fast reader refuses) is kept as a record and goes through them.
#pragma once

#include "calc/xdec.h"

struct xdec_wk {
  unsigned __int128 c;  // coefficient, below 10^38 (0 for zero)
  int e;                // decimal exponent of its last digit
  int nd;               // decimal digits of c (0 for zero and for a record)
  int neg;              // 1 for a negative value
  int rec;              // 1: the value is x, not c and e
  xdec x;
};

// Never fails: a record that does not fit is kept as it is.
void xdec_wk_load(const xdec *x, xdec_wk *w);
// The record of a working value, as the stored routines write it.
void xdec_wk_store(const xdec_wk *w, xdec *out);
// The codes of xdec_add, xdec_sub and xdec_mul; out untouched when negative.
sdint4 xdec_wk_add(const xdec_wk *a, const xdec_wk *b, xdec_wk *out);
sdint4 xdec_wk_sub(const xdec_wk *a, const xdec_wk *b, xdec_wk *out);
sdint4 xdec_wk_mul(const xdec_wk *a, const xdec_wk *b, xdec_wk *out);
// The code of xdec_div; out untouched when negative.
sdint4 xdec_wk_div(const xdec_wk *a, const xdec_wk *b, xdec_wk *out);
