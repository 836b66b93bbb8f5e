// Hash-join and hash-aggregation memory budgets.
#include "bop/hc_budget.h"

#include <cmath>

// Two process-wide memory budgets, one for hash joins and one for hash aggregations, kept as
// counters of megabytes. The exported calls turn bucket counts into megabytes and pass them with a
// global record to the reserve and release routines, which do the checking and the arithmetic
// under that record's mutex. Nothing is allocated here: a grant only charges a counter, so each
// grant needs a release of the same amount. Set-up has to come first, because it creates the mutex
// that the other locking calls enter.
hc_hj_info global_hj_info;
hc_hagr_info global_hagr_info;

namespace {

// Bytes to megabytes: 1/1024 twice, in double precision.
constexpr double k_per_kb = 0.0009765625;

inline double mb_of(udint4 n, udint4 bytes_each) {
  // The cast comes first so the product is formed in double: 2^28 buckets of 16 bytes are 2^32
  // bytes, which would wrap to 0 in 32 bits. 65536 buckets of 16 bytes give exactly 1.0.
  return (double)n * bytes_each * k_per_kb * k_per_kb;
}

// NaN and infinities fail isfinite; a negative amount would drive a counter
// below 0 or grant memory that was never asked for.
inline bool acceptable(double mb) { return std::isfinite(mb) && mb >= 0.0; }

struct Guard {
  explicit Guard(os_mutex2 *m) : m_(m) { os_mutex2_enter(m_); }
  ~Guard() { os_mutex2_exit(m_); }
  Guard(const Guard &) = delete;
  Guard &operator=(const Guard &) = delete;
  os_mutex2 *m_;
};

// Clamps at 0, so releasing 7 from a counter of 5 leaves 0 rather than -2.
inline void take_back(double &c, double mb) { c = mb > c ? 0.0 : c - mb; }

}  // namespace

extern "C" {

sdint4 hc_hj_reserve(hc_hj_info *b, sdint4 flag, double mb) {
  if (!acceptable(mb)) return 0;
  Guard g(&b->guard);
  // Both counters share one limit. With limit 100, 60 in the first and 30 in the second, a request
  // for 9 is granted and one for 10 is refused, since 100 is not above 100.
  double s = (b->used + b->used_second) + mb;
  if (!(b->limit > s)) return 0;
  (flag == 0 ? b->used : b->used_second) += mb;
  return 1;
}

void hc_hj_release(hc_hj_info *b, sdint4 flag, double mb) {
  if (mb == 0.0 || !acceptable(mb)) return;
  Guard g(&b->guard);
  // The flag must be the one used for the reservation, or the wrong counter shrinks.
  take_back(flag == 0 ? b->used : b->used_second, mb);
}

sdint4 hc_hagr_reserve(hc_hagr_info *b, double mb) {
  // Zero is granted even when the budget is full; the hash-join form has no such shortcut and
  // still tests the limit.
  if (mb == 0.0) return 1;
  if (!acceptable(mb)) return 0;
  Guard g(&b->guard);
  double s = mb + b->used;
  if (!(b->limit > s)) return 0;
  b->used = s;
  return 1;
}

void hc_hagr_release(hc_hagr_info *b, double mb) {
  if (mb == 0.0 || !acceptable(mb)) return;
  Guard g(&b->guard);
  take_back(b->used, mb);
}

sdint4 hc_init_hj_buf(udint4 limit_mb) {
  global_hj_info.used = global_hj_info.used_second = 0.0;
  global_hj_info.limit = (double)limit_mb;
  os_mutex2_create(&global_hj_info.guard);
  return 0;
}

sdint4 hc_update_hj_buf(udint4 limit_mb) {
  Guard g(&global_hj_info.guard);
  // Charges already made stay as they are. If the new limit is at or below them, reservations fail
  // until enough has been released.
  global_hj_info.limit = (double)limit_mb;
  return 0;
}

sdint4 hc_destroy_hj_buf(void) {
  os_mutex2_free(&global_hj_info.guard);
  global_hj_info.limit = global_hj_info.used = global_hj_info.used_second = 0.0;
  return 0;
}

sdint4 hc_alloc_global_hj_buf(sdint4 flag, double mb) {
  return hc_hj_reserve(&global_hj_info, flag, mb);
}

void hc_free_global_hj_buf(sdint4 flag, double mb) { hc_hj_release(&global_hj_info, flag, mb); }

sdint4 hc_alloc_global_hj_buf_for_hash_table(udint4 n) {
  return hc_alloc_global_hj_buf(0, mb_of(n, 16));
}
void hc_free_global_hj_buf_for_hash_table(udint4 n) { hc_free_global_hj_buf(0, mb_of(n, 16)); }
sdint4 hc_alloc_global_hj_buf_for_hash_table5(udint4 n) {
  return hc_alloc_global_hj_buf(0, mb_of(n, 8));
}
void hc_free_global_hj_buf_for_hash_table5(udint4 n) { hc_free_global_hj_buf(0, mb_of(n, 8)); }

sdint4 hc_get_global_hj_used_size(double *first, double *second) {
  // One hold of the guard covers both reads, so the pair belongs to the same moment.
  Guard g(&global_hj_info.guard);
  *first = global_hj_info.used;
  *second = global_hj_info.used_second;
  return 0;
}

void hc_get_global_hj_info(sdint4 *limit, sdint4 *used) {
  *limit = (sdint4)global_hj_info.limit;
  *used = (sdint4)global_hj_info.used;
}

sdint4 hc_init_hagr_buf(udint4 limit_mb) {
  global_hagr_info.used = 0.0;
  global_hagr_info.limit = (double)limit_mb;
  return os_mutex2_create(&global_hagr_info.guard);
}

sdint4 hc_update_hagr_buf(udint4 limit_mb) {
  Guard g(&global_hagr_info.guard);
  global_hagr_info.limit = (double)limit_mb;
  return 0;
}

sdint4 hc_destroy_hagr_buf(void) {
  sdint4 rc = os_mutex2_free(&global_hagr_info.guard);
  global_hagr_info.limit = global_hagr_info.used = 0.0;
  return rc;
}

sdint4 hc_alloc_global_hagr_buf(double mb) { return hc_hagr_reserve(&global_hagr_info, mb); }
void hc_free_global_hagr_buf(double mb) { hc_hagr_release(&global_hagr_info, mb); }
sdint4 hc_alloc_global_hagr_buf_for_hash_table6(udint4 n) {
  return hc_alloc_global_hagr_buf(mb_of(n, 4));
}
void hc_free_global_hagr_buf_for_hash_table6(udint4 n) { hc_free_global_hagr_buf(mb_of(n, 4)); }

double hc_get_global_hagr_used_size(void) {
  Guard g(&global_hagr_info.guard);
  return global_hagr_info.used;
}

void hc_get_global_hagr_info(sdint4 *limit, sdint4 *used) {
  *limit = (sdint4)global_hagr_info.limit;
  *used = (sdint4)global_hagr_info.used;
}

}  // extern "C"
