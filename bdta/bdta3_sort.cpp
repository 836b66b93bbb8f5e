// One key column: heap sorts, the partial heap sort, the counting sort of
// integer keys and the radix sorts of REAL and DOUBLE keys.
//
// Every path orders as the sort comparators do: NaN above every number and
// equal to NaN, -0.0 equal to 0.0. The radix partition therefore puts NaN
// with the positive values (the magnitude order then places it last when
// ascending and first when descending), so a key sorts the same whatever the
// row count and SORT_OPT_SIZE choose.
#include "bdta/bdta3_sort.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "bdta/sort_buf.h"
#include "cfg_dll/ini.h"
#include "dta/ini_seam.h"

namespace {

constexpr const char *kFile = "dta/bdta3";
constexpr udint4 kCountUnit = 262144;  // u32 counters per MB of SORT_OPT_SIZE

bool asc_counting(char d) { return (d & ~0x20) == 'A' || d == 'L'; }

double mb_of(size_t bytes) { return static_cast<double>(bytes >> 20); }

template <class T>
T load(const void *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Heap sift-down: for ascending keys a max-heap (beyond = comparator 1),
// for descending a min-heap (beyond = -1).
template <class Cmp>
void sift(bdta3_sort_item *it, udint4 s, udint4 last, sdint4 beyond, Cmp cmp) {
  if (s >= last) return;
  bdta3_sort_item kept = it[s];
  udint8 c = 2ull * s + 1;
  while (c <= last) {
    if (c < last && cmp(it[c], it[c + 1]) == -beyond) c++;
    if (cmp(it[c], kept) != beyond) break;
    it[s] = it[c];
    s = static_cast<udint4>(c);
    c = 2 * c + 1;
  }
  it[s] = kept;
}

// The same sift-down for an item that came from the bottom (as in the
// sort-down of a heap sort): the path of larger children is walked to its
// leaf with one compare a level, then the item's place is found climbing
// back. Along the path every item is at least its child, so the items
// beyond the kept one are a prefix and the place, and so the order, is the
// one sift gives; only about half the compares are made.
template <class Cmp>
void sift_from_bottom(bdta3_sort_item *it, udint4 last, sdint4 beyond, Cmp cmp) {
  if (last == 0) return;
  udint4 j = 0;
  for (udint8 c = 1; c <= last; c = 2ull * j + 1) {
    if (c < last && cmp(it[c], it[c + 1]) == -beyond) c++;
    j = static_cast<udint4>(c);
  }
  const bdta3_sort_item kept = it[0];
  while (j > 0 && cmp(it[j], kept) != beyond) j = (j - 1) / 2;
  // Shift the path from the root down to j up by one level.
  bdta3_sort_item carry = kept;
  while (true) {
    std::swap(carry, it[j]);
    if (j == 0) break;
    j = (j - 1) / 2;
  }
}

template <class Cmp>
void heap_sort(bdta3_sort_item *it, udint4 n, sdint4 beyond, Cmp cmp) {
  if (n < 2) return;
  for (udint4 s = n / 2; s-- > 0;) sift(it, s, n - 1, beyond, cmp);
  for (udint4 last = n - 1; last >= 1; last--) {
    std::swap(it[0], it[last]);
    sift_from_bottom(it, last - 1, beyond, cmp);
  }
}

}  // namespace

extern "C" {

void bdta3_heap_adjust(rt_env *ctx, sort2_cmp_fun cmp, char dir, udint2 flags,
                       bdta3_sort_item *items, udint4 start, udint4 last) {
  sdint4 beyond = bdta3_dir_is_desc(dir) ? -1 : 1;
  sift(items, start, last, beyond, [&](const bdta3_sort_item &a, const bdta3_sort_item &b) {
    return cmp(ctx, a.cell, b.cell, flags);
  });
}

void bdta3_heap_sort_col(rt_env *ctx, udint4 n, bdta3_sort_item *items, bdta3_col *,
                         sort2_cmp_fun cmp, char dir, udint2 flags) {
  sdint4 beyond = bdta3_dir_is_desc(dir) ? -1 : 1;
  heap_sort(items, n, beyond, [&](const bdta3_sort_item &a, const bdta3_sort_item &b) {
    return cmp(ctx, a.cell, b.cell, flags);
  });
}

void bdta3_heap_part_sort_col(rt_env *ctx, udint4 n, udint4 k, bdta3_sort_item *items, void *,
                              sort2_cmp_fun cmp, char dir, udint4 *out) {
  if (n == 0) return;
  if (k == 0) k = 1;  // the first item at least: callers mean "the top"
  // Root = next item to select: a min-heap for 'A' exactly, else a max-heap.
  sdint4 beyond = dir == 'A' ? -1 : 1;
  auto c = [&](const bdta3_sort_item &a, const bdta3_sort_item &b) {
    return cmp(ctx, a.cell, b.cell, 0);
  };
  for (udint4 s = n / 2; s-- > 0;) sift(items, s, n - 1, beyond, c);
  for (udint4 last = n - 1; last >= 1; last--) {
    std::swap(items[0], items[last]);
    udint4 placed = n - last;
    if (placed > k && c(items[n - k], items[last]) != 0) {
      *out = placed - 1;
      return;
    }
    sift(items, 0, last - 1, beyond, c);
  }
  *out = n;
}

sdint4 bdta3_count_sort_col_int_with_space(rt_env *, rt_memobj *, udint2 type, udint4 n,
                                           bdta3_sort_item *items, char dir,
                                           bdta3_sort_item *scratch, udint4 *counts,
                                           const void *min, const void *max) {
  if (n < 2) return 1;
  sdint8 lo;
  udint8 span;  // max - min
  if (type == 8) {
    sdint8 m = load<sdint8>(min), M = load<sdint8>(max);
    sdint8 d;
    if (__builtin_sub_overflow(M, m, &d)) return 0;
    lo = m;
    span = static_cast<udint8>(d);
  } else {
    sdint4 m = load<sdint4>(min), M = load<sdint4>(max);
    lo = m;
    span = static_cast<udint8>(static_cast<sdint8>(M) - m);
  }
  if (span == 0) return 1;
  udint8 range = span + 1;
  udint8 cap =
      static_cast<udint8>(static_cast<udint4>(ini_get_value2(nullptr, INI_SORT_OPT_SIZE))) *
      kCountUnit;
  if (range > cap) return 0;
  auto val = [&](const bdta3_sort_item &it) -> udint8 {
    sdint8 v = type == 8 ? load<sdint8>(it.cell) : load<sdint4>(it.cell);
    return static_cast<udint8>(v) - static_cast<udint8>(lo);
  };
  memset(counts, 0, range * sizeof(udint4));
  for (udint4 i = 0; i < n; i++) counts[val(items[i])]++;
  for (udint8 i = 1; i < range; i++) counts[i] += counts[i - 1];
  if (asc_counting(dir)) {
    for (udint4 i = n; i-- > 0;) scratch[--counts[val(items[i])]] = items[i];
    memcpy(items, scratch, sizeof(bdta3_sort_item) * n);
  } else {
    for (udint4 i = 0; i < n; i++) scratch[--counts[val(items[i])]] = items[i];
    for (udint4 i = 0; i < n; i++) items[i] = scratch[n - 1 - i];
  }
  return 1;
}

sdint4 bdta3_count_sort_col_int(rt_env *ctx, rt_memobj *mo, udint2 type, udint4 n,
                                bdta3_sort_item *items, char dir) {
  if (n < 2) return 1;
  sdint8 m = 0, M = 0;
  udint8 span;
  if (type == 8) {
    m = M = load<sdint8>(items[0].cell);
    for (udint4 i = 1; i < n; i++) {
      sdint8 v = load<sdint8>(items[i].cell);
      if (v < m) m = v;
      if (v > M) M = v;
    }
    sdint8 d;
    if (__builtin_sub_overflow(M, m, &d)) return 0;
    span = static_cast<udint8>(d);
  } else {
    sdint4 m4 = load<sdint4>(items[0].cell), M4 = m4;
    for (udint4 i = 1; i < n; i++) {
      sdint4 v = load<sdint4>(items[i].cell);
      if (v < m4) m4 = v;
      if (v > M4) M4 = v;
    }
    m = m4;
    M = M4;
    span = static_cast<udint8>(M - m);
  }
  if (span == 0) return 1;
  udint8 range = span + 1;
  udint8 cap =
      static_cast<udint8>(static_cast<udint4>(ini_get_value2(ctx, INI_SORT_OPT_SIZE))) * kCountUnit;
  if (range > cap) return 0;
  size_t count_bytes = range * 4, item_bytes = sizeof(bdta3_sort_item) * static_cast<size_t>(n);
  double mb = mb_of(item_bytes + count_bytes);
  if (!sort_alloc_global_sort_buf(mb)) return 0;
  auto *counts = static_cast<udint4 *>(rt_memobj_alloc(ctx, mo, count_bytes, kFile, __LINE__));
  auto *scratch =
      counts ? static_cast<bdta3_sort_item *>(rt_memobj_alloc(ctx, mo, item_bytes, kFile, __LINE__))
             : nullptr;
  sdint4 r = 0;
  if (scratch) {
    sdint4 m4 = static_cast<sdint4>(m), M4 = static_cast<sdint4>(M);
    r = type == 8 ? bdta3_count_sort_col_int_with_space(ctx, mo, type, n, items, dir, scratch,
                                                        counts, &m, &M)
                  : bdta3_count_sort_col_int_with_space(ctx, mo, type, n, items, dir, scratch,
                                                        counts, &m4, &M4);
  }
  rt_memobj_release(ctx, mo, scratch);
  rt_memobj_release(ctx, mo, counts);
  sort_free_global_sort_buf(mb);
  return r;
}

sdint4 bdta3_count_sort_col_right_move_to_int_cmp(rt_env *ctx, rt_memobj *mo, udint4 n,
                                                  udint4 split, bdta3_sort_item *items, sdint4 is32,
                                                  const udint2 *fields, udint4 n_passes) {
  if (n == 0) return 1;
  udint4 width = is32 ? 32 : 64;
  size_t digit_bytes = 4ull * std::max(split, n - split);
  size_t count_bytes = (is32 && n_passes == 3) ? 16384 : 1048576;
  size_t item_bytes = sizeof(bdta3_sort_item) * static_cast<size_t>(n);
  double mb = mb_of(digit_bytes + 2 * item_bytes + count_bytes);
  if (!sort_alloc_global_sort_buf(mb)) return 0;
  void *blk[4] = {rt_memobj_alloc(ctx, mo, digit_bytes ? digit_bytes : 4, kFile, __LINE__), nullptr,
                  nullptr, nullptr};
  if (blk[0]) blk[1] = rt_memobj_alloc(ctx, mo, count_bytes, kFile, __LINE__);
  if (blk[1]) blk[2] = rt_memobj_alloc(ctx, mo, item_bytes, kFile, __LINE__);
  if (blk[2]) blk[3] = rt_memobj_alloc(ctx, mo, item_bytes, kFile, __LINE__);
  auto release = [&] {
    for (int i = 3; i >= 0; i--) rt_memobj_release(ctx, mo, blk[i]);
    sort_free_global_sort_buf(mb);
  };
  if (!blk[3]) {
    release();
    return 0;
  }
  auto *digits = static_cast<udint4 *>(blk[0]);
  auto *counts = static_cast<udint4 *>(blk[1]);
  auto *work = static_cast<bdta3_sort_item *>(blk[2]);
  auto *other = static_cast<bdta3_sort_item *>(blk[3]);
  for (udint4 j = 0; j < n; j++) work[j].row = j;
  for (udint4 p = 0; p < n_passes; p++) {
    udint4 l = fields[2 * p], stop = fields[2 * p + 1];
    udint4 rs = l - stop + width - 1;
    for (int half = 0; half < 2; half++) {
      udint4 base = half ? split : 0, cnt = half ? n - split : split;
      if (cnt == 0) continue;
      udint4 dmin = ~0u, dmax = 0;
      for (udint4 j = 0; j < cnt; j++) {
        const void *cell = items[work[base + j].row].cell;
        udint4 d = is32 ? (load<udint4>(cell) << l) >> rs
                        : static_cast<udint4>((load<udint8>(cell) << l) >> rs);
        digits[j] = d;
        work[base + j].cell = &digits[j];
        dmin = std::min(dmin, d);
        dmax = std::max(dmax, d);
      }
      // The digit slots are reused by the next half: sort this one now.
      for (udint4 j = 0; j < cnt; j++) digits[j] -= dmin;
      sdint4 zero = 0, top = static_cast<sdint4>(dmax - dmin);
      if (!bdta3_count_sort_col_int_with_space(ctx, mo, 7, cnt, work + base, half ? 'A' : 'D',
                                               other, counts, &zero, &top)) {
        release();
        return 0;
      }
    }
  }
  for (udint4 j = 0; j < n; j++) other[j] = items[work[j].row];
  memcpy(items, other, item_bytes);
  release();
  return 1;
}

}  // extern "C"

namespace {

// Sign partition of the REAL/DOUBLE front ends. Ascending: the front takes
// the negative values (and zeros found there), the back the positive ones,
// the other zeros and every NaN. Descending: the front takes the positive
// values and NaN, the back the negative ones and the other zeros.
template <class F>
udint4 sign_split(bdta3_sort_item *it, udint4 n, bool desc) {
  auto front = [&](const bdta3_sort_item &x) {
    F v = load<F>(x.cell);
    return desc ? !(v <= 0) : v < 0;  // NaN: front only when descending
  };
  auto fronty_zero = [&](const bdta3_sort_item &x) { return load<F>(x.cell) == 0; };
  udint8 i = 0, j = n;  // [0, i) front, [j, n) back
  while (true) {
    while (i < j && (front(it[i]) || fronty_zero(it[i]))) i++;
    while (j > i && !front(it[j - 1])) j--;
    if (j <= i) break;
    std::swap(it[i], it[j - 1]);
    i++;
    j--;
  }
  return static_cast<udint4>(i);
}

// Radix keys: the sign bit is dropped and -0 has magnitude 0; NaN keeps the
// largest magnitudes, so every NaN ends at the high end of its half.
template <class F>
sdint4 radix_front(rt_env *ctx, rt_memobj *mo, udint4 n, bdta3_sort_item *items, char dir) {
  static const udint2 f32[] = {20, 31, 9, 19, 1, 8};
  static const udint2 f64[] = {48, 63, 30, 47, 12, 29, 1, 11};
  if (n < 2) return 1;
  udint4 split = sign_split<F>(items, n, bdta3_dir_is_desc(dir));
  bool is32 = sizeof(F) == 4;
  return bdta3_count_sort_col_right_move_to_int_cmp(ctx, mo, n, split, items, is32 ? 1 : 0,
                                                    is32 ? f32 : f64, is32 ? 3 : 4);
}

}  // namespace

extern "C" {

sdint4 bdta3_count_sort_col_float(rt_env *ctx, rt_memobj *mo, udint2, udint4 n,
                                  bdta3_sort_item *items, char dir) {
  return radix_front<float>(ctx, mo, n, items, dir);
}

sdint4 bdta3_count_sort_col_double(rt_env *ctx, rt_memobj *mo, udint2, udint4 n,
                                   bdta3_sort_item *items, char dir) {
  return radix_front<double>(ctx, mo, n, items, dir);
}

void bdta3_sort_col(rt_env *ctx, rt_memobj *mo, udint2 type, udint4 n, bdta3_sort_item *items,
                    bdta3_col *slot, sort2_cmp_fun cmp, char dir, udint2 flags) {
  if (n == 0) return;
  if (ini_get_value2(ctx, INI_SORT_OPT_SIZE) != 0) {
    sdint4 done = -1;
    if (n >= 100 && type >= 5 && type <= 8)
      done = bdta3_count_sort_col_int(ctx, mo, type, n, items, dir);
    else if (n >= 50000 && type == 11)
      done = bdta3_count_sort_col_double(ctx, mo, type, n, items, dir);
    else if (n >= 10000 && type == 10)
      done = bdta3_count_sort_col_float(ctx, mo, type, n, items, dir);
    if (done == 1) return;
  }
  bdta3_heap_sort_col(ctx, n, items, slot, cmp, dir, flags);
}

}  // extern "C"
