// Process halt: the one way to stop on an unrecoverable fault.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Logs the message at FATAL with the code, runs the host's halt hooks, writes
// the message on standard error and ends the process. Code 0 ends with exit
// status 0, a positive code with its low byte (1 when that is 0), -109 with
// status 1; any other negative code ends with a core image (abort).
ZQL_EXPORT __attribute__((noreturn)) void kx_sys_halt(const char *msg, sdint4 code);
// The same; backtrace set writes the halting thread's stack into the log,
// a positive event id is named in the FATAL record.
ZQL_EXPORT __attribute__((noreturn)) void kx_sys_halt_low_inner(const char *msg, sdint4 code,
                                                                sdint4 backtrace, sdint4 event_id);

// Host halt hooks, run in registration order before the process ends.
typedef void (*kx_halt_hook_fn)(const char *msg, sdint4 code);
#define KX_HALT_HOOKS_MAX 8
// 0 when registered, -1 when the table is full or the hook is null.
ZQL_EXPORT sdint4 kx_sys_halt_hook_reg(kx_halt_hook_fn hook);

// Assertion trap: prints "assert fault %d" on standard output when the
// console is on, then halts with a core image (code -1).
ZQL_EXPORT __attribute__((noreturn)) void err_none(sdint4 code);

ZQL_C_END
