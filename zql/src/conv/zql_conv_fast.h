// Internal: the texts and decimal reads of the n-row passes, written for
// rows in bulk. Each gives exactly the bytes or the value of the routine
// named with it (the one-value cells keep calling those routines):
//
// - int_writer: std::to_chars of an integer, its length found first from
//   the bit length, eight digits at a time in the lanes of one word, stored
//   straight into the element;
// - double_writer, dbl_text: zql_double_to_char;
// - dec_read, dec_read_m and the dec_* routines: the decimal's stored pairs
//   read as xdec's unpack reads them, for the values the fast forms cover (a
//   value that would need unpack's normalising, or more pairs than a 64-bit
//   integer holds, is left to the library routine).
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/kx_pow10.h"
#include "calc/xdec.h"
#include "zql/src/types/zql_numtxt.h"

namespace zql_fast {

// The word tricks below take the lowest-addressed byte as the lowest.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian words");

struct pair_table {
  char s[200];
  constexpr pair_table() : s() {
    for (int i = 0; i < 100; ++i) {
      s[2 * i] = (char)('0' + i / 10);
      s[2 * i + 1] = (char)('0' + i % 10);
    }
  }
};
inline constexpr pair_table kPairs{};

inline constexpr const udint8 *kPow10 = kx_pow10_u64;

// n bytes (n >= 0) from src to dst, as memcpy, in at most two moves for
// the short texts of numbers.
inline void copy_small(char *dst, const char *src, slength n) {
  if (n >= 16) {
    if (n > 32) {
      memcpy(dst, src, (size_t)n);
      return;
    }
    memcpy(dst, src, 16);
    memcpy(dst + n - 16, src + n - 16, 16);
  } else if (n >= 8) {
    memcpy(dst, src, 8);
    memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    memcpy(dst, src, 4);
    memcpy(dst + n - 4, src + n - 4, 4);
  } else if (n > 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

// Decimal digits of u (1 for 0).
inline int u64_len(udint8 u) {
  udint8 x = u | 1;  // the same count: 10^k - 1 is odd
  int t = ((64 - __builtin_clzll(x)) * 1233) >> 12;
  return t - (x < kPow10[t]) + 1;
}

// The digits of v (below 100) at p, two bytes.
inline void write2(udint4 v, char *p) { memcpy(p, kPairs.s + 2 * v, 2); }
// Exactly four digits of v (below 10^4) at p.
inline void write4(udint4 v, char *p) {
  udint4 h = v / 100;
  write2(h, p);
  write2(v - h * 100, p + 2);
}
// Exactly eight digits of v (below 10^8) at p.
inline void write8(udint4 v, char *p) {
  udint4 h = v / 10000;
  write4(h, p);
  write4(v - h * 10000, p + 4);
}

// The digits of u, ending just before end: eight at a time from the right,
// so that the divisions of one group do not wait for those of the next.
inline void u64_write(udint8 u, char *end) {
  while (u >= 100000000) {
    udint8 q = u / 100000000;
    write8((udint4)(u - q * 100000000), end - 8);
    end -= 8;
    u = q;
  }
  udint4 v = (udint4)u;
  if (v >= 10000) {
    udint4 q = v / 10000;
    write4(v - q * 10000, end - 4);
    end -= 4;
    v = q;
  }
  if (v >= 100) {
    udint4 q = v / 100;
    write2(v - q * 100, end - 2);
    end -= 2;
    v = q;
  }
  if (v >= 10) {
    write2(v, end - 2);
  } else {
    end[-1] = (char)('0' + v);
  }
}

// Eight ASCII digits of v (below 10^8), the first in the lowest byte: the
// halves, quarters and digits split in parallel lanes of one word.
inline udint8 ascii8(udint4 v) {
  udint8 x = (udint8)(v / 10000) | ((udint8)(v % 10000) << 32);
  udint8 h = ((x * 10486) >> 20) & 0x0000007F0000007Full;  // /100 in each 32-bit lane
  x = h | ((x - h * 100) << 16);
  h = ((x * 103) >> 10) & 0x000F000F000F000Full;  // /10 in each 16-bit lane
  x = h | ((x - h * 10) << 8);
  return x + 0x3030303030303030ull;
}

// The nd digits (8 .. 20) of u, from p on. The 24 digits of u with leading
// zeros are three words; three stores of eight bytes taken at the text's
// offset in them cover the text exactly, without a branch on its length
// (random lengths would mispredict).
inline void u64_write_long(udint8 u, int nd, char *p) {
  udint8 q1 = u / 100000000;
  udint8 q2 = q1 / 100000000;
  const udint8 w0 = ascii8((udint4)q2), w1 = ascii8((udint4)(q1 - q2 * 100000000)),
               w2 = ascii8((udint4)(u - q1 * 100000000));
  auto at = [&](int z) {  // the eight digits from z (0 .. 16)
    int w = z >> 3;
    udint8 lo = w == 0 ? w0 : w == 1 ? w1 : w2;
    udint8 hi = w == 0 ? w1 : w2;
    return (udint8)((((unsigned __int128)hi << 64) | lo) >> ((z & 7) * 8));
  };
  const int z = 24 - nd, m = z + 8 < 16 ? z + 8 : 16;
  udint8 a = at(z), b = at(m);
  memcpy(p, &a, 8);
  memcpy(p + (m - z), &b, 8);
  memcpy(p + nd - 8, &w2, 8);
}

// As u64_write_long for nd 8 .. 16 (every 32-bit value of eight digits or
// more): two words, two stores.
inline void u64_write_mid(udint8 u, int nd, char *p) {
  udint8 q1 = u / 100000000;
  const udint8 w1 = ascii8((udint4)q1), w2 = ascii8((udint4)(u - q1 * 100000000));
  udint8 a = (udint8)((((unsigned __int128)w2 << 64) | w1) >> ((16 - nd) * 8));
  memcpy(p, &a, 8);
  memcpy(p + nd - 8, &w2, 8);
}

// ---- doubles as text ----

// The P significant digits (15 or 16) of m * 2^e (m below 2^53) at decimal
// exponent x (the value from 10^x up, 10^-5 .. 2^63), rounded half to even
// on the exact binary value as printf rounds it: 10^P when the rounding
// carries; 0 when the value is 10^(x+1) or more.
template <int P>
inline udint8 sig_digits(udint8 m, int e, int x) {
  const udint8 top = kPow10[P];
  const int p = P - 1 - x;
  if (p >= 0) {
    const unsigned __int128 n = (unsigned __int128)m * kPow10[p];
    if (e >= 0) {  // an integer of P digits at most: p is 0
      const udint8 d = (udint8)(n << e);
      return d >= top ? 0 : d;
    }
    const int s = -e;
    const udint8 d = (udint8)(n >> s);
    if (d >= top) return 0;
    const unsigned __int128 half = (unsigned __int128)1 << (s - 1);
    const unsigned __int128 rem = n & ((half << 1) - 1);
    return d + (rem > half || (rem == half && (d & 1)));
  }
  udint8 num = m, div = kPow10[-p];
  if (e >= 0)
    num <<= e;
  else
    div <<= -e;
  const udint8 d = num / div, rem = num - d * div;
  if (d >= top) return 0;
  return d + (2 * rem > div || (2 * rem == div && (d & 1)));
}

// k bytes (1 .. 16) of the text held in v (first character lowest) at p,
// in two stores that write those bytes only.
inline void put_exact(char *p, unsigned __int128 v, int k) {
  if (k >= 8) {
    const udint8 a = (udint8)v, b = (udint8)(v >> (8 * (k - 8)));
    memcpy(p, &a, 8);
    memcpy(p + k - 8, &b, 8);
  } else if (k >= 4) {
    const udint4 a = (udint4)v, b = (udint4)(udint8)(v >> (8 * (k - 4)));
    memcpy(p, &a, 4);
    memcpy(p + k - 4, &b, 4);
  } else if (k >= 2) {
    const udint2 a = (udint2)v, b = (udint2)(udint8)(v >> (8 * (k - 2)));
    memcpy(p, &a, 2);
    memcpy(p + k - 2, &b, 2);
  } else if (k == 1) {
    *p = (char)v;
  }
}

// The exponent of the scientific forms: e (or E), its sign, two digits.
inline void put_exp(char *p, char e, int x) {
  const udint4 ax = (udint4)(x < 0 ? -x : x);
  const udint4 w = (udint4)(udbyte)e | (udint4)(udbyte)(x < 0 ? '-' : '+') << 8 |
                   (udint4)(udbyte)kPairs.s[2 * ax] << 16 |
                   (udint4)(udbyte)kPairs.s[2 * ax + 1] << 24;
  memcpy(p, &w, 4);
}

// zql_double_to_char's text of v in mode ZQL_FNUM_MODE_G ("%.15g") or
// ZQL_FNUM_MODE_E ("%.15E" with the zeros that end the mantissa and a zero
// exponent dropped), with dchar for the point: printf's digits without its
// multi-precision arithmetic, for zero and magnitudes from 10^-5 (10^-4 in
// mode E) to 2^63. Its length, written with its NUL at dst only when it is
// below cap; -1 for any other value or mode (zql_double_to_char then
// writes it).
inline slength dbl_text(sdint4 mode, double v, char dchar, char *dst, slength cap) {
  if (mode != ZQL_FNUM_MODE_G && mode != ZQL_FNUM_MODE_E) return -1;
  const bool g = mode == ZQL_FNUM_MODE_G;
  udint8 bits;
  memcpy(&bits, &v, 8);
  const bool neg = bits >> 63;
  const int be = (int)(bits >> 52) & 0x7FF;
  const udint8 frac = bits & ((1ull << 52) - 1);
  char *o = dst + neg;
  if (be == 0) {
    if (frac != 0) return -1;  // subnormal
    const slength n = 1 + neg;
    if (n >= cap) return n;
    dst[0] = '-';
    *o = '0';
    dst[n] = 0;
    return n;
  }
  const int e2 = be - 1023;
  if (e2 < (g ? -16 : -13) || e2 > 62) return -1;
  const udint8 m = frac | 1ull << 52;
  const int e = e2 - 52;
  int x = (e2 * 78913) >> 18;  // floor(e2 log10 2): x or x + 1
  // The digits as text, the first in the lowest byte, and how many are
  // significant (without the zeros that end them).
  constexpr udint8 kZeros = 0x3030303030303030ull;
  unsigned __int128 digits;
  int sig;
  if (g) {
    udint8 d = sig_digits<15>(m, e, x);
    if (d == 0) d = sig_digits<15>(m, e, ++x);
    if (d == kPow10[15]) {
      d = kPow10[14];
      x++;
    }
    const udint8 hi = d / 100000000, lo = d - hi * 100000000;
    const udint8 a = ascii8((udint4)hi), b = ascii8((udint4)lo);  // a: a leading zero
    sig = 15 - (lo == 0 ? 8 + __builtin_clzll(a ^ kZeros) / 8 : __builtin_clzll(b ^ kZeros) / 8);
    digits = (unsigned __int128)(a >> 8) | (unsigned __int128)b << 56;
  } else {
    udint8 d = sig_digits<16>(m, e, x);
    if (d == 0) d = sig_digits<16>(m, e, ++x);
    if (d == kPow10[16]) {
      d = kPow10[15];
      x++;
    }
    const udint8 hi = d / 100000000, lo = d - hi * 100000000;
    const udint8 a = ascii8((udint4)hi), b = ascii8((udint4)lo);
    sig = 16 - (lo == 0 ? 8 + __builtin_clzll(a ^ kZeros) / 8 : __builtin_clzll(b ^ kZeros) / 8);
    digits = (unsigned __int128)a | (unsigned __int128)b << 64;
  }
  const unsigned __int128 point = (unsigned __int128)(udbyte)dchar;
  if (g && x >= 0 && x < 15) {  // x + 1 digits before the point
    const int k = x + 1;
    const slength n = neg + (sig <= k ? k : sig + 1);
    if (n >= cap) return n;
    dst[0] = '-';
    if (sig <= k) {
      put_exact(o, digits, k);
    } else {
      const unsigned __int128 low = ((unsigned __int128)1 << (8 * k)) - 1;
      put_exact(o, (digits & low) | point << (8 * k) | (digits & ~low) << 8, sig + 1);
    }
    dst[n] = 0;
    return n;
  }
  if (g && x < 0 && x >= -4) {  // "0." and -x - 1 zeros before the digits
    const int lead = 1 - x;
    const slength n = neg + lead + sig;
    if (n >= cap) return n;
    dst[0] = '-';
    put_exact(o, (unsigned __int128)(0x3030303030300030ull | (udint8)(udbyte)dchar << 8), lead);
    put_exact(o + lead, digits, sig);
    dst[n] = 0;
    return n;
  }
  // d.ddd and the exponent; mode E drops a zero exponent and keeps one
  // zero after a bare point otherwise ("1.0E+05").
  const bool with_exp = g || x != 0;
  const int mlen = sig > 1 ? sig + 1 : g || !with_exp ? 1 : 3;
  const slength n = neg + mlen + (with_exp ? 4 : 0);
  if (n >= cap) return n;
  dst[0] = '-';
  o[0] = (char)(udbyte)digits;
  if (mlen > 1) {
    o[1] = dchar;
    if (sig > 1)
      put_exact(o + 2, digits >> 8, sig - 1);
    else
      o[2] = '0';
  }
  if (with_exp) put_exp(o + mlen, g ? 'e' : 'E', x);
  dst[n] = 0;
  return n;
}

// ---- decimals ----

// A decimal's digit pairs as unpack leaves them: most significant first,
// the first of base-100 weight w, none zero at either end; n 0 for zero. m
// is the pairs as one integer when n <= 9; d holds them when `pairs`.
struct dec_pairs {
  bool neg;
  bool pairs;
  udbyte first, last;
  int w;
  int n;
  udint8 m;
  udbyte d[XDEC_MAX_REC_LEN];
};

struct dec_digit_tables {
  udbyte pos[256];
  udbyte neg[256];
  constexpr dec_digit_tables() : pos(), neg() {
    for (int b = 0; b < 256; b++) {
      pos[b] = (b >= 1 && b <= 100) ? (udbyte)(b - 1) : 0;
      neg[b] = (b >= 2 && b <= 101) ? (udbyte)(101 - b) : 0;
    }
  }
};
inline constexpr dec_digit_tables kDecDigits{};

// Reads x (its len already checked: 1 .. XDEC_MAX_REC_LEN). False when the
// stored pairs need normalising first: then the library routine decides.
inline bool dec_read(const xdec &x, dec_pairs *p) {
  const udbyte *v = x.value;
  int len = x.len;
  p->neg = false;
  p->pairs = true;
  p->first = p->last = 0;
  p->w = 0;
  p->n = 0;
  p->m = 0;
  if (len < 2 || v[0] == 0x80) return true;
  int n = 0;
  udint8 m = 0;
  if (v[0] > 0x80) {
    p->w = v[0] - 193;
    for (int i = 1; i < len; ++i) {
      udbyte d = kDecDigits.pos[v[i]];
      p->d[n++] = d;
      m = m * 100 + d;
    }
  } else {
    p->w = 62 - v[0];
    for (int i = 1; i < len && v[i] != 102; ++i) {
      udbyte d = kDecDigits.neg[v[i]];
      p->d[n++] = d;
      m = m * 100 + d;
    }
    if (n == 0) return false;
    p->neg = true;
  }
  if (p->d[0] == 0 || p->d[n - 1] == 0) return false;
  p->n = n;
  p->m = m;
  p->first = p->d[0];
  p->last = p->d[n - 1];
  return true;
}

// As dec_read, without d, for a positive value of 1 .. 9 pairs: its stored
// bytes taken eight at once (the bytes before the first pair, which belong
// to the same record, are masked off), checked and combined in parallel.
// Anything else goes to dec_read.
static_assert(offsetof(xdec, value) >= 7, "eight bytes end with a one-pair value's pair");
inline bool dec_read_m(const xdec &x, dec_pairs *p) {
  const udbyte *v = x.value;
  const int len = x.len;
  if (len >= 2 && len <= 10 && v[0] > 0x80) {
    const int n = len - 1;
    constexpr udint8 ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    udint8 w8;
    memcpy(&w8, reinterpret_cast<const udbyte *>(&x) + offsetof(xdec, value) + 1 + n - 8, 8);
    udint8 lanes = n >= 8 ? ~0ull : ~0ull << (8 * (8 - n));
    udint8 b = (w8 & lanes) | (ones & ~lanes);  // the lanes before the pairs read as pair 0
    bool bad = ((b - ones) & ~b & high) != 0 || (((b + 27 * ones) | b) & high) != 0;  // 1 .. 100
    if (n == 9) bad |= v[1] < 1 || v[1] > 100;
    if (!bad) {
      udint8 d = b - ones;
      udint8 l16 = (d & 0x00FF00FF00FF00FFull) * 100 + ((d >> 8) & 0x00FF00FF00FF00FFull);
      udint8 l32 = (l16 & 0x0000FFFF0000FFFFull) * 10000 + ((l16 >> 16) & 0x0000FFFF0000FFFFull);
      udint8 m = (l32 & 0xFFFFFFFFull) * 100000000 + (l32 >> 32);
      udbyte first = n == 9 ? (udbyte)(v[1] - 1) : (udbyte)(d >> (8 * (8 - n)));
      if (n == 9) m += first * 10000000000000000ull;
      udbyte last = (udbyte)(d >> 56);
      if (first != 0 && last != 0) {
        p->neg = false;
        p->pairs = false;
        p->first = first;
        p->last = last;
        p->w = v[0] - 193;
        p->n = n;
        p->m = m;
        return true;
      }
    }
  }
  return dec_read(x, p);
}

inline constexpr udint8 kPow100[10] = {1ull,
                                       100ull,
                                       10000ull,
                                       1000000ull,
                                       100000000ull,
                                       10000000000ull,
                                       1000000000000ull,
                                       100000000000000ull,
                                       10000000000000000ull,
                                       1000000000000000000ull};

// xdec_get_int64 (rounded half away from zero) when the result has at most
// 18 digits and the value at most 9 pairs; false: the library decides.
inline bool dec_int64(const dec_pairs &p, sdint8 *out) {
  if (p.n == 0) {
    *out = 0;
    return true;
  }
  if (p.w < 0) {
    *out = (p.w == -1 && p.first >= 50) ? (p.neg ? -1 : 1) : 0;
    return true;
  }
  if (p.n > 9 || p.w > 8) return false;
  int f = p.n - 1 - p.w;  // pairs after the point (negative: zero pairs omitted)
  udint8 v;
  if (f <= 0) {
    v = p.m * kPow100[-f];
  } else {
    udint8 q = f == 1 ? p.m : p.m / kPow100[f - 1];
    v = q / 100 + (q % 100 >= 50);
  }
  *out = p.neg ? -(sdint8)v : (sdint8)v;
  return true;
}

// xdec_get_double in its text mode (xdec_get_double_org: the correctly
// rounded double of the value) when the value is m x 10^k with at most 18
// digits and |k| <= 22. With m up to 2^53 both are exact doubles, so one
// multiplication or division rounds once, correctly. False: the library
// decides.
inline constexpr double kPow10d[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline bool dec_double_rounded(const xdec &x, const dec_pairs &p, double *out) {
  if (x.sign == XDEC_SIGN_ZERO || p.n == 0) {
    *out = 0.0;
    return true;
  }
  if (p.n > 9) return false;
  int k = 2 * (p.w - p.n + 1);
  if (k > 22 || k < -22) return false;
  double v;
  if (p.m <= (1ull << 53)) {
    double m = (double)p.m;
    v = k >= 0 ? m * kPow10d[k] : m / kPow10d[-k];
  } else {
    // Up to 18 digits: the x87 format holds m and 10^|k| exactly and rounds
    // the one operation to 64 bits; rounding that to 53 bits is correct
    // unless it fell exactly halfway between two doubles.
    static_assert(sizeof(long double) >= 10 && __LDBL_MANT_DIG__ == 64, "x87 extended format");
    long double m = (long double)p.m;
    long double q = k >= 0 ? m * (long double)kPow10d[k] : m / (long double)kPow10d[-k];
    udint8 bits;
    memcpy(&bits, &q, 8);  // the 64-bit significand
    if ((bits & 0x7FF) == 0x400) return false;
    v = (double)q;
  }
  *out = p.neg ? -v : v;
  return true;
}

// xdec_get_double in its summing mode (the caller tests the mode once):
// the same products added in the same order, so the same double.
struct power100_table {
  double v[149];  // 100^(i - 83), correctly rounded
  power100_table() {
    for (int i = 0; i < 149; i++) {
      char b[16];
      char *e = b;
      *e++ = '1';
      *e++ = 'e';
      e = std::to_chars(e, b + sizeof b, 2 * (i - 83)).ptr;
      std::from_chars(b, e, v[i]);
    }
  }
};
inline const power100_table &power100() {
  static const power100_table t;
  return t;
}
inline double dec_double(const dec_pairs &p, const power100_table &pw) {
  double s = 0;
  for (int i = 0; i < p.n; i++) {
    int k = p.w - i + 83;
    if (k < 0 || k > 148) continue;
    s += p.d[i] * pw.v[k];
  }
  return p.neg ? -s : s;
}

// Longest plain text of a decimal (weights -65 .. 62, 20 pairs).
constexpr int kDecTextMax = 200;

// xdec_to_char2_with_nls into buf (kDecTextMax bytes, no NUL), from d;
// returns the length.
inline slength dec_text(const dec_pairs &p, char dchar, char *buf) {
  char *o = buf;
  if (p.n == 0) {
    *o = '0';
    return 1;
  }
  *o = '-';
  o += p.neg;
  int i = 0;
  if (p.w < 0) {
    *o++ = '0';
    *o++ = dchar;
    for (int k = -1; k > p.w; k--) {
      *o++ = '0';
      *o++ = '0';
    }
  } else {
    for (int k = p.w; k >= 0; k--, i++) {
      int v = i < p.n ? p.d[i] : 0;
      if (k == p.w && v < 10) {
        *o++ = (char)('0' + v);
      } else {
        memcpy(o, kPairs.s + 2 * v, 2);
        o += 2;
      }
    }
    if (i < p.n) *o++ = dchar;
  }
  for (; i < p.n; i++) {
    memcpy(o, kPairs.s + 2 * p.d[i], 2);
    o += 2;
  }
  if (p.d[p.n - 1] % 10 == 0 && (p.w < 0 || p.w + 1 < p.n)) --o;  // the last fraction digit 0
  return o - buf;
}

// dec_text from m alone, for at most 9 pairs whose integer part fits m:
// dec_text_m_len and dec_text_m, or false from dec_text_by_m.
inline bool dec_text_by_m(const dec_pairs &p) {
  return p.n != 0 && p.n <= 9 && (p.w < 0 || p.w + 1 <= p.n || p.w <= 8);
}
inline slength dec_text_m_len(const dec_pairs &p) {
  slength n = p.neg;
  if (p.w < 0) return n + 2 * (-p.w) + 2 * p.n - (p.last % 10 == 0);
  int f = p.n - 1 - p.w;
  n += (p.first < 10 ? 1 : 2) + 2 * p.w;
  return f > 0 ? n + 1 + 2 * f - (p.last % 10 == 0) : n;
}
// Exactly `count` digits of v (leading zeros included), ending just before
// end.
inline void write_digits(udint8 v, int count, char *end) {
  for (; count >= 2; count -= 2) {
    end -= 2;
    write2((udint4)(v % 100), end);
    v /= 100;
  }
  if (count) end[-1] = (char)('0' + v % 10);
}
// Writes dec_text_m_len(p) bytes at o.
inline void dec_text_m(const dec_pairs &p, char dchar, char *o) {
  *o = '-';
  o += p.neg;
  const bool drop = p.last % 10 == 0;  // a last fraction digit 0 is not written
  if (p.w < 0) {
    *o++ = '0';
    *o++ = dchar;
    for (int k = -1; k > p.w; k--) {
      *o++ = '0';
      *o++ = '0';
    }
    write_digits(drop ? p.m / 10 : p.m, 2 * p.n - drop, o + 2 * p.n - drop);
    return;
  }
  int f = p.n - 1 - p.w;  // pairs after the point (negative: zero pairs omitted)
  if (f <= 0) {
    udint8 ip = p.m * kPow100[-f];
    u64_write(ip, o + u64_len(ip));
    return;
  }
  udint8 ip = f == 1 ? p.m / 100 : p.m / kPow100[f];
  udint8 fr = p.m - ip * kPow100[f];
  int il = u64_len(ip);
  u64_write(ip, o + il);
  o[il] = dchar;
  write_digits(drop ? fr / 10 : fr, 2 * f - drop, o + il + 1 + 2 * f - drop);
}

// Length of dec_text's text.
inline slength dec_text_len(const dec_pairs &p) {
  if (p.n == 0) return 1;
  slength n = p.neg;
  bool frac;
  if (p.w < 0) {
    n += 2 + 2 * (-p.w - 1) + 2 * p.n;
    frac = true;
  } else {
    n += (p.d[0] < 10 ? 1 : 2) + 2 * p.w;
    frac = p.w + 1 < p.n;
    if (frac) n += 1 + 2 * (p.n - p.w - 1);
  }
  return n - (frac && p.d[p.n - 1] % 10 == 0);
}

// ---- writers of the n-row text pass ----
//
// w(value, dst, cap, buf, &len, &placed) makes the text of one value. When
// it fits dst (cap bytes) with its NUL it is written there, NUL included,
// and placed is set; otherwise it is left in buf (512 bytes). Returns 70000
// or a negative code. Writing in place matters: a text built in a work
// buffer and then copied is read back in wider loads than it was written
// in, which the processor cannot forward from its store queue.

// std::to_chars of the integer v (V: sdint4 or sdint8): its length.
template <typename V>
inline slength int_text_len(V v) {
  const udint8 u = v < 0 ? (udint8)0 - (udint8)v : (udint8)v;
  return (v < 0) + u64_len(u);
}
// Writes those int_text_len(v) bytes and a NUL at o.
template <typename V>
inline void int_text_put(V v, slength n, char *o) {
  const bool neg = v < 0;
  const udint8 u = neg ? (udint8)0 - (udint8)v : (udint8)v;
  const int nd = (int)n - neg;
  o[0] = '-';  // overwritten by the first digit when positive
  if (nd < 8)
    u64_write(u, o + n);
  else if (sizeof(V) == 4)
    u64_write_mid(u, nd, o + neg);
  else
    u64_write_long(u, nd, o + neg);
  o[n] = 0;
}

template <typename V>
struct int_writer {
  sdint4 operator()(V v, char *dst, slength cap, char *buf, slength *len, bool *placed) const {
    const slength n = int_text_len(v);
    char *o = n < cap ? dst : buf;
    int_text_put(v, n, o);
    *len = n;
    *placed = o == dst;
    return EC_ZQL_SUCCESS;
  }
};

// zql_double_to_char(mode, buf, 512, dchar, v): the common values by
// dbl_text, the other values of mode %.15g through std::to_chars with
// precision 15 (printf's bytes without printf's multi-precision
// arithmetic).
struct double_writer {
  sdint4 mode;
  char dchar;
  sdint4 operator()(double v, char *dst, slength cap, char *buf, slength *len, bool *placed) const {
    const slength n = dbl_text(mode, v, dchar, dst, cap);
    if (n >= 0 && n < cap) {
      *len = n;
      *placed = true;
      return EC_ZQL_SUCCESS;
    }
    if (mode == ZQL_FNUM_MODE_G && std::isfinite(v) && cap > 24) {
      char *end = std::to_chars(dst, dst + cap - 1, v, std::chars_format::general, 15).ptr;
      slength n = end - dst;
      if (dchar != '.')
        for (slength i = 0; i < n; ++i)
          if (dst[i] == '.') dst[i] = dchar;
      *end = 0;
      *len = n;
      *placed = true;
      return EC_ZQL_SUCCESS;
    }
    *len = zql_double_to_char(mode, buf, 512, dchar, v);
    *placed = false;
    return EC_ZQL_SUCCESS;
  }
};

// xdec_to_char2_with_nls (a batch decimal is always written plainly); a
// stored length out of range is -70013.
struct dec_writer {
  char dchar;
  sdint4 operator()(const xdec &x, char *dst, slength cap, char *buf, slength *len,
                    bool *placed) const {
    if (x.len == 0 || x.len > XDEC_MAX_REC_LEN) return EC_ZQL_CONVERT_FAILURE;
    dec_pairs p;
    *placed = false;
    bool read = dec_read_m(x, &p);
    if (read && !dec_text_by_m(p) && !p.pairs) read = dec_read(x, &p);
    if (!read) {
      sdint4 n = 0;
      if (xdec_to_char2_with_nls(&x, buf, 511, dchar, &n) < 0) return EC_ZQL_CONVERT_FAILURE;
      *len = n;
      return EC_ZQL_SUCCESS;
    }
    const bool by_m = dec_text_by_m(p);
    slength n = by_m ? dec_text_m_len(p) : dec_text_len(p);
    char *o = n < cap ? dst : buf;
    if (by_m)
      dec_text_m(p, dchar, o);
    else
      dec_text(p, dchar, o);
    o[n] = 0;
    *len = n;
    *placed = o == dst;
    return EC_ZQL_SUCCESS;
  }
};

}  // namespace zql_fast
