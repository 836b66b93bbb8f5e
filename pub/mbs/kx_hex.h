// Binary values as hex text, and big-endian byte strings as integers.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define MBS_EC_DATA_OVERFLOW (-6102)
#define MBS_EC_TOO_LONG_STRING (-6124)
#define MBS_EC_INVALID_HEX (-6147)
#define MBS_INFO_EMPTY_STRING 109

// Largest byte count of a length-prefixed binary value.
#define NBIN_MAX_LEN 32767

ZQL_EXPORT void convert_str(udbyte byte, char *out);
ZQL_EXPORT sdint2 convert_hex(char ch);
// text needs 2 * len + 3 bytes with the prefix, 2 * len + 1 without.
ZQL_EXPORT sdint4 nbin_to_char_ex(const udbyte *bytes, sdint4 len, char *text, sdint4 prefix);
ZQL_EXPORT sdint4 nbin_to_char(const udbyte *bytes, sdint4 len, char *text);
ZQL_EXPORT sdint4 nbin_to_char_without_ox(const udbyte *bytes, udint4 len, char *text);
// bytes needs len / 2 bytes (strlen(text) / 2 when len is 0).
ZQL_EXPORT sdint4 nbin_from_char_low_with_len(const char *text, udint4 len, udbyte *bytes,
                                              udint4 *count_out);
ZQL_EXPORT sdint4 nbin_from_char_low(const char *text, udbyte *bytes, udint4 *count_out);
// out: a 4-byte host-order count followed by up to NBIN_MAX_LEN bytes.
ZQL_EXPORT sdint4 nbin_from_char_ex(const char *text, sdint4 len, udbyte *out, sdint4 prefix);
ZQL_EXPORT sdint4 nbin_from_char(const char *text, udbyte *out);
ZQL_EXPORT sdint4 nbin_from_char_ex2(const char *text, sdint4 len, sdint4 prefix, udbyte *bytes,
                                     sdint4 cap, sdint4 *count_out);
ZQL_EXPORT sdint4 nbin_to_lint64(const udbyte *bytes, udint4 len, udint8 *value_out);
ZQL_EXPORT sdint4 nbin_to_int_by_ntype_len(const udbyte *bytes, udint4 len, udint4 width,
                                           udint8 *value_out);

ZQL_C_END
