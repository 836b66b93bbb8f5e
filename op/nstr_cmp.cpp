// String values: comparing and concatenating.
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "dta/dta_cmp.h"
#include "dta/dta_var.h"
#include "dta/ini_seam.h"
#include "op/nstr.h"
#include "op/nstr_inl.h"
#include "pub/mbs/kx_mbstr.h"

using namespace nstr_inl;

namespace {

enum Tail { kPlain, kFlagBlanks, kOrderBlanks };

sdint4 byte_cmp_steps(const udbyte *a, const udbyte *b, udint4 n);

#if defined(__x86_64__) && defined(__GNUC__)
const bool k_avx2 = __builtin_cpu_supports("avx2");

// 33 to 64 equal bytes in two 32-byte steps (the first and the last,
// overlapping); a difference is placed by the common steps.
__attribute__((noinline, target("avx2"))) sdint4 byte_cmp_33_64_avx2(const udbyte *a,
                                                                     const udbyte *b, udint4 n) {
  const __m256i *pa = reinterpret_cast<const __m256i *>(a);
  const __m256i *pb = reinterpret_cast<const __m256i *>(b);
  const __m256i *qa = reinterpret_cast<const __m256i *>(a + n - 32);
  const __m256i *qb = reinterpret_cast<const __m256i *>(b + n - 32);
  __m256i eq = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(pa), _mm256_loadu_si256(pb)),
                                _mm256_cmpeq_epi8(_mm256_loadu_si256(qa), _mm256_loadu_si256(qb)));
  if (_mm256_movemask_epi8(eq) == -1) return 0;
  return byte_cmp_steps(a, b, n);
}
#endif

// The sign of memcmp. Short values, the common case, compare a word at a
// time here rather than through a call.
inline sdint4 byte_cmp(const udbyte *a, const udbyte *b, udint4 n) {
  if (n > 64) {
    int c = memcmp(a, b, n);
    return (c > 0) - (c < 0);
  }
#if defined(__x86_64__) && defined(__GNUC__)
  if (n > 32 && k_avx2) return byte_cmp_33_64_avx2(a, b, n);
#endif
  return byte_cmp_steps(a, b, n);
}

// Up to 64 bytes.
inline sdint4 byte_cmp_steps(const udbyte *a, const udbyte *b, udint4 n) {
#if defined(__SSE2__)
  if (n >= 16) {
    // Equal values, the common case, in one test: the first 16 bytes, the
    // last 16 (overlapping) and those between (16 to 64 bytes: at most two
    // more) folded into one mask; a difference is then placed by the steps
    // below.
    auto eq16 = [&](udint4 i) {
      return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i)));
    };
    __m128i eq = _mm_and_si128(eq16(0), eq16(n - 16));
    if (n > 32) {
      eq = _mm_and_si128(eq, eq16(16));
      if (n > 48) eq = _mm_and_si128(eq, eq16(32));
    }
    if (_mm_movemask_epi8(eq) == 0xFFFF) return 0;
  }
  for (; n >= 16; a += 16, b += 16, n -= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
    unsigned diff = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) ^ 0xFFFFu;
    if (diff) {
      unsigned i = (unsigned)__builtin_ctz(diff);
      return a[i] < b[i] ? -1 : 1;
    }
  }
#endif
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    udint8 x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  }
  for (; n > 0; a++, b++, n--)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

// Everything but a byte compare of the common part: the text compare of the
// code page and the tail rule.
__attribute__((noinline)) sdint4 cmp_slow(rt_env *env, const dop_str *l, const dop_str *r,
                                          udint4 flags, Tail tail) {
  const udbyte *ld = bytes(l);
  const udbyte *rd = bytes(r);
  udint4 n = l->len < r->len ? l->len : r->len;
  if (n) {
    sdint4 c = (flags & 0x100)
                   ? byte_cmp(ld, rd, n)
                   : kx_mbsncmp_with_flag_f(env, reinterpret_cast<const char *>(ld),
                                            reinterpret_cast<const char *>(rd), n, flags);
    if (c != 0) return c > 0 ? 1 : -1;
  }
  if (l->len == r->len) {
    if (l->n_blanks == r->n_blanks) return 0;
    if (tail == kOrderBlanks) return l->n_blanks < r->n_blanks ? -1 : 1;
    if (tail == kFlagBlanks && env != nullptr) env->flag |= RT_ENV_FLAG_TRAIL_BLANK_DIFF;
    return 0;
  }
  return dta_str_cmp_phase2(env, ld, l->len, l->n_blanks, rd, r->len, r->n_blanks);
}

// Byte compares of equal lengths, the common case, stay here without a call.
inline sdint4 cmp_values(rt_env *env, const dop_str *l, const dop_str *r, udint4 flags, Tail tail) {
  if ((flags & 0x100) && l->len == r->len && l->n_blanks == r->n_blanks)
    return byte_cmp(bytes(l), bytes(r), l->len);
  return cmp_slow(env, l, r, flags, tail);
}

inline bool either_null(const dop_str *l, const dop_str *r) {
  return DOP_IS_NULL(l->state) || DOP_IS_NULL(r->state);
}

}  // namespace

sdint4 nstr_cmp(rt_env *env, const dop_str *l, const dop_str *r, udint4 flags) {
  if (either_null(l, r)) return 2;
  return cmp_values(env, l, r, flags, kFlagBlanks);
}

sdint4 nstr_cmp_with_blank(rt_env *env, const dop_str *l, const dop_str *r, udint4 flags) {
  if (either_null(l, r)) return 2;
  return cmp_values(env, l, r, flags, kOrderBlanks);
}

sdint4 nstr_cmp_no_nullflag(rt_env *env, const dop_str *l, const dop_str *r, udint4 flags) {
  return cmp_values(env, l, r, flags, kPlain);
}

sdint4 nstr_cmp_with_blank_no_nullflag(rt_env *env, const dop_str *l, const dop_str *r,
                                       udint4 flags) {
  return cmp_values(env, l, r, flags, kOrderBlanks);
}

sdint4 nbin_cmp(rt_env *env, const dop_str *l, const dop_str *r) {
  if (either_null(l, r)) return 2;
  udint4 ll = l->len, rl = r->len;
  if (ll == 0) return rl == 0 ? 0 : -1;
  if (rl == 0) return 1;
  const udbyte *ld = bytes(l);
  const udbyte *rd = bytes(r);
  if (dta_var_get_compatible_mode(env) == 3) {
    while (ll > 0 && ld[ll - 1] == 0) ll--;
    while (rl > 0 && rd[rl - 1] == 0) rl--;
  }
  udint4 n = ll < rl ? ll : rl;
  if (n) {
    sdint4 c = memcmp(ld, rd, n);
    if (c != 0) return c > 0 ? 1 : -1;
  }
  return ll == rl ? 0 : ll < rl ? -1 : 1;
}

// ---- Concatenating ---------------------------------------------------------

namespace {

// Each input is written out with its counted blanks; the pieces together
// stay within this (longer inputs fail as too long before any copy).
constexpr udint4 kWork = 2 * (NSTR_ADD_MAX + 1);

// The NULL rules of both concatenations, before anything is written: true
// when the result is NULL. A single NULL input of a lenient concatenation
// counts as empty and gets length and count 0 in place. Compatible mode 2
// makes two empty inputs NULL (text: no data and no count; bytes: no data).
bool null_result(rt_env *env, dop_str *l, dop_str *r, sdint4 strict, bool bin) {
  bool ln = DOP_IS_NULL(l->state), rn = DOP_IS_NULL(r->state);
  if (strict ? (ln || rn) : (ln && rn)) return true;
  if (ln) l->len = l->n_blanks = 0;
  if (rn) r->len = r->n_blanks = 0;
  if (dta_var_get_compatible_mode(env) == 2 && l->len == 0 && r->len == 0 &&
      (bin || (l->n_blanks == 0 && r->n_blanks == 0)))
    return true;
  return false;
}

udint4 put_piece(char *out, const dop_str *v, bool with_blanks) {
  if (v->len) memcpy(out, bytes(v), v->len);
  udint4 b = with_blanks ? v->n_blanks : 0;
  if (b) memset(out + v->len, ' ', b);
  return v->len + b;
}

}  // namespace

sdint4 nstr_add(rt_env *env, rt_memobj *memobj, dop_str *res, dop_str *l, dop_str *r,
                sdint4 strict) {
  if (null_result(env, l, r, strict, false)) {
    nstr_clear(env, memobj, res);
    res->n_blanks = 0;
    return 0;
  }
  // The inputs are written out before the result is cleared, so a result
  // that is also an input keeps its text.
  if ((udint8)l->len + l->n_blanks + r->len + r->n_blanks > kWork) {
    nstr_clear(env, memobj, res);
    push(env, NSTR_EC_STR_TRUNCATED, "nstr_add");
    return NSTR_EC_STR_TRUNCATED;
  }
  static thread_local char work[kWork];
  udint4 lw = put_piece(work, l, true);
  udint4 rw = put_piece(work + lw, r, true);
  nstr_clear(env, memobj, res);
  sdint4 rule = ini_mbstr_get_incmp_flag(env);
  if (rule != INI_INCMP_KEEP) {
    for (int i = 0; i < 2; i++) {
      udint4 &w = i == 0 ? lw : rw;
      char *p = i == 0 ? work : work + lw;
      sdint4 cut = 0;
      kx_mbstrlen_end(p, (sdint4)w, &cut);
      if (cut <= 0) continue;
      if (rule == INI_INCMP_REFUSE) {
        push(env, NSTR_EC_NOT_INTEGRATED, "nstr_add");
        return NSTR_EC_NOT_INTEGRATED;
      }
      if (i == 0 && rw) memmove(work + lw - cut, work + lw, rw);
      w -= (udint4)cut;
    }
  }
  if ((udint8)lw + rw > NSTR_ADD_MAX) {
    push(env, NSTR_EC_STR_TRUNCATED, "nstr_add");
    return NSTR_EC_STR_TRUNCATED;
  }
  return nstr_assign_const_ex(env, memobj, res, lw + rw, work);
}

sdint4 nbin_add(rt_env *env, rt_memobj *memobj, dop_str *res, dop_str *l, dop_str *r,
                sdint4 strict) {
  if (null_result(env, l, r, strict, true)) {
    nstr_clear(env, memobj, res);
    res->n_blanks = 0;
    return 0;
  }
  udint8 total = (udint8)l->len + r->len;
  if (total > NSTR_ADD_MAX) {
    nstr_clear(env, memobj, res);
    return NSTR_EC_STR_TRUNCATED;
  }
  static thread_local char work[NSTR_ADD_MAX];
  udint4 lw = put_piece(work, l, false);
  udint4 rw = put_piece(work + lw, r, false);
  nstr_clear(env, memobj, res);
  sdint4 rc = room(env, memobj, res, lw + rw, nullptr);
  if (rc < 0) return rc;
  if (lw + rw) memcpy(res->data, work, lw + rw);
  res->state = DOP_STATE_VALUE;
  res->len = lw + rw;
  res->n_blanks = 0;
  return 0;
}
