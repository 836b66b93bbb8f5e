// The two process-wide memory budgets of hash joins and hash aggregations,
// in megabytes (doubles), each behind its own robust mutex. An operator
// reserves before it takes memory for a hash table or a buffer and releases
// when it is done; a reservation is granted only while the limit stays
// strictly above what would be in use. A release larger than what is
// charged empties the counter. Amounts that are NaN, infinite or negative are
// refused (reservation 0) or ignored (release), so a counter never becomes
// NaN or negative.
//
// Set-up, limit change and tear-down are the host's; set-up and tear-down
// must not overlap any other call on the same budget.
#pragma once

#include "base/kx_base.h"
#include "os/os_sync.h"

ZQL_C_BEGIN

typedef struct hc_hj_info {
  os_mutex2 guard;
  double used;         // flag 0: hash tables, buffered rows
  double used_second;  // non-zero flag
  double limit;
} hc_hj_info;

typedef struct hc_hagr_info {
  os_mutex2 guard;
  double used;
  double limit;
} hc_hagr_info;

ZQL_EXPORT extern hc_hj_info global_hj_info;
ZQL_EXPORT extern hc_hagr_info global_hagr_info;

// Hash joins. Set-up, update and tear-down return 0.
ZQL_EXPORT sdint4 hc_init_hj_buf(udint4 limit_mb);
ZQL_EXPORT sdint4 hc_update_hj_buf(udint4 limit_mb);
ZQL_EXPORT sdint4 hc_destroy_hj_buf(void);
// 1 when granted and charged to the first (flag 0) or second counter, else 0.
ZQL_EXPORT sdint4 hc_alloc_global_hj_buf(sdint4 flag, double mb);
ZQL_EXPORT void hc_free_global_hj_buf(sdint4 flag, double mb);
// 16 bytes per bucket (8 for the "5" forms), on the first counter.
ZQL_EXPORT sdint4 hc_alloc_global_hj_buf_for_hash_table(udint4 n_buckets);
ZQL_EXPORT void hc_free_global_hj_buf_for_hash_table(udint4 n_buckets);
ZQL_EXPORT sdint4 hc_alloc_global_hj_buf_for_hash_table5(udint4 n_buckets);
ZQL_EXPORT void hc_free_global_hj_buf_for_hash_table5(udint4 n_buckets);
// Both counters under the guard; 0.
ZQL_EXPORT sdint4 hc_get_global_hj_used_size(double *first, double *second);
// The limit and the first counter, truncated, read without the guard (for
// reports).
ZQL_EXPORT void hc_get_global_hj_info(sdint4 *limit, sdint4 *used);

// Hash aggregations. Set-up and tear-down return 1, the update 0.
ZQL_EXPORT sdint4 hc_init_hagr_buf(udint4 limit_mb);
ZQL_EXPORT sdint4 hc_update_hagr_buf(udint4 limit_mb);
ZQL_EXPORT sdint4 hc_destroy_hagr_buf(void);
// 1 when granted (0.0 always, without locking), else 0.
ZQL_EXPORT sdint4 hc_alloc_global_hagr_buf(double mb);
ZQL_EXPORT void hc_free_global_hagr_buf(double mb);
// 4 bytes per bucket.
ZQL_EXPORT sdint4 hc_alloc_global_hagr_buf_for_hash_table6(udint4 n_buckets);
ZQL_EXPORT void hc_free_global_hagr_buf_for_hash_table6(udint4 n_buckets);
ZQL_EXPORT double hc_get_global_hagr_used_size(void);
ZQL_EXPORT void hc_get_global_hagr_info(sdint4 *limit, sdint4 *used);

// The same operations on a given record (the globals above are two of
// them); tests use records in shared memory.
sdint4 hc_hj_reserve(hc_hj_info *b, sdint4 flag, double mb);
void hc_hj_release(hc_hj_info *b, sdint4 flag, double mb);
sdint4 hc_hagr_reserve(hc_hagr_info *b, double mb);
void hc_hagr_release(hc_hagr_info *b, double mb);

ZQL_C_END
