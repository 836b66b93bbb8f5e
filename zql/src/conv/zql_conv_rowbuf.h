// Internal: database values held in a row buffer (each value its own bytes
// and length, as the server wrote it) into bound elements, for the fill's
// per-column loops.
//
// zql_d2c_resolve makes once per column every decision of zql_dtype2ctype
// that does not look at a value (the C type, the buffer length, the bfile
// form, the DEFAULT and DEC2DOUB rules, the table lookup); zql_d2c_call then
// gives, value by value, exactly what zql_dtype2ctype gives. For the pairs
// the fetch of large results meets most, the plan also names a fast form:
// the routine of the same cell written out for one value of the row buffer,
// so that the fill's loop inlines it (same results, codes and lengths).
#pragma once

#include <cstddef>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "calc/xdec.h"
#include "zql/src/conv/zql_conv.h"
#include "zql/src/conv/zql_conv_fast.h"
#include "zql/src/conv/zql_conv_text.h"
#include "zql/src/types/zql_util.h"

// Fast forms of a plan (the cell the table names for the pair).
enum zql_d2c_fast_kind {
  ZQL_D2C_FAST_NONE = 0,
  ZQL_D2C_FAST_INT_SLONG,     // zql_dint2csint
  ZQL_D2C_FAST_INT_SBIGINT,   // zql_dint2csbint
  ZQL_D2C_FAST_BINT_SBIGINT,  // zql_dbint2csbint
  ZQL_D2C_FAST_DOUB_DOUB,     // zql_ddoub2cdoub
  ZQL_D2C_FAST_DEC_DOUB,      // zql_ddec2cdoub
  ZQL_D2C_FAST_CHR_NCHR,      // zql_dchr2cnchr, single-byte text without conversion
  ZQL_D2C_FAST_DT_NCHR,       // zql_ddt2cnchr, zql_ddate2cnchr: into terminated single-byte text
  ZQL_D2C_FAST_NUM_NCHR,      // zql_dint2cnchr, zql_ddoub2cnchr, zql_ddec2cnchr: likewise
};

// What zql_dtype2ctype decides before it looks at a value.
typedef struct zql_d2c_plan {
  zql_d2c_cell cell;  // null: every value gets a refusal
  sdint4 refuse;      // nonzero: the code of every value
  sdint4 late;        // nonzero: the code of every value the text check lets pass
  bool chr_check;     // an empty or blank text is -70014
  sdint4 fast;        // zql_d2c_fast_kind
} zql_d2c_plan;

// The plan of column type t into C type c_type, elements of dst_cap bytes,
// under context ctx (the fast forms of text depend on its conversion mode).
void zql_d2c_resolve(const dtype *t, sdint2 c_type, slength dst_cap, const zone_info *ctx,
                     zql_d2c_plan *p);

// zql_dtype2ctype(t, src, src_len, c_type, dst, dst_cap, ctx, 0, ...) for a
// value whose src is not null, through p.
inline sdint4 zql_d2c_call(const zql_d2c_plan *p, const dtype *t, const void *src, udint4 src_len,
                           void *dst, slength dst_cap, zone_info *ctx, udint4 *src_used,
                           slength *written, slength *total) {
  if (p->refuse != 0) return p->refuse;
  if (p->chr_check &&
      (src_len == 0 || zql_is_str_empty(static_cast<const char *>(src), (slength)src_len)))
    return EC_ZQL_ILLEGAL_CHAR;
  if (p->late != 0) return p->late;
  *src_used = 0;
  *written = 0;
  *total = 0;
  return p->cell(src, src_len, t, dst, dst_cap, ctx, src_used, written, total);
}

namespace zql_rbconv {

// ---- fast forms: one value (len >= 0) into an element of cap bytes ----
//
// Each returns the cell's code; on a code of 0 or above the element holds
// the value and *written and *total are the cell's.

// A fixed-size number V into the C type O (the numeric cells: a source
// shorter than V is -70013; the caller has checked that the element holds
// an O, which the cell checks next).
template <typename V, typename O>
inline sdint4 num(const udbyte *v, sdint4 len, void *dst) {
  if ((udint4)len < sizeof(V)) return EC_ZQL_CONVERT_FAILURE;
  V x;
  memcpy(&x, v, sizeof x);
  O o = (O)x;
  memcpy(dst, &o, sizeof o);
  return EC_ZQL_SUCCESS;
}

// How a fill reads decimals as doubles: the library's mode, read once.
struct dec_mode {
  bool sums;  // xdec_get_double adds the pairs' products; otherwise it reads the text
  const zql_fast::power100_table *pw;
};
dec_mode dec_mode_now();

// The stored pairs of the common decimals read straight from the row:
// eight bytes that end with the last pair, taken at once, checked and
// combined in parallel as dec_read_m does (the bytes before the pairs,
// which belong to the same row, are masked off: a value lies at least 14
// bytes into its block). Each read checks everything xdec_validate checks
// for the records it takes, and gives what dec_read gives; false: the
// record needs the other reads.
constexpr udint8 kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
// The eight bytes that end with pair n (at v[n]).
inline udint8 lanes_before(const udbyte *v, int n) {
  udint8 w8;
  memcpy(&w8, v + n - 7, 8);
  return w8;
}
inline udint8 pairs_m(udint8 d) {
  const udint8 l16 = (d & 0x00FF00FF00FF00FFull) * 100 + ((d >> 8) & 0x00FF00FF00FF00FFull);
  const udint8 l32 = (l16 & 0x0000FFFF0000FFFFull) * 10000 + ((l16 >> 16) & 0x0000FFFF0000FFFFull);
  return (l32 & 0xFFFFFFFFull) * 100000000 + (l32 >> 32);
}
// A positive value of 1 .. 9 pairs (len 2 .. 10, v[0] above 0x80).
inline bool pos_lanes(const udbyte *v, int len, zql_fast::dec_pairs *p) {
  const int n = len - 1;
  const udint8 lanes = n >= 8 ? ~0ull : ~0ull << (8 * (8 - n));
  const udint8 b = (lanes_before(v, n) & lanes) | (kOnes & ~lanes);  // before: pair 0
  bool bad = ((b - kOnes) & ~b & kHigh) != 0 || (((b + 27 * kOnes) | b) & kHigh) != 0;  // 1..100
  if (n == 9) bad |= v[1] < 1 || v[1] > 100;
  if (bad) return false;
  const udint8 d = b - kOnes;
  udint8 m = pairs_m(d);
  const udbyte first = n == 9 ? (udbyte)(v[1] - 1) : (udbyte)(d >> (8 * (8 - n)));
  if (n == 9) m += first * 10000000000000000ull;
  const udbyte last = (udbyte)(d >> 56);
  if (first == 0 || last == 0) return false;
  *p = {};
  p->first = first;
  p->last = last;
  p->w = v[0] - 193;
  p->n = n;
  p->m = m;
  return true;
}
// A negative value of 1 .. 8 pairs and its terminator (len 3 .. 10, v[0]
// below 0x80, v[len - 1] 102): an exponent byte of 1 .. 126, pairs of
// 2 .. 101, neither the first nor the last a zero pair.
inline bool neg_lanes(const udbyte *v, int len, zql_fast::dec_pairs *p) {
  const int n = len - 2;
  if (v[0] == 0 || v[0] >= 0x7F) return false;
  const udint8 lanes = n >= 8 ? ~0ull : ~0ull << (8 * (8 - n));
  const udint8 b = (lanes_before(v, n) & lanes) | (101 * kOnes & ~lanes);  // before: pair 0
  auto zero_lane = [](udint8 y) { return (y - kOnes) & ~y & kHigh; };
  if ((zero_lane(b) | zero_lane(b ^ kOnes) | ((b + 26 * kOnes) | b)) & kHigh) return false;
  const udint8 d = 101 * kOnes - b;
  const udbyte first = (udbyte)(d >> (8 * (8 - n))), last = (udbyte)(d >> 56);
  if (first == 0 || last == 0) return false;
  *p = {};
  p->neg = true;
  p->first = first;
  p->last = last;
  p->w = 62 - v[0];
  p->n = n;
  p->m = pairs_m(d);
  return true;
}

// A stored decimal into a DOUBLE (zql_ddec2cdoub): the record checked, then
// xdec_get_double in its mode; the stored pairs of the common values are
// read here (above, and zql_conv_fast.h), the others go through the
// library.
inline sdint4 dec_doub(const udbyte *v, sdint4 len, void *dst, slength cap, const dec_mode &m) {
  if (len < 1 || len > XDEC_MAX_REC_LEN) return EC_ZQL_CONVERT_FAILURE;
  zql_fast::dec_pairs p;
  double d;
  xdec x;
  x.sign = v[0] == 0x80 ? XDEC_SIGN_ZERO : v[0] > 0x80 ? XDEC_SIGN_POS : XDEC_SIGN_NEG;
  const bool lanes =
      !m.sums && len <= 10 &&
      (v[0] > 0x80 ? len >= 2 && pos_lanes(v, len, &p)
                   : v[0] < 0x80 && len >= 3 && v[len - 1] == 102 && neg_lanes(v, len, &p));
  if (lanes && zql_fast::dec_double_rounded(x, p, &d)) {
    // d is the value
  } else {
    if (!lanes && xdec_validate(v, len) != 0) return EC_ZQL_CONVERT_FAILURE;
    x.ndigits = 0;
    x.rscale = 0;
    x.weight = 0;
    x.len = (udbyte)len;
    memcpy(x.value, v, (size_t)len);
    x.value[len] = 0;
    bool read = !lanes && (m.sums ? zql_fast::dec_read(x, &p) : zql_fast::dec_read_m(x, &p));
    if (read && m.sums) {
      d = zql_fast::dec_double(p, *m.pw);
    } else if (!read || m.sums || !zql_fast::dec_double_rounded(x, p, &d)) {
      xdec_move_from_nrec(nullptr, &x, v, len);
      sdint4 code = 0;
      d = xdec_get_double(nullptr, &x, &code, 1);
      if (code < 0) return EC_ZQL_CONVERT_FAILURE;
    }
  }
  if (cap < 8) return EC_ZQL_BUF_NOT_ENOUGH;
  memcpy(dst, &d, 8);
  return EC_ZQL_SUCCESS;
}

// A stored TIMESTAMP (type DT_DATETIME or DT_DATETIME2, its scale neither
// local-zone nor date-only) or DATE as the default text into a terminated
// element of cap bytes, as zql_ddt2cnchr (zql_ddate2cnchr) writes it for a
// plan of that fast form: true with *total the text's length; false for a value the cell must
// take (a short record, an unusual value, an element too short, a value
// outside the calendar, which the cell refuses).
inline bool dt_nchr(const udbyte *v, sdint4 len, sdint4 type, sdint4 scale, char *dst, slength cap,
                    slength *total) {
  if (len < (type == DT_DATE ? KX_DATE_LEN : type == DT_DATETIME2 ? KXDT2_LEN : KXDT_LEN))
    return false;
  const kxtime t = kxtime_from_rec4(nullptr, v, type, 0, 0);
  if (!kxtime_value_is_valid(&t, 0)) return false;
  char buf[ZQL_DDATETIME_TEXT_MAX];
  const int n = zql_dt_text_plain(buf, t, type, scale);
  if (n < 0 || n >= cap) return false;
  memcpy(dst, buf, (size_t)n + 1);
  *total = n;
  return true;
}

// Server text without conversion into single-byte text (zql_dchr2cnchr):
// decl the declared length a CHAR column reports (0 for other columns),
// term the terminator switch.
inline sdint4 chr_nchr(const udbyte *v, sdint4 n, char *dst, slength cap, slength decl, bool term,
                       slength *written, slength *total) {
  *total = decl > n ? decl : n;
  if (cap == 0) {
    *written = 0;
    return n != 0 ? EC_ZQL_STR_TRUNC : EC_ZQL_SUCCESS;
  }
  const char *s = reinterpret_cast<const char *>(v);
  if (term) {
    if (n < cap) {
      zql_fast::copy_small(dst, s, n);
      dst[n] = 0;
      *written = n;
      return EC_ZQL_SUCCESS;
    }
    memcpy(dst, s, (size_t)(cap - 1));
    dst[cap - 1] = 0;
    *written = cap - 1;
    return EC_ZQL_STR_TRUNC;
  }
  if (n <= cap) {
    zql_fast::copy_small(dst, s, n);
    *written = n;
    return EC_ZQL_SUCCESS;
  }
  memcpy(dst, s, (size_t)cap);
  *written = cap;
  return EC_ZQL_STR_TRUNC;
}

// chr_nchr with the terminator switch on into elements of 16 to 32 bytes
// (cap), for values in a block that ends at end, decl as chr_nchr's. put
// takes a text that fits with its NUL and whose cap bytes from its start
// lie in the block (false for any other: chr_nchr decides), and writes it
// as one block of 16 bytes (kTwo false: cap is 16) or two, without a
// branch on its length: the text, its NUL, and after it the element's own
// bytes as they were (the bytes the copy leaves alone).
struct lead_masks {
  // m[t + 16]: bytes 0 .. t - 1 set (t from -16 to 32)
  alignas(16) udbyte m[49][16];
  constexpr lead_masks() : m() {
    for (int t = -16; t <= 32; t++)
      for (int i = 0; i < 16; i++) m[t + 16][i] = i < t ? 0xFF : 0;
  }
};
inline constexpr lead_masks kLeadMasks{};

#ifdef __SSE2__
// The blocks text_blocks::put writes for a text of n bytes (below cap)
// whose cap bytes from v lie in the block.
template <bool kTwo>
inline void put_text_blocks(const udbyte *v, sdint4 n, char *dst, slength cap) {
  auto block = [&](slength at) {
    const sdint4 t = n - (sdint4)at + 16;
    const __m128i text = _mm_load_si128(reinterpret_cast<const __m128i *>(kLeadMasks.m[t]));
    const __m128i upto = _mm_load_si128(reinterpret_cast<const __m128i *>(kLeadMasks.m[t + 1]));
    const __m128i val = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v + at));
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + at));
    return _mm_or_si128(_mm_and_si128(val, text), _mm_andnot_si128(upto, old));
  };
  const __m128i a = block(0);
  if (kTwo) {
    const __m128i b = block(cap - 16);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), a);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + cap - 16), b);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), a);
  }
}
#endif

struct text_blocks {
  slength cap;
  const udbyte *end;
  slength decl;
  text_blocks(slength c, const udbyte *e, slength d) : cap(c), end(e), decl(d) {}
  // The text's whole length into *total (its written length is n).
  template <bool kTwo>
  bool put(const udbyte *v, sdint4 n, char *dst, slength *total) const {
#ifdef __SSE2__
    if ((udint4)n >= (udint4)cap || end - v < cap) return false;
    *total = decl > n ? decl : n;
    put_text_blocks<kTwo>(v, n, dst, cap);
    return true;
#else
    return false;
#endif
  }
};

// A stored INT, DOUBLE or DEC (type) as its text into a terminated
// element of cap bytes, as its cell writes it for a plan of that fast
// form: true with *total the text's length; false for a value the cell
// must take (a short or invalid record, a text too long, a decimal with
// its zeros).
bool num_nchr(const udbyte *v, sdint4 len, sdint4 type, const zone_info &z, char *dst, slength cap,
              slength *total);

// num_nchr of each type with the text written straight into the element
// (no work buffer and copy) for the common values; the others through
// num_nchr. Nothing is written when the answer is false.
inline bool int_nchr(const udbyte *v, sdint4 len, char *dst, slength cap, slength *total) {
  if (len < 4) return false;
  sdint4 x;
  memcpy(&x, v, 4);
  const slength n = zql_fast::int_text_len(x);
  if (n >= cap) return false;
  zql_fast::int_text_put(x, n, dst);
  *total = n;
  return true;
}

inline bool dbl_nchr(const udbyte *v, sdint4 len, const zone_info &z, char *dst, slength cap,
                     slength *total) {
  if (len < 8) return false;
  double d;
  memcpy(&d, v, 8);
  const slength n = zql_fast::dbl_text(z.fnum2char_mode, d, zql_zone_dchar(&z), dst, cap);
  if (n < 0) return num_nchr(v, len, DT_DOUBLE, z, dst, cap, total);
  if (n >= cap) return false;
  *total = n;
  return true;
}

// A DEC of up to 9 pairs read from the row as dec_doub reads it (the same
// checks as xdec_validate for the records it takes; v lies at least 7
// bytes into its block, as a row's values do) and written from its pairs
// in one pass.
inline bool dec_nchr(const udbyte *v, sdint4 len, const zone_info &z, char *dst, slength cap,
                     slength *total) {
  zql_fast::dec_pairs p;
  const bool lanes =
      !z.dec_with_zero && len >= 2 && len <= 10 &&
      (v[0] > 0x80 ? pos_lanes(v, len, &p)
                   : v[0] < 0x80 && len >= 3 && v[len - 1] == 102 && neg_lanes(v, len, &p));
  if (!lanes || !zql_fast::dec_text_by_m(p)) return num_nchr(v, len, DT_DEC, z, dst, cap, total);
  const slength n = zql_fast::dec_text_m_len(p);
  if (n >= cap) return false;
  zql_fast::dec_text_m(p, zql_zone_dchar(&z), dst);
  dst[n] = 0;
  *total = n;
  return true;
}

}  // namespace zql_rbconv
