// The cluster-resource services the parameter code reaches through its
// service table (cfg_dll/cfg_upper.h), answered by the layer of either
// generation. A host that links this module fills the table with them.
#pragma once

#include "base/kx_base.h"
#include "cfg_dll/cfg_upper.h"

ZQL_C_BEGIN

// Sets the cluster-resource slots; the others are left as they are.
ZQL_EXPORT void dcr3_cfg_upper_fill(cfg_upper *up);

ZQL_C_END
