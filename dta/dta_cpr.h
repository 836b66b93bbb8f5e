// Compressed forms of stored values: the 6-bit text code, the short DOUBLE
// and DATE forms, zlib binaries, BMJ bitmap information, and the decoding of
// word-packed text with the process's word dictionary. The record writer
// picks a form per value and stores the kind beside it; every form here is
// a storage format.
//
// Stored bytes come from outside, so every decoder is bounded by its
// destination's capacity and refuses a sequence that is cut or names
// something that does not exist.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

struct hash_table;
struct mem_heap;

#define DTA_BMJ_BITMAP_LEN 2048
#define DTA_BMJ_BIT_CNT 16384
#define DTA_BMJ_TYPE_RAW 0
#define DTA_BMJ_TYPE_ZLIB 1
#define DTA_BMJ_TYPE_LIST 2

// dta_decompress results.
#define DTA_CPR_OK 0
#define DTA_CPR_BAD (-1)   // stored bytes not of the form (cut, unknown word)
#define DTA_CPR_FULL (-2)  // the text does not fit the destination

// -2827 "Violate unique constraint in dimensional table key".
#define DTA_EC_BMJ_DUP (-2827)

#define DTA_CPR_WORD_CNT 597
#define DTA_CPR_WORDS_ARRAY_LEN 5000
#define DTA_CPR_WORD_CODE_MAX 613

typedef struct dta_cpr_word {
  const char *str;
  udint2 len;
  udint4 code;
  struct dta_cpr_word *next;  // hash chain
} dta_cpr_word;

// The vocabulary, in code order.
extern const char *const dta_cpr_tpch_strs[DTA_CPR_WORD_CNT];
// The dictionary: entries by code (null where no word has the code), the
// hash table keyed by the word fold, their heap, the next code to give.
extern dta_cpr_word *dta_cpr_words_array[DTA_CPR_WORDS_ARRAY_LEN];
extern struct hash_table *dta_cpr_words_tbl;
extern struct mem_heap *dta_cpr_word_heap;
extern udint4 dta_cpr_next_word_code;

// 6-bit text form. dst needs ceil(2.5 * len) bytes (20 bits a byte at most).
// Sets *out_len to the byte count (cut to 16 bits: sources above 26,214
// bytes read the result) and *out_mode to 1; returns the byte count.
sdint4 dta_compress(const udbyte *src, udint2 len, udbyte *dst, udint2 *out_len, udint2 *out_mode);
// The 6-bit form of the len bytes followed by n_blanks blanks (the form
// dta_compress gives of them written out); the byte count. dst needs
// ceil((20 * len + 6 * n_blanks) / 8) bytes.
udint4 dta_compress_padded(const udbyte *src, udint4 len, udint4 n_blanks, udbyte *dst);
// Bits of the 6-bit form of len bytes: dta_compress gives (bits + 7) / 8
// bytes. A blank takes 6.
udint4 dta_compress_bits(const udbyte *src, udint4 len);
// Mode 1: the 6-bit form; any other mode: word-packed text. *out_len holds
// dst's capacity on entry and the bytes written on return. DTA_CPR_OK, or
// DTA_CPR_FULL / DTA_CPR_BAD with *out_len set to -1 (dst then holds what
// was decoded before the stop).
ZQL_EXPORT sdint4 dta_decompress(const udbyte *src, udint2 len, udbyte *dst, sdint4 *out_len,
                                 udint2 mode);

// DOUBLE: kind 1 (1 byte), 2 (3 bytes) or 0 (not representable, *out_len 8).
sdint4 dta_compress_float(const double *x, udbyte *dst, udint2 *out_len);
// len 1: the 1-byte form; any other: the 3-byte form.
ZQL_EXPORT void dta_decompress_float(const udbyte *src, double *x, udint2 len);

// DATE (3 stored bytes) to 2 bytes: 1, or 0 for years outside 1970..2097.
sdint4 dta_compress_date(const udbyte *date3, udbyte *dst);
ZQL_EXPORT void dta_decompress_date(const udbyte *src2, udbyte *date3);

// Binaries: kind 1 (zlib) or 0 (*out_len untouched). The fifth argument is
// not read; bmj set sends the value to dta_compress_bmj_bitmap_info.
sdint4 dta_compress_binary(const udbyte *src, udint2 len, udbyte *dst, udint2 *out_len,
                           udint2 unused, sdint4 bmj);
sdint4 dta_compress_binary_normal(const udbyte *src, udint2 len, udbyte *dst, udint2 *out_len);
// Mode 1: zlib into at most min(cap, 8000) bytes, the result of
// cpr_uncompress (0, -1 not loaded, -2 failure); other modes: nothing, 0.
ZQL_EXPORT sdint4 dta_decompress_binary(const udbyte *src, udint2 len, udbyte *dst, udint2 cap,
                                        udint2 *out_len, udint2 mode);
sdint4 dta_decompress_binary_normal(const udbyte *src, udint2 len, udbyte *dst, udint2 cap,
                                    udint2 *out_len);

// BMJ bitmap information: a whole 2,048-byte bitmap (type 1 or 0) or a list
// of 16-bit bit numbers (type 2). dst needs len + 1 bytes. Returns 0.
sdint4 dta_compress_bmj_bitmap_info(const udbyte *src, udint2 len, udbyte *dst, udint2 *out_len);
// The bitmap: dst (2,048 bytes; types 1 and 2) or, for type 0, the payload in
// place. Null for an empty source, a type-1 body that does not inflate to
// 2,048 bytes, or a listed bit number of 16,384 or more.
ZQL_EXPORT const udbyte *dta_decompress_bmj_bitmap_info(const udbyte *src, udint2 len, udbyte *dst,
                                                        udint2 cap, udint2 *out_len);
void dta_bmj_set_compress_type(udbyte *dst, udbyte type);
udbyte dta_bmj_get_compress_type(const udbyte *src, udbyte *out);
// 0, or -2827 when the bit is already set (left set). Bit numbers of 16,384
// or more lie outside the bitmap: DTA_CPR_BAD, nothing written.
ZQL_EXPORT sdint4 dta_bitmap_info_set_nth_bit_in_str(udbyte *bitmap, udint2 n);

// Decimal form: nothing writes it (dta_compress_dec answers 0).
sdint4 dta_compress_dec(void);
// first byte, zero bytes, the n stored bytes: (p + 3) / 2 bytes. DTA_CPR_BAD
// and nothing written when n exceeds (p + 3) / 2 - 1.
sdint4 dta_decompress_dec(udbyte first, udint2 prec, const udbyte *src, udint2 n, udbyte *dst,
                          udint2 *out_len);

// Builds the word dictionary once per process: 0, or -503 when memory is
// short (nothing left built). A build over a live one does nothing.
ZQL_EXPORT sdint4 dta_cpr_words_create(void *session, udint4 n_cells);
// Releases it and resets the codes and the array, so a later build starts
// again at code 1.
ZQL_EXPORT void dta_cpr_words_free(void *session);

ZQL_C_END
