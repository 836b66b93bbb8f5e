#include "pub/hash_table.h"

#include <cstring>

#include "err/elog.h"
#include "knl/os_mem.h"
#include "pub/kx_base.h"

static_assert(sizeof(hash_cell) == 16, "a cell is two words");

namespace {

constexpr udint4 kMaxCells = 0x80000000u;

bool is_odd_prime_candidate(udint8 v) {
  for (udint8 d = 2; d * d <= v; d++)
    if (v % d == 0) return false;
  return true;
}

hash_table *create_in_os(udint4 n) {
  udint4 cells = hash_find_prime(n);
  if (cells == 0) return nullptr;
  size_t size = sizeof(hash_table) + static_cast<size_t>(cells) * sizeof(hash_cell);
  void *block = os_malloc(size);
  if (block == nullptr) return nullptr;
  memset(block, 0, size);
  hash_table *t = static_cast<hash_table *>(block);
  t->n_cells = cells;
  t->origin = HASH_ORIGIN_OS;
  t->array = reinterpret_cast<hash_cell *>(t + 1);
  return t;
}

}  // namespace

udint4 hash_find_prime(udint4 n) {
  if (n > kMaxCells) return 0;
  if (n <= 3) return n == 0 ? 1 : n;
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
