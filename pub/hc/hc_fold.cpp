// Single-value folds. The byte rules are those of the batch folds (bop/),
// whose string hashes and decimal and rowid folds are shared.
#include "pub/hc/hc_fold.h"

#include <cstring>

#include "base/kx_le.h"
#include "bop/bfd.h"
#include "dta/dta_hook.h"
#include "dta/dta_var.h"
#include "knl/mem_heap.h"
#include "knl/rt_memobj.h"
#include "os/os_mem.h"

namespace {

// Bit 3 is masked out first, so states 0 and 8 both count as null.
inline bool is_null(const dop_data *v) { return (v->state & ~8u) == 0; }
// States 5 and 6 fold like null where null_or_mark is tested; folds that test is_null alone do not
// catch them, so hc_calc_fold_value rejects them before it calls a fold.
inline bool is_mark(const dop_data *v) { return v->state == 5 || v->state == 6; }
inline bool null_or_mark(const dop_data *v) { return is_null(v) || is_mark(v); }
// Lowers each byte from 0x61 up by 0x20, not just the letters: 0x61 gives 0x41 and 0x7B gives
// 0x5B.
inline udbyte upper(udbyte b) { return b >= 0x61 ? (udbyte)(b - 0x20) : b; }

// Short strings sit inside the value itself, so the returned pointer may point into the dop_str
// and must not outlive it.
inline const udbyte *bytes(const dop_str &s) { return s.len <= DOP_STR_INLINE ? s.inl : s.data; }

// Gives the length without trailing spaces, so that strings differing only in their padding hash
// alike; a string of spaces gives 0.
inline udint4 trim(const udbyte *s, udint4 n) {
  while (n > 0 && s[n - 1] == 0x20) n--;
  return n;
}

// Xors before it multiplies, as FNV-1a does, but starts from 0 instead of the usual offset basis,
// so leading zero bytes leave the hash at 0.
inline udint4 fnv(const udbyte *s, udint4 n, bool up) {
  udint4 h = 0;
  for (udint4 i = 0; i < n; i++) h = (h ^ (up ? upper(s[i]) : s[i])) * BFD_FNV_PRIME;
  return h;
}

// Fixed-size values go through the same byte hash as case-sensitive strings of the FNV-1a family.
// Byte order and length of the image are therefore part of the hash, and changing either changes
// stored or compared folds.
inline udint4 image(const void *p, udint4 n) {
  return bfd_varlen_low_cs_for_kxhash2(static_cast<const udbyte *>(p), n);
}

inline udint4 double_bits_fold(double d) {
  udint8 bits;
  std::memcpy(&bits, &d, 8);
  // The shift drops the sign bit, so 0.0 and -0.0, which compare equal, both fold to 0. Any other
  // value adds its two halves: 1.0 is 0x3FF0000000000000 and gives 0x3FF00000.
  if ((bits << 1) == 0) return 0;
  return (udint4)bits + (udint4)(bits >> 32);
}

// ---- LOB values ----
enum LobRule { kCs, kNcs, kCsFnv, kNcsFnv };

// Hashes the r bytes that were really read. The classic case-sensitive rule returns a single byte
// as it is; the two FNV rules have short cuts for up to two bytes, and only longer contents reach
// fnv.
udint4 lob_hash(LobRule rule, const udbyte *b, udint4 r) {
  switch (rule) {
    case kCs:
      return r == 1 ? b[0] : hc_get_varlen_fold_cs_low(b, r);
    case kNcs:
      return hc_get_varlen_fold_ncs_low(b, r);
    case kCsFnv:
    case kNcsFnv: {
      bool up = rule == kNcsFnv;
      if (r == 0) return 0;
      if (r == 1) return up ? upper(b[0]) : b[0];
      // Two bytes are packed low byte first instead of being hashed: 0x61 0x62 gives 0x6261, or
      // 0x4241 once raised to upper case.
      if (r == 2)
        return up ? (udint4)upper(b[0]) | (udint4)upper(b[1]) << 8
                  : (udint4)b[0] | (udint4)b[1] << 8;
      return fnv(b, r, up);
    }
  }
  return 0;
}

// Reads the start of a LOB through the installed hooks and hashes it by the given rule. A null
// value, a locator too short to hold a length and an empty LOB give 0 without an error; failures
// give 0 with a negative code. Buffer and memory object serve this one call and are released on
// the way out, whether or not the read worked.
udint4 lob_fold(LobRule rule, void *session, const dop_data *value, udbyte clob, sdint4 *error) {
  *error = 0;
  if (is_null(value)) return 0;
  const dop_str &s = value->s;
  const udbyte *head = bytes(s);
  // The 32-bit length occupies offsets 9 to 12, so a locator needs at least 13 bytes before it may
  // be read.
  if (head == nullptr || s.len < 13) return 0;
  // A first byte of 4 together with 47 bytes or more (39 + 8) means a 64-bit length at offset 39;
  // otherwise the 32-bit length at offset 9 counts.
  udint8 len = head[0] == 4 && s.len >= 47 ? kx_le_get_u64(head + 39) : kx_le_get_u32(head + 9);
  if (len == 0) return 0;
  // All ones in the 32-bit field means that the length is not known. The full BFD_LOB_READ window
  // is then requested, and the reader's count tells how much there was.
  bool unknown = head[0] != 4 && len == 0xFFFFFFFFull;
  udint4 c = !unknown && len <= BFD_LOB_READ ? (udint4)len : BFD_LOB_READ;
  udbyte *buf = static_cast<udbyte *>(os_malloc((size_t)c + 1));
  if (buf == nullptr) {
    *error = BFD_EC_OUT_OF_MEMORY;
    return 0;
  }
  mem_heap *heap =
      mem_heap_create_low(session, nullptr, nullptr, 0, nullptr, "pub/hc", __LINE__, 1);
  rt_memobj *mo =
      heap ? rt_memobj_create_ex(session, RT_MEMOBJ_HEAP, heap, "pub/hc", __LINE__) : nullptr;
  // A null mo covers both failures, since the object is not tried without a heap; the heap may
  // therefore exist here and has to be freed along with the buffer.
  if (mo == nullptr) {
    if (heap != nullptr) mem_heap_free(session, heap);
    os_free(buf);
    *error = BFD_EC_OUT_OF_MEMORY;
    return 0;
  }
  udint4 h = 0;
  bfd_lob_desc desc{};
  auto open = DTA_HOOK_FN(bfd_lob_open_fn, BFD_HOOK_LOB_OPEN);
  auto rd = DTA_HOOK_FN(bfd_lob_read_fn, clob ? BFD_HOOK_CLOB_READ : BFD_HOOK_BLOB_READ);
  if (open == nullptr || rd == nullptr) {
    *error = BFD_EC_OUT_OF_MEMORY;
  } else {
    void *lob = open(session, mo, head, &desc, error);
    if (*error >= 0) {
      udint4 got = 0;
      *error = rd(session, &s, buf, c, 0, c, &got, lob);
      // Only a negative code is a failure. The reported count is capped at c, the amount asked
      // for, so hashing stays inside the buffer.
      if (*error >= 0) h = lob_hash(rule, buf, got > c ? c : got);
    }
  }
  os_free(buf);
  rt_memobj_destroy(session, mo);
  return *error < 0 ? 0 : h;
}

}  // namespace

extern "C" {

udint4 hc_get_varlen_fold_cs_low(const udbyte *s, udint4 n) { return bfd_varlen_low_cs(s, n); }
udint4 hc_get_varlen_fold_ncs_low(const udbyte *s, udint4 n) { return bfd_varlen_low_ncs(s, n); }
udint4 hc_get_varlen_cs_fold_fnv1a_low(const udbyte *s, udint4 n) {
  return bfd_varlen_low_cs_for_kxhash2(s, n);
}
udint4 hc_get_int_fnv1_fold_low(sdint4 v) {
  // The bytes are laid out low byte first by hand, so 1 is hashed as 01 00 00 00 whatever the byte
  // order of the host.
  udbyte b[4];
  kx_le_put_u32(b, (udint4)v);
  return image(b, 4);
}
udint4 hc_get_int64_fnv1_fold_low(sdint8 v) {
  udbyte b[8];
  kx_le_put_u64(b, (udint8)v);
  return image(b, 8);
}

// ---- classic ----
udint4 hc_get_l4_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  return null_or_mark(v) ? 0 : (udint4)v->i.v;
}
udint4 hc_get_int_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  return null_or_mark(v) ? 0 : (udint4)v->i.v;  // REAL: the same 32 bits
}
udint4 hc_get_int64_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  // Keeps the low 32 bits alone: 5 and 0x100000005 both fold to 5.
  return null_or_mark(v) ? 0 : (udint4)(udint8)v->i8.v;
}
udint4 hc_get_double_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  return is_null(v) ? 0 : double_bits_fold(v->d.v);
}
udint4 hc_get_dec_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  return null_or_mark(v) ? 0 : bfd_calc_dec_fold_single(&v->dec.v);
}
udint4 hc_get_time_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  if (is_null(v)) return 0;
  const kxtime &t = v->dt.v;
  // One byte per field, hour lowest: 10:20:30 with a zero low fraction byte gives 0x001E140A.
  return (udint4)t.hour | (udint4)t.minute << 8 | (udint4)t.second << 16 |
         (udint4)t.frac_lo[0] << 24;
}
udint4 hc_get_datetime_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  if (null_or_mark(v)) return 0;
  const kxtime &t = v->dt.v;
  udint4 d = t.day;
  // From bit 0 up: second plus day, minute at 6, hour at 12, day at 17, month at 22, the low three
  // bits of the year at 26 and of the first fraction byte at 29. The parts are ORed, so a sum of
  // second and day above 63 merges into the minute bits. For 2024-03-05 10:20:30 without a
  // fraction the result is 0xCAA523.
  return (udint4)t.minute << 6 | ((udint4)t.second + d) | (udint4)t.hour << 12 | d << 17 |
         (udint4)t.month << 22 | ((udint4)(udbyte)t.year & 7) << 26 | (udint4)t.frac_lo[0] << 29;
}
udint4 hc_get_time_with_tz_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  return is_null(v) ? 0 : kxtime_time_tz_get_hash_fold(v->dt.v);
}
udint4 hc_get_datetime_with_tz_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  return is_null(v) ? 0 : kxtime_datetime_tz_get_hash_fold(v->dt.v);
}
udint4 hc_get_ivym_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  // The month takes the low four bits: 2 years 3 months gives 2 * 16 + 3 = 35.
  return is_null(v) ? 0 : (udint4)v->ym.v.year << 4 | (udint4)v->ym.v.month;
}
udint4 hc_get_ivdt_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  if (is_null(v)) return 0;
  const interval_dt &d = v->ds.v;
  // Six bits each for second and minute, then the hour at 12 and the day at 18: 1 day 02:03:04
  // gives 262144 + 8192 + 192 + 4 = 270532.
  return (udint4)d.day << 18 | (udint4)d.hour << 12 | (udint4)d.minute << 6 | (udint4)d.second;
}
udint4 hc_get_rowid_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  return is_null(v) ? 0 : bfd_calc_rowid_fold_single(&v->rd.v);
}

udint4 hc_get_varlen_cs_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  // This merely forms the pointer; no byte is read through it until the null and length tests have
  // passed.
  const udbyte *b = bytes(v->s);
  if (is_null(v) || v->s.len == 0 || b == nullptr) return 0;
  // A single byte is its own hash and leaves before the trimming, so a lone space gives 0x20.
  if (v->s.len == 1) return b[0];
  return hc_get_varlen_fold_cs_low(b, trim(b, v->s.len));
}
udint4 hc_get_binary_fold_in_sqlserver_mode(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  const udbyte *b = bytes(v->s);
  if (is_null(v) || v->s.len == 0 || b == nullptr) return 0;
  if (v->s.len == 1) return b[0];
  udint4 n = v->s.len;
  while (n > 0 && (b[n - 1] & 0xDF) == 0) n--;
  return hc_get_varlen_fold_cs_low(b, n);
}
udint4 hc_get_varlen_ncs_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  const udbyte *b = bytes(v->s);
  if (is_null(v) || v->s.len == 0 || b == nullptr) return 0;
  return hc_get_varlen_fold_ncs_low(b, trim(b, v->s.len));
}
udint4 hc_get_varlen_cs_fold_fnv1a(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  if (is_null(v) || v->s.len == 0) return 0;
  // Hands on the full length, where the classic string folds cut trailing spaces first.
  return hc_get_varlen_cs_fold_fnv1a_low(bytes(v->s), v->s.len);
}
udint4 hc_get_varlen_ncs_fold_fnv1a(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  if (is_null(v) || v->s.len == 0) return 0;
  return bfd_varlen_low_ncs_for_kxhash2(bytes(v->s), v->s.len);
}

// ---- FNV-1a ----
udint4 hc_get_int_fnv1_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  // Nulls of this family fold to BFD_FNV_NULL, where the classic folds use 0.
  return null_or_mark(v) ? BFD_FNV_NULL : hc_get_int_fnv1_fold_low(v->i.v);
}
udint4 hc_get_int64_fnv1_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  return null_or_mark(v) ? BFD_FNV_NULL : hc_get_int64_fnv1_fold_low(v->i8.v);
}
udint4 hc_get_double_fnv1_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  if (is_null(v)) return BFD_FNV_NULL;
  udint8 bits;
  std::memcpy(&bits, &v->d.v, 8);
  // Both zeros fold to 0 directly; hashing their bits would separate 0.0 from -0.0, as the sign
  // bit differs.
  return (bits << 1) == 0 ? 0 : hc_get_int64_fnv1_fold_low((sdint8)bits);
}
udint4 hc_get_dec_fnv1_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  if (null_or_mark(v)) return BFD_FNV_NULL;
  // Caps the stored length, so a record claiming more than XDEC_MAX_REC_LEN bytes is hashed only
  // up to that limit.
  udint4 n = v->dec.v.len > XDEC_MAX_REC_LEN ? XDEC_MAX_REC_LEN : v->dec.v.len;
  return image(v->dec.v.value, n);
}
udint4 hc_get_time_fnv1_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  // Leaves out the first four bytes of the ten that hc_get_datetime_fnv1_fold hashes, so whatever
  // they hold does not affect the fold of a time.
  return is_null(v) ? BFD_FNV_NULL : image(reinterpret_cast<const udbyte *>(&v->dt.v) + 4, 6);
}
udint4 hc_get_datetime_fnv1_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  return null_or_mark(v) ? BFD_FNV_NULL : image(&v->dt.v, 10);
}
udint4 hc_get_time_with_tz_fnv1_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  return is_null(v) ? BFD_FNV_NULL : kxtime_time_tz_get_hash_fold_fnv1a(v->dt.v);
}
udint4 hc_get_datetime_with_tz_fnv1_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  return is_null(v) ? BFD_FNV_NULL : kxtime_datetime_tz_get_hash_fold_fnv1a(v->dt.v);
}
udint4 hc_get_ivym_fnv1_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  if (is_null(v)) return BFD_FNV_NULL;
  // The image is built field by field as three little-endian words, month, type and year. The type
  // is hashed too, unlike in the classic fold.
  udbyte b[12];
  kx_le_put_u32(b, (udint4)v->ym.v.month);
  kx_le_put_u32(b + 4, v->ym.v.type);
  kx_le_put_u32(b + 8, (udint4)v->ym.v.year);
  return image(b, 12);
}
udint4 hc_get_ivdt_fnv1_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  return is_null(v) ? BFD_FNV_NULL : image(&v->ds.v, 24);
}
udint4 hc_get_rowid_fnv1_fold(void *, const dop_data *v, sdint4 *error) {
  *error = 0;
  if (is_null(v)) return BFD_FNV_NULL;
  const kxrd &r = v->rd.v;
  // The rowid is written high byte first: two bytes of epno, four of hpno and the low 48 bits of
  // row, 2 + 4 + 6 = 12. An epno of 0x0102 thus begins the image with 01 02.
  udbyte b[12];
  udint8 row = (udint8)r.row;
  b[0] = (udbyte)(r.epno >> 8), b[1] = (udbyte)r.epno;
  for (int i = 0; i < 4; i++) b[2 + i] = (udbyte)(r.hpno >> (24 - 8 * i));
  for (int i = 0; i < 6; i++) b[6 + i] = (udbyte)(row >> (40 - 8 * i));
  return fnv(b, 12, false);
}

// ---- LOBs ----
udint4 hc_get_lob_cs_fold(void *session, const dop_data *v, udbyte clob, sdint4 *error) {
  return lob_fold(kCs, session, v, clob, error);
}
udint4 hc_get_lob_ncs_fold(void *session, const dop_data *v, udbyte clob, sdint4 *error) {
  return lob_fold(kNcs, session, v, clob, error);
}
udint4 hc_get_lob_cs_fold_fnv1a(void *session, const dop_data *v, udbyte clob, sdint4 *error) {
  return lob_fold(kCsFnv, session, v, clob, error);
}
udint4 hc_get_lob_ncs_fold_fnv1a(void *session, const dop_data *v, udbyte clob, sdint4 *error) {
  return lob_fold(kNcsFnv, session, v, clob, error);
}
// Binds the clob argument, because hc_fold_fun has no place for it and the selectors below can
// only return functions of that type.
#define HC_LOB_ENTRY(name, worker, kind)                         \
  udint4 name(void *session, const dop_data *v, sdint4 *error) { \
    return worker(session, v, kind, error);                      \
  }
HC_LOB_ENTRY(hc_get_blob_cs_fold, hc_get_lob_cs_fold, 0)
HC_LOB_ENTRY(hc_get_clob_cs_fold, hc_get_lob_cs_fold, 1)
HC_LOB_ENTRY(hc_get_blob_ncs_fold, hc_get_lob_ncs_fold, 0)
HC_LOB_ENTRY(hc_get_clob_ncs_fold, hc_get_lob_ncs_fold, 1)
HC_LOB_ENTRY(hc_get_blob_cs_fold_fnv1a, hc_get_lob_cs_fold_fnv1a, 0)
HC_LOB_ENTRY(hc_get_clob_cs_fold_fnv1a, hc_get_lob_cs_fold_fnv1a, 1)
HC_LOB_ENTRY(hc_get_blob_ncs_fold_fnv1a, hc_get_lob_ncs_fold_fnv1a, 0)
HC_LOB_ENTRY(hc_get_clob_ncs_fold_fnv1a, hc_get_lob_ncs_fold_fnv1a, 1)
#undef HC_LOB_ENTRY

// ---- selection and combining ----
hc_fold_fun hc_get_fold_fnv1_fun(void *session, udint2 type) {
  // The setting is read when the fold is picked, not when it runs: a caller that keeps the pointer
  // keeps the case rule of that moment.
  bool cs = global_dta_var.str_case_sensitive != 0;
  switch (type) {
    case 0:
    case 1:
    case 2:
      return cs ? hc_get_varlen_cs_fold_fnv1a : hc_get_varlen_ncs_fold_fnv1a;
    case 3:
    case 5:
    case 6:
    case 29:
    case 7:
    case 10:
      return hc_get_int_fnv1_fold;
    case 8:
      return hc_get_int64_fnv1_fold;
    case 9:
    case 24:
    case 25:
      return hc_get_dec_fnv1_fold;
    case 11:
      return hc_get_double_fnv1_fold;
    case 12:
      return cs ? hc_get_blob_cs_fold_fnv1a : hc_get_blob_ncs_fold_fnv1a;
    case 14:
    case 16:
    case 26:
      return hc_get_datetime_fnv1_fold;
    case 15:
      return hc_get_time_fnv1_fold;
    case 17:
    case 18:
      // In compatible mode 3 both selectors give these types the classic hash that cuts trailing
      // zero bytes and spaces. Elsewhere they are hashed with regard to case, whatever the string
      // setting says.
      if (dta_var_get_compatible_mode(session) == 3) return hc_get_binary_fold_in_sqlserver_mode;
      return hc_get_varlen_cs_fold_fnv1a;
    case 19:
      return cs ? hc_get_clob_cs_fold_fnv1a : hc_get_clob_ncs_fold_fnv1a;
    case 20:
      return hc_get_ivym_fnv1_fold;
    case 21:
      return hc_get_ivdt_fnv1_fold;
    case 22:
      return hc_get_time_with_tz_fnv1_fold;
    case 23:
    case 27:
      return hc_get_datetime_with_tz_fnv1_fold;
    case 28:
      return hc_get_rowid_fnv1_fold;
    default:
      return nullptr;
  }
}

hc_fold_fun hc_get_fold_fun(void *session, udint2 type) {
  // The switch reaches only strings, binary types and LOBs; numbers, dates, intervals and rowids
  // keep their classic folds even when it is on. Both sides of a comparison must therefore take
  // their folds from the same selector.
  bool f = global_dta_var.use_new_hash == 1;
  bool cs = global_dta_var.str_case_sensitive != 0;
  switch (type) {
    case 0:
    case 1:
    case 2:
      if (f) return cs ? hc_get_varlen_cs_fold_fnv1a : hc_get_varlen_ncs_fold_fnv1a;
      return cs ? hc_get_varlen_cs_fold : hc_get_varlen_ncs_fold;
    case 3:
    case 5:
    case 6:
    case 29:
      // Computes the same as hc_get_int_fold, so types of this group and of the next hash equal
      // integers alike.
      return hc_get_l4_fold;
    case 7:
    case 10:
      return hc_get_int_fold;
    case 8:
      return hc_get_int64_fold;
    case 9:
    case 24:
    case 25:
      return hc_get_dec_fold;
    case 11:
      return hc_get_double_fold;
    case 12:
      if (f) return cs ? hc_get_blob_cs_fold_fnv1a : hc_get_blob_ncs_fold_fnv1a;
      return cs ? hc_get_blob_cs_fold : hc_get_blob_ncs_fold;
    case 14:
    case 16:
    case 26:
      return hc_get_datetime_fold;
    case 15:
      return hc_get_time_fold;
    case 17:
    case 18:
      if (dta_var_get_compatible_mode(session) == 3) return hc_get_binary_fold_in_sqlserver_mode;
      return f ? hc_get_varlen_cs_fold_fnv1a : hc_get_varlen_cs_fold;
    case 19:
      if (f) return cs ? hc_get_clob_cs_fold_fnv1a : hc_get_clob_ncs_fold_fnv1a;
      return cs ? hc_get_clob_cs_fold : hc_get_clob_ncs_fold;
    case 20:
      return hc_get_ivym_fold;
    case 21:
      return hc_get_ivdt_fold;
    case 22:
      return hc_get_time_with_tz_fold;
    case 23:
    case 27:
      return hc_get_datetime_with_tz_fold;
    case 28:
      return hc_get_rowid_fold;
    default:
      return nullptr;
  }
}

// Combines the folds of a key's values in order; values and folds must both hold count entries. A
// count of 0 gives 0 without an error, so callers have to look at error, not at the result, to
// detect a failure.
udint4 hc_calc_fold_value(void *session, udint2 count, const dop_data *const *values,
                          const hc_fold_fun *folds, sdint4 *error) {
  *error = 0;
  udint4 h = 0;
  for (udint2 k = 0; k < count; k++) {
    // Tested ahead of the fold because the folds report no error for these states and would return
    // an ordinary hash.
    if (is_mark(values[k])) {
      *error = HC_EC_NO_PARTITION;
      return 0;
    }
    if (folds[k] == nullptr) {  // a type without a fold is no key
      *error = HC_EC_NO_PARTITION;
      return 0;
    }
    udint4 f = folds[k](session, values[k], error);
    if (*error < 0) return 0;
    // The order of the keys matters: folds 3 and 5 give 3 * 4 + 5 = 17, while 5 and 3 give 23.
    // Overflow wraps modulo 2^32.
    h = h * 4 + f;
  }
  return h;
}

}  // extern "C"
