// Console output and bounded formatting.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include "base/kx_base.h"

ZQL_C_BEGIN

// Bounded by size including the NUL; returns the number of bytes stored.
ZQL_EXPORT sdint4 kx_snprintf(char *buf, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
ZQL_EXPORT sdint4 kx_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);

// Console switch. Standard output and standard error are written by the
// aq_ print calls only while it is on; it is off by default, and a library
// embedded in an application leaves it off. Any other stream is always
// written (configuration writers emit whole files through these calls).
ZQL_EXPORT void aq_print_set_console(sdint4 on);
ZQL_EXPORT sdint4 aq_print_get_console(void);

// printf to standard output under the console switch. Returns the bytes
// written, 0 while the console is off, -1 for a null format or a failed write.
ZQL_EXPORT sdint4 aq_printf_inner(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// fprintf to a stream; standard output and error only under the switch.
// Returns as aq_printf_inner; a null stream gives -1.
ZQL_EXPORT sdint4 aq_fprintf_inner(FILE *stream, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
ZQL_EXPORT sdint4 aq_vfprintf_inner(FILE *stream, const char *fmt, va_list ap);

ZQL_C_END
