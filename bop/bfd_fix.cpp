// Batch folds of fixed-width values: numbers, dates and times, intervals,
// decimals, rowids and CHAR(1). None allocates; all return 0.
#include "bop/bfd.h"
#include "bop/bfd_loop.h"
#include "calc/kxtime_unix.h"

using bfd::le32;

namespace {

// A fold over elements of the column's element size: Hash(element bytes).
template <bool kCastDigit, udint4 kNull, class Hash>
sdint4 fixed(void *session, const bdta3_col *col, udint4 n, udint4 *out, Hash hash) {
  // Returns before col is touched, so a call for zero rows reads nothing from the column.
  if (n == 0) return 0;
  bool ann = bfd::all_not_null(session, col, kCastDigit);
  const udbyte *v = static_cast<const udbyte *>(col->coldata->values);
  udint4 size = col->coldata->funs->elem_size;
  // The row number is widened before the multiplication; in 32 bits, row 2^28 of 16-byte elements
  // would wrap to offset 0.
  bfd::run(col, ann, n, out, kNull,
           [v, size, hash](udint4 r) { return hash(v + (size_t)r * size); });
  return 0;
}

inline udint8 le64(const udbyte *p) {
  udint8 v;
  std::memcpy(&v, p, 8);
  return v;
}

inline udint4 fnv_image(const udbyte *b, udint4 n) { return bfd_varlen_low_cs_for_kxhash2(b, n); }

// The shift drops the sign bit, so both zeros, which compare equal, get fold 0. Otherwise the two
// halves are added: 1.0 is 0x3FF0000000000000 and folds to 0x3FF00000. With lpq only the upper 16
// bits of the low half count, so a low half of 0x00012345 adds 1.
inline udint4 double_fold(const udbyte *p, bool lpq) {
  udint8 bits = le64(p);
  if ((bits << 1) == 0) return 0;  // 0.0 and -0.0
  udint4 lo = (udint4)bits, hi = (udint4)(bits >> 32);
  return (lpq ? (lo >> 16) & 0xFFFF : lo) + hi;
}

inline const kxtime &kt(const udbyte *p) { return *reinterpret_cast<const kxtime *>(p); }

// Day in bits 0-4 and again in 17-21, month in 22-25, the year modulo 8 in 26-28. 2023-03-05 gives
// 5 + (5 << 17) + (3 << 22) + (7 << 26) = 483000325. Dates eight years apart share a fold.
inline udint4 date_fold(const kxtime &t) {
  udint4 d = t.day;
  return d | d << 17 | (udint4)t.month << 22 | ((udint4)t.year & 7) << 26;
}

// Places day, month and year as date_fold does, with the hour in bits 12-16 and the minute in
// 6-11. Second plus day can exceed six bits: 40 + 30 = 70 sets bit 6, which the OR merges with the
// minute's lowest bit. That only adds collisions; equal fields still give equal folds.
inline udint4 datetime_fold(const kxtime &t) {
  udint4 d = t.day;
  return (udint4)t.minute << 6 | ((udint4)t.second + d) | (udint4)t.hour << 12 | d << 17 |
         (udint4)t.month << 22 | ((udint4)t.year & 7) << 26 | ((udint4)t.frac_lo[0] & 7) << 29;
}

inline udint4 org_image(const kxtime &t, udint4 from, udint4 n) {
  // Zeroed first, so that bytes the conversion may leave alone can't make equal values hash
  // differently.
  kxtime_org o{};
  kxtime_to_org_fmt(&t, &o);
  return fnv_image(reinterpret_cast<const udbyte *>(&o) + from, n);
}

// Writes the low n bytes of v, highest first: 0x0102 with n = 4 gives 00 00 01 02. Higher bytes
// are dropped.
inline void put_be(udbyte *p, udint8 v, int n) {
  for (int i = n - 1; i >= 0; i--, v >>= 8) p[i] = (udbyte)v;
}

}  // namespace

extern "C" {

udint4 bfd_calc_dec_fold_single(const xdec *v) {
  udint4 sum = 0;
  udint4 len = v->len;
  // Bounds the bytes read from value, whatever length the record carries.
  if (len > XDEC_MAX_REC_LEN) len = XDEC_MAX_REC_LEN;
  for (udint4 i = 1; i < len; i += 4) {
    udbyte g[4] = {0, 0, 0, 0};
    // The last group may be short and is padded with zeros: len 4 with digit bytes 1, 2, 3 gives
    // 0x00030201. A len of 0 or 1 never gets here and folds to 0.
    std::memcpy(g, v->value + i, len - i < 4 ? len - i : 4);
    sum += le32(g);
  }
  return sum;
}

// epno and hpno don't take part, so rowids that differ only there share this fold; bfd_rowid_fnv1a
// hashes them too.
udint4 bfd_calc_rowid_fold_single(const kxrd *v) { return (udint4)(udint8)v->row; }

sdint4 bfd_l4(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  if (n == 0) return 0;
  bool ann = bfd::all_not_null(session, col, true);
  const sdint4 *v = bfd::cells<sdint4>(col);
  // Without a selector the cells lie in output order and each value is its own fold, so one copy
  // does the work. It also copies whatever the null cells hold, hence the pass over the states
  // afterwards.
  if (col->row_sel == nullptr) {
    std::memcpy(out, v, (size_t)n * 4);
    if (!ann) {
      const udbyte *st = col->coldata->states;
      for (udint4 i = 0; i < n; i++)
        if (st[i] != 1) out[i] = 0;
    }
    return 0;
  }
  bfd::run(col, ann, n, out, 0, [v](udint4 r) { return (udint4)v[r]; });
  return 0;
}

sdint4 bfd_ge4(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<true, 0>(session, col, n, out, [](const udbyte *p) { return le32(p); });
}
// Only the low 32 bits count: 1 and 4294967297 both fold to 1.
sdint4 bfd_int64(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<true, 0>(session, col, n, out, [](const udbyte *p) { return le32(p); });
}
sdint4 bfd_double(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<false, 0>(session, col, n, out,
                         [](const udbyte *p) { return double_fold(p, false); });
}
sdint4 bfd_double_lpq(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<false, 0>(session, col, n, out,
                         [](const udbyte *p) { return double_fold(p, true); });
}
sdint4 bfd_dec(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<true, 0>(session, col, n, out, [](const udbyte *p) {
    return bfd_calc_dec_fold_single(reinterpret_cast<const xdec *>(p));
  });
}
sdint4 bfd_date(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<true, 0>(session, col, n, out, [](const udbyte *p) { return date_fold(kt(p)); });
}
// Takes the second 32-bit word of the value as it is; the first four bytes are left out, as in
// bfd_time_fnv1a.
sdint4 bfd_time(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<false, 0>(session, col, n, out, [](const udbyte *p) { return le32(p + 4); });
}
sdint4 bfd_datetime(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<false, 0>(session, col, n, out,
                         [](const udbyte *p) { return datetime_fold(kt(p)); });
}
sdint4 bfd_time_with_tz(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<false, 0>(session, col, n, out,
                         [](const udbyte *p) { return kxtime_time_tz_get_hash_fold(kt(p)); });
}
sdint4 bfd_datetime_with_tz(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<false, 0>(session, col, n, out,
                         [](const udbyte *p) { return kxtime_datetime_tz_get_hash_fold(kt(p)); });
}
// Words 2 and 3 give 2 * 16 + 3 = 35. The third word, which bfd_ivym_fnv1a hashes, is not read.
sdint4 bfd_ivym(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<false, 0>(session, col, n, out,
                         [](const udbyte *p) { return le32(p) << 4 | le32(p + 4); });
}
// Words 1, 2, 3, 4 give 262144 + 8192 + 192 + 4 = 270532. Bytes 16 to 23 are not read here, while
// bfd_ivdt_fnv1a hashes all 24.
sdint4 bfd_ivdt(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<false, 0>(session, col, n, out, [](const udbyte *p) {
    return le32(p) << 18 | le32(p + 4) << 12 | le32(p + 8) << 6 | le32(p + 12);
  });
}
sdint4 bfd_rowid(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<false, 0>(session, col, n, out, [](const udbyte *p) {
    return bfd_calc_rowid_fold_single(reinterpret_cast<const kxrd *>(p));
  });
}
sdint4 bfd_char1(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<false, 0>(session, col, n, out, [](const udbyte *p) {
    const colstr *c = reinterpret_cast<const colstr *>(p);
    // An empty string folds like a single blank (32), while a null row gets 0. Bytes after the
    // first are ignored.
    return c->len == 0 || c->data == nullptr ? 32u : (udint4)c->data[0];
  });
}

sdint4 bfd_l4_fnv1a(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<true, BFD_FNV_NULL>(session, col, n, out,
                                   [](const udbyte *p) { return fnv_image(p, 4); });
}
sdint4 bfd_ge4_fnv1a(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  // Reads coldata before n is checked, so col must be valid even for zero rows. Elements of any
  // other size are hashed as 8-byte doubles.
  if (col->coldata->funs->elem_size == 4) return bfd_l4_fnv1a(session, col, n, out);
  return bfd_double_fnv1a(session, col, n, out);
}
sdint4 bfd_int64_fnv1a(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<true, BFD_FNV_NULL>(session, col, n, out,
                                   [](const udbyte *p) { return fnv_image(p, 8); });
}
sdint4 bfd_double_fnv1a(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<false, BFD_FNV_NULL>(session, col, n, out, [](const udbyte *p) {
    // The two zeros differ in their sign byte, so hashing the image would separate them. 0 is also
    // what FNV-1a started at 0 gives for eight zero bytes.
    return (le64(p) << 1) == 0 ? 0u : fnv_image(p, 8);
  });
}
sdint4 bfd_dec_fnv1a(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<true, BFD_FNV_NULL>(session, col, n, out, [](const udbyte *p) {
    const xdec *x = reinterpret_cast<const xdec *>(p);
    // Unlike the classic fold, this one includes byte 0 of the value.
    return fnv_image(x->value, x->len > XDEC_MAX_REC_LEN ? XDEC_MAX_REC_LEN : x->len);
  });
}
sdint4 bfd_date_fnv1a(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<true, BFD_FNV_NULL>(session, col, n, out,
                                   [](const udbyte *p) { return fnv_image(p, 4); });
}
sdint4 bfd_time_fnv1a(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  // Hashes bytes 4 to 9 of the converted image; bfd_datetime_fnv1a takes all of bytes 0 to 9.
  return fixed<false, BFD_FNV_NULL>(session, col, n, out,
                                    [](const udbyte *p) { return org_image(kt(p), 4, 6); });
}
sdint4 bfd_datetime_fnv1a(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<false, BFD_FNV_NULL>(session, col, n, out,
                                    [](const udbyte *p) { return org_image(kt(p), 0, 10); });
}
sdint4 bfd_ivym_fnv1a(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<false, BFD_FNV_NULL>(session, col, n, out,
                                    [](const udbyte *p) { return fnv_image(p, 12); });
}
sdint4 bfd_ivdt_fnv1a(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<false, BFD_FNV_NULL>(session, col, n, out,
                                    [](const udbyte *p) { return fnv_image(p, 24); });
}
sdint4 bfd_rowid_fnv1a(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<false, BFD_FNV_NULL>(session, col, n, out, [](const udbyte *p) {
    const kxrd *r = reinterpret_cast<const kxrd *>(p);
    // Packed by hand as 2 + 4 + 6 bytes, so neither struct padding nor host byte order enters the
    // hash. Row 258 ends in 01 02.
    udbyte b[12];
    put_be(b, r->epno, 2);
    put_be(b + 2, r->hpno, 4);
    put_be(b + 6, (udint8)r->row & 0xFFFFFFFFFFFFull, 6);
    return fnv_image(b, 12);
  });
}
sdint4 bfd_time_with_tz_fnv1a(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<false, BFD_FNV_NULL>(session, col, n, out, [](const udbyte *p) {
    return kxtime_time_tz_get_hash_fold_fnv1a(kt(p));
  });
}
sdint4 bfd_datetime_with_tz_fnv1a(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  return fixed<false, BFD_FNV_NULL>(session, col, n, out, [](const udbyte *p) {
    return kxtime_datetime_tz_get_hash_fold_fnv1a(kt(p));
  });
}

}  // extern "C"
