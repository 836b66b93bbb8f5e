/*
 * Creates and frees chained hash tables whose record and cells lie in one zeroed block. The
 * creators differ only in the allocator they hand to create_one_block, which rounds the wanted
 * count up through hash_find_prime, sizes the block and records the origin. As the cells have no
 * allocation of their own, giving back the table pointer gives back both, and it must go to the
 * allocator it came from.
 */
#include "pub/hash_table.h"

#include <cstring>

#include "base/kx_base.h"
#include "err/elog.h"
#include "knl/mem_heap.h"
#include "knl/rt_memobj.h"
#include "os/os_mem.h"

static_assert(sizeof(hash_cell) == 16, "a cell is two words");

namespace {

constexpr udint4 kMaxCells = 0x80000000u;

bool is_odd_prime_candidate(udint8 v) {
  // The divisor is 64 bits wide, so d * d cannot wrap for candidates just above 2^31.
  for (udint8 d = 2; d * d <= v; d++)
    if (v % d == 0) return false;
  return true;
}

// Table record followed by its cells in one block from alloc(size).
template <typename Alloc>
hash_table *create_one_block(udint4 n, udint4 origin, Alloc alloc) {
  udint4 cells = hash_find_prime(n);
  if (cells == 0) return nullptr;
  size_t size = sizeof(hash_table) + static_cast<size_t>(cells) * sizeof(hash_cell);
  void *block = alloc(size);
  if (block == nullptr) return nullptr;
  memset(block, 0, size);
  hash_table *t = static_cast<hash_table *>(block);
  t->n_cells = cells;
  t->origin = origin;
  t->array = reinterpret_cast<hash_cell *>(t + 1);
  return t;
}

hash_table *create_in_os(udint4 n) {
  return create_one_block(n, HASH_ORIGIN_OS, [](size_t size) { return os_malloc(size); });
}

}  // namespace

udint4 hash_find_prime(udint4 n) {
  if (n > kMaxCells) return 0;
  if (n <= 3) return n == 0 ? 1 : n;
  // Setting the low bit starts the search at n or n + 1, and steps of two pass over even numbers:
  // 8 starts at 9, which 3 divides, and ends at 11.
  udint8 v = n | 1u;
  while (!is_odd_prime_candidate(v)) v += 2;
  return static_cast<udint4>(v);
}

hash_table *hash_create_from_os(udint4 n) { return create_in_os(n); }

void hash_table_free_from_os(hash_table *table) { os_free(table); }

hash_table *kx_hash_create(void *ctx, udint4 n, const char *file, sdint4 line) {
  hash_table *t = create_in_os(n);
  if (t == nullptr)
    elog_report_ex(ELOG_WARNING, "hash table of %u entries failed at %s:%d", n, file ? file : "?",
                   line);
  return t;
}

void kx_hash_table_free(void *ctx, hash_table *table) { os_free(table); }

hash_table *hash_create_in_memobj(void *ctx, rt_memobj *mo, udint4 cells) {
  if (mo == nullptr) return nullptr;
  return create_one_block(cells, HASH_ORIGIN_MEMOBJ,
                          [&](size_t size) { return rt_memobj_alloc(ctx, mo, size, KX_FLINE); });
}

void hash_table_free_by_memobj(void *ctx, hash_table *table, rt_memobj *mo) {
  if (table == nullptr || mo == nullptr) return;
  rt_memobj_release(ctx, mo, table);
}

hash_table *hash_create_in_heap(void *ctx, mem_heap *heap, udint4 cells) {
  if (heap == nullptr) return nullptr;
  return create_one_block(cells, HASH_ORIGIN_HEAP, [&](size_t size) {
    return mem_heap_alloc_low(ctx, heap, size, 0, KX_FLINE);
  });
}
