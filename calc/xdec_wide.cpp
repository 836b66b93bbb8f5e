// Fast routes of decimal addition, multiplication and division. The stored
// digit pairs are read eight at a time into 64-bit words (a pair string as a
// big-endian number, so that carries between pairs run as binary carries),
// multiplied and divided in limbs of 10^8, and written back eight pairs at a
// time. Every result equals the pair-by-pair routine's, which stays the route
// for records the fast reader does not take (stray bytes, unnormalised pairs).
#include <x86intrin.h>

#include <cstring>

#include "base/kx_base.h"
#include "calc/xdec.h"
#include "calc/xdec_impl.h"
#include "calc/xdec_wk.h"

// Word-at-a-time code on purpose: gcc's vectorizer pairs neighbouring words
// into 16-byte loads of values just stored as two 8-byte words, which
// stalls every call on a failed store forward.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-vectorize")
#endif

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

// Masks of the first n pairs (n = 0 .. 24) of a 192-bit pair string.
struct mask_table {
  u64 m[25][3];
  constexpr mask_table() : m() {
    for (int n = 0; n <= 24; n++)
      for (int k = 0; k < 3; k++) {
        int r = n - 8 * k;
        m[n][k] = r <= 0 ? 0 : r >= 8 ? ~0ULL : ~0ULL << (64 - 8 * r);
      }
  }
};
constexpr mask_table kMask;

// An operand: its pairs as a 192-bit big-endian number, the first pair in
// the top byte of h[0], zeros after the last.
struct wop {
  int neg;
  int w;  // weight of the first pair
  int n;  // pairs, 0 for zero
  u64 h[3];
};

// Pair i (0 .. 23) of a 192-bit pair string, selected in registers.
inline int pair_at(u64 t0, u64 t1, u64 t2, int i) {
  u64 w = i >= 16 ? t2 : i >= 8 ? t1 : t0;
  return (int)((w >> (56 - 8 * (i & 7))) & 0xFF);
}

// False when the record needs the general reader.
inline bool load(const xdec *x, wop *o) {
  int len = x->len;
  if (len > XDEC_MAX_REC_LEN) len = XDEC_MAX_REC_LEN;
  const udbyte *v = x->value;
  int b0 = v[0];
  if (len < 2 || b0 == 0x80) {
    o->neg = o->w = o->n = 0;
    o->h[0] = o->h[1] = o->h[2] = 0;
    return true;
  }
  int neg = b0 < 0x80;
  int n = len - 1 - (neg && v[len - 1] == 102);
  if (n == 0) return false;
  u64 fill = neg ? kOnes * 101 : kOnes;  // the byte of pair 0
  const u64 *m = kMask.m[n];
  // value[1 .. 21] as three words; the last holds value[17 .. 21].
  u64 r0 = __builtin_bswap64(load64(v + 1)), r1 = __builtin_bswap64(load64(v + 9)),
      r2 = __builtin_bswap64(load64(v + 14)) << 24;
  r0 = (r0 & m[0]) | (fill & ~m[0]);
  r1 = (r1 & m[1]) | (fill & ~m[1]);
  r2 = (r2 & m[2]) | (fill & ~m[2]);
  u64 d0, d1, d2;
  if (neg) {
    d0 = fill - r0;
    d1 = fill - r1;
    d2 = fill - r2;
  } else {
    d0 = r0 - fill;
    d1 = r1 - fill;
    d2 = r2 - fill;
  }
  // A byte outside the digit range leaves a pair above 99 or a borrow.
  constexpr u64 k28 = kOnes * 28;
  if ((((d0 + k28) | d0 | (d1 + k28) | d1 | (d2 + k28) | d2) & kHigh) != 0) return false;
  // Unnormalised strings (zero first or last pair) go the general way. The
  // bytes are in range here, so the last pair is zero only as the fill byte.
  if ((d0 >> 56) == 0 || v[n] == (udbyte)fill) return false;
  o->h[0] = d0;
  o->h[1] = d1;
  o->h[2] = d2;
  o->neg = neg;
  o->w = neg ? 62 - b0 : b0 - 193;
  o->n = n;
  return true;
}

// 192-bit shift right by s bytes (24 and more give zero).
inline void shr_bytes(const u64 *h, int s, u64 *r) {
  u64 a0 = h[0], a1 = h[1], a2 = h[2];
  if (s >= 24) {
    r[0] = r[1] = r[2] = 0;
    return;
  }
  if (s >= 16) {
    a2 = a0;
    a1 = a0 = 0;
  } else if (s >= 8) {
    a2 = a1;
    a1 = a0;
    a0 = 0;
  }
  int b = (s & 7) * 8;
  if (b) {
    r[0] = a0 >> b;
    r[1] = (a1 >> b) | (a0 << (64 - b));
    r[2] = (a2 >> b) | (a1 << (64 - b));
  } else {
    r[0] = a0;
    r[1] = a1;
    r[2] = a2;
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

inline int put_pairs(int neg, u64 t0, u64 t1, u64 t2, int w, xdec *out);

// Writes a pair string as a record: t, 24 pairs of a 192-bit big-endian
// number whose top byte has weight w (leading zero pairs allowed when rest
// is zero), and rest, non-zero when non-zero pairs follow the 24. Rounded
// at the working length c first when round is set. Returns -6102 for a
// weight out of range (out untouched).
__attribute__((always_inline)) inline int finish(int neg, u64 t0, u64 t1, u64 t2, u64 rest, int w,
                                                 int round, int c, xdec *out) {
  if (t0 == 0) {
    if (t1 == 0) {
      if (t2 == 0) {
        *out = xdec_zero;
        return 0;
      }
      t0 = t2;
      t1 = 0;
      w -= 16;
    } else {
      t0 = t1;
      t1 = t2;
      w -= 8;
    }
    t2 = 0;
  }
  int sh = __builtin_clzll(t0) & ~7;
  if (sh) {
    t0 = (t0 << sh) | (t1 >> (64 - sh));
    t1 = (t1 << sh) | (t2 >> (64 - sh));
    t2 <<= sh;
    w -= sh >> 3;
  }
  // n >= c when a pair from position c on is non-zero.
  if (round && (rest || (t2 & (~0ULL >> (8 * (c - 17)))))) {
    // Pair c decides; when c = 20 and the first pair has one digit, the
    // units digit of pair c does.
    int sft = 8 * (24 - c);  // of pair c in t2
    int pc = (int)((t2 >> sft) & 0xFF);
    u64 unit;
    if ((t0 >> 56) >= 10 || c == 21) {
      t2 &= ~0ULL << (sft + 8);
      unit = pc >= 50 ? 1ULL << (sft + 8) : 0;
    } else {
      int u = pc % 10;
      t2 = (t2 & (~0ULL << sft)) - ((u64)u << sft);
      unit = u >= 5 ? 10ULL << sft : 0;
    }
    if (unit) {
      unsigned cy = 0;
      t2 = add100(t2, unit, &cy);
      t1 = add100(t1, 0, &cy);
      t0 = add100(t0, 0, &cy);
      if (cy) {
        t0 = 1ULL << 56;
        t1 = t2 = 0;
        w += 1;
      }
    }
  }
  return put_pairs(neg, t0, t1, t2, w, out);
}

// The record of a pair string whose first pair (top byte of t0, weight w)
// is not zero and which has at most 20 pairs: no rounding left to do.
inline int put_pairs(int neg, u64 t0, u64 t1, u64 t2, int w, xdec *out) {
  // The last pair is the lowest non-zero byte of the lowest non-zero word.
  u64 lw = t2 ? t2 : t1 ? t1 : t0;
  int z = __builtin_ctzll(lw) & ~7;
  int n = (t2 ? 24 : t1 ? 16 : 8) - (z >> 3);
  int dl = (int)((lw >> z) & 0xFF);
  if (__builtin_expect(n > XDEC_MAX_PAIRS, 0)) {  // never: results are rounded first
    n = XDEC_MAX_PAIRS;
    dl = pair_at(t0, t1, t2, n - 1);
  }
  if (w < -64 || w > (neg ? 61 : 62)) return XDEC_RC_OVERFLOW;
  int d0 = (int)(t0 >> 56);
  int rs = 2 * (n - w - 1) - (dl % 10 == 0 ? 1 : 0);
  int idig = 0;
  if (w >= 0) {
    idig = 2 * w + 1 + (d0 >= 10 ? 1 : 0);
    if (w + 1 >= n) rs = 0;
  }
  const u64 *m = kMask.m[n];
  u64 o0, o1, o2;
  if (neg) {
    o0 = (kOnes * 101 - t0) & m[0];
    o1 = (kOnes * 101 - t1) & m[1];
    o2 = (kOnes * 101 - t2) & m[2];
  } else {
    o0 = (t0 + kOnes) & m[0];
    o1 = (t1 + kOnes) & m[1];
    o2 = (t2 + kOnes) & m[2];
  }
  out->sign = neg ? XDEC_SIGN_NEG : XDEC_SIGN_POS;
  out->ndigits = (udbyte)(idig + rs);
  out->rscale = (udbyte)rs;
  out->weight = (sdint2)w;
  udbyte *v = out->value;
  v[0] = (udbyte)(neg ? 62 - w : 193 + w);
  store64(v + 1, __builtin_bswap64(o0));
  store64(v + 9, __builtin_bswap64(o1));
  unsigned o2h = __builtin_bswap32((unsigned)(o2 >> 32));
  memcpy(v + 17, &o2h, 4);
  v[21] = (udbyte)(o2 >> 24);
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

// Normalised limbs l[0 .. n) (least significant first, the lowest pair of
// exponent e) to a record, rounded at the working length.
int finish_limbs(int neg, const u64 *l, int n, int e, int c, xdec *out) {
  int top = n - 1;
  while (top >= 0 && l[top] == 0) top--;
  if (top < 0) {
    *out = xdec_zero;
    return 0;
  }
  // The top seven limbs: 28 pairs, of which the first up to three are zero.
  u64 p[7];
  for (int i = 0; i < 7; i++) p[i] = top - i >= 0 ? limb_pairs(l[top - i]) : 0;
  u64 w0 = (p[0] << 32) | p[1], w1 = (p[2] << 32) | p[3], w2 = (p[4] << 32) | p[5], w3 = p[6] << 32;
  int sh = __builtin_clzll(w0) & ~7;  // 0 .. 24
  u64 rest = 0;
  for (int i = top - 7; i >= 0; i--) rest |= l[i];
  if (sh) {
    w0 = (w0 << sh) | (w1 >> (64 - sh));
    w1 = (w1 << sh) | (w2 >> (64 - sh));
    w2 = (w2 << sh) | (w3 >> (64 - sh));
    w3 <<= sh;
  }
  rest |= w3;
  return finish(neg, w0, w1, w2, rest, e + 4 * top + 3 - (sh >> 3), 1, c, out);
}

// Carries of column sums below 2^63 into limbs of 10^8. Every column is
// split on its own twice, which leaves carries of 0 or 1 that only a limb of
// 99999999 or more can pass on; such a limb is rare enough to take the one
// chain, and the common case has no chain through the limbs at all.
inline void carry_limbs(u64 *l, int n) {
  u64 hi[12], h2[12];
  for (int k = 0; k < n; k++) {
    hi[k] = l[k] / kBase;
    l[k] -= hi[k] * kBase;
  }
  for (int k = n - 1; k > 0; k--) l[k] += hi[k - 1];  // below 10^8 + 2^63 / 10^8
  for (int k = 0; k < n; k++) {
    h2[k] = l[k] / kBase;
    l[k] -= h2[k] * kBase;
  }
  u64 high = 0;
  for (int k = n - 1; k > 0; k--) {
    l[k] += h2[k - 1];
    high |= l[k] + 1 >= kBase;
  }
  if (high) {
    u64 c = 0;
    for (int k = 1; k < n; k++) {
      u64 v = l[k] + c;
      c = v >= kBase;
      l[k] = c ? v - kBase : v;
    }
  }
}

// A sum or difference whose pairs all lie before the working length's
// rounding position (both operands whole in a string of at most c - 2
// pairs, k pairs apart, l the higher): nothing is cut or rounded, so the
// pairs are added in place and written at once.
__attribute__((always_inline)) inline int short_sum(int same, const wop *l, const wop *s, int k,
                                                    xdec *out) {
  u64 s0 = s->h[0], s1 = s->h[1], s2 = s->h[2];  // s moved down k pairs (k < 19)
  int q = k;
  if (q >= 8) {
    s2 = s1;
    s1 = s0;
    s0 = 0;
    q -= 8;
    if (q >= 8) {
      s2 = s1;
      s1 = 0;
      q -= 8;
    }
  }
  if (q) {
    int b = 8 * q;
    s2 = (s2 >> b) | (s1 << (64 - b));
    s1 = (s1 >> b) | (s0 << (64 - b));
    s0 >>= b;
  }
  u64 t0, t1, t2;
  int w = l->w, neg = l->neg;
  if (same) {
    unsigned cy = 0;
    t2 = add100(l->h[2], s2, &cy);
    t1 = add100(l->h[1], s1, &cy);
    t0 = add100(l->h[0], s0, &cy);
    if (cy) {  // a new first pair; the string's last byte is free
      t2 = (t2 >> 8) | (t1 << 56);
      t1 = (t1 >> 8) | (t0 << 56);
      t0 = (t0 >> 8) | (1ULL << 56);
      w++;
    }
    return put_pairs(neg, t0, t1, t2, w, out);
  }
  // l's magnitude is the larger unless both start at the same weight.
  u64 a0 = l->h[0], a1 = l->h[1], a2 = l->h[2];
  if (k == 0) {
    if (a0 == s0 && a1 == s1 && a2 == s2) {
      *out = xdec_zero;
      return 0;
    }
    if (a0 < s0 || (a0 == s0 && (a1 < s1 || (a1 == s1 && a2 < s2)))) {
      u64 v;
      v = a0, a0 = s0, s0 = v;
      v = a1, a1 = s1, s1 = v;
      v = a2, a2 = s2, s2 = v;
      neg = s->neg;
    }
  }
  unsigned bo = 0;
  t2 = sub100(a2, s2, &bo);
  t1 = sub100(a1, s1, &bo);
  t0 = sub100(a0, s0, &bo);
  // Leading zero pairs of the difference.
  if (t0 == 0) {
    if (t1 == 0) {
      t0 = t2;
      t1 = 0;
      w -= 16;
    } else {
      t0 = t1;
      t1 = t2;
      w -= 8;
    }
    t2 = 0;
  }
  int sh = __builtin_clzll(t0) & ~7;
  if (sh) {
    t0 = (t0 << sh) | (t1 >> (64 - sh));
    t1 = (t1 << sh) | (t2 >> (64 - sh));
    t2 <<= sh;
    w -= sh >> 3;
  }
  return put_pairs(neg, t0, t1, t2, w, out);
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
    return finish(o->neg, o->h[0], o->h[1], o->h[2], 0, o->w, 0, 20, out);
  }
  int c = calc_len();
  // Each order its own copy, so that the operands stay in registers.
  int k = x.w - y.w;
  if (k >= 0) {
    if ((k + y.n > x.n ? k + y.n : x.n) + 2 <= c) return short_sum(x.neg == y.neg, &x, &y, k, out);
  } else if ((x.n - k > y.n ? x.n - k : y.n) + 2 <= c) {
    return short_sum(x.neg == y.neg, &y, &x, -k, out);
  }
  const wop *l = x.w >= y.w ? &x : &y;
  const wop *s = l == &x ? &y : &x;
  k = l->w - s->w;
  // A grid of 24 positions: the carry, then l's first pair; s is cut to the
  // window of c positions.
  u64 gl[3] = {l->h[0] >> 8, (l->h[1] >> 8) | (l->h[0] << 56), (l->h[2] >> 8) | (l->h[1] << 56)};
  u64 gs[3];
  shr_bytes(s->h, 1 + k, gs);
  gs[2] &= ~0ULL << (8 * (23 - c));
  int neg;
  u64 g0, g1, g2;
  if (x.neg == y.neg) {
    neg = x.neg;
    unsigned cy = 0;
    g2 = add100(gl[2], gs[2], &cy);
    g1 = add100(gl[1], gs[1], &cy);
    g0 = add100(gl[0], gs[0], &cy);
  } else {
    int r = gl[0] != gs[0]   ? (gl[0] > gs[0] ? 1 : -1)
            : gl[1] != gs[1] ? (gl[1] > gs[1] ? 1 : -1)
            : gl[2] != gs[2] ? (gl[2] > gs[2] ? 1 : -1)
                             : 0;
    if (r == 0) {
      *out = xdec_zero;
      return 0;
    }
    const u64 *big = r > 0 ? gl : gs, *small = r > 0 ? gs : gl;
    neg = r > 0 ? l->neg : s->neg;
    unsigned bo = 0;
    g2 = sub100(big[2], small[2], &bo);
    g1 = sub100(big[1], small[1], &bo);
    g0 = sub100(big[0], small[0], &bo);
  }
  return finish(neg, g0, g1, g2, 0, l->w + 1, k < c, c, out);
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
  // Five limbs each (zeros above the operands): a fixed 5 x 5 product keeps
  // the column sums in registers and every branch out of the loop.
  u64 la[6], lb[6], lp[10];
  to_limbs(&x, la);
  to_limbs(&y, lb);
  for (int k = 0; k < 10; k++) lp[k] = 0;
  for (int i = 0; i < 5; i++)
    for (int j = 0; j < 5; j++) lp[i + j] += la[i] * lb[j];  // below 5 x 10^16
  carry_limbs(lp, 10);
  int np = 10;
  // The last pair's exponent is the sum of the operands' last exponents.
  return finish_limbs(x.neg ^ y.neg, lp, np, (x.w - x.n + 1) + (y.w - y.n + 1), calc_len(), out);
}

namespace {

inline int cmp192(const u64 *a, const u64 *b) {
  for (int i = 0; i < 3; i++)
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  return 0;
}

// q = floor(u / v) for limbs of 10^8 (least significant first); u has nu
// limbs and is destroyed, v has nv (2 .. 5) limbs with a non-zero top; q
// gets nu - nv + 1 limbs. Each quotient limb is estimated in doubles from
// the leading limbs (off by at most one or two) and corrected.
void div_limbs(u64 *u, int nu, const u64 *v, int nv, u64 *q) {
  double vd = (double)v[nv - 1] * 1e8 + (double)v[nv - 2];
  if (nv > 2) vd += (double)v[nv - 3] * 1e-8;
  double vinv = 1.0 / vd;
  u[nu] = 0;
  for (int j = nu - nv; j >= 0; j--) {
    u64 *r = u + j;
    double ud = (double)r[nv] * 1e16 + (double)r[nv - 1] * 1e8 + (double)r[nv - 2];
    double qd = ud * vinv;
    long long qh = qd >= 1e8 ? (long long)kBase - 1 : qd < 1 ? 0 : (long long)qd;
    if (qh) {
      // r[0 .. nv] -= qh * v: the products split on their own, then one
      // borrow chain.
      u64 lo[5], hi[5];
      for (int i = 0; i < nv; i++) {
        u64 pr = (u64)qh * v[i];
        hi[i] = pr / kBase;
        lo[i] = pr - hi[i] * kBase;
      }
      long long bw = 0, up = 0;
      for (int i = 0; i < nv; i++) {
        long long t = (long long)r[i] - (long long)lo[i] - up - bw;  // above -2 x 10^8 - 1
        bw = (t < 0) + (t < -(long long)kBase);
        r[i] = (u64)(t + bw * (long long)kBase);
        up = (long long)hi[i];
      }
      long long t = (long long)r[nv] - up - bw;
      while (t < 0) {  // the estimate was high: add v back
        qh--;
        u64 c = 0;
        for (int i = 0; i < nv; i++) {
          u64 s2 = r[i] + v[i] + c;
          c = s2 >= kBase;
          r[i] = c ? s2 - kBase : s2;
        }
        t += (long long)c;
      }
      r[nv] = (u64)t;
    }
    // The estimate was low while the remainder is still at least v.
    for (;;) {
      int ge = 1;
      if (r[nv] == 0) {
        for (int i = nv - 1; i >= 0; i--)
          if (r[i] != v[i]) {
            ge = r[i] > v[i];
            break;
          }
      }
      if (!ge) break;
      qh++;
      long long bw = 0;
      for (int i = 0; i < nv; i++) {
        long long t = (long long)r[i] - (long long)v[i] - bw;
        bw = t < 0;
        r[i] = (u64)(t + (bw ? (long long)kBase : 0));
      }
      r[nv] -= (u64)bw;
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
  // The quotient's last pair, c - 1 pairs below its first.
  return finish_limbs(x.neg ^ y.neg, q, nq, x.w - y.w - z - (c - 1), c, out);
}

}  // namespace xdec_impl

// ---- working form (xdec_wk.h) ----

namespace {

using xdec_impl::u128;
using xdec_impl::u64;

// 10^0 .. 10^38.
struct pow10_table {
  u128 p[39];
  constexpr pow10_table() : p() {
    p[0] = 1;
    for (int i = 1; i < 39; i++) p[i] = p[i - 1] * 10;
  }
};
constexpr pow10_table kP10;
constexpr u128 kLimit = kP10.p[38];

// Decimal digits of c (1 for zero).
inline int digits128(u128 c) {
  u64 hi = (u64)(c >> 64);
  int bits = hi ? 128 - __builtin_clzll(hi) : 64 - __builtin_clzll((u64)c | 1);
  int d = (bits * 1233) >> 12;  // floor(bits x log10(2)), one short at most
  return d + (d < 39 && c >= kP10.p[d]);
}

// (u1, u0) / 10^19 for u1 < 10^19, by the reciprocal (Moller and
// Granlund's division by an invariant normalised divisor).
constexpr u64 kB19 = 10000000000000000000ULL;
constexpr u64 kV19 = (u64)(~(u128)0 / kB19 - ((u128)1 << 64));
inline u64 div19(u64 u1, u64 u0, u64 *r) {
  u128 q = (u128)kV19 * u1 + (((u128)u1 << 64) | u0);
  u64 q1 = (u64)(q >> 64) + 1, q0 = (u64)q;
  u64 rr = u0 - q1 * kB19;
  if (rr > q0) {
    q1--;
    rr += kB19;
  }
  if (__builtin_expect(rr >= kB19, 0)) {
    q1++;
    rr -= kB19;
  }
  *r = rr;
  return q1;
}

// x / 10^s for s = 1 .. 19 by the same method, the divisor normalised by
// its leading zeros.
struct recip_table {
  u64 v[20];
  int l[20];
  constexpr recip_table() : v(), l() {
    u64 d = 1;
    for (int s = 1; s < 20; s++) {
      d *= 10;
      int z = 0;
      while (!((d << z) >> 63)) z++;
      l[s] = z;
      v[s] = (u64)(~(u128)0 / (d << z) - ((u128)1 << 64));
    }
  }
};
constexpr recip_table kRecip;
// (u1, u0) / 10^s for u1 < 10^s, s = 1 .. 19; the remainder in *r.
inline u64 div_pow10_2(u64 u1, u64 u0, int s, u64 *r) {
  int z = kRecip.l[s];
  u64 dn = (u64)kP10.p[s] << z;
  if (z) {
    u1 = (u1 << z) | (u0 >> (64 - z));
    u0 <<= z;
  }
  u128 q = (u128)kRecip.v[s] * u1 + (((u128)u1 << 64) | u0);
  u64 q1 = (u64)(q >> 64) + 1, q0 = (u64)q;
  u64 rr = u0 - q1 * dn;
  if (rr > q0) {
    q1--;
    rr += dn;
  }
  if (__builtin_expect(rr >= dn, 0)) {
    q1++;
    rr -= dn;
  }
  *r = rr >> z;
  return q1;
}
// A record has no digits in the coefficient: one test of nd finds both
// zeros and records.
inline void set_rec(xdec_wk *w, const xdec *x) {
  w->rec = 1;
  w->nd = 0;
  w->x = *x;
}

// The result of a stored routine as a working value; out untouched on a
// negative code.
// Out of line and cold: its records would give every fast path a stack frame.
__attribute__((noinline, cold)) sdint4 via_records(sdint4 (*f)(const xdec *, const xdec *, xdec *),
                                                   const xdec_wk *a, const xdec_wk *b,
                                                   xdec_wk *out) {
  xdec ra, rb, r;
  xdec_wk_store(a, &ra);
  xdec_wk_store(b, &rb);
  sdint4 rc = f(&ra, &rb, &r);
  if (rc < 0) return rc;
  xdec_wk_load(&r, out);
  return rc;
}

// The weight range of the stored form: the first pair's weight from -64 to
// 62 (61 for negative values).
inline bool weight_ok(int neg, u128 c, int e) {
  if (e >= -128 && e <= 123 - 37) return true;  // any 1 .. 38 digits fit
  int top = e + digits128(c) - 1;
  int w = xdec_impl::floor_half(top);
  return w >= -64 && w <= (neg ? 61 : 62);
}

// nd: the digits of c, which every producer knows or finds with one compare.
inline void set_val(xdec_wk *w, int neg, u128 c, int e, int nd) {
  w->rec = 0;
  w->c = c;
  w->e = c ? e : 0;
  w->neg = c ? neg : 0;
  w->nd = c ? nd : 0;
}

// set_val for a value known not to be zero.
inline void set_nz(xdec_wk *w, int neg, u128 c, int e, int nd) {
  w->rec = 0;
  w->c = c;
  w->e = e;
  w->neg = neg;
  w->nd = nd;
}

}  // namespace

namespace xdec_impl {
// finish without rounding for a pair string p0 p1 p2 (24 pairs, at most
// 20 of them from the first to the last non-zero one, not all zero) whose
// bottom pair has weight lw. The words are stored so that they end at the
// last pair; the bytes they put before value[1] are the record's own
// fields, written after them (the padding byte is kept).
int put_rec(int neg, u64 p0, u64 p1, u64 p2, int lw, xdec *out) {
  if (__builtin_expect((p2 & 0xFF) == 0, 0)) {
    // Trailing zero pairs: the string moved down to its last non-zero one.
    u64 h[3] = {p0, p1, p2}, r[3];
    int tz = p2   ? __builtin_ctzll(p2) >> 3
             : p1 ? 8 + (__builtin_ctzll(p1) >> 3)
                  : 16 + (__builtin_ctzll(p0) >> 3);
    shr_bytes(h, tz, r);
    p0 = r[0];
    p1 = r[1];
    p2 = r[2];
    lw += tz;
  }
  // The first pair is the top non-zero byte of the top non-zero word.
  u64 tw = p0 ? p0 : p1 ? p1 : p2;
  int z = __builtin_clzll(tw) & ~7;
  int n = (p0 ? 24 : p1 ? 16 : 8) - (z >> 3);
  int w = lw + n - 1;
  if (w < -64 || w > (neg ? 61 : 62)) return XDEC_RC_OVERFLOW;
  int first = (int)((tw << z) >> 56), last = (int)(p2 & 0xFF);
  int rs = 2 * (n - w - 1) - (last % 10 == 0 ? 1 : 0);
  int idig = 0;
  if (w >= 0) {
    idig = 2 * w + 1 + (first >= 10 ? 1 : 0);
    if (w + 1 >= n) rs = 0;
  }
  u64 e0, e1, e2;
  if (neg) {
    e0 = kOnes * 101 - p0;
    e1 = kOnes * 101 - p1;
    e2 = kOnes * 101 - p2;
  } else {
    e0 = p0 + kOnes;
    e1 = p1 + kOnes;
    e2 = p2 + kOnes;
  }
  udbyte pad;
  memcpy(&pad, (udbyte *)out + 3, 1);
  udbyte *v = out->value;
  store64(v + 1, 0);
  store64(v + 9, 0);
  store64(v + 14, 0);
  store64(v + n - 7, __builtin_bswap64(e2));
  if (n > 8) store64(v + n - 15, __builtin_bswap64(e1));
  if (n > 16) {
    unsigned t = __builtin_bswap32((unsigned)e0);
    memcpy(v + n - 19, &t, 4);
  }
  memcpy((udbyte *)out + 3, &pad, 1);
  out->sign = neg ? XDEC_SIGN_NEG : XDEC_SIGN_POS;
  out->ndigits = (udbyte)(idig + rs);
  out->rscale = (udbyte)rs;
  out->weight = (sdint2)w;
  v[0] = (udbyte)(neg ? 62 - w : 193 + w);
  int len = n + 1;
  if (neg && n < XDEC_MAX_PAIRS) v[len++] = 102;
  out->len = (udbyte)len;
  return 0;
}

// Eight pairs of a word (the first in the top byte) as one binary number
// below 10^16: pairs side by side, then fours, then the two halves.
inline u64 bin16(u64 v) {
  u64 t = ((v >> 8) & 0x00FF00FF00FF00FFULL) * 100 + (v & 0x00FF00FF00FF00FFULL);
  t = ((t >> 16) & 0x0000FFFF0000FFFFULL) * 10000 + (t & 0x0000FFFF0000FFFFULL);
  return (t >> 32) * kBase + (t & 0xFFFFFFFFULL);
}

// The general reader's route: records of any length byte.
__attribute__((noinline)) void wk_load_general(const xdec *x, xdec_wk *w) {
  wop o;
  // A record whose weight is outside the range (negative ones with a first
  // byte of 0 or 127) stays a record: only the pair routines read it.
  if (!load(x, &o) || o.w < -64 || o.w > (o.neg ? 61 : 62)) {
    set_rec(w, x);
    return;
  }
  if (o.n == 0) {
    set_val(w, 0, 0, 0, 0);
    return;
  }
  u64 r[3];
  shr_bytes(o.h, 24 - o.n, r);  // last pair in the bottom byte
  int drop = (r[2] & 0xFF) % 10 == 0;
  int nd = 2 * o.n - ((o.h[0] >> 56) < 10) - drop;
  if (nd > 38) {
    set_rec(w, x);
    return;
  }
  // c = (B0 10^16 + B1) 10^16 + B2, one digit less when the last is a zero;
  // B0 holds at most four pairs.
  u64 b2 = bin16(r[2]);
  u64 m = drop ? 1000000000000000ULL : 10000000000000000ULL;
  b2 = drop ? b2 / 10 : b2;
  u128 c = ((u128)bin16(r[0]) * 10000000000000000ULL + bin16(r[1])) * m + b2;
  set_nz(w, o.neg, c, 2 * (o.w - o.n + 1) + drop, nd);
}

// The low k bytes of a word (k = 0 .. 8).
struct low_table {
  u64 m[9];
  constexpr low_table() : m() {
    for (int k = 0; k <= 8; k++) m[k] = k == 8 ? ~0ULL : (1ULL << (8 * k)) - 1;
  }
};
constexpr low_table kLow;

// wk_load_general's result read from the end of the pairs: the words that
// end at the last pair are already right-aligned, so no shift of the string
// is needed. The words may start before value[0]; those bytes (the record's
// own fields) are masked off.
__attribute__((always_inline)) inline void wk_load(const xdec *x, xdec_wk *w) {
  const unsigned len = x->len;
  const udbyte *v = x->value;
  const unsigned b0 = v[0];
  if (__builtin_expect(len - 2 > XDEC_MAX_REC_LEN - 2 || b0 == 0x80, 0)) {
    if (len < 2 || b0 == 0x80)
      set_val(w, 0, 0, 0, 0);
    else
      wk_load_general(x, w);
    return;
  }
  const int neg = b0 < 0x80;
  const int n = (int)len - 1 - (neg && v[len - 1] == 102);
  const int wt = neg ? 62 - (int)b0 : (int)b0 - 193;
  if (n == 0 || wt < -64 || wt > (neg ? 61 : 62)) {
    set_rec(w, x);
    return;
  }
  const u64 fill = neg ? kOnes * 101 : kOnes;
  const udbyte *end = v + n + 1;  // one past the last pair
  u64 r2 = __builtin_bswap64(load64(end - 8));
  u64 r1 = n > 8 ? __builtin_bswap64(load64(end - 16)) : 0;
  u64 r0 = 0;
  if (n > 16) {
    unsigned h;
    memcpy(&h, end - 20, 4);
    r0 = __builtin_bswap32(h);
  }
  u64 m2 = kLow.m[n < 8 ? n : 8],
      m1 = kLow.m[n < 8    ? 0
                  : n < 16 ? n - 8
                           : 8],
      m0 = kLow.m[n < 16 ? 0 : n - 16];
  r2 = (r2 & m2) | (fill & ~m2);
  r1 = (r1 & m1) | (fill & ~m1);
  r0 = (r0 & m0) | (fill & ~m0);
  u64 d0 = neg ? fill - r0 : r0 - fill, d1 = neg ? fill - r1 : r1 - fill,
      d2 = neg ? fill - r2 : r2 - fill;
  constexpr u64 k28 = kOnes * 28;
  const unsigned first = neg ? 101 - v[1] : v[1] - 1u, last = (unsigned)(d2 & 0xFF);
  if ((((d0 + k28) | d0 | (d1 + k28) | d1 | (d2 + k28) | d2) & kHigh) != 0 || first == 0 ||
      last == 0) {
    set_rec(w, x);
    return;
  }
  const int drop = last % 10 == 0;
  const int nd = 2 * n - (first < 10) - drop;
  if (nd > 38) {
    set_rec(w, x);
    return;
  }
  u64 b2 = bin16(d2);
  u64 m = drop ? 1000000000000000ULL : 10000000000000000ULL;
  b2 = drop ? b2 / 10 : b2;
  u128 c = ((u128)bin16(d0) * 10000000000000000ULL + bin16(d1)) * m + b2;
  set_nz(w, neg, c, 2 * (wt - n + 1) + drop, nd);
}

void wk_store(const xdec_wk *w, xdec *out) {
  if (w->rec) {
    *out = w->x;
    return;
  }
  if (w->c == 0) {
    *out = xdec_zero;
    return;
  }
  // Three words of eight pairs from c = H x 10^19 + L (times ten first
  // when e is odd, so that the last pair is whole), split only by
  // constants: even, L = L1 10^16 + L0 and H = Ha 10^13 + Hb; odd, the
  // same at 10^15 and 10^12.
  u128 c = w->c;
  int e = w->e;
  u64 lo, hi = div19((u64)(c >> 64), (u64)c, &lo);  // c < 10^38
  u64 k0, k1, k2;
  if (e & 1) {
    k0 = lo % 1000000000000000ULL * 10;
    k1 = hi % 1000000000000ULL * 10000 + lo / 1000000000000000ULL;
    k2 = hi / 1000000000000ULL;
    e -= 1;
  } else {
    k0 = lo % 10000000000000000ULL;
    k1 = hi % 10000000000000ULL * 1000 + lo / 10000000000000000ULL;
    k2 = hi / 10000000000000ULL;
  }
  auto pairs16 = [](u64 v) { return (limb_pairs(v / kBase) << 32) | limb_pairs(v % kBase); };
  // The bottom pair has weight e / 2.
  put_rec(w->neg, pairs16(k2), pairs16(k1), pairs16(k0), e / 2, out);
}
}  // namespace xdec_impl

void xdec_wk_load(const xdec *x, xdec_wk *w) { xdec_impl::wk_load(x, w); }
void xdec_wk_store(const xdec_wk *w, xdec *out) { xdec_impl::wk_store(w, out); }

namespace {

// 192-bit numbers, least significant word first.
struct u192 {
  u64 w[3];
};

// x times 10^k (k <= 19) into 192 bits.
inline u192 mul_pow10(u128 x, int k) {
  u64 m = (u64)kP10.p[k];
  u128 lo = (u128)(u64)x * m, hi = (u128)(u64)(x >> 64) * m + (lo >> 64);
  return {{(u64)lo, (u64)hi, (u64)(hi >> 64)}};
}

// 10^38, 10^39, 10^40 in 192 bits.
struct big_table {
  u192 p[3];
  constexpr big_table() : p() {
    for (int k = 0; k < 3; k++) {
      u128 x = kP10.p[38];  // times 10^k, into three words
      u64 m = (u64)kP10.p[k];
      u128 lo = (u128)(u64)x * m, hi = (u128)(u64)(x >> 64) * m + (lo >> 64);
      p[k] = {{(u64)lo, (u64)hi, (u64)(hi >> 64)}};
    }
  }
};
constexpr big_table kBig;

// x / 10^t, t = 0 .. 38.
inline u128 div_pow10_128(u128 x, int t) {
  while (t > 0) {
    int s = t > 19 ? 19 : t;
    u64 r;
    u64 qh = div_pow10_2(0, (u64)(x >> 64), s, &r);
    u64 ql = div_pow10_2(r, (u64)x, s, &r);
    x = (u128)qh << 64 | ql;
    t -= s;
  }
  return x;
}

// 256-bit numbers as two halves.
struct u256 {
  u128 hi, lo;
};

inline u256 mul256(u128 a, u128 b) {
  u64 a0 = (u64)a, a1 = (u64)(a >> 64), b0 = (u64)b, b1 = (u64)(b >> 64);
  // Written out: gcc keeps the partial products of a u128 or _addcarry
  // form on the stack, a dozen loads and stores a product.
  u64 r0, r1, r2, r3;
  asm("movq %[a0], %%rax\n\t"
      "mulq %[b0]\n\t"
      "movq %%rax, %[r0]\n\t"
      "movq %%rdx, %[r1]\n\t"
      "movq %[a1], %%rax\n\t"
      "mulq %[b1]\n\t"
      "movq %%rax, %[r2]\n\t"
      "movq %%rdx, %[r3]\n\t"
      "movq %[a0], %%rax\n\t"
      "mulq %[b1]\n\t"
      "addq %%rax, %[r1]\n\t"
      "adcq %%rdx, %[r2]\n\t"
      "adcq $0, %[r3]\n\t"
      "movq %[a1], %%rax\n\t"
      "mulq %[b0]\n\t"
      "addq %%rax, %[r1]\n\t"
      "adcq %%rdx, %[r2]\n\t"
      "adcq $0, %[r3]"
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3)
      : [a0] "r"(a0), [a1] "r"(a1), [b0] "rm"(b0), [b1] "rm"(b1)
      : "rax", "rdx", "cc");
  u256 r;
  r.lo = ((u128)r1 << 64) | r0;
  r.hi = ((u128)r3 << 64) | r2;
  return r;
}

// The high half of a x b: the low word of the product is not kept, which
// leaves two registers free.
inline u128 mulhi256(u128 a, u128 b) {
  u64 a0 = (u64)a, a1 = (u64)(a >> 64), b0 = (u64)b, b1 = (u64)(b >> 64);
  u64 r1, r2, r3;
  asm("movq %[a0], %%rax\n\t"
      "mulq %[b0]\n\t"
      "movq %%rdx, %[r1]\n\t"
      "movq %[a1], %%rax\n\t"
      "mulq %[b1]\n\t"
      "movq %%rax, %[r2]\n\t"
      "movq %%rdx, %[r3]\n\t"
      "movq %[a0], %%rax\n\t"
      "mulq %[b1]\n\t"
      "addq %%rax, %[r1]\n\t"
      "adcq %%rdx, %[r2]\n\t"
      "adcq $0, %[r3]\n\t"
      "movq %[a1], %%rax\n\t"
      "mulq %[b0]\n\t"
      "addq %%rax, %[r1]\n\t"
      "adcq %%rdx, %[r2]\n\t"
      "adcq $0, %[r3]"
      : [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3)
      : [a0] "rm"(a0), [a1] "rm"(a1), [b0] "rm"(b0), [b1] "rm"(b1)
      : "rax", "rdx", "cc");
  return ((u128)r3 << 64) | r2;
}

// (hi, lo) >> s and (hi, lo) << s, the word that keeps, for s = 0 .. 63:
// gcc's u128 shifts test s against 64 even when it is masked.
inline u64 shrd64(u64 lo, u64 hi, int s) {
  asm("shrdq %%cl, %1, %0" : "+r"(lo) : "r"(hi), "c"(s) : "cc");
  return lo;
}
inline u64 shld64(u64 hi, u64 lo, int s) {
  asm("shldq %%cl, %1, %0" : "+r"(hi) : "r"(lo), "c"(s) : "cc");
  return hi;
}

// One borrow chain: the compare of halves branches on data or takes twice
// the instructions.
inline bool ge256(const u256 &a, const u256 &b) {
  unsigned long long t;
  unsigned char c = _subborrow_u64(0, (u64)a.lo, (u64)b.lo, &t);
  c = _subborrow_u64(c, (u64)(a.lo >> 64), (u64)(b.lo >> 64), &t);
  c = _subborrow_u64(c, (u64)a.hi, (u64)b.hi, &t);
  c = _subborrow_u64(c, (u64)(a.hi >> 64), (u64)(b.hi >> 64), &t);
  return !c;
}

// 10^0 .. 10^77 in 256 bits, half of 10^k (k = 1 .. 38), and for the cut
// by 10^k (k = 1 .. 38) the reciprocal m = floor(2^(127 + e) / 10^k) with e
// the bit length of 10^k, so that 2^127 < m < 2^128.
struct p256_table {
  u256 p[78];
  constexpr p256_table() : p() {
    p[0] = {0, 1};
    for (int i = 1; i < 78; i++) {
      u128 lo = p[i - 1].lo;
      u128 l0 = (u128)(u64)lo * 10, l1 = (u128)(u64)(lo >> 64) * 10 + (l0 >> 64);
      p[i].lo = (l1 << 64) | (u64)l0;
      p[i].hi = p[i - 1].hi * 10 + (l1 >> 64);
    }
  }
};
constexpr p256_table kP256;

struct half_table {
  u128 p[39];
  constexpr half_table() : p() {
    for (int k = 1; k < 39; k++) p[k] = kP10.p[k - 1] * 5;
  }
};
constexpr half_table kHalf;

struct recip256_table {
  u128 m[39];
  int e[39];
  constexpr recip256_table() : m(), e() {
    for (int k = 1; k < 39; k++) {
      u128 d = kP10.p[k];
      int bits = 0;
      while (bits < 128 && (d >> bits) != 0) bits++;
      e[k] = bits;
      // Long division of 2^(127 + bits) by d, one bit at a time (d < 2^127).
      u128 r = 0, q = 0;
      for (int i = 127 + bits; i >= 0; i--) {
        r = (r << 1) | (i == 127 + bits ? 1 : 0);
        q <<= 1;
        if (r >= d) {
          r -= d;
          q |= 1;
        }
      }
      m[k] = q;
    }
  }
};
constexpr recip256_table kRecip256;

// Decimal digits of p, for p of 129 .. 256 bits.
inline int digits256(const u256 &p) {
  u64 h1 = (u64)(p.hi >> 64);
  int bits = h1 ? 256 - __builtin_clzll(h1) : 192 - __builtin_clzll((u64)p.hi);
  int d = (bits * 1233) >> 12;  // floor(bits x log10(2)), one short at most
  return d + ge256(p, kP256.p[d]);
}

// p / 10^k (k = 1 .. 38) for p of more than 128 bits and a quotient below
// 10^38, and p mod 10^k in *rem. The top 128 bits of p times the reciprocal
// give the quotient or up to two below it; the remainder, known to be below
// 3 x 10^k, from the low halves, corrects it.
inline u128 div_pow10_256(const u256 &p, int k, u128 *rem) {
  // top: p shifted up by its leading zeros z, three words and two double
  // shifts by z < 64 (a 256-bit shift in halves takes twice as many).
  u64 w3 = (u64)(p.hi >> 64), w2 = (u64)p.hi, w1 = (u64)(p.lo >> 64);
  int z = 0;
  if (w3 == 0) {
    w3 = w2;
    w2 = w1;
    w1 = (u64)p.lo;
    z = 64;
  }
  int zz = __builtin_clzll(w3);
  z += zz;
  u64 th = (u64)(((((u128)w3 << 64) | w2) << zz) >> 64);
  u64 tl = (u64)(((((u128)w2 << 64) | w1) << zz) >> 64);
  u128 top = ((u128)th << 64) | tl;
  int sh = 128 - z;  // 1 .. 128: p's bits above 128
  u256 t = mul256(top, kRecip256.m[k]);
  int s = 127 + kRecip256.e[k] - sh - 128;  // 0 .. 6
  // The mask tells the compiler s < 64: one double shift, no test of s.
  u128 q = t.hi >> (s & 63);
  u128 d = kP10.p[k];
  u128 r = p.lo - q * d;
  while (r >= d) {
    r -= d;
    q++;
  }
  *rem = r;
  return q;
}

// For the cut of a same-sign sum: floor(x / (5 x 10^(k - 1))), k = 1 .. 38,
// for x < 2^127, by m = ceil(2^(127 + l) / d) with l the bit length of the
// divisor d, which is exact for every such x without a remainder to check
// (Granlund and Montgomery); the quotient's low bit is the half-up test of
// x / 10^k and the rest is the quotient.
struct half_recip_table {
  u128 m[39];
  int s[39];
  constexpr half_recip_table() : m(), s() {
    for (int k = 1; k < 39; k++) {
      u128 d = kP10.p[k - 1] * 5;
      int bits = 0;
      while (bits < 128 && (d >> bits) != 0) bits++;
      s[k] = bits - 1;
      u128 r = 0, q = 0;
      for (int i = 127 + bits; i >= 0; i--) {
        r = (r << 1) | (i == 127 + bits ? 1 : 0);  // d < 2^126: no overflow
        q <<= 1;
        if (r >= d) {
          r -= d;
          q |= 1;
        }
      }
      m[k] = q + (r != 0);
    }
  }
};
constexpr half_recip_table kHalfRecip;

inline u128 div_half(u128 x, int k) {
  u128 t = mulhi256(x, kHalfRecip.m[k]);
  int s = kHalfRecip.s[k];  // 2 .. 125
  u64 t1 = (u64)(t >> 64), t0 = (u64)t;
  if (__builtin_expect(s >= 64, 0)) return t1 >> (s - 64);
  return ((u128)(t1 >> s) << 64) | shrd64(t0, t1, s);
}

// For the cut sum's rounding: floor((x + 10^k / 2) / 10^k) for x < 10^38
// (so x + 10^k / 2 < 2^127), k = 1 .. 38, by the exact reciprocal of 10^k
// as in half_recip_table; each width's constants side by side.
struct round_entry {
  u128 m = 0, half = 0;
  int s = 0;
};
struct round_table {
  round_entry t[39];
  constexpr round_table() : t() {
    for (int k = 1; k < 39; k++) {
      u128 d = kP10.p[k];
      int bits = 0;
      while (bits < 128 && (d >> bits) != 0) bits++;
      u128 r = 0, q = 0;
      for (int i = 127 + bits; i >= 0; i--) {
        r = (r << 1) | (i == 127 + bits ? 1 : 0);
        q <<= 1;
        if (r >= d) {
          r -= d;
          q |= 1;
        }
      }
      t[k] = {q + (r != 0), d / 2, bits - 1};
    }
  }
};
constexpr round_table kRound;

// k = 1 .. 19 (the shift below 64), and any k of 20 and more (0 past 38).
inline u128 div_round(u128 x, int k) {
  const round_entry &c = kRound.t[k];
  u128 t = mulhi256(x + c.half, c.m);
  u64 t1 = (u64)(t >> 64), t0 = (u64)t;
  return ((u128)(t1 >> c.s) << 64) | shrd64(t0, t1, c.s);
}
__attribute__((noinline)) u128 div_round_wide(u128 x, int k) {
  if (k > 38) return 0;
  const round_entry &c = kRound.t[k];
  return (u64)(mulhi256(x + c.half, c.m) >> 64) >> (c.s - 64);
}

// A same-sign sum whose aligned operands span more than 38 digits (working
// length 20): h, the higher exponent, is whole in the stored routine's
// window, which cuts l only below the first digit under the 38 kept (the
// one digit the half-up test reads), so the result is T = h 10^d + l
// rounded half up to 38 digits. With k0 the digits of h 10^d above 38,
// floor(T / 10^k0) = h 10^(38 - dh) + floor(l / 10^k0) is below 2 x 10^38;
// from 10^38 on one more digit goes. Every result has 38 digits.
inline sdint4 add_cut(u128 hc, int dh, u128 lc, int le, int d, int neg, xdec_wk *out) {
  int k0 = dh + d - 38;  // 1 and more
  u128 base = dh == 38 ? hc : hc * kP10.p[38 - dh];
  u128 q = base + (__builtin_expect(k0 < 20, 1) ? div_round(lc, k0) : div_round_wide(lc, k0));
  int e = le + k0;
  if (__builtin_expect(q >= kLimit, 0)) {
    u128 t = k0 <= 38 ? div_half(lc, k0) : 0;
    q = base + (t >> 1);
    e++;
    if (q < kLimit) {
      q = kP10.p[37];  // rounded up to 10^38
    } else {
      // 39 digits before rounding: the last one decides.
      u64 r;
      u128 q5 = q + 5;
      u64 q1 = div_pow10_2(0, (u64)(q5 >> 64), 1, &r);
      u64 q0 = div_pow10_2(r, (u64)q5, 1, &r);
      q = (u128)q1 << 64 | q0;
    }
  }
  if (!weight_ok(neg, q, e)) return XDEC_RC_OVERFLOW;
  set_nz(out, neg, q, e, 38);
  return 0;
}

// The sum when the aligned operands span more than 38 digits (working
// length 20 only): the stored routine's window first (the operand of the
// lower first pair is cut below pair lw - 19 of the other's first pair lw),
// then the exact sum or difference of at most 41 digits, rounded half up to
// 38. h has the larger exponent; false for working length 21.
__attribute__((noinline)) bool add_wide(const xdec_wk *h, int hn, const xdec_wk *l, int ln,
                                        sdint4 *rc, xdec_wk *out) {
  if (xdec_impl::calc_len() != 20) return false;
  int th = h->e + digits128(h->c) - 1, tl = l->e + digits128(l->c) - 1;
  int wh = xdec_impl::floor_half(th), wl = xdec_impl::floor_half(tl);
  // The operand of the higher first pair is whole inside the window.
  int top_is_h = wh >= wl;
  int lw = top_is_h ? wh : wl;
  int cut = 2 * (lw - 19);
  const xdec_wk *big = top_is_h ? h : l, *sml = top_is_h ? l : h;
  int bn = top_is_h ? hn : ln, sn = top_is_h ? ln : hn;
  u128 sc = sml->c;
  int se = sml->e;
  if (bn == sn && se < cut && big->e - se <= 38) {
    // A sum whose smaller operand is cut: floor(T / 10^(cut - se)) for T
    // both operands aligned at se is the sum of the cut operand, and the
    // digits under cut weigh nothing in the half-up test of the 38 kept, so
    // one division of T gives the quotient and the remainder that decides.
    u256 t = mul256(big->c, kP10.p[big->e - se]);  // T below 10^76
    unsigned long long t1 = (u64)(t.lo >> 64), t0 = (u64)t.lo, t2 = (u64)t.hi,
                       t3 = (u64)(t.hi >> 64);
    unsigned char c = _addcarry_u64(0, t0, (u64)sc, &t0);
    c = _addcarry_u64(c, t1, (u64)(sc >> 64), &t1);
    c = _addcarry_u64(c, t2, 0, &t2);
    _addcarry_u64(c, t3, 0, &t3);
    t = {((u128)t3 << 64) | t2, ((u128)t1 << 64) | t0};
    if (t.hi != 0) {
      int keep = cut - se;  // 1 .. 38
      int k = digits256(t) - 38;
      int round = k > keep;
      if (!round) k = keep;
      u128 r, q = div_pow10_256(t, k, &r);
      int e = se + k;
      if (round && r >= kHalf.p[k] && ++q == kLimit) {
        q = kP10.p[37];
        e++;
      }
      if (!weight_ok(bn, q, e)) {
        *rc = XDEC_RC_OVERFLOW;
        return true;
      }
      set_val(out, bn, q, e, digits128(q));
      *rc = 0;
      return true;
    }
  }
  if (se < cut) {
    sc = cut - se > 38 ? 0 : div_pow10_128(sc, cut - se);
    se = cut;
  }
  int e0 = big->e < se ? big->e : se;
  // Both aligned at e0: at most 41 digits each.
  auto align = [&](u128 c, int e) {
    int k = e - e0;
    if (k <= 19) return mul_pow10(c, k);
    return mul_pow10(c * kP10.p[k - 19], 19);  // c below 10^(41 - k)
  };
  u192 A = align(big->c, big->e), B = align(sc, se);
  u192 S;
  int neg;
  auto cmp = [](const u192 &x, const u192 &y) {
    for (int i = 2; i >= 0; i--)
      if (x.w[i] != y.w[i]) return x.w[i] > y.w[i] ? 1 : -1;
    return 0;
  };
  auto sub = [](const u192 &x, const u192 &y) {
    u192 r;
    unsigned char bw = 0;
    for (int i = 0; i < 3; i++) {
      u64 t;
      unsigned char b1 = __builtin_sub_overflow(x.w[i], y.w[i], &t);
      unsigned char b2 = __builtin_sub_overflow(t, (u64)bw, &r.w[i]);
      bw = b1 | b2;
    }
    return r;
  };
  if (bn == sn) {
    unsigned char cy = 0;
    for (int i = 0; i < 3; i++) {
      u64 t;
      unsigned char c1 = __builtin_add_overflow(A.w[i], B.w[i], &t);
      unsigned char c2 = __builtin_add_overflow(t, (u64)cy, &S.w[i]);
      cy = c1 | c2;
    }
    neg = bn;
  } else {
    int r = cmp(A, B);
    if (r == 0) {
      set_val(out, 0, 0, 0, 0);
      *rc = 0;
      return true;
    }
    S = r > 0 ? sub(A, B) : sub(B, A);
    neg = r > 0 ? bn : sn;
  }
  // Down to 38 digits in one division by 10^k (k = 0 .. 3; S is below
  // 2 x 10^40), the first digit taken off deciding.
  int e = e0;
  int k = 0;
  while (k < 3 && cmp(S, kBig.p[k]) >= 0) k++;
  u64 r = 0;
  if (k) {
    for (int i = 2; i >= 0; i--) S.w[i] = div_pow10_2(r, S.w[i], k, &r);
    e += k;
  }
  u128 q = ((u128)S.w[1] << 64) | S.w[0];
  if (k && r >= 5 * (u64)kP10.p[k - 1] && ++q == kLimit) {
    q = kP10.p[37];
    e++;
  }
  if (!weight_ok(neg, q, e)) {
    *rc = XDEC_RC_OVERFLOW;
    return true;
  }
  set_val(out, neg, q, e, digits128(q));
  *rc = 0;
  return true;
}

sdint4 stored_sub(const xdec *a, const xdec *b, xdec *o) { return xdec_sub(a, b, o); }
sdint4 stored_add(const xdec *a, const xdec *b, xdec *o) { return xdec_add(a, b, o); }

// The sums off the exact path, each a call of its own so that the exact
// path keeps to scratch registers and needs no stack frame. Operands that
// are records go through the stored routines.
__attribute__((noinline)) sdint4 add_records(const xdec_wk *a, const xdec_wk *b, int flip,
                                             xdec_wk *out) {
  return via_records(flip ? stored_sub : stored_add, a, b, out);
}

// An operand of zero (neither a record).
__attribute__((noinline)) sdint4 add_zero(const xdec_wk *a, const xdec_wk *b, int flip,
                                          xdec_wk *out) {
  if (b->c == 0) {
    *out = *a;
    return 0;
  }
  // A negated operand may leave the range (the top weight of the negative
  // values is one lower).
  int nb = b->neg ^ flip;
  if (!weight_ok(nb, b->c, b->e)) return XDEC_RC_OVERFLOW;
  set_val(out, nb, b->c, b->e, b->nd);
  return 0;
}

// An operand of zero or a record.
__attribute__((noinline)) sdint4 add_rare(const xdec_wk *a, const xdec_wk *b, int flip,
                                          xdec_wk *out) {
  if (a->rec | b->rec) return add_records(a, b, flip, out);
  return add_zero(a, b, flip, out);
}

// Aligned operands that span more than 38 digits.
__attribute__((noinline)) sdint4 add_long(const xdec_wk *a, const xdec_wk *b, int flip,
                                          xdec_wk *out) {
  int sw = a->e < b->e;
  const xdec_wk *h = sw ? b : a, *l = sw ? a : b;
  asm("" : "+r"(h), "+r"(l));
  int hn = h->neg ^ (sw & flip), ln = l->neg ^ (~sw & flip);
  if (hn == ln && xdec_impl::calc_len() == 20)
    return add_cut(h->c, h->nd, l->c, l->e, h->e - l->e, hn, out);
  sdint4 rc;
  if (add_wide(h, hn, l, ln, &rc, out)) return rc;
  return add_records(a, b, flip, out);
}

// a + b (b negated when flip is set). The exact sum of coefficients that
// align within 38 digits is done here; every other case in the calls
// above, which give the stored routines' results as well.
inline sdint4 add_inline(const xdec_wk *a, const xdec_wk *b, int flip, xdec_wk *out) {
  if (__builtin_expect(a->nd * b->nd == 0, 0)) return add_rare(a, b, flip, out);
  // h, the operand of the higher exponent, chosen as a pointer: gcc would
  // otherwise load both operands' fields and swap them in registers.
  int sw = a->e < b->e;
  const xdec_wk *h = sw ? b : a, *l = sw ? a : b;
  asm("" : "+r"(h), "+r"(l));
  int hn = h->neg ^ (sw & flip), ln = l->neg ^ (~sw & flip);
  int dh = h->nd, dl = l->nd, e = l->e;
  int d = h->e - e;
  if (dh + d > 38) {
    if (hn == ln && xdec_impl::calc_len() == 20) return add_cut(h->c, dh, l->c, e, d, hn, out);
    return add_long(a, b, flip, out);
  }
  u128 hc = h->c, lc = l->c;
  u128 hs = d < 20 ? hc * (u64)kP10.p[d] : hc * kP10.p[d];
  u128 s;
  int neg, nd;
  if (hn == ln) {
    s = hs + lc;  // below 2 x 10^38
    neg = hn;
    int m = dh + d > dl ? dh + d : dl;  // the sum has m or m + 1 digits
    nd = m + (m < 38 && s >= kP10.p[m]);
    if (s >= kLimit) {
      // 39 digits: 38 kept at working length 20; 39 or 40 at 21, which the
      // coefficient does not hold.
      if (xdec_impl::calc_len() != 20) return add_records(a, b, flip, out);
      u64 r;
      u64 q1 = div_pow10_2(0, (u64)(s >> 64), 1, &r);
      u64 q0 = div_pow10_2(r, (u64)s, 1, &r);
      s = ((u128)q1 << 64 | q0) + (r >= 5);
      e += 1;
    }
  } else {
    if (hs >= lc) {
      s = hs - lc;
      neg = hn;
    } else {
      s = lc - hs;
      neg = ln;
    }
    if (s == 0) {
      set_val(out, 0, 0, 0, 0);
      return 0;
    }
    nd = digits128(s);
  }
  if (!weight_ok(neg, s, e)) return XDEC_RC_OVERFLOW;
  set_val(out, neg, s, e, nd);
  return 0;
}

}  // namespace

sdint4 xdec_wk_add(const xdec_wk *a, const xdec_wk *b, xdec_wk *out) {
  return add_inline(a, b, 0, out);
}

sdint4 xdec_wk_sub(const xdec_wk *a, const xdec_wk *b, xdec_wk *out) {
  return add_inline(a, b, 1, out);
}

namespace {

// The cut of a product by 10^k for k = 1 .. 27 as P / 10^k = (P >> k) / 5^k,
// 5^k below 2^63: a division of three words by one normalised word, dn =
// 5^k << z, with its reciprocal v (Moller and Granlund), two steps of two
// multiplications and no 128-bit estimate to correct. The dividend is P
// shifted by s = k - z (right, or left when s < 0), which leaves the
// quotient floor(P / 10^k) and a remainder R' = floor((P mod 10^k) / 2^s)
// (times 2^-s when s < 0): P mod 10^k is at least half of 10^k exactly when
// R' >= dn / 2, dn being even.
struct cut5_entry {
  u64 dn = 0, v = 0, half = 0;
  int s = 0;
};
struct cut5_table {
  cut5_entry t[28];
  constexpr cut5_table() : t() {
    u64 f = 1;
    for (int k = 1; k < 28; k++) {
      f *= 5;
      int z = 0;
      while (!((f << z) >> 63)) z++;
      u64 dn = f << z;
      t[k] = {dn, (u64)(~(u128)0 / dn - ((u128)1 << 64)), dn >> 1, k - z};
    }
  }
};
constexpr cut5_table kCut5;

// (u1, u0) / d for u1 < d, d normalised with reciprocal v.
inline u64 div2by1(u64 u1, u64 u0, u64 d, u64 v, u64 *r) {
  u128 q = (u128)v * u1 + (((u128)u1 << 64) | u0);
  u64 q1 = (u64)(q >> 64) + 1, q0 = (u64)q;
  u64 rr = u0 - q1 * d;
  if (rr > q0) {
    q1--;
    rr += d;
  }
  if (__builtin_expect(rr >= d, 0)) {
    q1++;
    rr -= d;
  }
  *r = rr;
  return q1;
}

// floor(P / 10^k) for k = 1 .. 27 and a quotient below 10^38; *up is set
// when the part cut off is at least half of 10^k.
inline u128 cut5(const u256 &p, int k, bool *up) {
  u64 p0 = (u64)p.lo, p1 = (u64)(p.lo >> 64), p2 = (u64)p.hi, p3 = (u64)(p.hi >> 64);
  const cut5_entry &c = kCut5.t[k];
  int s = c.s;
  u64 n2, n1, n0;
  if (s >= 0) {
    // P below 10^65: the quotient's bound keeps (P >> s) in three words.
    n0 = shrd64(p0, p1, s);
    n1 = shrd64(p1, p2, s);
    n2 = shrd64(p2, p3, s);
  } else {
    int t = -s;  // 1 .. 60, and P below 2^187
    n2 = shld64(p2, p1, t);
    n1 = shld64(p1, p0, t);
    n0 = p0 << t;
  }
  u64 d = c.dn, v = c.v, r;
  u64 q1 = div2by1(n2, n1, d, v, &r);
  u64 q0 = div2by1(r, n0, d, v, &r);
  *up = r >= c.half;
  return ((u128)q1 << 64) | q0;
}

// For the cut by 10^k, k = 28 .. 38, each k's constants side by side (one
// index for all): the reciprocal of kRecip256, 10^k, half of it, and the
// shift of the estimate less the top word's leading zeros.
struct cut_wide_entry {
  u128 m = 0, d = 0, half = 0;
  int s = 0;
};
struct cut_wide_table {
  cut_wide_entry t[39];
  constexpr cut_wide_table() : t() {
    for (int k = 28; k < 39; k++)
      t[k] = {kRecip256.m[k], kP10.p[k], kHalf.p[k], kRecip256.e[k] - 129};
  }
};
constexpr cut_wide_table kCutWide;

// floor(P / 10^k) for k = 28 .. 38 and a quotient below 10^38, by
// div_pow10_256's method; P has 66 digits or more, so its top word is not
// zero and the top 128 bits are two double shifts away.
inline u128 cut_wide(const u256 &p, int k, bool *up) {
  const cut_wide_entry &c = kCutWide.t[k];
  u64 w3 = (u64)(p.hi >> 64), w2 = (u64)p.hi, w1 = (u64)(p.lo >> 64);
  int zz = __builtin_clzll(w3);
  u64 th = shld64(w3, w2, zz), tl = shld64(w2, w1, zz);
  u128 t = mulhi256(((u128)th << 64) | tl, c.m);
  int s = c.s + zz;  // 0 .. 6
  u64 h1 = (u64)(t >> 64);
  u128 q = ((u128)(h1 >> s) << 64) | shrd64((u64)t, h1, s);
  u128 d = c.d;
  u128 r = p.lo - q * d;
  while (r >= d) {
    r -= d;
    q++;
  }
  *up = r >= c.half;
  return q;
}

}  // namespace

namespace {
// An operand of zero or a record.
__attribute__((noinline)) sdint4 mul_rare(const xdec_wk *a, const xdec_wk *b, xdec_wk *out) {
  if (a->rec | b->rec) return via_records(xdec_mul, a, b, out);
  set_val(out, 0, 0, 0, 0);
  return 0;
}
}  // namespace

sdint4 xdec_wk_mul(const xdec_wk *a, const xdec_wk *b, xdec_wk *out) {
  if (__builtin_expect(a->nd * b->nd == 0, 0)) return mul_rare(a, b, out);
  // The stored routine's early test: the sum of the first pairs' weights.
  // Their top digits lie 0 .. 37 above the exponents, so exponents summing
  // to -126 .. 50 pass whatever the digit counts.
  int es = a->e + b->e;
  if ((unsigned)(es + 126) > 176u) {
    int w = xdec_impl::floor_half(a->e + a->nd - 1) + xdec_impl::floor_half(b->e + b->nd - 1);
    if (w < -64 || w > 62) return XDEC_RC_OVERFLOW;
  }
  int e = es;
  // The binary product in 256 bits; below 10^38 it is the result.
  u256 p = mul256(a->c, b->c);
  u128 q = p.lo;
  int m = a->nd + b->nd - 1;  // the product has m or m + 1 digits
  int nd = 38;
  if (p.hi == 0 && q < kLimit) {
    nd = m + (m < 38 && q >= kP10.p[m]);
  } else {
    if (xdec_impl::calc_len() != 20) return via_records(xdec_mul, a, b, out);
    // Cut to 38 digits: q = P / 10^k, the remainder deciding half up (the
    // stored routine looks at the first digit cut off only, which is the
    // same test).
    int k = p.hi == 0 ? 1 : m - 38 + ge256(p, kP256.p[m]);  // 1 .. 38
    bool up;
    if (k <= 27) {
      q = cut5(p, k, &up);
    } else {
      q = cut_wide(p, k, &up);
    }
    if (up && ++q == kLimit) {
      q = kP10.p[37];
      k++;
    }
    e += k;
  }
  int neg = a->neg ^ b->neg;  // read here: one register less over the cut
  if (!weight_ok(neg, q, e)) return XDEC_RC_OVERFLOW;
  set_nz(out, neg, q, e, nd);
  return 0;
}

namespace {

// (u1, u0) / d for u1 < d by the processor's division.
inline u64 divq(u64 u1, u64 u0, u64 d, u64 *r) {
  u64 q, rr;
  asm("divq %[d]" : "=a"(q), "=d"(rr) : [d] "r"(d), "a"(u0), "d"(u1) : "cc");
  *r = rr;
  return q;
}

// floor(n / d) and n mod d for n below d x 2^127 (the quotient fits 127
// bits), d not zero.
inline u128 div256by128(const u256 &n, u128 d, u128 *rem) {
  u64 n0 = (u64)n.lo, n1 = (u64)(n.lo >> 64), n2 = (u64)n.hi, n3 = (u64)(n.hi >> 64);
  u64 dh = (u64)(d >> 64);
  if (dh == 0) {
    // n below 2^191: three words, the top one below d.
    u64 dl = (u64)d, r;
    u64 q1 = divq(n2, n1, dl, &r);
    u64 q0 = divq(r, n0, dl, &r);
    *rem = r;
    return ((u128)q1 << 64) | q0;
  }
  // Two-word divisor: normalised, each quotient word estimated from the top
  // two words of the part left and the divisor's top word, then corrected
  // (Knuth's algorithm D with 64-bit digits).
  int s = __builtin_clzll(dh);
  u128 dn = d << s;
  u64 d1 = (u64)(dn >> 64), d0 = (u64)dn;
  // n below d x 2^127 leaves n << s below dn x 2^127: four words whose
  // top two are below dn, so two quotient words.
  u64 u3 = shld64(n3, n2, s), u2 = shld64(n2, n1, s), u1 = shld64(n1, n0, s), u0 = n0 << s;
  u64 w0 = u3, w1 = u2, w2 = u1, q[2];
  for (int j = 0; j < 2; j++) {
    u64 qh, rh;
    bool rh_wide = false;  // rh reached 2^64, past which the estimate holds
    if (__builtin_expect(w0 >= d1, 0)) {
      // w0 == d1: the estimate 2^64 - 1, its remainder w1 + d1.
      qh = ~0ULL;
      rh_wide = __builtin_add_overflow(w1, d1, &rh);
    } else {
      qh = divq(w0, w1, d1, &rh);
    }
    // Too big by up to two, which the divisor's second word tells.
    for (int k = 0; k < 2 && !rh_wide; k++) {
      if ((u128)qh * d0 <= (((u128)rh << 64) | w2)) break;
      qh--;
      rh_wide = __builtin_add_overflow(rh, d1, &rh);
    }
    // w - qh dn over three words. With two divisor words the test above is
    // exact, so no borrow is expected; one would leave qh a unit too big.
    u128 p0 = (u128)qh * d0, p1 = (u128)qh * d1 + (u64)(p0 >> 64);
    unsigned long long r0, r1, r2;
    unsigned char c = _subborrow_u64(0, w2, (u64)p0, &r0);
    c = _subborrow_u64(c, w1, (u64)p1, &r1);
    c = _subborrow_u64(c, w0, (u64)(p1 >> 64), &r2);
    if (__builtin_expect(c, 0)) {
      qh--;
      c = _addcarry_u64(0, r0, d0, &r0);
      _addcarry_u64(c, r1, d1, &r1);
    }
    q[j] = qh;
    w0 = r1;
    w1 = r0;
    w2 = u0;
  }
  // w0:w1 is the remainder, normalised.
  *rem = (((u128)w0 << 64) | w1) >> s;
  return ((u128)q[0] << 64) | q[1];
}

__attribute__((noinline)) sdint4 div_rare(const xdec_wk *a, const xdec_wk *b, xdec_wk *out) {
  if (a->rec | b->rec) return via_records(xdec_div, a, b, out);
  if (b->c == 0) return XDEC_RC_DIVIDE_ZERO;
  set_val(out, 0, 0, 0, 0);
  return 0;
}

}  // namespace

// The stored routine develops the quotient's digit pairs to the working
// length and rounds half up at the last one (at 20: 38 digits, the 39th
// deciding; at 21: 39 or 40 digits, more than the coefficient holds, so
// that length takes the stored routine). 38 digits of the quotient are
// floor(ca 10^t / cb) for t = 37 - da + db + z, z set when ca's digits
// read as a fraction are below cb's; the 39th is 5 or more exactly when
// twice the remainder reaches cb.
sdint4 xdec_wk_div(const xdec_wk *a, const xdec_wk *b, xdec_wk *out) {
  if (__builtin_expect(a->nd * b->nd == 0, 0)) return div_rare(a, b, out);
  if (xdec_impl::calc_len() != 20) return via_records(xdec_div, a, b, out);
  int da = a->nd, db = b->nd;
  u128 ca = a->c, cb = b->c;
  int z = db >= da ? ca * kP10.p[db - da] < cb : ca < cb * kP10.p[da - db];
  int t = 37 - da + db + z;  // 0 .. 74
  u256 n = t <= 38 ? mul256(ca, kP10.p[t]) : mul256(ca * kP10.p[t - 38], kP10.p[38]);
  u128 r, q = div256by128(n, cb, &r);
  int e = a->e - b->e - t;
  // r < cb < 2^127: 2r does not wrap.
  if (2 * r >= cb && ++q == kLimit) {
    q = kP10.p[37];
    e++;
  }
  int neg = a->neg ^ b->neg;
  if (!weight_ok(neg, q, e)) return XDEC_RC_OVERFLOW;
  set_nz(out, neg, q, e, 38);
  return 0;
}

namespace {

// The record of k x 100^lw for 0 < k < 10^40 (trailing zero pairs allowed):
// k in three pieces of 16, 16 and 8 digits, each turned to pairs, then the
// pair writer.
sdint4 store40(int neg, u64 k2, u128 k, int lw, xdec *out) {
  u64 r;
  u64 q1h = div_pow10_2(k2, (u64)(k >> 64), 16, &r);  // k2 < 2^6: q1h < 10^16
  u64 q1l = div_pow10_2(r, (u64)k, 16, &r);
  u64 c = r;
  u64 a = div_pow10_2(q1h, q1l, 16, &r);  // below 10^8
  auto pairs16 = [](u64 v) {
    return (xdec_impl::limb_pairs(v / xdec_impl::kBase) << 32) |
           xdec_impl::limb_pairs(v % xdec_impl::kBase);
  };
  return xdec_impl::put_rec(neg, xdec_impl::limb_pairs(a), pairs16(r), pairs16(c), lw, out);
}

}  // namespace

namespace {

// The quotient at working length 21: the stored routine develops 21 pairs
// from the quotient's first pair W and rounds half up at the last, which
// keeps K = floor(A / B / 100^(W - 19)), 20 pairs, rounded up when twice the
// remainder reaches the divisor. K = ca 10^t / cb is found in two steps of
// the 256-by-128 division, q1 = floor(ca 10^(t - t2) / cb) and then
// floor(r1 10^t2 / cb), so that each quotient fits 127 bits. -1: not in
// the coefficient's range, for the stored routine.
int div21(const xdec_wk *a, const xdec_wk *b, xdec *out) {
  if (a->rec | b->rec) return -1;
  if (b->nd == 0) return XDEC_RC_DIVIDE_ZERO;
  if (a->nd == 0) {
    *out = xdec_zero;
    return 0;
  }
  int da = a->nd, db = b->nd;
  u128 ca = a->c, cb = b->c;
  // The exact quotient's first digit has exponent tq.
  int z = db >= da ? ca * kP10.p[db - da] < cb : ca < cb * kP10.p[da - db];
  int tq = (a->e + da - 1) - (b->e + db - 1) - z;
  int w = xdec_impl::floor_half(tq);
  int t = a->e - b->e - 2 * (w - 19);  // 1 .. 78
  int t2 = t < 37 ? t : 37, t1 = t - t2;
  // ca 10^t1 is below 1000 cb < 2^137.
  u256 n1 = t1 <= 38 ? mul256(ca, kP10.p[t1]) : mul256(ca * kP10.p[t1 - 38], kP10.p[38]);
  u128 r1, q1 = div256by128(n1, cb, &r1);
  u128 r, q2 = div256by128(mul256(r1, kP10.p[t2]), cb, &r);
  // K = q1 10^t2 + q2, below 10^40; r < cb < 2^127.
  u256 k = mul256(q1, kP10.p[t2]);
  unsigned long long k0 = (u64)k.lo, k1 = (u64)(k.lo >> 64), k2 = (u64)k.hi;
  unsigned char cy = _addcarry_u64(0, k0, (u64)q2, &k0);
  cy = _addcarry_u64(cy, k1, (u64)(q2 >> 64), &k1);
  k2 += cy;
  if (2 * r >= cb) {
    cy = _addcarry_u64(0, k0, 1, &k0);
    cy = _addcarry_u64(cy, k1, 0, &k1);
    k2 += cy;
    // 10^40 = 0x1D_6329F1C3_5CA4BFAB_B9F56100_00000000: one pair up.
    if (k2 == 0x1D && k1 == 0x6329F1C35CA4BFABULL && k0 == 0xB9F5610000000000ULL) {
      k2 = 0;
      k1 = 0;
      k0 = 1;
      w += 20;
    }
  }
  return store40(a->neg ^ b->neg, k2, ((u128)k1 << 64) | k0, w - 19, out);
}

}  // namespace

namespace {

// p / 10^k and p mod 10^k for k = 1 .. 19, p of four words (most
// significant first in q).
inline void div4_pow10(const u64 *p, int k, u64 *q, u64 *r) {
  u64 rr = 0;
  for (int i = 0; i < 4; i++) q[i] = div_pow10_2(rr, p[i], k, &rr);
  *r = rr;
}

// The product at working length 21: the stored routine forms the exact
// product and keeps 20 pairs from its first, rounded half up at the 21st:
// K = floor(P / 10^k) with k the digits below the last kept pair (none
// cut when k <= 0), up when the part cut off is at least half of 10^k.
// -1: an operand outside the coefficient, for the stored routine.
int mul21(const xdec_wk *a, const xdec_wk *b, xdec *out) {
  if (a->rec | b->rec) return -1;
  if (a->nd == 0 || b->nd == 0) {
    *out = xdec_zero;
    return 0;
  }
  // The stored routine's early test: the sum of the first pairs' weights.
  int w0 = xdec_impl::floor_half(a->e + a->nd - 1) + xdec_impl::floor_half(b->e + b->nd - 1);
  if (w0 < -64 || w0 > 62) return XDEC_RC_OVERFLOW;
  int e = a->e + b->e;
  u256 p = mul256(a->c, b->c);
  int m = a->nd + b->nd - 1;  // the product has m or m + 1 digits
  int d = m + ge256(p, kP256.p[m]);
  int w = xdec_impl::floor_half(e + d - 1);
  int lw = w - 19;
  int k = 2 * lw - e;
  u64 k2, k1, k0;
  if (k <= 0) {
    // P below 10^(40 + k): its high half is not zero only when k is 0 or
    // -1, and then below 4.
    int s = -k;
    u256 t = s <= 38 ? mul256(p.lo, kP10.p[s]) : mul256(p.lo * 10, kP10.p[38]);
    t.hi += p.hi * kP10.p[s <= 38 ? s : 0];
    k2 = (u64)t.hi;
    k1 = (u64)(t.lo >> 64);
    k0 = (u64)t.lo;
  } else {
    u64 pw[4] = {(u64)(p.hi >> 64), (u64)p.hi, (u64)(p.lo >> 64), (u64)p.lo}, q[4], r;
    bool up;
    if (k <= 27) {
      // As cut5, with a quotient of up to three words: P shifted by k - z
      // over 5^k << z.
      const cut5_entry &c = kCut5.t[k];
      u64 p0 = pw[3], p1 = pw[2], p2 = pw[1], p3 = pw[0], n3, n2, n1, n0;
      if (c.s >= 0) {
        n0 = shrd64(p0, p1, c.s);
        n1 = shrd64(p1, p2, c.s);
        n2 = shrd64(p2, p3, c.s);
        n3 = p3 >> c.s;
      } else {
        int t = -c.s;  // P below 2^196 here
        n3 = shld64(p3, p2, t);
        n2 = shld64(p2, p1, t);
        n1 = shld64(p1, p0, t);
        n0 = p0 << t;
      }
      q[0] = div2by1(0, n3, c.dn, c.v, &r);
      q[1] = div2by1(r, n2, c.dn, c.v, &r);
      q[2] = div2by1(r, n1, c.dn, c.v, &r);
      q[3] = div2by1(r, n0, c.dn, c.v, &r);
      up = r >= c.half;
    } else {
      u64 q1[4];
      div4_pow10(pw, 19, q1, &r);
      div4_pow10(q1, k - 19, q, &r);
      up = r >= (u64)kHalf.p[k - 19];
    }
    k2 = q[1];
    k1 = q[2];
    k0 = q[3];
    if (up) {
      unsigned char cy = _addcarry_u64(0, k0, 1, (unsigned long long *)&k0);
      cy = _addcarry_u64(cy, k1, 0, (unsigned long long *)&k1);
      k2 += cy;
      // 10^40: one pair up.
      if (k2 == 0x1D && k1 == 0x6329F1C35CA4BFABULL && k0 == 0xB9F5610000000000ULL) {
        k2 = k1 = 0;
        k0 = 1;
        lw += 20;
      }
    }
  }
  return store40(a->neg ^ b->neg, k2, ((u128)k1 << 64) | k0, lw, out);
}

}  // namespace

namespace xdec_impl {

// Twenty pairs whose first has two digits are 39 or 40 digits, more than
// the coefficient holds: the stored routine, without reading them twice.
inline bool wide40(const xdec *x) {
  unsigned f = x->value[1];
  return x->len == XDEC_MAX_REC_LEN && x->value[XDEC_MAX_REC_LEN - 1] != 102 &&
         (x->value[0] > 0x80 ? f >= 11 : f <= 91);
}

int wide_mul(const xdec *a, const xdec *b, xdec *out) {
  if (wide40(a) || wide40(b)) return fast_mul(a, b, out);
  xdec_wk x, y;
  wk_load(a, &x);
  wk_load(b, &y);
  if (x.rec | y.rec) return fast_mul(a, b, out);
  if (calc_len() == 21) return mul21(&x, &y, out);
  xdec_wk r;
  sdint4 rc = xdec_wk_mul(&x, &y, &r);
  if (rc < 0) return rc;
  wk_store(&r, out);
  return rc;
}

int wide_div(const xdec *a, const xdec *b, xdec *out) {
  if (wide40(a) || wide40(b)) return fast_div(a, b, out);
  xdec_wk x, y;
  wk_load(a, &x);
  wk_load(b, &y);
  if (x.rec | y.rec) return fast_div(a, b, out);
  if (calc_len() == 21) return div21(&x, &y, out);
  xdec_wk r;
  sdint4 rc = xdec_wk_div(&x, &y, &r);
  if (rc < 0) return rc;
  wk_store(&r, out);
  return rc;
}

}  // namespace xdec_impl
