// The clock: current local time, time in a zone, Unix seconds, and the
// current-time cache that a host refreshes and many threads read.
#include <string.h>
#include <time.h>

#include "base/kx_base.h"
#include "calc/calc_var.h"
#include "calc/kxtime.h"
#include "calc/kxtime_inl.h"
#include "err/halt.h"
#include "os/os_interlock.h"
#include "os/os_time.h"

namespace {

// Reads the system clock, breaks it into calendar fields and encodes them as kxtime values, with
// the fraction cut to the digits asked for. The cached current time is guarded by two counters:
// the writer raises the start word, stores the value, then raises the end word. A reader takes the
// end word, copies, takes the start word and retries until both agree. This holds for one writer
// at a time.
void kxtime_gettimeofday(sdint8 *sec, sdint4 *usec) {
  struct timeval tv = {0, 0};
  utl_gettimeofday(&tv, nullptr);
  *sec = tv.tv_sec;
  *usec = (sdint4)tv.tv_usec;
}

inline kxtime kxtime_zero_no_tz(void) {
  kxtime v;
  memset(&v, 0, sizeof(v));
  v.tz = KXTIME_TZ_NONE;
  return v;
}

// Shifts the tm fields to kxtime's ranges, as tm_year counts from 1900 and tm_mon from 0. Failure
// to encode shows up as the all-zero value without a zone, not as an error code.
kxtime kxtime_from_tm(void *env, const struct tm &tmv, sdint4 frac, sdint4 tz) {
  kxtime v;
  if (kxtime_encode(env, &v, tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour,
                    tmv.tm_min, tmv.tm_sec, frac, tz) != 0)
    return kxtime_zero_no_tz();
  return v;
}

}  // namespace

sdint8 kx_local_time(void *env) {
  time_t t = time(nullptr);
  // time() reports failure as -1, which must not pass as a timestamp.
  if (t < 0) kx_sys_halt("Invalid local time", -1);
  return (sdint8)t;
}

// Truncates to the given digits and converts to nanoseconds: 3 digits of 123456 drop 456 and give
// 123000000. Digits outside 0 to 5 keep all six.
sdint4 kxtime_get_prec_nanosec2(sdint4 digits, sdint4 usec) {
  static const sdint4 pow10[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  if (digits > 5 || digits < 0) return usec * 1000;
  return (usec - usec % pow10[6 - digits]) * 1000;
}

// The same for milliseconds: 1 digit of 987 gives 900000000.
sdint4 kxtime_get_prec_nanosec1(sdint4 digits, sdint4 msec) {
  static const sdint4 pow10[4] = {1, 10, 100, 1000};
  if (digits > 2 || digits < 0) return msec * 1000000;
  return (msec - msec % pow10[3 - digits]) * 1000000;
}

kxtime kxtime_now(void *env, sdint4 digits) {
  calc_var_get_compatible_mode(env);
  sdint8 sec;
  sdint4 usec;
  kxtime_gettimeofday(&sec, &usec);
  time_t t = (time_t)sec;
  struct tm tmv;
  memset(&tmv, 0, sizeof(tmv));
  localtime_r(&t, &tmv);
  sdint4 frac = digits == 0 ? 0 : kxtime_get_prec_nanosec2(digits, usec);
  return kxtime_from_tm(env, tmv, frac, KXTIME_TZ_NONE);
}

kxtime kxtime_now_ltz(void *env, sdint4 digits, sdint2 tz) {
  // Negative digits mean no fraction here, while kxtime_now lets them through and so keeps full
  // microseconds.
  if (digits < 0) digits = 0;
  if (digits > 9) digits = 9;
  sdint8 sec;
  sdint4 usec;
  kxtime_gettimeofday(&sec, &usec);
  // Shifting the seconds by the offset and then using gmtime_r yields the wall time of the zone
  // whatever the host's own zone is.
  time_t t = (time_t)(sec + (sdint8)tz * 60);
  struct tm tmv;
  memset(&tmv, 0, sizeof(tmv));
  gmtime_r(&t, &tmv);
  sdint4 frac = digits == 0 ? 0 : kxtime_get_prec_nanosec2(digits, usec);
  return kxtime_from_tm(env, tmv, frac, tz);
}

kxtime kxtime_now_os_tz(void *env, sdint4 digits) {
  kxtime v = kxtime_now(env, digits);
  // Only labels the value; kxtime_now has already produced local time, so no shift is needed.
  v.tz = (sdint2)utl_get_local_tz();
  return v;
}

kxtime kxtime_from_unix_time_2(void *env, sdint8 seconds, sdint4 usec, sdint4 digits) {
  time_t t = (time_t)seconds;
  struct tm tmv;
  memset(&tmv, 0, sizeof(tmv));
  // localtime_r returns null when the year does not fit, and the fields would then be meaningless.
  if (localtime_r(&t, &tmv) == nullptr) return kxtime_zero_no_tz();
  sdint4 frac = digits == 0 ? 0 : kxtime_get_prec_nanosec2(digits, usec);
  return kxtime_from_tm(env, tmv, frac, KXTIME_TZ_NONE);
}

// Computes the date by integer division alone, without tables or library calls. The seconds must
// fit in 32 bits, and only the six date and time fields of out are set.
sdint4 kxtime_fast_second_to_date(sdint8 seconds, struct tm *out, sdint2 tz) {
  sdint4 s = (sdint4)seconds;
  out->tm_sec = s % 60;
  out->tm_min = (s / 60) % 60;
  sdint4 h = (s / 60) / 60 + tz / 60;
  out->tm_hour = h % 24;
  sdint4 c = h / 24 + 2472632;
  // a counts centuries, b years within one, and m months from March, so the leap day falls at the
  // end of a year. Second 0 gives a = 67, b = 69, e = 306 and m = 10, which is 1 January with
  // tm_year 70.
  sdint4 a = (4 * c + 3) / 146097;
  c = c - 146097 * a / 4;
  sdint4 b = (4 * c + 3) / 1461;
  sdint4 e = c - 1461 * b / 4;
  sdint4 m = (5 * e + 2) / 153;
  out->tm_mday = e - (153 * m + 2) / 5 + 1;
  out->tm_mon = m + 2 - 12 * (m / 10);
  out->tm_year = 100 * a + b + m / 10 - 6700;
  return 0;
}

kxtime global_current_kxtime __attribute__((aligned(16)));
volatile sdint4 global_cur_kxtime_start_word;
volatile sdint4 global_cur_kxtime_end_word;
volatile sdint8 global_cur_local_time;
char global_cur_dt_str[KXTIME_CHAR_BUF_LEN];
volatile udint4 global_cur_tick_count;

// The 13 bytes are copied as three relaxed atomic words (8, 4 and 1 bytes;
// the variable is 16-byte aligned): the sequence words decide whether a copy
// is whole, the atomics keep the copy itself free of data races.
namespace {

// may_alias permits word access to an object of another type, which strict aliasing would
// otherwise forbid.
typedef udint8 __attribute__((may_alias)) kx_alias8;
typedef udint4 __attribute__((may_alias)) kx_alias4;

inline void kx_cache_store(const kxtime &v) {
  udbyte *dst = (udbyte *)&global_current_kxtime;
  udint8 w8;
  udint4 w4;
  memcpy(&w8, &v, 8);
  memcpy(&w4, (const udbyte *)&v + 8, 4);
  __atomic_store_n((kx_alias8 *)dst, w8, __ATOMIC_RELAXED);
  __atomic_store_n((kx_alias4 *)(dst + 8), w4, __ATOMIC_RELAXED);
  __atomic_store_n(dst + 12, ((const udbyte *)&v)[12], __ATOMIC_RELAXED);
}

// Must split the value exactly as kx_cache_store does.
inline void kx_cache_load(kxtime *v) {
  const udbyte *src = (const udbyte *)&global_current_kxtime;
  udint8 w8 = __atomic_load_n((const kx_alias8 *)src, __ATOMIC_RELAXED);
  udint4 w4 = __atomic_load_n((const kx_alias4 *)(src + 8), __ATOMIC_RELAXED);
  udbyte b = __atomic_load_n(src + 12, __ATOMIC_RELAXED);
  memcpy(v, &w8, 8);
  memcpy((udbyte *)v + 8, &w4, 4);
  ((udbyte *)v)[12] = b;
}

}  // namespace
sdint8 kx_get_current_local_time(void) {
  return __atomic_load_n(&global_cur_local_time, __ATOMIC_RELAXED);
}

// Caches the time without a fraction. host_time is stored as given and need not match the clock
// read here.
kxtime kx_set_current_time(void *env, sdint8 host_time) {
  kxtime now = kxtime_now(env, 0);
  os_interlock_inc(&global_cur_kxtime_start_word);
  // Keeps the relaxed stores that follow from becoming visible before the raised start word.
  __atomic_thread_fence(__ATOMIC_RELEASE);
  kx_cache_store(now);
  os_interlock_inc(&global_cur_kxtime_end_word);
  kxtime_to_char(env, now, DT_TYPE_DATETIME, -1, global_cur_dt_str);
  __atomic_store_n(&global_cur_tick_count, kx_get_tick_count(), __ATOMIC_RELAXED);
  __atomic_store_n(&global_cur_local_time, host_time, __ATOMIC_RELAXED);
  return now;
}

// Hands out the live cache without consulting the counters; kx_get_current_time_with_check is the
// way to get a whole copy while a writer may be active.
kxtime *kx_get_current_time(void) { return &global_current_kxtime; }

kxtime kx_get_current_time_with_check(void) {
  kxtime v;
  for (;;) {
    // The end word has to be read first. In the opposite order, a write beginning after the start
    // word was read could leave a mixed copy while both words still look equal.
    sdint4 end = os_interlock_read(&global_cur_kxtime_end_word);
    kx_cache_load(&v);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    sdint4 start = os_interlock_read(&global_cur_kxtime_start_word);
    if (start == end) return v;
  }
}
