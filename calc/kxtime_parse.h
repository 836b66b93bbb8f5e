// Free-layout date-time text: the settings of one parse (kxtime_info), the
// parser, and the typed entry points that check and retype its result.
#pragma once

#include "base/kx_base.h"
#include "calc/kxtime.h"

// Declares the C interface that turns date-time text into a kxtime. A caller prepares a
// kxtime_info with the setters, then hands it as const to the parser or to a typed entry point, so
// the settings are an input and results come back through the pointer arguments. The parser itself
// answers 1 or 0 and describes what it found in a report word, while the typed entry points answer
// with a code where 0 is success. Check which convention a function follows before testing its
// result.
ZQL_C_BEGIN

typedef struct kxtime_info {
  // The setters take type, tz, op and inv as sdint4, but the fields are narrower, so a value has
  // to fit its field to survive the store; op, for one, is an unsigned byte and cannot hold a
  // negative.
  sdint4 compatible_mode;
  sdint4 datetime_fast_restrict;
  sdint4 ifun_datetime_mode;
  sdint4 ora_date_fmt;
  sdint2 type;
  sdint2 tz;
  udbyte op;
  sdint2 inv;
  sdint4 cur_year;
} kxtime_info;

// Report word.
#define KXTIME_R_DATETIME 0
// The nonzero values are separate bits and can be combined: 10 is KXTIME_R_DATE with
// KXTIME_R_ZONE. KXTIME_R_DATETIME is 0, so masking with it never matches; it has to be recognised
// by the absence of the time and date bits.
#define KXTIME_R_TIME 1
#define KXTIME_R_DATE 2
#define KXTIME_R_BLANK 4
#define KXTIME_R_ZONE 8

// A buffer for a text of this length needs 128 bytes once the closing NUL is counted.
#define KXTIME_TEXT_MAX 127
// Positive, unlike the error codes, so a caller that tests only for a negative result takes blank
// text for success.
#define EC_DT_BLANK 109

ZQL_EXPORT void kxtime_info_set(void *env, kxtime_info *info, sdint4 type);
ZQL_EXPORT void kxtime_info_set_with_tz(void *env, kxtime_info *info, sdint4 type, sdint4 tz);
// Takes neither a type nor a zone, so those have to come from one of the two setters above.
ZQL_EXPORT void kxtime_info_set_op_inv(kxtime_info *info, sdint4 op, sdint4 inv);

// Returns 1 when the text was read, 0 when it is refused. A negative length
// means a NUL-terminated text.
ZQL_EXPORT sdint4 kxtime_from_char_ex_new2_with_nls(void *env, const char *text, slength len,
                                                    const kxtime_info *info, kxtime *v,
                                                    sdint4 *report, char dec_char,
                                                    sdint4 *frac_digits, sdint4 *pos);
// The two halves of kxtime_from_char_ex_new2_with_nls, for comparison (not
// exported): the fast path for the common layouts, which returns 1 with
// every output set or 0 without a change, and the general parser alone.
sdint4 kxtime_from_char_fast(const char *text, slength len, const kxtime_info *info, kxtime *v,
                             sdint4 *report, char dec_char, sdint4 *frac_digits, sdint4 *pos);
// A 0 from here refuses the text, whereas a 0 from the fast path only means that this parser still
// has to be tried.
sdint4 kxtime_from_char_ex_new2_general(void *env, const char *text, slength len,
                                        const kxtime_info *info, kxtime *v, sdint4 *report,
                                        char dec_char, sdint4 *frac_digits, sdint4 *pos);
// Has no dec_char parameter, so a caller that must choose the decimal character needs the
// _with_nls form.
ZQL_EXPORT sdint4 kxtime_from_char_ex_new2(void *env, const char *text, slength len,
                                           const kxtime_info *info, kxtime *v, sdint4 *report,
                                           sdint4 *frac_digits, sdint4 *pos);
// No length is passed, so colon_pos must already lie within the text.
ZQL_EXPORT sdint4 kxtime_check_hour_valid_by_colon(void *env, const char *text, sdint4 colon_pos,
                                                   sdint4 *report);
// Works on a writable buffer, so a string literal or shared text must be copied first.
ZQL_EXPORT sdint4 kxtime_cut_prefix(char *buf, sdint4 prefix_len);
// The text is const and stays as it is; what was found comes back through the result and *utc.
ZQL_EXPORT sdint4 kxtime_from_char_skip_end_z(const char *text, sdint4 len, sdint4 *utc);

ZQL_EXPORT sdint4 kxtime_from_char(void *env, const char *text, slength len, kxtime *v);
ZQL_EXPORT sdint4 kxtime_from_char_ex(void *env, const char *text, slength len, kxtime *v);
// Without a report argument, the caller does not learn which parts the text held; use the parser
// above when that matters.
ZQL_EXPORT sdint4 kxtime_from_char_ex_info(void *env, const char *text, slength len,
                                           const kxtime_info *info, kxtime *v);

// Typed entry points: 0, 109 for blank text, or a negative code.
ZQL_EXPORT sdint4 kxtime_from_char_ex2(void *env, const char *text, slength len, sdint4 type,
                                       kxtime *v, sdint4 *frac_digits);
ZQL_EXPORT sdint4 kxtime_from_char_ex2_with_info(void *env, const char *text, slength len,
                                                 const kxtime_info *info, kxtime *v,
                                                 sdint4 *frac_digits);
ZQL_EXPORT sdint4 kxtime_from_char_ex2_with_adjust(void *env, const char *text, slength len,
                                                   const kxtime_info *info, kxtime *v,
                                                   sdint4 *frac_digits);
// Shares its parameter list with the two functions before it, so the compiler will not notice if
// one is called in place of another.
ZQL_EXPORT sdint4 kxtime_from_char_ex3(void *env, const char *text, slength len,
                                       const kxtime_info *info, kxtime *v, sdint4 *frac_digits);
// 1 or 0.
ZQL_EXPORT sdint4 kxtime_from_char_with_tz(void *env, const char *text, slength len, sdint4 tz,
                                           kxtime *v);
// The zone travels inside info here instead of as a separate argument. Success is 1 again, the
// reverse of the ex2 and ex3 functions.
ZQL_EXPORT sdint4 kxtime_from_char_with_tz_info(void *env, const char *text, slength len,
                                                const kxtime_info *info, kxtime *v);
ZQL_EXPORT sdint4 kxtime_from_char_with_tz2(void *env, const char *text, slength len,
                                            const kxtime_info *info, kxtime *v);
// info is const, so info->type remains the requested type and the resulting one is delivered in
// *type; read *type afterwards when interpreting *v.
ZQL_EXPORT sdint4 kxtime_from_char_with_chg_dtype(void *env, const char *text, slength len,
                                                  const kxtime_info *info, kxtime *v, sdint4 *type,
                                                  sdint4 *prec);
ZQL_EXPORT sdint4 kxtime_from_char_with_chg_dtype_with_adjust(void *env, const char *text,
                                                              slength len, const kxtime_info *info,
                                                              kxtime *v, sdint4 *type,
                                                              sdint4 *prec);
// *prec carries the text's fraction digits in and the implied precision out.
ZQL_EXPORT sdint4 kxtime_from_char_adjust_dtype_prec(const kxtime_info *info, sdint4 report,
                                                     kxtime *v, sdint4 *type, sdint4 *prec);
ZQL_EXPORT sdint4 kxtime_tz_from_char_with_dtype_adjust(void *env, const char *text, slength len,
                                                        const kxtime_info *info, kxtime *v,
                                                        sdint4 *prec);
// scale is passed by value as an input, and no precision is handed back.
ZQL_EXPORT sdint4 kxtime_ltz_from_char(void *env, const char *text, slength len,
                                       const kxtime_info *info, kxtime *v, sdint4 scale);

ZQL_C_END
