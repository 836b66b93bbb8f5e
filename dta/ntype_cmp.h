// The type two values are compared in (ntype_of_cmp) and the type of a CASE
// or set operation over two branches (ntype_of_case): a table by the two
// codes, refined by lengths, precisions, time-zone bits, intervals, JSON,
// vectors and a few server parameters. Errors are returned, not pushed,
// except a failing vector rank (slot 38), pushed under "ntype_of_cmp".
#pragma once

#include "base/kx_base.h"
#include "dta/ntype.h"

ZQL_C_BEGIN

#define NTYPE_EC_INCOMPARABLE (-6116)
// TEXT length of a comparison when CLOB_MAX_CALC_LEN x 1024 does not fit.
#define NTYPE_CMP_TEXT_LEN_MAX 0xFFFF

// [left code][right code], codes 0 .. 28; 29 means no common type.
ZQL_EXPORT extern const sdint4 ntype_cmp_map[29][29];
// Rewritten at start by ntype_priority_adjust.
ZQL_EXPORT extern sdint4 dtype_case_map[29][29];
ZQL_EXPORT extern const sdint4 ntype_cast3_digit_cmp_map[29][29];
// len of a fixed-length result, codes 0 .. 116 (0 for the others).
extern const udbyte ntype_cmp_fixed_len[117];

ZQL_EXPORT sdint4 ntype_of_cmp(void *session, const ntype *left, const ntype *right, ntype *out);
ZQL_EXPORT sdint4 ntype_of_case(void *session, const ntype *a, const ntype *b, sdint4 mode,
                                ntype *out);
// right_code points at the right operand's code (a descriptor will do).
ZQL_EXPORT sdint4 ntype_of_digit_cmp(const ntype *left, const udint2 *right_code, ntype *out,
                                     sdint4 *moved);
ZQL_EXPORT sdint4 ntype_digit_need_cast3(udint2 a, udint2 b);
sdint4 ntype_of_cmp_is_json(void *session, const ntype *left, const ntype *right, sdint4 *jsonb);
ZQL_EXPORT udint2 ntype_get_cmp_dt_prec(void *session, udint2 code, udint2 prec_a, udint2 prec_b);
sdint4 ntype_get_interval_prec(const ntype *a, const ntype *b, ntype *out);
ZQL_EXPORT void ntype_adjust_datetime_prec(const ntype *a, const ntype *b, ntype *out);
udint2 ntype_adjust_interval_prec(udint2 prec_a, udint2 prec_b, udint2 qualifier);

ZQL_C_END
