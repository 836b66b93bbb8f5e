// Processors of the machine.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Logical processors online; at least 1.
ZQL_EXPORT sdint4 cpu_get_cpu_num(void);

ZQL_C_END
