// The partition of a key in a bound batch: one row per bound in ascending
// order, the partition-key columns, then the partition number and the row
// kind (tuple4_cmp_with_bdta). A last row whose first column holds state 2
// is a catch-all bound. Both searches take the middle row of lo .. hi, hi
// starting at the row count, and let the row compare move the row for the
// kinds that say so.
#pragma once

#include "base/kx_base.h"
#include "bdta/bdta3.h"
#include "dta/dop.h"

ZQL_C_BEGIN

// *part: the partition number of the row found, -1 unless one is. 0, -2731
// (pushed; also for a batch without rows) or the compare's code (pushed).
// A compare that reports neither an order nor a match takes the row.
ZQL_EXPORT sdint4 tuple4_calc_list_and_range_ep_seqno(rt_env *session, void *unused,
                                                      dop_data *const *key, bdta3 *bounds,
                                                      sdint2 *part, sdint4 open, sdint4 kind);
// *row_out: the bound row for a sub-partition table, 0xFFFF unless one is
// found. Kind -1 is 1; mode is the compare's end mark (5 or 6).
sdint4 tuple4_calc_sub_r_l_tab(rt_env *session, dop_data *const *key, bdta3 *bounds, sdint4 open,
                               udint4 *row_out, sdint4 kind, sdint4 mode);

ZQL_C_END
