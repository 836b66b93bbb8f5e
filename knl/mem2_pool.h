// Named memory pools, the shared pool and the shared-pool allocation calls.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

struct rt_memobj;
typedef struct mem2_pool mem2_pool;  // opaque; see mem2_pool.cpp

// Pool sizes below this are raised to it.
#define MEM2_POOL_MIN_SIZE (64u * 1024u)

// Creates a named pool. initial and extension are the sizes of the first and
// of every further extent (raised to 64 KiB); target is the size the pool
// counts as full at (0: no target). The target is a mark that
// mem2_pool_is_full reads, not a hard limit. parent: extents come from this
// memory object when given, else from the C allocator. buf/buf_size: a caller
// buffer that is the first extent and is never freed. mode is kept and read by
// nobody. Null when memory is short.
ZQL_EXPORT mem2_pool *mem2_pool_create(void *ctx, struct rt_memobj *parent, const char *name,
                                       size_t initial, size_t extension, size_t target, udint4 mode,
                                       void *buf, size_t buf_size, const char *file, sdint4 line);
// Frees every extent and block of the pool. Null is ignored.
ZQL_EXPORT void mem2_pool_destroy(void *ctx, mem2_pool *pool);

// A block of at least size bytes, 16-byte aligned; null when memory is short.
// Thread-safe.
ZQL_EXPORT void *mem2_pool_alloc(void *ctx, mem2_pool *pool, size_t size, const char *file,
                                 sdint4 line);
// Returns a block to its pool. Null is ignored.
ZQL_EXPORT void mem2_pool_free(void *ctx, mem2_pool *pool, void *p);

// 1 when the pool has a target and the bytes in use plus len pass it; then
// *over_out (when given) receives the bytes past the target, else 0.
ZQL_EXPORT sdint4 mem2_pool_is_full(void *ctx, mem2_pool *pool, size_t len, size_t *over_out);

ZQL_EXPORT const char *mem2_pool_get_name(const mem2_pool *pool);
// Bytes handed out and not yet returned (block headers included).
ZQL_EXPORT size_t mem2_pool_get_used(const mem2_pool *pool);
// Bytes the pool holds from its source (extents and large blocks).
ZQL_EXPORT size_t mem2_pool_get_size(const mem2_pool *pool);
ZQL_EXPORT size_t mem2_pool_get_target(const mem2_pool *pool);

// The process-wide shared pool: none until a host installs one (the call
// interface never does). Returns the one it replaces.
ZQL_EXPORT mem2_pool *mem2_set_shared_pool(mem2_pool *pool);
ZQL_EXPORT mem2_pool *mem2_get_shared_pool(void);

// From the shared pool, or plain memory when there is none; null when memory
// is short. ctx is the caller's context, passed on untouched.
ZQL_EXPORT void *mem_malloc_ex(void *ctx, size_t size, const char *file, sdint4 line);
// Gives a block of mem_malloc_ex, mem_realloc_ex or mem2_talloc_with_flinfo
// back to where it came from, whichever pool was shared then. Null is ignored.
ZQL_EXPORT void mem_free(void *ctx, void *p);
// Resizes a block of mem_malloc_ex (null p: a new block); the first
// min(new, old) bytes are kept. Null on failure, and then the old block is
// still the caller's, unchanged.
ZQL_EXPORT void *mem_realloc_ex(void *ctx, void *p, size_t new_len, size_t old_len,
                                const char *file, sdint4 line);

// A temporary block from the pool when given, else as mem_malloc_ex. Never
// null: exhaustion ends the process with "Out of memory at mem2_talloc".
ZQL_EXPORT void *mem2_talloc_with_flinfo(void *ctx, size_t n, mem2_pool *pool, const char *file,
                                         sdint4 line);
ZQL_EXPORT void mem2_tfree(void *ctx, void *p);

ZQL_C_END
