// Console output and bounded formatting.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include "pub/kx_base.h"

ZQL_C_BEGIN

// Bounded by size including the NUL; returns the number of bytes stored.
ZQL_EXPORT sdint4 kx_snprintf(char *buf, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
ZQL_EXPORT sdint4 kx_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);

ZQL_C_END
