// The record image: the stored form of one row (at most 32,767 bytes).
//
//   0            2-byte length L, big-endian, 15 bits (bit 15 written 0, masked on read)
//   2            bitmap, 2 bits per main column (position 0 in the lowest bits)
//   2+ceil(m/4)  main columns by record position, then app columns, then
//                the object-table fields
//   L-trailer    hidden row fields by record kind (nrec_trailer_size)
//
// The record description is the host's; this layer only reads it.
#pragma once

#include "base/kx_base.h"
#include "dta/ntype.h"
#include "rec/nrec_crypt.h"

ZQL_C_BEGIN

#define NREC_MAX_LEN 32767
#define NREC_NO_FIXED_OFF 0xFFFFu
#define NREC_NO_DEFAULT (-2)
#define NREC_NO_CLEAR_MARK 9017650u

// Bitmap codes.
#define NREC_CODE_PLAIN 0
#define NREC_CODE_STORED 1
#define NREC_CODE_CPR2 2
#define NREC_CODE_NULL 3

#define NREC_APP_NULL 0xE0  // a NULL app entry: code 3, length 0

#define EC_REC_TOO_LONG (-2665)  // "Record length exceed maximum size"
#define EC_FAIL_TO_ENCRYPT (-6148)

typedef struct rec_fld_desc {
  udint2 fixed_off;  // from the data area's start; NREC_NO_FIXED_OFF behind a variable column
  udint2 rec_pos;
  udbyte cpr;
  udbyte encrypted;
  udbyte keep_stored;
  cyt_col_desc cipher;
  ntype type;
  sdint2 dflt_len;  // NREC_NO_DEFAULT: none (reads as NULL)
  const udbyte *dflt;
  udint8 val_off;  // the value cell's offset in a tuple space
} rec_fld_desc;

typedef struct rec_desc {
  udint2 n_flds;
  udint2 first_var_pos;
  udint2 n_main_flds;
  rec_fld_desc *flds;
  const udint2 *pos_to_fld;
  udint2 n_key_flds;
  const udint2 *key_flds;
  const char
      *key_order;       // per key column: 'A', 'a' or 'L' ascending, else descending; null: all 'A'
  udint4 key_data_len;  // the aligned value cells of one key (key columns, hidden INTEGER, rowid)
  udint4 key_not_null;  // nonzero: the key columns never hold NULL
  udbyte rowno_last;    // 1: the row number is the image's last 6 bytes
  udint2 max_rec_len;   // 0: no limit
  udbyte cluster;
  udbyte no_rowid;  // cluster records only: the rowid is derived by the host (slot 2)
  udbyte has_extra_id;
  udbyte has_rptr_pad;
  udbyte has_bigint;
  udint4 space_data_len;
  udint4 has_stored_form;
  udint4 has_cyt_manual;
  udint4 no_clear_mark;
  udint4 int_val;
  udint4 has_int_slot;
  udbyte objtab;
  udbyte no_oid_slot;
  udint8 space_size;
  udint8 space_arr_off;
  udint8 space_arr2_off;
  void *str_flag;
} rec_desc;

// The row-version value (type code 53): no state word.
typedef struct nrec_row_version {
  sdint8 trx_id;      // low 48 bits stored; the extra id of a cluster record
  sdint8 clu_trx_id;  // low 48 bits stored
  udint2 rptr_1;      // low byte stored
  udint4 rptr_4;      // bit 31 stored as 0
  udint2 rptr_2;
} nrec_row_version;

// The hidden fields of a trailer. rowno: the rowid's row number (not
// stored in a cluster record without a rowid); bigint: the non-cluster
// BIGINT field.
typedef struct nrec_hidden {
  nrec_row_version rv;
  sdint8 rowno;
  sdint8 bigint;
} nrec_hidden;

// Writes the trailer of desc's kind at out (nrec_trailer_size bytes).
void nrec_trailer_write(const rec_desc *desc, udbyte *out, const nrec_hidden *h);
// Reads the hidden fields back from an image of len bytes, counted from
// its end; what the kind does not store reads 0 (rowno) or -1 (bigint, and
// a BIGINT of an image too short to hold it). 0, or -1 when len is below
// the trailer.
sdint4 nrec_trailer_read(const rec_desc *desc, const udbyte *rec, udint4 len, nrec_hidden *h);

// Record width of a fixed-width type code, or -1 for a variable-width one
// (CHAR and BINARY: their declared length t->len).
sdint4 nrec_fixed_width(const ntype *t);

// 2 + ceil(n / 4): the length word and the bitmap of n main columns.
ZQL_EXPORT udint2 tuple4_get_header_size_for_nrec(udint2 n);
ZQL_EXPORT udint2 bdta3_get_header_size_for_nrec_cluster(udint2 n);

// Hidden bytes at the end of an image of desc: non-cluster 12 (+8 BIGINT,
// +7 roll-pointer pad); cluster 19, 13 without the rowid, +6 extra id.
udint4 nrec_trailer_size(const rec_desc *desc);

// Stored size of one encrypted value of record-form length len (value: the
// LOB head for codes 12 and 19, else unused).
udint4 tuple4_get_fld_cipher_hash_size(const cyt_col_desc *cipher, const ntype *t, udint4 len,
                                       const udbyte *value);

// ---- Reading and writing the pieces of the format -------------------------

static inline udint2 nrec_get_len(const udbyte *rec) {
  return (udint2)(((rec[0] & 0x7Fu) << 8) | rec[1]);
}
static inline void nrec_set_len(udbyte *rec, udint4 len) {
  rec[0] = (udbyte)((len >> 8) & 0x7Fu);
  rec[1] = (udbyte)len;
}
static inline udint4 nrec_get_code(const udbyte *rec, udint4 pos) {
  return (rec[2 + pos / 4] >> ((pos % 4) * 2)) & 3u;
}
static inline void nrec_set_code(udbyte *rec, udint4 pos, udint4 code) {
  udbyte *b = rec + 2 + pos / 4;
  const udint4 sh = (pos % 4) * 2;
  *b = (udbyte)((*b & ~(3u << sh)) | ((code & 3u) << sh));
}
// Main-column prefix of a variable value: its size (1 or 2).
static inline udint4 nrec_var_prefix_write(udbyte *p, udint4 len) {
  if (len <= 127) {
    p[0] = (udbyte)(0x80u | len);
    return 1;
  }
  p[0] = (udbyte)(len >> 8);
  p[1] = (udbyte)len;
  return 2;
}
// App-entry header: its size (1 or 2); len below 8,192.
static inline udint4 nrec_app_prefix_write(udbyte *p, udint4 code, udint4 len) {
  if (len <= 31) {
    p[0] = (udbyte)(0x80u | (code << 5) | len);
    return 1;
  }
  p[0] = (udbyte)((code << 5) | (len >> 8));
  p[1] = (udbyte)len;
  return 2;
}
// 6-byte ids: the low 4 bytes, then the next 2, little-endian.
static inline void nrec_put_id6(udbyte *p, udint8 v) {
  for (int i = 0; i < 6; i++) p[i] = (udbyte)(v >> (8 * i));
}
static inline sdint8 nrec_get_id6(const udbyte *p) {
  udint8 v = 0;
  for (int i = 5; i >= 0; i--) v = (v << 8) | p[i];
  return (sdint8)v;
}

ZQL_C_END

#ifdef __cplusplus
static_assert(sizeof(nrec_row_version) == 32, "row-version value");
#endif
