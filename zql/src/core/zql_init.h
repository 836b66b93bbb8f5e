// Library start-up and shut-down.
#pragma once

#include "base/kx_base.h"
#include "zql/zql.h"

ZQL_C_BEGIN

// zql_init and zql_deinit: counted and serialised around the steps.
sdint4 zql_init_inner(void);
void zql_deinit_inner(void);
// The steps themselves, in order.
ZQL_EXPORT sdint4 zql_init_low(void);
ZQL_EXPORT void zql_deinit_low(void);
// Nesting depth of zql_init (tests).
sdint4 zql_init_count(void);
sdint4 zql_is_inited(void);

ZQL_C_END
