// Hex text of binary values.
#include "pub/mbs/kx_hex.h"

#include <cstring>

namespace {

// Turns bytes into upper-case hex text and back, and reads big-endian bytes as integers. Two
// tables built at compile time carry the work: one yields the two digits of a byte, the other the
// value of a digit. Readers check digits pair by pair and stop at the first bad one; they differ
// in how they treat an odd digit, a prefix and the place of the count.
constexpr char kDigits[] = "0123456789ABCDEF";

// Value of each byte as a hex digit, -1 for any other byte.
struct hex_table {
  sdbyte v[256];
  constexpr hex_table() : v() {
    // Fills everything with -1 first; the digit loops below then overwrite their 22 entries.
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 10; ++i) v['0' + i] = sdbyte(i);
    for (int i = 0; i < 6; ++i) {
      v['a' + i] = sdbyte(10 + i);
      v['A' + i] = sdbyte(10 + i);
    }
  }
};
constexpr hex_table kHex;

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
inline int hv(char c) { return kHex.v[static_cast<udbyte>(c)]; }

// The two digits of every byte value.
struct pair_table {
  char d[512];
  constexpr pair_table() : d() {
    for (int i = 0; i < 256; ++i) {
      d[2 * i] = kDigits[i >> 4];
      d[2 * i + 1] = kDigits[i & 15];
    }
  }
};
constexpr pair_table kPairs;

// Reads digit pairs; -6147 at the first pair holding a non-digit.
inline sdint4 read_pairs(const char *t, size_t pairs, udbyte *out) {
  for (size_t k = 0; k < pairs; ++k) {
    int h = hv(t[2 * k]), l = hv(t[2 * k + 1]);
    // One test covers both digits, since OR with -1 stays negative: "4G" gives 4 | -1 = -1.
    if ((h | l) < 0) return MBS_EC_INVALID_HEX;
    out[k] = udbyte(h << 4 | l);
  }
  return 0;
}

}  // namespace

ZQL_EXTERN_C {
  ZQL_EXPORT void convert_str(udbyte byte, char *out) {
    out[0] = kDigits[byte >> 4];
    out[1] = kDigits[byte & 15];
  }

  ZQL_EXPORT sdint2 convert_hex(char ch) { return sdint2(hv(ch)); }

  ZQL_EXPORT sdint4 nbin_to_char_ex(const udbyte *bytes, sdint4 len, char *text, sdint4 prefix) {
    char *p = text;
    if (prefix) {
      *p++ = '0';
      *p++ = 'x';
    }
    for (sdint4 k = 0; k < len; ++k) {
      // Copies two characters without a terminator: byte 0x3C takes "3C" from offset 120.
      memcpy(p, kPairs.d + 2 * bytes[k], 2);
      p += 2;
    }
    *p = '\0';
    return 0;
  }

  ZQL_EXPORT sdint4 nbin_to_char(const udbyte *bytes, sdint4 len, char *text) {
    return nbin_to_char_ex(bytes, len, text, 1);
  }

  ZQL_EXPORT sdint4 nbin_to_char_without_ox(const udbyte *bytes, udint4 len, char *text) {
    for (udint4 k = 0; k < len; ++k) convert_str(bytes[k], text + 2 * k);
    text[2 * size_t(len)] = '\0';
    return 0;
  }

  ZQL_EXPORT sdint4 nbin_from_char_low_with_len(const char *text, udint4 len, udbyte *bytes,
                                                udint4 *count_out) {
    size_t n = text ? len : 0;
    // Length 0 means "measure it", so the text must then be NUL-terminated.
    if (len == 0) n = text ? strlen(text) : 0;
    if (n < 2) {
      *count_out = 0;
      return 0;
    }
    // An odd last digit is ignored.
    sdint4 rc = read_pairs(text, n / 2, bytes);
    // On failure the count stays unset, though bytes before the bad pair are already stored.
    if (rc) return rc;
    *count_out = udint4(n / 2);
    return 0;
  }

  ZQL_EXPORT sdint4 nbin_from_char_low(const char *text, udbyte *bytes, udint4 *count_out) {
    return nbin_from_char_low_with_len(text, 0, bytes, count_out);
  }

  ZQL_EXPORT sdint4 nbin_from_char_ex(const char *text, sdint4 len, udbyte *out, sdint4 prefix) {
    udint4 count = 0;
    // The zero count goes in first, so a failed call leaves an empty value; memcpy allows an
    // unaligned out.
    memcpy(out, &count, 4);
    const char *d = text;
    sdint8 n = text ? len : 0;
    // The two prefix characters are skipped without being compared with "0x".
    if (prefix == 1) {
      d += 2;
      n -= 2;
    }
    if (n <= 0) return MBS_INFO_EMPTY_STRING;
    if (n > 2 * NBIN_MAX_LEN) return MBS_EC_TOO_LONG_STRING;
    udbyte *b = out + 4;
    // An odd count of digits reads as if a "0" stood in front.
    if (n & 1) {
      // "ABC" becomes 0A BC: the lone digit fills a byte itself.
      int v = hv(d[0]);
      if (v < 0) return MBS_EC_INVALID_HEX;
      *b++ = udbyte(v);
      ++d;
      --n;
    }
    sdint4 rc = read_pairs(d, size_t(n / 2), b);
    if (rc) return rc;
    // For "ABC" this is 1 + 2 / 2 = 2.
    count = udint4(b - (out + 4) + n / 2);
    memcpy(out, &count, 4);
    return 0;
  }

  ZQL_EXPORT sdint4 nbin_from_char(const char *text, udbyte *out) {
    return nbin_from_char_ex(text, text ? sdint4(strlen(text)) : 0, out, 1);
  }

  ZQL_EXPORT sdint4 nbin_from_char_ex2(const char *text, sdint4 len, sdint4 prefix, udbyte *bytes,
                                       sdint4 cap, sdint4 *count_out) {
    *count_out = 0;
    const char *d = text;
    sdint8 n = text ? len : 0;
    if (prefix == 1) {
      d += 2;
      n -= 2;
    }
    if (n <= 0) return MBS_INFO_EMPTY_STRING;
    // The destination's capacity holds: a text that needs more is refused
    // before anything is written.
    if ((n + 1) / 2 > cap) return MBS_EC_TOO_LONG_STRING;
    if (n & 1) {
      int v = hv(d[0]);
      if (v < 0) return MBS_EC_INVALID_HEX;
      // The count grows with each byte, so after an error it tells how many were stored.
      bytes[(*count_out)++] = udbyte(v);
      ++d;
      --n;
    }
    for (sdint8 k = 0; k < n / 2; ++k) {
      int h = hv(d[2 * k]), l = hv(d[2 * k + 1]);
      if ((h | l) < 0) return MBS_EC_INVALID_HEX;
      bytes[(*count_out)++] = udbyte(h << 4 | l);
    }
    return 0;
  }

  ZQL_EXPORT sdint4 nbin_to_int_by_ntype_len(const udbyte *bytes, udint4 len, udint4 width,
                                             udint8 *value_out) {
    if (width > 8) width = 8;
    if (len > width) {
      // Surplus leading bytes must be zero: at width 2, 00 01 02 gives 258 and 01 00 02 overflows.
      for (udint4 k = 0; k < len - width; ++k)
        if (bytes[k]) return MBS_EC_DATA_OVERFLOW;
    }
    udint8 v = 0;
    udint4 take = len < width ? len : width;
    for (udint4 k = len - take; k < len; ++k) v = (v << 8) | bytes[k];
    *value_out = v;
    return 0;
  }

  ZQL_EXPORT sdint4 nbin_to_lint64(const udbyte *bytes, udint4 len, udint8 *value_out) {
    return nbin_to_int_by_ntype_len(bytes, len, 8, value_out);
  }

}  // extern "C"
