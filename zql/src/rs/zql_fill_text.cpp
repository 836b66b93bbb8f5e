// The column fill's loops of text columns and of date-times into text.
// See zql_fill_run.h.
#include <string.h>

#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "zql/src/rs/zql_fill_run.h"
#include "zql/src/types/zql_types_int.h"

namespace zql_fillrun {

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
const bool g_has_avx512bw = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}();
bool g_text_512 = true;  // zql_fill_text_512

// One value of len bytes at v into the element at d, len below 16 (kNarrow:
// an element of 16 bytes) or below 32: the bytes by a load under the mask
// of bytes 0 .. len - 1, stored with the terminator under bytes 0 .. len.
// Both masks come from comparing the byte positions with the length, which
// keeps the mask registers' moves off the value's path.
template <bool kNarrow>
__attribute__((always_inline, target("avx512bw,avx512vl"))) inline void put_text_512(
    const udbyte *v, sdint4 len, udbyte *d) {
  if (kNarrow) {
    const __m128i at = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i n = _mm_set1_epi8((char)len);
    const __m128i x = _mm_maskz_loadu_epi8(_mm_cmplt_epu8_mask(at, n), v);
    _mm_mask_storeu_epi8(d, _mm_cmple_epu8_mask(at, n), x);
  } else {
    const __m256i at = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i n = _mm256_set1_epi8((char)len);
    const __m256i x = _mm256_maskz_loadu_epi8(_mm256_cmplt_epu8_mask(at, n), v);
    _mm256_mask_storeu_epi8(d, _mm256_cmple_epu8_mask(at, n), x);
  }
}

// Server text into terminated elements of 16 to 32 bytes with AVX-512: the
// value's n bytes by a masked load (the bytes after them neither read nor
// faulted on, so no check of the block's end) and a masked store of them
// and the terminator, which leaves the element's bytes after the
// terminator as they were: the bytes text_blocks writes, without its masks,
// the element's old bytes or the end check. A value of cap bytes or more,
// or NULL, stops the loop for the plan.
template <bool kSep, bool kClean, bool kNarrow, bool kDecl>
__attribute__((noinline, target("avx512bw,avx512vl"))) udint4 text_loop_512(const tight_args &a,
                                                                            udint4 i, udint4 cap,
                                                                            slength decl) {
  const udbyte *base = a.base;
  const zql_fld_rec *fs = a.f;
  const size_t nc = a.nc;
  const udint4 m = a.m;
  const udbyte *state = a.state;
  const ptrdiff_t ds = a.ds, ls = a.ls, apart = a.apart;
  udbyte *d = a.d + (ptrdiff_t)i * ds;
  udbyte *li = a.li + (ptrdiff_t)i * ls;
  for (; i < m; i++, d += ds, li += ls) {
    if (!kClean && state[i] == run_log::kFailed) continue;
    const zql_fld_rec f = fs[i * nc];
    const sdint4 len = f.len;
    if ((udint4)len >= cap) return i;  // NULL (negative) too
    put_text_512<kNarrow>(base + f.at, len, d);
    const slength total = kDecl && decl > len ? decl : len;
    if (kSep) {
      *(slength *)li = 0;
      *(slength *)(li + apart) = total;
    } else {
      *(slength *)li = total;
    }
  }
  return m;
}

// The column through text_loop_512, or false (another binding of the
// lengths, or a processor without it).
bool text_512(col &x, const run &r, run_log &log, slength decl) {
  const zql_fill_elem &e = x.e0;
  if (!g_has_avx512bw || !g_text_512 || e.ind == nullptr || e.second != nullptr || x.sstep != 0 ||
      e.oct == nullptr || x.ostep != x.istep)
    return false;
  const udint4 cap = (udint4)e.buf_len;
  const bool sep = e.oct != e.ind, clean = !log.failed();
  auto walk = [&](auto tight) {
    if (sep) {
      usual_lens_walk<true>(x, r, log, tight);
    } else {
      usual_lens_walk<false>(x, r, log, tight);
    }
  };
  // Each binding's loop, for elements of 16 bytes (values of up to 15 and
  // the terminator in one 16-byte store) or more, and for columns with a
  // declared length (CHAR) or without.
  auto by_size = [&](auto sep_c, auto clean_c) {
    constexpr bool kS = decltype(sep_c)::value, kC = decltype(clean_c)::value;
    using T = std::true_type;
    using F = std::false_type;
    auto pick = [&](auto narrow, auto with_decl) {
      walk([=](const tight_args &a, udint4 i) {
        return text_loop_512<kS, kC, decltype(narrow)::value, decltype(with_decl)::value>(a, i, cap,
                                                                                          decl);
      });
    };
    if (cap <= 16) {
      if (decl > 0) return pick(T{}, T{});
      return pick(T{}, F{});
    }
    if (decl > 0) return pick(F{}, T{});
    pick(F{}, F{});
  };
  using T = std::true_type;
  using F = std::false_type;
  if (sep && clean)
    by_size(T{}, T{});
  else if (sep)
    by_size(T{}, F{});
  else if (clean)
    by_size(F{}, T{});
  else
    by_size(F{}, F{});
  return true;
}
#else
const bool g_has_avx512bw = false;
bool g_text_512 = false;
bool text_512(col &, const run &, run_log &, slength) { return false; }
#endif

// The declared length a text column's total length is at least (CHAR and
// VARCHAR2 columns), or 0.
slength text_decl(const col &x) {
  const dtype &t = x.ird->col.type;
  return (t.type == DT_CHAR || t.type == DT_VARCHAR2) ? t.len : 0;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Server text columns next to each other into terminated elements of one
// size from 16 to 32 bytes: a row's values of G of them in one pass, each
// copied as text_loop_512 copies it (text_group_blocks without the
// masks). A value the loop does not take (NULL, a text as long as its
// element or longer) stops it at row i and column *stop, as group_loop
// does.
struct text_group_args {
  group_args g;
  slength decl[kGroup];
  udint4 cap;
  const udbyte *end;  // the held block's
};

template <udint4 G, bool kSep, bool kClean, bool kNarrow, bool kDecl>
__attribute__((noinline, target("avx512bw,avx512vl"))) udint4 text_group_loop(
    const text_group_args &t, udint4 i, udint4 *stop) {
  const group_args &a = t.g;
  const udbyte *base = a.base;
  const zql_fld_rec *fs = a.f;
  const size_t nc = a.nc;
  const udint4 m = a.m, cap = t.cap;
  const udbyte *state = a.state;
  const ptrdiff_t ds = a.ds, ls = a.ls;
  ptrdiff_t dd[G], di[G], dl[G];
  slength decl[G];
  for (udint4 c = 0; c < G; c++) {
    dd[c] = a.dd[c];
    di[c] = a.di[c];
    dl[c] = a.dl[c];
    decl[c] = t.decl[c];
  }
  udbyte *d = a.d + (ptrdiff_t)i * ds;
  udbyte *li = a.li + (ptrdiff_t)i * ls;
  for (; i < m; i++, d += ds, li += ls) {
    if (!kClean && state[i] == run_log::kFailed) continue;
    const zql_fld_rec *row = fs + i * nc;
#pragma GCC unroll 8
    for (udint4 c = 0; c < G; c++) {
      const zql_fld_rec f = row[c];
      const sdint4 len = f.len;
      if ((udint4)len >= cap) {  // NULL (negative) too
        *stop = c;
        return i;
      }
      put_text_512<kNarrow>(base + f.at, len, d + dd[c]);
      const slength total = kDecl && decl[c] > len ? decl[c] : len;
      if (kSep) {
        *(slength *)(li + di[c]) = 0;
        *(slength *)(li + dl[c]) = total;
      } else {
        *(slength *)(li + di[c]) = total;
      }
    }
  }
  return m;
}

// put_text_blocks<false> of n bytes (below 16): the masks of the text and of
// the text and its terminator, one after the other, found from n by one
// shift (the length is not widened with its sign).
inline void put_text_block(const udbyte *v, udint4 n, udbyte *dst) {
  const char *mk = (const char *)zql_rbconv::kLeadMasks.m[16] + ((size_t)n << 4);
  const __m128i text = _mm_load_si128(reinterpret_cast<const __m128i *>(mk));
  const __m128i upto = _mm_load_si128(reinterpret_cast<const __m128i *>(mk + 16));
  const __m128i val = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v));
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst),
                   _mm_or_si128(_mm_and_si128(val, text), _mm_andnot_si128(upto, old)));
}

// The same without the byte masks: each value written as text_blocks
// writes it (one 16-byte block, kTwo: two), so a value whose element's
// bytes from its start run past the held block stops the loop too.
// kPacked: elements of 16 bytes laid out as group_packed says.
template <udint4 G, bool kSep, bool kClean, bool kTwo, bool kDecl, bool kPacked = false>
__attribute__((noinline)) udint4 text_group_blocks(const text_group_args &t, udint4 i,
                                                   udint4 *stop) {
  static_assert(!kPacked || !kTwo, "constant distances for 16-byte elements only");
  const group_args &a = t.g;
  const udbyte *base = a.base;
  const zql_fld_rec *fs = a.f;
  const size_t nc = a.nc;
  const udint4 m = a.m, cap = t.cap;
  const ptrdiff_t room = (t.end - base) - (ptrdiff_t)cap;  // the last value start that fits
  const udbyte *state = a.state;
  const ptrdiff_t ds = a.ds, ls = a.ls;
  ptrdiff_t dd[G], di[G], dl[G];
  slength decl[G];
  for (udint4 c = 0; c < G; c++) {
    dd[c] = kPacked ? (ptrdiff_t)c * 16 : a.dd[c];
    di[c] = kPacked ? (ptrdiff_t)(c * sizeof(slength)) : a.di[c];
    dl[c] = kPacked ? a.dl[0] + (ptrdiff_t)(c * sizeof(slength)) : a.dl[c];
    decl[c] = t.decl[c];
  }
  udbyte *d = a.d + (ptrdiff_t)i * ds;
  udbyte *li = a.li + (ptrdiff_t)i * ls;
  for (; i < m; i++, d += ds, li += ls) {
    if (!kClean && state[i] == run_log::kFailed) continue;
    const zql_fld_rec *row = fs + i * nc;
#pragma GCC unroll 8
    for (udint4 c = 0; c < G; c++) {
      const zql_fld_rec f = row[c];
      const sdint4 len = f.len;
      if ((udint4)len >= cap || (ptrdiff_t)f.at > room) {  // NULL (negative) too
        *stop = c;
        return i;
      }
      const slength n = (udint4)len;  // below cap
      if (kTwo) {
        zql_rbconv::put_text_blocks<true>(base + f.at, len, (char *)d + dd[c], (slength)cap);
      } else {
        put_text_block(base + f.at, (udint4)len, d + dd[c]);
      }
      const slength total = kDecl && decl[c] > n ? decl[c] : n;
      if (kSep) {
        *(slength *)(li + di[c]) = 0;
        *(slength *)(li + dl[c]) = total;
      } else {
        *(slength *)(li + di[c]) = total;
      }
    }
  }
  return m;
}

using text_group_fn = udint4 (*)(const text_group_args &, udint4, udint4 *);

// The loop of group size g for each binding; kWide: an element of more
// than 16 bytes (kMasks: the byte-mask loop; kPacked: group_packed, blocks
// of 16 bytes only).
template <udint4 G, bool kMasks, bool kWide, bool kDecl, bool kPacked>
text_group_fn text_group_of(bool sep, bool clean) {
  if (kMasks)
    return sep ? (clean ? text_group_loop<G, true, true, !kWide, kDecl>
                        : text_group_loop<G, true, false, !kWide, kDecl>)
               : (clean ? text_group_loop<G, false, true, !kWide, kDecl>
                        : text_group_loop<G, false, false, !kWide, kDecl>);
  constexpr bool kP = kPacked && !kWide;
  return sep ? (clean ? text_group_blocks<G, true, true, kWide, kDecl, kP>
                      : text_group_blocks<G, true, false, kWide, kDecl, kP>)
             : (clean ? text_group_blocks<G, false, true, kWide, kDecl, kP>
                      : text_group_blocks<G, false, false, kWide, kDecl, kP>);
}

template <bool kMasks, bool kWide, bool kDecl, bool kPacked = false>
text_group_fn text_group_of(udint4 g, bool sep, bool clean) {
  return g == 2   ? text_group_of<2, kMasks, kWide, kDecl, kPacked>(sep, clean)
         : g == 3 ? text_group_of<3, kMasks, kWide, kDecl, kPacked>(sep, clean)
         : g == 4 ? text_group_of<4, kMasks, kWide, kDecl, kPacked>(sep, clean)
         : g == 5 ? text_group_of<5, kMasks, kWide, kDecl, kPacked>(sep, clean)
                  : text_group_of<6, kMasks, kWide, kDecl, kPacked>(sep, clean);
}

template <bool kMasks>
text_group_fn text_group_of(slength cap, bool with_decl, udint4 g, bool sep, bool clean,
                            bool packed) {
  if (cap == 16 && packed && !kMasks)
    return with_decl ? text_group_of<kMasks, false, true, true>(g, sep, clean)
                     : text_group_of<kMasks, false, false, true>(g, sep, clean);
  if (cap == 16)
    return with_decl ? text_group_of<kMasks, false, true>(g, sep, clean)
                     : text_group_of<kMasks, false, false>(g, sep, clean);
  return with_decl ? text_group_of<kMasks, true, true>(g, sep, clean)
                   : text_group_of<kMasks, true, false>(g, sep, clean);
}

#endif

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)
// Server text columns from cs[j] on that one text group loop converts, or 0.
udint4 text_group(cols &cs, udint4 j, const run &r, run_log &log) {
  const slength cap = cs[j].e0.buf_len;
  if (cap < 16 || cap > 32) return 0;
  const udint4 g = group_size(cs, j, [cap](const col &x) {
    return x.plan.fast == ZQL_D2C_FAST_CHR_NCHR && x.ctx.term != 0 && x.e0.buf_len == cap;
  });
  if (g == 0) return 0;
  const col &x0 = cs[j];
  const bool sep = x0.e0.oct != x0.e0.ind, clean = !log.failed();
  text_group_args t;
  t.g = group_of_cols(cs, j, g, r, log);
  t.cap = (udint4)cap;
  t.end = r.end;
  bool with_decl = false;
  for (udint4 c = 0; c < kGroup; c++) {
    t.decl[c] = c < g ? text_decl(cs[j + c]) : 0;
    with_decl |= t.decl[c] > 0;
  }
  const bool packed = group_packed(t.g, g, 16);
  const text_group_fn loop = g_has_avx512bw && g_text_512
                                 ? text_group_of<true>(cap, with_decl, g, sep, clean, packed)
                                 : text_group_of<false>(cap, with_decl, g, sep, clean, packed);
  group_walk(cs, j, g, t.g, r, log, [&](udint4 i, udint4 *stop) { return loop(t, i, stop); });
  return g;
}
#else
udint4 text_group(cols &, udint4, const run &, run_log &) { return 0; }
#endif

namespace {

inline udint8 pair_at(udint4 v) {
  udint2 w;
  memcpy(&w, zql_fast::kPairs.s + 2 * v, 2);
  return w;
}

// A stored DATE or TIMESTAMP (kType; a TIMESTAMP with digits fraction
// digits) as the default text zql_rbconv::dt_nchr writes, straight into the
// element: false for a value left to dt_nchr (a short record, one outside
// the calendar or before 1583, a text too long for the element), with
// nothing written.
template <sdint4 kType>
inline bool dt_text(const udbyte *v, sdint4 len, sdint4 digits, char *dst, slength cap,
                    slength *total) {
  parts p{};
  if (kType == DT_DATE) {
    if (len < KX_DATE_LEN) return false;
    date_parts(kx_le_get_u16(v) | (udint8)v[2] << 16, &p);
  } else {
    constexpr bool kNano = kType == DT_DATETIME2;
    if (len < (kNano ? KXDT2_LEN : KXDT_LEN)) return false;
    tmsp_parts<kNano>(v, &p);
  }
  if (!valid(p) || p.year < 1583) return false;
  const slength n = kType == DT_DATE ? 10 : 19 + (digits > 0 ? 1 + digits : 0);
  if (n >= cap) return false;
  const udint4 y = (udint4)p.year;
  const udint8 date = pair_at(y / 100) | pair_at(y % 100) << 16 | (udint8)'-' << 32 |
                      pair_at(p.month) << 40 | (udint8)'-' << 56;
  memcpy(dst, &date, 8);
  memcpy(dst + 8, zql_fast::kPairs.s + 2 * p.day, 2);
  if (kType != DT_DATE) {
    const udint8 sec = pair_at(p.second);
    const udint8 time = (udint8)' ' | pair_at(p.hour) << 8 | (udint8)':' << 24 |
                        pair_at(p.minute) << 32 | (udint8)':' << 48 | (sec & 0xFF) << 56;
    memcpy(dst + 10, &time, 8);
    dst[18] = (char)(sec >> 8);
    if (digits > 0) {  // the fraction cut to its digits
      const udint4 r = p.frac % 100000000u;
      const unsigned __int128 f = (unsigned __int128)'.' |
                                  (unsigned __int128)('0' + p.frac / 100000000u) << 8 |
                                  (unsigned __int128)zql_fast::ascii8(r) << 16;
      zql_fast::put_exact(dst + 19, f, 1 + digits);
    }
  }
  dst[n] = 0;
  *total = n;
  return true;
}

}  // namespace

void text_column(col &x, const run &r, run_log &log) {
  const slength cap = x.e0.buf_len;
  switch (x.plan.fast) {
    case ZQL_D2C_FAST_CHR_NCHR: {
      const slength decl = text_decl(x);
      const bool term = x.ctx.term != 0;
      auto conv = [decl, term, cap](const udbyte *v, sdint4 len, void *dst, slength *w,
                                    slength *total) {
        return zql_rbconv::chr_nchr(v, len, (char *)dst, cap, decl, term, w, total);
      };
      if (term && cap >= 16 && cap <= 32) {
        if (text_512(x, r, log, decl)) return;
        const zql_rbconv::text_blocks tb(cap, r.end, decl);
        if (cap == 16)
          return fast_loop(x, r, log, conv,
                           [tb](const udbyte *v, sdint4 len, void *dst, slength *total) {
                             return tb.put<false>(v, len, (char *)dst, total);
                           });
        return fast_loop(x, r, log, conv,
                         [tb](const udbyte *v, sdint4 len, void *dst, slength *total) {
                           return tb.put<true>(v, len, (char *)dst, total);
                         });
      }
      return fast_loop(x, r, log, conv,
                       [&conv](const udbyte *v, sdint4 len, void *dst, slength *t) {
                         slength w;
                         return conv(v, len, dst, &w, t) == EC_ZQL_SUCCESS;
                       });
    }
    case ZQL_D2C_FAST_DT_NCHR: {
      const sdint4 type = x.ird->col.type.type, scale = x.ird->col.type.scale;
      const sdint4 digits =
          (scale & KXTIME_SCALE_PREC_MASK) > 9 ? 9 : scale & KXTIME_SCALE_PREC_MASK;
      auto loop = [&x, &r, &log, cap, type, scale](const auto &straight) {
        auto fit = [&straight, type, scale, cap](const udbyte *v, sdint4 len, void *dst,
                                                 slength *total) {
          return straight(v, len, (char *)dst, total) ||
                 zql_rbconv::dt_nchr(v, len, type, scale, (char *)dst, cap, total);
        };
        auto conv = [&x, &fit, cap](const udbyte *v, sdint4 len, void *dst, slength *w,
                                    slength *t) {
          if (fit(v, len, dst, t)) {
            *w = *t;
            return (sdint4)EC_ZQL_SUCCESS;
          }
          udint4 used = 0;
          return zql_d2c_call(&x.plan, &x.ird->col.type, v, (udint4)len, dst, cap, &x.ctx, &used, w,
                              t);
        };
        fast_loop(x, r, log, conv, fit);
      };
      // The common values' text written straight into the element.
      if (type == DT_DATE)
        return loop([cap](const udbyte *v, sdint4 len, char *dst, slength *total) {
          return dt_text<DT_DATE>(v, len, 0, dst, cap, total);
        });
      if (scale != -1 && type == DT_DATETIME)
        return loop([digits, cap](const udbyte *v, sdint4 len, char *dst, slength *total) {
          return dt_text<DT_DATETIME>(v, len, digits, dst, cap, total);
        });
      if (scale != -1 && type == DT_DATETIME2)
        return loop([digits, cap](const udbyte *v, sdint4 len, char *dst, slength *total) {
          return dt_text<DT_DATETIME2>(v, len, digits, dst, cap, total);
        });
      return loop([](const udbyte *, sdint4, char *, slength *) { return false; });
    }
    case ZQL_D2C_FAST_NUM_NCHR: {
      const zone_info &z = x.ctx;
      auto loop = [&x, &r, &log, cap](const auto &fit) {
        auto conv = [&x, &fit, cap](const udbyte *v, sdint4 len, void *dst, slength *w,
                                    slength *t) {
          if (fit(v, len, dst, t)) {
            *w = *t;
            return (sdint4)EC_ZQL_SUCCESS;
          }
          udint4 used = 0;
          return zql_d2c_call(&x.plan, &x.ird->col.type, v, (udint4)len, dst, cap, &x.ctx, &used, w,
                              t);
        };
        fast_loop(x, r, log, conv, fit);
      };
      // Each type's text written straight into the element.
      switch (x.ird->col.type.type) {
        case DT_INT:
          return loop([cap](const udbyte *v, sdint4 len, void *dst, slength *total) {
            return zql_rbconv::int_nchr(v, len, (char *)dst, cap, total);
          });
        case DT_DOUBLE:
          return loop([&z, cap](const udbyte *v, sdint4 len, void *dst, slength *total) {
            return zql_rbconv::dbl_nchr(v, len, z, (char *)dst, cap, total);
          });
        default:
          return loop([&z, cap](const udbyte *v, sdint4 len, void *dst, slength *total) {
            return zql_rbconv::dec_nchr(v, len, z, (char *)dst, cap, total);
          });
      }
    }
    default:
      return planned_loop(x, r, log);
  }
}

}  // namespace zql_fillrun

using namespace zql_fillrun;

extern "C" sdint4 zql_fill_text_512(sdint4 on) {
  const sdint4 was = g_has_avx512bw && g_text_512 ? 1 : 0;
  g_text_512 = on != 0;
  return was;
}
