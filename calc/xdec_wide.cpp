// Fast routes of decimal addition, multiplication and division. The stored
// digit pairs are read eight at a time into 64-bit words (a pair string as a
// big-endian number, so that carries between pairs run as binary carries),
// multiplied and divided in limbs of 10^8, and written back eight pairs at a
// time. Every result equals the pair-by-pair routine's, which stays the route
// for records the fast reader does not take (stray bytes, unnormalised pairs).
#include <cstring>

#include "base/kx_base.h"
#include "calc/xdec.h"
#include "calc/xdec_impl.h"

namespace xdec_impl {

namespace {

typedef unsigned long long u64;
typedef unsigned __int128 u128;

constexpr u64 kOnes = 0x0101010101010101ULL;
constexpr u64 kHigh = 0x8080808080808080ULL;
constexpr u64 kBase = 100000000ULL;  // limb of four pairs

inline u64 load64(const unsigned char *p) {
  u64 v;
  memcpy(&v, p, 8);
  return v;
}
inline void store64(unsigned char *p, u64 v) { memcpy(p, &v, 8); }

// Any byte below lo, or above hi (hi <= 127).
inline u64 any_outside(u64 x, unsigned lo, unsigned hi) {
  u64 below = (x - kOnes * lo) & ~x & kHigh;
  u64 above = ((x + kOnes * (127 - hi)) | x) & kHigh;
  return below | above;
}

// Top m bytes (0 .. 8) of a word.
inline u64 top_mask(int m) { return m <= 0 ? 0 : (m >= 8 ? ~0ULL : ~0ULL << (64 - 8 * m)); }

// An operand: its pairs as a 192-bit big-endian number, the first pair in
// the top byte of h[0], zeros after the last.
struct wop {
  int neg;
  int w;  // weight of the first pair
  int n;  // pairs, 0 for zero
  u64 h[3];
};

// False when the record needs the general reader.
inline bool load(const xdec *x, wop *o) {
  int len = x->len;
  if (len > XDEC_MAX_REC_LEN) len = XDEC_MAX_REC_LEN;
  const udbyte *v = x->value;
  o->neg = 0;
  o->w = 0;
  o->n = 0;
  o->h[0] = o->h[1] = o->h[2] = 0;
  if (len < 2 || v[0] == 0x80) return true;
  int n = len - 1;
  int b0 = v[0];
  u64 fill;
  unsigned lo, hi;
  if (b0 > 0x80) {
    o->w = b0 - 193;
    fill = kOnes;  // pair 0
    lo = 1;
    hi = 100;
  } else {
    o->neg = 1;
    o->w = 62 - b0;
    if (v[len - 1] == 102) n--;
    if (n == 0) return false;
    fill = kOnes * 101;
    lo = 2;
    hi = 101;
  }
  // value[1 .. 21] as three words; the last holds value[17 .. 21].
  u64 r[3] = {__builtin_bswap64(load64(v + 1)), __builtin_bswap64(load64(v + 9)),
              __builtin_bswap64(load64(v + 14)) << 24};
  u64 bad = 0;
  for (int k = 0; k < 3; k++) {
    u64 m = top_mask(n - 8 * k);
    u64 t = (r[k] & m) | (fill & ~m);
    bad |= any_outside(t, lo, hi);
    o->h[k] = o->neg ? fill - t : t - fill;
  }
  if (bad) return false;
  // Unnormalised strings (zero first or last pair) go the general way.
  int li = n - 1;
  if ((o->h[0] >> 56) == 0 || ((o->h[li >> 3] >> (56 - 8 * (li & 7))) & 0xFF) == 0) return false;
  o->n = n;
  return true;
}

// Shifts of a 192-bit number by s bytes (0 .. 23; 24 and more give zero).
inline void shr_bytes(const u64 *h, int s, u64 *r) {
  u64 a0 = h[0], a1 = h[1], a2 = h[2];
  if (s >= 24) a0 = a1 = a2 = 0;
  if (s >= 16) {
    a2 = a0;
    a1 = a0 = 0;
  } else if (s >= 8) {
    a2 = a1;
    a1 = a0;
    a0 = 0;
  }
  int b = (s & 7) * 8;
  r[0] = a0 >> b;
  r[1] = (a1 >> b) | ((a0 << 1) << (63 - b));
  r[2] = (a2 >> b) | ((a1 << 1) << (63 - b));
}

// Pair-wise sum of two words of pairs (bytes 0 .. 99) with a carry in.
inline u64 add100(u64 a, u64 b, unsigned *carry) {
  u64 t = a + kOnes * 156;  // no byte passes 255
  u64 s;
  unsigned c1 = __builtin_add_overflow(t, b, &s);
  unsigned c2 = __builtin_add_overflow(s, (u64)*carry, &s);
  u64 x = s ^ t ^ b;  // bit 8i: carry into byte i
  u64 cout = c1 | c2;
  u64 co = ((x >> 8) & (kOnes >> 8)) | (cout << 56);
  *carry = (unsigned)cout;
  return s - ((~co & kOnes) * 156);
}

// Pair-wise difference with a borrow in.
inline u64 sub100(u64 a, u64 b, unsigned *borrow) {
  u64 s;
  unsigned b1 = __builtin_sub_overflow(a, b, &s);
  unsigned b2 = __builtin_sub_overflow(s, (u64)*borrow, &s);
  u64 x = s ^ a ^ b;  // bit 8i: borrow into byte i
  u64 bout = b1 | b2;
  u64 bo = ((x >> 8) & (kOnes >> 8)) | (bout << 56);
  *borrow = (unsigned)bout;
  return s - bo * 156;
}

inline int cmp192(const u64 *a, const u64 *b) {
  for (int i = 0; i < 3; i++)
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  return 0;
}

inline int byte_at(const u64 *t, int i) { return (int)((t[i >> 3] >> (56 - 8 * (i & 7))) & 0xFF); }

// Writes a pair string as a record: g[0 .. nw) big-endian words of pairs
// (the top byte of g[0] of weight w0, leading and trailing zero pairs
// allowed), rounded at the working length c first when round is set.
// Returns -6102 for a weight out of range (out untouched).
int finish(int neg, const u64 *g, int nw, int w0, int round, int c, xdec *out) {
  int i0 = 0;
  while (i0 < nw && g[i0] == 0) i0++;
  if (i0 == nw) {
    *out = xdec_zero;
    return 0;
  }
  // The first pair into the top byte of t; rest: pairs past the 24 kept.
  int sh = __builtin_clzll(g[i0]) & ~7;
  u64 t[3], rest = 0;
  for (int k = 0; k < 3; k++) {
    u64 a = i0 + k < nw ? g[i0 + k] : 0, b = i0 + k + 1 < nw ? g[i0 + k + 1] : 0;
    t[k] = sh ? (a << sh) | (b >> (64 - sh)) : a;
  }
  for (int k = i0 + 3; k < nw; k++) rest |= k == i0 + 3 ? g[k] << sh : g[k];
  int w = w0 - 8 * i0 - sh / 8;
  if (round && (rest || (t[2] & (~0ULL >> (8 * (c - 1 - 16)))))) {
    // n >= c: p[c - 1] decides (or its units digit when c = 20 and the
    // first pair has one digit).
    int pos, unit;
    if ((t[0] >> 56) >= 10 || c == 21) {
      pos = c - 2;
      unit = byte_at(t, c - 1) >= 50;
    } else {
      pos = c - 1;
      int u = byte_at(t, c - 1) % 10;
      t[2] -= (u64)u << (56 - 8 * ((c - 1) & 7));
      unit = u >= 5 ? 10 : 0;
    }
    t[2] &= ~0ULL << (8 * (23 - pos));  // pos is 18 .. 20, in t[2]
    if (unit) {
      unsigned cy = 0;
      u64 add = (u64)unit << (56 - 8 * (pos & 7));
      t[2] = add100(t[2], add, &cy);
      t[1] = add100(t[1], 0, &cy);
      t[0] = add100(t[0], 0, &cy);
      if (cy) {
        t[0] = 1ULL << 56;
        t[1] = t[2] = 0;
        w += 1;
      }
    }
  }
  int n;
  if (t[2])
    n = 24 - __builtin_ctzll(t[2]) / 8;
  else if (t[1])
    n = 16 - __builtin_ctzll(t[1]) / 8;
  else
    n = 8 - __builtin_ctzll(t[0]) / 8;
  if (w < -64 || w > (neg ? 61 : 62)) return XDEC_RC_OVERFLOW;
  int d0 = (int)(t[0] >> 56), dl = byte_at(t, n - 1);
  int rs = 2 * (n - w - 1) - (dl % 10 == 0 ? 1 : 0);
  int idig = 0;
  if (w >= 0) {
    idig = 2 * w + 1 + (d0 >= 10 ? 1 : 0);
    if (w + 1 >= n) rs = 0;
  }
  u64 o[3];
  for (int k = 0; k < 3; k++) {
    u64 m = top_mask(n - 8 * k);
    o[k] = __builtin_bswap64(neg ? (kOnes * 101 - t[k]) & m : (t[k] + kOnes) & m);
  }
  out->sign = neg ? XDEC_SIGN_NEG : XDEC_SIGN_POS;
  out->ndigits = (udbyte)(idig + rs);
  out->rscale = (udbyte)rs;
  out->weight = (sdint2)w;
  udbyte *v = out->value;
  v[0] = (udbyte)(neg ? 62 - w : 193 + w);
  store64(v + 1, o[0]);
  store64(v + 9, o[1]);
  memcpy(v + 17, &o[2], 5);
  int len = n + 1;
  if (neg && n < XDEC_MAX_PAIRS) v[len++] = 102;
  out->len = (udbyte)len;
  v[len] = 0;
  return 0;
}

// Limbs of 10^8, least significant first, of an operand's integer of pairs.
inline int to_limbs(const wop *o, u64 *l) {
  u64 r[3];
  shr_bytes(o->h, 24 - o->n, r);  // last pair in the bottom byte
  for (int k = 0; k < 3; k++) {
    u64 v = r[2 - k];
    u64 t = ((v >> 8) & 0x00FF00FF00FF00FFULL) * 100 + (v & 0x00FF00FF00FF00FFULL);
    t = ((t >> 16) & 0x0000FFFF0000FFFFULL) * 10000 + (t & 0x0000FFFF0000FFFFULL);
    l[2 * k] = t & 0xFFFFFFFFULL;
    l[2 * k + 1] = t >> 32;
  }
  return (o->n + 3) >> 2;
}

// A limb as four pairs, the first in the top byte.
inline u64 limb_pairs(u64 v) {
  u64 hi = v / 10000, lo = v - hi * 10000;
  u64 y = (hi << 32) | lo;
  u64 q = ((y * 5243) >> 19) & 0x0000007F0000007FULL;  // per lane / 100
  u64 s = (q << 8) | (y - q * 100);
  return ((s >> 32) << 16) | (s & 0xFFFF);
}

// Limbs (n of them, least significant first) as big-endian words of pairs,
// the most significant word first; returns the word count.
inline int limbs_to_words(const u64 *l, int n, u64 *g) {
  int nw = (n + 1) >> 1;
  for (int k = 0; k < nw; k++) {
    u64 lo = limb_pairs(l[2 * k]), hi = 2 * k + 1 < n ? limb_pairs(l[2 * k + 1]) : 0;
    g[nw - 1 - k] = (hi << 32) | lo;
  }
  return nw;
}

}  // namespace

int fast_add(const xdec *a, const xdec *b, int flip_b, xdec *out) {
  wop x, y;
  if (!load(a, &x) || !load(b, &y)) return ref_add(a, b, flip_b, out);
  y.neg ^= flip_b;
  if (y.n == 0 || x.n == 0) {
    const wop *o = y.n == 0 ? &x : &y;
    if (o->n == 0) {
      *out = xdec_zero;
      return 0;
    }
    return finish(o->neg, o->h, 3, o->w, 0, 20, out);
  }
  int c = calc_len();
  const wop *l = x.w >= y.w ? &x : &y;
  const wop *s = l == &x ? &y : &x;
  int k = l->w - s->w;
  int W = l->w;
  u64 gl[3], gs[3];
  shr_bytes(l->h, 1, gl);
  shr_bytes(s->h, 1 + k, gs);
  u64 cut = ~0ULL << (8 * (23 - c));  // the window: grid positions 0 .. c
  gs[2] &= cut;
  int neg;
  u64 g[3];
  if (x.neg == y.neg) {
    neg = x.neg;
    unsigned cy = 0;
    for (int i = 2; i >= 0; i--) g[i] = add100(gl[i], gs[i], &cy);
  } else {
    int r = cmp192(gl, gs);
    if (r == 0) {
      *out = xdec_zero;
      return 0;
    }
    const u64 *big = r > 0 ? gl : gs, *small = r > 0 ? gs : gl;
    const wop *bw = r > 0 ? l : s;
    neg = bw->neg;
    unsigned bo = 0;
    for (int i = 2; i >= 0; i--) g[i] = sub100(big[i], small[i], &bo);
  }
  return finish(neg, g, 3, W + 1, k < c, c, out);
}

int fast_mul(const xdec *a, const xdec *b, xdec *out) {
  wop x, y;
  if (!load(a, &x) || !load(b, &y)) return ref_mul(a, b, out);
  if (x.n == 0 || y.n == 0) {
    *out = xdec_zero;
    return 0;
  }
  int w = x.w + y.w;
  if (w < -64 || w > 62) return XDEC_RC_OVERFLOW;
  u64 la[6], lb[6], lp[13] = {0};
  int na = to_limbs(&x, la), nb = to_limbs(&y, lb);
  for (int i = 0; i < na; i++) {
    u64 ai = la[i];
    for (int j = 0; j < nb; j++) lp[i + j] += ai * lb[j];  // below 6 x 10^16
  }
  int np = na + nb;
  u64 carry = 0;
  for (int k = 0; k < np; k++) {
    u64 v = lp[k] + carry;
    carry = v / kBase;
    lp[k] = v - carry * kBase;
  }
  u64 g[8];
  int nw = limbs_to_words(lp, np, g);
  // The last pair's exponent is the sum of the operands' last exponents.
  int last = (x.w - x.n + 1) + (y.w - y.n + 1);
  return finish(x.neg ^ y.neg, g, nw, last + 8 * nw - 1, 1, calc_len(), out);
}

namespace {

// q = floor(u / v) for limbs of 10^8 (least significant first); u has nu
// limbs and is destroyed, v has nv >= 2 limbs with a non-zero top; q gets
// nu - nv + 1 limbs.
void div_limbs(u64 *u, int nu, const u64 *v, int nv, u64 *q) {
  double vd = (double)v[nv - 1] * 1e8 + (double)v[nv - 2];
  if (nv > 2) vd += (double)v[nv - 3] * 1e-8;
  u[nu] = 0;
  for (int j = nu - nv; j >= 0; j--) {
    double ud = (double)u[j + nv] * 1e16 + (double)u[j + nv - 1] * 1e8 + (double)u[j + nv - 2];
    double qd = ud / vd;
    long long qh = qd >= 1e8 ? (long long)kBase - 1 : (long long)qd;
    if (qh < 0) qh = 0;
    // u[j .. j + nv] -= qh * v
    long long borrow = 0;
    if (qh) {
      u64 carry = 0;
      for (int i = 0; i < nv; i++) {
        u64 pr = (u64)qh * v[i] + carry;
        carry = pr / kBase;
        long long t = (long long)u[j + i] - (long long)(pr - carry * kBase) - borrow;
        borrow = t < 0;
        u[j + i] = (u64)(t + (borrow ? (long long)kBase : 0));
      }
      long long t = (long long)u[j + nv] - (long long)carry - borrow;
      // t is the top limb, negative when the estimate was high
      while (t < 0) {
        qh--;
        u64 c = 0;
        for (int i = 0; i < nv; i++) {
          u64 s2 = u[j + i] + v[i] + c;
          c = s2 >= kBase;
          u[j + i] = c ? s2 - kBase : s2;
        }
        t += (long long)c;
      }
      u[j + nv] = (u64)t;
    }
    // Low estimate: subtract while the remainder is still at least v.
    for (;;) {
      int ge = 1;
      if (u[j + nv] == 0) {
        for (int i = nv - 1; i >= 0; i--)
          if (u[j + i] != v[i]) {
            ge = u[j + i] > v[i];
            break;
          }
      }
      if (!ge) break;
      qh++;
      long long bw = 0;
      for (int i = 0; i < nv; i++) {
        long long t = (long long)u[j + i] - (long long)v[i] - bw;
        bw = t < 0;
        u[j + i] = (u64)(t + (bw ? (long long)kBase : 0));
      }
      u[j + nv] -= (u64)bw;
    }
    q[j] = (u64)qh;
  }
}

}  // namespace

int fast_div(const xdec *a, const xdec *b, xdec *out) {
  wop x, y;
  if (!load(a, &x) || !load(b, &y)) return ref_div(a, b, out);
  if (y.n == 0) return XDEC_RC_DIVIDE_ZERO;
  if (x.n == 0) {
    *out = xdec_zero;
    return 0;
  }
  int c = calc_len();
  // The quotient's first pair is of weight wa - wb, or one lower when the
  // dividend's leading pairs are below the divisor. Develop exactly c pairs:
  // q = floor(A x 100^e / B).
  int z = cmp192(x.h, y.h) < 0;
  int e = y.n - x.n + c - 1 + z;  // >= 0: x.n <= 20 <= c
  u64 la[6], lb[6];
  int na = to_limbs(&x, la), nb = to_limbs(&y, lb);
  // A x 100^e in limbs: shift by whole limbs and by e % 4 pairs.
  u64 u[20] = {0};
  int ql = e >> 2, qr = e & 3;
  static const u64 kPow[4] = {1, 100, 10000, 1000000};
  u64 carry = 0;
  for (int i = 0; i < na; i++) {
    u64 t = la[i] * kPow[qr] + carry;  // below 10^14
    carry = t / kBase;
    u[ql + i] = t - carry * kBase;
  }
  int nu = ql + na;
  if (carry) u[nu++] = carry;
  u64 q[16] = {0};
  int nq;
  if (nb == 1) {
    u64 d = lb[0], r = 0;
    for (int i = nu - 1; i >= 0; i--) {
      u64 t = r * kBase + u[i];  // below 10^16
      q[i] = t / d;
      r = t - q[i] * d;
    }
    nq = nu;
  } else if (nu < nb) {
    nq = 0;
  } else {
    div_limbs(u, nu, lb, nb, q);
    nq = nu - nb + 1;
  }
  u64 g[8];
  int nw = limbs_to_words(q, nq, g);
  int wq = x.w - y.w - z;  // weight of the quotient's first pair, c pairs from the end
  return finish(x.neg ^ y.neg, g, nw, wq + 8 * nw - c, 1, c, out);
}

}  // namespace xdec_impl
