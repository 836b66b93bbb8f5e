// Arithmetic on typed values and their one-line text. Addition and
// subtraction work in place on the left value, division writes an INTEGER
// value; the result's state is the AND of the operands' states (nothing is
// computed when it is 0). None of them pushes: the caller reports the code.
// On failure the left value (addition, subtraction) or the out value
// (division) is left as it was.
//
// REAL and DOUBLE results are range-checked only with FLOAT_MODE 0.
#pragma once

#include "base/kx_base.h"
#include "dta/dop.h"
#include "dta/ntype.h"
#include "knl/rt_env.h"

ZQL_C_BEGIN

#define DOP_EC_DIVIDE_ZERO (-6103)
// Longest concatenation: the left value's inline bytes.
#define DOP_ADD_STR_MAX DOP_STR_INLINE

// left = left + right; 0, -6102, -6108 or -2004 (or the date-time,
// interval or decimal code). A date-time plus an interval held in the left
// value overwrites it with the date-time (its node must have room for one).
ZQL_EXPORT sdint4 dop_data_add(rt_env *env, dop_data *left, const ntype *lt, const dop_data *right,
                               const ntype *rt);
ZQL_EXPORT sdint4 dop_data_sub(rt_env *env, dop_data *left, const ntype *lt, const dop_data *right,
                               const ntype *rt);
// out (INTEGER) = left / right: integers truncated, DEC, REAL and DOUBLE
// floored; -6103 for a zero (or NaN) divisor, -6102 for a quotient outside
// 32 bits.
ZQL_EXPORT sdint4 dop_data_div(rt_env *env, const dop_data *left, const ntype *lt,
                               const dop_data *right, const ntype *rt, dop_data *out);

// Concatenation of two character values into the left one; a result over
// 48 bytes, or over 32,767 with the right's blanks, gives -6108.
sdint4 dop_data_add_str(dop_data *left, const dop_data *right);
// A BIGINT left plus an INTEGER right, states untouched.
sdint4 dop_data_add_int64_int(dop_data *left, const dop_data *right);

// The NUL-terminated text of a value in at most size bytes ("NULL" for a
// null); errors of the decimal, binary and date-time writers are pushed as
// "dop_value_to_str".
ZQL_EXPORT sdint4 dop_value_to_str(rt_env *env, udint2 code, const dop_data *v, char *buf,
                                   udint4 size);

ZQL_C_END
