// A DOUBLE into DEC as its cell writes it, for the cell and for the
// parameter runs that convert a column of them. Internal.
#pragma once

#include <cmath>

#include "calc/xdec.h"
#include "calc/xdec_dbl.h"
#include "zql/src/conv/zql_conv.h"

// The DEC cell of a C DOUBLE.
extern "C" sdint4 zql_cdoub2ddec(const void *src, slength src_len, void *dst, ulength dst_cap,
                                 const dtype *t, zone_info *ctx, slength *written,
                                 slength *src_chars, slength *src_bytes);

namespace zql_conv {

// The column's precision and scale as the DEC cells read them: the low
// bytes; without a precision, scale 0 for the binary-precision mark 129.
inline void dec_prec_scale(const dtype *t, sdint4 *p, sdint4 *s) {
  if (t->len != 0) {
    *p = t->len & 0xFF;
    *s = t->scale & 0xFF;
  } else {
    *p = 0;
    *s = t->scale == XDEC_FLOAT_SCALE ? 0 : t->scale & 0xFF;
  }
}

// The stored form of d in DEC(p, s) under the double-to-DEC mask, written
// at rec (up to 10 bytes written): its length, or 0 (nothing written) where
// the cell's decimal route decides.
inline int dec_rec_of_double(double d, sdint4 p, sdint4 s, sdint4 mask, udbyte *rec) {
  xdec_dbl::rec_shape sh;
  return xdec_dbl::column_rec(p, s, d, xdec_dbl::digits_of_mask(mask, std::fabs(d)), rec, &sh);
}

}  // namespace zql_conv
