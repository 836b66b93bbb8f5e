/*
 * Wraps an arena heap or a block pool in a small record of function pointers, so that callers
 * allocate and release without knowing which of the two lies beneath. The fill helper sets a
 * record up for its kind, and the allocate and release entry points dispatch through it. Records
 * made by the create functions are carved out of the very heap or pool they describe and own it,
 * so freeing that backing ends the record too. Records set up by rt_memobj_init stay the caller's
 * and own nothing.
 */
#include "knl/rt_memobj.h"

#include <cstring>

#include "knl/mem2_pool.h"
#include "knl/mem_heap.h"

namespace {

void *heap_alloc(void *ctx, void *backing, size_t size, const char *file, sdint4 line) {
  return mem_heap_alloc_low(ctx, static_cast<mem_heap *>(backing), size, 0, file, line);
}

void *pool_alloc(void *ctx, void *backing, size_t size, const char *file, sdint4 line) {
  return mem2_pool_alloc(ctx, static_cast<mem2_pool *>(backing), size, file, line);
}

void pool_free(void *ctx, void *backing, void *block) {
  mem2_pool_free(ctx, static_cast<mem2_pool *>(backing), block);
}

// Clears the whole record first, so the ownership flags start at 0 and a creator has to set them
// after this call. The heap kinds get no free function, which is what turns a release on them into
// a no-op.
void fill(rt_memobj *mo, sdint4 kind, void *backing) {
  memset(mo, 0, sizeof *mo);
  mo->kind = kind;
  mo->backing = backing;
  switch (kind) {
    case RT_MEMOBJ_HEAP:
    case RT_MEMOBJ_FAST_HEAP:
    case RT_MEMOBJ_DUAL:
      mo->alloc = heap_alloc;
      // rt_memobj_init passes a null backing through, so the heap's fields are read only when
      // there is a heap.
      if (backing) {
        mo->zero_fill = static_cast<mem_heap *>(backing)->zero_fill;
        if (kind == RT_MEMOBJ_DUAL) mo->pool = static_cast<mem_heap *>(backing)->pool;
      }
      break;
    case RT_MEMOBJ_POOL:
      mo->alloc = pool_alloc;
      mo->free = pool_free;
      break;
    default:  // unknown kind: hands out nothing
      break;
  }
}

}  // namespace

extern "C" void *rt_memobj_alloc(void *ctx, rt_memobj *mo, size_t size, const char *file,
                                 sdint4 line) {
  // A record of unknown kind, or one cleared by rt_memobj_destroy, has no alloc function and ends
  // here.
  if (mo == nullptr || mo->alloc == nullptr) return nullptr;
  return mo->alloc(ctx, mo->backing, size, file, line);
}

extern "C" void rt_memobj_release(void *ctx, rt_memobj *mo, void *block) {
  if (block == nullptr || mo == nullptr || mo->backing == nullptr || mo->free == nullptr) return;
  mo->free(ctx, mo->backing, block);
}

extern "C" void rt_memobj_init(rt_memobj *mo, sdint4 kind, void *backing) {
  if (mo) fill(mo, kind, backing);
}

extern "C" rt_memobj *rt_memobj_create_ex(void *ctx, sdint4 kind, void *backing, const char *file,
                                          sdint4 line) {
  if (backing == nullptr) return nullptr;
  rt_memobj *mo = nullptr;
  switch (kind) {
    case RT_MEMOBJ_HEAP:
    case RT_MEMOBJ_FAST_HEAP: {
      auto *h = static_cast<mem_heap *>(backing);
      mo = static_cast<rt_memobj *>(mem_heap_alloc_low(ctx, h, sizeof *mo, 0, file, line));
      if (mo == nullptr) return nullptr;
      fill(mo, kind, h);
      break;
    }
    case RT_MEMOBJ_POOL: {
      auto *p = static_cast<mem2_pool *>(backing);
      mo = static_cast<rt_memobj *>(mem2_pool_alloc(ctx, p, sizeof *mo, file, line));
      if (mo == nullptr) return nullptr;
      fill(mo, kind, p);
      break;
    }
    // The backing passed in is the pool, but the record's backing becomes the heap created here;
    // fill picks the pool up from the heap's own field.
    case RT_MEMOBJ_DUAL: {
      auto *p = static_cast<mem2_pool *>(backing);
      mem_heap *h = mem_heap_create_low(ctx, p, nullptr, 0, nullptr, file, line, 0);
      if (h == nullptr) return nullptr;
      mo = static_cast<rt_memobj *>(mem_heap_alloc_low(ctx, h, sizeof *mo, 0, file, line));
      // Only the heap made above is undone; the pool stays with the caller on failure.
      if (mo == nullptr) {
        mem_heap_free(ctx, h);
        return nullptr;
      }
      fill(mo, kind, h);
      break;
    }
    default:
      return nullptr;
  }
  // Set last, because the memset in fill would wipe both flags.
  mo->owns_backing = 1;
  mo->in_backing = 1;
  return mo;
}

extern "C" rt_memobj *rt_memobj_heap_create_fast_ex(void *ctx, mem2_pool *pool, size_t size,
                                                    void *buf, sdint4 zero_fill, const char *file,
                                                    sdint4 line) {
  mem_heap *h = mem_heap_create_low2(ctx, pool, nullptr, size, buf, file, line, zero_fill, 0);
  if (h == nullptr) return nullptr;
  rt_memobj *mo = rt_memobj_create_ex(ctx, RT_MEMOBJ_FAST_HEAP, h, file, line);
  // rt_memobj_create_ex leaves the backing alone when it fails, so the heap made here must be
  // freed here.
  if (mo == nullptr) mem_heap_free(ctx, h);
  return mo;
}

extern "C" rt_memobj *rt_memobj_mem2_pool_create_low(void *ctx, rt_memobj *owner, const char *name,
                                                     size_t initial, size_t extension,
                                                     size_t target, udint4 mode, udint4 w1,
                                                     udint4 w2, void *buf, size_t buf_size,
                                                     const char *file, sdint4 line) {
  mem2_pool *p = mem2_pool_create(ctx, owner, name, initial, extension, target, mode, buf, buf_size,
                                  file, line);
  if (p == nullptr) return nullptr;
  rt_memobj *mo = rt_memobj_create_ex(ctx, RT_MEMOBJ_POOL, p, file, line);
  // As with the fast heap, a failed create does not take the pool over, so it is destroyed here.
  if (mo == nullptr) mem2_pool_destroy(ctx, p);
  return mo;
}

extern "C" rt_memobj *rt_memobj_vpool_create_ex(void *ctx, const char *name, size_t step,
                                                const char *file, sdint4 line) {
  return rt_memobj_mem2_pool_create_low(ctx, nullptr, name, step, step, 0, 0, 0, 0, nullptr, 0,
                                        file, line);
}

extern "C" sdint4 rt_memobj_has_enough_space(void *ctx, rt_memobj *mo, size_t bytes,
                                             size_t *over_out) {
  // The pool reports being full, the opposite of the question asked, hence the swapped 0 and 1. A
  // dual object answers 1 without its pool being consulted.
  if (mo && mo->kind == RT_MEMOBJ_POOL)
    return mem2_pool_is_full(ctx, static_cast<mem2_pool *>(mo->backing), bytes, over_out) ? 0 : 1;
  if (over_out) *over_out = 0;
  return 1;
}

extern "C" void rt_memobj_destroy(void *ctx, rt_memobj *mo) {
  if (mo == nullptr) return;
  // After the clearing, allocation yields null, release does nothing, and a second destroy only
  // clears the record again.
  if (!mo->owns_backing) {
    memset(mo, 0, sizeof *mo);
    return;
  }
  switch (mo->kind) {
    case RT_MEMOBJ_HEAP:
    case RT_MEMOBJ_FAST_HEAP:
      mem_heap_free(ctx, static_cast<mem_heap *>(mo->backing));  // the record goes with it
      break;
    case RT_MEMOBJ_POOL: {
      auto *p = static_cast<mem2_pool *>(mo->backing);
      // The shared pool outlives its objects, so only the record's own block goes back; other
      // blocks taken through the object are not released here.
      if (p == mem2_get_shared_pool())
        mem2_pool_free(ctx, p, mo);
      else
        mem2_pool_destroy(ctx, p);
      break;
    }
    case RT_MEMOBJ_DUAL: {
      // Read before the heap is freed, because the record lies inside that heap. The heap goes
      // first since its blocks come from the pool.
      mem2_pool *p = mo->pool;
      mem_heap_free(ctx, static_cast<mem_heap *>(mo->backing));
      if (p && p != mem2_get_shared_pool()) mem2_pool_destroy(ctx, p);
      break;
    }
    default:
      break;
  }
}
