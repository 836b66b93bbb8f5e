// The call interface's own warnings for the user: a mistake in the service
// file, a weak cipher the server chose, a wallet others may read. They go to
// standard error (the default), to a file, or nowhere, as the process option
// ZQL_LOG or the environment variable of the same name says; each one is also
// an event-log WARNING, which a host that enables the event log receives.
// The runtime's own event-log records stay in the event log.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// The environment variable; set and not empty, it overrides the file.
#define ZQL_LOG_ENV "ZQL_LOG"
// The built-in destination.
#define ZQL_LOG_STDERR "stderr"
#define ZQL_LOG_OFF "off"
// Warnings held while the destination is not known yet; beyond that they
// are counted.
#define ZQL_LOG_HOLD_MAX 256

// One warning (printf format): an event-log WARNING, and a line at the
// destination (held while the start-up has not chosen it).
void zql_log_warn(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Start-up: warnings wait until zql_log_set, so those of the first read of
// the service file reach the destination that the file itself names.
void zql_log_hold(void);
// The destination: "stderr", "off" (ignoring case) or a file path, appended
// to; the file is created with mode 0600 and never opened through a link.
// Held warnings are written there. -1 when the file cannot be used:
// standard error is taken instead, with a warning saying so.
sdint4 zql_log_set(const char *where);
// Shut-down: the file is closed, standard error is the destination again.
void zql_log_reset(void);
// The destination now: "stderr", "off" or the file's path.
const char *zql_log_where(void);

ZQL_C_END
