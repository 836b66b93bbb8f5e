// Rowid forms: the record, the 12-byte binary form, the 18-character text
// form and the older packed 64-bit form.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define MBS_EC_INVALID_ROWID (-2300)
#define MBS_EC_ROWID_OUT_OF_RANGE (-2301)

#define KXRD_BIN_LEN 12
#define KXRD_TEXT_LEN 18

typedef struct kxrd {
  udint2 epno;  // site
  udint4 hpno;  // page group within the site
  sdint8 row;   // row number, 48 bits used
} kxrd;

ZQL_EXPORT extern const kxrd g_kxrd_zero;
ZQL_EXPORT extern const kxrd g_kxrd_undef;
ZQL_EXPORT extern const udbyte kxrd_base64_code[256];

ZQL_EXPORT kxrd kxrd_zero_create(void);
ZQL_EXPORT kxrd kxrd_undef_create(void);
ZQL_EXPORT sdint4 kxrd_cmp(const kxrd *a, const kxrd *b);
ZQL_EXPORT sdint4 kxrd_is_equal(kxrd a, kxrd b);

// Text outputs need KXRD_TEXT_LEN bytes (19 for kxrd_base64_encode, which
// adds a NUL); a smaller text_len is refused with -1.
ZQL_EXPORT sdint4 kxrd_base64_from_kxrd_bin(const udbyte *bin, sdint4 bin_len, char *text,
                                            sdint4 text_len);
ZQL_EXPORT sdint4 kxrd_base64_from_kxrd(const kxrd *rec, char *text, sdint4 text_len);
ZQL_EXPORT sdint4 kxrd_base64_encode(char *text, sdint4 text_len, udint2 epno, udint4 hpno,
                                     sdint8 row);
ZQL_EXPORT sdint4 kxrd_base64_to_kxrd_bin(const char *text, sdint4 text_len, udbyte *bin,
                                          sdint4 bin_len);
ZQL_EXPORT sdint4 kxrd_base64_to_kxrd(const char *text, sdint4 text_len, kxrd *rec);
ZQL_EXPORT sdint4 kxrd_base64_is_valid(const char *text, sdint4 len, sdint4 blanks);

ZQL_EXPORT sdint4 kxrd_to_old_rowid(udint2 ep_bits, sdint4 row_bits, udint4 max_hpno,
                                    udint2 max_epno, const kxrd *rec, udint8 *old_out);
ZQL_EXPORT sdint4 kxrd_bin_to_old_rowid(udint2 ep_bits, sdint4 row_bits, udint4 max_hpno,
                                        udint2 max_epno, const udbyte *bin, udint8 *old_out);
ZQL_EXPORT sdint4 kxrd_from_old_rowid(udint2 ep_bits, sdint4 row_bits, udint4 max_hpno,
                                      udint2 max_epno, sdint8 old, kxrd *rec_out);
ZQL_EXPORT sdint4 kxrd_bin_from_old_rowid(udint2 ep_bits, sdint4 row_bits, udint4 max_hpno,
                                          udint2 max_epno, sdint8 old, udbyte *bin_out);
ZQL_EXPORT sdint4 kxrd_dop_check_valid(void);

// Record and binary form.
ZQL_EXPORT void kxrd_to_bin(const kxrd *rec, udbyte *bin);
ZQL_EXPORT void kxrd_from_bin(const udbyte *bin, kxrd *rec);

ZQL_EXPORT udint4 base64_encode(const udbyte *data, udint4 len, char *text, udint4 cap);

ZQL_C_END
