// Casts between typed values: the general cast through a table of one cast
// function per target code, the narrow numeric cast, and the bound
// conversions that turn a comparison of an integer or floating column with
// a decimal or floating constant into a constant of the column's own type.
//
// Cast functions take (env, memobj, source type, target type, source,
// target) and return 0 or a negative code. They push their error under
// their own name (the BIT cast pushes nothing); the general entry pushes it
// once more as "dop_data_cast_ex". A failed cast's target keeps the
// source's state and is not to be used.
#pragma once

#include "base/kx_base.h"
#include "dta/dop.h"
#include "dta/ntype.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"

ZQL_C_BEGIN

#define DOP_EC_UNSUPPORTED_TYPE (-2004)
#define DOP_EC_INVALID_ROWID (-2300)
#define DOP_EC_TYPE_MISMATCH (-6105)
#define DOP_EC_CAST_STRING (-6111)
#define DOP_EC_CAST_FORBIDDEN (-6120)
#define DOP_EC_VECTOR_DIM (-15100)

// Longest hexadecimal or number text a cast builds or reads.
#define DOP_CAST_TEXT_MAX 32767
// Number texts are cut to this many characters before they are parsed.
#define DOP_CAST_NUM_TEXT_MAX 319

typedef sdint4 (*dop_cast_fn)(rt_env *env, rt_memobj *memobj, const ntype *st, const ntype *tt,
                              const dop_data *src, dop_data *dst);

// One slot per target code 0-29; null slots are forbidden targets.
#define DOP_CAST_N_SLOTS 30
extern const dop_cast_fn dop_data_cast_fun_arr[DOP_CAST_N_SLOTS];

ZQL_EXPORT sdint4 dop_data_cast_ex(rt_env *env, rt_memobj *memobj, const ntype *st, const ntype *tt,
                                   const dop_data *src, dop_data *dst);
// 1 when the types are the same or the target's slot is filled, else 0.
ZQL_EXPORT sdint4 dop_data_can_cast(rt_env *env, const ntype *st, const ntype *tt);

sdint4 dop_data_cast_str(rt_env *, rt_memobj *, const ntype *, const ntype *, const dop_data *,
                         dop_data *);
sdint4 dop_data_cast_bit(rt_env *, rt_memobj *, const ntype *, const ntype *, const dop_data *,
                         dop_data *);
sdint4 dop_data_cast_tinyint(rt_env *, rt_memobj *, const ntype *, const ntype *, const dop_data *,
                             dop_data *);
sdint4 dop_data_cast_smallint(rt_env *, rt_memobj *, const ntype *, const ntype *, const dop_data *,
                              dop_data *);
sdint4 dop_data_cast_int(rt_env *, rt_memobj *, const ntype *, const ntype *, const dop_data *,
                         dop_data *);
sdint4 dop_data_cast_int64(rt_env *, rt_memobj *, const ntype *, const ntype *, const dop_data *,
                           dop_data *);
sdint4 dop_data_cast_xdec(rt_env *, rt_memobj *, const ntype *, const ntype *, const dop_data *,
                          dop_data *);
sdint4 dop_data_cast_float(rt_env *, rt_memobj *, const ntype *, const ntype *, const dop_data *,
                           dop_data *);
sdint4 dop_data_cast_double(rt_env *, rt_memobj *, const ntype *, const ntype *, const dop_data *,
                            dop_data *);
sdint4 dop_data_cast_blob(rt_env *, rt_memobj *, const ntype *, const ntype *, const dop_data *,
                          dop_data *);
sdint4 dop_data_cast_date(rt_env *, rt_memobj *, const ntype *, const ntype *, const dop_data *,
                          dop_data *);
sdint4 dop_data_cast_time(rt_env *, rt_memobj *, const ntype *, const ntype *, const dop_data *,
                          dop_data *);
sdint4 dop_data_cast_datetime(rt_env *, rt_memobj *, const ntype *, const ntype *, const dop_data *,
                              dop_data *);
sdint4 dop_data_cast_binary(rt_env *, rt_memobj *, const ntype *, const ntype *, const dop_data *,
                            dop_data *);
sdint4 dop_data_cast_clob(rt_env *, rt_memobj *, const ntype *, const ntype *, const dop_data *,
                          dop_data *);
// Through host slot 23; refused with -6120 when it is empty.
sdint4 dop_data_cast_datetime_tz(rt_env *, rt_memobj *, const ntype *, const ntype *,
                                 const dop_data *, dop_data *);
sdint4 dop_data_cast_rowid(rt_env *, rt_memobj *, const ntype *, const ntype *, const dop_data *,
                           dop_data *);

// Between TINYINT, SMALLINT, INTEGER, BIGINT, REAL and DOUBLE; other
// targets -2004; pushed as "dop_data_cast".
ZQL_EXPORT sdint4 dop_data_cast(rt_env *env, rt_memobj *memobj, const ntype *st, const ntype *tt,
                                const dop_data *src, dop_data *dst);

// Bound conversions: out's state 1 with the constant, or 0 for none; a
// failure other than overflow is returned with state 0. The range forms
// give exact bounds: x < d is x <= ceil(d) - 1, x <= d is x <= floor(d),
// x > d is x >= floor(d) + 1, x >= d is x >= ceil(d); a bound beyond the
// integer range is the range's end when every value qualifies, else none.
ZQL_EXPORT sdint4 dop_cvt_for_e_float_to_e_int(const dop_data *src, dop_data *out);
ZQL_EXPORT sdint4 dop_cvt_for_e_double_to_e_int(const dop_data *src, dop_data *out);
ZQL_EXPORT sdint4 dop_cvt_for_e_dec_to_e_int(const dop_data *src, dop_data *out);
ZQL_EXPORT sdint4 dop_cvt_for_e_dec_to_e_int64(const dop_data *src, dop_data *out);
ZQL_EXPORT sdint4 dop_cvt_for_e_int64_to_e_int(const dop_data *src, dop_data *out);
ZQL_EXPORT sdint4 dop_cvt_for_e_dec_to_e_float(rt_env *env, const dop_data *src, dop_data *out);
ZQL_EXPORT sdint4 dop_cvt_for_e_double_to_e_float(const dop_data *src, dop_data *out);
ZQL_EXPORT sdint4 dop_cvt_for_l_dec_to_le_int(const dop_data *src, dop_data *out);
ZQL_EXPORT sdint4 dop_cvt_for_l_dec_to_le_int64(const dop_data *src, dop_data *out);
ZQL_EXPORT sdint4 dop_cvt_for_le_dec_to_le_int(const dop_data *src, dop_data *out);
ZQL_EXPORT sdint4 dop_cvt_for_le_dec_to_le_int64(const dop_data *src, dop_data *out);
ZQL_EXPORT sdint4 dop_cvt_for_g_dec_to_ge_int(const dop_data *src, dop_data *out);
ZQL_EXPORT sdint4 dop_cvt_for_g_dec_to_ge_int64(const dop_data *src, dop_data *out);
ZQL_EXPORT sdint4 dop_cvt_for_ge_dec_to_ge_int(const dop_data *src, dop_data *out);
ZQL_EXPORT sdint4 dop_cvt_for_ge_dec_to_ge_int64(const dop_data *src, dop_data *out);

// Shared with the other value operations: a double narrowed to a float as
// IEEE rounding gives it (infinity beyond the float range), without the
// undefined conversion.
float dop_narrow_to_float(double d);
// A double truncated toward zero into [lo, hi]: 0, or -6102 for NaN and
// values outside.
sdint4 dop_double_to_int_checked(double d, sdint8 lo, sdint8 hi, sdint8 *out);

ZQL_C_END
