// The decimal type: the in-memory record xdec, its byte-comparable stored
// form, arithmetic, text forms and conversions to and from machine numbers.
// Nothing here allocates; every result goes into a record or buffer that the
// caller owns. A session argument may be null (process-wide settings).
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Result codes of the decimal routines (codes of the error table).
#define XDEC_RC_EMPTY_RESULT 100
#define XDEC_RC_FRACTION 101
#define XDEC_RC_EMPTY_STRING 109
#define XDEC_RC_SCALE_TRUNC 114
#define XDEC_RC_OVERFLOW (-6102)
#define XDEC_RC_DIVIDE_ZERO (-6103)
#define XDEC_RC_STR_TRUNC (-6108)
#define XDEC_RC_CAST_FAIL (-6111)
#define XDEC_RC_IV_OVERFLOW (-6117)
#define XDEC_RC_PREC_LENGTH (-6122)
#define XDEC_RC_INVALID_NUMBER (-6128)
#define XDEC_RC_DATA_LOSE (-6149)
#define XDEC_RC_INVALID_DEC (-6151)
#define XDEC_RC_OVERFLOW_POS (-6164)
#define XDEC_RC_OVERFLOW_NEG (-6165)
#define XDEC_RC_INVALID_PARAM (-6803)

#define XDEC_SIGN_POS 193
#define XDEC_SIGN_NEG 62
#define XDEC_SIGN_ZERO 128

#define XDEC_MAX_REC_LEN 21   // longest stored form
#define XDEC_MAX_PAIRS 20     // digit pairs a value holds at most
#define XDEC_FLOAT_SCALE 129  // scale that marks a binary FLOAT precision
#define XDEC_DUMP_SIZE 176    // longest dump text with its NUL

typedef struct xdec {
  // xdec_round and xdec_trunc_scale test this byte for zero before they unpack anything, and
  // xdec_abs uses it to tell whether a negation is needed, so it must agree with the bytes in
  // value.
  udbyte sign;     // 193 positive, 62 negative, 128 zero
  // ndigits minus rscale is the count of integer digits: 123.45 has 5 - 2 = 3. xdec_round compares
  // that difference with prec - scale to detect overflow, so the two fields have to be set
  // together.
  udbyte ndigits;  // integer digits plus rscale
  // Trailing zeros of the fraction do not count, so 1.50 has 1 here. xdec_round returns a plain
  // copy when the wanted scale is at least this large, so a figure that is too small would make it
  // skip a needed rounding.
  udbyte rscale;   // decimal places up to the last non-zero fraction digit
  // 12345 splits into the pairs 01 23 45 and so has weight 2, while 0.05 is the pair 05 at weight
  // -1. The field is signed because fractions need negative exponents.
  sdint2 weight;   // base-100 exponent of the first digit pair
  // xdec_cmp reads this many bytes of value and lets the length decide when the common bytes
  // agree, so a stale length changes the ordering.
  udbyte len;      // stored bytes in value (1 .. 21)
  // Byte order here is numeric order: xdec_cmp runs memcmp over these bytes without looking at
  // sign or weight. The array has one byte more than the longest stored form.
  udbyte value[22];
} xdec;

// Process-wide settings, written once at set-up.
ZQL_EXPORT extern sdint4 g_xdec_max_len;
ZQL_EXPORT extern sdint4 g_xdec_calcing_len;
ZQL_EXPORT extern char local_currency[4];

// The arithmetic assigns this whole record when it finds a zero result early, so that negating
// zero, for example, gives plain zero and not a negative one.
ZQL_EXPORT extern const xdec xdec_zero;
ZQL_EXPORT extern const xdec xdec_max_ulint64_val;
ZQL_EXPORT extern const xdec xdec_min_int64_val;

// ---- value and stored form ----
ZQL_EXPORT sdint4 xdec_sys_init(void *session);
ZQL_EXPORT void xdec_init_rmb_flag(void);
ZQL_EXPORT sdint4 xdec_get_max_def_len(void);
ZQL_EXPORT void xdec_fill_zero(xdec *x);
// xdec_pow uses this for any x^0 and as the dividend when it turns a negative exponent into a
// division.
ZQL_EXPORT sdint4 xdec_fill_one(xdec *x);
ZQL_EXPORT void xdec_fill_max_with_len_prec(xdec *x, sdint4 prec, sdint4 scale);
// The destination comes first here, while xdec_neg, xdec_abs and the other arithmetic calls take
// their output record last.
ZQL_EXPORT void xdec_copy(xdec *dst, const xdec *src);

ZQL_EXPORT sdint4 xdec_is_integer(const xdec *x);
ZQL_EXPORT sdint4 xdec_is_overflow(udbyte sign, sdint4 weight);
ZQL_EXPORT sdint4 xdec_is_8000000000000000(const xdec *x);
ZQL_EXPORT sdint4 xdec_in_ulint64(const xdec *x);

ZQL_EXPORT void xdec_set_len_prec(xdec *x);
ZQL_EXPORT void xdec_remove_zero(xdec *x);

ZQL_EXPORT sdint4 xdec_validate(const udbyte *bytes, sdint4 len);
ZQL_EXPORT void xdec_validate_for_calc(void *session, xdec *x, const char *name);

ZQL_EXPORT sdint4 xdec_write_to_rec(void *session, const xdec *x, udbyte *dst, udint2 *out_len);
ZQL_EXPORT sdint4 xdec_move_from_nrec(void *session, xdec *x, const udbyte *src, sdint4 len);
ZQL_EXPORT sdint4 xdec_compress(const udbyte *src, udint2 len, udbyte *dst, udint2 *out_len);
ZQL_EXPORT udbyte *xdec_decompress(void *ignored1, void *ignored2, const udbyte *src, udint2 len,
                                   udbyte *dst, udint2 *out_len);

// xdec_format takes a non-zero return to mean that x already fits and needs no work. On a zero
// return it looks at code: a negative one is passed on as the error, anything else means that x
// must be rounded.
ZQL_EXPORT sdint4 xdec_check_format(void *session, xdec *x, sdint4 prec, sdint4 scale,
                                    sdint4 *code);
ZQL_EXPORT sdint4 xdec_check_float_format(const xdec *x, sdint4 bin_prec);

// buf holds XDEC_DUMP_SIZE bytes.
ZQL_EXPORT void xdec_dump(const xdec *x, char *buf);
ZQL_EXPORT void xdec_value_dump(const udbyte *bytes, sdint4 len, char *buf);

// ---- arithmetic ----
ZQL_EXPORT sdint4 xdec_cmp(const xdec *a, const xdec *b);
// The result is built in a local record first, so dst may be the same record as src and stays
// untouched when an error is returned.
ZQL_EXPORT sdint4 xdec_neg(const xdec *src, xdec *dst);
// A value that is not negative is copied as it stands; a negative one goes through xdec_neg and
// can return its errors.
ZQL_EXPORT sdint4 xdec_abs(const xdec *src, xdec *dst);
ZQL_EXPORT sdint4 xdec_add(const xdec *a, const xdec *b, xdec *out);
// Runs the same routine as xdec_add with a flag that flips the sign of b, so a change to addition
// changes subtraction too.
ZQL_EXPORT sdint4 xdec_sub(const xdec *a, const xdec *b, xdec *out);
ZQL_EXPORT sdint4 xdec_mul(const xdec *a, const xdec *b, xdec *out);
ZQL_EXPORT sdint4 xdec_div(const xdec *a, const xdec *b, xdec *out);
// The remainder takes the sign of a, as with C's % operator: -7 mod 3 is -1. A zero b returns
// XDEC_RC_DIVIDE_ZERO, even when a is zero as well.
ZQL_EXPORT sdint4 xdec_mod(const xdec *a, const xdec *b, xdec *out);
// The exponent is a whole number. x^0 is 1 even for x = 0, a negative n is computed as a
// reciprocal, and zero to a negative power returns XDEC_RC_DIVIDE_ZERO.
ZQL_EXPORT sdint4 xdec_pow(const xdec *x, sdint4 n, xdec *out);
// A negative scale rounds integer digits: 1250 at scale -2 becomes 1300. A prec of 0 turns the
// overflow check off. When that check fails, out already holds the rounded value, so callers must
// look at the code before they use it.
ZQL_EXPORT sdint4 xdec_round(const xdec *x, sdint4 prec, sdint4 scale, xdec *out);
// Binary precision is turned into decimal digits as floor(bin_prec x 0.30103) + 1, so 24 bits keep
// 8 significant digits and 53 bits keep 16. A bin_prec of 0 or less keeps one digit.
ZQL_EXPORT sdint4 xdec_to_float_xdec(const xdec *x, sdint4 bin_prec, xdec *out);
// Works in place and cuts toward zero, so -3.7 becomes -3. There is no return code: a result that
// cannot be packed becomes zero.
ZQL_EXPORT void xdec_trunc_scale(xdec *x);
// Cuts without rounding. Negative places clear integer digits: 1299 at -2 gives 1200. As in
// xdec_trunc_scale, a result that cannot be packed becomes zero.
ZQL_EXPORT void xdec_trunc_scale_with_pos(const xdec *x, sdint4 places, xdec *out);
// Adds one unit at the count-th decimal place to the magnitude of x: 12.3 with count 2 gives
// 12.31. The sign of x itself is ignored; the sign argument alone decides whether the result is
// negative.
ZQL_EXPORT sdint4 xdec_add_one_to_lowest_digit(const xdec *x, sdint4 ignored, sdint4 count,
                                               sdint4 sign, xdec *out);
// Quotient and remainder (0 .. 15) of a non-negative integer decimal by 16.
ZQL_EXPORT sdint4 xdec_div_get_quotient_int_by_16(const xdec *x, xdec *quot, sdint4 *rem);

// Rounds x in place to the column format. With scale XDEC_FLOAT_SCALE, prec is a binary precision
// and the value is cut to significant digits instead of decimal places. The rounded value replaces
// x only when no negative code came back.
ZQL_EXPORT sdint4 xdec_format(void *session, xdec *x, sdint4 prec, sdint4 scale);
// Formats a local copy and then writes its stored form, so the caller's x keeps its full
// precision. Nothing is written to dst when the formatting fails.
ZQL_EXPORT sdint4 xdec_move_to_nrec_fld(void *session, udbyte *dst, const xdec *x, sdint4 prec,
                                        sdint4 scale, udint2 *out_len);

// ---- text ----
// Parse kinds: 0 ordinary, 1 checked (too small is an error), 2 direct.
ZQL_EXPORT sdint4 xdec_from_char_with_nls_low(xdec *x, const char *text, sdint4 len, char dchar,
                                              sdint4 kind);
ZQL_EXPORT sdint4 xdec_from_char_with_nls(xdec *x, const char *text, sdint4 len, char dchar);
ZQL_EXPORT sdint4 xdec_from_char(xdec *x, const char *text, sdint4 len);
ZQL_EXPORT sdint4 xdec_from_char_with_check(xdec *x, const char *text, sdint4 len);
ZQL_EXPORT sdint4 xdec_from_char_with_nls_direct(xdec *x, const char *text, sdint4 len, char dchar);
ZQL_EXPORT sdint4 xdec_from_char_with_len_prec(void *session, const char *text, sdint4 len,
                                               sdint4 prec, sdint4 scale, char dchar, xdec *out);
ZQL_EXPORT sdint4 xdec_from_char_with_len_prec2(void *session, const char *text, sdint4 len,
                                                sdint4 prec, sdint4 scale, char dchar, xdec *out);
ZQL_EXPORT sdint4 xdec_from_char_with_len_prec_low(void *session, const char *text, sdint4 len,
                                                   sdint4 prec, sdint4 scale, sdint4 blank_is_ok,
                                                   char dchar, xdec *out);
ZQL_EXPORT sdint4 xdec_from_char_with_len_prec3(void *session, const char *text, sdint4 len,
                                                sdint4 prec, sdint4 scale, char dchar, xdec *out);

// Longest compact scientific text, with its NUL.
#define XDEC_TO_CHAR_MAX 50
ZQL_EXPORT sdint4 xdec_to_char(const xdec *x, char *buf, sdint4 size, sdint4 *out_len);
ZQL_EXPORT sdint4 xdec_to_char_len(const xdec *x);
// buf holds max_len + 1 bytes.
ZQL_EXPORT sdint4 xdec_to_char2_low(const xdec *x, char *buf, sdint4 max_len, char dchar,
                                    sdint4 point_after_integer, sdint4 *out_len,
                                    sdint4 *frac_digits);
ZQL_EXPORT sdint4 xdec_to_char2(const xdec *x, char *buf, sdint4 max_len, sdint4 *out_len);
ZQL_EXPORT sdint4 xdec_to_char2_with_nls(const xdec *x, char *buf, sdint4 max_len, char dchar,
                                         sdint4 *out_len);
ZQL_EXPORT sdint4 xdec_to_char3(const xdec *x, char *buf, sdint4 max_len, sdint4 *out_len);
ZQL_EXPORT sdint4 xdec_to_char_with_zero(void *session, const xdec *x, char *buf, sdint4 max_len,
                                         sdint4 prec, sdint4 scale, char dchar, sdint4 *out_len);
// buf holds 1024 bytes.
ZQL_EXPORT sdint4 xdec_to_char2_without_dot(void *session, const xdec *x, char *buf, sdint4 scale,
                                            sdint4 *last_index);
ZQL_EXPORT sdint4 num_str_replace_decimal_char(char *text, char dchar);

// ---- conversions ----
ZQL_EXPORT sdint4 xdec_from_int64(xdec *x, sdint8 n, sdint4 limit);
ZQL_EXPORT sdint4 xdec_from_ulint64(xdec *x, udint8 n);
ZQL_EXPORT sdint4 xdec_from_dec_int64(xdec *x, sdint8 n, sdint4 scale);
ZQL_EXPORT sdint4 xdec_from_dec_int(xdec *x, sdint4 n, sdint4 scale);
ZQL_EXPORT sdint4 xdec_from_int64_with_len_prec(sdint8 n, sdint4 prec, sdint4 scale, xdec *x);

ZQL_EXPORT sdint4 xdec_get_int64(const xdec *x, sdint8 *out);
ZQL_EXPORT sdint4 xdec_get_int(const xdec *x, sdint4 *out);
ZQL_EXPORT sdint4 xdec_get_int64_directly(const xdec *x, sdint8 *out, char *sign_char);
ZQL_EXPORT sdint4 xdec_get_ulint64(const xdec *x, udint8 *out);
ZQL_EXPORT sdint4 xdec_get_dec_int64(const xdec *x, sdint4 prec, sdint4 scale, sdint8 *out);
ZQL_EXPORT sdint4 xdec_get_dec_int(const xdec *x, sdint4 prec, sdint4 scale, sdint4 *out);
ZQL_EXPORT sdint4 xdec_get_int64_with_19_digit(const xdec *x, sdint8 *out);
ZQL_EXPORT sdint4 xdec_get_int64_directly_with_19_digit(const xdec *x, sdint8 *out,
                                                        char *sign_char);

ZQL_EXPORT double xdec_get_double(void *session, const xdec *x, sdint4 *code, sdint4 mode);
ZQL_EXPORT double xdec_get_double_org(const xdec *x, sdint4 *code, sdint4 mode);
ZQL_EXPORT sdint4 xdec_from_double(void *session, xdec *x, double d);
ZQL_EXPORT sdint4 xdec_from_float(void *session, xdec *x, float f);
ZQL_EXPORT sdint4 xdec_from_double_with_len_prec(void *session, sdint4 prec, sdint4 scale, xdec *x,
                                                 double d);
ZQL_EXPORT sdint4 xdec_from_float_with_len_prec(void *session, sdint4 prec, sdint4 scale, xdec *x,
                                                float f);
ZQL_EXPORT sdint4 xdec_from_xdec_with_len_prec(void *session, const xdec *src, sdint4 prec,
                                               sdint4 scale, xdec *x);

ZQL_EXPORT sdint4 xdec_from_binary_old(const udbyte *bytes, udint4 len, sdint4 prec, sdint4 scale,
                                       xdec *x);
ZQL_EXPORT sdint4 xdec_from_binary_new(void *session, const udbyte *bytes, sdint4 len, sdint4 prec,
                                       sdint4 scale, xdec *x);
ZQL_EXPORT sdint4 xdec_from_extd_seq(sdint8 high, sdint8 low, xdec *x);
ZQL_EXPORT sdint4 xdec_to_extd_seq(const xdec *x, sdint8 *words);

// ---- text to 64-bit integers ----
ZQL_EXPORT sdint4 str2int64_low(const char *text, sdint4 len, char dchar, sdint8 *out);
ZQL_EXPORT sdint4 str2int64_with_nls(const char *text, sdint4 len, char dchar, sdint8 *out);
ZQL_EXPORT sdint4 str2int64(const char *text, sdint4 len, sdint8 *out);
ZQL_EXPORT sdint4 str2int64_with_blank(const char *text, sdint4 len, char dchar, sdint8 *out);
ZQL_EXPORT sdint4 str2int64_directly_low(const char *text, sdint4 len, char dchar, sdint8 *out,
                                         char *sign_char);
ZQL_EXPORT sdint4 str2int64_directly(const char *text, sdint4 len, char dchar, sdint8 *out,
                                     char *sign_char);
ZQL_EXPORT sdint8 nstr_to_lint64_with_nls(const char *text, sdint4 len, char dchar, sdint4 *code);
ZQL_EXPORT sdint8 nstr_to_lint64(const char *text, sdint4 len, sdint4 *code);
ZQL_EXPORT sdint8 nstr_to_lint64_for_cmp(const char *text, sdint4 len, char dchar, sdint4 *code);
ZQL_EXPORT sdint4 nstr_to_lint64_with_e_direct(const char *text, sdint4 len, char dchar,
                                               sdint8 *out, char *sign_char);
ZQL_EXPORT sdint4 nstr_to_digit(const char *text, sdint4 len, double *out);

ZQL_C_END
