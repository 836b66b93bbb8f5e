// Whether a value converts between two types (implicitly, or only by an
// explicit cast) and what a conversion costs when several are possible.
// The tables start with their stored values; the host's start-up call
// ntype_priority_adjust rewrites some cells (and cells of dtype_case_map)
// from server parameters before other threads read them.
#pragma once

#include "base/kx_base.h"
#include "dta/ntype.h"

ZQL_C_BEGIN

// [first code][second code], codes 0 .. 28: 0 none, 1 allowed, 2 explicit only.
ZQL_EXPORT extern sdint4 ntype_cast_map[29][29];
// Costs, codes 0 .. 29: 0 none, powers of ten growing, -2 impossible.
ZQL_EXPORT extern sdint4 ntype_cpt_map[30][30];
// The costs of compatibility mode 2 (read for every table letter but 'i').
ZQL_EXPORT extern sdint4 ntype_cpt_map2[30][30];

#define NTYPE_CPT_NONE (-2)

ZQL_EXPORT sdint4 ntype_check_cast_ex(void *session, const ntype *a, const ntype *b,
                                      sdint4 implicit, sdint4 class_only);
ZQL_EXPORT sdint4 ntype_check_cast(void *session, const ntype *a, const ntype *b, sdint4 implicit);
ZQL_EXPORT sdint4 ntype_get_cpt_value(void *session, const ntype *a, const ntype *b, sdint4 table);
sdint4 ntype_get_cpt_value_low(udint2 code_a, udint2 code_b, sdint4 table);
ZQL_EXPORT void ntype_priority_adjust(void *session);
sdint4 ntype_can_cast_vector(const ntype *x, const ntype *y);
sdint4 ntype_can_be_vector_string(ntype t);
sdint4 ntype_can_cast_json(const ntype *x);
sdint4 ntype_can_be_json_string(ntype t);
ZQL_EXPORT sdint4 ntype_cast_is_equ(const ntype *a, const ntype *b);
ZQL_EXPORT sdint4 ntype_need_cast_char_for_assign(const ntype *target, const ntype *source);

ZQL_C_END
