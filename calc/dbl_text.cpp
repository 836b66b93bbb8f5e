// Floating-point text forms. The shortest form follows the published
// shortest round-trip algorithm for binary64 and binary32 (integer
// arithmetic and precomputed powers of five, no floating-point operation).
// The parser reads the common form in one pass and rounds it with a 128-bit
// power of five; what that does not decide goes through the character-by-
// character syntax check and an exact conversion.
#include "calc/dbl_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/kx_base.h"
#include "base/kx_pow10.h"
#include "calc/dbl_el_tables.h"
#include "calc/dbl_ryu_tables.h"
#include "calc/xdec.h"

namespace dbl_impl {

namespace {

typedef unsigned __int128 u128;

// Bit length of 5^e, from a fixed-point log2(5): e = 3 gives 6 + 1 = 7, the length of 125. The
// approximation holds for the exponents a double can need, not for any e, and e must not be
// negative.
inline int32_t pow5bits(int32_t e) { return (int32_t)(((uint32_t)e * 1217359) >> 19) + 1; }
// Floor of log10(2^e), also in fixed point: e = 10 gives 3, since 1024 has four digits. log10Pow5
// does the same for 5^e, where e = 3 gives 2.
inline uint32_t log10Pow2(int32_t e) { return ((uint32_t)e * 78913) >> 18; }
inline uint32_t log10Pow5(int32_t e) { return ((uint32_t)e * 732923) >> 20; }

// v must be nonzero, because zero divides by 5 without end.
inline uint32_t pow5Factor(uint64_t v) {
  uint32_t c = 0;
  while (v % 5 == 0) {
    v /= 5;
    c++;
  }
  return c;
}
inline bool multipleOfPowerOf5(uint64_t v, uint32_t p) { return pow5Factor(v) >= p; }
// p must stay below 64, the width of the shifted one; the callers bound q before they ask.
inline bool multipleOfPowerOf2(uint64_t v, uint32_t p) { return (v & ((1ull << p) - 1)) == 0; }

// Computes (m * mul) >> j for a 128-bit mul stored low word first. The low 64 bits of b0 lie
// wholly below the cut and can be dropped without changing the result, provided j is at least 64.
inline uint64_t mulShift64(uint64_t m, const uint64_t *mul, int32_t j) {
  const u128 b0 = (u128)m * mul[0];
  const u128 b2 = (u128)m * mul[1];
  return (uint64_t)(((b0 >> 64) + b2) >> (j - 64));
}

// The same scheme with a 64-bit factor split into 32-bit halves; shift must be at least 32.
inline uint32_t mulShift32(uint32_t m, uint64_t factor, int32_t shift) {
  const uint64_t lo = (uint64_t)m * (uint32_t)factor;
  const uint64_t hi = (uint64_t)m * (uint32_t)(factor >> 32);
  return (uint32_t)(((lo >> 32) + hi) >> (shift - 32));
}

}  // namespace

// Finds the shortest decimal that reads back as x: it scales x and the half-way points to its two
// neighbours by a power of ten, then drops digits while the interval still holds a shorter number.
// The sign bit is masked off, and x must be finite and nonzero; kx_double_to_shortest_decimal_buf
// handles the other values and the sign.
decimal64 d2d_shortest(double x) {
  uint64_t bits;
  memcpy(&bits, &x, 8);
  const uint64_t ieeeMantissa = bits & ((1ull << 52) - 1);
  const uint32_t ieeeExponent = (uint32_t)((bits >> 52) & 0x7FF);

  // Integers below 2^53 take their exact digits.
  if (ieeeExponent != 0) {
    const uint64_t m2 = (1ull << 52) | ieeeMantissa;
    const int32_t e2 = (int32_t)ieeeExponent - 1023 - 52;
    // This range of e2 covers magnitudes from 1 up to 2^53 - 1, and the mask tests that no
    // fraction bit is set. 1500 becomes mantissa 15, exponent 2; the loop ends because the integer
    // is at least 1.
    if (e2 <= 0 && e2 >= -52) {
      const uint64_t mask = (1ull << -e2) - 1;
      if ((m2 & mask) == 0) {
        decimal64 r{m2 >> -e2, 0};
        while (r.mantissa % 10 == 0) {
          r.mantissa /= 10;
          r.exponent++;
        }
        return r;
      }
    }
  }

  int32_t e2;
  uint64_t m2;
  if (ieeeExponent == 0) {
    // The extra 2 in the exponent pays for the factor 4 in mv, which makes the half-way points
    // integers. Subnormals have no implicit leading bit and share the exponent of the smallest
    // normal numbers.
    e2 = 1 - 1023 - 52 - 2;
    m2 = ieeeMantissa;
  } else {
    e2 = (int32_t)ieeeExponent - 1023 - 52 - 2;
    m2 = (1ull << 52) | ieeeMantissa;
  }
  const bool even = (m2 & 1) == 0;
  // Reading rounds ties to even, so a decimal exactly on a half-way point gives x back only when
  // the mantissa is even.
  const bool acceptBounds = even;
  const uint64_t mv = 4 * m2;
  // At a power of two the lower neighbour is half as far away, so the lower bound is 4 * m2 - 1
  // instead of 4 * m2 - 2. Exponent 1 is excepted, since the subnormals below it have the same
  // spacing.
  const uint32_t mmShift = ieeeMantissa != 0 || ieeeExponent <= 1;

  uint64_t vr, vp, vm;
  int32_t e10;
  bool vmIsTrailingZeros = false, vrIsTrailingZeros = false;
  if (e2 >= 0) {
    // One power of ten fewer than possible is taken out, which leaves the rounding digit to the
    // removal loop. f2d_shortest takes the full power and fetches that digit separately.
    const uint32_t q = log10Pow2(e2) - (e2 > 3);
    e10 = (int32_t)q;
    const int32_t k = DOUBLE_POW5_INV_BITCOUNT + pow5bits((int32_t)q) - 1;
    const int32_t i = -e2 + (int32_t)q + k;
    const uint64_t *mul = DOUBLE_POW5_INV_SPLIT[q];
    vr = mulShift64(4 * m2, mul, i);
    vp = mulShift64(4 * m2 + 2, mul, i);
    vm = mulShift64(4 * m2 - 1 - mmShift, mul, i);
    // Only a small q lets these numbers be multiples of 5^q. They lie so close together that at
    // most one of them is divisible by 5, so a single test is enough.
    if (q <= 21) {
      if (mv % 5 == 0) {
        vrIsTrailingZeros = multipleOfPowerOf5(mv, q);
      } else if (acceptBounds) {
        vmIsTrailingZeros = multipleOfPowerOf5(mv - 1 - mmShift, q);
      } else {
        // An upper bound that is exact but not acceptable is moved down by one, which keeps it out
        // of the interval.
        vp -= multipleOfPowerOf5(mv + 2, q);
      }
    }
  } else {
    const uint32_t q = log10Pow5(-e2) - (-e2 > 1);
    e10 = (int32_t)q + e2;
    const int32_t i = -e2 - (int32_t)q;
    const int32_t k = pow5bits(i) - DOUBLE_POW5_BITCOUNT;
    const int32_t j = (int32_t)q - k;
    const uint64_t *mul = DOUBLE_POW5_SPLIT[i];
    vr = mulShift64(4 * m2, mul, j);
    vp = mulShift64(4 * m2 + 2, mul, j);
    vm = mulShift64(4 * m2 - 1 - mmShift, mul, j);
    // mv is a multiple of 4, so the division by 2^q is exact here. The lower bound is even only
    // when mmShift is 1, while the upper bound is even in each case and must be excluded when
    // bounds are not accepted.
    if (q <= 1) {
      vrIsTrailingZeros = true;
      if (acceptBounds) {
        vmIsTrailingZeros = mmShift == 1;
      } else {
        --vp;
      }
    } else if (q < 63) {
      vrIsTrailingZeros = multipleOfPowerOf2(mv, q);
    }
  }

  int32_t removed = 0;
  uint8_t lastRemovedDigit = 0;
  uint64_t output;
  // The slower loop also tracks whether the removed digits were all zero, which matters for exact
  // ties and for a lower bound that may itself be the answer.
  if (vmIsTrailingZeros || vrIsTrailingZeros) {
    for (;;) {
      const uint64_t vpDiv10 = vp / 10, vmDiv10 = vm / 10;
      // Once vp and vm agree without their last digit, removing another digit would leave no
      // number between them.
      if (vpDiv10 <= vmDiv10) break;
      const uint32_t vmMod10 = (uint32_t)(vm - 10 * vmDiv10);
      const uint64_t vrDiv10 = vr / 10;
      const uint32_t vrMod10 = (uint32_t)(vr - 10 * vrDiv10);
      vmIsTrailingZeros &= vmMod10 == 0;
      vrIsTrailingZeros &= lastRemovedDigit == 0;
      lastRemovedDigit = (uint8_t)vrMod10;
      vr = vrDiv10;
      vp = vpDiv10;
      vm = vmDiv10;
      ++removed;
    }
    // The lower bound is exact and acceptable, so its trailing zeros can go too, giving a still
    // shorter number.
    if (vmIsTrailingZeros) {
      for (;;) {
        const uint64_t vmDiv10 = vm / 10;
        const uint32_t vmMod10 = (uint32_t)(vm - 10 * vmDiv10);
        if (vmMod10 != 0) break;
        const uint64_t vpDiv10 = vp / 10, vrDiv10 = vr / 10;
        const uint32_t vrMod10 = (uint32_t)(vr - 10 * vrDiv10);
        vrIsTrailingZeros &= lastRemovedDigit == 0;
        lastRemovedDigit = (uint8_t)vrMod10;
        vr = vrDiv10;
        vp = vpDiv10;
        vm = vmDiv10;
        ++removed;
      }
    }
    // An exact tie goes to the even digit: turning the 5 into a 4 stops the round-up below.
    if (vrIsTrailingZeros && lastRemovedDigit == 5 && vr % 2 == 0) lastRemovedDigit = 4;
    // vr equal to vm lies on or under the lower bound, so it is raised by one unless that bound is
    // exact and accepted.
    output = vr + ((vr == vm && (!acceptBounds || !vmIsTrailingZeros)) || lastRemovedDigit >= 5);
  } else {
    bool roundUp = false;
    // Removes two digits with one division when the interval allows it; if the loop below removes
    // more, it recomputes roundUp from the later digit.
    const uint64_t vpDiv100 = vp / 100, vmDiv100 = vm / 100;
    if (vpDiv100 > vmDiv100) {
      const uint64_t vrDiv100 = vr / 100;
      const uint32_t vrMod100 = (uint32_t)(vr - 100 * vrDiv100);
      roundUp = vrMod100 >= 50;
      vr = vrDiv100;
      vp = vpDiv100;
      vm = vmDiv100;
      removed += 2;
    }
    for (;;) {
      const uint64_t vpDiv10 = vp / 10, vmDiv10 = vm / 10;
      if (vpDiv10 <= vmDiv10) break;
      const uint64_t vrDiv10 = vr / 10;
      const uint32_t vrMod10 = (uint32_t)(vr - 10 * vrDiv10);
      roundUp = vrMod10 >= 5;
      vr = vrDiv10;
      vp = vpDiv10;
      vm = vmDiv10;
      ++removed;
    }
    output = vr + (vr == vm || roundUp);
  }
  // For 0.5, e2 is -55, q 37 and e10 -18, so vr starts as 5 * 10^17. The loop removes 17 digits,
  // leaving 5 with exponent -18 + 17 = -1.
  return decimal64{output, e10 + removed};
}

// The same method as d2d_shortest in 32-bit arithmetic, with the same demand for a finite, nonzero
// input; integers below 2^24 take the exact path.
decimal64 f2d_shortest(float f) {
  uint32_t bits;
  memcpy(&bits, &f, 4);
  const uint32_t ieeeMantissa = bits & ((1u << 23) - 1);
  const uint32_t ieeeExponent = (bits >> 23) & 0xFF;

  if (ieeeExponent != 0) {
    const uint32_t m2 = (1u << 23) | ieeeMantissa;
    const int32_t e2 = (int32_t)ieeeExponent - 127 - 23;
    if (e2 <= 0 && e2 >= -23) {
      const uint32_t mask = (1u << -e2) - 1;
      if ((m2 & mask) == 0) {
        decimal64 r{m2 >> -e2, 0};
        while (r.mantissa % 10 == 0) {
          r.mantissa /= 10;
          r.exponent++;
        }
        return r;
      }
    }
  }

  int32_t e2;
  uint32_t m2;
  if (ieeeExponent == 0) {
    e2 = 1 - 127 - 23 - 2;
    m2 = ieeeMantissa;
  } else {
    e2 = (int32_t)ieeeExponent - 127 - 23 - 2;
    m2 = (1u << 23) | ieeeMantissa;
  }
  const bool even = (m2 & 1) == 0;
  const bool acceptBounds = even;
  const uint32_t mv = 4 * m2, mp = 4 * m2 + 2;
  const uint32_t mmShift = ieeeMantissa != 0 || ieeeExponent <= 1;
  const uint32_t mm = 4 * m2 - 1 - mmShift;

  uint32_t vr, vp, vm;
  int32_t e10;
  bool vmIsTrailingZeros = false, vrIsTrailingZeros = false;
  uint8_t lastRemovedDigit = 0;
  if (e2 >= 0) {
    const uint32_t q = log10Pow2(e2);
    e10 = (int32_t)q;
    const int32_t k = FLOAT_POW5_INV_BITCOUNT + pow5bits((int32_t)q) - 1;
    const int32_t i = -e2 + (int32_t)q + k;
    vr = mulShift32(mv, FLOAT_POW5_INV_SPLIT[q], i);
    vp = mulShift32(mp, FLOAT_POW5_INV_SPLIT[q], i);
    vm = mulShift32(mm, FLOAT_POW5_INV_SPLIT[q], i);
    // When the removal loop is not going to run, the digit just below vr is still needed for
    // rounding, so it is computed here from the product with one power of ten fewer.
    if (q != 0 && (vp - 1) / 10 <= vm / 10) {
      const int32_t l = FLOAT_POW5_INV_BITCOUNT + pow5bits((int32_t)(q - 1)) - 1;
      lastRemovedDigit =
          (uint8_t)(mulShift32(mv, FLOAT_POW5_INV_SPLIT[q - 1], -e2 + (int32_t)q - 1 + l) % 10);
    }
    if (q <= 9) {
      if (mv % 5 == 0) {
        vrIsTrailingZeros = multipleOfPowerOf5(mv, q);
      } else if (acceptBounds) {
        vmIsTrailingZeros = multipleOfPowerOf5(mm, q);
      } else {
        vp -= multipleOfPowerOf5(mp, q);
      }
    }
  } else {
    const uint32_t q = log10Pow5(-e2);
    e10 = (int32_t)q + e2;
    const int32_t i = -e2 - (int32_t)q;
    const int32_t k = pow5bits(i) - FLOAT_POW5_BITCOUNT;
    int32_t j = (int32_t)q - k;
    vr = mulShift32(mv, FLOAT_POW5_SPLIT[i], j);
    vp = mulShift32(mp, FLOAT_POW5_SPLIT[i], j);
    vm = mulShift32(mm, FLOAT_POW5_SPLIT[i], j);
    // The next table entry is needed for that digit, hence the bound on i + 1.
    if (q != 0 && (vp - 1) / 10 <= vm / 10 && i + 1 < FLOAT_POW5_TABLE_SIZE) {
      j = (int32_t)q - 1 - (pow5bits(i + 1) - FLOAT_POW5_BITCOUNT);
      lastRemovedDigit = (uint8_t)(mulShift32(mv, FLOAT_POW5_SPLIT[i + 1], j) % 10);
    }
    if (q <= 1) {
      vrIsTrailingZeros = true;
      if (acceptBounds) {
        vmIsTrailingZeros = mmShift == 1;
      } else {
        --vp;
      }
    } else if (q < 31) {
      // The last removed digit is kept apart, so the exactness test concerns what lies below it,
      // and one power of two fewer is enough.
      vrIsTrailingZeros = multipleOfPowerOf2(mv, q - 1);
    }
  }

  int32_t removed = 0;
  uint32_t output;
  if (vmIsTrailingZeros || vrIsTrailingZeros) {
    while (vp / 10 > vm / 10) {
      vmIsTrailingZeros &= vm % 10 == 0;
      vrIsTrailingZeros &= lastRemovedDigit == 0;
      lastRemovedDigit = (uint8_t)(vr % 10);
      vr /= 10;
      vp /= 10;
      vm /= 10;
      ++removed;
    }
    if (vmIsTrailingZeros) {
      while (vm % 10 == 0) {
        vrIsTrailingZeros &= lastRemovedDigit == 0;
        lastRemovedDigit = (uint8_t)(vr % 10);
        vr /= 10;
        vp /= 10;
        vm /= 10;
        ++removed;
      }
    }
    if (vrIsTrailingZeros && lastRemovedDigit == 5 && vr % 2 == 0) lastRemovedDigit = 4;
    output = vr + ((vr == vm && (!acceptBounds || !vmIsTrailingZeros)) || lastRemovedDigit >= 5);
  } else {
    while (vp / 10 > vm / 10) {
      lastRemovedDigit = (uint8_t)(vr % 10);
      vr /= 10;
      vp /= 10;
      vm /= 10;
      ++removed;
    }
    output = vr + (vr == vm || lastRemovedDigit >= 5);
  }
  return decimal64{output, e10 + removed};
}

}  // namespace dbl_impl

using namespace dbl_impl;

namespace {

// Digits of v: from its bit length and one comparison.
inline int decimal_len(uint64_t v) {
  // 1233 / 4096 approximates log10(2), and the comparison corrects the estimate: 1500 has 11 bits,
  // t is 3, and 1500 >= 1000 makes it 4.
  const int t = ((64 - __builtin_clzll(v | 1)) * 1233) >> 12;
  return t + (v >= kx_pow10_u64[t]);
}

inline void write_pair(char *p, uint32_t c) { memcpy(p, DIGIT_TABLE + 2 * c, 2); }

// The n digits of v ending just before end, the last digit at end[-1].
inline void write_digits(char *end, uint64_t v) {
  // One split by 10^8 must bring v under 2^32, so v has to stay below about 4.29 * 10^17. The
  // shortest digits of a double, at most 17, meet this.
  if (v >> 32) {
    const uint64_t q = v / 100000000;
    uint32_t r = (uint32_t)(v - 100000000 * q);
    const uint32_t c = r % 10000, d = r / 10000;
    write_pair(end - 2, c % 100);
    write_pair(end - 4, c / 100);
    write_pair(end - 6, d % 100);
    write_pair(end - 8, d / 100);
    end -= 8;
    v = q;
  }
  uint32_t v32 = (uint32_t)v;
  while (v32 >= 10000) {
    const uint32_t c = v32 % 10000;
    v32 /= 10000;
    write_pair(end - 2, c % 100);
    write_pair(end - 4, c / 100);
    end -= 4;
  }
  if (v32 >= 100) {
    write_pair(end - 2, v32 % 100);
    v32 /= 100;
    end -= 2;
  }
  if (v32 >= 10)
    write_pair(end - 2, v32);
  else
    end[-1] = (char)('0' + v32);
}

// d1[.d2...dn]E(+|-)exp, the exponent with at least min_exp digits.
int write_shortest(char *buf, bool neg, decimal64 d, char dchar, int min_exp) {
  // Mantissa 15 with exponent 2 gives n = 2 and a printed exponent of 2 + 2 - 1 = 3, so the text
  // is 1.5E+03. A single digit gets no decimal character.
  const int n = decimal_len(d.mantissa);
  int p = neg;
  // Written in either case; for a positive number p is 0 and the first digit overwrites it.
  buf[0] = '-';
  // The digits one place to the right, then the first one moved in front
  // of the decimal character.
  write_digits(buf + p + 1 + n, d.mantissa);
  buf[p] = buf[p + 1];
  if (n > 1) {
    buf[p + 1] = dchar;
    p += n + 1;
  } else {
    p += 1;
  }
  int e = d.exponent + n - 1;
  buf[p++] = 'E';
  buf[p++] = e < 0 ? '-' : '+';
  if (e < 0) e = -e;
  if (e >= 100) {
    buf[p++] = (char)('0' + e / 100);
    memcpy(buf + p, DIGIT_TABLE + 2 * (e % 100), 2);
    p += 2;
  } else if (e >= 10 || min_exp >= 2) {
    memcpy(buf + p, DIGIT_TABLE + 2 * e, 2);
    p += 2;
  } else {
    buf[p++] = (char)('0' + e);
  }
  buf[p] = 0;
  return p;
}

// The sign of a NaN is dropped, while negative zero keeps its minus. The copy includes the
// terminating NUL, which the returned length leaves out.
int write_special(char *buf, bool neg, bool nan, bool zero) {
  const char *s = nan ? "NaN" : zero ? (neg ? "-0" : "0") : (neg ? "-Inf" : "Inf");
  int n = (int)strlen(s);
  memcpy(buf, s, n + 1);
  return n;
}

}  // namespace

// The bit tests send NaN, infinity and zero elsewhere, since the digit search cannot take them.
// The exponent has at least two digits: 1500 gives 1.5E+03 and returns 7.
sdint4 kx_double_to_shortest_decimal_buf(char dchar, char *buf, double x) {
  uint64_t bits;
  memcpy(&bits, &x, 8);
  bool neg = bits >> 63;
  uint64_t mant = bits & ((1ull << 52) - 1);
  uint32_t ex = (uint32_t)((bits >> 52) & 0x7FF);
  if (ex == 0x7FF) return write_special(buf, neg, mant != 0, false);
  if (ex == 0 && mant == 0) return write_special(buf, neg, false, true);
  return write_shortest(buf, neg, d2d_shortest(x), dchar, 2);
}

sdint4 kx_float_to_shortest_decimal_buf(char dchar, char *buf, float f) {
  uint32_t bits;
  memcpy(&bits, &f, 4);
  bool neg = bits >> 31;
  uint32_t mant = bits & ((1u << 23) - 1);
  uint32_t ex = (bits >> 23) & 0xFF;
  if (ex == 0xFF) return write_special(buf, neg, mant != 0, false);
  if (ex == 0 && mant == 0) return write_special(buf, neg, false, true);
  return write_shortest(buf, neg, f2d_shortest(f), dchar, 2);
}

// Prints a fixed 16 significant digits, or 8 for a float, and trims them, so unlike the shortest
// form the text need not read back as the same value. 1500 gives 1.5E3.
sdint4 kx_dou2char_with_nls(sdint4 is_double, char dchar, char *buf, double x) {
  // Negative zero compares equal to 0 and also loses its sign here.
  if (x == 0) {
    memcpy(buf, "0E0", 4);
    return 3;
  }
  char t[64];
  // For these values the text is in buf but the return value is 0, not a length.
  if (std::isnan(x) || std::isinf(x)) {
    snprintf(t, sizeof t, is_double ? "%1.15f" : "%1.7f", x);
    size_t n = strlen(t);
    if (n >= KX_DOU2CHAR_BUF) n = KX_DOU2CHAR_BUF - 1;
    memcpy(buf, t, n);
    buf[n] = 0;
    num_str_replace_decimal_char(buf, dchar);
    return 0;
  }
  int n = snprintf(t, sizeof t, is_double ? "%1.15E" : "%1.7E", x);
  char *e = strchr(t, 'E');
  if (e == nullptr || n <= 0) {
    buf[0] = 0;
    return 0;
  }
  // Mantissa without trailing zeros (and without a bare point).
  int ml = (int)(e - t);
  while (ml > 0 && t[ml - 1] == '0') ml--;
  if (ml > 0 && t[ml - 1] == '.') ml--;
  int p = 0;
  memcpy(buf, t, ml);
  p = ml;
  buf[p++] = 'E';
  const char *q = e + 1;
  // Drops a plus sign and leading zeros but keeps the last digit, so +03 becomes 3 and +00 becomes
  // 0.
  if (*q == '-')
    buf[p++] = *q++;
  else if (*q == '+')
    q++;
  while (*q == '0' && q[1] != 0) q++;
  while (*q) buf[p++] = *q++;
  buf[p] = 0;
  num_str_replace_decimal_char(buf, dchar);
  return p;
}

sdint4 kx_dou2char(sdint4 is_double, char *buf, double x) {
  return kx_dou2char_with_nls(is_double, '.', buf, x);
}

namespace {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Rebuilds the collected digits as an integer with an exponent and lets std::from_chars round it.
// Returns 1 on overflow with infinity in out, -1 on underflow with zero, else 0.
int dbl_impl::digit_acc::value(long long exp, double *out) const {
  if (n == 0) {
    *out = 0;
    return 0;
  }
  char buf[840];
  int k = n;
  memcpy(buf, d, n);
  // The extra 1 keeps the value just above the stored digits, so a tie is not mistaken for exact.
  // It adds a decimal place, which the exponent gives back: 123 becomes 1231e-1.
  if (sticky) buf[k++] = '1';
  long long e = dexp + exp - (sticky ? 1 : 0);
  k += snprintf(buf + k, sizeof buf - k, "e%lld", e);
  double v = 0;
  auto r = std::from_chars(buf, buf + k, v);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: tell them apart by the decimal exponent.
    if (e + n > 0) {
      *out = HUGE_VAL;
      return 1;
    }
    *out = 0;
    return -1;
  }
  *out = v;
  return std::isinf(v) ? 1 : 0;
}

namespace {

// Exact powers of ten as doubles (10^22 is the last one).
const double kExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Correctly rounded w x 10^q (w != 0) when it is a normal double: the
// product of w and a 128-bit truncation of 5^q holds the 54 leading bits of
// the exact value unless its low bits are all ones; ties need 5^q exact
// (q in -4 .. 23). false sends the value to the exact route (subnormal,
// out of range, or the product undecided).
inline __attribute__((always_inline)) bool eisel_lemire(uint64_t w, int64_t q, double *out) {
  if (q < DBL_EL_SMALLEST_POW10 || q > DBL_EL_LARGEST_POW10) return false;
  // w must be nonzero, as the count is undefined for zero. The shift puts the top bit in place so
  // the product has its leading bit at position 127 or 126.
  const int lz = __builtin_clzll(w);
  w <<= lz;
  const uint64_t *t = DBL_EL_POW5[q - DBL_EL_SMALLEST_POW10];
  u128 p1 = (u128)w * t[0];
  uint64_t hi = (uint64_t)(p1 >> 64), lo = (uint64_t)p1;
  // A carry from the lower half of the power can reach the kept bits only when the bits under them
  // are all ones, so the second multiplication is skipped otherwise.
  if ((hi & 0x1FF) == 0x1FF) {
    const uint64_t p2hi = (uint64_t)(((u128)w * t[1]) >> 64);
    lo += p2hi;
    if (p2hi > lo) hi++;
    if (lo == ~0ull && (q < -27 || q > 55)) return false;
  }
  // The product starts one bit lower when upper is 0, and the shift adapts so that m has 54 bits
  // in both cases: 53 for the mantissa and one for rounding.
  const int upper = (int)(hi >> 63);
  const int shift = upper + 9;
  uint64_t m = hi >> shift;
  // Binary exponent with its bias: for w = 1 and q = 0, lz is 63 and upper 0, giving 63 - 63 +
  // 1023 = 1023, the exponent field of 1.0.
  int32_t power2 = (int32_t)((((152170 + 65536) * q) >> 16) + 63 + upper - lz + 1023);
  if (power2 <= 0) return false;
  // An exact tie above an even mantissa: clearing the round bit makes the next step round down
  // instead of up.
  if (lo <= 1 && q >= -4 && q <= 23 && (m & 3) == 1 && (m << shift) == hi) m &= ~1ull;
  m += m & 1;
  m >>= 1;
  // Rounding up carried out of the mantissa, so it becomes the next power of two.
  if (m >= (2ull << 52)) {
    m = 1ull << 52;
    power2++;
  }
  if (power2 >= 0x7FF) return false;
  const uint64_t bits = ((uint64_t)power2 << 52) | (m & ((1ull << 52) - 1));
  memcpy(out, &bits, 8);
  return true;
}

// Eight ASCII digits at p, and their value (first digit most significant).
inline bool eight_digits(const char *p) {
  // A byte above '9' gets its high bit set by the addition, and one below '0' by the subtraction.
  uint64_t v;
  memcpy(&v, p, 8);
  return !(((v + 0x4646464646464646ull) | (v - 0x3030303030303030ull)) & 0x8080808080808080ull);
}
inline uint64_t parse_eight(const char *p) {
  uint64_t v;
  memcpy(&v, p, 8);
  v -= 0x3030303030303030ull;
  // Joins neighbouring digits into pairs, then weights and adds the pairs in two multiplications.
  // For 12345678 the pairs are 12, 34, 56, 78, and the upper half sums 12 * 1000000 + 56 * 100 +
  // 34 * 10000 + 78. This relies on little-endian loads.
  v = v * 10 + (v >> 8);
  v = (((v & 0x000000FF000000FFull) * 0x000F424000000064ull) +
       (((v >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >>
      32;
  return (uint32_t)v;
}

// One pass over the common form: blanks, sign, digits with an optional
// decimal character, an exponent of at most 1000, blanks, then the end or a
// NUL. Anything else (errors, values the fast computation leaves undecided
// or outside the normal range) returns false for the general route, which
// gives the same result or code.
bool fast_from_char(const char *text, sdint4 len, char dchar, double *out) {
  const char *p = text, *e = text + len;
  while (p < e && is_blank(*p)) p++;
  bool neg = false;
  if (p < e && (*p == '-' || *p == '+')) {
    neg = *p == '-';
    p++;
  }
  const char *s = p;
  while (p < e && *p == '0') p++;
  const char *ib = p;
  uint64_t w = 0;
  // w may wrap on long input; it is rebuilt below once more than 19 significant digits are
  // counted.
  while (e - p >= 8 && eight_digits(p)) {
    w = 100000000 * w + parse_eight(p);
    p += 8;
  }
  while (p < e && is_digit(*p)) {
    w = 10 * w + (uint64_t)(*p - '0');
    p++;
  }
  const char *ie = p, *fb = p, *fe = p;
  int64_t nd = p - ib;
  int64_t q = 0;
  bool any = p != s;
  if (p < e && *p == dchar) {
    p++;
    const char *f = p;
    if (nd == 0)
      while (p < e && *p == '0') p++;
    fb = p;
    while (e - p >= 8 && eight_digits(p)) {
      w = 100000000 * w + parse_eight(p);
      p += 8;
    }
    while (p < e && is_digit(*p)) {
      w = 10 * w + (uint64_t)(*p - '0');
      p++;
    }
    fe = p;
    // Zeros skipped after the decimal character still count in the exponent: 0.0012 gives w = 12,
    // q = -4 and two significant digits.
    q = -(int64_t)(p - f);
    nd += p - fb;
    any |= p != f;
  }
  if (!any) return false;
  // Beyond 19 significant digits: the first 19 and whether the rest is zero.
  bool truncated = false;
  if (nd > 19) {
    w = 0;
    int k = 0;
    for (const char *c = ib; c < ie && k < 19; c++, k++) w = 10 * w + (uint64_t)(*c - '0');
    for (const char *c = fb; c < fe && k < 19; c++, k++) w = 10 * w + (uint64_t)(*c - '0');
    // Each digit left out of w raises the power of ten by one.
    q += nd - 19;
    // Looks for a nonzero digit from the twentieth on, which may lie in the integer part or
    // already in the fraction.
    const char *c = ib + 19;
    if (c < ie) {
      for (; c < ie && !truncated; c++) truncated = *c != '0';
      c = fb;
    } else {
      c = fb + (19 - (ie - ib));
    }
    for (; c < fe && !truncated; c++) truncated = *c != '0';
  }
  if (p < e && (*p == 'e' || *p == 'E')) {
    p++;
    bool eneg = false;
    if (p < e && (*p == '+' || *p == '-')) {
      eneg = *p == '-';
      p++;
    }
    if (p == e || !is_digit(*p)) return false;
    int x = 0;
    do {
      x = x * 10 + (*p - '0');
      if (x > 1000) return false;
      p++;
    } while (p < e && is_digit(*p));
    q += eneg ? -x : x;
  }
  while (p < e && is_blank(*p)) p++;
  if (p != e && *p != 0) return false;
  double v;
  // Must come first, because eisel_lemire needs a nonzero w. The sign is applied later, so -0
  // stays negative zero.
  if (w == 0) {
    v = 0;
  } else if (!truncated && w <= (1ull << 53) && q >= -22 && q <= 22) {
    // Both factors exact: one correctly rounded operation.
    v = q < 0 ? (double)w / kExactPow10[-q] : (double)w * kExactPow10[q];
  } else if (!eisel_lemire(w, q, &v)) {
    return false;
  } else if (truncated) {
    // The value lies strictly between w and w + 1 units: decided when both
    // round to the same double.
    double v1;
    if (!eisel_lemire(w + 1, q, &v1) || v1 != v) return false;
  }
  *out = neg ? -v : v;
  return true;
}

// The general route: the type's syntax checked character by character,
// then std::from_chars or the digit accumulator.
__attribute__((noinline, cold)) sdint4 general_from_char(const char *text, sdint4 len, double *out,
                                                         sdint4 overflow_is_error, char dchar) {
  *out = 0;
  // out is already 0 here, so the error returns below leave a defined value.
  if (text == nullptr || len <= 0) return XDEC_RC_EMPTY_STRING;
  // A NUL ends the text.
  const void *z = memchr(text, 0, len);
  if (z) len = (sdint4)((const char *)z - text);
  int i = 0, end = len;
  while (i < end && is_blank(text[i])) i++;
  if (i == end) return XDEC_RC_EMPTY_STRING;
  while (end > i && is_blank(text[end - 1])) end--;
  bool neg = false;
  if (text[i] == '+' || text[i] == '-') {
    neg = text[i] == '-';
    i++;
    if (i == end) return XDEC_RC_INVALID_NUMBER;
  }
  if (text[i] == dchar && i + 1 < end && (text[i + 1] == 'e' || text[i + 1] == 'E'))
    return XDEC_RC_INVALID_NUMBER;
  bool seen_point = false, seen_e = false, any_digit = false;
  int exp_digits = 0;
  bool exp_sign_ok = false;
  int start = i;
  int exp = 0;
  for (; i < end; i++) {
    char c = text[i];
    if (is_digit(c)) {
      if (seen_e) {
        // The limit also keeps exp from overflowing on a long run of digits; above 1000 the text
        // is refused, not treated as infinity.
        exp = exp * 10 + (c - '0');
        exp_digits++;
        if (exp > 1000) return XDEC_RC_INVALID_NUMBER;
        exp_sign_ok = false;
      } else {
        any_digit = true;
      }
    } else if (c == dchar && !seen_e) {
      if (seen_point) return XDEC_RC_INVALID_NUMBER;
      seen_point = true;
    } else if ((c == 'e' || c == 'E') && !seen_e) {
      // The letter needs something on both sides. A sign is then accepted only directly after it,
      // since the first digit or sign clears exp_sign_ok.
      if (i == start || i == end - 1) return XDEC_RC_INVALID_NUMBER;
      seen_e = true;
      exp_sign_ok = true;
    } else if ((c == '+' || c == '-') && exp_sign_ok) {
      exp_sign_ok = false;
    } else {
      // Blanks inside, a second letter, a misplaced sign or point, or any
      // other character.
      return XDEC_RC_INVALID_NUMBER;
    }
  }
  if (seen_e && exp_digits == 0) return XDEC_RC_INVALID_NUMBER;
  // A lone decimal character, with or without a sign, passes the check and yields 0.
  if (!any_digit) return 0;
  double v = 0;
  if (dchar == '.') {
    // The text starts after the sign, because from_chars accepts no plus. An out-of-range result
    // falls through to the accumulator, which tells overflow from underflow.
    auto r = std::from_chars(text + start, text + end, v);
    if (r.ec == std::errc() && r.ptr == text + end) {
      *out = neg ? -v : v;
      return 0;
    }
  }
  // Another decimal character, or a value beyond the range: digit by digit.
  digit_acc acc;
  bool frac = false, in_exp = false;
  int eneg = 0;
  for (int k = start; k < end; k++) {
    char c = text[k];
    if (in_exp) {
      if (c == '-') eneg = 1;
      continue;
    }
    if (is_digit(c))
      acc.add(c - '0', frac);
    else if (c == dchar)
      frac = true;
    else
      in_exp = true;
  }
  // Underflow returns -1 with v set to 0 and is accepted as a signed zero.
  int r = acc.value(eneg ? -exp : exp, &v);
  if (r == 1) {
    // A mantissa that alone passes the double range is always an error.
    double m;
    // For 1e400 the mantissa alone is 1, so the flag decides between an error and infinity.
    if (acc.value(0, &m) == 1 || overflow_is_error == 1) {
      *out = 0;
      return XDEC_RC_OVERFLOW;
    }
    *out = neg ? -HUGE_VAL : HUGE_VAL;
    return 0;
  }
  *out = neg ? -v : v;
  return 0;
}

}  // namespace

sdint4 kx_double_from_char_with_nls(const char *text, sdint4 len, double *out,
                                    sdint4 overflow_is_error, char dchar) {
  // The fast pass writes out only on success, so the general route can start afresh after a false.
  if (text != nullptr && len > 0 && (dchar == '.' || dchar == ',') &&
      fast_from_char(text, len, dchar, out))
    return 0;
  return general_from_char(text, len, out, overflow_is_error, dchar);
}

sdint4 kx_double_from_char(const char *text, sdint4 len, double *out, sdint4 overflow_is_error) {
  return kx_double_from_char_with_nls(text, len, out, overflow_is_error, '.');
}

// Matches whole words by length and ignoring case, so blanks around the word or a leading plus
// yield XDEC_RC_EMPTY_RESULT with out untouched.
sdint4 kx_double_special_from_str(sdint4 enabled, const char *text, sdint4 len, double *out) {
  if (!enabled || text == nullptr) return XDEC_RC_EMPTY_RESULT;
  if ((len == 3 && strncasecmp(text, "inf", 3) == 0) ||
      (len == 8 && strncasecmp(text, "infinity", 8) == 0)) {
    *out = HUGE_VAL;
    return 0;
  }
  if (len == 3 && strncasecmp(text, "nan", 3) == 0) {
    uint64_t b = 0x7FF8000000000000ull;
    memcpy(out, &b, 8);
    return 0;
  }
  if ((len == 4 && strncasecmp(text, "-inf", 4) == 0) ||
      (len == 9 && strncasecmp(text, "-infinity", 9) == 0)) {
    *out = -HUGE_VAL;
    return 0;
  }
  return XDEC_RC_EMPTY_RESULT;
}

// Finite values and a zero enabled give XDEC_RC_EMPTY_RESULT and leave buf alone. buf needs room
// for four characters and the NUL; out_len may be null.
sdint4 kx_double_special_to_str(sdint4 enabled, char *buf, sdint4 *out_len, double x) {
  if (!enabled) return XDEC_RC_EMPTY_RESULT;
  const char *s;
  if (std::isnan(x))
    s = "Nan";
  else if (std::isinf(x))
    s = x > 0 ? "Inf" : "-Inf";
  else
    return XDEC_RC_EMPTY_RESULT;
  int n = (int)strlen(s);
  memcpy(buf, s, n + 1);
  if (out_len) *out_len = n;
  return 0;
}

sdint4 dou2int64(sdint4 round, sdint8 *out, double x) {
  *out = 0;
  if (std::isnan(x) || std::isinf(x)) return XDEC_RC_OVERFLOW;
  // The upper bound is exclusive because 2^63 does not fit, and converting an out-of-range double
  // is undefined in C++.
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return XDEC_RC_OVERFLOW;
  sdint8 v = (sdint8)x;  // toward zero
  // Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. Any other value of round
  // truncates, so 2.9 gives 2.
  if (round == 1) {
    double f = x - (double)v;
    if (f >= 0.5) {
      if (v == INT64_MAX) return XDEC_RC_OVERFLOW;
      v++;
    } else if (f <= -0.5) {
      if (v == INT64_MIN) return XDEC_RC_OVERFLOW;
      v--;
    }
  }
  *out = v;
  return 0;
}
