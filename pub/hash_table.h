// Chained hash table with a prime cell count. A cell is 16 bytes whose first
// word heads a chain; callers link their own records through a chain field,
// so the table never allocates per entry and never frees entries.
#pragma once

#include "base/kx_base.h"
#include "pub/utl_hash.h"

ZQL_C_BEGIN

typedef struct hash_cell {
  void *node;      // first record of the chain, or null
  void *reserved;  // kept zero
} hash_cell;

enum hash_table_origin {
  HASH_ORIGIN_OS = 0,      // hash_create_from_os / kx_hash_create
  HASH_ORIGIN_MEMOBJ = 1,  // hash_create_in_memobj
  HASH_ORIGIN_HEAP = 2,    // hash_create_in_heap: goes with the heap
};

struct rt_memobj;
struct mem_heap;

typedef struct hash_table {
  udint4 n_cells;
  udint4 origin;
  hash_cell *array;
} hash_table;

// Smallest usable cell count for about n entries: n itself for n of 3 or
// less (1 for 0), else the smallest odd number not below n without a divisor
// in 2..sqrt; 0 when n is beyond 2^31.
udint4 hash_find_prime(udint4 n);

// Table and cells in one block of the operating-system allocator, cells
// zeroed; null when n is beyond 2^31 or memory is short.
ZQL_EXPORT hash_table *hash_create_from_os(udint4 n);
ZQL_EXPORT void hash_table_free_from_os(hash_table *table);

// The same for a session; ctx is not read. file and line name the caller.
ZQL_EXPORT hash_table *kx_hash_create(void *ctx, udint4 n, const char *file, sdint4 line);
ZQL_EXPORT void kx_hash_table_free(void *ctx, hash_table *table);

// Table and cells in one block of the memory object, cells zeroed; null for a
// null memory object, a count beyond 2^31 or when memory is short.
ZQL_EXPORT hash_table *hash_create_in_memobj(void *ctx, struct rt_memobj *mo, udint4 cells);
// Gives the block back to the memory object (a heap-kind object keeps it
// until the heap goes). Null table ignored.
ZQL_EXPORT void hash_table_free_by_memobj(void *ctx, hash_table *table, struct rt_memobj *mo);

// Table and cells in one block of the arena heap, cells zeroed; freed with the
// heap. Null for a null heap, a count beyond 2^31 or when memory is short.
ZQL_EXPORT hash_table *hash_create_in_heap(void *ctx, struct mem_heap *heap, udint4 cells);

// The cell of a fold.
static inline hash_cell *hash_get_nth_cell(hash_table *table, udint4 n) { return table->array + n; }
static inline hash_cell *hash_get_cell_by_fold(hash_table *table, udint4 fold) {
  return table->array + hash_calc_cell_id(fold, table->n_cells);
}

ZQL_C_END

// Chain helpers. TYPE is the record type, NAME its chain field (a TYPE *).
// New records go to the head of their cell's chain.
#define HASH_INSERT(TYPE, NAME, TABLE, FOLD, DATA)               \
  do {                                                           \
    hash_cell *hash_c_ = hash_get_cell_by_fold((TABLE), (FOLD)); \
    (DATA)->NAME = (TYPE *)hash_c_->node;                        \
    hash_c_->node = (DATA);                                      \
  } while (0)

// Leaves DATA at the first record of the fold's chain for which TEST holds,
// or null.
#define HASH_SEARCH(NAME, TABLE, FOLD, TYPE, DATA, TEST)             \
  do {                                                               \
    (DATA) = (TYPE *)hash_get_cell_by_fold((TABLE), (FOLD))->node;   \
    while ((DATA) != NULL && !(TEST)) (DATA) = (TYPE *)(DATA)->NAME; \
  } while (0)

// Unlinks DATA from its fold's chain; nothing when it is not there.
#define HASH_DELETE(TYPE, NAME, TABLE, FOLD, DATA)                                  \
  do {                                                                              \
    hash_cell *hash_c_ = hash_get_cell_by_fold((TABLE), (FOLD));                    \
    TYPE **hash_pp_ = (TYPE **)&hash_c_->node;                                      \
    while (*hash_pp_ != NULL && *hash_pp_ != (DATA)) hash_pp_ = &(*hash_pp_)->NAME; \
    if (*hash_pp_ != NULL) *hash_pp_ = (DATA)->NAME;                                \
  } while (0)
