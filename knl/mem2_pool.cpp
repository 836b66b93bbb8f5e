#include "knl/mem2_pool.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "base/kx_tls_exit.h"
#include "err/halt.h"
#include "knl/rt_memobj.h"
#include "os/os_mem.h"

// Small blocks (up to 4 KiB with their header) are served by size class. Each
// thread keeps a short free list per class for the few pools it used last, so
// that most allocations and frees take no lock. Behind those lists a pool is
// split in shards, each with its own lock, bump extent and free lists; a
// thread keeps to one shard. Larger blocks are taken from the source one by
// one. A pool is known to the thread lists by a serial number that is never
// reused, so that lists of a destroyed pool are dropped without touching it.

namespace {

constexpr int kShards = 8;
constexpr udint4 kBigClass = 0xFF;
// Gross block sizes (header included) of the size classes.
constexpr udint4 kClassSize[] = {32,  48,  64,   96,   128,  192,  256, 384,
                                 512, 768, 1024, 1536, 2048, 3072, 4096};
constexpr int kClasses = sizeof kClassSize / sizeof kClassSize[0];
constexpr size_t kMaxSmall = 4096;

struct class_table {
  udbyte of[kMaxSmall / 16 + 1];  // by gross size / 16, rounded up
  udint2 keep[kClasses];          // blocks a thread list holds at most
  constexpr class_table() : of(), keep() {
    int c = 0;
    for (size_t i = 0; i <= kMaxSmall / 16; i++) {
      while (kClassSize[c] < i * 16) c++;
      of[i] = static_cast<udbyte>(c);
    }
    for (int k = 0; k < kClasses; k++) {
      udint4 n = 16384 / kClassSize[k];
      keep[k] = static_cast<udint2>(n < 4 ? 4 : n > 32 ? 32 : n);
    }
  }
};
constexpr class_table kClass;

struct extent {
  extent *next;
  size_t size;
  udint4 caller;  // the caller's buffer: never freed
  udint4 pad;
  udint8 pad2;
};
static_assert(sizeof(extent) % 16 == 0);

struct free_blk {
  os_mem_hdr hdr;
  free_blk *next;
};

// Header of a block of its own; the os_mem_hdr follows it.
struct big_hdr {
  big_hdr *prev, *next;
  size_t size;  // usable bytes
  size_t pad;
};
static_assert(sizeof(big_hdr) % 16 == 0);

struct alignas(64) pool_shard {
  std::mutex mu;
  udbyte *top = nullptr;
  udbyte *end = nullptr;
  extent *extents = nullptr;
  free_blk *free_list[kClasses] = {};
};

thread_local int t_shard = -1;
std::atomic<int> g_next_shard{0};

inline int my_shard() {
  if (KX_UNLIKELY(t_shard < 0)) t_shard = g_next_shard.fetch_add(1) % kShards;
  return t_shard;
}

std::atomic<mem2_pool *> g_shared_pool{nullptr};
std::atomic<udint8> g_next_serial{1};

}  // namespace

struct mem2_pool {
  void *raw;  // what was allocated for this record
  udint8 serial;
  mem2_pool *live_prev, *live_next;
  char name[64];
  size_t initial, extension, target;
  udint4 mode;
  rt_memobj *parent;
  const char *file;
  sdint4 line;
  void *buf;
  size_t buf_size;
  std::atomic<size_t> size{0};      // bytes held from the source
  std::atomic<size_t> big_used{0};  // bytes of the blocks of their own
  std::atomic<bool> first_taken{false};
  // Bytes in use: what threads that let go of the pool counted, plus the
  // counts of the thread lists now linked here (both under g_live_mu).
  sdint8 folded = 0;
  struct tlist *tlists = nullptr;
  std::mutex big_mu;
  big_hdr *bigs = nullptr;
  pool_shard shards[kShards];
};

namespace {

// Live pools, so that a thread ending can tell whether the pool of its lists
// still exists. Destroying a pool takes this lock first.
std::mutex g_live_mu;
mem2_pool *g_live = nullptr;

void *source_alloc(void *ctx, mem2_pool *p, size_t n) {
  if (p->parent) return rt_memobj_alloc(ctx, p->parent, n, p->file, p->line);
  return os_mem_raw_malloc(n);
}

void source_free(void *ctx, mem2_pool *p, void *blk) {
  if (p->parent)
    rt_memobj_release(ctx, p->parent, blk);
  else
    os_mem_raw_free(blk);
}

// Room for gross bytes in the shard's bump extent, taking a new extent when
// the current one is short. Called with the shard locked.
udbyte *shard_carve(void *ctx, mem2_pool *p, pool_shard &s, size_t gross) {
  while (KX_UNLIKELY(static_cast<size_t>(s.end - s.top) < gross)) {
    extent *e = nullptr;
    size_t esz = 0;
    // The pool's first extent, whichever shard takes it, is the caller's
    // buffer or of the initial size; every later one of the extension size.
    bool first = !p->first_taken.exchange(true, std::memory_order_relaxed);
    if (first && p->buf) {
      e = static_cast<extent *>(p->buf);
      esz = p->buf_size;
      e->caller = 1;
    } else {
      esz = first ? p->initial : p->extension;
      e = static_cast<extent *>(source_alloc(ctx, p, esz));
      if (e == nullptr) {
        if (first) p->first_taken.store(false, std::memory_order_relaxed);
        return nullptr;
      }
      e->caller = 0;
      p->size.fetch_add(esz, std::memory_order_relaxed);
    }
    e->size = esz;
    e->next = s.extents;
    s.extents = e;
    s.top = reinterpret_cast<udbyte *>(e) + sizeof(extent);
    s.end = reinterpret_cast<udbyte *>(e) + (esz & ~static_cast<size_t>(15));
  }
  udbyte *b = s.top;
  s.top += gross;
  return b;
}

}  // namespace

// A thread's lists for one pool, and the bytes this thread took from it less
// the bytes it gave back (written by the owning thread only, read by anyone
// under g_live_mu).
struct tlist {
  mem2_pool *pool = nullptr;
  udint8 serial = 0;
  free_blk *head[kClasses] = {};
  udint2 n[kClasses] = {};
  std::atomic<sdint8> used{0};
  tlist *prev = nullptr, *next = nullptr;  // in pool->tlists
};

namespace {

// Gives the blocks of a list back to the shard. The pool must be alive.
void tlist_flush(tlist &t, int c, int keep) {
  if (t.n[c] <= keep) return;
  pool_shard &s = t.pool->shards[my_shard()];
  std::lock_guard<std::mutex> g(s.mu);
  while (t.n[c] > keep) {
    free_blk *f = t.head[c];
    t.head[c] = f->next;
    t.n[c]--;
    f->next = s.free_list[c];
    s.free_list[c] = f;
  }
}

void tlist_flush_all(tlist &t) {
  for (int c = 0; c < kClasses; c++) tlist_flush(t, c, 0);
}

bool pool_alive(mem2_pool *p, udint8 serial) {
  for (mem2_pool *q = g_live; q; q = q->live_next)
    if (q == p && q->serial == serial) return true;
  return false;
}

// Hands the lists and the count back to a live pool. Under g_live_mu.
void tlist_release(tlist &t) {
  mem2_pool *p = t.pool;
  tlist_flush_all(t);
  p->folded += t.used.load(std::memory_order_relaxed);
  if (t.prev)
    t.prev->next = t.next;
  else
    p->tlists = t.next;
  if (t.next) t.next->prev = t.prev;
}

void tlist_reset(tlist &t) {
  t.pool = nullptr;
  t.serial = 0;
  for (int c = 0; c < kClasses; c++) {
    t.head[c] = nullptr;
    t.n[c] = 0;
  }
  t.used.store(0, std::memory_order_relaxed);
  t.prev = t.next = nullptr;
}

void tcache_exit(void *p);
extern kx_tls_exit g_tcache_exit;

constexpr int kSlots = 4;
struct tcache {
  tlist slot[kSlots];
  // No destructor: the thread's exit runs this (kx_tls_exit).
  void release_all() {
    std::lock_guard<std::mutex> g(g_live_mu);
    for (auto &t : slot) {
      if (t.pool && pool_alive(t.pool, t.serial)) tlist_release(t);
      tlist_reset(t);  // a pool used after this (at exit) starts afresh
    }
  }
  // The lists of pool p, taking over a slot from another pool when needed.
  // The caller uses p, so p is alive; the previous owner of the slot may not
  // be, which the live list tells.
  tlist &of(mem2_pool *p) {
    tlist &t = slot[p->serial & (kSlots - 1)];
    if (KX_LIKELY(t.pool == p && t.serial == p->serial)) return t;
    std::lock_guard<std::mutex> g(g_live_mu);
    if (t.pool && pool_alive(t.pool, t.serial)) tlist_release(t);
    tlist_reset(t);
    t.pool = p;
    t.serial = p->serial;
    t.next = p->tlists;
    if (p->tlists) p->tlists->prev = &t;
    p->tlists = &t;
    g_tcache_exit.arm(this);
    return t;
  }
};
thread_local tcache t_cache;

void tcache_exit(void *p) { static_cast<tcache *>(p)->release_all(); }
kx_tls_exit g_tcache_exit(tcache_exit);
__attribute__((constructor)) void tcache_exit_init() { g_tcache_exit.create(); }
__attribute__((destructor)) void tcache_exit_fini() { g_tcache_exit.destroy(&t_cache); }

// Only the owning thread writes the count, so a plain load and store do.
inline void account(tlist &t, sdint8 delta) {
  t.used.store(t.used.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

// Fills the thread list of class c from the shard; false when memory is short.
__attribute__((noinline)) bool tlist_refill(void *ctx, tlist &t, int c) {
  mem2_pool *p = t.pool;
  pool_shard &s = p->shards[my_shard()];
  int want = kClass.keep[c] / 2;
  std::lock_guard<std::mutex> g(s.mu);
  for (int i = 0; i < want; i++) {
    free_blk *f = s.free_list[c];
    if (f) {
      s.free_list[c] = f->next;
    } else {
      f = reinterpret_cast<free_blk *>(shard_carve(ctx, p, s, kClassSize[c]));
      if (f == nullptr) break;
    }
    f->next = t.head[c];
    t.head[c] = f;
    t.n[c]++;
  }
  return t.n[c] > 0;
}

}  // namespace

extern "C" mem2_pool *mem2_pool_create(void *ctx, rt_memobj *parent, const char *name,
                                       size_t initial, size_t extension, size_t target, udint4 mode,
                                       void *buf, size_t buf_size, const char *file, sdint4 line) {
  if (initial < MEM2_POOL_MIN_SIZE) initial = MEM2_POOL_MIN_SIZE;
  if (extension < MEM2_POOL_MIN_SIZE) extension = MEM2_POOL_MIN_SIZE;
  void *raw = os_mem_raw_malloc(sizeof(mem2_pool) + 64);
  if (raw == nullptr) return nullptr;
  auto a = (reinterpret_cast<uintptr_t>(raw) + 63) & ~static_cast<uintptr_t>(63);
  auto *p = new (reinterpret_cast<void *>(a)) mem2_pool();
  p->raw = raw;
  p->serial = g_next_serial.fetch_add(1);
  snprintf(p->name, sizeof p->name, "%s", name ? name : "");
  p->initial = initial;
  p->extension = extension;
  p->target = target;
  p->mode = mode;
  p->parent = parent;
  p->file = file;
  p->line = line;
  // A caller buffer too small for one extent header and a block is not used.
  if (buf && buf_size >= sizeof(extent) + 64) {
    auto ab = (reinterpret_cast<uintptr_t>(buf) + 15) & ~static_cast<uintptr_t>(15);
    size_t lost = ab - reinterpret_cast<uintptr_t>(buf);
    p->buf = reinterpret_cast<void *>(ab);
    p->buf_size = buf_size - lost;
  } else {
    p->buf = nullptr;
    p->buf_size = 0;
  }
  std::lock_guard<std::mutex> g(g_live_mu);
  p->live_prev = nullptr;
  p->live_next = g_live;
  if (g_live) g_live->live_prev = p;
  g_live = p;
  return p;
}

extern "C" void mem2_pool_destroy(void *ctx, mem2_pool *p) {
  if (p == nullptr) return;
  {
    std::lock_guard<std::mutex> g(g_live_mu);
    if (p->live_prev)
      p->live_prev->live_next = p->live_next;
    else
      g_live = p->live_next;
    if (p->live_next) p->live_next->live_prev = p->live_prev;
  }
  mem2_pool *self = p;
  g_shared_pool.compare_exchange_strong(self, nullptr);
  for (auto &s : p->shards) {
    extent *e = s.extents;
    while (e) {
      extent *n = e->next;
      if (!e->caller) source_free(ctx, p, e);
      e = n;
    }
  }
  big_hdr *b = p->bigs;
  while (b) {
    big_hdr *n = b->next;
    source_free(ctx, p, b);
    b = n;
  }
  void *raw = p->raw;
  p->~mem2_pool();
  os_mem_raw_free(raw);
}

extern "C" void *mem2_pool_alloc(void *ctx, mem2_pool *p, size_t size, const char *file,
                                 sdint4 line) {
  if (KX_UNLIKELY(p == nullptr)) return nullptr;
  if (size == 0) size = 1;
  if (KX_LIKELY(size <= kMaxSmall - OS_MEM_HDR_SIZE)) {
    udint4 c = kClass.of[(size + OS_MEM_HDR_SIZE + 15) >> 4];
    tlist &t = t_cache.of(p);
    free_blk *f = t.head[c];
    if (KX_UNLIKELY(f == nullptr)) {
      if (!tlist_refill(ctx, t, static_cast<int>(c))) return nullptr;
      f = t.head[c];
    }
    t.head[c] = f->next;
    t.n[c]--;
    account(t, kClassSize[c]);
    os_mem_hdr *h = &f->hdr;
    h->tag = OS_MEM_TAG_POOL;
    h->aux = c;
    h->word = reinterpret_cast<udint8>(p);
    return reinterpret_cast<udbyte *>(h) + OS_MEM_HDR_SIZE;
  }
  if (size > SIZE_MAX - sizeof(big_hdr) - OS_MEM_HDR_SIZE) return nullptr;
  size_t gross = size + sizeof(big_hdr) + OS_MEM_HDR_SIZE;
  auto *b = static_cast<big_hdr *>(source_alloc(ctx, p, gross));
  if (b == nullptr) return nullptr;
  b->size = size;
  {
    std::lock_guard<std::mutex> g(p->big_mu);
    b->prev = nullptr;
    b->next = p->bigs;
    if (p->bigs) p->bigs->prev = b;
    p->bigs = b;
  }
  p->size.fetch_add(gross, std::memory_order_relaxed);
  p->big_used.fetch_add(gross, std::memory_order_relaxed);
  auto *h = reinterpret_cast<os_mem_hdr *>(b + 1);
  h->tag = OS_MEM_TAG_POOL;
  h->aux = kBigClass;
  h->word = reinterpret_cast<udint8>(p);
  return reinterpret_cast<udbyte *>(h) + OS_MEM_HDR_SIZE;
}

extern "C" void mem2_pool_free(void *ctx, mem2_pool *pool, void *ptr) {
  if (ptr == nullptr) return;
  auto *h = reinterpret_cast<os_mem_hdr *>(static_cast<udbyte *>(ptr) - OS_MEM_HDR_SIZE);
  auto *p = reinterpret_cast<mem2_pool *>(h->word);
  udint4 c = h->aux;
  if (KX_UNLIKELY(h->tag != OS_MEM_TAG_POOL || (pool != nullptr && p != pool) ||
                  (c >= static_cast<udint4>(kClasses) && c != kBigClass)))
    kx_sys_halt("mem2_pool_free: invalid block", -1);
  h->tag = OS_MEM_TAG_DEAD;
  if (c == kBigClass) {
    auto *b = reinterpret_cast<big_hdr *>(h) - 1;
    size_t gross = b->size + sizeof(big_hdr) + OS_MEM_HDR_SIZE;
    {
      std::lock_guard<std::mutex> g(p->big_mu);
      if (b->prev)
        b->prev->next = b->next;
      else
        p->bigs = b->next;
      if (b->next) b->next->prev = b->prev;
    }
    p->size.fetch_sub(gross, std::memory_order_relaxed);
    p->big_used.fetch_sub(gross, std::memory_order_relaxed);
    source_free(ctx, p, b);
    return;
  }
  tlist &t = t_cache.of(p);
  auto *f = reinterpret_cast<free_blk *>(h);
  f->next = t.head[c];
  t.head[c] = f;
  account(t, -static_cast<sdint8>(kClassSize[c]));
  if (KX_UNLIKELY(++t.n[c] > kClass.keep[c]))
    tlist_flush(t, static_cast<int>(c), kClass.keep[c] / 2);
}

extern "C" size_t mem2_pool_get_used(const mem2_pool *p) {
  if (p == nullptr) return 0;
  sdint8 u = 0;
  {
    std::lock_guard<std::mutex> g(g_live_mu);
    u = p->folded;
    for (const tlist *t = p->tlists; t; t = t->next) u += t->used.load(std::memory_order_relaxed);
  }
  return static_cast<size_t>(u) + p->big_used.load(std::memory_order_relaxed);
}

extern "C" size_t mem2_pool_get_size(const mem2_pool *p) {
  return p ? p->size.load(std::memory_order_relaxed) : 0;
}

extern "C" size_t mem2_pool_get_target(const mem2_pool *p) { return p ? p->target : 0; }

extern "C" const char *mem2_pool_get_name(const mem2_pool *p) { return p ? p->name : ""; }

extern "C" sdint4 mem2_pool_is_full(void *ctx, mem2_pool *p, size_t len, size_t *over_out) {
  if (over_out) *over_out = 0;
  if (p == nullptr || p->target == 0) return 0;
  size_t used = mem2_pool_get_used(p);
  size_t want = (len > SIZE_MAX - used) ? SIZE_MAX : used + len;
  if (want <= p->target) return 0;
  if (over_out) *over_out = want - p->target;
  return 1;
}

extern "C" mem2_pool *mem2_set_shared_pool(mem2_pool *pool) { return g_shared_pool.exchange(pool); }

extern "C" mem2_pool *mem2_get_shared_pool(void) { return g_shared_pool.load(); }

namespace {
// Usable bytes of a live block of mem_malloc_ex; halts on a foreign block.
size_t block_capacity(void *p, const char *who) {
  auto *h = reinterpret_cast<os_mem_hdr *>(static_cast<udbyte *>(p) - OS_MEM_HDR_SIZE);
  if (h->tag == OS_MEM_TAG_OS) return h->word;
  if (h->tag == OS_MEM_TAG_POOL) {
    udint4 c = h->aux & 0xFF;
    if (c == kBigClass) return (reinterpret_cast<big_hdr *>(h) - 1)->size;
    if (c < kClasses) return kClassSize[c] - OS_MEM_HDR_SIZE;
  }
  kx_sys_halt(who, -1);
}
}  // namespace

extern "C" void *mem_malloc_ex(void *ctx, size_t size, const char *file, sdint4 line) {
  mem2_pool *p = g_shared_pool.load(std::memory_order_acquire);
  if (p) return mem2_pool_alloc(ctx, p, size, file, line);
  return os_malloc(size);
}

extern "C" void mem_free(void *ctx, void *ptr) {
  if (ptr == nullptr) return;
  auto *h = reinterpret_cast<os_mem_hdr *>(static_cast<udbyte *>(ptr) - OS_MEM_HDR_SIZE);
  if (h->tag == OS_MEM_TAG_OS)
    os_free(ptr);
  else if (h->tag == OS_MEM_TAG_POOL)
    mem2_pool_free(ctx, nullptr, ptr);
  else
    kx_sys_halt("mem_free: invalid block", -1);
}

extern "C" void *mem_realloc_ex(void *ctx, void *ptr, size_t new_len, size_t old_len,
                                const char *file, sdint4 line) {
  if (ptr == nullptr) return mem_malloc_ex(ctx, new_len, file, line);
  size_t cap = block_capacity(ptr, "mem_realloc_ex: invalid block");
  if (new_len <= cap) return ptr;
  void *n = mem_malloc_ex(ctx, new_len, file, line);
  if (n == nullptr) return nullptr;
  size_t keep = old_len < cap ? old_len : cap;
  if (keep > new_len) keep = new_len;
  memcpy(n, ptr, keep);
  mem_free(ctx, ptr);
  return n;
}

extern "C" void *mem2_talloc_with_flinfo(void *ctx, size_t n, mem2_pool *pool, const char *file,
                                         sdint4 line) {
  void *p = pool ? mem2_pool_alloc(ctx, pool, n, file, line) : mem_malloc_ex(ctx, n, file, line);
  if (KX_UNLIKELY(p == nullptr)) kx_sys_halt("Out of memory at mem2_talloc", -503);
  return p;
}

extern "C" void mem2_tfree(void *ctx, void *p) { mem_free(ctx, p); }
