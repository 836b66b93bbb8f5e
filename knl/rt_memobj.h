// Memory objects: the allocator handle every container and batch takes.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

struct mem_heap;
struct mem2_pool;

// (ctx, backing, size, file, line) -> block or null.
typedef void *(*rt_memobj_alloc_fn)(void *ctx, void *backing, size_t size, const char *file,
                                    sdint4 line);
// (ctx, backing, block). May be absent: blocks then go with the backing.
typedef void (*rt_memobj_free_fn)(void *ctx, void *backing, void *block);

enum rt_memobj_kind {
  RT_MEMOBJ_HEAP = 0,       // over an arena heap; no release of single blocks
  RT_MEMOBJ_FAST_HEAP = 1,  // heap kind whose record lives in its own unregistered heap
  RT_MEMOBJ_POOL = 2,       // over a mem2 pool; blocks are released one by one
  RT_MEMOBJ_DUAL = 3,       // a heap taking its blocks from a pool it owns
};

typedef struct rt_memobj {
  sdint4 kind;
  udbyte zero_fill;     // heap kinds: the heap hands out zeroed blocks
  udbyte owns_backing;  // destroy releases the backing (heap or pool)
  udbyte in_backing;    // the record itself lies in its backing
  udbyte pad;
  rt_memobj_alloc_fn alloc;
  rt_memobj_free_fn free;
  void *backing;           // mem_heap* for the heap kinds, mem2_pool* for the pool kind
  struct mem2_pool *pool;  // dual kind: the pool under the heap
} rt_memobj;

// Block from the memory object; null when it has no allocation function or
// memory is short.
ZQL_EXPORT void *rt_memobj_alloc(void *ctx, rt_memobj *mo, size_t size, const char *file,
                                 sdint4 line);
// Releases a block only when both the backing and the release function are
// present; otherwise the memory goes with the backing. Null is ignored.
ZQL_EXPORT void rt_memobj_release(void *ctx, rt_memobj *mo, void *block);

// Fills a memory object the caller holds. Kind 0 (and 1) over heap, kind 2
// over a mem2_pool. The caller keeps ownership of the backing: destroying such
// an object does not free it.
ZQL_EXPORT void rt_memobj_init(rt_memobj *mo, sdint4 kind, void *backing);

// A memory object of the kind, allocated inside its backing (heap kinds: a
// mem_heap; pool kind and dual kind: a mem2_pool). The object owns the backing:
// rt_memobj_destroy releases it (the shared pool excepted). Null when memory is
// short or the kind or backing is not valid.
ZQL_EXPORT rt_memobj *rt_memobj_create_ex(void *ctx, sdint4 kind, void *backing, const char *file,
                                          sdint4 line);

// An unregistered arena heap (blocks from pool when given; first block in buf
// when buf is given, of size bytes) with a fast-heap object inside it. Null
// when either allocation fails.
ZQL_EXPORT rt_memobj *rt_memobj_heap_create_fast_ex(void *ctx, struct mem2_pool *pool, size_t size,
                                                    void *buf, sdint4 zero_fill, const char *file,
                                                    sdint4 line);

// A named mem2 pool and its pool-kind object (inside the pool), which owns it.
// Sizes below 64 KiB are raised to 64 KiB. Null when the pool cannot be made.
ZQL_EXPORT rt_memobj *rt_memobj_mem2_pool_create_low(void *ctx, rt_memobj *owner, const char *name,
                                                     size_t initial, size_t extension,
                                                     size_t target, udint4 mode, udint4 w1,
                                                     udint4 w2, void *buf, size_t buf_size,
                                                     const char *file, sdint4 line);

// A pool-kind object over a pool growing in extents of step bytes, no target.
ZQL_EXPORT rt_memobj *rt_memobj_vpool_create_ex(void *ctx, const char *name, size_t step,
                                                const char *file, sdint4 line);

// False (0) only when the object is of the pool kind and its pool counts as
// full for bytes; *over_out as mem2_pool_is_full (0 otherwise).
ZQL_EXPORT sdint4 rt_memobj_has_enough_space(void *ctx, rt_memobj *mo, size_t bytes,
                                             size_t *over_out);

// Destroys by kind: an owned heap is freed with everything in it, an owned
// pool is destroyed with every block (never the shared pool, whose object is
// merely returned to it). A caller-held object is only cleared. Null ignored.
ZQL_EXPORT void rt_memobj_destroy(void *ctx, rt_memobj *mo);

ZQL_C_END
