/*
 * Reads the system clocks and converts them to integer ticks, wall time and a zone offset. Tick
 * counts come from the monotonic clock, so setting the wall clock does not disturb intervals.
 */
#include "os/os_time.h"

#include <time.h>

namespace {
struct timespec mono() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}
}  // namespace

extern "C" udint4 kx_get_tick_count(void) {
  struct timespec ts = mono();
  // 5 s and 250000000 ns give 5250; the sum is formed in udint8 and the cast keeps its low part.
  return (udint4)((udint8)ts.tv_sec * 1000u + (udint8)ts.tv_nsec / 1000000u);
}

// Unsigned subtraction is exact across one wrap.
extern "C" udint4 kx_get_tick_count_interval(udint4 from, udint4 to) { return to - from; }

extern "C" udint8 kx_get_usec_tick_count(void) {
  struct timespec ts = mono();
  return (udint8)ts.tv_sec * 1000000u + (udint8)ts.tv_nsec / 1000u;
}

extern "C" sdint8 kx_get_usec_tick_count_interval(udint8 from, udint8 to) {
  // A reversed pair comes out negative: from 100 to 70 gives -30.
  return (sdint8)(to - from);
}

extern "C" sdint4 utl_gettimeofday(struct timeval *tv, struct timezone *zone) {
  if (tv == nullptr) return -1;
  if (zone != nullptr) return gettimeofday(tv, zone) == 0 ? 0 : -1;
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = ts.tv_nsec / 1000;
  return 0;
}

extern "C" sdint4 utl_get_local_tz(void) {
  time_t now = time(nullptr);
  struct tm tm;
  // A failed conversion is indistinguishable from UTC, as both give 0.
  if (localtime_r(&now, &tm) == nullptr) return 0;
  // tm_gmtoff already carries the daylight-saving hour.
  return (sdint4)(tm.tm_gmtoff / 60);
}
