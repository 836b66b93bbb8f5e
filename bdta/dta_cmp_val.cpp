// Value comparators, their tables and lookups, and the position fractions.
#include "bdta/dta_cmp_val.h"

#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bdta/bdta3.h"
#include "calc/kxtime.h"
#include "calc/kxtime_interval.h"
#include "calc/kxtime_week.h"
#include "calc/xdec.h"
#include "dta/dta_cmp.h"
#include "dta/dta_hook.h"
#include "dta/dta_var.h"
#include "dta/ntype.h"
#include "op/nstr.h"
#include "pub/mbs/kx_mbstr.h"
#include "pub/mbs/kx_rowid.h"

namespace {

// Reduces a comparer's result to -1, 0 or 1. The descending forms negate what they get, and
// state_order uses 2 as a signal, so a wider range must not leak out of the payload compares.
inline sdint4 sgn(sdint4 c) { return (c > 0) - (c < 0); }
template <class T>
inline sdint4 cmp3(T a, T b) {
  // Two comparisons instead of a subtraction, which could overflow: for the lowest 32-bit integer
  // against 1, a - b does not fit, while this gives 0 - 1 = -1.
  return (a > b) - (a < b);
}

// NaN equals NaN and sorts above every number; -0.0 == 0.0 by ==.
template <class F>
inline sdint4 fcmp(F a, F b) {
  // Both tests must come before the relational compare. With a NaN operand > and < are both false,
  // so the last line would return 0 and make NaN equal to every number, which breaks sorting.
  if (std::isnan(b)) return std::isnan(a) ? 0 : -1;
  if (std::isnan(a)) return 1;
  return (a > b) - (a < b);
}

// For a short string the result points into *v itself, so it is valid only as long as that value
// lives and stays unchanged. Read string bytes through here, because data is not used for lengths
// up to DOP_STR_INLINE.
inline const udbyte *sbytes(const dop_str *v) {
  return v->len <= DOP_STR_INLINE ? v->inl : v->data;
}

// The zone a value without one takes: the library's time_zone.
inline kxtime with_zone(kxtime v) {
  // The argument is a copy, so filling in the zone leaves the stored value or batch cell as it
  // was.
  if (v.tz == KXTIME_TZ_NONE) v.tz = global_dta_var.time_zone;
  return v;
}

// Payload compares by type word: the typed value's payload, and the raw
// batch cell of the _ex forms.
struct PInt {
  using Cell = sdint4;
  // Like the val of the other payload types, this casts without looking at the state word. The
  // caller must already know that p holds this type and is neither null nor a low mark.
  static const Cell &val(const void *p) { return static_cast<const dop_int *>(p)->v; }
  static sdint4 cmp(const Cell &a, const Cell &b) { return cmp3(a, b); }
};
struct PInt64 {
  using Cell = sdint8;
  static const Cell &val(const void *p) { return static_cast<const dop_int64 *>(p)->v; }
  static sdint4 cmp(const Cell &a, const Cell &b) { return cmp3(a, b); }
};
struct PFloat {
  using Cell = float;
  static const Cell &val(const void *p) { return static_cast<const dop_float *>(p)->v; }
  static sdint4 cmp(const Cell &a, const Cell &b) { return fcmp(a, b); }
};
struct PDouble {
  using Cell = double;
  static const Cell &val(const void *p) { return static_cast<const dop_double *>(p)->v; }
  static sdint4 cmp(const Cell &a, const Cell &b) { return fcmp(a, b); }
};
// xdec_cmp's order of the stored bytes, inline: decimals are a few bytes.
inline sdint4 dec_cmp(const xdec &a, const xdec &b) {
  // Lengths are cut to 22 before use, so neither the loop nor the tie-break below looks past 22
  // bytes.
  udint4 la = a.len < 22 ? a.len : 22, lb = b.len < 22 ? b.len : 22;
  udint4 n = la < lb ? la : lb;
  for (udint4 i = 0; i < n; i++)
    if (a.value[i] != b.value[i]) return a.value[i] < b.value[i] ? -1 : 1;
  // With the common bytes equal the shorter value sorts first: bytes 5 7 against 5 7 9 compare as
  // 2 to 3 and give -1.
  return cmp3(la, lb);
}
struct PDec {
  using Cell = xdec;
  static const Cell &val(const void *p) { return static_cast<const dop_dec *>(p)->v; }
  static sdint4 cmp(const Cell &a, const Cell &b) { return dec_cmp(a, b); }
};
// Holds the cell type and accessor shared by the date and time payloads; each derived type adds
// only its own cmp. That is why PDate::val further down can also read times and timestamps.
struct PDtBase {
  using Cell = kxtime;
  static const Cell &val(const void *p) { return static_cast<const dop_dt *>(p)->v; }
};
struct PDate : PDtBase {
  static sdint4 cmp(const Cell &a, const Cell &b) { return sgn(kxtime_date_cmp(a, b)); }
};
struct PTime : PDtBase {
  static sdint4 cmp(const Cell &a, const Cell &b) { return sgn(kxtime_time_cmp(a, b)); }
};
// kxtime_cmp inline: year to second as one word, then the fraction.
inline udint8 dt_word(const kxtime &v) {
  // Puts the year in the top bits and the second in the lowest byte, so one unsigned compare
  // orders all six fields. Adding 32768 keeps negative years in order: year -1 becomes 32767 and
  // year 0 becomes 32768.
  return ((udint8)(udint2)(v.year + 32768) << 40) | ((udint8)v.month << 32) |
         ((udint8)v.day << 24) | ((udint8)v.hour << 16) | ((udint8)v.minute << 8) | v.second;
}
inline udint4 frac_of(const kxtime &v) {
  // Rebuilds the fraction from its split bytes, lowest byte first and frac_hi on top. Comparing
  // the bytes in storage order would let the least significant one decide.
  return (udint4)v.frac_lo[0] | ((udint4)v.frac_lo[1] << 8) | ((udint4)v.frac_lo[2] << 16) |
         ((udint4)v.frac_hi << 24);
}
struct PTimestamp : PDtBase {
  // The zone takes no part here: two values with the same fields and fraction are equal whatever
  // their tz holds.
  static sdint4 cmp(const Cell &a, const Cell &b) {
    udint8 x = dt_word(a), y = dt_word(b);
    if (x != y) return x < y ? -1 : 1;
    return cmp3(frac_of(a), frac_of(b));
  }
};
struct PTimeTz : PDtBase {
  // Both sides get a zone before the compare, so a value stored without one is ordered as if it
  // had been written in the library's zone. A change of global_dta_var.time_zone can therefore
  // change the order of such values.
  static sdint4 cmp(const Cell &a, const Cell &b) {
    return sgn(kxtime_time_tz_cmp(with_zone(a), with_zone(b), global_dta_var.time_zone));
  }
};
struct PDatetimeTz : PDtBase {
  static sdint4 cmp(const Cell &a, const Cell &b) {
    return sgn(kxtime_datetime_tz_cmp(with_zone(a), with_zone(b)));
  }
};
struct PIvym {
  using Cell = interval_ym;
  static const Cell &val(const void *p) { return static_cast<const dop_ivym *>(p)->v; }
  static sdint4 cmp(const Cell &a, const Cell &b) { return sgn(interval_ym_cmp(&a, &b)); }
};
struct PIvdt {
  using Cell = interval_dt;
  static const Cell &val(const void *p) { return static_cast<const dop_ivdt *>(p)->v; }
  static sdint4 cmp(const Cell &a, const Cell &b) { return sgn(interval_dt_cmp(&a, &b)); }
};
struct PRowid {
  using Cell = kxrd;
  static const Cell &val(const void *p) { return static_cast<const dop_rowid *>(p)->v; }
  static sdint4 cmp(const Cell &a, const Cell &b) { return sgn(kxrd_cmp(&a, &b)); }
};
struct PRealRowid : PRowid {
  // Looks at the row member alone, so two rowids that differ elsewhere still compare equal. The
  // accessor and cell type come from PRowid.
  static sdint4 cmp(const Cell &a, const Cell &b) { return cmp3(a.row, b.row); }
};

// States: 2 when the payloads decide, else the order of the states.
inline sdint4 state_order(udint4 ls, udint4 rs) {
  // Nulls sort below low marks, and low marks below real values; two nulls, or two low marks, are
  // equal. A null against a low mark gives -1, for example. Callers must test for 2 before using
  // the result as an order.
  bool ln = DOP_IS_NULL(ls), rn = DOP_IS_NULL(rs);
  if (ln | rn) return ln && rn ? 0 : ln ? -1 : 1;
  bool lm = ls == DOP_STATE_LOW_MARK, rm = rs == DOP_STATE_LOW_MARK;
  if (lm | rm) return lm && rm ? 0 : lm ? -1 : 1;
  return 2;
}
// Relies on each typed value starting with its 4-byte state word, so the state can be read before
// the type is known.
inline udint4 st(const void *p) { return *static_cast<const udint4 *>(p); }

template <class P>
inline sdint4 plain(const void *l, const void *r) {
  // The payloads are touched only when the states leave the order open, since a null's payload
  // says nothing about its place.
  sdint4 s = state_order(st(l), st(r));
  return s != 2 ? s : P::cmp(P::val(l), P::val(r));
}
template <class P>
inline sdint4 desc(const void *l, const void *r) {
  // Only the payload result is negated. Nulls and low marks thus still come first in descending
  // order: null against 5 is -1 here just as in plain, while 3 against 5 turns from -1 to 1.
  sdint4 s = state_order(st(l), st(r));
  return s != 2 ? s : -P::cmp(P::val(l), P::val(r));
}
// Skips the state words on both sides. Callers must have ruled out nulls and low marks, or
// leftover payload bytes decide the order.
template <class P>
inline sdint4 wn(const void *l, const void *r) {
  return P::cmp(P::val(l), P::val(r));
}
// The left side is a typed value and the right side a bare cell of type P::Cell with no state
// word. Nulls in either must be handled by the caller.
template <class P>
inline sdint4 ex(const void *l, const void *cell) {
  typename P::Cell c;
  memcpy(&c, cell, sizeof c);  // cells of 13 or 30 bytes are not aligned
  return P::cmp(P::val(l), c);
}

inline const dop_str *S(const void *p) { return static_cast<const dop_str *>(p); }
// Flips only 1 and -1 and passes anything else through, so a special result such as 2 keeps its
// meaning in the descending forms, where a plain minus would turn it into -2.
inline sdint4 swap_sign(sdint4 c) { return c == 1 ? -1 : c == -1 ? 1 : c; }

// Binary of a typed value against a raw cell.
inline sdint4 bin_vs_cell(rt_env *s, const dop_str *v, const colstr *c) {
  // The cell's data pointer is used directly; only the typed side can hold its bytes inline and
  // needs sbytes.
  return dta_cmp_bin3(s, sbytes(v), v->len, c->data, c->len);
}

sdint4 lob_order(const dop_str *l, const dop_str *r) {
  // Length decides before content, so this is not dictionary order: "b" sorts before "aa". It
  // gives the LOB compares a fixed order when no hook can be used or a hook fails.
  if (l->len != r->len) return l->len < r->len ? -1 : 1;
  return l->len ? sgn(memcmp(sbytes(l), sbytes(r), l->len)) : 0;
}

inline bool blank_pad(rt_env *s) {
  // The library-wide mode is tested first; the session is asked only when that mode is not 1.
  // Either one is enough to make blanks count.
  return global_dta_var.blank_pad_mode == 1 || dta_var_get_space_compare_mode(s) == 1;
}

}  // namespace

// The sign of memcmp without a call up to 64 bytes: 16 bytes at a time
// (SSE2), then words, then bytes; longer strings go to memcmp.
sdint4 dta_cmp_bytes(const udbyte *a, const udbyte *b, udint4 n) {
  if (n > 64) {
    int c = memcmp(a, b, n);
    return (c > 0) - (c < 0);
  }
#if defined(__SSE2__)
  // Leaves at most 15 bytes for the loops below. Without SSE2 those loops handle the whole length
  // and give the same result.
  for (; n >= 16; a += 16, b += 16, n -= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
    // Equal bytes set their mask bit, so the XOR leaves a bit for each byte that differs.
    // Differences at bytes 3 and 9 give 0x208.
    unsigned diff = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) ^ 0xFFFFu;
    if (diff) {
      // The lowest set bit is the first differing byte in memory order, 3 for a mask of 0x208, and
      // memcmp's sign depends on that byte alone.
      unsigned i = (unsigned)__builtin_ctz(diff);
      return a[i] < b[i] ? -1 : 1;
    }
  }
#endif
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    udint8 x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    // On a little-endian machine the first byte loads as the least significant one, so the words
    // are swapped before ordering. For bytes 01 FF against 02 00 the unswapped words would compare
    // as FF01 to 0002 and give the wrong sign. Equality needs no swap.
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  }
  // At most 7 bytes are left here. A length of 0 runs none of the loops and returns 0 without
  // reading either pointer.
  for (; n > 0; a++, b++, n--)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

extern "C" {

sdint4 dta_cmp_str3(rt_env *s, const udbyte *a, udint4 a_len, udint4 a_blanks, const udbyte *b,
                    udint4 b_len, udint4 b_blanks, udint2 flags, sdint4 with_blank) {
  // The common prefix is compared first and decides if it differs; lengths and blank counts matter
  // only after that. With an empty side there is no prefix and no compare call.
  udint4 n = a_len < b_len ? a_len : b_len;
  if (n) {
    // Flag 0x100 selects a plain byte compare. Otherwise the multibyte routine gets the session
    // and the flags to apply its own rules.
    sdint4 c = (flags & 0x100)
                   ? dta_cmp_bytes(a, b, n)
                   : kx_mbsncmp_with_flag_f(s, reinterpret_cast<const char *>(a),
                                            reinterpret_cast<const char *>(b), n, flags);
    if (c != 0) return c > 0 ? 1 : -1;
  }
  // Equal lengths and equal bytes leave only the trailing blank counts, which matter just when
  // with_blank is set. "ab" with 0 blanks against "ab" with 3 gives 0 without it and -1 with it.
  if (a_len == b_len) {
    if (!with_blank || a_blanks == b_blanks) return 0;
    return a_blanks < b_blanks ? -1 : 1;
  }
  // One string is a prefix of the other. The blank counts go along because the shorter side's
  // blanks may face real characters of the longer one. with_blank is not passed on, so both modes
  // take the same path here.
  return dta_str_cmp_phase2(s, a, a_len, a_blanks, b, b_len, b_blanks);
}

sdint4 dta_cmp_bin3(rt_env *s, const udbyte *a, udint4 a_len, const udbyte *b, udint4 b_len) {
  // Empty values are settled on their original lengths, before any zero bytes are trimmed: an
  // empty value sorts before a single 00 byte in every mode.
  if (a_len == 0) return b_len == 0 ? 0 : -1;
  if (b_len == 0) return 1;
  // In compatible mode 3 trailing zero bytes do not count: 41 00 00 against 41 is equal there, but
  // gives 1 in other modes by length. Only the local lengths shrink; the data stays untouched.
  if (dta_var_get_compatible_mode(s) == 3) {
    while (a_len > 0 && a[a_len - 1] == 0) a_len--;
    while (b_len > 0 && b[b_len - 1] == 0) b_len--;
  }
  // Can be 0 only after trimming, when a value held nothing but zero bytes; the length compare
  // then decides.
  udint4 n = a_len < b_len ? a_len : b_len;
  if (n) {
    int c = memcmp(a, b, n);
    if (c != 0) return c > 0 ? 1 : -1;
  }
  return cmp3(a_len, b_len);
}

sdint4 dta_cmp_lob_values(rt_env *s, const dop_str *l, const dop_str *r, sdint4 is_text,
                          sdint4 json, const char *name) {
  // Dispatches to the host's hooks, since only they know how to compare LOB contents. The result
  // starts as 0 for LOBs but is set to 2 for JSON, so a JSON hook that succeeds without writing a
  // result yields 2 and not "equal".
  sdint4 res = 0, rc = 0;
  if (json) {
    auto fn = DTA_HOOK_FN(dta_hook_json_cmp_fn, DTA_HOOK_JSON_CMP);
    if (fn == nullptr) return lob_order(l, r);
    res = 2;
    rc = fn(s, l, r, &res);
  } else {
    // The host context hangs off the session. Without a session, a context or a hook, the values
    // are ordered by length and then bytes.
    void *ctx = s != nullptr ? s->host2 : nullptr;
    auto fn = DTA_HOOK_FN(dta_hook_lob_cmp_fn, DTA_HOOK_LOB_CMP);
    if (ctx == nullptr || fn == nullptr) return lob_order(l, r);
    void *handle;
    // The context begins with a handle, and the hook is also given the address 8 bytes in, so the
    // host must keep that layout. The copy avoids assuming that ctx is aligned for a pointer.
    memcpy(&handle, ctx, sizeof handle);
    rc =
        fn(s, handle, static_cast<udbyte *>(ctx) + 8, l, r, DTA_CMP_LOB_LIMIT, 0, 0, is_text, &res);
  }
  // Only a negative code counts as failure. The error is pushed under the caller's name, and the
  // fallback order is returned, so the result alone does not show that the hook failed; callers
  // must look at the error stack.
  if (rc < 0) {
    kxerr_stk_push(s, rc, name, KXERR_TYPE_DEFAULT);
    return lob_order(l, r);
  }
  return res;
}

// Generates four comparators per payload type with one shared signature, so they fit the tables
// below. Session and flags are ignored: these types order the same way in every session apart from
// the library's time zone.
#define DTA_CMP_DEFINE(w, P)                                                                    \
  sdint4 dta_cmp_##w(rt_env *, const void *l, const void *r, udint2) { return plain<P>(l, r); } \
  sdint4 dta_cmp_##w##_desc(rt_env *, const void *l, const void *r, udint2) {                   \
    return desc<P>(l, r);                                                                       \
  }                                                                                             \
  sdint4 dta_cmp_##w##_without_nullflag(rt_env *, const void *l, const void *r, udint2) {       \
    return wn<P>(l, r);                                                                         \
  }                                                                                             \
  sdint4 dta_cmp_##w##_ex(rt_env *, const void *l, const void *r, udint2) { return ex<P>(l, r); }
// Kept as a separate macro because rowid gets no such form. The plain minus is enough, since the
// payload compares yield only -1, 0 or 1.
#define DTA_CMP_DEFINE_DESC_WN(w, P)                                                           \
  sdint4 dta_cmp_##w##_desc_without_nullflag(rt_env *, const void *l, const void *r, udint2) { \
    return -wn<P>(l, r);                                                                       \
  }

// The first argument becomes part of the function name and the tables below refer to those names,
// so a renamed or dropped line here breaks them at build time.
DTA_CMP_DEFINE(int, PInt)
DTA_CMP_DEFINE(int64, PInt64)
DTA_CMP_DEFINE(float, PFloat)
DTA_CMP_DEFINE(double, PDouble)
DTA_CMP_DEFINE(dec, PDec)
DTA_CMP_DEFINE(date, PDate)
DTA_CMP_DEFINE(time, PTime)
DTA_CMP_DEFINE(timestamp, PTimestamp)
DTA_CMP_DEFINE(time_tz, PTimeTz)
DTA_CMP_DEFINE(datetime_tz, PDatetimeTz)
DTA_CMP_DEFINE(ivym, PIvym)
DTA_CMP_DEFINE(ivdt, PIvdt)
DTA_CMP_DEFINE(rowid, PRowid)
DTA_CMP_DEFINE_DESC_WN(int, PInt)
DTA_CMP_DEFINE_DESC_WN(int64, PInt64)
DTA_CMP_DEFINE_DESC_WN(float, PFloat)
DTA_CMP_DEFINE_DESC_WN(double, PDouble)
DTA_CMP_DEFINE_DESC_WN(dec, PDec)
DTA_CMP_DEFINE_DESC_WN(date, PDate)
DTA_CMP_DEFINE_DESC_WN(time, PTime)
DTA_CMP_DEFINE_DESC_WN(timestamp, PTimestamp)
DTA_CMP_DEFINE_DESC_WN(time_tz, PTimeTz)
DTA_CMP_DEFINE_DESC_WN(datetime_tz, PDatetimeTz)
DTA_CMP_DEFINE_DESC_WN(ivym, PIvym)
DTA_CMP_DEFINE_DESC_WN(ivdt, PIvdt)
#undef DTA_CMP_DEFINE
#undef DTA_CMP_DEFINE_DESC_WN

sdint4 dta_cmp_int_not_null(rt_env *, const void *l, const void *r, udint2) {
  return wn<PInt>(l, r);
}
sdint4 dta_cmp_int64_not_null(rt_env *, const void *l, const void *r, udint2) {
  return wn<PInt64>(l, r);
}
sdint4 dta_cmp_real_rowid(rt_env *, const void *l, const void *r, udint2) {
  // The tables hold dta_cmp_rowid instead, so no lookup returns this one; code that wants ordering
  // by row alone has to name it.
  return plain<PRealRowid>(l, r);
}
sdint4 dta_cmp_real_rowid_desc(rt_env *, const void *l, const void *r, udint2) {
  return desc<PRealRowid>(l, r);
}

// ---- strings ----------------------------------------------------------------

sdint4 dta_cmp_str(rt_env *s, const void *l, const void *r, udint2 flags) {
  sdint4 o = state_order(st(l), st(r));
  if (o != 2) return o;
  // Bytewise and of equal lengths and counts: the bytes decide alone.
  const dop_str *a = S(l), *b = S(r);
  if ((flags & 0x100) && a->len == b->len && a->n_blanks == b->n_blanks)
    return dta_cmp_bytes(sbytes(a), sbytes(b), a->len);
  // Reached also for equal bytes with different blank counts, such as "ab" with 1 and 2 blanks,
  // because the shortcut above cannot tell whether the blanks matter.
  return nstr_cmp(s, a, b, flags);
}
sdint4 dta_cmp_str_desc(rt_env *s, const void *l, const void *r, udint2 flags) {
  sdint4 o = state_order(st(l), st(r));
  // The state order is returned unswapped, so nulls stay first in descending string order too.
  return o != 2 ? o : swap_sign(nstr_cmp(s, S(l), S(r), flags));
}
sdint4 dta_cmp_str_without_nullflag(rt_env *s, const void *l, const void *r, udint2 flags) {
  return nstr_cmp_no_nullflag(s, S(l), S(r), flags);
}
sdint4 dta_cmp_str_desc_without_nullflag(rt_env *s, const void *l, const void *r, udint2 flags) {
  return swap_sign(nstr_cmp_no_nullflag(s, S(l), S(r), flags));
}
sdint4 dta_cmp_str_ex(rt_env *s, const void *l, const void *r, udint2 flags) {
  // The raw cell of a string is a colstr with its own pointer, length and blank count. Neither
  // side's state is read, and the final 0 makes blank counts irrelevant when the lengths match.
  const colstr *c = static_cast<const colstr *>(r);
  return dta_cmp_str3(s, sbytes(S(l)), S(l)->len, S(l)->n_blanks, c->data, c->len, c->n_blanks,
                      flags, 0);
}
sdint4 dta_cmp_str_with_blank(rt_env *s, const void *l, const void *r, udint2 flags) {
  sdint4 o = state_order(st(l), st(r));
  return o != 2 ? o : nstr_cmp_with_blank(s, S(l), S(r), flags);
}
sdint4 dta_cmp_str_desc_with_blank(rt_env *s, const void *l, const void *r, udint2 flags) {
  sdint4 o = state_order(st(l), st(r));
  return o != 2 ? o : swap_sign(nstr_cmp_with_blank(s, S(l), S(r), flags));
}
sdint4 dta_cmp_str_with_blank_without_nullflag(rt_env *s, const void *l, const void *r,
                                               udint2 flags) {
  return nstr_cmp_with_blank_no_nullflag(s, S(l), S(r), flags);
}
sdint4 dta_cmp_str_ex_with_blank(rt_env *s, const void *l, const void *r, udint2 flags) {
  const colstr *c = static_cast<const colstr *>(r);
  // Differs from dta_cmp_str_ex only in the final 1, which makes blank counts break a tie between
  // strings of equal length and bytes.
  return dta_cmp_str3(s, sbytes(S(l)), S(l)->len, S(l)->n_blanks, c->data, c->len, c->n_blanks,
                      flags, 1);
}

// ---- binaries ---------------------------------------------------------------

sdint4 dta_cmp_bin(rt_env *s, const void *l, const void *r, udint2) {
  sdint4 o = state_order(st(l), st(r));
  return o != 2 ? o : nbin_cmp(s, S(l), S(r));
}
sdint4 dta_cmp_bin_desc(rt_env *s, const void *l, const void *r, udint2) {
  sdint4 o = state_order(st(l), st(r));
  return o != 2 ? o : swap_sign(nbin_cmp(s, S(l), S(r)));
}
sdint4 dta_cmp_bin_without_nullflag(rt_env *s, const void *l, const void *r, udint2) {
  // Goes straight to the byte routine with the inline or external bytes of both sides, so the zero
  // trimming of compatible mode 3 applies here as well.
  return dta_cmp_bin3(s, sbytes(S(l)), S(l)->len, sbytes(S(r)), S(r)->len);
}
sdint4 dta_cmp_bin_ex(rt_env *s, const void *l, const void *r, udint2) {
  return bin_vs_cell(s, S(l), static_cast<const colstr *>(r));
}

// ---- LOBs -------------------------------------------------------------------

sdint4 dta_cmp_clob(rt_env *s, const void *l, const void *r, udint2) {
  sdint4 o = state_order(st(l), st(r));
  return o != 2 ? o : dta_cmp_lob_values(s, S(l), S(r), 1, 0, "dta_cmp_clob");
}
sdint4 dta_cmp_clob_without_nullflag(rt_env *s, const void *l, const void *r, udint2) {
  return dta_cmp_lob_values(s, S(l), S(r), 1, 0, "dta_cmp_clob_without_nullflag");
}
sdint4 dta_cmp_clob_ex(rt_env *s, const void *l, const void *r, udint2) {
  // The LOB compare takes two typed values, so the cell is first turned into a temporary one. It
  // lives on this stack frame, and nothing may keep a pointer to it after the call.
  dop_str v;
  bdta3_colstr_to_nstr_fast(static_cast<const colstr *>(r), &v);
  return dta_cmp_lob_values(s, S(l), &v, 1, 0, "dta_cmp_clob_ex");
}
sdint4 dta_cmp_jsonb(rt_env *s, const void *l, const void *r, udint2) {
  sdint4 o = state_order(st(l), st(r));
  if (o != 2) return o;
  auto fn = DTA_HOOK_FN(dta_hook_json_cmp_fn, DTA_HOOK_JSON_CMP);
  if (fn == nullptr) return lob_order(S(l), S(r));
  // Starting from 2 lets a result that was never written be told apart from a real order.
  sdint4 res = 2;
  sdint4 rc = fn(s, l, r, &res);
  if (rc < 0) {
    kxerr_stk_push(s, rc, "dta_cmp_jsonb", KXERR_TYPE_DEFAULT);
    // A failed hook yields 2 here, not the fallback order of dta_cmp_lob_values. Callers must
    // check for 2 before treating the result as less, equal or greater.
    return 2;
  }
  return res;
}
sdint4 dta_cmp_blob(rt_env *s, const void *l, const void *r, udint2 flags) {
  sdint4 o = state_order(st(l), st(r));
  if (o != 2) return o;
  // Tested before the JSON flag, so without a host context a blob marked as JSON is also ordered
  // by length and bytes.
  if (s == nullptr || s->host2 == nullptr) return lob_order(S(l), S(r));
  // The JSON compare checks the states again and reaches the same answer, 2, as both are known to
  // be real values by now.
  if (flags & DTA_CMP_FLAG_JSON) return dta_cmp_jsonb(s, l, r, flags);
  return dta_cmp_lob_values(s, S(l), S(r), 0, 0, "dta_cmp_blob");
}
sdint4 dta_cmp_blob_without_nullflag(rt_env *s, const void *l, const void *r, udint2) {
  // The flags are dropped, so unlike dta_cmp_blob this form compares a blob marked as JSON as a
  // plain LOB.
  return dta_cmp_lob_values(s, S(l), S(r), 0, 0, "dta_cmp_blob_without_nullflag");
}
sdint4 dta_cmp_blob_ex(rt_env *s, const void *l, const void *r, udint2) {
  dop_str v;
  bdta3_colstr_to_nstr_fast(static_cast<const colstr *>(r), &v);
  return dta_cmp_lob_values(s, S(l), &v, 0, 0, "dta_cmp_blob_ex");
}

}  // extern "C"

// ---- position fractions -----------------------------------------------------

namespace {

// Tells how far v lies between low and high: 15 between 10 and 30 gives 5 / 20 = 0.25. The result
// is not limited to 0..1, so 40 gives 1.5. Each operand is converted before subtracting, so the
// integer difference cannot overflow.
template <class T>
double ratio(T low, T v, T high) {
  // Equal bounds would divide by zero; 1.0 is the agreed answer for an empty range in all these
  // fractions.
  if (high == low) return 1.0;
  return ((double)v - (double)low) / ((double)high - (double)low);
}

// Works in double for both float types; the caller passes the overflow test that fits its own
// type.
double float_ratio(double low, double v, double high, sdint4 (*over)(double)) {
  double range = high - low;
  if (range == 0) return 1.0;
  double diff = v - low;
  // Infinite bounds can make a difference NaN, as infinity minus infinity does, or overflow. No
  // useful fraction exists then, and 1.0 is returned instead of passing NaN on.
  if (std::isnan(diff) || std::isnan(range) || over(diff) || over(range)) return 1.0;
  return diff / range;
}

// Byte-string fraction over the first bytes of the three values.
double bytes_ratio(const dop_str *lo, const dop_str *v, const dop_str *hi, bool cap) {
  const udbyte *l = sbytes(lo), *x = sbytes(v), *h = sbytes(hi);
  // The first pass may read only bytes that all three values have. The cap of 20 also keeps the
  // numbers finite: even 40 base-256 digits stay near 2^320, far below the limit of a double.
  udint4 n = lo->len;
  if (v->len < n) n = v->len;
  if (hi->len < n) n = hi->len;
  if (n > 20) n = 20;
  double num = 0, den = 0;
  for (udint4 i = 0; i < n; i++) {
    // Builds base-256 numbers from the byte differences, first byte most significant. For low
    // "aa", v "ab" and high "ba" the digits are 0,1 and 1,0, so num is 1, den is 256 and the
    // fraction is 1/256. Digits may be negative, hence the casts to int.
    num = num * 256 + ((int)x[i] - (int)l[i]);
    den = den * 256 + ((int)h[i] - (int)l[i]);
  }
  // Limits the fraction at the top only and only on request; a value below low can still give a
  // negative result.
  auto done = [cap](double q) { return cap && q > 1.0 ? 1.0 : q; };
  // den stays 0 when low and high share their first n bytes, and the later bytes have to decide.
  if (den != 0) return done(num / den);
  if (hi->len == v->len) return 1.0;
  // Counts what both v and high still have after n, so the second pass stays inside both. low
  // plays no part any more. For low "ab", v "ab2" and high "abdz", n is 2 and k is 1, and the
  // bytes 50 and 100 give 0.5.
  udint4 k = (hi->len < v->len ? hi->len : v->len) - n;
  if (k == 0) return 0.0;
  udint4 m = k < 20 ? k : 20;
  for (udint4 i = n; i < n + m; i++) {
    num = num * 256 + x[i];
    den = den * 256 + h[i];
  }
  return den != 0 ? done(num / den) : 1.0;
}

// Whole seconds of v - low and high - low as intervals of the type word.
double time_ratio(rt_env *s, const kxtime &low, const kxtime &v, const kxtime &high, udint4 word,
                  bool zoned) {
  interval_dt d1{}, d2{};
  // Both differences go through the same routine and type word, so their totals are in the same
  // unit and can be divided.
  if (zoned) {
    datetime_sub_datetime_into_interval_dttz(s, v, low, &d1, word);
    datetime_sub_datetime_into_interval_dttz(s, high, low, &d2, word);
  } else {
    datetime_sub_datetime_into_interval_dt(s, v, low, &d1, word);
    datetime_sub_datetime_into_interval_dt(s, high, low, &d2, word);
  }
  sdint8 a = kxtime_iv_dt_sum(&d1), b = kxtime_iv_dt_sum(&d2);
  return b == 0 ? 1.0 : (double)a / (double)b;
}

inline bool has_zone(const kxtime &v) { return v.tz != KXTIME_TZ_NONE; }

constexpr udint4 kHourToSecond = 2448;
constexpr udint4 kDayToSecond = 1680;

}  // namespace

extern "C" {

// None of the fraction functions look at state words, so all three values must be non-null and of
// the type the function reads.
double dta_cmp_percent_int(rt_env *, const void *lo, const void *v, const void *hi) {
  return ratio(PInt::val(lo), PInt::val(v), PInt::val(hi));
}
double dta_cmp_percent_int64(rt_env *, const void *lo, const void *v, const void *hi) {
  return ratio(PInt64::val(lo), PInt64::val(v), PInt64::val(hi));
}
double dta_cmp_percent_float(rt_env *, const void *lo, const void *v, const void *hi) {
  // The floats are widened for the arithmetic, but the overflow test is the one for float, so a
  // difference that only a double can hold still counts as overflow.
  return float_ratio(PFloat::val(lo), PFloat::val(v), PFloat::val(hi), ntype_is_float_overflow);
}
double dta_cmp_percent_double(rt_env *, const void *lo, const void *v, const void *hi) {
  return float_ratio(PDouble::val(lo), PDouble::val(v), PDouble::val(hi), ntype_is_double_overflow);
}
double dta_cmp_percent_dec(rt_env *s, const void *lo, const void *v, const void *hi) {
  xdec d1, d2, q;
  xdec_sub(&PDec::val(v), &PDec::val(lo), &d1);
  xdec_sub(&PDec::val(hi), &PDec::val(lo), &d2);
  // The range is checked before the division, which would otherwise have a zero divisor.
  if (d2.sign == XDEC_SIGN_ZERO) return 1.0;
  xdec_div(&d1, &d2, &q);
  sdint4 code = 0;
  return xdec_get_double(s, &q, &code, 0);
}
double dta_cmp_percent_date(rt_env *, const void *lo, const void *v, const void *hi) {
  // Dates become day numbers, so the fraction is linear across months of different length. For 1,
  // 11 and 31 January the result is 10 / 30, about 0.33. Any time of day in the values is ignored.
  auto days = [](const void *p) {
    sdint4 y, m, d;
    kxtime_decode_date(PDate::val(p), &y, &m, &d);
    return (double)kxtime_calc_n_days_from_zero(y, m, d);
  };
  double l = days(lo), h = days(hi);
  if (l == h) return 1.0;
  return (days(v) - l) / (h - l);
}
double dta_cmp_percent_time(rt_env *s, const void *lo, const void *v, const void *hi) {
  const kxtime &x = PDate::val(v);
  // The zone of the middle value alone selects the zoned or unzoned subtraction for both
  // differences; the bounds' zones are not consulted.
  return time_ratio(s, PDate::val(lo), x, PDate::val(hi), kHourToSecond, has_zone(x));
}
double dta_cmp_percent_timestamp(rt_env *s, const void *lo, const void *v, const void *hi) {
  const kxtime &x = PDate::val(v);
  // Also serves the types with a zone in the table below, which is why the zone test is made on
  // each call and not fixed by type.
  return time_ratio(s, PDate::val(lo), x, PDate::val(hi), kDayToSecond, has_zone(x));
}
double dta_cmp_percent_ivdt(rt_env *, const void *lo, const void *v, const void *hi) {
  interval_dt d1{}, d2{};
  // Both differences are taken from lo and reduced to a single total before dividing, since
  // intervals made of several fields cannot be divided directly.
  interval_dt_sub(&PIvdt::val(v), &PIvdt::val(lo), &d1);
  interval_dt_sub(&PIvdt::val(hi), &PIvdt::val(lo), &d2);
  sdint8 a = kxtime_iv_dt_sum(&d1), b = kxtime_iv_dt_sum(&d2);
  return b == 0 ? 1.0 : (double)a / (double)b;
}
double dta_cmp_percent_ivym(rt_env *, const void *lo, const void *v, const void *hi) {
  interval_ym d1{}, d2{};
  interval_ym_sub(&PIvym::val(v), &PIvym::val(lo), &d1);
  interval_ym_sub(&PIvym::val(hi), &PIvym::val(lo), &d2);
  sdint4 a = kxtime_iv_ym_sum(&d1), b = kxtime_iv_ym_sum(&d2);
  return b == 0 ? 1.0 : (double)a / (double)b;
}
double dta_cmp_percent_str(rt_env *, const void *lo, const void *v, const void *hi) {
  // Capped at 1.0, so a string above the high bound counts as lying on it. Blank counts are not
  // considered, only stored bytes.
  return bytes_ratio(S(lo), S(v), S(hi), true);
}
double dta_cmp_percent_bin(rt_env *, const void *lo, const void *v, const void *hi) {
  // Not capped, unlike strings: a binary above the high bound gives a fraction greater than 1.0.
  return bytes_ratio(S(lo), S(v), S(hi), false);
}

// ---- tables and lookups -----------------------------------------------------

const dta_cmp_fun dta_cmp_fun_cluster[DTA_CMP_N_CODES] = {
    dta_cmp_str,       dta_cmp_str,  dta_cmp_str,       dta_cmp_int,
    nullptr,           dta_cmp_int,  dta_cmp_int,       dta_cmp_int,
    dta_cmp_int64,     dta_cmp_dec,  dta_cmp_float,     dta_cmp_double,
    dta_cmp_blob,      nullptr,      dta_cmp_date,      dta_cmp_time,
    dta_cmp_timestamp, dta_cmp_bin,  dta_cmp_bin,       dta_cmp_clob,
    dta_cmp_ivym,      dta_cmp_ivdt, dta_cmp_time_tz,   dta_cmp_datetime_tz,
    dta_cmp_dec,       dta_cmp_dec,  dta_cmp_timestamp, dta_cmp_datetime_tz,
    dta_cmp_rowid,     nullptr,      dta_cmp_str,
};
// Differs from dta_cmp_fun_cluster only in the string slots. The position in each table is the
// type code, so an entry added or moved in one must be matched in the others. Codes 4, 13 and 29
// have no comparator.
const dta_cmp_fun dta_cmp_with_blank_fun_cluster[DTA_CMP_N_CODES] = {
    dta_cmp_str_with_blank,
    dta_cmp_str_with_blank,
    dta_cmp_str_with_blank,
    dta_cmp_int,
    nullptr,
    dta_cmp_int,
    dta_cmp_int,
    dta_cmp_int,
    dta_cmp_int64,
    dta_cmp_dec,
    dta_cmp_float,
    dta_cmp_double,
    dta_cmp_blob,
    nullptr,
    dta_cmp_date,
    dta_cmp_time,
    dta_cmp_timestamp,
    dta_cmp_bin,
    dta_cmp_bin,
    dta_cmp_clob,
    dta_cmp_ivym,
    dta_cmp_ivdt,
    dta_cmp_time_tz,
    dta_cmp_datetime_tz,
    dta_cmp_dec,
    dta_cmp_dec,
    dta_cmp_timestamp,
    dta_cmp_datetime_tz,
    dta_cmp_rowid,
    nullptr,
    dta_cmp_str_with_blank,
};
// The right operand of these must be a raw batch cell, not a typed value. Their signature is the
// same as that of the other tables, so the compiler does not catch a mix-up.
const dta_cmp_fun dta_cmp_fun_ex_cluster[DTA_CMP_N_CODES] = {
    dta_cmp_str_ex,
    dta_cmp_str_ex,
    dta_cmp_str_ex,
    dta_cmp_int_ex,
    nullptr,
    dta_cmp_int_ex,
    dta_cmp_int_ex,
    dta_cmp_int_ex,
    dta_cmp_int64_ex,
    dta_cmp_dec_ex,
    dta_cmp_float_ex,
    dta_cmp_double_ex,
    dta_cmp_blob_ex,
    nullptr,
    dta_cmp_date_ex,
    dta_cmp_time_ex,
    dta_cmp_timestamp_ex,
    dta_cmp_bin_ex,
    dta_cmp_bin_ex,
    dta_cmp_clob_ex,
    dta_cmp_ivym_ex,
    dta_cmp_ivdt_ex,
    dta_cmp_time_tz_ex,
    dta_cmp_datetime_tz_ex,
    dta_cmp_dec_ex,
    dta_cmp_dec_ex,
    dta_cmp_timestamp_ex,
    dta_cmp_datetime_tz_ex,
    dta_cmp_rowid_ex,
    nullptr,
    dta_cmp_str_ex,
};
// For operands already known to hold real values; using this table on nulls would compare
// meaningless payloads.
const dta_cmp_fun dta_cmp_fun_without_nullflag_cluster[DTA_CMP_N_CODES] = {
    dta_cmp_str_without_nullflag,
    dta_cmp_str_without_nullflag,
    dta_cmp_str_without_nullflag,
    dta_cmp_int_without_nullflag,
    nullptr,
    dta_cmp_int_without_nullflag,
    dta_cmp_int_without_nullflag,
    dta_cmp_int_without_nullflag,
    dta_cmp_int64_without_nullflag,
    dta_cmp_dec_without_nullflag,
    dta_cmp_float_without_nullflag,
    dta_cmp_double_without_nullflag,
    dta_cmp_blob_without_nullflag,
    nullptr,
    dta_cmp_date_without_nullflag,
    dta_cmp_time_without_nullflag,
    dta_cmp_timestamp_without_nullflag,
    dta_cmp_bin_without_nullflag,
    dta_cmp_bin_without_nullflag,
    dta_cmp_clob_without_nullflag,
    dta_cmp_ivym_without_nullflag,
    dta_cmp_ivdt_without_nullflag,
    dta_cmp_time_tz_without_nullflag,
    dta_cmp_datetime_tz_without_nullflag,
    dta_cmp_dec_without_nullflag,
    dta_cmp_dec_without_nullflag,
    dta_cmp_timestamp_without_nullflag,
    dta_cmp_datetime_tz_without_nullflag,
    dta_cmp_rowid_without_nullflag,
    nullptr,
    dta_cmp_str_without_nullflag,
};
// Blob, clob and rowid have no fraction, so their slots 12, 19 and 28 are null on top of the codes
// without a comparator. Types with a zone share the plain time and timestamp functions.
const dta_cmp_percent_fun dta_cmp_percent_fun_cluster[DTA_CMP_PERCENT_N_CODES] = {
    dta_cmp_percent_str,
    dta_cmp_percent_str,
    dta_cmp_percent_str,
    dta_cmp_percent_int,
    nullptr,
    dta_cmp_percent_int,
    dta_cmp_percent_int,
    dta_cmp_percent_int,
    dta_cmp_percent_int64,
    dta_cmp_percent_dec,
    dta_cmp_percent_float,
    dta_cmp_percent_double,
    nullptr,
    nullptr,
    dta_cmp_percent_date,
    dta_cmp_percent_time,
    dta_cmp_percent_timestamp,
    dta_cmp_percent_bin,
    dta_cmp_percent_bin,
    nullptr,
    dta_cmp_percent_ivym,
    dta_cmp_percent_ivdt,
    dta_cmp_percent_time,
    dta_cmp_percent_timestamp,
    dta_cmp_percent_dec,
    dta_cmp_percent_dec,
    dta_cmp_percent_timestamp,
    dta_cmp_percent_timestamp,
    nullptr,
    nullptr,
};

dta_cmp_fun dta_cmp_fun_search(rt_env *s, udint2 type) {
  // A null result can also come from an empty slot within the table, so callers must test for it
  // even when the code is in range.
  if (type >= DTA_CMP_N_CODES) return nullptr;
  // Only this one type code reacts to the blank mode; other string codes keep their table entry.
  // The choice is made at lookup time, so a comparator held across a mode change keeps the old
  // behaviour.
  if (type == NTYPE_VARCHAR && blank_pad(s)) return dta_cmp_str_with_blank;
  return dta_cmp_fun_cluster[type];
}
dta_cmp_fun dta_cmp_fun_search_ex(udint2 type) {
  if (type >= DTA_CMP_N_CODES) return nullptr;
  // There is no session here, so only the library-wide mode counts; a session's own space compare
  // setting has no effect on this lookup.
  if (type == NTYPE_VARCHAR && global_dta_var.blank_pad_mode == 1) return dta_cmp_str_with_blank;
  return dta_cmp_fun_cluster[type];
}
dta_cmp_fun dta_cmp_with_blank_fun_search(udint2 type) {
  return type < DTA_CMP_N_CODES ? dta_cmp_with_blank_fun_cluster[type] : nullptr;
}
dta_cmp_fun dta_cmp_fun_ex_search(rt_env *s, udint2 type) {
  if (type >= DTA_CMP_N_CODES) return nullptr;
  // Follows the same rule as dta_cmp_fun_search, so typed values and raw cells of one column are
  // ordered alike in a given session.
  if (type == NTYPE_VARCHAR && blank_pad(s)) return dta_cmp_str_ex_with_blank;
  return dta_cmp_fun_ex_cluster[type];
}
dta_cmp_fun dta_cmp_fun_ex_search2(udint2 type) {
  if (type >= DTA_CMP_N_CODES) return nullptr;
  // Takes the blank-counting form whatever the modes say, so its result can differ from
  // dta_cmp_fun_ex_search for the same type.
  if (type == NTYPE_VARCHAR) return dta_cmp_str_ex_with_blank;
  return dta_cmp_fun_ex_cluster[type];
}
// Checked like the others: a code past the table gives none.
dta_cmp_fun dta_cmp_fun_without_nullflag_search(rt_env *s, udint2 type) {
  if (type >= DTA_CMP_N_CODES) return nullptr;
  if (type == NTYPE_VARCHAR && blank_pad(s)) return dta_cmp_str_with_blank_without_nullflag;
  return dta_cmp_fun_without_nullflag_cluster[type];
}
dta_cmp_percent_fun dta_cmp_percent_fun_search(udint2 type) {
  // Checked against this table's own size constant, not the one the comparator tables use.
  return type < DTA_CMP_PERCENT_N_CODES ? dta_cmp_percent_fun_cluster[type] : nullptr;
}

}  // extern "C"
