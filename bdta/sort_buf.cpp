// Sort-memory budget, binary searches, integer heap sorts.
#include "bdta/sort_buf.h"

#include "err/kxerr.h"

// Keeps a process-wide budget of sort memory, and offers binary searches over sorted arrays and
// in-place heap sorts of integer keys. The budget is bookkeeping only: callers reserve megabytes
// before a sort and give the same amount back afterwards. Its init call must come first, because
// it creates the mutex the other calls enter. The searches share bsearch_any and the sorts share
// sift and heap_sort, with small lambdas that adapt them to each array layout.
sort_global_info global_sort_info;

extern "C" {

sdint4 sort_init_global_sort_buf(sdint8 limit_mb) {
  global_sort_info.used = 0;
  global_sort_info.limit = (double)limit_mb;
  os_mutex2_create(&global_sort_info.mutex);
  return 0;
}

// Leaves used alone. After a cut below the amount in use, new requests are refused until enough
// has been given back.
sdint4 sort_update_global_sort_buf(sdint8 limit_mb) {
  double limit = (double)limit_mb;
  os_mutex2_enter(&global_sort_info.mutex);
  // Atomic even under the mutex, because sort_get_global_sort_buf_used_info reads the limit
  // without it.
  __atomic_store(&global_sort_info.limit, &limit, __ATOMIC_RELAXED);
  os_mutex2_exit(&global_sort_info.mutex);
  return 0;
}

// Resets the fields without locking and then frees the mutex, so no other budget call may be
// running or follow until a new init.
sdint4 sort_deinit_global_sort_buf(void) {
  global_sort_info.limit = 0;
  global_sort_info.used = 0;
  os_mutex2_free(&global_sort_info.mutex);
  return 0;
}

sdint4 sort_alloc_global_sort_buf(double mb) {
  os_mutex2_enter(&global_sort_info.mutex);
  // The test is strict: with limit 100 and used 60, a request for 40 is refused and one for 39 is
  // granted. Check and reservation share one lock, so two callers cannot both take the same room.
  sdint4 ok = global_sort_info.limit > global_sort_info.used + mb;
  if (ok) global_sort_info.used += mb;
  os_mutex2_exit(&global_sort_info.mutex);
  return ok;
}

void sort_free_global_sort_buf(double mb) {
  if (mb == 0) return;
  os_mutex2_enter(&global_sort_info.mutex);
  // Stops at 0, so giving back 12 when 10 are in use leaves 0 and not -2.
  global_sort_info.used = mb > global_sort_info.used ? 0 : global_sort_info.used - mb;
  os_mutex2_exit(&global_sort_info.mutex);
}

// Can be negative after the limit was lowered below the amount in use.
double sort_get_global_sort_buf_free_size(void) {
  os_mutex2_enter(&global_sort_info.mutex);
  double f = global_sort_info.limit - global_sort_info.used;
  os_mutex2_exit(&global_sort_info.mutex);
  return f;
}

void sort_get_global_sort_buf_used_info(sdint4 *total, sdint4 *used) {
  // The limit is read without the lock: an update may be under way.
  double limit;
  __atomic_load(&global_sort_info.limit, &limit, __ATOMIC_RELAXED);
  *total = (sdint4)limit;
  *used = (sdint4)(limit - sort_get_global_sort_buf_free_size());
}

}  // extern "C"

namespace {

// Returns the index of a match, or with found 0 the index where key would be inserted: 25 in {10,
// 20, 30} gives 2. Among equal elements it returns whichever it meets first, not necessarily the
// lowest. The array must be ascending under cmp.
template <class At>
sdint8 bsearch_any(rt_env *s, const void *key, sdint8 n, sdint4 *found, search_cmp_fun cmp, At at,
                   const char *name) {
  *found = 0;
  if (n <= 0) return 0;
  sdint8 lo = 0, hi = n - 1;
  for (;;) {
    sdint8 mid = (lo + hi) / 2;
    sdint4 c = cmp(s, at(mid), key, 0);
    // Must be tested before c > 0, or a failed compare would read as "element is greater". found
    // stays 0, so only the pushed code tells a failure from a miss.
    if (c == 2) {
      kxerr_stk_push(s, SEARCH_EC_CMP_FAILED, name, KXERR_TYPE_DEFAULT);
      return lo;
    }
    if (c == 0) {
      *found = 1;
      return mid;
    }
    if (c > 0) {
      hi = mid - 1;
      // Here mid equals lo, the first element above key.
      if (hi < lo) return mid;
    } else {
      lo = mid + 1;
      if (hi < lo) return lo;
    }
  }
}

}  // namespace

extern "C" {

sdint8 search_binary_generic(rt_env *s, const void *base, const void *key, sdint8 n, sdint4 *found,
                             const search_desc *desc) {
  const udbyte *b = static_cast<const udbyte *>(base) + desc->offset;
  sdint8 stride = desc->stride;
  return bsearch_any(
      s, key, n, found, desc->cmp, [b, stride](sdint8 i) { return b + stride * i; },
      "search_binary_generic");
}

sdint8 search_binary_generic_pnt_arr(rt_env *s, void *const *elems, const void *key, sdint8 n,
                                     sdint4 *found, search_cmp_fun cmp) {
  return bsearch_any(
      s, key, n, found, cmp, [elems](sdint8 i) { return elems[i]; },
      "search_binary_generic_pnt_arr");
}

}  // extern "C"

namespace {

// Max-heap sift-down by unsigned key over start..last; the payloads of an
// entry move with it (Move(i, j) puts entry j at i, Hold keeps one aside).
template <class Key, class Load, class Store, class Less>
void sift(udint4 start, udint4 last, Key key, Load load, Store store, Less first) {
  if (start >= last) return;
  auto held = load(start);
  udint4 i = start;
  for (;;) {
    // Computed in 64 bits, since 2 * i + 1 can exceed 32 bits for a large i.
    udint8 c = 2 * (udint8)i + 1;
    if (c > last) break;
    if (c + 1 <= last && first(key((udint4)(c + 1)), key((udint4)c))) c++;
    if (!first(key((udint4)c), held.key)) break;
    store(i, load((udint4)c));
    i = (udint4)c;
  }
  store(i, held);
}

// Builds the heap from the last parent down to the root, then repeatedly swaps the root behind the
// shrinking heap. A max-heap thus ends ascending: {3, 1, 2} becomes {2, 1, 3}, then {1, 2, 3}.
// Entries with equal keys may change order.
template <class Sift, class Swap>
void heap_sort(udint4 n, Sift sift_down, Swap swap) {
  if (n < 2) return;
  for (udint4 i = n / 2; i-- > 0;) sift_down(i, n - 1);
  for (udint4 last = n - 1; last >= 1; last--) {
    swap(0, last);
    sift_down(0, last - 1);
  }
}

struct E2 {
  udint4 key;
  sdint4 p;
};
struct E3 {
  udint4 key;
  sdint4 p1, p2;
};
// Wraps the bare value because sift reads held.key.
struct EL {
  sdint8 key;
};

auto larger = [](udint4 a, udint4 b) { return a > b; };
// Puts the smallest value at the root, so sort2_heap_lint64 ends in descending order.
auto smaller = [](sdint8 a, sdint8 b) { return a < b; };

}  // namespace

extern "C" {

// last is the index of the final entry, not a count, and the subtrees below start must already be
// heaps.
void sort2_heap_adjust(sort2_heap_ent *e, udint4 start, udint4 last) {
  sift(
      start, last, [e](udint4 i) { return e[i].key; }, [e](udint4 i) { return e[i]; },
      [e](udint4 i, sort2_heap_ent v) { e[i] = v; }, larger);
}
void sort2_heap_ulint(udint4 n, sort2_heap_ent *e) {
  heap_sort(
      n, [e](udint4 s, udint4 l) { sort2_heap_adjust(e, s, l); },
      [e](udint4 a, udint4 b) {
        sort2_heap_ent t = e[a];
        e[a] = e[b];
        e[b] = t;
      });
}
void sort2_heap_adjust_ex2(udint4 *k, sdint4 *p, udint4 start, udint4 last) {
  sift(
      start, last, [k](udint4 i) { return k[i]; },
      [k, p](udint4 i) {
        return E2{k[i], p[i]};
      },
      [k, p](udint4 i, E2 v) {
        k[i] = v.key;
        p[i] = v.p;
      },
      larger);
}
void sort2_heap_ulint_ex2(udint4 n, udint4 *k, sdint4 *p) {
  heap_sort(
      n, [k, p](udint4 s, udint4 l) { sort2_heap_adjust_ex2(k, p, s, l); },
      [k, p](udint4 a, udint4 b) {
        udint4 t = k[a];
        k[a] = k[b];
        k[b] = t;
        sdint4 u = p[a];
        p[a] = p[b];
        p[b] = u;
      });
}
void sort2_heap_adjust_ex3(udint4 *k, sdint4 *p1, sdint4 *p2, udint4 start, udint4 last) {
  sift(
      start, last, [k](udint4 i) { return k[i]; },
      [k, p1, p2](udint4 i) {
        return E3{k[i], p1[i], p2[i]};
      },
      [k, p1, p2](udint4 i, E3 v) {
        k[i] = v.key;
        p1[i] = v.p1;
        p2[i] = v.p2;
      },
      larger);
}
void sort2_heap_ulint_ex3(udint4 n, udint4 *k, sdint4 *p1, sdint4 *p2) {
  heap_sort(
      n, [=](udint4 s, udint4 l) { sort2_heap_adjust_ex3(k, p1, p2, s, l); },
      [=](udint4 a, udint4 b) {
        udint4 t = k[a];
        k[a] = k[b];
        k[b] = t;
        sdint4 u = p1[a];
        p1[a] = p1[b];
        p1[b] = u;
        u = p2[a];
        p2[a] = p2[b];
        p2[b] = u;
      });
}
void sort2_heap_down_lint64(sdint8 *v, udint4 start, udint4 last) {
  sift(
      start, last, [v](udint4 i) { return v[i]; }, [v](udint4 i) { return EL{v[i]}; },
      [v](udint4 i, EL x) { v[i] = x.key; }, smaller);
}
// Leaves v as a min-heap, with the smallest value at v[0], and not sorted.
void sort2_build_heap(udint4 n, sdint8 *v) {
  if (n < 2) return;
  for (udint4 i = n / 2; i-- > 0;) sort2_heap_down_lint64(v, i, n - 1);
}
void sort2_heap_lint64(udint4 n, sdint8 *v) {
  heap_sort(
      n, [v](udint4 s, udint4 l) { sort2_heap_down_lint64(v, s, l); },
      [v](udint4 a, udint4 b) {
        sdint8 t = v[a];
        v[a] = v[b];
        v[b] = t;
      });
}

}  // extern "C"
