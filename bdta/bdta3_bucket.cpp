// Bucket sorts: most significant byte first, recursive, over one node array
// of 2n nodes. Numeric and date-time keys take their buckets from the value's
// bytes (no comparator); string keys fall back to a three-way quick sort for
// crowded buckets and to bdta3_sort_col for small ones.
//
// REAL and DOUBLE values are read with -0.0 as 0.0 and every NaN as the one
// quiet NaN, so equal values under the comparators share a bucket and are
// marked equal in the same-flag bitmap.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "bdta/bdta3_sort.h"
#include "bdta/sort_buf.h"
#include "cfg_dll/ini.h"
#include "dta/ini_seam.h"

namespace {

// Sorts row numbers by the first key column without moving the cells. Each level appends its items
// to the list of the bucket that their next byte selects, then writes the buckets out in order or
// goes one byte deeper. The lists are chains in one node array, where a node pointing to itself
// ends its chain. A bucket with more than half of a level's rows waits until the end and is
// rebuilt over the level's own nodes, which keeps the array at 2n. bdta3_bucket_sort_col reserves
// memory, sets the working fields, picks the key reader and cleans up.
constexpr const char *kFile = "dta/bdta3";
// Head or tail of an empty list; 0 would not do, as it is a valid node index.
constexpr udint4 kNone = 0xFFFFFFFFu;

// Copying the bytes avoids any demand on the cell's alignment.
template <class T>
T load(const void *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

udint4 float_bits(const void *p) {
  udint4 u = load<udint4>(p);
  if ((u & 0x7FFFFFFFu) == 0) return 0;
  // All exponent bits set with a nonzero fraction is a NaN; with a zero fraction it is an
  // infinity, which is left as it is.
  if ((u & 0x7F800000u) == 0x7F800000u && (u & 0x007FFFFFu)) return 0x7FC00000u;
  return u;
}
udint8 double_bits(const void *p) {
  udint8 u = load<udint8>(p);
  if ((u & 0x7FFFFFFFFFFFFFFFull) == 0) return 0;
  if ((u & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (u & 0x000FFFFFFFFFFFFFull))
    return 0x7FF8000000000000ull;
  return u;
}

// Bucket number of a cell at a level; out of table (datetime only): -1.
struct KInt32 {
  static constexpr udint2 kLast = 3;
  static udint2 top(udint2) { return 256; }
  // Level 0 keeps the signs apart: negatives take buckets 0 to 128, the rest 129 to 256. The top
  // magnitude byte of -1 is 0, which gives 128; that of the smallest int is 0x80, which gives 0.
  static int bucket(const void *c, udint2 l) {
    sdint4 v = load<sdint4>(c);
    udint4 u = static_cast<udint4>(v);
    // The magnitude is computed unsigned as 0u - u, which also works for the smallest int, where
    // -v would overflow.
    if (l == 0) return v >= 0 ? (u >> 24) + 129 : 128 - ((0u - u) >> 24);
    if (v >= 0) return ((u << (8 * l)) >> 24) & 0xFF;
    // Among negatives the larger magnitude is the smaller number, hence the mirroring. At level 2,
    // -256 gives 255 - 1 = 254 and -1 gives 255, so -256 comes first.
    return 255 - ((((0u - u) << (8 * l)) >> 24) & 0xFF);
  }
};
struct KInt64 {
  static constexpr udint2 kLast = 7;
  static udint2 top(udint2) { return 256; }
  static int bucket(const void *c, udint2 l) {
    sdint8 v = load<sdint8>(c);
    udint8 u = static_cast<udint8>(v);
    if (l == 0)
      return v >= 0 ? static_cast<int>(u >> 56) + 129 : 128 - static_cast<int>((0ull - u) >> 56);
    if (v >= 0) return static_cast<int>(((u << (8 * l)) >> 56) & 0xFF);
    return 255 - static_cast<int>((((0ull - u) << (8 * l)) >> 56) & 0xFF);
  }
};
// First bucket from the high word of a REAL or DOUBLE: 128 to 255 without a sign, 127 down to 0
// with one. As a float, 1.0 starts with 0x3F and gives 63 + 128 = 191, while -1.0 gives 127 - 63 =
// 64.
int real_first(udint4 hi, bool nan) {
  if (!(hi & 0x80000000u)) return static_cast<int>(hi >> 24) + 128;
  if (nan) return 255;
  return 127 - static_cast<int>((hi & 0x7FFFFFFFu) >> 24);
}
struct KFloat {
  static constexpr udint2 kLast = 3;
  static udint2 top(udint2) { return 256; }
  static int bucket(const void *c, udint2 l) {
    udint4 u = float_bits(c);
    bool nan = (u & 0x7F800000u) == 0x7F800000u && (u & 0x7FFFFFu);
    if (l == 0) return real_first(u, nan);
    int b = static_cast<int>(((u << (8 * l)) >> 24) & 0xFF);
    // Negatives are mirrored as for integers. A NaN shares bucket 255 with positive infinity at
    // level 0, but has 0xC0 against 0x80 at level 1, so it sorts above infinity.
    return (u & 0x80000000u) && !nan ? 255 - b : b;
  }
};
struct KDouble {
  static constexpr udint2 kLast = 7;
  static udint2 top(udint2) { return 256; }
  static int bucket(const void *c, udint2 l) {
    udint8 u = double_bits(c);
    udint4 hi = static_cast<udint4>(u >> 32), lo = static_cast<udint4>(u);
    bool nan = (hi & 0x7FF00000u) == 0x7FF00000u && (hi & 0xFFFFFu);
    if (l == 0) return real_first(hi, nan);
    // Levels 1 to 3 read the high word and levels 4 to 7 the low one, so level 5 shifts lo by 8.
    udint4 w = l <= 3 ? hi << (8 * l) : lo << (8 * (l - 4));
    int b = static_cast<int>((w >> 24) & 0xFF);
    return (hi & 0x80000000u) && !nan ? 255 - b : b;
  }
};
struct KDatetime {
  static constexpr udint2 kLast = 10;
  // Highest bucket number of each level. level_sort looks at no bucket above it, so bucket must
  // not go beyond.
  static udint2 top(udint2 l) {
    static const udint2 t[] = {58, 255, 12, 31, 24, 60, 60, 255, 255, 255, 255};
    return t[l];
  }
  static int bucket(const void *c, udint2 l) {
    const udbyte *b = static_cast<const udbyte *>(c);
    static const udbyte at[] = {0, 0, 2, 3, 4, 5, 6, 12, 9, 8, 7};
    if (l == 0) {
      // Years -4712..9999 give 0..58; others have no bucket.
      int v = static_cast<int>(static_cast<signed char>(b[1])) + 19;
      // Only the year's high byte is tested: 9999 is 0x270F, and 39 + 19 gives 58; -4712 has the
      // high byte -19 and gives 0.
      return v < 0 || v > 58 ? -1 : v;
    }
    // The table at gives the byte read at each level. A byte above the level's limit goes to the
    // last bucket, so its rows are still walked.
    return std::min<int>(b[at[l]], top(l));
  }
};

void set_bit(udbyte *bits, udint4 k) {
  // A null pointer means that no bitmap was asked for.
  if (bits) bits[k >> 3] |= static_cast<udbyte>(1u << (k & 7));
}

// One level of a numeric bucket sort; answers 0, or -1 for a cell without a
// bucket (found in the partition pass, before anything is written).
template <class K>
sdint4 level_sort(bdta3_sort_args *a, udint4 *count, bdta3_sort_item *items, udint4 *out,
                  udint2 level) {
  // Counts and heads are local because they are needed again after deeper levels return. The tails
  // only matter while a level builds its lists, so the levels can share a->tails.
  udint4 cnt[257], heads[257];
  memset(cnt, 0, sizeof cnt);
  for (int i = 0; i < 257; i++) heads[i] = a->tails[i] = kNone;
  bdta3_bucket_node *nodes = a->nodes;
  udint4 k = 0, best = 0, best_b = 0;
  auto add = [&](udint4 item, int b) {
    // A new node points to itself, the end mark, until another item is linked behind it. Appending
    // keeps input order, so rows with equal keys keep theirs.
    nodes[k] = {k, item};
    if (++cnt[b] > best) best = cnt[b], best_b = static_cast<udint4>(b);
    if (heads[b] == kNone)
      heads[b] = k;
    else
      nodes[a->tails[b]].next = k;
    a->tails[b] = k;
    k++;
  };
  // At level 0 count gives the number of items; deeper down it is an output for the length of the
  // list walked.
  if (level == 0) {
    for (udint4 i = 0; i < *count; i++) {
      int b = K::bucket(items[i].cell, 0);
      if (b < 0) return -1;
      add(i, b);
    }
  } else {
    bdta3_bucket_node *pn = a->parent_nodes;
    // The list may lie in the very area being written, when a deferred bucket is rebuilt in place.
    // Its indexes ascend, so the node at index k is never written before it has been read.
    for (udint4 idx = a->head;;) {
      udint4 item = pn[idx].item, next = pn[idx].next;  // read before node k is written
      add(item, K::bucket(items[item].cell, level));
      if (next == idx) break;
      idx = next;
    }
    *count = k;
  }
  udint4 total = k;
  bool last = level == K::kLast;
  bool desc = bdta3_dir_is_desc(a->dirs[0]);
  // The buckets not deferred hold at most half of the rows each and build their lists behind this
  // level's nodes. The need is thus at most n + n/2 + n/4 and so on, below 2n. The last level does
  // not recurse and defers nothing.
  sdint8 deferred = (!last && 2ull * best > total) ? static_cast<sdint8>(best_b) : -1;
  udint4 pos = 0, def_pos = 0, def_bit = a->bit_pos;
  // If one bucket holds all rows there is nothing to place around it, and the saved positions
  // already are the level's start.
  if (deferred < 0 || best != total) {
    int top = K::top(level);
    for (int s = 0; s <= top && pos < total; s++) {
      int b = desc ? top - s : s;
      udint4 c = cnt[b];
      if (c == 0) continue;
      if (b == deferred) {
        // Leaves a gap of c places in the output and in the bitmap, to be filled after the loop.
        def_pos = pos;
        def_bit = a->bit_pos;
        pos += c;
        a->bit_pos += c;
      } else if (last) {
        // All key bytes have been used, so the rows of this bucket are equal. Each one after the
        // first gets a bit, meaning that it equals the row before it.
        for (udint4 i = heads[b], first = 1;; first = 0) {
          if (!first) set_bit(a->same_bits, a->bit_pos);
          out[pos++] = items[nodes[i].item].row;
          a->bit_pos++;
          if (nodes[i].next == i) break;
          i = nodes[i].next;
        }
      } else if (c == 1) {
        out[pos++] = items[nodes[heads[b]].item].row;
        a->bit_pos++;
      } else {
        // Set before each descent, as deeper levels overwrite these fields. The child builds
        // behind this level's nodes, which later buckets still need.
        a->parent_nodes = nodes;
        a->head = heads[b];
        a->nodes = nodes + total;
        udint4 wrote = 0;
        // The result can be ignored, because only level 0 can meet a cell without a bucket.
        level_sort<K>(a, &wrote, items, out + pos, static_cast<udint2>(level + 1));
        a->nodes = nodes;
        pos += wrote;
      }
    }
  }
  if (deferred >= 0) {
    // More than half of the rows, yet only one: the level has a single row.
    if (best == 1) {
      out[def_pos] = items[nodes[heads[deferred]].item].row;
      a->bit_pos = def_bit + 1;
      return 0;
    }
    udint4 end_bit = a->bit_pos;
    a->bit_pos = def_bit;
    a->parent_nodes = nodes;
    a->head = heads[deferred];
    // The other buckets are written by now, so this level's nodes may be overwritten.
    a->nodes = nodes;
    udint4 wrote = 0;
    level_sort<K>(a, &wrote, items, out + def_pos, static_cast<udint2>(level + 1));
    // Moves behind the whole level again. If the loop was skipped, end_bit is still the start and
    // def_bit + best is the end.
    a->bit_pos = std::max(end_bit, def_bit + best);
    a->nodes = nodes;
  }
  return 0;
}

bdta3_col *key_slot(bdta3_sort_args *a) { return &a->bdta->cols[a->key_cols[0]]; }
udint2 key_type(bdta3_sort_args *a) { return a->bdta->types[a->key_cols[0]]; }

}  // namespace

extern "C" {

// Tells whether the key suits bdta3_bucket_sort_col; the type codes must match the ones accepted
// there. String codes with flag 0x200, which asks for case folding, also need a charset setting
// other than 0.
sdint4 bdta3_sort_need_bucket(rt_env *ctx, bdta3 *batch, const udint2 *key_col, udint4,
                              udint2 flags) {
  switch (batch->types[*key_col]) {
    case 5:
    case 6:
    case 7:
    case 8:
    case 10:
    case 11:
    case 16:
      return 1;
    case 0:
    case 1:
    case 2:
      if (!(flags & 0x200)) return 1;
      return ini_get_value2(ctx, INI_GLOBAL_CHARSET) != 0 ? 1 : 0;
    default:
      return 0;
  }
}

// Fills in the request only; the node, bitmap and scratch fields are set by bdta3_bucket_sort_col.
// The arrays are kept by pointer and must outlive the sort.
sdint4 bdta3_sort_args_init(bdta3_sort_args *args, bdta3 *batch, const udint2 *key_cols, void *data,
                            sort2_cmp_fun cmp, const char *dirs, udint2 flags, udint2 n_keys) {
  args->bdta = batch;
  args->key_cols = key_cols;
  args->user_data = data;
  args->cmp_fn = cmp;
  args->dirs = dirs;
  args->cmp_flags = flags;
  args->n_keys = n_keys;
  return 0;
}

// A direct caller must set nodes, with room for twice the row count, and also same_bits and
// bit_pos. Above level 0, parent_nodes and head are read as well.
sdint4 bdta3_bucket_sort_int32(rt_env *, rt_memobj *, bdta3_sort_args *a, udint4 *count,
                               bdta3_sort_item *items, udint4 *out, udint2 level) {
  return level_sort<KInt32>(a, count, items, out, level);
}
sdint4 bdta3_bucket_sort_int64(rt_env *, rt_memobj *, bdta3_sort_args *a, udint4 *count,
                               bdta3_sort_item *items, udint4 *out, udint2 level) {
  return level_sort<KInt64>(a, count, items, out, level);
}
sdint4 bdta3_bucket_sort_float(rt_env *, rt_memobj *, bdta3_sort_args *a, udint4 *count,
                               bdta3_sort_item *items, udint4 *out, udint2 level) {
  return level_sort<KFloat>(a, count, items, out, level);
}
sdint4 bdta3_bucket_sort_double(rt_env *, rt_memobj *, bdta3_sort_args *a, udint4 *count,
                                bdta3_sort_item *items, udint4 *out, udint2 level) {
  return level_sort<KDouble>(a, count, items, out, level);
}
sdint4 bdta3_bucket_sort_datetime(rt_env *, rt_memobj *, bdta3_sort_args *a, udint4 *count,
                                  bdta3_sort_item *items, udint4 *out, udint2 level) {
  return level_sort<KDatetime>(a, count, items, out, level);
}

}  // extern "C"

// ---- strings ----
namespace {

// Strings that end before byte l take bucket 0, so a prefix is kept apart from longer strings.
// Other bytes move up by one; with folding, 'A' gives 65 + 33 = 98, the same as 'a' with 97 + 1.
int str_bucket(const bdta3_sort_args *a, const void *cell, udint2 l) {
  const colstr *s = static_cast<const colstr *>(cell);
  if (s->len <= l) return 0;
  udbyte b = s->data[l];
  if (a->fold_case && b >= 'A' && b <= 'Z') return b + 33;
  return b + 1;
}

}  // namespace

extern "C" {

// Provides scratch room for need items; old contents are lost on growth. A failure leaves ext_cap
// at 0 and ext_items null, so the final cleanup has nothing to release.
sdint4 bucket_extend_heap_size(rt_env *ctx, rt_memobj *mo, bdta3_sort_args *a, udint4 need) {
  if (a->ext_cap >= need) return 0;
  // The first request gets at least 2000 items, later growth at least doubles: needing 3000 with
  // 2000 in place gives 4000.
  udint4 cap = a->ext_cap == 0 ? std::max<udint4>(need, 2000) : std::max(2 * a->ext_cap, need);
  if (a->ext_cap) {
    rt_memobj_release(ctx, mo, a->ext_items);
    // Uses the same formula as the reservation, so both round down to the same number of
    // megabytes.
    sort_free_global_sort_buf(static_cast<double>((static_cast<udint8>(a->ext_cap) * 16) >> 20));
    a->ext_items = nullptr;
    a->ext_cap = 0;
  }
  double mb = static_cast<double>((static_cast<udint8>(cap) * 16) >> 20);
  if (!sort_alloc_global_sort_buf(mb)) return BDTA3_EC_OUT_OF_MEMORY;
  a->ext_items = static_cast<bdta3_sort_item *>(rt_memobj_alloc(
      ctx, mo, sizeof(bdta3_sort_item) * static_cast<size_t>(cap), kFile, __LINE__));
  if (!a->ext_items) {
    sort_free_global_sort_buf(mb);
    return BDTA3_EC_OUT_OF_MEMORY;
  }
  a->ext_cap = cap;
  return 0;
}

}  // extern "C"

namespace {

// The rows of a list, sorted by bdta3_sort_col in the scratch area.
sdint4 small_sort(rt_env *ctx, rt_memobj *mo, bdta3_sort_args *a, bdta3_bucket_node *nodes,
                  udint4 head, udint4 z, bdta3_sort_item *items, udint4 *out, udint4 *pos) {
  sdint4 r = bucket_extend_heap_size(ctx, mo, a, z);
  if (r < 0) return r;
  udint4 j = 0;
  for (udint4 i = head;; i = nodes[i].next) {
    a->ext_items[j++] = items[nodes[i].item];
    if (nodes[i].next == i) break;
  }
  // Whole strings are compared here, not just the bytes from this level on, so the bucket is
  // finished and needs no further descent.
  bdta3_sort_col(ctx, mo, key_type(a), z, a->ext_items, key_slot(a), a->cmp_fn, a->dirs[0],
                 a->cmp_flags);
  for (j = 0; j < z; j++) out[(*pos)++] = a->ext_items[j].row;
  return 0;
}

void write_list(bdta3_bucket_node *nodes, udint4 head, bdta3_sort_item *items, udint4 *out,
                udint4 *pos) {
  for (udint4 i = head;; i = nodes[i].next) {
    out[(*pos)++] = items[nodes[i].item].row;
    if (nodes[i].next == i) break;
  }
}

sdint4 varchar_level(rt_env *ctx, rt_memobj *mo, bdta3_sort_args *a, udint4 *count,
                     bdta3_sort_item *items, udint4 *out, udint2 level);

// Recursion at level + 1 on a list at head in parent, building nodes in area.
sdint4 varchar_down(rt_env *ctx, rt_memobj *mo, bdta3_sort_args *a, bdta3_bucket_node *parent,
                    udint4 head, bdta3_bucket_node *area, bdta3_sort_item *items, udint4 *out,
                    udint4 *pos, udint2 level) {
  bdta3_bucket_node *keep = a->nodes;
  a->parent_nodes = parent;
  a->head = head;
  a->nodes = area;
  udint4 wrote = 0;
  sdint4 r = varchar_level(ctx, mo, a, &wrote, items, out + *pos, static_cast<udint2>(level + 1));
  // Only nodes is restored; parent_nodes and head are set anew before each descent.
  a->nodes = keep;
  *pos += wrote;
  return r;
}

}  // namespace

extern "C" {

// The strings that ended at this level agree in all bytes, apart from folded case, so there is
// nothing left to split. When blanks count, the number of trailing blanks orders them.
sdint4 bdta3_bucket_sort_varchar_zero(rt_env *ctx, rt_memobj *mo, bdta3_sort_args *a, udint4 head,
                                      udint4 z, bdta3_bucket_node *nodes, bdta3_sort_item *items,
                                      udint4 *out, udint4 *pos) {
  if (!a->with_blank || z == 1) {
    write_list(nodes, head, items, out, pos);
    return 0;
  }
  sdint4 r = bucket_extend_heap_size(ctx, mo, a, z);
  if (r < 0) return r;
  udint4 j = 0;
  for (udint4 i = head;; i = nodes[i].next) {
    colstr *s = static_cast<colstr *>(items[nodes[i].item].cell);
    // The blank count inside the cell serves as the sort key. It is not an element of a column, so
    // the sort below gets no slot.
    a->ext_items[j].cell = &s->n_blanks;
    a->ext_items[j++].row = items[nodes[i].item].row;
    if (nodes[i].next == i) break;
  }
  bdta3_sort_col(ctx, mo, 7, z, a->ext_items, nullptr, sort2_cmp_simple_ulint, a->dirs[0],
                 a->cmp_flags);
  for (j = 0; j < z; j++) out[(*pos)++] = a->ext_items[j].row;
  return 0;
}

// Three-way partition of the list at pivot: before / equal chain / after,
// each relinked in place and kept in list order.
void bdta3_quick_sort_col_three_low(rt_env *ctx, rt_memobj *, udint4, bdta3_sort_item *items,
                                    udint4 pivot, bdta3_bucket_node *nodes, sort2_cmp_fun cmp,
                                    char dir, udint2 flags, udint4 *before, udint4 *after,
                                    udint4 *n_before, udint4 *n_after) {
  bool desc = bdta3_dir_is_desc(dir);
  // Tails of the three chains. Appending keeps the node indexes in each chain ascending, which a
  // rebuild over the same nodes depends on.
  udint4 bt = kNone, at = kNone, et = pivot;
  *before = *after = kNone;
  *n_before = *n_after = 0;
  udint4 i = nodes[pivot].next;
  bool more = i != pivot;
  // The pivot is cut off and starts the equal chain, so the caller can still reach that chain
  // through the old head.
  nodes[pivot].next = pivot;
  while (more) {
    // Link and end test are taken before node i is relinked.
    udint4 next = nodes[i].next;
    more = next != i;
    nodes[i].next = i;
    // The pivot is the first operand: 1 means that it is greater, so item i goes before it, or
    // after it when descending. Other nonzero results count as less.
    sdint4 r = cmp(ctx, items[nodes[pivot].item].cell, items[nodes[i].item].cell, flags);
    if (r == 0) {
      nodes[et].next = i;
      et = i;
    } else if ((r == 1) != desc) {
      if (bt == kNone)
        *before = i;
      else
        nodes[bt].next = i;
      bt = i;
      ++*n_before;
    } else {
      if (at == kNone)
        *after = i;
      else
        nodes[at].next = i;
      at = i;
      ++*n_after;
    }
    i = next;
  }
}

// Splits a crowded bucket around its first row by comparing whole strings, writes the equal rows
// and goes one byte deeper with the rest. A nonzero deferred means that no other bucket needs this
// level's nodes, so the last descent may overwrite them.
sdint4 bdta3_quick_sort_col_three(rt_env *ctx, rt_memobj *mo, bdta3_sort_args *a, udint4 z,
                                  bdta3_sort_item *items, udint4 *out, udint4 head,
                                  bdta3_bucket_node *nodes, bdta3_bucket_node *free_area,
                                  udint4 *pos, udint2 level, sdint4 deferred) {
  udint4 before, after, nb, na;
  bdta3_quick_sort_col_three_low(ctx, mo, z, items, head, nodes, a->cmp_fn, a->dirs[0],
                                 a->cmp_flags, &before, &after, &nb, &na);
  sdint4 r = 0;
  if (!deferred || na >= nb) {
    if (nb && (r = varchar_down(ctx, mo, a, nodes, before, free_area, items, out, pos, level)))
      return r;
    write_list(nodes, head, items, out, pos);
    // Before this descent the equal rows are written, so a deferred bucket has no further use for
    // nodes. The earlier descent had to use free_area.
    if (na)
      r = varchar_down(ctx, mo, a, nodes, after, deferred ? nodes : free_area, items, out, pos,
                       level);
    return r;
  }
  // The larger part must run last to be rebuilt in place, so its output places stay open. With nb
  // 300 and na 100 from position 0, the equal rows start at 300, the after part follows, and the
  // before part then fills 0 to 299.
  udint4 start = *pos;
  *pos = start + nb;
  write_list(nodes, head, items, out, pos);
  if (na && (r = varchar_down(ctx, mo, a, nodes, after, free_area, items, out, pos, level)))
    return r;
  udint4 end = *pos;
  *pos = start;
  if (nb) r = varchar_down(ctx, mo, a, nodes, before, nodes, items, out, pos, level);
  *pos = end;
  return r;
}

// A direct caller must also have set fold_case, with_blank and the scratch fields.
sdint4 bdta3_bucket_sort_varchar(rt_env *ctx, rt_memobj *mo, bdta3_sort_args *a, udint4 *count,
                                 bdta3_sort_item *items, udint4 *out, udint2 level) {
  return varchar_level(ctx, mo, a, count, items, out, level);
}

}  // extern "C"

namespace {

sdint4 varchar_level(rt_env *ctx, rt_memobj *mo, bdta3_sort_args *a, udint4 *count,
                     bdta3_sort_item *items, udint4 *out, udint2 level) {
  udint4 cnt[257], heads[257];
  memset(cnt, 0, sizeof cnt);
  for (int i = 0; i < 257; i++) heads[i] = a->tails[i] = kNone;
  bdta3_bucket_node *nodes = a->nodes;
  udint4 k = 0, best = 0, best_b = 0;
  auto add = [&](udint4 item) {
    int b = str_bucket(a, items[item].cell, level);
    nodes[k] = {k, item};
    // Bucket 0 is never deferred, since its rows are finished at this level without a descent.
    if (++cnt[b] > best && b != 0) best = cnt[b], best_b = static_cast<udint4>(b);
    if (heads[b] == kNone)
      heads[b] = k;
    else
      nodes[a->tails[b]].next = k;
    a->tails[b] = k;
    k++;
  };
  if (level == 0) {
    for (udint4 i = 0; i < *count; i++) add(i);
  } else {
    bdta3_bucket_node *pn = a->parent_nodes;
    for (udint4 idx = a->head;;) {
      udint4 item = pn[idx].item, next = pn[idx].next;
      add(item);
      if (next == idx) break;
      idx = next;
    }
    *count = k;
  }
  udint4 total = k;
  bool desc = bdta3_dir_is_desc(a->dirs[0]);
  sdint8 deferred = 2ull * best > total ? static_cast<sdint8>(best_b) : -1;
  udint4 pos = 0, def_pos = 0;
  bdta3_bucket_node *free_area = nodes + total;
  // Above 500 rows, a bucket is quick-sorted if it has at least four fifths of the level's rows or
  // its strings already share nine bytes or more. At a low level with 1000 rows, 800 go to the
  // quick sort, 600 descend and 400 go to small_sort.
  auto quick = [&](udint4 z) {
    return level <= 19 && z > 500 && (z * 5ull >= total * 4ull || level > 7);
  };
  // From level 20 on neither test holds and small_sort takes over, which bounds the recursion
  // depth.
  auto down = [&](udint4 z) { return level <= 19 && z > 500 && !quick(z); };
  sdint4 r = 0;
  // Ended strings sort before longer ones, so bucket 0 comes first in ascending order and last in
  // descending order.
  if (!desc && cnt[0] &&
      (r = bdta3_bucket_sort_varchar_zero(ctx, mo, a, heads[0], cnt[0], nodes, items, out, &pos)))
    return r;
  if (deferred < 0 || best != total) {
    for (int s = 1; s <= 256 && pos < total; s++) {
      int b = desc ? 257 - s : s;
      udint4 z = cnt[b];
      if (z == 0) continue;
      if (b == deferred) {
        def_pos = pos;
        pos += z;
      } else if (quick(z)) {
        r = bdta3_quick_sort_col_three(ctx, mo, a, z, items, out, heads[b], nodes, free_area, &pos,
                                       level, 0);
      } else if (down(z)) {
        r = varchar_down(ctx, mo, a, nodes, heads[b], free_area, items, out, &pos, level);
      } else if (z == 1) {
        out[pos++] = items[nodes[heads[b]].item].row;
      } else {
        r = small_sort(ctx, mo, a, nodes, heads[b], z, items, out, &pos);
      }
      if (r) return r;
    }
  }
  // Must run before the deferred bucket, whose descent may overwrite the nodes read here. The
  // deferred gap is already counted in pos.
  if (desc && cnt[0] &&
      (r = bdta3_bucket_sort_varchar_zero(ctx, mo, a, heads[0], cnt[0], nodes, items, out, &pos)))
    return r;
  if (deferred >= 0) {
    udint4 z = best, p = def_pos;
    if (quick(z))
      r = bdta3_quick_sort_col_three(ctx, mo, a, z, items, out, heads[deferred], nodes, free_area,
                                     &p, level, 1);
    else if (down(z))
      r = varchar_down(ctx, mo, a, nodes, heads[deferred], nodes, items, out, &p, level);
    else if (z == 1)
      out[p] = items[nodes[heads[deferred]].item].row;
    else
      r = small_sort(ctx, mo, a, nodes, heads[deferred], z, items, out, &p);
  }
  return r;
}

}  // namespace

extern "C" {

// Writes the sorted row numbers to rows_out. A bitmap made on success is left in same_bits, and
// the caller takes over its memory and its share of the reservation. BDTA3_EC_OUT_OF_MEMORY also
// stands for a type or value that has no buckets.
sdint4 bdta3_bucket_sort_col(rt_env *ctx, rt_memobj *mo, bdta3_sort_args *a, udint4 n,
                             bdta3_sort_item *items, udint4 distinct, udint4 *rows_out,
                             sdint4 logical) {
  a->same_bits = nullptr;
  a->bit_pos = 0;
  if (n == 0) return 0;
  // One row gets no bitmap, so same_bits can be null after success even with several keys.
  if (n == 1) {
    rows_out[0] = items[0].row;
    return 0;
  }
  udint2 type = key_type(a);
  bool numeric =
      type == 5 || type == 6 || type == 7 || type == 8 || type == 10 || type == 11 || type == 16;
  bool is_str = type <= 2;
  if (!numeric && !is_str) return BDTA3_EC_OUT_OF_MEMORY;
  bool bitmap = numeric && (a->n_keys > 1 || distinct != 0);
  // 16 bytes per row make two nodes of 8 bytes, the 2n that the levels share.
  size_t bits = (static_cast<size_t>(n) + 7) / 8, node_bytes = 16ull * n;
  // With a bitmap, 10,000,000 rows give (1,250,000 + 160,000,000) >> 20 = 153 MB, of which 1 stays
  // with the bitmap and 152 go back below.
  double mb = static_cast<double>(((bitmap ? bits : 0) + node_bytes) >> 20);
  // The bitmap's owner gives back (bits >> 20) MB; the rest goes here, so
  // the two always add up to the reservation.
  double mb_nodes = mb - (bitmap ? static_cast<double>(bits >> 20) : 0.0);
  if (!sort_alloc_global_sort_buf(mb)) return BDTA3_EC_OUT_OF_MEMORY;
  udbyte *bm = nullptr;
  if (bitmap) {
    bm = static_cast<udbyte *>(rt_memobj_alloc(ctx, mo, bits, kFile, __LINE__));
    if (!bm) {
      sort_free_global_sort_buf(mb);
      return BDTA3_EC_OUT_OF_MEMORY;
    }
    memset(bm, 0, bits);
  }
  auto *nodes =
      static_cast<bdta3_bucket_node *>(rt_memobj_alloc(ctx, mo, node_bytes, kFile, __LINE__));
  if (!nodes) {
    rt_memobj_release(ctx, mo, bm);
    sort_free_global_sort_buf(mb);
    return BDTA3_EC_OUT_OF_MEMORY;
  }
  a->same_bits = bm;
  a->nodes = a->parent_nodes = nodes;
  a->head = 0;
  udint4 count = n;
  sdint4 r;
  if (is_str) {
    udint2 flags = a->cmp_flags;
    // Flag 0x100 wins over 0x200; the server setting decides only when neither is set.
    a->fold_case = (flags & 0x100)                                           ? 0
                   : (flags & 0x200)                                         ? 1
                   : ini_get_value2(ctx, INI_GLOBAL_STR_CASE_SENSITIVE) != 1 ? 1
                                                                             : 0;
    a->with_blank = a->cmp_fn == sort2_cmp_simple_str_with_blank ? 1 : 0;
    // Needed before the first level, as bucket_extend_heap_size would otherwise release a stale
    // pointer.
    a->ext_cap = 0;
    a->ext_items = nullptr;
    r = varchar_level(ctx, mo, a, &count, items, rows_out, 0);
    // Strings have no bitmap; instead items is put in output order, so that items[i] describes
    // rows_out[i].
    if (r == 0 && (a->n_keys >= 2 || distinct != 0)) {
      bdta3_col *slot = key_slot(a);
      auto *vals = static_cast<udbyte *>(slot->coldata->values);
      udint4 es = slot->coldata->funs ? slot->coldata->funs->elem_size : sizeof(colstr);
      for (udint4 i = 0; i < n; i++) {
        udint4 row = rows_out[i];
        // With logical set, row numbers count through the row selector, while the cell address
        // needs the physical row.
        udint4 p = logical && slot->row_sel ? slot->row_sel[row] : row;
        items[i].row = row;
        items[i].cell = vals + static_cast<size_t>(es) * p;
      }
    }
    if (a->ext_cap) {
      rt_memobj_release(ctx, mo, a->ext_items);
      sort_free_global_sort_buf(static_cast<double>((static_cast<udint8>(a->ext_cap) * 16) >> 20));
    }
    a->ext_cap = 0;
    a->ext_items = nullptr;
  } else {
    switch (type) {
      case 8:
        r = level_sort<KInt64>(a, &count, items, rows_out, 0);
        break;
      case 10:
        r = level_sort<KFloat>(a, &count, items, rows_out, 0);
        break;
      case 11:
        r = level_sort<KDouble>(a, &count, items, rows_out, 0);
        break;
      case 16:
        r = level_sort<KDatetime>(a, &count, items, rows_out, 0);
        break;
      // Type codes 5, 6 and 7 are all read as signed 32-bit cells.
      default:
        r = level_sort<KInt32>(a, &count, items, rows_out, 0);
        break;
    }
    if (r < 0) r = BDTA3_EC_OUT_OF_MEMORY;  // a cell without a bucket: the caller's fallback
  }
  rt_memobj_release(ctx, mo, nodes);
  sort_free_global_sort_buf(mb_nodes);
  a->nodes = a->parent_nodes = nullptr;
  // A failed sort hands out no bitmap. Its share goes back here and, with mb_nodes, settles the
  // whole reservation.
  if (r < 0 && bm) {
    rt_memobj_release(ctx, mo, bm);
    sort_free_global_sort_buf(static_cast<double>(bits >> 20));
    a->same_bits = nullptr;
  }
  return r;
}

}  // extern "C"
