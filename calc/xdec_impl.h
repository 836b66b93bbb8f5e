// Internal working form of the decimal routines: the digit pairs of a
// magnitude unpacked into plain numbers 0..99, most significant first.
#pragma once

#include <cstring>

#include "calc/xdec.h"

namespace xdec_impl {

// Enough for a product of two 20-pair values plus a carry position.
constexpr int kMagCap = 48;

struct xmag {
  int w;  // weight of d[0]
  int n;  // pairs in use
  unsigned char d[kMagCap];
};

// Working length clamped to the two values the system knows.
inline int calc_len() {
  int c = g_xdec_calcing_len;
  return c <= 20 ? 20 : 21;
}

// Reads a record's stored bytes. Every byte goes through a bounded table, so
// a malformed byte yields some digit 0..99, never an index out of range.
// Returns 1 for a negative value; m->n is 0 for zero.
int unpack(const xdec *x, xmag *m);
// Drops leading and trailing zero pairs.
void normalise(xmag *m);
// Working-precision rounding of a developed digit string.
void calc_over(xmag *m, int c);
// Normalises, checks the weight range of the sign and writes the record.
// -6102 when the weight is out of range (out is then zero).
int pack(int neg, xmag *m, xdec *out);
// Integer digits and decimal places of a normalised magnitude.
void len_prec(const xmag *m, int *ndigits, int *rscale);

// Magnitude arithmetic with the working-length window; results normalised
// (not yet range-checked: pack does that).
void add_abs(const xmag *a, const xmag *b, xmag *out, int c);
// out = |a - b|, returns 1 when b > a.
int sub_abs(const xmag *a, const xmag *b, xmag *out, int c);
int cmp_abs(const xmag *a, const xmag *b);

// Rounds half away from zero at the decimal place 10^-places (negative:
// tens, hundreds ...). Truncates toward zero when trunc is set.
void round_at(xmag *m, int places, int trunc);
// Pair weight of the decimal exponent e (floor(e / 2)).
inline int floor_half(int e) { return e >= 0 ? e / 2 : -((-e + 1) / 2); }
// Builds a magnitude from decimal digits 0..9, the first at exponent e_first.
void mag_from_digits(xmag *m, const unsigned char *dig, int n, int e_first);
// Significant decimal digits of a normalised magnitude.
int sig_digits(const xmag *m);
// Rounds to the given number of significant digits.
void round_sig(xmag *m, int digits);

// Addition (b negated when flip_b is set), multiplication and division on
// pair strings widened to 64-bit words and limbs of 10^8 (xdec_wide.cpp);
// records with stray bytes or unnormalised pairs go to the ref_ routines.
int fast_add(const xdec *a, const xdec *b, int flip_b, xdec *out);
int fast_mul(const xdec *a, const xdec *b, xdec *out);
int fast_div(const xdec *a, const xdec *b, xdec *out);
// Multiplication and division through the working form's binary
// coefficients (xdec_wide.cpp): operands of up to 38 digits; other records
// go to fast_mul and fast_div.
int wide_mul(const xdec *a, const xdec *b, xdec *out);
int wide_div(const xdec *a, const xdec *b, xdec *out);
// The same one pair at a time on unpacked magnitudes (xdec_arith.cpp).
int ref_add(const xdec *a, const xdec *b, int flip_b, xdec *out);
int ref_mul(const xdec *a, const xdec *b, xdec *out);
int ref_div(const xdec *a, const xdec *b, xdec *out);

}  // namespace xdec_impl
