// Event log: one line a record, nothing written until a host enables it.
#pragma once

#include <stdarg.h>

#include "pub/kx_base.h"

ZQL_C_BEGIN

enum elog_level {
  ELOG_TRACE = 0,
  ELOG_DEBUG = 1,
  ELOG_INFO = 2,
  ELOG_WARNING = 3,
  ELOG_ERROR = 4,
  ELOG_FATAL = 5,
};

// Writes one printf-formatted record at the level. Levels 0 and 1 are
// dropped; nothing is written while the log is disabled.
ZQL_EXPORT void elog_report_ex(sdint4 level, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
ZQL_EXPORT void elog_report_vex(sdint4 level, const char *fmt, va_list ap);

// Observer of every record that passes the level filter, called whether or
// not the log file is enabled (hosts forward records; tests read them).
typedef void (*elog_line_hook_fn)(sdint4 level, const char *line, void *ctx);
ZQL_EXPORT void elog_set_line_hook(elog_line_hook_fn hook, void *ctx);

ZQL_C_END
