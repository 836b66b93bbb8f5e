// Year-month (type 20) and day-time (type 21) intervals: type words,
// validation, arithmetic, casts, rounding and stored forms.
#pragma once

#include "base/kx_base.h"
#include "calc/kxtime.h"

ZQL_C_BEGIN

#define DT_TYPE_INTERVAL_YM 20
#define DT_TYPE_INTERVAL_DT 21

#define EC_IV_OVERFLOW (-6117)
#define EC_IV_LEAD_OVERFLOW (-6126)

// Kinds.
#define IV_YEAR 0
#define IV_YEAR_TO_MONTH 1
#define IV_MONTH 2
#define IV_DAY 3
#define IV_DAY_TO_HOUR 4
#define IV_DAY_TO_MINUTE 5
#define IV_DAY_TO_SECOND 6
#define IV_HOUR 7
#define IV_HOUR_TO_MINUTE 8
#define IV_HOUR_TO_SECOND 9
#define IV_MINUTE 10
#define IV_MINUTE_TO_SECOND 11
#define IV_SECOND 12

// Type word: kind << 8 | leading precision << 4 | fractional precision.
#define IV_WORD(kind, lead, frac) ((udint4)(((kind) << 8) | ((lead) << 4) | (frac)))
#define IV_WORD_KIND(w) (((w) >> 8) & 0xFF)
#define IV_WORD_LEAD(w) (((w) >> 4) & 0xF)
#define IV_WORD_FRAC(w) ((w)&0xF)
#define IV_WORD_OWN 0xFFFF

#define KX_INTERVAL_YM_LEN 12
#define KX_INTERVAL_DT_LEN 24

ZQL_EXPORT extern const sdint4 max_lead[10];
ZQL_EXPORT extern const sdint4 kxtime_interval_op_map[13][13];

ZQL_EXPORT sdint4 get_lead_qua(sdint4 kind);
ZQL_EXPORT sdint4 interval_ym_validate(const interval_ym *v, udint4 word);
ZQL_EXPORT sdint4 interval_dt_validate(const interval_dt *v, udint4 word);
ZQL_EXPORT void get_interval_op_prec(udint4 word_a, udint4 word_b, udint4 *result);
ZQL_EXPORT void interval_expand_prec(udint4 *word);

ZQL_EXPORT sdint4 interval_ym_cmp(const interval_ym *a, const interval_ym *b);
ZQL_EXPORT sdint4 interval_dt_cmp(const interval_dt *a, const interval_dt *b);
ZQL_EXPORT sdint4 kxtime_iv_ym_sum(const interval_ym *v);
ZQL_EXPORT sdint8 kxtime_iv_dt_sum(const interval_dt *v);

ZQL_EXPORT void kxdt_clear_interval_ym_info(interval_ym *v);
ZQL_EXPORT void kxdt_clear_interval_dt_info(interval_dt *v);
// rec is an interval_ym for kinds 0..2, an interval_dt for kinds 3..12.
ZQL_EXPORT void interval_set_useless_field_zero(sdint4 kind, void *rec);

// A stored value taken from outside (a reply, a packed batch), read as the
// kind of its column, before anything is written from it: the fields the
// kind carries share one sign (each is 0 or of the value's sign), and each
// one after the leading field lies within its range in magnitude: months
// 0..11, hours 0..23, minutes and seconds 0..59, microseconds 0..999999.
// The leading field may hold any 32-bit value (the conversions test no
// leading precision); fields the kind does not carry are not read (the
// conversions clear or skip them), and a kind outside the class passes
// (nothing is written from it). The fields are tested together without
// branches. 1 valid, 0 not.
static inline int kx_interval_ym_is_valid(const interval_ym *v, sdint4 kind) {
  const sdint4 y = v->year, m = v->month;
  // YEAR TO MONTH is the only kind with a field after its leading one.
  const int ok = ((udint4)m + 11u <= 22u) & !((y < 0) & (m > 0)) & !((y > 0) & (m < 0));
  return (kind != IV_YEAR_TO_MONTH) | ok;
}

// The fields a day-time kind carries as bits (0 days, 1 hours, 2 minutes,
// 3 seconds, 4 microseconds; the lowest is the leading field), 0 for a kind
// outside 3..12; a loop takes them once for kx_interval_dt_fields_valid.
static inline udint4 kx_interval_dt_fields(sdint4 kind) {
  static const udbyte carried[10] = {0x01, 0x03, 0x07, 0x1F, 0x02, 0x06, 0x1E, 0x04, 0x1C, 0x18};
  const udint4 k = (udint4)kind - (udint4)IV_DAY;
  return k < 10u ? carried[k] : 0u;
}

static inline int kx_interval_dt_fields_valid(const interval_dt *v, udint4 c) {
  const sdint4 d = v->day, h = v->hour, mi = v->minute, s = v->second, us = v->fraction;
  // Out of range in magnitude (days are never after the leading field).
  const udint4 out = (udint4)((udint4)h + 23u > 46u) << 1 | (udint4)((udint4)mi + 59u > 118u) << 2 |
                     (udint4)((udint4)s + 59u > 118u) << 3 |
                     (udint4)((udint4)us + 999999u > 1999998u) << 4;
  const udint4 neg = (udint4)(d < 0) | (udint4)(h < 0) << 1 | (udint4)(mi < 0) << 2 |
                     (udint4)(s < 0) << 3 | (udint4)(us < 0) << 4;
  const udint4 pos = (udint4)(d > 0) | (udint4)(h > 0) << 1 | (udint4)(mi > 0) << 2 |
                     (udint4)(s > 0) << 3 | (udint4)(us > 0) << 4;
  return ((out & c & (c - 1u)) == 0) & (((neg & c) == 0) | ((pos & c) == 0));
}

static inline int kx_interval_dt_is_valid(const interval_dt *v, sdint4 kind) {
  return kx_interval_dt_fields_valid(v, kx_interval_dt_fields(kind));
}

// Normalisers of a day-time result of a kind: one sign, then carries.
ZQL_EXPORT sdint4 kxtime_format_time_sign(sdint4 kind, interval_dt *v);
ZQL_EXPORT sdint4 kxtime_format_time_ex(sdint4 kind, interval_dt *v);

ZQL_EXPORT sdint4 interval_ym_add(const interval_ym *a, const interval_ym *b, interval_ym *result);
ZQL_EXPORT sdint4 interval_ym_sub(const interval_ym *a, const interval_ym *b, interval_ym *result);
ZQL_EXPORT sdint4 interval_dt_add(const interval_dt *a, const interval_dt *b, interval_dt *result);
ZQL_EXPORT sdint4 interval_dt_sub(const interval_dt *a, const interval_dt *b, interval_dt *result);
ZQL_EXPORT sdint4 interval_ym_mul(const interval_ym *v, interval_ym *result, double factor);
ZQL_EXPORT sdint4 interval_dt_mul(const interval_dt *v, interval_dt *result, double factor);
ZQL_EXPORT sdint4 interval_ym_div(const interval_ym *v, interval_ym *result, double divisor);
ZQL_EXPORT sdint4 interval_dt_div(const interval_dt *v, interval_dt *result, double divisor);

// The destination's type word (read before it is cleared) is the target.
ZQL_EXPORT sdint4 cast_interval_ym(interval_ym *dst, const interval_ym *src, sdint4 round);
ZQL_EXPORT sdint4 cast_interval_dt(interval_dt *dst, const interval_dt *src, sdint4 round);

ZQL_EXPORT sdint4 kx_interval_round(sdint4 *days, sdint4 *hours, sdint4 *minutes, sdint4 *seconds,
                                    sdint4 *usec, sdint4 digits, sdint4 next_digit, sdint4 prec,
                                    sdint4 maximum, sdint4 kind);
ZQL_EXPORT sdint4 kx_interval_add_by_fmt_inl(sdint4 *days, sdint4 *hours, sdint4 *minutes,
                                             sdint4 *seconds, sdint4 *usec, sdint4 unit,
                                             sdint8 count, sdint4 maximum, sdint4 kind);

ZQL_EXPORT interval_ym kx_interval_ym_read_from_rec(const udbyte *in);
ZQL_EXPORT interval_dt *kx_interval_dt_read_from_rec(interval_dt *v, const udbyte *in);
ZQL_EXPORT void kx_interval_ym_write_to_rec(const interval_ym *v, udbyte *out);
ZQL_EXPORT void kx_interval_dt_write_to_rec(const interval_dt *v, udbyte *out);

// Interval text.
#define EC_IV_INVALID (-6115)
#define EC_IV_MONTH (-6171)
// Buffers of the writers, terminator included.
#define KX_INTERVAL_NAME_BUF_LEN 48
#define KX_INTERVAL_CHAR_BUF_LEN 96

ZQL_EXPORT sdint4 kx_interval_ym_from_char(void *env, const char *text, interval_ym *result,
                                           udint4 word);
ZQL_EXPORT sdint4 kx_interval_dt_from_char(void *env, const char *text, interval_dt *result,
                                           udint4 word);
ZQL_EXPORT sdint4 kx_interval_cast_string(void *env, const char *text, udint4 word, interval_ym *ym,
                                          interval_dt *dt);
ZQL_EXPORT sdint4 kx_interval_cast_ym_string(void *env, const char *text, udint4 *lit_word,
                                             interval_ym *v, void *arena);
ZQL_EXPORT sdint4 kx_interval_cast_dt_string(void *env, const char *text, udint4 *lit_word,
                                             interval_dt *v, void *arena);
// Splits a literal into an upper-cased copy (at least 512 bytes): the value
// text and the qualifier; 1 when a qualifier follows the closing quote.
ZQL_EXPORT sdint4 kx_interval_cast_str_low(void *env, const char *text, char *copy,
                                           const char **value, const char **cursor,
                                           const char **end, sdint4 *sign, void *arena);
ZQL_EXPORT sdint4 kx_process_sub_cast_string(const char *text, const char *keyword,
                                             sdint4 *pos_after);
ZQL_EXPORT sdint4 kx_process_precison_cast_string(void *env, const char *text, sdint4 *pos_after,
                                                  sdint4 *value, sdint4 dflt, sdint4 maximum,
                                                  void *arena);
ZQL_EXPORT sdint4 kx_process_precison_second_cast_string(void *env, const char *text,
                                                         sdint4 *pos_after, sdint4 *lead,
                                                         sdint4 lead_dflt, sdint4 lead_max,
                                                         sdint4 *frac, sdint4 frac_dflt,
                                                         sdint4 frac_max, void *arena);
ZQL_EXPORT sdint4 kx_get_ym_from_str(const char *text, udint4 *word, interval_ym *result,
                                     sdint4 *sign);
ZQL_EXPORT sdint4 kx_get_dt_from_str(const char *text, udint4 *word, interval_dt *result,
                                     sdint4 *sign);
ZQL_EXPORT sdint4 kx_ym_from_char_ex(const char *text, interval_ym *result, udint4 word);
ZQL_EXPORT sdint4 kx_dt_from_char_ex(const char *text, interval_dt *result, udint4 word);
ZQL_EXPORT sdint4 optok(const char *text, sdint4 *sign);
ZQL_EXPORT sdint4 separate_one_from_dtstr(const char *text, sdint4 *value, char separator);
ZQL_EXPORT sdint4 separate_fraction_from_dtstr(const char *text, sdint4 *usec, char separator,
                                               sdint4 *round_digit);
ZQL_EXPORT sdint4 kxtime_check_time_zone(const char *text, sdint2 *minutes);

// buf holds KX_INTERVAL_NAME_BUF_LEN / KX_INTERVAL_CHAR_BUF_LEN bytes; a
// word of 0 means the value's own.
ZQL_EXPORT sdint4 interval_ntype_to_name(udint4 word, char *buf);
ZQL_EXPORT sdint4 kx_interval_ym_to_char(const interval_ym *v, char *buf, udint4 word);
ZQL_EXPORT sdint4 kx_interval_ym_to_char_ora_fmt(const interval_ym *v, char *buf, udint4 word);
ZQL_EXPORT sdint4 kx_interval_dt_to_char(const interval_dt *v, char *buf, udint4 word);
ZQL_EXPORT sdint4 kx_interval_dt_to_char_ora_fmt(const interval_dt *v, char *buf, udint4 word);
ZQL_EXPORT sdint4 kx_interval_dt_to_char_oracle(const interval_dt *v, char *buf, udint4 word);

ZQL_C_END
