// Intervals across the interface: application integers and C interval
// structures into the year-month and day-time columns, and database
// numbers, interval columns and text into the C interval structures.
//
// A C interval holds magnitudes; the sign stands in its sign member only.
// Every structure delivered is first cleared to its 28 bytes and carries its
// interval code (the C type less 16). Between two interval kinds the value
// is re-expressed in the target's fields: fields above the target's leading
// field are folded into it, a source whose leading field is finer than the
// target's is split over the target's fields, the other fields are copied.
//
// What does not fit is refused rather than wrapped: a leading field over its
// precision or over 32 bits, a precision above 9 (-70012); a stored decimal
// that is malformed or outside the 32-bit range (-70013). A stored interval
// comes from the wire: one whose carried fields disagree in sign or whose
// fields after the leading one leave their ranges (30 months of a YEAR TO
// MONTH, 25 hours after the days) is -70013, one value and row alike
// (kx_interval_*_is_valid). An n-row element shorter than the structure
// refuses the whole call (-70018).
#include <cmath>
#include <cstring>

#include "calc/kxtime_interval.h"
#include "calc/xdec.h"
#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/conv/zql_conv_rows.h"
#include "zql/src/core/zql_mdl.h"

// The type word the text parsers read a C interval's kind with: leading
// precision 9, fraction precision 6.
extern "C" sdint4 zql_ymdt_get_max_prec(sdint4 kind);

namespace {

using zql_rows::fixed_rows;
using zql_rows::values;

// Passed to fixed_rows as the row element size and reported by deliver as the written and total
// length, so both paths announce the same size.
constexpr slength kCivLen = (slength)sizeof(raza_interval_struct);  // 28
// The structure is copied byte for byte into the application's buffer, so a change of packing or
// member width must stop the build here.
static_assert(sizeof(raza_interval_struct) == 28, "C interval structure");

// Day-time units: 0 day, 1 hour, 2 minute, 3 second.
constexpr sdint8 kSecs[4] = {86400, 3600, 60, 1};
// Entry 0 is a placeholder, since a day has no larger unit here. It must not be used as a divisor:
// the loops that take a remainder start above the target's leading unit.
constexpr sdint8 kCount[4] = {0, 24, 60, 60};  // a unit in the next larger one
// The coarse unit must not come after the fine one, or the integer division gives 0. For example
// factor(0, 1) = 86400 / 3600 = 24 hours in a day.
inline sdint8 factor(int coarse, int fine) { return kSecs[coarse] / kSecs[fine]; }

// First and last unit of a column kind 3..12 (false, and day, for other
// kinds).
bool kind_units(sdint4 kind, int *first, int *last) {
  // Kinds are ordered by leading unit, unlike the C interval codes: kind 4 runs from day to hour
  // and kind 7 is hour alone, while code 4 is hour alone. The two numberings need separate tables
  // and must not be mixed.
  static const udbyte f[13] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 3};
  static const udbyte l[13] = {0, 0, 0, 0, 1, 2, 3, 1, 2, 3, 2, 3, 3};
  const bool ok = kind >= IV_DAY && kind <= IV_SECOND;
  *first = ok ? f[kind] : 0;
  *last = ok ? l[kind] : 0;
  // Both outputs are set even when the result is false, so a caller that ignores the result still
  // indexes the unit tables within bounds.
  return ok;
}

// First and last unit of a day-time interval code (3..6, 8..13); day for
// any other code.
bool code_units(int code, int *first, int *last) {
  // Slots 0 to 2 and 7 only fill the table: those codes are outside the day-time set and the test
  // below rejects them. Code 10, for example, gives units 0 to 3, day to second.
  static const udbyte f[14] = {0, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 1, 1, 2};
  static const udbyte l[14] = {0, 0, 0, 0, 1, 2, 3, 0, 1, 2, 3, 2, 3, 3};
  const bool ok = code >= 3 && code <= 13 && code != 7;
  *first = ok ? f[code] : 0;
  *last = ok ? l[code] : 0;
  return ok;
}

// The kind sits in the scale member of the descriptor. Without a descriptor the result is -1,
// which matches no column kind, so int2ym then ends in its not-convertible branch.
inline sdint4 kind_of(const dtype *t) { return t ? (sdint4)IV_WORD_KIND((udint4)t->scale) : -1; }

// Largest leading value of a precision, 0 for a precision above 9.
inline sdint8 max_lead(sdint4 p) { return p >= 0 && p <= 9 ? zql_get_intv_max_lead(p) : 0; }

inline raza_interval_struct cleared(int code) {
  raza_interval_struct s;
  // The whole structure is later copied out with memcpy, so padding and fields the code does not
  // use must be zero too. The zero sign stands for a non-negative interval.
  memset(&s, 0, sizeof s);
  s.interval_type = code;
  return s;
}

// ---- application values into interval columns ----

sdint4 put_c2d(const void *rec, slength len, void *dst, ulength dst_cap, slength src_len,
               slength *written, slength *src_chars, slength *src_bytes) {
  // Tested before anything is written: on a short or null destination neither the buffer nor the
  // length outputs are touched.
  if (dst == nullptr || dst_cap < (ulength)len) return EC_ZQL_BUF_NOT_ENOUGH;
  memcpy(dst, rec, (size_t)len);
  if (written) *written = len;
  // The source is a fixed-size binary value taken whole, so its character count and its byte count
  // are both the source length.
  if (src_chars) *src_chars = src_len;
  if (src_bytes) *src_bytes = src_len;
  return EC_ZQL_SUCCESS;
}

// Each tag selects a width and signedness in int_value: the s and u forms of s, l, t and b read 2,
// 4, 1 and 8 bytes.
enum class I { ss, us, sl, ul, st, ut, sb, ub };

// Widens an application integer to signed 64 bits, so the callers need one range test for the
// eight source types. The multi-byte cases use memcpy because the application's pointer need not
// be aligned.
template <I i>
sdint8 int_value(const void *src, bool *over) {
  *over = false;
  switch (i) {
    case I::ss: {
      sdint2 v;
      memcpy(&v, src, 2);
      return v;
    }
    case I::us: {
      udint2 v;
      memcpy(&v, src, 2);
      return v;
    }
    case I::sl: {
      sdint4 v;
      memcpy(&v, src, 4);
      return v;
    }
    case I::ul: {
      udint4 v;
      memcpy(&v, src, 4);
      return v;
    }
    case I::st:
      return *static_cast<const signed char *>(src);
    case I::ut:
      return *static_cast<const udbyte *>(src);
    case I::sb: {
      sdint8 v;
      memcpy(&v, src, 8);
      return v;
    }
    case I::ub: {
      udint8 v;
      memcpy(&v, src, 8);
      // An unsigned value from 2^63 upwards would turn negative in the cast. The flag reports it,
      // and the returned maximum is only a filler that callers must not store.
      if (v > (udint8)INT64_MAX) {
        *over = true;
        return INT64_MAX;
      }
      return (sdint8)v;
    }
  }
  return 0;
}

// Puts the integer into the one field the column has. A YEAR TO MONTH column is refused, because a
// single number does not say which of its two fields it means.
template <I i>
sdint4 int2ym(const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *t,
              zone_info *, slength *written, slength *src_chars, slength *src_bytes) {
  if (src == nullptr) return EC_ZQL_INVALID_DATA_BUF;
  bool over;
  sdint8 v = int_value<i>(src, &over);
  // Must come before the casts to 32 bits below, which would otherwise wrap: 2147483648 is
  // refused, while -2147483648 still fits.
  if (over || v < INT32_MIN || v > INT32_MAX) return EC_ZQL_DATA_OUT_OF_RANGE;
  interval_ym iv{0, 0, 0};
  const sdint4 kind = kind_of(t);
  if (kind == IV_YEAR)
    iv.year = (sdint4)v;
  else if (kind == IV_MONTH)
    iv.month = (sdint4)v;
  else
    return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  // The record is built in a local buffer, so put_c2d can check the destination's capacity before
  // a byte of it is changed.
  udbyte rec[KX_INTERVAL_YM_LEN];
  kx_interval_ym_write_to_rec(&iv, rec);
  return put_c2d(rec, KX_INTERVAL_YM_LEN, dst, dst_cap, src_len, written, src_chars, src_bytes);
}

// Works like int2ym for the day-time columns, but takes its limit from the leading precision in
// the column's type word, so it needs the descriptor before anything else.
template <I i>
sdint4 int2dt(const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *t,
              zone_info *, slength *written, slength *src_chars, slength *src_bytes) {
  if (src == nullptr || t == nullptr) return EC_ZQL_INVALID_DATA_BUF;
  bool over;
  sdint8 v = int_value<i>(src, &over);
  // A precision above 9 gives a limit of 0, so every value but 0 is then refused by the next test.
  const sdint8 lim = max_lead((sdint4)IV_WORD_LEAD((udint4)t->scale));
  if (over || v > lim || v < -lim) return EC_ZQL_DATA_OUT_OF_RANGE;
  interval_dt iv;
  memset(&iv, 0, sizeof iv);
  // Only kinds with a single unit take a plain integer; a kind such as DAY TO HOUR falls to the
  // default branch. The range test has already run, so a value that fails both is reported as out
  // of range.
  switch (kind_of(t)) {
    case IV_DAY:
      iv.day = (sdint4)v;
      break;
    case IV_HOUR:
      iv.hour = (sdint4)v;
      break;
    case IV_MINUTE:
      iv.minute = (sdint4)v;
      break;
    case IV_SECOND:
      iv.second = (sdint4)v;
      break;
    default:
      return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  }
  udbyte rec[KX_INTERVAL_DT_LEN];
  kx_interval_dt_write_to_rec(&iv, rec);
  return put_c2d(rec, KX_INTERVAL_DT_LEN, dst, dst_cap, src_len, written, src_chars, src_bytes);
}

// code: the C interval code of the source (1 YEAR, 2 MONTH, 7 YEAR TO MONTH).
template <int code>
sdint4 civ2ym(const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *t,
              zone_info *, slength *written, slength *src_chars, slength *src_bytes) {
  if (src == nullptr || t == nullptr) return EC_ZQL_INVALID_DATA_BUF;
  raza_interval_struct c;
  memcpy(&c, src, sizeof c);
  // A field the source code does not use may hold leftovers from the application, so it is taken
  // as 0 and not read.
  const udint4 y = code == 2 ? 0 : c.intval.year_month.year;
  const udint4 m = code == 1 ? 0 : c.intval.year_month.month;
  // The application's fields are unsigned 32-bit while the stored ones are signed. Holding both to
  // INT32_MAX makes the casts and the negation below free of overflow.
  if (y > (udint4)INT32_MAX || m > (udint4)INT32_MAX) return EC_ZQL_DATA_OUT_OF_RANGE;
  const bool neg = c.interval_sign == 1;
  // The one sign goes to both fields, which keeps them in agreement as the column requires: a
  // negative 1 year 2 months is stored as -1 and -2. The last member carries the column's type
  // word.
  interval_ym iv{neg ? -(sdint4)y : (sdint4)y, neg ? -(sdint4)m : (sdint4)m, (udint4)t->scale};
  udbyte rec[KX_INTERVAL_YM_LEN];
  kx_interval_ym_write_to_rec(&iv, rec);
  return put_c2d(rec, KX_INTERVAL_YM_LEN, dst, dst_cap, src_len, written, src_chars, src_bytes);
}

// The C fields of a day-time code as four units and a fraction.
void civ_fields(const raza_interval_struct &c, int code, sdint8 f[4], sdint8 *frac) {
  int first, last;
  code_units(code, &first, &last);
  const udint4 m[4] = {c.intval.day_second.day, c.intval.day_second.hour,
                       c.intval.day_second.minute, c.intval.day_second.second};
  // Units outside the code's range become 0, whatever the application left there. An HOUR TO
  // MINUTE source thus yields day 0 and second 0, and refit can add up the fields without checking
  // the code.
  for (int u = 0; u < 4; ++u) f[u] = u >= first && u <= last ? (sdint8)m[u] : 0;
  *frac = last == 3 ? (sdint8)c.intval.day_second.fraction : 0;
}

// Refits the fields of a source (units sf..) to a target whose leading unit
// is tl; fields above tl fold into it, a finer source leading field splits.
void refit(const sdint8 f[4], int sf, int tl, sdint8 out[4]) {
  for (int u = 0; u < 4; ++u) out[u] = 0;
  // The source starts at the target's leading unit or at a coarser one. For 1 day 2 hours into a
  // target led by hours, lead is 1 * 24 + 2 * 1 = 26, and minutes and seconds are copied
  // unchanged.
  if (sf <= tl) {
    sdint8 lead = 0;
    for (int u = sf; u <= tl; ++u) lead += f[u] * factor(u, tl);
    out[tl] = lead;
    for (int u = tl + 1; u < 4; ++u) out[u] = f[u];
    return;
  }
  // The source starts at a finer unit, so its leading field may hold many of the target's units.
  // 100000 seconds into a target led by days gives unit 86400, 1 day and a remainder of 13600.
  const sdint8 F = f[sf], unit = factor(tl, sf);
  out[tl] = F / unit;
  const sdint8 r = F % unit;
  // Each unit takes its share of the remainder, less what the next larger unit already holds. The
  // 13600 seconds become 3 hours, 226 % 60 = 46 minutes and 40 seconds.
  for (int u = tl + 1; u <= sf; ++u) out[u] = (r / factor(u, sf)) % kCount[u];
  for (int u = sf + 1; u < 4; ++u) out[u] = f[u];
}

// Turns a C day-time interval into a column record in fixed steps: take the fields, refit them to
// the column's leading unit, check the limits, round the fraction, and apply the sign last. Up to
// that point the values are magnitudes, so the checks need upper bounds only.
template <int code>
sdint4 civ2dt(const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *t,
              zone_info *, slength *written, slength *src_chars, slength *src_bytes) {
  if (src == nullptr || t == nullptr) return EC_ZQL_INVALID_DATA_BUF;
  const udint4 word = (udint4)t->scale;
  const sdint4 kind = (sdint4)IV_WORD_KIND(word);
  int tf, tlast, sf, slast;
  // Also guards the descriptor's kind, because the unit numbers set here index the arrays below.
  if (!kind_units(kind, &tf, &tlast)) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  code_units(code, &sf, &slast);
  raza_interval_struct c;
  memcpy(&c, src, sizeof c);
  sdint8 f[4], frac, out[4];
  civ_fields(c, code, f, &frac);
  // The C fraction counts nanoseconds, so a billion or more would be a whole second and is
  // refused, not carried.
  if (slast == 3 && tlast == 3 && frac > 999999999) return EC_ZQL_DATA_OUT_OF_RANGE;
  refit(f, sf, tf, out);
  const sdint8 lim = max_lead((sdint4)IV_WORD_LEAD(word));
  // The fields other than the leading one come straight from 32-bit unsigned input and can exceed
  // the signed range, so the four are tested before the casts below.
  for (int u = 0; u < 4; ++u)
    if (out[u] > INT32_MAX) return EC_ZQL_DATA_OUT_OF_RANGE;
  if (out[tf] > lim) return EC_ZQL_DATA_OUT_OF_RANGE;
  sdint4 d = (sdint4)out[0], h = (sdint4)out[1], mi = (sdint4)out[2], s = (sdint4)out[3];
  if (slast == 3) {
    const sdint4 p = (sdint4)IV_WORD_FRAC(word);
    // Rounds the nanoseconds to the column's fraction precision. With p = 6, u is 1000: 123456789
    // leaves a rest of 789, which is at least 500, so the fraction becomes 123457000.
    if (p < 9) {
      sdint8 u = 1;
      for (int k = 0; k < 9 - p; ++k) u *= 10;
      const sdint8 rest = frac % u;
      // Halves go up in magnitude. As the sign is applied later, a negative interval is rounded
      // away from zero just like a positive one.
      frac = frac - rest + (rest >= u / 2 ? u : 0);
    }
    // Rounding can fill up a whole second: 999999600 at precision 6 becomes 1000000000. The
    // fraction then restarts at 0 and one second is added to the other fields.
    if (frac > 999999999) {
      frac = 0;
      sdint4 us = 0;
      if (kx_interval_add_by_fmt_inl(&d, &h, &mi, &s, &us, KXTIME_UNIT_SECOND, 1, (sdint4)lim,
                                     kind) != 0)
        return EC_ZQL_DATA_OUT_OF_RANGE;
      const sdint4 lead[4] = {d, h, mi, s};
      // The added second may have carried as far as the leading field, after its first limit test,
      // so that field is tested again.
      if (lead[tf] > lim) return EC_ZQL_DATA_OUT_OF_RANGE;
    }
  }
  const bool neg = c.interval_sign == 1;
  interval_dt iv;
  iv.day = neg ? -d : d;
  iv.hour = neg ? -h : h;
  iv.minute = neg ? -mi : mi;
  iv.second = neg ? -s : s;
  // Nanoseconds become the microseconds the column stores. The fraction takes the sign as well, so
  // that it agrees with the four fields above.
  iv.fraction = (sdint4)(frac / 1000) * (neg ? -1 : 1);
  iv.type = word;
  udbyte rec[KX_INTERVAL_DT_LEN];
  kx_interval_dt_write_to_rec(&iv, rec);
  return put_c2d(rec, KX_INTERVAL_DT_LEN, dst, dst_cap, src_len, written, src_chars, src_bytes);
}

// ---- into the C interval structures ----

sdint4 deliver(const raza_interval_struct &s, udint4 used, void *dst, slength dst_cap,
               udint4 *src_used, slength *written, slength *total) {
  // Set before either refusal, so a caller that passes no buffer or a short one still learns the
  // size needed.
  if (total) *total = kCivLen;
  if (dst == nullptr) return EC_ZQL_STR_TRUNC;
  // The structure is delivered whole or not at all; a partial copy would leave the application
  // with a sign but no usable fields.
  if (dst_cap < kCivLen) return EC_ZQL_BUF_NOT_ENOUGH;
  memcpy(dst, &s, sizeof s);
  if (src_used) *src_used = used;
  if (written) *written = kCivLen;
  return EC_ZQL_SUCCESS;
}

// A single-field target (code 1..6) from a signed magnitude.
inline sdint4 put_single(int code, bool neg, udint8 mag, raza_interval_struct *s) {
  // The C fields are unsigned 32-bit, so magnitudes up to 4294967295 pass, twice the range of a
  // signed column field.
  if (mag > 0xFFFFFFFFull) return EC_ZQL_DATA_OUT_OF_RANGE;
  s->interval_sign = neg ? 1 : 0;
  const udint4 v = (udint4)mag;
  switch (code) {
    case 1:
      s->intval.year_month.year = v;
      break;
    case 2:
      s->intval.year_month.month = v;
      break;
    case 3:
      s->intval.day_second.day = v;
      break;
    case 4:
      s->intval.day_second.hour = v;
      break;
    case 5:
      s->intval.day_second.minute = v;
      break;
    // Reached for code 6. The numeric cell lists pass codes 1 to 6 only; a code with two or more
    // fields would wrongly end up here as seconds.
    default:
      s->intval.day_second.second = v;
      break;
  }
  return EC_ZQL_SUCCESS;
}

// Subtracting in unsigned arithmetic gives the right magnitude even for the smallest 64-bit value,
// whose signed negation would overflow.
inline udint8 mag64(sdint8 v) { return v < 0 ? (udint8)0 - (udint8)v : (udint8)v; }

// Splits the number into sign and magnitude, as the C structure wants them: -5 with code 3 becomes
// day 5 and sign 1.
inline sdint4 from_int(int code, sdint8 v, raza_interval_struct *s) {
  return put_single(code, v < 0, mag64(v), s);
}

inline sdint4 from_real(int code, double v, raza_interval_struct *s) {
  // NaN fails every comparison and needs its own test. The bound of 2^32 also stops infinities,
  // and it has to come before the cast, which is undefined for values that do not fit.
  if (std::isnan(v) || std::fabs(v) >= 4294967296.0) return EC_ZQL_DATA_OUT_OF_RANGE;
  // The part after the point is dropped, not rounded: -2.9 gives magnitude 2 with the sign set.
  return put_single(code, v < 0, (udint8)std::trunc(std::fabs(v)), s);
}

// Decimals pass through a signed 32-bit integer, so their range is narrower than that of the other
// sources: 3000000000 is delivered from a 64-bit integer but fails as a decimal.
inline sdint4 from_dec(int code, const xdec &x, raza_interval_struct *s) {
  sdint4 n = 0;
  if (xdec_get_int(&x, &n) != 0) return EC_ZQL_CONVERT_FAILURE;
  return from_int(code, n, s);
}

// Tags for the database number types. The single-value cells use all seven; the row cells use all
// but tint and sint.
enum class N { tint, sint, int_, bint, dec, flt, dbl };

// Reads one number in its wire form. The length tests ask for at least the type's size and accept
// longer input, and memcpy allows for a source that is not aligned.
template <N n>
sdint4 num2civ_one(const void *src, udint4 src_len, raza_interval_struct *s, int code) {
  switch (n) {
    case N::tint:
      if (src_len < 1) return EC_ZQL_CONVERT_FAILURE;
      return from_int(code, *static_cast<const signed char *>(src), s);
    case N::sint: {
      if (src_len < 2) return EC_ZQL_CONVERT_FAILURE;
      sdint2 v;
      memcpy(&v, src, 2);
      return from_int(code, v, s);
    }
    case N::int_: {
      if (src_len < 4) return EC_ZQL_CONVERT_FAILURE;
      sdint4 v;
      memcpy(&v, src, 4);
      return from_int(code, v, s);
    }
    case N::bint: {
      if (src_len < 8) return EC_ZQL_CONVERT_FAILURE;
      sdint8 v;
      memcpy(&v, src, 8);
      return from_int(code, v, s);
    }
    case N::flt: {
      if (src_len < 4) return EC_ZQL_CONVERT_FAILURE;
      float v;
      memcpy(&v, src, 4);
      return from_real(code, v, s);
    }
    case N::dbl: {
      if (src_len < 8) return EC_ZQL_CONVERT_FAILURE;
      double v;
      memcpy(&v, src, 8);
      return from_real(code, v, s);
    }
    case N::dec: {
      const udbyte *b = static_cast<const udbyte *>(src);
      // The decimal record has variable length, so its size and then its content are checked
      // before it is unpacked; xdec_move_from_nrec only sees records that passed.
      if (src_len < 1 || src_len > XDEC_MAX_REC_LEN || xdec_validate(b, (sdint4)src_len) != 0)
        return EC_ZQL_CONVERT_FAILURE;
      xdec x;
      if (xdec_move_from_nrec(nullptr, &x, b, (sdint4)src_len) < 0) return EC_ZQL_CONVERT_FAILURE;
      return from_dec(code, x, s);
    }
  }
  return EC_ZQL_TYPE_NOT_CONVERTIBLE;
}

// Converts into a local structure and hands it to deliver only on success, so a failed conversion
// leaves the application's buffer and lengths unchanged.
template <N n, int code>
sdint4 num2civ(const void *src, udint4 src_len, const dtype *, void *dst, slength dst_cap,
               zone_info *, udint4 *src_used, slength *written, slength *total) {
  if (src == nullptr) return EC_ZQL_INVALID_DATA_BUF;
  raza_interval_struct s = cleared(code);
  sdint4 rc = num2civ_one<n>(src, src_len, &s, code);
  if (rc < 0) return rc;
  return deliver(s, src_len, dst, dst_cap, src_used, written, total);
}

// Row form of num2civ. A tag without a branch of its own falls through to the decimal one and to a
// used length of 8, so adding tint or sint here needs new branches, not just new cells.
template <N n, int code>
sdint4 num2civ_rows(const bdta3_col *col, udint4 first, udint4 cnt, const dtype *t, zone_info *,
                    sdint4 *used_lens, slength *written_lens, col_bind_buf *bind,
                    row_err_info *err) {
  // Integer rows are read as 4-byte values but report the column's declared length, or 4 when
  // there is no descriptor.
  const sdint4 used_len = n == N::int_  ? (t ? t->len : 4)
                          : n == N::dec ? (sdint4)sizeof(xdec)
                          : n == N::flt ? 4
                                        : 8;
  return fixed_rows<kCivLen>(col, first, cnt, used_lens, written_lens, bind, err,
                             [&](const void *vals, udint4 row, udbyte *o, sdint4 *used) -> sdint4 {
                               *used = used_len;
                               raza_interval_struct s = cleared(code);
                               sdint4 rc;
                               // The column array holds values already unpacked to their C++ type,
                               // including xdec, so the length and record checks of num2civ_one do
                               // not apply here.
                               if constexpr (n == N::int_)
                                 rc = from_int(code, values<sdint4>(vals, row), &s);
                               else if constexpr (n == N::bint)
                                 rc = from_int(code, values<sdint8>(vals, row), &s);
                               else if constexpr (n == N::flt)
                                 rc = from_real(code, values<float>(vals, row), &s);
                               else if constexpr (n == N::dbl)
                                 rc = from_real(code, values<double>(vals, row), &s);
                               else
                                 rc = from_dec(code, values<xdec>(vals, row), &s);
                               if (rc < 0) return rc;
                               memcpy(o, &s, sizeof s);
                               return EC_ZQL_SUCCESS;
                             });
}

// Year-month values into codes 1, 2 and 7.
void fill_ym(const interval_ym &v, sdint4 kind, int code, raza_interval_struct *s) {
  // The arithmetic runs on magnitudes, so division and remainder need no care for negative
  // operands; the sign is worked out apart from them.
  const udint8 y = mag64(v.year), m = mag64(v.month);
  udint8 year = 0, month = 0;
  bool neg;
  switch (kind) {
    case IV_YEAR:
      year = code == 2 ? 0 : y;
      month = code == 2 ? y * 12 : 0;
      neg = v.year < 0;
      break;
    case IV_YEAR_TO_MONTH:
      // For 2 years 7 months, code 1 gives 2 + 7 / 12 = 2 and drops the months, code 2 gives 2 *
      // 12 + 7 = 31, and code 7 copies both fields.
      year = code == 1 ? y + m / 12 : (code == 7 ? y : 0);
      month = code == 2 ? y * 12 + m : (code == 7 ? m : 0);
      // Either field may be the one that shows the sign, because the other can be 0. Callers have
      // already run the validity check, so the two do not contradict each other.
      neg = v.year < 0 || v.month < 0;
      break;
    case IV_MONTH:
      // A MONTH column may hold more than a year: 30 months give 2 years for code 1, 30 months for
      // code 2, and 2 years 6 months for code 7.
      year = code == 2 ? 0 : m / 12;
      month = code == 2 ? m : (code == 7 ? m % 12 : 0);
      neg = v.month < 0;
      break;
    default:
      return;
  }
  s->intval.year_month.year = (udint4)year;
  s->intval.year_month.month = (udint4)month;
  s->interval_sign = neg ? 1 : 0;
}

// Day-time values into the day-time codes: each carried field converted on
// its own into each target field's unit, truncated.
sdint4 fill_dt(const interval_dt &v, sdint4 kind, int code, raza_interval_struct *s) {
  int cf, cl, tf, tl;
  // With a kind that has no day-time units there is nothing to convert, and the structure stays as
  // cleared.
  if (!kind_units(kind, &cf, &cl)) return EC_ZQL_SUCCESS;
  code_units(code, &tf, &tl);
  const sdint8 raw[4] = {v.day, v.hour, v.minute, v.second};
  sdint8 f[4];
  bool any_neg = v.fraction < 0;
  for (int u = 0; u < 4; ++u) {
    // Only units the column's kind carries take part in the sums; the rest count as 0.
    f[u] = u >= cf && u <= cl ? (sdint8)mag64(raw[u]) : 0;
    any_neg = any_neg || raw[u] < 0;
  }
  sdint8 out[4] = {0, 0, 0, 0};
  if (cf == tf && cl == tl) {
    // The column's own kind: the stored fields are already normalised.
    for (int t = tf; t <= tl; ++t) out[t] = f[t];
  } else {
    for (int t = tf; t <= tl; ++t) {
      sdint8 sum = 0;
      // The leading target unit gathers from day downwards, so coarser fields fold into it. Later
      // units start at themselves, since a coarser field adds only whole multiples that the
      // remainder would remove.
      for (int u = (t == tf ? 0 : t); u < 4; ++u) {
        if (f[u] == 0) continue;
        // Each finer field is divided on its own. 1500 minutes into DAY TO HOUR give 1500 / 1440 =
        // 1 day, then 1500 / 60 = 25 and 25 % 24 = 1 hour.
        sum += u <= t ? f[u] * factor(u, t) : f[u] / factor(t, u);
      }
      out[t] = t == tf ? sum : sum % kCount[t];
    }
  }
  // Folding into a finer unit can outgrow the C field: 50000 days are 4320000000 seconds, more
  // than 4294967295. The later units need no such test after the remainder.
  if (out[tf] > 0xFFFFFFFFll) return EC_ZQL_DATA_OUT_OF_RANGE;
  // Stored microseconds become nanoseconds, 250000 turning into 250000000. The fraction is
  // delivered only if column and target both reach down to seconds.
  const sdint8 frac = tl == 3 && cl == 3 ? (sdint8)mag64(v.fraction) * 1000 : 0;
  udint4 *dst[4] = {&s->intval.day_second.day, &s->intval.day_second.hour,
                    &s->intval.day_second.minute, &s->intval.day_second.second};
  bool nonzero = frac != 0;
  for (int t = tf; t <= tl; ++t) {
    *dst[t] = (udint4)out[t];
    nonzero = nonzero || out[t] != 0;
  }
  s->intval.day_second.fraction = (udint4)frac;
  // A negative value that truncates to nothing must not come out as minus zero: -30 minutes into
  // HOUR gives 0 with sign 0.
  s->interval_sign = any_neg && nonzero ? 1 : 0;
  return EC_ZQL_SUCCESS;
}

template <bool ym, int code>
sdint4 iv2civ(const void *src, udint4 src_len, const dtype *t, void *dst, slength dst_cap,
              zone_info *, udint4 *src_used, slength *written, slength *total) {
  if (src == nullptr) return EC_ZQL_INVALID_DATA_BUF;
  const sdint4 kind = kind_of(t);
  raza_interval_struct s = cleared(code);
  if constexpr (ym) {
    // The length is checked before the record is unpacked, because the reader is given no length
    // and takes a full record.
    if (src_len < KX_INTERVAL_YM_LEN) return EC_ZQL_CONVERT_FAILURE;
    interval_ym v = kx_interval_ym_read_from_rec(static_cast<const udbyte *>(src));
    if (!kx_interval_ym_is_valid(&v, kind)) return EC_ZQL_CONVERT_FAILURE;
    fill_ym(v, kind, code, &s);
  } else {
    if (src_len < KX_INTERVAL_DT_LEN) return EC_ZQL_CONVERT_FAILURE;
    interval_dt v;
    kx_interval_dt_read_from_rec(&v, static_cast<const udbyte *>(src));
    if (!kx_interval_dt_is_valid(&v, kind)) return EC_ZQL_CONVERT_FAILURE;
    // fill_dt looks at all the raw fields for the sign, so leftovers in fields this kind does not
    // carry have to be zeroed first.
    if (kind >= IV_DAY && kind <= IV_SECOND) interval_set_useless_field_zero(kind, &v);
    sdint4 rc = fill_dt(v, kind, code, &s);
    if (rc < 0) return rc;
  }
  return deliver(s, src_len, dst, dst_cap, src_used, written, total);
}

template <bool ym, int code>
sdint4 iv2civ_rows(const bdta3_col *col, udint4 first, udint4 n, const dtype *t, zone_info *,
                   sdint4 *used_lens, slength *written_lens, col_bind_buf *bind,
                   row_err_info *err) {
  const sdint4 kind = kind_of(t);
  if constexpr (!ym) {
    int cf, cl, tf, tl;
    // Decided once per call, not per row, since kind and code are the same for the whole column.
    // Equal first and last units mean that no value needs refitting.
    if (kind_units(kind, &cf, &cl) && code_units(code, &tf, &tl) && cf == tf && cl == tl) {
      // The column's own kind: magnitudes and the sign, no unit changes.
      const udint4 fields = kx_interval_dt_fields(kind);
      return fixed_rows<kCivLen>(
          col, first, n, used_lens, written_lens, bind, err,
          [&, fields, tf, tl](const void *vals, udint4 row, udbyte *o, sdint4 *used) -> sdint4 {
            *used = KX_INTERVAL_DT_LEN;
            const interval_dt &v = values<interval_dt>(vals, row);
            if (!kx_interval_dt_fields_valid(&v, fields)) return EC_ZQL_CONVERT_FAILURE;
            const udint4 m[4] = {(udint4)mag64(v.day), (udint4)mag64(v.hour),
                                 (udint4)mag64(v.minute), (udint4)mag64(v.second)};
            const udint8 frac = tl == 3 ? mag64(v.fraction) * 1000 : 0;
            // Last guard before the cast to 32 bits: 4294968 microseconds would already be
            // 4294968000 nanoseconds and wrap.
            if (frac > 0xFFFFFFFFull) return EC_ZQL_DATA_OUT_OF_RANGE;
            // This path does not use cleared(), so each member has to be assigned before the copy
            // below; a member left out would reach the application uninitialised.
            raza_interval_struct s;
            s.interval_type = code;
            s.align_ = 0;
            // A unit is delivered only if it lies between the first and last unit of the kind; for
            // HOUR TO MINUTE, tf = 1 and tl = 2 keep the hour and minute and zero the rest.
            s.intval.day_second.day = tf <= 0 ? m[0] : 0;
            s.intval.day_second.hour = tf <= 1 && tl >= 1 ? m[1] : 0;
            s.intval.day_second.minute = tf <= 2 && tl >= 2 ? m[2] : 0;
            s.intval.day_second.second = tl >= 3 ? m[3] : 0;
            s.intval.day_second.fraction = (udint4)frac;
            // The OR of signed integers is negative as soon as one of them is, so a single
            // comparison covers the five fields.
            const bool neg = (v.day | v.hour | v.minute | v.second | v.fraction) < 0;
            const bool nonzero =
                (s.intval.day_second.day | s.intval.day_second.hour | s.intval.day_second.minute |
                 s.intval.day_second.second | s.intval.day_second.fraction) != 0;
            s.interval_sign = neg && nonzero ? 1 : 0;
            memcpy(o, &s, sizeof s);
            return EC_ZQL_SUCCESS;
          });
    }
  }
  return fixed_rows<kCivLen>(col, first, n, used_lens, written_lens, bind, err,
                             [&](const void *vals, udint4 row, udbyte *o, sdint4 *used) -> sdint4 {
                               // General path, for year-month columns and for day-time columns
                               // whose units differ from the target's. The values are already
                               // unpacked, so unlike iv2civ it checks validity but no record
                               // length.
                               raza_interval_struct s = cleared(code);
                               if constexpr (ym) {
                                 *used = KX_INTERVAL_YM_LEN;
                                 const interval_ym &v = values<interval_ym>(vals, row);
                                 if (!kx_interval_ym_is_valid(&v, kind))
                                   return EC_ZQL_CONVERT_FAILURE;
                                 fill_ym(v, kind, code, &s);
                               } else {
                                 *used = KX_INTERVAL_DT_LEN;
                                 const interval_dt &v = values<interval_dt>(vals, row);
                                 if (!kx_interval_dt_is_valid(&v, kind))
                                   return EC_ZQL_CONVERT_FAILURE;
                                 sdint4 rc = fill_dt(v, kind, code, &s);
                                 if (rc < 0) return rc;
                               }
                               memcpy(o, &s, sizeof s);
                               return EC_ZQL_SUCCESS;
                             });
}

// ---- text into the C interval structures ----

constexpr slength kTextBuf = 32768;

// Column kind of an interval code.
constexpr sdint4 kind_of_code(int code) {
  // Indexed by C code 0 to 13, with -1 for the unused code 0. Codes list the single fields first
  // and kinds go by leading unit, so only a table can translate: code 4, hour, is kind 7.
  constexpr sdint4 k[14] = {-1,
                            IV_YEAR,
                            IV_MONTH,
                            IV_DAY,
                            IV_HOUR,
                            IV_MINUTE,
                            IV_SECOND,
                            IV_YEAR_TO_MONTH,
                            IV_DAY_TO_HOUR,
                            IV_DAY_TO_MINUTE,
                            IV_DAY_TO_SECOND,
                            IV_HOUR_TO_MINUTE,
                            IV_HOUR_TO_SECOND,
                            IV_MINUTE_TO_SECOND};
  return k[code];
}

// Its arguments come from 32-bit fields times small unit factors, so they stay far from the 64-bit
// minimum, whose negation would overflow.
inline sdint8 absl(sdint8 v) { return v < 0 ? -v : v; }

// Parses len bytes (the first 32,767 at most) as an interval of the
// target's own kind with the widest precisions and fills s.
sdint4 text_fill(const char *text, slength len, int code, char *buf, raza_interval_struct *s) {
  // Empty text is not an error: the structure stays as cleared, a zero interval of the target's
  // kind. The source pointer is not read in this case.
  if (len <= 0) return EC_ZQL_SUCCESS;
  const slength n = len < kTextBuf - 1 ? len : kTextBuf - 1;
  memcpy(buf, text, (size_t)n);
  // The parsers are given no length, so the copy needs a terminator; that is why one byte of the
  // buffer is held back above.
  buf[n] = 0;
  const sdint4 kind = kind_of_code(code);
  const udint4 word = zql_ymdt_get_max_prec(kind);
  rt_env *env = zql_mdl_get_env();
  if (code == 1 || code == 2 || code == 7) {
    interval_ym v;
    memset(&v, 0, sizeof v);
    if (kx_interval_ym_from_char(env, buf, &v, word) < 0) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
    const sdint8 y = v.year, m = v.month;
    // a collects years and b months, still signed. Division and remainder truncate towards zero,
    // so -2 years -7 months under code 7 give -2 and -7, and absl then leaves 2 and 7.
    sdint8 a = 0, b = 0;
    if (code == 1) a = y + m / 12;
    if (code == 2) b = y * 12 + m;
    if (code == 7) {
      a = y + m / 12;
      b = m % 12;
    }
    s->intval.year_month.year = (udint4)absl(a);
    s->intval.year_month.month = (udint4)absl(b);
    s->interval_sign = (y < 0 || m < 0) && (a != 0 || b != 0) ? 1 : 0;
    return EC_ZQL_SUCCESS;
  }
  interval_dt v;
  memset(&v, 0, sizeof v);
  if (kx_interval_dt_from_char(env, buf, &v, word) < 0) return EC_ZQL_TYPE_NOT_CONVERTIBLE;
  const sdint8 d = v.day, h = v.hour, mi = v.minute, sec = v.second, us = v.fraction;
  sdint8 f[4] = {0, 0, 0, 0}, frac = 0;
  // Excess seconds move into the minutes and excess minutes into the hours. With 59 minutes and 75
  // seconds, M is 60 and H is h + 1, leaving 60 % 60 = 0 minutes and 75 % 60 = 15 seconds.
  const sdint8 M = mi + sec / 60, H = h + M / 60;
  switch (code) {
    case 3:
      f[0] = d + (h + mi / 60 + sec / 3600) / 24;
      break;
    case 4:
      f[1] = d * 24 + h + mi / 60 + sec / 3600;
      break;
    case 5:
      f[2] = d * 1440 + h * 60 + mi + sec / 60;
      break;
    case 6:
      // A single-field target takes the whole interval in its own unit: 1 day, 1 minute and 5
      // seconds make 86400 + 60 + 5 = 86465 seconds.
      f[3] = d * 86400 + h * 3600 + mi * 60 + sec;
      frac = us * 1000;
      break;
    case 8: {
      const sdint8 H2 = h + mi / 60 + sec / 3600;
      f[0] = d + H2 / 24;
      f[1] = H2 % 24;
      break;
    }
    case 9:
    case 10:
      f[0] = d + H / 24;
      f[1] = H % 24;
      f[2] = M % 60;
      if (code == 10) {
        f[3] = sec % 60;
        frac = us * 1000;
      }
      break;
    case 11:
    case 12:
      // Hours lead here, so the days fold into them and no remainder by 24 is taken: 1 day 2 hours
      // become 26 hours.
      f[1] = d * 24 + h + M / 60;
      f[2] = M % 60;
      if (code == 12) {
        f[3] = sec % 60;
        frac = us * 1000;
      }
      break;
    case 13:
      f[2] = d * 1440 + h * 60 + mi + sec / 60;
      f[3] = sec % 60;
      frac = us * 1000;
      break;
  }
  bool nonzero = frac != 0;
  for (sdint8 x : f) {
    // The fields are still signed here, so the magnitude is what must fit the 32-bit unsigned C
    // field. The test has to precede the casts below.
    if (absl(x) > 0xFFFFFFFFll) return EC_ZQL_DATA_OUT_OF_RANGE;
    nonzero = nonzero || x != 0;
  }
  s->intval.day_second.day = (udint4)absl(f[0]);
  s->intval.day_second.hour = (udint4)absl(f[1]);
  s->intval.day_second.minute = (udint4)absl(f[2]);
  s->intval.day_second.second = (udint4)absl(f[3]);
  s->intval.day_second.fraction = (udint4)absl(frac);
  // The sign comes from the parsed parts, any of which may be the only one that is not 0. As in
  // fill_dt, a result of zero drops it.
  const bool neg = d < 0 || h < 0 || mi < 0 || sec < 0 || us < 0;
  s->interval_sign = neg && nonzero ? 1 : 0;
  return EC_ZQL_SUCCESS;
}

template <int code>
sdint4 chr2civ(const void *src, udint4 src_len, const dtype *, void *dst, slength dst_cap,
               zone_info *, udint4 *src_used, slength *written, slength *total) {
  // A null pointer is accepted with length 0, where text_fill returns before it would read the
  // source.
  if (src == nullptr && src_len > 0) return EC_ZQL_INVALID_DATA_BUF;
  raza_interval_struct s = cleared(code);
  char buf[kTextBuf];
  sdint4 rc = text_fill(static_cast<const char *>(src), (slength)src_len, code, buf, &s);
  if (rc < 0) return rc;
  // Reports the full source length as used, even when the text was longer than the part that was
  // parsed.
  return deliver(s, src_len, dst, dst_cap, src_used, written, total);
}

template <int code>
sdint4 chr2civ_rows(const bdta3_col *col, udint4 first, udint4 n, const dtype *, zone_info *,
                    sdint4 *used_lens, slength *written_lens, col_bind_buf *bind,
                    row_err_info *err) {
  // One buffer serves all rows of the call; text_fill overwrites and terminates it for each row,
  // so nothing carries over from the row before.
  char buf[kTextBuf];
  return fixed_rows<kCivLen>(col, first, n, used_lens, written_lens, bind, err,
                             [&](const void *vals, udint4 row, udbyte *o, sdint4 *used) -> sdint4 {
                               // Blanks are counted apart from the text length. The used length
                               // includes them, while the parser gets only the text itself.
                               const colstr &str = values<colstr>(vals, row);
                               *used = (sdint4)(str.len + str.n_blanks);
                               raza_interval_struct s = cleared(code);
                               // A row that claims text but has no data pointer is refused here,
                               // because text_fill would copy from it.
                               if (str.len > 0 && str.data == nullptr)
                                 return EC_ZQL_TYPE_NOT_CONVERTIBLE;
                               sdint4 rc = text_fill(reinterpret_cast<const char *>(str.data),
                                                     (slength)str.len, code, buf, &s);
                               if (rc < 0) return rc;
                               memcpy(o, &s, sizeof s);
                               return EC_ZQL_SUCCESS;
                             });
}

}  // namespace

// The kind goes above the low byte and the two precisions fill its halves, 9 and 6. For kind 3 the
// word is 3 * 256 + 150 = 918.
extern "C" sdint4 zql_ymdt_get_max_prec(sdint4 kind) { return kind * 256 + 0x96; }

// ---- the cells, by name ----

#define IV_C2D_SIG                                                                               \
  (const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *t, zone_info *ctx, \
   slength *written, slength *src_chars, slength *src_bytes)
// Forwards the parameters by name, so the order here must follow the signature macro above and the
// parameter list of the templates.
#define IV_C2D_ARGS src, src_len, dst, dst_cap, t, ctx, written, src_chars, src_bytes
#define IV_D2C_SIG                                                                              \
  (const void *src, udint4 src_len, const dtype *t, void *dst, slength dst_cap, zone_info *ctx, \
   udint4 *src_used, slength *written, slength *total)
// In this direction the column descriptor comes before the destination, whereas the
// application-to-column signature has it after the capacity.
#define IV_D2C_ARGS src, src_len, t, dst, dst_cap, ctx, src_used, written, total
#define IV_D2C_EX_SIG                                                            \
  (const bdta3_col *col, udint4 first, udint4 n, const dtype *t, zone_info *ctx, \
   sdint4 *used_lens, slength *written_lens, col_bind_buf *bind, row_err_info *err)
#define IV_D2C_EX_ARGS col, first, n, t, ctx, used_lens, written_lens, bind, err

// Application values into interval columns: (name, routine).
#define IV_C2D_CELLS(X)               \
  X(zql_csshort2divYM, int2ym<I::ss>) \
  X(zql_cushort2divYM, int2ym<I::us>) \
  X(zql_cslong2divYM, int2ym<I::sl>)  \
  X(zql_culong2divYM, int2ym<I::ul>)  \
  X(zql_cstint2divYM, int2ym<I::st>)  \
  X(zql_cutint2divYM, int2ym<I::ut>)  \
  X(zql_csbint2divYM, int2ym<I::sb>)  \
  X(zql_cubint2divYM, int2ym<I::ub>)  \
  X(zql_csshort2divDT, int2dt<I::ss>) \
  X(zql_cushort2divDT, int2dt<I::us>) \
  X(zql_cslong2divDT, int2dt<I::sl>)  \
  X(zql_culong2divDT, int2dt<I::ul>)  \
  X(zql_cstint2divDT, int2dt<I::st>)  \
  X(zql_cutint2divDT, int2dt<I::ut>)  \
  X(zql_csbint2divDT, int2dt<I::sb>)  \
  X(zql_cubint2divDT, int2dt<I::ub>)  \
  X(zql_civY2divYM, civ2ym<1>)        \
  X(zql_civM2divYM, civ2ym<2>)        \
  X(zql_civYM2divYM, civ2ym<7>)       \
  X(zql_civD2divDT, civ2dt<3>)        \
  X(zql_civH2divDT, civ2dt<4>)        \
  X(zql_civMI2divDT, civ2dt<5>)       \
  X(zql_civS2divDT, civ2dt<6>)        \
  X(zql_civDH2divDT, civ2dt<8>)       \
  X(zql_civDMI2divDT, civ2dt<9>)      \
  X(zql_civDS2divDT, civ2dt<10>)      \
  X(zql_civHMI2divDT, civ2dt<11>)     \
  X(zql_civHS2divDT, civ2dt<12>)      \
  X(zql_civMIS2divDT, civ2dt<13>)

// Numbers into single-field C intervals, one value: (source short form,
// routine source kind), for each of the six targets.
#define IV_NUM_TARGETS(X, src, k) \
  X(zql_d##src##2civY, k, 1)      \
  X(zql_d##src##2civM, k, 2)      \
  X(zql_d##src##2civD, k, 3)      \
  X(zql_d##src##2civH, k, 4)      \
  X(zql_d##src##2civMI, k, 5)     \
  X(zql_d##src##2civS, k, 6)
// The second argument is pasted into the function name and the third is the template tag, which is
// why the two spellings of a type may differ, as in float and N::flt.
#define IV_NUM_CELLS(X)            \
  IV_NUM_TARGETS(X, tint, N::tint) \
  IV_NUM_TARGETS(X, sint, N::sint) \
  IV_NUM_TARGETS(X, int, N::int_)  \
  IV_NUM_TARGETS(X, bint, N::bint) \
  IV_NUM_TARGETS(X, dec, N::dec)   \
  IV_NUM_TARGETS(X, float, N::flt) \
  IV_NUM_TARGETS(X, doub, N::dbl)
#define IV_NUM_EX_TARGETS(X, src, k) \
  X(zql_d##src##2civY_ex, k, 1)      \
  X(zql_d##src##2civM_ex, k, 2)      \
  X(zql_d##src##2civD_ex, k, 3)      \
  X(zql_d##src##2civH_ex, k, 4)      \
  X(zql_d##src##2civMI_ex, k, 5)     \
  X(zql_d##src##2civS_ex, k, 6)
// Leaves out tint and sint, for which num2civ_rows has no branch.
#define IV_NUM_EX_CELLS(X)            \
  IV_NUM_EX_TARGETS(X, int, N::int_)  \
  IV_NUM_EX_TARGETS(X, bint, N::bint) \
  IV_NUM_EX_TARGETS(X, dec, N::dec)   \
  IV_NUM_EX_TARGETS(X, float, N::flt) \
  IV_NUM_EX_TARGETS(X, doub, N::dbl)

// Interval columns and text into C intervals: (name, year-month, code).
#define IV_IV_CELLS(X)           \
  X(zql_divYM2civY, true, 1)     \
  X(zql_divYM2civM, true, 2)     \
  X(zql_divYM2civYM, true, 7)    \
  X(zql_divDT2civD, false, 3)    \
  X(zql_divDT2civH, false, 4)    \
  X(zql_divDT2civMI, false, 5)   \
  X(zql_divDT2civS, false, 6)    \
  X(zql_divDT2civDH, false, 8)   \
  X(zql_divDT2civDMI, false, 9)  \
  X(zql_divDT2civDS, false, 10)  \
  X(zql_divDT2civHMI, false, 11) \
  X(zql_divDT2civHS, false, 12)  \
  X(zql_divDT2civMIS, false, 13)
// Each entry yields two functions, the single-value one under the given name and the row form with
// _ex appended.
#define IV_CHR_CELLS(X)  \
  X(zql_dchr2civY, 1)    \
  X(zql_dchr2civM, 2)    \
  X(zql_dchr2civD, 3)    \
  X(zql_dchr2civH, 4)    \
  X(zql_dchr2civMI, 5)   \
  X(zql_dchr2civS, 6)    \
  X(zql_dchr2civYM, 7)   \
  X(zql_dchr2civDH, 8)   \
  X(zql_dchr2civDMI, 9)  \
  X(zql_dchr2civDS, 10)  \
  X(zql_dchr2civHMI, 11) \
  X(zql_dchr2civHS, 12)  \
  X(zql_dchr2civMIS, 13)

// The DEF macros turn a list entry into an exported function and the ROW macros turn the same
// entry into a table row, so a cell added to a list gets both.
#define IV_C2D_DEF_FN(name, fn) \
  extern "C" sdint4 name IV_C2D_SIG { return fn(IV_C2D_ARGS); }
#define IV_NUM_DEF_FN(name, k, code) \
  extern "C" sdint4 name IV_D2C_SIG { return num2civ<k, code>(IV_D2C_ARGS); }
#define IV_NUM_EX_DEF_FN(name, k, code) \
  extern "C" sdint4 name IV_D2C_EX_SIG { return num2civ_rows<k, code>(IV_D2C_EX_ARGS); }
#define IV_IV_DEF_FN(name, ym, code)                                          \
  extern "C" sdint4 name IV_D2C_SIG { return iv2civ<ym, code>(IV_D2C_ARGS); } \
  extern "C" sdint4 name##_ex IV_D2C_EX_SIG { return iv2civ_rows<ym, code>(IV_D2C_EX_ARGS); }
#define IV_CHR_DEF_FN(name, code)                                          \
  extern "C" sdint4 name IV_D2C_SIG { return chr2civ<code>(IV_D2C_ARGS); } \
  extern "C" sdint4 name##_ex IV_D2C_EX_SIG { return chr2civ_rows<code>(IV_D2C_EX_ARGS); }

// No semicolons follow, since every expansion is a run of complete function definitions. They must
// stand before the table, which refers to the functions by name.
IV_C2D_CELLS(IV_C2D_DEF_FN)
IV_NUM_CELLS(IV_NUM_DEF_FN)
IV_NUM_EX_CELLS(IV_NUM_EX_DEF_FN)
IV_IV_CELLS(IV_IV_DEF_FN)
IV_CHR_CELLS(IV_CHR_DEF_FN)

#define IV_C2D_ROW(name, fn) ZQL_CONV_CELL(ZQL_CONV_C2D, name),
#define IV_D2C_ROW3(name, a, b) ZQL_CONV_CELL(ZQL_CONV_D2C, name),
#define IV_D2C_EX_ROW3(name, a, b) ZQL_CONV_CELL(ZQL_CONV_D2C_EX, name),
#define IV_BOTH_ROW3(name, a, b) \
  ZQL_CONV_CELL(ZQL_CONV_D2C, name), ZQL_CONV_CELL(ZQL_CONV_D2C_EX, name##_ex),
#define IV_BOTH_ROW2(name, a) \
  ZQL_CONV_CELL(ZQL_CONV_D2C, name), ZQL_CONV_CELL(ZQL_CONV_D2C_EX, name##_ex),

const zql_conv_cell_def zql_conv_iv_cells[] = {
    IV_C2D_CELLS(IV_C2D_ROW) IV_NUM_CELLS(IV_D2C_ROW3) IV_NUM_EX_CELLS(IV_D2C_EX_ROW3)
        IV_IV_CELLS(IV_BOTH_ROW3) IV_CHR_CELLS(IV_BOTH_ROW2)};
// Computed from the array, so it follows the lists by itself. At present they name 29 + 42 + 30 +
// 26 + 26 = 153 cells, with interval and text entries counting twice.
const sdint4 zql_conv_iv_n_cells = sizeof zql_conv_iv_cells / sizeof zql_conv_iv_cells[0];
