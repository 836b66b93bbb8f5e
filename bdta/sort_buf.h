// The process-wide sort-memory budget, binary searches with any comparator
// of dta_cmp_val.h or sort2_cmp.h, and heap sorts of plain integer arrays.
#pragma once

#include "base/kx_base.h"
#include "knl/rt_env.h"
#include "os/os_sync.h"

ZQL_C_BEGIN

// Megabytes as doubles; callers pass byte counts shifted right by 20.
typedef struct sort_global_info {
  os_mutex2 mutex;  // guards used and every reservation's test
  double used;
  double limit;
} sort_global_info;

ZQL_EXPORT extern sort_global_info global_sort_info;

// The host's: before the first sort, at any time, after the last. 0.
ZQL_EXPORT sdint4 sort_init_global_sort_buf(sdint8 limit_mb);
ZQL_EXPORT sdint4 sort_update_global_sort_buf(sdint8 limit_mb);
ZQL_EXPORT sdint4 sort_deinit_global_sort_buf(void);
// 1 and reserved while used + mb stays strictly below the limit; else 0.
ZQL_EXPORT sdint4 sort_alloc_global_sort_buf(double mb);
// Gives back mb (0: nothing, without the lock); used never falls below 0.
ZQL_EXPORT void sort_free_global_sort_buf(double mb);
// limit - used; negative when the limit was lowered below what is held.
ZQL_EXPORT double sort_get_global_sort_buf_free_size(void);
ZQL_EXPORT void sort_get_global_sort_buf_used_info(sdint4 *total, sdint4 *used);

// comparator(session, element, key, 0); the element is base + stride * i
// + offset.
typedef sdint4 (*search_cmp_fun)(rt_env *session, const void *elem, const void *key, udint2 flags);
typedef struct search_desc {
  search_cmp_fun cmp;
  sdint4 stride;
  udint2 offset;
} search_desc;

// The index of an element equal to key (*found 1), else where key would go
// (*found 0). A compare that fails (2: a NULL or a failing JSON hook) ends
// the search as not found at the lower bound reached so far, with -6116
// ("incomparable data type") pushed; other results count by their sign.
#define SEARCH_EC_CMP_FAILED (-6116)
ZQL_EXPORT sdint8 search_binary_generic(rt_env *s, const void *base, const void *key, sdint8 n,
                                        sdint4 *found, const search_desc *desc);
ZQL_EXPORT sdint8 search_binary_generic_pnt_arr(rt_env *s, void *const *elems, const void *key,
                                                sdint8 n, sdint4 *found, search_cmp_fun cmp);

// Entries of sort2_heap_ulint: a payload and its key, ordered by the key.
typedef struct sort2_heap_ent {
  udint4 payload;
  udint4 key;
} sort2_heap_ent;

ZQL_EXPORT void sort2_heap_adjust(sort2_heap_ent *ents, udint4 start, udint4 last);
ZQL_EXPORT void sort2_heap_ulint(udint4 n, sort2_heap_ent *ents);
ZQL_EXPORT void sort2_heap_adjust_ex2(udint4 *keys, sdint4 *pay, udint4 start, udint4 last);
ZQL_EXPORT void sort2_heap_ulint_ex2(udint4 n, udint4 *keys, sdint4 *pay);
ZQL_EXPORT void sort2_heap_adjust_ex3(udint4 *keys, sdint4 *pay1, sdint4 *pay2, udint4 start,
                                      udint4 last);
ZQL_EXPORT void sort2_heap_ulint_ex3(udint4 n, udint4 *keys, sdint4 *pay1, sdint4 *pay2);
// Min-heap of signed 64-bit values; sort2_heap_lint64 leaves them descending.
ZQL_EXPORT void sort2_heap_down_lint64(sdint8 *v, udint4 start, udint4 last);
ZQL_EXPORT void sort2_build_heap(udint4 n, sdint8 *v);
ZQL_EXPORT void sort2_heap_lint64(udint4 n, sdint8 *v);

ZQL_C_END
