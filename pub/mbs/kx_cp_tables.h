// Internal access to the code-page tables: the sorted pair tables and the
// direct indexes that answer exactly as a binary search of them would.
#pragma once

#include "base/kx_base.h"
#include "pub/mbs/kx_cvt.h"

namespace mbs {

struct cp_set {
  sdint4 id = 0;
  const kx_map_pair *lu = nullptr;  // local -> packed UTF-8
  sdint4 n_lu = 0;
  const kx_map_pair *ul = nullptr;  // packed UTF-8 -> local
  sdint4 n_ul = 0;
  const kx_map_pair *lu16 = nullptr;  // local -> code point (ids 2, 4, 6, 10)
  sdint4 n_lu16 = 0;
  const kx_map_pair *u16l = nullptr;  // code point -> local
  sdint4 n_u16l = 0;
  const udint4 *lu1 = nullptr;   // byte 0x80-0xFF -> packed UTF-8, 0 when unmapped
  const udint4 *lu2 = nullptr;   // two-byte key 0x8000-0xFFFF -> packed UTF-8
  const udint4 *ubmp = nullptr;  // code point below 0x10000 -> local (UTF-8 direction)
  const udint4 *gb4 = nullptr;   // GB18030 four-byte BMP codes by linear index -> code point
  // GBK and GB18030: two-byte code (lead, trail) at trail << 8 | (lead & 0x7F)
  // -> code point, U+FF1F where lu2 has none. Entries with bit 7 set are
  // never read, so the lines in use hold 16-bit values, half of lu2's.
  const udint2 *lu2c = nullptr;
  // Multibyte code pages: code point below 0x10000 -> its local form of one or
  // two bytes in the order they are stored (the first in the low half), for
  // ASCII the byte itself (so U+0000 is 0) and otherwise only two-byte forms
  // (whose second byte is never 0); 0 when the form has another length (then
  // ubmp answers). A value above 0xFF has two bytes.
  const udint2 *ubmp2 = nullptr;
};

// The tables of a code page with tables (2, 3, 4, 5, 6, 7, 10, 11), built on
// first use; null for the others.
const cp_set *cp_tables(sdint4 id);

// Packed UTF-8 of a local character, 0 when the table lacks it.
inline udint4 lu_lookup(const cp_set *t, udint4 key) {
  if (key < 0x100) return t->lu1[key - 0x80];
  if (key <= 0xFFFF && t->lu2) return t->lu2[key - 0x8000];
  sdint4 i = bin_search2(key, t->lu, t->n_lu);
  return (i >= 0 && t->lu[i].key == key) ? t->lu[i].val : 0;
}

// Local character of a code point in the UTF-8 direction, 0 when lacking.
inline udint4 ul_lookup_cp(const cp_set *t, udint4 cp, udint4 packed_utf8) {
  if (cp < 0x10000) return t->ubmp[cp];
  sdint4 i = bin_search2(packed_utf8, t->ul, t->n_ul);
  return (i >= 0 && t->ul[i].key == packed_utf8) ? t->ul[i].val : 0;
}

inline udint4 utf8_pack(udint4 cp) {
  if (cp < 0x80) return cp;
  if (cp < 0x800) return ((0xC0 | (cp >> 6)) << 8) | (0x80 | (cp & 0x3F));
  if (cp < 0x10000)
    return ((0xE0 | (cp >> 12)) << 16) | ((0x80 | ((cp >> 6) & 0x3F)) << 8) | (0x80 | (cp & 0x3F));
  return ((0xF0 | (cp >> 18)) << 24) | ((0x80 | ((cp >> 12) & 0x3F)) << 16) |
         ((0x80 | ((cp >> 6) & 0x3F)) << 8) | (0x80 | (cp & 0x3F));
}

inline int packed_len(udint4 v) { return v > 0xFFFFFF ? 4 : v > 0xFFFF ? 3 : v > 0xFF ? 2 : 1; }

// GB18030 four-byte arithmetic: the code point of a valid code at or above
// 0x90308130, or 0 for any other four bytes.
inline udint4 gb4_arith(udint4 code) {
  udint4 b0 = code >> 24, b1 = (code >> 16) & 0xFF, b2 = (code >> 8) & 0xFF, b3 = code & 0xFF;
  if (b0 < 0x90 || b0 > 0xE3 || b1 < 0x30 || b1 > 0x39 || b2 < 0x81 || b2 > 0xFE || b3 < 0x30 ||
      b3 > 0x39)
    return 0;
  udint4 cp = b0 * 12600 + b1 * 1260 + b2 * 10 + b3 - 1810682;
  return cp <= 0x10FFFF ? cp : 0;
}

inline udint4 gb4_from_cp(udint4 cp) {
  udint4 n = cp - 0x10000;
  return ((0x90 + n / 12600) << 24) | ((0x30 + n % 12600 / 1260) << 16) |
         ((0x81 + n % 1260 / 10) << 8) | (0x30 + n % 10);
}

// Code point of a GB18030 four-byte code: the BMP range by the table, the
// rest by the arithmetic; 0 for none.
inline udint4 gb4_to_cp(const cp_set *t, udint4 code) {
  udint4 b0 = code >> 24, b1 = (code >> 16) & 0xFF, b2 = (code >> 8) & 0xFF, b3 = code & 0xFF;
  if (b0 <= 0x84 && b1 >= 0x30 && b1 <= 0x39 && b2 >= 0x81 && b2 <= 0xFE && b3 >= 0x30 &&
      b3 <= 0x39) {
    udint4 lin = (((b0 - 0x81) * 10 + (b1 - 0x30)) * 126 + (b2 - 0x81)) * 10 + (b3 - 0x30);
    return lin < 39420 ? t->gb4[lin] : 0;
  }
  return gb4_arith(code);
}

// Whether the converters take their block paths (ASCII blocks, characters
// without branches on their kind); the tests turn it off to compare them with
// the per-character loops. On by default.
extern bool g_cvt_blocks;

// Whether the block loops run as built for processors with AVX2 and the
// bit-manipulation instructions; set at load where the processor has them,
// cleared by the tests to run the baseline build of the same loops.
extern bool g_cvt_x86_v3;

extern const kx_map_pair (&GBKmapGB18030)[80];
extern const kx_map_pair (&GB18030mapGBK)[66];

}  // namespace mbs
