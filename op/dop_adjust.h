// Fitting a computed value to its column's declared type before it is
// stored: strings cut or padded to the declared length (in bytes, or in
// characters for character-length columns), decimals and fractional
// seconds rounded, small integers range-checked, LOBs handed to the host.
//
// A truncation is allowed only with fault tolerance (my_fault_tolerant 1)
// and when the current statement's vetoes allow it (op/dop_sess.h): a
// VARCHAR's data cut needs the first veto clear, VARBINARY and
// character-length cuts both. Compatible mode 2 counts trailing blanks
// against the declared length. Errors are pushed under the function's
// name; a value may be partly fitted when a later step fails.
#pragma once

#include "base/kx_base.h"
#include "dta/dop.h"
#include "dta/ntype.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"

ZQL_C_BEGIN

// 1 when a value of the type needs fitting, else 0.
ZQL_EXPORT sdint4 dop_should_adjust_value_for_fbtr(const ntype *t);
// Fits v in place; host_arg goes to host slot 24 with a LOB's data.
ZQL_EXPORT sdint4 dop_adjust_value(rt_env *env, rt_memobj *memobj, const ntype *t, dop_data *v,
                                   void *host_arg);
// Fits a text of chars complete characters and cut trailing bytes (its
// blanks after them) to limit characters.
ZQL_EXPORT sdint4 dop_adjust_clen_value(rt_env *env, rt_memobj *memobj, dop_data *v, udint4 chars,
                                        udint4 cut, udint4 limit);

ZQL_C_END
