// A double's stored decimal in a DEC(p,s) column from one product in
// doubles, for the calls that make one a value (the column form of
// xdec_from_double and the DOUBLE parameter cell). Not exported.
#pragma once

#include <cmath>
#include <cstring>

#include "base/kx_base.h"
#include "calc/xdec.h"

namespace xdec_dbl {

inline constexpr udint8 kPow10_64[20] = {1ULL,
                                         10ULL,
                                         100ULL,
                                         1000ULL,
                                         10000ULL,
                                         100000ULL,
                                         1000000ULL,
                                         10000000ULL,
                                         100000000ULL,
                                         1000000000ULL,
                                         10000000000ULL,
                                         100000000000ULL,
                                         1000000000000ULL,
                                         10000000000000ULL,
                                         100000000000000ULL,
                                         1000000000000000ULL,
                                         10000000000000000ULL,
                                         100000000000000000ULL,
                                         1000000000000000000ULL,
                                         10000000000000000000ULL};

// 10^-9 .. 10^38 as doubles, nearest (exact from 10^0 to 10^22).
inline constexpr double kPow10d[48] = {
    1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,
    1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
    1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38};

// 0.5 + 0.5 * 10^-j, nearest.
inline constexpr double kHalfUp[20] = {1.0,           0.5 + 0.5e-1,  0.5 + 0.5e-2,  0.5 + 0.5e-3,
                                       0.5 + 0.5e-4,  0.5 + 0.5e-5,  0.5 + 0.5e-6,  0.5 + 0.5e-7,
                                       0.5 + 0.5e-8,  0.5 + 0.5e-9,  0.5 + 0.5e-10, 0.5 + 0.5e-11,
                                       0.5 + 0.5e-12, 0.5 + 0.5e-13, 0.5 + 0.5e-14, 0.5 + 0.5e-15,
                                       0.5 + 0.5e-16, 0.5 + 0.5e-17, 0.5 + 0.5e-18, 0.5 + 0.5e-19};

// Decimal digits of v > 0.
inline int digits10(udint8 v) {
  const int t = ((64 - __builtin_clzll(v)) * 1233) >> 12;  // floor(log10 v) or one more
  return t + (v >= kPow10_64[t]);
}

// Integer digits of v * 10^e.
inline int int_digits_of(udint8 v, int e) {
  const int n = digits10(v) + e;
  return n > 0 ? n : 0;
}

// The digits xdec_from_double takes under a mask: 15 or 16 ("%.15g", or
// "%.15e" outside 1e-4 .. 1e15 under mask 1), 0 for the shortest digits.
inline int digits_of_mask(sdint4 mask, double a) {
  if (mask == 0) return 15;
  if (mask == 1) return a >= 1e15 || a < 1e-4 ? 16 : 15;
  return 0;
}

// What the decimal's fields are made from: pairs stored, the weight of the
// first, the first and the last pair.
struct rec_shape {
  int n, w, first, last;
};

// Writes the stored form of v * 10^e_low (0 < v < 10^16, trailing zeros
// allowed, e_low even) at rec: the eight pairs of v made side by side in a
// word, the zero pairs at both ends dropped. rec[0] to rec[9] may be
// written; returns the form's length.
inline int put_rec(udbyte *rec, bool neg, udint8 v, int e_low, rec_shape *sh) {
  const udint4 hi = (udint4)(v / 100000000), lo = (udint4)(v % 100000000);
  // Four digits in each 32-bit lane, each lane's two pairs in 16 bits
  // (n / 100 is n * 5243 >> 19 below 43699), then one byte a pair, the most
  // significant at the lowest address.
  auto four_pairs = [](udint4 n) {
    const udint8 q = (udint8)(n / 10000) | (udint8)(n % 10000) << 32;
    const udint8 c = ((q * 5243) >> 19) & 0x0000007F0000007FULL;
    udint8 w = c | (q - c * 100) << 16;
    w = (w | w >> 8) & 0x0000FFFF0000FFFFULL;
    return (w | w >> 16) & 0xFFFFFFFFULL;
  };
  udint8 pairs = four_pairs(hi) | four_pairs(lo) << 32;
  const int lead = __builtin_ctzll(pairs) >> 3;  // byte of the first non-zero pair
  const int n = ((63 - __builtin_clzll(pairs)) >> 3) - lead + 1;
  const int w = e_low / 2 + 7 - lead;  // byte 7 weighs 100^(e_low / 2)
  pairs >>= 8 * lead;
  sh->n = n;
  sh->w = w;
  sh->first = (int)(pairs & 0xFF);
  sh->last = (int)((pairs >> (8 * (n - 1))) & 0xFF);
  if (!neg) {
    rec[0] = (udbyte)(193 + w);
    const udint8 b = pairs + 0x0101010101010101ULL;
    memcpy(rec + 1, &b, 8);
    return n + 1;
  }
  rec[0] = (udbyte)(62 - w);
  const udint8 b = 0x6565656565656565ULL - pairs;  // 101 - pair, no borrow
  memcpy(rec + 1, &b, 8);
  rec[n + 1] = 102;
  return n + 2;
}

// The stored form of d in DEC(prec, scale) (prec 0: no precision; scale 0
// too: no rounding) from the p digits (p <= 15) of |d| rounded half to even
// as printf rounds them, then to the scale half away from zero: its length
// (1 for zero), written at rec as put_rec writes; 0 where the exact digits
// must decide, nothing written.
//
// The two roundings are one rounding of the product in doubles: where the
// digits end below the scale's last place (k < 0), |d| * 10^scale rounds
// up from 0.5 - 10^k / 2 on (the digits' rounding meets the scale's half
// there), else |d| * 10^(p-1-e) rounds to an integer at 0.5. The product
// and the sum carry an error below c * 2^-50; a sum that close to an
// integer (a tie, or too near a boundary to tell) is declined, as are
// values outside 1e-8 .. 1e15, scales above 22 (10^scale inexact) and every
// column error (the general route leaves the unrounded value with it).
inline int column_rec(sdint4 prec, sdint4 scale, double d, int p, udbyte *rec, rec_shape *sh) {
  const double a = std::fabs(d);
  if (!(a >= 1e-8 && a < 1e15)) return 0;  // NaN too
  if (p < 1 || p > 15 || scale < 0 || scale > 22 || prec < 0 || prec > 38) return 0;
  if (prec != 0 && scale > prec) return 0;  // no room for any value
  udint8 bits;
  memcpy(&bits, &a, sizeof bits);
  // floor(log10 a): one below at most from the binary exponent, then the
  // power above. Only the nearest double to a negative power may lie below
  // the power and compare equal to it.
  int e = ((int)(bits >> 52) - 1023) * 78913 >> 18;
  if (a >= kPow10d[e + 10]) e++;
  if (e < 0 && a == kPow10d[e + 9]) return 0;
  const int k = e + scale - (p - 1);  // the digits' last place against the scale's
  udint8 q;
  int e_low;
  if ((prec != 0 || scale != 0) && k < 0) {
    if (k < -19) return 0;  // cut deeper than the exact route's 64 bits
    // Below 10^14 + 1, so the truncation is the floor and r exact.
    const double c = a * kPow10d[scale + 9] + kHalfUp[-k];
    q = (udint8)(sdint8)c;
    const double r = c - (double)(sdint8)q, bound = c * 0x1p-50;
    if (!(r > bound && 1.0 - r > bound)) return 0;
    if (q == 0) {
      rec[0] = 0x80;
      return 1;
    }
    if (prec != 0 && prec < 16 && q >= kPow10_64[prec]) return 0;  // too many integer digits
    e_low = -scale;
  } else {
    const int s = p - 1 - e;  // a * 10^s has p integer digits
    const double c = (s >= 0 ? a * kPow10d[s + 9] : a / kPow10d[-s + 9]) + 0.5;
    q = (udint8)(sdint8)c;
    const double r = c - (double)(sdint8)q, bound = c * 0x1p-50;
    if (!(r > bound && 1.0 - r > bound)) return 0;
    e_low = -s;
    if (q == kPow10_64[p]) {  // carried into a new digit
      q = kPow10_64[p - 1];
      e_low++;
    }
    if (prec != 0 && p + e_low > prec - scale) return 0;  // too many integer digits
  }
  if (e_low & 1) {
    q *= 10;
    e_low--;
  }
  return put_rec(rec, d < 0, q, e_low, sh);
}

}  // namespace xdec_dbl
