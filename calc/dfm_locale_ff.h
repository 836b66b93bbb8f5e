// The SQL Server rule of the format writer for a fraction after ".": see
// dfm_result_need_trunc_ff_for_sqlserver. Needs the compiled-format records.
#pragma once

#include "base/kx_base.h"
#include "calc/dfm.h"

ZQL_C_BEGIN

// 1 when the writer must take back the "." it has just written before the
// FF element node (code 57, FF0, or FF1..FF9 and FF): in compatible mode 3,
// when the previous node's literal is exactly an unquoted "." and the
// element has no digits or the value's fraction (the seventh int32 of
// fields) is 0; else 0.
ZQL_EXPORT sdint4 dfm_result_need_trunc_ff_for_sqlserver(void *env, const dfm_node *node,
                                                         sdint4 code, const void *fields);

ZQL_C_END
