// Code-page conversion between the local code pages, UTF-8 and UTF-16, the
// byte counts of those conversions and the GBK/GB18030 re-encoding.
#pragma once

#include "base/kx_base.h"
#include "base/kx_cp_id.h"

// Gives C and C++ callers one calling shape for re-encoding text: source and length go in, the
// result lands in a destination of stated capacity, and three counters tell how far the conversion
// got. The byte-count functions take the same text and code page but no destination, so a buffer
// can be sized before converting. Errors are negative, while a full destination is the positive
// 101, so a test for negative results alone misses it. The C++ part at the end finds a character's
// length by its first byte and, for GB18030, turns to the second.
ZQL_C_BEGIN

// Result codes of the character-set functions.
#define MBS_OK 0
#define MBS_DST_FULL 101
#define MBS_EC_STR_NOT_INTEGRATED (-6819)
#define MBS_EC_CHAR_CODE_ERROR (-2011)

// One table entry: key and value, each a character in packed form (bytes
// most significant first) or a code point.
typedef struct kx_map_pair {
  udint4 key;
  udint4 val;
} kx_map_pair;

// Converter shape: source, source length, (code page,) destination,
// destination capacity; characters converted, source bytes consumed, bytes
// written.
#define KX_CVT_ARGS                                                                               \
  const char *src, slength src_len, sdint4 code_page, char *dst, slength dst_len, slength *chars, \
      slength *src_used, slength *dst_used
#define KX_CVT0_ARGS                                                                               \
  const char *src, slength src_len, char *dst, slength dst_len, slength *chars, slength *src_used, \
      slength *dst_used

ZQL_EXPORT extern const sdint4 pg_mblen_arr[12];

ZQL_EXPORT sdint4 kx_LocalToUtf(KX_CVT_ARGS);
ZQL_EXPORT sdint4 kx_LocalToUtf_ex(KX_CVT_ARGS);
ZQL_EXPORT sdint4 kx_UtfToLocal(KX_CVT_ARGS);
ZQL_EXPORT sdint4 kx_UtfToLocal_ex(KX_CVT_ARGS);
ZQL_EXPORT sdint4 kx_LocalToUtf16(KX_CVT_ARGS);
ZQL_EXPORT sdint4 kx_Utf16ToLocal(KX_CVT_ARGS);

// The map-driven converters take the flag after the shared argument list, so their signature
// differs from kx_ucvt_fn and they cannot be stored in a kx_ucvt directly.
ZQL_EXPORT sdint4 LocalToUtf_convert_code_with_map(KX_CVT_ARGS, sdint4 strict);
ZQL_EXPORT sdint4 UtfToLocal_convert_with_map(KX_CVT_ARGS, sdint4 strict);
ZQL_EXPORT sdint4 LocalToUtf16_convert_code_with_map(KX_CVT_ARGS);
ZQL_EXPORT sdint4 Utf16ToLocal_convert_with_map(KX_CVT_ARGS);
// KX_CVT0_ARGS leaves out the code page because the function itself fixes both encodings. A
// dispatcher that works by code page therefore has to drop that argument when it calls one of
// these.
ZQL_EXPORT sdint4 iso8859_1_to_utf8(KX_CVT0_ARGS);
ZQL_EXPORT sdint4 utf8_to_iso8859_1(KX_CVT0_ARGS);
ZQL_EXPORT sdint4 utf8_to_utf16(KX_CVT0_ARGS);
ZQL_EXPORT sdint4 utf16_to_utf8(KX_CVT0_ARGS);
ZQL_EXPORT sdint4 iso8859_1_to_utf16(KX_CVT0_ARGS);
ZQL_EXPORT sdint4 utf16_to_iso8859_1(KX_CVT0_ARGS);
ZQL_EXPORT sdint4 tis620_to_utf16(KX_CVT0_ARGS);
ZQL_EXPORT sdint4 utf16_to_tis620(KX_CVT0_ARGS);

// Tables.
ZQL_EXPORT const kx_map_pair *choose_map(sdint4 from, sdint4 to, sdint4 *count_out);
ZQL_EXPORT const kx_map_pair *choose_map2(sdint4 from, sdint4 to, sdint4 *count_out);
ZQL_EXPORT sdint4 bin_search2(udint4 key, const kx_map_pair *table, sdint4 count);

// Characters.
// Length of the character at s when rem (>= 1) bytes remain; it may exceed
// rem (the character is cut). A GB18030 lead as the last byte counts as two.
// 0 for an unknown code page.
sdint4 kx_mbchar_len_rem(sdint4 code_page, const udbyte *s, slength rem);
ZQL_EXPORT sdint4 encoding_mblen(sdint4 code_page, const char *text, sdint4 position);
ZQL_EXPORT sdint4 pg_check_encoding(sdint4 id);
ZQL_EXPORT const char *kx_get_code_str_by_id(sdint4 id);
ZQL_EXPORT sdint4 kx_get_valid_chars(const char *text, udint4 len, sdint4 code_page,
                                     sdint4 *chars_out, sdint4 *bytes_out);
// Lengths and counts here are slength, while kx_get_valid_chars reports through sdint4 pointers;
// the two cannot share output variables.
ZQL_EXPORT sdint4 kx_utf8_char_number(const char *text, slength len, slength *chars_out,
                                      slength *bytes_out);
ZQL_EXPORT sdint4 kx_is_space_SBC_case(const char *text, udint4 len, sdint4 *len_out,
                                       sdint4 code_page);
ZQL_EXPORT sdint4 kx_get_char_unicode_vals(const char *text, sdint4 len, sdint4 code_page,
                                           udint4 *out, sdint4 *count_out);
ZQL_EXPORT udint4 kx_unicode2utf8(udint4 code_point);
ZQL_EXPORT udint4 kx_utf82unicode(const char *four);
ZQL_EXPORT udint4 utf8_to_unicode_value(udint4 packed);
ZQL_EXPORT udint4 kx_gb18030_to_unicode(const char *four);
ZQL_EXPORT udint4 kx_utf8_gb18030_ex(const char *four);
ZQL_EXPORT udint4 kx_gb18030_utf8_ex(const char *four);
ZQL_EXPORT sdint4 utf8_to_utf16_low(udint4 *code_point_out, const char *text, slength len,
                                    slength *used_out);
ZQL_EXPORT sdint4 utf16_to_utf8_low(char *dst, udint4 unit, slength room, slength *len_out);

// The pair of operations the message layer converts its texts with.
typedef sdint4 (*kx_ucvt_fn)(KX_CVT_ARGS);
// Both members have the same function type, so swapping them still compiles; the order
// local_to_utf, utf_to_local matters in a positional initializer.
typedef struct kx_ucvt {
  kx_ucvt_fn local_to_utf;
  kx_ucvt_fn utf_to_local;
} kx_ucvt;
ZQL_EXPORT extern const kx_ucvt g_ucvt_space;
// A pointer to a const pair: another pair can be put in place by changing the pointer, but the
// functions inside a pair cannot be replaced through it.
ZQL_EXPORT extern const kx_ucvt *g_ucvt;

// Byte counts.
ZQL_EXPORT sdint4 kx_get_local_to_utf8_byte_num(const char *text, slength len, sdint4 code_page,
                                                slength *bytes_out);
ZQL_EXPORT sdint4 kx_get_local_to_utf8_byte_num_ex(const char *text, slength len, sdint4 code_page,
                                                   slength *bytes_out, slength *src_used);
ZQL_EXPORT sdint4 kx_get_local_to_utf8_byte_num_ex2(const char *text, slength len, sdint4 code_page,
                                                    slength *bytes_out);
// Joins the two extras of its siblings: src_used as in the _ex form, and a strict flag that the
// other forms do not expose.
ZQL_EXPORT sdint4 kx_get_local_to_utf8_byte_num_low(const char *text, slength len, sdint4 code_page,
                                                    slength *bytes_out, slength *src_used,
                                                    sdint4 strict);
ZQL_EXPORT sdint4 kx_get_utf8_to_local_byte_num(const char *text, slength len, sdint4 code_page,
                                                slength *bytes_out);
ZQL_EXPORT sdint4 kx_get_utf8_to_local_byte_num_ex(const char *text, slength len, sdint4 code_page,
                                                   slength *bytes_out, slength *src_used);
ZQL_EXPORT sdint4 kx_get_utf8_to_local_byte_num_ex2(const char *text, slength len, sdint4 code_page,
                                                    slength *bytes_out);
ZQL_EXPORT sdint4 kx_get_utf8_to_local_byte_num_low(const char *text, slength len, sdint4 code_page,
                                                    slength *bytes_out, slength *src_used,
                                                    sdint4 strict);
ZQL_EXPORT sdint4 kx_get_local_to_utf16_byte_num(const char *text, slength len, sdint4 code_page,
                                                 slength *bytes_out);
ZQL_EXPORT sdint4 kx_get_utf16_to_local_byte_num(const char *units, slength len, sdint4 code_page,
                                                 slength *bytes_out);

// GBK and GB18030.
ZQL_EXPORT sdint4 kx_get_gbk_to_gb18030_byte_num(const char *text, slength len, slength *bytes_out);
ZQL_EXPORT sdint4 kx_get_gbk_to_gb18030_byte_num_ex(const char *text, slength len,
                                                    slength *bytes_out);
ZQL_EXPORT sdint4 kx_get_gbk_to_gb18030_byte_num_inner(const char *text, slength len,
                                                       sdint4 lenient, slength *bytes_out);
ZQL_EXPORT sdint4 kx_GbkToGb18030(KX_CVT0_ARGS);
ZQL_EXPORT sdint4 kx_GbkToGb18030_ex(KX_CVT0_ARGS);
// The flag stands before the destination here, but last in Gb18030ToGbk_inner. Calls cannot be
// copied from one direction to the other without reordering the arguments.
ZQL_EXPORT sdint4 GbkToGb18030_inner(const char *src, slength src_len, sdint4 lenient, char *dst,
                                     slength dst_len, slength *chars, slength *src_used,
                                     slength *dst_used);
ZQL_EXPORT sdint4 kx_get_gb18030_to_gbk_byte_num(const char *text, slength len, slength *bytes_out);
ZQL_EXPORT sdint4 kx_get_gb18030_to_gbk_byte_num_ex(const char *text, slength len,
                                                    slength *bytes_out);
// The flag follows bytes_out here, the reverse of kx_get_gbk_to_gb18030_byte_num_inner.
ZQL_EXPORT sdint4 kx_get_gb18030_to_gbk_byte_num_inner(const char *text, slength len,
                                                       slength *bytes_out, sdint4 lenient);
ZQL_EXPORT sdint4 kx_Gb18030ToGbk(KX_CVT0_ARGS);
ZQL_EXPORT sdint4 kx_Gb18030ToGbk_ex(KX_CVT0_ARGS);
ZQL_EXPORT sdint4 Gb18030ToGbk_inner(const char *src, slength src_len, char *dst, slength dst_len,
                                     slength *chars, slength *src_used, slength *dst_used,
                                     sdint4 lenient);

ZQL_C_END

#ifdef __cplusplus
// Bytes of a character by its first byte: 0 for a GB18030 lead (0x81..0xFE),
// whose second byte decides (kx_gb18030_len2), -1 for an unknown code page.
constexpr int kx_mb_lead_len(sdint4 code_page, udbyte b) {
  // Results of 0 and -1 are signals, not lengths. A scan that adds them to its position would
  // stand still or run backwards, so a caller must handle both first.
  switch (code_page) {
    case PG_UTF8:
      // Continuation bytes 0x80..0xBF and bytes from 0xF8 up count as one, so a scan over
      // malformed text still advances. 0xE4 gives 3. The bytes after the lead are not looked at.
      return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 1;
    case PG_GBK:
      // 0x80 and 0xFF are not leads here and stand as single bytes.
      return (b >= 0x81 && b <= 0xFE) ? 2 : 1;
    case PG_BIG5:
      // Unlike GBK, 0x80 and 0xFF count as leads of two bytes.
      return b >= 0x80 ? 2 : 1;
    case PG_EUC_JP:
      // 0x8F opens a three-byte character; every other byte from 0x81 up opens one of two, and
      // 0x80 is single.
      return b < 0x81 ? 1 : b == 0x8F ? 3 : 2;
    case PG_EUC_KR:
      return b < 0x81 ? 1 : 2;
    case PG_GB18030:
      // The 0 sends the caller to kx_gb18030_len2, which needs a second byte; whoever calls it
      // must first make sure that one remains.
      return (b >= 0x81 && b <= 0xFE) ? 0 : 1;
    case PG_ISO_8859_9:
    case PG_KOI8R:
    case PG_ISO_8859_1:
    case PG_SQL_ASCII:
    case PG_ISO_8859_11:
      return 1;
    case PG_UTF16:
      // Counts one 16-bit unit whatever the byte holds, so a surrogate pair is passed in two
      // steps.
      return 2;
    default:
      return -1;
  }
}
// Bytes of a GB18030 character by its second byte.
constexpr int kx_gb18030_len2(udbyte c) {
  // Any second byte outside the two ranges means four, not just the digits 0x30..0x39: after lead
  // 0x81, 0x40 gives 2 and 0x30 gives 4, but so do 0x7F and 0xFF. The test measures and does not
  // validate.
  return ((c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE)) ? 2 : 4;
}
#endif
