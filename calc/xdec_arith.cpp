// Decimal arithmetic on unpacked digit pairs: results are exact until they
// need the working length, then rounded half away from zero.
#include <cstring>

#include "base/kx_base.h"
#include "calc/xdec.h"
#include "calc/xdec_impl.h"

namespace xdec_impl {

int cmp_abs(const xmag *a, const xmag *b) {
  // Zero is settled before the weights are compared, because a zero may carry any weight and would
  // otherwise be ranked by it.
  if (a->n == 0 || b->n == 0) return (a->n != 0) - (b->n != 0);
  if (a->w != b->w) return a->w > b->w ? 1 : -1;
  int n = a->n < b->n ? a->n : b->n;
  for (int i = 0; i < n; i++)
    if (a->d[i] != b->d[i]) return a->d[i] > b->d[i] ? 1 : -1;
  // When the common pairs agree, the longer number is the larger: 5 is the pair 05 and 5.01 is 05
  // 01. This holds only while operands carry no trailing zero pairs.
  return (a->n > n) - (b->n > n);
}

void add_abs(const xmag *a, const xmag *b, xmag *out, int c) {
  if (a->n == 0) {
    *out = *b;
    return;
  }
  if (b->n == 0) {
    *out = *a;
    return;
  }
  const xmag *l = a->w >= b->w ? a : b;
  const xmag *s = l == a ? b : a;
  // k is how many pairs the smaller addend is shifted right. For 12345 + 6 the weights are 2 and
  // 0, so the 06 lines up with the third pair, 45.
  int k = l->w - s->w;
  // The smaller addend starts below the last of the c kept positions, so it cannot reach the
  // result and the larger one is returned as it is.
  if (k >= c) {
    *out = *l;
    return;
  }
  // The smaller addend is cut to the window of c positions of the larger:
  // its pairs below are dropped, not rounded.
  int sn = s->n;
  if (k + sn > c) sn = c - k;
  int len = l->n > k + sn ? l->n : k + sn;
  unsigned char tmp[kMagCap + 1];
  memset(tmp, 0, len + 1);
  memcpy(tmp + 1, l->d, l->n);
  int carry = 0;
  for (int i = len; i > 0; i--) {
    int j = i - 1 - k;
    int v = tmp[i] + carry + ((j >= 0 && j < sn) ? s->d[j] : 0);
    carry = v >= 100;
    tmp[i] = (unsigned char)(v - 100 * carry);
  }
  // tmp keeps a spare leading position for this case: 99 + 1 leaves 01 00, one pair longer and one
  // weight higher.
  if (carry) {
    tmp[0] = 1;
    out->w = l->w + 1;
    out->n = len + 1;
    memcpy(out->d, tmp, len + 1);
  } else {
    out->w = l->w;
    out->n = len;
    memcpy(out->d, tmp + 1, len);
  }
  calc_over(out, c);
}

// Computes the difference of the magnitudes and returns 1 when b was the larger, which tells
// ref_add to take the sign of b.
int sub_abs(const xmag *a, const xmag *b, xmag *out, int c) {
  int r = cmp_abs(a, b);
  if (r == 0) {
    out->n = 0;
    out->w = 0;
    return 0;
  }
  const xmag *l = r > 0 ? a : b;
  const xmag *s = r > 0 ? b : a;
  int swapped = r < 0;
  if (s->n == 0) {
    *out = *l;
    return swapped;
  }
  int k = l->w - s->w;
  if (k >= c) {
    *out = *l;
    return swapped;
  }
  int sn = s->n;
  if (k + sn > c) sn = c - k;  // dropped without their borrow
  int len = l->n > k + sn ? l->n : k + sn;
  unsigned char tmp[kMagCap];
  memset(tmp, 0, len);
  memcpy(tmp, l->d, l->n);
  int borrow = 0;
  for (int i = len - 1; i >= 0; i--) {
    int j = i - k;
    int v = tmp[i] - borrow - ((j >= 0 && j < sn) ? s->d[j] : 0);
    // v is at least 0 - 1 - 99 = -100, so a borrow of one is enough to bring it back into 0 .. 99.
    borrow = v < 0;
    tmp[i] = (unsigned char)(v + 100 * borrow);
  }
  out->w = l->w;
  out->n = len;
  memcpy(out->d, tmp, len);
  // Leading zero pairs can remain at this point: 100 - 1 leaves 00 99, still at weight 1.
  calc_over(out, c);
  return swapped;
}

namespace {

// Long division by a magnitude of up to kMagCap pairs, one quotient pair per
// dividend pair fed in. Divisors of up to 8 pairs run in 64-bit integers,
// up to 18 pairs in 128-bit integers with a floating-point estimate.
struct long_div {
  int m;
  bool small, mid;
  udint8 b64, r64;
  unsigned __int128 b128, r128;
  double bd, binv;
  unsigned char b[kMagCap];
  unsigned char r[kMagCap + 1];  // m + 1 positions, r[0] == 0 between steps

  void init(const unsigned char *dig, int n) {
    m = n;
    // Eight pairs keep the divisor below 10^16, so the remainder times 100 stays below 10^18 and
    // fits 64 bits. In the same way 18 pairs lead to at most 10^38, against about 3.4 x 10^38 for
    // 2^128.
    small = n <= 8;
    mid = !small && n <= 18;  // remainder x 100 stays below 2^128
    b64 = 0;
    r64 = 0;
    b128 = 0;
    r128 = 0;
    if (small) {
      for (int i = 0; i < n; i++) b64 = b64 * 100 + dig[i];
    } else if (mid) {
      for (int i = 0; i < n; i++) b128 = b128 * 100 + dig[i];
      bd = (double)(udint8)(b128 >> 64) * 18446744073709551616.0 + (double)(udint8)b128;
      binv = 1.0 / bd;
    } else {
      memcpy(b, dig, n);
      memset(r, 0, m + 1);
    }
  }

  bool rem_zero() const {
    if (small) return r64 == 0;
    if (mid) return r128 == 0;
    for (int i = 0; i <= m; i++)
      if (r[i]) return false;
    return true;
  }

  // r >= b, r with m + 1 positions against b with m.
  bool ge_b() const {
    if (r[0]) return true;
    for (int i = 0; i < m; i++)
      if (r[1 + i] != b[i]) return r[1 + i] > b[i];
    return true;
  }

  // Brings down one dividend pair and returns one quotient pair. The remainder must be below the
  // divisor on entry and is again on return, which keeps the result within 0 .. 99. Dividing 100
  // by 7 feeds 1, giving 0, then 0, giving 14 with remainder 2.
  int step(int d) {
    if (small) {
      r64 = r64 * 100 + (udint8)d;
      udint8 q = r64 / b64;
      r64 -= q * b64;
      return (int)q;
    }
    if (mid) {
      r128 = r128 * 100 + (unsigned)d;
      double rd = (double)(udint8)(r128 >> 64) * 18446744073709551616.0 + (double)(udint8)r128;
      int q = (int)(rd * binv);  // within one of the true pair
      if (q > 99) q = 99;
      if (q < 0) q = 0;
      unsigned __int128 t = b128 * (unsigned)q;
      // The estimate comes from rounded doubles and may miss either way, so this loop lowers it
      // and the next one raises it until the remainder is exact.
      while (t > r128) {
        q--;
        t -= b128;
      }
      r128 -= t;
      while (r128 >= b128) {
        q++;
        r128 -= b128;
      }
      return q;
    }
    // Shifting left by one pair multiplies the remainder by 100. The pair that falls out is r[0],
    // which is 0 between steps, so nothing is lost.
    memmove(r, r + 1, m);
    r[m] = (unsigned char)d;
    // Estimate from the leading pairs, then correct.
    udint8 rt = 0, bt = 0;
    for (int i = 0; i < 9; i++) rt = rt * 100 + (i <= m ? r[i] : 0);
    for (int i = 0; i < 8; i++) bt = bt * 100 + (i < m ? b[i] : 0);
    // Nine remainder pairs stay below 10^18 and eight divisor pairs below 10^16, so both fit 64
    // bits. Leaving out the divisor's tail makes the quotient lean high, which the add-back loop
    // below repairs.
    int q = (int)(rt / bt);
    if (q > 99) q = 99;
    if (q > 0) {
      int borrow = 0;
      for (int i = m - 1; i >= 0; i--) {
        int v = r[i + 1] - q * b[i] - borrow;
        borrow = 0;
        if (v < 0) {
          // A product of two pairs can need a borrow larger than one, so it is rounded up: v =
          // -250 borrows 3 and leaves 50.
          borrow = (-v + 99) / 100;
          v += borrow * 100;
        }
        r[i + 1] = (unsigned char)v;
      }
      int top = r[0] - borrow;
      // A negative top means q times the divisor exceeded the remainder. Adding the divisor back
      // carries out of the first pair, and that carry moves top toward zero.
      while (top < 0) {  // estimate was high: add the divisor back
        q--;
        int carry = 0;
        for (int i = m - 1; i >= 0; i--) {
          int v = r[i + 1] + b[i] + carry;
          carry = v >= 100;
          r[i + 1] = (unsigned char)(carry ? v - 100 : v);
        }
        top += carry;
      }
      r[0] = (unsigned char)top;
    }
    while (ge_b()) {  // estimate was low
      q++;
      int borrow = 0;
      for (int i = m - 1; i >= 0; i--) {
        int v = r[i + 1] - b[i] - borrow;
        borrow = v < 0;
        r[i + 1] = (unsigned char)(borrow ? v + 100 : v);
      }
      r[0] = (unsigned char)(r[0] - borrow);
    }
    return q;
  }

  // The remainder's m pairs, most significant first.
  void rem(unsigned char *out) const {
    if (small) {
      udint8 v = r64;
      // Exactly m pairs are written, leading zeros included, because mod_abs works out the weight
      // of its result from this fixed width.
      for (int i = m - 1; i >= 0; i--) {
        out[i] = (unsigned char)(v % 100);
        v /= 100;
      }
    } else if (mid) {
      unsigned __int128 v = r128;
      for (int i = m - 1; i >= 0; i--) {
        out[i] = (unsigned char)(unsigned)(v % 100);
        v /= 100;
      }
    } else {
      memcpy(out, r + 1, m);
    }
  }
};

// Limbs of 10^8 (four pairs), least significant first.
void to_limbs(const xmag *m, udint8 *l) {
  // Grouping starts at the least significant pair, so it is the top limb that may be short: 01 23
  // 45 67 89 gives the limbs 23456789 and 1.
  int pos = m->n - 1;  // index of the least significant pair
  for (int k = 0; pos >= 0; k++) {
    udint8 v = 0;
    int lo = pos - 3 < 0 ? 0 : pos - 3;
    for (int i = lo; i <= pos; i++) v = v * 100 + m->d[i];
    l[k] = v;
    pos = lo - 1;
  }
}

int mul_abs(const xmag *a, const xmag *b, xmag *out, int c) {
  int w = a->w + b->w;
  // A product that is too small is reported as overflow as well; it does not quietly become zero.
  if (w < -64 || w > 62) return XDEC_RC_OVERFLOW;
  if (a->n > 24 || b->n > 24) return XDEC_RC_OVERFLOW;  // never: operands are rounded
  int len = a->n + b->n;
  // The product of the two integers of pairs, in limbs of 10^8 (4 pairs).
  udint8 la[6] = {0}, lb[6] = {0}, lp[12] = {0};
  int na = (a->n + 3) / 4, nb = (b->n + 3) / 4;
  to_limbs(a, la);
  to_limbs(b, lb);
  for (int i = 0; i < na; i++) {
    if (!la[i]) continue;
    for (int j = 0; j < nb; j++) lp[i + j] += la[i] * lb[j];  // < 6 x 10^16
  }
  udint8 carry = 0;
  // Carries are resolved after the products are summed. At most six products meet in one limb, so
  // the sums still have room for the incoming carry in 64 bits.
  for (int k = 0; k < na + nb; k++) {
    udint8 v = lp[k] + carry;
    carry = v / 100000000;
    lp[k] = v - carry * 100000000;
  }
  unsigned char acc[kMagCap * 2];
  acc[0] = 0;
  for (int k = 0, pos = 0; pos < len; k++) {
    udint8 v = lp[k];
    for (int t = 0; t < 4 && pos < len; t++, pos++) {
      acc[len - 1 - pos] = (unsigned char)(v % 100);
      v /= 100;
    }
  }
  // The product of the pairs has either len or len - 1 pairs. 05 x 06 gives 00 30, whose empty
  // first pair is dropped at weight 0; 50 x 40 gives 20 00 and so has weight 1.
  if (acc[0] == 0) {
    for (int i = 1; i < len; i++) out->d[i - 1] = (unsigned char)acc[i];
    out->n = len - 1;
    out->w = w;
  } else {
    for (int i = 0; i < len; i++) out->d[i] = (unsigned char)acc[i];
    out->n = len;
    out->w = w + 1;
    if (out->w > 62) return XDEC_RC_OVERFLOW;
  }
  calc_over(out, c);
  // Checked a second time because rounding can carry into a new first pair and raise the weight.
  if (out->w > 62) return XDEC_RC_OVERFLOW;
  return 0;
}

void div_abs(const xmag *a, const xmag *b, xmag *out, int c) {
  long_div ld;
  ld.init(b->d, b->n);
  int idx = 0;
  // Fewer dividend pairs than the divisor has cannot give a quotient other than zero, so these
  // steps just load the remainder and their results are ignored.
  for (; idx < b->n - 1; idx++) ld.step(idx < a->n ? a->d[idx] : 0);
  out->w = a->w - b->w;
  out->n = 0;
  bool first = true;
  for (;;) {
    int q = ld.step(idx < a->n ? a->d[idx] : 0);
    idx++;
    if (first) {
      first = false;
      // A zero first pair lowers the weight and is not stored. In 1 / 3 the first step gives 0, so
      // the quotient 33 33 ... starts at weight -1.
      if (q == 0) {
        out->w -= 1;
        continue;
      }
    }
    out->d[out->n++] = (unsigned char)q;
    if (out->n == c) break;
    // Ends early on an exact quotient: 1 / 8 yields 12, then 50 with remainder 0, and stops at
    // 0.1250.
    if (idx >= a->n && ld.rem_zero()) break;
  }
  calc_over(out, c);
}

// Exact remainder |a| mod |b| (the quotient truncated to an integer).
void mod_abs(const xmag *a, const xmag *b, xmag *out, int c) {
  int lowa = a->w - a->n + 1, lowb = b->w - b->n + 1;
  // Both operands are scaled to integers in units of the lower last pair. For 7.5 mod 2 that is
  // 750 mod 200 in units of 0.01; the remainder 150 comes back as 01 50 at weight 0, which is 1.5.
  int u = lowa < lowb ? lowa : lowb;
  int la = a->w - u + 1, lb = b->w - u + 1;
  unsigned char bd[kMagCap];
  memset(bd, 0, sizeof bd);
  memcpy(bd, b->d, b->n);
  long_div ld;
  ld.init(bd, lb);
  for (int i = 0; i < la; i++) ld.step(i < a->n ? a->d[i] : 0);
  ld.rem(out->d);
  out->n = lb;
  out->w = u + lb - 1;
  calc_over(out, c);
}

}  // namespace

void round_at(xmag *m, int places, int trunc) {
  if (m->n == 0) return;
  int ep = -places;
  // Finds the pair that holds the last kept digit. With 3 places the exponent is -3, which is the
  // tens digit of the pair at weight -2; an odd exponent means a tens digit throughout this
  // routine.
  int k = floor_half(ep);
  int idx = m->w - k;
  // First dropped digit, at exponent ep - 1.
  int e1 = ep - 1;
  int i1 = m->w - floor_half(e1);
  int dropped = 0;
  if (i1 >= 0 && i1 < m->n) dropped = (e1 & 1) ? m->d[i1] / 10 : m->d[i1] % 10;
  bool up = !trunc && dropped >= 5;
  if (idx < 0) {
    m->n = 0;
  } else if (idx < m->n) {
    m->n = idx + 1;
    if (ep & 1) m->d[idx] = (unsigned char)(m->d[idx] - m->d[idx] % 10);
  }
  if (!up) {
    normalise(m);
    return;
  }
  int unit = (ep & 1) ? 10 : 1;
  // Here the whole value lay below the kept position, as with 0.6 at 0 places, so rounding up
  // leaves a single unit: 1.
  if (m->n == 0 || idx < 0) {
    m->n = 1;
    m->w = k;
    m->d[0] = (unsigned char)unit;
    return;
  }
  // idx lies within the kept pairs (pad with zeros up to it).
  while (m->n <= idx) m->d[m->n++] = 0;
  int carry = unit;
  for (int i = idx; carry && i >= 0; i--) {
    int v = m->d[i] + carry;
    carry = v >= 100;
    m->d[i] = (unsigned char)(carry ? v - 100 : v);
  }
  // 99.5 at 0 places turns 99 into 00 with a carry and becomes 01 00 at weight 1. A carry this far
  // means the kept pairs have turned to zero, so a pair pushed off a full buffer loses no digits.
  if (carry) {
    memmove(m->d + 1, m->d, m->n < kMagCap ? m->n : kMagCap - 1);
    m->d[0] = 1;
    if (m->n < kMagCap) m->n++;
    m->w += 1;
  }
  normalise(m);
}

void round_sig(xmag *m, int digits) {
  if (m->n == 0) return;
  // top is the decimal exponent of the leading digit. 12345 is 01 23 45 at weight 2, so top is 4;
  // keeping 3 digits rounds at -2 places and gives 12300.
  int top = 2 * m->w + (m->d[0] >= 10 ? 1 : 0);
  round_at(m, -(top - digits + 1), 0);
}

}  // namespace xdec_impl

using namespace xdec_impl;

sdint4 xdec_cmp(const xdec *a, const xdec *b) {
  int la = a->len, lb = b->len;
  if (la > 22) la = 22;
  if (lb > 22) lb = 22;
  int n = la < lb ? la : lb;
  int r = memcmp(a->value, b->value, n);
  if (r) return r < 0 ? -1 : 1;
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

sdint4 xdec_neg(const xdec *src, xdec *dst) {
  xmag m;
  int neg = unpack(src, &m);
  if (m.n == 0) {
    *dst = xdec_zero;
    return 0;
  }
  xdec r;
  int rc = pack(!neg, &m, &r);
  // The sign is part of the stored bytes, so a negated value has to be packed anew, not just given
  // another sign byte.
  if (rc) return rc;
  *dst = r;
  return 0;
}

sdint4 xdec_abs(const xdec *src, xdec *dst) {
  if (src->sign == XDEC_SIGN_NEG) return xdec_neg(src, dst);
  xdec_copy(dst, src);
  return 0;
}

// The pair-by-pair routines: the route for records the fast reader does not
// take, and the tests' yardstick for the fast routes.
int xdec_impl::ref_add(const xdec *a, const xdec *b, int flip_b, xdec *out) {
  xmag ma, mb, r;
  int na = unpack(a, &ma);
  // Flipping the sign of b turns a subtraction into an addition, so one routine serves both.
  int nb = unpack(b, &mb) ^ flip_b;
  int c = calc_len();
  int neg;
  if (mb.n == 0) {
    r = ma;
    neg = na;
  } else if (ma.n == 0) {
    r = mb;
    neg = nb;
  } else if (na == nb) {
    add_abs(&ma, &mb, &r, c);
    neg = na;
  } else {
    int swapped = sub_abs(&ma, &mb, &r, c);
    // With unlike signs the larger magnitude decides: for 5 + (-8) sub_abs swaps and returns 3,
    // and the result takes the sign of -8.
    neg = swapped ? nb : na;
  }
  xdec t;
  int rc = pack(neg, &r, &t);
  if (rc) return rc;
  *out = t;
  return 0;
}

int xdec_impl::ref_mul(const xdec *a, const xdec *b, xdec *out) {
  xmag ma, mb, r;
  int na = unpack(a, &ma), nb = unpack(b, &mb);
  if (ma.n == 0 || mb.n == 0) {
    *out = xdec_zero;
    return 0;
  }
  int rc = mul_abs(&ma, &mb, &r, calc_len());
  if (rc) return rc;
  xdec t;
  rc = pack(na ^ nb, &r, &t);
  if (rc) return rc;
  *out = t;
  return 0;
}

int xdec_impl::ref_div(const xdec *a, const xdec *b, xdec *out) {
  xmag ma, mb, r;
  int nb = unpack(b, &mb);
  // Tested before the dividend is looked at, so 0 / 0 is an error and not zero.
  if (mb.n == 0) return XDEC_RC_DIVIDE_ZERO;
  int na = unpack(a, &ma);
  if (ma.n == 0) {
    *out = xdec_zero;
    return 0;
  }
  div_abs(&ma, &mb, &r, calc_len());
  xdec t;
  int rc = pack(na ^ nb, &r, &t);
  if (rc) return rc;
  *out = t;
  return 0;
}

sdint4 xdec_add(const xdec *a, const xdec *b, xdec *out) { return fast_add(a, b, 0, out); }

sdint4 xdec_sub(const xdec *a, const xdec *b, xdec *out) { return fast_add(a, b, 1, out); }

sdint4 xdec_mul(const xdec *a, const xdec *b, xdec *out) { return wide_mul(a, b, out); }

sdint4 xdec_div(const xdec *a, const xdec *b, xdec *out) { return wide_div(a, b, out); }

sdint4 xdec_mod(const xdec *a, const xdec *b, xdec *out) {
  xmag ma, mb, r;
  unpack(b, &mb);
  if (mb.n == 0) return XDEC_RC_DIVIDE_ZERO;
  int na = unpack(a, &ma);
  int cm = cmp_abs(&ma, &mb);
  if (ma.n == 0 || cm == 0) {
    *out = xdec_zero;
    return 0;
  }
  // A dividend smaller than the divisor is its own remainder, so it is copied without any
  // division.
  if (cm < 0) {
    xdec_copy(out, a);
    return 0;
  }
  mod_abs(&ma, &mb, &r, calc_len());
  xdec t;
  int rc = pack(na, &r, &t);
  if (rc) return rc;
  *out = t;
  return 0;
}

namespace {

// Squares the half power and multiplies by x once more for odd n, so x^13 goes through x^6, x^3
// and x. Each product is limited to c pairs, and the recursion is about log2(n) deep.
int pow_abs_dec(const xmag *x, sdint4 n, xmag *out, int c) {
  if (n == 0) {
    out->n = 1;
    out->w = 0;
    out->d[0] = 1;
    return 0;
  }
  if (n == 1) {
    *out = *x;
    return 0;
  }
  xmag h, sq;
  int rc = pow_abs_dec(x, n / 2, &h, c);
  if (rc) return rc;
  rc = mul_abs(&h, &h, &sq, c);
  if (rc) return rc;
  if (n & 1) return mul_abs(&sq, x, out, c);
  *out = sq;
  return 0;
}

void mag_from_u64(udint8 v, xmag *m) {
  unsigned char tmp[12];
  int n = 0;
  while (v) {
    tmp[n++] = (unsigned char)(v % 100);
    v /= 100;
  }
  m->n = n;
  m->w = n - 1;
  for (int i = 0; i < n; i++) m->d[i] = tmp[n - 1 - i];
  normalise(m);
}

// Result of the integer route: a 64-bit value while it fits, else a decimal.
struct pow_val {
  // Tells which field holds the result: v when true, d when false. The other one is not set.
  bool is_int;
  udint8 v;
  xmag d;
};

// Squares the base on the way down: 3^5 goes to 9^2 and 81^1, then the odd level multiplies 81 by
// 3 to get 243.
int pow_int64_rec(udint8 base, sdint4 n, pow_val *out, int c) {
  if (n == 0) {
    out->is_int = true;
    out->v = 1;
    return 0;
  }
  if (n == 1) {
    out->is_int = true;
    out->v = base;
    return 0;
  }
  // A base below 2^27 has a square below 2^54, so base * base in the call below cannot overflow.
  // Larger bases change to decimals.
  if (base > (1u << 27) - 1) {
    xmag b;
    mag_from_u64(base, &b);
    out->is_int = false;
    return pow_abs_dec(&b, n, &out->d, c);
  }
  pow_val h;
  int rc = pow_int64_rec(base * base, n / 2, &h, c);
  if (rc) return rc;
  if (!(n & 1)) {
    *out = h;
    return 0;
  }
  if (h.is_int) {
    udint8 p;
    if (!__builtin_mul_overflow(h.v, base, &p) && p <= (udint8)INT64_MAX) {
      out->is_int = true;
      out->v = p;
      return 0;
    }
    // The product would pass INT64_MAX, so the half result is converted to a decimal. If it
    // already was one, h.d is ready for the multiplication below.
    mag_from_u64(h.v, &h.d);
  }
  xmag b;
  mag_from_u64(base, &b);
  out->is_int = false;
  return mul_abs(&h.d, &b, &out->d, c);
}

}  // namespace

sdint4 xdec_pow(const xdec *x, sdint4 n, xdec *out) {
  xmag m, r;
  int neg = unpack(x, &m);
  int c = calc_len();
  if (n < 0) {
    // x^-n as 1 / x^n.
    if (m.n == 0) return XDEC_RC_DIVIDE_ZERO;
    xdec p, one;
    sdint4 rc = xdec_pow(x, n == INT32_MIN ? INT32_MAX : -n, &p);
    if (rc) return rc;
    xdec_fill_one(&one);
    return xdec_div(&one, &p, out);
  }
  // Comes before the test for a zero base, which is what makes 0^0 equal 1.
  if (n == 0) return xdec_fill_one(out);
  if (m.n == 0 || n == 1) {
    xdec_copy(out, x);
    return 0;
  }
  int rc;
  bool integer = m.w + 1 >= m.n;
  if (integer && m.w <= 4) {
    udint8 v = 0;
    // Trailing zero pairs are not stored, so 100 is the pair 01 at weight 1 and the missing pair
    // has to be put back as 0.
    for (int i = 0; i <= m.w; i++) v = v * 100 + (i < m.n ? m.d[i] : 0);
    // The same limit as in pow_int64_rec, so the first squaring there still takes place in
    // integers.
    if (v < (1u << 27)) {
      pow_val pv;
      rc = pow_int64_rec(v, n, &pv, c);
      if (rc) return rc;
      if (pv.is_int)
        mag_from_u64(pv.v, &r);
      else
        r = pv.d;
      goto done;
    }
  }
  rc = pow_abs_dec(&m, n, &r, c);
  if (rc) return rc;
done:
  xdec t;
  rc = pack(neg && (n & 1), &r, &t);
  if (rc) return rc;
  *out = t;
  return 0;
}

sdint4 xdec_round(const xdec *x, sdint4 prec, sdint4 scale, xdec *out) {
  if (x->sign == XDEC_SIGN_ZERO || scale >= (sdint4)x->rscale) {
    xdec_copy(out, x);
    return 0;
  }
  xmag m;
  int neg = unpack(x, &m);
  round_at(&m, scale, 0);
  xdec t;
  int rc = pack(neg, &m, &t);
  if (rc) return rc;
  *out = t;
  // Tested after rounding because rounding can add an integer digit: 99.95 with prec 3 and scale 1
  // becomes 100, whose 3 integer digits exceed the 2 allowed.
  if (prec != 0 && (int)t.ndigits - (int)t.rscale > prec - scale) return XDEC_RC_OVERFLOW;
  return 0;
}

sdint4 xdec_to_float_xdec(const xdec *x, sdint4 bin_prec, xdec *out) {
  xmag m;
  int neg = unpack(x, &m);
  if (m.n == 0) {
    *out = xdec_zero;
    return 0;
  }
  int d = bin_prec > 0 ? (int)((sdint8)bin_prec * 30103 / 100000) : 0;
  round_sig(&m, d + 1);
  xdec t;
  int rc = pack(neg, &m, &t);
  if (rc) return rc;
  *out = t;
  return 0;
}

void xdec_trunc_scale(xdec *x) {
  if (x->rscale == 0 || x->sign == XDEC_SIGN_ZERO) return;
  xmag m;
  int neg = unpack(x, &m);
  round_at(&m, 0, 1);
  if (pack(neg, &m, x) != 0) *x = xdec_zero;
}

void xdec_trunc_scale_with_pos(const xdec *x, sdint4 places, xdec *out) {
  if (places > 0 && places >= (sdint4)x->rscale) {
    xdec_copy(out, x);
    return;
  }
  xmag m;
  int neg = unpack(x, &m);
  round_at(&m, places, 1);
  xdec t;
  if (pack(neg, &m, &t) != 0) t = xdec_zero;
  *out = t;
}

sdint4 xdec_add_one_to_lowest_digit(const xdec *x, sdint4 ignored, sdint4 count, sdint4 sign,
                                    xdec *out) {
  (void)ignored;
  xmag m, u, r;
  unpack(x, &m);
  int idig = m.n == 0 ? 1 : (int)x->ndigits - (int)x->rscale;
  int b = idig + count;
  int two = m.n > 0 && m.d[0] >= 10;
  // For 12.3 with count 2, b is 2 + 2 = 4 and the first pair has two digits, so e is 2 - 4 = -2
  // and the unit added is 0.01.
  int e = two ? 2 - b : 1 - b;
  if (e < -140 || e > 140) return XDEC_RC_OVERFLOW;
  u.n = 1;
  u.w = floor_half(e);
  u.d[0] = (unsigned char)((e & 1) ? 10 : 1);
  add_abs(&m, &u, &r, calc_len());
  xdec t;
  int rc = pack(sign == XDEC_SIGN_NEG, &r, &t);
  if (rc) return rc;
  *out = t;
  return 0;
}

sdint4 xdec_div_get_quotient_int_by_16(const xdec *x, xdec *quot, sdint4 *rem) {
  xmag m;
  // unpack returns non-zero for a negative value, which is refused here.
  if (unpack(x, &m)) return XDEC_RC_INVALID_PARAM;
  if (m.n == 0) {
    *quot = xdec_zero;
    if (rem) *rem = 0;
    return 0;
  }
  round_at(&m, 0, 1);  // the integer part
  if (m.n == 0 || m.w < 0) {
    *quot = xdec_zero;
    if (rem) *rem = 0;
    return 0;
  }
  // The quotient has a pair for every integer pair of x; more than the
  // working form holds is beyond any precision the type keeps.
  if (m.w >= kMagCap) return XDEC_RC_OVERFLOW;
  xmag q;
  q.w = m.w;
  q.n = m.w + 1;
  int r = 0;
  // Short division from the top, carrying the remainder down: 100 is 01 00, which gives 00 with 1
  // left, then 100 / 16 = 6 with remainder 4.
  for (int i = 0; i <= m.w; i++) {
    int v = r * 100 + (i < m.n ? m.d[i] : 0);
    q.d[i] = (unsigned char)(v / 16);
    r = v % 16;
  }
  if (rem) *rem = r;
  return pack(0, &q, quot);
}

sdint4 xdec_format(void *session, xdec *x, sdint4 prec, sdint4 scale) {
  sdint4 code = 0;
  if (xdec_check_format(session, x, prec, scale, &code)) return 0;
  if (code < 0) return code;
  xdec t;
  sdint4 rc =
      scale == XDEC_FLOAT_SCALE ? xdec_to_float_xdec(x, prec, &t) : xdec_round(x, prec, scale, &t);
  if (rc < 0) return rc;
  *x = t;
  return 0;
}

sdint4 xdec_move_to_nrec_fld(void *session, udbyte *dst, const xdec *x, sdint4 prec, sdint4 scale,
                             udint2 *out_len) {
  // xdec_format overwrites its argument, so the rounding is done on this copy.
  xdec t = *x;
  sdint4 rc = xdec_format(session, &t, prec, scale);
  if (rc < 0) return rc;
  return xdec_write_to_rec(session, &t, dst, out_len);
}
