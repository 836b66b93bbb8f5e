// Fitting a batch column's values to a column definition (ntype): the
// general step and the loaders' step, whose rules differ (fault tolerance
// from dta_var or from COMPATIBLE_MODE and MY_STRICT_TABLES; Oracle-mode
// blank refusal only in the general step; BINARY and VARBINARY cut only for
// loaders; failures pushed only for loaders). Rows 0 to n-1 with a value;
// a row selector applies. The first failing row ends a step, the rows before
// it stay adjusted. No step allocates.
#pragma once

#include "base/kx_base.h"
#include "bdta/bdta3.h"
#include "bdta/bdta3_cell.h"
#include "dta/ntype.h"
#include "knl/rt_env.h"

ZQL_C_BEGIN

#define BDTA3_EC_BAD_BFILE (-2255)  // "Invalid BFILE data"

// 0, -6108, -2255, -6102 or the date-time rounding's code; nothing pushed.
ZQL_EXPORT sdint4 bdta3_col_adjust_values(rt_env *ctx, bdta3_col *slot, udint4 n, const ntype *t);
// 0 or a negative code, pushed.
ZQL_EXPORT sdint4 bdta3_col_adjust_values_for_bldr(rt_env *ctx, bdta3_col *slot, udint4 n,
                                                   const ntype *t);
sdint4 bdta3_col_adjust_bfile_values(bdta3_col *slot, udint4 first, udint4 n);
sdint4 bdta3_col_adjust_clen_values(rt_env *ctx, bdta3_col *slot, udint4 first, udint4 n,
                                    const ntype *t);
// Only checks: never cuts, whatever the fault tolerance.
sdint4 bdta3_col_adjust_vclen_values(bdta3_col *slot, udint4 first, udint4 n, udint2 C);
sdint4 bdta3_adjust_fix_clen_value(rt_env *ctx, colstr *c, udint2 C);
// The first m bytes without their trailing blanks, which become the blank
// count; the bytes are not touched (a cut may split a multibyte character).
ZQL_EXPORT void bdta3_trunc_value(colstr *c, udint2 m);
sdint4 bdta3_col_adjust_bit_values(bdta3_col *slot, udint4 n);
// 1 when the two type codes are of one family.
ZQL_EXPORT sdint4 bdta3_plsql_type_is_same(udint2 a, udint2 b);

ZQL_C_END
