// Rowid forms.
#include "pub/mbs/kx_rowid.h"

namespace {

// Converts rowids between the record, 12 big-endian bytes, 18 base-64 digits and a packed 64-bit
// word. Conversions between record and text pass through the binary form, so kxrd_to_bin and
// kxrd_from_bin fix the meaning of the others. The undefined rowid has row -1 in the record but 48
// one bits elsewhere, and kxrd_from_bin turns it back. The text holds three separate numbers of 4,
// 6 and 8 digits, so it differs from what base64_encode gives for the same bytes.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr udint8 kRow48 = (udint8(1) << 48) - 1;

// Maps a byte to its digit value: A is 0, a is 26, 0 is 52 and / is 63. The value 64 marks a byte
// outside the alphabet, as real digits stop at 63.
struct decode_table {
  udbyte v[256];
  constexpr decode_table() : v() {
    // The marker has to be written first; filling it in afterwards would erase the digits.
    for (int i = 0; i < 256; ++i) v[i] = 64;
    for (int i = 0; i < 64; ++i) v[static_cast<udbyte>(kAlphabet[i])] = udbyte(i);
  }
};
constexpr decode_table kDecode;

// Writes exactly n digits, the most significant first, and no NUL. Small values are padded with A
// and bits above 6 * n are dropped: 65 in 4 digits becomes AABB.
void put_digits(char *out, udint8 v, int n) {
  for (int k = n - 1; k >= 0; --k) {
    out[k] = kAlphabet[v & 63];
    v >>= 6;
  }
}

// -1 when a character is outside the alphabet.
sdint8 get_digits(const char *in, int n) {
  udint8 v = 0;
  for (int k = 0; k < n; ++k) {
    udbyte d = kDecode.v[static_cast<udbyte>(in[k])];
    if (d == 64) return -1;
    v = (v << 6) | d;
  }
  // Callers read at most 8 digits, which is 48 bits, so a valid value cannot be mistaken for -1.
  return sdint8(v);
}

// Recognises the undefined rowid after its row has been cut to 48 bits.
bool all_ones(udint2 ep, udint4 hp, udint8 row48) {
  return ep == 0xFFFF && hp == 0xFFFFFFFF && row48 == kRow48;
}

}  // namespace

ZQL_EXTERN_C {
  const kxrd g_kxrd_zero = {0, 0, 0};
  const kxrd g_kxrd_undef = {0xFFFF, 0xFFFFFFFF, -1};
  const udbyte kxrd_base64_code[256] = {
#define R16(b)                                                                                  \
  kDecode.v[b], kDecode.v[b + 1], kDecode.v[b + 2], kDecode.v[b + 3], kDecode.v[b + 4],         \
      kDecode.v[b + 5], kDecode.v[b + 6], kDecode.v[b + 7], kDecode.v[b + 8], kDecode.v[b + 9], \
      kDecode.v[b + 10], kDecode.v[b + 11], kDecode.v[b + 12], kDecode.v[b + 13],               \
      kDecode.v[b + 14], kDecode.v[b + 15]
      R16(0),   R16(16),  R16(32),  R16(48),  R16(64),  R16(80),  R16(96), R16(112), R16(128),
      R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240)
#undef R16
  };

  ZQL_EXPORT kxrd kxrd_zero_create(void) { return g_kxrd_zero; }
  ZQL_EXPORT kxrd kxrd_undef_create(void) { return g_kxrd_undef; }

  ZQL_EXPORT sdint4 kxrd_cmp(const kxrd *a, const kxrd *b) {
    if (a->epno != b->epno) return a->epno < b->epno ? -1 : 1;
    if (a->hpno != b->hpno) return a->hpno < b->hpno ? -1 : 1;
    // Compared as unsigned so that row -1 sorts after all other rows instead of before row 0.
    udint8 ra = udint8(a->row), rb = udint8(b->row);
    if (ra != rb) return ra < rb ? -1 : 1;
    return 0;
  }

  ZQL_EXPORT sdint4 kxrd_is_equal(kxrd a, kxrd b) {
    // Only the low 48 bits of the row count, so -1 equals a row of 48 one bits. kxrd_cmp looks at
    // all 64 bits.
    return a.epno == b.epno && a.hpno == b.hpno && ((udint8(a.row) ^ udint8(b.row)) & kRow48) == 0;
  }

  ZQL_EXPORT void kxrd_to_bin(const kxrd *rec, udbyte *bin) {
    // The highest byte goes first in each part, so comparing two binary forms byte by byte orders
    // them by site, page group and row.
    bin[0] = udbyte(rec->epno >> 8);
    bin[1] = udbyte(rec->epno);
    for (int k = 0; k < 4; ++k) bin[2 + k] = udbyte(rec->hpno >> (24 - 8 * k));
    udint8 row = udint8(rec->row);
    for (int k = 0; k < 6; ++k) bin[6 + k] = udbyte(row >> (40 - 8 * k));
  }

  ZQL_EXPORT void kxrd_from_bin(const udbyte *bin, kxrd *rec) {
    udint2 ep = udint2(bin[0] << 8 | bin[1]);
    udint4 hp = 0;
    for (int k = 0; k < 4; ++k) hp = (hp << 8) | bin[2 + k];
    udint8 row = 0;
    for (int k = 0; k < 6; ++k) row = (row << 8) | bin[6 + k];
    rec->epno = ep;
    rec->hpno = hp;
    // The row becomes -1 only when all three parts are all ones. With any other site or page
    // group, 48 one bits stay the row number 281474976710655.
    rec->row = all_ones(ep, hp, row) ? -1 : sdint8(row);
  }

  ZQL_EXPORT sdint4 kxrd_base64_encode(char *text, sdint4 text_len, udint2 epno, udint4 hpno,
                                       sdint8 row) {
    if (text_len < KXRD_TEXT_LEN + 1) return -1;
    put_digits(text, epno, 4);
    put_digits(text + 4, hpno, 6);
    put_digits(text + 10, udint8(row) & kRow48, 8);
    text[KXRD_TEXT_LEN] = '\0';
    return 0;
  }

  ZQL_EXPORT sdint4 kxrd_base64_from_kxrd_bin(const udbyte *bin, sdint4 bin_len, char *text,
                                              sdint4 text_len) {
    // Needs only 18 bytes because no NUL is added; the caller must use the returned length.
    if (bin_len < KXRD_BIN_LEN || text_len < KXRD_TEXT_LEN) return -1;
    kxrd r;
    kxrd_from_bin(bin, &r);
    put_digits(text, r.epno, 4);
    put_digits(text + 4, r.hpno, 6);
    // The mask cuts row -1 to 48 one bits, so the undefined rowid reads AP//D/////////////.
    put_digits(text + 10, udint8(r.row) & kRow48, 8);
    return KXRD_TEXT_LEN;
  }

  ZQL_EXPORT sdint4 kxrd_base64_from_kxrd(const kxrd *rec, char *text, sdint4 text_len) {
    udbyte bin[KXRD_BIN_LEN];
    kxrd_to_bin(rec, bin);
    return kxrd_base64_from_kxrd_bin(bin, KXRD_BIN_LEN, text, text_len);
  }

  ZQL_EXPORT sdint4 kxrd_base64_to_kxrd_bin(const char *text, sdint4 text_len, udbyte *bin,
                                            sdint4 bin_len) {
    if (text_len < KXRD_TEXT_LEN || bin_len < KXRD_BIN_LEN) return -1;
    sdint8 ep = get_digits(text, 4), hp = get_digits(text + 4, 6), row = get_digits(text + 10, 8);
    // Character 0 stands for 0, character 1 below 16, character 4 below 4.
    if (ep < 0 || hp < 0 || row < 0 || ep > 0xFFFF || hp > 0xFFFFFFFF) return -1;
    kxrd r = {udint2(ep), udint4(hp), row};
    kxrd_to_bin(&r, bin);
    return KXRD_BIN_LEN;
  }

  ZQL_EXPORT sdint4 kxrd_base64_to_kxrd(const char *text, sdint4 text_len, kxrd *rec) {
    udbyte bin[KXRD_BIN_LEN];
    if (kxrd_base64_to_kxrd_bin(text, text_len, bin, KXRD_BIN_LEN) != KXRD_BIN_LEN) return -1;
    // Going through the binary form restores row -1 for the undefined rowid, which the digits
    // alone would give as a large positive number.
    kxrd_from_bin(bin, rec);
    return KXRD_BIN_LEN;
  }

  ZQL_EXPORT sdint4 kxrd_base64_is_valid(const char *text, sdint4 len, sdint4 blanks) {
    // Checks length and alphabet, not ranges: 18 slashes pass here, but kxrd_base64_to_kxrd_bin
    // refuses them because the site exceeds 0xFFFF.
    if (blanks != 0 || len != KXRD_TEXT_LEN) return 0;
    for (int k = 0; k < KXRD_TEXT_LEN; ++k)
      if (kDecode.v[static_cast<udbyte>(text[k])] == 64) return 0;
    return 2;
  }

  ZQL_EXPORT sdint4 kxrd_to_old_rowid(udint2 ep_bits, sdint4 row_bits, udint4 max_hpno,
                                      udint2 max_epno, const kxrd *rec, udint8 *old_out) {
    if (rec->hpno > max_hpno || rec->epno > max_epno) return MBS_EC_ROWID_OUT_OF_RANGE;
    // Keeps the shift counts below within 0 to 63, as larger or negative ones are undefined.
    if (row_bits < 0 || row_bits > 63 || ep_bits > 64) return MBS_EC_ROWID_OUT_OF_RANGE;
    // The row is not masked, so it must fit in row_bits or it runs into the page group. With
    // ep_bits 4, row_bits 44, site 1, page group 2 and row 5, the result is 0x1000200000000005.
    udint8 v = (udint8(rec->hpno) << row_bits) | udint8(rec->row);
    if (ep_bits != 0) v |= udint8(rec->epno) << (64 - ep_bits);
    *old_out = v;
    return 0;
  }

  ZQL_EXPORT sdint4 kxrd_bin_to_old_rowid(udint2 ep_bits, sdint4 row_bits, udint4 max_hpno,
                                          udint2 max_epno, const udbyte *bin, udint8 *old_out) {
    kxrd r;
    kxrd_from_bin(bin, &r);
    return kxrd_to_old_rowid(ep_bits, row_bits, max_hpno, max_epno, &r, old_out);
  }

  ZQL_EXPORT sdint4 kxrd_from_old_rowid(udint2 ep_bits, sdint4 row_bits, udint4 max_hpno,
                                        udint2 max_epno, sdint8 old, kxrd * rec_out) {
    udint8 u = udint8(old);
    // Two layouts are read: 48 row bits, or 44 for any other row_bits. That leaves 16 or 20 bits
    // for site and page group together.
    int shift = row_bits == 48 ? 48 : 44;
    int hp_bits = (shift == 48 ? 16 : 20) - int(ep_bits);
    if (hp_bits < 0) hp_bits = 0;
    udint8 row = u & ((udint8(1) << shift) - 1);
    udint8 hp = (u >> shift) & ((udint8(1) << hp_bits) - 1);
    // With ep_bits 0 the shift would be 64, which is undefined, so the site is taken as 0.
    udint8 ep = (ep_bits == 0 || ep_bits > 64) ? 0 : u >> (64 - ep_bits);
    // An out-of-range value yields the zero rowid and still returns 0, so the caller has to look
    // at the record.
    if (hp > max_hpno || ep > max_epno) {
      *rec_out = g_kxrd_zero;
      return 0;
    }
    rec_out->epno = udint2(ep);
    rec_out->hpno = udint4(hp);
    rec_out->row = sdint8(row);
    return 0;
  }

  ZQL_EXPORT sdint4 kxrd_bin_from_old_rowid(udint2 ep_bits, sdint4 row_bits, udint4 max_hpno,
                                            udint2 max_epno, sdint8 old, udbyte * bin_out) {
    kxrd r;
    kxrd_from_old_rowid(ep_bits, row_bits, max_hpno, max_epno, old, &r);
    kxrd_to_bin(&r, bin_out);
    return 0;
  }

  ZQL_EXPORT sdint4 kxrd_dop_check_valid(void) { return 1; }

  ZQL_EXPORT udint4 base64_encode(const udbyte *data, udint4 len, char *text, udint4 cap) {
    // Computed in 64 bits so that a len near the 32-bit limit cannot wrap. Four bytes need 4 * ((4
    // + 2) / 3) = 8 characters, plus the NUL.
    udint8 need = 4 * ((udint8(len) + 2) / 3);
    // Returns 0 when the buffer is too small, but an empty input also returns 0, after writing the
    // NUL.
    if (udint8(cap) < need + 1) return 0;
    char *p = text;
    udint4 k = 0;
    for (; k + 2 < len; k += 3) {
      udint4 v = udint4(data[k]) << 16 | udint4(data[k + 1]) << 8 | data[k + 2];
      p[0] = kAlphabet[v >> 18];
      p[1] = kAlphabet[(v >> 12) & 63];
      p[2] = kAlphabet[(v >> 6) & 63];
      p[3] = kAlphabet[v & 63];
      p += 4;
    }
    if (k < len) {
      // One byte left gives two digits and two equals signs, two bytes give three digits and one.
      // The single byte 0x4D becomes TQ==.
      udint4 v = udint4(data[k]) << 16 | (k + 1 < len ? udint4(data[k + 1]) << 8 : 0);
      p[0] = kAlphabet[v >> 18];
      p[1] = kAlphabet[(v >> 12) & 63];
      p[2] = k + 1 < len ? kAlphabet[(v >> 6) & 63] : '=';
      p[3] = '=';
      p += 4;
    }
    *p = '\0';
    return udint4(p - text);
  }

}  // extern "C"
