// Intervals: type words, validation, arithmetic, casts, fraction rounding
// and the stored forms.
#include "calc/kxtime_interval.h"

#include <math.h>
#include <string.h>

#include "base/kx_base.h"
#include "calc/kxtime_inl.h"

// Arithmetic, casts and checks for year-month and day-time intervals, steered by a packed type
// word that carries kind, leading precision and fractional precision. Addition and subtraction
// merge the operands' words, combine the fields in 64 bits, normalise signs and carries, then
// validate the leading field. Multiplication and division scale through doubles into a wide
// temporary, which a cast brings back to the operand's kind. The casts take their target from the
// destination's own type word, so it must be set before the call. Results come back as 0 or a
// negative code, and the only shared state is constant tables.
const sdint4 max_lead[10] = {1, 9, 99, 999, 9999, 99999, 999999, 9999999, 99999999, 999999999};

namespace {

// First and last field of each kind on its class's scale (year-month: year 0,
// month 1; day-time: day 0, hour 1, minute 2, second 3).
constexpr sdint4 kind_first[13] = {0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 2, 2, 3};
constexpr sdint4 kind_last[13] = {0, 1, 1, 0, 1, 2, 3, 1, 2, 3, 2, 3, 3};

constexpr bool kind_is_ym(sdint4 k) { return k >= 0 && k <= 2; }
constexpr bool kind_is_dt(sdint4 k) { return k >= 3 && k <= 12; }

// Picks the kind that spans both operands, from the coarser first field to the finer last one.
// HOUR (1..1) with MINUTE TO SECOND (2..3) needs 1..3, which is HOUR TO SECOND, 9. Operands of
// different classes give 0, the same number as IV_YEAR, so callers must keep the classes apart.
// Both arguments index 13-entry tables and must lie in 0..12.
constexpr sdint4 op_kind(sdint4 a, sdint4 b) {
  if (kind_is_ym(a) != kind_is_ym(b)) return 0;
  sdint4 first = kind_first[a] < kind_first[b] ? kind_first[a] : kind_first[b];
  sdint4 last = kind_last[a] > kind_last[b] ? kind_last[a] : kind_last[b];
  sdint4 lo = kind_is_ym(a) ? 0 : 3, hi = kind_is_ym(a) ? 2 : 12;
  for (sdint4 k = lo; k <= hi; k++) {
    if (kind_first[k] == first && kind_last[k] == last) return k;
  }
  return 0;
}

struct op_map_t {
  sdint4 v[13][13];
};

// Evaluated at compile time, so the table costs nothing at start-up and is ready before any other
// initialiser runs.
constexpr op_map_t make_op_map() {
  op_map_t m{};
  for (sdint4 a = 0; a < 13; a++)
    for (sdint4 b = 0; b < 13; b++) m.v[a][b] = op_kind(a, b);
  return m;
}

constexpr op_map_t k_op_map = make_op_map();

inline bool fits_int32(sdint8 v) { return v >= INT32_MIN && v <= INT32_MAX; }
// Taking 64 bits lets a 32-bit field of INT32_MIN be negated without overflow.
inline sdint8 abs64(sdint8 v) { return v < 0 ? -v : v; }

inline bool kind_has_seconds(sdint4 k) {
  return k == IV_DAY_TO_SECOND || k == IV_HOUR_TO_SECOND || k == IV_MINUTE_TO_SECOND ||
         k == IV_SECOND;
}

// Exclusive bounds by leading precision: precision 2 gives 100, so 99 is the largest value.
// max_lead holds the same limits inclusively.
const sdint8 k_pow10[10] = {1,      10,      100,      1000,      10000,
                            100000, 1000000, 10000000, 100000000, 1000000000};

// The default branch also catches kinds outside the day-time class, so the validation tests the
// class before calling.
sdint8 dt_leading_field(const interval_dt *v, sdint4 kind) {
  switch (get_lead_qua(kind)) {
    case IV_DAY:
      return v->day;
    case IV_HOUR:
      return v->hour;
    case IV_MINUTE:
      return v->minute;
    default:
      return v->second;
  }
}

// Common part of both validations: resolves the word and returns the
// kind and the bound of the leading field.
sdint4 iv_word_check(udint4 own, udint4 word, sdint4 *kind, sdint8 *bound) {
  udint4 w = own;
  if (word != IV_WORD_OWN && word != own) {
    // A foreign word is accepted only if it has the value's kind and is no narrower in either
    // precision. A value typed 0x632 passes against 0x696 but is refused against 0x622, whatever
    // its fields hold.
    if (IV_WORD_KIND(word) != IV_WORD_KIND(own) || IV_WORD_LEAD(word) < IV_WORD_LEAD(own) ||
        IV_WORD_FRAC(word) < IV_WORD_FRAC(own))
      return EC_IV_OVERFLOW;
    w = word;
  }
  *kind = (sdint4)IV_WORD_KIND(w);
  // The nibble can hold up to 15 while the table ends at 9, hence the cap.
  sdint4 lead = (sdint4)IV_WORD_LEAD(w);
  *bound = k_pow10[lead > 9 ? 9 : lead];
  return 0;
}

}  // namespace

// An array cannot be initialised from another array, so ROW spells out the 13 entries of each row
// from the computed map.
const sdint4 kxtime_interval_op_map[13][13] = {
#define ROW(a)                                                                                    \
  {                                                                                               \
    k_op_map.v[a][0], k_op_map.v[a][1], k_op_map.v[a][2], k_op_map.v[a][3], k_op_map.v[a][4],     \
        k_op_map.v[a][5], k_op_map.v[a][6], k_op_map.v[a][7], k_op_map.v[a][8], k_op_map.v[a][9], \
        k_op_map.v[a][10], k_op_map.v[a][11], k_op_map.v[a][12]                                   \
  }
    ROW(0), ROW(1), ROW(2), ROW(3),  ROW(4),  ROW(5),  ROW(6),
    ROW(7), ROW(8), ROW(9), ROW(10), ROW(11), ROW(12),
#undef ROW
};

// Maps a kind to the single-field kind of its leading field: HOUR TO MINUTE (8) gives IV_HOUR (7).
// A kind outside 0..12 gives 13, which equals no kind.
sdint4 get_lead_qua(sdint4 kind) {
  switch (kind) {
    case 0:
    case 1:
      return 0;
    case 2:
      return 2;
    case 3:
    case 4:
    case 5:
    case 6:
      return 3;
    case 7:
    case 8:
    case 9:
      return 7;
    case 10:
    case 11:
      return 10;
    case 12:
      return 12;
    default:
      return 13;
  }
}

// Tests only the leading field against its precision; the months of a YEAR TO MONTH value are not
// looked at. With precision 2, 99 years pass and 100 fail. A kind outside the class passes
// untested.
sdint4 interval_ym_validate(const interval_ym *v, udint4 word) {
  sdint4 kind;
  sdint8 bound;
  sdint4 rc = iv_word_check(v->type, word, &kind, &bound);
  if (rc != 0) return rc;
  if (!kind_is_ym(kind)) return 0;
  sdint8 lead = kind == IV_MONTH ? v->month : v->year;
  return abs64(lead) < bound ? 0 : EC_IV_OVERFLOW;
}

// Day-time counterpart: the fields after the leading one, fraction included, are not range-checked
// here, so callers normalise first.
sdint4 interval_dt_validate(const interval_dt *v, udint4 word) {
  sdint4 kind;
  sdint8 bound;
  sdint4 rc = iv_word_check(v->type, word, &kind, &bound);
  if (rc != 0) return rc;
  if (!kind_is_dt(kind)) return 0;
  return abs64(dt_leading_field(v, kind)) < bound ? 0 : EC_IV_OVERFLOW;
}

// Builds the result word of an addition or subtraction. The leading precision comes from the
// operand whose leading field also leads the result, or is the larger one when both lead with the
// same field; the fractional precision is the larger of the two. DAY(2), 0x320, with HOUR TO
// SECOND(4,6), 0x946, gives 0x626.
void get_interval_op_prec(udint4 word_a, udint4 word_b, udint4 *result) {
  sdint4 ka = (sdint4)IV_WORD_KIND(word_a), kb = (sdint4)IV_WORD_KIND(word_b);
  // The kind byte can reach 255, so both are tested before they index the table.
  sdint4 kind = (ka <= 12 && kb <= 12) ? kxtime_interval_op_map[ka][kb] : 0;
  udint4 fa = IV_WORD_FRAC(word_a), fb = IV_WORD_FRAC(word_b);
  udint4 la = IV_WORD_LEAD(word_a), lb = IV_WORD_LEAD(word_b);
  udint4 lead;
  if (get_lead_qua(ka) == get_lead_qua(kb))
    lead = la > lb ? la : lb;
  else if (get_lead_qua(ka) == get_lead_qua(kind))
    lead = la;
  else
    lead = lb;
  *result = IV_WORD(kind, lead, fa > fb ? fa : fb);
}

// Lifts the leading precision to 9 digits and keeps kind and fraction, so 0x626 becomes 0x696. A
// result may then outgrow the precision its operands declared.
void interval_expand_prec(udint4 *word) {
  if (IV_WORD_LEAD(*word) < 9) *word = (*word & ~0xF0u) | 0x90u;
}

// Compares field by field, not by length: 0 years 12 months sorts below 1 year 0 months. Normalise
// both values first if length is what matters. Type words are ignored.
sdint4 interval_ym_cmp(const interval_ym *a, const interval_ym *b) {
  if (a->year != b->year) return a->year < b->year ? -1 : 1;
  if (a->month != b->month) return a->month < b->month ? -1 : 1;
  return 0;
}

// The fields run from most to least significant, so the first difference decides. As with
// year-month values, 24 hours and 1 day compare as different.
sdint4 interval_dt_cmp(const interval_dt *a, const interval_dt *b) {
  const sdint4 fa[5] = {a->day, a->hour, a->minute, a->second, a->fraction};
  const sdint4 fb[5] = {b->day, b->hour, b->minute, b->second, b->fraction};
  for (int i = 0; i < 5; i++) {
    if (fa[i] != fb[i]) return fa[i] < fb[i] ? -1 : 1;
  }
  return 0;
}

sdint4 kxtime_iv_ym_sum(const interval_ym *v) {
  // Wraps like the 32-bit total it is; callers keep totals in range.
  return (sdint4)(udint4)((sdint8)v->year * 12 + v->month);
}

// Whole seconds only: the division cuts the microseconds toward zero, so a fraction of 1500000
// adds 1 and 999999 adds nothing.
sdint8 kxtime_iv_dt_sum(const interval_dt *v) {
  return (sdint8)v->day * 86400 + (sdint8)v->hour * 3600 + (sdint8)v->minute * 60 + v->second +
         v->fraction / 1000000;
}

// Clears the type word too, so a caller that still needs it must save it first or set it
// afterwards.
void kxdt_clear_interval_ym_info(interval_ym *v) { memset(v, 0, sizeof(*v)); }

void kxdt_clear_interval_dt_info(interval_dt *v) { memset(v, 0, sizeof(*v)); }

// Zeroes the fields the kind does not carry and leaves the type word alone. The kind also decides
// which struct rec is taken to be, so a kind of the wrong class would write through the wrong
// layout.
void interval_set_useless_field_zero(sdint4 kind, void *rec) {
  if (kind_is_ym(kind)) {
    interval_ym *v = (interval_ym *)rec;
    if (kind == IV_YEAR)
      v->month = 0;
    else if (kind == IV_MONTH)
      v->year = 0;
    return;
  }
  if (!kind_is_dt(kind)) return;
  interval_dt *v = (interval_dt *)rec;
  sdint4 *f[4] = {&v->day, &v->hour, &v->minute, &v->second};
  // The array order matches the scale of kind_first and kind_last. HOUR TO MINUTE covers 1..2, so
  // day and second are cleared.
  for (sdint4 i = 0; i < 4; i++) {
    if (i < kind_first[kind] || i > kind_last[kind]) *f[i] = 0;
  }
  // Microseconds belong to the seconds field and go whenever the kind stops above it.
  if (kind_last[kind] != 3) v->fraction = 0;
}

// Gives all fields one sign by reducing them to a total and splitting it again: 1 day and -1 hour
// total 82800 seconds, which becomes 0 days 23 hours.
sdint4 kxtime_format_time_sign(sdint4 kind, interval_dt *v) {
  const sdint4 f[5] = {v->day, v->hour, v->minute, v->second, v->fraction};
  bool any_pos = false, any_neg = false;
  for (sdint4 x : f) {
    any_pos |= x > 0;
    any_neg |= x < 0;
  }
  // Fields that already agree in sign are left alone even when out of range, such as 90 minutes;
  // carrying those is the job of kxtime_format_time_ex.
  if (!(any_pos && any_neg)) return 0;
  sdint8 t = (sdint8)v->day * 86400 + (sdint8)v->hour * 3600 + (sdint8)v->minute * 60 + v->second +
             v->fraction / 1000000;
  sdint8 u = v->fraction % 1000000;
  // Seconds and microseconds can still disagree, so one second moves across: 1 s and -300000 us
  // become 0 s and 700000 us. With a total of 0 seconds the microseconds alone set the sign.
  if (t > 0 && u < 0) {
    t -= 1;
    u += 1000000;
  } else if (t < 0 && u > 0) {
    t += 1;
    u -= 1000000;
  }
  // Division truncates toward zero, so each part is zero or has the sign of the total.
  sdint8 d = t / 86400, h = (t % 86400) / 3600, m = (t % 3600) / 60, s = t % 60;
  // Kinds that lead with hours, minutes or seconds have no place for the larger units, which are
  // folded into the leading field: 25 hours split as 1 day 1 hour return to 25.
  if (kind >= IV_HOUR && kind <= IV_HOUR_TO_SECOND) {
    h += d * 24;
    d = 0;
  } else if (kind == IV_MINUTE || kind == IV_MINUTE_TO_SECOND) {
    m += h * 60 + d * 1440;
    d = h = 0;
  } else if (kind == IV_SECOND) {
    s = t;
    d = h = m = 0;
  }
  // Tested before the first write, so v is unchanged on overflow.
  if (!fits_int32(d) || !fits_int32(h) || !fits_int32(m) || !fits_int32(s)) return EC_IV_OVERFLOW;
  v->day = (sdint4)d;
  v->hour = (sdint4)h;
  v->minute = (sdint4)m;
  v->second = (sdint4)s;
  v->fraction = (sdint4)u;
  return 0;
}

// Carries from the smallest field up, each step only where the kind has both fields, so the
// leading field collects the excess without wrapping. In DAY TO SECOND, 23:59:59 with 1500000 us
// becomes 1 day 00:00:00 and 500000 us. Truncating division keeps the sign of each field, so the
// signs should agree beforehand.
sdint4 kxtime_format_time_ex(sdint4 kind, interval_dt *v) {
  sdint8 d = v->day, h = v->hour, m = v->minute, s = v->second, u = v->fraction;
  if (kind_has_seconds(kind)) {
    s += u / 1000000;
    u %= 1000000;
  }
  if (kind == IV_DAY_TO_SECOND || kind == IV_HOUR_TO_SECOND || kind == IV_MINUTE_TO_SECOND) {
    m += s / 60;
    s %= 60;
  }
  if (kind == IV_DAY_TO_MINUTE || kind == IV_DAY_TO_SECOND || kind == IV_HOUR_TO_MINUTE ||
      kind == IV_HOUR_TO_SECOND) {
    h += m / 60;
    m %= 60;
  }
  if (kind == IV_DAY_TO_HOUR || kind == IV_DAY_TO_MINUTE || kind == IV_DAY_TO_SECOND) {
    d += h / 24;
    h %= 24;
  }
  if (!fits_int32(d) || !fits_int32(h) || !fits_int32(m) || !fits_int32(s)) return EC_IV_OVERFLOW;
  v->day = (sdint4)d;
  v->hour = (sdint4)h;
  v->minute = (sdint4)m;
  v->second = (sdint4)s;
  v->fraction = (sdint4)u;
  return 0;
}

namespace {

// The sign step must run first: carrying mixed fields one by one would leave them mixed.
sdint4 dt_normalise(interval_dt *v) {
  sdint4 kind = (sdint4)IV_WORD_KIND(v->type);
  sdint4 rc = kxtime_format_time_sign(kind, v);
  if (rc != 0) return rc;
  return kxtime_format_time_ex(kind, v);
}

// Shared by addition and subtraction, with sign 1 or -1. Applying the sign in 64 bits avoids
// negating an INT32_MIN field of b.
sdint4 ym_add_low(const interval_ym *a, const interval_ym *b, sdint4 sign, interval_ym *r) {
  udint4 word;
  get_interval_op_prec(a->type, b->type, &word);
  interval_expand_prec(&word);
  sdint8 y = (sdint8)a->year + sign * (sdint8)b->year;
  sdint8 m = (sdint8)a->month + sign * (sdint8)b->month;
  // One sign through the total, then whole years out of the months unless
  // both operands count months only.
  if (y != 0 && ((y < 0) != (m < 0)) && m != 0) {
    // 2 years minus 5 months arrives as 2 and -5; the total of 19 months gives 1 year 7 months.
    sdint8 t = y * 12 + m;
    y = t / 12;
    m = t % 12;
  }
  // 1 year 8 months plus 7 months gives 1 and 15, hence 2 years 3 months. Two MONTH operands keep
  // a count such as 14, since their result has no year field.
  if (!(IV_WORD_KIND(a->type) == IV_MONTH && IV_WORD_KIND(b->type) == IV_MONTH) && abs64(m) > 11) {
    y += m / 12;
    m %= 12;
  }
  // Both operands have been fully read by now, so r may be the same object as a or b.
  kxdt_clear_interval_ym_info(r);
  r->type = word;
  if (!fits_int32(y) || !fits_int32(m)) return EC_IV_OVERFLOW;
  r->year = (sdint4)y;
  r->month = (sdint4)m;
  // Validated after normalising, so that a carry cannot slip past the bound.
  return interval_ym_validate(r, r->type);
}

sdint4 dt_add_low(const interval_dt *a, const interval_dt *b, sdint4 sign, interval_dt *r) {
  udint4 word;
  get_interval_op_prec(a->type, b->type, &word);
  interval_expand_prec(&word);
  const sdint8 f[5] = {
      (sdint8)a->day + sign * (sdint8)b->day, (sdint8)a->hour + sign * (sdint8)b->hour,
      (sdint8)a->minute + sign * (sdint8)b->minute, (sdint8)a->second + sign * (sdint8)b->second,
      (sdint8)a->fraction + sign * (sdint8)b->fraction};
  // The operands are not read past this point, so r may alias either of them.
  kxdt_clear_interval_dt_info(r);
  r->type = word;
  // Each sum must fit its 32-bit field before normalising. On failure r holds the result word and
  // zero fields.
  for (sdint8 x : f) {
    if (!fits_int32(x)) return EC_IV_OVERFLOW;
  }
  r->day = (sdint4)f[0];
  r->hour = (sdint4)f[1];
  r->minute = (sdint4)f[2];
  r->second = (sdint4)f[3];
  r->fraction = (sdint4)f[4];
  sdint4 rc = dt_normalise(r);
  if (rc != 0) return rc;
  // Runs after the carries, so a leading field pushed from 999999999 to 1000000000 is caught.
  return interval_dt_validate(r, r->type);
}

// Doubles outside [-2^63, 2^63), NaN included, do not convert to int64.
inline bool dbl_fits_int64(double v) {
  return v >= -9223372036854775808.0 && v < 9223372036854775808.0;
}

}  // namespace

sdint4 interval_ym_add(const interval_ym *a, const interval_ym *b, interval_ym *result) {
  return ym_add_low(a, b, 1, result);
}

sdint4 interval_ym_sub(const interval_ym *a, const interval_ym *b, interval_ym *result) {
  return ym_add_low(a, b, -1, result);
}

sdint4 interval_dt_add(const interval_dt *a, const interval_dt *b, interval_dt *result) {
  return dt_add_low(a, b, 1, result);
}

sdint4 interval_dt_sub(const interval_dt *a, const interval_dt *b, interval_dt *result) {
  return dt_add_low(a, b, -1, result);
}

// Scales the value as one count of months and truncates toward zero: 1 year 1 month times 0.5 is
// 6.5, kept as 6 months.
sdint4 interval_ym_mul(const interval_ym *v, interval_ym *result, double factor) {
  double x = ((double)v->year * factor) * 12 + (double)v->month * factor;
  if (!dbl_fits_int64(x)) return EC_IV_OVERFLOW;
  sdint8 n = (sdint8)x;
  interval_ym tmp;
  kxdt_clear_interval_ym_info(&tmp);
  // The temporary is MONTH(9) while the count fits 32 bits, otherwise YEAR TO MONTH(9) with the
  // years split off.
  if (fits_int32(n)) {
    tmp.type = 0x290;
    tmp.month = (sdint4)n;
  } else if (!fits_int32(n / 12)) {
    return EC_DT_DIVIDE_OVERFLOW;
  } else {
    tmp.type = 0x190;
    tmp.year = (sdint4)(n / 12);
    tmp.month = (sdint4)(n % 12);
  }
  // v is last read here, before result is written, so the two may be the same object.
  udint4 word = v->type;
  interval_expand_prec(&word);
  result->type = word;
  // The cast truncates to the kind of v: 3 years times 0.5 is 18 months, which as YEAR is 1.
  return cast_interval_ym(result, &tmp, 0);
}

sdint4 interval_ym_div(const interval_ym *v, interval_ym *result, double divisor) {
  // NaN compares unequal to 0 and needs its own test. An infinite divisor passes and yields a zero
  // interval through a factor of 0.
  if (divisor == 0 || isnan(divisor)) return EC_IV_OVERFLOW;
  return interval_ym_mul(v, result, 1 / divisor);
}

sdint4 interval_dt_mul(const interval_dt *v, interval_dt *result, double factor) {
  // Returns an exact copy, own type word included, without widening the precision or validating.
  if (factor == 1) {
    *result = *v;
    return 0;
  }
  if (factor == -1) {
    *result = *v;
    // INT32_MIN has no positive counterpart in 32 bits, so negating it would overflow.
    if (result->day == INT32_MIN || result->hour == INT32_MIN || result->minute == INT32_MIN ||
        result->second == INT32_MIN || result->fraction == INT32_MIN)
      return EC_IV_OVERFLOW;
    result->day = -result->day;
    result->hour = -result->hour;
    result->minute = -result->minute;
    result->second = -result->second;
    result->fraction = -result->fraction;
    return dt_normalise(result);
  }
  // Each field is scaled on its own, and the part of a unit lost to truncation is handed to the
  // next smaller field: 1 day times 0.5 leaves 0 days and passes down 12 hours.
  const double D = v->day * factor, H = v->hour * factor, M = v->minute * factor,
               S = v->second * factor, U = v->fraction * factor;
  // Converting a double outside the int64 range is undefined, so each value is tested before its
  // cast. This also stops NaN and infinite factors.
  if (!dbl_fits_int64(D) || !dbl_fits_int64(H) || !dbl_fits_int64(M) || !dbl_fits_int64(S) ||
      !dbl_fits_int64(U))
    return EC_IV_OVERFLOW;
  sdint8 d = (sdint8)D;
  double x = (D - (double)d) * 24 + H;
  if (!dbl_fits_int64(x)) return EC_IV_OVERFLOW;
  sdint8 h = (sdint8)x;
  x = (x - (double)h) * 60 + M;
  if (!dbl_fits_int64(x)) return EC_IV_OVERFLOW;
  sdint8 m = (sdint8)x;
  x = (x - (double)m) * 60 + S;
  if (!dbl_fits_int64(x)) return EC_IV_OVERFLOW;
  sdint8 s = (sdint8)x;
  x = (x - (double)s) * 1000000 + U;
  if (!dbl_fits_int64(x)) return EC_IV_OVERFLOW;
  sdint8 u = (sdint8)x;
  // Scaling can push a lower field past its range, so the excess is carried back up: 20 hours
  // times 3 is 60 hours, hence 2 days 12 hours. Microseconds go first because each carry can
  // trigger the next.
  if (abs64(u) > 999999) {
    s += u / 1000000;
    u %= 1000000;
  }
  if (abs64(s) > 59) {
    m += s / 60;
    s %= 60;
  }
  if (abs64(m) > 59) {
    h += m / 60;
    m %= 60;
  }
  if (abs64(h) > 23) {
    d += h / 24;
    h %= 24;
  }
  // The remainders above bound the other fields, leaving only the days to test.
  if (!fits_int32(d)) return EC_IV_OVERFLOW;
  // 0x696 is DAY TO SECOND(9,6), the widest day-time form, so the cast starts from all fields.
  interval_dt tmp = {(sdint4)d, (sdint4)h, (sdint4)m, (sdint4)s, (sdint4)u, 0x696};
  udint4 word = v->type;
  interval_expand_prec(&word);
  result->type = word;
  sdint4 rc = cast_interval_dt(result, &tmp, 0);
  if (rc != 0) return rc;
  return dt_normalise(result);
}

sdint4 interval_dt_div(const interval_dt *v, interval_dt *result, double divisor) {
  if (divisor == 0 || isnan(divisor)) return EC_IV_OVERFLOW;
  return interval_dt_mul(v, result, 1 / divisor);
}

// Turns the value into total months and splits them for the target kind. Without rounding, a YEAR
// target drops leftover months toward zero; a kind outside the class leaves the fields zero and
// succeeds.
sdint4 cast_interval_ym(interval_ym *dst, const interval_ym *src, sdint4 round) {
  udint4 target = dst->type & 0xFFFF;
  sdint8 total = (sdint8)src->year * 12 + src->month;
  // Target and total are already taken, so dst may be the same object as src.
  kxdt_clear_interval_ym_info(dst);
  switch (IV_WORD_KIND(target)) {
    case IV_YEAR_TO_MONTH:
      dst->year = (sdint4)(total / 12);
      dst->month = (sdint4)(total % 12);
      break;
    case IV_MONTH:
      if (!fits_int32(total)) return EC_IV_OVERFLOW;
      dst->month = (sdint4)total;
      break;
    case IV_YEAR: {
      sdint8 y = total / 12, r = total % 12;
      // Half a year or more rounds away from zero: 30 months become 3 years and -30 become -3.
      // Only the value 1 asks for rounding here.
      if (round == 1) {
        if (r > 5)
          y++;
        else if (r < -5)
          y--;
      }
      dst->year = (sdint4)y;
      break;
    }
    default:
      break;
  }
  dst->type = target;
  return interval_ym_validate(dst, dst->type);
}

// Splits the source into whole minutes, seconds and microseconds, then rebuilds the fields the
// target kind carries. Excess above the target's leading field is folded into it; what lies below
// its last field is dropped, or rounded when round is nonzero.
sdint4 cast_interval_dt(interval_dt *dst, const interval_dt *src, sdint4 round) {
  udint4 target = dst->type & 0xFFFF;
  // Kind 0 is no day-time kind; here it means that the source's own word is the target.
  if (IV_WORD_KIND(target) == 0) target = src->type & 0xFFFF;
  sdint4 sk = (sdint4)IV_WORD_KIND(src->type);
  // Unlike the year-month cast, src is still read after this clear, so dst and src must be
  // separate objects.
  kxdt_clear_interval_dt_info(dst);
  dst->type = target;
  if (!kind_is_dt(sk)) return 0;
  sdint8 M = ((sdint8)src->day * 24 + src->hour + src->minute / 60) * 60 + src->minute % 60;
  sdint8 S = 0, U = 0;
  // Seconds and fraction count only when the source kind carries them; stray values in those
  // fields are ignored.
  if (kind_has_seconds(sk)) {
    M += src->second / 60;
    S = src->second % 60;
    U = src->fraction;
  }
  sdint4 tk = (sdint4)IV_WORD_KIND(target);
  sdint8 d = 0, h = 0, m = 0, s = 0, u = 0;
  bool frac_round = false;
  switch (tk) {
    case IV_DAY:
      d = M / 1440;
      // 720 minutes are half a day: 1 day 12 hours leaves a remainder of 720 and rounds to 2 days.
      // Negative values round away from zero.
      if (round) {
        if (M % 1440 >= 720)
          d++;
        else if (M % 1440 <= -720)
          d--;
      }
      break;
    case IV_DAY_TO_HOUR:
    case IV_HOUR:
      if (tk == IV_DAY_TO_HOUR) {
        d = M / 1440;
        h = (M / 60) % 24;
      } else {
        h = M / 60;
      }
      if (round) {
        if (M % 60 >= 30)
          h++;
        else if (M % 60 <= -30)
          h--;
      }
      break;
    case IV_DAY_TO_MINUTE:
    case IV_HOUR_TO_MINUTE:
    case IV_MINUTE:
      if (tk == IV_DAY_TO_MINUTE) {
        d = M / 1440;
        h = (M / 60) % 24;
        m = M % 60;
      } else if (tk == IV_HOUR_TO_MINUTE) {
        h = M / 60;
        m = M % 60;
      } else {
        m = M;
      }
      if (round) {
        if (S >= 30)
          m++;
        else if (S <= -30)
          m--;
      }
      break;
    case IV_DAY_TO_SECOND:
      d = M / 1440;
      h = (M / 60) % 24;
      m = M % 60;
      s = S;
      u = U;
      frac_round = true;
      break;
    case IV_HOUR_TO_SECOND:
      h = M / 60;
      m = M % 60;
      s = S;
      u = U;
      frac_round = true;
      break;
    case IV_MINUTE_TO_SECOND:
      m = M;
      s = S;
      u = U;
      frac_round = true;
      break;
    case IV_SECOND:
      // All larger units fold into seconds: 1 hour 1 minute 5 seconds gives 61 * 60 + 5 = 3665.
      s = M * 60 + S;
      u = U;
      frac_round = true;
      break;
    default:
      return 0;
  }
  // A one-unit rounding step carries into the next field up.
  if (tk != IV_MINUTE && (m == 60 || m == -60)) {
    h += m / 60;
    m = 0;
  }
  // 23 hours 30 minutes rounded to DAY TO HOUR reaches hour 24, which becomes a day. Kinds that
  // lead with hours keep 24 as it is.
  if ((tk == IV_DAY_TO_HOUR || tk == IV_DAY_TO_MINUTE) && (h == 24 || h == -24)) {
    d += h / 24;
    h = 0;
  }
  if (!fits_int32(d) || !fits_int32(h) || !fits_int32(m) || !fits_int32(s)) return EC_IV_OVERFLOW;
  sdint4 fd = (sdint4)d, fh = (sdint4)h, fm = (sdint4)m, fs = (sdint4)s, fu = (sdint4)u;
  if (frac_round && round) {
    sdint4 lead = (sdint4)IV_WORD_LEAD(target);
    // The next digit is passed as 0, so rounding happens only when the target has fewer fractional
    // digits than the source. max_lead limits a carry that reaches the leading field.
    sdint4 rc = kx_interval_round(&fd, &fh, &fm, &fs, &fu, (sdint4)IV_WORD_FRAC(src->type), 0,
                                  (sdint4)IV_WORD_FRAC(target), max_lead[lead > 9 ? 9 : lead], tk);
    if (rc != 0) return rc;
  }
  dst->day = fd;
  dst->hour = fh;
  dst->minute = fm;
  dst->second = fs;
  dst->fraction = fu;
  return interval_dt_validate(dst, dst->type);
}

// Rounds the microseconds from digits places to prec and carries a full second into the other
// fields. Asking for more places than the value has changes nothing.
sdint4 kx_interval_round(sdint4 *days, sdint4 *hours, sdint4 *minutes, sdint4 *seconds,
                         sdint4 *usec, sdint4 digits, sdint4 next_digit, sdint4 prec,
                         sdint4 maximum, sdint4 kind) {
  if (prec > digits) return 0;
  bool neg = *usec < 0;
  sdint8 a = abs64(*usec);
  // With equal precision only next_digit, the first digit beyond those kept, can matter. It adds
  // one microsecond, which is the last place at precision 6, so lower precisions return unchanged.
  if (prec == digits) {
    if (prec <= 5 || next_digit <= 4) return 0;
    a += 1;
  } else {
    // The helper is given the microseconds times 1000; 999999 becomes 999999000, which still fits
    // 32 unsigned bits.
    a = (sdint8)kxtime_trunc_msec((udint4)(a * 1000), prec) / 1000;
  }
  if (a <= 999999) {
    *usec = (sdint4)(neg ? -a : a);
    return 0;
  }
  sdint4 d = *days, h = *hours, m = *minutes, s = *seconds, u = 0;
  // The carry adds one second to the magnitude, so a negative value is flipped, incremented and
  // flipped back: -59 s becomes 59, then 1 minute 0 seconds, stored as -1 and 0.
  if (neg) {
    d = -d;
    h = -h;
    m = -m;
    s = -s;
  }
  sdint4 rc = kx_interval_add_by_fmt_inl(&d, &h, &m, &s, &u, KXTIME_UNIT_SECOND, 1, maximum, kind);
  // The caller's fields have not been touched yet, so a failed carry leaves them as they were.
  if (rc != 0) return rc;
  if (neg) {
    d = -d;
    h = -h;
    m = -m;
    s = -s;
  }
  *days = d;
  *hours = h;
  *minutes = m;
  *seconds = s;
  *usec = 0;
  return 0;
}

// Adds count units to the fields and ripples the carry upward until it is used up or reaches the
// kind's leading field, which takes the rest and is checked against maximum, inclusive. The
// outputs are written only on success; an unknown unit or a count of 0 changes nothing.
sdint4 kx_interval_add_by_fmt_inl(sdint4 *days, sdint4 *hours, sdint4 *minutes, sdint4 *seconds,
                                  sdint4 *usec, sdint4 unit, sdint8 count, sdint4 maximum,
                                  sdint4 kind) {
  if (count == 0) return 0;
  sdint8 d = *days, h = *hours, m = *minutes, s = *seconds, u = *usec;
  sdint8 n = count;
  switch (unit) {
    case KXTIME_UNIT_MSEC:
    case KXTIME_UNIT_SECOND:
    case KXTIME_UNIT_MINUTE:
    case KXTIME_UNIT_HOUR:
    case KXTIME_UNIT_DAY:
      break;
    default:
      return 0;
  }
  // Milliseconds are merged with the fraction first, and whole seconds go on as the count: 1500 ms
  // onto 700000 us makes 2200 ms, so 2 seconds are added and 200000 us remain.
  if (unit == KXTIME_UNIT_MSEC) {
    sdint8 t = n + u / 1000;
    n = kx_floor_div(t, 1000);
    u = kx_floor_mod(t, 1000) * 1000;
    unit = KXTIME_UNIT_SECOND;
  }
  // Ordered from the smallest unit up, as the carry travels. The bounded flag marks the kind's
  // leading field, which must not wrap.
  struct Step {
    sdint4 unit;
    sdint8 *field;
    sdint8 base;
    bool bounded;
  } steps[] = {
      {KXTIME_UNIT_SECOND, &s, 60, kind == IV_SECOND},
      {KXTIME_UNIT_MINUTE, &m, 60, kind == IV_MINUTE || kind == IV_MINUTE_TO_SECOND},
      {KXTIME_UNIT_HOUR, &h, 24,
       kind == IV_HOUR || kind == IV_HOUR_TO_MINUTE || kind == IV_HOUR_TO_SECOND},
  };
  for (const Step &st : steps) {
    if (n == 0) break;
    if (st.unit > unit) continue;  // smaller than the unit added
    unit = st.unit;
    // Keeps the 64-bit sum below from overflowing.
    if (n > INT64_MAX / 2 || n < INT64_MIN / 2) return EC_IV_LEAD_OVERFLOW;
    sdint8 t = *st.field + n;
    if (st.bounded) {
      // In MINUTE TO SECOND with maximum 99, adding a second to 99:59 carries into minute 100 and
      // fails here.
      if (abs64(t) > maximum) return EC_IV_LEAD_OVERFLOW;
      *st.field = t;
      n = 0;
      break;
    }
    *st.field = kx_floor_mod(t, st.base);
    n = kx_floor_div(t, st.base);
    // Steps to the next larger unit, which relies on the unit codes for second, minute and hour
    // being consecutive, with larger units numbered lower.
    unit = st.unit - 1;
  }
  // What is left is a count of days, added directly or carried out of the hours. Kinds that lead
  // with a smaller field have used up the count already and leave the days alone.
  if (n != 0) {
    if (!fits_int32(n)) return EC_DT_DAY;
    d += n;
    if (abs64(d) > maximum) return EC_IV_LEAD_OVERFLOW;
  }
  *days = (sdint4)d;
  *hours = (sdint4)h;
  *minutes = (sdint4)m;
  *seconds = (sdint4)s;
  *usec = (sdint4)u;
  return 0;
}

// A plain byte copy, so the record need not be aligned and keeps the machine's byte order. No
// field is checked here; kx_interval_ym_is_valid does that for values from outside.
interval_ym kx_interval_ym_read_from_rec(const udbyte *in) {
  interval_ym v;
  memcpy(&v, in, KX_INTERVAL_YM_LEN);
  return v;
}

interval_dt *kx_interval_dt_read_from_rec(interval_dt *v, const udbyte *in) {
  memcpy(v, in, KX_INTERVAL_DT_LEN);
  return v;
}

void kx_interval_ym_write_to_rec(const interval_ym *v, udbyte *out) {
  memcpy(out, v, KX_INTERVAL_YM_LEN);
}

// Writes the 24 bytes kx_interval_dt_read_from_rec takes back, type word included; out must have
// room for them all.
void kx_interval_dt_write_to_rec(const interval_dt *v, udbyte *out) {
  memcpy(out, v, KX_INTERVAL_DT_LEN);
}
