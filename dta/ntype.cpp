/*
 * Answers how wide a database type is, which family it belongs to and whether a value fits,
 * working from a type code or a descriptor. Widths come from arrays filled at compile time and
 * indexed by code; the getters check the index first and give 0 past the end. Records and static
 * arrays are the exception, since their slot count is found by walking field and element
 * descriptions. Many predicates compare codes alone, but a few also read server settings, so their
 * answer for the same descriptor can change with the session.
 */
#include "dta/ntype.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "dta/dta_var.h"
#include "dta/ini_seam.h"

namespace {

using Pairs = std::initializer_list<std::pair<int, int>>;

// Codes that are not listed stay 0, which the getters pass on as no width. The tables are constant
// expressions, so a code at or beyond N stops the build instead of writing outside the array.
template <typename T, size_t N>
constexpr std::array<T, N> table(Pairs entries) {
  std::array<T, N> a{};
  for (auto [code, v] : entries) a[code] = (T)v;
  return a;
}

// Record width of the fixed codes whose width does not come from len.
constexpr auto k_rec_width = table<udint2, NTYPE_N_CODES>(
    {{3, 1},  {5, 1},  {6, 2},   {7, 4},   {8, 8},   {10, 4}, {11, 8},  {13, 4},
     {14, 3}, {15, 5}, {16, 8},  {20, 12}, {21, 24}, {22, 7}, {23, 10}, {24, 4},
     {25, 8}, {26, 9}, {27, 11}, {28, 12}, {29, 4},  {52, 6}});

// Batch cell width, codes 3 .. 53.
constexpr auto k_mem_len = table<udbyte, 54>(
    {{3, 4},   {5, 4},   {6, 4},   {7, 4},   {8, 8},   {9, 30},  {10, 4},  {11, 8},
     {13, 4},  {14, 13}, {15, 13}, {16, 13}, {20, 12}, {21, 24}, {22, 13}, {23, 13},
     {24, 30}, {25, 30}, {26, 13}, {27, 13}, {28, 16}, {29, 4},  {52, 6},  {53, 32}});

// Bytes a batch row is reckoned to take, codes 0 .. 54.
constexpr auto k_bdta_len = table<udbyte, 55>(
    {{0, 48},  {1, 48},  {2, 48},  {3, 1},   {5, 1},   {6, 2},   {7, 4},   {8, 8},   {9, 30},
     {10, 4},  {11, 8},  {12, 48}, {13, 4},  {14, 13}, {15, 13}, {16, 13}, {17, 48}, {18, 48},
     {19, 48}, {20, 12}, {21, 24}, {22, 13}, {23, 13}, {24, 30}, {25, 30}, {26, 13}, {27, 13},
     {28, 12}, {29, 4},  {40, 4},  {41, 4},  {42, 4},  {52, 6},  {54, 4}});

// Typed value bytes, codes 0 .. 120.
constexpr auto k_dop_len = table<udbyte, 121>(
    {{0, 80},  {1, 80},  {2, 80},  {3, 8},   {5, 8},   {6, 8},   {7, 8},   {8, 16},   {9, 36},
     {10, 8},  {11, 16}, {12, 80}, {13, 8},  {14, 20}, {15, 20}, {16, 20}, {17, 80},  {18, 80},
     {19, 80}, {20, 16}, {21, 28}, {22, 20}, {23, 20}, {24, 36}, {25, 36}, {26, 20},  {27, 20},
     {28, 24}, {29, 8},  {52, 6},  {53, 32}, {101, 8}, {117, 8}, {119, 8}, {120, 104}});

// 8-byte slots of a component, codes 0 .. 120; the second table differs for
// codes 29 and 54 only.
constexpr Pairs k_slot_pairs = {{0, 10}, {1, 10}, {2, 10},  {3, 1},   {5, 1},   {6, 1},   {7, 1},
                                {8, 2},  {9, 5},  {10, 1},  {11, 2},  {12, 10}, {13, 1},  {14, 3},
                                {15, 3}, {16, 3}, {17, 10}, {18, 10}, {19, 10}, {20, 2},  {21, 4},
                                {22, 3}, {23, 3}, {24, 5},  {25, 5},  {26, 3},  {27, 3},  {28, 3},
                                {29, 1}, {54, 1}, {101, 1}, {117, 1}, {119, 1}, {120, 13}};
// Where a code up to 29 has an entry, it equals the k_dop_len bytes divided by 8 and rounded up:
// DEC takes 36 bytes, hence 5 slots. A changed width has to be entered in both tables.
constexpr auto k_slots = table<udbyte, 121>(k_slot_pairs);
constexpr auto k_pop_slots = [] {
  auto a = table<udbyte, 121>(k_slot_pairs);
  a[29] = 0;
  a[54] = 0;
  return a;
}();

// Characters of the text form for codes whose length does not depend on the
// descriptor, codes 0 .. 119.
constexpr auto k_char_len = table<udint2, 120>(
    {{3, 1},   {4, 32767}, {5, 4},   {6, 6},   {7, 11},     {8, 20},     {10, 30}, {11, 50},
     {13, 1},  {14, 10},   {15, 15}, {16, 26}, {19, 32630}, {20, 46},    {21, 67}, {22, 22},
     {23, 33}, {26, 29},   {27, 36}, {28, 18}, {54, 32767}, {119, 32767}});

inline bool is_char(udint2 t) { return t <= NTYPE_VARCHAR; }

// BFILE has no code of its own. All three fields must match, so an ordinary VARCHAR of len 512
// with prec 0 is not one.
inline bool is_bfile(const ntype *t) {
  return t->type == NTYPE_VARCHAR && t->len == NTYPE_BFILE_LEN && t->prec == NTYPE_PREC_BFILE;
}

}  // namespace

extern "C" {

// Indexed by type code, so entries must stay in code order; each row comment names the row's first
// code.
const udbyte ntype_represent_fixed_flag_arr[NTYPE_N_CODES] = {
    1, 0, 0, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 0, 0,  // 0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0,  // 20
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0,  // 40
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 60
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 80
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 100
    0, 0, 0,                                                     // 120
};
// The codes set here are the ones with 80 typed value bytes in k_dop_len.
const udbyte ntype_represent_nstr_flag_arr[NTYPE_N_CODES] = {
    1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1,  // 0
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 20
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 40
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 60
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 80
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 100
    0, 0, 0,                                                     // 120
};
// Not interchangeable with the record widths: code 26 has 12 here but 9 in k_rec_width.
const sdint4 ntype_default_len_arr[29] = {
    32767, 32767, 32767, 32767, 32767, 1,  2,  4, 8, 0, 4, 8,  32767, 1, 3,
    5,     8,     32767, 32767, 32767, 12, 24, 7, 8, 0, 0, 12, 0,     0};
sdint4 ntype_non_varchar2_len = 500;

}  // extern "C"

// ---- setters and builders ----

void ntype_set_ntype(ntype *t, udint2 code) { t->type = code; }
void ntype_set_len(ntype *t, udint2 len) { t->len = len; }
void ntype_set_prec(ntype *t, udint2 prec) { t->prec = prec; }

// Clears the whole descriptor first, so desc, clen and cls_id end up zero. Codes from 29 up have
// no default and keep len 0. A null pointer and a null state are treated alike.
void ntype_get_data_ntype(udint2 code, const dop_data *value, ntype *out) {
  *out = ntype{};
  out->type = code;
  if (code < 29) out->len = (udint2)ntype_default_len_arr[code];
  bool null = value == nullptr || DOP_IS_NULL(value->state);
  switch (code) {
    // A null of any decimal code turns into plain DEC with len and prec 0, the form
    // ntype_is_number_00 recognises. Otherwise the code is kept and the value supplies the rest: 5
    // digits with scale 2 give len 5, prec 2.
    case NTYPE_DEC:
    case NTYPE_DEC_INT:
    case NTYPE_DEC_INT64:
      if (null) {
        out->type = NTYPE_DEC;
        out->len = 0;
        out->prec = 0;
      } else {
        out->len = value->dec.v.ndigits;
        out->prec = value->dec.v.rscale;
      }
      break;
    case NTYPE_TIME:
      out->prec = 0;
      break;
    case NTYPE_DATETIME:
    case NTYPE_DATETIME2:
      out->prec = 6;
      break;
    case NTYPE_INTERVAL_YM:
      // The high byte is the interval qualifier, so a null falls back to 1, YEAR_TO_MONTH; the
      // 0x626 used for the other interval code holds 6, DAY_TO_SECOND.
      out->prec = null ? 0x126 : (udint2)value->ym.v.type;
      break;
    case NTYPE_INTERVAL_DT:
      out->prec = null ? 0x626 : (udint2)value->ds.v.type;
      break;
    default:
      break;
  }
}

// ---- sizes ----

sdint4 ntype_get_max_len(const ntype *t) {
  udint2 code = t->type;
  if (code < NTYPE_N_CODES && ntype_represent_fixed_flag_arr[code]) {
    // Both are flagged fixed, yet their width is declared per column. k_rec_width has no entry for
    // them and would give 0.
    if (code == NTYPE_CHAR || code == NTYPE_BINARY) return t->len;
    return k_rec_width[code];  // 31-33, 53, 54: 0
  }
  switch (code) {
    case NTYPE_VARCHAR2:
    case NTYPE_VARCHAR:
    case NTYPE_VARBINARY:
      return t->len;
    case NTYPE_DEC:
      return XDEC_MAX_REC_LEN;
    case NTYPE_BLOB:
    case NTYPE_TEXT:
    case NTYPE_CLASS:
      return NTYPE_MAX_LOB_REC_LEN;
    default:
      return 0;
  }
}

// A 0 does not prove the code unknown: strings, binaries and large objects have no cell width
// here, although k_bdta_len reckons 48 bytes a row for them.
sdint4 ntype_get_mem_len_low(udint2 code) { return code < k_mem_len.size() ? k_mem_len[code] : 0; }

sdint4 ntype_get_bdta_len_low(udint2 code) {
  return code < k_bdta_len.size() ? k_bdta_len[code] : 0;
}

sdint4 ntype_get_bdta_len(const ntype *t) { return ntype_get_bdta_len_low(t->type); }

sdint4 ntype_get_dop_length_by_plsql_type(udint2 code) {
  return code < k_dop_len.size() ? k_dop_len[code] : 0;
}

sdint4 ntype_get_length_low(udint2 code) { return code < k_slots.size() ? k_slots[code] : 0; }

sdint4 ntype_get_length(const ntype *t) { return ntype_get_length_low(t->type); }

sdint4 ntype_get_pop_size_by_plsql_type(udint4 code) {
  return code < k_pop_slots.size() ? k_pop_slots[code] : 0;
}

// Adds up slots recursively. A record of an INT and a DEC takes 1 + 5 = 6, and a static array of
// 10 such records takes 60. A missing description counts as 0. An ARR is not walked and takes its
// single slot from the table. Descriptions must not contain themselves, or the recursion would not
// end.
sdint4 ntype_get_length2(const ntype *t) {
  switch (t->type) {
    case NTYPE_RECORD: {
      const auto *rec = static_cast<const ntype_rec_desc *>(t->desc);
      sdint4 n = 0;
      for (const ntype_fld *f = rec ? rec->first : nullptr; f; f = f->next)
        n += ntype_get_length2(&f->type);
      return n;
    }
    case NTYPE_SARR: {
      const auto *arr = static_cast<const ntype_arr_desc *>(t->desc);
      return arr ? ntype_get_length2(&arr->elem) * arr->n_elems : 0;
    }
    default:
      return ntype_get_length_low(t->type);
  }
}

sdint4 ntype_get_char_len(const ntype *t) {
  switch (t->type) {
    case NTYPE_CHAR:
    case NTYPE_VARCHAR2:
    case NTYPE_VARCHAR:
      return t->len;
    case NTYPE_DEC:
    case NTYPE_DEC_INT:
    case NTYPE_DEC_INT64:
      if (t->prec == NTYPE_PREC_FLOAT) return t->len + 1;
      // Two characters are added to the digits, so DEC(10,2) gives 12; len 0 means no declared
      // precision and gets a flat 130.
      return t->len == 0 ? 130 : t->len + 2;
    case NTYPE_BINARY:
    case NTYPE_VARBINARY: {
      // Two characters per byte plus 2: 100 bytes give 202. Unsigned 32-bit arithmetic holds the
      // largest case, 131072 for len 65535, before the limit is applied.
      udint4 n = 2u * t->len + 2u;
      udint4 limit = (udint4)global_dta_var.str_len_limit;
      return (sdint4)(n > limit ? limit : n);
    }
    default:
      return t->type < k_char_len.size() ? k_char_len[t->type] : 0;
  }
}

sdint4 ntype_length_char2byte(void *session, sdint4 n) {
  sdint4 factor;
  switch (ini_get_value2(session, INI_GLOBAL_CHARSET)) {
    case 1:  // UTF-8
      factor = 4;
      break;
    case 0:  // GB18030
      factor = ini_get_value2(session, INI_LENGTH_IN_CHAR) != 0 ? 2 : 4;
      break;
    default:
      factor = 2;
      break;
  }
  // Negative and too large counts both give the maximum. With factor 4 the bound is 32767 / 4 =
  // 8191, so 8190 characters become 32760 bytes and 8191 already give 32767.
  if ((n & 0x8000) != 0 || n < 0 || n >= NTYPE_MAX_STR_LEN / factor) return NTYPE_MAX_STR_LEN;
  return n * factor;
}

// ---- predicates on codes ----

sdint4 ntype_is_integer(udint2 c) { return c == 3 || (c >= 5 && c <= 8); }
// Differs from ntype_is_integer by leaving out BIGINT.
sdint4 ntype_is_present_by_integer(udint2 c) { return c == 3 || (c >= 5 && c <= 7); }
sdint4 ntype_is_digit(udint2 c) { return (c >= 5 && c <= 11) || c == 24 || c == 25; }
sdint4 ntype_is_interval(udint2 c) { return c == 20 || c == 21; }
sdint4 ntype_is_binary(udint2 c) { return c == 17 || c == 18; }
sdint4 ntype_is_time(udint2 c) { return c == 15 || c == 22; }
sdint4 ntype_is_date_tz(udint2 c) { return c == 22 || c == 23 || c == 27; }
sdint4 ntype_is_define_datetime(udint2 c) { return c == 16 || c == 26; }
sdint4 ntype_is_define_datetime_tz(udint2 c) { return c == 23 || c == 27; }

sdint4 ntype_is_datetime(void *session, udint2 c) {
  if (c == 14 || c == 15 || c == 16 || c == 26) return 1;
  // Zoned codes count as datetimes in compatible mode 1 alone; the plain ones count in any mode.
  if (ntype_is_date_tz(c)) return dta_var_get_compatible_mode(session) == 1;
  return 0;
}

sdint4 ntype_is_datetime_with_prec(void *session, udint2 c) {
  // DATE is taken out, and the zoned codes are added again so that they qualify whatever the mode.
  return (ntype_is_datetime(session, c) && c != NTYPE_DATE) || ntype_is_date_tz(c);
}

sdint4 ntype_is_dt2_low(udint2 c, udint2 prec) {
  // The mask drops flag bits such as NTYPE_PREC_LOCAL_TZ before comparing: prec 0x1009 leaves 9
  // and passes, 0x1006 leaves 6 and does not.
  return c == NTYPE_DATETIME && (prec & NTYPE_PREC_FRAC_MASK) > 6;
}
sdint4 ntype_is_dt2(const ntype *t) { return ntype_is_dt2_low(t->type, t->prec); }
sdint4 ntype_is_dt2_tz_low(udint2 c, udint2 prec) {
  return c == NTYPE_DATETIME_TZ && (prec & NTYPE_PREC_FRAC_MASK) > 6;
}
sdint4 ntype_is_dt2_tz(const ntype *t) { return ntype_is_dt2_tz_low(t->type, t->prec); }

sdint4 ntype_is_pltype(udint2 c) {
  return c == 13 || c == 101 || c == 116 || c == 117 || (c >= 119 && c <= 122);
}

sdint4 ntype_is_packable(udint2 c) {
  switch (c) {
    case 1:
    case 2:
    case 7:
    case 8:
    case 9:
    case 11:
    case 14:
    case 17:
    case 18:
    case 24:
    case 25:
      return 1;
    default:
      return 0;
  }
}

// Tests by exclusion, so a code found in no table also answers 1.
sdint4 ntype_is_packable_vertical(udint2 c) { return c != 12 && c != 19; }
sdint4 ntype_can_be_json_path(udint2 c) { return c <= 2 || c == 29 || c == 54; }
sdint4 ntype_need_cast2(udint2 a, udint2 b) { return b <= 2 && a >= 7 && a <= 9; }

sdint4 ntype_param_can_cvt_double_to_dec(udint2 c, sdint4 flag) {
  return (flag & 0xFF) == 0 && (c == 10 || c == 11);
}

sdint4 ntype_param_is_double_to_dec(udint2 a, udint2 b) { return a == 9 && (b == 10 || b == 11); }

sdint4 ntype_check_date_to_oracle_date(void *, udint2 c, const udint2 *other) {
  return c == NTYPE_DATE && other != nullptr && *other == NTYPE_DATETIME;
}

sdint4 ntype_check_date_to_oracle_date_for_desc(void *, udint2 c) {
  // The first argument goes unused, as the format test reads its parameters with a null session.
  return c == NTYPE_DATE && ini_enable_oracle_date_fmt();
}

// ---- predicates on descriptors ----

sdint4 ntype_is_float_dec(void *, const ntype *t) {
  return t->type == NTYPE_DEC && t->prec == NTYPE_PREC_FLOAT;
}

sdint4 ntype_is_number_00(const ntype *t) {
  return t->type == NTYPE_DEC && t->len == 0 && t->prec == 0;
}

sdint4 ntype_is_empty_str(void *session, const ntype *t) {
  return dta_var_get_compatible_mode(session) == 2 && is_char(t->type) && t->len == 0 &&
         t->prec == 0;
}

sdint4 ntype_is_varchar2(void *session, const ntype *t) {
  if (ini_get_value2(session, INI_CHAR_FIX_STORAGE) == 1) return 0;
  // CHAR of len 7 answers 0, len 8 answers 1, and len 500 answers 0 while ntype_non_varchar2_len
  // keeps its initial value.
  return t->type == NTYPE_CHAR && t->len > 7 && (sdint4)t->len != ntype_non_varchar2_len;
}

sdint4 ntype_is_clen(void *, const ntype *t) {
  return is_char(t->type) && (t->prec == NTYPE_PREC_CLEN || t->prec == NTYPE_PREC_FIX_CLEN);
}

sdint4 ntype_is_fix_clen(void *, const ntype *t) {
  return is_char(t->type) && t->prec == NTYPE_PREC_FIX_CLEN;
}

sdint4 ntype_varchar_need_adjust_len(void *session, const ntype *t, sdint4) {
  return t->type == NTYPE_VARCHAR && !is_bfile(t) &&
         ini_get_value2(session, INI_LENGTH_IN_CHAR) != 0;
}

sdint4 ntype_can_using_outtext(const ntype *t) {
  bool kind = t->type == NTYPE_VARCHAR2 || (t->type == NTYPE_VARCHAR && !is_bfile(t)) ||
              t->type == NTYPE_VARBINARY || t->type == NTYPE_BLOB || t->type == NTYPE_TEXT;
  // The bound is exclusive: len 47 fails and 48 passes. CHAR never gets this far, whatever its
  // length.
  return kind && t->len > 47;
}

// Not symmetric: a must be at least as long as b, so a BIGINT of len 8 covers an INT of len 4 but
// not the reverse.
sdint4 ntype_is_real_compatible(const ntype *a, const ntype *b) {
  if (ntype_is_integer(a->type) && ntype_is_integer(b->type)) return a->len >= b->len;
  if (is_char(a->type) && is_char(b->type)) return a->len >= b->len;
  return 0;
}

// Rewrites the caller's descriptor in place; len and clen keep their values.
sdint4 ntype_fix_clen_to_vchar(void *session, ntype *t) {
  if (!ntype_is_fix_clen(session, t)) return 0;
  t->type = NTYPE_VARCHAR;
  t->prec = 0;
  return 1;
}

// ---- overflow checks ----

sdint4 ntype_is_tint_overflow(sdint8 v) { return v == (sdbyte)v ? 0 : NTYPE_EC_DATA_OVERFLOW; }
// Narrowing and comparing detects lost bits: 40000 comes back as -25536, differs, and is reported.
sdint4 ntype_is_sint_overflow(sdint8 v) { return v == (sdint2)v ? 0 : NTYPE_EC_DATA_OVERFLOW; }
sdint4 ntype_is_lint_overflow(sdint8 v) { return v == (sdint4)v ? 0 : NTYPE_EC_DATA_OVERFLOW; }

// The bounds are -2^63 and 2^63, both exact as doubles. The lower one fits a 64-bit integer and is
// included; the upper one is one past the largest and is excluded.
sdint4 ntype_is_lint64_overflow(double v) {
  // Written so that NaN, which compares false, fails.
  return (v >= -9223372036854775808.0 && v < 9223372036854775808.0) ? 0 : NTYPE_EC_DATA_OVERFLOW;
}

sdint4 ntype_is_double_overflow(double v) {
  // Written so that NaN passes.
  return (v < -1.7976931348623157e308 || v > 1.7976931348623157e308) ? NTYPE_EC_DATA_OVERFLOW : 0;
}

sdint4 ntype_is_float_overflow(double v) {
  // The double fits when it rounds to a finite float: below the midpoint
  // between FLT_MAX and 2^128 (the midpoint itself rounds to infinity).
  // Compared in double, since converting an out-of-range double is undefined.
  if (std::isnan(v)) return 0;
  return std::fabs(v) < 0x1.ffffffp127 ? 0 : NTYPE_EC_DATA_OVERFLOW;
}
