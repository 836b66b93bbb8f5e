// Library start-up and shut-down.
#pragma once

#include "base/kx_base.h"
#include "zql/zql.h"

ZQL_C_BEGIN

// The steps themselves, in order; zql_init/zql_deinit count and serialise.
ZQL_EXPORT sdint4 zql_init_low(void);
ZQL_EXPORT void zql_deinit_low(void);
// Nesting depth of zql_init (tests).
sdint4 zql_init_count(void);
sdint4 zql_is_inited(void);

ZQL_C_END
