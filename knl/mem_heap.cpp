#include "knl/mem_heap.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "base/kx_tls_exit.h"
#include "knl/mem2_pool.h"
#include "knl/rt_memobj.h"
#include "os/os_mem.h"

namespace {

constexpr size_t kHeapRec = (sizeof(mem_heap) + 15) & ~static_cast<size_t>(15);
constexpr size_t kBlkHdr = (sizeof(mem_heap_blk) + 15) & ~static_cast<size_t>(15);
constexpr size_t kDefaultBufPage = 8192;

std::atomic<size_t> g_buf_page{kDefaultBufPage};

struct registry {
  std::mutex mu;
  bool on = false;
  mem_heap *head = nullptr;
  sdint8 count = 0;
};
registry &reg() {
  static registry r;
  return r;
}

void reg_add(mem_heap *h) {
  registry &r = reg();
  std::lock_guard<std::mutex> g(r.mu);
  if (!r.on) return;
  h->reg_prev = nullptr;
  h->reg_next = r.head;
  if (r.head) r.head->reg_prev = h;
  r.head = h;
  r.count++;
  h->registered = 1;
}

void reg_del(mem_heap *h) {
  registry &r = reg();
  std::lock_guard<std::mutex> g(r.mu);
  if (!h->registered) return;
  if (h->reg_prev)
    h->reg_prev->reg_next = h->reg_next;
  else
    r.head = h->reg_next;
  if (h->reg_next) h->reg_next->reg_prev = h->reg_prev;
  h->registered = 0;
  r.count--;
}

// Each thread keeps a few blocks that heaps of the C allocator gave back, so
// that a heap made and freed per call does not send its blocks through malloc
// (and glibc's trimming of the top of its heap) every time. A heap's blocks
// double from 96 bytes, so 16 of them cover every block of a heap of up to
// the total kept: such a heap, made again, asks malloc for nothing (a block
// of 1 KiB or more from malloc first merges every small chunk glibc holds,
// which costs microseconds after a burst of small frees).
void spare_exit(void *p);
extern kx_tls_exit g_spare_exit;

struct spare_blocks {
  static constexpr int kMax = 16;
  static constexpr size_t kMaxBlock = 512 * 1024;
  static constexpr size_t kMaxTotal = 1024 * 1024;
  void *blk[kMax] = {};
  size_t sz[kMax] = {};
  int n = 0;
  size_t total = 0;
  // No destructor: the thread's exit runs this (kx_tls_exit).
  void release_all() {
    for (int i = 0; i < n; i++) os_mem_raw_free(blk[i]);
    n = 0;
    total = 0;
  }
  // The smallest kept block of at least want bytes; its size in *got.
  void *take(size_t want, size_t *got) {
    int best = -1;
    // At most twice what is wanted, so that a small heap does not sit on a
    // large block.
    for (int i = 0; i < n; i++)
      if (sz[i] >= want && sz[i] / 2 <= want && (best < 0 || sz[i] < sz[best])) best = i;
    if (best < 0) return nullptr;
    void *b = blk[best];
    *got = sz[best];
    total -= sz[best];
    n--;
    blk[best] = blk[n];
    sz[best] = sz[n];
    return b;
  }
  // Keeps the block, or gives it (or a smaller kept one) to the C allocator.
  void give(void *b, size_t size) {
    if (size > kMaxBlock) {
      os_mem_raw_free(b);
      return;
    }
    while (n > 0 && (n == kMax || total + size > kMaxTotal)) {
      int small = 0;
      for (int i = 1; i < n; i++)
        if (sz[i] < sz[small]) small = i;
      if (sz[small] >= size) {
        os_mem_raw_free(b);
        return;
      }
      os_mem_raw_free(blk[small]);
      total -= sz[small];
      n--;
      blk[small] = blk[n];
      sz[small] = sz[n];
    }
    blk[n] = b;
    sz[n] = size;
    n++;
    total += size;
    if (n == 1) g_spare_exit.arm(this);
  }
};
thread_local spare_blocks t_spare;

void spare_exit(void *p) { static_cast<spare_blocks *>(p)->release_all(); }
kx_tls_exit g_spare_exit(spare_exit);
__attribute__((constructor)) void spare_exit_init() { g_spare_exit.create(); }
__attribute__((destructor)) void spare_exit_fini() { g_spare_exit.destroy(&t_spare); }

void *os_block(size_t gross, size_t *cap) {
  *cap = gross;
  if (KX_LIKELY(!os_mem_fault_armed()))
    if (void *b = t_spare.take(gross, cap)) return b;
  return os_mem_raw_malloc(gross);
}

// A block of gross bytes from the heap's source; falls back to the backup
// memory (and marks the heap) when a pool or memory object is short.
void *take_block(void *ctx, mem2_pool *pool, rt_memobj *mo, size_t gross, size_t *cap, udint4 *from,
                 udbyte *overflow, const char *file, sdint4 line) {
  *cap = gross;
  void *b = nullptr;
  mem2_pool *shared = nullptr;
  if (pool) {
    b = mem2_pool_alloc(ctx, pool, gross, file, line);
    *from = MEM_HEAP_FROM_POOL;
  } else if (mo) {
    b = rt_memobj_alloc(ctx, mo, gross, file, line);
    *from = MEM_HEAP_FROM_MEMOBJ;
  } else if ((shared = mem2_get_shared_pool()) != nullptr) {
    b = mem2_pool_alloc(ctx, shared, gross, file, line);
    *from = MEM_HEAP_FROM_POOL;
  } else {
    *from = MEM_HEAP_FROM_OS;
    return os_block(gross, cap);
  }
  if (KX_LIKELY(b != nullptr)) return b;
  size_t page = g_buf_page.load(std::memory_order_relaxed);
  size_t n = gross;
  if (n <= SIZE_MAX - page) n = (n + page - 1) / page * page;
  b = os_mem_raw_malloc(n);
  if (b == nullptr) return nullptr;
  *cap = n;
  *from = MEM_HEAP_FROM_BACKUP;
  *overflow = 1;
  return b;
}

void give_mem(void *ctx, udint4 from, void *m, size_t size, rt_memobj *mo) {
  switch (from) {
    case MEM_HEAP_FROM_OS:
      t_spare.give(m, size);
      break;
    case MEM_HEAP_FROM_BACKUP:
      os_mem_raw_free(m);
      break;
    case MEM_HEAP_FROM_POOL:
      mem2_pool_free(ctx, nullptr, m);
      break;
    case MEM_HEAP_FROM_MEMOBJ:
      rt_memobj_release(ctx, mo, m);
      break;
    default:  // the caller's buffer
      break;
  }
}

}  // namespace

extern "C" mem_heap *mem_heap_create_low2(void *ctx, mem2_pool *pool, rt_memobj *memobj,
                                          size_t size, void *buf, const char *file, sdint4 line,
                                          sdint4 zero_fill, sdint4 regf) {
  mem_heap *h;
  mem_heap_blk *b;
  udbyte overflow = 0;
  if (buf && size >= MEM_HEAP_BUF_MIN) {
    auto a = (reinterpret_cast<uintptr_t>(buf) + 15) & ~static_cast<uintptr_t>(15);
    size -= a - reinterpret_cast<uintptr_t>(buf);
    h = reinterpret_cast<mem_heap *>(a);
    b = reinterpret_cast<mem_heap_blk *>(a + kHeapRec);
    if (zero_fill) memset(h, 0, size);
    b->from = MEM_HEAP_FROM_CALLER;
    b->size = size - kHeapRec;
    b->cap = size;
  } else {
    if (size == 0) size = MEM_HEAP_DEFAULT_SIZE;
    if (size > SIZE_MAX - kHeapRec - kBlkHdr - 15) return nullptr;
    size = (size + 15) & ~static_cast<size_t>(15);
    size_t gross = kHeapRec + kBlkHdr + size;
    udint4 from;
    size_t cap;
    void *m = take_block(ctx, pool, memobj, gross, &cap, &from, &overflow, file, line);
    if (m == nullptr) return nullptr;
    if (zero_fill) memset(m, 0, gross);
    h = static_cast<mem_heap *>(m);
    b = reinterpret_cast<mem_heap_blk *>(static_cast<udbyte *>(m) + kHeapRec);
    b->from = from;
    b->size = gross - kHeapRec;
    b->cap = cap;
  }
  b->next = nullptr;
  h->blocks = b;
  h->top = reinterpret_cast<udbyte *>(b) + kBlkHdr;
  h->end = reinterpret_cast<udbyte *>(b) + (b->size & ~static_cast<size_t>(7));
  h->total_size = kHeapRec + b->size;
  h->next_size = b->size < MEM_HEAP_MAX_GROW ? b->size : MEM_HEAP_MAX_GROW;
  h->pool = pool;
  h->memobj = memobj;
  h->ctx = ctx;
  h->file = file;
  h->line = line;
  h->zero_fill = zero_fill ? 1 : 0;
  h->registered = 0;
  h->reg_asked = regf ? 1 : 0;
  h->overflow = overflow;
  h->armed = 0;
  h->reg_prev = h->reg_next = nullptr;
  if (regf) reg_add(h);
  return h;
}

extern "C" mem_heap *mem_heap_create_low(void *ctx, mem2_pool *pool, rt_memobj *memobj, size_t size,
                                         void *buf, const char *file, sdint4 line, sdint4 regf) {
  return mem_heap_create_low2(ctx, pool, memobj, size, buf, file, line, 0, regf);
}

namespace {
__attribute__((noinline)) void *heap_grow(void *ctx, mem_heap *h, size_t n, const char *file,
                                          sdint4 line) {
  size_t grow = h->next_size * 2;
  if (grow > MEM_HEAP_MAX_GROW) grow = MEM_HEAP_MAX_GROW;
  size_t data = n > grow ? n : grow;
  void *m = nullptr;
  udint4 from = 0;
  size_t gross = kBlkHdr + data, cap = 0;
  if (data <= SIZE_MAX - kBlkHdr)
    m = take_block(ctx, h->pool, h->memobj, gross, &cap, &from, &h->overflow, file, line);
  if (KX_UNLIKELY(m == nullptr)) {
    if (h->armed) throw mem_heap_exhausted{-503};
    return nullptr;
  }
  if (h->zero_fill) memset(m, 0, gross);
  auto *b = static_cast<mem_heap_blk *>(m);
  b->from = from;
  b->size = gross;
  b->cap = cap;
  b->next = h->blocks;
  h->blocks = b;
  h->total_size += b->size;
  h->next_size = grow;
  udbyte *p = static_cast<udbyte *>(m) + kBlkHdr;
  h->top = p + n;
  h->end = p + data;
  return p;
}
}  // namespace

extern "C" void *mem_heap_alloc_grow(void *ctx, mem_heap *h, size_t size, const char *file,
                                     sdint4 line) {
  if (KX_UNLIKELY(h == nullptr)) return nullptr;
  if (KX_UNLIKELY(size > SIZE_MAX - 8)) {
    if (h->armed) throw mem_heap_exhausted{-503};
    return nullptr;
  }
  size_t n = size ? (size + 7) & ~static_cast<size_t>(7) : 8;
  udbyte *p = h->top;
  if (KX_LIKELY(static_cast<size_t>(h->end - p) >= n)) {
    h->top = p + n;
    return p;
  }
  return heap_grow(ctx, h, n, file, line);
}

namespace {
// The exported name keeps an out-of-line body in the library, for C callers
// and calls that are not inlined.
[[gnu::used]] void *(*const g_alloc_low_body)(void *, mem_heap *, size_t, sdint4, const char *,
                                              sdint4) = &mem_heap_alloc_low;
}  // namespace

extern "C" void mem_heap_free(void *ctx, mem_heap *h) {
  if (h == nullptr) return;
  if (h->reg_asked) reg_del(h);
  rt_memobj *mo = h->memobj;
  mem_heap_blk *b = h->blocks;
  // The oldest block holds the heap record itself; it goes last.
  while (b) {
    mem_heap_blk *n = b->next;
    void *m = n ? static_cast<void *>(b) : reinterpret_cast<udbyte *>(b) - kHeapRec;
    give_mem(ctx, b->from, m, b->cap, mo);
    b = n;
  }
}

extern "C" size_t mem_heap_get_total_size(const mem_heap *h) { return h ? h->total_size : 0; }

extern "C" sdint4 mem_heap_mem_overflow(const mem_heap *h) { return h ? h->overflow : 0; }

extern "C" void mem_heap_info_reinit(void *ctx) {
  registry &r = reg();
  std::lock_guard<std::mutex> g(r.mu);
  r.on = true;
}

extern "C" void mem_heap_info_deinit(void *ctx) {
  registry &r = reg();
  std::lock_guard<std::mutex> g(r.mu);
  for (mem_heap *h = r.head; h; h = h->reg_next) h->registered = 0;
  r.head = nullptr;
  r.count = 0;
  r.on = false;
}

extern "C" sdint8 mem_heap_info_count(void) {
  registry &r = reg();
  std::lock_guard<std::mutex> g(r.mu);
  return r.count;
}

extern "C" void mem_heap_info_walk(mem_heap_info_fn fn, void *arg) {
  if (fn == nullptr) return;
  registry &r = reg();
  std::lock_guard<std::mutex> g(r.mu);
  for (mem_heap *h = r.head; h; h = h->reg_next) fn(h, arg);
}

extern "C" void mem2_set_g_buf_page(size_t size) {
  g_buf_page.store(size ? size : kDefaultBufPage);
}

extern "C" size_t mem2_get_g_buf_page(void) { return g_buf_page.load(); }
