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
  unsigned char raw[24];
  memcpy(raw, v + 1, 21);
  raw[21] = raw[22] = raw[23] = 0;
  int n = len - 1;
  int b0 = v[0];
  u64 fill, lo, hi;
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
  u64 bad = 0;
  for (int k = 0; k < 3; k++) {
    u64 m = top_mask(n - 8 * k);
    u64 r = (__builtin_bswap64(load64(raw + 8 * k)) & m) | (fill & ~m);
    bad |= any_outside(r, (unsigned)lo, (unsigned)hi);
    o->h[k] = (o->neg ? fill - r : r - fill) & m;
  }
  if (bad) return false;
  // Unnormalised strings (zero first or last pair) go the general way.
  int li = n - 1;
  if ((o->h[0] >> 56) == 0 || ((o->h[li >> 3] >> (56 - 8 * (li & 7))) & 0xFF) == 0) return false;
  o->n = n;
  return true;
}

// 192-bit shift right by s bytes.
inline void shr_bytes(const u64 *h, int s, u64 *r) {
  if (s >= 24) {
    r[0] = r[1] = r[2] = 0;
    return;
  }
  int q = s >> 3, b = (s & 7) * 8;
  u64 t[6] = {0, 0, 0, h[0], h[1], h[2]};
  // r[i] = t[3 + i - q] >> b | t[2 + i - q] << (64 - b)
  for (int i = 0; i < 3; i++) {
    u64 x = t[3 + i - q] >> b;
    if (b) x |= t[2 + i - q] << (64 - b);
    r[i] = x;
  }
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

// Writes the pair string p[0 .. L) (p[0] of weight w0, leading and trailing
// zero pairs allowed) as a record, rounding at the working length c first
// when round is set. p has room for 24 bytes past L. Returns -6102 for a
// weight out of range (out untouched).
int finish(int neg, unsigned char *p, int L, int w0, int round, int c, xdec *out) {
  int f = 0;
  while (f + 8 <= L && load64(p + f) == 0) f += 8;
  while (f < L && p[f] == 0) f++;
  if (f == L) {
    *out = xdec_zero;
    return 0;
  }
  int e = L;
  while (p[e - 1] == 0) e--;
  unsigned char *d = p + f;
  int n = e - f, w = w0 - f;
  if (round && n >= c) {
    int carry, last;
    if (d[0] >= 10 || c == 21) {
      carry = d[c - 1] >= 50 ? 1 : 0;
      n = c - 1;
      last = c - 2;
    } else {
      int u = d[c - 1] % 10;
      d[c - 1] = (unsigned char)(d[c - 1] - u);
      carry = u >= 5 ? 10 : 0;
      n = c;
      last = c - 1;
    }
    for (int i = last; carry && i >= 0; i--) {
      int v = d[i] + carry;
      carry = v >= 100;
      d[i] = (unsigned char)(carry ? v - 100 : v);
    }
    if (carry) {
      d[0] = 1;
      n = 1;
      w += 1;
    }
    while (d[n - 1] == 0) n--;
  }
  if (w < -64 || w > (neg ? 61 : 62)) return XDEC_RC_OVERFLOW;
  int rs = 2 * (n - w - 1) - (d[n - 1] % 10 == 0 ? 1 : 0);
  int idig = 0;
  if (w >= 0) {
    idig = 2 * w + 1 + (d[0] >= 10 ? 1 : 0);
    if (w + 1 >= n) rs = 0;
  }
  unsigned char buf[24];
  for (int k = 0; k < 24; k += 8) {
    u64 m = __builtin_bswap64(top_mask(n - k));  // the first n - k bytes
    u64 x = load64(d + k) & m;
    store64(buf + k, neg ? (kOnes * 101 - x) & m : (x + kOnes) & m);
  }
  out->sign = neg ? XDEC_SIGN_NEG : XDEC_SIGN_POS;
  out->ndigits = (udbyte)(idig + rs);
  out->rscale = (udbyte)rs;
  out->weight = (sdint2)w;
  out->value[0] = (udbyte)(neg ? 62 - w : 193 + w);
  memcpy(out->value + 1, buf, 21);
  int len = n + 1;
  if (neg && n < XDEC_MAX_PAIRS) out->value[len++] = 102;
  out->len = (udbyte)len;
  out->value[len] = 0;
  return 0;
}

// Stores the 192-bit pair string big-endian into p[0 .. 24) (8 more zero).
inline void store_pairs(const u64 *h, unsigned char *p) {
  for (int k = 0; k < 3; k++) store64(p + 8 * k, __builtin_bswap64(h[k]));
  store64(p + 24, 0);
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

// Limbs (n of them, least significant first) as pairs, most significant
// first, into p[0 .. 4n).
inline void limbs_to_pairs(const u64 *l, int n, unsigned char *p) {
  for (int k = 0; k < n; k++) {
    unsigned v = (unsigned)l[k];
    unsigned hi = v / 10000, lo = v - hi * 10000;
    u64 y = ((u64)hi << 32) | lo;
    u64 q = ((y * 5243) >> 19) & 0x0000007F0000007FULL;  // per lane / 100
    u64 r = y - q * 100;
    unsigned char *o = p + 4 * (n - 1 - k);
    o[0] = (unsigned char)(q >> 32);
    o[1] = (unsigned char)(r >> 32);
    o[2] = (unsigned char)q;
    o[3] = (unsigned char)r;
  }
}

}  // namespace

int fast_add(const xdec *a, const xdec *b, int flip_b, xdec *out) {
  wop x, y;
  if (!load(a, &x) || !load(b, &y)) return ref_add(a, b, flip_b, out);
  y.neg ^= flip_b;
  unsigned char p[56];
  if (y.n == 0 || x.n == 0) {
    const wop *o = y.n == 0 ? &x : &y;
    if (o->n == 0) {
      *out = xdec_zero;
      return 0;
    }
    store_pairs(o->h, p);
    return finish(o->neg, p, 24, o->w, 0, 20, out);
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
  store_pairs(g, p);
  return finish(neg, p, 24, W + 1, k < c, c, out);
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
  unsigned char p[72];
  limbs_to_pairs(lp, np, p);
  store64(p + 4 * np, 0);
  // The last pair's exponent is the sum of the operands' last exponents.
  int last = (x.w - x.n + 1) + (y.w - y.n + 1);
  return finish(x.neg ^ y.neg, p, 4 * np, last + 4 * np - 1, 1, calc_len(), out);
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
  unsigned char p[96];
  limbs_to_pairs(q, nq, p);
  store64(p + 4 * nq, 0);
  int wq = x.w - y.w - z;  // weight of the quotient's first pair, at p[4nq - c]
  return finish(x.neg ^ y.neg, p, 4 * nq, wq + 4 * nq - c, 1, c, out);
}

}  // namespace xdec_impl
