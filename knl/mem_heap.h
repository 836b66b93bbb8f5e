// Arena heaps: blocks are taken from the top of the current block and given
// back all at once when the heap is freed.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

struct mem2_pool;
struct rt_memobj;

typedef struct mem_heap_blk {
  struct mem_heap_blk *next;  // older block
  size_t size;                // bytes of the block, header included
  size_t cap;                 // bytes actually taken (may exceed size)
  udint4 from;                // MEM_HEAP_FROM_*: where it goes back to
  udint4 pad;
} mem_heap_blk;

enum {
  MEM_HEAP_FROM_CALLER = 0,  // caller's buffer: never freed
  MEM_HEAP_FROM_OS = 1,
  MEM_HEAP_FROM_POOL = 2,
  MEM_HEAP_FROM_MEMOBJ = 3,
  MEM_HEAP_FROM_BACKUP = 4,  // last-resort memory; sets the overflow mark
};

typedef struct mem_heap {
  udbyte *top;               // next free byte of the current block
  udbyte *end;               // end of the current block
  mem_heap_blk *blocks;      // current block first
  size_t total_size;         // sum of the sizes of all blocks
  size_t next_size;          // size of the next block to take
  struct mem2_pool *pool;    // blocks come from here when set
  struct rt_memobj *memobj;  // else from here when set
  void *ctx;
  const char *file;
  sdint4 line;
  udbyte zero_fill;
  udbyte registered;  // in the live-heap registry
  udbyte overflow;    // a block came from the backup memory
  udbyte armed;       // exhaustion throws mem_heap_exhausted (C++ owners)
  udbyte reg_asked;   // created with the register flag
  struct mem_heap *reg_prev, *reg_next;
} mem_heap;

// Smallest caller buffer that can hold the heap record and its first block.
#define MEM_HEAP_BUF_MIN 256
// First block when none is asked for.
#define MEM_HEAP_DEFAULT_SIZE 64
// Growth stops doubling at this size; larger requests get a block of their own.
#define MEM_HEAP_MAX_GROW (1024u * 1024u)

// Creates an arena heap. Blocks come from the pool when given, else from the
// memory object, else from the shared pool, else from os_malloc. With a caller
// buffer of at least MEM_HEAP_BUF_MIN bytes the heap and its first block lie in
// that buffer, which is never freed, and the call cannot fail. Size 0 without a
// buffer gives a first block of 64 bytes. zero_fill 1: every block is zeroed.
// reg 1: recorded in the live-heap registry while that is on. Null when memory
// is short.
ZQL_EXPORT mem_heap *mem_heap_create_low2(void *ctx, struct mem2_pool *pool,
                                          struct rt_memobj *memobj, size_t size, void *buf,
                                          const char *file, sdint4 line, sdint4 zero_fill,
                                          sdint4 reg);
// mem_heap_create_low2 without zero fill.
ZQL_EXPORT mem_heap *mem_heap_create_low(void *ctx, struct mem2_pool *pool,
                                         struct rt_memobj *memobj, size_t size, void *buf,
                                         const char *file, sdint4 line, sdint4 reg);

// At least size bytes (0 counts as 1, rounded up to 8), 8-byte aligned, zero
// when the heap zero-fills. Adds a larger block when the current one is full.
// Null for a null heap or when no block can be had, or, when the heap is armed, throws
// mem_heap_exhausted{-503} (see mem_heap_armed_call). Inline in C++ (below):
// most blocks are a few dozen bytes that fit the current block, and taking
// them is a bump of the top.
#ifndef __cplusplus
ZQL_EXPORT void *mem_heap_alloc_low(void *ctx, mem_heap *heap, size_t size, sdint4 flags,
                                    const char *file, sdint4 line);
#endif

// Gives back every block except a caller's buffer. Null is ignored.
ZQL_EXPORT void mem_heap_free(void *ctx, mem_heap *heap);

// Sum of the sizes of the heap's blocks.
ZQL_EXPORT size_t mem_heap_get_total_size(const mem_heap *heap);

// Nonzero when a block had to come from the backup memory (the caller then
// reports -503).
ZQL_EXPORT sdint4 mem_heap_mem_overflow(const mem_heap *heap);

// Live-heap registry (leak checking): on and off. Off at start.
ZQL_EXPORT void mem_heap_info_reinit(void *ctx);
ZQL_EXPORT void mem_heap_info_deinit(void *ctx);
// Heaps now in the registry.
ZQL_EXPORT sdint8 mem_heap_info_count(void);
// Calls fn for each registered heap under the registry lock.
typedef void (*mem_heap_info_fn)(const mem_heap *heap, void *arg);
ZQL_EXPORT void mem_heap_info_walk(mem_heap_info_fn fn, void *arg);

// Size of the pages of last-resort memory (0 restores the default of 8 KiB).
ZQL_EXPORT void mem2_set_g_buf_page(size_t size);
ZQL_EXPORT size_t mem2_get_g_buf_page(void);

ZQL_C_END

#ifdef __cplusplus
// The out-of-line part of mem_heap_alloc_low, for any heap and size: a null
// heap, 0, a size near SIZE_MAX, a new block.
extern "C" void *mem_heap_alloc_grow(void *ctx, mem_heap *heap, size_t size, const char *file,
                                     sdint4 line);

extern "C" ZQL_EXPORT inline void *mem_heap_alloc_low(void *ctx, mem_heap *heap, size_t size,
                                                      sdint4 flags, const char *file, sdint4 line) {
  (void)flags;
  if (KX_LIKELY(heap != nullptr && size - 1 < SIZE_MAX - 8)) {
    size_t n = (size + 7) & ~static_cast<size_t>(7);
    udbyte *p = heap->top;
    if (KX_LIKELY(static_cast<size_t>(heap->end - p) >= n)) {
      heap->top = p + n;
      return p;
    }
  }
  return mem_heap_alloc_grow(ctx, heap, size, file, line);
}

// Exhaustion of an armed heap. No longjmp is used: the owner catches this.
// Visible so that one type identity holds across the shared library.
struct ZQL_EXPORT mem_heap_exhausted {
  sdint4 code;
};

// Runs f with the heap armed; returns f's result, or -503 when the heap ran out
// of memory inside f. Frames between here and the allocation unwind normally.
template <class F>
sdint4 mem_heap_armed_call(mem_heap *heap, F &&f) {
  udbyte was = heap->armed;
  heap->armed = 1;
  try {
    sdint4 rc = f();
    heap->armed = was;
    return rc;
  } catch (const mem_heap_exhausted &e) {
    heap->armed = was;
    return e.code;
  }
}
#endif
