// Sizes of the record image and its trailer.
#include "rec/nrec.h"

namespace {

// Record widths of the fixed-width type codes; -1: variable width, -2: the
// declared length (CHAR, BINARY).
struct WidthTable {
  sdint4 w[NTYPE_N_CODES];
  // Evaluated at compile time, so a row with a code outside the array fails to compile. Codes
  // without a row stay -1; a row of 0 is a fixed width of zero bytes and not the same as -1.
  constexpr WidthTable() : w() {
    for (sdint4 &x : w) x = -1;
    const sdint4 rows[][2] = {{0, -2},  {17, -2}, {3, 1},   {5, 1},  {6, 2},   {7, 4},
                              {10, 4},  {13, 4},  {24, 4},  {29, 4}, {8, 8},   {11, 8},
                              {16, 8},  {25, 8},  {14, 3},  {15, 5}, {20, 12}, {28, 12},
                              {21, 24}, {22, 7},  {23, 10}, {26, 9}, {27, 11}, {52, 6},
                              {31, 0},  {32, 0},  {33, 0},  {53, 0}, {54, 0}};
    for (const auto &r : rows) w[r[0]] = r[1];
  }
};
constexpr WidthTable kWidths;
constexpr const sdint4 *kWidth = kWidths.w;
static_assert(NTYPE_N_CODES > 54, "the width table covers codes up to 54");

}  // namespace

sdint4 nrec_fixed_width(const ntype *t) {
  if (!t || t->type >= NTYPE_N_CODES) return -1;
  const sdint4 w = kWidth[t->type];
  return w == -2 ? t->len : w;
}

// Adding 3 before the division rounds up: 4 columns give 3 bytes, 5 give 4.
udint2 tuple4_get_header_size_for_nrec(udint2 n) { return static_cast<udint2>(2 + (n + 3u) / 4); }

udint2 bdta3_get_header_size_for_nrec_cluster(udint2 n) {
  return tuple4_get_header_size_for_nrec(n);
}

// no_rowid is a cluster-record setting: a non-cluster trailer always holds
// the row number, so its size follows what is written.
udint4 nrec_trailer_size(const rec_desc *d) {
  // These sums must match what nrec_trailer_write stores: 12 is two 6-byte ids, 13 is 1 + 4 + 2
  // pointer bytes and a 6-byte id, and 19 adds the row number.
  udint4 n;
  if (d->cluster)
    n = d->no_rowid ? 13 : 19;
  else
    n = 12 + (d->has_rptr_pad ? 7 : 0) + (d->has_bigint ? 8 : 0);
  if (d->cluster && d->has_extra_id) n += 6;
  return n;
}

udint4 tuple4_get_fld_cipher_hash_size(const cyt_col_desc *c, const ntype *t, udint4 len,
                                       const udbyte *value) {
  // Only the LOB sizing is given value; a null t takes the ordinary path.
  if (t && (t->type == NTYPE_BLOB || t->type == NTYPE_TEXT))
    return cyt_get_lob_size(c->cipher_id, c->hash_id, len, value, static_cast<char>(c->mode));
  return cyt_get_cipher_hash_col_size(c->cipher_id, c->hash_id, len, static_cast<char>(c->mode));
}

// Optional fields go out first, so those at the end keep a fixed distance from it whatever the
// flags are. nrec_trailer_read counts back from the end and depends on exactly this order.
void nrec_trailer_write(const rec_desc *d, udbyte *p, const nrec_hidden *h) {
  if (!d->cluster) {
    if (d->has_bigint) {
      const udint8 v = static_cast<udint8>(h->bigint);
      for (int i = 0; i < 8; i++) *p++ = static_cast<udbyte>(v >> (8 * i));
    }
    if (d->has_rptr_pad) {
      static const udbyte kPad[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF};
      for (udbyte b : kPad) *p++ = b;
    }
    nrec_put_id6(p, static_cast<udint8>(h->rowno));
    nrec_put_id6(p + 6, static_cast<udint8>(h->rv.trx_id));
    return;
  }
  if (d->has_extra_id) {
    nrec_put_id6(p, static_cast<udint8>(h->rv.trx_id));
    p += 6;
  }
  if (!d->no_rowid) {
    nrec_put_id6(p, static_cast<udint8>(h->rowno));
    p += 6;
  }
  *p++ = static_cast<udbyte>(h->rv.rptr_1);
  const udint4 r4 = h->rv.rptr_4 & 0x7FFFFFFFu;
  for (int i = 0; i < 4; i++) *p++ = static_cast<udbyte>(r4 >> (8 * i));
  *p++ = static_cast<udbyte>(h->rv.rptr_2);
  *p++ = static_cast<udbyte>(h->rv.rptr_2 >> 8);
  nrec_put_id6(p, static_cast<udint8>(h->rv.clu_trx_id));
}

sdint4 nrec_trailer_read(const rec_desc *d, const udbyte *rec, udint4 len, nrec_hidden *h) {
  *h = {};
  // Defaults are set before the length check, so h is defined even when -1 is returned.
  h->bigint = -1;
  if (len < nrec_trailer_size(d)) return -1;
  const udbyte *end = rec + len;
  if (!d->cluster) {
    // Ids come back as 48-bit unsigned values: a stored -1 reads as 281474976710655.
    h->rv.trx_id = nrec_get_id6(end - 6);
    h->rowno = nrec_get_id6(end - 12);
    // Distance of the BIGINT from the end: 12 bytes of ids and its own 8, plus 7 when the pad lies
    // between.
    const udint4 at = d->has_rptr_pad ? 27 : 20;
    if (d->has_bigint && len >= at) {
      udint8 v = 0;
      for (int i = 7; i >= 0; i--) v = (v << 8) | end[-static_cast<sdint4>(at) + i];
      h->bigint = static_cast<sdint8>(v);
    }
    return 0;
  }
  h->rv.clu_trx_id = nrec_get_id6(end - 6);
  h->rv.rptr_1 = end[-13];
  h->rv.rptr_4 = (static_cast<udint4>(end[-12]) | static_cast<udint4>(end[-11]) << 8 |
                  static_cast<udint4>(end[-10]) << 16 | static_cast<udint4>(end[-9]) << 24) &
                 0x7FFFFFFFu;
  h->rv.rptr_2 = static_cast<udint2>(end[-8] | end[-7] << 8);
  if (!d->no_rowid) h->rowno = nrec_get_id6(end - 19);
  // The extra id lies before the row number, so its distance is 19 + 6 = 25, or 13 + 6 = 19
  // without one.
  if (d->has_extra_id) h->rv.trx_id = nrec_get_id6(end - (d->no_rowid ? 19 : 25));
  return 0;
}
