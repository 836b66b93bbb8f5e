// Clocks: monotonic ticks, the wall clock and the local zone.
#pragma once

#include <sys/time.h>

#include "base/kx_base.h"

ZQL_C_BEGIN

// Monotonic milliseconds, low 32 bits (wraps about every 49.7 days).
ZQL_EXPORT udint4 kx_get_tick_count(void);
// Milliseconds from one reading to a later one, across at most one wrap.
ZQL_EXPORT udint4 kx_get_tick_count_interval(udint4 from, udint4 to);
// Monotonic microseconds.
ZQL_EXPORT udint8 kx_get_usec_tick_count(void);
// Microseconds from one reading to a later one, across at most one wrap.
ZQL_EXPORT sdint8 kx_get_usec_tick_count_interval(udint8 from, udint8 to);

// Wall clock in seconds and microseconds: the real-time clock, or the
// time-of-day call (which also fills the zone) when zone is given.
// 0, or -1 for a null tv or a failed read.
ZQL_EXPORT sdint4 utl_gettimeofday(struct timeval *tv, struct timezone *zone);
// The local offset from UTC in minutes east, daylight saving included.
ZQL_EXPORT sdint4 utl_get_local_tz(void);

ZQL_C_END
