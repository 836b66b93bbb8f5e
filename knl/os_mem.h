// Plain allocation of the runtime.
#pragma once

#include "pub/kx_base.h"

ZQL_C_BEGIN

// Null when memory is exhausted.
ZQL_EXPORT void *os_malloc(size_t size);
// Null is ignored.
ZQL_EXPORT void os_free(void *p);

ZQL_C_END
