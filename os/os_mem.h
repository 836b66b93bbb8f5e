// Plain allocation of the runtime.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Every block carries a 16-byte tag header in front of it, so that a block of
// another allocator or a second free is caught instead of corrupting memory.
// The memory handed out is 16-byte aligned.
// Null when memory is exhausted; size 0 gives a 1-byte block.
ZQL_EXPORT void *os_malloc(size_t size);
// Null is ignored. A block that is not a live os_malloc block halts the
// process with "os_free: invalid block".
// A freed block of 64 KiB to 4 MiB (header included) may be kept for a later
// os_malloc of at least half its capacity, with its pages still mapped: at
// most 8 blocks and 16 MiB in all, whatever the C allocator does with large
// blocks. The first block freed of each power-of-two size class goes to the C
// allocator, which sets its thresholds by it. Nothing is kept while a test
// fault is armed. os_mem_keep_release
// gives them back; the library's shut-down and unloading call it.
ZQL_EXPORT void os_free(void *p);

ZQL_C_END

// ---- internal to the runtime (not exported) -------------------------------

// Tag words of the block headers shared by the runtime's allocators; mem_free
// reads them to send a block back to where it came from.
#define OS_MEM_TAG_OS 0x4F534D31u    // os_malloc block
#define OS_MEM_TAG_POOL 0x504F4C31u  // mem2 pool block
#define OS_MEM_TAG_DEAD 0xDEADF7EEu  // released block
#define OS_MEM_TAG_KEPT 0x4B505431u  // freed os_malloc block kept for reuse

typedef struct os_mem_hdr {
  udint4 tag;
  udint4 aux;   // os: capacity of a keepable block, else 0; pool: shard and size class
  udint8 word;  // os: requested size (the usable bytes); pool: owning pool
} os_mem_hdr;

#define OS_MEM_HDR_SIZE 16
// Larger requests fail with null before reaching the C allocator, so that a
// size computed from damaged input cannot wrap or reach the system.
#define OS_MEM_MAX_ALLOC ((size_t)1 << 39)

// Bounds of the kept large blocks (gross sizes, header included).
#define OS_MEM_KEEP_MIN ((size_t)64 << 10)
#define OS_MEM_KEEP_MAX ((size_t)4 << 20)
#define OS_MEM_KEEP_TOTAL ((size_t)16 << 20)
#define OS_MEM_KEEP_SLOTS 8

ZQL_C_BEGIN
// The C allocator behind every runtime allocator. Tests arm a fault with
// os_mem_fail_after(n): the first n calls succeed, every later one returns
// null, until os_mem_fail_after(-1) disarms it.
void *os_mem_raw_malloc(size_t size);
void *os_mem_raw_realloc(void *p, size_t size);
void os_mem_raw_free(void *p);
void os_mem_fail_after(sdint8 n);
// Nonzero while a fault is armed; caches then stand aside.
sdint4 os_mem_fault_armed(void);
// Frees the kept large blocks; os_mem_keep_bytes is their gross total.
void os_mem_keep_release(void);
size_t os_mem_keep_bytes(void);
ZQL_C_END
