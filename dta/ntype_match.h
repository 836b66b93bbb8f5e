// Result types of binary operators: the type of a+b, a||b, a&b ... from the
// operands' descriptors, or -6105 for a combination the system refuses. For
// date-time, interval and vector arithmetic a second descriptor (cast_out)
// tells which type the other operand is taken as.
#pragma once

#include "base/kx_base.h"
#include "dta/ntype.h"

ZQL_C_BEGIN

// Operator codes.
#define NTYPE_OP_MOD 37
#define NTYPE_OP_BITAND 38
#define NTYPE_OP_MUL 42
#define NTYPE_OP_ADD 43
#define NTYPE_OP_SUB 45
#define NTYPE_OP_DIV 47
#define NTYPE_OP_BITXOR 94
#define NTYPE_OP_BITOR 124
#define NTYPE_OP_BITNOT 126
#define NTYPE_OP_CONCAT 1000
#define NTYPE_OP_INT1011 1011
#define NTYPE_OP_INT1012 1012

#define NTYPE_EC_MISMATCH (-6105)
#define NTYPE_EC_VECTOR_OP (-4554)

// Bit of rt_env.flag set by the host: CHAR || CHAR keeps its CHAR rule in
// compatibility mode 2.
#define NTYPE_SESS_FLAG_CHAR_CONCAT 0x40000000u

// The result of left op right in out (cleared first), 0; or an error code.
// cast_out may be null; extra is not read; str_plus_mode 1 makes '+' on two
// strings a concatenation; calc_prec 1 asks for DEC precision and scale.
ZQL_EXPORT sdint4 ntype_match(void *session, const ntype *left, const ntype *right, udint2 op,
                              ntype *out, ntype *cast_out, void *extra, sdint4 str_plus_mode,
                              sdint4 calc_prec);
ZQL_EXPORT sdint4 ntype_match_check_with_op(void *session, const ntype *t, udint2 op);

// The family rules, the same when called alone.
ZQL_EXPORT sdint4 ntype_match_for_date(void *session, const ntype *left, const ntype *right,
                                       udint2 op, ntype *out, ntype *cast_out);
ZQL_EXPORT sdint4 ntype_match_for_interval(void *session, const ntype *left, const ntype *right,
                                           udint2 op, ntype *out, ntype *cast_out);
ZQL_EXPORT sdint4 ntype_match_for_digit(void *session, const ntype *left, const ntype *right,
                                        udint2 op, ntype *out, sdint4 calc_prec);
ZQL_EXPORT sdint4 ntype_match_for_binary(void *session, const ntype *left, const ntype *right,
                                         udint2 op, ntype *out);
// Pushes a negative answer of hook slot 38 under its own name.
ZQL_EXPORT sdint4 ntype_match_for_vector(void *session, const ntype *left, const ntype *right,
                                         udint2 op, ntype *out, ntype *cast_out);
ZQL_EXPORT sdint4 ntype_match_for_string_concat(void *session, const ntype *left,
                                                const ntype *right, udint2 op, ntype *out);

// A number with a string: the result picked by the string's length.
ZQL_EXPORT ntype ntype_get_calc_result_for_int_chr(void *session, const ntype *number,
                                                   const ntype *string);
ZQL_EXPORT void ntype_adjust(void *session, ntype *t);
// a integer digits and b scale of a DEC result fitted to 38 digits.
ZQL_EXPORT void ntype_adjust_dec_define(sdint4 a, sdint4 b, sdint4 *len, sdint4 *prec,
                                        sdint4 division);
ZQL_EXPORT void ntype_interval_expand_prec(udint2 *prec);
ZQL_EXPORT udint2 ntype_get_max_prec(const ntype *a, const ntype *b);

ZQL_C_END
