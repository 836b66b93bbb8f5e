/*
 * Horner steps in base 4 extend each row's hash: 1 with folds 2 and 3 becomes 6, then 27.
 */
#include "bop/bfd.h"

extern "C" void bfd_makeup_folds(udint4 **folds, udint2 k, udint4 *out, udint4 n) {
  if (k == 0) return;
  for (udint4 i = 0; i < n; i++) {
    udint4 h = out[i];
    const udint4 *f = folds[i];
    for (udint2 j = 0; j < k; j++) h = h * 4u + f[j];
    out[i] = h;
  }
}
